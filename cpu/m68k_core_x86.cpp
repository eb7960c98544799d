// 68000 options and the generated routines that translated code calls:
// context save and load, the entry trampoline, cycle-limit, sync and
// interrupt routines, long accesses, status register, exception entries,
// the halted CPU, retranslation and breakpoint trampolines.
// Component: m68k_core (CPU recompilers).
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/util.h"
#include "cpu/m68k_core_x86.h"

// Host registers of generated 68000 code. D4-D7, A3-A6, the inactive stack
// pointer and X live in the context.
static int8_t const host_dregs[8] = {R10, R11, R12, R8, -1, -1, -1, -1};
static int8_t const host_aregs[9] = {R13, R14, R9, -1, -1, -1, -1, R15, -1};
static int8_t const host_flags[5] = {-1, RBX, RDX, BH, DH};  // X, N (BL), Z (DL), V, C

// Room reserved before each generated routine, so that no routine straddles
// two code blocks and its forward jumps can be patched in place.
enum { ROUTINE_ROOM = 1024 };

static code_ptr routine_start(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	check_alloc_code(code, ROUTINE_ROOM);
	code->stack_off = 0;
	return code->cur;
}

// jmp qword [base + disp]; base is one of RAX-RDI other than RSP.
static void jmp_rdisp(code_info *code, uint8_t base, int32_t disp)
{
	check_alloc_code(code, 6);
	*code->cur++ = 0xFF;
	*code->cur++ = (uint8_t)(0x80 | (4 << 3) | base);
	memcpy(code->cur, &disp, sizeof(disp));
	code->cur += 4;
}

// Back to the depth of an instruction boundary (8 bytes below the entry's
// recorded stack pointer), whatever the interrupted code had pushed.
static void reset_host_stack(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	mov_rdispr(code, RSI, M68K_CTX(host_sp_entry), RSP, SZ_Q);
	sub_ir(code, 8, RSP, SZ_Q);
	code->stack_off = 0;
}

// Context pointer survives a C call that does not return it.
static void call_c_keep_context(code_info *code, code_ptr fun, uint32_t nargs, uint8_t a0, uint8_t a1)
{
	push_r(code, RSI);
	if (nargs == 1) {
		call_args(code, fun, 1, a0);
	} else {
		call_args(code, fun, 2, a0, a1);
	}
	pop_r(code, RSI);
}

static void mov_byte_field(code_info *code, uint8_t value, int32_t field)
{
	mov_irdisp(code, value, RSI, field, SZ_B);
}

// A7 odd while an exception frame is to be pushed: the 68000 halts.
static void halt_on_odd_stack(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	test_ir(code, 1, (uint8_t)opts->aregs[7], SZ_D);
	jcc(code, CC_NZ, opts->halt);
}

[[noreturn]] static void m68k_host_stack_overflow(m68k_context *context, uint64_t entries)
{
	(void)context;
	fatal_error("M68K: %u host stack entries inside an instruction, more than the %d a return to "
	            "the host can keep\n", (unsigned)entries, M68K_STACK_STORAGE);
}

static void default_freeze(m68k_context *context, uint32_t address)
{
	(void)context;
	machine_freeze(config, nullptr, nullptr,
	               "M68K attempted to execute code at unmapped or I/O address 0x%X\n", address);
}

// ---- context save and load -----------------------------------------------------

static void gen_save_context(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->save_context_scratch = routine_start(opts);
	mov_rrdisp(code, opts->gen.scratch1, RSI, M68K_CTX(scratch1_save), SZ_D);
	mov_rrdisp(code, opts->gen.scratch2, RSI, M68K_CTX(scratch2_save), SZ_D);
	opts->gen.save_context = code->cur;
	for (int i = 0; i < 8; i++) {
		if (opts->dregs[i] >= 0) {
			mov_rrdisp(code, opts->dregs[i], RSI, dreg_offset(i), SZ_D);
		}
	}
	for (int i = 0; i < 9; i++) {
		if (opts->aregs[i] >= 0) {
			mov_rrdisp(code, opts->aregs[i], RSI, areg_offset(i), SZ_D);
		}
	}
	for (int f = 0; f < 5; f++) {
		if (opts->flag_regs[f] >= 0) {
			mov_rrdisp(code, opts->flag_regs[f], RSI, M68K_CTX(flags) + f, SZ_B);
		}
	}
	mov_rrdisp(code, RAX, RSI, M68K_CTX(current_cycle), SZ_D);
	retn(code);
}

static void gen_load_context(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->load_context_scratch = routine_start(opts);
	mov_rdispr(code, RSI, M68K_CTX(scratch1_save), opts->gen.scratch1, SZ_D);
	mov_rdispr(code, RSI, M68K_CTX(scratch2_save), opts->gen.scratch2, SZ_D);
	opts->gen.load_context = code->cur;
	for (int i = 0; i < 8; i++) {
		if (opts->dregs[i] >= 0) {
			mov_rdispr(code, RSI, dreg_offset(i), opts->dregs[i], SZ_D);
		}
	}
	for (int i = 0; i < 9; i++) {
		if (opts->aregs[i] >= 0) {
			mov_rdispr(code, RSI, areg_offset(i), opts->aregs[i], SZ_D);
		}
	}
	for (int f = 0; f < 5; f++) {
		if (opts->flag_regs[f] >= 0) {
			mov_rdispr(code, RSI, M68K_CTX(flags) + f, opts->flag_regs[f], SZ_B);
		}
	}
	mov_rdispr(code, RSI, M68K_CTX(current_cycle), RAX, SZ_D);
	mov_rdispr(code, RSI, M68K_CTX(target_cycle), RBP, SZ_D);
	retn(code);
}

// ---- sync --------------------------------------------------------------------

// Return to the host from inside an instruction: the caller's return address
// becomes resume_pc and every host-stack entry down from the entry's
// recorded stack pointer is kept in the context, innermost first. The
// context (with both scratch registers) has been saved already.
static void gen_return_from_inside(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	pop_r(code, RAX);
	mov_rrdisp(code, RAX, RSI, M68K_CTX(resume_pc), SZ_Q);
	mov_rdispr(code, RSI, M68K_CTX(host_sp_entry), RDX, SZ_Q);
	sub_rr(code, RSP, RDX, SZ_Q);
	shr_ir(code, 3, RDX, SZ_Q);
	cmp_ir(code, M68K_STACK_STORAGE, RDX, SZ_Q);
	code_ptr too_deep = jcc_ahead(code, CC_A);
	mov_rrdisp(code, RDX, RSI, M68K_CTX(stack_storage_count), SZ_B);
	mov_rr(code, RSI, RBX, SZ_Q);
	add_ir(code, M68K_CTX(stack_storage), RBX, SZ_Q);
	code_ptr loop = code->cur;
	cmp_rdispr(code, RSI, M68K_CTX(host_sp_entry), RSP, SZ_Q);
	code_ptr done = jcc_ahead(code, CC_NC);
	pop_r(code, RAX);
	mov_rrdisp(code, RAX, RBX, 0, SZ_Q);
	add_ir(code, 8, RBX, SZ_Q);
	jmp(code, loop);
	land_ahead(done, code->cur);
	add_ir(code, 8, RSP, SZ_Q);
	restore_callee_save_regs(code);
	retn(code);
	land_ahead(too_deep, code->cur);
	and_ir(code, -16, RSP, SZ_Q);
	mov_rr(code, RSI, RDI, SZ_Q);
	mov_rr(code, RDX, RSI, SZ_Q);
	call_raxfallback(code, (code_ptr)m68k_host_stack_overflow);
}

static void gen_handle_cycle_limit(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->gen.handle_cycle_limit = routine_start(opts);
	cmp_rdispr(code, RSI, M68K_CTX(sync_cycle), RAX, SZ_D);
	code_ptr due = jcc_ahead(code, CC_NC);
	retn(code);
	land_ahead(due, code->cur);
	opts->do_sync = code->cur;
	call(code, opts->save_context_scratch);
	mov_rr(code, RSI, RDI, SZ_Q);
	mov_ir(code, 0, RSI, SZ_D);
	call_args(code, (code_ptr)opts->sync_components, 2, RDI, RSI);
	mov_rr(code, RAX, RSI, SZ_Q);
	cmp_irdisp(code, 0, RSI, M68K_CTX(should_return), SZ_B);
	code_ptr leave = jcc_ahead(code, CC_NZ);
	call(code, opts->load_context_scratch);
	retn(code);
	land_ahead(leave, code->cur);
	gen_return_from_inside(opts);
}

static void gen_int_latch(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->handle_int_latch = routine_start(opts);
	cmp_rdispr(code, RSI, M68K_CTX(int_cycle), RAX, SZ_D);
	code_ptr not_due = jcc_ahead(code, CC_C);
	cmp_irdisp(code, M68K_INT_NONE, RSI, M68K_CTX(int_pending), SZ_B);
	code_ptr latched = jcc_ahead(code, CC_NZ);
	push_r(code, RCX);
	mov_rdispr(code, RSI, M68K_CTX(int_num), RCX, SZ_D);
	mov_rrdisp(code, RCX, RSI, M68K_CTX(int_pending), SZ_B);
	pop_r(code, RCX);
	land_ahead(not_due, code->cur);
	land_ahead(latched, code->cur);
	retn(code);
}

// ---- long accesses -------------------------------------------------------------

