// Controller ports: 6-button pad TH timing, line pull-ups, pads and host
// routing, device strings, the serial interface, rebasing and the ports'
// save-state sections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/config.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/tern.h"
#include "core/util.h"
#include "genesis/io.h"

static io_port new_port(char const *device)
{
	io_port port;
	memset(&port, 0, sizeof(port));
	io_process_device(device, &port);
	return port;
}

// ---- the 6-button pad's TH edges -------------------------------------------------

enum { CTRL, DATA, READ };

struct io_step {
	int      op;
	uint8_t  value;      // written value, or the expected read
	uint32_t cycle;
};

struct pad_case {
	char const          *name;
	std::vector<io_step> steps;
};

// Pad with X held. TH as an output (control 0x40) from cycle 0.
static const pad_case pad6_cases[] = {
	{"two edges: TH low shows the data lines all pressed",
	 {{CTRL, 0x40, 0}, {DATA, 0x40, 100}, {DATA, 0x00, 200}, {DATA, 0x40, 300}, {DATA, 0x00, 400},
	  {READ, 0x30, 500}}},
	{"three edges: TH high shows Z Y X Mode, then TH low all released",
	 {{CTRL, 0x40, 0}, {DATA, 0x40, 100}, {DATA, 0x00, 200}, {DATA, 0x40, 300}, {DATA, 0x00, 400},
	  {DATA, 0x40, 500}, {READ, 0x7B, 600}, {DATA, 0x00, 700}, {READ, 0x3F, 800}}},
	{"a pause of 56,000 cycles restarts the count",
	 {{CTRL, 0x40, 0}, {DATA, 0x40, 100}, {DATA, 0x00, 200}, {DATA, 0x40, 56200}, {DATA, 0x00, 56300},
	  {READ, 0x33, 56400}}},
	{"a read past the window sees the count restarted",
	 {{CTRL, 0x40, 0}, {DATA, 0x40, 100}, {DATA, 0x00, 200}, {DATA, 0x40, 300}, {DATA, 0x00, 400},
	  {READ, 0x30, 500}, {READ, 0x33, 400 + 56000}}},
	{"rewriting the control register changes nothing",
	 {{CTRL, 0x40, 0}, {DATA, 0x40, 100}, {DATA, 0x00, 200}, {DATA, 0x40, 300}, {CTRL, 0x40, 350},
	  {DATA, 0x00, 400}, {READ, 0x30, 500}}},
	{"a released TH rises for the pad after 210 cycles and counts as an edge, "
	 "while the console reads it high after 84",
	 {{CTRL, 0x40, 0}, {CTRL, 0x00, 1000}, {READ, 0x73, 1090}, {CTRL, 0x40, 1300}, {DATA, 0x40, 1400},
	  {DATA, 0x00, 1500}, {READ, 0x30, 1600}}},
};

TEST(IoPad6, ThEdgeTiming)
{
	for (pad_case const &c : pad6_cases) {
		io_port port = new_port("gamepad6.1");
		io_port_gamepad_down(&port, BUTTON_X);
		for (io_step const &s : c.steps) {
			switch (s.op) {
			case CTRL: io_control_write(&port, s.value, s.cycle); break;
			case DATA: io_data_write(&port, s.value, s.cycle); break;
			default:
				EXPECT_EQ(io_data_read(&port, s.cycle), s.value) << c.name << " at " << s.cycle;
				break;
			}
		}
	}
}

// A control write that turns only TR around restarts the rise of the other
// undriven lines whose latch is 0.
TEST(IoLines, ControlWriteRestartsPullUps)
{
	io_port port = new_port("gamepad3.1");
	io_control_write(&port, 0x00, 0);
	EXPECT_EQ(io_data_read(&port, 1000), 0x7F);
	io_control_write(&port, 0x20, 2000);
	EXPECT_EQ(io_data_read(&port, 2050), 0x13);   // TH low: up, down, A, Start half
	EXPECT_EQ(io_data_read(&port, 2100), 0x53);   // the console sees TH high first
	EXPECT_EQ(io_data_read(&port, 2300), 0x5F);   // then the pad does too
}

