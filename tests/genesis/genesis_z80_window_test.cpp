// The Z80 running code from the 68000's bus through its bank window: the
// instruction table of every page gives there what it gives in Z80 RAM, at
// the window's cost per byte fetched, and the headless host runs a
// cartridge whose Z80 keeps running in the window. Component: genesis tests.
#include <cstdlib>
#include <sys/wait.h>

#include "common/test_support.h"
#include "genesis_program.h"

namespace {

// Table results (F and A of each step, then the registers) and data area.
uint32_t const RESULTS = 0x75, DATA = 0x40;
// Bytes the table fetches in one run (the Z80 tests' handler count), each
// through the window at 45 master clocks over Z80 RAM's cost.
uint32_t const FETCHED = 1465;

// Lines from the start of line 0x10 to the V and H counters read at `at`
// (H40: 210 H counter steps a line, 0xB7-0xE3 skipped).
double lines_to(genesis_context *gen, uint32_t at)
{
	uint32_t v = gen->zram[at], h = gen->zram[at + 1];
	uint32_t step = h <= 0xB6 ? h : h - (0xE4 - 0xB7);
	return (double)v - 0x10 + step / 210.0;
}

class GenesisZ80Window : public GenesisProgram {};

TEST_F(GenesisZ80Window, TableRunsFromTheBankWindowAsFromZ80Ram)
{
	std::vector<uint8_t> image = test_z80_loader_image("genesis_z80_window");
	ASSERT_FALSE(image.empty());
	ASSERT_TRUE(load({}, cartridge_file(image, "window.bin")));
	for (uint32_t i = 0; i < 60 && gen->zram[0x1FF0] != 0x5A; i++) {
		frames(1);
	}
	ASSERT_EQ(gen->zram[0x1FF0], 0x5A) << "both runs ended";
	EXPECT_EQ(gen->zram[0x1802], 0x94);   // add a,0x55 on 0x3C: F, A
	EXPECT_EQ(gen->zram[0x1803], 0x91);
	for (uint32_t i = 0; i < RESULTS; i++) {
		EXPECT_EQ(gen->zram[0x1800 + i], gen->zram[0x1900 + i]) << "result byte " << i;
	}
	for (uint32_t i = 0; i < DATA; i++) {
		EXPECT_EQ(gen->zram[0x1A00 + i], gen->zram[0x1B00 + i]) << "data byte " << i;
	}
	// The window run took the RAM run's time and 45 master clocks more per
	// byte fetched, within the counters' reading (a line).
	double in_ram = lines_to(gen, 0x1FE0), in_window = lines_to(gen, 0x1FE2);
	EXPECT_GT(in_ram, 10.0);
	EXPECT_NEAR(in_window - in_ram, FETCHED * 45 / 3420.0, 1.0);
}

// With B held on pad 1 and Start pressed on pad 2, 400 frames of a Z80 that
// keeps running the table in the window end as asked, not before.
TEST(GenesisZ80WindowHeadless, FourHundredFramesInTheWindow)
{
	std::vector<uint8_t> image = test_z80_loader_image("genesis_z80_window");
	ASSERT_FALSE(image.empty());
	std::string dir = test_temp_dir();
	ASSERT_TRUE(test_write_file(dir + "/window.bin", image.data(), image.size()));
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " -n 400 --hash " + dir +
	                  "/hashes --pad 0:0:0:1 --pad 30:1:3:1 --pad 33:1:3:0 " + dir + "/window.bin >" + dir +
	                  "/out 2>&1";
	int raw = std::system(cmd.c_str());
	std::vector<std::string> out = test_read_lines(dir + "/out");
	std::string said;
	for (std::string const &line : out) {
		said += line + "\n";
	}
	ASSERT_TRUE(WIFEXITED(raw)) << said;
	EXPECT_EQ(WEXITSTATUS(raw), 0) << said;
	EXPECT_EQ(test_read_lines(dir + "/hashes").size(), 400u) << said;
}

}  // namespace