static void gen_long_access(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	uint8_t s1 = (uint8_t)opts->gen.scratch1, s2 = (uint8_t)opts->gen.scratch2;

	opts->read_32 = routine_start(opts);
	test_ir(code, opts->gen.align_error_mask, s1, SZ_D);
	jcc(code, CC_NZ, opts->gen.handle_align_error_read);
	push_r(code, s1);
	call(code, opts->read_16);
	pop_r(code, s2);
	push_r(code, s1);
	mov_rr(code, s2, s1, SZ_D);
	add_ir(code, 2, s1, SZ_D);
	call(code, opts->read_16);
	pop_r(code, s2);
	shl_ir(code, 16, s2, SZ_D);
	movzx_rr(code, s1, s1, SZ_W, SZ_D);
	or_rr(code, s2, s1, SZ_D);
	retn(code);

	opts->write_32_lowfirst = routine_start(opts);
	test_ir(code, opts->gen.align_error_mask, s2, SZ_D);
	jcc(code, CC_NZ, opts->gen.handle_align_error_write);
	push_r(code, s2);
	push_r(code, s1);
	add_ir(code, 2, s2, SZ_D);
	call(code, opts->write_16);
	pop_r(code, s1);
	pop_r(code, s2);
	shr_ir(code, 16, s1, SZ_D);
	jmp(code, opts->write_16);

	opts->write_32_highfirst = routine_start(opts);
	test_ir(code, opts->gen.align_error_mask, s2, SZ_D);
	jcc(code, CC_NZ, opts->gen.handle_align_error_write);
	push_r(code, s2);
	push_r(code, s1);
	shr_ir(code, 16, s1, SZ_D);
	call(code, opts->write_16);
	pop_r(code, s1);
	pop_r(code, s2);
	add_ir(code, 2, s2, SZ_D);
	jmp(code, opts->write_16);
}

// ---- status register -------------------------------------------------------------

static void gen_status_register(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->get_sr = routine_start(opts);
	movzx_rdispr(code, RSI, M68K_CTX(status), RCX, SZ_B, SZ_D);
	shl_ir(code, 3, RCX, SZ_D);
	for (uint8_t f = FLAG_X; f <= FLAG_C; f++) {
		shl_ir(code, 1, RCX, SZ_D);
		or_flag_to_reg(opts, f, RCX);
	}
	retn(code);

	// set_sr falls into set_ccr; both consume the scratch register. SR bits
	// the 68000 lacks (14, 12, 11, 7-5) are dropped here, so every writer
	// of the whole SR from data (MOVE to SR, RTE) reads them back as 0.
	opts->set_sr = routine_start(opts);
	and_ir(code, M68K_SR_BITS, RCX, SZ_D);
	mov_rrdisp(code, CH, RSI, M68K_CTX(status), SZ_B);
	mov_byte_field(code, M68K_INT_SR_CHANGED, M68K_CTX(int_pending));
	opts->set_ccr = code->cur;
	static uint8_t const order[5] = {FLAG_C, FLAG_V, FLAG_Z, FLAG_N, FLAG_X};
	for (uint8_t f : order) {
		shr_ir(code, 1, RCX, SZ_D);
		set_flag_cond(opts, CC_C, f);
	}
	retn(code);
}

// ---- native addresses -----------------------------------------------------------

static void gen_native_addr(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->native_addr = routine_start(opts);
	call(code, opts->gen.save_context);
	call_c_keep_context(code, (code_ptr)get_native_address_trans, 2, RSI, RCX);
	mov_rr(code, RAX, RCX, SZ_Q);
	call(code, opts->gen.load_context);
	retn(code);

	opts->native_addr_and_sync = routine_start(opts);
	call(code, opts->gen.save_context);
	push_r(code, RCX);
	mov_rr(code, RSI, RDI, SZ_Q);
	mov_ir(code, 0, RSI, SZ_D);
	call_args(code, (code_ptr)opts->sync_components, 2, RDI, RSI);
	mov_rr(code, RAX, RSI, SZ_Q);
	pop_r(code, RCX);
	call_c_keep_context(code, (code_ptr)get_native_address_trans, 2, RSI, RCX);
	mov_rr(code, RAX, RCX, SZ_Q);
	call(code, opts->gen.load_context);
	retn(code);
}

// A halted 68000 (double fault, or a PC in memory without code): time runs
// on to each limit and the machine is synced, until it resets the CPU.
static void gen_halt(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->halt = routine_start(opts);
	reset_host_stack(opts);
	code_ptr loop = code->cur;
	cmp_rr(code, RAX, RBP, SZ_D);
	code_ptr at_limit = jcc_ahead(code, CC_BE);
	mov_rr(code, RBP, RAX, SZ_D);
	code_ptr synced = jmp_ahead(code);
	land_ahead(at_limit, code->cur);
	cycles(&opts->gen, 4);
	land_ahead(synced, code->cur);
	call(code, opts->do_sync);
	jmp(code, loop);
}

