| Machine test cartridge: unlocks TMSS when the console has it, sets up the
| VDP, loads the Z80 program placed at 0x8000 of the image (by the test)
| through the bus request, counts vertical and horizontal interrupts and reads
| pad 1. Results in work RAM:
|   0xFF0000.l  vertical interrupts     0xFF0004.l  horizontal interrupts
|   0xFF0008.w  version register        0xFF000A.w  Z80 result (0xFF until read)
|   0xFF000C.w  bus request bit read after leaving reset (0: a request made
|               in reset is granted at once)
|   0xFF000E.w  pad 1 with TH high      0xFF0010.w  pad 1 with TH low
|   0xFF0012.w  0x600D once the Z80 result is in
	.include "m68k_head.inc"
	.include "genesis_vdp.inc"
	m68k_head "SEGA MEGA DRIVE ", "MACHINE TEST", "GM 00000000-00", 0x7FFF, stop, lv4=hint, lv6=vint

	.org 0x200
start:
	move.w	#0x2700, sr
	lea	0xFF0000, a5
	moveq	#0, d0
	move.l	d0, (a5)
	move.l	d0, 4(a5)
	move.w	#0xFF, 10(a5)
	move.b	0xA10001, d0
	move.w	d0, 8(a5)
	btst	#0, d0
	beq.s	1f
	move.l	#0x53454741, 0xA14000		| "SEGA"
1:
	genesis_vdp_regs

	| Z80: take the bus, let it out of reset, wait for the grant.
	move.w	#0x100, 0xA11100
	move.w	#0x100, 0xA11200
	move.w	0xA11100, d0
	lsr.w	#8, d0
	andi.w	#1, d0
	move.w	d0, 12(a5)
3:	btst	#0, 0xA11100
	bne.s	3b
	lea	0x8000, a2			| the Z80 program
	lea	0xA00000, a3
	move.w	#0x1FF, d1
4:	move.b	(a2)+, (a3)+
	dbra	d1, 4b
	move.w	#0, 0xA11200			| reset, release the bus, run
	move.w	#0, 0xA11100
	move.w	#0x100, 0xA11200

	| Pad 1: TH is an output.
	move.b	#0x40, 0xA10009

	move.w	#0x2000, sr
main:
	move.b	#0x40, 0xA10003
	nop
	nop
	move.b	0xA10003, d0
	move.w	d0, 14(a5)
	move.b	#0x00, 0xA10003
	nop
	nop
	move.b	0xA10003, d0
	move.w	d0, 16(a5)
	cmpi.w	#0x600D, 18(a5)
	beq.s	main
	cmpi.l	#5, (a5)
	blt.s	main
	move.w	#0x100, 0xA11100		| fetch the Z80's result
5:	btst	#0, 0xA11100
	bne.s	5b
	moveq	#0, d0
	move.b	0xA01000, d0
	move.w	d0, 10(a5)
	move.w	#0, 0xA11100
	move.w	#0x600D, 18(a5)
	bra.s	main

vint:
	addq.l	#1, 0xFF0000
	rte
hint:
	addq.l	#1, 0xFF0004
	rte
stop:
	bra.s	stop

vdp_regs:
	.word	0x8014		| H-interrupt on
	.word	0x8164		| display, V-interrupt, Mode 5
	.word	0x8A0F		| H-interrupt every 16 lines
	.word	0x8B00
	.word	0x8C81		| H40
	.word	0x8F02
	.word	0x8700
vdp_regs_end:
