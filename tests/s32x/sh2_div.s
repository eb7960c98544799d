! DIV0U/DIV0S and 32 DIV1 steps against integer division: the manual's
! unsigned 64/32 sequence and its signed 32/32 sequence over a table of
! dividends and divisors at the corners. Quotients are truncated towards
! zero. A mismatch reports 1000 + row (unsigned) or 2000 + row (signed).
	.include "sh2_test.inc"

	.align	2
main:
	mova	utab, r0
	mov	r0, r8
	mov.l	ucount, r9
	mov.l	uid, r10
1:	mov.l	@r8+, r1
	mov.l	@r8+, r2
	mov.l	@r8+, r0
	div0u
	.rept	32
	rotcl	r2
	div1	r0, r1
	.endr
	rotcl	r2
	mov.l	@r8+, r14
	cmp/eq	r14, r2
	bt	2f
	mov	r10, r13
	mov	r2, r12
	fail_row
2:	dt	r9
	bf/s	1b
	add	#1, r10
	bra	signed
	nop
	.align	2
ucount:	.long	11
uid:	.long	1000
utab:
	.long	0x00000000, 0x00000064, 0x00000007, 0x0000000E
	.long	0x00000000, 0xFFFFFFFF, 0x00000001, 0xFFFFFFFF
	.long	0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000001
	.long	0x00000000, 0x80000000, 0x00000003, 0x2AAAAAAA
	.long	0x00000000, 0x000F4240, 0x00000007, 0x00022E09
	.long	0x00000000, 0x00000005, 0x0000000A, 0x00000000
	.long	0x00000000, 0xFFFFFFFF, 0x00010000, 0x0000FFFF
	.long	0x00000000, 0x12345678, 0x00009ABC, 0x00001E1E
	.long	0x00000001, 0x00000000, 0x00000010, 0x10000000
	.long	0x00000007, 0xFFFFFFFF, 0x00000008, 0xFFFFFFFF
	.long	0x00000000, 0x7FFFFFFF, 0x80000000, 0x00000000

	.align	2
signed:
	mova	stab, r0
	mov	r0, r8
	mov.l	scount, r9
	mov.l	sid, r10
1:	mov.l	@r8+, r2
	mov.l	@r8+, r0
	mov	r2, r3
	rotcl	r3
	subc	r1, r1
	xor	r3, r3
	subc	r3, r2
	div0s	r0, r1
	.rept	32
	rotcl	r2
	div1	r0, r1
	.endr
	rotcl	r2
	addc	r3, r2
	mov.l	@r8+, r14
	cmp/eq	r14, r2
	bt	2f
	mov	r10, r13
	mov	r2, r12
	fail_row
2:	dt	r9
	bf/s	1b
	add	#1, r10
	bra	done
	nop
	.align	2
scount:	.long	19
sid:	.long	2000
stab:
	.long	0x00000064, 0x00000007, 0x0000000E
	.long	0xFFFFFF9C, 0x00000007, 0xFFFFFFF2
	.long	0x00000064, 0xFFFFFFF9, 0xFFFFFFF2
	.long	0xFFFFFF9C, 0xFFFFFFF9, 0x0000000E
	.long	0x7FFFFFFF, 0x00000001, 0x7FFFFFFF
	.long	0x7FFFFFFF, 0xFFFFFFFF, 0x80000001
	.long	0x80000000, 0x00000001, 0x80000000
	.long	0x80000000, 0x00000002, 0xC0000000
	.long	0x80000001, 0xFFFFFFFF, 0x7FFFFFFF
	.long	0x7FFFFFFF, 0x7FFFFFFF, 0x00000001
	.long	0xFFFFFFFF, 0x00000001, 0xFFFFFFFF
	.long	0x00000005, 0x0000000A, 0x00000000
	.long	0xFFFFFFFB, 0x0000000A, 0x00000000
	.long	0x075BCD15, 0x000003E8, 0x0001E240
	.long	0xF8A432EB, 0xFFFFFC18, 0x0001E240
	.long	0x80000000, 0x7FFFFFFF, 0xFFFFFFFF
	.long	0x00000007, 0x80000000, 0x00000000
	.long	0xFFFFFFFA, 0x00000003, 0xFFFFFFFE
	.long	0x00000006, 0xFFFFFFFD, 0xFFFFFFFE

	.align	2
done:
	! DIV0S sets Q, M and T from the sign bits; DIV0U clears them.
	mov.l	neg, r1
	mov	#1, r2
	div0s	r1, r2
	check_t	1
	stc	sr, r3
	mov.w	qm, r4
	and	r4, r3
	check	r3, 0x200
	div0s	r2, r1
	stc	sr, r3
	and	r4, r3
	check	r3, 0x100
	div0s	r1, r1
	check_t	0
	div0u
	stc	sr, r3
	mov.w	qmt, r4
	and	r4, r3
	check	r3, 0
	pass
	.align	2
neg:	.long	0x80000000
qm:	.word	0x300
qmt:	.word	0x301
