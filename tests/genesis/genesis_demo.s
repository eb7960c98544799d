| Demo cartridge of the Mega Drive machine: a scrolled plane of striped tiles,
| one sprite that pad 1 moves left and right, a 440 Hz PSG tone and an 880 Hz
| FM tone. Everything runs on the 68000; the Z80 is kept off the bus.
|
| Picture: plane A at VRAM 0xC000 filled with tile 1 (left half colour 1 red,
| right half colour 2 green), scrolled 3 pixels to the right; backdrop colour
| 3 (blue); the sprite is tile 2 (white) at screen x = sprite_x, y = 100.
| Work RAM: 0xFF0000.w sprite_x, 0xFF0002.l frames counted by V-interrupts.
	.include "m68k_head.inc"
	.include "genesis_vdp.inc"
	m68k_head "SEGA MEGA DRIVE ", "KORVANE DEMO", "GM 00000001-00", 0x7FFF, stop, lv6=vint

	.equ	VDP_DATA, 0xC00000
	.equ	VDP_CTRL, 0xC00004
	.equ	SPRITE_X, 0xFF0000
	.equ	FRAMES, 0xFF0002

	.org 0x200
start:
	move.w	#0x2700, sr
	move.b	0xA10001, d0
	btst	#0, d0
	beq.s	1f
	move.l	#0x53454741, 0xA14000		| "SEGA"
1:
	genesis_vdp_regs

	| Palette 0: 0 black, 1 red, 2 green, 3 blue, 4 white.
	move.l	#0xC0000000, (a1)
	lea	palette(pc), a2
	moveq	#4, d1
3:	move.w	(a2)+, (a0)
	dbra	d1, 3b

	| Tile 1 left half colour 1, right half colour 2; tile 2 all colour 4;
	| plane A all tile 1.
	genesis_tiles_on_plane_a 0x11112222, 0x44444444

	| Horizontal scroll of plane A: 3 pixels right.
	move.l	#0x7C000003, (a1)		| VRAM 0xFC00
	move.w	#3, (a0)

	move.w	#160, SPRITE_X
	move.l	#0, FRAMES
	bsr	put_sprite

	| PSG channel 0: 3579545 / (32 x 254) = 440 Hz, loudest.
	move.b	#0x8E, 0xC00011
	move.b	#0x0F, 0xC00011
	move.b	#0x90, 0xC00011

	| FM: hold the Z80 off the bus, then channel 1 as one sine carrier at
	| 880 Hz (block 5, F-number 1083) on both speakers.
	move.w	#0x100, 0xA11100
	move.w	#0x100, 0xA11200
7:	btst	#0, 0xA11100
	bne.s	7b
	lea	fm_regs(pc), a2
	moveq	#(fm_regs_end - fm_regs) / 2 - 1, d1
8:	move.b	(a2)+, 0xA04000
	bsr	fm_wait
	move.b	(a2)+, 0xA04001
	bsr	fm_wait
	dbra	d1, 8b

	| Pad 1 TH as output, high.
	move.b	#0x40, 0xA10009
	move.b	#0x40, 0xA10003

	move.w	#0x2000, sr
main:
	bra.s	main

| Each frame: the pad moves the sprite one pixel.
vint:
	movem.l	d0-d1/a0-a1, -(sp)
	addq.l	#1, FRAMES
	move.b	0xA10003, d0			| TH high: C B R L D U
	move.w	SPRITE_X, d1
	btst	#3, d0
	bne.s	1f
	addq.w	#1, d1
1:	btst	#2, d0
	bne.s	2f
	subq.w	#1, d1
2:	move.w	d1, SPRITE_X
	bsr	put_sprite
	movem.l	(sp)+, d0-d1/a0-a1
	rte

| Sprite 0 at 0xF000: y 100, 1 x 1 cell, no link, tile 2, x SPRITE_X.
put_sprite:
	lea	VDP_CTRL, a1
	lea	VDP_DATA, a0
	move.l	#0x70000003, (a1)		| VRAM 0xF000
	move.w	#128 + 100, (a0)
	move.w	#0x0000, (a0)
	move.w	#0x8002, (a0)
	move.w	SPRITE_X, d0
	addi.w	#128, d0
	move.w	d0, (a0)
	rts

fm_wait:
	btst	#7, 0xA04000
	bne.s	fm_wait
	rts

stop:
	bra.s	stop

vdp_regs:
	.word	0x8004
	.word	0x8164		| display, V-interrupt, Mode 5
	.word	0x8230		| plane A at 0xC000
	.word	0x8407		| plane B at 0xE000
	.word	0x8578		| sprites at 0xF000
	.word	0x8703		| backdrop: colour 3
	.word	0x8B00		| whole-screen scroll
	.word	0x8C81		| H40
	.word	0x8D3F		| horizontal scroll table at 0xFC00
	.word	0x8F02		| auto-increment 2
	.word	0x9001		| planes 64 x 32 cells
vdp_regs_end:

palette:
	.word	0x0000, 0x000E, 0x00E0, 0x0E00, 0x0EEE

| Register, value pairs for FM channel 1 (part 1).
fm_regs:
	.byte	0x22, 0x00	| LFO off
	.byte	0x27, 0x00	| timers off, channel 3 normal
	.byte	0x28, 0x00	| key off
	.byte	0xB0, 0x07	| algorithm 7: four carriers
	.byte	0xB4, 0xC0	| both speakers
	.byte	0x30, 0x01	| operators: detune 0, multiple 1
	.byte	0x34, 0x01
	.byte	0x38, 0x01
	.byte	0x3C, 0x01
	.byte	0x40, 0x7F	| total level: only operator 4 sounds
	.byte	0x44, 0x7F
	.byte	0x48, 0x7F
	.byte	0x4C, 0x10
	.byte	0x50, 0x1F	| attack at once
	.byte	0x54, 0x1F
	.byte	0x58, 0x1F
	.byte	0x5C, 0x1F
	.byte	0x60, 0x00	| no decay
	.byte	0x64, 0x00
	.byte	0x68, 0x00
	.byte	0x6C, 0x00
	.byte	0x70, 0x00
	.byte	0x74, 0x00
	.byte	0x78, 0x00
	.byte	0x7C, 0x00
	.byte	0x80, 0x0F
	.byte	0x84, 0x0F
	.byte	0x88, 0x0F
	.byte	0x8C, 0x0F
	.byte	0xA4, 0x2C	| block 5, F-number 1083 = 0x43B
	.byte	0xA0, 0x3B
	.byte	0x28, 0xF0	| key on, all operators, channel 1
fm_regs_end:
