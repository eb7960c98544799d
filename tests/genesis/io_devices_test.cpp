// Controller-port devices with nibble protocols: the Mega Mouse, the Saturn
// and XBAND keyboards, the Sega Multi-tap and the EA 4-way Play, driven
// through the port's data and control registers as a game drives them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/tern.h"
#include "genesis/io.h"

namespace {

// Three zeroed ports with the given device strings attached as the machine
// attaches them; freed with the test.
struct port_set {
	io_port    ports[3];
	tern_node *config = nullptr;

	explicit port_set(char const *p1, char const *p2 = "none", char const *ext = nullptr)
	{
		memset(ports, 0, sizeof(ports));
		set(p1, p2, ext);
	}
	void set(char const *p1, char const *p2 = "none", char const *ext = nullptr)
	{
		rom_info info;
		memset(&info, 0, sizeof(info));
		info.port1_override = (char *)p1;
		info.port2_override = (char *)p2;
		info.ext_override = (char *)ext;
		setup_io_devices(config, &info, ports);
	}
	void add(char const *path, char const *value)
	{
		config = tern_insert_path(config, path, tern_val{strdup(value)}, TVAL_PTR);
	}
	~port_set()
	{
		for (io_port &port : ports) {
			io_free_port(&port);
		}
		tern_free(config);
	}
};

// The device's bits 0-4 (data and TL) of a register read.
uint8_t device_nibble(io_port *port, uint32_t cycle)
{
	return io_data_read(port, cycle) & 0x1F;
}

// One mouse transfer: TH high, TH low, then nine nibbles, each asked for by
// a TR change and read once its delay has passed. Ends with TH high.
std::vector<uint8_t> mouse_transfer(io_port *port, uint32_t *cycle)
{
	std::vector<uint8_t> got;
	io_control_write(port, IO_TH | IO_TR, *cycle);
	io_data_write(port, IO_TH | IO_TR, *cycle += 100);
	io_data_write(port, IO_TR, *cycle += 100);
	got.push_back(device_nibble(port, *cycle += 100));
	uint8_t tr = IO_TR;
	for (int i = 1; i < 9; i++) {
		tr ^= IO_TR;
		io_data_write(port, tr, *cycle += 100);
		got.push_back(device_nibble(port, *cycle += 1000));
	}
	io_data_write(port, IO_TH | tr, *cycle += 100);
	return got;
}

} // namespace

// ---- mouse --------------------------------------------------------------------------------

struct mouse_case {
	char const          *name;
	int32_t              dx, dy;
	uint8_t              buttons;
	std::vector<uint8_t> nibbles;   // TL in bit 4
};

TEST(IoMouse, TransfersReportMotionSinceTheLastOne)
{
	static const mouse_case cases[] = {
		// +300: the X overflow bit, and the low byte of the difference (0x2C).
		{"right 300", 300, 0, 0, {0x1B, 0x0F, 0x1F, 0x04, 0x10, 0x02, 0x1C, 0x00, 0x10}},
		// Up on the host is a positive Y; left sets the X sign.
		{"left 1 up 5", -1, -5, 0, {0x1B, 0x0F, 0x1F, 0x01, 0x10, 0x0F, 0x1F, 0x00, 0x15}},
		{"down 2 buttons", 0, 2, 0x5, {0x1B, 0x0F, 0x1F, 0x02, 0x15, 0x00, 0x10, 0x0F, 0x1E}},
		{"still", 0, 0, 0, {0x1B, 0x0F, 0x1F, 0x00, 0x10, 0x00, 0x10, 0x00, 0x10}},
	};
	port_set set("mouse.1");
	ASSERT_EQ(set.ports[0].device_type, IO_MOUSE);
	uint32_t cycle = 1000;
	for (mouse_case const &c : cases) {
		io_mouse_motion_relative(set.ports, 1, c.dx, c.dy);
		io_mouse_down(set.ports, 1, c.buttons);
		EXPECT_EQ(mouse_transfer(set.ports, &cycle), c.nibbles) << c.name;
		io_mouse_up(set.ports, 1, 0xF);
	}
	// Idle with TH high: TL follows TR, data 0.
	io_data_write(set.ports, IO_TH, cycle += 100);
	EXPECT_EQ(device_nibble(set.ports, cycle += 100), 0x00);
	io_data_write(set.ports, IO_TH | IO_TR, cycle += 100);
	EXPECT_EQ(device_nibble(set.ports, cycle += 100), 0x10);
}

