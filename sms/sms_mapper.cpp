// Master System family cartridge mappers as the Z80 sees them: the Sega
// mapper with its cartridge RAM, the Codemasters mapper and the Super Game 30
// multi-game cartridge. The ROM database builds the rows and attaches these
// handlers; the machine owns the registers and memories. Component: sms.
//
// bank_regs by mapper:
//   Sega           0: RAM control (bit 3 cartridge RAM at 0x8000, bit 2 its upper
//                     half), 1-3: ROM banks of slots 0-2 (registers 0xFFFC-0xFFFF)
//   Codemasters    0-2: ROM banks of slots 0-2 as written (bit 7 ignored)
//   Super Game 30  0: 32 KB page, 1-2: 16 KB banks of slots 1 and 2 within it
#include <cstring>

#include "cpu/z80_to_x86.h"
#include "sms/sms.h"

enum : uint32_t {
	SLOT_SIZE     = 0x4000,
	FIXED_ROM_END = 0x400,    // the Sega mapper never banks the first 1 KB
	SEGA_RAM_ON   = 0x08,
	SEGA_RAM_HIGH = 0x04,
	SG30_PAGE     = 15,       // page shift: 32 KB pages
};

static sms_context *sms_of(void *context)
{
	return (sms_context *)((z80_context *)context)->system;
}

static uint32_t rom_mask(sms_context const *sms)
{
	return sms->rom_size ? sms->rom_size - 1 : 0;
}

static uint8_t *rom_bank(sms_context *sms, uint32_t bank)
{
	return sms->rom + ((bank << 14) & rom_mask(sms));
}

// Stores a slot's pointer; the code translated from the slot goes when it
// changed. Pointer 0 of the Sega mapper starts after its fixed 1 KB.
static void set_slot(sms_context *sms, uint32_t slot, uint8_t *pointer, uint32_t start)
{
	z80_context *z80 = sms->z80;
	if (z80->mem_pointers[slot] == pointer) {
		return;
	}
	z80->mem_pointers[slot] = pointer;
	z80_invalidate_code_range(z80, start, (slot + 1) * SLOT_SIZE);
}

// ---- Sega ----------------------------------------------------------------

// Register n takes v, with the Sega mapper's rules (no RAM mirror).
static void sega_apply(sms_context *sms, uint32_t n, uint8_t v)
{
	sms->bank_regs[n] = v;
	if (n == 0) {
		uint8_t *pointer = (v & SEGA_RAM_ON) ? sms->cart_ram + ((v & SEGA_RAM_HIGH) ? (uint32_t)SLOT_SIZE : 0)
		                                     : rom_bank(sms, sms->bank_regs[3]);
		set_slot(sms, 2, pointer, 2 * SLOT_SIZE);
		return;
	}
	if (n == 3 && (sms->bank_regs[0] & SEGA_RAM_ON)) {
		return;   // recorded; comes in when the RAM goes out
	}
	uint32_t slot = n - 1;
	set_slot(sms, slot, rom_bank(sms, v), slot ? slot * SLOT_SIZE : FIXED_ROM_END);
}

void *sms_sega_mapper_write(uint32_t address, void *context, uint8_t value)
{
	sms_context *sms = sms_of(context);
	uint32_t n = address & 3;
	sms->ram[0x1FFC + n] = value;
	sega_apply(sms, n, value);
	return context;
}

void *sms_cart_ram_write(uint32_t address, void *context, uint8_t value)
{
	sms_context *sms = sms_of(context);
	if (!(sms->bank_regs[0] & SEGA_RAM_ON)) {
		return context;
	}
	uint32_t half = (sms->bank_regs[0] & SEGA_RAM_HIGH) ? (uint32_t)SLOT_SIZE : 0;
	sms->cart_ram[half + (address & 0x3FFF)] = value;
	return z80_handle_code_write(0x8000 | (address & 0x3FFF), (z80_context *)context);
}

// ---- Codemasters -----------------------------------------------------------

static void codemasters_write(void *context, uint32_t slot, uint8_t value)
{
	sms_context *sms = sms_of(context);
	if (sms->bank_regs[slot] == value) {
		return;
	}
	sms->bank_regs[slot] = value;
	set_slot(sms, slot, rom_bank(sms, value & 0x7F), slot * SLOT_SIZE);
}

void *sms_codemasters_bank0_write(uint32_t, void *context, uint8_t value)
{
	codemasters_write(context, 0, value);
	return context;
}

void *sms_codemasters_bank1_write(uint32_t, void *context, uint8_t value)
{
	codemasters_write(context, 1, value);
	return context;
}

