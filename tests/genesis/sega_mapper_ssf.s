| SSF cartridge: turns on RAM mode, calls a routine in ROM, rewrites its first
| instruction through the cartridge space and calls it again; the second call
| must run the new instruction. Leaves both results and a done mark in work RAM.
	.equ RESULT, 0xFF0000
	.equ DONE, 0xFF0010
	.org 0
	dc.l 0x00FFFE00
	dc.l main
	.org 0x100
	.ascii "SEGA SSF        "
	.org 0x200
main:
	move.w #0xA000,0xA130F0     | accept bit, RAM mode, window 0 = bank 0
	moveq #0,d0
	jsr routine
	move.w d0,RESULT
	move.w new(pc),routine      | moveq #1,d0 becomes moveq #2,d0
	jsr routine
	move.w d0,RESULT+2
	move.w #0x8000,0xA130F0     | RAM mode off: the next write is dropped
	move.w new2(pc),routine
	jsr routine
	move.w d0,RESULT+4
	move.w #0xD0DE,DONE
	bra.s .
new:	moveq #2,d0
new2:	moveq #3,d0
	.org 0x400
routine:
	moveq #1,d0
	rts
