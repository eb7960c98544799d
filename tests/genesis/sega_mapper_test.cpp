// Tests of the Sega mapper, the SSF mapper, save RAM on its byte lanes and
// the mapper save-state section, on maps built by the real cartridge builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/libkorvane.h"
#include "core/serialize.h"
#include "core/util.h"
#include "common/test_support.h"
#include "genesis/sega_mapper.h"
#include "romdb_fixture.h"
#include "sega_mapper_rig.h"

namespace {

// Every 512 KB bank starts with the word 0xB000 | bank and holds the word
// 0xC000 | bank at offset 0x1234.
uint8_t *banked_image(uint32_t size)
{
	uint8_t *rom = test_image(size);
	for (uint32_t bank = 0; bank * 0x80000 < size; bank++) {
		rig_put_w(rom, bank * 0x80000, 0xB000 | bank);
		rig_put_w(rom, bank * 0x80000 + 0x1234, 0xC000 | bank);
	}
	return rom;
}

// Header save RAM block: "RA", lane type byte, start and end.
void put_ram_header(uint8_t *rom, uint8_t type, uint32_t start, uint32_t end)
{
	test_put(rom, 0x1B0, "RA");
	rom[0x1B2] = 0xA0 | type;
	test_put_be32(rom, 0x1B4, start);
	test_put_be32(rom, 0x1B8, end);
}

// A 5 MB image with the Sega mapper from its header (ROM end 0x3FFFFF) and
// odd-lane save RAM of 8 KB at 0x200001.
cart_rig *sega_header_rig()
{
	uint8_t *rom = banked_image(0x500000);
	test_put_be32(rom, 0x1A4, 0x3FFFFF);
	put_ram_header(rom, SAVE_SRAM_ODD, 0x200001, 0x203FFF);
	return rig_create(rom, 0x500000, nullptr);
}

uint16_t bank_at(cart_rig *rig, uint32_t window)
{
	return rig_read_w(rig, window * 0x80000 + 0x1234);
}

} // namespace

TEST(SegaMapper, HeaderMapperSwitchesBanksAndWrapsByThePaddedSize)
{
	cart_rig *rig = sega_header_rig();
	ASSERT_EQ(rig->gen->mapper_type, MAPPER_SEGA);
	for (uint32_t w = 0; w < 8; w++) {
		EXPECT_EQ(bank_at(rig, w), 0xC000 | w) << "window " << w;
	}
	rig_write_b(rig, 0xA13009, 9);          // register 4, odd byte
	rig_write_w(rig, 0xA1300E, 3);          // register 7, word
	rig_write_b(rig, 0xA13002, 6);          // even byte: ignored
	rig_write_b(rig, 0xA13003, 17);         // register 1: 17 wraps to 1 in 8 MB
	EXPECT_EQ(bank_at(rig, 4), 0xC009);
	EXPECT_EQ(rig_read_w(rig, 0x200000), 0xB009);
	EXPECT_EQ(rig_read_b(rig, 0x200001), 0x09);
	EXPECT_EQ(bank_at(rig, 7), 0xC003);
	EXPECT_EQ(bank_at(rig, 1), 0xC001);
	EXPECT_EQ(rig->gen->bank_regs[1], 17);
	// Banks past the 5 MB image lie in its 8 MB padding, where the load
	// repeats 4-6 MB at 6-8 MB: bank 12 shows bank 8, bank 14 the zeros
	// that follow the image.
	rig_write_b(rig, 0xA1300B, 12);
	EXPECT_EQ(bank_at(rig, 5), 0xC008);
	rig_write_b(rig, 0xA1300B, 14);
	EXPECT_EQ(bank_at(rig, 5), 0x0000);
	// Window 0 is fixed.
	rig_write_b(rig, 0xA13001, 0);
	EXPECT_EQ(bank_at(rig, 0), 0xC000);
	rig_free(rig);
}

TEST(SegaMapper, RegisterZeroSwitchesSaveRamInOverWindowsFourToSeven)
{
	cart_rig *rig = sega_header_rig();
	genesis_context *gen = rig->gen;
	ASSERT_EQ(gen->save_type, SAVE_SRAM_ODD);
	rig_write_b(rig, 0xA1300D, 8);           // register 6 = bank 8 before switching
	rig_write_b(rig, 0xA130F1, 1);          // save RAM in, writable
	rig_write_w(rig, 0x200000, 0x1234);     // odd lane keeps the low byte
	rig_write_b(rig, 0x200003, 0x56);
	rig_write_b(rig, 0x200004, 0x77);       // even byte: no storage there
	EXPECT_EQ(rig_read_w(rig, 0x200000), 0xFF34);
	EXPECT_EQ(rig_read_b(rig, 0x200001), 0x34);
	EXPECT_EQ(rig_read_b(rig, 0x200000), 0xFF);
	EXPECT_EQ(rig_read_w(rig, 0x200002), 0xFF56);
	EXPECT_EQ(rig_read_w(rig, 0x200004), 0xFF00);
	EXPECT_EQ(rig_read_w(rig, 0x384000), 0xFF34);   // 16 KB mirror in window 7
	EXPECT_EQ(bank_at(rig, 3), 0xC003);             // windows 1-3 stay ROM
	EXPECT_EQ(gen->save_storage[0], 0x34);
	EXPECT_EQ(gen->save_storage[1], 0x56);
	EXPECT_EQ(gen->save_storage[2], 0x00);

	rig_write_b(rig, 0xA130F1, 3);          // write-protected: still visible
	rig_write_w(rig, 0x200000, 0xAAAA);
	rig_write_b(rig, 0x200001, 0xBB);
	EXPECT_EQ(rig_read_w(rig, 0x200000), 0xFF34);

	rig_write_b(rig, 0xA130F1, 0);          // ROM back, with the banks last written
	EXPECT_EQ(bank_at(rig, 4), 0xC004);
	EXPECT_EQ(bank_at(rig, 6), 0xC008);
	EXPECT_EQ(bank_at(rig, 7), 0xC007);
	rig_write_w(rig, 0x200000, 0x9999);     // ROM: dropped, and no save RAM write
	EXPECT_EQ(gen->save_storage[0], 0x34);

	// A bank register written while save RAM is in puts ROM back into its window.
	rig_write_b(rig, 0xA130F1, 1);
	rig_write_b(rig, 0xA1300F, 18);         // register 7 = 18, wraps to 2
	EXPECT_EQ(rig_read_w(rig, 0x200000), 0xFF34);
	EXPECT_EQ(bank_at(rig, 7), 0xC002);
	rig_write_b(rig, 0xA130F1, 0);
	EXPECT_EQ(bank_at(rig, 7), 0xC002);
	rig_free(rig);
}

// Save RAM inside the ROM area (the save-only mapper from the header) on each
// lane: the window shows ROM until register 0 switches save RAM in, and the
// storage holds the bytes in the order the save file keeps them.
TEST(SegaMapper, SaveRamLanesAndStorageOrder)
{
	struct lane_case {
		uint8_t  type;
		uint32_t start, end;
		uint16_t word_back;              // read of the word written as 0x1234
		uint8_t  file[4];                // save file bytes after the writes below
	};
	lane_case const cases[] = {
		{SAVE_SRAM_BOTH, 0x200000, 0x20FFFF, 0x1234, {0x12, 0x34, 0x78, 0x56}},
		{SAVE_SRAM_EVEN, 0x200000, 0x20FFFF, 0x12FF, {0x12, 0x78, 0x00, 0x00}},
		{SAVE_SRAM_ODD,  0x200001, 0x20FFFF, 0xFF34, {0x34, 0x56, 0x00, 0x00}},
	};
	for (lane_case const &c : cases) {
		SCOPED_TRACE(c.type);
		uint8_t *rom = banked_image(0x400000);
		test_put_be32(rom, 0x1A4, 0x3FFFFF);
		put_ram_header(rom, c.type, c.start, c.end);
		cart_rig *rig = rig_create(rom, 0x400000, nullptr);
		genesis_context *gen = rig->gen;
		ASSERT_EQ(gen->mapper_type, MAPPER_SEGA_SRAM);
		ASSERT_EQ(gen->save_type, c.type);
		EXPECT_EQ(rig_read_w(rig, 0x200000), 0xB004);   // ROM first
		rig_write_w(rig, 0x200000, 0x1234);
		EXPECT_EQ(gen->save_storage[0] | gen->save_storage[1], 0);

		rig_write_b(rig, 0xA130F1, 1);
		rig_write_w(rig, 0x200000, 0x1234);
		rig_write_b(rig, 0x200003, 0x56);
		rig_write_b(rig, 0x200002, 0x78);
		EXPECT_EQ(rig_read_w(rig, 0x200000), c.word_back);
		EXPECT_EQ(rig_read_b(rig, 0x200000), c.word_back >> 8);
		EXPECT_EQ(rig_read_b(rig, 0x200001), c.word_back & 0xFF);

		// The save file holds big-endian words for both lanes, raw bytes for one.
		std::vector<uint8_t> file(gen->save_storage, gen->save_storage + 4);
		if (c.type == SAVE_SRAM_BOTH) {
			byteswap_rom(4, (uint16_t *)file.data());
		}
		EXPECT_EQ(std::vector<uint8_t>(c.file, c.file + 4), file);

		rig_write_b(rig, 0xA130F1, 0);
		EXPECT_EQ(rig_read_w(rig, 0x200000), 0xB004);
		rig_free(rig);
	}
}

TEST(SegaMapper, DatabaseFullAndSaveOnlyVariants)
{
	char const *db_text =
		"T-77001 {\n name Full\n map {\n"
		"  0 {\n   last 7FFFF\n  }\n"
		"  80000 {\n   device Sega mapper\n   last 3FFFFF\n   offset 80000\n  }\n"
		" }\n}\n"
		"T-77002 {\n name Save only\n map {\n"
		"  0 {\n   last 1FFFFF\n  }\n"
		"  200000 {\n   device Sega mapper\n   variant save-only\n   last 3FFFFF\n   offset 200000\n  }\n"
		" }\n}\n";

	uint8_t *rom = banked_image(0x600000);
	test_product_id(rom, "T-77001");
	put_ram_header(rom, SAVE_SRAM_BOTH, 0x200000, 0x203FFF);
	cart_rig *rig = rig_create(rom, 0x600000, db_text);
	ASSERT_EQ(rig->gen->mapper_type, MAPPER_SEGA);
	EXPECT_EQ(bank_at(rig, 1), 0xC001);
	rig_write_b(rig, 0xA13003, 11);
	rig_write_b(rig, 0xA1300B, 2);
	EXPECT_EQ(bank_at(rig, 1), 0xC00B);
	EXPECT_EQ(bank_at(rig, 5), 0xC002);
	rig_write_b(rig, 0xA130F1, 1);
	rig_write_w(rig, 0x280000, 0xBEEF);
	EXPECT_EQ(rig_read_w(rig, 0x200000), 0xBEEF);   // 16 KB mask
	EXPECT_EQ(bank_at(rig, 2), 0xC002);              // below 0x200000 stays ROM
	rig_write_b(rig, 0xA130F1, 0);
	EXPECT_EQ(bank_at(rig, 5), 0xC002);
	rig_free(rig);

	rom = banked_image(0x400000);
	test_product_id(rom, "T-77002");
	put_ram_header(rom, SAVE_SRAM_ODD, 0x200001, 0x203FFF);
	rig = rig_create(rom, 0x400000, db_text);
	ASSERT_EQ(rig->gen->mapper_type, MAPPER_SEGA);
	EXPECT_EQ(rig_read_w(rig, 0x200000), 0xB004);
	rig_write_b(rig, 0xA130F1, 1);
	rig_write_b(rig, 0x200001, 0x42);
	EXPECT_EQ(rig_read_w(rig, 0x200000), 0xFF42);
	EXPECT_EQ(rig->gen->mapper_temp, (void *)(rig->gen->cart + 0x100000));
	rig_write_b(rig, 0xA130F1, 0);
	EXPECT_EQ(rig_read_w(rig, 0x200000), 0xB004);
	rig_free(rig);
}

