| Event-log test cartridge: video memory that the VDP writes on its own while
| the 68000 goes on with other work. Plane A shows tile 1 everywhere. On
| frames 7 and 16, and on each of the 30 frames after Start is pressed, a
| DMA fill from line 40 on gives tile 1 the other of two colours (red,
| green) while the 68000 writes the YM2612's timer A (no sound) for some 80
| lines without touching the VDP; a 68000 DMA then writes the palette again
| while the display runs. Pressing A copies tile 2 (blue) over tile 1 with a
| VRAM copy DMA.
| Work RAM: 0xFF0000.l frames counted by V-interrupts, 0xFF0004.w fill
| frames still to come, 0xFF0006.b pad 1's last TH-low byte, 0xFF0007.b the
| next fill byte.
	.include "genesis_head.inc"
	.include "genesis_vdp.inc"
	genesis_head "DMA LOG", "GM 00000003-00"

	.equ	VDP_DATA, 0xC00000
	.equ	VDP_CTRL, 0xC00004
	.equ	VDP_HV, 0xC00008
	.equ	PAD1_DATA, 0xA10003
	.equ	PAD1_CTRL, 0xA10009
	.equ	YM_ADDR, 0xA04000
	.equ	YM_DATA, 0xA04001
	.equ	FRAMES, 0xFF0000
	.equ	LEFT, 0xFF0004
	.equ	LAST_PAD, 0xFF0006
	.equ	FILL_BYTE, 0xFF0007

	genesis_start
	genesis_vdp_regs

	| Palette 0: 0 black, 1 red, 2 green, 3 blue.
	move.l	#0xC0000000, (a1)
	lea	palette(pc), a2
	moveq	#3, d1
6:	move.w	(a2)+, (a0)
	dbra	d1, 6b

	| Tile 1 all colour 1, tile 2 all colour 3, plane A all tile 1.
	genesis_tiles_on_plane_a 0x11111111, 0x33333333
	move.w	#0x8F01, (a1)			| byte steps for the DMAs from here on

	| The Z80 held off the bus and out of reset: the YM2612 answers the 68000.
	move.w	#0x100, 0xA11100
	move.w	#0x100, 0xA11200
5:	btst	#0, 0xA11100
	bne.s	5b

	move.b	#0x40, PAD1_CTRL		| TH is an output
	move.b	#0x40, PAD1_DATA
	move.b	#0xFF, LAST_PAD
	move.b	#0x22, FILL_BYTE
	clr.w	LEFT

main:
	stop	#0x2000
	bsr	read_pad
	btst	#5, d0				| Start
	beq.s	1f
	move.w	#30, LEFT
1:	btst	#4, d0				| A
	beq.s	2f
	bsr	copy_tile
2:	move.l	FRAMES, d1
	cmpi.l	#7, d1
	beq.s	3f
	cmpi.l	#16, d1
	beq.s	3f
	tst.w	LEFT
	beq.s	main
	subq.w	#1, LEFT
3:	bsr	fill_in_display
	bra.s	main

| d0: the buttons of the TH-low byte (bit 5 Start, bit 4 A) pressed since
| the last call.
read_pad:
	move.b	#0x00, PAD1_DATA
	nop
	nop
	move.b	PAD1_DATA, d1
	move.b	#0x40, PAD1_DATA
	move.b	LAST_PAD, d0
	move.b	d1, LAST_PAD
	not.b	d1
	and.b	d1, d0
	rts

| From line 40 on: a DMA fill of tile 1 with the next fill byte, then some
| 80 lines of YM2612 writes with no VDP access, so that the VDP does the
| fill alone; then the palette again by a 68000 DMA, whose CRAM writes in
| the display put their dots on the picture.
fill_in_display:
	lea	VDP_CTRL, a1
1:	move.w	VDP_HV, d1			| out of the vertical blank first
	lsr.w	#8, d1
	cmpi.b	#40, d1
	bcc.s	1b
2:	move.w	VDP_HV, d1
	lsr.w	#8, d1
	cmpi.b	#40, d1
	bcs.s	2b
	move.b	FILL_BYTE, d1
	eori.b	#0x33, FILL_BYTE		| 0x22 and 0x11 in turn
	move.b	d1, d2
	lsl.w	#8, d2
	move.b	d1, d2
	move.w	#0x9320, (a1)			| 32 bytes
	move.w	#0x9400, (a1)
	move.w	#0x9780, (a1)			| fill
	move.l	#0x40200080, (a1)		| VRAM 0x0020, DMA
	move.w	d2, VDP_DATA
	moveq	#39, d3
3:	move.b	#0x24, YM_ADDR			| timer A: no sound
	move.b	d3, YM_DATA
	move.w	#100, d4
4:	dbra	d4, 4b
	dbra	d3, 3b
	move.w	#0x9304, (a1)			| 4 words
	move.w	#0x9400, (a1)
	move.l	#palette, d0
	lsr.l	#1, d0
	move.w	d0, d1
	andi.w	#0xFF, d1
	ori.w	#0x9500, d1
	move.w	d1, (a1)
	lsr.w	#8, d0
	andi.w	#0xFF, d0
	ori.w	#0x9600, d0
	move.w	d0, (a1)
	move.w	#0x9700, (a1)			| from the 68000's memory
	move.l	#0xC0000080, (a1)		| CRAM 0, DMA
	rts

| A VRAM copy of tile 2 over tile 1, in the vertical blank.
copy_tile:
	lea	VDP_CTRL, a1
	move.w	#0x9320, (a1)			| 32 bytes
	move.w	#0x9400, (a1)
	move.w	#0x9540, (a1)			| from VRAM 0x0040
	move.w	#0x9600, (a1)
	move.w	#0x97C0, (a1)			| copy
	move.l	#0x002000C0, (a1)		| to VRAM 0x0020
	rts

vint:
	addq.l	#1, FRAMES
	rte

fault:
	bra.s	fault

palette:
	.word	0x0000, 0x000E, 0x00E0, 0x0E00

vdp_regs:
	.word	0x8004
	.word	0x8174				| display, V-interrupt, DMA, Mode 5
	.word	0x8230				| plane A at 0xC000
	.word	0x8407				| plane B at 0xE000
	.word	0x857C				| sprites at 0xF800
	.word	0x8700				| backdrop: colour 0
	.word	0x8B00
	.word	0x8C81				| H40
	.word	0x8D3F				| horizontal scroll at 0xFC00
	.word	0x8F02
	.word	0x9001				| 64 x 32 cells
	.word	0x9100
	.word	0x9200
vdp_regs_end:
