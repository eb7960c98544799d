// SH-2 interpreter core: options and context, the reset line and reset, the
// run loop and interrupt entry. Handlers live in sh2_ops*.cpp, memory regions
// and the cache in sh2_mem.cpp. Component: sh2 (32X).
#include "s32x/sh2.h"

#include <cstdlib>
#include <cstring>

#include "core/tern.h"
#include "s32x/sh2_internal.h"

void init_sh2_opts(sh2_options *options, memmap_chunk const *chunks, uint32_t num_chunks)
{
	memset(options, 0, sizeof(*options));
	cpu_options *o = &options->gen;
	o->memmap = chunks;
	o->memmap_chunks = num_chunks;
	// Regions 0 and 1 alias the same 128 MB: the generated functions drop
	// bits 27-31.
	o->address_mask = 0x7FFFFFF;
	o->max_address = 0x8000000;
	o->clock_divider = 7;
	o->byte_swap = 1;
	o->address_size = SZ_D;
	o->mem_ptr_off = offsetof(sh2_context, mem_pointers);
	o->cycles_off = offsetof(sh2_context, cycles);
	o->cycles = -1;
	o->limit = -1;
	init_code_info(&o->code);
}

void sh2_options_free(sh2_options *options)
{
	free_code_info(&options->gen.code);
	free(options);
}

static void sh2_hook_none(sh2_context *) {}

void sh2_fetch_memory(sh2_context *c)
{
	if (c->data_access) {
		sh2_clocks(c, 1);
	}
	if (c->pc & 2) {
		c->opcode = sh2_read16(c, c->pc);
	} else {
		uint32_t word = sh2_read32(c, c->pc);
		c->opcode = (uint16_t)(word >> 16);
		c->prefetch = (uint16_t)word;
		c->prefetch_valid = 1;
	}
	c->int_inhibit = 0;
	c->data_access = 0;
}

sh2_context *init_sh2_context(sh2_options *options, sh2_hook_fun next_int)
{
	sh2_init_dispatch();
	// 16 spare bytes place cache_data on a 16-byte boundary for the line
	// fill's aligned stores; the byte below the context holds the distance.
	uint8_t *block = (uint8_t *)calloc(1, sizeof(sh2_context) + 16);
	if (!block) {
		return nullptr;
	}
	uintptr_t data = (uintptr_t)(block + 1) + offsetof(sh2_context, cache_data);
	size_t pad = 1 + ((16 - data % 16) % 16);
	sh2_context *c = (sh2_context *)(block + pad);
	((uint8_t *)c)[-1] = (uint8_t)pad;

	c->options = options;
	c->reset_pending = 1;
	c->next_int = next_int;
	c->int_cycle = 0xFFFFFFFF;
	c->sync_cycle = 0xFFFFFFFF;
	c->reset_hook = sh2_hook_none;
	c->run_hook = sh2_hook_none;
	cpu_options *o = &options->gen;
	c->write_16[0] = c->write_16[1] = (write_16_fun)gen_mem_fun(o, o->memmap, o->memmap_chunks, MEM_WRITE_16, nullptr, 1);
	c->read_16[0] = c->read_16[1] = (read_16_fun)gen_mem_fun(o, o->memmap, o->memmap_chunks, MEM_READ_16, nullptr, 1);
	c->write_8[0] = c->write_8[1] = (write_8_fun)gen_mem_fun(o, o->memmap, o->memmap_chunks, MEM_WRITE_8, nullptr, 1);
	c->read_8[0] = c->read_8[1] = (read_8_fun)gen_mem_fun(o, o->memmap, o->memmap_chunks, MEM_READ_8, nullptr, 1);
	c->burst_read = (burst_read_fun)gen_burst_read(o, o->memmap, o->memmap_chunks);
	sh2_init_regions(c);
	return c;
}

void sh2_free(sh2_context *context)
{
	if (!context) {
		return;
	}
	uint8_t *p = (uint8_t *)context;
	free(p - p[-1]);
}

