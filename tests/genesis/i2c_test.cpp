// Tests of the serial EEPROM: I2C transfers bit-banged through the pin rows
// that the ROM database builds for each wiring of the built-in entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "genesis/i2c.h"
#include "genesis/sega_mapper.h"
#include "genesis/romdb.h"
#include "common/test_support.h"
#include "romdb_fixture.h"
#include "sega_mapper_rig.h"

namespace {

// One wiring: the database text of the chip and how the 68000 reaches its pins.
struct eeprom_wiring {
	char const *name;
	uint32_t    size;
	char const *map;          // the "map" block's entries
	uint32_t    write_addr;
	uint32_t    read_addr;
	uint8_t     sda_bit, scl_bit, read_bit;
};

eeprom_wiring const wirings[] = {
	{"128 bits 0 1", 128,
	 "0 {\n last 1FFFFF\n}\n200000 {\n device EEPROM\n last 3FFFFF\n"
	 " bits_read {\n  0 sda\n }\n bits_write {\n  0 sda\n  1 scl\n }\n}\n",
	 0x200000, 0x200000, 0, 1, 0},
	{"128 bits 7 6", 128,
	 "0 {\n last FFFFF\n}\n200000 {\n device EEPROM\n last 3FFFFF\n"
	 " bits_read {\n  7 sda\n }\n bits_write {\n  6 scl\n  7 sda\n }\n}\n",
	 0x200000, 0x200000, 7, 6, 7},
	{"256 bits 0 1 read 1", 256,
	 "0 {\n last 1FFFFF\n}\n200000 {\n device EEPROM\n last 3FFFFF\n"
	 " bits_read {\n  1 sda\n }\n bits_write {\n  0 sda\n  1 scl\n }\n}\n",
	 0x200000, 0x200000, 0, 1, 1},
	{"2048 bits 0 8", 2048,
	 "0 {\n last 1FFFFF\n}\n200000 {\n device EEPROM\n last 200001\n"
	 " bits_read {\n  0 sda\n }\n bits_write {\n  0 sda\n  8 scl\n }\n}\n",
	 0x200000, 0x200000, 0, 8, 0},
	{"1024 split rows", 1024,
	 "0 {\n last 2FFFFF\n}\n300000 {\n device EEPROM\n last 37FFFF\n"
	 " bits_write {\n  0 sda\n  1 scl\n }\n}\n"
	 "380000 {\n device EEPROM\n last 387FFF\n bits_read {\n  7 sda\n }\n}\n",
	 0x300000, 0x380000, 0, 1, 7},
	{"8192 bits 0 8", 8192,
	 "0 {\n last 1FFFFF\n}\n200000 {\n device EEPROM\n last 200001\n"
	 " bits_read {\n  0 sda\n }\n bits_write {\n  0 sda\n  8 scl\n }\n}\n",
	 0x200000, 0x200000, 0, 8, 0},
};

cart_rig *eeprom_rig_from(uint8_t *rom, char const *db)
{
	return rig_create(rom, 0x80000, db);
}

cart_rig *eeprom_rig(eeprom_wiring const &w)
{
	char text[1024];
	snprintf(text, sizeof(text), "T-55501 {\n name EEPROM test\n EEPROM {\n  type i2c\n  size %u\n }\n map {\n%s }\n}\n",
	         w.size, w.map);
	uint8_t *rom = test_image(0x80000);
	test_product_id(rom, "T-55501");
	return rig_create(rom, 0x80000, text);
}

// The 68000's side of the bus: it drives both lines through word writes (or
// byte writes to the lane of each pin) and samples SDA through reads.
struct i2c_host {
	cart_rig             *rig;
	eeprom_wiring const  *w;
	bool                  bytes;   // drive each pin by a byte write to its lane
	uint8_t               sda = 1, scl = 1;

	void drive()
	{
		uint16_t word = sda << w->sda_bit | scl << w->scl_bit;
		if (!bytes) {
			rig_write_w(rig, w->write_addr, word);
			return;
		}
		for (uint8_t bit : {w->scl_bit, w->sda_bit}) {
			uint32_t address = w->write_addr + (bit < 8 ? 1 : 0);
			rig_write_b(rig, address, bit < 8 ? word : word >> 8);
		}
	}
	void set_sda(uint8_t level) { sda = level; drive(); }
	void set_scl(uint8_t level) { scl = level; drive(); }
	uint8_t sample() { return rig_read_w(rig, w->read_addr) >> w->read_bit & 1; }

	void start()
	{
		if (!scl) {
			set_sda(1);
			set_scl(1);
		}
		set_sda(0);
		set_scl(0);
	}
	void stop()
	{
		set_sda(0);
		set_scl(1);
		set_sda(1);
	}
	// Shifts a byte out; returns the acknowledge bit the chip answered.
	uint8_t send(uint8_t value)
	{
		for (int i = 7; i >= 0; i--) {
			set_sda(value >> i & 1);
			set_scl(1);
			set_scl(0);
		}
		set_sda(1);
		set_scl(1);
		uint8_t ack = sample();
		set_scl(0);
		return ack;
	}
	uint8_t receive(bool ack)
	{
		uint8_t value = 0;
		set_sda(1);
		for (int i = 0; i < 8; i++) {
			set_scl(1);
			value = value << 1 | sample();
			set_scl(0);
		}
		set_sda(ack ? 0 : 1);
		set_scl(1);
		set_scl(0);
		return value;
	}

	// The device byte and the address bytes this chip size takes.
	void address(uint32_t address, uint8_t read_bit)
	{
		uint32_t size = w->size;
		if (size < 256) {
			EXPECT_EQ(send((address << 1 | read_bit) & 0xFF), 0);
			return;
		}
		if (size < 4096) {
			EXPECT_EQ(send(0xA0 | (address >> 7 & 0xE) | read_bit), 0);
		} else {
			EXPECT_EQ(send(0xA0 | read_bit), 0);
			if (read_bit) {
				return;
			}
			EXPECT_EQ(send(address >> 8), 0);
		}
		if (!read_bit) {
			EXPECT_EQ(send(address), 0);
		}
	}
	void write(uint32_t at, std::vector<uint8_t> const &data)
	{
		start();
		address(at, 0);
		for (uint8_t byte : data) {
			EXPECT_EQ(send(byte), 0);
		}
		stop();
	}
	// Random read: the address is written, then a repeated START reads.
	std::vector<uint8_t> read(uint32_t at, size_t count)
	{
		start();
		if (w->size < 256) {
			EXPECT_EQ(send((at << 1 | 1) & 0xFF), 0);
		} else {
			address(at, 0);
			start();
			EXPECT_EQ(send(0xA1 | (w->size < 4096 ? at >> 7 & 0xE : 0)), 0);
		}
		std::vector<uint8_t> out;
		for (size_t i = 0; i < count; i++) {
			out.push_back(receive(i + 1 < count));
		}
		stop();
		return out;
	}
};

} // namespace

TEST(Eeprom, WriteAndReadBackThroughEveryWiring)
{
	for (eeprom_wiring const &w : wirings) {
		for (bool bytes : {false, true}) {
			SCOPED_TRACE(std::string(w.name) + (bytes ? " bytes" : " words"));
			cart_rig *rig = eeprom_rig(w);
			genesis_context *gen = rig->gen;
			ASSERT_EQ(gen->save_type, SAVE_EEPROM);
			ASSERT_EQ(gen->save_size, w.size);
			i2c_host host{rig, &w, bytes};
			host.stop();

			uint32_t at = w.size - 2;                 // runs on past the end and wraps
			host.write(at, {0x11, 0x22, 0x33, 0x44});
			EXPECT_EQ(gen->save_storage[w.size - 2], 0x11);
			EXPECT_EQ(gen->save_storage[w.size - 1], 0x22);
			EXPECT_EQ(gen->save_storage[0], 0x33);
			EXPECT_EQ(gen->save_storage[1], 0x44);
			EXPECT_EQ(gen->save_storage[2], 0xFF);
			EXPECT_EQ(host.read(at, 5), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0xFF}));

			uint32_t mid = w.size / 2 + 5;
			host.write(mid, {0xA5});
			EXPECT_EQ(gen->save_storage[mid], 0xA5);
			EXPECT_EQ(host.read(mid - 1, 3), (std::vector<uint8_t>{0xFF, 0xA5, 0xFF}));
			rig_free(rig);
		}
	}
}

TEST(Eeprom, DeviceByteAndAddressBytesBySize)
{
	// 2048 bytes: device bits 1-3 pick the 256-byte block.
	cart_rig *rig = eeprom_rig(wirings[3]);
	i2c_host host{rig, &wirings[3], false};
	host.stop();
	host.start();
	EXPECT_EQ(host.send(0xA0 | 5 << 1), 0);
	EXPECT_EQ(host.send(0x10), 0);
	EXPECT_EQ(host.send(0x99), 0);
	host.stop();
	EXPECT_EQ(rig->gen->save_storage[0x510], 0x99);
	// Current-address read continues after the last byte written.
	rig->gen->save_storage[0x511] = 0x42;
	host.start();
	EXPECT_EQ(host.send(0xA1), 0);
	EXPECT_EQ(host.receive(false), 0x42);
	host.stop();
	rig_free(rig);

	// 8192 bytes: two address bytes, the high one masked to the chip.
	rig = eeprom_rig(wirings[5]);
	host = i2c_host{rig, &wirings[5], false};
	host.stop();
	host.start();
	EXPECT_EQ(host.send(0xA0), 0);
	EXPECT_EQ(host.send(0xF3), 0);
	EXPECT_EQ(host.send(0x21), 0);
	EXPECT_EQ(host.send(0x5C), 0);
	host.stop();
	EXPECT_EQ(rig->gen->save_storage[0x1321], 0x5C);
	rig_free(rig);
}

