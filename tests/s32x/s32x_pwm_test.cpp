// 32X PWM: the FIFO rules, the levels a sample becomes, the period lengths of
// the cycle register, the channel sources, the timer interrupt, the DMA
// request on both SH-2s, and a square wave fed through the FIFOs on DMA
// requests, measured at the "PWM" audio source for its pitch and level.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/util.h"
#include "s32x/32x.h"
#include "s32x/sh2_harness.h"
#include "s32x/sh7095.h"
#include "sound/render_audio.h"

namespace {

uint32_t const MD_CLOCK = 53693175;
uint16_t const FULL = 0x8000, EMPTY = 0x4000;
uint16_t const RTP = 0x0080;

struct PwmTest : testing::Test {
	s32x_context    *pwm = nullptr;
	sh2_rig         *main_rig = nullptr, *sub_rig = nullptr;
	uint32_t         read_pos = 0;
	std::vector<int> left, right;

	void SetUp() override
	{
		render_audio_initialized(AUDIO_FORMAT_NONE, 48000, 2, 512, 2);
		pwm = (s32x_context *)aligned_calloc(1, sizeof(s32x_context), 16);
		pwm->sys_regs[26] = pwm->sys_regs[27] = EMPTY;
		main_rig = rig_new({});
		sub_rig = rig_new({});
		main_rig->cpu->master = 1;
		for (sh2_rig *r : {main_rig, sub_rig}) {
			sh7095_setup(r->cpu);
			sh7095_reset(r->cpu);
		}
		pwm->main_sh2 = main_rig->cpu;
		pwm->sub_sh2 = sub_rig->cpu;
		// One output sample per input, unfiltered: the ring holds the PWM's
		// own samples.
		pwm->pwm_source = render_audio_source("PWM", 3 * MD_CLOCK, 448, 2);
		pwm->pwm_source->lowpass_alpha = 65536;
		pwm->pwm_source->inc = (1ull << 30) + 1;
		read_pos = pwm->pwm_source->buffer_pos;
	}
	void TearDown() override
	{
		render_free_source(pwm->pwm_source);
		for (sh2_rig *r : {main_rig, sub_rig}) {
			sh7095_free(r->cpu);
			rig_free(r);
		}
		aligned_free(pwm);
	}
	void collect()
	{
		audio_source *src = pwm->pwm_source;
		while (read_pos != src->buffer_pos) {
			left.push_back(src->buffer[read_pos]);
			right.push_back(src->buffer[read_pos + 1]);
			read_pos = (read_pos + 2) & src->mask;
		}
	}
	void ticks(uint32_t n) { s32x_pwm_run(pwm, pwm->pwm_cycle + 7 * n); }
	void push(bool right_fifo, uint16_t v)
	{
		if (right_fifo) {
			pwm_fifo_write(&pwm->pwm_fifo_r, &pwm->sys_regs[27], v);
		} else {
			pwm_fifo_write(&pwm->pwm_fifo_l, &pwm->sys_regs[26], v);
		}
	}
	uint8_t dreq(sh2_rig *r) { return ((sh7095_state *)r->cpu->peripherals)->dreq[1]; }
	// Ticks one at a time until the next period end (the interrupt countdown
	// moves); returns the ticks it took, 0 when none came within `limit`.
	uint32_t ticks_to_period_end(uint32_t limit = 5000)
	{
		for (uint32_t i = 1; i <= limit; i++) {
			uint8_t before = pwm->pwm_int_countdown;
			ticks(1);
			if (pwm->pwm_int_countdown != before || pwm->pwm_int_pending[0]) {
				pwm->pwm_int_pending[0] = pwm->pwm_int_pending[1] = 0;
				return i;
			}
		}
		return 0;
	}
};

}  // namespace

// ---- FIFOs and levels -------------------------------------------------------------

// Three entries; a push into a full FIFO drops the oldest; samples keep 12 bits;
// a pop of an empty FIFO leaves the level alone.
TEST_F(PwmTest, FifoRules)
{
	s32x_pwm_fifo f{};
	uint16_t status = EMPTY;
	int16_t out = 77;
	pwm_fifo_read(&f, &status, 4096, &out);
	EXPECT_EQ(out, 77);
	EXPECT_EQ(status, EMPTY);

	struct {
		uint16_t push;
		uint16_t status;
	} const pushes[] = {{0xF100, 0}, {0x0200, 0}, {0x0300, FULL}, {0x0400, FULL}};
	for (auto const &p : pushes) {
		pwm_fifo_write(&f, &status, p.push);
		EXPECT_EQ(status, p.status) << std::hex << p.push;
	}
	// 0x100 was dropped; the others come out in order.
	struct {
		int16_t level;
		uint16_t status;
	} const pops[] = {{-256 + 0x200 * 512 / 4096, 0}, {-256 + 0x300 * 512 / 4096, 0}, {-256 + 0x400 * 512 / 4096, EMPTY}};
	for (auto const &p : pops) {
		pwm_fifo_read(&f, &status, 4096, &out);
		EXPECT_EQ(out, p.level);
		EXPECT_EQ(status, p.status);
	}
	pwm_fifo_write(&f, &status, 0xFFFF);
	pwm_fifo_read(&f, &status, 4095, &out);
	EXPECT_EQ(out, 256) << "the upper four bits are ignored: 0xFFF of 4095";
}

