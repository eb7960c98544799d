// The Sega bank-register mapper, its save-only form, the SSF mapper and the
// save RAM handlers behind them, their 32X forms, and the cartridge mapper's
// save-state section. Component: sega_mapper.
#include "genesis/sega_mapper.h"

#include <cstring>

#include "core/serialize.h"
#include "core/util.h"
#include "cpu/m68k_core.h"
#include "genesis/genesis.h"
#include "genesis/multi_game.h"
#include "genesis/radica.h"
#include "genesis/realtec.h"
#include "genesis/xband.h"

// ---- shared helpers --------------------------------------------------------------

static genesis_context *mapper_gen(void *context)
{
	return (genesis_context *)((m68k_context *)context)->system;
}

// The 68000's bank-pointer entry i, or null when the index lies past the
// table (a database map could hand the mapper indices the 68000 lacks; such
// windows are left alone rather than written out of bounds).
static void **window_slot(m68k_context *m68k, uint32_t index)
{
	return index < M68K_MEM_POINTERS ? &m68k->mem_pointers[index] : nullptr;
}

// Points window `index` (a mem_pointers entry) at `target`. Translated code of
// the window's range goes first, and only when the pointer really changes.
static void set_window(m68k_context *m68k, uint32_t index, void *target, uint32_t start)
{
	void **slot = window_slot(m68k, index);
	if (!slot || *slot == target) {
		return;
	}
	m68k_invalidate_code_range(m68k, start, start + SEGA_MAPPER_WINDOW);
	*slot = target;
}

// Bank `bank` of the cartridge, wrapped by the ROM size taken up to a power
// of two (so a bank past the image shows a mirror, never memory past it).
static uint8_t *cart_bank(genesis_context *gen, uint32_t bank)
{
	uint64_t rom_pow2 = nearest_pow2(gen->header.info.rom_size);
	uint64_t offset = ((uint64_t)bank * SEGA_MAPPER_WINDOW) & (rom_pow2 - 1);
	return (uint8_t *)gen->cart + offset;
}

// ---- save RAM ---------------------------------------------------------------------
// Storage order: both lanes keep host-order words (bus byte a is storage byte
// a ^ 1); one lane keeps bus byte 2n (even) or 2n + 1 (odd) as storage byte n.

// Whether storage byte `index` exists: the address mask is a power of two
// that can reach past a save RAM whose size is not one.
static bool sram_has(genesis_context *gen, uint32_t index)
{
	return gen->save_storage && index < gen->save_size;
}

static bool sram_writable(genesis_context *gen)
{
	return (gen->bank_regs[0] & (SRAM_SWITCHED_IN | SRAM_WRITE_PROTECT)) == SRAM_SWITCHED_IN;
}

uint16_t read_sram_w(uint32_t address, void *context)
{
	genesis_context *gen = mapper_gen(context);
	address &= gen->save_ram_mask;
	switch (gen->save_type) {
	case SAVE_SRAM_BOTH:
		return sram_has(gen, address | 1) ? ((uint16_t *)gen->save_storage)[address >> 1] : 0xFFFF;
	case SAVE_SRAM_EVEN:
		return sram_has(gen, address >> 1) ? gen->save_storage[address >> 1] << 8 | 0xFF : 0xFFFF;
	case SAVE_SRAM_ODD:
		return sram_has(gen, address >> 1) ? 0xFF00 | gen->save_storage[address >> 1] : 0xFFFF;
	default:
		return 0xFFFF;
	}
}

uint8_t read_sram_b(uint32_t address, void *context)
{
	genesis_context *gen = mapper_gen(context);
	address &= gen->save_ram_mask;
	switch (gen->save_type) {
	case SAVE_SRAM_BOTH:
		return sram_has(gen, address | 1) ? gen->save_storage[address ^ 1] : 0xFF;
	case SAVE_SRAM_EVEN:
		return !(address & 1) && sram_has(gen, address >> 1) ? gen->save_storage[address >> 1] : 0xFF;
	case SAVE_SRAM_ODD:
		return (address & 1) && sram_has(gen, address >> 1) ? gen->save_storage[address >> 1] : 0xFF;
	default:
		return 0xFF;
	}
}

// The memory behind mapper window `window` while the SSF RAM mode is on; null
// when the mode is off, the window lies past the table or it has no memory.
static void *ssf_ram_window(genesis_context *gen, m68k_context *m68k, uint32_t window)
{
	if (!(gen->bank_regs[8] & SSF_RAM_MODE)) {
		return nullptr;
	}
	void **slot = window_slot(m68k, gen->mapper_start_index + window);
	return slot ? *slot : nullptr;
}

// RAM-mode word write of the SSF mapper into the 4 MB cartridge space; no
// code is invalidated here (the window's own handlers do that).
static void ssf_ram_write_w(genesis_context *gen, m68k_context *m68k, uint32_t address, uint16_t value)
{
	uint16_t *ram = (uint16_t *)ssf_ram_window(gen, m68k, (address >> 19) & 7);
	if (ram) {
		ram[(address >> 1) & 0x3FFFF] = value;
	}
}

void *write_sram_area_w(uint32_t address, void *context, uint16_t value)
{
	genesis_context *gen = mapper_gen(context);
	if (gen->mapper_type == MAPPER_SEGA_SSF) {
		ssf_ram_write_w(gen, (m68k_context *)context, address, value);
		return context;
	}
	if (!sram_writable(gen)) {
		return context;
	}
	address &= gen->save_ram_mask;
	switch (gen->save_type) {
	case SAVE_SRAM_BOTH:
		if (sram_has(gen, address | 1)) {
			((uint16_t *)gen->save_storage)[address >> 1] = value;
		}
		break;
	case SAVE_SRAM_EVEN:
		if (sram_has(gen, address >> 1)) {
			gen->save_storage[address >> 1] = value >> 8;
		}
		break;
	case SAVE_SRAM_ODD:
		if (sram_has(gen, address >> 1)) {
			gen->save_storage[address >> 1] = value;
		}
		break;
	}
	return context;
}

void *write_sram_area_b(uint32_t address, void *context, uint8_t value)
{
	genesis_context *gen = mapper_gen(context);
	if (!sram_writable(gen)) {
		return context;
	}
	address &= gen->save_ram_mask;
	switch (gen->save_type) {
	case SAVE_SRAM_BOTH:
		if (sram_has(gen, address | 1)) {
			gen->save_storage[address ^ 1] = value;
		}
		break;
	case SAVE_SRAM_EVEN:
		if (!(address & 1) && sram_has(gen, address >> 1)) {
			gen->save_storage[address >> 1] = value;
		}
		break;
	case SAVE_SRAM_ODD:
		if ((address & 1) && sram_has(gen, address >> 1)) {
			gen->save_storage[address >> 1] = value;
		}
		break;
	}
	return context;
}

// ---- bank registers -------------------------------------------------------------

static void ssf_write_reg(genesis_context *gen, m68k_context *m68k, uint32_t address, uint16_t value)
{
	if ((address & 0xF0) != 0xF0) {
		return;
	}
	uint32_t reg = (address >> 1) & 7;
	if (reg == 0) {
		if (!(value & SSF_REG0_ACCEPT)) {
			return;
		}
		gen->bank_regs[8] = value >> 8;
	}
	uint8_t *target = (uint8_t *)gen->cart + (value & SSF_BANK_MASK) * SEGA_MAPPER_WINDOW;
	set_window(m68k, gen->mapper_start_index + reg, target, reg * SEGA_MAPPER_WINDOW);
	gen->bank_regs[reg] = value;
}

// Register 0 of the Sega mapper and its save-only form: switching save RAM
// in nulls the save RAM entry (parking its ROM pointer) and windows 4-7, so
// the function-on-null rows answer through the save RAM handlers; switching
// it out brings the parked pointer and the banks of registers 4-7 back.
static void sega_write_reg0(genesis_context *gen, m68k_context *m68k, uint8_t value)
{
	uint32_t first = gen->mapper_start_index;
	void **slot = window_slot(m68k, first);
	if (value & SRAM_SWITCHED_IN) {
		if (slot && *slot) {
			gen->mapper_temp = *slot;
		}
		if (slot) {
			*slot = nullptr;
		}
		for (uint32_t r = 4; r < SEGA_MAPPER_WINDOWS; r++) {
			void **window = window_slot(m68k, first + r);
			if (window) {
				*window = nullptr;
			}
		}
	} else {
		if (slot && !*slot) {
			*slot = gen->mapper_temp;
		}
		for (uint32_t r = 4; r < SEGA_MAPPER_WINDOWS; r++) {
			void **window = window_slot(m68k, first + r);
			if (window) {
				*window = cart_bank(gen, gen->bank_regs[r]);
			}
		}
	}
	gen->bank_regs[0] = value;
}

static void sega_write_reg(genesis_context *gen, m68k_context *m68k, uint32_t address, uint16_t value)
{
	uint32_t reg = (address >> 1) & 7;
	if (reg == 0) {
		sega_write_reg0(gen, m68k, value);
		return;
	}
	if (gen->mapper_type != MAPPER_SEGA_SRAM) {
		set_window(m68k, gen->mapper_start_index + reg, cart_bank(gen, value), reg * SEGA_MAPPER_WINDOW);
	}
	gen->bank_regs[reg] = value;
}

void *write_bank_reg_w(uint32_t address, void *context, uint16_t value)
{
	genesis_context *gen = mapper_gen(context);
	if (gen->mapper_type == MAPPER_SEGA_SSF) {
		ssf_write_reg(gen, (m68k_context *)context, address, value);
	} else {
		sega_write_reg(gen, (m68k_context *)context, address, value);
	}
	return context;
}

void *write_bank_reg_b(uint32_t address, void *context, uint8_t value)
{
	genesis_context *gen = mapper_gen(context);
	address &= 0xFF;
	if (gen->mapper_type != MAPPER_SEGA_SSF) {
		if (address & 1) {
			write_bank_reg_w(address, context, value);
		}
		return context;
	}
	// SSF: the high byte of register 0 carries the accept and RAM-mode bits,
	// so a byte there completes a word with the low byte last accepted.
	if (address == 0xF0) {
		write_bank_reg_w(address, context, value << 8 | gen->bank_regs[0]);
	} else if (address > 0x02 && (address & 1)) {
		write_bank_reg_w(address, context, value);
	}
	return context;
}

// ---- SSF register reads and RAM mode --------------------------------------------

uint16_t med_reg_read_w(uint32_t address, void *context)
{
	if ((address & 0xFE) == 0xE4) {
		return 0x0002;
	}
	m68k_context *m68k = (m68k_context *)context;
	return read_word(m68k->last_prefetch_address, m68k->mem_pointers, &m68k->options->gen, m68k);
}

uint8_t med_reg_read_b(uint32_t address, void *context)
{
	uint16_t word = med_reg_read_w(address & ~1u, context);
	return (address & 1) ? word : word >> 8;
}

static void *med_ram_write_w(uint32_t window, uint32_t address, void *context, uint16_t value)
{
	m68k_context *m68k = (m68k_context *)context;
	uint16_t *ram = (uint16_t *)ssf_ram_window(mapper_gen(context), m68k, window);
	if (!ram) {
		return context;
	}
	address &= SEGA_MAPPER_WINDOW - 1;
	ram[address >> 1] = value;
	uint32_t bus = window * SEGA_MAPPER_WINDOW + address;
	m68k_invalidate_code_range(m68k, bus, bus + 2);
	return context;
}

