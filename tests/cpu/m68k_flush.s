| More translated code than a small code-memory cap holds, run several times
| so that the translations are dropped again and again while the program
| runs: a long straight-line stretch reached by a static call, a long chain
| of short streams each branching to the next (one translation request finds
| them all as jump targets), many small subroutines reached through a
| register, each saving and restoring a long register list (out-of-line
| MOVEM routines), and a routine in work RAM whose immediate operand is
| rewritten on every pass. d0 and d1 sum every step, hop and subroutine, d2
| what the rewritten routine returns; the three are probed at the end.
	.equ EXIT, 0xE00002
	.equ PROBE, 0xE00008
	.equ WRAM, 0xF00000
	.equ PASSES, 4
	.equ STEPS, 32768       | steps of the stretch, 10 bytes each
	.equ FUNCS, 512         | subroutines, FUNC_SIZE bytes each
	.equ FUNC_SIZE, 18
	.equ HOPS, 65536        | streams of the chain, 12 bytes each
	.org 0
	dc.l 0x00400000
	dc.l start
	.org 0x100
start:
	moveq #0,d0
	moveq #0,d1
	moveq #0,d2
	lea WRAM,a2
	move.l routine(pc),(a2)
	move.l routine+4(pc),4(a2)
	moveq #PASSES-1,d7
pass:
	jsr stretch
	jsr chain
	lea funcs,a1
	move.w #FUNCS-1,d6
calls:
	jsr (a1)
	lea FUNC_SIZE(a1),a1
	dbra d6,calls
	move.w d7,4(a2)         | the low word of the routine's immediate
	jsr (a2)
	add.l d3,d2
	dbra d7,pass
	move.l d0,PROBE
	move.l d1,PROBE
	move.l d2,PROBE
	move.w #0,EXIT
	bra.s .

routine:
	move.l #0x12340000,d3
	rts

| Every step adds its own constant, so a step skipped, run twice or run with
| another step's code changes both sums.
stretch:
	.set k, 1
	.rept STEPS
	addi.l #(k * 0x9E3779B1) & 0xFFFFFFFF,d0
	rol.l #1,d0
	eor.l d0,d1
	.set k, k+1
	.endr
	rts

chain:
	.set k, 1
	.rept HOPS
	addi.l #k * 0x00010003,d0
	eor.l d0,d1
	bra.w .+4
	.set k, k+1
	.endr
	rts

funcs:
	.set k, 0
	.rept FUNCS
	.if k % 4 == 0
	movem.l d2-d7/a0-a5,-(sp)
	.elseif k % 4 == 1
	movem.l d3-d7/a0-a6,-(sp)
	.elseif k % 4 == 2
	movem.l d2-d6/a0-a6,-(sp)
	.else
	movem.l d2-d7/a1-a6,-(sp)
	.endif
	addi.l #k * 0x01000193,d0
	eor.l d0,d1
	.if k % 4 == 0
	movem.l (sp)+,d2-d7/a0-a5
	.elseif k % 4 == 1
	movem.l (sp)+,d3-d7/a0-a6
	.elseif k % 4 == 2
	movem.l (sp)+,d2-d6/a0-a6
	.else
	movem.l (sp)+,d2-d7/a1-a6
	.endif
	rts
	.set k, k+1
	.endr
funcs_end:
	.if funcs_end - funcs - FUNCS * FUNC_SIZE
	.error "the subroutines are not FUNC_SIZE bytes each"
	.endif
