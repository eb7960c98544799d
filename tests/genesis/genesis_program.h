// Fixture of the whole-machine tests: a small libretro front end that loads
// an assembled cartridge through the core functions, runs frames and keeps
// what came out (frame hashes, the last picture, the sound, pad state).
// Component: genesis tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/test_frontend.h"
#include "genesis/genesis.h"

typedef test_frontend program_frontend;
extern program_frontend pf;

// An image file in a fresh temporary folder; "" when it cannot be written.
std::string cartridge_file(std::vector<uint8_t> const &image, char const *name);
// An assembled 68000 program with the Z80 test program at 0x8000.
std::string machine_cartridge(char const *program = "genesis_machine");

class GenesisProgram : public ::testing::Test {
protected:
	genesis_context *gen = nullptr;
	bool     load(std::map<std::string, std::string> const &options = {}, std::string path = machine_cartridge(),
	              std::string system_dir = "");
	void     TearDown() override;
	void     frames(uint32_t n);
	uint32_t ram_long(uint32_t offset) { return ram_word(offset) << 16 | ram_word(offset + 2); }
	uint16_t ram_word(uint32_t offset) { return gen->work_ram[offset / 2]; }
};
