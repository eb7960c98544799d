// YM2612: pitch, envelopes, SSG-EG, LFO, timers and CSM, the DAC and the
// zero offset measured from the chip's output; ports, busy and status hold;
// algorithm routing; save-state continuity and older layouts; the VGM dump
// and the channel WAVE logs. Owner: ym2612 tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/test_support.h"
#include "core/serialize.h"
#include "core/util.h"
#include "sound/render_audio.h"
#include "sound/vgm.h"
#include "sound/ym2612.h"

namespace {

uint32_t const MD_CLOCK       = 53693175;
uint32_t const MD_DIVIDER     = 7;
uint32_t const SAMPLE_CLOCKS  = MD_DIVIDER * 144;          // master clocks per sample
double const   FS             = double(MD_CLOCK) / SAMPLE_CLOCKS;

// Register-slot index (0x30 + 4 x slot) of each operator name, and its key bit.
enum { S1 = 0, S3 = 1, S2 = 2, S4 = 3 };
uint8_t const KEY_BIT[4] = {0x10, 0x40, 0x20, 0x80};

ym2612_context *new_chip(uint8_t options = 0)
{
	ym2612_context *ym = static_cast<ym2612_context *>(calloc(1, sizeof(ym2612_context)));
	ym_init(ym, MD_CLOCK, MD_DIVIDER, options);
	// Pass the samples through the source untouched: no filter, one output
	// frame per input frame.
	ym->audio->lowpass_alpha = 65536;
	ym->audio->inc           = 1ull << 30;
	return ym;
}

void reg(ym2612_context *ym, int part, uint8_t r, uint8_t v)
{
	if (part) {
		ym_address_write_part2(ym, r);
	} else {
		ym_address_write_part1(ym, r);
	}
	ym_data_write(ym, v);
}

// Channel-relative register: bank and channel offset from the channel 0-5.
void creg(ym2612_context *ym, int ch, uint8_t base, uint8_t v)
{
	reg(ym, ch / 3, uint8_t(base + ch % 3), v);
}

// Operator register of register slot `slot` of channel `ch`.
void oreg(ym2612_context *ym, int ch, int slot, uint8_t base, uint8_t v)
{
	reg(ym, ch / 3, uint8_t(base + slot * 4 + ch % 3), v);
}

uint8_t key_code(int ch)
{
	return uint8_t(ch < 3 ? ch : ch + 1);
}

void key(ym2612_context *ym, int ch, uint8_t bits)
{
	reg(ym, 0, 0x28, uint8_t(bits | key_code(ch)));
}

void set_frequency(ym2612_context *ym, int ch, uint16_t fnum, int block)
{
	creg(ym, ch, 0xA4, uint8_t(block << 3 | fnum >> 8));
	creg(ym, ch, 0xA0, uint8_t(fnum));
}

// One audible operator in slot `slot` of channel `ch` (algorithm 7, the
// others at total level 127), full level at once and held.
void sine_voice(ym2612_context *ym, int ch, int slot, uint16_t fnum, int block, int mul, int dt)
{
	creg(ym, ch, 0xB0, 0x07);
	creg(ym, ch, 0xB4, 0xC0);
	for (int s = 0; s < 4; s++) {
		oreg(ym, ch, s, 0x40, s == slot ? 0 : 0x7F);
	}
	oreg(ym, ch, slot, 0x30, uint8_t(dt << 4 | mul));
	oreg(ym, ch, slot, 0x50, 0x1F);
	oreg(ym, ch, slot, 0x60, 0x00);
	oreg(ym, ch, slot, 0x70, 0x00);
	oreg(ym, ch, slot, 0x80, 0x0F);
	set_frequency(ym, ch, fnum, block);
	key(ym, ch, KEY_BIT[slot]);
}

// Runs whole samples, calling `each` after every one.
template <typename F> void run_samples(ym2612_context *ym, int n, F each)
{
	for (int i = 0; i < n; i++) {
		ym_run(ym, ym->current_cycle + SAMPLE_CLOCKS);
		each(i);
	}
}

void run_samples(ym2612_context *ym, int n)
{
	ym_run(ym, ym->current_cycle + n * SAMPLE_CLOCKS);
}

// The stereo frames the chip handed its source since `pos`.
struct tap {
	uint32_t         pos = 0;
	std::vector<int> left, right;

	void drain(audio_source *src)
	{
		while (pos != src->buffer_pos) {
			left.push_back(src->buffer[pos]);
			right.push_back(src->buffer[pos + 1]);
			pos = (pos + 2) & src->mask;
		}
	}
};

// Frequency from the rising zero crossings (linearly interpolated) of a
// signal taken at FS.
double measure_frequency(std::vector<int> const &s)
{
	double mean = 0;
	for (int v : s) {
		mean += v;
	}
	mean /= double(s.size());
	std::vector<double> crossings;
	for (size_t i = 1; i < s.size(); i++) {
		double a = s[i - 1] - mean, b = s[i] - mean;
		if (a < 0 && b >= 0) {
			crossings.push_back(double(i - 1) + a / (a - b));
		}
	}
	if (crossings.size() < 3) {
		return 0;
	}
	return double(crossings.size() - 1) / (crossings.back() - crossings.front()) * FS;
}

struct Ym2612Test : testing::Test {
	ym2612_context *ym = nullptr;

	void SetUp() override
	{
		render_audio_initialized(AUDIO_FORMAT_NONE, 48000, 2, 512, 2);
		ym = new_chip();
	}
	void TearDown() override
	{
		ym_free(ym);
	}
	void fresh(uint8_t options = 0)
	{
		ym_free(ym);
		ym = new_chip(options);
	}
};

} // namespace

