// TMS9918A pictures against a per-pixel model kept in this file: Graphics I,
// Graphics II with the table masks per VDP type, Multicolor and Text; sprites
// in both sizes and magnified, the four-per-line limit with the fifth-sprite
// flag, placement one line below Y, early clock and collision; the palettes.
#include <gtest/gtest.h>

#include <cstring>

#include "core/render.h"
#include "mode4_fixture.h"
#include "vdp_test_support.h"

namespace {

struct tms_model {
	uint8_t vram[0x4000] = {};
	uint8_t regs[8] = {};
	uint8_t type = VDP_TMS9918A;
};

void write_both(vdp_context *vdp, tms_model &m, uint16_t address, std::vector<uint8_t> const &bytes)
{
	pbc_vram(vdp, address, bytes);
	for (size_t i = 0; i < bytes.size(); i++) {
		m.vram[(address + i) & 0x3FFF] = bytes[i];
	}
}

void reg_both(vdp_context *vdp, tms_model &m, uint8_t reg, uint8_t value)
{
	pbc_reg(vdp, reg, value);
	m.regs[reg] = value;
}

uint32_t tms_color(vdp_context *vdp, uint8_t n)
{
	if (vdp->type == VDP_GAMEGEAR) {
		return vdp->colors[VDP_MODE4_COLORS + 16 + n];
	}
	return vdp->color_map[0x101 | ((n & 7) << 1) | ((n & 8) << 2)];
}

bool masked(tms_model const &m)
{
	return m.type == VDP_SMS1 || m.type == VDP_TMS9918A;
}

// Background colour number of screen pixel x (0-255, or 0-239 in Text mode
// counted from the first character) on line y.
uint8_t model_background(tms_model const &m, uint32_t x, uint32_t y)
{
	uint8_t backdrop = m.regs[7] & 15;
	bool text = m.regs[1] & 0x10, multi = m.regs[1] & 0x08, m3 = m.regs[0] & 0x02;
	uint32_t nt = (m.regs[2] & 0x0F) << 10;
	uint32_t name = text ? m.vram[nt + (y / 8) * 40 + x / 6] : m.vram[nt + (y / 8) * 32 + x / 8];
	uint32_t third = y / 64;
	uint32_t pg;
	uint32_t row = multi && !text ? (y >> 2) & 7 : y & 7;
	if (m3) {
		uint32_t mask = masked(m) ? (m.regs[4] & 3) << 11 : 0x1800;
		pg = ((m.regs[4] & 4) << 11) | ((third << 11) & mask) | (name * 8 + row);
	} else {
		pg = ((m.regs[4] & 7) << 11) + name * 8 + row;
	}
	uint8_t pattern = m.vram[pg & 0x3FFF];
	if (text) {
		bool set = pattern & (0x80 >> (x % 6));
		return set ? m.regs[7] >> 4 : backdrop;
	}
	uint8_t color;
	if (multi) {
		color = pattern;
		pattern = 0xF0;
	} else if (m3) {
		uint32_t tmask = 0x1800, nmask = 0x7F8;
		if (masked(m)) {
			tmask = ((m.regs[3] >> 5) & 3) << 11;
			nmask = ((m.regs[3] & 0x1F) << 6) | 0x38;
		}
		color = m.vram[((m.regs[3] & 0x80) << 6) | ((third << 11) & tmask) | ((name << 3) & nmask) | (y & 7)];
	} else {
		color = m.vram[(m.regs[3] * 64 + name / 8) & 0x3FFF];
	}
	uint8_t fg = color >> 4, bg = color & 15;
	if (!bg) {
		bg = backdrop;
	}
	return (pattern & (0x80 >> (x % 8))) ? fg : bg;
}

// Sprite colour number (0 none) of screen pixel x on line y. A sprite shows
// one line below its Y value; at most four per line, the first in SAT order
// with a set pixel of a non-zero colour wins.
uint8_t model_sprite(tms_model const &m, int32_t x, uint32_t y)
{
	uint32_t sat = (m.regs[5] & 0x7F) << 7;
	uint32_t sg = (m.regs[6] & 7) << 11;
	bool large = m.regs[1] & 0x02, mag = m.regs[1] & 0x01;
	uint32_t size = (large ? 16 : 8) << (mag ? 1 : 0);
	uint32_t found = 0;
	for (uint32_t i = 0; i < 32 && found < 4; i++) {
		uint8_t const *e = &m.vram[sat + 4 * i];
		if (e[0] == 0xD0) {
			break;
		}
		uint32_t row = (y - 1 - e[0]) & 0xFF;
		if (row >= size) {
			continue;
		}
		found++;
		int32_t sx = e[1] - ((e[3] & 0x80) ? 32 : 0);
		int32_t dx = x - sx;
		if (dx < 0 || dx >= (int32_t)size) {
			continue;
		}
		uint32_t r = row >> (mag ? 1 : 0), c = (uint32_t)dx >> (mag ? 1 : 0);
		uint32_t address = sg + e[2] * 8 + r + (c >= 8 ? 16 : 0);
		bool set = m.vram[address & 0x3FFF] & (0x80 >> (c & 7));
		if (set && (e[3] & 15)) {
			return e[3] & 15;
		}
	}
	return 0;
}

void expect_frame_matches(vdp_context *vdp, tms_model const &m, frame_capture const &f)
{
	bool text = m.regs[1] & 0x10;
	uint32_t border = tms_color(vdp, m.regs[7] & 15);
	uint32_t first = text ? 21 : SCREEN_LEFT, width = text ? 240 : 256;
	int bad = 0;
	for (uint32_t y = 0; y < SCREEN_LINES && bad < 5; y++) {
		for (uint32_t p = 0; p < 281 && bad < 5; p++) {
			uint32_t expect = border;
			if (p >= first && p < first + width) {
				uint32_t x = p - first;
				uint8_t s = text ? 0 : model_sprite(m, (int32_t)x, y);
				expect = tms_color(vdp, s ? s : model_background(m, x, y));
			}
			if (f.at(y, p) != expect) {
				ADD_FAILURE() << "line " << y << " output pixel " << p << ": " << std::hex << f.at(y, p)
				              << " expected " << expect;
				bad++;
			}
		}
	}
}

// Tables at their usual SG-1000 homes: names 0x3800, colours 0x2000,
// patterns 0x0000, sprites: attributes 0x3B00, patterns 0x1800.
vdp_context *tms_context(uint8_t type, tms_model &m, uint8_t reg0, uint8_t reg1)
{
	m.type = type;
	vdp_context *vdp = make_8bit(type);
	reg_both(vdp, m, 0, reg0);
	reg_both(vdp, m, 2, 0x0E);
	reg_both(vdp, m, 3, (reg0 & 2) ? 0xFF : 0x80);
	reg_both(vdp, m, 4, (reg0 & 2) ? 0x03 : 0x00);
	reg_both(vdp, m, 5, 0x76);
	reg_both(vdp, m, 6, 0x03);
	// register 7 keeps six bits (the core stores it masked with 0x3F)
	reg_both(vdp, m, 7, 0x34);
	std::vector<uint8_t> bytes(0x3800);
	for (uint32_t i = 0; i < bytes.size(); i++) {
		bytes[i] = (uint8_t)((i * 37 + (i >> 5) * 11) ^ (i >> 3));
	}
	write_both(vdp, m, 0, bytes);
	std::vector<uint8_t> names(0x400);
	for (uint32_t i = 0; i < names.size(); i++) {
		names[i] = (uint8_t)(i * 13 + i / 40);
	}
	write_both(vdp, m, 0x3800, names);
	write_both(vdp, m, 0x3B00, {0xD0});
	m.regs[1] = reg1;
	return vdp;
}

void display_on(vdp_context *vdp, tms_model &m)
{
	reg_both(vdp, m, 1, (uint8_t)(0x40 | m.regs[1]));
}

} // namespace

