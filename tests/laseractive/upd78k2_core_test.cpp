// uPD78K/II context, register banks, PSW, memory path, run loop, interrupt
// entry and return, EI/DI, breakpoints and time rebasing.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>

#include "core/libkorvane.h"
#include "core/tern.h"
#include "upd_asm.h"
#include "upd_rig.h"

TEST(Upd78k2Context, StartsWithThePowerOnValues)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	EXPECT_EQ(c->pr0, 0xFFFF);
	EXPECT_EQ(c->mk0, 0xFFFF);
	EXPECT_EQ(c->isp, 1);
	EXPECT_EQ(c->ie, 0);
	EXPECT_EQ(c->mm, 0x20);
	EXPECT_EQ(c->crc0, 0x10);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(c->pm[i], 0xFF);
	}
	for (int pin = 0; pin < 7; pin++) {
		EXPECT_EQ(c->p2_cycle[pin], UPD78K2_NEVER);
	}
	EXPECT_EQ(rig->opts.gen.clock_divider, 1u);
	upd78k2_options fresh;
	init_upd78k2_opts(&fresh, rig->map, 2);
	EXPECT_EQ(fresh.gen.address_mask, 0xFFFFFu);
	EXPECT_EQ(fresh.gen.max_address, 0xFFFFFu);
	rig_free(rig);
}

// The live bank answers at its home addresses; other banks' homes are RAM.
TEST(Upd78k2Context, BankWindowServesTheLiveRegisters)
{
	struct {
		int      bank;
		uint16_t address;
		int      reg;    // -1: plain internal RAM
	} rows[] = {
		{0, 0xFEF9, R_A}, {0, 0xFEFF, R_H}, {0, 0xFEF8, R_X}, {1, 0xFEF9, -1}, {1, 0xFEF0, R_X},
		{1, 0xFEF7, R_H}, {3, 0xFEE0, R_X}, {3, 0xFEE8, -1}, {2, 0xFEEB, R_B}, {0, 0xFEDF, -1},
	};
	for (auto const &row : rows) {
		upd_rig *rig = rig_new();
		upd78k2_context *c = rig->ctx;
		upd78k2_switch_bank(c, (uint8_t)row.bank);
		uint8_t before[8];
		memcpy(before, c->regs, 8);
		upd78k2_write_byte(c, row.address, 0x5A);
		EXPECT_EQ(upd78k2_read_byte(c, row.address), 0x5A);
		for (int r = 0; r < 8; r++) {
			EXPECT_EQ(c->regs[r], r == row.reg ? 0x5A : before[r]) << row.address << " reg " << r;
		}
		if (row.reg < 0) {
			EXPECT_EQ(c->iram[row.address - 0xFE00], 0x5A);
		}
		EXPECT_EQ(c->cycles, 4u);
		rig_free(rig);
	}
}

TEST(Upd78k2Context, SelectingBanksKeepsEachBanksRegisters)
{
	upd_rig *rig = rig_new();
	upd_asm a(0x1000);
	a.movw_rp_imm(RP_AX, 0x1234).movw_rp_imm(RP_HL, 0x5678).sel(1).movw_rp_imm(RP_AX, 0x9ABC).sel(0);
	rig_load(rig, 0x1000, a.finish());
	ASSERT_TRUE(rig_run_to(rig, a.here(), 10));
	upd78k2_context *c = rig->ctx;
	EXPECT_EQ(c->cycles, 6u + 6 + 4 + 6 + 4);    // SEL costs its two fetches
	EXPECT_EQ(c->regs[R_X], 0x34);
	EXPECT_EQ(c->regs[R_A], 0x12);
	EXPECT_EQ(c->regs[R_L], 0x78);
	EXPECT_EQ(c->regs[R_H], 0x56);
	EXPECT_EQ(upd78k2_read_byte(c, 0xFEF0), 0xBC);   // bank 1's X at its home
	EXPECT_EQ(upd78k2_read_byte(c, 0xFEF1), 0x9A);
	rig_free(rig);
}

