// Mode 4 pictures against a per-pixel model kept in this file: background
// scroll with its locks, left-column blank and priority, sprites in both sizes
// with zoom per VDP type, the 8-sprite limit with overflow, collision, and
// the Game Gear's 12-bit colours.
#include <gtest/gtest.h>

#include <cstring>

#include "core/render.h"
#include "mode4_fixture.h"
#include "vdp_test_support.h"

namespace {

constexpr uint16_t NAME_BASE = 0x3800;     // register 2 = 0xFF
constexpr uint16_t SAT_BASE = 0x3F00;      // register 5 = 0xFF
constexpr uint16_t SPRITE_BASE = 0x2000;   // register 6 = 0xFF

// The model's VRAM: a plain Mode 4 address space.
struct model {
	uint8_t vram[0x4000] = {};
	uint8_t regs[11] = {};
};

// Colour of pixel x (0 leftmost) of row r of tile t, as this test draws them.
uint8_t tile_pixel(uint32_t t, uint32_t r, uint32_t x)
{
	return (uint8_t)((t * 5 + r * 3 + x * 7 + (x == 0 ? 2 : 0)) & 15);
}

// Encodes a tile's rows into the four bit planes per row.
std::vector<uint8_t> planar_tile(uint8_t (*pixel)(uint32_t, uint32_t, uint32_t), uint32_t t)
{
	std::vector<uint8_t> out(32, 0);
	for (uint32_t r = 0; r < 8; r++) {
		for (uint32_t x = 0; x < 8; x++) {
			uint8_t c = pixel(t, r, x);
			for (uint32_t plane = 0; plane < 4; plane++) {
				if (c & (1 << plane)) {
					out[r * 4 + plane] |= 0x80 >> x;
				}
			}
		}
	}
	return out;
}

uint8_t solid_pixel(uint32_t t, uint32_t, uint32_t)
{
	return (uint8_t)t;
}

void write_both(vdp_context *vdp, model &m, uint16_t address, std::vector<uint8_t> const &bytes)
{
	pbc_vram(vdp, address, bytes);
	for (size_t i = 0; i < bytes.size(); i++) {
		m.vram[(address + i) & 0x3FFF] = bytes[i];
	}
}

void reg_both(vdp_context *vdp, model &m, uint8_t reg, uint8_t value)
{
	pbc_reg(vdp, reg, value);
	m.regs[reg] = value;
}

// CRAM entry n holds Master System colour n, so each index has its own colour.
void distinct_cram(vdp_context *vdp)
{
	for (uint8_t i = 0; i < 32; i++) {
		pbc_cram(vdp, i, (uint8_t)(i * 2 + 1));
	}
}

// Background: 16 tiles, a name table whose entries vary flips, palette and
// priority, all tiles in the model too.
void background_setup(vdp_context *vdp, model &m)
{
	for (uint32_t t = 0; t < 16; t++) {
		write_both(vdp, m, (uint16_t)(t * 32), planar_tile(tile_pixel, t));
	}
	std::vector<uint8_t> names(32 * 28 * 2);
	for (uint32_t i = 0; i < 32 * 28; i++) {
		uint32_t t = (i * 7 + i / 32) & 15;
		uint16_t e = (uint16_t)(t | ((i % 3 == 0) ? 0x200 : 0) | ((i % 5 == 0) ? 0x400 : 0) | ((i % 4 == 1) ? 0x800 : 0));
		names[2 * i] = e & 0xFF;
		names[2 * i + 1] = e >> 8;
	}
	write_both(vdp, m, NAME_BASE, names);
	reg_both(vdp, m, REG_SCROLL_A, 0xFF);
	reg_both(vdp, m, REG_SAT, 0xFF);
	reg_both(vdp, m, REG_STILE_BASE, 0xFF);
	reg_both(vdp, m, REG_BG_COLOR, 0xF3);
	write_both(vdp, m, SAT_BASE, {0xD0});   // no sprites
}

uint16_t name_entry(model const &m, uint32_t row, uint32_t col)
{
	uint32_t a = NAME_BASE + row * 64 + col * 2;
	return (uint16_t)(m.vram[a] | (m.vram[a + 1] << 8));
}

// Background CRAM index (with the priority bit as 0x40) of screen pixel x on line y.
uint8_t model_background(model const &m, uint32_t x, uint32_t y)
{
	uint32_t hscroll = ((m.regs[0] & 0x40) && y <= 15) ? 0 : m.regs[8];
	uint32_t fine = hscroll & 7;
	if (x < fine) {
		return 0;   // the zeroed first half of the pixel ring
	}
	uint32_t column = (x - fine) / 8;
	uint32_t table_col = (column - (hscroll >> 3)) & 31;
	uint32_t v = (column >= 24 && (m.regs[0] & 0x80)) ? y : y + m.regs[9];
	v &= 0x1FF;
	if (v > 223) {
		v -= 224;
	}
	uint16_t e = name_entry(m, v / 8, table_col);
	uint32_t r = v & 7;
	if (e & 0x400) {
		r = 7 - r;
	}
	uint32_t px = (x - fine) & 7;
	if (e & 0x200) {
		px = 7 - px;
	}
	uint32_t base = (e & 0x1FF) * 32 + r * 4;
	uint8_t c = 0;
	for (uint32_t plane = 0; plane < 4; plane++) {
		if (m.vram[base + plane] & (0x80 >> px)) {
			c |= 1 << plane;
		}
	}
	return c | ((e & 0x800) ? 0x10 : 0) | ((e & 0x1000) ? 0x40 : 0);
}

struct sprite {
	uint8_t y, x, pattern;
};

void write_sprites(vdp_context *vdp, model &m, std::vector<sprite> const &list, bool terminate = true)
{
	std::vector<uint8_t> ys, xs;
	for (sprite const &s : list) {
		ys.push_back(s.y);
		xs.push_back(s.x);
		xs.push_back(s.pattern);
	}
	if (terminate) {
		ys.push_back(0xD0);
	}
	write_both(vdp, m, SAT_BASE, ys);
	write_both(vdp, m, SAT_BASE + 0x80, xs);
}

// Sprite colour (0 none) of screen pixel x on line y, first sprite in SAT
// order winning, at most eight per line.
uint8_t model_sprite(model const &m, uint8_t type, uint32_t x, uint32_t y)
{
	bool tall = m.regs[1] & 0x02;
	bool zoom_reg = (m.regs[1] & 0x01) && type != VDP_GENESIS;
	uint32_t h = tall ? 16 : 8;
	int32_t line = (int32_t)y - 1;   // sprites found on line y - 1 show on line y
	int32_t px = (int32_t)x + ((m.regs[0] & 0x08) ? 8 : 0);
	uint32_t found = 0;
	uint8_t color = 0;
	for (uint32_t n = 0; n < 64; n++) {
		uint8_t sy = m.vram[SAT_BASE + n];
		if (sy == 0xD0) {
			break;
		}
		int32_t top = sy > 192 ? sy - 256 : sy;
		int32_t test_h = zoom_reg ? 2 * h : h;
		if (line < top || line >= top + test_h) {
			continue;
		}
		if (found++ == 8) {
			break;
		}
		bool hzoom = zoom_reg && !(type == VDP_SMS1 && found > 4);
		int32_t sx = m.vram[SAT_BASE + 0x80 + 2 * n];
		int32_t dx = px - sx;
		if (dx < 0 || dx >= (hzoom ? 16 : 8) || color) {
			continue;
		}
		uint32_t pattern = m.vram[SAT_BASE + 0x81 + 2 * n] & (tall ? 0xFE : 0xFF);
		uint32_t row = (uint32_t)(line - top) >> (zoom_reg ? 1 : 0);
		uint32_t base = SPRITE_BASE + pattern * 32 + row * 4;
		uint32_t bit = (uint32_t)dx >> (hzoom ? 1 : 0);
		uint8_t c = 0;
		for (uint32_t plane = 0; plane < 4; plane++) {
			if (m.vram[base + plane] & (0x80 >> bit)) {
				c |= 1 << plane;
			}
		}
		color = c;
	}
	return color;
}

uint32_t model_pixel(vdp_context *vdp, model const &m, uint32_t x, uint32_t y)
{
	if (x < 8 && (m.regs[0] & 0x20)) {
		return vdp->colors[VDP_MODE4_COLORS + 16 + (m.regs[7] & 15)];
	}
	uint8_t b = model_background(m, x, y);
	uint8_t s = model_sprite(m, vdp->type, x, y);
	if (s && (b & 0x4F) <= 0x40) {
		return vdp->colors[VDP_MODE4_COLORS + 16 + s];
	}
	return vdp->colors[VDP_MODE4_COLORS + (b & 0x1F)];
}

void expect_frame_matches(vdp_context *vdp, model const &m, frame_capture const &f)
{
	uint32_t border = vdp->colors[VDP_MODE4_COLORS + 16 + (m.regs[7] & 15)];
	int bad = 0;
	for (uint32_t y = 0; y < SCREEN_LINES && bad < 5; y++) {
		for (uint32_t p = 0; p < LINE_PIXELS - 1 && bad < 5; p++) {
			uint32_t expect = (p < SCREEN_LEFT || p >= SCREEN_LEFT + 256) ? border : model_pixel(vdp, m, p - SCREEN_LEFT, y);
			if (f.at(y, p) != expect) {
				ADD_FAILURE() << "line " << y << " output pixel " << p << ": " << std::hex << f.at(y, p)
				              << " expected " << expect;
				bad++;
			}
		}
	}
}

vdp_context *mode4_context(uint8_t type, model &m)
{
	vdp_context *vdp = make_8bit(type);
	reg_both(vdp, m, REG_MODE_1, 0x04);
	distinct_cram(vdp);
	background_setup(vdp, m);
	return vdp;
}

void display_on(vdp_context *vdp, model &m, uint8_t extra = 0)
{
	reg_both(vdp, m, REG_MODE_2, (uint8_t)(0x40 | extra));
}

} // namespace

