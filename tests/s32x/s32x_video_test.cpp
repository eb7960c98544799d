// 32X video: line and slot timing with its blanking bits, the H-interrupt
// counter and both interrupt predictions against the run, the frame-buffer
// swap, the auto fill, the register and palette windows, frame-buffer access
// and the composited lines of every mode over a Mega Drive line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "s32x/32x_video.h"

namespace {

uint32_t const LINE = 3420;
uint16_t const FB_VBLK = 0x8000, FB_HBLK = 0x4000, FB_PEN = 0x2000, FB_FEN = 0x0002, FB_FS = 0x0001;

// Master clocks of the line's slots: 8 each, but 368-401 stretched to fit
// the Mega Drive's 320-pixel line.
uint8_t const stretched[34] = {10, 9, 10, 10, 10, 10, 10, 10, 9, 9, 10, 10, 10, 10, 10, 10, 9,
                               9, 10, 10, 10, 10, 10, 10, 9, 9, 10, 10, 10, 10, 10, 10, 10, 9};
uint32_t slot_clocks(uint32_t slot) { return slot >= 368 && slot < 402 ? stretched[slot - 368] : 8; }
uint32_t slot_start(uint32_t slot)
{
	uint32_t t = 0;
	for (uint32_t s = 0; s < slot; s++) {
		t += slot_clocks(s);
	}
	return t;
}
uint32_t at(uint32_t line, uint32_t slot) { return line * LINE + slot_start(slot); }

uint32_t rgb(uint16_t c)
{
	return ((c << 3) & 0xF8) << 16 | ((c >> 2) & 0xF8) << 8 | ((c >> 7) & 0xF8);
}

struct VideoTest : testing::Test {
	s32x_video v{};
	void SetUp() override { s32x_video_init(&v, 0); }
	void TearDown() override { s32x_video_free(&v); }
	void fresh(bool pal)
	{
		s32x_video_free(&v);
		v = s32x_video{};
		s32x_video_init(&v, pal);
	}
	void run(uint32_t t) { s32x_video_run(&v, t); }
	uint16_t reg68(uint32_t i) { return s32x_video_68k_read(0xA15180 + 2 * i, &v); }
	void set68(uint32_t i, uint16_t value) { ASSERT_EQ(s32x_video_68k_write(0xA15180 + 2 * i, &v, value), 0u); }
	// The position `cycle` must stand for in a frame of `total` lines.
	void expect_position(uint32_t total, uint32_t active)
	{
		uint32_t pos = v.cycle % (total * LINE);
		uint32_t line = pos / LINE, in_line = pos % LINE;
		ASSERT_EQ(v.line, line) << "cycle " << v.cycle;
		ASSERT_EQ(slot_start(v.slot), in_line) << "cycle " << v.cycle;
		ASSERT_EQ(!!(v.vdp_regs[5] & FB_HBLK), v.slot >= 356);
		ASSERT_EQ(!!(v.vdp_regs[5] & FB_VBLK), line >= active);
	}
};

}  // namespace

// ---- timing --------------------------------------------------------------------------

// Every call lands on the start of a slot and carries less than that slot's
// clocks to the next; the position is the same however the time is split.
TEST_F(VideoTest, LineAndSlotFollowTheClock)
{
	struct {
		uint32_t target, line, slot;
	} const cases[] = {
		{7, 0, 0},          {8, 0, 1},          {2847, 0, 355},     {2848, 0, 356},
		{2944, 0, 368},     {2953, 0, 368},     {2954, 0, 369},     {3276, 0, 402},
		{3419, 0, 419},     {3420, 1, 0},       {224 * LINE, 224, 0}, {262 * LINE + 2848, 0, 356},
	};
	for (auto const &c : cases) {
		fresh(false);
		run(c.target);
		EXPECT_EQ(v.line, c.line) << c.target;
		EXPECT_EQ(v.slot, c.slot) << c.target;
		EXPECT_EQ(v.cycle, at(c.line % 262, c.slot) + (c.target >= 262 * LINE ? 262 * LINE : 0)) << c.target;
	}
	std::mt19937 rng(5);
	for (uint32_t max_step : {9u, 400u, 5000u, 200000u}) {
		fresh(false);
		uint32_t t = 0;
		for (int i = 0; i < 600; i++) {
			t += 1 + rng() % max_step;
			run(t);
			expect_position(262, 224);
			ASSERT_LT(t - v.cycle, slot_clocks(v.slot)) << "carried clocks";
		}
	}
}

