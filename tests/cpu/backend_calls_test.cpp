// Back-end code generation above the emitter: calls into C with every
// argument order and both stack offsets (alignment checked at the callee),
// cycle charges and limit checks, deferred patches and the retranslation
// patch, all run as generated code.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cpu/backend.h"

namespace {

uint64_t got_args[8];
uint64_t got_rsp_low;  // RSP & 15 at the callee's entry: 8 when the call was aligned
int      recorder_calls;

void recorder(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f, uint64_t g, uint64_t h)
{
	uint64_t v[8] = {a, b, c, d, e, f, g, h};
	memcpy(got_args, v, sizeof(v));
	recorder_calls++;
}

uint64_t value_of(uint8_t reg)
{
	return 0x5EED000000000000ull | ((uint64_t)reg << 8) | reg;
}

// A stub in front of the recorder notes the stack alignment and jumps on
// with the arguments untouched.
code_ptr make_align_probe(code_info *code)
{
	code_ptr stub = code->cur;
	push_r(code, RAX);
	mov_rr(code, RSP, RAX, SZ_Q);
	add_ir(code, 8, RAX, SZ_Q);
	and_ir(code, 15, RAX, SZ_Q);
	push_r(code, RBX);
	mov_ir(code, (int64_t)(uintptr_t)&got_rsp_low, RBX, SZ_Q);
	mov_rrind(code, RAX, RBX, SZ_Q);
	pop_r(code, RBX);
	pop_r(code, RAX);
	mov_ir(code, (int64_t)(uintptr_t)&recorder, R11, SZ_Q);
	jmp_r(code, R11);
	return stub;
}

uint8_t const pool[] = {RDI, RSI, RDX, RCX, R8, R9, RBX, RAX, R12};

// void f(void): loads a known value into every pool register and calls the
// probe through call_args with the given argument registers.
code_ptr make_caller(code_info *code, code_ptr probe, std::vector<uint8_t> const &args, bool extra_push)
{
	code_ptr start = code->cur;
	code->stack_off = 0;
	push_r(code, RBX);
	push_r(code, R12);
	if (extra_push) {
		push_r(code, RBP);
	}
	for (uint8_t r : pool) {
		mov_ir(code, (int64_t)value_of(r), r, SZ_Q);
	}
	uint8_t a[8] = {0};
	for (size_t i = 0; i < args.size(); i++) {
		a[i] = args[i];
	}
	switch (args.size()) {
	case 1: call_args(code, probe, 1, a[0]); break;
	case 2: call_args(code, probe, 2, a[0], a[1]); break;
	case 3: call_args(code, probe, 3, a[0], a[1], a[2]); break;
	case 4: call_args(code, probe, 4, a[0], a[1], a[2], a[3]); break;
	case 5: call_args(code, probe, 5, a[0], a[1], a[2], a[3], a[4]); break;
	case 6: call_args(code, probe, 6, a[0], a[1], a[2], a[3], a[4], a[5]); break;
	case 7: call_args(code, probe, 7, a[0], a[1], a[2], a[3], a[4], a[5], a[6]); break;
	default: call_args(code, probe, 8, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]); break;
	}
	if (extra_push) {
		pop_r(code, RBP);
	}
	pop_r(code, R12);
	pop_r(code, RBX);
	EXPECT_EQ(code->stack_off, 0);
	retn(code);
	return start;
}

void run_case(code_info *code, code_ptr probe, std::vector<uint8_t> const &args, bool extra_push)
{
	code_ptr fn = make_caller(code, probe, args, extra_push);
	memset(got_args, 0, sizeof(got_args));
	got_rsp_low = 99;
	((void (*)())fn)();
	ASSERT_EQ(got_rsp_low, 8u) << "call not 16-byte aligned";
	for (size_t i = 0; i < args.size(); i++) {
		ASSERT_EQ(got_args[i], value_of(args[i])) << "argument " << i << " of " << args.size();
	}
}

}  // namespace

