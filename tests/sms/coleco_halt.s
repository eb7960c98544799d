; ColecoVision HALT probe (origin 0x8000): the main loop waits in a HALT for
; the VDP's frame NMI and counts its turns at 0x7010 (16-bit); the handler
; counts NMIs at 0x7000.
	.include "coleco_head.inc"
	coleco_head

start:
	ld	sp, 0x73FF
	ld	hl, 0
	ld	(0x7000), hl
	ld	(0x7010), hl
	in	a, (0xBF)		; drop a flag left from power-on
	ld	a, 0xE0			; 16 KB, display on, frame interrupt on
	out	(0xBF), a
	ld	a, 0x81
	out	(0xBF), a
wait:
	halt
	ld	hl, (0x7010)
	inc	hl
	ld	(0x7010), hl
	jr	wait

nmi:
	push	af
	push	hl
	in	a, (0xBF)
	ld	hl, (0x7000)
	inc	hl
	ld	(0x7000), hl
	pop	hl
	pop	af
	retn
