; Z80 program of the machine tests: counts its vertical interrupts (mode 1)
; in RAM at 0x1100. The handler outlasts the interrupt line's pulse (about
; 171 Z80 cycles) before it enables interrupts again, as it must.
	.org 0
	di
	ld	sp, 0x1F00
	xor	a
	ld	(0x1100), a
	im	1
	ei
loop:
	jr	loop
	.org 0x38
	push	af
	push	bc
	ld	a, (0x1100)
	inc	a
	ld	(0x1100), a
	ld	b, 20
wait:
	djnz	wait
	pop	bc
	pop	af
	ei
	reti
