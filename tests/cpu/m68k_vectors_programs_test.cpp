// 68000 translators running assembled programs: shifts and rotates at every
// count against a bit-by-bit model, instruction timings, and address errors
// raised in the middle of ADDX/SUBX and MOVEM. Owner: 68000 translator tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/test_support.h"
#include "cpu/m68k_core.h"
#include "cpu/m68k_core_x86.h"

namespace {

// The runs need a translator for every operation; a row left empty fails
// them rather than letting the first such opcode stop the whole program.
static bool m68k_table_complete()
{
	for (m68k_impl const &row : m68k_impls) {
		if (row.kind == IMPL_NONE) {
			return false;
		}
	}
	return true;
}

// A 1 MB RAM machine with two ports: MARK (0xF00000) records the cycle
// counter and the host stack depth of the call, DONE (0xF00002) ends the run.
enum { RAM_SIZE = 0x100000 };

// One program run: the memory and CPU it uses, and what its port writes recorded for the
// assertions.
struct machine {
	uint16_t              *ram = nullptr;   // host-order words
	memmap_chunk           map[2] = {};
	m68k_options          *opts = nullptr;
	m68k_context          *ctx = nullptr;
	std::vector<uint32_t>  mark_cycles;
	std::vector<uintptr_t> mark_stack;
	std::vector<uint16_t>  mark_values;
	uint32_t               armed_cycle = 0xFFFFFFFF;  // level 4 due then (ARM port)
	bool                   done = false;
	uint16_t               done_value = 0;
};

// Port handlers receive only the CPU context, so they find their machine here. It is set only
// during machine_run, and port_write_16 uses it without a null check.
static machine *running;

static void *port_write_16(uint32_t address, void *context, uint16_t value)
{
	m68k_context *ctx = (m68k_context *)context;
	if ((address & 0xFFFF) == 0) {
		running->mark_cycles.push_back(ctx->current_cycle);
		// The frame address of this handler stands for the host stack depth: calls made at equal
		// depth give equal addresses, so two marks can be compared.
		running->mark_stack.push_back((uintptr_t)__builtin_frame_address(0));
		running->mark_values.push_back(value);
	} else if ((address & 0xFFFF) == 4) {
		// Arming only stores the due cycle. machine_sync later turns it into int_cycle, depending
		// on the interrupt mask.
		running->armed_cycle = ctx->current_cycle + 100;
	} else {
		running->done = true;
		running->done_value = value;
		// Back to the host at the next instruction boundary.
		ctx->should_return = 1;
		ctx->target_cycle = ctx->current_cycle;
	}
	return context;
}

// Recomputes the next cycle at which the CPU must stop and look. When nothing is armed, int_num
// and int_cycle are left alone, so a test can also set them directly on the context.
static m68k_context *machine_sync(m68k_context *context, uint32_t address)
{
	(void)address;
	// An armed level 4 interrupt counts only while the mask lets it through.
	if (running && running->armed_cycle != 0xFFFFFFFF) {
		context->int_num = 4;
		// Mask 3 lets level 4 through at armed_cycle; masks 4 to 7 put it off to the largest cycle
		// value, until a later sync sees a lower mask.
		context->int_cycle = (context->status & 7) < 4 ? running->armed_cycle : 0xFFFFFFFF;
	}
	context->sync_cycle = context->current_cycle + 1000000;
	context->target_cycle = context->sync_cycle < context->int_cycle ? context->sync_cycle
	                                                                 : context->int_cycle;
	if ((context->status & 0x80) || context->trace_pending) {
		// Tracing: every boundary runs the limit routine.
		context->target_cycle = context->current_cycle + 1;
	}
	// The SR-change mark is cleared only if no interrupt is due yet. When one is due the mark
	// stays, so that the interrupt is still acted on.
	if (context->int_pending == M68K_INT_SR_CHANGED && context->current_cycle < context->int_cycle) {
		context->int_pending = M68K_INT_NONE;
	}
	return context;
}

// The one interrupt of these programs is acknowledged and gone.
static m68k_context *machine_int_ack(m68k_context *context)
{
	// Both values must go: with armed_cycle left in place, the next machine_sync would compute the
	// same due cycle and raise the interrupt again.
	context->int_cycle = 0xFFFFFFFF;
	if (running) {
		running->armed_cycle = 0xFFFFFFFF;
	}
	return context;
}

static void machine_load(machine *m, std::vector<uint8_t> const &program)
{
	m->ram = (uint16_t *)calloc(RAM_SIZE / 2, 2);
	// Big-endian byte pairs become host-order words, so 0x4E 0x71 is stored as 0x4E71. A last odd
	// byte is not loaded, and bytes past the end of RAM are ignored.
	for (size_t i = 0; i + 1 < program.size() && i < RAM_SIZE; i += 2) {
		m->ram[i / 2] = (uint16_t)(program[i] << 8 | program[i + 1]);
	}
	m->map[0].start = 0;
	m->map[0].end = RAM_SIZE;
	m->map[0].mask = RAM_SIZE - 1;
	m->map[0].flags = MMAP_READ | MMAP_WRITE | MMAP_CODE;
	m->map[0].buffer = (uint8_t *)m->ram;
	m->map[1].start = 0xF00000;
	// The range holds three word ports: MARK at offset 0, DONE at 2 and ARM at 4.
	m->map[1].end = 0xF00006;
	m->map[1].mask = 0xFFFF;
	m->map[1].write_16 = port_write_16;
	m->opts = (m68k_options *)calloc(1, sizeof(m68k_options));
	// With a divider of 1, current_cycle counts 68000 cycles directly and the recorded marks need
	// no scaling.
	init_m68k_opts(m->opts, m->map, 2, 1, machine_sync, machine_int_ack);
	m->ctx = init_68k_context(m->opts, nullptr);
	// No interrupt is due until a test sets int_cycle or the program writes the ARM port.
	m->ctx->int_cycle = 0xFFFFFFFF;
	m->ctx->int_pending = M68K_INT_NONE;
}

// Runs a loaded machine from reset until it writes DONE. If the limit of 1000 resumes is reached
// first, done stays false and the caller's check on it fails.
static void machine_run(machine *m)
{
	running = m;
	m->ctx->sync_cycle = 1000000;
	// The first target must respect an int_cycle set by the test, since machine_sync has not run
	// yet.
	m->ctx->target_cycle = m->ctx->int_cycle < 1000000 ? m->ctx->int_cycle : 1000000;
	m68k_reset(m->ctx);
	for (int slices = 0; !m->done && slices < 1000; slices++) {
		resume_68k(m->ctx);
	}
	running = nullptr;
}

static void machine_free(machine *m)
{
	free(m->ctx);
	m68k_options_free(m->opts);
	free(m->ram);
}

// ---- shifts and rotates against a model ---------------------------------------

enum { ASL, ASR, LSL, LSR, ROL, ROR, ROXL, ROXR, OP_COUNT };

// The full 32-bit register after the operation, and the flags in 68000 order: X is bit 4, then N,
// Z, V and C in bit 0.
struct shift_result {
	uint32_t value;
	uint8_t  ccr;
};

// One bit per step, as the 68000 defines every count.
static shift_result model_shift(int op, int size, uint32_t value, unsigned count, unsigned x)
{
	unsigned bits = size == 0 ? 8 : size == 1 ? 16 : 32;
	// Shifting a 32-bit 1 by 32 is undefined in C++, so the long mask is written out.
	uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
	uint32_t msb = 1u << (bits - 1);
	uint32_t v = value & mask;
	unsigned c = 0, ov = 0;
	// A count of zero skips the loop. ROXL and ROXR then copy X into C, while the other operations
	// leave C clear; X keeps its old value in each case.
	if (count == 0 && (op == ROXL || op == ROXR)) {
		c = x;
	}
	for (unsigned i = 0; i < count; i++) {
		unsigned out;
		switch (op) {
		case ASL:
		case LSL:
			out = (v & msb) != 0;
			v = (v << 1) & mask;
			// V is sticky: it is set if the sign changes at any step. Byte 0x40 shifted by 2
			// becomes 0x80, which sets V, then 0x00, which sends out a 1; the flags end as 0x17,
			// with X, Z, V and C set.
			if (op == ASL && ((v & msb) != 0) != out) {
				ov = 1;
			}
			x = out;
			break;
		case ASR:
			out = v & 1;
			// The sign bit is put back after each step, so byte 0x81 becomes 0xC0.
			v = (v >> 1) | (v & msb);
			x = out;
			break;
		case LSR:
			out = v & 1;
			v >>= 1;
			x = out;
			break;
		case ROL:
			out = (v & msb) != 0;
			// The bit that leaves the top enters at the bottom, so byte 0x81 becomes 0x03. ROL and
			// ROR do not touch X.
			v = ((v << 1) | out) & mask;
			break;
		case ROR:
			out = v & 1;
			v = (v >> 1) | (out ? msb : 0);
			break;
		case ROXL:
			out = (v & msb) != 0;
			// X acts as an extra bit of the rotation, so its old value must go in before the
			// outgoing bit replaces it.
			v = ((v << 1) | x) & mask;
			x = out;
			break;
		default:    // ROXR
			out = v & 1;
			v = (v >> 1) | (x ? msb : 0);
			x = out;
			break;
		}
		c = out;
	}
	// Byte and word operations keep the upper part of the register: a byte shift of 0x80C3A5F1
	// changes only the 0xF1.
	uint32_t result = (value & ~mask) | v;
	uint8_t ccr = (uint8_t)(x << 4 | ((v & msb) != 0) << 3 | (v == 0) << 2 | ov << 1 | c);
	return {result, ccr};
}

TEST(M68kPrograms, ShiftsAndRotatesMatchTheModelAtEveryCount)
{
	if (!m68k_table_complete()) {
		FAIL() << "the translator table has operations without a row";
	}
	machine m;
	machine_load(&m, test_program("m68k_vectors_shifts"));
	machine_run(&m);
	ASSERT_TRUE(m.done);
	static char const *const names[OP_COUNT] = {"asl", "asr", "lsl", "lsr", "rol", "ror", "roxl", "roxr"};
	static char const sizes[3] = {'b', 'w', 'l'};
	static uint32_t const patterns[2] = {0x80C3A5F1, 0x3C5A0E4B};
	// Results start here as records of six bytes, a long value and then a word with the flags. The
	// loops below must follow the order in which the program stored them: pattern, operation,
	// size, count. That is 2 * 8 * 3 * 72 = 3456 records, ending at 0x25100.
	uint32_t at = 0x20000;
	int mismatches = 0;
	for (uint32_t pattern : patterns) {
		for (int op = 0; op < OP_COUNT; op++) {
			for (int size = 0; size < 3; size++) {
				// 64 register counts with X = count & 1, then immediates 1-8 with X set.
				for (unsigned k = 0; k < 72; k++) {
					bool by_reg = k < 64;
					// k = 64 gives immediate count 1 and k = 71 gives 8.
					unsigned count = by_reg ? k : k - 63;
					unsigned x = by_reg ? (k & 1) : 1;
					uint32_t got = (uint32_t)m.ram[at >> 1] << 16 | m.ram[(at >> 1) + 1];
					// Only the five flag bits are compared.
					uint8_t got_ccr = (uint8_t)(m.ram[(at >> 1) + 2] & 0x1F);
					at += 6;
					shift_result want = model_shift(op, size, pattern, count, x);
					if (got != want.value || got_ccr != want.ccr) {
						// Details are printed for the first ten mismatches only, but all of them
						// are counted for the final check.
						if (++mismatches <= 10) {
							ADD_FAILURE() << names[op] << '.' << sizes[size] << (by_reg ? " by d1=" : " by #")
							              << count << " of " << std::hex << pattern << ": " << got << " ccr "
							              << (int)got_ccr << ", want " << want.value << " ccr "
							              << (int)want.ccr;
						}
					}
				}
			}
		}
	}
	EXPECT_EQ(mismatches, 0);
	machine_free(&m);
}

// ---- timing --------------------------------------------------------------------

TEST(M68kPrograms, InstructionTimings)
{
	if (!m68k_table_complete()) {
		FAIL() << "the translator table has operations without a row";
	}
	machine m;
	machine_load(&m, test_program("m68k_vectors_timing"));
	machine_run(&m);
	ASSERT_TRUE(m.done);
	// The shift rows follow the 68000 rule of a base plus 2 cycles per bit: 8 + 2 * 5 = 18 for a
	// long, 6 + 2 * 8 = 22 for a byte. MULU takes 38 plus 2 for each set bit of the source, here
	// 38 + 32, and 4 more to fetch the immediate word.
	struct {
		char const *text;
		uint32_t    cycles;
	} const expected[] = {
		{"nop", 4},
		{"tst.l d0", 4},            // a long TST of a register only reads it
		{"clr.l d0", 6},
		{"tst.w d0", 4},
		{"neg.l d0", 6},
		{"lsl.l d1,d0 (5)", 18},
		{"lsl.b #8,d0", 22},
		{"mulu.w #0xffff,d0", 74},
	};
	size_t n = sizeof(expected) / sizeof(expected[0]);
	// Each instruction sits between two marks, so n instructions need n + 1 marks.
	ASSERT_EQ(m.mark_cycles.size(), n + 1);
	// The first gap holds a NOP of 4 known cycles, and the rest is the cost of a mark. If the gap
	// is 20, a mark costs 16, and a later gap of 38 means 22 cycles for its instruction. The nop
	// row therefore calibrates the others and holds by construction.
	uint32_t mark = (m.mark_cycles[1] - m.mark_cycles[0]) - 4;
	for (size_t i = 0; i < n; i++) {
		EXPECT_EQ(m.mark_cycles[i + 1] - m.mark_cycles[i] - mark, expected[i].cycles) << expected[i].text;
	}
	machine_free(&m);
}

// ---- address errors inside instructions ---------------------------------------------

TEST(M68kPrograms, AddressErrorsInsideAddxSubxAndMovemRestoreTheHostStack)
{
	if (!m68k_table_complete()) {
		FAIL() << "the translator table has operations without a row";
	}
	machine m;
	machine_load(&m, test_program("m68k_vectors_faults"));
	machine_run(&m);
	ASSERT_TRUE(m.done);
	// The program hands its fault count over as the value written to DONE.
	EXPECT_EQ(m.done_value, 7000) << "faults taken";
	EXPECT_EQ(m.ctx->aregs[7], 0x10000u) << "every frame was dropped by the handler";
	ASSERT_EQ(m.mark_stack.size(), 2u);
	// Any host stack space left behind by a fault would move the second mark's frame address away
	// from the first.
	EXPECT_EQ(m.mark_stack[0], m.mark_stack[1]) << "host stack depth changed across the faults";
	machine_free(&m);
}

// ---- STOP and RESET --------------------------------------------------------------------

static int reset_calls;

// Installed as the context's reset_handler; it must return the context for the CPU to go on with.
static m68k_context *count_reset(m68k_context *context)
{
	reset_calls++;
	return context;
}

TEST(M68kPrograms, StopIdlesUntilTheInterruptAndResetCallsItsHook)
{
	if (!m68k_table_complete()) {
		FAIL() << "the translator table has operations without a row";
	}
	machine m;
	machine_load(&m, test_program("m68k_vectors_stop"));
	m.ctx->reset_handler = count_reset;
	// Set after machine_load, which clears int_cycle, and before machine_run, which takes 5000 as
	// its first target. The ARM port is not needed here.
	m.ctx->int_cycle = 5000;
	m.ctx->int_num = 4;
	// The counter is static, so it has to start from zero for this run.
	reset_calls = 0;
	machine_run(&m);
	ASSERT_TRUE(m.done);
	EXPECT_EQ(reset_calls, 1);
	ASSERT_EQ(m.mark_cycles.size(), 3u);
	EXPECT_EQ(m.mark_cycles[1] - m.mark_cycles[0], 132u + 16u) << "RESET and one mark";
	// The interrupt is taken once its cycle has come (44 cycles of entry,
	// then the mark's own fetches); STOP does not run past it by a slice.
	EXPECT_GE(m.mark_cycles[2], 5000u);
	// Together with the lower bound this accepts cycles 5000 to 5099. Idling on to the sync limit
	// of a million cycles would fail it.
	EXPECT_LT(m.mark_cycles[2], 5000u + 100u);
	EXPECT_NE(m.ctx->dregs[1] & 0xFFFF, 0x1234u);
	machine_free(&m);
}

// ---- TAS -------------------------------------------------------------------------------

TEST(M68kPrograms, TasWritesUnlessTheBusDropsReadModifyWrites)
{
	if (!m68k_table_complete()) {
		FAIL() << "the translator table has operations without a row";
	}
	for (bool broken : {false, true}) {
		machine m;
		machine_load(&m, test_program("m68k_vectors_tas"));
		if (broken) {
			// Set before machine_run, because code is translated while the program runs and the
			// flag has to be there by then.
			m.opts->gen.flags |= M68K_OPT_BROKEN_READ_MODIFY;
		}
		machine_run(&m);
		ASSERT_TRUE(m.done);
		// Address 0x2000 is even, so its byte is the high half of the host-order word.
		uint8_t byte = (uint8_t)(m.ram[0x2000 >> 1] >> 8);
		// TAS sets bit 7 of its operand: 0x41 | 0x80 is 0xC1. With the write dropped, memory keeps
		// 0x41.
		EXPECT_EQ(byte, broken ? 0x41 : 0xC1) << (broken ? "dropped write" : "normal write");
		// The low four bits are N, Z, V and C. The old value 0x41 is neither negative nor zero, so
		// all four are clear.
		EXPECT_EQ(m.ctx->dregs[2] & 0x0F, 0u) << "flags of the old memory value";
		EXPECT_EQ(m.ctx->dregs[1] & 0xFF, 0x80u) << "a register is always written";
		EXPECT_EQ(m.ctx->dregs[3] & 0x0F, 0x04u) << "Z from the old register value";
		machine_free(&m);
	}
}

// ---- retranslation slots ----------------------------------------------------------------

TEST(M68kPrograms, LongestTranslationsFitTheirRetranslationSlots)
{
	if (!m68k_table_complete()) {
		FAIL() << "the translator table has operations without a row";
	}
	machine m;
	machine_load(&m, test_program("m68k_vectors_slots"));
	machine_run(&m);
	EXPECT_TRUE(m.done);
	EXPECT_EQ(m.ctx->dregs[3], 1u) << "the block ran twice";
	// The first instruction of the block now lives in a slot of its own.
	uint32_t first = m.ctx->aregs[5];
	// The size table has one page for each 1 KB of addresses, with an entry per word. Address
	// 0x1234 would be page 4, entry 0x11A. The page pointer is checked for null before it is
	// indexed.
	uint8_t const *sizes = m.opts->gen.ram_inst_sizes[first >> 10];
	ASSERT_NE(sizes, nullptr);
	EXPECT_EQ(sizes[(first >> 1) & 0x1FF], M68K_SLOT_SIZE);
	machine_free(&m);
}

// ---- SR writes that unmask an interrupt -------------------------------------------------

TEST(M68kPrograms, InterruptUnmaskedBySrWriteIsTakenAtTheNextBoundary)
{
	if (!m68k_table_complete()) {
		FAIL() << "the translator table has operations without a row";
	}
	machine m;
	machine_load(&m, test_program("m68k_vectors_unmask"));
	// Here an interrupt can come only from the ARM port, and machine_sync holds it back while the
	// mask is 4 or more. It is the write to SR that lets it through.
	machine_run(&m);
	ASSERT_TRUE(m.done);
	ASSERT_EQ(m.mark_values.size(), 3u) << "one interrupt for each of MOVE, ANDI and EORI to SR";
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(m.mark_values[i], 0u) << "interrupt " << i << " came after the next instruction";
	}
	machine_free(&m);
}

// ---- trace after RTE ----------------------------------------------------------------------

TEST(M68kPrograms, RteIntoTraceRunsOneInstructionThenTraps)
{
	if (!m68k_table_complete()) {
		FAIL() << "the translator table has operations without a row";
	}
	machine m;
	machine_load(&m, test_program("m68k_vectors_trace"));
	// Tracing depends on machine_sync, which keeps the target one cycle ahead while the trace bit
	// or trace_pending is set, so the boundary after a single instruction already reaches the
	// limit.
	machine_run(&m);
	ASSERT_TRUE(m.done);
	ASSERT_EQ(m.mark_values.size(), 1u);
	EXPECT_EQ(m.mark_values[0], 1u) << "the trace exception follows the first instruction";
	machine_free(&m);
}

} // namespace
