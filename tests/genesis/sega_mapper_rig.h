// Shared fixture of the Sega mapper and EEPROM tests: a cartridge machine
// made by the real allocator from its header, or a cartridge of a test
// database set up the way the machine sets it up (host word order, save
// device, 68000 bank pointers), and C-side accesses through the 68000's map.
#pragma once
#include <cstdint>
#include <vector>

#include "cpu/m68k_core.h"
#include "genesis/genesis.h"

struct cart_rig {
	genesis_context *gen;
	m68k_options    *opts;
	m68k_context    *m68k;
	memmap_chunk    *map;
	uint32_t         map_chunks;
	bool             machine;   // built by the machine's allocator (header-only cartridges)
};

// Builds the cartridge from an image made by test_image (taken over) and an
// optional database text. Without one (header only) the cartridge is a whole
// machine from the real allocator.
cart_rig *rig_create(uint8_t *rom, uint32_t rom_size, char const *db_text);
void      rig_free(cart_rig *rig);

uint16_t  rig_read_w(cart_rig *rig, uint32_t address);
uint8_t   rig_read_b(cart_rig *rig, uint32_t address);
void      rig_write_w(cart_rig *rig, uint32_t address, uint16_t value);
void      rig_write_b(cart_rig *rig, uint32_t address, uint8_t value);

// Work RAM words the test programs report through.
enum : uint32_t {
	RIG_RESULT = 0xFF0000,
	RIG_DONE   = 0xFF0010,   // the program writes RIG_DONE_MARK here when it is done
	RIG_DONE_MARK = 0xD0DE,
};
// Runs the program of the cartridge from its reset vectors until it marks
// itself done or `max_cycles` 68000 cycles pass; returns whether it finished.
bool      rig_run_program(cart_rig *rig, uint32_t max_cycles);

// Big-endian word into the image before rig_create.
void      rig_put_w(uint8_t *rom, uint32_t offset, uint16_t value);
// Copies an assembled program's bytes into the image.
void      rig_put_program(uint8_t *rom, uint32_t offset, std::vector<uint8_t> const &bytes);
