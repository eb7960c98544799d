// The uPD78K/II core's inline memory path for instruction handlers, the
// handler type and the dispatch tables. Internal to the upd78k2 files.
// Component: upd78k2.
#pragma once
#include <array>
#include <cstdint>

#include "laseractive/upd78k2.h"

typedef void (*upd78k2_handler)(upd78k2_context *context, uint32_t target);

// The main table; the run loop and the tests enter through it.
extern std::array<upd78k2_handler, 256> const impl_main;

static inline uint32_t upd_byte_cost(upd78k2_context *c)
{
	return 2 * c->opts->gen.clock_divider;
}

// A fixed extra charge in units of the clock divider.
static inline void upd_charge(upd78k2_context *c, uint32_t units)
{
	c->cycles += units * c->opts->gen.clock_divider;
}

// Relative targets count from the next instruction, modulo 0x10000.
static inline void upd_branch(upd78k2_context *c, uint8_t displacement)
{
	c->pc = (uint16_t)(c->pc + (int8_t)displacement);
}

// The internal window is tested on the whole address, so the 20-bit forms
// above 0xFFFF never reach internal RAM. Bank n's home is iram 0xF8 - 8n, so
// an offset falls in the live bank when offset / 8 == 31 - bank.
static inline uint8_t upd_read(upd78k2_context *c, uint32_t address)
{
	uint32_t offset = address - 0xFE00;
	if (offset < 0x100) {
		c->cycles += upd_byte_cost(c);
		if ((offset >> 3) == 31u - c->bank) {
			return c->regs[offset & 7];
		}
		return c->iram[offset];
	}
	c->mem_data = address;
	upd78k2_read_8(c);
	return (uint8_t)c->mem_data;
}

static inline void upd_write(upd78k2_context *c, uint32_t address, uint8_t value)
{
	uint32_t offset = address - 0xFE00;
	if (offset < 0x100) {
		c->cycles += upd_byte_cost(c);
		if ((offset >> 3) == 31u - c->bank) {
			c->regs[offset & 7] = value;
		} else {
			c->iram[offset] = value;
		}
		return;
	}
	c->mem_address = address;
	c->mem_data = value;
	upd78k2_write_8(c);
}

static inline uint8_t upd_fetch(upd78k2_context *c)
{
	uint8_t byte = upd_read(c, c->pc);
	c->pc = (uint16_t)(c->pc + 1);
	return byte;
}

// The opcode bytes (first byte and the byte after each prefix) stay in mem_data
// for the message of an empty cell.
static inline uint8_t upd_fetch_opcode(upd78k2_context *c)
{
	uint8_t byte = upd_fetch(c);
	c->mem_data = byte;
	return byte;
}

static inline uint16_t upd_fetch_word(upd78k2_context *c)
{
	uint8_t low = upd_fetch(c);
	return (uint16_t)(low | upd_fetch(c) << 8);
}

// Short-direct addresses: 0x20-0xFF are internal RAM 0xFE20-0xFEFF, 0x00-0x1F
// the first SFRs.
static inline uint32_t upd_saddr(uint8_t offset)
{
	return offset >= 0x20 ? 0xFE00u + offset : 0xFF00u + offset;
}

static inline uint16_t upd_pair(upd78k2_context *c, int rp)
{
	return (uint16_t)(c->regs[2 * rp] | c->regs[2 * rp + 1] << 8);
}

static inline void upd_set_pair(upd78k2_context *c, int rp, uint16_t value)
{
	c->regs[2 * rp] = (uint8_t)value;
	c->regs[2 * rp + 1] = (uint8_t)(value >> 8);
}

// Register numbers of the instruction set, as indexes of regs.
enum {
	UPD_X = 0, UPD_A = 1, UPD_C = 2, UPD_B = 3, UPD_E = 4, UPD_D = 5, UPD_L = 6, UPD_H = 7,
};

// Edge mode of P2.pin: one bit for P2.0, two bits for the others (0 falling,
// 1 rising, 2 none, 3 both).
static inline uint8_t upd_edge_mode(uint8_t intm0, uint8_t intm1, int pin)
{
	switch (pin) {
	case 0:  return intm0 & 1;
	case 1:
	case 2:
	case 3:  return intm0 >> (2 * pin) & 3;
	default: return intm1 >> (2 * (pin - 4)) & 3;
	}
}

static inline uint8_t upd_edge_raises(uint8_t mode, uint8_t level)
{
	return mode == 3 || mode == level;
}