// The wait of every STOP, entered at an instruction's depth with SR set and
// stop_address naming the STOP: the machine runs until an interrupt is due,
// the clock skipping ahead to each limit (or crawling 4 cycles when already
// there); then the CPU goes on at the instruction after the STOP, whose
// cycle check takes the interrupt. Nothing here depends on the STOP's own
// code or on the word at stop_address, which the program may write over
// while the CPU waits: a state names the wait by stop_address alone.
static void gen_stop_wait(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	uint8_t s1 = (uint8_t)opts->gen.scratch1;
	opts->stop_wait = routine_start(opts);
	code_ptr loop = code->cur;
	// `call` spelled out: the point after it is where a sync that returned
	// to the host goes on, before the alignment is taken back, and the
	// entries below the boundary's are that alignment's.
	int32_t align = call_adjust(code);
	if (align) {
		sub_ir(code, align, RSP, SZ_Q);
		code->stack_off += align;
	}
	call_noalign(code, opts->do_sync);
	opts->stop_after_sync = code->cur;
	opts->stop_below = (uint8_t)(code->stack_off / 8);
	if (align) {
		add_ir(code, align, RSP, SZ_Q);
		code->stack_off -= align;
	}
	cmp_rr(code, RBP, RAX, SZ_D);
	code_ptr at_limit = jcc_ahead(code, CC_NC);
	mov_rr(code, RBP, RAX, SZ_D);
	code_ptr checked = jmp_ahead(code);
	land_ahead(at_limit, code->cur);
	cycles(&opts->gen, 4);
	land_ahead(checked, code->cur);
	cmp_rdispr(code, RSI, M68K_CTX(int_cycle), RAX, SZ_D);
	jcc(code, CC_C, loop);
	mov_byte_field(code, M68K_INT_SR_CHANGED, M68K_CTX(int_pending));
	mov_rdispr(code, RSI, M68K_CTX(stop_address), s1, SZ_D);
	add_ir(code, 4, s1, SZ_D);
	and_ir(code, 0xFFFFFF, s1, SZ_D);
	call(code, opts->native_addr);
	jmp_r(code, s1);
}

// ---- exceptions --------------------------------------------------------------------

// Address errors: the access routines jump here on an odd word or long
// address (reads with it in scratch1, writes in scratch2), and an odd PC
// with it in scratch1. The host stack goes back to the boundary's depth, so
// whatever the instruction had pushed is dropped.
static void gen_address_error(m68k_options *opts, code_ptr read_stub, code_ptr write_stub)
{
	code_info *code = &opts->gen.code;
	uint8_t s1 = (uint8_t)opts->gen.scratch1, s2 = (uint8_t)opts->gen.scratch2;
	code_ptr read_entry = routine_start(opts);
	mov_rr(code, s1, s2, SZ_D);
	mov_ir(code, 0x11, s1, SZ_D);     // read, data space
	code_ptr read_join = jmp_ahead(code);
	code_ptr write_entry = code->cur;
	mov_ir(code, 0x01, s1, SZ_D);     // write, data space
	code_ptr write_join = jmp_ahead(code);
	opts->odd_pc_error = code->cur;
	mov_rr(code, s1, s2, SZ_D);
	mov_ir(code, 0x12, s1, SZ_D);     // read, program space
	land_ahead(read_join, code->cur);
	land_ahead(write_join, code->cur);
	reset_host_stack(opts);
	push_r(code, s2);                 // [rsp + 8]: access address
	push_r(code, s1);                 // [rsp]: low bits of the status word
	check_user_mode_swap_ssp_usp(opts);
	halt_on_odd_stack(opts);
	subi_areg(opts, 4, 7);
	areg_to_native(opts, 7, s2);
	mov_rdispr(code, RSI, M68K_CTX(last_prefetch_address), s1, SZ_D);
	call(code, opts->write_32_lowfirst);
	subi_areg(opts, 2, 7);
	call(code, opts->get_sr);
	areg_to_native(opts, 7, s2);
	call(code, opts->write_16);
	subi_areg(opts, 2, 7);
	call(code, opts->gen.save_context);
	call_c_keep_context(code, (code_ptr)m68k_get_ir, 1, RSI, 0);
	mov_rr(code, RAX, s1, SZ_D);
	call(code, opts->gen.load_context);
	push_r(code, s1);                 // instruction register
	areg_to_native(opts, 7, s2);
	call(code, opts->write_16);
	subi_areg(opts, 4, 7);
	mov_rdispr(code, RSP, 16, s1, SZ_D);
	areg_to_native(opts, 7, s2);
	call(code, opts->write_32_lowfirst);
	subi_areg(opts, 2, 7);
	pop_r(code, s1);
	and_ir(code, 0xFFE0, s1, SZ_D);
	or_rdispr(code, RSP, 0, s1, SZ_D);
	bt_irdisp(code, 5, RSI, M68K_CTX(status), SZ_D);
	code_ptr user = jcc_ahead(code, CC_NC);
	or_ir(code, 4, s1, SZ_D);
	land_ahead(user, code->cur);
	areg_to_native(opts, 7, s2);
	call(code, opts->write_16);
	or_irdisp(code, 0x20, RSI, M68K_CTX(status), SZ_B);
	mov_ir(code, 0x0C, s1, SZ_D);
	call(code, opts->read_32);
	call(code, opts->native_addr_and_sync);
	cycles(&opts->gen, 18);
	reset_host_stack(opts);
	jmp_r(code, s1);
	// The access routines were generated against stubs; point them here.
	land_ahead(read_stub + 1, read_entry);
	land_ahead(write_stub + 1, write_entry);
}