// The operator tables give the documented log-sine and exponent curves: a
// sine of peak 8168 (one ulp of the 13-bit output for the table rounding).
TEST_F(Ym2612Test, SineOperatorShape)
{
	for (int i = 0; i < 1024; i++) {
		double expected = 8168 * sin((2 * i + 1) * M_PI / 1024);
		EXPECT_NEAR(ym_sine(uint16_t(i), 0, 0), expected, 8168 * 0.003 + 2) << i;
	}
	EXPECT_EQ(ym_sine(255, 0, 0), 8168);
	EXPECT_EQ(ym_sine(767, 0, 0), -8168);
	// 256 attenuation units halve the level; modulation shifts the phase.
	EXPECT_EQ(ym_sine(255, 0, 256), 4084);
	EXPECT_EQ(ym_sine(0, 255, 0), 8168);
	EXPECT_EQ(ym_sine(0, -257, 0), -8168);
	EXPECT_EQ(ym_sine(255, 0, 0xFFC), 0);
}

// Pitch = F-number x 2^(block - 1) x FS / 2^20 x MUL (MUL 0 is one half), the
// detune of the data sheet's table added or subtracted before MUL.
TEST_F(Ym2612Test, PitchFromOutput)
{
	struct {
		uint16_t fnum;
		int      block, mul, dt;
		double   units;   // F-number x 2^(block - 1) with detune, before MUL
	} const cases[] = {
		{1084, 4, 1, 0, 8672},         // A4, 440.5 Hz
		{1084, 1, 1, 0, 1084},
		{2047, 0, 1, 0, 1023},         // block 0 drops the lowest F-number bit
		{1084, 4, 0, 0, 8672},
		{1084, 4, 15, 0, 8672},
		{1084, 4, 1, 3, 8672 + 9},     // keycode 18: detunes 3, 6, 9
		{1084, 4, 1, 2, 8672 + 6},
		{1084, 4, 1, 5, 8672 - 3},
		{1084, 4, 1, 7, 8672 - 9},
		{300, 2, 3, 1, 600 + 1},       // keycode 8: detune 1
	};
	for (auto const &c : cases) {
		fresh();
		ym_enable_zero_offset(ym, 0);
		sine_voice(ym, 4, S4, c.fnum, c.block, c.mul, c.dt);
		tap t;
		t.pos = ym->audio->buffer_pos;
		run_samples(ym, 20000, [&](int i) {
			if (i % 1000 == 999) {
				t.drain(ym->audio);
			}
		});
		double mul      = c.mul ? c.mul : 0.5;
		double expected = c.units * mul * FS / 1048576.0;
		double measured = measure_frequency(t.left);
		EXPECT_NEAR(measured / expected, 1.0, 5e-5)
		    << "fnum " << c.fnum << " block " << c.block << " mul " << c.mul << " dt " << c.dt << ": " << measured
		    << " Hz, expected " << expected;
		EXPECT_EQ(t.left, t.right);
	}
}

// Envelope times from key-on with the documented generator: one update every
// 3 samples, rates below 48 updating every 2^((47 - rate) / 4) updates with
// the table's mean step, in 10-bit units of attenuation.
TEST_F(Ym2612Test, DecayAndReleaseTimes)
{
	auto mean_step = [](int r) {
		static double const row_mean[8] = {4 / 8.0, 5 / 8.0, 6 / 8.0, 7 / 8.0, 1, 10 / 8.0, 12 / 8.0, 14 / 8.0};
		if (r >= 60) {
			return 8.0;
		}
		if (r >= 48) {
			return row_mean[4 + (r & 3)] * (1 << ((r - 48) >> 2));
		}
		return row_mean[r & 3] / (1 << ((47 - r) >> 2));
	};
	struct {
		bool release;
		int  value;   // DR, or RR
	} const cases[] = {
		{false, 20}, {false, 22}, {false, 23}, {false, 26}, {false, 31},
		{true, 8},   {true, 10},  {true, 15},
	};
	for (auto const &c : cases) {
		fresh();
		sine_voice(ym, 0, S4, 0, 0, 1, 0);   // keycode 0, KS 0
		ym_operator *op = ym->operators + 3;
		int rate;
		int units;   // 10-bit steps to silence
		if (c.release) {
			oreg(ym, 0, S4, 0x80, uint8_t(c.value));
			run_samples(ym, 10);
			ASSERT_EQ(op->envelope, 0);
			key(ym, 0, 0);
			rate  = 2 * (2 * c.value + 1);
			units = 512;   // a release past half attenuation drops to silence
		} else {
			oreg(ym, 0, S4, 0x60, uint8_t(c.value));
			oreg(ym, 0, S4, 0x80, 0xFF);
			key(ym, 0, 0);
			run_samples(ym, 1);
			key(ym, 0, KEY_BIT[S4]);
			rate  = 2 * c.value;
			units = 1023;
		}
		int samples = -1;
		run_samples(ym, 60000, [&](int i) {
			if (samples < 0 && op->envelope == YM_MAX_ENVELOPE) {
				samples = i + 1;
			}
		});
		double expected = units / mean_step(rate) * 3;
		double slack    = expected * 0.01 + 3 * (rate < 48 ? 2 << ((47 - rate) >> 2) : 2);
		EXPECT_NEAR(samples, expected, slack) << (c.release ? "RR " : "DR ") << c.value;
	}
}

// Attack is exponential, twice as fast for every 4 rate steps, and instant
// from rate 62 (AR 31, or a high keycode with key scaling).
TEST_F(Ym2612Test, AttackTimes)
{
	// Samples from key-on to full level; 0 when it is there at once, -1 when never.
	auto attack_samples = [&](int ar, int ks, uint16_t fnum, int block) {
		fresh();
		sine_voice(ym, 1, S1, fnum, block, 1, 0);
		key(ym, 1, 0);
		oreg(ym, 1, S1, 0x50, uint8_t(ks << 6 | ar));
		run_samples(ym, 400);
		ym_operator *op = ym->operators + 4;
		EXPECT_EQ(op->envelope, YM_MAX_ENVELOPE);
		key(ym, 1, KEY_BIT[S1]);
		if (op->env_phase != YM_ATTACK) {
			EXPECT_EQ(op->envelope, 0);
			return 0;
		}
		int samples = -1, half = -1;
		run_samples(ym, 40000, [&](int i) {
			if (half < 0 && op->envelope <= 0x800) {
				half = i + 1;
			}
			if (samples < 0 && op->env_phase != YM_ATTACK) {
				samples = i + 1;
			}
		});
		if (samples > 0) {
			// Exponential: the quieter half of the range goes by fastest.
			EXPECT_LT(half, samples / 2) << ar;
			EXPECT_EQ(op->envelope, 0);
		}
		return samples;
	};
	int prev = attack_samples(16, 0, 0, 0);
	for (int ar = 18; ar <= 26; ar += 2) {
		int now = attack_samples(ar, 0, 0, 0);
		EXPECT_NEAR(double(prev) / now, 2.0, 0.2) << "AR " << ar;
		prev = now;
	}
	EXPECT_EQ(attack_samples(31, 0, 0, 0), 0);
	// AR 16 is rate 32 plus the scaled keycode: 31 with KS 3 (instant), 31 >> 3 with KS 0.
	EXPECT_EQ(attack_samples(16, 3, 0x7FF, 7), 0);
	EXPECT_GT(attack_samples(16, 0, 0x7FF, 7), 0);
	EXPECT_EQ(attack_samples(0, 0, 0, 0), -1);
}

