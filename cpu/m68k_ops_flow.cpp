// 68000 translators for program flow: branches, DBcc, Scc, jumps, calls and
// returns, the instructions that raise exceptions, the status-register
// instructions, STOP, RESET, LINK and UNLK.
// Component: m68k_core (CPU recompilers).
#include "core/util.h"
#include "cpu/m68k_ops.h"

// Exception vectors raised by instructions.
enum {
	VECTOR_ILLEGAL   = 4,
	VECTOR_CHK       = 6,
	VECTOR_TRAPV     = 7,
	VECTOR_PRIVILEGE = 8,
	VECTOR_LINE_A    = 10,
	VECTOR_LINE_F    = 11,
	VECTOR_TRAP_0    = 32,
};

// Jumps into the exception entry with a vector and the PC to push.
static void jump_trap(m68k_options *opts, uint32_t vector, uint32_t pc)
{
	ldi_native(opts, (int32_t)pc, s1_of(opts));
	ldi_native(opts, (int32_t)vector, s2_of(opts));
	jmp(code_of(opts), opts->trap);
}

static uint32_t branch_target(m68kinst const *inst)
{
	return inst->address + 2 + inst->src.immed;
}

// Status byte of the context into scratch2 and a test of S: host zero flag
// set when S is clear.
static void test_supervisor(m68k_options *opts)
{
	uint8_t s2 = s2_of(opts);
	movzx_rdispr(code_of(opts), ctx_of(opts), M68K_CTX(status), s2, SZ_B, SZ_D);
	test_ir(code_of(opts), 0x20, s2, SZ_D);
}

// After an SR write: when S is now clear, A7 becomes the user stack pointer.
static void swap_if_user(m68k_options *opts)
{
	test_supervisor(opts);
	code_ptr skip = m68k_ops_jcc_fwd(opts, CC_NZ);
	swap_ssp_usp(opts);
	m68k_ops_land(opts, skip);
}

// Immediate SR writes keep only the status bits the 68000 has; writes from
// data go through set_sr, which drops the others itself.
enum { STATUS_BITS = M68K_STATUS_BITS };

static void set_int_pending_sr_changed(m68k_options *opts)
{
	mov_irdisp(code_of(opts), M68K_INT_SR_CHANGED, ctx_of(opts), M68K_CTX(int_pending), SZ_B);
}

// ---- branches ---------------------------------------------------------------------

void translate_m68k_bcc(m68k_options *opts, m68kinst *inst)
{
	uint32_t target = branch_target(inst);
	if (inst->extra.cond == COND_T) {
		m68k_cycles(opts, 10);
		jump_m68k_abs(opts, target);
		return;
	}
	m68k_cycles(opts, 10);
	uint8_t cc = m68k_eval_cond(opts, inst->extra.cond);
	m68k_ops_jcc_abs(opts, cc, target);
	// Not taken: 8 for the short form, 12 with a displacement word.
	m68k_cycles(opts, inst->variant == FORM_SHORT_BRANCH ? -2 : 2);
}

void translate_m68k_bsr(m68k_options *opts, m68kinst *inst)
{
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	m68k_cycles(opts, 10);
	ldi_native(opts, (int32_t)(inst->address + inst->bytes), s1);
	subi_areg(opts, 4, 7);
	areg_to_native(opts, 7, s2);
	call(code_of(opts), opts->write_32_highfirst);
	jump_m68k_abs(opts, branch_target(inst));
}

void translate_m68k_dbcc(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	m68k_cycles(opts, 10);
	code_ptr cond_true = nullptr;
	if (inst->extra.cond != COND_F) {
		uint8_t cc = m68k_eval_cond(opts, inst->extra.cond);
		cond_true = m68k_ops_jcc_fwd(opts, cc);
	}
	int8_t reg = native_reg(&inst->dst, opts);
	if (reg >= 0) {
		sub_ir(code, 1, reg, SZ_W);
	} else {
		sub_irdisp(code, 1, ctx_of(opts), reg_offset(&inst->dst), SZ_W);
	}
	// No borrow: the counter has not run out (it is not 0xFFFF now).
	m68k_ops_jcc_abs(opts, CC_NC, branch_target(inst));
	m68k_cycles(opts, 4);
	if (cond_true) {
		code_ptr done = m68k_ops_jmp_fwd(opts);
		m68k_ops_land(opts, cond_true);
		m68k_cycles(opts, 2);
		m68k_ops_land(opts, done);
	}
}

