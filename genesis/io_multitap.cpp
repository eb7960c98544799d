// The Sega Multi-tap and the EA 4-way Play: four sub-ports behind one or two
// controller ports, the Sega tap's nibble protocol and the EA tap's player
// selection. Component: io.
#include <cstdlib>
#include <cstring>

#include "core/tern.h"
#include "core/util.h"
#include "genesis/io.h"

// port_type holds the 4-bit ids in steps 1 and 2 and the TAP_TYPE values from step 3 on.
// EA_NONE_SELECTED lies outside 0-7, the range a player selection can produce.
enum {
	TAP_PORTS = 4,
	TAP_NIBBLE_DELAY = 112,     // master clocks from a TR change to the next nibble
	TAP_IDLE_NIBBLE = 0x13,     // presented while the console holds TH high
	TAP_TYPE_3BUTTON = 0,
	TAP_TYPE_6BUTTON = 1,
	TAP_TYPE_NONE = 0xF,
	TAP_ID_PAD = 0xC,           // ids 0xC and 0xD are pads
	TAP_ID_MOUSE = 3,
	EA_NONE_SELECTED = 255,
};

// Sub-ports handed over from the other tap kind on the same port, or new ones.
static io_port *take_sub_ports(io_port *port)
{
	// Callers must run this before io_change_device. Going through sega_multi for the EA A side
	// too needs both device structs to hold ports at the same place; release_sub_ports relies on
	// that as well.
	io_port *subs = nullptr;
	if (port->device_type == IO_SEGA_MULTI || port->device_type == IO_EA_MULTI_A) {
		subs = port->device.sega_multi.ports;
		port->device.sega_multi.ports = nullptr;   // the release hook must not free them
	}
	return subs ? subs : (io_port *)calloc(TAP_PORTS, sizeof(io_port));
}

// The tap owns its sub-ports: each is freed before the array that holds them. A null pointer means
// they were handed over to another tap.
static void release_sub_ports(io_port *port)
{
	io_port *subs = port->device.sega_multi.ports;
	if (!subs) {
		return;
	}
	for (int i = 0; i < TAP_PORTS; i++) {
		io_free_port(subs + i);
	}
	free(subs);
	port->device.sega_multi.ports = nullptr;
}

static io_port *find_sub_pad(io_port *subs, uint8_t pad_number)
{
	for (int i = 0; subs && i < TAP_PORTS; i++) {
		// Kinds up to IO_GAMEPAD6 count as pads, so the order of the device type values matters
		// here.
		if (subs[i].device_type <= IO_GAMEPAD6 && subs[i].device.pad.pad_number == pad_number) {
			return subs + i;
		}
	}
	return nullptr;
}

// Parses keys "1" to "4" of `node` into the sub-ports and logs them.
static void parse_sub_ports(tern_node *node, io_port *subs)
{
	static char const *const keys[TAP_PORTS] = {"1", "2", "3", "4"};
	for (int i = 0; i < TAP_PORTS; i++) {
		io_process_device((char const *)tern_find_ptr(node, keys[i]), subs + i);
		debug_message("\tTap port %d connected to device '%s'\n", i + 1, device_type_names[subs[i].device_type]);
	}
}

static void adjust_sub_ports(io_port *subs, uint32_t current_cycle, uint32_t deduction)
{
	for (int i = 0; subs && i < TAP_PORTS; i++) {
		io_adjust_cycles(subs + i, current_cycle, deduction);
	}
}

// ---- Sega Multi-tap ----------------------------------------------------------------

static bool sega_multi_parse(io_port *port, char const *device)
{
	// "sega_multitap.1" gives tap 1. The digit is checked before anything changes, so a bad string
	// leaves the port and its device as they were.
	char const *number = device + strlen("sega_multitap.");
	if (number[0] < '0' || number[0] > '9') {
		return false;
	}
	io_port *subs = take_sub_ports(port);
	io_change_device(port, IO_SEGA_MULTI);
	port->device.sega_multi.ports = subs;
	port->device.sega_multi.tap_number = number[0] - '0';
	port->device.sega_multi.nibble = 0;
	port->device.sega_multi.ready_cycle = CYCLE_NEVER;
	port->input[0] = TAP_IDLE_NIBBLE;
	return true;
}