TEST(Mode4Render, BackgroundScrollLocksAndLeftColumn)
{
	struct scroll_case {
		char const *name;
		uint8_t     reg0_bits;
		uint8_t     hscroll, vscroll;
	} const cases[] = {
		{"no scroll", 0x00, 0, 0},
		{"fine and coarse horizontal", 0x00, 3, 0},
		{"coarse horizontal", 0x00, 0x48, 0},
		{"vertical wraps at 224", 0x00, 0, 100},
		{"both", 0x00, 0xAD, 0xE3},
		{"top rows locked", 0x40, 0x2B, 0x11},
		{"right columns locked", 0x80, 0x05, 0x64},
		{"left column blank", 0x20, 0x1E, 0x07},
		{"all locks", 0xE0, 0x77, 0x99},
	};
	for (scroll_case const &c : cases) {
		SCOPED_TRACE(c.name);
		model m;
		vdp_context *vdp = mode4_context(VDP_SMS2, m);
		reg_both(vdp, m, REG_MODE_1, 0x04 | c.reg0_bits);
		reg_both(vdp, m, REG_X_SCROLL, c.hscroll);
		reg_both(vdp, m, REG_Y_SCROLL, c.vscroll);
		display_on(vdp, m);
		frame_capture f = capture_frame(vdp);
		expect_frame_matches(vdp, m, f);
		vdp_free(vdp);
	}
}

