| Two 10-byte instructions, each followed by RTS, for the code-write and
| range-invalidation tests: one at 0xFF8, one at 0x1010.
	.org 0
	dc.l 0x00100000
	dc.l 0xFF8
	.org 0xFF8
	move.l #0x12345678,(0x2000).l
	rts
	.org 0x1010
	move.l #0x12345678,(0x2000).l
	rts
