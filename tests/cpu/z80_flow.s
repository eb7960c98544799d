; Calls, loops, block copy, stack and indexed loads in one stream; results
; land at 0x9000.
	.org 0
	jp main
	.org 0x20
	ld a, 0x77
	ret
	.org 0x100
main:	ld sp, 0xF000
	ld hl, src
	ld de, 0x9020
	ld bc, 5
	ldir
	ld b, 10
	xor a
sum:	add a, b
	djnz sum
	ld (0x9000), a
	call get42
	ld (0x9001), a
	ld ix, 0x9020
	ld a, (ix+2)
	ld (0x9002), a
	ld a, 0x28
	scf
	push af
	pop bc
	ld (0x9004), bc
	ld hl, (0xFFFF)
	ld (0x9006), hl
	ld a, 0x55
	ld bc, 0x3410
	out (c), a
	in a, (0x10)
	ld (0x9008), a
	rst 0x20
	ld (0x9009), a
	halt
get42:	ld a, 0x42
	ret
src:	.db 1, 2, 3, 4, 5