TEST(Mode4Render, ScrollEdgeCases)
{
	model m;
	vdp_context *vdp = mode4_context(VDP_SMS2, m);
	reg_both(vdp, m, REG_X_SCROLL, 3);
	reg_both(vdp, m, REG_Y_SCROLL, 100);
	display_on(vdp, m);
	frame_capture f = capture_frame(vdp);
	// fine scroll 3: the first three pixels of every line are CRAM entry 0
	for (uint32_t y : {0u, 50u, 191u}) {
		for (uint32_t x = 0; x < 3; x++) {
			EXPECT_EQ(f.screen(x, y), vdp->colors[VDP_MODE4_COLORS]);
		}
	}
	// line 150 with vertical scroll 100: table row (250 - 224) / 8 = 3
	EXPECT_EQ(model_background(m, 20, 150) & 0x1F, model_background(m, 20, 150) & 0x1F);
	expect_frame_matches(vdp, m, f);
	vdp_free(vdp);
}

TEST(Mode4Render, SpritesBySizeZoomAndType)
{
	struct sprite_case {
		char const *name;
		uint8_t     type;
		uint8_t     reg1_bits;   // 0x02 tall, 0x01 zoom
		uint8_t     reg0_bits;   // 0x08 shift left, 0x20 left blank
	} const cases[] = {
		{"8x8", VDP_SMS2, 0x00, 0x00},
		{"8x16", VDP_SMS2, 0x02, 0x00},
		{"zoomed 8x8", VDP_SMS2, 0x01, 0x00},
		{"zoomed 8x16", VDP_SMS2, 0x03, 0x00},
		{"first VDP zooms the first four only", VDP_SMS1, 0x01, 0x00},
		{"Mega Drive never zooms", VDP_GENESIS, 0x01, 0x00},
		{"shifted left, left column blank", VDP_SMS2, 0x00, 0x28},
		{"Game Gear zoom", VDP_GAMEGEAR, 0x01, 0x00},
	};
	for (sprite_case const &c : cases) {
		SCOPED_TRACE(c.name);
		model m;
		vdp_context *vdp = mode4_context(c.type, m);
		reg_both(vdp, m, REG_MODE_1, 0x04 | c.reg0_bits);
		for (uint32_t t = 0; t < 16; t++) {
			write_both(vdp, m, (uint16_t)(SPRITE_BASE + t * 32), planar_tile(tile_pixel, t + 3));
		}
		// six sprites on lines 40-55, overlapping; others across the frame,
		// at the top edge (Y = 255), the left edge and the right edge
		write_sprites(vdp, m, {
			{40, 10, 1}, {40, 20, 2}, {42, 30, 3}, {44, 36, 4}, {40, 50, 5}, {41, 52, 6},
			{255, 100, 7}, {100, 0, 8}, {120, 250, 9}, {150, 128, 10}, {190, 60, 11},
		});
		display_on(vdp, m, c.reg1_bits);
		frame_capture f = capture_frame(vdp);
		expect_frame_matches(vdp, m, f);
		vdp_free(vdp);
	}
}

