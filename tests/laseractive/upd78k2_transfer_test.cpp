// uPD78K/II transfers, branches, calls, returns and the stack: one table per
// family of setup, instruction bytes (as published for the instruction set),
// and expected registers, PSW, memory, SP, PC and cycles; then small
// programs built with the encoder.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "upd_asm.h"
#include "upd_rig.h"

namespace {

// Drives the core one instruction at a time and compares the state it leaves with expected values.
// Table tests hand their rows to run_rows, which builds a fresh rig per row, seeds it, executes a
// single step and checks the result, so no row depends on the one before. Cases that need a
// different start address, another memory map, the warning list, a field that row lacks or several
// instructions set up a rig themselves. Programs made with upd_asm are finished first, then loaded
// at the origin they were encoded for.
typedef std::vector<std::pair<uint32_t, uint8_t>> bytes_at;

// Rows are filled by position, so a later field can be given only after those before it: "4, -1,
// 0xFE80, 0x1110" means 4 cycles, default PC, the usual SP and a final SP of 0x1110. Inserting a
// field in the middle would shift the meaning of existing rows.
struct row {
	char const          *what;
	std::vector<uint8_t> bytes;      // at 0x1000
	bytes_at             before;     // written on the core's path before the run
	std::map<int, int>   regs;       // registers that change, by number
	bytes_at             after;      // read back on the core's path
	int                  cycles;
	int                  pc = -1;    // -1: just past the bytes
	int                  sp_before = 0xFE80;
	int                  sp = -1;    // -1: unchanged
	int                  psw = -1;   // -1: unchanged
};

// Distinct values make a wrong source or destination register show up in the result; register n
// starts as 0x10 + n.
uint8_t const start_regs[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
uint8_t const start_psw = 0x53;   // Z, AC, ISP and CY set: no transfer may touch them

void run_rows(std::vector<row> const &rows)
{
	for (row const &r : rows) {
		SCOPED_TRACE(r.what);
		upd_rig *rig = rig_new(0x1000);
		upd78k2_context *c = rig->ctx;
		rig_load(rig, 0x1000, r.bytes);
		// Registers are seeded before the row's own writes, because the live bank is also visible
		// in memory: a row that writes 0xFEFA is setting C and must win over this copy.
		memcpy(c->regs, start_regs, 8);
		upd78k2_set_psw(c, start_psw);
		c->sp = (uint16_t)r.sp_before;
		for (auto const &[address, value] : r.before) {
			upd78k2_write_byte(c, address, value);
		}
		// Setup goes through the core's write path, so the counter is cleared here to leave just
		// the cycles of the instruction under test.
		c->cycles = 0;
		rig_step(rig);
		EXPECT_EQ(c->cycles, (uint32_t)r.cycles);
		// The default suits instructions that fall through; a taken branch, call or return has to
		// name its target.
		EXPECT_EQ(c->pc, r.pc < 0 ? 0x1000 + (int)r.bytes.size() : r.pc);
		EXPECT_EQ(c->sp, r.sp < 0 ? r.sp_before : r.sp);
		EXPECT_EQ(upd78k2_get_psw(c), r.psw < 0 ? start_psw : r.psw);
		// Registers missing from the row must still hold their start value, so an unexpected
		// change fails too. Memory is compared only at the listed addresses.
		for (int i = 0; i < 8; i++) {
			auto changed = r.regs.find(i);
			EXPECT_EQ(c->regs[i], changed == r.regs.end() ? start_regs[i] : changed->second) << "register " << i;
		}
		for (auto const &[address, value] : r.after) {
			EXPECT_EQ(upd78k2_read_byte(c, address), value) << std::hex << address;
		}
		rig_free(rig);
	}
}

}  // namespace

TEST(Upd78k2Transfers, ShortDirectSfrAndAbsolute)
{
	// A short-direct offset of 0x20 or more lands in 0xFE20-0xFEFF, a smaller one in
	// 0xFF00-0xFF1F. Word forms step the offset, not the address: 0x1F takes its low byte from
	// 0xFF1F and its high byte from 0xFE20, while 0xFF wraps from H at 0xFEFF to 0xFF00. Writing
	// 0x28 to PSW switches the register bank, so c->regs shows the other bank's zeros and the old
	// A, 0x11, is found at 0xFEF9.
	run_rows({
		{"MOV A,saddr", {0x20, 0x40}, {{0xFE40, 0x5A}}, {{R_A, 0x5A}}, {}, 6},
		{"MOV A,saddr reaches P5", {0x20, 0x05}, {{0xFF05, 0x3C}}, {{R_A, 0x3C}}, {}, 6},
		{"MOV saddr,A", {0x22, 0x41}, {}, {}, {{0xFE41, 0x11}}, 6},
		{"MOVW AX,saddrp over BC", {0x1C, 0xFA}, {}, {{R_X, 0x12}, {R_A, 0x13}}, {}, 8},
		{"MOVW AX,saddrp 0x1F", {0x1C, 0x1F}, {{0xFE20, 0x77}}, {{R_X, 0xFF}, {R_A, 0x77}}, {}, 8},
		{"MOVW AX,saddrp 0xFF", {0x1C, 0xFF}, {{0xFF00, 0x66}}, {{R_X, 0x17}, {R_A, 0x66}}, {}, 8},
		{"MOVW saddrp,AX", {0x1A, 0x40}, {}, {}, {{0xFE40, 0x10}, {0xFE41, 0x11}}, 8},
		{"MOV saddr,#byte", {0x3A, 0x50, 0x99}, {}, {}, {{0xFE50, 0x99}}, 8},
		{"MOVW saddrp,#word", {0x0C, 0x50, 0x34, 0x12}, {}, {}, {{0xFE50, 0x34}, {0xFE51, 0x12}}, 12},
		{"MOV saddr,saddr", {0x38, 0x60, 0x61}, {{0xFE60, 0xAB}}, {}, {{0xFE61, 0xAB}, {0xFE60, 0xAB}}, 10},
		{"XCH saddr,saddr", {0x39, 0x60, 0x61}, {{0xFE60, 0x01}, {0xFE61, 0x02}}, {}, {{0xFE60, 0x02}, {0xFE61, 0x01}}, 14},
		{"XCH saddr,saddr same", {0x39, 0x60, 0x60}, {{0xFE60, 0x5C}}, {}, {{0xFE60, 0x5C}}, 14},
		{"MOV A,sfr", {0x10, 0x04}, {{0xFF04, 0x42}}, {{R_A, 0x42}}, {}, 6},
		{"MOV sfr,A", {0x12, 0x06}, {}, {}, {{0xFF06, 0x11}}, 6},
		{"MOVW AX,sfrp SP", {0x11, 0xFC}, {}, {{R_X, 0x80}, {R_A, 0xFE}}, {}, 4},
		{"MOVW AX,sfrp CR00", {0x11, 0x10}, {{0xFF10, 0x21}, {0xFF11, 0x43}}, {{R_X, 0x21}, {R_A, 0x43}}, {}, 8},
		{"MOVW sfrp,AX SP", {0x13, 0xFC}, {}, {}, {}, 4, -1, 0xFE80, 0x1110},
		{"MOVW sfrp,AX CR01", {0x13, 0x12}, {}, {}, {{0xFF12, 0x10}, {0xFF13, 0x11}}, 8},
		{"MOVW sfrp,#word SP", {0x0B, 0xFC, 0x00, 0xFE}, {}, {}, {}, 8, -1, 0xFE80, 0xFE00},
		{"MOVW sfrp,#word CR00", {0x0B, 0x10, 0xCD, 0xAB}, {}, {}, {{0xFF10, 0xCD}, {0xFF11, 0xAB}}, 12},
		{"MOV PSW,#0x80", {0x2B, 0xFE, 0x80}, {}, {}, {}, 6, -1, 0xFE80, -1, 0x80},
		{"MOV PSW,#0x28", {0x2B, 0xFE, 0x28}, {}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}},
		 {{0xFEF9, 0x11}}, 6, -1, 0xFE80, -1, 0x28},
		{"MOV sfr,#byte", {0x2B, 0x04, 0x55}, {}, {}, {{0xFF04, 0x55}}, 8},
		{"MOV A,!addr16", {0x09, 0xF0, 0x34, 0x12}, {{0x1234, 0x9C}}, {{R_A, 0x9C}}, {}, 10},
		{"MOV !addr16,A", {0x09, 0xF1, 0x40, 0xFE}, {}, {}, {{0xFE40, 0x11}}, 10},
	});
}

