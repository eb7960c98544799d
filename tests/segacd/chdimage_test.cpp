// CHD disc images: the shared fixture images load to the CUE reading's track
// table and sectors, a written image with subcodes and both pregap forms,
// frames in the middle of a hunk, and images refused or damaged.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_chd.h"
#include "common/test_support.h"
#include "core/libkorvane.h"
#include "core/media.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/util.h"
#include "segacd/cdimage.h"
#include "segacd/chd.h"

namespace {

std::vector<std::string> warnings;
void keep_warnings(int level, char const *text)
{
	if (level >= LOG_WARNING) {
		warnings.push_back(text);
	}
}

struct loaded {
	system_media media{};
	uint32_t     size = 0;
	std::string  printed;
	bool         fatal = false;
};

// Loads `path` as the libretro layer does; the printed table and the
// warnings are kept.
void load(std::string const &path, loaded *out)
{
	warnings.clear();
	register_log_handler(keep_warnings);
	testing::internal::CaptureStdout();
	static volatile bool fatal;
	fatal = true;
	if (!setjmp(load_recovery)) {
		load_recovery_armed = true;
		out->size = load_media(path.c_str(), &out->media, nullptr);
		fatal = false;
	}
	load_recovery_armed = false;
	out->printed = testing::internal::GetCapturedStdout();
	register_log_handler(nullptr);
	out->fatal = fatal;
}

// A sector as the drive reads it: seek, then offsets 0..2351 in order, then
// the subcode block.
std::vector<uint8_t> read_sector(system_media *m, uint32_t sector)
{
	std::vector<uint8_t> out(2352 + 96);
	m->seek(m, sector);
	for (uint32_t i = 0; i < 2352; i++) {
		out[i] = m->read(m, i);
	}
	for (uint32_t i = 0; i < 96; i++) {
		out[2352 + i] = m->read_subcodes(m, i);
	}
	return out;
}

struct table_row {
	uint32_t start, index1, end, fake_pregap, type, file_offset;
	bool operator==(table_row const &) const = default;
};

void PrintTo(table_row const &r, std::ostream *os)
{
	*os << "{start " << r.start << ", index1 " << r.index1 << ", end " << r.end << ", fake " << r.fake_pregap
	    << ", type " << r.type << ", offset " << r.file_offset << "}";
}

// The table without the file offsets, which a CHD counts in frames.
std::vector<table_row> table_of(system_media const &m, bool with_offsets)
{
	std::vector<table_row> rows;
	for (uint32_t i = 0; i < m.num_tracks; i++) {
		track_info const &t = m.tracks[i];
		rows.push_back({t.start, t.index1, t.end, t.fake_pregap, t.type, with_offsets ? t.file_offset : 0});
	}
	return rows;
}

bool warned(char const *needle)
{
	int n = 0;
	for (auto const &w : warnings) {
		n += w.find(needle) != std::string::npos;
	}
	return n == 1;
}

std::string fixture_name(testing::TestParamInfo<char const *> const &info)
{
	std::string name = info.param;   // disc_<codec>.chd
	return name.substr(5, name.size() - 9);
}

// ---- the fixture images against the CUE sheet ------------------------------------------------

class ChdImageFixture : public testing::TestWithParam<char const *> {};

TEST_P(ChdImageFixture, TrackTableAndEverySectorEqualTheCueReading)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	loaded cue, chd;
	load(test_data_path("disc/disc.cue"), &cue);
	load(test_data_path("disc/") + GetParam(), &chd);
	ASSERT_FALSE(cue.fatal);
	ASSERT_FALSE(chd.fatal);
	ASSERT_EQ(chd.media.type, uint32_t(MEDIA_CDROM));
	// Track 2 stores its pregap (PGTYPE "VAUDIO"), track 3 does not: both
	// give the table the sheet gives.
	EXPECT_EQ(table_of(chd.media, false), table_of(cue.media, false));
	EXPECT_EQ(chd.printed, cue.printed);
	EXPECT_TRUE(warnings.empty());
	ASSERT_EQ(chd.size, 2048u);
	EXPECT_EQ(memcmp(chd.media.buffer, cue.media.buffer, 2048), 0);
	uint32_t const end = cue.media.tracks[cue.media.num_tracks - 1].end;
	for (uint32_t s = 0; s < end; s++) {
		ASSERT_EQ(read_sector(&chd.media, s), read_sector(&cue.media, s)) << "sector " << s;
	}
	media_release(&cue.media);
	media_release(&chd.media);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChdImageFixture,
                         testing::Values("disc_none.chd", "disc_cdzl.chd", "disc_cdlz.chd", "disc_cdfl.chd",
                                         "disc_default.chd"),
                         fixture_name);

