// Header heuristics: names, regions, Sega CD wish, save RAM blocks, the Mega
// Drive, 32X and Master System maps built from headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/util.h"
#include "genesis/nor.h"
#include "genesis/sega_mapper.h"
#include "romdb_fixture.h"
#include "s32x/32x.h"
#include "sms/sms.h"

// Writes header fields into zeroed images and checks the rom_info that the heuristics derive from
// them: save type, mapper, and the range, mask, flags, buffer and handlers of map rows. A test
// hands its image to a configure function, compares rows by index and frees the description before
// the image. Cartridge rows come before the base rows, but in the save RAM mapper forms the
// register row sits just before the last base row, which shifts the expected indices. Row counts
// are asserted ahead of the higher indices, as a shorter map would be read past its end.
static void put_name(uint8_t *rom, uint32_t offset, char const *name)
{
	// Blanking the whole 48-byte field keeps a short name from inheriting the tail of the previous
	// case. The copy below is not clamped, so a name must fit the field.
	memset(rom + offset, ' ', 48);
	memcpy(rom + offset, name, strlen(name));
}

// The overseas name at 0x150 is preferred, even when it is a single letter; the domestic one at
// 0x120 steps in when the first is blank, and UNKNOWN when both are. Leading blanks vanish and a
// run of blanks shrinks to one. Control bytes between letters leave no gap, so a tab and a 0x01
// inside a word give TABANDCTRL.
TEST(RomHeader, Names)
{
	struct {
		char const *overseas;
		char const *domestic;
		char const *expected;
	} cases[] = {
		{"SONIC THE               HEDGEHOG", "X", "SONIC THE HEDGEHOG"},
		{"   LEADING   AND  RUNS   ", "", "LEADING AND RUNS"},
		{"", "DOMESTIC NAME", "DOMESTIC NAME"},
		{"", "", "UNKNOWN"},
		{"A", "DOMESTIC", "A"},
		{"TAB\tAND\x01" "CTRL", "", "TABANDCTRL"},
	};
	uint8_t *rom = test_image(0x80000);
	for (auto const &c : cases) {
		put_name(rom, 0x150, c.overseas);
		put_name(rom, 0x120, c.domestic);
		// The returned string belongs to the caller and is released with free.
		char *name = get_header_name(rom);
		EXPECT_STREQ(name, c.expected) << c.overseas;
		free(name);
	}
	// Bytes outside the printable range count as blank.
	memset(rom + 0x150, 0, 48);
	memset(rom + 0x120, 0xFF, 48);
	char *name = get_header_name(rom);
	EXPECT_STREQ(name, "UNKNOWN");
	free(name);
	aligned_free(rom);
}

// The field holds either region letters or one hex digit used as a bit set: 1 is J, 4 is U, 8 is
// E, and F has all three. An uppercase E is taken as the letter and gives Europe alone, while a
// lowercase e is the digit 14 = 8 + 4 + 2 and gives U and E. An unknown letter such as X adds
// nothing.
TEST(RomHeader, RegionLettersAndDigits)
{
	struct {
		char const *letters;
		uint8_t     regions;
	} cases[] = {
		{"JUE", REGION_J | REGION_U | REGION_E},
		{"4  ", REGION_U},
		{"8  ", REGION_E},
		{"F  ", REGION_J | REGION_U | REGION_E},
		{"X  ", 0},
		{"W  ", REGION_J | REGION_U | REGION_E},
		{"E  ", REGION_E},
		{"e  ", REGION_U | REGION_E},
		{"1  ", REGION_J},
		{"U  ", REGION_U},
	};
	uint8_t *rom = test_image(0x80000);
	for (auto const &c : cases) {
		memcpy(rom + 0x1F0, c.letters, 3);
		EXPECT_EQ(get_header_regions(rom), c.regions) << c.letters;
	}
	aligned_free(rom);
}

