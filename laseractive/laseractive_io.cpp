// The controller's wiring: port writes, the serial line shared by the PD0178
// and the PD0093A text chip, the SHAKE handshake on P2.2, and the pad feeding
// front-panel keys (P7) and timed remote frames (P2.1). Component: laseractive.
#include <cstdio>

#include "core/util.h"
#include "laseractive/laseractive.h"
#include "laseractive/upd78k2.h"

namespace {

// Connects the CPU's port and serial callbacks to the devices around it. Port 0 chooses which chip
// a serial byte reaches, and port 6 moves the controller's side of SHAKE. SHAKE and the remote
// signal are chains of scheduled port 2 transitions: a callback runs at an edge, works out the
// next one and schedules it. Port writes must arrive here before the CPU stores the new latch and
// mode, because old and new values are compared to find edges.
char const component[] = "laseractive";

enum : uint8_t {
	CSIM_CTXE = 0x80,
	CSIM_CRXE = 0x40,
	CSIM_CLS  = 0x03,
	SEL_PD0178 = 0x02,   // P0 bit 1: 1 PD0178, 0 PD0093A
	SHAKE_BIT  = 0x80,   // P6 / PM6 bit 7
	PIN_IR     = 1,
	PIN_SHAKE  = 2,
};

enum : uint32_t {
	EXT_CLOCK_PERIOD = 24,
	IR_UNIT          = 300,
	IR_LEADER        = 102600,
	IR_LEADER_GAP    = 51300,
	IR_PULSE         = 6300,
	IR_ONE_GAP       = 19200,
	IR_ZERO_GAP      = 6300,
	IR_REPEAT_GAP    = 456000,
	IR_LAST          = 67,
};

laseractive *machine_of(upd78k2_context *cpu)
{
	return (laseractive *)cpu->system;
}

// Prints from position 0 up to the write position, not just the latest bytes. The buffer fits the
// 15-character prefix plus four characters, as in "(7F)", for each of 256 bytes.
void trace_text(laseractive *la)
{
	char line[16 + LASERACTIVE_TEXT_SIZE * 4 + 4];
	int  len = snprintf(line, sizeof(line), "PD0093A write: ");
	for (uint32_t i = 0; i < la->text_pos && i < LASERACTIVE_TEXT_SIZE; i++) {
		uint8_t b = la->text[i];
		if (i > 0 && b >= 0x21 && b <= 0x7F) {
			line[len++] = b == 0x60 ? ':' : b == 0x7F ? ' ' : (char)b;
		} else {
			len += snprintf(line + len, sizeof(line) - len, "(%02X)", b);
		}
	}
	line[len] = 0;
	trace_message(component, "%s<|\n", line);
}

void set_extclock(upd78k2_context *cpu, bool running)
{
	trace_message(component, running ? "sio_extclock running\n" : "sio_extclock stopped\n");
	cpu->sio_period = running ? (uint32_t)EXT_CLOCK_PERIOD : 0u;
}

// Compares the SHAKE line before and after the write. A pin set as input counts as high unless the
// PD0178 holds the line low, so switching from input to output 0 is a falling edge while
// shake_level is 1 and no edge while it is 0.
void write_port6(laseractive *la, upd78k2_context *cpu, uint8_t value, uint8_t mode)
{
	pd0178  *link = &la->pd0178;
	uint8_t  old = (uint8_t)((cpu->pm[6] & 0xF0) | cpu->port_out[6]);
	// Link events due by now can change shake_level, which is tested below, and pd0178_shake_high
	// counts from the link's own cycle.
	pd0178_run(link, cpu->cycles);
	uint8_t  now = (uint8_t)((mode & 0xF0) | value);
	if (!link->shake_level) {
		if (cpu->pm[6] & SHAKE_BIT) {
			old &= (uint8_t)~SHAKE_BIT;
		}
		if (mode & SHAKE_BIT) {
			now &= (uint8_t)~SHAKE_BIT;
		}
	}
	trace_message(component, "Port 6: old %02X, new %02X, value: %02X, mode: %02X\n", old, now, value, mode);
	if ((old ^ now) & SHAKE_BIT) {
		uint8_t level = now >> 7;
		trace_message(component, "Mode controller changed SHAKE %d\n", level);
		// A byte is waiting on the external clock. That clock runs while the PD0178 has SHAKE high
		// and the controller holds it low, so this edge can start or stop it.
		if (cpu->sio_bits && !(cpu->csim & CSIM_CLS)) {
			set_extclock(cpu, link->shake_level && !level);
			upd78k2_calc_next_int(cpu);
		}
		if (level) {
			pd0178_shake_high(link);
			upd78k2_schedule_port2_transition(cpu, cpu->cycles, PIN_SHAKE, 1, laseractive_next_shake);
		} else {
			// Without a callback the chain of P2.2 edges rests until the controller raises SHAKE
			// again.
			upd78k2_schedule_port2_transition(cpu, cpu->cycles, PIN_SHAKE, 0, nullptr);
		}
	}
}

}  // namespace

