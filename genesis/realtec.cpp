// The Realtec mapper: recognising its image, describing the cartridge, its
// three bank registers and their save-state payload. Component: realtec.
#include "genesis/realtec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/serialize.h"
#include "core/util.h"
#include "cpu/m68k_core.h"
#include "genesis/genesis.h"

// The window buffer: 512 KB in host word order, then registers 0-2.
enum : uint32_t {
	REALTEC_SIZE      = 0x80000,   // the image, and the window repeated over the cartridge space
	REALTEC_BOOT      = 0x7E000,   // the 8 KB block shown until a register changes
	REALTEC_BOOT_SIZE = 0x2000,
	REALTEC_REGS      = REALTEC_SIZE,
	REALTEC_BUFFER    = REALTEC_SIZE + 3,
	REALTEC_BANK      = 0x20000,
	REALTEC_ROWS      = 2,
};

bool realtec_detect(uint8_t *rom, uint32_t rom_size)
{
	return rom_size == REALTEC_SIZE && !memcmp(rom + 0x7E100, "SEGA", 4);
}

// The title sits somewhere in 0x94-0xDF after any blanks and colons, and is
// often followed by a "...ARE" company suffix that is not part of it.
static char *realtec_name(uint8_t const *rom)
{
	uint32_t start = 0x94;
	while (start < 0xE0 && (rom[start] < 0x21 || rom[start] > 0x7F || rom[start] == ':')) {
		start++;
	}
	if (start == 0xE0) {
		return strdup("Realtec Game");
	}
	uint32_t end = start;
	while (end < 0xE0 && rom[end] >= 0x20 && rom[end] <= 0x80) {
		if (end + 3 <= 0xE0 && (!memcmp(rom + end, "ARE", 3) || !memcmp(rom + end, "are", 3))) {
			break;
		}
		end++;
	}
	while (end > start && rom[end - 1] == ' ') {
		end--;
	}
	char *name = (char *)malloc(end - start + 1);
	if (!name) {
		fatal_error("Out of memory for the Realtec cartridge\n");
	}
	memcpy(name, rom + start, end - start);
	name[end - start] = 0;
	return name;
}

// The rows and the window live in one block, so freeing the map (as
// free_rom_info and the machine do) frees the window and its registers.
rom_info realtec_configure_rom(rom_info *info, uint8_t *rom, uint32_t rom_size, memmap_chunk const *base_map,
                               int base_chunks)
{
	(void)info;
	uint32_t chunks = REALTEC_ROWS + base_chunks;
	size_t rows_bytes = ((size_t)chunks * sizeof(memmap_chunk) + 15) & ~(size_t)15;
	uint8_t *block = (uint8_t *)calloc(1, rows_bytes + REALTEC_BUFFER);
	if (!block) {
		fatal_error("Out of memory for the Realtec cartridge\n");
	}
	memmap_chunk *map = (memmap_chunk *)block;
	uint8_t *window = block + rows_bytes;
	for (uint32_t at = 0; at < REALTEC_SIZE; at += REALTEC_BOOT_SIZE) {
		memcpy(window + at, rom + REALTEC_BOOT, REALTEC_BOOT_SIZE);
	}
	byteswap_rom(REALTEC_SIZE, (uint16_t *)window);

	map[0].start = 0;
	map[0].end = 0x400000;
	map[0].mask = REALTEC_SIZE - 1;
	map[0].ptr_index = 0;
	map[0].flags = MMAP_READ | MMAP_CODE | MMAP_PTR_IDX;
	map[0].buffer = window;
	map[1].start = 0x400000;
	map[1].end = 0x800000;
	map[1].mask = 0x7FFF;
	map[1].write_16 = realtec_write_w;
	map[1].write_8 = realtec_write_b;
	memcpy(map + REALTEC_ROWS, base_map, base_chunks * sizeof(memmap_chunk));

	rom_info out;
	memset(&out, 0, sizeof(out));
	out.name = realtec_name(rom);
	out.map = map;
	out.map_chunks = chunks;
	out.rom = rom;
	out.rom_size = rom_size;
	out.save_type = SAVE_NONE;
	out.mapper_type = MAPPER_REALTEC;
	out.mapper_start_index = 0;
	return out;
}

// The window buffer, bound on first use. It is the window's pointer as
// built; it is found after the rows in the map's block rather than through
// that pointer, which the TMSS remap may have swapped for the TMSS image.
static uint8_t *realtec_buffer(genesis_context *gen)
{
	if (!gen->extra) {
		cpu_options const *opts = &gen->m68k->options->gen;
		size_t rows_bytes = ((size_t)opts->memmap_chunks * sizeof(memmap_chunk) + 15) & ~(size_t)15;
		gen->extra = (uint8_t *)opts->memmap + rows_bytes;
	}
	return (uint8_t *)gen->extra;
}

// The window shows `length` bytes of the image from `start` over and over;
// a bank running past the 512 KB image continues at its start. Start and
// length are whole 128 KB banks, so each 128 KB of the window is one copy.
static void realtec_remap(genesis_context *gen, uint8_t *buffer)
{
	uint8_t *regs = buffer + REALTEC_REGS;
	uint32_t start = ((regs[0] >> 1) & 3) * 0x100000 + (regs[2] & 7) * REALTEC_BANK;
	uint32_t length = (regs[1] & 7) * REALTEC_BANK;
	if (!length || length > REALTEC_SIZE) {
		length = REALTEC_SIZE;
	}
	uint8_t const *image = (uint8_t const *)gen->cart;
	for (uint32_t at = 0; at < REALTEC_SIZE; at += REALTEC_BANK) {
		uint32_t from = (start + at % length) % REALTEC_SIZE;
		memcpy(buffer + at, image + from, REALTEC_BANK);
	}
	m68k_invalidate_code_range(gen->m68k, 0, 0x400000);
}

static void realtec_write_reg(genesis_context *gen, uint32_t address, uint8_t value)
{
	address &= 0x7FFF;
	if (address & 1) {
		return;
	}
	uint32_t reg = address / 0x2000;
	if (reg > 2) {
		return;
	}
	uint8_t *buffer = realtec_buffer(gen);
	if (!buffer || buffer[REALTEC_REGS + reg] == value) {
		return;
	}
	buffer[REALTEC_REGS + reg] = value;
	realtec_remap(gen, buffer);
}

void *realtec_write_b(uint32_t address, void *context, uint8_t value)
{
	realtec_write_reg((genesis_context *)((m68k_context *)context)->system, address, value);
	return context;
}

void *realtec_write_w(uint32_t address, void *context, uint16_t value)
{
	realtec_write_reg((genesis_context *)((m68k_context *)context)->system, address, value >> 8);
	return context;
}

void realtec_serialize(genesis_context *gen, serialize_buffer *buf)
{
	uint8_t *buffer = realtec_buffer(gen);
	uint8_t none[3] = {0, 0, 0};
	save_buffer8(buf, buffer ? buffer + REALTEC_REGS : none, 3);
}

void realtec_deserialize(deserialize_buffer *buf, genesis_context *gen)
{
	if (buf->position >= buf->size) {
		return;   // a state from before the registers were saved: keep the mapper as it is
	}
	uint8_t regs[3];
	load_buffer8(buf, regs, sizeof(regs));
	if (buf->short_read) {
		return;
	}
	for (uint32_t r = 0; r < 3; r++) {
		realtec_write_reg(gen, r * 0x2000, regs[r]);
	}
}
