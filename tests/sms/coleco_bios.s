; A small stand-in ColecoVision BIOS (8 KB): checks the cartridge's AA 55
; header and jumps to its start address; the NMI goes to the cartridge's
; vector at 0x8021. Without a cartridge it parks with 0xEE in RAM.
	.org 0
	di
	ld	sp, 0x73FF
	ld	a, (0x8000)
	cp	0xAA
	jr	nz, no_cart
	ld	a, (0x8001)
	cp	0x55
	jr	nz, no_cart
	ld	hl, (0x800A)
	jp	(hl)
no_cart:
	ld	a, 0xEE
	ld	(0x7000), a
park:
	jr	park

	.org 0x66
	jp	0x8021

	.org 0x1FFF
	.db	0