TEST_F(PwmTest, SampleLevels)
{
	struct {
		uint32_t period;
		uint16_t sample;
		int16_t level;
	} const cases[] = {
		{1048, 524, 0},   {1048, 523, -1},   {1048, 1048, 256}, {1048, 4000, 256},
		{1048, 0, -256},  {4096, 2048, 0},   {4096, 4095, 255}, {3, 1, -86},
	};
	for (auto const &c : cases) {
		s32x_pwm_fifo f{};
		uint16_t status = EMPTY;
		int16_t out = 0;
		pwm_fifo_write(&f, &status, c.sample);
		pwm_fifo_read(&f, &status, c.period, &out);
		EXPECT_EQ(out, c.level) << c.sample << " of " << c.period;
	}
}

// ---- periods, sources and the interrupt ------------------------------------------------

// A period lasts (C - 2) mod 4096 clocks; the first one, from a fresh
// countdown of 0, 4,094. C = 2 stops the periods after the next end.
TEST_F(PwmTest, PeriodLengths)
{
	struct {
		uint16_t cycle;
		uint32_t period;
	} const cases[] = {{3, 1}, {10, 8}, {1048, 1046}, {0, 4094}, {1, 4095}};
	for (auto const &c : cases) {
		TearDown();
		SetUp();
		pwm->sys_regs[24] = 0x0005;
		pwm->sys_regs[25] = c.cycle;
		EXPECT_EQ(ticks_to_period_end(), 4095u) << "first period end";
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(ticks_to_period_end(), c.period) << "cycle " << c.cycle;
		}
	}
	pwm->sys_regs[25] = 2;
	ticks_to_period_end();
	EXPECT_EQ(ticks_to_period_end(10000), 0u);
	EXPECT_EQ(pwm->pwm_countdown, 1);
}

// Running in one call or tick by tick ends in the same state.
TEST_F(PwmTest, BulkRunEqualsSingleTicks)
{
	struct {
		uint16_t control, cycle;
	} const cases[] = {{0x0105, 37}, {0x0305, 1048}, {0x0009, 0}, {0x0000, 100}, {0x0105, 1}};
	for (auto const &c : cases) {
		s32x_context *ctx[2];
		for (auto &x : ctx) {
			x = (s32x_context *)aligned_calloc(1, sizeof(s32x_context), 16);
			x->sys_regs[24] = c.control;
			x->sys_regs[25] = c.cycle;
			x->sys_regs[26] = x->sys_regs[27] = EMPTY;
			x->pwm_source = pwm->pwm_source;
			x->main_sh2 = main_rig->cpu;
			x->sub_sh2 = sub_rig->cpu;
			for (int i = 0; i < 40; i++) {
				pwm_fifo_write(&x->pwm_fifo_l, &x->sys_regs[26], (uint16_t)(i * 97));
			}
			x->pwm_out[0] = 10;
		}
		uint32_t const end = 7 * 9000 + 3;
		s32x_pwm_run(ctx[0], end);
		for (uint32_t t = 1; t <= end; t += 7) {
			s32x_pwm_run(ctx[1], t);
		}
		s32x_pwm_run(ctx[1], end);
		SCOPED_TRACE(testing::Message() << "control " << std::hex << c.control << " cycle " << std::dec << c.cycle);
		EXPECT_EQ(ctx[0]->pwm_cycle, ctx[1]->pwm_cycle);
		EXPECT_EQ(ctx[0]->pwm_cycle, 7u * 9001);
		EXPECT_EQ(ctx[0]->pwm_countdown, ctx[1]->pwm_countdown);
		EXPECT_EQ(ctx[0]->pwm_sample_countdown, ctx[1]->pwm_sample_countdown);
		EXPECT_EQ(ctx[0]->pwm_int_countdown, ctx[1]->pwm_int_countdown);
		EXPECT_EQ(ctx[0]->pwm_acc[0], ctx[1]->pwm_acc[0]);
		EXPECT_EQ(ctx[0]->pwm_out[0], ctx[1]->pwm_out[0]);
		EXPECT_EQ(ctx[0]->pwm_out[1], ctx[1]->pwm_out[1]);
		for (auto x : ctx) {
			aligned_free(x);
		}
	}
}

