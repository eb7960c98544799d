// Utilities: aligned memory, strings, UTF-8, byte order and paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/paths.h"
#include "core/util.h"

// Feeds the helpers small fixed inputs, mostly from tables, and compares exact results. Strings
// that the helpers allocate pass through take, which copies the text, frees the original and turns
// null into "(null)", so a table can tell a null result from an empty one. Helpers that edit text
// or bytes in place get local writable arrays. Warnings are checked by capturing stderr around
// each call, which makes the final newline and the order of messages part of the expectation.
static std::string take(char *s)
{
	std::string out = s ? s : "(null)";
	free(s);
	return out;
}

TEST(AlignedMemory, BlockIsAlignedZeroedAndFreed)
{
	for (size_t align : {2, 16, 128}) {
		uint8_t *b = (uint8_t *)aligned_calloc(1, 100, align);
		ASSERT_NE(b, nullptr);
		EXPECT_EQ((uintptr_t)b % align, 0u);
		for (int i = 0; i < 100; i++) {
			EXPECT_EQ(b[i], 0);
		}
		// Writing all 100 bytes lets a memory checker notice a block that is shorter than asked
		// for.
		memset(b, 0xAA, 100);
		aligned_free(b);   // ASan reports a bad free or a leak otherwise
	}
	aligned_free(nullptr);
}

TEST(AlignedMemory, OverflowingSizeFailsCleanly)
{
	// Here the product of count and size is itself larger than SIZE_MAX.
	EXPECT_EQ(aligned_calloc(SIZE_MAX / 2, 4, 16), nullptr);
	// This product fits, but adding 16 bytes for alignment would wrap round to 7, so the padded
	// size needs its own check.
	EXPECT_EQ(aligned_calloc(1, SIZE_MAX - 8, 16), nullptr);
}

TEST(Utilities, NearestPow2)
{
	// The result is rounded up, not to the closer power: 262145 gives 524288 although 262144 is
	// only one away. Zero gives 1, and 0x80000000 is the largest power that 32 bits can hold.
	struct { uint32_t in, out; } cases[] = {
		{0, 1}, {1, 1}, {2, 2}, {3, 4}, {262145, 524288}, {524288, 524288}, {0x80000000u, 0x80000000u},
	};
	for (auto c : cases) {
		EXPECT_EQ(nearest_pow2(c.in), c.out) << c.in;
	}
}

TEST(Utilities, StringJoining)
{
	EXPECT_EQ(take(alloc_concat("ab", "cd")), "abcd");
	char const *parts[] = {"/games", "/", "x.bin"};
	EXPECT_EQ(take(alloc_concat_m(3, parts)), "/games/x.bin");
	// No parts give an allocated empty string; a null would come out of take as "(null)".
	EXPECT_EQ(take(alloc_concat_m(0, parts)), "");
	EXPECT_TRUE(startswith("KWO_GENESIS_READY", "KWO_"));
	EXPECT_FALSE(startswith("KW", "KWO_"));
}

TEST(Utilities, StripAndSplit)
{
	char line[] = "  fm discrete 2612 \r\n";
	char *s = strip_ws(line);
	EXPECT_STREQ(s, "fm discrete 2612");
	// The split ends the key inside the same buffer, which is why s reads "fm" afterwards. Only
	// the first blank separates, so later ones stay in the value.
	char *value = split_keyval(s);
	EXPECT_STREQ(s, "fm");
	EXPECT_STREQ(value, "discrete 2612");

	char blank[] = " \t\r\n";
	EXPECT_STREQ(strip_ws(blank), "");
	char high[] = "\xC3\xA9x\xC3\xA9";   // bytes above 127 are trimmed like blanks
	EXPECT_STREQ(strip_ws(high), "x");
	char nokey[] = "lonely";
	// Without a blank the value is an empty string, not null, so a caller can read it unchecked.
	EXPECT_STREQ(split_keyval(nokey), "");
	char tabbed[] = "a\t\tb";
	EXPECT_STREQ(split_keyval(tabbed), "\tb");
}