TEST(Upd78k2Context, PswIsAssembledAndSplitBitByBit)
{
	struct {
		uint8_t written, read_back;
		uint8_t ie, zero, bank, flags, isp;
	} rows[] = {
		{0xFF, 0xFB, 1, 1, 3, 0x88, 1},
		{0x80, 0x80, 1, 0, 0, 0x00, 0},
		{0x28, 0x28, 0, 0, 3, 0x00, 0},
		{0x20, 0x20, 0, 0, 2, 0x00, 0},
		{0x08, 0x08, 0, 0, 1, 0x00, 0},
		{0x11, 0x11, 0, 0, 0, 0x88, 0},
		{0x42, 0x42, 0, 1, 0, 0x00, 1},
		{0x04, 0x00, 0, 0, 0, 0x00, 0},
	};
	for (auto const &row : rows) {
		upd_rig *rig = rig_new();
		upd78k2_context *c = rig->ctx;
		upd78k2_set_psw(c, row.written);
		EXPECT_EQ(c->ie, row.ie);
		EXPECT_EQ(c->zero, row.zero);
		EXPECT_EQ(c->bank, row.bank);
		EXPECT_EQ(c->flags, row.flags);
		EXPECT_EQ(c->isp, row.isp);
		EXPECT_EQ(upd78k2_get_psw(c), row.read_back) << (int)row.written;
		EXPECT_EQ(c->psw_byte, row.read_back);
		rig_free(rig);
	}
}

TEST(Upd78k2Context, PswWriteSwitchesBanksOnlyWhenRbsChanges)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	c->iram[0xE8] = 0x77;      // bank 2's X at home
	c->regs[R_X] = 0x11;
	upd78k2_set_psw(c, 0x01);  // keeps bank 0
	EXPECT_EQ(c->regs[R_X], 0x11);
	upd78k2_set_psw(c, 0x20);  // bank 2
	EXPECT_EQ(c->regs[R_X], 0x77);
	EXPECT_EQ(c->iram[0xF8], 0x11);
	rig_free(rig);
}

TEST(Upd78k2Memory, WordsStraddleTheWindowAndHolesReadFF)
{
	// POP AX at SP 0xFDFF: low byte from the map, high byte from internal RAM.
	upd_rig *rig = rig_new();
	rig->mem[0xFDFF] = 0x34;
	rig->ctx->iram[0x00] = 0x12;
	rig->ctx->sp = 0xFDFF;
	rig_load(rig, 0x1000, {0x34});
	rig_step(rig);
	EXPECT_EQ(rig->ctx->regs[R_X], 0x34);
	EXPECT_EQ(rig->ctx->regs[R_A], 0x12);
	EXPECT_EQ(rig->ctx->cycles, 6u);
	rig_free(rig);

	rig = rig_new();
	rig->map[0].end = 0x8000;
	rig_load(rig, 0x1000, upd_asm(0x1000).mov_a_abs(0x9000).mov_abs_a(0x9000).finish());
	rig_step(rig);
	EXPECT_EQ(rig->ctx->regs[R_A], 0xFF);
	rig_step(rig);   // dropped without a fault
	EXPECT_EQ(rig->mem[0x9000], 0);
	rig_free(rig);
}

// A map row that adds a wait shows that the core charges its 2 per byte on top.
static uint8_t slow_read(uint32_t, void *context)
{
	((upd78k2_context *)context)->cycles += 4;
	return 0x00;
}

TEST(Upd78k2Memory, MapHandlersAddTheirWaitToEachAccess)
{
	upd_rig *rig = rig_new();
	memmap_chunk rows[2] = {rig->map[0], rig->map[1]};
	rows[0].flags = 0;
	rows[0].read_8 = slow_read;
	rig->opts.gen.memmap = rows;
	rig_step(rig);   // NOP: one fetch through the slow row, plus its own 2
	EXPECT_EQ(rig->ctx->cycles, 4u + 4);
	rig_free(rig);
}

