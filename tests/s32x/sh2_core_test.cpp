// SH-2 interpreter core: the dispatch table, run boundaries (reset line,
// targets behind the clock, sleep), interrupt entry, reset, re-entry,
// breakpoints, a blank boot image, and clock counts per instruction.
#include <gtest/gtest.h>

#include <cstring>

#include "common/test_support.h"
#include "core/tern.h"
#include "s32x/sh2_harness.h"

namespace {

sh2_rig *entry_rig()
{
	std::vector<uint8_t> image = test_program("sh2_entry");
	EXPECT_FALSE(image.empty());
	return rig_new(image);
}

uint32_t hook_calls;
void count_hook(sh2_context *) { hook_calls++; }

// Steps until `pc` is reached, at most `bound` instructions.
bool step_to(sh2_rig *rig, uint32_t pc, int bound = 100)
{
	for (int i = 0; i < bound; i++) {
		if (rig->cpu->pc == pc) {
			return true;
		}
		rig_step(rig);
	}
	return rig->cpu->pc == pc;
}

}  // namespace

// The decode table: which opcodes are instructions. Every opcode outside
// these families takes the illegal-instruction exception.
TEST(Sh2Core, DispatchTableCoversTheInstructionSet)
{
	uint32_t defined = 0;
	for (uint32_t op = 0; op < 0x10000; op++) {
		defined += sh2_opcode_defined((uint16_t)op);
	}
	EXPECT_EQ(defined, 53752u);
	struct { uint16_t op; bool defined; } const cases[] = {
		{0x6103, true},  {0x8901, true},  {0xE17F, true},  {0xC320, true},  {0x0009, true},
		{0x002B, true},  {0x001B, true},  {0x4F2B, true},  {0x0F23, true},  {0x8F80, true},
		{0xFFFF, false}, {0x0000, false}, {0xF000, false}, {0x2013, false}, {0x3121, false},
		{0x3129, false}, {0x8A00, false}, {0x0038, false}, {0x4F0C, false}, {0x003B, false},
	};
	for (auto const &c : cases) {
		EXPECT_EQ(sh2_opcode_defined(c.op), c.defined) << std::hex << c.op;
	}
}

TEST(Sh2Core, RunBoundaries)
{
	sh2_rig *rig = entry_rig();
	sh2_context *c = rig->cpu;
	c->run_hook = count_hook;
	hook_calls = 0;

	// A target at or behind the clock: no instruction, no reset, but one
	// evaluation of the interrupt sources and the run hook.
	c->cycles = 100;
	sh2_run(c, 100);
	EXPECT_EQ(c->cycles, 100u);
	EXPECT_TRUE(c->reset_pending);
	EXPECT_EQ(rig->next_int_calls, 1u);
	EXPECT_EQ(hook_calls, 1u);

	// The first run with time to spend resets to the vector-0 address.
	rig_step(rig);
	EXPECT_FALSE(c->reset_pending);
	EXPECT_EQ(c->regs[15], 0x80000u);
	EXPECT_EQ(c->pc, 0x42u) << "the first instruction at 0x40 has run";

	// Reset line held: the clock follows the target, even backwards.
	sh2_assert_reset(c);
	uint32_t before = hook_calls;
	c->cycles = 5000;
	sh2_run(c, 4000);
	EXPECT_EQ(c->cycles, 4000u);
	EXPECT_EQ(hook_calls, before) << "no run hook while held";
	sh2_clear_reset(c);
	EXPECT_TRUE(c->reset_pending);
	sh2_clear_reset(c);  // releasing a line that is not held schedules nothing new
	c->reset_pending = 0;
	sh2_clear_reset(c);
	EXPECT_FALSE(c->reset_pending);

	// Asleep with no interrupt before the target: the slice passes asleep.
	c->sleeping = 1;
	c->cycles = 9000;
	sh2_run(c, 8000);
	EXPECT_EQ(c->cycles, 8000u);
	c->sleeping = 0;
	rig_free(rig);
}

