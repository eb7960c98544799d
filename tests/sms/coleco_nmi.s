; ColecoVision NMI probe (origin 0x8000). The byte at 0x8010, patched by the
; test, picks what happens around the VDP's frame interrupt:
;   0  the interrupt stays enabled; the NMI handler reads the status
;   1  the interrupt stays enabled; nothing ever reads the status
;   2  the main loop turns the enable off and on again and again; the NMI
;      handler reads the status as in mode 0
;   3  the enable stays off for about three frames, then goes on over the
;      raised frame flag; the handler reads the status as in mode 0
; RAM: 0x7000 NMIs (16-bit), 0x7004 the NMI count right after mode 3 set
; the enable, 0x7006 mode 2's NMIs that came while the enable was off.
	.org 0
	.db	0xAA, 0x55
	.org 0x0A
	.dw	start
	.org 0x10
mode:
	.db	0
	.org 0x21
	jp	nmi

start:
	ld	sp, 0x73FF
	ld	hl, 0
	ld	(0x7000), hl
	ld	(0x7004), hl
	ld	(0x7006), hl
	ld	a, 0xC0			; 16 KB, display on, interrupt off
	call	set_reg1
	in	a, (0xBF)		; drop a flag left from power-on
	ld	a, (mode)
	cp	2
	jr	z, toggle
	cp	3
	jr	z, late
	ld	a, 0xE0
	call	set_reg1
idle:
	jr	idle

toggle:
	ld	bc, 0x81BF		; b: register 1's command byte, c: the control port
	ld	de, 0xC0E0		; d: enable off, e: enable on
	jp	loop

late:
	ld	bc, 7000		; 26 cycles a turn: over three frames
wait:
	dec	bc
	ld	a, b
	or	c
	jr	nz, wait
	ld	a, 0xE0
	call	set_reg1
	ld	hl, (0x7000)
	ld	(0x7004), hl
	jr	idle

set_reg1:
	out	(0xBF), a
	ld	a, 0x81
	out	(0xBF), a
	ret

nmi:
	push	af
	push	hl
	ld	a, (mode)
	cp	1
	jr	z, count
	in	a, (0xBF)
	ld	a, (mode)
	cp	2
	jr	nz, count
	; The status read dropped the first byte of a register write the loop
	; was in the middle of (return address 0x8102 or 0x8106): write it again.
	ld	hl, 4
	add	hl, sp
	ld	a, (hl)
	cp	0x02
	jr	nz, not_off
	ld	a, 0xC0
	out	(0xBF), a
	jr	count
not_off:
	cp	0x06
	jr	nz, count
	ld	a, 0xE0
	out	(0xBF), a
	; The instruction before 0x8106 ran with the enable off from start to
	; end: no rise of the output can have brought this NMI.
	ld	hl, (0x7006)
	inc	hl
	ld	(0x7006), hl
count:
	ld	hl, (0x7000)
	inc	hl
	ld	(0x7000), hl
	pop	hl
	pop	af
	retn

; Mode 2's loop, at 0x8100 so the handler can tell where it stopped.
	.org 0x100
loop:
	out	(c), d
	out	(c), b			; 0x8102
	out	(c), e
	out	(c), b			; 0x8106
	jr	loop