TEST(TmsRender, BackgroundModes)
{
	struct mode_case {
		char const *name;
		uint8_t     type, reg0, reg1;
	} const cases[] = {
		{"Graphics I", VDP_TMS9918A, 0x00, 0x00},
		{"Graphics II", VDP_TMS9918A, 0x02, 0x00},
		{"Graphics II, second VDP ignores masks", VDP_SMS2, 0x02, 0x00},
		{"Multicolor", VDP_TMS9918A, 0x00, 0x08},
		{"Text", VDP_TMS9918A, 0x00, 0x10},
		{"Graphics I on a Game Gear", VDP_GAMEGEAR, 0x00, 0x00},
		{"Graphics II on the first Master System", VDP_SMS1, 0x02, 0x00},
	};
	for (mode_case const &c : cases) {
		SCOPED_TRACE(c.name);
		tms_model m;
		vdp_context *vdp = tms_context(c.type, m, c.reg0, c.reg1);
		if (c.type == VDP_GAMEGEAR) {
			for (uint8_t i = 0; i < 32; i++) {
				pbc_cram(vdp, i, (uint16_t)(i * 0x123 & 0xFFF));
			}
		}
		display_on(vdp, m);
		frame_capture f = capture_frame(vdp);
		expect_frame_matches(vdp, m, f);
		vdp_free(vdp);
	}
}

