// The 68000 translator table (`m68k_impls`, one row per decoder operation)
// and the first translators: MOVE, ADD, CMP, LEA, the branches, JMP, JSR,
// RTS, TRAP and the status-register writes. Operations without a row stop
// translation with a message. Component: m68k_core (CPU recompilers).
#include <cstring>

#include "core/util.h"
#include "cpu/m68k_core_x86.h"

static bool is_memory_mode(uint8_t mode)
{
	return mode >= EA_AIND && mode <= EA_PC_INDEX8;
}

static int32_t step_size(uint8_t size, uint8_t reg)
{
	if (size == SIZE_BYTE) {
		return reg == 7 ? 2 : 1;
	}
	return size == SIZE_WORD ? 2 : 4;
}

[[noreturn]] static void bad_mode(m68kinst const *inst, uint8_t mode, char const *what)
{
	char text[M68K_DISASM_MAX];
	m68k_disasm(inst, text);
	fatal_error("%X: %s\naddress mode %d not implemented (%s)\n", inst->address, text, mode, what);
}

// A short forward jump, patched by land_short once its target is known.
// Callers reserve room first so that the jump and its target share a block.
static code_ptr jcc_short(code_info *code, uint8_t cc)
{
	jcc(code, cc, code->cur + 2);
	return code->cur - 1;
}

static void land_short(code_info *code, code_ptr disp)
{
	int64_t d = code->cur - (disp + 1);
	if (d > 127) {
		fatal_error("68000 translator: short jump of %d bytes\n", (int)d);
	}
	*disp = (uint8_t)d;
}

static uint8_t host_size(uint8_t size)
{
	return size == SIZE_BYTE ? SZ_B : size == SIZE_WORD ? SZ_W : SZ_D;
}

// Loads a prepared operand into a host register (32 bits).
static void ea_to_reg(m68k_options *opts, host_ea const *ea, uint8_t reg)
{
	code_info *code = &opts->gen.code;
	switch (ea->kind) {
	case EA_HOST_REG:
		if (ea->base != reg) {
			mov_rr(code, ea->base, reg, SZ_D);
		}
		break;
	case EA_HOST_CONTEXT:
		mov_rdispr(code, ea->base, ea->disp, reg, SZ_D);
		break;
	default:
		mov_ir(code, (uint32_t)ea->disp, reg, SZ_D);
		break;
	}
}

// Host flags of the operand compared with 0.
static void ea_cmp_zero(m68k_options *opts, host_ea const *ea, uint8_t size)
{
	code_info *code = &opts->gen.code;
	if (ea->kind == EA_HOST_REG) {
		cmp_ir(code, 0, ea->base, size);
	} else if (ea->kind == EA_HOST_CONTEXT) {
		cmp_irdisp(code, 0, ea->base, ea->disp, size);
	} else {
		uint8_t s1 = (uint8_t)opts->gen.scratch1;
		mov_ir(code, (uint32_t)ea->disp, s1, SZ_D);
		cmp_ir(code, 0, s1, size);
	}
}

// ---- arithmetic ------------------------------------------------------------------

static x86_op_forms const op_add  = {add_rr, add_ir, add_irdisp, add_rrdisp, add_rdispr};
static x86_op_forms const op_adc  = {adc_rr, adc_ir, adc_irdisp, adc_rrdisp, adc_rdispr};
static x86_op_forms const op_sub  = {sub_rr, sub_ir, sub_irdisp, sub_rrdisp, sub_rdispr};
static x86_op_forms const op_sbb  = {sbb_rr, sbb_ir, sbb_irdisp, sbb_rrdisp, sbb_rdispr};
static x86_op_forms const op_and  = {and_rr, and_ir, and_irdisp, and_rrdisp, and_rdispr};
static x86_op_forms const op_or   = {or_rr, or_ir, or_irdisp, or_rrdisp, or_rdispr};
static x86_op_forms const op_xor  = {xor_rr, xor_ir, xor_irdisp, xor_rrdisp, xor_rdispr};
static x86_op_forms const op_cmp  = {cmp_rr, cmp_ir, cmp_irdisp, cmp_rrdisp, cmp_rdispr};

