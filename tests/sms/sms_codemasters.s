; Codemasters cartridge: slot 1 takes bank 5 (0x85, bit 7 ignored) and slot 2
; bank 7; the bank numbers read back land at 0xC000 and 0xC001.
	.org 0
	di
	ld	sp, 0xDFF0
	ld	a, 0x85
	ld	(0x4000), a
	ld	a, 7
	ld	(0x8000), a
	ld	a, (0x6000)
	ld	(0xC000), a
	ld	a, (0xA000)
	ld	(0xC001), a
idle:
	jr	idle
