; The instruction table assembled for memory served by handlers at 0x8000.
	.include "z80_table.inc"
