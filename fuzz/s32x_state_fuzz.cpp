// Fuzz target: save states of a running 32X (the tests' cartridge and
// homemade boot ROMs) through the machine's own state reader, with its
// sections for the two SH-2s, the 32X registers, the video and the PWM.
// Seeds are states the machine saves itself. Component: fuzz (test tooling).
#include "fuzz/addon_machines.h"
#include "fuzz/addon_state.h"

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
	addon_state_input(load_32x, data, size);
	return 0;
}
