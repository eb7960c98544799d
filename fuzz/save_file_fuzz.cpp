// Fuzz target: cartridge save files (save RAM, serial EEPROM, NOR flash, the
// Heartbeat trainer's storage) read by the machine's load_save slot as the
// machine starts, then a few frames run on them. The first byte picks the
// cartridge. Component: fuzz (test tooling).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/saves.h"
#include "core/util.h"
#include "fuzz/fuzz_machine.h"

// Rows of fuzz_machine_kinds with save memory, and the file each kind of
// save memory reads in the game's save folder. The MegaWiFi cartridge's
// flash holds its program, so its save file is a program image: that is the
// cartridge target's ground, and translating it runs too long for a target.
static struct {
	char const *kind;
	char const *file;
} const saving_kinds[] = {
	{"md_sram",    "save-ram.sav"},
	{"md_eeprom",  "eeprom.sav"},
	{"md_jcart",   "eeprom.sav"},
	{"md_nor",     "flash.sav"},
	{"md_trainer", "trainer.sav"},
	{"md_wukong",  "save-ram.sav"},
};
enum { SAVING_KINDS = sizeof(saving_kinds) / sizeof(saving_kinds[0]), FRAMES = 3 };

static fuzz_machine_kind const *kind_named(char const *name)
{
	for (fuzz_machine_kind const &kind : fuzz_machine_kinds) {
		if (!strcmp(kind.name, name)) {
			return &kind;
		}
	}
	abort();
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	fuzz_input in = fuzz_split_mode(data, size);
	auto const &saving = saving_kinds[in.mode % SAVING_KINDS];
	char *path = fuzz_write_file(saving.file, in.data, in.size);
	if (fuzz_machine_load(kind_named(saving.kind), 0)) {
		free(current_system->save_dir);
		current_system->save_dir = strdup(fuzz_temp_dir());
		current_system->load_save(current_system);
		for (int i = 0; i < FRAMES; i++) {
			retro_run();
		}
	}
	retro_unload_game();
	// A file of the wrong size is moved aside, not read: the next input
	// starts from an empty folder again.
	char *aside = alloc_concat(path, ".wrong-size");
	remove(path);
	remove(aside);
	free(aside);
	free(path);
	return 0;
}