// Bit 0 ends up as bit 7, so 0x12 becomes 0x48. The text chip needs this because its bits come in
// the opposite order to sio_data.
uint8_t flip_bits(uint8_t byte)
{
	uint8_t out = 0;
	for (int i = 0; i < 8; i++) {
		out = (uint8_t)(out << 1 | (byte >> i & 1));
	}
	return out;
}

void laseractive_io_write(upd78k2_context *cpu, uint8_t port, uint8_t value, uint8_t mode)
{
	laseractive *la = machine_of(cpu);
	if (port == 0) {
		uint8_t changed = (uint8_t)((value ^ cpu->port_out[0]) & SEL_PD0178);
		if (!changed) {
			return;
		}
		if (!(value & SEL_PD0178)) {
			la->text_address_next = 1;
		} else {
			trace_text(la);
		}
	} else if (port == 6) {
		write_port6(la, cpu, value, mode);
	}
}

// Applies the clock rule of write_port6 to the levels as they stand. Including the mode bit makes
// an input pin count as high, which keeps the clock stopped.
void laseractive_sio_extclock(upd78k2_context *cpu)
{
	laseractive *la = machine_of(cpu);
	set_extclock(cpu, la->pd0178.shake_level && !((cpu->port_out[6] | cpu->pm[6]) & SHAKE_BIT));
}

void laseractive_sio(upd78k2_context *cpu)
{
	laseractive *la = machine_of(cpu);
	uint8_t out = cpu->csim & CSIM_CTXE ? cpu->sio_data : 0xFF;
	uint8_t in = 0xFF;
	if (cpu->port_out[0] & SEL_PD0178) {
		if ((cpu->port_out[6] | cpu->pm[6]) & SHAKE_BIT) {
			trace_message(component, "Unknown SIO write: %02X\n", cpu->sio_data);
		} else {
			// The link catches up first because a SHAKE event on the way can reset byte_count and
			// so change which status byte answers. A result of -1 turns into 0xFF, the same as no
			// reply.
			pd0178_run(&la->pd0178, cpu->sio_next);
			in = (uint8_t)pd0178_transfer_byte(&la->pd0178, out);
			trace_message(component, "Mecha Con write: %02X - read: %02X, index: %d\n", out, in,
			              la->pd0178.byte_count);
		}
	} else {
		uint8_t v = flip_bits(cpu->sio_data);
		// The first byte after selection sets the position and the rest fill memory from there
		// without wrapping: from position 0xFF one byte is stored and later ones are dropped.
		if (la->text_address_next) {
			la->text_address_next = 0;
			la->text_pos = v;
		} else if (la->text_pos < LASERACTIVE_TEXT_SIZE) {
			la->text[la->text_pos++] = v;
		}
	}
	if (cpu->csim & CSIM_CRXE) {
		cpu->sio_data = in;
	}
}

void laseractive_next_shake(upd78k2_context *cpu, uint8_t, uint32_t cycle)
{
	// port_in[2] already holds the new level here. Running the link to this edge first refreshes
	// the time of the opposite edge, which is scheduled next.
	pd0178 *link = &machine_of(cpu)->pd0178;
	pd0178_run(link, cycle);
	if (cpu->port_in[2] >> PIN_SHAKE & 1) {
		trace_message(component, "SHAKE high @ %u, next_transition @ %u\n", cycle, link->next_low);
		upd78k2_schedule_port2_transition(cpu, link->next_low, PIN_SHAKE, 0, laseractive_next_shake);
	} else {
		trace_message(component, "SHAKE low @ %u, next_transition @ %u\n", cycle, link->next_high);
		upd78k2_schedule_port2_transition(cpu, link->next_high, PIN_SHAKE, 1, laseractive_next_shake);
	}
}

// ---- remote and pad ----------------------------------------------------------------

