// Disc images: one disc as CUE+BIN, CUE+WAVE, CUE+FLAC, TOC, TOC with raw
// subcodes and ISO read alike; sheets against the table they print; broken
// sheets fail with their message and leave no file open; a file named on many
// lines is opened once, and a sheet's gzip files are bounded together.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/test_support.h"
#include "core/libkorvane.h"
#include "core/libretro.h"
#include "core/media.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "disc_fixture.h"
#include "segacd/cdimage.h"

namespace {

std::vector<std::string> logged;   // warnings and the fatal text, in order
void keep_log(int level, char const *text)
{
	if (level >= LOG_WARNING) {
		logged.push_back(text);
	}
}

struct table_row { uint32_t start, index1, end, fake_pregap; };

// The fixture's table in every form but the ISO.
table_row const fixture_table[] = {
	{0, 150, 450, 150},
	{450, 600, 750, 0},
	{750, 900, 975, 150},
};

std::string const fixture_print =
	"Track 01 - Index 0 00:00:00, Index 1 00:02:00, Fake Pregap: 150\n"
	"Track 02 - Index 0 00:06:00, Index 1 00:08:00, Fake Pregap: 0\n"
	"Track 03 - Index 0 00:10:00, Index 1 00:12:00, Fake Pregap: 150\n";

struct loaded {
	system_media media{};
	uint32_t     size = 0;
	std::string  printed;
	bool         fatal = false;
};

// Loads `path` the way the libretro layer does, with a fatal error coming back
// here; the printed track table and the log are kept.
void load(std::string const &path, loaded *out)
{
	logged.clear();
	register_log_handler(keep_log);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	static volatile bool fatal;
	fatal = true;
	if (!setjmp(load_recovery)) {
		load_recovery_armed = true;
		out->size = load_media(path.c_str(), &out->media, nullptr);
		fatal = false;
	}
	load_recovery_armed = false;
	out->printed = testing::internal::GetCapturedStdout();
	testing::internal::GetCapturedStderr();
	register_log_handler(nullptr);
	out->fatal = fatal;
}

std::vector<table_row> table_of(system_media const &m)
{
	std::vector<table_row> rows;
	for (uint32_t i = 0; i < m.num_tracks; i++) {
		track_info const &t = m.tracks[i];
		rows.push_back({t.start, t.index1, t.end, t.fake_pregap});
	}
	return rows;
}

bool operator==(table_row const &a, table_row const &b)
{
	return a.start == b.start && a.index1 == b.index1 && a.end == b.end && a.fake_pregap == b.fake_pregap;
}

void PrintTo(table_row const &r, std::ostream *os)
{
	*os << "{" << r.start << ", " << r.index1 << ", " << r.end << ", " << r.fake_pregap << "}";
}

// A sector as the drive reads it: seek, then offsets 0..2351 in order.
std::vector<uint8_t> read_sector(system_media *m, uint32_t sector, std::vector<uint8_t> *subcodes = nullptr)
{
	std::vector<uint8_t> out(2352);
	m->seek(m, sector);
	for (uint32_t i = 0; i < 2352; i++) {
		out[i] = m->read(m, i);
	}
	if (subcodes) {
		subcodes->resize(96);
		for (uint32_t i = 0; i < 96; i++) {
			(*subcodes)[i] = m->read_subcodes(m, i);
		}
	}
	return out;
}

// Undoes the ECMA-130 scrambling of bytes 12..2351.
std::vector<uint8_t> descramble(std::vector<uint8_t> s)
{
	uint16_t reg = 1;
	for (size_t i = 12; i < s.size(); i++) {
		s[i] ^= (uint8_t)reg;
		for (int b = 0; b < 8; b++) {
			reg = (uint16_t)(reg >> 1 | ((reg ^ reg >> 1) & 1) << 14);
		}
	}
	return s;
}

disc_fixture const &fixture()
{
	static std::string const dir = test_temp_dir();
	static disc_fixture const fx = disc_fixture_write(dir);
	return fx;
}

std::string write_text(std::string const &dir, std::string const &name, std::string const &text)
{
	std::string path = dir + "/" + name;
	test_write_file(path, text.data(), text.size());
	return path;
}

size_t open_files()
{
	size_t n = 0;
	for (auto const &e : std::filesystem::directory_iterator("/proc/self/fd")) {
		(void)e;
		n++;
	}
	return n;
}

} // namespace

TEST(CdImage, TimecodeToLba)
{
	struct { char const *text; uint32_t lba; } const cases[] = {
		{"00:02:00", 150}, {"1:00:00", 4500}, {"75:10", 5635}, {"42", 42}, {" 10:20:30", 46530},
	};
	for (auto const &c : cases) {
		EXPECT_EQ(timecode_to_lba(c.text), c.lba) << c.text;
	}
}

// The same disc in every form: the same table, the same sectors and the
// same subcodes at points across pregaps, track ends and the disc's end.
TEST(CdImage, SameDiscInEveryFormat)
{
	disc_fixture const &fx = fixture();
	std::vector<uint8_t> image = disc_fixture_image();
	loaded ref;
	load(fx.cue_bin, &ref);
	ASSERT_FALSE(ref.fatal);
	ASSERT_EQ(ref.media.type, (uint32_t)MEDIA_CDROM);
	EXPECT_EQ(table_of(ref.media), std::vector<table_row>(std::begin(fixture_table), std::end(fixture_table)));
	EXPECT_EQ(ref.printed, fixture_print);
	// The first 2,048 user bytes of the data track replace the sheet.
	ASSERT_EQ(ref.size, 2048u);
	EXPECT_EQ(memcmp(ref.media.buffer, image.data() + 16, 2048), 0);

	uint32_t const points[] = {0, 149, 150, 151, 449, 450, 599, 600, 601, 749, 750, 899, 900, 974};
	// Stored sectors read back unscrambled as stored; pregaps are synthesised.
	for (uint32_t s : {150u, 151u, 449u}) {
		EXPECT_EQ(descramble(read_sector(&ref.media, s)),
		          std::vector<uint8_t>(image.begin() + (s - 150) * 2352, image.begin() + (s - 149) * 2352)) << s;
	}
	for (uint32_t s : {450u, 600u, 974u}) {
		uint32_t stored = s < 750 ? s - 150 : s - 300;
		EXPECT_EQ(read_sector(&ref.media, s),
		          std::vector<uint8_t>(image.begin() + stored * 2352, image.begin() + (stored + 1) * 2352)) << s;
	}
	std::vector<uint8_t> pregap = descramble(read_sector(&ref.media, 149));
	uint8_t const head[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x01, 0x74, 1};
	EXPECT_EQ(memcmp(pregap.data(), head, 16), 0);
	EXPECT_EQ(std::count(pregap.begin() + 16, pregap.end(), 0), 2352 - 16);
	EXPECT_EQ(read_sector(&ref.media, 899), std::vector<uint8_t>(2352, 0));
	EXPECT_EQ(ref.media.seek(&ref.media, 975), 3u);

	struct { char const *what; std::string path; } const forms[] = {
		{"cue+wave", fx.cue_wave}, {"cue+flac", fx.cue_flac}, {"toc", fx.toc}, {"toc rw_raw", fx.toc_rw},
	};
	for (auto const &f : forms) {
		SCOPED_TRACE(f.what);
		loaded other;
		load(f.path, &other);
		ASSERT_FALSE(other.fatal);
		ASSERT_EQ(other.media.type, (uint32_t)MEDIA_CDROM);
		EXPECT_EQ(table_of(other.media), table_of(ref.media));
		EXPECT_EQ(other.printed, fixture_print);
		ASSERT_EQ(other.size, 2048u);
		EXPECT_EQ(memcmp(other.media.buffer, ref.media.buffer, 2048), 0);
		bool rw = f.path == fx.toc_rw;
		for (uint32_t s : points) {
			std::vector<uint8_t> sub_ref, sub;
			EXPECT_EQ(read_sector(&other.media, s, &sub), read_sector(&ref.media, s, &sub_ref)) << s;
			EXPECT_EQ(sub_ref, std::vector<uint8_t>(96, 0));
			std::vector<uint8_t> want(96, 0);
			bool stored = s >= 150 && s < 975 && !(s >= 750 && s < 900);
			for (uint32_t j = 0; rw && stored && j < 96; j++) {
				want[j] = disc_fixture_subcode(s, j);
			}
			EXPECT_EQ(sub, want) << s;
		}
		media_release(&other.media);
	}

	// The ISO holds the user bytes alone: sync, header and user data agree.
	loaded iso;
	load(fx.iso, &iso);
	ASSERT_EQ(iso.size, 2048u);
	EXPECT_EQ(table_of(iso.media), (std::vector<table_row>{{0, 0, 450, 150}}));
	for (uint32_t s : {0u, 150u, 300u, 449u}) {
		std::vector<uint8_t> a = read_sector(&iso.media, s), b = read_sector(&ref.media, s);
		EXPECT_TRUE(std::equal(a.begin(), a.begin() + 2064, b.begin())) << s;
		std::vector<uint8_t> plain = descramble(a);
		EXPECT_EQ(std::count(plain.begin() + 2064, plain.end(), 0), 2352 - 2064) << s;
	}
	media_release(&iso.media);
	media_release(&ref.media);
}

// The generator reproduces the shared fixture: its data track and track 2
// byte for byte, and the shared sheet gives the same table and sectors.
TEST(CdImage, SharedFixtureMatchesTheGenerator)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	std::vector<uint8_t> shared = test_read_file(test_data_path("disc/disc.bin"));
	std::vector<uint8_t> made = disc_fixture_image();
	ASSERT_EQ(shared.size(), made.size());
	size_t generated = 600 * 2352;   // track 3's noise is the generator's own
	EXPECT_TRUE(std::equal(made.begin(), made.begin() + generated, shared.begin()));

	loaded a, b;
	load(test_data_path("disc/disc.cue"), &a);
	load(fixture().cue_bin, &b);
	ASSERT_EQ(a.media.type, (uint32_t)MEDIA_CDROM);
	EXPECT_EQ(a.printed, fixture_print);
	EXPECT_EQ(table_of(a.media), table_of(b.media));
	for (uint32_t s : {0u, 150u, 300u, 449u, 450u, 620u, 749u, 750u, 899u}) {
		EXPECT_EQ(read_sector(&a.media, s), read_sector(&b.media, s)) << s;
	}
	media_release(&a.media);
	media_release(&b.media);
}

