// The serial EEPROM of cartridges: a 24Cxx-style chip as a bit-level state
// machine over SDA and SCL. Component: i2c.
#include "genesis/i2c.h"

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
