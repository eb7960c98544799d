// 68000 translators for data movement and integer arithmetic: ADD/SUB/logic
// with their X forms, CMP, the one-operand group, MOVE, MOVEM, MOVEP, LEA/PEA,
// EXT/EXG, MOVE USP, TAS and NOP; also the helpers the translator files share.
// Component: m68k_core (CPU recompilers).
#include <cstdlib>

#include "core/util.h"
#include "cpu/m68k_ops.h"

// ---- shared helpers ---------------------------------------------------------------

void m68k_ops_call_c(m68k_options *opts, code_ptr fun, uint32_t num_args, uint8_t a0, uint8_t a1,
                     uint8_t a2)
{
	// Emits a call to a C function from generated code: guest state is saved first, the host call
	// is made, then the context pointer is restored before load_context, which needs it to reload
	// the state. Registers a0 to a2 hold the arguments.
	code_info *code = code_of(opts);
	uint8_t ctx = ctx_of(opts);
	call(code, opts->gen.save_context);
	// The context register is caller-saved on the host: keep it across the call.
	push_r(code, ctx);
	// Counts other than 1 and 2 take the three-argument form, so unused registers still have to be
	// valid there.
	switch (num_args) {
	case 1: call_args(code, fun, 1, a0); break;
	case 2: call_args(code, fun, 2, a0, a1); break;
	default: call_args(code, fun, 3, a0, a1, a2); break;
	}
	// The 32-bit return value moves to scratch1 straight after the call, before the restore code
	// runs.
	mov_rr(code, RAX, s1_of(opts), SZ_D);
	pop_r(code, ctx);
	call(code, opts->gen.load_context);
}

// The 32-bit form of jcc_ahead still reaches its target when a block change
// comes in between.
code_ptr m68k_ops_jcc_fwd(m68k_options *opts, uint8_t cc)
{
	return jcc_ahead(code_of(opts), cc);
}

// Unconditional counterpart of m68k_ops_jcc_fwd. The returned pointer marks the displacement still
// to be filled in and has to be handed to m68k_ops_land.
code_ptr m68k_ops_jmp_fwd(m68k_options *opts)
{
	return jmp_ahead(code_of(opts));
}

// Completes a forward branch: its displacement is patched so that it lands at the current emit
// position. Call it exactly where the skipped code ends.
void m68k_ops_land(m68k_options *opts, code_ptr disp)
{
	land_ahead(disp, code_of(opts)->cur);
}

// Conditional branch to a guest address. If that address already has native code the jump goes
// there directly; otherwise a placeholder is emitted and recorded for patching once the target has
// been translated.
void m68k_ops_jcc_abs(m68k_options *opts, uint8_t cc, uint32_t address)
{
	code_info *code = code_of(opts);
	code_ptr dest = get_native_address(opts, address);
	if (dest) {
		jcc(code, cc, dest);
	} else {
		// A far placeholder forces the 32-bit form that the patch fills in.
		jcc(code, cc, code->cur + 256);
		// The 32-bit displacement is the last field of the jump just emitted, so it starts 4 bytes
		// behind the cursor. The address is cut to the 68000's 24 address bits, e.g. 0xFF001234 is
		// recorded as 0x001234.
		opts->gen.deferred = defer_address(opts->gen.deferred, address & 0xFFFFFF, code->cur - 4);
	}
}

// ---- host operation forms ---------------------------------------------------------

static x86_op_forms const op_add = {add_rr, add_ir, add_irdisp, add_rrdisp, add_rdispr};
// These tables are positional and must list register-register, immediate-register,
// immediate-memory, register-memory and memory-register emitters in that order, because op_ea
// picks the form by operand kind. The adc and sbb tables also take in the host carry, which must
// hold X beforehand.
static x86_op_forms const op_adc = {adc_rr, adc_ir, adc_irdisp, adc_rrdisp, adc_rdispr};
static x86_op_forms const op_sub = {sub_rr, sub_ir, sub_irdisp, sub_rrdisp, sub_rdispr};
static x86_op_forms const op_sbb = {sbb_rr, sbb_ir, sbb_irdisp, sbb_rrdisp, sbb_rdispr};
static x86_op_forms const op_and = {and_rr, and_ir, and_irdisp, and_rrdisp, and_rdispr};
static x86_op_forms const op_or  = {or_rr, or_ir, or_irdisp, or_rrdisp, or_rdispr};
static x86_op_forms const op_xor = {xor_rr, xor_ir, xor_irdisp, xor_rrdisp, xor_rdispr};
static x86_op_forms const op_cmp = {cmp_rr, cmp_ir, cmp_irdisp, cmp_rrdisp, cmp_rdispr};

