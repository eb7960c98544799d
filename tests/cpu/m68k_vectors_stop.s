| STOP waits for a level 4 interrupt that the test makes due at cycle 5000;
| its handler marks the time and ends the run. RESET before it calls the
| context's reset hook and takes 132 cycles between two marks.
    .equ    MARK, 0xF00000
    .equ    DONE, 0xF00002

    .org    0
    dc.l    0x00010000
    dc.l    start
    .org    0x70
    dc.l    level4

    .org    0x400
start:
    move.w  d0, MARK
    reset
    move.w  d0, MARK
    stop    #0x2000                 | supervisor, mask 0
    move.w  #0x1234, d1             | not reached: the handler ends the run
level4:
    move.w  d0, MARK
    move.w  d0, DONE
halt:
    bra.s   halt