// Exceptions raised by instructions: vector in scratch2, PC in scratch1.
static void gen_trap(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	uint8_t s1 = (uint8_t)opts->gen.scratch1, s2 = (uint8_t)opts->gen.scratch2;
	opts->trap = routine_start(opts);
	reset_host_stack(opts);
	push_r(code, s2);
	push_r(code, s1);
	check_user_mode_swap_ssp_usp(opts);
	halt_on_odd_stack(opts);
	subi_areg(opts, 4, 7);
	pop_r(code, s1);
	areg_to_native(opts, 7, s2);
	call(code, opts->write_32_lowfirst);
	subi_areg(opts, 2, 7);
	call(code, opts->get_sr);
	areg_to_native(opts, 7, s2);
	call(code, opts->write_16);
	and_irdisp(code, 0x7F, RSI, M68K_CTX(status), SZ_B);
	or_irdisp(code, 0x20, RSI, M68K_CTX(status), SZ_B);
	mov_byte_field(code, 0, M68K_CTX(trace_pending));
	pop_r(code, s1);
	shl_ir(code, 2, s1, SZ_D);
	call(code, opts->read_32);
	call(code, opts->native_addr_and_sync);
	cycles(&opts->gen, 14);
	reset_host_stack(opts);
	jmp_r(code, s1);
}

// The latched level sets both the new mask and the vector.
static void emit_take_interrupt(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	uint8_t s1 = (uint8_t)opts->gen.scratch1, s2 = (uint8_t)opts->gen.scratch2;
	mov_rdispr(code, RSI, M68K_CTX(sync_cycle), RBP, SZ_D);
	push_r(code, s1);
	check_user_mode_swap_ssp_usp(opts);
	halt_on_odd_stack(opts);
	subi_areg(opts, 6, 7);
	call(code, opts->get_sr);
	cycles(&opts->gen, 6);
	areg_to_native(opts, 7, s2);
	call(code, opts->write_16);
	cycles(&opts->gen, 4);
	call(code, opts->gen.save_context);
	mov_rr(code, RSI, RDI, SZ_Q);
	call_args(code, (code_ptr)opts->int_ack, 1, RDI);
	mov_rr(code, RAX, RSI, SZ_Q);
	call(code, opts->gen.load_context);
	mov_rdispr(code, RSI, M68K_CTX(sync_cycle), RBP, SZ_D);
	cycles(&opts->gen, 4);
	movzx_rdispr(code, RSI, M68K_CTX(int_pending), s1, SZ_B, SZ_D);
	and_ir(code, 7, s1, SZ_D);
	movzx_rdispr(code, RSI, M68K_CTX(status), s2, SZ_B, SZ_D);
	and_ir(code, 0x78, s2, SZ_D);
	or_ir(code, 0x20, s2, SZ_D);
	or_rr(code, s1, s2, SZ_D);
	mov_rrdisp(code, s2, RSI, M68K_CTX(status), SZ_B);
	mov_byte_field(code, 0, M68K_CTX(trace_pending));
	areg_to_native(opts, 7, s2);
	add_ir(code, 2, s2, SZ_D);
	pop_r(code, s1);
	call(code, opts->write_32_lowfirst);
	movzx_rdispr(code, RSI, M68K_CTX(int_pending), s1, SZ_B, SZ_D);
	shl_ir(code, 2, s1, SZ_D);
	add_ir(code, 0x60, s1, SZ_D);
	mov_byte_field(code, M68K_INT_NONE, M68K_CTX(int_pending));
	call(code, opts->read_32);
	call(code, opts->native_addr_and_sync);
	cycles(&opts->gen, 10);
	reset_host_stack(opts);
	jmp_r(code, s1);
}

