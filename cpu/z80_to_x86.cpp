// The Z80 recompiler's run-time side: options and generated entry points,
// context creation, the run loop with interrupts, reset and bus request, save
// state, and the translation driver (native-address map, streams, interpreter
// path, code writes and retranslation). Component: z80 (CPU recompilers).
#include "cpu/z80_to_x86.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/serialize.h"
#include "core/util.h"

// Bytes of the aligned call sequence's tail (add rsp, 8) after a call made
// with the translated-code stack; a stop resumes past it.
enum { CALL_TAIL = 4 };
// The retranslation patch: mov r13d, imm32 (6 bytes) and call rel32 (5).
enum { PATCH_SIZE = 11 };
// `ram_inst_sizes` value of an instruction living in a retranslation slot
// (`in_slot` says so for every address, code memory or not).
enum { SLOT_MARK = 255 };
// Longest instruction fetched for decoding (4 prefixes and 4 more bytes).
enum { FETCH_MAX = 8 };

#define CTX_OFF(field) ((int32_t)offsetof(z80_context, field))

static uint32_t const NONE = 0xFFFFFFFFu;

// ---- generated routines ----------------------------------------------------

// Where the next generated routine starts, with room for it in one code block
// and the stack offset counted from the routine's entry.
static code_ptr routine_start(code_info *code)
{
	code->stack_off = 0;
	check_alloc_code(code, 256);
	return code->cur;
}

// Return to z80_run from a routine entered with the translated-code stack.
static void emit_return_to_run(z80_options *opts)
{
	code_info *code = &opts->gen.code;
	call(code, opts->gen.save_context);
	restore_callee_save_regs(code);
	retn(code);
}

// End the pass from a routine that translated code called: the pass resumes
// after that call, past its tail, and the call's frame (return address and
// alignment slot) is dropped before going back to z80_run.
static void emit_end_pass_after_call(z80_options *opts)
{
	code_info *code = &opts->gen.code;
	pop_r(code, R14);
	add_ir(code, CALL_TAIL, R14, SZ_Q);
	mov_rrdisp(code, R14, RSI, CTX_OFF(resume_pc), SZ_Q);
	add_ir(code, 8, RSP, SZ_Q);
	code->stack_off = 0;
	emit_return_to_run(opts);
}

// The limit test of code that has no instruction address of its own to
// hand over: once the pass's cycles are spent (RBP below 1), `limit` is
// called with the context's `pc` in R13, as translated code passes its
// address.
static void emit_limit_test_at_pc(code_info *code, code_ptr limit)
{
	cmp_ir(code, 1, RBP, SZ_D);
	code_ptr go_on = jcc_ahead(code, CC_NS);
	movzx_rdispr(code, RSI, CTX_OFF(pc), R13, SZ_W, SZ_D);
	call(code, limit);
	land_ahead(go_on, code->cur);
}

static void emit_save_load(z80_options *opts)
{
	code_info *code = &opts->gen.code;
	code->stack_off = 0;
	opts->save_context_scratch = code->cur;
	mov_rrdisp(code, R13, RSI, CTX_OFF(scratch1_save), SZ_W);
	mov_rrdisp(code, R14, RSI, CTX_OFF(scratch2_save), SZ_W);
	// save_context: refresh counter back into R (bit 7 stays), cycle count.
	opts->gen.save_context = code->cur;
	mov_rr(code, RBX, RAX, SZ_D);
	and_ir(code, 0x7F, RAX, SZ_B);
	and_irdisp(code, 0x80, RSI, CTX_OFF(regs) + Z80_R, SZ_B);
	or_rrdisp(code, RAX, RSI, CTX_OFF(regs) + Z80_R, SZ_B);
	mov_rdispr(code, RSI, CTX_OFF(target_cycle), RAX, SZ_D);
	sub_rr(code, RBP, RAX, SZ_D);
	mov_rrdisp(code, RAX, RSI, CTX_OFF(current_cycle), SZ_D);
	retn(code);

	opts->load_context_scratch = code->cur;
	movzx_rdispr(code, RSI, CTX_OFF(scratch1_save), R13, SZ_W, SZ_D);
	movzx_rdispr(code, RSI, CTX_OFF(scratch2_save), R14, SZ_W, SZ_D);
	opts->gen.load_context = code->cur;
	movzx_rdispr(code, RSI, CTX_OFF(regs) + Z80_R, RBX, SZ_B, SZ_D);
	and_irdisp(code, 0x80, RSI, CTX_OFF(regs) + Z80_R, SZ_B);
	mov_rdispr(code, RSI, CTX_OFF(target_cycle), RBP, SZ_D);
	sub_rdispr(code, RSI, CTX_OFF(current_cycle), RBP, SZ_D);
	retn(code);
}

static void emit_native_addr(z80_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->native_addr = routine_start(code);
	call(code, opts->gen.save_context);
	movzx_rr(code, R13, R13, SZ_W, SZ_D);
	push_r(code, RSI);
	call_args(code, (code_ptr)z80_get_native_address_trans, 2, RSI, R13);
	mov_rr(code, RAX, R13, SZ_Q);
	pop_r(code, RSI);
	jmp(code, opts->gen.load_context);
}

// The mid-routine limit: a pass ends only at instruction boundaries, so the
// access that found the limit simply goes on; the next instruction start
// decides between interrupt, stop and continuing.
static void emit_handle_cycle_limit(z80_options *opts)
{
	code_info *code = &opts->gen.code;
	check_alloc_code(code, 16);
	opts->gen.handle_cycle_limit = code->cur;
	retn(code);
}

// The limit test inside a run of DD/FD prefixes, with the run's next address
// in R13: the hardware takes no interrupt between a prefix and what follows
// it, so this may end the pass (a run can be endless) but never interrupts;
// a due interrupt waits for the next instruction boundary.
static void emit_prefix_limit(z80_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->prefix_limit = routine_start(code);
	mov_rdispr(code, RSI, CTX_OFF(target_cycle), RAX, SZ_D);
	sub_rr(code, RBP, RAX, SZ_D);  // current cycle
	cmp_rdispr(code, RSI, CTX_OFF(sync_cycle), RAX, SZ_D);
	code_ptr stop = jcc_ahead(code, CC_NC);
	retn(code);
	land_ahead(stop, code->cur);
	mov_rrdisp(code, R13, RSI, CTX_OFF(pc), SZ_W);
	emit_end_pass_after_call(opts);
}

static void emit_retrans_stub(z80_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->retrans_stub = routine_start(code);
	// Entered by a plain call from the patch: its return address tells
	// where the patched instruction starts.
	pop_r(code, R14);
	code->stack_off = 0;
	sub_ir(code, PATCH_SIZE, R14, SZ_Q);
	call(code, opts->gen.save_context);
	push_r(code, RSI);
	call_args(code, (code_ptr)z80_retranslate_inst, 3, R13, RSI, R14);
	pop_r(code, RSI);
	call(code, opts->gen.load_context);
	jmp_r(code, RAX);
}

static void emit_run(z80_options *opts)
{
	code_info *code = &opts->gen.code;
	opts->run = (z80_run_fun)routine_start(code);
	save_callee_save_regs(code);
	mov_rr(code, RDI, RSI, SZ_Q);
	call(code, opts->load_context_scratch);
	jmp_rind(code, RSI);  // resume_pc is the first field
	code->stack_off = 0;
}

