// uPD78K/II arithmetic: the byte and word operations, INC/DEC, decimal
// adjust, MULU, DIVUW, shifts and rotates. Tables of the instruction bytes as
// published for the instruction set; then the operations against integer
// arithmetic over whole operand ranges, run through programs from the encoder.
#include <gtest/gtest.h>

#include <cstring>

#include "upd_asm.h"
#include "upd_rig.h"
#include "upd_rows.h"

namespace {

// PSW bytes: ISP (bit 1) as after power-on, plus Z 0x40, AC 0x10, CY 0x01.
enum { P = 0x02, Z = 0x40, AC = 0x10, CY = 0x01 };

// A reused core: `code` loaded once at 0x1000, run from there each time.
struct core {
	// The rig is owned here, made in the constructor and freed in the destructor, so a failed
	// check that leaves a test early still releases it.
	upd_rig         *rig;
	// Points at the rig's own context, so it is valid only as long as the core is.
	upd78k2_context *c;

	// The code bytes need not be final. Tests load new operand bytes over them through `rig` and
	// then run the same address again, which avoids building a rig for each case.
	explicit core(std::vector<uint8_t> const &code)
	{
		rig = rig_new(0x1000);
		c = rig->ctx;
		rig_load(rig, 0x1000, code);
	}
	~core() { rig_free(rig); }

	void psw(uint8_t value) { upd78k2_set_psw(c, value); }
	uint8_t psw() { return upd78k2_get_psw(c); }
	// X is the low byte of AX and A the high one: A 0x12 with X 0x34 reads as 0x1234.
	uint16_t ax() { return (uint16_t)(c->regs[R_X] | c->regs[R_A] << 8); }
	void set_ax(uint16_t v)
	{
		c->regs[R_X] = (uint8_t)v;
		c->regs[R_A] = (uint8_t)(v >> 8);
	}
	// Runs `count` instructions from `pc`.
	void run(uint16_t pc, int count = 1)
	{
		// Setting the PC on each call makes a run independent of where the last one stopped.
		// Registers and PSW do carry over, so callers must set those they depend on first.
		c->pc = pc;
		for (int i = 0; i < count; i++) {
			rig_step(rig);
		}
	}
};

// Packs a number from 0 to 99 as two decimal digits, so 42 becomes 4 * 16 + 2 = 0x42. Above 99 the
// tens no longer fit in one digit.
int bcd(int n)
{
	return n / 10 * 16 + n % 10;
}

}  // namespace