// PAL frames have 313 lines; the 240-line display exists only there.
TEST_F(VideoTest, FrameLengthAndDisplayLines)
{
	struct {
		bool pal;
		uint16_t mode;
		uint32_t active, total;
	} const cases[] = {{false, 0, 224, 262}, {false, 0x40, 224, 262}, {true, 0, 224, 313}, {true, 0x40, 240, 313}};
	for (auto const &c : cases) {
		fresh(c.pal);
		set68(0, c.mode | 1);
		EXPECT_EQ(reg68(0), (c.pal ? 0 : 0x8000) | c.mode | 1);
		std::mt19937 rng(c.total + c.mode);
		uint32_t t = 0;
		while (t < 3 * c.total * LINE) {
			t += 1 + rng() % 3000;
			run(t);
			expect_position(c.total, c.active);
		}
	}
}

// PEN is open in blank mode and in either blanking, closed elsewhere.
TEST_F(VideoTest, PaletteAccessBit)
{
	struct {
		uint16_t mode;
		uint32_t line, slot;
		bool pen;
	} const cases[] = {
		{1, 10, 100, false}, {1, 10, 355, false}, {1, 10, 356, true}, {1, 10, 419, true},
		{1, 230, 0, true},   {3, 0, 0, false},    {0, 10, 100, true},
	};
	for (auto const &c : cases) {
		fresh(false);
		set68(0, c.mode);
		run(at(c.line, c.slot));
		EXPECT_EQ(!!(reg68(5) & FB_PEN), c.pen) << c.mode << " " << c.line << " " << c.slot;
	}
}

// ---- H interrupts and predictions --------------------------------------------------------

// The lines whose H-blank raises the interrupt, in the first and second
// frame: without HEN the counter runs on the display lines but the last and
// on the frame's last line, and starts each frame from its reload value.
TEST_F(VideoTest, HInterruptLines)
{
	auto every = [](uint32_t first, uint32_t step, uint32_t last) {
		std::set<uint32_t> lines;
		for (uint32_t l = first; l <= last; l += step) {
			lines.insert(l);
		}
		return lines;
	};
	std::set<uint32_t> plain = every(0, 1, 222);
	plain.insert(261);
	struct {
		uint8_t hen;
		uint16_t reload;
		std::set<uint32_t> frame1, frame2;
	} const cases[] = {
		{0, 0, plain, plain},
		{1, 0, every(0, 1, 261), every(0, 1, 261)},
		{1, 2, every(0, 3, 261), every(2, 3, 261)},   // the count goes on across frames
		{0, 2, every(0, 3, 222), every(1, 3, 220)},
	};
	std::mt19937 rng(9);
	for (auto const &c : cases) {
		for (uint32_t max_step : {1u, 500u}) {
			SCOPED_TRACE(testing::Message() << "hen " << (int)c.hen << " reload " << c.reload << " step " << max_step);
			fresh(false);
			set68(0, 1);
			v.hen = c.hen;
			v.hcount_reload = c.reload;
			std::set<uint32_t> seen[2];
			uint32_t t = 0;
			while (t < 2 * 262 * LINE) {
				t += max_step == 1 ? 8 : 1 + rng() % max_step;
				run(t);
				if (v.hint_pending[0]) {
					ASSERT_EQ(v.hint_pending[1], 1);
					ASSERT_GE(v.slot, 356) << "raised in the H-blank of the line it was counted on";
					seen[v.cycle / (262 * LINE)].insert(v.line);
					v.hint_pending[0] = v.hint_pending[1] = 0;
				}
			}
			EXPECT_EQ(seen[0], c.frame1);
			EXPECT_EQ(seen[1], c.frame2);
		}
	}
}