// Maps a 68000 operation to its host emitters. An operation not listed falls through to compare,
// so callers must pass just the ones named here or CMP.
static x86_op_forms const *arith_forms(uint8_t op)
{
	switch (op) {
	case OP68_ADD:  return &op_add;
	case OP68_ADDX: return &op_adc;
	case OP68_SUB:  return &op_sub;
	case OP68_SUBX: return &op_sbb;
	case OP68_AND:  return &op_and;
	case OP68_OR:   return &op_or;
	case OP68_EOR:  return &op_xor;
	default:        return &op_cmp;
	}
}

// Compare an operand with 0 at a size.
static void cmp_zero(m68k_options *opts, host_ea const *ea, uint8_t size)
{
	// The compare sets host sign and zero from the operand and clears carry and overflow. It
	// follows moves, NOT and rotates, which leave sign and zero untouched. Anything that isn't a
	// host register is taken as memory, so an immediate operand must not get here.
	if (ea->kind == EA_HOST_REG) {
		cmp_ir(code_of(opts), 0, ea->base, size);
	} else {
		cmp_irdisp(code_of(opts), 0, ea->base, ea->disp, size);
	}
}

// Bytes an address register moves for one access. A byte access through A7 moves it by 2, not 1,
// which keeps the stack pointer even.
static int32_t step_of(uint8_t size, uint8_t reg)
{
	if (size == SIZE_BYTE) {
		return reg == 7 ? 2 : 1;
	}
	return size == SIZE_WORD ? 2 : 4;
}

// Stops on an addressing mode the translator can't handle, printing the disassembled instruction.
// Since it doesn't return, callers may leave their cycle variable unset on that path.
[[noreturn]] static void fatal_mode(m68kinst const *inst, uint8_t mode, char const *what)
{
	char text[M68K_DISASM_MAX];
	m68k_disasm(inst, text);
	fatal_error("%X: %s\naddress mode %d not implemented (%s)\n", inst->address, text, mode, what);
}

// ---- two-operand arithmetic -------------------------------------------------------

static int32_t arith_cycles(m68kinst const *inst)
{
	// Cycles for the operation itself, charged apart from the operand accesses. Examples: ADD.W
	// gives 4, ADD.L D0,D1 gives 8, ADD.L (A0),D1 gives 6.
	uint8_t src = inst->src.addr_mode;
	bool simple_src = src == EA_DREG || src == EA_AREG || src == EA_IMMEDIATE;
	if (inst->dst.addr_mode == EA_AREG) {
		if (inst->op == OP68_CMP) {
			return 6;
		}
		// The condition groups as (simple source or word size) ? 8 : 6, so ADDA.W (A0),A1 costs 8
		// while ADDA.L (A0),A1 costs 6.
		return simple_src || inst->extra.size == SIZE_WORD ? 8 : 6;
	}
	if (inst->op == OP68_ADDX || inst->op == OP68_SUBX) {
		return inst->extra.size == SIZE_LONG && src == EA_DREG ? 8 : 4;
	}
	if (inst->extra.size != SIZE_LONG) {
		return 4;
	}
	// CMP.L is kept out of this case because it writes nothing back and costs 6 even with a
	// register or immediate source.
	if (inst->dst.addr_mode == EA_DREG && inst->op != OP68_CMP) {
		return simple_src ? 8 : 6;
	}
	if (inst->op == OP68_CMP && inst->dst.addr_mode == EA_DREG) {
		return 6;
	}
	return 4;
}

void translate_m68k_arith(m68k_options *opts, m68kinst *inst, uint32_t flag_mask, host_ea *src_op,
                          host_ea *dst_op)
{
	m68k_cycles(opts, arith_cycles(inst));
	// Operations on an address register work on the full 32 bits even for word instructions, so
	// the source operand must already be valid to that width.
	uint8_t size = inst->dst.addr_mode == EA_AREG ? (uint8_t)SZ_D : inst->extra.size;
	bool extended = inst->op == OP68_ADDX || inst->op == OP68_SUBX;
	if (extended) {
		// X goes into the host carry right before the operation, because adc and sbb consume it
		// and other arithmetic emitted in between would destroy it.
		flag_to_carry(opts, FLAG_X);
	}
	op_ea(opts, arith_forms(inst->op), src_op, dst_op, size);
	// ADDA and SUBA leave the condition codes alone; CMPA is the address-register operation that
	// does set them.
	if (inst->dst.addr_mode != EA_AREG || inst->op == OP68_CMP) {
		if (extended) {
			// Z survives a zero result so that a chain of X operations tests
			// the whole multi-word value.
			code_ptr keep = m68k_ops_jcc_fwd(opts, CC_Z);
			// Reached at run time when the result isn't zero. If the low long of a 64-bit ADDX
			// gives 5 and the high long gives 0, the first step clears Z and the second leaves it
			// clear, so the pair reads as non-zero.
			set_flag(opts, 0, FLAG_Z);
			m68k_ops_land(opts, keep);
		}
		update_flags(opts, flag_mask);
	}
	// CMP discards its difference, so nothing may be written back to the destination.
	if (inst->op != OP68_CMP) {
		m68k_save_result(inst, opts);
	}
}

