| Boot test cartridge without interrupts: sets up the VDP with a blue
| backdrop, loads the Z80 program placed at 0x8000 of the image (by the test)
| through the bus request, then counts frames by watching the V counter
| through the HV counter port. Results in work RAM:
|   0xFF0000.l  frames counted (V counter reaching line 224)
|   0xFF0008.w  version register
|   0xFF000A.w  Z80 result (0xFF until read after 5 frames)
|   0xFF000C.w  0x600D once the Z80 result is in
	.include "m68k_head.inc"
	m68k_head "SEGA MEGA DRIVE ", "BOOT TEST", "GM 00000002-00", 0x7FFF, stop

	.org 0x200
start:
	move.w	#0x2700, sr
	lea	0xFF0000, a5
	moveq	#0, d0
	move.l	d0, (a5)
	move.w	#0xFF, 10(a5)
	move.w	d0, 12(a5)
	move.b	0xA10001, d0
	move.w	d0, 8(a5)

	lea	0xC00004, a1
	lea	0xC00000, a0
	move.w	#0x8004, (a1)
	move.w	#0x8144, (a1)			| display on, Mode 5, no interrupts
	move.w	#0x8C81, (a1)
	move.w	#0x8F02, (a1)
	move.w	#0x8700, (a1)
	move.l	#0xC0000000, (a1)		| CRAM 0: blue
	move.w	#0x0E00, (a0)

	| Z80: take the bus, let it out of reset, give it time to grant.
	move.w	#0x100, 0xA11100
	move.w	#0x100, 0xA11200
	jsr	delay
	lea	0x8000, a2
	lea	0xA00000, a3
	move.l	#0x200, d1
1:	move.b	(a2)+, (a3)+
	addi.l	#-1, d1
	bne.s	1b
	move.w	#0, 0xA11200			| reset, release the bus, run
	move.w	#0, 0xA11100
	move.w	#0x100, 0xA11200

	lea	0xC00008, a4			| V counter byte
main:
2:	cmpi.b	#224, (a4)			| wait for line 224
	bne.s	2b
3:	cmpi.b	#224, (a4)			| and for it to pass
	beq.s	3b
	addq.l	#1, (a5)
	cmpi.w	#0x600D, 12(a5)
	beq.s	main
	cmpi.l	#5, (a5)
	bcs.s	main
	move.w	#0x100, 0xA11100		| fetch the Z80's result
	jsr	delay
	moveq	#0, d0
	move.b	0xA01000, d0
	move.w	d0, 10(a5)
	move.w	#0, 0xA11100
	move.w	#0x600D, 12(a5)
	bra.s	main

| Some hundred CPU cycles.
delay:
	moveq	#40, d2
4:	addi.l	#-1, d2
	bne.s	4b
	rts

stop:
	bra.s	stop