// LMD and RMD pick the FIFO each output pops: own, the other one, or none
// (off or 3), in which case the level holds.
TEST_F(PwmTest, ChannelSources)
{
	struct {
		uint16_t modes;
		int16_t out_l, out_r;
	} const cases[] = {
		{0x5, -128, 128},   // LMD 1, RMD 1
		{0xA, 128, -128},   // both swapped
		{0x6, 128, 128},    // LMD 2, RMD 1: both from the right FIFO
		{0x9, -128, -128},  // LMD 1, RMD 2: both from the left FIFO
		{0xD, -128, 7},     // RMD 3: the right level holds
		{0x4, 7, 128},      // LMD 0 while RMD is on: the left level holds
	};
	for (auto const &c : cases) {
		TearDown();
		SetUp();
		pwm->sys_regs[24] = c.modes;
		pwm->sys_regs[25] = 1024;
		pwm->pwm_out[0] = pwm->pwm_out[1] = 7;
		for (int i = 0; i < 2; i++) {
			push(false, 256);   // left: -128 of 1024
			push(true, 768);    // right: +128
		}
		ASSERT_EQ(ticks_to_period_end(), 4095u);
		EXPECT_EQ(pwm->pwm_out[0], c.out_l) << std::hex << c.modes;
		EXPECT_EQ(pwm->pwm_out[1], c.out_r) << std::hex << c.modes;
	}
}

// The interrupt comes every TM periods (TM 0 as 16), on both CPUs.
TEST_F(PwmTest, TimerInterruptEveryTmPeriods)
{
	for (uint16_t tm : {0, 1, 5, 15}) {
		TearDown();
		SetUp();
		pwm->sys_regs[24] = (uint16_t)(tm << 8 | 0x5);
		pwm->sys_regs[25] = 20;   // 18-clock periods
		std::vector<uint32_t> at;
		uint32_t periods = 0;
		for (uint32_t i = 0; i < 4095 + 18 * 80 && at.size() < 4; i++) {
			uint8_t before = pwm->pwm_int_countdown;
			ticks(1);
			periods += pwm->pwm_int_countdown != before || pwm->pwm_int_pending[0];
			if (pwm->pwm_int_pending[0]) {
				EXPECT_EQ(pwm->pwm_int_pending[1], 1);
				at.push_back(periods);
				pwm->pwm_int_pending[0] = pwm->pwm_int_pending[1] = 0;
			}
		}
		ASSERT_EQ(at.size(), 4u) << "TM " << tm;
		EXPECT_EQ(at[0], 16u) << "the first interrupt counts from a zero countdown";
		for (size_t i = 1; i < at.size(); i++) {
			EXPECT_EQ(at[i] - at[i - 1], tm ? tm : 16u) << "TM " << tm;
		}
	}
}

// A run to 1 unit past the PWM's time advances one whole clock.
TEST_F(PwmTest, RunsInWholeClocks)
{
	s32x_pwm_run(pwm, 1);
	EXPECT_EQ(pwm->pwm_cycle, 7u);
	s32x_pwm_run(pwm, 7);
	EXPECT_EQ(pwm->pwm_cycle, 7u);
	s32x_pwm_run(pwm, 15);
	EXPECT_EQ(pwm->pwm_cycle, 21u);
}

// ---- DMA request ----------------------------------------------------------------------

// With RTP, DREQ1 follows the FIFOs the active sources read: raised unless one
// of them is full or a source is 3; without RTP nothing changes.
TEST_F(PwmTest, DmaRequestFollowsTheReadFifos)
{
	struct {
		uint16_t control;
		bool left_full, right_full;
		uint8_t want;
	} const cases[] = {
		{RTP | 0x5, false, false, 1}, {RTP | 0x5, true, false, 0},  {RTP | 0x5, false, true, 0},
		{RTP | 0x1, false, true, 1},  {RTP | 0x9, false, true, 1},  {RTP | 0x8, true, false, 0},
		{RTP | 0x6, true, false, 1},  {RTP | 0xD, false, false, 0}, {RTP | 0x3, false, false, 0},
		{0x5, false, false, 9},       // RTP clear: left as it was
	};
	for (auto const &c : cases) {
		TearDown();
		SetUp();
		((sh7095_state *)main_rig->cpu->peripherals)->dreq[1] = 9;
		((sh7095_state *)sub_rig->cpu->peripherals)->dreq[1] = 9;
		pwm->sys_regs[24] = c.control;
		for (int i = 0; i < 3; i++) {
			if (c.left_full) {
				push(false, 1);
			}
			if (c.right_full) {
				push(true, 1);
			}
		}
		maybe_update_pwm_dreq(pwm);
		EXPECT_EQ(dreq(main_rig), c.want) << std::hex << c.control << " " << c.left_full << c.right_full;
		EXPECT_EQ(dreq(sub_rig), c.want) << std::hex << c.control << " " << c.left_full << c.right_full;
	}
}

