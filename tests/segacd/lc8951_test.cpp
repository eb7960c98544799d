// LC8951: a scrambled raw sector of the fixture disc through sync detection,
// descrambling, the ring and the header decode; the header checks; timed
// transfers with refusal, resume and output off; the register window; the
// save section continuing a transfer and refusing damaged indexes.
// Owner: lc8951 tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/test_support.h"
#include "core/serialize.h"
#include "segacd/lc8951.h"

namespace {

// At four cycles to a tick this is 71 ticks, so feeding bytes adds no rounding to the expected
// times.
uint32_t const BYTE_TIME = 284;   // about the drive's pace, a whole number of ticks

// The published start of the CD-ROM scrambler's byte sequence.
uint8_t const SCRAMBLE_START[] = {0x01, 0x80, 0x00, 0x60, 0x00, 0x28, 0x00, 0x1E,
                                  0x80, 0x08, 0x60, 0x06, 0xA8, 0x02, 0xFE, 0x81};

// Scrambles bytes 12 on of a raw sector as a disc stores them.
void scramble(std::vector<uint8_t> &sector)
{
	// The 15-bit register starts at 1, so the first byte is XORed with 0x01. The first step moves
	// the feedback into bit 14 (0x4000) and seven plain shifts bring it down to 0x80, the second
	// byte of SCRAMBLE_START. Because this is an XOR, a second pass gives the plain sector back.
	uint16_t s = 1;
	for (size_t i = 12; i < sector.size(); i++) {
		sector[i] ^= uint8_t(s);
		for (int k = 0; k < 8; k++) {
			s = uint16_t((s >> 1) | ((s ^ (s >> 1)) & 1) << 14);
		}
	}
}

// Builds a sector with a valid sync (00, ten FF, 00), the given header and a constant filler. The
// header bytes go in unchanged, so callers pass minutes, seconds and frames already in BCD, and
// may pass invalid ones.
std::vector<uint8_t> raw_sector(uint8_t m, uint8_t s, uint8_t f, uint8_t mode)
{
	std::vector<uint8_t> sector(2352, 0x5A);
	sector[0] = 0;
	for (int i = 1; i <= 10; i++) {
		sector[i] = 0xFF;
	}
	sector[11] = 0;
	sector[12] = m;
	sector[13] = s;
	sector[14] = f;
	sector[15] = mode;
	return sector;
}

// The fixture passes itself as the sink's data pointer, so accepted bytes land in `taken`. `time`
// runs on across feeds and is not set back when a test initialises the chip again.
struct Lc8951Test : testing::Test {
	lc8951              lc;
	std::vector<uint8_t> taken;
	int                 refuse_at = -1;   // index in `taken` of a byte to refuse once
	uint32_t            time = 0;

