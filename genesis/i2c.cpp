// The serial EEPROM of cartridges: a 24Cxx-style chip as a bit-level state
// machine over SDA and SCL, the 68000 handlers of its pin rows, and their 32X
// forms. Component: i2c.
#include "genesis/i2c.h"

#include "core/util.h"
#include "cpu/m68k_core.h"
#include "genesis/genesis.h"
#include "genesis/romdb.h"
#include "genesis/sega_mapper.h"

// Chips below 256 bytes take their address in the device byte; chips below
// 4 KB take bits 8-10 there and one address byte; larger chips two.
enum {
	I2C_ONE_BYTE_MIN = 256,
	I2C_TWO_BYTE_MIN = 4096,
};

// Every address the chip forms is kept inside its contents: a device byte or
// a high address byte may name more than a small chip holds, and a transfer
// may turn into a read before the final address byte is masked.
static uint16_t eeprom_mask(eeprom_state const *state)
{
	return (uint16_t)(state->size - 1);
}

static uint8_t eeprom_fetch(eeprom_state const *state)
{
	return state->buffer && state->size ? state->buffer[state->address] : 0xFF;
}

void eeprom_init(eeprom_state *state, uint8_t *buffer, uint32_t size)
{
	state->buffer = buffer;
	state->size = size;
	state->address = 0;
	state->host_sda = 0;
	state->slave_sda = 1;
	state->scl = 0;
	state->state = I2C_IDLE;
	state->counter = 0;
	state->latch = 0;
}

void set_host_sda(eeprom_state *state, uint8_t level)
{
	if (state->scl) {
		if (level && !state->host_sda) {
			state->state = I2C_IDLE;      // STOP
			state->slave_sda = 1;
		} else if (!level && state->host_sda) {
			state->state = I2C_START;     // START, or a repeated START
			state->slave_sda = 1;
			state->counter = 8;
		}
	}
	state->host_sda = level;
}

// The device byte has just been acknowledged: a read starts shifting out, a
// write goes on to the address bytes the chip's size calls for.
static void eeprom_device_done(eeprom_state *state)
{
	uint16_t mask = eeprom_mask(state);
	state->counter = 8;
	if (state->latch & 1) {
		state->state = I2C_READ;
		if (state->size < I2C_ONE_BYTE_MIN) {
			state->address = (state->latch >> 1) & mask;
		}
		state->latch = eeprom_fetch(state);
	} else if (state->size < I2C_ONE_BYTE_MIN) {
		state->address = (state->latch >> 1) & mask;
		state->state = I2C_WRITE;
	} else if (state->size < I2C_TWO_BYTE_MIN) {
		state->address = (state->latch << 7) & 0x700 & mask;
		state->state = I2C_ADDRESS;
	} else {
		state->state = I2C_ADDRESS_HI;
	}
}

static void eeprom_rising_edge(eeprom_state *state)
{
	uint16_t mask = eeprom_mask(state);
	switch (state->state) {
	case I2C_START:
	case I2C_ADDRESS_HI:
	case I2C_ADDRESS:
	case I2C_WRITE:
		state->latch = state->latch << 1 | state->host_sda;
		if (--state->counter) {
			break;
		}
		switch (state->state) {
		case I2C_START:
			state->state = I2C_DEVICE_ACK;
			break;
		case I2C_ADDRESS_HI:
			state->address = (state->latch << 8) & mask;
			state->state = I2C_ADDRESS_HI_ACK;
			break;
		case I2C_ADDRESS:
			state->address = (state->address | state->latch) & mask;
			state->state = I2C_ADDRESS_ACK;
			break;
		default:
			if (state->buffer && state->size) {
				state->buffer[state->address] = state->latch;
			}
			state->state = I2C_WRITE_ACK;
			break;
		}
		break;
	case I2C_DEVICE_ACK:
		eeprom_device_done(state);
		break;
	case I2C_ADDRESS_HI_ACK:
		state->state = I2C_ADDRESS;
		state->counter = 8;
		break;
	case I2C_ADDRESS_ACK:
		state->address &= mask;
		state->state = I2C_WRITE;
		state->counter = 8;
		break;
	case I2C_READ:
		if (!--state->counter) {
			state->state = I2C_READ_ACK;
		}
		break;
	case I2C_READ_ACK:
		// Sequential reads run through the whole contents and wrap.
		state->state = I2C_READ;
		state->counter = 8;
		state->address = (state->address + 1) & mask;
		state->latch = eeprom_fetch(state);
		break;
	case I2C_WRITE_ACK:
		// Writes land at once and run on past page ends (no write-cycle time).
		state->state = I2C_WRITE;
		state->counter = 8;
		state->address = (state->address + 1) & mask;
		break;
	default:
		break;
	}
}

