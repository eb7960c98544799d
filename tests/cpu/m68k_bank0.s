| Bank 0 of the banked window.
	moveq #10,d0
	rts