// Prepares both operands, lets a pending interrupt or cycle limit be noticed, then hands over to
// translate_m68k_arith. X is missing from the mask because CMP doesn't change it.
void translate_m68k_cmp(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	host_ea src_op, dst_op;
	bool charged = translate_m68k_op(inst, &src_op, opts, false);
	if (inst->src.addr_mode == EA_POSTINC && inst->dst.addr_mode == EA_POSTINC) {
		// CMPM: the source value waits on the host stack while the destination is read.
		push_r(code, s1_of(opts));
		// Fetching the destination reuses scratch1, so the source is popped into scratch2
		// afterwards and src_op is redirected to it. The two reads stay in source-then-destination
		// order, which matters when both operands use the same address register.
		translate_m68k_op(inst, &dst_op, opts, true);
		pop_r(code, s2_of(opts));
		src_op = {EA_HOST_REG, s2_of(opts), 0};
		charged = true;
	} else {
		// The call has to stand on the left of ||. With charged first, a true value would skip it
		// and the destination operand would never be prepared.
		charged = translate_m68k_op(inst, &dst_op, opts, true) || charged;
	}
	// The check is emitted before the comparison, so its code can't disturb host flags between the
	// compare and update_flags.
	if (charged) {
		m68k_check_cycles_int_latch(opts);
	}
	translate_m68k_arith(opts, inst, N | Z | V | C, &src_op, &dst_op);
}

// ---- one-operand operations ---------------------------------------------------------

void translate_m68k_unary(m68k_options *opts, m68kinst *inst, uint32_t flag_mask, host_ea *src_op,
                          host_ea *dst_op)
{
	code_info *code = code_of(opts);
	// The operand sits on whichever side the decoder filled in; a source-only instruction is just
	// read and skips the write-back at the end.
	bool on_dst = inst->dst.addr_mode != EA_NONE;
	host_ea *ea = on_dst ? dst_op : src_op;
	uint8_t mode = on_dst ? inst->dst.addr_mode : inst->src.addr_mode;
	uint8_t size = inst->extra.size;
	// TST and SWAP only read the register: 4 cycles at every size.
	bool long_reg = size == SIZE_LONG && mode == EA_DREG && inst->op != OP68_TST;
	m68k_cycles(opts, long_reg ? 6 : 4);
	bool reg = ea->kind == EA_HOST_REG;
	switch (inst->op) {
	// The register form sets host flags through xor, but the memory form is a plain mov that sets
	// none. The mask passed for CLR must therefore give fixed flag values instead of copying host
	// flags.
	case OP68_CLR:
		if (reg) {
			xor_rr(code, ea->base, ea->base, size);
		} else {
			mov_irdisp(code, 0, ea->base, ea->disp, size);
		}
		break;
	// The host neg already sets flags as the 68000 does: carry is set unless the operand was 0,
	// and overflow is set for 0x80 at byte size. No compare follows, since it would wipe them.
	case OP68_NEG:
		if (reg) {
			neg_r(code, ea->base, size);
		} else {
			neg_rdisp(code, ea->base, ea->disp, size);
		}
		break;
	// The host NOT changes no flags, hence the extra compare.
	case OP68_NOT:
		if (reg) {
			not_r(code, ea->base, size);
		} else {
			not_rdisp(code, ea->base, ea->disp, size);
		}
		cmp_zero(opts, ea, size);
		break;
	// Rotating by 16 exchanges the halves: 0x12345678 becomes 0x56781234. The following compare
	// covers all 32 bits, as N and Z of SWAP do.
	case OP68_SWAP:
		size = SZ_D;
		if (reg) {
			rol_ir(code, 16, ea->base, SZ_D);
		} else {
			rol_irdisp(code, 16, ea->base, ea->disp, SZ_D);
		}
		cmp_zero(opts, ea, SZ_D);
		break;
	default:    // TST
		cmp_zero(opts, ea, size);
		break;
	}
	update_flags(opts, flag_mask);
	if (on_dst) {
		m68k_save_result(inst, opts);
	}
}

void translate_m68k_negx(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op)
{
	(void)src_op;
	code_info *code = code_of(opts);
	uint8_t size = inst->extra.size;
	m68k_cycles(opts, size == SIZE_LONG && inst->dst.addr_mode == EA_DREG ? 6 : 4);
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	// The result is built in a free scratch register: 0 - operand - X.
	bool in_s1 = dst_op->kind == EA_HOST_REG && dst_op->base == s1;
	// Memory writes take the value in scratch1 and the address in scratch2. When the operand
	// occupies scratch1, scratch2 is borrowed for the result and must be restored before
	// m68k_save_result.
	uint8_t tmp = in_s1 ? s2 : s1;
	if (in_s1) {
		push_r(code, s2);
	}
	// Clearing by xor also clears the host carry, so this has to come before X is loaded into it.
	xor_rr(code, tmp, tmp, SZ_D);
	flag_to_carry(opts, FLAG_X);
	if (dst_op->kind == EA_HOST_REG) {
		// With byte operand 0x01 and X set, this computes 0 - 1 - 1 = 0xFE. The moves and the pop
		// that follow don't affect host flags, so the flags of the subtraction reach the branch
		// and update_flags intact.
		sbb_rr(code, dst_op->base, tmp, size);
		mov_rr(code, tmp, dst_op->base, size);
	} else {
		sbb_rdispr(code, dst_op->base, dst_op->disp, tmp, size);
		mov_rrdisp(code, tmp, dst_op->base, dst_op->disp, size);
	}
	if (in_s1) {
		pop_r(code, s2);
	}
	code_ptr keep = m68k_ops_jcc_fwd(opts, CC_Z);
	// Skipped for a zero result, which leaves the previous Z in place for multi-word negation; Z
	// is also absent from the mask below.
	set_flag(opts, 0, FLAG_Z);
	m68k_ops_land(opts, keep);
	update_flags(opts, X | N | V | C);
	m68k_save_result(inst, opts);
}

// Sign-extends the lower half of the operand in place. The source size is size - 1, which relies
// on the size codes being consecutive: EXT.W extends a byte (0x0080 becomes 0xFF80), EXT.L a word.
// A negative native_reg means the register lives in the context, and then scratch1 carries the
// value.
void translate_m68k_ext(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	uint8_t size = inst->extra.size;
	int8_t reg = native_reg(&inst->dst, opts);
	if (reg >= 0) {
		movsx_rr(code, reg, reg, size - 1, size);
		cmp_ir(code, 0, reg, size);
	} else {
		uint8_t s1 = s1_of(opts);
		movsx_rdispr(code, ctx_of(opts), reg_offset(&inst->dst), s1, size - 1, size);
		cmp_ir(code, 0, s1, size);
		mov_rrdisp(code, s1, ctx_of(opts), reg_offset(&inst->dst), size);
	}
	update_flags(opts, N | Z | V0 | C0);
	m68k_cycles(opts, 4);
}

// Scratch2 keeps the old destination while the source is copied over it, then goes into the
// source. The condition codes aren't touched.
void translate_m68k_exg(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op)
{
	(void)inst;
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	m68k_cycles(opts, 6);
	if (dst_op->kind == EA_HOST_REG) {
		mov_rr(code, dst_op->base, s2, SZ_D);
		if (src_op->kind == EA_HOST_REG) {
			mov_rr(code, src_op->base, dst_op->base, SZ_D);
			mov_rr(code, s2, src_op->base, SZ_D);
		} else {
			mov_rdispr(code, src_op->base, src_op->disp, dst_op->base, SZ_D);
			mov_rrdisp(code, s2, src_op->base, src_op->disp, SZ_D);
		}
	} else {
		mov_rdispr(code, dst_op->base, dst_op->disp, s2, SZ_D);
		if (src_op->kind == EA_HOST_REG) {
			mov_rrdisp(code, src_op->base, dst_op->base, dst_op->disp, SZ_D);
			mov_rr(code, s2, src_op->base, SZ_D);
		} else {
			// With both registers in the context a second scratch register is needed, because the
			// host has no memory-to-memory mov.
			mov_rdispr(code, src_op->base, src_op->disp, s1, SZ_D);
			mov_rrdisp(code, s1, dst_op->base, dst_op->disp, SZ_D);
			mov_rrdisp(code, s2, src_op->base, src_op->disp, SZ_D);
		}
	}
}

// ---- MOVE -------------------------------------------------------------------------

// Puts a prepared operand into a host register at a size.
static void ea_to_reg(m68k_options *opts, host_ea const *ea, uint8_t reg, uint8_t size)
{
	code_info *code = code_of(opts);
	// For an immediate operand the value itself is carried in disp, which is what the default case
	// loads.
	switch (ea->kind) {
	case EA_HOST_REG:
		if (ea->base != reg) {
			mov_rr(code, ea->base, reg, size);
		}
		break;
	case EA_HOST_CONTEXT:
		mov_rdispr(code, ea->base, ea->disp, reg, size);
		break;
	default:
		mov_ir(code, ea->disp, reg, size);
		break;
	}
}

// Address of a memory operand into a host register. Charges nothing and
// never touches the other scratch register unless it is the target's
// partner for a word index (callers protect it).
static void calc_address(m68k_options *opts, m68kinst const *inst, m68k_op_info const *op,
                         uint8_t target)
{
	// There is no default case: an unlisted mode would leave the target unset. Callers reject such
	// modes through fatal_mode first.
	switch (op->addr_mode) {
	case EA_AIND:
	case EA_POSTINC:
	case EA_PREDEC:
		// The register is taken as it stands. Predecrement and postincrement are the caller's job,
		// since MOVE adjusts the register per instruction and MOVEM per list.
		areg_to_native(opts, op->pri, target);
		break;
	case EA_DISP16:
		calc_areg_displace(opts, op, target);
		break;
	case EA_INDEX8:
		calc_areg_index_disp8(opts, op, target);
		break;
	case EA_ABS_SHORT:
	case EA_ABS_LONG:
		ldi_native(opts, (int32_t)op->immed, target);
		break;
	// The base is the word after the opcode: an LEA at 0x1000 with displacement 0x10 yields
	// 0x1012.
	case EA_PC_DISP16:
		ldi_native(opts, (int32_t)(inst->address + 2 + op->displacement), target);
		break;
	case EA_PC_INDEX8:
		ldi_native(opts, (int32_t)(inst->address + 2), target);
		calc_index_disp8(opts, op, target);
		break;
	}
}