static void eeprom_falling_edge(eeprom_state *state)
{
	switch (state->state) {
	case I2C_DEVICE_ACK:
	case I2C_ADDRESS_HI_ACK:
	case I2C_ADDRESS_ACK:
	case I2C_READ_ACK:
	case I2C_WRITE_ACK:
		state->slave_sda = 0;
		break;
	case I2C_READ:
		state->slave_sda = state->latch >> 7;
		state->latch <<= 1;
		break;
	default:
		state->slave_sda = 1;
		break;
	}
}

void set_scl(eeprom_state *state, uint8_t level)
{
	if (level && !state->scl) {
		eeprom_rising_edge(state);
	} else if (!level && state->scl) {
		eeprom_falling_edge(state);
	}
	state->scl = level;
}

uint8_t get_sda(eeprom_state const *state)
{
	return state->host_sda & state->slave_sda;
}

eeprom_map *find_eeprom_map(uint32_t address, genesis_context *gen)
{
	eeprom_map *rows = (eeprom_map *)gen->eeprom_map;
	for (uint32_t i = 0; i < gen->num_eeprom; i++) {
		if (address >= rows[i].start && address <= rows[i].last) {
			return rows + i;
		}
	}
	return nullptr;
}

// ---- 68000 handlers ----------------------------------------------------------------

static genesis_context *eeprom_gen(void *context)
{
	return (genesis_context *)((m68k_context *)context)->system;
}

static eeprom_map *eeprom_row(uint32_t address, genesis_context *gen)
{
	eeprom_map *row = find_eeprom_map(address, gen);
	if (!row) {
		fatal_error("Could not find EEPROM map for address %X\n", address);
	}
	return row;
}

// Drives the lines from a data word; only the pins inside `lanes` are wired
// to the bytes written. SCL goes first so that a word changing both lines
// clocks the old SDA level.
static void eeprom_drive(eeprom_state *state, eeprom_map const *row, uint16_t word, uint16_t lanes)
{
	if (row->scl_mask & lanes) {
		set_scl(state, (word & row->scl_mask) != 0);
	}
	if (row->sda_write_mask & lanes) {
		set_host_sda(state, (word & row->sda_write_mask) != 0);
	}
}

void *write_eeprom_i2c_w(uint32_t address, void *context, uint16_t value)
{
	genesis_context *gen = eeprom_gen(context);
	eeprom_drive(&gen->eeprom, eeprom_row(address, gen), value, 0xFFFF);
	return context;
}

void *write_eeprom_i2c_b(uint32_t address, void *context, uint8_t value)
{
	genesis_context *gen = eeprom_gen(context);
	eeprom_map const *row = eeprom_row(address, gen);
	if (address & 1) {
		eeprom_drive(&gen->eeprom, row, value, 0x00FF);
	} else {
		eeprom_drive(&gen->eeprom, row, value << 8, 0xFF00);
	}
	return context;
}

uint16_t read_eeprom_i2c_w(uint32_t address, void *context)
{
	genesis_context *gen = eeprom_gen(context);
	eeprom_map const *row = eeprom_row(address, gen);
	if (row->sda_read_bit > 15) {
		return 0;
	}
	return get_sda(&gen->eeprom) << row->sda_read_bit;
}

