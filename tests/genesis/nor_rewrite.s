| Runs a routine from the NOR flash, rewrites it with plain data writes (the
| chip programs its page buffer), waits past the programming delay, touches
| the flash so the page commits, and runs the routine again. Leaves both
| results and a done mark in work RAM.
	.equ RESULT, 0xFF0000
	.equ DONE, 0xFF0010
	.org 0
	dc.l 0x00FFFE00
	dc.l main
	.org 0x200
main:
	jsr routine
	move.w d0,RESULT
	lea routine,a0
	move.w #0x7002,(a0)         | moveq #2,d0
	move.w #0x4E75,2(a0)        | rts
	move.w #2000,d1
wait:
	dbra d1,wait
	tst.w routine               | the first access after the delay commits
	jsr routine
	move.w d0,RESULT+2
	move.w #0xD0DE,DONE
	bra.s .
	.org 0x1000
routine:
	moveq #1,d0
	rts