TEST(Upd78k2Run, TargetAlreadyReachedRunsNothing)
{
	upd_rig *rig = rig_new();
	rig->ctx->cycles = 100;
	upd78k2_execute(rig->ctx, 100);
	upd78k2_execute(rig->ctx, 50);
	EXPECT_EQ(rig->ctx->pc, 0x1000);
	EXPECT_EQ(rig->ctx->sync_cycle, 50u);
	// The last instruction may overshoot; the excess stays.
	rig_load(rig, 0x1000, upd_asm(0x1000).call("f").label("f").finish());
	upd78k2_execute(rig->ctx, 1);
	EXPECT_EQ(rig->ctx->cycles, 22u);
	rig_free(rig);
}

// Vectors at 0x00-0x24 point at one-instruction routines at 0x2000 + vector.
static void install_vectors(upd_rig *rig)
{
	for (int v = 0x06; v <= 0x24; v += 2) {
		rig->mem[v] = (uint8_t)v;
		rig->mem[v + 1] = 0x20;
	}
}

TEST(Upd78k2Interrupts, LowestRequestBitIsServedFirstWithItsFrame)
{
	struct {
		uint16_t if0, mk0, pr0;
		uint8_t  isp;
		int      vector;      // -1: no entry
		uint16_t if0_after;
		uint8_t  isp_after;
	} rows[] = {
		{0x0410, 0x0000, 0xFFFF, 1, 0x14, 0x0400, 1},   // bit 4 before bit 10
		{0x0003, 0x0000, 0xFFFF, 1, 0x06, 0x0002, 1},
		{0x0003, 0x0001, 0xFFFF, 1, 0x08, 0x0001, 1},   // bit 0 masked
		{0x0400, 0x0000, 0xFFFF, 0, -1, 0x0400, 0},     // low priority under ISP 0
		{0x0400, 0x0000, 0xFBFF, 0, 0x0E, 0x0000, 0},   // high priority is taken
		{0x0100, 0xFEFF, 0xFFFF, 1, 0x1C, 0x0000, 1},   // program-raised bit 8
		{0x8000, 0x0000, 0x7FFF, 1, 0x24, 0x0000, 0},   // ISP takes the PR0 bit
		{0xFFFF, 0xFFFF, 0x0000, 1, -1, 0xFFFF, 1},
	};
	for (auto const &row : rows) {
		upd_rig *rig = rig_new(0x1000);
		install_vectors(rig);
		upd78k2_context *c = rig->ctx;
		c->if0 = row.if0;
		c->mk0 = row.mk0;
		c->pr0 = row.pr0;
		c->isp = row.isp;
		c->ie = 1;
		c->zero = 1;
		c->flags = 0x80;
		c->sp = 0xFE00;
		rig_step(rig);   // NOP at 0x1000 or the routine's NOP
		SCOPED_TRACE(row.if0);
		EXPECT_EQ(c->if0, row.if0_after);
		EXPECT_EQ(c->isp, row.isp_after);
		if (row.vector < 0) {
			EXPECT_EQ(c->pc, 0x1001);
			EXPECT_EQ(c->ie, 1);
			rig_free(rig);
			continue;
		}
		EXPECT_EQ(c->pc, 0x2000 + row.vector + 1);
		EXPECT_EQ(c->ie, 0);
		EXPECT_EQ(c->sp, 0xFDFD);
		uint8_t psw = (uint8_t)(0x80 | 0x40 | row.isp << 1 | 0x01);
		EXPECT_EQ(rig->mem[0xFDFF], psw);
		EXPECT_EQ(rig->mem[0xFDFE], 0x10);
		EXPECT_EQ(rig->mem[0xFDFD], 0x00);
		EXPECT_EQ(c->cycles, 10u + 4);   // five bytes, then the routine's NOP
		rig_free(rig);
	}
}