// Translates MOVE and MOVEA. Register destinations are finished in the first branch; memory
// destinations load the value first, then form the address, set the flags and write.
void translate_m68k_move(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	host_ea src;
	bool charged = translate_m68k_op(inst, &src, opts, false);
	uint8_t size = inst->extra.size;
	uint8_t mode = inst->dst.addr_mode;
	if (mode == EA_DREG || mode == EA_AREG) {
		// MOVEA writes the whole address register, so the prepared source has to be valid to 32
		// bits.
		if (mode == EA_AREG) {
			size = SZ_D;
		}
		int8_t reg = native_reg(&inst->dst, opts);
		host_ea dst;
		if (reg >= 0) {
			ea_to_reg(opts, &src, (uint8_t)reg, size);
			dst = {EA_HOST_REG, (uint8_t)reg, 0};
		} else {
			int32_t off = reg_offset(&inst->dst);
			if (src.kind == EA_HOST_IMMED) {
				// An immediate can be stored straight into the context; other operands pass
				// through scratch1.
				mov_irdisp(code, src.disp, ctx_of(opts), off, size);
			} else {
				ea_to_reg(opts, &src, s1, size);
				mov_rrdisp(code, s1, ctx_of(opts), off, size);
			}
			dst = {EA_HOST_CONTEXT, ctx_of(opts), off};
		}
		// MOVEA doesn't affect the condition codes. For data registers the compare reads the
		// destination back after the store.
		if (mode != EA_AREG) {
			cmp_zero(opts, &dst, size);
			update_flags(opts, N | Z | V0 | C0);
		}
		if (charged) {
			m68k_check_cycles_int_latch(opts);
		}
		m68k_cycles(opts, 4);
		return;
	}
	// Memory destination: the value in scratch1, the address in scratch2.
	ea_to_reg(opts, &src, s1, size);
	int32_t cyc = 0;
	switch (mode) {
	case EA_AIND:
	case EA_POSTINC:
		break;
	case EA_PREDEC:
		// The value is already in scratch1, so MOVE.L A0,-(A0) stores A0 as it was before the
		// decrement. The adjustment must come before calc_address, which reads the new register
		// value.
		subi_areg(opts, step_of(size, inst->dst.pri), inst->dst.pri);
		break;
	case EA_DISP16:
	case EA_ABS_SHORT:
		cyc = 4;
		break;
	case EA_INDEX8:
		cyc = 6;
		break;
	case EA_ABS_LONG:
		cyc = 8;
		break;
	default:
		fatal_mode(inst, mode, "move dst");
	}
	// Bit 0 of sec marks a long index. A word index may need scratch1 while the address is formed,
	// so the value is kept on the host stack meanwhile.
	bool word_index = mode == EA_INDEX8 && !(inst->dst.sec & 1);
	if (word_index) {
		push_r(code, s1);
	}
	calc_address(opts, inst, &inst->dst, s2);
	if (word_index) {
		pop_r(code, s1);
	}
	m68k_cycles(opts, cyc);
	// Flags are taken from scratch1 before the interrupt check and the write, both of which may
	// overwrite host flags or the register.
	cmp_ir(code, 0, s1, size);
	update_flags(opts, N | Z | V0 | C0);
	// For a long move the interrupt check is made with the count 4 cycles ahead. The 4 are taken
	// back right after, so the total charge stays the same.
	if (size == SIZE_LONG) {
		m68k_cycles(opts, 4);
	}
	m68k_check_cycles_int_latch(opts);
	if (size == SIZE_LONG) {
		m68k_cycles(opts, -4);
	}
	m68k_write_size(opts, size, mode == EA_PREDEC);
	// The register advances after the write, so the access uses the old address.
	if (mode == EA_POSTINC) {
		addi_areg(opts, step_of(size, inst->dst.pri), inst->dst.pri);
	}
	m68k_cycles(opts, 4);
}

// ---- MOVEM ------------------------------------------------------------------------

// Register i of a MOVEM list (0-7 D0-D7, 8-15 A0-A7) into / out of a host register.
static void movem_reg_to_native(m68k_options *opts, int reg, uint8_t native)
{
	if (reg < 8) {
		dreg_to_native(opts, (uint8_t)reg, native);
	} else {
		areg_to_native(opts, (uint8_t)(reg - 8), native);
	}
}

