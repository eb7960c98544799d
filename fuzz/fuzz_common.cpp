// Helpers every fuzz target shares: quiet logging, the per-process temporary
// folder, staging inputs as files and the recovery point around a read.
// Component: fuzz (test tooling, never part of the program).
#include "fuzz/fuzz_common.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "core/config.h"
#include "core/libkorvane.h"
#include "core/libretro.h"
#include "core/load_guard.h"
#include "core/media.h"
#include "core/system.h"
#include "core/util.h"

// Targets stage their input in one private folder, run a reader under a recovery point and then
// empty the folder; a second group of functions plays the libretro front end for loads of a whole
// machine. fuzz_init has to run first, because this path is the base of the staged file names and,
// once non-empty, the mark that setup is done. The option list and system folder are read back
// inside the environment callback, so a target sets them before it loads.
static char temp_dir[256];

static void remove_temp_dir()
{
	if (!temp_dir[0]) {
		return;
	}
	fuzz_clear_temp_dir();
	rmdir(temp_dir);
	temp_dir[0] = 0;
}

void fuzz_init()
{
	if (temp_dir[0]) {
		return;
	}
	if (!getenv("KORVANE_FUZZ_VERBOSE")) {
		// Only the stdio streams: libFuzzer and the sanitizers write to the
		// descriptors (or to streams they took before this), so their reports
		// still come through.
		FILE *null_out = fopen("/dev/null", "w");
		if (null_out) {
			stdout = null_out;
			stderr = null_out;
		}
	}
	char const *base = getenv("TMPDIR");
	snprintf(temp_dir, sizeof(temp_dir), "%s/korvane-fuzz-XXXXXX", base && base[0] ? base : "/tmp");
	if (!mkdtemp(temp_dir)) {
		perror("korvane fuzz: cannot create a temporary folder");
		abort();
	}
	atexit(remove_temp_dir);
}

char const *fuzz_temp_dir()
{
	return temp_dir;
}

char *fuzz_write_file(char const *name, uint8_t const *data, size_t size)
{
	char const *parts[] = {temp_dir, "/", name};
	char *path = alloc_concat_m(3, parts);
	FILE *f = fopen(path, "wb");
	// With size 0 the fwrite is skipped, so null data is fine and leaves an empty file. fclose is
	// checked too, since buffered bytes may only fail to reach the disk at that point.
	if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f)) {
		// Not through stdio's stderr, which may be silenced.
		static char const text[] = "korvane fuzz: cannot write an input file\n";
		ssize_t ignored = write(2, text, sizeof(text) - 1);
		(void)ignored;
		abort();
	}
	return path;
}

void fuzz_clear_temp_dir()
{
	DIR *dir = opendir(temp_dir);
	if (!dir) {
		return;
	}
	while (dirent *entry = readdir(dir)) {
		if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) {
			continue;
		}
		char const *parts[] = {temp_dir, "/", entry->d_name};
		char *path = alloc_concat_m(3, parts);
		// unlink refuses a directory, so a subfolder and its contents survive the clearing.
		unlink(path);
		free(path);
	}
	closedir(dir);
}

bool fuzz_guarded(void (*step)(void *arg), void *arg)
{
	load_guard_begin();
	// setjmp returns 0 on the direct call; a fatal error inside step jumps back here with a
	// non-zero value. The rest of step is then abandoned, including any cleanup it had yet to do.
	// Arming comes after this line because the jump buffer is not filled before it.
	if (setjmp(load_recovery)) {
		load_guard_end(true);
		return false;
	}
	load_recovery_armed = true;
	step(arg);
	load_recovery_armed = false;
	load_guard_end(false);
	return true;
}

void fuzz_media_load(void *arg)
{
	fuzz_media_run *run = (fuzz_media_run *)arg;
	// size is assigned only once load_media returns, so after a fatal error it keeps the value the
	// caller gave it.
	run->size = load_media(run->path, &run->media, &run->type);
}

fuzz_input fuzz_split_mode(uint8_t const *data, size_t size)
{
	if (!size) {
		return {0, data, 0};
	}
	return {data[0], data + 1, size - 1};
}

// ---- the libretro front end ----------------------------------------------------------

static fuzz_option const *frontend_options;
static int                frontend_option_count;
static bool               frontend_ready;
static char const        *frontend_system;   // null: the temporary folder