TEST(IoMouse, NibbleWaitsForItsDelayAndOtherNumbersAreIgnored)
{
	port_set set("mouse.2");
	io_port *port = set.ports;
	io_control_write(port, IO_TH | IO_TR, 0);
	io_data_write(port, IO_TH | IO_TR, 100);
	io_data_write(port, IO_TR, 200);
	io_data_write(port, 0, 300);                   // asks for nibble 1: ready 784 later
	EXPECT_EQ(device_nibble(port, 300 + 783), 0x1B);
	EXPECT_EQ(device_nibble(port, 300 + 784), 0x0F);

	io_mouse_motion_absolute(set.ports, 1, 500, 500);
	io_mouse_down(set.ports, 3, 1);
	EXPECT_EQ(port->device.mouse.cur_x, 0);
	EXPECT_EQ(port->input[0], 0);
	io_mouse_motion_absolute(set.ports, 2, 500, 7);
	EXPECT_EQ(port->device.mouse.cur_x, 500);
	EXPECT_EQ(port->device.mouse.cur_y, 7);
}

// ---- keyboards ------------------------------------------------------------------------------

// `count` nibbles of one keyboard transfer with TH low (TR toggled between
// reads), then TH high.
static std::vector<uint8_t> key_transfer(io_port *port, uint8_t data_lines, int count, uint32_t *cycle)
{
	std::vector<uint8_t> got;
	io_data_write(port, IO_TH | IO_TR | data_lines, *cycle += 100);
	io_data_write(port, IO_TR | data_lines, *cycle += 100);
	uint8_t tr = IO_TR;
	for (int i = 0; i < count; i++) {
		got.push_back(device_nibble(port, *cycle += 100));
		tr ^= IO_TR;
		io_data_write(port, tr | data_lines, *cycle += 100);
	}
	io_data_write(port, IO_TH | tr | data_lines, *cycle += 100);
	return got;
}

TEST(IoKeyboard, SaturnSendsTheOldestEventThenMovesOn)
{
	port_set set("saturn keyboard");
	io_port *port = set.ports;
	io_control_write(port, IO_TH | IO_TR, 0);
	io_keyboard_down(set.ports, 0x1C);
	io_keyboard_up(set.ports, 0x1C);
	uint32_t cycle = 0;
	EXPECT_EQ(key_transfer(port, 0, 13, &cycle),
	          (std::vector<uint8_t>{0x11, 0x03, 0x14, 0x0F, 0x1F, 0x0F, 0x18, 0x00, 0x1E, 0x01, 0x1C, 0x00, 0x11}));
	// The release follows, then an empty ring.
	EXPECT_EQ(key_transfer(port, 0, 11, &cycle)[8], 0x17);
	EXPECT_EQ(key_transfer(port, 0, 11, &cycle)[8], 0x16);
	// A short transfer does not consume the event.
	io_keyboard_down(set.ports, 0x2A);
	key_transfer(port, 0, 9, &cycle);
	std::vector<uint8_t> again = key_transfer(port, 0, 11, &cycle);
	EXPECT_EQ(again[8], 0x1E);
	EXPECT_EQ(again[9], 0x02);
	EXPECT_EQ(again[10], 0x1A);
	EXPECT_TRUE(io_has_keyboard(set.ports));
}

TEST(IoKeyboard, XbandCountsReleasesTwiceAndDropsTheNinthEvent)
{
	port_set set("none", "xband keyboard");
	io_port *port = set.ports + 1;
	io_control_write(port, IO_TH | IO_TR, 0);
	io_keyboard_down(set.ports, 0x1C);
	io_keyboard_up(set.ports, 0x1C);
	for (uint8_t code = 0x20; code < 0x26; code++) {
		io_keyboard_down(set.ports, code);
	}
	io_keyboard_down(set.ports, 0x77);   // the ninth: no room
	uint32_t cycle = 0;
	// 3 bytes for the first two events, 6 more: 9 waiting, nibble 10.
	std::vector<uint8_t> got = key_transfer(port, 0, 13, &cycle);
	EXPECT_EQ(got, (std::vector<uint8_t>{0x13, 0x06, 0x19, 0x0A, 0x10, 0x00, 0x11, 0x0C, 0x1F, 0x00, 0x11, 0x0C, 0x12}));
	// Bytes consumed: 1C, F0, 1C, 20 (the transfer ended on count 13, odd).
	got = key_transfer(port, 0, 8, &cycle);
	EXPECT_EQ(got[3], 0x06);             // 5 bytes wait
	EXPECT_EQ(got[6], 0x12);
	EXPECT_EQ(got[7], 0x01);
	// Drain the rest: 21..25, no 0x77.
	for (uint8_t code = 0x22; code < 0x26; code++) {
		got = key_transfer(port, 0, 8, &cycle);
		EXPECT_EQ(got[6] & 0xF, code >> 4);
		EXPECT_EQ(got[7], code & 0xF);
	}
	EXPECT_EQ(key_transfer(port, 0, 8, &cycle)[3], 0x00);

	// The console sends: data lines driven to 0 at count 2; cmd from counts 6 and 7.
	io_control_write(port, 0x6F, cycle += 100);
	io_data_write(port, 0x60, cycle += 100);
	io_data_write(port, 0x20, cycle += 100);
	static const uint8_t lines[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x05};
	uint8_t tr = IO_TR;
	for (uint8_t l : lines) {
		tr ^= IO_TR;
		io_data_write(port, tr | l, cycle += 100);
	}
	EXPECT_EQ(port->device.keyboard.cmd, 0xA5);
	io_control_write(port, IO_TH | IO_TR, cycle += 100);
	EXPECT_EQ(io_data_read(port, cycle += 100) & 0xF, 0xF);
}

// ---- Sega Multi-tap ------------------------------------------------------------------------

TEST(IoMultitap, SegaTapReportsTypesAndSkipsEmptyPorts)
{
	port_set set("sega_multitap.1");
	set.add("io\0sega_multitap.1\0" "1\0", "gamepad3.1");
	set.add("io\0sega_multitap.1\0" "3\0", "gamepad6.3");
	set.set("sega_multitap.1");
	io_port *port = set.ports;
	ASSERT_EQ(port->device_type, IO_SEGA_MULTI);
	EXPECT_EQ(port->device.sega_multi.ports[0].device_type, IO_GAMEPAD3);
	EXPECT_EQ(port->device.sega_multi.ports[1].device_type, IO_NONE);
	EXPECT_EQ(port->device.sega_multi.ports[2].device_type, IO_GAMEPAD6);
	io_gamepad_down(set.ports, 1, BUTTON_A);
	io_gamepad_down(set.ports, 3, BUTTON_C);
	io_gamepad_down(set.ports, 3, BUTTON_X);

	uint32_t cycle = 100;
	io_control_write(port, IO_TH | IO_TR, cycle);
	io_data_write(port, IO_TH | IO_TR, cycle += 100);
	EXPECT_EQ(device_nibble(port, cycle += 100), 0x13);
	// The game reads a frame later, past the 6-button pads' TH window.
	cycle += 100000;
	io_data_write(port, IO_TR, cycle);
	EXPECT_EQ(device_nibble(port, cycle += 10), 0x1F);
	std::vector<uint8_t> got;
	uint8_t tr = IO_TR;
	for (int i = 0; i < 13; i++) {
		tr ^= IO_TR;
		io_data_write(port, tr, cycle += 10);
		EXPECT_EQ(device_nibble(port, cycle + 111) & IO_TL, tr ? 0 : IO_TL) << "not ready before 112";
		got.push_back(device_nibble(port, cycle += 112));
	}
	EXPECT_EQ(got, (std::vector<uint8_t>{
		0x00, 0x10,                  // start
		0x00, 0x1F, 0x01, 0x1F,      // types: 3-button, none, 6-button, none
		0x0F, 0x1B,                  // pad 1: directions, then B C A Start (A pressed)
		0x0F, 0x1D, 0x0B,            // pad 3 (port 2 skipped): directions, B C A Start (C), X Y Z Mode (X)
		0x1B, 0x0B,                  // nothing left: only TL toggles
	}));

	// Back to TH high: the idle nibble.
	io_data_write(port, IO_TH | tr, cycle += 100);
	EXPECT_EQ(device_nibble(port, cycle += 100), 0x13);
}

