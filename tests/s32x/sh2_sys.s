! System control: SR, GBR, VBR, MACH, MACL and PR through every LDC, LDS,
! STC and STS form; TRAPA and RTE; the general and slot illegal-instruction
! exceptions; interrupts from the rig's device (masking, acceptance one
! instruction after an unmasking LDC, the handler's mask) and SLEEP.
! Handlers count in r10: illegal +1, slot illegal +0x100, trap +0x10000,
! interrupt +0x1000000; they leave the stacked PC in r11 and SR in r7.
	.include "sh2_test.inc"

	.equ	VT, 0x20000
	.equ	SAVE, 0x21000

	.macro	ld_save reg		! reg = SAVE + 64
	mov	#0x21, \reg
	shll8	\reg
	shll2	\reg
	shll2	\reg
	add	#64, \reg
	.endm

	.align	2
main:
	mov.l	vt, r1
	ldc	r1, vbr
	mov.l	p_ill, r2
	mov.l	r2, @(16, r1)
	mov.l	p_slot, r2
	mov.l	r2, @(24, r1)
	mov.l	p_trap, r2
	mov	#0x80, r0
	extu.b	r0, r0
	mov.l	r2, @(r0, r1)
	mov.l	p_int, r2
	mov	#0x40, r0
	shll2	r0
	mov.l	r2, @(r0, r1)
	mov.l	int_req, r9
	mov	#0, r10
	bra	1f
	nop
	.align	2
vt:		.long	VT
p_ill:		.long	h_ill
p_slot:		.long	h_slot
p_trap:		.long	h_trap
p_int:		.long	h_int
int_req:	.long	INT_REQ
1:
	mov	r15, r8			! stack pointer at the start

	! ---- SR as a whole: LDC keeps 0x3F3, STC composes T S Q M and I
	mov	#-1, r0
	ldc	r0, sr
	stc	sr, r1
	check	r1, 0x3F3
	mov	#0x1F, r0		! Q, mask 15, T
	shll2	r0
	shll2	r0
	add	#1, r0
	ldc	r0, sr
	stc	sr, r1
	check	r1, 0x1F1
	ld_save	r3
	stc.l	sr, @-r3
	mov.l	@r3, r1
	check	r1, 0x1F1		! composed (T still set)
	mov	#0x20, r1		! M, S
	shll2	r1
	shll2	r1
	add	#2, r1
	mov.l	r1, @r3
	ldc.l	@r3+, sr
	stc	sr, r1
	check	r1, 0x202
	ld_save	r4
	check_eq	r3, r4
	mov	#0, r0
	ldc	r0, sr

	! ---- GBR and VBR: register and memory forms
	mov.l	gbr_val, r1
	ldc	r1, gbr
	stc	gbr, r2
	check_eq	r2, r1
	stc.l	gbr, @-r3
	stc.l	vbr, @-r3
	ldc.l	@r3+, gbr		! GBR <- VBR
	stc	gbr, r2
	mov	#2, r4
	shll16	r4
	check_eq	r2, r4
	ldc.l	@r3+, vbr		! VBR <- old GBR ...
	stc	vbr, r2
	check_eq	r2, r1
	ldc	r4, vbr			! ... and back
	stc	vbr, r2
	check_eq	r2, r4

	! ---- MACH, MACL, PR: register and memory forms
	mov.l	mach_val, r1
	lds	r1, mach
	sts	mach, r2
	check_eq	r2, r1
	sts.l	mach, @-r3
	lds.l	@r3+, pr
	sts	pr, r2
	check_eq	r2, r1
	mov	#-7, r1
	lds	r1, macl
	sts.l	macl, @-r3
	lds.l	@r3+, mach
	sts	mach, r2
	check	r2, 0xFFFFFFF9
	lds	r1, pr
	sts.l	pr, @-r3
	lds.l	@r3+, macl
	sts	macl, r2
	check	r2, 0xFFFFFFF9
	ld_save	r4
	check_eq	r3, r4

	! ---- TRAPA #0x20 and RTE: SR and return address on the stack, SR back
	sett
	trapa	#0x20
