| One instruction rewritten on every pass of a loop: its immediate is the
| loop counter. Each pass stamps d1.
	.equ EXIT, 0xE00002
	.equ STAMP, 0xE0000C
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x100
start:
	lea STAMP,a5
	moveq #0,d0
loop:
	move.l d0,target+2
target:
	move.l #0x12345678,d1
	move.w d1,(a5)
	addq.l #1,d0
	cmpi.l #200,d0
	bne.s loop
	move.w #0,EXIT
	bra.s .
