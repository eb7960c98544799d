! Boot ROM of the sub SH-2 (see s32x_boot.inc): entry at mark + 8.
	.equ	ENTRY_OFFSET, 8
	.equ	BOOT_STACK, 0x0603C000
	.include "s32x_boot.inc"