TEST(Upd78k2Arith, ByteOperationsWithTheirFlagsAndCosts)
{
	// Rows without `.set` rely on the rig's starting registers: INC on B gives 0x14, so B starts
	// at 0x13, and ADD C,B gives 0x25 from 0x12 + 0x13. The decimal rows with two steps check only
	// the state after the adjustment: 0x99 + 0x99 leaves 0x32 with CY and AC, and adding 0x66
	// gives 0x98, with CY kept and AC clear because 2 + 6 does not carry. In the two-address saddr
	// forms the source byte comes first in the code, so 7A 41 40 subtracts 0xFE41 from 0xFE40.
	upd_run_rows({
		{.what = "ADD A,#1 from 0xFF", .bytes = {0xA8, 0x01}, .set = {{R_A, 0xFF}}, .regs = {{R_A, 0x00}}, .psw = P | Z | AC | CY, .cycles = 4},
		{.what = "SUB A,#1 from 0", .bytes = {0xAA, 0x01}, .set = {{R_A, 0x00}}, .regs = {{R_A, 0xFF}}, .psw = P | AC | CY, .cycles = 4},
		{.what = "ADDC A,#0 with CY", .bytes = {0xA9, 0x00}, .set = {{R_A, 0x0F}}, .psw_before = P | CY, .regs = {{R_A, 0x10}}, .psw = P | AC},
		{.what = "SUBC A,#0xFF with CY", .bytes = {0xAB, 0xFF}, .set = {{R_A, 0x00}}, .psw_before = P | CY, .regs = {{R_A, 0x00}}, .psw = P | Z | AC | CY},
		{.what = "AND A,#0 keeps CY and AC", .bytes = {0xAC, 0x00}, .psw_before = P | AC | CY, .regs = {{R_A, 0x00}}, .psw = P | Z | AC | CY},
		{.what = "XOR A,#0xFF", .bytes = {0xAD, 0xFF}, .set = {{R_A, 0x0F}}, .psw_before = P | Z, .regs = {{R_A, 0xF0}}, .psw = P},
		{.what = "OR A,#0x80", .bytes = {0xAE, 0x80}, .set = {{R_A, 0x01}}, .regs = {{R_A, 0x81}}},
		{.what = "CMP A,#n equal", .bytes = {0xAF, 0x42}, .set = {{R_A, 0x42}}, .psw_before = P | AC | CY, .psw = P | Z},
		{.what = "CMP A,#n below", .bytes = {0xAF, 0x43}, .set = {{R_A, 0x42}}, .psw = P | AC | CY},
		{.what = "ADD A,saddr 0x20", .bytes = {0x98, 0x20}, .set = {{R_A, 0x01}}, .before = {{0xFE20, 0x41}}, .regs = {{R_A, 0x42}}, .cycles = 6},
		{.what = "ADD A,saddr on A doubles it", .bytes = {0x98, 0xF9}, .set = {{R_A, 0x21}}, .regs = {{R_A, 0x42}}, .cycles = 6},
		{.what = "SUB A,saddr 0x14 reads CR10", .bytes = {0x9A, 0x14}, .set = {{R_A, 0x09}}, .before = {{0xFF14, 0x05}}, .regs = {{R_A, 0x04}}},
		{.what = "ADD C,B", .bytes = {0x88, 0x23}, .regs = {{R_C, 0x25}}, .cycles = 6},
		{.what = "SUB A,A", .bytes = {0x8A, 0x11}, .psw_before = P | AC | CY, .regs = {{R_A, 0x00}}, .psw = P | Z, .cycles = 6},
		{.what = "CMP L,X", .bytes = {0x8F, 0x60}, .psw = P, .cycles = 6},
		{.what = "ADD with H first does nothing", .bytes = {0x88, 0x70}, .cycles = 4},
		{.what = "OR with H second does nothing", .bytes = {0x8E, 0x07}, .cycles = 4},
		{.what = "AND with a pair nibble does nothing", .bytes = {0x8C, 0x08}, .cycles = 4},
		{.what = "ADD with high nibble 0xF does nothing", .bytes = {0x88, 0xF1}, .cycles = 4},
		{.what = "ADD with pair nibble 9 does nothing", .bytes = {0x88, 0x09}, .psw_before = P | Z, .cycles = 4},
		{.what = "SUB with pair nibble 0xB does nothing", .bytes = {0x8A, 0x0B}, .cycles = 4},
		{.what = "CMP with pair nibble 0xF does nothing", .bytes = {0x8F, 0x0F}, .cycles = 4},
		{.what = "ADD with low nibble 7 does nothing", .bytes = {0x88, 0x17}, .cycles = 4},
		{.what = "ADD saddr,#0x80", .bytes = {0x68, 0x40, 0x80}, .before = {{0xFE40, 0x80}}, .psw = P | Z | CY, .after = {{0xFE40, 0x00}}, .cycles = 10},
		{.what = "SUB saddr,#1", .bytes = {0x6A, 0x40, 0x01}, .before = {{0xFE40, 0x10}}, .psw = P | AC, .after = {{0xFE40, 0x0F}}, .cycles = 10},
		{.what = "CMP saddr,#byte writes nothing", .bytes = {0x6F, 0x40, 0x10}, .before = {{0xFE40, 0x10}}, .psw = P | Z, .after = {{0xFE40, 0x10}}, .cycles = 8},
		{.what = "ADD saddr,saddr same byte doubles", .bytes = {0x78, 0x40, 0x40}, .before = {{0xFE40, 0x21}}, .after = {{0xFE40, 0x42}}, .cycles = 12},
		{.what = "SUB saddr,saddr is dest - src", .bytes = {0x7A, 0x41, 0x40}, .before = {{0xFE40, 0x09}, {0xFE41, 0x02}}, .after = {{0xFE40, 0x07}, {0xFE41, 0x02}}, .cycles = 12},
		{.what = "XOR saddr,saddr same byte clears", .bytes = {0x7D, 0x40, 0x40}, .before = {{0xFE40, 0x5A}}, .psw = P | Z, .after = {{0xFE40, 0x00}}},
		{.what = "CMP saddr,saddr costs 12", .bytes = {0x7F, 0x41, 0x40}, .before = {{0xFE40, 0x01}, {0xFE41, 0x02}}, .psw = P | AC | CY, .after = {{0xFE40, 0x01}}, .cycles = 12},
		{.what = "INC B from 0xFF keeps CY", .bytes = {0xC3}, .set = {{R_B, 0xFF}}, .psw_before = P | CY, .regs = {{R_B, 0x00}}, .psw = P | Z | AC | CY, .cycles = 4},
		{.what = "DEC C from 0x10", .bytes = {0xCA}, .set = {{R_C, 0x10}}, .psw_before = P | Z, .regs = {{R_C, 0x0F}}, .psw = P | AC, .cycles = 4},
		{.what = "DEC E from 1", .bytes = {0xCC}, .set = {{R_E, 0x01}}, .psw_before = P | AC, .regs = {{R_E, 0x00}}, .psw = P | Z},
		{.what = "INC saddr on the live B", .bytes = {0x26, 0xFB}, .regs = {{R_B, 0x14}}, .cycles = 8},
		{.what = "DEC saddr 0x20", .bytes = {0x27, 0x20}, .before = {{0xFE20, 0x00}}, .psw = P | AC, .after = {{0xFE20, 0xFF}}, .cycles = 8},
		{.what = "ADD 0x99,#0x99 then ADJBA", .bytes = {0xA8, 0x99, 0x0E}, .set = {{R_A, 0x99}}, .regs = {{R_A, 0x98}}, .psw = P | CY, .cycles = 6, .steps = 2},
		{.what = "ADD 0x15,#0x27 then ADJBA", .bytes = {0xA8, 0x27, 0x0E}, .set = {{R_A, 0x15}}, .regs = {{R_A, 0x42}}, .psw = P | AC, .steps = 2},
		{.what = "SUB 0x10,#0x20 then ADJBS", .bytes = {0xAA, 0x20, 0x0F}, .set = {{R_A, 0x10}}, .regs = {{R_A, 0x90}}, .psw = P | CY, .steps = 2},
		{.what = "ADJBA on 0x9A", .bytes = {0x0E}, .set = {{R_A, 0x9A}}, .regs = {{R_A, 0x00}}, .psw = P | Z | AC | CY, .cycles = 2},
		{.what = "ADJBS borrows from the low digit", .bytes = {0x0F}, .set = {{R_A, 0x03}}, .psw_before = P | AC, .regs = {{R_A, 0xFD}}, .psw = P | AC, .cycles = 2},
		{.what = "ADD 0x50,#0x50 then ADJBA", .bytes = {0xA8, 0x50, 0x0E}, .set = {{R_A, 0x50}}, .regs = {{R_A, 0x00}}, .psw = P | Z | CY, .steps = 2},
	});
}

