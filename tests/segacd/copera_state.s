| Copera save-state cartridge: keeps all three of the Copera's sound chips
| busy. The YMF262 has notes keyed on in both banks and the main loop
| retunes a channel every 1024 loops; the YMZ263B plays 8-bit PCM on
| channel 0, fed 64 bytes at a time from its level-2 FIFO interrupt, with
| timer 0 and timer 2 (on the base clock) raising the same interrupt; the
| speech chip plays counted samples kept fed from its level-3 interrupt.
| Results in work RAM:
|   0xFF0000.l  loops            0xFF0004.l  YMZ263B interrupts
|   0xFF0008.l  FIFO feeds       0xFF000C.l  timer flags seen
|   0xFF0010.w  feed position    0xFF0012.w  last status
|   0xFF0014.w  retune counter   0xFF0016.w  speech feed position
|   0xFF0018.l  speech interrupts
	.include "m68k_head.inc"
	.include "pico_speech.inc"
	m68k_head "SEGA PICO       ", "COPERA STATE", "GM 00000000-00", 0x7FFF, stop, lv2=ymz_int, lv3=speech_int

	.equ	YMZ_ADDR, 0xB00001
	.equ	YMZ_DATA0, 0xB00003
	.equ	YMF_ADDR1, 0xB00024
	.equ	YMF_ADDR2, 0xB00034
	.equ	YMF_DATA, 0xB00028

	.org 0x400
start:
	move.w	#0x2700, sr
	lea	0xFF0000, a5
	moveq	#0, d0
	move.l	d0, 0x00(a5)
	move.l	d0, 0x04(a5)
	move.l	d0, 0x08(a5)
	move.l	d0, 0x0C(a5)
	move.l	d0, 0x10(a5)
	move.w	d0, 0x14(a5)
	move.w	d0, 0x16(a5)
	move.l	d0, 0x18(a5)
	lea	0xC00004, a1
	move.w	#0x8004, (a1)		| no horizontal interrupt
	move.w	#0x8144, (a1)		| display on, no vertical interrupt
	move.w	#0x8C81, (a1)		| 40 cells
	move.w	#0x8700, (a1)		| backdrop: colour 0
	move.l	#0xC0000000, (a1)
	move.w	#0x0E0E, 0xC00000	| colour 0 magenta

	| YMF262: (bank, register, value) triples up to a bank of 0xFF.
	lea	fm_init, a0
1:
	move.b	(a0)+, d0
	cmp.b	#0xFF, d0
	beq.s	3f
	lea	YMF_ADDR1, a1
	tst.b	d0
	beq.s	2f
	lea	YMF_ADDR2, a1
2:
	move.b	(a0)+, (a1)
	move.b	(a0)+, YMF_DATA
	bra.s	1b
3:
	| YMZ263B: (register, value) pairs up to a register of 0xFF; the timer
	| reloads and the channel format go in before the runs.
	lea	pcm_init, a0
4:
	move.b	(a0)+, d0
	cmp.b	#0xFF, d0
	beq.s	5f
	move.b	d0, YMZ_ADDR
	move.b	(a0)+, YMZ_DATA0
	bra.s	4b
5:
	move.w	#0x8000, 0x800012	| speech chip reset
	move.w	#0x4000, 0x800012	| its FIFO interrupt on
	move.w	#0x2100, sr
loop:
	addq.l	#1, 0x00(a5)
	move.l	0x00(a5), d0
	and.w	#0x3FF, d0
	bne.s	loop
	| Retune channel (counter & 3) of bank 0, keeping it keyed on.
	addq.w	#1, 0x14(a5)
	move.w	0x14(a5), d1
	moveq	#3, d0
	and.w	d1, d0
	add.b	#0xA0, d0
	move.b	d0, YMF_ADDR1
	move.b	d1, YMF_DATA
	add.b	#0x10, d0
	move.b	d0, YMF_ADDR1
	lsr.w	#8, d1
	and.b	#0x1F, d1
	or.b	#0x20, d1
	move.b	d1, YMF_DATA
	bra.s	loop

| The status read clears every flag; a FIFO flag takes 64 bytes (the
| threshold is 64 free, so at least 65 are).
ymz_int:
	movem.l	d0-d2/a0, -(sp)
	addq.l	#1, 0x04(a5)
	moveq	#0, d0
	move.b	YMZ_ADDR, d0
	move.w	d0, 0x12(a5)
	btst	#0, d0
	beq.s	2f
	move.b	#11, YMZ_ADDR
	lea	sample, a0
	move.w	0x10(a5), d1
	moveq	#63, d2
1:
	move.b	0(a0,d1.w), YMZ_DATA0
	addq.w	#1, d1
	and.w	#0xFF, d1
	dbra	d2, 1b
	move.w	d1, 0x10(a5)
	addq.l	#1, 0x08(a5)
2:
	and.b	#0x70, d0
	beq.s	3f
	addq.l	#1, 0x0C(a5)
3:
	movem.l	(sp)+, d0-d2/a0
	rte

| Fills the speech chip's FIFO while it has room for a word.
speech_int:
	movem.l	d0-d1/a0, -(sp)
	addq.l	#1, 0x18(a5)
	pico_speech_fill 0x16
	movem.l	(sp)+, d0-d1/a0
	rte

stop:
	bra.s	stop

fm_init:
	.byte	0, 0x20, 0x01,  0, 0x23, 0x01,  0, 0x40, 0x10,  0, 0x43, 0x00
	.byte	0, 0x60, 0xF2,  0, 0x63, 0xF2,  0, 0x80, 0x77,  0, 0x83, 0x77
	.byte	0, 0xA0, 0x98,  0, 0xB0, 0x31,  0, 0xA1, 0x41,  0, 0xB1, 0x2D
	.byte	0, 0xBD, 0x20,  0, 0x01, 0x20
	.byte	1, 0x05, 0x01,  1, 0x04, 0x03,  1, 0x20, 0x02,  1, 0x40, 0x08
	.byte	1, 0xA0, 0x57,  1, 0xB0, 0x36
	.byte	0xFF

| Timer 0 every 4951 steps; base clock 256 steps with timer 2 every 9 of
| them; channel 0: 64-byte threshold, 8-bit PCM, then run, playback, PCM,
| rate 2, both sides (leaving reset clears the FIFO); timers 0 and 2 and
| the base clock run, none masked.
pcm_init:
	.byte	2, 0x57,  3, 0x13,  4, 0x00,  5, 0x01,  6, 0x09,  7, 0x00
	.byte	12, 0x0C,  9, 0x77,  8, 0x0D
	.byte	0xFF

	.even
| A ramp of 256 8-bit samples.
sample:
	.set	v, 0
	.rept	256
	.byte	v & 0xFF
	.set	v, v + 7
	.endr

| Counted samples of 64 nibbles held 3 steps, then a short silence: a
| rising run, a falling run and a mixed one.
speech:
	.byte	0x83, 0x3F
	.rept	8
	.byte	0x77, 0x70, 0x17, 0x27
	.endr
	.byte	0x83, 0x3F
	.rept	8
	.byte	0xFF, 0xF8, 0x9F, 0xAF
	.endr
	.byte	0x02, 0x83, 0x3F
	.rept	16
	.byte	0x3B, 0x5C
	.endr
	.byte	0x00
speech_end:
