| A TRAP with an odd stack pointer: the 68000 halts.
	.equ EXIT, 0xE00002
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x80
	dc.l trap0
	.org 0x100
start:
	moveq #1,d0
	move.l #0x20001,a7
	trap #0
	moveq #2,d0
	move.w #0,EXIT
	bra.s .
trap0:
	moveq #3,d0
	move.w #0,EXIT
	bra.s .
