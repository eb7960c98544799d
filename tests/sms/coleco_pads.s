; ColecoVision pad picture (origin 0x8000): every table of the display sits
; at VRAM 0, which holds zeros, so the whole picture is the backdrop, and the
; program keeps setting the backdrop colour to the low nibble of pad 1's
; keypad side (white with nothing held, dark red with # held).
	.include "coleco_head.inc"
	coleco_head

start:
	ld	sp, 0x73FF
	; graphics mode 1, 16 KB, display on, no frame interrupt
	ld	a, 0xC0
	out	(0xBF), a
	ld	a, 0x81
	out	(0xBF), a
	out	(0x80), a
loop:
	in	a, (0xFC)
	and	0x0F
	out	(0xBF), a
	ld	a, 0x87
	out	(0xBF), a
	jr	loop

nmi:
	retn
