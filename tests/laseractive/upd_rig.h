// A bare uPD78K/II on a test memory map: 64 KB of plain memory below 0xFE00,
// the uPD78237 SFR handlers at 0xFF00, optionally a megabyte above 0xFFFF for
// 20-bit data addresses, captured trace lines and machine calls, and a way to
// run into a fatal stop and read its message.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "laseractive/upd78k2.h"

struct upd_rig {
	upd78k2_options          opts;
	memmap_chunk             map[3];
	std::vector<uint8_t>     mem;      // 64 KB; 0xFE00-0xFFFF never reach it
	std::vector<uint8_t>     far;      // 0x10000-0xFFFFF once widened, indexed by the whole address
	upd78k2_context         *ctx;
	std::vector<std::string> calls;    // io_write, io_read, sio and sio_extclock calls
};

// Fresh core with PC = `pc`, SP = 0xFE80, callbacks recorded into `calls`.
upd_rig *rig_new(uint16_t pc = 0x1000);
void     rig_free(upd_rig *rig);
// The full 20-bit address mask and plain memory at 0x10000-0xFFFFF, so an
// address with a page lands in `far` instead of folding onto 16 bits.
void     rig_widen(upd_rig *rig);
void     rig_load(upd_rig *rig, uint16_t address, std::vector<uint8_t> const &bytes);
// Runs exactly the next instruction (and any interrupt entry before it).
void     rig_step(upd_rig *rig);
// Steps until PC reaches `pc`, at most `limit` instructions; false if not reached.
bool     rig_run_to(upd_rig *rig, uint16_t pc, int limit = 1000);
// Runs to `target`; returns the fatal message if the core stopped, else "".
std::string rig_run_fatal(upd_rig *rig, uint32_t target);

// Trace lines since the last rig_traces_clear, as "component|text".
std::vector<std::string> const &rig_traces();
void                            rig_traces_clear();
// Warnings (standard error reports) since the last clear.
std::vector<std::string> const &rig_warnings();