// CMP saddr,saddr writes the destination back: an SFR there sees a write of
// the value its read returned (P1 with all pins inputs: the pins land in the latch).
TEST(Upd78k2Arith, CompareOfTwoShortDirectBytesWritesTheSfrBack)
{
	upd_rig *rig = rig_new(0x1000);
	upd78k2_context *c = rig->ctx;
	// Short direct address 0x01 is the destination and lies in the SFR area, where it names P1;
	// 0x40 is the source and lies in internal RAM. Addresses from 0x20 up map to 0xFE20 onwards,
	// those below to 0xFF00 onwards.
	rig_load(rig, 0x1000, upd_asm(0x1000).alu_saddr_saddr(CMP, 0x01, 0x40).finish());
	// Pins and RAM hold the same value, so the comparison gives Z. The same 0x3C must then turn up
	// in the output latch, which shows that the value written is the one that was read.
	c->port_in[1] = 0x3C;
	c->iram[0x40] = 0x3C;
	// Clearing just before the step leaves only what this one instruction traces.
	rig_traces_clear();
	rig_step(rig);
	EXPECT_EQ(c->port_out[1], 0x3C);
	EXPECT_EQ(c->zero, 1);
	// The order matters as well as the content: the port is read once, then written once.
	EXPECT_EQ(rig->calls, (std::vector<std::string>{"read 1", "write 1 3C FF"}));
	EXPECT_EQ(rig_traces(), (std::vector<std::string>{"upd78237|P1: 3C\n"}));
	// The checks above are EXPECTs, which carry on after a failure, so this release is still
	// reached.
	rig_free(rig);
}

