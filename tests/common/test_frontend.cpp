// The libretro callbacks of the whole-machine tests' front end.
// Component: test support.
#include "common/test_frontend.h"

#include <gtest/gtest.h>

#include "core/libretro.h"
#include "cpu/arena.h"

namespace {

// The front end all the callbacks below work on: the video and audio ones append to it, the
// environment and input ones answer from it. test_frontend_install sets it before handing the
// callbacks to the core, so it must be installed before the core runs and outlive that use.
test_frontend *fe;

bool tf_env(unsigned cmd, void *data)
{
	switch (cmd) {
	case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
		return true;
	case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
		if (fe->system_dir.empty()) {
			return false;
		}
		*(char const **)data = fe->system_dir.c_str();
		return true;
	case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
		if (fe->save_dir.empty()) {
			return false;
		}
		*(char const **)data = fe->save_dir.c_str();
		return true;
	case RETRO_ENVIRONMENT_GET_VARIABLE: {
		auto *var = (retro_variable *)data;
		auto it = fe->options.find(var->key);
		if (it == fe->options.end()) {
			return false;
		}
		// The core gets a pointer into the option table's own string, so the entry must not be
		// changed while the core may still read it.
		var->value = it->second.c_str();
		return true;
	}
	default:
		return false;
	}
}

void tf_video(void const *data, unsigned width, unsigned height, size_t pitch)
{
	// A null picture is libretro's repeat of the last frame; it adds neither a count nor a hash.
	if (!data) {
		return;
	}
	fe->frames_presented++;
	fe->width = width;
	fe->height = height;
	fe->picture.resize(width * height);
	uint64_t hash = 1469598103934665603ull;
	for (unsigned y = 0; y < height; y++) {
		// The pitch counts bytes, not pixels, hence the step through a byte pointer.
		uint32_t const *row = (uint32_t const *)((uint8_t const *)data + y * pitch);
		for (unsigned x = 0; x < width; x++) {
			fe->picture[y * width + x] = row[x] & fe->pixel_mask;
			// The hash leaves out the top byte and ignores pixel_mask, which alters the kept
			// picture alone.
			hash = (hash ^ (row[x] & 0xFFFFFF)) * 1099511628211ull;
		}
	}
	fe->hashes.push_back(hash);
}

size_t tf_audio_batch(int16_t const *samples, size_t frames)
{
	for (size_t i = 0; i < frames; i++) {
		fe->left.push_back(samples[2 * i]);
		fe->right.push_back(samples[2 * i + 1]);
	}
	return frames;
}
void    tf_audio(int16_t, int16_t) {}
void    tf_poll() {}
int16_t tf_input(unsigned port, unsigned device, unsigned, unsigned id)
{
	return device == RETRO_DEVICE_JOYPAD && port < 2 && id < 16 ? fe->pad[port][id] : 0;
}

}  // namespace

void test_frontend_install(test_frontend *front)
{
	fe = front;
	retro_set_environment(tf_env);
	retro_set_video_refresh(tf_video);
	retro_set_audio_sample(tf_audio);
	retro_set_audio_sample_batch(tf_audio_batch);
	retro_set_input_poll(tf_poll);
	retro_set_input_state(tf_input);
}

bool test_frontend_load(test_frontend *front, std::string const &path)
{
	test_frontend_install(front);
	retro_init();
	// The core is already initialised when an empty path returns false.
	if (path.empty()) {
		return false;
	}
	retro_game_info info = {};
	info.path = path.c_str();
	return retro_load_game(&info);
}

void test_expect_code_memory_given_back(std::function<bool()> const &load)
{
	memory_arena *arena = get_current_arena();
	uint32_t used_before = arena->used;
	uint8_t *high = nullptr;
	for (int round = 0; round < 4; round++) {
		SCOPED_TRACE(round);
		ASSERT_TRUE(load());
		retro_run();
		retro_run();
		if (round == 0) {
			// The first load may map code memory, so the high mark is taken after it and later
			// rounds must match it.
			high = arena->high;
		}
		retro_unload_game();
		EXPECT_EQ(arena->used, used_before);
		EXPECT_EQ(arena->high, high) << "a later load mapped new code memory";
	}
}