void *sms_codemasters_bank2_write(uint32_t, void *context, uint8_t value)
{
	codemasters_write(context, 2, value);
	return context;
}

// ---- Super Game 30 ---------------------------------------------------------

static uint8_t *sg30_bank(sms_context *sms, uint32_t bank)
{
	return sms->rom + ((((uint32_t)sms->bank_regs[0] << SG30_PAGE) + (bank << 14)) & rom_mask(sms));
}

static void sg30_page(sms_context *sms, uint8_t page)
{
	// The registers say what the slots hold (slot 1 the page's second bank,
	// slot 2 its first), so a saved state banks the same way again.
	sms->bank_regs[0] = page;
	sms->bank_regs[1] = 1;
	sms->bank_regs[2] = 0;
	uint8_t *low = sg30_bank(sms, 0);
	set_slot(sms, 0, low, 0);
	set_slot(sms, 1, sg30_bank(sms, 1), SLOT_SIZE);
	set_slot(sms, 2, low, 2 * SLOT_SIZE);
}

void *super_game_30_write(uint32_t address, void *context, uint8_t value)
{
	sms_context *sms = sms_of(context);
	uint32_t n = address & 0xF;
	sms->ram[0x1FF0 + n] = value;
	if (n == 0) {
		sg30_page(sms, value);
	} else if (n == 0xE || n == 0xF) {
		uint32_t slot = n - 0xD;
		sms->bank_regs[slot] = value & 0xF;
		set_slot(sms, slot, sg30_bank(sms, value & 0xF), slot * SLOT_SIZE);
	}
	return context;
}

void super_game_30_init(sms_context *sms)
{
	z80_context *z80 = sms->z80;
	z80->mem_pointers[0] = sms->rom;
	z80->mem_pointers[1] = sms->rom + (rom_mask(sms) & SLOT_SIZE);
	z80->mem_pointers[2] = sms->rom;
	// The registers describe that mapping (page 0, slot 1 bank 1, slot 2
	// bank 0), so a state taken before any write restores it as it was.
	sms->bank_regs[0] = 0;
	sms->bank_regs[1] = 1;
	sms->bank_regs[2] = 0;
}

// ---- power-on and restore ------------------------------------------------------

void sms_mapper_init(sms_context *sms)
{
	z80_context *z80 = sms->z80;
	switch (sms->mapper_type) {
	case MAPPER_SMS_SEGA:
	case MAPPER_SMS_CODEMASTERS:
		for (uint32_t i = 0; i < 3; i++) {
			z80->mem_pointers[i] = rom_bank(sms, i);
		}
		if (sms->mapper_type == MAPPER_SMS_SEGA) {
			static uint8_t const sega_regs[4] = {0, 0, 1, 2};
			memcpy(sms->bank_regs, sega_regs, 4);
		} else {
			static uint8_t const cm_regs[4] = {0, 1, 2, 0};
			memcpy(sms->bank_regs, cm_regs, 4);
		}
		break;
	case MAPPER_SMS_SUPER_GAME_30:
		super_game_30_init(sms);
		break;
	default:
		break;
	}
}

// Each mapper takes the bytes back by its own rules: a Codemasters or Super
// Game 30 state read as Sega registers would bank the wrong slots.
void sms_mapper_restore(sms_context *sms, uint8_t const regs[4])
{
	switch (sms->mapper_type) {
	case MAPPER_SMS_SEGA:
		for (uint32_t n = 0; n < 4; n++) {
			sega_apply(sms, n, regs[n]);
		}
		break;
	case MAPPER_SMS_CODEMASTERS:
		for (uint32_t slot = 0; slot < 3; slot++) {
			sms->bank_regs[slot] = regs[slot];
			set_slot(sms, slot, rom_bank(sms, regs[slot] & 0x7F), slot * SLOT_SIZE);
		}
		sms->bank_regs[3] = regs[3];
		break;
	case MAPPER_SMS_SUPER_GAME_30:
		sms->bank_regs[0] = regs[0];
		for (uint32_t slot = 1; slot < 3; slot++) {
			sms->bank_regs[slot] = regs[slot] & 0xF;
		}
		sms->bank_regs[3] = regs[3];
		set_slot(sms, 0, sg30_bank(sms, 0), 0);
		set_slot(sms, 1, sg30_bank(sms, sms->bank_regs[1]), SLOT_SIZE);
		set_slot(sms, 2, sg30_bank(sms, sms->bank_regs[2]), 2 * SLOT_SIZE);
		break;
	default:
		memcpy(sms->bank_regs, regs, 4);
		break;
	}
}