TEST(Upd78k2Arith, WordOperationsIncrementsMultiplyAndDivide)
{
	// For words AC is the carry out of bit 11: 0x0800 + 0x0800 sets it, while 0x8000 + 0x8000
	// gives Z and CY without it. DIVUW leaves the quotient in AX and the remainder in the divisor
	// register, so 1000 / 7 gives 142 and C = 6. With X as divisor the two overlap: 0x1234 / 0x34
	// is 0x59 remainder 0x20, and X ends as 0x20. Division by 0 gives 0xFFFF and the dividend's
	// low byte.
	upd_run_rows({
		{.what = "ADDW AX,#1 from 0xFFFF", .bytes = {0x2D, 0x01, 0x00}, .set = {{R_X, 0xFF}, {R_A, 0xFF}}, .regs = {{R_X, 0}, {R_A, 0}}, .psw = P | Z | AC | CY, .cycles = 6},
		{.what = "SUBW AX,#1 from 0", .bytes = {0x2E, 0x01, 0x00}, .set = {{R_X, 0}, {R_A, 0}}, .regs = {{R_X, 0xFF}, {R_A, 0xFF}}, .psw = P | AC | CY, .cycles = 6},
		{.what = "CMPW AX,#0x1234 equal", .bytes = {0x2F, 0x34, 0x12}, .set = {{R_X, 0x34}, {R_A, 0x12}}, .psw_before = P | CY, .psw = P | Z, .cycles = 6},
		{.what = "ADDW carry out of bit 11 only", .bytes = {0x2D, 0x00, 0x08}, .set = {{R_X, 0x00}, {R_A, 0x08}}, .regs = {{R_A, 0x10}}, .psw = P | AC},
		{.what = "ADDW AX,saddrp 0x20", .bytes = {0x1D, 0x20}, .set = {{R_X, 0x01}, {R_A, 0x01}}, .before = {{0xFE20, 0x02}, {0xFE21, 0x03}}, .regs = {{R_X, 0x03}, {R_A, 0x04}}, .cycles = 8},
		{.what = "SUBW AX,saddrp 0xFF takes P0 high", .bytes = {0x1E, 0xFF}, .set = {{R_X, 0x00}, {R_A, 0x05}}, .before = {{0xFEFF, 0x00}, {0xFF00, 0x01}}, .regs = {{R_X, 0x00}, {R_A, 0x04}, {R_H, 0x00}}, .cycles = 8},
		{.what = "CMPW AX,saddrp", .bytes = {0x1F, 0x40}, .set = {{R_X, 0x00}, {R_A, 0x00}}, .before = {{0xFE40, 0x01}}, .psw = P | AC | CY, .cycles = 8},
		{.what = "ADDW AX,sfrp CR00", .bytes = {0x01, 0x1D, 0x10}, .set = {{R_X, 0x10}, {R_A, 0x00}}, .before = {{0xFF10, 0x20}, {0xFF11, 0x30}}, .regs = {{R_X, 0x30}, {R_A, 0x30}}, .cycles = 10},
		{.what = "CMPW AX,sfrp 0xFC is no SP", .bytes = {0x01, 0x1F, 0xFC}, .set = {{R_X, 0xFF}, {R_A, 0xFF}}, .psw = P | Z, .cycles = 10},
		{.what = "ADDW AX,BC", .bytes = {0x88, 0x0A}, .set = {{R_X, 0xFF}, {R_A, 0xFF}, {R_C, 0x01}, {R_B, 0x00}}, .regs = {{R_X, 0}, {R_A, 0}}, .psw = P | Z | AC | CY, .cycles = 4},
		{.what = "SUBW AX,HL", .bytes = {0x8A, 0x0E}, .set = {{R_X, 0x00}, {R_A, 0x10}, {R_L, 0x01}, {R_H, 0x00}}, .regs = {{R_X, 0xFF}, {R_A, 0x0F}}, .psw = P | AC, .cycles = 4},
		{.what = "CMPW AX,DE", .bytes = {0x8F, 0x0C}, .set = {{R_E, 0x10}, {R_D, 0x11}}, .psw = P | Z, .cycles = 4},
		{.what = "ADDW AX,AX", .bytes = {0x88, 0x08}, .set = {{R_X, 0x00}, {R_A, 0x80}}, .regs = {{R_A, 0x00}}, .psw = P | Z | CY},
		{.what = "INCW HL from 0x0FFF keeps CY", .bytes = {0x47}, .set = {{R_L, 0xFF}, {R_H, 0x0F}}, .psw_before = P | CY, .regs = {{R_L, 0x00}, {R_H, 0x10}}, .psw = P | AC | CY, .cycles = 2},
		{.what = "DECW BC from 1", .bytes = {0x4D}, .set = {{R_C, 0x01}, {R_B, 0x00}}, .regs = {{R_C, 0x00}}, .psw = P | Z, .cycles = 2},
		{.what = "INCW AX from 0xFFFF", .bytes = {0x44}, .set = {{R_X, 0xFF}, {R_A, 0xFF}}, .regs = {{R_X, 0}, {R_A, 0}}, .psw = P | Z | AC},
		{.what = "DECW DE", .bytes = {0x4E}, .psw_before = P | Z | AC | CY, .regs = {{R_E, 0x13}}, .psw = P | CY},
		{.what = "INCW SP", .bytes = {0x05, 0xC8}, .psw_before = P | Z | CY, .cycles = 4, .sp = 0xFFFF, .sp_after = 0x0000},
		{.what = "DECW SP", .bytes = {0x05, 0xC9}, .psw_before = P | AC, .cycles = 4, .sp = 0x0000, .sp_after = 0xFFFF},
		{.what = "MULU X", .bytes = {0x05, 0x08}, .set = {{R_X, 0xFF}, {R_A, 0xFF}}, .psw_before = P | Z | AC | CY, .regs = {{R_X, 0x01}, {R_A, 0xFE}}, .cycles = 44},
		{.what = "MULU A squares A", .bytes = {0x05, 0x09}, .set = {{R_A, 0x10}}, .regs = {{R_X, 0x00}, {R_A, 0x01}}, .cycles = 44},
		{.what = "DIVUW C", .bytes = {0x05, 0x1A}, .set = {{R_X, 0xE8}, {R_A, 0x03}, {R_C, 7}}, .regs = {{R_X, 142}, {R_A, 0}, {R_C, 6}}, .cycles = 148},
		{.what = "DIVUW by 0", .bytes = {0x05, 0x1B}, .set = {{R_X, 0x34}, {R_A, 0x12}, {R_B, 0}}, .psw_before = P | Z, .regs = {{R_X, 0xFF}, {R_A, 0xFF}, {R_B, 0x34}}, .cycles = 148},
		{.what = "DIVUW X: remainder over the quotient's low byte", .bytes = {0x05, 0x18}, .set = {{R_X, 0x34}, {R_A, 0x12}}, .regs = {{R_X, 0x20}, {R_A, 0x00}}},
	});
}

