// Fixture of the 32X machine tests: the test cartridge (68000 and SH-2 parts
// joined into one image), the homemade SH-2 boot ROMs in a system folder, and
// machines loaded through the libretro layer. Component: 32x tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/test_frontend.h"
#include "genesis/genesis.h"
#include "s32x/32x.h"

// A test cartridge image: the 68000 program at 0, the SH-2 program at 0x4000,
// padded to 64 KiB; empty when a part is missing.
std::vector<uint8_t> s32x_cart_image(char const *m68k = "s32x_cart_68k", char const *sh2 = "s32x_cart_sh2");
// A new folder holding 32X_M_BIOS.bin and 32X_S_BIOS.bin (the homemade boot
// ROMs) and, when `with_68k_bios`, a 32X_G_BIOS.bin of 256 bytes whose long
// word 4 is 0x12345678. "" when they cannot be written.
std::string s32x_system_dir(bool with_68k_bios = false);

class S32xMachine : public ::testing::Test {
protected:
	genesis_context *gen = nullptr;
	s32x_context    *s32x = nullptr;
	test_frontend    fe;
	// Loads `image` as a .32x file with the boot ROMs of `system_dir` and the
	// core option answers `options`.
	bool     load(std::vector<uint8_t> const &image, std::string const &system_dir,
	              std::map<std::string, std::string> const &options = {});
	void     TearDown() override;
	void     frames(uint32_t n);
	uint16_t ram_word(uint32_t offset) { return gen->work_ram[offset / 2]; }
	uint32_t ram_long(uint32_t offset) { return (uint32_t)ram_word(offset) << 16 | ram_word(offset + 2); }
	m68k_context *m68k() { return gen->m68k; }
};
