| A TMSS boot image for the machine tests: writes "SEGA" to the lock, copies
| a stub to work RAM and runs it there; the stub switches the cartridge in
| and jumps through the cartridge's reset vector.
	.text
	.org 0
	.long 0x00FFFE00, boot
	.org 0x100
boot:
	move.l	#0x53454741, 0xA14000
	lea	stub(pc), a0
	lea	0xFF8000, a1
	move.l	(a0)+, (a1)+
	move.l	(a0)+, (a1)+
	move.l	(a0)+, (a1)+
	move.l	(a0)+, (a1)+
	jmp	0xFF8000
stub:
	move.b	#1, 0xA14101
	movea.l	4, a0
	jmp	(a0)
	.long	0