TEST(Upd78k2Arith, ShiftsAndRotatesWithTheirCountsAndCosts)
{
	// The second byte holds the register in bits 0 to 2 and the count in bits 3 to 5: 0xB9 is SHL
	// with count 7 on A. Costs fit 6 + 4n for bytes and 6 + 6n for words, so SHL A,7 takes 34 and
	// SHLW HL,7 takes 48; divider 3 triples the 34 to 102. Rotates keep Z and AC, whereas shifts
	// set Z from the result and clear AC. A count of 0 still clears CY. A word may start at an odd
	// register: for H+X the low byte is H and the high byte wraps round to X.
	upd_run_rows({
		{.what = "RORC A,0", .bytes = {0x30, 0x01}, .set = {{R_A, 0x55}}, .psw_before = P | Z | AC | CY, .psw = P | Z | AC, .cycles = 6},
		{.what = "SHL X,0", .bytes = {0x31, 0x80}, .set = {{R_X, 0x00}}, .psw_before = P | AC | CY, .psw = P | Z, .cycles = 6},
		{.what = "SHL A,7", .bytes = {0x31, 0xB9}, .set = {{R_A, 0x03}}, .psw_before = P | Z | AC, .regs = {{R_A, 0x80}}, .psw = P | CY, .cycles = 34},
		{.what = "ROLC C,1", .bytes = {0x31, 0x0A}, .set = {{R_C, 0x80}}, .psw_before = P | CY, .regs = {{R_C, 0x01}}, .psw = P | CY, .cycles = 10},
		{.what = "ROR A,1", .bytes = {0x30, 0x49}, .set = {{R_A, 0x01}}, .psw_before = P | Z | AC, .regs = {{R_A, 0x80}}, .psw = P | Z | AC | CY},
		{.what = "ROR A,4", .bytes = {0x30, 0x61}, .set = {{R_A, 0x12}}, .psw_before = P | CY, .regs = {{R_A, 0x21}}, .psw = P, .cycles = 22},
		{.what = "ROL A,4", .bytes = {0x31, 0x61}, .set = {{R_A, 0x12}}, .regs = {{R_A, 0x21}}, .psw = P | CY},
		{.what = "SHR B,3", .bytes = {0x30, 0x9B}, .set = {{R_B, 0x0C}}, .psw_before = P | AC, .regs = {{R_B, 0x01}}, .psw = P | CY},
		{.what = "SHRW AX,1", .bytes = {0x30, 0xC8}, .set = {{R_X, 0x01}, {R_A, 0x00}}, .psw_before = P | AC, .regs = {{R_X, 0x00}}, .psw = P | Z | CY, .cycles = 12},
		{.what = "SHLW HL,7", .bytes = {0x31, 0xFE}, .set = {{R_L, 0x00}, {R_H, 0x03}}, .regs = {{R_H, 0x80}}, .psw = P | CY, .cycles = 48},
		{.what = "SHRW A+C,1", .bytes = {0x30, 0xC9}, .set = {{R_A, 0x01}, {R_C, 0x80}}, .regs = {{R_A, 0x00}, {R_C, 0x40}}, .psw = P | CY},
		{.what = "SHLW H+X,1", .bytes = {0x31, 0xCF}, .set = {{R_H, 0x81}, {R_X, 0x01}}, .regs = {{R_H, 0x02}, {R_X, 0x03}}, .psw = P, .cycles = 12},
		{.what = "SHRW DE,0", .bytes = {0x30, 0xC4}, .set = {{R_E, 0}, {R_D, 0}}, .psw_before = P | CY | AC, .psw = P | Z, .cycles = 6},
		{.what = "SHL B,1 reaches the bank window", .bytes = {0x31, 0x8B}, .set = {{R_B, 0x21}}, .regs = {{R_B, 0x42}}, .psw = P, .after = {{0xFEFB, 0x42}}},
		{.what = "ROL H,7 at divider 3", .bytes = {0x31, 0x7F}, .set = {{R_H, 0x01}}, .regs = {{R_H, 0x80}}, .psw = P, .cycles = 102, .divider = 3},
	});
}

