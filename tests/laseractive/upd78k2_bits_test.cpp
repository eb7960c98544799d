// uPD78K/II bit tests and branches, bit changes and carry-bit logic: tables of
// the published instruction bytes (branch arithmetic, the saddr boundary,
// the register window, the PSW bits with their bank switches), then the bit
// instructions on SFRs through their handlers with every effect (machine
// calls, traces, the cycle each handler sees, interrupt state), and an
// encoder program.
#include <gtest/gtest.h>

#include "upd_asm.h"
#include "upd_rig.h"
#include "upd_rows.h"

namespace {

enum { P = 0x02, Z = 0x40, AC = 0x10, CY = 0x01, RBS0 = 0x08, RBS1 = 0x20, IE = 0x80 };

std::vector<uint32_t> handler_cycles;   // the cycle counter as each port handler saw it

void note_read(upd78k2_context *c, uint8_t)
{
	handler_cycles.push_back(c->cycles);
}

void note_write(upd78k2_context *c, uint8_t, uint8_t, uint8_t)
{
	handler_cycles.push_back(c->cycles);
}

}  // namespace

TEST(Upd78k2Bits, TestsAndBranches)
{
	upd_run_rows({
		{.what = "BT saddr.3 back to itself", .bytes = {0x73, 0x40, 0xFD}, .before = {{0xFE40, 0x08}}, .cycles = 8, .pc = 0x1000},
		{.what = "BT saddr.3 by +127", .bytes = {0x73, 0x40, 0x7F}, .before = {{0xFE40, 0x08}}, .pc = 0x1082},
		{.what = "BT saddr.3 by -128", .bytes = {0x73, 0x40, 0x80}, .before = {{0xFE40, 0x08}}, .pc = 0x0F83},
		{.what = "BT saddr.3 with the bit clear", .bytes = {0x73, 0x40, 0x80}, .before = {{0xFE40, 0xF7}}, .cycles = 8},
		{.what = "BT saddr 0x1F reads the SFR 0xFF1F", .bytes = {0x70, 0x1F, 0x10}, .pc = 0x1013},
		{.what = "BT saddr 0x20 reads 0xFE20", .bytes = {0x70, 0x20, 0x10}, .before = {{0xFE20, 0x00}}},
		{.what = "BF saddr.0", .bytes = {0x08, 0xA0, 0x40, 0x10}, .cycles = 10, .pc = 0x1014},
		{.what = "BTCLR saddr.7 on the live A", .bytes = {0x08, 0xD7, 0xF9, 0x10}, .set = {{R_A, 0x80}}, .regs = {{R_A, 0x00}}, .cycles = 12, .pc = 0x1014},
		{.what = "BTCLR saddr.7 under bank 1 is RAM", .bytes = {0x08, 0xD7, 0xF9, 0x10}, .set = {{R_A, 0x80}}, .psw_before = P | RBS0, .before = {{0xFEF9, 0x81}}, .after = {{0xFEF9, 0x01}}, .pc = 0x1014},
		{.what = "BTCLR saddr.7 under bank 1 reaches A at 0xF1", .bytes = {0x08, 0xD7, 0xF1, 0x10}, .set = {{R_A, 0x80}}, .psw_before = P | RBS0, .regs = {{R_A, 0x00}}, .pc = 0x1014},
		{.what = "BTCLR saddr.0 with the bit clear", .bytes = {0x08, 0xD0, 0x40, 0x10}, .before = {{0xFE40, 0xFE}}, .after = {{0xFE40, 0xFE}}, .cycles = 10},
		{.what = "BT sfr.1 on P4", .bytes = {0x08, 0xB9, 0x04, 0x10}, .before = {{0xFF04, 0x02}}, .cycles = 10, .pc = 0x1014},
		{.what = "BF sfr.1 on P4", .bytes = {0x08, 0xA9, 0x04, 0x10}, .before = {{0xFF04, 0x02}}, .cycles = 10},
		{.what = "BTCLR sfr.1 on P4", .bytes = {0x08, 0xD9, 0x04, 0x10}, .before = {{0xFF04, 0x06}}, .after = {{0xFF04, 0x04}}, .cycles = 12, .pc = 0x1014},
		{.what = "BTCLR sfr.0 with the bit clear", .bytes = {0x08, 0xD8, 0x04, 0x10}, .before = {{0xFF04, 0x06}}, .after = {{0xFF04, 0x06}}, .cycles = 10},
		{.what = "BT A.7 at 0x0010 wraps", .bytes = {0x03, 0xBF, 0x80}, .set = {{R_A, 0x80}}, .cycles = 6, .pc = 0xFF93, .origin = 0x0010},
		{.what = "BF A.7 with the bit set", .bytes = {0x03, 0xAF, 0x10}, .set = {{R_A, 0x80}}, .cycles = 6},
		{.what = "BTCLR A.7 leaves the flags", .bytes = {0x03, 0xDF, 0x10}, .set = {{R_A, 0x80}}, .psw_before = P | Z | AC | CY, .regs = {{R_A, 0x00}}, .cycles = 6, .pc = 0x1013},
		{.what = "BT X.4", .bytes = {0x03, 0xB4, 0x10}, .pc = 0x1013},
		{.what = "BF X.0", .bytes = {0x03, 0xA0, 0x10}, .pc = 0x1013},
		{.what = "BTCLR X.0 with the bit clear", .bytes = {0x03, 0xD0, 0x10}},
		{.what = "BT PSW.2 never branches", .bytes = {0x02, 0xB2, 0x10}, .psw_before = 0xFB, .cycles = 6},
		{.what = "BF PSW.2 always branches", .bytes = {0x02, 0xA2, 0x10}, .psw_before = 0xFB, .pc = 0x1013},
		{.what = "BTCLR PSW.2 does nothing", .bytes = {0x02, 0xD2, 0x10}, .psw_before = 0xFB, .cycles = 6},
		{.what = "BT PSW.6 on Z", .bytes = {0x02, 0xB6, 0x10}, .psw_before = P | Z, .pc = 0x1013},
		{.what = "BF PSW.1 on ISP", .bytes = {0x02, 0xA1, 0x10}},
		{.what = "BTCLR PSW.0 clears CY", .bytes = {0x02, 0xD0, 0x10}, .psw_before = P | CY, .psw = P, .cycles = 6, .pc = 0x1013},
		{.what = "BTCLR PSW.4 clears AC", .bytes = {0x02, 0xD4, 0x10}, .psw_before = P | AC | Z, .psw = P | Z, .pc = 0x1013},
		{.what = "BTCLR PSW.6 clears Z", .bytes = {0x02, 0xD6, 0x10}, .psw_before = P | Z, .psw = P, .pc = 0x1013},
		{.what = "BTCLR PSW.0 then BT PSW.0", .bytes = {0x02, 0xD0, 0x00, 0x02, 0xB0, 0x10}, .psw_before = P | CY, .psw = P, .cycles = 12, .steps = 2},
		{.what = "BTCLR PSW.3 from bank 1 to bank 0", .bytes = {0x02, 0xD3, 0x10}, .psw_before = P | RBS0,
		 .before = {{0xFEF8, 0xA0}, {0xFEF9, 0xA1}, {0xFEFA, 0xA2}, {0xFEFB, 0xA3}, {0xFEFC, 0xA4}, {0xFEFD, 0xA5}, {0xFEFE, 0xA6}, {0xFEFF, 0xA7}},
		 .regs = {{0, 0xA0}, {1, 0xA1}, {2, 0xA2}, {3, 0xA3}, {4, 0xA4}, {5, 0xA5}, {6, 0xA6}, {7, 0xA7}}, .psw = P,
		 .after = {{0xFEF0, 0x10}, {0xFEF7, 0x17}}, .cycles = 6, .pc = 0x1013},
		{.what = "BTCLR PSW.5 from bank 3 to bank 1", .bytes = {0x02, 0xD5, 0x10}, .psw_before = P | RBS1 | RBS0,
		 .regs = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}, .psw = P | RBS0, .after = {{0xFEE0, 0x10}, {0xFEE7, 0x17}}, .pc = 0x1013},
		{.what = "BTCLR PSW.5 under bank 1", .bytes = {0x02, 0xD5, 0x10}, .psw_before = P | RBS0},
	});
}

