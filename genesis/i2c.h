// The serial (I2C, 24Cxx-style) EEPROM of cartridges: the chip's bit-level
// state machine over SDA and SCL, the 68000 handlers of its pin rows and the
// forms used on the 32X. Component: i2c.
#pragma once
#include <cstdint>

struct eeprom_map;
struct genesis_context;

// Transfer states of the chip.
enum {
	I2C_IDLE           = 0,   // waiting for a START
	I2C_START          = 1,   // shifting in the device byte
	I2C_DEVICE_ACK     = 2,   // acknowledging it
	I2C_ADDRESS_HI     = 3,   // shifting in address bits 8-15 (chips of 4 KB and more)
	I2C_ADDRESS_HI_ACK = 4,
	I2C_ADDRESS        = 5,   // shifting in address bits 0-7
	I2C_ADDRESS_ACK    = 6,
	I2C_READ           = 7,   // shifting a data byte out
	I2C_READ_ACK       = 8,   // the host acknowledges it
	I2C_WRITE          = 9,   // shifting a data byte in
	I2C_WRITE_ACK      = 10,
};

// One chip; embedded in genesis_context as `eeprom`. Only the contents are
// saved (they are the cartridge's save memory); the transfer state lives on
// in whatever state it was after a state load.
struct eeprom_state {
	uint8_t  *buffer;     // contents (the machine's save_storage)
	uint32_t  size;       // bytes; a power of two of at least 128 in the database
	uint16_t  address;    // current byte address; always below size
	uint8_t   host_sda;   // SDA driven by the 68000, 0 or 1
	uint8_t   slave_sda;  // SDA driven by the chip, 0 or 1 (the line is the AND)
	uint8_t   scl;        // current SCL level
	uint8_t   state;      // I2C_*
	uint8_t   counter;    // bits still to move in the current byte
	uint8_t   latch;      // byte being shifted in or out
};

// Takes the contents over; the lines start idle (SCL low, chip releasing SDA).
void     eeprom_init(eeprom_state *state, uint8_t *buffer, uint32_t size);
// The 68000 drives SDA: with SCL high a fall is a START, a rise a STOP.
void     set_host_sda(eeprom_state *state, uint8_t level);
// The 68000 drives SCL: data moves on the rising edge, the chip sets its
// SDA level on the falling edge.
void     set_scl(eeprom_state *state, uint8_t level);
// The SDA level a reader sees.
uint8_t  get_sda(eeprom_state const *state);
// The pin row holding a 68000 address, or null.
eeprom_map *find_eeprom_map(uint32_t address, genesis_context *gen);

// 68000 handlers of the rows the ROM database builds from its EEPROM entries.
// An address no pin row covers is fatal.
uint16_t read_eeprom_i2c_w(uint32_t address, void *context);
uint8_t  read_eeprom_i2c_b(uint32_t address, void *context);
void    *write_eeprom_i2c_w(uint32_t address, void *context, uint16_t value);
void    *write_eeprom_i2c_b(uint32_t address, void *context, uint8_t value);

// 32X forms: the window forms serve the 32X's 1 MB bank window, the low
// forms the cartridge's plain range; each is active only in its adapter mode.
uint16_t s32x_read_eeprom_i2c_w(uint32_t address, void *context);
uint8_t  s32x_read_eeprom_i2c_b(uint32_t address, void *context);
void    *s32x_write_eeprom_i2c_w(uint32_t address, void *context, uint16_t value);
void    *s32x_write_eeprom_i2c_b(uint32_t address, void *context, uint8_t value);
uint16_t s32x_read_eeprom_i2c_low_w(uint32_t address, void *context);
uint8_t  s32x_read_eeprom_i2c_low_b(uint32_t address, void *context);
void    *s32x_write_eeprom_i2c_low_w(uint32_t address, void *context, uint16_t value);
void    *s32x_write_eeprom_i2c_low_b(uint32_t address, void *context, uint8_t value);
