// SH-2 handlers of the instructions that touch data memory: loads and
// stores in every addressing mode, the PC- and GBR-relative forms, TAS, the
// read-modify-write byte forms and MAC. Component: sh2 (32X). Handlers are
// compile-time template instances, one function template per family (see
// sh2_ops.h).
//
// A handler with one data access makes it before it changes any register or
// flag, so that an access the machine stalls and retries can be replayed.
#include "s32x/sh2_ops.h"

namespace {

#define RN c->regs[SH2_N(OP)]
#define RM c->regs[SH2_M(OP)]
#define R0 c->regs[0]
#define D4 ((uint32_t)(OP & 15))
#define DISP8 ((uint32_t)(c->opcode & 0xFF))

// ---- loads --------------------------------------------------------------------

template <uint16_t OP, int Size> sh2_context *load_rm_rn(sh2_context *c)
{
	sh2_clocks(c, 1);
	RN = sh2_load<Size>(c, RM);
	sh2_fetch_next(c);
	return c;
}
SH2_OP(load_rm_rn_b) { return load_rm_rn<OP, 1>(c); }
SH2_OP(load_rm_rn_w) { return load_rm_rn<OP, 2>(c); }
SH2_OP(load_rm_rn_l) { return load_rm_rn<OP, 4>(c); }

// MOV @Rm+,Rm keeps the loaded value.
template <uint16_t OP, int Size> sh2_context *load_postinc(sh2_context *c)
{
	sh2_clocks(c, 1);
	uint32_t v = sh2_load<Size>(c, RM);
	if constexpr (SH2_N(OP) != SH2_M(OP)) {
		RM += Size;
	}
	RN = v;
	sh2_fetch_next(c);
	return c;
}
SH2_OP(load_postinc_rm_rn_b) { return load_postinc<OP, 1>(c); }
SH2_OP(load_postinc_rm_rn_w) { return load_postinc<OP, 2>(c); }
SH2_OP(load_postinc_rm_rn_l) { return load_postinc<OP, 4>(c); }

template <uint16_t OP, int Size> sh2_context *load_indexed(sh2_context *c)
{
	sh2_clocks(c, 1);
	RN = sh2_load<Size>(c, RM + R0);
	sh2_fetch_next(c);
	return c;
}
SH2_OP(load_r0_rm_indexed_rn_b) { return load_indexed<OP, 1>(c); }
SH2_OP(load_r0_rm_indexed_rn_w) { return load_indexed<OP, 2>(c); }
SH2_OP(load_r0_rm_indexed_rn_l) { return load_indexed<OP, 4>(c); }

SH2_OP(load_disp_rm_rn_l)
{
	sh2_clocks(c, 1);
	RN = sh2_load<4>(c, RM + D4 * 4);
	sh2_fetch_next(c);
	return c;
}

template <uint16_t OP, int Size> sh2_context *load_disp_r0(sh2_context *c)
{
	sh2_clocks(c, 1);
	R0 = sh2_load<Size>(c, RM + D4 * Size);
	sh2_fetch_next(c);
	return c;
}
SH2_OP(load_disp_rm_r0_b) { return load_disp_r0<OP, 1>(c); }
SH2_OP(load_disp_rm_r0_w) { return load_disp_r0<OP, 2>(c); }

template <int Size> sh2_context *load_gbr(sh2_context *c)
{
	sh2_clocks(c, 1);
	R0 = sh2_load<Size>(c, c->gbr + DISP8 * Size);
	sh2_fetch_next(c);
	return c;
}
SH2_OP(load_disp_gbr_r0_b) { return load_gbr<1>(c); }
SH2_OP(load_disp_gbr_r0_w) { return load_gbr<2>(c); }
SH2_OP(load_disp_gbr_r0_l) { return load_gbr<4>(c); }

// PC-relative forms count from the instruction's own address + 4; in a delay
// slot pc is the branch target - 2.
SH2_OP(mov_disp_w_pc)
{
	sh2_clocks(c, 1);
	RN = sh2_load<2>(c, c->pc + 4 + DISP8 * 2);
	sh2_fetch_next(c);
	return c;
}

SH2_OP(mov_disp_l_pc)
{
	sh2_clocks(c, 1);
	RN = sh2_load<4>(c, (c->pc + 4 + DISP8 * 4) & ~3u);
	sh2_fetch_next(c);
	return c;
}

SH2_OP(mova)
{
	sh2_clocks(c, 1);
	R0 = (c->pc + 4 + DISP8 * 4) & ~3u;
	sh2_fetch_next(c);
	return c;
}

// ---- stores -------------------------------------------------------------------

template <uint16_t OP, int Size> sh2_context *store_rm_rn(sh2_context *c)
{
	sh2_clocks(c, 1);
	sh2_store<Size>(c, RN, RM);
	sh2_fetch_next(c);
	return c;
}
SH2_OP(store_rm_rn_b) { return store_rm_rn<OP, 1>(c); }
SH2_OP(store_rm_rn_w) { return store_rm_rn<OP, 2>(c); }
SH2_OP(store_rm_rn_l) { return store_rm_rn<OP, 4>(c); }

// MOV Rn,@-Rn stores Rn as it was before the decrement.
template <uint16_t OP, int Size> sh2_context *store_predec(sh2_context *c)
{
	sh2_clocks(c, 1);
	sh2_store<Size>(c, RN - Size, RM);
	RN -= Size;
	sh2_fetch_next(c);
	return c;
}
SH2_OP(store_predec_rm_rn_b) { return store_predec<OP, 1>(c); }
SH2_OP(store_predec_rm_rn_w) { return store_predec<OP, 2>(c); }
SH2_OP(store_predec_rm_rn_l) { return store_predec<OP, 4>(c); }

template <uint16_t OP, int Size> sh2_context *store_indexed(sh2_context *c)
{
	sh2_clocks(c, 1);
	sh2_store<Size>(c, RN + R0, RM);
	sh2_fetch_next(c);
	return c;
}
SH2_OP(store_rm_r0_rn_indexed_b) { return store_indexed<OP, 1>(c); }
SH2_OP(store_rm_r0_rn_indexed_w) { return store_indexed<OP, 2>(c); }
SH2_OP(store_rm_r0_rn_indexed_l) { return store_indexed<OP, 4>(c); }

SH2_OP(store_rm_disp_rn_l)
{
	sh2_clocks(c, 1);
	sh2_store<4>(c, RN + D4 * 4, RM);
	sh2_fetch_next(c);
	return c;
}

// MOV.B/W R0,@(disp,Rn): n sits in bits 4-7.
template <uint16_t OP, int Size> sh2_context *store_r0_disp(sh2_context *c)
{
	sh2_clocks(c, 1);
	sh2_store<Size>(c, RM + D4 * Size, R0);
	sh2_fetch_next(c);
	return c;
}
SH2_OP(store_r0_disp_rn_b) { return store_r0_disp<OP, 1>(c); }
SH2_OP(store_r0_disp_rn_w) { return store_r0_disp<OP, 2>(c); }

template <int Size> sh2_context *store_gbr(sh2_context *c)
{
	sh2_clocks(c, 1);
	sh2_store<Size>(c, c->gbr + DISP8 * Size, R0);
	sh2_fetch_next(c);
	return c;
}
SH2_OP(store_r0_disp_gpr_b) { return store_gbr<1>(c); }
SH2_OP(store_r0_disp_gpr_w) { return store_gbr<2>(c); }
SH2_OP(store_r0_disp_gpr_l) { return store_gbr<4>(c); }

// ---- read-modify-write ----------------------------------------------------

enum { RMW_TST, RMW_AND, RMW_XOR, RMW_OR };

template <int Op> sh2_context *rmw_gbr(sh2_context *c)
{
	sh2_clocks(c, 1);
	uint32_t address = R0 + c->gbr;
	uint8_t v = sh2_read8(c, address);
	c->data_access = 1;
	sh2_clocks(c, 2);
	uint8_t imm = (uint8_t)c->opcode;
	if constexpr (Op == RMW_TST) {
		c->t = !(v & imm);
	} else {
		sh2_write8(c, address, Op == RMW_AND ? v & imm : Op == RMW_XOR ? v ^ imm : v | imm);
	}
	sh2_fetch_next(c);
	return c;
}
SH2_OP(tst_imm_r0_gbr) { return rmw_gbr<RMW_TST>(c); }
SH2_OP(andi_r0_gbr) { return rmw_gbr<RMW_AND>(c); }
SH2_OP(xor_imm_r0_gbr) { return rmw_gbr<RMW_XOR>(c); }
SH2_OP(or_imm_r0_gbr) { return rmw_gbr<RMW_OR>(c); }

// The locked read goes round the cache (through region 1); the write goes
// to the address itself, so a cached copy is updated by write-through.
SH2_OP(tas)
{
	sh2_clocks(c, 1);
	uint32_t address = RN;
	uint8_t v = sh2_read8(c, address < 0x20000000 ? address | 0x20000000 : address);
	c->data_access = 1;
	c->t = v == 0;
	sh2_clocks(c, 3);
	sh2_write8(c, address, v | 0x80);
	sh2_fetch_next(c);
	return c;
}

// ---- multiply and accumulate ---------------------------------------------------

static inline uint64_t mac_get(sh2_context *c) { return (uint64_t)c->mach << 32 | c->macl; }

static inline void mac_set(sh2_context *c, uint64_t v)
{
	c->mach = (uint32_t)(v >> 32);
	c->macl = (uint32_t)v;
}

// With S set the 64-bit sum is held to the signed 48-bit range. The sum is
// formed in 128 bits so that no MAC contents overflow the host's arithmetic.
SH2_OP(mac_l)
{
	sh2_clocks(c, 3);
	uint32_t a = sh2_load<4>(c, RN);
	RN += 4;
	uint32_t b = sh2_load<4>(c, RM);
	RM += 4;
	int64_t product = (int64_t)(int32_t)a * (int64_t)(int32_t)b;
	if (c->s) {
		__int128 sum = (__int128)(int64_t)mac_get(c) + product;
		__int128 const hi = 0x00007FFFFFFFFFFFLL, lo = -(__int128)0x0000800000000000LL;
		mac_set(c, (uint64_t)(int64_t)(sum > hi ? hi : sum < lo ? lo : sum));
	} else {
		mac_set(c, mac_get(c) + (uint64_t)product);
	}
	sh2_fetch_next(c);
	return c;
}

// With S set only MACL accumulates, held to 32 signed bits; a clamp marks
// the overflow in MACH bit 0.
SH2_OP(mac_w)
{
	sh2_clocks(c, 3);
	uint32_t a = sh2_load<2>(c, RN);
	RN += 2;
	uint32_t b = sh2_load<2>(c, RM);
	RM += 2;
	int64_t product = (int64_t)(int32_t)a * (int64_t)(int32_t)b;
	if (c->s) {
		int64_t sum = (int64_t)(int32_t)c->macl + product;
		if (sum > 0x7FFFFFFF) {
			c->macl = 0x7FFFFFFF;
			c->mach |= 1;
		} else if (sum < -(int64_t)0x80000000) {
			c->macl = 0x80000000;
			c->mach |= 1;
		} else {
			c->macl = (uint32_t)sum;
		}
	} else {
		mac_set(c, mac_get(c) + (uint64_t)product);
	}
	sh2_fetch_next(c);
	return c;
}

}  // namespace

