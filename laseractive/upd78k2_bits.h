// The uPD78K/II bit families as handler templates: BT, BF and BTCLR on
// short-direct bytes, SFRs, X, A and the PSW; SET1, CLR1, NOT1, MOV1, AND1,
// OR1 and XOR1 on short-direct bytes, SFRs and CY. Included once, by the
// dispatch tables. Component: upd78k2.
#pragma once
#include "laseractive/upd78k2.h"
#include "laseractive/upd78k2_access.h"

// S is the operand kind of bit 3 after prefix 0x08: 0 a short-direct offset
// (0x00-0x1F reach the SFRs), 1 an SFR offset. The byte is always read and
// written whole on the core's path, so an SFR sees its read and write
// handlers with all their effects.
template <int S>
static inline uint32_t upd_bit_address(uint8_t offset)
{
	return S ? 0xFF00u + offset : upd_saddr(offset);
}

// ---- tests and branches ---------------------------------------------------------

// T: 0 BF, 1 BT, 2 BTCLR. A taken branch costs nothing of its own.
enum { BIT_BF, BIT_BT, BIT_BTCLR };

template <int T>
static inline bool bit_taken(bool bit)
{
	return T == BIT_BF ? !bit : bit;
}

// BTCLR writes the byte back only when it branches, after the displacement
// fetch; the other seven bits are those the read returned.
template <int T, int S, int B>
static void bit_branch_mem(upd78k2_context *c, uint32_t)
{
	uint32_t address = upd_bit_address<S>(upd_fetch(c));
	uint8_t value = upd_read(c, address);
	uint8_t displacement = upd_fetch(c);
	if (!bit_taken<T>(value >> B & 1)) {
		return;
	}
	if constexpr (T == BIT_BTCLR) {
		upd_write(c, address, (uint8_t)(value & ~(1u << B)));
	}
	upd_branch(c, displacement);
}

// R: 0 X, 1 A of the live bank.
template <int T, int R, int B>
static void bit_branch_r(upd78k2_context *c, uint32_t)
{
	uint8_t displacement = upd_fetch(c);
	if (!bit_taken<T>(c->regs[R] >> B & 1)) {
		return;
	}
	if constexpr (T == BIT_BTCLR) {
		c->regs[R] &= (uint8_t)~(1u << B);
	}
	upd_branch(c, displacement);
}

// BTCLR writes the PSW back whether or not the bit was set (the write of an
// unchanged byte changes nothing, the bank included). Clearing RBS0/RBS1
// switches banks as SEL RBn does; clearing IE or ISP resynchronises before
// the branch so the interrupt prediction sees the new state.
template <int T, int B>
static void bit_branch_psw(upd78k2_context *c, uint32_t target)
{
	uint8_t displacement = upd_fetch(c);
	uint8_t psw = upd78k2_get_psw(c);
	bool bit = psw >> B & 1;
	if constexpr (T == BIT_BTCLR) {
		upd78k2_set_psw(c, (uint8_t)(psw & ~(1u << B)));
		if (bit && (B == 7 || B == 1)) {
			upd78k2_sync_cycle(c, target);
		}
	}
	if (bit_taken<T>(bit)) {
		upd_branch(c, displacement);
	}
}

// ---- bit changes ------------------------------------------------------------------

// O: the change made to bit B of a byte read whole and written back whole;
// both accesses are made even when the bit already holds its new value.
enum { BIT_SET1, BIT_CLR1, BIT_NOT1, BIT_MOV1_FROM_CY };

template <int O, int S, int B>
static void bit_change(upd78k2_context *c, uint32_t)
{
	constexpr uint8_t mask = 1u << B;
	uint32_t address = upd_bit_address<S>(upd_fetch(c));
	uint8_t value = upd_read(c, address);
	if constexpr (O == BIT_SET1) {
		value |= mask;
	} else if constexpr (O == BIT_CLR1) {
		value &= (uint8_t)~mask;
	} else if constexpr (O == BIT_NOT1) {
		value ^= mask;
	} else {
		value = (c->flags & 0x80) ? value | mask : value & (uint8_t)~mask;
	}
	upd_write(c, address, value);
}

// O: what CY becomes from bit B (inverted for I = 1); only the read is made
// and no flag but CY moves.
enum { CY_MOV1, CY_AND1, CY_OR1, CY_XOR1 };

template <int O, int S, int B, int I>
static void bit_to_cy(upd78k2_context *c, uint32_t)
{
	uint8_t value = upd_read(c, upd_bit_address<S>(upd_fetch(c)));
	uint8_t bit = (uint8_t)((value >> B & 1) ^ I) << 7;
	if constexpr (O == CY_MOV1) {
		c->flags = (uint8_t)((c->flags & 0x08) | bit);
	} else if constexpr (O == CY_AND1) {
		c->flags &= (uint8_t)(bit | 0x08);
	} else if constexpr (O == CY_OR1) {
		c->flags |= bit;
	} else {
		c->flags ^= bit;
	}
}

// T: 0 CLR1 CY, 1 SET1 CY, 2 NOT1 CY.
template <int T>
static void cy_op(upd78k2_context *c, uint32_t)
{
	if constexpr (T == 0) {
		c->flags &= 0x08;
	} else if constexpr (T == 1) {
		c->flags |= 0x80;
	} else {
		c->flags ^= 0x80;
	}
}
