// Fuzz target: the 32X's boot images and cartridge, read while the tests'
// 32X cartridge loads the way a user loads it. The first byte picks the
// file: the 68000 boot image (32X_G_BIOS.bin), the master or the slave SH-2
// boot ROM (32X_M_BIOS.bin, 32X_S_BIOS.bin), or the cartridge itself, whose
// header the loader reads (the input is laid over the tests' cartridge, so
// that the 32X header is there to start from). The machine is not run.
// Component: fuzz (test tooling).
#include <cstdlib>
#include <cstring>

#include "fuzz/addon_machines.h"

enum { FILE_68K_BOOT, FILE_MAIN_BOOT, FILE_SUB_BOOT, FILE_CART, FILE_KINDS };

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	fuzz_input in = fuzz_split_mode(data, size);
	int kind = in.mode % FILE_KINDS;
	static uint8_t cart[ADDON_32X_CART];
	addon_32x_cart(cart);
	addon_write_32x_boot_roms();
	size_t cart_size = sizeof(cart);
	switch (kind) {
	case FILE_68K_BOOT:
		free(fuzz_write_file("32X_G_BIOS.bin", in.data, in.size));
		break;
	case FILE_MAIN_BOOT:
		free(fuzz_write_file("32X_M_BIOS.bin", in.data, in.size));
		break;
	case FILE_SUB_BOOT:
		free(fuzz_write_file("32X_S_BIOS.bin", in.data, in.size));
		break;
	default:
		// The input replaces the cartridge's start, and its length is the
		// cartridge's when it is longer than the header area.
		memcpy(cart, in.data, in.size < sizeof(cart) ? in.size : sizeof(cart));
		if (in.size > 0x200) {
			cart_size = in.size < sizeof(cart) ? in.size : sizeof(cart);
		}
		break;
	}
	char *path = fuzz_write_file("cart.32x", cart, cart_size);
	fuzz_frontend_options(nullptr, 0);
	if (fuzz_frontend_load(path)) {
		fuzz_frontend_unload();
	}
	free(path);
	fuzz_clear_temp_dir();
	return 0;
}