// In these cases a C counts when a blank or the end of the image follows it, and does not when an
// X or a zero byte follows.
TEST(RomHeader, DeviceLettersWantingCd)
{
	struct {
		char const *letters;
		uint32_t    size;
		uint8_t     wants;
	} cases[] = {
		{"J6C             ", 0x80000, 1},
		{"JCX             ", 0x80000, 0},
		{"J6              ", 0x80000, 0},
		{"C               ", 0x190, 0},     // too small to hold the letters
		{"C               ", 0x191, 1},     // the letters end with the image
		{"JC\0             ", 0x80000, 0},  // a zero byte ends the scan
	};
	for (auto const &c : cases) {
		uint8_t *rom = test_image(c.size);
		// All 16 bytes fit even for the images of 0x190 and 0x191 bytes, because test_image rounds
		// its buffer up to at least 512 KB. What limits the scan is the size passed to
		// header_wants_cd.
		memcpy(rom + 0x190, c.letters, 16);
		EXPECT_EQ(header_wants_cd(rom, c.size), c.wants) << c.letters << " " << c.size;
		aligned_free(rom);
	}
}

// ---- save RAM blocks -------------------------------------------------------------

struct ram_case {
	uint8_t  type;
	uint32_t start;
	// Last address of the block, inclusive, as the header stores it at 0x1B8.
	uint32_t end;
	uint8_t  save_type;     // SAVE_NONE when the block is refused
	// Covers bus addresses, not stored bytes: on a single lane the buffer holds half of them, so
	// mask 0x3FFF goes with size 0x2000.
	uint32_t mask;
	uint32_t size;
	// MMAP_CODE stands for both lanes here, and the test uses it to choose how far it may write
	// into the buffer.
	uint16_t lane_flag;
};