// Decay stops at the sustain level and the sustain rate takes over.
TEST_F(Ym2612Test, SustainLevel)
{
	sine_voice(ym, 2, S4, 0x200, 3, 1, 0);
	oreg(ym, 2, S4, 0x60, 28);
	oreg(ym, 2, S4, 0x80, 0x4F);   // SL 4: 0x200
	key(ym, 2, 0);
	run_samples(ym, 1);
	key(ym, 2, KEY_BIT[S4]);
	run_samples(ym, 3000);
	ym_operator *op = ym->operators + 11;
	EXPECT_EQ(op->env_phase, YM_SUSTAIN);
	EXPECT_GE(op->envelope, 0x200);
	EXPECT_LT(op->envelope, 0x240);
	oreg(ym, 2, S4, 0x70, 31);
	run_samples(ym, 1000);
	EXPECT_EQ(op->envelope, YM_MAX_ENVELOPE);
}

// The eight SSG-EG shapes as the data sheet draws them, read from the output
// level: which level they start at, how they repeat or hold, and whether the
// repeats jump (saw) or turn (triangle).
TEST_F(Ym2612Test, SsgEgShapes)
{
	enum { HOLD_LOUD, HOLD_QUIET, REPEAT };
	struct {
		uint8_t ssg;
		bool    starts_loud;
		int     tail;
		bool    jumps_up, jumps_down;
	} const cases[] = {
		{0x8, true, REPEAT, true, false},        // \\\\ .
		{0x9, true, HOLD_QUIET, false, false},   // \___
		{0xA, true, REPEAT, false, false},       // \/\/
		{0xB, true, HOLD_LOUD, true, false},     // \---
		{0xC, false, REPEAT, false, true},       // ////
		{0xD, false, HOLD_LOUD, false, false},   // /---
		{0xE, false, REPEAT, false, false},      // /\/\ .
		{0xF, false, HOLD_QUIET, false, true},   // /___
	};
	int const window = 32;
	for (auto const &c : cases) {
		fresh();
		ym_enable_zero_offset(ym, 0);
		sine_voice(ym, 0, S4, 0x400, 6, 1, 0);   // about 1.6 kHz: many periods per window
		key(ym, 0, 0);
		oreg(ym, 0, S4, 0x60, 24);
		oreg(ym, 0, S4, 0x80, 0xFF);
		oreg(ym, 0, S4, 0x90, c.ssg);
		run_samples(ym, 1);
		key(ym, 0, KEY_BIT[S4]);
		std::vector<int> peaks;
		int peak = 0;
		run_samples(ym, window * 80, [&](int i) {
			peak = std::max(peak, std::abs(int(ym->channels[0].output)));
			if (i % window == window - 1) {
				peaks.push_back(peak);
				peak = 0;
			}
		});
		auto loud  = [](int p) { return p > 4000; };
		auto quiet = [](int p) { return p < 300; };
		std::string label = "SSG " + std::to_string(c.ssg);
		EXPECT_EQ(loud(peaks[0]), c.starts_loud) << label << " first " << peaks[0];
		EXPECT_EQ(quiet(peaks[0]), !c.starts_loud) << label << " first " << peaks[0];
		std::vector<int> tail(peaks.end() - 20, peaks.end());
		bool jumped_up = false, jumped_down = false;
		int  swings    = 0;
		for (size_t i = 1; i < peaks.size(); i++) {
			jumped_up |= quiet(peaks[i - 1]) && loud(peaks[i]);
			jumped_down |= loud(peaks[i - 1]) && quiet(peaks[i]);
			swings += loud(peaks[i]) != loud(peaks[i - 1]);
		}
		switch (c.tail) {
		case HOLD_LOUD:
			EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), loud)) << label;
			break;
		case HOLD_QUIET:
			EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), quiet)) << label;
			break;
		case REPEAT:
			EXPECT_GE(swings, 6) << label;
			break;
		}
		EXPECT_EQ(jumped_up, c.jumps_up) << label;
		EXPECT_EQ(jumped_down, c.jumps_down) << label;
	}
}

