| 68000 part of the test 32X cartridge (the SH-2 part is s32x_cart_sh2.s at
| ROM offset 0x4000, named by the mark at 0x3C0). It moves to the cartridge
| window at 0x880000, enables the adapter and runs the handshake with both
| SH-2s; each wait is bounded and stores what it last read. Results in work
| RAM (words):
|   0xFF0000 comm port 0 ("MO")    0xFF0002 port 1 ("SO")
|   0xFF0004 port 4 after the number went through both SH-2s (0x1236)
|   0xFF0006 sub's CMD count (1)   0xFF0008 interrupt control after it (0)
|   0xFF000A sub's CMD count (2)
|   0xFF000C DREQ control with 8 words in (0x84: FULL, 68S)
|   0xFF000E sum of the 8 words the sub popped (0x2424)
|   0xFF0010 DREQ control after the pops (0: 68S cleared)
|   0xFF0012 main's ack of request 1 (0x8001)
|   0xFF0014 the word main's stalled frame-buffer read got (0xBEEF)
|   0xFF0016-0xFF001C frame-buffer words at four points (0x0101, 0x0202,
|            0x0303, 0x0404)
|   0xFF001E frame-buffer word read while main still owned it (0x0101)
|   0xFF0020 adapter control after main gave the video back (0x0083)
|   0xFF0022 main's ack of request 2 (0x8002)
|   0xFF0024 0x600D when done;  0xFF0028.l rounds of the busy loop after it

	.equ	LIMIT, 100000
	.equ	WINDOW, 0x880000

	| Polls a word until it equals (or, WAIT_NE, differs from) a value;
	| stores the last word read at offset res of a5.
	.macro	WAIT_EQ addr, value, res
	move.l	#LIMIT, d7
1:	move.w	\addr, d0
	cmp.w	#\value, d0
	beq.s	2f
	subq.l	#1, d7
	bne.s	1b
2:	move.w	d0, \res(a5)
	.endm

	.macro	WAIT_NE addr, value, res
	move.l	#LIMIT, d7
1:	move.w	\addr, d0
	cmp.w	#\value, d0
	bne.s	2f
	subq.l	#1, d7
	bne.s	1b
2:	move.w	d0, \res(a5)
	.endm

	.text
	.org	0
	.long	0x00FFFE00, start

	.org	0x100
	.ascii	"SEGA 32X        "
	.ascii	"(C)KRVN 2026.DEC"
	.ascii	"32X TEST                                        "
	.ascii	"32X TEST                                        "
	.ascii	"GM 00000000-00"
	.word	0
	.ascii	"J               "
	.long	0, 0x3FFFFF, 0xFF0000, 0xFFFFFF
	.ascii	"            "
	.ascii	"            "
	.ascii	"                                        "
	.ascii	"JUE             "

	.org	0x200
start:
	move.w	#0x2700, sr
	jmp	WINDOW + hi_start	| the cartridge leaves 0 once the adapter is on

	.org	0x3C0
	.ascii	"MARS"
	.long	0x02004000, 0x02004010	| main and sub entries

	.org	0x400
hi_start:
	lea	0xFF0000, a5
	move.w	#0x8004, 0xC00004	| Mega Drive picture: mode 5, 40 cells, 28 rows,
	move.w	#0x8144, 0xC00004	| display on, backdrop only (transparent to the 32X)
	move.w	#0x8C81, 0xC00004
	move.w	#0x0003, 0xA15100	| adapter on, SH-2s running
	WAIT_EQ	0xA15120, 0x4D4F, 0
	WAIT_EQ	0xA15122, 0x534F, 2
	move.w	#0x1234, 0xA15124
	WAIT_EQ	0xA15128, 0x1236, 4

	move.w	#2, 0xA15102		| CMD interrupt to the sub, twice
	WAIT_EQ	0xA1512C, 1, 6
	move.w	0xA15102, 8(a5)
	move.w	#2, 0xA15102
	WAIT_EQ	0xA1512C, 2, 10

	move.w	#8, 0xA15110		| eight words through the DREQ FIFO
	move.w	#4, 0xA15106
	move.w	#0x0101, d0
	moveq	#7, d1
1:	move.w	d0, 0xA15112
	add.w	#0x0101, d0
	dbra	d1, 1b
	move.w	0xA15106, 12(a5)
	move.w	#1, 0xA1512E
	WAIT_NE	0xA1512E, 1, 14
	move.w	0xA15106, 16(a5)

	move.w	#0xBEEF, 0x85FE00	| for main to find
	move.w	#1, 0xA1512A		| request 1 while the 68000 owns the video
	move.l	#20000, d1
2:	subq.l	#1, d1
	bne.s	2b
	move.w	#0x8003, 0xA15100	| FM: the SH-2s own it now
	WAIT_EQ	0xA1512A, 0x8001, 18
	move.w	0xA15126, 20(a5)
	move.w	#0x0003, 0xA15100
	move.w	0x840200, 22(a5)
	move.w	0x840200 + 200, 24(a5)
	move.w	0x840200 + 150 * 320, 26(a5)
	move.w	0x840200 + 150 * 320 + 300, 28(a5)

	move.w	#0x8003, 0xA15100	| request 2: main gives the video back itself
	move.w	#2, 0xA1512A
	move.w	0x840200, 30(a5)	| waits for it
	move.w	0xA15100, 32(a5)
	WAIT_EQ	0xA1512A, 0x8002, 34
	move.w	#0x600D, 36(a5)

busy:	lea	0xFF1000, a0		| keeps the 68000 busy for the benchmark
	move.w	#255, d1
	moveq	#0, d2
3:	add.w	(a0)+, d2
	dbra	d1, 3b
	move.w	d2, 0xFF1000
	addq.l	#1, 40(a5)
	bra.s	busy