static void emit_take_trace(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	uint8_t s1 = (uint8_t)opts->gen.scratch1, s2 = (uint8_t)opts->gen.scratch2;
	mov_byte_field(code, 0, M68K_CTX(trace_pending));
	push_r(code, s1);
	check_user_mode_swap_ssp_usp(opts);
	halt_on_odd_stack(opts);
	subi_areg(opts, 6, 7);
	call(code, opts->get_sr);
	areg_to_native(opts, 7, s2);
	call(code, opts->write_16);
	cycles(&opts->gen, 6);
	and_irdisp(code, 0x7F, RSI, M68K_CTX(status), SZ_B);
	or_irdisp(code, 0x20, RSI, M68K_CTX(status), SZ_B);
	areg_to_native(opts, 7, s2);
	add_ir(code, 2, s2, SZ_D);
	pop_r(code, s1);
	call(code, opts->write_32_lowfirst);
	mov_ir(code, 0x24, s1, SZ_D);
	call(code, opts->read_32);
	call(code, opts->native_addr_and_sync);
	cycles(&opts->gen, 10);
	reset_host_stack(opts);
	jmp_r(code, s1);
}

// Copies int_num into int_pending (scratch1 kept).
static void latch_int_num(code_info *code)
{
	push_r(code, RCX);
	mov_rdispr(code, RSI, M68K_CTX(int_num), RCX, SZ_D);
	mov_rrdisp(code, RCX, RSI, M68K_CTX(int_pending), SZ_B);
	pop_r(code, RCX);
}

// Measures a normal cycle check: its first byte, its length and where the
// call inside it returns to.
static void measure_prologue(m68k_options *opts)
{
	// Room first, on the real cursor, so that restoring it orphans no block.
	check_code_prologue(&opts->gen.code);
	code_info saved = opts->gen.code;
	code_ptr saved_handler = opts->gen.handle_cycle_limit_int;
	code_ptr start = opts->gen.code.cur;
	if (!saved_handler) {
		opts->gen.handle_cycle_limit_int = start;
	}
	opts->gen.code.stack_off = 0;
	check_cycles_int(&opts->gen, 0x1234);
	code_ptr end = opts->gen.code.cur;
	opts->prologue_start = start[0];
	opts->prologue_len = (int32_t)(end - start);
	code_ptr p = start + 4;
	while (p < end && *p != 0xE8) {
		p++;
	}
	opts->prologue_ret_off = (int32_t)(p + 5 - start);
	opts->gen.code = saved;
	opts->gen.handle_cycle_limit_int = saved_handler;
}

static void gen_handle_cycle_limit_int(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	uint8_t s1 = (uint8_t)opts->gen.scratch1;
	measure_prologue(opts);
	opts->gen.handle_cycle_limit_int = routine_start(opts);
	// A state is being taken: stop here before a trace, an interrupt or a
	// sync is looked at, so that the check made on resuming is the one the
	// run would have made anyway.
	cmp_irdisp(code, 0, RSI, M68K_CTX(to_boundary), SZ_B);
	code_ptr to_boundary = jcc_ahead(code, CC_NZ);
	cmp_irdisp(code, 0, RSI, M68K_CTX(trace_pending), SZ_B);
	code_ptr trace = jcc_ahead(code, CC_NZ);
	bt_irdisp(code, 7, RSI, M68K_CTX(status), SZ_D);
	code_ptr no_t = jcc_ahead(code, CC_NC);
	mov_byte_field(code, 1, M68K_CTX(trace_pending));
	land_ahead(no_t, code->cur);
	cmp_rdispr(code, RSI, M68K_CTX(int_cycle), RAX, SZ_D);
	code_ptr int_due = jcc_ahead(code, CC_NC);
	cmp_rdispr(code, RSI, M68K_CTX(sync_cycle), RAX, SZ_D);
	code_ptr no_sync = jcc_ahead(code, CC_C);
	call(code, opts->save_context_scratch);
	call_args(code, (code_ptr)opts->sync_components, 2, RSI, s1);
	mov_rr(code, RAX, RSI, SZ_Q);
	call(code, opts->load_context_scratch);
	land_ahead(no_sync, code->cur);
	code_ptr check_return = code->cur;
	cmp_irdisp(code, 0, RSI, M68K_CTX(should_return), SZ_B);
	code_ptr leave = jcc_ahead(code, CC_NZ);
	retn(code);
	// Boundary return: resume at the start of this instruction's check. The
	// instruction's address (scratch1) is kept: a machine's last sync may
	// name an earlier one when the return was asked for between syncs.
	land_ahead(leave, code->cur);
	land_ahead(to_boundary, code->cur);
	mov_rrdisp(code, s1, RSI, M68K_CTX(boundary_address), SZ_D);
	pop_r(code, RDI);
	sub_ir(code, opts->prologue_ret_off, RDI, SZ_Q);
	mov_rrdisp(code, RDI, RSI, M68K_CTX(resume_pc), SZ_Q);
	reset_host_stack(opts);
	retn(code);

	land_ahead(int_due, code->cur);
	code->stack_off = 0;
	cmp_irdisp(code, M68K_INT_NONE, RSI, M68K_CTX(int_pending), SZ_B);
	code_ptr latched = jcc_ahead(code, CC_NZ);
	// Seen now, taken one instruction later.
	latch_int_num(code);
	jmp(code, check_return);
	land_ahead(latched, code->cur);
	cmp_irdisp(code, M68K_INT_SR_CHANGED, RSI, M68K_CTX(int_pending), SZ_B);
	code_ptr take = jcc_ahead(code, CC_NZ);
	latch_int_num(code);
	land_ahead(take, code->cur);
	emit_take_interrupt(opts);

	check_alloc_code(code, ROUTINE_ROOM);
	land_ahead(trace, code->cur);
	code->stack_off = 0;
	emit_take_trace(opts);
}