// The row starts at the start address made even and runs for mask + 1 bytes: 0x200001 to 0x203FFF
// becomes 0x200000 up to, but not including, 0x204000. An even last address such as 0x203FFE still
// yields mask 0x3FFF. A block is refused when its end lies below its start or when it leaves the
// space up to 0x7FFFFF; the map then has the ROM row and the base rows only, and there is no save
// buffer.
TEST(RomHeader, SaveRamBlocks)
{
	static const ram_case cases[] = {
		{0xF8, 0x200001, 0x203FFF, SAVE_SRAM_ODD, 0x3FFF, 0x2000, MMAP_ONLY_ODD},
		{0xF0, 0x200000, 0x203FFE, SAVE_SRAM_EVEN, 0x3FFF, 0x2000, MMAP_ONLY_EVEN},
		{0xE0, 0x200000, 0x20FFFF, SAVE_SRAM_BOTH, 0xFFFF, 0x10000, MMAP_CODE},
		{0xE8, 0x200000, 0x201FFF, SAVE_SRAM_BOTH, 0x1FFF, 0x2000, MMAP_CODE},   // bit 3 alone: both lanes
		{0xF8, 0x200001, 0x20FFFF, SAVE_SRAM_ODD, 0xFFFF, 0x8000, MMAP_ONLY_ODD},     // 32 KB on the odd lane
		{0xF8, 0x200001, 0x2FFFFF, SAVE_SRAM_ODD, 0xFFFFF, 0x80000, MMAP_ONLY_ODD},   // 512 KB on the odd lane
		{0xE0, 0x200000, 0x2FFFFF, SAVE_SRAM_BOTH, 0xFFFFF, 0x100000, MMAP_CODE},     // 1 MB
		{0xE0, 0x400000, 0x7FFFFF, SAVE_SRAM_BOTH, 0x3FFFFF, 0x400000, MMAP_CODE},    // up to the space's end
		{0xF8, 0x200001, 0x100000, SAVE_NONE, 0, 0, 0},      // end below start
		{0xE0, 0x700000, 0x8FFFFF, SAVE_NONE, 0, 0, 0},      // leaves the cartridge space
		{0xF8, 0x200001, 0xFFFFFFFF, SAVE_NONE, 0, 0, 0},
		{0xF8, 0x800001, 0x803FFF, SAVE_NONE, 0, 0, 0},      // start above 0x7FFFFF
	};
	for (ram_case const &c : cases) {
		// With 1 MB of ROM, blocks from 0x200000 up lie above the image and get a plain row of
		// their own. A block inside the image could bring in the mapper form of the next test.
		uint8_t *rom = test_image(0x100000);
		test_put(rom, 0x1B0, "RA");
		rom[0x1B2] = c.type;
		test_put_be32(rom, 0x1B4, c.start);
		test_put_be32(rom, 0x1B8, c.end);
		testing::internal::CaptureStderr();
		rom_info info = configure_rom_heuristics(rom, 0x100000, test_base_map, TEST_BASE_ROWS);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(info.save_type, c.save_type) << std::hex << c.start << " " << c.end;
		if (c.save_type == SAVE_NONE) {
			EXPECT_EQ(info.save_buf, nullptr);
			EXPECT_EQ(info.map_chunks, 1u + TEST_BASE_ROWS);
			// A start above 0x7FFFFF is refused too, but no message is demanded for it.
			if (c.start <= 0x7FFFFF) {
				EXPECT_NE(err.find("no save RAM"), std::string::npos);
			}
		} else {
			EXPECT_EQ(info.save_mask, c.mask);
			EXPECT_EQ(info.save_size, c.size);
			ASSERT_EQ(info.map_chunks, 2u + TEST_BASE_ROWS);
			memmap_chunk const &row = info.map[1];
			EXPECT_EQ(row.start, c.start & 0xFFFFFE);
			EXPECT_EQ(row.end, (c.start & 0xFFFFFE) + c.mask + 1);
			EXPECT_EQ(row.flags, MMAP_READ | MMAP_WRITE | c.lane_flag);
			EXPECT_EQ(row.buffer, info.save_buf);
			// The last byte the row reaches is inside the buffer (ASan).
			uint32_t last = c.lane_flag == MMAP_CODE ? c.mask : c.mask >> 1;
			info.save_buf[last] = 1;
			EXPECT_EQ(info.map[0].end, 0x100000u);   // ROM up to its padded size
		}
		free_rom_info(&info);
		aligned_free(rom);
	}
}

// Save RAM inside the ROM area: the mapper form only when the image reaches
// the ROM data its second row reads.
TEST(RomHeader, SaveRamInsideTheRomArea)
{
	// The block at 0x100001 lies inside both images. At 2 MB nothing is left to back a row at
	// 0x200000, so the ROM row ends at 0x100000 and save RAM takes over from there. At 3 MB the
	// last megabyte fills that second row, and the bank register comes into play.
	for (uint32_t size : {0x200000u, 0x300000u}) {
		uint8_t *rom = test_image(size);
		test_put(rom, 0x1B0, "RA");
		rom[0x1B2] = 0xF8;
		test_put_be32(rom, 0x1B4, 0x100001);
		test_put_be32(rom, 0x1B8, 0x10FFFF);
		test_put_be32(rom, 0x1A4, size - 1);
		rom_info info = configure_rom_heuristics(rom, size, test_base_map, TEST_BASE_ROWS);
		if (size > 0x200000) {
			EXPECT_EQ(info.mapper_type, MAPPER_SEGA_SRAM);
			ASSERT_EQ(info.map_chunks, 3u + TEST_BASE_ROWS);
			EXPECT_EQ(info.map[1].start, 0x200000u);
			EXPECT_EQ(info.map[1].buffer, rom + 0x200000);
			EXPECT_EQ(info.map[1].read_16, read_sram_w);
			// Register row before the machine's last row.
			EXPECT_EQ(info.map[3].start, 0xA13000u);
			EXPECT_EQ(info.map[3].write_8, write_bank_reg_b);
			// Two ROM rows and the work RAM row take indices 0 to 2, the register row is 3, and
			// the last base row moves to 4.
			EXPECT_EQ(info.map[4].start, test_base_map[1].start);
		} else {
			EXPECT_EQ(info.mapper_type, MAPPER_NONE);
			ASSERT_EQ(info.map_chunks, 2u + TEST_BASE_ROWS);
			EXPECT_EQ(info.map[0].end, 0x100000u);
			EXPECT_EQ(info.map[1].start, 0x100000u);
		}
		free_rom_info(&info);
		aligned_free(rom);
	}
}