// A database save RAM whose size is not a power of two sits behind a mask
// that reaches past it: accesses there stay out of the storage.
TEST(SegaMapper, SaveRamOfAnOddSizeStaysInsideItsStorage)
{
	char const *db_text =
		"T-77003 {\n name Odd save\n SRAM {\n  size 1000\n }\n map {\n"
		"  0 {\n   last 7FFFF\n  }\n"
		"  80000 {\n   device Sega mapper\n   last 3FFFFF\n   offset 80000\n   save {\n    device SRAM\n   }\n  }\n"
		" }\n}\n";
	uint8_t *rom = banked_image(0x400000);
	test_product_id(rom, "T-77003");
	cart_rig *rig = rig_create(rom, 0x400000, db_text);
	genesis_context *gen = rig->gen;
	ASSERT_EQ(gen->save_type, SAVE_SRAM_BOTH);
	ASSERT_EQ(gen->save_size, 1000u);
	ASSERT_EQ(gen->save_ram_mask, 0x3FFu);
	rig_write_b(rig, 0xA130F1, 1);
	rig_write_w(rig, 0x2003E6, 0x1234);                 // bytes 998-999: the last word
	rig_write_w(rig, 0x2003E8, 0x5678);                 // past the storage: dropped
	rig_write_b(rig, 0x2003FF, 0x9A);
	EXPECT_EQ(rig_read_w(rig, 0x2003E6), 0x1234);
	EXPECT_EQ(rig_read_w(rig, 0x2003E8), 0xFFFF);
	EXPECT_EQ(rig_read_b(rig, 0x2003FF), 0xFF);
	EXPECT_EQ(rig_read_w(rig, 0x2803E6), 0x1234);       // mirrored through the mask
	rig_free(rig);
}

namespace {

// A 2 MB image with "SEGA SSF": banks 0-3 carry markers.
cart_rig *ssf_rig()
{
	uint8_t *rom = banked_image(0x200000);
	test_put(rom, 0x100, "SEGA SSF        ");
	test_put_be32(rom, 0x1A4, 0x1FFFFF);
	return rig_create(rom, 0x200000, nullptr);
}

} // namespace

TEST(SegaMapper, SsfRegistersRamModeAndIdRead)
{
	cart_rig *rig = ssf_rig();
	genesis_context *gen = rig->gen;
	ASSERT_EQ(gen->mapper_type, MAPPER_SEGA_SSF);
	rig_write_w(rig, 0xA130F0, 0x0003);           // no bit 15: dropped
	EXPECT_EQ(bank_at(rig, 0), 0xC000);
	rig_write_w(rig, 0xA130F0, 0x8003);
	EXPECT_EQ(bank_at(rig, 0), 0xC003);
	EXPECT_EQ(gen->bank_regs[8], 0x80);
	rig_write_w(rig, 0xA13002, 2);                // below 0xA130F0: ignored
	EXPECT_EQ(bank_at(rig, 1), 0xC001);
	rig_write_w(rig, 0xA130F2, 0x22);             // bits 0-4 only
	EXPECT_EQ(bank_at(rig, 1), 0xC002);
	rig_write_b(rig, 0xA130FF, 1);                // odd byte: register 7
	EXPECT_EQ(bank_at(rig, 7), 0xC001);
	rig_write_b(rig, 0xA130F4, 3);                // even byte: ignored
	EXPECT_EQ(bank_at(rig, 2), 0xC002);
	rig_write_b(rig, 0xA130F0, 0x80);             // high byte with the low byte kept
	EXPECT_EQ(bank_at(rig, 0), 0xC003);

	EXPECT_EQ(rig_read_w(rig, 0xA130E4), 0x0002);
	EXPECT_EQ(rig_read_b(rig, 0xA130E5), 0x02);
	rig->m68k->last_prefetch_address = 0x1234;     // open bus: the word there
	EXPECT_EQ(rig_read_w(rig, 0xA13010), 0xC003);
	EXPECT_EQ(rig_read_b(rig, 0xA13011), 0x03);
	EXPECT_EQ(rig_read_b(rig, 0xA13010), 0xC0);

	// A 2 MB image shows bank 0 in windows 4-7 until they are switched.
	EXPECT_EQ(bank_at(rig, 6), 0xC000);
	rig_write_w(rig, 0xA130FC, 6);                // bank 6: past the image, zeros
	rig_write_w(rig, 0x300000, 0x1111);           // RAM mode off: ROM
	EXPECT_EQ(rig_read_w(rig, 0x300000), 0x0000);
	rig_write_w(rig, 0xA130F0, 0xA000);           // RAM mode, window 0 = bank 0
	EXPECT_EQ(gen->bank_regs[8], 0xA0);
	rig_write_w(rig, 0x300000, 0x1111);
	rig_write_b(rig, 0x300003, 0x22);
	rig_write_b(rig, 0x000102, 0x33);
	EXPECT_EQ(rig_read_w(rig, 0x300000), 0x1111);
	EXPECT_EQ(rig_read_w(rig, 0x300002), 0x0022);
	EXPECT_EQ(rig_read_w(rig, 0x000102), 0x3341);  // "GA" of "SEGA" -> 0x33 'A'
	rig_write_w(rig, 0xA130F0, 0x8000);
	rig_write_w(rig, 0x300000, 0x5555);
	EXPECT_EQ(rig_read_w(rig, 0x300000), 0x1111);
	// The save RAM is the last 256 KB of the 16 MB image.
	EXPECT_EQ(gen->save_storage, (uint8_t *)gen->cart + 0xFC0000);
	rig_free(rig);
}

