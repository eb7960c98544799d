| Every shift and rotate at every size, by register counts 0-63 and by the
| immediate counts 1-8, on two patterns (sign bits set, sign bits clear), with
| X alternating. Each case stores the long result and SR at (a0)+; the test
| compares them with a bit-by-bit model of the 68000.
    .equ    TABLE, 0x20000
    .equ    DONE,  0xF00002

    .org    0
    dc.l    0x00010000              | supervisor stack
    dc.l    start

    .org    0x400
.macro BYREG op, sz, pattern
    moveq   #0, d1
1:  move.l  #\pattern, d0
    move.w  d1, d3
    andi.w  #1, d3
    lsl.w   #4, d3
    move.w  d3, ccr
    \op\().\sz d1, d0
    move.w  sr, d2
    move.l  d0, (a0)+
    move.w  d2, (a0)+
    addq.w  #1, d1
    cmpi.w  #64, d1
    bne.s   1b
.endm

.macro BYIMM op, sz, pattern
    .irp    n, 1,2,3,4,5,6,7,8
    move.l  #\pattern, d0
    move.w  #0x10, ccr
    \op\().\sz #\n, d0
    move.w  sr, d2
    move.l  d0, (a0)+
    move.w  d2, (a0)+
    .endr
.endm

.macro ALL pattern
    .irp    op, asl, asr, lsl, lsr, rol, ror, roxl, roxr
    .irp    sz, b, w, l
    BYREG   \op, \sz, \pattern
    BYIMM   \op, \sz, \pattern
    .endr
    .endr
.endm

start:
    lea     TABLE, a0
    ALL     0x80C3A5F1
    ALL     0x3C5A0E4B
    move.w  d0, DONE
halt:
    bra.s   halt
