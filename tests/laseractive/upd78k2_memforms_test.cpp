// uPD78K/II register-indirect, indexed and based memory forms, MOVW through
// DE and HL, and the memory-expansion twins: tables of the published
// instruction bytes (the register window, the step before the access,
// 16-bit wraps, the page from PM6 or the P6 latch, the 16-bit map that folds
// a page away), then an encoder program that moves the page with SFR writes.
#include <gtest/gtest.h>

#include "upd_asm.h"
#include "upd_rig.h"
#include "upd_rows.h"

namespace {

// Masks for whole PSW bytes, since a row compares every flag at once: `P | AC | CY` stands for
// 0x13. P is part of each value because the byte starts at 0x02, not 0. RBS0 selects another
// register bank, which moves the live register bytes: with it set, a store to 0xFEF9 lands in
// plain RAM, where under bank 0 the same address is A.
enum { P = 0x02, Z = 0x40, AC = 0x10, CY = 0x01, RBS0 = 0x08 };

// SFR writes that set up the page: MM (bit 6 turns it on), PM6 and P6.
uint32_t const MM = 0xFFC4, PM6 = 0xFF26, P6 = 0xFF06;

}  // namespace

// Registers start X 0x10, A 0x11, C 0x12, B 0x13, E 0x14, D 0x15, L 0x16,
// H 0x17: DE = 0x1514, HL = 0x1716.
TEST(Upd78k2MemoryForms, RegisterIndirectIndexedAndBased)
{
	// Bank 0 registers are also memory from 0xFEF8 on, in the order X, A, C, B, E, D, L, H, so a
	// pointer can hit a register the instruction itself uses. With DE = 0xFEFC, `[DE+]` steps E to
	// 0xFD before the read, and A gets 0xFD. `MOVW [HL],AX` at 0xFEF9 first puts X (0x10) into A,
	// then stores that new A in C, so C ends as 0x10 and not 0x11. Sums are cut to 16 bits: 0xFFF8
	// + 0x0010 reads 0x0008. The byte offset is unsigned: SP 0xFE00 + 0xFF reads H at 0xFEFF.
	upd_run_rows({
		{.what = "MOV A,[DE+] at 0xFFFF wraps DE", .bytes = {0x16, 0x00}, .set = {{R_E, 0xFF}, {R_D, 0xFF}}, .regs = {{R_A, 0xFF}, {R_E, 0x00}, {R_D, 0x00}}, .cycles = 6},
		{.what = "short MOV A,[DE+] at 0xFFFF", .bytes = {0x58}, .set = {{R_E, 0xFF}, {R_D, 0xFF}}, .regs = {{R_A, 0xFF}, {R_E, 0x00}, {R_D, 0x00}}, .cycles = 4},
		{.what = "MOV [HL-],A at 0 wraps HL", .bytes = {0x16, 0xB0}, .set = {{R_L, 0x00}, {R_H, 0x00}}, .regs = {{R_L, 0xFF}, {R_H, 0xFF}}, .after = {{0x0000, 0x11}}, .cycles = 6},
		{.what = "short MOV [HL-],A at 0", .bytes = {0x53}, .set = {{R_L, 0x00}, {R_H, 0x00}}, .regs = {{R_L, 0xFF}, {R_H, 0xFF}}, .after = {{0x0000, 0x11}}, .cycles = 4},
		{.what = "MOV A,[DE+] on the live E reads it stepped", .bytes = {0x16, 0x00}, .set = {{R_E, 0xFC}, {R_D, 0xFE}}, .regs = {{R_A, 0xFD}, {R_E, 0xFD}}},
		{.what = "MOV [DE+],A on the live E writes over the step", .bytes = {0x16, 0x80}, .set = {{R_E, 0xFC}, {R_D, 0xFE}}, .regs = {{R_E, 0x11}}},
		{.what = "MOV [HL],A on the live X", .bytes = {0x16, 0xD0}, .set = {{R_L, 0xF8}, {R_H, 0xFE}}, .regs = {{R_X, 0x11}}, .cycles = 6},
		{.what = "MOV [HL],A under bank 1 is RAM", .bytes = {0x16, 0xD0}, .set = {{R_L, 0xF9}, {R_H, 0xFE}}, .psw_before = P | RBS0, .after = {{0xFEF9, 0x11}}},
		{.what = "ADD A,[HL] on the live A doubles it", .bytes = {0x16, 0x58}, .set = {{R_A, 0x21}, {R_L, 0xF9}, {R_H, 0xFE}}, .regs = {{R_A, 0x42}}, .cycles = 6},
		{.what = "short MOV A,[HL]", .bytes = {0x5D}, .before = {{0x1716, 0x3E}}, .regs = {{R_A, 0x3E}}, .cycles = 4},
		{.what = "MOV A,[HL]", .bytes = {0x16, 0x50}, .before = {{0x1716, 0x3E}}, .regs = {{R_A, 0x3E}}, .cycles = 6},
		{.what = "CMP A,[DE]", .bytes = {0x16, 0x4F}, .before = {{0x1514, 0x12}}, .psw = P | AC | CY},
		{.what = "AND A,[DE] keeps CY and AC", .bytes = {0x16, 0x4C}, .psw_before = P | AC | CY, .before = {{0x1514, 0x0F}}, .regs = {{R_A, 0x01}}},
		{.what = "SUB A,[HL-]", .bytes = {0x16, 0x3A}, .before = {{0x1716, 0x01}}, .regs = {{R_A, 0x10}, {R_L, 0x15}}},
		{.what = "ADDC A,[DE-] with CY", .bytes = {0x16, 0x29}, .psw_before = P | CY, .before = {{0x1514, 0x01}}, .regs = {{R_A, 0x13}, {R_E, 0x13}}, .psw = P},
		{.what = "OR A,[HL+]", .bytes = {0x16, 0x1E}, .before = {{0x1716, 0x80}}, .regs = {{R_A, 0x91}, {R_L, 0x17}}},
		{.what = "MOV A,word[DE] wraps", .bytes = {0x0A, 0x00, 0xF8, 0xFF}, .set = {{R_E, 0x10}, {R_D, 0x00}}, .before = {{0x0008, 0x5A}}, .regs = {{R_A, 0x5A}}, .cycles = 10},
		{.what = "MOV A,word[A] in internal RAM", .bytes = {0x0A, 0x10, 0x00, 0xFE}, .set = {{R_A, 0x10}}, .before = {{0xFE10, 0x77}}, .regs = {{R_A, 0x77}}, .cycles = 10},
		{.what = "MOV A,word[B] wraps to 0", .bytes = {0x0A, 0x30, 0xFF, 0xFF}, .set = {{R_B, 0x01}}, .before = {{0x0000, 0x66}}, .regs = {{R_A, 0x66}}},
		{.what = "MOV word[HL],A", .bytes = {0x0A, 0xA0, 0x00, 0x20}, .after = {{0x3716, 0x11}}, .cycles = 10},
		{.what = "XOR A,word[HL] reads where the store wrote", .bytes = {0x0A, 0x2D, 0x00, 0x20}, .before = {{0x3716, 0x11}}, .regs = {{R_A, 0x00}}, .psw = P | Z},
		{.what = "SUBC A,word[B]", .bytes = {0x0A, 0x3B, 0x00, 0x20}, .psw_before = P | CY, .before = {{0x2013, 0x10}}, .regs = {{R_A, 0x00}}, .psw = P | Z},
		{.what = "MOV A,[SP+0x20] wraps", .bytes = {0x06, 0x10, 0x20}, .before = {{0x0010, 0x3C}}, .regs = {{R_A, 0x3C}}, .cycles = 8, .sp = 0xFFF0},
		{.what = "[SP+0xFF] adds 255", .bytes = {0x06, 0x10, 0xFF}, .regs = {{R_A, 0x17}}, .sp = 0xFE00},
		{.what = "MOV [DE+2],A", .bytes = {0x06, 0x80, 0x02}, .after = {{0x1516, 0x11}}, .cycles = 8},
		{.what = "MOV [HL+1],A", .bytes = {0x06, 0xA0, 0x01}, .after = {{0x1717, 0x11}}},
		{.what = "ADD A,[HL+1]", .bytes = {0x06, 0x28, 0x01}, .before = {{0x1717, 0x01}}, .regs = {{R_A, 0x12}}, .cycles = 8},
		{.what = "MOVW AX,[HL] at 0xFFFF", .bytes = {0x05, 0xE3}, .set = {{R_L, 0xFF}, {R_H, 0xFF}}, .before = {{0x0000, 0x42}}, .regs = {{R_X, 0xFF}, {R_A, 0x42}}, .cycles = 8},
		{.what = "MOVW AX,[DE]", .bytes = {0x05, 0xE2}, .before = {{0x1514, 0x34}, {0x1515, 0x12}}, .regs = {{R_X, 0x34}, {R_A, 0x12}}, .cycles = 8},
		{.what = "MOVW [DE],AX across 0xFE00", .bytes = {0x05, 0xE6}, .set = {{R_E, 0xFF}, {R_D, 0xFD}}, .after = {{0xFDFF, 0x10}, {0xFE00, 0x11}}, .cycles = 8},
		{.what = "MOVW [HL],AX takes A after the first write", .bytes = {0x05, 0xE7}, .set = {{R_L, 0xF9}, {R_H, 0xFE}}, .regs = {{R_A, 0x10}, {R_C, 0x10}}},
	});
}

