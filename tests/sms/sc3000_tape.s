; SC-3000 tape reader: sets the 8255 (ports A and B in, C out), then polls
; port B's tape bit for ever. At every change of the bit it logs the number
; of polls since the last change (16 bits, low byte first) from 0xC100 on,
; wrapping before 0xDE00; the log's end is kept at 0xC0F0.
	.org 0
	di
	ld	sp, 0xDFF0
	ld	a, 0x92
	out	(0xDF), a
	ld	hl, 0xC100
	ld	de, 0
	ld	b, 0
poll:
	inc	de
	in	a, (0xDD)
	and	0x80
	cp	b
	jr	z, poll
	ld	b, a
	ld	(hl), e
	inc	hl
	ld	(hl), d
	inc	hl
	ld	a, h
	cp	0xDE
	jr	nz, logged
	ld	h, 0xC1
logged:
	ld	(0xC0F0), hl
	ld	de, 0
	jr	poll
