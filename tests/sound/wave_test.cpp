// WAVE files: the written header and its finished sizes, and the reader on
// hand-made files (extended "fmt ", odd-sized chunks, truncated and
// malformed headers, formats it cannot play) and on files made by sox.
// Owner: wave tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "sound/wave.h"

namespace {

// Shared by the tests and only ever grows, so a test must clear it before the reads whose messages
// it counts.
std::vector<std::string> logged;
void capture_log(int level, char const *text)
{
	// Messages below warning level are dropped, so the tests that count messages are unaffected by
	// informational output.
	if (level >= LOG_WARNING) {
		logged.push_back(text);
	}
}

// Builds a RIFF WAVE image chunk by chunk.
struct riff_builder {
	std::vector<uint8_t> bytes;

	riff_builder()
	{
		add("RIFF", 4);
		// Placeholder for the RIFF size, which is known only once all chunks are in; done()
		// overwrites it.
		u32(0);
		add("WAVE", 4);
	}
	void add(void const *p, size_t n)
	{
		bytes.insert(bytes.end(), (uint8_t const *)p, (uint8_t const *)p + n);
	}
	void u16(uint16_t v)
	{
		uint8_t b[2];
		write_le_16(b, v);
		add(b, 2);
	}
	void u32(uint32_t v)
	{
		uint8_t b[4];
		write_le_32(b, v);
		add(b, 4);
	}
	// A chunk with its pad byte when the size is odd.
	void chunk(char const *id, std::vector<uint8_t> const &payload, uint32_t stated = UINT32_MAX)
	{
		add(id, 4);
		// UINT32_MAX means "state the real size". Another value puts a false size in the chunk
		// head, while the payload and pad byte still follow the real length.
		u32(stated == UINT32_MAX ? uint32_t(payload.size()) : stated);
		add(payload.data(), payload.size());
		if (payload.size() & 1) {
			bytes.push_back(0);
		}
	}
	// Returns only the payload; chunk() adds the id and size. Bytes in extra follow the 16 basic
	// ones, so two extra bytes make a chunk of 18.
	static std::vector<uint8_t> fmt(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
	                                std::vector<uint8_t> extra = {})
	{
		riff_builder b;
		// The constructor has already written the 12-byte RIFF head, which must not end up inside
		// the payload.
		b.bytes.clear();
		b.u16(format);
		b.u16(channels);
		b.u32(rate);
		// Bytes per second: 44100 Hz, 2 channels and 16 bits give 176400. The next field is bytes
		// per frame, here 4.
		b.u32(rate * channels * bits / 8);
		b.u16(uint16_t(channels * bits / 8));
		b.u16(bits);
		b.add(extra.data(), extra.size());
		return b.bytes;
	}
	std::vector<uint8_t> done()
	{
		// The RIFF size leaves out the id and the size field itself, hence the 8. A 16-byte "fmt "
		// and 64 data bytes make a 108-byte image that states 100. Call this after the last chunk,
		// or the size is too small.
		write_le_32(bytes.data() + 4, uint32_t(bytes.size() - 8));
		return bytes;
	}
};

// Extension of an extensible "fmt " chunk: size, valid bits, channel mask, sub-format GUID.
std::vector<uint8_t> extensible_tail(uint16_t valid_bits, uint16_t subformat)
{
	riff_builder b;
	b.bytes.clear();
	// Counts the bytes after this field: 2 + 4 + 2 + 14 = 22. With the field itself the tail is 24
	// bytes, so the whole "fmt " payload is 40.
	b.u16(22);
	b.u16(valid_bits);
	b.u32(3);
	// The format code takes the first two bytes of the 16-byte GUID; the other 14 are the same for
	// every code used here.
	b.u16(subformat);
	uint8_t const guid_rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
	b.add(guid_rest, 14);
	return b.bytes;
}

struct read_result {
	bool        ok;
	wave_header header;
	int64_t     position;   // file position after the read
};

// Passes an image through a real file, so the reader is tested with the same file calls as any
// other input. Each call overwrites the same t.wav.
read_result read_image(std::vector<uint8_t> const &image)
{
	std::string path = test_temp_dir() + "/t.wav";
	// data() of an empty vector may be null, so the empty image is written as zero bytes from a
	// valid address.
	static uint8_t const none = 0;
	EXPECT_TRUE(test_write_file(path, image.empty() ? &none : image.data(), image.size()));
	read_result r;
	memset(&r.header, 0, sizeof(r.header));
	vfs_file *f = vfs_fopen(path.c_str(), "rb");
	EXPECT_NE(f, nullptr);
	r.ok       = wave_read_header(f, &r.header);
	r.position = vfs_ftell(f);
	vfs_fclose(f);
	return r;
}

std::vector<uint8_t> samples(size_t n)
{
	std::vector<uint8_t> s(n);
	for (size_t i = 0; i < n; i++) {
		// A ramp that wraps at 256: byte 36 is 252 and byte 37 is 3.
		s[i] = uint8_t(i * 7);
	}
	return s;
}

} // namespace