// Entry pushes SR at R15 - 4 and the interrupted PC at R15 - 8, loads the
// level into the mask, and runs the handler's first instruction from memory
// in the same pass even though a prefetched word was valid.
TEST(Sh2Core, InterruptEntry)
{
	sh2_rig *rig = entry_rig();
	sh2_context *c = rig->cpu;
	rig_step(rig);
	ASSERT_TRUE(step_to(rig, 0x44));
	ASSERT_TRUE(c->prefetch_valid);
	c->sr = 0x30;
	c->t = 1;
	c->m = 1;
	rig->int_due = c->cycles;
	rig->int_level = 6;
	rig->int_vector = 64;
	c->next_int(c);
	uint32_t sp = c->regs[15];
	rig_step(rig);
	EXPECT_EQ(rig->acks, 1u);
	EXPECT_EQ(rig_read32(rig, sp - 4), 0x231u);
	EXPECT_EQ(rig_read32(rig, sp - 8), 0x44u) << "the interrupted instruction has not run";
	EXPECT_EQ(c->regs[15], sp - 8);
	EXPECT_EQ(c->regs[4], 1u) << "the handler's first instruction ran in the same step";
	EXPECT_EQ(c->pc, 0x82u);
	EXPECT_EQ(c->sr & 0xF0, 0x60u);
	EXPECT_EQ(c->int_cycle, 0xFFFFFFFFu) << "sources evaluated against the new mask";
	// RTE returns to the interrupted instruction with SR restored.
	ASSERT_TRUE(step_to(rig, 0x44, 10));
	EXPECT_EQ(c->regs[15], sp);
	EXPECT_EQ(c->sr & 0xF0, 0x30u);
	EXPECT_TRUE(c->t && c->m);
	rig_free(rig);
}

// An interrupt due in the middle of a run is taken before the next
// instruction even when the entry carries the clock past the target; a
// reset starts again at the vector-0 address whatever was prefetched.
TEST(Sh2Core, InterruptInsideARunAndReset)
{
	sh2_rig *rig = entry_rig();
	sh2_context *c = rig->cpu;
	rig_step(rig);
	rig->int_due = c->cycles + 7 * 3;
	rig->int_level = 1;
	rig->int_vector = 64;
	c->sr = 0;
	c->next_int(c);
	sh2_run(c, c->cycles + 7 * 5);
	EXPECT_EQ(rig->acks, 1u);
	EXPECT_EQ(c->regs[4], 1u);

	ASSERT_TRUE(step_to(rig, 0x44, 20));
	ASSERT_TRUE(c->prefetch_valid);
	sh2_reset(c);
	EXPECT_EQ(c->pc, 0x40u);
	EXPECT_EQ(c->opcode, rig_read16(rig, 0x40));
	EXPECT_EQ(c->sr, 0xF0u);
	rig_free(rig);
}

// A zero-filled boot image: every fetch is opcode 0, an illegal instruction,
// so the CPU keeps taking the exception through the blank vector table
// instead of ending the program.
TEST(Sh2Core, BlankImageKeepsRunning)
{
	sh2_rig *rig = rig_new({});
	sh2_context *c = rig->cpu;
	sh2_run(c, 7 * 10000);
	EXPECT_GE(c->cycles, 7u * 10000);
	EXPECT_EQ(c->pc, 0u);
	EXPECT_EQ(c->regs[15] % 8, 0u) << "eight bytes stacked per exception";
	EXPECT_NE(c->regs[15], 0u);
	rig_free(rig);
}

// Opcode 0xFFFF in the entry program's illegal handler slot: the handler
// gets the address of the illegal opcode on the stack.
TEST(Sh2Core, IllegalOpcodeStacksItsAddress)
{
	sh2_rig *rig = entry_rig();
	sh2_context *c = rig->cpu;
	rig_step(rig);
	rig_write16(rig, 0x44, 0xFFFF);  // "add #1, r2" becomes an undefined opcode
	ASSERT_TRUE(step_to(rig, 0x44));
	uint32_t sp = c->regs[15];
	rig_step(rig);
	EXPECT_EQ(rig_read32(rig, sp - 8), 0x44u);
	EXPECT_EQ(c->regs[15], sp - 8);
	EXPECT_EQ(c->regs[6], 0u);
	rig_step(rig);
	EXPECT_EQ(c->regs[6], 1u) << "the vector-4 handler runs";
	rig_free(rig);
}

// Breakpoints are called before the instruction at their PC; a run of the
// same CPU from inside its own execution (a breakpoint, the run hook) does
// nothing.
namespace {
uint32_t bp_hits, nested_cycles_before, nested_cycles_after;
void bp_nested(sh2_context *c, uint32_t pc)
{
	EXPECT_EQ(pc, 0x44u);
	bp_hits++;
	nested_cycles_before = c->cycles;
	sh2_run(c, c->cycles + 7000);
	sh2_execute(c, c->cycles + 7000);
	nested_cycles_after = c->cycles;
}
// The tree owns heap pointers; a function pointer must not be freed with it.
void disown_values(tern_node *n)
{
	if (!n) {
		return;
	}
	disown_values(n->lower);
	disown_values(n->higher);
	if (n->el) {
		disown_values(n->straight.next);
	} else {
		n->valtype = TVAL_NONE;
	}
}
void hook_nested(sh2_context *c)
{
	uint32_t before = c->cycles;
	sh2_run(c, c->cycles + 7000);
	EXPECT_EQ(c->cycles, before);
}
}  // namespace

