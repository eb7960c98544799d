; Two images for a ROM window at 0x8000 (assembled there): each stores its
; number at 0x0100 and loops.
	.org 0
bank_a:	ld a, 1
	ld (0x100), a
	jp 0x8000
	.org 0x100
bank_b:	ld a, 2
	ld (0x100), a
	jp 0x8000
	.org 0x1FF
	.db 0
