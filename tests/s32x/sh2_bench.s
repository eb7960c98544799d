! Sieve of Eratosthenes over 8192 byte flags, repeated forever, for the
! SH-2 benchmark (and its test): every round stores the number of primes at
! 0xF004 and then the count of finished rounds at 0xF000.
	.text
	.long	main, 0x80000

	.equ	FLAGS, 0x10000
	.equ	SIZE, 8192

	.align	2
main:
	mov.l	flags_p, r8
	mov.l	size_v, r9
	mov.l	out_p, r11
	mov	#0, r14
round:
	mov	r8, r1			! every flag to 1
	mov	r9, r2
	mov	#1, r0
1:	mov.b	r0, @r1
	dt	r2
	bf/s	1b
	add	#1, r1
	mov	#0, r10			! primes found
	mov	#2, r3			! candidate
2:	mov	r3, r0
	mov.b	@(r0, r8), r1
	tst	r1, r1
	bt	4f
	add	#1, r10
	mov	r3, r4			! clear its multiples
	add	r3, r4
	mov	#0, r1
3:	cmp/hs	r9, r4
	bt	4f
	mov	r4, r0
	mov.b	r1, @(r0, r8)
	bra	3b
	add	r3, r4
4:	add	#1, r3
	cmp/hs	r9, r3
	bf	2b
	mov.l	r10, @(4, r11)
	add	#1, r14
	bra	round
	mov.l	r14, @r11

	.align	2
flags_p:	.long	FLAGS
size_v:		.long	SIZE
out_p:		.long	0xF000