TEST(ChdImage, AFrameInTheMiddleOfAHunk)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	loaded chd;
	load(test_data_path("disc/disc_cdlz.chd"), &chd);
	ASSERT_EQ(chd.media.type, uint32_t(MEDIA_CDROM));
	std::vector<uint8_t> bin = test_read_file(test_data_path("disc/disc.bin"));
	ASSERT_GE(bin.size(), 18u * 2352);
	// Hunks of 19,584 bytes hold 8 frames: frame 17 is the second of hunk 2.
	chd.media.seek(&chd.media, 150 + 17);
	EXPECT_EQ(chd.media.cached_hunk, 2u);
	EXPECT_EQ(chd.media.cached_frame, 17u);
	EXPECT_EQ(memcmp(chd.media.frame_buffer, bin.data() + 17 * 2352, 2352), 0);
	media_release(&chd.media);
}

// ---- a written image ---------------------------------------------------------------------------

uint8_t to_bcd(uint32_t v)
{
	return uint8_t(v / 10 << 4 | v % 10);
}

// Frames whose every byte, subcodes included, depends on the frame and the
// offset; data frames carry the sync and the BCD header of `first_sector` on.
std::vector<uint8_t> written_frames(uint32_t first_frame, uint32_t count, int first_sector)
{
	std::vector<uint8_t> frames(size_t(count) * CHD_CD_FRAME_BYTES);
	for (uint32_t f = 0; f < count; f++) {
		uint8_t *p = frames.data() + size_t(f) * CHD_CD_FRAME_BYTES;
		for (uint32_t i = 0; i < CHD_CD_FRAME_BYTES; i++) {
			p[i] = uint8_t((first_frame + f) * 7 + i * 13 + (i >= 2352 ? 0x5A : 0));
		}
		if (first_sector >= 0) {
			uint32_t s = uint32_t(first_sector) + f;
			static uint8_t const sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
			memcpy(p, sync, 12);
			p[12] = to_bcd(s / 4500);
			p[13] = to_bcd(s / 75 % 60);
			p[14] = to_bcd(s % 75);
			p[15] = 1;
		}
	}
	return frames;
}

TEST(ChdImage, WrittenImageWithSubcodesAndBothPregapForms)
{
	// Tracks of 10, 7 and 4 frames at frames 0, 12 and 20. Track 2 stores a
	// pregap of 2 among its 7 frames (PGTYPE "V..."); track 3's pregap of 3
	// is not stored.
	std::vector<test_chd_track> tracks(3);
	tracks[0].subtype = "RW_RAW";
	tracks[0].frames  = written_frames(0, 10, 150);
	tracks[1].type    = "AUDIO";
	tracks[1].subtype = "RW_RAW";
	tracks[1].pregap  = 2;
	tracks[1].pgtype  = "VAUDIO";
	tracks[1].frames  = written_frames(12, 7, -1);
	tracks[2].type    = "AUDIO";
	tracks[2].pregap  = 3;
	tracks[2].pgtype  = "AUDIO";
	tracks[2].frames  = written_frames(20, 4, -1);
	std::string path = test_write_temp("written.chd", test_chd_image(tracks, {4, false}));

	loaded chd;
	load(path, &chd);
	ASSERT_EQ(chd.media.type, uint32_t(MEDIA_CDROM));
	std::vector<table_row> const want = {
	    {0, 150, 160, 150, TRACK_DATA, 0},
	    {160, 162, 167, 0, TRACK_AUDIO, 12},
	    {167, 170, 174, 3, TRACK_AUDIO, 20},
	};
	EXPECT_EQ(table_of(chd.media, true), want);
	ASSERT_EQ(chd.size, 2048u);
	EXPECT_EQ(memcmp(chd.media.buffer, tracks[0].frames.data() + 16, 2048), 0);

	std::vector<uint8_t> const zero_subcodes(96, 0);
	for (uint32_t s = 0; s < 174; s++) {
		std::vector<uint8_t> got = read_sector(&chd.media, s);
		std::vector<uint8_t> subcodes(got.begin() + 2352, got.end());
		if (s < 150 || (s >= 167 && s < 170)) {
			EXPECT_EQ(subcodes, zero_subcodes) << "synthesised sector " << s;
			continue;
		}
		uint32_t frame = s < 160 ? s - 150 : s < 167 ? 12 + s - 160 : 20 + s - 170;
		uint8_t const *stored = (s < 160 ? tracks[0].frames.data() + size_t(frame) * CHD_CD_FRAME_BYTES
		                       : s < 167 ? tracks[1].frames.data() + size_t(frame - 12) * CHD_CD_FRAME_BYTES
		                                 : tracks[2].frames.data() + size_t(frame - 20) * CHD_CD_FRAME_BYTES);
		if (s < 160) {
			EXPECT_EQ(subcodes, std::vector<uint8_t>(stored + 2352, stored + 2448)) << "sector " << s;
			EXPECT_EQ(memcmp(got.data(), stored, 12), 0) << "sector " << s;   // the unscrambled sync
		} else if (s < 167) {
			EXPECT_EQ(subcodes, std::vector<uint8_t>(stored + 2352, stored + 2448)) << "sector " << s;
			for (uint32_t i = 0; i < 2352; i++) {
				ASSERT_EQ(got[i], stored[i ^ 1]) << "sector " << s << " byte " << i;   // big-endian words
			}
		} else {
			EXPECT_EQ(subcodes, zero_subcodes) << "track without subcodes, sector " << s;
		}
	}
	media_release(&chd.media);
}

