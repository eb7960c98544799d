; SC-3000 keyboard scanner: sets the 8255 (ports A and B in, C out), then
; scans rows 0-6 for ever through ports 0xDE (row select), 0xDC and 0xDD. The
; last seen value of each row is kept at 0xC000 + 2 * row (port A, then port
; B's bits 0-3); every change is logged from 0xC100 on as (row, A, B), with
; the log's end at 0xC0F0.
	.org 0
	di
	ld	sp, 0xDFF0
	ld	a, 0x92
	out	(0xDF), a
	ld	ix, 0xC100
	ld	hl, 0xC000
	ld	b, 7
init:
	ld	(hl), 0xFF
	inc	hl
	ld	(hl), 0x0F
	inc	hl
	djnz	init
scan:
	ld	c, 0
row:
	ld	a, c
	out	(0xDE), a
	in	a, (0xDC)
	ld	d, a
	in	a, (0xDD)
	and	0x0F
	ld	e, a
	ld	h, 0xC0
	ld	a, c
	add	a, a
	ld	l, a
	ld	a, (hl)
	cp	d
	jr	nz, changed
	inc	hl
	ld	a, (hl)
	cp	e
	jr	z, next
	dec	hl
changed:
	ld	(hl), d
	inc	hl
	ld	(hl), e
	ld	(ix+0), c
	ld	(ix+1), d
	ld	(ix+2), e
	inc	ix
	inc	ix
	inc	ix
	ld	(0xC0F0), ix
next:
	inc	c
	ld	a, c
	cp	7
	jr	nz, row
	jr	scan
