// A small test machine for the 68000 recompiler: 10 MB of flat RAM, a
// mirrored 64 KB work RAM, a banked 32 KB window and a handler row for output,
// exit, probes and bank switching, with a scheduler that runs slices and
// raises one interrupt.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cpu/m68k_core.h"

// Addresses of the test machine (see m68k_machine.cpp for the map).
enum : uint32_t {
	TM_RAM_END    = 0xA00000,
	TM_BANK       = 0x800000,   // 32 KB, two banks, selected by a write to TM_BANK_SEL
	TM_IO         = 0xE00000,
	TM_OUT        = 0xE00000,   // byte or word write: one character
	TM_EXIT       = 0xE00002,   // write: the program is done
	TM_BANK_SEL   = 0xE00004,   // word write: select bank 0 or 1
	TM_PROBE_L    = 0xE00008,   // long write: record a value
	TM_STAMP      = 0xE0000C,   // word write: record a value and the cycle
	TM_READ_RET   = 0xE00010,   // word read: 0x1234, and asks the CPU to return
	TM_PAIR       = 0xE00020,   // 0xE00020-0xE00023: word writes are logged
	TM_WRAM       = 0xF00000,   // 64 KB, mirrored 16 times
};

struct m68k_test_machine {
	memmap_chunk          map[4];
	m68k_options         *opts;
	m68k_context         *ctx;
	uint16_t             *ram;
	uint16_t             *wram;
	uint16_t             *banks[2];
	std::string           out;
	std::vector<uint32_t> values;           // long probes
	std::vector<uint32_t> stamps;           // word probes
	std::vector<uint32_t> stamp_cycles;     // current_cycle at each word probe (68000 cycles)
	std::vector<code_ptr> stamp_code_cur;   // code cursor at each word probe
	uint16_t              probe_high;
	bool                  done;
	uint32_t              slice;            // machine clocks per resume
	uint32_t              slice_end;
	// One interrupt line: level (0 none) asserted from int_at on.
	uint8_t               int_level;
	uint32_t              int_at;
	std::vector<uint32_t> acks;             // level << 24 | cycle of each int_ack
	// Return on every n-th sync (0: only at the end of a slice).
	uint32_t              return_every;
	uint32_t              sync_count;
	uint32_t              inside_returns;   // returns whose sync was inside an instruction
	// Boundary mode: a slice ends only at an instruction boundary.
	bool                  boundary_only;
	uint32_t              boundary_pc;      // address given by the last boundary sync
	std::vector<uint32_t> freezes;          // addresses given to the freeze callback
	std::vector<uint32_t> pair_writes;      // offset << 16 | value of writes to TM_PAIR
	size_t                max_code_size;    // largest m68k_code_size seen at a sync
};

enum { TM_DIVIDER = 7 };

// A fresh machine with a program loaded at `origin` (vectors at 0 come from
// the program when it starts at 0).
m68k_test_machine *tm_create(std::vector<uint8_t> const &program, uint32_t origin = 0);
void               tm_free(m68k_test_machine *m);
// Copies big-endian bytes into machine memory (RAM, work RAM or a bank).
void               tm_load(uint16_t *words, uint32_t offset, std::vector<uint8_t> const &bytes);
uint16_t           tm_read16(m68k_test_machine *m, uint32_t address);
uint32_t           tm_read32(m68k_test_machine *m, uint32_t address);
// Resets the CPU (first slice) and resumes slice after slice until the
// program exits or `max_slices` have run; returns whether it exited.
bool               tm_run(m68k_test_machine *m, uint32_t max_slices = 10000);
// Continues a machine that has started already.
bool               tm_resume(m68k_test_machine *m, uint32_t max_slices = 10000);
// Cycle counter in 68000 cycles.
uint32_t           tm_cycles(m68k_test_machine *m);