TEST(Upd78k2Bits, BitChangesAndCarryLogic)
{
	upd_run_rows({
		{.what = "CLR1 CY", .bytes = {0x40}, .psw_before = P | CY | AC, .psw = P | AC, .cycles = 2},
		{.what = "SET1 CY", .bytes = {0x41}, .psw_before = P | Z, .psw = P | Z | CY, .cycles = 2},
		{.what = "NOT1 CY", .bytes = {0x42}, .psw_before = P | CY, .psw = P, .cycles = 2},
		{.what = "NOT1 CY twice", .bytes = {0x42, 0x42}, .psw_before = P | CY, .steps = 2},
		{.what = "SET1 saddr.7 on the live A", .bytes = {0xB7, 0xF9}, .set = {{R_A, 0x01}}, .regs = {{R_A, 0x81}}, .cycles = 8},
		{.what = "SET1 saddr.7 under bank 1 is RAM", .bytes = {0xB7, 0xF9}, .psw_before = P | RBS0, .before = {{0xFEF9, 0x01}}, .after = {{0xFEF9, 0x81}}},
		{.what = "SET1 saddr.7 under bank 1 reaches A at 0xF1", .bytes = {0xB7, 0xF1}, .psw_before = P | RBS0, .regs = {{R_A, 0x91}}},
		{.what = "CLR1 saddr.4 at 0x20", .bytes = {0xA4, 0x20}, .before = {{0xFE20, 0xFF}}, .after = {{0xFE20, 0xEF}}, .cycles = 8},
		{.what = "MOV1 saddr.3,CY with CY", .bytes = {0x08, 0x13, 0x40}, .psw_before = P | CY, .after = {{0xFE40, 0x08}}, .cycles = 10},
		{.what = "MOV1 saddr.3,CY without CY", .bytes = {0x08, 0x13, 0x40}, .before = {{0xFE40, 0xFF}}, .after = {{0xFE40, 0xF7}}, .cycles = 10},
		{.what = "MOV1 sfr.6,CY on P4", .bytes = {0x08, 0x1E, 0x04}, .psw_before = P | CY, .before = {{0xFF04, 0x01}}, .after = {{0xFF04, 0x41}}, .cycles = 10},
		{.what = "MOV1 CY,saddr.5 keeps Z and AC", .bytes = {0x08, 0x05, 0x40}, .psw_before = P | Z | AC, .before = {{0xFE40, 0x20}}, .psw = P | Z | AC | CY, .cycles = 8},
		{.what = "MOV1 CY,sfr.0", .bytes = {0x08, 0x08, 0x04}, .psw_before = P | CY, .psw = P, .cycles = 8},
		{.what = "AND1 CY,saddr.1 with the bit clear", .bytes = {0x08, 0x21, 0x40}, .psw_before = P | Z | AC | CY, .psw = P | Z | AC, .cycles = 8},
		{.what = "AND1 CY,/sfr.2 with the bit set", .bytes = {0x08, 0x3A, 0x04}, .psw_before = P | CY, .before = {{0xFF04, 0x04}}, .psw = P, .cycles = 8},
		{.what = "AND1 CY,/sfr.2 with the bit clear", .bytes = {0x08, 0x3A, 0x04}, .psw_before = P | CY},
		{.what = "OR1 CY,/saddr.0 with the bit clear", .bytes = {0x08, 0x50, 0x40}, .psw = P | CY, .cycles = 8},
		{.what = "OR1 CY,/saddr.0 with the bit set", .bytes = {0x08, 0x50, 0x40}, .before = {{0xFE40, 0x01}}},
		{.what = "OR1 CY,sfr.7", .bytes = {0x08, 0x4F, 0x04}, .before = {{0xFF04, 0x80}}, .psw = P | CY},
		{.what = "XOR1 CY,saddr.6 twice", .bytes = {0x08, 0x66, 0x40, 0x08, 0x66, 0x40}, .psw_before = P | Z | AC, .before = {{0xFE40, 0x40}}, .cycles = 16, .steps = 2},
		{.what = "XOR1 CY,sfr.1", .bytes = {0x08, 0x69, 0x04}, .psw_before = P | CY, .before = {{0xFF04, 0x02}}, .psw = P, .cycles = 8},
		{.what = "NOT1 saddr.0", .bytes = {0x08, 0x70, 0x40}, .before = {{0xFE40, 0x01}}, .after = {{0xFE40, 0x00}}, .cycles = 10},
		{.what = "NOT1 sfr.7 on P4", .bytes = {0x08, 0x7F, 0x04}, .after = {{0xFF04, 0x80}}, .cycles = 10},
		{.what = "SET1 sfr.0 on P4", .bytes = {0x08, 0x88, 0x04}, .before = {{0xFF04, 0x10}}, .after = {{0xFF04, 0x11}}, .cycles = 10},
		{.what = "CLR1 sfr.7 on P4", .bytes = {0x08, 0x9F, 0x04}, .before = {{0xFF04, 0xFF}}, .after = {{0xFF04, 0x7F}}, .cycles = 10},
		{.what = "SET1 sfr 0xFE.0 is no PSW", .bytes = {0x08, 0x88, 0xFE}, .cycles = 10},
	});
}

