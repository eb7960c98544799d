; The prefixed-code rewrite program for RAM at 0 (a flat RAM machine, the
; Mega Drive's Z80 RAM); results at 0x1F0-0x1FF and 0x200 on.
	.equ	RAM, 0
	.include "z80_prefix_rewrite.inc"
