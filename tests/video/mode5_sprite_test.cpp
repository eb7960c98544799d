// Mode 5 sprites on plain scenes: the per-line sprite and pixel limits with
// the overflow flag, masking by x = 0 sprites (also carried over from a line
// that ran out of sprite slots), clipping at the screen edges, H32's 64-entry
// table, and the collision flag.
#include <gtest/gtest.h>

#include "mode5_model.h"
#include "vdp_test_support.h"

namespace {

// Transparent planes over backdrop 0; pattern p (1-15) is solid colour p,
// pattern 16 has opaque colour 5 in its left half only.
scene plain_scene(bool h40)
{
	std::mt19937 rng(1);
	scene s = make_random_scene(rng, h40);
	std::fill(s.vram.begin(), s.vram.end(), 0);
	for (uint32_t p = 1; p < 16; p++) {
		std::fill(s.vram.begin() + p * 32, s.vram.begin() + p * 32 + 32, (uint8_t)(p * 0x11));
	}
	for (uint32_t row = 0; row < 8; row++) {
		s.vram[16 * 32 + row * 4] = 0x55;
		s.vram[16 * 32 + row * 4 + 1] = 0x55;
	}
	for (uint32_t i = 0; i < 64; i++) {
		s.cram[i] = (uint16_t)((i * 0x2A6) & 0xEEE);
	}
	s.cram[0] = 0;
	s.regs[REG_BG_COLOR] = 0;
	return s;
}

struct result {
	std::vector<uint32_t> got, want;
	model_picture model;
	bool overflow, collision;
};

result draw(scene const &s)
{
	own_buffer_vdp v(s.h40);
	upload_scene(v.vdp, s);
	run_frames(v.vdp, 1);
	vdp_control_port_read(v.vdp);
	run_frames(v.vdp, 1);
	result r;
	r.model = model_render(s);
	r.got = read_picture(v.vdp, r.model.width, r.model.lines);
	r.want = model_pixels(v.vdp, r.model);
	r.overflow = v.vdp->flags & FLAG_SPRITE_OVERFLOW;
	r.collision = v.vdp->flags2 & FLAG2_SPRITE_COLLIDE;
	return r;
}

// Distinct sprites found on line 50 of the picture (by their solid colours).
uint32_t colours_on_line(result const &r, uint32_t line)
{
	uint32_t seen = 0;
	for (uint32_t x = 0; x < r.model.width; x++) {
		uint8_t p = r.model.pixels[line * r.model.width + x];
		if (p & 0xF) {
			seen |= 1u << (p & 0x1F);
		}
	}
	return (uint32_t)__builtin_popcount(seen);
}

} // namespace

TEST(Mode5Sprites, LineLimitsAndOverflow)
{
	struct limit_case {
		char const *name;
		bool        h40;
		uint32_t    sprites;   // all on lines 50-57, side by side
		uint8_t     width;     // cells
		bool        overflow;
		uint32_t    shown;     // sprites visible
	};
	limit_case const cases[] = {
		{"H40: 20 sprites", true, 20, 1, false, 20},
		{"H40: the 21st sprite overflows", true, 21, 1, true, 20},
		{"H32: 16 sprites", false, 16, 1, false, 16},
		{"H32: the 17th sprite overflows", false, 17, 1, true, 16},
		{"H40: 320 pixels of sprites per line", true, 11, 4, false, 10},
		{"H32: 256 pixels of sprites per line", false, 9, 4, false, 8},
	};
	for (limit_case const &c : cases) {
		SCOPED_TRACE(c.name);
		scene s = plain_scene(c.h40);
		for (uint32_t i = 0; i < c.sprites; i++) {
			// Two palettes x 15 colours tell up to 30 sprites apart.
			uint16_t attr = (uint16_t)(((i / 15) << 13) | (1 + i % 15));
			uint16_t x = (uint16_t)(128 + (c.width == 1 ? i * 12 : (i % 8) * 32));
			s.sprite(i, 128 + 50, x, (uint8_t)((c.width - 1) << 2), (uint8_t)(i + 1 < c.sprites ? i + 1 : 0),
			         attr);
		}
		result r = draw(s);
		EXPECT_EQ(compare_pictures(r.got, r.want, r.model.width), 0u);
		EXPECT_EQ(r.overflow, c.overflow);
		EXPECT_EQ(r.model.overflow, c.overflow);
		if (c.width == 1) {
			EXPECT_EQ(colours_on_line(r, 50), c.shown);
		}
	}
}

