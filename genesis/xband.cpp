// The XBAND modem cartridge: recognising its image, describing it, and its
// ROM, RAM and register accesses with the control register that swaps RAM
// and ROM, and its save-state payload. The modem itself is not modelled: the
// registers hold what is written to them. Component: xband.
#include "genesis/xband.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/serialize.h"
#include "core/util.h"
#include "cpu/m68k_core.h"
#include "genesis/genesis.h"
#include "genesis/romdb.h"

enum : uint32_t {
	XBAND_AREA       = 0x400000,   // image area: the ROM mirrored over 2 MB, zeros above
	XBAND_HALF       = 0x200000,
	XBAND_RAM_SIZE   = 0x10000,
	XBAND_REGS       = 0xE0,
	XBAND_REG_BASE   = 0x3BC001,   // register i at XBAND_REG_BASE + 2i
	XBAND_REG_FE01   = 0x3BFE01,
	XBAND_REG_CTRL   = 0x3BFE03,
	XBAND_SWAP       = 0x04,       // control bit: RAM low, ROM at 0x200000
	XBAND_ROWS       = 5,
	XBAND_OPEN_READ  = 0x5D,       // what unmapped register addresses read
};

// The record the machine's `extra` points at; it lives in the map's block
// (after the rows), so it goes when the map is freed.
struct xband_state {
	uint8_t area[XBAND_AREA];     // host word order
	uint8_t regs[XBAND_REGS];
	uint8_t reg_fe01;
	uint8_t control;
};

bool xband_detect(uint8_t *rom, uint32_t rom_size)
{
	if (rom_size < 0x200) {
		return false;
	}
	for (uint32_t i = 0x180; i < 0x18C; i++) {
		if (rom[i]) {
			return false;
		}
	}
	if (!memcmp(rom + 8, "DAVE", 4)) {
		return true;
	}
	return rom_size >= 0x80000 && rom[0x100] == 0x4E && rom[0x101] == 0xF9;
}

static void xband_row(memmap_chunk *row, uint32_t start, uint32_t end, uint32_t mask, uint16_t index,
                      uint16_t flags, read_16_fun r16, write_16_fun w16, read_8_fun r8, write_8_fun w8)
{
	row->start = start;
	row->end = end;
	row->mask = mask;
	row->aux_mask = mask;
	row->ptr_index = index;
	row->flags = flags;
	row->read_16 = r16;
	row->write_16 = w16;
	row->read_8 = r8;
	row->write_8 = w8;
}

rom_info xband_configure_rom(rom_info *info, tern_node *db, void *vrom, uint32_t rom_size, void *lock_on,
                             uint32_t lock_on_size, memmap_chunk const *base_map, int base_chunks)
{
	(void)info;
	uint8_t *rom = (uint8_t *)vrom;
	rom_info out;
	memset(&out, 0, sizeof(out));
	if (lock_on && lock_on_size) {
		// The game is described from a copy: a description may replace its
		// image with a larger one and free the one it was given, and the
		// machine keeps the chained image.
		uint32_t buffer = romdb_buffer_size(lock_on_size);
		uint8_t *copy = (uint8_t *)aligned_calloc(buffer, 1, 16);
		if (!copy) {
			fatal_error("Out of memory for the XBAND cartridge\n");
		}
		memcpy(copy, lock_on, buffer);
		rom_info game = configure_rom(db, copy, lock_on_size, nullptr, 0, nullptr, 0);
		out.name = alloc_concat("XBAND - ", game.name ? game.name : "");
		out.regions = game.regions;
		aligned_free(game.rom);
		free_rom_info(&game);
	} else {
		out.name = strdup("XBAND");
		out.regions = REGION_J | REGION_U | REGION_E;
	}

	// RAM starts blank when no save file is loaded over it.
	uint8_t *ram = (uint8_t *)calloc(1, XBAND_RAM_SIZE);
	uint32_t chunks = XBAND_ROWS + base_chunks;
	size_t rows_bytes = ((size_t)chunks * sizeof(memmap_chunk) + 15) & ~(size_t)15;
	uint8_t *block = (uint8_t *)calloc(1, rows_bytes + sizeof(xband_state));
	if (!ram || !block) {
		fatal_error("Out of memory for the XBAND cartridge\n");
	}
	memmap_chunk *map = (memmap_chunk *)block;
	xband_state *x = (xband_state *)(block + rows_bytes);

	uint32_t p = nearest_pow2(rom_size);
	if (p <= XBAND_HALF) {
		for (uint32_t at = 0; at < XBAND_HALF; at += p) {
			memcpy(x->area + at, rom, p);
		}
	}
	if (lock_on && lock_on_size >= 0x200) {
		memcpy(x->area + 0x100, (uint8_t *)lock_on + 0x100, 0x100);
	}
	x->regs[0x7D] = 0x80;
	x->regs[0xB4] = 0x7F;
	x->regs[0xDE] = 0x08;
	byteswap_rom(XBAND_AREA, (uint16_t *)x->area);

	uint16_t low = MMAP_READ | MMAP_CODE | MMAP_PTR_IDX | MMAP_FUNC_NULL | MMAP_AUX_BUFF;
	uint16_t high = MMAP_READ | MMAP_CODE | MMAP_PTR_IDX | MMAP_FUNC_NULL;
	xband_row(map + 0, 0x000000, 0x010000, 0xFFFFFF, 0, low, xband_read_w, xband_write_w, xband_read_b, xband_write_b);
	xband_row(map + 1, 0x010000, 0x200000, 0xFFFFFF, 1, low, xband_read_w, xband_write_w, xband_read_b, xband_write_b);
	map[0].buffer = map[1].buffer = x->area;
	xband_row(map + 2, 0x200000, 0x210000, 0xFFFF, 2, high, xband_read_hi_w, xband_write_hi_w, xband_read_hi_b,
	          xband_write_hi_b);
	// With the RAM swapped low this window shows image area 0x010000 on.
	// The mask takes 0x200000 off the address, so the window's pointer is the
	// area itself rather than one formed 2 MB before it; the upper-half
	// handlers put the 0x200000 back, so reads and writes see what they would
	// through the full address.
	xband_row(map + 3, 0x210000, 0x3BC000, 0x1FFFFF, 3, high, xband_read_hi_w, xband_write_hi_w, xband_read_hi_b,
	          xband_write_hi_b);
	xband_row(map + 4, 0x3BC000, 0x3C0000, 0xFFFFFF, 4, high, xband_reg_read_w, xband_reg_write_w,
	          xband_reg_read_b, xband_reg_write_b);
	memcpy(map + XBAND_ROWS, base_map, base_chunks * sizeof(memmap_chunk));

	out.map = map;
	out.map_chunks = chunks;
	out.save_buf = ram;
	out.save_size = XBAND_RAM_SIZE;
	out.save_mask = XBAND_RAM_SIZE - 1;
	out.save_type = SAVE_SRAM_BOTH;
	out.rom = rom;
	out.rom_size = rom_size;
	out.mapper_type = MAPPER_XBAND;
	out.mapper_start_index = 0;
	out.port2_override = strdup("xband keyboard");
	return out;
}