TEST(IoPads, ThreeButtonAndMasterSystemPads)
{
	io_port pad3 = new_port("gamepad3.1");
	io_port_gamepad_down(&pad3, BUTTON_B);
	io_port_gamepad_down(&pad3, BUTTON_START);
	io_port_gamepad_down(&pad3, BUTTON_UP);
	io_control_write(&pad3, 0x40, 0);
	io_data_write(&pad3, 0x40, 0);
	EXPECT_EQ(io_data_read(&pad3, 10), 0x6E);     // TH high: C B R L D U, B and up pressed
	io_data_write(&pad3, 0x00, 20);
	EXPECT_EQ(io_data_read(&pad3, 30), 0x12);     // TH low: Start and up pressed, 2-3 forced low
	io_port_gamepad_up(&pad3, BUTTON_UP);
	EXPECT_EQ(io_data_read(&pad3, 40), 0x13);

	io_port sms = new_port("gamepad2.1");
	io_port_gamepad_down(&sms, BUTTON_C);
	io_control_write(&sms, 0x40, 0);
	EXPECT_EQ(io_data_read(&sms, 10), 0x1F);      // buttons 1 and 2 are B and C, whatever TH
}

TEST(IoPads, HostPadsReachTheFirstPortCarryingTheirNumber)
{
	io_port ports[3];
	ports[0] = new_port("gamepad3.2");
	ports[1] = new_port("gamepad6.2");
	ports[2] = new_port(nullptr);
	io_gamepad_down(ports, 2, BUTTON_A);
	EXPECT_EQ(ports[0].input[0], 0x10);
	EXPECT_EQ(ports[1].input[0], 0);
	io_gamepad_down(ports, 1, BUTTON_A);   // nobody carries pad 1
	io_gamepad_down(ports, 2, 200);         // no such button
	EXPECT_EQ(ports[0].input[0], 0x10);
	EXPECT_EQ(ports[2].input[0], 0);
	io_gamepad_up(ports, 2, BUTTON_A);
	EXPECT_EQ(ports[0].input[0], 0);
}

// ---- device strings ------------------------------------------------------------------

struct device_case {
	char const *device;
	uint8_t     type;
	uint16_t    pad;
	bool        warns;
};

TEST(IoDevices, DeviceStrings)
{
	static const device_case cases[] = {
		{"gamepad6.1", IO_GAMEPAD6, 1, false},
		{"gamepad3.2", IO_GAMEPAD3, 2, false},
		{"gamepad2.8", IO_GAMEPAD2, 8, false},
		{"gamepad4.1", IO_GAMEPAD3, 5, true},
		{"gamepad6.9", IO_GAMEPAD3, 5, true},
		{"gamepad6.0", IO_GAMEPAD3, 5, true},
		{"gamepad6.1x", IO_GAMEPAD3, 5, true},
		{"gamepad6", IO_GAMEPAD3, 5, true},
		{"none", IO_NONE, 0, false},
		{"joystick", IO_GAMEPAD3, 5, false},
		{nullptr, IO_GAMEPAD3, 5, false},
		{"mouse.1", IO_MOUSE, 0, false},
	};
	for (device_case const &c : cases) {
		io_port port = new_port("gamepad3.5");
		testing::internal::CaptureStderr();
		io_process_device(c.device, &port);
		std::string err = testing::internal::GetCapturedStderr();
		char const *name = c.device ? c.device : "(null)";
		EXPECT_EQ(port.device_type, c.type) << name;
		EXPECT_EQ(port.device.pad.pad_number, c.pad) << name;
		EXPECT_EQ(!err.empty(), c.warns) << name << ": " << err;
		if (c.warns && startswith(name, "gamepad")) {
			EXPECT_EQ(err, std::string(c.device) + " is not a valid gamepad type\n");
		}
		EXPECT_EQ(port.serial_divider, 11186u) << name;
	}
}

TEST(IoDevices, SetupTakesOverridesThenConfiguration)
{
	io_port ports[3];
	memset(ports, 0, sizeof(ports));
	rom_info info;
	memset(&info, 0, sizeof(info));
	tern_node *conf = nullptr;
	setup_io_devices(conf, &info, ports);
	EXPECT_EQ(ports[0].device_type, IO_GAMEPAD6);
	EXPECT_EQ(ports[0].device.pad.pad_number, 1);
	EXPECT_EQ(ports[1].device_type, IO_GAMEPAD6);
	EXPECT_EQ(ports[1].device.pad.pad_number, 2);
	EXPECT_EQ(ports[2].device_type, IO_NONE);

	// A configuration update: port 1 from the options, port 2 from the
	// cartridge's override, which detaches its pad.
	conf = tern_insert_path(conf, "io\0devices\0" "1\0", tern_val{strdup("gamepad3.1")}, TVAL_PTR);
	conf = tern_insert_path(conf, "io\0devices\0" "2\0", tern_val{strdup("gamepad3.2")}, TVAL_PTR);
	info.port2_override = (char *)"none";
	setup_io_devices(conf, &info, ports);
	EXPECT_EQ(ports[0].device_type, IO_GAMEPAD3);
	EXPECT_EQ(ports[1].device_type, IO_NONE);
	// The detached port no longer takes pad 2's input.
	io_gamepad_down(ports, 2, BUTTON_A);
	EXPECT_EQ(ports[1].input[0], 0);
	tern_free(conf);
}

TEST(IoNames, PortNames)
{
	EXPECT_STREQ(io_name(0), "1");
	EXPECT_STREQ(io_name(1), "2");
	EXPECT_STREQ(io_name(2), "EXT");
	EXPECT_STREQ(io_name(3), "invalid");
	EXPECT_STREQ(io_name(-1), "invalid");
}

// ---- serial interface and rebase ----------------------------------------------------------

TEST(IoSerial, TransmitOccupiesTenBitTimes)
{
	io_port port = new_port("gamepad6.1");
	io_sctrl_write(&port, SCTRL_OUT_EN | SCTRL_TX_FULL | SCTRL_RX_READY, 0);
	EXPECT_EQ(io_sctrl_read(&port, 0), SCTRL_OUT_EN);   // status bits are not writable
	io_tx_write(&port, 0x55, 0);
	io_run(&port, 11186);                                  // first bit clock: into the shift register
	EXPECT_EQ(io_sctrl_read(&port, 11186) & SCTRL_TX_FULL, 0);
	io_tx_write(&port, 0xAA, 20000);
	uint32_t done = 11186 + 111860;
	EXPECT_EQ(io_sctrl_read(&port, done - 1) & SCTRL_TX_FULL, SCTRL_TX_FULL);
	EXPECT_EQ(io_sctrl_read(&port, done) & SCTRL_TX_FULL, 0);
	EXPECT_EQ(port.serial_transmitting, 0xAA);
	EXPECT_EQ(port.transmit_end, done + 111860);

	// Interrupt: only with RX interrupts on, at once while RX is ready.
	EXPECT_EQ(io_next_interrupt(&port, 5), CYCLE_NEVER);
	port.serial_ctrl |= SCTRL_RX_INTEN | SCTRL_RX_READY;
	EXPECT_EQ(io_next_interrupt(&port, 5), 5u);
	EXPECT_EQ(io_rx_read(&port, done), 0);
	EXPECT_EQ(io_next_interrupt(&port, 5), CYCLE_NEVER);
}

TEST(IoRebase, StampsMoveOrExpire)
{
	io_port port = new_port("gamepad6.1");
	port.device.pad.timeout_cycle = 90000;
	port.device.pad.th_counter = 2;
	for (int i = 0; i < 8; i++) {
		port.slow_rise_start[i] = i < 4 ? 1000 : 70000;
	}
	port.slow_rise_start[7] = CYCLE_NEVER;
	port.transmit_end = 1000;
	port.receive_end = 80000;
	port.last_poll_cycle = 50000;
	io_adjust_cycles(&port, 85000, 50000);
	EXPECT_EQ(port.device.pad.timeout_cycle, 40000u);
	EXPECT_EQ(port.device.pad.th_counter, 2);
	EXPECT_EQ(port.slow_rise_start[0], CYCLE_NEVER);
	EXPECT_EQ(port.slow_rise_start[5], 20000u);
	EXPECT_EQ(port.slow_rise_start[7], CYCLE_NEVER);
	EXPECT_EQ(port.transmit_end, 0u);
	EXPECT_EQ(port.receive_end, 30000u);
	EXPECT_EQ(port.last_poll_cycle, 0u);
	// A window already over: the count is dropped.
	io_adjust_cycles(&port, 50000, 10000);
	EXPECT_EQ(port.device.pad.th_counter, 0);
}

