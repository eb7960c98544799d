// 68000 operand access and flag handling in generated code: where each 68000
// register and condition code lives, effective-address calculation, operand
// preparation with its cycle table, write-back and flag updates.
// Component: m68k_core (CPU recompilers).
#include <cstring>

#include "core/util.h"
#include "cpu/m68k_core_x86.h"

// ---- registers -----------------------------------------------------------------

int32_t dreg_offset(uint8_t reg)
{
	return M68K_CTX(dregs) + 4 * reg;
}

int32_t areg_offset(uint8_t reg)
{
	return M68K_CTX(aregs) + 4 * reg;
}

// Every mode other than EA_DREG yields an address register slot, so the caller must already know
// that the operand is a register. translate_m68k_op calls it only from its two register cases.
int32_t reg_offset(m68k_op_info const *op)
{
	return op->addr_mode == EA_DREG ? dreg_offset(op->pri) : areg_offset(op->pri);
}

// A negative result means that there is no host register to use: either the operand is not a
// register, or the 68000 register lives in the context. Callers test the sign and then fall back
// on reg_offset.
int8_t native_reg(m68k_op_info const *op, m68k_options const *opts)
{
	if (op->addr_mode == EA_DREG) {
		return opts->dregs[op->pri];
	}
	if (op->addr_mode == EA_AREG) {
		return opts->aregs[op->pri];
	}
	return -1;
}

void dreg_to_native(m68k_options *opts, uint8_t reg, uint8_t native)
{
	if (opts->dregs[reg] >= 0) {
		mov_rr(code_of(opts), opts->dregs[reg], native, SZ_D);
	} else {
		mov_rdispr(code_of(opts), ctx_of(opts), dreg_offset(reg), native, SZ_D);
	}
}

void areg_to_native(m68k_options *opts, uint8_t reg, uint8_t native)
{
	if (opts->aregs[reg] >= 0) {
		mov_rr(code_of(opts), opts->aregs[reg], native, SZ_D);
	} else {
		mov_rdispr(code_of(opts), ctx_of(opts), areg_offset(reg), native, SZ_D);
	}
}

// Only the low word is read, and its sign fills the upper half: 0x1234FFFE arrives as 0xFFFFFFFE.
// In the context the low word sits at the slot's own offset because the host is little-endian.
void dreg_to_native_sx(m68k_options *opts, uint8_t reg, uint8_t native)
{
	if (opts->dregs[reg] >= 0) {
		movsx_rr(code_of(opts), opts->dregs[reg], native, SZ_W, SZ_D);
	} else {
		movsx_rdispr(code_of(opts), ctx_of(opts), dreg_offset(reg), native, SZ_W, SZ_D);
	}
}

void areg_to_native_sx(m68k_options *opts, uint8_t reg, uint8_t native)
{
	if (opts->aregs[reg] >= 0) {
		movsx_rr(code_of(opts), opts->aregs[reg], native, SZ_W, SZ_D);
	} else {
		movsx_rdispr(code_of(opts), ctx_of(opts), areg_offset(reg), native, SZ_W, SZ_D);
	}
}

void native_to_dreg(m68k_options *opts, uint8_t native, uint8_t reg)
{
	if (opts->dregs[reg] >= 0) {
		mov_rr(code_of(opts), native, opts->dregs[reg], SZ_D);
	} else {
		mov_rrdisp(code_of(opts), native, ctx_of(opts), dreg_offset(reg), SZ_D);
	}
}

void native_to_areg(m68k_options *opts, uint8_t native, uint8_t reg)
{
	if (opts->aregs[reg] >= 0) {
		mov_rr(code_of(opts), native, opts->aregs[reg], SZ_D);
	} else {
		mov_rrdisp(code_of(opts), native, ctx_of(opts), areg_offset(reg), SZ_D);
	}
}

void ldi_areg(m68k_options *opts, int32_t value, uint8_t reg)
{
	if (opts->aregs[reg] >= 0) {
		mov_ir(code_of(opts), value, opts->aregs[reg], SZ_D);
	} else {
		mov_irdisp(code_of(opts), value, ctx_of(opts), areg_offset(reg), SZ_D);
	}
}