TEST(Mode5Sprites, PixelsClipAtTheScreenEdges)
{
	for (bool h40 : {true, false}) {
		SCOPED_TRACE(h40 ? "H40" : "H32");
		scene s = plain_scene(h40);
		s.sprite(0, 128 + 10, 128, 0, 1, 1);        // x 0-7
		s.sprite(1, 128 + 20, 124, 0, 2, 2);        // x 0-3 only
		s.sprite(2, 128 + 30, 447, 0, 3, 3);        // x 319 only (beyond an H32 line)
		s.sprite(3, 128 + 40, 120, 0, 4, 4);        // nothing
		s.sprite(4, 0x1F8, 200, 3, 5, 5);           // wraps past 0x1FF: not on line 0
		s.sprite(5, 128 + 60, 400, 0xC, 0, 0x806);  // flipped, 32 wide, partly off the right
		result r = draw(s);
		EXPECT_EQ(compare_pictures(r.got, r.want, r.model.width), 0u);
		uint32_t w = r.model.width;
		EXPECT_EQ(r.model.pixels[10 * w + 7] & 0xF, 1);
		EXPECT_EQ(r.model.pixels[10 * w + 8] & 0xF, 0);
		EXPECT_EQ(r.model.pixels[20 * w + 3] & 0xF, 2);
		EXPECT_EQ(r.model.pixels[20 * w + 4] & 0xF, 0);
		EXPECT_EQ(r.model.pixels[40 * w + 0] & 0xF, 0);
		EXPECT_EQ(r.model.pixels[0 * w + 72] & 0xF, 0);
	}
}

// An x = 0 sprite hides every later sprite of its line once a sprite with
// x != 0 came before it on the line; at the head of a line it does nothing,
// unless the line before ran out of sprite slots with a sprite drawn last.
TEST(Mode5Sprites, MaskingByXZeroSprites)
{
	scene s = plain_scene(true);
	// Lines 10-17: x = 0 first: no effect, sprite 1 shows.
	s.sprite(0, 128 + 10, 0, 0, 1, 3);
	s.sprite(1, 128 + 10, 200, 0, 2, 4);
	// Lines 30-37: sprite 2 shows, the mask sprite 3 hides sprite 4.
	s.sprite(2, 128 + 30, 150, 0, 3, 5);
	s.sprite(3, 128 + 30, 0, 0, 4, 3);
	s.sprite(4, 128 + 30, 250, 0, 5, 6);
	// Lines 50-57: ten 4-cell sprites use up all 40 cells, the last one drawn
	// with x != 0, so the mask sprite 15 at the head of line 58 masks sprite 16
	// on line 58 only.
	for (uint32_t i = 0; i < 10; i++) {
		s.sprite(5 + i, 128 + 50, (uint16_t)(130 + 24 * i), 0xC, (uint8_t)(6 + i), (uint16_t)(1 + i));
	}
	s.sprite(15, 128 + 58, 0, 0x1, 16, 3);   // lines 58-73
	s.sprite(16, 128 + 58, 300, 0x1, 0, 7);
	result r = draw(s);
	uint32_t w = r.model.width;
	auto shown = [&](uint32_t line, uint32_t x) { return r.got[line * w + x] != r.got[line * w + 319]; };
	EXPECT_TRUE(shown(10, 200 - 128));
	EXPECT_TRUE(shown(30, 150 - 128));
	EXPECT_FALSE(shown(30, 250 - 128));
	EXPECT_FALSE(shown(58, 300 - 128));   // carried-over mask
	EXPECT_TRUE(shown(59, 300 - 128));
	// Everywhere but line 58 the model (which has no carry-over) agrees.
	for (uint32_t x = 0; x < w; x++) {
		r.want[58 * w + x] = r.got[58 * w + x];
	}
	EXPECT_EQ(compare_pictures(r.got, r.want, w), 0u);

	// With one sprite fewer on lines 50-57 the empty entries reached after
	// them use up the mask, and line 58 shows sprite 16.
	s.sprite(14, 128 + 120, 130 + 24 * 9, 0xC, 15, 10);
	r = draw(s);
	EXPECT_TRUE(shown(58, 300 - 128));
	EXPECT_EQ(compare_pictures(r.got, r.want, w), 0u);
}

