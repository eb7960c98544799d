// Graphics (stamp rotation) chip: the timing of a line and of the whole
// operation, one-dot groups, repeat, rotation and mirroring of stamps against
// a reference drawn straight from the trace vectors, the priority modes, Word
// RAM wrapping, zero widths and hostile registers. Owner: cd_graphics tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "segacd/segacd.h"

namespace {

// The chip alone: a zeroed machine record whose Word RAM is exactly 256 KB,
// so that any access beyond it shows under the sanitizers. The helpers below
// address Word RAM by byte, as the sub CPU sees it in 2M mode (big-endian
// words), independently of the chip's word indexing.
struct CdGraphicsTest : testing::Test {
	segacd_context      *scd = nullptr;
	std::vector<uint8_t> ram = std::vector<uint8_t>(SCD_WORD_RAM_SIZE);

	void SetUp() override
	{
		scd = static_cast<segacd_context *>(calloc(1, sizeof(segacd_context)));
		scd->word_ram = ram.data();
		cd_graphics_init(scd);
	}
	void TearDown() override
	{
		free(scd);
	}

	uint8_t &byte(uint32_t a) { return ram[(a & (SCD_WORD_RAM_SIZE - 1)) ^ 1]; }
	void put_word(uint32_t a, uint16_t w)
	{
		byte(a)     = uint8_t(w >> 8);
		byte(a + 1) = uint8_t(w);
	}
	// Dots are 4 bits, two to a byte, the left one in the high nibble.
	uint8_t dot(uint32_t a, uint32_t x) { return (byte(a + x / 2) >> (x & 1 ? 0 : 4)) & 0xF; }
	void    set_dot(uint32_t a, uint32_t x, uint8_t v)
	{
		uint8_t &b = byte(a + x / 2);
		b = x & 1 ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | v << 4);
	}

	// Stamps are 128-byte units; a stamp is columns of 8-dot-wide cells, each
	// row of a cell 4 bytes.
	uint32_t stamp_addr(uint32_t stamp, uint32_t side, uint32_t c, uint32_t r)
	{
		return stamp * 128 + (c / 8) * side * 4 + r * 4;
	}
	void set_stamp_dot(uint32_t stamp, uint32_t side, uint32_t c, uint32_t r, uint8_t v)
	{
		set_dot(stamp_addr(stamp, side, c, r), c % 8, v);
	}

	// The image buffer: cells of 8 x 8 dots, column after column, each column
	// `cells` cells high; register 47 counts 4-byte units.
	uint32_t image_start = 0x8000, cells = 1;
	uint8_t image_dot(uint32_t x, uint32_t row)
	{
		return dot(image_start + (x / 8) * cells * 32 + row * 4, x % 8);
	}
	void set_image_dot(uint32_t x, uint32_t row, uint8_t v)
	{
		set_dot(image_start + (x / 8) * cells * 32 + row * 4, x % 8, v);
	}

	uint32_t trace_start = 0x10000;
	void trace(uint32_t line, uint16_t x, uint16_t y, int16_t dx, int16_t dy)
	{
		uint32_t const a = trace_start + 8 * line;
		put_word(a, x);
		put_word(a + 2, y);
		put_word(a + 4, uint16_t(dx));
		put_word(a + 6, uint16_t(dy));
	}

	// Programs the registers as the sub CPU stores them and starts the chip.
	void start(uint16_t stamp_size, uint16_t map_base, uint32_t width, uint32_t height,
	           uint32_t h = 0, uint32_t v_offset = 0)
	{
		uint16_t *g = scd->gate_regs;
		g[44] = uint16_t((g[44] & 0x8000) | (stamp_size & 7));
		g[45] = map_base & 0xFFE0;
		g[46] = uint16_t((cells - 1) & 0x1F);
		g[47] = uint16_t((image_start >> 2) & 0xFFF8);
		g[48] = uint16_t(((v_offset << 3) | h) & 0x3F);
		g[49] = uint16_t(width & 0x1FF);
		g[50] = uint16_t(height & 0xFF);
		g[51] = uint16_t((trace_start >> 2) & 0xFFFE);
		cd_graphics_start(scd);
	}
	bool busy() { return scd->gate_regs[44] & 0x8000; }

