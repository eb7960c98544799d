// Controller ports: line direction and pull-up timing, the Master System,
// 3-button and 6-button pads, host pad routing, the serial interface, device
// strings and the ports' save-state sections. Component: io.
#include "genesis/io.h"

#include <cstring>

#include "core/render.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/tern.h"
#include "core/util.h"

char const *const device_type_names[IO_DEVICE_TYPES] = {
	"None",
	"SMS gamepad",
	"3-button gamepad",
	"6-button gamepad",
	"Mega Mouse",
	"Saturn Keyboard",
	"XBAND Keyboard",
	"Menacer",
	"Justifier",
	"Sega Multi-tap",
	"EA 4-way Play",
	"EA 4-way Play",
	"Sega Parallel Transfer Board",
	"Generic Device",
	"Generic Serial",
	"Heartbeat Personal Trainer",
};

// Host pad buttons: the input byte(s) a button sets and its bit there.
// Input bits are 1 while pressed; the pads show them inverted on the lines.
struct button_def {
	uint8_t byte;
	uint8_t second;   // 15: none
	uint8_t mask;
};
static const button_def button_defs[] = {
	{0, 15, 0x00},   // 0 none
	{0,  1, 0x01},   // BUTTON_UP
	{0,  1, 0x02},   // BUTTON_DOWN
	{1, 15, 0x04},   // BUTTON_LEFT
	{1, 15, 0x08},   // BUTTON_RIGHT
	{0, 15, 0x10},   // BUTTON_A
	{1, 15, 0x10},   // BUTTON_B
	{1, 15, 0x20},   // BUTTON_C
	{0, 15, 0x20},   // BUTTON_START
	{2, 15, 0x04},   // BUTTON_X
	{2, 15, 0x02},   // BUTTON_Y
	{2, 15, 0x01},   // BUTTON_Z
	{2, 15, 0x08},   // BUTTON_MODE
};
enum { NUM_BUTTONS = sizeof(button_defs) / sizeof(button_defs[0]) };

// Master clocks per serial bit by rate (4800, 2400, 1200, 300 bit/s).
static const uint32_t serial_dividers[4] = {11186, 22372, 44744, 178976};

// Cycles since the last host poll after which a data read polls again.
enum { POLL_INTERVAL = 6840 };

// Input lines each kind leaves undriven, read through their pull-ups. Pads
// drive lines 0-5 and leave TH floating.
static const uint8_t pullup_lines[IO_DEVICE_TYPES] = {
	0x7F,            // IO_NONE: every input line floats
	IO_TH,           // IO_GAMEPAD2
	IO_TH,           // IO_GAMEPAD3
	IO_TH,           // IO_GAMEPAD6
	IO_TH | IO_TR,   // IO_MOUSE
	IO_TH | IO_TR,   // IO_SATURN_KEYBOARD
	IO_TH | IO_TR,   // IO_XBAND_KEYBOARD
	0x7F,            // IO_MENACER
	0x7F,            // IO_JUSTIFIER
	IO_TH | IO_TR,   // IO_SEGA_MULTI
	IO_TH,           // IO_EA_MULTI_A
	IO_TH,           // IO_EA_MULTI_B (its hooks add the rest while a player is selected)
	IO_TH,           // IO_SEGA_PARALLEL
	0x00,            // IO_GENERIC
	0x7F,            // IO_GENERIC_SERIAL
	0x7F,            // IO_HEARTBEAT_TRAINER
};