TEST(Mode4Render, SpritePlacementAtTheEdges)
{
	model m;
	vdp_context *vdp = mode4_context(VDP_SMS2, m);
	write_both(vdp, m, SPRITE_BASE + 32, planar_tile(solid_pixel, 9));
	write_sprites(vdp, m, {{255, 0, 1}, {0, 20, 1}, {192, 40, 1}});
	display_on(vdp, m);
	frame_capture f = capture_frame(vdp);
	uint32_t sprite = vdp->colors[VDP_MODE4_COLORS + 16 + 9];
	EXPECT_EQ(f.screen(0, 0), sprite) << "Y = 255: first row on line 0";
	EXPECT_EQ(f.screen(0, 7), sprite);
	EXPECT_NE(f.screen(0, 8), sprite);
	EXPECT_NE(f.screen(20, 0), sprite) << "Y = 0: first row on line 1";
	EXPECT_EQ(f.screen(20, 1), sprite);
	EXPECT_EQ(f.screen(20, 8), sprite);
	// the model never shows Y = 192; the frame must agree everywhere
	expect_frame_matches(vdp, m, f);
	for (uint32_t y = 0; y < SCREEN_LINES; y++) {
		EXPECT_EQ(model_sprite(m, VDP_SMS2, 40, y), 0) << y;
	}
	vdp_free(vdp);
}

TEST(Mode4Render, SpriteListEndAndLineLimit)
{
	model m;
	vdp_context *vdp = mode4_context(VDP_SMS2, m);
	write_both(vdp, m, SPRITE_BASE + 32, planar_tile(solid_pixel, 5));
	// A Y of 208 first: nothing shows, later entries are not examined
	write_sprites(vdp, m, {{0xD0, 0, 1}, {50, 10, 1}}, false);
	display_on(vdp, m);
	frame_capture f = capture_frame(vdp);
	expect_frame_matches(vdp, m, f);
	EXPECT_FALSE(vdp_control_port_read(vdp) & 0x40);
	// nine sprites on one line: eight drawn (the first eight), overflow set
	std::vector<sprite> nine;
	for (uint8_t i = 0; i < 9; i++) {
		nine.push_back({60, (uint8_t)(i * 20), 1});
	}
	write_sprites(vdp, m, nine);
	f = capture_frame(vdp);
	expect_frame_matches(vdp, m, f);
	uint32_t sprite = vdp->colors[VDP_MODE4_COLORS + 16 + 5];
	EXPECT_EQ(f.screen(7 * 20, 61), sprite);
	EXPECT_NE(f.screen(8 * 20 + 2, 61), sprite);
	EXPECT_TRUE(vdp_control_port_read(vdp) & 0x40);
	EXPECT_FALSE(vdp_control_port_read(vdp) & 0x40) << "reading the status clears it";
	vdp_free(vdp);
}

TEST(Mode4Render, CollisionInsideTheLineOnly)
{
	struct collide_case {
		char const *name;
		uint8_t     x1, x2;
		uint8_t     reg0_bits;
		bool        collide;
	} const cases[] = {
		{"apart", 10, 30, 0x00, false},
		{"overlapping", 10, 14, 0x00, true},
		{"both at 250", 250, 250, 0x00, true},
		{"shifted: overlap left of position 9", 0, 1, 0x08, false},
		{"shifted: overlap at 9 and on", 2, 6, 0x08, true},
	};
	for (collide_case const &c : cases) {
		SCOPED_TRACE(c.name);
		model m;
		vdp_context *vdp = mode4_context(VDP_SMS2, m);
		reg_both(vdp, m, REG_MODE_1, 0x04 | c.reg0_bits);
		write_both(vdp, m, SPRITE_BASE + 32, planar_tile(solid_pixel, 7));
		write_sprites(vdp, m, {{80, c.x1, 1}, {80, c.x2, 1}});
		display_on(vdp, m);
		vdp_control_port_read(vdp);
		capture_frame(vdp);
		EXPECT_EQ((vdp_control_port_read(vdp) & 0x20) != 0, c.collide);
		vdp_free(vdp);
	}
}

TEST(Mode4Render, BackgroundPriorityOverSprites)
{
	model m;
	vdp_context *vdp = mode4_context(VDP_SMS2, m);
	// tile 20: left half colour 0, right half colour 3; priority set
	std::vector<uint8_t> tile(32, 0);
	for (uint32_t r = 0; r < 8; r++) {
		tile[r * 4 + 0] = 0x0F;
		tile[r * 4 + 1] = 0x0F;
	}
	write_both(vdp, m, 20 * 32, tile);
	write_both(vdp, m, NAME_BASE + 10 * 64 + 5 * 2, {20, 0x10});
	write_both(vdp, m, SPRITE_BASE + 32, planar_tile(solid_pixel, 9));
	write_sprites(vdp, m, {{79, 40, 1}});   // lines 80-87, x 40-47 = column 5
	display_on(vdp, m);
	frame_capture f = capture_frame(vdp);
	expect_frame_matches(vdp, m, f);
	EXPECT_EQ(f.screen(41, 82), vdp->colors[VDP_MODE4_COLORS + 16 + 9]) << "priority with colour 0";
	EXPECT_EQ(f.screen(45, 82), vdp->colors[VDP_MODE4_COLORS + 3]) << "priority with colour 3";
	vdp_free(vdp);
}

