; Self-modifying code: an immediate rewritten each pass of a loop, and a
; write to the very next instruction.
	.org 0
	ld sp, 0xF000
	ld b, 5
	ld hl, patch + 1
loop:
patch:	ld a, 0
	inc (hl)
	djnz loop
	ld (0x9000), a
	ld a, 0x3C
	ld (next), a
	xor a
next:	nop
	ld (0x9001), a
	halt
	; external writer: the test rewrites the immediate at 0x101
	.org 0x100
ext:	ld a, 1
	ld (0x9002), a
	jr ext
	; code in the top slot, rewritten and invalidated up to 0x10000
	.org 0xFFF0
top:	ld a, 1
	ld (0x9003), a
	jr top
