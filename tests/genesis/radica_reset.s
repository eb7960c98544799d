| Boots from bank 0 of a Radica cartridge, counts the boot, and switches to
| bank 0x20 by reading its register; the code goes on in that bank, whose
| window 0 shows ROM 0x100000, and marks itself done. Bank 0x20 has vectors
| of its own that lead to a failure mark: a reset that left the bank in place
| would start there.
	.equ RESULT, 0xFF0000
	.equ BOOTS, 0xFF0002
	.equ DONE, 0xFF0010
	.org 0
	dc.l 0x00FFFE00
	dc.l main
	.org 0x200
main:
	addq.w #1,BOOTS
	tst.b 0xA13020              | bank 0x20: window 0 shows ROM 0x100000
switched:
	bra.s .                     | never reached: the code goes on in bank 0x20

	.org 0x100000
	dc.l 0x00FFFE00
	dc.l 0x300                  | window 0 offset 0x300: the failure path
	.org 0x100000 + (switched - main) + 0x200
	move.w #0xD0DE,DONE
	bra.s .
	.org 0x100300
	move.w #0x0BAD,RESULT
	move.w #0xD0DE,DONE
	bra.s .