// Hooks of the kinds built outside this file, named here so that the linker
// keeps the files that define them. The pads and the named-only kinds have
// none.
static io_device_kind const no_kind = {};
io_device_kind const *const io_device_kinds[IO_DEVICE_TYPES] = {
	&no_kind,                  // IO_NONE
	&no_kind,                  // IO_GAMEPAD2
	&no_kind,                  // IO_GAMEPAD3
	&no_kind,                  // IO_GAMEPAD6
	&io_mouse_kind,            // IO_MOUSE
	&io_saturn_keyboard_kind,  // IO_SATURN_KEYBOARD
	&io_xband_keyboard_kind,   // IO_XBAND_KEYBOARD
	&no_kind,                  // IO_MENACER
	&no_kind,                  // IO_JUSTIFIER
	&io_sega_multi_kind,       // IO_SEGA_MULTI
	&io_ea_multi_a_kind,       // IO_EA_MULTI_A
	&io_ea_multi_b_kind,       // IO_EA_MULTI_B
	&io_parallel_kind,         // IO_SEGA_PARALLEL
	&io_generic_kind,          // IO_GENERIC
	&io_generic_serial_kind,   // IO_GENERIC_SERIAL
	&io_heartbeat_kind,        // IO_HEARTBEAT_TRAINER
};
static_assert(sizeof(((io_port *)nullptr)->device) == 64, "device state must fit the port's 64 bytes");

char const *io_name(int index)
{
	static char const *const names[] = {"1", "2", "EXT"};
	return index >= 0 && index < 3 ? names[index] : "invalid";
}

static bool is_pad(io_port const *port)
{
	return port->device_type >= IO_GAMEPAD2 && port->device_type <= IO_GAMEPAD6;
}

// ---- lines -----------------------------------------------------------------

// A released line rises through its pull-up. The pending rise is only retired
// once the slowest observer (the device, IO_RISE_DEVICE) would see it high, so
// that a console read at the shorter threshold does not swallow the rising
// edge the 6-button pad counts.
uint8_t io_get_output_value(io_port *port, uint32_t cycle, uint32_t rise)
{
	uint8_t value = port->output & (port->control | 0x80);
	for (int line = 0; line < 7; line++) {
		uint8_t bit = 1 << line;
		if (port->control & bit) {
			continue;
		}
		uint32_t start = port->slow_rise_start[line];
		if (start == CYCLE_NEVER) {
			value |= bit;
			continue;
		}
		uint32_t elapsed = cycle - start;
		if (elapsed >= rise) {
			value |= bit;
			if (elapsed >= IO_RISE_DEVICE) {
				port->slow_rise_start[line] = CYCLE_NEVER;
			}
		}
	}
	return value;
}

// A TH rise still pending in slow_rise_start that has completed by now counts
// as a rising edge at the moment it completed.
static void pad6_pending_rise(io_port *port, uint32_t cycle)
{
	uint32_t start = port->slow_rise_start[6];
	if (start == CYCLE_NEVER || cycle - start < IO_RISE_DEVICE) {
		return;
	}
	uint32_t edge = start + IO_RISE_DEVICE;
	if (edge < port->device.pad.timeout_cycle) {
		port->device.pad.th_counter++;
	} else {
		port->device.pad.th_counter = 1;
	}
	port->device.pad.timeout_cycle = start + IO_RISE_DEVICE + IO_PAD6_TIMEOUT;
}

static void pad6_th_change(io_port *port, uint8_t old_lines, uint8_t new_lines, uint32_t cycle)
{
	if (!((old_lines ^ new_lines) & IO_TH)) {
		return;
	}
	if (cycle >= port->device.pad.timeout_cycle) {
		port->device.pad.th_counter = 0;
	}
	if (new_lines & IO_TH) {
		port->device.pad.th_counter++;
	}
	port->device.pad.timeout_cycle = cycle + IO_PAD6_TIMEOUT;
}

void io_control_write(io_port *port, uint8_t value, uint32_t cycle)
{
	if (value == port->control) {
		return;
	}
	uint8_t old_lines = 0;
	if (port->device_type == IO_GAMEPAD6) {
		pad6_pending_rise(port, cycle);
		old_lines = io_get_output_value(port, cycle, IO_RISE_DEVICE);
	}
	// Every line that is an input with a 0 latch starts rising again, whether
	// or not it was an input before.
	for (int line = 0; line < 8; line++) {
		uint8_t bit = 1 << line;
		bool rising = !(value & bit) && !(port->output & bit);
		port->slow_rise_start[line] = rising ? cycle : CYCLE_NEVER;
	}
	port->control = value;
	if (port->device_type == IO_GAMEPAD6) {
		pad6_th_change(port, old_lines, io_get_output_value(port, cycle, IO_RISE_DEVICE), cycle);
	}
}