// The state after a time is the same whether it is reached in one call or
// in many, for calls spanning lines, frames and parts of a line.
TEST_F(VideoTest, OneCallEqualsManyCalls)
{
	std::mt19937 rng(21);
	for (int round = 0; round < 40; round++) {
		uint8_t hen = round & 1;
		uint16_t reload = (uint16_t)(rng() % 5 == 0 ? 250 : rng() % 8);
		uint32_t end = 1 + rng() % (3 * 262 * LINE);
		s32x_video a{}, b{};
		s32x_video_init(&a, 0);
		s32x_video_init(&b, 0);
		for (s32x_video *x : {&a, &b}) {
			s32x_video_68k_write(0xA15180, x, 1);
			x->hen = hen;
			x->hcount_reload = reload;
		}
		s32x_video_run(&a, end);
		uint32_t t = 0;
		while (t < end) {
			t = std::min(end, t + 1 + (uint32_t)(rng() % 4000));
			s32x_video_run(&b, t);
		}
		SCOPED_TRACE(testing::Message() << "round " << round << " end " << end << " reload " << reload);
		EXPECT_EQ(a.cycle, b.cycle);
		EXPECT_EQ(a.line, b.line);
		EXPECT_EQ(a.slot, b.slot);
		EXPECT_EQ(a.hcount, b.hcount);
		EXPECT_EQ(a.vdp_regs[5], b.vdp_regs[5]);
		EXPECT_EQ(a.vint_pending[0], b.vint_pending[0]);
		EXPECT_EQ(a.hint_pending[0], b.hint_pending[0]);
		s32x_video_free(&a);
		s32x_video_free(&b);
	}
}

// At any point, the predicted clocks to the next H interrupt and to vertical
// blanking are exactly when the run raises them.
TEST_F(VideoTest, PredictionsMatchTheRun)
{
	std::mt19937 rng(33);
	struct {
		bool pal;
		uint16_t mode;
		uint8_t hen;
		uint16_t reload;
	} const cases[] = {{false, 1, 0, 0}, {false, 1, 1, 0}, {false, 1, 0, 5}, {false, 1, 1, 7},
	                   {true, 0x41, 0, 3}, {true, 1, 0, 0},  {false, 1, 0, 230}};
	for (auto const &c : cases) {
		SCOPED_TRACE(testing::Message() << "pal " << c.pal << " hen " << (int)c.hen << " reload " << c.reload);
		fresh(c.pal);
		set68(0, c.mode);
		v.hen = c.hen;
		v.hcount_reload = c.reload;
		uint32_t t = 0;
		for (int i = 0; i < 300; i++) {
			t += 1 + rng() % 9000;
			run(t);
			v.hint_pending[0] = v.hint_pending[1] = v.vint_pending[0] = v.vint_pending[1] = 0;
			uint32_t to_h = s32x_cycles_to_hint(&v), to_v = s32x_cycles_to_vblank(&v);
			ASSERT_GT(to_v, 0u);
			s32x_video before = v;
			s32x_video_run(&before, v.cycle + to_v - 1);
			ASSERT_EQ(before.vint_pending[0], 0) << "vblank early, at line " << v.line << " slot " << v.slot;
			s32x_video_run(&before, v.cycle + to_v);
			ASSERT_EQ(before.vint_pending[0], 1) << "vblank late, at line " << v.line << " slot " << v.slot;
			if (to_h > 2 * 262 * LINE) {
				continue;   // a counter that never runs out
			}
			before = v;
			if (to_h) {
				s32x_video_run(&before, v.cycle + to_h - 1);
				ASSERT_EQ(before.hint_pending[0], 0) << "H early, at line " << v.line << " slot " << v.slot;
			}
			s32x_video_run(&before, v.cycle + to_h);
			ASSERT_EQ(before.hint_pending[0], 1) << "H late, at line " << v.line << " slot " << v.slot;
		}
	}
	// A reload longer than the lines a frame counts never runs out without HEN.
	fresh(false);
	set68(0, 1);
	v.hcount_reload = v.hcount = 240;
	run(at(230, 0));
	EXPECT_GT(s32x_cycles_to_hint(&v), 2 * 262 * LINE);
}

