| A jump into the middle of an instruction: the immediate of a MOVE.L is
| itself "moveq #5,d0; rts".
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x100
start:
	jsr both
	move.l d0,PROBE
	jsr both+2
	move.l d0,PROBE
	jsr both
	move.l d0,PROBE
	move.w #0,EXIT
	bra.s .
both:
	move.l #0x70054E75,d0
	rts
