// Whole-machine tests that need interrupts and the full instruction set:
// interrupt counts per region, the Z80 loaded through the bus request, the
// pad through the I/O area, and the demo cartridge's picture, sound and pad.
// Component: genesis tests.
#include <cmath>

#include "common/test_support.h"
#include "core/libkorvane.h"
#include "core/libretro.h"
#include "genesis_program.h"
#include "sound/psg.h"
#include "sound/ym2612.h"

namespace {

struct count_case {
	char const *region;     // korvane_region with a JUE cartridge
	uint8_t     version;
};

class GenesisInterruptCounts : public GenesisProgram, public ::testing::WithParamInterface<count_case> {};

// One V-interrupt per frame and one H-interrupt every 16 of the 224 lines.
TEST_P(GenesisInterruptCounts, OverThreeHundredFrames)
{
	ASSERT_TRUE(load({{"korvane_region", GetParam().region}}));
	frames(300);
	EXPECT_EQ(pf.frames_presented, 300u);
	EXPECT_EQ(ram_word(8), GetParam().version);
	uint32_t vints = ram_long(0);
	uint32_t hints = ram_long(4);
	EXPECT_GE(vints, 298u);
	EXPECT_LE(vints, 300u);
	EXPECT_GE(hints, 14u * 298);
	EXPECT_LE(hints, 14u * 300);
}

INSTANTIATE_TEST_SUITE_P(Regions, GenesisInterruptCounts,
                         ::testing::Values(count_case{"U", 0xA0}, count_case{"E", 0xE0}));

TEST_F(GenesisProgram, Z80ProgramLoadedThroughTheBusRequest)
{
	ASSERT_TRUE(load());
	frames(10);
	EXPECT_EQ(ram_word(12), 0);                  // requested in reset: granted on release
	EXPECT_EQ(ram_word(18), 0x600D);
	EXPECT_EQ(ram_word(10), 0x2A + 0x15);        // computed by the Z80
	EXPECT_EQ(gen->ym->dac_enable, 0x80);        // its FM write
	EXPECT_EQ(gen->psg->volume[0], 15);          // and its PSG write
}

TEST_F(GenesisProgram, PadThroughTheIoArea)
{
	ASSERT_TRUE(load());
	frames(3);
	EXPECT_EQ(ram_word(14) & 0x3F, 0x3F);        // nothing pressed: lines high
	pf.pad[0][RETRO_DEVICE_ID_JOYPAD_UP] = 1;
	pf.pad[0][RETRO_DEVICE_ID_JOYPAD_A] = 1;      // the pad's B
	pf.pad[0][RETRO_DEVICE_ID_JOYPAD_START] = 1;
	frames(3);
	// TH high: C B R L D U; TH low: Start A 0 0 D U.
	EXPECT_EQ(ram_word(14) & 0x3F, 0x3F & ~0x01 & ~0x10);
	EXPECT_EQ(ram_word(16) & 0x33, 0x33 & ~0x01 & ~0x20);
}

// ---- the demo cartridge ------------------------------------------------------------

// Power of a tone in a stretch of sound (Goertzel), relative to the stretch's energy.
double tone_share(std::vector<int16_t> const &samples, double frequency, double rate)
{
	double coeff = 2 * cos(2 * M_PI * frequency / rate);
	double s1 = 0, s2 = 0, energy = 0;
	for (int16_t v : samples) {
		double s0 = v + coeff * s1 - s2;
		s2 = s1;
		s1 = s0;
		energy += (double)v * v;
	}
	double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
	return energy > 0 ? power / (energy * samples.size() / 2) : 0;
}

class GenesisDemo : public GenesisProgram {
protected:
	bool load_demo() { return load({}, cartridge_file(test_program("genesis_demo"), "demo.bin")); }
	uint32_t pixel(unsigned x, unsigned y) { return pf.picture[y * pf.width + x]; }
	static bool is(uint32_t rgb, int r, int g, int b)
	{
		auto near = [](int have, int want) { return want ? have > 180 : have < 60; };
		return near(rgb >> 16 & 0xFF, r) && near(rgb >> 8 & 0xFF, g) && near(rgb & 0xFF, b);
	}
};

TEST_F(GenesisDemo, PictureAtChosenPixels)
{
	ASSERT_TRUE(load_demo());
	frames(10);
	ASSERT_EQ(pf.width, 320u);
	// Stripes of 4 red and 4 green pixels, scrolled 3 to the right.
	EXPECT_TRUE(is(pixel(3, 20), 1, 0, 0));
	EXPECT_TRUE(is(pixel(6, 20), 1, 0, 0));
	EXPECT_TRUE(is(pixel(7, 20), 0, 1, 0));
	EXPECT_TRUE(is(pixel(2, 20), 0, 1, 0));
	EXPECT_TRUE(is(pixel(315, 200), 1, 0, 0));   // plane pixel 312: red half
	EXPECT_TRUE(is(pixel(319, 200), 0, 1, 0));   // plane pixel 316: green half
	// The white sprite at (160, 100), 8 x 8.
	EXPECT_TRUE(is(pixel(160, 100), 1, 1, 1));
	EXPECT_TRUE(is(pixel(167, 107), 1, 1, 1));
	EXPECT_FALSE(is(pixel(168, 100), 1, 1, 1));
}

TEST_F(GenesisDemo, FrameHashesAreStable)
{
	ASSERT_TRUE(load_demo());
	frames(30);
	// The first frame after power-on does not cover every line of the host's
	// buffer (what the last game left shows through), so it is not compared.
	std::vector<uint64_t> first(pf.hashes.begin() + 1, pf.hashes.end());
	retro_unload_game();
	retro_deinit();
	ASSERT_TRUE(load_demo());
	frames(30);
	EXPECT_EQ(std::vector<uint64_t>(pf.hashes.begin() + 1, pf.hashes.end()), first);
	EXPECT_EQ(first.size(), 29u);
}

TEST_F(GenesisDemo, ToneHasTheExpectedPitch)
{
	ASSERT_TRUE(load_demo());
	frames(40);
	retro_system_av_info av;
	retro_get_system_av_info(&av);
	ASSERT_GT(pf.left.size(), 4000u);
	std::vector<int16_t> tail(pf.left.end() - 4000, pf.left.end());
	double psg = tone_share(tail, 440, av.timing.sample_rate);
	double fm = tone_share(tail, 880, av.timing.sample_rate);
	double off = tone_share(tail, 620, av.timing.sample_rate);
	EXPECT_GT(psg, 0.05);
	EXPECT_GT(fm, 0.05);
	EXPECT_GT(psg, 20 * off);
	EXPECT_GT(fm, 20 * off);
}

// A TMSS model with no TMSS image ends the load in a fatal error inside the
// allocator, after the FM and PSG sources are made. Ten such loads leave
// nothing behind (LeakSanitizer checks the memory at exit): the demo then
// loads and plays both its tones.
TEST_F(GenesisDemo, TenFailedTmssLoadsThenTheGameHasSound)
{
	std::string demo = cartridge_file(test_program("genesis_demo"), "demo.bin");
	std::string no_tmss = test_temp_dir();
	for (int i = 0; i < 10; i++) {
		SCOPED_TRACE(i);
		testing::internal::CaptureStderr();
		EXPECT_FALSE(load({{"korvane_model", "md1va6"}}, demo, no_tmss));
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(std::string(last_warning),
		          "Failed to load the TMSS ROM tmss.md from the folder " + no_tmss);
		EXPECT_EQ(current_system, nullptr);
	}
	ASSERT_TRUE(load({}, demo));
	frames(40);
	retro_system_av_info av;
	retro_get_system_av_info(&av);
	ASSERT_GT(pf.left.size(), 4000u);
	std::vector<int16_t> tail(pf.left.end() - 4000, pf.left.end());
	EXPECT_GT(tone_share(tail, 440, av.timing.sample_rate), 0.05);
	EXPECT_GT(tone_share(tail, 880, av.timing.sample_rate), 0.05);
}

TEST_F(GenesisDemo, PadMovesTheSprite)
{
	ASSERT_TRUE(load_demo());
	frames(5);
	EXPECT_EQ(ram_word(0), 160);
	pf.pad[0][RETRO_DEVICE_ID_JOYPAD_RIGHT] = 1;
	frames(10);
	pf.pad[0][RETRO_DEVICE_ID_JOYPAD_RIGHT] = 0;
	frames(2);
	uint16_t x = ram_word(0);
	EXPECT_GE(x, 168);
	EXPECT_LE(x, 171);
	EXPECT_TRUE(is(pixel(x, 100), 1, 1, 1));
	EXPECT_FALSE(is(pixel(160, 100), 1, 1, 1) && x > 168);
}

}  // namespace