	// Runs to the end of the operation in uneven slices, as the sub CPU's
	// register accesses and slice ends would; fails when it does not end.
	void finish()
	{
		static uint32_t const slices[] = {1, 3, 4, 7, 13, 36, 100, 5};
		for (int i = 0; i < 2000000 && busy(); i++) {
			cd_graphics_run(scd, scd->graphics_cycle + slices[i % 8]);
		}
		ASSERT_FALSE(busy()) << "the operation never ended";
	}
};

// A 256 x 256-dot map with every entry `entry`, over stamp 1.
void fill_small_map(CdGraphicsTest *t, uint16_t entry)
{
	for (uint32_t i = 0; i < 16 * 16; i++) {
		t->put_word(0x20000 + 2 * i, entry);
	}
}

TEST_F(CdGraphicsTest, OneLineOfEightDotsTakes108CyclesAndTheOperation304)
{
	cd_graphics_run(scd, 1000);   // idle: time just passes
	EXPECT_EQ(1000u, scd->graphics_cycle);
	fill_small_map(this, 1);
	trace(0, 0, 0, 0x800, 0);
	start(0, 0x8000, 8, 1);
	EXPECT_TRUE(busy());
	EXPECT_EQ(1304u, scd->graphics_int_cycle);

	cd_graphics_run(scd, 1104);   // the last group's draw has not started
	EXPECT_EQ(1u, scd->gate_regs[50]);
	cd_graphics_run(scd, 1105);   // it starts and ends past the target
	EXPECT_EQ(1108u, scd->graphics_cycle);
	EXPECT_EQ(0u, scd->gate_regs[50]);
	EXPECT_EQ((trace_start >> 2) + 2, scd->gate_regs[51]);

	cd_graphics_run(scd, 1300);   // nothing left to draw, but still busy
	EXPECT_EQ(1300u, scd->graphics_cycle);
	EXPECT_TRUE(busy());
	cd_graphics_run(scd, 1304);
	EXPECT_FALSE(busy());
	EXPECT_EQ(1304u, scd->graphics_int_cycle);   // the interrupt side clears it
}

TEST_F(CdGraphicsTest, StartWhileBusyIsIgnoredAndSaysSo)
{
	fill_small_map(this, 1);
	trace(0, 0, 0, 0x800, 0);
	cd_graphics_run(scd, 1234);
	start(0, 0x8000, 8, 2, 1, 2);
	cd_graphics_run(scd, 1234 + 20);
	uint32_t const cycle = scd->graphics_cycle, end = scd->graphics_int_cycle;
	uint8_t const  state = scd->graphics_state, row = scd->graphics_row;

	testing::internal::CaptureStdout();
	start(0, 0x8000, 100, 9, 7, 7);
	EXPECT_EQ("graphics start ignored @ " + std::to_string(cycle) + "\n",
	          testing::internal::GetCapturedStdout());
	EXPECT_EQ(end, scd->graphics_int_cycle);
	EXPECT_EQ(state, scd->graphics_state);
	EXPECT_EQ(row, scd->graphics_row);
	EXPECT_EQ(cycle, scd->graphics_cycle);
}

