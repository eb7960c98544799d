// Region, clocks and version register of the Mega Drive, and the TMSS of later
// models: the boot image shown in place of the cartridge, its "SEGA" lock on
// the VDP and the register that switches the cartridge in. Component: genesis.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/paths.h"
#include "core/tern.h"
#include "core/util.h"
#include "genesis/genesis.h"
#include "genesis/romdb.h"

// Picks the region, which fixes the version register and clock, and runs the boot image in the
// cartridge's place. The remap rewrites the 68000's memory map once: displaced buffers are set
// aside in tmss_pointers, displaced handlers in the genesis_context, and the rows then point at
// the image. A write to the switch register changes tmss_cart_enabled and exchanges the set-aside
// buffers with the CPU's live pointers. The replacement row handlers test that same flag to choose
// between image and cartridge, so flag and pointers have to change together. The remap must come
// before any switch, since it fills what the switch exchanges.
enum : uint32_t {
	TMSS_LOCK = 0xA14000,        // two lock words, 0xA14000-0xA14003
	TMSS_SWITCH = 0xA14100,      // bit 0: cartridge in
	TMSS_CART_AREA = 0x400000,   // what the image replaces
	TMSS_MIN_IMAGE = 0x4000,
};

// ---- region --------------------------------------------------------------------------

static char const *config_string(char const *path, char const *fallback)
{
	tern_val def;
	def.ptrval = (void *)fallback;
	return (char const *)tern_find_path_default(config, path, def, TVAL_PTR).ptrval;
}

static bool is_pico(genesis_context const *gen)
{
	return gen->header.type == SYSTEM_PICO || gen->header.type == SYSTEM_COPERA;
}

// A nonzero forced region overrides both the configuration and the ROM's own list. The version
// register is assigned whole with bit 0 clear, and the register reads below take bit 0 as "TMSS
// present", so that bit has to be set after this call.
void set_region(genesis_context *gen, rom_info *info, uint8_t forced)
{
	uint8_t region = forced;
	if (!region) {
		uint8_t preferred = translate_region_char(toupper((unsigned char)config_string("system\0default_region\0", "U")[0]));
		bool force = !strcmp(config_string("system\0force_region\0", "off"), "on");
		// The preferred region is used if the ROM names no region, supports it, or the
		// configuration forces it. With a ROM for J and U, a preference of U gives U; a preference
		// of E falls back to J and U together, and Japan then wins below.
		if (!info->regions || (info->regions & preferred) == preferred || force) {
			region = preferred;
		} else {
			region = info->regions;
		}
	}
	// Europe wins over Japan, Japan over the Americas.
	if (is_pico(gen)) {
		gen->version_reg = (region & REGION_E) ? 0x20 : (region & REGION_J) ? 0x00 : 0x40;
	} else {
		gen->version_reg = (region & REGION_E) ? 0xE0 : (region & REGION_J) ? 0x20 : 0xA0;
	}
	bool pal = region & REGION_E;
	gen->master_clock = gen->normal_clock = pal ? MCLK_PAL : MCLK_NTSC;
	gen->soft_flush_cycles = pal ? 356822 : 298682;
}

// Works from the version register rather than a stored region. On the Mega Drive only the European
// 0xE0 has bit 6 set (0xA0 and 0x20 do not); on the Pico bit 6 marks the Americas, so both bits
// are compared and only 0x20 matches.
bool gen_is_pal(genesis_context const *gen)
{
	if (is_pico(gen)) {
		return (gen->version_reg & 0x60) == 0x20;
	}
	return gen->version_reg & 0x40;
}

// ---- the remap -------------------------------------------------------------------------

static bool is_cart_row(memmap_chunk const *row)
{
	return row->start < TMSS_CART_AREA && row->read_16 != unused_read;
}

