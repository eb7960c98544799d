// The SC-3000 side: the keyboard matrix seen through the 8255, the paste
// typing a text one key transition per poll interval, and sox-made tapes on
// port B. The machine is loaded through the libretro layer; the test stands
// in for the program's keyboard scan by driving the 8255 itself.
// Component: sms tests.
#include "sms_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

#include "common/test_support.h"
#include "cpu/z80_to_x86.h"
#include "core/util.h"
#include "sms/i8255.h"

namespace {

std::string sc3000_cartridge()
{
	std::vector<uint8_t> program = test_program("sms_probe");
	return program.empty() ? "" : sms_image_file(sms_image(program, 0x8000, false), "probe.sc");
}

// Matrix position of the keys these tests use.
struct key_at {
	uint8_t code, row, bit;
};
key_at const keys[] = {
	{0x1C, 0, 2}, {0x12, 6, 11}, {0x81, 0, 4}, {0x26, 2, 0}, {0x16, 0, 0},
	{0x2C, 4, 1}, {0x85, 3, 7}, {0x1A, 0, 3},
};

class Sc3000 : public SmsMachine {
protected:
	uint32_t cycle = 0;
	void SetUp() override
	{
		ASSERT_TRUE(load(sc3000_cartridge(), "sc3000"));
		ASSERT_NE(sms->i8255, nullptr);
		frames(2);
		cycle = sms->z80->current_cycle;
		i8255_write(I8255_CONTROL, sms->i8255, 0x92, cycle);   // A, B in; C out
	}
	// The program's scan of row `row`: port C selects it, ports A and B read it.
	uint16_t poll(uint8_t row, uint32_t at)
	{
		i8255_write(I8255_PORT_C, sms->i8255, row, at);
		uint8_t a = i8255_read(I8255_PORT_A, sms->i8255, at);
		uint8_t b = i8255_read(I8255_PORT_B, sms->i8255, at);
		return (uint16_t)(a | (b & 0x0F) << 8);
	}
	// The known keys held down now, as the matrix shows them.
	std::vector<uint8_t> held()
	{
		std::vector<uint8_t> out;
		for (auto const &k : keys) {
			if (!(sms->keyboard_rows[k.row] & (1 << k.bit))) {
				out.push_back(k.code);
			}
		}
		return out;
	}
	// Pastes `text`, polling row 0 once per paste interval, and returns the
	// keys held after each poll until the text is used up.
	std::vector<std::vector<uint8_t>> paste(char const *text)
	{
		sms->header.paste = strdup(text);
		sms->header.paste_pos = 0;
		std::vector<std::vector<uint8_t>> seen;
		for (int i = 0; i < 40 && sms->header.paste; i++) {
			cycle += SMS_PASTE_INTERVAL;
			poll(0, cycle);
			seen.push_back(held());
		}
		EXPECT_EQ(sms->header.paste, nullptr) << "the paste did not finish";
		return seen;
	}
};

TEST_F(Sc3000, KeysReachTheMatrixThroughTheSlots)
{
	EXPECT_EQ(poll(0, cycle), 0x0FFF);
	sms->header.keyboard_down(&sms->header, 0x1C);
	EXPECT_EQ(poll(0, cycle), 0x0FFB);
	sms->header.keyboard_down(&sms->header, 0x12);
	EXPECT_EQ(poll(6, cycle), 0x07FF);
	sms->header.keyboard_up(&sms->header, 0x1C);
	EXPECT_EQ(poll(0, cycle), 0x0FFF);
	// Codes from 0x90 on never reach the matrix.
	sms->header.keyboard_down(&sms->header, 0x90);
	sms->header.keyboard_down(&sms->header, 0xFF);
	for (int row = 0; row < 6; row++) {
		EXPECT_EQ(sms->keyboard_rows[row], 0x0FFF) << row;
	}
	EXPECT_TRUE(sms->header.has_keyboard);
}

TEST_F(Sc3000, PasteTablesAgainstTheMatrix)
{
	typedef std::vector<std::vector<uint8_t>> polls;
	struct {
		char const *text;
		polls       expected;
	} const cases[] = {
		{"a", {{0x1C, 0x12}, {}}},
		{"A", {{0x1C}, {}}},
		{"!", {{0x12, 0x16}, {}}},
		// Kana on, the kana, kana off, then the letter (a different key may be
		// pressed in the poll that released one).
		{"\xE3\x82\xA2" "A", {{0x81}, {}, {0x26}, {0x81}, {0x1C}, {}}},
		// The second press waits for the next poll after the release.
		{"AA", {{0x1C}, {}, {0x1C}, {}}},
		// What cannot be typed is skipped (port B's read of the same poll
		// then presses the next key).
		{"\\A", {{0x1C}, {}}},
		// A voiced kana and a small one: the voiced mark follows its base key
		// and the kana set stays on after it (last: the
		// set is still on when the text ends).
		{"\xE3\x82\xAC\xE3\x83\x83", {{0x81}, {}, {0x2C}, {}, {0x85}, {0x12, 0x1A}, {}}},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.text);
		polls seen = paste(c.text);
		for (auto &keys_held : seen) {
			std::sort(keys_held.begin(), keys_held.end());
		}
		polls expected = c.expected;
		for (auto &keys_held : expected) {
			std::sort(keys_held.begin(), keys_held.end());
		}
		EXPECT_EQ(seen, expected);
	}
}

