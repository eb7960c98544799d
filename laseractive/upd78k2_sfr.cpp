// The uPD78237's special function registers at 0xFF00-0xFFFF: the read and
// write handlers of the memory-map row the machine lays over them, with the
// peripheral updates, port callbacks and trace lines of each register. SP and
// the PSW are not here; only their own instructions reach them.
// Component: upd78k2.
#include "core/util.h"
#include "laseractive/upd78k2.h"
#include "laseractive/upd78k2_access.h"

// Turns byte accesses to the register window into reads and changes of one upd78k2_context, which
// arrives as the untyped data pointer. Two switches on the offset do the decoding, one per
// direction, and a 16-bit register takes two neighbouring offsets, low byte at the even one.
// Writes to the timers, the serial unit and the request, mask and priority registers run an
// upd78k2_update_ call first, then store, then call upd78k2_calc_next_int. That order keeps time
// already elapsed under the old settings and lets the next interrupt be worked out from the new
// ones. Port accesses also pass through optional machine callbacks.
static char const component[] = "upd78237";

static void set_low(uint16_t *reg, uint8_t value)
{
	*reg = (uint16_t)((*reg & 0xFF00) | value);
}

// Keeps the low byte: 0x1234 with value 0xAB becomes 0xAB34. It shares its signature with set_low
// so that the write handler can pick either by the offset's lowest bit.
static void set_high(uint16_t *reg, uint8_t value)
{
	*reg = (uint16_t)((*reg & 0x00FF) | value << 8);
}

// An odd offset selects the high byte: for 0x1234, offset 0x10 gives 0x34 and 0x11 gives 0x12.
static uint8_t byte_of(uint16_t reg, uint32_t offset)
{
	return (uint8_t)(offset & 1 ? reg >> 8 : reg);
}

// Called before port_in is sampled, so a callback that refreshes the pins affects the same read.
// Without a callback the last stored pin levels are used.
static void tell_read(upd78k2_context *context, uint8_t port)
{
	if (context->io_read) {
		context->io_read(context, port);
	}
}

static void tell_write(upd78k2_context *context, uint8_t port, uint8_t value, uint8_t mode)
{
	if (context->io_write) {
		context->io_write(context, port, value, mode);
	}
}

// Reading can change state: several cases catch up a peripheral or call the machine before they
// return a value.
uint8_t upd78237_sfr_read(uint32_t offset, void *data)
{
	upd78k2_context *context = (upd78k2_context *)data;
	switch (offset) {
	case 0x00:
	case 0x04:
	case 0x05:
	case 0x06:
		// These ports return the latch as last written, without asking the machine.
		return context->port_out[offset];
	case 0x01:
	case 0x03: {
		// Input bits (PM set) read the pins, output bits the latch.
		tell_read(context, (uint8_t)offset);
		uint8_t mode = context->pm[offset];
		// With mode 0xF0, latch 0x5A and pins 0xC3, the latch gives 0x0A and the pins 0xC0, so the
		// read returns 0xCA.
		return (uint8_t)((context->port_out[offset] & ~mode) | (context->port_in[offset] & mode));
	}
	case 0x02:
		// Edge state is caught up before the callback runs, since the callback may change the pin
		// levels.
		upd78k2_update_edge(context);
		tell_read(context, 2);
		return context->port_in[2];
	case 0x07:
		tell_read(context, 7);
		return context->port_in[7];
	case 0x10:
	case 0x11:
		return byte_of(context->cr00, offset);
	case 0x12:
	case 0x13:
		return byte_of(context->cr01, offset);
	case 0x14:
		return context->cr10;
	case 0x1C:
		return context->cr11;
	case 0x21:
	case 0x26:
		return context->pm[offset - 0x20];
	case 0x5D:
		upd78k2_update_timer0(context);
		trace_message(component, "TMC0 Read: %02X\n", context->tmc0);
		return context->tmc0;
	case 0x5F:
		upd78k2_update_timer1(context);
		trace_message(component, "TMC1 Read: %02X\n", context->tmc1);
		return context->tmc1;
	case 0x80:
		return context->csim;
	case 0x86:
		upd78k2_update_sio(context);
		return context->sio_data;
	case 0xC4:
		return context->mm;
	case 0xE0:
	case 0xE1:
		// Catching up first lets requests that fell due since the last update show in the flags.
		upd78k2_update_peripherals(context);
		return byte_of(context->if0, offset);
	case 0xE4:
	case 0xE5:
		return byte_of(context->mk0, offset);
	case 0xE8:
	case 0xE9:
		return byte_of(context->pr0, offset);
	case 0xEC:
	case 0xED:
		return byte_of(context->ism0, offset);
	case 0xF4:
		return context->intm0;
	case 0xF5:
		return context->intm1;
	case 0xF8:
		return context->ist;
	}
	// Offsets without a case change nothing and read as all ones.
	warning("Unhandled uPD78237 SFR read %02X\n", offset);
	return 0xFF;
}