static void *med_ram_write_b(uint32_t window, uint32_t address, void *context, uint8_t value)
{
	m68k_context *m68k = (m68k_context *)context;
	uint8_t *ram = (uint8_t *)ssf_ram_window(mapper_gen(context), m68k, window);
	if (!ram) {
		return context;
	}
	address &= SEGA_MAPPER_WINDOW - 1;
	ram[address ^ 1] = value;
	uint32_t bus = window * SEGA_MAPPER_WINDOW + address;
	m68k_invalidate_code_range(m68k, bus, bus + 1);
	return context;
}

void *write_med_ram0_w(uint32_t a, void *c, uint16_t v) { return med_ram_write_w(0, a, c, v); }
void *write_med_ram1_w(uint32_t a, void *c, uint16_t v) { return med_ram_write_w(1, a, c, v); }
void *write_med_ram2_w(uint32_t a, void *c, uint16_t v) { return med_ram_write_w(2, a, c, v); }
void *write_med_ram3_w(uint32_t a, void *c, uint16_t v) { return med_ram_write_w(3, a, c, v); }
void *write_med_ram4_w(uint32_t a, void *c, uint16_t v) { return med_ram_write_w(4, a, c, v); }
void *write_med_ram5_w(uint32_t a, void *c, uint16_t v) { return med_ram_write_w(5, a, c, v); }
void *write_med_ram6_w(uint32_t a, void *c, uint16_t v) { return med_ram_write_w(6, a, c, v); }
void *write_med_ram7_w(uint32_t a, void *c, uint16_t v) { return med_ram_write_w(7, a, c, v); }
void *write_med_ram0_b(uint32_t a, void *c, uint8_t v) { return med_ram_write_b(0, a, c, v); }
void *write_med_ram1_b(uint32_t a, void *c, uint8_t v) { return med_ram_write_b(1, a, c, v); }
void *write_med_ram2_b(uint32_t a, void *c, uint8_t v) { return med_ram_write_b(2, a, c, v); }
void *write_med_ram3_b(uint32_t a, void *c, uint8_t v) { return med_ram_write_b(3, a, c, v); }
void *write_med_ram4_b(uint32_t a, void *c, uint8_t v) { return med_ram_write_b(4, a, c, v); }
void *write_med_ram5_b(uint32_t a, void *c, uint8_t v) { return med_ram_write_b(5, a, c, v); }
void *write_med_ram6_b(uint32_t a, void *c, uint8_t v) { return med_ram_write_b(6, a, c, v); }
void *write_med_ram7_b(uint32_t a, void *c, uint8_t v) { return med_ram_write_b(7, a, c, v); }

// ---- 32X forms --------------------------------------------------------------------

s32x_cart_view_fun s32x_get_cart_view = nullptr;

s32x_cart_view s32x_cart_state(genesis_context *gen)
{
	if (s32x_get_cart_view && gen->s32x) {
		return s32x_get_cart_view(gen);
	}
	return s32x_cart_view{0, 0, 0};
}

static bool s32x_plain(genesis_context *gen)
{
	s32x_cart_view view = s32x_cart_state(gen);
	return !view.aden || view.rv;
}

static bool s32x_bank_set(genesis_context *gen)
{
	s32x_cart_view view = s32x_cart_state(gen);
	return view.aden && !view.rv && (view.bank & 2);
}

uint16_t s32x_read_sram_w(uint32_t address, void *context)
{
	return s32x_plain(mapper_gen(context)) ? read_sram_w(address, context) : 0xFFFF;
}

uint8_t s32x_read_sram_b(uint32_t address, void *context)
{
	return s32x_plain(mapper_gen(context)) ? read_sram_b(address, context) : 0xFF;
}

void *s32x_write_sram_area_w(uint32_t address, void *context, uint16_t value)
{
	return s32x_plain(mapper_gen(context)) ? write_sram_area_w(address, context, value) : context;
}

void *s32x_write_sram_area_b(uint32_t address, void *context, uint8_t value)
{
	return s32x_plain(mapper_gen(context)) ? write_sram_area_b(address, context, value) : context;
}