void translate_m68k_scc(m68k_options *opts, m68kinst *scc)
{
	code_info *code = code_of(opts);
	// The decoder keeps the condition where other instructions keep their
	// size: the operand is handled through a byte-sized copy.
	m68kinst byte_inst = *scc;
	byte_inst.extra.size = SIZE_BYTE;
	m68kinst *inst = &byte_inst;
	uint8_t cond = scc->extra.cond;
	host_ea dst;
	bool charged = translate_m68k_op(inst, &dst, opts, true);
	if (charged) {
		m68k_check_cycles_int_latch(opts);
	}
	bool reg = inst->dst.addr_mode == EA_DREG;
	auto store = [&](int32_t value) {
		if (dst.kind == EA_HOST_REG) {
			mov_ir(code, value, dst.base, SZ_B);
		} else {
			mov_irdisp(code, value, dst.base, dst.disp, SZ_B);
		}
	};
	if (cond == COND_T) {
		store(0xFF);
		m68k_cycles(opts, reg ? 6 : 4);
	} else if (cond == COND_F) {
		store(0);
		m68k_cycles(opts, 4);
	} else {
		uint8_t cc = m68k_eval_cond(opts, cond);
		code_ptr is_true = m68k_ops_jcc_fwd(opts, cc);
		store(0);
		m68k_cycles(opts, 4);
		code_ptr done = m68k_ops_jmp_fwd(opts);
		m68k_ops_land(opts, is_true);
		store(0xFF);
		m68k_cycles(opts, reg ? 6 : 4);
		m68k_ops_land(opts, done);
	}
	m68k_save_result(inst, opts);
}

// ---- jumps, calls and returns ----------------------------------------------------

void translate_m68k_jmp_jsr(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	bool is_jsr = inst->op == OP68_JSR;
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
		            is_jsr ? "jsr" : "jmp");
	}
	}
	m68k_cycles(opts, cyc);
	bool known = op->addr_mode == EA_ABS_SHORT || op->addr_mode == EA_ABS_LONG
	             || op->addr_mode == EA_PC_DISP16;
	// The target is worked out before the return address is pushed, as the
	// 68000 computes the effective address first.
	if (!known) {
		switch (op->addr_mode) {
		case EA_AIND:
			areg_to_native(opts, op->pri, s1);
			break;
		case EA_DISP16:
			calc_areg_displace(opts, op, s1);
			break;
		case EA_INDEX8:
			calc_areg_index_disp8(opts, op, s1);
			break;
		default:    // EA_PC_INDEX8
			ldi_native(opts, (int32_t)(inst->address + 2), s1);
			calc_index_disp8(opts, op, s1);
			break;
		}
	}
	if (is_jsr) {
		if (!known) {
			push_r(code, s1);
		}
		ldi_native(opts, (int32_t)(inst->address + inst->bytes), s1);
		subi_areg(opts, 4, 7);
		areg_to_native(opts, 7, s2);
		call(code, opts->write_32_highfirst);
		if (!known) {
			pop_r(code, s1);
		}
	}
	if (known) {
		uint32_t target = op->addr_mode == EA_PC_DISP16 ? inst->address + 2 + op->displacement
		                                                : op->immed;
		jump_m68k_abs(opts, target);
		return;
	}
	call(code, opts->native_addr);
	jmp_r(code, s1);
}

// Pops the status word of RTR and RTE into `set` (set_ccr or set_sr); the
// stack pointer moves after the set.
static void pop_status(m68k_options *opts, code_ptr set)
{
	areg_to_native(opts, 7, s1_of(opts));
	call(code_of(opts), opts->read_16);
	call(code_of(opts), set);
	addi_areg(opts, 2, 7);
}

// Pops the return address of RTS, RTR and RTE into scratch1.
static void pop_return_address(m68k_options *opts)
{
	areg_to_native(opts, 7, s1_of(opts));
	call(code_of(opts), opts->read_32);
	addi_areg(opts, 4, 7);
}