// AM: the depth of AMS 3 is 11.8 dB and the LFO at setting 7 steps every 6
// samples, 128 steps a period. PM: PMS 7 swings a high F-number by about
// +-80 cents.
TEST_F(Ym2612Test, LfoAmplitudeAndPitch)
{
	ym_enable_zero_offset(ym, 0);
	sine_voice(ym, 0, S4, 0x400, 6, 1, 0);
	oreg(ym, 0, S4, 0x60, 0x80);   // AM on, DR 0
	creg(ym, 0, 0xB4, 0xC0 | 3 << 4);
	reg(ym, 0, 0x22, 0x08 | 7);
	int const window = 12;
	std::vector<int> peaks;
	int peak = 0;
	run_samples(ym, 768 * 4, [&](int i) {
		peak = std::max(peak, std::abs(int(ym->channels[0].output)));
		if (i % window == window - 1) {
			peaks.push_back(peak);
			peak = 0;
		}
	});
	int hi = *std::max_element(peaks.begin(), peaks.end());
	int lo = *std::min_element(peaks.begin(), peaks.end());
	EXPECT_NEAR(20 * log10(double(hi) / lo), 11.8, 0.5);
	// Quietest windows recur once per LFO period.
	std::vector<size_t> lows;
	for (size_t i = 0; i < peaks.size(); i++) {
		if (peaks[i] == lo && (lows.empty() || i - lows.back() > 10)) {
			lows.push_back(i);
		}
	}
	ASSERT_GE(lows.size(), 3u);
	EXPECT_NEAR(double(lows[2] - lows[1]) * window, 768, window);

	fresh();
	// 0x6FF: the modulated 12-bit F-number stays clear of its wrap-around.
	sine_voice(ym, 0, S4, 0x6FF, 4, 1, 0);
	uint32_t base = ym->operators[3].phase_inc;
	creg(ym, 0, 0xB4, 0xC0 | 7);
	reg(ym, 0, 0x22, 0x08 | 7);
	uint32_t lo_inc = UINT32_MAX, hi_inc = 0;
	run_samples(ym, 800, [&](int) {
		lo_inc = std::min(lo_inc, ym->operators[3].phase_inc);
		hi_inc = std::max(hi_inc, ym->operators[3].phase_inc);
	});
	EXPECT_NEAR(1200 * log2(double(hi_inc) / base), 80, 5);
	EXPECT_NEAR(1200 * log2(double(lo_inc) / base), -80, 5);
	// Switching the LFO off returns to the plain pitch.
	reg(ym, 0, 0x22, 0);
	run_samples(ym, 2);
	EXPECT_EQ(ym->operators[3].phase_inc, base);
}

// Timer A counts samples (period 1024 - load), timer B sixteen samples
// (period 16 x (256 - load)); the first overflow after a start raises no flag.
TEST_F(Ym2612Test, TimerPeriodsAndFlags)
{
	struct {
		bool     timer_b;
		uint16_t load;
		int      period;
	} const cases[] = {
		{false, 0, 1024}, {false, 1000, 24}, {false, 1023, 1}, {false, 0x2AA, 1024 - 0x2AA},
		{true, 0, 4096},  {true, 200, 896},  {true, 255, 16},
	};
	for (auto const &c : cases) {
		fresh();
		uint8_t flag = c.timer_b ? YM_STATUS_TIMER_B : YM_STATUS_TIMER_A;
		if (c.timer_b) {
			reg(ym, 0, 0x26, uint8_t(c.load));
			reg(ym, 0, 0x27, 0x0A);
		} else {
			reg(ym, 0, 0x24, uint8_t(c.load >> 2));
			reg(ym, 0, 0x25, uint8_t(c.load & 3));
			reg(ym, 0, 0x27, 0x05);
		}
		std::vector<int> flagged;
		run_samples(ym, c.period * 4 + 40, [&](int i) {
			if (ym_read_status(ym, ym->current_cycle, 0) & flag) {
				flagged.push_back(i);
				reg(ym, 0, 0x27, c.timer_b ? 0x2A : 0x15);   // reset the flag, keep running
			}
		});
		ASSERT_GE(flagged.size(), 3u) << c.load;
		EXPECT_GE(flagged[0], c.period - 1) << c.load;
		for (size_t i = 1; i < flagged.size(); i++) {
			EXPECT_EQ(flagged[i] - flagged[i - 1], c.period) << (c.timer_b ? "B " : "A ") << c.load;
		}
	}
	// Without the enable bit the timer runs but raises no flag.
	fresh();
	reg(ym, 0, 0x24, 0xFF);
	reg(ym, 0, 0x27, 0x01);
	run_samples(ym, 100);
	EXPECT_EQ(ym_read_status(ym, ym->current_cycle, 0) & 3, 0);
}

// CSM: each timer A overflow keys channel 3's operators on for one sample;
// operators the game keyed on itself are not touched.
TEST_F(Ym2612Test, CsmKeyOn)
{
	for (int s = 0; s < 4; s++) {
		oreg(ym, 2, s, 0x50, 0x1F);
		oreg(ym, 2, s, 0x80, 0x0F);
	}
	key(ym, 2, KEY_BIT[S1]);
	reg(ym, 0, 0x24, 0xFF);
	reg(ym, 0, 0x25, 0x00);   // load 1020: period 4
	reg(ym, 0, 0x27, 0x85);   // CSM, timer A running with its flag
	int keyed = 0;
	run_samples(ym, 41, [&](int) {
		ym_operator *ops = ym->operators + 8;
		EXPECT_NE(ops[S1].env_phase, YM_RELEASE);
		if (ym->csm_keyon) {
			keyed++;
			EXPECT_NE(ops[S3].env_phase, YM_RELEASE);
			EXPECT_NE(ops[S4].env_phase, YM_RELEASE);
			// A key write while CSM holds the operators does not restart them.
			ops[S4].phase_counter = 12345 << 10;
			key(ym, 2, KEY_BIT[S1]);
			EXPECT_EQ(ops[S4].phase_counter, 12345u << 10);
		} else {
			EXPECT_EQ(ops[S3].env_phase, YM_RELEASE);
			EXPECT_EQ(ops[S2].env_phase, YM_RELEASE);
		}
	});
	EXPECT_EQ(keyed, 11);   // samples 0, 4, ..., 40
	// Leaving CSM mode releases a CSM key-on in force.
	while (!ym->csm_keyon) {
		run_samples(ym, 1);
	}
	reg(ym, 0, 0x27, 0x05);
	EXPECT_EQ(ym->csm_keyon, 0);
	EXPECT_EQ(ym->operators[8 + S4].env_phase, YM_RELEASE);
	EXPECT_NE(ym->operators[8 + S1].env_phase, YM_RELEASE);
}

