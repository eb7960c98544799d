| A homemade Sega CD BIOS whose sub CPU plays the fixture disc's sine track
| and then polls the drive without end, for the save-state tests: any frame
| falls while CD audio plays and the sub CPU reads the drive's registers.
|
| The sub CPU reads the table of contents, asks for a read of track 2 at
| 00:08:00 (the sine) until the drive reports that it plays, and then loops
| reading the drive's status and control registers, folding them into a sum.
| Each pass leaves the pass count in status 0 and the sum in status 1
| (0xA12020, 0xA12022 on the main side).
| The main CPU turns the display on and writes those two words as the
| backdrop colour over and over, so the picture shows where the sub CPU's
| loop stands line by line.

	.include "scd_bios.inc"

	.equ	VDP_DATA, 0xC00000
	.equ	VDP_CTRL, 0xC00004

	scd_bios_start
	lea	VDP_CTRL, a1
	lea	VDP_DATA, a0
	move.w	#0x8004, (a1)
	move.w	#0x8144, (a1)		| display on, no interrupts
	move.w	#0x8700, (a1)		| backdrop: palette 0, colour 0
	move.w	#0x8F02, (a1)
main_loop:
	move.l	#0xC0000000, (a1)	| CRAM 0
	move.w	0x20(a5), d0
	and.w	#0x0EEE, d0
	move.w	d0, (a0)
	move.l	#0xC0000000, (a1)
	move.w	0x22(a5), d0
	and.w	#0x0EEE, d0
	move.w	d0, (a0)
	bra.s	main_loop

| ---- the sub CPU's program, run from PRG-RAM address 0 ----------------------
	scd_sub_head
sub_entry:
	lea	0xFF8000, a5
	move.w	#0x0004, 0x36(a5)	| HOCK
	lea	toc_cmd(pc), a0
	bsr	send_cmd
play:	move.l	#30000, d7
delay:	tst.w	0x38(a5)
	subq.l	#1, d7
	bne.s	delay
	move.w	0x38(a5), d0		| status nibble 0: 1 once it plays
	and.w	#0x0F00, d0
	cmp.w	#0x0100, d0
	beq.s	playing
	lea	play_cmd(pc), a0	| the drive takes it once the TOC is read
	bsr	send_cmd
	bra.s	play
playing:
	moveq	#0, d5
	moveq	#0, d6
poll:	move.w	0x38(a5), d0		| status nibbles 0-1
	add.w	d0, d5
	move.w	0x3A(a5), d0		| 2-3
	add.w	d0, d5
	move.w	0x36(a5), d0		| DRS, DTS, data flag
	eor.w	d0, d5
	addq.w	#1, d6
	move.w	d6, 0x20(a5)
	move.w	d5, 0x22(a5)
	bra.s	poll

	scd_drive_commands

| The drive command for a read of 00:08:00.
play_cmd:
	dc.w	0x0300, 0x0000, 0x0008, 0x0000, 0x0004
	.balign 2
sub_end:
