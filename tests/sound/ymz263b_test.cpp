// YMZ263B: PCM widths and the ADPCM step, the FIFO, the timers' periods,
// MIDI transmit timing, the status register, and the interrupt prediction
// against the cycle found by stepping over random command streams.
// Owner: ymz263b tests.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/tern.h"
#include "core/util.h"
#include "sound/render_audio.h"
#include "sound/ymz263b.h"

namespace {

uint32_t const MD_CLOCK = 53693175;

std::vector<std::string> traces;
void capture_trace(char const *component, char const *text)
{
	traces.push_back(std::string(component) + ": " + text);
}

struct YmzTest : testing::Test {
	ymz263b_context ymz;
	void SetUp() override
	{
		render_audio_initialized(AUDIO_FORMAT_NONE, 48000, 2, 512, 2);
		ymz263b_init(&ymz, MD_CLOCK, 3);
		traces.clear();
		register_trace_handler(capture_trace);
		saved_config = config;
		tern_val off;
		off.ptrval = strdup("off");
		config = tern_insert_path(nullptr, "ui\0trace\0", off, TVAL_PTR);
	}
	void TearDown() override
	{
		register_trace_handler(nullptr);
		ymz263b_free(&ymz);
		tern_free(config);
		config = saved_config;
	}
	tern_node *saved_config = nullptr;
	void write(uint8_t port, uint8_t reg, uint8_t value)
	{
		ymz263b_address_write(&ymz, reg);
		ymz263b_data_write(&ymz, port, value);
	}
	void fresh()
	{
		ymz263b_free(&ymz);
		ymz263b_init(&ymz, MD_CLOCK, 3);
	}
	void steps(uint32_t n) { ymz263b_run(&ymz, ymz.current_cycle + n * ymz.clock_inc); }
	// Channel 0 out of reset and playing, fastest rate, both outputs.
	void play(uint8_t pcm, uint8_t format, std::vector<uint8_t> const &data)
	{
		// Out of reset first: leaving it empties the FIFO.
		write(0, 9, 0x80);
		write(0, 9, 0x00);
		write(0, 12, format);
		for (uint8_t b : data) {
			write(0, 11, b);
		}
		write(0, 9, 0x63 | pcm);
	}
	// Runs until channel 0 has taken its next sample.
	void next_sample() { steps(ymz.sample_counter); }
};

TEST_F(YmzTest, PcmWidths)
{
	struct { uint8_t width; std::vector<uint8_t> data; int16_t sample; } const cases[] = {
		{0, {0x80}, -2048},         {0, {0x7F}, 2032},
		{1, {0x80, 0x00}, -2048},   {1, {0x7F, 0xF0}, 2047},
		{2, {0x80, 0x00}, -2048},   {2, {0x12, 0x34}, 0x123},
		{3, {0x80}, -2048},         {3, {0x70}, 1792},
	};
	for (auto const &c : cases) {
		play(0x04, c.width << 5, c.data);
		next_sample();
		EXPECT_EQ(ymz.pcm[0].sample, c.sample) << "width " << (int)c.width;
	}
}

TEST_F(YmzTest, AdpcmStep)
{
	play(0x00, 0, {0x70, 0x00, 0x00, 0x00});
	EXPECT_EQ(ymz.pcm[0].step, 127);
	next_sample();
	EXPECT_EQ(ymz.pcm[0].sample, 238);
	EXPECT_EQ(ymz.pcm[0].step, 304);
	// Nibble 0 lowers the step towards 127 and no further. ADPCM takes a
	// sample every second sample period at rate 0.
	int16_t last = ymz.pcm[0].sample;
	for (int i = 0; i < 12; i++) {
		steps(2 * YMZ_STEPS_SAMPLE);
		EXPECT_LE(ymz.pcm[0].step, 304);
		EXPECT_GT(ymz.pcm[0].sample, last) << i;
		last = ymz.pcm[0].sample;
	}
	EXPECT_EQ(ymz.pcm[0].step, 127);
}

TEST_F(YmzTest, FifoWritesAndReads)
{
	write(0, 9, 0x80);
	write(0, 9, 0x00);
	ymz.pcm[0].fifo_write = 40;
	ymz.pcm[0].fifo_read = YMZ_FIFO_EMPTY;
	write(0, 11, 0xA5);
	EXPECT_EQ(ymz.pcm[0].fifo_read, 40);
	EXPECT_EQ(ymz.pcm[0].fifo_write, 41);
	ymz263b_address_write(&ymz, 11);
	EXPECT_EQ(ymz263b_data_read(&ymz, 0), 0xA5);
	EXPECT_EQ(ymz.pcm[0].fifo_read, YMZ_FIFO_EMPTY);
	// Port 1 reaches channel 1 only; other registers read all ones there.
	write(1, 10, 0x33);
	EXPECT_EQ(ymz.pcm[1].regs[1], 0x33);
	EXPECT_EQ(ymz.pcm[0].regs[1], 0);
	ymz263b_address_write(&ymz, 2);
	EXPECT_EQ(ymz263b_data_read(&ymz, 1), 0xFF);
	ymz263b_address_write(&ymz, 15);
	EXPECT_EQ(ymz263b_data_read(&ymz, 0), 0xFF);
}

// Threshold setting 7 is the whole FIFO: playing it dry raises no flag;
// setting 0 raises it once more than 16 bytes are free.
TEST_F(YmzTest, FifoThresholdFlag)
{
	play(0x04, 0x1C | 0x60, {1, 2, 3});
	steps(12 * 20);
	EXPECT_EQ(ymz.status & YMZ_STATUS_FIFO0, 0);
	play(0x04, 0x00 | 0x60, {1, 2, 3});
	next_sample();
	EXPECT_EQ(ymz.status & YMZ_STATUS_FIFO0, YMZ_STATUS_FIFO0);
}

// Periods in steps: timer 0 counts its reload, timers 1 and 2 count base
// clock ticks of the 12-bit period (4096 for 0; 16 ticks for timer 1's 0).
// A FIFO already past its threshold whose flag a status read cleared: the
// flag comes back at the channel's next sample, and the prediction says so
// rather than a count that wrapped.
TEST_F(YmzTest, PassedThresholdPredictsTheNextSample)
{
	play(0x04, 0x60, {1, 2, 3, 4});
	next_sample();
	ASSERT_EQ(ymz263b_status_read(&ymz) & YMZ_STATUS_FIFO0, YMZ_STATUS_FIFO0);
	uint32_t predicted = ymz263b_next_int(&ymz);
	EXPECT_EQ(predicted, ymz.current_cycle + YMZ_STEPS_SAMPLE * ymz.clock_inc);
	steps(YMZ_STEPS_SAMPLE - 1);
	EXPECT_EQ(ymz.status, 0);
	steps(1);
	EXPECT_EQ(ymz.status, YMZ_STATUS_FIFO0);
	EXPECT_EQ(ymz263b_next_int(&ymz), ymz.current_cycle);
	EXPECT_EQ(ymz.current_cycle, predicted);
}

TEST_F(YmzTest, TimerPeriods)
{
	struct { uint8_t regs[6]; uint8_t run; uint16_t flag; uint32_t period; } const cases[] = {
		{{0x34, 0x12, 0, 0, 0, 0}, 0x01, 0x10, 0x1234},
		{{0x00, 0x00, 0, 0, 0, 0}, 0x01, 0x10, 0x10000},
		{{0, 0, 0x10, 0x30, 0, 0}, 0x0A, 0x20, 0x10 * 3},
		{{0, 0, 0x10, 0x00, 0, 0}, 0x0A, 0x20, 0x10 * 16},
		{{0, 0, 0x05, 0x01, 7, 0}, 0x0C, 0x40, 0x105 * 7},
		{{0, 0, 0x00, 0x00, 2, 0}, 0x0C, 0x40, 0x1000 * 2},
	};
	for (auto const &c : cases) {
		fresh();
		for (int r = 0; r < 6; r++) {
			write(0, 2 + r, c.regs[r]);
		}
		write(0, 8, c.run);
		uint32_t first = 0, second = 0;
		for (uint32_t n = 1; n <= 3 * c.period && !second; n++) {
			steps(1);
			if (ymz.status & c.flag) {
				(first ? second : first) = n;
				ymz263b_status_read(&ymz);
			}
		}
		EXPECT_EQ(first, c.period) << "flag " << c.flag;
		EXPECT_EQ(second, 2 * c.period) << "flag " << c.flag;
	}
}

TEST_F(YmzTest, StatusReadClearsEverything)
{
	ymz.status = 0xFB;
	EXPECT_EQ(ymz263b_status_read(&ymz), 0xFB);
	EXPECT_EQ(ymz.status, 0);
}

TEST_F(YmzTest, MidiBytesGo170StepsApart)
{
	write(0, 13, 0x00);
	write(0, 14, 0x90);
	write(0, 14, 0x3C);
	std::vector<uint32_t> sent;
	for (uint32_t n = 1; n <= 400; n++) {
		size_t before = traces.size();
		steps(1);
		if (traces.size() != before) {
			sent.push_back(n);
		}
	}
	EXPECT_EQ(traces, (std::vector<std::string>{"ymz263b: MIDI Transmit: 90\n", "ymz263b: MIDI Transmit: 3C\n"}));
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[1] - sent[0], (uint32_t)YMZ_MIDI_STEPS);
	EXPECT_EQ(ymz.status & YMZ_STATUS_MIDI, YMZ_STATUS_MIDI);
	// Stopped: nothing is sent.
	write(0, 13, 0x08);
	write(0, 14, 0x11);
	steps(400);
	EXPECT_EQ(traces.size(), 2u);
}

