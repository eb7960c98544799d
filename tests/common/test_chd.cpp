// The test CHD writer: header, 4-byte map, metadata chain, hunks.
#include "common/test_chd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Builds an uncompressed image in memory. The tracks' frames are joined into one logical run and
// padded to whole hunks; the header and an all-zero map come first, then the metadata chain, then
// the hunks that hold data. Each map entry is filled in as its hunk is appended, so the order of
// the steps fixes the offsets written.
enum { FRAME_BYTES = 2448, HEADER_BYTES = 124, META_HEAD_BYTES = 16 };

// Fills from the last byte backwards, so 0x1234 in 4 bytes becomes 00 00 12 34. The vector is not
// grown: offset + bytes must already lie within it.
void test_chd_put_be(std::vector<uint8_t> &image, size_t offset, uint64_t value, unsigned bytes)
{
	for (unsigned i = bytes; i-- > 0; value >>= 8) {
		image[offset + i] = uint8_t(value);
	}
}

uint64_t test_chd_get_be(std::vector<uint8_t> const &image, size_t offset, unsigned bytes)
{
	uint64_t value = 0;
	for (unsigned i = 0; i < bytes; i++) {
		value = value << 8 | image[offset + i];
	}
	return value;
}

std::vector<uint8_t> test_chd_image(std::vector<test_chd_track> const &tracks, test_chd_options const &options)
{
	std::vector<uint8_t> data;   // the logical image: every track's frames, padded
	std::vector<std::string> texts;
	for (size_t i = 0; i < tracks.size(); i++) {
		test_chd_track const &t = tracks[i];
		uint32_t frames = uint32_t(t.frames.size() / FRAME_BYTES);
		data.insert(data.end(), t.frames.begin(), t.frames.begin() + size_t(frames) * FRAME_BYTES);
		// Five frames gain three zero frames and eight gain none; the FRAMES text keeps the
		// unpadded count.
		data.resize(data.size() + size_t((4 - frames % 4) % 4) * FRAME_BYTES);
		char text[256];
		if (options.old_metadata) {
			snprintf(text, sizeof(text), "TRACK:%zu TYPE:%s SUBTYPE:%s FRAMES:%u", i + 1, t.type.c_str(),
			         t.subtype.c_str(), frames);
		} else {
			snprintf(text, sizeof(text), "TRACK:%zu TYPE:%s SUBTYPE:%s FRAMES:%u PREGAP:%u PGTYPE:%s PGSUB:%s POSTGAP:0",
			         i + 1, t.type.c_str(), t.subtype.c_str(), frames, t.pregap, t.pgtype.c_str(), t.subtype.c_str());
		}
		texts.push_back(text);
	}
	size_t const hunk_bytes = size_t(options.frames_per_hunk) * FRAME_BYTES;
	size_t const hunks = (data.size() + hunk_bytes - 1) / hunk_bytes;
	// Taken before the padding to a whole hunk, so the header tells the length of the tracks
	// alone.
	uint64_t const logical = data.size();
	data.resize(hunks * hunk_bytes);

	std::vector<uint8_t> image(HEADER_BYTES + hunks * 4);
	memcpy(image.data(), "MComprHD", 8);
	test_chd_put_be(image, 8, HEADER_BYTES, 4);
	test_chd_put_be(image, 12, 5, 4);
	test_chd_put_be(image, TEST_CHD_LOGICAL, logical, 8);
	test_chd_put_be(image, TEST_CHD_MAP_OFFSET, HEADER_BYTES, 8);
	test_chd_put_be(image, TEST_CHD_META_OFFSET, texts.empty() ? 0 : image.size(), 8);
	test_chd_put_be(image, TEST_CHD_HUNK_BYTES, hunk_bytes, 4);
	test_chd_put_be(image, 60, FRAME_BYTES, 4);
	for (size_t i = 0; i < texts.size(); i++) {
		size_t at = image.size();
		size_t length = texts[i].size() + 1;   // the text is stored with its NUL
		image.resize(at + META_HEAD_BYTES + length);
		memcpy(image.data() + at, options.old_metadata ? "CHTR" : "CHT2", 4);
		image[at + 4] = 1;
		test_chd_put_be(image, at + 5, length, 3);
		// The image was just grown to the end of this entry, so its size is where the next entry
		// starts; 0 ends the chain.
		test_chd_put_be(image, at + 8, i + 1 < texts.size() ? image.size() : 0, 8);
		memcpy(image.data() + at + META_HEAD_BYTES, texts[i].c_str(), length);
	}
	// Hunks start on a multiple of the hunk size: the map counts in hunks.
	image.resize((image.size() + hunk_bytes - 1) / hunk_bytes * hunk_bytes);
	for (size_t h = 0; h < hunks; h++) {
		uint8_t const *hunk = data.data() + h * hunk_bytes;
		if (std::all_of(hunk, hunk + hunk_bytes, [](uint8_t b) { return b == 0; })) {
			continue;
		}
		// The image is a whole number of hunks long here, and each insertion keeps it so, which
		// makes the division exact.
		test_chd_put_be(image, HEADER_BYTES + h * 4, image.size() / hunk_bytes, 4);
		image.insert(image.end(), hunk, hunk + hunk_bytes);
	}
	return image;
}