static void movem_native_to_reg(m68k_options *opts, uint8_t native, int reg)
{
	if (reg < 8) {
		native_to_dreg(opts, native, (uint8_t)reg);
	} else {
		native_to_areg(opts, native, (uint8_t)(reg - 8));
	}
}

// Per-register stores; the address is in scratch2. `predec` walks the list
// from A7 down to D0 (mask bit 0 = A7) and decrements before each store.
static void translate_movem_regtomem_reglist(m68k_options *opts, uint16_t mask, uint8_t size,
                                             bool predec)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	int32_t step = size == SIZE_LONG ? 4 : 2;
	// With predec, mask 0x0003 stores A7 first and A6 below it. Scratch2 finishes at the last
	// address stored to; in the other direction it finishes just past the list.
	for (int bit = 0; bit < 16; bit++) {
		if (!(mask & (1 << bit))) {
			continue;
		}
		int reg = predec ? 15 - bit : bit;
		if (predec) {
			subi_native(opts, step, s2);
		}
		// The write routine may change scratch2, so the running address is kept on the host stack
		// across it.
		push_r(code, s2);
		movem_reg_to_native(opts, reg, s1);
		m68k_write_size(opts, size, true);
		pop_r(code, s2);
		if (!predec) {
			addi_native(opts, step, s2);
		}
	}
}

// Per-register loads; the address is in scratch1. Words are sign-extended
// into the whole register, data registers included.
static void translate_movem_memtoreg_reglist(m68k_options *opts, uint16_t mask, uint8_t size)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts);
	int32_t step = size == SIZE_LONG ? 4 : 2;
	for (int reg = 0; reg < 16; reg++) {
		if (!(mask & (1 << reg))) {
			continue;
		}
		// The read takes its address in scratch1 and returns the value there, so the address has
		// to be saved to reach the next entry.
		push_r(code, s1);
		m68k_read_size(opts, size);
		// For example, a word of 0x8000 loads the register with 0xFFFF8000.
		if (size == SIZE_WORD) {
			sign_extend16_native(opts, s1);
		}
		movem_native_to_reg(opts, s1, reg);
		pop_r(code, s1);
		addi_native(opts, step, s1);
	}
}

// Longer lists share out-of-line routines: one per mask, direction, size and
// step, generated into the extra code buffer and cached in the options.
static code_ptr get_movem_impl(m68k_options *opts, uint16_t mask, bool reg_to_mem, uint8_t size,
                               int8_t dir)
{
	// The cache key holds no address register, because the routine gets its address in a scratch
	// register; instructions using different base registers can share one routine.
	for (uint32_t i = 0; i < opts->num_movem; i++) {
		m68k_movem_fun const *f = &opts->big_movem[i];
		if (f->reglist == mask && f->reg_to_mem == reg_to_mem && f->size == size && f->dir == dir) {
			return f->impl;
		}
	}
	if (!opts->extra_code.cur) {
		init_code_info(&opts->extra_code);
	}
	// The table starts at 4 entries and doubles when full. Moving it is harmless to emitted calls,
	// which refer to the routines' code and not to the entries.
	if (opts->num_movem == opts->movem_storage) {
		uint32_t storage = opts->movem_storage ? opts->movem_storage * 2 : 4;
		m68k_movem_fun *table =
		    (m68k_movem_fun *)realloc(opts->big_movem, storage * sizeof(m68k_movem_fun));
		if (!table) {
			fatal_error("Out of memory for the MOVEM routine table\n");
		}
		opts->big_movem = table;
		opts->movem_storage = storage;
	}
	// The routine is emitted through the main cursor's emitters: swap the
	// two buffers for the duration.
	code_info saved = opts->gen.code;
	opts->gen.code = opts->extra_code;
	// Space is reserved before start is read, since making room may move the cursor to another
	// block.
	check_alloc_code(&opts->gen.code, 512);
	code_ptr start = opts->gen.code.cur;
	// Entered through call(), which leaves the stack as at any function entry.
	opts->gen.code.stack_off = 0;
	if (reg_to_mem) {
		translate_movem_regtomem_reglist(opts, mask, size, dir < 0);
	} else {
		translate_movem_memtoreg_reglist(opts, mask, size);
	}
	retn(&opts->gen.code);
	opts->gen.code.stack_off = 0;
	// The advanced cursor has to be stored back before the main buffer is restored. Otherwise the
	// next routine would be written over this one.
	opts->extra_code = opts->gen.code;
	opts->gen.code = saved;
	opts->big_movem[opts->num_movem++] = {start, mask, (uint8_t)reg_to_mem, size, dir};
	return start;
}

static int popcount16(uint16_t v)
{
	// v & (v - 1) clears the lowest set bit, so the loop runs once per register: 0x0106, 0x0104,
	// 0x0100, 0 counts 3.
	int n = 0;
	for (; v; v &= (uint16_t)(v - 1)) {
		n++;
	}
	return n;
}

