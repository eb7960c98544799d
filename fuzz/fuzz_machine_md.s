| The program of the fuzz targets' Mega Drive images (fuzz/fuzz_machine.h
| holds its bytes), at 0x200: it sets the VDP's autoincrement, counts in work
| RAM, reads a cartridge byte and writes it to the VDP's data port, in a loop,
| so that a frame does something with every part a state holds, the FIFO
| included: a queued write a state left behind meets the next one.
| Each instruction up to the data-port write sits where an older form of the
| program had one, so that states taken of that form still run on whole
| instructions. Built as the tests' programs are:
|   m68k-linux-gnu-as -m68000 --register-prefix-optional, linked at 0x200.
	.text
loop:
	move.w	#0x8F02, 0xC00004	| autoincrement 2
	addq.b	#1, 0xFF0000
	move.b	0x200001, d0
	move.w	d0, 0xC00000		| the data port
	bra.s	loop
