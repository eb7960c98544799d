| A static bit number: its operand is an immediate.
	btst #3,d0