TEST(Wave, WriteFinishAndReadBack)
{
	std::string path = test_temp_dir() + "/log.wav";
	FILE *f = fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	ASSERT_TRUE(wave_init(f, 53267, 16, 1));
	for (int i = 0; i < 1000; i++) {
		// The largest value is 999 * 31 = 30969, which still fits in 16 bits.
		int16_t s = int16_t(i * 31);
		fwrite(&s, 2, 1, f);
	}
	// f is not used after this call; the file is read back by its path.
	ASSERT_TRUE(wave_finalize(f));

	std::vector<uint8_t> file = test_read_file(path);
	// A 44-byte header and 1000 samples of 2 bytes; the RIFF size below is 8 less.
	ASSERT_EQ(file.size(), 2044u);
	EXPECT_EQ(0, memcmp(file.data(), "RIFF", 4));
	EXPECT_EQ(read_le_32(file.data() + 4), 2036u);
	EXPECT_EQ(0, memcmp(file.data() + 8, "WAVEfmt ", 8));
	EXPECT_EQ(read_le_32(file.data() + 16), 16u);
	EXPECT_EQ(read_le_16(file.data() + 20), 1);
	EXPECT_EQ(read_le_16(file.data() + 22), 1);
	EXPECT_EQ(read_le_32(file.data() + 24), 53267u);
	EXPECT_EQ(read_le_32(file.data() + 28), 53267u * 2);
	EXPECT_EQ(read_le_16(file.data() + 32), 2);
	EXPECT_EQ(read_le_16(file.data() + 34), 16);
	EXPECT_EQ(0, memcmp(file.data() + 36, "data", 4));
	EXPECT_EQ(read_le_32(file.data() + 40), 2000u);

	read_result r = read_image(file);
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.header.data_offset, 44u);
	// The reader must leave the file at the first sample, so that a caller can go on reading
	// without a seek.
	EXPECT_EQ(r.position, 44);
	EXPECT_EQ(r.header.data_size, 2000u);
	EXPECT_EQ(r.header.sample_rate, 53267u);
	EXPECT_EQ(r.header.num_channels, 1);

	// Stereo 8-bit rates come out of the same formulas.
	f = fopen(path.c_str(), "wb");
	ASSERT_TRUE(wave_init(f, 22050, 8, 2));
	ASSERT_TRUE(wave_finalize(f));
	file = test_read_file(path);
	// 22050 * 2 channels * 1 byte. Nothing was written between init and finalize, so the data size
	// below is 0.
	EXPECT_EQ(read_le_32(file.data() + 28), 44100u);
	EXPECT_EQ(read_le_16(file.data() + 32), 2);
	EXPECT_EQ(read_le_32(file.data() + 40), 0u);
}

// The chunk scan starts after the "fmt " chunk whatever its size, skips
// other chunks with their pad bytes and stops at "data".
TEST(Wave, ChunkScan)
{
	// The plain offset is 12 for the RIFF head, 8 + 16 for "fmt " and 8 for the data chunk head,
	// 44 in all. A LIST of 26 adds 8 + 26 = 34.
	struct {
		char const          *name;
		std::vector<uint8_t> fmt;
		bool                 odd_list;
		uint64_t             data_offset;
	} const cases[] = {
		{"plain", riff_builder::fmt(1, 2, 44100, 16), false, 44},
		{"fmt of 18", riff_builder::fmt(1, 2, 44100, 16, {0, 0}), false, 46},
		{"LIST of 26", riff_builder::fmt(1, 2, 44100, 16), false, 44 + 34},
		{"odd LIST", riff_builder::fmt(1, 2, 44100, 16), true, 44 + 8 + 17 + 1},
	};
	for (auto const &c : cases) {
		riff_builder b;
		b.chunk("fmt ", c.fmt);
		// This case is picked by its name, so renaming it in the table would silently drop the
		// chunk.
		if (std::string(c.name) == "LIST of 26") {
			b.chunk("LIST", samples(26));
		}
		if (c.odd_list) {
			b.chunk("LIST", samples(17));   // 17 bytes and a pad byte
		}
		b.chunk("data", samples(64));
		read_result r = read_image(b.done());
		ASSERT_TRUE(r.ok) << c.name;
		EXPECT_EQ(r.header.data_offset, c.data_offset) << c.name;
		EXPECT_EQ(uint64_t(r.position), c.data_offset) << c.name;
		EXPECT_EQ(r.header.data_size, 64u) << c.name;
		EXPECT_EQ(0, memcmp(r.header.data_id, "data", 4)) << c.name;
	}
}

// Anything that is not a complete WAVE header fails cleanly and quietly.
TEST(Wave, MalformedHeadersFail)
{
	riff_builder good;
	good.chunk("fmt ", riff_builder::fmt(1, 2, 44100, 16));
	good.chunk("data", samples(64));
	std::vector<uint8_t> base = good.done();
	// The unaltered image must read correctly, or the failures below would not show that the
	// alterations cause them.
	ASSERT_TRUE(read_image(base).ok);

	// Patches a copy of the good image, so each case differs in one field. The offsets used: 0
	// RIFF, 4 its size, 8 WAVE, 12 the "fmt " id, 16 its size.
	auto with = [&](size_t offset, char const *bytes, size_t n) {
		std::vector<uint8_t> v = base;
		memcpy(v.data() + offset, bytes, n);
		return v;
	};
	uint8_t small[4];
	// One less than the 44 bytes of the smallest complete header; likewise 15 below is one less
	// than the basic "fmt " payload.
	write_le_32(small, 43);
	uint8_t fmt15[4];
	write_le_32(fmt15, 15);
	uint8_t huge[4];
	// Close enough to 2^32 to wrap a 32-bit sum: payload offset 20 plus this size would come to 4,
	// which looks like a valid position.
	write_le_32(huge, 0xFFFFFFF0u);

	riff_builder no_data;
	no_data.chunk("fmt ", riff_builder::fmt(1, 2, 44100, 16));
	no_data.chunk("LIST", samples(10));
	riff_builder huge_chunk;
	huge_chunk.chunk("fmt ", riff_builder::fmt(1, 2, 44100, 16));
	// A valid data chunk follows the four real bytes, so only the stated size can make this image
	// fail.
	huge_chunk.chunk("junk", samples(4), 0xFFFFFFF0u);
	huge_chunk.chunk("data", samples(4));

	struct {
		char const          *name;
		std::vector<uint8_t> image;
	} const cases[] = {
		{"empty", {}},
		{"truncated at 20", std::vector<uint8_t>(base.begin(), base.begin() + 20)},
		{"truncated at 35", std::vector<uint8_t>(base.begin(), base.begin() + 35)},
		{"truncated in the data chunk head", std::vector<uint8_t>(base.begin(), base.begin() + 40)},
		{"not RIFF", with(0, "RIFX", 4)},
		{"not WAVE", with(8, "AVI ", 4)},
		{"RIFF size 43", with(4, (char const *)small, 4)},
		{"no fmt", with(12, "junk", 4)},
		{"fmt of 15", with(16, (char const *)fmt15, 4)},
		{"fmt size past the end", with(16, (char const *)huge, 4)},
		{"no data chunk", no_data.done()},
		{"chunk size past the end", huge_chunk.done()},
	};
	// Cleared once for the whole table, because not one of these cases may log anything.
	logged.clear();
	register_log_handler(capture_log);
	for (auto const &c : cases) {
		EXPECT_FALSE(read_image(c.image).ok) << c.name;
	}
	register_log_handler(nullptr);
	EXPECT_TRUE(logged.empty());
}