TEST(ChdImage, OldMetadataAndCookedSectors)
{
	// 'CHTR' entries name no pregap; a MODE1 track stores 2,048 bytes a
	// frame and gets its header made up.
	std::vector<test_chd_track> tracks(1);
	tracks[0].type   = "MODE1";
	tracks[0].frames = written_frames(0, 5, -1);
	std::string path = test_write_temp("old.chd", test_chd_image(tracks, {4, true}));
	loaded chd;
	load(path, &chd);
	ASSERT_EQ(chd.media.type, uint32_t(MEDIA_CDROM));
	std::vector<table_row> const want = {{0, 150, 155, 150, TRACK_DATA, 0}};
	EXPECT_EQ(table_of(chd.media, true), want);
	ASSERT_EQ(chd.size, 2048u);
	EXPECT_EQ(memcmp(chd.media.buffer, tracks[0].frames.data(), 2048), 0);
	std::vector<uint8_t> got = read_sector(&chd.media, 151);
	EXPECT_EQ(got[1], 0xFF);
	EXPECT_EQ(got[11], 0);
	media_release(&chd.media);
}

// A state taken partway into a sector brings back the frame being read:
// restored into the same image after it read other sectors, and into one
// opened afresh, the image reads on as it did after the save.
TEST(ChdImage, SaveSectionRestoresTheFrameBeingRead)
{
	std::vector<test_chd_track> tracks(2);
	tracks[0].subtype = "RW_RAW";
	tracks[0].frames  = written_frames(0, 10, 150);
	tracks[1].type    = "AUDIO";
	tracks[1].subtype = "RW_RAW";
	tracks[1].frames  = written_frames(12, 7, -1);
	std::string path = test_write_temp("state.chd", test_chd_image(tracks, {4, false}));
	struct row { uint32_t sector, partway, last; char const *what; };
	row const rows[] = {
		{151, 500,  159, "data track, scrambled"},
		{161, 1001, 166, "audio track"},
	};
	for (row const &r : rows) {
		SCOPED_TRACE(r.what);
		// The rest of the sector and its subcodes, then the next sectors.
		auto read_on = [&](system_media *m) {
			std::vector<uint8_t> out;
			for (uint32_t i = r.partway; i < 2352; i++) {
				out.push_back(m->read(m, i));
			}
			for (uint32_t i = 0; i < 96; i++) {
				out.push_back(m->read_subcodes(m, i));
			}
			for (uint32_t s = r.sector + 1; s <= r.last; s++) {
				std::vector<uint8_t> sec = read_sector(m, s);
				out.insert(out.end(), sec.begin(), sec.end());
			}
			return out;
		};
		loaded chd;
		load(path, &chd);
		ASSERT_EQ(chd.media.type, uint32_t(MEDIA_CDROM));
		system_media *m = &chd.media;
		m->seek(m, r.sector);
		for (uint32_t i = 0; i < r.partway; i++) {
			m->read(m, i);
		}
		serialize_buffer buf;
		init_serialize(&buf);
		cdimage_serialize(m, &buf);
		std::vector<uint8_t> const want = read_on(m);
		loaded fresh;
		load(path, &fresh);
		for (system_media *into : {m, &fresh.media}) {
			deserialize_buffer in;
			init_deserialize(&in, buf.data + SECTION_HEADER_SIZE, buf.size - SECTION_HEADER_SIZE);
			cdimage_deserialize(&in, into);
			EXPECT_EQ(read_on(into), want) << (into == m ? "same image" : "fresh image");
		}
		free(buf.data);
		media_release(&fresh.media);
		media_release(&chd.media);
	}
}

// ---- refused and damaged images ----------------------------------------------------------------

TEST(ChdImage, RefusedImagesSayWhyOnce)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	std::vector<uint8_t> const cdzl = test_read_file(test_data_path("disc/disc_cdzl.chd"));
	ASSERT_FALSE(cdzl.empty());
	std::vector<test_chd_track> one(1);
	one[0].frames = written_frames(0, 4, 150);
	std::vector<uint8_t> const written = test_chd_image(one, {4, false});

	struct refusal {
		char const          *name;
		std::vector<uint8_t> image;
		char const          *message;
	};
	std::vector<refusal> cases;
	std::vector<uint8_t> image = cdzl;
	test_chd_put_be(image, TEST_CHD_COMPRESSORS + 4, 0x7A737464, 4);   // 'zstd'
	cases.push_back({"zstd", image, "is compressed with zstd, which this build cannot read. "
	                                "Recompress it with 'chdman createcd -c cdlz,cdzl,cdfl'\n"});
	image = cdzl;
	test_chd_put_be(image, TEST_CHD_PARENT_SHA1, 1, 1);
	cases.push_back({"parent", image, "as a CHD: requires a parent CHD"});
	cases.push_back({"no tracks", test_chd_image({}, {4, false}), "has no CD track metadata, so it is not a CD image"});
	image = written;
	test_chd_put_be(image, 60, 512, 4);                      // units of 512 bytes,
	test_chd_put_be(image, TEST_CHD_HUNK_BYTES, 8192, 4);    // hunks of 16 units
	cases.push_back({"hard disk hunks", image, "do not hold whole 2448-byte frames"});
	cases.push_back({"truncated map", std::vector<uint8_t>(cdzl.begin(), cdzl.end() - 1), "as a CHD: read error"});

	for (refusal const &c : cases) {
		std::string path = test_write_temp("refused.chd", c.image);
		loaded chd;
		load(path, &chd);
		EXPECT_FALSE(chd.fatal) << c.name;
		EXPECT_EQ(chd.size, 0u) << c.name;
		EXPECT_EQ(chd.media.type, uint32_t(MEDIA_FILE)) << c.name;
		EXPECT_EQ(chd.media.tracks, nullptr) << c.name;
		EXPECT_EQ(chd.media.chd, nullptr) << c.name;
		EXPECT_EQ(warnings.size(), 1u) << c.name;
		EXPECT_TRUE(warned(c.message)) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
		media_release(&chd.media);
	}
}

TEST(ChdImage, ADamagedOrMissingHunkReadsAsZeroSectors)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	loaded cue;
	load(test_data_path("disc/disc.cue"), &cue);
	ASSERT_FALSE(cue.fatal);
	std::vector<uint8_t> const zero_frame(2352 + 96, 0);
	// One byte flipped inside the data track's hunks of a compressed image,
	// and an uncompressed image cut in half.
	std::vector<uint8_t> flipped = test_read_file(test_data_path("disc/disc_cdzl.chd"));
	std::vector<uint8_t> cut = test_read_file(test_data_path("disc/disc_none.chd"));
	ASSERT_FALSE(flipped.empty());
	ASSERT_FALSE(cut.empty());
	flipped[flipped.size() / 4] ^= 0x10;
	cut.resize(cut.size() / 2);
	struct damaged {
		char const          *name;
		std::vector<uint8_t> image;
		uint32_t             min_bad, max_bad;   // sectors that cannot differ less or more
	};
	damaged const cases[] = {
	    {"flipped", flipped, 1, 8},
	    {"cut", cut, 100, 975},
	};
	for (damaged const &c : cases) {
		loaded chd;
		load(test_write_temp("damaged.chd", c.image), &chd);
		ASSERT_EQ(chd.media.type, uint32_t(MEDIA_CDROM)) << c.name;
		register_log_handler(keep_warnings);
		uint32_t bad = 0;
		for (uint32_t s = 0; s < 975; s++) {
			std::vector<uint8_t> got = read_sector(&chd.media, s);
			if (got != read_sector(&cue.media, s)) {
				bad++;
				// An unreadable audio frame is silence; a data frame is zeros
				// scrambled, so only its sync is plainly zero.
				if (chd.media.tracks[chd.media.cur_track].type == TRACK_AUDIO) {
					EXPECT_EQ(got, zero_frame) << c.name << " sector " << s;
				} else {
					EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 12), std::vector<uint8_t>(12, 0))
					    << c.name << " sector " << s;
				}
			}
		}
		register_log_handler(nullptr);
		EXPECT_GE(bad, c.min_bad) << c.name;
		EXPECT_LE(bad, c.max_bad) << c.name;
		EXPECT_TRUE(warned("Failed to read hunk")) << c.name;
		media_release(&chd.media);
	}
	media_release(&cue.media);
}

} // namespace
