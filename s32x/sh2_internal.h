// Inline pieces shared by the SH-2 core and its handler files: clock charges,
// region-dispatched accesses, the instruction fetch and the SR composition.
// Component: sh2 (32X), private to s32x/sh2*.cpp.
#pragma once
#include "s32x/sh2.h"

static inline void sh2_clocks(sh2_context *c, uint32_t n)
{
	c->cycles += n * c->options->gen.clock_divider;
}

static inline uint32_t sh2_read32(sh2_context *c, uint32_t a) { return c->read_32[a >> 29](a, c); }
static inline uint16_t sh2_read16(sh2_context *c, uint32_t a) { return c->read_16[a >> 29](a, c); }
static inline uint8_t  sh2_read8(sh2_context *c, uint32_t a) { return c->read_8[a >> 29](a, c); }
static inline void sh2_write32(sh2_context *c, uint32_t a, uint32_t v) { c->write_32[a >> 29](a, c, v); }
static inline void sh2_write16(sh2_context *c, uint32_t a, uint16_t v) { c->write_16[a >> 29](a, c, v); }
static inline void sh2_write8(sh2_context *c, uint32_t a, uint8_t v) { c->write_8[a >> 29](a, c, v); }

// The tail of every non-branch instruction: pc moves on by 2 and the next
// opcode comes from the prefetch word or from memory. An aligned fetch reads
// 32 bits and keeps the second instruction; a fetch right after a data access
// waits one clock for the bus. Only the prefetch path is inlined into the
// handlers; the memory fetch is sh2_fetch_memory.
void sh2_fetch_memory(sh2_context *c);

__attribute__((always_inline)) static inline void sh2_fetch_next(sh2_context *c)
{
	c->pc += 2;
	if (c->prefetch_valid) {
		c->opcode = c->prefetch;
		c->prefetch_valid = 0;
		c->int_inhibit = 0;
		c->data_access = 0;
	} else {
		sh2_fetch_memory(c);
	}
}

// Fetch of the first instruction at `address`, never from the prefetch word.
static inline void sh2_fetch_at(sh2_context *c, uint32_t address)
{
	c->pc = address - 2;
	c->prefetch_valid = 0;
	sh2_fetch_next(c);
}

static inline uint32_t sh2_compose_sr(sh2_context *c)
{
	c->sr = (c->sr & 0xF0) | (c->t ? 1 : 0) | (c->s ? 2 : 0) | (c->q ? 0x100 : 0) | (c->m ? 0x200 : 0);
	return c->sr;
}

static inline void sh2_load_sr(sh2_context *c, uint32_t value)
{
	c->sr = value & 0x3F3;
	c->t = value & 1;
	c->s = (value >> 1) & 1;
	c->q = (value >> 8) & 1;
	c->m = (value >> 9) & 1;
}
