// A writer of small uncompressed CHD v5 CD images for tests: tracks of
// 2448-byte frames with their track metadata, laid out as the standard CHD
// writer lays out an uncompressed image. Owner: test support.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct test_chd_track {
	std::string          type    = "MODE1_RAW";  // TYPE of the metadata: "AUDIO", "MODE1", ...
	std::string          subtype = "NONE";       // "RW_RAW", "RW" or "NONE"
	uint32_t             pregap  = 0;            // PREGAP
	std::string          pgtype  = "MODE1";      // PGTYPE; "V..." says the pregap is in the frames
	std::vector<uint8_t> frames;                 // whole frames as stored: 2352 sector bytes
	                                             // (audio words big-endian), then 96 subcode bytes
};

struct test_chd_options {
	uint32_t frames_per_hunk = 8;
	bool     old_metadata    = false;   // 'CHTR' entries (no pregap fields) instead of 'CHT2'
};

// The image's bytes. Each track's frames are padded with zero frames to a
// multiple of 4; hunks of zeros are left out of the file (map entry 0).
std::vector<uint8_t> test_chd_image(std::vector<test_chd_track> const &tracks, test_chd_options const &options = {});
// Offsets into an image's 124-byte header, for tests that damage one.
enum {
	TEST_CHD_COMPRESSORS = 16,
	TEST_CHD_LOGICAL     = 32,
	TEST_CHD_MAP_OFFSET  = 40,
	TEST_CHD_META_OFFSET = 48,
	TEST_CHD_HUNK_BYTES  = 56,
	TEST_CHD_PARENT_SHA1 = 104,
};
void     test_chd_put_be(std::vector<uint8_t> &image, size_t offset, uint64_t value, unsigned bytes);
uint64_t test_chd_get_be(std::vector<uint8_t> const &image, size_t offset, unsigned bytes);