	static uint8_t sink(void *data, uint8_t byte)
	{
		Lc8951Test *t = static_cast<Lc8951Test *>(data);
		if (int(t->taken.size()) == t->refuse_at) {
			// Disarmed before refusing: `taken` has not grown, so the same byte offered again
			// would otherwise match and be refused forever.
			t->refuse_at = -1;
			return 0;
		}
		t->taken.push_back(byte);
		return 1;
	}
	void SetUp() override
	{
		lc8951_init(&lc, sink, this);
	}
	void reg(uint8_t address, uint8_t value)
	{
		lc8951_ar_write(&lc, address);
		lc8951_reg_write(&lc, value);
	}
	// Not a passive look: reading moves the address register on, and reading register 15 also
	// clears the decode interrupt. Tests that must not disturb the chip look at `lc.regs` instead.
	uint8_t read(uint8_t address)
	{
		lc8951_ar_write(&lc, address);
		return lc8951_reg_read(&lc);
	}
	void feed(std::vector<uint8_t> const &bytes, size_t count = SIZE_MAX)
	{
		for (size_t i = 0; i < bytes.size() && i < count; i++) {
			lc8951_write_byte(&lc, time, int(i), bytes[i]);
			// Advanced after the write, so on return `time` lies one BYTE_TIME past the last byte
			// fed.
			time += BYTE_TIME;
		}
	}
	// Decoding and storing from ring address 0, with sync detection.
	void decode_mode(uint8_t ctrl1)
	{
		reg(8, 0);
		reg(9, 0);
		reg(10, LC8951_DECEN | LC8951_WRRQ | 0x03);
		reg(11, ctrl1);
	}
	// A sector, then the next sync: the sync closes the sector and its
	// header is decoded 532,000 cycles later.
	void feed_and_decode(std::vector<uint8_t> const &sector)
	{
		feed(sector);
		feed(raw_sector(0, 0, 0, 0), 12);
		// `time` is already 284 cycles past the last sync byte, so this runs beyond the decode
		// time. Stopping exactly on it would leave the header undecoded.
		lc8951_run(&lc, time + LC8951_DECODE_TICKS * 4);
	}
	// `count` is the number of bytes less one. The write to register 6 starts the transfer, so it
	// comes after the output enable, the count and the address.
	void start_transfer(uint16_t dac, uint16_t count)
	{
		reg(1, LC8951_DTEI | LC8951_DOUTEN);
		reg(2, uint8_t(count));
		reg(3, uint8_t(count >> 8));
		reg(4, uint8_t(dac));
		reg(5, uint8_t(dac >> 8));
		reg(6, 0);
	}
};

TEST_F(Lc8951Test, DescramblesTheFixtureDiscSectorIntoTheRingWithAGoodHeader)
{
	TEST_NEEDS_DATA(test_data_path("disc"));
	std::vector<uint8_t> bin = test_read_file(test_data_path("disc/disc.bin"));
	ASSERT_GE(bin.size(), 2u * 2352);
	std::vector<uint8_t> original(bin.begin() + 2352, bin.begin() + 2 * 2352);   // 00:02:01
	std::vector<uint8_t> scrambled = original;
	scramble(scrambled);

	decode_mode(LC8951_SYDEN | LC8951_DSCREN);
	reg(1, LC8951_DECI);
	// The sector before it goes in first, so that the one under test begins at a sync the chip is
	// already in step with.
	std::vector<uint8_t> before(bin.begin(), bin.begin() + 2352);
	scramble(before);
	feed(before);
	feed(scrambled);
	feed(raw_sector(0, 0, 0, 0), 12);
	// Takes back the step that feed() added after the last sync byte; the decode delay counts from
	// that byte.
	uint32_t sync_time = time - BYTE_TIME;
	uint32_t decode_at = sync_time + 532000;
	EXPECT_EQ(lc.decode_cycle, decode_at);
	EXPECT_EQ(lc8951_next_interrupt(&lc), decode_at);

	lc8951_run(&lc, decode_at);
	// Status bits are active low: set means no interrupt. A run up to a cycle leaves out what
	// falls on that very cycle, hence the second run to decode_at + 1.
	EXPECT_TRUE(lc.regs[LC8951_IFSTAT] & LC8951_DECI) << "not yet at the decode time";
	lc8951_run(&lc, decode_at + 1);
	EXPECT_FALSE(lc.regs[LC8951_IFSTAT] & LC8951_DECI);
	EXPECT_EQ(lc8951_next_interrupt(&lc), lc.cycle);

	uint8_t const header[] = {0x00, 0x02, 0x01, 0x01};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(read(uint8_t(4 + i)), header[i]) << "header byte " << i;
	}
	EXPECT_EQ(read(12) & 0x81, 0x80);   // header good, no error
	EXPECT_EQ(read(13), 0x00);
	EXPECT_EQ(read(14), 0x10);
	EXPECT_EQ(read(15) & 0xC0, 0x40);
	EXPECT_TRUE(lc.regs[LC8951_IFSTAT] & LC8951_DECI) << "reading status 3 clears the interrupt";

	// Read back, registers 8 and 9 give the ring address of the decoded sector's header, which is
	// sector byte 12. The loop therefore starts at 12 and masks the address, as the sector may
	// wrap.
	uint16_t pt = uint16_t(read(8) | read(9) << 8);
	for (size_t i = 12; i < 2352; i++) {
		ASSERT_EQ(lc.buffer[(pt + i - 12) & LC8951_RING_MASK], original[i]) << "sector byte " << i;
	}
}

TEST_F(Lc8951Test, DescramblerSequenceStartsAfterEachSync)
{
	reg(11, LC8951_SYDEN | LC8951_DSCREN);
	reg(10, LC8951_DECEN | LC8951_WRRQ);
	// Zeros XORed with the descrambler's sequence leave the sequence itself in the ring, where it
	// can be compared directly.
	std::vector<uint8_t> zeros = raw_sector(0, 0, 0, 0);
	for (size_t i = 12; i < zeros.size(); i++) {
		zeros[i] = 0;
	}
	for (int round = 0; round < 2; round++) {
		// Puts the second round at the same ring address as the first. Each round feeds 28 bytes,
		// so a descrambler that failed to restart at the sync would show the 17th byte of its
		// sequence in place of 0x01.
		reg(8, 0);
		reg(9, 0);
		feed(zeros, 12 + sizeof(SCRAMBLE_START));
		for (size_t i = 0; i < sizeof(SCRAMBLE_START); i++) {
			EXPECT_EQ(lc.buffer[12 + i], SCRAMBLE_START[i]) << "round " << round << " byte " << i;
		}
	}
}

