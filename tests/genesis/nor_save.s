| Keeps data in the NOR flash of a MegaWiFi-style cartridge (4 MB on both
| lanes, unlocked at 0xAAB / 0x555, 64 KB sectors) across two runs, running
| from the flash itself. Records the four bytes found at 0x10000 and at
| 0x10080, programs "OLD!" at 0x10080, erases the sector at 0x10000 (noting
| the first byte read while it erases), then programs "NEW1" at 0x10000.
| Work RAM: 0xFF0000 the bytes found at 0x10000, 0xFF0004 those at 0x10080,
| 0xFF0008.b the first byte read while erasing, 0xFF000A the four bytes at
| 0x10080 after the erase, 0xFF000E the four at 0x10000 at the end,
| 0xFF0012.w 0xD0DE when done (0xBAD0 when the erase never finished).
	.equ DATA, 0x10000
	.equ OTHER, 0x10080
	.equ RAM, 0xFF0000
	.equ DONE, 0xFF0012
	.org 0
	dc.l 0x00FFFE00
	dc.l main
	.org 0x100
	.ascii "SEGA MEGAWIFI   "
	.org 0x200
main:
	lea RAM,a1
	lea DATA,a0
	bsr copy4
	lea OTHER,a0
	bsr copy4
	lea OTHER,a0
	lea old(pc),a2
	bsr program4
	| sector erase: AA 55 80 AA 55, then 30 at the sector
	bsr unlock
	move.b #0x80,0xAAB
	bsr unlock
	move.b #0x30,DATA
	move.b DATA,(a1)+
	addq.l #1,a1
	move.l #1000000,d7
poll:
	cmpi.b #0xFF,DATA
	beq.s erased
	subq.l #1,d7
	bne.s poll
	move.w #0xBAD0,DONE
	bra.s .
erased:
	lea OTHER,a0
	bsr copy4
	lea DATA,a0
	lea new(pc),a2
	bsr program4
	lea DATA,a0
	bsr copy4
	move.w #0xD0DE,DONE
	bra.s .

unlock:
	move.b #0xAA,0xAAB
	move.b #0x55,0x555
	rts

| Four bytes from (a0) to (a1)+.
copy4:
	moveq #3,d0
1:	move.b (a0)+,(a1)+
	dbra d0,1b
	rts

| Programs the four bytes at (a2) from (a0) on, each after the program
| command, then waits past the programming delay and touches the flash so
| that the page commits.
program4:
	moveq #3,d0
1:	bsr unlock
	move.b #0xA0,0xAAB
	move.b (a2)+,(a0)+
	dbra d0,1b
	move.w #2000,d1
2:	dbra d1,2b
	tst.b -1(a0)
	rts

old:	.ascii "OLD!"
new:	.ascii "NEW1"