static x86_op_forms const *arith_host_op(uint8_t op)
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

static int32_t arith_cycles(m68kinst const *inst)
{
	uint8_t src = inst->src.addr_mode, dst = inst->dst.addr_mode;
	bool simple_src = src == EA_DREG || src == EA_AREG || src == EA_IMMEDIATE;
	if (dst == EA_AREG) {
		if (inst->op == OP68_CMP) {
			return 6;
		}
		return simple_src || inst->extra.size == SIZE_WORD ? 8 : 6;
	}
	if (inst->op == OP68_ADDX || inst->op == OP68_SUBX) {
		return inst->extra.size == SIZE_LONG && src == EA_DREG ? 8 : 4;
	}
	if (inst->extra.size != SIZE_LONG) {
		return 4;
	}
	bool both_memory = is_memory_mode(src) && is_memory_mode(dst);
	if (dst == EA_DREG && inst->op != OP68_CMP) {
		return simple_src ? 8 : 6;
	}
	if (dst == EA_DREG && inst->op == OP68_CMP && !both_memory) {
		return 6;
	}
	return 4;
}

static void translate_m68k_arith(m68k_options *opts, m68kinst *inst, uint32_t mask, host_ea *src,
                                 host_ea *dst)
{
	code_info *code = &opts->gen.code;
	m68k_cycles(opts, arith_cycles(inst));
	bool to_areg = inst->dst.addr_mode == EA_AREG;
	if (inst->op == OP68_ADDX || inst->op == OP68_SUBX) {
		flag_to_carry(opts, FLAG_X);
	}
	op_ea(opts, arith_host_op(inst->op), src, dst, to_areg ? (uint8_t)SZ_D : host_size(inst->extra.size));
	if (!to_areg || inst->op == OP68_CMP) {
		update_flags(opts, mask);
		if (inst->op == OP68_ADDX || inst->op == OP68_SUBX) {
			check_alloc_code(code, 32);
			code_ptr zero = jcc_short(code, CC_Z);
			set_flag(opts, 0, FLAG_Z);
			land_short(code, zero);
		}
	}
	if (inst->op != OP68_CMP) {
		m68k_save_result(inst, opts);
	}
}

static void translate_m68k_cmp(m68k_options *opts, m68kinst *inst)
{
	host_ea src, dst;
	bool charged = translate_m68k_op(inst, &src, opts, false);
	charged = translate_m68k_op(inst, &dst, opts, true) || charged;
	if (is_memory_mode(inst->src.addr_mode) && is_memory_mode(inst->dst.addr_mode)) {
		// CMPM: the source value came back in the second scratch register.
		src = {EA_HOST_REG, (uint8_t)opts->gen.scratch2, 0};
	}
	if (charged) {
		m68k_check_cycles_int_latch(opts);
	}
	translate_m68k_arith(opts, inst, N | Z | V | C, &src, &dst);
}

// ---- data movement -----------------------------------------------------------------

