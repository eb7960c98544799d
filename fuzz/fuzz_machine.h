// A running machine for the targets that feed one (save states, save files):
// small cartridge images made here, one per machine and cartridge device,
// loaded through the libretro layer as a user's image is, with a front end
// that answers only what a load asks. Header only, so that a target that uses
// it needs no build change. Component: fuzz (test tooling).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/libretro.h"
#include "core/system.h"
#include "core/config.h"
#include "core/util.h"
#include "fuzz/fuzz_common.h"
#include "genesis/romdb.h"

// One row per machine and cartridge device a state or a save file reaches.
struct fuzz_machine_kind {
	char const *name;          // for the seeds' file names
	char const *system;        // korvane_system_type answer
	char const *file;          // the image's file name
	char const *product;       // Mega Drive product id at 0x180 (ROM database entry); null none
	char const *banner;        // Mega Drive console name at 0x100; null "SEGA MEGA DRIVE"
	uint8_t     sram;          // Mega Drive header save RAM record
	uint32_t    size;          // image bytes
};

static fuzz_machine_kind const fuzz_machine_kinds[] = {
	{"md",        "gen",    "fuzz.md",  nullptr,     nullptr,          0, 0x20000},
	{"md_sram",   "gen",    "fuzz.md",  nullptr,     nullptr,          1, 0x20000},
	{"md_eeprom", "gen",    "fuzz.md",  "T-081326",  nullptr,          0, 0x20000},
	{"md_jcart",  "gen",    "fuzz.md",  "T-120096",  nullptr,          0, 0x20000},
	{"md_ssf",    "gen",    "fuzz.md",  nullptr,     "SEGA SSF",       0, 0x80000},
	{"md_wifi",   "gen",    "fuzz.md",  nullptr,     "SEGA MEGAWIFI",  0, 0x20000},
	{"md_nor",    "gen",    "fuzz.md",  "FZ-NOR01",  nullptr,          0, 0x20000},
	{"md_trainer","gen",    "fuzz.md",  "T-122026",  nullptr,          0, 0x20000},
	{"md_wukong", "gen",    "fuzz.md",  "SF-002",    nullptr,          0, 0x280000},
	{"pico",      "pico",   "fuzz.md",  nullptr,     "SEGA PICO",      0, 0x20000},
	{"copera",    "copera", "fuzz.md",  nullptr,     "SEGA PICO",      0, 0x20000},
	{"sms",       "sms",    "fuzz.sms", nullptr,     nullptr,          0, 0x20000},
	{"gg",        "gg",     "fuzz.gg",  nullptr,     nullptr,          0, 0x8000},
	{"sg1000",    "sg1000", "fuzz.sg",  nullptr,     nullptr,          0, 0x8000},
	{"sc3000",    "sc3000", "fuzz.sc",  nullptr,     nullptr,          0, 0x8000},
	{"coleco",    "auto",   "fuzz.col", nullptr,     nullptr,          0, 0x8000},
};
enum { FUZZ_MACHINE_KINDS = sizeof(fuzz_machine_kinds) / sizeof(fuzz_machine_kinds[0]) };

// The NOR flash cartridge of the ROM database is known by its image's SHA-1
// only; this entry gives the same device to an image made here.
static char const fuzz_nor_entry[] =
	"NOR {\n size 262144\n page_size 128\n product_id DA45\n bus even\n}\n"
	"map {\n 0 {\n  last 3FFFFF\n }\n 400000 {\n  device NOR\n  last 5FFFFF\n }\n}\n";

// The firmware folder (a "system" folder inside the temporary one, which
// fuzz_clear_temp_dir leaves alone) and the answers a machine's load gets.
inline char       *fuzz_machine_system_dir;
inline fuzz_option fuzz_machine_options[2];