void sh2_add_mem_families()
{
	SH2_FAMILY(load_rm_rn_b,             "0110nnnnmmmm0000");
	SH2_FAMILY(load_rm_rn_w,             "0110nnnnmmmm0001");
	SH2_FAMILY(load_rm_rn_l,             "0110nnnnmmmm0010");
	SH2_FAMILY(load_postinc_rm_rn_b,     "0110nnnnmmmm0100");
	SH2_FAMILY(load_postinc_rm_rn_w,     "0110nnnnmmmm0101");
	SH2_FAMILY(load_postinc_rm_rn_l,     "0110nnnnmmmm0110");
	SH2_FAMILY(load_r0_rm_indexed_rn_b,  "0000nnnnmmmm1100");
	SH2_FAMILY(load_r0_rm_indexed_rn_w,  "0000nnnnmmmm1101");
	SH2_FAMILY(load_r0_rm_indexed_rn_l,  "0000nnnnmmmm1110");
	SH2_FAMILY(load_disp_rm_rn_l,        "0101nnnnmmmmdddd");
	SH2_FAMILY(load_disp_rm_r0_b,        "10000100mmmmdddd");
	SH2_FAMILY(load_disp_rm_r0_w,        "10000101mmmmdddd");
	SH2_FAMILY(load_disp_gbr_r0_b,       "11000100DDDDDDDD");
	SH2_FAMILY(load_disp_gbr_r0_w,       "11000101DDDDDDDD");
	SH2_FAMILY(load_disp_gbr_r0_l,       "11000110DDDDDDDD");
	SH2_FAMILY(mov_disp_w_pc,            "1001nnnnDDDDDDDD");
	SH2_FAMILY(mov_disp_l_pc,            "1101nnnnDDDDDDDD");
	SH2_FAMILY(mova,                     "11000111DDDDDDDD");
	SH2_FAMILY(store_rm_rn_b,            "0010nnnnmmmm0000");
	SH2_FAMILY(store_rm_rn_w,            "0010nnnnmmmm0001");
	SH2_FAMILY(store_rm_rn_l,            "0010nnnnmmmm0010");
	SH2_FAMILY(store_predec_rm_rn_b,     "0010nnnnmmmm0100");
	SH2_FAMILY(store_predec_rm_rn_w,     "0010nnnnmmmm0101");
	SH2_FAMILY(store_predec_rm_rn_l,     "0010nnnnmmmm0110");
	SH2_FAMILY(store_rm_r0_rn_indexed_b, "0000nnnnmmmm0100");
	SH2_FAMILY(store_rm_r0_rn_indexed_w, "0000nnnnmmmm0101");
	SH2_FAMILY(store_rm_r0_rn_indexed_l, "0000nnnnmmmm0110");
	SH2_FAMILY(store_rm_disp_rn_l,       "0001nnnnmmmmdddd");
	SH2_FAMILY(store_r0_disp_rn_b,       "10000000mmmmdddd");
	SH2_FAMILY(store_r0_disp_rn_w,       "10000001mmmmdddd");
	SH2_FAMILY(store_r0_disp_gpr_b,      "11000000DDDDDDDD");
	SH2_FAMILY(store_r0_disp_gpr_w,      "11000001DDDDDDDD");
	SH2_FAMILY(store_r0_disp_gpr_l,      "11000010DDDDDDDD");
	SH2_FAMILY(tst_imm_r0_gbr,           "11001100iiiiiiii");
	SH2_FAMILY(andi_r0_gbr,              "11001101iiiiiiii");
	SH2_FAMILY(xor_imm_r0_gbr,           "11001110iiiiiiii");
	SH2_FAMILY(or_imm_r0_gbr,            "11001111iiiiiiii");
	SH2_FAMILY(tas,                      "0100nnnn00011011");
	SH2_FAMILY(mac_l,                    "0000nnnnmmmm1111");
	SH2_FAMILY(mac_w,                    "0100nnnnmmmm1111");
}
