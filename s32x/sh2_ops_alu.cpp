// SH-2 handlers of the register-only instructions: moves, arithmetic with
// carry and overflow, compares, logic, shifts and rotates, multiplies and
// the division steps. Component: sh2 (32X). How handlers are generated: see
// sh2_ops.h.
//
// All arithmetic is done on unsigned 32- and 64-bit values, so that no
// operand (0x80000000, 0xFFFFFFFF ...) can overflow a signed host type.
#include "s32x/sh2_ops.h"

namespace {

// The register numbers are constants taken from the template argument OP, so these macros work
// only where OP and `c` are in scope. Opcode 0x312C gives n = 1 and m = 2. When n equals m both
// macros name the same register, so a handler that still needs an operand after writing RN has to
// copy it first, as the rotates and div1 do.
#define RN c->regs[SH2_N(OP)]
#define RM c->regs[SH2_M(OP)]
#define R0 c->regs[0]
// Zero-extended, as the logic immediates need: an opcode ending in 0xFF gives 255. The value is
// decoded from c->opcode at run time, so it has to be used before the fetch that ends the handler.
#define IMM8 ((uint32_t)(c->opcode & 0xFF))
// The cast to int8_t drops the upper opcode byte, and the widening then copies bit 7 upward: a low
// byte of 0xFF becomes 0xFFFFFFFF, so add_imm_rn with it subtracts 1.
#define SIMM8 ((uint32_t)(int32_t)(int8_t)c->opcode)

// One-clock register operation: charge, operate, fetch.
#define SIMPLE(name, ...)     \
	SH2_OP(name)              \
	{                         \
		sh2_clocks(c, 1);     \
		__VA_ARGS__;          \
		sh2_fetch_next(c);    \
		return c;             \
	}

// Reduces a value to exactly 0 or 1. The carry chains add or subtract the result directly and div1
// compares and XORs it, so a nonzero value other than 1 would spoil them. Testing before narrowing
// also matters: 0x100 cast straight to uint8_t would give 0.
static inline uint8_t flag(uint32_t v) { return v ? 1 : 0; }

// ---- moves and extensions ---------------------------------------------------

SIMPLE(mov_rm_rn, RN = RM)
SIMPLE(mov_imm, RN = SIMM8)
SIMPLE(movt, RN = flag(c->t))
SIMPLE(not_rm_rn, RN = ~RM)
SIMPLE(swap_b, { uint32_t v = RM; RN = (v & 0xFFFF0000) | (v & 0xFF) << 8 | ((v >> 8) & 0xFF); })
SIMPLE(swap_w, { uint32_t v = RM; RN = v << 16 | v >> 16; })
SIMPLE(xtrct, RN = RM << 16 | RN >> 16)
SIMPLE(extu_b, RN = RM & 0xFF)
SIMPLE(extu_w, RN = RM & 0xFFFF)
SIMPLE(exts_b, RN = (uint32_t)(int32_t)(int8_t)RM)
SIMPLE(exts_w, RN = (uint32_t)(int32_t)(int16_t)RM)

// ---- flags ---------------------------------------------------------------------

SIMPLE(clrt, c->t = 0)
SIMPLE(sett, c->t = 1)
SIMPLE(nop, (void)0)
SIMPLE(clrmac, c->mach = c->macl = 0)

// ---- add and subtract ---------------------------------------------------------

SIMPLE(add_rm_rn, RN += RM)
SIMPLE(add_imm_rn, RN += SIMM8)
SIMPLE(sub, RN -= RM)
SIMPLE(neg, RN = 0u - RM)
SIMPLE(addc_rm_rn, {
	uint32_t n = RN, sum = n + RM, res = sum + flag(c->t);
	c->t = flag(sum < n) | flag(res < sum);
	RN = res;
})
SIMPLE(subc, {
	uint32_t n = RN, m = RM, diff = n - m, res = diff - flag(c->t);
	c->t = flag(n < m) | flag(diff < flag(c->t));
	RN = res;
})
SIMPLE(negc, {
	uint32_t m = RM, diff = 0u - m, res = diff - flag(c->t);
	c->t = flag(m != 0) | flag(diff < flag(c->t));
	RN = res;
})
SIMPLE(addv_rm_rn, {
	uint32_t n = RN, m = RM, res = n + m;
	c->t = flag(((n ^ res) & (m ^ res)) >> 31);
	RN = res;
})
SIMPLE(subv, {
	uint32_t n = RN, m = RM, res = n - m;
	c->t = flag(((n ^ m) & (n ^ res)) >> 31);
	RN = res;
})
SIMPLE(dt, { RN -= 1; c->t = flag(RN == 0); })

// ---- compares ---------------------------------------------------------------------

SIMPLE(cmpeq_rm_rn, c->t = flag(RN == RM))
SIMPLE(cmphs_rm_rn, c->t = flag(RN >= RM))
SIMPLE(cmphi_rm_rn, c->t = flag(RN > RM))
SIMPLE(cmpge_rm_rn, c->t = flag((int32_t)RN >= (int32_t)RM))
SIMPLE(cmpgt_rm_rn, c->t = flag((int32_t)RN > (int32_t)RM))
SIMPLE(cmppz_rn, c->t = flag((int32_t)RN >= 0))
SIMPLE(cmppl_rn, c->t = flag((int32_t)RN > 0))
SIMPLE(cmpeq_imm_r0, c->t = flag(R0 == SIMM8))
SIMPLE(cmpstr_rm_rn, {
	uint32_t x = RN ^ RM;
	c->t = flag(!(x & 0xFF000000) || !(x & 0xFF0000) || !(x & 0xFF00) || !(x & 0xFF));
})

// ---- logic ------------------------------------------------------------------------

SIMPLE(and_rm_rn, RN &= RM)
SIMPLE(or_rm_rn, RN |= RM)
SIMPLE(xor_rm_rn, RN ^= RM)
SIMPLE(tst_rm_rn, c->t = flag(!(RN & RM)))
SIMPLE(andi_r0, R0 &= IMM8)
SIMPLE(or_imm_r0, R0 |= IMM8)
SIMPLE(xor_imm_r0, R0 ^= IMM8)
SIMPLE(tst_imm_r0, c->t = flag(!(R0 & IMM8)))

// ---- shifts and rotates -------------------------------------------------------

SIMPLE(shll, { c->t = flag(RN >> 31); RN <<= 1; })
SIMPLE(shal, { c->t = flag(RN >> 31); RN <<= 1; })
SIMPLE(shlr, { c->t = flag(RN & 1); RN >>= 1; })
SIMPLE(shar, { c->t = flag(RN & 1); RN = (uint32_t)((int32_t)RN >> 1); })
SIMPLE(rotl, { uint32_t v = RN; c->t = flag(v >> 31); RN = v << 1 | v >> 31; })
SIMPLE(rotr, { uint32_t v = RN; c->t = flag(v & 1); RN = v >> 1 | v << 31; })
SIMPLE(rotcl, { uint32_t v = RN; RN = v << 1 | flag(c->t); c->t = flag(v >> 31); })
SIMPLE(rotcr, { uint32_t v = RN; RN = v >> 1 | (uint32_t)flag(c->t) << 31; c->t = flag(v & 1); })
SIMPLE(shll2, RN <<= 2)
SIMPLE(shlr2, RN >>= 2)
SIMPLE(shll8, RN <<= 8)
SIMPLE(shlr8, RN >>= 8)
SIMPLE(shll16, RN <<= 16)
SIMPLE(shlr16, RN >>= 16)

// ---- multiply --------------------------------------------------------------------

SH2_OP(mul_l)
{
	// The clocks are charged before the operation and the fetch, the same order as in SIMPLE; the
	// multiplies are written out because they cost more than the one clock that macro charges.
	sh2_clocks(c, 3);
	// The low 32 bits of a product are the same for signed and unsigned operands, so one unsigned
	// multiply serves both: 0xFFFFFFFF * 2 leaves 0xFFFFFFFE, which is also -1 * 2. MACH keeps its
	// old value.
	c->macl = RN * RM;
	sh2_fetch_next(c);
	return c;
}

SH2_OP(muls_w)
{
	sh2_clocks(c, 2);
	// Both operands are cut to 16 bits and sign-extended, so the upper register halves have no
	// effect. The largest product, -32768 * -32768 = 0x40000000, still fits a signed 32-bit int.
	// MACH is left alone.
	c->macl = (uint32_t)((int32_t)(int16_t)RN * (int32_t)(int16_t)RM);
	sh2_fetch_next(c);
	return c;
}

SH2_OP(mulu_w)
{
	sh2_clocks(c, 2);
	// The masks keep the operands unsigned 32-bit values, and the largest product, 0xFFFF * 0xFFFF
	// = 0xFFFE0001, fits without wrapping.
	c->macl = (RN & 0xFFFF) * (RM & 0xFFFF);
	sh2_fetch_next(c);
	return c;
}

SH2_OP(dmuls)
{
	sh2_clocks(c, 3);
	// Each operand is sign-extended to 64 bits before the multiply, so the upper half is right for
	// negative values: 0xFFFFFFFF * 2 gives MACH 0xFFFFFFFF and MACL 0xFFFFFFFE. The largest
	// magnitude is 2 to the 62nd, so the signed product cannot overflow.
	uint64_t p = (uint64_t)((int64_t)(int32_t)RN * (int64_t)(int32_t)RM);
	c->mach = (uint32_t)(p >> 32);
	c->macl = (uint32_t)p;
	sh2_fetch_next(c);
	return c;
}

SH2_OP(dmulu)
{
	sh2_clocks(c, 3);
	// Widening one operand first makes the whole multiply 64 bits wide; without the cast it would
	// wrap at 32 bits and MACH would be 0. Here 0xFFFFFFFF * 2 gives MACH 1 and MACL 0xFFFFFFFE,
	// unlike the signed form.
	uint64_t p = (uint64_t)RN * RM;
	c->mach = (uint32_t)(p >> 32);
	c->macl = (uint32_t)p;
	sh2_fetch_next(c);
	return c;
}

// ---- division steps ----------------------------------------------------------

SIMPLE(div0u, c->q = c->m = c->t = 0)
SIMPLE(div0s, {
	c->q = flag(RN >> 31);
	c->m = flag(RM >> 31);
	c->t = c->q ^ c->m;
})

// One step of the non-restoring division: shift the partial remainder left
// with T as the new quotient bit, then subtract or add the divisor depending
// on whether the last remainder and the divisor had the same sign.
SIMPLE(div1, {
	uint8_t old_q = flag(c->q), m = flag(c->m);
	uint8_t q = flag(RN >> 31);
	uint32_t shifted = RN << 1 | flag(c->t), d = RM, res;
	uint8_t carry;
	if (old_q == m) {
		// With Q = M = 0, T = 1, RN = 0 and a divisor of 3, shifted is 1 and the result is
		// 0xFFFFFFFE with a borrow. Q becomes 1 and T becomes 0: the divisor did not go in, and
		// the next step adds it back.
		res = shifted - d;
		// The partial remainder is in effect 33 bits wide, its top bit having been shifted out
		// into q. The borrow tells how that lost bit changes, which is why it is XORed with q and
		// m to form the new Q.
		carry = flag(shifted < d);
	} else {
		// Continuing the example with Q = 1, M = 0 and T = 0: 0xFFFFFFFE shifts to 0xFFFFFFFC,
		// adding 3 gives 0xFFFFFFFF without a carry, so Q stays 1 and T stays 0.
		res = shifted + d;
		// An unsigned sum smaller than one of its operands has wrapped, so this compare recovers
		// the carry out of bit 31.
		carry = flag(res < shifted);
	}
	RN = res;
	c->q = q ^ m ^ carry;
	c->t = flag(c->q == m);
})

}  // namespace

