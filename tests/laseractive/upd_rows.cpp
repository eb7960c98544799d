// The row runner of the uPD78K/II family tables.
#include "upd_rows.h"

#include <gtest/gtest.h>

#include <cstring>

// Gives each row a fresh rig, applies its setup, runs its steps and compares the final state. The
// checks are EXPECTs, so a mismatch is reported and the remaining rows still run.
void upd_run_rows(std::vector<upd_row> const &rows)
{
	for (upd_row const &r : rows) {
		SCOPED_TRACE(r.what);
		upd_rig *rig = rig_new(r.origin);
		upd78k2_context *c = rig->ctx;
		if (r.wide) {
			rig_widen(rig);
		}
		rig_load(rig, r.origin, r.bytes);
		upd78k2_set_psw(c, (uint8_t)r.psw_before);
		for (int i = 0; i < 8; i++) {
			c->regs[i] = (uint8_t)(0x10 + i);
		}
		for (auto const &[reg, value] : r.set) {
			c->regs[reg] = (uint8_t)value;
		}
		c->sp = (uint16_t)r.sp;
		for (auto const &[address, value] : r.before) {
			upd78k2_write_byte(c, address, value);
		}
		// Taken after the `before` writes, so a register missing from `regs` is held to its value
		// just ahead of the first step.
		uint8_t start[8];
		memcpy(start, c->regs, 8);
		rig->opts.gen.clock_divider = (uint32_t)r.divider;
		// Zeroed last, so the count covers the steps alone.
		c->cycles = 0;
		for (int i = 0; i < r.steps; i++) {
			rig_step(rig);
		}
		if (r.cycles >= 0) {
			EXPECT_EQ(c->cycles, (uint32_t)r.cycles);
		}
		// With pc -1, three bytes at 0x1000 expect 0x1003.
		EXPECT_EQ(c->pc, r.pc < 0 ? (uint16_t)(r.origin + r.bytes.size()) : r.pc);
		EXPECT_EQ(c->sp, r.sp_after < 0 ? r.sp : r.sp_after);
		EXPECT_EQ(upd78k2_get_psw(c), r.psw < 0 ? r.psw_before : r.psw);
		for (int i = 0; i < 8; i++) {
			auto changed = r.regs.find(i);
			EXPECT_EQ(c->regs[i], changed == r.regs.end() ? start[i] : changed->second) << "register " << i;
		}
		rig->opts.gen.clock_divider = 1;
		for (auto const &[address, value] : r.after) {
			EXPECT_EQ(upd78k2_read_byte(c, address), value) << std::hex << address;
		}
		rig_free(rig);
	}
}
