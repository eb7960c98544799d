| 68000 part of the DREQ test: enables the adapter, waits until the main
| SH-2 has armed its DMA channel (communication port 0 = 1), then feeds
| WORDS words (0x1001 upwards) through the DREQ FIFO in blocks of four. It
| holds the 32X video (FM 0) while it pushes a block and a while after, so
| that the DMA pops the block's first word and finds its frame-buffer write
| refused, then hands the video to the SH-2s (FM 1) for the rest of the
| block. Then it waits for the main SH-2 to see its transfer end (port 0 =
| 2). Results in work RAM (words):
|   0xFF0000 words pushed (WORDS)
|   0xFF0002 DREQ control at the end (0: 68S cleared)
|   0xFF0004 0x600D when done
	.equ	WORDS, 64
	.equ	LIMIT, 100000

	.include "s32x_head_68k.inc"
hi_start:
	lea	0xFF0000, a5
	clr.l	(a5)
	clr.w	4(a5)
	move.w	#0x0003, 0xA15100	| adapter on, SH-2s running
	move.l	#LIMIT, d7
1:	cmpi.w	#1, 0xA15120
	beq.s	2f
	subq.l	#1, d7
	bne.s	1b
	bra.s	idle
2:	move.w	#WORDS, 0xA15110	| DREQ length
	move.w	#4, 0xA15106		| 68S
	move.w	#0x1001, d0
	move.w	#WORDS / 4 - 1, d1
3:	move.w	#0x0003, 0xA15100	| FM 0: the video is the 68000's
	moveq	#3, d2
4:	move.w	d0, 0xA15112
	addq.w	#1, d0
	addq.w	#1, (a5)
	dbra	d2, 4b
	move.w	#300, d3		| several lines for the SH-2s to meet the refusal
5:	dbra	d3, 5b
	move.w	#0x8003, 0xA15100	| FM 1: the SH-2s' now
	move.w	#100, d3
6:	dbra	d3, 6b
	dbra	d1, 3b
	move.l	#LIMIT, d7
7:	cmpi.w	#2, 0xA15120
	beq.s	8f
	subq.l	#1, d7
	bne.s	7b
	bra.s	idle
8:	move.w	0xA15106, 2(a5)
	move.w	#0x600D, 4(a5)
idle:	bra.s	idle