// ---- frame buffers ----------------------------------------------------------------------

// FS exchanges the buffers at once in blank mode or in vertical blanking;
// otherwise FS and the buffers change together at the next blanking.
TEST_F(VideoTest, FrameBufferSwap)
{
	uint8_t *first = v.fb_display, *second = v.fb_cpu;
	set68(5, 1);
	EXPECT_EQ(reg68(5) & FB_FS, 1);
	EXPECT_EQ(v.fb_display, second);

	set68(0, 1);
	run(at(10, 0));
	set68(5, 0);
	EXPECT_EQ(reg68(5) & FB_FS, 1) << "held until vertical blanking";
	EXPECT_EQ(v.fb_display, second);
	run(at(223, 419));
	EXPECT_EQ(v.fb_display, second);
	EXPECT_EQ(v.vint_pending[0], 0);
	run(at(224, 0));
	EXPECT_EQ(reg68(5) & FB_FS, 0);
	EXPECT_EQ(v.fb_display, first);
	EXPECT_EQ(v.fb_cpu, second);
	EXPECT_EQ(v.vint_pending[0] & v.vint_pending[1], 1);

	set68(5, 1);   // in vertical blanking: at once
	EXPECT_EQ(reg68(5) & FB_FS, 1);
	EXPECT_EQ(v.fb_display, second);
	run(at(262 + 224, 0));
	EXPECT_EQ(v.fb_display, second) << "nothing pending, nothing exchanged";
}

// A fill writes length + 1 words, one per 7 clocks and the last after 23,
// wrapping within the 256-word line of its start, on the CPU-side buffer.
TEST_F(VideoTest, AutoFill)
{
	auto word = [&](uint8_t const *fb, uint32_t w) { return (uint16_t)(fb[2 * w] << 8 | fb[2 * w + 1]); };
	set68(2, 0);
	set68(3, 0x0123);
	set68(4, 0xBEEF);
	EXPECT_TRUE(reg68(5) & FB_FEN);
	run(16);
	EXPECT_EQ(word(v.fb_cpu, 0x123), 0);
	run(24);
	EXPECT_EQ(word(v.fb_cpu, 0x123), 0xBEEF);
	EXPECT_EQ(word(v.fb_cpu, 0x124), 0);
	EXPECT_FALSE(reg68(5) & FB_FEN);
	EXPECT_EQ(reg68(3), 0x124);

	fresh(false);
	set68(2, 0xFFFF);   // 255: the register holds 8 bits
	EXPECT_EQ(reg68(2), 0xFF);
	set68(3, 0x11F0);
	set68(4, 0x1234);
	run(1800);          // 255 words in 1,785 clocks; the last needs 23 more
	EXPECT_TRUE(reg68(5) & FB_FEN);
	EXPECT_EQ(word(v.fb_cpu, 0x11EF), 0);
	EXPECT_EQ(word(v.fb_cpu, 0x11EE), 0x1234);
	run(1808);
	EXPECT_FALSE(reg68(5) & FB_FEN);
	for (uint32_t w = 0x1100; w < 0x1200; w++) {
		ASSERT_EQ(word(v.fb_cpu, w), 0x1234) << std::hex << w;
	}
	EXPECT_EQ(word(v.fb_cpu, 0x10FF), 0);
	EXPECT_EQ(word(v.fb_cpu, 0x1200), 0);
	EXPECT_EQ(reg68(3), 0x11F0) << "back at its start after 256 words";
	for (uint32_t i = 0; i < 0x20000; i++) {
		ASSERT_EQ(v.fb_display[i], 0);
	}
	// The fill stays inside the buffer from the last line of its words.
	fresh(false);
	set68(2, 0xFF);
	set68(3, 0xFFFF);
	set68(4, 0x5555);
	run(4000);
	EXPECT_EQ(word(v.fb_cpu, 0xFF00), 0x5555);
	EXPECT_EQ(word(v.fb_cpu, 0xFFFF), 0x5555);
}