// For images up to 4 MB the row always ends at 0x400000 and the mask makes the ROM repeat;
// 0x180000 rounds up to 0x200000, hence mask 0x1FFFFF. Above 4 MB the header decides: a 5 MB image
// whose header ends at 0x3FFFFF gets the banked map, while one that declares 0x4FFFFF is mapped
// flat up to 0x500000 with the full 24-bit mask.
TEST(RomHeader, PlainRomAndSegaMapper)
{
	struct {
		uint32_t size;
		uint32_t last;      // header's last ROM address
		uint8_t  mapper;
		uint32_t end;       // first row
		uint32_t mask;
	} cases[] = {
		{0x100000, 0x0FFFFF, MAPPER_NONE, 0x400000, 0xFFFFF},
		{0x100000, 0x7FFFFF, MAPPER_NONE, 0x400000, 0xFFFFF},   // clamped to the padded size
		{0x180000, 0x000000, MAPPER_NONE, 0x400000, 0x1FFFFF},
		{0x500000, 0x3FFFFF, MAPPER_SEGA, 0x80000, 0xFFFFFF},
		{0x500000, 0x4FFFFF, MAPPER_NONE, 0x500000, 0xFFFFFF},
	};
	for (auto const &c : cases) {
		uint8_t *rom = test_image(c.size);
		test_put_be32(rom, 0x1A4, c.last);
		rom_info info = configure_rom_heuristics(rom, c.size, test_base_map, TEST_BASE_ROWS);
		EXPECT_EQ(info.mapper_type, c.mapper) << std::hex << c.size;
		EXPECT_EQ(info.map[0].end, c.end) << std::hex << c.size;
		EXPECT_EQ(info.map[0].mask, c.mask) << std::hex << c.size;
		if (c.mapper == MAPPER_SEGA) {
			// Eight windows of 512 KB cover 4 MB, and the register row follows them directly at
			// index 8, ahead of both base rows.
			ASSERT_EQ(info.map_chunks, 9u + TEST_BASE_ROWS);
			EXPECT_EQ(info.map[7].ptr_index, 7);
			EXPECT_EQ(info.map[7].buffer, rom + 7 * 0x80000);
			EXPECT_EQ(info.map[7].flags, MMAP_READ | MMAP_CODE | MMAP_PTR_IDX | MMAP_FUNC_NULL);
			EXPECT_EQ(info.map[8].write_16, write_bank_reg_w);
		} else {
			EXPECT_EQ(info.map_chunks, 1u + TEST_BASE_ROWS);
		}
		free_rom_info(&info);
		aligned_free(rom);
	}
}

