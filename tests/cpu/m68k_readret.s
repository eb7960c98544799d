| A read whose handler asks the CPU to return, then exit.
	.equ EXIT, 0xE00002
	.equ READRET, 0xE00010
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x100
start:
	move.w READRET,d3
	move.w d3,EXIT
	bra.s .
