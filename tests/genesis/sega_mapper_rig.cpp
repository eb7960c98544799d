// Shared fixture of the Sega mapper and EEPROM tests: cartridge set-up as the
// machine does it, and C-side accesses through the 68000's map.
#include "sega_mapper_rig.h"

#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "core/tern.h"
#include "core/util.h"
#include "genesis/romdb.h"
#include "romdb_fixture.h"

// Last cycle of the current program run, in master clocks. The sync
// callback keeps the 68000 synchronising every line's worth of cycles and
// hands control back once the program marks itself done or the run ends.
static uint32_t rig_run_end;
enum { RIG_DIVIDER = 7, RIG_SLICE = 3420 };
// 68000 cycles of a 60 Hz frame, rounded down: 262 lines of 3420 clocks / 7.
enum { RIG_FRAME_CYCLES = 128000 };

static bool rig_program_done(m68k_context *context)
{
	return read_word(RIG_DONE, context->mem_pointers, &context->options->gen, context) == RIG_DONE_MARK;
}

static void rig_set_targets(m68k_context *context)
{
	uint32_t next = context->current_cycle + RIG_SLICE;
	context->sync_cycle = context->target_cycle = next < rig_run_end ? next : rig_run_end;
}

static m68k_context *rig_sync(m68k_context *context, uint32_t)
{
	if (context->current_cycle >= rig_run_end || rig_program_done(context)) {
		context->should_return = 1;
		context->target_cycle = context->current_cycle;
	} else {
		rig_set_targets(context);
	}
	return context;
}

static m68k_context *rig_int_ack(m68k_context *context)
{
	return context;
}

// A cartridge described by its header alone is built by the machine's own
// allocator, as a user's load builds it: a rig that swaps and installs the
// image itself once hid a crash of every SSF cartridge (the allocator kept the
// loader's freed buffer instead of the builder's copy). Database cartridges
// need a database of the test's own, which the allocator does not take; they
// are set up here as the allocator sets them up.
static cart_rig *rig_machine(uint8_t *rom, uint32_t rom_size)
{
	cart_rig *rig = (cart_rig *)calloc(1, sizeof(cart_rig));
	genesis_context *gen = (genesis_context *)alloc_config_genesis(rom, rom_size, nullptr, 0, 0, 0);
	rig->gen = gen;
	rig->machine = true;
	rig->m68k = gen->m68k;
	rig->opts = gen->m68k->options;
	rig->map = (memmap_chunk *)rig->opts->gen.memmap;
	rig->map_chunks = rig->opts->gen.memmap_chunks;
	return rig;
}

cart_rig *rig_create(uint8_t *rom, uint32_t rom_size, char const *db_text)
{
	if (!db_text) {
		return rig_machine(rom, rom_size);
	}
	tern_node *db = test_db(db_text);
	rom_info info = configure_rom(db, rom, rom_size, nullptr, 0, test_base_map, TEST_BASE_ROWS);
	tern_free(db);
	cart_rig *rig = (cart_rig *)calloc(1, sizeof(cart_rig));
	genesis_context *gen = (genesis_context *)calloc(1, sizeof(genesis_context));
	rig->gen = gen;
	// The machine turns the image the builder handed back into host word
	// order over its padded size.
	byteswap_rom(nearest_pow2(info.rom_size), (uint16_t *)info.rom);
	gen->header.info = info;
	gen->header.type = SYSTEM_GENESIS;
	gen->cart = (uint16_t *)info.rom;
	gen->mapper_type = info.mapper_type;
	gen->save_type = info.save_type;
	gen->mapper_start_index = info.mapper_start_index;
	if (gen->save_type != SAVE_NONE) {
		gen->save_storage = info.save_buf;
		gen->header.info.save_buf = nullptr;
		gen->save_ram_mask = info.save_mask;
		gen->save_size = info.save_size;
		gen->num_eeprom = info.num_eeprom;
		gen->eeprom_map = info.eeprom_map;
		gen->header.info.eeprom_map = nullptr;
		if (gen->save_type == SAVE_EEPROM) {
			eeprom_init(&gen->eeprom, gen->save_storage, gen->save_size);
		}
	}
	rig->map = info.map;
	rig->map_chunks = info.map_chunks;
	gen->header.info.map = nullptr;
	rig->opts = (m68k_options *)calloc(1, sizeof(m68k_options));
	init_m68k_opts(rig->opts, rig->map, rig->map_chunks, RIG_DIVIDER, rig_sync, rig_int_ack);
	rig->m68k = init_68k_context(rig->opts, nullptr);
	rig->m68k->system = gen;
	gen->m68k = rig->m68k;
	for (uint32_t i = 0; i < rig->map_chunks; i++) {
		if ((rig->map[i].flags & MMAP_PTR_IDX) && rig->map[i].ptr_index < M68K_MEM_POINTERS) {
			rig->m68k->mem_pointers[rig->map[i].ptr_index] = rig->map[i].buffer;
		}
	}
	if (gen->mapper_type == MAPPER_SEGA) {
		for (int i = 1; i < 9; i++) {
			gen->bank_regs[i] = i;
		}
	}
	return rig;
}

void rig_free(cart_rig *rig)
{
	genesis_context *gen = rig->gen;
	if (rig->machine) {
		if (current_system == &gen->header) {
			current_system = nullptr;
		}
		gen->header.free_context(&gen->header);
		free(rig);
		return;
	}
	void *rom = gen->cart;
	if (gen->save_type != SAVE_NONE && gen->mapper_type != MAPPER_SEGA_SSF) {
		free(gen->save_storage);
	}
	if (gen->save_type == SAVE_EEPROM) {
		free(gen->eeprom_map);
	}
	gen->header.info.save_type = SAVE_NONE;
	free_rom_info(&gen->header.info);
	if (gen->extra_free) {
		gen->extra_free(gen->extra);
	}
	m68k_options_free(rig->opts);
	free(rig->m68k);
	free(rig->map);
	aligned_free(rom);
	free(gen);
	free(rig);
}

uint16_t rig_read_w(cart_rig *rig, uint32_t address)
{
	return read_word(address, rig->m68k->mem_pointers, &rig->opts->gen, rig->m68k);
}

uint8_t rig_read_b(cart_rig *rig, uint32_t address)
{
	return read_byte(address, rig->m68k->mem_pointers, &rig->opts->gen, rig->m68k);
}

void rig_write_b(cart_rig *rig, uint32_t address, uint8_t value)
{
	write_byte(address, value, rig->m68k->mem_pointers, &rig->opts->gen, rig->m68k);
}

// The word form of write_byte: the row's buffer when it may be written
// directly and has one, else its handler.
void rig_write_w(cart_rig *rig, uint32_t address, uint16_t value)
{
	cpu_options const *opts = &rig->opts->gen;
	address &= opts->address_mask;
	memmap_chunk const *chunk = find_map_chunk(address, opts, 0, nullptr);
	if (!chunk) {
		return;
	}
	uint32_t offset = address & chunk->mask;
	if (chunk->flags & MMAP_WRITE) {
		uint8_t *base = (chunk->flags & MMAP_PTR_IDX) ? (uint8_t *)rig->m68k->mem_pointers[chunk->ptr_index]
		                                                : chunk->buffer;
		if (base) {
			memcpy(base + offset, &value, sizeof(value));
			return;
		}
		if (!(chunk->flags & MMAP_FUNC_NULL)) {
			return;
		}
	}
	if (chunk->write_16) {
		chunk->write_16(offset, rig->m68k, value);
	}
}

void rig_put_w(uint8_t *rom, uint32_t offset, uint16_t value)
{
	rom[offset] = value >> 8;
	rom[offset + 1] = value;
}

void rig_put_program(uint8_t *rom, uint32_t offset, std::vector<uint8_t> const &bytes)
{
	memcpy(rom + offset, bytes.data(), bytes.size());
}

// A machine runs whole frames: the first from the reset vectors, the next
// ones on from where it stopped, until the program is done or the frames that
// `max_cycles` spans (and one more) have run.
static bool rig_run_machine(cart_rig *rig, uint32_t max_cycles)
{
	genesis_context *gen = rig->gen;
	system_header *saved = current_system;
	current_system = &gen->header;   // the frame's end hands control back through it
	uint32_t frames = max_cycles / RIG_FRAME_CYCLES + 2;
	gen->header.start_context(&gen->header, nullptr);
	for (uint32_t i = 1; i < frames && !rig_program_done(rig->m68k); i++) {
		gen->header.resume_context(&gen->header);
	}
	current_system = saved;
	return rig_program_done(rig->m68k);
}

bool rig_run_program(cart_rig *rig, uint32_t max_cycles)
{
	m68k_context *m68k = rig->m68k;
	rig_write_w(rig, RIG_DONE, 0);
	if (rig->machine) {
		return rig_run_machine(rig, max_cycles);
	}
	rig_run_end = m68k->current_cycle + max_cycles * RIG_DIVIDER;
	rig_set_targets(m68k);
	m68k_reset(m68k);
	return rig_program_done(m68k);
}