// Mega Drive image: stack and entry vectors, the header, and at 0x200 the
// program assembled from fuzz/fuzz_machine_md.s, which writes to work RAM and
// the VDP's registers and data port in a loop, so that a frame does something.
// Master System family images: at 0 the program assembled from
// fuzz/fuzz_machine_z80.s, which loops writing to RAM and the VDP's data port.
inline uint8_t *fuzz_machine_image(fuzz_machine_kind const *kind)
{
	uint8_t *rom = (uint8_t *)calloc(1, kind->size);
	if (!strcmp(kind->system, "gen") || !strcmp(kind->system, "pico") || !strcmp(kind->system, "copera")) {
		static uint8_t const vectors[8] = {0x00, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x02, 0x00};
		memcpy(rom, vectors, sizeof(vectors));
		memset(rom + 0x100, ' ', 0x100);
		char const *banner = kind->banner ? kind->banner : "SEGA MEGA DRIVE";
		memcpy(rom + 0x100, banner, strlen(banner));
		memcpy(rom + 0x150, "FUZZ MACHINE", 12);
		char product[16];
		snprintf(product, sizeof(product), "GM %-8s-00", kind->product ? kind->product : "00000000");
		memcpy(rom + 0x180, product, strlen(product));
		static uint8_t const rom_range[8] = {0, 0, 0, 0, 0, 0x01, 0xFF, 0xFF};
		memcpy(rom + 0x1A0, rom_range, sizeof(rom_range));
		static uint8_t const ram_range[8] = {0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF};
		memcpy(rom + 0x1A8, ram_range, sizeof(ram_range));
		if (kind->sram) {
			static uint8_t const sram[12] = {'R', 'A', 0xF8, 0x20, 0, 0x20, 0, 1, 0, 0x20, 0x3F, 0xFF};
			memcpy(rom + 0x1B0, sram, sizeof(sram));
		}
		memcpy(rom + 0x1F0, "JUE", 3);
		static uint8_t const program[] = {
			0x33, 0xFC, 0x8F, 0x02, 0x00, 0xC0, 0x00, 0x04,
			0x52, 0x39, 0x00, 0xFF, 0x00, 0x00,
			0x10, 0x39, 0x00, 0x20, 0x00, 0x01,
			0x33, 0xC0, 0x00, 0xC0, 0x00, 0x00,
			0x60, 0xE4,
		};
		memcpy(rom + 0x200, program, sizeof(program));
	} else {
		static uint8_t const program[] = {0xF3, 0x21, 0x00, 0xC0, 0x34, 0xD3, 0xBE, 0x18, 0xFB};
		memcpy(rom, program, sizeof(program));
		if (!strcmp(kind->system, "sms") || !strcmp(kind->system, "gg")) {
			memcpy(rom + 0x7FF0, "TMR SEGA", 8);
		}
	}
	return rom;
}

// Once per process: the firmware folder with a ColecoVision BIOS that jumps
// to the cartridge, and the NOR flash entry in the ROM database.
inline void fuzz_machine_once()
{
	if (fuzz_machine_system_dir) {
		return;
	}
	char const *parts[] = {fuzz_temp_dir(), "/system"};
	fuzz_machine_system_dir = alloc_concat_m(2, parts);
	mkdir(fuzz_machine_system_dir, 0700);
	char const *bios_parts[] = {fuzz_machine_system_dir, "/colecovision.rom"};
	char *bios_path = alloc_concat_m(2, bios_parts);
	static uint8_t bios[0x2000];
	static uint8_t const jump[] = {0xC3, 0x00, 0x80};   // jp 8000
	memcpy(bios, jump, sizeof(jump));
	FILE *f = fopen(bios_path, "wb");
	if (f) {
		fwrite(bios, 1, sizeof(bios), f);
		fclose(f);
	}
	free(bios_path);
	char *entry = strdup(fuzz_nor_entry);
	tern_node *db = get_rom_db();
	db = tern_insert_node(db, "FZ-NOR01", parse_config(entry));
	free(entry);
	romdb_use_db(db);
}

// The front end's answers for a machine of `system` (korvane_system_type),
// with MegaWiFi on and the firmware folder above.
inline void fuzz_machine_front(char const *system)
{
	fuzz_machine_once();
	fuzz_machine_options[0] = {"korvane_system_type", system};
	fuzz_machine_options[1] = {"korvane_megawifi", "on"};
	fuzz_frontend_options(fuzz_machine_options, 2);
	fuzz_frontend_system_dir(fuzz_machine_system_dir);
}

// Loads the machine of `kind` through the libretro layer and runs `frames`
// frames; the machine is then current_system. False when the load failed.
inline bool fuzz_machine_load(fuzz_machine_kind const *kind, int frames)
{
	fuzz_frontend_unload();
	fuzz_machine_front(kind->system);
	uint8_t *image = fuzz_machine_image(kind);
	bool ok = fuzz_frontend_load_data(kind->file, image, kind->size);
	free(image);
	if (ok) {
		fuzz_frontend_run(frames);
	}
	return ok && current_system;
}
