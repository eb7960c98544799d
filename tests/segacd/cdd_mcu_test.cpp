// CD drive: the status and interrupt timing of the nibble exchange, a table
// of commands against the status they answer with, sectors of the fixture
// disc through the LC8951, its audio through the fader, raw subcodes into
// the gate array's buffer, seeks kept on the disc, and the save section
// continuing a play exactly or refusing damaged indexes.
// Owner: cdd_mcu tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/media.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/util.h"
#include "disc_fixture.h"
#include "segacd/cdd_fader.h"
#include "segacd/cdd_mcu.h"
#include "segacd/cdimage.h"
#include "segacd/lc8951.h"
#include "sound/render_audio.h"

namespace {

using Nibbles = std::array<int, 10>;   // -1: not checked

disc_fixture const &fixture()
{
	static disc_fixture fx = disc_fixture_write(test_temp_dir());
	return fx;
}

uint8_t no_transfer(void *, uint8_t)
{
	return 1;
}

// The drive with its LC8951, fader and gate registers, on a disc loaded the
// way the libretro layer loads one.
struct Drive {
	system_media media{};
	cdd_mcu      cdd;
	lc8951       cdc;
	cdd_fader    fader;
	uint16_t     gate[192] = {};
	uint16_t    *ctrl = gate + 27;
	uint32_t     read_pos = 0;
	std::vector<int> left, right;

