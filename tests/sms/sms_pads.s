; Master System pad picture: the display stays blanked, so the whole picture
; is the backdrop (colour 0 of the sprite palette), and the program keeps
; writing the low six bits of port 0xDC into that colour: pad 1's
; directions and buttons, white with nothing held.
	.org 0
	di
	ld	sp, 0xDFF0
	ld	a, 0x04
	out	(0xBF), a
	ld	a, 0x80
	out	(0xBF), a
	ld	a, 0x00
	out	(0xBF), a
	ld	a, 0x81
	out	(0xBF), a
	ld	a, 0x00
	out	(0xBF), a
	ld	a, 0x87
	out	(0xBF), a
loop:
	ld	a, 0x10
	out	(0xBF), a
	ld	a, 0xC0
	out	(0xBF), a
	in	a, (0xDC)
	and	0x3F
	out	(0xBE), a
	jr	loop