// ---- entry and trampolines -------------------------------------------------------

static void gen_enter_code(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	code_ptr start = routine_start(opts);
	opts->enter_code = (void (*)(code_ptr, m68k_context *))start;
	save_callee_save_regs(code);
	sub_ir(code, 8, RSP, SZ_Q);
	code->stack_off += 8;
	mov_rrdisp(code, RSP, RSI, M68K_CTX(host_sp_entry), SZ_Q);
	cmp_irdisp(code, 0, RSI, M68K_CTX(stack_storage_count), SZ_B);
	code_ptr fresh = jcc_ahead(code, CC_Z);
	// Put back the host stack of an instruction that returned from inside.
	movzx_rdispr(code, RSI, M68K_CTX(stack_storage_count), RCX, SZ_B, SZ_D);
	mov_rr(code, RSI, RDX, SZ_Q);
	add_ir(code, M68K_CTX(stack_storage), RDX, SZ_Q);
	code_ptr loop = code->cur;
	dec_r(code, RCX, SZ_D);
	mov_rindexr(code, RDX, RCX, 8, RAX, SZ_Q);
	push_r(code, RAX);
	jcc(code, CC_NZ, loop);
	call(code, opts->load_context_scratch);
	jmp_rdisp(code, RSI, M68K_CTX(resume_pc));
	land_ahead(fresh, code->cur);
	code->stack_off = 56;
	call(code, opts->gen.load_context);
	call_r(code, RDI);
	opts->enter_return = code->cur;
	call(code, opts->gen.save_context);
	mov_byte_field(code, 0, M68K_CTX(stack_storage_count));
	add_ir(code, 8, RSP, SZ_Q);
	code->stack_off -= 8;
	restore_callee_save_regs(code);
	retn(code);
}

static void gen_retrans_stub(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->retrans_stub = routine_start(opts);
	call(code, opts->gen.save_context);
	call_c_keep_context(code, (code_ptr)m68k_retranslate_inst, 2, RCX, RSI);
	mov_rr(code, RAX, RCX, SZ_Q);
	call(code, opts->gen.load_context);
	jmp_r(code, RCX);
}

// Breakpoint trampoline: entered by a call that replaced the start of a cycle
// check (address in scratch1); continues after the replaced bytes.
static void gen_bp_stub(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->bp_stub = routine_start(opts);
	// The patch is "mov scratch1, imm32; call bp_stub" with no alignment, so
	// the stack is 8 bytes deeper than at an instruction boundary.
	code->stack_off = 8;
	call(code, opts->save_context_scratch);
	call_args(code, (code_ptr)m68k_bp_dispatcher, 2, RSI, RCX);
	mov_rr(code, RAX, RSI, SZ_Q);
	call(code, opts->load_context_scratch);
	cmp_rr(code, RAX, RBP, SZ_D);
	code_ptr below = jcc_ahead(code, CC_A);
	// The limit routine's boundary return finds its call site from the
	// return address; give it the one of the original check.
	// The original call had an alignment slot above its return address.
	pop_r(code, RDI);
	add_ir(code, opts->prologue_ret_off - opts->bp_patch_len, RDI, SZ_Q);
	sub_ir(code, 8, RSP, SZ_Q);
	push_r(code, RDI);
	jmp(code, opts->gen.handle_cycle_limit_int);
	land_ahead(below, code->cur);
	// Skip what is left of the overwritten check.
	pop_r(code, RDI);
	add_ir(code, opts->prologue_len - opts->bp_patch_len, RDI, SZ_Q);
	jmp_r(code, RDI);
}

// ---- options -------------------------------------------------------------------