// No word shift writes past the register file: the bytes after `regs` keep a
// sentinel through every second byte of both tables.
TEST(Upd78k2Arith, WordShiftsStayInsideTheRegisterFile)
{
	// Two slots of two bytes each, one per opcode, whose second bytes are replaced in the loop.
	core k({0x30, 0x00, 0x31, 0x00});
	for (int prefix = 0; prefix < 2; prefix++) {
		// Second bytes from 0xC0 up are the word shifts. The range covers all eight counts with
		// all eight starting registers, including register 7, whose high byte must wrap to
		// register 0 and not land at index 8.
		for (int op = 0xC0; op < 0x100; op++) {
			rig_load(k.rig, (uint16_t)(0x1001 + 2 * prefix), {(uint8_t)op});
			// The sentinel and the registers are set again for each instruction, so a stray write
			// is pinned to the one that made it.
			memset(k.c->p2_level, 0xA5, sizeof(k.c->p2_level));
			memset(k.c->regs, 0xFF, 8);
			k.run((uint16_t)(0x1000 + 2 * prefix));
			for (uint8_t level : k.c->p2_level) {
				ASSERT_EQ(level, 0xA5) << "second byte " << op;
			}
		}
	}
}

// The eight operations against the sums and comparisons that define them,
// over every pair of operands and both carries in.
TEST(Upd78k2Arith, ByteOperationsMatchIntegerArithmetic)
{
	// Each operation with an immediate takes two bytes, so operation `op` has its opcode at 0x1000
	// + 2 * op and its operand one byte later. The loop below depends on this spacing.
	upd_asm a(0x1000);
	for (int op = 0; op < 8; op++) {
		a.alu_a_imm((upd_alu)op, 0);
	}
	core k(a.finish());
	for (int op = 0; op < 8; op++) {
		for (int x = 0; x < 256; x++) {
			for (int y = 0; y < 256; y++) {
				for (int cy = 0; cy < 2; cy++) {
					rig_load(k.rig, (uint16_t)(0x1001 + 2 * op), {(uint8_t)y});
					k.c->regs[R_A] = (uint8_t)x;
					// The carry in is set for all eight operations, so ADD, SUB and CMP are also
					// shown to ignore it. AC in follows the lowest bits of the operands, being set
					// when they differ, so the logical operations, which must keep AC, meet both
					// values.
					int psw_in = P | (cy ? CY : 0) | ((x ^ y) & 1 ? AC : 0);
					k.psw((uint8_t)psw_in);
					k.run((uint16_t)(0x1000 + 2 * op));
					// Only ADDC and SUBC take the carry into the sum or difference.
					int c = (op == ADDC || op == SUBC) ? cy : 0;
					// Carry and half start as the incoming flags, which is what AND, XOR and OR
					// must leave; the arithmetic branches overwrite both.
					int result = x, carry = cy, half = psw_in & AC ? 1 : 0;
					if (op == ADD || op == ADDC) {
						result = (x + y + c) & 0xFF;
						carry = x + y + c > 0xFF;
						// AC is the carry out of the low digit, with the carry in counted: 0x0F +
						// 0x00 + 1 gives 16, which is over 15.
						half = (x & 15) + (y & 15) + c > 15;
					} else if (op == SUB || op == SUBC || op == CMP) {
						result = (x - y - c) & 0xFF;
						// The sum y + c is an int and may reach 256, so x = 0, y = 0xFF with a
						// carry in still counts as a borrow although the byte result is 0.
						carry = x < y + c;
						half = (x & 15) < (y & 15) + c;
					} else {
						result = op == AND ? (x & y) : op == XOR ? (x ^ y) : (x | y);
					}
					// CMP sets the flags from the difference but leaves A alone.
					int expect_a = op == CMP ? x : result;
					int expect_psw = P | (result == 0 ? Z : 0) | (half ? AC : 0) | (carry ? CY : 0);
					// A plain comparison keeps over a million cases cheap, and FAIL ends the test
					// at the first mismatch instead of reporting each one.
					if (k.c->regs[R_A] != expect_a || k.psw() != expect_psw) {
						FAIL() << "op " << op << " x " << x << " y " << y << " cy " << cy << ": A "
						       << (int)k.c->regs[R_A] << " psw " << (int)k.psw() << ", expected "
						       << expect_a << " " << expect_psw;
					}
				}
			}
		}
	}
}

