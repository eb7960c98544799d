| SR bits the 68000 lacks (14, 12, 11, 7-5) read back as 0 after each way of
| writing the whole SR from data: MOVE to SR from a register, from memory,
| and RTE. Each result goes out through MOVE from SR.
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x100
start:
	moveq #0,d1
	moveq #0,d2
	moveq #0,d3
	move.w #0x7FFF,d0           | S, mask 7, every unused bit, X N Z V C
	move.w d0,sr
	move.w sr,d1
	move.w #0x7FE0,0x400
	move.w 0x400,sr
	move.w sr,d2
	pea after
	move.w #0x7FF5,-(a7)
	rte
after:
	move.w sr,d3
	move.l d1,PROBE
	move.l d2,PROBE
	move.l d3,PROBE
	move.w #0,EXIT
	bra.s .
