// Fuzz target: firmware images a user puts in the system folder (the TMSS
// image, the ColecoVision BIOS, the LaserActive control ROM), read while a
// machine is loaded the way a user loads it. The first byte picks the
// firmware. The machine is not run: what the firmware's code then does is the
// CPU cores' matter, and a guest's unknown instruction ends the program on
// purpose. Component: fuzz (test tooling).
#include <cstdlib>

#include "fuzz/fuzz_common.h"

// The cartridges the machines boot are small fixed images; what varies is
// the firmware beside them.
enum { CART_SIZE = 0x2000 };

struct firmware_kind {
	char const *firmware;       // file name the libretro layer looks for
	char const *cartridge;      // file name of the cartridge loaded with it
	fuzz_option options[2];
	int         option_count;
	void      (*make_cart)(uint8_t *cart);
};

static void put_be32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

// A Mega Drive header and a reset vector to a BRA.S to itself.
static void md_cart(uint8_t *cart)
{
	put_be32(cart, 0xFFFE00);
	put_be32(cart + 4, 0x200);
	for (int i = 0x100; i < 0x200; i++) {
		cart[i] = ' ';
	}
	static char const system[] = "SEGA MEGA DRIVE";
	for (int i = 0; system[i]; i++) {
		cart[0x100 + i] = (uint8_t)system[i];
	}
	cart[0x1F0] = 'U';
	cart[0x200] = 0x60;
	cart[0x201] = 0xFE;
}

// A ColecoVision cartridge: the test magic, its start address and JR $.
static void coleco_cart(uint8_t *cart)
{
	cart[0] = 0xAA;
	cart[1] = 0x55;
	cart[0x0A] = 0x00;
	cart[0x0B] = 0x81;
	cart[0x100] = 0x18;
	cart[0x101] = 0xFE;
}

// The LaserActive boots from its control ROM; the medium is any file.
static void filler_cart(uint8_t *) {}

static firmware_kind const kinds[] = {
	{"tmss.md",                   "cart.md",  {{"korvane_model", "md1va6"}}, 1, md_cart},
	{"colecovision.rom",          "cart.col", {}, 0, coleco_cart},
	{"laseractive_dyw_1322a.bin", "disc.bin", {{"korvane_system_type", "laseractive"}}, 1, filler_cart},
};
enum { KINDS = sizeof(kinds) / sizeof(kinds[0]) };

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	fuzz_input in = fuzz_split_mode(data, size);
	firmware_kind const *kind = &kinds[in.mode % KINDS];
	static uint8_t cart[CART_SIZE];
	for (uint8_t &b : cart) {
		b = 0;
	}
	kind->make_cart(cart);
	free(fuzz_write_file(kind->firmware, in.data, in.size));
	char *cart_path = fuzz_write_file(kind->cartridge, cart, sizeof(cart));
	fuzz_frontend_options(kind->options, kind->option_count);
	if (fuzz_frontend_load(cart_path)) {
		fuzz_frontend_unload();
	}
	free(cart_path);
	fuzz_clear_temp_dir();
	return 0;
}