TEST(Utilities, HexAndUtf8)
{
	uint8_t bytes[] = {0x00, 0xA9, 0x3F};
	// Two digits for each of the three bytes, plus the terminator.
	char hex[7];
	bin_to_hex(hex, bytes, 3);
	EXPECT_STREQ(hex, "00a93f");

	struct { char const *in; int value; int advance; } cases[] = {
		{"A", 'A', 1},
		{"\xC3\xA9", 0xE9, 2},
		{"\xC0\x80", 0, 2},                  // overlong
		{"\xE2\x82\xAC", 0x20AC, 3},
		{"\xF0\x9F\x98\x80", 0x1F600, 4},
		{"\xE2\x41", -1, 1},                 // continuation missing: stop on it
		{"\x80", 0x80, 1},                   // stray continuation byte
		{"\xF8", 0xF8, 1},
	};
	for (auto c : cases) {
		// The decoder moves cur, so its distance from the start is the number of bytes consumed.
		// For E2 41 that is 1, which leaves cur on the 41 to be decoded next.
		char const *cur = c.in;
		EXPECT_EQ(utf8_codepoint(&cur), c.value) << c.in;
		EXPECT_EQ(cur - c.in, c.advance) << c.in;
	}
}

// Outside text (a header's product code) never reaches a terminal raw.
TEST(Utilities, EscapedText)
{
	// The room includes the terminator: "ab" plus a four-character escape needs 7 bytes, so with 6
	// the escape is dropped.
	struct { char const *in; size_t room; char const *out; } const cases[] = {
		{"GM 00001009-00", 64, "GM 00001009-00"},
		{"\x1b[2J", 64, "\\x1B[2J"},
		{"\x9b\x7f\x01", 64, "\\x9B\\x7F\\x01"},
		{"a\\b", 64, "a\\\\b"},
		{"ab\x01", 6, "ab"},           // an escape that does not fit is left out whole
		{"abc", 3, "ab"},
		{"", 1, ""},
	};
	for (auto const &c : cases) {
		char out[64];
		// The filler makes a missing terminator show up as trailing # characters.
		memset(out, '#', sizeof(out));
		escape_text(out, c.room, c.in);
		EXPECT_STREQ(out, c.out) << c.in;
	}
}

TEST(Utilities, ByteOrder)
{
	uint8_t b[4] = {0x12, 0x34, 0x56, 0x78};
	EXPECT_EQ(read_le_16(b), 0x3412);
	EXPECT_EQ(read_be_16(b), 0x1234);
	EXPECT_EQ(read_le_32(b), 0x78563412u);
	EXPECT_EQ(read_be_32(b), 0x12345678u);
	write_le_32(b, 0xAABBCCDD);
	EXPECT_EQ(b[0], 0xDD);
	EXPECT_EQ(b[3], 0xAA);
	write_le_16(b, 0x0102);
	EXPECT_EQ(b[0], 0x02);
	write_be_16(b, 0x0102);
	EXPECT_EQ(b[0], 0x01);

	uint8_t rom[5] = {1, 2, 3, 4, 5};
	uint16_t words[3];
	memcpy(words, rom, 5);
	// The count is in bytes, not words: 5 bytes hold two whole words, so 1 2 3 4 5 becomes 2 1 4 3
	// 5.
	byteswap_rom(5, words);
	memcpy(rom, words, 5);
	EXPECT_EQ(rom[0], 2);
	EXPECT_EQ(rom[1], 1);
	EXPECT_EQ(rom[3], 3);
	EXPECT_EQ(rom[4], 5);   // the odd last byte is not part of a word
}

TEST(Utilities, FileSizeRewinds)
{
	FILE *f = tmpfile();
	fputs("hello", f);
	// Writing left the position at 5, so the check for 0 after this call shows that it goes back
	// to the start.
	EXPECT_EQ(file_size(f), 5);
	EXPECT_EQ(ftell(f), 0);
	fclose(f);
}

TEST(Paths, Append)
{
	// A name of exactly ".." removes the last component instead of being appended, and stops at
	// "/" or "." when nothing is left. Other names starting with a dot are appended as they are.
	struct { char const *base, *name, *out; } cases[] = {
		{"/games", "..", "/"},
		{"/a/b", "..", "/a"},
		{"games", "..", "."},
		{"/games/", "x.bin", "/games/x.bin"},
		{"/games", "x.bin", "/games/x.bin"},
		{"", "x", "/x"},
		{"/games", ".", "/games/."},
		{"/games", "..x", "/games/..x"},
	};
	for (auto c : cases) {
		EXPECT_EQ(take(path_append(c.base, c.name)), c.out) << c.base << " + " << c.name;
	}
}

TEST(Paths, SplitNames)
{
	// Only a dot in the last component starts an extension, so the one in /a.b does not count. A
	// trailing dot gives an empty extension, no dot gives null. Likewise the folder of "/x" is
	// empty, while a bare name has none.
	struct { char const *path, *ext, *base, *dir; } cases[] = {
		{"/roms/name.md.gz", "gz", "name.md", "/roms"},
		{"/a.b/c", "(null)", "c", "/a.b"},
		{"/x", "(null)", "x", ""},
		{"name.", "", "name", "(null)"},
		{"dir/.hidden", "hidden", "", "dir"},
		{"", "(null)", "", "(null)"},
	};
	for (auto c : cases) {
		EXPECT_EQ(take(path_extension(c.path)), c.ext) << c.path;
		EXPECT_EQ(take(basename_no_extension(c.path)), c.base) << c.path;
		EXPECT_EQ(take(path_dirname(c.path)), c.dir) << c.path;
	}
	EXPECT_TRUE(is_absolute_path("/x"));
	EXPECT_FALSE(is_absolute_path("x"));
}

TEST(Paths, CurrentDirAndModificationTime)
{
	std::string cwd = take(path_current_dir());
	EXPECT_EQ(cwd[0], '/');
	EXPECT_GT(get_modification_time(cwd.c_str()), 0);
	// Zero stands for a file whose time cannot be read.
	EXPECT_EQ(get_modification_time("/no/such/file"), 0);
}

TEST(Paths, FirmwareMessageNamesFileAndFolder)
{
	// A file at the root is reported as lying in "/", although path_dirname gives an empty string
	// for such a path.
	struct { char const *path, *says; } const cases[] = {
		{"/games/sys/colecovision.rom", "Failed to load the BIOS colecovision.rom from the folder /games/sys\n"},
		{"/colecovision.rom", "Failed to load the BIOS colecovision.rom from the folder /\n"},
		{"colecovision_bios.col", "Failed to load the BIOS colecovision_bios.col: no system folder was given\n"},
	};
	for (auto const &c : cases) {
		testing::internal::CaptureStderr();
		warn_firmware_missing("BIOS", c.path);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.says) << c.path;
	}
}

// Two files of one firmware share a message only when one folder and one
// reason cover both; a file that is there but unusable has its reason said.
TEST(Paths, FirmwarePairMessageKeepsEachReason)
{
	// Null and the empty string both mean that no reason is known, so the first case still shares
	// one message.
	struct { char const *first_why, *second_why, *says; } const cases[] = {
		{nullptr, "", "Failed to load the SH-2 BIOS m.bin and s.bin from the folder /sys\n"},
		{"it is a FIFO", "it is a FIFO",
		 "Failed to load the SH-2 BIOS m.bin and s.bin from the folder /sys: it is a FIFO\n"},
		// Apart, each under its own name.
		{"it is a folder", nullptr,
		 "Failed to load the Main SH-2 BIOS m.bin from the folder /sys: it is a folder\n"
		 "Failed to load the Sub SH-2 BIOS s.bin from the folder /sys\n"},
	};
	// Both paths lie in /sys, so in these cases the reasons alone decide whether the messages are
	// joined.
	firmware_pair const pair = {"SH-2 BIOS", "Main SH-2 BIOS", "/sys/m.bin", "Sub SH-2 BIOS", "/sys/s.bin"};
	for (auto const &c : cases) {
		testing::internal::CaptureStderr();
		warn_firmware_pair_missing(&pair, c.first_why, c.second_why);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.says);
	}
}
