| FIFO word cartridge for the continue-versus-restore tests. Reads of CRAM,
| VSRAM and VRAM in 8-bit mode take the bits those memories lack from the
| word left in the FIFO slot that the next write will use. Each V-interrupt
| reads CRAM entry 1, VSRAM entry 0 and the VRAM byte at 0x5001, logs the
| three words, shows their mix as the backdrop colour, then writes two words
| that change with the count to VRAM 0x4000: three writes a frame, so that
| slot moves on each frame and holds a word of the frame before.
| Work RAM: 0xFF0000.l V-interrupts, 0xFF0010 + 8 x (count AND 15) the three
| words read at that count.
	.include "genesis_head.inc"
	genesis_head "FIFO WORDS", "GM 00000004-00"

	.equ	VDP_DATA, 0xC00000
	.equ	VDP_CTRL, 0xC00004
	.equ	VINTS, 0xFF0000
	.equ	LOG, 0xFF0010

	genesis_start
	lea	VDP_CTRL, a1
	lea	VDP_DATA, a0
	move.w	#0x8F02, (a1)			| autoincrement 2
	move.l	#0xC0020000, (a1)		| CRAM entry 1
	move.w	#0x0ACE, (a0)
	move.l	#0x40000010, (a1)		| VSRAM entry 0
	move.w	#0x0123, (a0)
	move.l	#0x50000001, (a1)		| VRAM 0x5000
	move.w	#0x5AA5, (a0)
	move.w	#0x2000, sr
main:
	addq.l	#1, d7
	bra.s	main

vint:
	movem.l	d0-d3/a0-a2, -(sp)
	lea	VDP_CTRL, a1
	lea	VDP_DATA, a0
	addq.l	#1, VINTS
	move.l	#0x00020020, (a1)		| read CRAM entry 1
	move.w	(a0), d0
	move.l	#0x00000010, (a1)		| read VSRAM entry 0
	move.w	(a0), d1
	move.l	#0x10010031, (a1)		| read the VRAM byte at 0x5001
	move.w	(a0), d2
	move.w	VINTS + 2, d3
	andi.w	#15, d3
	lsl.w	#3, d3
	lea	LOG, a2
	movem.w	d0-d2, 0(a2, d3.w)
	add.w	d1, d0				| the backdrop: a mix of all three
	add.w	d2, d0
	move.w	d0, d1
	rol.w	#4, d1
	eor.w	d1, d0
	move.l	#0xC0000000, (a1)
	move.w	d0, (a0)
	move.w	VINTS + 2, d0			| two words from the count
	mulu.w	#0x3A5B, d0
	move.l	#0x40000001, (a1)		| VRAM 0x4000
	move.w	d0, (a0)
	not.w	d0
	rol.w	#3, d0
	move.w	d0, (a0)
	movem.l	(sp)+, d0-d3/a0-a2
	rte

fault:
	bra.s	fault