// A pending transition whose pin changes edge mode is judged again by the new
// mode; pins whose field is unchanged keep what they had.
static void write_edge_modes(upd78k2_context *context, uint8_t intm0, uint8_t intm1)
{
	for (int pin = 0; pin < 7; pin++) {
		// A pin with no pending transition has nothing to judge again.
		if (context->p2_cycle[pin] == UPD78K2_NEVER) {
			continue;
		}
		uint8_t old_mode = upd_edge_mode(context->intm0, context->intm1, pin);
		uint8_t new_mode = upd_edge_mode(intm0, intm1, pin);
		// Pin 0 is compared by the raw low two bits of INTM0, so a change there causes a new
		// judgement whatever upd_edge_mode returns.
		if (pin == 0) {
			old_mode = context->intm0 & 3;
			new_mode = intm0 & 3;
		}
		if (old_mode != new_mode) {
			context->p2_int[pin] = upd_edge_raises(upd_edge_mode(intm0, intm1, pin), context->p2_level[pin]);
		}
	}
	// Stored only after the loop, which needs the old registers for its comparison.
	context->intm0 = intm0;
	context->intm1 = intm1;
	upd78k2_calc_next_int(context);
}

static void write_csim(upd78k2_context *context, uint8_t value)
{
	uint32_t divider = context->opts->gen.clock_divider;
	// Must come before sio_period, sio_bits and csim change, so that the catch-up still works with
	// the old settings.
	upd78k2_update_sio(context);
	trace_message(component, "CSIM CTXE: %X, CRXE: %X, WUP: %X, MOD1: %X, CLS: %X\n",
	              value >> 7, value >> 6 & 1, value >> 5 & 1, value >> 3 & 1, value & 3);
	switch (value & 3) {
	case 3:
		context->sio_period = 16 * divider;
		break;
	case 2:
		context->sio_period = 64 * divider;
		break;
	case 1:
		warning("Timer 3 mode for SIO not yet supported!\n");
		context->sio_period = 64 * divider;
		break;
	case 0:
		// Clock select 0 leaves sio_period as it was. The callback runs before csim is stored and
		// before the bit count below changes.
		if (context->sio_extclock) {
			context->sio_extclock(context);
		}
		break;
	}
	uint8_t old = context->csim;
	// Only a rising bit 6 loads a new count: 0x00 to 0x40 gives 8 bits. Clearing both enables, as
	// in 0xC0 to 0x00, drops the transfer, while 0xC0 to 0x80 keeps the bits still left.
	if ((value & 0x40) && !(old & 0x40)) {
		context->sio_bits = 8;
	} else if (!(value & 0xC0) && (old & 0xC0)) {
		context->sio_bits = 0;
	}
	context->csim = value;
	upd78k2_calc_next_int(context);
}

static void write_sio(upd78k2_context *context, uint8_t value)
{
	upd78k2_update_sio(context);
	context->sio_data = value;
	// With bit 7 clear the byte is just stored and the bit count stays. With it set, the count is
	// loaded before the external clock callback, which can therefore see the transfer as started.
	if (context->csim & 0x80) {
		context->sio_bits = 8;
		if (!(context->csim & 3) && context->sio_extclock) {
			context->sio_extclock(context);
		}
	}
	upd78k2_calc_next_int(context);
}

// Returns the context on every path, unhandled offsets included.
void *upd78237_sfr_write(uint32_t offset, void *data, uint8_t value)
{
	upd78k2_context *context = (upd78k2_context *)data;
	switch (offset) {
	case 0x00:
	case 0x01:
	case 0x03:
	case 0x04:
	case 0x05:
	case 0x06:
		// The machine sees the new value before the latch holds it.
		upd78k2_update_sio(context);
		trace_message(component, "P%X: %02X\n", offset, value);
		tell_write(context, (uint8_t)offset, value, context->pm[offset]);
		context->port_out[offset] = value;
		return context;
	case 0x10:
	case 0x11:
	case 0x12:
	case 0x13:
		// Each half takes effect by itself: writing 0x12 to offset 0x13 turns a cr01 of 0xFFFF
		// into 0x12FF, and the next interrupt is worked out from that value until the other half
		// arrives.
		upd78k2_update_timer0(context);
		if (offset & 1) {
			set_high(offset < 0x12 ? &context->cr00 : &context->cr01, value);
		} else {
			set_low(offset < 0x12 ? &context->cr00 : &context->cr01, value);
		}
		upd78k2_calc_next_int(context);
		return context;
	case 0x14:
	case 0x1C:
		upd78k2_update_timer1(context);
		*(offset == 0x14 ? &context->cr10 : &context->cr11) = value;
		upd78k2_calc_next_int(context);
		return context;
	case 0x20:
	case 0x21:
	case 0x23:
	case 0x25:
	case 0x26: {
		uint8_t port = (uint8_t)(offset - 0x20);
		trace_message(component, "PM%X: %02X\n", port, value);
		// A mode change is reported like a port write, with the unchanged latch and the new mode.
		// The callback runs before pm is updated, so pm still holds the old mode there.
		tell_write(context, port, context->port_out[port], value);
		context->pm[port] = value;
		return context;
	}
	case 0x30:
		upd78k2_update_timer0(context);
		context->crc0 = value;
		trace_message(component, "CRC0 CLR01: %X, MOD: %X, Other: %X\n", value >> 3 & 1, value >> 6, value & 0x37);
		upd78k2_calc_next_int(context);
		return context;
	case 0x32:
		upd78k2_update_timer1(context);
		context->crc1 = value;
		trace_message(component, "CRC1 CLR11: %X, CM: %X, CLR10: %X\n", value >> 3 & 1, value >> 2 & 1, value >> 1 & 1);
		upd78k2_calc_next_int(context);
		return context;
	case 0x40:
		context->puo = value;
		trace_message(component, "PUO: %02X\n", value);
		return context;
	case 0x43:
		context->pmc3 = value;
		trace_message(component, "PMC3 TO: %X, SO: %X, SCK: %X, TxD: %X, RxD: %X\n",
		              value >> 4, value >> 3 & 1, value >> 2 & 1, value >> 1 & 1, value & 1);
		return context;
	case 0x5D:
		upd78k2_update_timer0(context);
		context->tmc0 = value;
		trace_message(component, "TMC0 CE0: %X, OVF0: %X - TM3 CE3: %X\n", value >> 3 & 1, value >> 2 & 1, value >> 7);
		// Clearing bit 3 zeroes the count, so 0x04 resets tm0 while 0x08 leaves it as the catch-up
		// left it.
		if (!(value & 0x08)) {
			context->tm0 = 0;
		}
		upd78k2_calc_next_int(context);
		return context;
	case 0x5E:
		upd78k2_update_timer1(context);
		context->prm1 = value;
		trace_message(component, "PRM1: %02X\n", value);
		upd78k2_calc_next_int(context);
		return context;
	case 0x5F:
		upd78k2_update_timer1(context);
		context->tmc1 = value;
		// Only bit 3 resets tm1; bit 7 has no such effect here.
		if (!(value & 0x08)) {
			context->tm1 = 0;
		}
		trace_message(component, "TMC1 CE2: %X, OVF2: %X, CMD2: %X, CE1: %X, OVF1: %X\n",
		              value >> 7, value >> 6 & 1, value >> 5 & 1, value >> 3 & 1, value >> 2 & 1);
		upd78k2_calc_next_int(context);
		return context;
	case 0x80:
		write_csim(context, value);
		return context;
	case 0x86:
		write_sio(context, value);
		return context;
	case 0xC4:
		context->mm = value;
		return context;
	case 0xE0:
	case 0xE1:
		// Requests already due are brought in before the program's value replaces the byte, so a
		// later catch-up does not have to raise them over it.
		upd78k2_update_peripherals(context);
		(offset & 1 ? set_high : set_low)(&context->if0, value);
		upd78k2_calc_next_int(context);
		return context;
	case 0xE4:
	case 0xE5:
		upd78k2_update_peripherals(context);
		(offset & 1 ? set_high : set_low)(&context->mk0, value);
		if (offset & 1) {
			trace_message(component, "MK0: %04X (hi: %02X)\n", context->mk0, value);
		} else {
			trace_message(component, "MK0: %04X (low: %02X)\n", context->mk0, value);
		}
		upd78k2_calc_next_int(context);
		return context;
	case 0xE8:
	case 0xE9:
		upd78k2_update_peripherals(context);
		(offset & 1 ? set_high : set_low)(&context->pr0, value);
		trace_message(component, "PR0: %04X\n", context->pr0);
		upd78k2_calc_next_int(context);
		return context;
	case 0xEC:
	case 0xED:
		(offset & 1 ? set_high : set_low)(&context->ism0, value);
		trace_message(component, "ISM0: %04X\n", context->ism0);
		return context;
	case 0xF4:
		// Transitions up to now are handled under the old modes before write_edge_modes judges the
		// pending ones again.
		upd78k2_update_edge(context);
		trace_message(component, "INTM0: %02X\n", value);
		write_edge_modes(context, value, context->intm1);
		return context;
	case 0xF5:
		upd78k2_update_edge(context);
		trace_message(component, "INTM1: %02X\n", value);
		// The other register is passed with its current value, so only fields held in INTM1 can
		// differ.
		write_edge_modes(context, context->intm0, value);
		return context;
	case 0xF8:
		context->ist = value;
		return context;
	}
	// The value is dropped and no state changes.
	warning("Unhandled uPD78237 SFR write %02X: %02X\n", offset, value);
	return context;
}
