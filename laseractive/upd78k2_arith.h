// The uPD78K/II arithmetic families as handler templates: the eight byte
// operations with their five direct forms, INC/DEC, decimal adjust, the word
// operations on AX, INCW/DECW, MULU, DIVUW, and the shifts and rotates.
// Included once, by the dispatch tables. Component: upd78k2.
#pragma once
#include "laseractive/upd78k2_access.h"

// ---- the eight byte operations -------------------------------------------------

// P is the three-bit operation field: 0 ADD, 1 ADDC, 2 SUB, 3 SUBC, 4 AND,
// 5 XOR, 6 OR, 7 CMP.
enum { ALU_ADD, ALU_ADDC, ALU_SUB, ALU_SUBC, ALU_AND, ALU_XOR, ALU_OR, ALU_CMP };

// The result byte with Z, and CY/AC for the arithmetic operations. Carry and
// half-carry come from bits 8 and 4 of the wide result: for a subtraction
// the borrow leaves those bits set as the unsigned difference wraps.
template <int P>
static inline uint8_t alu8(upd78k2_context *c, uint8_t x, uint8_t y)
{
	unsigned carry = (P == ALU_ADDC || P == ALU_SUBC) ? c->flags >> 7 : 0;
	unsigned r;
	if constexpr (P == ALU_ADD || P == ALU_ADDC) {
		r = x + y + carry;
	} else if constexpr (P == ALU_SUB || P == ALU_SUBC || P == ALU_CMP) {
		r = x - y - carry;
	} else if constexpr (P == ALU_AND) {
		r = x & y;
	} else if constexpr (P == ALU_XOR) {
		r = x ^ y;
	} else {
		r = x | y;
	}
	if constexpr (P < ALU_AND || P == ALU_CMP) {
		c->flags = (uint8_t)((r >> 1 & 0x80) | ((x ^ y ^ r) & 0x10) >> 1);
	}
	c->zero = (uint8_t)r == 0;
	return (uint8_t)r;
}

// A combined with y, the result kept except by CMP.
template <int P>
static inline void alu_a(upd78k2_context *c, uint8_t y)
{
	uint8_t r = alu8<P>(c, c->regs[UPD_A], y);
	if constexpr (P != ALU_CMP) {
		c->regs[UPD_A] = r;
	}
}

template <int P>
static void alu_immed(upd78k2_context *c, uint32_t)
{
	alu_a<P>(c, upd_fetch(c));
}

template <int P>
static void alu_a_saddr(upd78k2_context *c, uint32_t)
{
	alu_a<P>(c, upd_read(c, upd_saddr(upd_fetch(c))));
}

// The operand byte is fetched before the memory byte is read.
template <int P>
static void alu_saddr_immed(upd78k2_context *c, uint32_t)
{
	uint32_t address = upd_saddr(upd_fetch(c));
	uint8_t y = upd_fetch(c);
	uint8_t r = alu8<P>(c, upd_read(c, address), y);
	if constexpr (P != ALU_CMP) {
		upd_write(c, address, r);
	}
}

// Source first, destination second. CMP writes the destination back as well,
// so an SFR there sees a write of its own value.
template <int P>
static void alu_saddr_saddr(upd78k2_context *c, uint32_t)
{
	uint8_t y = upd_read(c, upd_saddr(upd_fetch(c)));
	uint32_t address = upd_saddr(upd_fetch(c));
	uint8_t x = upd_read(c, address);
	uint8_t r = alu8<P>(c, x, y);
	upd_write(c, address, P == ALU_CMP ? x : r);
}

// ---- word operations on AX ---------------------------------------------------------

// W is the word field: 1 ADDW, 2 SUBW, 3 CMPW. CY is bit 16 and AC bit 12 of
// the wide result, Z from its low 16 bits.
enum { ALUW_ADD = 1, ALUW_SUB = 2, ALUW_CMP = 3 };

template <int W>
static inline void aluw_ax(upd78k2_context *c, uint16_t w)
{
	uint32_t a = upd_pair(c, 0);
	uint32_t s = W == ALUW_ADD ? a + w : a - w;
	c->flags = (uint8_t)((s >> 9 & 0x80) | ((a ^ w ^ s) >> 9 & 0x08));
	c->zero = (uint16_t)s == 0;
	if constexpr (W != ALUW_CMP) {
		upd_set_pair(c, 0, (uint16_t)s);
	}
}

