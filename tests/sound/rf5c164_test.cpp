// RF5C164: playback measured from the chip's audio output (loop markers,
// frequency steps, switching channels, the mix and its clamp), the timing of
// queued wave-memory writes, register reads, and the save section continuing
// exactly where the chip was. Owner: rf5c164 tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/test_support.h"
#include "core/serialize.h"
#include "sound/render_audio.h"
#include "sound/rf5c164.h"

namespace {

uint32_t const CD_CLOCK = 50000000;
uint32_t const DIVIDER  = 4;

// ENV 0x40 and PAN 0xF3 turn a magnitude m into left 30 m and right 6 m.
int left_of(int m)
{
	return (15 * (0x40 * m)) >> 5;
}
int right_of(int m)
{
	return (3 * (0x40 * m)) >> 5;
}

// The chip's samples exactly as it produced them: the source passes input
// straight through (no filter, one output per input, at once: the phase
// creeps by 1 per input, which weights the previous input only after 16384).
struct Rf5c164Test : testing::Test {
	rf5c164_context *pcm      = nullptr;
	uint32_t         read_pos = 0;
	std::vector<int> left, right;

	void SetUp() override
	{
		render_audio_initialized(AUDIO_FORMAT_NONE, 48000, 2, 512, 2);
		pcm = fresh();
		read_pos = pcm->audio->buffer_pos;
	}
	void TearDown() override
	{
		rf5c164_deinit(pcm);
		free(pcm);
	}
	static rf5c164_context *fresh()
	{
		rf5c164_context *chip = static_cast<rf5c164_context *>(calloc(1, sizeof(rf5c164_context)));
		rf5c164_init(chip, CD_CLOCK, DIVIDER);
		chip->audio->lowpass_alpha = 65536;
		chip->audio->inc           = (1ull << 30) + 1;
		return chip;
	}
	void states(uint32_t count)
	{
		rf5c164_run(pcm, pcm->current_cycle + count * pcm->clock_inc);
	}
	// Runs whole samples (96 states each), collecting the output.
	void samples(uint32_t count)
	{
		states(count * 96);
		collect();
	}
	void collect()
	{
		audio_source *src = pcm->audio;
		while (read_pos != src->buffer_pos) {
			left.push_back(src->buffer[read_pos]);
			right.push_back(src->buffer[read_pos + 1]);
			read_pos = (read_pos + 2) & src->mask;
		}
	}
	void write(uint16_t address, uint8_t value)
	{
		rf5c164_write(pcm, address, value);
	}
	// Wave memory through the CPU window while the chip is silent: each
	// queued write lands in the next state.
	void poke(uint16_t address, std::vector<uint8_t> const &bytes)
	{
		write(7, uint8_t(address >> 12));
		for (size_t i = 0; i < bytes.size(); i++) {
			write(uint16_t(0x1000 + ((address + i) & 0xFFF)), bytes[i]);
			states(1);
		}
	}
	// Channel `ch`: ENV 0x40, PAN 0xF3, the given step, start and loop start.
	void channel(uint8_t ch, uint16_t fd, uint8_t st, uint16_t loop)
	{
		uint8_t const regs[7] = {0x40, 0xF3, uint8_t(fd), uint8_t(fd >> 8), uint8_t(loop), uint8_t(loop >> 8), st};
		write(7, uint8_t(0x40 | ch));
		for (uint8_t r = 0; r < 7; r++) {
			write(r, regs[r]);
		}
	}
	// Sounding with only the channels in `on` switched on, from the start of
	// a sample (channel 0, state 0); the output so far is dropped.
	void play(uint8_t on)
	{
		for (int bound = 0; bound < 96 && (pcm->cur_channel || pcm->cycle_state); bound++) {
			states(1);
		}
		ASSERT_EQ(pcm->cur_channel + pcm->cycle_state, 0);
		collect();
		left.clear();
		right.clear();
		write(8, uint8_t(~on));
		write(7, 0xC0);
	}
};

// Reaching the 0xFF marker plays the previous sample once more, then the
// channel goes on from its loop start, again and again.
TEST_F(Rf5c164Test, LoopMarkerAndReplay)
{
	poke(0x0300, {0x81, 0x05, 0x83, 0xFF});
	channel(0, 0x0800, 0x03, 0x0301);
	play(0x01);
	samples(12);
	int const expected[12] = {1, -5, 3, 3, -5, 3, 3, -5, 3, 3, -5, 3};
	ASSERT_GE(left.size(), 12u);
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(left[i], left_of(expected[i])) << i;
		EXPECT_EQ(right[i], right_of(expected[i])) << i;
	}
}