// Rows on the megabyte map unless they say otherwise. Plain forms take the
// page from PM6, the expansion forms (0x01 first) from the P6 latch.
TEST(Upd78k2MemoryForms, ExpansionPageFromPm6OrTheP6Latch)
{
	// The page is the low nibble of PM6 or P6, so 0xF0 means page 0, and it counts only once MM
	// holds 0x40. PM6 is 0xFF unless a row sets it, which gives page 15: `[HL]` at 0xFE10 then
	// reads 0xFFE10. The page is put on after the 16-bit sum, so carries never reach it: a word at
	// 0x2FFFF takes its high byte from 0x20000, not 0x30000. Without `.wide` the 16-bit map
	// applies, where 0x21234 reads 0x1234, while 0x2FE10 reads 0xFF even though 0xFE10 holds 0x22.
	upd_run_rows({
		{.what = "MM 0x20: PM6 plays no part", .bytes = {0x16, 0x50}, .before = {{PM6, 0x03}, {0x1716, 0x44}}, .regs = {{R_A, 0x44}}, .wide = true},
		{.what = "PM6 0xF0 is page 0", .bytes = {0x16, 0x50}, .before = {{MM, 0x40}, {PM6, 0xF0}, {0x1716, 0x44}}, .regs = {{R_A, 0x44}}, .wide = true},
		{.what = "PM6 0xFF: [HL] at 0xFE10 is 0xFFE10", .bytes = {0x16, 0x50}, .set = {{R_L, 0x10}, {R_H, 0xFE}}, .before = {{MM, 0x40}, {0xFE10, 0x22}, {0xFFE10, 0x99}}, .regs = {{R_A, 0x99}}, .cycles = 6, .wide = true},
		{.what = "[SP+0x20] from 0xFFF0 is 0xF0010", .bytes = {0x06, 0x10, 0x20}, .before = {{MM, 0x40}, {0xF0010, 0x5C}}, .regs = {{R_A, 0x5C}}, .sp = 0xFFF0, .wide = true},
		{.what = "word[DE] with page 1", .bytes = {0x0A, 0x00, 0x00, 0x00}, .before = {{MM, 0x40}, {PM6, 0x01}, {0x11514, 0x2B}}, .regs = {{R_A, 0x2B}}, .wide = true},
		{.what = "MOVW AX,[DE] with page 2 wraps in 16 bits", .bytes = {0x05, 0xE2}, .set = {{R_E, 0xFF}, {R_D, 0xFF}}, .before = {{MM, 0x40}, {PM6, 0x02}, {0x2FFFF, 0x12}, {0x20000, 0x34}}, .regs = {{R_X, 0x12}, {R_A, 0x34}}, .cycles = 8, .wide = true},
		{.what = "MOVW [HL],AX with page 2", .bytes = {0x05, 0xE7}, .before = {{MM, 0x40}, {PM6, 0x02}}, .after = {{0x21716, 0x10}, {0x21717, 0x11}}, .wide = true},
		{.what = "MOV [HL+],A keeps the page", .bytes = {0x16, 0x90}, .set = {{R_L, 0xFF}, {R_H, 0xFF}}, .before = {{MM, 0x40}, {PM6, 0x02}}, .regs = {{R_L, 0x00}, {R_H, 0x00}}, .after = {{0x2FFFF, 0x11}}, .wide = true},
		{.what = "short MOV A,[HL] takes PM6", .bytes = {0x5D}, .before = {{MM, 0x40}, {PM6, 0x01}, {P6, 0x02}, {0x11716, 0x4D}}, .regs = {{R_A, 0x4D}}, .cycles = 4, .wide = true},
		{.what = "MM 0x20: ADD A,&[HL] is its twin", .bytes = {0x01, 0x16, 0x58}, .set = {{R_A, 0x21}, {R_L, 0xF9}, {R_H, 0xFE}}, .before = {{P6, 0x0F}}, .regs = {{R_A, 0x42}}, .cycles = 8, .wide = true},
		{.what = "MOV A,&[HL] with P6 0 reads internal RAM", .bytes = {0x01, 0x16, 0x50}, .set = {{R_L, 0x10}, {R_H, 0xFE}}, .before = {{MM, 0x40}, {0xFE10, 0x22}, {0xFFE10, 0x99}}, .regs = {{R_A, 0x22}}, .cycles = 8, .wide = true},
		{.what = "P6 0xF0 is page 0", .bytes = {0x01, 0x16, 0x50}, .before = {{MM, 0x40}, {P6, 0xF0}, {0x1716, 0x44}}, .regs = {{R_A, 0x44}}, .wide = true},
		{.what = "&[DE] with page 2 is 0x21234", .bytes = {0x01, 0x16, 0x40}, .set = {{R_E, 0x34}, {R_D, 0x12}}, .before = {{MM, 0x40}, {P6, 0x02}, {0x21234, 0x61}}, .regs = {{R_A, 0x61}}, .wide = true},
		{.what = "&[SP+0x20] with page 2 is 0x20010", .bytes = {0x01, 0x06, 0x10, 0x20}, .before = {{MM, 0x40}, {P6, 0x02}, {0x20010, 0x62}}, .regs = {{R_A, 0x62}}, .cycles = 10, .sp = 0xFFF0, .wide = true},
		{.what = "ADD A,&word[B] with page 3", .bytes = {0x01, 0x0A, 0x38, 0x00, 0x20}, .before = {{MM, 0x40}, {P6, 0x03}, {0x32013, 0x01}}, .regs = {{R_A, 0x12}}, .cycles = 12, .wide = true},
		{.what = "MOV &word[A],A", .bytes = {0x01, 0x0A, 0x90, 0x00, 0x30}, .before = {{MM, 0x40}, {P6, 0x05}}, .after = {{0x53011, 0x11}}, .cycles = 12, .wide = true},
		{.what = "MOV &[DE+byte],A", .bytes = {0x01, 0x06, 0x80, 0x01}, .before = {{MM, 0x40}, {P6, 0x04}}, .after = {{0x41515, 0x11}}, .cycles = 10, .wide = true},
		{.what = "&[HL-] at 0 keeps the page", .bytes = {0x01, 0x16, 0xB0}, .set = {{R_L, 0x00}, {R_H, 0x00}}, .before = {{MM, 0x40}, {P6, 0x02}}, .regs = {{R_L, 0xFF}, {R_H, 0xFF}}, .after = {{0x20000, 0x11}}, .wide = true},
		{.what = "CMP A,&[HL]", .bytes = {0x01, 0x16, 0x5F}, .before = {{MM, 0x40}, {P6, 0x01}, {0x11716, 0x11}}, .psw = P | Z, .cycles = 8, .wide = true},
		// The LaserActive's 16-bit mask folds a page away before the map row is found.
		{.what = "16-bit map: &[HL] at 0x2FE10 finds no row", .bytes = {0x01, 0x16, 0x50}, .set = {{R_L, 0x10}, {R_H, 0xFE}}, .before = {{MM, 0x40}, {P6, 0x02}, {0xFE10, 0x22}}, .regs = {{R_A, 0xFF}}},
		{.what = "16-bit map: MOV &[HL],A at 0x2FE10 writes nothing", .bytes = {0x01, 0x16, 0xD0}, .set = {{R_L, 0x10}, {R_H, 0xFE}}, .before = {{MM, 0x40}, {P6, 0x02}, {0xFE10, 0x22}}, .after = {{0xFE10, 0x22}}},
		{.what = "16-bit map: &[HL] at 0x2FF10 reaches CR00", .bytes = {0x01, 0x16, 0x50}, .set = {{R_L, 0x10}, {R_H, 0xFF}}, .before = {{MM, 0x40}, {P6, 0x02}, {0xFF10, 0x5B}}, .regs = {{R_A, 0x5B}}},
		{.what = "16-bit map: &[DE] at 0x21234 is 0x1234", .bytes = {0x01, 0x16, 0x40}, .set = {{R_E, 0x34}, {R_D, 0x12}}, .before = {{MM, 0x40}, {P6, 0x02}, {0x1234, 0x63}}, .regs = {{R_A, 0x63}}},
	});
}

