| Prints a string, sums a loop, calls a subroutine and exits.
	.equ OUT, 0xE00000
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x100
start:
	lea msg(pc),a0
	lea OUT,a1
print:
	move.b (a0)+,d1
	cmpi.b #0,d1
	beq.s sum
	move.b d1,(a1)
	bra.s print
sum:
	moveq #0,d0
	moveq #10,d2
loop:
	add.l d2,d0
	addi.l #-1,d2
	cmpi.l #0,d2
	bne.s loop
	jsr addhundred
	move.l d0,PROBE
	move.w d0,EXIT
	bra.s .
addhundred:
	addi.l #100,d0
	rts
msg:	.asciz "hello\n"
