; Runs the instruction table at the address held in 0x0FFE with its results
; at 0x1800, between two writes to port 0 whose cycles the test takes.
	.org 0
	di
	ld sp, 0x1F00
	jp main
	.org 0x08
	inc a
	ret
	.org 0x40
main:	ld ix, 0x1800
	xor a
	out (0), a
	ld hl, back
	push hl
	ld hl, (0x0FFE)
	jp (hl)
back:	out (0), a
	halt
