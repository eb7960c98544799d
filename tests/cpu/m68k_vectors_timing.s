| Instruction timings between MARK writes: each instruction sits between two
| marks, after a NOP reference pair. The test subtracts the cost of a mark.
    .equ    MARK, 0xF00000
    .equ    DONE, 0xF00002

    .org    0
    dc.l    0x00010000
    dc.l    start

    .org    0x400
start:
    moveq   #5, d1
    move.w  d0, MARK
    nop
    move.w  d0, MARK
    tst.l   d0                      | 4
    move.w  d0, MARK
    clr.l   d0                      | 6
    move.w  d0, MARK
    tst.w   d0                      | 4
    move.w  d0, MARK
    neg.l   d0                      | 6
    move.w  d0, MARK
    lsl.l   d1, d0                  | 8 + 2 x 5
    move.w  d0, MARK
    lsl.b   #8, d0                  | 6 + 16
    move.w  d0, MARK
    mulu.w  #0xFFFF, d0             | 70 + 4 for the immediate word
    move.w  d0, MARK
    move.w  d0, DONE
halt:
    bra.s   halt