uint8_t read_eeprom_i2c_b(uint32_t address, void *context)
{
	genesis_context *gen = eeprom_gen(context);
	eeprom_map const *row = eeprom_row(address, gen);
	int bit = (address & 1) ? row->sda_read_bit : row->sda_read_bit - 8;
	if (bit < 0 || bit > 7) {
		return 0;
	}
	return get_sda(&gen->eeprom) << bit;
}

// ---- 32X forms ----------------------------------------------------------------------
// The 32X cartridges wire SCL to data bit 8 and SDA to bit 0 of one word.

static uint16_t s32x_cart_word(genesis_context *gen, uint32_t offset)
{
	uint32_t rom_mask = nearest_pow2(gen->header.info.rom_size) - 1;
	return gen->cart ? gen->cart[(offset & rom_mask) >> 1] : 0xFFFF;
}

static void s32x_eeprom_write_w(genesis_context *gen, uint16_t value)
{
	set_scl(&gen->eeprom, (value >> 8) & 1);
	set_host_sda(&gen->eeprom, value & 1);
}

static void s32x_eeprom_write_b(genesis_context *gen, uint32_t address, uint8_t value)
{
	if (address & 1) {
		set_host_sda(&gen->eeprom, value & 1);
	} else {
		set_scl(&gen->eeprom, value & 1);
	}
}

static bool s32x_windows(genesis_context *gen)
{
	s32x_cart_view view = s32x_cart_state(gen);
	return view.aden && !view.rv;
}

void *s32x_write_eeprom_i2c_w(uint32_t, void *context, uint16_t value)
{
	genesis_context *gen = eeprom_gen(context);
	if (s32x_windows(gen)) {
		s32x_eeprom_write_w(gen, value);
	}
	return context;
}

void *s32x_write_eeprom_i2c_b(uint32_t address, void *context, uint8_t value)
{
	genesis_context *gen = eeprom_gen(context);
	if (s32x_windows(gen)) {
		s32x_eeprom_write_b(gen, address, value);
	}
	return context;
}

uint16_t s32x_read_eeprom_i2c_w(uint32_t address, void *context)
{
	genesis_context *gen = eeprom_gen(context);
	if (!s32x_windows(gen)) {
		return 0xFFFF;
	}
	uint32_t offset = ((uint32_t)s32x_cart_state(gen).bank << 20 & 0x300000) | (address & 0xFFFFE);
	uint16_t word = s32x_cart_word(gen, offset);
	if (offset >= 0x200000) {
		word = (word & ~1) | get_sda(&gen->eeprom);
	}
	return word;
}

uint8_t s32x_read_eeprom_i2c_b(uint32_t address, void *context)
{
	uint16_t word = s32x_read_eeprom_i2c_w(address & ~1u, context);
	return (address & 1) ? word : word >> 8;
}

void *s32x_write_eeprom_i2c_low_w(uint32_t, void *context, uint16_t value)
{
	genesis_context *gen = eeprom_gen(context);
	if (!s32x_windows(gen)) {
		s32x_eeprom_write_w(gen, value);
	}
	return context;
}

void *s32x_write_eeprom_i2c_low_b(uint32_t address, void *context, uint8_t value)
{
	genesis_context *gen = eeprom_gen(context);
	if (!s32x_windows(gen)) {
		s32x_eeprom_write_b(gen, address, value);
	}
	return context;
}

uint16_t s32x_read_eeprom_i2c_low_w(uint32_t address, void *context)
{
	genesis_context *gen = eeprom_gen(context);
	if (s32x_windows(gen)) {
		return 0xFFFF;
	}
	return (s32x_cart_word(gen, address & ~1u) & ~1) | get_sda(&gen->eeprom);
}

uint8_t s32x_read_eeprom_i2c_low_b(uint32_t address, void *context)
{
	uint16_t word = s32x_read_eeprom_i2c_low_w(address & ~1u, context);
	return (address & 1) ? word : word >> 8;
}