// The DAC replaces channel 6 with (value - 128) << 6 and stops its
// operators; the output scale and the zero offset apply as to any channel.
TEST_F(Ym2612Test, DacLevels)
{
	for (int ch = 0; ch < 6; ch++) {
		creg(ym, ch, 0xB4, 0xC0);
	}
	reg(ym, 0, 0x2B, 0x80);
	int const silent = 5 * (112 * 79 / 120);   // five channels at rest, zero offset on
	for (int value : {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF}) {
		reg(ym, 0, 0x2A, uint8_t(value));
		tap t;
		t.pos = ym->audio->buffer_pos;
		run_samples(ym, 4);
		t.drain(ym->audio);
		int out  = (value - 128) << 6;
		int v    = out >= 0 ? out + 112 : out - 112;
		int full = v * 79 / 120;
		EXPECT_EQ(t.left.back(), silent + full) << value;
		EXPECT_EQ(t.right.back(), silent + full) << value;
	}
	// Channel 6's operators do not run while the DAC is on.
	uint32_t phase = ym->operators[20].phase_counter;
	oreg(ym, 5, S1, 0x30, 0x01);
	set_frequency(ym, 5, 0x400, 4);
	run_samples(ym, 10);
	EXPECT_EQ(ym->operators[20].phase_counter, phase);
	// Writes to 0x2A while the DAC is off change nothing.
	reg(ym, 0, 0x2B, 0x00);
	reg(ym, 0, 0x2A, 0x10);
	EXPECT_EQ(ym->channels[5].output, (0xFF - 128) << 6);
}

// A side switched off still carries the zero-offset step and 1/60 of the
// signal; without the zero offset it is silent and the scale is 2/3.
TEST_F(Ym2612Test, ZeroOffsetLeakage)
{
	reg(ym, 0, 0x2B, 0x80);
	creg(ym, 5, 0xB4, 0x40);   // channel 6 right only
	for (int value : {0x00, 0x40, 0xC0, 0xFF}) {
		reg(ym, 0, 0x2A, uint8_t(value));
		tap t;
		t.pos = ym->audio->buffer_pos;
		run_samples(ym, 3);
		t.drain(ym->audio);
		int out  = (value - 128) << 6;
		int v    = out >= 0 ? out + 112 : out - 112;
		int z    = 112 * 79 / 120;
		int rest = 5 * (z + 112 * 79 / 7200);   // five silent channels with both sides off
		EXPECT_EQ(t.left.back(), rest + (v >= 0 ? z : -z) + v * 79 / 7200) << value;
		EXPECT_EQ(t.right.back(), rest + v * 79 / 120) << value;
	}
	ym_enable_zero_offset(ym, 0);
	reg(ym, 0, 0x2A, 0xFF);
	tap t;
	t.pos = ym->audio->buffer_pos;
	run_samples(ym, 3);
	t.drain(ym->audio);
	EXPECT_EQ(t.left.back(), 0);
	EXPECT_EQ(t.right.back(), (127 << 6) * 2 / 3);
}

// Busy rises one FM step after a data write and lasts 32 steps; every data
// write starts it, even one the chip ignores.
TEST_F(Ym2612Test, BusyFlagTiming)
{
	run_samples(ym, 3);
	EXPECT_EQ(ym_read_status(ym, ym->current_cycle, 0), 0);   // no write yet
	struct {
		int     part;
		uint8_t r;
	} const writes[] = {{0, 0x30}, {0, 0xB8}, {1, 0x21}, {0, 0x20}};
	for (auto const &w : writes) {
		uint32_t c = ym->current_cycle;
		reg(ym, w.part, w.r, 0x55);
		struct {
			uint32_t offset;
			bool     busy;
		} const reads[] = {{0, false}, {41, false}, {42, true}, {42 + 1343, true}, {42 + 1344, false}};
		for (auto const &rd : reads) {
			EXPECT_EQ(ym_read_status(ym, c + rd.offset, 0) & YM_STATUS_BUSY, rd.busy ? YM_STATUS_BUSY : 0)
			    << int(w.r) << " +" << rd.offset;
		}
		run_samples(ym, 2);
	}
	// Ignored writes leave every register image alone.
	EXPECT_EQ(ym->part1_regs[0x30 - 0x21], 0x55);
	EXPECT_EQ(std::count(ym->part1_regs, ym->part1_regs + sizeof(ym->part1_regs), 0x55), 1);
	EXPECT_EQ(std::count(ym->part2_regs, ym->part2_regs + sizeof(ym->part2_regs), 0x55), 0);
}

// A discrete chip answers status only on port 0; ports 1-3 repeat the last
// port-0 status for a while, then read 0. An integrated chip answers on all.
TEST_F(Ym2612Test, StatusHold)
{
	reg(ym, 0, 0x24, 0xFF);
	reg(ym, 0, 0x25, 0x03);
	reg(ym, 0, 0x27, 0x05);
	run_samples(ym, 4);
	uint32_t t = ym->current_cycle + 5000;
	EXPECT_EQ(ym_read_status(ym, t, 2), 0);   // nothing read on port 0 yet
	EXPECT_EQ(ym_read_status(ym, t, 0), YM_STATUS_TIMER_A);
	EXPECT_EQ(ym_read_status(ym, t + 1, 2), YM_STATUS_TIMER_A);
	uint32_t hold = 42 * 225000;   // 9,450,000 master clocks
	EXPECT_EQ(ym_read_status(ym, t + hold, 1), YM_STATUS_TIMER_A);
	EXPECT_EQ(ym_read_status(ym, t + hold + 1, 3), 0);
	EXPECT_EQ(ym->last_status, 0);
	EXPECT_EQ(ym_read_status(ym, t + hold + 2, 2), 0);

	fresh(YM_OPT_INTEGRATED);
	reg(ym, 0, 0x24, 0xFF);
	reg(ym, 0, 0x25, 0x03);
	reg(ym, 0, 0x27, 0x05);
	run_samples(ym, 4);
	for (uint32_t port = 0; port < 4; port++) {
		EXPECT_EQ(ym_read_status(ym, ym->current_cycle + 2000, port), YM_STATUS_TIMER_A) << port;
	}
}

