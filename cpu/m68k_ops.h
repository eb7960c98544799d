// The 68000 instruction translators that the translation driver's `m68k_impls`
// table points at, and the host helpers their generated code calls.
// Component: 68000 recompiler (m68k_ops_move.cpp, m68k_ops_flow.cpp, m68k_ops_bits.cpp).
#pragma once
#include <cstdint>

#include "cpu/m68k_core_x86.h"

// Row kinds of the driver's table (m68k_core_x86.h):
//   IMPL_INST    void f(m68k_options *, m68kinst *)
//   IMPL_OPS     void f(m68k_options *, m68kinst *, host_ea *src, host_ea *dst)
//   IMPL_ARITH   translate_m68k_arith, IMPL_UNARY translate_m68k_unary, with the row's mask.
// translate_m68k_unary works on the destination, or on the source when the
// instruction has no destination (TST, SWAP).
//
// Rows by operation:
//   ADD SUB                    IMPL_ARITH  X | N | Z | V | C     translate_m68k_arith
//   ADDX SUBX                  IMPL_ARITH  X | N | V | C         translate_m68k_arith
//   AND OR EOR                 IMPL_ARITH  N | Z | V0 | C0       translate_m68k_arith
//   CLR                        IMPL_UNARY  N0 | Z1 | V0 | C0     translate_m68k_unary
//   NEG                        IMPL_UNARY  X | N | Z | V | C     translate_m68k_unary
//   NOT                        IMPL_UNARY  N | Z | V | C         translate_m68k_unary
//   SWAP TST                   IMPL_UNARY  N | Z | V0 | C0       translate_m68k_unary
//   ABCD SBCD NBCD, ASL LSL, ASR, LSR, ROL ROR ROXL ROXR, BTST BSET BCLR BCHG,
//   MULU MULS, DIVU DIVS, NEGX, EXG, CHK, MOVE from SR      IMPL_OPS
//   every other operation (ILLEGAL, INVALID, A_LINE, F_LINE: translate_m68k_illegal;
//   ANDI/ORI to CCR/SR: translate_m68k_andi_ori_ccr_sr; MOVE to CCR/SR:
//   translate_m68k_move_ccr_sr; JMP JSR: translate_m68k_jmp_jsr; LEA PEA:
//   translate_m68k_lea_pea)                                   IMPL_INST

// ---- data movement and arithmetic (m68k_ops_move.cpp) ----------------------
void translate_m68k_arith(m68k_options *opts, m68kinst *inst, uint32_t flag_mask, host_ea *src_op,
                          host_ea *dst_op);                                   // ADD SUB ADDX SUBX AND OR EOR
void translate_m68k_unary(m68k_options *opts, m68kinst *inst, uint32_t flag_mask, host_ea *src_op,
                          host_ea *dst_op);                                   // CLR NEG NOT SWAP TST
void translate_m68k_cmp(m68k_options *opts, m68kinst *inst);                  // CMP CMPA CMPI CMPM
void translate_m68k_negx(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op);
void translate_m68k_exg(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op);
void translate_m68k_ext(m68k_options *opts, m68kinst *inst);
void translate_m68k_move(m68k_options *opts, m68kinst *inst);                 // MOVE MOVEA MOVEQ
void translate_m68k_movem(m68k_options *opts, m68kinst *inst);
void translate_m68k_movep(m68k_options *opts, m68kinst *inst);
void translate_m68k_lea_pea(m68k_options *opts, m68kinst *inst);
void translate_m68k_move_usp(m68k_options *opts, m68kinst *inst);
void translate_m68k_tas(m68k_options *opts, m68kinst *inst);
void translate_m68k_nop(m68k_options *opts, m68kinst *inst);

// ---- shifts, rotates, bits, BCD, multiply, divide (m68k_ops_bits.cpp) ------
void translate_m68k_sl(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op);  // ASL LSL
void translate_m68k_asr(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op);
void translate_m68k_lsr(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op);
void translate_m68k_rot(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op); // ROL ROR ROXL ROXR
void translate_m68k_bit(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op); // BTST BSET BCLR BCHG
void translate_m68k_abcd_sbcd(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op); // ABCD SBCD NBCD
void translate_m68k_mul(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op); // MULU MULS
void translate_m68k_div(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op); // DIVU DIVS

// Called by generated code with the context saved. Cycle counts are 68000 cycles.
uint32_t mulu_cycles(uint16_t value);
uint32_t muls_cycles(uint16_t value);
// Divisor given shifted left 16. Result: remainder in bits 16-31, quotient in
// bits 0-15 (divs: the dividend unchanged on overflow, N Z V set in the
// context). Both add their time x clock divider to current_cycle.
uint32_t divu(uint32_t dividend, m68k_context *context, uint32_t divisor_shift);
uint32_t divs(uint32_t dividend, m68k_context *context, uint32_t divisor_shift);

// ---- program flow, exceptions, status register (m68k_ops_flow.cpp) ---------
void translate_m68k_bcc(m68k_options *opts, m68kinst *inst);
void translate_m68k_bsr(m68k_options *opts, m68kinst *inst);
void translate_m68k_dbcc(m68k_options *opts, m68kinst *inst);
void translate_m68k_scc(m68k_options *opts, m68kinst *inst);
void translate_m68k_jmp_jsr(m68k_options *opts, m68kinst *inst);              // JMP JSR
void translate_m68k_rts(m68k_options *opts, m68kinst *inst);
void translate_m68k_rtr(m68k_options *opts, m68kinst *inst);
void translate_m68k_rte(m68k_options *opts, m68kinst *inst);
void translate_m68k_trap(m68k_options *opts, m68kinst *inst);
void translate_m68k_trapv(m68k_options *opts, m68kinst *inst);
void translate_m68k_illegal(m68k_options *opts, m68kinst *inst);              // ILLEGAL, invalid, line A, line F
void translate_m68k_chk(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op);
void translate_m68k_andi_ori_ccr_sr(m68k_options *opts, m68kinst *inst);     // ANDI/ORI to CCR/SR
void translate_m68k_eori_ccr_sr(m68k_options *opts, m68kinst *inst);
// Takes the instruction alone: the privilege check comes before the operand.
void translate_m68k_move_ccr_sr(m68k_options *opts, m68kinst *inst);        // MOVE to CCR, MOVE to SR
void translate_m68k_move_from_sr(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op);
void translate_m68k_stop(m68k_options *opts, m68kinst *inst);
void translate_m68k_reset(m68k_options *opts, m68kinst *inst);
void translate_m68k_link(m68k_options *opts, m68kinst *inst);
void translate_m68k_unlk(m68k_options *opts, m68kinst *inst);

// ---- shared by the three translator files ------------------------------------
// Calls a C function with the context saved: up to three arguments from host
// registers (the context register may be one of them); the 32-bit result is
// left in scratch1 and the context is loaded again afterwards.
void m68k_ops_call_c(m68k_options *opts, code_ptr fun, uint32_t num_args, uint8_t a0, uint8_t a1,
                     uint8_t a2);
// Forward jump with a 32-bit displacement, patched by m68k_ops_land once the
// target is reached; returns the displacement field.
code_ptr m68k_ops_jcc_fwd(m68k_options *opts, uint8_t cc);
code_ptr m68k_ops_jmp_fwd(m68k_options *opts);
void     m68k_ops_land(m68k_options *opts, code_ptr disp);
// Jump to the host code of a 68000 address when `cc` holds, deferred when the
// target is not translated yet.
void     m68k_ops_jcc_abs(m68k_options *opts, uint8_t cc, uint32_t address);
