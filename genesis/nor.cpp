// The cartridge NOR flash chip: array reads, the unlock-sequence command
// decoder, product-id and boot-block modes, page programming through a page
// buffer committed after the programming delay, and sector and chip erase.
// Component: nor.
#include "genesis/nor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util.h"
#include "cpu/m68k_core.h"
#include "genesis/genesis.h"

// Master clocks a page takes to program (about 200 us): a page becomes
// visible on the first access once more than this has passed.
enum { NOR_PROGRAM_CLOCKS = 10689 };
// Master clocks an erase keeps the chip busy: about 25 ms for a sector or
// block, 100 ms for the whole chip. Reads give the erase status until then.
enum : uint32_t { NOR_SECTOR_ERASE_CLOCKS = 1342329, NOR_CHIP_ERASE_CLOCKS = 5369318 };
// Status bits read while erasing: DQ7 is the complement of the erased data
// (0), DQ6 and DQ2 toggle from read to read, DQ3 says the erase has begun.
enum { NOR_STATUS_TOGGLES = 0x44, NOR_STATUS_ERASING = 0x08 };
enum : uint32_t { NOR_NOTHING_PENDING = 0xFFFFFFFF };
enum { NOR_EVEN_LANE = 0x10, NOR_ODD_LANE = 0x18 };

void nor_flash_init(nor_state *state, uint8_t *buffer, uint32_t size, uint32_t page_size,
                    uint16_t product_id, uint8_t bus_flags)
{
	state->buffer = buffer;
	state->size = size;
	state->page_size = page_size;
	state->product_id = product_id;
	state->bus_flags = bus_flags;
	state->page_buffer = (uint8_t *)malloc(page_size ? page_size : 1);
	if (!state->page_buffer) {
		fatal_error("Out of memory for the NOR flash page buffer\n");
	}
	memset(state->page_buffer, 0xFF, page_size);
	state->current_page = 0;
	state->mode = NOR_NORMAL;
	state->cmd_state = NOR_CMD_IDLE;
	state->alt_cmd = 0;
	state->last_write_cycle = NOR_NOTHING_PENDING;
	state->erase_start = NOR_NOTHING_PENDING;
	state->erase_toggle = 0;
	state->cmd_address1 = 0x5555;
	state->cmd_address2 = 0x2AAA;
}

// Copies the page buffer over its page (unwritten positions become 0xFF) and
// empties it. A chip on both lanes is the 68000's code space on MegaWiFi
// cartridges, so code translated from the page goes; a single-lane chip is
// save memory and holds no code.
static void nor_commit(nor_state *state, m68k_context *m68k)
{
	state->last_write_cycle = NOR_NOTHING_PENDING;
	memcpy(state->buffer + state->current_page, state->page_buffer, state->page_size);
	memset(state->page_buffer, 0xFF, state->page_size);
	if (!state->bus_flags && m68k) {
		m68k_invalidate_code_range(m68k, state->current_page, state->current_page + state->page_size);
	}
}

void nor_run(nor_state *state, m68k_context *m68k, uint32_t cycle)
{
	if (state->last_write_cycle == NOR_NOTHING_PENDING || cycle - state->last_write_cycle <= NOR_PROGRAM_CLOCKS) {
		return;
	}
	nor_commit(state, m68k);
}

uint8_t const *nor_pending_page(nor_state const *state, uint32_t *offset)
{
	if (!state->page_buffer || state->last_write_cycle == NOR_NOTHING_PENDING) {
		return nullptr;
	}
	*offset = state->current_page;
	return state->page_buffer;
}

// True while an erase keeps the chip busy at `cycle`; ends it once its time
// has passed.
static bool nor_erasing(nor_state *state, uint32_t cycle)
{
	if (state->erase_start == NOR_NOTHING_PENDING) {
		return false;
	}
	if (cycle - state->erase_start > state->erase_clocks) {
		state->erase_start = NOR_NOTHING_PENDING;
		return false;
	}
	return true;
}

// Erases `length` bytes from chip address `start` (the array reads 0xFF
// there) and keeps the chip busy for `clocks`. A page still programming is
// committed first, so that the erase covers it as it would on the chip.
static void nor_erase(nor_state *state, m68k_context *m68k, uint32_t start, uint32_t length, uint32_t clocks,
                      uint32_t cycle)
{
	if (state->last_write_cycle != NOR_NOTHING_PENDING) {
		nor_commit(state, m68k);
	}
	if (length > state->size) {
		length = state->size;
	}
	start &= (state->size - 1) & ~(length - 1);
	memset(state->buffer + start, 0xFF, length);
	if (!state->bus_flags && m68k) {
		m68k_invalidate_code_range(m68k, start, start + length);
	}
	state->erase_start = cycle;
	state->erase_clocks = clocks;
}

// Chips unlocked at 0x5555 / 0x2AAA (SST's kind) erase a 4 KB sector with
// 0x30 and a 64 KB block with 0x50; chips with other unlock addresses (AMD's
// and Spansion's kind) have 64 KB sectors.
static uint32_t nor_sector_size(nor_state const *state, uint8_t value)
{
	return state->cmd_address1 == 0x5555 && value == 0x30 ? 0x1000 : 0x10000;
}

