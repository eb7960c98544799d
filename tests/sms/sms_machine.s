; Master System test cartridge: checks port decode, RAM mirrors, the Sega
; mapper and its cartridge RAM and leaves the answers at 0xC000; then draws a
; green 8x8 tile at column 3, row 2 of a blue screen, plays a 440 Hz tone on
; PSG channel 0 and counts vertical interrupts (0xC010, the V counter they
; came at in 0xC012) and pause NMIs (0xC011). The palette and the tone go
; through mirrors of the VDP and PSG ports. Every 16 KB bank of the image
; holds its own number at 0x2000.
	.org 0
	di
	im	1
	ld	sp, 0xDFF0
	jp	main

	.org 0x38
	push	af
	in	a, (0x7E)
	ld	(0xC012), a
	in	a, (0xBF)
	ld	a, (0xC010)
	inc	a
	ld	(0xC010), a
	pop	af
	ei
	reti

	.org 0x66
	push	af
	ld	a, (0xC011)
	inc	a
	ld	(0xC011), a
	pop	af
	retn

main:
	in	a, (0xC0)
	ld	(0xC000), a
	in	a, (0xDC)
	ld	(0xC001), a
	in	a, (0xC2)
	ld	(0xC002), a
	in	a, (0xDD)
	ld	(0xC003), a
	ld	a, 0x5A
	ld	(0xC100), a
	ld	a, (0xE100)
	ld	(0xC004), a
	; slot 2 takes bank 5, slot 1 bank 9
	ld	a, 5
	ld	(0xFFFF), a
	ld	a, (0xA000)
	ld	(0xC005), a
	ld	a, 9
	ld	(0xFFFE), a
	ld	a, (0x6000)
	ld	(0xC006), a
	ld	a, (0xDFFF)
	ld	(0xC007), a
	; cartridge RAM: 0xA5 into the lower half, 0x3C into the upper
	ld	a, 0x08
	ld	(0xFFFC), a
	ld	a, 0xA5
	ld	(0x8000), a
	ld	a, 0x0C
	ld	(0xFFFC), a
	ld	a, 0x3C
	ld	(0x8001), a
	ld	a, 0x08
	ld	(0xFFFC), a
	ld	a, (0x8000)
	ld	(0xC008), a
	; with the RAM in, a bank write is only recorded
	ld	a, 6
	ld	(0xFFFF), a
	ld	a, (0x8000)
	ld	(0xC00A), a
	xor	a
	ld	(0xFFFC), a
	ld	a, (0xA000)
	ld	(0xC009), a
	; the RAM back in, for the dump to find
	ld	a, 0x08
	ld	(0xFFFC), a

	ld	hl, vdp_regs
	ld	b, 22
	ld	c, 0xBF
	otir
	; the palette through the mirrors 0x81 (control) and 0x80 (data)
	xor	a
	out	(0x81), a
	ld	a, 0xC0
	out	(0x81), a
	ld	a, 0x30
	out	(0x80), a
	ld	a, 0x0C
	out	(0x80), a
	xor	a
	out	(0xBF), a
	ld	a, 0x40
	out	(0xBF), a
	ld	bc, 0x4000
clear:
	xor	a
	out	(0xBE), a
	dec	bc
	ld	a, b
	or	c
	jr	nz, clear
	; tile 1: bit plane 0 set everywhere, colour 1
	ld	a, 0x20
	out	(0xBF), a
	ld	a, 0x40
	out	(0xBF), a
	ld	b, 8
tile:
	ld	a, 0xFF
	out	(0xBE), a
	xor	a
	out	(0xBE), a
	out	(0xBE), a
	out	(0xBE), a
	djnz	tile
	ld	a, 0x86
	out	(0xBF), a
	ld	a, 0x78
	out	(0xBF), a
	ld	a, 1
	out	(0xBE), a
	xor	a
	out	(0xBE), a
	ld	a, 0x00
	out	(0xBF), a
	ld	a, 0x7F
	out	(0xBF), a
	ld	a, 0xD0
	out	(0xBE), a
	ld	a, 0xE0
	out	(0xBF), a
	ld	a, 0x81
	out	(0xBF), a
	; PSG: channel 0 period 254, loudest; the others silent
	ld	a, 0x8E
	out	(0x40), a
	ld	a, 0x0F
	out	(0x55), a
	ld	a, 0x90
	out	(0x7F), a
	ld	a, 0xBF
	out	(0x7F), a
	ld	a, 0xDF
	out	(0x7F), a
	ld	a, 0xFF
	out	(0x7F), a
	ld	a, 0x42
	ld	(0xC00F), a
	ei
idle:
	halt
	jr	idle

vdp_regs:
	.byte 0x04, 0x80, 0x80, 0x81, 0xFF, 0x82, 0xFF, 0x83, 0xFF, 0x84
	.byte 0xFF, 0x85, 0xFB, 0x86, 0x00, 0x87, 0x00, 0x88, 0x00, 0x89, 0xFF, 0x8A
