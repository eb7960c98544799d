// Fixture of the whole-machine tests: the libretro front end callbacks and
// the load and run helpers. Component: genesis tests.
#include "genesis_program.h"

#include "common/test_support.h"
#include "core/libretro.h"
#include "core/system.h"

program_frontend pf;

std::string cartridge_file(std::vector<uint8_t> const &image, char const *name)
{
	std::string path = test_temp_dir() + "/" + name;
	return !image.empty() && test_write_file(path, image.data(), image.size()) ? path : "";
}

// A cartridge: a 68000 program with the Z80 program at 0x8000.
std::string machine_cartridge(char const *program)
{
	std::vector<uint8_t> image = test_program(program);
	std::vector<uint8_t> z80 = test_program("genesis_z80");
	if (image.empty() || z80.empty()) {
		return "";
	}
	image.resize(0x10000, 0);
	std::copy(z80.begin(), z80.end(), image.begin() + 0x8000);
	return cartridge_file(image, "machine.bin");
}

bool GenesisProgram::load(std::map<std::string, std::string> const &options, std::string path,
                          std::string system_dir)
{
	pf = program_frontend();
	pf.options = options;
	pf.system_dir = system_dir;
	if (!test_frontend_load(&pf, path)) {
		return false;
	}
	gen = (genesis_context *)current_system;
	return gen && gen->header.type == SYSTEM_GENESIS;
}

void GenesisProgram::TearDown()
{
	retro_unload_game();
	retro_deinit();
}

void GenesisProgram::frames(uint32_t n)
{
	for (uint32_t i = 0; i < n; i++) {
		retro_run();
	}
}
