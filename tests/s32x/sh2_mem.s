! Loads and stores in every addressing mode: big-endian byte lanes, sign
! extension, post-increment (onto the same register too), pre-decrement
! (storing the register itself), indexed, displacement, GBR- and
! PC-relative forms, MOVA, TAS.B and the byte operations on @(R0,GBR).
	.include "sh2_test.inc"

	.equ	BUF, 0x10000

	.align	2
main:
	mov.l	buf, r8
	mov.l	pattern, r9		! r9 keeps the pattern for the whole program
	bra	1f
	nop
	.align	2
buf:		.long	BUF
pattern:	.long	0x81027F04
1:
	! ---- byte lanes of a long, sign extension of bytes and words
	mov	r9, r1
	mov.l	r1, @r8
	mov.b	@r8, r2
	check	r2, 0xFFFFFF81
	mov	r8, r3
	add	#3, r3
	mov.b	@r3, r2
	check	r2, 0x00000004
	mov.w	@r8, r2
	check	r2, 0xFFFF8102
	mov	r8, r3
	add	#2, r3
	mov.w	@r3, r2
	check	r2, 0x00007F04

	! ---- post-increment
	mov	r8, r3
	mov.b	@r3+, r2
	mov	r8, r4
	add	#1, r4
	check_eq	r3, r4
	mov.w	@r3+, r2		! r3 = BUF + 1: word at BUF (bit 0 ignored by memory)
	mov	r8, r4
	add	#3, r4
	check_eq	r3, r4
	mov	r8, r3
	mov.l	@r3+, r4		! MOV.L @R3+,R4 adds 4 to R3
	mov	r8, r5
	add	#4, r5
	check_eq	r3, r5
	mov	r8, r3
	mov.l	@r3+, r3		! MOV.L @R3+,R3 keeps the loaded word
	mov.l	@r8, r5
	check_eq	r3, r5

	! ---- pre-decrement, storing the decremented register itself
	mov	r8, r3
	add	#16, r3
	mov.l	r3, @-r3		! stores BUF+16 at BUF+12
	mov	r8, r5
	add	#12, r5
	check_eq	r3, r5
	mov.l	@(12, r8), r6
	mov	r8, r5
	add	#16, r5
	check_eq	r6, r5
	mov	#-2, r1
	mov.w	r1, @-r3		! BUF+10
	mov	#0x7F, r1
	mov.b	r1, @-r3		! BUF+9
	mov	r8, r5
	add	#9, r5
	check_eq	r3, r5
	mov.l	@(8, r8), r6
	check	r6, 0x007FFFFE		! byte at 8 untouched (0 from a clear below)

	! ---- indexed @(R0,Rn) and @(R0,Rm)
	mov	#20, r0
	mov	r9, r1
	mov.l	r1, @(r0, r8)
	mov	#22, r0
	mov.w	@(r0, r8), r2
	check	r2, 0x00007F04
	mov	#21, r0
	mov.b	@(r0, r8), r2
	check	r2, 0x00000002
	mov	#23, r0
	mov	#-1, r1
	mov.b	r1, @(r0, r8)
	mov	#20, r0
	mov.l	@(r0, r8), r2
	check	r2, 0x81027FFF
	mov	#24, r0
	mov	#-3, r1
	mov.w	r1, @(r0, r8)
	mov.l	@(r0, r8), r2
	check	r2, 0xFFFD0000

	! ---- displacement forms
	mov	r9, r1
	mov.l	r1, @(60, r8)		! disp 15 x 4
	mov.l	@(60, r8), r2
	check_eq	r2, r1
	mov	r8, r3
	add	#32, r3
	mov.w	@(28, r3), r0		! BUF + 60
	check	r0, 0xFFFF8102
	mov.b	@(15, r3), r0		! BUF + 47 (still 0)
	check	r0, 0
	mov	#-128, r0
	mov.b	r0, @(15, r3)
	mov.b	@(15, r3), r0
	check	r0, 0xFFFFFF80
	mov	#0x12, r0
	mov.w	r0, @(30, r3)		! BUF + 62
	mov.l	@(60, r8), r2
	check	r2, 0x81020012

	! ---- GBR-relative
	ldc	r8, gbr
	mov	#0x33, r0
	mov.b	r0, @(200, gbr)
	mov	#-2, r0
	mov.w	r0, @(200, gbr)
	mov	r9, r0
	mov.l	r0, @(400, gbr)
	mov	#0, r0
	mov.b	@(200, gbr), r0
	check	r0, 0xFFFFFFFF
	mov.w	@(200, gbr), r0
	check	r0, 0xFFFFFFFE
	mov.l	@(400, gbr), r0
	mov	r9, r1
	check_eq	r0, r1

	! ---- byte operations on @(R0,GBR)
	mov	#64, r0
	mov	#0x0F, r1
	mov.b	r1, @(r0, r8)
	or.b	#0xA0, @(r0, gbr)
	and.b	#0x3C, @(r0, gbr)
	xor.b	#0x03, @(r0, gbr)
	mov.b	@(r0, r8), r2
	check	r2, 0x2F
	tst.b	#0xD0, @(r0, gbr)
	check_t	1
	tst.b	#0x20, @(r0, gbr)
	check_t	0

	! ---- TAS.B
	mov	r8, r3
	add	#70, r3
	mov	#0, r1
	mov.b	r1, @r3
	tas.b	@r3
	check_t	1
	mov.b	@r3, r2
	check	r2, 0xFFFFFF80
	tas.b	@r3
	check_t	0

	! ---- PC-relative loads and MOVA
	mov.w	wconst, r2
	check	r2, 0xFFFF9ABC
	.align	2
	nop
	mov.l	lconst, r2		! at an address with bit 1 set
	check	r2, 0xCAFEF00D
	mova	lconst, r0
	mov.l	lconst_addr, r1
	check_eq	r0, r1

	pass

	.align	2
lconst:		.long	0xCAFEF00D
lconst_addr:	.long	lconst
wconst:		.word	0x9ABC