static void translate_m68k_move(m68k_options *opts, m68kinst *inst)
{
	code_info *code = &opts->gen.code;
	uint8_t s1 = (uint8_t)opts->gen.scratch1, s2 = (uint8_t)opts->gen.scratch2;
	uint8_t size = inst->extra.size;
	host_ea src;
	bool charged = translate_m68k_op(inst, &src, opts, false);
	m68k_op_info const *dop = &inst->dst;
	if (dop->addr_mode == EA_DREG || dop->addr_mode == EA_AREG) {
		bool to_areg = dop->addr_mode == EA_AREG;
		uint8_t opsize = to_areg ? (uint8_t)SZ_D : host_size(size);
		int8_t reg = native_reg(dop, opts);
		int32_t off = reg_offset(dop);
		if (reg >= 0) {
			switch (src.kind) {
			case EA_HOST_REG:     mov_rr(code, src.base, reg, opsize); break;
			case EA_HOST_CONTEXT: mov_rdispr(code, src.base, src.disp, reg, opsize); break;
			default:              mov_ir(code, (uint32_t)src.disp, reg, opsize); break;
			}
		} else {
			switch (src.kind) {
			case EA_HOST_REG:   mov_rrdisp(code, src.base, RSI, off, opsize); break;
			case EA_HOST_IMMED: mov_irdisp(code, src.disp, RSI, off, opsize); break;
			default:            fatal_error("68000 MOVE between two context slots\n");
			}
		}
		if (!to_areg) {
			if (src.kind == EA_HOST_IMMED) {
				uint32_t value = (uint32_t)src.disp;
				uint32_t sign = size == SIZE_BYTE ? 0x80 : size == SIZE_WORD ? 0x8000 : 0x80000000;
				uint32_t bits = size == SIZE_BYTE ? 0xFF : size == SIZE_WORD ? 0xFFFF : 0xFFFFFFFF;
				set_flag(opts, (value & sign) != 0, FLAG_N);
				set_flag(opts, (value & bits) == 0, FLAG_Z);
				set_flag(opts, 0, FLAG_V);
				set_flag(opts, 0, FLAG_C);
			} else {
				ea_cmp_zero(opts, &src, host_size(size));
				update_flags(opts, N | Z | V0 | C0);
			}
		}
		if (charged) {
			m68k_check_cycles_int_latch(opts);
		}
		m68k_cycles(opts, 4);
		return;
	}
	ea_to_reg(opts, &src, s1);
	int32_t cyc = 0;
	switch (dop->addr_mode) {
	case EA_AIND:
	case EA_POSTINC:
		areg_to_native(opts, dop->pri, s2);
		break;
	case EA_PREDEC:
		subi_areg(opts, step_size(size, dop->pri), dop->pri);
		areg_to_native(opts, dop->pri, s2);
		break;
	case EA_DISP16:
		cyc = 4;
		calc_areg_displace(opts, dop, s2);
		break;
	case EA_INDEX8:
		cyc = 6;
		// A word index goes through the first scratch register.
		push_r(code, s1);
		calc_areg_index_disp8(opts, dop, s2);
		pop_r(code, s1);
		break;
	case EA_ABS_SHORT:
		cyc = 4;
		ldi_native(opts, (int32_t)dop->immed, s2);
		break;
	case EA_ABS_LONG:
		cyc = 8;
		ldi_native(opts, (int32_t)dop->immed, s2);
		break;
	default: {
		char text[M68K_DISASM_MAX];
		m68k_disasm(inst, text);
		fatal_error("%X: %s\naddress mode %d not implemented (move dst)\n", inst->address, text,
		            dop->addr_mode);
	}
	}
	m68k_cycles(opts, cyc);
	cmp_ir(code, 0, s1, host_size(size));
	update_flags(opts, N | Z | V0 | C0);
	if (size == SIZE_LONG) {
		m68k_cycles(opts, 4);
		m68k_check_cycles_int_latch(opts);
		m68k_cycles(opts, -4);
	} else {
		m68k_check_cycles_int_latch(opts);
	}
	m68k_write_size(opts, size, dop->addr_mode == EA_PREDEC);
	if (dop->addr_mode == EA_POSTINC) {
		addi_areg(opts, step_size(size, dop->pri), dop->pri);
	}
	m68k_cycles(opts, 4);
}

