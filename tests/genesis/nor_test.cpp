// The cartridge NOR flash on machines built by the real allocator: command
// sequences, product id and boot block in both command sets, the page
// buffer's timed commit, the byte lanes, a program that rewrites its own
// code, and a page still programming when the save file is written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/saves.h"
#include "core/tern.h"
#include "genesis/romdb.h"
#include "genesis/nor.h"
#include "genesis_program.h"
#include "cart_fixture.h"
#include "romdb_fixture.h"

namespace {

char const *const nor_db =
	"KTNORB {\n name NOR both\n NOR {\n  size 4194304\n  page_size 128\n  product_id DA45\n  init 00\n }\n"
	" map {\n  0 {\n   device NOR\n   last 3FFFFF\n  }\n }\n}\n"
	"KTNORE {\n name NOR even\n NOR {\n  size 262144\n  page_size 128\n  product_id DA45\n  bus even\n  init 00\n }\n"
	" map {\n  0 {\n   last 3FFFFF\n  }\n  400000 {\n   device NOR\n   last 5FFFFF\n  }\n }\n}\n";

// The both-lanes chip answers from 0 like a MegaWiFi cartridge's; the
// even-lane one is save memory at 0x400000.
enum : uint32_t { FLASH = 0x400000, COMMIT_CLOCKS = 10690, SECTOR_ERASE_CLOCKS = 1342330, CHIP_ERASE_CLOCKS = 5369319 };

// One step of a sequence on the both-lanes chip: a byte written at a
// chip address, a read expected there, or the clock moved on by `value`
// master clocks.
struct nor_step {
	char     op;        // 'w' write, 'r' read, 't' time passes
	uint32_t address;
	uint32_t value;
};

struct nor_case {
	char const           *name;
	std::vector<nor_step> steps;
};

// Writes of the unlock sequence and a command.
std::vector<nor_step> command(uint8_t value)
{
	return {{'w', 0x5555, 0xAA}, {'w', 0x2AAA, 0x55}, {'w', 0x5555, value}};
}

std::vector<nor_step> operator+(std::vector<nor_step> a, std::vector<nor_step> const &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

std::vector<nor_case> const nor_cases = {
	{"product id, unshifted set",
	 command(0x90) + std::vector<nor_step>{{'r', 0, 0xDA}, {'r', 1, 0x45}, {'r', 2, 0xFE}, {'r', 0x10001, 0xFE}} +
	 command(0xF0) + std::vector<nor_step>{{'r', 0, 0x00}, {'r', 1, 0x00}}},
	{"shifted set: 0x90 does nothing, 0x60 enters product id, 0xF0 leaves it",
	 command(0x80) + command(0x90) + std::vector<nor_step>{{'r', 0, 0x00}} + command(0x60) +
	 std::vector<nor_step>{{'r', 0, 0xDA}, {'r', 1, 0x45}} + command(0xF0) + std::vector<nor_step>{{'r', 0, 0x00}}},
	{"boot block reads all ones; a data write leaves it and is dropped",
	 command(0x80) + command(0x40) +
	 std::vector<nor_step>{{'r', 0x10, 0xFF}, {'w', 0x10, 0x12}, {'r', 0x10, 0x00}, {'t', 0, COMMIT_CLOCKS},
	                       {'r', 0x10, 0x00}}},
	{"product id mode drops data writes",
	 command(0x90) + std::vector<nor_step>{{'w', 0x300, 0x77}, {'t', 0, COMMIT_CLOCKS}} + command(0xF0) +
	 std::vector<nor_step>{{'r', 0x300, 0x00}}},
	{"interrupted unlock programs the held 0xAA and the new byte",
	 {{'w', 0x5555, 0xAA}, {'w', 0x5510, 0x34}, {'t', 0, COMMIT_CLOCKS}, {'r', 0x5555, 0xAA}, {'r', 0x5510, 0x34},
	  {'r', 0x5511, 0xFF}}},
	{"unlock interrupted after 0x55 programs both bytes",
	 {{'w', 0x5555, 0xAA}, {'w', 0x2AAA, 0x55}, {'w', 0x2A90, 0x66}, {'t', 0, COMMIT_CLOCKS}, {'r', 0x2A90, 0x66},
	  {'r', 0x2AAA, 0x55}}},
	{"a page commits on the first access once the delay has passed",
	 {{'w', 0x200, 0x5A}, {'w', 0x203, 0xA5}, {'t', 0, COMMIT_CLOCKS - 1}, {'r', 0x200, 0x00}, {'t', 0, 1},
	  {'r', 0x200, 0x5A}, {'r', 0x203, 0xA5}, {'r', 0x201, 0xFF}, {'r', 0x27F, 0xFF}, {'r', 0x280, 0x00}}},
	// This chip unlocks at 0x5555 / 0x2AAA: 0x30 erases a 4 KB sector, 0x50 a
	// 64 KB block, both named by the address they are written to. While
	// busy, reads give DQ7 0 and DQ3 1 with DQ6 and DQ2 toggling, and
	// writes are dropped.
	{"sector erase",
	 std::vector<nor_step>{{'w', 0x1000, 0x11}, {'t', 0, COMMIT_CLOCKS}, {'r', 0x1000, 0x11}, {'w', 0x1F80, 0x33},
	                       {'t', 0, COMMIT_CLOCKS}, {'r', 0x1F80, 0x33}, {'w', 0x2000, 0x44}, {'t', 0, COMMIT_CLOCKS},
	                       {'r', 0x2000, 0x44}} +
	 command(0x80) + std::vector<nor_step>{{'w', 0x5555, 0xAA}, {'w', 0x2AAA, 0x55}, {'w', 0x1234, 0x30}} +
	 std::vector<nor_step>{{'r', 0x1000, 0x4C}, {'r', 0x5555, 0x08}, {'w', 0x1000, 0x99},
	                       {'t', 0, SECTOR_ERASE_CLOCKS - 1}, {'r', 0x1F80, 0x4C}, {'t', 0, 1}, {'r', 0x1000, 0xFF},
	                       {'r', 0x1F80, 0xFF}, {'r', 0x0FFF, 0x00}, {'r', 0x2000, 0x44}}},
	{"block erase",
	 std::vector<nor_step>{{'w', 0xF000, 0x12}, {'t', 0, COMMIT_CLOCKS}, {'r', 0xF000, 0x12}} + command(0x80) +
	 std::vector<nor_step>{{'w', 0x5555, 0xAA}, {'w', 0x2AAA, 0x55}, {'w', 0x8000, 0x50}, {'t', 0, SECTOR_ERASE_CLOCKS},
	                       {'r', 0xF000, 0xFF}, {'r', 0x0000, 0xFF}, {'r', 0x10000, 0x00}}},
	{"chip erase",
	 command(0x80) + command(0x10) +
	 std::vector<nor_step>{{'r', 0x3FFFFF, 0x4C}, {'t', 0, CHIP_ERASE_CLOCKS}, {'r', 0x3FFFFF, 0xFF}, {'r', 0, 0xFF}}},
	{"protection commands are taken and change nothing",
	 command(0xA0) + std::vector<nor_step>{{'w', 0x300, 0x77}, {'t', 0, COMMIT_CLOCKS}, {'r', 0x300, 0x77}} +
	 command(0x80) + command(0x20) + std::vector<nor_step>{{'r', 0x300, 0x77}, {'r', 0x301, 0xFF}}},
	{"a later write to a position replaces the earlier one and restarts the delay",
	 {{'w', 0x200, 0x01}, {'t', 0, 8000}, {'w', 0x200, 0x02}, {'t', 0, 8000}, {'r', 0x200, 0x00},
	  {'t', 0, COMMIT_CLOCKS}, {'r', 0x200, 0x02}}},
};

class NorFlash : public CartTest {};

TEST_F(NorFlash, CommandSequencesOnBothLanes)
{
	use_db(nor_db);
	testing::internal::CaptureStdout();
	for (nor_case const &c : nor_cases) {
		SCOPED_TRACE(c.name);
		build(image(0x80000, "KTNORB"));
		ASSERT_EQ(gen->save_type, SAVE_NOR_FLASH);
		gen->m68k->current_cycle = 1000;
		for (size_t i = 0; i < c.steps.size(); i++) {
			nor_step const &s = c.steps[i];
			if (s.op == 'w') {
				wb(s.address, s.value);
			} else if (s.op == 't') {
				gen->m68k->current_cycle += s.value;
			} else {
				EXPECT_EQ(rb(s.address), s.value) << "step " << i << " at " << std::hex << s.address;
			}
		}
	}
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out.find("UNIMPLEMENTED"), std::string::npos) << out;
}

TEST_F(NorFlash, WordAccessesAndTheEvenLane)
{
	use_db(nor_db);
	build(image(0x80000, "KTNORB"));
	// A word write at cmd_address1 - 1 delivers its low byte to the decoder
	// after its high byte, as two byte writes.
	ww(0x5554, 0x00AA);
	wb(0x2AAA, 0x55);
	wb(0x5555, 0x90);
	EXPECT_EQ(rw(0), 0xDA45);

	build(image(0x80000, "KTNORE"));
	gen->m68k->current_cycle = 1000;
	// Chip byte n sits at bus byte 2n; odd bus bytes read all ones and take nothing.
	wb(FLASH + 2 * 0x5555, 0xAA);
	wb(FLASH + 2 * 0x2AAA + 1, 0x12);
	wb(FLASH + 2 * 0x2AAA, 0x55);
	wb(FLASH + 2 * 0x5555, 0x90);
	EXPECT_EQ(rb(FLASH), 0xDA);
	EXPECT_EQ(rb(FLASH + 2), 0x45);
	EXPECT_EQ(rb(FLASH + 1), 0xFF);
	EXPECT_EQ(rw(FLASH), 0xDAFF);
	wb(FLASH + 2 * 0x5555, 0xAA);
	wb(FLASH + 2 * 0x2AAA, 0x55);
	wb(FLASH + 2 * 0x5555, 0xF0);
	ww(FLASH + 0x20, 0x3344);
	gen->m68k->current_cycle += COMMIT_CLOCKS;
	EXPECT_EQ(rb(FLASH + 0x20), 0x33);
	EXPECT_EQ(rb(FLASH + 0x21), 0xFF);
	EXPECT_EQ(gen->save_storage[0x10], 0x33);   // storage byte n is chip byte n
	EXPECT_EQ(gen->save_storage[0x11], 0xFF);
}

TEST_F(NorFlash, PageStillProgrammingIsInTheSaveFile)
{
	use_db(nor_db);
	build(image(0x80000, "KTNORE"));
	gen->m68k->current_cycle = 1000;
	wb(FLASH + 0x40, 0x9C);
	std::string dir = test_temp_dir();
	free(gen->header.save_dir);
	gen->header.save_dir = strdup(dir.c_str());
	testing::internal::CaptureStdout();
	gen->header.persist_save(&gen->header);
	saves_finish();
	testing::internal::GetCapturedStdout();
	std::string path = dir + "/flash.sav";
	std::vector<uint8_t> file = test_read_file(path);
	ASSERT_EQ(file.size(), 262144u);
	EXPECT_EQ(file[0x20], 0x9C);
	EXPECT_EQ(file[0x21], 0xFF);
	EXPECT_EQ(file[0x80], 0x00);
}

// A program running from a flash on both lanes rewrites a routine it has
// already run; once the page commits, the next call runs the new code.
class NorFlashProgram : public GenesisProgram {
protected:
	void TearDown() override
	{
		GenesisProgram::TearDown();
		romdb_use_db(kept);
		tern_free(tree);
	}
	tern_node *tree = nullptr;
	tern_node *kept = nullptr;
};

TEST_F(NorFlashProgram, CommittedPageIsTranslatedAgain)
{
	std::vector<uint8_t> rom = test_program("nor_rewrite");
	ASSERT_FALSE(rom.empty());
	rom.resize(0x80000, 0);
	memcpy(&rom[0x180], "GM KTNORP", 9);
	tree = test_db("KTNORP {\n name NOR program\n NOR {\n  size 4194304\n  page_size 128\n  product_id DA45\n"
	               "  init ROM\n }\n map {\n  0 {\n   device NOR\n   last 3FFFFF\n  }\n }\n}\n");
	kept = romdb_use_db(tree);
	ASSERT_TRUE(load({}, cartridge_file(rom, "flash.bin")));
	ASSERT_EQ(gen->save_type, SAVE_NOR_FLASH);
	for (int i = 0; i < 30 && ram_word(0x10) != 0xD0DE; i++) {
		frames(1);
	}
	ASSERT_EQ(ram_word(0x10), 0xD0DE);
	EXPECT_EQ(ram_word(0), 1);
	EXPECT_EQ(ram_word(2), 2);
}

}  // namespace
