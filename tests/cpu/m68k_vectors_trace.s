| RTE to an SR with T set: the instruction at the return address runs, then
| the trace exception comes, before the instruction after it.
    .equ    MARK, 0xF00000
    .equ    DONE, 0xF00002

    .org    0
    dc.l    0x00010000
    dc.l    start
    .org    0x24
    dc.l    traced

    .org    0x400
start:
    lea     after, a0
    move.l  a0, -(a7)
    move.w  #0xA700, -(a7)          | T, S, mask 7
    moveq   #0, d1
    rte
after:
    moveq   #1, d1
    moveq   #2, d1
    bra.s   after
traced:
    move.w  d1, MARK
    move.w  d0, DONE
halt:
    bra.s   halt