static void translate_m68k_lea_pea(m68k_options *opts, m68kinst *inst)
{
	uint8_t s1 = (uint8_t)opts->gen.scratch1, s2 = (uint8_t)opts->gen.scratch2;
	m68k_op_info const *op = &inst->src;
	bool lea = inst->op == OP68_LEA;
	uint8_t target = s1;
	if (lea) {
		uint8_t an = inst->dst.pri;
		bool used = ((op->addr_mode == EA_AIND || op->addr_mode == EA_DISP16 || op->addr_mode == EA_INDEX8)
		             && op->pri == an)
		            || ((op->addr_mode == EA_INDEX8 || op->addr_mode == EA_PC_INDEX8)
		                && (op->sec & 0x10) && ((op->sec >> 1) & 7) == an);
		if (opts->aregs[an] >= 0 && !used) {
			target = (uint8_t)opts->aregs[an];
		}
	}
	int32_t cyc;
	switch (op->addr_mode) {
	case EA_AIND:
		cyc = 4;
		areg_to_native(opts, op->pri, target);
		break;
	case EA_DISP16:
		cyc = 8;
		calc_areg_displace(opts, op, target);
		break;
	case EA_INDEX8:
		cyc = 12;
		calc_areg_index_disp8(opts, op, target);
		break;
	case EA_ABS_SHORT:
		cyc = 8;
		ldi_native(opts, (int32_t)op->immed, target);
		break;
	case EA_ABS_LONG:
		cyc = 12;
		ldi_native(opts, (int32_t)op->immed, target);
		break;
	case EA_PC_DISP16:
		cyc = 8;
		ldi_native(opts, (int32_t)(inst->address + 2 + op->displacement), target);
		break;
	case EA_PC_INDEX8:
		cyc = 12;
		ldi_native(opts, (int32_t)(inst->address + 2), target);
		calc_index_disp8(opts, op, target);
		break;
	default:
		bad_mode(inst, op->addr_mode, "lea src");
	}
	if (lea) {
		if (target == s1) {
			native_to_areg(opts, s1, inst->dst.pri);
		}
	} else {
		subi_areg(opts, 4, 7);
		areg_to_native(opts, 7, s2);
		m68k_write_size(opts, SIZE_LONG, true);
	}
	m68k_cycles(opts, cyc);
}

// ---- program flow ------------------------------------------------------------------

static void translate_m68k_bcc(m68k_options *opts, m68kinst *inst)
{
	code_info *code = &opts->gen.code;
	uint32_t target = inst->address + 2 + inst->src.immed;
	if (inst->extra.cond == COND_T) {
		m68k_cycles(opts, 10);
		jump_m68k_abs(opts, target);
		return;
	}
	check_alloc_code(code, 96);
	uint8_t holds = m68k_eval_cond(opts, inst->extra.cond);
	code_ptr not_taken = jcc_short(code, holds ^ 1);
	m68k_cycles(opts, 10);
	jump_m68k_abs(opts, target);
	land_short(code, not_taken);
	m68k_cycles(opts, inst->variant == FORM_SHORT_BRANCH ? 8 : 12);
}