// The end of RTS and RTR: the popped return address in scratch1 is jumped to.
static void return_to_s1(m68k_options *opts)
{
	m68k_cycles(opts, 8);
	call(code_of(opts), opts->native_addr);
	jmp_r(code_of(opts), s1_of(opts));
}

void translate_m68k_rts(m68k_options *opts, m68kinst *inst)
{
	(void)inst;
	pop_return_address(opts);
	return_to_s1(opts);
}

void translate_m68k_rtr(m68k_options *opts, m68kinst *inst)
{
	(void)inst;
	pop_status(opts, opts->set_ccr);
	pop_return_address(opts);
	return_to_s1(opts);
}

void translate_m68k_rte(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts);
	m68k_trap_if_not_supervisor(opts, inst);
	pop_status(opts, opts->set_sr);
	pop_return_address(opts);
	swap_if_user(opts);
	call(code, opts->native_addr_and_sync);
	// After the sync: a T bit restored here must see the next boundary.
	m68k_cycles(opts, 8);
	jmp_r(code, s1);
}

// ---- exceptions --------------------------------------------------------------------

void translate_m68k_trap(m68k_options *opts, m68kinst *inst)
{
	jump_trap(opts, VECTOR_TRAP_0 + (inst->src.immed & 0xF), inst->address + 2);
}

void translate_m68k_trapv(m68k_options *opts, m68kinst *inst)
{
	check_flag(opts, FLAG_V);
	code_ptr clear = m68k_ops_jcc_fwd(opts, CC_Z);
	jump_trap(opts, VECTOR_TRAPV, inst->address + 2);
	m68k_ops_land(opts, clear);
	m68k_cycles(opts, 4);
}

void translate_m68k_illegal(m68k_options *opts, m68kinst *inst)
{
	uint32_t vector = inst->op == OP68_A_LINE ? VECTOR_LINE_A
	                : inst->op == OP68_F_LINE ? VECTOR_LINE_F
	                : VECTOR_ILLEGAL;
	jump_trap(opts, vector, inst->address);
}

void translate_m68k_chk(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op)
{
	code_info *code = code_of(opts);
	uint8_t size = inst->extra.size;
	uint32_t next = inst->address + inst->bytes;
	m68k_cycles(opts, 4);
	// Z, V and C are undefined in the manual; the 68000 leaves Z = (Dn == 0)
	// and V, C cleared, which programs that test them after CHK then see.
	if (dst_op->kind == EA_HOST_REG) {
		cmp_ir(code, 0, dst_op->base, size);
	} else {
		cmp_irdisp(code, 0, dst_op->base, dst_op->disp, size);
	}
	update_flags(opts, Z | V0 | C0);
	code_ptr not_negative = m68k_ops_jcc_fwd(opts, CC_GE);
	set_flag(opts, 1, FLAG_N);
	jump_trap(opts, VECTOR_CHK, next);
	m68k_ops_land(opts, not_negative);
	static x86_op_forms const cmp_forms = {cmp_rr, cmp_ir, cmp_irdisp, cmp_rrdisp, cmp_rdispr};
	op_ea(opts, &cmp_forms, src_op, dst_op, size);
	set_flag(opts, 0, FLAG_N);
	code_ptr in_bounds = m68k_ops_jcc_fwd(opts, CC_LE);
	jump_trap(opts, VECTOR_CHK, next);
	m68k_ops_land(opts, in_bounds);
	m68k_cycles(opts, 6);
}

// ---- status register ---------------------------------------------------------------

// Flag update mask from a CCR immediate: ANDI clears every flag whose bit is
// 0, ORI sets every flag whose bit is 1.
static uint32_t ccr_mask(uint8_t value, bool is_and)
{
	static uint32_t const clear[5] = {X0, N0, Z0, V0, C0};
	static uint32_t const set[5] = {X1, N1, Z1, V1, C1};
	uint32_t mask = 0;
	for (int flag = 0; flag < 5; flag++) {
		bool bit = (value >> (4 - flag)) & 1;
		if (is_and && !bit) {
			mask |= clear[flag];
		} else if (!is_and && bit) {
			mask |= set[flag];
		}
	}
	return mask;
}

