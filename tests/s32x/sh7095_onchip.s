! On-chip peripherals through instructions: the division unit's result and
! its most negative / -1 overflow, a DMA transfer whose end interrupt comes
! through VCRDMA0, and the watchdog interval interrupt that wakes SLEEP
! through VCRWDT.
	.include "sh2_test.inc"

	.equ	DMA_COUNT, 0x9000	! end interrupts taken
	.equ	WDT_COUNT, 0x9004	! interval interrupts taken
	.equ	WDT_SEEN,  0x9008	! WDT control as the handler saw it
	.equ	DST,       0x20000

	.align	2
main:
	mov.l	vt, r0
	ldc	r0, vbr

	! Division: -50 / 7, then the most negative 64-bit dividend / -1.
	mov.l	divu, r1
	mov	#7, r0
	mov.l	r0, @r1			! DVSR
	mov	#-50, r0
	mov.l	r0, @(4, r1)		! DVDNT: starts the division
	mov.l	@(0x14, r1), r2		! DVDNTL waits for it
	check	r2, -7
	mov.l	@(0x10, r1), r2
	check	r2, -1
	mov	#-1, r0
	mov.l	r0, @r1
	mov.l	c_min, r0
	mov.l	r0, @(0x10, r1)
	mov	#0, r0
	mov.l	r0, @(0x14, r1)
	mov.l	@(0x14, r1), r2
	check	r2, 0x7FFFFFFF
	mov.l	@(0x10, r1), r2
	check	r2, 0x80000000
	mov.l	@(8, r1), r2
	check	r2, 1

	! DMA channel 0: four longs, auto request, end interrupt on vector 64.
	mov.l	ipra, r1
	mov.w	levels, r0
	mov.w	r0, @r1			! DMA level 10, WDT level 5
	mov.l	vcrdma0, r1
	mov	#64, r0
	mov.l	r0, @r1
	mov.l	sar0, r1
	mova	src_data, r0
	mov.l	r0, @r1
	mov.l	dst, r0
	mov.l	r0, @(4, r1)
	mov	#4, r0
	mov.l	r0, @(8, r1)
	mov.l	chcr, r0
	mov.l	r0, @(12, r1)
	mov	#0, r0
	ldc	r0, sr
	mov.l	dmaor, r1
	mov	#1, r0
	mov.l	r0, @r1
	mov.l	dma_count, r5
	mov.l	limit, r4
1:	mov.l	@r5, r0
	tst	r0, r0
	bf	2f
	dt	r4
	bf	1b
2:	check	r0, 1
	mov.l	dst, r5
	mov.l	@r5, r2
	check	r2, 0x11223344
	mov.l	@(12, r5), r2
	check	r2, 0xDDEEFF01
	mov.l	sar0, r1
	mov.l	@(12, r1), r2
	check	r2, 0x5A07		! TE set
	mov.l	@(8, r1), r2
	check	r2, 0
	mov.l	dma_count, r5
	mov.l	@r5, r2
	check	r2, 1			! taken once

	! Watchdog: interval mode, 16 counts to the overflow, asleep meanwhile.
	mov.l	vcrwdt, r1
	mov.w	wdt_vector, r0
	mov.w	r0, @r1
	mov.l	wtcsr, r1
	mov.w	wtcnt_f0, r0
	mov.w	r0, @r1
	mov.w	wdt_on, r0
	mov.w	r0, @r1
	sleep
	mov.l	wdt_count, r5
	mov.l	@r5, r2
	check	r2, 1
	mov.l	@(4, r5), r2
	check	r2, 0xB8		! OVF, TME and the bits that read 1
	pass

	.align	2
vt:		.long	vectors
divu:		.long	0xFFFFFF00
c_min:		.long	0x80000000
ipra:		.long	0xFFFFFEE2
vcrdma0:	.long	0xFFFFFFA0
sar0:		.long	0xFFFFFF80
dst:		.long	DST
chcr:		.long	0x5A05		! both up, longs, auto request, IE, DE
dmaor:		.long	0xFFFFFFB0
dma_count:	.long	DMA_COUNT
limit:		.long	100000
vcrwdt:		.long	0xFFFFFEE4
wtcsr:		.long	0xFFFFFE80
wdt_count:	.long	WDT_COUNT
src_data:	.long	0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF01
levels:		.word	0x0A50
wdt_vector:	.word	65 << 8
wtcnt_f0:	.word	0x5AF0
wdt_on:		.word	0xA520		! interval mode, TME, 2 clocks a count

	.align	2
dma_end:
	mov.l	r0, @-r15
	mov.l	r1, @-r15
	mov.l	h_dma_count, r1
	mov.l	@r1, r0
	add	#1, r0
	mov.l	r0, @r1
	mov.l	@r15+, r1
	mov.l	@r15+, r0
	rte
	nop

wdt_interval:
	mov.l	r0, @-r15
	mov.l	r1, @-r15
	mov.l	h_wdt_count, r1
	mov.l	@r1, r0
	add	#1, r0
	mov.l	r0, @r1
	mov.l	h_wtcsr, r0
	mov.b	@r0, r0
	extu.b	r0, r0
	mov.l	r0, @(4, r1)
	mov.l	h_wtcsr, r1
	mov.w	h_wdt_off, r0
	mov.w	r0, @r1			! stop the timer
	mov.l	@r15+, r1
	mov.l	@r15+, r0
	rte
	nop

	.align	2
h_dma_count:	.long	DMA_COUNT
h_wdt_count:	.long	WDT_COUNT
h_wtcsr:	.long	0xFFFFFE80
h_wdt_off:	.word	0xA500

	.align	2
vectors:
	.space	4 * 64
	.long	dma_end			! 64
	.long	wdt_interval		! 65
