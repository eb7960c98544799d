// Whole-machine tests: assembled cartridges loaded and run through the
// libretro core functions, checked by what they leave in work RAM and by the
// frames they present. Component: genesis tests.
#include "common/test_support.h"
#include "genesis_program.h"
#include "sound/ym2612.h"

namespace {

// Without interrupts: frames counted by the V counter, the Z80 loaded and run.
TEST_F(GenesisProgram, BootsCountsFramesAndRunsTheZ80)
{
	ASSERT_TRUE(load({}, machine_cartridge("genesis_boot")));
	frames(60);
	EXPECT_EQ(pf.frames_presented, 60u);
	EXPECT_EQ(ram_word(8), 0xA0);
	uint32_t counted = ram_long(0);
	EXPECT_GE(counted, 58u);
	EXPECT_LE(counted, 60u);
	EXPECT_EQ(ram_word(12), 0x600D);
	EXPECT_EQ(ram_word(10), 0x2A + 0x15);
	EXPECT_EQ(gen->ym->dac_enable, 0x80);
	EXPECT_EQ(gen->z80_bank_reg, 0x1FF);
	EXPECT_EQ(((uint8_t *)gen->work_ram)[0x8010 ^ 1], 0x5A);
	// The blue backdrop fills the picture.
	ASSERT_EQ(pf.picture.size(), pf.width * pf.height);
	uint32_t centre = pf.picture[pf.height / 2 * pf.width + pf.width / 2];
	EXPECT_GT(centre & 0xFF, 180u);
	EXPECT_LT(centre >> 16 & 0xFF, 60u);
}

// The Z80 rewrites each byte of long prefixed instructions it runs from its
// RAM, and runs an ldir behind a prefix: the cases of the Z80 tests' rewrite
// program, checked by hardware semantics.
TEST_F(GenesisProgram, Z80RewritesLongPrefixedInstructionsInItsRam)
{
	std::vector<uint8_t> image = test_z80_loader_image("z80_prefix_rewrite");
	ASSERT_FALSE(image.empty());
	ASSERT_TRUE(load({}, cartridge_file(image, "rewrite.bin")));
	for (uint32_t i = 0; i < 30 && gen->zram[0x1FF] != 0x42; i++) {
		frames(1);
	}
	ASSERT_EQ(gen->zram[0x1FF], 0x42) << "the program finished";
	EXPECT_EQ(test_z80_prefix_rewrite_check(gen->zram), "");
}

// A console with TMSS: its boot image unlocks the VDP and switches the
// cartridge in, and the cartridge then runs as on a console without.
TEST_F(GenesisProgram, TmssImageBootsTheCartridge)
{
	std::vector<uint8_t> image = test_program("genesis_tmss");
	std::string dir = test_temp_dir();
	ASSERT_TRUE(test_write_file(dir + "/tmss.md", image.data(), image.size()));
	ASSERT_TRUE(load({{"korvane_model", "md1va6"}}, machine_cartridge("genesis_boot"), dir));
	EXPECT_EQ(gen->version_reg, 0xA1);
	frames(10);
	EXPECT_TRUE(gen->tmss_cart_enabled);
	EXPECT_TRUE(gen->vdp_unlocked);
	EXPECT_EQ(ram_word(8), 0xA1);
	EXPECT_GE(ram_long(0), 8u);
	EXPECT_EQ(ram_word(10), 0x2A + 0x15);
}

// A state taken in the middle of a run and loaded later puts the machine
// back: the frames counted continue from the saved count.
TEST_F(GenesisProgram, StateTakenAtAnInstructionBoundaryLoadsBack)
{
	ASSERT_TRUE(load({}, machine_cartridge("genesis_boot")));
	frames(20);
	size_t size = 0;
	uint8_t *state = gen->header.serialize(&gen->header, &size);
	ASSERT_NE(state, nullptr);
	ASSERT_GT(size, 0u);
	uint32_t saved = ram_long(0);
	EXPECT_EQ(gen->header.save_state_request, 0);
	frames(20);
	EXPECT_GE(ram_long(0), saved + 18);
	gen->header.deserialize(&gen->header, state, size);
	free(state);
	EXPECT_EQ(ram_long(0), saved);
	frames(10);
	EXPECT_GE(ram_long(0), saved + 8);
	EXPECT_LE(ram_long(0), saved + 11);
}

}  // namespace
