! SH-2 part (at ROM 0x4000) of the H-interrupt count test. Both CPUs run the
! same code: whenever communication port 1 (0x4022) changes, each takes it as
! its interrupt mask and port 3 (0x4026) as the H count, and starts a new
! record. The H handler counts in r10; the V handler appends that count (the
! H interrupts of the frame just ended) to the CPU's record in SDRAM and
! counts frames in its port:
!   main: record at 0x06001000, frames in port 0 (0x4020)
!   sub:  record at 0x06002000, frames in port 2 (0x4024)
! A record holds at most 64 frames.
	.equ	SYS,   0x20004000
	.equ	COMM,  0x20004020

	.include "s32x_entry_sh2.inc"
main:
	mov.l	.Lmain_record, r8
	mov.l	.Lcomm, r14
	bra	start
	nop
sub:
	mov.l	.Lsub_record, r8
	mov.l	.Lcomm, r14
	add	#4, r14
	! r8 record start, r9 its end, r11 the next entry, r10 H interrupts this
	! frame, r12 the mask last taken, r13 the registers, r14 the frame count
start:
	mov.l	.Lvectors, r0
	ldc	r0, vbr
	mov.l	.Lsys, r13
	mov	r8, r9
	mov.w	.Lrecord_size, r0
	add	r0, r9
	mov	#-1, r12		! the mask last taken: none yet
	mov	#0, r0
	ldc	r0, sr			! every level accepted
1:	mov.l	.Lcomm, r1
	mov.w	@(2, r1), r0
	extu.w	r0, r0
	cmp/eq	r0, r12
	bt	1b
	mov	r0, r12
	mov	#0xF0, r0		! no interrupt while the record starts over
	extu.b	r0, r0
	ldc	r0, sr
	mov	r8, r11
	mov	#0, r10
	mov	#0, r0
	mov.w	r0, @r14
	mov.w	@(6, r1), r0
	mov.w	r0, @(4, r13)		! H count
	mov	r12, r0
	mov.w	r0, @r13		! interrupt mask
	mov	#0, r0
	ldc	r0, sr
	bra	1b
	nop

hint:
	add	#1, r10
	mov.w	r0, @(0x18, r13)	! H clear
	rte
	nop

vint:
	mov.l	r0, @-r15
	cmp/hs	r9, r11
	bt	1f
	mov.w	r10, @r11
	add	#2, r11
1:	mov	#0, r10
	mov.w	@r14, r0
	add	#1, r0
	mov.w	r0, @r14
	mov.w	r0, @(0x16, r13)	! V clear
	mov.l	@r15+, r0
	rte
	nop

	.align	2
.Lvectors:	.long	vectors
.Lcomm:		.long	COMM
.Lsys:		.long	SYS
.Lmain_record:	.long	0x26001000
.Lsub_record:	.long	0x26002000
.Lrecord_size:	.word	128

	.align	4
vectors:
	.fill	69, 4, 0
	.long	hint
	.long	vint
