// SH-2 interpreter: the self-checking assembled programs (sh2_*.s) run on the
// flat-map rig, one test per instruction group.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "s32x/sh2_harness.h"

namespace {

void run_program(char const *name, uint32_t max_clocks = 2000000)
{
	std::vector<uint8_t> image = test_program(name);
	// On failure this leaves only the helper, before a rig exists that would need freeing.
	ASSERT_FALSE(image.empty()) << name << " was not assembled";
	sh2_rig *rig = rig_new(image);
	// EXPECT rather than ASSERT, so that a failed program still reaches rig_free.
	EXPECT_EQ(rig_run_program(rig, max_clocks), "") << name;
	rig_free(rig);
}

}  // namespace

TEST(Sh2Programs, ArithmeticLogicShiftsMultiplies) { run_program("sh2_alu"); }
TEST(Sh2Programs, DivisionSteps) { run_program("sh2_div"); }
TEST(Sh2Programs, MultiplyAccumulate) { run_program("sh2_mac"); }
TEST(Sh2Programs, BranchesAndDelaySlots) { run_program("sh2_branch"); }
TEST(Sh2Programs, LoadsAndStores) { run_program("sh2_mem"); }
TEST(Sh2Programs, SystemControlExceptionsInterrupts) { run_program("sh2_sys"); }
TEST(Sh2Programs, StoresAheadOfThePrefetch) { run_program("sh2_smc"); }

// The benchmark's sieve gives the right count of primes below 8192.
TEST(Sh2Programs, BenchmarkSieve)
{
	std::vector<uint8_t> image = test_program("sh2_bench");
	ASSERT_FALSE(image.empty());
	// Each cache setting gets a fresh rig; otherwise the result cell left by the first pass would
	// end the second before it ran.
	for (uint8_t cache : {0, 1}) {
		sh2_rig *rig = rig_new(image);
		sh2_set_cache_enabled(rig->cpu, cache);
		// Gives up after 1000 slices of 10000 clocks, 10 million clocks in all, so a hung program
		// fails the test instead of blocking it.
		for (int i = 0; i < 1000 && !rig_read32(rig, 0xF000); i++) {
			sh2_run(rig->cpu, rig->cpu->cycles + 7 * 10000);
		}
		// Tells a run that never finished apart from one that finished with a wrong count.
		EXPECT_NE(rig_read32(rig, 0xF000), 0u) << "cache " << (int)cache;
		EXPECT_EQ(rig_read32(rig, 0xF004), 1028u) << "cache " << (int)cache;
		rig_free(rig);
	}
}
