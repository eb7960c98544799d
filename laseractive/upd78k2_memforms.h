// The uPD78K/II memory forms as handler templates: register-indirect
// ([DE+] ... [HL]), indexed (word[DE] ... word[B]) and based ([DE+byte],
// [SP+byte], [HL+byte]) MOV and byte-ALU forms, their memory-expansion twins
// and MOVW AX,[DE]/[HL] both ways. Included once, by the dispatch tables.
// Component: upd78k2.
#pragma once
#include "laseractive/upd78k2_access.h"
#include "laseractive/upd78k2_arith.h"

// Mode numbers M: the register-indirect field as it stands (0-5), then the
// indexed field + 8 and the based field + 12, so one template covers all.
enum {
	MODE_DE_INC, MODE_HL_INC, MODE_DE_DEC, MODE_HL_DEC, MODE_DE, MODE_HL,
	MODE_INDEXED = 8,    // + 0 DE, 1 A, 2 HL, 3 B
	MODE_BASED = 12,     // + 0 DE, 1 SP, 2 HL
};

// With MM bit 6 set the page (address bits 16-19) is ORed in: from PM6 for
// the plain forms, from the P6 output latch for the expansion forms (X = 1).
// MM and the page register are read on every access, so an SFR write takes
// effect from the next one.
template <int X>
static inline uint32_t upd_expand(upd78k2_context *c, uint16_t offset)
{
	if (!(c->mm & 0x40)) {
		return offset;
	}
	uint8_t page = X ? c->port_out[6] : c->pm[6];
	return offset | (uint32_t)(page & 0x0F) << 16;
}

// Operand bytes first, then the registers; a stepped pair is stored back
// before the data access, which uses its value from before the step.
template <int M, int X>
static inline uint32_t upd_mem_address(upd78k2_context *c)
{
	uint16_t offset;
	if constexpr (M < MODE_INDEXED) {
		constexpr int P = (M & 1) ? 3 : 2;   // HL : DE
		offset = upd_pair(c, P);
		if constexpr (M <= MODE_HL_INC) {
			upd_set_pair(c, P, (uint16_t)(offset + 1));
		} else if constexpr (M <= MODE_HL_DEC) {
			upd_set_pair(c, P, (uint16_t)(offset - 1));
		}
	} else if constexpr (M < MODE_BASED) {
		uint16_t word = upd_fetch_word(c);
		constexpr int I = M - MODE_INDEXED;
		uint16_t index = I == 0 ? upd_pair(c, 2) : I == 1 ? c->regs[UPD_A] : I == 2 ? upd_pair(c, 3) : c->regs[UPD_B];
		offset = (uint16_t)(word + index);
	} else {
		uint8_t displacement = upd_fetch(c);
		constexpr int B = M - MODE_BASED;
		uint16_t base = B == 0 ? upd_pair(c, 2) : B == 1 ? c->sp : upd_pair(c, 3);
		offset = (uint16_t)(base + displacement);
	}
	return upd_expand<X>(c, offset);
}

template <int M, int X>
static void mov_a_mem(upd78k2_context *c, uint32_t)
{
	uint32_t address = upd_mem_address<M, X>(c);
	c->regs[UPD_A] = upd_read(c, address);
}

template <int M, int X>
static void mov_mem_a(upd78k2_context *c, uint32_t)
{
	uint32_t address = upd_mem_address<M, X>(c);
	upd_write(c, address, c->regs[UPD_A]);
}

template <int P, int M, int X>
static void alu_mem(upd78k2_context *c, uint32_t)
{
	uint32_t address = upd_mem_address<M, X>(c);
	alu_a<P>(c, upd_read(c, address));
}

// P is the pair (2 DE, 3 HL), read once; the second byte's address is formed
// again from pair + 1 in 16 bits, keeping the page. The store takes A after
// the first write, which may have changed it inside the register window.
template <int P>
static void movw_ax_mem(upd78k2_context *c, uint32_t)
{
	uint16_t offset = upd_pair(c, P);
	c->regs[UPD_X] = upd_read(c, upd_expand<0>(c, offset));
	c->regs[UPD_A] = upd_read(c, upd_expand<0>(c, (uint16_t)(offset + 1)));
}

template <int P>
static void movw_mem_ax(upd78k2_context *c, uint32_t)
{
	uint16_t offset = upd_pair(c, P);
	upd_write(c, upd_expand<0>(c, offset), c->regs[UPD_X]);
	upd_write(c, upd_expand<0>(c, (uint16_t)(offset + 1)), c->regs[UPD_A]);
}