static bool is_tap_pad(uint8_t id)
{
	return (id & 0xE) == TAP_ID_PAD;
}

// Presents a nibble: data on lines 0-3, TL on line 4.
static void present(io_port *port, uint8_t data, bool tl)
{
	port->input[0] = (data & 0xF) | (tl ? IO_TL : 0);
}

// The data phase: each sub-port's bytes in nibbles, empty sub-ports skipped
// without spending a nibble.
static void sega_multi_data_nibble(io_port *port, uint32_t cycle)
{
	// Below, d is the nibble's place within the current sub-port, counted from port_start. A
	// three-button pad takes two nibbles and a six-button pad three: with the first on sub-port 0,
	// nothing on 1 and the second on 2, they use nibbles 7-8 and 9-11. Past the last sub-port the
	// old data repeats and only TL flips.
	auto *tap = &port->device.sega_multi;
	uint8_t tl = (port->input[0] ^ IO_TL) & IO_TL;
	uint8_t data = port->input[0] & 0xF;
	while (tap->cur_port < TAP_PORTS) {
		io_port *sub = tap->ports + tap->cur_port;
		uint8_t d = tap->nibble - tap->port_start;
		uint8_t type = tap->port_type[tap->cur_port];
		if (type == TAP_TYPE_3BUTTON) {
			if (d == 0) {
				data = tap->data_byte[tap->cur_port] & 0xF;
			} else {
				data = tap->data_byte[tap->cur_port] >> 4;
				tap->cur_port++;
				tap->port_start = tap->nibble + 1;
			}
		} else if (type == TAP_TYPE_6BUTTON) {
			if (d == 0) {
				data = tap->data_byte[tap->cur_port] & 0xF;
			} else if (d == 2) {
				// The extra nibble of a six-button pad is read live. TH went high one nibble
				// earlier, the first rise after the third low in step 3, which is when the pad
				// shows it.
				data = io_data_read(sub, cycle) & 0xF;
				io_data_write(sub, 0, cycle);
				tap->cur_port++;
				tap->port_start = tap->nibble + 1;
			} else {
				io_data_write(sub, IO_TH, cycle);
				data = tap->data_byte[tap->cur_port] >> 4;
			}
		} else {
			tap->cur_port++;
			tap->port_start = tap->nibble;
			continue;
		}
		break;
	}
	port->input[0] = data | tl;
}

static void sega_multi_step(io_port *port, uint32_t cycle)
{
	auto *tap = &port->device.sega_multi;
	io_port *subs = tap->ports;
	switch (++tap->nibble) {
	case 1:
		for (int i = 0; i < TAP_PORTS; i++) {
			// Needs TH high on the sub-port, as sega_multi_data_write leaves it. The id packs
			// which line pairs are nonzero with TH high, then low: a pad at rest reads F then 3,
			// giving 0xD; a mouse reads 0 then 0xB, giving 3.
			uint8_t first = io_data_read(subs + i, cycle);
			io_data_write(subs + i, 0, cycle);
			uint8_t second = io_data_read(subs + i, cycle);
			uint8_t id = ((first & 0xC) ? 8 : 0) | ((first & 0x3) ? 4 : 0)
			           | ((second & 0xC) ? 2 : 0) | ((second & 0x3) ? 1 : 0);
			if (is_tap_pad(id)) {
				tap->data_byte[i] = (first & 0x3F) | (second & 0x30) << 2;
				io_data_write(subs + i, IO_TH, cycle);
			} else if (id == TAP_ID_MOUSE) {
				io_control_write(subs + i, 0x60, cycle);
			}
			tap->port_type[i] = id;
		}
		present(port, 0, false);
		break;
	case 2:
		for (int i = 0; i < TAP_PORTS; i++) {
			if (is_tap_pad(tap->port_type[i])) {
				io_data_write(subs + i, 0, cycle);
			} else if (tap->port_type[i] == TAP_ID_MOUSE) {
				io_data_write(subs + i, IO_TR, cycle);
			}
		}
		present(port, 0, true);
		break;
	case 3:
		for (int i = 0; i < TAP_PORTS; i++) {
			if (is_tap_pad(tap->port_type[i])) {
				io_data_write(subs + i, IO_TH, cycle);
				io_data_write(subs + i, 0, cycle);
				bool six = !(io_data_read(subs + i, cycle) & 0xF);
				tap->port_type[i] = six ? TAP_TYPE_6BUTTON : TAP_TYPE_3BUTTON;
			} else {
				tap->port_type[i] = TAP_TYPE_NONE;
			}
		}
		present(port, tap->port_type[0], false);
		break;
	case 4:
		present(port, tap->port_type[1], true);
		break;
	case 5:
		present(port, tap->port_type[2], false);
		break;
	case 6:
		present(port, tap->port_type[3], true);
		tap->cur_port = 0;
		tap->port_start = 7;
		break;
	default:
		sega_multi_data_nibble(port, cycle);
		break;
	}
}

// Carries out a due request: one protocol step or, with th_high_ack set, the TL answer to a TR
// change made while TH is high. That flag lasts until TR is seen high.
static void sega_multi_check_ready(io_port *port, uint32_t cycle)
{
	auto *tap = &port->device.sega_multi;
	if (tap->ready_cycle == CYCLE_NEVER || cycle < tap->ready_cycle) {
		return;
	}
	tap->ready_cycle = CYCLE_NEVER;
	if (tap->th_high_ack) {
		if (io_get_output_value(port, cycle, IO_RISE_DEVICE) & IO_TR) {
			tap->th_high_ack = 0;
			port->input[0] |= IO_TL;
		} else {
			port->input[0] &= IO_TR;
		}
		return;
	}
	sega_multi_step(port, cycle);
}

// A nibble already due is settled before the new lines count. TH high restarts the exchange and
// returns every sub-port to TH high, the state step 1 reads first; with TH low, a TR change asks
// for one step, due 112 clocks later.
static void sega_multi_data_write(io_port *port, uint8_t old_lines, uint8_t new_lines, uint32_t cycle)
{
	auto *tap = &port->device.sega_multi;
	sega_multi_check_ready(port, cycle);
	bool tr_changed = (old_lines ^ new_lines) & IO_TR;
	if (new_lines & IO_TH) {
		tap->nibble = 0;
		if (tr_changed) {
			tap->th_high_ack = 1;
			tap->ready_cycle = cycle + TAP_NIBBLE_DELAY;
		} else if (!tap->th_high_ack) {
			tap->ready_cycle = CYCLE_NEVER;
			port->input[0] = TAP_IDLE_NIBBLE;
		}
		for (int i = 0; i < TAP_PORTS; i++) {
			io_control_write(tap->ports + i, IO_TH, cycle);
			io_data_write(tap->ports + i, IO_TH, cycle);
		}
		return;
	}
	if (old_lines & IO_TH) {
		port->input[0] = 0x1F;
	}
	if (tr_changed) {
		tap->ready_cycle = cycle + TAP_NIBBLE_DELAY;
	}
}

static uint8_t sega_multi_data_read(io_port *port, uint32_t cycle)
{
	sega_multi_check_ready(port, cycle);
	return port->input[0] & 0x1F;
}

static void sega_multi_adjust(io_port *port, uint32_t current_cycle, uint32_t deduction)
{
	// The tap comes first because a due step writes to the sub-ports at the unshifted
	// current_cycle; only then may their own deadlines move.
	sega_multi_check_ready(port, current_cycle);
	if (port->device.sega_multi.ready_cycle != CYCLE_NEVER) {
		port->device.sega_multi.ready_cycle -= deduction;
	}
	adjust_sub_ports(port->device.sega_multi.ports, current_cycle, deduction);
}

