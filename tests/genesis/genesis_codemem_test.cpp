// The 68000's code memory cap on a whole machine: a cartridge of straight-line
// code that translates to more than the cap, loaded and run through the
// libretro core functions. Component: genesis tests.
#include <algorithm>

#include "common/test_support.h"
#include "cpu/m68k_core.h"
#include "genesis_fixture.h"
#include "genesis_program.h"

namespace {

// Steps of the stretch: each adds its own constant to d0, rotates d0 and folds
// it into d1, so that a step lost, repeated or run from stale code shows in
// the sums.
uint32_t const steps = 98304;

void put16(std::vector<uint8_t> &code, uint16_t v)
{
	code.push_back((uint8_t)(v >> 8));
	code.push_back((uint8_t)v);
}

void put32(std::vector<uint8_t> &code, uint32_t v)
{
	put16(code, (uint16_t)(v >> 16));
	put16(code, (uint16_t)v);
}

// moveq #0,d0; moveq #0,d1; the steps (addi.l #c,d0; rol.l #1,d0; eor.l
// d0,d1); d0 and d1 to work RAM 0 and 4, 1 to work RAM 8; bra.s .
std::vector<uint8_t> straight_line_code()
{
	std::vector<uint8_t> code;
	put16(code, 0x7000);
	put16(code, 0x7200);
	for (uint32_t k = 1; k <= steps; k++) {
		put16(code, 0x0680);
		put32(code, k * 0x9E3779B1u);
		put16(code, 0xE398);
		put16(code, 0xB181);
	}
	put16(code, 0x23C0);
	put32(code, 0xFF0000);
	put16(code, 0x23C1);
	put32(code, 0xFF0004);
	put16(code, 0x33FC);
	put16(code, 1);
	put32(code, 0xFF0008);
	put16(code, 0x60FE);
	return code;
}

TEST_F(GenesisProgram, StraightLineCartridgeRunsOnUnderTheCodeMemoryCap)
{
	std::vector<uint8_t> image = gen_test_image("JUE", straight_line_code());
	ASSERT_TRUE(load({}, cartridge_file(image, "straight.bin")));
	m68k_options *opts = gen->m68k->options;
	EXPECT_EQ(opts->code_limit, (uint32_t)M68K_CODE_LIMIT);
	uint32_t const cap = 6u << 20;
	opts->code_limit = cap;
	size_t largest = 0;
	for (uint32_t frame = 0; frame < 300 && ram_word(8) != 1; frame++) {
		frames(1);
		largest = std::max(largest, m68k_code_size(opts));
	}
	ASSERT_EQ(ram_word(8), 1) << "the stretch did not finish";
	uint32_t d0 = 0, d1 = 0;
	for (uint32_t k = 1; k <= steps; k++) {
		d0 += k * 0x9E3779B1u;
		d0 = d0 << 1 | d0 >> 31;
		d1 ^= d0;
	}
	EXPECT_EQ(ram_long(0), d0);
	EXPECT_EQ(ram_long(4), d1);
	EXPECT_GE(opts->code_flushes, 2u);
	EXPECT_LE(largest, cap);
}

}  // namespace