void init_m68k_opts(m68k_options *opts, memmap_chunk const *memmap, uint32_t num_chunks,
                    uint32_t clock_divider, m68k_sync_fun sync_components, m68k_int_ack_fun int_ack)
{
	memset(opts, 0, sizeof(*opts));
	for (uint32_t i = 0; i < num_chunks; i++) {
		if ((memmap[i].flags & MMAP_PTR_IDX) && memmap[i].ptr_index >= M68K_MEM_POINTERS) {
			fatal_error("68000 memory map row %u uses bank pointer %u; a context has %d\n", i,
			            memmap[i].ptr_index, M68K_MEM_POINTERS);
		}
	}
	cpu_options *gen = &opts->gen;
	gen->address_mask = 0xFFFFFF;
	gen->max_address = 0x1000000;
	gen->bus_cycles = 4;
	gen->clock_divider = clock_divider;
	gen->memmap = memmap;
	gen->memmap_chunks = num_chunks;
	gen->ram_flags_shift = 11;
	gen->address_size = SZ_D;
	gen->byte_swap = 1;
	gen->align_error_mask = 1;
	gen->watch_off = M68K_CTX(watch_min);
	gen->mem_ptr_off = M68K_CTX(mem_pointers);
	gen->ram_flags_off = M68K_CTX(ram_code_flags);
	gen->cycles_off = M68K_CTX(current_cycle);
	gen->handle_code_write = m68k_handle_code_write;
	gen->context_reg = RSI;
	gen->cycles = RAX;
	gen->limit = RBP;
	gen->scratch1 = RCX;
	gen->scratch2 = RDI;
	memcpy(opts->dregs, host_dregs, sizeof(opts->dregs));
	memcpy(opts->aregs, host_aregs, sizeof(opts->aregs));
	memcpy(opts->flag_regs, host_flags, sizeof(opts->flag_regs));
	opts->sync_components = sync_components;
	opts->int_ack = int_ack;
	opts->freeze = default_freeze;

	gen->native_code_map = (native_map_slot *)calloc(M68K_NATIVE_SLOTS, sizeof(native_map_slot));
	uint32_t kb = ram_size(gen) / 1024;
	gen->ram_inst_sizes = (uint8_t **)calloc(kb ? kb : 1, sizeof(uint8_t *));
	if (!gen->native_code_map || !gen->ram_inst_sizes) {
		fatal_error("Failed to allocate the 68000 translation tables\n");
	}

	init_code_info(&gen->code);
	gen_save_context(opts);
	gen_load_context(opts);
	// The access routines jump to the address-error routines, which in turn
	// use the access routines: they are generated against stubs that are
	// pointed at the real routines afterwards.
	code_ptr read_stub = routine_start(opts);
	jmp(&gen->code, read_stub + 256);
	code_ptr write_stub = gen->code.cur;
	jmp(&gen->code, write_stub + 256);
	gen->handle_align_error_read = read_stub;
	gen->handle_align_error_write = write_stub;
	gen_handle_cycle_limit(opts);
	opts->read_16 = gen_mem_fun(gen, memmap, num_chunks, MEM_READ_16, nullptr, 0);
	opts->read_8 = gen_mem_fun(gen, memmap, num_chunks, MEM_READ_8, nullptr, 0);
	opts->write_16 = gen_mem_fun(gen, memmap, num_chunks, MEM_WRITE_16, nullptr, 0);
	opts->write_8 = gen_mem_fun(gen, memmap, num_chunks, MEM_WRITE_8, nullptr, 0);
	gen_long_access(opts);
	gen_status_register(opts);
	gen_native_addr(opts);
	gen_int_latch(opts);
	gen_halt(opts);
	gen_stop_wait(opts);
	gen_address_error(opts, read_stub, write_stub);
	gen->handle_align_error_read = read_stub;
	gen->handle_align_error_write = write_stub;
	gen_trap(opts);
	gen_handle_cycle_limit_int(opts);
	gen_enter_code(opts);
	gen_retrans_stub(opts);
	measure_prologue(opts);
	// A breakpoint patch is an address load and a call: measure it on a
	// throw-away copy of the cursor.
	check_alloc_code(&gen->code, 32);
	code_info probe = gen->code;
	code_ptr patch_start = probe.cur;
	mov_ir(&probe, 0x1234, gen->scratch1, SZ_D);
	call_noalign(&probe, patch_start);
	opts->bp_patch_len = (int32_t)(probe.cur - patch_start);
	gen_bp_stub(opts);
	retranslate_calc(gen);
	// Translations go to blocks of their own, so that dropping them all
	// leaves every routine above in place.
	opts->routine_code = gen->code;
	init_code_info(&gen->code);
	opts->code_limit = M68K_CODE_LIMIT;
}