TEST(Upd78k2Transfers, StbcTakesOnlyTheProtectedForm)
{
	// The value is taken only when the check byte is its complement: 0x7F with 0x80 passes, 0x80
	// with 0x80 does not. The cycle count is 8 in both cases.
	struct {
		uint8_t check, value, stbc;
	} rows[] = {{0x7F, 0x80, 0x80}, {0x80, 0x80, 0x00}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0xFF}};
	for (auto const &r : rows) {
		upd_rig *rig = rig_new(0x1000);
		// Starting from 0 lets the rejected 0x80 be told apart from an accepted one.
		rig->ctx->stbc = 0;
		rig_load(rig, 0x1000, {0x09, 0xC0, r.check, r.value});
		rig_step(rig);
		EXPECT_EQ(rig->ctx->stbc, r.stbc);
		EXPECT_EQ(rig->ctx->cycles, 8u);
		rig_free(rig);
	}
}

TEST(Upd78k2Transfers, RegisterMovesExchangesAndImmediates)
{
	// In the two-byte forms the destination sits in the high nibble, so 0x41 after 0x24 is E from
	// A. Moves and exchanges of a register with itself are included to show that they still take
	// their full cycles and change nothing.
	run_rows({
		{"MOV E,A", {0x24, 0x41}, {}, {{R_E, 0x11}}, {}, 4},
		{"MOV A,E", {0x24, 0x14}, {}, {{R_A, 0x14}}, {}, 4},
		{"MOVW HL,BC", {0x24, 0x6A}, {}, {{R_L, 0x12}, {R_H, 0x13}}, {}, 4},
		{"MOVW DE,HL", {0x24, 0x4E}, {}, {{R_E, 0x16}, {R_D, 0x17}}, {}, 4},
		{"XCH X,A", {0x25, 0x01}, {}, {{R_X, 0x11}, {R_A, 0x10}}, {}, 4},
		{"XCH A,X", {0x25, 0x10}, {}, {{R_X, 0x11}, {R_A, 0x10}}, {}, 4},
		{"XCH A,X short", {0xD8}, {}, {{R_X, 0x11}, {R_A, 0x10}}, {}, 2},
		{"XCH B,C", {0x25, 0x32}, {}, {{R_C, 0x13}, {R_B, 0x12}}, {}, 4},
		{"XCH A,L short", {0xDE}, {}, {{R_A, 0x16}, {R_L, 0x11}}, {}, 2},
		{"MOV A,H short", {0xD7}, {}, {{R_A, 0x17}}, {}, 2},
		{"MOV X,X", {0x24, 0x00}, {}, {}, {}, 4},
		{"MOVW AX,AX", {0x24, 0x08}, {}, {}, {}, 4},
		{"XCH H,H", {0x25, 0x77}, {}, {}, {}, 4},
		{"MOV A,A", {0xD1}, {}, {}, {}, 2},
		{"XCH A,A", {0xD9}, {}, {}, {}, 2},
		{"MOVW HL,#0x1234", {0x66, 0x34, 0x12}, {}, {{R_L, 0x34}, {R_H, 0x12}}, {}, 6},
		{"MOV B,#0xA5", {0xBB, 0xA5}, {}, {{R_B, 0xA5}}, {}, 4},
	});
}

