// A small uPD78K/II encoder for the core's tests: one builder per instruction
// form, labels with relative and absolute fix-ups. Its encodings are written
// from the instruction set's tables on their own, so that a test built with it
// and one taken from published byte strings cannot share a misreading.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Turns chained builder calls into machine code held in a byte vector. Builders append bytes and
// return the encoder; most compute opcodes by adding or scaling enum values, so the order of these
// enumerators is part of the encoding. Branches to a name leave zero bytes and a fix-up behind,
// which lets a label be defined after its use. finish must run once the labels are in place, since
// it patches those bytes and returns the code. Addresses are based on the origin, so the result
// has to be loaded there.
enum upd_reg { R_X, R_A, R_C, R_B, R_E, R_D, R_L, R_H };
// Pair p covers registers 2p and 2p + 1, low half first: RP_DE is 2, and E and D are 4 and 5.
enum upd_pair { RP_AX, RP_BC, RP_DE, RP_HL };
// The value forms the low three bits of an opcode or operand byte, as in 0xA8 + CMP = 0xAF.
enum upd_alu { ADD, ADDC, SUB, SUBC, AND, XOR, OR, CMP };
enum upd_aluw { ADDW, SUBW, CMPW };
// Register-indirect, indexed and based data operands.
enum upd_ind { IND_DE_INC, IND_HL_INC, IND_DE_DEC, IND_HL_DEC, IND_DE, IND_HL };
// The value becomes the high nibble of the operand byte, so IDX_HL gives 0x20.
enum upd_idx { IDX_DE, IDX_A, IDX_HL, IDX_B };
enum upd_base { BASE_DE, BASE_SP, BASE_HL };
// Shifts and rotates: the operation and its direction.
enum upd_shift { RORC, ROR, SHR, SHRW, ROLC, ROL, SHL, SHLW };
// Bit-to-CY logic.
enum upd_cylogic { MOV1_CY, AND1_CY, AND1_CY_NOT, OR1_CY, OR1_CY_NOT, XOR1_CY };

struct upd_asm {
	uint16_t             origin;
	std::vector<uint8_t> code;

	// A placeholder waiting for its label: one byte when relative, otherwise two with the low byte
	// first.
	struct fixup {
		// Index into code of the first placeholder byte, not an address; finish adds the origin
		// where it needs one.
		size_t      at;
		std::string label;
		bool        relative;
	};
	// Tests read this directly, for example to fill call table slots. Entries are valid as soon as
	// label has run, even before finish.
	std::map<std::string, uint16_t> labels;
	std::vector<fixup>               fixups;

	explicit upd_asm(uint16_t org = 0) : origin(org) {}

	// Address of the next byte to be appended, cut to 16 bits, so it wraps past 0xFFFF.
	uint16_t here() const { return (uint16_t)(origin + code.size()); }
	upd_asm &label(std::string const &name)
	{
		// Defining a name again replaces its address, and earlier references follow the last
		// definition because they are resolved in finish.
		labels[name] = here();
		return *this;
	}
	// Each value keeps only its low 8 bits and nothing is range checked. That allows negative
	// displacements, but an operand that is too large is cut without notice.
	upd_asm &db(std::initializer_list<int> bytes)
	{
		for (int b : bytes) {
			code.push_back((uint8_t)b);
		}
		return *this;
	}
	// Low byte first: 0x1234 is stored as 0x34, 0x12.
	upd_asm &word(uint16_t w) { return db({w & 0xFF, w >> 8}); }
	// The displacement has to be the instruction's last byte, because finish measures from the
	// byte right after it.
	upd_asm &rel(std::string const &name)
	{
		// Recorded before the zero is appended, while code.size() is still the placeholder's
		// index.
		fixups.push_back({code.size(), name, true});
		return db({0});
	}
	upd_asm &abs(std::string const &name)
	{
		fixups.push_back({code.size(), name, false});
		return db({0, 0});
	}