// Register 4 = 0x00 in Graphics II: the TMS9918A masks every third onto the
// first third's patterns, the second Master System VDP uses each third's own.
TEST(TmsRender, GraphicsTwoMasksPerType)
{
	for (uint8_t type : {VDP_TMS9918A, VDP_SMS2}) {
		SCOPED_TRACE(type);
		tms_model m;
		vdp_context *vdp = tms_context(type, m, 0x02, 0x00);
		reg_both(vdp, m, 4, 0x00);
		// the same names on row 0 (first third) and row 8 (second third),
		// and different pattern bytes in the two thirds
		write_both(vdp, m, 0x3800, std::vector<uint8_t>(32, 0x21));
		write_both(vdp, m, 0x3800 + 8 * 32, std::vector<uint8_t>(32, 0x21));
		write_both(vdp, m, 0x21 * 8, std::vector<uint8_t>(8, 0xF0));
		write_both(vdp, m, 0x800 + 0x21 * 8, std::vector<uint8_t>(8, 0x0F));
		display_on(vdp, m);
		frame_capture f = capture_frame(vdp);
		expect_frame_matches(vdp, m, f);
		uint8_t fg_pixel = model_background(m, 0, 64 + 3);
		uint8_t fg_first = model_background(m, 0, 3);
		uint8_t c_second = m.vram[(0x21 * 8 + 3) | 0x800 | 0x2000];
		EXPECT_EQ(fg_first, m.vram[0x21 * 8 + 3 + 0x2000] >> 4);
		EXPECT_EQ(fg_pixel, type == VDP_TMS9918A ? c_second >> 4 : ((c_second & 15) ? c_second & 15 : 4));
		vdp_free(vdp);
	}
}

TEST(TmsRender, ColoursAndPalettes)
{
	// Graphics I, colour byte 0x40: set bits colour 4, clear bits the backdrop;
	// 0x04: set bits colour 0, clear bits colour 4.
	for (uint8_t type : {VDP_TMS9918A, VDP_SMS2, VDP_GAMEGEAR}) {
		tms_model m;
		vdp_context *vdp = tms_context(type, m, 0x00, 0x00);
		reg_both(vdp, m, 7, 0x07);
		write_both(vdp, m, 0x3800, {0x00, 0x08});
		write_both(vdp, m, 0x0000, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0});
		write_both(vdp, m, 0x0040, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0});
		write_both(vdp, m, 0x2000, {0x40, 0x04});
		display_on(vdp, m);
		frame_capture f = capture_frame(vdp);
		EXPECT_EQ(f.screen(0, 3), tms_color(vdp, 4));
		EXPECT_EQ(f.screen(5, 3), tms_color(vdp, 7)) << "background 0: backdrop";
		EXPECT_EQ(f.screen(8, 3), tms_color(vdp, 0));
		EXPECT_EQ(f.screen(13, 3), tms_color(vdp, 4));
		EXPECT_EQ(f.at(3, 2), tms_color(vdp, 7)) << "border";
		vdp_free(vdp);
	}
	vdp_context *tms = make_8bit(VDP_TMS9918A);
	EXPECT_EQ(tms->color_map[0x101 | (5 << 1)], render_map_color(125, 118, 252));
	EXPECT_EQ(tms->color_map[0x101 | (5 << 1) | (1 << 5)], render_map_color(201, 91, 186));   // colour 13
	vdp_free(tms);
	vdp_context *sms = make_8bit(VDP_SMS2);
	EXPECT_EQ(sms->color_map[0x101 | (7 << 1) | (1 << 5)], render_map_color(255, 255, 255)) << "15 is white";
	vdp_free(sms);
}