TEST(Eeprom, LineLevelsAcknowledgeSlotsAndStrayEdges)
{
	eeprom_wiring const &w = wirings[0];
	cart_rig *rig = eeprom_rig(w);
	eeprom_state *chip = &rig->gen->eeprom;
	i2c_host host{rig, &w, false};
	host.stop();
	EXPECT_EQ(host.sample(), 1);
	host.set_scl(0);
	host.set_sda(0);                                 // SCL low: no START
	host.set_sda(1);
	EXPECT_EQ(chip->state, I2C_IDLE);
	host.set_sda(0);
	EXPECT_EQ(host.sample(), 0);                     // after STOP: the host's own level
	host.set_sda(1);
	EXPECT_EQ(host.sample(), 1);

	host.set_scl(1);
	host.start();
	for (int i = 0; i < 8; i++) {                    // device byte 0x06: write at 3
		host.set_sda(0x06 >> (7 - i) & 1);
		host.set_scl(1);
		host.set_scl(0);
	}
	host.set_sda(1);
	EXPECT_EQ(chip->state, I2C_DEVICE_ACK);
	EXPECT_EQ(host.sample(), 0);                     // acknowledge slot pulls SDA low
	host.set_scl(1);
	host.set_scl(0);
	EXPECT_EQ(chip->state, I2C_WRITE);
	EXPECT_EQ(chip->address, 3);
	host.set_sda(0);                                 // SCL low: still writing
	host.set_sda(1);
	EXPECT_EQ(chip->state, I2C_WRITE);
	host.stop();
	EXPECT_EQ(chip->state, I2C_IDLE);
	rig_free(rig);
}

TEST(Eeprom, UnwiredReadBitAndLaneOfByteWrites)
{
	// A row without a read pin reads 0 on every bit.
	eeprom_wiring w = wirings[0];
	w.map = "0 {\n last 1FFFFF\n}\n200000 {\n device EEPROM\n last 3FFFFF\n"
	        " bits_write {\n  0 sda\n  1 scl\n }\n}\n";
	cart_rig *rig = eeprom_rig(w);
	eeprom_state *chip = &rig->gen->eeprom;
	EXPECT_EQ(((eeprom_map *)rig->gen->eeprom_map)[0].sda_read_bit, 0xFF);
	rig_write_w(rig, 0x200000, 0x3);
	EXPECT_EQ(rig_read_w(rig, 0x200000), 0);
	EXPECT_EQ(rig_read_b(rig, 0x200001), 0);
	EXPECT_EQ(rig_read_b(rig, 0x200000), 0);
	// SCL on bit 1 sits in the low lane: a byte at the even address drives nothing.
	rig_write_w(rig, 0x200000, 0x0);
	rig_write_b(rig, 0x200000, 0x03);
	EXPECT_EQ(chip->scl, 0);
	EXPECT_EQ(chip->host_sda, 0);
	rig_write_b(rig, 0x200001, 0x03);
	EXPECT_EQ(chip->scl, 1);
	EXPECT_EQ(chip->host_sda, 1);
	rig_free(rig);

	// SDA read on bit 7 shows in the odd byte only; bit 8 wiring in the even one.
	rig = eeprom_rig(wirings[1]);
	rig_write_w(rig, 0x200000, 0xC0);                // both lines high: SDA reads 1
	EXPECT_EQ(rig_read_b(rig, 0x200001), 0x80);
	EXPECT_EQ(rig_read_b(rig, 0x200000), 0x00);
	rig_free(rig);
}

namespace {

void unmapped_eeprom_access(void *data)
{
	cart_rig *rig = (cart_rig *)data;
	read_eeprom_i2c_w(0x123456, rig->m68k);
}

} // namespace

TEST(Eeprom, AccessOutsideEveryPinRowIsFatal)
{
	cart_rig *rig = eeprom_rig(wirings[0]);
	EXPECT_EQ(test_expect_fatal(unmapped_eeprom_access, rig), "Could not find EEPROM map for address 123456");
	rig_free(rig);
}

