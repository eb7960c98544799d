// 68000 translators whose timing or flags depend on the data: shifts and
// rotates, the bit instructions, BCD arithmetic, multiply and divide, with
// the host functions their generated code calls.
// Component: m68k_core (CPU recompilers).
#include "core/util.h"
#include "cpu/m68k_ops.h"

// Operand of `size` into a host register: zero- or sign-extended to 32 bits.
static void load_ext(m68k_options *opts, host_ea const *ea, uint8_t reg, uint8_t size, bool sign)
{
	code_info *code = code_of(opts);
	if (ea->kind == EA_HOST_IMMED) {
		uint32_t v = (uint32_t)ea->disp;
		if (size == SZ_B) {
			v = sign ? (uint32_t)(int32_t)(int8_t)v : v & 0xFF;
		} else if (size == SZ_W) {
			v = sign ? (uint32_t)(int32_t)(int16_t)v : v & 0xFFFF;
		}
		mov_ir(code, (int32_t)v, reg, SZ_D);
		return;
	}
	if (size == SZ_D) {
		if (ea->kind == EA_HOST_REG) {
			if (ea->base != reg) {
				mov_rr(code, ea->base, reg, SZ_D);
			}
		} else {
			mov_rdispr(code, ea->base, ea->disp, reg, SZ_D);
		}
		return;
	}
	if (ea->kind == EA_HOST_REG) {
		if (sign) {
			movsx_rr(code, ea->base, reg, size, SZ_D);
		} else {
			movzx_rr(code, ea->base, reg, size, SZ_D);
		}
	} else if (sign) {
		movsx_rdispr(code, ea->base, ea->disp, reg, size, SZ_D);
	} else {
		movzx_rdispr(code, ea->base, ea->disp, reg, size, SZ_D);
	}
}

static void store_reg(m68k_options *opts, uint8_t reg, host_ea const *ea, uint8_t size)
{
	if (ea->kind == EA_HOST_REG) {
		if (ea->base != reg) {
			mov_rr(code_of(opts), reg, ea->base, size);
		}
	} else {
		mov_rrdisp(code_of(opts), reg, ea->base, ea->disp, size);
	}
}

// Adds count x 2 x divider to the cycle counter; count in `reg`, `tmp` is clobbered.
static void charge_per_count(m68k_options *opts, uint8_t reg, uint8_t tmp)
{
	code_info *code = code_of(opts);
	imul_irr(code, 2 * (int32_t)opts->gen.clock_divider, reg, tmp, SZ_D);
	add_rr(code, tmp, opts->gen.cycles, SZ_D);
}

// ---- shifts -----------------------------------------------------------------------

enum { SHIFT_LEFT, SHIFT_LOGICAL_RIGHT, SHIFT_ARITH_RIGHT };

// All shifts of byte and word operands run on a 32-bit host register: a left
// shift with the operand in the top bits, a right shift with it zero- or
// sign-extended. Every host shift is then by 1-31 on 32 bits, where the host
// defines the carry; the 68000's results for counts past the operand size
// (0, or the sign, with C as the last bit out) follow without special cases.
static uint8_t position_bits(uint8_t size)
{
	return size == SZ_B ? 24 : size == SZ_W ? 16 : 0;
}

static void host_shift_ir(m68k_options *opts, int kind, uint8_t count, uint8_t reg)
{
	code_info *code = code_of(opts);
	switch (kind) {
	case SHIFT_LEFT:          shl_ir(code, count, reg, SZ_D); break;
	case SHIFT_LOGICAL_RIGHT: shr_ir(code, count, reg, SZ_D); break;
	default:                  sar_ir(code, count, reg, SZ_D); break;
	}
}

static void host_shift_clr(m68k_options *opts, int kind, uint8_t reg)
{
	code_info *code = code_of(opts);
	switch (kind) {
	case SHIFT_LEFT:          shl_clr(code, reg, SZ_D); break;
	case SHIFT_LOGICAL_RIGHT: shr_clr(code, reg, SZ_D); break;
	default:                  sar_clr(code, reg, SZ_D); break;
	}
}