// The configure call swaps the image for a 16 MB buffer, so the pointer passed in must not be used
// afterwards; the marker in the last byte shows that the contents came along.
TEST(RomHeader, SsfImageMovesIntoSixteenMegabytes)
{
	uint32_t size = 0x100000;
	uint8_t *rom = test_image(size);
	test_put(rom, 0x100, "SEGA SSF");
	test_put_be32(rom, 0x1A4, size - 1);
	rom[size - 1] = 0x42;
	rom_info info = configure_rom_heuristics(rom, size, test_base_map, TEST_BASE_ROWS);
	// The old buffer is released (ASan would flag a use or a leak).
	uint8_t *big = (uint8_t *)info.rom;
	EXPECT_EQ(big[size - 1], 0x42);
	EXPECT_EQ(info.mapper_type, MAPPER_SEGA_SSF);
	EXPECT_EQ(info.save_type, SAVE_SRAM_BOTH);
	// 0xFC0000 + 0x3FFFF = 0xFFFFFF: save RAM is the last 256 KB of the big buffer and not an
	// allocation of its own.
	EXPECT_EQ(info.save_buf, big + 0xFC0000);
	EXPECT_EQ(info.save_mask, 0x3FFFFu);
	ASSERT_EQ(info.map_chunks, 9u + TEST_BASE_ROWS);
	EXPECT_EQ(info.map[0].buffer, big);
	EXPECT_EQ(info.map[3].buffer, big);   // past the image: its start
	EXPECT_EQ(info.map[3].write_16, write_med_ram3_w);
	EXPECT_EQ(info.map[8].read_16, med_reg_read_w);
	info.save_buf[0x3FFFF] = 1;
	// Releases the buffer in info.rom; freeing the old pointer here would be a double free.
	test_free(&info);
}

// The header text alone turns the cartridge into 4 MB of NOR flash, and the first row then reads
// from the flash copy instead of the image. With MegaWiFi off, the row at 0xA130C0 stays in the
// map without a read handler, whereas the database form in romdb_test.cpp drops that row.
TEST(RomHeader, MegaWifiHeaderGetsItsFlash)
{
	uint32_t size = 0x100000;
	uint8_t *rom = test_image(size);
	test_put(rom, 0x100, "SEGA MEGAWIFI");
	rom[0x2000] = 0x12;
	rom[0x2001] = 0x34;
	testing::internal::CaptureStderr();
	rom_info info = configure_rom_heuristics(rom, size, test_base_map, TEST_BASE_ROWS);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("ROM uses MegaWiFi, but it is disabled"), std::string::npos);
	EXPECT_EQ(info.mapper_type, MAPPER_NONE);
	EXPECT_EQ(info.save_type, SAVE_NOR_FLASH);
	EXPECT_EQ(info.save_size, 0x400000u);
	ASSERT_EQ(info.map_chunks, 2u + TEST_BASE_ROWS);
	EXPECT_EQ(info.map[0].buffer, info.save_buf);
	EXPECT_EQ(info.map[0].flags, MMAP_CODE | MMAP_READ_CODE);
	EXPECT_EQ(info.map[1].start, 0xA130C0u);
	EXPECT_EQ(info.map[1].read_16, nullptr);
	// Host word order.
	EXPECT_EQ(info.save_buf[0x2000], 0x34);
	EXPECT_EQ(info.save_buf[0x2001], 0x12);
	ASSERT_NE(info.nor, nullptr);
	EXPECT_EQ(info.nor->cmd_address1, 0xAABu);
	EXPECT_EQ(info.nor->page_size, 128u);
	free_rom_info(&info);
	aligned_free(rom);
}

// The same block at 0x200001 is checked outside a 1 MB image and inside a 3 MB one, since its
// position relative to the end of the ROM selects the form.
TEST(RomHeader, ThirtyTwoXSaveRamForms)
{
	for (uint32_t size : {0x100000u, 0x300000u}) {
		uint8_t *rom = test_image(size);
		test_put(rom, 0x1B0, "RA");
		rom[0x1B2] = 0xF8;
		test_put_be32(rom, 0x1B4, 0x200001);
		test_put_be32(rom, 0x1B8, 0x203FFF);
		rom_info info = configure_rom_heuristics_32x(rom, size, test_base_map, TEST_BASE_ROWS);
		EXPECT_EQ(info.save_type, SAVE_SRAM_ODD);
		if (size > 0x200000) {
			// Inside the ROM area: banked save RAM over the upper ROM.
			EXPECT_EQ(info.mapper_type, MAPPER_SEGA_SRAM);
			EXPECT_EQ(info.mapper_start_index, 3);
			ASSERT_EQ(info.map_chunks, 6u + TEST_BASE_ROWS);
			EXPECT_EQ(info.map[3].start, 0x200000u);
			EXPECT_EQ(info.map[3].buffer, rom + 0x200000);
			EXPECT_EQ(info.map[6].write_16, s32x_write_bank_reg_w);   // before the last base row
		} else {
			ASSERT_EQ(info.map_chunks, 5u + TEST_BASE_ROWS);
			EXPECT_EQ(info.map[0].end, 0x100000u);
			EXPECT_EQ(info.map[3].start, 0x200000u);
			EXPECT_EQ(info.map[3].buffer, info.save_buf);
			// Unlike the Mega Drive form, the save RAM row also carries MMAP_PTR_IDX.
			EXPECT_EQ(info.map[3].flags, MMAP_READ | MMAP_WRITE | MMAP_ONLY_ODD | MMAP_PTR_IDX);
			EXPECT_EQ(info.map[2].read_16, s32x_read_bankable_w);
		}
		free_rom_info(&info);
		aligned_free(rom);
	}
}

// The first row begins at 0x100, not 0, and its aux_mask comes from 3 MB rounded up to 4 MB. Masks
// 0x7FFFF and 0xFFFFF belong to windows of 512 KB and 1 MB. Pointer slots are not row indices: row
// 3 uses slot 9.
TEST(RomHeader, ThirtyTwoXPlainForm)
{
	uint8_t *rom = test_image(0x300000);
	rom_info info = configure_rom_heuristics_32x(rom, 0x300000, test_base_map, TEST_BASE_ROWS);
	ASSERT_EQ(info.map_chunks, 4u + TEST_BASE_ROWS);
	EXPECT_EQ(info.map[0].start, 0x100u);
	EXPECT_EQ(info.map[0].end, 0x400000u);
	EXPECT_EQ(info.map[0].aux_mask, 0x3FFFFFu);
	EXPECT_EQ(info.map[0].write_16, s32x_write_hint);
	EXPECT_EQ(info.map[1].mask, 0x7FFFFu);
	EXPECT_EQ(info.map[1].ptr_index, 1);
	EXPECT_EQ(info.map[2].mask, 0xFFFFFu);
	EXPECT_EQ(info.map[3].ptr_index, 9);
	EXPECT_EQ(info.map[3].write_8, s32x_write_hint_b);
	free_rom_info(&info);
	aligned_free(rom);
}

// The type byte is the one used for odd-lane save RAM; what selects a 256-byte EEPROM is that
// first and last address are equal. The repeat is written into the caller's buffer, which
// therefore has to be as large as the rounded size, here 4 MB for a 3 MB image.
TEST(RomHeader, ThirtyTwoXEepromForm)
{
	uint32_t size = 0x300000;
	uint8_t *rom = test_image(size);
	test_put(rom, 0x1B0, "RA");
	rom[0x1B2] = 0xF8;
	test_put_be32(rom, 0x1B4, 0x200001);
	test_put_be32(rom, 0x1B8, 0x200001);
	rom[0x200010] = 0x99;
	rom_info info = configure_rom_heuristics_32x(rom, size, test_base_map, TEST_BASE_ROWS);
	EXPECT_EQ(info.save_type, SAVE_EEPROM);
	EXPECT_EQ(info.save_size, 256u);
	EXPECT_EQ(info.map_chunks, 7u + TEST_BASE_ROWS);
	// The part above 2 MB repeats up to 4 MB.
	EXPECT_EQ(rom[0x300010], 0x99);
	info.save_buf[255] = 1;
	free_rom_info(&info);
	aligned_free(rom);
}

// ---- Master System family ------------------------------------------------------------

static void put_tmr(uint8_t *rom, uint32_t at, uint8_t b12, uint8_t b13, uint8_t b14)
{
	test_put(rom, at, "TMR SEGA");
	// Product code digits, two to a byte with the low pair first; the upper nibble of byte 14
	// holds what goes in front of them.
	rom[at + 12] = b12;
	rom[at + 13] = b13;
	rom[at + 14] = b14;
}

// Bytes 0x45 and 0x23 give the digits 2345, and the upper nibble of 0xA0 is 10, so the key is
// sms:102345. With 0x65, 0x87 and 0x90 it is sms:98765. An image without a header inside its size
// falls back to sms:000000, which is why the 4 KB case ends up with region E.
TEST(RomHeaderSms, ProductCodesFindEntries)
{
	tern_node *db = test_db("sms:000000 {\n regions E\n}\nsms:102345 {\n regions J\n}\n"
	                        "sms:98765 {\n regions U\n}\n");
	struct {
		uint32_t size;
		uint32_t at;        // 0: no header
		uint8_t  b12, b13, b14;
		uint8_t  regions;
	} cases[] = {
		{0x8000, 0, 0, 0, 0, REGION_E},
		{0x8000, 0x7FF0, 0x45, 0x23, 0xA0, REGION_J},   // upper nibble 10: "10"
		{0x4000, 0x3FF0, 0x65, 0x87, 0x90, REGION_U},
		{0x2000, 0x1FF0, 0x65, 0x87, 0x90, REGION_U},
		{0x1000, 0x1FF0, 0x65, 0x87, 0x90, REGION_E},   // beyond the image: not looked at
	};
	for (auto const &c : cases) {
		uint8_t *rom = test_image(c.size);
		if (c.at) {
			put_tmr(rom, c.at, c.b12, c.b13, c.b14);
		}
		// Without base rows the map holds the cartridge row alone.
		rom_info info = configure_rom_sms(db, rom, c.size, nullptr, 0);
		EXPECT_EQ(info.regions, c.regions) << std::hex << c.size;
		EXPECT_EQ(info.name, nullptr);
		ASSERT_EQ(info.map_chunks, 1u);
		EXPECT_EQ(info.map[0].end, 0xC000u);
		EXPECT_EQ(info.map[0].mask, nearest_pow2(c.size) - 1);
		free_rom_info(&info);
		aligned_free(rom);
	}
	tern_free(db);
}

