; Z80 half of the machine test cartridge: computes a value into its RAM at
; 0x1000, writes one FM register and one PSG byte, then waits.
	.org 0
	di
	ld	sp, 0x1F00
	ld	a, 0x2A
	add	a, 0x15
	ld	(0x1000), a
	ld	hl, 0x4000
	ld	(hl), 0x2B		; FM register 0x2B: DAC on
	inc	hl
	ld	(hl), 0x80
	ld	a, 0x9F			; PSG channel 0 off
	ld	(0x7F11), a
wait:
	jr	wait
