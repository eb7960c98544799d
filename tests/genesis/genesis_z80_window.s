; Z80 half of the bank window test: runs the instruction table copied into
; Z80 RAM at 0x1000 (results at 0x1800, its data area then copied to 0x1A00)
; and the same table in the cartridge at 0x10000 through the bank window at
; 0x8000 (results at 0x1900, data area to 0x1B00). Each run starts as line
; 0x10 begins; the V and H counters at its end go to 0x1FE0 (RAM run) and
; 0x1FE2 (window run), and 0x5A to 0x1FF0 once both are done. Then the table
; runs from the window for ever (results at 0x1C00).
	.org 0
	di
	ld sp, 0x1F00
	jp main
	.org 0x08			; the table's RST 0x08
	inc a
	ret
	.org 0x40
main:	ld hl, 0x6000			; bank 2: bits 0-8 of 2, lowest first
	ld (hl), 0
	ld (hl), 1
	ld b, 7
1:	ld (hl), 0
	djnz 1b
	ld ix, 0x1800
	call line_0x10
	call 0x1000
	ld hl, (0x7F08)
	ld (0x1FE0), hl
	ld hl, 0x1E00
	ld de, 0x1A00
	ld bc, 0x40
	ldir
	ld ix, 0x1900
	call line_0x10
	call 0x8000
	ld hl, (0x7F08)
	ld (0x1FE2), hl
	ld hl, 0x1E00
	ld de, 0x1B00
	ld bc, 0x40
	ldir
	ld a, 0x5A
	ld (0x1FF0), a
again:	ld ix, 0x1C00
	call 0x8000
	jr again

; Returns as the V counter turns to 0x10.
line_0x10:
	ld a, (0x7F08)
	cp 0x10
	jr z, line_0x10
1:	ld a, (0x7F08)
	cp 0x10
	jr nz, 1b
	ret