// Word and byte access on the CPU-side buffer, addresses taken modulo 128 KB;
// the overwrite image keeps zero bytes out.
TEST_F(VideoTest, FrameBufferAccess)
{
	s32x_video_fb_write_w(0x20011, &v, 0x1234);   // odd: the word it sits in, wrapped
	EXPECT_EQ(v.fb_cpu[0x10], 0x12);
	EXPECT_EQ(v.fb_cpu[0x11], 0x34);
	EXPECT_EQ(s32x_video_fb_read_w(0x10, &v), 0x1234);
	EXPECT_EQ(s32x_video_fb_read_b(0x40011, &v), 0x34);
	struct {
		bool word;
		uint32_t address;
		uint16_t value;
		uint8_t hi, lo;
	} const cases[] = {
		{true, 0x10, 0x0056, 0x12, 0x56}, {true, 0x10, 0x7800, 0x78, 0x34}, {true, 0x10, 0, 0x12, 0x34},
		{false, 0x10, 0x9A, 0x9A, 0x34},  {false, 0x11, 0x00, 0x12, 0x34},  {false, 0x1FFFF + 0x12, 0xBC, 0x12, 0xBC},
	};
	for (auto const &c : cases) {
		v.fb_cpu[0x10] = 0x12;
		v.fb_cpu[0x11] = 0x34;
		if (c.word) {
			s32x_video_overwrite_write_w(c.address, &v, c.value);
		} else {
			s32x_video_overwrite_write_b(c.address, &v, (uint8_t)c.value);
		}
		EXPECT_EQ(v.fb_cpu[0x10], c.hi) << std::hex << c.address << " " << c.value;
		EXPECT_EQ(v.fb_cpu[0x11], c.lo) << std::hex << c.address << " " << c.value;
	}
	EXPECT_EQ(v.fb_display[0x10], 0);
}

// ---- registers and palette ------------------------------------------------------------

TEST_F(VideoTest, RegisterMasksAndMissingRegisters)
{
	struct {
		uint32_t index;
		uint16_t value, want;
	} const cases[] = {
		{0, 0xFFFF, 0x80C3}, {0, 0x0000, 0x8000}, {1, 0xFFFF, 0x0001}, {2, 0xFFFF, 0x00FF},
		{3, 0xFFFF, 0xFFFF}, {5, 0xFFFE, 0x2000},   // the timing bits are not written
	};
	for (auto const &c : cases) {
		fresh(false);
		run(8);
		set68(c.index, c.value);
		EXPECT_EQ(reg68(c.index), c.want) << c.index;
		EXPECT_EQ(s32x_video_sh2_read(0x4100 + 2 * c.index, &v), c.want) << c.index;
	}
	// Byte writes reach their half through the same mask.
	fresh(false);
	EXPECT_EQ(s32x_video_68k_write_b(0xA15181, &v, 0xFF), 0u);
	EXPECT_EQ(s32x_video_sh2_write_b(0x4100, &v, 0xFF), 0u);
	EXPECT_EQ(reg68(0), 0x80C3);

	// Writes past the sixth register, or between the registers and the
	// palette, change nothing at all; reads there give all ones.
	fresh(false);
	for (uint32_t i = 0; i < 256; i++) {
		v.palette[i] = (uint16_t)(i * 3);
	}
	uint8_t saved[sizeof(s32x_video)];
	memcpy(saved, &v, sizeof(v));
	uint32_t const nothing_68k[] = {0xA1518C, 0xA1518E, 0xA15190, 0xA151FE};
	uint32_t const nothing_sh2[] = {0x410C, 0x410E, 0x4180, 0x41FE, 0x4000};
	for (uint32_t a : nothing_68k) {
		EXPECT_EQ(s32x_video_68k_write(a, &v, 0xFFFF), 0u);
		EXPECT_EQ(s32x_video_68k_write_b(a + 1, &v, 0xFF), 0u);
		EXPECT_EQ(s32x_video_68k_read(a, &v), 0xFFFF) << std::hex << a;
	}
	for (uint32_t a : nothing_sh2) {
		EXPECT_EQ(s32x_video_sh2_write(a, &v, 0xFFFF), 0u);
		EXPECT_EQ(s32x_video_sh2_write_b(a, &v, 0xFF), 0u);
		EXPECT_EQ(s32x_video_sh2_read(a, &v), 0xFFFF) << std::hex << a;
	}
	EXPECT_EQ(memcmp(saved, &v, sizeof(v)), 0);
}

