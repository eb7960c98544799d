; ldir behind a DD prefix between two writes to port 0, whose cycles give
; its time: 5 bytes from 0x2000 to 0x2100. R read before it goes to 0x2200,
; R read after it to 0x2201; then a HALT. Runs at any address.
	ld	hl, 0x2000
	ld	de, 0x2100
	ld	bc, 5
	ld	a, r
	ex	af, af'
	out	(0), a
	.db	0xDD
	ldir
	out	(0), a
	ld	a, r
	ld	(0x2201), a
	ex	af, af'
	ld	(0x2200), a
	halt
