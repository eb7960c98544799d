| 68000 instructions of every group and addressing mode, in the order of the
| expected texts in decoder_68k_test.cpp. Assembled at 0x1000. The words after
| `.word` are no instructions the assembler knows: line A, line F, invalid
| encodings and a byte immediate whose extension word has a nonzero high byte.
start:
	bra.s	start
	moveq	#-1, d0
	moveq	#100, d7
	addq.w	#8, a0
	subq.l	#1, (a1)+
	lsl.w	#1, d2
	asr.l	d3, d4
	roxl.b	#8, d5
	ror.w	(a2)
	move.b	d0, d1
	move.w	a0, d0
	move.l	(a0), (a1)
	move.w	(a0)+, -(a1)
	move.l	(16,a0), (-2,a1,d3.w)
	move.b	(-128,a2,a5.l), d0
	move.w	(0x1234).w, d0
	move.w	(0x8000).w, d0
	move.l	(0x123456).l, d1
	move.w	(10,pc), d2
	move.w	(4,pc,d1.l), d2
	move.l	#0x12345678, d3
	move.w	#128, d4
	move.w	#129, d4
	movea.l	d0, a1
	ori.b	#0x12, d0
	andi.w	#0x00ff, (a0)
	subi.l	#1000, d1
	addi.w	#-1, (8,a3)
	eori.b	#1, (a4)+
	cmpi.l	#5, d6
	andi	#0x2700, sr
	ori	#0x1f, ccr
	eori	#0x0700, sr
	move	d0, sr
	move	#0, ccr
	move	sr, d0
	move	usp, a0
	move	a1, usp
	btst	d0, d1
	bchg	d2, (a0)
	btst	#3, (10,pc)
	bset	#31, d0
	bclr	#7, (a1)+
	movep.w	d0, (-32768,a0)
	movep.l	(4,a1), d2
	lea	(8,a0), a1
	pea	(a2)
	chk	(a0), d1
	negx.b	d0
	clr.w	(a0)
	neg.l	d1
	not.b	(a2)
	nbcd	d0
	swap	d3
	ext.w	d4
	ext.l	d5
	movem.l	d0-d7/a0-a6, -(sp)
	movem.w	(sp)+, d0-d3/a0/a2-a4
	movem.l	(10,pc), d0-d1
	illegal
	tas	(a0)
	tst.l	d0
	trap	#15
	link	a6, #-4
	unlk	a6
	reset
	nop
	stop	#0x2700
	rte
	rts
	trapv
	rtr
	jsr	(a0)
	jmp	(0x1000).w
loop:
	dbf	d1, loop
	dbne	d2, start
	st	d0
	seq	(a0)
	bne.w	forward
	bsr.s	forward
	bsr.w	start
forward:
	divu	(a0), d0
	divs	#3, d1
	mulu	d1, d2
	muls	(a1)+, d3
	sbcd	d0, d1
	sbcd	-(a0), -(a1)
	abcd	-(a2), -(a3)
	or.b	(a0), d0
	or.w	d1, (a1)
	and.l	#0x0f0f0f0f, d0
	and.b	d2, (a3)+
	sub.w	a0, d1
	sub.l	d2, (a3)
	suba.w	(a0), a1
	subx.l	-(a0), -(a1)
	add.b	d0, d1
	adda.l	d0, a0
	addx.w	d1, d2
	cmp.w	a0, d0
	cmpa.l	(a1), a2
	cmpm.b	(a0)+, (a1)+
	eor.w	d0, (a1)
	exg	d0, d1
	exg	a0, a1
	exg	d2, a3
	asl.w	(0x20).w
	lsr.b	#2, d1
	roxr.w	d1, d2
	rol.l	#3, d6
	.word	0xa123
	.word	0xf800
	.word	0x4afa
	.word	0x0000, 0xab12
	.word	0x1008
	.word	0x5e08
	.word	0x4e74
	.word	0x7100
