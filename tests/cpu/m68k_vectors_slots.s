| The longest translations, run, then overwritten with themselves so that
| each is translated again into a retranslation slot of its own, and run
| again: none may outgrow the slot. Registers kept in the context (d4-d7,
| a3-a6) make the longest host code.
    .equ    DONE, 0xF00002

    .org    0
    dc.l    0x00010000
    dc.l    start
    .org    0x14
    dc.l    ignore                  | divide by zero
    dc.l    ignore                  | CHK

    .org    0x400
start:
    lea     0x4000, a3
    lea     0x5000, a4
    moveq   #2, d5
    moveq   #4, d6
    moveq   #33, d4
    move.l  #0x12345, d7
    moveq   #1, d2
    lea     first, a5
    lea     last, a6
again:
first:
    movem.l d0-d7/a3, -(a7)
    movem.l (a7)+, d0-d7/a3
    movem.l d1-d7/a3-a4, 8(a3,d5.w)
    movem.l 8(a3,d5.w), d1-d7/a3-a4
    movem.w d1-d7/a3-a4, -(a7)
    movem.w (a7)+, d1-d7/a3-a4
    move.l  4(a3,d5.w), 6(a4,d6.l)
    roxl.l  d4, d7
    roxr.w  d4, d7
    asl.l   d4, d7
    lsr.b   d4, d7
    divs.w  6(a3,d5.w), d7
    divu.w  d2, d7
    muls.w  8(a3,d6.w), d7
    addx.l  -(a3), -(a4)
    cmpm.l  (a3)+, (a4)+
    movep.l 0(a3), d7
    movep.l d7, 0(a4)
    chk.w   4(a3,d5.w), d5
    negx.l  4(a3,d5.w)
    bchg    d5, 2(a3,d6.w)
    nbcd    2(a3,d5.w)
    abcd    -(a3), -(a4)
    sbcd    -(a3), -(a4)
last:
    tst.w   d3
    bne.s   finish
    moveq   #1, d3
    | Overwrite every word of the block with itself: each write into
    | translated code makes the instructions there translate again.
    move.l  a5, a0
rewrite:
    move.w  (a0), (a0)+
    cmpa.l  a6, a0
    bcs.s   rewrite
    lea     0x4000, a3
    lea     0x5000, a4
    moveq   #2, d5
    moveq   #4, d6
    bra     again
finish:
    move.w  d0, DONE
halt:
    bra.s   halt
ignore:
    rte