// h = 3, H = 2: dot 3 ends a group of its own before dot 4 (the line end at 5)
// is fetched, so each dot costs a fetch and a draw of its own.
TEST_F(CdGraphicsTest, DotsBesideAGroupBoundaryAreDrawnOneAtATime)
{
	fill_small_map(this, 1);
	set_stamp_dot(1, 16, 0, 0, 0xA);
	set_stamp_dot(1, 16, 1, 0, 0xB);
	trace(0, 0, 0, 0x800, 0);
	start(0, 0x8000, 2, 1, 3);
	EXPECT_EQ(uint32_t(16 + 36 * 5 + 24), scd->graphics_int_cycle);

	cd_graphics_run(scd, 44);     // trace read (36) and the fetch of dot 3
	EXPECT_EQ(0u, image_dot(3, 0));
	cd_graphics_run(scd, 45);
	EXPECT_EQ(48u, scd->graphics_cycle);
	EXPECT_EQ(0xA, image_dot(3, 0));
	EXPECT_EQ(0u, image_dot(4, 0));
	cd_graphics_run(scd, 57);
	EXPECT_EQ(60u, scd->graphics_cycle);
	EXPECT_EQ(0xB, image_dot(4, 0));
	EXPECT_EQ(0u, scd->gate_regs[50]);
	for (uint32_t x : {0u, 1u, 2u, 5u, 6u, 7u}) {
		EXPECT_EQ(0u, image_dot(x, 0)) << x;
	}
}

TEST_F(CdGraphicsTest, RepeatWrapsPositionsBeyondTheMapOtherwiseTheyAreEmpty)
{
	struct Case {
		uint8_t  repeat;
		uint16_t x, y;      // 13.3 start position
		int16_t  dx;
		int      column[4]; // stamp column seen at dots 0-3 (row 2), -1 empty
	};
	static Case const cases[] = {
		{0, 254 << 3, 2 << 3, 0x800,   {14, 15, -1, -1}},   // off the right edge
		{1, 254 << 3, 2 << 3, 0x800,   {14, 15, 0, 1}},
		{0, 1 << 3, 2 << 3, -0x800,    {1, 0, -1, -1}},     // below 0: the plane's far right
		{1, 1 << 3, 2 << 3, -0x800,    {1, 0, 15, 14}},
		{0, 3 << 3, 258 << 3, 0x800,   {-1, -1, -1, -1}},   // below the bottom edge
		{1, 3 << 3, 258 << 3, 0x800,   {3, 4, 5, 6}},
	};
	auto value = [](int c, int r) { return uint8_t((c + 3 * r) % 15 + 1); };
	fill_small_map(this, 1);
	for (int c = 0; c < 16; c++) {
		for (int r = 0; r < 16; r++) {
			set_stamp_dot(1, 16, c, r, value(c, r));
		}
	}
	for (Case const &k : cases) {
		SCOPED_TRACE(testing::Message() << "repeat " << int(k.repeat) << " x " << k.x << " y " << k.y);
		for (uint32_t x = 0; x < 4; x++) {
			set_image_dot(x, 0, 0xE);
		}
		trace(0, k.x, k.y, k.dx, 0);
		start(k.repeat, 0x8000, 4, 1);
		finish();
		for (uint32_t x = 0; x < 4; x++) {
			EXPECT_EQ(k.column[x] < 0 ? 0 : value(k.column[x], 2), image_dot(x, 0)) << "dot " << x;
		}
	}
}

// Entry 0x2001 is stamp 1 turned by 90 degrees anticlockwise: its top-right
// dot comes out at the top left, its top-left dot at the bottom left.
TEST_F(CdGraphicsTest, EntryRotationOneTurnsTheStampAnticlockwise)
{
	fill_small_map(this, 0x2001);
	set_stamp_dot(1, 16, 15, 0, 9);
	set_stamp_dot(1, 16, 0, 0, 5);
	for (uint32_t line = 0; line < 16; line++) {
		trace(line, 0, uint16_t(line << 3), 0x800, 0);
	}
	cells = 2;
	start(0, 0x8000, 16, 16);
	finish();
	for (uint32_t y = 0; y < 16; y++) {
		for (uint32_t x = 0; x < 16; x++) {
			uint8_t const want = x == 0 && y == 0 ? 9 : x == 0 && y == 15 ? 5 : 0;
			EXPECT_EQ(want, image_dot(x, y)) << x << "," << y;
		}
	}
}