static bool frontend_env(unsigned cmd, void *data)
{
	switch (cmd) {
	case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
		return true;
	case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
		*(char const **)data = frontend_system ? frontend_system : temp_dir;
		return true;
	case RETRO_ENVIRONMENT_GET_VARIABLE: {
		retro_variable *var = (retro_variable *)data;
		// The first matching key wins if a list holds duplicates.
		for (int i = 0; i < frontend_option_count; i++) {
			if (!strcmp(var->key, frontend_options[i].key)) {
				var->value = frontend_options[i].value;
				return true;
			}
		}
		return false;
	}
	default:
		return false;
	}
}

static void    frontend_video(void const *, unsigned, unsigned, size_t) {}
static void    frontend_audio(int16_t, int16_t) {}
// Reports the whole batch as consumed, so no samples are left over to offer again.
static size_t  frontend_audio_batch(int16_t const *, size_t frames) { return frames; }
static void    frontend_poll() {}
static int16_t frontend_input(unsigned, unsigned, unsigned, unsigned) { return 0; }

void fuzz_frontend_options(fuzz_option const *options, int count)
{
	frontend_options = options;
	frontend_option_count = count;
}

void fuzz_frontend_system_dir(char const *dir)
{
	frontend_system = dir;
}

bool fuzz_frontend_load_data(char const *path, void const *data, size_t size)
{
	if (!frontend_ready) {
		retro_set_environment(frontend_env);
		retro_set_video_refresh(frontend_video);
		retro_set_audio_sample(frontend_audio);
		retro_set_audio_sample_batch(frontend_audio_batch);
		retro_set_input_poll(frontend_poll);
		retro_set_input_state(frontend_input);
		retro_init();
		// An input can lead a machine into a lock-up (a VDP access the
		// console would hang on); that ends the program by design, so here
		// it is only logged and the machine goes on.
		tern_val ignore;
		ignore.ptrval = strdup("ignore");
		// The path is a run of zero-terminated names closed by an empty one; the literal's own
		// terminator supplies that last zero. The insert returns the tree's root, which must be
		// stored back.
		config = tern_insert_path(config, "ui\0machine_freeze_action\0", ignore, TVAL_PTR);
		frontend_ready = true;
	}
	retro_game_info info = {};
	info.path = path;
	info.data = data;
	info.size = size;
	return retro_load_game(&info);
}

bool fuzz_frontend_load(char const *path)
{
	return fuzz_frontend_load_data(path, nullptr, 0);
}

void fuzz_frontend_run(uint32_t frames)
{
	// current_system is tested before each frame, so the loop also stops if a frame leaves no
	// machine.
	for (uint32_t i = 0; i < frames && current_system; i++) {
		retro_run();
	}
}

void fuzz_frontend_unload()
{
	retro_unload_game();
}

void fuzz_deserialize(uint8_t const *data, size_t size)
{
	uint8_t *copy = (uint8_t *)malloc(size ? size : 1);
	memcpy(copy, data, size);
	current_system->deserialize(current_system, copy, size);
	free(copy);
}

bool fuzz_machine_stuck()
{
	size_t size = 0;
	uint8_t *state = current_system->serialize(current_system, &size);
	free(state);
	return !state;
}

// The parts point into the input and copy nothing, so they live only as long as it does. For "AB",
// the 15-byte separator and "C", left starts at 18: the first part is 2 bytes, left drops to 1,
// and "C" is the second. Empty input still gives one empty part.
int fuzz_split_parts(fuzz_input in, fuzz_input *parts, int max)
{
	static char const separator[] = FUZZ_PART_SEPARATOR;
	size_t const sep = sizeof(separator) - 1;
	int count = 0;
	uint8_t const *at = in.data;
	size_t left = in.size;
	while (count < max) {
		uint8_t const *end = nullptr;
		// The last free slot doesn't search, so it takes the rest whole, further separators
		// included.
		if (count < max - 1 && left >= sep) {
			end = (uint8_t const *)memmem(at, left, separator, sep);
		}
		size_t len = end ? (size_t)(end - at) : left;
		parts[count++] = {in.mode, at, len};
		if (!end) {
			break;
		}
		at = end + sep;
		left -= len + sep;
	}
	return count;
}