// ---- save-state section -----------------------------------------------------------

namespace {

std::vector<uint8_t> mapper_section(genesis_context *gen)
{
	serialize_buffer buf;
	init_serialize(&buf);
	start_section(&buf, SECTION_MAPPER);
	cart_serialize(gen, &buf);
	end_section(&buf);
	std::vector<uint8_t> out(buf.data, buf.data + buf.size);
	free(buf.data);
	return out;
}

// Loads sections in report mode as a running machine does; false when refused.
bool load_mapper_section(genesis_context *gen, std::vector<uint8_t> data)
{
	deserialize_buffer buf;
	init_deserialize(&buf, data.data(), data.size());
	buf.report_shortage = 1;
	register_section_handler(&buf, cart_deserialize, gen, SECTION_MAPPER);
	bool ok = load_all_sections(&buf);
	free_section_handlers(&buf);
	return ok;
}

std::vector<uint8_t> raw_section(std::vector<uint8_t> const &payload)
{
	// sized first and copied: g++ 12 warns falsely on vector::insert here
	std::vector<uint8_t> out(6 + payload.size());
	uint8_t const head[6] = {0, SECTION_MAPPER, 0, 0, 0, (uint8_t)payload.size()};
	std::copy(head, head + 6, out.begin());
	std::copy(payload.begin(), payload.end(), out.begin() + 6);
	return out;
}

} // namespace

TEST(SegaMapperState, SegaRoundTripKeepsSaveRamSwitchedIn)
{
	cart_rig *saved = sega_header_rig();
	rig_write_b(saved, 0xA1300B, 9);   // register 5
	rig_write_b(saved, 0xA13003, 6);   // register 1
	rig_write_b(saved, 0xA130F1, 1);
	std::vector<uint8_t> state = mapper_section(saved->gen);
	ASSERT_EQ(state.size(), 6u + 9u);
	EXPECT_EQ(state[6], MAPPER_SEGA);

	cart_rig *fresh = sega_header_rig();
	fresh->gen->save_storage[0] = 0x5A;
	ASSERT_TRUE(load_mapper_section(fresh->gen, state));
	EXPECT_EQ(0, memcmp(fresh->gen->bank_regs, saved->gen->bank_regs, 8));
	EXPECT_EQ(bank_at(fresh, 1), 0xC006);
	EXPECT_EQ(rig_read_w(fresh, 0x200000), 0xFF5A);   // save RAM, not ROM
	EXPECT_EQ(rig_read_w(fresh, 0x280000), 0xFF5A);
	rig_write_b(fresh, 0xA130F1, 0);
	EXPECT_EQ(bank_at(fresh, 5), 0xC009);

	// And the reverse: a state with ROM in, loaded while save RAM is in.
	rig_write_b(saved, 0xA130F1, 0);
	state = mapper_section(saved->gen);
	rig_write_b(fresh, 0xA130F1, 1);
	ASSERT_TRUE(load_mapper_section(fresh->gen, state));
	EXPECT_EQ(bank_at(fresh, 4), 0xC004);
	EXPECT_EQ(bank_at(fresh, 5), 0xC009);
	rig_free(saved);
	rig_free(fresh);
}

TEST(SegaMapperState, SsfRoundTripRestoresAllWindowsAndRamMode)
{
	cart_rig *saved = ssf_rig();
	rig_write_w(saved, 0xA130F0, 0xA002);
	for (uint32_t r = 1; r < 8; r++) {
		rig_write_w(saved, 0xA130F0 + r * 2, (r * 5) & 3);
	}
	std::vector<uint8_t> state = mapper_section(saved->gen);
	ASSERT_EQ(state.size(), 6u + 10u);

	cart_rig *fresh = ssf_rig();
	ASSERT_TRUE(load_mapper_section(fresh->gen, state));
	for (uint32_t w = 0; w < 8; w++) {
		EXPECT_EQ(bank_at(fresh, w), bank_at(saved, w)) << "window " << w;
	}
	EXPECT_EQ(0, memcmp(fresh->gen->bank_regs, saved->gen->bank_regs, 9));
	rig_write_w(fresh, 0x000000, 0x4321);          // RAM mode came back
	EXPECT_EQ(rig_read_w(fresh, 0x000000), 0x4321);

	// A state made before any register-0 word was accepted puts window 0 back
	// on bank 0 and RAM mode off, though the bus would drop such a word.
	cart_rig *untouched = ssf_rig();
	state = mapper_section(untouched->gen);
	ASSERT_TRUE(load_mapper_section(fresh->gen, state));
	EXPECT_EQ(bank_at(fresh, 0), 0xC000);
	EXPECT_EQ(fresh->gen->bank_regs[8], 0);
	rig_write_w(fresh, 0x000000, 0x9999);
	EXPECT_EQ(rig_read_w(fresh, 0x000000), 0xB000);
	rig_free(saved);
	rig_free(fresh);
	rig_free(untouched);
}

TEST(SegaMapperState, MismatchedTruncatedAndEmptySections)
{
	cart_rig *rig = sega_header_rig();
	genesis_context *gen = rig->gen;
	rig_write_b(rig, 0xA1300B, 9);
	uint8_t before[9];
	memcpy(before, gen->bank_regs, 9);

	// A save-only state into a full Sega mapper: skipped with the warning.
	register_log_handler(lib_log_handler);
	last_warning[0] = 0;
	EXPECT_TRUE(load_mapper_section(gen, raw_section({MAPPER_SEGA_SRAM, 1, 2, 2, 2, 2, 2, 2, 2})));
	EXPECT_STREQ(last_warning, "Mapper type mismatch, skipping load of mapper state");
	EXPECT_EQ(0, memcmp(before, gen->bank_regs, 9));

	// A payload that ends early is refused and applies nothing.
	last_warning[0] = 0;
	EXPECT_FALSE(load_mapper_section(gen, raw_section({MAPPER_SEGA, 1, 2, 2})));
	EXPECT_EQ(0, memcmp(before, gen->bank_regs, 9));
	EXPECT_EQ(bank_at(rig, 5), 0xC009);
	EXPECT_EQ(bank_at(rig, 4), 0xC004);
	register_log_handler(nullptr);

	// An empty section (a machine without a mapper wrote it) changes nothing.
	EXPECT_TRUE(load_mapper_section(gen, raw_section({})));
	EXPECT_EQ(0, memcmp(before, gen->bank_regs, 9));

	// A plain cartridge writes an empty section; so does a non-Mega Drive machine.
	uint8_t *rom = banked_image(0x80000);
	cart_rig *plain = rig_create(rom, 0x80000, nullptr);
	EXPECT_EQ(mapper_section(plain->gen).size(), 6u);
	gen->header.type = SYSTEM_32X;
	EXPECT_EQ(mapper_section(gen).size(), 6u);
	rig_free(plain);
	rig_free(rig);
}

