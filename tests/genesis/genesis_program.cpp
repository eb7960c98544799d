// Fixture of the whole-machine tests: the libretro front end callbacks and
// the load and run helpers. Component: genesis tests.
#include "genesis_program.h"

#include "common/test_support.h"
#include "core/libretro.h"
#include "core/system.h"

program_frontend pf;

namespace {

bool pf_env(unsigned cmd, void *data)
{
	switch (cmd) {
	case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
		return true;
	case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
		if (pf.system_dir.empty()) {
			return false;
		}
		*(char const **)data = pf.system_dir.c_str();
		return true;
	case RETRO_ENVIRONMENT_GET_VARIABLE: {
		auto *var = (retro_variable *)data;
		auto it = pf.options.find(var->key);
		if (it == pf.options.end()) {
			return false;
		}
		var->value = it->second.c_str();
		return true;
	}
	default:
		return false;
	}
}

void pf_video(void const *data, unsigned width, unsigned height, size_t pitch)
{
	if (!data) {
		return;
	}
	pf.frames_presented++;
	pf.width = width;
	pf.height = height;
	pf.picture.resize(width * height);
	uint64_t hash = 1469598103934665603ull;
	for (unsigned y = 0; y < height; y++) {
		uint32_t const *row = (uint32_t const *)((uint8_t const *)data + y * pitch);
		for (unsigned x = 0; x < width; x++) {
			pf.picture[y * width + x] = row[x];
			hash = (hash ^ (row[x] & 0xFFFFFF)) * 1099511628211ull;
		}
	}
	pf.hashes.push_back(hash);
}
size_t pf_audio_batch(int16_t const *samples, size_t frames)
{
	for (size_t i = 0; i < frames; i++) {
		pf.left.push_back(samples[2 * i]);
	}
	return frames;
}
void pf_audio(int16_t, int16_t) {}
void pf_poll() {}
int16_t pf_input(unsigned port, unsigned device, unsigned, unsigned id)
{
	return device == RETRO_DEVICE_JOYPAD && port < 2 && id < 16 ? pf.pad[port][id] : 0;
}

}  // namespace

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
	retro_set_environment(pf_env);
	retro_set_video_refresh(pf_video);
	retro_set_audio_sample(pf_audio);
	retro_set_audio_sample_batch(pf_audio_batch);
	retro_set_input_poll(pf_poll);
	retro_set_input_state(pf_input);
	retro_init();
	if (path.empty()) {
		return false;
	}
	retro_game_info info = {};
	info.path = path.c_str();
	if (!retro_load_game(&info)) {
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
