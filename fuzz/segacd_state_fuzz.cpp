// Fuzz target: save states of a running Sega CD (the tests' homemade BIOS
// and a small data disc) through the machine's own state reader, with its
// sections for the sub 68000, the gate array, the PCM, the CDC, the drive,
// the fader and the disc position. Seeds are states the machine saves
// itself. Component: fuzz (test tooling).
#include "fuzz/addon_machines.h"
#include "fuzz/addon_state.h"

static bool load_segacd()
{
	addon_write_scd_bios(fixture_scd_bios, sizeof(fixture_scd_bios));
	char *disc = addon_write_scd_disc();
	bool ok = fuzz_frontend_load(disc) && current_system->type == SYSTEM_SEGACD;
	free(disc);
	return ok;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	addon_state_input(load_segacd, data, size);
	return 0;
}
