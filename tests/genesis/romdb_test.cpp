// The ROM database: identification, one entry per device kind, malformed
// entries against their messages, lock-on, mirroring and the built-in rom.db.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/config.h"
#include "core/hash.h"
#include "core/libkorvane.h"
#include "core/util.h"
#include "genesis/i2c.h"
#include "genesis/jcart.h"
#include "genesis/megawifi.h"
#include "genesis/multi_game.h"
#include "genesis/nor.h"
#include "genesis/radica.h"
#include "genesis/sega_mapper.h"
#include "genesis/sft_mapper.h"
#include "romdb_fixture.h"

// One entry per device kind, keyed by product id.
static char const kinds_db[] =
	"ROMS {\n name Two ROM rows\n map {\n"
	"  0 {\n   last 1FFFFF\n  }\n"
	"  200000 {\n   last 3FFFFF\n   offset 100000\n   writeable yes\n  }\n }\n}\n"
	"EEPROMS {\n name EEPROM\n EEPROM {\n  type i2c\n  size 128\n }\n map {\n"
	"  0 {\n   last 1FFFFF\n  }\n"
	"  200000 {\n   device EEPROM\n   last 3FFFFF\n   bits_read {\n    7 sda\n   }\n"
	"   bits_write {\n    6 scl\n    7 sda\n   }\n  }\n }\n}\n"
	"SRAMS {\n name Odd save RAM\n SRAM {\n  size 16318\n  bus odd\n }\n map {\n"
	"  0 {\n   last 1FFFFF\n  }\n  200000 {\n   device SRAM\n   last 3FFFFF\n  }\n }\n}\n"
	"RAMS {\n name Small RAM\n map {\n"
	"  0 {\n   last 3FFFFF\n  }\n  A14444 {\n   device RAM\n   last A14445\n   size 2\n   bus both\n  }\n }\n}\n"
	"NORS {\n name NOR\n NOR {\n  size 4194304\n  page_size 128\n  product_id DA45\n  bus both\n"
	"  init ROM\n  cmd_address1 AAB\n  cmd_address2 555\n }\n map {\n"
	"  0 {\n   device NOR\n   last 3FFFFF\n  }\n  A130C0 {\n   device megawifi\n   last A130CF\n  }\n }\n}\n"
	"FIXED {\n name Fixed\n map {\n  0 {\n   last 3FFFFF\n  }\n"
	"  400000 {\n   device fixed\n   last 400001\n   value 5500\n  }\n }\n}\n"
	"SEGAMAP {\n name Sega mapper\n map {\n  0 {\n   last 7FFFF\n  }\n"
	"  80000 {\n   device Sega mapper\n   last 3FFFFF\n   offset 80000\n  }\n }\n}\n"
	"SAVEONLY {\n name Save only\n SRAM {\n  size 8192\n  bus odd\n }\n map {\n  0 {\n   last 1FFFFF\n  }\n"
	"  200000 {\n   device Sega mapper\n   variant save-only\n   last 3FFFFF\n   offset 200000\n"
	"   save {\n    device SRAM\n   }\n  }\n }\n}\n"
	"MULTI {\n name Multi\n map {\n  0 {\n   device multi-game\n   last 3FFFFF\n  }\n }\n}\n"
	"JCART {\n name J-Cart\n map {\n  0 {\n   last 1FFFFF\n  }\n  200000 {\n   device jcart\n   last 3FFFFF\n  }\n }\n}\n"
	"WUKONG {\n name Wukong\n SRAM {\n  size 8192\n  bus odd\n }\n map {\n"
	"  0 {\n   device sft-wukong-fixed\n   last 1FFFFF\n  }\n"
	"  200000 {\n   device sft-wukong-remap\n   last 3BFFFF\n   offset 200000\n  }\n"
	"  3C0000 {\n   device SRAM\n   last 3FFFFF\n  }\n }\n}\n"
	"RADICA {\n name Radica\n map {\n  0 {\n   device radica\n   last 3FFFFF\n  }\n"
	"  A14444 {\n   device RAM\n   last A14445\n   size 2\n  }\n }\n}\n"
	"TRAINER {\n name Trainer\n device_overrides {\n  1 heartbeat_trainer.1\n  2 gamepad3.2\n }\n"
	" HeartbeatTrainer {\n  size 512\n }\n}\n"
	"LOCKON {\n name Lock-on\n map {\n  0 {\n   last 1FFFFF\n  }\n"
	"  200000 {\n   device LOCK-ON\n   last 3FFFFF\n   offset 200000\n  }\n }\n}\n"
	"T-081326 {\n name By product id\n regions E\n}\n";

// Gives every test a freshly parsed kinds_db, so nothing that a configure call does to the tree
// carries over into the next test.
struct RomDbTest : testing::Test {
	tern_node *db = nullptr;
	void SetUp() override { db = test_db(kinds_db); }
	void TearDown() override
	{
		tern_free(db);
		// The settings tree is global. Without this reset the megawifi setting made by one test
		// would change the rows that later tests expect.
		tern_free(config);
		config = nullptr;
	}
	// Builds an image for the entry with the given product id and configures it without a second
	// cartridge. The caller releases the result with test_free, as some devices replace the image
	// and the buffer made here may be gone.
	rom_info build(char const *id, uint32_t size)
	{
		uint8_t *rom = test_image(size);
		// Starts above the header so that its fields stay zero and no save block or name is found
		// by accident. The pattern repeats every megabyte, because i >> 12 grows by 256 there, so
		// contents one megabyte apart cannot be told from each other; the tests compare pointers
		// for that.
		for (uint32_t i = 0x200; i < size; i++) {
			rom[i] = (uint8_t)(i * 13 + (i >> 12));
		}
		test_product_id(rom, id);
		return configure_rom(db, rom, size, nullptr, 0, test_base_map, TEST_BASE_ROWS);
	}
};

// The rows after the cartridge's are the base rows, in order.
static void expect_base_rows(rom_info const &info, uint32_t cart_rows)
{
	// A wrong count ends this helper before the loop can index past the map, but the calling test
	// goes on.
	ASSERT_EQ(info.map_chunks, cart_rows + TEST_BASE_ROWS);
	for (uint32_t i = 0; i < TEST_BASE_ROWS; i++) {
		EXPECT_EQ(info.map[cart_rows + i].start, test_base_map[i].start);
		EXPECT_EQ(info.map[cart_rows + i].buffer, test_base_map[i].buffer);
	}
}

// The first entry has no offset and keeps the full 24-bit mask. The second starts 0x100000 into a
// 2 MB image, which leaves 1 MB and mask 0xFFFFF, so its 2 MB range shows the upper megabyte
// twice. The writeable key adds both MMAP_WRITE and MMAP_CODE.
TEST_F(RomDbTest, RomRowsTakeOffsetAndMask)
{
	rom_info info = build("ROMS", 0x200000);
	uint8_t *rom = (uint8_t *)info.rom;
	EXPECT_STREQ(info.name, "Two ROM rows");
	expect_base_rows(info, 2);
	EXPECT_EQ(info.map[0].mask, 0xFFFFFFu);
	EXPECT_EQ(info.map[0].flags, MMAP_READ);
	EXPECT_EQ(info.map[1].buffer, rom + 0x100000);
	EXPECT_EQ(info.map[1].mask, 0xFFFFFu);
	EXPECT_EQ(info.map[1].flags, MMAP_READ | MMAP_WRITE | MMAP_CODE);
	EXPECT_EQ(info.save_type, SAVE_NONE);
	test_free(&info);
}