// A 68000 program bit-bangs the whole exchange through the pin row.
TEST(Eeprom, ProgramWritesAndReadsBackThroughThePins)
{
	char const *db =
		"T-55502 {\n name EEPROM program\n EEPROM {\n  type i2c\n  size 2048\n }\n map {\n"
		"  0 {\n   last 1FFFFF\n  }\n"
		"  200000 {\n   device EEPROM\n   last 200001\n"
		"   bits_read {\n    0 sda\n   }\n   bits_write {\n    0 sda\n    8 scl\n   }\n  }\n"
		" }\n}\n";
	std::vector<uint8_t> program = test_program("i2c_bitbang");
	ASSERT_FALSE(program.empty());
	uint8_t *rom = test_image(0x80000);
	rig_put_program(rom, 0, program);
	test_product_id(rom, "T-55502");
	cart_rig *rig = eeprom_rig_from(rom, db);
	ASSERT_TRUE(rig_run_program(rig, 2000000));
	EXPECT_EQ(0, memcmp(rig->gen->save_storage + 0x123, "KRVN", 4));
	EXPECT_EQ(rig_read_w(rig, RIG_RESULT), ('K' << 8) | 'R');
	EXPECT_EQ(rig_read_w(rig, RIG_RESULT + 2), ('V' << 8) | 'N');
	EXPECT_EQ(rig_read_b(rig, RIG_RESULT + 4), 0);   // every byte acknowledged
	rig_free(rig);
}

namespace {

s32x_cart_view eeprom_view;

s32x_cart_view eeprom_test_view(genesis_context *)
{
	return eeprom_view;
}

} // namespace

// The 32X forms: SCL on bit 8 and SDA on bit 0 of one word; the window forms
// act while the cartridge is seen through the 32X, the low forms in its plain
// position, and reads give the ROM word with SDA on bit 0.
TEST(Eeprom, ThirtyTwoXForms)
{
	uint8_t *rom = test_image(0x400000);
	rig_put_w(rom, 0x001234, 0xABCD);
	rig_put_w(rom, 0x201234, 0x1234);
	rig_put_w(rom, 0x200000, 0x5678);
	cart_rig *rig = rig_create(rom, 0x400000, nullptr);
	genesis_context *gen = rig->gen;
	uint8_t contents[128];
	eeprom_init(&gen->eeprom, contents, sizeof(contents));
	gen->s32x = gen;                                  // attached (the forms only test the pointer)
	s32x_get_cart_view = eeprom_test_view;
	void *ctx = rig->m68k;

	eeprom_view = {1, 0, 2};                          // windows, upper bank
	s32x_write_eeprom_i2c_w(0x900000, ctx, 0x0101);
	EXPECT_EQ(gen->eeprom.scl, 1);
	EXPECT_EQ(gen->eeprom.host_sda, 1);
	EXPECT_EQ(s32x_read_eeprom_i2c_w(0x1234, ctx), 0x1235);
	EXPECT_EQ(s32x_read_eeprom_i2c_b(0x1235, ctx), 0x35);
	EXPECT_EQ(s32x_read_eeprom_i2c_b(0x1234, ctx), 0x12);
	s32x_write_eeprom_i2c_b(0x900001, ctx, 0);        // odd byte: SDA
	EXPECT_EQ(gen->eeprom.host_sda, 0);
	EXPECT_EQ(s32x_read_eeprom_i2c_w(0x1234, ctx), 0x1234);
	s32x_write_eeprom_i2c_b(0x900000, ctx, 0);        // even byte: SCL
	EXPECT_EQ(gen->eeprom.scl, 0);
	eeprom_view.bank = 0;                             // lower bank: plain ROM word
	EXPECT_EQ(s32x_read_eeprom_i2c_w(0x1234, ctx), 0xABCD);
	EXPECT_EQ(s32x_read_eeprom_i2c_low_w(0x200000, ctx), 0xFFFF);
	s32x_write_eeprom_i2c_low_w(0x200000, ctx, 0x0101);
	EXPECT_EQ(gen->eeprom.scl, 0);

	eeprom_view = {1, 1, 0};                          // RV set: plain position
	EXPECT_EQ(s32x_read_eeprom_i2c_w(0x1234, ctx), 0xFFFF);
	s32x_write_eeprom_i2c_w(0x900000, ctx, 0x0101);
	EXPECT_EQ(gen->eeprom.scl, 0);
	s32x_write_eeprom_i2c_low_w(0x200000, ctx, 0x0100);
	EXPECT_EQ(gen->eeprom.scl, 1);
	EXPECT_EQ(gen->eeprom.host_sda, 0);
	EXPECT_EQ(s32x_read_eeprom_i2c_low_w(0x200000, ctx), 0x5678);
	s32x_write_eeprom_i2c_low_b(0x200001, ctx, 1);
	EXPECT_EQ(s32x_read_eeprom_i2c_low_w(0x200000, ctx), 0x5679);
	EXPECT_EQ(s32x_read_eeprom_i2c_low_b(0x200001, ctx), 0x79);
	EXPECT_EQ(s32x_read_eeprom_i2c_low_b(0x200000, ctx), 0x56);

	s32x_get_cart_view = nullptr;
	gen->s32x = nullptr;
	rig_free(rig);
}
