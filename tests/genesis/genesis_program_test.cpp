// Whole-machine tests: assembled cartridges loaded and run through the
// libretro core functions, checked by what they leave in work RAM and by the
// frames they present. Component: genesis tests.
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

}  // namespace