// Run from beside the bank window, MOVW AX,#word fetches its high byte from
// the X it has just written.
TEST(Upd78k2Transfers, ImmediateWordFetchedBesideTheRegisterWindow)
{
	upd_rig *rig = rig_new(0xFEF6);
	upd78k2_context *c = rig->ctx;
	c->iram[0xF6] = 0x60;
	c->iram[0xF7] = 0x5D;
	// X lives at 0xFEF8, which is also the address of the third instruction byte. Starting it at 0
	// exposes the order: fetching both operand bytes before writing X would leave A at 0 instead
	// of 0x5D.
	c->regs[R_X] = 0x00;
	rig_step(rig);
	EXPECT_EQ(c->regs[R_X], 0x5D);
	EXPECT_EQ(c->regs[R_A], 0x5D);
	EXPECT_EQ(c->pc, 0xFEF9);
	rig_free(rig);
}

TEST(Upd78k2Branches, BranchesCallsReturnsAndStack)
{
	// Displacements count from the end of the instruction, so 0xFE in a two-byte BR returns to
	// 0x1000.
	int const next = 0x1002;
	// A call stores its return address low byte first: CALL at 0x1000 leaves 0x03 at 0xFE7E and
	// 0x10 at 0xFE7F. CALLT slot n reads its target from 0x40 + 2n, giving 0x7E for slot 31. With
	// SP at 0xFF00 the push lands on HL itself, and CALL HL then jumps to the pushed 0x1002 rather
	// than 0x1716, so the target must be read after the push.
	run_rows({
		{"BR $ to itself", {0x14, 0xFE}, {}, {}, {}, 10, 0x1000},
		{"BR $ by 0", {0x14, 0x00}, {}, {}, {}, 10, next},
		{"BR !addr16", {0x2C, 0x34, 0x12}, {}, {}, {}, 10, 0x1234},
		{"BR DE", {0x05, 0x4C}, {}, {}, {}, 12, 0x1514},
		{"BNZ with Z set", {0x80, 0x10}, {}, {}, {}, 4, next},
		{"BZ with Z set", {0x81, 0x10}, {}, {}, {}, 10, next + 0x10},
		{"BNC with CY set", {0x82, 0x10}, {}, {}, {}, 4, next},
		{"BC backwards", {0x83, 0x80}, {}, {}, {}, 10, next - 128},
		{"DBNZ C from 0x12", {0x32, 0x08}, {}, {{R_C, 0x11}}, {}, 4, next + 8},
		{"DBNZ B from 0x13", {0x33, 0xF0}, {}, {{R_B, 0x12}}, {}, 4, next - 16},
		{"CALL !addr16", {0x28, 0x00, 0x20}, {}, {}, {{0xFE7E, 0x03}, {0xFE7F, 0x10}}, 22, 0x2000, 0xFE80, 0xFE7E},
		{"CALLF top", {0x97, 0xFF}, {}, {}, {{0xFE7E, 0x02}, {0xFE7F, 0x10}}, 20, 0x0FFF, 0xFE80, 0xFE7E},
		{"CALLF bottom", {0x90, 0x00}, {}, {}, {}, 20, 0x0800, 0xFE80, 0xFE7E},
		{"CALLT slot 0", {0xE0}, {{0x40, 0x21}, {0x41, 0x43}}, {}, {{0xFE7E, 0x01}, {0xFE7F, 0x10}}, 28, 0x4321, 0xFE80, 0xFE7E},
		{"CALLT slot 31", {0xFF}, {{0x7E, 0x65}, {0x7F, 0x07}}, {}, {}, 28, 0x0765, 0xFE80, 0xFE7E},
		{"CALL HL", {0x05, 0x5E}, {}, {}, {{0xFE7E, 0x02}, {0xFE7F, 0x10}}, 22, 0x1716, 0xFE80, 0xFE7E},
		{"RET", {0x56}, {{0xFE80, 0x34}, {0xFE81, 0x12}}, {}, {}, 18, 0x1234, 0xFE80, 0xFE82},
		{"PUSH AX", {0x3C}, {}, {}, {{0xFE7E, 0x10}, {0xFE7F, 0x11}}, 6, -1, 0xFE80, 0xFE7E},
		{"POP HL", {0x37}, {{0xFE80, 0xEF}, {0xFE81, 0xBE}}, {{R_L, 0xEF}, {R_H, 0xBE}}, {}, 6, -1, 0xFE80, 0xFE82},
		{"PUSH AX into the live bank", {0x3C}, {}, {{R_L, 0x10}, {R_H, 0x11}}, {}, 6, -1, 0xFF00, 0xFEFE},
		{"CALL HL with the stack on HL", {0x05, 0x5E}, {}, {{R_L, 0x02}, {R_H, 0x10}}, {}, 22, 0x1002, 0xFF00, 0xFEFE},
		{"PUSH sfr P4", {0x29, 0x04}, {{0xFF04, 0x9A}}, {}, {{0xFE7F, 0x9A}}, 8, -1, 0xFE80, 0xFE7F},
		{"POP sfr P6", {0x43, 0x06}, {{0xFE80, 0x3B}}, {}, {{0xFF06, 0x3B}}, 8, -1, 0xFE80, 0xFE81},
	});
}

