| A STOP whose word is written over while the CPU waits in it: the program
| opens level 4, marks the time and waits in the STOP at 0x300; the test
| writes the word at nop_word (a NOP) over the STOP. The level-4 handler
| records the PC it will return to; back from it the program records the
| marker at went_on and exits.
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.equ STAMP, 0xE0000C
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x70
	dc.l level4
	.org 0x100
start:
	move.w d7, STAMP
	bra.w wait
level4:
	move.l 2(a7), PROBE
	rte

	.org 0x200
nop_word:
	nop
went_on:
	dc.l 0x600D

	.org 0x300
wait:
	stop #0x2000
	move.l went_on(pc), PROBE
	move.w #0, EXIT
	bra.s .
