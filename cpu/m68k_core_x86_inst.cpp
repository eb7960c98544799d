// The 68000 translator table (`m68k_impls`, one row per decoder operation)
// and the driver step that prepares a row's operands and calls its
// translator. The translators live in m68k_ops_*.cpp.
// Component: m68k_core (CPU recompilers).
#include "cpu/m68k_ops.h"

// Holds the table that maps each decoder operation to its translator, and the driver that looks an
// instruction up there and emits its body. A row's kind decides how much the driver does first:
// some translators get only the decoded instruction, while the others get source and destination
// already turned into host operands. Preparation runs source first, then destination, then at most
// one cycle check, and only then the translator. Rows that share a translator differ in their flag
// mask or are told apart through the instruction itself.
static bool is_memory_mode(uint8_t mode)
{
	// The test is an inclusive range, so it depends on the decoder's enum keeping the memory modes
	// contiguous between these two values.
	return mode >= EA_AIND && mode <= EA_PC_INDEX8;
}

// ---- the table ---------------------------------------------------------------------

#define ROW_INST(fun)      {IMPL_INST, 0, fun, nullptr, nullptr}
// The initialisers are positional and must follow the member order of m68k_impl; only the pointer
// that matches the kind is non-null.
#define ROW_OPS(fun)       {IMPL_OPS, 0, nullptr, fun, nullptr}
#define ROW_ARITH(m, fun)  {IMPL_ARITH, m, nullptr, nullptr, fun}
#define ROW_UNARY(m, fun)  {IMPL_UNARY, m, nullptr, nullptr, fun}

// Rows are matched to operations by position alone, so their order must be that of the decoder's
// enum; a row inserted in the wrong place shifts every later operation to another translator. Rows
// left off the end would be zero-filled, which is IMPL_NONE. As a mask example, CLR's N0 | Z1 | V0
// | C0 is 0x0008 + 0x0080 + 0x0200 + 0x1000 = 0x1288: clear N, V and C, set Z, and leave X alone
// because its group is empty.
m68k_impl const m68k_impls[OP68_COUNT] = {
	ROW_OPS(translate_m68k_abcd_sbcd),                          // ABCD
	ROW_ARITH(X | N | Z | V | C, translate_m68k_arith),         // ADD
	ROW_ARITH(X | N | V | C, translate_m68k_arith),             // ADDX  (Z only cleared)
	ROW_ARITH(N | Z | V0 | C0, translate_m68k_arith),           // AND
	ROW_INST(translate_m68k_andi_ori_ccr_sr),                   // ANDI_CCR
	ROW_INST(translate_m68k_andi_ori_ccr_sr),                   // ANDI_SR
	ROW_OPS(translate_m68k_sl),                                 // ASL
	ROW_OPS(translate_m68k_asr),                                // ASR
	ROW_INST(translate_m68k_bcc),                               // BCC
	ROW_OPS(translate_m68k_bit),                                // BCHG
	ROW_OPS(translate_m68k_bit),                                // BCLR
	ROW_OPS(translate_m68k_bit),                                // BSET
	ROW_INST(translate_m68k_bsr),                               // BSR
	ROW_OPS(translate_m68k_bit),                                // BTST
	ROW_OPS(translate_m68k_chk),                                // CHK
	ROW_UNARY(N0 | Z1 | V0 | C0, translate_m68k_unary),         // CLR
	ROW_INST(translate_m68k_cmp),                               // CMP
	ROW_INST(translate_m68k_dbcc),                              // DBCC
	ROW_OPS(translate_m68k_div),                                // DIVS
	ROW_OPS(translate_m68k_div),                                // DIVU
	ROW_ARITH(N | Z | V0 | C0, translate_m68k_arith),           // EOR
	ROW_INST(translate_m68k_eori_ccr_sr),                       // EORI_CCR
	ROW_INST(translate_m68k_eori_ccr_sr),                       // EORI_SR
	ROW_OPS(translate_m68k_exg),                                // EXG
	ROW_INST(translate_m68k_ext),                               // EXT
	ROW_INST(translate_m68k_illegal),                           // ILLEGAL
	ROW_INST(translate_m68k_jmp_jsr),                           // JMP
	ROW_INST(translate_m68k_jmp_jsr),                           // JSR
	ROW_INST(translate_m68k_lea_pea),                           // LEA
	ROW_INST(translate_m68k_link),                              // LINK
	ROW_OPS(translate_m68k_sl),                                 // LSL
	ROW_OPS(translate_m68k_lsr),                                // LSR
	ROW_INST(translate_m68k_move),                              // MOVE
	ROW_INST(translate_m68k_move_ccr_sr),                       // MOVE_CCR
	ROW_OPS(translate_m68k_move_from_sr),                       // MOVE_FROM_SR
	ROW_INST(translate_m68k_move_ccr_sr),                       // MOVE_SR
	ROW_INST(translate_m68k_move_usp),                          // MOVE_USP
	ROW_INST(translate_m68k_movem),                             // MOVEM
	ROW_INST(translate_m68k_movep),                             // MOVEP
	ROW_OPS(translate_m68k_mul),                                // MULS
	ROW_OPS(translate_m68k_mul),                                // MULU
	ROW_OPS(translate_m68k_abcd_sbcd),                          // NBCD
	ROW_UNARY(X | N | Z | V | C, translate_m68k_unary),         // NEG
	ROW_OPS(translate_m68k_negx),                               // NEGX
	ROW_INST(translate_m68k_nop),                               // NOP
	ROW_UNARY(N | Z | V | C, translate_m68k_unary),             // NOT
	ROW_ARITH(N | Z | V0 | C0, translate_m68k_arith),           // OR
	ROW_INST(translate_m68k_andi_ori_ccr_sr),                   // ORI_CCR
	ROW_INST(translate_m68k_andi_ori_ccr_sr),                   // ORI_SR
	ROW_INST(translate_m68k_lea_pea),                           // PEA
	ROW_INST(translate_m68k_reset),                             // RESET
	ROW_OPS(translate_m68k_rot),                                // ROL
	ROW_OPS(translate_m68k_rot),                                // ROR
	ROW_OPS(translate_m68k_rot),                                // ROXL
	ROW_OPS(translate_m68k_rot),                                // ROXR
	ROW_INST(translate_m68k_rte),                               // RTE
	ROW_INST(translate_m68k_rtr),                               // RTR
	ROW_INST(translate_m68k_rts),                               // RTS
	ROW_OPS(translate_m68k_abcd_sbcd),                          // SBCD
	ROW_INST(translate_m68k_scc),                               // SCC
	ROW_INST(translate_m68k_stop),                              // STOP
	ROW_ARITH(X | N | Z | V | C, translate_m68k_arith),         // SUB
	ROW_ARITH(X | N | V | C, translate_m68k_arith),             // SUBX  (Z only cleared)
	ROW_UNARY(N | Z | V0 | C0, translate_m68k_unary),           // SWAP
	ROW_INST(translate_m68k_tas),                               // TAS
	ROW_INST(translate_m68k_trap),                              // TRAP
	ROW_INST(translate_m68k_trapv),                             // TRAPV
	ROW_UNARY(N | Z | V0 | C0, translate_m68k_unary),           // TST
	ROW_INST(translate_m68k_unlk),                              // UNLK
	ROW_INST(translate_m68k_illegal),                           // INVALID
	ROW_INST(translate_m68k_illegal),                           // A_LINE
	ROW_INST(translate_m68k_illegal),                           // F_LINE
};