TEST_F(Lc8951Test, HeaderChecks)
{
	struct Case {
		char const *what;
		uint8_t     head[4];
		bool        good;
	} const cases[] = {
		{"00:02:00 mode 1",        {0x00, 0x02, 0x00, 0x01}, true},
		{"73:59:74 mode 2",        {0x73, 0x59, 0x74, 0x02}, true},
		{"minutes 74",             {0x74, 0x02, 0x00, 0x01}, false},
		{"minutes low digit 0x0A", {0x0A, 0x02, 0x00, 0x01}, false},
		{"seconds 60",             {0x00, 0x60, 0x00, 0x01}, false},
		{"seconds low digit 0x0F", {0x00, 0x0F, 0x00, 0x01}, false},
		{"frames 75",              {0x00, 0x02, 0x75, 0x01}, false},
		{"frames low digit 0x1A",  {0x00, 0x02, 0x1A, 0x01}, false},
		{"mode 3",                 {0x00, 0x02, 0x00, 0x03}, false},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.what);
		lc8951_init(&lc, sink, this);
		decode_mode(LC8951_SYDEN);
		feed(raw_sector(0, 0, 0, 0));   // lines the sector position up with the syncs
		feed_and_decode(raw_sector(c.head[0], c.head[1], c.head[2], c.head[3]));
		// In the status, bit 7 says the header is good and bit 0 reports an error, so exactly one
		// of them is expected in each case.
		uint8_t stat0 = lc.regs[LC8951_STAT0];
		EXPECT_EQ(bool(stat0 & 0x80), c.good);
		EXPECT_EQ(bool(stat0 & 0x01), !c.good);
		EXPECT_EQ(lc.regs[LC8951_STAT1], c.good ? 0x00 : 0xFF);
		EXPECT_EQ(lc.regs[LC8951_STAT2], c.good ? 0x10 : 0xF2);
	}

	// A good header in a sector cut short by the next sync is bad (the
	// header is taken as it passes, not from the ring).
	lc8951_init(&lc, sink, this);
	decode_mode(LC8951_SYDEN);
	// Drops LC8951_WRRQ again, so the sector is not stored and the 0x02 expected in HEAD1 cannot
	// have come from the ring.
	reg(10, LC8951_DECEN | 0x03);
	feed(raw_sector(0, 0, 0, 0));
	feed(raw_sector(0x00, 0x02, 0x00, 0x01), 1000);
	feed(raw_sector(0, 0, 0, 0), 12);
	lc8951_run(&lc, time + LC8951_DECODE_TICKS * 4);
	EXPECT_EQ(lc.regs[LC8951_HEAD1], 0x02);
	EXPECT_EQ(lc.regs[LC8951_STAT0] & 0xC1, 0x41);
}

TEST_F(Lc8951Test, TransfersAtTheDestinationsPace)
{
	for (int i = 0; i < 8; i++) {
		// The pattern straddles the wrap: 0x10 and 0x11 sit at 0x3FFE and 0x3FFF, 0x12 at address
		// 0.
		lc.buffer[(0x3FFE + i) & LC8951_RING_MASK] = uint8_t(0x10 + i);
	}
	// A count of 0 moves one byte.
	start_transfer(0x3FFE, 0);
	// A true result from lc8951_dtbsy_state means idle, so false here is a transfer under way.
	EXPECT_FALSE(lc8951_dtbsy_state(&lc));
	lc8951_run(&lc, 100);
	EXPECT_EQ(taken, std::vector<uint8_t>({0x10}));
	EXPECT_TRUE(lc8951_dtbsy_state(&lc));
	EXPECT_FALSE(lc.regs[LC8951_IFSTAT] & LC8951_DTEI);
	EXPECT_EQ(lc8951_next_interrupt(&lc), lc.cycle);
	reg(7, 0);
	EXPECT_TRUE(lc.regs[LC8951_IFSTAT] & LC8951_DTEI) << "acknowledged";

	// Count 3 moves four bytes, one per 24 cycles, across the ring's end.
	taken.clear();
	uint32_t start = lc.cycle;
	start_transfer(0x3FFE, 3);
	// The first byte moves at the start itself, so four bytes end after three intervals, at start
	// + 72.
	EXPECT_EQ(lc8951_next_interrupt(&lc), start + 3 * 24);
	lc8951_run(&lc, start + 3 * 24);
	EXPECT_EQ(taken.size(), 3u);
	lc8951_run(&lc, start + 3 * 24 + 1);
	EXPECT_EQ(taken, std::vector<uint8_t>({0x10, 0x11, 0x12, 0x13}));
	// The address counter is not wrapped, only the ring access is: 0x3FFE + 4 = 0x4002.
	EXPECT_EQ(lc.dac, 0x4002);
	EXPECT_TRUE(lc8951_dtbsy_state(&lc));

	// The PCM's slower pace stretches the remaining time.
	taken.clear();
	start = lc.cycle;
	start_transfer(0, 2);
	lc8951_set_dma_multiple(&lc, 21);
	// A multiple of 21 gives 21 * 4 = 84 cycles a byte. Bytes fall at 0, 84 and 168, so a run to
	// 85 has moved two.
	EXPECT_EQ(lc.transfer_end, start + 2 * 84);
	lc8951_run(&lc, start + 84 + 1);
	EXPECT_EQ(taken.size(), 2u);
}

