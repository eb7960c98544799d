// The Mega Mouse and the Saturn and XBAND keyboards on a controller port:
// their nibble exchanges clocked by TH and TR, the key-event ring and the host
// mouse and keyboard input. Component: io.
#include <cstring>

#include "core/serialize.h"
#include "core/util.h"
#include "genesis/io.h"

// ---- mouse -------------------------------------------------------------------

// Master clocks the mouse takes to present nibble n after TR asks for it;
// any later nibble takes the last entry.
static const uint32_t mouse_delays[8] = {784, 840, 672, 924, 728, 672, 784, 672};

// A difference beyond one byte's reach sets the overflow bit of its axis.
enum { MOUSE_MAX_DELTA = 255 };

// Settles the nibble that TR asked for once its cycle has come. The write, read and adjust hooks
// call this first, so the count catches up lazily. Setting CYCLE_NEVER keeps one request from
// counting twice.
static void mouse_check_ready(io_port *port, uint32_t cycle)
{
	if (cycle < port->device.mouse.ready_cycle) {
		return;
	}
	port->device.mouse.ready_cycle = CYCLE_NEVER;
	// The position is frozen as nibble 3 appears, so the flags and the delta nibbles describe one
	// movement even if the host moves the mouse meanwhile.
	if (++port->device.mouse.tx_count == 3) {
		port->device.mouse.latched_x = port->device.mouse.cur_x;
		port->device.mouse.latched_y = port->device.mouse.cur_y;
	}
}

// "mouse.1" gives mouse_number 1; one digit is read. The caller must pass a string that starts
// with "mouse", as the prefix is skipped here, not compared. A bad format returns before
// io_change_device and leaves the port as it was.
static bool mouse_parse(io_port *port, char const *device)
{
	char const *rest = device + strlen("mouse");
	if (rest[0] != '.' || rest[1] < '0' || rest[1] > '9') {
		return false;
	}
	io_change_device(port, IO_MOUSE);
	port->device.mouse.mouse_number = rest[1] - '0';
	port->device.mouse.cur_x = port->device.mouse.cur_y = 0;
	port->device.mouse.latched_x = port->device.mouse.latched_y = 0;
	port->device.mouse.last_read_x = port->device.mouse.last_read_y = 0;
	port->device.mouse.tx_count = 0;
	port->device.mouse.ready_cycle = CYCLE_NEVER;
	return true;
}

// TH high ends the exchange; with TH low each TR change asks for the next nibble. A second change
// before the first is due replaces its deadline, so the two together advance one nibble.
static void mouse_data_write(io_port *port, uint8_t old_lines, uint8_t new_lines, uint32_t cycle)
{
	mouse_check_ready(port, cycle);
	if (new_lines & IO_TH) {
		// The latched position becomes the base of the next difference. An exchange ended before
		// nibble 3 finds the older latch, which last_read already equals, so its movement is kept
		// for the next one.
		if (port->device.mouse.tx_count) {
			port->device.mouse.last_read_x = port->device.mouse.latched_x;
			port->device.mouse.last_read_y = port->device.mouse.latched_y;
		}
		port->device.mouse.tx_count = 0;
		port->device.mouse.ready_cycle = CYCLE_NEVER;
	} else if ((old_lines ^ new_lines) & IO_TR) {
		uint8_t index = port->device.mouse.tx_count < 7 ? port->device.mouse.tx_count : 7;
		port->device.mouse.ready_cycle = cycle + mouse_delays[index];
	}
}

