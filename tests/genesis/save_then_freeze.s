| Writes 0xC5, 0x3A, 0x5C, 0xA3 into the odd-lane save RAM its header
| declares at 0x200001, then writes to the VDP's HV counter port, a bus fault
| that ends the program under the default freeze action.
	.org 0
	dc.l 0x00FFFE00
	dc.l main
	.org 0x1B0
	.ascii "RA"
	dc.b 0xF8, 0x20
	dc.l 0x200001, 0x203FFF
	.org 0x200
main:
	lea 0x200001,a0
	move.b #0xC5,(a0)
	move.b #0x3A,2(a0)
	move.b #0x5C,4(a0)
	move.b #0xA3,6(a0)
	move.w #0,0xC00008
	bra.s .