void laseractive_start_ir(laseractive *la, uint16_t code)
{
	upd78k2_context *cpu = la->cpu;
	// A frame in progress is never altered; the new code waits in ir_repeat, replacing an earlier
	// one.
	if (la->ir_code) {
		la->ir_repeat = code;
		return;
	}
	// The frame starts with a falling edge, so a low pin has to be raised first.
	if (!(cpu->port_in[2] >> PIN_IR & 1)) {
		upd78k2_schedule_port2_transition(cpu, cpu->cycles, PIN_IR, 1, nullptr);
	}
	la->ir_count = 0;
	// Setting both makes a held button repeat until its release clears ir_repeat.
	la->ir_code = la->ir_repeat = code;
	upd78k2_schedule_port2_transition(cpu, cpu->cycles, PIN_IR, 0, laseractive_next_ir);
}

// Runs at an edge and times the interval that has just begun. Even counts are low and odd counts
// high: 0 and 1 are the leader, 2 to 65 the 32 bits as pulse and gap, 66 the closing pulse and 67
// the pause before a repeat. Adding to the edge's own cycle keeps late calls from stretching the
// frame.
void laseractive_next_ir(upd78k2_context *cpu, uint8_t, uint32_t cycle)
{
	laseractive *la = machine_of(cpu);
	uint32_t     n = la->ir_count;
	uint32_t     duration;
	if (n == 0) {
		duration = IR_LEADER;
	} else if (n == 1) {
		duration = IR_LEADER_GAP;
	} else if (n == IR_LAST) {
		if (!la->ir_repeat) {
			la->ir_code = 0;
			return;
		}
		la->ir_code = la->ir_repeat;
		duration = IR_REPEAT_GAP;
	} else if (!(n & 1)) {
		duration = IR_PULSE;
	} else {
		// Address, its complement, command, its complement; LSB first.
		uint32_t k = (n - 3) / 2;
		// Code 0x43A8 goes out as A8, 57, 43, BC. At count 9, k is 3 and bit 3 of A8 is 1, so the
		// gap is 19200 cycles.
		uint8_t  byte = k < 16 ? (uint8_t)la->ir_code : (uint8_t)(la->ir_code >> 8);
		if (k & 8) {
			byte = (uint8_t)~byte;
		}
		duration = byte >> (k & 7) & 1 ? IR_ONE_GAP : IR_ZERO_GAP;
	}
	uint8_t level = !(n & 1);
	trace_message(component, "next_ir seq %X, value: %d, count: %d\n", duration / IR_UNIT, level, n);
	la->ir_count = n == IR_LAST ? 0 : n + 1;
	upd78k2_schedule_port2_transition(cpu, cycle + duration, PIN_IR, level, laseractive_next_ir);
}

namespace {

// A row fills one of the two fields; the handlers test key_bit first.
struct pad_row {
	uint8_t  key_bit;   // P7 input bit of a front-panel key, or 0
	uint16_t ir;        // remote code, or 0
};
// Pad buttons 5-12.
pad_row const pad_rows[8] = {
	{0x40, 0}, {0x80, 0}, {0x10, 0}, {0x20, 0},
	{0, 0x43A8}, {0, 0x5FA8}, {0, 0x5EA8}, {0, 0x1CA8},
};

pad_row const *pad_lookup(uint8_t pad, uint8_t button)
{
	if (pad != 1 || button < 5 || button > 12) {
		return nullptr;
	}
	return &pad_rows[button - 5];
}

}  // namespace

void laseractive_gamepad_down(system_header *sys, uint8_t pad, uint8_t button)
{
	laseractive   *la = (laseractive *)sys;
	pad_row const *row = pad_lookup(pad, button);
	if (!row) {
		return;
	}
	if (row->key_bit) {
		la->cpu->port_in[7] &= (uint8_t)~row->key_bit;
	} else {
		laseractive_start_ir(la, row->ir);
	}
}

void laseractive_gamepad_up(system_header *sys, uint8_t pad, uint8_t button)
{
	laseractive   *la = (laseractive *)sys;
	pad_row const *row = pad_lookup(pad, button);
	if (!row) {
		return;
	}
	// Keys are active low, so release sets the bit. A remote code is cancelled only if it is still
	// the one queued, so letting go of an older button does not stop a newer one.
	if (row->key_bit) {
		la->cpu->port_in[7] |= row->key_bit;
	} else if (la->ir_repeat == row->ir) {
		la->ir_repeat = 0;
	}
}
