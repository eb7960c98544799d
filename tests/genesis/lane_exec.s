| Runs code out of save RAM that has one byte lane: stores three words at
| TARGET (the lane the RAM lacks is dropped), reads the first one back as
| data, clears d0 and d2 and jumps there. The opcode words fetched carry
| open bus on the missing lane, so the run ends in a line-F exception whose
| handler records the stacked PC, d0 and d2, then marks itself done.
	.equ RESULTS, 0xFF0000
	.equ DONE, 0xFF0100
	.equ TARGET, 0x202000
	.org 0
	dc.l 0x00FFFE00
	dc.l main
	.org 0x2C
	dc.l line_f
	.org 0x200
main:
	lea TARGET,a0
	move.w #0x7011,(a0)         | even lane: moveq #-1,d0 once fetched
	move.w #0x7422,2(a0)        | even lane: moveq #-1,d2
	move.w #0xF033,4(a0)        | even lane: a line-F word
	move.w (a0),RESULTS+12
	moveq #0,d0
	moveq #0,d2
	jmp (a0)
line_f:
	move.l 2(sp),RESULTS
	move.l d0,RESULTS+4
	move.l d2,RESULTS+8
	move.w #0xD0DE,DONE
	bra.s .
