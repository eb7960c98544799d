| Sega-mapper cartridge for the continue-versus-restore tests. The image the
| test builds is 5 MB (the header's ROM ends at 0x3FFFFF), with 16 KB of save
| RAM on both lanes at 0x200000 and every 512 KB bank starting with the word
| 0xB000 | bank. Each V-interrupt it counts in save RAM, turns save RAM off to
| read the ROM bank under it, turns it back on, points window 5 at bank 8 or
| 9 by the count, and shows the count as the backdrop colour and as the PSG
| pitch. Between interrupts the main loop runs with save RAM switched in.
| Work RAM: 0xFF0000.w last ROM word under save RAM, 0xFF0002.w last word of
| window 5, 0xFF0004.l V-interrupts.
	.include "m68k_head.inc"
	m68k_vectors stop, lv6=vint

	.org 0x100
	.ascii "SEGA MEGA DRIVE "
	.ascii "(C)KRVN 2026.DEC"
	.ascii "KORVANE MAPPER                                  "
	.ascii "KORVANE MAPPER                                  "
	.ascii "GM 00000003-00"
	.word 0
	.ascii "J               "
	.long 0, 0x3FFFFF, 0xFF0000, 0xFFFFFF
	.ascii "RA"
	.byte 0xE0, 0x20
	.long 0x200000, 0x203FFF
	.ascii "            "
	.ascii "                                        "
	.ascii "JUE             "

	.equ	VDP_DATA, 0xC00000
	.equ	VDP_CTRL, 0xC00004
	.equ	SRAM_CTRL, 0xA130F1
	.equ	WINDOW_5, 0xA130FB
	.equ	COUNT, 0x200000			| in save RAM
	.equ	UNDER, 0xFF0000
	.equ	BANKED, 0xFF0002
	.equ	VINTS, 0xFF0004

	.org 0x200
start:
	move.w	#0x2700, sr
	lea	VDP_CTRL, a1
	move.w	#0x8004, (a1)
	move.w	#0x8164, (a1)			| display, V-interrupt, Mode 5
	move.w	#0x8C81, (a1)			| H40
	move.w	#0x8F02, (a1)
	move.w	#0x8700, (a1)			| backdrop: colour 0
	move.b	#1, SRAM_CTRL			| save RAM in
	move.w	#0, COUNT
	move.l	#0, VINTS
	move.b	#0x90, 0xC00011			| PSG channel 0 loudest
	move.w	#0x2000, sr
main:
	addq.w	#1, d7
	bra.s	main

vint:
	movem.l	d0-d1/a0-a1, -(sp)
	addq.l	#1, VINTS
	move.w	COUNT, d0
	addq.w	#1, d0
	move.w	d0, COUNT
	move.b	#0, SRAM_CTRL			| ROM under save RAM: bank 4
	move.w	COUNT, UNDER
	move.b	#1, SRAM_CTRL
	moveq	#8, d1				| window 5: bank 8 or 9
	btst	#0, d0
	beq.s	1f
	moveq	#9, d1
1:	move.b	d1, WINDOW_5
	move.w	0x280000, BANKED
	lea	VDP_CTRL, a1
	move.l	#0xC0000000, (a1)		| CRAM 0: the count
	move.w	d0, d1
	andi.w	#0x0EEE, d1
	move.w	d1, VDP_DATA
	| PSG channel 0 tone period 0x100 + count (10 bits).
	move.w	d0, d1
	andi.w	#0x0F, d1
	ori.b	#0x80, d1
	move.b	d1, 0xC00011
	move.w	d0, d1
	lsr.w	#4, d1
	andi.w	#0x3F, d1
	ori.w	#0x10, d1
	move.b	d1, 0xC00011
	movem.l	(sp)+, d0-d1/a0-a1
	rte

stop:
	bra.s	stop