static uint8_t mouse_data_read(io_port *port, uint32_t cycle)
{
	mouse_check_ready(port, cycle);
	uint8_t lines = io_get_output_value(port, cycle, IO_RISE_DEVICE);
	if (lines & IO_TH) {
		return (lines & IO_TR) ? IO_TL : 0;
	}
	// Differences are taken in 16 bits, so a position that wraps still gives a small step: from
	// 65534 to 2 is 4. The y operands are swapped, so a growing host y gives a negative dy.
	int16_t dx = (int16_t)(port->device.mouse.latched_x - port->device.mouse.last_read_x);
	int16_t dy = (int16_t)(port->device.mouse.last_read_y - port->device.mouse.latched_y);
	uint8_t count = port->device.mouse.tx_count;
	uint8_t data;
	switch (count) {
	case 0: data = 0xB; break;
	case 1:
	case 2: data = 0xF; break;
	// Only eight bits of each difference follow, so sign and overflow go here. With dx 300 (0x12C)
	// and dy -10 this nibble is 4 + 2 = 6, then dx goes out as 2, C and dy as F, 6.
	case 3:
		data = (dy > MOUSE_MAX_DELTA || dy < -MOUSE_MAX_DELTA ? 8 : 0)
		     | (dx > MOUSE_MAX_DELTA || dx < -MOUSE_MAX_DELTA ? 4 : 0)
		     | (dy < 0 ? 2 : 0) | (dx < 0 ? 1 : 0);
		break;
	case 4: data = port->input[0] & 0xF; break;
	case 5: data = (dx >> 4) & 0xF; break;
	case 6: data = dx & 0xF; break;
	case 7: data = (dy >> 4) & 0xF; break;
	default: data = dy & 0xF; break;
	}
	// TL is low for odd counts and high for even ones, so the console sees it flip as each nibble
	// becomes ready.
	return (count & 1 ? 0 : IO_TL) | data;
}

// A due nibble is settled on the old time base first, which leaves only a deadline still ahead to
// shift. CYCLE_NEVER is a marker, not a time, and must stay unshifted.
static void mouse_adjust(io_port *port, uint32_t current_cycle, uint32_t deduction)
{
	mouse_check_ready(port, current_cycle);
	if (port->device.mouse.ready_cycle != CYCLE_NEVER) {
		port->device.mouse.ready_cycle -= deduction;
	}
}

static void mouse_serialize(io_port *port, serialize_buffer *buf)
{
	save_int32(buf, port->device.mouse.ready_cycle);
	save_int16(buf, port->device.mouse.last_read_x);
	save_int16(buf, port->device.mouse.last_read_y);
	save_int16(buf, port->device.mouse.latched_x);
	save_int16(buf, port->device.mouse.latched_y);
	save_int8(buf, port->device.mouse.tx_count);
}

static void mouse_deserialize(deserialize_buffer *buf, io_port *port)
{
	port->device.mouse.ready_cycle = load_int32(buf);
	port->device.mouse.last_read_x = load_int16(buf);
	port->device.mouse.last_read_y = load_int16(buf);
	port->device.mouse.latched_x = load_int16(buf);
	port->device.mouse.latched_y = load_int16(buf);
	port->device.mouse.tx_count = load_int8(buf);
}

io_device_kind const io_mouse_kind = {
	mouse_parse, nullptr, mouse_data_write, mouse_data_read, mouse_adjust,
	nullptr, nullptr, nullptr, mouse_serialize, mouse_deserialize, nullptr,
};

// The first mouse with the number wins, on a port or behind a Sega tap. A tap's ports pointer is
// null once its sub-ports were handed over, hence the check.
static io_port *find_mouse(io_port *ports, uint8_t mouse_number)
{
	for (int i = 0; i < 3; i++) {
		io_port *port = ports + i;
		if (port->device_type == IO_MOUSE && port->device.mouse.mouse_number == mouse_number) {
			return port;
		}
		if (port->device_type == IO_SEGA_MULTI && port->device.sega_multi.ports) {
			for (int j = 0; j < 4; j++) {
				io_port *sub = port->device.sega_multi.ports + j;
				if (sub->device_type == IO_MOUSE && sub->device.mouse.mouse_number == mouse_number) {
					return sub;
				}
			}
		}
	}
	return nullptr;
}

void io_mouse_down(io_port *ports, uint8_t mouse_number, uint8_t button_bits)
{
	io_port *port = find_mouse(ports, mouse_number);
	if (port) {
		port->input[0] |= button_bits & 0xF;
	}
}

