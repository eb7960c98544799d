; A run of forty DD prefixes in front of ld ix, 0x1234 (one more DD), then a
; HALT; it runs from Z80 RAM and from memory served by handlers alike. The
; hardware takes no interrupt between a prefix and what follows it, however
; long the run: 160 cycles of prefixes, then the instruction's 14.
	.rept 40
	.db 0xDD
	.endr
	ld ix, 0x1234
	halt