// Memory and I/O access routines and the instruction-boundary path, all of
// which charge cycles as immediates of the current divider.
static void emit_divider_routines(z80_options *opts, z80_divider_routines *set)
{
	cpu_options *gen = &opts->gen;
	code_info *code = &gen->code;
	set->divider = gen->clock_divider;
	set->mem_read_8 = gen_mem_fun(gen, gen->memmap, gen->memmap_chunks, MEM_READ_8, &set->mem_read_8_noinc, 0);
	set->mem_write_8 = gen_mem_fun(gen, gen->memmap, gen->memmap_chunks, MEM_WRITE_8, &set->mem_write_8_noinc, 0);

	// I/O: 4 bus cycles, 32-bit addresses under the I/O mask.
	gen->bus_cycles = 4;
	gen->address_size = SZ_D;
	gen->address_mask = opts->io_address_mask;
	gen->max_address = opts->io_address_mask + 1;
	set->io_read_8 = gen_mem_fun(gen, opts->io_memmap, opts->io_chunks, MEM_READ_8, nullptr, 0);
	set->io_write_8 = gen_mem_fun(gen, opts->io_memmap, opts->io_chunks, MEM_WRITE_8, nullptr, 0);
	gen->bus_cycles = 3;
	gen->address_size = SZ_W;
	gen->address_mask = 0xFFFF;
	gen->max_address = 0x10000;

	// 16-bit accesses as two byte accesses, each with its own limit check
	// and bus charge (the full byte entries). R14 keeps the address.
	set->mem_read_16 = routine_start(code);
	mov_rr(code, R13, R14, SZ_D);
	call(code, set->mem_read_8);
	movzx_rr(code, R13, RAX, SZ_B, SZ_D);
	push_r(code, RAX);
	mov_rr(code, R14, R13, SZ_D);
	add_ir(code, 1, R13, SZ_D);
	call(code, set->mem_read_8);
	pop_r(code, RAX);
	movzx_rr(code, R13, R13, SZ_B, SZ_D);
	shl_ir(code, 8, R13, SZ_D);
	or_rr(code, RAX, R13, SZ_D);
	retn(code);

	set->mem_write_16_highfirst = routine_start(code);
	push_r(code, R13);
	push_r(code, R14);
	shr_ir(code, 8, R13, SZ_W);
	add_ir(code, 1, R14, SZ_D);
	call(code, set->mem_write_8);
	pop_r(code, R14);
	pop_r(code, R13);
	jmp(code, set->mem_write_8);

	set->mem_write_16_lowfirst = routine_start(code);
	push_r(code, R13);
	push_r(code, R14);
	call(code, set->mem_write_8);
	pop_r(code, R14);
	pop_r(code, R13);
	shr_ir(code, 8, R13, SZ_W);
	add_ir(code, 1, R14, SZ_D);
	jmp(code, set->mem_write_8);

	// do_sync: called with the translated-code stack from EI.
	set->do_sync = routine_start(code);
	emit_end_pass_after_call(opts);

	// handle_cycle_limit_int: instruction address in R13.
	code->stack_off = 0;
	check_alloc_code(code, 1024);
	set->handle_cycle_limit_int = code->cur;
	mov_rdispr(code, RSI, CTX_OFF(target_cycle), RAX, SZ_D);
	sub_rr(code, RBP, RAX, SZ_D);  // current cycle
	cmp_rdispr(code, RSI, CTX_OFF(int_cycle), RAX, SZ_D);
	code_ptr no_int = jcc_ahead(code, CC_C);
	cmp_irdisp(code, 0, RSI, CTX_OFF(int_is_nmi), SZ_B);
	code_ptr take_nmi = jcc_ahead(code, CC_NZ);
	// A maskable pulse that ended before the Z80 got here is missed.
	cmp_rdispr(code, RSI, CTX_OFF(int_pulse_end), RAX, SZ_D);
	code_ptr no_int2 = jcc_ahead(code, CC_A);
	land_ahead(take_nmi, code->cur);
	// Take it: the pass now runs to sync_cycle.
	mov_rdispr(code, RSI, CTX_OFF(sync_cycle), RCX, SZ_D);
	mov_rrdisp(code, RCX, RSI, CTX_OFF(target_cycle), SZ_D);
	sub_rr(code, RAX, RCX, SZ_D);
	mov_rr(code, RCX, RBP, SZ_D);
	add_ir(code, 16, RSP, SZ_Q);  // the interrupted instruction's call
	code->stack_off = 0;
	mov_irdisp(code, 0, RSI, CTX_OFF(halted), SZ_B);   // an interrupt ends a HALT
	cmp_irdisp(code, 0, RSI, CTX_OFF(int_is_nmi), SZ_B);
	code_ptr nmi_flags = jcc_ahead(code, CC_NZ);
	mov_irdisp(code, 0, RSI, CTX_OFF(iff1), SZ_B);
	mov_irdisp(code, 0, RSI, CTX_OFF(iff2), SZ_B);
	cycles(gen, 6);
	code_ptr to_push = jmp_ahead(code);
	land_ahead(nmi_flags, code->cur);
	movzx_rdispr(code, RSI, CTX_OFF(iff1), RAX, SZ_B, SZ_D);
	mov_rrdisp(code, RAX, RSI, CTX_OFF(iff2), SZ_B);
	mov_irdisp(code, 0, RSI, CTX_OFF(iff1), SZ_B);
	cycles(gen, 5);
	land_ahead(to_push, code->cur);
	// Push the interrupted instruction's address, high byte first.
	movzx_rdispr(code, RSI, CTX_OFF(sp), R14, SZ_W, SZ_D);
	sub_ir(code, 2, R14, SZ_W);
	mov_rrdisp(code, R14, RSI, CTX_OFF(sp), SZ_W);
	call(code, set->mem_write_16_highfirst);
	cmp_irdisp(code, 0, RSI, CTX_OFF(int_is_nmi), SZ_B);
	code_ptr not_nmi = jcc_ahead(code, CC_Z);
	mov_irdisp(code, 0, RSI, CTX_OFF(int_is_nmi), SZ_B);
	mov_irdisp(code, -1, RSI, CTX_OFF(nmi_start), SZ_D);
	mov_ir(code, 0x66, R13, SZ_D);
	code_ptr nmi_lookup = jmp_ahead(code);
	land_ahead(not_nmi, code->cur);
	cmp_irdisp(code, 2, RSI, CTX_OFF(im), SZ_B);
	code_ptr mode1 = jcc_ahead(code, CC_NZ);
	movzx_rdispr(code, RSI, CTX_OFF(regs) + Z80_I, R13, SZ_B, SZ_D);
	shl_ir(code, 8, R13, SZ_D);
	movzx_rdispr(code, RSI, CTX_OFF(im2_vector), RAX, SZ_B, SZ_D);
	or_rr(code, RAX, R13, SZ_D);
	call(code, set->mem_read_16);
	code_ptr vec_lookup = jmp_ahead(code);
	land_ahead(mode1, code->cur);
	cycles(gen, 1);
	mov_ir(code, 0x38, R13, SZ_D);
	land_ahead(nmi_lookup, code->cur);
	land_ahead(vec_lookup, code->cur);
	mov_rrdisp(code, R13, RSI, CTX_OFF(pc), SZ_W);
	call(code, opts->native_addr);
	mov_rrdisp(code, R13, RSI, CTX_OFF(resume_pc), SZ_Q);
	emit_return_to_run(opts);

	// No interrupt now.
	land_ahead(no_int, code->cur);
	land_ahead(no_int2, code->cur);
	cmp_rdispr(code, RSI, CTX_OFF(sync_cycle), RAX, SZ_D);
	code_ptr stop = jcc_ahead(code, CC_NC);
	// Below sync_cycle: an interrupt point that passed without an
	// interrupt (the pulse ended first). The rest of the pass runs to
	// sync_cycle or to a pending NMI, whichever comes first.
	mov_rdispr(code, RSI, CTX_OFF(nmi_start), RCX, SZ_D);
	mov_rrdisp(code, RCX, RSI, CTX_OFF(int_cycle), SZ_D);
	mov_irdisp(code, 1, RSI, CTX_OFF(int_is_nmi), SZ_B);
	cmp_rdispr(code, RSI, CTX_OFF(sync_cycle), RCX, SZ_D);
	code_ptr nmi_first = jcc_ahead(code, CC_C);
	mov_rdispr(code, RSI, CTX_OFF(sync_cycle), RCX, SZ_D);
	land_ahead(nmi_first, code->cur);
	mov_rrdisp(code, RCX, RSI, CTX_OFF(target_cycle), SZ_D);
	sub_rr(code, RAX, RCX, SZ_D);
	mov_rr(code, RCX, RBP, SZ_D);
	retn(code);
	land_ahead(stop, code->cur);
	mov_rrdisp(code, R13, RSI, CTX_OFF(pc), SZ_W);
	emit_end_pass_after_call(opts);

	// halt_wait: a HALT's loop for a Z80 restored halted, entered where a
	// pass that stopped inside the loop resumes: the loop's 4 cycles, then
	// the limit test with `pc`, already past the HALT, as the address an
	// interrupt pushes. The translated HALT cannot be entered there, and
	// entering it at its start would count its fetch (R, 4 cycles) again.
	code->stack_off = 0;
	check_alloc_code(code, 64);
	set->halt_wait = code->cur;
	cycles(gen, 4);
	emit_limit_test_at_pc(code, set->handle_cycle_limit_int);
	jmp(code, set->halt_wait);
}

