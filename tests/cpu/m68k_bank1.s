| Bank 1 of the banked window.
	move.l #20,d0
	addi.l #1,d0
	rts
