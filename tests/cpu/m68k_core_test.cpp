// 68000 recompiler: small assembled programs on the test machine, checking
// registers, memory, cycle counts, interrupts, trace, code invalidation,
// returns to the host, save state, the failure paths and the code memory cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/test_support.h"
#include "core/serialize.h"
#include "cpu/arena.h"
#include "cpu/m68k_core.h"
#include "cpu/m68k_core_x86.h"
#include "m68k_machine.h"

namespace {

std::vector<uint8_t> program(char const *name)
{
	std::vector<uint8_t> bytes = test_program(name);
	EXPECT_FALSE(bytes.empty()) << name;
	return bytes;
}

// Selects the entry of a program that branches on the word at 0x400.
void select_entry(m68k_test_machine *m, uint16_t value)
{
	m->ram[0x400 / 2] = value;
}

TEST(M68kCore, HelloLoopAndSubroutine)
{
	m68k_test_machine *m = tm_create(program("m68k_hello"));
	ASSERT_TRUE(tm_run(m));
	EXPECT_EQ(m->out, "hello\n");
	ASSERT_EQ(m->values.size(), 1u);
	EXPECT_EQ(m->values[0], 155u);
	EXPECT_EQ(m->ctx->dregs[0], 155u);
	EXPECT_EQ(m->ctx->dregs[2], 0u);
	EXPECT_EQ(m->ctx->aregs[7], 0x100000u);
	EXPECT_EQ(m->ctx->flags[2], 0) << "Z after MOVE of a nonzero long";
	tm_free(m);
}

// Expected probes of m68k_modes.s, in program order.
std::vector<uint32_t> const modes_expected = {
	0x11223344, 0x00001122, 0x2002,     0x33,       0x33,       0x2002,     0x1122,     0x2000,
	0x55667788, 0x33445566, 0x778899AA, 0x44,       0x55667788, 0x99AABBCC, 0x0BADBEEF, 0x0000BEEF,
	0xFFFFFFFF, 0xFFFF8001, 0xFFFF0001, 0x2102,     0x2103,     0x2100,     0x5A5A0404, 0x01020304,
	0x03040000, 0x77000000, 0xCAFEF00D, 0x000FFFFE, 0x00100000, 0x00001104, 0x11223344, 0x11223349,
	0x1122334E, 0x1122,     0xFFFF0080, 0x2004,     0x12002,    0x12004,    0xFFFFE,
};

TEST(M68kCore, AddressLogListsStreamStarts)
{
	m68k_test_machine *m = tm_create(program("m68k_hello"));
	std::string path = test_temp_dir() + "/address.log";
	m->opts->address_log = fopen(path.c_str(), "w");
	ASSERT_NE(m->opts->address_log, nullptr);
	ASSERT_TRUE(tm_run(m));
	fclose(m->opts->address_log);
	m->opts->address_log = nullptr;
	std::vector<uint8_t> text = test_read_file(path);
	std::string log(text.begin(), text.end());
	EXPECT_EQ(log.substr(0, 4), "100\n");
	EXPECT_NE(log.find("13C\n"), std::string::npos) << "the subroutine's stream";
	tm_free(m);
}

TEST(M68kCore, EveryAddressingModeAsSourceAndDestination)
{
	m68k_test_machine *m = tm_create(program("m68k_modes"));
	ASSERT_TRUE(tm_run(m));
	ASSERT_EQ(m->values.size(), modes_expected.size());
	for (size_t i = 0; i < modes_expected.size(); i++) {
		EXPECT_EQ(m->values[i], modes_expected[i]) << "probe " << i;
	}
	tm_free(m);
}

// Returning to the host at every second or third sync, mostly from inside
// memory accesses, must not change anything the program computes.
TEST(M68kCore, ReturnsFromInsideInstructionsResumeWithStateIntact)
{
	m68k_test_machine *ref = tm_create(program("m68k_modes"));
	ASSERT_TRUE(tm_run(ref));
	for (uint32_t every : {2u, 3u}) {
		m68k_test_machine *m = tm_create(program("m68k_modes"));
		m->return_every = every;
		ASSERT_TRUE(tm_run(m, 1000000));
		EXPECT_EQ(m->values, ref->values) << "every " << every;
		EXPECT_EQ(memcmp(m->ctx->dregs, ref->ctx->dregs, sizeof(ref->ctx->dregs)), 0);
		EXPECT_EQ(memcmp(m->ctx->aregs, ref->ctx->aregs, sizeof(ref->ctx->aregs)), 0);
		EXPECT_EQ(tm_cycles(m), tm_cycles(ref));
		EXPECT_GT(m->inside_returns, 20u);
		tm_free(m);
	}
	tm_free(ref);
}

TEST(M68kCore, ReadHandlerAskingForReturn)
{
	// A read handler that sets should_return: the value arrives and the CPU
	// gives control back at the next boundary.
	m68k_test_machine *m = tm_create(program("m68k_readret"));
	m->slice_end = m->slice;
	m68k_reset(m->ctx);
	EXPECT_FALSE(m->done);
	EXPECT_EQ(m->ctx->dregs[3] & 0xFFFF, 0x1234u);
	EXPECT_NE(m->ctx->resume_pc, nullptr);
	EXPECT_TRUE(tm_resume(m));
	tm_free(m);
}

TEST(M68kCore, InstructionAndEffectiveAddressTimings)
{
	static uint32_t const expected[] = {
		14, 8, 16, 12, 14, 8, 20, 12, 16, 10, 8, 8, 12, 4, 12, 6, 8,
		12, 10, 10, 34, 8, 32, 10, 16, 20, 20, 8, 14, 6, 14, 12, 34,
	};
	m68k_test_machine *m = tm_create(program("m68k_timing"));
	ASSERT_TRUE(tm_run(m));
	ASSERT_EQ(m->stamp_cycles.size(), sizeof(expected) / sizeof(expected[0]) + 1);
	for (size_t i = 0; i + 1 < m->stamp_cycles.size(); i++) {
		EXPECT_EQ(m->stamp_cycles[i + 1] - m->stamp_cycles[i] - 8, expected[i]) << "case " << i;
	}
	tm_free(m);
}

// Interrupt at a cycle inside a counting loop of 16-cycle ADDI.L #1,D0.
// Seen by the latch check after the operand of instruction 5 it is taken
// before instruction 6; seen only at boundary 6 it is latched there and
// taken one instruction later.
TEST(M68kCore, InterruptLatchAndAcceptance)
{
	struct {
		uint32_t offset;     // cycles after the first ADDI starts
		uint32_t count;      // ADDIs done when it is taken
	} const cases[] = {
		{16 * 5 + 3, 6},
		{16 * 5 + 12, 7},
		{16 * 5 + 8, 6},
	};
	uint32_t const count_label = 0x118;
	for (auto const &c : cases) {
		// A first run finds where the loop starts.
		m68k_test_machine *probe = tm_create(program("m68k_int"));
		probe->slice = 2000 * TM_DIVIDER;
		tm_run(probe, 1);
		ASSERT_FALSE(probe->stamp_cycles.empty());
		uint32_t t0 = probe->stamp_cycles[0] + 4;
		tm_free(probe);

		// Once as it is, once returning to the host at every second sync
		// (also from inside the exception frame's writes).
		for (uint32_t every : {0u, 2u}) {
			m68k_test_machine *m = tm_create(program("m68k_int"));
			m->int_level = 4;
			m->int_at = (t0 + c.offset) * TM_DIVIDER;
			m->return_every = every;
			ASSERT_TRUE(tm_run(m, 100000));
			ASSERT_EQ(m->values.size(), 4u);
			EXPECT_EQ(m->values[0], c.count) << "offset " << c.offset;
			EXPECT_EQ(m->values[1], 0x2000u) << "stacked SR";
			EXPECT_EQ(m->values[2], count_label + 6 * c.count) << "stacked PC";
			EXPECT_EQ(m->values[3], 0xFFFFAu);
			// 44 cycles from the boundary to the handler's first instruction.
			ASSERT_EQ(m->stamp_cycles.size(), 2u);
			EXPECT_EQ(m->stamp_cycles[1] + 4, t0 + 16 * c.count + 44 + 8);
			ASSERT_EQ(m->acks.size(), 1u);
			EXPECT_EQ(m->acks[0] >> 24, 4u);
			EXPECT_EQ(m->ctx->status, 0x24) << "S set, mask from the latched level";
			EXPECT_EQ(m->ctx->int_pending, M68K_INT_NONE);
			tm_free(m);
		}
	}
}

TEST(M68kCore, InterruptUnmaskedBySrWriteIsTakenAtTheNextBoundary)
{
	m68k_test_machine *m = tm_create(program("m68k_int"));
	select_entry(m, 1);
	m->int_level = 4;
	m->int_at = 0;
	ASSERT_TRUE(tm_run(m));
	ASSERT_EQ(m->values.size(), 4u);
	EXPECT_EQ(m->values[0], 3u) << "no ADDI after the SR write ran";
	EXPECT_EQ(m->values[1], 0x2300u);
	uint32_t opened = m->values[2];
	EXPECT_EQ(tm_read16(m, opened), 0x0680u) << "PC of the first instruction after MOVE to SR";
	EXPECT_EQ(tm_read16(m, opened - 4), 0x46FCu);
	EXPECT_EQ(m->ctx->status, 0x24);
	tm_free(m);
}

TEST(M68kCore, MaskedInterruptIsNotTaken)
{
	m68k_test_machine *m = tm_create(program("m68k_int"));
	select_entry(m, 1);
	m->int_level = 3;   // equal to the mask opened by MOVE #0x2300,SR
	m->int_at = 0;
	m->slice = 5000 * TM_DIVIDER;
	EXPECT_FALSE(tm_run(m, 3));
	EXPECT_TRUE(m->acks.empty());
	EXPECT_GT(m->ctx->dregs[0], 100u);
	tm_free(m);
}

TEST(M68kCore, TraceFollowsTheFirstInstructionAfterTIsSet)
{
	m68k_test_machine *m = tm_create(program("m68k_trace"));
	ASSERT_TRUE(tm_run(m));
	EXPECT_EQ(m->ctx->dregs[0], 1u) << "the traced instruction ran";
	EXPECT_EQ(m->ctx->dregs[1], 0u) << "the one after it did not";
	ASSERT_EQ(m->values.size(), 2u);
	EXPECT_EQ(m->values[0], 0xA700u) << "stacked SR with T";
	uint32_t pc = m->values[1];
	EXPECT_EQ(tm_read16(m, pc), 0x3A87u) << "PC of the instruction after the traced one";
	EXPECT_EQ(m->ctx->status, 0x27);
	// Stamp (8), ORI (20), the traced MOVEQ (4), the exception (36), then
	// the handler's stamp 4 cycles into it.
	ASSERT_EQ(m->stamp_cycles.size(), 2u);
	EXPECT_EQ(m->stamp_cycles[1] - m->stamp_cycles[0], 4u + 20 + 4 + 36 + 4);
	tm_free(m);
}

// The T bit that a STOP begins with decides its trace, not the T it loads:
// set, the trace exception follows the STOP at once (its frame holds the
// address after the STOP and the SR the STOP loaded) and the CPU never
// waits, whatever mask it loaded; clear, the CPU waits for an interrupt even
// when the STOP sets T. Out of supervisor mode STOP is a privilege violation
// and no trace. Rows run m68k_stoptrace.s; frames name its list at 0x380.
TEST(M68kCore, StopBeginningWithTraceSetTakesTheTraceAtOnce)
{
	enum { STOP0, STOP1, STOP2, STOP3, TAIL, DONE, LABELS };
	enum : uint32_t { LABEL_LIST = 0x380, COUNT = 0x2000, MARK = 0x2002, MARK_BYTES = 6 };
	struct frame {
		uint32_t sr;
		int      label;
		uint32_t offset;
	};
	struct stop_case {
		char const        *name;
		uint16_t           entry;
		bool               waits;     // no interrupt: it stays in the STOP's wait
		uint16_t           traces;    // calls of the trace handler
		uint16_t           mark;
		std::vector<frame> frames;    // probed by the trace or privilege handler
	} const cases[] = {
		{"traced STOP that clears T", 0, false, 1, 1, {{0x2700, STOP0, 4}}},
		{"traced STOP that keeps T", 1, false, 4, 1,
		 {{0xA700, STOP1, 4}, {0xA700, STOP1, 4 + MARK_BYTES}, {0xA700, TAIL, 0}, {0x2700, DONE, 0}}},
		// Woken by a level-7 interrupt, whose RTE goes back to T set.
		{"untraced STOP that sets T", 2, true, 3, 1,
		 {{0xA700, STOP2, 4 + MARK_BYTES}, {0xA700, TAIL, 0}, {0x2700, DONE, 0}}},
		{"STOP in user mode with T", 3, false, 0, 0, {{0x8700, STOP3, 0}}},
	};
	for (stop_case const &c : cases) {
		SCOPED_TRACE(c.name);
		m68k_test_machine *m = tm_create(program("m68k_stoptrace"));
		select_entry(m, c.entry);
		uint32_t labels[LABELS];
		for (int i = 0; i < LABELS; i++) {
			labels[i] = tm_read32(m, LABEL_LIST + 4 * i);
		}
		if (c.waits) {
			EXPECT_FALSE(tm_run(m, 3));
			EXPECT_EQ(m68k_stopped_at(m->ctx), labels[STOP2]);
			EXPECT_EQ(m->ctx->trace_pending, 0);
			EXPECT_TRUE(m->values.empty());
			EXPECT_EQ(tm_read16(m, MARK), 0u);
			m->int_level = 7;
			m->int_at = m->ctx->current_cycle + 100 * TM_DIVIDER;
		}
		bool ran = c.waits ? tm_resume(m, 3) : tm_run(m, 3);
		EXPECT_TRUE(ran) << "the program ran to its end";
		EXPECT_EQ(m->acks.size(), c.waits ? 1u : 0u);
		EXPECT_EQ(tm_read16(m, COUNT), c.traces);
		EXPECT_EQ(tm_read16(m, MARK), c.mark) << "the instruction after the STOP";
		std::vector<uint32_t> want;
		for (frame const &f : c.frames) {
			want.push_back(f.sr);
			want.push_back(labels[f.label] + f.offset);
		}
		EXPECT_EQ(m->values, want) << "SR and PC of each frame";
		if (ran && c.traces && !c.waits) {
			// The stamp's last 4 cycles, MOVE to SR (16), STOP (8), the trace
			// exception (36), the handler's stamp 4 cycles into it: no wait.
			ASSERT_GE(m->stamp_cycles.size(), 2u);
			EXPECT_EQ(m->stamp_cycles[1] - m->stamp_cycles[0], 4u + 16 + 8 + 36 + 4);
		}
		tm_free(m);
	}
}

TEST(M68kCore, SelfModifyingCodeThroughMirroredWorkRam)
{
	m68k_test_machine *m = tm_create(program("m68k_smc"));
	ASSERT_TRUE(tm_run(m));
	ASSERT_EQ(m->values.size(), 4u);
	EXPECT_EQ(m->values[0], 0x12345678u);
	EXPECT_EQ(m->values[1], 0x12344321u) << "low word rewritten through the 0xF10000 mirror";
	EXPECT_EQ(m->values[2], 0x11112222u) << "both words rewritten through the 0xF20000 mirror";
	EXPECT_EQ(m->values[3], 5u) << "opcode rewritten: moveq #5,d0";
	tm_free(m);
}

TEST(M68kCore, JumpIntoTheMiddleOfAnInstruction)
{
	m68k_test_machine *m = tm_create(program("m68k_middle"));
	ASSERT_TRUE(tm_run(m));
	ASSERT_EQ(m->values.size(), 3u);
	EXPECT_EQ(m->values[0], 0x70054E75u);
	EXPECT_EQ(m->values[1], 5u);
	EXPECT_EQ(m->values[2], 0x70054E75u);
	tm_free(m);
}

TEST(M68kCore, InstructionStartInsideAnInstruction)
{
	// Before the middle is jumped to, its bytes belong to the enclosing MOVE.L.
	m68k_test_machine *m = tm_create(program("m68k_middle"));
	uint32_t both = 0;
	for (uint32_t a = 0x100; a < 0x140; a += 2) {
		if (tm_read16(m, a) == 0x203C && tm_read16(m, a + 2) == 0x7005) {
			both = a;
		}
	}
	ASSERT_NE(both, 0u);
	translate_m68k_stream(both, m->ctx);
	EXPECT_EQ(get_instruction_start(m->opts, both + 3), both);
	EXPECT_EQ(get_native_address(m->opts, both + 2), nullptr);
	EXPECT_NE(get_native_address(m->opts, both + 6), nullptr) << "rts after it";
	tm_free(m);
}

TEST(M68kCore, BankSwitchWithRangeInvalidation)
{
	m68k_test_machine *m = tm_create(program("m68k_bank"));
	tm_load(m->banks[0], 0, program("m68k_bank0"));
	tm_load(m->banks[1], 0, program("m68k_bank1"));
	ASSERT_TRUE(tm_run(m));
	ASSERT_EQ(m->values.size(), 3u);
	EXPECT_EQ(m->values[0], 10u);
	EXPECT_EQ(m->values[1], 21u);
	EXPECT_EQ(m->values[2], 10u);
	tm_free(m);
}

TEST(M68kCore, StreamEndsWithADeferredTranslationAtACodeRowBoundary)
{
	m68k_test_machine *m = tm_create(program("m68k_chunk"));
	tm_load(m->ram, 0x7FFFFC, program("m68k_chunk_tail"));
	tm_load(m->banks[0], 0, program("m68k_bank0"));
	translate_m68k_stream(0x7FFFFC, m->ctx);
	code_ptr boundary = get_native_address(m->opts, TM_BANK);
	ASSERT_NE(boundary, nullptr);
	EXPECT_TRUE(is_mov_ir(boundary)) << "a deferred translation, not the bank's code";
	ASSERT_TRUE(tm_run(m));
	EXPECT_EQ(m->values, (std::vector<uint32_t>{10, 7}));
	EXPECT_EQ(m->ctx->dregs[2], 8u);
	tm_free(m);
}

TEST(M68kCore, RetranslatedInstructionReusesItsSlot)
{
	m68k_test_machine *m = tm_create(program("m68k_retrans"));
	ASSERT_TRUE(tm_run(m));
	ASSERT_EQ(m->stamps.size(), 200u);
	for (uint32_t i = 0; i < 200; i++) {
		ASSERT_EQ(m->stamps[i], i);
	}
	// After the first passes every retranslation happens in place.
	EXPECT_EQ(m->stamp_code_cur[5], m->stamp_code_cur[199]);
	tm_free(m);
}

TEST(M68kCore, CodeWritesPatchCoveringInstructions)
{
	// A 10-byte MOVE.L at 0xFF8 and another at 0x1010, each before an RTS.
	m68k_test_machine *m = tm_create(program("m68k_codewrite"));
	translate_m68k_stream(0x1010, m->ctx);
	translate_m68k_stream(0xFF8, m->ctx);
	code_ptr move = get_native_address(m->opts, 0x1010);
	code_ptr rts = get_native_address(m->opts, 0x101A);
	code_ptr early = get_native_address(m->opts, 0xFF8);
	ASSERT_NE(move, nullptr);
	ASSERT_NE(rts, nullptr);
	ASSERT_NE(early, nullptr);
	EXPECT_FALSE(is_mov_ir(move));
	m68k_handle_code_write(0x101A, m->ctx);
	EXPECT_FALSE(is_mov_ir(move)) << "10 bytes after its start";
	EXPECT_TRUE(is_mov_ir(rts));
	m68k_handle_code_write(0x1019, m->ctx);
	EXPECT_TRUE(is_mov_ir(move)) << "its last byte";
	EXPECT_FALSE(is_mov_ir(early));
	m68k_invalidate_code_range(m->ctx, 0x1000, 0x1002);
	EXPECT_TRUE(is_mov_ir(early)) << "starts 8 bytes before the range";
	// Retranslation moves the instruction into a slot of its own and leaves
	// a jump there in the old code; a second one reuses the slot.
	code_ptr slot = m68k_retranslate_inst(0xFF8, m->ctx);
	EXPECT_EQ(get_native_address(m->opts, 0xFF8), slot);
	EXPECT_TRUE(early[0] == 0xE9 || early[0] == 0xEB);
	code_ptr cursor = m->opts->gen.code.cur;
	EXPECT_EQ(m68k_retranslate_inst(0xFF8, m->ctx), slot);
	EXPECT_EQ(m->opts->gen.code.cur, cursor);
	tm_free(m);
}

TEST(M68kCore, StaticBitNumberIsAnImmediateOperand)
{
	m68k_test_machine *m = tm_create(program("m68k_bitnum"));
	m68kinst inst;
	m68k_decode(m68k_instruction_fetch, m->ctx, &inst, 0);
	ASSERT_EQ(inst.op, OP68_BTST);
	ASSERT_EQ(inst.src.addr_mode, EA_BITNUM);
	host_ea ea;
	EXPECT_TRUE(translate_m68k_op(&inst, &ea, m->opts, false)) << "the extension word takes time";
	EXPECT_EQ(ea.kind, EA_HOST_IMMED);
	EXPECT_EQ(ea.disp, 3);
	m->opts->gen.code.stack_off = 0;
	tm_free(m);
}

TEST(M68kCore, LongWritesToARegisterPairInBothOrders)
{
	m68k_test_machine *m = tm_create(program("m68k_longwrite"));
	ASSERT_TRUE(tm_run(m));
	EXPECT_EQ(m->pair_writes, (std::vector<uint32_t>{0x222222, 0x201111, 0x201111, 0x222222}));
	tm_free(m);
}

TEST(M68kCore, AddressErrorFrames)
{
	struct {
		uint16_t entry;
		uint16_t status_low;   // status word bits 0-4 plus supervisor
		uint32_t ir;
	} const cases[] = {
		{0, 0x01 | 4, 0x3280},   // move.w d0,(a1): write
		{1, 0x01 | 4, 0x2280},   // move.l d0,(a1): write
		{2, 0x12 | 4, 0xFFFF},   // jmp to an odd address: read, program space
		{3, 0x11 | 4, 0xB348},   // cmpm.w (a0)+,(a1)+: read, with host-stack data
	};
	for (auto const &c : cases) {
		m68k_test_machine *m = tm_create(program("m68k_errors"));
		select_entry(m, c.entry);
		testing::internal::CaptureStderr();
		ASSERT_TRUE(tm_run(m)) << c.entry;
		testing::internal::GetCapturedStderr();
		ASSERT_EQ(m->values.size(), 6u);
		EXPECT_EQ(m->values[0] & 0x1F, c.status_low) << "entry " << c.entry;
		EXPECT_EQ(m->values[1], 0x3001u) << "access address";
		if (c.ir != 0xFFFF) {
			EXPECT_EQ(m->values[2], c.ir);
			EXPECT_EQ(m->values[0] & 0xFFE0, c.ir & 0xFFE0);
		}
		EXPECT_EQ(m->values[3] & 0xFF00, 0x2700u) << "stacked SR";
		EXPECT_EQ(m->values[5], 0x100000u - 14);
		EXPECT_EQ(tm_read32(m, 0x3000), 0u) << "nothing written";
		tm_free(m);
	}
}

std::vector<uint32_t> bp_hits;

m68k_context *bp_record(m68k_context *ctx, uint32_t address)
{
	bp_hits.push_back(ctx->dregs[2]);
	if (bp_hits.size() == 5) {
		remove_breakpoint(ctx, address);
	}
	return ctx;
}

TEST(M68kCore, BreakpointsCallTheirHandlerUntilRemoved)
{
	// 0x11A is the loop's add.l d2,d0, run with d2 = 10 down to 1.
	for (uint32_t every : {0u, 2u}) {
		m68k_test_machine *m = tm_create(program("m68k_hello"));
		m68k_breakpoint bp = {bp_record, 0x11A};
		m->ctx->breakpoints = &bp;
		m->ctx->num_breakpoints = 1;
		m->return_every = every;
		bp_hits.clear();
		ASSERT_TRUE(tm_run(m, 1000000));
		if (every) {
			// A return to the host at the breakpoint's boundary runs the
			// check, and so the breakpoint, again on resume.
			EXPECT_EQ(bp_hits.size(), 5u);
			EXPECT_TRUE(std::is_sorted(bp_hits.rbegin(), bp_hits.rend()));
		} else {
			EXPECT_EQ(bp_hits, (std::vector<uint32_t>{10, 9, 8, 7, 6}));
		}
		EXPECT_EQ(m->ctx->num_breakpoints, 0u);
		EXPECT_EQ(m->values, std::vector<uint32_t>{155});
		tm_free(m);
	}
}

TEST(M68kCore, OddStackOnExceptionHaltsButTimeAndSyncsGoOn)
{
	m68k_test_machine *m = tm_create(program("m68k_halt"));
	m->slice = 1000 * TM_DIVIDER;
	EXPECT_FALSE(tm_run(m, 5));
	EXPECT_EQ(m->ctx->dregs[0], 1u);
	EXPECT_GE(tm_cycles(m), 5000u);
	uint32_t syncs = m->sync_count;
	EXPECT_FALSE(tm_resume(m, 3));
	EXPECT_GT(m->sync_count, syncs);
	EXPECT_EQ(m->ctx->dregs[0], 1u);
	tm_free(m);
}

TEST(M68kCore, ExecutionOutsideCodeGoesToTheFreezeCallback)
{
	struct {
		uint16_t entry;
		uint32_t address;
	} const cases[] = {{0, 0xC00000}, {1, 0xE00020}};
	for (auto const &c : cases) {
		m68k_test_machine *m = tm_create(program("m68k_oob"));
		select_entry(m, c.entry);
		m->slice = 1000 * TM_DIVIDER;
		EXPECT_FALSE(tm_run(m, 3));
		ASSERT_EQ(m->freezes.size(), 1u);
		EXPECT_EQ(m->freezes[0], c.address);
		EXPECT_GE(tm_cycles(m), 3000u) << "halted, time goes on";
		tm_free(m);
	}
}

TEST(M68kCore, ConditionCodesOfAddAndCompare)
{
	// Pairs of (stacked SR, d0) per case of m68k_flags.s.
	static uint32_t const expected[] = {
		0x270A, 0x80000000,   // 0x7FFFFFFF + 1: N, V
		0x2715, 0,            // -1 + 1: X, Z, C
		0x2717, 0x12345600,   // byte 0x80 + 0x80: X, Z, V, C
		0x2700, 0x12341235,   // word 0x1234 + 1: clear, X = C
		0x2719, 3,            // 3 - 5: N, C; X kept
		0x2710, 0x11,         // ADDA leaves the flags; MOVE keeps X
		0x2714, 0x11,         // CMPA.W sign-extends: equal
	};
	m68k_test_machine *m = tm_create(program("m68k_flags"));
	ASSERT_TRUE(tm_run(m));
	ASSERT_EQ(m->values.size(), sizeof(expected) / sizeof(expected[0]));
	for (size_t i = 0; i < m->values.size(); i++) {
		EXPECT_EQ(m->values[i], expected[i]) << "case " << i / 2 << (i & 1 ? " d0" : " SR");
	}
	tm_free(m);
}

TEST(M68kCore, BranchConditionsUnderEveryFlagCombination)
{
	m68k_test_machine *m = tm_create(program("m68k_cond"));
	ASSERT_TRUE(tm_run(m));
	ASSERT_EQ(m->values.size(), 16u);
	for (uint32_t ccr = 0; ccr < 16; ccr++) {
		bool c = ccr & 1, v = ccr & 2, z = ccr & 4, n = ccr & 8;
		bool holds[14] = {!c && !z, c || z, !c, c, !z, z, !v, v, !n, n, n == v, n != v,
		                  !z && n == v, z || n != v};
		uint32_t expected = 0;
		for (int i = 0; i < 14; i++) {
			expected |= holds[i] ? 1u << (i + 2) : 0;
		}
		EXPECT_EQ(m->values[ccr], expected) << "ccr " << ccr;
	}
	tm_free(m);
}

TEST(M68kCore, SaveAndLoadMidRunMatchesAnUninterruptedRun)
{
	m68k_test_machine *ref = tm_create(program("m68k_modes"));
	ASSERT_TRUE(tm_run(ref));

	m68k_test_machine *m = tm_create(program("m68k_modes"));
	m->boundary_only = true;
	m->slice = 400 * TM_DIVIDER;
	ASSERT_FALSE(tm_run(m, 1));
	ASSERT_LT(m->values.size(), modes_expected.size());
	ASSERT_GT(m->values.size(), 0u);
	serialize_buffer buf;
	init_serialize(&buf);
	m68k_serialize(m->ctx, m->boundary_pc, &buf);
	EXPECT_EQ(buf.size, 85u);

	m68k_test_machine *m2 = tm_create({});
	memcpy(m2->ram, m->ram, TM_RAM_END);
	m2->values = m->values;
	deserialize_buffer in;
	init_deserialize(&in, buf.data, buf.size);
	m68k_deserialize(&in, m2->ctx);
	EXPECT_EQ(m2->ctx->stack_storage_count, 0);
	m2->ctx->resume_pc = get_native_address_trans(m2->ctx, m2->ctx->last_prefetch_address);
	ASSERT_TRUE(tm_resume(m2));
	EXPECT_EQ(m2->values, ref->values);
	EXPECT_EQ(memcmp(m2->ctx->dregs, ref->ctx->dregs, sizeof(ref->ctx->dregs)), 0);
	EXPECT_EQ(memcmp(m2->ctx->aregs, ref->ctx->aregs, sizeof(ref->ctx->aregs)), 0);
	EXPECT_EQ(memcmp(m2->ctx->flags, ref->ctx->flags, sizeof(ref->ctx->flags)), 0);
	EXPECT_EQ(tm_cycles(m2), tm_cycles(ref));
	free(buf.data);
	tm_free(m);
	tm_free(m2);
	tm_free(ref);
}

TEST(M68kCore, SaveStateSectionLayout)
{
	m68k_test_machine *m = tm_create({});
	m68k_context *ctx = m->ctx;
	for (int i = 0; i < 8; i++) {
		ctx->dregs[i] = 0x01010101u * (uint32_t)(i + 1);
	}
	for (int i = 0; i < 9; i++) {
		ctx->aregs[i] = 0x10000000u + (uint32_t)i;
	}
	ctx->status = 0x27;
	ctx->flags[0] = 1;   // X
	ctx->flags[4] = 1;   // C
	ctx->current_cycle = 0xDEADBEEF;
	ctx->int_cycle = 0x01234567;
	ctx->int_num = 0x104;
	ctx->int_pending = 6;
	ctx->trace_pending = 1;
	serialize_buffer buf;
	init_serialize(&buf);
	m68k_serialize(ctx, 0x00ABCDEF, &buf);
	ASSERT_EQ(buf.size, 85u);
	EXPECT_EQ(buf.data[0], 0x01);
	EXPECT_EQ(buf.data[68 + 3], 0xEF) << "PC";
	EXPECT_EQ(buf.data[72], 0x27);
	EXPECT_EQ(buf.data[73], 0x11) << "X at bit 0, C at bit 4";
	EXPECT_EQ(buf.data[82], 0x04);

	m68k_test_machine *m2 = tm_create({});
	m2->ctx->stack_storage_count = 3;
	deserialize_buffer in;
	init_deserialize(&in, buf.data, buf.size);
	m68k_deserialize(&in, m2->ctx);
	EXPECT_EQ(memcmp(m2->ctx->dregs, ctx->dregs, sizeof(ctx->dregs)), 0);
	EXPECT_EQ(memcmp(m2->ctx->aregs, ctx->aregs, sizeof(ctx->aregs)), 0);
	EXPECT_EQ(memcmp(m2->ctx->flags, ctx->flags, sizeof(ctx->flags)), 0);
	EXPECT_EQ(m2->ctx->status, 0x27);
	EXPECT_EQ(m2->ctx->last_prefetch_address, 0x00ABCDEFu);
	EXPECT_EQ(m2->ctx->current_cycle, 0xDEADBEEFu);
	EXPECT_EQ(m2->ctx->int_cycle, 0x01234567u);
	EXPECT_EQ(m2->ctx->int_num, 4u);
	EXPECT_EQ(m2->ctx->int_pending, 6);
	EXPECT_EQ(m2->ctx->trace_pending, 1);
	EXPECT_EQ(m2->ctx->stack_storage_count, 0);
	free(buf.data);
	tm_free(m);
	tm_free(m2);
}

// A 68000 waiting in a STOP is named by the STOP's address alone. Put back
// there, it waits for an interrupt and then goes on after the STOP, whatever
// the word at that address holds by then: the chip read its STOP when it
// ran it. A NOP is written over the word while the CPU waits (as another
// CPU would, unseen by the translations); a second machine, which never
// translated the STOP, takes the wait from a state, and both go on alike.
TEST(M68kCore, StoppedCpuGoesOnAfterItsStopWhateverTheWordHoldsNow)
{
	enum : uint32_t { WAIT = 0x300, NOP_WORD = 0x200, WENT_ON = 0x600D };
	m68k_test_machine *m = tm_create(program("m68k_stopword"));
	tm_run(m, 1);
	ASSERT_EQ(m68k_stopped_at(m->ctx), WAIT);
	m->ram[WAIT / 2] = m->ram[NOP_WORD / 2];
	serialize_buffer buf;
	init_serialize(&buf);
	m68k_serialize(m->ctx, WAIT, &buf);

	m68k_test_machine *m2 = tm_create({});
	memcpy(m2->ram, m->ram, TM_RAM_END);
	deserialize_buffer in;
	init_deserialize(&in, buf.data, buf.size);
	m68k_deserialize(&in, m2->ctx);
	m68k_resume_stopped(m2->ctx, WAIT);
	ASSERT_EQ(m68k_stopped_at(m2->ctx), WAIT);
	for (m68k_test_machine *t : {m, m2}) {
		SCOPED_TRACE(t == m ? "the machine that ran the STOP" : "the machine that took the state");
		// No interrupt: it waits on and runs nothing.
		EXPECT_FALSE(tm_resume(t, 3));
		EXPECT_TRUE(t->values.empty());
		EXPECT_EQ(m68k_stopped_at(t->ctx), WAIT);
		t->int_level = 4;
		t->int_at = t->ctx->current_cycle + 100 * TM_DIVIDER;
		ASSERT_TRUE(tm_resume(t));
		EXPECT_EQ(t->values, (std::vector<uint32_t>{WAIT + 4, WENT_ON})) << "stacked PC, then after the STOP";
	}
	EXPECT_EQ(tm_cycles(m2), tm_cycles(m));
	free(buf.data);
	tm_free(m);
	tm_free(m2);
}

// A loaded 68000 is refused only at a place no state taken at an
// instruction boundary holds: an odd program counter or one outside memory
// it can run. Any supervisor stack pointer is one a program can set, so a
// state with one loads; the machine's own snapshot (a trusted buffer) is
// never refused.
TEST(M68kCore, StateChecksRefuseOnlyWhatNoRunningProgramReaches)
{
	enum : uint32_t { UNMAPPED = 0xC00000 };
	struct state_case {
		char const *name;
		uint32_t    pc, ssp;
		bool        trusted;
		char const *refusal;   // null: passes
	};
	state_case const cases[] = {
		{"odd PC", 0x1001, 0x10000, false, "an odd 68000 program counter 1001"},
		{"PC in the I/O row", TM_OUT, 0x10000, false, "a 68000 program counter outside memory it can run E00000"},
		{"PC unmapped", UNMAPPED, 0x10000, false, "a 68000 program counter outside memory it can run C00000"},
		{"PC in the read-only bank", TM_BANK, 0x10000, false, nullptr},
		{"odd stack", 0x1000, 0x10001, false, nullptr},
		{"stack in the read-only bank", 0x1000, TM_BANK + 0x100, false, nullptr},
		{"stack in the I/O row", 0x1000, TM_IO + 0x100, false, nullptr},
		{"stack unmapped", 0x1000, UNMAPPED, false, nullptr},
		{"snapshot with an odd PC", 0x1001, 0x10000, true, nullptr},
		{"snapshot with the PC unmapped", UNMAPPED, 0x10000, true, nullptr},
	};
	m68k_test_machine *m = tm_create({});
	for (state_case const &c : cases) {
		SCOPED_TRACE(c.name);
		m->ctx->status = 0x27;
		m->ctx->aregs[7] = c.ssp;
		uint8_t none = 0;
		deserialize_buffer buf;
		init_deserialize(&buf, &none, 0);
		buf.report_shortage = 1;
		buf.trusted = c.trusted;
		testing::internal::CaptureStderr();
		bool refused = m68k_state_refused(&buf, m->ctx, c.pc, "68000");
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(refused, c.refusal != nullptr) << err;
		EXPECT_EQ(buf.short_read, refused);
		if (c.refusal) {
			EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
		}
	}
	tm_free(m);
}

// The 68000 has no SR bits 14, 12, 11 and 7-5: whole-SR writes from data
// and save states drop them, as the hardware reads them back as 0.
TEST(M68kCore, UnusedSrBitsReadAsZero)
{
	m68k_test_machine *m = tm_create(program("m68k_srbits"));
	ASSERT_TRUE(tm_run(m));
	EXPECT_EQ(m->values, (std::vector<uint32_t>{0x271F, 0x2700, 0x2715}))
	    << "MOVE to SR from a register, from memory, RTE";
	EXPECT_EQ(m->ctx->status, 0x27);

	serialize_buffer buf;
	init_serialize(&buf);
	m68k_serialize(m->ctx, 0x100, &buf);
	ASSERT_EQ(buf.size, 85u);
	buf.data[72] = 0xFF;   // SR high byte
	deserialize_buffer in;
	init_deserialize(&in, buf.data, buf.size);
	m68k_deserialize(&in, m->ctx);
	EXPECT_EQ(m->ctx->status, M68K_STATUS_BITS);
	free(buf.data);
	tm_free(m);
}

TEST(M68kCore, NewContextAndResetVectors)
{
	m68k_test_machine *m = tm_create(program("m68k_hello"));
	EXPECT_EQ(m->ctx->int_pending, M68K_INT_NONE) << "nothing latched at creation";
	EXPECT_EQ(m->ctx->status, 0x27);
	EXPECT_EQ(m->ctx->int_cycle, 0xFFFFFFFFu);
	// Reset from user mode keeps the user stack pointer in the inactive slot.
	m->ctx->status = 0x00;
	m->ctx->aregs[7] = 0x5000;
	m->ctx->aregs[8] = 0x7777;
	ASSERT_TRUE(tm_run(m));
	EXPECT_EQ(m->ctx->aregs[8], 0x5000u);
	EXPECT_EQ(m->ctx->aregs[7], 0x100000u);
	tm_free(m);
	// In supervisor mode the inactive stack pointer is left alone.
	m = tm_create(program("m68k_hello"));
	m->ctx->aregs[8] = 0x7777;
	ASSERT_TRUE(tm_run(m));
	EXPECT_EQ(m->ctx->aregs[8], 0x7777u);
	tm_free(m);
}

void reset_without_vectors()
{
	m68k_test_machine *m = tm_create({});
	memmap_chunk *io = &m->map[1];
	io->start = 0;
	m68k_options *opts = (m68k_options *)calloc(1, sizeof(m68k_options));
	init_m68k_opts(opts, io, 1, 7, nullptr, nullptr);
	m68k_context *ctx = init_68k_context(opts, nullptr);
	m68k_reset(ctx);
}

void bank_index_out_of_range()
{
	memmap_chunk row = {0, 0x8000, 0x7FFF, 0, 0, 12, MMAP_READ | MMAP_PTR_IDX, nullptr,
	                    nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	m68k_options opts;
	init_m68k_opts(&opts, &row, 1, 7, nullptr, nullptr);
}

// Every opcode word has a translator now: words that are no 68000 operation
// must reach the program through their exception, not stop the recompiler.
TEST(M68kCore, OpcodesWithoutAnOperationTakeTheirException)
{
	m68k_test_machine *m = tm_create(program("m68k_illegal"));
	ASSERT_TRUE(tm_run(m));
	uint32_t const ssp = 0x100000u - 6;
	EXPECT_EQ(m->values, (std::vector<uint32_t>{
		4,  0x2700, 0x100, ssp,     // ILLEGAL
		4,  0x2700, 0x102, ssp,     // 0x4E7A, not decoded by the 68000
		10, 0x0000, 0x110, ssp,     // line A from user mode: supervisor stack
		11, 0x0000, 0x112, ssp,     // line F
		0x80000,                    // user A7 untouched, NOP ran
	}));
	tm_free(m);
}

TEST(M68kCoreDeathTest, FailuresStopWithAMessage)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(reset_without_vectors(), "reset vectors");
	EXPECT_DEATH(bank_index_out_of_range(), "bank pointer 12");
}

// ---- code memory cap -------------------------------------------------------------

// What m68k_flush.s computes: d0 and d1 over the stretch, the chain and the
// subroutines, pass after pass, and d2, the sum of the rewritten routine's
// results.
struct flush_sums {
	uint32_t d0, d1, d2;
};

flush_sums flush_program_sums()
{
	uint32_t const passes = 4, steps = 32768, hops = 65536, funcs = 512;
	flush_sums r = {0, 0, 0};
	for (uint32_t pass = passes; pass-- > 0;) {
		for (uint32_t k = 1; k <= steps; k++) {
			r.d0 += k * 0x9E3779B1u;
			r.d0 = r.d0 << 1 | r.d0 >> 31;
			r.d1 ^= r.d0;
		}
		for (uint32_t k = 1; k <= hops; k++) {
			r.d0 += k * 0x00010003u;
			r.d1 ^= r.d0;
		}
		for (uint32_t k = 0; k < funcs; k++) {
			r.d0 += k * 0x01000193u;
			r.d1 ^= r.d0;
		}
		r.d2 += 0x12340000u | pass;
	}
	return r;
}

void expect_flush_program_result(m68k_test_machine *m)
{
	flush_sums want = flush_program_sums();
	EXPECT_EQ(m->values, (std::vector<uint32_t>{want.d0, want.d1, want.d2}));
}

uint32_t const small_cap = 6u << 20;

// A program whose translations outgrow the cap runs on after every drop and
// computes what it computes without a cap; the code memory stays within the
// cap throughout (every sync looks at it).
TEST(M68kCodeMemory, ProgramOutgrowingTheCapRunsOnAfterEachDrop)
{
	m68k_test_machine *ref = tm_create(program("m68k_flush"));
	ASSERT_TRUE(tm_run(ref));
	expect_flush_program_result(ref);
	EXPECT_EQ(ref->opts->code_flushes, 0u);
	EXPECT_GT(ref->max_code_size, small_cap) << "the program needs more than the small cap";

	m68k_test_machine *m = tm_create(program("m68k_flush"));
	m->opts->code_limit = small_cap;
	ASSERT_TRUE(tm_run(m));
	expect_flush_program_result(m);
	EXPECT_EQ(tm_cycles(m), tm_cycles(ref)) << "dropping code costs the 68000 no time";
	EXPECT_GE(m->opts->code_flushes, 4u);
	EXPECT_LE(m->max_code_size, small_cap);
	EXPECT_LE(m68k_code_size(m->opts), small_cap);
	tm_free(m);
	tm_free(ref);
}

// Two 68000s share the code memory: the blocks one drops serve the other
// next, and neither's drops disturb the other's code.
TEST(M68kCodeMemory, TwoCpusDropTheirCodeIndependently)
{
	m68k_test_machine *cpus[2] = {tm_create(program("m68k_flush")), tm_create(program("m68k_flush"))};
	cpus[0]->opts->code_limit = small_cap;
	cpus[1]->opts->code_limit = small_cap + (2u << 20);
	for (m68k_test_machine *m : cpus) {
		m->slice = 30000 * TM_DIVIDER;
		m->slice_end = m->slice;
		m68k_reset(m->ctx);
	}
	for (uint32_t slice = 0; slice < 10000 && !(cpus[0]->done && cpus[1]->done); slice++) {
		tm_resume(cpus[0], 1);
		tm_resume(cpus[1], 1);
	}
	for (m68k_test_machine *m : cpus) {
		ASSERT_TRUE(m->done);
		expect_flush_program_result(m);
		EXPECT_GE(m->opts->code_flushes, 2u);
		EXPECT_LE(m->max_code_size, m->opts->code_limit);
		tm_free(m);
	}
}

// Under a cap too small for any translation, every instruction reached
// through a placeholder drops all code first: the test programs (code
// writes, retranslation slots, bank switches, interrupt and trace entries,
// returns from inside instructions) compute exactly what they compute with
// their code kept.
TEST(M68kCodeMemory, DroppingAtEveryInstructionChangesNoResult)
{
	struct {
		char const *name;
		uint16_t    entry;          // word at 0x400 (m68k_int's second entry)
		uint8_t     int_level;
		uint32_t    return_every;
	} const cases[] = {
		{"m68k_hello", 0, 0, 0},
		{"m68k_modes", 0, 0, 0},
		{"m68k_modes", 0, 0, 3},
		{"m68k_smc", 0, 0, 0},
		{"m68k_retrans", 0, 0, 0},
		{"m68k_bank", 0, 0, 0},
		{"m68k_int", 1, 4, 0},
		{"m68k_trace", 0, 0, 0},
		{"m68k_cond", 0, 0, 0},
	};
	for (auto const &c : cases) {
		m68k_test_machine *runs[2];
		for (int capped = 0; capped < 2; capped++) {
			m68k_test_machine *m = runs[capped] = tm_create(program(c.name));
			tm_load(m->banks[0], 0, program("m68k_bank0"));
			tm_load(m->banks[1], 0, program("m68k_bank1"));
			select_entry(m, c.entry);
			m->int_level = c.int_level;
			m->return_every = c.return_every;
			if (capped) {
				m->opts->code_limit = 0;
			}
			EXPECT_TRUE(tm_run(m, 1000000)) << c.name;
		}
		m68k_test_machine *ref = runs[0], *m = runs[1];
		SCOPED_TRACE(c.name);
		EXPECT_EQ(m->out, ref->out);
		EXPECT_EQ(m->values, ref->values);
		EXPECT_EQ(m->stamps, ref->stamps);
		EXPECT_EQ(m->stamp_cycles, ref->stamp_cycles);
		EXPECT_EQ(m->acks, ref->acks);
		EXPECT_EQ(memcmp(m->ctx->dregs, ref->ctx->dregs, sizeof(ref->ctx->dregs)), 0);
		EXPECT_EQ(memcmp(m->ctx->aregs, ref->ctx->aregs, sizeof(ref->ctx->aregs)), 0);
		EXPECT_EQ(tm_cycles(m), tm_cycles(ref));
		EXPECT_EQ(ref->opts->code_flushes, 0u);
		EXPECT_GT(m->opts->code_flushes, 10u);
		tm_free(m);
		tm_free(ref);
	}
}

}  // namespace

// The same for the 68000: a freed machine's code blocks go back to the free
// list, so loading games one after another does not run out of them.
TEST(M68kCore, FreedOptionsGiveTheirCodeMemoryBack)
{
	m68k_test_machine *m = tm_create(program("m68k_hello"));
	ASSERT_TRUE(tm_run(m));
	code_ptr block = arena_find_block(get_current_arena(), m->opts->gen.code.cur)->start;
	tm_free(m);
	EXPECT_EQ(arena_find_block(get_current_arena(), block), nullptr) << "still handed out";
}