// Operand into `reg` in its 32-bit working position.
static void shift_load(m68k_options *opts, int kind, host_ea const *ea, uint8_t reg, uint8_t size)
{
	load_ext(opts, ea, reg, size, kind == SHIFT_ARITH_RIGHT);
	if (kind == SHIFT_LEFT && position_bits(size)) {
		shl_ir(code_of(opts), position_bits(size), reg, SZ_D);
	}
}

// Back from the working position (flags already taken) and stored.
static void shift_store(m68k_options *opts, int kind, uint8_t reg, host_ea const *ea, uint8_t size)
{
	if (kind == SHIFT_LEFT && position_bits(size)) {
		shr_ir(code_of(opts), position_bits(size), reg, SZ_D);
	}
	store_reg(opts, reg, ea, size);
}

// ASL by one bit at a time, `count_reg` (RCX) times (at least once): V is set
// when any step changes the sign bit, C is the last bit out.
static void asl_loop(m68k_options *opts, uint8_t reg, uint8_t size)
{
	code_info *code = code_of(opts);
	set_flag(opts, 0, FLAG_V);
	code_ptr loop_top = code->cur;
	shl_ir(code, 1, reg, size);
	set_flag_cond(opts, CC_C, FLAG_C);
	code_ptr no_change = m68k_ops_jcc_fwd(opts, CC_NO);
	set_flag(opts, 1, FLAG_V);
	m68k_ops_land(opts, no_change);
	loop(code, loop_top);
	cmp_ir(code, 0, reg, size);
	set_flag_cond(opts, CC_S, FLAG_N);
	set_flag_cond(opts, CC_Z, FLAG_Z);
	flag_to_flag(opts, FLAG_C, FLAG_X);
}

static void translate_shift(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op,
                            int kind)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	uint8_t size = inst->extra.size;
	bool is_asl = inst->op == OP68_ASL;
	uint32_t v_mask = is_asl ? V : V0;
	if (inst->src.addr_mode == EA_NONE) {
		// Memory: a word shifted by one bit, in place in scratch1.
		m68k_cycles(opts, 4);
		switch (kind) {
		case SHIFT_LEFT:          shl_ir(code, 1, dst_op->base, SZ_W); break;
		case SHIFT_LOGICAL_RIGHT: shr_ir(code, 1, dst_op->base, SZ_W); break;
		default:                  sar_ir(code, 1, dst_op->base, SZ_W); break;
		}
		update_flags(opts, X | N | Z | v_mask | C);
		m68k_save_result(inst, opts);
		return;
	}
	int32_t base_cycles = size == SIZE_LONG ? 8 : 6;
	if (src_op->kind == EA_HOST_IMMED) {
		uint8_t count = (uint8_t)src_op->disp;
		m68k_cycles(opts, base_cycles + 2 * count);
		if (is_asl && count != 1) {
			load_ext(opts, dst_op, s2, size, false);
			ldi_native(opts, count, s1);
			asl_loop(opts, s2, size);
			store_reg(opts, s2, dst_op, size);
			return;
		}
		shift_load(opts, kind, dst_op, s2, size);
		host_shift_ir(opts, kind, count, s2);
		// ASL by one bit: V is the host overflow, the same for the positioned
		// 32-bit shift as for one of the operand's own size.
		update_flags(opts, X | N | Z | v_mask | C);
		shift_store(opts, kind, s2, dst_op, size);
		return;
	}
	// Count from a register, modulo 64, in RCX (scratch1).
	m68k_cycles(opts, base_cycles);
	load_ext(opts, src_op, s1, SZ_D, false);
	and_ir(code, 63, s1, SZ_D);
	code_ptr nonzero = m68k_ops_jcc_fwd(opts, CC_NZ);
	// Count 0: N and Z from the operand, V and C cleared, X kept.
	load_ext(opts, dst_op, s2, size, false);
	cmp_ir(code, 0, s2, size);
	update_flags(opts, N | Z | V0 | C0);
	code_ptr done = m68k_ops_jmp_fwd(opts);
	m68k_ops_land(opts, nonzero);
	charge_per_count(opts, s1, s2);
	if (is_asl) {
		load_ext(opts, dst_op, s2, size, false);
		asl_loop(opts, s2, size);
		store_reg(opts, s2, dst_op, size);
		m68k_ops_land(opts, done);
		return;
	}
	shift_load(opts, kind, dst_op, s2, size);
	cmp_ir(code, 32, s1, SZ_D);
	code_ptr small = m68k_ops_jcc_fwd(opts, CC_C);
	// 32-63: by 31, by 1, then by the rest (a shift by 0 keeps the flags).
	sub_ir(code, 32, s1, SZ_D);
	host_shift_ir(opts, kind, 31, s2);
	host_shift_ir(opts, kind, 1, s2);
	m68k_ops_land(opts, small);
	host_shift_clr(opts, kind, s2);
	update_flags(opts, X | N | Z | V0 | C);
	shift_store(opts, kind, s2, dst_op, size);
	m68k_ops_land(opts, done);
}

