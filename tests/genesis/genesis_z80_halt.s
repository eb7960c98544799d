; Z80 of the HALT restore test, copied to Z80 RAM at 0 by the loader
; cartridge. Points the bank window at 0x18000, where the test puts
; genesis_z80_halt_wait, copies that code to 0x1000 as well, marks 0x1F80
; with 0x5A and jumps to the copy that the window's byte at 0xFFF0 names:
; 0 the one in the window (0x8000), else the one in Z80 RAM (0x1000).
	.org 0
	di
	ld sp, 0x1F00
	ld hl, 0x6000			; bank 3: bits 0-8 of 3, lowest first
	ld (hl), 1
	ld (hl), 1
	ld b, 7
1:	ld (hl), 0
	djnz 1b
	ld hl, 0x8000
	ld de, 0x1000
	ld bc, 0x10
	ldir
	ld a, 0x5A
	ld (0x1F80), a
	ld a, (0xFFF0)
	or a
	jp z, 0x8000
	jp 0x1000