// SET1 P1.4 in its short-direct and its SFR form: one read of the port
// (latch for output bits, pins for input bits) and one write of the whole
// byte, so the pins land in the latch; the read handler sees the fetches
// counted, the write handler one access later.
TEST(Upd78k2Bits, BitChangesOnPortsGoThroughTheirHandlers)
{
	struct {
		std::vector<uint8_t> bytes;
		uint32_t             read_at, write_at, cycles;
	} forms[] = {
		{upd_asm(0x1000).set1_saddr(0x01, 4).finish(), 4, 6, 8},
		{upd_asm(0x1000).set1_sfr(0x01, 4).finish(), 6, 8, 10},
	};
	for (auto const &f : forms) {
		upd_rig *rig = rig_new(0x1000);
		upd78k2_context *c = rig->ctx;
		rig_load(rig, 0x1000, f.bytes);
		c->pm[1] = 0x0F;
		c->port_out[1] = 0xA5;
		c->port_in[1] = 0x3C;
		c->io_read = note_read;
		c->io_write = note_write;
		handler_cycles.clear();
		rig_traces_clear();
		rig_step(rig);
		EXPECT_EQ(c->port_out[1], 0xBC);
		EXPECT_EQ(handler_cycles, (std::vector<uint32_t>{f.read_at, f.write_at}));
		EXPECT_EQ(rig_traces(), (std::vector<std::string>{"upd78237|P1: BC\n"}));
		EXPECT_EQ(c->cycles, f.cycles);
		rig_free(rig);
	}
}

