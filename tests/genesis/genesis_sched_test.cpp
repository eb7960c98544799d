// The Mega Drive's scheduler: interrupt timing and acknowledge, DRAM refresh,
// the Z80's interrupt pulse, sound slices, the counter rebase, speed changes,
// soft reset and the allocator's settings. Component: genesis tests.
#include <cstring>

#include "common/test_support.h"
#include "genesis_fixture.h"
#include "sound/psg.h"
#include "sound/ym2612.h"
#include "video/vdp.h"

namespace {

class GenesisSched : public GenesisTest {
protected:
	m68k_context *m = nullptr;
	void SetUp() override
	{
		GenesisTest::SetUp();
		build(gen_test_image("U"));
		m = gen->m68k;
		m->current_cycle = 10000;
		gen->refresh_last_sync = 10000;
	}
	void reg(uint8_t number, uint8_t value) { vdp_port_write(4, m, 0x8000 | number << 8 | value); }
};

TEST_F(GenesisSched, InterruptMaskDecidesWhatIsScheduled)
{
	reg(1, 0x64);      // Mode 5, V-interrupt on
	reg(0, 0x14);      // H-interrupt on
	reg(10, 0);        // every line
	uint32_t vint = vdp_next_vint(gen->vdp);
	uint32_t hint = vdp_next_hint(gen->vdp);
	ASSERT_NE(vint, GEN_NO_CYCLE);
	ASSERT_NE(hint, GEN_NO_CYCLE);
	struct {
		uint8_t  mask;
		uint32_t cycle;
		uint32_t level;
	} const cases[] = {
		{7, GEN_NO_CYCLE, 0}, {6, GEN_NO_CYCLE, 0}, {5, vint, 6}, {4, vint, 6},
		{3, std::min(vint, hint), hint < vint ? 4u : 6u}, {0, std::min(vint, hint), hint < vint ? 4u : 6u},
	};
	for (auto const &c : cases) {
		m->status = 0x20 | c.mask;
		adjust_int_cycle(m, gen->vdp);
		EXPECT_EQ(m->int_cycle, c.cycle) << int(c.mask);
		if (c.level) {
			EXPECT_EQ(m->int_num, c.level) << int(c.mask);
		}
	}
	// A horizontal interrupt already due is taken now, not in the past.
	reg(1, 0x44);      // V-interrupt off
	m->current_cycle = hint + 500;
	m->status = 0x20;
	adjust_int_cycle(m, gen->vdp);
	EXPECT_EQ(m->int_cycle, m->current_cycle);
	EXPECT_EQ(m->int_num, 4u);
}

TEST_F(GenesisSched, SynchronisesAheadOfAnInterrupt)
{
	uint32_t const M = MCLKS_PER_68K;
	// A V-interrupt 100 CPU cycles away: the machine syncs 32 cycles before it,
	// then 16, then at once.
	reg(1, 0x64);
	uint32_t vint = vdp_next_vint(gen->vdp);
	m->status = 0x20;
	m->current_cycle = vint - 100 * M;
	m->sync_cycle = vint + 100000;
	gen->max_cycles = 0xFFFFFF;
	adjust_int_cycle(m, gen->vdp);
	EXPECT_EQ(m->target_cycle, vint - 32 * M);
	EXPECT_EQ(m->sync_cycle, vint - 32 * M);
	m->current_cycle = vint - 20 * M;
	m->sync_cycle = vint + 100000;
	adjust_int_cycle(m, gen->vdp);
	EXPECT_EQ(m->target_cycle, vint - 16 * M);
	m->current_cycle = vint - 10 * M;
	m->sync_cycle = vint + 100000;
	adjust_int_cycle(m, gen->vdp);
	EXPECT_EQ(m->target_cycle, m->current_cycle);
	// Trace: every instruction comes back.
	m->status = 0xA0;
	adjust_int_cycle(m, gen->vdp);
	EXPECT_EQ(m->target_cycle, m->current_cycle + 1);
	// max_cycles bounds the stretch between synchronisations.
	m->status = 0x27;
	gen->max_cycles = 3420;
	m->sync_cycle = m->current_cycle + 100000;
	adjust_int_cycle(m, gen->vdp);
	EXPECT_EQ(m->sync_cycle, m->current_cycle + 3420);
	EXPECT_EQ(m->target_cycle, m->current_cycle + 3420);
}

TEST_F(GenesisSched, InterruptAcknowledgeCost)
{
	struct {
		uint32_t at, added;
	} const cases[] = {{700, 5}, {707, 6}, {763, 14}, {770, 5}};
	for (auto const &c : cases) {
		m->current_cycle = c.at;
		int_ack(m);
		EXPECT_EQ(m->current_cycle - c.at, c.added) << c.at;
	}
	// It acknowledges the VDP's pending V-interrupt (display off: quicker).
	reg(1, 0x24);
	m->current_cycle = vdp_next_vint(gen->vdp) + 10;
	vdp_run_context(gen->vdp, m->current_cycle);
	ASSERT_TRUE(gen->vdp->flags2 & FLAG2_VINT_PENDING);
	int_ack(m);
	EXPECT_FALSE(gen->vdp->flags2 & FLAG2_VINT_PENDING);
}

TEST_F(GenesisSched, RefreshStealsTwoOfEvery128Cycles)
{
	uint32_t const M = MCLKS_PER_68K;
	gen->refresh_counter = 0;
	m->current_cycle = gen->refresh_last_sync + 130 * M;
	gen_update_refresh(m);
	EXPECT_EQ(m->current_cycle, 10000 + 132 * M);
	EXPECT_EQ(gen->refresh_counter, 4 * M);
	EXPECT_EQ(gen->refresh_last_sync, m->current_cycle);
	// A free access never stalls its own 4 cycles...
	uint32_t before = m->current_cycle;
	m->current_cycle += 4 * M;
	gen_update_refresh_free_access(m);
	EXPECT_EQ(m->current_cycle, before + 4 * M);
	// ...nor does anything right after power-on, when the counters are at 0.
	m->current_cycle = gen->refresh_last_sync = gen->refresh_counter = 0;
	gen_update_refresh_free_access(m);
	gen_update_refresh_unmapped(m);
	EXPECT_EQ(m->current_cycle, 0u);
	// Accounting without a wait only moves the counter.
	m->current_cycle = 200 * M;
	gen_update_refresh_no_wait(m);
	EXPECT_EQ(m->current_cycle, 200 * M);
	EXPECT_EQ(gen->refresh_counter, 72 * M);
}

TEST_F(GenesisSched, Z80InterruptPulseFollowsTheVdp)
{
	z80_next_int_pulse(gen->z80);
	uint32_t start = vdp_next_vint_z80(gen->vdp);
	EXPECT_EQ(gen->z80->int_pulse_start, start);
	EXPECT_EQ(gen->z80->int_pulse_end, start + 2573);
	EXPECT_EQ(gen->z80->im2_vector, 0xFF);
}

TEST_F(GenesisSched, SoundRunsInSlicesUpToTheTarget)
{
	sync_sound(gen, 100000);
	EXPECT_GE(gen->psg->current_cycle, 100000u);
	EXPECT_LT(gen->psg->current_cycle, 100000u + gen->psg->clock_inc);
	EXPECT_GE(gen->ym->current_cycle, 100000u);
	EXPECT_LT(gen->ym->current_cycle, 100000u + gen->ym->clock_inc);
}

// A run across a forced rebase keeps every part on one continuous time line.
TEST_F(GenesisSched, RebaseKeepsTheCountersTogether)
{
	// Put every part just past the threshold without running 4 billion cycles.
	uint32_t const start = 0xFF800000;
	m->current_cycle = gen->refresh_last_sync = gen->last_flush_cycle = start;
	vdp_adjust_cycles(gen->vdp, 0u - start);
	gen->z80->current_cycle = gen->psg->current_cycle = gen->ym->current_cycle = start;
	gen->header.soft_reset(&gen->header);
	uint32_t reset_in = gen->reset_cycle - start;
	m->current_cycle += 3000;
	sync_components(m, 0);
	ASSERT_LT(gen->vdp->cycles - m->current_cycle + 100, 200u);
	gen->last_frame = gen->vdp->frame - 1;   // a new frame has begun
	uint32_t before = m->current_cycle;
	m->current_cycle += 3000;
	sync_components(m, 0);
	uint32_t now = m->current_cycle;
	// The 68000 lands exactly at eight PAL frames; the amount taken off is what
	// separated it from there (the sync's refresh stall included).
	EXPECT_EQ(now, 8563680u);
	uint32_t deduction = start + reset_in - gen->reset_cycle;
	EXPECT_GE(deduction, before + 3000 - now);
	EXPECT_LT(deduction, before + 3000 - now + 100);
	EXPECT_LT(gen->vdp->cycles - now + 100, 200u);
	EXPECT_EQ(gen->z80->current_cycle, now);
	EXPECT_LT(gen->psg->current_cycle - now, gen->psg->clock_inc);
	EXPECT_LT(gen->ym->current_cycle - now, gen->ym->clock_inc);
	EXPECT_EQ(gen->refresh_last_sync, now);
	// The next synchronisations carry on from there.
	for (int i = 0; i < 4; i++) {
		m->current_cycle += 3420;
		sync_components(m, 0);
		EXPECT_LT(gen->vdp->cycles - m->current_cycle + 100, 200u) << i;
	}
}

TEST_F(GenesisSched, SoftResetOncePerRequest)
{
	gen->header.soft_reset(&gen->header);
	uint32_t at = gen->reset_cycle;
	ASSERT_NE(at, GEN_NO_CYCLE);
	EXPECT_GE(at, m->current_cycle);
	EXPECT_LT(at - m->current_cycle, 3420u * 262);
	EXPECT_LE(m->target_cycle, at);
	gen->header.soft_reset(&gen->header);   // pending: nothing changes
	EXPECT_EQ(gen->reset_cycle, at);
	m->current_cycle = at;
	sync_components(m, 0);
	EXPECT_TRUE(gen->reset_requested);
	EXPECT_TRUE(m->should_return);
	EXPECT_EQ(gen->reset_cycle, GEN_NO_CYCLE);
}

// The FM chip and the PSG step at different rates and need never meet; the
// speed change waits for them a bounded number of steps.
TEST_F(GenesisSched, SpeedChangeDoesNotWaitForeverForTheChips)
{
	sync_sound(gen, 50000);
	gen->ym->current_cycle = gen->psg->current_cycle + 1;   // steps that never line up
	gen->header.set_speed_percent(&gen->header, 150);
	EXPECT_EQ(gen->normal_clock, (uint32_t)(53693175ull * 150 / 100));
	gen->header.set_speed_percent(&gen->header, 100);
	EXPECT_EQ(gen->normal_clock, gen->master_clock);
}

TEST_F(GenesisTest, AllocatorSettingsFromConfiguration)
{
	struct {
		char const *divider;
		uint32_t    expect;
	} const dividers[] = {{"0", 7}, {"seven", 7}, {"8", 8}};
	for (auto const &d : dividers) {
		gen_test_config("clocks\0m68k_divider\0", d.divider);
		build(gen_test_image("U"));
		EXPECT_EQ(MCLKS_PER_68K, d.expect) << d.divider;
		EXPECT_EQ(gen->int_latency_prev1, 32 * d.expect);
		EXPECT_EQ(gen->int_latency_prev2, 16 * d.expect);
		EXPECT_EQ(gen->max_cycles, 3420u);
	}
	gen_test_config("clocks\0m68k_divider\0", "7");
	build(gen_test_image("U"));
	EXPECT_EQ(gen->header.type, (uint32_t)SYSTEM_GENESIS);
	EXPECT_EQ(gen->reset_cycle, GEN_NO_CYCLE);
	EXPECT_TRUE(gen->z80->reset);
	EXPECT_EQ(gen->vdp->vsram_size, 40u);
	EXPECT_EQ(gen->z80->mem_pointers[0], gen->zram);
	EXPECT_EQ(gen->work_ram[0], 0);
	EXPECT_EQ(system_missing_slot(&gen->header), nullptr);
	EXPECT_EQ(gen->header.get_vdp(&gen->header), gen->vdp);
	// Random power-on fill reaches the Z80 RAM and VRAM too.
	gen_test_config("system\0ram_init\0", "random");
	build(gen_test_image("U"));
	int zram_nonzero = 0, vram_nonzero = 0;
	for (int i = 0; i < 0x2000; i++) {
		zram_nonzero += gen->zram[i] != 0;
		vram_nonzero += gen->vdp->vram[i] != 0;
	}
	EXPECT_GT(zram_nonzero, 0x1000);
	EXPECT_GT(vram_nonzero, 0x1000);
}

// The model decides the FM chip's kind and the VSRAM size; "fm_dac" the
// DAC's zero offset (on by itself for the discrete chip only).
TEST_F(GenesisTest, ModelAndAudioSettings)
{
	struct {
		char const *model;
		char const *fm_dac;     // null: unset ("auto")
		bool        integrated;
		bool        zero_offset;
		uint32_t    vsram;
	} const cases[] = {
		{"md1va3",    nullptr,       false, true,  40},
		{"md2va1",    nullptr,       true,  false, 40},
		{"md3va1",    nullptr,       true,  false, 64},
		{"teradrive", nullptr,       true,  false, 40},   // "discrete 3834": the ending decides
		{"md2va1",    "zero_offset", true,  true,  40},
		{"md1va3",    "off",         false, false, 40},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.model);
		gen_test_config("system\0model\0", c.model);
		gen_test_config("audio\0fm_dac\0", c.fm_dac ? c.fm_dac : "auto");
		gen_test_config("system\0tmss_path\0", "/nonexistent");
		if (!strcmp(c.model, "md2va1") || !strcmp(c.model, "md3va1")) {
			// These models have TMSS; give them an image.
			std::string path = test_temp_dir() + "/tmss.bin";
			std::vector<uint8_t> image(2048, 0x4E);
			ASSERT_TRUE(test_write_file(path, image.data(), image.size()));
			gen_test_config("system\0tmss_path\0", path.c_str());
		}
		build(gen_test_image("U"));
		EXPECT_EQ(gen->ym->status_port_mask == 0, c.integrated);
		EXPECT_EQ(gen->ym->zero_offset != 0, c.zero_offset);
		EXPECT_EQ(gen->vdp->vsram_size, c.vsram);
	}
	// A configuration update re-reads the DAC setting.
	gen_test_config("audio\0fm_dac\0", "zero_offset");
	gen->header.config_updated(&gen->header);
	EXPECT_NE(gen->ym->zero_offset, 0);
}

}  // namespace