static void z80_use_divider_set(z80_options *opts, z80_divider_routines const *set)
{
	opts->mem_read_8 = set->mem_read_8;
	opts->mem_write_8 = set->mem_write_8;
	opts->mem_read_8_noinc = set->mem_read_8_noinc;
	opts->mem_write_8_noinc = set->mem_write_8_noinc;
	opts->mem_read_16 = set->mem_read_16;
	opts->mem_write_16_highfirst = set->mem_write_16_highfirst;
	opts->mem_write_16_lowfirst = set->mem_write_16_lowfirst;
	opts->io_read_8 = set->io_read_8;
	opts->io_write_8 = set->io_write_8;
	opts->gen.handle_cycle_limit_int = set->handle_cycle_limit_int;
	opts->do_sync = set->do_sync;
	opts->halt_wait = set->halt_wait;
}

void z80_clock_divider_updated(z80_options *options)
{
	for (uint32_t i = 0; i < options->num_divider_sets; i++) {
		if (options->divider_sets[i].divider == options->gen.clock_divider) {
			z80_use_divider_set(options, options->divider_sets + i);
			return;
		}
	}
	z80_divider_routines fresh;
	emit_divider_routines(options, &fresh);
	if (options->num_divider_sets < Z80_DIVIDER_SETS) {
		options->divider_sets[options->num_divider_sets++] = fresh;
	}
	z80_use_divider_set(options, &fresh);
}

// Resuming past a stop relies on the shape of an aligned call made with the
// translated-code stack: sub rsp, 8; call; add rsp, 8 (CALL_TAIL bytes).
static void z80_check_call_shape()
{
	uint8_t probe[64];
	code_info p = {probe, probe + 48, 0};
	call(&p, probe);
	if (p.cur - probe != 9 + CALL_TAIL || probe[9] != 0x48 || probe[10] != 0x83 || probe[11] != 0xC4) {
		fatal_error("Z80 back end: unexpected aligned call sequence\n");
	}
}

void init_z80_opts(z80_options *options, memmap_chunk const *chunks, uint32_t num_chunks,
                   memmap_chunk const *io_chunks, uint32_t num_io_chunks, uint32_t clock_divider,
                   uint32_t io_address_mask)
{
	z80_check_call_shape();
	memset(options, 0, sizeof(*options));
	cpu_options *gen = &options->gen;
	gen->flags = 0;
	gen->memmap = chunks;
	gen->memmap_chunks = num_chunks;
	gen->address_mask = 0xFFFF;
	gen->max_address = 0x10000;
	gen->bus_cycles = 3;
	gen->clock_divider = clock_divider;
	gen->watch_off = CTX_OFF(watch_min);
	gen->mem_ptr_off = CTX_OFF(mem_pointers);
	gen->ram_flags_off = CTX_OFF(ram_code_flags);
	gen->ram_flags_shift = 7;
	gen->address_size = SZ_W;
	gen->byte_swap = 0;
	gen->context_reg = RSI;
	gen->cycles = RBP;
	gen->limit = -1;
	gen->scratch1 = R13;
	gen->scratch2 = R14;
	gen->align_error_mask = 0;
	gen->handle_code_write = (code_write_fun)z80_handle_code_write;
	options->io_memmap = io_chunks;
	options->io_chunks = io_chunks ? num_io_chunks : 0;
	options->io_address_mask = io_address_mask;
	for (int i = 0; i < Z80_REG_NONE; i++) {
		options->regs[i] = -1;
	}
	options->regs[Z80_R] = RBX;

	gen->native_code_map = (native_map_slot *)calloc(64, sizeof(native_map_slot));
	uint32_t kbytes = (ram_size(gen) + 1023) / 1024;
	gen->ram_inst_sizes = (uint8_t **)calloc(kbytes ? kbytes : 1, sizeof(uint8_t *));
	if (!gen->native_code_map || !gen->ram_inst_sizes) {
		fatal_error("Failed to allocate the Z80 translation tables\n");
	}
	init_code_info(&gen->code);

	emit_save_load(options);
	emit_native_addr(options);
	emit_handle_cycle_limit(options);
	emit_prefix_limit(options);
	z80_clock_divider_updated(options);
	emit_retrans_stub(options);
	emit_run(options);
	retranslate_calc(gen);
}

void z80_options_free(z80_options *options)
{
	if (!options) {
		return;
	}
	cpu_options *gen = &options->gen;
	if (gen->native_code_map) {
		for (int i = 0; i < 64; i++) {
			free(gen->native_code_map[i].offsets);
		}
		free(gen->native_code_map);
	}
	if (gen->ram_inst_sizes) {
		uint32_t kbytes = (ram_size(gen) + 1023) / 1024;
		for (uint32_t i = 0; i < kbytes; i++) {
			free(gen->ram_inst_sizes[i]);
		}
		free(gen->ram_inst_sizes);
	}
	while (gen->deferred) {
		deferred_addr *next = gen->deferred->next;
		free(gen->deferred);
		gen->deferred = next;
	}
	// The generated code goes back to the process's code memory for the next
	// machine, instead of being kept until the program ends.
	free_code_info(&gen->code);
	free(options);
}

void z80_options_release(void *options)
{
	z80_options_free((z80_options *)options);
}

// ---- context and run loop --------------------------------------------------

z80_context *init_z80_context(z80_options *options)
{
	size_t flag_bytes = (ram_size(&options->gen) >> 7) / 8;
	z80_context *context = (z80_context *)calloc(1, sizeof(z80_context) + flag_bytes);
	if (!context) {
		fatal_error("Failed to allocate the Z80 context\n");
	}
	context->options = options;
	context->int_cycle = NONE;
	context->int_pulse_start = NONE;
	context->int_pulse_end = NONE;
	context->nmi_start = NONE;
	context->sp = 0xFFFF;
	return context;
}

enum { Z80_OPCODE_HALT = 0x76 };

void z80_halt_from_memory(z80_context *context)
{
	if (!context->halted) {
		return;
	}
	uint8_t *p = get_native_pointer((uint16_t)(context->pc - 1), context->mem_pointers, &context->options->gen);
	if (!p || *p != Z80_OPCODE_HALT) {
		context->halted = 0;
	}
}