void translate_m68k_sl(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op)
{
	translate_shift(opts, inst, src_op, dst_op, SHIFT_LEFT);
}

void translate_m68k_asr(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op)
{
	translate_shift(opts, inst, src_op, dst_op, SHIFT_ARITH_RIGHT);
}

void translate_m68k_lsr(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op)
{
	translate_shift(opts, inst, src_op, dst_op, SHIFT_LOGICAL_RIGHT);
}

// ---- rotates ----------------------------------------------------------------------

// One rotate of `count` bits (1-31, or CL) on a host register at a size.
static void rotate_ir(m68k_options *opts, uint8_t op, uint8_t count, uint8_t reg, uint8_t size)
{
	code_info *code = code_of(opts);
	switch (op) {
	case OP68_ROL:  rol_ir(code, count, reg, size); break;
	case OP68_ROR:  ror_ir(code, count, reg, size); break;
	case OP68_ROXL: rcl_ir(code, count, reg, size); break;
	default:        rcr_ir(code, count, reg, size); break;
	}
}

// C of ROL / ROR from the result itself (the last bit rotated out is now the
// low / the sign bit), so no count leaves it to the host's rules.
static void rotate_carry(m68k_options *opts, uint8_t op, uint8_t reg, uint8_t size)
{
	uint32_t bit = op == OP68_ROL ? 1u : size == SZ_B ? 0x80u : size == SZ_W ? 0x8000u : 0x80000000u;
	test_ir(code_of(opts), (int32_t)bit, reg, size);
	set_flag_cond(opts, CC_NZ, FLAG_C);
}

// N and Z from a compare of the result with 0; V cleared; X = C for ROXL/ROXR.
static void rotate_flags(m68k_options *opts, uint8_t op, uint8_t reg, uint8_t size)
{
	cmp_ir(code_of(opts), 0, reg, size);
	update_flags(opts, N | Z | V0);
	if (op == OP68_ROXL || op == OP68_ROXR) {
		flag_to_flag(opts, FLAG_C, FLAG_X);
	}
}

void translate_m68k_rot(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	uint8_t size = inst->extra.size;
	uint8_t op = inst->op;
	bool through_x = op == OP68_ROXL || op == OP68_ROXR;
	if (inst->src.addr_mode == EA_NONE) {
		m68k_cycles(opts, 4);
		if (through_x) {
			flag_to_carry(opts, FLAG_X);
		}
		rotate_ir(opts, op, 1, dst_op->base, SZ_W);
		set_flag_cond(opts, CC_C, FLAG_C);
		rotate_flags(opts, op, dst_op->base, SZ_W);
		m68k_save_result(inst, opts);
		return;
	}
	int32_t base_cycles = size == SIZE_LONG ? 8 : 6;
	load_ext(opts, dst_op, s2, size, false);
	if (src_op->kind == EA_HOST_IMMED) {
		uint8_t count = (uint8_t)src_op->disp;
		m68k_cycles(opts, base_cycles + 2 * count);
		if (through_x) {
			// 1-8 bits through X: within the host's 9- and 17-bit rotates.
			flag_to_carry(opts, FLAG_X);
			rotate_ir(opts, op, count, s2, size);
			set_flag_cond(opts, CC_C, FLAG_C);
		} else {
			rotate_ir(opts, op, count, s2, size);
			rotate_carry(opts, op, s2, size);
		}
		rotate_flags(opts, op, s2, size);
		store_reg(opts, s2, dst_op, size);
		return;
	}
	m68k_cycles(opts, base_cycles);
	load_ext(opts, src_op, s1, SZ_D, false);
	and_ir(code, 63, s1, SZ_D);
	code_ptr nonzero = m68k_ops_jcc_fwd(opts, CC_NZ);
	// Count 0: C cleared (C = X through X), V cleared, N and Z from the operand.
	if (through_x) {
		flag_to_flag(opts, FLAG_X, FLAG_C);
	} else {
		set_flag(opts, 0, FLAG_C);
	}
	cmp_ir(code, 0, s2, size);
	update_flags(opts, N | Z | V0);
	code_ptr done = m68k_ops_jmp_fwd(opts);
	m68k_ops_land(opts, nonzero);
	push_r(code, s2);
	charge_per_count(opts, s1, s2);
	pop_r(code, s2);
	if (through_x) {
		// One bit per step through the carry: exact for every count, with
		// X carried from step to step.
		flag_to_carry(opts, FLAG_X);
		code_ptr loop_top = code->cur;
		rotate_ir(opts, op, 1, s2, size);
		loop(code, loop_top);
		set_flag_cond(opts, CC_C, FLAG_C);
	} else {
		switch (op) {
		case OP68_ROL: rol_clr(code, s2, size); break;
		default:       ror_clr(code, s2, size); break;
		}
		rotate_carry(opts, op, s2, size);
	}
	rotate_flags(opts, op, s2, size);
	store_reg(opts, s2, dst_op, size);
	m68k_ops_land(opts, done);
}

// ---- bit instructions -------------------------------------------------------------

void translate_m68k_bit(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op)
{
	code_info *code = code_of(opts);
	uint8_t s2 = s2_of(opts);
	uint8_t op = inst->op;
	bool on_reg = inst->dst.addr_mode == EA_DREG;
	bool immed = src_op->kind == EA_HOST_IMMED;
	int32_t cyc;
	if (on_reg) {
		cyc = op == OP68_BCLR ? 8 : 6;
		if (immed && op != OP68_BTST && (src_op->disp & 31) >= 16) {
			cyc += 2;
		}
	} else if (inst->dst.addr_mode == EA_IMMEDIATE) {
		// BTST Dn,#data: 10 in all with the data word.
		cyc = 6;
	} else {
		// Memory: 4 more than the operand, the bit number word counted with
		// the operand as every immediate is (BTST #n,(An) 12, BSET 16).
		cyc = 4;
	}
	m68k_cycles(opts, cyc);
	uint8_t size = on_reg ? SZ_D : SZ_W;
	uint8_t bit_mask = on_reg ? 31 : 7;
	host_ea tested = *dst_op;
	if (tested.kind == EA_HOST_IMMED) {
		// BTST Dn,#data tests a constant.
		ldi_native(opts, tested.disp & 0xFF, s1_of(opts));
		tested = {EA_HOST_REG, s1_of(opts), 0};
	} else if (!on_reg && tested.kind == EA_HOST_REG) {
		// The byte read is in scratch1; bit tests need at least a word.
		movzx_rr(code, tested.base, tested.base, SZ_B, SZ_D);
	}
	dst_op = &tested;
	if (immed) {
		uint8_t bit = (uint8_t)(src_op->disp & bit_mask);
		if (dst_op->kind == EA_HOST_REG) {
			switch (op) {
			case OP68_BTST: bt_ir(code, bit, dst_op->base, size); break;
			case OP68_BSET: bts_ir(code, bit, dst_op->base, size); break;
			case OP68_BCLR: btr_ir(code, bit, dst_op->base, size); break;
			default:        btc_ir(code, bit, dst_op->base, size); break;
			}
		} else {
			switch (op) {
			case OP68_BTST: bt_irdisp(code, bit, dst_op->base, dst_op->disp, size); break;
			case OP68_BSET: bts_irdisp(code, bit, dst_op->base, dst_op->disp, size); break;
			case OP68_BCLR: btr_irdisp(code, bit, dst_op->base, dst_op->disp, size); break;
			default:        btc_irdisp(code, bit, dst_op->base, dst_op->disp, size); break;
			}
		}
	} else {
		// The bit number goes through scratch2, masked: a host bit test on a
		// memory operand would otherwise reach beyond it. For a memory
		// destination scratch2 holds the address, kept on the host stack.
		if (!on_reg) {
			push_r(code, s2);
		}
		load_ext(opts, src_op, s2, SZ_D, false);
		and_ir(code, bit_mask, s2, SZ_D);
		if (on_reg && op != OP68_BTST) {
			cmp_ir(code, 16, s2, SZ_D);
			code_ptr low = m68k_ops_jcc_fwd(opts, CC_C);
			m68k_cycles(opts, 2);
			m68k_ops_land(opts, low);
		}
		if (dst_op->kind == EA_HOST_REG) {
			switch (op) {
			case OP68_BTST: bt_rr(code, s2, dst_op->base, size); break;
			case OP68_BSET: bts_rr(code, s2, dst_op->base, size); break;
			case OP68_BCLR: btr_rr(code, s2, dst_op->base, size); break;
			default:        btc_rr(code, s2, dst_op->base, size); break;
			}
		} else {
			switch (op) {
			case OP68_BTST: bt_rrdisp(code, s2, dst_op->base, dst_op->disp, size); break;
			case OP68_BSET: bts_rrdisp(code, s2, dst_op->base, dst_op->disp, size); break;
			case OP68_BCLR: btr_rrdisp(code, s2, dst_op->base, dst_op->disp, size); break;
			default:        btc_rrdisp(code, s2, dst_op->base, dst_op->disp, size); break;
			}
		}
		if (!on_reg) {
			pop_r(code, s2);
		}
	}
	set_flag_cond(opts, CC_NC, FLAG_Z);
	if (op != OP68_BTST) {
		m68k_save_result(inst, opts);
	}
}

// ---- BCD --------------------------------------------------------------------------

// Flags of a BCD result into the context (generated code saved it before the
// call and loads it afterwards): X = C, N = bit 7, Z cleared when nonzero.
static void bcd_flags(m68k_context *context, uint32_t r, bool carry, bool overflow)
{
	context->flags[FLAG_C] = carry;
	context->flags[FLAG_X] = carry;
	context->flags[FLAG_V] = overflow;
	context->flags[FLAG_N] = (r >> 7) & 1;
	if (r & 0xFF) {
		context->flags[FLAG_Z] = 0;
	}
}

// d + s + X in BCD.
static uint32_t m68k_abcd(uint32_t d, uint32_t s, m68k_context *context)
{
	d &= 0xFF;
	s &= 0xFF;
	uint32_t x = context->flags[FLAG_X];
	uint32_t lo = (d & 15) + (s & 15) + x;
	uint32_t corr = lo < 10 ? 0 : 6;
	uint32_t threshold = lo < 10 ? 0xA0 : 0x9A;
	uint32_t sum = d + s + x;
	uint32_t r = sum & 0xFF;
	bool carry = false;
	if (sum > 0xFF || r >= threshold) {
		carry = true;
		corr += 0x60;
	}
	uint32_t res = r + corr;
	if (res > 0xFF) {
		carry = true;
	}
	res &= 0xFF;
	bool overflow = (~(r ^ corr) & (r ^ res) & 0x80) != 0;
	bcd_flags(context, res, carry, overflow);
	return res;
}

// d - s - X in BCD; NBCD is 0 - s - X with the threshold test of ABCD.
static uint32_t bcd_subtract(uint32_t d, uint32_t s, m68k_context *context, bool is_nbcd)
{
	d &= 0xFF;
	s &= 0xFF;
	uint32_t x = context->flags[FLAG_X];
	int32_t lo = (int32_t)(d & 15) - (int32_t)(s & 15) - (int32_t)x;
	uint32_t corr = lo >= 0 ? 0 : 6;
	uint32_t threshold = lo >= 0 ? 0xA0 : 0xA6;
	int32_t diff = (int32_t)d - (int32_t)s - (int32_t)x;
	uint32_t r = (uint32_t)diff & 0xFF;
	bool carry = false;
	if (diff < 0 || (is_nbcd && r >= threshold)) {
		carry = true;
		corr += 0x60;
	}
	int32_t res = (int32_t)r - (int32_t)corr;
	if (res < 0) {
		carry = true;
	}
	uint32_t out = (uint32_t)res & 0xFF;
	bool overflow = ((r ^ corr) & (r ^ out) & 0x80) != 0;
	bcd_flags(context, out, carry, overflow);
	return out;
}

static uint32_t m68k_sbcd(uint32_t d, uint32_t s, m68k_context *context)
{
	return bcd_subtract(d, s, context, false);
}

static uint32_t m68k_nbcd(uint32_t s, m68k_context *context)
{
	return bcd_subtract(0, s, context, true);
}

void translate_m68k_abcd_sbcd(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	bool on_regs = inst->dst.addr_mode == EA_DREG;
	m68k_cycles(opts, on_regs ? 6 : 4);
	if (inst->op == OP68_NBCD) {
		if (!on_regs) {
			push_r(code, s2);    // the write address
		}
		load_ext(opts, dst_op, s1, SZ_B, false);
		m68k_ops_call_c(opts, (code_ptr)m68k_nbcd, 2, s1, ctx_of(opts), 0);
		if (!on_regs) {
			pop_r(code, s2);
		}
	} else {
		// Registers: source into scratch2 first (it may sit in scratch1), then
		// the destination into scratch1. -(Ay),-(Ax): operand preparation
		// leaves the destination in scratch1 and the source in scratch2; the
		// write takes its address from Ax again.
		if (on_regs) {
			load_ext(opts, src_op, s2, SZ_B, false);
			load_ext(opts, dst_op, s1, SZ_B, false);
		}
		code_ptr fun = inst->op == OP68_ABCD ? (code_ptr)m68k_abcd : (code_ptr)m68k_sbcd;
		m68k_ops_call_c(opts, fun, 3, s1, s2, ctx_of(opts));
	}
	if (on_regs) {
		store_reg(opts, s1, dst_op, SZ_B);
	}
	m68k_save_result(inst, opts);
}

// ---- multiply ---------------------------------------------------------------------

static int bit_count16(uint32_t v)
{
	int n = 0;
	for (v &= 0xFFFF; v; v &= v - 1) {
		n++;
	}
	return n;
}

uint32_t mulu_cycles(uint16_t value)
{
	return 38 + 2 * (uint32_t)bit_count16(value);
}

uint32_t muls_cycles(uint16_t value)
{
	return 38 + 2 * (uint32_t)bit_count16(((uint32_t)value << 1) ^ value);
}

static uint32_t mulu_cycles_c(uint32_t value)
{
	return mulu_cycles((uint16_t)value);
}

static uint32_t muls_cycles_c(uint32_t value)
{
	return muls_cycles((uint16_t)value);
}

void translate_m68k_mul(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	bool is_signed = inst->op == OP68_MULS;
	load_ext(opts, src_op, s1, SZ_W, is_signed);
	if (src_op->kind == EA_HOST_IMMED) {
		uint16_t v = (uint16_t)src_op->disp;
		m68k_cycles(opts, (int32_t)(is_signed ? muls_cycles(v) : mulu_cycles(v)));
	} else {
		push_r(code, s1);
		m68k_ops_call_c(opts, (code_ptr)(is_signed ? muls_cycles_c : mulu_cycles_c), 1, s1, 0, 0);
		imul_irr(code, (int32_t)opts->gen.clock_divider, s1, s1, SZ_D);
		add_rr(code, s1, opts->gen.cycles, SZ_D);
		pop_r(code, s1);
	}
	load_ext(opts, dst_op, s2, SZ_W, is_signed);
	imul_rr(code, s2, s1, SZ_D);
	store_reg(opts, s1, dst_op, SZ_D);
	cmp_ir(code, 0, s1, SZ_D);
	update_flags(opts, N | Z | V0 | C0);
}

// ---- divide -----------------------------------------------------------------------

enum { VECTOR_ZERO_DIVIDE = 5 };