// Reading register 5 at slots 356-361 shows FEN whether or not a fill runs.
TEST_F(VideoTest, FillBitShowsEarlyInHBlank)
{
	struct {
		uint32_t slot;
		bool fen;
	} const cases[] = {{355, false}, {356, true}, {361, true}, {362, false}};
	for (auto const &c : cases) {
		fresh(false);
		run(at(3, c.slot));
		EXPECT_EQ(!!(reg68(5) & FB_FEN), c.fen) << c.slot;
		EXPECT_EQ(v.vdp_regs[5] & FB_FEN, 0);
	}
}

// A palette word is stored only while PEN is open; otherwise the writer is
// told to wait until slot 356 (in its own unit) and nothing is stored. Byte
// writes never store.
TEST_F(VideoTest, PaletteWritesWaitForPen)
{
	set68(0, 1);
	run(at(10, 100));
	EXPECT_EQ(s32x_video_68k_write(0xA15204, &v, 0x8421), (356u - 100) * 8);
	EXPECT_EQ(s32x_video_sh2_write(0x4204, &v, 0x8421), (356u - 100) * 24);
	EXPECT_EQ(s32x_video_68k_write_b(0xA15205, &v, 0x21), (356u - 100) * 8);
	EXPECT_EQ(v.palette[2], 0);
	run(at(10, 100) + 2048);
	EXPECT_EQ(v.slot, 356);
	EXPECT_EQ(s32x_video_68k_write(0xA15204, &v, 0x8421), 0u);
	EXPECT_EQ(s32x_video_sh2_write(0x43FE, &v, 0x1234), 0u);
	EXPECT_EQ(s32x_video_68k_write_b(0xA15205, &v, 0x77), 0u);
	EXPECT_EQ(s32x_video_sh2_write_b(0x4204, &v, 0x77), 0u);
	EXPECT_EQ(v.palette[2], 0x8421);
	EXPECT_EQ(v.palette[255], 0x1234);
	EXPECT_EQ(s32x_video_68k_read(0xA15204, &v), 0x8421);
	EXPECT_EQ(s32x_video_sh2_read(0x43FE, &v), 0x1234);
}

// ---- compositing -------------------------------------------------------------------------

namespace {

// A Mega Drive line: 347 pixels (the output line's width) with their data
// bytes, every third one transparent.
struct md_line {
	std::vector<uint32_t> pixels = std::vector<uint32_t>(347);
	std::vector<uint8_t> data = std::vector<uint8_t>(347);
	explicit md_line(uint32_t seed)
	{
		std::mt19937 rng(seed);
		for (uint32_t x = 0; x < 347; x++) {
			pixels[x] = 0xFF000000 | (rng() & 0xFFFFFF);
			data[x] = x % 3 == 1 ? (uint8_t)(rng() & 0x30) : (uint8_t)((1 + rng() % 15) | (rng() & 0x30));
		}
	}
};

bool opaque(uint8_t d) { return (d & 0xF) != 0; }

uint32_t blend(uint32_t e, uint32_t f_px, uint32_t f)
{
	uint32_t out = 0xFF000000;
	for (int s = 0; s < 24; s += 8) {
		out |= ((((e >> s) & 0xFF) * (0x10000 - f) + ((f_px >> s) & 0xFF) * f) >> 16) << s;
	}
	return out;
}

// The expected output line from the 32X colours of its 320 pixels.
std::vector<uint32_t> expected_line(std::vector<uint16_t> const &colors, uint32_t pri, md_line const &md, bool wide)
{
	std::vector<uint32_t> out(md.pixels);
	for (uint32_t x = 0; x < 320; x++) {
		uint16_t c = colors[x];
		bool front = (c >> 15) != pri;
		if (wide) {
			if (front || !opaque(md.data[x])) {
				out[x] = rgb(c);
			}
			continue;
		}
		// 32X pixel x sits at Mega Drive position 0.8x.
		uint32_t v = x * 262144 / 5, i = v >> 16, f = v & 0xFFFF;
		uint32_t col = rgb(c);
		bool l = opaque(md.data[i]), r = opaque(md.data[i + 1]);
		if (front) {
			out[x] = col;
		} else if (f > 0xE000) {
			out[x] = r ? md.pixels[i + 1] : col;
		} else if (f < 0x1000) {
			out[x] = l ? md.pixels[i] : col;
		} else if (l && r) {
			out[x] = blend(md.pixels[i], md.pixels[i + 1], f);
		} else if (l) {
			out[x] = blend(md.pixels[i], col, f);
		} else if (r) {
			out[x] = blend(col, md.pixels[i + 1], f);
		} else {
			out[x] = col;
		}
	}
	return out;
}

void put_word(uint8_t *fb, uint32_t byte, uint16_t w)
{
	fb[byte & 0x1FFFF] = (uint8_t)(w >> 8);
	fb[(byte + 1) & 0x1FFFF] = (uint8_t)w;
}

}  // namespace