void io_mouse_up(io_port *ports, uint8_t mouse_number, uint8_t button_bits)
{
	io_port *port = find_mouse(ports, mouse_number);
	if (port) {
		port->input[0] &= ~(button_bits & 0xF);
	}
}

void io_mouse_motion_absolute(io_port *ports, uint8_t mouse_number, uint16_t x, uint16_t y)
{
	io_port *port = find_mouse(ports, mouse_number);
	if (port) {
		port->device.mouse.cur_x = x;
		port->device.mouse.cur_y = y;
	}
}

// Moves add up until nibble 3 freezes them, so several small moves between two exchanges are sent
// as one sum.
void io_mouse_motion_relative(io_port *ports, uint8_t mouse_number, int32_t dx, int32_t dy)
{
	io_port *port = find_mouse(ports, mouse_number);
	if (port) {
		port->device.mouse.cur_x += dx;
		port->device.mouse.cur_y += dy;
	}
}

// ---- key events ------------------------------------------------------------------

enum { RING_EMPTY = 255, KEY_RELEASE = 0xF000 };

// read_pos is the oldest event or RING_EMPTY, write_pos the next free slot, so equal positions
// mean full, not empty. After a reset the first event goes to slot 0 and leaves read_pos 0 and
// write_pos 1. A full ring drops the new event.
static bool key_store(io_port *port, uint16_t event)
{
	if (port->device.keyboard.write_pos == port->device.keyboard.read_pos) {
		return false;   // eight events wait already
	}
	port->device.keyboard.events[port->device.keyboard.write_pos] = event;
	if (port->device.keyboard.read_pos == RING_EMPTY) {
		port->device.keyboard.read_pos = port->device.keyboard.write_pos;
	}
	port->device.keyboard.write_pos = (port->device.keyboard.write_pos + 1) % IO_KEY_EVENTS;
	return true;
}

static void key_advance(io_port *port)
{
	if (port->device.keyboard.read_pos == RING_EMPTY) {
		return;
	}
	port->device.keyboard.read_pos = (port->device.keyboard.read_pos + 1) % IO_KEY_EVENTS;
	// Catching up with write_pos means the last event is gone; without the marker this would look
	// like a full ring.
	if (port->device.keyboard.read_pos == port->device.keyboard.write_pos) {
		port->device.keyboard.read_pos = RING_EMPTY;
	}
}

// The oldest event, 0 when none waits.
static uint16_t key_oldest(io_port const *port)
{
	uint8_t pos = port->device.keyboard.read_pos;
	return pos == RING_EMPTY ? 0 : port->device.keyboard.events[pos];
}

// Bytes on the wire: a release is sent as 0xF0 and its code.
static uint8_t key_bytes_waiting(io_port const *port)
{
	uint8_t pos = port->device.keyboard.read_pos;
	if (pos == RING_EMPTY) {
		return 0;
	}
	uint8_t bytes = 0;
	// The test follows the step because a full ring starts with pos equal to write_pos. A press
	// and release of 0x1C, stored as 0x001C and 0xF01C, count 1 + 2 = 3 bytes.
	do {
		bytes += port->device.keyboard.events[pos] > 0xFF ? 2 : 1;
		pos = (pos + 1) % IO_KEY_EVENTS;
	} while (pos != port->device.keyboard.write_pos);
	return bytes;
}

static bool is_keyboard(io_port const *port)
{
	return port->device_type == IO_SATURN_KEYBOARD || port->device_type == IO_XBAND_KEYBOARD;
}

static io_port *find_keyboard(io_port *ports)
{
	for (int i = 0; i < 3; i++) {
		if (is_keyboard(ports + i)) {
			return ports + i;
		}
	}
	return nullptr;
}

void io_keyboard_down(io_port *ports, uint8_t scancode)
{
	io_port *port = find_keyboard(ports);
	if (port) {
		key_store(port, scancode);
	}
}