// The program: EI with a request already pending runs one more instruction
// before the entry (the routine saves A to show it); the routine switches bank
// and returns with RETI, which gives back bank 0, IE and the ISP the
// acceptance changed.
TEST(Upd78k2Interrupts, EiWaitsOneInstructionAndRetiRestoresTheState)
{
	upd_rig *rig = rig_new(0x1000);
	upd78k2_context *c = rig->ctx;
	upd_asm main_code(0x1000);
	main_code.movw_sp_imm(0xFE80).mov_r_imm(R_X, 0x11).ei().mov_r_imm(R_A, 0x22).label("back").nop()
		.label("end").br("end");
	rig_load(rig, 0x1000, main_code.finish());
	upd_asm routine(0x3000);
	routine.mov_saddr_a(0x40).sel(2).mov_r_imm(R_X, 0x99).reti();
	rig_load(rig, 0x3000, routine.finish());
	rig->mem[0x14] = 0x00;
	rig->mem[0x15] = 0x30;
	c->if0 = UPD78K2_INT_CR00;
	c->mk0 = 0xFFEF;
	c->pr0 = 0xFFEF;   // high priority: ISP drops to 0 in the routine

	upd78k2_execute(c, 300);
	EXPECT_EQ(c->iram[0x40], 0x22);
	EXPECT_EQ(c->iram[0x7D], (uint8_t)main_code.labels["back"]);   // frame: PC low, high, PSW
	EXPECT_EQ(c->iram[0x7E], 0x10);
	EXPECT_EQ(c->iram[0x7F], 0x82);                                 // IE and ISP as they were
	EXPECT_EQ(c->pc, main_code.labels["end"]);
	EXPECT_EQ(c->bank, 0);
	EXPECT_EQ(c->regs[R_X], 0x11);
	EXPECT_EQ(c->ie, 1);
	EXPECT_EQ(c->isp, 1);
	EXPECT_EQ(c->sp, 0xFE80);
	EXPECT_EQ(c->if0, 0);
	EXPECT_EQ(c->iram[0xE8], 0x99);   // bank 2's X saved at its home
	rig_free(rig);
}

// With ISP 0 after a high-priority entry, a low-priority request waits for
// the RETI that gives ISP back.
TEST(Upd78k2Interrupts, LowPriorityWaitsForRetiUnderIspZero)
{
	upd_rig *rig = rig_new(0x1000);
	upd78k2_context *c = rig->ctx;
	upd_asm main_code(0x1000);
	main_code.movw_sp_imm(0xFE80).ei().label("end").br("end");
	rig_load(rig, 0x1000, main_code.finish());
	// High-priority routine (bit 0): EI inside, then mark and return.
	rig_load(rig, 0x3000, upd_asm(0x3000).ei().nop().nop().mov_saddr_imm(0x40, 1).reti().finish());
	// Low-priority routine (bit 1): record whether the first one had finished.
	rig_load(rig, 0x3100, upd_asm(0x3100).mov_a_saddr(0x40).mov_saddr_a(0x41).reti().finish());
	rig->mem[0x06] = 0x00;
	rig->mem[0x07] = 0x30;
	rig->mem[0x08] = 0x00;
	rig->mem[0x09] = 0x31;
	c->if0 = 0x0003;
	c->mk0 = 0xFFFC;
	c->pr0 = 0xFFFE;
	upd78k2_execute(c, 500);
	EXPECT_EQ(c->iram[0x40], 1);
	EXPECT_EQ(c->iram[0x41], 1);
	EXPECT_EQ(c->if0, 0);
	EXPECT_EQ(c->pc, main_code.labels["end"]);
	rig_free(rig);
}

TEST(Upd78k2Interrupts, DiAndMaskingKeepRequestsPending)
{
	upd_rig *rig = rig_new(0x1000);
	install_vectors(rig);
	upd78k2_context *c = rig->ctx;
	upd_asm a(0x1000);
	a.ei().di().nop().label("end").br("end");
	rig_load(rig, 0x1000, a.finish());
	c->if0 = 0x0001;
	c->mk0 = 0xFFFE;
	upd78k2_execute(c, 100);
	EXPECT_EQ(c->pc, a.labels["end"]);
	EXPECT_EQ(c->if0, 0x0001);
	EXPECT_EQ(c->int_cycle, UPD78K2_NEVER);

	// IE set but every source masked: never looked at, whatever IF0 holds.
	c->ie = 1;
	c->mk0 = 0xFFFF;
	c->if0 = 0xFFFF;
	upd78k2_calc_next_int(c);
	EXPECT_EQ(c->int_cycle, UPD78K2_NEVER);
	rig_free(rig);
}

