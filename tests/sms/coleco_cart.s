; ColecoVision test cartridge (origin 0x8000). Sets the VDP up in graphics
; mode 1 with a dark blue backdrop and one green 8x8 tile at column 3, row 2,
; then keeps reading the controllers: 0x7000 pad 1 keypad, 0x7001 pad 2
; keypad, 0x7002 pad 1 joystick, 0x7003 pad 2 joystick; 0x7004 a read of
; 0x2000 (unmapped), 0x7005 port 0x10 (unmapped), 0x7006 RAM 0x7010 read back
; at 0x7410, 0x7007 the byte at 0xC000 + (marker - 0x8000) (a 16 KB image
; mirrors there), 0x7008 NMIs counted, 0x7009 boots counted.
	.include "coleco_head.inc"
	coleco_head

start:
	ld	sp, 0x73FF
	ld	a, (0x700F)
	cp	0xA5
	jr	z, warm
	xor	a
	ld	(0x7009), a
	ld	(0x7008), a
	ld	a, 0xA5
	ld	(0x700F), a
warm:
	ld	a, (0x7009)
	inc	a
	ld	(0x7009), a
	ld	hl, vdp_regs
	ld	b, 8
	ld	c, 0x80
regs:
	ld	a, (hl)
	out	(0xBF), a
	ld	a, c
	out	(0xBF), a
	inc	hl
	inc	c
	djnz	regs
	; pattern 0 zero, pattern 1 solid (VRAM 0x0000-0x000F)
	xor	a
	out	(0xBF), a
	ld	a, 0x40
	out	(0xBF), a
	ld	b, 8
	xor	a
p0:	out	(0xBE), a
	djnz	p0
	ld	b, 8
	ld	a, 0xFF
p1:	out	(0xBE), a
	djnz	p1
	; colour table entry 0 (patterns 0-7): green on dark blue
	xor	a
	out	(0xBF), a
	ld	a, 0x60
	out	(0xBF), a
	ld	a, 0x24
	out	(0xBE), a
	; name table 0x1800: 768 zeros, then tile 1 at row 2, column 3
	xor	a
	out	(0xBF), a
	ld	a, 0x58
	out	(0xBF), a
	ld	de, 768
nt:	xor	a
	out	(0xBE), a
	dec	de
	ld	a, d
	or	e
	jr	nz, nt
	ld	a, 0x43
	out	(0xBF), a
	ld	a, 0x58
	out	(0xBF), a
	ld	a, 1
	out	(0xBE), a
	; sprite table 0x1B00: the end marker first
	xor	a
	out	(0xBF), a
	ld	a, 0x5B
	out	(0xBF), a
	ld	a, 0xD0
	out	(0xBE), a
	; display and frame interrupt on
	ld	a, 0xE0
	out	(0xBF), a
	ld	a, 0x81
	out	(0xBF), a
	in	a, (0xBF)
	ld	a, 0x5A
	ld	(0x7010), a
	ld	a, (0x7410)
	ld	(0x7006), a
	ld	a, (0x2000)
	ld	(0x7004), a
	in	a, (0x10)
	ld	(0x7005), a
	ld	a, (marker + 0x4000)
	ld	(0x7007), a
loop:
	out	(0x80), a
	in	a, (0xFC)
	ld	(0x7000), a
	in	a, (0xFF)
	ld	(0x7001), a
	out	(0xC0), a
	in	a, (0xFC)
	ld	(0x7002), a
	in	a, (0xFF)
	ld	(0x7003), a
	jr	loop

nmi:
	push	af
	in	a, (0xBF)
	ld	a, (0x7008)
	inc	a
	ld	(0x7008), a
	pop	af
	retn

vdp_regs:
	.db	0x00, 0xA0, 0x06, 0x80, 0x00, 0x36, 0x07, 0x04
marker:
	.db	0x3C
