| Test cartridge for Z80 programs: loads the Z80 program at 0x8000 of the
| image (0x100 bytes) into Z80 RAM at 0 and the block at 0x9000 (0xC00 bytes)
| at 0x1000, lets the Z80 run, then on each V-interrupt counts the frame and
| shows the count plus pad 1 in the backdrop colour, so that every frame
| differs from the one before. Work RAM: 0xFF0000.l frames counted.
	.include "genesis_head.inc"
	genesis_head "Z80 LOADER", "GM 00000003-00"

	.equ	VDP_DATA, 0xC00000
	.equ	VDP_CTRL, 0xC00004
	.equ	FRAMES, 0xFF0000

	genesis_start

	move.w	#0x100, 0xA11100		| take the Z80's bus, out of reset
	move.w	#0x100, 0xA11200
2:	btst	#0, 0xA11100
	bne.s	2b
	lea	0x8000, a0
	lea	0xA00000, a1
	move.w	#0x100 - 1, d1
3:	move.b	(a0)+, (a1)+
	dbra	d1, 3b
	lea	0x9000, a0
	lea	0xA01000, a1
	move.w	#0xC00 - 1, d1
4:	move.b	(a0)+, (a1)+
	dbra	d1, 4b
	move.w	#0, 0xA11200			| reset, release the bus, run
	move.w	#0, 0xA11100
	move.w	#0x100, 0xA11200

	move.b	#0x40, 0xA10009			| pad 1: TH is an output
	move.b	#0x40, 0xA10003
wait:
	stop	#0x2000
	bra.s	wait

vint:
	movem.l	d0, -(sp)
	addq.l	#1, FRAMES
	moveq	#0, d0
	move.b	0xA10003, d0
	add.w	FRAMES + 2, d0
	move.l	#0xC0000000, VDP_CTRL		| CRAM 0
	move.w	d0, VDP_DATA
	movem.l	(sp)+, d0
	rte

fault:
	bra.s	fault