// The image, repeated to `size` bytes in host word order; fatal when unreadable.
static uint8_t *load_tmss_image(uint32_t size, uint32_t *image_pow2)
{
	char const *path = config_string("system\0tmss_path\0", "tmss.md");
	uint32_t capacity = size;
	uint8_t *buffer   = (uint8_t *)calloc(1, capacity);
	firmware_failure failure;
	uint32_t got      = read_firmware(path, buffer, size, &failure);
	if (!got) {
		free(buffer);
		fatal_firmware_missing("TMSS ROM", path, failure.why);
	}
	uint32_t pow2 = nearest_pow2(got);
	// Byte swapping works on 16-bit words, so even a one-byte image is widened to a whole word.
	if (pow2 < 2) {
		pow2 = 2;
	}
	// The rounded length can exceed the buffer when size is not itself a power of two: with size
	// 0x300000 and 0x280000 bytes read, the padded image needs 0x400000.
	if (pow2 > capacity) {
		capacity = pow2;
		buffer = (uint8_t *)realloc(buffer, capacity);
	}
	memset(buffer + got, 0xFF, pow2 - got);
	byteswap_rom(pow2, (uint16_t *)buffer);
	// Copies are taken after the swap, so they are in host order too. A 0x800-byte image fills a
	// 0x4000-byte buffer eight times.
	for (uint32_t i = pow2; i < size; i++) {
		buffer[i] = buffer[i % pow2];
	}
	*image_pow2 = pow2;
	return buffer;
}

// The row must already own a pointer index, because the cartridge buffer is parked under it and
// its bit marks the slot for tmss_swap_pointers. The image offset keeps only those start bits that
// the row's mask strips from addresses: start 0x2000 with mask 0x1FFF and a 0x4000-byte image
// gives 0x2000, while a mask covering the whole address gives 0.
static void remap_buffer(genesis_context *gen, memmap_chunk *row, uint32_t pow2)
{
	if (row->ptr_index >= GEN_TMSS_POINTERS) {
		fatal_error("Too many memmap chunks with MMAP_PTR_IDX after TMSS remap\n");
	}
	gen->tmss_pointers[row->ptr_index] = row->buffer;
	gen->tmss_replaced |= 1u << row->ptr_index;
	row->buffer = gen->tmss_buffer + (row->start & (pow2 - 1) & ~row->mask);
}

static void take_index(memmap_chunk *row, uint32_t *next_index)
{
	if (*next_index >= GEN_TMSS_POINTERS) {
		fatal_error("Too many memmap chunks with MMAP_PTR_IDX after TMSS remap\n");
	}
	row->ptr_index = (*next_index)++;
	row->flags |= MMAP_PTR_IDX;
}

static void warn_other_writer(memmap_chunk const *row)
{
	warning("Chunk starting at %X has a write function, but we've already stored a different one for TMSS remap\n",
	        row->start);
}