static void add_context_cycles(m68k_context *context, uint32_t count)
{
	context->current_cycle += count * context->options->gen.clock_divider;
}

// The 68000's microcoded shift-and-subtract, step by step for its timing.
uint32_t divu(uint32_t dividend, m68k_context *context, uint32_t divisor_shift)
{
	uint32_t a = dividend, b = divisor_shift;
	uint32_t count = 6, quotient = 0;
	bool top = false, qbit = false;
	for (int i = 0; i < 16; i++) {
		top = (a & 0x80000000u) != 0;
		a <<= 1;
		if (top || a >= b) {
			a -= b;
			qbit = true;
			count += top ? 4 : 6;
		} else {
			qbit = false;
			count += 8;
		}
		quotient = (quotient << 1) | (qbit ? 1 : 0);
	}
	count += top ? 6 : qbit ? 4 : 2;
	add_context_cycles(context, count);
	return (a & 0xFFFF0000u) | (quotient & 0xFFFF);
}

uint32_t divs(uint32_t dividend, m68k_context *context, uint32_t divisor_shift)
{
	int32_t a = (int32_t)dividend, b = (int32_t)divisor_shift;
	uint32_t count = a < 0 ? 14 : 12;
	uint32_t ua = a < 0 ? 0u - (uint32_t)a : (uint32_t)a;
	uint32_t ub = b < 0 ? 0u - (uint32_t)b : (uint32_t)b;
	bool overflow = false;
	uint32_t result = dividend;
	if (ua >= ub) {
		count += 4;
		overflow = true;
	} else {
		uint32_t divisor = ub >> 16;
		uint32_t quotient = ua / divisor;
		uint32_t remainder = ua % divisor;
		for (int bit = 15; bit >= 1; bit--) {
			count += (quotient >> bit) & 1 ? 6 : 8;
		}
		count += b < 0 ? 20 : a < 0 ? 22 : 18;
		bool negative = (a < 0) != (b < 0);
		if (negative ? quotient > 0x8000 : quotient > 0x7FFF) {
			overflow = true;
		} else {
			uint32_t q = negative ? 0u - quotient : quotient;
			uint32_t r = a < 0 ? 0u - remainder : remainder;
			result = (r << 16) | (q & 0xFFFF);
			context->flags[FLAG_V] = 0;
			context->flags[FLAG_N] = (q >> 15) & 1;
			context->flags[FLAG_Z] = (q & 0xFFFF) == 0;
		}
	}
	if (overflow) {
		context->flags[FLAG_V] = 1;
		context->flags[FLAG_N] = 1;
		context->flags[FLAG_Z] = 0;
	}
	add_context_cycles(context, count);
	return result;
}

void translate_m68k_div(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	bool is_signed = inst->op == OP68_DIVS;
	set_flag(opts, 0, FLAG_C);
	load_ext(opts, src_op, s2, SZ_W, false);
	shl_ir(code, 16, s2, SZ_D);
	code_ptr nonzero = m68k_ops_jcc_fwd(opts, CC_NZ);
	update_flags(opts, N0 | Z0 | V0);
	m68k_cycles(opts, 4);
	ldi_native(opts, (int32_t)(inst->address + inst->bytes), s1);
	ldi_native(opts, VECTOR_ZERO_DIVIDE, s2);
	jmp(code, opts->trap);
	m68k_ops_land(opts, nonzero);
	load_ext(opts, dst_op, s1, SZ_D, false);
	code_ptr done = nullptr;
	if (!is_signed) {
		cmp_rr(code, s2, s1, SZ_D);
		code_ptr fits = m68k_ops_jcc_fwd(opts, CC_C);
		update_flags(opts, N1 | Z0 | V1);
		m68k_cycles(opts, 10);
		done = m68k_ops_jmp_fwd(opts);
		m68k_ops_land(opts, fits);
	}
	m68k_ops_call_c(opts, (code_ptr)(is_signed ? divs : divu), 3, s1, ctx_of(opts), s2);
	store_reg(opts, s1, dst_op, SZ_D);
	if (!is_signed) {
		cmp_ir(code, 0, s1, SZ_W);
		update_flags(opts, N | Z | V0);
		m68k_ops_land(opts, done);
	}
}
