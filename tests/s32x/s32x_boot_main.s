! Boot ROM of the main SH-2 (see s32x_boot.inc): entry at mark + 4.
	.equ	ENTRY_OFFSET, 4
	.equ	BOOT_STACK, 0x06040000
	.include "s32x_boot.inc"
