| 68000 part of the 32X cartridges whose SH-2 programs the test drives by
| itself: enables the adapter from the cartridge window and idles.
	.include "s32x_head_68k.inc"
hi_start:
	move.w	#0x0003, 0xA15100
idle:	bra.s	idle