TEST_F(Sc3000, PasteWaitsForThePollInterval)
{
	sms->header.paste = strdup("AA");
	cycle += SMS_PASTE_INTERVAL;
	poll(0, cycle);
	EXPECT_EQ(held(), std::vector<uint8_t>{0x1C});
	poll(0, cycle + SMS_PASTE_INTERVAL - 1);
	EXPECT_EQ(held(), std::vector<uint8_t>{0x1C}) << "too early for the next step";
	poll(7, cycle + 3 * SMS_PASTE_INTERVAL);
	EXPECT_EQ(held(), std::vector<uint8_t>{0x1C}) << "the joystick row does not step the paste";
}

// ---- cassette ----------------------------------------------------------------------

std::vector<uint8_t> sox_tape(char const *format)
{
	return sms_sox_tape(format, 0.05, 100);
}

class Sc3000Tape : public Sc3000 {
protected:
	system_media tape = {};
	std::vector<uint8_t> bytes;
	void insert(std::vector<uint8_t> const &image)
	{
		bytes = image;
		tape.buffer = bytes.data();
		tape.size = (uint32_t)bytes.size();
		sms->header.lockon_change(&sms->header, &tape);
	}
	uint8_t tape_bit(uint32_t at) { return i8255_read(I8255_PORT_B, sms->i8255, at) & 0x80; }
	static uint32_t ms(double m) { return (uint32_t)(m * (double)SMS_MASTER_CLOCK / 1000); }
};

TEST_F(Sc3000Tape, SoxTapesGiveTheirBitsAtTheirTimes)
{
	for (char const *format : {"-r 8000 -b 8 -c 1", "-r 44100 -b 16 -c 2"}) {
		SCOPED_TRACE(format);
		std::vector<uint8_t> image = sox_tape(format);
		ASSERT_FALSE(image.empty()) << "sox failed";
		insert(image);
		ASSERT_EQ(sms->cassette_state, CASSETTE_STOPPED);
		uint32_t start = sms->z80->current_cycle;
		EXPECT_EQ(tape_bit(start + ms(2)), 0) << "stopped: no bit";
		sms->header.cassette_action(&sms->header, CASSETTE_REWIND);
		sms->header.cassette_action(&sms->header, CASSETTE_PLAY);
		uint32_t t0 = sms->z80->current_cycle;
		// A 100 Hz square starting high: high in the first half of each period.
		struct {
			double  at_ms;
			uint8_t bit;
		} const points[] = {{2.5, 0x80}, {7.5, 0}, {12.5, 0x80}, {17.5, 0}, {32.5, 0x80}, {47.5, 0}};
		for (auto const &p : points) {
			EXPECT_EQ(tape_bit(t0 + ms(p.at_ms)), p.bit) << p.at_ms << " ms";
		}
		// Past the end: the tape stops on its last frame.
		tape_bit(t0 + ms(80));
		EXPECT_EQ(sms->cassette_state, CASSETTE_STOPPED);
		uint32_t frame = read_le_16(sms->cassette_header + 22) * read_le_16(sms->cassette_header + 34) / 8;
		EXPECT_EQ(sms->cassette_offset, tape.size - frame);
		// Rewind and play start again from the first sample.
		sms->header.cassette_action(&sms->header, CASSETTE_REWIND);
		sms->header.cassette_action(&sms->header, CASSETTE_PLAY);
		uint32_t t1 = sms->z80->current_cycle > t0 + ms(80) ? sms->z80->current_cycle : t0 + ms(80);
		sms->cassette_cycle = t1;
		EXPECT_EQ(tape_bit(t1 + ms(2.5)), 0x80);
		EXPECT_EQ(tape_bit(t1 + ms(7.5)), 0);
		sms->header.cassette_action(&sms->header, CASSETTE_STOP);
	}
}

TEST_F(Sc3000Tape, FractionsOfASampleCarryOver)
{
	std::vector<uint8_t> image = sox_tape("-r 44100 -b 16 -c 2");
	ASSERT_FALSE(image.empty());
	insert(image);
	sms->header.cassette_action(&sms->header, CASSETTE_PLAY);
	uint32_t first = sms->cassette_offset;
	uint32_t at = sms->cassette_cycle;
	// 1000 catch-ups of 1000 master clocks each (under one sample apiece)
	// still move the tape by 1,000,000 * 44,100 / 53,693,175 samples.
	for (int i = 0; i < 1000; i++) {
		at += 1000;
		cassette_run(sms, at);
	}
	uint32_t frames_moved = (sms->cassette_offset - first) / 4;
	EXPECT_NEAR(frames_moved, 1000000.0 * 44100 / (double)SMS_MASTER_CLOCK, 2);
}