// Builds one entry after another and frees each before the next, so that a leak or an overrun
// shows up for the device that caused it. Fresh EEPROM and trainer memory reads as 0xFF.
TEST_F(RomDbTest, SaveDevicesAndTheirRows)
{
	rom_info info = build("EEPROMS", 0x100000);
	expect_base_rows(info, 2);
	EXPECT_EQ(info.save_type, SAVE_EEPROM);
	EXPECT_EQ(info.save_size, 128u);
	EXPECT_EQ(info.save_buf[127], 0xFF);
	ASSERT_EQ(info.num_eeprom, 1u);
	EXPECT_EQ(info.eeprom_map[0].start, 0x200000u);
	EXPECT_EQ(info.eeprom_map[0].last, 0x3FFFFFu);
	// The read side keeps a bit number, the write side keeps masks: bit 7 becomes 0x80 and bit 6
	// becomes 0x40.
	EXPECT_EQ(info.eeprom_map[0].sda_read_bit, 7);
	EXPECT_EQ(info.eeprom_map[0].sda_write_mask, 0x80);
	EXPECT_EQ(info.eeprom_map[0].scl_mask, 0x40);
	EXPECT_EQ(info.map[1].read_16, read_eeprom_i2c_w);
	EXPECT_EQ(info.map[1].write_8, write_eeprom_i2c_b);
	EXPECT_EQ(info.map[1].mask, 0xFFFFFFu);
	test_free(&info);

	// 16318 bytes on the odd lane: the mask addresses 16 KB, and the buffer
	// holds all of it.
	info = build("SRAMS", 0x100000);
	EXPECT_EQ(info.save_type, SAVE_SRAM_ODD);
	EXPECT_EQ(info.save_size, 16318u);
	EXPECT_EQ(info.save_mask, 0x3FFFu);
	EXPECT_EQ(info.map[1].flags, MMAP_READ | MMAP_WRITE | MMAP_ONLY_ODD);
	// One lane stores every second byte, so the row's bus mask spans twice the buffer: 0x4000 * 2
	// - 1 = 0x7FFF.
	EXPECT_EQ(info.map[1].mask, 0x7FFFu);
	EXPECT_EQ(info.map[1].buffer, info.save_buf);
	info.save_buf[info.save_mask] = 1;   // ASan: the last byte the mask reaches
	test_free(&info);

	info = build("RAMS", 0x100000);
	expect_base_rows(info, 2);
	// A size of 2 bytes gives mask 1, and the RAM row works without any SRAM block in the entry.
	EXPECT_EQ(info.map[1].mask, 1u);
	EXPECT_EQ(info.map[1].flags, MMAP_READ | MMAP_WRITE | MMAP_CODE);
	info.map[1].buffer[1] = 0x5A;   // the row's own buffer
	test_free(&info);

	info = build("FIXED", 0x400000);
	// Mask 0 keeps the whole two-byte range on a single stored word.
	EXPECT_EQ(info.map[1].mask, 0u);
	EXPECT_EQ(info.map[1].flags, MMAP_READ);
	uint16_t word;
	// The value is held as a host word, so it is copied into a uint16_t instead of being compared
	// byte by byte.
	memcpy(&word, info.map[1].buffer, 2);
	EXPECT_EQ(word, 0x5500);
	test_free(&info);

	info = build("TRAINER", 0x80000);
	EXPECT_EQ(info.save_type, SAVE_HEARTBEAT_TRAINER);
	// save_size counts only the 512 bytes the entry asks for, while the buffer goes on beyond
	// them, as the read at index 524 below shows.
	EXPECT_EQ(info.save_size, 512u);
	EXPECT_EQ(info.save_buf[511], 0xFF);
	EXPECT_EQ(info.save_buf[512 + 12], 0xFF);   // the last page's tail is blank too
	EXPECT_STREQ(info.port1_override, "heartbeat_trainer.1");
	EXPECT_STREQ(info.port2_override, "gamepad3.2");
	EXPECT_EQ(info.ext_override, nullptr);
	test_free(&info);
}

// Builds the same entry twice, first with the setting absent and then with it on, to show that
// only the MegaWiFi row depends on it. Within the NOR block the sizes are decimal, while
// product_id and the command addresses are hexadecimal: AAB is 0xAAB.
TEST_F(RomDbTest, NorFlashAndMegaWifiSetting)
{
	testing::internal::CaptureStderr();
	rom_info info = build("NORS", 0x100000);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("ROM uses MegaWiFi, but it is disabled"), std::string::npos);
	// The MegaWiFi row is not used while it is off.
	expect_base_rows(info, 1);
	EXPECT_EQ(info.save_type, SAVE_NOR_FLASH);
	EXPECT_EQ(info.map[0].buffer, info.save_buf);
	EXPECT_EQ(info.map[0].flags, MMAP_CODE | MMAP_READ_CODE);
	EXPECT_EQ(info.map[0].read_16, nor_flash_read_w);
	ASSERT_NE(info.nor, nullptr);
	EXPECT_EQ(info.nor->cmd_address1, 0xAABu);
	EXPECT_EQ(info.nor->cmd_address2, 0x555u);
	EXPECT_EQ(info.nor->product_id, 0xDA45);
	// Filled from the image in host word order, the rest erased.
	uint8_t const *rom = (uint8_t const *)info.rom;
	// Neighbouring bytes are swapped, so the flash byte at 0x1000 is the image byte at 0x1001.
	EXPECT_EQ(info.save_buf[0x1000], rom[0x1001]);
	EXPECT_EQ(info.save_buf[0x100000], 0xFF);
	test_free(&info);

	// Two keys, system and megawifi, each ended by a zero byte; the terminator of the literal
	// itself forms the empty key behind them.
	config = tern_insert_path(config, "system\0megawifi\0", tern_val{strdup("on")}, TVAL_PTR);
	info = build("NORS", 0x100000);
	expect_base_rows(info, 2);
	EXPECT_EQ(info.map[1].read_16, megawifi_read_w);
	EXPECT_EQ(info.map[1].write_8, megawifi_write_b);
	test_free(&info);
}

// Covers the devices that add rows the entry does not spell out. A mapper entry may turn into
// several windows and a register row, so row indices run ahead of the order of the entries.
TEST_F(RomDbTest, MapperRowsAndPointerIndices)
{
	rom_info info = build("SEGAMAP", 0x500000);
	uint8_t *rom = (uint8_t *)info.rom;
	EXPECT_EQ(info.mapper_type, MAPPER_SEGA);
	// Slot 0 belongs to the first 512 KB, which this entry maps as fixed ROM, so the window at
	// 0x80000 uses slot 1.
	EXPECT_EQ(info.mapper_start_index, 0);
	expect_base_rows(info, 9);
	// The entry runs from 0x80000 to 0x3FFFFF, which makes seven windows of 512 KB. Together with
	// the fixed row and the register row that is nine.
	for (uint32_t k = 0; k < 7; k++) {
		memmap_chunk const &row = info.map[1 + k];
		EXPECT_EQ(row.start, 0x80000 + k * 0x80000);
		EXPECT_EQ(row.ptr_index, k + 1);
		EXPECT_EQ(row.buffer, rom + 0x80000 + k * 0x80000);
		// The windows from k = 3 on start at 0x200000 or above (0x80000 + 3 * 0x80000), and these
		// are the ones that go through the save RAM handlers.
		EXPECT_EQ((row.flags & MMAP_FUNC_NULL) != 0, k >= 3);
		EXPECT_EQ(row.read_16, k >= 3 ? read_sram_w : nullptr);
	}
	EXPECT_EQ(info.map[8].start, 0xA13000u);
	EXPECT_EQ(info.map[8].write_16, write_bank_reg_w);
	test_free(&info);

	// The save-only variant has a single window in the mapper's first slot. Its mask comes from
	// what the image holds behind the offset: 0x300000 - 0x200000 = 1 MB. Two entries give three
	// rows, the third being the register row.
	info = build("SAVEONLY", 0x300000);
	expect_base_rows(info, 3);
	EXPECT_EQ(info.map[1].ptr_index, info.mapper_start_index);
	EXPECT_EQ(info.map[1].mask, 0xFFFFFu);
	EXPECT_EQ(info.map[1].read_8, read_sram_b);
	EXPECT_EQ(info.save_type, SAVE_SRAM_ODD);
	test_free(&info);

	info = build("MULTI", 0x100000);
	EXPECT_EQ(info.mapper_type, MAPPER_MULTI_GAME);
	EXPECT_EQ(info.rom_size, 0x200000u);
	// Fetched again because the multi-game device replaces the image by a copy twice as long,
	// whose second half repeats the first.
	rom = (uint8_t *)info.rom;
	EXPECT_EQ(rom[0x100000 + 0x5000], rom[0x5000]);
	EXPECT_EQ(info.map[0].buffer, rom);
	EXPECT_EQ(info.map[1].write_16, write_multi_game_w);
	expect_base_rows(info, 2);
	test_free(&info);

	info = build("JCART", 0x100000);
	EXPECT_EQ(info.mapper_type, MAPPER_JCART);
	EXPECT_EQ(info.map[1].read_16, jcart_read_w);
	test_free(&info);

	info = build("WUKONG", 0x400000);
	EXPECT_EQ(info.mapper_type, MAPPER_SFT_WUKONG);
	EXPECT_EQ(info.map[0].flags, MMAP_READ);
	// The fixed row is read-only memory, yet it needs a write handler, since writes to its range
	// drive the mapper.
	EXPECT_EQ(info.map[0].write_16, sft_wukong_write_w);
	EXPECT_EQ(info.map[1].flags, MMAP_READ | MMAP_CODE | MMAP_PTR_IDX);
	// Only the remap row is switched, so it takes the mapper's first pointer slot.
	EXPECT_EQ(info.map[1].ptr_index, info.mapper_start_index);
	EXPECT_EQ(info.map[2].flags, MMAP_READ | MMAP_WRITE | MMAP_ONLY_ODD);
	test_free(&info);
}

