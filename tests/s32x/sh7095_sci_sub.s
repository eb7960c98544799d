! Sub CPU of the serial-link pair (see sh7095_sci_main.s): sleeps and
! answers each received byte with the byte plus one, except bytes with bit 7
! set, which it leaves unread in RDR. On an overrun it counts it at
! OVERRUNS, answers with the byte RDR kept and clears the flags.
	.include "sh2_test.inc"

	.equ	OVERRUNS, 0x9000

	.align	2
main:
	mov.l	vt, r0
	ldc	r0, vbr
	mov.l	iprb, r2
	mov.w	sci_level, r0
	mov.w	r0, @r2
	mov.w	vcra, r0
	mov.w	r0, @(2, r2)
	mov.l	sci, r1
	mov	#0, r0
	mov.b	r0, @(0, r1)
	mov.b	r0, @(1, r1)
	mov	#0x70, r0		! RIE TE RE
	mov.b	r0, @(2, r1)
	mov	#0, r0
	ldc	r0, sr
1:	sleep
	bra	1b
	nop

	.align	2
vt:		.long	vectors
iprb:		.long	0xFFFFFE60
sci:		.long	0xFFFFFE00
sci_level:	.word	0xA000
vcra:		.word	66 << 8 | 65

	.align	2
rxi:
	mov.l	r0, @-r15
	mov.l	r1, @-r15
	mov.l	r2, @-r15
	mov.l	h_sci, r1
	mov.b	@(5, r1), r0
	extu.b	r0, r2
	tst	#0x80, r0
	bf	1f			! left unread
	mov.b	@(4, r1), r0
	and	#0xBF, r0
	mov.b	r0, @(4, r1)		! RDRF cleared
	add	#1, r2
	mov	r2, r0
	mov.b	r0, @(3, r1)
1:	mov.l	@r15+, r2
	mov.l	@r15+, r1
	mov.l	@r15+, r0
	rte
	nop

eri:
	mov.l	r0, @-r15
	mov.l	r1, @-r15
	mov.l	h_overruns, r1
	mov.l	@r1, r0
	add	#1, r0
	mov.l	r0, @r1
	mov.l	h_sci, r1
	mov.b	@(5, r1), r0
	mov.b	r0, @(3, r1)		! the byte that was kept
	mov.b	@(4, r1), r0
	and	#0x9F, r0
	mov.b	r0, @(4, r1)		! ORER and RDRF cleared
	mov.l	@r15+, r1
	mov.l	@r15+, r0
	rte
	nop

	.align	2
h_sci:		.long	0xFFFFFE00
h_overruns:	.long	OVERRUNS

	.align	2
vectors:
	.space	4 * 65
	.long	rxi			! 65
	.long	eri			! 66