// A rebase moves every cycle field down; "none" stays none, and a field the
// rebase passes becomes none.
TEST_F(Ym2612Test, CycleRebase)
{
	run_samples(ym, 100);
	reg(ym, 0, 0x30, 1);
	uint32_t now = ym->current_cycle;
	ym_read_status(ym, now + 10, 0);
	ym_adjust_cycles(ym, now - 50);
	EXPECT_EQ(ym->current_cycle, 50u);
	EXPECT_EQ(ym->write_cycle, 50u);
	EXPECT_EQ(ym->busy_start, 50u + 42);
	EXPECT_EQ(ym->last_status_cycle, 60u);
	ym_adjust_cycles(ym, 55);
	EXPECT_EQ(ym->write_cycle, UINT32_MAX);
	EXPECT_EQ(ym->busy_start, 37u);
	EXPECT_EQ(ym->last_status_cycle, 5u);
	ym->last_status = 0x80;
	ym_adjust_cycles(ym, 40);
	EXPECT_EQ(ym->last_status_cycle, UINT32_MAX);
	EXPECT_EQ(ym->last_status, 0);
	EXPECT_EQ(ym->busy_start, UINT32_MAX);
}

// Key register: value & 3 = 3 is no channel; 4-6 select channels 4-6.
TEST_F(Ym2612Test, KeyRegister)
{
	for (int s = 0; s < 24; s++) {
		oreg(ym, s / 4, s % 4, 0x50, 0x1F);
	}
	reg(ym, 0, 0x28, 0xF3);
	reg(ym, 0, 0x28, 0xF7);
	for (int op = 0; op < 24; op++) {
		EXPECT_EQ(ym->operators[op].env_phase, YM_RELEASE) << op;
	}
	reg(ym, 0, 0x28, 0xF4);
	for (int op = 0; op < 24; op++) {
		EXPECT_EQ(ym->operators[op].env_phase != YM_RELEASE, op / 4 == 3) << op;
	}
	reg(ym, 0, 0x28, 0x22);   // channel 3, S2 only
	EXPECT_NE(ym->operators[8 + S2].env_phase, YM_RELEASE);
	EXPECT_EQ(ym->operators[8 + S1].env_phase, YM_RELEASE);
	reg(ym, 0, 0x28, 0x04);
	for (int op = 12; op < 16; op++) {
		EXPECT_EQ(ym->operators[op].env_phase, YM_RELEASE) << op;
	}
}

// Which operators feed which, and which are heard, per the data sheet's
// algorithm diagrams: checked by switching operators on and off.
TEST_F(Ym2612Test, AlgorithmRouting)
{
	struct {
		std::vector<std::pair<int, int>> edges;
		std::vector<int>                 carriers;
	} const algorithms[8] = {
		{{{S1, S2}, {S2, S3}, {S3, S4}}, {S4}},
		{{{S1, S3}, {S2, S3}, {S3, S4}}, {S4}},
		{{{S2, S3}, {S1, S4}, {S3, S4}}, {S4}},
		{{{S1, S2}, {S2, S4}, {S3, S4}}, {S4}},
		{{{S1, S2}, {S3, S4}}, {S2, S4}},
		{{{S1, S2}, {S1, S3}, {S1, S4}}, {S2, S3, S4}},
		{{{S1, S2}}, {S2, S3, S4}},
		{{}, {S1, S2, S3, S4}},
	};
	// Outputs of operator `watch` and of the channel with only the listed operators audible.
	auto run_with = [&](int algorithm, std::vector<int> audible, int watch, std::vector<int> *channel_out) {
		fresh();
		ym_enable_zero_offset(ym, 0);
		creg(ym, 0, 0xB0, uint8_t(algorithm));
		creg(ym, 0, 0xB4, 0xC0);
		static uint8_t const mul[4] = {1, 3, 2, 5};
		for (int s = 0; s < 4; s++) {
			bool on = std::find(audible.begin(), audible.end(), s) != audible.end();
			oreg(ym, 0, s, 0x30, mul[s]);
			oreg(ym, 0, s, 0x40, on ? 0 : 0x7F);
			oreg(ym, 0, s, 0x50, 0x1F);
			oreg(ym, 0, s, 0x80, 0x0F);
		}
		set_frequency(ym, 0, 0x300, 4);
		key(ym, 0, 0xF0);
		std::vector<int> out;
		run_samples(ym, 300, [&](int) {
			out.push_back(ym->operators[watch].output);
			if (channel_out) {
				channel_out->push_back(ym->channels[0].output);
			}
		});
		return out;
	};
	for (int alg = 0; alg < 8; alg++) {
		for (int s = 0; s < 4; s++) {
			std::vector<int> channel;
			run_with(alg, {s}, s, &channel);
			bool heard = std::any_of(channel.begin(), channel.end(), [](int v) { return v != 0; });
			bool carrier = std::find(algorithms[alg].carriers.begin(), algorithms[alg].carriers.end(), s)
			            != algorithms[alg].carriers.end();
			EXPECT_EQ(heard, carrier) << "algorithm " << alg << " slot " << s;
		}
		for (int from = 0; from < 4; from++) {
			for (int to = 0; to < 4; to++) {
				if (from == to) {
					continue;
				}
				std::vector<int> alone = run_with(alg, {to}, to, nullptr);
				std::vector<int> both  = run_with(alg, {from, to}, to, nullptr);
				bool edge = std::find(algorithms[alg].edges.begin(), algorithms[alg].edges.end(),
				                      std::make_pair(from, to)) != algorithms[alg].edges.end();
				EXPECT_EQ(alone != both, edge) << "algorithm " << alg << ": " << from << " -> " << to;
			}
		}
	}
}