TEST_F(Sc3000Tape, MalformedTapesAreRefused)
{
	std::vector<uint8_t> good = sox_tape("-r 8000 -b 8 -c 1");
	ASSERT_GE(good.size(), 44u);
	struct {
		char const *what;
		void (*spoil)(std::vector<uint8_t> &);
	} const cases[] = {
		{"rate 0", [](std::vector<uint8_t> &v) { v[24] = v[25] = v[26] = v[27] = 0; }},
		{"no channels", [](std::vector<uint8_t> &v) { v[22] = v[23] = 0; }},
		{"huge fmt size", [](std::vector<uint8_t> &v) { v[16] = v[17] = v[18] = v[19] = 0xFF; }},
		{"fmt size past the end", [](std::vector<uint8_t> &v) { v[16] = 0xF0; v[17] = 0x01; }},
		{"12-bit samples", [](std::vector<uint8_t> &v) { v[34] = 12; }},
		{"not WAVE", [](std::vector<uint8_t> &v) { v[8] = 'X'; }},
		{"too few bytes", [](std::vector<uint8_t> &v) { v.resize(20); }},
		{"empty", [](std::vector<uint8_t> &v) { v.clear(); }},
	};
	for (auto const &c : cases) {
		std::vector<uint8_t> bad = good;
		c.spoil(bad);
		testing::internal::CaptureStderr();
		insert(bad);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find("The content: The cassette image is not a usable WAVE file: "), std::string::npos)
		    << c.what << ": " << err;
		EXPECT_EQ(sms->cassette, nullptr) << c.what;
		EXPECT_EQ(sms->cassette_state, CASSETTE_NONE) << c.what;
		sms->header.cassette_action(&sms->header, CASSETTE_PLAY);
		EXPECT_EQ(tape_bit(sms->z80->current_cycle + 100000), 0) << c.what;
	}
	// Headers that pass but leave no sample data: the tape stops at once.
	std::vector<uint8_t> bare(good.begin(), good.begin() + 44);
	insert(bare);
	ASSERT_NE(sms->cassette, nullptr);
	sms->header.cassette_action(&sms->header, CASSETTE_PLAY);
	EXPECT_EQ(tape_bit(sms->z80->current_cycle + 100000), 0);
	EXPECT_EQ(sms->cassette_state, CASSETTE_STOPPED);
}

}  // namespace

namespace {

// A program scanning the keyboard itself sees what the paste types.
class Sc3000Scan : public SmsMachine {
protected:
	struct change {
		uint8_t row, a, b;
	};
	std::vector<change> log()
	{
		std::vector<change> out;
		uint32_t end = sms->ram[0xF0] | sms->ram[0xF1] << 8;
		for (uint32_t at = 0xC100; at + 3 <= end && at < 0xDF00; at += 3) {
			uint8_t const *e = sms->ram + (at & 0x1FFF);
			out.push_back({e[0], e[1], e[2]});
		}
		return out;
	}
	// The values one row went through, in order.
	static std::vector<uint16_t> row_values(std::vector<change> const &changes, uint8_t row)
	{
		std::vector<uint16_t> out;
		for (auto const &c : changes) {
			if (c.row == row) {
				out.push_back((uint16_t)(c.b << 8 | c.a));
			}
		}
		return out;
	}
};

TEST_F(Sc3000Scan, ProgramSeesThePastedKeys)
{
	std::vector<uint8_t> program = test_program("sc3000_keys");
	ASSERT_FALSE(program.empty());
	ASSERT_TRUE(load(sms_image_file(sms_image(program, 0x8000, false), "keys.sc"), "sc3000"));
	frames(2);
	EXPECT_TRUE(log().empty()) << "nothing pressed yet";
	sms->header.paste = strdup("aB");
	for (int i = 0; i < 60 && sms->header.paste; i++) {
		frames(1);
	}
	ASSERT_EQ(sms->header.paste, nullptr) << "the paste did not finish in 60 frames";
	frames(1);
	std::vector<change> changes = log();
	// "a": A (row 0 bit 2) with shift (row 6 bit 11), both released; then
	// "B" (row 4 bit 3) alone.
	EXPECT_EQ(row_values(changes, 0), (std::vector<uint16_t>{0x0FFB, 0x0FFF}));
	EXPECT_EQ(row_values(changes, 6), (std::vector<uint16_t>{0x07FF, 0x0FFF}));
	EXPECT_EQ(row_values(changes, 4), (std::vector<uint16_t>{0x0FF7, 0x0FFF}));
	size_t a_up = 0, b_down = 0;
	for (size_t i = 0; i < changes.size(); i++) {
		if (changes[i].row == 0 && changes[i].a == 0xFF) {
			a_up = i;
		}
		if (changes[i].row == 4 && changes[i].a == 0xF7) {
			b_down = i;
		}
	}
	EXPECT_LT(a_up, b_down);
}

}  // namespace
