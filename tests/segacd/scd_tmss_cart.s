| A cartridge that asks for a Sega CD, run on a console with TMSS: once the
| TMSS image has switched it in, it writes a word into each of the Sega CD's
| windows above the cartridge and reads it back, then reads the BIOS and its
| own header. Work RAM afterwards (words):
|   0xFF0000  PRG-RAM window 0x420000, written 0x5A01
|   0xFF0002  Word RAM 0x600000, written 0x5A02
|   0xFF0004  Word RAM 0x620000, written 0x5A03
|   0xFF0006  the BIOS's first word at 0x400000
|   0xFF0008  the cartridge's 0x100 ("SE")
|   0xFF000A  0xC0DE, written last
| The sub CPU is held from power-on, so the PRG-RAM window is open.

	.text
	.org 0
	dc.l	0x00FFFE00
	dc.l	start
	.org 0x100
	.ascii	"SEGA MEGA DRIVE "
	.org 0x120
	.ascii	"CD CARTRIDGE TMSS"
	.org 0x190
	.ascii	"JC              "
	.org 0x1F0
	.ascii	"JUE"
	.org 0x200
start:
	move.w	#0x2700, sr
	lea	0xFF0000, a1
	move.w	#0x5A01, 0x420000
	move.w	#0x5A02, 0x600000
	move.w	#0x5A03, 0x620000
	move.w	0x420000, (a1)+
	move.w	0x600000, (a1)+
	move.w	0x620000, (a1)+
	move.w	0x400000, (a1)+
	move.w	0x100, (a1)+
	move.w	#0xC0DE, (a1)+
park:
	bra.s	park
	.org 0x400