template <int W>
static void alu_ax_immed(upd78k2_context *c, uint32_t)
{
	aluw_ax<W>(c, upd_fetch_word(c));
}

template <int W>
static void alu_ax_saddr(upd78k2_context *c, uint32_t)
{
	uint8_t offset = upd_fetch(c);
	uint8_t low = upd_read(c, upd_saddr(offset));
	aluw_ax<W>(c, (uint16_t)(low | upd_read(c, upd_saddr((uint8_t)(offset + 1))) << 8));
}

// sfrp 0xFC is an SFR word here, not SP.
template <int W>
static void alu_ax_sfr(upd78k2_context *c, uint32_t)
{
	uint8_t n = upd_fetch(c);
	uint8_t low = upd_read(c, 0xFF00u + n);
	aluw_ax<W>(c, (uint16_t)(low | upd_read(c, 0xFF00u + (uint8_t)(n + 1)) << 8));
}

// op r,r': the register byte is the only field read at run time. High nibble
// d and low nibble t; d 0-6 with t 0-6 is the byte form (H takes part on
// neither side), t 8/A/C/E with ADD, SUB or CMP the word form on AX with a
// pair. Every other byte, an odd or out-of-range pair nibble included,
// names no operand and does nothing beyond its two fetches.
template <int P>
static void alu_r_r(upd78k2_context *c, uint32_t)
{
	uint8_t s = upd_fetch(c);
	unsigned d = s >> 4;
	unsigned t = s & 15;
	if (d > 6) {
		return;
	}
	if (t <= 6) {
		uint8_t r = alu8<P>(c, c->regs[d], c->regs[t]);
		if constexpr (P != ALU_CMP) {
			c->regs[d] = r;
		}
		upd_charge(c, 2);
		return;
	}
	if constexpr (P == ALU_ADD || P == ALU_SUB || P == ALU_CMP) {
		if (t >= 8 && !(t & 1)) {
			constexpr int W = P == ALU_ADD ? ALUW_ADD : P == ALU_SUB ? ALUW_SUB : ALUW_CMP;
			aluw_ax<W>(c, upd_pair(c, (int)(t - 8) / 2));
		}
	}
}

// ---- increment, decrement, decimal adjust ------------------------------------------

// D 0 increments, 1 decrements; AC from bit 4 of v XOR result, CY kept.
template <int D>
static inline uint8_t incdec8(upd78k2_context *c, uint8_t v)
{
	uint8_t r = (uint8_t)(D ? v - 1 : v + 1);
	c->flags = (uint8_t)((c->flags & 0x80) | ((v ^ r) & 0x10) >> 1);
	c->zero = r == 0;
	return r;
}

template <int D, int R>
static void incdec_r(upd78k2_context *c, uint32_t)
{
	c->regs[R] = incdec8<D>(c, c->regs[R]);
	upd_charge(c, 2);
}

template <int D>
static void incdec_saddr(upd78k2_context *c, uint32_t)
{
	uint32_t address = upd_saddr(upd_fetch(c));
	upd_write(c, address, incdec8<D>(c, upd_read(c, address)));
}

// Both adjusts judge the unadjusted A with the CY and AC the BCD operation
// left; S 0 adds the correction (ADJBA), 1 subtracts it (ADJBS).
template <int S>
static void adjust_bcd(upd78k2_context *c, uint32_t)
{
	uint8_t a = c->regs[UPD_A];
	unsigned low = ((a & 15) > 9 || (c->flags & 0x08)) ? 6 : 0;
	unsigned carry = (c->flags & 0x80) || a > 0x99;
	unsigned correction = low + (carry ? 0x60 : 0);
	unsigned half = S ? (a & 15) < low : (a & 15) + low > 15;
	uint8_t r = (uint8_t)(S ? a - correction : a + correction);
	c->regs[UPD_A] = r;
	c->flags = (uint8_t)(carry << 7 | half << 3);
	c->zero = r == 0;
}

// ---- INCW, DECW ----------------------------------------------------------------------