// ---- state and control -----------------------------------------------------------------

static genesis_context *xband_gen(void *context)
{
	return (genesis_context *)((m68k_context *)context)->system;
}

// The record, bound on first use, with the RAM put at 0x200000 from then
// on. It is the first row's buffer as built; it is found after the rows in
// the map's block rather than through that row, whose buffer the TMSS remap
// replaces with the (smaller) TMSS image.
static xband_state *xband_of(genesis_context *gen)
{
	if (!gen->extra) {
		cpu_options const *opts = &gen->m68k->options->gen;
		size_t rows_bytes = ((size_t)opts->memmap_chunks * sizeof(memmap_chunk) + 15) & ~(size_t)15;
		gen->extra = (uint8_t *)opts->memmap + rows_bytes;
		gen->m68k->mem_pointers[2] = gen->save_storage;
	}
	return (xband_state *)gen->extra;
}

static void update_control(genesis_context *gen, uint8_t value)
{
	xband_state *x = xband_of(gen);
	m68k_context *m68k = gen->m68k;
	if ((value ^ x->control) & XBAND_SWAP) {
		if (value & XBAND_SWAP) {
			m68k->mem_pointers[0] = gen->save_storage;
			m68k->mem_pointers[1] = nullptr;
			m68k->mem_pointers[2] = gen->cart;
			m68k->mem_pointers[3] = x->area;
		} else {
			m68k->mem_pointers[0] = m68k->mem_pointers[1] = x->area;
			m68k->mem_pointers[2] = gen->save_storage;
			m68k->mem_pointers[3] = nullptr;
		}
		m68k_invalidate_code_range(m68k, 0, 0x3BC000);
	}
	x->control = value;
}

// ---- cartridge area -------------------------------------------------------------------

static uint16_t area_word(xband_state *x, uint32_t word)
{
	return ((uint16_t *)x->area)[word & (XBAND_AREA / 2 - 1)];
}

uint16_t xband_read_w(uint32_t address, void *context)
{
	return area_word(xband_of(xband_gen(context)), address >> 1);
}

uint8_t xband_read_b(uint32_t address, void *context)
{
	uint16_t word = xband_read_w(address, context);
	return (address & 1) ? word : word >> 8;
}

uint16_t xband_read_hi_w(uint32_t address, void *context)
{
	return area_word(xband_of(xband_gen(context)), (address >> 1) | 0x100000);
}

uint8_t xband_read_hi_b(uint32_t address, void *context)
{
	uint16_t word = xband_read_hi_w(address, context);
	return (address & 1) ? word : word >> 8;
}