// BTCLR writes only when it branches, after its displacement fetch.
TEST(Upd78k2Bits, BtclrOnAnSfrWritesOnlyWhenTheBitIsSet)
{
	for (uint8_t latch : {0x02, 0x00}) {
		upd_rig *rig = rig_new(0x1000);
		upd78k2_context *c = rig->ctx;
		rig_load(rig, 0x1000, upd_asm(0x1000).btclr_sfr(0x04, 1, "far").db({0, 0, 0, 0}).label("far").finish());
		c->port_out[4] = latch;
		c->io_write = note_write;
		handler_cycles.clear();
		rig_traces_clear();
		rig_step(rig);
		if (latch) {
			EXPECT_EQ(handler_cycles, (std::vector<uint32_t>{10}));
			EXPECT_EQ(rig_traces(), (std::vector<std::string>{"upd78237|P4: 00\n"}));
			EXPECT_EQ(c->pc, 0x1008);
		} else {
			EXPECT_TRUE(handler_cycles.empty());
			EXPECT_TRUE(rig_traces().empty());
			EXPECT_EQ(c->pc, 0x1004);
		}
		rig_free(rig);
	}
}

// A register without handlers reads 0xFF and takes no write; both reported.
TEST(Upd78k2Bits, BitChangeOnAnUnhandledSfrIsReported)
{
	upd_rig *rig = rig_new(0x1000);
	rig_load(rig, 0x1000, upd_asm(0x1000).clr1_sfr(0x50, 2).clr1_saddr(0x1F, 0).finish());
	testing::internal::CaptureStderr();
	rig_step(rig);
	rig_step(rig);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(rig_warnings(), (std::vector<std::string>{"Unhandled uPD78237 SFR read 50\n",
	                                                     "Unhandled uPD78237 SFR write 50: FB\n",
	                                                     "Unhandled uPD78237 SFR read 1F\n",
	                                                     "Unhandled uPD78237 SFR write 1F: FE\n"}));
	rig_free(rig);
}

// CLR1 TMC0.3 reads TMC0 through its handler (timer brought up, trace) and
// writes it back, which stops timer 0 and clears its count.
TEST(Upd78k2Bits, ClearingTheTimerEnableStopsTimer0)
{
	upd_rig *rig = rig_new(0x1000);
	upd78k2_context *c = rig->ctx;
	upd78k2_write_byte(c, 0xFF5D, 0x08);
	rig_load(rig, 0x1000, upd_asm(0x1000).clr1_sfr(0x5D, 3).finish());
	c->cycles = 5000;
	rig_traces_clear();
	rig_step(rig);
	EXPECT_EQ(c->tmc0, 0x00);
	EXPECT_EQ(c->tm0, 0);
	EXPECT_EQ(rig_traces(), (std::vector<std::string>{"upd78237|TMC0 Read: 08\n",
	                                                   "upd78237|TMC0 CE0: 0, OVF0: 0 - TM3 CE3: 0\n"}));
	rig_free(rig);
}

