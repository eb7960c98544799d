// The x86-64 half of the translation back end: cycle charges and limit
// checks, calls into C with argument placement and stack alignment, and the
// retranslation patches. The generated memory-access functions are in
// backend_x86_mem.cpp. Component: backend.
#include <cstdarg>
#include <initializer_list>
#include <cstring>

#include "core/util.h"
#include "cpu/backend.h"

// ---- cycles ----------------------------------------------------------------

void cycles(cpu_options *opts, uint32_t num)
{
	code_info *code = &opts->code;
	int32_t amount = (int32_t)(num * opts->clock_divider);
	if (opts->cycles < 0) {
		add_irdisp(code, amount, opts->context_reg, opts->cycles_off, SZ_D);
	} else if (opts->limit < 0) {
		sub_ir(code, amount, opts->cycles, SZ_D);
	} else {
		add_ir(code, amount, opts->cycles, SZ_D);
	}
}

// Compare and short skip; returns the displacement byte of the skip.
static code_ptr emit_limit_test(cpu_options *opts)
{
	code_info *code = &opts->code;
	uint8_t cc;
	if (opts->limit < 0) {
		// Counting down: the handler runs once counter - 1 goes negative.
		cmp_ir(code, 1, opts->cycles, SZ_D);
		cc = CC_NS;
	} else {
		cmp_rr(code, opts->cycles, opts->limit, SZ_D);
		cc = CC_A;
	}
	jcc(code, cc, code->cur + 2);
	return code->cur - 1;
}

static void patch_short(code_ptr disp_byte, code_ptr target)
{
	int64_t disp = target - (disp_byte + 1);
	if (disp < -128 || disp > 127) {
		fatal_error("short jump at %p cannot reach %p\n", (void *)disp_byte, (void *)target);
	}
	*disp_byte = (uint8_t)disp;
}

// The whole test (compare, skip, aligned call) fits in this; reserving it
// first keeps the skip and the call in one block.
enum { LIMIT_TEST_ROOM = 48 };

void check_cycles(cpu_options *opts)
{
	code_info *code = &opts->code;
	check_alloc_code(code, LIMIT_TEST_ROOM);
	code_ptr skip = emit_limit_test(opts);
	call(code, opts->handle_cycle_limit);
	patch_short(skip, code->cur);
}

// The prologue; *mov_start receives the address load's position.
static void emit_prologue(cpu_options *opts, uint32_t address, code_ptr *mov_start)
{
	code_info *code = &opts->code;
	code_ptr skip = emit_limit_test(opts);
	*mov_start = code->cur;
	mov_ir(code, address, opts->scratch1, SZ_D);
	call(code, opts->handle_cycle_limit_int);
	*skip = (uint8_t)(code->cur - (skip + 1));
}

void check_cycles_int(cpu_options *opts, uint32_t address)
{
	code_ptr mov_start;
	emit_prologue(opts, address, &mov_start);
}

void check_code_prologue(code_info *code)
{
	check_alloc_code(code, 56);
}

// ---- calls into C ----------------------------------------------------------

static uint8_t const c_arg_regs[6] = {RDI, RSI, RDX, RCX, R8, R9};

int32_t prep_args(code_info *code, uint32_t num_args, uint8_t const *arg_regs)
{
	uint32_t in_regs = num_args < 6 ? num_args : 6;
	uint32_t pushed = num_args - in_regs;
	// Stack arguments first: pushing reads the registers before any of them
	// is overwritten by the placement below.
	int32_t align = 0;
	int32_t rem = ((code->stack_off + 8 * (int32_t)pushed + 8) % 16 + 16) % 16;
	if (rem) {
		align = 16 - rem;
		sub_ir(code, align, RSP, SZ_Q);
		code->stack_off += align;
	}
	for (uint32_t i = num_args; i-- > in_regs;) {
		push_r(code, arg_regs[i]);
	}
	// The register arguments are one parallel move. A move whose target no
	// pending move still reads is done at once; when only cycles are left, one
	// exchange settles a move, and the moves that read either register are
	// redirected to where their value went. The exchange is never done on a
	// register that already holds its final argument.
	uint8_t src[6], dst[6];
	bool done[6];
	for (uint32_t i = 0; i < in_regs; i++) {
		src[i] = arg_regs[i];
		dst[i] = c_arg_regs[i];
		done[i] = src[i] == dst[i];
	}
	auto is_final = [&](uint8_t reg) {
		for (uint32_t k = 0; k < in_regs; k++) {
			if (dst[k] == reg && done[k]) {
				return true;
			}
		}
		return false;
	};
	for (;;) {
		bool pending = false, progress = false;
		for (uint32_t i = 0; i < in_regs; i++) {
			if (done[i]) {
				continue;
			}
			pending = true;
			bool read_later = false;
			for (uint32_t j = 0; j < in_regs; j++) {
				read_later = read_later || (j != i && !done[j] && src[j] == dst[i]);
			}
			if (!read_later) {
				mov_rr(code, src[i], dst[i], SZ_Q);
				done[i] = true;
				progress = true;
			}
		}
		if (!pending) {
			break;
		}
		if (progress) {
			continue;
		}
		uint32_t m = 0;
		while (m < in_regs && (done[m] || is_final(src[m]))) {
			m++;
		}
		if (m == in_regs) {
			fatal_error("prep_args: no register free to exchange\n");
		}
		uint8_t a = src[m], b = dst[m];
		xchg_rr(code, a, b, SZ_Q);
		done[m] = true;
		for (uint32_t j = 0; j < in_regs; j++) {
			if (done[j]) {
				continue;
			}
			if (src[j] == a) {
				src[j] = b;
			} else if (src[j] == b) {
				src[j] = a;
			}
			done[j] = src[j] == dst[j];
		}
	}
	return align + 8 * (int32_t)pushed;
}