// Each mode, on both Mega Drive widths and both priorities, with the screen
// shift, lines whose pixels wrap at the end of the buffer, and run-length
// runs reaching past the line's end.
TEST_F(VideoTest, CompositedLines)
{
	std::mt19937 rng(77);
	for (uint32_t i = 0; i < 256; i++) {
		v.palette[i] = (uint16_t)rng();   // priority bits mixed
	}
	uint8_t *fb = v.fb_display;
	for (uint32_t i = 0x200; i < 0x20000; i++) {
		fb[i] = (uint8_t)rng();
	}
	// Line table: line 3 in the middle, line 7 at the buffer's end (wraps).
	put_word(fb, 2 * 3, 0x4000);
	put_word(fb, 2 * 7, 0xFFE0);
	// Run-length line at word 0x2000: runs of 1 to 64 pixels, the last one
	// 256 pixels long from x = 300 on.
	std::vector<uint16_t> rle_colors;
	{
		uint32_t b = 0x4000, x = 0;
		put_word(fb, 2 * 5, 0x2000);
		while (x < 300) {
			uint8_t n = (uint8_t)(rng() % 64), k = (uint8_t)rng();
			if (x + n + 1 > 300) {
				n = (uint8_t)(300 - x - 1);
			}
			fb[b++] = n;
			fb[b++] = k;
			for (uint32_t j = 0; j <= n; j++, x++) {
				rle_colors.push_back(v.palette[k]);
			}
		}
		fb[b++] = 255;
		fb[b++] = 9;
		for (; x < 320; x++) {
			rle_colors.push_back(v.palette[9]);
		}
	}
	struct {
		uint16_t mode;
		uint16_t shift;
		uint32_t line;
	} const cases[] = {{1, 0, 3}, {1, 1, 3}, {1, 1, 7}, {2, 0, 3}, {2, 0, 7}, {3, 0, 5}};
	for (auto const &c : cases) {
		for (uint32_t pri : {0u, 1u}) {
			for (bool wide : {true, false}) {
				SCOPED_TRACE(testing::Message() << "mode " << c.mode << " shift " << c.shift << " line " << c.line
				                                << " pri " << pri << " wide " << wide);
				v.vdp_regs[0] = (uint16_t)(0x8000 | pri << 7 | c.mode);
				v.vdp_regs[1] = c.shift;
				uint32_t offset = 2u * (fb[2 * c.line] << 8 | fb[2 * c.line + 1]);
				std::vector<uint16_t> colors;
				for (uint32_t x = 0; x < 320; x++) {
					if (c.mode == 1) {
						colors.push_back(v.palette[fb[(offset + c.shift + x) & 0x1FFFF]]);
					} else if (c.mode == 2) {
						uint32_t a = offset + 2 * x;
						colors.push_back((uint16_t)(fb[a & 0x1FFFF] << 8 | fb[(a + 1) & 0x1FFFF]));
					}
				}
				if (c.mode == 3) {
					colors = rle_colors;
				}
				md_line md(c.line * 7 + pri);
				std::vector<uint32_t> out(md.pixels);
				ASSERT_EQ(s32x_video_composite(&v, out.data(), md.data.data(), c.line, wide), 1);
				std::vector<uint32_t> want = expected_line(colors, pri, md, wide);
				for (uint32_t x = 0; x < 347; x++) {
					ASSERT_EQ(out[x], want[x]) << "x " << x;
				}
			}
		}
	}
	// Blank mode leaves the line alone.
	v.vdp_regs[0] = 0x8000;
	md_line md(1);
	std::vector<uint32_t> out(md.pixels);
	EXPECT_EQ(s32x_video_composite(&v, out.data(), md.data.data(), 3, 1), 0);
	EXPECT_EQ(out, md.pixels);
}

