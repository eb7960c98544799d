; Save-state probe for the Master System family (Master System, Game Gear,
; SG-1000, SC-3000): each mode leaves one piece of the machine in a state a
; save can land in. The byte at 0x0010, patched by the test, picks the mode:
;   0  HALT: the frame interrupt ends each wait; the main loop counts its
;      turns at 0xC012 (16-bit) and shows the count as the backdrop
;   1  ports: a VRAM read address set about three frames before the data
;      port is read (the read-ahead waits in between), then the first byte
;      of a backdrop register write about three frames before the second;
;      phase at 0xC014 (1 read pending, 2 register byte pending), the bytes
;      read logged from 0xC100 on
;   2  noise: periodic noise clocked by tone channel 2 at its slowest, loud
;   3  stereo: a tone on channel 0 and the noise of mode 2, panned
;      (Game Gear port 0x06) channel 0 to the right, the noise to the left
;   4  keyboard row: the 8255 set up (A, B in, C out), row 2 selected once,
;      then port A read for ever into 0xC020
; Modes 3 and 4 wait about six frames first, so that a machine loaded fresh
; and run for a frame has not set the register yet.
; Frame interrupts are counted at 0xC010 in mode 0.
	.org 0
	di
	im	1
	ld	sp, 0xC3F0
	jp	main

	.org 0x10
mode:
	.db	0

	.org 0x38
	push	af
	push	hl
	in	a, (0xBF)
	ld	hl, (0xC010)
	inc	hl
	ld	(0xC010), hl
	pop	hl
	pop	af
	ei
	reti

	.org 0x66
	retn

main:
	ld	hl, 0
	ld	(0xC010), hl
	ld	(0xC012), hl
	ld	(0xC014), hl
	; Graphics I, 16 KB, display on, frame interrupt off
	xor	a
	ld	b, 0x80
	call	set_reg
	ld	a, 0xC0
	ld	b, 0x81
	call	set_reg
	ld	a, (mode)
	or	a
	jr	z, halt_mode
	dec	a
	jr	z, ports_mode
	dec	a
	jr	z, noise_mode
	dec	a
	jr	z, stereo_mode
	jp	row_mode

; a: value, b: 0x80 | register
set_reg:
	out	(0xBF), a
	ld	a, b
	out	(0xBF), a
	ret

halt_mode:
	ld	a, 0xE0			; frame interrupt on
	ld	b, 0x81
	call	set_reg
	ei
halt_loop:
	halt
	ld	hl, (0xC012)
	inc	hl
	ld	(0xC012), hl
	ld	a, l
	ld	b, 0x87
	call	set_reg
	jr	halt_loop

ports_mode:
	; VRAM 0x0000-0x00FF holds its own address bytes
	xor	a
	out	(0xBF), a
	ld	a, 0x40
	out	(0xBF), a
	ld	b, 0
	xor	a
fill:
	out	(0xBE), a
	inc	a
	djnz	fill
	ld	hl, 0xC100
	ld	e, 0x37			; the first address read
ports_loop:
	ld	a, e
	out	(0xBF), a
	xor	a
	out	(0xBF), a		; read from e: the VDP fetches ahead now
	ld	a, 1
	ld	(0xC014), a
	call	delay
	in	a, (0xBE)
	ld	(hl), a
	inc	hl
	ld	a, 2
	ld	(0xC014), a
	ld	a, e
	and	0x0F
	out	(0xBF), a		; first byte of a backdrop write
	call	delay
	ld	a, 0x87
	out	(0xBF), a
	inc	e
	jr	ports_loop

; About three frames (26 cycles a turn).
delay:
	ld	bc, 7000
delay_loop:
	dec	bc
	ld	a, b
	or	c
	jr	nz, delay_loop
	ret

noise_mode:
	call	noise_on
idle:
	jr	idle

stereo_mode:
	call	delay			; a machine restarted for a restore is not here yet
	call	delay
	ld	a, 0x81			; channel 0 right, noise left
	out	(0x06), a
	ld	a, 0x80			; channel 0 period 0x100, loud
	out	(0x7F), a
	ld	a, 0x10
	out	(0x7F), a
	ld	a, 0x92
	out	(0x7F), a
	call	noise_on
	jr	idle

noise_on:
	ld	a, 0xBF			; channel 1 off
	out	(0x7F), a
	ld	a, 0xCF			; channel 2 period 0x3FF, silent
	out	(0x7F), a
	ld	a, 0x3F
	out	(0x7F), a
	ld	a, 0xDF
	out	(0x7F), a
	ld	a, 0xE3			; periodic noise at channel 2's rate
	out	(0x7F), a
	ld	a, 0xF0			; loud
	out	(0x7F), a
	ret

row_mode:
	call	delay
	call	delay
	ld	a, 0x92
	out	(0xDF), a
	ld	a, 2
	out	(0xDE), a
row_loop:
	in	a, (0xDC)
	ld	(0xC020), a
	jr	row_loop