// Only 16-bit PCM is played; other sample formats are refused with a message
// rather than read as noise.
TEST(Wave, SampleFormats)
{
	struct {
		char const          *name;
		std::vector<uint8_t> fmt;
		bool                 ok;
	} const cases[] = {
		{"16-bit PCM", riff_builder::fmt(1, 2, 44100, 16), true},
		{"16-bit mono PCM", riff_builder::fmt(1, 1, 22050, 16), true},
		{"8-bit PCM", riff_builder::fmt(1, 2, 44100, 8), false},
		{"24-bit PCM", riff_builder::fmt(1, 2, 44100, 24), false},
		{"32-bit float", riff_builder::fmt(3, 2, 44100, 32, {0, 0}), false},
		{"A-law", riff_builder::fmt(6, 1, 8000, 16, {0, 0}), false},
		{"extensible 16-bit PCM", riff_builder::fmt(0xFFFE, 2, 44100, 16, extensible_tail(16, 1)), true},
		{"extensible 24-bit PCM", riff_builder::fmt(0xFFFE, 2, 44100, 24, extensible_tail(24, 1)), false},
		{"extensible 16-bit float", riff_builder::fmt(0xFFFE, 2, 44100, 16, extensible_tail(16, 3)), false},
		{"extensible without its tail", riff_builder::fmt(0xFFFE, 2, 44100, 16), false},
		{"no channels", riff_builder::fmt(1, 0, 44100, 16), false},
	};
	register_log_handler(capture_log);
	for (auto const &c : cases) {
		riff_builder b;
		b.chunk("fmt ", c.fmt);
		// An unrelated chunk of 8 + 4 bytes that the reader has to skip before it finds the data.
		b.chunk("fact", {0, 1, 0, 0});
		b.chunk("data", samples(16));
		logged.clear();
		read_result r = read_image(b.done());
		EXPECT_EQ(r.ok, c.ok) << c.name;
		// A refused format must give exactly one message, unlike a malformed header, which gives
		// none.
		EXPECT_EQ(logged.size(), c.ok ? 0u : 1u) << c.name;
		if (r.ok) {
			// 20 bytes precede the "fmt " payload, 12 are the "fact" chunk and 8 the data chunk
			// head: 56 for a payload of 16, 80 for the extensible 40.
			EXPECT_EQ(r.header.data_offset, 20 + c.fmt.size() + 12 + 8) << c.name;
		}
	}
	register_log_handler(nullptr);
}

// Files as Debian's sox writes them: plain PCM for 16 bits, format 3 with a
// "fact" chunk for float, the extensible header for 24 bits.
TEST(Wave, FilesMadeBySox)
{
	std::string dir = test_temp_dir();
	struct {
		char const *name;
		char const *options;
		bool        ok;
	} const cases[] = {
		{"s16.wav", "-b 16 -e signed-integer", true},
		{"f32.wav", "-b 32 -e floating-point", false},
		{"s24.wav", "-b 24 -e signed-integer", false},
	};
	register_log_handler(capture_log);
	for (auto const &c : cases) {
		std::string path = dir + "/" + c.name;
		// -n gives sox no input file; the synth effect generates the sound, 0.01 s of a 440 Hz
		// sine.
		std::string cmd  = std::string(KORVANE_SOX) + " -n -r 44100 -c 2 " + c.options + " " + path + " synth 0.01 sine 440";
		ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
		std::vector<uint8_t> image = test_read_file(path);
		logged.clear();
		read_result r = read_image(image);
		EXPECT_EQ(r.ok, c.ok) << c.name;
		if (r.ok) {
			EXPECT_EQ(r.header.num_channels, 2);
			EXPECT_EQ(r.header.sample_rate, 44100u);
			// 0.01 s at 44100 Hz is 441 frames, each of two 16-bit samples.
			EXPECT_EQ(r.header.data_size, 441u * 4);
			// The samples must run exactly to the end of the file, which checks offset and size
			// against each other.
			EXPECT_EQ(r.header.data_offset + r.header.data_size, image.size());
		} else {
			EXPECT_EQ(logged.size(), 1u) << c.name;
		}
	}
	register_log_handler(nullptr);
}

TEST(Wave, FinalizeReportsFailure)
{
	// /dev/full takes the header into the stdio buffer and fails at the flush.
	FILE *f = fopen("/dev/full", "wb");
	ASSERT_NE(f, nullptr);
	// The result is not checked, since the error is expected only at the flush and finalize has to
	// report it.
	wave_init(f, 44100, 16, 2);
	EXPECT_FALSE(wave_finalize(f));
}
