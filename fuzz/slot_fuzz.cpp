// Fuzz target: a save-state slot file of the running Mega Drive, loaded by
// the machine's own slot request at its next safe point: a GST file (first
// byte even) or a native state file with its head (odd). The machine runs a
// frame and is put back from the state it saved itself after loading.
// KORVANE_FUZZ_WRITE_SEEDS=<folder> writes the machine's own GST and native
// files there as seeds instead of fuzzing. Component: fuzz (test tooling).
#include <cstdlib>
#include <cstring>

#include "core/serialize.h"
#include "core/util.h"
#include "cpu/m68k_core.h"
#include "fuzz/fuzz_machine.h"
#include "genesis/genesis.h"
#include "genesis/gst.h"

static uint8_t *baseline;
static size_t   baseline_size;
static uint32_t inputs_on_machine;

enum { INPUTS_PER_MACHINE = 2000 };

static bool machine_ready()
{
	if (baseline && current_system && inputs_on_machine < INPUTS_PER_MACHINE) {
		return true;
	}
	free(baseline);
	baseline = nullptr;
	if (!fuzz_machine_load(&fuzz_machine_kinds[0], 2)) {
		return false;
	}
	free(current_system->save_dir);
	current_system->save_dir = strdup(fuzz_temp_dir());
	baseline = current_system->serialize(current_system, &baseline_size);
	inputs_on_machine = 0;
	return baseline != nullptr;
}

// A seed file: the mode byte, then the file `path` holds.
static void seed_from(char const *path, uint8_t mode, char const *seed)
{
	FILE *in = fopen(path, "rb");
	FILE *out = fopen(seed, "wb");
	if (in && out) {
		fputc(mode, out);
		for (int c; (c = fgetc(in)) != EOF;) {
			fputc(c, out);
		}
	}
	if (in) {
		fclose(in);
	}
	if (out) {
		fclose(out);
	}
}

static void write_seeds(char const *folder)
{
	genesis_context *gen = (genesis_context *)current_system;
	char *gst = fuzz_write_file("seed.gst", nullptr, 0);
	save_gst(gen, gst, gen->m68k->last_prefetch_address & 0xFFFFFF, nullptr);
	char path[512];
	snprintf(path, sizeof(path), "%s/gst", folder);
	seed_from(gst, 0, path);
	free(gst);
	serialize_buffer buf;
	init_serialize(&buf);
	save_buffer8(&buf, baseline, baseline_size);
	char *native = fuzz_write_file("seed.state", nullptr, 0);
	save_to_file(&buf, native, nullptr);
	free(buf.data);
	snprintf(path, sizeof(path), "%s/native", folder);
	seed_from(native, 1, path);
	free(native);
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	fuzz_input in = fuzz_split_mode(data, size);
	if (!machine_ready()) {
		return 0;
	}
	if (char const *folder = getenv("KORVANE_FUZZ_WRITE_SEEDS")) {
		write_seeds(folder);
		exit(0);
	}
	inputs_on_machine++;
	free(fuzz_write_file(in.mode & 1 ? "slot_0.state" : "slot_0.gst", in.data, in.size));
	current_system->load_state(current_system, 0);
	retro_run();
	fuzz_clear_temp_dir();
	if (fuzz_machine_stuck()) {
		inputs_on_machine = INPUTS_PER_MACHINE;
		return 0;
	}
	fuzz_deserialize(baseline, baseline_size);
	return 0;
}