TEST(Upd78k2Branches, DbnzEdgesLeaveZAlone)
{
	// The counters are seeded through their memory addresses. Z starts set, so the second row,
	// which ends at 0xFF, would lose it if DBNZ updated the flags.
	run_rows({
		{"DBNZ C from 1 falls through", {0x32, 0x10}, {{0xFEFA, 0x01}}, {{R_C, 0x00}}, {}, 4},
		{"DBNZ B from 0 wraps and branches", {0x33, 0x10}, {{0xFEFB, 0x00}}, {{R_B, 0xFF}}, {}, 4, 0x1012},
	});
}

// Relative targets wrap modulo 0x10000.
TEST(Upd78k2Branches, RelativeTargetWrapsAtTheTop)
{
	upd_rig *rig = rig_new(0xFFFD);
	memmap_chunk rows[2] = {rig->map[0], rig->map[0]};
	rows[0].end = 0x10000;   // plain memory to the top for this program
	// The core reads this local array through a pointer, so it must outlive both steps below.
	rig->opts.gen.memmap = rows;
	rig->opts.gen.memmap_chunks = 1;
	rig->mem[0xFFFD] = 0x14;
	rig->mem[0xFFFE] = 0x05;
	rig_step(rig);
	// 0xFFFF + 5 is 0x10004, which is cut to 0x0004.
	EXPECT_EQ(rig->ctx->pc, 0x0004);   // ends at 0xFFFE: next is 0xFFFF

	// Here the instruction's last byte is 0xFFFF, so the base itself has already wrapped to 0 when
	// 5 is added.
	rig->ctx->pc = 0xFFFE;
	rig->mem[0xFFFE] = 0x14;
	rig->mem[0xFFFF] = 0x05;
	rig_step(rig);
	EXPECT_EQ(rig->ctx->pc, 0x0005);
	rig_free(rig);
}

