// The Intel 8255 parallel interface: mode words, port C bit set/reset and the
// status bits of the strobed modes, reported through the owner's callbacks.
// Component: i8255.
#include "sms/i8255.h"

#include "core/serialize.h"

// Control word bits.
enum {
	CTRL_MODE_SET    = 0x80,
	CTRL_A_MODE2     = 0x40,
	CTRL_A_MODES     = 0x60,   // 00 mode 0, 01 mode 1, 1x mode 2
	CTRL_A_INPUT     = 0x10,
	CTRL_C_HI_INPUT  = 0x08,
	CTRL_B_MODE1     = 0x04,
	CTRL_B_INPUT     = 0x02,
	CTRL_C_LO_INPUT  = 0x01,
};

// Port C bits of the strobed modes.
enum {
	PC_OBF_A  = 0x80,   // output buffer full A, active low
	PC_IBF_A  = 0x20,   // input buffer full A
	PC_INTR_A = 0x08,
	PC_B_BITS = 0x03,   // INTR B and buffer full B
};

// Without an output callback the value is dropped.
static void report(i8255 *chip, uint32_t cycle, uint32_t port, uint8_t value)
{
	if (chip->output_updated) {
		chip->output_updated(chip, cycle, port, value);
	}
}

// Bits that are not outputs go out as 0: a latch of 0xE8 under the mode 2 mask 0xA8 is reported as
// 0xA8. In the strobed modes rebuild_masks gives a mask that is not 0, so those paths call this
// without testing it.
static void report_c(i8255 *chip, uint32_t cycle)
{
	report(chip, cycle, I8255_PORT_C, chip->latches[2] & chip->portc_out_mask);
}

void i8255_init(i8255 *chip, i8255_out_fun output_updated, i8255_in_fun input_poll)
{
	chip->latches[0] = chip->latches[1] = chip->latches[2] = 0;
	chip->input_latch = 0;
	chip->control = 0x1B;
	chip->portc_write_mask = 0xFF;
	// No port C bit counts as an output yet, so a port C write before the first mode word changes
	// the latch without a callback.
	chip->portc_out_mask = 0;
	chip->output_updated = output_updated;
	chip->input_poll = input_poll;
}

// The two port C masks follow from the mode word alone.
static void rebuild_masks(i8255 *chip)
{
	uint8_t c = chip->control;
	uint8_t write, out;
	bool a_mode0 = !(c & CTRL_A_MODES);
	// Mode 2 is tested first because it holds whatever bit 0x20 says. Bits 7, 5 and 3 are then
	// status outputs, and of the upper half the CPU can change only bits 6 and 4.
	if (c & CTRL_A_MODE2) {
		write = 0x50;
		out = 0xA8;
	} else if (c & 0x20) {
		if (c & CTRL_A_INPUT) {
			write = 0xD0;
			out = (c & CTRL_C_HI_INPUT) ? 0x28 : 0xE8;
		} else {
			write = 0x00;
			out = 0xF8;
		}
	} else {
		write = 0xF0;
		out = (c & CTRL_C_HI_INPUT) ? 0x00 : 0xF0;
	}
	if (c & CTRL_B_MODE1) {
		write |= 0x04;
		out |= 0x03;
		// In group A mode 0 bit 3 is a plain lower-half line.
		if (a_mode0 && !(c & CTRL_C_LO_INPUT)) {
			write |= 0x08;
			out |= 0x08;
		}
	} else if (!(c & CTRL_C_LO_INPUT)) {
		// Bit 3 already carries INTR A when group A is strobed, so only bits 0 to 2 are added
		// then.
		uint8_t lower = (out & 0x08) ? 0x07 : 0x0F;
		write |= lower;
		out |= lower;
	}
	chip->portc_write_mask = write;
	chip->portc_out_mask = out;
}

static void write_control(i8255 *chip, uint8_t value, uint32_t cycle)
{
	// With bit 7 clear the byte changes one port C bit: bits 1 to 3 pick it and bit 0 is its new
	// value, so 0x0D sets bit 6. A bit outside the write mask is left alone, with no callback.
	if (!(value & CTRL_MODE_SET)) {
		uint8_t bit = 1 << ((value >> 1) & 7);
		if (!(chip->portc_write_mask & bit)) {
			return;
		}
		if (value & 1) {
			chip->latches[2] |= bit;
		} else {
			chip->latches[2] &= ~bit;
		}
		if (chip->portc_out_mask) {
			report_c(chip, cycle);
		}
		return;
	}
	// Taken before control is overwritten, since latches are cleared only where a group's mode
	// changes. 0x9B after the power-on 0x1B differs in bit 7 alone, so the latches are kept.
	uint8_t changed = value ^ chip->control;
	if (changed & CTRL_A_MODES) {
		chip->latches[2] &= 0x0F;
		chip->latches[0] = 0;
	}
	if (changed & CTRL_B_MODE1) {
		chip->latches[1] = 0;
		// Bit 3 is kept when the new mode word strobes group A, because it is INTR A then.
		chip->latches[2] &= (value & CTRL_A_MODES) ? ~0x07 : ~0x0F;
	}
	chip->control = value;
	rebuild_masks(chip);
}

void i8255_write(uint32_t port, i8255 *chip, uint8_t value, uint32_t cycle)
{
	uint8_t c = chip->control;
	switch (port & 3) {
	case I8255_PORT_A:
		chip->latches[0] = value;
		if ((c & (CTRL_A_MODE2 | CTRL_A_INPUT)) == CTRL_A_INPUT) {
			return;
		}
		if (c & CTRL_A_MODES) {
			chip->latches[2] &= ~PC_OBF_A;
			// In mode 2 both directions share INTR A, so a write must not drop it while an unread
			// input byte is waiting.
			if (!((c & CTRL_A_MODE2) && (chip->latches[2] & PC_IBF_A))) {
				chip->latches[2] &= ~PC_INTR_A;
			}
			report_c(chip, cycle);
		}
		if (!(c & CTRL_A_MODE2)) {
			report(chip, cycle, I8255_PORT_A, value);
		}
		return;
	case I8255_PORT_B:
		if (c & CTRL_B_INPUT) {
			return;
		}
		chip->latches[1] = value;
		if (c & CTRL_B_MODE1) {
			chip->latches[2] &= ~PC_B_BITS;
			report_c(chip, cycle);
		}
		report(chip, cycle, I8255_PORT_B, value);
		return;
	case I8255_PORT_C:
		// Bits outside the write mask keep their state: with mask 0x50, writing 0x4F over 0xA8
		// gives 0xE8.
		chip->latches[2] = (chip->latches[2] & ~chip->portc_write_mask) | (value & chip->portc_write_mask);
		if (chip->portc_out_mask) {
			report_c(chip, cycle);
		}
		return;
	default:
		write_control(chip, value, cycle);
		return;
	}
}

static uint8_t poll(i8255 *chip, uint32_t cycle, uint32_t port)
{
	return chip->input_poll ? chip->input_poll(chip, cycle, port) : 0xFF;
}

uint8_t i8255_read(uint32_t port, i8255 *chip, uint32_t cycle)
{
	uint8_t c = chip->control;
	switch (port & 3) {
	case I8255_PORT_A:
		if (!(c & CTRL_A_MODES)) {
			return (c & CTRL_A_INPUT) ? poll(chip, cycle, I8255_PORT_A) : chip->latches[0];
		}
		if (!(c & (CTRL_A_MODE2 | CTRL_A_INPUT))) {
			return chip->input_latch;
		}
		chip->latches[2] &= ~PC_IBF_A;
		if (!((c & CTRL_A_MODE2) && !(chip->latches[2] & PC_OBF_A))) {
			chip->latches[2] &= ~PC_INTR_A;
		}
		report_c(chip, cycle);
		return chip->input_latch;
	case I8255_PORT_B:
		if (!(c & CTRL_B_INPUT)) {
			return chip->latches[1];
		}
		if (c & CTRL_B_MODE1) {
			chip->latches[2] &= ~PC_B_BITS;
			report_c(chip, cycle);
			return chip->latches[1];
		}
		return poll(chip, cycle, I8255_PORT_B);
	case I8255_PORT_C:
		return chip->latches[2];
	default:
		return 0xFF;
	}
}

void i8255_serialize(i8255 const *chip, serialize_buffer *buf)
{
	save_buffer8(buf, chip->latches, sizeof(chip->latches));
	save_int8(buf, chip->input_latch);
	save_int8(buf, chip->control);
	save_int8(buf, chip->portc_write_mask);
	save_int8(buf, chip->portc_out_mask);
}

bool i8255_deserialize(deserialize_buffer *buf, i8255 *chip)
{
	// The bytes come in the order i8255_serialize writes them. The callbacks and the data pointer
	// are not saved and stay as they are.
	uint8_t bytes[7];
	load_buffer8(buf, bytes, sizeof(bytes));
	if (buf->short_read) {
		return false;
	}
	for (int i = 0; i < 3; i++) {
		chip->latches[i] = bytes[i];
	}
	chip->input_latch = bytes[3];
	chip->control = bytes[4];
	chip->portc_write_mask = bytes[5];
	chip->portc_out_mask = bytes[6];
	return true;
}