// Each bank starts where the sizes before it add up to: bank 3 at 0x10000 + 0x10000 + 0x20000 =
// 0x40000. With these sizes every start is a multiple of the bank's own size, so a mask of size -
// 1 yields the offset from the bank's start.
TEST_F(RomDbTest, RadicaSplitsIntoTwelveBanks)
{
	rom_info info = build("RADICA", 0x400000);
	static const uint32_t sizes[12] = {0x10000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000,
	                                   0x100000, 0x80000, 0x40000, 0x20000, 0x10000, 0x10000};
	uint32_t start = 0;
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(info.map[i].start, start) << i;
		EXPECT_EQ(info.map[i].end - info.map[i].start, sizes[i]) << i;
		EXPECT_EQ(info.map[i].mask, sizes[i] - 1) << i;
		EXPECT_EQ(info.map[i].ptr_index, i) << i;
		start += sizes[i];
	}
	EXPECT_EQ(start, 0x400000u);
	// A handler row follows the twelve banks. The second database entry therefore lands at index
	// 13, and the builder has to advance by all thirteen rows to get there.
	EXPECT_EQ(info.map[12].read_16, radica_read_w);
	EXPECT_EQ(info.map[13].mask, 1u);   // the RAM entry after it
	expect_base_rows(info, 14);
	test_free(&info);
}

TEST_F(RomDbTest, LockOnTakesRowsAndSaveOfTheSecondCartridge)
{
	// The second cartridge: 2 MB plus half a megabyte, save RAM in its header.
	uint32_t second_size = 0x280000;
	uint8_t *second = test_image(second_size);
	test_put(second, 0x1B0, "RA");
	second[0x1B2] = 0xF8;
	test_put_be32(second, 0x1B4, 0x200001);
	test_put_be32(second, 0x1B8, 0x203FFF);
	test_put_be32(second, 0x1A4, second_size - 1);
	second[0x100000] = 0x77;
	uint8_t *rom = test_image(0x200000);
	test_product_id(rom, "LOCKON");
	// The second cartridge comes in as a separate buffer, so its header, and not the image's,
	// supplies the row above 0x200000.
	rom_info info = configure_rom(db, rom, 0x200000, second, second_size, test_base_map, TEST_BASE_ROWS);
	// Its header maps save RAM switched into ROM at 0x200000 (its rows below
	// 0x200000 do not qualify): that row moves over with its save memory.
	ASSERT_GE(info.map_chunks, 2u + TEST_BASE_ROWS);
	EXPECT_EQ(info.map[1].start, 0x200000u);
	EXPECT_EQ(info.map[1].buffer, second + 0x200000);
	EXPECT_EQ(info.save_type, SAVE_SRAM_ODD);
	EXPECT_EQ(info.save_mask, 0x3FFFu);
	// Tells that the save memory belongs to the attached cartridge. In the next test, where the
	// upper part comes from the image itself, it stays 0.
	EXPECT_EQ(info.is_save_lock_on, 1);
	// Addressed from the end, because the number of rows taken over is only given a lower bound
	// above.
	EXPECT_EQ(info.map[info.map_chunks - 1].start, test_base_map[1].start);
	test_free(&info);
	// test_free released the first image only. The second stays with the caller and has to outlive
	// the description, since map rows point into it.
	aligned_free(second);
}

// Without an attached cartridge the part of the image from the entry's
// address on is the second cartridge; its rows below 0x200000 move up.
TEST_F(RomDbTest, LockOnOfTheImagesOwnUpperPart)
{
	rom_info info = build("LOCKON", 0x300000);
	uint8_t *rom = (uint8_t *)info.rom;
	expect_base_rows(info, 2);
	EXPECT_EQ(info.map[1].start, 0x200000u);
	EXPECT_EQ(info.map[1].end, 0x400000u);
	EXPECT_EQ(info.map[1].buffer, rom + 0x200000);
	// 0x300000 - 0x200000 leaves 1 MB for a 2 MB row, so the upper part appears twice.
	EXPECT_EQ(info.map[1].mask, 0xFFFFFu);
	EXPECT_EQ(info.is_save_lock_on, 0);
	EXPECT_EQ(info.save_type, SAVE_NONE);
	test_free(&info);

	// Nothing of the image lies at the entry's address: the row is not used.
	info = build("LOCKON", 0x200000);
	expect_base_rows(info, 1);
	test_free(&info);
}

// On the 32X path the entry supplies name, ports and save memory, and the four rows are those that
// the header heuristics build for a plain image.
TEST_F(RomDbTest, ThirtyTwoXEntriesDescribeButTheHeaderMaps)
{
	uint8_t *rom = test_image(0x100000);
	test_product_id(rom, "TRAINER");
	rom_info info = configure_rom_32x(db, rom, 0x100000, test_base_map, TEST_BASE_ROWS);
	EXPECT_STREQ(info.name, "Trainer");
	EXPECT_EQ(info.save_type, SAVE_HEARTBEAT_TRAINER);
	ASSERT_EQ(info.map_chunks, 4u + TEST_BASE_ROWS);
	EXPECT_EQ(info.map[0].start, 0x100u);
	EXPECT_EQ(info.map[3].ptr_index, 9);
	test_free(&info);
}

TEST_F(RomDbTest, ProductIdLookupAndShaPriority)
{
	// "GM T-081326 00": the full id fails, the id without "GM " finds it.
	uint8_t *rom = test_image(0x80000);
	test_put(rom, 0x180, "GM T-081326 00");
	test_put(rom, 0x1F0, "J");
	rom_info info = configure_rom(db, rom, 0x80000, nullptr, 0, test_base_map, TEST_BASE_ROWS);
	EXPECT_STREQ(info.name, "By product id");
	EXPECT_EQ(info.regions, REGION_E);
	// Only the description is freed, as the same image is looked up again below.
	free_rom_info(&info);

	// An entry keyed by the SHA-1 of the same image wins.
	char sha[41];
	uint8_t digest[20];
	// The key covers the image as it stands now, header fields included. A byte changed between
	// this line and the second configure call would make the lookup miss.
	sha1(rom, 0x80000, digest);
	bin_to_hex(sha, digest, 20);
	// Appended to the full database, so that the product id entry still matches and the result
	// depends on priority alone.
	std::string text = std::string(kinds_db) + sha + " {\n name By SHA-1\n}\n";
	tern_node *both = test_db(text.c_str());
	info = configure_rom(both, rom, 0x80000, nullptr, 0, test_base_map, TEST_BASE_ROWS);
	EXPECT_STREQ(info.name, "By SHA-1");
	EXPECT_EQ(info.regions, REGION_J);   // no regions: the header's
	free_rom_info(&info);
	tern_free(both);
	aligned_free(rom);
}

// 0x180000 rounds up to 0x200000, so the half megabyte at 0x100000 is copied to 0x180000. The copy
// goes into the caller's buffer and relies on test_image having rounded its size up. No entry
// matches a blank id, so the heuristics build the row.
TEST_F(RomDbTest, ImagesAreMirroredToTheirPowerOfTwo)
{
	uint32_t size = 0x180000;
	uint8_t *rom = test_image(size);
	for (uint32_t i = 0x100000; i < size; i++) {
		rom[i] = (uint8_t)(i * 7 >> 3);
	}
	rom_info info = configure_rom(db, rom, size, nullptr, 0, test_base_map, TEST_BASE_ROWS);
	EXPECT_EQ(memcmp(rom + 0x180000, rom + 0x100000, 0x80000), 0);
	EXPECT_EQ(info.map[0].mask, 0x1FFFFFu);
	test_free(&info);
}

// ---- malformed entries ------------------------------------------------------

struct bad_case {
	char const *entry;     // body of the map block of an entry keyed "BAD"
	char const *outside;   // further keys of the entry
	// Compared as the whole message, without its line end.
	char const *message;
};

