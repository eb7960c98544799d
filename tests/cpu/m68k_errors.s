| Address errors. Entry 0x100: a word write to an odd address; entry 0x200
| (word at 0x400 = 1): a long write to an odd address; 2: a jump to an odd
| address; 3: CMPM reading an odd address while the source value waits on
| the host stack. The handler sends out the 7-word frame.
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x0C
	dc.l addrerr
	.org 0x100
start:
	move.w 0x400,d1
	cmpi.w #1,d1
	beq.s longwrite
	cmpi.w #2,d1
	beq.s oddjump
	cmpi.w #3,d1
	beq.s cmpmodd
	lea 0x3001,a1
	move.l #0xAAAA5555,d0
	move.w d0,(a1)
	move.w #0,EXIT
	bra.s .
longwrite:
	lea 0x3001,a1
	move.l #0xAAAA5555,d0
	move.l d0,(a1)
	move.w #0,EXIT
	bra.s .
oddjump:
	jmp 0x3001
cmpmodd:
	lea 0x3000,a0
	lea 0x3001,a1
	cmpm.w (a0)+,(a1)+
	move.w #0,EXIT
	bra.s .
addrerr:
	move.w (a7),d2
	move.l d2,PROBE
	move.l 2(a7),d2
	move.l d2,PROBE
	move.w 6(a7),d2
	move.l d2,PROBE
	move.w 8(a7),d2
	move.l d2,PROBE
	move.l 10(a7),d2
	move.l d2,PROBE
	move.l a7,PROBE
	move.w #0,EXIT
	bra.s .
	.org 0x400
	dc.w 0