trap_ret:
	check_t	1
	check	r10, 0x10000
	mov.l	p_trap_ret, r1
	check_eq	r11, r1
	mov	#1, r1
	and	r1, r7
	check	r7, 1			! stacked SR held T
	check_eq	r15, r8

	! ---- an opcode that is no instruction: vector 4, returns past it
	mov	#0, r10
ill_at:
	.word	0xFFFF
	check	r10, 1
	mov.l	p_ill_at, r1
	check_eq	r11, r1
	check_eq	r15, r8
	mov	#0, r10
	.word	0x0000			! the opcode of a blank image
	check	r10, 1

	! ---- the same in a delay slot: vector 6, returns to the branch target
	mov	#0, r10
	bra	slot_tgt
	.word	0xFFFF
	add	#10, r10
slot_tgt:
	check	r10, 0x100
	mov.l	p_slot_tgt, r1
	check_eq	r11, r1
	check_eq	r15, r8

	bra	ints
	nop
	.align	2
	.align	2
gbr_val:	.long	0x89ABCDEF
mach_val:	.long	0x13579BDF
p_trap_ret:	.long	trap_ret
p_ill_at:	.long	ill_at
p_slot_tgt:	.long	slot_tgt

	! ---- interrupts
	.align	2
ints:
	mov	#0, r10
	mov	#0xF0, r0
	extu.b	r0, r0
	ldc	r0, sr			! mask 15
	mov	#0x40, r1
	mov	#5, r0
	shll8	r0
	or	r1, r0
	mov.w	r0, @r9			! level 5, vector 0x40, due now: masked
	nop
	nop
	check	r10, 0
	mov	#0, r5
	mov	#0, r0
	ldc	r0, sr			! unmasks; taken after the next instruction
	add	#1, r5
	add	#1, r5
	check	r10, 0x1000000
	check	r6, 1			! the handler saw one add done
	mov	r7, r0
	and	#0xF0, r0
	check	r0, 0x50		! mask raised to the level
	stc	sr, r0
	and	#0xF0, r0
	check	r0, 0			! RTE brought the old mask back
	check_eq	r15, r8

	! an interrupt at or below the mask waits
	mov	#0, r10
	mov	#0x50, r0
	ldc	r0, sr
	mov	#0x40, r1
	mov	#5, r0
	shll8	r0
	or	r1, r0
	mov.w	r0, @r9
	nop
	nop
	check	r10, 0
	mov	#0x40, r0
	ldc	r0, sr
	nop
	nop
	check	r10, 0x1000000

	! ---- SLEEP until an interrupt 40 clocks later
	mov	#0, r10
	mov	#0, r0
	ldc	r0, sr
	mov	#40, r0
	mov.w	r0, @(2, r9)
	mov	#0x40, r1
	mov	#3, r0
	shll8	r0
	or	r1, r0
	mov.w	r0, @r9
	sleep
	check	r10, 0x1000000
	check_eq	r15, r8
	pass

	.align	2
h_ill:
	add	#1, r10
	mov.l	@r15, r11
	mov	r11, r0
	add	#2, r0
	mov.l	r0, @r15
	rte
	nop

h_slot:
	mov.l	@r15, r11
	mov.w	k100, r0
	add	r0, r10
	rte
	nop

h_trap:
	clrt
	mov.l	@r15, r11
	mov.l	@(4, r15), r7
	mov.l	k10000, r0
	add	r0, r10
	rte
	nop

h_int:
	mov	r5, r6
	stc	sr, r7
	mov.l	k1000000, r0
	add	r0, r10
	rte
	nop

	.align	2
k10000:		.long	0x10000
k1000000:	.long	0x1000000
k100:		.word	0x100