TEST_F(CdGraphicsTest, PriorityModesDecideWhichDotsAreWritten)
{
	struct Case {
		uint8_t mode, source, old, want;
	};
	static Case const cases[] = {
		{0, 5, 3, 5}, {0, 0, 3, 0}, {0, 5, 0, 5}, {0, 0, 0, 0},
		{1, 5, 3, 3}, {1, 0, 3, 3}, {1, 5, 0, 5}, {1, 0, 0, 0},   // only over an empty dot
		{2, 5, 3, 5}, {2, 0, 3, 3}, {2, 5, 0, 5}, {2, 0, 0, 0},   // only a set dot
		{3, 5, 3, 3}, {3, 0, 3, 3}, {3, 5, 0, 0}, {3, 0, 0, 0},   // never
	};
	fill_small_map(this, 1);
	trace(0, 0, 0, 0x800, 0);
	for (Case const &k : cases) {
		SCOPED_TRACE(testing::Message() << "mode " << int(k.mode) << " source " << int(k.source)
		                                << " old " << int(k.old));
		scd->gate_regs[1] = uint16_t(k.mode << 3);
		set_stamp_dot(1, 16, 0, 0, k.source);
		set_image_dot(0, 0, k.old);
		set_image_dot(1, 0, 0xC);
		start(0, 0x8000, 1, 1);
		finish();
		EXPECT_EQ(k.want, image_dot(0, 0));
		EXPECT_EQ(0xC, image_dot(1, 0));
	}
}

// The chip's Word RAM is 256 KB of words in a ring: a column of the image
// buffer that runs past the end lands at the start, and a trace base at the
// top moves on to the bottom.
TEST_F(CdGraphicsTest, AccessesPastTheEndOfWordRamWrapToItsStart)
{
	fill_small_map(this, 1);
	for (uint32_t c = 0; c < 16; c++) {
		set_stamp_dot(1, 16, c, 0, uint8_t(c));
	}
	image_start = 0x3FFE0;     // register 47 at its highest
	cells = 2;
	trace_start = 0x3FFF8;     // register 51 at its highest
	trace(0, 0, 0, 0x800, 0);
	trace_start = 0;
	trace(0, 8 << 3, 0, 0x800, 0);
	trace_start = 0x3FFF8;
	start(0, 0x8000, 16, 2);
	finish();
	EXPECT_EQ(2u, scd->gate_regs[51]);   // two lines on from 0xFFFE
	for (uint32_t x = 0; x < 16; x++) {
		EXPECT_EQ(x, image_dot(x, 0)) << x;               // dots 8-15 at byte 0x20
		EXPECT_EQ((x + 8) & 15, image_dot(x, 1)) << x;
	}
	EXPECT_EQ(0x89, byte(0x20));
	EXPECT_EQ(0xCD, byte(0x22));
}

// A zero width ends each line after its trace vector: no dot is drawn and
// nothing past the line is touched.
TEST_F(CdGraphicsTest, ZeroWidthLinesEndWithoutDrawing)
{
	for (uint32_t h : {0u, 4u, 7u}) {
		SCOPED_TRACE(testing::Message() << "h " << h);
		ram = test_pattern(SCD_WORD_RAM_SIZE, 30 + h);
		scd->word_ram = ram.data();
		std::vector<uint8_t> const before = ram;
		scd->gate_regs[1] = 0;
		uint32_t const begin = scd->graphics_cycle;
		start(0, 0x8000, 0, 3, h);
		cd_graphics_run(scd, begin + 37);
		EXPECT_EQ(begin + 40, scd->graphics_cycle);
		EXPECT_EQ(2u, scd->gate_regs[50]);
		finish();
		EXPECT_TRUE(ram == before) << "Word RAM written";
		uint32_t const ended = 3 - scd->gate_regs[50];
		EXPECT_EQ((trace_start >> 2) + 2 * ended, scd->gate_regs[51]);
		if (h) {
			EXPECT_EQ(3u, ended);   // the operation lasts long enough for all three
		}
	}
}

