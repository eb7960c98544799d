| Calls code that runs from the end of flat RAM into the banked window.
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x100
start:
	lea 0x7FFFFC,a0
	jsr (a0)
	move.l d0,PROBE
	move.l d1,PROBE
	move.w #0,EXIT
	bra.s .
