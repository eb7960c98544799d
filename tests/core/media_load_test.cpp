// Media loading: raw images and their zero-padded power-of-two buffers, SMD
// de-interleaving, gzip images and damaged ones, the size ceiling, fatal
// inputs failing the load cleanly, disc images, and archives of any size.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "common/test_chd.h"
#include "common/test_support.h"
#include "headless_run.h"
#include "core/libkorvane.h"
#include "core/media.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "segacd/cdimage.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// The SMD layout of a raw image: a 512-byte header (byte 1 = 3, bytes 8 and 9
// AA BB), then 16 KiB blocks holding the odd bytes first and the even bytes
// second. A raw image whose length is not a multiple of 16 KiB ends in a
// short block laid out the same way.
static std::vector<uint8_t> make_smd(std::vector<uint8_t> const &raw, uint8_t split = 0)
{
	std::vector<uint8_t> smd(512, 0);
	smd[0] = (uint8_t)(raw.size() / 16384);
	smd[1] = 3;
	smd[2] = split;
	smd[8] = 0xAA;
	smd[9] = 0xBB;
	for (size_t start = 0; start < raw.size(); start += 16384) {
		size_t n = std::min<size_t>(16384, raw.size() - start);
		size_t half = n / 2;
		std::vector<uint8_t> block(n);
		for (size_t i = 0; i < half; i++) {
			block[half + i] = raw[start + 2 * i];
			block[i] = raw[start + 2 * i + 1];
		}
		if (n & 1) {
			block[n - 1] = raw[start + n - 1];
		}
		smd.insert(smd.end(), block.begin(), block.end());
	}
	return smd;
}

// The buffer holds `size` bytes of `want` and zeros up to `capacity`; under
// AddressSanitizer also that the block ends there (the aligned block may add
// up to 16 bytes of slack beyond it).
static void expect_buffer(system_media const &m, std::vector<uint8_t> const &want, uint32_t capacity)
{
	ASSERT_NE(m.buffer, nullptr);
	ASSERT_EQ(m.size, want.size());
	uint8_t const *b = (uint8_t const *)m.buffer;
	EXPECT_EQ(((uintptr_t)b) & 15, 0u);
	EXPECT_EQ(memcmp(b, want.data(), want.size()), 0);
	size_t nonzero = 0;
	for (size_t i = want.size(); i < capacity; i++) {
		nonzero += b[i] != 0;
	}
	EXPECT_EQ(nonzero, 0u);
#if defined(__SANITIZE_ADDRESS__)
	EXPECT_EQ(__asan_region_is_poisoned((void *)b, capacity), nullptr);
	EXPECT_TRUE(__asan_address_is_poisoned(b + capacity + 16));
#endif
}

static std::vector<std::string> warnings;
static void keep_warning(int level, char const *text)
{
	if (level >= LOG_WARNING) {
		warnings.push_back(text);
	}
}

struct MediaLoadTest : testing::Test {
	void SetUp() override
	{
		warnings.clear();
		register_log_handler(keep_warning);
	}
	void TearDown() override { register_log_handler(nullptr); }
};

TEST_F(MediaLoadTest, RawImagesGetZeroPaddedPowerOfTwoBuffers)
{
	struct { size_t size; uint32_t capacity; } cases[] = {
		{10, 0x80000},                 // the smallest readable image
		{600 * 1024, 0x100000},        // 614,400 bytes: zeros after byte 614,399
		{512 * 1024, 0x80000},         // exactly full: the extra read meets the end
		{512 * 1024 + 1, 0x100000},
		{2 * 1024 * 1024 + 3, 0x400000},
	};
	for (auto const &c : cases) {
		std::vector<uint8_t> data = test_pattern(c.size, (uint32_t)c.size);
		data[1] = 0;   // never an SMD header
		std::string dir = test_temp_dir();
		std::string path = dir + "/Game Name.v1.BIN";
		ASSERT_TRUE(test_write_file(path, data.data(), data.size()));
		system_media m{};
		uint32_t type = 99;
		EXPECT_EQ(load_media(path.c_str(), &m, &type), c.size);
		expect_buffer(m, data, c.capacity);
		EXPECT_EQ(type, 99u) << "a raw image settles no type";
		EXPECT_EQ(m.path, path.c_str());
		EXPECT_STREQ(m.dir, dir.c_str());
		EXPECT_STREQ(m.name, "Game Name.v1");
		EXPECT_STREQ(m.extension, "BIN");
		media_release(&m);
	}
}

TEST_F(MediaLoadTest, NamesWithoutDirectoryOrExtension)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> data = test_pattern(64, 9);
	data[1] = 0;
	ASSERT_TRUE(test_write_file(dir + "/plainname", data.data(), data.size()));
	char *cwd = getcwd(nullptr, 0);
	ASSERT_EQ(chdir(dir.c_str()), 0);
	system_media m{};
	EXPECT_EQ(load_media("plainname", &m, nullptr), 64u);
	EXPECT_EQ(chdir(cwd), 0);
	EXPECT_STREQ(m.dir, dir.c_str());   // the working directory
	EXPECT_STREQ(m.name, "plainname");
	EXPECT_EQ(m.extension, nullptr);
	media_release(&m);
	free(cwd);
}

TEST_F(MediaLoadTest, SmdImagesLoadIdenticalToTheirRawImage)
{
	struct { char const *name; size_t raw_size; uint32_t capacity; } cases[] = {
		{"1 MiB, 64 blocks", 1024 * 1024, 0x100000},
		{"short even last block", 40000, 0x80000},
		{"odd last block", 16384 * 3 + 1001, 0x80000},
		{"one odd byte", 16384 + 1, 0x80000},
	};
	for (auto const &c : cases) {
		std::vector<uint8_t> raw = test_pattern(c.raw_size, 77);
		std::string path = test_write_temp("game.smd", make_smd(raw));
		system_media m{};
		uint32_t type = 0;
		EXPECT_EQ(load_media(path.c_str(), &m, &type), c.raw_size) << c.name;
		expect_buffer(m, raw, c.capacity);
		EXPECT_EQ(type, 1u) << c.name;
		EXPECT_STREQ(m.extension, "smd");
		media_release(&m);
	}
}

// With nothing after the 512-byte header the file is read as it is.
TEST_F(MediaLoadTest, SmdHeaderAloneIsReadRaw)
{
	std::vector<uint8_t> header = make_smd({});
	std::string path = test_write_temp("empty.smd", header);
	system_media m{};
	uint32_t type = 0;
	EXPECT_EQ(load_media(path.c_str(), &m, &type), 512u);
	expect_buffer(m, header, 0x80000);
	media_release(&m);
}

// gzip made by the system's gzip program, as a user would have it.
TEST_F(MediaLoadTest, GzipImageIsLoadedUnderItsInnerName)
{
	std::vector<uint8_t> raw = test_pattern(700 * 1024, 5);
	raw[1] = 0;
	std::string dir = test_temp_dir();
	std::string plain = dir + "/x.md";
	ASSERT_TRUE(test_write_file(plain, raw.data(), raw.size()));
	pid_t pid = fork();
	if (!pid) {
		execlp("gzip", "gzip", "-n", "-9", plain.c_str(), (char *)nullptr);
		_exit(127);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gzip failed";
	std::string path = plain + ".gz";

	system_media m{};
	EXPECT_EQ(load_media(path.c_str(), &m, nullptr), raw.size());
	expect_buffer(m, raw, 0x100000);
	EXPECT_STREQ(m.dir, dir.c_str());
	EXPECT_STREQ(m.name, "x");
	EXPECT_STREQ(m.extension, "md");
	media_release(&m);

	// an SMD image inside gzip is de-interleaved from the inflated copy
	std::vector<uint8_t> smd_raw = test_pattern(64 * 1024, 6);
	path = test_write_temp("y.gen.GZ", test_gzip(make_smd(smd_raw)));
	uint32_t type = 0;
	EXPECT_EQ(load_media(path.c_str(), &m, &type), smd_raw.size());
	expect_buffer(m, smd_raw, 0x80000);
	EXPECT_EQ(type, 1u);
	EXPECT_STREQ(m.name, "y");
	EXPECT_STREQ(m.extension, "gen");
	media_release(&m);
}

// Under a name that is not .gz, what is not a whole gzip stream is loaded as
// the bytes it is (the two gzip bytes may begin an image); two members
// load as both.
TEST_F(MediaLoadTest, GzipVariants)
{
	std::vector<uint8_t> a = test_pattern(30000, 1), b = test_pattern(20000, 2);
	a[1] = 0;
	std::vector<uint8_t> ga = test_gzip(a), gb = test_gzip(b);
	std::vector<uint8_t> truncated(ga.begin(), ga.end() - 9);
	std::vector<uint8_t> garbage = {0x1F, 0x8B, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66};
	std::vector<uint8_t> two = ga;
	two.insert(two.end(), gb.begin(), gb.end());
	// built by resize and copy: g++ 12 warns falsely on vector::insert here
	std::vector<uint8_t> ab(a.size() + b.size());
	std::copy(a.begin(), a.end(), ab.begin());
	std::copy(b.begin(), b.end(), ab.begin() + (long)a.size());
	struct { char const *name; std::vector<uint8_t> const *file; std::vector<uint8_t> const *want;
	         char const *base; char const *ext; } cases[] = {
		{"t.bin", &truncated, &truncated, "t", "bin"},
		{"t.md", &garbage, &garbage, "t", "md"},
		{"t.md.gz", &two, &ab, "t", "md"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		warnings.clear();
		std::string path = test_write_temp(c.name, *c.file);
		system_media m{};
		EXPECT_EQ(load_media(path.c_str(), &m, nullptr), c.want->size());
		expect_buffer(m, *c.want, 0x80000);
		EXPECT_STREQ(m.name, c.base);
		EXPECT_STREQ(m.extension, c.ext);
		EXPECT_TRUE(warnings.empty()) << warnings[0];
		media_release(&m);
	}
}

// Images larger than the ceiling fail with a message; nothing is kept.
TEST_F(MediaLoadTest, CeilingRefusesLargeImages)
{
	uint32_t const ceiling = 600 * 1024;
	std::vector<uint8_t> at_limit = test_pattern(ceiling, 3);
	at_limit[1] = 0;
	std::vector<uint8_t> over = test_pattern(ceiling + 1, 3);
	over[1] = 0;
	std::vector<uint8_t> far_over = test_pattern(3 * ceiling, 3);
	far_over[1] = 0;
	std::vector<uint8_t> smd_over = make_smd(test_pattern(ceiling + 2, 4));
	std::vector<uint8_t> bomb = test_gzip(std::vector<uint8_t>(8 * 1024 * 1024, 0));
	struct { char const *name; std::vector<uint8_t> const *file; bool loads; char const *what; } cases[] = {
		{"at_limit.bin", &at_limit, true, nullptr},
		{"over.bin", &over, false, " is larger than the 614400 byte limit, refusing to load it\n"},
		{"far_over.bin", &far_over, false, " is larger than the 614400 byte limit, refusing to load it\n"},
		{"over.smd", &smd_over, false, " is larger than the 614400 byte limit, refusing to load it\n"},
		{"bomb.md.gz", &bomb, false, " unpacks to more than the 614400 byte limit, refusing to load it\n"},
	};
	for (auto const &c : cases) {
		warnings.clear();
		std::string path = test_write_temp(c.name, *c.file);
		system_media m{};
		uint32_t type = 77;
		uint32_t size = load_media_limited(path.c_str(), &m, &type, ceiling);
		if (c.loads) {
			EXPECT_EQ(size, c.file->size()) << c.name;
			EXPECT_TRUE(warnings.empty()) << c.name;
			media_release(&m);
			continue;
		}
		EXPECT_EQ(size, 0u) << c.name;
		EXPECT_EQ(type, 77u) << c.name;
		EXPECT_EQ(m.buffer, nullptr) << c.name;
		EXPECT_EQ(m.dir, nullptr) << c.name;
		EXPECT_EQ(m.name, nullptr) << c.name;
		EXPECT_EQ(m.extension, nullptr) << c.name;
		ASSERT_EQ(warnings.size(), 1u) << c.name;
		EXPECT_EQ(warnings[0], path + c.what) << c.name;
	}
}

// Peak resident memory of this process so far, in bytes.
static uint64_t peak_rss()
{
	rusage ru;
	getrusage(RUSAGE_SELF, &ru);
	return (uint64_t)ru.ru_maxrss * 1024;
}

// A 2 GiB sparse file is refused by its size before anything is read, and a
// gzip stream of 256 MiB of zeros (a few hundred KiB packed) is inflated only
// until its output passes the largest image: counted in bytes produced and in
// the process's peak memory, which must not grow far beyond that limit.
TEST_F(MediaLoadTest, SparseFileAndGzipBombStopAtTheLimit)
{
	std::string dir = test_temp_dir();
	std::string sparse = dir + "/sparse.md";
	FILE *f = fopen(sparse.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(ftruncate(fileno(f), 2ll << 30), 0);
	fclose(f);

	// The bomb is deflated in 1 MiB steps so that making it costs no memory.
	std::string bomb = dir + "/bomb.md.gz";
	{
		std::vector<uint8_t> zeros(1 << 20, 0), out(1 << 20);
		z_stream zs = {};
		ASSERT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
		FILE *g = fopen(bomb.c_str(), "wb");
		ASSERT_NE(g, nullptr);
		for (int i = 0; i < 256; i++) {
			zs.next_in = zeros.data();
			zs.avail_in = (uInt)zeros.size();
			int flush = i == 255 ? Z_FINISH : Z_NO_FLUSH;
			do {
				zs.next_out = out.data();
				zs.avail_out = (uInt)out.size();
				deflate(&zs, flush);
				fwrite(out.data(), 1, out.size() - zs.avail_out, g);
			} while (zs.avail_out == 0);
		}
		deflateEnd(&zs);
		fclose(g);
	}

	uint64_t const limit = VFS_MAX_IMAGE_SIZE;
	uint64_t before = peak_rss();
	system_media m{};
	warnings.clear();
	EXPECT_EQ(load_media(sparse.c_str(), &m, nullptr), 0u);
	ASSERT_EQ(warnings.size(), 1u);
	EXPECT_EQ(warnings[0], sparse + " is larger than the 67108864 byte limit, refusing to load it\n");
	EXPECT_LT(peak_rss() - before, 16u << 20);

	warnings.clear();
	EXPECT_EQ(load_media(bomb.c_str(), &m, nullptr), 0u);
	ASSERT_EQ(warnings.size(), 1u);
	EXPECT_EQ(warnings[0], bomb + " unpacks to more than the 67108864 byte limit, refusing to load it\n");
	EXPECT_GT(vfs_gzip_bytes_produced(), limit);
	EXPECT_LE(vfs_gzip_bytes_produced(), limit + 1);
	// The output buffer and the small first one it grew from.
	EXPECT_LT(peak_rss() - before, limit + limit / 2);
	EXPECT_EQ(m.buffer, nullptr);
}

// A fatal error during a load comes back to the load's recovery point; the
// loader must leave nothing open or allocated behind it (LeakSanitizer
// checks the process at exit).
static std::string load_expecting_fatal(std::string const &path, system_media *m)
{
	register_log_handler(lib_log_handler);
	last_warning[0] = 0;
	testing::internal::CaptureStderr();
	static uint32_t type;
	type = 55;
	volatile bool returned = false;
	if (!setjmp(load_recovery)) {
		load_recovery_armed = true;
		load_media(path.c_str(), m, &type);
		load_recovery_armed = false;
		returned = true;
	}
	testing::internal::GetCapturedStderr();
	EXPECT_FALSE(returned) << path;
	EXPECT_EQ(type, 55u) << path;
	return last_warning;
}

TEST_F(MediaLoadTest, FatalInputsFailTheLoadCleanly)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> nine = {'K', 'R', 'V', 'N', 'E', 'L', 2, 0, 1};
	struct { char const *what; std::string path; std::string message; } cases[] = {
		{"1-byte file", test_write_temp("one.bin", {0x42}), "%s is only 1 byte long, too short to be an image"},
		{"9-byte file", test_write_temp("nine.bin", nine), "%s is only 9 bytes long, too short to be an image"},
		{"9 bytes inside gzip", test_write_temp("nine.md.gz", test_gzip(nine)),
		 "%s is only 9 bytes long, too short to be an image"},
		{"split SMD", test_write_temp("split.smd", make_smd(test_pattern(32768, 1), 0x40)),
		 "%s is a split SMD ROM which is not currently supported"},
	};
	for (auto const &c : cases) {
		system_media m{};
		std::string got = load_expecting_fatal(c.path, &m);
		std::string want = c.message;
		want.replace(want.find("%s"), 2, c.path);
		EXPECT_EQ(got, want) << c.what;
		EXPECT_EQ(m.buffer, nullptr) << c.what;
		EXPECT_EQ(m.dir, nullptr) << c.what;
		EXPECT_EQ(m.name, nullptr) << c.what;
		EXPECT_EQ(m.extension, nullptr) << c.what;
	}
}

// A file named .gz that does not inflate is no image: it is refused with one
// line saying how the gzip file is damaged, by path, through the headless
// host, and as the track file of a sheet (the line then names that file).
TEST_F(MediaLoadTest, DamagedGzipFilesAreRefusedSayingHow)
{
	std::vector<uint8_t> image = test_pattern(30000, 8), other = test_pattern(20000, 9);
	std::vector<uint8_t> const whole = test_gzip(image), second = test_gzip(other);
	size_t const n = whole.size();
	auto cut = [&](size_t keep) { return std::vector<uint8_t>(whole.begin(), whole.begin() + (long)keep); };
	auto changed = [&](size_t at, uint8_t bits) {
		std::vector<uint8_t> g = whole;
		g[at] ^= bits;
		return g;
	};
	std::vector<uint8_t> second_cut = whole;
	second_cut.resize(n + second.size() / 2);
	std::copy(second.begin(), second.begin() + (long)(second.size() / 2), second_cut.begin() + (long)n);
	std::string const early = "it ends early", check = "its check does not match", corrupt = "its data is corrupt";
	struct { char const *what; std::vector<uint8_t> file; std::string const &how; } const cases[] = {
		{"cut inside its header", cut(6), early},
		{"cut inside its data", cut(n / 2), early},
		{"cut before its trailer", cut(n - 8), early},
		{"cut inside its trailer", cut(n - 3), early},
		{"a second member cut short", second_cut, early},
		{"a flipped CRC-32 byte", changed(n - 8, 0x01), check},
		{"a flipped length byte", changed(n - 4, 0x01), check},
		// The first block's type set to the reserved 3.
		{"a flipped byte in its data", changed(10, (uint8_t)(~whole[10] & 0x06)), corrupt},
		{"an unknown method", {0x1F, 0x8B, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66}, corrupt},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.what);
		std::string dir = test_temp_dir();
		std::string path = dir + "/game.md.gz";
		ASSERT_TRUE(test_write_file(path, c.file.data(), c.file.size()));
		std::string const line = path + " is a damaged gzip file: " + c.how;

		warnings.clear();
		system_media m{};
		uint32_t type = 33;
		EXPECT_EQ(load_media(path.c_str(), &m, &type), 0u);
		EXPECT_EQ(type, 33u);
		EXPECT_EQ(m.buffer, nullptr);
		EXPECT_EQ(m.name, nullptr);
		EXPECT_EQ(warnings, std::vector<std::string>{line + "\n"});

		run_result r = run_headless("-n 1 " + path);
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_EQ(count_of(r.err, line + "\n"), 1u) << r.err;
		EXPECT_EQ(count_of(r.err, "gzip"), 1u) << r.err;

		std::string const cue = "FILE \"game.md.gz\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
		ASSERT_TRUE(test_write_file(dir + "/disc.cue", cue.data(), cue.size()));
		EXPECT_EQ(load_expecting_fatal(dir + "/disc.cue", &m), line);
		register_log_handler(keep_warning);
		media_release(&m);
		r = run_headless("-n 1 " + dir + "/disc.cue");
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_EQ(count_of(r.err, line + "\n"), 1u) << r.err;
	}
}

// Files that cannot be an image fail with one warning saying why and keep
// nothing; a disc that cannot be used settles no type either.
TEST_F(MediaLoadTest, UnusableFilesFailWithTheirReason)
{
	std::string dir = test_temp_dir();
	std::string file = test_write_temp("plain.md", test_pattern(64, 1));
	// Discs whose first sector holds nothing: a sheet whose first track's
	// file is empty, and a CHD image whose header gives a logical size of 0.
	std::string const toc = "TRACK MODE1_RAW\nDATAFILE \"empty.bin\"\n";
	std::string const cue = "FILE \"empty.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
	ASSERT_TRUE(test_write_file(dir + "/empty.bin", "", 0));
	ASSERT_TRUE(test_write_file(dir + "/game.toc", toc.data(), toc.size()));
	ASSERT_TRUE(test_write_file(dir + "/game.cue", cue.data(), cue.size()));
	std::vector<test_chd_track> tracks(1);
	tracks[0].frames.assign(2448, 0x11);
	std::vector<uint8_t> chd = test_chd_image(tracks);
	test_chd_put_be(chd, TEST_CHD_LOGICAL, 0, 8);
	struct { char const *what; std::string path; std::string message; } const cases[] = {
		{"missing", dir + "/absent.md", "Could not open %s: No such file or directory\n"},
		{"under a file", file + "/inner.md", "Could not open %s: Not a directory\n"},
		{"a folder", dir, "Could not open %s: it is a folder\n"},
		{"empty", test_write_temp("empty.md", {}), "%s is empty\n"},
		{"empty inside gzip", test_write_temp("empty.md.gz", test_gzip({})), "%s is empty\n"},
		{"missing ISO", dir + "/absent.iso", "Could not open %s: No such file or directory\n"},
		{"empty ISO", test_write_temp("empty.iso", {}), "%s is empty\n"},
		{"empty first track of a TOC", dir + "/game.toc",
		 "The first track's file in game.toc is empty or ends before the track starts\n"},
		{"empty data track of a CUE", dir + "/game.cue",
		 "The first track's file in game.cue is empty or ends before the track starts\n"},
		{"CHD of no sectors", test_write_temp("empty.chd", chd), "%s holds no sectors: its logical size is 0\n"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.what);
		warnings.clear();
		system_media m{};
		uint32_t type = 33;
		EXPECT_EQ(load_media(c.path.c_str(), &m, &type), 0u);
		EXPECT_EQ(type, 33u);
		EXPECT_EQ(m.buffer, nullptr);
		EXPECT_EQ(m.dir, nullptr);
		EXPECT_EQ(m.name, nullptr);
		EXPECT_EQ(m.extension, nullptr);
		std::string want = c.message;
		if (want.find("%s") != std::string::npos) {
			want.replace(want.find("%s"), 2, c.path);
		}
		ASSERT_EQ(warnings.size(), 1u);
		EXPECT_EQ(warnings[0], want);
		EXPECT_EQ(m.tracks, nullptr);
		media_release(&m);
	}
}

// Disc images settle the Sega CD, or the 32X with it when the first sector
// carries the 32X signature; a sheet's or a CHD image's buffer becomes that
// sector. A file named .chd that is not one settles nothing.
TEST_F(MediaLoadTest, DiscImagesSettleTheirMachine)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> raw(2352, 0), user(2048, 0x20);
	memcpy(user.data() + 0x100, "SEGA 32X", 8);
	memset(raw.data() + 1, 0xFF, 10);
	raw[13] = 0x02;
	raw[15] = 1;
	memcpy(raw.data() + 16, user.data(), user.size());
	ASSERT_TRUE(test_write_file(dir + "/track01.bin", raw.data(), raw.size()));
	ASSERT_TRUE(test_write_file(dir + "/game.iso", user.data(), user.size()));
	std::string const cue = "FILE \"track01.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
	std::string const toc = "TRACK MODE1_RAW\nDATAFILE \"track01.bin\"\n";
	ASSERT_TRUE(test_write_file(dir + "/game.cue", cue.data(), cue.size()));
	ASSERT_TRUE(test_write_file(dir + "/game.toc", toc.data(), toc.size()));
	std::vector<test_chd_track> tracks(1);
	tracks[0].frames = raw;
	tracks[0].frames.resize(2448);
	std::vector<uint8_t> chd_image = test_chd_image(tracks);
	ASSERT_TRUE(test_write_file(dir + "/game.chd", chd_image.data(), chd_image.size()));
	struct { char const *name; uint32_t size, type; } const cases[] = {
		{"game.iso", 2048, SYSTEM_SEGACD},
		{"game.cue", 2048, SYSTEM_32X_CD},
		{"game.toc", 2048, SYSTEM_32X_CD},
		{"game.chd", 2048, SYSTEM_32X_CD},
	};
	testing::internal::CaptureStdout();
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		system_media m{};
		uint32_t type = 0;
		EXPECT_EQ(load_media((dir + "/" + c.name).c_str(), &m, &type), c.size);
		EXPECT_EQ(type, c.type);
		EXPECT_EQ(m.type, (uint32_t)MEDIA_CDROM);
		EXPECT_EQ(memcmp(m.buffer, user.data(), c.size), 0);
		// Whatever reader built it, the medium is named after its file: the
		// game's save folder is called after that name.
		ASSERT_NE(m.name, nullptr);
		EXPECT_STREQ(m.name, "game");
		ASSERT_NE(m.dir, nullptr);
		EXPECT_EQ(std::string(m.dir), dir);
		EXPECT_STREQ(m.extension, strchr(c.name, '.') + 1);
		media_release(&m);
	}
	testing::internal::GetCapturedStdout();

	warnings.clear();
	std::string chd = test_write_temp("game.CHD", user);
	system_media m{};
	uint32_t type = 0;
	EXPECT_EQ(load_media(chd.c_str(), &m, &type), 0u);
	EXPECT_EQ(type, 0u);
	ASSERT_EQ(warnings.size(), 1u);
	EXPECT_NE(warnings[0].find("as a CHD: invalid file"), std::string::npos) << warnings[0];
	EXPECT_EQ(m.buffer, nullptr);
	EXPECT_EQ(m.name, nullptr);
	media_release(&m);
	// An ISO that cannot be opened keeps no names either.
	EXPECT_EQ(load_media((dir + "/missing.iso").c_str(), &m, &type), 0u);
	EXPECT_EQ(m.name, nullptr);
	media_release(&m);
}

// Sheet text handed to the disc readers always ends in a zero byte, even when
// it fills its power-of-two buffer exactly.
TEST_F(MediaLoadTest, SheetTextIsAlwaysTerminated)
{
	std::vector<uint8_t> sheet(0x80000, 'R');
	std::string path = test_write_temp("full.cue", sheet);
	system_media m{};
	EXPECT_EQ(load_media(path.c_str(), &m, nullptr), sheet.size());
	expect_buffer(m, sheet, 0x100000);
	media_release(&m);
}

// A 32 KiB Master System image whose program starts `start` (LD D,B; LD C,E;
// INC BC; INC B spell "PK\3\4"): the Z80 code an archive's signature can be.
static std::vector<uint8_t> sms_image_starting(std::vector<uint8_t> const &start)
{
	std::vector<uint8_t> image = test_pattern(0x8000, 7);
	std::copy(start.begin(), start.end(), image.begin());
	memcpy(image.data() + 0x7FF0, "TMR SEGA", 8);
	return image;
}

// Archives are refused by what they hold, whatever their name, with one
// warning naming the file; an image that merely starts like one loads as
// long as its name is not an archive's.
TEST_F(MediaLoadTest, ArchivesAreRefusedAndImagesThatLookLikeThemLoad)
{
	std::vector<uint8_t> const image = sms_image_starting({0x31, 0xF0, 0xDF});
	std::vector<uint8_t> const stored = test_zip("game.sms", image, false);
	std::vector<uint8_t> const deflated = test_zip("game.sms", image, true);
	std::vector<uint8_t> cut = deflated;
	cut.resize(cut.size() - 22);   // no end record
	std::vector<uint8_t> empty_zip = {'P', 'K', 5, 6};
	empty_zip.resize(22, 0);
	std::vector<uint8_t> bad_7z = test_sevenzip_head();
	bad_7z[12] ^= 1;
	std::vector<uint8_t> const pk_program = sms_image_starting({'P', 'K', 3, 4});
	struct {
		char const          *name;
		std::vector<uint8_t> data;
		char const          *kind;   // null: loads
	} const cases[] = {
		{"stored.zip", stored, "a zip archive"},
		{"deflated.zip", deflated, "a zip archive"},
		{"cartridge.bin", deflated, "a zip archive"},   // the menu's supplied cartridge
		{"game.sms", stored, "a zip archive"},
		{"noextension", deflated, "a zip archive"},
		{"packed.zip.gz", test_gzip(deflated), "a zip archive"},
		{"empty.bin", empty_zip, "a zip archive"},
		{"cut.zip", cut, "a zip archive"},
		{"game.7z", test_sevenzip_head(), "a 7z archive"},
		{"game.bin", test_sevenzip_head(), "a 7z archive"},
		{"rar4.bin", test_rar_head(false), "a RAR archive"},
		{"rar5.bin", test_rar_head(true), "a RAR archive"},
		{"rar5.rar", {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00, 0, 0, 0, 0}, "a RAR archive"},
		// Signatures without the structure behind them, under an image's name.
		{"cut.bin", cut, nullptr},
		{"bad7z.bin", bad_7z, nullptr},
		{"program.sms", pk_program, nullptr},
		{"program.bin", pk_program, nullptr},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = test_write_temp(c.name, c.data);
		warnings.clear();
		system_media m{};
		uint32_t type = 33;
		uint32_t size = load_media(path.c_str(), &m, &type);
		if (c.kind) {
			EXPECT_EQ(size, 0u);
			EXPECT_EQ(m.buffer, nullptr);
			EXPECT_EQ(m.name, nullptr);
			EXPECT_EQ(type, 33u);
			ASSERT_EQ(warnings.size(), 1u);
			EXPECT_EQ(warnings[0], path + " is " + c.kind + ", which korvane does not read: unpack the image "
			                                              "from it first\n");
		} else {
			EXPECT_EQ(size, c.data.size());
			EXPECT_TRUE(warnings.empty()) << warnings[0];
			ASSERT_NE(m.buffer, nullptr);
			EXPECT_EQ(memcmp(m.buffer, c.data.data(), c.data.size()), 0);
		}
		media_release(&m);
	}
}

// A sparse file of `size` bytes holding `head` at its start and `tail` at its end.
static void write_sparse(std::string const &path, uint64_t size, std::vector<uint8_t> const &head,
                         std::vector<uint8_t> const &tail)
{
	FILE *f = fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(ftruncate(fileno(f), (off_t)size), 0);
	ASSERT_EQ(pwrite(fileno(f), head.data(), head.size(), 0), (ssize_t)head.size());
	ASSERT_EQ(pwrite(fileno(f), tail.data(), tail.size(), (off_t)(size - tail.size())), (ssize_t)tail.size());
	fclose(f);
}

// An archive is refused as one whatever its size: a zipped disc image is far
// larger than any cartridge, and the archive's line says what to do where
// the size's would not. Its two ends tell it. A file past the limit that is
// no archive still gets the size line.
TEST_F(MediaLoadTest, ArchivesPastTheSizeLimitAreStillArchives)
{
	// A zip's entries at the start of the file, its directory and end record
	// at the end, the end record pointing at the directory there.
	std::vector<uint8_t> const zip = test_zip("disc.iso", test_pattern(4096, 3), false);
	uint32_t const dir_start = read_le_32(zip.data() + zip.size() - 22 + 16);
	std::vector<uint8_t> const entries(zip.begin(), zip.begin() + dir_start);
	auto directory_ending_at = [&](uint64_t size) {
		std::vector<uint8_t> tail(zip.begin() + dir_start, zip.end());
		uint32_t moved = (uint32_t)(size - tail.size());
		for (int i = 0; i < 4; i++) {
			tail[tail.size() - 22 + 16 + i] = (uint8_t)(moved >> (8 * i));
		}
		return tail;
	};
	uint64_t const big = 65ull * 1024 * 1024 + 1;
	uint32_t const ceiling = 600 * 1024;
	// Past the ceiling but within an SMD header of it: refused while read.
	uint64_t const near = ceiling + 100;
	std::string const zip_line = " is a zip archive, which korvane does not read: unpack the image from it first\n";
	struct {
		char const          *name;
		uint64_t             size;
		std::vector<uint8_t> head, tail;
		uint32_t             ceiling;
		std::string          line;
	} const cases[] = {
		{"disc.zip", big, entries, directory_ending_at(big), VFS_MAX_IMAGE_SIZE, zip_line},
		{"disc.bin", big, entries, directory_ending_at(big), VFS_MAX_IMAGE_SIZE, zip_line},
		{"disc.zip", big, entries, {0}, VFS_MAX_IMAGE_SIZE, zip_line},   // no end record: the name says zip
		{"game.bin", big, test_sevenzip_head(), {0}, VFS_MAX_IMAGE_SIZE,
		 " is a 7z archive, which korvane does not read: unpack the image from it first\n"},
		{"near.bin", near, entries, directory_ending_at(near), ceiling, zip_line},
		{"plain.bin", big, {0x42, 0}, {0}, VFS_MAX_IMAGE_SIZE,
		 " is larger than the 67108864 byte limit, refusing to load it\n"},
		{"cut.bin", big, entries, {0}, VFS_MAX_IMAGE_SIZE,
		 " is larger than the 67108864 byte limit, refusing to load it\n"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size) + " bytes");
		std::string path = test_temp_dir() + "/" + c.name;
		ASSERT_NO_FATAL_FAILURE(write_sparse(path, c.size, c.head, c.tail));
		warnings.clear();
		system_media m{};
		uint32_t type = 33;
		EXPECT_EQ(load_media_limited(path.c_str(), &m, &type, c.ceiling), 0u);
		EXPECT_EQ(type, 33u);
		EXPECT_EQ(m.buffer, nullptr);
		EXPECT_EQ(m.name, nullptr);
		EXPECT_EQ(warnings, std::vector<std::string>{path + c.line});
		media_release(&m);
	}
}
