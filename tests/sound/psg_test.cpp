// PSG: tone periods and noise sequences measured from the chip's audio output,
// the attenuation table, Game Gear panning, write latching, the save section
// and the VGM dump. Owner: psg tests.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/serialize.h"
#include "core/util.h"
#include "sound/psg.h"
#include "sound/render_audio.h"
#include "sound/vgm.h"

namespace {

uint32_t const MD_CLOCK   = 53693175;
uint32_t const MD_DIVIDER = 240;

// The chip's samples exactly as it produced them: the source is set to pass
// input straight through (no filter, one output per input, one input late).
struct PsgTest : testing::Test {
	psg_context        *psg = nullptr;
	uint32_t            read_pos = 0;
	std::vector<int>    left, right;

	void SetUp() override
	{
		render_audio_initialized(AUDIO_FORMAT_NONE, 48000, 2, 512, 2);
		fresh();
	}
	void TearDown() override
	{
		psg_free(psg);
	}
	// A new chip in place of the current one.
	void fresh()
	{
		if (psg) {
			psg_free(psg);
		}
		psg = static_cast<psg_context *>(calloc(1, sizeof(psg_context)));
		psg_init(psg, MD_CLOCK, MD_DIVIDER);
		psg->audio->lowpass_alpha = 65536;
		psg->audio->inc           = 1ull << 30;
		read_pos                  = psg->audio->buffer_pos;
		left.clear();
		right.clear();
	}
	// Runs `steps` chip steps, collecting every produced frame.
	void run(uint32_t steps)
	{
		while (steps) {
			uint32_t chunk = steps > 2048 ? 2048 : steps;
			psg_run(psg, psg->current_cycle + chunk * MD_DIVIDER);
			steps -= chunk;
			audio_source *src = psg->audio;
			while (read_pos != src->buffer_pos) {
				left.push_back(src->buffer[read_pos]);
				right.push_back(src->buffer[read_pos + 1]);
				read_pos = (read_pos + 2) & src->mask;
			}
		}
	}
	void write(std::initializer_list<uint8_t> bytes)
	{
		for (uint8_t b : bytes) {
			psg_write(psg, b);
		}
	}
};

// Lengths of the runs of equal samples, without the first and the last run.
std::vector<size_t> inner_runs(std::vector<int> const &s)
{
	std::vector<size_t> runs;
	size_t start = 0;
	for (size_t i = 1; i < s.size(); i++) {
		if (s[i] != s[i - 1]) {
			if (start) {
				runs.push_back(i - start);
			}
			start = i;
		}
	}
	return runs;
}

// Sample indices where the signal goes from 0 to a level.
std::vector<size_t> rising_edges(std::vector<int> const &s)
{
	std::vector<size_t> edges;
	for (size_t i = 1; i < s.size(); i++) {
		if (s[i - 1] == 0 && s[i] > 0) {
			edges.push_back(i);
		}
	}
	return edges;
}

} // namespace

// A tone with period N holds each level for N steps (N = 0 behaves as 1), so
// the pitch is clock / (32 x N) for the 16-times-divided chip clock.
TEST_F(PsgTest, TonePeriodsFromOutput)
{
	struct {
		uint16_t period;
		size_t   half;
	} const cases[] = {{0, 1}, {1, 1}, {0x3FF, 1023}, {0x0FE, 254}};
	for (auto const &c : cases) {
		fresh();
		write({0x90, uint8_t(0x80 | (c.period & 15)), uint8_t(c.period >> 4)});
		run(c.half * 10 + 5);
		std::vector<size_t> runs = inner_runs(left);
		ASSERT_GE(runs.size(), 4u) << c.period;
		for (size_t r : runs) {
			EXPECT_EQ(r, c.half) << "period " << c.period;
		}
		EXPECT_EQ(*std::max_element(left.begin(), left.end()), psg_volume_table[0]);
		EXPECT_EQ(left, right);
	}
}

// The attenuation steps are 2 dB apart and 15 is silence.
TEST_F(PsgTest, VolumeTable)
{
	for (int v = 0; v < 14; v++) {
		double db = 20 * log10(double(psg_volume_table[v]) / psg_volume_table[v + 1]);
		EXPECT_NEAR(db, 2.0, 0.1) << v;  // integer levels
	}
	EXPECT_EQ(psg_volume_table[15], 0);
	for (int v = 0; v < 16; v++) {
		left.clear();
		write({uint8_t(0x90 | v), 0x85, 0x00});
		run(40);
		EXPECT_EQ(*std::max_element(left.begin(), left.end()), psg_volume_table[v]) << v;
	}
}

