// The 68000 test machine: memory map, handlers, scheduler callbacks and the
// run loop used by the recompiler tests.
#include "m68k_machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/util.h"

// Runs 68000 programs on a small memory map and records what they do for the tests. tm_create
// wires the map, handlers and callbacks into the options, then makes the context and points its
// system field at the machine, which is how handlers and callbacks find it. tm_run resets the CPU
// and passes on to tm_resume, which sets slice_end before each resume_68k. tm_sync ends a slice by
// setting should_return once slice_end has passed, and a write to the exit port sets done, which
// stops the loop.
static m68k_test_machine *machine_of(void *context)
{
	return (m68k_test_machine *)((m68k_context *)context)->system;
}

// Asks the CPU to give control back at its next check.
static void request_return(m68k_context *ctx)
{
	ctx->should_return = 1;
	// With the target at the current cycle the limit is already reached, so the request is not
	// left waiting for the old target.
	ctx->target_cycle = ctx->current_cycle;
}

// The map row masks addresses with 0xFFFF, so the cases are offsets from TM_IO.
static void *io_write_16(uint32_t address, void *context, uint16_t value)
{
	m68k_test_machine *m = machine_of(context);
	m68k_context *ctx = (m68k_context *)context;
	switch (address) {
	case 0x0:
		m->out.push_back((char)value);
		break;
	case 0x2:
		m->done = true;
		request_return(ctx);
		break;
	case 0x4:
		// The bank row reads through mem_pointers[0]. Code translated from the old bank must be
		// dropped with the switch, or it would still run for the same addresses.
		ctx->mem_pointers[0] = m->banks[value & 1];
		m68k_invalidate_code_range(ctx, TM_BANK, TM_BANK + 0x8000);
		break;
	case 0x8:
		// A long probe arrives as two words: 0x1234 here is kept until 0x5678 at offset 0xA
		// completes 0x12345678.
		m->probe_high = value;
		break;
	case 0xA:
		m->values.push_back((uint32_t)m->probe_high << 16 | value);
		break;
	case 0x20:
	case 0x22:
		m->pair_writes.push_back(address << 16 | value);
		break;
	case 0xC:
		m->stamps.push_back(value);
		m->stamp_cycles.push_back(ctx->current_cycle / TM_DIVIDER);
		m->stamp_code_cur.push_back(m->opts->gen.code.cur);
		break;
	}
	return context;
}

static void *io_write_8(uint32_t address, void *context, uint8_t value)
{
	if (address <= 1) {
		machine_of(context)->out.push_back((char)value);
		return context;
	}
	// Other byte writes act as a word write to the even offset, with the byte zero-extended: 1
	// written to offset 5 selects bank 1.
	return io_write_16(address & ~1u, context, value);
}

static uint16_t io_read_16(uint32_t address, void *context)
{
	if (address == 0x10) {
		request_return((m68k_context *)context);
		return 0x1234;
	}
	return 0xFFFF;
}

static uint8_t io_read_8(uint32_t address, void *context)
{
	(void)address;
	(void)context;
	return 0xFF;
}

static void update_targets(m68k_test_machine *m, m68k_context *ctx)
{
	uint8_t mask = ctx->status & 7;
	// A level must exceed the mask, so level 4 waits under mask 4, but level 7 passes even mask 7.
	if (m->int_level && (m->int_level > mask || m->int_level == 7)) {
		ctx->int_cycle = m->int_at;
		ctx->int_num = m->int_level;
	} else {
		ctx->int_cycle = 0xFFFFFFFF;
	}
	// The SR-change mark is dropped only while no interrupt is due; if one is due, it stays
	// pending.
	if (ctx->int_pending == M68K_INT_SR_CHANGED && ctx->current_cycle < ctx->int_cycle) {
		ctx->int_pending = M68K_INT_NONE;
	}
	ctx->sync_cycle = m->slice_end;
	uint32_t target = ctx->sync_cycle < ctx->int_cycle ? ctx->sync_cycle : ctx->int_cycle;
	// While tracing, a target one cycle ahead brings the next instruction boundary back here.
	if ((ctx->status & 0x80) || ctx->trace_pending) {
		target = ctx->current_cycle + 1;
	}
	ctx->target_cycle = target;
}

// A nonzero address means an instruction boundary; zero means the sync came from inside an
// instruction.
static m68k_context *tm_sync(m68k_context *ctx, uint32_t address)
{
	m68k_test_machine *m = machine_of(ctx);
	m->sync_count++;
	m->max_code_size = std::max(m->max_code_size, m68k_code_size(m->opts));
	if (address) {
		m->boundary_pc = address;
	}
	update_targets(m, ctx);
	if (m->return_every) {
		// Every sync looks due again, so every access and boundary comes here.
		ctx->sync_cycle = ctx->current_cycle;
		ctx->target_cycle = ctx->current_cycle;
		if (m->sync_count % m->return_every == 0) {
			ctx->should_return = 1;
			if (!address) {
				m->inside_returns++;
			}
		}
	} else if (ctx->current_cycle >= m->slice_end) {
		if (!m->boundary_only || address) {
			ctx->should_return = 1;
		} else {
			// Wait for the next boundary.
			ctx->target_cycle = ctx->current_cycle;
		}
	}
	// This comes last because update_targets has overwritten the target that the exit write set.
	if (m->done) {
		request_return(ctx);
	}
	return ctx;
}

static m68k_context *tm_int_ack(m68k_context *ctx)
{
	m68k_test_machine *m = machine_of(ctx);
	m->acks.push_back((uint32_t)ctx->int_pending << 24 | ctx->current_cycle / TM_DIVIDER);
	// Clearing the level makes the interrupt one-shot; otherwise the next update_targets would
	// raise it again.
	m->int_level = 0;
	ctx->int_cycle = 0xFFFFFFFF;
	return ctx;
}

static void tm_freeze(m68k_context *ctx, uint32_t address)
{
	machine_of(ctx)->freezes.push_back(address);
}

void tm_load(uint16_t *words, uint32_t offset, std::vector<uint8_t> const &bytes)
{
	for (size_t i = 0; i < bytes.size(); i++) {
		uint32_t a = offset + (uint32_t)i;
		uint16_t *w = words + a / 2;
		// Words are in host order, so an odd address is the low byte: 0xAB at offset 1 turns
		// 0x1234 into 0x12AB.
		if (a & 1) {
			*w = (uint16_t)((*w & 0xFF00) | bytes[i]);
		} else {
			*w = (uint16_t)((*w & 0x00FF) | bytes[i] << 8);
		}
	}
}

m68k_test_machine *tm_create(std::vector<uint8_t> const &program, uint32_t origin)
{
	m68k_test_machine *m = new m68k_test_machine();
	m->ram = (uint16_t *)aligned_calloc(TM_RAM_END, 1, 16);
	m->wram = (uint16_t *)aligned_calloc(0x10000, 1, 16);
	m->banks[0] = (uint16_t *)aligned_calloc(0x8000, 1, 16);
	m->banks[1] = (uint16_t *)aligned_calloc(0x8000, 1, 16);
	// The bank window lies inside the RAM range, so its row stands before the RAM row.
	memmap_chunk const rows[4] = {
		{TM_BANK, TM_BANK + 0x8000, 0x7FFF, 0, 0, 0, MMAP_READ | MMAP_CODE | MMAP_PTR_IDX, nullptr,
		 nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
		{TM_IO, TM_WRAM, 0xFFFF, 0, 0, 0, 0, nullptr, io_read_16, io_write_16, io_read_8, io_write_8,
		 0, 0, 0},
		{TM_WRAM, 0x1000000, 0xFFFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, (uint8_t *)m->wram,
		 nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
		{0, TM_RAM_END, 0xFFFFFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, (uint8_t *)m->ram,
		 nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	};
	memcpy(m->map, rows, sizeof(rows));
	m->opts = (m68k_options *)calloc(1, sizeof(m68k_options));
	init_m68k_opts(m->opts, m->map, 4, TM_DIVIDER, tm_sync, tm_int_ack);
	m->opts->freeze = tm_freeze;
	m->ctx = init_68k_context(m->opts, nullptr);
	m->ctx->system = m;
	m->ctx->mem_pointers[0] = m->banks[0];
	m->slice = 100000 * TM_DIVIDER;
	tm_load(m->ram, origin, program);
	return m;
}

void tm_free(m68k_test_machine *m)
{
	m68k_options_free(m->opts);
	free(m->ctx);
	aligned_free(m->ram);
	aligned_free(m->wram);
	aligned_free(m->banks[0]);
	aligned_free(m->banks[1]);
	delete m;
}

uint16_t tm_read16(m68k_test_machine *m, uint32_t address)
{
	return read_word(address, m->ctx->mem_pointers, &m->opts->gen, m->ctx);
}

uint32_t tm_read32(m68k_test_machine *m, uint32_t address)
{
	return (uint32_t)tm_read16(m, address) << 16 | tm_read16(m, address + 2);
}

bool tm_resume(m68k_test_machine *m, uint32_t max_slices)
{
	for (uint32_t i = 0; i < max_slices && !m->done; i++) {
		// Counted from the current cycle, so an overrun of the last slice does not shorten this
		// one.
		m->slice_end = m->ctx->current_cycle + m->slice;
		resume_68k(m->ctx);
	}
	return m->done;
}

bool tm_run(m68k_test_machine *m, uint32_t max_slices)
{
	// Set before the reset, as tm_sync compares against it as soon as code runs.
	m->slice_end = m->ctx->current_cycle + m->slice;
	m68k_reset(m->ctx);
	return tm_resume(m, max_slices);
}

uint32_t tm_cycles(m68k_test_machine *m)
{
	return m->ctx->current_cycle / TM_DIVIDER;
}