static void collect_args(uint8_t *regs, uint32_t num_args, va_list args)
{
	if (num_args > 16) {
		fatal_error("call_args: %u arguments is more than supported\n", num_args);
	}
	for (uint32_t i = 0; i < num_args; i++) {
		regs[i] = (uint8_t)va_arg(args, int);
	}
}

static void undo_stack(code_info *code, int32_t adjust)
{
	if (adjust) {
		add_ir(code, adjust, RSP, SZ_Q);
		code->stack_off -= adjust;
	}
}

void call_args(code_info *code, code_ptr fun, uint32_t num_args, ...)
{
	uint8_t regs[16];
	va_list args;
	va_start(args, num_args);
	collect_args(regs, num_args, args);
	va_end(args);
	int32_t adjust = prep_args(code, num_args, regs);
	call_raxfallback(code, fun);
	undo_stack(code, adjust);
}

void call_args_r(code_info *code, uint8_t fun_reg, uint32_t num_args, ...)
{
	uint8_t regs[16];
	va_list args;
	va_start(args, num_args);
	collect_args(regs, num_args, args);
	va_end(args);
	// The target must survive the argument placement: park it in a scratch
	// register that is neither an argument register nor an argument source.
	uint8_t target = fun_reg;
	bool clobbered = false;
	for (uint32_t i = 0; i < num_args && i < 6; i++) {
		if (c_arg_regs[i] == fun_reg) {
			clobbered = true;
		}
	}
	if (clobbered) {
		for (uint8_t cand : {RAX, R10, R11}) {
			bool used = false;
			for (uint32_t i = 0; i < num_args; i++) {
				used = used || regs[i] == cand;
			}
			if (!used) {
				target = cand;
				break;
			}
		}
		mov_rr(code, fun_reg, target, SZ_Q);
	}
	int32_t adjust = prep_args(code, num_args, regs);
	// A raw register call: prep_args has aligned the stack already.
	check_alloc_code(code, 3);
	if (target >= R8) {
		*code->cur++ = 0x41;
		*code->cur++ = 0xFF;
		*code->cur++ = 0xD0 | (target - R8);
	} else {
		*code->cur++ = 0xFF;
		*code->cur++ = 0xD0 | target;
	}
	undo_stack(code, adjust);
}

void save_callee_save_regs(code_info *code)
{
	push_r(code, RBX);
	push_r(code, RBP);
	push_r(code, R12);
	push_r(code, R13);
	push_r(code, R14);
	push_r(code, R15);
}

void restore_callee_save_regs(code_info *code)
{
	pop_r(code, R15);
	pop_r(code, R14);
	pop_r(code, R13);
	pop_r(code, R12);
	pop_r(code, RBP);
	pop_r(code, RBX);
}

// ---- retranslation ---------------------------------------------------------

bool is_mov_ir(code_ptr p)
{
	// Any REX byte may precede the opcode: the Z80's scratch register R13
	// gives its address load a REX.B prefix.
	while (*p == 0x66 || (*p & 0xF0) == 0x40) {
		p++;
	}
	return (*p >= 0xB0 && *p <= 0xBF) || *p == 0xC6 || *p == 0xC7;
}

void retranslate_calc(cpu_options *opts)
{
	// A block change, if one is due, happens for real first, so that the
	// measuring leaves no block behind that no stream owns.
	check_code_prologue(&opts->code);
	code_info saved = opts->code;
	code_ptr start = opts->code.cur;
	code_ptr mov_start;
	emit_prologue(opts, 0x1234, &mov_start);
	code_ptr mov_end = mov_start;
	// Length of the load alone: emit it once more to measure.
	code_info probe = {mov_start, mov_start + 32, 0};
	mov_ir(&probe, 0x1234, opts->scratch1, SZ_D);
	mov_end = probe.cur;
	opts->move_pc_off = (int32_t)(mov_start - start);
	opts->move_pc_size = (int32_t)(mov_end - mov_start);
	opts->code = saved;
}

void patch_for_retranslate(cpu_options *opts, code_ptr native, code_ptr handler)
{
	if (!is_mov_ir(native)) {
		memmove(native, native + opts->move_pc_off, opts->move_pc_size);
	}
	code_info tmp = {native + opts->move_pc_size, native + 256, 0};
	jmp(&tmp, handler);
}

void defer_translation(cpu_options *opts, uint32_t address, code_ptr handler)
{
	mov_ir(&opts->code, address, opts->scratch1, SZ_D);
	jmp(&opts->code, handler);
}
