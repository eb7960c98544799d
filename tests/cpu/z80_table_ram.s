; The instruction table assembled for Z80 RAM at 0x1000.
	.include "z80_table.inc"
