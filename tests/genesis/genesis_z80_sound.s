; Z80 half of the event-log sound test: writes the PSG and the YM2612 as
; fast as it can, for ever, so that its writes fall on every side of the
; frame ends: a tone sweep on PSG channel 0 and the YM's channel 1 keyed on
; and off.
	.org 0
	di
	ld sp, 0x1F00
	ld hl, 0x7F11
	ld ix, 0x4000
	ld (hl), 0x90			; channel 0 at full volume
	ld c, 0
loop:	ld a, c
	and 0x0F
	or 0x80
	ld (hl), a			; tone, low 4 bits
	ld a, c
	rrca
	rrca
	and 0x3F
	ld (hl), a			; tone, high 6 bits
	ld (ix+0), 0x28
	ld a, c
	and 0xF0
	ld (ix+1), a			; key on/off, channel 1
	inc c
	jr loop
