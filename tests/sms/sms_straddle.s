; Instructions across two mapper slots: ld a,n at 0x3FFF takes n from slot
; 1 and ld a,n at 0x7FFF from slot 2, run with bank 5 and then bank 6 there.
; Bank b starts with the operand b * 0x11 of the ld a,n that ends bank b-1,
; then a ret; the operand runs as code too (0x55 is ld d,l), so that an
; instruction starts at 0x4000 as well. Results at 0xC000-0xC003, 0x42 at
; 0xC00F once done.
	.org 0
	di
	ld	sp, 0xDFF0
	ld	a, 5
	ld	(0xFFFE), a		; slot 1: bank 5
	call	0x4000
	call	0x3FFF
	ld	(0xC000), a
	ld	a, 6
	ld	(0xFFFE), a		; slot 1: bank 6
	call	0x3FFF
	ld	(0xC001), a
	ld	a, 5
	ld	(0xFFFE), a		; slot 1 on bank 5 ends with ld a,n
	ld	(0xFFFF), a		; slot 2: bank 5
	call	0x7FFF
	ld	(0xC002), a
	ld	a, 6
	ld	(0xFFFF), a		; slot 2: bank 6
	call	0x7FFF
	ld	(0xC003), a
	ld	a, 0x42
	ld	(0xC00F), a
idle:
	jr	idle

	.irp bank, 1, 2, 3, 4, 5, 6
	.org	\bank * 0x4000 - 1
	ld	a, \bank * 0x11
	ret
	.endr