static void translate_m68k_jmp_jsr(m68k_options *opts, m68kinst *inst)
{
	code_info *code = &opts->gen.code;
	uint8_t s1 = (uint8_t)opts->gen.scratch1, s2 = (uint8_t)opts->gen.scratch2;
	bool jsr = inst->op == OP68_JSR;
	m68k_op_info const *op = &inst->src;
	int32_t cyc;
	switch (op->addr_mode) {
	case EA_AIND:      cyc = 8; break;
	case EA_DISP16:    cyc = 10; break;
	case EA_INDEX8:    cyc = 14; break;
	case EA_ABS_SHORT: cyc = 10; break;
	case EA_ABS_LONG:  cyc = 12; break;
	case EA_PC_DISP16: cyc = 10; break;
	case EA_PC_INDEX8: cyc = 14; break;
	default: {
		char text[M68K_DISASM_MAX];
		m68k_disasm(inst, text);
		fatal_error("%s\naddress mode %d not yet supported (%s)\n", text, op->addr_mode,
		            jsr ? "jsr" : "jmp");
	}
	}
	m68k_cycles(opts, cyc);
	uint32_t ret = inst->address + inst->bytes;
	bool known = op->addr_mode == EA_ABS_SHORT || op->addr_mode == EA_ABS_LONG
	             || op->addr_mode == EA_PC_DISP16;
	if (known) {
		uint32_t target = op->addr_mode == EA_PC_DISP16 ? inst->address + 2 + op->displacement : op->immed;
		if (jsr) {
			subi_areg(opts, 4, 7);
			areg_to_native(opts, 7, s2);
			ldi_native(opts, (int32_t)ret, s1);
			m68k_write_size(opts, SIZE_LONG, false);
		}
		jump_m68k_abs(opts, target);
		return;
	}
	// The target is computed before the push, so A7-relative targets see
	// the stack pointer of the instruction's start.
	switch (op->addr_mode) {
	case EA_AIND:      areg_to_native(opts, op->pri, s1); break;
	case EA_DISP16:    calc_areg_displace(opts, op, s1); break;
	case EA_INDEX8:    calc_areg_index_disp8(opts, op, s1); break;
	default:
		ldi_native(opts, (int32_t)(inst->address + 2), s1);
		calc_index_disp8(opts, op, s1);
		break;
	}
	if (jsr) {
		push_r(code, s1);
		subi_areg(opts, 4, 7);
		areg_to_native(opts, 7, s2);
		ldi_native(opts, (int32_t)ret, s1);
		m68k_write_size(opts, SIZE_LONG, false);
		pop_r(code, s1);
	}
	call(code, opts->native_addr);
	jmp_r(code, s1);
}

static void translate_m68k_rts(m68k_options *opts, m68kinst *inst)
{
	(void)inst;
	code_info *code = &opts->gen.code;
	uint8_t s1 = (uint8_t)opts->gen.scratch1;
	areg_to_native(opts, 7, s1);
	m68k_read_size(opts, SIZE_LONG);
	addi_areg(opts, 4, 7);
	m68k_cycles(opts, 8);
	call(code, opts->native_addr);
	jmp_r(code, s1);
}

static void translate_m68k_trap(m68k_options *opts, m68kinst *inst)
{
	ldi_native(opts, (int32_t)(inst->address + 2), (uint8_t)opts->gen.scratch1);
	ldi_native(opts, (int32_t)(32 + (inst->src.immed & 0xF)), (uint8_t)opts->gen.scratch2);
	jmp(&opts->gen.code, opts->trap);
}

// ---- status register ----------------------------------------------------------------

static void translate_m68k_move_ccr_sr(m68k_options *opts, m68kinst *inst)
{
	code_info *code = &opts->gen.code;
	uint8_t s1 = (uint8_t)opts->gen.scratch1;
	bool to_sr = inst->op == OP68_MOVE_SR;
	if (to_sr) {
		m68k_trap_if_not_supervisor(opts, inst);
	}
	if (inst->src.addr_mode == EA_IMMEDIATE) {
		uint16_t value = (uint16_t)inst->src.immed;
		m68k_cycles(opts, 4);
		set_all_flags(opts, value & 0x1F);
		if (to_sr) {
			mov_irdisp(code, value >> 8, RSI, M68K_CTX(status), SZ_B);
			if (!(value & 0x2000)) {
				swap_ssp_usp(opts);
			}
			if (((value >> 8) & 7) != 7) {
				mov_irdisp(code, M68K_INT_SR_CHANGED, RSI, M68K_CTX(int_pending), SZ_B);
			}
		}
		// The sync comes first: the machine then sees T or an unmasked
		// interrupt before the next boundary's check.
		if (to_sr) {
			call(code, opts->do_sync);
		}
		m68k_cycles(opts, 12);
		return;
	}
	host_ea src;
	translate_m68k_op(inst, &src, opts, false);
	ea_to_reg(opts, &src, s1);
	if (!to_sr) {
		call(code, opts->set_ccr);
		m68k_cycles(opts, 12);
		return;
	}
	call(code, opts->set_sr);
	check_user_mode_swap_ssp_usp(opts);
	call(code, opts->do_sync);
	m68k_cycles(opts, 12);
}

