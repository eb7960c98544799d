// Flat-map rig for the SH-2 interpreter tests: 1 MB of RAM at 0 (aliased in
// regions 0 and 1), a small interrupt device, and the result cells of the
// assembled test programs (see sh2_test.inc).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "s32x/sh2.h"

struct sh2_rig {
	sh2_options   opts;
	memmap_chunk  map[2];
	sh2_context  *cpu;
	uint16_t     *ram;          // host-order 16-bit words of the big-endian CPU
	uint32_t      int_due;      // device interrupt: due time, 0xFFFFFFFF none
	uint8_t       int_level;
	uint8_t       int_vector;
	uint32_t      int_delay;    // clocks from the request to the due time
	uint32_t      acks;         // interrupts acknowledged
	uint32_t      next_int_calls;
};

enum : uint32_t {
	RIG_RAM_SIZE = 0x100000,
	RIG_RESULT   = 0xF000,
	RIG_DEVICE   = 0x100000,
};

// A rig with `image` at address 0 (empty: all zeros); RAM line reads cost
// `burst_cycles` clocks, other RAM reads and writes `access_cycles`. Never null.
sh2_rig    *rig_new(std::vector<uint8_t> const &image, uint32_t burst_cycles = 0, uint32_t access_cycles = 0);
void        rig_free(sh2_rig *rig);
uint32_t    rig_read32(sh2_rig *rig, uint32_t address);
uint16_t    rig_read16(sh2_rig *rig, uint32_t address);
void        rig_write32(sh2_rig *rig, uint32_t address, uint32_t value);
void        rig_write16(sh2_rig *rig, uint32_t address, uint16_t value);
// Runs in slices until the program sets its result or `max_clocks` pass;
// returns "" on success, else what went wrong (failing check and values).
std::string rig_run_program(sh2_rig *rig, uint32_t max_clocks = 2000000);
// Executes exactly one instruction (or an interrupt entry and its handler's
// first instruction); returns the clocks spent.
uint32_t    rig_step(sh2_rig *rig);