namespace {

// Every channel keyed with its own patch, channel 3 in special mode with
// 11-bit F-numbers of its own, the LFO modulating, SSG-EG on one operator
// and key scaling and detune in use.
void busy_patch(ym2612_context *ym)
{
	reg(ym, 0, 0x22, 0x08 | 5);
	reg(ym, 0, 0x27, 0x40);
	static uint8_t const algorithm[6] = {3, 1, 4, 2, 5, 6};
	for (int ch = 0; ch < 6; ch++) {
		creg(ym, ch, 0xB0, uint8_t(algorithm[ch] | (ch & 1) << 4 | 0x08));
		creg(ym, ch, 0xB4, uint8_t(0xC0 | (ch & 3) << 4 | (ch + 1) % 8));
		for (int s = 0; s < 4; s++) {
			oreg(ym, ch, s, 0x30, uint8_t((s + ch) % 8 << 4 | (s * 5 + ch) % 16));
			oreg(ym, ch, s, 0x40, uint8_t(s == 3 ? 4 : 20 + s * 6));
			oreg(ym, ch, s, 0x50, uint8_t(s << 6 | (18 + ch + s)));
			oreg(ym, ch, s, 0x60, uint8_t((s & 1) << 7 | (8 + s)));
			oreg(ym, ch, s, 0x70, uint8_t(3 + ch));
			oreg(ym, ch, s, 0x80, uint8_t(0x35 + s));
		}
		set_frequency(ym, ch, uint16_t(0x2A0 + ch * 0x91), 3 + ch % 3);
		key(ym, ch, 0xF0);
	}
	oreg(ym, 4, S2, 0x90, 0x0A);
	reg(ym, 0, 0xAD, 0x25);
	reg(ym, 0, 0xA9, 0x61);
	reg(ym, 0, 0xAC, 0x2E);
	reg(ym, 0, 0xA8, 0x3C);
	reg(ym, 0, 0xAE, 0x1B);
	reg(ym, 0, 0xAA, 0x90);
	reg(ym, 0, 0x26, 0xC0);
	reg(ym, 0, 0x27, 0x4A);
}

void load(ym2612_context *ym, std::vector<uint8_t> bytes)
{
	deserialize_buffer in;
	init_deserialize(&in, bytes.data(), bytes.size());
	ym_deserialize(&in, ym);
	EXPECT_EQ(in.position, in.size);
}

// Everything the chip produces in one sample, and its phase increments.
std::vector<int> snapshot(ym2612_context *ym)
{
	std::vector<int> s;
	for (auto &ch : ym->channels) {
		s.push_back(ch.output);
	}
	for (auto &op : ym->operators) {
		s.push_back(op.output);
		s.push_back(op.envelope);
		s.push_back(int(op.phase_inc));
	}
	s.push_back(ym->status);
	return s;
}

} // namespace

// Continue versus restore: a chip loaded from a state goes on exactly as the
// saved chip does, sample for sample.
TEST_F(Ym2612Test, SaveContinueVersusRestore)
{
	busy_patch(ym);
	run_samples(ym, 3001);
	ym_run(ym, ym->current_cycle + 5 * 42);   // stop inside a sample
	std::vector<uint8_t> saved = test_section(ym_serialize, ym);
	ASSERT_EQ(saved.size(), size_t(YM_SECTION_SIZE + YM_SECTION_EXT));

	ym2612_context *other = new_chip();
	reg(other, 0, 0x22, 0x0F);   // a different chip state to load over
	reg(other, 0, 0xA4, 0x3F);
	load(other, saved);
	EXPECT_EQ(test_section(ym_serialize, other), saved);
	for (int i = 0; i < 4000; i++) {
		ym_run(ym, ym->current_cycle + SAMPLE_CLOCKS);
		ym_run(other, other->current_cycle + SAMPLE_CLOCKS);
		ASSERT_EQ(snapshot(ym), snapshot(other)) << "sample " << i;
	}
	EXPECT_EQ(test_section(ym_serialize, other), test_section(ym_serialize, ym));
	ym_free(other);
}

// States of the older, shorter layouts still load: without the trailing
// part the channel-3 frequencies take their high bits from the saved latch;
// without the status-hold part the last status is the status.
TEST_F(Ym2612Test, OlderSectionLayouts)
{
	busy_patch(ym);
	run_samples(ym, 500);
	reg(ym, 0, 0x22, 0x00);   // the older layouts do not keep the LFO position
	run_samples(ym, 2);
	ym->status = YM_STATUS_TIMER_B;
	std::vector<uint8_t> saved = test_section(ym_serialize, ym);

	ym2612_context *other = new_chip();
	load(other, std::vector<uint8_t>(saved.begin(), saved.begin() + YM_SECTION_SIZE));
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(other->ch3_supp[i].fnum, ym->ch3_supp[i].fnum) << i;
		EXPECT_EQ(other->ch3_supp[i].keycode, ym->ch3_supp[i].keycode) << i;
	}
	for (int op = 0; op < 24; op++) {
		EXPECT_EQ(other->operators[op].phase_inc, ym->operators[op].phase_inc) << op;
	}
	EXPECT_EQ(other->last_status_cycle, ym->last_status_cycle);

	ym_free(other);
	other = new_chip();
	load(other, std::vector<uint8_t>(saved.begin(), saved.begin() + YM_SECTION_SIZE - 9));
	EXPECT_EQ(other->last_status, YM_STATUS_TIMER_B);
	EXPECT_EQ(other->last_status_cycle, ym->write_cycle);
	ym_free(other);
}

// Out-of-range values in a damaged section are brought into range.
TEST_F(Ym2612Test, DamagedSectionStaysInRange)
{
	std::vector<uint8_t> saved = test_section(ym_serialize, ym);
	for (size_t i = 151 + 136; i < saved.size(); i++) {
		saved[i] = 0xFF;
	}
	load(ym, saved);
	for (auto &op : ym->operators) {
		EXPECT_LE(op.env_phase, YM_RELEASE);
		EXPECT_LE(op.envelope, YM_MAX_ENVELOPE);
	}
	for (auto &ch : ym->channels) {
		EXPECT_LE(ch.block, 7);
		EXPECT_LE(ch.keycode, 31);
	}
	EXPECT_EQ(ym->current_op, 0);
	EXPECT_EQ(ym->current_env_op, 0);
	run_samples(ym, 50);
}

