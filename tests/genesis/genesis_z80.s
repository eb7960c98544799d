; Z80 half of the machine test cartridge: computes a value into its RAM at
; 0x1000, writes one FM register and one PSG byte, reads the cartridge's
; byte 0x100 through the bank window into 0x1001, writes 0x5A to 68000
; address 0xFF8010 through it, then waits.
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
	ld	hl, 0x6000		; bank 0: nine writes of bit 0 = 0
	ld	b, 9
bank0:
	ld	(hl), 0
	djnz	bank0
	ld	a, (0x8100)
	ld	(0x1001), a
	ld	b, 9			; bank 0x1FF: 0xFF8000-0xFFFFFF
bank1:
	ld	(hl), 1
	djnz	bank1
	ld	a, 0x5A
	ld	(0x8010), a
wait:
	jr	wait