void ldi_native(m68k_options *opts, int32_t value, uint8_t native)
{
	mov_ir(code_of(opts), (uint32_t)value, native, SZ_D);
}

void addi_native(m68k_options *opts, int32_t value, uint8_t native)
{
	add_ir(code_of(opts), value, native, SZ_D);
}

void subi_native(m68k_options *opts, int32_t value, uint8_t native)
{
	sub_ir(code_of(opts), value, native, SZ_D);
}

// The emitted add changes the host flags, unlike the plain moves above, so it must not come
// between an operation and the update_flags that reads its result.
void addi_areg(m68k_options *opts, int32_t value, uint8_t reg)
{
	if (opts->aregs[reg] >= 0) {
		add_ir(code_of(opts), value, opts->aregs[reg], SZ_D);
	} else {
		add_irdisp(code_of(opts), value, ctx_of(opts), areg_offset(reg), SZ_D);
	}
}

void subi_areg(m68k_options *opts, int32_t value, uint8_t reg)
{
	if (opts->aregs[reg] >= 0) {
		sub_ir(code_of(opts), value, opts->aregs[reg], SZ_D);
	} else {
		sub_irdisp(code_of(opts), value, ctx_of(opts), areg_offset(reg), SZ_D);
	}
}

void add_dreg_native(m68k_options *opts, uint8_t reg, uint8_t native)
{
	if (opts->dregs[reg] >= 0) {
		add_rr(code_of(opts), opts->dregs[reg], native, SZ_D);
	} else {
		add_rdispr(code_of(opts), ctx_of(opts), dreg_offset(reg), native, SZ_D);
	}
}

void add_areg_native(m68k_options *opts, uint8_t reg, uint8_t native)
{
	if (opts->aregs[reg] >= 0) {
		add_rr(code_of(opts), opts->aregs[reg], native, SZ_D);
	} else {
		add_rdispr(code_of(opts), ctx_of(opts), areg_offset(reg), native, SZ_D);
	}
}

// Generated code shares the host stack, so each push needs its pop on every path through the
// emitted code, in reverse order.
void push_native(m68k_options *opts, uint8_t native)
{
	push_r(code_of(opts), native);
}

void pop_native(m68k_options *opts, uint8_t native)
{
	pop_r(code_of(opts), native);
}

void sign_extend16_native(m68k_options *opts, uint8_t native)
{
	movsx_rr(code_of(opts), native, native, SZ_W, SZ_D);
}

// A7 is the stack pointer in use and slot 8 holds the inactive one. The old A7 waits in the second
// scratch register until the end, so that register's contents are lost; running the exchange twice
// restores both pointers.
void swap_ssp_usp(m68k_options *opts)
{
	uint8_t s2 = (uint8_t)opts->gen.scratch2;
	areg_to_native(opts, 7, s2);
	code_info *code = code_of(opts);
	// With A7 in a host register and slot 8 in memory, a single load does the job and the first
	// scratch register is not needed.
	if (opts->aregs[7] >= 0 && opts->aregs[8] < 0) {
		mov_rdispr(code, ctx_of(opts), areg_offset(8), opts->aregs[7], SZ_D);
	} else {
		// Through the first scratch register when neither side is a host register.
		uint8_t s1 = (uint8_t)opts->gen.scratch1;
		// This path also serves when slot 8 has a host register. The first scratch register is
		// saved around the copy, so a value the surrounding code holds there survives.
		push_r(code, s1);
		areg_to_native(opts, 8, s1);
		native_to_areg(opts, s1, 7);
		pop_r(code, s1);
	}
	native_to_areg(opts, s2, 8);
}

// Bit 5 of the status byte is the supervisor bit. When it is set the emitted jump skips the
// exchange, so the pointers change places only in user mode.
void check_user_mode_swap_ssp_usp(m68k_options *opts)
{
	code_info *code = code_of(opts);
	// One block for the whole sequence, so the skip can be patched in place.
	check_alloc_code(code, 96);
	bt_irdisp(code, 5, ctx_of(opts), M68K_CTX(status), SZ_D);
	// The target is a placeholder. At 256 bytes it is out of reach of an 8-bit displacement, which
	// forces the long form of the jump and makes its last four bytes the field patched below.
	jcc(code, CC_C, code->cur + 256);
	code_ptr skip = code->cur - 4;
	swap_ssp_usp(opts);
	// x86 counts a jump from the end of its displacement field, so the value equals the length of
	// the exchange code: 20 bytes of code give 20.
	int32_t disp = (int32_t)(code->cur - (skip + 4));
	memcpy(skip, &disp, sizeof(disp));
}

