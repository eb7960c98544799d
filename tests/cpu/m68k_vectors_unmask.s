| An interrupt held back by mask 7 is taken at the boundary right after the
| SR write that unmasks it, for MOVE, ANDI and EORI to SR: the handler marks
| d1, which the instruction after the write would have changed.
    .equ    MARK, 0xF00000
    .equ    DONE, 0xF00002
    .equ    ARM,  0xF00004              | level 4 due 100 cycles after this write

    .org    0
    dc.l    0x00010000
    dc.l    start
    .org    0x70
    dc.l    level4

    .org    0x400
start:
    move.w  #0x2700, sr
    moveq   #0, d1
    move.w  d0, ARM
    bsr.s   wait
    move.w  #0x2300, sr
    addq.w  #1, d1

    move.w  #0x2700, sr
    moveq   #0, d1
    move.w  d0, ARM
    bsr.s   wait
    andi.w  #0xF8FF, sr
    addq.w  #1, d1

    move.w  #0x2700, sr
    moveq   #0, d1
    move.w  d0, ARM
    bsr.s   wait
    eori.w  #0x0700, sr
    addq.w  #1, d1
    move.w  d0, DONE
halt:
    bra.s   halt

wait:
    move.w  #40, d2
1:  dbra    d2, 1b
    rts

level4:
    move.w  d1, MARK
    rte
