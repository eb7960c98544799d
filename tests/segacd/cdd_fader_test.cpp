// CD-audio fader: the fixture disc's audio through the fader at unity, the
// attenuation ramp, the top setting clipping instead of wrapping, sample
// assembly from single bytes, and the save section. Owner: cdd_fader tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/test_support.h"
#include "core/serialize.h"
#include "segacd/cdd_fader.h"
#include "sound/render_audio.h"

namespace {

// The fader's samples exactly as it produced them: the source passes its
// input straight through (no filter, one output per input).
struct CddFaderTest : testing::Test {
	cdd_fader        fader;
	uint32_t         read_pos = 0;
	std::vector<int> left, right;

	void SetUp() override
	{
		render_audio_initialized(AUDIO_FORMAT_NONE, 48000, 2, 512, 2);
		cdd_fader_init(&fader);
		// These settings go in after cdd_fader_init because they are written through fader.source,
		// and a test that initialises the fader again has to repeat them.
		fader.source->lowpass_alpha = 65536;
		fader.source->inc           = (1ull << 30) + 1;
		// Starts at the writer's position, so collect() picks up only samples produced from here
		// on.
		read_pos = fader.source->buffer_pos;
	}
	void TearDown() override
	{
		cdd_fader_deinit(&fader);
	}
	void collect()
	{
		audio_source *src = fader.source;
		// Left and right alternate in a ring, so the reader moves two entries and wraps with the
		// mask. Equal positions read as empty, so collect() must run before the writer gets a
		// whole ring ahead.
		while (read_pos != src->buffer_pos) {
			left.push_back(src->buffer[read_pos]);
			right.push_back(src->buffer[read_pos + 1]);
			read_pos = (read_pos + 2) & src->mask;
		}
	}
	void sample(int16_t l, int16_t r)
	{
		// Low byte first, left before right: -1000 is 0xFC18 and goes in as 0x18, 0xFC.
		uint8_t const bytes[] = {uint8_t(l), uint8_t(uint16_t(l) >> 8), uint8_t(r), uint8_t(uint16_t(r) >> 8)};
		for (uint8_t b : bytes) {
			cdd_fader_data(&fader, b);
		}
		collect();
	}
};

TEST_F(CddFaderTest, FixtureDiscAudioComesOutUnchangedAtUnity)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	std::vector<uint8_t> bin = test_read_file(test_data_path("disc/disc.bin"));
	size_t const index1 = (300 + 150) * 2352;   // track 2's first sector after its pregap
	ASSERT_GE(bin.size(), index1 + 2352);
	std::vector<int> want_left, want_right;
	for (size_t i = index1; i < index1 + 2352; i += 4) {
		want_left.push_back(int16_t(bin[i] | bin[i + 1] << 8));
		want_right.push_back(int16_t(bin[i + 2] | bin[i + 3] << 8));
		for (int k = 0; k < 4; k++) {
			cdd_fader_data(&fader, bin[i + k]);
			// The expected sample is already in the want lists, so until its fourth byte arrives
			// the output must be exactly one behind.
			if (k < 3) {
				collect();
				ASSERT_EQ(left.size(), want_left.size() - 1) << "a sample before its fourth byte";
			}
		}
		collect();
	}
	EXPECT_EQ(left, want_left);
	EXPECT_EQ(right, want_right);
	int peak = 0;
	for (int v : want_left) {
		peak = std::max(peak, std::abs(v));
	}
	EXPECT_GT(peak, 11000) << "the sine is there";
}

