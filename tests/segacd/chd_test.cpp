// CHD reader: the shared fixture images (one per codec) read back hunk by hunk
// against the disc's BIN file, a written image with subcodes, the images that
// are refused, and truncated and damaged copies. Owner: chd tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_chd.h"
#include "common/test_support.h"
#include "segacd/chd.h"

namespace {

std::string disc_path(std::string const &name)
{
	return test_data_path("disc/" + name);
}

// Opens `path` as a CHD; the error, and the image in *chd on success.
chd_error open_chd(std::string const &path, chd_file **chd)
{
	*chd = nullptr;
	chd_core_file *file = chd_media_open(path.c_str());
	if (!file) {
		return CHD_ERR_FILE_NOT_FOUND;
	}
	return chd_open_core_file(file, CHD_OPEN_READ, nullptr, chd);
}

std::string metadata_text(chd_file *chd, uint32_t tag, uint32_t index, chd_error *err)
{
	char text[512];
	uint32_t length = 0;
	*err = chd_get_metadata(chd, tag, index, text, sizeof(text) - 1, &length, nullptr, nullptr);
	if (*err) {
		return "";
	}
	text[length < sizeof(text) - 1 ? length : sizeof(text) - 1] = 0;
	return text;
}

// The CD a fixture image was made from, frame by frame as the image stores
// it: the BIN's sectors with audio words turned big-endian (tracks 2 and 3
// start at frame 300), no subcodes, and zero frames after the 675 the BIN holds.
std::vector<uint8_t> const &expected_frames()
{
	static std::vector<uint8_t> frames;
	if (frames.empty()) {
		std::vector<uint8_t> bin = test_read_file(disc_path("disc.bin"));
		size_t const count = bin.size() / 2352;
		frames.assign(85 * 8 * CHD_CD_FRAME_BYTES, 0);
		for (size_t f = 0; f < count; f++) {
			uint8_t *out = frames.data() + f * CHD_CD_FRAME_BYTES;
			memcpy(out, bin.data() + f * 2352, 2352);
			if (f >= 300) {
				for (size_t i = 0; i < 2352; i += 2) {
					std::swap(out[i], out[i + 1]);
				}
			}
		}
	}
	return frames;
}

std::string fixture_name(testing::TestParamInfo<char const *> const &info)
{
	std::string name = info.param;   // disc_<codec>.chd
	return name.substr(5, name.size() - 9);
}

// ---- the fixture images ---------------------------------------------------------------------

class ChdFixture : public testing::TestWithParam<char const *> {};

TEST_P(ChdFixture, EveryHunkEqualsTheBinAndTheMetadataIsTheWriters)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	chd_file *chd;
	ASSERT_EQ(open_chd(disc_path(GetParam()), &chd), CHD_ERR_NONE);
	chd_header const *h = chd_get_header(chd);
	EXPECT_EQ(h->hunk_bytes, 8u * CHD_CD_FRAME_BYTES);
	EXPECT_EQ(h->unit_bytes, unsigned(CHD_CD_FRAME_BYTES));
	ASSERT_EQ(h->hunk_count, 85u);

	static char const *const tracks[] = {
	    "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:300 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
	    "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:300 PREGAP:150 PGTYPE:VAUDIO PGSUB:NONE POSTGAP:0",
	    "TRACK:3 TYPE:AUDIO SUBTYPE:NONE FRAMES:75 PREGAP:150 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
	};
	chd_error err;
	for (uint32_t i = 0; i < 3; i++) {
		EXPECT_EQ(metadata_text(chd, CHD_CDROM_TRACK_METADATA2, i, &err), tracks[i]);
		EXPECT_EQ(err, CHD_ERR_NONE);
	}
	metadata_text(chd, CHD_CDROM_TRACK_METADATA2, 3, &err);
	EXPECT_EQ(err, CHD_ERR_METADATA_NOT_FOUND);
	metadata_text(chd, CHD_CDROM_TRACK_METADATA, 0, &err);
	EXPECT_EQ(err, CHD_ERR_METADATA_NOT_FOUND);

	std::vector<uint8_t> const &expected = expected_frames();
	std::vector<uint8_t> hunk(h->hunk_bytes);
	for (uint32_t n = 0; n < h->hunk_count; n++) {
		ASSERT_EQ(chd_read(chd, n, hunk.data()), CHD_ERR_NONE) << "hunk " << n;
		for (uint32_t f = 0; f < 8; f++) {
			uint8_t const *want = expected.data() + (size_t(n) * 8 + f) * CHD_CD_FRAME_BYTES;
			ASSERT_EQ(memcmp(hunk.data() + f * CHD_CD_FRAME_BYTES, want, CHD_CD_FRAME_BYTES), 0)
			    << "frame " << n * 8 + f;
		}
	}
	EXPECT_EQ(chd_read(chd, h->hunk_count, hunk.data()), CHD_ERR_HUNK_OUT_OF_RANGE);
	chd_close(chd);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChdFixture,
                         testing::Values("disc_none.chd", "disc_cdzl.chd", "disc_cdlz.chd", "disc_cdfl.chd",
                                         "disc_default.chd"),
                         fixture_name);

TEST(ChdEcc, RegeneratesTheSyncAndParityOfAMode1Sector)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	std::vector<uint8_t> bin = test_read_file(disc_path("disc.bin"));
	ASSERT_GE(bin.size(), 300u * 2352);
	for (size_t frame : {0, 17, 299}) {
		uint8_t const *original = bin.data() + frame * 2352;
		uint8_t sector[2352];
		memcpy(sector, original, sizeof(sector));
		memset(sector, 0, 12);
		memset(sector + 2076, 0, 2352 - 2076);
		chd_cd_ecc_generate(sector);
		EXPECT_EQ(memcmp(sector, original, sizeof(sector)), 0) << "frame " << frame;
	}
}

// ---- a written image ------------------------------------------------------------------------

// `count` frames whose bytes are a function of the frame's number and the
// byte's offset, subcodes included.
std::vector<uint8_t> numbered_frames(uint32_t first, uint32_t count)
{
	std::vector<uint8_t> frames(size_t(count) * CHD_CD_FRAME_BYTES);
	for (size_t i = 0; i < frames.size(); i++) {
		uint32_t frame = first + uint32_t(i / CHD_CD_FRAME_BYTES), offset = uint32_t(i % CHD_CD_FRAME_BYTES);
		frames[i] = uint8_t(frame * 7 + offset * 13 + (offset >= CHD_CD_SECTOR_BYTES ? 0x5A : 0));
	}
	return frames;
}

TEST(ChdWritten, SubcodesTrackPaddingAndZeroHunksReadBackExactly)
{
	// Tracks of 10, 7 and 4 frames sit at frames 0, 12 and 20; frames 10, 11
	// and 19 are padding. Hunks of 4 frames: hunk 6 is all padding and zero.
	std::vector<test_chd_track> tracks(3);
	tracks[0].subtype = "RW_RAW";
	tracks[0].frames = numbered_frames(0, 10);
	tracks[1].type = "AUDIO";
	tracks[1].pgtype = "VAUDIO";
	tracks[1].pregap = 2;
	tracks[1].subtype = "RW_RAW";
	tracks[1].frames = numbered_frames(12, 7);
	tracks[2].frames.assign(4 * CHD_CD_FRAME_BYTES, 0);
	std::vector<uint8_t> image = test_chd_image(tracks, {4, false});
	std::string path = test_write_temp("written.chd", image);

	chd_file *chd;
	ASSERT_EQ(open_chd(path, &chd), CHD_ERR_NONE);
	ASSERT_EQ(chd_get_header(chd)->hunk_count, 6u);
	chd_error err;
	EXPECT_EQ(metadata_text(chd, CHD_CDROM_TRACK_METADATA2, 1, &err),
	          "TRACK:2 TYPE:AUDIO SUBTYPE:RW_RAW FRAMES:7 PREGAP:2 PGTYPE:VAUDIO PGSUB:RW_RAW POSTGAP:0");

	std::vector<uint8_t> hunk(4 * CHD_CD_FRAME_BYTES);
	for (uint32_t frame = 0; frame < 24; frame++) {
		if (frame % 4 == 0) {
			ASSERT_EQ(chd_read(chd, frame / 4, hunk.data()), CHD_ERR_NONE);
		}
		bool stored = frame < 10 || (frame >= 12 && frame < 19);
		std::vector<uint8_t> want = stored ? numbered_frames(frame, 1) : std::vector<uint8_t>(CHD_CD_FRAME_BYTES, 0);
		EXPECT_EQ(memcmp(hunk.data() + frame % 4 * CHD_CD_FRAME_BYTES, want.data(), CHD_CD_FRAME_BYTES), 0)
		    << "frame " << frame;
	}
	chd_close(chd);
}

TEST(ChdWritten, OldTrackMetadataAndALoopingChain)
{
	std::vector<test_chd_track> tracks(1);
	tracks[0].type = "MODE1";
	tracks[0].frames = numbered_frames(0, 4);
	std::vector<uint8_t> image = test_chd_image(tracks, {4, true});
	chd_file *chd;
	ASSERT_EQ(open_chd(test_write_temp("old.chd", image), &chd), CHD_ERR_NONE);
	chd_error err;
	EXPECT_EQ(metadata_text(chd, CHD_CDROM_TRACK_METADATA, 0, &err), "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:4");
	metadata_text(chd, CHD_CDROM_TRACK_METADATA2, 0, &err);
	EXPECT_EQ(err, CHD_ERR_METADATA_NOT_FOUND);
	chd_close(chd);

	// An entry whose next entry is itself: the search ends with an error.
	uint64_t meta = test_chd_get_be(image, TEST_CHD_META_OFFSET, 8);
	test_chd_put_be(image, meta + 8, meta, 8);
	ASSERT_EQ(open_chd(test_write_temp("loop.chd", image), &chd), CHD_ERR_NONE);
	metadata_text(chd, CHD_CDROM_TRACK_METADATA2, 0, &err);
	EXPECT_EQ(err, CHD_ERR_INVALID_DATA);
	chd_close(chd);
}

// ---- refused images -------------------------------------------------------------------------

struct Refusal {
	char const *name;
	size_t      offset;     // header field patched
	uint64_t    value;
	unsigned    bytes;
	chd_error   expected;
};

TEST(ChdRefused, DamagedOrUnsupportedHeaders)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	std::vector<uint8_t> const cdzl = test_read_file(disc_path("disc_cdzl.chd"));
	ASSERT_FALSE(cdzl.empty());
	static Refusal const cases[] = {
	    {"zstd",             TEST_CHD_COMPRESSORS,     0x7A737464,          4, CHD_ERR_UNSUPPORTED_CODEC},
	    {"cd zstd",          TEST_CHD_COMPRESSORS + 4, 0x63647A73,          4, CHD_ERR_UNSUPPORTED_CODEC},
	    {"plain deflate",    TEST_CHD_COMPRESSORS,     0x7A6C6962,          4, CHD_ERR_UNSUPPORTED_CODEC},
	    {"parent",           TEST_CHD_PARENT_SHA1 + 7, 0x42,                1, CHD_ERR_REQUIRES_PARENT},
	    {"version 4",        12,                       4,                   4, CHD_ERR_UNSUPPORTED_VERSION},
	    {"not a CHD",        0,                        'X',                 1, CHD_ERR_INVALID_FILE},
	    {"hunk size 0",      TEST_CHD_HUNK_BYTES,      0,                   4, CHD_ERR_INVALID_FILE},
	    {"hunk over 1 MiB",  TEST_CHD_HUNK_BYTES,      429 * 2448,          4, CHD_ERR_INVALID_FILE},
	    {"part frame hunk",  TEST_CHD_HUNK_BYTES,      8 * 2448 + 2,        4, CHD_ERR_INVALID_FILE},
	    {"huge image",       TEST_CHD_LOGICAL,         uint64_t(1) << 40,   8, CHD_ERR_INVALID_FILE},
	    {"map past the end", TEST_CHD_MAP_OFFSET,      uint64_t(1) << 40,   8, CHD_ERR_READ_ERROR},
	};
	for (Refusal const &c : cases) {
		std::vector<uint8_t> image = cdzl;
		test_chd_put_be(image, c.offset, c.value, c.bytes);
		std::string path = test_write_temp("refused.chd", image);
		chd_file *chd;
		EXPECT_EQ(open_chd(path, &chd), c.expected) << c.name;
		EXPECT_EQ(chd, nullptr) << c.name;
		chd_close(chd);
	}
	// The header alone still tells a caller why a zstd image was refused.
	std::vector<uint8_t> image = cdzl;
	test_chd_put_be(image, TEST_CHD_COMPRESSORS, 0x7A737464, 4);
	chd_core_file *file = chd_media_open(test_write_temp("zstd.chd", image).c_str());
	ASSERT_NE(file, nullptr);
	chd_header header;
	EXPECT_EQ(chd_read_header_core_file(file, &header), CHD_ERR_NONE);
	EXPECT_EQ(header.compressors[0], CHD_CODEC_ZSTD);
	file->fclose(file);
	EXPECT_EQ(chd_media_open((test_temp_dir() + "/missing.chd").c_str()), nullptr);
}

// ---- truncated and damaged copies -----------------------------------------------------------