void nor_write_byte(nor_state *state, uint32_t address, uint8_t value, uint32_t cycle)
{
	switch (state->mode) {
	case NOR_NORMAL:
		state->current_page = address & (state->size - 1) & ~(state->page_size - 1);
		state->last_write_cycle = cycle;
		if (!state->bus_flags) {
			address ^= 1;
		}
		state->page_buffer[address & (state->page_size - 1)] = value;
		break;
	case NOR_BOOTBLOCK:
		state->mode = NOR_NORMAL;
		break;
	default:
		break;
	}
}

// A command byte written at cmd_address1 after the unlock. Protection is not
// modelled: its commands are taken and change nothing.
static void nor_command(nor_state *state, m68k_context *m68k, uint8_t value, uint32_t cycle)
{
	if (!state->alt_cmd) {
		switch (value) {
		case 0x80: state->alt_cmd = 1; break;
		case 0x90: state->mode = NOR_PRODUCTID; break;
		case 0xA0: break;
		case 0xF0: state->mode = NOR_NORMAL; break;
		default:   printf("Unrecognized unshifted NOR flash command %X\n", value); break;
		}
		return;
	}
	switch (value) {
	case 0x10: nor_erase(state, m68k, 0, state->size, NOR_CHIP_ERASE_CLOCKS, cycle); break;
	case 0x20: break;
	case 0x40: state->mode = NOR_BOOTBLOCK; break;
	case 0x60: state->mode = NOR_PRODUCTID; break;
	// The reset command returns to array reads in the shifted set too:
	// otherwise a product-id mode entered with 0x60 could never be left.
	case 0xF0: state->mode = NOR_NORMAL; break;
	default:   break;
	}
}

static nor_state *nor_of(void *context, m68k_context **m68k)
{
	*m68k = (m68k_context *)context;
	return &((genesis_context *)(*m68k)->system)->nor;
}

// A byte lane the chip is not wired to: odd addresses on an even-lane chip,
// even addresses on an odd-lane chip.
static bool nor_lane_unused(nor_state *state, uint32_t address)
{
	return (state->bus_flags == NOR_EVEN_LANE && (address & 1)) ||
	       (state->bus_flags == NOR_ODD_LANE && !(address & 1));
}

static uint32_t nor_chip_address(nor_state *state, uint32_t address)
{
	return state->bus_flags ? address >> 1 : address;
}

uint8_t nor_flash_read_b(uint32_t address, void *context)
{
	m68k_context *m68k;
	nor_state *state = nor_of(context, &m68k);
	if (nor_lane_unused(state, address)) {
		return 0xFF;
	}
	address = nor_chip_address(state, address);
	nor_run(state, m68k, m68k->current_cycle);
	if (nor_erasing(state, m68k->current_cycle)) {
		state->erase_toggle ^= NOR_STATUS_TOGGLES;
		return NOR_STATUS_ERASING | state->erase_toggle;
	}
	switch (state->mode) {
	case NOR_NORMAL:
		if (!state->bus_flags) {
			address ^= 1;
		}
		return state->buffer[address & (state->size - 1)];
	case NOR_PRODUCTID:
		switch (address & (state->size - 1)) {
		case 0:  return state->product_id >> 8;
		case 1:  return state->product_id;
		default: return 0xFE;
		}
	default:
		return 0xFF;
	}
}

uint16_t nor_flash_read_w(uint32_t address, void *context)
{
	return nor_flash_read_b(address, context) << 8 | nor_flash_read_b(address + 1, context);
}

void *nor_flash_write_b(uint32_t address, void *context, uint8_t value)
{
	m68k_context *m68k;
	nor_state *state = nor_of(context, &m68k);
	if (nor_lane_unused(state, address)) {
		return context;
	}
	address = nor_chip_address(state, address);
	uint32_t cycle = m68k->current_cycle;
	nor_run(state, m68k, cycle);
	if (nor_erasing(state, cycle)) {
		return context;   // busy: the chip takes nothing until the erase is done
	}
	uint32_t command = address & (state->size - 1);
	switch (state->cmd_state) {
	case NOR_CMD_IDLE:
		if (value == 0xAA && command == state->cmd_address1) {
			state->cmd_state = NOR_CMD_AA;
			return context;
		}
		break;
	case NOR_CMD_AA:
		if (value == 0x55 && command == state->cmd_address2) {
			state->cmd_state = NOR_CMD_55;
			return context;
		}
		// Not an unlock after all: the held 0xAA was data.
		nor_write_byte(state, state->cmd_address1, 0xAA, cycle);
		break;
	case NOR_CMD_55:
		// Sector and block erase name their sector with the address they are
		// written to, so they are taken anywhere.
		if (state->alt_cmd && (value == 0x30 || value == 0x50)) {
			state->cmd_state = NOR_CMD_IDLE;
			nor_erase(state, m68k, command, nor_sector_size(state, value), NOR_SECTOR_ERASE_CLOCKS, cycle);
			return context;
		}
		if (command == state->cmd_address1) {
			state->cmd_state = NOR_CMD_IDLE;
			nor_command(state, m68k, value, cycle);
			return context;
		}
		nor_write_byte(state, state->cmd_address1, 0xAA, cycle);
		nor_write_byte(state, state->cmd_address2, 0x55, cycle);
		break;
	}
	state->cmd_state = NOR_CMD_IDLE;
	nor_write_byte(state, address, value, cycle);
	return context;
}

void *nor_flash_write_w(uint32_t address, void *context, uint16_t value)
{
	nor_flash_write_b(address, context, value >> 8);
	return nor_flash_write_b(address + 1, context, value);
}
