| Address errors raised in the middle of ADDX/SUBX -(An),-(An) and of long
| MOVEM (inline and out-of-line lists), 1000 rounds of seven: the handler
| counts them in d7, drops the frame and goes on at a6. MARK writes before
| and after let the test compare the host stack depth.
    .equ    MARK, 0xF00000
    .equ    DONE, 0xF00002

    .org    0
    dc.l    0x00010000              | supervisor stack
    dc.l    start
    dc.l    0                       | bus error
    dc.l    on_address_error

    .org    0x400
start:
    moveq   #0, d7
    move.w  d0, MARK
    move.w  #999, d6
round:
    lea     0x2001, a0
    lea     0x3000, a1
    lea     1f, a6
    addx.l  -(a0), -(a1)            | odd source
1:  lea     0x2000, a0
    lea     0x3001, a1
    lea     2f, a6
    addx.l  -(a0), -(a1)            | odd destination, source value held
2:  lea     0x2000, a0
    lea     0x3001, a1
    lea     3f, a6
    subx.w  -(a0), -(a1)
3:  lea     0x3001, a1
    lea     4f, a6
    movem.l d0-d5, -(a1)            | inline list
4:  lea     0x3001, a1
    lea     5f, a6
    movem.l d0-d7/a0-a5, -(a1)      | out-of-line list
5:  lea     0x3001, a1
    lea     6f, a6
    movem.l (a1)+, d0-d3
6:  lea     0x3001, a1
    lea     7f, a6
    movem.l (a1)+, d0-d5/a2-a5
7:  dbra    d6, round
    move.w  d0, MARK
    move.w  d7, DONE
halt:
    bra.s   halt

on_address_error:
    addq.w  #1, d7
    lea     14(sp), sp
    jmp     (a6)
