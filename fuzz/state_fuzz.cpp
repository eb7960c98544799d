// Fuzz target: save states loaded into a running machine through its
// deserialize slot (the one a front end's unserialize reaches), for every
// machine and cartridge device in fuzz_machine.h; the first byte picks the
// machine. The machine then runs a frame on what was loaded, and is put back
// from the state it saved itself, so that inputs do not build on each other.
// KORVANE_FUZZ_WRITE_SEEDS=<folder> writes each machine's own state there as
// a seed instead of fuzzing. Component: fuzz (test tooling).
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/util.h"
#include "fuzz/fuzz_machine.h"
#include "genesis/romdb.h"

static int      loaded_kind = -1;
static uint32_t inputs_on_machine;
static uint8_t *baseline;          // the state the machine saved after loading
static size_t   baseline_size;

// A fresh machine now and then, so that what inputs leave behind (translated
// code, allocations the machine keeps) does not pile up.
enum { INPUTS_PER_MACHINE = 2000, FRAMES_BEFORE_SAVE = 2 };

static bool machine_for(int kind)
{
	if (kind == loaded_kind && inputs_on_machine < INPUTS_PER_MACHINE && current_system) {
		return true;
	}
	free(baseline);
	baseline = nullptr;
	loaded_kind = -1;
	if (!fuzz_machine_load(&fuzz_machine_kinds[kind], FRAMES_BEFORE_SAVE)) {
		return false;
	}
	baseline = current_system->serialize(current_system, &baseline_size);
	if (!baseline) {
		return false;
	}
	loaded_kind = kind;
	inputs_on_machine = 0;
	return true;
}

static void write_seeds(char const *folder)
{
	for (int kind = 0; kind < FUZZ_MACHINE_KINDS; kind++) {
		if (!machine_for(kind)) {
			fprintf(stderr, "no machine for %s\n", fuzz_machine_kinds[kind].name);
			continue;
		}
		char path[512];
		snprintf(path, sizeof(path), "%s/%s", folder, fuzz_machine_kinds[kind].name);
		FILE *f = fopen(path, "wb");
		uint8_t mode = (uint8_t)kind;
		if (f) {
			fwrite(&mode, 1, 1, f);
			fwrite(baseline, 1, baseline_size, f);
			fclose(f);
		}
	}
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	static bool seeds_checked;
	if (!seeds_checked) {
		seeds_checked = true;
		if (char const *folder = getenv("KORVANE_FUZZ_WRITE_SEEDS")) {
			write_seeds(folder);
			exit(0);
		}
	}
	fuzz_input in = fuzz_split_mode(data, size);
	if (!machine_for(in.mode % FUZZ_MACHINE_KINDS)) {
		return 0;
	}
	inputs_on_machine++;
	fuzz_deserialize(in.data, in.size);
	retro_run();
	if (fuzz_machine_stuck()) {
		loaded_kind = -1;
		return 0;
	}
	fuzz_deserialize(baseline, baseline_size);
	return 0;
}