static void translate_m68k_andi_ori_ccr_sr(m68k_options *opts, m68kinst *inst)
{
	code_info *code = &opts->gen.code;
	bool to_sr = inst->op == OP68_ANDI_SR || inst->op == OP68_ORI_SR;
	bool is_and = inst->op == OP68_ANDI_SR || inst->op == OP68_ANDI_CCR;
	if (to_sr) {
		m68k_trap_if_not_supervisor(opts, inst);
	}
	uint16_t value = (uint16_t)inst->src.immed;
	// CCR bits 0-4 are C, V, Z, N, X; flag numbers run X, N, Z, V, C.
	static uint8_t const flag_of_bit[5] = {FLAG_C, FLAG_V, FLAG_Z, FLAG_N, FLAG_X};
	uint32_t mask = 0;
	for (int bit = 0; bit < 5; bit++) {
		bool set = (value >> bit) & 1;
		if (is_and && !set) {
			mask |= 1u << (3 * flag_of_bit[bit]);
		} else if (!is_and && set) {
			mask |= 2u << (3 * flag_of_bit[bit]);
		}
	}
	update_flags(opts, mask);
	if (!to_sr) {
		m68k_cycles(opts, 20);
		return;
	}
	if (is_and) {
		and_irdisp(code, value >> 8, RSI, M68K_CTX(status), SZ_B);
		if (!(value & 0x2000)) {
			swap_ssp_usp(opts);
		}
		if ((value & 0x700) != 0x700) {
			mov_irdisp(code, M68K_INT_SR_CHANGED, RSI, M68K_CTX(int_pending), SZ_B);
			call(code, opts->do_sync);
		}
	} else {
		or_irdisp(code, value >> 8, RSI, M68K_CTX(status), SZ_B);
		if (value & 0x8700) {
			call(code, opts->do_sync);
		}
	}
	m68k_cycles(opts, 20);
}

// ---- the table ---------------------------------------------------------------------

#define ROW_NONE           {IMPL_NONE, 0, nullptr, nullptr, nullptr}
#define ROW_INST(fun)      {IMPL_INST, 0, fun, nullptr, nullptr}
#define ROW_ARITH(m, fun)  {IMPL_ARITH, m, nullptr, nullptr, fun}

