| Bank switching: the routine at 0x800000 changes with the selected bank.
	.equ EXIT, 0xE00002
	.equ BANKSEL, 0xE00004
	.equ PROBE, 0xE00008
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x100
start:
	jsr 0x800000
	move.l d0,PROBE
	move.w #1,BANKSEL
	jsr 0x800000
	move.l d0,PROBE
	move.w #0,BANKSEL
	jsr 0x800000
	move.l d0,PROBE
	move.w #0,EXIT
	bra.s .
