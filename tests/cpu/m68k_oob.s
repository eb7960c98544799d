| Execution from unmapped space (entry word 0) or the I/O row (1).
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x100
start:
	moveq #1,d0
	move.w 0x400,d1
	cmpi.w #1,d1
	beq.s io
	jmp 0xC00000
io:
	jmp 0xE00020
	.org 0x400
	dc.w 0
