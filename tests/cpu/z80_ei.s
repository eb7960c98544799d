; EI delay: the instruction after EI runs before a pending interrupt; the
; handler keeps A at 0x9000.
	.org 0
	ld sp, 0xF000
	im 1
	ld a, 0
	ei
	ld a, 1
	ld a, 2
	ld a, 3
wait:	jr wait
	.org 0x38
	ld (0x9000), a
	halt
	.org 0x66
	ld (0x9001), a
	halt
	.org 0x100
	; DI loop: a pending NMI still comes on its cycle
diloop:	di
	jr diloop
	.org 0x180
	; an interrupt pulse that ends before EI is missed
missed:	ld b, 0
	ld a, 20
slow:	dec a
	jr nz, slow
	im 1
	ei
stay:	halt
	jr stay
