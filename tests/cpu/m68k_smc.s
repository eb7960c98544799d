| Self-modifying code in mirrored work RAM: a routine is copied to 0xF00000,
| called (through a register, so that nothing translates it before the
| copy), then its immediate operand is rewritten through the mirror at
| 0xF10000 and through 0xF00000 itself, and called again each time.
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.equ WRAM, 0xF00000
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x100
start:
	lea routine(pc),a0
	lea WRAM,a1
	lea WRAM,a2
	move.l (a0)+,(a1)+
	move.l (a0)+,(a1)+
	jsr (a2)
	move.l d0,PROBE
	move.w #0x4321,0xF10004
	jsr (a2)
	move.l d0,PROBE
	move.l #0x11112222,0xF20002
	jsr (a2)
	move.l d0,PROBE
	move.w #0x7005,WRAM
	jsr (a2)
	move.l d0,PROBE
	move.w #0,EXIT
	bra.s .
routine:
	move.l #0x12345678,d0
	rts
