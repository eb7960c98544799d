// Machine-type detection: one small synthetic image per rule and one near miss
// beside it, each in a buffer of exactly its size so that AddressSanitizer
// sees any read past it; and the bounded comparison helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/media.h"
#include "core/system.h"

// A zeroed image of `size` bytes with `text` placed at each offset given
// (texts that do not fit are cut at the end of the image).
struct image_spec {
	char const *what;
	uint32_t    size;
	char const *extension;
	struct { uint32_t offset; char const *text; size_t len; } put[3];
	uint32_t    expected;
};

#define AT(off, text) {off, text, sizeof(text) - 1}

static std::vector<uint8_t> build(image_spec const &s)
{
	std::vector<uint8_t> b(s.size, 0);
	for (auto const &p : s.put) {
		for (size_t i = 0; p.text && i < p.len && p.offset + i < b.size(); i++) {
			b[p.offset + i] = (uint8_t)p.text[i];
		}
	}
	return b;
}

static uint32_t detect(std::vector<uint8_t> &image, char const *extension)
{
	system_media m{};
	m.buffer = image.empty() ? nullptr : image.data();
	m.size = (uint32_t)image.size();
	m.extension = (char *)extension;
	return detect_system_type(&m);
}

static char const mars[] = "MARS Initial & Security Program          Cartridge Version";

// An odd reset address (bytes 5-7 = 00 00 01) keeps the last rule from
// matching where a row is about an earlier one; zero-filled images have reset
// address 0, which is even and inside, so they count as Mega Drive at the end.
static image_spec const specs[] = {
	// 1: Pico names at 0x100
	{"SEGA PICO",          0x200, nullptr, {AT(0x100, "SEGA PICO")}, SYSTEM_PICO},
	{"SEGATOYS PICO",      0x200, nullptr, {AT(0x100, "SEGATOYS PICO")}, SYSTEM_PICO},
	{"SEGA TOYS PICO",     0x200, nullptr, {AT(0x100, "SEGA TOYS PICO")}, SYSTEM_PICO},
	{"SAMSUNG PICO",       0x200, nullptr, {AT(0x100, "SAMSUNG PICO")}, SYSTEM_PICO},
	{"SEGA IAC",           0x200, nullptr, {AT(0x100, "SEGA IAC")}, SYSTEM_PICO},
	{"IMA IKUNOUJYUKU",    0x200, nullptr, {AT(0x100, "IMA IKUNOUJYUKU")}, SYSTEM_PICO},
	{"IMA IKUNOJYUKU",     0x200, nullptr, {AT(0x100, "IMA IKUNOJYUKU")}, SYSTEM_PICO},
	{"Pico name cut by the image end", 0x108, nullptr, {AT(0x100, "SEGA PICO")}, SYSTEM_GENESIS},
	// 2: "SEGA" at 0x100
	{"Mega Drive header",  0x200, "bin", {AT(0x100, "SEGA MEGA DRIVE")}, SYSTEM_GENESIS},
	{"SEGA, gg extension", 0x200, "gg", {AT(0x100, "SEGA GENESIS")}, SYSTEM_GENESIS},
	{"SEGA, 32X extension", 0x200, "32X", {AT(0x100, "SEGA GENESIS")}, SYSTEM_32X},
	{"Sega CD disc",       0x800, nullptr, {AT(0, "SEGADISCSYSTEM"), AT(0x100, "SEGA MEGA DRIVE")}, SYSTEM_SEGACD},
	{"32X CD disc",        0x800, nullptr, {AT(0, "SEGADISCSYSTEM"), AT(0x100, "SEGA 32X")}, SYSTEM_32X_CD},
	{"disc name without SEGA at 0x100", 0x800, "bin", {AT(0, "SEGADISCSYSTEM\0\0\0\0\0\1")}, SYSTEM_UNKNOWN},
	{"32X security text",  0x600, "md", {AT(0x100, "SEGA 32X"), AT(0x512, mars)}, SYSTEM_32X},
	{"32X text cut short", 0x512 + sizeof(mars) - 2, "md", {AT(0x100, "SEGA 32X"), AT(0x512, mars)}, SYSTEM_GENESIS},
	// 3: "TMR SEGA"
	{"TMR SEGA at 0x1FF0", 0x2000, nullptr, {AT(0x1FF0, "TMR SEGA"), AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_SMS},
	{"TMR SEGA at 0x3FF0", 0x4000, nullptr, {AT(0x3FF0, "TMR SEGA"), AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_SMS},
	{"TMR SEGA at 0x7FF0", 0x8000, "sms", {AT(0x7FF0, "TMR SEGA")}, SYSTEM_SMS},
	{"TMR SEGA, GG",       0x8000, "GG", {AT(0x7FF0, "TMR SEGA")}, SYSTEM_GAME_GEAR},
	// The header's region code (high nibble of its last byte) picks the Game
	// Gear when the extension names no machine of the family.
	{"GG export region, bin", 0x8000, "bin", {AT(0x7FF0, "TMR SEGA\0\0\0\0\0\0\0\x6C")}, SYSTEM_GAME_GEAR},
	{"GG Japan region at 0x3FF0", 0x4000, nullptr,
	 {AT(0x3FF0, "TMR SEGA\0\0\0\0\0\0\0\x5A"), AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_GAME_GEAR},
	{"GG international region, rom", 0x2000, "ROM", {AT(0x1FF0, "TMR SEGA\0\0\0\0\0\0\0\x7A")}, SYSTEM_GAME_GEAR},
	{"SMS export region, bin", 0x8000, "bin", {AT(0x7FF0, "TMR SEGA\0\0\0\0\0\0\0\x4C")}, SYSTEM_SMS},
	{"GG region, named sms", 0x8000, "SMS", {AT(0x7FF0, "TMR SEGA\0\0\0\0\0\0\0\x6C")}, SYSTEM_SMS},
	{"GG region, named sg", 0x8000, "sg", {AT(0x7FF0, "TMR SEGA\0\0\0\0\0\0\0\x6C")}, SYSTEM_SMS},
	{"GG region, named sc", 0x8000, "sc", {AT(0x7FF0, "TMR SEGA\0\0\0\0\0\0\0\x6C")}, SYSTEM_SMS},
	{"SMS region, named gg", 0x8000, "gg", {AT(0x7FF0, "TMR SEGA\0\0\0\0\0\0\0\x4C")}, SYSTEM_GAME_GEAR},
	{"region byte past the end", 0x7FFF, "bin", {AT(0x7FF0, "TMR SEGA")}, SYSTEM_SMS},
	{"TMR SEGA misplaced", 0x8000, "bin", {AT(0x7FF1, "TMR SEGA"), AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_UNKNOWN},
	{"TMR SEGA cut",       0x7FF7, "bin", {AT(0x7FF0, "TMR SEGA"), AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_UNKNOWN},
	// 5: event-log stream (head: magic, version 2, 0, machine)
	{"event log",          10, nullptr, {AT(0, "KRVNEL\2\0\1")}, SYSTEM_GENESIS_PLAYER},
	{"event log, 9 bytes", 9, nullptr, {AT(0, "KRVNEL\2\0\1")}, SYSTEM_UNKNOWN},
	{"event log, byte 7 set", 16, nullptr, {AT(0, "KRVNEL\2\1\1")}, SYSTEM_UNKNOWN},
	{"event log, other machine", 16, "md", {AT(0, "KRVNEL\2\0\x0D")}, SYSTEM_UNKNOWN},
	{"event log, machine 0xFF", 16, nullptr, {AT(0, "KRVNEL\2\0\xFF")}, SYSTEM_UNKNOWN},
	{"event log, version 1", 16, "md", {AT(0, "KRVNEL\1\0\1")}, SYSTEM_GENESIS},
	// 6: music files
	{"VGM",                64, nullptr, {AT(0, "Vgm ")}, SYSTEM_MEDIA_PLAYER},
	{"WAVE",               64, nullptr, {AT(0, "RIFF")}, SYSTEM_MEDIA_PLAYER},
	{"FLAC",               64, nullptr, {AT(0, "fLaC")}, SYSTEM_MEDIA_PLAYER},
	{"vgm in lower case",  64, "bin", {AT(0, "vgm \0\0\0\1")}, SYSTEM_UNKNOWN},
	{"magic cut",          3, nullptr, {AT(0, "Vgm")}, SYSTEM_UNKNOWN},
	// 7: ColecoVision header
	{"Coleco AA 55",       0x2000, nullptr, {AT(0, "\xAA\x55\0\0\0\0\0\1\0\0\x01\x80")}, SYSTEM_COLECOVISION},
	{"Coleco 55 AA",       0x2000, nullptr, {AT(0, "\x55\xAA\0\0\0\0\0\1\0\0\xFF\xFF")}, SYSTEM_COLECOVISION},
	{"Coleco start 0x8000", 0x2000, nullptr, {AT(0, "\xAA\x55\0\0\0\0\0\1\0\0\x00\x80")}, SYSTEM_UNKNOWN},
	{"Coleco, 11 bytes",   11, nullptr, {AT(0, "\xAA\x55\0\0\0\0\0\1\0\0\x01")}, SYSTEM_UNKNOWN},
	// 8: extensions
	{"md",  16, "md",  {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_GENESIS},
	{"GEN", 16, "GEN", {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_GENESIS},
	{"32x", 16, "32x", {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_32X},
	{"sms", 16, "sms", {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_SMS},
	{"gg",  16, "gg",  {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_GAME_GEAR},
	{"sg",  16, "sg",  {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_SG1000},
	{"sg1", 16, "Sg1", {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_SG1000},
	{"sc",  16, "sc",  {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_SC3000},
	{"sf7", 16, "sf7", {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_SC3000},
	{"sc3", 16, "sc3", {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_SC3000},
	{"j64", 16, "j64", {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_JAGUAR},
	{"col", 16, "col", {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_COLECOVISION},
	{"unknown extension", 16, "mdx", {AT(0, "\0\0\0\0\0\0\0\1")}, SYSTEM_UNKNOWN},
	{"extension only, tiny", 2, "sms", {}, SYSTEM_SMS},
	// 9, 10: reset address of a headerless Mega Drive image
	{"7 bytes",            7, nullptr, {}, SYSTEM_UNKNOWN},
	{"reset 0x008000",     0x10000, nullptr, {AT(0, "\0\0\0\0\0\0\x80\0")}, SYSTEM_GENESIS},
	{"reset 0x00FFFE",     0x10000, nullptr, {AT(0, "\0\0\0\0\0\0\xFF\xFE")}, SYSTEM_GENESIS},
	{"reset at the end",   0x10000, nullptr, {AT(0, "\0\0\0\0\0\x01\0\0")}, SYSTEM_UNKNOWN},
	{"reset odd",          0x10000, nullptr, {AT(0, "\0\0\0\0\0\0\x02\x01")}, SYSTEM_UNKNOWN},
	{"reset, high byte ignored", 0x10000, nullptr, {AT(0, "\0\0\0\0\xFF\0\x02\0")}, SYSTEM_GENESIS},
	{"reset past the image", 0x8000, nullptr, {AT(0, "\0\0\0\0\0\x80\0\0")}, SYSTEM_UNKNOWN},
};

TEST(MediaDetectTest, RulesAndNearMisses)
{
	for (auto const &s : specs) {
		std::vector<uint8_t> image = build(s);
		EXPECT_EQ(detect(image, s.extension), s.expected) << s.what;
	}
}

// The Copera layout: reset address 0x400 and bytes 0x80-0x3FF all one filler.
static std::vector<uint8_t> copera(uint32_t size, uint8_t fill)
{
	std::vector<uint8_t> b(size, 0);
	b[6] = 0x04;
	for (uint32_t i = 0x80; i < 0x400 && i < size; i++) {
		b[i] = fill;
	}
	return b;
}

TEST(MediaDetectTest, CoperaLayout)
{
	std::vector<uint8_t> b = copera(0x1000, 0xFF);
	EXPECT_EQ(detect(b, nullptr), SYSTEM_COPERA);
	b = copera(0x1000, 0x00);
	EXPECT_EQ(detect(b, "md"), SYSTEM_COPERA);
	b = copera(0x400, 0xFF);   // just the vector area
	EXPECT_EQ(detect(b, nullptr), SYSTEM_COPERA);

	// a Mega Drive game with that layout still carries "SEGA " at 0x80100
	b = copera(0x80200, 0xFF);
	memcpy(&b[0x80100], "SEGA ", 5);
	EXPECT_EQ(detect(b, nullptr), SYSTEM_GENESIS);

	struct { char const *what; uint32_t index; uint8_t value; } misses[] = {
		{"filler 0x7F", 0x80, 0x7F},
		{"one byte differs at 0x3FF", 0x3FF, 0xFE},
		{"reset address 0x402", 7, 0x02},
	};
	for (auto const &m : misses) {
		b = copera(0x1000, 0xFF);
		b[m.index] = m.value;
		// the reset address is even and inside, so the last rule takes it;
		// a 0x402 reset address is too
		EXPECT_EQ(detect(b, nullptr), SYSTEM_GENESIS) << m.what;
	}
	// Images shorter than the vector area are never read past their end.
	for (uint32_t size : {401u, 0x300u, 0x3FFu}) {
		b = copera(size, 0xFF);
		EXPECT_EQ(detect(b, nullptr), SYSTEM_UNKNOWN) << size;
	}
}

TEST(MediaDetectTest, NoBufferIsNothing)
{
	system_media m{};
	m.size = 0x1000;   // a disc read track by track has no buffer
	EXPECT_EQ(detect_system_type(&m), SYSTEM_UNKNOWN);
	m.extension = (char *)"md";
	EXPECT_EQ(detect_system_type(&m), SYSTEM_GENESIS);
}

TEST(MediaDetectTest, SafeCmpStaysInsideTheBuffer)
{
	uint8_t const buf[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
	struct { char const *text; uint32_t offset; uint32_t size; bool match; } cases[] = {
		{"ABC", 0, 8, true},
		{"FGH", 5, 8, true},
		{"FGH", 5, 7, false},          // last byte outside the size
		{"GHI", 6, 8, false},
		{"", 8, 8, true},              // an empty text at the very end
		{"", 9, 8, false},
		{"A", 0xFFFFFFFF, 8, false},   // offset + length must not wrap
		{"ABCDEFGH", 0, 8, true},
		{"ABD", 0, 8, false},
	};
	for (auto const &c : cases) {
		EXPECT_EQ(safe_cmp(c.text, c.offset, buf, c.size), c.match) << c.text << " @" << c.offset;
	}
	EXPECT_FALSE(safe_cmp("A", 0, nullptr, 8));
}

TEST(MediaDetectTest, ExtIsIgnoresCase)
{
	EXPECT_TRUE(ext_is("MD", "md"));
	EXPECT_TRUE(ext_is("sG1", "sg1"));
	EXPECT_FALSE(ext_is("md", "mdx"));
	EXPECT_FALSE(ext_is(nullptr, "md"));
	EXPECT_FALSE(ext_is("", "md"));
}