void io_data_write(io_port *port, uint8_t value, uint32_t cycle)
{
	if (port->device_type == IO_GAMEPAD6) {
		pad6_pending_rise(port, cycle);
		uint8_t old_lines = io_get_output_value(port, cycle, IO_RISE_DEVICE);
		port->output = value;
		pad6_th_change(port, old_lines, io_get_output_value(port, cycle, IO_RISE_DEVICE), cycle);
		return;
	}
	io_device_kind const *kind = io_device_kinds[port->device_type];
	if (!kind->data_write) {
		port->output = value;
		return;
	}
	uint8_t old_lines = io_get_output_value(port, cycle, IO_RISE_DEVICE);
	port->output = value;
	kind->data_write(port, old_lines, io_get_output_value(port, cycle, IO_RISE_DEVICE), cycle);
}

// ---- pads ------------------------------------------------------------------

// Six lines as the pad drives them (0 = pressed).
static uint8_t pad_bits(io_port *port, uint8_t lines, uint32_t cycle)
{
	uint8_t th = lines & IO_TH;
	uint8_t low_half = ~port->input[0] & 0x33;   // up, down, A, Start; 2-3 pressed
	switch (port->device_type) {
	case IO_GAMEPAD2:
		return ~port->input[1] & 0x3F;
	case IO_GAMEPAD3:
		return th ? (~port->input[1] & 0x3F) : low_half;
	default:
		break;
	}
	if (cycle >= port->device.pad.timeout_cycle) {
		port->device.pad.th_counter = 0;
	}
	uint16_t count = port->device.pad.th_counter;
	if (th) {
		if (count == 3) {
			return (~port->input[2] & 0x0F) | 0x30;
		}
		return ~port->input[1] & 0x3F;
	}
	if (count == 2) {
		return ~port->input[0] & 0x30;
	}
	if (count == 3) {
		return (~port->input[0] & 0x30) | 0x0F;
	}
	return low_half;
}

uint8_t io_data_read(io_port *port, uint32_t cycle)
{
	uint8_t lines = io_get_output_value(port, cycle, IO_RISE_DEVICE);
	if (cycle - port->last_poll_cycle > POLL_INTERVAL) {
		process_events();
		port->last_poll_cycle = cycle;
	}
	uint8_t inputs = ~port->control & 0x7F;
	io_device_kind const *kind = io_device_kinds[port->device_type];
	uint8_t device = 0;
	if (is_pad(port)) {
		device = pad_bits(port, lines, cycle);
	} else if (kind->data_read) {
		device = kind->data_read(port, cycle);
	}
	uint8_t value = (port->output & (port->control | 0x80)) | (device & inputs);
	uint8_t floating = pullup_lines[port->device_type] & inputs;
	if (floating) {
		value |= io_get_output_value(port, cycle, IO_RISE_CONSOLE) & floating;
	}
	return value;
}

// ---- host pads ---------------------------------------------------------------

static io_port *find_pad_port(io_port *ports, uint8_t pad_number)
{
	for (int i = 0; i < 3; i++) {
		io_port *port = ports + i;
		if (port->device_type <= IO_GAMEPAD6) {
			if (port->device.pad.pad_number == pad_number) {
				return port;
			}
			continue;
		}
		io_device_kind const *kind = io_device_kinds[port->device_type];
		if (kind->find_pad) {
			io_port *found = kind->find_pad(port, pad_number);
			if (found) {
				return found;
			}
		}
	}
	return nullptr;
}

void io_port_gamepad_down(io_port *port, uint8_t button)
{
	if (button >= NUM_BUTTONS) {
		return;
	}
	button_def const *def = &button_defs[button];
	port->input[def->byte] |= def->mask;
	if (def->second != 15) {
		port->input[def->second] |= def->mask;
	}
}

