// Table rows for the uPD78K/II instruction families: the setup (registers,
// PSW with its bank, memory and SFR bytes), the instruction bytes, and the
// registers, PSW, memory, SP, PC and cycles expected after them.
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "upd_rig.h"

typedef std::vector<std::pair<uint32_t, uint8_t>> upd_bytes_at;

// Registers not named in `set` start as 0x10 + their number (X 0x10 ... H
// 0x17); those not named in `regs` must end as they started.
struct upd_row {
	char const          *what;
	std::vector<uint8_t> bytes;                // at `origin`
	std::map<int, int>   set = {};             // registers set before, by number
	int                  psw_before = 0x02;    // ISP as after power-on; RBS bits pick the bank
	upd_bytes_at         before = {};          // written on the core's path, after the registers
	std::map<int, int>   regs = {};            // registers that change
	int                  psw = -1;             // -1: unchanged
	upd_bytes_at         after = {};           // read back on the core's path
	int                  cycles = -1;          // -1: not checked
	int                  pc = -1;              // -1: just past the bytes
	int                  steps = 1;            // instructions run
	int                  sp = 0xFE80;          // SP before
	int                  sp_after = -1;        // -1: unchanged
	uint16_t             origin = 0x1000;
	bool                 wide = false;         // 20-bit map (rig_widen)
	int                  divider = 1;
};

void upd_run_rows(std::vector<upd_row> const &rows);