uint16_t s32x_read_bankable_w(uint32_t address, void *context)
{
	return s32x_plain(mapper_gen(context)) ? 0xFFFF : read_sram_w(address, context);
}

uint8_t s32x_read_bankable_b(uint32_t address, void *context)
{
	return s32x_plain(mapper_gen(context)) ? 0xFF : read_sram_b(address, context);
}

void *s32x_write_bankable_w(uint32_t address, void *context, uint16_t value)
{
	return s32x_bank_set(mapper_gen(context)) ? write_sram_area_w(address, context, value) : context;
}

void *s32x_write_bankable_b(uint32_t address, void *context, uint8_t value)
{
	return s32x_bank_set(mapper_gen(context)) ? write_sram_area_b(address, context, value) : context;
}

// Only register 0 acts under the 32X: it swaps the save RAM pointer of the
// row the cartridge is seen through (the plain row, or the 32X bank window
// one slot below it while the bank bit shows the upper half).
void *s32x_write_bank_reg_w(uint32_t address, void *context, uint16_t value)
{
	genesis_context *gen = mapper_gen(context);
	m68k_context *m68k = (m68k_context *)context;
	uint32_t reg = (address >> 1) & 7;
	gen->bank_regs[reg] = value;
	if (reg) {
		return context;
	}
	uint32_t index;
	if (s32x_plain(gen)) {
		index = gen->mapper_start_index;
	} else if (s32x_bank_set(gen) && gen->mapper_start_index) {
		index = gen->mapper_start_index - 1;
	} else {
		return context;
	}
	void **slot = window_slot(m68k, index);
	if (!slot) {
		return context;
	}
	if (value & SRAM_SWITCHED_IN) {
		if (*slot) {
			gen->mapper_temp = *slot;
			*slot = nullptr;
		}
	} else if (!*slot) {
		*slot = gen->mapper_temp;
		gen->mapper_temp = nullptr;
	}
	return context;
}

void *s32x_write_bank_reg_b(uint32_t address, void *context, uint8_t value)
{
	if (address & 1) {
		s32x_write_bank_reg_w(address, context, value);
	}
	return context;
}

// ---- mapper save-state section ----------------------------------------------------

typedef void (*cart_save_fun)(genesis_context *gen, serialize_buffer *buf);
typedef void (*cart_load_fun)(deserialize_buffer *buf, genesis_context *gen);

// The payload of each mapper type after the type byte. States written before
// a type had its payload hold the type byte alone; their readers then leave
// the mapper as it is.
struct cart_payload {
	cart_save_fun save;
	cart_load_fun load;
};

static cart_payload const cart_payloads[] = {
	{nullptr, nullptr},                                  // MAPPER_NONE: no section payload
	{sega_mapper_serialize, sega_mapper_deserialize},    // MAPPER_SEGA: bank_regs 0-7
	{sega_mapper_serialize, sega_mapper_deserialize},    // MAPPER_SEGA_SRAM: bank_regs 0-7
	{realtec_serialize, realtec_deserialize},            // MAPPER_REALTEC: its three registers
	{xband_serialize, xband_deserialize},                // MAPPER_XBAND: its registers
	{multi_game_serialize, multi_game_deserialize},      // MAPPER_MULTI_GAME: the latched byte
	{nullptr, nullptr},                                  // MAPPER_JCART: nothing
	{sega_mapper_serialize, sega_mapper_deserialize},    // MAPPER_SEGA_SSF: bank_regs 0-8
	{nullptr, nullptr},                                  // MAPPER_SFT_WUKONG: nothing
	{nullptr, nullptr},                                  // MAPPER_SMS_SEGA: not a Mega Drive mapper
	{nullptr, nullptr},                                  // MAPPER_SMS_CODEMASTERS
	{nullptr, nullptr},                                  // MAPPER_SMS_SUPER_GAME_30
	{radica_serialize, radica_deserialize},              // MAPPER_RADICA: bank byte, RAM word
};
enum { CART_PAYLOAD_TYPES = sizeof(cart_payloads) / sizeof(cart_payloads[0]) };

