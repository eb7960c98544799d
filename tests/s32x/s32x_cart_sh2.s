! SH-2 part of the test 32X cartridge, placed at ROM offset 0x4000 and run
! from the cartridge window (0x02004000). The main CPU enters at +0, the sub
! CPU at +16 (named by the mark at ROM 0x3C0). The 68000 part
! (s32x_cart_68k.s) drives the handshake through the communication ports:
!   port 0  main up ("MO")          port 1  sub up ("SO")
!   port 2  68000's number          port 3  main: number + 1, later the word
!                                           its stalled frame-buffer read got
!   port 4  sub: port 3 + 1         port 5  68000's requests 1, 2; main acks
!                                           0x8001, 0x8002
!   port 6  sub's CMD interrupts    port 7  68000: 1 = DREQ FIFO filled;
!                                           sub: the sum of the 8 words
! Afterwards the main CPU feeds the PWM a 440 Hz square wave by DMA and both
! CPUs keep busy on SDRAM.

	.equ	SYS,    0x20004000
	.equ	COMM,   0x20004020
	.equ	PWM,    0x20004030
	.equ	VDP,    0x20004100
	.equ	PAL,    0x20004200
	.equ	FB,     0x24000000
	.equ	DMA1,   0xFFFFFF90	! SAR1, DAR1, TCR1, CHCR1
	.equ	DRCR1,  0xFFFFFE72
	.equ	DMAOR,  0xFFFFFFB0
	.equ	LINE_WORDS, 160		! 320 packed pixels

	.text
	.global	_start
_start:
	mov.l	.Lmain_entry, r0
	jmp	@r0
	nop
	nop
.Lmain_entry:
	.long	main_entry
	.org	16
	mov.l	.Lsub_entry, r0
	jmp	@r0
	nop
	nop
.Lsub_entry:
	.long	sub_entry

! ---- main CPU ----------------------------------------------------------------
main_entry:
	mov.l	.Lcomm, r14
	mov.w	.Lmo, r0
	mov.w	r0, @(0, r14)
1:	mov.w	@(4, r14), r0		! the 68000's number, passed on + 1
	extu.w	r0, r0
	tst	r0, r0
	bt	1b
	add	#1, r0
	mov.w	r0, @(6, r14)
2:	mov.w	@(10, r14), r0		! request 1
	cmp/eq	#1, r0
	bf	2b
	! Sent while the 68000 still owns the video: this read stalls and runs
	! again until the 68000 hands the video over.
	mov.l	.Lfb_probe, r1
	mov.w	@r1, r0
	mov.w	r0, @(6, r14)
	bsr	draw
	nop
	mov.w	.Lack1, r0
	mov.w	r0, @(10, r14)
3:	mov.w	@(10, r14), r0		! request 2: swap, draw the other buffer
	cmp/eq	#2, r0
	bf	3b
	mov.l	.Lvdp, r1
	mov.w	@(10, r1), r0
	xor	#1, r0
	mov.w	r0, @(10, r1)
	mov	r0, r2
	mov.l	.Lswap_bound, r3
4:	mov.w	@(10, r1), r0
	xor	r2, r0
	tst	#1, r0
	bt	5f
	dt	r3
	bf	4b
5:	bsr	draw
	nop
	mov.l	.Lsys, r13		! hand the video back (FM = 0)
	mov.w	@r13, r0
	mov.w	.Lno_fm, r1
	and	r1, r0
	mov.w	r0, @r13
	mov.w	.Lack2, r0
	mov.w	r0, @(10, r14)
	bsr	pwm_start
	nop
main_loop:
	bsr	pwm_rearm
	nop
	mov.l	.Lmain_work, r1
	bsr	sdram_work
	nop
	bra	main_loop
	nop

	.align	2
.Lcomm:		.long	COMM
.Lsys:		.long	SYS
.Lvdp:		.long	VDP
.Lfb_probe:	.long	FB + 0x1FE00
.Lswap_bound:	.long	200000
.Lmain_work:	.long	0x26010000
.Lmo:		.word	0x4D4F
.Lack1:		.word	0x8001
.Lack2:		.word	0x8002
.Lno_fm:	.word	0x7FFF

! Packed-pixel picture in the frame buffer the CPUs reach: colours 1-4 in
! the four quadrants (red, green, blue, white), a line table of 256 lines.
	.align	2
draw:
	sts.l	pr, @-r15
	mov.l	.Ldvdp, r1
	mov	#1, r0
	mov.w	r0, @r1			! packed pixels
	mov.l	.Lpal, r1
	mov	#0, r0
	mov.w	r0, @(0, r1)
	mov.w	.Lred, r0
	mov.w	r0, @(2, r1)
	mov.w	.Lgreen, r0
	mov.w	r0, @(4, r1)
	mov.w	.Lblue, r0
	mov.w	r0, @(6, r1)
	mov.w	.Lwhite, r0
	mov.w	r0, @(8, r1)
	mov.l	.Lfb, r1
	mov.w	.Lline0, r2
	mov.w	.Lline_words, r3
	mov.w	.Llines_table, r4
1:	mov.w	r2, @r1
	add	#2, r1
	add	r3, r2
	dt	r4
	bf	1b
	mov.w	.Llines_half, r5	! 112 lines of 1|2, then 112 of 3|4
	mov.l	.Ltop_left, r6
	mov.l	.Ltop_right, r7
	bsr	draw_lines
	nop
	mov.w	.Llines_half, r5
	mov.l	.Lbottom_left, r6
	mov.l	.Lbottom_right, r7
	bsr	draw_lines
	nop
	lds.l	@r15+, pr
	rts
	nop