TEST(Sh2Core, BreakpointsAndNestedRuns)
{
	sh2_rig *rig = entry_rig();
	sh2_context *c = rig->cpu;
	char key[8];
	c->breakpoints = tern_insert_ptr(nullptr, tern_int_key(0x44, key), (void *)bp_nested);
	c->run_hook = hook_nested;
	bp_hits = 0;
	sh2_run(c, 7 * 40);
	EXPECT_GE(bp_hits, 2u);
	EXPECT_EQ(nested_cycles_after, nested_cycles_before);
	EXPECT_GE(c->cycles, 7u * 40);
	EXPECT_LT(c->cycles, 7u * 45) << "the nested runs spent no time";
	disown_values(c->breakpoints);
	tern_free(c->breakpoints);
	c->breakpoints = nullptr;
	rig_free(rig);
}

// With sync_cycle at 0 the machine's interrupt evaluation runs before every
// instruction; otherwise once per run.
TEST(Sh2Core, SyncCycle)
{
	sh2_rig *rig = entry_rig();
	sh2_context *c = rig->cpu;
	rig_step(rig);
	rig->next_int_calls = 0;
	for (int i = 0; i < 10; i++) {
		rig_step(rig);
	}
	EXPECT_EQ(rig->next_int_calls, 10u);
	c->sync_cycle = 0;
	rig->next_int_calls = 0;
	for (int i = 0; i < 10; i++) {
		rig_step(rig);
	}
	EXPECT_EQ(rig->next_int_calls, 20u);
	rig_free(rig);
}

// Clocks of each instruction, fetch penalties included: a data access costs
// one more clock when the next opcode is not in the prefetch word. A delay
// slot runs with pc at its branch target - 2.
TEST(Sh2Core, ClockCounts)
{
	std::vector<uint8_t> image = test_program("sh2_cycles");
	ASSERT_FALSE(image.empty());
	sh2_rig *rig = rig_new(image);
	sh2_context *c = rig->cpu;
	c->reset_pending = 0;
	sh2_reset(c);
	c->regs[1] = c->regs[4] = 0x1000;
	c->regs[5] = 0x1100;
	c->regs[7] = 0x1200;
	c->regs[0] = 0x10;
	c->gbr = 0x1000;
	c->vbr = 0x200;
	struct { uint32_t pc, clocks; char const *what; } const steps[] = {
		{0x08, 1, "nop"},
		{0x0A, 2, "mov.l @r1 (next opcode from memory after data)"},
		{0x0C, 1, "mov.l @r1 (next opcode prefetched)"},
		{0x0E, 1, "nop"},
		{0x10, 3, "mul.l"},
		{0x12, 2, "muls.w"},
		{0x14, 3, "dmulu.l"},
		{0x16, 2, "mulu.w"},
		{0x18, 3, "mac.w"},
		{0x1A, 4, "mac.l + fetch after data"},
		{0x1C, 4, "tas.b"},
		{0x1E, 1, "nop"},
		{0x20, 3, "tst.b #,@(r0,gbr)"},
		{0x22, 4, "and.b #,@(r0,gbr) + fetch after data"},
		{0x24, 3, "ldc.l @r7+,gbr"},
		{0x26, 3, "stc.l gbr,@-r7 + fetch after data"},
		{0x28, 1, "sts.l pr,@-r7"},
		{0x2A, 2, "lds.l @r7+,pr + fetch after data"},
		{0x2C, 1, "clrt"},
		{0x2E, 1, "bt not taken"},
		{0x30, 1, "sett"},
		{0x32, 3, "bt taken"},
		{0x36, 2, "bt/s taken"},
		{0x3A, 1, "slot nop"},
		{0x3C, 2, "bra"},
		{0x40, 1, "slot nop"},
		{0x42, 8, "trapa + handler fetch after data"},
		{0x100, 4, "rte"},
		{0x42, 2, "slot nop + fetch after rte's data"},
		{0x44, 2, "bsr"},
		{0x11E, 1, "slot nop"},
		{0x120, 2, "rts"},
		{0x46, 1, "slot nop"},
		{0x48, 3, "sleep"},
	};
	for (auto const &s : steps) {
		ASSERT_EQ(c->pc, s.pc) << s.what;
		EXPECT_EQ(rig_step(rig), s.clocks) << s.what << " at 0x" << std::hex << s.pc;
	}
	// Asleep, a run skips to its target; each further pass of SLEEP costs 1.
	EXPECT_TRUE(c->sleeping);
	EXPECT_EQ(rig_step(rig), 0u);
	uint32_t before = c->cycles;
	sh2_execute(c, before + 1);
	EXPECT_EQ(c->cycles - before, 7u);
	EXPECT_EQ(c->pc, 0x4Au);
	rig_free(rig);
}