	// Resolves the fix-ups; a missing label or a branch out of reach fails the test.
	std::vector<uint8_t> const &finish()
	{
		for (fixup const &f : fixups) {
			auto found = labels.find(f.label);
			if (found == labels.end()) {
				ADD_FAILURE() << "undefined label " << f.label;
				// The placeholder stays zero and the other fix-ups are still processed, so one run
				// reports every missing name.
				continue;
			}
			if (f.relative) {
				// For a BR at 0x1012 back to itself, with origin 0x1000, the placeholder index is
				// 0x13: 0x1012 - (0x1000 + 0x13 + 1) = -2, stored as 0xFE.
				int disp = found->second - (origin + (int)f.at + 1);
				if (disp < -128 || disp > 127) {
					ADD_FAILURE() << "branch to " << f.label << " out of reach";
				}
				code[f.at] = (uint8_t)disp;
			} else {
				code[f.at] = (uint8_t)found->second;
				code[f.at + 1] = (uint8_t)(found->second >> 8);
			}
		}
		// With the list emptied, a second call returns the same bytes without patching again. The
		// returned reference is to the member, so code appended later shows through it.
		fixups.clear();
		return code;
	}

	// ---- control ----
	upd_asm &nop() { return db({0x00}); }
	upd_asm &di() { return db({0x4A}); }
	upd_asm &ei() { return db({0x4B}); }
	upd_asm &ret() { return db({0x56}); }
	upd_asm &reti() { return db({0x57}); }
	upd_asm &sel(int bank) { return db({0x05, 0xA8 + bank}); }

	// ---- register transfers ----
	upd_asm &mov_r_imm(upd_reg r, int n) { return db({0xB8 + r, n}); }
	// Pairs are two opcodes apart here, so HL gives 0x60 + 6 = 0x66, while push_rp and pop_rp step
	// by one.
	upd_asm &movw_rp_imm(upd_pair p, uint16_t w) { return db({0x60 + 2 * p}).word(w); }
	upd_asm &mov_a_r(upd_reg r) { return db({0xD0 + r}); }
	upd_asm &xch_a_r(upd_reg r) { return db({0xD8 + r}); }
	upd_asm &mov_r_r(upd_reg d, upd_reg s) { return db({0x24, 16 * d + s}); }
	// Bit 3 separates a pair move from a byte move under the same opcode: DE from HL is 0x08 + 64
	// + 6 = 0x4E.
	upd_asm &movw_rp_rp(upd_pair d, upd_pair s) { return db({0x24, 0x08 + 32 * d + 2 * s}); }
	upd_asm &xch_r_r(upd_reg d, upd_reg s) { return db({0x25, 16 * d + s}); }

	// ---- short-direct, SFR and absolute transfers ----
	upd_asm &mov_a_saddr(int o) { return db({0x20, o}); }
	upd_asm &mov_saddr_a(int o) { return db({0x22, o}); }
	upd_asm &movw_ax_saddrp(int o) { return db({0x1C, o}); }
	upd_asm &movw_saddrp_ax(int o) { return db({0x1A, o}); }
	upd_asm &mov_saddr_imm(int o, int b) { return db({0x3A, o, b}); }
	upd_asm &movw_saddrp_imm(int o, uint16_t w) { return db({0x0C, o}).word(w); }
	// The source byte comes first in the encoding although the destination is the first argument;
	// alu_saddr_saddr swaps them likewise.
	upd_asm &mov_saddr_saddr(int dest, int src) { return db({0x38, src, dest}); }
	upd_asm &xch_saddr_saddr(int a, int b) { return db({0x39, a, b}); }
	upd_asm &mov_a_sfr(int n) { return db({0x10, n}); }
	upd_asm &mov_sfr_a(int n) { return db({0x12, n}); }
	upd_asm &movw_ax_sfrp(int n) { return db({0x11, n}); }
	upd_asm &movw_sfrp_ax(int n) { return db({0x13, n}); }
	upd_asm &movw_sfrp_imm(int n, uint16_t w) { return db({0x0B, n}).word(w); }
	upd_asm &mov_sfr_imm(int n, int b) { return db({0x2B, n, b}); }
	upd_asm &mov_psw_imm(int b) { return mov_sfr_imm(0xFE, b); }
	upd_asm &movw_sp_imm(uint16_t w) { return movw_sfrp_imm(0xFC, w); }
	// The complement goes before the value, and the core ignores the write if they do not match:
	// 0x80 is sent as 0x7F, 0x80.
	upd_asm &mov_stbc(int b) { return db({0x09, 0xC0, (~b) & 0xFF, b}); }
	upd_asm &mov_a_abs(uint16_t a) { return db({0x09, 0xF0}).word(a); }
	upd_asm &mov_abs_a(uint16_t a) { return db({0x09, 0xF1}).word(a); }