// Reference model of the documented noise generator: a 16-bit register
// shifted right, output bit 0, white noise feeding bit 0 XOR bit 3 into bit 15.
static std::vector<int> reference_noise(bool white, int count)
{
	uint16_t lfsr = 0x8000;
	std::vector<int> bits;
	for (int i = 0; i < count; i++) {
		bits.push_back(lfsr & 1);
		uint16_t in = white ? ((lfsr ^ (lfsr >> 3)) & 1) : (lfsr & 1);
		lfsr        = uint16_t((lfsr >> 1) | (in << 15));
	}
	return bits;
}

TEST_F(PsgTest, NoiseSequences)
{
	for (bool white : {false, true}) {
		fresh();
		// Rate 0: the noise counter reloads every 16 steps and the register
		// shifts on every second reload, so each bit lasts 32 steps.
		write({0xF0, uint8_t(0xE0 | (white ? 4 : 0))});
		int const bits = 300;
		run(32 * bits + 40);
		std::vector<int> expected = reference_noise(white, bits);
		// Bit b is out from step 32b + 1 to step 32b + 32; take its middle.
		std::vector<int> seen;
		for (int b = 0; b < bits; b++) {
			seen.push_back(left[32 * b + 16] ? 1 : 0);
		}
		EXPECT_EQ(seen, expected) << (white ? "white" : "periodic");
		if (!white) {
			// One pulse every 16 noise clocks: a 1/16 duty cycle.
			std::vector<size_t> edges = rising_edges(left);
			ASSERT_GE(edges.size(), 3u);
			EXPECT_EQ(edges[2] - edges[1], 16u * 32u);
		}
	}
}

// Noise rate 3 takes tone 2's period and follows later changes of it.
TEST_F(PsgTest, NoiseTracksToneTwo)
{
	write({0xF0, 0xC0, 0x04, 0xE3});  // tone 2 period 0x40, periodic noise on tone 2
	EXPECT_EQ(psg->counter_load[3], 0x40);
	run(32 * 0x40 * 3 + 200);
	std::vector<size_t> edges = rising_edges(left);
	ASSERT_GE(edges.size(), 3u);
	EXPECT_EQ(edges[2] - edges[1], 32u * 0x40);

	write({0xC0, 0x02});   // tone 2 period 0x20 through a data byte
	EXPECT_EQ(psg->counter_load[2], 0x20);
	EXPECT_EQ(psg->counter_load[3], 0x20);
	write({0xC8});   // latch byte: low bits of tone 2
	EXPECT_EQ(psg->counter_load[3], 0x28);
	write({0xE0});   // a fixed rate stops the tracking
	write({0xC1});
	EXPECT_EQ(psg->counter_load[3], 16);
}

// Bytes without bit 7 only extend a tone period.
TEST_F(PsgTest, DataByteLatching)
{
	write({0x8A, 0x3F});
	EXPECT_EQ(psg->counter_load[0], 0x3FA);
	write({0x93, 0x05});  // volume latch, then data
	EXPECT_EQ(psg->counter_load[0], 0x3FA);
	EXPECT_EQ(psg->volume[0], 3);
	write({0xE5, 0x07});  // noise latch, then data
	EXPECT_EQ(psg->counter_load[3], 32);
	EXPECT_EQ(psg->noise_type, PSG_NOISE_WHITE);
	EXPECT_EQ(psg->lfsr, 0x8000);
	for (int c = 0; c < 3; c++) {
		EXPECT_EQ(psg->volume[c + 1], 15);
	}
}

TEST_F(PsgTest, GameGearPanning)
{
	struct {
		uint8_t pan;
		int     left_level, right_level;  // in units of one channel at volume 0
	} const cases[] = {
		{0xFF, 2, 2}, {0x0F, 0, 2}, {0xF0, 2, 0}, {0x12, 1, 1}, {0x21, 1, 1}, {0x00, 0, 0},
	};
	for (auto const &c : cases) {
		fresh();
		// Tones 0 and 1 with the same period; both high at once.
		write({0x90, 0x80, 0x10, 0xB0, 0xA0, 0x10});
		psg->pan = c.pan;
		run(64);
		int lmax = *std::max_element(left.begin(), left.end());
		int rmax = *std::max_element(right.begin(), right.end());
		EXPECT_EQ(lmax, c.left_level * psg_volume_table[0]) << int(c.pan);
		EXPECT_EQ(rmax, c.right_level * psg_volume_table[0]) << int(c.pan);
	}
}