void io_port_gamepad_up(io_port *port, uint8_t button)
{
	if (button >= NUM_BUTTONS) {
		return;
	}
	button_def const *def = &button_defs[button];
	port->input[def->byte] &= ~def->mask;
	if (def->second != 15) {
		port->input[def->second] &= ~def->mask;
	}
}

void io_gamepad_down(io_port *ports, uint8_t pad_number, uint8_t button)
{
	io_port *port = find_pad_port(ports, pad_number);
	if (port) {
		io_port_gamepad_down(port, button);
	}
}

void io_gamepad_up(io_port *ports, uint8_t pad_number, uint8_t button)
{
	io_port *port = find_pad_port(ports, pad_number);
	if (port) {
		io_port_gamepad_up(port, button);
	}
}

// ---- serial interface ----------------------------------------------------------

void io_run(io_port *port, uint32_t cycle)
{
	if (!port->serial_divider) {
		// A port that never had a device parsed: the rate bits still choose.
		port->serial_divider = serial_dividers[port->serial_ctrl >> 6];
	}
	uint32_t t = cycle - ((cycle - port->serial_cycle) % port->serial_divider);
	io_device_kind const *kind = io_device_kinds[port->device_type];
	if (port->transmit_end && port->transmit_end <= t) {
		port->transmit_end = 0;
		if ((port->serial_ctrl & SCTRL_OUT_EN) && kind->serial_deliver) {
			kind->serial_deliver(port, port->serial_transmitting);
		}
	}
	if (!port->transmit_end && t != port->serial_cycle && (port->serial_ctrl & SCTRL_TX_FULL)) {
		port->serial_transmitting = port->serial_out;
		port->serial_ctrl &= ~SCTRL_TX_FULL;
		port->transmit_end = t + 10 * port->serial_divider;
	}
	port->serial_cycle = t;
	if (!port->serial_ctrl) {
		return;
	}
	if (port->receive_end && port->receive_end <= t) {
		port->receive_end = 0;
		port->serial_ctrl |= SCTRL_RX_READY;
		port->serial_in = port->serial_receiving;
	}
	if (port->receive_end) {
		return;
	}
	if (kind->serial_next) {
		kind->serial_next(port);
	}
}

void io_tx_write(io_port *port, uint8_t value, uint32_t cycle)
{
	io_run(port, cycle);
	port->serial_ctrl |= SCTRL_TX_FULL;
	port->serial_out = value;
}

uint8_t io_rx_read(io_port *port, uint32_t cycle)
{
	io_run(port, cycle);
	port->serial_ctrl &= ~SCTRL_RX_READY;
	return port->serial_in;
}

void io_sctrl_write(io_port *port, uint8_t value, uint32_t cycle)
{
	io_run(port, cycle);
	port->serial_ctrl = (port->serial_ctrl & 0x07) | (value & 0xF8);
	port->serial_divider = serial_dividers[port->serial_ctrl >> 6];
}

uint8_t io_sctrl_read(io_port *port, uint32_t cycle)
{
	io_run(port, cycle);
	return port->serial_ctrl;
}

uint32_t io_next_interrupt(io_port *port, uint32_t cycle)
{
	if (!(port->serial_ctrl & SCTRL_RX_INTEN)) {
		return CYCLE_NEVER;
	}
	if (port->serial_ctrl & SCTRL_RX_READY) {
		return cycle;
	}
	if (!(port->serial_ctrl & SCTRL_IN_EN)) {
		return CYCLE_NEVER;
	}
	return port->receive_end ? port->receive_end : CYCLE_NEVER;
}

// ---- rebase ------------------------------------------------------------------------

static uint32_t rebase_stamp(uint32_t stamp, uint32_t deduction)
{
	return stamp < deduction ? 0 : stamp - deduction;
}