// Reads every hunk of the image at `path`: whatever opens and reads must be
// the fixture's bytes; damage may only turn into errors. Returns the number
// of hunks read, -1 when the image did not open.
int read_what_reads(std::string const &path)
{
	chd_file *chd;
	if (open_chd(path, &chd) != CHD_ERR_NONE) {
		return -1;
	}
	std::vector<uint8_t> const &expected = expected_frames();
	uint32_t const bytes = chd_get_header(chd)->hunk_bytes;
	std::vector<uint8_t> hunk(bytes);
	int good = 0;
	for (uint32_t n = 0; n < chd_get_header(chd)->hunk_count; n++) {
		if (chd_read(chd, n, hunk.data()) == CHD_ERR_NONE) {
			EXPECT_EQ(memcmp(hunk.data(), expected.data() + size_t(n) * bytes, bytes), 0) << path << " hunk " << n;
			good++;
		}
	}
	chd_close(chd);
	return good;
}

class ChdDamaged : public testing::TestWithParam<char const *> {};

TEST_P(ChdDamaged, TruncatedCopiesFailCleanly)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	std::vector<uint8_t> const whole = test_read_file(disc_path(GetParam()));
	ASSERT_FALSE(whole.empty());
	// The writer puts a compressed image's map last, so any cut loses part of it.
	for (size_t size : {size_t(0), size_t(20), size_t(123), size_t(200), whole.size() / 2, whole.size() - 1}) {
		std::vector<uint8_t> cut(whole.begin(), whole.begin() + size);
		EXPECT_EQ(read_what_reads(test_write_temp("cut.chd", cut)), -1) << "cut to " << size;
	}
}

TEST_P(ChdDamaged, FlippedBytesNeverGiveWrongData)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	std::vector<uint8_t> const whole = test_read_file(disc_path(GetParam()));
	ASSERT_FALSE(whole.empty());
	uint32_t seed = 1;
	int opened = 0;
	for (int round = 0; round < 12; round++) {
		std::vector<uint8_t> bad = whole;
		for (int i = 0; i < 3; i++) {
			seed = seed * 1103515245 + 12345;
			size_t at = 124 + (seed >> 4) % (bad.size() - 124);
			bad[at] ^= uint8_t(1 + (seed >> 24) % 255);
		}
		opened += read_what_reads(test_write_temp("flipped.chd", bad)) >= 0;
	}
	EXPECT_GT(opened, 0) << "no damaged copy opened, so no damaged hunk was read";
}

TEST_P(ChdDamaged, EveryByteOfTheCodedMapDamagedInTurn)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	std::vector<uint8_t> const whole = test_read_file(disc_path(GetParam()));
	ASSERT_FALSE(whole.empty());
	size_t const map = test_chd_get_be(whole, TEST_CHD_MAP_OFFSET, 8);
	ASSERT_LT(map, whole.size());
	std::string const dir = test_temp_dir();
	for (size_t at = map; at < whole.size(); at++) {
		std::vector<uint8_t> bad = whole;
		bad[at] ^= 0x24;
		test_write_file(dir + "/map.chd", bad.data(), bad.size());
		int good = read_what_reads(dir + "/map.chd");
		// The parent references' width and the reserved byte mean nothing
		// here, nor may the last byte's unused low bits; all else is refused.
		bool meaningless = at - map == 14 || at - map == 15 || at + 1 == whole.size();
		if (!meaningless) {
			EXPECT_EQ(good, -1) << "byte " << at - map << " of the map";
		}
	}
}

// An uncompressed image carries no check of its hunks, so only the
// compressed ones can promise that damage never reads as data.
INSTANTIATE_TEST_SUITE_P(Codecs, ChdDamaged,
                         testing::Values("disc_cdzl.chd", "disc_cdlz.chd", "disc_cdfl.chd", "disc_default.chd"),
                         fixture_name);

TEST(ChdDamagedUncompressed, TruncatedCopiesFailCleanly)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	std::vector<uint8_t> const whole = test_read_file(disc_path("disc_none.chd"));
	ASSERT_FALSE(whole.empty());
	// The map and metadata come first: a cut in the hunks keeps the hunks before it.
	std::vector<uint8_t> cut(whole.begin(), whole.begin() + whole.size() / 2);
	int good = read_what_reads(test_write_temp("cut.chd", cut));
	EXPECT_GT(good, 0);
	EXPECT_LT(good, 85);
	cut.resize(200);
	EXPECT_EQ(read_what_reads(test_write_temp("cut.chd", cut)), -1);
}

} // namespace
