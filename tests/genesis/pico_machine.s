| Pico test cartridge: shows a red backdrop, copies the Pico's I/O registers
| into work RAM in a loop and counts the speech chip's interrupts, which it
| takes at the SR of the settings word (patched by the tests). With bit 0 of
| the flags word the interrupt keeps the chip's FIFO fed with a sample that
| swings between the extremes; without, it turns the interrupt off.
| Results in work RAM:
|   0xFF0000.w  buttons         0xFF0002.w  pen x        0xFF0004.w  pen y
|   0xFF0006.w  page sensor     0xFF0008.w  1 Pico, 0 Copera
|   0xFF000A.w  version word    0xFF000C.l  speech interrupts
|   0xFF0010.l  loops           0xFF0014.w  feed position
	.include "m68k_head.inc"
	.include "pico_speech.inc"
	m68k_head "SEGA PICO       ", "PICO TEST", "GM 00000000-00", 0x7FFF, stop, lv3=speech_int

	.org 0x300
settings:
	.word 0x2200		| SR of the main loop
flags:
	.word 0			| bit 0: keep the speech chip fed

	.org 0x400
start:
	move.w	#0x2700, sr
	lea	0xFF0000, a5
	moveq	#0, d0
	move.l	d0, 0x0C(a5)
	move.l	d0, 0x10(a5)
	move.w	d0, 0x14(a5)
	lea	0xC00004, a1
	move.w	#0x8004, (a1)		| no horizontal interrupt
	move.w	#0x8144, (a1)		| display on, no vertical interrupt
	move.w	#0x8C81, (a1)		| 40 cells
	move.w	#0x8700, (a1)		| backdrop: colour 0
	move.l	#0xC0000000, (a1)
	move.w	#0x000E, 0xC00000	| colour 0 red
	move.w	#0x8000, 0x800012	| speech chip reset
	move.w	#0x4000, 0x800012	| FIFO interrupt on
	move.w	settings, sr
loop:
	moveq	#0, d0
	move.b	0x800003, d0
	move.w	d0, 0(a5)
	move.b	0x800005, d0
	lsl.w	#8, d0
	move.b	0x800007, d0
	move.w	d0, 2(a5)
	move.b	0x800009, d0
	lsl.w	#8, d0
	move.b	0x80000B, d0
	move.w	d0, 4(a5)
	moveq	#0, d0
	move.b	0x80000D, d0
	move.w	d0, 6(a5)
	move.b	0x80000F, d0
	move.w	d0, 8(a5)
	move.w	0x800000, 0x0A(a5)
	addq.l	#1, 0x10(a5)
	bra.s	loop

speech_int:
	addq.l	#1, 0x0C(a5)
	btst	#0, flags+1
	bne.s	feed
	move.w	#0x0000, 0x800012	| interrupt off: it would stay asserted
	rte
feed:
	movem.l	d0-d1/a0, -(sp)
	pico_speech_fill 0x14
	movem.l	(sp)+, d0-d1/a0
	rte

stop:
	bra.s	stop

| A counted sample of 256 nibbles, each held 16 steps: runs of nibble 7
| (upwards) and nibble 15 (downwards).
speech:
	.byte	0x8F, 0xFF
	.rept	4
	.rept	16
	.byte	0x77
	.endr
	.rept	16
	.byte	0xFF
	.endr
	.endr
speech_end:
