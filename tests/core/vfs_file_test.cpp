// The file layer: stdio and libretro-interface files, gzip files inflated at
// open time (growth, several members, corrupt and truncated streams, the size
// ceiling) and reads and seeks on the memory copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "common/test_support.h"
#include "core/libretro.h"
#include "core/util.h"
#include "core/vfs_file.h"

// Everything the file serves from its current position on.
static std::vector<uint8_t> read_rest(vfs_file *f)
{
	std::vector<uint8_t> out;
	uint8_t buf[4096];
	size_t n;
	while ((n = vfs_fread(buf, 1, sizeof(buf), f)) > 0) {
		out.insert(out.end(), buf, buf + n);
	}
	return out;
}

static std::vector<std::string> warnings;
static void keep_warning(int level, char const *text)
{
	if (level >= LOG_WARNING) {
		warnings.push_back(text);
	}
}

struct VfsTest : testing::Test {
	void SetUp() override
	{
		warnings.clear();
		register_log_handler(keep_warning);
	}
	void TearDown() override
	{
		register_log_handler(nullptr);
		vfs_file_set_interface(nullptr, 0);
	}
};

TEST_F(VfsTest, PlainFileReadsSeeksAndReportsSize)
{
	std::vector<uint8_t> data = test_pattern(1000, 1);
	std::string path = test_write_temp("plain.bin", data);
	vfs_file *f = vfs_fopen(path.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_TRUE(vfs_fdirect(f));
	EXPECT_EQ(vfs_ftell(f), 0);          // the gzip probe put the file back at 0
	EXPECT_EQ(vfs_file_size(f), 1000);
	EXPECT_EQ(vfs_fgetc(f), data[0]);
	EXPECT_EQ(vfs_fseek(f, -10, SEEK_END), 0);
	uint8_t buf[16];
	EXPECT_EQ(vfs_fread(buf, 4, 4, f), 2u);  // 10 bytes left: two whole elements
	EXPECT_EQ(memcmp(buf, &data[990], 10), 0);
	EXPECT_EQ(vfs_fgetc(f), -1);
	EXPECT_EQ(vfs_fread(buf, 0, 4, f), 0u);
	EXPECT_EQ(vfs_fclose(f), 0);
	EXPECT_EQ(vfs_fopen((path + ".missing").c_str(), "rb"), nullptr);
	EXPECT_TRUE(warnings.empty());   // a failed open says nothing
}

// The output buffer starts at 4 x input + 4 KiB; 3 MiB of near-zero data
// compresses to a few KiB, so it must double many times.
TEST_F(VfsTest, GzipIsInflatedWholePastItsFirstOutputBuffer)
{
	std::vector<uint8_t> data(3 * 1024 * 1024 + 17, 0);
	for (size_t i = 0; i < data.size(); i += 4099) {
		data[i] = (uint8_t)i;
	}
	std::vector<uint8_t> packed = test_gzip(data);
	ASSERT_LT(packed.size() * 4 + 4096, data.size());
	vfs_file *f = vfs_fopen(test_write_temp("big.gz", packed).c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_FALSE(vfs_fdirect(f));
	EXPECT_EQ(vfs_file_size(f), (int64_t)data.size());
	EXPECT_EQ(read_rest(f), data);
	vfs_fclose(f);
}

TEST_F(VfsTest, MemoryCopyReadsAndSeeks)
{
	std::vector<uint8_t> data = test_pattern(100, 2);
	vfs_file *f = vfs_fopen(test_write_temp("m.gz", test_gzip(data)).c_str(), "rb");
	ASSERT_NE(f, nullptr);
	ASSERT_FALSE(vfs_fdirect(f));

	ASSERT_EQ(vfs_fseek(f, 90, SEEK_SET), 0);
	uint8_t buf[12] = {};
	EXPECT_EQ(vfs_fread(buf, 4, 3, f), 2u);          // 10 bytes copied, 2 whole elements
	EXPECT_EQ(memcmp(buf, &data[90], 10), 0);
	EXPECT_EQ(vfs_ftell(f), 100);
	EXPECT_EQ(vfs_fread(buf, 1, 1, f), 0u);
	EXPECT_EQ(vfs_fgetc(f), -1);

	struct { int64_t offset; int whence; int result; int64_t position; } seeks[] = {
		{100, SEEK_SET, 0, 100},    // exactly the size
		{101, SEEK_SET, -1, 100},   // one further fails, position kept
		{-1, SEEK_SET, -1, 100},
		{-30, SEEK_CUR, 0, 70},
		{31, SEEK_CUR, -1, 70},
		{-100, SEEK_END, 0, 0},
		{-101, SEEK_END, -1, 0},
		{1, SEEK_END, -1, 0},
		{INT64_MAX, SEEK_END, -1, 0},
		{INT64_MIN, SEEK_CUR, -1, 0},
	};
	for (auto const &s : seeks) {
		EXPECT_EQ(vfs_fseek(f, s.offset, s.whence), s.result) << s.offset << " " << s.whence;
		EXPECT_EQ(vfs_ftell(f), s.position) << s.offset << " " << s.whence;
	}
	EXPECT_EQ(vfs_fgetc(f), data[0]);
	vfs_fclose(f);
}

// A broken gzip stream is served as the bytes it is from the start under a
// name that is not .gz (they may begin an image); named .gz it is refused,
// saying how it is damaged, and the inflation alone says nothing and leaves
// the file open.
TEST_F(VfsTest, BrokenGzipIsServedRawUnlessNamedGz)
{
	std::vector<uint8_t> good = test_gzip(test_pattern(5000, 3));
	std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
	std::vector<uint8_t> garbage = {0x1F, 0x8B, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
	std::vector<uint8_t> bad_crc = good;
	bad_crc[bad_crc.size() - 6] ^= 1;
	std::vector<uint8_t> magic_only = {0x1F, 0x8B};
	std::vector<uint8_t> second_member_cut = good;
	second_member_cut.insert(second_member_cut.end(), good.begin(), good.begin() + 20);
	struct { char const *name; std::vector<uint8_t> bytes; char const *how; } cases[] = {
		{"truncated", truncated, "it ends early"},
		{"magic then garbage", garbage, "its data is corrupt"},
		{"bad checksum", bad_crc, "its check does not match"},
		{"magic only", magic_only, "it ends early"},
		{"second member cut short", second_member_cut, "it ends early"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		warnings.clear();
		vfs_file *f = vfs_fopen(test_write_temp("bad.bin", c.bytes).c_str(), "rb");
		ASSERT_NE(f, nullptr);
		EXPECT_TRUE(vfs_fdirect(f));
		EXPECT_EQ(vfs_ftell(f), 0);
		EXPECT_EQ(read_rest(f), c.bytes);
		vfs_fclose(f);
		EXPECT_TRUE(warnings.empty());

		std::string named = test_write_temp("bad.md.GZ", c.bytes);
		errno = 0;
		EXPECT_EQ(vfs_fopen(named.c_str(), "rb"), nullptr);
		EXPECT_EQ(errno, EBADMSG);
		EXPECT_EQ(vfs_open_failure(), std::string("it is a damaged gzip file: ") + c.how);
		EXPECT_EQ(warnings, std::vector<std::string>{named + " is a damaged gzip file: " + c.how + "\n"});

		warnings.clear();
		f = vfs_fopen_raw(named.c_str(), nullptr, nullptr);
		ASSERT_NE(f, nullptr);
		EXPECT_FALSE(vfs_funpack(f, VFS_MAX_IMAGE_SIZE));
		EXPECT_EQ(errno, EBADMSG);
		EXPECT_STREQ(vfs_gzip_damage(), c.how);
		vfs_fclose(f);
		EXPECT_TRUE(warnings.empty());
	}
}

// A whole stream that unpacks to nothing is an empty file, as gunzip makes
// it, not its own packed bytes: a loader then refuses it as empty.
TEST_F(VfsTest, GzipOfNothingIsAnEmptyFile)
{
	std::vector<uint8_t> one = test_gzip({}), two = one;
	two.insert(two.end(), one.begin(), one.end());
	for (auto const *bytes : {&one, &two}) {
		vfs_file *f = vfs_fopen(test_write_temp("empty.gz", *bytes).c_str(), "rb");
		ASSERT_NE(f, nullptr);
		EXPECT_FALSE(vfs_fdirect(f));
		EXPECT_EQ(vfs_file_size(f), 0);
		EXPECT_EQ(vfs_fgetc(f), -1);
		EXPECT_EQ(read_rest(f), std::vector<uint8_t>());
		EXPECT_EQ(vfs_fseek(f, 1, SEEK_SET), -1);
		vfs_fclose(f);
	}
	EXPECT_TRUE(warnings.empty());
}

// gunzip inflates every member of a file and ignores trailing zero padding.
TEST_F(VfsTest, EveryGzipMemberIsInflated)
{
	std::vector<uint8_t> a = test_pattern(3000, 4), b = test_pattern(7000, 5), c(50000, 0x42);
	std::vector<uint8_t> file = test_gzip(a);
	for (auto const *part : {&b, &c}) {
		std::vector<uint8_t> member = test_gzip(*part);
		file.insert(file.end(), member.begin(), member.end());
	}
	file.insert(file.end(), 16, 0);
	vfs_file *f = vfs_fopen(test_write_temp("multi.gz", file).c_str(), "rb");
	ASSERT_NE(f, nullptr);
	std::vector<uint8_t> want = a;
	want.insert(want.end(), b.begin(), b.end());
	want.insert(want.end(), c.begin(), c.end());
	EXPECT_FALSE(vfs_fdirect(f));
	EXPECT_EQ(read_rest(f), want);
	vfs_fclose(f);
}

// A tiny file that inflates far beyond the ceiling is refused with a message
// instead of being inflated; output of exactly the ceiling is still served.
TEST_F(VfsTest, GzipOutputIsCappedAtTheCeiling)
{
	uint32_t const ceiling = 64 * 1024;
	std::vector<uint8_t> at_limit(ceiling, 0x11);
	std::vector<uint8_t> one_over(ceiling + 1, 0x11);
	std::vector<uint8_t> bomb(16 * 1024 * 1024, 0);
	struct { char const *name; std::vector<uint8_t> const *data; bool served; } cases[] = {
		{"at_limit.gz", &at_limit, true},
		{"one_over.gz", &one_over, false},
		{"bomb.gz", &bomb, false},
	};
	for (auto const &c : cases) {
		warnings.clear();
		std::string path = test_write_temp(c.name, test_gzip(*c.data));
		vfs_file *f = vfs_fopen_limited(path.c_str(), "rb", ceiling);
		if (c.served) {
			ASSERT_NE(f, nullptr) << c.name;
			EXPECT_EQ(vfs_file_size(f), (int64_t)c.data->size());
			EXPECT_TRUE(warnings.empty());
			vfs_fclose(f);
		} else {
			EXPECT_EQ(f, nullptr) << c.name;
			ASSERT_EQ(warnings.size(), 1u) << c.name;
			EXPECT_EQ(warnings[0], path + " unpacks to more than the 65536 byte limit, refusing to load it\n");
		}
	}
	// A compressed file larger than the ceiling is not even read into memory.
	warnings.clear();
	std::vector<uint8_t> packed = test_gzip(test_pattern(ceiling * 2, 6));
	std::string path = test_write_temp("huge.gz", packed);
	EXPECT_EQ(vfs_fopen_limited(path.c_str(), "rb", ceiling), nullptr);
	ASSERT_EQ(warnings.size(), 1u);
	EXPECT_EQ(warnings[0], path + " is larger than the 65536 byte limit, refusing to load it\n");
}

// ---- a libretro file interface over stdio, counting its calls --------------

static struct {
	int opens, closes, reads, seeks, tells, sizes;
	unsigned last_mode, last_hints;
} calls;

static retro_vfs_file_handle *fake_open(char const *path, unsigned mode, unsigned hints)
{
	calls.opens++;
	calls.last_mode = mode;
	calls.last_hints = hints;
	return (retro_vfs_file_handle *)fopen(path, "rb");
}
static int fake_close(retro_vfs_file_handle *h)
{
	calls.closes++;
	return fclose((FILE *)h);
}
static int64_t fake_size(retro_vfs_file_handle *h)
{
	calls.sizes++;
	long here = ftell((FILE *)h);
	fseek((FILE *)h, 0, SEEK_END);
	long end = ftell((FILE *)h);
	fseek((FILE *)h, here, SEEK_SET);
	return end;
}
static int64_t fake_tell(retro_vfs_file_handle *h)
{
	calls.tells++;
	return ftell((FILE *)h);
}
static int64_t fake_seek(retro_vfs_file_handle *h, int64_t offset, int origin)
{
	calls.seeks++;
	int whence = origin == RETRO_VFS_SEEK_POSITION_CURRENT ? SEEK_CUR
	           : origin == RETRO_VFS_SEEK_POSITION_END ? SEEK_END : SEEK_SET;
	if (fseek((FILE *)h, (long)offset, whence)) {
		return -1;
	}
	return ftell((FILE *)h);
}
static int64_t fake_read(retro_vfs_file_handle *h, void *buf, uint64_t len)
{
	calls.reads++;
	size_t n = fread(buf, 1, (size_t)len, (FILE *)h);
	return n ? (int64_t)n : -1;   // a front end may report the end as an error
}

TEST_F(VfsTest, LibretroInterfaceServesFiles)
{
	retro_vfs_interface iface;
	memset(&iface, 0, sizeof(iface));
	iface.open = fake_open;
	iface.close = fake_close;
	iface.size = fake_size;
	iface.tell = fake_tell;
	iface.seek = fake_seek;
	iface.read = fake_read;
	memset(&calls, 0, sizeof(calls));

	EXPECT_TRUE(vfs_path_is_external("/games/x.md"));
	EXPECT_FALSE(vfs_path_is_external("http://host/x.md"));
	EXPECT_FALSE(vfs_path_is_external("x.md"));
	vfs_file_set_interface(&iface, 1);
	EXPECT_TRUE(vfs_path_is_external("http://host/x.md"));
	EXPECT_FALSE(vfs_path_is_external("x.md"));

	std::vector<uint8_t> data = test_pattern(300, 7);
	std::string path = test_write_temp("iface.bin", data);
	vfs_file *f = vfs_fopen(path.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(calls.opens, 1);
	EXPECT_EQ(calls.last_mode, (unsigned)RETRO_VFS_FILE_ACCESS_READ);
	EXPECT_EQ(calls.last_hints, (unsigned)RETRO_VFS_FILE_ACCESS_HINT_NONE);
	EXPECT_EQ(f->stdio, nullptr);
	EXPECT_EQ(vfs_file_size(f), 300);
	EXPECT_EQ(vfs_fseek(f, -4, SEEK_END), 0);
	EXPECT_EQ(vfs_ftell(f), 296);
	EXPECT_EQ(vfs_fgetc(f), data[296]);
	EXPECT_EQ(vfs_fseek(f, -400, SEEK_CUR), -1);
	uint8_t buf[8];
	EXPECT_EQ(vfs_fseek(f, 296, SEEK_SET), 0);
	EXPECT_EQ(vfs_fread(buf, 1, 8, f), 4u);
	EXPECT_EQ(vfs_fread(buf, 1, 8, f), 0u);   // the interface's -1 counts as 0
	EXPECT_EQ(vfs_fgetc(f), -1);
	EXPECT_GT(calls.reads, 0);
	EXPECT_GT(calls.seeks, 0);
	EXPECT_EQ(vfs_fclose(f), 0);
	EXPECT_EQ(calls.closes, 1);

	// gzip through the interface: inflated, the handle closed only at the end
	std::vector<uint8_t> packed = test_gzip(data);
	f = vfs_fopen(test_write_temp("iface.gz", packed).c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_FALSE(vfs_fdirect(f));
	EXPECT_EQ(calls.closes, 1);
	EXPECT_EQ(read_rest(f), data);
	vfs_fclose(f);
	EXPECT_EQ(calls.closes, 2);

	EXPECT_EQ(vfs_fopen((path + ".missing").c_str(), "rb"), nullptr);
	EXPECT_EQ(calls.opens, 3);
}