// ---- effective addresses -------------------------------------------------------

void calc_areg_displace(m68k_options *opts, m68k_op_info const *op, uint8_t native)
{
	areg_to_native(opts, op->pri, native);
	if (op->displacement) {
		addi_native(opts, op->displacement, native);
	}
}

// Adds index and displacement to a base that must already be in `native`; calc_areg_index_disp8
// puts An there, the PC-relative mode a constant.
void calc_index_disp8(m68k_options *opts, m68k_op_info const *op, uint8_t native)
{
	// `sec` packs the index: bit 0 selects the full long, bits 1-3 the register number, bit 4 an
	// address register. 0x13 therefore means A1 used as a long.
	uint8_t index = (op->sec >> 1) & 7;
	bool is_areg = (op->sec & 0x10) != 0;
	if (op->sec & 1) {
		if (is_areg) {
			add_areg_native(opts, index, native);
		} else {
			add_dreg_native(opts, index, native);
		}
	} else {
		// A word index is sign-extended in whichever scratch register is not the target, so that
		// register is overwritten. A long index is added directly and leaves it alone.
		uint8_t tmp = (uint8_t)(native == opts->gen.scratch1 ? opts->gen.scratch2 : opts->gen.scratch1);
		if (is_areg) {
			areg_to_native_sx(opts, index, tmp);
		} else {
			dreg_to_native_sx(opts, index, tmp);
		}
		add_rr(code_of(opts), tmp, native, SZ_D);
	}
	if (op->displacement) {
		addi_native(opts, op->displacement, native);
	}
}

void calc_areg_index_disp8(m68k_options *opts, m68k_op_info const *op, uint8_t native)
{
	areg_to_native(opts, op->pri, native);
	calc_index_disp8(opts, op, native);
}

// ---- memory --------------------------------------------------------------------

void m68k_read_size(m68k_options *opts, uint8_t size)
{
	code_ptr fun = size == SIZE_BYTE ? opts->read_8 : size == SIZE_WORD ? opts->read_16 : opts->read_32;
	call(code_of(opts), fun);
}

// `lowfirst` matters for longs alone, where it selects the routine by the order of the two halves.
// The value is expected in the first scratch register and the address in the second.
void m68k_write_size(m68k_options *opts, uint8_t size, bool lowfirst)
{
	code_ptr fun;
	if (size == SIZE_BYTE) {
		fun = opts->write_8;
	} else if (size == SIZE_WORD) {
		fun = opts->write_16;
	} else {
		fun = lowfirst ? opts->write_32_lowfirst : opts->write_32_highfirst;
	}
	call(code_of(opts), fun);
}

static bool is_memory_mode(uint8_t mode)
{
	// The range test relies on the memory modes being consecutive in the enum, from EA_AIND to
	// EA_PC_INDEX8. A mode inserted between them would count as memory here.
	return mode >= EA_AIND && mode <= EA_PC_INDEX8;
}

// Bytes An moves by for (An)+ and -(An): a byte on A7 keeps the stack even.
static int32_t step_size(uint8_t size, uint8_t reg)
{
	if (size == SIZE_BYTE) {
		return reg == 7 ? 2 : 1;
	}
	return size == SIZE_WORD ? 2 : 4;
}