// Sheets against the table they print and the bytes they serve.
TEST(CdImage, SheetsPrintTheirTable)
{
	std::string dir = test_temp_dir();
	// Raw data with a header naming 00:02:00, then 2 sectors of audio words.
	std::vector<uint8_t> raw(4 * 2352);
	std::vector<uint8_t> user = test_pattern(2 * 2048, 3);
	disc_fixture_mode1_sector(raw.data(), 150, user.data());
	disc_fixture_mode1_sector(raw.data() + 2352, 151, user.data() + 2048);
	for (size_t i = 2 * 2352; i < raw.size(); i += 2) {
		raw[i] = 0x12;
		raw[i + 1] = 0x34;
	}
	test_write_file(dir + "/raw.bin", raw.data(), raw.size());
	test_write_file(dir + "/user.iso", user.data(), user.size());
	std::vector<uint8_t> audio(3 * 2352);
	for (size_t i = 0; i < audio.size(); i += 2) {
		audio[i] = 0x12;
		audio[i + 1] = 0x34;
	}
	test_write_file(dir + "/audio.bin", audio.data(), audio.size());

	struct {
		char const *what, *name, *sheet, *printed;
		std::vector<uint32_t> probe;    // sector, offset, want ... (want of a data track after descrambling)
	} const cases[] = {
		{"data track, INDEX 01 only: pregap from its header", "a.cue",
		 "FILE \"raw.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
		 "Track 01 - Index 0 00:00:00, Index 1 00:02:00, Fake Pregap: 150\n", {}},
		{"data track with INDEX 00", "b.cue",
		 "FILE \"raw.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:00:00\nINDEX 01 00:00:02\n",
		 "Track 01 - Index 0 00:00:00, Index 1 00:00:02, Fake Pregap: 0\n", {}},
		{"two tracks in one file, tab-indented", "c.cue",
		 "FILE \"raw.bin\" BINARY\n\tTRACK 01 MODE1/2352\n\t\tINDEX 01 00:00:00\n"
		 "\tTRACK 02 AUDIO\n\t\tINDEX 01 00:00:02\n",
		 "Track 01 - Index 0 00:00:00, Index 1 00:02:00, Fake Pregap: 150\n"
		 "Track 02 - Index 0 00:02:02, Index 1 00:02:02, Fake Pregap: 0\n", {}},
		{"PREGAP on a second file's track", "d.cue",
		 "FILE \"raw.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
		 "FILE \"audio.bin\" BINARY\nTRACK 02 AUDIO\nPREGAP 00:01:00\nINDEX 01 00:00:00\n",
		 "Track 01 - Index 0 00:00:00, Index 1 00:02:00, Fake Pregap: 150\n"
		 "Track 02 - Index 0 00:02:04, Index 1 00:03:04, Fake Pregap: 75\n", {}},
		{"audio first, MOTOROLA swaps words", "e.cue",
		 "FILE \"audio.bin\" MOTOROLA\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
		 "Track 01 - Index 0 00:00:00, Index 1 00:02:00, Fake Pregap: 150\n",
		 {150, 0, 0x34, 150, 1, 0x12}},
		{"2048-byte data track: header made, tail zero", "f.cue",
		 "FILE \"user.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n",
		 "Track 01 - Index 0 00:00:00, Index 1 00:02:00, Fake Pregap: 150\n",
		 {151, 0, 0, 151, 11, 0, 151, 12, 0x00, 151, 13, 0x02, 151, 14, 0x01, 151, 15, 1,
		  151, 16, user[2048], 151, 19, user[2051], 151, 2063, user[4095], 151, 2064, 0, 151, 2351, 0}},
		{"TOC: SILENCE, START and a #offset", "g.toc",
		 "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"raw.bin\" 00:00:02\n"
		 "TRACK AUDIO\nSILENCE 00:00:10\nFILE \"raw.bin\" #4704 0 00:00:02\nSTART 00:00:10\n",
		 "Track 01 - Index 0 00:00:00, Index 1 00:02:00, Fake Pregap: 150\n"
		 "Track 02 - Index 0 00:02:02, Index 1 00:02:12, Fake Pregap: 10\n",
		 {162, 0, 0x34, 162, 1, 0x12, 161, 0, 0}},
		{"TOC: audio first gets 150", "h.toc",
		 "TRACK AUDIO\nFILE \"audio.bin\" 0\n",
		 "Track 01 - Index 0 00:00:00, Index 1 00:02:00, Fake Pregap: 150\n",
		 {150, 0, 0x34, 152, 1, 0x12}},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.what);
		loaded l;
		load(write_text(dir, c.name, c.sheet), &l);
		ASSERT_FALSE(l.fatal);
		ASSERT_EQ(l.media.type, (uint32_t)MEDIA_CDROM);
		EXPECT_EQ(l.printed, c.printed);
		// The first 2,048 bytes of the first track replace the sheet, but
		// for a CUE sheet only when that track holds data.
		bool keeps_sheet = l.media.tracks[0].type == TRACK_AUDIO && strstr(c.name, ".cue");
		EXPECT_EQ(l.size, keeps_sheet ? strlen(c.sheet) : 2048u);
		for (size_t i = 0; i < c.probe.size(); i += 3) {
			std::vector<uint8_t> s = read_sector(&l.media, c.probe[i]);
			if (l.media.tracks[l.media.cur_track].type == TRACK_DATA) {
				s = descramble(s);
			}
			EXPECT_EQ(s[c.probe[i + 1]], c.probe[i + 2]) << "sector " << c.probe[i] << " offset " << c.probe[i + 1];
		}
		media_release(&l.media);
	}

	// An ISO of 10 MB ends at sector 150 + 5120.
	std::string big = dir + "/big.iso";
	FILE *f = fopen(big.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(ftruncate(fileno(f), 10 << 20), 0);
	fclose(f);
	loaded iso;
	load(big, &iso);
	EXPECT_EQ(table_of(iso.media), (std::vector<table_row>{{0, 0, 150 + 5120, 150}}));
	media_release(&iso.media);

	// A second track numbered 3 warns; a sheet without tracks is not a disc.
	loaded w;
	load(write_text(dir, "w.cue", "FILE \"raw.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
	                              "TRACK 03 AUDIO\nINDEX 01 00:00:02\n"), &w);
	EXPECT_EQ(logged, std::vector<std::string>{"Expected track 2, but found track 3 in CUE sheet w.cue\n"});
	EXPECT_EQ(w.media.num_tracks, 2u);
	media_release(&w.media);
	loaded none;
	load(write_text(dir, "none.cue", "REM nothing here\n"), &none);
	EXPECT_EQ(none.media.type, (uint32_t)MEDIA_FILE);
	EXPECT_EQ(none.media.tracks, nullptr);
	media_release(&none.media);
}

// With subcodes the sector layout ignores the 96 subcode bytes: a 2048-byte
// sector stored with its subcodes is still synthesised around its user data,
// and its subcodes come only from the subcode read.
TEST(CdImage, CookedSectorsWithSubcodes)
{
	std::string dir = test_temp_dir();
	for (char const *mode : {"MODE1 RW", "MODE2_FORM2 RW", "MODE1 RW_RAW"}) {
		SCOPED_TRACE(mode);
		uint32_t user_bytes = strstr(mode, "FORM2") ? 2324 : 2048;
		uint32_t stride = user_bytes + 96;
		std::vector<uint8_t> file(2 * stride);
		for (uint32_t s = 0; s < 2; s++) {
			for (uint32_t i = 0; i < user_bytes; i++) {
				file[s * stride + i] = (uint8_t)(0x40 + s);
			}
			for (uint32_t j = 0; j < 96; j++) {
				file[s * stride + user_bytes + j] = (uint8_t)(0xC0 + j);
			}
		}
		test_write_file(dir + "/sub.bin", file.data(), file.size());
		loaded l;
		load(write_text(dir, "sub.toc", std::string("TRACK ") + mode + "\nDATAFILE \"sub.bin\"\n"), &l);
		ASSERT_FALSE(l.fatal);
		EXPECT_EQ(l.printed, "Track 01 - Index 0 00:00:00, Index 1 00:02:00, Fake Pregap: 150\n");
		EXPECT_EQ(l.media.tracks[0].end, 152u);
		std::vector<uint8_t> sub;
		std::vector<uint8_t> s = descramble(read_sector(&l.media, 151, &sub));
		EXPECT_EQ(s[15], 1);
		EXPECT_EQ(std::count(s.begin() + 16, s.begin() + 16 + user_bytes, 0x41), (long)user_bytes);
		EXPECT_EQ(std::count(s.begin() + 16 + user_bytes, s.end(), 0), (long)(2352 - 16 - user_bytes));
		for (uint32_t j = 0; j < 96; j++) {
			ASSERT_EQ(sub[j], (uint8_t)(0xC0 + j));
		}
		media_release(&l.media);
	}
}

