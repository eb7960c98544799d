| The last two instructions of flat RAM before the banked window.
	moveq #7,d1
	moveq #8,d2