void z80_run(z80_context *context, uint32_t target_cycle)
{
	if (context->reset || context->busack) {
		context->current_cycle = target_cycle;
		return;
	}
	if (context->current_cycle >= target_cycle) {
		return;
	}
	uint32_t divider = context->options->gen.clock_divider;
	context->sync_cycle = context->busreq ? context->current_cycle + 3 * divider : target_cycle;
	do {
		if (!context->resume_pc) {
			// The flag alone says the Z80 waits: the HALT byte may sit where
			// only a handler can read it (the Mega Drive's bank window).
			context->resume_pc = context->halted ? context->options->halt_wait
			                                     : z80_get_native_address_trans(context, context->pc);
			if (!context->resume_pc) {
				machine_freeze(config, nullptr, nullptr, "Z80 cannot run code at 0x%X\n", context->pc);
				context->current_cycle = context->sync_cycle;
				break;
			}
		}
		if (context->next_int_pulse
		    && (context->int_pulse_end < context->current_cycle || context->int_pulse_end == NONE)) {
			context->next_int_pulse(context);
		}
		context->int_cycle = NONE;
		if (context->iff1) {
			context->int_cycle = context->int_pulse_start > context->int_enable_cycle
			                         ? context->int_pulse_start : context->int_enable_cycle;
			context->int_is_nmi = 0;
		}
		if (context->nmi_start < context->int_cycle) {
			context->int_cycle = context->nmi_start;
			context->int_is_nmi = 1;
		}
		context->target_cycle = context->sync_cycle < context->int_cycle ? context->sync_cycle : context->int_cycle;
		context->options->run(context);
	} while (context->current_cycle < context->sync_cycle);
	if (context->busreq) {
		context->busack = 1;
		context->current_cycle = target_cycle;
	}
}

void z80_assert_reset(z80_context *context, uint32_t cycle)
{
	z80_run(context, cycle);
	context->reset = 1;
}

void z80_clear_reset(z80_context *context, uint32_t cycle)
{
	z80_run(context, cycle);
	if (context->reset) {
		context->im = 0;
		context->iff1 = context->iff2 = 0;
		context->resume_pc = nullptr;
		context->extra_pc = nullptr;
		context->pc = 0;
		context->halted = 0;
		context->reset = 0;
		context->sp = 0xFFFF;
		if (context->busreq) {
			context->busack = 1;
		}
	}
}

void z80_assert_busreq(z80_context *context, uint32_t cycle)
{
	z80_run(context, cycle);
	context->busreq = 1;
	if (context->current_cycle - cycle > 6 * context->options->gen.clock_divider) {
		context->busack = 1;
	}
}

void z80_clear_busreq(z80_context *context, uint32_t cycle)
{
	z80_run(context, cycle);
	context->busreq = 0;
	context->busack = 0;
	context->current_cycle += context->options->gen.clock_divider;
}

uint8_t z80_get_busack(z80_context *context, uint32_t cycle)
{
	z80_run(context, cycle);
	return context->busack;
}

void z80_assert_nmi(z80_context *context, uint32_t cycle)
{
	context->nmi_start = cycle;
	if (cycle < context->int_cycle) {
		context->int_cycle = cycle;
		context->int_is_nmi = 1;
	}
}

void z80_clear_nmi(z80_context *context)
{
	context->nmi_start = NONE;
	if (!context->int_is_nmi) {
		return;
	}
	context->int_is_nmi = 0;
	context->int_cycle = NONE;
	if (context->iff1) {
		context->int_cycle = context->int_pulse_start > context->int_enable_cycle ? context->int_pulse_start
		                                                                          : context->int_enable_cycle;
	}
}

static uint32_t reduce_clamped(uint32_t value, uint32_t deduction)
{
	if (value == NONE) {
		return value;
	}
	return value > deduction ? value - deduction : 0;
}

void z80_stop_now(z80_context *context)
{
	context->target_cycle = context->sync_cycle = context->current_cycle;
}

void z80_adjust_cycles(z80_context *context, uint32_t deduction)
{
	if (context->current_cycle < deduction) {
		fprintf(stderr, "WARNING: Deduction of %u cycles when Z80 cycle counter is only %u\n", deduction,
		        context->current_cycle);
		context->current_cycle = 0;
	} else {
		context->current_cycle -= deduction;
	}
	context->int_enable_cycle = reduce_clamped(context->int_enable_cycle, deduction);
	if (context->int_pulse_start != NONE) {
		if (context->int_pulse_end < deduction) {
			context->int_pulse_start = context->int_pulse_end = NONE;
		} else {
			if (context->int_pulse_end != NONE) {
				context->int_pulse_end -= deduction;
			}
			context->int_pulse_start = reduce_clamped(context->int_pulse_start, deduction);
		}
	}
	context->nmi_start = reduce_clamped(context->nmi_start, deduction);
}

// ---- save state ------------------------------------------------------------

static uint8_t compose_f(uint8_t const *flags)
{
	return (uint8_t)(flags[ZF_C] | flags[ZF_N] << 1 | flags[ZF_PV] << 2 | (flags[ZF_XY] & 0x28)
	                 | flags[ZF_H] << 4 | flags[ZF_Z] << 6 | flags[ZF_S] << 7);
}

static void decompose_f(uint8_t f, uint8_t *flags)
{
	flags[ZF_C] = f & 1;
	flags[ZF_N] = f >> 1 & 1;
	flags[ZF_PV] = f >> 2 & 1;
	flags[ZF_H] = f >> 4 & 1;
	flags[ZF_Z] = f >> 6 & 1;
	flags[ZF_S] = f >> 7;
	flags[ZF_XY] = f & 0x28;
}

// Section layout (big-endian):
//   regs (C B E D L H IXL IXH IYL IYH I R A), F     13 + 1
//   alt_regs, F'                                    13 + 1
//   pc, sp                                          2 x 16
//   im, iff1, iff2, int_is_nmi, busack              5
//   current_cycle, int_cycle, int_enable_cycle,
//   int_pulse_start, int_pulse_end, nmi_start       6 x 32   (61 bytes so far)
//   version (1)                                     1        absent in version 0
//   halted                                          1        from version 1
// Version 0 states end after nmi_start and restore a running (not halted) Z80.
enum {
	Z80_STATE_VERSION   = 1,
	Z80_INTERRUPT_MODES = 3,
};

void z80_serialize(z80_context *context, serialize_buffer *buf)
{
	save_buffer8(buf, context->regs, sizeof(context->regs));
	save_int8(buf, compose_f(context->flags));
	save_buffer8(buf, context->alt_regs, sizeof(context->alt_regs));
	save_int8(buf, compose_f(context->alt_flags));
	save_int16(buf, context->pc);
	save_int16(buf, context->sp);
	save_int8(buf, context->im);
	save_int8(buf, context->iff1);
	save_int8(buf, context->iff2);
	save_int8(buf, context->int_is_nmi);
	save_int8(buf, context->busack);
	save_int32(buf, context->current_cycle);
	save_int32(buf, context->int_cycle);
	save_int32(buf, context->int_enable_cycle);
	save_int32(buf, context->int_pulse_start);
	save_int32(buf, context->int_pulse_end);
	save_int32(buf, context->nmi_start);
	save_int8(buf, Z80_STATE_VERSION);
	save_int8(buf, context->halted);
}

// The section's fields as read, before any reaches the context.
struct z80_loaded {
	uint8_t  regs[Z80_A + 1], alt_regs[Z80_A + 1], f, alt_f;
	uint16_t pc, sp;
	uint8_t  im, iff1, iff2, int_is_nmi, busack, halted;
	uint32_t current_cycle, int_cycle, int_enable_cycle, int_pulse_start, int_pulse_end, nmi_start;
};

// A refused section: in report mode the loader puts the machine back,
// otherwise the load ends through its recovery point.
static void z80_refuse(deserialize_buffer *buf, char const *why, uint32_t value)
{
	if (!buf->report_shortage) {
		fatal_error("Z80 state refused: %s (%u)\n", why, value);
	}
	warning("Z80 state refused: %s (%u)\n", why, value);
	buf->short_read = 1;
}

// A pending interrupt time further ahead than a few frames never comes in
// practice: a program waiting for it would wait for minutes.
static bool z80_far_ahead(deserialize_buffer *buf, char const *what, uint32_t now, uint32_t when)
{
	return when != NONE && when > now && state_cycles_refused(buf, what, now, when);
}

