// The multi-game cartridge's bank register: any access to 0xA13000-0xA130FF
// picks a 64 KB-granular start for the game window by its address, and the
// save-state payload of the latched address. Component: multi_game.
#include "genesis/multi_game.h"

#include "core/serialize.h"
#include "cpu/m68k_core.h"
#include "genesis/genesis.h"
#include "genesis/romdb.h"

// Bytes of the game window the 68000 can reach through the row.
static uint64_t window_reach(memmap_chunk const *row)
{
	uint64_t span = (uint64_t)row->end - row->start;
	uint64_t masked = (uint64_t)row->mask + 1;
	return masked < span ? masked : span;
}

static void multi_game_select(genesis_context *gen, uint32_t address)
{
	m68k_context *m68k = gen->m68k;
	address &= 0xFF;
	gen->bank_regs[0] = address;
	uint32_t offset = (address & 0x3F) * 0x10000;
	cpu_options const *opts = &m68k->options->gen;
	memmap_chunk const *row = nullptr;
	for (uint32_t i = 0; i < opts->memmap_chunks; i++) {
		if (opts->memmap[i].flags & MMAP_PTR_IDX) {
			row = opts->memmap + i;
			break;
		}
	}
	uint32_t start = 0, end = 0x400000;
	uint64_t reach = end;
	if (row) {
		offset &= row->mask;
		start = row->start;
		end = row->end;
		reach = window_reach(row);
	}
	// The builder's copy holds the image twice, so a window may start
	// anywhere in the first copy; a bank whose window would run past the
	// copy (a small image) leaves the window where it was.
	if (offset + reach > romdb_buffer_size(gen->header.info.rom_size) ||
	    gen->mapper_start_index >= M68K_MEM_POINTERS) {
		return;
	}
	m68k->mem_pointers[gen->mapper_start_index] = (uint8_t *)gen->cart + offset;
	m68k_invalidate_code_range(m68k, start, end);
}

void *write_multi_game_b(uint32_t address, void *context, uint8_t)
{
	multi_game_select((genesis_context *)((m68k_context *)context)->system, address);
	return context;
}

void *write_multi_game_w(uint32_t address, void *context, uint16_t value)
{
	return write_multi_game_b(address, context, value);
}

void multi_game_serialize(genesis_context *gen, serialize_buffer *buf)
{
	save_int8(buf, gen->bank_regs[0]);
}

void multi_game_deserialize(deserialize_buffer *buf, genesis_context *gen)
{
	if (buf->position >= buf->size) {
		return;   // a state from before the latch was saved
	}
	uint8_t address = load_int8(buf);
	if (!buf->short_read) {
		multi_game_select(gen, address);
	}
}