void cart_serialize(genesis_context *gen, serialize_buffer *buf)
{
	if (gen->header.type != SYSTEM_GENESIS || gen->mapper_type == MAPPER_NONE) {
		return;
	}
	save_int8(buf, gen->mapper_type);
	if (gen->mapper_type < CART_PAYLOAD_TYPES && cart_payloads[gen->mapper_type].save) {
		cart_payloads[gen->mapper_type].save(gen, buf);
	}
}

void cart_deserialize(deserialize_buffer *buf, void *vgen)
{
	genesis_context *gen = (genesis_context *)vgen;
	if (buf->position >= buf->size) {
		return;   // written by a machine without a mapper, or not a plain Mega Drive
	}
	uint8_t type = load_int8(buf);
	if (type != gen->mapper_type && !(type == MAPPER_SEGA && gen->mapper_type == MAPPER_SEGA_SRAM)) {
		warning("Mapper type mismatch, skipping load of mapper state\n");
		return;
	}
	if (type < CART_PAYLOAD_TYPES && cart_payloads[type].load) {
		cart_payloads[type].load(buf, gen);
	}
}

// SSF registers start at 0 while the windows start on the banks the map was
// built with (banks 0-7, or mirrors of a small image), so the bank bits are
// written as the windows show them; once a register is written they agree.
void sega_mapper_serialize(genesis_context *gen, serialize_buffer *buf)
{
	if (gen->mapper_type != MAPPER_SEGA_SSF) {
		save_buffer8(buf, gen->bank_regs, 8);
		return;
	}
	uint8_t regs[9];
	memcpy(regs, gen->bank_regs, sizeof(regs));
	for (uint32_t r = 0; r < SEGA_MAPPER_WINDOWS; r++) {
		void **slot = window_slot(gen->m68k, gen->mapper_start_index + r);
		if (!slot || !*slot) {
			continue;
		}
		uint64_t offset = (uint8_t *)*slot - (uint8_t *)gen->cart;
		regs[r] = (regs[r] & ~SSF_BANK_MASK) | ((offset / SEGA_MAPPER_WINDOW) & SSF_BANK_MASK);
	}
	save_buffer8(buf, regs, sizeof(regs));
}

// The saved registers go back through the register writes so the windows
// follow them. The order matters: banks 1-7 first, register 0 last, so the
// save RAM switch decides windows 4-7 (a bank write after it would put ROM
// back over save RAM that was switched in when the state was made).
void sega_mapper_deserialize(deserialize_buffer *buf, genesis_context *gen)
{
	m68k_context *m68k = gen->m68k;
	uint8_t regs[9] = {0};
	bool ssf = gen->mapper_type == MAPPER_SEGA_SSF;
	load_buffer8(buf, regs, ssf ? 9 : 8);
	if (buf->short_read) {
		return;   // a damaged payload changes nothing
	}
	if (!ssf) {
		for (uint32_t r = 1; r < 8; r++) {
			sega_write_reg(gen, m68k, r * 2, regs[r]);
		}
		sega_write_reg0(gen, m68k, regs[0]);
		return;
	}
	for (uint32_t r = 1; r < 8; r++) {
		ssf_write_reg(gen, m68k, 0xF0 + r * 2, regs[r]);
	}
	// Register 0 is restored as saved rather than replayed as a bus write: a
	// state made before any register-0 word was accepted holds 0 there, which
	// the bus would drop, leaving this machine's RAM mode and window 0 behind.
	gen->bank_regs[8] = regs[8];
	gen->bank_regs[0] = regs[0];
	uint8_t *target = (uint8_t *)gen->cart + (regs[0] & SSF_BANK_MASK) * SEGA_MAPPER_WINDOW;
	set_window(m68k, gen->mapper_start_index, target, 0);
}