// RAM takes writes in the half it is mapped into: below 2 MB while swapped,
// from 2 MB up otherwise, repeating every 64 KB there.
static bool ram_takes(xband_state *x, uint32_t address)
{
	return (x->control & XBAND_SWAP) ? address < XBAND_HALF : address >= XBAND_HALF;
}

void *xband_write_b(uint32_t address, void *context, uint8_t value)
{
	genesis_context *gen = xband_gen(context);
	xband_state *x = xband_of(gen);
	if (address == 0x181) {
		x->reg_fe01 = value;
	} else if (address == 0x183) {
		update_control(gen, value);
	} else if (ram_takes(x, address) && gen->save_storage) {
		gen->save_storage[(address & 0xFFFF) ^ 1] = value;
		m68k_handle_code_write(address, context);
	} else {
		printf("Unhandled write to cartridge area %X: %X\n", address, value);
	}
	return context;
}

void *xband_write_w(uint32_t address, void *context, uint16_t value)
{
	genesis_context *gen = xband_gen(context);
	xband_state *x = xband_of(gen);
	if (address == 0x180 || address == 0x182) {
		return xband_write_b(address | 1, context, value);
	}
	if (ram_takes(x, address) && gen->save_storage) {
		((uint16_t *)gen->save_storage)[(address & 0xFFFE) >> 1] = value;
		m68k_handle_code_write(address, context);
	} else {
		printf("Unhandled write to cartridge area %X: %X\n", address, value);
	}
	return context;
}

void *xband_write_hi_b(uint32_t address, void *context, uint8_t value)
{
	return xband_write_b(address + XBAND_HALF, context, value);
}

void *xband_write_hi_w(uint32_t address, void *context, uint16_t value)
{
	return xband_write_w(address + XBAND_HALF, context, value);
}

// ---- registers --------------------------------------------------------------------------

static uint8_t open_bus_high(genesis_context *gen)
{
	return gen->header.get_open_bus_value ? gen->header.get_open_bus_value(&gen->header) >> 8 : 0xFF;
}

uint8_t xband_reg_read_b(uint32_t address, void *context)
{
	genesis_context *gen = xband_gen(context);
	xband_state *x = xband_of(gen);
	if (!(address & 1)) {
		printf("Read from even address %X\n", address);
		return open_bus_high(gen);
	}
	if (address >= XBAND_REG_BASE && address < XBAND_REG_BASE + 2 * XBAND_REGS) {
		return x->regs[(address - XBAND_REG_BASE) / 2];
	}
	if (address == XBAND_REG_FE01) {
		return x->reg_fe01;
	}
	if (address == XBAND_REG_CTRL) {
		return x->control;
	}
	printf("Unhandled register read from address %X\n", address);
	return XBAND_OPEN_READ;
}

uint16_t xband_reg_read_w(uint32_t address, void *context)
{
	return open_bus_high(xband_gen(context)) << 8 | xband_reg_read_b(address | 1, context);
}

void *xband_reg_write_b(uint32_t address, void *context, uint8_t value)
{
	genesis_context *gen = xband_gen(context);
	xband_state *x = xband_of(gen);
	if (!(address & 1)) {
		printf("Ignoring write to even address %X: %X\n", address, value);
	} else if (address >= XBAND_REG_BASE && address < XBAND_REG_BASE + 2 * XBAND_REGS) {
		uint32_t reg = (address - XBAND_REG_BASE) / 2;
		if (reg == 0xDB || reg == 0xDD) {
			value &= 0x7F;
		} else if (reg == 0xDF) {
			value &= 0xFE;
		}
		x->regs[reg] = value;
	} else if (address == XBAND_REG_FE01) {
		x->reg_fe01 = value;
	} else if (address == XBAND_REG_CTRL) {
		update_control(gen, value);
	} else {
		printf("Unhandled register write %X: %X\n", address, value);
	}
	return context;
}

void *xband_reg_write_w(uint32_t address, void *context, uint16_t value)
{
	return xband_reg_write_b(address | 1, context, value);
}

// ---- save state -------------------------------------------------------------------------

void xband_serialize(genesis_context *gen, serialize_buffer *buf)
{
	xband_state *x = xband_of(gen);
	save_int8(buf, x->reg_fe01);
	save_int8(buf, x->control);
	save_buffer8(buf, x->regs, XBAND_REGS);
}

void xband_deserialize(deserialize_buffer *buf, genesis_context *gen)
{
	if (buf->position >= buf->size) {
		return;   // a state from before the registers were saved
	}
	uint8_t fe01 = load_int8(buf);
	uint8_t control = load_int8(buf);
	uint8_t regs[XBAND_REGS];
	load_buffer8(buf, regs, XBAND_REGS);
	if (buf->short_read) {
		return;
	}
	xband_state *x = xband_of(gen);
	x->reg_fe01 = fe01;
	update_control(gen, control);
	for (uint32_t i = 0; i < XBAND_REGS; i++) {
		xband_reg_write_b(XBAND_REG_BASE + 2 * i, gen->m68k, regs[i]);
	}
}
