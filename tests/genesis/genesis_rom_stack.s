| Save-state test cartridge: a legal program whose reset vector puts the
| supervisor stack at 0x100000, in ROM. It masks every interrupt and loops
| on one branch, so no exception ever pushes onto that stack; a state of it
| is a state of a running machine like any other.
	.include "m68k_head.inc"

	.text
	.org 0
	.long 0x00100000, start
	.rept 62
	.long fault
	.endr
	m68k_header "SEGA MEGA DRIVE ", "ROM STACK", "GM 00000000-00", 0xFFFF

	.org 0x200
start:
	move.w	#0x2700, sr
loop:
	bra.s	loop
fault:
	bra.s	fault
