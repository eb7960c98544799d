! MAC.W and MAC.L: accumulation into MACH:MACL with S clear (64-bit wrap,
! never a host overflow), the saturating forms with S set (MAC.W: MACL
! held to 32 bits with MACH bit 0 as overflow mark; MAC.L: held to 48
! bits), and the address steps including both operands in one register.
	.include "sh2_test.inc"

	.macro	set_s on
	stc	sr, r0
	mov	#~2, r1
	and	r1, r0
	.if	\on
	or	#2, r0
	.endif
	ldc	r0, sr
	.endm

	.macro	set_mac hi, lo
	mov.l	1f, r0
	lds	r0, mach
	mov.l	2f, r0
	lds	r0, macl
	bra	3f
	nop
	.align	2
1:	.long	\hi
2:	.long	\lo
3:
	.endm

	.align	2
main:
	! ---- MAC.W, S clear: sum of products, sign reaching MACH
	set_s	0
	clrmac
	mova	words_a, r0
	mov	r0, r1
	mova	words_b, r0
	mov	r0, r2
	mac.w	@r1+, @r2+		! 3 * 4
	mac.w	@r1+, @r2+		! -32768 * 32767
	mac.w	@r1+, @r2+		! -1 * 5
	sts	macl, r3
	check	r3, 0xC0008007		! 12 - 1073709056 - 5
	sts	mach, r3
	check	r3, 0xFFFFFFFF
	mova	words_a, r0
	add	#6, r0
	check_eq	r1, r0			! Rn stepped by 2 per operand
	! both operands from one register: consecutive words, +4 in all
	clrmac
	mova	words_a, r0
	mov	r0, r1
	mac.w	@r1+, @r1+		! 3 * -32768
	sts	macl, r3
	check	r3, 0xFFFE8000
	mova	words_a, r0
	add	#4, r0
	check_eq	r1, r0

	! ---- MAC.W, S set: MACL alone, clamped, MACH bit 0 marks the clamp
	set_s	1
	mova	one, r0
	mov	r0, r1
	mov	r0, r2
	set_mac	0x12340000, 0x7FFFFFFF
	mac.w	@r1+, @r2+		! + 1: clamps at the top
	sts	macl, r3
	check	r3, 0x7FFFFFFF
	sts	mach, r3
	check	r3, 0x12340001
	mova	one, r0
	mov	r0, r1
	add	#2, r0
	mov	r0, r2
	set_mac	0x12340000, 0x80000000
	mac.w	@r1+, @r2+		! 1 * -1: clamps at the bottom
	sts	macl, r3
	check	r3, 0x80000000
	sts	mach, r3
	check	r3, 0x12340001
	mova	one, r0
	mov	r0, r1
	mov	r0, r2
	set_mac	0x12340000, 0x7FFFFFFE
	mac.w	@r1+, @r2+		! reaches the top without passing it
	sts	macl, r3
	check	r3, 0x7FFFFFFF
	sts	mach, r3
	check	r3, 0x12340000

	! ---- MAC.L, S clear: 64-bit wrap past the largest signed value
	set_s	0
	mova	longs, r0
	mov	r0, r1
	mov	r0, r2
	set_mac	0x7FFFFFFF, 0xFFFFFFFF
	mac.l	@r1+, @r2+		! + 1 * 1
	sts	mach, r3
	check	r3, 0x80000000
	sts	macl, r3
	check	r3, 0
	mova	longs, r0
	add	#4, r0
	check_eq	r1, r0
	! most negative times most negative, twice: wraps to 0x8000000000000000
	mova	longs, r0
	add	#4, r0
	mov	r0, r1
	mov	r0, r2
	clrmac
	mac.l	@r1+, @r2+
	mac.l	@r1+, @r2+		! 0x80000000^2 * 2 = 2^63
	sts	mach, r3
	check	r3, 0x80000000
	sts	macl, r3
	check	r3, 0

	! ---- MAC.L, S set: the sum is held to 48 bits
	set_s	1
	mova	longs, r0
	add	#4, r0
	mov	r0, r1
	mov	r0, r2
	clrmac
	mac.l	@r1+, @r2+		! 2^62: clamps to 0x00007FFFFFFFFFFF
	sts	mach, r3
	check	r3, 0x00007FFF
	sts	macl, r3
	check	r3, 0xFFFFFFFF
	mova	longs, r0
	mov	r0, r1
	add	#12, r0
	mov	r0, r2
	set_mac	0xFFFF8000, 0x00000010
	mac.l	@r1+, @r2+		! 1 * -256: clamps at the bottom
	sts	mach, r3
	check	r3, 0xFFFF8000
	sts	macl, r3
	check	r3, 0
	mova	longs, r0
	mov	r0, r1
	add	#16, r0
	mov	r0, r2
	set_mac	0x00007FFF, 0xFFFFFF00
	mac.l	@r1+, @r2+		! 1 * 0xF0: stays inside
	sts	mach, r3
	check	r3, 0x00007FFF
	sts	macl, r3
	check	r3, 0xFFFFFFF0
	set_s	0
	pass

	.align	2
words_a:
	.word	3, -32768, -1
	.align	2
words_b:
	.word	4, 32767, 5
	.align	2
one:
	.word	1, -1
	.align	2
longs:
	.long	1, 0x80000000, 0x80000000, -256, 0xF0
