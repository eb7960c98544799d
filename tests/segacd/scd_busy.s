| A homemade Sega CD BIOS whose sub CPU keeps all its chips busy, for the
| state-taking tests: a frame ends with the sub CPU waiting in its STOP,
| inside an interrupt, or inside a long instruction that reads registers.
|
| The sub CPU plays a saw on PCM channel 0, reads the fixture disc's data
| track without end (the LC8951 decodes each sector, level 5), lets the
| drive report (level 4), restarts a stamp operation of the graphics chip
| whenever one ends (level 1), retunes the saw from the main CPU's command
| word at each timer tick (level 3), and counts the main CPU's requests
| (level 2). Between interrupts it waits in a STOP, and after each wakes up
| it reads the command, status, stopwatch and PCM address registers many
| times with MOVEM, folding them into status 1 (0xA12022 on the main side).
| The main CPU hands Word RAM over, polls status 0 until each vertical
| blank, then writes the pad and a frame count to command 0, raises the
| level-2 request and shows status 1 as the backdrop colour.

	.include "scd_bios.inc"

	.equ	VDP_DATA, 0xC00000
	.equ	VDP_CTRL, 0xC00004

	scd_bios_start
	move.w	#0x0002, 2(a5)		| DMNA: Word RAM to the sub CPU
	lea	VDP_CTRL, a1
	lea	VDP_DATA, a0
	move.w	#0x8004, (a1)
	move.w	#0x8144, (a1)		| display on, no interrupts
	move.w	#0x8700, (a1)		| backdrop: palette 0, colour 0
	move.w	#0x8F02, (a1)
	move.b	#0x40, 0xA10009		| pad 1: TH an output, high
	move.b	#0x40, 0xA10003
	moveq	#0, d2
main_loop:
vb_out:	btst	#3, 1(a1)		| VDP status: in the vertical blank
	bne.s	vb_out
vb_in:	move.w	0x20(a5), d0		| the sub CPU runs on in small slices
	btst	#3, 1(a1)
	beq.s	vb_in
	addq.b	#1, d2
	move.b	0xA10003, d1		| the pad's buttons
	lsl.w	#8, d1
	move.b	d2, d1
	move.w	d1, 0x10(a5)		| command 0
	move.w	#0x0101, (a5)		| level-2 request, the sub CPU running
	move.l	#0xC0000000, (a1)	| CRAM 0
	move.w	0x22(a5), d0
	and.w	#0x0EEE, d0
	move.w	d0, (a0)
	bra.s	main_loop

| ---- the sub CPU's program, run from PRG-RAM address 0 ----------------------
	scd_sub_head
sub_entry:
	lea	0xFF8000, a5
	lea	0xFF0001, a3		| PCM register 0
	lea	int_gfx(pc), a0
	move.l	a0, 0x64.w
	lea	int_main(pc), a0
	move.l	a0, 0x68.w
	lea	int_timer(pc), a0
	move.l	a0, 0x6C.w
	lea	int_cdd(pc), a0
	move.l	a0, 0x70.w
	lea	int_cdc(pc), a0
	move.l	a0, 0x74.w

	move.b	#0x00, 14(a3)		| PCM control: silent, wave bank 0
	lea	0x2000(a3), a0		| wave RAM window
	move.w	#0x7FF, d0
	moveq	#0, d1
wave:	move.b	d1, (a0)
	addq.l	#2, a0
	addq.b	#3, d1
	and.b	#0x7F, d1
	dbra	d0, wave
	move.b	#0xFF, (a0)		| loop marker
	move.b	#0x40, 14(a3)		| channel 0
	move.b	#0xFF, 0(a3)		| envelope
	move.b	#0xFF, 2(a3)		| pan
	move.b	#0x00, 4(a3)		| step
	move.b	#0x04, 6(a3)
	move.b	#0x00, 8(a3)		| loop start
	move.b	#0x00, 10(a3)
	move.b	#0x00, 12(a3)		| start
	move.b	#0xC0, 14(a3)		| sounding, channel 0
	move.b	#0xFE, 16(a3)		| channel 0 on

	move.b	#15, 5(a5)		| CDC: reset
	move.b	#0, 7(a5)
	move.b	#1, 5(a5)		| IFCTRL: decoder interrupt, data output on
	move.b	#0x22, 7(a5)
	move.b	#10, 5(a5)		| CTRL0: decoder on, writes to the ring
	move.b	#0x84, 7(a5)
	move.b	#0xE0, 7(a5)		| CTRL1: sync, length, descrambling
	move.w	#0x0004, 0x36(a5)	| HOCK
	scd_toc_then_read

	move.w	#0x0000, 0x58(a5)	| stamps 16 dots, one screen, no repeat
	move.w	#0x2000, 0x5A(a5)	| stamp map
	move.w	#0x0003, 0x5C(a5)	| image buffer 4 cells high
	move.w	#0x4000, 0x5E(a5)	| image buffer
	move.w	#0x0000, 0x60(a5)
	move.w	#64, 0x62(a5)		| 64 dots wide
	move.w	#32, 0x64(a5)		| 32 lines
	move.w	#0x6000, 0x66(a5)	| trace vectors: start
	move.w	#40, 0x30(a5)		| timer
	move.w	#0x003E, 0x32(a5)	| levels 1-5
	moveq	#0, d4
	moveq	#0, d5
	moveq	#0, d6
	moveq	#0, d7
idle:	stop	#0x2000
	moveq	#11, d3
busy:	movem.l	0x0C(a5), d0-d2/a0-a2	| stopwatch, flags, commands, status
	add.l	d0, d1
	add.l	d2, d1
	add.l	a0, d1
	add.l	a2, d1
	move.b	0x20(a3), d0		| PCM channel 0's address
	add.b	d0, d1
	add.w	d4, d1
	add.w	d5, d1
	add.w	d7, d1
	move.w	d1, 0x22(a5)		| status 1
	addq.w	#1, 0x20(a5)		| status 0: passes
	dbra	d3, busy
	bra.s	idle

int_gfx:
	move.w	#32, 0x64(a5)		| the next stamp operation
	move.w	#0x6000, 0x66(a5)
	addq.w	#1, d4
	rte

int_main:
	addq.w	#1, d6
	rte

int_timer:
	move.w	d0, -(sp)
	move.w	0x10(a5), d0		| the main CPU's pad and frame
	add.w	d6, d0
	move.b	d0, 4(a3)		| channel 0's step
	move.w	(sp)+, d0
	rte

int_cdd:
	addq.w	#1, d5
	rte

int_cdc:
	move.w	d0, -(sp)
	move.b	#15, 5(a5)		| STAT3: the read clears the decoder interrupt
	move.b	7(a5), d0
	addq.w	#1, d7
	move.w	(sp)+, d0
	rte

	scd_drive_commands

| The drive command for a read from 00:02:16 on.
read_cmd:
	dc.w	0x0300, 0x0000, 0x0002, 0x0106, 0x0003
	.balign 2
sub_end:
