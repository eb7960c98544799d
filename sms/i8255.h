// The Intel 8255 parallel interface at the level the SC-3000 needs: three
// ports, the control register and the port C status bits of the strobed
// modes. The chip has no clock; every access carries the CPU's cycle through
// to its owner's callbacks. Component: i8255.
#pragma once
#include <cstdint>

struct i8255;
// The chip drives `value` on output port `port` (0 A, 1 B, 2 C; C masked
// with portc_out_mask).
typedef void (*i8255_out_fun)(i8255 *chip, uint32_t cycle, uint32_t port, uint8_t value);
// The owner's value of input port `port` (0 A, 1 B).
typedef uint8_t (*i8255_in_fun)(i8255 *chip, uint32_t cycle, uint32_t port);

// Allocated zeroed by its owner, set up by i8255_init.
struct i8255 {
	uint8_t       latches[3];        // output latches of ports A, B, C
	uint8_t       input_latch;       // port A strobed-input latch; nothing loads it here (0)
	uint8_t       control;           // last mode word; 0x1B at power-on (all inputs, mode 0)
	uint8_t       portc_write_mask;  // port C bits the CPU may change
	uint8_t       portc_out_mask;    // port C bits that are outputs
	i8255_out_fun output_updated;
	i8255_in_fun  input_poll;
	void         *data;              // the owner's record
};

enum { I8255_PORT_A = 0, I8255_PORT_B = 1, I8255_PORT_C = 2, I8255_CONTROL = 3 };

void    i8255_init(i8255 *chip, i8255_out_fun output_updated, i8255_in_fun input_poll);
void    i8255_write(uint32_t port, i8255 *chip, uint8_t value, uint32_t cycle);
// The byte read; 0xFF for the control port.
uint8_t i8255_read(uint32_t port, i8255 *chip, uint32_t cycle);

struct serialize_buffer;
struct deserialize_buffer;
// The chip's part of its owner's save-state section (7 bytes): latches A-C,
// the input latch, the mode word and the two port C masks (saved, since the
// power-on masks are not the ones the power-on mode word gives). Every byte
// value is one the chip can hold; the reader changes the chip only when all
// seven bytes were there.
void    i8255_serialize(i8255 const *chip, serialize_buffer *buf);
bool    i8255_deserialize(deserialize_buffer *buf, i8255 *chip);
