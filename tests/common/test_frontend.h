// A small libretro front end for the whole-machine tests: answers the core's
// environment calls from an option table and a system directory, keeps the
// last picture, a hash of every frame and both channels of the sound, and
// serves pad state. Component: test support.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct test_frontend {
	std::map<std::string, std::string> options;   // core option answers
	std::string           system_dir;              // answer for the system directory; "" none
	std::string           save_dir;                // answer for the save directory; "" none
	uint32_t              frames_presented = 0;
	int16_t               pad[2][16] = {};         // libretro joypad ids of ports 0 and 1
	std::vector<uint64_t> hashes;                  // one per presented frame
	std::vector<uint32_t> picture;                 // the last frame, width x height
	unsigned              width = 0, height = 0;
	std::vector<int16_t>  left;                    // left channel of all sound
	std::vector<int16_t>  right;                   // right channel of all sound
	uint32_t              pixel_mask = 0xFFFFFFFF; // applied to each pixel kept in picture
};

// Points every libretro callback at `fe`, which stays in use until the next
// call; the caller then runs retro_init.
void test_frontend_install(test_frontend *fe);
// Installs `fe`, runs retro_init and loads `path` the way a user does; false
// when `path` is empty or the core refuses it.
bool test_frontend_load(test_frontend *fe, std::string const &path);

// Loads a machine with `load` four times, running two frames and unloading
// it each time: after each unload the code arena must hold what it held
// before, and no load after the first may map new code memory. Before the
// machines gave their translated code back, about a thousand loads used up
// the memory within reach and every later load failed.
void test_expect_code_memory_given_back(std::function<bool()> const &load);
