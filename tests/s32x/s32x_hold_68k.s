| 68000 part of the held-wait test: enables the adapter, hands the 32X video
| to the SH-2s and reads the frame buffer, which holds it until the video
| comes back; the word read goes to 0xFF0000, then 0x600D to 0xFF0002.
	.text
	.org	0
	.long	0x00FFFE00, start
	.org	0x100
	.ascii	"SEGA 32X        "
	.org	0x200			| the jump table the boot image's vectors name
	.rept	47
	jmp	0x880000 + hi_start
	.endr
start:
	move.w	#0x2700, sr
	jmp	0x880000 + hi_start
	.org	0x3C0
	.ascii	"MARS"
	.long	0x02004000, 0x02004010
	.org	0x400
hi_start:
	move.w	#0x2700, sr
	move.w	#0x0003, 0xA15100
	move.w	#0x8003, 0xA15100
	move.w	0x840000, 0xFF0000
	move.w	#0x600D, 0xFF0002
idle:	bra.s	idle
