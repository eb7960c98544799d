// The Heartbeat Personal Trainer: its commands through a port's serial
// registers with an injected host clock, and its storage as the cartridge's
// save memory on a machine built by the real allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/saves.h"
#include "core/system.h"
#include "genesis/io.h"
#include "genesis_fixture.h"

namespace {

enum : uint32_t { BIT = 11186, BYTE_TIME = 10 * BIT };

int64_t fake_now;
int64_t fake_clock()
{
	return fake_now;
}

// Drives one port's serial registers at 4800 bit/s, in and out enabled.
struct serial_driver {
	io_port  *port;
	uint32_t  cycle = 1000;
	std::vector<uint32_t> rx_times;

	explicit serial_driver(io_port *p) : port(p) {}
	void start()
	{
		io_sctrl_write(port, SCTRL_OUT_EN | SCTRL_IN_EN, cycle);
	}
	// Transmits the bytes, each once the previous has gone out.
	void send(std::vector<uint8_t> const &bytes)
	{
		for (uint8_t b : bytes) {
			io_tx_write(port, b, cycle);
			for (int i = 0; i < 40 && ((port->serial_ctrl & SCTRL_TX_FULL) || port->transmit_end); i++) {
				io_run(port, cycle += BIT);
			}
			ASSERT_FALSE(port->transmit_end) << "byte never went out";
		}
	}
	// Collects what arrives in RX within `bits` bit times (one more byte than
	// expected at most, so a surplus shows).
	std::vector<uint8_t> receive(size_t expected, uint32_t bits)
	{
		std::vector<uint8_t> got;
		rx_times.clear();
		for (uint32_t i = 0; i < bits && got.size() < expected + 1; i++) {
			io_run(port, cycle += BIT);
			if (port->serial_ctrl & SCTRL_RX_READY) {
				got.push_back(io_rx_read(port, cycle));
				rx_times.push_back(cycle);
			}
		}
		return got;
	}
	std::vector<uint8_t> command(std::vector<uint8_t> const &bytes, size_t reply)
	{
		send(bytes);
		return receive(reply, 12 * (reply + 2));
	}
};

// Port 1 with a trainer on its private storage.
struct trainer_rig : serial_driver {
	io_port ports[3];

	trainer_rig() : serial_driver(ports)
	{
		memset(ports, 0, sizeof(ports));
		io_heartbeat_clock = fake_clock;
		attach();
		start();
	}
	~trainer_rig()
	{
		for (io_port &p : ports) {
			io_free_port(&p);
		}
	}
	void attach()
	{
		rom_info none;
		memset(&none, 0, sizeof(none));
		none.port1_override = (char *)"heartbeat_trainer.1";
		none.port2_override = (char *)"none";
		setup_io_devices(nullptr, &none, ports);
	}
};

std::vector<uint8_t> text_bytes(char const *text)
{
	return std::vector<uint8_t>(text, text + strlen(text));
}

} // namespace

struct trainer_case {
	char const          *name;
	std::vector<uint8_t> out;
	std::vector<uint8_t> reply;
};

TEST(Heartbeat, CommandsOnPrivateStorage)
{
	std::vector<uint8_t> page3 = test_pattern(16, 3);
	std::vector<uint8_t> write3 = {6, 3};
	write3.insert(write3.end(), page3.begin(), page3.end());
	std::vector<uint8_t> write_past = {6, 40};
	write_past.resize(18, 0x11);
	std::vector<uint8_t> copyright_out = {12};
	copyright_out.resize(20, 0x55);
	std::vector<uint8_t> blank(16, 0xFF);
	std::vector<uint8_t> filled(16, 0xAB);
	static std::vector<trainer_case> const cases = {
		{"status of blank storage", {9}, {0x01}},
		{"geometry", {11}, {0x10, 0x20}},
		{"sensors at rest", {2}, {60, 0, 0}},
		{"unknown command", {0x33}, {0x00}},
		{"identify", {1}, std::vector<uint8_t>(11, 0)},
		{"write page 3", write3, {0x01}},
		{"read page 3", {5, 3}, page3},
		{"write past the last page is dropped", write_past, {0x01}},
		{"read past the last page", {5, 40}, blank},
		{"read page 255", {5, 255}, blank},
		{"copyright", copyright_out, text_bytes("(C) HEARTBEAT CORP")},
		{"fill", {10, 0xAB}, {0x01}},
		{"last page after fill", {5, 31}, filled},
	};
	trainer_rig rig;
	for (trainer_case const &c : cases) {
		EXPECT_EQ(rig.command(c.out, c.reply.size()), c.reply) << c.name;
		if (c.reply.size() > 1) {
			for (size_t i = 1; i < rig.rx_times.size(); i++) {
				EXPECT_EQ(rig.rx_times[i] - rig.rx_times[i - 1], BYTE_TIME) << c.name;
			}
		}
	}
}