// True when the loaded values are ones the Z80 can run from.
static bool z80_loaded_fits(deserialize_buffer *buf, z80_context *context, z80_loaded const *l)
{
	if (l->im >= Z80_INTERRUPT_MODES) {
		z80_refuse(buf, "interrupt mode beyond 2", l->im);
		return false;
	}
	uint8_t flags = l->iff1 | l->iff2 | l->int_is_nmi | l->busack | l->halted;
	if (flags > 1) {
		z80_refuse(buf, "a flag byte other than 0 or 1", flags);
		return false;
	}
	// No row at all: the first pass would freeze the machine. The machine's
	// own snapshot passes: it was running there.
	if (!buf->trusted && !find_map_chunk(l->pc, &context->options->gen, 0, nullptr)) {
		z80_refuse(buf, "PC on unmapped memory", l->pc);
		return false;
	}
	uint32_t now = l->current_cycle;
	return !z80_far_ahead(buf, "Z80 interrupt enable", now, l->int_enable_cycle)
	    && !z80_far_ahead(buf, "Z80 interrupt pulse", now, l->int_pulse_start)
	    && !z80_far_ahead(buf, "Z80 interrupt pulse end", now, l->int_pulse_end)
	    && !z80_far_ahead(buf, "Z80 NMI", now, l->nmi_start);
}

void z80_deserialize(deserialize_buffer *buf, void *vcontext)
{
	z80_context *context = (z80_context *)vcontext;
	z80_loaded l = {};
	load_buffer8(buf, l.regs, sizeof(l.regs));
	l.f = load_int8(buf);
	load_buffer8(buf, l.alt_regs, sizeof(l.alt_regs));
	l.alt_f = load_int8(buf);
	l.pc = load_int16(buf);
	l.sp = load_int16(buf);
	l.im = load_int8(buf);
	l.iff1 = load_int8(buf);
	l.iff2 = load_int8(buf);
	l.int_is_nmi = load_int8(buf);
	l.busack = load_int8(buf);
	l.current_cycle = load_int32(buf);
	l.int_cycle = load_int32(buf);
	l.int_enable_cycle = load_int32(buf);
	l.int_pulse_start = load_int32(buf);
	l.int_pulse_end = load_int32(buf);
	l.nmi_start = load_int32(buf);
	uint32_t version = buf->position < buf->size ? load_int8(buf) : 0;
	if (version > Z80_STATE_VERSION) {
		warning("Save state has Z80 version %d, but this build only understands versions %d and lower\n",
		        (int)version, Z80_STATE_VERSION);
		version = Z80_STATE_VERSION;
	}
	if (version >= 1) {
		l.halted = load_int8(buf);
	}
	if (buf->short_read || !z80_loaded_fits(buf, context, &l)) {
		return;
	}
	memcpy(context->regs, l.regs, sizeof(l.regs));
	decompose_f(l.f, context->flags);
	memcpy(context->alt_regs, l.alt_regs, sizeof(l.alt_regs));
	decompose_f(l.alt_f, context->alt_flags);
	context->pc = l.pc;
	context->sp = l.sp;
	context->im = l.im;
	context->iff1 = l.iff1;
	context->iff2 = l.iff2;
	context->int_is_nmi = l.int_is_nmi;
	context->busack = l.busack;
	context->halted = l.halted;
	context->current_cycle = l.current_cycle;
	context->int_cycle = l.int_cycle;
	context->int_enable_cycle = l.int_enable_cycle;
	context->int_pulse_start = l.int_pulse_start;
	context->int_pulse_end = l.int_pulse_end;
	context->nmi_start = l.nmi_start;
	context->resume_pc = nullptr;
	context->extra_pc = nullptr;
}

// ---- native-address map ----------------------------------------------------

// All mirrors of a byte share one entry: the address inside its row's first
// mirror.
static uint32_t z80_fold(z80_options const *opts, uint32_t address)
{
	address &= 0xFFFF;
	memmap_chunk const *chunk = find_map_chunk(address, &opts->gen, 0, nullptr);
	if (chunk) {
		address = chunk->start + ((address - chunk->start) & chunk->mask);
	}
	return address;
}

// Code-RAM offset of an address in a MMAP_CODE row, or -1.
static int32_t z80_code_offset(z80_options const *opts, uint32_t address)
{
	uint32_t sum;
	memmap_chunk const *chunk = find_map_chunk(address & 0xFFFF, &opts->gen, MMAP_CODE, &sum);
	if (!chunk || !(chunk->flags & MMAP_CODE)) {
		return -1;
	}
	return (int32_t)(sum + (((address & 0xFFFF) - chunk->start) & chunk->mask));
}

code_ptr z80_get_native_address(z80_context *context, uint32_t address)
{
	z80_options *opts = context->options;
	address = z80_fold(opts, address);
	native_map_slot *slot = opts->gen.native_code_map + (address >> 10);
	if (!slot->offsets) {
		return nullptr;
	}
	int32_t offset = slot->offsets[address & 0x3FF];
	if (offset < 0) {
		return nullptr;
	}
	return slot->base + offset;
}

// The deferred-branch patcher takes any CPU's context as void *; a call
// through a cast of the typed function would be undefined.
static code_ptr z80_native_for_deferred(void *context, uint32_t address)
{
	return z80_get_native_address((z80_context *)context, address);
}

uint8_t z80_get_native_inst_size(z80_options *options, uint32_t address)
{
	int32_t offset = z80_code_offset(options, z80_fold(options, address));
	if (offset < 0 || !options->gen.ram_inst_sizes[offset >> 10]) {
		return 0;
	}
	return options->gen.ram_inst_sizes[offset >> 10][offset & 0x3FF];
}

void z80_map_native_address(z80_context *context, uint32_t address, code_ptr native_address, uint8_t size,
                            uint8_t native_size)
{
	z80_options *opts = context->options;
	address = z80_fold(opts, address);
	opts->inst_length[address] = size;
	int32_t code_off = z80_code_offset(opts, address);
	if (code_off >= 0) {
		uint8_t **sizes = opts->gen.ram_inst_sizes;
		if (!sizes[code_off >> 10]) {
			sizes[code_off >> 10] = (uint8_t *)calloc(1024, 1);
			if (!sizes[code_off >> 10]) {
				fatal_error("Failed to allocate a Z80 instruction size table\n");
			}
		}
		sizes[code_off >> 10][code_off & 0x3FF] = native_size;
		int32_t last = z80_code_offset(opts, z80_fold(opts, address + size - 1));
		context->ram_code_flags[code_off >> 10] |= (uint8_t)(1 << ((code_off >> 7) & 7));
		if (last >= 0) {
			context->ram_code_flags[last >> 10] |= (uint8_t)(1 << ((last >> 7) & 7));
		}
	}
	for (uint32_t i = 0; i < size; i++) {
		uint32_t a = i ? z80_fold(opts, address + i) : address;
		native_map_slot *slot = opts->gen.native_code_map + (a >> 10);
		if (!slot->offsets) {
			slot->offsets = (int32_t *)malloc(1024 * sizeof(int32_t));
			if (!slot->offsets) {
				fatal_error("Failed to allocate a Z80 native-address table\n");
			}
			memset(slot->offsets, 0xFF, 1024 * sizeof(int32_t));
			slot->base = native_address;
		}
		if (i == 0) {
			int64_t offset = native_address - slot->base;
			if (offset < 0 || offset > INT32_MAX) {
				// Code placed below the slot's base (another block):
				// rebase every recorded offset of the slot.
				code_ptr new_base = native_address < slot->base ? native_address : slot->base;
				for (int j = 0; j < 1024; j++) {
					if (slot->offsets[j] >= 0) {
						int64_t moved = slot->base + slot->offsets[j] - new_base;
						if (moved > INT32_MAX) {
							fatal_error("Z80 native code too far apart for one map slot\n");
						}
						slot->offsets[j] = (int32_t)moved;
					}
				}
				slot->base = new_base;
				offset = native_address - slot->base;
			}
			slot->offsets[a & 0x3FF] = (int32_t)offset;
		} else if (slot->offsets[a & 0x3FF] == -1) {
			slot->offsets[a & 0x3FF] = -2;
		}
	}
}

