| NOP, an operation without a translator in this build of the recompiler.
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x100
start:
	nop