m68k_impl const m68k_impls[OP68_COUNT] = {
	ROW_NONE,                                                   // ABCD
	ROW_ARITH(X | N | Z | V | C, translate_m68k_arith),         // ADD
	ROW_NONE,                                                   // ADDX
	ROW_NONE,                                                   // AND
	ROW_NONE,                                                   // ANDI_CCR
	ROW_INST(translate_m68k_andi_ori_ccr_sr),                   // ANDI_SR
	ROW_NONE,                                                   // ASL
	ROW_NONE,                                                   // ASR
	ROW_INST(translate_m68k_bcc),                               // BCC
	ROW_NONE,                                                   // BCHG
	ROW_NONE,                                                   // BCLR
	ROW_NONE,                                                   // BSET
	ROW_NONE,                                                   // BSR
	ROW_NONE,                                                   // BTST
	ROW_NONE,                                                   // CHK
	ROW_NONE,                                                   // CLR
	ROW_INST(translate_m68k_cmp),                               // CMP
	ROW_NONE,                                                   // DBCC
	ROW_NONE,                                                   // DIVS
	ROW_NONE,                                                   // DIVU
	ROW_NONE,                                                   // EOR
	ROW_NONE,                                                   // EORI_CCR
	ROW_NONE,                                                   // EORI_SR
	ROW_NONE,                                                   // EXG
	ROW_NONE,                                                   // EXT
	ROW_NONE,                                                   // ILLEGAL
	ROW_INST(translate_m68k_jmp_jsr),                           // JMP
	ROW_INST(translate_m68k_jmp_jsr),                           // JSR
	ROW_INST(translate_m68k_lea_pea),                           // LEA
	ROW_NONE,                                                   // LINK
	ROW_NONE,                                                   // LSL
	ROW_NONE,                                                   // LSR
	ROW_INST(translate_m68k_move),                              // MOVE
	ROW_NONE,                                                   // MOVE_CCR
	ROW_NONE,                                                   // MOVE_FROM_SR
	ROW_INST(translate_m68k_move_ccr_sr),                       // MOVE_SR
	ROW_NONE,                                                   // MOVE_USP
	ROW_NONE,                                                   // MOVEM
	ROW_NONE,                                                   // MOVEP
	ROW_NONE,                                                   // MULS
	ROW_NONE,                                                   // MULU
	ROW_NONE,                                                   // NBCD
	ROW_NONE,                                                   // NEG
	ROW_NONE,                                                   // NEGX
	ROW_NONE,                                                   // NOP
	ROW_NONE,                                                   // NOT
	ROW_NONE,                                                   // OR
	ROW_NONE,                                                   // ORI_CCR
	ROW_INST(translate_m68k_andi_ori_ccr_sr),                   // ORI_SR
	ROW_NONE,                                                   // PEA
	ROW_NONE,                                                   // RESET
	ROW_NONE,                                                   // ROL
	ROW_NONE,                                                   // ROR
	ROW_NONE,                                                   // ROXL
	ROW_NONE,                                                   // ROXR
	ROW_NONE,                                                   // RTE
	ROW_NONE,                                                   // RTR
	ROW_INST(translate_m68k_rts),                               // RTS
	ROW_NONE,                                                   // SBCD
	ROW_NONE,                                                   // SCC
	ROW_NONE,                                                   // STOP
	ROW_NONE,                                                   // SUB
	ROW_NONE,                                                   // SUBX
	ROW_NONE,                                                   // SWAP
	ROW_NONE,                                                   // TAS
	ROW_INST(translate_m68k_trap),                              // TRAP
	ROW_NONE,                                                   // TRAPV
	ROW_NONE,                                                   // TST
	ROW_NONE,                                                   // UNLK
	ROW_NONE,                                                   // INVALID
	ROW_NONE,                                                   // A_LINE
	ROW_NONE,                                                   // F_LINE
};

bool m68k_translate_body(m68k_options *opts, m68kinst *inst)
{
	m68k_impl const *impl = &m68k_impls[inst->op];
	switch (impl->kind) {
	case IMPL_INST:
		impl->inst_fun(opts, inst);
		return true;
	case IMPL_OPS:
	case IMPL_ARITH:
	case IMPL_UNARY: {
		host_ea src = {EA_HOST_IMMED, 0, 0}, dst = {EA_HOST_IMMED, 0, 0};
		bool charged = false;
		if (inst->src.addr_mode != EA_NONE) {
			charged = translate_m68k_op(inst, &src, opts, false);
		}
		if (inst->dst.addr_mode != EA_NONE) {
			charged = translate_m68k_op(inst, &dst, opts, true) || charged;
			if (is_memory_mode(inst->src.addr_mode) && is_memory_mode(inst->dst.addr_mode)) {
				src = {EA_HOST_REG, (uint8_t)opts->gen.scratch2, 0};
			}
		}
		if (charged) {
			m68k_check_cycles_int_latch(opts);
		}
		if (impl->kind == IMPL_OPS) {
			impl->ops_fun(opts, inst, &src, &dst);
		} else {
			impl->mask_fun(opts, inst, impl->mask, &src, &dst);
		}
		return true;
	}
	default:
		return false;
	}
}