// Every period end raises DREQ1 with RTP, full FIFOs or not; the next write
// that leaves a read FIFO full drops it again.
TEST_F(PwmTest, DmaRequestAtEveryPeriodEnd)
{
	pwm->sys_regs[24] = RTP | 0x1;   // left from the left FIFO only
	pwm->sys_regs[25] = 50;
	for (int i = 0; i < 3; i++) {
		push(false, 10);
	}
	maybe_update_pwm_dreq(pwm);
	EXPECT_EQ(dreq(main_rig), 0);
	ASSERT_EQ(ticks_to_period_end(), 4095u);
	EXPECT_EQ(dreq(main_rig), 1);
	EXPECT_EQ(dreq(sub_rig), 1);
	push(false, 10);
	maybe_update_pwm_dreq(pwm);
	EXPECT_EQ(dreq(main_rig), 0);
	// Right FIFO full but unread: the request still rises at the period end.
	for (int i = 0; i < 3; i++) {
		push(true, 10);
	}
	ASSERT_EQ(ticks_to_period_end(), 48u);
	EXPECT_EQ(dreq(main_rig), 1);
}

// ---- the sound ---------------------------------------------------------------------

// A square wave of 10 periods at the top and 10 at the bottom of a 1,048
// cycle, fed on every DMA request, comes out at 23,011,361 / 20,920 Hz as
// samples of +-16,384 (64 clocks of +-256) at 359,552.5 samples a second.
TEST_F(PwmTest, SquareWaveAtTheAudioSource)
{
	pwm->sys_regs[24] = RTP | 0x5;
	pwm->sys_regs[25] = 1048;
	maybe_update_pwm_dreq(pwm);
	uint32_t fed = 0;
	uint32_t const clocks = 4096 + 20920 * 12;
	for (uint32_t done = 0; done < clocks; done += 97) {
		// The DMA channel answers the request until a FIFO is full.
		for (int guard = 0; dreq(main_rig) && guard < 4; guard++) {
			uint16_t v = (fed / 10) % 2 ? 0 : 1048;
			fed++;
			push(false, v);
			push(true, v);
			maybe_update_pwm_dreq(pwm);
		}
		ticks(97);
		collect();
	}
	ASSERT_GT(left.size(), 3900u);
	EXPECT_EQ(left, right);
	EXPECT_EQ(*std::max_element(left.begin(), left.end()), 16384);
	EXPECT_EQ(*std::min_element(left.begin(), left.end()), -16384);
	// Rising edges through zero, one per wave period of 20,920 / 64 samples.
	std::vector<size_t> rises;
	for (size_t i = 1; i < left.size(); i++) {
		if (left[i - 1] < 0 && left[i] >= 0) {
			rises.push_back(i);
		}
	}
	ASSERT_GE(rises.size(), 8u);
	double mean = double(rises.back() - rises[1]) / double(rises.size() - 2);
	EXPECT_NEAR(mean, 20920.0 / 64, 0.5);
	for (size_t i = 2; i < rises.size(); i++) {
		EXPECT_NEAR(double(rises[i] - rises[i - 1]), 20920.0 / 64, 1.0);
	}
}

// With both outputs off the levels hold and the samples keep coming.
TEST_F(PwmTest, OutputsOffHoldTheirLevels)
{
	pwm->sys_regs[25] = 10;
	push(false, 0);
	pwm->pwm_out[0] = 100;
	pwm->pwm_out[1] = -50;
	ticks(1);   // the first tick ends the empty first sample
	collect();
	left.clear();
	right.clear();
	ticks(64 * 10);
	collect();
	ASSERT_EQ(left.size(), 10u);
	for (size_t i = 0; i < left.size(); i++) {
		EXPECT_EQ(left[i], 6400);
		EXPECT_EQ(right[i], -3200);
	}
	EXPECT_EQ(pwm->sys_regs[26], 0) << "nothing popped";
}