! r1 destination, r5 lines, r6 left long, r7 right long
draw_lines:
1:	mov	#40, r2
2:	mov.l	r6, @r1
	add	#4, r1
	dt	r2
	bf	2b
	mov	#40, r2
3:	mov.l	r7, @r1
	add	#4, r1
	dt	r2
	bf	3b
	dt	r5
	bf	1b
	rts
	nop

	.align	2
.Ldvdp:		.long	VDP
.Lpal:		.long	PAL
.Lfb:		.long	FB
.Ltop_left:	.long	0x01010101
.Ltop_right:	.long	0x02020202
.Lbottom_left:	.long	0x03030303
.Lbottom_right:	.long	0x04040404
.Lred:		.word	0x001F
.Lgreen:	.word	0x03E0
.Lblue:		.word	0x7C00
.Lwhite:	.word	0x7FFF
.Lline0:	.word	0x100
.Lline_words:	.word	LINE_WORDS
.Llines_table:	.word	256
.Llines_half:	.word	112

! PWM: 22 kHz periods (cycle 1047), both channels on, DMA requests on;
! channel 1 moves the 50-sample square-wave table to the mono register.
	.align	2
pwm_start:
	mov.l	.Lpwm, r12
	mov.w	.Lpwm_cycle, r0
	mov.w	r0, @(2, r12)
	mov.w	.Lpwm_control, r0
	mov.w	r0, @(0, r12)
	mov.l	.Ldrcr1, r1
	mov	#0, r0
	mov.b	r0, @r1
	mov.l	.Ldmaor, r1
	mov	#1, r0
	mov.l	r0, @r1
	mov.l	.Ldma1, r11
	mov.l	.Lmono, r0
	mov.l	r0, @(4, r11)
	bra	arm
	nop
pwm_rearm:
	mov.l	.Ldma1, r11
	mov.l	@(12, r11), r0
	tst	#2, r0			! TE: the table went out
	bt	1f
arm:
	mov.l	.Ltable, r0
	mov.l	r0, @(0, r11)
	mov	#50, r0
	mov.l	r0, @(8, r11)
	mov	#0, r0
	mov.l	r0, @(12, r11)
	mov.w	.Lchcr, r0
	mov.l	r0, @(12, r11)
1:	rts
	nop

	.align	2
.Lpwm:		.long	PWM
.Ldrcr1:	.long	DRCR1
.Ldmaor:	.long	DMAOR
.Ldma1:		.long	DMA1
.Lmono:		.long	PWM + 8
.Ltable:	.long	square + 0x20000000	! through the cache-through window
.Lpwm_cycle:	.word	1047
.Lpwm_control:	.word	0x0085
.Lchcr:		.word	0x1401		! source up, words, on request, enabled

	.align	2
square:
	.rept	25
	.word	800
	.endr
	.rept	25
	.word	250
	.endr

! Sums 256 longs of SDRAM from r1 (cache-through) and stores the sum after them.
	.align	2
sdram_work:
	mov.w	.Lwork_longs, r2
	mov	#0, r3
1:	mov.l	@r1+, r0
	add	r0, r3
	dt	r2
	bf	1b
	add	#1, r3
	mov.l	r3, @r1
	rts
	nop
.Lwork_longs:	.word	256

! ---- sub CPU ---------------------------------------------------------------------
	.align	2
sub_entry:
	mov.l	.Lvectors, r0
	ldc	r0, vbr
	mov	#0, r0
	ldc	r0, sr
	mov.l	.Lsub_sys, r13
	mov	#2, r0			! CMD interrupt on
	mov.w	r0, @r13
	mov.l	.Lsub_comm, r14
	mov.w	.Lso, r0
	mov.w	r0, @(2, r14)
1:	mov.w	@(6, r14), r0		! main's number, passed on + 1
	extu.w	r0, r0
	tst	r0, r0
	bt	1b
	add	#1, r0
	mov.w	r0, @(8, r14)
2:	mov.w	@(14, r14), r0		! the DREQ FIFO holds eight words
	cmp/eq	#1, r0
	bf	2b
	mov	#8, r2
	mov	#0, r3
3:	mov.w	@(18, r13), r0
	extu.w	r0, r0
	add	r0, r3
	dt	r2
	bf	3b
	mov	r3, r0
	mov.w	r0, @(14, r14)
sub_loop:
	mov.l	.Lsub_work, r1
	bsr	sdram_work
	nop
	bra	sub_loop
	nop

cmd_handler:
	mov.l	r0, @-r15
	mov.l	r1, @-r15
	mov.l	.Lsub_sys, r1
	mov	#0, r0
	mov.w	r0, @(26, r1)		! 0x401A: CMD interrupt clear
	mov.l	.Lsub_comm, r1
	mov.w	@(12, r1), r0
	add	#1, r0
	mov.w	r0, @(12, r1)
	mov.l	@r15+, r1
	mov.l	@r15+, r0
	rte
	nop

	.align	2
.Lvectors:	.long	vectors
.Lsub_sys:	.long	SYS
.Lsub_comm:	.long	COMM
.Lsub_work:	.long	0x26020000
.Lso:		.word	0x534F

	.align	4
vectors:
	.rept	68
	.long	0
	.endr
	.long	cmd_handler
	.rept	3
	.long	0
	.endr