// The priority rule on a single pixel: with PRI 0 a colour without bit 15
// lies behind an opaque Mega Drive pixel, one with bit 15 covers it; PRI 1
// reverses it; over a transparent pixel the 32X always shows. In the narrow
// mapping pixel 5 lies on Mega Drive pixel 4 exactly.
TEST_F(VideoTest, PriorityAndNarrowMapping)
{
	put_word(v.fb_display, 0, 0x100);
	struct {
		uint16_t pri, color;
		uint8_t md_data;
		bool shows;
	} const cases[] = {
		{0, 0x001F, 0x01, false}, {0, 0x801F, 0x01, true}, {1, 0x001F, 0x01, true},
		{1, 0x801F, 0x01, false}, {0, 0x001F, 0x30, true}, {1, 0x801F, 0x20, true},
	};
	for (auto const &c : cases) {
		for (bool wide : {true, false}) {
			v.vdp_regs[0] = (uint16_t)(0x8002 | c.pri << 7);
			for (uint32_t x = 0; x < 320; x++) {
				put_word(v.fb_display, 0x200 + 2 * x, c.color);
			}
			std::vector<uint32_t> out(347, 0xFF123456);
			std::vector<uint8_t> data(347, c.md_data);
			s32x_video_composite(&v, out.data(), data.data(), 0, wide);
			uint32_t x = wide ? 100 : 5;
			EXPECT_EQ(out[x], c.shows ? rgb(c.color) : 0xFF123456u)
			    << "pri " << c.pri << " colour " << std::hex << c.color << " wide " << wide;
		}
	}
}

// The debug view draws the displayed buffer at the top and the CPU-side one
// from row 512, each line from its line-table entry.
TEST_F(VideoTest, DebugViewDrawsBothBuffers)
{
	v.vdp_regs[0] = 0x8002;
	put_word(v.fb_display, 2 * 10, 0x1000);
	put_word(v.fb_display, 0x2000 + 2 * 319, 0x7C00);
	put_word(v.fb_cpu, 0, 0x0100);
	put_word(v.fb_cpu, 0x200, 0x03E0);
	uint32_t const pitch = 330 * 4 + 2;   // rounded down to whole pixels
	std::vector<uint32_t> px(330 * (512 + 240), 0xDEAD);
	s32x_fb_debug(px.data(), pitch, &v);
	EXPECT_EQ(px[10 * 330 + 319], rgb(0x7C00));
	EXPECT_EQ(px[512 * 330], rgb(0x03E0));
	EXPECT_EQ(px[(512 + 223) * 330], rgb(0x0100)) << "224 lines of the NTSC display (line 223 starts on the table)";
	EXPECT_EQ(px[(512 + 239) * 330 + 0], 0xDEADu);
	EXPECT_EQ(px[10 * 330 + 320], 0xDEADu);
	v.vdp_regs[0] = 0x8003;   // run length: nothing drawn
	std::fill(px.begin(), px.end(), 0xDEAD);
	s32x_fb_debug(px.data(), pitch, &v);
	EXPECT_EQ(px[10 * 330 + 319], 0xDEADu);
}