void gen_tmss_remap(genesis_context *gen, memmap_chunk *map, uint32_t chunks)
{
	uint32_t size = TMSS_MIN_IMAGE;
	uint32_t next_index = 0;
	for (uint32_t i = 0; i < chunks; i++) {
		memmap_chunk const *row = map + i;
		if (is_cart_row(row)) {
			// One past the offset of the row's last byte after masking: end 0x210000 with mask
			// 0xFFFF gives 0x10000. The image is repeated up to the largest such reach so that
			// masked accesses find data.
			uint32_t reach = ((row->end - 1) & row->mask) + 1;
			if (reach > size) {
				size = reach;
			}
		}
		// Rows outside the cartridge count as well, so indices handed out later start above every
		// one already in use.
		if ((row->flags & MMAP_PTR_IDX) && row->ptr_index + 1u > next_index) {
			next_index = row->ptr_index + 1;
		}
	}
	uint32_t pow2;
	gen->tmss_buffer = load_tmss_image(size, &pow2);

	for (uint32_t i = 0; i < chunks; i++) {
		memmap_chunk *row = map + i;
		if (!is_cart_row(row)) {
			continue;
		}
		// Exactly MMAP_READ, with no other flag: a plain ROM row. It gains a pointer index so its
		// buffer can be exchanged at run time.
		if (row->flags == MMAP_READ) {
			take_index(row, &next_index);
			row->flags = MMAP_READ | MMAP_CODE | MMAP_PTR_IDX;
			remap_buffer(gen, row, pow2);
		} else if (row->flags & MMAP_PTR_IDX) {
			remap_buffer(gen, row, pow2);
			if (row->write_16) {
				// There is room for one displaced set of handlers, so the first row's are kept and
				// only rows with the same word writer are redirected. Rows with another writer
				// keep it and are reported.
				if (!gen->tmss_write_16) {
					gen->tmss_write_16 = row->write_16;
					gen->tmss_write_8 = row->write_8;
				}
				if (gen->tmss_write_16 == row->write_16) {
					row->write_16 = tmss_rom_write_16;
					row->write_8 = tmss_rom_write_8;
				} else {
					warn_other_writer(row);
				}
			}
		} else if ((row->flags & (MMAP_READ | MMAP_WRITE)) != (MMAP_READ | MMAP_WRITE)) {
			if (!(row->flags & MMAP_READ_CODE)) {
				warning("Didn't remap chunk starting at %X for TMSS because it has flags %X\n", row->start, row->flags);
				continue;
			}
			// These rows may be reached through functions, so reads need replacing as well as
			// writes; otherwise the cartridge's own read handlers would answer while the image is
			// shown.
			take_index(row, &next_index);
			remap_buffer(gen, row, pow2);
			if (!gen->tmss_write_16) {
				gen->tmss_write_16 = row->write_16;
				gen->tmss_write_8 = row->write_8;
				gen->tmss_read_16 = row->read_16;
				gen->tmss_read_8 = row->read_8;
			}
			if (gen->tmss_write_16 == row->write_16) {
				row->read_16 = tmss_rom_read_16;
				row->write_16 = tmss_rom_write_16;
				row->read_8 = tmss_rom_read_8;
				row->write_8 = tmss_rom_write_8;
			} else {
				warn_other_writer(row);
			}
		} else {
			take_index(row, &next_index);
			remap_buffer(gen, row, pow2);
			// Directly writable memory. Clearing MMAP_WRITE sends writes to handlers, which drop
			// them while the image is shown, so the image is not overwritten. Those handlers add
			// the row's start back to the address they are given, and one offset is stored, so one
			// start address can be served.
			if (!gen->tmss_write_offset || gen->tmss_write_offset == row->start) {
				gen->tmss_write_offset = row->start;
				row->flags &= ~MMAP_WRITE;
				if (row->flags & MMAP_ONLY_ODD) {
					row->write_16 = tmss_odd_write_16;
					row->write_8 = tmss_odd_write_8;
				} else if (row->flags & MMAP_ONLY_EVEN) {
					row->write_16 = tmss_even_write_16;
					row->write_8 = tmss_even_write_8;
				} else {
					row->write_16 = tmss_word_write_16;
					row->write_8 = tmss_word_write_8;
				}
			} else {
				warning("Could not remap writes for chunk starting at %X for TMSS because write_offset is %X\n",
				        row->start, gen->tmss_write_offset);
			}
		}
	}
}

// ---- handlers of remapped rows -------------------------------------------------------------

static genesis_context *gen_of(void *context)
{
	return (genesis_context *)((m68k_context *)context)->system;
}

uint16_t tmss_rom_read_16(uint32_t address, void *context)
{
	genesis_context *gen = gen_of(context);
	if (gen->tmss_cart_enabled) {
		return gen->tmss_read_16 ? gen->tmss_read_16(address, context) : 0xFFFF;
	}
	return *(uint16_t *)(gen->tmss_buffer + (address & ~1u));
}