	// ---- branches, calls, stack ----
	upd_asm &br(std::string const &l) { return db({0x14}).rel(l); }
	upd_asm &br_abs(std::string const &l) { return db({0x2C}).abs(l); }
	upd_asm &br_rp(upd_pair p) { return db({0x05, 0x48 + 2 * p}); }
	upd_asm &bnz(std::string const &l) { return db({0x80}).rel(l); }
	upd_asm &bz(std::string const &l) { return db({0x81}).rel(l); }
	upd_asm &bnc(std::string const &l) { return db({0x82}).rel(l); }
	upd_asm &bc(std::string const &l) { return db({0x83}).rel(l); }
	upd_asm &dbnz_c(std::string const &l) { return db({0x32}).rel(l); }
	upd_asm &dbnz_b(std::string const &l) { return db({0x33}).rel(l); }
	upd_asm &call(std::string const &l) { return db({0x28}).abs(l); }
	// Address bits 8 to 10 go into the opcode and bit 11 is implied, so 0x0900 becomes 0x91, 0x00.
	// The target must lie in 0x0800-0x0FFF; bits above that range are dropped.
	upd_asm &callf(uint16_t a) { return db({0x90 + ((a >> 8) & 7), a & 0xFF}); }
	// The slot must be 0 to 31. It selects the word at 0x40 + 2 * slot, which the test has to fill
	// in.
	upd_asm &callt(int slot) { return db({0xE0 + slot}); }
	upd_asm &call_rp(upd_pair p) { return db({0x05, 0x58 + 2 * p}); }
	upd_asm &push_rp(upd_pair p) { return db({0x3C + p}); }
	upd_asm &pop_rp(upd_pair p) { return db({0x34 + p}); }
	upd_asm &push_sfr(int n) { return db({0x29, n}); }
	upd_asm &pop_sfr(int n) { return db({0x43, n}); }

	// ---- byte arithmetic and logic ----
	upd_asm &alu_a_imm(upd_alu op, int n) { return db({0xA8 + op, n}); }
	upd_asm &alu_a_saddr(upd_alu op, int o) { return db({0x98 + op, o}); }
	upd_asm &alu_r_r(upd_alu op, upd_reg d, upd_reg s) { return db({0x88 + op, 16 * d + s}); }
	upd_asm &alu_saddr_imm(upd_alu op, int o, int n) { return db({0x68 + op, o, n}); }
	upd_asm &alu_saddr_saddr(upd_alu op, int dest, int src) { return db({0x78 + op, src, dest}); }
	upd_asm &inc_r(upd_reg r) { return db({0xC0 + r}); }
	upd_asm &dec_r(upd_reg r) { return db({0xC8 + r}); }
	upd_asm &inc_saddr(int o) { return db({0x26, o}); }
	upd_asm &dec_saddr(int o) { return db({0x27, o}); }
	upd_asm &adjba() { return db({0x0E}); }
	upd_asm &adjbs() { return db({0x0F}); }

