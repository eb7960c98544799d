; The code-write benchmark's Z80 program (bench_z80_codewrite), in the shape
; of a sound driver: a loop whose variables share the 128-byte pages of its
; code, so that every store to them goes through the check for translated
; code. A round stores six bytes beside code and counts itself in the 32-bit
; counter at 0x1F00 (a page without code); one round in 16 also rewrites an
; immediate of the loop, a store into an instruction.
	.org 0
	di
	ld	sp, 0x1F00
round:
	ld	a, (vars)
	inc	a
	ld	(vars), a
	ld	(vars + 1), a
	ld	(vars + 2), a
	ld	hl, (vars + 4)
	inc	hl
	ld	(vars + 4), hl
	ld	(vars + 6), a
	ld	hl, (0x1F00)
	inc	hl
	ld	(0x1F00), hl
	ld	a, h
	or	l
	jr	nz, 1f
	ld	hl, (0x1F02)
	inc	hl
	ld	(0x1F02), hl
1:	ld	a, (vars)
	and	0x0F
	jr	nz, round
	ld	a, (patch + 1)
	inc	a
	ld	(patch + 1), a
patch:	ld	b, 0
	jr	round
vars:	.db	0, 0, 0, 0, 0, 0, 0
