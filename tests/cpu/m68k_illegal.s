| Opcodes without an operation: ILLEGAL and a word the 68000 does not decode
| (MOVEC of later CPUs) in supervisor mode, then line A and line F from user
| mode, then NOP. Each handler sends out its vector number, the stacked SR,
| the stacked PC (the opcode's own address) and A7, steps over the word and
| returns; the user code sends out its own A7 at the end.
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x10
	dc.l on_illegal             | 4: illegal instruction
	.org 0x28
	dc.l on_line_a              | 10
	dc.l on_line_f              | 11
	.org 0x100
start:
	illegal                     | 0x100
	dc.w 0x4E7A                 | 0x102
	move.l #0x80000,a0
	move.l a0,usp
	move.w #0x0000,sr           | user mode, CCR clear
	dc.w 0xA000                 | 0x110
	dc.w 0xF000                 | 0x112
	nop
	move.l a7,PROBE
	move.w #0,EXIT
	bra.s .

on_illegal:
	move.l #4,PROBE
	bra.s record
on_line_a:
	move.l #10,PROBE
	bra.s record
on_line_f:
	move.l #11,PROBE
record:
	moveq #0,d0
	move.w (a7),d0
	move.l d0,PROBE
	move.l 2(a7),PROBE
	move.l a7,PROBE
	addq.l #2,2(a7)
	rte