static void sega_multi_attach(tern_node *config, rom_info *, io_port *ports, int index)
{
	io_port *port = ports + index;
	uint8_t number = port->device.sega_multi.tap_number;
	debug_message("IO port %s connected to Sega multitap %d\n", io_name(index), number);
	char path[32];
	// The path is a run of NUL-ended strings, so %c with 0 writes the separators: for tap 1 it
	// holds "io", then "sega_multitap.1", then one more NUL as the end.
	snprintf(path, sizeof(path), "io%csega_multitap.%d%c", 0, number, 0);
	tern_val none;
	none.ptrval = nullptr;
	tern_node *node = (tern_node *)tern_find_path_default(config, path, none, TVAL_NODE).ptrval;
	io_port *subs = port->device.sega_multi.ports;
	parse_sub_ports(node, subs);
	// The port may already drive TH high; newly parsed sub-ports have not seen that and are
	// brought to the same level.
	if (port->control & port->output & IO_TH) {
		for (int i = 0; i < TAP_PORTS; i++) {
			io_control_write(subs + i, IO_TH, 0);
			io_data_write(subs + i, IO_TH, 0);
		}
	}
}

static io_port *sega_multi_find_pad(io_port *port, uint8_t pad_number)
{
	return find_sub_pad(port->device.sega_multi.ports, pad_number);
}

io_device_kind const io_sega_multi_kind = {
	sega_multi_parse, sega_multi_attach, sega_multi_data_write, sega_multi_data_read, sega_multi_adjust,
	sega_multi_find_pad, nullptr, nullptr, nullptr, nullptr, release_sub_ports,
};

// ---- EA 4-way Play -----------------------------------------------------------------

static bool ea_a_parse(io_port *port, char const *)
{
	io_port *subs = take_sub_ports(port);
	io_change_device(port, IO_EA_MULTI_A);
	port->device.ea_multi_a.ports = subs;
	port->device.ea_multi_a.tap_number = 1;
	port->device.ea_multi_a.selected = EA_NONE_SELECTED;
	return true;
}

// The sub-port a selection carries TH to and reads from: none for 4-7.
static io_port *ea_selected_port(io_port *a_side)
{
	// With no player selected the A side serves sub-port 0 and the B side sub-port 1.
	uint8_t selected = a_side->device.ea_multi_a.selected;
	if (selected == EA_NONE_SELECTED) {
		return a_side->device.ea_multi_a.ports;
	}
	return selected < TAP_PORTS ? a_side->device.ea_multi_a.ports + selected : nullptr;
}

static void ea_a_data_write(io_port *port, uint8_t old_lines, uint8_t new_lines, uint32_t cycle)
{
	if (!((old_lines ^ new_lines) & IO_TH)) {
		return;
	}
	io_port *sub = ea_selected_port(port);
	if (sub) {
		io_data_write(sub, new_lines & IO_TH, cycle);
	}
}

static uint8_t ea_a_data_read(io_port *port, uint32_t cycle)
{
	io_port *sub = ea_selected_port(port);
	return sub ? io_data_read(sub, cycle) & 0x3F : 0x3C;
}

static void ea_a_adjust(io_port *port, uint32_t current_cycle, uint32_t deduction)
{
	adjust_sub_ports(port->device.ea_multi_a.ports, current_cycle, deduction);
}

static void ea_a_attach(tern_node *config, rom_info *, io_port *ports, int index)
{
	debug_message("IO port %s connected to EA 4-way Play A-side\n", io_name(index));
	tern_val none;
	none.ptrval = nullptr;
	tern_node *node = (tern_node *)tern_find_path_default(config, "io\0ea_multitap\0", none, TVAL_NODE).ptrval;
	io_port *subs = ports[index].device.ea_multi_a.ports;
	parse_sub_ports(node, subs);
	for (int i = 0; i < TAP_PORTS; i++) {
		io_control_write(subs + i, IO_TH, 0);
		io_data_write(subs + i, 0, 0);
	}
}

static io_port *ea_a_find_pad(io_port *port, uint8_t pad_number)
{
	return find_sub_pad(port->device.ea_multi_a.ports, pad_number);
}

io_device_kind const io_ea_multi_a_kind = {
	ea_a_parse, ea_a_attach, ea_a_data_write, ea_a_data_read, ea_a_adjust,
	ea_a_find_pad, nullptr, nullptr, nullptr, nullptr, release_sub_ports,
};

// The B side acts only while the A side it was linked to is still one.
static io_port *ea_b_a_side(io_port *port)
{
	io_port *a = port->device.ea_multi_b.a_side;
	return a && a->device_type == IO_EA_MULTI_A ? a : nullptr;
}

static bool ea_b_parse(io_port *port, char const *)
{
	io_change_device(port, IO_EA_MULTI_B);
	port->device.ea_multi_b.a_side = nullptr;
	port->device.ea_multi_b.tap_number = 1;
	return true;
}

static void ea_b_data_write(io_port *port, uint8_t, uint8_t new_lines, uint32_t cycle)
{
	io_port *a = ea_b_a_side(port);
	if (!a) {
		return;
	}
	auto *ea = &a->device.ea_multi_a;
	io_port *sub1 = ea->ports + 1;
	if (ea->selected == EA_NONE_SELECTED) {
		uint8_t driven = port->control | IO_TH;
		uint8_t v = (new_lines & driven) | (io_data_read(sub1, cycle) & 0x3F & ~driven);
		if ((v & 0xF) == 0xC) {
			ea->selected = (v >> 4) & 7;
			if (!(v & IO_TH) && ea->selected < TAP_PORTS) {
				// ea_a_data_write forwards only changes of TH, so the newly selected pad is given
				// the A side's present level here.
				io_data_write(ea->ports + ea->selected, io_get_output_value(a, cycle, IO_RISE_DEVICE) & IO_TH, cycle);
			}
		} else {
			io_data_write(sub1, new_lines & IO_TH, cycle);
		}
		return;
	}
	// While a player is selected, sub-port 1 is cut off from the B side, so the written lines
	// alone decide. Any other low nibble ends the selection and gives sub-port 1 its TH again.
	if ((new_lines & 0xF) == 0xC) {
		ea->selected = (new_lines >> 4) & 7;
	} else {
		ea->selected = EA_NONE_SELECTED;
		io_data_write(sub1, new_lines & IO_TH, cycle);
	}
}

// With a player selected (or no A side) every input line floats.
static uint8_t ea_b_data_read(io_port *port, uint32_t cycle)
{
	io_port *a = ea_b_a_side(port);
	if (!a || a->device.ea_multi_a.selected != EA_NONE_SELECTED) {
		return io_get_output_value(port, cycle, IO_RISE_CONSOLE);
	}
	return io_data_read(a->device.ea_multi_a.ports + 1, cycle) & 0x3F;
}

static void ea_b_attach(tern_node *, rom_info *, io_port *ports, int index)
{
	debug_message("IO port %s connected to EA 4-way Play B-side\n", io_name(index));
	// Relies on the A side's device type being set already, so the ports must be parsed before
	// this runs.
	for (int i = 0; i < 3; i++) {
		if (ports[i].device_type == IO_EA_MULTI_A) {
			ports[index].device.ea_multi_b.a_side = ports + i;
			break;
		}
	}
}

// No release or adjust hook: the sub-ports belong to the A side, and shifting them here too would
// deduct the cycles twice.
io_device_kind const io_ea_multi_b_kind = {
	ea_b_parse, ea_b_attach, ea_b_data_write, ea_b_data_read, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
