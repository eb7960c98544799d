// Shared body of the Sega CD save-state target: the machine is
// loaded once and run a few frames, and each input goes through its own
// state reader (the libretro layer's deserialize slot), then the machine
// saves a state again, which walks what the reader accepted. The state the
// machine had before is put back after every input, so that one input never
// shapes the next. With KORVANE_FUZZ_MAKE_SEEDS set to a folder, the first
// call writes there the states the machine saves after a few numbers of
// frames (the seeds) instead. Component: fuzz (test tooling).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "fuzz/fuzz_common.h"

static uint8_t *addon_base_state;
static size_t   addon_base_size;

static void addon_write_seed(char const *dir, uint32_t frames)
{
	size_t size = 0;
	uint8_t *state = current_system->serialize(current_system, &size);
	if (!state) {
		return;
	}
	char path[4096];
	snprintf(path, sizeof(path), "%s/state_%u_frames", dir, frames);
	FILE *f = fopen(path, "wb");
	if (f) {
		fwrite(state, 1, size, f);
		fclose(f);
	}
	free(state);
}

// `load` builds the machine (true when it did). False when no machine
// could be had, which is the target's own fault: it ends the process.
static void addon_state_input(bool (*load)(), uint8_t const *data, size_t size)
{
	static bool ready;
	if (!ready) {
		fuzz_init();
		if (!load() || !current_system || !current_system->deserialize || !current_system->serialize) {
			fprintf(stderr, "the fuzz target's machine did not load\n");
			abort();
		}
		char const *seeds = getenv("KORVANE_FUZZ_MAKE_SEEDS");
		if (seeds) {
			static uint32_t const seed_frames[] = {1, 20, 120};
			uint32_t done = 0;
			for (uint32_t frames : seed_frames) {
				fuzz_frontend_run(frames - done);
				done = frames;
				addon_write_seed(seeds, frames);
			}
			exit(0);
		}
		fuzz_frontend_run(10);
		addon_base_state = current_system->serialize(current_system, &addon_base_size);
		if (!addon_base_state) {
			fprintf(stderr, "the fuzz target's machine saved no state\n");
			abort();
		}
		ready = true;
	}
	fuzz_deserialize(data, size);
	if (fuzz_machine_stuck()) {
		// Stuck for good (no instruction boundary to take a state at): the
		// base state cannot be put back, so the next input loads afresh.
		fuzz_frontend_unload();
		free(addon_base_state);
		addon_base_state = nullptr;
		ready = false;
		return;
	}
	fuzz_deserialize(addon_base_state, addon_base_size);
}