// Broken sheets and track files: a message, a clean failure, no crash.
TEST(CdImage, BrokenSheetsFailWithTheirMessage)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> raw(2352);
	disc_fixture_mode1_sector(raw.data(), 150, test_pattern(2048, 1).data());
	test_write_file(dir + "/raw.bin", raw.data(), raw.size());
	std::vector<uint8_t> junk = test_pattern(4096, 9);
	test_write_file(dir + "/junk.wav", junk.data(), junk.size());
	std::vector<uint8_t> eight = disc_fixture_wave(std::vector<int16_t>(100, 0));
	eight[34] = 8;   // 8-bit: neither a CD-audio WAVE nor FLAC
	test_write_file(dir + "/eight.wav", eight.data(), eight.size());
	ASSERT_EQ(mkfifo((dir + "/fifo.bin").c_str(), 0600), 0);
	ASSERT_EQ(symlink("fifo.bin", (dir + "/link.bin").c_str()), 0);
	test_write_file(dir + "/empty.bin", "", 0);

	std::string const long_name(1500, 'n');
	struct { char const *what, *name; std::string sheet, message; } const cases[] = {
		// Files a sheet names that cannot be tracks: each refusal gives its cause.
		{"missing file", "m.cue", "FILE \"absent.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
		 "Failed to open " + dir + "/absent.bin specified by FILE command in CUE sheet m.cue: No such file or directory\n"},
		{"a name longer than any message buffer", "l.cue",
		 "FILE \"" + long_name + "\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
		 "Failed to open " + dir + "/" + long_name + " specified by FILE command in CUE sheet l.cue: File name too long\n"},
		{"a FIFO", "p.cue", "FILE \"fifo.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
		 "Failed to open " + dir + "/fifo.bin specified by FILE command in CUE sheet p.cue: it is a FIFO\n"},
		{"a link to a FIFO", "k.cue", "FILE \"link.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
		 "Failed to open " + dir + "/link.bin specified by FILE command in CUE sheet k.cue: it is a FIFO\n"},
		{"a folder", "f.cue", "FILE \"/\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
		 "Failed to open / specified by FILE command in CUE sheet f.cue: it is a folder\n"},
		{"a device", "d.cue", "FILE \"/dev/null\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
		 "Failed to open /dev/null specified by FILE command in CUE sheet d.cue: it is a device\n"},
		{"a folder in a TOC", "q.toc", "TRACK MODE1_RAW\nDATAFILE \"/\"\n",
		 "Failed to open / specified by DATAFILE command in TOC file q.toc: it is a folder\n"},
		{"a FIFO in a TOC", "r.toc", "TRACK AUDIO\nFILE \"link.bin\" 0\n",
		 "Failed to open " + dir + "/link.bin specified by DATAFILE command in TOC file r.toc: it is a FIFO\n"},
		{"a device in a TOC", "v.toc", "TRACK MODE1_RAW\nDATAFILE \"/dev/zero\"\n",
		 "Failed to open /dev/zero specified by DATAFILE command in TOC file v.toc: it is a device\n"},
		{"missing in a TOC", "w.toc", "TRACK MODE1_RAW\nDATAFILE \"absent.bin\"\n",
		 "Failed to open " + dir + "/absent.bin specified by DATAFILE command in TOC file w.toc: No such file or directory\n"},
		{"not WAVE, not FLAC", "j.cue", "FILE \"junk.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
		 "WAVE file " + dir + "/junk.wav in cue sheet j.cue is neither a valid WAVE nor a valid FLAC file\n"},
		{"8-bit WAVE", "e.cue", "FILE \"eight.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
		 "WAVE file " + dir + "/eight.wav in cue sheet e.cue is neither a valid WAVE nor a valid FLAC file\n"},
		{"unknown TOC mode", "u.toc", "TRACK MODE2_FORM_MIX\nDATAFILE \"raw.bin\"\nTRACK MODE3\n",
		 "Unknown track mode MODE3 for track 2 in TOC file u.toc\n"},
		{"huge sector size", "h.cue", "FILE \"raw.bin\" BINARY\nTRACK 01 MODE1/65536\nINDEX 01 00:00:00\n",
		 "Sector size 65536 of data track 1 in CUE sheet h.cue is larger than a raw sector\n"},
		{"first data track's file empty, a FILE no track took open", "x.cue",
		 "FILE \"empty.bin\" BINARY\nTRACK 01 MODE1/2352\nFILE \"raw.bin\" BINARY\nINDEX 01 00:00:00\n",
		 "The first track's file in x.cue is empty or ends before the track starts\n"},
	};
	size_t files = open_files();
	for (auto const &c : cases) {
		SCOPED_TRACE(c.what);
		loaded l;
		load(write_text(dir, c.name, c.sheet), &l);
		EXPECT_TRUE(l.fatal);
		ASSERT_FALSE(logged.empty());
		EXPECT_EQ(logged.back(), c.message);
		media_release(&l.media);
		EXPECT_EQ(open_files(), files);
	}

	// Warnings only: the disc still loads and plays.
	std::vector<int16_t> mono(588 * 2);
	for (size_t i = 0; i < mono.size(); i++) {
		mono[i] = (int16_t)(0x0102 + i);
	}
	std::vector<uint8_t> off = disc_fixture_wave(mono, 1, 22050);
	test_write_file(dir + "/mono.wav", off.data(), off.size());
	struct { char const *what, *name, *sheet; std::vector<std::string> warnings; } const soft[] = {
		{"off-spec 16-bit WAVE", "o.cue", "FILE \"mono.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
		 {"Korvane only supports WAVE tracks in 16-bit stereo PCM format at 44100 hz, file " + dir +
		  "/mono.wav does not match\n"}},
		{"missing sector size, unknown file type", "s.cue", "FILE \"raw.bin\" ISO\nTRACK 01 MODE1\nINDEX 01 00:00:00\n",
		 {"Unsupported FILE type in CUE sheet s.cue. Only BINARY and MOTOROLA are supported\n",
		  "Missing sector size for data track 1 in CUE sheet s.cue\n"}},
	};
	for (auto const &c : soft) {
		SCOPED_TRACE(c.what);
		loaded l;
		load(write_text(dir, c.name, c.sheet), &l);
		EXPECT_FALSE(l.fatal);
		EXPECT_EQ(logged, c.warnings);
		ASSERT_EQ(l.media.type, (uint32_t)MEDIA_CDROM);
		std::vector<uint8_t> s = read_sector(&l.media, 150);
		if (c.name[0] == 'o') {
			EXPECT_EQ(s[0], 0x02);
			EXPECT_EQ(s[1], 0x01);
			EXPECT_EQ(s[2], 0x03);
		}
		media_release(&l.media);
	}
}

// The first track's shortage is measured from where its INDEX 01 lies in the
// file: a CUE INDEX 00 or a TOC START before it moves that point, and a first
// track of no sectors holds no sector either. Each is refused with its reason,
// in every mode; the same sheets over a file long enough load.
TEST(CdImage, FirstTrackIsMeasuredFromIndexOne)
{
	std::string dir = test_temp_dir();
	// Three raw sectors whose headers name 00:02:00 on, and 2048-byte sectors.
	std::vector<uint8_t> raw(3 * 2352);
	for (uint32_t i = 0; i < 3; i++) {
		disc_fixture_mode1_sector(raw.data() + i * 2352, 150 + i, test_pattern(2048, i).data());
	}
	test_write_file(dir + "/raw1.bin", raw.data(), 2352);
	test_write_file(dir + "/raw3.bin", raw.data(), raw.size());
	std::vector<uint8_t> cooked = test_pattern(2048 + 100, 5);
	test_write_file(dir + "/cooked.bin", cooked.data(), cooked.size());
	std::string const ends = "The first track's file in %s is empty or ends before the track starts\n";
	std::string const short_of = "The first track's file in %s holds no whole sector\n";
	struct { char const *what, *name, *sheet; std::string message; } const cases[] = {
		{"CUE data track, INDEX 00 then INDEX 01 past the file", "a.cue",
		 "FILE \"raw1.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:00:00\nINDEX 01 00:00:01\n", ends},
		{"CUE audio track, INDEX 00 then INDEX 01 past the file", "b.cue",
		 "FILE \"raw1.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n", ends},
		{"CUE cooked track, INDEX 01 leaves less than a sector", "c.cue",
		 "FILE \"cooked.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 00 00:00:00\nINDEX 01 00:00:01\n", short_of},
		{"CUE first track of no sectors", "d.cue",
		 "FILE \"raw3.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
		 short_of},
		{"TOC data track, START past the file", "e.toc", "TRACK MODE1_RAW\nDATAFILE \"raw1.bin\"\nSTART 00:00:01\n",
		 ends},
		{"TOC audio track, START past the file", "f.toc", "TRACK AUDIO\nFILE \"raw1.bin\" 0\nSTART 00:02:00\n", ends},
		{"TOC cooked track, START leaves less than a sector", "g.toc",
		 "TRACK MODE1\nDATAFILE \"cooked.bin\"\nSTART 00:00:01\n", short_of},
		{"TOC first track of no sectors", "h.toc", "TRACK MODE1_RAW\nDATAFILE \"raw3.bin\" 00:00:00\n", short_of},
		{"TOC silence, then START past the file", "i.toc",
		 "TRACK AUDIO\nSILENCE 00:00:10\nFILE \"raw1.bin\" 0\nSTART 00:00:11\n", ends},
		// Long enough: these load.
		{"CUE INDEX 00 over a long file", "j.cue",
		 "FILE \"raw3.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:00:00\nINDEX 01 00:00:02\n", ""},
		{"TOC START over a long file", "k.toc", "TRACK MODE1_RAW\nDATAFILE \"raw3.bin\"\nSTART 00:00:02\n", ""},
		{"TOC silence then START over a long file", "l.toc",
		 "TRACK AUDIO\nSILENCE 00:00:10\nFILE \"raw3.bin\" 0\nSTART 00:00:12\n", ""},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.what);
		loaded l;
		load(write_text(dir, c.name, c.sheet), &l);
		EXPECT_FALSE(l.fatal) << (logged.empty() ? "" : logged.back());
		if (c.message.empty()) {
			EXPECT_EQ(l.media.type, (uint32_t)MEDIA_CDROM);
			EXPECT_TRUE(logged.empty()) << logged[0];
		} else {
			std::string want = c.message;
			want.replace(want.find("%s"), 2, c.name);
			EXPECT_EQ(l.size, 0u);
			EXPECT_EQ(l.media.tracks, nullptr);
			EXPECT_EQ(logged, std::vector<std::string>{want});
		}
		media_release(&l.media);
	}
}

// The save section restores the read position, and a section saved before
// the medium had a subcode buffer still loads whole.
TEST(CdImage, SaveSectionRestoresThePosition)
{
	loaded l;
	load(fixture().toc_rw, &l);
	ASSERT_EQ(l.media.type, (uint32_t)MEDIA_CDROM);
	system_media *m = &l.media;
	m->seek(m, 600);
	for (uint32_t i = 0; i < 6; i++) {
		m->read(m, i);
	}
	serialize_buffer buf;
	init_serialize(&buf);
	cdimage_serialize(m, &buf);
	std::vector<uint8_t> rest(2352 - 6);
	for (uint32_t i = 6; i < 2352; i++) {
		rest[i - 6] = m->read(m, i);
	}
	m->seek(m, 151);
	deserialize_buffer in;
	init_deserialize(&in, buf.data + SECTION_HEADER_SIZE, buf.size - SECTION_HEADER_SIZE);
	cdimage_deserialize(&in, m);
	EXPECT_EQ(m->cur_sector, 600u);
	EXPECT_EQ(m->cur_track, 1u);
	EXPECT_EQ(m->subcode_buffer[5], disc_fixture_subcode(600, 5));
	for (uint32_t i = 6; i < 2352; i++) {
		ASSERT_EQ(m->read(m, i), rest[i - 6]) << i;
	}
	free(buf.data);

	// Saved without a subcode block: the reader does not take the pending
	// bytes for one.
	loaded plain;
	load(fixture().cue_bin, &plain);
	plain.media.seek(&plain.media, 600);
	plain.media.pending_bytes[1] = 0x77;
	plain.media.pending_bytes[2] = 0x88;
	init_serialize(&buf);
	cdimage_serialize(&plain.media, &buf);
	EXPECT_EQ(buf.size, (size_t)SECTION_HEADER_SIZE + 22);
	init_deserialize(&in, buf.data + SECTION_HEADER_SIZE, buf.size - SECTION_HEADER_SIZE);
	cdimage_deserialize(&in, m);
	EXPECT_EQ(m->pending_bytes[1], 0x77);
	EXPECT_EQ(m->pending_bytes[2], 0x88);
	EXPECT_EQ(m->subcode_buffer[5], disc_fixture_subcode(600, 5));
	EXPECT_EQ(m->scramble_state, plain.media.scramble_state);
	// Older sections end before the decoder's sample, or before the
	// scrambler too, which they leave as it was.
	m->scramble_state = 0x0555;
	init_deserialize(&in, buf.data + SECTION_HEADER_SIZE, buf.size - SECTION_HEADER_SIZE - 4);
	cdimage_deserialize(&in, m);
	EXPECT_EQ(m->scramble_state, plain.media.scramble_state);
	EXPECT_EQ(in.position, in.size);
	m->scramble_state = 0x0555;
	init_deserialize(&in, buf.data + SECTION_HEADER_SIZE, buf.size - SECTION_HEADER_SIZE - 6);
	cdimage_deserialize(&in, m);
	EXPECT_EQ(m->scramble_state, 0x0555);
	EXPECT_EQ(m->pending_bytes[2], 0x88);
	free(buf.data);
	media_release(&plain.media);
	media_release(&l.media);
}

// A state taken while a FLAC track plays, partway into a sector, puts the
// decoder back where it was: restored into the same image after it read on,
// and into one opened afresh, the image reads on as it did after the save.
TEST(CdImage, SaveSectionRestoresAFlacTrackDecoder)
{
	struct row { uint32_t sector, partway; char const *what; };
	row const rows[] = {
		{700, 1001, "track 2, partway into a sample"},   // about 3 decoder frames follow
		{905, 0,    "track 3, at the start of a sector"},
	};
	uint32_t const sectors = 20;
	loaded bin;
	load(fixture().cue_bin, &bin);
	for (row const &r : rows) {
		SCOPED_TRACE(r.what);
		// The rest of the sector, then the next ones as the drive reads them.
		auto read_on = [&](system_media *m) {
			std::vector<uint8_t> out;
			for (uint32_t i = r.partway; i < 2352; i++) {
				out.push_back(m->read(m, i));
			}
			for (uint32_t s = r.sector + 1; s <= r.sector + sectors; s++) {
				std::vector<uint8_t> sec = read_sector(m, s);
				out.insert(out.end(), sec.begin(), sec.end());
			}
			return out;
		};
		loaded l;
		load(fixture().cue_flac, &l);
		ASSERT_EQ(l.media.type, (uint32_t)MEDIA_CDROM);
		system_media *m = &l.media;
		m->seek(m, r.sector);
		for (uint32_t i = 0; i < r.partway; i++) {
			m->read(m, i);
		}
		serialize_buffer buf;
		init_serialize(&buf);
		cdimage_serialize(m, &buf);
		std::vector<uint8_t> const want = read_on(m);
		// The run that went on is the disc's own audio.
		bin.media.seek(&bin.media, r.sector);
		for (uint32_t i = 0; i < r.partway; i++) {
			bin.media.read(&bin.media, i);
		}
		ASSERT_EQ(read_on(&bin.media), want);

		loaded fresh;
		load(fixture().cue_flac, &fresh);
		for (system_media *into : {m, &fresh.media}) {
			deserialize_buffer in;
			init_deserialize(&in, buf.data + SECTION_HEADER_SIZE, buf.size - SECTION_HEADER_SIZE);
			cdimage_deserialize(&in, into);
			EXPECT_EQ(in.position, in.size);
			EXPECT_EQ(read_on(into), want) << (into == m ? "same image" : "fresh image");
		}
		free(buf.data);
		media_release(&fresh.media);
		media_release(&l.media);
	}
	media_release(&bin.media);
}

// Loading and freeing many discs of every form leaves no file open.
TEST(CdImage, ManyDiscsLeaveNoFileOpen)
{
	disc_fixture const &fx = fixture();
	std::string const paths[] = {fx.cue_bin, fx.cue_wave, fx.cue_flac, fx.toc, fx.toc_rw, fx.iso};
	size_t files = open_files();
	for (int i = 0; i < 100; i++) {
		loaded l;
		load(paths[i % 6], &l);
		ASSERT_EQ(l.media.type, (uint32_t)MEDIA_CDROM);
		read_sector(&l.media, 700);
		media_release(&l.media);
	}
	EXPECT_EQ(open_files(), files);
}

// ---- the files of one sheet ------------------------------------------------------

namespace {

// A front end's file interface over stdio that counts the opens of each file
// by its name: every open of a gzip file is one inflation.
std::map<std::string, int> opens;

retro_vfs_file_handle *counting_open(char const *path, unsigned, unsigned)
{
	opens[std::filesystem::path(path).filename().string()]++;
	return (retro_vfs_file_handle *)fopen(path, "rb");
}
int counting_close(retro_vfs_file_handle *h)
{
	return fclose((FILE *)h);
}
int64_t counting_size(retro_vfs_file_handle *h)
{
	struct stat st;
	return fstat(fileno((FILE *)h), &st) ? -1 : (int64_t)st.st_size;
}
int64_t counting_tell(retro_vfs_file_handle *h)
{
	return ftell((FILE *)h);
}
int64_t counting_seek(retro_vfs_file_handle *h, int64_t offset, int origin)
{
	int whence = origin == RETRO_VFS_SEEK_POSITION_CURRENT ? SEEK_CUR
	           : origin == RETRO_VFS_SEEK_POSITION_END ? SEEK_END : SEEK_SET;
	return fseek((FILE *)h, (long)offset, whence) ? -1 : ftell((FILE *)h);
}
int64_t counting_read(retro_vfs_file_handle *h, void *buf, uint64_t len)
{
	return (int64_t)fread(buf, 1, (size_t)len, (FILE *)h);
}

struct SheetFiles : testing::Test {
	retro_vfs_interface iface{};
	void SetUp() override
	{
		opens.clear();
		iface.open  = counting_open;
		iface.close = counting_close;
		iface.size  = counting_size;
		iface.tell  = counting_tell;
		iface.seek  = counting_seek;
		iface.read  = counting_read;
		vfs_file_set_interface(&iface, 1);
	}
	void TearDown() override
	{
		vfs_file_set_interface(nullptr, 0);
		cdimage_set_inflated_limit(CD_MAX_INFLATED);
	}
};

// One sector of audio words, different for each seed.
std::vector<uint8_t> audio_sector(uint32_t seed)
{
	return test_pattern(2352, seed);
}

// The samples of the one sector the FLAC track below holds.
std::vector<int16_t> flac_samples()
{
	std::vector<int16_t> samples(588 * 2);
	for (size_t i = 0; i < samples.size(); i++) {
		samples[i] = (int16_t)(i * 97 - 20000);
	}
	return samples;
}

} // namespace

// A sheet naming the same files on many lines, under several spellings and
// between other files' lines, opens (and inflates) each file once; every
// track still reads its own data through the shared handle, and releasing
// the disc closes each file once.
TEST_F(SheetFiles, AFileNamedOnManyLinesIsOpenedOnce)
{
	std::string dir = test_temp_dir();
	// a.gz: a data sector naming 00:02:00, then audio A; b.gz: audio B.
	std::vector<uint8_t> a(2 * 2352);
	disc_fixture_mode1_sector(a.data(), 150, test_pattern(2048, 1).data());
	std::vector<uint8_t> pa = audio_sector(2), pb = audio_sector(3);
	std::copy(pa.begin(), pa.end(), a.begin() + 2352);
	std::vector<uint8_t> ga = test_gzip(a), gb = test_gzip(pb);
	test_write_file(dir + "/a.gz", ga.data(), ga.size());
	test_write_file(dir + "/b.gz", gb.data(), gb.size());
	std::vector<uint8_t> flac = disc_fixture_flac(flac_samples());
	test_write_file(dir + "/c.flac", flac.data(), flac.size());
	std::vector<uint8_t> pc(2352);
	memcpy(pc.data(), flac_samples().data(), 2352);

	// Lines after the first track's, in turn: the second sector of a.gz,
	// b.gz, the FLAC file, each under another spelling every round.
	std::string const a_names[] = {"a.gz", "./a.gz", dir + "/a.gz"};
	std::string const b_names[] = {"b.gz", "./b.gz", dir + "/b.gz"};
	std::string const c_names[] = {"c.flac", "./c.flac", dir + "/c.flac"};
	std::string cue = "FILE \"a.gz\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
	std::string toc = "TRACK MODE1_RAW\nDATAFILE \"a.gz\" 00:00:01\n";
	std::vector<std::vector<uint8_t> const *> want;
	for (int i = 0; i < 15; i++) {
		char number[8];
		snprintf(number, sizeof(number), "%02d", i + 2);
		int spelling = i / 3 % 3;
		switch (i % 3) {
		case 0:
			cue += "FILE \"" + a_names[spelling] + "\" BINARY\nTRACK " + number + " AUDIO\nINDEX 01 00:00:01\n";
			toc += "TRACK AUDIO\nFILE \"" + a_names[spelling] + "\" #2352 0 00:00:01\n";
			want.push_back(&pa);
			break;
		case 1:
			cue += "FILE \"" + b_names[spelling] + "\" BINARY\nTRACK " + number + " AUDIO\nINDEX 01 00:00:00\n";
			toc += "TRACK AUDIO\nFILE \"" + b_names[spelling] + "\" 0\n";
			want.push_back(&pb);
			break;
		default:
			cue += "FILE \"" + c_names[spelling] + "\" WAVE\nTRACK " + number + " AUDIO\nINDEX 01 00:00:00\n";
			want.push_back(&pc);
			break;
		}
	}
	size_t files = open_files();
	for (char const *name : {"many.cue", "many.toc"}) {
		SCOPED_TRACE(name);
		bool is_cue = strstr(name, ".cue");
		opens.clear();
		loaded l;
		load(write_text(dir, name, is_cue ? cue : toc), &l);
		ASSERT_FALSE(l.fatal) << (logged.empty() ? "" : logged.back());
		ASSERT_EQ(l.media.type, (uint32_t)MEDIA_CDROM);
		EXPECT_EQ(opens["a.gz"], 1);
		EXPECT_EQ(opens["b.gz"], 1);
		EXPECT_EQ(opens["c.flac"], is_cue ? 1 : 0);
		ASSERT_EQ(l.media.num_tracks, is_cue ? 16u : 11u);
		// The data track, then each later track's one sector in turn.
		std::vector<uint8_t> first = descramble(read_sector(&l.media, 150));
		EXPECT_TRUE(std::equal(first.begin(), first.end(), a.begin()));
		// Tracks 2, 3 and 4 are the first of a.gz, b.gz and the FLAC file.
		track_info const *tracks = l.media.tracks;
		EXPECT_EQ(tracks[1].file, tracks[0].file);
		uint32_t k = 0;
		for (uint32_t i = 1; i < l.media.num_tracks; i++, k++) {
			if (!is_cue) {
				k += k % 3 == 2;   // the TOC has no FLAC lines
			}
			track_info const &t = tracks[i];
			EXPECT_EQ(t.end - t.start - t.fake_pregap, 1u) << "track " << i + 1;
			EXPECT_EQ(t.file, tracks[k % 3 + 1].file) << "track " << i + 1;
			EXPECT_EQ(t.flac, tracks[k % 3 + 1].flac) << "track " << i + 1;
			// TOC audio is stored big-endian.
			std::vector<uint8_t> bytes = *want[k];
			for (size_t j = 0; !is_cue && j < bytes.size(); j += 2) {
				std::swap(bytes[j], bytes[j + 1]);
			}
			EXPECT_EQ(read_sector(&l.media, t.start + t.fake_pregap), bytes) << "track " << i + 1;
		}
		// Back to the first track after the others moved the shared handle.
		EXPECT_EQ(descramble(read_sector(&l.media, 150)), first);
		media_release(&l.media);
		EXPECT_EQ(open_files(), files);
	}
}

// The gzip files of one sheet inflate to at most the disc's limit together:
// the limit itself loads, however many lines name the files; one file more is
// refused with that reason alone, naming the room that was left, and a file
// that would pass it is not inflated beyond that room. Plain files cost no
// memory and do not count.
TEST_F(SheetFiles, GzipFilesOfOneDiscAreBoundedTogether)
{
	std::string dir = test_temp_dir();
	uint32_t const part = 10 * 2352;
	cdimage_set_inflated_limit(4 * part);
	// Ten copies of one sector: gzip packs each file small, as it packs real
	// tracks, while a file packed larger than the room left would be refused
	// before it is read at all.
	auto file_data = [&](int i) {
		std::vector<uint8_t> sector = audio_sector(10 + i), data;
		for (int k = 0; k < 10; k++) {
			data.insert(data.end(), sector.begin(), sector.end());
		}
		return data;
	};
	for (int i = 0; i < 5; i++) {
		std::vector<uint8_t> audio = file_data(i);
		std::vector<uint8_t> packed = test_gzip(audio);
		std::string n = std::to_string(i);
		test_write_file(dir + "/t" + n + ".gz", packed.data(), packed.size());
		test_write_file(dir + "/t" + n + ".bin", audio.data(), audio.size());
	}
	std::vector<uint8_t> bomb = test_gzip(std::vector<uint8_t>(1 << 20, 0));
	test_write_file(dir + "/bomb.gz", bomb.data(), bomb.size());

	auto refusal = [&](char const *sheet, char const *file, uint32_t room) {
		return "Track files of " + std::string(sheet) + " unpack to more than the " + std::to_string(4 * part) +
		       " bytes one disc may hold in memory, refusing " + dir + "/" + file + ": " + std::to_string(room) +
		       " bytes were left for it\n";
	};
	std::vector<std::string> const four = {"t0.gz", "t1.gz", "t2.gz", "t3.gz"};
	struct {
		char const *what, *sheet;
		std::vector<std::string> files;
		std::string message;    // empty: the disc loads
		uint64_t    produced;   // bytes the refused file was inflated to (0: none inflated)
	} const cases[] = {
		{"four gzip files fill the limit", "fill.cue", four, "", 0},
		{"named twice each, still four", "twice.toc",
		 {"t0.gz", "t1.gz", "t2.gz", "t3.gz", "t0.gz", "t1.gz", "t2.gz", "t3.gz"}, "", 0},
		{"plain files do not count", "plain.cue",
		 {"t0.gz", "t0.bin", "t1.gz", "t1.bin", "t2.gz", "t2.bin", "t3.gz", "t3.bin", "t4.bin"}, "", 0},
		{"a fifth gzip file", "five.cue", {"t0.gz", "t1.gz", "t2.gz", "t3.gz", "t4.gz"},
		 refusal("five.cue", "t4.gz", 0), 0},
		{"a fifth in a TOC", "five.toc", {"t4.gz", "t0.gz", "t1.gz", "t2.gz", "t3.gz"},
		 refusal("five.toc", "t3.gz", 0), 0},
		// Stopped one byte past the three files' worth of room t0.gz left.
		{"a small file that inflates past the room left", "bomb.cue", {"t0.gz", "bomb.gz"},
		 refusal("bomb.cue", "bomb.gz", 3 * part), 3 * part + 1},
	};
	size_t files = open_files();
	for (auto const &c : cases) {
		SCOPED_TRACE(c.what);
		bool is_cue = strstr(c.sheet, ".cue");
		std::string text;
		for (size_t i = 0; i < c.files.size(); i++) {
			char number[24];
			snprintf(number, sizeof(number), "%02zu", i + 1);
			text += is_cue ? "FILE \"" + c.files[i] + "\" BINARY\nTRACK " + number + " AUDIO\nINDEX 01 00:00:00\n"
			               : "TRACK AUDIO\nFILE \"" + c.files[i] + "\" 0\n";
		}
		loaded l;
		load(write_text(dir, c.sheet, text), &l);
		if (c.message.empty()) {
			ASSERT_FALSE(l.fatal) << (logged.empty() ? "" : logged.back());
			ASSERT_EQ(l.media.num_tracks, c.files.size());
			// The last track reads its file's last sector.
			track_info const &t = l.media.tracks[c.files.size() - 1];
			std::vector<uint8_t> s = read_sector(&l.media, t.end - 1);
			for (size_t j = 0; !is_cue && j < s.size(); j += 2) {
				std::swap(s[j], s[j + 1]);
			}
			EXPECT_EQ(s, audio_sector(10 + c.files.back()[1] - '0'));
		} else {
			// The disc's reason alone: the file layer's own ceiling is not the cause.
			EXPECT_TRUE(l.fatal);
			EXPECT_EQ(logged, std::vector<std::string>{c.message});
			if (c.produced) {
				EXPECT_EQ(vfs_gzip_bytes_produced(), c.produced);
			}
		}
		media_release(&l.media);
		EXPECT_EQ(open_files(), files);
	}
}