// Writes the result in the first scratch register back to memory; for register destinations
// nothing is emitted, since the operation already wrote them. The call may destroy the host flags,
// so translators take their flags first.
void m68k_save_result(m68kinst const *inst, m68k_options *opts)
{
	if (!is_memory_mode(inst->dst.addr_mode)) {
		return;
	}
	// With two predecrement operands the second scratch register holds the source value, not an
	// address. An was already decremented during operand preparation, so reading it again gives
	// the write address.
	if (inst->dst.addr_mode == EA_PREDEC
	    && ((inst->src.addr_mode == EA_PREDEC && inst->op != OP68_MOVE) || inst->op == OP68_NBCD)) {
		areg_to_native(opts, inst->dst.pri, (uint8_t)opts->gen.scratch2);
	}
	m68k_write_size(opts, inst->extra.size, true);
}

void m68k_cycles(m68k_options *opts, int32_t count)
{
	if (count > 0) {
		cycles(&opts->gen, (uint32_t)count);
	} else if (count < 0) {
		// A negative count takes cycles back, scaled by the clock divider: -2 with a divider of 7
		// subtracts 14. A count of zero emits nothing.
		sub_ir(code_of(opts), -count * (int32_t)opts->gen.clock_divider, opts->gen.cycles, SZ_D);
	}
}

// Predecrement destinations of these operations charge no address time.
static bool predec_free(uint8_t op)
{
	return op == OP68_ABCD || op == OP68_ADDX || op == OP68_MOVE || op == OP68_MOVEM
	       || op == OP68_SBCD || op == OP68_SUBX;
}

