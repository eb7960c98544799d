| Condition codes of ADD, ADDA and CMP: after each case TRAP #1 stacks SR;
| the handler sends out the stacked SR and d0, then returns past the TRAP.
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x84
	dc.l show
	.org 0x100
start:
	move.l #0x7FFFFFFF,d0
	add.l #1,d0
	trap #1
	moveq #-1,d0
	addi.l #1,d0
	trap #1
	move.l #0x12345680,d0
	addi.b #0x80,d0
	trap #1
	move.w #0x1234,d0
	addi.w #1,d0
	trap #1
	moveq #-1,d0
	addq.l #1,d0
	moveq #3,d0
	cmpi.l #5,d0
	trap #1
	moveq #-1,d0
	addq.l #1,d0
	lea 0x10,a0
	add.l #1,a0
	move.l a0,d0
	trap #1
	move.w #0xFFFF,a0
	cmpa.w #-1,a0
	trap #1
	move.w #0,EXIT
	bra.s .
show:
	move.w (a7),d1
	move.l d1,PROBE
	move.l d0,PROBE
	move.l 2(a7),a6
	addq.l #6,a7
	jmp (a6)
