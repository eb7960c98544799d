; Super Game 30 cartridge (the same code starts every 32 KB page): page 3,
; then slot 2 on the page's bank 5 and slot 1 on its bank 2; the numbers the
; slots show land at 0xC000-0xC005.
	.org 0
	di
	ld	sp, 0xDFF0
	ld	a, 3
	ld	(0xFFF0), a
	ld	a, (0x2000)
	ld	(0xC000), a
	ld	a, (0x6000)
	ld	(0xC001), a
	ld	a, (0xA000)
	ld	(0xC002), a
	ld	a, 5
	ld	(0xFFFF), a
	ld	a, (0xA000)
	ld	(0xC003), a
	ld	a, 2
	ld	(0xFFFE), a
	ld	a, (0x6000)
	ld	(0xC004), a
	ld	a, (0xFFFE)
	ld	(0xC005), a
idle:
	jr	idle
