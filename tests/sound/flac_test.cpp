// FLAC decoder: streams made by sox and flac decoded from memory and from a
// file and compared with flac's own decoding, seeking, headerless frames,
// truncated and damaged streams, and hand-made frames for the cases the
// encoder never writes. Owner: flac tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "sound/flac.h"

namespace {

std::vector<std::string> logged;

void capture_log(int, char const *text)
{
	logged.push_back(text);
}

bool logged_containing(char const *needle)
{
	for (auto const &line : logged) {
		if (line.find(needle) != std::string::npos) {
			return true;
		}
	}
	return false;
}

// A stream made by the tools, with flac's own decoding scaled to 16 bits by
// dropping (or adding) low bits, as the decoder is meant to.
struct Fixture {
	std::string          path;
	std::vector<uint8_t> bytes;
	std::vector<int16_t> expected;   // interleaved, `channels` per frame
	unsigned             channels = 0;
	uint64_t             frames   = 0;
};

void run(std::string const &cmd)
{
	ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// sox makes `name`.wav from `input` with the effects `sox_args`, flac encodes
// it with `flac_args` and decodes it back to raw signed little-endian samples.
Fixture make_fixture(std::string const &name, unsigned channels, unsigned bits, std::string const &sox_args,
                     std::string const &flac_args, std::string const &input = "-n")
{
	static std::string const dir = test_temp_dir();
	std::string base = dir + "/" + name;
	Fixture     f;
	f.path     = base + ".flac";
	f.channels = channels;
	// A leading "-r N" is the output rate, which sox wants before the file.
	std::string rate, effects = sox_args;
	if (effects.rfind("-r ", 0) == 0) {
		size_t end = effects.find(' ', 3);
		rate       = effects.substr(0, end) + " ";
		effects    = effects.substr(end + 1);
	}
	run(std::string(KORVANE_SOX_TOOL) + " " + input + " " + rate + "-c " + std::to_string(channels) + " -b "
	    + std::to_string(bits) + " " + base + ".wav " + effects + " 2>/dev/null");
	run(std::string(KORVANE_FLAC_TOOL) + " -s -f " + flac_args + " -o " + f.path + " " + base + ".wav 2>/dev/null");
	run(std::string(KORVANE_FLAC_TOOL) + " -s -f -d --force-raw-format --endian=little --sign=signed -o " + base
	    + ".raw " + f.path);
	f.bytes                  = test_read_file(f.path);
	std::vector<uint8_t> raw = test_read_file(base + ".raw");
	unsigned             width = bits / 8;
	for (size_t i = 0; i + width <= raw.size(); i += width) {
		int32_t v = 0;
		for (unsigned b = 0; b < width; b++) {
			v |= int32_t(raw[i + b]) << (8 * b);
		}
		v = int32_t(uint32_t(v) << (32 - bits)) >> (32 - bits);
		f.expected.push_back(int16_t(bits > 16 ? v >> (bits - 16) : v << (16 - bits)));
	}
	f.frames = f.expected.size() / channels;
	return f;
}

// Every sample frame until the decoder reports the end (bounded by `limit`).
std::vector<int16_t> decode_all(flac_file *file, unsigned want, uint64_t limit, std::set<int> *assignments = nullptr)
{
	std::vector<int16_t> out;
	int16_t              frame[8];
	for (uint64_t n = 0; n <= limit && flac_get_sample(file, frame, uint8_t(want)); n++) {
		out.insert(out.end(), frame, frame + want);
		if (assignments) {
			assignments->insert(file->channel_assignment);
		}
	}
	return out;
}

// ---- hand-made streams ------------------------------------------------------------

struct Bits {
	std::vector<uint8_t> out;
	unsigned             fill = 8;   // bits used in the last byte

	Bits &put(uint64_t value, unsigned count)
	{
		while (count--) {
			if (fill == 8) {
				out.push_back(0);
				fill = 0;
			}
			uint64_t bit = count < 64 ? (value >> count) & 1 : 0;
			out.back() |= uint8_t(bit << (7 - fill));
			fill++;
		}
		return *this;
	}
	Bits &align()
	{
		fill = 8;
		return *this;
	}
};

// "fLaC" and a STREAMINFO with one block size (the last metadata block).
Bits stream_head(uint32_t rate, unsigned channels, unsigned bits, uint32_t block, uint64_t total)
{
	Bits b;
	for (char c : std::string("fLaC")) {
		b.put(uint8_t(c), 8);
	}
	b.put(0x80, 8).put(34, 24);
	b.put(block, 16).put(block, 16).put(0, 24).put(0, 24);
	b.put(rate, 20).put(channels - 1, 3).put(bits - 1, 5).put(total, 36);
	for (int i = 0; i < 16; i++) {
		b.put(0, 8);
	}
	return b;
}

struct Head {
	uint32_t block        = 16;
	unsigned channel_code = 0;   // mono
	unsigned bits_code    = 4;   // 16 bits
	unsigned rate_code    = 9;   // 44100
	uint32_t number       = 0;   // frame number (< 0x80)
	unsigned size_code    = 7;   // block size in 16 bits after the number
	uint32_t sync         = 0x3FFE;
};

void frame_head(Bits &b, Head const &h)
{
	b.put(h.sync, 14).put(0, 1).put(0, 1).put(h.size_code, 4).put(h.rate_code, 4);
	b.put(h.channel_code, 4).put(h.bits_code, 3).put(0, 1).put(h.number, 8);
	if (h.size_code == 7) {
		b.put(h.block - 1, 16);
	}
	b.put(0, 8);   // CRC-8, not checked
}

void frame_end(Bits &b)
{
	b.align().put(0, 16);   // CRC-16, not checked
}

// Subframe header: zero bit, type, wasted bits (0 = none).
void sub_head(Bits &b, unsigned type, unsigned wasted = 0)
{
	b.put(0, 1).put(type, 6);
	if (wasted) {
		b.put(1, 1).put(1, wasted);   // wasted - 1 zeros then a one
	} else {
		b.put(0, 1);
	}
}

void rice(Bits &b, int32_t value, unsigned k)
{
	uint32_t v = value < 0 ? uint32_t(-value) * 2 - 1 : uint32_t(value) * 2;
	b.put(1, (v >> k) + 1);   // the zeros and the stop bit
	b.put(v & ((1u << k) - 1), k);
}

flac_file *open_bits(Bits const &b)
{
	return flac_file_from_buffer(b.out.data(), uint32_t(b.out.size()));
}

// ---- streams from the tools ----------------------------------------------------------

struct ToolCase {
	char const *name;
	unsigned    channels;
	unsigned    bits;
	char const *sox;
	char const *flac;
};

ToolCase const tool_cases[] = {
	{"mono_sine", 1, 16, "-r 44100 synth 0.5 sine 440", "-5"},
	{"stereo_noise_b192", 2, 16, "-r 44100 synth 0.3 whitenoise", "--blocksize=192"},
	{"stereo_b32768", 2, 16, "-r 44100 synth 1.2 sine 300 sine 500", "--lax --blocksize=32768"},
	{"silence", 2, 16, "-r 44100 trim 0 0.2", "-5"},
	{"verbatim", 2, 16, "-r 44100 synth 0.2 whitenoise", "-l 0 --disable-fixed-subframes"},
	{"fixed_only", 1, 16, "-r 22050 synth 0.4 sine 100 pinknoise", "-l 0"},
	{"lpc_order_32", 2, 16, "-r 44100 synth 0.4 sine 200 sine 3000", "--lax -l 32 -b 2048"},
	{"mono_8bit", 1, 8, "-r 22050 synth 0.3 sine 300", "-5"},
	{"stereo_24bit", 2, 24, "-r 48000 synth 0.5 sine 1000 pinknoise", "-8"},
	{"three_channels", 3, 16, "-r 32000 synth 0.2 sine 100 sine 200 pinknoise", "--channel-map=none"},
};

// Streams made from a first file: correlated stereo the encoder codes as
// left/side, right/side and mid/side, and 8-bit samples widened to 16 bits,
// which the encoder codes with 8 wasted bits.
std::vector<Fixture> derived_fixtures()
{
	static std::string const dir   = test_temp_dir();
	std::string              mono  = dir + "/pink.wav";
	std::string              eight = dir + "/eight.wav";
	run(std::string(KORVANE_SOX_TOOL) + " -n -r 44100 -c 1 -b 16 " + mono + " synth 0.5 pinknoise");
	run(std::string(KORVANE_SOX_TOOL) + " -n -r 22050 -c 2 -b 8 " + eight + " synth 0.3 sine 300 sine 500");
	std::vector<Fixture> out;
	out.push_back(make_fixture("left_side", 2, 16, "remix 1v0.98 1", "-m", mono));
	out.push_back(make_fixture("right_side", 2, 16, "remix 1 1v0.98", "-m", mono));
	out.push_back(make_fixture("mid_side", 2, 16, "-r 44100 synth 0.5 sine 440 sine 443 vol 0.5", "-m"));
	out.push_back(make_fixture("wasted_bits", 2, 16, "", "-5", eight));
	return out;
}

// Every stream decodes to flac's samples exactly, from memory and from a file,
// with exactly as many sample frames as it holds; a mono stream asked for two
// channels repeats each sample. Together the streams use every subframe kind
// and every stereo coding.
TEST(Flac, MatchesTheReferenceDecoder)
{
	std::vector<Fixture> fixtures;
	for (auto const &c : tool_cases) {
		fixtures.push_back(make_fixture(c.name, c.channels, c.bits, c.sox, c.flac));
	}
	for (auto &f : derived_fixtures()) {
		fixtures.push_back(f);
	}
	std::set<int> assignments;
	for (auto const &f : fixtures) {
		SCOPED_TRACE(f.path);
		ASSERT_GT(f.frames, 0u);
		flac_file *mem = flac_file_from_buffer(f.bytes.data(), uint32_t(f.bytes.size()));
		ASSERT_NE(mem, nullptr);
		EXPECT_EQ(mem->total_samples, f.frames);
		std::vector<int16_t> got = decode_all(mem, f.channels, f.frames, &assignments);
		EXPECT_EQ(got.size(), f.expected.size());
		EXPECT_TRUE(got == f.expected);
		int16_t frame[8];
		EXPECT_EQ(flac_get_sample(mem, frame, uint8_t(f.channels)), 0);
		flac_file_free(mem);

		vfs_file *vf = vfs_fopen(f.path.c_str(), "rb");
		ASSERT_NE(vf, nullptr);
		flac_file *disk = flac_file_from_file(vf);
		ASSERT_NE(disk, nullptr);
		unsigned want = f.channels == 1 ? 2 : f.channels;
		got           = decode_all(disk, want, f.frames);
		flac_file_free(disk);
		vfs_fclose(vf);
		if (f.channels == 1) {
			ASSERT_EQ(got.size(), f.expected.size() * 2);
			for (size_t i = 0; i < f.expected.size(); i++) {
				ASSERT_EQ(got[2 * i], f.expected[i]) << i;
				ASSERT_EQ(got[2 * i + 1], f.expected[i]) << i;
			}
		} else {
			EXPECT_TRUE(got == f.expected);
		}
	}
	EXPECT_EQ(assignments, (std::set<int>{0, 1, 2, 3}));
}

// Asking for fewer or more channels than the stream has: the first ones in
// order, the rest zero.
TEST(Flac, ChannelsWanted)
{
	Fixture f = make_fixture("want", 3, 16, "-r 32000 synth 0.05 sine 100 sine 200 pinknoise", "--channel-map=none");
	flac_file *file = flac_file_from_buffer(f.bytes.data(), uint32_t(f.bytes.size()));
	ASSERT_NE(file, nullptr);
	int16_t out[5];
	for (uint64_t i = 0; i < f.frames; i++) {
		memset(out, 0x55, sizeof(out));
		ASSERT_EQ(flac_get_sample(file, out, i & 1 ? 5 : 1), 1);
		ASSERT_EQ(out[0], f.expected[3 * i]);
		if (i & 1) {
			ASSERT_EQ(out[1], f.expected[3 * i + 1]);
			ASSERT_EQ(out[2], f.expected[3 * i + 2]);
			ASSERT_EQ(out[3], 0);
			ASSERT_EQ(out[4], 0);
		} else {
			ASSERT_EQ(out[1], 0x5555);
		}
	}
	flac_file_free(file);
}

// Seeks land on the right sample with and without a seek table: to 0, onto a
// seek point, forward within reach of the current frame, backward, into the
// short last frame and past the end.
TEST(Flac, Seeking)
{
	Fixture with    = make_fixture("seek_table", 2, 16, "-r 44100 synth 2.1 sine 300 pinknoise", "-b 4096 -S 8x");
	Fixture without = make_fixture("no_seek_table", 2, 16, "-r 44100 synth 2.1 sine 300 pinknoise", "-b 4096 -S-");
	for (Fixture const *f : {&with, &without}) {
		SCOPED_TRACE(f->path);
		flac_file *file = flac_file_from_buffer(f->bytes.data(), uint32_t(f->bytes.size()));
		ASSERT_NE(file, nullptr);
		EXPECT_EQ(file->num_seekpoints, f == &with ? 8u : 0u);
		ASSERT_NE(f->frames % 4096, 0u);   // the last frame is short
		uint64_t point   = f == &with ? file->seekpoints[3].sample_number : 3 * 4096;
		uint64_t targets[] = {
			0, point, point + 5000, 100, f->frames - 10, f->frames - 1, 4095, 4096, 0, f->frames - 4000,
		};
		for (uint64_t target : targets) {
			flac_seek(file, target);
			int16_t  out[2];
			uint64_t n = target;
			for (; n < target + 300 && n < f->frames; n++) {
				ASSERT_EQ(flac_get_sample(file, out, 2), 1) << "target " << target << " sample " << n;
				ASSERT_EQ(out[0], f->expected[2 * n]) << "target " << target << " sample " << n;
				ASSERT_EQ(out[1], f->expected[2 * n + 1]) << "target " << target << " sample " << n;
			}
			if (n == f->frames) {
				EXPECT_EQ(flac_get_sample(file, out, 2), 0) << target;
			}
		}
		flac_seek(file, f->frames);
		int16_t out[2];
		EXPECT_EQ(flac_get_sample(file, out, 2), 0);
		flac_seek(file, 0);
		EXPECT_EQ(file->frame_start, 0u);
		ASSERT_EQ(flac_get_sample(file, out, 2), 1);
		EXPECT_EQ(out[0], f->expected[0]);
		flac_file_free(file);
	}
}

// The frames alone, given the stream's parameters, decode exactly as the file
// does, and the decoder reports how far into the data they reached.
TEST(Flac, HeaderlessFramesWithKnownParameters)
{
	Fixture fixtures[] = {
		make_fixture("bare16", 2, 16, "-r 44100 synth 0.6 sine 300 pinknoise", "-b 4096"),
		make_fixture("bare24", 2, 24, "-r 96000 synth 0.3 sine 1000 pinknoise", "-b 1152"),
	};
	for (auto const &f : fixtures) {
		SCOPED_TRACE(f.path);
		flac_file *full = flac_file_from_buffer(f.bytes.data(), uint32_t(f.bytes.size()));
		ASSERT_NE(full, nullptr);
		flac_stream_info info = {full->total_samples, full->stream_rate, full->stream_block_size,
		                         full->stream_channels, full->stream_bits};
		uint32_t         off  = full->first_frame_offset;
		flac_file_free(full);

		std::vector<uint8_t> frames(f.bytes.begin() + off, f.bytes.end());
		frames.resize(frames.size() + 100, 0xA5);   // what follows the frames
		flac_file *bare = flac_file_from_frames(frames.data(), uint32_t(frames.size()), &info);
		ASSERT_NE(bare, nullptr);
		std::vector<int16_t> got(f.expected.size());
		EXPECT_EQ(flac_read_samples(bare, got.data(), uint32_t(f.frames), 2), f.frames);
		EXPECT_TRUE(got == f.expected);
		EXPECT_EQ(flac_bytes_consumed(bare), f.bytes.size() - off);
		flac_file_free(bare);
	}
	flac_stream_info bad = {0, 44100, 4096, 0, 16};
	EXPECT_EQ(flac_file_from_frames(nullptr, 0, &bad), nullptr);
}

// A frame that takes its rate and sample size from the stream: decoded with
// the parameters it is given, its frame number placed by the given block size.
TEST(Flac, HeaderlessFrameUsesTheGivenSampleSize)
{
	Bits b;
	Head h;
	h.bits_code = 0;
	h.rate_code = 0;
	h.number    = 2;
	frame_head(b, h);
	sub_head(b, 1);
	for (int i = 0; i < 16; i++) {
		b.put(uint32_t(i * 100 - 700) & 0xFFF, 12);
	}
	frame_end(b);
	flac_stream_info info = {0, 37800, 4096, 1, 12};
	flac_file *file = flac_file_from_frames(b.out.data(), uint32_t(b.out.size()), &info);
	ASSERT_NE(file, nullptr);
	int16_t out[2];
	for (int i = 0; i < 16; i++) {
		ASSERT_EQ(flac_get_sample(file, out, 1), 1);
		EXPECT_EQ(out[0], (i * 100 - 700) * 16) << i;
	}
	EXPECT_EQ(file->frame_rate, 37800u);
	EXPECT_EQ(file->frame_start, 2u * 4096);
	EXPECT_EQ(flac_get_sample(file, out, 1), 0);
	flac_file_free(file);
}

// Hand-made frames for what the encoder does not write: an escape-coded
// partition, wasted bits on 12-bit samples, 32-bit samples, an unknown-rate
// code. Each decodes to known values.
TEST(Flac, HandMadeFrames)
{
	register_log_handler(capture_log);
	logged.clear();
	Bits b = stream_head(22050, 1, 16, 16, 64);
	// FIXED order 1, partition order 1: an escaped partition of 5-bit raw
	// residuals, then a Rice partition with k = 2.
	frame_head(b, Head{});
	sub_head(b, 9);
	b.put(1000, 16);
	b.put(0, 2).put(1, 4);
	b.put(15, 4).put(5, 5);
	int32_t const residual[16] = {0, 3, -4, 15, -16, 0, 1, -1, 7, -7, 20, -20, 0, 33, -2, 5};
	for (int i = 1; i < 8; i++) {
		b.put(uint32_t(residual[i]) & 31, 5);
	}
	b.put(2, 4);
	for (int i = 8; i < 16; i++) {
		rice(b, residual[i], 2);
	}
	frame_end(b);
	// CONSTANT with 3 wasted bits in a 12-bit frame.
	Head h12;
	h12.bits_code = 2;
	h12.number    = 1;
	frame_head(b, h12);
	sub_head(b, 0, 3);
	b.put(uint32_t(-37) & 0x1FF, 9);
	frame_end(b);
	// VERBATIM 32-bit samples, with the rate code that names no rate.
	Head h32;
	h32.bits_code = 7;
	h32.rate_code = 15;
	h32.number    = 2;
	frame_head(b, h32);
	sub_head(b, 1);
	for (int i = 0; i < 16; i++) {
		b.put(uint32_t(i) * 0x12345678u, 32);
	}
	frame_end(b);

	flac_file *file = open_bits(b);
	ASSERT_NE(file, nullptr);
	int16_t out[2];
	int32_t sample = 1000;
	for (int i = 0; i < 16; i++) {
		sample += residual[i];
		ASSERT_EQ(flac_get_sample(file, out, 1), 1);
		EXPECT_EQ(out[0], sample) << i;
	}
	for (int i = 0; i < 16; i++) {
		ASSERT_EQ(flac_get_sample(file, out, 1), 1);
		EXPECT_EQ(out[0], (-37 * 8) * 16);
	}
	EXPECT_EQ(file->frame_start, 16u);
	EXPECT_TRUE(logged.empty());
	for (int i = 0; i < 16; i++) {
		ASSERT_EQ(flac_get_sample(file, out, 1), 1);
		EXPECT_EQ(out[0], int16_t(int32_t(uint32_t(i) * 0x12345678u) >> 16)) << i;
	}
	EXPECT_EQ(file->frame_rate, 22050u);
	EXPECT_TRUE(logged_containing("Invalid frame header sample rate"));
	EXPECT_EQ(flac_get_sample(file, out, 1), 0);
	flac_file_free(file);
	register_log_handler(nullptr);
}

// Damaged frames fail cleanly with a message and write nothing out of
// bounds (the sanitizer build watches): the valid frame before each plays,
// then the stream ends.
TEST(Flac, MalformedFramesFail)
{
	struct Case {
		char const *name;
		void (*frame)(Bits &);
		char const *message;
	};
	Case const cases[] = {
		{"LPC order above the block size", [](Bits &b) {
			 frame_head(b, Head{});
			 sub_head(b, 0x20 | 31);
			 for (int i = 0; i < 32; i++) {
				 b.put(0x1234, 16);
			 }
			 b.put(15, 4).put(0, 5);
			 for (int i = 0; i < 32; i++) {
				 b.put(1, 16);
			 }
			 frame_end(b);
		 }, "order 32 exceeds"},
		{"partitions shorter than the order", [](Bits &b) {
			 frame_head(b, Head{});
			 sub_head(b, 12);
			 b.put(0, 64);
			 b.put(0, 2).put(4, 4);
			 for (int i = 0; i < 16; i++) {
				 b.put(0, 4).put(1, 1);
			 }
			 frame_end(b);
		 }, "partition order 4"},
		{"partitions that do not tile the block", [](Bits &b) {
			 Head h;
			 h.block = 20;
			 frame_head(b, h);
			 sub_head(b, 8);
			 b.put(0, 2).put(3, 4);
			 for (int i = 0; i < 20; i++) {
				 b.put(0, 4).put(1, 1);
			 }
			 frame_end(b);
		 }, "partition order 3"},
		{"wasted bits beyond the sample size", [](Bits &b) {
			 frame_head(b, Head{});
			 b.put(0, 1).put(0, 6).put(1, 1).put(0, 40).put(1, 1);
			 frame_end(b);
		 }, "wasted-bits"},
		{"reserved subframe type", [](Bits &b) {
			 frame_head(b, Head{});
			 sub_head(b, 2);
			 frame_end(b);
		 }, "Invalid subframe type 2"},
		{"fixed predictor of order 5", [](Bits &b) {
			 frame_head(b, Head{});
			 sub_head(b, 13);
			 b.put(0, 80);
			 frame_end(b);
		 }, "Invalid subframe type D"},
		{"reserved channel assignment", [](Bits &b) {
			 Head h;
			 h.channel_code = 11;
			 frame_head(b, h);
			 frame_end(b);
		 }, "channel assignment 11"},
		{"reserved block size", [](Bits &b) {
			 Head h;
			 h.size_code = 0;
			 frame_head(b, h);
			 frame_end(b);
		 }, "Detected reserved block size 0"},
		{"bad sync", [](Bits &b) {
			 Head h;
			 h.sync = 0x3FFC;
			 frame_head(b, h);
			 frame_end(b);
		 }, "Invalid sync FLAC sync pattern: 3FFC"},
		{"reserved residual coding", [](Bits &b) {
			 frame_head(b, Head{});
			 sub_head(b, 8);
			 b.put(2, 2).put(0, 4);
			 frame_end(b);
		 }, "coding method 2"},
		{"33-bit side channel", [](Bits &b) {
			 Head h;
			 h.channel_code = 8;
			 h.bits_code    = 7;
			 frame_head(b, h);
			 sub_head(b, 0);
			 b.put(0, 32);
			 sub_head(b, 0);
			 b.put(0, 33);
			 frame_end(b);
		 }, "33 bits"},
		{"padding bit set", [](Bits &b) {
			 frame_head(b, Head{});
			 b.put(1, 1).put(0, 7);
			 frame_end(b);
		 }, "padding bit"},
		{"Rice run into the end of the data", [](Bits &b) {
			 frame_head(b, Head{});
			 sub_head(b, 8);
			 b.put(0, 2).put(0, 4).put(0, 4);
			 b.put(0, 64);
		 }, nullptr},
	};
	register_log_handler(capture_log);
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		Bits b = stream_head(44100, 1, 16, 16, 32);
		frame_head(b, Head{});
		sub_head(b, 0);
		b.put(1234, 16);
		frame_end(b);
		c.frame(b);
		logged.clear();
		flac_file *file = open_bits(b);
		ASSERT_NE(file, nullptr);
		std::vector<int16_t> got = decode_all(file, 1, 1000);
		EXPECT_EQ(got, std::vector<int16_t>(16, 1234));
		if (c.message) {
			EXPECT_TRUE(logged_containing(c.message)) << (logged.empty() ? "" : logged[0]);
		}
		// Seeking into the bad frame fails the same way and the stream ends.
		flac_seek(file, 20);
		int16_t out;
		EXPECT_EQ(flac_get_sample(file, &out, 1), 0);
		flac_seek(file, 3);
		ASSERT_EQ(flac_get_sample(file, &out, 1), 1);
		EXPECT_EQ(out, 1234);
		flac_file_free(file);
	}
	register_log_handler(nullptr);
}

TEST(Flac, StreamHeads)
{
	Bits good = stream_head(44100, 2, 16, 4096, 0);
	Bits table;   // a seek table that claims more than the file holds
	table.out = good.out;
	table.out[4] = 0x03;   // not last, SEEKTABLE
	table.out[5] = 0x10;
	struct {
		char const          *name;
		std::vector<uint8_t> bytes;
		bool                 ok;
	} const cases[] = {
		{"STREAMINFO only", good.out, true},
		{"not FLAC", std::vector<uint8_t>{'f', 'L', 'a', 'X', 0x80, 0, 0, 0}, false},
		{"empty", {}, false},
		{"seek table past the end", table.out, false},
		{"no last block", std::vector<uint8_t>(good.out.begin(), good.out.end() - 1), false},
	};
	register_log_handler(capture_log);
	for (auto const &c : cases) {
		flac_file *file = flac_file_from_buffer(c.bytes.data(), uint32_t(c.bytes.size()));
		EXPECT_EQ(file != nullptr, c.ok) << c.name;
		if (file) {
			int16_t out[2];
			EXPECT_EQ(flac_get_sample(file, out, 2), 0) << c.name;
			EXPECT_EQ(file->stream_rate, 44100u);
			EXPECT_EQ(file->stream_channels, 2u);
			EXPECT_EQ(file->stream_bits, 16u);
		}
		flac_file_free(file);
	}
	register_log_handler(nullptr);
}

// A stream cut at any point: the head is refused when it is cut, otherwise
// exactly the frames wholly present play, equal to the reference, and then
// the stream ends (a hang would be caught by the test timeout). Seeks into
// the missing part end the stream too.
TEST(Flac, TruncatedStreams)
{
	Fixture f = make_fixture("cut", 2, 16, "-r 44100 synth 0.25 sine 440 pinknoise", "-b 1024 -S 4x --no-padding");
	flac_file *full = flac_file_from_buffer(f.bytes.data(), uint32_t(f.bytes.size()));
	ASSERT_NE(full, nullptr);
	uint32_t first = full->first_frame_offset;
	flac_file_free(full);
	// Where each frame ends and how many sample frames precede that end,
	// found by decoding frame by frame from the headerless form.
	flac_stream_info info = {f.frames, 44100, 1024, 2, 16};
	flac_file *bare = flac_file_from_frames(f.bytes.data() + first, uint32_t(f.bytes.size() - first), &info);
	std::vector<std::pair<uint32_t, uint64_t>> ends;
	uint64_t played = 0;
	int16_t  out[2];
	for (;;) {
		if (!flac_get_sample(bare, out, 2)) {
			break;
		}
		played += 1;
		uint32_t rest = bare->block_size - 1;
		std::vector<int16_t> skip(size_t(rest) * 2 + 2);
		played += flac_read_samples(bare, skip.data(), rest, 2);
		ends.push_back({first + flac_bytes_consumed(bare), played});
		ASSERT_LE(played, f.frames);
	}
	flac_file_free(bare);
	ASSERT_EQ(played, f.frames);
	ASSERT_GE(ends.size(), 10u);

	register_log_handler(capture_log);
	for (uint32_t cut = 0; cut < f.bytes.size(); cut += cut < first + 64 ? 1 : 11) {
		flac_file *file = flac_file_from_buffer(f.bytes.data(), cut);
		if (cut < first) {
			EXPECT_EQ(file, nullptr) << cut;
			flac_file_free(file);
			continue;
		}
		ASSERT_NE(file, nullptr) << cut;
		uint64_t whole = 0;
		for (auto const &e : ends) {
			if (e.first <= cut) {
				whole = e.second;
			}
		}
		std::vector<int16_t> got = decode_all(file, 2, f.frames);
		ASSERT_EQ(got.size(), whole * 2) << "cut at " << cut;
		ASSERT_TRUE(std::equal(got.begin(), got.end(), f.expected.begin())) << "cut at " << cut;
		flac_seek(file, f.frames - 1);
		EXPECT_EQ(flac_get_sample(file, out, 2), 0) << cut;
		flac_seek(file, 0);
		EXPECT_EQ(flac_get_sample(file, out, 2), whole ? 1 : 0) << cut;
		flac_file_free(file);
	}
	register_log_handler(nullptr);
}

// Bytes of a real stream damaged at random: whatever the damage, decoding and
// seeking end without a fault (the sanitizer build watches the writes).
TEST(Flac, DamagedStreamsEndCleanly)
{
	Fixture f = make_fixture("damage", 2, 16, "-r 44100 synth 0.1 sine 440 pinknoise", "-b 576 -S 2x --no-padding");
	register_log_handler(capture_log);
	std::vector<uint8_t> noise = test_pattern(4 * 400, 25);
	for (int round = 0; round < 400; round++) {
		std::vector<uint8_t> bytes = f.bytes;
		for (int i = 0; i < 4; i++) {
			size_t at = (noise[4 * round + i] * 7919u + round * 104729u) % bytes.size();
			bytes[at] ^= uint8_t(noise[(4 * round + i + 1) % noise.size()] | 1);
		}
		flac_file *file = flac_file_from_buffer(bytes.data(), uint32_t(bytes.size()));
		if (!file) {
			continue;
		}
		decode_all(file, 2, 1u << 22);
		flac_seek(file, f.frames / 2);
		decode_all(file, 2, 1u << 22);
		flac_file_free(file);
		logged.clear();
	}
	register_log_handler(nullptr);
}

} // namespace