TEST(TmsRender, MulticolorAndTextDetails)
{
	tms_model m;
	vdp_context *vdp = tms_context(VDP_TMS9918A, m, 0x00, 0x08);
	display_on(vdp, m);
	frame_capture f = capture_frame(vdp);
	// line 20 (row 2, lower half): colour byte at name x 8 + 5
	uint8_t name = m.vram[0x3800 + 2 * 32 + 3];
	uint8_t c = m.vram[name * 8 + 5];
	EXPECT_EQ(f.screen(24, 20), tms_color(vdp, c >> 4));
	EXPECT_EQ(f.screen(28, 20), tms_color(vdp, (c & 15) ? c & 15 : m.regs[7] & 15));
	vdp_free(vdp);

	tms_model t;
	vdp = tms_context(VDP_SMS2, t, 0x00, 0x10);
	display_on(vdp, t);
	f = capture_frame(vdp);
	uint32_t border = tms_color(vdp, t.regs[7] & 15);
	for (uint32_t p : {0u, 12u, 20u, 261u, 280u}) {
		EXPECT_EQ(f.at(40, p), border) << p;
	}
	expect_frame_matches(vdp, t, f);
	vdp_free(vdp);
}

TEST(TmsRender, Sprites)
{
	struct sprite_case {
		char const *name;
		uint8_t     reg1;
	} const cases[] = {
		{"8x8", 0x00},
		{"8x8 magnified", 0x01},
		{"16x16", 0x02},
		{"16x16 magnified", 0x03},
	};
	for (sprite_case const &c : cases) {
		SCOPED_TRACE(c.name);
		tms_model m;
		vdp_context *vdp = tms_context(VDP_TMS9918A, m, 0x00, c.reg1);
		write_both(vdp, m, 0x3B00, {
			40, 10, 0x04, 0x05,    40, 14, 0x09, 0x0A,    44, 30, 0x11, 0x00,   // transparent third
			46, 34, 0x20, 0x8C,    41, 60, 0x31, 0x03,    255, 100, 0x44, 0x06,
			0, 128, 0x52, 0x07,    120, 250, 0x60, 0x08,  188, 20, 0x70, 0x0F,
			100, 5, 0x80, 0x82,    0xD0,
		});
		display_on(vdp, m);
		frame_capture f = capture_frame(vdp);
		expect_frame_matches(vdp, m, f);
		vdp_free(vdp);
	}
}

TEST(TmsRender, SpritePlacementAndLineLimit)
{
	tms_model m;
	vdp_context *vdp = tms_context(VDP_TMS9918A, m, 0x00, 0x00);
	write_both(vdp, m, 0x1800 + 8, std::vector<uint8_t>(8, 0xFF));
	// Y = 255 puts the first row on line 0, Y = 0 on line 1.
	write_both(vdp, m, 0x3B00, {255, 0, 1, 6, 0, 20, 1, 9, 0xD0});
	display_on(vdp, m);
	frame_capture f = capture_frame(vdp);
	EXPECT_EQ(f.screen(0, 0), tms_color(vdp, 6));
	EXPECT_EQ(f.screen(0, 7), tms_color(vdp, 6));
	EXPECT_NE(f.screen(20, 0), tms_color(vdp, 9));
	EXPECT_EQ(f.screen(20, 1), tms_color(vdp, 9));
	EXPECT_EQ(f.screen(20, 8), tms_color(vdp, 9));
	// five on a line: four shown, the fifth-sprite flag set, later entries untested
	std::vector<uint8_t> sat;
	for (uint8_t i = 0; i < 6; i++) {
		sat.insert(sat.end(), {60, (uint8_t)(i * 30), 1, (uint8_t)(2 + i)});
	}
	sat.push_back(0xD0);
	write_both(vdp, m, 0x3B00, sat);
	vdp_control_port_read(vdp);
	f = capture_frame(vdp);
	expect_frame_matches(vdp, m, f);
	EXPECT_EQ(f.screen(90, 61), tms_color(vdp, 5));
	EXPECT_NE(f.screen(120, 61), tms_color(vdp, 6));
	EXPECT_TRUE(vdp_control_port_read(vdp) & 0x40);
	// a Y of 208 in entry 3: only entries 0-2 are drawn
	sat[3 * 4] = 0xD0;
	write_both(vdp, m, 0x3B00, sat);
	vdp_control_port_read(vdp);
	f = capture_frame(vdp);
	expect_frame_matches(vdp, m, f);
	EXPECT_FALSE(vdp_control_port_read(vdp) & 0x40);
	vdp_free(vdp);
}