// Emits the code that makes one operand usable and describes its place in `ea`. The source must be
// prepared before the destination, because a memory destination saves the source value it finds in
// the first scratch register. The result is false for registers and quick immediates, and true for
// memory and other immediates.
bool translate_m68k_op(m68kinst const *inst, host_ea *ea, m68k_options *opts, bool dst)
{
	code_info *code = code_of(opts);
	m68k_op_info const *op = dst ? &inst->dst : &inst->src;
	uint8_t size = inst->extra.size;
	uint8_t s1 = (uint8_t)opts->gen.scratch1;
	uint8_t s2 = (uint8_t)opts->gen.scratch2;
	bool to_areg = inst->dst.addr_mode == EA_AREG;
	switch (op->addr_mode) {
	case EA_DREG:
	case EA_AREG: {
		int8_t reg = native_reg(op, opts);
		// A word written to an address register changes all 32 bits, so the source is
		// sign-extended first: 0x8000 becomes 0xFFFF8000. The copy goes to a scratch register and
		// leaves the source register as it was.
		if (!dst && to_areg && size == SIZE_WORD) {
			if (reg >= 0) {
				movsx_rr(code, reg, s1, SZ_W, SZ_D);
			} else {
				movsx_rdispr(code, ctx_of(opts), reg_offset(op), s1, SZ_W, SZ_D);
			}
			*ea = {EA_HOST_REG, s1, 0};
			return false;
		}
		if (reg >= 0) {
			*ea = {EA_HOST_REG, (uint8_t)reg, 0};
			return false;
		}
		// Loading the source here keeps op_ea from meeting two context slots, which it rejects.
		// EXG is left out because it has to write both operands back, and a scratch copy would
		// hide where the source lives.
		if (!dst && inst->dst.addr_mode <= EA_AREG && native_reg(&inst->dst, opts) < 0
		    && inst->op != OP68_EXG) {
			// Two context slots: x86 has no memory-to-memory form.
			mov_rdispr(code, ctx_of(opts), reg_offset(op), s1, SZ_D);
			*ea = {EA_HOST_REG, s1, 0};
			return false;
		}
		*ea = {EA_HOST_CONTEXT, ctx_of(opts), reg_offset(op)};
		return false;
	}
	case EA_AIND:
	case EA_POSTINC:
	case EA_PREDEC:
	case EA_DISP16:
	case EA_INDEX8:
	case EA_ABS_SHORT:
	case EA_ABS_LONG:
	case EA_PC_DISP16:
	case EA_PC_INDEX8: {
		bool both_memory = dst && is_memory_mode(inst->src.addr_mode);
		if (both_memory) {
			// The source value waits on the host stack and comes back in the
			// second scratch register; the destination address is taken from
			// An again when the result is written.
			push_r(code, s1);
		}
		int32_t cyc = 0;
		switch (op->addr_mode) {
		case EA_AIND:
		case EA_POSTINC:
			areg_to_native(opts, op->pri, s1);
			break;
		case EA_PREDEC:
			if (!dst || !predec_free(inst->op)) {
				cyc = 2;
			}
			// The register itself is decremented before the address is taken, so a later read of
			// An gives the same address. A byte through A7 moves it by 2.
			subi_areg(opts, step_size(size, op->pri), op->pri);
			areg_to_native(opts, op->pri, s1);
			break;
		case EA_DISP16:
			cyc = 4;
			calc_areg_displace(opts, op, s1);
			break;
		case EA_INDEX8:
			cyc = 6;
			if (both_memory) {
				// The word index needs a scratch register of its own.
				push_r(code, s2);
			}
			calc_areg_index_disp8(opts, op, s1);
			if (both_memory) {
				pop_r(code, s2);
			}
			break;
		case EA_ABS_SHORT:
			cyc = 4;
			ldi_native(opts, (int32_t)op->immed, s1);
			break;
		case EA_ABS_LONG:
			cyc = 8;
			ldi_native(opts, (int32_t)op->immed, s1);
			break;
		case EA_PC_DISP16:
			cyc = 4;
			ldi_native(opts, (int32_t)(inst->address + 2 + op->displacement), s1);
			break;
		default:  // EA_PC_INDEX8
			cyc = 6;
			ldi_native(opts, (int32_t)(inst->address + 2), s1);
			calc_index_disp8(opts, op, s1);
			break;
		}
		m68k_cycles(opts, cyc);
		// The read replaces the address with the value, so an address that is still needed for the
		// write waits on the host stack.
		if (dst && !both_memory) {
			push_r(code, s1);
		}
		m68k_read_size(opts, size);
		// One pop serves both cases: it brings back the source value if both operands are in
		// memory, and otherwise the address for m68k_save_result.
		if (dst) {
			pop_r(code, s2);
		}
		if (op->addr_mode == EA_POSTINC) {
			// Only An moves; a saved write address keeps its old value. With A0 at 0x1000, a word
			// is read and written at 0x1000 and A0 ends at 0x1002.
			addi_areg(opts, step_size(size, op->pri), op->pri);
		}
		if (!dst && to_areg && size == SIZE_WORD) {
			sign_extend16_native(opts, s1);
		}
		*ea = {EA_HOST_REG, s1, 0};
		return true;
	}
	case EA_IMMEDIATE:
	case EA_BITNUM: {
		uint32_t value = op->immed;
		if (!dst && to_areg && size == SIZE_WORD) {
			value = sign_extend16(value);
		}
		int32_t cyc;
		// Immediates cost their extension words, 4 cycles each: a long takes 8, a byte, word or
		// bit number 4, and a quick value inside the opcode nothing.
		if (inst->variant == FORM_QUICK) {
			cyc = 0;
		} else if (op->addr_mode == EA_IMMEDIATE && size == SIZE_LONG) {
			cyc = 8;
		} else {
			cyc = 4;
		}
		m68k_cycles(opts, cyc);
		*ea = {EA_HOST_IMMED, 0, (int32_t)value};
		return cyc != 0;
	}
	// Modes without a case above, an absent operand included, stop the emulator with the
	// disassembled instruction, so callers must not ask for an operand the instruction lacks.
	default: {
		char text[M68K_DISASM_MAX];
		m68k_disasm(inst, text);
		fatal_error("%X: %s\naddress mode %d not implemented (%s)\n", inst->address, text,
		            op->addr_mode, dst ? "dst" : "src");
	}
	}
}

// Picks the x86 form of an operation from where its two operands live. The table entry must supply
// each form that can be reached, as the pointers are called unchecked.
void op_ea(m68k_options *opts, x86_op_forms const *op, host_ea const *src, host_ea const *dst,
           uint8_t size)
{
	code_info *code = code_of(opts);
	if (dst->kind == EA_HOST_REG) {
		switch (src->kind) {
		case EA_HOST_REG:     op->rr(code, src->base, dst->base, size); break;
		case EA_HOST_CONTEXT: op->rdispr(code, src->base, src->disp, dst->base, size); break;
		default:              op->ir(code, src->disp, dst->base, size); break;
		}
	} else if (dst->kind == EA_HOST_CONTEXT) {
		switch (src->kind) {
		case EA_HOST_REG:   op->rrdisp(code, src->base, dst->base, dst->disp, size); break;
		case EA_HOST_IMMED: op->irdisp(code, src->disp, dst->base, dst->disp, size); break;
		default:            fatal_error("68000 operation between two context slots\n");
		}
	} else {
		fatal_error("68000 operation with an immediate destination\n");
	}
}

