| Event-log test cartridge: a mostly still picture. The backdrop (colour 0)
| takes the next of eight colours on every sixteenth V-interrupt and nothing
| else is written, so the recorded stream holds long stretches without a
| video write. Work RAM: 0xFF0000.l frames counted by V-interrupts.
	.include "genesis_head.inc"
	genesis_head "STILL PICTURE", "GM 00000002-00"

	.equ	VDP_DATA, 0xC00000
	.equ	VDP_CTRL, 0xC00004
	.equ	FRAMES, 0xFF0000

	genesis_start
wait:
	stop	#0x2000
	bra.s	wait

vint:
	movem.l	d0/a0, -(sp)
	addq.l	#1, FRAMES
	move.l	FRAMES, d0
	andi.w	#15, d0
	bne.s	1f
	move.l	FRAMES, d0
	lsr.w	#3, d0
	andi.w	#14, d0
	lea	colours(pc), a0
	move.l	#0xC0000000, VDP_CTRL		| CRAM 0
	move.w	(a0, d0.w), VDP_DATA
1:	movem.l	(sp)+, d0/a0
	rte

fault:
	bra.s	fault

colours:
	.word	0x000E, 0x00E0, 0x0E00, 0x00EE, 0x0EE0, 0x0E0E, 0x0EEE, 0x0444