// Longest list expanded in place; from 10 registers on, the shared routine is called instead.
enum { MOVEM_INLINE_MAX = 9 };

void translate_m68k_movem(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	uint8_t size = inst->extra.size;
	// A data-register mode on the source side marks a store. The register mask is then in the
	// source's immed field, otherwise in the destination's.
	bool reg_to_mem = inst->src.addr_mode == EA_DREG;
	m68k_op_info const *mem = reg_to_mem ? &inst->dst : &inst->src;
	uint16_t mask = (uint16_t)(reg_to_mem ? inst->src.immed : inst->dst.immed);
	bool out_of_line = popcount16(mask) > MOVEM_INLINE_MAX;
	int32_t cyc;
	switch (mem->addr_mode) {
	case EA_AIND:      cyc = 8; break;
	// -1 marks combinations that MOVEM doesn't have, such as storing with postincrement; they end
	// in fatal_mode below.
	case EA_POSTINC:   cyc = reg_to_mem ? -1 : 8; break;
	case EA_PREDEC:    cyc = reg_to_mem ? 8 : -1; break;
	case EA_DISP16:    cyc = 12; break;
	case EA_INDEX8:    cyc = 14; break;
	case EA_ABS_SHORT: cyc = 12; break;
	case EA_ABS_LONG:  cyc = 16; break;
	case EA_PC_DISP16: cyc = reg_to_mem ? -1 : 12; break;
	case EA_PC_INDEX8: cyc = reg_to_mem ? -1 : 14; break;
	default:           cyc = -1; break;
	}
	if (cyc < 0) {
		fatal_mode(inst, mem->addr_mode, reg_to_mem ? "movem dst" : "movem src");
	}
	if (reg_to_mem) {
		calc_address(opts, inst, mem, s2);
		m68k_cycles(opts, cyc);
		bool predec = mem->addr_mode == EA_PREDEC;
		if (out_of_line) {
			// The routine is generated while the argument is evaluated, and the main buffer is
			// back in place before the call instruction is emitted.
			call(code, get_movem_impl(opts, mask, true, size, predec ? -1 : 1));
		} else {
			translate_movem_regtomem_reglist(opts, mask, size, predec);
		}
		// The base register is updated after the whole list, so a base that is itself in the list
		// is stored with its initial value.
		if (predec) {
			native_to_areg(opts, s2, mem->pri);
		}
	} else {
		calc_address(opts, inst, mem, s1);
		m68k_cycles(opts, cyc);
		if (out_of_line) {
			call(code, get_movem_impl(opts, mask, false, size, 1));
		} else {
			translate_movem_memtoreg_reglist(opts, mask, size);
		}
		// Scratch1 now points just past the list. Writing it back last means a base register that
		// is also in the list ends up with this address, not the loaded value.
		if (mem->addr_mode == EA_POSTINC) {
			native_to_areg(opts, s1, mem->pri);
		}
		// The 68000 reads one word past the list and drops it.
		m68k_read_size(opts, SIZE_WORD);
	}
}

// ---- MOVEP ------------------------------------------------------------------------

void translate_m68k_movep(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	// MOVEP transfers bytes at every second address, high byte first, so a long covers addresses
	// a, a+2, a+4 and a+6.
	int bytes = inst->extra.size == SIZE_LONG ? 4 : 2;
	m68k_cycles(opts, 8);
	if (inst->dst.addr_mode == EA_DREG) {
		// Memory to register: each byte is shifted in below the ones before.
		int8_t reg = native_reg(&inst->dst, opts);
		int32_t off = reg_offset(&inst->dst);
		// A word transfer shifts just the low 16 bits and so preserves the upper half of the
		// register. Bytes 0x12 and 0x34 give 0x1234 there; a long replaces the whole register
		// after four shifts.
		uint8_t shift_size = bytes == 4 ? SZ_D : SZ_W;
		calc_areg_displace(opts, &inst->src, s1);
		for (int i = 0; i < bytes; i++) {
			// The byte read comes back in scratch1, overwriting the address held there.
			push_r(code, s1);
			call(code, opts->read_8);
			if (reg >= 0) {
				shl_ir(code, 8, reg, shift_size);
				mov_rr(code, s1, reg, SZ_B);
			} else {
				shl_irdisp(code, 8, ctx_of(opts), off, shift_size);
				mov_rrdisp(code, s1, ctx_of(opts), off, SZ_B);
			}
			pop_r(code, s1);
			if (i + 1 < bytes) {
				addi_native(opts, 2, s1);
			}
		}
	} else {
		calc_areg_displace(opts, &inst->dst, s2);
		for (int i = bytes - 1; i >= 0; i--) {
			// The register is loaded afresh for each byte because scratch1 is shifted and handed
			// to the write. For 0x11223344 as a long, i = 3 shifts by 24 and writes 0x11 first.
			dreg_to_native(opts, inst->src.pri, s1);
			if (i) {
				shr_ir(code, (uint8_t)(8 * i), s1, SZ_D);
			}
			push_r(code, s2);
			call(code, opts->write_8);
			pop_r(code, s2);
			if (i) {
				addi_native(opts, 2, s2);
			}
		}
	}
}

