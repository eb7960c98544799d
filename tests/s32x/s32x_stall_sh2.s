! SH-2 part (at ROM 0x4000) of the arbitration test: the main CPU reads the
! frame buffer through the cache and moves frame-buffer words by DMA while
! the test holds FM at 0. Progress in communication port 0 (0x4020):
!   1 after the cached read, whose word goes to SDRAM 0x000;
!   2 waiting for port 1 to become 1 before the DMA;
!   3 when the DMA of 4 words from frame-buffer 0x200 to SDRAM 0x100 ended.
! The sub CPU idles.
	.equ	COMM,  0x20004020
	.equ	CCR,   0xFFFFFE92

	.include "s32x_entry_sh2.inc"
sub:	bra	sub
	nop

main:
	mov.l	.Lcomm, r14
	mov.l	.Lccr, r1
	mov	#1, r0			! cache on
	mov.b	r0, @r1
	mov.l	.Lfb_cached, r1
	mov.w	@r1, r0			! stalls while FM = 0
	mov.l	.Lsdram, r2
	mov.w	r0, @r2
	mov	#1, r0
	mov.w	r0, @(0, r14)
	mov	#2, r0
	mov.w	r0, @(0, r14)
1:	mov.w	@(2, r14), r0
	cmp/eq	#1, r0
	bf	1b
	DMA0_START .Lfb_source, .Lsdram_dest, 4, .Lchcr
2:	mov.l	@(12, r1), r0		! TE
	tst	#2, r0
	bt	2b
	mov	#3, r0
	mov.w	r0, @(0, r14)
3:	bra	3b
	nop

	.align	2
.Lcomm:		.long	COMM
.Lccr:		.long	CCR
.Lfb_cached:	.long	0x04000100
.Lsdram:	.long	0x26000000
.Ldma0:		.long	DMA0
.Ldmaor:	.long	DMAOR
.Lfb_source:	.long	0x24000200
.Lsdram_dest:	.long	0x26000100
.Lchcr:		.word	0x5601		! both up, words, auto request, enabled
