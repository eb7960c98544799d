! Straight-line program for the clock-count test: the test resets the CPU,
! sets the pointers (r1 = r4 = 0x1000, r5 = 0x1100, r7 = 0x1200, GBR =
! 0x1000, R0 = 0x10, VBR = 0x200) and steps one instruction at a time. The
! offsets in the comments are the addresses the test expects.
	.text
	.long	main, 0x80000
main:					! 0x08
	nop
	mov.l	@r1, r2			! 0x0A: next opcode not prefetched
	mov.l	@r1, r2			! 0x0C: next opcode prefetched
	nop
	mul.l	r2, r3			! 0x10
	muls.w	r2, r3
	dmulu.l	r2, r3
	mulu.w	r2, r3
	mac.w	@r1+, @r4+		! 0x18
	mac.l	@r1+, @r4+
	tas.b	@r5			! 0x1C
	nop
	tst.b	#1, @(r0, gbr)		! 0x20
	and.b	#1, @(r0, gbr)
	ldc.l	@r7+, gbr		! 0x24
	stc.l	gbr, @-r7
	sts.l	pr, @-r7		! 0x28
	lds.l	@r7+, pr
	clrt				! 0x2C
	bt	1f			! not taken
1:	sett				! 0x30
	bt	2f			! taken
	nop
2:	bt/s	3f			! 0x36: taken, slot at 0x38
	nop
	nop
3:	bra	4f			! 0x3C: slot at 0x3E
	nop
	nop
4:	trapa	#0			! 0x42
	bsr	sub			! 0x44: slot at 0x46
	nop
	sleep				! 0x48

	.org	0x100
handler:
	rte
	nop

	.org	0x120
sub:
	rts
	nop

	.org	0x200
	.long	handler
