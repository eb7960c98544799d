// Fuzz target: the files a user gives the Sega CD, read while a small data
// disc loads the way a user loads it. The first byte picks the file: the
// BIOS image (padded, byte-swapped and patched by the allocator), or one of
// the backup-RAM files "internal.bram" and "cart.bram" read by the machine's
// load_save beside the tests' homemade BIOS. The machine is not run: what
// the BIOS's code then does is the CPU cores' matter. Component: fuzz (test
// tooling).
#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "fuzz/addon_machines.h"

enum { FILE_BIOS, FILE_INTERNAL_BRAM, FILE_CART_BRAM, FILE_KINDS };

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	fuzz_input in = fuzz_split_mode(data, size);
	int kind = in.mode % FILE_KINDS;
	if (kind == FILE_BIOS) {
		addon_write_scd_bios(in.data, in.size);
	} else {
		addon_write_scd_bios(fixture_scd_bios, sizeof(fixture_scd_bios));
		free(fuzz_write_file(kind == FILE_INTERNAL_BRAM ? "internal.bram" : "cart.bram", in.data, in.size));
	}
	char *disc = addon_write_scd_disc();
	fuzz_frontend_options(nullptr, 0);
	if (fuzz_frontend_load(disc)) {
		if (kind != FILE_BIOS && current_system && current_system->load_save) {
			free(current_system->save_dir);
			current_system->save_dir = strdup(fuzz_temp_dir());
			current_system->load_save(current_system);
		}
		fuzz_frontend_unload();
	}
	free(disc);
	fuzz_clear_temp_dir();
	return 0;
}