// Every case passes the checks in front of the one it aims at, so a key removed from a case
// changes which message appears. The entry number in a message counts rows already built, not
// entries of the text: multi-game yields two rows and RAM one, so the third entry of that case is
// reported as entry 3.
static const bad_case bad_cases[] = {
	{"  0 ROM\n", "", "ROM DB map entry 0 with address 0 is not a node"},
	{"  0 {\n   device ROM\n  }\n", "", "'last' value is missing or invalid for ROM DB map entry 0 with address 0"},
	{"  0 {\n   last 1FFFFF\n  }\n  300000 {\n   last 2FFFFF\n  }\n", "",
	 "'last' value is missing or invalid for ROM DB map entry 1 with address 300000"},
	// Past the 24-bit bus: a RAM row that long would allocate gigabytes.
	{"  0 {\n   last 3FFFFF\n  }\n  400000 {\n   device RAM\n   last FFFFFFFF\n  }\n", "",
	 "'last' value is missing or invalid for ROM DB map entry 1 with address 400000"},
	{"  0 {\n   last 1FFFFF\n   offset 200000\n  }\n", "",
	 "offset of 200000 is invalid for ROM size of 100000 in map entry 0 with address 0"},
	{"  200000 {\n   device SRAM\n   last 3FFFFF\n  }\n", "",
	 "ROM DB map entry 0 with address 200000 has device type SRAM, but the SRAM size is not defined"},
	{"  200000 {\n   device SRAM\n   last 3FFFFF\n  }\n", " SRAM {\n  size 0\n }\n", "SRAM size 0 is invalid"},
	{"  200000 {\n   device SRAM\n   last 3FFFFF\n   offset 10000\n  }\n", " SRAM {\n  size 8192\n }\n",
	 "ROM DB map entry 0 with address 200000 reaches past the end of its buffer"},
	{"  200000 {\n   device EEPROM\n   last 3FFFFF\n  }\n", "",
	 "ROM DB map entry 0 with address 200000 has device type EEPROM, but the EEPROM size is not defined"},
	{"  200000 {\n   device EEPROM\n   last 3FFFFF\n  }\n", " EEPROM {\n  size 128\n  type spi\n }\n",
	 "EEPROM type spi is invalid"},
	{"  400000 {\n   device NOR\n   last 5FFFFF\n  }\n", "",
	 "ROM DB map entry 0 with address 400000 has device type NOR, but the NOR size is not defined"},
	{"  400000 {\n   device NOR\n   last 5FFFFF\n  }\n", " NOR {\n  size 262144\n }\n",
	 "ROM DB map entry 0 with address 400000 has device type NOR, but the NOR page size is not defined"},
	{"  400000 {\n   device NOR\n   last 5FFFFF\n  }\n", " NOR {\n  size 262144\n  page_size 128\n }\n",
	 "ROM DB map entry 0 with address 400000 has device type NOR, but the NOR product ID is not defined"},
	{"  400000 {\n   device NOR\n   last 5FFFFF\n  }\n", " NOR {\n  size 262143\n  page_size 128\n  product_id 1\n }\n",
	 "NOR size 262143 is invalid"},
	// Failures after rows with buffers of their own and after the image was
	// replaced by a copy: everything built so far is released, the caller's
	// image is left alone (LeakSanitizer and ASan check both).
	{"  0 {\n   device multi-game\n   last 1FFFFF\n  }\n  200000 {\n   device RAM\n   last 20FFFF\n  }\n"
	 "  300000 {\n   device bogus\n   last 3FFFFF\n  }\n", " SRAM {\n  size 8192\n }\n",
	 "Invalid device type bogus for ROM DB map entry 3 with address 300000"},
	{"  0 {\n   last FFFFF\n  }\n  100000 {\n   device RAM\n   last 17FFFF\n  }\n"
	 "  180000 {\n   device MENU\n   last 1FFFFF\n  }\n", "",
	 "Invalid device type MENU for ROM DB map entry 2 with address 180000"},
};

// Carries both arguments through the single pointer that test_load_fn takes.
struct bad_load {
	tern_node *db;
	uint8_t   *rom;
};

// On the expected error control jumps out of configure_rom and the release below is not reached,
// so configure_rom has to free what it has built before it reports. Objects with destructors must
// not live in this function, as a longjmp past them is undefined.
static void load_bad(void *data)
{
	bad_load *load = (bad_load *)data;
	// The size appears in the offset message as 100000 in hex, so the two have to change together.
	rom_info info = configure_rom(load->db, load->rom, 0x100000, nullptr, 0, test_base_map, TEST_BASE_ROWS);
	free_rom_info(&info);
}

TEST(RomDbMalformed, EntriesEndTheLoadWithTheirMessage)
{
	for (bad_case const &c : bad_cases) {
		std::string text = std::string("BAD {\n name Bad\n") + c.outside + " map {\n" + c.entry + " }\n}\n";
		bad_load load = {test_db(text.c_str()), test_image(0x100000)};
		test_product_id(load.rom, "BAD");
		// If the load returns after all, the result is an empty string and fails the comparison as
		// well.
		EXPECT_EQ(test_expect_fatal(load_bad, &load), c.message) << c.entry;
		tern_free(load.db);
		aligned_free(load.rom);
	}
}

// Unlike the entries above, bad pins do not end the load: each is reported and the others still
// count. Both read pins are dropped here, and of the write pins only bit 0 as sda is left. The
// EEPROM block names no type, which is accepted.
TEST(RomDbMalformed, BadEepromPinsAreReportedAndSkipped)
{
	tern_node *db = test_db("PINS {\n EEPROM {\n  size 128\n }\n map {\n  200000 {\n   device EEPROM\n"
	                        "   last 3FFFFF\n   bits_read {\n    16 sda\n    3 foo\n   }\n"
	                        "   bits_write {\n    2 clk\n    0 sda\n    5 {\n    }\n   }\n  }\n }\n}\n");
	uint8_t *rom = test_image(0x80000);
	test_product_id(rom, "PINS");
	testing::internal::CaptureStderr();
	rom_info info = configure_rom(db, rom, 0x80000, nullptr, 0, test_base_map, TEST_BASE_ROWS);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("bit 16 is out of range"), std::string::npos);
	EXPECT_NE(err.find("bit 3 is connected to unrecognized read pin foo"), std::string::npos);
	EXPECT_NE(err.find("bit 2 is connected to unrecognized write pin clk"), std::string::npos);
	EXPECT_NE(err.find("bit 5 has a non-scalar value"), std::string::npos);
	ASSERT_EQ(info.num_eeprom, 1u);
	// 0xFF means that no read bit is connected; the write masks below use 0 for that, and bit 0
	// gives mask 1.
	EXPECT_EQ(info.eeprom_map[0].sda_read_bit, 0xFF);
	EXPECT_EQ(info.eeprom_map[0].sda_write_mask, 1);
	EXPECT_EQ(info.eeprom_map[0].scl_mask, 0);
	test_free(&info);
	tern_free(db);
}

// ---- the built-in database --------------------------------------------------------

static void load_menu(void *data)
{
	uint8_t *rom = (uint8_t *)data;
	// Uses the tree shared by the process, so it is not freed here.
	rom_info info = configure_rom(get_rom_db(), rom, 0x100000, nullptr, 0, test_base_map, TEST_BASE_ROWS);
	free_rom_info(&info);
}

// Tries single entries of the bundled database, each through the product id written into one
// reused image. test_product_id blanks its field first, so a shorter id keeps nothing of the one
// before.
TEST(BuiltinRomDb, HoldsEveryEntryAndBuildsThem)
{
	tern_node *db = get_rom_db();
	ASSERT_NE(db, nullptr);
	// Counted on a fresh parse: other tests in this process file images of
	// their own under the shared tree's keys.
	tern_node *fresh = parse_bundled_config("rom.db");
	ASSERT_NE(fresh, nullptr);
	// Has to be updated whenever an entry is added to rom.db or removed from it.
	EXPECT_EQ(tern_count(fresh), 121u);
	tern_free(fresh);

	uint8_t *rom = test_image(0x100000);
	test_product_id(rom, "KrvnMenu");
	// The failed load leaves the image with the caller, and the cases below go on using it.
	EXPECT_EQ(test_expect_fatal(load_menu, rom), "Invalid device type MENU for ROM DB map entry 2 with address 180000");

	// An EA EEPROM cartridge: pins 7 and 6.
	test_product_id(rom, "T-50396");
	// Announces only the first 512 KB of the 1 MB buffer as the image.
	rom_info info = configure_rom(db, rom, 0x80000, nullptr, 0, test_base_map, TEST_BASE_ROWS);
	EXPECT_EQ(info.save_type, SAVE_EEPROM);
	ASSERT_EQ(info.num_eeprom, 1u);
	EXPECT_EQ(info.eeprom_map[0].sda_read_bit, 7);
	EXPECT_EQ(info.eeprom_map[0].scl_mask, 0x40);
	free_rom_info(&info);

	// A save RAM cartridge of an odd size gets a buffer its mask fits.
	test_product_id(rom, "T-172196");
	info = configure_rom(db, rom, 0x100000, nullptr, 0, test_base_map, TEST_BASE_ROWS);
	EXPECT_EQ(info.save_size, 16318u);
	// The mask reaches index 0x3FFF, while 16318 bytes end at 0x3FBD, so this write needs the
	// buffer rounded up to 0x4000 bytes.
	info.save_buf[info.save_mask] = 0;
	free_rom_info(&info);

	// Ports only: the header still supplies the map.
	test_product_id(rom, "T-16201F");
	info = configure_rom(db, rom, 0x100000, nullptr, 0, test_base_map, TEST_BASE_ROWS);
	// A port set to none arrives as that text; a port the entry leaves out has a null override.
	EXPECT_STREQ(info.port2_override, "none");
	EXPECT_EQ(info.map[0].mask, 0xFFFFFu);
	free_rom_info(&info);
	aligned_free(rom);
}
