// How the SH-2's per-opcode handlers are made and entered into impl_main,
// and the steps that handlers share. Component: sh2 (32X), private to
// s32x/sh2_ops*.cpp.
//
// Handlers are generated at compile time by C++ templates: every instruction
// family is one function template over the opcode, `template <uint16_t OP>`,
// whose built-in fields (register numbers n and m, the 4-bit displacements
// and the 8-bit ones of BT/BF/BT.S/BF.S) are constants taken from OP inside
// the body. SH2_FAMILY instantiates the template once for every value of the
// built-in fields and points every opcode of the family at its instance when
// sh2_init_dispatch fills the 65,536-entry table at start-up. Immediates and
// the long displacements are not built in: one instance serves all their
// values and reads them from `opcode`. There is no build-time generator.
#pragma once
#include <cstddef>
#include <utility>

#include "s32x/sh2_internal.h"

// ---- family patterns -------------------------------------------------------

// A family's encoding as 16 characters, most significant bit first: '0'/'1'
// fixed bits; 'n', 'm', 'd' fields built into the handler; 'i' and 'D'
// (immediates, long displacements) decoded at run time.
struct sh2_pattern {
	uint16_t base;   // the fixed bits' values
	uint16_t fixed;  // which bits are fixed
	uint16_t field;  // which bits are built in
};

constexpr sh2_pattern sh2_parse(char const (&text)[17])
{
	sh2_pattern p = {0, 0, 0};
	for (int i = 0; i < 16; i++) {
		uint16_t bit = (uint16_t)(0x8000 >> i);
		char ch = text[i];
		if (ch == '0' || ch == '1') {
			p.fixed |= bit;
			if (ch == '1') {
				p.base |= bit;
			}
		} else if (ch == 'n' || ch == 'm' || ch == 'd') {
			p.field |= bit;
		}
	}
	return p;
}

// The k-th value of the built-in bits, spread over their positions.
constexpr uint16_t sh2_deposit(uint32_t k, uint16_t mask)
{
	uint16_t out = 0;
	for (uint32_t bit = 1; bit < 0x10000; bit <<= 1) {
		if (mask & bit) {
			if (k & 1) {
				out |= (uint16_t)bit;
			}
			k >>= 1;
		}
	}
	return out;
}

constexpr uint32_t sh2_extract(uint16_t value, uint16_t mask)
{
	uint32_t out = 0, k = 1;
	for (uint32_t bit = 1; bit < 0x10000; bit <<= 1) {
		if (mask & bit) {
			if (value & bit) {
				out |= k;
			}
			k <<= 1;
		}
	}
	return out;
}

template <uint16_t Base, uint16_t Fixed, uint16_t Field, typename F, size_t... K>
void sh2_add_family_seq(F make, std::index_sequence<K...>)
{
	static sh2_handler const handlers[] = {make.template operator()<(uint16_t)(Base | sh2_deposit(K, Field))>()...};
	uint16_t const free_bits = (uint16_t)~Fixed;
	uint16_t s = 0;
	do {  // every opcode of the family: Base with each subset of the free bits
		uint16_t op = (uint16_t)(Base | s);
		impl_main[op] = handlers[sh2_extract(op, Field)];
		s = (uint16_t)((s - free_bits) & free_bits);
	} while (s);
}

template <uint16_t Base, uint16_t Fixed, uint16_t Field, typename F>
void sh2_add_family(F make)
{
	sh2_add_family_seq<Base, Fixed, Field>(make, std::make_index_sequence<(size_t)1 << __builtin_popcount(Field)>());
}

#define SH2_FAMILY(name, text)                                                       \
	do {                                                                             \
		constexpr sh2_pattern p_ = sh2_parse(text);                                  \
		sh2_add_family<p_.base, p_.fixed, p_.field>(                                 \
		    []<uint16_t OP>() { return (sh2_handler)&name<OP>; });                   \
	} while (0)

// Registration of each handler file's families.
void sh2_add_alu_families();
void sh2_add_mem_families();
void sh2_add_sys_families();
void sh2_add_flow_families();

// ---- fields ------------------------------------------------------------------

#define SH2_N(op) (((op) >> 8) & 15)
#define SH2_M(op) (((op) >> 4) & 15)

#define SH2_OP(name) template <uint16_t OP> sh2_context *name(sh2_context *c, [[maybe_unused]] uint32_t target)

// ---- shared steps ----------------------------------------------------------------

// Sign-extending read and plain write of 1, 2 or 4 bytes.
template <int Size> inline uint32_t sh2_load(sh2_context *c, uint32_t a)
{
	c->data_access = 1;
	if constexpr (Size == 1) {
		return (uint32_t)(int32_t)(int8_t)sh2_read8(c, a);
	} else if constexpr (Size == 2) {
		return (uint32_t)(int32_t)(int16_t)sh2_read16(c, a);
	} else {
		return sh2_read32(c, a);
	}
}

template <int Size> inline void sh2_store(sh2_context *c, uint32_t a, uint32_t v)
{
	c->data_access = 1;
	if constexpr (Size == 1) {
		sh2_write8(c, a, (uint8_t)v);
	} else if constexpr (Size == 2) {
		sh2_write16(c, a, (uint16_t)v);
	} else {
		sh2_write32(c, a, v);
	}
}


// Fetch of a delayed branch's slot: never a 32-bit read, and it leaves the
// CPU marked as executing a slot until the slot's own fetch.
static inline void sh2_slot_fetch(sh2_context *c)
{
	c->pc += 2;
	if (c->prefetch_valid) {
		c->opcode = c->prefetch;
		c->prefetch_valid = 0;
	} else {
		if (c->data_access) {
			sh2_clocks(c, 1);
		}
		c->opcode = sh2_read16(c, c->pc);
	}
	c->int_inhibit = SH2_IN_SLOT;
	c->data_access = 0;
}

// Exception entry of TRAPA and the illegal-instruction exceptions: SR and the
// return address go on the stack, the handler comes from the vector table.
static inline void sh2_trap(sh2_context *c, uint32_t vector, uint32_t return_pc)
{
	sh2_clocks(c, 2);
	c->regs[15] -= 4;
	sh2_write32(c, c->regs[15], sh2_compose_sr(c));
	c->data_access = 1;
	sh2_clocks(c, 2);
	c->regs[15] -= 4;
	sh2_write32(c, c->regs[15], return_pc);
	c->data_access = 1;
	uint32_t handler = sh2_read32(c, c->vbr + vector * 4);
	sh2_clocks(c, 3);
	sh2_fetch_at(c, handler);
}
