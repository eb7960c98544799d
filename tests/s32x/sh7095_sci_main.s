! Main CPU of the serial-link pair (the sub CPU runs sh7095_sci_sub.s and
! echoes each byte plus one). Sends 1 and 2 back to back and 3 from the
! first transmit interrupt; expects two transmit interrupts, one
! transmit-end interrupt and the echoes 2, 3, 4. Then sends 0x80 and 0x81,
! which the sub CPU leaves unread and overruns on: it answers with the
! byte its receive register kept, 0x80.
	.include "sh2_test.inc"

	.equ	RX_COUNT,  0x9000	! bytes received, stored from RX_BYTES
	.equ	RX_BYTES,  0x9004
	.equ	TXI_COUNT, 0x9100
	.equ	TEI_COUNT, 0x9104
	.equ	NEXT,      0x9108	! byte the transmit interrupt sends; 0 none

	.align	2
main:
	mov.l	vt, r0
	ldc	r0, vbr
	mov.l	iprb, r2
	mov.w	sci_level, r0
	mov.w	r0, @r2
	mov.w	vcra, r0
	mov.w	r0, @(2, r2)
	mov.w	vcrb, r0
	mov.w	r0, @(4, r2)
	mov.l	sci, r1
	mov	#0, r0
	mov.b	r0, @(0, r1)		! asynchronous 8N1
	mov.b	r0, @(1, r1)		! fastest rate
	mov	#-12, r0		! 0xF4: TIE RIE TE RE TEIE
	mov.b	r0, @(2, r1)
	mov.l	next, r2
	mov	#3, r0
	mov.l	r0, @r2
	mov	#0, r0
	ldc	r0, sr
	mov	#1, r0
	mov.b	r0, @(3, r1)		! goes out at once
	mov	#2, r0
	mov.b	r0, @(3, r1)		! waits in TDR

	mov	#3, r6
	bsr	wait_rx
	nop
	mov.l	txi_count, r5
	mov.l	@r5, r2
	check	r2, 2
	mov.l	@(4, r5), r2
	check	r2, 1
	mov.l	rx_bytes, r5
	mov.b	@r5, r0
	extu.b	r0, r2
	check	r2, 2
	mov.b	@(1, r5), r0
	extu.b	r0, r2
	check	r2, 3
	mov.b	@(2, r5), r0
	extu.b	r0, r2
	check	r2, 4

	mov.l	sci, r1
	mov	#-128, r0
	mov.b	r0, @(3, r1)		! 0x80
	mov	#-127, r0
	mov.b	r0, @(3, r1)		! 0x81
	mov	#4, r6
	bsr	wait_rx
	nop
	mov.l	rx_bytes, r5
	mov.b	@(3, r5), r0
	extu.b	r0, r2
	check	r2, 0x80
	mov.l	txi_count, r5
	mov.l	@r5, r2
	check	r2, 3
	mov.l	@(4, r5), r2
	check	r2, 2
	pass

! Waits (bounded) until r6 bytes have been received; r0 is the count.
wait_rx:
	mov.l	rx_count, r5
	mov.l	limit, r4
1:	mov.l	@r5, r0
	cmp/eq	r6, r0
	bt	2f
	dt	r4
	bf	1b
2:	rts
	nop

	.align	2
vt:		.long	vectors
iprb:		.long	0xFFFFFE60
sci:		.long	0xFFFFFE00
next:		.long	NEXT
txi_count:	.long	TXI_COUNT
rx_bytes:	.long	RX_BYTES
rx_count:	.long	RX_COUNT
limit:		.long	200000
sci_level:	.word	0xA000
vcra:		.word	66 << 8 | 65	! ERI, RXI
vcrb:		.word	67 << 8 | 68	! TXI, TEI

	.align	2
rxi:
	mov.l	r0, @-r15
	mov.l	r1, @-r15
	mov.l	r2, @-r15
	mov.l	r3, @-r15
	mov.l	h_sci, r1
	mov.b	@(5, r1), r0
	extu.b	r0, r2
	mov.b	@(4, r1), r0
	and	#0xBF, r0
	mov.b	r0, @(4, r1)		! RDRF cleared
	mov.l	h_rx_count, r1
	mov.l	@r1, r3
	mov	r3, r0
	add	#1, r0
	mov.l	r0, @r1
	add	#4, r1
	add	r3, r1
	mov.b	r2, @r1
	bra	pop_return
	nop

txi:
	mov.l	r0, @-r15
	mov.l	r1, @-r15
	mov.l	r2, @-r15
	mov.l	r3, @-r15
	mov.l	h_txi_count, r1
	mov.l	@r1, r0
	add	#1, r0
	mov.l	r0, @r1
	mov.l	h_next, r2
	mov.l	@r2, r0
	tst	r0, r0
	bt	pop_return
	mov.l	h_sci, r1
	mov.b	r0, @(3, r1)
	mov	#0, r0
	mov.l	r0, @r2
	bra	pop_return
	nop

tei:
	mov.l	r0, @-r15
	mov.l	r1, @-r15
	mov.l	r2, @-r15
	mov.l	r3, @-r15
	mov.l	h_tei_count, r1
	mov.l	@r1, r0
	add	#1, r0
	mov.l	r0, @r1
	bra	pop_return
	nop

eri:
	mov.l	r0, @-r15
	mov.l	r1, @-r15
	mov.l	r2, @-r15
	mov.l	r3, @-r15
	mov.l	h_fail, r0		! the main CPU never overruns
	jmp	@r0
	nop

pop_return:
	mov.l	@r15+, r3
	mov.l	@r15+, r2
	mov.l	@r15+, r1
	mov.l	@r15+, r0
	rte
	nop

	.align	2
h_sci:		.long	0xFFFFFE00
h_rx_count:	.long	RX_COUNT
h_txi_count:	.long	TXI_COUNT
h_tei_count:	.long	TEI_COUNT
h_next:		.long	NEXT
h_fail:		.long	fail

	.align	2
vectors:
	.space	4 * 65
	.long	rxi			! 65
	.long	eri			! 66
	.long	txi			! 67
	.long	tei			! 68
