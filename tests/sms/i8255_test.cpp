// The 8255 against traces of its callbacks: port C masks of the mode words,
// bit set/reset, input ports, and the latches a mode change clears.
// Component: sms tests.
#include <gtest/gtest.h>

#include <vector>

#include "sms/i8255.h"

namespace {

struct trace_entry {
	uint32_t port;
	uint8_t  value;
	bool operator==(trace_entry const &o) const { return port == o.port && value == o.value; }
};
std::vector<trace_entry> trace;
uint32_t polls;

void record(i8255 *, uint32_t, uint32_t port, uint8_t value)
{
	trace.push_back({port, value});
}

uint8_t answer(i8255 *, uint32_t, uint32_t port)
{
	polls++;
	return port == I8255_PORT_A ? 0xA1 : 0xB2;
}

class I8255 : public ::testing::Test {
protected:
	i8255 chip = {};
	void SetUp() override
	{
		trace.clear();
		polls = 0;
		i8255_init(&chip, record, answer);
	}
};

TEST_F(I8255, ModeWordsSetThePortCMasks)
{
	struct {
		uint8_t word, write_mask, out_mask;
	} const cases[] = {
		{0x80, 0xFF, 0xFF}, {0x92, 0xFF, 0xFF}, {0x9B, 0xF0, 0x00}, {0x89, 0xF0, 0x00}, {0x88, 0xFF, 0x0F},
		{0xC0, 0x57, 0xAF},   // group A mode 2, port C lower output
		{0xA4, 0x04, 0xFB},   // mode 1 output, group B mode 1
		{0xB8, 0xD7, 0x2F},   // mode 1 input, port C upper input
		{0x84, 0xFC, 0xFB},   // group B mode 1 under group A mode 0
	};
	for (auto const &c : cases) {
		i8255_init(&chip, record, answer);
		i8255_write(I8255_CONTROL, &chip, c.word, 0);
		EXPECT_EQ(chip.portc_write_mask, c.write_mask) << std::hex << (int)c.word;
		EXPECT_EQ(chip.portc_out_mask, c.out_mask) << std::hex << (int)c.word;
	}
	EXPECT_TRUE(trace.empty()) << "a mode word makes no callback";
}

TEST_F(I8255, PortCWritesAndBitSetReset)
{
	i8255_write(I8255_PORT_C, &chip, 0x05, 10);
	EXPECT_TRUE(trace.empty()) << "no output before a mode word";
	EXPECT_EQ(chip.latches[2], 0x05);
	i8255_write(I8255_CONTROL, &chip, 0x92, 20);
	i8255_write(I8255_PORT_C, &chip, 0x05, 30);
	i8255_write(I8255_CONTROL, &chip, 0x07, 40);   // set bit 3
	i8255_write(I8255_CONTROL, &chip, 0x06, 50);   // clear bit 3
	std::vector<trace_entry> expected = {{2, 0x05}, {2, 0x0D}, {2, 0x05}};
	EXPECT_EQ(trace, expected);
	EXPECT_EQ(i8255_read(I8255_PORT_C, &chip, 60), 0x05);
	EXPECT_EQ(i8255_read(I8255_CONTROL, &chip, 60), 0xFF);
}

TEST_F(I8255, InputPortsAskTheOwnerAndIgnoreWrites)
{
	i8255_write(I8255_CONTROL, &chip, 0x92, 0);
	chip.latches[1] = 0x33;
	i8255_write(I8255_PORT_B, &chip, 0x44, 0);
	EXPECT_EQ(chip.latches[1], 0x33) << "port B is an input";
	EXPECT_EQ(i8255_read(I8255_PORT_A, &chip, 0), 0xA1);
	EXPECT_EQ(i8255_read(I8255_PORT_B, &chip, 0), 0xB2);
	EXPECT_EQ(polls, 2u);
	// As outputs the ports read their latches and report writes.
	i8255_write(I8255_CONTROL, &chip, 0x80, 0);
	i8255_write(I8255_PORT_A, &chip, 0x11, 0);
	i8255_write(I8255_PORT_B, &chip, 0x22, 0);
	EXPECT_EQ(i8255_read(I8255_PORT_A, &chip, 0), 0x11);
	EXPECT_EQ(i8255_read(I8255_PORT_B, &chip, 0), 0x22);
	std::vector<trace_entry> expected = {{0, 0x11}, {1, 0x22}};
	EXPECT_EQ(trace, expected);
	chip.input_poll = nullptr;
	i8255_write(I8255_CONTROL, &chip, 0x92, 0);
	EXPECT_EQ(i8255_read(I8255_PORT_A, &chip, 0), 0xFF) << "no owner answers";
}

TEST_F(I8255, ModeChangesClearTheirLatches)
{
	i8255_write(I8255_CONTROL, &chip, 0x80, 0);
	i8255_write(I8255_PORT_A, &chip, 0x5A, 0);
	i8255_write(I8255_PORT_B, &chip, 0x6B, 0);
	i8255_write(I8255_PORT_C, &chip, 0xFF, 0);
	i8255_write(I8255_CONTROL, &chip, 0xA0, 0);   // group A to mode 1
	EXPECT_EQ(chip.latches[0], 0);
	EXPECT_EQ(chip.latches[2], 0x0F);
	EXPECT_EQ(chip.latches[1], 0x6B);
	i8255_write(I8255_CONTROL, &chip, 0xA4, 0);   // group B to mode 1
	EXPECT_EQ(chip.latches[1], 0);
	EXPECT_EQ(chip.latches[2], 0x08);
	// Mode 1 output: a port A write clears OBF and INTR A and reports port C, then A.
	chip.latches[2] = 0xFF;
	trace.clear();
	i8255_write(I8255_PORT_A, &chip, 0x77, 0);
	std::vector<trace_entry> expected = {{2, 0x73}, {0, 0x77}};
	EXPECT_EQ(trace, expected);
}

}  // namespace