// Save, go on; load into a second chip: the same samples follow, the pan
// and the noise bit included. A version 0 section (29 bytes, before the
// two were saved) keeps the loading chip's values.
TEST_F(PsgTest, SaveSectionRoundTrip)
{
	write({0x91, 0x83, 0x12, 0xB4, 0xA7, 0x05, 0xD2, 0xCF, 0x0A, 0xF1, 0xE4});
	psg->pan = 0x3C;
	run(12345);
	// A noise bit of 1 that the next shift has not replaced yet.
	for (int i = 0; i < 100000 && !(psg->noise_out && !psg->output_state[3]); i++) {
		run(1);
	}
	ASSERT_TRUE(psg->noise_out && !psg->output_state[3]);
	serialize_buffer buf;
	init_serialize(&buf);
	psg_serialize(psg, &buf);
	ASSERT_EQ(buf.size, size_t(PSG_SECTION_SIZE));

	psg_context *old = static_cast<psg_context *>(calloc(1, sizeof(psg_context)));
	psg_init(old, MD_CLOCK, MD_DIVIDER);
	old->pan = 0x5A;
	deserialize_buffer v0;
	init_deserialize(&v0, buf.data, 29);
	psg_deserialize(&v0, old);
	EXPECT_EQ(v0.position, v0.size);
	EXPECT_EQ(old->pan, 0x5A) << "version 0 keeps the pan";
	EXPECT_EQ(old->noise_out, 0);
	psg_free(old);

	psg_context *other = static_cast<psg_context *>(calloc(1, sizeof(psg_context)));
	psg_init(other, MD_CLOCK, MD_DIVIDER);
	other->audio->lowpass_alpha = 65536;
	deserialize_buffer in;
	init_deserialize(&in, buf.data, buf.size);
	psg_deserialize(&in, other);
	EXPECT_EQ(in.position, in.size);
	EXPECT_EQ(other->pan, 0x3C);
	EXPECT_EQ(other->current_cycle, psg->current_cycle);

	for (int i = 0; i < 5000; i++) {
		psg_run(psg, psg->current_cycle + MD_DIVIDER);
		psg_run(other, other->current_cycle + MD_DIVIDER);
		ASSERT_EQ(psg->lfsr, other->lfsr) << i;
		ASSERT_EQ(psg->audio->last_left, other->audio->last_left) << i;
		ASSERT_EQ(psg->audio->last_right, other->audio->last_right) << i;
		ASSERT_EQ(0, memcmp(psg->output_state, other->output_state, 4)) << i;
	}

	// A noise bit byte other than 0 or 1 is refused and changes nothing.
	buf.data[30] = 2;
	uint16_t lfsr = other->lfsr;
	deserialize_buffer bad;
	init_deserialize(&bad, buf.data, buf.size);
	bad.report_shortage = 1;
	psg_deserialize(&bad, other);
	EXPECT_TRUE(bad.short_read);
	EXPECT_EQ(other->lfsr, lfsr);
	psg_free(other);
	free(buf.data);
}

// The dump names the chip for a VGM player and restores the state with
// plain register bytes, ending in the noise control byte and the pan.
TEST_F(PsgTest, VgmDump)
{
	write({0x93, 0x8A, 0x3F, 0xB5, 0xA1, 0x02, 0xDF, 0xC4, 0x00, 0xF7, 0xE6});
	psg->pan = 0x3C;
	run(100);
	std::string path = test_temp_dir() + "/psg.vgm";
	vgm_writer *vgm  = vgm_write_open(path.c_str(), 60, MD_CLOCK, psg->current_cycle);
	ASSERT_NE(vgm, nullptr);
	psg_vgm_log(psg, MD_CLOCK, vgm);
	run(10);
	psg_write(psg, 0x9F);
	ASSERT_TRUE(vgm_close(vgm));
	psg->vgm = nullptr;

	std::vector<uint8_t> f = test_read_file(path);
	ASSERT_GE(f.size(), 0x40u);
	EXPECT_EQ(read_le_32(f.data() + 0x0C), 3579545u);
	EXPECT_EQ(read_le_16(f.data() + 0x28), PSG_VGM_FEEDBACK);
	EXPECT_EQ(f[0x2A], PSG_VGM_SHIFT_WIDTH);
	EXPECT_EQ(f[0x2B], 0);
	EXPECT_EQ(read_le_32(f.data() + 0x08), 0x150u);
	std::vector<uint8_t> expected;
	uint8_t const dump[] = {0x93, 0x8A, 0x3F, 0xB5, 0xA1, 0x02, 0xDF, 0xC4, 0x00, 0xF7, 0xE6};
	for (uint8_t b : dump) {
		expected.push_back(0x50);
		expected.push_back(b);
	}
	expected.insert(expected.end(), {0x4F, 0x3C});
	// Cycles 24000 and 26400 fall in 44.1 kHz samples 19 and 21: a wait of 2.
	expected.insert(expected.end(), {0x71, 0x50, 0x9F, 0x66});
	EXPECT_EQ(std::vector<uint8_t>(f.begin() + 0x40, f.end()), expected);
}
