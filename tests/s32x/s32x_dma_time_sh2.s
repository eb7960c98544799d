! SH-2 part (at ROM 0x4000) of the DMA time test. Results in SDRAM
! (cache-through 0x26000000):
!   0x00 main's phase: 1 after the copy, 2 in the restart loop
!   0x02 end interrupts taken for the copy
!   0x04 FRC ticks (the FRT counts every 8 clocks) from the start of a
!        transfer of TIMED bytes between on-chip addresses to its end
!   0x06 1 when that transfer was polled POLLS times without ending
!   0x08 main's restarts (long), 0x0C the restart whose transfer had already
!        ended when read back (long, 0 none)
!   0x10 and 0x14 the same for the sub CPU
!   0x100 the eight longs the copy moved
! Phase 1 copies COPY longs from ROM into SDRAM by channel 0 with its end
! interrupt. Phase 2 times a byte transfer from 0xFFFFFE00 to 0xFFFFFE00.
! Then both CPUs restart a transfer from 0xFFFFFE00 to 0xFFFFFE00 of
! 0xFFFFFF units (every other time a count of 0, which moves 2^24) for ever,
! main on channel 0, sub on channel 1, reading the channel back after each
! restart: a transfer that takes emulated time is still running then.
	.equ	SDRAM,  0x26000000
	.equ	COPY,   8
	.equ	TIMED,  0x8000
	.equ	POLLS,  200000

	.include "s32x_entry_sh2.inc"

main:
	mov.l	.Lvectors, r0
	ldc	r0, vbr
	mov.l	.Lsdram, r14

	! Phase 1: the copy, end interrupt on vector 72 at level 10.
	mov.l	.Lipra, r1
	mov.w	.Ldma_level, r0
	mov.w	r0, @r1
	mov.l	.Lvcrdma0, r1
	mov	#72, r0
	mov.l	r0, @r1
	mov	#0, r0
	ldc	r0, sr
	mov.l	.Ldma0, r1
	mova	copy_data, r0
	mov.l	r0, @(0, r1)
	mov.l	.Ldest, r0
	mov.l	r0, @(4, r1)
	mov	#COPY, r0
	mov.l	r0, @(8, r1)
	mov.l	.Ldmaor, r2
	mov	#1, r0
	mov.l	r0, @r2
	mov.w	.Lcopy_chcr, r0
	mov.l	r0, @(12, r1)
	mov.l	.Lpolls, r4
1:	mov.w	@(2, r14), r0
	tst	r0, r0
	bf	2f
	dt	r4
	bf	1b
2:	mov	#1, r0
	mov.w	r0, @(0, r14)

	! Phase 2: the timed transfer, interrupts off.
	mov	#0xF0, r0
	extu.b	r0, r0
	ldc	r0, sr
	mov	#0, r0
	mov.l	r0, @(12, r1)		! CHCR0: off, TE cleared
	mov.l	.Lonchip, r0
	mov.l	r0, @(0, r1)
	mov.l	r0, @(4, r1)
	mov.l	.Ltimed, r0
	mov.l	r0, @(8, r1)
	mov.l	.Lfrc, r5
	mov.w	@r5, r0
	mov	r0, r8
	mov.w	.Lonchip_chcr, r0
	mov.l	r0, @(12, r1)
	mov.l	.Lpolls, r4
3:	mov.l	@(12, r1), r0
	tst	#2, r0
	bf	4f
	dt	r4
	bf	3b
	mov	#1, r0
	mov.w	r0, @(6, r14)
4:	mov.w	@r5, r0
	sub	r8, r0
	mov.w	r0, @(4, r14)

	! Phase 3: restarts for ever.
	mov	#2, r0
	mov.w	r0, @(0, r14)
	add	#8, r14
	bra	restarts
	nop

sub:
	mov.l	.Lsdram, r14
	add	#0x10, r14
	mov.l	.Ldmaor, r2
	mov	#1, r0
	mov.l	r0, @r2
	mov.l	.Ldma1, r1

! r1 the channel's registers, r14 its two result longs.
restarts:
	mov	#0, r10
	mov.l	.Lonchip, r6
	mov.l	.Lfull, r7
	mov.w	.Lonchip_chcr, r9
	mov.l	.Ldmaor, r2
5:	mov	#0, r0
	mov.l	r0, @(12, r1)		! off, TE cleared
	mov.l	r6, @(0, r1)
	mov.l	r6, @(4, r1)
	mov	r10, r0
	tst	#1, r0
	mov	#0, r0
	bf	6f
	mov	r7, r0
6:	mov.l	r0, @(8, r1)
	mov.l	r9, @(12, r1)
	mov	#1, r0
	mov.l	r0, @r2			! DMAOR
	add	#1, r10
	mov.l	r10, @r14
	mov.l	@(12, r1), r0
	tst	#2, r0
	bt	5b
	mov.l	r10, @(4, r14)
7:	bra	7b
	nop

dma_end:
	mov.l	r0, @-r15
	mov.l	r1, @-r15
	mov.l	.Lsdram, r1
	mov.w	@(2, r1), r0
	add	#1, r0
	mov.w	r0, @(2, r1)
	mov.l	@r15+, r1
	mov.l	@r15+, r0
	rte
	nop

	.align	2
.Lvectors:	.long	vectors
.Lsdram:	.long	SDRAM
.Lipra:		.long	0xFFFFFEE2
.Lvcrdma0:	.long	0xFFFFFFA0
.Ldma0:		.long	DMA0
.Ldma1:		.long	DMA0 + 16
.Ldmaor:	.long	DMAOR
.Ldest:		.long	SDRAM + 0x100
.Lpolls:	.long	POLLS
.Lonchip:	.long	0xFFFFFE00
.Ltimed:	.long	TIMED
.Lfull:		.long	0xFFFFFF
.Lfrc:		.long	0xFFFFFE12
.Ldma_level:	.word	0x0A00
.Lcopy_chcr:	.word	0x5A05		! both up, longs, auto request, IE, enabled
.Lonchip_chcr:	.word	0x0201		! both fixed, bytes, auto request, enabled

	.align	4
copy_data:
	.long	0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF01
	.long	0x0F1E2D3C, 0x4B5A6978, 0x8796A5B4, 0xC3D2E1F0
vectors:
	.fill	72, 4, 0
	.long	dma_end
