; Z80 of the STOP-in-RAM state test (genesis_stop_ram): points the bank
; window at the 68000's work RAM (bank 0x1FE, 0xFF0000), waits a while (the
; 68000 reaches its STOP at 0xFF1000 a few cycles after it lets the Z80 run)
; and writes the word the 68000 left at 0x1F80 (a NOP) over that STOP. Then
; it plays on: each vertical interrupt (mode 1) counts at 0x1100, retunes
; PSG channel 0 with the count and writes the count to work RAM at 0xFF0003.
	.org 0
	di
	ld	sp, 0x1F00
	jp	main

	.org 0x38
	push	af
	push	bc
	ld	a, (0x1100)
	inc	a
	ld	(0x1100), a
	ld	(0x8003), a			; work RAM 0xFF0003
	and	0x0F
	or	0x80
	ld	(0x7F11), a			; channel 0's tone, low 4 bits
	ld	b, 20				; outlast the interrupt's pulse
1:	djnz	1b
	pop	bc
	pop	af
	ei
	reti

main:
	ld	hl, 0x6000			; bank 0x1FE: bits 0-8, lowest first
	ld	(hl), 0
	ld	b, 8
1:	ld	(hl), 1
	djnz	1b
	ld	b, 0
2:	djnz	2b
	ld	a, (0x1F80)
	ld	(0x9000), a			; 0xFF1000, the STOP's first byte
	ld	a, (0x1F81)
	ld	(0x9001), a
	ld	a, 0x90
	ld	(0x7F11), a			; channel 0 at full volume
	xor	a
	ld	(0x1100), a
	im	1
	ei
3:	jr	3b