uint32_t z80_get_instruction_start(z80_context *context, uint32_t address)
{
	z80_options *opts = context->options;
	address = z80_fold(opts, address);
	for (int steps = 0; steps < 0x10000; steps++) {
		native_map_slot *slot = opts->gen.native_code_map + (address >> 10);
		if (!slot->offsets) {
			return 0xFEEDFEED;
		}
		int32_t offset = slot->offsets[address & 0x3FF];
		if (offset == -1) {
			return 0xFEEDFEED;
		}
		if (offset >= 0) {
			return address;
		}
		address = z80_fold(opts, address ? address - 1 : 0xFFFF);
	}
	return 0xFEEDFEED;
}

// ---- translation -----------------------------------------------------------

// Fetches the instruction bytes at an address through the map, byte by byte
// with 16-bit wrap-around; returns how many bytes were readable.
static uint32_t z80_fetch(z80_context *context, uint32_t address, uint8_t *bytes)
{
	z80_options *opts = context->options;
	uint32_t n = 0;
	for (; n < FETCH_MAX; n++) {
		uint8_t *p = get_native_pointer((address + n) & 0xFFFF, context->mem_pointers, &opts->gen);
		if (!p) {
			break;
		}
		bytes[n] = *p;
	}
	return n;
}

code_ptr z80_make_interp_stub(z80_context *context, uint16_t address, code_ptr *end)
{
	z80_options *opts = context->options;
	code_info *code = &opts->gen.code;
	check_alloc_code(code, 256);
	check_code_prologue(code);
	code->stack_off = 0;
	code_ptr start = code->cur;
	check_cycles_int(&opts->gen, address);
	if (context->breakpoint_flags[address / 8] & (1 << (address % 8))) {
		zbreakpoint_patch(context, address, start);
	}
	add_ir(code, 1, RBX, SZ_B);
	mov_ir(code, address, R13, SZ_D);
	call(code, opts->mem_read_8);
	cycles(&opts->gen, 1);
	movzx_rr(code, R13, R13, SZ_B, SZ_D);
	call(code, opts->gen.save_context);
	mov_irdisp(code, address, RSI, CTX_OFF(pc), SZ_W);
	push_r(code, RSI);
	call_args(code, (code_ptr)z80_interp_handler, 2, R13, RSI);
	pop_r(code, RSI);
	call(code, opts->gen.load_context);
	jmp_r(code, RAX);
	z80_map_native_address(context, address, start, 1, (uint8_t)(code->cur - start));
	uint32_t folded = z80_fold(opts, address);
	opts->interp_stub[folded >> 3] |= (uint8_t)(1 << (folded & 7));
	if (end) {
		*end = code->cur;
	}
	return start;
}

// ---- the interpreter for bytes served by handlers ---------------------------
//
// Such bytes may change under the code at any time (a bank register moved, a
// device answers), so nothing is translated for an address: each run fetches
// every opcode and operand byte through the bus at the region's cost, as the
// hardware does. The stub of the address fetches the first opcode byte; the
// handler below then picks, byte by byte, either the fetch of the form's next
// opcode byte (after a prefix) or the form's own snippet, which fetches the
// operand bytes and runs the body. Code memory stays bounded: one snippet per
// opcode form of the seven pages, two fetch routines, one stub per address.

// R13 = the address of the instruction's next byte (pc + bytes fetched),
// counted as fetched.
static void interp_next_byte_address(z80_options *opts)
{
	code_info *code = &opts->gen.code;
	movzx_rdispr(code, RSI, CTX_OFF(pc), R13, SZ_W, SZ_D);
	movzx_rdispr(code, RSI, CTX_OFF(interp_len), RAX, SZ_B, SZ_D);
	add_rr(code, RAX, R13, SZ_D);
	and_ir(code, 0xFFFF, R13, SZ_D);
	add_irdisp(code, 1, RSI, CTX_OFF(interp_len), SZ_B);
}

// Hands the byte in R13 to the handler and goes where it says.
static void interp_call_handler(z80_options *opts, code_ptr handler)
{
	code_info *code = &opts->gen.code;
	movzx_rr(code, R13, R13, SZ_B, SZ_D);
	call(code, opts->gen.save_context);
	push_r(code, RSI);
	call_args(code, handler, 2, R13, RSI);
	pop_r(code, RSI);
	call(code, opts->gen.load_context);
	jmp_r(code, RAX);
}

static code_ptr z80_interp_step(uint8_t byte, z80_context *context);

// An opcode fetch (M1): 4 cycles with the refresh step.
static code_ptr interp_emit_fetch(z80_context *context)
{
	z80_options *opts = context->options;
	code_info *code = &opts->gen.code;
	code_ptr start = routine_start(code);
	add_ir(code, 1, RBX, SZ_B);
	interp_next_byte_address(opts);
	call(code, opts->mem_read_8);
	cycles(&opts->gen, 1);
	interp_call_handler(opts, (code_ptr)z80_interp_step);
	return start;
}

// DD CB d op / FD CB d op: the displacement and the last opcode byte come
// as plain reads (3 cycles each, no refresh).
static code_ptr interp_emit_fetch_ddcb(z80_context *context)
{
	z80_options *opts = context->options;
	code_info *code = &opts->gen.code;
	code_ptr start = routine_start(code);
	interp_next_byte_address(opts);
	call(code, opts->mem_read_8);
	mov_rrdisp(code, R13, RSI, CTX_OFF(interp_disp), SZ_B);
	interp_next_byte_address(opts);
	call(code, opts->mem_read_8);
	interp_call_handler(opts, (code_ptr)z80_interp_step);
	return start;
}

// Between two records of a long run of prefixes (`pc` on the second): the
// limit test that translated code makes there, then on to the next byte.
static code_ptr interp_emit_prefix_run(z80_context *context)
{
	z80_options *opts = context->options;
	code_info *code = &opts->gen.code;
	code_ptr start = routine_start(code);
	emit_limit_test_at_pc(code, opts->prefix_limit);
	jmp(code, context->interp_fetch);
	return start;
}

static bool interp_indexed(z80inst const *inst)
{
	uint8_t mode = inst->addr_mode & Z80_MODE_MASK;
	return mode == Z80_MODE_IX_DISP || mode == Z80_MODE_IY_DISP;
}

