// Fixture of the 32X machine tests. Component: 32x tests.
#include "s32x_fixture.h"

#include "common/test_support.h"
#include "core/libretro.h"
#include "core/system.h"

// Builds the cartridge image and boot ROM folder, then runs them as a machine through the libretro
// calls. Failed builders return an empty image or path, which load() turns into false, so tests
// can nest the calls and assert once. load() must succeed before frames() or the RAM helpers are
// used.
std::vector<uint8_t> s32x_cart_image(char const *m68k, char const *sh2_name)
{
	std::vector<uint8_t> image = test_program(m68k);
	std::vector<uint8_t> sh2 = test_program(sh2_name);
	// A 68000 part beyond 0x4000 bytes would be overwritten by the SH-2 part.
	if (image.empty() || sh2.empty() || image.size() > 0x4000) {
		return {};
	}
	image.resize(0x10000, 0);
	std::copy(sh2.begin(), sh2.end(), image.begin() + 0x4000);
	return image;
}

std::string s32x_system_dir(bool with_68k_bios)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> main = test_program("s32x_boot_main");
	std::vector<uint8_t> sub = test_program("s32x_boot_sub");
	if (main.empty() || sub.empty() || !test_write_file(dir + "/32X_M_BIOS.bin", main.data(), main.size())
	    || !test_write_file(dir + "/32X_S_BIOS.bin", sub.data(), sub.size())) {
		return "";
	}
	if (with_68k_bios) {
		std::vector<uint8_t> bios(256, 0);
		// Big-endian: bytes 4 to 7 read as 0x12345678.
		bios[4] = 0x12;
		bios[5] = 0x34;
		bios[6] = 0x56;
		bios[7] = 0x78;
		if (!test_write_file(dir + "/32X_G_BIOS.bin", bios.data(), bios.size())) {
			return "";
		}
	}
	return dir;
}

bool S32xMachine::load(std::vector<uint8_t> const &image, std::string const &system_dir,
                       std::map<std::string, std::string> const &options)
{
	std::string path = test_temp_dir() + "/cart.32x";
	if (image.empty() || system_dir.empty() || !test_write_file(path, image.data(), image.size())) {
		return false;
	}
	fe = test_frontend();
	fe.system_dir = system_dir;
	fe.options = options;
	if (!test_frontend_load(&fe, path)) {
		return false;
	}
	gen = (genesis_context *)current_system;
	if (!gen || gen->header.type != SYSTEM_32X) {
		// `gen` stays set here, so TearDown still unloads the game.
		return false;
	}
	s32x = (s32x_context *)gen->s32x;
	return s32x != nullptr;
}

void S32xMachine::TearDown()
{
	// Tests that unload the game themselves set `gen` to null to skip this second unload.
	if (gen) {
		retro_unload_game();
	}
	retro_deinit();
}

void S32xMachine::frames(uint32_t n)
{
	for (uint32_t i = 0; i < n; i++) {
		retro_run();
	}
}