TEST_F(CddFaderTest, AttenuationRampsInSixteenSamples)
{
	cdd_fader_attenuation_write(&fader, 0x4000);
	EXPECT_EQ(fader.step, 0);
	sample(1000, -1000);
	EXPECT_EQ(left.back(), 1000);

	left.clear();
	right.clear();
	// The low four bits land in control and the rest is the target, here 0. The step is the
	// distance over sixteen: 0x4000 / 16 = 0x400.
	cdd_fader_attenuation_write(&fader, 0x000E);
	EXPECT_EQ(fader.step, 0x400);
	EXPECT_EQ(fader.control, 0x0E);
	for (int n = 0; n < 18; n++) {
		sample(16000, -16000);
		// Fifteen samples have gone by, leaving 0x4000 - 15 * 0x400 = 0x400.
		if (n == 14) {
			EXPECT_EQ(fader.current, 0x400);
		}
	}
	for (int n = 0; n < 18; n++) {
		// A sample is scaled before the level steps, so sample 0 still leaves at 16000, sample 1
		// at 15000, sample 15 at 1000, and 16 and 17 are silent.
		int level = n < 16 ? 0x4000 - n * 0x400 : 0;
		EXPECT_EQ(left[n], (16000 * level) >> 14) << "sample " << n;
		EXPECT_EQ(right[n], (-16000 * level) >> 14) << "sample " << n;
	}
	EXPECT_EQ(fader.current, 0);
	EXPECT_EQ(fader.step, 0);

	// Levels of 3 and below are silence, not a faint scaled signal.
	fader.current = fader.target = 3;
	// Plain scaling at level 3 would give 5 and -6 here, so the zeros prove the cut-off.
	sample(32767, -32768);
	EXPECT_EQ(left.back(), 0);
	EXPECT_EQ(right.back(), 0);
}

TEST_F(CddFaderTest, TopSettingClipsInsteadOfWrapping)
{
	cdd_fader_attenuation_write(&fader, 0x7FFF);
	EXPECT_EQ(fader.target, 0x7FF0);
	// Silent samples carry the level through its ramp, so the checks below see only the final
	// setting.
	for (int n = 0; n < 16; n++) {
		sample(0, 0);
	}
	ASSERT_EQ(fader.current, 0x7FF0);
	left.clear();
	right.clear();
	sample(1000, -1000);
	sample(30000, -30000);
	sample(32767, -32768);
	// 1000 becomes 1999, while 30000 would become 59970, which wraps to -5566 in 16 bits unless
	// clipped.
	EXPECT_EQ(left, std::vector<int>({(1000 * 0x7FF0) >> 14, 32767, 32767}));
	EXPECT_EQ(right, std::vector<int>({(-1000 * 0x7FF0) >> 14, -32768, -32768}));
}

TEST_F(CddFaderTest, SectionRoundTripAndDamagedByteCount)
{
	cdd_fader_attenuation_write(&fader, 0x2000);
	sample(100, 100);
	// Only the left half of a sample, saved while the level is still on its way to 0x2000.
	cdd_fader_data(&fader, 0x34);
	cdd_fader_data(&fader, 0x12);
	uint16_t const level = fader.current;
	std::vector<uint8_t> saved = test_section(cdd_fader_serialize, &fader);
	ASSERT_EQ(saved.size(), 12u);

	// Takes the bytes by value, so the buffer points at a copy that lives through the call. False
	// means the data ran out.
	auto restore = [&](std::vector<uint8_t> bytes) {
		deserialize_buffer buf;
		init_deserialize(&buf, bytes.data(), bytes.size());
		buf.report_shortage = 1;
		cdd_fader_deserialize(&buf, &fader);
		return !buf.short_read;
	};
	cdd_fader_deinit(&fader);
	cdd_fader_init(&fader);
	fader.source->lowpass_alpha = 65536;
	fader.source->inc           = (1ull << 30) + 1;
	read_pos = fader.source->buffer_pos;
	left.clear();
	ASSERT_TRUE(restore(saved));
	EXPECT_EQ(test_section(cdd_fader_serialize, &fader), saved);
	// The right half completes the sample whose left half came from the save.
	cdd_fader_data(&fader, 0x00);
	cdd_fader_data(&fader, 0x00);
	collect();
	ASSERT_EQ(left.size(), 1u);
	EXPECT_EQ(left[0], (0x1234 * level) >> 14) << "the held bytes and the level came back";

	saved[11] = 0xF7;   // sample_index
	ASSERT_TRUE(restore(saved));
	// The index selects one of a sample's four bytes, so a restored value must stay below 4.
	EXPECT_LT(fader.sample_index, 4);
	EXPECT_FALSE(restore(std::vector<uint8_t>(saved.begin(), saved.begin() + 5)));
}

} // namespace