// ---- flags ---------------------------------------------------------------------

static int32_t flag_offset(uint8_t flag)
{
	// Each flag takes one byte in the context, indexed by its FLAG_ number.
	return M68K_CTX(flags) + flag;
}

// A move leaves the host flags untouched, so update_flags can store constants between flags that
// it still has to take from the host.
void set_flag(m68k_options *opts, uint8_t value, uint8_t flag)
{
	if (opts->flag_regs[flag] >= 0) {
		mov_ir(code_of(opts), value, opts->flag_regs[flag], SZ_B);
	} else {
		mov_irdisp(code_of(opts), value, ctx_of(opts), flag_offset(flag), SZ_B);
	}
}

// The emitted setcc stores exactly 0 or 1 and reads the host flags, so nothing that alters them
// may be emitted after the operation. The bitwise flag helpers below depend on those two values.
void set_flag_cond(m68k_options *opts, uint8_t cond, uint8_t flag)
{
	if (opts->flag_regs[flag] >= 0) {
		setcc_r(code_of(opts), cond, opts->flag_regs[flag]);
	} else {
		setcc_rdisp(code_of(opts), cond, ctx_of(opts), flag_offset(flag));
	}
}

// After this compare the host Z flag is the inverse of the 68000 flag: CC_Z means clear and CC_NZ
// means set.
void check_flag(m68k_options *opts, uint8_t flag)
{
	if (opts->flag_regs[flag] >= 0) {
		cmp_ir(code_of(opts), 0, opts->flag_regs[flag], SZ_B);
	} else {
		cmp_irdisp(code_of(opts), 0, ctx_of(opts), flag_offset(flag), SZ_B);
	}
}

void flag_to_reg(m68k_options *opts, uint8_t flag, uint8_t reg)
{
	if (opts->flag_regs[flag] >= 0) {
		mov_rr(code_of(opts), opts->flag_regs[flag], reg, SZ_B);
	} else {
		mov_rdispr(code_of(opts), ctx_of(opts), flag_offset(flag), reg, SZ_B);
	}
}

// Uses moves alone, so the host flags survive. When both flags are in the context the byte passes
// through the first scratch register and overwrites its low byte.
void flag_to_flag(m68k_options *opts, uint8_t from, uint8_t to)
{
	code_info *code = code_of(opts);
	int8_t src = opts->flag_regs[from], dst = opts->flag_regs[to];
	if (src >= 0 && dst >= 0) {
		mov_rr(code, src, dst, SZ_B);
	} else if (src >= 0) {
		mov_rrdisp(code, src, ctx_of(opts), flag_offset(to), SZ_B);
	} else if (dst >= 0) {
		mov_rdispr(code, ctx_of(opts), flag_offset(from), dst, SZ_B);
	} else {
		uint8_t s1 = (uint8_t)opts->gen.scratch1;
		mov_rdispr(code, ctx_of(opts), flag_offset(from), s1, SZ_B);
		mov_rrdisp(code, s1, ctx_of(opts), flag_offset(to), SZ_B);
	}
}

// A bit test copies the flag into the host carry, where the rotates through X expect their
// incoming bit. Any arithmetic emitted before the rotate would destroy it.
void flag_to_carry(m68k_options *opts, uint8_t flag)
{
	int8_t reg = opts->flag_regs[flag];
	if (reg < 0) {
		bt_irdisp(code_of(opts), 0, ctx_of(opts), flag_offset(flag), SZ_D);
	} else if (reg >= AH && reg <= BH) {
		// A high byte is bits 8-15 of its full register.
		bt_ir(code_of(opts), 8, (uint8_t)(reg - AH), SZ_D);
	} else {
		bt_ir(code_of(opts), 0, reg, SZ_D);
	}
}

