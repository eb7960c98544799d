! SH-2 part (at ROM 0x4000) of the H-interrupt test: the main CPU takes the
! interrupt mask the 68000 leaves in communication port 1 (0x4022) into its
! interrupt mask register whenever it changes, and counts H interrupts
! (vector 69) in port 0 (0x4020). The H count register stays 0: one
! interrupt per counted line. The sub CPU idles.
	.equ	SYS,   0x20004000
	.equ	COMM,  0x20004020

	.text
	.global	_start
_start:
	mov.l	.Lmain, r0
	jmp	@r0
	nop
	nop
.Lmain:	.long	main
	.org	16
sub:	bra	sub
	nop

	.align	2
main:
	mov.l	.Lvectors, r0
	ldc	r0, vbr
	mov.l	.Lcomm, r14
	mov.l	.Lsys, r13
	mov	#-1, r12		! the mask last taken: none yet
	mov	#0, r0
	ldc	r0, sr			! every level accepted
1:	mov.w	@(2, r14), r0
	extu.w	r0, r0
	cmp/eq	r0, r12
	bt	1b
	mov	r0, r12
	mov.w	r0, @r13
	bra	1b
	nop

hint:
	mov.l	r0, @-r15
	mov.l	r1, @-r15
	mov.l	.Lcomm, r1
	mov.w	@(0, r1), r0
	add	#1, r0
	mov.w	r0, @(0, r1)
	mov.l	.Lsys, r1
	mov.w	r0, @(0x18, r1)		! H clear
	mov.l	@r15+, r1
	mov.l	@r15+, r0
	rte
	nop

	.align	2
.Lvectors:	.long	vectors
.Lcomm:		.long	COMM
.Lsys:		.long	SYS

	.align	4
vectors:
	.fill	69, 4, 0
	.long	hint