TEST(SegaMapperState, FullMapperStateLoadsIntoSaveOnlyMachine)
{
	cart_rig *full = sega_header_rig();
	rig_write_b(full, 0xA130F1, 1);
	std::vector<uint8_t> state = mapper_section(full->gen);

	uint8_t *rom = banked_image(0x400000);
	test_put_be32(rom, 0x1A4, 0x3FFFFF);
	put_ram_header(rom, SAVE_SRAM_BOTH, 0x200000, 0x20FFFF);
	cart_rig *save_only = rig_create(rom, 0x400000, nullptr);
	ASSERT_EQ(save_only->gen->mapper_type, MAPPER_SEGA_SRAM);
	save_only->gen->save_storage[0] = 0x77;
	ASSERT_TRUE(load_mapper_section(save_only->gen, state));
	EXPECT_EQ(rig_read_w(save_only, 0x200000), 0x0077);
	rig_free(full);
	rig_free(save_only);
}

// ---- programs ---------------------------------------------------------------------

// Translated code of a window is dropped when its bank changes: the second
// call runs the routine of the new bank.
TEST(SegaMapperProgram, BankSwitchRetranslatesTheWindow)
{
	std::vector<uint8_t> program = test_program("sega_mapper_banks");
	std::vector<uint8_t> stub = test_program("sega_mapper_stub");
	ASSERT_FALSE(program.empty());
	ASSERT_EQ(stub.size(), 40u);
	uint8_t *rom = banked_image(0x500000);
	rig_put_program(rom, 0, program);
	test_put_be32(rom, 0x1A4, 0x3FFFFF);
	for (uint32_t bank = 0; bank < 10; bank++) {
		memcpy(rom + bank * 0x80000 + 0x1000, stub.data() + bank * 4, 4);
	}
	cart_rig *rig = rig_create(rom, 0x500000, nullptr);
	ASSERT_EQ(rig->gen->mapper_type, MAPPER_SEGA);
	ASSERT_TRUE(rig_run_program(rig, 1000000));
	EXPECT_EQ(rig_read_w(rig, RIG_RESULT), 1);
	EXPECT_EQ(rig_read_w(rig, RIG_RESULT + 2), 5);
	rig_free(rig);
}

// In RAM mode a write over code that has run changes what runs next.
TEST(SegaMapperProgram, SsfRamModeRewritesCode)
{
	std::vector<uint8_t> program = test_program("sega_mapper_ssf");
	ASSERT_FALSE(program.empty());
	uint8_t *rom = test_image(0x80000);
	rig_put_program(rom, 0, program);
	cart_rig *rig = rig_create(rom, 0x80000, nullptr);
	ASSERT_EQ(rig->gen->mapper_type, MAPPER_SEGA_SSF);
	ASSERT_TRUE(rig_run_program(rig, 1000000));
	EXPECT_EQ(rig_read_w(rig, RIG_RESULT), 1);
	EXPECT_EQ(rig_read_w(rig, RIG_RESULT + 2), 2);
	EXPECT_EQ(rig_read_w(rig, RIG_RESULT + 4), 2);
	rig_free(rig);
}

// ---- 32X forms --------------------------------------------------------------------

namespace {

s32x_cart_view mapper_view;

s32x_cart_view mapper_test_view(genesis_context *)
{
	return mapper_view;
}

} // namespace

TEST(SegaMapper32x, SaveRamAndBankableFormsFollowTheAdapter)
{
	uint8_t *rom = banked_image(0x400000);
	test_put_be32(rom, 0x1A4, 0x3FFFFF);
	put_ram_header(rom, SAVE_SRAM_BOTH, 0x200000, 0x20FFFF);
	cart_rig *rig = rig_create(rom, 0x400000, nullptr);
	genesis_context *gen = rig->gen;
	void *ctx = rig->m68k;
	gen->s32x = gen;                                  // attached (the forms only test the pointer)
	s32x_get_cart_view = mapper_test_view;
	gen->bank_regs[0] = SRAM_SWITCHED_IN;

	struct form_case {
		s32x_cart_view view;
		bool plain;          // save RAM forms act
		bool bankable_read;
		bool bankable_write;
	};
	form_case const cases[] = {
		{{0, 0, 0}, true, false, false},
		{{1, 1, 2}, true, false, false},
		{{1, 0, 0}, false, true, false},
		{{1, 0, 2}, false, true, true},
	};
	for (form_case const &c : cases) {
		SCOPED_TRACE(c.view.aden * 100 + c.view.rv * 10 + c.view.bank);
		mapper_view = c.view;
		memset(gen->save_storage, 0, 8);
		s32x_write_sram_area_w(0, ctx, 0x1111);
		s32x_write_sram_area_b(3, ctx, 0x22);
		s32x_write_bankable_w(4, ctx, 0x3333);
		s32x_write_bankable_b(7, ctx, 0x44);
		EXPECT_EQ(read_sram_w(0, ctx), c.plain ? 0x1111 : 0);
		EXPECT_EQ(read_sram_w(2, ctx), c.plain ? 0x0022 : 0);
		EXPECT_EQ(read_sram_w(4, ctx), c.bankable_write ? 0x3333 : 0);
		EXPECT_EQ(read_sram_w(6, ctx), c.bankable_write ? 0x0044 : 0);
		gen->save_storage[1] = 0x5A;
		EXPECT_EQ(s32x_read_sram_w(0, ctx), c.plain ? read_sram_w(0, ctx) : 0xFFFF);
		EXPECT_EQ(s32x_read_sram_b(0, ctx), c.plain ? 0x5A : 0xFF);
		EXPECT_EQ(s32x_read_bankable_w(0, ctx), c.bankable_read ? read_sram_w(0, ctx) : 0xFFFF);
		EXPECT_EQ(s32x_read_bankable_b(0, ctx), c.bankable_read ? 0x5A : 0xFF);
	}

	// Register 0 parks the pointer of the row the cartridge is seen through:
	// the plain row (index S), or the bank window one slot below it.
	gen->mapper_start_index = 3;
	void **ptrs = rig->m68k->mem_pointers;
	uint8_t plain_row[2], window_row[2];
	ptrs[3] = plain_row;
	ptrs[2] = window_row;
	gen->mapper_temp = nullptr;
	mapper_view = {0, 0, 0};
	s32x_write_bank_reg_b(0xF1, ctx, 1);
	EXPECT_EQ(ptrs[3], nullptr);
	EXPECT_EQ(gen->mapper_temp, plain_row);
	s32x_write_bank_reg_b(0xF0, ctx, 0);              // even byte: ignored
	EXPECT_EQ(ptrs[3], nullptr);
	s32x_write_bank_reg_w(0xF0, ctx, 0);
	EXPECT_EQ(ptrs[3], plain_row);
	EXPECT_EQ(gen->mapper_temp, nullptr);
	mapper_view = {1, 0, 0};                          // windows, lower bank: nothing moves
	s32x_write_bank_reg_w(0, ctx, 1);
	EXPECT_EQ(ptrs[3], plain_row);
	EXPECT_EQ(ptrs[2], window_row);
	EXPECT_EQ(gen->bank_regs[0], 1);
	mapper_view = {1, 0, 2};
	s32x_write_bank_reg_w(0, ctx, 1);
	EXPECT_EQ(ptrs[2], nullptr);
	EXPECT_EQ(gen->mapper_temp, window_row);
	s32x_write_bank_reg_w(0x0A, ctx, 0x77);           // other registers: stored only
	EXPECT_EQ(gen->bank_regs[5], 0x77);
	EXPECT_EQ(ptrs[2], nullptr);
	s32x_write_bank_reg_w(0, ctx, 0);
	EXPECT_EQ(ptrs[2], window_row);

	s32x_get_cart_view = nullptr;
	gen->s32x = nullptr;
	rig_free(rig);
}
