// Tests of the serial EEPROM chip on its own lines: the transfer state
// machine driven edge by edge, without a bus in front of it.
#include <gtest/gtest.h>

#include <vector>

#include "genesis/i2c.h"

namespace {

struct chip_bus {
	eeprom_state chip;
	std::vector<uint8_t> contents;

	explicit chip_bus(uint32_t size) : contents(size, 0xFF)
	{
		eeprom_init(&chip, contents.data(), size);
		set_scl(&chip, 1);
		set_host_sda(&chip, 1);
	}
	void clock_bit(uint8_t bit)
	{
		set_host_sda(&chip, bit);
		set_scl(&chip, 1);
		set_scl(&chip, 0);
	}
	void start()
	{
		if (!chip.scl) {
			set_host_sda(&chip, 1);
			set_scl(&chip, 1);
		}
		set_host_sda(&chip, 0);
		set_scl(&chip, 0);
	}
	void stop()
	{
		set_host_sda(&chip, 0);
		set_scl(&chip, 1);
		set_host_sda(&chip, 1);
	}
	uint8_t send(uint8_t value)
	{
		for (int i = 7; i >= 0; i--) {
			clock_bit(value >> i & 1);
		}
		set_host_sda(&chip, 1);
		set_scl(&chip, 1);
		uint8_t ack = get_sda(&chip);
		set_scl(&chip, 0);
		return ack;
	}
	uint8_t receive(bool ack)
	{
		uint8_t value = 0;
		set_host_sda(&chip, 1);
		for (int i = 0; i < 8; i++) {
			set_scl(&chip, 1);
			value = value << 1 | get_sda(&chip);
			set_scl(&chip, 0);
		}
		clock_bit(ack ? 0 : 1);
		return value;
	}
};

} // namespace

TEST(EepromChip, StartsIdleWithTheLinesReleased)
{
	uint8_t contents[128];
	eeprom_state chip;
	eeprom_init(&chip, contents, sizeof(contents));
	EXPECT_EQ(chip.state, I2C_IDLE);
	EXPECT_EQ(chip.scl, 0);
	EXPECT_EQ(chip.host_sda, 0);
	EXPECT_EQ(chip.slave_sda, 1);
	EXPECT_EQ(get_sda(&chip), 0);
	set_host_sda(&chip, 1);
	EXPECT_EQ(get_sda(&chip), 1);
}

TEST(EepromChip, SmallChipAddressesInTheDeviceByteAndWraps)
{
	chip_bus bus(128);
	bus.start();
	EXPECT_EQ(bus.send(126 << 1), 0);
	EXPECT_EQ(bus.send(0x10), 0);
	EXPECT_EQ(bus.send(0x20), 0);
	EXPECT_EQ(bus.send(0x30), 0);
	bus.stop();
	EXPECT_EQ(bus.contents[126], 0x10);
	EXPECT_EQ(bus.contents[127], 0x20);
	EXPECT_EQ(bus.contents[0], 0x30);

	bus.start();
	EXPECT_EQ(bus.send(127 << 1 | 1), 0);
	EXPECT_EQ(bus.receive(true), 0x20);
	EXPECT_EQ(bus.receive(false), 0x30);
	bus.stop();
	EXPECT_EQ(bus.chip.state, I2C_IDLE);
}

// Only the final address byte masks the address on the wire; a read started
// by a repeated START before it must still stay inside the chip.
TEST(EepromChip, AddressesNeverLeaveTheContents)
{
	chip_bus small(256);
	small.contents[0] = 0x5A;
	small.start();
	EXPECT_EQ(small.send(0xAE), 0);     // block 7 of a one-block chip
	small.start();
	EXPECT_EQ(small.send(0xA1), 0);
	EXPECT_EQ(small.receive(false), 0x5A);
	small.stop();

	chip_bus large(8192);
	large.contents[0x1F00] = 0xA5;
	large.start();
	EXPECT_EQ(large.send(0xA0), 0);
	EXPECT_EQ(large.send(0xFF), 0);      // 0xFF00 in an 8 KB chip
	large.start();
	EXPECT_EQ(large.send(0xA1), 0);
	EXPECT_EQ(large.receive(false), 0xA5);
	large.stop();
	EXPECT_LT(large.chip.address, 8192);
}