	explicit Drive(std::string const &path)
	{
		render_audio_initialized(AUDIO_FORMAT_NONE, 48000, 2, 512, 2);
		EXPECT_GT(load_media(path.c_str(), &media, nullptr), 0u) << path;
		EXPECT_EQ(media.type, uint32_t(MEDIA_CDROM));
		cdd_mcu_init(&cdd, &media);
		lc8951_init(&cdc, no_transfer, nullptr);
		cdd_fader_init(&fader);
		fader.source->lowpass_alpha = 65536;
		fader.source->inc           = (1ull << 30) + 1;
		read_pos = fader.source->buffer_pos;
		*ctrl = CDD_CTRL_DATA;
	}
	~Drive()
	{
		cdd_fader_deinit(&fader);
		media_release(&media);
	}
	// Runs every drive step before CD cycle `cd`.
	void until(uint32_t cd)
	{
		cdd_mcu_run(&cdd, uint32_t(uint64_t(cd) * 50000000 / CDD_CLOCK), ctrl, &cdc, &fader);
		audio_source *src = fader.source;
		while (read_pos != src->buffer_pos) {
			left.push_back(src->buffer[read_pos]);
			right.push_back(src->buffer[read_pos + 1]);
			read_pos = (read_pos + 2) & src->mask;
		}
		// Keeps the source a plain pass-through: the phase never grows
		// enough to weight the previous sample.
		src->fraction = 0;
		src->lowpass_alpha = 65536;   // another rig's set-up recomputes it
	}
	void hock()
	{
		*ctrl |= CDD_CTRL_HOCK;
		cdd_hock_enabled(&cdd);
	}
	Nibbles status() const
	{
		Nibbles n;
		for (int i = 0; i < 10; i++) {
			uint16_t r = gate[28 + i / 2];
			n[i] = (i & 1 ? r : r >> 8) & 0xF;
		}
		return n;
	}
	// Runs until a whole status has gone out; false when none came within
	// five frames.
	bool next_status()
	{
		bool sending = false;
		for (uint32_t t = cdd.cycle, end = cdd.cycle + 5 * CDD_FRAME; t < end; t += 304) {
			until(t);
			if (*ctrl & CDD_CTRL_DRS) {
				sending = true;
			} else if (sending) {
				return true;
			}
		}
		return false;
	}
	// The nibbles land in the command registers and the drive is asked to
	// take them; a checksum of -1 is computed.
	void command(std::array<int, 10> n, bool until_taken = true)
	{
		if (n[9] < 0) {
			int sum = 0;
			for (int i = 0; i < 9; i++) {
				sum += n[i];
			}
			n[9] = ~sum & 0xF;
		}
		for (int i = 0; i < 10; i++) {
			uint16_t &r = gate[33 + i / 2];
			r = i & 1 ? uint16_t((r & 0xFF00) | n[i]) : uint16_t((r & 0x00FF) | n[i] << 8);
		}
		cdd_mcu_start_cmd_recv(&cdd, ctrl);
		if (!until_taken) {
			return;
		}
		// Until the drive has taken it (after the status under way, if any).
		for (uint32_t t = cdd.cycle, end = cdd.cycle + 2 * CDD_FRAME; t < end; t += 304) {
			if (!cdd.receive_requested && !(*ctrl & CDD_CTRL_DTS)) {
				return;
			}
			until(t);
		}
		ADD_FAILURE() << "the command was not taken";
	}
	// Statuses go by until `done` holds (at most `limit` of them).
	template <typename F>
	bool wait(F done, int limit = 400)
	{
		for (int i = 0; i < limit; i++) {
			if (done()) {
				return true;
			}
			if (!next_status()) {
				return false;
			}
		}
		return done();
	}
};

void expect_status(Nibbles got, Nibbles want, char const *what)
{
	for (int i = 0; i < 10; i++) {
		if (want[i] >= 0) {
			EXPECT_EQ(got[i], want[i]) << what << ": nibble " << i;
		}
	}
	int sum = 0;
	for (int i = 0; i < 9; i++) {
		sum += got[i];
	}
	EXPECT_EQ(got[9], ~sum & 0xF) << what << ": checksum";
}

TEST(CddMcu, StatusAndInterruptsComeAtTheirCycles)
{
	Drive d(fixture().cue_bin);
	d.hock();
	EXPECT_EQ(d.cdd.drive_int_cycle, cdd_cd_to_scd(351704));

	uint32_t const status0 = CDD_FRAME + 121600;
	d.until(status0);
	EXPECT_FALSE(*d.ctrl & CDD_CTRL_DRS);
	d.until(status0 + 8);
	EXPECT_TRUE(*d.ctrl & CDD_CTRL_DRS);
	d.until(status0 + 7 * 616);
	EXPECT_FALSE(d.cdd.drive_int_pending);
	d.until(status0 + 7 * 616 + 8);
	EXPECT_TRUE(d.cdd.drive_int_pending);
	EXPECT_EQ(d.cdd.drive_int_cycle, cdd_cd_to_scd(status0 + 7 * 616 + CDD_FRAME));
	d.until(status0 + 10 * 616);
	EXPECT_TRUE(*d.ctrl & CDD_CTRL_DRS);
	d.until(status0 + 10 * 616 + 8);
	EXPECT_FALSE(*d.ctrl & CDD_CTRL_DRS);
	EXPECT_TRUE(d.cdd.ready_to_receive);
	expect_status(d.status(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 15}, "before any command");

	// A command goes in one nibble per 616 cycles and is taken after the tenth.
	uint32_t const c0 = 400000;
	d.until(c0);
	uint32_t start = d.cdd.cycle;
	d.command({2, 0, 0, 4, 0, 0, 0, 0, 0, -1}, false);
	EXPECT_TRUE(*d.ctrl & CDD_CTRL_DTS);
	d.until(start + 10 * 616 + 8);
	EXPECT_EQ(d.cdd.command[3], 4);
	EXPECT_TRUE(*d.ctrl & CDD_CTRL_DTS);
	EXPECT_EQ(d.cdd.state, uint32_t(CDD_STOPPED));
	d.until(start + 11 * 616 + 8);
	EXPECT_FALSE(*d.ctrl & CDD_CTRL_DTS);
	EXPECT_EQ(d.cdd.state, uint32_t(CDD_READ_TOC));

	// While the head steps through a seek the status slips by whole frames.
	ASSERT_TRUE(d.wait([&] { return d.cdd.toc_read; }));
	for (int i = 0; i < 20 && d.cdd.seek_steps % 3 == 0; i++) {
		d.until(d.cdd.frame_start + CDD_FRAME + 8);
	}
	ASSERT_NE(d.cdd.seek_steps % 3, 0u);
	uint32_t frame = d.cdd.frame_start;
	uint32_t delay = d.cdd.seek_steps % 3 == 1 ? 573184 : 347392;
	EXPECT_EQ(d.cdd.drive_int_cycle, cdd_cd_to_scd(frame + delay + 7 * 616));
	d.until(frame + delay);
	EXPECT_FALSE(*d.ctrl & CDD_CTRL_DRS);
	EXPECT_EQ(d.cdd.status_index, 0);
	d.until(frame + delay + 8);
	EXPECT_TRUE(*d.ctrl & CDD_CTRL_DRS);

	// With HOCK clear nothing goes out and nothing is raised.
	Drive off(fixture().cue_bin);
	off.until(20 * CDD_FRAME);
	EXPECT_FALSE(*off.ctrl & CDD_CTRL_DRS);
	EXPECT_FALSE(off.cdd.drive_int_pending);
	EXPECT_FALSE(off.cdd.subcode_int_pending);
	EXPECT_EQ(off.cdd.drive_int_cycle, CDD_NONE);
}

TEST(CddMcu, CommandsAgainstTheirStatus)
{
	Drive d(fixture().cue_bin);
	cdd_mcu &c = d.cdd;
	// Paused with the next frame still short of the loop back.
	auto paused   = [&] { return c.toc_read && c.state == CDD_PAUSED && !c.seek_mode && c.head + 1 < c.pause_target; };
	auto at_150   = [&] { return c.state == CDD_PLAYING && !c.seek_mode && c.head == 150 + 11780; };
	auto settled  = [&] { return !c.seek_mode; };
	auto now      = [&] { return true; };
	struct Row {
		char const          *what;
		std::array<int, 10>  command;
		std::function<bool()> ready;
		Nibbles              want;
	};
	Row const rows[] = {
		{"track range before the table is read", {2, 0, 0, 4, 0, 0, 0, 0, 0, -1}, now,
		 {9, 15, 0, 0, 0, 0, 0, 0, 1, -1}},
		{"track range once read", {0, 0, 0, 0, 0, 0, 0, 0, 0, -1}, paused,
		 {9, 4, 0, 1, 0, 3, 0, -1, 1, -1}},
		{"track start of track 0", {2, 0, 0, 5, 0, 0, 0, 0, 0, -1}, now,
		 {7, 15, -1, -1, -1, -1, -1, -1, -1, -1}},
		{"track start of count + 1", {2, 0, 0, 5, 0, 4, 0, 0, 0, -1}, now,
		 {7, 15, -1, -1, -1, -1, -1, -1, -1, -1}},
		{"track start of the data track", {2, 0, 0, 5, 0, 1, 0, 0, 0, -1}, now,
		 {9, 5, 0, 0, 0, 2, 8, 0, 1, -1}},
		{"track start of track 2", {2, 0, 0, 5, 0, 2, 0, 0, 0, -1}, paused,
		 {9, 5, 0, 0, 0, 8, 0, 0, 2, -1}},
		{"disc length", {2, 0, 0, 3, 0, 0, 0, 0, 0, -1}, paused,
		 {9, 3, 0, 0, 1, 3, 0, 0, 1, -1}},
		{"read at 00:02:00 while seeking", {3, 0, 0, 0, 0, 2, 0, 0, 0, -1}, now,
		 {2, 0, -1, -1, -1, -1, -1, -1, -1, -1}},
		{"read at 00:02:00 there", {0, 0, 0, 0, 0, 0, 0, 0, 0, -1}, at_150,
		 {1, 0, 0, 0, 0, 2, 0, 1, 1, -1}},
		{"track number on the data track", {2, 0, 0, 2, 0, 0, 0, 0, 0, -1}, now,
		 {1, 2, 0, 1, -1, -1, 4, 1, 1, -1}},
		{"pause jumps back", {6, 0, 0, 0, 0, 0, 0, 0, 0, -1}, now,
		 {4, 15, 0, 0, 0, 0, 0, 0, 1, -1}},
		{"stop", {1, 0, 0, 0, 0, 0, 0, 0, 0, -1}, now,
		 {0, 0, -1, -1, -1, -1, -1, -1, 1, -1}},
		{"track skip while stopped", {10, 0, 0, 0, 0, 0, 0, 1, 0, -1}, now,
		 {7, 15, -1, -1, -1, -1, -1, -1, -1, -1}},
		{"play from stop", {7, 0, 0, 0, 0, 0, 0, 0, 0, -1}, settled,
		 {1, 0, -1, -1, -1, -1, -1, -1, -1, -1}},
		{"nibble 1 not 0", {2, 1, 0, 0, 0, 0, 0, 0, 0, -1}, now,
		 {7, 15, -1, -1, -1, -1, -1, -1, -1, -1}},
		{"bad checksum", {2, 0, 0, 0, 0, 0, 0, 0, 0, 3}, now,
		 {6, 15, -1, -1, -1, -1, -1, -1, -1, -1}},
	};
	d.hock();
	ASSERT_TRUE(d.next_status());
	for (auto const &row : rows) {
		SCOPED_TRACE(row.what);
		d.command(row.command);
		ASSERT_TRUE(d.wait(row.ready));
		ASSERT_TRUE(d.next_status());
		expect_status(d.status(), row.want, row.what);
	}
	EXPECT_EQ(c.report, 0u) << "after the refused report";
}

TEST(CddMcu, SeekTargetsStayOnTheDisc)
{
	Drive d(fixture().cue_bin);
	d.hock();
	d.cdd.toc_read = 1;
	d.cdd.command_received = 1;
	d.cdd.state = CDD_PAUSED;
	d.cdd.head = 11780 + 200;
	// Back by 0xFFFF x 15 from near the start, forward by as much near the end.
	d.command({10, 0, 0, 1, 15, 15, 15, 15, 0, -1});
	ASSERT_TRUE(d.next_status());
	ASSERT_TRUE(d.wait([&] { return d.cdd.state == CDD_SKIPPING; }, 3));
	EXPECT_EQ(d.cdd.seek_target, 0u);
	d.cdd.state = CDD_PAUSED;
	d.command({10, 0, 0, 0, 15, 15, 15, 15, 0, -1});
	ASSERT_TRUE(d.next_status());
	ASSERT_TRUE(d.wait([&] { return d.cdd.state == CDD_SKIPPING; }, 3));
	EXPECT_EQ(d.cdd.seek_target, 975u + 11780);

	// A read past the last track's end is refused.
	d.cdd.state = CDD_PAUSED;
	d.cdd.seek_mode = 0;
	d.cdd.head = 11780 + 200;
	d.cdd.pause_target = 11780 + 300;
	ASSERT_TRUE(d.next_status());
	d.command({3, 0, 0, 0, 1, 3, 0, 0, 0, -1});
	ASSERT_TRUE(d.next_status());
	EXPECT_EQ(d.status()[0], 7);
}

// Reads from 00:02:00 with the LC8951 storing and descrambling, and returns
// once the sector 00:02:00 has been decoded.
void read_first_sector(Drive &d)
{
	d.hock();
	d.command({2, 0, 0, 4, 0, 0, 0, 0, 0, -1});
	ASSERT_TRUE(d.wait([&] { return d.cdd.toc_read && d.cdd.state == CDD_PAUSED && !d.cdd.seek_mode; }));
	d.command({3, 0, 0, 0, 0, 2, 0, 0, 0, -1});
	lc8951 &lc = d.cdc;
	lc8951_ar_write(&lc, 8);
	for (uint8_t v : {uint8_t(0), uint8_t(0), uint8_t(LC8951_DECEN | LC8951_WRRQ | 3),
	                  uint8_t(LC8951_SYDEN | LC8951_DSCREN)}) {
		lc8951_reg_write(&lc, v);
	}
	// In the frame of 00:02:01 its sync closes 00:02:00, whose header is
	// decoded 532,000 Sega CD cycles later.
	ASSERT_TRUE(d.wait([&] { return d.cdd.head == 150 + 11780 + 1; }));
	d.until(d.cdd.frame_start + 11 * 96 + cdd_scd_to_cd(LC8951_DECODE_TICKS * 4) + 16);
}

TEST(CddMcu, SectorAtTwoSecondsReachesTheControllerDescrambled)
{
	Drive d(fixture().cue_bin);
	read_first_sector(d);
	ASSERT_FALSE(HasFatalFailure());
	lc8951 &lc = d.cdc;
	EXPECT_EQ(lc.regs[LC8951_HEAD0], 0x00);
	EXPECT_EQ(lc.regs[LC8951_HEAD1], 0x02);
	EXPECT_EQ(lc.regs[LC8951_HEAD2], 0x00);
	EXPECT_EQ(lc.regs[LC8951_HEAD3], 0x01);
	EXPECT_EQ(lc.regs[LC8951_STAT0] & 0x81, 0x80);
	std::vector<uint8_t> image = disc_fixture_image();
	uint16_t pt = uint16_t(lc.regs[LC8951_PTL] | lc.regs[LC8951_PTH] << 8);
	for (uint32_t i = 12; i < 2352; i++) {
		ASSERT_EQ(lc.buffer[(pt + i - 12) & LC8951_RING_MASK], image[i]) << "byte " << i;
	}
	EXPECT_EQ(std::string(reinterpret_cast<char const *>(image.data() + 16), 26),
	          "FIXTURE DISC SECTOR 000000");
	EXPECT_TRUE(d.left.empty() || d.left.back() == 0) << "data is not sent to the fader";
}

// Play from the start of track 2 until `sectors` of its sine have gone out.
void play_track2(Drive &d, uint32_t sectors)
{
	d.hock();
	d.command({2, 0, 0, 4, 0, 0, 0, 0, 0, -1});
	ASSERT_TRUE(d.wait([&] { return d.cdd.toc_read && d.cdd.state == CDD_PAUSED && !d.cdd.seek_mode; }));
	d.command({3, 0, 0, 0, 0, 8, 0, 0, 0, -1});
	ASSERT_TRUE(d.wait([&] { return d.cdd.head == 600 + 11780 + sectors; }));
}

// The samples of absolute sectors [first, first + count) of the image.
void image_samples(std::vector<uint8_t> const &image, uint32_t first, uint32_t count,
                   std::vector<int> *l, std::vector<int> *r)
{
	size_t at = size_t(first - 150) * 2352;   // the image starts at 00:02:00
	for (size_t i = at; i < at + size_t(count) * 2352; i += 4) {
		l->push_back(int16_t(image[i] | image[i + 1] << 8));
		r->push_back(int16_t(image[i + 2] | image[i + 3] << 8));
	}
}

// Where `want` begins in `got`, or -1.
long find(std::vector<int> const &got, std::vector<int> const &want)
{
	auto it = std::search(got.begin(), got.end(), want.begin(), want.end());
	return it == got.end() ? -1 : long(it - got.begin());
}

TEST(CddMcu, AudioOutOfTheFaderIsTheWavesPcm)
{
	Drive d(fixture().cue_wave);
	play_track2(d, 4);
	ASSERT_FALSE(HasFatalFailure());
	std::vector<int> l, r;
	image_samples(disc_fixture_image(), 600, 3, &l, &r);
	long at = find(d.left, l);
	ASSERT_GE(at, 0) << "three sectors of the sine in order";
	ASSERT_LE(size_t(at) + r.size(), d.right.size());
	EXPECT_TRUE(std::equal(r.begin(), r.end(), d.right.begin() + at));
}

TEST(CddMcu, RawSubcodesFillTheGateArrayBuffer)
{
	Drive d(fixture().toc_rw);
	play_track2(d, 2);
	ASSERT_FALSE(HasFatalFailure());
	// The frame under way delivers the subcodes of the head's sector.
	uint32_t sector = d.cdd.head - 11780;
	EXPECT_TRUE(d.cdd.subcode_int_pending);
	d.until(d.cdd.frame_start + CDD_FRAME);
	auto buffer = [&](uint32_t p) {
		uint16_t reg = d.gate[128 + (p & 0x7F) / 2];
		return p & 1 ? reg & 0xFF : reg >> 8;
	};
	uint32_t p = uint32_t(d.cdd.subcode_write_pos - 98) & 0x7F;
	EXPECT_EQ(buffer(p), 0x9F);
	EXPECT_EQ(buffer(p + 1), 0xFD);
	for (uint32_t i = 0; i < 96; i++) {
		ASSERT_EQ(buffer(p + 2 + i), disc_fixture_subcode(sector, i)) << "subcode byte " << i;
	}
	EXPECT_EQ(d.gate[52], 0x80 | ((p - 0x60) & 0x7E));
}

std::vector<uint8_t> save_drive(Drive &d)
{
	serialize_buffer buf;
	init_serialize(&buf);
	start_section(&buf, SECTION_CDD_MCU);
	cdd_mcu_serialize(&d.cdd, &buf);
	end_section(&buf);
	start_section(&buf, SECTION_LC8951);
	lc8951_serialize(&d.cdc, &buf);
	end_section(&buf);
	start_section(&buf, SECTION_CDD_FADER);
	cdd_fader_serialize(&d.fader, &buf);
	end_section(&buf);
	cdimage_serialize(&d.media, &buf);   // writes its own section
	std::vector<uint8_t> bytes(buf.data, buf.data + buf.size);
	free(buf.data);
	return bytes;
}

bool load_drive(Drive &d, std::vector<uint8_t> bytes)
{
	deserialize_buffer buf;
	init_deserialize(&buf, bytes.data(), bytes.size());
	buf.report_shortage = 1;
	register_section_handler(&buf, cdd_mcu_deserialize, &d.cdd, SECTION_CDD_MCU);
	register_section_handler(&buf, lc8951_deserialize, &d.cdc, SECTION_LC8951);
	register_section_handler(&buf, cdd_fader_deserialize, &d.fader, SECTION_CDD_FADER);
	register_section_handler(&buf, cdimage_deserialize, &d.media, SECTION_CDROM);
	bool ok = load_all_sections(&buf);
	free_section_handlers(&buf);
	return ok;
}

TEST(CddMcu, RestoredPlayContinuesLikeTheOriginal)
{
	Drive a(fixture().cue_bin);
	play_track2(a, 2);
	ASSERT_FALSE(HasFatalFailure());
	a.until(a.cdd.frame_start + CDD_FRAME + 1000 * 96 + 40);   // mid-sector, mid-sample
	std::vector<uint8_t> saved = save_drive(a);
	uint16_t gate_saved[192];
	memcpy(gate_saved, a.gate, sizeof(gate_saved));
	size_t before = a.left.size();
	uint32_t end = a.cdd.cycle + 3 * CDD_FRAME;
	a.until(end);

	Drive b(fixture().cue_bin);
	memcpy(b.gate, gate_saved, sizeof(gate_saved));
	ASSERT_TRUE(load_drive(b, saved));
	b.until(end);
	std::vector<int> want(a.left.begin() + long(before), a.left.end());
	ASSERT_GT(want.size(), 1000u);
	EXPECT_EQ(b.left, want);
	EXPECT_EQ(b.cdd.head, a.cdd.head);
	EXPECT_EQ(memcmp(b.gate, a.gate, sizeof(a.gate)), 0);
	EXPECT_EQ(save_drive(b), save_drive(a));
}

TEST(CddMcu, RebasedTimeKeepsThePlayGoing)
{
	Drive a(fixture().cue_bin), b(fixture().cue_bin);
	play_track2(a, 2);
	play_track2(b, 2);
	ASSERT_FALSE(HasFatalFailure());
	uint32_t now = a.cdd.cycle;
	uint32_t shift = cdd_cd_to_scd(a.cdd.frame_start - 1000);
	cdd_mcu_adjust_cycle(&a.cdd, shift);
	lc8951_adjust_cycles(&a.cdc, shift);
	a.until(now - cdd_scd_to_cd(shift) + 3 * CDD_FRAME);
	b.until(now + 3 * CDD_FRAME);
	ASSERT_GT(a.left.size(), 1500u);
	size_t n = std::min(a.left.size(), b.left.size());
	EXPECT_LE(std::max(a.left.size(), b.left.size()) - n, 1u);
	auto diff = std::mismatch(a.left.begin(), a.left.begin() + long(n), b.left.begin());
	EXPECT_EQ(diff.first - a.left.begin(), long(n)) << "samples alike of " << n;
	EXPECT_EQ(a.cdd.head, b.cdd.head);
}

TEST(CddMcu, DamagedSectionIndexesComeBackInRange)
{
	Drive d(fixture().cue_bin);
	serialize_buffer buf;
	init_serialize(&buf);
	cdd_mcu_serialize(&d.cdd, &buf);
	std::vector<uint8_t> bytes(buf.data, buf.data + buf.size);
	free(buf.data);
	ASSERT_EQ(bytes.size(), 28u + 4 + 2 + 16 + 20 + 12);
	bytes[28] = 0x40;              // status_index
	bytes[29] = 0x7F;              // command_index
	bytes[30] = 0x7F;              // sector_byte
	bytes[31] = 0xFF;
	bytes[32] = 0x70;              // subcode_byte
	bytes[33] = 0x90;              // subcode_write_pos
	bytes[70] = 0xEE;              // report
	bytes[73] = 200;               // report_track
	bytes[38] = 0xFF;              // seek_target
	bytes[80] = 9;                 // seek_mode
	deserialize_buffer in;
	init_deserialize(&in, bytes.data(), bytes.size());
	in.report_shortage = 1;
	cdd_mcu_deserialize(&in, &d.cdd);
	ASSERT_FALSE(in.short_read);
	EXPECT_EQ(d.cdd.status_index, -1);
	EXPECT_EQ(d.cdd.command_index, -1);
	EXPECT_EQ(d.cdd.sector_byte, -1);
	EXPECT_LT(d.cdd.subcode_byte, 98);
	EXPECT_GE(d.cdd.subcode_write_pos, 0);
	EXPECT_LT(d.cdd.subcode_write_pos, 128);
	EXPECT_EQ(d.cdd.seek_target, 975u + 11780);
	// Report 5 of a track the disc does not have only marks the report.
	d.cdd.report = 5;
	d.cdd.toc_read = 1;
	d.cdd.command_received = 1;
	d.cdd.state = CDD_PAUSED;
	d.cdd.head = 11780 + 300;
	d.cdd.subcode_byte_cycle = 0;
	d.cdd.sector_byte = 2000;
	d.hock();
	ASSERT_TRUE(d.next_status());
	EXPECT_EQ(d.status()[1], 15);
}

} // namespace
