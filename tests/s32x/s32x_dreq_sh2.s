! SH-2 part (at ROM 0x4000) of the DREQ test. The main CPU arms DMA channel
! 0 to move WORDS words from the DREQ FIFO (0x4012, on DREQ0) into the frame
! buffer from 0x100 upwards, says so in communication port 0 (1), waits for
! the transfer's end (CHCR0 TE) and says so again (2). The sub CPU idles.
	.equ	WORDS, 64
	.equ	COMM,  0x20004020
	.equ	FIFO,  0x20004012

	.include "s32x_entry_sh2.inc"
sub:	bra	sub
	nop

main:
	mov.l	.Lcomm, r14
	DMA0_START .Lfifo, .Lfb, WORDS, .Lchcr
	mov	#1, r0
	mov.w	r0, @(0, r14)
1:	mov.l	@(12, r1), r0		! TE
	tst	#2, r0
	bt	1b
	mov	#2, r0
	mov.w	r0, @(0, r14)
2:	bra	2b
	nop

	.align	2
.Lcomm:		.long	COMM
.Ldma0:		.long	DMA0
.Ldmaor:	.long	DMAOR
.Lfifo:		.long	FIFO
.Lfb:		.long	0x24000100	! frame buffer, cache-through
.Lchcr:		.word	0x4401		! destination up, source fixed, words, on request, enabled