uint8_t tmss_rom_read_8(uint32_t address, void *context)
{
	genesis_context *gen = gen_of(context);
	if (gen->tmss_cart_enabled) {
		return gen->tmss_read_8 ? gen->tmss_read_8(address, context) : 0xFF;
	}
	// The buffer holds 16-bit words in host order, so the byte at an even 68000 address sits at
	// the following odd offset.
	return gen->tmss_buffer[address ^ 1];
}

void *tmss_rom_write_16(uint32_t address, void *context, uint16_t value)
{
	genesis_context *gen = gen_of(context);
	if (gen->tmss_cart_enabled && gen->tmss_write_16) {
		return gen->tmss_write_16(address, context, value);
	}
	return context;
}

void *tmss_rom_write_8(uint32_t address, void *context, uint8_t value)
{
	genesis_context *gen = gen_of(context);
	if (gen->tmss_cart_enabled && gen->tmss_write_8) {
		return gen->tmss_write_8(address, context, value);
	}
	return context;
}

void *tmss_word_write_16(uint32_t address, void *context, uint16_t value)
{
	genesis_context *gen = gen_of(context);
	if (!gen->tmss_cart_enabled) {
		return context;
	}
	m68k_context *m68k = (m68k_context *)context;
	uint32_t target = address + gen->tmss_write_offset;
	// Looked up through the live pointers, which hold the cartridge's buffers once it is switched
	// in. The CPU core is told of the write in case code had been translated from that word.
	uint16_t *word = (uint16_t *)get_native_pointer(target & ~1u, m68k->mem_pointers, &m68k->options->gen);
	if (word) {
		*word = value;
		m68k_handle_code_write(target & ~1u, m68k);
	}
	return context;
}

void *tmss_word_write_8(uint32_t address, void *context, uint8_t value)
{
	genesis_context *gen = gen_of(context);
	if (!gen->tmss_cart_enabled) {
		return context;
	}
	m68k_context *m68k = (m68k_context *)context;
	uint32_t target = address + gen->tmss_write_offset;
	uint8_t *word = get_native_pointer(target & ~1u, m68k->mem_pointers, &m68k->options->gen);
	if (word) {
		word[(target & 1) ^ 1] = value;
		m68k_handle_code_write(target & ~1u, m68k);
	}
	return context;
}

// The byte of a one-lane RAM row that address `address` of the remapped row reaches.
static uint8_t *lane_byte(genesis_context *gen, m68k_context *m68k, uint32_t address)
{
	memmap_chunk const *row = find_map_chunk(address + gen->tmss_write_offset, &m68k->options->gen, 0, nullptr);
	if (!row || !(row->flags & MMAP_PTR_IDX)) {
		return nullptr;
	}
	uint8_t *buffer = (uint8_t *)m68k->mem_pointers[row->ptr_index];
	// One-lane RAM stores one byte per 68000 word, so row addresses 0x10 and 0x11 both reach byte
	// 8.
	return buffer ? buffer + address / 2 : nullptr;
}

static void *lane_write(void *context, uint32_t address, uint8_t value)
{
	genesis_context *gen = gen_of(context);
	if (gen->tmss_cart_enabled) {
		uint8_t *byte = lane_byte(gen, (m68k_context *)context, address);
		if (byte) {
			*byte = value;
		}
	}
	return context;
}

// The low half of a word travels on the odd lane: writing 0x1234 stores 0x34 here, and 0x12 in the
// even-lane counterpart.
void *tmss_odd_write_16(uint32_t address, void *context, uint16_t value)
{
	return lane_write(context, address, value & 0xFF);
}

void *tmss_odd_write_8(uint32_t address, void *context, uint8_t value)
{
	return (address & 1) ? lane_write(context, address, value) : context;
}

void *tmss_even_write_16(uint32_t address, void *context, uint16_t value)
{
	return lane_write(context, address, value >> 8);
}

void *tmss_even_write_8(uint32_t address, void *context, uint8_t value)
{
	return (address & 1) ? context : lane_write(context, address, value);
}

// ---- registers -------------------------------------------------------------------------------