void translate_m68k_andi_ori_ccr_sr(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	bool to_sr = inst->op == OP68_ANDI_SR || inst->op == OP68_ORI_SR;
	bool is_and = inst->op == OP68_ANDI_SR || inst->op == OP68_ANDI_CCR;
	uint32_t value = inst->src.immed;
	if (to_sr) {
		m68k_trap_if_not_supervisor(opts, inst);
	}
	update_flags(opts, ccr_mask((uint8_t)value, is_and));
	if (!to_sr) {
		m68k_cycles(opts, 20);
		return;
	}
	uint8_t high = (uint8_t)(value >> 8);
	if (is_and) {
		and_irdisp(code, high, ctx_of(opts), M68K_CTX(status), SZ_B);
		if (!(value & 0x2000)) {
			swap_ssp_usp(opts);
		}
		if ((value & 0x0700) != 0x0700) {
			set_int_pending_sr_changed(opts);
			call(code, opts->do_sync);
		}
	} else {
		or_irdisp(code, high & STATUS_BITS, ctx_of(opts), M68K_CTX(status), SZ_B);
		if (value & 0x8700) {
			call(code, opts->do_sync);
		}
	}
	// Charged after the sync: with T just set, the limit the machine puts one
	// cycle ahead must be passed by the next boundary.
	m68k_cycles(opts, 20);
}

void translate_m68k_eori_ccr_sr(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	bool to_sr = inst->op == OP68_EORI_SR;
	uint32_t value = inst->src.immed;
	if (to_sr) {
		m68k_trap_if_not_supervisor(opts, inst);
	}
	for (int flag = 0; flag < 5; flag++) {
		if ((value >> (4 - flag)) & 1) {
			xor_flag(opts, 1, (uint8_t)flag);
		}
	}
	if (!to_sr) {
		m68k_cycles(opts, 20);
		return;
	}
	xor_irdisp(code, (uint8_t)(value >> 8) & STATUS_BITS, ctx_of(opts), M68K_CTX(status), SZ_B);
	if (value & 0x2000) {
		// S was set (the instruction is privileged), so it is clear now.
		swap_ssp_usp(opts);
	}
	if (value & 0x8700) {
		set_int_pending_sr_changed(opts);
		call(code, opts->do_sync);
	}
	m68k_cycles(opts, 20);
}

void translate_m68k_move_ccr_sr(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts);
	bool to_sr = inst->op == OP68_MOVE_SR;
	if (to_sr) {
		m68k_trap_if_not_supervisor(opts, inst);
	}
	host_ea src;
	bool charged = translate_m68k_op(inst, &src, opts, false);
	if (charged) {
		m68k_check_cycles_int_latch(opts);
	}
	if (src.kind == EA_HOST_IMMED) {
		uint32_t value = (uint32_t)src.disp;
		set_all_flags(opts, (uint8_t)value);
		if (to_sr) {
			mov_irdisp(code, (uint8_t)(value >> 8) & STATUS_BITS, ctx_of(opts), M68K_CTX(status), SZ_B);
			if (!(value & 0x2000)) {
				swap_ssp_usp(opts);
			}
			if ((value & 0x0700) != 0x0700) {
				set_int_pending_sr_changed(opts);
			}
			call(code, opts->do_sync);
		}
		m68k_cycles(opts, 12);
		return;
	}
	if (src.kind == EA_HOST_REG) {
		if (src.base != s1) {
			movzx_rr(code, src.base, s1, SZ_W, SZ_D);
		}
	} else {
		movzx_rdispr(code, src.base, src.disp, s1, SZ_W, SZ_D);
	}
	if (!to_sr) {
		call(code, opts->set_ccr);
	} else {
		call(code, opts->set_sr);
		swap_if_user(opts);
		call(code, opts->do_sync);
	}
	// After the sync, as for ANDI and ORI to SR.
	m68k_cycles(opts, 12);
}

void translate_m68k_move_from_sr(m68k_options *opts, m68kinst *inst, host_ea *src_op, host_ea *dst_op)
{
	(void)src_op;
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts);
	m68k_cycles(opts, inst->dst.addr_mode == EA_DREG ? 6 : 4);
	call(code, opts->get_sr);
	if (dst_op->kind == EA_HOST_REG) {
		if (dst_op->base != s1) {
			mov_rr(code, s1, dst_op->base, SZ_W);
		}
	} else {
		mov_rrdisp(code, s1, dst_op->base, dst_op->disp, SZ_W);
	}
	m68k_save_result(inst, opts);
}

