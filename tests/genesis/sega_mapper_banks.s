| Calls the routine at 0x81000 in window 1 of a Sega-mapper cartridge, switches
| window 1 to bank 5 through its bank register and calls it again; each bank
| holds a routine returning its own bank number. Leaves both
| results and a done mark in work RAM.
	.equ RESULT, 0xFF0000
	.equ DONE, 0xFF0010
	.org 0
	dc.l 0x00FFFE00
	dc.l main
	.org 0x200
main:
	jsr 0x81000
	move.w d0,RESULT
	move.b #5,0xA13003          | register 1: window 1 shows bank 5
	jsr 0x81000
	move.w d0,RESULT+2
	move.w #0xD0DE,DONE
	bra.s .