	// ---- word arithmetic, multiply, divide ----
	upd_asm &aluw_ax_imm(upd_aluw op, uint16_t w) { return db({0x2D + op}).word(w); }
	upd_asm &aluw_ax_saddrp(upd_aluw op, int o) { return db({0x1D + op, o}); }
	// The 0x01 prefix makes the short-direct opcode take an SFR number instead.
	upd_asm &aluw_ax_sfrp(upd_aluw op, int n) { return db({0x01, 0x1D + op, n}); }
	upd_asm &aluw_ax_rp(upd_aluw op, upd_pair p)
	{
		// This form shares the byte register opcodes, which are not consecutive for the three
		// operations, hence the lookup. ADDW AX,BC comes out as 0x88, 0x0A.
		int const first[] = {0x88, 0x8A, 0x8F};   // the ADD, SUB and CMP cells
		return db({first[op], 0x08 + 2 * p});
	}
	upd_asm &incw(upd_pair p) { return db({0x44 + p}); }
	upd_asm &decw(upd_pair p) { return db({0x4C + p}); }
	upd_asm &incw_sp() { return db({0x05, 0xC8}); }
	upd_asm &decw_sp() { return db({0x05, 0xC9}); }
	upd_asm &mulu(upd_reg r) { return db({0x05, 0x08 + r}); }
	upd_asm &divuw(upd_reg r) { return db({0x05, 0x18 + r}); }

	// ---- shifts and rotates (word forms take the low register's number) ----
	upd_asm &shift(upd_shift op, int reg, int n)
	{
		// The right-going half of the enum uses 0x30 and the left-going half 0x31; the low two
		// bits of op then fill bits 6 and 7. SHL A by 3 is 0x31, 128 + 24 + 1 = 0x99. A count
		// above 7 would spill into the operation bits.
		return db({op < ROLC ? 0x30 : 0x31, 64 * (op & 3) + 8 * n + reg});
	}

	// ---- memory forms; amp = the memory-expansion form (page from P6) ----
	upd_asm &amp_if(bool amp) { return amp ? db({0x01}) : *this; }
	upd_asm &mov_a_ind(upd_ind m, bool amp = false) { return amp_if(amp).db({0x16, 16 * m}); }
	// Bit 7 of the operand byte turns the load into a store; the indexed and based forms use the
	// same bit.
	upd_asm &mov_ind_a(upd_ind m, bool amp = false) { return amp_if(amp).db({0x16, 0x80 + 16 * m}); }
	// Bit 3 marks arithmetic, with the operation in the low three bits: CMP A,[HL] is 0x50 + 8 + 7
	// = 0x5F.
	upd_asm &alu_ind(upd_alu op, upd_ind m, bool amp = false) { return amp_if(amp).db({0x16, 16 * m + 8 + op}); }
	upd_asm &mov_a_ind_short(upd_ind m) { return db({0x58 + m}); }
	upd_asm &mov_ind_a_short(upd_ind m) { return db({0x50 + m}); }
	upd_asm &mov_a_idx(upd_idx m, uint16_t w, bool amp = false) { return amp_if(amp).db({0x0A, 16 * m}).word(w); }
	upd_asm &mov_idx_a(upd_idx m, uint16_t w, bool amp = false) { return amp_if(amp).db({0x0A, 0x80 + 16 * m}).word(w); }
	upd_asm &alu_idx(upd_alu op, upd_idx m, uint16_t w, bool amp = false)
	{
		return amp_if(amp).db({0x0A, 16 * m + 8 + op}).word(w);
	}
	upd_asm &mov_a_base(upd_base m, int d, bool amp = false) { return amp_if(amp).db({0x06, 16 * m, d}); }
	upd_asm &mov_base_a(upd_base m, int d, bool amp = false) { return amp_if(amp).db({0x06, 0x80 + 16 * m, d}); }
	upd_asm &alu_base(upd_alu op, upd_base m, int d, bool amp = false)
	{
		return amp_if(amp).db({0x06, 16 * m + 8 + op, d});
	}
	// RP_DE picks the DE form and any other pair encodes HL, so pass only RP_DE or RP_HL.
	upd_asm &movw_ax_mem(upd_pair p) { return db({0x05, p == RP_DE ? 0xE2 : 0xE3}); }
	upd_asm &movw_mem_ax(upd_pair p) { return db({0x05, p == RP_DE ? 0xE6 : 0xE7}); }