TEST(Upd78k2Arith, WordOperationsMatchIntegerArithmetic)
{
	upd_asm a(0x1000);
	// The order is significant: the loop uses its index both to find the instruction and as the
	// enumerator compared with ADDW and CMPW, so the two must agree. Each instruction takes three
	// bytes.
	a.aluw_ax_imm(ADDW, 0).aluw_ax_imm(SUBW, 0).aluw_ax_imm(CMPW, 0);
	core k(a.finish());
	for (int op = 0; op < 3; op++) {
		// Both strides are odd and each loop makes more than 256 steps, so the low byte of either
		// operand takes all 256 values while the high byte sweeps its range.
		for (int x = 0; x < 0x10000; x += 0xF1) {
			for (int w = 0; w < 0x10000; w += 0xED) {
				for (int edge = 0; edge < 2; edge++) {
					// The second pass mirrors AX from the top, so 0xFFFF and its neighbours are
					// tried too; x = 0 gives 0xFFFF.
					int xx = edge ? 0xFFFF - x : x;
					uint16_t at = (uint16_t)(0x1001 + 3 * op);
					// The immediate is stored low byte first, and `at` is its address, one past
					// the opcode.
					rig_load(k.rig, at, {(uint8_t)w, (uint8_t)(w >> 8)});
					k.set_ax((uint16_t)xx);
					k.psw(P);
					k.run((uint16_t)(at - 1));
					bool add = op == ADDW;
					int result = (add ? xx + w : xx - w) & 0xFFFF;
					int carry = add ? xx + w > 0xFFFF : xx < w;
					// The half carry is worked out on the low 12 bits, which gives the carry or
					// borrow across bit 11.
					int half = add ? (xx & 0xFFF) + (w & 0xFFF) > 0xFFF : (xx & 0xFFF) < (w & 0xFFF);
					int expect_ax = op == CMPW ? xx : result;
					int expect_psw = P | (result == 0 ? Z : 0) | (half ? AC : 0) | (carry ? CY : 0);
					if (k.ax() != expect_ax || k.psw() != expect_psw) {
						FAIL() << "op " << op << " ax " << xx << " w " << w << ": AX " << k.ax() << " psw "
						       << (int)k.psw();
					}
				}
			}
		}
	}
}

// Every BCD pair, with and without a carry in, added and subtracted, then
// adjusted: the decimal sum or difference modulo 100 with its decimal carry.
TEST(Upd78k2Arith, DecimalAdjustOverAllPairs)
{
	upd_asm a(0x1000);
	// Each pair is a two-byte operation followed by a one-byte adjustment, so the addition starts
	// at 0x1000 and the subtraction at 0x1003.
	a.alu_a_imm(ADDC, 0).adjba().alu_a_imm(SUBC, 0).adjbs();
	core k(a.finish());
	for (int sub = 0; sub < 2; sub++) {
		uint16_t at = (uint16_t)(0x1000 + 3 * sub);
		for (int x = 0; x < 100; x++) {
			for (int y = 0; y < 100; y++) {
				for (int cy = 0; cy < 2; cy++) {
					rig_load(k.rig, (uint16_t)(at + 1), {(uint8_t)bcd(y)});
					k.c->regs[R_A] = (uint8_t)bcd(x);
					k.psw((uint8_t)(P | (cy ? CY : 0)));
					// Both instructions run back to back because the adjustment depends on the CY
					// and AC left by the operation before it. For 15 + 27 the binary sum is 0x3C,
					// which the adjustment turns into 0x42.
					k.run(at, 2);
					int n = sub ? x - y - cy : x + y + cy;
					// The difference can go as low as 0 - 99 - 1 = -100, and adding 100 first
					// keeps the remainder from being negative. That case gives digits 0 with a
					// borrow.
					int digits = (n + 100) % 100;
					bool carry = sub ? n < 0 : n >= 100;
					// CY is read from bit 7 of `flags` and Z from its own field. AC is not
					// compared here; rows in the byte table cover it after an adjustment.
					if (k.c->regs[R_A] != bcd(digits) || (k.c->flags >> 7) != carry || k.c->zero != (digits == 0)) {
						FAIL() << (sub ? "SUBC " : "ADDC ") << x << ", " << y << " cy " << cy << ": A "
						       << std::hex << (int)k.c->regs[R_A] << " CY " << (k.c->flags >> 7);
					}
				}
			}
		}
	}
}

