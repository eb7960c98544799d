| Bit-bangs a 2048-byte I2C EEPROM wired to the word at 0x200000 (SCL on data
| bit 8, SDA on bit 0, SDA read back on bit 0): reads the four bytes at 0x123
| as found, writes "KRVN" there with a page write, reads it back with a random
| read, and leaves the bytes read, an acknowledge summary, the bytes found
| (0xFF0008) and a done mark in work RAM.
| Lines: d5 = SDA (0 or 1), d6 = SCL (0 or 0x100). d4 counts missing acknowledges.
	.equ EEP, 0x200000
	.equ RESULT, 0xFF0000
	.equ FOUND, 0xFF0008
	.equ DONE, 0xFF0010
	.org 0
	dc.l 0x00FFFE00
	dc.l main
	.org 0x200
main:
	lea RESULT,a0
	moveq #0,d4
	moveq #1,d5
	move.w #0x100,d6
	jsr setline
	lea FOUND,a0
	jsr read4
	lea RESULT,a0
	jsr i2c_start
	move.b #0xA2,d0             | write, block 1
	jsr send
	move.b #0x23,d0
	jsr send
	lea text(pc),a1
	moveq #4,d3
wloop:
	move.b (a1)+,d0
	jsr send
	add.w #-1,d3
	bne.s wloop
	jsr i2c_stop
	jsr read4
	move.b d4,(a0)+
	move.w #0xD0DE,DONE
	bra.s .

| Random read of the four bytes at 0x123 into (a0)+: address, repeated
| START, read.
read4:
	jsr i2c_start
	move.b #0xA2,d0
	jsr send
	move.b #0x23,d0
	jsr send
	jsr i2c_start
	move.b #0xA3,d0
	jsr send
	moveq #4,d3
rloop:
	jsr recv
	move.b d0,(a0)+
	add.w #-1,d3
	beq.s rdone
	moveq #0,d5                 | acknowledge: more bytes wanted
	jsr clock
	bra.s rloop
rdone:
	moveq #1,d5                 | no acknowledge after the last byte
	jsr clock
	jsr i2c_stop
	rts

setline:
	move.w d5,d7
	add.w d6,d7
	move.w d7,EEP
	rts
sda_hi:	moveq #1,d5
	bra.s setline
sda_lo:	moveq #0,d5
	bra.s setline
scl_hi:	move.w #0x100,d6
	bra.s setline
scl_lo:	moveq #0,d6
	bra.s setline
| One SCL pulse with SDA as it is.
clock:
	jsr setline
	jsr scl_hi
	jsr scl_lo
	rts

i2c_start:
	jsr sda_hi
	jsr scl_hi
	jsr sda_lo                  | SDA falls while SCL is high
	jsr scl_lo
	rts
i2c_stop:
	jsr sda_lo
	jsr scl_hi
	jsr sda_hi                  | SDA rises while SCL is high
	rts

| Sends d0 MSB first; counts a missing acknowledge in d4.
send:
	moveq #8,d2
sbit:
	moveq #0,d5
	add.b d0,d0                 | next bit into carry
	bcc.s 1f
	moveq #1,d5
1:	jsr clock
	add.w #-1,d2
	bne.s sbit
	jsr sda_hi                  | release SDA for the acknowledge
	jsr scl_hi
	move.w EEP,d1
	cmp.w #0,d1
	beq.s 2f
	add.b #1,d4
2:	jsr scl_lo
	rts

| Receives a byte into d0 (the acknowledge is the caller's).
recv:
	jsr sda_hi
	moveq #8,d2
	moveq #0,d0
rbit:
	jsr scl_hi
	move.w EEP,d1
	add.b d0,d0
	add.b d1,d0
	jsr scl_lo
	add.w #-1,d2
	bne.s rbit
	rts

text:	.ascii "KRVN"