// Returns true once a translator has been called, and false, with nothing emitted, when the row
// has none.
bool m68k_translate_body(m68k_options *opts, m68kinst *inst)
{
	// inst->op indexes the table directly, so it must be below OP68_COUNT.
	m68k_impl const *impl = &m68k_impls[inst->op];
	switch (impl->kind) {
	case IMPL_INST:
		// These translators prepare whatever operands they need themselves, and the cycle check
		// below is not emitted for them here.
		impl->inst_fun(opts, inst);
		return true;
	case IMPL_OPS:
	case IMPL_ARITH:
	case IMPL_UNARY: {
		// An operand whose mode is EA_NONE keeps this default, the constant 0, so translators
		// receive initialised descriptors even for one-operand instructions.
		host_ea src = {EA_HOST_IMMED, 0, 0}, dst = {EA_HOST_IMMED, 0, 0};
		bool charged = false;
		if (inst->src.addr_mode != EA_NONE) {
			charged = translate_m68k_op(inst, &src, opts, false);
		}
		if (inst->dst.addr_mode != EA_NONE) {
			// The call stands left of || on purpose: with charged first, a source that had charged
			// time would short-circuit it and the destination would never be prepared.
			charged = translate_m68k_op(inst, &dst, opts, true) || charged;
			// With two memory operands, the descriptor from the source's preparation no longer
			// applies once the destination is prepared; the translator is told to take the source
			// from scratch2 instead. Destination preparation must therefore leave the source value
			// there.
			if (is_memory_mode(inst->src.addr_mode) && is_memory_mode(inst->dst.addr_mode)) {
				src = {EA_HOST_REG, (uint8_t)opts->gen.scratch2, 0};
			}
		}
		// One check covers both operands, and it is emitted before the operation itself. It is
		// left out when neither preparation charged time.
		if (charged) {
			m68k_check_cycles_int_latch(opts);
		}
		if (impl->kind == IMPL_OPS) {
			impl->ops_fun(opts, inst, &src, &dst);
		} else {
			// The mask lets one translator serve several rows: ADD passes 0x4924 and ADDX 0x4824,
			// the same bits without Z (0x0100).
			impl->mask_fun(opts, inst, impl->mask, &src, &dst);
		}
		return true;
	}
	// IMPL_NONE ends up here, leaving the caller to handle the untranslated operation.
	default:
		return false;
	}
}
