// Pico ADPCM chip: the decoder's step sequence, the FIFO ports and their
// overflow line, command timing, and the interrupt prediction against the
// cycle found by stepping the chip. Owner: pico_pcm tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/util.h"
#include "sound/pico_pcm.h"
#include "sound/render_audio.h"

namespace {

uint32_t const MD_CLOCK = 53693175;
uint32_t const DIVIDER  = 42;

std::vector<std::string> traces;
void capture_trace(char const *component, char const *text)
{
	traces.push_back(std::string(component) + ": " + text);
}

struct PicoPcmTest : testing::Test {
	pico_pcm pcm;
	void SetUp() override
	{
		render_audio_initialized(AUDIO_FORMAT_NONE, 48000, 2, 512, 2);
		pico_pcm_init(&pcm, MD_CLOCK, DIVIDER);
		traces.clear();
		register_trace_handler(capture_trace);
	}
	void TearDown() override
	{
		register_trace_handler(nullptr);
		pico_pcm_free(&pcm);
	}
	void steps(uint32_t n) { pico_pcm_run(&pcm, pcm.current_cycle + n * pcm.clock_inc); }
	uint32_t level() { return pcm.fifo_read == PICO_PCM_FIFO_EMPTY ? 0 : 64 - pico_pcm_data_read(&pcm); }
};

// Deltas and step indices of a run of nibbles from index 0: the index rises
// by the nibble's step, never passes 15 and never goes below 0.
TEST_F(PicoPcmTest, DecoderStepSequence)
{
	struct { uint8_t nibble; int16_t delta; uint8_t state; } const seq[] = {
		{0, 0, 0},  {1, 0, 0},   {7, 10, 3},  {7, 19, 6},   {15, -33, 9}, {0, 1, 8},
		{7, 53, 11}, {7, 96, 14}, {7, 175, 15}, {15, -214, 15}, {8, -6, 14}, {12, -62, 15},
	};
	uint8_t state = 0;
	for (auto const &s : seq) {
		int16_t delta = upd7755_calc_sample(s.nibble, &state);
		EXPECT_EQ(delta, s.delta) << "nibble " << (int)s.nibble;
		EXPECT_EQ(state, s.state) << "nibble " << (int)s.nibble;
	}
}

TEST_F(PicoPcmTest, FifoSpaceAndOverflow)
{
	EXPECT_EQ(pico_pcm_data_read(&pcm), 63);
	for (int i = 0; i < 32; i++) {
		pico_pcm_data_write(&pcm, 0x0000);
	}
	EXPECT_EQ(pico_pcm_data_read(&pcm), 0);
	EXPECT_TRUE(traces.empty());
	pico_pcm_data_write(&pcm, 0x0102);
	ASSERT_EQ(traces.size(), 1u);
	EXPECT_EQ(traces[0], "pico_pcm: ADPCM fifo overflow\n");
	// The overflowing word was stored over unread data.
	EXPECT_EQ(pcm.fifo[0], 0x01);
	EXPECT_EQ(pcm.fifo[1], 0x02);
	// Bit 14 alone keeps the data; bit 15 empties the FIFO.
	uint16_t space = pico_pcm_data_read(&pcm);
	pico_pcm_ctrl_write(&pcm, 0x4003);
	EXPECT_EQ(pico_pcm_data_read(&pcm), space);
	EXPECT_EQ(pico_pcm_ctrl_read(&pcm), 0xC003);
	pico_pcm_ctrl_write(&pcm, 0x8000);
	EXPECT_EQ(pico_pcm_data_read(&pcm), 63);
	EXPECT_EQ(pico_pcm_ctrl_read(&pcm), 0x8000);
}

// A fixed-length sample of 128 bytes fed as the FIFO drains: 256 nibbles,
// each held period + 1 steps, the sample clamped at 255; then idle.
TEST_F(PicoPcmTest, FixedLengthSampleTiming)
{
	uint32_t const period = 2;
	std::vector<uint8_t> stream = {uint8_t(0x40 | period)};
	stream.resize(1 + 128, 0x77);
	stream.push_back(0);   // stop
	size_t fed = 0;
	auto feed = [&] {
		while (fed + 1 < stream.size() && pico_pcm_data_read(&pcm) >= 2) {
			pico_pcm_data_write(&pcm, stream[fed] << 8 | stream[fed + 1]);
			fed += 2;
		}
	};
	feed();
	steps(1);
	EXPECT_FALSE(pcm.ctrl & PICO_PCM_IDLE);
	uint32_t held = 0;
	for (; held < 256 * (period + 1) + 10 && pcm.nibbles + pcm.wait; held++) {
		feed();
		steps(1);
	}
	EXPECT_EQ(held, 256 * (period + 1));
	EXPECT_EQ(pcm.sample, 255);
	steps(1);
	EXPECT_TRUE(pcm.ctrl & PICO_PCM_IDLE);
	EXPECT_EQ(pcm.sample, 0);
}

// The output is the sample shifted down by the control word's bits 0-2, then
// up by 5; the source sees it one input late.
TEST_F(PicoPcmTest, OutputShift)
{
	pcm.audio->lowpass_alpha = 65536;
	pcm.audio->inc = 1ull << 30;
	pico_pcm_ctrl_write(&pcm, 0x0002);
	// Counted, 2 nibbles: 7 (+10) and 0; then the empty FIFO idles the chip.
	pico_pcm_data_write(&pcm, 0x8001);
	pico_pcm_data_write(&pcm, 0x7000);
	uint32_t start = pcm.audio->buffer_pos;
	steps(4);
	EXPECT_TRUE(pcm.ctrl & PICO_PCM_IDLE);
	EXPECT_EQ(pcm.sample, 0);
	std::vector<int16_t> out;
	for (uint32_t i = start; i != pcm.audio->buffer_pos; i = (i + 1) & pcm.audio->mask) {
		out.push_back(pcm.audio->buffer[i]);
	}
	EXPECT_EQ(out, (std::vector<int16_t>{0, 0, (10 >> 2) << 5}));
}

// Random byte streams: the predicted cycle is the cycle at which stepping
// first finds fewer than 48 bytes queued, whatever the commands.
TEST_F(PicoPcmTest, PredictionMatchesStepping)
{
	std::mt19937 rng(12345);
	std::vector<uint32_t> waits;
	for (int round = 0; round < 300; round++) {
		pico_pcm_ctrl_write(&pcm, 0x8000);
		pico_pcm_ctrl_write(&pcm, 0x4000);
		// Disabled: none; enabled with an empty FIFO: now.
		if (round == 0) {
			pico_pcm_ctrl_write(&pcm, 0x0000);
			EXPECT_EQ(pico_pcm_next_int(&pcm), 0xFFFFFFFFu);
			pico_pcm_ctrl_write(&pcm, 0x4000);
			EXPECT_EQ(pico_pcm_next_int(&pcm), pcm.current_cycle);
		}
		for (int phase = 0; phase < 3; phase++) {
			uint32_t target = 48 + rng() % 17;
			while (level() + 2 <= target && level() < 63) {
				// Mostly short silences, so that a round ends in time.
				uint8_t hi = rng(), lo = rng();
				if ((hi & 0xC0) == 0 && rng() % 4) {
					hi &= 3;
				}
				pico_pcm_data_write(&pcm, hi << 8 | lo);
			}
			if (level() < PICO_PCM_INT_LEVEL) {
				EXPECT_EQ(pico_pcm_next_int(&pcm), pcm.current_cycle);
				continue;
			}
			uint32_t predicted = pico_pcm_next_int(&pcm);
			uint32_t start = pcm.current_cycle;
			uint32_t found = 0xFFFFFFFF;
			for (uint32_t n = 0; n < 2000000; n++) {
				if (level() < PICO_PCM_INT_LEVEL) {
					found = pcm.current_cycle;
					break;
				}
				steps(1);
			}
			ASSERT_EQ(predicted, found) << "round " << round << " phase " << phase;
			waits.push_back((found - start) / pcm.clock_inc);
			steps(rng() % 50);
		}
	}
	// The streams reached the interrupt after holds of every kind, not at once.
	ASSERT_GT(waits.size(), 200u);
	std::sort(waits.begin(), waits.end());
	EXPECT_GT(waits[waits.size() / 2], 16u);
	EXPECT_GT(waits.back(), 1000u);
}

}  // namespace