void io_keyboard_up(io_port *ports, uint8_t scancode)
{
	io_port *port = find_keyboard(ports);
	if (port) {
		// The high byte marks a release, so the readers test for an event above 0xFF: 0x1C is
		// stored as 0xF01C.
		key_store(port, KEY_RELEASE | scancode);
	}
}

bool io_has_keyboard(io_port const *ports)
{
	for (int i = 0; i < 3; i++) {
		if (is_keyboard(ports + i)) {
			return true;
		}
	}
	return false;
}

static void keyboard_reset_ring(io_port *port)
{
	port->device.keyboard.read_pos = RING_EMPTY;
	port->device.keyboard.write_pos = 0;
}

// ---- Saturn keyboard ---------------------------------------------------------------

static bool saturn_parse(io_port *port, char const *)
{
	io_change_device(port, IO_SATURN_KEYBOARD);
	keyboard_reset_ring(port);
	return true;
}

// TR changes step the count at once, with no delay. The oldest event is dropped when TH rises, and
// only if nibble 10, the low half of its code, was reached; a shorter exchange leaves it for the
// next one.
static void saturn_data_write(io_port *port, uint8_t old_lines, uint8_t new_lines, uint32_t)
{
	if (new_lines & IO_TH) {
		if (port->device.keyboard.tx_count > 9) {
			key_advance(port);
		}
		port->device.keyboard.tx_count = 0;
	} else if ((old_lines ^ new_lines) & IO_TR) {
		port->device.keyboard.tx_count++;
	}
}

static uint8_t saturn_data_read(io_port *port, uint32_t cycle)
{
	uint8_t lines = io_get_output_value(port, cycle, IO_RISE_DEVICE);
	if (lines & IO_TH) {
		return IO_TL | 0x1;
	}
	uint16_t event = key_oldest(port);
	uint8_t count = port->device.keyboard.tx_count;
	uint8_t data;
	switch (count) {
	case 0: data = 0x1; break;
	case 1: data = 0x3; break;
	case 2: data = 0x4; break;
	case 3:
	case 4:
	case 5: data = 0xF; break;
	case 6: data = 0x8; break;
	case 7: data = 0x0; break;
	// 6 means no event, 7 a release and E a press; the code follows, high half first. The release
	// of 0x1C reads 7, 1, C.
	case 8: data = !event ? 0x6 : event > 0xFF ? 0x7 : 0xE; break;
	case 9: data = (event >> 4) & 0xF; break;
	case 10: data = event & 0xF; break;
	case 11: data = 0x0; break;
	default: data = 0x1; break;
	}
	return (count & 1 ? 0 : IO_TL) | data;
}

static void saturn_serialize(io_port *port, serialize_buffer *buf)
{
	save_int8(buf, port->device.keyboard.tx_count);
}

static void saturn_deserialize(deserialize_buffer *buf, io_port *port)
{
	port->device.keyboard.tx_count = load_int8(buf);
}

io_device_kind const io_saturn_keyboard_kind = {
	saturn_parse, nullptr, saturn_data_write, saturn_data_read, nullptr,
	nullptr, nullptr, nullptr, saturn_serialize, saturn_deserialize, nullptr,
};

// ---- XBAND keyboard ------------------------------------------------------------------

enum { XBAND_UNDECIDED = 0, XBAND_KEYBOARD_SENDS = 1, XBAND_CONSOLE_SENDS = 2 };

// A release goes out as 0xF0 and then its code: after the prefix the event
// keeps only the code.
static void xband_consume(io_port *port)
{
	uint8_t pos = port->device.keyboard.read_pos;
	if (pos == RING_EMPTY) {
		return;
	}
	// Each call uses up one wire byte, not one event: for 0xF01C the first call leaves 0x1C in the
	// slot and the second frees the slot.
	if (port->device.keyboard.events[pos] > 0xFF) {
		port->device.keyboard.events[pos] &= 0xFF;
	} else {
		key_advance(port);
	}
}

static bool xband_parse(io_port *port, char const *)
{
	io_change_device(port, IO_XBAND_KEYBOARD);
	keyboard_reset_ring(port);
	return true;
}

