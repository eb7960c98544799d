| Save-state test cartridge: the 68000 waits in a STOP #0x2700 in work RAM
| at 0xFF1000, which nothing on the Mega Drive ever ends, while the Z80
| (genesis_z80_stop_rewrite, put at 0x8000 of the image) turns that word
| into a NOP through its bank window and plays on. The 68000 loads the Z80
| program and leaves it, at Z80 RAM 0x1F80, the NOP it is to write (the
| word at nop_word); it lets the Z80 run just before it jumps to its STOP.
	.include "genesis_head.inc"
	genesis_head "STOP IN RAM", "GM 00000000-00"

	.equ	WAIT_AT, 0xFF1000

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
	move.b	nop_word(pc), 0xA01F80
	move.b	nop_word + 1(pc), 0xA01F81
	lea	wait_code(pc), a0
	lea	WAIT_AT, a1
	move.w	#(wait_end - wait_code) / 2 - 1, d1
4:	move.w	(a0)+, (a1)+
	dbra	d1, 4b
	move.w	#0, 0xA11200			| reset, release the bus, run
	move.w	#0, 0xA11100
	move.w	#0x100, 0xA11200
	jmp	WAIT_AT

| Copied to WAIT_AT: a STOP that masks every interrupt.
wait_code:
	stop	#0x2700
	bra.s	wait_code
wait_end:

nop_word:
	nop

vint:
fault:
	bra.s	fault
