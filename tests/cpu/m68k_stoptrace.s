| STOP and the trace bit. The trace handler counts its calls at COUNT and
| probes the SR and PC of each frame; the instruction after each STOP sets
| MARK. The word at 0x400 selects the entry:
|   0  SR 0xA700, STOP #0x2700: traced, the trace comes at once
|   1  SR 0xA700, STOP #0xA700: traced, and tracing goes on after it
|   2  SR 0x2700, STOP #0xA700: not traced (T is clear as it begins), waits
|   3  user mode with T, STOP: privilege violation, no trace
| A stamp before each SR write times the way to the trace handler. The
| addresses the test checks against are listed at 0x380.
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.equ STAMP, 0xE0000C
	.equ COUNT, 0x2000
	.equ MARK, 0x2002
	.org 0
	dc.l 0x00100000
	dc.l start
	.org 0x20
	dc.l privilege
	dc.l traced
	.org 0x7C
	dc.l level7
	.org 0x100
start:
	lea STAMP,a5
	move.w 0x400,d0
	add.w d0,d0
	add.w d0,d0
	lea entries(pc),a0
	movea.l (a0,d0.w),a0
	jmp (a0)
entries:
	dc.l entry0, entry1, entry2, entry3

entry0:
	move.w d7,(a5)
	move.w #0xA700,sr
stop0:
	stop #0x2700
	move.w #1,MARK
	bra.w tail
entry1:
	move.w d7,(a5)
	move.w #0xA700,sr
stop1:
	stop #0xA700
	move.w #1,MARK
	bra.w tail
entry2:
	move.w d7,(a5)
	move.w #0x2700,sr
stop2:
	stop #0xA700
	move.w #1,MARK
	bra.w tail
entry3:
	lea 0x80000,a0
	move.l a0,usp
	move.w #0x8700,sr
stop3:
	stop #0x2700
	move.w #1,MARK
	bra.w tail

tail:
	move.w #0x2700,sr
done:
	move.w #0,EXIT
	bra.s .

traced:
	move.w d7,(a5)
	addq.w #1,COUNT
	moveq #0,d1
	move.w (a7),d1
	move.l d1,PROBE
	move.l 2(a7),PROBE
	rte

privilege:
	moveq #0,d1
	move.w (a7),d1
	move.l d1,PROBE
	move.l 2(a7),PROBE
	move.w #0,EXIT
	bra.s .

level7:
	rte

	.org 0x380
	dc.l stop0, stop1, stop2, stop3, tail, done
	.org 0x400
	dc.w 0
