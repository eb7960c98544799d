; The program of the fuzz targets' Master System, Game Gear, SG-1000,
; SC-3000 and ColecoVision images (fuzz/fuzz_machine.h holds its bytes), at
; 0: it counts in RAM and writes to the VDP's data port (0xBE on all of
; them), in a loop, so that a queued write a state left behind meets the
; next one. The count sits where an older form of the program had it, so
; that states taken of that form still run on whole instructions. Built as
; the tests' programs are: z80-unknown-coff-as -z80, linked at 0.
	.org 0
	di
	ld	hl, 0xC000
loop:
	inc	(hl)
	out	(0xBE), a
	jr	loop
