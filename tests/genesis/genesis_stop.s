| Save-state test cartridge: the 68000 waits for vertical interrupts in STOP
| with them enabled, counting them at 0xFF0000; after the fourth it stops
| with every interrupt masked, as a crashed program may, and never wakes.
	.include "genesis_head.inc"
	genesis_head "STOP TEST", "GM 00000000-00"

	.org 0x200
start:
	move.w	#0x2700, sr
	clr.l	0xFF0000
	move.b	0xA10001, d0
	btst	#0, d0
	beq.s	1f
	move.l	#0x53454741, 0xA14000		| "SEGA"
1:
	move.w	#0x8004, 0xC00004
	move.w	#0x8164, 0xC00004		| display, V-interrupt, Mode 5
wait:
	stop	#0x2000
	cmpi.l	#4, 0xFF0000
	blo.s	wait
	stop	#0x2700
fault:
	bra.s	fault

vint:
	addq.l	#1, 0xFF0000
	rte