TEST_F(Lc8951Test, RefusedByteWaitsForResume)
{
	for (int i = 0; i < 8; i++) {
		lc.buffer[i] = uint8_t(0xA0 + i);
	}
	refuse_at = 2;
	start_transfer(0, 4);
	lc8951_run(&lc, 1000);
	EXPECT_EQ(taken, std::vector<uint8_t>({0xA0, 0xA1}));
	EXPECT_EQ(lc.dac, 2);
	// Two of the count of 4 are used up; the 2 left stands for three bytes, the refused one
	// included.
	EXPECT_EQ(lc.regs[LC8951_DBCL], 2);
	EXPECT_FALSE(lc8951_dtbsy_state(&lc)) << "still busy while paused";
	EXPECT_EQ(lc8951_next_interrupt(&lc), LC8951_NONE);

	lc8951_resume_transfer(&lc);
	// The refused byte is offered again at once, and the other two follow at 24-cycle steps.
	EXPECT_EQ(lc.transfer_end, lc.cycle + 2 * 24);
	lc8951_run(&lc, 2000);
	EXPECT_EQ(taken, std::vector<uint8_t>({0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
	EXPECT_TRUE(lc8951_dtbsy_state(&lc));
	lc8951_resume_transfer(&lc);
	lc8951_run(&lc, 3000);
	EXPECT_EQ(taken.size(), 5u) << "a finished transfer does not resume";
}

TEST_F(Lc8951Test, OutputOffStopsTheTransferUnderWay)
{
	start_transfer(0, 100);
	// Bytes fall at 0, 24 and so on up to 216, which makes ten; the one due at 240 is left out.
	lc8951_run(&lc, 10 * 24);
	ASSERT_EQ(taken.size(), 10u);
	reg(1, 0);
	EXPECT_TRUE(lc8951_dtbsy_state(&lc));
	lc8951_run(&lc, 10000);
	EXPECT_EQ(taken.size(), 10u) << "bytes kept landing after the output was turned off";
	// Neither turning the output back on nor a resume revives a transfer that was stopped this
	// way.
	reg(1, LC8951_DOUTEN);
	lc8951_resume_transfer(&lc);
	lc8951_run(&lc, 20000);
	EXPECT_EQ(taken.size(), 10u);
}

TEST_F(Lc8951Test, RegisterWindow)
{
	lc.regs[LC8951_IFSTAT] &= ~LC8951_DECI;
	lc.regs[LC8951_STAT3] = 0x80;
	lc8951_ar_write(&lc, 15);
	EXPECT_EQ(lc8951_reg_read(&lc), 0x80);
	EXPECT_TRUE(lc.regs[LC8951_IFSTAT] & LC8951_DECI);
	// The address steps on after each read, through the unused addresses up to 31, and then wraps
	// to 0.
	for (int a = 16; a < 32; a++) {
		EXPECT_EQ(lc.ar, a);
		EXPECT_EQ(lc8951_reg_read(&lc), 0xFF);
	}
	EXPECT_EQ(lc.ar, 0);
	EXPECT_EQ(lc8951_reg_read(&lc), 0xFF) << "empty command FIFO";

	lc8951_ar_write(&lc, 0x2A);
	// Only the low five bits are kept: 0x2A becomes 0x0A. The two writes after it reach registers
	// 10 and 11 because writing steps the address too.
	EXPECT_EQ(lc.ar, 0x0A);
	lc8951_reg_write(&lc, 0x84);
	lc8951_reg_write(&lc, 0x66);
	EXPECT_EQ(lc.ctrl0, 0x84);
	EXPECT_EQ(lc.ctrl1, 0x66);
	// A write to register 15 resets the chip: the control registers are cleared and no interrupt
	// is left raised.
	reg(15, 0);
	EXPECT_EQ(lc.ctrl0 | lc.ctrl1 | lc.ifctrl, 0);
	EXPECT_EQ(lc.regs[LC8951_IFSTAT], 0xFF);
}

std::vector<uint8_t> section(lc8951 *lc)
{
	return test_section(lc8951_serialize, lc);
}

// Returns false when the section ends in the middle of what is being read. What was loaded before
// that point is not undone here.
bool restore(lc8951 *lc, std::vector<uint8_t> bytes)
{
	deserialize_buffer buf;
	init_deserialize(&buf, bytes.data(), bytes.size());
	buf.report_shortage = 1;
	lc8951_deserialize(&buf, lc);
	return !buf.short_read;
}

TEST_F(Lc8951Test, RestoredTransferContinuesLikeTheOriginal)
{
	for (int i = 0; i < 64; i++) {
		lc.buffer[i] = uint8_t(i * 7);
	}
	start_transfer(0, 40);
	// Stops between two bytes: those at cycles 0 to 480 are done, 21 of the 41, so the saved state
	// must also carry the time of the next one.
	lc8951_run(&lc, 20 * 24 + 2);
	ASSERT_EQ(taken.size(), 21u);
	std::vector<uint8_t> saved = section(&lc);
	lc8951_run(&lc, 5000);
	std::vector<uint8_t> rest(taken.begin() + 21, taken.end());
	ASSERT_EQ(rest.size(), 20u);

	taken.clear();
	lc8951_init(&lc, sink, this);
	ASSERT_TRUE(restore(&lc, saved));
	lc8951_run(&lc, 5000);
	EXPECT_EQ(taken, rest);
	EXPECT_EQ(section(&lc).size(), saved.size());
	// One byte short splits the last two-byte field, which is an error; a section without both
	// bytes is accepted as the older form.
	EXPECT_FALSE(restore(&lc, std::vector<uint8_t>(saved.begin(), saved.end() - 1)));
}

// The descrambler's place in a sector is in the section; an older section
// ends before it and leaves the descrambler as it was.
TEST_F(Lc8951Test, DescramblerStateIsSavedAndOlderSectionsLeaveIt)
{
	lc.descramble_state = 0x1234;
	std::vector<uint8_t> saved = section(&lc);
	std::vector<uint8_t> older(saved.begin(), saved.end() - 2);
	struct { char const *name; std::vector<uint8_t> const *bytes; uint16_t want; } const cases[] = {
		{"current", &saved, 0x1234},
		{"older", &older, 0x0555},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		// Set to a third value before each load, so an overwritten field can be told from one left
		// alone.
		lc.descramble_state = 0x0555;
		ASSERT_TRUE(restore(&lc, *c.bytes));
		EXPECT_EQ(lc.descramble_state, c.want);
	}
}

TEST_F(Lc8951Test, DamagedSectionIndexesComeBackInRange)
{
	std::vector<uint8_t> bytes = section(&lc);
	// The ring starts at offset 18, right after the two bytes of sector_pos; the fields damaged
	// below are counted from its far side.
	size_t const tail = 18 + LC8951_BUFFER_SIZE + 16 + 8 + 2;   // comin_write
	bytes[16] = 0xFF;                // sector_pos
	bytes[17] = 0xFF;
	bytes[tail + 0] = 0xC9;          // comin_write
	bytes[tail + 1] = 0xFF;          // comin_count
	bytes[tail + 5] = 0xF3;          // ar
	bytes[tail + 6] = 0xFF;          // ar_mask
	bytes[tail + 8] = 0xFF;          // sync_count
	ASSERT_TRUE(restore(&lc, bytes));
	EXPECT_LT(lc.ar, 32);
	EXPECT_EQ(lc.ar_mask, 31);
	EXPECT_LE(lc.comin_count, 8);
	EXPECT_LT(lc.sector_pos, 0x1000);
	// Puts the restored indexes to use: one left out of range could reach outside its array in
	// these accesses or in the feed.
	for (int i = 0; i < 80; i++) {
		lc8951_reg_read(&lc);
		lc8951_reg_write(&lc, 0);
	}
	feed(raw_sector(0, 0, 0, 0));
}

} // namespace
