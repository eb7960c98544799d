; Z80 instructions of every opcode page and operand form, undocumented ones
; included, in the order of the expected texts in decoder_z80_test.cpp.
; Assembled at 0x100. The bytes after `.byte` are forms the assembler has no
; spelling for: IM 0/1 and NOP mirrors of the ED page, redundant prefixes.
start:
	nop
	halt
	im	0
	im	1
	im	2
	.byte	0xED, 0x4E
	.byte	0xED, 0x00
	.byte	0xED, 0xFF
	.byte	0xDD, 0xDD, 0x21, 0x34, 0x12
	.byte	0xDD, 0x00
	rlc	(ix+5)
	bit	0, (ix-2)
	jr	.
	ld	(hl), 42
	ld	a, 0x80
	ld	(ix+5), 42
	jp	0x8000
	jp	nz, 0x8000
	call	0x1234
	call	pe, 0x4321
	ld	bc, 0x1234
	ld	b, 62
	ld	b, 63
	ld	(0x4000), a
	ld	a, (0x4000)
	ld	hl, (0x4000)
	ld	(0x4000), hl
	ld	de, (0x4002)
	ld	(0x4004), sp
	ld	(bc), a
	ld	a, (de)
	out	(0x7f), a
	in	a, (0xbf)
	out	(c), b
	in	d, (c)
	in	f, (c)
	out	(c), 0
	ex	af, af'
	ex	de, hl
	ex	(sp), hl
	ex	(sp), ix
	push	af
	pop	ix
	add	a, b
	sub	c
	cp	(hl)
	xor	(iy+3)
	and	ixh
	adc	a, 5
	sbc	hl, de
	add	ix, ix
	add	iy, sp
	inc	(hl)
	dec	iyl
	inc	sp
	dec	(ix-128)
	rlca
	rla
	rlc	a
	srl	(hl)
	sli	b
	rlc	(ix+5), b
	res	3, (iy-2), a
	set	7, (hl)
	bit	2, a
	set	1, (ix+4)
loop:
	djnz	loop
	jr	nz, forward
	ret
	ret	z
	reti
	retn
	rst	0x38
	rst	0
	jp	(hl)
	jp	(ix)
forward:
	ldir
	cpdr
	otir
	ini
	neg
	rrd
	rld
	daa
	cpl
	scf
	ccf
	di
	ei
	exx
	ld	i, a
	ld	a, r
	ld	sp, hl
	ld	sp, iy
	ld	ixh, 5
	ld	iyl, iyh
	ld	h, (ix+1)
	ld	(iy+127), l
	.byte	0xDD, 0x18, 0xFE
	.byte	0xFD, 0xDD, 0x21, 0x00, 0x80