// The snippet of one opcode form: its operand bytes fetched through the bus
// (displacement first, then the immediate's low and high bytes), the address
// after the instruction in `interp_next`, the body, then on to that address.
static code_ptr interp_emit_form(z80_context *context, uint32_t page, uint8_t opcode)
{
	z80_options *opts = context->options;
	code_info *code = &opts->gen.code;
	// The form's bytes with zeros for its operands; the decoder tells how
	// many operand bytes follow.
	uint8_t bytes[FETCH_MAX + 4] = {0};
	uint32_t form = 0;
	switch (page) {
	case Z80_INTERP_CB:   bytes[form++] = 0xCB; break;
	case Z80_INTERP_ED:   bytes[form++] = 0xED; break;
	case Z80_INTERP_DD:   bytes[form++] = 0xDD; break;
	case Z80_INTERP_FD:   bytes[form++] = 0xFD; break;
	case Z80_INTERP_DDCB: bytes[form++] = 0xDD; bytes[form++] = 0xCB; bytes[form++] = 0; break;
	case Z80_INTERP_FDCB: bytes[form++] = 0xFD; bytes[form++] = 0xCB; bytes[form++] = 0; break;
	}
	bytes[form++] = opcode;
	z80inst inst;
	uint8_t const *after = z80_decode(bytes, sizeof(bytes), &inst);
	if (!after) {
		fatal_error("Z80 interpreter: opcode form %X of page %u does not decode\n", opcode, page);
	}
	uint32_t operands = (uint32_t)(after - bytes) - form;
	bool ddcb = page == Z80_INTERP_DDCB || page == Z80_INTERP_FDCB;
	// What the fetches charged beyond the translated code's 4 cycles per
	// opcode byte: 3 per operand byte; the DD CB forms read their
	// displacement and last opcode byte in 6 cycles, counted there as 4.
	uint32_t paid = ddcb ? 2 : 3 * operands;

	check_alloc_code(code, Z80_MAX_NATIVE_SIZE + 256);
	code->stack_off = 0;
	code_ptr snippet = code->cur;
	bool disp = interp_indexed(&inst) && !ddcb;
	for (uint32_t i = 0; i < operands; i++) {
		interp_next_byte_address(opts);
		call(code, opts->mem_read_8);
		int32_t field = disp && i == 0 ? CTX_OFF(interp_disp) : CTX_OFF(interp_imm) + (int32_t)(i - disp);
		mov_rrdisp(code, R13, RSI, field, SZ_B);
	}
	movzx_rdispr(code, RSI, CTX_OFF(pc), R13, SZ_W, SZ_D);
	movzx_rdispr(code, RSI, CTX_OFF(interp_len), RAX, SZ_B, SZ_D);
	add_rr(code, RAX, R13, SZ_D);
	mov_rrdisp(code, R13, RSI, CTX_OFF(interp_next), SZ_W);
	translate_z80inst(&inst, context, 0, 1, paid, 0);
	movzx_rdispr(code, RSI, CTX_OFF(interp_next), R13, SZ_W, SZ_D);
	call(code, opts->native_addr);
	jmp_r(code, R13);
	if (code->cur - snippet > Z80_MAX_NATIVE_SIZE + 256) {
		fatal_error("Z80 interpreter snippet of %X (page %u) overran its room\n", opcode, page);
	}
	z80_handle_deferred(context);
	return snippet;
}

static code_ptr interp_form(z80_context *context, uint32_t page, uint8_t opcode)
{
	code_ptr *slot = &context->interp_code[page][opcode];
	if (!*slot) {
		*slot = interp_emit_form(context, page, opcode);
	}
	return *slot;
}

// Where the instruction goes on after its latest byte, `byte`.
static code_ptr z80_interp_step(uint8_t byte, z80_context *context)
{
	uint8_t index = context->interp_index;
	switch (context->interp_page) {
	case Z80_INTERP_CB:
		return interp_form(context, Z80_INTERP_CB, byte);
	case Z80_INTERP_ED:
		return interp_form(context, Z80_INTERP_ED, byte);
	case Z80_INTERP_DDCB:
		return interp_form(context, index == 0xDD ? Z80_INTERP_DDCB : Z80_INTERP_FDCB, byte);
	}
	if (byte == 0xDD || byte == 0xFD) {
		context->interp_index = byte;
		if (!context->interp_fetch) {
			context->interp_fetch = interp_emit_fetch(context);
		}
		if (context->interp_len - 1u == Z80_MAX_PREFIXES) {
			// As in translated code, a longer run of prefixes ends as a
			// no-op record of this many (their fetches are charged
			// already); the byte just fetched, fetched once as on the
			// hardware, starts the next record past the run's limit test.
			context->pc = (uint16_t)(context->pc + Z80_MAX_PREFIXES);
			context->interp_len = 1;
			if (!context->interp_prefix_run) {
				context->interp_prefix_run = interp_emit_prefix_run(context);
			}
			return context->interp_prefix_run;
		}
		return context->interp_fetch;
	}
	if (byte == 0xED || byte == 0xCB) {
		bool ddcb = byte == 0xCB && index;
		context->interp_page = (uint8_t)(byte == 0xED ? Z80_INTERP_ED : ddcb ? Z80_INTERP_DDCB : Z80_INTERP_CB);
		code_ptr *fetch = ddcb ? &context->interp_fetch_ddcb : &context->interp_fetch;
		if (!*fetch) {
			*fetch = ddcb ? interp_emit_fetch_ddcb(context) : interp_emit_fetch(context);
		}
		return *fetch;
	}
	uint32_t page = index == 0xDD ? Z80_INTERP_DD : index == 0xFD ? Z80_INTERP_FD : Z80_INTERP_MAIN;
	return interp_form(context, page, byte);
}

code_ptr z80_interp_handler(uint8_t opcode, z80_context *context)
{
	context->interp_len = 1;
	context->interp_index = 0;
	context->interp_page = Z80_INTERP_MAIN;
	return z80_interp_step(opcode, context);
}

// Whether the record at `address` goes on a run of prefixes: the record
// before it is a run of Z80_MAX_PREFIXES DD/FD bytes, which the decoder ends
// there so that no run makes an endless instruction.
static uint8_t z80_in_prefix_run(z80_context *context, uint32_t address)
{
	z80_options *opts = context->options;
	uint32_t before = (address - Z80_MAX_PREFIXES) & 0xFFFF;
	if (z80_get_instruction_start(context, (address - 1) & 0xFFFF) != z80_fold(opts, before)) {
		return 0;
	}
	uint8_t bytes[FETCH_MAX];
	if (z80_fetch(context, before, bytes) < Z80_MAX_PREFIXES) {
		return 0;
	}
	for (uint32_t i = 0; i < Z80_MAX_PREFIXES; i++) {
		if (bytes[i] != 0xDD && bytes[i] != 0xFD) {
			return 0;
		}
	}
	return 1;
}

void translate_z80_stream(z80_context *context, uint32_t address)
{
	z80_options *opts = context->options;
	code_info *code = &opts->gen.code;
	address &= 0xFFFF;
	if (z80_get_native_address(context, address)) {
		return;
	}
	for (;;) {
		code_ptr existing = z80_get_native_address(context, address);
		if (existing) {
			jmp(code, existing);
		} else {
			uint8_t bytes[FETCH_MAX];
			uint32_t avail = z80_fetch(context, address, bytes);
			z80inst inst;
			uint8_t const *after = avail ? z80_decode(bytes, avail, &inst) : nullptr;
			if (after) {
				check_alloc_code(code, Z80_MAX_NATIVE_SIZE);
				code_ptr start = code->cur;
				translate_z80inst(&inst, context, (uint16_t)address, 0, 0, z80_in_prefix_run(context, address));
				if (code->cur - start > Z80_MAX_NATIVE_SIZE) {
					fatal_error("Z80 instruction at %X took %d bytes of host code, more than the %d reserved\n",
					            address, (int)(code->cur - start), Z80_MAX_NATIVE_SIZE);
				}
				uint32_t length = (uint32_t)(after - bytes);
				uint32_t native_size = (uint32_t)(code->cur - start);
				z80_map_native_address(context, address, start, (uint8_t)length,
				                       (uint8_t)(native_size < SLOT_MARK ? native_size : SLOT_MARK - 1));
				if (!z80_is_terminal(&inst)) {
					address = (address + length) & 0xFFFF;
					continue;
				}
			} else {
				// Served by handlers (or an instruction running into such
				// bytes): one opcode at a time through the interpreter.
				z80_make_interp_stub(context, (uint16_t)address, nullptr);
			}
		}
		process_deferred(&opts->gen.deferred, context, z80_native_for_deferred);
		if (!opts->gen.deferred) {
			return;
		}
		address = opts->gen.deferred->address & 0xFFFF;
	}
}