// Unmasking a pending request with CLR1 MK0L.4 lets it in before the next
// instruction; BTCLR IF0L.5 takes a request back before it is served.
TEST(Upd78k2Bits, InterruptRegistersThroughBitInstructions)
{
	upd_rig *rig = rig_new(0x1000);
	upd78k2_context *c = rig->ctx;
	rig_load(rig, 0x1000, upd_asm(0x1000).btclr_sfr(0xE0, 5, "on").label("on").clr1_sfr(0xE4, 4).nop().finish());
	c->ie = 1;
	c->if0 = 0x0030;
	rig_traces_clear();
	rig_step(rig);
	EXPECT_EQ(c->if0, 0x0010);
	EXPECT_EQ(c->pc, 0x1004);
	rig_step(rig);
	EXPECT_EQ(c->mk0, 0xFFEF);
	EXPECT_EQ(rig_traces(), (std::vector<std::string>{"upd78237|MK0: FFEF (low: EF)\n"}));
	EXPECT_EQ(c->sp, 0xFE80);
	rig_step(rig);   // the entry comes before the NOP
	EXPECT_EQ(c->sp, 0xFE7D);
	EXPECT_EQ(c->if0, 0x0000);
	EXPECT_EQ(c->ie, 0);
	rig_free(rig);
}

// After EI the next instruction runs before a due request; when that is
// BTCLR PSW.7 the request stays out for good. BTCLR PSW.1 lets only the
// high-priority request in, although the low-priority one has the lower bit.
TEST(Upd78k2Bits, ClearingIeOrIspResynchronisesInterrupts)
{
	for (int bit : {7, 1}) {
		SCOPED_TRACE(bit);
		upd_rig *rig = rig_new(0x1000);
		upd78k2_context *c = rig->ctx;
		upd_asm a(0x1000);
		a.ei().btclr_psw(bit, "on").nop().label("on").nop().nop();
		rig_load(rig, 0x1000, a.finish());
		c->if0 = 0x0030;
		c->mk0 = 0xFFCF;
		c->pr0 = 0xFFDF;   // bit 5 high priority, bit 4 low
		upd78k2_execute(c, 12);   // one run: EI's deferral holds within it
		if (bit == 7) {
			EXPECT_EQ(c->ie, 0);
			EXPECT_EQ(c->if0, 0x0030);
			EXPECT_EQ(c->sp, 0xFE80);
			EXPECT_EQ(c->pc, 0x1006);
		} else {
			EXPECT_EQ(c->if0, 0x0010);
			EXPECT_EQ(c->sp, 0xFE7D);
			EXPECT_EQ(upd78k2_read_byte(c, 0xFE7D), 0x05);   // pushed PC: the NOP at "on"
			EXPECT_EQ(upd78k2_read_byte(c, 0xFE7F) & 0x82, 0x80);   // pushed PSW: IE, ISP 0
		}
		rig_free(rig);
	}
}

// Carry logic in a program: CY = P4.0 AND NOT P4.1 OR saddr.7, then stored
// into another bit, and a bit loop that counts the set bits of A.
TEST(Upd78k2Bits, CarryLogicAndBitLoopsInAProgram)
{
	upd_rig *rig = rig_new(0x1000);
	upd78k2_context *c = rig->ctx;
	upd_asm a(0x1000);
	a.mov_sfr_imm(0x04, 0x01).mov_saddr_imm(0x40, 0x00)
		.cy_sfr(MOV1_CY, 0x04, 0).cy_sfr(AND1_CY_NOT, 0x04, 1).cy_saddr(OR1_CY, 0x40, 7)
		.mov1_saddr_cy(0x41, 2)
		.not1_cy().cy_saddr(XOR1_CY, 0x41, 2).mov1_sfr_cy(0x05, 3)
		.mov_r_imm(R_A, 0xA5).mov_r_imm(R_C, 8).mov_r_imm(R_B, 0)
		.label("loop").bf_r(R_A, 0, "skip").inc_r(R_B).label("skip")
		.shift(ROR, R_A, 1).dbnz_c("loop")
		.btclr_r(R_A, 7, "done").nop()
		.label("done").label("end").br("end");
	rig_load(rig, 0x1000, a.finish());
	ASSERT_TRUE(rig_run_to(rig, a.labels["end"], 100));
	EXPECT_EQ(c->iram[0x41], 0x04);
	EXPECT_EQ(c->port_out[5], 0x08);
	EXPECT_EQ(c->regs[R_B], 4);
	EXPECT_EQ(c->regs[R_A], 0x25);
	rig_free(rig);
}