// ---- STOP, RESET -------------------------------------------------------------------

// STOP's load of SR; a supervisor STOP leaves user mode when S is clear in it.
static void stop_load_sr(m68k_options *opts, uint32_t value)
{
	set_all_flags(opts, (uint8_t)value);
	mov_irdisp(code_of(opts), (uint8_t)(value >> 8) & STATUS_BITS, ctx_of(opts), M68K_CTX(status), SZ_B);
	if (!(value & 0x2000)) {
		swap_ssp_usp(opts);
	}
}

// The T bit as the STOP begins decides, not the one it loads: set, the trace
// exception comes right after the STOP and the CPU never waits (with mask 7
// it would wait for ever). The boundary before the STOP saw that T and made
// the trace due, so the instruction after the STOP is reached as after any
// traced instruction, and its cycle check takes the trace (stacking the
// loaded SR and the address after the STOP). The SR just changed, so an
// interrupt the new mask lets through is taken right after the trace, as
// the wait's own exit has it.
void translate_m68k_stop(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	uint32_t value = inst->src.immed;
	m68k_trap_if_not_supervisor(opts, inst);
	m68k_cycles(opts, 8);
	bt_irdisp(code, 7, ctx_of(opts), M68K_CTX(status), SZ_D);
	code_ptr traced = m68k_ops_jcc_fwd(opts, CC_C);
	stop_load_sr(opts, value);
	// The CPU idles in the wait that every STOP shares, which goes on after
	// this instruction (see m68k_options.stop_wait).
	mov_irdisp(code, (int32_t)inst->address, ctx_of(opts), M68K_CTX(stop_address), SZ_D);
	jmp(code, opts->stop_wait);
	m68k_ops_land(opts, traced);
	stop_load_sr(opts, value);
	mov_irdisp(code, M68K_INT_SR_CHANGED, ctx_of(opts), M68K_CTX(int_pending), SZ_B);
}

void translate_m68k_reset(m68k_options *opts, m68kinst *inst)
{
	code_info *code = code_of(opts);
	uint8_t s1 = s1_of(opts), ctx = ctx_of(opts);
	m68k_trap_if_not_supervisor(opts, inst);
	mov_rdispr(code, ctx, M68K_CTX(reset_handler), s1, SZ_Q);
	cmp_ir(code, 0, s1, SZ_Q);
	code_ptr none = m68k_ops_jcc_fwd(opts, CC_Z);
	call(code, opts->gen.save_context);
	call_args_r(code, s1, 1, ctx);
	mov_rr(code, RAX, ctx, SZ_Q);
	call(code, opts->gen.load_context);
	m68k_ops_land(opts, none);
	m68k_cycles(opts, 132);
}

// ---- LINK, UNLK ----------------------------------------------------------------------

void translate_m68k_link(m68k_options *opts, m68kinst *inst)
{
	uint8_t s1 = s1_of(opts), s2 = s2_of(opts);
	uint8_t reg = inst->src.pri;
	m68k_cycles(opts, 4);
	// LINK A7 pushes the stack pointer as it was before the decrement.
	areg_to_native(opts, reg, s1);
	subi_areg(opts, 4, 7);
	areg_to_native(opts, 7, s2);
	call(code_of(opts), opts->write_32_highfirst);
	if (reg != 7) {
		areg_to_native(opts, 7, s1);
		native_to_areg(opts, s1, reg);
	}
	addi_areg(opts, (int32_t)inst->dst.immed, 7);
	m68k_cycles(opts, 4);
}

void translate_m68k_unlk(m68k_options *opts, m68kinst *inst)
{
	uint8_t s1 = s1_of(opts);
	uint8_t reg = inst->dst.pri;
	m68k_cycles(opts, 4);
	areg_to_native(opts, reg, s1);
	native_to_areg(opts, s1, 7);
	call(code_of(opts), opts->read_32);
	native_to_areg(opts, s1, reg);
	if (reg != 7) {
		addi_areg(opts, 4, 7);
	}
}