void z80_handle_deferred(z80_context *context)
{
	z80_options *opts = context->options;
	process_deferred(&opts->gen.deferred, context, z80_native_for_deferred);
	if (opts->gen.deferred) {
		translate_z80_stream(context, opts->gen.deferred->address);
	}
}

code_ptr z80_get_native_address_trans(z80_context *context, uint32_t address)
{
	code_ptr native = z80_get_native_address(context, address);
	if (!native) {
		translate_z80_stream(context, address);
		native = z80_get_native_address(context, address);
		if (!native) {
			printf("Failed to translate %X to native code\n", address);
		}
	}
	return native;
}

// ---- invalidation and retranslation ----------------------------------------

static void z80_patch(z80_context *context, uint32_t address, code_ptr native)
{
	z80_options *opts = context->options;
	// An interpreter stub fetches its bytes on every run: while handlers
	// still serve them (a bank moved, a device changed) it stays as it is.
	if (opts->interp_stub[address >> 3] & (1 << (address & 7))) {
		if (!get_native_pointer(address, context->mem_pointers, &opts->gen)) {
			return;
		}
		opts->interp_stub[address >> 3] &= (uint8_t)~(1 << (address & 7));
	}
	uint8_t size = z80_get_native_inst_size(opts, address);
	if (size && size < PATCH_SIZE) {
		fatal_error("Z80 instruction at %X is too short (%u bytes) for its retranslation patch\n", address, size);
	}
	code_info patch = {native, native + 64, 0};
	mov_ir(&patch, address, R13, SZ_D);
	call_noalign(&patch, opts->retrans_stub);
}

void *z80_handle_code_write(uint32_t address, z80_context *context)
{
	z80_options *opts = context->options;
	// Any mirror of the written byte: the map and the kept lengths hold the
	// first one. The row is looked up once: a byte at least FETCH_MAX bytes
	// past its start needs no lookup of its own for the bytes before it.
	address &= 0xFFFF;
	memmap_chunk const *chunk = find_map_chunk(address, &opts->gen, 0, nullptr);
	uint32_t row_start = 0x10000;
	if (chunk) {
		address = chunk->start + ((address - chunk->start) & chunk->mask);
		row_start = chunk->start;
	}
	// Most writes to a page holding code hit data beside it: no translated
	// instruction has this byte (every byte of each is marked in the map).
	native_map_slot const *slot = opts->gen.native_code_map + (address >> 10);
	if (!slot->offsets || slot->offsets[address & 0x3FF] == -1) {
		return context;
	}
	// Every instruction that takes the byte in, by the lengths kept at
	// translation: a run of DD/FD prefixes makes one instruction of up to
	// Z80_MAX_PREFIXES + 3 bytes, so it may start well before the byte.
	for (uint32_t back = 0; back < FETCH_MAX; back++) {
		uint32_t start = address >= row_start + back ? address - back : z80_fold(opts, (address - back) & 0xFFFF);
		if (opts->inst_length[start] > back) {
			slot = opts->gen.native_code_map + (start >> 10);
			int32_t offset = slot->offsets ? slot->offsets[start & 0x3FF] : -1;
			if (offset >= 0) {
				z80_patch(context, start, slot->base + offset);
			}
		}
	}
	return context;
}

void z80_invalidate_code_range(z80_context *context, uint32_t start, uint32_t end)
{
	z80_options *opts = context->options;
	// The end is exclusive: its last byte is folded, so a range that ends
	// on a mirror boundary keeps its length, and an end of 0x10000 (or
	// beyond) reaches the end of the address space.
	if (end <= start && end < 0x10000) {
		return;
	}
	uint32_t last = end >= 0x10000 ? 0x10000 : z80_fold(opts, end - 1) + 1;
	start = z80_fold(opts, start);
	if (last <= start) {
		return;
	}
	// Instructions that start before the range and have bytes in it (one
	// across the boundary of two banks) hold those bytes in their code too.
	for (uint32_t back = 1; back < FETCH_MAX; back++) {
		uint32_t before = z80_fold(opts, (start - back) & 0xFFFF);
		if (opts->inst_length[before] > back) {
			code_ptr native = z80_get_native_address(context, before);
			if (native) {
				z80_patch(context, before, native);
			}
		}
	}
	for (uint32_t a = start; a < last;) {
		native_map_slot *slot = opts->gen.native_code_map + (a >> 10);
		uint32_t slot_end = (a | 0x3FF) + 1;
		uint32_t stop = slot_end < last ? slot_end : last;
		if (slot->offsets) {
			for (; a < stop; a++) {
				int32_t offset = slot->offsets[a & 0x3FF];
				if (offset >= 0) {
					z80_patch(context, a, slot->base + offset);
				}
			}
		}
		a = stop;
	}
}

code_ptr z80_retranslate_inst(uint32_t address, z80_context *context, code_ptr orig_start)
{
	z80_options *opts = context->options;
	code_info *code = &opts->gen.code;
	address &= 0xFFFF;
	uint8_t bytes[FETCH_MAX];
	uint32_t avail = z80_fetch(context, address, bytes);
	z80inst inst;
	uint8_t const *after = avail ? z80_decode(bytes, avail, &inst) : nullptr;
	if (!after) {
		machine_freeze(config, nullptr, nullptr, "Z80 cannot decode the rewritten instruction at 0x%X\n", address);
		bytes[0] = 0;
		after = z80_decode(bytes, 1, &inst);
	}
	uint32_t length = (uint32_t)(after - bytes);
	uint32_t next = (address + length) & 0xFFFF;
	code_ptr start;
	uint32_t folded = z80_fold(opts, address);
	if (opts->in_slot[folded >> 3] & (1 << (folded & 7))) {
		// Rewritten in its own slot. Every instruction form fits a slot
		// (the translator keeps below Z80_SLOT_SIZE, which the tests check
		// for every opcode), so the cursor gets room enough never to chain.
		code_info slot = {orig_start, orig_start + Z80_MAX_NATIVE_SIZE + 64, 0};
		code_info saved = *code;
		*code = slot;
		translate_z80inst(&inst, context, (uint16_t)address, 0, 0, z80_in_prefix_run(context, address));
		if (!z80_is_terminal(&inst)) {
			jmp_nocheck(code, code->cur + 256);
			opts->gen.deferred = defer_address(opts->gen.deferred, next, code->cur - 4);
		}
		if (code->cur > orig_start + Z80_SLOT_SIZE) {
			fatal_error("Z80 instruction at %X does not fit its retranslation slot\n", address);
		}
		*code = saved;
		start = orig_start;
		z80_map_native_address(context, address, start, (uint8_t)length, SLOT_MARK);
	} else {
		check_alloc_code(code, Z80_SLOT_SIZE + 16);
		start = code->cur;
		translate_z80inst(&inst, context, (uint16_t)address, 0, 0, z80_in_prefix_run(context, address));
		if (!z80_is_terminal(&inst)) {
			jmp_nocheck(code, code->cur + 256);
			opts->gen.deferred = defer_address(opts->gen.deferred, next, code->cur - 4);
		}
		if (code->cur > start + Z80_SLOT_SIZE) {
			fatal_error("Z80 instruction at %X does not fit a retranslation slot\n", address);
		}
		z80_map_native_address(context, address, start, (uint8_t)length, SLOT_MARK);
		opts->in_slot[folded >> 3] |= (uint8_t)(1 << (folded & 7));
		code_info patch = {orig_start, orig_start + 64, 0};
		jmp_nocheck(&patch, start);
		code->cur = start + Z80_SLOT_SIZE;
	}
	z80_handle_deferred(context);
	return start;
}

uint8_t zbreakpoint_patch(z80_context *context, uint16_t address, code_ptr native)
{
	code_info patch = {native, native + 64, 0};
	mov_ir(&patch, address, R13, SZ_D);
	if (context->bp_stub) {
		call_noalign(&patch, context->bp_stub);
	}
	return (uint8_t)(patch.cur - native);
}