// The machine's RAM row and the catch-all of a Z80 map.
static uint8_t sms_ram[0x2000];
static memmap_chunk const sms_base[] = {
	{0xC000, 0x10000, 0x1FFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, sms_ram,
	 nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
};

// The date bytes are the same in both runs, so only the checksum pair decides. In the valid run
// 0x1234 + 0xEDCC = 0x10000, which is zero in 16 bits; in the other the sum is 0x2468 and the Sega
// mapper is chosen. No database is passed, so the heuristics work alone.
TEST(RomHeaderSms, CodemastersChecksumOrSegaMapper)
{
	for (bool valid : {true, false}) {
		uint32_t size = 0x40000;
		uint8_t *rom = test_image(size);
		static const uint8_t bcd[5] = {0x19, 0x93, 0x12, 0x31, 0x05};
		memcpy(rom + 0x7FE1, bcd, 5);
		write_le_16(rom + 0x7FE6, 0x1234);
		write_le_16(rom + 0x7FE8, valid ? 0x10000 - 0x1234 : 0x1234);
		testing::internal::CaptureStdout();
		rom_info info = configure_rom_sms(nullptr, rom, size, sms_base, 1);
		std::string out = testing::internal::GetCapturedStdout();
		if (valid) {
			EXPECT_NE(out.find("Detected codemasters mapper\n"), std::string::npos);
			EXPECT_EQ(info.mapper_type, MAPPER_SMS_CODEMASTERS);
			ASSERT_EQ(info.map_chunks, 4u);   // counted: no empty rows at the end
			EXPECT_EQ(info.map[2].start, 0x8000u);
			EXPECT_EQ(info.map[2].ptr_index, 2);
			EXPECT_EQ(info.map[2].write_8, sms_codemasters_bank2_write);
		} else {
			EXPECT_EQ(info.mapper_type, MAPPER_SMS_SEGA);
			ASSERT_EQ(info.map_chunks, 6u);
			EXPECT_EQ(info.map[0].end, 0x400u);
			EXPECT_EQ(info.map[3].write_8, sms_cart_ram_write);
			EXPECT_EQ(info.map[4].end, 0xFFFCu);   // the RAM row stops short of the registers
			EXPECT_EQ(info.map[5].start, 0xFFFCu);
			EXPECT_EQ(info.map[5].write_8, sms_sega_mapper_write);
			// The registers lie over mirrored work RAM: 0xFFFC & 0x1FFF = 0x1FFC.
			EXPECT_EQ(info.map[5].buffer, sms_ram + 0x1FFC);
		}
		free_rom_info(&info);
		aligned_free(rom);
	}
}

TEST(RomHeaderSms, DatabaseMapsForEightBitCartridges)
{
	tern_node *db = test_db("sms:000000 {\n map {\n  0 {\n   last 7FFF\n  }\n"
	                        "  8000 {\n   device RAM\n   last BFFF\n   size 800\n  }\n }\n}\n");
	// One image serves all three databases, since free_rom_info does not release it.
	uint8_t *rom = test_image(0x8000);
	rom_info info = configure_rom_sms(db, rom, 0x8000, sms_base, 1);
	ASSERT_EQ(info.map_chunks, 3u);
	EXPECT_EQ(info.save_type, SAVE_NONE);
	// The size of a map entry is hexadecimal, so 800 means 0x800 bytes; the SRAM block further
	// down gives its size in decimal.
	EXPECT_EQ(info.map[1].mask, 0x7FFu);
	info.map[1].buffer[0x7FF] = 1;
	EXPECT_EQ(info.map[2].buffer, sms_ram);
	free_rom_info(&info);
	tern_free(db);

	db = test_db("sms:000000 {\n SRAM {\n  size 32768\n  bus odd\n }\n map {\n"
	             "  0 {\n   device Sega mapper\n   last BFFF\n   save {\n    device SRAM\n   }\n  }\n }\n}\n");
	info = configure_rom_sms(db, rom, 0x8000, sms_base, 1);
	EXPECT_EQ(info.mapper_type, MAPPER_SMS_SEGA);
	EXPECT_EQ(info.mapper_start_index, 0);
	ASSERT_EQ(info.map_chunks, 6u);
	EXPECT_EQ(info.map[2].ptr_index, 1);
	EXPECT_EQ(info.map[3].write_8, sms_cart_ram_write);
	// The register row comes ahead of the base RAM row here, while the heuristic form puts it
	// behind a shortened RAM row.
	EXPECT_EQ(info.map[4].start, 0xFFFCu);
	EXPECT_EQ(info.map[4].buffer, sms_ram + 0x1FFC);
	// The lane comes from the SRAM block, and the nested save device ties that memory to the
	// mapper.
	EXPECT_EQ(info.save_type, SAVE_SRAM_ODD);
	free_rom_info(&info);
	tern_free(db);

	db = test_db("sms:000000 {\n map {\n  0 {\n   device Super Game 30\n   last BFFF\n  }\n }\n}\n");
	info = configure_rom_sms(db, rom, 0x8000, sms_base, 1);
	EXPECT_EQ(info.mapper_type, MAPPER_SMS_SUPER_GAME_30);
	ASSERT_EQ(info.map_chunks, 5u);
	EXPECT_EQ(info.map[0].mask, 0xFFFFu);
	EXPECT_EQ(info.map[3].write_8, super_game_30_write);
	// 0xFFF0 & 0x1FFF = 0x1FF0, the last 16 bytes of the 8 KB work RAM.
	EXPECT_EQ(info.map[3].buffer, sms_ram + (0xFFF0 & 0x1FFF));
	free_rom_info(&info);
	tern_free(db);
	aligned_free(rom);
}