void or_flag_to_reg(m68k_options *opts, uint8_t flag, uint8_t reg)
{
	if (opts->flag_regs[flag] >= 0) {
		or_rr(code_of(opts), opts->flag_regs[flag], reg, SZ_B);
	} else {
		or_rdispr(code_of(opts), ctx_of(opts), flag_offset(flag), reg, SZ_B);
	}
}

void xor_flag_to_reg(m68k_options *opts, uint8_t flag, uint8_t reg)
{
	if (opts->flag_regs[flag] >= 0) {
		xor_rr(code_of(opts), opts->flag_regs[flag], reg, SZ_B);
	} else {
		xor_rdispr(code_of(opts), ctx_of(opts), flag_offset(flag), reg, SZ_B);
	}
}

void xor_flag(m68k_options *opts, uint8_t value, uint8_t flag)
{
	if (opts->flag_regs[flag] >= 0) {
		xor_ir(code_of(opts), value, opts->flag_regs[flag], SZ_B);
	} else {
		xor_irdisp(code_of(opts), value, ctx_of(opts), flag_offset(flag), SZ_B);
	}
}

// Callers may rely only on equal or not equal, which is what m68k_eval_cond tests. With both flags
// in the context the first is loaded into the first scratch register, whose low byte is lost.
void cmp_flags(m68k_options *opts, uint8_t flag1, uint8_t flag2)
{
	code_info *code = code_of(opts);
	int8_t r1 = opts->flag_regs[flag1], r2 = opts->flag_regs[flag2];
	if (r1 >= 0 && r2 >= 0) {
		cmp_rr(code, r2, r1, SZ_B);
	} else if (r1 >= 0) {
		cmp_rdispr(code, ctx_of(opts), flag_offset(flag2), r1, SZ_B);
	} else if (r2 >= 0) {
		cmp_rrdisp(code, r2, ctx_of(opts), flag_offset(flag1), SZ_B);
	} else {
		uint8_t s1 = (uint8_t)opts->gen.scratch1;
		mov_rdispr(code, ctx_of(opts), flag_offset(flag1), s1, SZ_B);
		cmp_rdispr(code, ctx_of(opts), flag_offset(flag2), s1, SZ_B);
	}
}

// `mask` holds three bits per flag, at three times its number: 1 clears the flag, 2 sets it, 4
// takes it from the host, and 0 leaves it alone. 0x100 shifted right by 6 gives 4, so it stores
// the host zero result in FLAG_Z.
void update_flags(m68k_options *opts, uint32_t mask)
{
	static uint8_t const host_cond[5] = {CC_C, CC_S, CC_Z, CC_O, CC_C};
	static uint8_t const order[4] = {FLAG_C, FLAG_V, FLAG_Z, FLAG_N};
	// Every instruction emitted here is a move or a setcc, so all flags see the same host state.
	// FLAG_C comes before FLAG_X, which may be copied from it.
	for (uint8_t flag : order) {
		uint32_t group = (mask >> (3 * flag)) & 7;
		if (group & 1) {
			set_flag(opts, 0, flag);
		} else if (group & 2) {
			set_flag(opts, 1, flag);
		} else if (group & 4) {
			set_flag_cond(opts, host_cond[flag], flag);
		}
	}
	uint32_t x = mask & 7;
	if (x & 1) {
		set_flag(opts, 0, FLAG_X);
	} else if (x & 2) {
		set_flag(opts, 1, FLAG_X);
	} else if (x & 4) {
		// With FLAG_C in a host register, its new value is already there, however it was produced,
		// and a byte copy is enough.
		if (opts->flag_regs[FLAG_C] >= 0) {
			flag_to_flag(opts, FLAG_C, FLAG_X);
		} else if (((mask >> 12) & 7) & 1) {
			// With FLAG_C in the context, X follows the same choice that was made for C, a
			// constant or the still intact host carry, instead of reading the byte back.
			set_flag(opts, 0, FLAG_X);
		} else if (((mask >> 12) & 7) & 2) {
			set_flag(opts, 1, FLAG_X);
		} else {
			set_flag_cond(opts, CC_C, FLAG_X);
		}
	}
}

