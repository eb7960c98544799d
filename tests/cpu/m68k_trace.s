| Trace: ORI sets T; the next instruction runs and is followed by a trace
| exception whose frame holds the address of the one after it.
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.equ STAMP, 0xE0000C
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x24
	dc.l traced
	.org 0x100
start:
	lea STAMP,a5
	moveq #0,d0
	moveq #0,d1
	move.w d7,(a5)
	ori.w #0x8000,sr
	moveq #1,d0
	move.w d7,(a5)
	moveq #2,d1
	move.w #0,EXIT
	bra.s .
traced:
	move.w d7,(a5)
	move.w (a7),d2
	move.l d2,PROBE
	move.l 2(a7),d2
	move.l d2,PROBE
	move.w #0,EXIT
	bra.s .