// ---- LEA, PEA ---------------------------------------------------------------------

static bool uses_areg(m68k_op_info const *op, uint8_t areg)
{
	// Tells whether an address calculation reads the given address register as base or index. In
	// sec, bit 4 marks an address register as index and bits 1 to 3 hold its number: 0x17 means
	// A3.
	switch (op->addr_mode) {
	case EA_AIND:
	case EA_DISP16:
		return op->pri == areg;
	case EA_INDEX8:
		return op->pri == areg || ((op->sec & 0x10) && ((op->sec >> 1) & 7) == areg);
	case EA_PC_INDEX8:
		return (op->sec & 0x10) && ((op->sec >> 1) & 7) == areg;
	default:
		return false;
	}
}

void translate_m68k_lea_pea(m68k_options *opts, m68kinst *inst)
{
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	int32_t cyc;
	switch (inst->src.addr_mode) {
	case EA_AIND:      cyc = 4; break;
	case EA_DISP16:    cyc = 8; break;
	case EA_INDEX8:    cyc = 12; break;
	case EA_ABS_SHORT: cyc = 8; break;
	case EA_ABS_LONG:  cyc = 12; break;
	case EA_PC_DISP16: cyc = 8; break;
	case EA_PC_INDEX8: cyc = 12; break;
	default:
		fatal_mode(inst, inst->src.addr_mode, "lea src");
	}
	m68k_cycles(opts, cyc);
	if (inst->op == OP68_LEA) {
		int8_t reg = native_reg(&inst->dst, opts);
		// Building the address directly in the destination saves a move, but is wrong if the
		// source still needs that register. LEA 4(A0),A0 therefore goes through scratch1, as does
		// a destination held in scratch2 or in the context.
		if (reg >= 0 && reg != s2 && !uses_areg(&inst->src, inst->dst.pri)) {
			calc_address(opts, inst, &inst->src, (uint8_t)reg);
		} else {
			calc_address(opts, inst, &inst->src, s1);
			native_to_areg(opts, s1, inst->dst.pri);
		}
		return;
	}
	// The address is formed before A7 moves, so PEA 4(A7) uses the old stack pointer.
	calc_address(opts, inst, &inst->src, s1);
	subi_areg(opts, 4, 7);
	areg_to_native(opts, 7, s2);
	call(code_of(opts), opts->write_32_lowfirst);
}

// ---- MOVE USP, TAS, NOP -----------------------------------------------------------

void translate_m68k_move_usp(m68k_options *opts, m68kinst *inst)
{
	// The privilege check is emitted first so that a trap in user mode happens before any register
	// changes.
	m68k_trap_if_not_supervisor(opts, inst);
	m68k_cycles(opts, 4);
	uint8_t s1 = s1_of(opts);
	// Index 8 selects the stack pointer not currently in use, which is the user one in supervisor
	// mode. An address-register source means the move goes to USP, otherwise from it.
	if (inst->src.addr_mode == EA_AREG) {
		areg_to_native(opts, inst->src.pri, s1);
		native_to_areg(opts, s1, 8);
	} else {
		areg_to_native(opts, 8, s1);
		native_to_areg(opts, s1, inst->dst.pri);
	}
}

void translate_m68k_tas(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	host_ea dst;
	bool charged = translate_m68k_op(inst, &dst, opts, true);
	if (charged) {
		m68k_check_cycles_int_latch(opts);
	}
	// N and Z describe the byte as it was before bit 7 is set, so the compare has to come before
	// the or.
	cmp_zero(opts, &dst, SZ_B);
	update_flags(opts, N | Z | V0 | C0);
	if (inst->dst.addr_mode == EA_DREG) {
		m68k_cycles(opts, 4);
		if (dst.kind == EA_HOST_REG) {
			or_ir(code, 0x80, dst.base, SZ_B);
		} else {
			or_irdisp(code, 0x80, dst.base, dst.disp, SZ_B);
		}
		return;
	}
	if (opts->gen.flags & M68K_OPT_BROKEN_READ_MODIFY) {
		// The bus of these machines drops the write cycle of TAS.
		m68k_cycles(opts, 10);
		return;
	}
	m68k_cycles(opts, 2);
	// The or works on a host register, so a memory operand has to have been read into one by
	// translate_m68k_op; m68k_save_result then writes it back.
	or_ir(code, 0x80, dst.base, SZ_B);
	m68k_save_result(inst, opts);
	m68k_cycles(opts, 4);
}

void translate_m68k_nop(m68k_options *opts, m68kinst *inst)
{
	(void)inst;
	m68k_cycles(opts, 4);
}