static void tmss_check_lock(genesis_context *gen)
{
	// The words spell "SEGA" in ASCII. The result is recomputed on each lock write, so changing
	// either word afterwards locks the VDP again.
	gen->vdp_unlocked = gen->tmss_lock[0] == 0x5345 && gen->tmss_lock[1] == 0x4741;
}

// A pure exchange: a second call restores the first arrangement, and the flag is left to the
// caller. Code translated from the old contents of the area is discarded, as the same addresses
// now show other bytes.
void tmss_swap_pointers(genesis_context *gen)
{
	m68k_context *m68k = gen->m68k;
	for (int i = 0; i < GEN_TMSS_POINTERS; i++) {
		if (!(gen->tmss_replaced & 1u << i)) {
			continue;
		}
		uint8_t *set_aside = gen->tmss_pointers[i];
		gen->tmss_pointers[i] = (uint8_t *)m68k->mem_pointers[i];
		m68k->mem_pointers[i] = set_aside;
	}
	m68k_invalidate_code_range(m68k, 0, TMSS_CART_AREA);
}

static void tmss_switch(genesis_context *gen, uint8_t enabled)
{
	// Repeating the current setting must do nothing, because another exchange would bring the
	// wrong side back. The comparison relies on callers passing exactly 0 or 1.
	if (enabled == gen->tmss_cart_enabled) {
		return;
	}
	gen->tmss_cart_enabled = enabled;
	tmss_swap_pointers(gen);
}

// Returns true when the address belongs to these registers, even if the access froze the machine,
// and false to let the caller try elsewhere. Address bit 1 selects the lock word: 0xA14000 is word
// 0, 0xA14002 word 1.
bool tmss_register_read_w(genesis_context *gen, uint32_t address, uint16_t *value)
{
	bool tmss = gen->version_reg & 1;
	if (address >= TMSS_LOCK && address < TMSS_LOCK + 4) {
		if (tmss) {
			*value = gen->tmss_lock[(address >> 1) & 1];
		} else {
			machine_freeze(config, enter_68k_debugger_immediately, gen,
			               "68K read from TMSS lock when TMSS is not present 0x%X\n", address);
			*value = 0xFFFF;
		}
		return true;
	}
	if (address == TMSS_SWITCH) {
		if (tmss) {
			*value = gen_open_bus_value(gen);
		} else {
			machine_freeze(config, enter_68k_debugger_immediately, gen,
			               "68K read from TMSS control when TMSS is not present 0x%X\n", TMSS_SWITCH);
			*value = 0xFFFF;
		}
		return true;
	}
	return false;
}

bool tmss_register_write_w(genesis_context *gen, uint32_t address, uint16_t value)
{
	if (address >= TMSS_LOCK && address < TMSS_LOCK + 4) {
		gen->tmss_lock[(address >> 1) & 1] = value;
		tmss_check_lock(gen);
		return true;
	}
	if (address == TMSS_SWITCH) {
		tmss_switch(gen, value & 1);
		return true;
	}
	return false;
}

bool tmss_register_write_b(genesis_context *gen, uint32_t address, uint8_t value)
{
	if (address >= TMSS_LOCK && address < TMSS_LOCK + 4) {
		// Even addresses carry the high byte, so 0x53 to 0xA14000 and then 0x45 to 0xA14001 build
		// 0x5345, with the lock checked after each byte.
		uint16_t *word = gen->tmss_lock + ((address >> 1) & 1);
		if (address & 1) {
			*word = (*word & 0xFF00) | value;
		} else {
			*word = (*word & 0x00FF) | value << 8;
		}
		tmss_check_lock(gen);
		return true;
	}
	// Bit 0 of the switch word lies in the odd byte, so a write to the even byte is claimed but
	// changes nothing.
	if (address == TMSS_SWITCH) {
		return true;
	}
	if (address == TMSS_SWITCH + 1) {
		tmss_switch(gen, value & 1);
		return true;
	}
	return false;
}