// ---- save state ----------------------------------------------------------------------------

static void load_port(std::vector<uint8_t> &data, io_port *port)
{
	deserialize_buffer buf;
	init_deserialize(&buf, data.data(), data.size());
	buf.report_shortage = 1;
	io_deserialize(&buf, port);
	EXPECT_FALSE(buf.short_read);
	free_section_handlers(&buf);
}

TEST(IoState, SectionsRoundTrip)
{
	io_port port = new_port("gamepad6.3");
	port.output = 0x40;
	port.control = 0x60;
	port.serial_out = 0x12;
	port.serial_in = 0x34;
	port.serial_ctrl = 0x91;    // rate 2
	for (int i = 0; i < 8; i++) {
		port.slow_rise_start[i] = i * 1000 + 7;
	}
	port.device.pad.timeout_cycle = 123456;
	port.device.pad.th_counter = 3;
	port.serial_cycle = 4444;
	port.transmit_end = 5555;
	port.receive_end = 6666;
	port.serial_transmitting = 0x56;
	port.serial_receiving = 0x78;
	std::vector<uint8_t> data = test_section(io_serialize, &port);
	EXPECT_EQ(data.size(), 6u + 32 + 6 + 12 + 2);

	io_port back = new_port("gamepad6.3");
	load_port(data, &back);
	EXPECT_EQ(back.output, 0x40);
	EXPECT_EQ(back.control, 0x60);
	EXPECT_EQ(back.serial_out, 0x12);
	EXPECT_EQ(back.serial_in, 0x34);
	EXPECT_EQ(back.serial_ctrl, 0x91);
	EXPECT_EQ(back.serial_divider, 44744u);
	EXPECT_EQ(memcmp(back.slow_rise_start, port.slow_rise_start, sizeof(port.slow_rise_start)), 0);
	EXPECT_EQ(back.device.pad.timeout_cycle, 123456u);
	EXPECT_EQ(back.device.pad.th_counter, 3);
	EXPECT_EQ(back.device.pad.pad_number, 3);
	EXPECT_EQ(back.serial_cycle, 4444u);
	EXPECT_EQ(back.transmit_end, 5555u);
	EXPECT_EQ(back.receive_end, 6666u);
	EXPECT_EQ(back.serial_transmitting, 0x56);
	EXPECT_EQ(back.serial_receiving, 0x78);

	// An older section without the serial fields leaves them as they were.
	std::vector<uint8_t> old(data.begin(), data.end() - 14);
	io_port older = new_port("gamepad6.3");
	older.serial_cycle = 99;
	load_port(old, &older);
	EXPECT_EQ(older.device.pad.th_counter, 3);
	EXPECT_EQ(older.serial_cycle, 99u);

	// Another device type: the common fields load, the device part does not.
	io_port other = new_port("gamepad3.3");
	testing::internal::CaptureStderr();
	deserialize_buffer buf;
	init_deserialize(&buf, data.data(), data.size());
	buf.report_shortage = 1;
	io_deserialize(&buf, &other);
	free_section_handlers(&buf);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Loaded save state has a different device type from the current configuration"),
	          std::string::npos);
	EXPECT_EQ(other.device_type, IO_GAMEPAD3);
	EXPECT_EQ(other.output, 0x40);
	EXPECT_EQ(other.serial_cycle, 0u);

	// A truncated section runs short without reading past it.
	std::vector<uint8_t> cut(data.begin(), data.begin() + 20);
	io_port shortp = new_port("gamepad6.3");
	init_deserialize(&buf, cut.data(), cut.size());
	buf.report_shortage = 1;
	io_deserialize(&buf, &shortp);
	EXPECT_TRUE(buf.short_read);
	free_section_handlers(&buf);
}