void io_adjust_cycles(io_port *port, uint32_t current_cycle, uint32_t deduction)
{
	if (port->device_type == IO_GAMEPAD6) {
		if (port->device.pad.timeout_cycle > current_cycle) {
			port->device.pad.timeout_cycle -= deduction;
		} else {
			port->device.pad.th_counter = 0;
		}
	}
	io_device_kind const *kind = io_device_kinds[port->device_type];
	if (kind->adjust) {
		kind->adjust(port, current_cycle, deduction);
	}
	for (int line = 0; line < 8; line++) {
		uint32_t start = port->slow_rise_start[line];
		if (start != CYCLE_NEVER) {
			port->slow_rise_start[line] = start < deduction ? CYCLE_NEVER : start - deduction;
		}
	}
	port->transmit_end = rebase_stamp(port->transmit_end, deduction);
	port->receive_end = rebase_stamp(port->receive_end, deduction);
	port->last_poll_cycle = rebase_stamp(port->last_poll_cycle, deduction);
}

// ---- device strings ------------------------------------------------------------------

// The previous device releases what it holds; pad fields survive a change
// between pad kinds, every other change starts the device state zeroed.
void io_change_device(io_port *port, uint8_t type)
{
	if (port->device_type == type) {
		return;
	}
	io_device_kind const *old_kind = io_device_kinds[port->device_type];
	if (old_kind->release) {
		old_kind->release(port);
	}
	if (!(is_pad(port) && type >= IO_GAMEPAD2 && type <= IO_GAMEPAD6)) {
		memset(&port->device, 0, sizeof(port->device));
	}
	port->device_type = type;
}

// "gamepad" + one of 2, 3, 6 + "." + one digit 1-8, and nothing more.
static bool parse_gamepad(char const *device, io_port *port)
{
	char const *rest = device + strlen("gamepad");
	uint8_t type;
	switch (rest[0]) {
	case '2': type = IO_GAMEPAD2; break;
	case '3': type = IO_GAMEPAD3; break;
	case '6': type = IO_GAMEPAD6; break;
	default:  type = IO_NONE; break;
	}
	if (type == IO_NONE || rest[1] != '.' || rest[2] < '1' || rest[2] > '8' || rest[3]) {
		warning("%s is not a valid gamepad type\n", device);
		return false;
	}
	io_change_device(port, type);
	port->device.pad.pad_number = rest[2] - '0';
	return true;
}

// Configuration strings of the kinds built outside this file.
struct device_string {
	char const *text;
	uint8_t     prefix;   // 1: text is a prefix, 0: the whole string
	uint8_t     type;
};
static const device_string device_strings[] = {
	{"heartbeat_trainer.", 1, IO_HEARTBEAT_TRAINER},
	{"mouse",              1, IO_MOUSE},
	{"saturn keyboard",    0, IO_SATURN_KEYBOARD},
	{"xband keyboard",     0, IO_XBAND_KEYBOARD},
	{"sega_multitap.",     1, IO_SEGA_MULTI},
	{"ea_multitap_port_a", 0, IO_EA_MULTI_A},
	{"ea_multitap_port_b", 0, IO_EA_MULTI_B},
	{"sega_parallel",      0, IO_SEGA_PARALLEL},
	{"generic",            0, IO_GENERIC},
	{"serial",             0, IO_GENERIC_SERIAL},
};

void io_process_device(char const *device, io_port *port)
{
	port->serial_divider = serial_dividers[port->serial_ctrl >> 6];
	if (!device) {
		return;
	}
	if (startswith(device, "gamepad")) {
		parse_gamepad(device, port);
		return;
	}
	if (!strcmp(device, "none")) {
		io_change_device(port, IO_NONE);
		return;
	}
	for (device_string const &row : device_strings) {
		bool match = row.prefix ? startswith(device, row.text) : !strcmp(device, row.text);
		if (!match) {
			continue;
		}
		io_device_kind const *kind = io_device_kinds[row.type];
		if (!kind->parse) {
			warning("Device %s is not available; port left as it was\n", device);
		} else {
			kind->parse(port, device);
		}
		return;
	}
	// Any other string: the port keeps its device.
}

void setup_io_devices(tern_node *config, rom_info *info, io_port *ports)
{
	tern_val none;
	none.ptrval = nullptr;
	tern_node *devices = (tern_node *)tern_find_path_default(config, "io\0devices\0", none, TVAL_NODE).ptrval;
	char const *strings[3];
	strings[0] = info && info->port1_override ? info->port1_override
	           : (char const *)tern_find_ptr_default(devices, "1", (void *)"gamepad6.1");
	strings[1] = info && info->port2_override ? info->port2_override
	           : (char const *)tern_find_ptr_default(devices, "2", (void *)"gamepad6.2");
	strings[2] = info && info->ext_override ? info->ext_override
	           : (char const *)tern_find_ptr(devices, "ext");
	for (int i = 0; i < 3; i++) {
		io_process_device(strings[i], ports + i);
	}

	uint8_t mouse_mode = MOUSE_NONE;
	for (int i = 0; i < 3; i++) {
		if (ports[i].device_type == IO_MOUSE) {
			if (render_fullscreen()) {
				mouse_mode = MOUSE_RELATIVE;
			} else if (info && info->mouse_mode && !strcmp(info->mouse_mode, "absolute")) {
				mouse_mode = MOUSE_ABSOLUTE;
			} else {
				mouse_mode = MOUSE_CAPTURE;
			}
			break;
		}
	}
	bindings_set_mouse_mode(mouse_mode);

	for (int i = 0; i < 3; i++) {
		io_port *port = ports + i;
		io_device_kind const *kind = io_device_kinds[port->device_type];
		if (is_pad(port)) {
			debug_message("IO port %s connected to gamepad #%d with type '%s'\n", io_name(i),
			              port->device.pad.pad_number, device_type_names[port->device_type]);
		} else if (kind->attach) {
			kind->attach(config, info, ports, i);
		} else {
			debug_message("IO port %s connected to device '%s'\n", io_name(i),
			              device_type_names[port->device_type]);
		}
	}
}

void io_free_port(io_port *port)
{
	io_device_kind const *kind = io_device_kinds[port->device_type];
	if (kind->release) {
		kind->release(port);
	}
	memset(&port->device, 0, sizeof(port->device));
	port->device_type = IO_NONE;
}

// ---- save state ------------------------------------------------------------------------

void io_serialize(io_port *port, serialize_buffer *buf)
{
	save_int8(buf, port->output);
	save_int8(buf, port->control);
	save_int8(buf, port->serial_out);
	save_int8(buf, port->serial_in);
	save_int8(buf, port->serial_ctrl);
	save_int8(buf, port->device_type);
	save_buffer32(buf, port->slow_rise_start, 8);
	if (port->device_type == IO_GAMEPAD6) {
		save_int32(buf, port->device.pad.timeout_cycle);
		save_int16(buf, port->device.pad.th_counter);
	} else if (io_device_kinds[port->device_type]->serialize) {
		io_device_kinds[port->device_type]->serialize(port, buf);
	}
	save_int32(buf, port->serial_cycle);
	save_int32(buf, port->transmit_end);
	save_int32(buf, port->receive_end);
	save_int8(buf, port->serial_transmitting);
	save_int8(buf, port->serial_receiving);
}

void io_deserialize(deserialize_buffer *buf, io_port *port)
{
	port->output = load_int8(buf);
	port->control = load_int8(buf);
	port->serial_out = load_int8(buf);
	port->serial_in = load_int8(buf);
	port->serial_ctrl = load_int8(buf);
	port->serial_divider = serial_dividers[port->serial_ctrl >> 6];
	uint8_t type = load_int8(buf);
	load_buffer32(buf, port->slow_rise_start, 8);
	if (type != port->device_type) {
		warning("Loaded save state has a different device type from the current configuration");
		return;
	}
	if (type == IO_GAMEPAD6) {
		port->device.pad.timeout_cycle = load_int32(buf);
		port->device.pad.th_counter = load_int16(buf);
	} else if (io_device_kinds[type]->deserialize) {
		io_device_kinds[type]->deserialize(buf, port);
	}
	if (buf->position < buf->size) {
		port->serial_cycle = load_int32(buf);
		port->transmit_end = load_int32(buf);
		port->receive_end = load_int32(buf);
		port->serial_transmitting = load_int8(buf);
		port->serial_receiving = load_int8(buf);
	}
}