	// ---- bit tests and branches ----
	upd_asm &bt_saddr(int o, int bit, std::string const &l) { return db({0x70 + bit, o}).rel(l); }
	upd_asm &bf_saddr(int o, int bit, std::string const &l) { return db({0x08, 0xA0 + bit, o}).rel(l); }
	upd_asm &btclr_saddr(int o, int bit, std::string const &l) { return db({0x08, 0xD0 + bit, o}).rel(l); }
	upd_asm &bt_sfr(int f, int bit, std::string const &l) { return db({0x08, 0xB8 + bit, f}).rel(l); }
	upd_asm &bf_sfr(int f, int bit, std::string const &l) { return db({0x08, 0xA8 + bit, f}).rel(l); }
	upd_asm &btclr_sfr(int f, int bit, std::string const &l) { return db({0x08, 0xD8 + bit, f}).rel(l); }
	// r is R_X or R_A.
	upd_asm &bt_r(upd_reg r, int bit, std::string const &l) { return db({0x03, 0xB0 + 8 * r + bit}).rel(l); }
	upd_asm &bf_r(upd_reg r, int bit, std::string const &l) { return db({0x03, 0xA0 + 8 * r + bit}).rel(l); }
	upd_asm &btclr_r(upd_reg r, int bit, std::string const &l) { return db({0x03, 0xD0 + 8 * r + bit}).rel(l); }
	upd_asm &bt_psw(int bit, std::string const &l) { return db({0x02, 0xB0 + bit}).rel(l); }
	upd_asm &bf_psw(int bit, std::string const &l) { return db({0x02, 0xA0 + bit}).rel(l); }
	upd_asm &btclr_psw(int bit, std::string const &l) { return db({0x02, 0xD0 + bit}).rel(l); }

	// ---- bit manipulation ----
	upd_asm &clr1_cy() { return db({0x40}); }
	upd_asm &set1_cy() { return db({0x41}); }
	upd_asm &not1_cy() { return db({0x42}); }
	upd_asm &set1_saddr(int o, int bit) { return db({0xB0 + bit, o}); }
	upd_asm &clr1_saddr(int o, int bit) { return db({0xA0 + bit, o}); }
	upd_asm &set1_sfr(int f, int bit) { return db({0x08, 0x88 + bit, f}); }
	upd_asm &clr1_sfr(int f, int bit) { return db({0x08, 0x98 + bit, f}); }
	upd_asm &not1_saddr(int o, int bit) { return db({0x08, 0x70 + bit, o}); }
	upd_asm &not1_sfr(int f, int bit) { return db({0x08, 0x78 + bit, f}); }
	upd_asm &mov1_saddr_cy(int o, int bit) { return db({0x08, 0x10 + bit, o}); }
	upd_asm &mov1_sfr_cy(int f, int bit) { return db({0x08, 0x18 + bit, f}); }
	upd_asm &cy_saddr(upd_cylogic op, int o, int bit) { return db({0x08, cylogic_row(op) + bit, o}); }
	// SFR operands sit 8 above the short-direct ones: OR1_CY_NOT on bit 3 gives 0x50 + 8 + 3 =
	// 0x5B.
	upd_asm &cy_sfr(upd_cylogic op, int f, int bit) { return db({0x08, cylogic_row(op) + 8 + bit, f}); }
	static int cylogic_row(upd_cylogic op)
	{
		// Indexed by upd_cylogic, so both orders must match. 0x10 is skipped because the stores
		// from CY, mov1_saddr_cy and mov1_sfr_cy, use it.
		int const rows[] = {0x00, 0x20, 0x30, 0x40, 0x50, 0x60};
		return rows[op];
	}
};
