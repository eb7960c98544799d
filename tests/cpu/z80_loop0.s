; A busy program looping at address 0, with an interrupt handler: for save
; states taken at any point, address 0 included.
	.org 0
top:	inc a
	inc hl
	ex af, af'
	scf
	ex af, af'
	jr top
	.org 0x38
	inc de
	ei
	ret
