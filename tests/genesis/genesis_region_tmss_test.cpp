// Region, clocks and version register over header letters, default and forced
// regions; the TMSS image, its lock and its cartridge switch. Component:
// genesis tests.
#include <cstring>

#include "core/util.h"
#include "genesis_fixture.h"
#include "sound/psg.h"
#include "common/test_support.h"
#include "video/vdp.h"

namespace {

struct region_case {
	char const *letters;        // header region letters
	char const *default_region; // "system\0default_region\0", null: unset ("U")
	char const *force_region;   // "system\0force_region\0", null: unset ("off")
	uint8_t     forced;         // the allocator's forced region bits
	uint8_t     version;        // expected version register
};

region_case const region_cases[] = {
	{"",    nullptr, nullptr, 0, 0xA0},                  // no letters: the default, U
	{"",    "e",     nullptr, 0, 0xE0},                  // lower-case default letter
	{"J",   nullptr, nullptr, 0, 0x20},                  // the cartridge's own region
	{"E",   nullptr, nullptr, 0, 0xE0},
	{"JU",  "E",     "off",   0, 0x20},                  // default not among them: J before U
	{"JU",  "E",     "on",    0, 0xE0},                  // forced to the default
	{"JU",  "E",     "On",    0, 0x20},                  // only exactly "on" forces
	{"JUE", "U",     nullptr, 0, 0xA0},                  // the default is among them
	{"U",   "J",     nullptr, REGION_E, 0xE0},           // the allocator's choice wins
	{"E",   nullptr, nullptr, REGION_J | REGION_U, 0x20},
	{"JUE", "J",     nullptr, REGION_E | REGION_J, 0xE0}, // several bits: E before J
};

class GenesisRegion : public GenesisTest, public ::testing::WithParamInterface<region_case> {};

TEST_P(GenesisRegion, VersionRegisterAndClocks)
{
	region_case const &c = GetParam();
	if (c.default_region) {
		gen_test_config("system\0default_region\0", c.default_region);
	}
	if (c.force_region) {
		gen_test_config("system\0force_region\0", c.force_region);
	}
	build(gen_test_image(c.letters), c.forced);
	EXPECT_EQ(gen->version_reg, c.version);
	bool pal = c.version & 0x40;
	EXPECT_EQ(gen->master_clock, pal ? 53203395u : 53693175u);
	EXPECT_EQ(gen->normal_clock, gen->master_clock);
	EXPECT_EQ(gen->soft_flush_cycles, pal ? 356822u : 298682u);
	EXPECT_EQ((gen->vdp->flags2 & FLAG2_REGION_PAL) != 0, pal);
	EXPECT_TRUE(gen->vdp_unlocked);   // the default model has no TMSS
	// The 68000 reads the register at 0xA10001 (and its mirror at 0xA10000).
	EXPECT_EQ(io_read(0x10001, gen->m68k), c.version);
	EXPECT_EQ(io_read_w(0x10000, gen->m68k), c.version << 8 | c.version);
}

INSTANTIATE_TEST_SUITE_P(Table, GenesisRegion, ::testing::ValuesIn(region_cases));

// ---- TMSS --------------------------------------------------------------------------------

class GenesisTmss : public GenesisTest {
protected:
	std::string image_path;
	// A TMSS image of `size` bytes whose byte i is (i * 7 + 1) & 0xFF.
	void tmss_image(size_t size)
	{
		std::vector<uint8_t> bytes(size);
		for (size_t i = 0; i < size; i++) {
			bytes[i] = (i * 7 + 1) & 0xFF;
		}
		image_path = test_temp_dir() + "/tmss.bin";
		ASSERT_TRUE(test_write_file(image_path, bytes.data(), bytes.size()));
		gen_test_config("system\0model\0", "md1va6");
		gen_test_config("system\0tmss_path\0", image_path.c_str());
	}
	uint16_t word_at(uint32_t address)
	{
		return read_word(address, gen->m68k->mem_pointers, &gen->m68k->options->gen, gen->m68k);
	}
	uint8_t byte_at(uint32_t address)
	{
		return read_byte(address, gen->m68k->mem_pointers, &gen->m68k->options->gen, gen->m68k);
	}
};

TEST_F(GenesisTmss, ImageAnswersUntilTheSwitchThenTheCartridge)
{
	tmss_image(2048);
	build(gen_test_image("U"));
	EXPECT_EQ(gen->version_reg, 0xA1);
	EXPECT_FALSE(gen->vdp_unlocked);
	EXPECT_FALSE(gen->tmss_cart_enabled);
	// The 2 KiB image repeats every 2 KiB over the cartridge row (64 KiB here).
	for (uint32_t address : {0u, 0x7FEu, 0x800u, 0x1234u, 0xF800u}) {
		uint32_t offset = address % 2048;
		EXPECT_EQ(word_at(address), ((offset * 7 + 1) & 0xFF) << 8 | (((offset + 1) * 7 + 1) & 0xFF)) << std::hex << address;
	}
	// Writing 1 twice swaps once: the cartridge's header shows.
	unused_write_b(0xA14101, gen->m68k, 1);
	unused_write_b(0xA14101, gen->m68k, 1);
	EXPECT_TRUE(gen->tmss_cart_enabled);
	EXPECT_EQ(byte_at(0x100), 'S');
	EXPECT_EQ(word_at(0x102), 'G' << 8 | 'A');
	// A byte write to the even address does nothing; a word write of 0 brings the image back.
	unused_write_b(0xA14100, gen->m68k, 0);
	EXPECT_TRUE(gen->tmss_cart_enabled);
	unused_write(0xA14100, gen->m68k, 0);
	EXPECT_FALSE(gen->tmss_cart_enabled);
	EXPECT_EQ(byte_at(0), 1);
}

TEST_F(GenesisTmss, ShortImagePaddedWithOnesBeforeRepeating)
{
	tmss_image(1000);
	build(gen_test_image("U"));
	EXPECT_EQ(byte_at(999), (999 * 7 + 1) & 0xFF);
	EXPECT_EQ(byte_at(1000), 0xFF);
	EXPECT_EQ(byte_at(1023), 0xFF);
	EXPECT_EQ(byte_at(1024), 1);      // the padded 1 KiB starts again
	EXPECT_EQ(byte_at(1024 + 999), (999 * 7 + 1) & 0xFF);
}

TEST_F(GenesisTmss, LockWordsAndBytes)
{
	tmss_image(2048);
	build(gen_test_image("U"));
	m68k_context *m = gen->m68k;
	struct step {
		bool     word;
		uint32_t address;
		uint16_t value;
		bool     unlocked;
	} const steps[] = {
		{true,  0xA14000, 0x5345, false},
		{true,  0xA14002, 0x4741, true},    // "SEGA" as two words
		{true,  0xA14002, 0x4742, false},   // any other pair locks again
		{false, 0xA14000, 'S',    false},   // then one byte at a time
		{false, 0xA14001, 'E',    false},
		{false, 0xA14002, 'G',    false},
		{false, 0xA14003, 'A',    true},    // unlocked after the last
	};
	for (auto const &s : steps) {
		if (s.word) {
			unused_write(s.address, m, s.value);
		} else {
			unused_write_b(s.address, m, s.value);
		}
		EXPECT_EQ(gen->vdp_unlocked, s.unlocked) << std::hex << s.address;
	}
	EXPECT_EQ(unused_read(0xA14000, m), 0x5345);
	EXPECT_EQ(unused_read(0xA14002, m), 0x4741);
	EXPECT_TRUE(gen_test_log().empty());
}

TEST_F(GenesisTmss, VdpAccessWhileLockedIsReported)
{
	tmss_image(2048);
	build(gen_test_image("U"));
	vdp_port_write(4, gen->m68k, 0x8700);
	EXPECT_TRUE(gen_test_logged("VDP write to 0xC00004 without TMSS unlock"));
	// The access still goes through when the freeze action lets the machine go on.
	EXPECT_EQ(gen->vdp->regs[REG_BG_COLOR], 0);
	vdp_port_read(4, gen->m68k);
	EXPECT_TRUE(gen_test_logged("VDP read from 0xC00004 without TMSS unlock"));
}

TEST_F(GenesisTmss, UnreadableImageEndsTheLoad)
{
	gen_test_config("system\0model\0", "md1va6");
	gen_test_config("system\0tmss_path\0", "/nonexistent/tmss.md");
	EXPECT_EXIT(build(gen_test_image("U")), ::testing::ExitedWithCode(1),
	            "Failed to load the TMSS ROM tmss.md from the folder /nonexistent");
}

TEST_F(GenesisTest, TmssRegistersWithoutTmssAreReported)
{
	build(gen_test_image("U"));
	EXPECT_EQ(unused_read(0xA14000, gen->m68k), 0xFFFF);
	EXPECT_TRUE(gen_test_logged("68K read from TMSS lock when TMSS is not present 0xA14000"));
	EXPECT_EQ(unused_read(0xA14100, gen->m68k), 0xFFFF);
	EXPECT_TRUE(gen_test_logged("68K read from TMSS control when TMSS is not present 0xA14100"));
	unused_write(0xA14000, gen->m68k, 0x5345);
	EXPECT_TRUE(gen_test_logged("Unmapped write to 0xA14000"));
}

}  // namespace
