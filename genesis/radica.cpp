// The Radica mapper: any access to 0xA13000-0xA130FF re-maps twelve windows
// over the cartridge space by an address-selected bank, and its save-state
// payload. Component: radica.
#include "genesis/radica.h"

#include "core/serialize.h"
#include "core/util.h"
#include "cpu/m68k_core.h"
#include "genesis/genesis.h"

enum { RADICA_WINDOWS = 12, RADICA_RAM_START = 0xA14444 };

// Window lengths from 0x000000 up: the map builder's rows have exactly these.
static uint32_t const radica_window_sizes[RADICA_WINDOWS] = {
	0x10000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000,
	0x100000, 0x80000, 0x40000, 0x20000, 0x10000, 0x10000,
};

// A window shows the ROM from (bank << 15) | its address, or the last bytes
// of the ROM when that would run past its end.
void radica_set_map_always(m68k_context *m68k, uint8_t bank, genesis_context *gen)
{
	gen->bank_regs[0] = bank;
	uint32_t rom_pow2 = nearest_pow2(gen->header.info.rom_size);
	uint32_t address = 0;
	for (uint32_t i = 0; i < RADICA_WINDOWS; i++) {
		uint32_t size = radica_window_sizes[i];
		uint32_t offset = (uint32_t)bank << 15 | address;
		if (offset + size > rom_pow2) {
			offset = rom_pow2 >= size ? rom_pow2 - size : 0;
		}
		uint32_t index = gen->mapper_start_index + i;
		if (index < M68K_MEM_POINTERS) {
			m68k->mem_pointers[index] = (uint8_t *)gen->cart + offset;
		}
		address += size;
	}
	m68k_invalidate_code_range(m68k, 0, 0x400000);
}

void radica_reset(genesis_context *gen)
{
	radica_set_map_always(gen->m68k, 0, gen);
}

static void radica_access(uint32_t address, void *context)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = (genesis_context *)m68k->system;
	uint8_t bank = address & 0x7E;
	if (bank != gen->bank_regs[0]) {
		radica_set_map_always(m68k, bank, gen);
	}
}

uint16_t radica_read_w(uint32_t address, void *context)
{
	radica_access(address, context);
	return 0xFFFF;
}

uint8_t radica_read_b(uint32_t address, void *context)
{
	radica_access(address, context);
	return 0xFF;
}

void *radica_write_w(uint32_t address, void *context, uint16_t)
{
	radica_access(address, context);
	return context;
}

void *radica_write_b(uint32_t address, void *context, uint8_t)
{
	radica_access(address, context);
	return context;
}

// The 2-byte RAM the database puts at 0xA14444 (host word order), or null.
static uint16_t *radica_ram(genesis_context *gen)
{
	cpu_options const *opts = &gen->m68k->options->gen;
	for (uint32_t i = 0; i < opts->memmap_chunks; i++) {
		if (opts->memmap[i].start == RADICA_RAM_START) {
			return (uint16_t *)opts->memmap[i].buffer;
		}
	}
	return nullptr;
}

void radica_serialize(genesis_context *gen, serialize_buffer *buf)
{
	save_int8(buf, gen->bank_regs[0]);
	uint16_t *ram = radica_ram(gen);
	if (ram) {
		save_int16(buf, *ram);
	}
}

void radica_deserialize(deserialize_buffer *buf, genesis_context *gen)
{
	if (buf->position >= buf->size) {
		return;   // a state from before the bank was saved
	}
	uint8_t bank = load_int8(buf) & 0x7E;
	uint16_t *ram = radica_ram(gen);
	uint16_t word = ram ? load_int16(buf) : 0;
	if (buf->short_read) {
		return;
	}
	if (ram) {
		*ram = word;
	}
	radica_set_map_always(gen->m68k, bank, gen);
}
