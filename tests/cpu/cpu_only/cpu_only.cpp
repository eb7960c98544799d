// A program of the CPU cores alone, as the CPU benchmarks are: a Z80 and a
// 68000 over plain RAM, each run for a frame and saved into a state. The CPU
// suite's link test checks that it carries none of the machines.
// Component: CPU tests.
#include <cstdio>
#include <cstdlib>

#include "core/serialize.h"
#include "core/util.h"
#include "cpu/m68k_core.h"
#include "cpu/z80_to_x86.h"

namespace {

constexpr uint32_t FRAME = 896040;   // master clocks of a frame

m68k_context *sync_at_frame(m68k_context *context, uint32_t)
{
	if (context->current_cycle >= context->sync_cycle) {
		context->should_return = 1;
	}
	context->target_cycle = context->sync_cycle;
	return context;
}

m68k_context *no_int_ack(m68k_context *context)
{
	return context;
}

// Zeroed RAM runs NOPs on the Z80 and ORI.B #0,D0 on the 68000 (reset
// vectors of zero: the program starts at 0).
memmap_chunk ram_row(uint8_t *ram, uint32_t size)
{
	memmap_chunk row = {};
	row.end = size;
	row.mask = size - 1;
	row.flags = MMAP_READ | MMAP_WRITE | MMAP_CODE;
	row.buffer = ram;
	return row;
}

bool run_z80()
{
	uint8_t *ram = (uint8_t *)aligned_calloc(0x10000, 1, 16);
	memmap_chunk map[1] = {ram_row(ram, 0x10000)};
	z80_options *opts = (z80_options *)calloc(1, sizeof(z80_options));
	init_z80_opts(opts, map, 1, nullptr, 0, 15, 0xFF);
	z80_context *z = init_z80_context(opts);
	z80_run(z, FRAME);
	serialize_buffer state;
	init_serialize(&state);
	start_section(&state, SECTION_Z80);
	z80_serialize(z, &state);
	end_section(&state);
	bool ran = z->current_cycle >= FRAME && state.size > 0;
	free(state.data);
	free(z);
	z80_options_free(opts);
	aligned_free(ram);
	return ran;
}

bool run_m68k()
{
	uint8_t *ram = (uint8_t *)aligned_calloc(0x10000, 1, 16);
	memmap_chunk map[1] = {ram_row(ram, 0x10000)};
	m68k_options *opts = (m68k_options *)calloc(1, sizeof(m68k_options));
	init_m68k_opts(opts, map, 1, 7, sync_at_frame, no_int_ack);
	m68k_context *m = init_68k_context(opts, nullptr);
	m->sync_cycle = m->target_cycle = FRAME;
	m68k_reset(m);
	serialize_buffer state;
	init_serialize(&state);
	start_section(&state, SECTION_68000);
	m68k_serialize(m, m->last_prefetch_address, &state);
	end_section(&state);
	bool ran = m->current_cycle >= FRAME && state.size > 0;
	free(state.data);
	free(m);
	m68k_options_free(opts);
	aligned_free(ram);
	return ran;
}

} // namespace

int main()
{
	bool z80 = run_z80();
	bool m68k = run_m68k();
	if (!z80 || !m68k) {
		fprintf(stderr, "cpu_only: the %s did not run its frame\n", z80 ? "68000" : "Z80");
		return 1;
	}
	return 0;
}