// Reference: each destination dot straight from its line's trace vector, the
// map and stamps as plain arrays, and a stamp's attribute as a horizontal
// flip followed by quarter turns anticlockwise.
struct Plane {
	uint32_t             side, map_side;   // stamp side in dots, map side in stamps
	bool                 repeat;
	std::vector<uint16_t> map;             // map_side * map_side entries
	std::vector<uint8_t> stamps[3];        // images of stamps A and B (index 1, 2)
	uint16_t             number[3];        // their stamp numbers

	uint8_t at(uint32_t px, uint32_t py) const
	{
		uint32_t sx = px / side, sy = py / side;
		if (sx >= map_side || sy >= map_side) {
			if (!repeat) {
				return 0;
			}
			sx %= map_side;
			sy %= map_side;
		}
		uint16_t const entry = map[sy * map_side + sx];
		int which = 0;
		for (int i = 1; i < 3; i++) {
			if ((entry & 0x7FF) == number[i]) {
				which = i;
			}
		}
		if (!which) {
			return 0;
		}
		uint32_t a = px % side, b = py % side;
		if (entry & 0x8000) {
			a = side - 1 - a;
		}
		for (int turn = 0; turn < ((entry >> 13) & 3); turn++) {
			uint32_t const t = a;
			a = side - 1 - b;
			b = t;
		}
		return stamps[which][b * side + a];
	}
};

TEST_F(CdGraphicsTest, CheckerMapMatchesTheReferenceAtEveryOrientation)
{
	uint32_t const width = 45, height = 20, h = 3, v_offset = 2;
	cells = 3;
	uint32_t seed = 1;
	for (int large = 0; large < 2; large++) {
		for (int big = 0; big < 2; big++) {
			for (int rotation = 0; rotation < 4; rotation++) {
				for (int mirror = 0; mirror < 2; mirror++) {
					SCOPED_TRACE(testing::Message() << "large map " << large << ", 32x32 " << big
					                                << ", rotation " << rotation << ", mirror " << mirror);
					ram.assign(ram.size(), 0);
					scd->word_ram = ram.data();
					Plane p;
					p.side     = big ? 32 : 16;
					p.map_side = (large ? 4096 : 256) / p.side;
					p.repeat   = (rotation + mirror) & 1;
					p.number[1] = big ? 4 : 3;
					p.number[2] = big ? 8 : 6;
					for (int i = 1; i < 3; i++) {
						std::vector<uint8_t> bits = test_pattern(p.side * p.side, seed++);
						p.stamps[i].resize(bits.size());
						for (uint32_t r = 0; r < p.side; r++) {
							for (uint32_t c = 0; c < p.side; c++) {
								uint8_t const v = bits[r * p.side + c] & 0xF;
								p.stamps[i][r * p.side + c] = v;
								set_stamp_dot(p.number[i], p.side, c, r, v);
							}
						}
					}
					uint16_t const attr = uint16_t(mirror << 15 | rotation << 13);
					p.map.resize(p.map_side * p.map_side);
					for (uint32_t sy = 0; sy < p.map_side; sy++) {
						for (uint32_t sx = 0; sx < p.map_side; sx++) {
							uint16_t const e = (sx + sy) & 1 ? 0 : uint16_t(attr | p.number[1 + (sy & 1)]);
							p.map[sy * p.map_side + sx] = e;
							put_word(0x20000 + 2 * (sy * p.map_side + sx), e);
						}
					}
					for (uint32_t y = 0; y < cells * 8; y++) {
						for (uint32_t x = 0; x < 48; x++) {
							set_image_dot(x, y, 0xF);
						}
					}

					// A scaled, turned walk from near the map's far corner,
					// its direction changing from case to case so that steps
					// of both signs cross the map's edges.
					double const angle = 0.4 + 0.77 * (rotation * 2 + mirror);
					double const scale = big ? 1.37 : 0.71;
					int16_t const dx = int16_t(std::lround(std::cos(angle) * scale * 2048));
					int16_t const dy = int16_t(std::lround(std::sin(angle) * scale * 2048));
					double const corner = p.side * p.map_side - 20.0;
					std::vector<std::vector<uint8_t>> want(cells * 8, std::vector<uint8_t>(48, 0xF));
					for (uint32_t line = 0; line < height; line++) {
						double const sx = corner - line * std::sin(angle) * 1.3;
						double const sy = corner + line * std::cos(angle) * 1.3;
						uint16_t const x0 = uint16_t(std::lround(sx * 8)) & 0xFFFF;
						uint16_t const y0 = uint16_t(std::lround(sy * 8)) & 0xFFFF;
						trace(line, x0, y0, dx, dy);
						for (uint32_t n = 0; n < width; n++) {
							uint32_t const X = ((uint32_t(x0) << 8) + n * uint32_t(int32_t(dx))) & 0xFFFFFF;
							uint32_t const Y = ((uint32_t(y0) << 8) + n * uint32_t(int32_t(dy))) & 0xFFFFFF;
							want[v_offset + line][h + n] = p.at(X >> 11, Y >> 11);
						}
					}
					start(uint16_t(large << 2 | big << 1 | p.repeat), 0x8000, width, height, h, v_offset);
					finish();
					EXPECT_EQ(0u, scd->gate_regs[50]);
					int wrong = 0;
					for (uint32_t y = 0; y < cells * 8; y++) {
						for (uint32_t x = 0; x < 48; x++) {
							if (image_dot(x, y) != want[y][x] && wrong++ < 5) {
								ADD_FAILURE() << "dot " << x << "," << y << ": " << int(image_dot(x, y))
								              << " want " << int(want[y][x]);
							}
						}
					}
				}
			}
		}
	}
}

