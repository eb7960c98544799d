| Interrupts: a level-4 autovector handler stamps the frame it finds and
| exits. Entry 0x200 runs a counting loop with interrupts open; entry 0x300
| keeps them masked, counts, then opens them with a MOVE to SR.
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.equ STAMP, 0xE0000C
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x70
	dc.l level4
	.org 0x100
start:
	lea STAMP,a5
	moveq #0,d0
	move.w 0x400,d1
	cmpi.w #1,d1
	beq.s masked
	move.w #0x2000,sr
	move.w d7,(a5)
count:
	addi.l #1,d0
	addi.l #1,d0
	addi.l #1,d0
	addi.l #1,d0
	addi.l #1,d0
	addi.l #1,d0
	addi.l #1,d0
	addi.l #1,d0
	addi.l #1,d0
	addi.l #1,d0
	bra.s count
masked:
	move.w #0x2700,sr
	move.w d7,(a5)
	addi.l #1,d0
	addi.l #1,d0
	addi.l #1,d0
	move.w #0x2300,sr
opened:
	addi.l #1,d0
	addi.l #1,d0
	bra.s opened
level4:
	move.w d7,(a5)
	move.l d0,PROBE
	move.w (a7),d1
	move.l d1,PROBE
	move.l 2(a7),d1
	move.l d1,PROBE
	move.l a7,PROBE
	move.w #0,EXIT
	bra.s .
	.org 0x400
	dc.w 0
