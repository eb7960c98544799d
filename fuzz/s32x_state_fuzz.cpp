// Fuzz target: save states offered to a running 32X (the tests' cartridge and
// homemade boot ROMs). The 32X keeps no states, so every input must be
// refused and the machine must still give none and run on; the corpus keeps
// the states the machine once saved. Component: fuzz (test tooling).
#include <cstdio>
#include <cstdlib>

#include "core/system.h"
#include "fuzz/addon_machines.h"
#include "fuzz/fuzz_common.h"

static bool load_32x()
{
	static uint8_t cart[ADDON_32X_CART];
	addon_32x_cart(cart);
	addon_write_32x_boot_roms();
	char *path = fuzz_write_file("cart.32x", cart, sizeof(cart));
	bool ok = fuzz_frontend_load(path) && current_system->type == SYSTEM_32X;
	free(path);
	return ok;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	static bool ready;
	if (!ready) {
		fuzz_init();
		if (!load_32x() || !current_system->deserialize || !current_system->serialize) {
			fprintf(stderr, "the fuzz target's machine did not load\n");
			abort();
		}
		fuzz_frontend_run(10);
		ready = true;
	}
	fuzz_deserialize(data, size);
	size_t state_size = 0;
	uint8_t *state = current_system->serialize(current_system, &state_size);
	if (state) {
		fprintf(stderr, "the 32X handed out a state\n");
		abort();
	}
	fuzz_frontend_run(1);
	return 0;
}