TEST(IoMultitap, SubPortsPassBetweenTapKindsAndAreFreedOnChange)
{
	port_set set("sega_multitap.1");
	set.add("io\0sega_multitap.1\0" "2\0", "gamepad3.5");
	set.set("sega_multitap.1");
	io_port *subs = set.ports[0].device.sega_multi.ports;
	ASSERT_NE(subs, nullptr);
	set.set("ea_multitap_port_a");
	EXPECT_EQ(set.ports[0].device.ea_multi_a.ports, subs);
	EXPECT_EQ(subs[1].device_type, IO_GAMEPAD3);   // with its device: io.ea_multitap names none
	set.set("gamepad3.1");                     // released here; ASan reports a leak otherwise
	EXPECT_EQ(set.ports[0].device_type, IO_GAMEPAD3);
}

// ---- EA 4-way Play ---------------------------------------------------------------------------

TEST(IoMultitap, EaTapActsAsTwoPadsUntilAPlayerIsSelected)
{
	port_set set("ea_multitap_port_a", "ea_multitap_port_b");
	for (char const *key : {"1", "2", "3", "4"}) {
		std::string path = std::string("io") + '\0' + "ea_multitap" + '\0' + key + '\0';
		std::string pad = std::string("gamepad3.") + key;
		set.config = tern_insert_path(set.config, path.c_str(), tern_val{strdup(pad.c_str())}, TVAL_PTR);
	}
	set.set("ea_multitap_port_a", "ea_multitap_port_b");
	io_port *a = set.ports, *b = set.ports + 1;
	ASSERT_EQ(b->device.ea_multi_b.a_side, a);
	io_gamepad_down(set.ports, 1, BUTTON_B);
	io_gamepad_down(set.ports, 2, BUTTON_C);
	io_gamepad_down(set.ports, 3, BUTTON_LEFT);

	// No player selected: A reads pad 1, B pad 2 (TH high halves).
	io_control_write(a, IO_TH, 0);
	io_data_write(a, IO_TH, 10);
	io_control_write(b, IO_TH, 20);
	io_data_write(b, IO_TH, 30);
	EXPECT_EQ(io_data_read(a, 1000) & 0x3F, 0x2F);
	EXPECT_EQ(io_data_read(b, 1000) & 0x3F, 0x1F);

	// B selects player 3 (0x2C with TH low); A then carries pad 3 with A's TH.
	io_control_write(b, 0x7F, 1100);
	io_data_write(b, 0x2C, 1200);
	EXPECT_EQ(a->device.ea_multi_a.selected, 2);
	EXPECT_EQ(io_data_read(a, 1300) & 0x3F, 0x3B);
	// With a player selected B's input lines float high.
	io_control_write(b, 0x00, 1400);
	EXPECT_EQ(io_data_read(b, 2000), 0x7F);
	// Selections 4-7 carry no pad.
	io_control_write(b, 0x7F, 2100);
	io_data_write(b, 0x4C, 2200);
	EXPECT_EQ(io_data_read(a, 2300) & 0x3F, 0x3C);
	// Anything else clears the selection.
	io_data_write(b, 0x40, 2400);
	EXPECT_EQ(a->device.ea_multi_a.selected, 255);
	EXPECT_EQ(io_data_read(a, 2500) & 0x3F, 0x2F);
}

TEST(IoMultitap, EaBSideWithoutASideIsNoDevice)
{
	port_set set("none", "ea_multitap_port_b");
	io_port *b = set.ports + 1;
	EXPECT_EQ(b->device.ea_multi_b.a_side, nullptr);
	io_data_write(b, 0x2C, 0);
	EXPECT_EQ(io_data_read(b, 1000), 0x7F);
}

// ---- save state ----------------------------------------------------------------------------------

struct state_case {
	char const *device;
	size_t      device_bytes;
	void      (*fill)(io_port *port);
	void      (*check)(io_port const *port);
};