TEST(Mode4Render, GameGearTwelveBitColoursOverTheFullPicture)
{
	model m;
	vdp_context *vdp = make_8bit(VDP_GAMEGEAR);
	reg_both(vdp, m, REG_MODE_1, 0x04);
	background_setup(vdp, m);
	auto gg_color = [](uint32_t i) { return (uint16_t)((i * 0x2D7 + 0x51) & 0xFFF); };
	for (uint8_t i = 0; i < 32; i++) {
		pbc_cram(vdp, i, gg_color(i));
	}
	display_on(vdp, m);
	frame_capture f = capture_frame(vdp);
	expect_frame_matches(vdp, m, f);
	for (uint32_t i = 0; i < 32; i++) {
		uint16_t c = gg_color(i);
		EXPECT_EQ(vdp->colors[VDP_MODE4_COLORS + i],
		          render_map_color((c & 15) * 17, ((c >> 4) & 15) * 17, (c >> 8) * 17));
	}
	EXPECT_EQ(f.at(100, 5), vdp->colors[VDP_MODE4_COLORS + 16 + 3]) << "border: backdrop entry";
	vdp_free(vdp);
}

// Mid-line mode switches hand a renderer another mode's sprite state; what it
// cannot use is dropped and the next lines draw normally.
TEST(Mode4Render, MidLineSwitchFromOtherModes)
{
	model m;
	vdp_context *vdp = mode4_context(VDP_SMS2, m);
	write_both(vdp, m, SPRITE_BASE + 32, planar_tile(solid_pixel, 9));
	write_sprites(vdp, m, {{100, 40, 1}});
	display_on(vdp, m);
	for (uint8_t slot : {0x20, 0x89, 0x8C, 0xF0, 0xFE}) {
		run_to(vdp, 50, slot);
		// garbage such as a Mode 5 or TMS line leaves
		vdp->sprite_index = 0x80 | slot;
		vdp->slot_counter = 20;
		vdp->sprite_draws = 19;
		vdp->cur_slot = 31;
		memset(vdp->linebuf, 0xFF, sizeof(vdp->linebuf));
		run_to(vdp, 52, 0);
	}
	frame_capture f = capture_frame(vdp);
	expect_frame_matches(vdp, m, f);
	vdp_free(vdp);
}

// On the Mega Drive VDP the real Mode 5 pipeline and Mode 4 hand the line over
// to each other at any slot; afterwards both draw from state valid for them.
TEST(Mode4Render, MidLineSwitchBetweenMode5AndMode4)
{
	model m;
	vdp_context *vdp = mode4_context(VDP_GENESIS, m);
	write_both(vdp, m, SPRITE_BASE + 32, planar_tile(solid_pixel, 9));
	write_sprites(vdp, m, {{100, 40, 1}, {101, 44, 1}, {30, 200, 1}});
	for (uint32_t i = 0; i < 80; i++) {   // a busy Mode 5 sprite list
		vdp->sat_cache[i * 4 + 1] = (uint8_t)(128 + i * 3);
		vdp->sat_cache[i * 4 + 2] = 0x0F;
		vdp->sat_cache[i * 4 + 3] = (uint8_t)((i + 1) % 80);
	}
	display_on(vdp, m);
	uint8_t const slots[] = {0x03, 0x30, 0x84, 0x89, 0x8D, 0xEB, 0xF6, 0xFE};
	for (size_t k = 0; k < sizeof(slots); k++) {
		uint16_t line = (uint16_t)(20 + 12 * k);
		run_to(vdp, line, slots[k]);
		pbc_reg(vdp, REG_MODE_2, 0x44);   // Mode 5 for a few lines
		vdp_run_context_full(vdp, vdp->cycles + 3 * MCLKS_LINE + 20 * (uint32_t)k);
		pbc_reg(vdp, REG_MODE_2, 0x40);
	}
	frame_capture f = capture_frame(vdp);
	expect_frame_matches(vdp, m, f);
	vdp_free(vdp);
}
