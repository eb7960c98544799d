| A homemade Sega CD BIOS with its sub-CPU program, for the machine tests.
| The main CPU holds the sub CPU, copies the sub program into PRG-RAM through
| its window, hands over a command word and releases the sub CPU. The sub CPU
| answers the command, drives the CD drive (TOC, then a read of 00:02:16),
| takes that sector from the CD data controller through its host data
| register, sums its words and reports them in the status registers; it then
| takes Word RAM from the main CPU, writes its results there and returns it.
| The main CPU copies everything into work RAM at 0xFF0000 and ends with the
| marker 0xC0DE at 0xFF0018.
|
| Work RAM after a good run (words):
|   0xFF0000  status 16 = 0x5542      0xFF0002  status 17 = 0x444E
|   0xFF0004  status 18 = 0x1235      0xFF0006  status 19 = 0x0216 (header)
|   0xFF0008  status 20/21 = 32-bit sum of the sector's 1,024 words
|   0xFF000C  status 22 = first word  0xFF000E  status 23 = backup RAM
|             bytes 0-1 as the sub CPU found them (it leaves 0x5A, 0xA5)
|   0xFF0010  Word RAM: 0x574F, sum low, ~sum low, first word
|   0xFF0018  0xC0DE
|   0xFF001A  the backup-RAM cartridge's bytes 0-1 as the main CPU found
|             them (it leaves 0xC3, 0x3C)

	.include "scd_bios.inc"
	scd_bios_start 0x1234
wait_ready:
	cmp.w	#0x5542, 0x20(a5)
	bne.s	wait_ready
	move.w	#0x0002, 2(a5)		| DMNA: Word RAM to the sub CPU
wait_done:
	cmp.w	#0x444E, 0x22(a5)
	bne.s	wait_done
wait_ret:
	btst	#0, 3(a5)
	beq.s	wait_ret
	lea	0xFF0000, a1
	lea	0x20(a5), a0
	moveq	#7, d0
cstat:	move.w	(a0)+, (a1)+
	dbra	d0, cstat
	lea	0x200000, a0
	moveq	#3, d0
wram:	move.w	(a0)+, (a1)+
	dbra	d0, wram
	moveq	#0, d0
	move.b	0x600001, d0
	lsl.w	#8, d0
	move.b	0x600003, d0
	move.w	d0, 0xFF001A
	move.b	#1, 0x7FFFFF		| cartridge writes on
	move.b	#0xC3, 0x600001
	move.b	#0x3C, 0x600003
	move.b	#0, 0x7FFFFF
	move.w	#0xC0DE, (a1)+
done:	bra.s	done

| ---- the sub CPU's program, run from PRG-RAM address 0 ----------------------
	scd_sub_head
sub_entry:
	lea	0xFF8000, a5
	move.w	0x10(a5), d0		| command 0 from the main CPU
	addq.w	#1, d0
	move.w	d0, 0x24(a5)		| status 2

	move.b	#15, 5(a5)		| CDC: reset
	move.b	#0, 7(a5)
	move.b	#1, 5(a5)		| IFCTRL: data output on
	move.b	#0x02, 7(a5)
	move.b	#10, 5(a5)		| CTRL0: decoder on, writes to the ring
	move.b	#0x84, 7(a5)
	move.b	#0xE0, 7(a5)		| CTRL1: sync, length, descrambling
	move.w	#0x0004, 0x36(a5)	| HOCK

read_loop:
	scd_toc_then_read
	move.l	#100000, d7
poll:	move.b	#1, 5(a5)		| IFSTAT
	move.b	7(a5), d0
	btst	#5, d0			| DECI, 0 = a sector was decoded
	beq.s	decoded
poll_next:
	subq.l	#1, d7
	bne.s	poll
	bra.s	read_loop
decoded:
	moveq	#0, d1
	move.b	#4, 5(a5)		| HEAD0-3, PTL, PTH
	move.b	7(a5), d1
	lsl.l	#8, d1
	move.b	7(a5), d1
	lsl.l	#8, d1
	move.b	7(a5), d1
	move.b	7(a5), d2
	moveq	#0, d3
	moveq	#0, d4
	move.b	7(a5), d3
	move.b	7(a5), d4
	move.b	#15, 5(a5)		| STAT3: the read clears DECI
	move.b	7(a5), d0
	cmp.l	#0x000216, d1
	bne.s	poll_next

	lsl.w	#8, d4
	or.w	d3, d4
	addq.w	#4, d4			| data follows the 4 header bytes
	move.w	#0x0300, 4(a5)		| destination: sub CPU host data
	move.b	#2, 5(a5)		| DBC = 2047, DAC, then DTTRG
	move.b	#0xFF, 7(a5)
	move.b	#0x07, 7(a5)
	move.b	d4, 7(a5)
	lsr.w	#8, d4
	move.b	d4, 7(a5)
	move.b	#0, 7(a5)
	moveq	#0, d5
	moveq	#0, d3
	move.w	#1023, d6
xfer:	btst	#6, 4(a5)		| DSR
	beq.s	xfer
	moveq	#0, d0
	move.w	8(a5), d0
	cmp.w	#1023, d6
	bne.s	not_first
	move.w	d0, d3
not_first:
	add.l	d0, d5
	dbra	d6, xfer

	move.w	d1, 0x26(a5)		| status 3: header seconds and frame
	move.l	d5, d0
	swap	d0
	move.w	d0, 0x28(a5)		| status 4, 5: the sum
	move.w	d5, 0x2A(a5)
	move.w	d3, 0x2C(a5)		| status 6: first word
	moveq	#0, d0			| status 7: backup RAM bytes 0-1 as found,
	move.b	0xFE0001, d0		| then 0x5A, 0xA5 left there
	lsl.w	#8, d0
	move.b	0xFE0003, d0
	move.w	d0, 0x2E(a5)
	move.b	#0x5A, 0xFE0001
	move.b	#0xA5, 0xFE0003
	move.w	#0x5542, 0x20(a5)	| status 0: ready
wait_dmna:
	btst	#1, 3(a5)
	beq.s	wait_dmna
	lea	0x080000, a0
	move.w	#0x574F, (a0)+
	move.w	d5, (a0)+
	move.w	d5, d0
	not.w	d0
	move.w	d0, (a0)+
	move.w	d3, (a0)+
	move.w	#0x0001, 2(a5)		| RET: Word RAM back to the main CPU
	move.w	#0x444E, 0x22(a5)	| status 1: done
sub_idle:
	bra.s	sub_idle

	scd_drive_commands

| The drive command for a read of 00:02:16.
read_cmd:
	dc.w	0x0300, 0x0000, 0x0002, 0x0106, 0x0003
	.balign 2
sub_end:
