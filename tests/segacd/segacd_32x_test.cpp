// The 32X with the Sega CD: the homemade disc and BIOS boot on the machine of
// that type through the libretro layer, with the homemade SH-2 boot ROMs in
// the system folder. Component: segacd tests.
#include <gtest/gtest.h>

#include "common/test_frontend.h"
#include "common/test_support.h"
#include "core/libretro.h"
#include "core/system.h"
#include "genesis/genesis.h"
#include "segacd/disc_fixture.h"
#include "segacd/segacd_fixture.h"

namespace {

constexpr uint32_t READ_SECTOR = 16;   // the sector scd_bios.s reads

class SegaCd32x : public ::testing::Test {
protected:
	void TearDown() override
	{
		if (current_system) {
			retro_unload_game();
		}
		retro_deinit();
	}

	// Loads the fixture disc as the 32X with the Sega CD; false when refused.
	bool load()
	{
		std::string dir = test_temp_dir();
		std::vector<uint8_t> main = test_program("s32x_boot_main");
		std::vector<uint8_t> sub = test_program("s32x_boot_sub");
		if (!scd_write_bios(dir, test_program("scd_bios")) || main.empty() || sub.empty()
		    || !test_write_file(dir + "/32X_M_BIOS.bin", main.data(), main.size())
		    || !test_write_file(dir + "/32X_S_BIOS.bin", sub.data(), sub.size())) {
			return false;
		}
		disc_fixture disc = disc_fixture_write(dir);
		fe.system_dir = dir;
		fe.options["korvane_system_type"] = "32xcd";
		if (!test_frontend_load(&fe, disc.cue_bin) || !current_system) {
			return false;
		}
		gen = (genesis_context *)current_system;
		return true;
	}

	uint16_t ram(uint32_t offset) { return gen->work_ram[offset / 2]; }

	test_frontend    fe;
	genesis_context *gen = nullptr;
};

TEST_F(SegaCd32x, DiscProgramRunsWithThe32xPresent)
{
	ASSERT_TRUE(load());
	ASSERT_EQ(current_system->type, (uint8_t)SYSTEM_32X_CD);
	ASSERT_NE(gen->segacd, nullptr);
	ASSERT_NE(gen->s32x, nullptr);
	for (int i = 0; i < 300 && ram(0x18) != 0xC0DE; i++) {
		retro_run();
	}
	ASSERT_EQ(ram(0x18), 0xC0DEu) << "the disc program did not finish in 300 frames";

	// What the sub CPU computed from the sector it read, as on the Sega CD alone.
	std::vector<uint8_t> payload = disc_fixture_default_payload();
	uint32_t sum = 0;
	for (size_t i = 0; i < 2048; i += 2) {
		sum += payload[READ_SECTOR * 2048 + i] << 8 | payload[READ_SECTOR * 2048 + i + 1];
	}
	uint16_t first = (uint16_t)(payload[READ_SECTOR * 2048] << 8 | payload[READ_SECTOR * 2048 + 1]);
	EXPECT_EQ(ram(0x04), 0x1235u);
	EXPECT_EQ(ram(0x06), 0x0216u);
	EXPECT_EQ((uint32_t)ram(0x08) << 16 | ram(0x0A), sum);
	EXPECT_EQ(ram(0x10), 0x574Fu);
	EXPECT_EQ(ram(0x16), first);

	// The 32X's system registers answer the 68000 beside the Sega CD's.
	uint16_t adapter = scd_read16(gen->m68k, 0xA15100);
	EXPECT_TRUE(adapter & 0x0080) << "REN: " << std::hex << adapter;
	EXPECT_EQ(adapter & 0x0001, 0) << "the adapter starts off";
	EXPECT_EQ(scd_read16(gen->m68k, 0xA130EC), 0x4D41u) << "\"MARS\"";
}

// Turning the adapter on maps no cartridge windows on a disc machine: the
// Sega CD's PRG-RAM window and Word RAM keep their pointers and contents.
TEST_F(SegaCd32x, AdapterOnLeavesTheSegaCdWindows)
{
	ASSERT_TRUE(load());
	for (int i = 0; i < 300 && ram(0x18) != 0xC0DE; i++) {
		retro_run();
	}
	ASSERT_EQ(ram(0x18), 0xC0DEu);
	scd_write16(gen->m68k, 0x220000, 0xA55A);
	uint16_t prg = scd_read16(gen->m68k, 0x020000);
	uint16_t word = scd_read16(gen->m68k, 0x200000);
	void *slots[4];
	for (int i = 0; i < 4; i++) {
		slots[i] = gen->m68k->mem_pointers[i];
	}
	scd_write16(gen->m68k, 0xA15100, 0x0001);
	EXPECT_EQ(scd_read16(gen->m68k, 0xA15100) & 0x0001, 1) << "ADEN";
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(gen->m68k->mem_pointers[i], slots[i]) << "slot " << i;
	}
	EXPECT_EQ(scd_read16(gen->m68k, 0x220000), 0xA55Au);
	EXPECT_EQ(scd_read16(gen->m68k, 0x200000), word);
	EXPECT_EQ(scd_read16(gen->m68k, 0x020000), prg);
	for (int i = 0; i < 10; i++) {
		retro_run();
	}
}

TEST_F(SegaCd32x, KeepsNoSaveStates)
{
	ASSERT_TRUE(load());
	for (int i = 0; i < 3; i++) {
		retro_run();
	}
	test_expect_no_states(&gen->header, "32X with the Sega CD", [](void *) { retro_run(); }, nullptr);
}

}  // namespace
