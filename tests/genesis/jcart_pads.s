| Reads the J-Cart's two pad sockets through its register window: after
| power-on, with TH raised by a word write, after an even-byte write (no
| effect) and after an odd-byte write that lowers TH again. Leaves the reads
| and a done mark in work RAM.
	.equ RESULT, 0xFF0000
	.equ DONE, 0xFF0010
	.equ JCART, 0x38FFFE
	.org 0
	dc.l 0x00FFFE00
	dc.l main
	.org 0x200
main:
	move.w JCART,RESULT         | TH low from power-on: A and Start halves
	move.w #1,JCART             | bit 0: TH high on both sockets
	move.w JCART,RESULT+2
	move.b JCART,RESULT+4       | even address: socket A (pad 3)
	move.b JCART+1,RESULT+5     | odd address: socket B (pad 4)
	move.b #0,JCART             | even byte write: ignored
	move.w JCART,RESULT+6
	move.b #0,JCART+1           | odd byte write: TH low
	move.w JCART,RESULT+8
	move.w #0xD0DE,DONE
	bra.s .