// FD is a 5.11 step: 0x0800 plays one byte per sample, 0x0400 each byte
// twice, 0x1000 every other byte, 0x0C00 three bytes per two samples.
TEST_F(Rf5c164Test, FrequencySteps)
{
	std::vector<uint8_t> ramp(256);
	for (size_t i = 0; i < ramp.size(); i++) {
		ramp[i] = uint8_t(0x80 | (i % 100));
	}
	poke(0x2000, ramp);
	for (uint16_t fd : {0x0800, 0x0400, 0x1000, 0x0C00, 0x0123}) {
		SCOPED_TRACE(fd);
		left.clear();
		write(7, 0x00);   // silent, so the channel restarts below
		collect();
		left.clear();
		channel(0, fd, 0x20, 0);
		write(8, 0xFF);
		play(0x01);
		samples(100);
		ASSERT_GE(left.size(), 99u);
		for (uint32_t k = 1; k < 99; k++) {
			uint32_t byte = (k * fd) >> 11;
			ASSERT_EQ(left[k], left_of(int(byte % 100))) << k;
		}
	}
}

// Switching a channel off holds it at ST (and silent); switching it on again
// restarts it from ST. Other channels play on and add up, clamped.
TEST_F(Rf5c164Test, ChannelsOnOffAndMix)
{
	std::vector<uint8_t> ramp(64);
	for (size_t i = 0; i < ramp.size(); i++) {
		ramp[i] = uint8_t(0x80 | (i + 1));
	}
	poke(0x0400, ramp);
	poke(0x0800, {0x82});
	channel(0, 0x0800, 0x04, 0);
	channel(1, 0x0000, 0x08, 0);   // holds a constant 2
	play(0x03);
	samples(10);
	EXPECT_EQ(left[5], left_of(6) + left_of(2));
	EXPECT_EQ(rf5c164_read(pcm, 0x11), 0x04);   // address high byte
	EXPECT_EQ(rf5c164_read(pcm, 0x10) & 0xFF, 10);

	write(8, 0xFD);   // channel 0 off, channel 1 on
	left.clear();
	samples(3);
	EXPECT_EQ(left[0], left_of(2));
	EXPECT_EQ(left[2], left_of(2));
	EXPECT_EQ(rf5c164_read(pcm, 0x11), 0x04);
	EXPECT_EQ(rf5c164_read(pcm, 0x10) & 0xFF, 0x00);

	write(8, 0xFC);   // channel 0 on again: from ST
	left.clear();
	samples(4);
	for (int k = 0; k < 4; k++) {
		EXPECT_EQ(left[k], left_of(k + 1) + left_of(2)) << k;
	}

	// Eight loud channels clamp at the 16-bit limits.
	for (uint8_t b : {0x7F, 0xFE}) {   // -127, +126 (+127 would be the marker)
		poke(0x0900, {b});
		for (uint8_t ch = 0; ch < 8; ch++) {
			channel(ch, 0x0000, 0x09, 0);
			write(0, 0xFF);
			write(1, 0xFF);
		}
		write(8, 0xFF);   // off, so that switching on restarts them at ST
		play(0xFF);
		samples(2);
		ASSERT_EQ(left.size(), 2u);
		int limit = b == 0x7F ? -32768 : 32767;
		EXPECT_EQ(left[1], limit);
		EXPECT_EQ(right[1], limit);
	}
}

// While sounding, a queued wave-memory write lands only in states 3, 7 and
// 11 of a channel slot, and a second write before that replaces the first;
// wave memory reads as all ones then. While silent, a write lands at once.
TEST_F(Rf5c164Test, QueuedWrites)
{
	write(7, 0x80 | 0x02);   // sounding, bank 2
	ASSERT_EQ(pcm->cur_channel, 0);
	ASSERT_EQ(pcm->cycle_state, 0);
	write(0x1010, 0x11);
	states(3);   // states 0-2
	EXPECT_EQ(pcm->ram[0x2010], 0);
	states(1);   // state 3
	EXPECT_EQ(pcm->ram[0x2010], 0x11);

	write(0x1020, 0x22);
	write(0x1021, 0x33);   // replaces the first
	states(3);   // states 4-6
	EXPECT_EQ(pcm->ram[0x2021], 0);
	states(1);   // state 7
	EXPECT_EQ(pcm->ram[0x2020], 0);
	EXPECT_EQ(pcm->ram[0x2021], 0x33);

	write(0x1030, 0x44);
	states(3);   // states 8-10
	EXPECT_EQ(pcm->ram[0x2030], 0);
	states(1);   // state 11
	EXPECT_EQ(pcm->ram[0x2030], 0x44);
	EXPECT_EQ(rf5c164_read(pcm, 0x1030), 0xFFFF);

	write(7, 0x00 | 0x02);   // silent
	write(0x1040, 0x55);
	states(1);
	EXPECT_EQ(pcm->ram[0x2040], 0x55);
	EXPECT_EQ(rf5c164_read(pcm, 0x1030), 0x44);
	EXPECT_EQ(rf5c164_read(pcm, 0x0009), 0xFFFF);
}

// Clearing control bit 7 empties the accumulators at once.
TEST_F(Rf5c164Test, SilencingClearsTheAccumulators)
{
	poke(0x0000, {0x90});
	channel(0, 0, 0, 0);
	play(0x01);
	states(10);   // channel 0 has mixed
	EXPECT_EQ(pcm->left_acc, left_of(16));
	write(7, 0x00);
	EXPECT_EQ(pcm->left_acc, 0);
	EXPECT_EQ(pcm->right_acc, 0);
}

