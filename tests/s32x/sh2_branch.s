! Branches: every delayed form runs its slot before the target, BSR/BSRF/JSR
! link past the slot, BT/BF do not have a slot, BT/S and BF/S have one only
! when taken, and PC-relative operands in a slot count from the target - 2.
	.include "sh2_test.inc"

	.align	2
main:
	! ---- BRA: slot runs, instruction after the slot does not
	mov	#0, r1
	bra	1f
	add	#1, r1
	add	#10, r1
1:	check	r1, 1

	! ---- BSR / RTS: PR is the address after the slot; both slots run
	mov	#0, r1
bsr_at:
	bsr	sub_inc
	add	#1, r1
	check	r1, 3			! slot 1 + sub 1 + rts slot 1
	sts	pr, r2
	mov.l	bsr_ret, r3
	check_eq	r2, r3

	! ---- JSR @Rm, JMP @Rm
	mov	#0, r1
	mov.l	sub_addr, r4
	jsr	@r4
	add	#1, r1
	check	r1, 3
	mov.l	jmp_addr, r4
	jmp	@r4
	add	#1, r1
	add	#10, r1
jmp_tgt:
	check	r1, 4

	! ---- BRAF / BSRF: target = branch address + 4 + Rm
	mov	#0, r1
	mov.l	braf_off, r0
braf_at:
	braf	r0
	add	#1, r1
	add	#10, r1
braf_tgt:
	check	r1, 1
	mov.l	bsrf_off, r0
bsrf_at:
	bsrf	r0
	add	#1, r1
	check	r1, 4

	! ---- BT / BF: no slot; taken and not taken (checks leave T set)
	mov	#0, r1
	sett
	bt	1f
	add	#1, r1
1:	check	r1, 0
	clrt
	bt	1f
	add	#1, r1
1:	check	r1, 1
	clrt
	bf	1f
	add	#1, r1
1:	check	r1, 1
	sett
	bf	1f
	add	#1, r1
1:	check	r1, 2

	! ---- BT/S, BF/S: slot only when taken
	mov	#0, r1
	sett
	bt/s	1f
	add	#1, r1
	add	#10, r1
1:	check	r1, 1
	mov	#0, r1
	clrt
	bt/s	1f
	add	#1, r1			! not a slot: runs once, then falls through
	add	#10, r1
1:	check	r1, 11
	mov	#0, r1
	clrt
	bf/s	1f
	add	#1, r1
	add	#10, r1
1:	check	r1, 1

	! ---- PC-relative forms in a slot address from target - 2
	bra	rel_w
	.word	0x9201			! mov.w @(2,pc),r2: reads rel_w + 4
	.word	0x5555, 0x5555, 0x5555, 0x5555
	.align	2
rel_w:
	bra	1f
	nop
	.word	0x8123			! rel_w + 4
1:	check	r2, 0xFFFF8123

	.align	2
	nop
	bra	rel_l
	.word	0xD201			! mov.l @(4,pc),r2: (rel_l - 2 + 4 + 4) & ~3
	.align	2
	.long	0x55555555, 0x55555555
rel_l:
	bra	1f
	nop
	.long	0x12345678		! rel_l + 4
1:	check	r2, 0x12345678

	bra	rel_a
	.word	0xC701			! mova @(4,pc),r0: (rel_a + 6) & ~3
	.align	2
rel_a:
	mov	r0, r3
	mov.l	rel_a_addr, r0
	add	#4, r0
	check_eq	r3, r0

	! ---- backward branch with a loop count through DT
	mov	#5, r1
	mov	#0, r2
1:	dt	r1
	bf/s	1b
	add	#2, r2
	check	r2, 10

	pass

	.align	2
sub_inc:
	add	#1, r1
	rts
	add	#1, r1

	.align	2
bsr_ret:	.long	bsr_at + 4
sub_addr:	.long	sub_inc
rel_a_addr:	.long	rel_a
jmp_addr:	.long	jmp_tgt
braf_off:	.long	braf_tgt - (braf_at + 4)
bsrf_off:	.long	sub_inc - (bsrf_at + 4)