TEST(TmsRender, EarlyClockAndRightEdgeLeaveNoGhosts)
{
	tms_model m;
	vdp_context *vdp = tms_context(VDP_TMS9918A, m, 0x00, 0x03);
	write_both(vdp, m, 0x1800, std::vector<uint8_t>(32, 0xFF));
	// early clock with X = 10: positions -22 and on; a 32-pixel sprite at
	// X = 250 runs off the right edge
	write_both(vdp, m, 0x3B00, {50, 10, 0, 0x85, 90, 250, 0, 0x07, 0xD0});
	display_on(vdp, m);
	frame_capture f = capture_frame(vdp);
	expect_frame_matches(vdp, m, f);
	for (uint32_t y = 124; y < 192; y++) {
		EXPECT_EQ(f.screen(250, y), tms_color(vdp, model_background(m, 250, y))) << "no bits left over on line " << y;
	}
	vdp_free(vdp);
}

// Two sprites with set pixels at one position collide whatever their
// colours; a transparent sprite lets the next one show.
TEST(TmsRender, CollisionComparesPatternBits)
{
	struct collide_case {
		char const *name;
		uint8_t     color1, color2;
		uint8_t     x2;
		bool        collide;
		uint8_t     shown;
	} const cases[] = {
		{"both coloured", 5, 9, 4, true, 5},
		{"first transparent", 0, 9, 4, true, 9},
		{"second transparent", 5, 0, 4, true, 5},
		{"apart", 5, 9, 40, false, 5},
	};
	for (collide_case const &c : cases) {
		SCOPED_TRACE(c.name);
		tms_model m;
		vdp_context *vdp = tms_context(VDP_TMS9918A, m, 0x00, 0x00);
		write_both(vdp, m, 0x1800, std::vector<uint8_t>(8, 0xFF));
		write_both(vdp, m, 0x3B00, {70, 100, 0, c.color1, 70, (uint8_t)(100 + c.x2), 0, c.color2, 0xD0});
		display_on(vdp, m);
		vdp_control_port_read(vdp);
		frame_capture f = capture_frame(vdp);
		EXPECT_EQ((vdp_control_port_read(vdp) & 0x20) != 0, c.collide);
		EXPECT_EQ(f.screen(105, 72), tms_color(vdp, c.shown ? c.shown : model_background(m, 105, 72)));
		vdp_free(vdp);
	}
}

TEST(TmsRender, MidLineSwitchFromMode4)
{
	tms_model m;
	vdp_context *vdp = tms_context(VDP_SMS2, m, 0x00, 0x00);
	write_both(vdp, m, 0x1800, std::vector<uint8_t>(8, 0xFF));
	write_both(vdp, m, 0x3B00, {70, 100, 0, 5, 0xD0});
	display_on(vdp, m);
	for (uint8_t slot : {0x10, 0x85, 0xF5}) {
		run_to(vdp, 30, slot);
		pbc_reg(vdp, 0, 0x04);    // Mode 4 for two lines
		run_to(vdp, 32, slot);
		pbc_reg(vdp, 0, 0x00);
	}
	frame_capture f = capture_frame(vdp);
	expect_frame_matches(vdp, m, f);
	vdp_free(vdp);
}
