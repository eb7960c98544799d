| A homemade Sega CD BIOS for the state tests of a sub CPU waiting in a STOP
| whose word the main CPU writes over. The sub CPU opens level 2, says so in
| status 0 and waits in the STOP at sub_stop in PRG-RAM. The main CPU then
| requests its bus, writes a NOP (the word at nop_word) over that STOP
| through the PRG-RAM window, lets the bus go and marks work RAM 0xFF0000;
| it counts WAIT_FRAMES vertical blanks at 0xFF0002 and raises a level-2
| request. The sub CPU's handler counts the request in status 2; back from
| it the sub CPU goes on after its STOP and writes the word at went_on_sub to
| status 1, which the main CPU copies to work RAM 0xFF0004, frame by frame.
	.include "scd_bios.inc"

	.equ	VDP_CTRL, 0xC00004
	.equ	WAIT_FRAMES, 20

	scd_bios_start
	move.w	#0x8004, VDP_CTRL
	move.w	#0x8144, VDP_CTRL		| display on, no interrupts
ready:	cmp.w	#1, 0x20(a5)			| status 0: the sub CPU is about to wait
	bne.s	ready
	move.w	#200, d0			| time enough to reach its STOP
1:	dbra	d0, 1b
	move.w	#0x0003, (a5)			| bus request
granted:
	btst	#1, 1(a5)
	beq.s	granted
	move.w	nop_word(pc), 0x020000 + sub_stop - sub_prog
	move.w	#0x0001, (a5)			| the bus back, the sub CPU running
	move.w	#1, 0xFF0000
	moveq	#0, d2
frame:	lea	VDP_CTRL, a1
vb_out:	btst	#3, 1(a1)			| VDP status: in the vertical blank
	bne.s	vb_out
vb_in:	btst	#3, 1(a1)
	beq.s	vb_in
	addq.w	#1, d2
	move.w	d2, 0xFF0002
	move.w	0x22(a5), 0xFF0004		| status 1
	cmp.w	#WAIT_FRAMES, d2
	bne.s	frame
	move.w	#0x0101, (a5)			| level-2 request, the sub CPU running
	bra.s	frame

nop_word:
	nop

| ---- the sub CPU's program, run from PRG-RAM address 0 ----------------------
	scd_sub_head
sub_entry:
	lea	0xFF8000, a5
	lea	int_main(pc), a0
	move.l	a0, 0x68.w			| level 2
	move.w	#0x0004, 0x32(a5)		| level 2 on
	move.w	#1, 0x20(a5)			| status 0
sub_stop:
	stop	#0x2000
	move.w	went_on_sub(pc), 0x22(a5)	| status 1
done:	bra.s	done

int_main:
	addq.w	#1, 0x24(a5)			| status 2
	rte

went_on_sub:
	dc.w	0x600D
	.balign 2
sub_end:
