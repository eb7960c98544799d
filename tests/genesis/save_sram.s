| Keeps four bytes in the cartridge's save RAM across two runs, on whichever
| byte lanes the header gives it: the test fills in the first save byte's
| address (.l at 0x1C0), the step between save bytes (.w at 0x1C4: 1 on both
| lanes, 2 on one) and the save RAM's size in bytes (.l at 0x1C6). Records the
| four bytes found, writes 0xC5, 0x3A, 0x5C, 0xA3, sets a done mark, then
| keeps rewriting the rest of the save RAM with a running count, so the host
| always has something new to save.
| Work RAM: 0xFF0000 the four bytes found, 0xFF0010.w 0xD0DE when done.
	.equ FOUND, 0xFF0000
	.equ DONE, 0xFF0010
	.org 0
	dc.l 0x00FFFE00
	dc.l main
	.org 0x200
main:
	movea.l 0x1C0,a0
	move.w 0x1C4,d1
	move.l 0x1C6,d2
	lea FOUND,a1
	movea.l a0,a2
	moveq #3,d0
found:
	move.b (a2),(a1)+
	adda.w d1,a2
	dbra d0,found
	movea.l a0,a2
	lea known(pc),a3
	moveq #3,d0
put:
	move.b (a3)+,(a2)
	adda.w d1,a2
	dbra d0,put
	move.w #0xD0DE,DONE
	moveq #0,d3
again:
	addq.b #1,d3
	movea.l a2,a4                | the byte after the four
	move.l d2,d4
	subq.l #5,d4                 | dbra count of the bytes after the four
count:
	move.b d3,(a4)
	adda.w d1,a4
	dbra d4,count
	bra.s again

known:	dc.b 0xC5, 0x3A, 0x5C, 0xA3