// Every order of up to three arguments drawn from the argument registers and
// others (with repeats), every permutation of six, and pushed arguments; at
// both stack offsets.
TEST(CallArgs, EveryArgumentOrderAndStackOffset)
{
	code_info code;
	init_code_info(&code);
	code_ptr probe = make_align_probe(&code);
	for (bool extra : {false, true}) {
		for (uint8_t a : pool) {
			run_case(&code, probe, {a}, extra);
			for (uint8_t b : pool) {
				for (uint8_t c : pool) {
					run_case(&code, probe, {a, b, c}, extra);
				}
			}
		}
		std::vector<uint8_t> six = {RDI, RSI, RDX, RCX, R8, R9};
		std::sort(six.begin(), six.end());
		do {
			run_case(&code, probe, six, extra);
		} while (std::next_permutation(six.begin(), six.end()));
		std::mt19937 rng(7);
		for (int i = 0; i < 300; i++) {
			std::vector<uint8_t> args;
			size_t n = 4 + rng() % 5;
			for (size_t k = 0; k < n; k++) {
				args.push_back(pool[rng() % sizeof(pool)]);
			}
			run_case(&code, probe, args, extra);
		}
	}
	run_case(&code, probe, {}, false);
	free_code_info(&code);
}

TEST(CallArgs, SwapAndAlignmentEncodings)
{
	uint8_t buf[64];
	code_info code = {buf, buf + sizeof(buf) - 5, 0};
	uint8_t swap[] = {RSI, RDI};
	EXPECT_EQ(prep_args(&code, 2, swap), 8);  // stack_off 0: 8 bytes of alignment
	// sub rsp, 8 then one xchg of RDI and RSI.
	ASSERT_EQ(code.cur - buf, 7);
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), (std::vector<uint8_t>{0x48, 0x83, 0xEC, 0x08, 0x48, 0x87}));
	EXPECT_TRUE(buf[6] == 0xF7 || buf[6] == 0xFE);
	code = {buf, buf + sizeof(buf) - 5, 8};
	uint8_t in_place[] = {RDI, RSI};
	EXPECT_EQ(prep_args(&code, 2, in_place), 0);
	EXPECT_EQ(code.cur, buf);
	// call_args at stack_off 0: lowered by 8 around the call.
	code = {buf, buf + sizeof(buf) - 5, 0};
	call_args(&code, buf + 40, 2, RDI, RSI);
	EXPECT_EQ(std::vector<uint8_t>(buf, code.cur),
	          (std::vector<uint8_t>{0x48, 0x83, 0xEC, 0x08, 0xE8, 40 - 9, 0, 0, 0, 0x48, 0x83, 0xC4, 0x08}));
	EXPECT_EQ(code.stack_off, 0);
}

TEST(CallArgs, TargetInRegisterSurvivesPlacement)
{
	code_info code;
	init_code_info(&code);
	code_ptr probe = make_align_probe(&code);
	code_ptr fn = code.cur;
	push_r(&code, RBX);
	mov_ir(&code, (int64_t)(uintptr_t)probe, RDI, SZ_Q);
	mov_ir(&code, 11, RSI, SZ_Q);
	mov_ir(&code, 22, RBX, SZ_Q);
	call_args_r(&code, RDI, 2, RSI, RBX);
	pop_r(&code, RBX);
	retn(&code);
	((void (*)())fn)();
	EXPECT_EQ(got_args[0], 11u);
	EXPECT_EQ(got_args[1], 22u);
	EXPECT_EQ(got_rsp_low, 8u);
	free_code_info(&code);
}

// ---- cycles and limit checks ------------------------------------------------