void set_all_flags(m68k_options *opts, uint8_t value)
{
	// The value has the layout of the 68000 condition code register, X in bit 4 down to C in bit
	// 0; higher bits are ignored. 0x15 sets X, Z and C and clears N and V.
	set_flag(opts, (value >> 4) & 1, FLAG_X);
	set_flag(opts, (value >> 3) & 1, FLAG_N);
	set_flag(opts, (value >> 2) & 1, FLAG_Z);
	set_flag(opts, (value >> 1) & 1, FLAG_V);
	set_flag(opts, value & 1, FLAG_C);
}

// Emits a test and returns the host condition that is true when the 68000 condition holds. The
// jump or setcc must follow before anything changes the host flags, and the first scratch register
// may be overwritten.
uint8_t m68k_eval_cond(m68k_options *opts, uint8_t cond)
{
	uint8_t s1 = (uint8_t)opts->gen.scratch1;
	switch (cond) {
	case COND_HI:
	case COND_LS:
		// HI needs both C and Z clear, so the OR of the two is zero exactly when it holds; LS is
		// the opposite outcome of the same test.
		flag_to_reg(opts, FLAG_C, s1);
		or_flag_to_reg(opts, FLAG_Z, s1);
		return cond == COND_HI ? CC_Z : CC_NZ;
	case COND_CC:
	case COND_CS:
		check_flag(opts, FLAG_C);
		return cond == COND_CC ? CC_Z : CC_NZ;
	case COND_NE:
	case COND_EQ:
		check_flag(opts, FLAG_Z);
		return cond == COND_NE ? CC_Z : CC_NZ;
	case COND_VC:
	case COND_VS:
		check_flag(opts, FLAG_V);
		return cond == COND_VC ? CC_Z : CC_NZ;
	case COND_PL:
	case COND_MI:
		check_flag(opts, FLAG_N);
		return cond == COND_PL ? CC_Z : CC_NZ;
	case COND_GE:
	case COND_LT:
		// GE holds when N and V are equal, LT when they differ.
		cmp_flags(opts, FLAG_N, FLAG_V);
		return cond == COND_GE ? CC_Z : CC_NZ;
	case COND_GT:
	case COND_LE:
		// GT needs N equal to V and Z clear, so (V xor N) or Z must be zero. N = 1, V = 1, Z = 0
		// gives 0, and GT holds.
		flag_to_reg(opts, FLAG_V, s1);
		xor_flag_to_reg(opts, FLAG_N, s1);
		or_flag_to_reg(opts, FLAG_Z, s1);
		return cond == COND_GT ? CC_Z : CC_NZ;
	default:
		// T and F have no test: compare a register with itself (always equal).
		cmp_rr(code_of(opts), s1, s1, SZ_D);
		return cond == COND_T ? CC_Z : CC_NZ;
	}
}

// Must be emitted before the rest of a privileged instruction: in user mode the generated code
// leaves through the trap routine, so nothing after this point has taken effect.
void m68k_trap_if_not_supervisor(m68k_options *opts, m68kinst const *inst)
{
	code_info *code = code_of(opts);
	// The space is reserved in one piece so that the short jump and its target stay in the same
	// block. It also bounds the skipped code well below the 127 bytes that an 8-bit displacement
	// can reach.
	check_alloc_code(code, 64);
	bt_irdisp(code, 5, ctx_of(opts), M68K_CTX(status), SZ_D);
	// The near placeholder target selects the two-byte form of the jump, whose last byte is
	// patched at the end. Carry holds the supervisor bit, so supervisor code jumps over the trap.
	jcc(code, CC_C, code->cur + 2);
	code_ptr skip = code->cur - 1;
	// The trap receives the address of this instruction, not the next one, as a 68000 privilege
	// violation stacks it.
	ldi_native(opts, (int32_t)inst->address, (uint8_t)opts->gen.scratch1);
	// Vector 8 is the 68000 privilege violation.
	ldi_native(opts, 8, (uint8_t)opts->gen.scratch2);
	jmp(code, opts->trap);
	*skip = (uint8_t)(code->cur - (skip + 1));
}
