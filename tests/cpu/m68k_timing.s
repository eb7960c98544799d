| Instruction timings: each case sits between two word stamps (8 cycles
| each), so two stamps lie the case's cycles + 8 apart. A stamp of d7 = 1
| leaves Z and N clear for the branches.
	.equ EXIT, 0xE00002
	.equ STAMP, 0xE0000C
	.equ DATA, 0x2000
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x80
	dc.l trap0
	.org 0x100
start:
	lea STAMP,a5
	lea DATA,a0
	lea DATA+0x10,a1
	move.l #0x12345678,d0
	moveq #1,d7
	move.w d7,(a5)
	add.l (a0),d0              | 14
	move.w d7,(a5)
	addq.l #1,d0               | 8
	move.w d7,(a5)
	addi.l #1,d0               | 16
	move.w d7,(a5)
	add.w d0,(a0)              | 12
	move.w d7,(a5)
	cmpi.l #1,d0               | 14
	move.w d7,(a5)
	move.w d0,(a0)             | 8
	move.w d7,(a5)
	move.l (a0),(a1)           | 20
	move.w d7,(a5)
	move.l d0,-(a7)            | 12
	move.w d7,(a5)
	move.l 4(a0),d0            | 16
	move.w d7,(a5)
	move.w -(a1),d0            | 10
	move.w d7,(a5)
	move.w (a1),d0             | 8
	move.w d7,(a5)
	lea 4(a0),a2               | 8
	move.w d7,(a5)
	lea 4(a0,d0.w),a2          | 12
	move.w d7,(a5)
	moveq #0,d1                | 4
	move.w d7,(a5)
	move.l #0x12345,d0         | 12
	move.w d7,(a5)
	cmp.l d1,d0                | 6
	move.w d7,(a5)
	beq.s start                | 8
	move.w d7,(a5)
	beq.w nt2                  | 12
nt2:
	move.w d7,(a5)
	bne.s t1                   | 10
	move.w #0,EXIT
	bra.s .
t1:
	move.w d7,(a5)
	bra.s t2                   | 10
	move.w #0,EXIT
	bra.s .
t2:
	move.w d7,(a5)
	jsr sub1                   | 20 + 16
	move.w d7,(a5)
	lea sub1,a2                | 12
	move.w d7,(a5)
	jsr (a2)                   | 16 + 16
	move.w d7,(a5)
	jmp j1                     | 12
j1:
	move.w d7,(a5)
	move.w #0x2700,sr          | 16
	move.w d7,(a5)
	ori.w #0x0700,sr           | 20
	move.w d7,(a5)
	andi.w #0x27ff,sr          | 20
	move.w d7,(a5)
	add.w d1,a0                | 8
	move.w d7,(a5)
	add.l (a1),a2              | 14
	move.w d7,(a5)
	cmp.l d1,a2                | 6
	move.w d7,(a5)
	move.w d0,4(a0,d1.w)       | 18
	move.w d7,(a5)
	move.w (DATA).w,d0         | 12
	move.w d7,(a5)
	trap #0                    | 34
sub1:
	rts
trap0:
	move.w d7,(a5)
	move.w #0,EXIT
	bra.s .