std::vector<uint8_t> saved_state(rf5c164_context *chip)
{
	serialize_buffer buf;
	init_serialize(&buf);
	start_section(&buf, SECTION_RF5C164);
	rf5c164_serialize(chip, &buf);
	end_section(&buf);
	std::vector<uint8_t> bytes(buf.data, buf.data + buf.size);
	free(buf.data);
	return bytes;
}

bool restore(rf5c164_context *chip, std::vector<uint8_t> bytes)
{
	deserialize_buffer in;
	init_deserialize(&in, bytes.data(), bytes.size());
	in.report_shortage = 1;
	register_section_handler(&in, rf5c164_deserialize, chip, SECTION_RF5C164);
	bool ok = load_all_sections(&in);
	free_section_handlers(&in);
	return ok;
}

// A state saved anywhere in the micro-sequence (mid-sample, with a loop jump
// pending, just after a channel was switched on) and loaded into a fresh chip
// goes on exactly as the chip it came from: no channel starts over from ST.
TEST_F(Rf5c164Test, RestoreContinuesWhereTheChipWas)
{
	std::vector<uint8_t> wave = {0x81, 0x05, 0x83, 0x90, 0x07, 0xFF};
	poke(0x0300, wave);
	poke(0x0500, {0xA0, 0x21, 0xFF});
	channel(0, 0x0800, 0x03, 0x0301);
	channel(1, 0x0600, 0x05, 0x0500);
	channel(2, 0x1000, 0x03, 0x0300);
	play(0x07);
	for (uint32_t at = 0; at < 96 * 9; at += 5) {
		SCOPED_TRACE(at);
		states(5);
		if (at == 380) {
			write(8, 0xFF);   // all off for a moment, then on: restarts pending
			states(96);
			write(8, 0xF8);
		}
		std::vector<uint8_t> bytes = saved_state(pcm);
		ASSERT_EQ(bytes.size(), size_t(SECTION_HEADER_SIZE + RF5C164_SECTION_SIZE));

		rf5c164_context *copy = fresh();
		ASSERT_TRUE(restore(copy, bytes));
		// Both sources resample alike from here, so equal input gives equal output.
		rf5c164_context *original = pcm;
		audio_source    *a = original->audio, *b = copy->audio;
		b->fraction   = a->fraction;
		b->last_left  = a->last_left;
		b->last_right = a->last_right;
		uint32_t pa = a->buffer_pos, pb = b->buffer_pos;
		// Run both for 40 samples and compare what they produce.
		uint32_t base = original->current_cycle;
		rf5c164_run(original, base + 40 * 96 * original->clock_inc);
		rf5c164_run(copy, base + 40 * 96 * copy->clock_inc);
		EXPECT_EQ(memcmp(copy->channels, original->channels, sizeof(copy->channels)), 0);
		int compared = 0;
		while (pa != a->buffer_pos && pb != b->buffer_pos) {
			ASSERT_EQ(a->buffer[pa], b->buffer[pb]) << "sample " << compared;
			pa = (pa + 1) & a->mask;
			pb = (pb + 1) & b->mask;
			compared++;
		}
		EXPECT_GE(compared, 78);
		rf5c164_deinit(copy);
		free(copy);
	}
}

// A damaged section cannot send the chip outside its memory or its sequence;
// a short one is reported and changes nothing that was read.
TEST_F(Rf5c164Test, DamagedAndShortSections)
{
	std::vector<uint8_t> bytes = saved_state(pcm);
	size_t const         channels = SECTION_HEADER_SIZE + 4 + 131072 + 4 + 8;
	for (int ch = 0; ch < 8; ch++) {
		memset(&bytes[channels + 12 * ch], 0xFF, 4);   // cur_ptr
	}
	bytes[bytes.size() - 2] = 200;                    // cycle_state
	bytes[bytes.size() - 3] = 0xFF;                   // cur_channel
	bytes[bytes.size() - 1] = 0xFF;                   // flags
	rf5c164_context *copy = fresh();
	ASSERT_TRUE(restore(copy, bytes));
	EXPECT_LT(copy->cycle_state, 12);
	EXPECT_LT(copy->cur_channel, 8);
	for (auto const &ch : copy->channels) {
		EXPECT_LE(ch.cur_ptr, uint32_t(RF5C164_PTR_MASK));
	}
	rf5c164_write(copy, 8, 0x00);
	rf5c164_run(copy, copy->current_cycle + 96 * 4 * copy->clock_inc);
	rf5c164_deinit(copy);
	free(copy);

	std::vector<uint8_t> cut = saved_state(pcm);
	cut.resize(cut.size() - 3);
	copy = fresh();
	EXPECT_FALSE(restore(copy, cut));
	rf5c164_deinit(copy);
	free(copy);
}

} // namespace