TEST(Heartbeat, PadButtonsSteerHeartRateAndCadence)
{
	struct rate_case {
		uint8_t              button;
		std::vector<uint8_t> reply;
		char const          *printed;
	};
	static rate_case const cases[] = {
		{BUTTON_Y, {61, 0, 0}, "Heart Rate: 61\n"},
		{BUTTON_X, {59, 0, 0}, "Heart Rate: 59\n"},
		{BUTTON_Z, {60, 1, 0}, "Cadence: 1\n"},
		{BUTTON_A, {60, 0, 0x40}, ""},
		{BUTTON_LEFT, {60, 0, 0x04}, ""},
	};
	for (rate_case const &c : cases) {
		trainer_rig rig;
		io_gamepad_down(rig.ports, 1, c.button);
		testing::internal::CaptureStdout();
		EXPECT_EQ(rig.command({2}, 3), c.reply) << c.printed;
		EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
	}
}

TEST(Heartbeat, ClockRollsOverTheCenturyAndSurvivesAConfigurationUpdate)
{
	trainer_rig rig;
	fake_now = 1000000;
	EXPECT_EQ(rig.command({8, 99, 12, 31, 23, 59}, 1), std::vector<uint8_t>{0x01});
	fake_now += 61;
	testing::internal::CaptureStdout();
	EXPECT_EQ(rig.command({7}, 5), (std::vector<uint8_t>{0, 1, 1, 0, 0}));
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "RTC 00-01-01 00:00\n");
	// Leap day of 2024 (24), and a stored time far in the past cannot stall the update.
	EXPECT_EQ(rig.command({8, 24, 2, 28, 12, 0}, 1), std::vector<uint8_t>{0x01});
	fake_now += 24 * 3600;
	testing::internal::CaptureStdout();
	EXPECT_EQ(rig.command({7}, 5), (std::vector<uint8_t>{24, 2, 29, 12, 0}));
	testing::internal::GetCapturedStdout();

	// Storage keeps the header; a configuration update restarts the trainer
	// from it: the clock comes back, the heart rate starts at 60 again.
	io_gamepad_down(rig.ports, 1, BUTTON_Y);
	testing::internal::CaptureStdout();
	EXPECT_EQ(rig.command({2}, 3)[0], 61);
	testing::internal::GetCapturedStdout();
	io_gamepad_up(rig.ports, 1, BUTTON_Y);
	uint8_t *storage = rig.ports[0].device.heartbeat.storage;
	rig.attach();
	EXPECT_EQ(rig.ports[0].device.heartbeat.storage, storage);
	EXPECT_EQ(rig.command({2}, 3)[0], 60);
	testing::internal::CaptureStdout();
	EXPECT_EQ(rig.command({7}, 5), (std::vector<uint8_t>{24, 2, 29, 12, 0}));
	testing::internal::GetCapturedStdout();
}

// ---- on the machine ------------------------------------------------------------------------

class HeartbeatMachine : public GenesisTest {
protected:
	std::vector<uint8_t> trainer_image()
	{
		std::vector<uint8_t> image = gen_test_image("JUE", {0x60, 0xFE});
		memset(&image[0x180], ' ', 14);
		memcpy(&image[0x180], "GM T-122026", 11);
		return image;
	}
};

TEST_F(HeartbeatMachine, WholeStorageIsSavedIncludingTheLastPage)
{
	build(trainer_image());
	ASSERT_EQ(gen->save_type, SAVE_HEARTBEAT_TRAINER);
	ASSERT_EQ(gen->ports[0].device_type, IO_HEARTBEAT_TRAINER);
	auto &hb = gen->ports[0].device.heartbeat;
	ASSERT_EQ(hb.storage, gen->save_storage);
	EXPECT_EQ(hb.page_size, 16);
	EXPECT_EQ(hb.page_count, 32);

	// Write the last page (its tail lies past save_size) through the port.
	serial_driver serial(gen->ports);
	serial.start();
	std::vector<uint8_t> page = test_pattern(16, 31);
	std::vector<uint8_t> out = {6, 31};
	out.insert(out.end(), page.begin(), page.end());
	EXPECT_EQ(serial.command(out, 1), std::vector<uint8_t>{0x01});

	std::string dir  = test_temp_dir();
	std::string path = dir + "/trainer.sav";
	free(gen->header.save_dir);
	gen->header.save_dir = strdup(dir.c_str());
	testing::internal::CaptureStdout();
	gen->header.persist_save(&gen->header);
	saves_finish();
	testing::internal::GetCapturedStdout();
	std::vector<uint8_t> file = test_read_file(path);
	ASSERT_EQ(file.size(), 512u + 13);
	EXPECT_EQ(std::vector<uint8_t>(file.end() - 16, file.end()), page);

	memset(gen->save_storage, 0, 525);
	testing::internal::CaptureStdout();
	gen->header.load_save(&gen->header);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(std::vector<uint8_t>(gen->save_storage + 509, gen->save_storage + 525), page);

	// A file of the old length still loads; the tail keeps what it had.
	file.resize(512);
	ASSERT_TRUE(test_write_file(path, file.data(), file.size()));
	memset(gen->save_storage, 0x77, 525);
	testing::internal::CaptureStdout();
	gen->header.load_save(&gen->header);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(gen->save_storage[511], page[2]);
	EXPECT_EQ(gen->save_storage[512], 0x77);
}
