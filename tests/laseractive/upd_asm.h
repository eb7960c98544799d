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

enum upd_reg { R_X, R_A, R_C, R_B, R_E, R_D, R_L, R_H };
enum upd_pair { RP_AX, RP_BC, RP_DE, RP_HL };

struct upd_asm {
	uint16_t             origin;
	std::vector<uint8_t> code;

	struct fixup {
		size_t      at;
		std::string label;
		bool        relative;
	};
	std::map<std::string, uint16_t> labels;
	std::vector<fixup>               fixups;

	explicit upd_asm(uint16_t org = 0) : origin(org) {}

	uint16_t here() const { return (uint16_t)(origin + code.size()); }
	upd_asm &label(std::string const &name)
	{
		labels[name] = here();
		return *this;
	}
	upd_asm &db(std::initializer_list<int> bytes)
	{
		for (int b : bytes) {
			code.push_back((uint8_t)b);
		}
		return *this;
	}
	upd_asm &word(uint16_t w) { return db({w & 0xFF, w >> 8}); }
	upd_asm &rel(std::string const &name)
	{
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
				continue;
			}
			if (f.relative) {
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
	upd_asm &movw_rp_imm(upd_pair p, uint16_t w) { return db({0x60 + 2 * p}).word(w); }
	upd_asm &mov_a_r(upd_reg r) { return db({0xD0 + r}); }
	upd_asm &xch_a_r(upd_reg r) { return db({0xD8 + r}); }
	upd_asm &mov_r_r(upd_reg d, upd_reg s) { return db({0x24, 16 * d + s}); }
	upd_asm &movw_rp_rp(upd_pair d, upd_pair s) { return db({0x24, 0x08 + 32 * d + 2 * s}); }
	upd_asm &xch_r_r(upd_reg d, upd_reg s) { return db({0x25, 16 * d + s}); }

	// ---- short-direct, SFR and absolute transfers ----
	upd_asm &mov_a_saddr(int o) { return db({0x20, o}); }
	upd_asm &mov_saddr_a(int o) { return db({0x22, o}); }
	upd_asm &movw_ax_saddrp(int o) { return db({0x1C, o}); }
	upd_asm &movw_saddrp_ax(int o) { return db({0x1A, o}); }
	upd_asm &mov_saddr_imm(int o, int b) { return db({0x3A, o, b}); }
	upd_asm &movw_saddrp_imm(int o, uint16_t w) { return db({0x0C, o}).word(w); }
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
	upd_asm &callf(uint16_t a) { return db({0x90 + ((a >> 8) & 7), a & 0xFF}); }
	upd_asm &callt(int slot) { return db({0xE0 + slot}); }
	upd_asm &call_rp(upd_pair p) { return db({0x05, 0x58 + 2 * p}); }
	upd_asm &push_rp(upd_pair p) { return db({0x3C + p}); }
	upd_asm &pop_rp(upd_pair p) { return db({0x34 + p}); }
	upd_asm &push_sfr(int n) { return db({0x29, n}); }
	upd_asm &pop_sfr(int n) { return db({0x43, n}); }
};
