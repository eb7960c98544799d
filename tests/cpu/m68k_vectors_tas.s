| TAS on a register and on memory: the test runs it with and without the
| option that drops the write cycle of read-modify-write instructions.
    .equ    DONE, 0xF00002

    .org    0
    dc.l    0x00010000
    dc.l    start

    .org    0x400
start:
    lea     0x2000, a0
    move.b  #0x41, (a0)
    moveq   #0, d1
    tas     (a0)
    move.w  sr, d2                  | N Z from the old value 0x41: both clear
    tas     d1                      | 0 -> 0x80, Z set
    move.w  sr, d3
    move.w  d0, DONE
halt:
    bra.s   halt