// A count of n does what n counts of 1 do, for every operation, every byte
// (a spread of words), both carries in and Z/AC set or clear; the word rows
// include the straddling pairs and the one that wraps to X.
TEST(Upd78k2Arith, ShiftByNEqualsNSingleShifts)
{
	// These four bytes only fill the space; the loop loads a real pair of instructions over them
	// before the first run.
	core k({0x30, 0x00, 0x30, 0x00});
	for (int op = RORC; op <= SHLW; op++) {
		bool word = op == SHRW || op == SHLW;
		for (int n = 1; n < 8; n++) {
			// The register moves on with the count, so each operation meets seven different
			// registers. For a word it is the low byte's register, which makes odd values
			// straddling pairs.
			int reg = (op + n) & 7;
			// The shift by n sits at 0x1000 and the shift by 1 at 0x1002. With n = 1 both are the
			// same instruction, so the single shift itself is pinned by the table of shifts, not
			// by this test.
			std::vector<uint8_t> once = upd_asm(0x1000).shift((upd_shift)op, reg, n).shift((upd_shift)op, reg, 1).finish();
			rig_load(k.rig, 0x1000, once);
			int limit = word ? 0x10000 : 0x100;
			for (int v = 0; v < limit; v += word ? 0x3B : 1) {
				for (int state = 0; state < 4; state++) {
					uint8_t psw = (uint8_t)(P | (state & 1 ? CY : 0) | (state & 2 ? Z | AC : 0));
					// Distinct values in the other registers make a write to the wrong one show up
					// in the comparison of all eight.
					uint8_t regs[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
					regs[reg] = (uint8_t)v;
					// The high byte goes into the next register, wrapping from 7 to 0. For a byte
					// operation the neighbour keeps its filler value.
					regs[(reg + 1) & 7] = word ? (uint8_t)(v >> 8) : regs[(reg + 1) & 7];
					memcpy(k.c->regs, regs, 8);
					k.psw(psw);
					k.run(0x1000);
					uint8_t by_n[8];
					memcpy(by_n, k.c->regs, 8);
					uint8_t psw_n = k.psw();
					// Registers and PSW are both put back, so the two runs start from the same
					// state; a rotate through carry would differ otherwise.
					memcpy(k.c->regs, regs, 8);
					k.psw(psw);
					for (int i = 0; i < n; i++) {
						// Each pass starts again at the single shift and takes its input, CY
						// included, from the pass before.
						k.run(0x1002);
					}
					// The full PSW must agree, so Z and AC have to come out the same whether the
					// shift is done in one step or several.
					if (memcmp(by_n, k.c->regs, 8) || psw_n != k.psw()) {
						FAIL() << "op " << op << " n " << n << " reg " << reg << " v " << v << " state " << state;
					}
				}
			}
		}
	}
}

TEST(Upd78k2Arith, MultiplyAndDivideMatchIntegerArithmetic)
{
	// Both instructions take two bytes, which puts MULU C at 0x1000 and DIVUW C at 0x1002.
	core k(upd_asm(0x1000).mulu(R_C).divuw(R_C).finish());
	for (int a = 0; a < 256; a++) {
		for (int r = 0; r < 256; r++) {
			k.c->regs[R_A] = (uint8_t)a;
			k.c->regs[R_C] = (uint8_t)r;
			// Z and CY are set beforehand because MULU must leave the PSW alone: Z has to survive
			// a product that is not 0.
			k.psw(P | Z | CY);
			k.run(0x1000);
			// The largest product, 255 * 255 = 65025, fits in AX. The multiplier in C must come
			// through unchanged.
			if (k.ax() != a * r || k.psw() != (P | Z | CY) || k.c->regs[R_C] != r) {
				FAIL() << "MULU " << a << " x " << r << " gave " << k.ax();
			}
		}
	}
	// Dividends are sampled from both ends of the range, the mirrored pass starting at 0xFFFF,
	// while each is divided by all 256 byte values, 0 included.
	for (int dividend = 0; dividend < 0x10000; dividend += 0x65) {
		for (int divisor = 0; divisor < 256; divisor++) {
			for (int edge = 0; edge < 2; edge++) {
				int d = edge ? 0xFFFF - dividend : dividend;
				k.set_ax((uint16_t)d);
				k.c->regs[R_C] = (uint8_t)divisor;
				k.psw(P | AC);
				k.run(0x1002);
				int quotient = divisor ? d / divisor : 0xFFFF;
				// Division by 0 has a defined result here, an all-ones quotient and the dividend's
				// low byte as remainder. Testing the divisor first also keeps the host from
				// dividing by 0.
				int remainder = divisor ? d % divisor : (d & 0xFF);
				// The remainder replaces the divisor in C, which is why C is loaded again for each
				// case.
				if (k.ax() != quotient || k.c->regs[R_C] != remainder || k.psw() != (P | AC)) {
					FAIL() << "DIVUW " << d << " / " << divisor << " gave " << k.ax() << " r "
					       << (int)k.c->regs[R_C];
				}
			}
		}
	}
}