namespace {

uint32_t limit_calls;
uint32_t int_address;

struct cycle_ctx {
	uint32_t counter;
};

// Options with the counter and limit in callee-saved registers, and stubs
// for the two limit handlers that just count.
void cycle_opts(cpu_options *opts, int8_t cycles_reg, int8_t limit_reg, uint8_t scratch1)
{
	memset(opts, 0, sizeof(*opts));
	opts->clock_divider = 7;
	opts->cycles = cycles_reg;
	opts->limit = limit_reg;
	opts->scratch1 = scratch1;
	opts->scratch2 = RDI;
	opts->context_reg = RSI;
	opts->cycles_off = offsetof(cycle_ctx, counter);
	init_code_info(&opts->code);
	code_info *code = &opts->code;
	opts->handle_cycle_limit = code->cur;
	push_r(code, RAX);
	mov_ir(code, (int64_t)(uintptr_t)&limit_calls, RAX, SZ_Q);
	add_irdisp(code, 1, RAX, 0, SZ_D);
	pop_r(code, RAX);
	retn(code);
	opts->handle_cycle_limit_int = code->cur;
	push_r(code, RAX);
	mov_ir(code, (int64_t)(uintptr_t)&int_address, RAX, SZ_Q);
	mov_rrdisp(code, scratch1, RAX, 0, SZ_D);
	pop_r(code, RAX);
	retn(code);
}

// uint32_t f(uint32_t counter, uint32_t limit, cycle_ctx *ctx): loads the
// counter and limit registers, runs `body`, returns the counter.
typedef uint32_t (*cycle_fn)(uint32_t counter, uint32_t limit, cycle_ctx *ctx);

template <typename Body>
cycle_fn make_cycle_fn(cpu_options *opts, Body body)
{
	code_info *code = &opts->code;
	code_ptr start = code->cur;
	code->stack_off = 0;
	push_r(code, RBX);
	push_r(code, RBP);
	push_r(code, R13);
	mov_rr(code, RDI, RBX, SZ_D);
	mov_rr(code, RSI, RBP, SZ_D);
	mov_rr(code, RDX, RSI, SZ_Q);
	body();
	mov_rr(code, RBX, RAX, SZ_D);
	pop_r(code, R13);
	pop_r(code, RBP);
	pop_r(code, RBX);
	retn(code);
	return (cycle_fn)start;
}

}  // namespace

TEST(Cycles, ChargesAndLimitTests)
{
	cpu_options up;
	cycle_opts(&up, RBX, RBP, RCX);
	cycle_fn charge = make_cycle_fn(&up, [&] { cycles(&up, 3); });
	EXPECT_EQ(charge(100, 0, nullptr), 121u);
	cycle_fn check = make_cycle_fn(&up, [&] { check_cycles(&up); });
	limit_calls = 0;
	EXPECT_EQ(check(99, 100, nullptr), 99u);
	EXPECT_EQ(limit_calls, 0u);
	check(100, 100, nullptr);
	check(0x80000000, 100, nullptr);  // unsigned compare
	EXPECT_EQ(limit_calls, 2u);

	// Counting down to 0 (the Z80): 0 calls the handler, 1 does not.
	cpu_options down;
	cycle_opts(&down, RBX, -1, R13);
	cycle_fn dcharge = make_cycle_fn(&down, [&] { cycles(&down, 3); });
	EXPECT_EQ(dcharge(100, 0, nullptr), 79u);
	cycle_fn dcheck = make_cycle_fn(&down, [&] { check_cycles(&down); });
	limit_calls = 0;
	dcheck(1, 0, nullptr);
	EXPECT_EQ(limit_calls, 0u);
	dcheck(0, 0, nullptr);
	EXPECT_EQ(limit_calls, 1u);

	// The counter in the context (the SH-2's C-callable functions).
	cpu_options ctxc;
	cycle_opts(&ctxc, -1, -1, RCX);
	cycle_fn ccharge = make_cycle_fn(&ctxc, [&] { cycles(&ctxc, 2); });
	cycle_ctx ctx = {50};
	ccharge(0, 0, &ctx);
	EXPECT_EQ(ctx.counter, 64u);
	for (cpu_options *o : {&up, &down, &ctxc}) {
		free_code_info(&o->code);
	}
}

// The limit test stays whole when its call lands in a new block: the skip
// never has to reach across two blocks.
TEST(Cycles, LimitTestAcrossBlockEnd)
{
	cpu_options up;
	cycle_opts(&up, RBX, RBP, RCX);
	size_t filler = 4096;
	ASSERT_NE(alloc_code(&filler), nullptr);  // the next block lies elsewhere
	for (int slack = 0; slack < 24; slack++) {
		up.code.cur = up.code.last - slack;
		code_info before = up.code;
		cycle_fn check = make_cycle_fn(&up, [&] { check_cycles(&up); });
		limit_calls = 0;
		check(5, 100, nullptr);
		check(200, 100, nullptr);
		EXPECT_EQ(limit_calls, 1u) << "slack " << slack;
		if (up.code.last != before.last) {
			break;
		}
	}
	free_code_info(&up.code);
}

// ---- retranslation and deferred patches --------------------------------------

namespace {

uint32_t retranslated_address;

}  // namespace