void sh2_assert_reset(sh2_context *context)
{
	context->reset_asserted = 1;
}

void sh2_clear_reset(sh2_context *context)
{
	context->reset_pending |= context->reset_asserted;
	context->reset_asserted = 0;
}

// R0-R14, GBR, PR, MAC, the time and the cache survive a reset.
void sh2_reset(sh2_context *c)
{
	c->sr = 0xF0;
	c->int_cycle = 0xFFFFFFFF;
	c->t = c->s = c->q = c->m = 0;
	c->vbr = 0;
	c->sleeping = 0;
	c->reset_hook(c);
	uint32_t pc = sh2_read32(c, c->vbr);
	c->regs[15] = sh2_read32(c, c->vbr + 4);
	sh2_fetch_at(c, pc);
}

void sh2_sync_cycle(sh2_context *context, uint32_t)
{
	if (context->next_int) {
		context->next_int(context);
	} else {
		context->int_cycle = 0xFFFFFFFF;
	}
}

// The interrupted instruction has not run: its address is the return
// address, and the handler's first opcode always comes from memory.
void sh2_accept_interrupt(sh2_context *c, uint32_t target)
{
	if (c->int_ack_fn) {
		c->int_ack_fn(c);
	}
	uint32_t sp = c->regs[15];
	sh2_clocks(c, 1);
	sh2_write32(c, sp - 4, sh2_compose_sr(c));
	c->regs[15] = sp - 4;
	c->data_access = 1;
	sh2_clocks(c, 1);
	sh2_write32(c, sp - 8, c->pc);
	c->regs[15] = sp - 8;
	c->data_access = 1;
	uint32_t handler = sh2_read32(c, c->vbr + 4 * c->int_vector);
	c->sr = (uint32_t)c->int_level << 4;
	c->sleeping = 0;
	sh2_fetch_at(c, handler);
	sh2_sync_cycle(c, target);
}

static void sh2_loop(sh2_context *c, uint32_t target)
{
	sh2_sync_cycle(c, target);
	if (c->breakpoints) {
		char key[8];
		while (c->cycles < target) {
			if (c->cycles >= c->sync_cycle) {
				sh2_sync_cycle(c, target);
			}
			if (!c->int_inhibit && c->cycles >= c->int_cycle) {
				sh2_accept_interrupt(c, target);
			}
			sh2_breakpoint_fun bp = (sh2_breakpoint_fun)tern_find_ptr(c->breakpoints, tern_int_key(c->pc, key));
			if (bp) {
				bp(c, c->pc);
			}
			impl_main[c->opcode](c, target);
		}
		return;
	}
	while (c->cycles < target) {
		if (c->cycles >= c->sync_cycle) {
			sh2_sync_cycle(c, target);
		}
		if (!c->int_inhibit && c->cycles >= c->int_cycle) {
			sh2_accept_interrupt(c, target);
		}
		impl_main[c->opcode](c, target);
	}
}

void sh2_execute(sh2_context *context, uint32_t target)
{
	if (context->executing) {
		return;
	}
	context->executing = 1;
	sh2_loop(context, target);
	context->executing = 0;
}

void sh2_run(sh2_context *c, uint32_t target)
{
	// A handler of this CPU that brings "the other" CPU up to date may reach
	// this CPU again; its time is already being spent by the outer run.
	if (c->executing) {
		return;
	}
	if (c->reset_asserted) {
		c->cycles = target;
		return;
	}
	c->executing = 1;
	if (c->cycles < target && c->reset_pending) {
		sh2_reset(c);
		c->reset_pending = 0;
	}
	if (c->sleeping) {
		if (c->int_cycle >= target) {
			c->cycles = target;
		} else if (c->cycles < c->int_cycle) {
			c->cycles = c->int_cycle;
		}
	}
	sh2_loop(c, target);
	c->run_hook(c);
	c->executing = 0;
}
