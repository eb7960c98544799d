; Benchmark load: nested loops of arithmetic, memory and calls.
	.org 0
	ld sp, 0xF000
outer:	ld hl, 0x8000
	ld bc, 0x0400
inner:	ld a, (hl)
	add a, c
	rlca
	ld (hl), a
	inc hl
	call mix
	dec bc
	ld a, b
	or c
	jr nz, inner
	jr outer
mix:	ex de, hl
	add hl, de
	ex de, hl
	ret
