| Cartridge probe: follows a script the test writes at 0x300, entries of
| op.w, address.l, value.w (op 0 ends, 1 writes the word, 2 reads a word into
| the next result slot, 3 writes the value's low byte), then marks itself
| done and loops. Results go to work RAM from 0xFF0000.
	.equ RESULTS, 0xFF0000
	.equ DONE, 0xFF0100
	.equ SCRIPT, 0x300
	.org 0
	dc.l 0x00FFFE00
	dc.l main
	.org 0x200
main:
	lea SCRIPT,a0
	lea RESULTS,a1
next:
	move.w (a0)+,d0
	beq.s finished
	movea.l (a0)+,a2
	move.w (a0)+,d1
	cmpi.w #1,d0
	bne.s not_word
	move.w d1,(a2)
	bra.s next
not_word:
	cmpi.w #2,d0
	bne.s not_read
	move.w (a2),(a1)+
	bra.s next
not_read:
	move.b d1,(a2)
	bra.s next
finished:
	move.w #0xD0DE,DONE
	bra.s .
