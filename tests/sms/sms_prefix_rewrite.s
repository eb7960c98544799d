; The prefixed-code rewrite program in the cartridge, building and running
; its cases in the Master System's RAM; results at 0xC1F0-0xC1FF and 0xC200 on.
	.equ	RAM, 0xC000
	.include "z80_prefix_rewrite.inc"
