// The Sega CD and 32X machines the add-on fuzz targets load: the tests'
// homemade BIOS with a small data disc, and the tests' 32X cartridge with
// its homemade boot ROMs, written into the fuzz temporary folder (the
// system folder of the fuzz front end). Component: fuzz (test tooling).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fixture_images.h"
#include "fuzz/fuzz_common.h"

static char const *const scd_bios_names[] = {"bios_CD_U.bin", "bios_CD_E.bin", "bios_CD_J.bin"};

// The BIOS under the three region names.
static inline void addon_write_scd_bios(uint8_t const *data, size_t size)
{
	for (char const *name : scd_bios_names) {
		free(fuzz_write_file(name, data, size));
	}
}

// A data disc of 16 sectors whose first sector carries the Sega CD system
// identification; returns its path (the caller frees).
static inline char *addon_write_scd_disc()
{
	enum { SECTOR = 2048, SECTORS = 16 };
	static uint8_t disc[SECTOR * SECTORS];
	memset(disc, 0, sizeof(disc));
	memcpy(disc, "SEGADISCSYSTEM  ", 16);
	memcpy(disc + 0x100, "SEGA MEGA DRIVE ", 16);
	disc[0x1F0] = 'U';
	return fuzz_write_file("disc.iso", disc, sizeof(disc));
}

// The tests' 32X cartridge: the 68000 part at 0, the SH-2 part at 0x4000,
// 64 KiB in all.
enum { ADDON_32X_CART = 0x10000, ADDON_32X_SH2_AT = 0x4000 };
static inline void addon_32x_cart(uint8_t *cart)
{
	memset(cart, 0, ADDON_32X_CART);
	memcpy(cart, fixture_s32x_cart_68k, sizeof(fixture_s32x_cart_68k));
	memcpy(cart + ADDON_32X_SH2_AT, fixture_s32x_cart_sh2, sizeof(fixture_s32x_cart_sh2));
}

// The two SH-2 boot ROMs; the 68000 boot image is left out, as the tests do.
static inline void addon_write_32x_boot_roms()
{
	free(fuzz_write_file("32X_M_BIOS.bin", fixture_s32x_boot_main, sizeof(fixture_s32x_boot_main)));
	free(fuzz_write_file("32X_S_BIOS.bin", fixture_s32x_boot_sub, sizeof(fixture_s32x_boot_sub)));
}
