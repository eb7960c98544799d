| 68000 part of the 32X cartridges whose SH-2 programs the test drives by
| itself: enables the adapter from the cartridge window and idles.
	.text
	.org	0
	.long	0x00FFFE00, start
	.org	0x100
	.ascii	"SEGA 32X        "
	.org	0x200
start:
	move.w	#0x2700, sr
	jmp	0x880000 + hi_start
	.org	0x3C0
	.ascii	"MARS"
	.long	0x02004000, 0x02004010
	.org	0x400
hi_start:
	move.w	#0x0003, 0xA15100
idle:	bra.s	idle
