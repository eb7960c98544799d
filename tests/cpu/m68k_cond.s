| Every Bcc condition under every combination of N, Z, V and C: for CCR
| value c the taken branches set bits of d0, which goes out as a probe.
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x100
	.macro tryb value, cond, bit
	move.w #(0x2700 + \value),sr
	b\cond\().s 1f
	bra.s 2f
1:	addi.l #(1 << \bit),d0
2:
	.endm
	.macro ccr value
	moveq #0,d0
	tryb \value, hi, 2
	tryb \value, ls, 3
	tryb \value, cc, 4
	tryb \value, cs, 5
	tryb \value, ne, 6
	tryb \value, eq, 7
	tryb \value, vc, 8
	tryb \value, vs, 9
	tryb \value, pl, 10
	tryb \value, mi, 11
	tryb \value, ge, 12
	tryb \value, lt, 13
	tryb \value, gt, 14
	tryb \value, le, 15
	move.l d0,PROBE
	.endm
start:
	.irp v, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
	ccr \v
	.endr
	move.w #0,EXIT
	bra.s .