// Random set-ups of both channels (playback and recording, PCM and ADPCM),
// the timers and MIDI, with status reads at random points, an empty FIFO
// among them: the predicted cycle is the first at which stepping finds the
// interrupt asserted.
TEST_F(YmzTest, PredictionMatchesStepping)
{
	std::mt19937 rng(4242);
	uint32_t const limit = 200000;
	int predicted_some = 0, none = 0;
	for (int round = 0; round < 400; round++) {
		fresh();
		steps(rng() % 12);
		for (int ch = 0; ch < 2; ch++) {
			if (rng() % 3 == 0) {
				continue;
			}
			write(ch, 9, 0x80);
			write(ch, 9, 0x00);
			write(ch, 12, rng() & 0x7E);
			for (uint32_t n = rng() % 4 ? rng() % 140 : 0; n; n--) {   // a quarter start empty
				write(ch, 11, rng());
			}
			write(ch, 9, (rng() & 0x7F) | 0x01);
		}
		// Small reloads so that the timers come round within the bound.
		write(0, 2, rng() % 200);
		write(0, 3, 0);
		write(0, 4, rng() % 40);
		write(0, 5, rng() & 0x30);
		write(0, 6, rng() % 4);
		write(0, 7, 0);
		write(0, 8, rng() & 0x7F);
		write(0, 13, rng() % 2 ? 0x00 : 0x08);
		for (uint32_t n = rng() % 4; n; n--) {
			write(0, 14, rng());
		}
		for (int check = 0; check < 4; check++) {
			steps(rng() % 100);
			ymz263b_status_read(&ymz);
			uint32_t predicted = ymz263b_next_int(&ymz);
			uint32_t start = ymz.current_cycle;
			uint32_t found = 0xFFFFFFFF;
			uint16_t seen = ymz.status;
			if (predicted == ymz.current_cycle) {
				found = predicted;
			}
			for (uint32_t n = 0; n < limit && found == 0xFFFFFFFF; n++) {
				steps(1);
				if (ymz.status != seen) {
					seen = ymz.status;
					if (ymz263b_next_int(&ymz) == ymz.current_cycle) {
						found = ymz.current_cycle;
					}
				}
			}
			if (predicted != 0xFFFFFFFF && predicted - start >= limit * ymz.clock_inc && found == 0xFFFFFFFF) {
				continue;   // due beyond the bound
			}
			ASSERT_EQ(predicted, found) << "round " << round << " check " << check;
			(found == 0xFFFFFFFF ? none : predicted_some)++;
		}
	}
	EXPECT_GT(predicted_some, 400);
	EXPECT_GT(none, 20);
}

}  // namespace