// SFR writes move the page from the next access on: the program reads the
// same offset as page 0, then page 1 from PM6, page 2 and page 3 from P6.
TEST(Upd78k2MemoryForms, PageFollowsSfrWritesInAProgram)
{
	upd_rig *rig = rig_new(0x1000);
	// The paged addresses need the megabyte map. On the 16-bit map 0x11234, 0x21234 and 0x31234
	// would all fold to 0x1234, and the program could not tell one page from another.
	rig_widen(rig);
	upd78k2_context *c = rig->ctx;
	upd_asm a(0x1000);
	// HL stays at 0x1234 throughout, so only the page decides what is read. PM6 = 1 and P6 = 2 are
	// written while MM is still off, and the first load must ignore both. Once MM is 0x40 the
	// plain load reads 0x11234 and the expansion load 0x21234. P6 then becomes 3 between two
	// instructions, so the addition reads 0x31234 and the store goes to 0x31244. The last load
	// goes back to the PM6 page, which shows that the P6 write left it alone.
	a.movw_rp_imm(RP_HL, 0x1234).mov_sfr_imm(0x26, 0x01).mov_sfr_imm(0x06, 0x02)
		.mov_a_ind(IND_HL).mov_r_r(R_C, R_A)
		.mov_sfr_imm(0xC4, 0x40)
		.mov_a_ind(IND_HL).mov_r_r(R_B, R_A)
		.mov_a_ind(IND_HL, true)
		.mov_sfr_imm(0x06, 0x03)
		.alu_ind(ADD, IND_HL, true)
		.mov_base_a(BASE_HL, 0x10, true)
		.mov_a_idx(IDX_B, 0x1000, false)
		.label("end").br("end");
	rig_load(rig, 0x1000, a.finish());
	// Each address holds a different value, so a result names the page it came from. 0x11002 is
	// where the last load lands only if B received 2 from page 1: 0x1000 + 2 on page 1. A wrong
	// page in the second load therefore spoils the final value of A as well.
	rig->mem[0x1234] = 1;
	rig->far[0x11234] = 2;
	rig->far[0x21234] = 3;
	rig->far[0x31234] = 4;
	rig->far[0x11002] = 9;
	// The label is a branch to itself, so PC rests there once the work is done. The assertion ends
	// the test if the program goes astray, since the register values below would then mean
	// nothing.
	ASSERT_TRUE(rig_run_to(rig, a.labels["end"], 20));
	// C comes from the load made before MM was written. A 2 or a 3 here would mean that PM6 or P6
	// took effect with expansion still off.
	EXPECT_EQ(c->regs[R_C], 1);
	// B comes from the same instruction bytes as C, run again after the MM write, so the
	// difference between 1 and 2 is the work of that write alone.
	EXPECT_EQ(c->regs[R_B], 2);
	EXPECT_EQ(rig->far[0x31244], 7);   // 3 + 4, stored through the P6 page
	EXPECT_EQ(c->regs[R_A], 9);        // word[B] through the PM6 page
	rig_free(rig);
}
