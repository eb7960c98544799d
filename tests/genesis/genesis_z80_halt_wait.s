; The wait of the HALT restore test, run from the bank window or from Z80
; RAM (so it holds no address of its own): a HALT with interrupts off, which
; nothing on the Mega Drive ends. Only a Z80 that ran on writes 0x1F81.
	di
	halt
	ld a, 0xEE
	ld (0x1F81), a
1:	jr 1b