// A translated "instruction" (prologue + body) patched to reach the
// retranslation handler with its own address in scratch1, for both scratch
// registers in use (RCX, and R13 whose load carries a REX prefix); patching
// twice leaves the address load in place.
TEST(Retranslate, PatchCarriesAddress)
{
	for (uint8_t s1 : {RCX, R13}) {
		cpu_options opts;
		cycle_opts(&opts, RBX, RBP, s1);
		retranslate_calc(&opts);
		code_ptr cur_before = opts.code.cur;
		retranslate_calc(&opts);
		EXPECT_EQ(opts.code.cur, cur_before) << "measuring leaves nothing behind";
		EXPECT_EQ(opts.move_pc_size, s1 == R13 ? 6 : 5);
		code_info *code = &opts.code;
		code_ptr handler = code->cur;
		push_r(code, RAX);
		mov_ir(code, (int64_t)(uintptr_t)&retranslated_address, RAX, SZ_Q);
		mov_rrdisp(code, s1, RAX, 0, SZ_D);
		pop_r(code, RAX);
		mov_ir(code, 2, RBX, SZ_D);  // counter result marks the handler's path
		retn(code);
		// Instruction: prologue then "counter += 1".
		check_code_prologue(code);
		code_ptr inst = nullptr;
		cycle_fn fn = make_cycle_fn(&opts, [&] {
			code_ptr call_site = code->cur;
			call(code, code->cur + 64);   // placeholder, fixed below
			code_info after = *code;
			jmp(code, code->cur + 64);    // over the instruction
			inst = code->cur;
			check_cycles_int(&opts, 0xABCD);
			add_ir(code, 1, RBX, SZ_D);
			retn(code);
			code_info fix = {call_site, call_site + 32, 8};
			call(&fix, inst);
			code_info jfix = after;
			jmp(&jfix, code->cur);
		});
		EXPECT_EQ(opts.move_pc_off, (int32_t)(std::find(inst, inst + 16, s1 == R13 ? 0x41 : 0xB9) - inst));
		int_address = 0;
		EXPECT_EQ(fn(5, 100, nullptr), 6u);
		EXPECT_EQ(int_address, 0u);
		EXPECT_EQ(fn(100, 100, nullptr), 101u);
		EXPECT_EQ(int_address, 0xABCDu) << "the prologue hands its address to the limit handler";
		patch_for_retranslate(&opts, inst, handler);
		EXPECT_TRUE(is_mov_ir(inst));
		retranslated_address = 0;
		EXPECT_EQ(fn(5, 100, nullptr), 2u);
		EXPECT_EQ(retranslated_address, 0xABCDu);
		patch_for_retranslate(&opts, inst, handler);
		retranslated_address = 0;
		EXPECT_EQ(fn(5, 100, nullptr), 2u);
		EXPECT_EQ(retranslated_address, 0xABCDu);
		// A placeholder for untranslated code does the same.
		code_ptr placeholder = code->cur;
		defer_translation(&opts, 0x4321, handler);
		cycle_fn fn2 = make_cycle_fn(&opts, [&] { call(code, placeholder); });
		EXPECT_EQ(fn2(0, 0, nullptr), 2u);
		EXPECT_EQ(retranslated_address, 0x4321u);
		free_code_info(&opts.code);
	}
}

namespace {

code_ptr native_of(void *context, uint32_t address)
{
	code_ptr base = (code_ptr)context;
	return address % 2 ? base + address : nullptr;   // odd addresses are translated
}

}  // namespace

TEST(Deferred, PatchesTranslatedTargetsKeepsOthersInOrder)
{
	uint8_t code[64] = {0};
	deferred_addr *head = nullptr;
	for (uint32_t a : {1u, 2u, 3u, 4u, 5u}) {
		head = defer_address(head, a, code + 4 * a);
	}
	process_deferred(&head, code, native_of);
	for (uint32_t a : {1u, 3u, 5u}) {
		int32_t disp;
		memcpy(&disp, code + 4 * a, 4);
		EXPECT_EQ(code + 4 * a + 4 + disp, code + a);
	}
	ASSERT_NE(head, nullptr);
	EXPECT_EQ(head->address, 4u);
	ASSERT_NE(head->next, nullptr);
	EXPECT_EQ(head->next->address, 2u);
	EXPECT_EQ(head->next->next, nullptr);
	EXPECT_EQ(code[8], 0);
	while (head) {
		deferred_addr *next = head->next;
		free(head);
		head = next;
	}
}