// A push with SP at 0 writes 0xFFFF then 0xFFFE through the map (here the
// SFR row, which reports both as unhandled, in that order).
TEST(Upd78k2Branches, PushWrapsBelowZero)
{
	upd_rig *rig = rig_new(0x1000);
	rig->ctx->sp = 0x0000;
	rig->ctx->regs[R_X] = 0x34;
	rig->ctx->regs[R_A] = 0x12;
	rig_load(rig, 0x1000, {0x3C});
	testing::internal::CaptureStderr();
	rig_step(rig);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(rig->ctx->sp, 0xFFFE);
	// This stops the test before the indexing below if fewer than two warnings arrived. The list
	// was emptied by rig_new, so both come from this test.
	ASSERT_EQ(rig_warnings().size(), 2u);
	EXPECT_EQ(rig_warnings()[0], "Unhandled uPD78237 SFR write FF: 12\n");
	EXPECT_EQ(rig_warnings()[1], "Unhandled uPD78237 SFR write FE: 34\n");
	rig_free(rig);
}

// CALL, CALLT, CALLF and RET through a small program, and PUSH AX / POP BC.
TEST(Upd78k2Branches, CallsAndReturnsNestThroughTheStack)
{
	upd_rig *rig = rig_new(0x1000);
	upd78k2_context *c = rig->ctx;
	upd_asm a(0x1000);
	a.movw_sp_imm(0xFE80).movw_rp_imm(RP_AX, 0xBEEF).push_rp(RP_AX).pop_rp(RP_BC)
		.call("sub").callt(3).callf(0x0900).movw_rp_imm(RP_DE, 0x1100).label("end").br("end");
	a.label("sub").mov_r_imm(R_E, 1).call("sub2").ret();
	a.label("sub2").mov_r_imm(R_D, 2).ret();
	rig_load(rig, 0x1000, a.finish());
	// Slot 3 of the call table is at 0x40 + 2 * 3 = 0x46. The label resolves to 0x101A, stored as
	// 0x1A then 0x10.
	rig->mem[0x46] = (uint8_t)a.labels["sub2"];
	rig->mem[0x47] = (uint8_t)(a.labels["sub2"] >> 8);
	// finish returns a reference into the temporary encoder, which lives until this whole
	// statement ends, long enough for the load.
	rig_load(rig, 0x0900, upd_asm(0x0900).mov_r_imm(R_L, 3).ret().finish());
	// The path takes 17 instructions; the limit of 40 keeps a lost return from looping forever.
	ASSERT_TRUE(rig_run_to(rig, a.labels["end"], 40));
	EXPECT_EQ(c->regs[R_C], 0xEF);
	EXPECT_EQ(c->regs[R_B], 0xBE);
	EXPECT_EQ(c->regs[R_L], 3);
	EXPECT_EQ(c->regs[R_E], 0x00);   // MOVW DE after the calls
	EXPECT_EQ(c->regs[R_D], 0x11);
	// SP is back at the value the program loaded, so pushes and pops balanced across the nested
	// calls.
	EXPECT_EQ(c->sp, 0xFE80);
	rig_free(rig);
}
