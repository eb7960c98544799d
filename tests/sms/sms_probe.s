; Probe of the machine tests: counts its boots (0xC030), vertical interrupts
; (0xC010) and pause NMIs (0xC011); each interrupt copies port 0x00 to
; 0xC020 and port 0xDC to 0xC021; the main loop counts at 0xC032.
	.org 0
	di
	im	1
	ld	sp, 0xDFF0
	ld	hl, 0xC030
	inc	(hl)
	ld	a, 0x04
	out	(0xBF), a
	ld	a, 0x80
	out	(0xBF), a
	ld	a, 0xA0
	out	(0xBF), a
	ld	a, 0x81
	out	(0xBF), a
	ei
	jp	main

	.org 0x38
	push	af
	in	a, (0xBF)
	in	a, (0x00)
	ld	(0xC020), a
	in	a, (0xDC)
	ld	(0xC021), a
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
	ld	hl, (0xC032)
	inc	hl
	ld	(0xC032), hl
	jr	main
