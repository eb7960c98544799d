// The small bank-switching cartridges (Realtec, multi-game, Wukong, Radica)
// and the XBAND cartridge on machines built by the real allocator: banks as
// the 68000 reads them, registers, and their mapper state through the
// machine's serialize and deserialize slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/serialize.h"
#include "core/tern.h"
#include "core/util.h"
#include "genesis/realtec.h"
#include "genesis/sega_mapper.h"
#include "genesis/xband.h"
#include "cart_fixture.h"
#include "genesis/romdb.h"
#include "genesis_program.h"
#include "core/libretro.h"
#include "common/test_support.h"
#include "romdb_fixture.h"

namespace {

void put16(std::vector<uint8_t> &rom, uint32_t at, uint16_t value)
{
	rom[at] = value >> 8;
	rom[at + 1] = value;
}

// A mapper section holding the type byte alone, as states written before a
// mapper had its payload: it loads and leaves the mapper as it is.
void load_type_only(genesis_context *gen)
{
	uint8_t type = gen->mapper_type;
	deserialize_buffer buf;
	init_deserialize(&buf, &type, 1);
	buf.report_shortage = 1;
	cart_deserialize(&buf, gen);
	EXPECT_EQ(buf.short_read, 0);
}

// ---- Realtec -------------------------------------------------------------------------

// 512 KB with "SEGA" at 0x7E100, each 128 KB bank marked with its number at
// its start and the boot block marked 0xB00B.
std::vector<uint8_t> realtec_image(char const *title)
{
	std::vector<uint8_t> rom(0x80000, 0);
	for (uint32_t bank = 0; bank < 4; bank++) {
		put16(rom, bank * 0x20000, 0xBA00 | bank);
	}
	put16(rom, 0x7E000, 0xB00B);
	memcpy(&rom[0x7E100], "SEGA", 4);
	memcpy(&rom[0x94], title, strlen(title));
	return rom;
}

class Realtec : public CartTest {};

TEST_F(Realtec, DetectionNeedsExactlyHalfAMegabyteAndTheMark)
{
	std::vector<uint8_t> rom = realtec_image("");
	rom.resize(0x100000, 0);
	EXPECT_TRUE(realtec_detect(rom.data(), 0x80000));
	EXPECT_FALSE(realtec_detect(rom.data(), 0x80001));
	EXPECT_FALSE(realtec_detect(rom.data(), 0x7FFFF));
	rom[0x7E103] = 'a';
	EXPECT_FALSE(realtec_detect(rom.data(), 0x80000));
}

TEST_F(Realtec, NameFromTheHeaderArea)
{
	struct {
		char const *title;
		char const *name;
	} const cases[] = {
		{"  :: BALL GAME   ", "BALL GAME"},
		{"  :PUZZLE  SOFTWARE INC", "PUZZLE  SOFTW"},
		{"", "Realtec Game"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.title);
		build(realtec_image(c.title));
		ASSERT_EQ(gen->mapper_type, MAPPER_REALTEC);
		EXPECT_STREQ(gen->header.info.name, c.name);
	}
}

TEST_F(Realtec, BootBlockThenRegisterBanks)
{
	build(realtec_image("GAME"));
	// Power-on: the last 8 KB mirrored over the whole cartridge space.
	for (uint32_t at : {0x0u, 0x2000u, 0x7E000u, 0x3FE000u}) {
		EXPECT_EQ(rw(at), 0xB00B) << std::hex << at;
	}
	struct {
		uint8_t  regs[3];
		uint32_t address;
		uint16_t word;
	} const cases[] = {
		{{0, 4, 0}, 0x20000, 0xBA01},    // the first 512 KB
		{{0, 4, 0}, 0xE0000, 0xBA03},    // repeated every 512 KB
		{{0, 1, 1}, 0x00000, 0xBA01},    // 0x20000-0x3FFFF four times
		{{0, 1, 1}, 0x60000, 0xBA01},
		{{0, 3, 0}, 0x40000, 0xBA02},    // 384 KB: the rest is the bank's first 128 KB
		{{0, 3, 0}, 0x60000, 0xBA00},
		{{0, 2, 3}, 0x20000, 0xBA00},    // a bank past the end continues at the start
		{{0, 0, 0}, 0x20000, 0xBA01},    // length 0 is 512 KB
	};
	for (auto const &c : cases) {
		for (uint32_t r = 0; r < 3; r++) {
			wb(0x400000 + r * 0x2000, c.regs[r]);
		}
		EXPECT_EQ(rw(c.address), c.word) << int(c.regs[1]) << "," << int(c.regs[2]) << " at " << std::hex
		                                 << c.address;
	}
	// Odd bytes and offsets past register 2 change nothing; a word uses its high byte.
	wb(0x400001, 1);
	wb(0x402001, 1);
	wb(0x406000, 1);
	EXPECT_EQ(rw(0x20000), 0xBA01);
	ww(0x402000, 0x0100);
	EXPECT_EQ(rw(0x20000), 0xBA00);
}

TEST_F(Realtec, RegistersRoundTripThroughTheState)
{
	build(realtec_image("GAME"));
	load_type_only(gen);
	EXPECT_EQ(rw(0), 0xB00B);
	wb(0x402000, 1);
	wb(0x404000, 2);
	std::vector<uint8_t> state = save_state();
	wb(0x402000, 4);
	wb(0x404000, 0);
	EXPECT_EQ(rw(0), 0xBA00);
	load_state(state);
	EXPECT_EQ(rw(0), 0xBA02);
	EXPECT_EQ(rw(0x20000), 0xBA02);
}

// ---- multi-game, Wukong, Radica ---------------------------------------------------------

char const *const mapper_db =
	"KTMULTI {\n name Multi test\n map {\n  0 {\n   device multi-game\n   last 3FFFFF\n  }\n }\n}\n"
	"KTRADICA {\n name Radica test\n map {\n  0 {\n   device radica\n   last 3FFFFF\n  }\n"
	"  A14444 {\n   device RAM\n   size 2\n   last A14445\n  }\n }\n}\n";

// Every 64 KB marked with its number (after the vectors and header).
std::vector<uint8_t> marked_image(uint32_t size, char const *id)
{
	std::vector<uint8_t> rom(size, 0);
	for (uint32_t at = 0x10000; at < size; at += 0x10000) {
		put16(rom, at, at >> 16);
	}
	put16(rom, 0x1000, 0);
	memcpy(&rom[0x180], "GM ", 3);
	memcpy(&rom[0x183], id, strlen(id));
	return rom;
}

class SmallMappers : public CartTest {};

TEST_F(SmallMappers, MultiGameSelectsByAddress)
{
	use_db(mapper_db);
	std::vector<uint8_t> rom = marked_image(0x400000, "KTMULTI");
	build(rom);
	ASSERT_EQ(gen->mapper_type, MAPPER_MULTI_GAME);
	EXPECT_EQ(rw(0x50000), 5);
	wb(0xA13005, 0x99);
	EXPECT_EQ(rw(0x00000), 5);
	EXPECT_EQ(rw(0x10000), 6);
	wb(0xA13005, 0);                    // the value never matters
	EXPECT_EQ(rw(0x00000), 5);
	ww(0xA13010, 0xFF00);               // the word form: its address too
	EXPECT_EQ(rw(0x00000), 0x10);
	wb(0xA1303F, 0);                    // the last bank runs into the second copy
	EXPECT_EQ(rw(0x00000), 0x3F);
	EXPECT_EQ(rw(0x10000), 0x00);
	EXPECT_EQ(rw(0x20000), 0x01);

	wb(0xA13007, 0);
	std::vector<uint8_t> state = save_state();
	wb(0xA13000, 0);
	EXPECT_EQ(rw(0x10000), 1);
	load_state(state);
	EXPECT_EQ(rw(0x10000), 8);
	EXPECT_EQ(gen->bank_regs[0], 7);
	load_type_only(gen);
	EXPECT_EQ(rw(0x10000), 8);

	// A small image's copy cannot hold a window starting past its start.
	build(marked_image(0x100000, "KTMULTI"));
	wb(0xA13001, 0);
	EXPECT_EQ(rw(0x10000), 1);
}

TEST_F(SmallMappers, WukongMovesTheUpperWindow)
{
	// The built-in database's entry, found by the product id.
	std::vector<uint8_t> rom = marked_image(0x400000, "SF-002");
	put16(rom, 0x1000, 0x0001);
	put16(rom, 0x201000, 0x0201);
	build(rom);
	ASSERT_EQ(gen->mapper_type, MAPPER_SFT_WUKONG);
	EXPECT_EQ(rw(0x201000), 0x0201);
	testing::internal::CaptureStdout();
	wb(0x000001, 0x80);
	EXPECT_EQ(rw(0x201000), 0x0001);
	wb(0x000000, 0x00);                 // even: ignored
	EXPECT_EQ(rw(0x201000), 0x0001);
	wb(0x000001, 0x00);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(rw(0x201000), 0x0201);
	EXPECT_EQ(out, "wukong mapper write: 1 - 80\nwukong mapper write: 1 - 0\n");
}

TEST_F(SmallMappers, RadicaWindowsFollowTheBank)
{
	use_db(mapper_db);
	build(marked_image(0x400000, "KTRADICA"));
	ASSERT_EQ(gen->mapper_type, MAPPER_RADICA);
	EXPECT_EQ(rw(0x10000), 1);          // bank 0 from power-on
	EXPECT_EQ(rb(0xA13002), 0xFF);      // a read selects bank 2
	EXPECT_EQ(rw(0x00000), 1);
	EXPECT_EQ(rw(0x10000), 1);
	EXPECT_EQ(rw(0x20000), 3);
	EXPECT_EQ(rw(0x3F0000), 0x3F);
	EXPECT_EQ(rw(0xA13080), 0xFFFF);    // bank 0x00 again
	EXPECT_EQ(rw(0x10000), 1);
	wb(0xA1307F, 0);                    // bank 0x7E
	EXPECT_EQ(rw(0x3F0000), 0x3F);      // the last 64 KB whatever the bank
	EXPECT_EQ(rw(0x200000), 0x30);      // past the end: the last 1 MB
	EXPECT_EQ(rw(0x00000), 0x3F);

	wb(0xA14444, 0xBE);
	wb(0xA14445, 0xEF);
	wb(0xA13010, 0);
	std::vector<uint8_t> state = save_state();
	wb(0xA13000, 0);
	wb(0xA14444, 0);
	load_state(state);
	EXPECT_EQ(gen->bank_regs[0], 0x10);
	EXPECT_EQ(rw(0x00000), 8);
	EXPECT_EQ(rw(0xA14444), 0xBEEF);
}

// A running Radica cartridge is put back to bank 0 by a reset: its program
// switches banks, the console is reset, and it boots again from bank 0.
class RadicaProgram : public GenesisProgram {
protected:
	void TearDown() override
	{
		GenesisProgram::TearDown();
		romdb_use_db(kept);
		tern_free(tree);
	}
	bool run_until_done()
	{
		for (int i = 0; i < 30 && ram_word(0x10) != 0xD0DE; i++) {
			frames(1);
		}
		return ram_word(0x10) == 0xD0DE;
	}
	tern_node *tree = nullptr;
	tern_node *kept = nullptr;
};

TEST_F(RadicaProgram, ResetReturnsToBankZero)
{
	std::vector<uint8_t> rom = test_program("radica_reset");
	ASSERT_FALSE(rom.empty());
	rom.resize(0x400000, 0);
	memcpy(&rom[0x180], "GM KTRADICA", 11);
	tree = test_db(mapper_db);
	kept = romdb_use_db(tree);
	ASSERT_TRUE(load({}, cartridge_file(rom, "radica.bin")));
	ASSERT_EQ(gen->mapper_type, MAPPER_RADICA);
	ASSERT_TRUE(run_until_done());
	EXPECT_EQ(ram_word(2), 1);
	EXPECT_EQ(gen->bank_regs[0], 0x20);
	gen->work_ram[0x10 / 2] = 0;
	retro_reset();
	ASSERT_TRUE(run_until_done());
	EXPECT_EQ(ram_word(0), 0);          // not the other bank's vectors
	EXPECT_EQ(ram_word(2), 2);
}

// ---- XBAND ------------------------------------------------------------------------------------

TEST(XbandDetect, ProductAreaNameAndJump)
{
	struct {
		uint32_t    size;
		char const *mark;         // at 8
		bool        jump;         // 0x4E 0xF9 at 0x100
		uint32_t    product;      // a non-zero byte there, 0 none
		bool        xband;
	} const cases[] = {
		{0x200, "DAVE", false, 0, true},
		{0x1FF, "DAVE", false, 0, false},
		{0x80000, "DAVE", false, 0x18B, false},
		{0x80000, "", true, 0, true},
		{0x7FFFF, "", true, 0, false},
		{0x80000, "", false, 0, false},
		{0x100000, "", true, 0x180, false},
	};
	std::vector<uint8_t> rom(0x100000);
	for (auto const &c : cases) {
		std::fill(rom.begin(), rom.end(), 0);
		memcpy(&rom[8], c.mark, strlen(c.mark));
		if (c.jump) {
			rom[0x100] = 0x4E;
			rom[0x101] = 0xF9;
		}
		if (c.product) {
			rom[c.product] = 'G';
		}
		EXPECT_EQ(xband_detect(rom.data(), c.size), c.xband) << std::hex << c.size << " " << c.product;
	}
}

// A 1 MB XBAND image: "DAVE" at 8, words marked at 0x1000 and 0x11000.
std::vector<uint8_t> xband_image()
{
	std::vector<uint8_t> rom(0x100000, 0);
	put16(rom, 0, 0x00FF);
	put16(rom, 2, 0xFE00);
	memcpy(&rom[8], "DAVE", 4);
	put16(rom, 0x1000, 0x1234);
	put16(rom, 0x11000, 0x5678);
	return rom;
}

class Xband : public CartTest {};

enum : uint32_t { XREG = 0x3BC001 };

TEST_F(Xband, DescriptionMirrorsAndRegisterDefaults)
{
	build(xband_image());
	ASSERT_EQ(gen->mapper_type, MAPPER_XBAND);
	EXPECT_STREQ(gen->header.info.name, "XBAND");
	EXPECT_EQ(gen->header.info.regions, REGION_J | REGION_U | REGION_E);
	EXPECT_EQ(gen->save_type, SAVE_SRAM_BOTH);
	EXPECT_EQ(gen->save_size, 0x10000u);
	std::vector<uint8_t> zero(0x10000, 0);
	EXPECT_EQ(memcmp(gen->save_storage, zero.data(), zero.size()), 0);   // no save loaded: blank RAM
	EXPECT_EQ(rw(0x1000), 0x1234);
	EXPECT_EQ(rw(0x101000), 0x1234);    // a 1 MB image twice over 2 MB

	struct {
		uint32_t reg;
		int      write;                 // -1: read only
		uint8_t  reads;
	} const regs[] = {
		{0x7D, -1, 0x80}, {0xB4, -1, 0x7F}, {0xDE, -1, 0x08}, {0x00, -1, 0x00},
		{0xDB, 0xFF, 0x7F}, {0xDD, 0xFF, 0x7F}, {0xDF, 0x01, 0x00}, {0xDF, 0xFF, 0xFE}, {0x10, 0xA5, 0xA5},
	};
	for (auto const &r : regs) {
		if (r.write >= 0) {
			wb(XREG + 2 * r.reg, r.write);
		}
		EXPECT_EQ(rb(XREG + 2 * r.reg), r.reads) << std::hex << r.reg;
	}
	testing::internal::CaptureStdout();
	EXPECT_EQ(rb(0x3BFF01), 0x5D);
	wb(0x3BC000, 1);                    // even: ignored
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(rb(XREG), 0x00);
	EXPECT_NE(out.find("Unhandled register read from address 3BFF01"), std::string::npos) << out;
	EXPECT_NE(out.find("Ignoring write to even address 3BC000: 1"), std::string::npos) << out;
	EXPECT_EQ(rw(XREG + 2 * 0x7D - 1) & 0xFF, 0x80);
}

TEST_F(Xband, RamAndRomSwap)
{
	build(xband_image());
	wb(0x200001, 0x42);
	EXPECT_EQ(rb(0x200001), 0x42);
	testing::internal::CaptureStdout();
	wb(0x210001, 0x43);                 // RAM writes repeat every 64 KB ...
	wb(0x001001, 0x99);                 // ... but ROM takes none
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(rb(0x200001), 0x43);
	EXPECT_EQ(rb(0x210001), 0x00);      // reads there still come from the image area
	EXPECT_EQ(rw(0x1000), 0x1234);
	EXPECT_EQ(out, "Unhandled write to cartridge area 1001: 99\n");
	ww(0x200010, 0xCAFE);
	EXPECT_EQ(rw(0x200010), 0xCAFE);

	wb(0x3BFE03, 0x04);                 // RAM low, the cartridge at 0x200000
	EXPECT_EQ(rb(0x3BFE03), 0x04);
	EXPECT_EQ(rb(0x000001), 0x43);
	EXPECT_EQ(rw(0x000010), 0xCAFE);
	EXPECT_EQ(rw(0x011000), 0x5678);    // the rest of the low 2 MB: the image area
	EXPECT_EQ(rw(0x201000), 0x1234);
	EXPECT_EQ(rw(0x211000), 0x5678);    // image area 0x011000
	wb(0x000003, 0x44);
	EXPECT_EQ(rb(0x000003), 0x44);

	ww(0x182, 0x0000);                  // the control register at 0x183 too
	EXPECT_EQ(rw(0x1000), 0x1234);
	EXPECT_EQ(rb(0x200003), 0x44);
}

TEST_F(Xband, RegistersRoundTripThroughTheState)
{
	build(xband_image());
	load_type_only(gen);
	EXPECT_EQ(rb(XREG + 2 * 0x7D), 0x80);
	for (uint32_t r = 0; r < 0xE0; r++) {
		wb(XREG + 2 * r, r * 7 + 1);
	}
	wb(0x3BFE01, 0x5A);
	wb(0x3BFE03, 0x04);
	std::vector<uint8_t> before;
	for (uint32_t r = 0; r < 0xE0; r++) {
		before.push_back(rb(XREG + 2 * r));
	}
	std::vector<uint8_t> state = save_state();
	for (uint32_t r = 0; r < 0xE0; r++) {
		wb(XREG + 2 * r, 0);
	}
	wb(0x3BFE01, 0);
	wb(0x3BFE03, 0);
	load_state(state);
	for (uint32_t r = 0; r < 0xE0; r++) {
		EXPECT_EQ(rb(XREG + 2 * r), before[r]) << std::hex << r;
	}
	EXPECT_EQ(rb(0x3BFE01), 0x5A);
	EXPECT_EQ(rb(0x3BFE03), 0x04);
	EXPECT_EQ(rw(0x201000), 0x1234);    // swapped again
}

// On a console with TMSS the cartridge rows first show the TMSS image, whose
// buffer is far smaller than the XBAND record or the Realtec window: the
// cartridges' state must still be their own.
TEST_F(Xband, StateIsItsOwnOnATmssModel)
{
	std::vector<uint8_t> tmss(2048, 0x4E);
	std::string path = test_temp_dir() + "/tmss.bin";
	ASSERT_TRUE(test_write_file(path, tmss.data(), tmss.size()));
	gen_test_config("system\0model\0", "md1va6");
	gen_test_config("system\0tmss_path\0", path.c_str());

	build(xband_image());
	ASSERT_EQ(gen->version_reg & 1, 1);
	EXPECT_EQ(rb(XREG + 2 * 0xDE), tmss[0]);  // the TMSS image answers first
	wb(XREG + 2 * 0x10, 0xA5);                // a write binds the state meanwhile
	unused_write_b(0xA14101, gen->m68k, 1);   // then the cartridge shows
	ASSERT_TRUE(gen->tmss_cart_enabled);
	EXPECT_EQ(rb(XREG + 2 * 0xDE), 0x08);
	wb(XREG + 2 * 0x10, 0xA5);
	EXPECT_EQ(rb(XREG + 2 * 0x10), 0xA5);
	wb(0x3BFE03, 0x04);
	EXPECT_EQ(rb(0x3BFE03), 0x04);

	build(realtec_image("GAME"));
	ASSERT_EQ(gen->mapper_type, MAPPER_REALTEC);
	wb(0x402000, 1);                          // its registers sit above the TMSS rows
	wb(0x404000, 2);
	unused_write_b(0xA14101, gen->m68k, 1);
	EXPECT_EQ(rw(0x20000), 0xBA02);
	std::vector<uint8_t> state = save_state();
	size_t end = test_identity_at(state);   // the mapper section ends with registers 0-2
	ASSERT_GE(end, 3u);
	EXPECT_EQ(state[end - 3], 0);
	EXPECT_EQ(state[end - 2], 1);
	EXPECT_EQ(state[end - 1], 2);
}

TEST(XbandChain, GameBehindGivesNameRegionsAndHeader)
{
	std::vector<uint8_t> game(0x80000, 0);
	memcpy(&game[0x100], "SEGA MEGA DRIVE ", 16);
	memcpy(&game[0x120], "CHAINED GAME", 12);
	memcpy(&game[0x150], "CHAINED GAME", 12);
	memset(&game[0x1F0], ' ', 16);
	game[0x1F0] = 'E';
	uint8_t *xb = test_image(0x100000);
	std::vector<uint8_t> x = xband_image();
	memcpy(xb, x.data(), x.size());
	uint8_t *lock = test_image(0x80000);
	memcpy(lock, game.data(), game.size());
	tern_node *db = test_db("KTNONE {\n name none\n}\n");
	rom_info alone = configure_rom(db, lock, 0x80000, nullptr, 0, test_base_map, TEST_BASE_ROWS);
	rom_info info = configure_rom(db, xb, 0x100000, lock, 0x80000, test_base_map, TEST_BASE_ROWS);
	EXPECT_EQ(info.mapper_type, MAPPER_XBAND);
	EXPECT_EQ(std::string(info.name), std::string("XBAND - ") + alone.name);
	EXPECT_EQ(info.regions, alone.regions);
	EXPECT_EQ(info.regions, REGION_E);
	ASSERT_NE(info.port2_override, nullptr);
	EXPECT_STREQ(info.port2_override, "xband keyboard");
	uint8_t const *area = info.map[0].buffer;          // host word order
	EXPECT_EQ(area[0x120 ^ 1], 'C');
	EXPECT_EQ(area[0x8 ^ 1], 'D');
	free_rom_info(&alone);
	free_rom_info(&info);
	tern_free(db);
	aligned_free(xb);
	aligned_free(lock);
}


// Behind a lock-on cartridge an image that looks like an XBAND or Realtec
// cartridge is described from its header: its rows read the attached image,
// not buffers of a description that is gone once the build ends.
TEST(XbandChain, LockOnImagesAreNotXbandOrRealtec)
{
	tern_node *db = test_db("KTLOCK {\n name Lock\n map {\n  0 {\n   last 1FFFFF\n  }\n"
	                        "  200000 {\n   device LOCK-ON\n   last 3FFFFF\n  }\n }\n}\n");
	std::vector<uint8_t> realtec = realtec_image("GAME");
	std::vector<uint8_t> xband = xband_image();
	xband.resize(0x80000);
	for (std::vector<uint8_t> const *second : {&realtec, &xband}) {
		uint8_t *rom = test_image(0x80000);
		test_product_id(rom, "KTLOCK");
		uint8_t *lock = test_image(0x80000);
		memcpy(lock, second->data(), 0x80000);
		rom_info info = configure_rom(db, rom, 0x80000, lock, 0x80000, test_base_map, TEST_BASE_ROWS);
		EXPECT_NE(info.mapper_type, MAPPER_REALTEC);
		EXPECT_NE(info.mapper_type, MAPPER_XBAND);
		bool found = false;
		for (uint32_t i = 0; i < info.map_chunks; i++) {
			memmap_chunk const &row = info.map[i];
			if (row.start == 0x200000 && row.buffer) {
				found = true;
				EXPECT_TRUE(row.buffer >= lock && row.buffer < lock + 0x80000);
			}
		}
		EXPECT_TRUE(found);
		free_rom_info(&info);
		aligned_free(rom);
		aligned_free(lock);
	}
	tern_free(db);
}


// A game whose description replaces its image (an SSF header copies it into
// a 16 MB buffer and frees the one it was given) leaves the chained image,
// which the machine keeps, alone.
TEST(XbandChain, GameDescriptionLeavesTheChainedImage)
{
	uint8_t *xb = test_image(0x100000);
	std::vector<uint8_t> x = xband_image();
	memcpy(xb, x.data(), x.size());
	uint8_t *lock = test_image(0x80000);
	memcpy(lock + 0x100, "SEGA SSF        ", 16);
	memcpy(lock + 0x150, "BIG GAME", 8);
	tern_node *db = test_db("KTNONE {\n name none\n}\n");
	rom_info info = configure_rom(db, xb, 0x100000, lock, 0x80000, test_base_map, TEST_BASE_ROWS);
	EXPECT_EQ(info.mapper_type, MAPPER_XBAND);
	EXPECT_EQ(memcmp(lock + 0x100, "SEGA SSF", 8), 0);
	free_rom_info(&info);
	tern_free(db);
	aligned_free(xb);
	aligned_free(lock);
}

}  // namespace