// A program write to IF0 with the source unmasked leads straight to its vector.
TEST(Upd78k2Interrupts, ProgramRaisedRequestIsTakenBeforeTheNextInstruction)
{
	upd_rig *rig = rig_new(0x1000);
	install_vectors(rig);
	upd78k2_context *c = rig->ctx;
	upd_asm a(0x1000);
	a.movw_sp_imm(0xFE80).mov_sfr_imm(0xE5, 0xFE).ei().nop().mov_sfr_imm(0xE1, 0x01).label("next").nop();
	rig_load(rig, 0x1000, a.finish());
	ASSERT_TRUE(rig_run_to(rig, a.labels["next"], 10));
	rig_step(rig);
	EXPECT_EQ(c->pc, 0x201C + 1);
	EXPECT_EQ(c->iram[0x7D], (uint8_t)a.labels["next"]);
	rig_free(rig);
}

TEST(Upd78k2Interrupts, EmptySetStopsCalcVector)
{
	upd_rig *rig = rig_new();
	testing::internal::CaptureStderr();
	std::string message;
	if (!setjmp(load_recovery)) {
		load_recovery_armed = true;
		rig->ctx->mem_data = 0;
		upd78k2_calc_vector(rig->ctx);
	}
	load_recovery_armed = false;
	EXPECT_NE(testing::internal::GetCapturedStderr().find("upd78k2_calc_vector: 0\n"), std::string::npos);
	rig_free(rig);
}

static int breakpoint_hits;
static void first_handler(upd78k2_context *, uint16_t)
{
	ADD_FAILURE() << "replaced handler ran";
}

static void jump_away(upd78k2_context *context, uint16_t pc)
{
	breakpoint_hits++;
	EXPECT_EQ(pc, 0x1000);
	context->pc = 0x1800;
}

TEST(Upd78k2Run, BreakpointHandlerMayMovePc)
{
	upd_rig *rig = rig_new(0x1000);
	rig_load(rig, 0x1800, upd_asm(0x1800).mov_r_imm(R_A, 0x42).finish());
	// The second insertion replaces the first (and the tree frees cleanly).
	upd78k2_insert_breakpoint(rig->ctx, 0x1000, first_handler);
	upd78k2_insert_breakpoint(rig->ctx, 0xF1000, jump_away);   // masked to 0x1000
	breakpoint_hits = 0;
	rig_step(rig);
	EXPECT_EQ(breakpoint_hits, 1);
	EXPECT_EQ(rig->ctx->regs[R_A], 0x42);
	EXPECT_EQ(rig->ctx->pc, 0x1802);
	rig_free(rig);
}

TEST(Upd78k2Run, AdjustCyclesRebasesEveryKeptCycle)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	c->cycles = 20000000;
	c->tm0_last = 19999990;   // the timer is brought up first, keeping its phase
	c->tm1_last = 100;
	c->sio_next = 20000010;
	c->p2_cycle[1] = 5000;
	c->p2_cycle[2] = 20000050;
	c->int_cycle = 1234;
	upd78k2_adjust_cycles(c, 8000000);
	EXPECT_EQ(c->cycles, 12000000u);
	EXPECT_EQ(c->tm0_last, 11999990u);   // 10 ticks: no whole count of 16 yet
	EXPECT_EQ(c->tm1_last, 12000000u - (20000000u - 100) % 32);
	EXPECT_EQ(c->sio_next, 12000010u);
	EXPECT_EQ(c->p2_cycle[0], UPD78K2_NEVER);
	EXPECT_EQ(c->p2_cycle[1], 0u);
	EXPECT_EQ(c->p2_cycle[2], 12000050u);
	EXPECT_EQ(c->int_cycle, 1234u);
	rig_free(rig);
}