// Whatever the registers and the saved step state hold, the chip stays in
// Word RAM and each run ends at its target; the largest operation ends at its
// end time.
TEST_F(CdGraphicsTest, HostileRegistersStayInWordRamAndEnd)
{
	// Every size at its largest and every base at its highest.
	ram = test_pattern(SCD_WORD_RAM_SIZE, 7);
	scd->word_ram = ram.data();
	uint16_t *g = scd->gate_regs;
	g[44] = 7; g[45] = 0xFFE0; g[46] = 0x1F; g[47] = 0xFFF8;
	g[48] = 0x3F; g[49] = 0x1FF; g[50] = 0xFF; g[51] = 0xFFFE;
	cd_graphics_start(scd);
	cd_graphics_run(scd, scd->graphics_int_cycle);
	EXPECT_FALSE(busy());
	EXPECT_EQ(0u, g[50]);

	uint32_t seed = 12345;
	auto next = [&seed] {
		seed = seed * 1103515245 + 12345;
		return seed >> 8;
	};
	for (int round = 0; round < 200; round++) {
		SCOPED_TRACE(testing::Message() << "round " << round);
		for (int r = 44; r <= 51; r++) {
			g[r] = uint16_t(next());
		}
		g[1] = uint16_t(next());
		if (round & 1) {
			g[44] &= 0x7FFF;
			cd_graphics_start(scd);
		} else {
			// A restored state: anything in the step fields.
			scd->graphics_state = uint8_t(next());
			scd->graphics_dot   = uint16_t(next());
			scd->graphics_row   = uint8_t(next());
			scd->graphics_x = next() << 8; scd->graphics_y = next() << 8;
			scd->graphics_dx = next() << 8; scd->graphics_dy = next() << 8;
			for (uint8_t &px : scd->graphics_pixels) {
				px = uint8_t(next());
			}
			scd->graphics_int_cycle = scd->graphics_cycle + next() % 400000;
		}
		uint32_t const target = scd->graphics_cycle + next() % 300000;
		for (int i = 0; i < 1000 && scd->graphics_cycle < target; i++) {
			cd_graphics_run(scd, scd->graphics_cycle + 1 + next() % 5000);
		}
		ASSERT_GE(scd->graphics_cycle, target);
		ASSERT_LT(scd->graphics_cycle, 0x80000000u);
		scd->graphics_cycle &= 0xFFFF;   // as a rebase would
		scd->graphics_int_cycle = SCD_NO_CYCLE;
	}
}

}  // namespace