// P is the pair 0-3; Z and AC (bit 12 of before XOR after), CY kept.
template <int D, int P>
static void incdec_rp(upd78k2_context *c, uint32_t)
{
	uint16_t v = upd_pair(c, P);
	uint16_t r = (uint16_t)(D ? v - 1 : v + 1);
	upd_set_pair(c, P, r);
	c->flags = (uint8_t)((c->flags & 0x80) | ((v ^ r) >> 9 & 0x08));
	c->zero = r == 0;
}

template <int D>
static void incdec_sp(upd78k2_context *c, uint32_t)
{
	c->sp = (uint16_t)(D ? c->sp - 1 : c->sp + 1);
}

// ---- MULU, DIVUW -----------------------------------------------------------------------

template <int R>
static void mulu(upd78k2_context *c, uint32_t)
{
	upd_set_pair(c, 0, (uint16_t)(c->regs[UPD_A] * c->regs[R]));
	upd_charge(c, 40);
}

// AX / r: the 16-bit quotient to AX, then the 8-bit remainder to r, so with
// r = X or A the remainder is what that register holds afterwards. A divisor
// of 0 gives what the shift-and-subtract divider does: every quotient bit 1
// (AX = 0xFFFF) and the dividend's low byte as the remainder. No flag moves.
template <int R>
static void divuw(upd78k2_context *c, uint32_t)
{
	uint16_t dividend = upd_pair(c, 0);
	uint8_t divisor = c->regs[R];
	uint16_t quotient = 0xFFFF;
	uint8_t remainder = (uint8_t)dividend;
	if (divisor) {
		quotient = (uint16_t)(dividend / divisor);
		remainder = (uint8_t)(dividend % divisor);
	}
	upd_set_pair(c, 0, quotient);
	c->regs[R] = remainder;
	upd_charge(c, 144);
}

// ---- shifts and rotates --------------------------------------------------------------

// K is the operation field of the second byte (0 through CY, 1 rotate, 2
// shift, 3 word shift), L 1 for the left-hand set behind 0x31, N the count,
// R the register. The n steps are formed at once; CY is the last bit that
// leaves. A count of 0 writes nothing back but still clears CY (and, for the
// shifts, sets Z from the operand and clears AC).
template <int L, int K, int N, int R>
static void shift(upd78k2_context *c, uint32_t)
{
	upd_charge(c, K == 3 ? 2 + 6 * N : 2 + 4 * N);
	if constexpr (K == 3) {
		// Register R is the low byte and R + 1 the high byte; for R = 7 the
		// high byte wraps to X, so no write leaves the register file.
		constexpr int H = (R + 1) & 7;
		unsigned v = c->regs[R] | c->regs[H] << 8;
		unsigned r = v;
		unsigned cy = 0;
		if constexpr (N > 0) {
			r = (L ? v << N : v >> N) & 0xFFFF;
			cy = (L ? v >> (16 - N) : v >> (N - 1)) & 1;
			c->regs[R] = (uint8_t)r;
			c->regs[H] = (uint8_t)(r >> 8);
		}
		c->flags = (uint8_t)(cy << 7);
		c->zero = r == 0;
	} else if constexpr (N == 0) {
		if constexpr (K == 2) {
			c->zero = c->regs[R] == 0;
			c->flags = 0;
		} else {
			c->flags &= 0x08;
		}
	} else {
		unsigned v = c->regs[R];
		unsigned cy0 = c->flags >> 7;
		unsigned r;
		if constexpr (K == 0) {
			r = L ? v << N | cy0 << (N - 1) | v >> (9 - N) : v >> N | cy0 << (8 - N) | v << (9 - N);
		} else if constexpr (K == 1) {
			r = L ? v << N | v >> (8 - N) : v >> N | v << (8 - N);
		} else {
			r = L ? v << N : v >> N;
		}
		unsigned cy = (L ? v >> (8 - N) : v >> (N - 1)) & 1;
		c->regs[R] = (uint8_t)r;
		if constexpr (K == 2) {
			c->flags = (uint8_t)(cy << 7);
			c->zero = (uint8_t)r == 0;
		} else {
			c->flags = (uint8_t)((c->flags & 0x08) | cy << 7);
		}
	}
}