// The dump written when a log starts rebuilds the chip: replayed into a new
// chip it gives the same frequencies, patches and phase increments.
TEST_F(Ym2612Test, VgmDumpRebuildsTheChip)
{
	busy_patch(ym);
	run_samples(ym, 100);
	reg(ym, 0, 0x22, 0x00);   // a log holds registers, not the LFO position
	run_samples(ym, 2);
	std::string path = test_temp_dir() + "/ym.vgm";
	vgm_writer *vgm  = vgm_write_open(path.c_str(), 60, MD_CLOCK, ym->current_cycle);
	ASSERT_NE(vgm, nullptr);
	ym_vgm_log(ym, MD_CLOCK, vgm);
	reg(ym, 1, 0xB6, 0x80);   // mirrored after the dump
	ASSERT_TRUE(vgm_close(vgm));
	ym->vgm = nullptr;

	std::vector<uint8_t> f = test_read_file(path);
	ASSERT_GT(f.size(), 0x40u);
	EXPECT_EQ(read_le_32(f.data() + 0x2C), 7670453u);
	ym2612_context *other = new_chip();
	std::vector<uint8_t> bank0;
	for (size_t i = 0x40; i < f.size() && f[i] != 0x66; i += 3) {
		ASSERT_TRUE(f[i] == 0x52 || f[i] == 0x53) << i;
		if (f[i] == 0x52) {
			bank0.push_back(f[i + 1]);
			EXPECT_FALSE(f[i + 1] == 0x23 || f[i + 1] == 0x29 || (f[i + 1] >= 0x2D && f[i + 1] <= 0x2F));
		} else {
			EXPECT_FALSE(f[i + 1] >= 0xA8 && f[i + 1] <= 0xAF);
		}
		EXPECT_TRUE(f[i + 1] < 0x30 || (f[i + 1] & 3) != 3);
		reg(other, f[i] - 0x52, f[i + 1], f[i + 2]);
	}
	EXPECT_EQ(bank0.front(), 0x21);
	EXPECT_NE(std::find(bank0.begin(), bank0.end(), 0x28), bank0.end());
	for (int ch = 0; ch < 6; ch++) {
		EXPECT_EQ(other->channels[ch].fnum, ym->channels[ch].fnum) << ch;
		EXPECT_EQ(other->channels[ch].block, ym->channels[ch].block) << ch;
		EXPECT_EQ(other->channels[ch].algorithm, ym->channels[ch].algorithm) << ch;
		EXPECT_EQ(other->channels[ch].lr, ym->channels[ch].lr) << ch;
	}
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(other->ch3_supp[i].fnum, ym->ch3_supp[i].fnum) << i;
	}
	for (int op = 0; op < 24; op++) {
		EXPECT_EQ(other->operators[op].phase_inc, ym->operators[op].phase_inc) << op;
		EXPECT_EQ(other->operators[op].total_level, ym->operators[op].total_level) << op;
	}
	EXPECT_EQ(0, memcmp(other->part1_regs, ym->part1_regs, sizeof(ym->part1_regs)));
	ym_free(other);
}

// Each channel's output goes to its own WAVE file at the chip's sample rate.
TEST_F(Ym2612Test, ChannelWaveLogs)
{
	std::string dir = test_temp_dir();
	char old[4096];
	ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
	ASSERT_EQ(chdir(dir.c_str()), 0);
	fresh(YM_OPT_WAVE_LOG);
	reg(ym, 0, 0x2B, 0x80);
	reg(ym, 0, 0x2A, 0xC0);
	run_samples(ym, 250);
	ym_free(ym);
	ym = new_chip();
	ASSERT_EQ(chdir(old), 0);
	for (int ch = 0; ch < 6; ch++) {
		std::vector<uint8_t> f = test_read_file(dir + "/ym_channel_" + std::to_string(ch) + ".wav");
		ASSERT_EQ(f.size(), 44u + 500) << ch;
		EXPECT_EQ(read_le_32(f.data() + 24), MD_CLOCK / SAMPLE_CLOCKS);
		EXPECT_EQ(read_le_32(f.data() + 40), 500u);
		int16_t expected = int16_t(ch == 5 ? (0x40 << 6) + 112 : 112);
		EXPECT_EQ(int16_t(read_le_16(f.data() + 44 + 498)), expected) << ch;
	}
}

// A section cut short, read by a loader in report mode, is flagged as short
// and leaves the chip usable.
TEST_F(Ym2612Test, ShortSectionInReportMode)
{
	busy_patch(ym);
	run_samples(ym, 10);
	std::vector<uint8_t> saved = test_section(ym_serialize, ym);
	for (size_t cut : {size_t(0), size_t(100), size_t(200), size_t(400), size_t(600)}) {
		ym2612_context *other = new_chip();
		std::vector<uint8_t> part(saved.begin(), saved.begin() + cut);
		part.push_back(0);   // keep data() valid for an empty cut
		deserialize_buffer in;
		init_deserialize(&in, part.data(), cut);
		in.report_shortage = 1;
		ym_deserialize(&in, other);
		EXPECT_TRUE(in.short_read) << cut;
		run_samples(other, 20);
		ym_free(other);
	}
}

// Reset silences the chip and clears the registers but keeps the timer
// control, the LFO, the step position and the cycle fields.
TEST_F(Ym2612Test, Reset)
{
	busy_patch(ym);
	run_samples(ym, 50);
	uint32_t cycle = ym->current_cycle;
	uint8_t  op    = ym->current_op;
	ym_reset(ym);
	EXPECT_EQ(ym->current_cycle, cycle);
	EXPECT_EQ(ym->current_op, op);
	EXPECT_EQ(ym->write_cycle, UINT32_MAX);
	EXPECT_EQ(ym->timer_a, 0x3FF);
	EXPECT_EQ(ym->timer_b, 0xFF);
	EXPECT_EQ(ym->ch3_mode, 0);
	for (auto &o : ym->operators) {
		EXPECT_EQ(o.envelope, YM_MAX_ENVELOPE);
		EXPECT_EQ(o.env_phase, YM_RELEASE);
		EXPECT_EQ(o.mod_src[0], nullptr);
	}
	for (auto &c : ym->channels) {
		EXPECT_EQ(c.lr, 0);
		EXPECT_EQ(c.keyon, 0);
	}
	EXPECT_EQ(std::count(ym->part1_regs, ym->part1_regs + sizeof(ym->part1_regs), 0), long(sizeof(ym->part1_regs)));
	// Silent until the output bits are set again: only the zero-offset leak.
	tap t;
	t.pos = ym->audio->buffer_pos;
	run_samples(ym, 5);
	t.drain(ym->audio);
	EXPECT_EQ(t.left.back(), 6 * (112 * 79 / 120 + 112 * 79 / 7200));
}