TEST(IoDevicesState, DevicePartsRoundTrip)
{
	static const state_case cases[] = {
		{"mouse.1", 13,
		 [](io_port *p) {
			 p->device.mouse.ready_cycle = 0x12345678;
			 p->device.mouse.last_read_x = 0x1111;
			 p->device.mouse.last_read_y = 0x2222;
			 p->device.mouse.latched_x = 0x3333;
			 p->device.mouse.latched_y = 0x4444;
			 p->device.mouse.tx_count = 5;
		 },
		 [](io_port const *p) {
			 EXPECT_EQ(p->device.mouse.ready_cycle, 0x12345678u);
			 EXPECT_EQ(p->device.mouse.last_read_x, 0x1111);
			 EXPECT_EQ(p->device.mouse.last_read_y, 0x2222);
			 EXPECT_EQ(p->device.mouse.latched_x, 0x3333);
			 EXPECT_EQ(p->device.mouse.latched_y, 0x4444);
			 EXPECT_EQ(p->device.mouse.tx_count, 5);
		 }},
		{"saturn keyboard", 1, [](io_port *p) { p->device.keyboard.tx_count = 9; },
		 [](io_port const *p) { EXPECT_EQ(p->device.keyboard.tx_count, 9); }},
		{"xband keyboard", 3,
		 [](io_port *p) {
			 p->device.keyboard.tx_count = 7;
			 p->device.keyboard.mode = 2;
			 p->device.keyboard.cmd = 0xA5;
		 },
		 [](io_port const *p) {
			 EXPECT_EQ(p->device.keyboard.tx_count, 7);
			 EXPECT_EQ(p->device.keyboard.mode, 2);
			 EXPECT_EQ(p->device.keyboard.cmd, 0xA5);
		 }},
		{"sega_multitap.1", 0, [](io_port *) {}, [](io_port const *) {}},
		{"heartbeat_trainer.1", 7,
		 [](io_port *p) {
			 auto &hb = p->device.heartbeat;
			 hb.heart_rate = 61; hb.cadence = 2; hb.param = 3; hb.state = 1; hb.status = 1;
			 hb.command = 9; hb.remaining = 0;
		 },
		 [](io_port const *p) {
			 auto &hb = p->device.heartbeat;
			 EXPECT_EQ(hb.heart_rate, 61);
			 EXPECT_EQ(hb.cadence, 2);
			 EXPECT_EQ(hb.param, 3);
			 EXPECT_EQ(hb.state, 1);
			 EXPECT_EQ(hb.status, 1);
			 EXPECT_EQ(hb.command, 9);
			 EXPECT_EQ(hb.remaining, 0);
		 }},
	};
	for (state_case const &c : cases) {
		port_set from(c.device), to(c.device);
		c.fill(from.ports);
		std::vector<uint8_t> data = test_section(io_serialize, from.ports);
		EXPECT_EQ(data.size(), 6u + 32 + c.device_bytes + 14) << c.device;
		deserialize_buffer buf;
		init_deserialize(&buf, data.data(), data.size());
		buf.report_shortage = 1;
		io_deserialize(&buf, to.ports);
		EXPECT_FALSE(buf.short_read) << c.device;
		EXPECT_EQ(buf.position, buf.size) << c.device;
		free_section_handlers(&buf);
		c.check(to.ports);
	}
}

// ---- rebase ----------------------------------------------------------------------------------------

TEST(IoDevicesRebase, PendingNibblesMoveWithTheDeduction)
{
	port_set set("mouse.1", "sega_multitap.2");
	io_port *mouse = set.ports, *tap = set.ports + 1;
	io_control_write(mouse, IO_TH | IO_TR, 900000);
	io_data_write(mouse, IO_TR, 900100);
	io_data_write(mouse, 0, 900200);                   // nibble 1 due at 900984
	io_adjust_cycles(mouse, 900300, 800000);
	EXPECT_EQ(mouse->device.mouse.ready_cycle, 100984u);
	EXPECT_EQ(device_nibble(mouse, 100983), 0x1B);
	EXPECT_EQ(device_nibble(mouse, 100984), 0x0F);

	io_control_write(tap, IO_TH | IO_TR, 900000);
	io_data_write(tap, IO_TH | IO_TR, 900010);
	io_data_write(tap, IO_TR, 900020);
	io_data_write(tap, 0, 900030);                     // nibble 1 due at 900142
	tap->device.sega_multi.ports[0].slow_rise_start[0] = 850000;
	io_adjust_cycles(tap, 900100, 800000);
	EXPECT_EQ(tap->device.sega_multi.ready_cycle, 100142u);
	EXPECT_EQ(tap->device.sega_multi.ports[0].slow_rise_start[0], 50000u);
	// Nothing pending stays never.
	io_adjust_cycles(mouse, 200000, 100000);
	io_data_write(mouse, IO_TH, 200100);
	io_adjust_cycles(mouse, 200200, 100000);
	EXPECT_EQ(mouse->device.mouse.ready_cycle, CYCLE_NEVER);
}