// Each line writes its handlers into impl_main, and a later entry for the same opcode would
// replace an earlier one, so the patterns must not overlap. A wrong character in a pattern moves
// the handler to other opcodes without any compile error.
void sh2_add_alu_families()
{
	// Eight built-in bits make 256 instances, one for each pair of n and m, and each serves a
	// single opcode.
	SH2_FAMILY(mov_rm_rn,    "0110nnnnmmmm0011");
	// Only n is built in, so 16 instances are made and each fills the 256 entries that differ in
	// the immediate.
	SH2_FAMILY(mov_imm,      "1110nnnniiiiiiii");
	SH2_FAMILY(movt,         "0000nnnn00101001");
	SH2_FAMILY(not_rm_rn,    "0110nnnnmmmm0111");
	SH2_FAMILY(swap_b,       "0110nnnnmmmm1000");
	SH2_FAMILY(swap_w,       "0110nnnnmmmm1001");
	SH2_FAMILY(xtrct,        "0010nnnnmmmm1101");
	SH2_FAMILY(extu_b,       "0110nnnnmmmm1100");
	SH2_FAMILY(extu_w,       "0110nnnnmmmm1101");
	SH2_FAMILY(exts_b,       "0110nnnnmmmm1110");
	SH2_FAMILY(exts_w,       "0110nnnnmmmm1111");
	// Without built-in or run-time bits there is one instance and one table entry, 0x0008.
	SH2_FAMILY(clrt,         "0000000000001000");
	SH2_FAMILY(sett,         "0000000000011000");
	SH2_FAMILY(nop,          "0000000000001001");
	SH2_FAMILY(clrmac,       "0000000000101000");
	SH2_FAMILY(add_rm_rn,    "0011nnnnmmmm1100");
	SH2_FAMILY(add_imm_rn,   "0111nnnniiiiiiii");
	SH2_FAMILY(sub,          "0011nnnnmmmm1000");
	SH2_FAMILY(neg,          "0110nnnnmmmm1011");
	SH2_FAMILY(addc_rm_rn,   "0011nnnnmmmm1110");
	SH2_FAMILY(subc,         "0011nnnnmmmm1010");
	SH2_FAMILY(negc,         "0110nnnnmmmm1010");
	SH2_FAMILY(addv_rm_rn,   "0011nnnnmmmm1111");
	SH2_FAMILY(subv,         "0011nnnnmmmm1011");
	SH2_FAMILY(dt,           "0100nnnn00010000");
	SH2_FAMILY(cmpeq_rm_rn,  "0011nnnnmmmm0000");
	SH2_FAMILY(cmphs_rm_rn,  "0011nnnnmmmm0010");
	SH2_FAMILY(cmphi_rm_rn,  "0011nnnnmmmm0110");
	SH2_FAMILY(cmpge_rm_rn,  "0011nnnnmmmm0011");
	SH2_FAMILY(cmpgt_rm_rn,  "0011nnnnmmmm0111");
	SH2_FAMILY(cmppz_rn,     "0100nnnn00010001");
	SH2_FAMILY(cmppl_rn,     "0100nnnn00010101");
	// The immediate is not built in and no register field exists, so a single instance fills
	// 0x8800 to 0x88FF.
	SH2_FAMILY(cmpeq_imm_r0, "10001000iiiiiiii");
	SH2_FAMILY(cmpstr_rm_rn, "0010nnnnmmmm1100");
	SH2_FAMILY(and_rm_rn,    "0010nnnnmmmm1001");
	SH2_FAMILY(or_rm_rn,     "0010nnnnmmmm1011");
	SH2_FAMILY(xor_rm_rn,    "0010nnnnmmmm1010");
	SH2_FAMILY(tst_rm_rn,    "0010nnnnmmmm1000");
	SH2_FAMILY(andi_r0,      "11001001iiiiiiii");
	SH2_FAMILY(or_imm_r0,    "11001011iiiiiiii");
	SH2_FAMILY(xor_imm_r0,   "11001010iiiiiiii");
	SH2_FAMILY(tst_imm_r0,   "11001000iiiiiiii");
	// SHLL and SHAL have identical bodies but separate encodings, 0x4n00 and 0x4n20, so both must
	// be registered.
	SH2_FAMILY(shll,         "0100nnnn00000000");
	SH2_FAMILY(shal,         "0100nnnn00100000");
	SH2_FAMILY(shlr,         "0100nnnn00000001");
	SH2_FAMILY(shar,         "0100nnnn00100001");
	SH2_FAMILY(rotl,         "0100nnnn00000100");
	SH2_FAMILY(rotr,         "0100nnnn00000101");
	SH2_FAMILY(rotcl,        "0100nnnn00100100");
	SH2_FAMILY(rotcr,        "0100nnnn00100101");
	SH2_FAMILY(shll2,        "0100nnnn00001000");
	SH2_FAMILY(shlr2,        "0100nnnn00001001");
	SH2_FAMILY(shll8,        "0100nnnn00011000");
	SH2_FAMILY(shlr8,        "0100nnnn00011001");
	SH2_FAMILY(shll16,       "0100nnnn00101000");
	SH2_FAMILY(shlr16,       "0100nnnn00101001");
	SH2_FAMILY(mul_l,        "0000nnnnmmmm0111");
	SH2_FAMILY(muls_w,       "0010nnnnmmmm1111");
	SH2_FAMILY(mulu_w,       "0010nnnnmmmm1110");
	SH2_FAMILY(dmuls,        "0011nnnnmmmm1101");
	SH2_FAMILY(dmulu,        "0011nnnnmmmm0101");
	SH2_FAMILY(div0u,        "0000000000011001");
	SH2_FAMILY(div0s,        "0010nnnnmmmm0111");
	SH2_FAMILY(div1,         "0011nnnnmmmm0100");
}
