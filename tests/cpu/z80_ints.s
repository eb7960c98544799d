; Interrupt acceptance: the mode byte at 0x80 picks IM 0, 1 or 2 (I = 0x12);
; handlers count in B (0x38), C (NMI) and D (mode 2 vector 0x1234).
	.org 0
	jp main
	.org 0x38
	inc b
	ei
	ret
	.org 0x66
	inc c
	retn
	.org 0x80
mode:	.db 1
	.org 0x100
main:	ld sp, 0xF000
	ld a, 0x12
	ld i, a
	ld bc, 0
	ld d, 0
	ld a, (mode)
	cp 2
	jr z, m2
	cp 0
	jr z, m0
	im 1
	jr go
m0:	im 0
	jr go
m2:	im 2
go:	ei
spin:	halt
	jr spin
	.org 0x200
handler2:
	inc d
	ei
	reti
	.org 0x1234
	.dw handler2