TEST(Mode5Sprites, H32FollowsLinksBeyondEntry63)
{
	scene s = plain_scene(false);
	s.sprite(0, 128 + 10, 140, 0, 70, 1);
	s.sprite(70, 128 + 10, 0, 0, 0, 0);       // y from entry 70 ...
	s.sprite(6, 0, 180, 0, 0, 2);             // ... pattern and x from entry 6
	result r = draw(s);
	EXPECT_EQ(compare_pictures(r.got, r.want, r.model.width), 0u);
	EXPECT_EQ(r.model.pixels[10 * 256 + 180 - 128] & 0xF, 2);
}

TEST(Mode5Sprites, CollisionFlag)
{
	struct collide_case {
		char const *name;
		uint16_t    x0, x1;     // two sprites on lines 20-27
		uint16_t    pattern1;   // of the second sprite
		bool        collide;
	};
	collide_case const cases[] = {
		{"opaque over opaque", 200, 204, 2, true},
		{"apart", 200, 208, 2, false},
		{"transparent half over opaque", 200, 196, 16, false},
		{"overlap off the left edge", 100, 104, 2, false},
		{"overlap off the right edge of H40", 460, 462, 2, false},
	};
	for (collide_case const &c : cases) {
		SCOPED_TRACE(c.name);
		scene s = plain_scene(true);
		s.sprite(0, 128 + 20, c.x0, 0, 1, 1);
		s.sprite(1, 128 + 20, c.x1, 0, 0, c.pattern1);
		result r = draw(s);
		EXPECT_EQ(compare_pictures(r.got, r.want, r.model.width), 0u);
		EXPECT_EQ(r.collision, c.collide);
		EXPECT_EQ(r.model.collision, c.collide);
	}
}

// A switch from H40 to H32 in the middle of a scan that already found 18
// sprites: the list counts as full, the next sprite found sets the overflow
// flag, and nothing is written past the list.
TEST(Mode5Sprites, SwitchToH32MidScanCountsTheListAsFull)
{
	own_buffer_vdp v(true);
	scene s = plain_scene(true);
	for (uint32_t i = 0; i < 25; i++) {
		s.sprite(i, 128 + 50, (uint16_t)(130 + i * 8), 0, (uint8_t)(i + 1 < 25 ? i + 1 : 0), 1);
	}
	upload_scene(v.vdp, s);
	vdp_context *vdp = v.vdp;
	vdp_control_port_read(vdp);
	vdp->sprite_index = 0x80;
	vdp->slot_counter = 0;
	// 25 sprites are far fewer than 64 scan steps: a scan that stops finding
	// them fails here instead of spinning.
	for (uint32_t step = 0; step < 64 && vdp->slot_counter < 18; step++) {
		scan_sprite_table(vdp, 49);
	}
	ASSERT_EQ(vdp->slot_counter, 18);
	set_reg(vdp, REG_MODE_4, 0);
	ASSERT_EQ(vdp->max_sprites_line, 16);
	EXPECT_FALSE(vdp->flags & FLAG_SPRITE_OVERFLOW);
	scan_sprite_table(vdp, 49);
	EXPECT_TRUE(vdp->flags & FLAG_SPRITE_OVERFLOW);
	EXPECT_EQ(vdp->slot_counter, 18);
	for (uint32_t i = 0; i < 18; i++) {
		EXPECT_EQ(vdp->sprite_info_list[i].index, i);
	}
	// The rest of the line and a frame in H32 with the long list left behind.
	run_frames(vdp, 1);
}
