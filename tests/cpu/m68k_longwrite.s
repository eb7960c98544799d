| Long writes to a register pair: MOVE.L to -(An) writes the low word first,
| to (An) the high word first.
	.equ EXIT, 0xE00002
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x100
start:
	move.l #0x11112222,d0
	lea 0xE00024,a0
	move.l d0,-(a0)
	move.l d0,(a0)
	move.w #0,EXIT
	bra.s .