// From count 6 on, even counts carry the high half of a byte and odd ones the low half. A byte is
// used up when the count moves past an odd value or TH rises on one; a half-sent byte stays for
// the next exchange.
static void xband_data_write(io_port *port, uint8_t old_lines, uint8_t new_lines, uint32_t)
{
	if (new_lines & IO_TH) {
		uint8_t count = port->device.keyboard.tx_count;
		if (port->device.keyboard.mode == XBAND_KEYBOARD_SENDS && count > 6 && (count & 1)) {
			xband_consume(port);
		}
		port->device.keyboard.tx_count = 0;
		port->device.keyboard.mode = XBAND_UNDECIDED;
		return;
	}
	if (!((old_lines ^ new_lines) & IO_TR)) {
		return;
	}
	uint8_t count = ++port->device.keyboard.tx_count;
	// The low four lines at the second TR change fix the direction until TH rises: nonzero lets
	// the keyboard send, zero means the console sends.
	if (count == 2) {
		port->device.keyboard.mode = (new_lines & 0xF) ? XBAND_KEYBOARD_SENDS : XBAND_CONSOLE_SENDS;
	}
	if (port->device.keyboard.mode == XBAND_CONSOLE_SENDS) {
		if (count == 6) {
			port->device.keyboard.cmd = (new_lines & 0xF) << 4 | (port->device.keyboard.cmd & 0xF);
		} else if (count == 7) {
			port->device.keyboard.cmd = (port->device.keyboard.cmd & 0xF0) | (new_lines & 0xF);
		}
	} else if (port->device.keyboard.mode == XBAND_KEYBOARD_SENDS && count > 7 && !(count & 1)) {
		xband_consume(port);
	}
}

static uint8_t xband_data_read(io_port *port, uint32_t cycle)
{
	uint8_t lines = io_get_output_value(port, cycle, IO_RISE_DEVICE);
	if (lines & IO_TH) {
		return IO_TL | 0xC;
	}
	uint8_t count = port->device.keyboard.tx_count;
	uint8_t tl = count & 1 ? 0 : IO_TL;
	if (port->device.keyboard.mode == XBAND_CONSOLE_SENDS) {
		return tl | 0xF;
	}
	uint8_t data;
	switch (count) {
	case 0: data = 0x3; break;
	case 1: data = 0x6; break;
	case 2: data = 0x9; break;
	case 3: {
		uint8_t bytes = key_bytes_waiting(port);
		// One more than the bytes waiting, or 0 for none, held to what a nibble can carry: 3 bytes
		// give 4, and eight releases, 16 bytes, give 15.
		data = !bytes ? 0 : bytes + 1 > 15 ? 15 : bytes + 1;
		break;
	}
	case 4:
	case 5: data = 0x0; break;
	default: {
		uint16_t event = key_oldest(port);
		// A release shows its prefix until xband_consume strips the mark: 0xF01C reads F, 0, 1, C
		// at counts 6 to 9. An empty ring reads as 0.
		uint8_t byte = event > 0xFF ? 0xF0 : event & 0xFF;
		data = count & 1 ? byte & 0xF : byte >> 4;
		break;
	}
	}
	return tl | data;
}

static void xband_serialize(io_port *port, serialize_buffer *buf)
{
	save_int8(buf, port->device.keyboard.tx_count);
	save_int8(buf, port->device.keyboard.mode);
	save_int8(buf, port->device.keyboard.cmd);
}

static void xband_deserialize(deserialize_buffer *buf, io_port *port)
{
	port->device.keyboard.tx_count = load_int8(buf);
	port->device.keyboard.mode = load_int8(buf);
	port->device.keyboard.cmd = load_int8(buf);
}

io_device_kind const io_xband_keyboard_kind = {
	xband_parse, nullptr, xband_data_write, xband_data_read, nullptr,
	nullptr, nullptr, nullptr, xband_serialize, xband_deserialize, nullptr,
};
