| A Mega Drive cartridge for the VM test: a still picture (plane A filled
| with one tile of red, blue and green columns whose lower half is mirrored)
| and a steady PSG tone of 3579545 / (32 x 254) = 440.4 Hz, so the
| appliance's screen and sound can be held against the headless host's.
| Component: VM test (assembled by tests/vm/vm.cmake).

	.text
	.org	0
	dc.l	0x00FFFE00		| initial stack
	dc.l	start			| reset
	.rept	62
	dc.l	idle_exception
	.endr

	.org	0x100
	.ascii	"SEGA MEGA DRIVE "
	.ascii	"(C)KRVN 2026.DEC"
	.ascii	"KORVANE VM TEST CARTRIDGE                       "
	.ascii	"KORVANE VM TEST CARTRIDGE                       "
	.ascii	"GM 00000000-00"
	dc.w	0			| checksum (not checked)
	.ascii	"J               "	| devices: 3-button pad
	dc.l	0x000000, 0x01FFFF	| ROM
	dc.l	0xFF0000, 0xFFFFFF	| work RAM
	.ascii	"            "	| no save RAM
	.ascii	"            "
	.ascii	"                                        "
	.ascii	"JUE             "

	.org	0x200
start:
	move.w	#0x2700, sr
	| Consoles with TMSS keep the VDP locked until "SEGA" is written.
	move.b	0xA10001, d0
	andi.b	#0x0F, d0
	beq.s	1f
	move.l	#0x53454741, 0xA14000
1:
	lea	0xC00004, a0		| VDP control
	lea	0xC00000, a1		| VDP data
	tst.w	(a0)
	lea	vdp_registers(pc), a2
	moveq	#vdp_register_count - 1, d1
2:	move.w	(a2)+, (a0)
	dbra	d1, 2b

	| All of VRAM cleared: no stray sprites, scroll values or patterns.
	move.l	#0x40000000, (a0)
	move.w	#0x7FFF, d1
3:	move.w	#0, (a1)
	dbra	d1, 3b
	move.l	#0x40000010, (a0)	| vertical scroll of both planes 0
	move.l	#0, (a1)

	| Colours 0-3: black, red, blue, green (----BBB-GGG-RRR-).
	move.l	#0xC0000000, (a0)
	move.w	#0x0000, (a1)
	move.w	#0x000E, (a1)
	move.w	#0x0E00, (a1)
	move.w	#0x00E0, (a1)

	| Tile 1 at VRAM 0x0020: rows 0-3 colours 1,1,1,1,2,2,3,3; rows 4-7 mirrored.
	move.l	#0x40200000, (a0)
	moveq	#3, d1
4:	move.l	#0x11112233, (a1)
	dbra	d1, 4b
	moveq	#3, d1
5:	move.l	#0x33221111, (a1)
	dbra	d1, 5b

	| Plane A (VRAM 0xC000, 64 x 32 entries): tile 1 everywhere.
	move.l	#0x40000003, (a0)
	move.w	#64 * 32 - 1, d1
6:	move.w	#1, (a1)
	dbra	d1, 6b

	move.w	#0x8144, (a0)		| display on, mode 5

	| PSG: tone 0 at divider 254, loudest; the other channels silent.
	lea	0xC00011, a3
	move.b	#0x8E, (a3)
	move.b	#0x0F, (a3)
	move.b	#0x90, (a3)
	move.b	#0xBF, (a3)
	move.b	#0xDF, (a3)
	move.b	#0xFF, (a3)

idle:
	bra.s	idle

idle_exception:
	rte

vdp_registers:
	dc.w	0x8004			| no line interrupt
	dc.w	0x8104			| mode 5, display off while setting up
	dc.w	0x8230			| plane A at 0xC000
	dc.w	0x8334			| window at 0xD000
	dc.w	0x8407			| plane B at 0xE000
	dc.w	0x856C			| sprites at 0xD800
	dc.w	0x8700			| backdrop colour 0
	dc.w	0x8AFF
	dc.w	0x8B00			| full-screen scrolling
	dc.w	0x8C81			| 40 cells wide
	dc.w	0x8D3F			| horizontal scroll table at 0xFC00
	dc.w	0x8F02			| address step 2
	dc.w	0x9001			| planes 64 x 32
	dc.w	0x9100			| no window
	dc.w	0x9200
vdp_registers_end:
	.equ	vdp_register_count, (vdp_registers_end - vdp_registers) / 2

	.org	0x20000 - 2
	dc.w	0
