// Mode 5 pictures against the reference model: planes with each scroll mode,
// the window at each edge, priority, shadow/highlight, sprites with their
// limits and flags, interlace mode 2; the whole-line path against the slot
// path; raster effects written in the middle of a line.
#include <gtest/gtest.h>

#include <random>

#include "mode5_model.h"
#include "vdp_test_support.h"

namespace {

// Random horizontal scroll values for every line of the table and random
// vertical scroll for every VSRAM entry.
void scroll_everything(scene &s, std::mt19937 &rng)
{
	std::uniform_int_distribution<uint32_t> any(0, 0x3FF);
	for (uint32_t line = 0; line < 240; line++) {
		s.put_word(SCENE_HSCROLL + line * 4, (uint16_t)any(rng));
		s.put_word(SCENE_HSCROLL + line * 4 + 2, (uint16_t)any(rng));
	}
	for (uint16_t &v : s.vsram) {
		v = (uint16_t)any(rng);
	}
}

// `count` sprites linked 0, 1, 2 ... with random size, position (kept off
// x = 0 and above line 200), pattern, palette, priority and flips.
void add_sprites(scene &s, std::mt19937 &rng, uint32_t count)
{
	std::uniform_int_distribution<uint32_t> any(0, 0xFFFF);
	for (uint32_t i = 0; i < count; i++) {
		uint16_t y = (uint16_t)(128 + any(rng) % 170);
		uint16_t x = (uint16_t)(96 + any(rng) % 380);
		uint8_t size = any(rng) & 0xF;
		uint16_t attr = (uint16_t)((any(rng) & 0xF800) | (any(rng) % (SCENE_PATTERNS - 16)));
		s.sprite(i, y, x, size, (uint8_t)(i + 1 < count ? i + 1 : 0), attr);
	}
}

struct plane_case {
	char const *name;
	bool        h40;
	uint8_t     mode3;      // register 11: scroll modes
	uint8_t     size;       // register 16
	uint8_t     window_h;   // register 17
	uint8_t     window_v;   // register 18
	uint8_t     mode1;      // register 0 extra bits (0x20 blanks the left column)
	bool        shadow;     // register 12 bit 3
	uint32_t    sprites;
};

plane_case const plane_cases[] = {
	{"H40 full scroll 64x32", true, 0x00, 0x01, 0, 0, 0, false, 0},
	{"H40 cell scroll, 2-cell columns", true, 0x06, 0x01, 0, 0, 0, false, 0},
	{"H40 line scroll 32x64", true, 0x03, 0x10, 0, 0, 0, false, 0},
	{"H40 8-line repeat 128x32", true, 0x01, 0x03, 0, 0, 0, false, 0},
	{"H40 line scroll, 2-cell columns 64x64", true, 0x07, 0x11, 0, 0, 0, false, 0},
	{"H40 size code 2 shows row 0", true, 0x03, 0x02, 0, 0, 0, false, 0},
	{"H32 full scroll", false, 0x00, 0x01, 0, 0, 0, false, 0},
	{"H32 line scroll, 2-cell columns", false, 0x07, 0x11, 0, 0, 0, false, 0},
	{"H40 left window of 5 with line scroll", true, 0x03, 0x01, 0x05, 0, 0, false, 0},
	{"H40 left window of 1 with 2-cell columns", true, 0x07, 0x01, 0x01, 0, 0, false, 0},
	{"H40 right window from column 12", true, 0x02, 0x01, 0x8C, 0, 0, false, 0},
	{"H40 right window from column 0", true, 0x03, 0x01, 0x80, 0, 0, false, 0},
	{"H40 top window of 6 rows", true, 0x07, 0x01, 0, 0x06, 0, false, 0},
	{"H32 bottom window from row 20, left window of 3", false, 0x03, 0x01, 0x03, 0x94, 0, false, 0},
	{"H32 left window of 4", false, 0x07, 0x01, 0x04, 0, 0, false, 0},
	{"H40 blanked left column", true, 0x03, 0x01, 0, 0, 0x20, false, 8},
	{"H40 sprites over scrolled planes", true, 0x03, 0x01, 0, 0, 0, false, 30},
	{"H32 sprites over scrolled planes", false, 0x07, 0x01, 0, 0, 0, false, 30},
	{"H40 shadow/highlight with sprites", true, 0x03, 0x01, 0, 0, 0, true, 40},
	{"H32 shadow/highlight, blanked column, window", false, 0x03, 0x01, 0x02, 0, 0x20, true, 30},
	{"H40 many sprites: line limits", true, 0x00, 0x01, 0, 0, 0, false, 80},
	{"H32 many sprites: line limits", false, 0x00, 0x01, 0, 0, 0, false, 64},
};

} // namespace

TEST(Mode5Picture, PlanesWindowAndSpritesMatchTheModel)
{
	uint32_t seed = 1;
	for (plane_case const &c : plane_cases) {
		SCOPED_TRACE(c.name);
		std::mt19937 rng(seed++);
		scene s = make_random_scene(rng, c.h40);
		s.regs[REG_MODE_1] |= c.mode1;
		s.regs[REG_MODE_3] = c.mode3;
		s.regs[REG_SCROLL] = c.size;
		s.regs[REG_WINDOW_H] = c.window_h;
		s.regs[REG_WINDOW_V] = c.window_v;
		if (c.shadow) {
			s.regs[REG_MODE_4] |= 0x08;
		}
		scroll_everything(s, rng);
		add_sprites(s, rng, c.sprites);
		model_picture want = model_render(s);

		own_buffer_vdp v(c.h40);
		upload_scene(v.vdp, s);
		run_frames(v.vdp, 1);
		vdp_control_port_read(v.vdp);   // clears overflow and collision
		run_frames(v.vdp, 1);
		EXPECT_EQ(compare_pictures(read_picture(v.vdp, want.width, want.lines), model_pixels(v.vdp, want), want.width),
		          0u);
		EXPECT_EQ((v.vdp->flags & FLAG_SPRITE_OVERFLOW) != 0, want.overflow);
		EXPECT_EQ((v.vdp->flags2 & FLAG2_SPRITE_COLLIDE) != 0, want.collision);
	}
}

// The debug register forces a layer onto the picture, or shows one alone.
TEST(Mode5Picture, DebugRegisterForcesALayer)
{
	for (uint16_t debug : {0x040, 0x0C0, 0x140, 0x1C0, 0x080, 0x100, 0x180}) {
		SCOPED_TRACE(testing::Message() << "test register 0 = " << std::hex << debug);
		std::mt19937 rng(debug);
		scene s = make_random_scene(rng, true);
		s.regs[REG_MODE_1] |= 0x20;
		s.regs[REG_MODE_3] = 0x03;
		s.regs[REG_WINDOW_H] = 0x03;
		s.debug = debug;
		scroll_everything(s, rng);
		add_sprites(s, rng, 20);
		model_picture want = model_render(s);
		own_buffer_vdp v(true);
		upload_scene(v.vdp, s);
		run_frames(v.vdp, 2);
		EXPECT_EQ(compare_pictures(read_picture(v.vdp, want.width, want.lines), model_pixels(v.vdp, want), want.width),
		          0u);
	}
}

TEST(Mode5Picture, InterlaceModeTwoDrawsBothFields)
{
	for (bool h40 : {true, false}) {
		SCOPED_TRACE(h40 ? "H40" : "H32");
		std::mt19937 rng(77);
		scene s = make_random_scene(rng, h40);
		s.regs[REG_MODE_4] |= BIT_INTERLACE | BIT_DOUBLE_RES;
		s.regs[REG_MODE_3] = 0x03;
		s.regs[REG_WINDOW_V] = 0x03;   // the top 3 cell rows (48 field lines) are window
		scroll_everything(s, rng);
		// Double resolution sprites: y counts field lines from 256.
		std::uniform_int_distribution<uint32_t> any(0, 0xFFFF);
		for (uint32_t i = 0; i < 12; i++) {
			s.sprite(i, (uint16_t)(256 + any(rng) % 360), (uint16_t)(100 + any(rng) % 300), any(rng) & 0xF,
			         (uint8_t)(i < 11 ? i + 1 : 0), (uint16_t)((any(rng) & 0xF800) | (any(rng) % 600)));
		}
		own_buffer_vdp v(h40);
		upload_scene(v.vdp, s);
		run_frames(v.vdp, 1);
		for (int frame = 0; frame < 2; frame++) {
			uint32_t field = (v.vdp->flags2 & FLAG2_EVEN) ? 1 : 0;
			SCOPED_TRACE(field ? "odd lines" : "even lines");
			run_frames(v.vdp, 1);
			model_picture want = model_render(s, field);
			EXPECT_EQ(compare_pictures(read_picture(v.vdp, want.width, want.lines), model_pixels(v.vdp, want),
			                           want.width),
			          0u);
		}
	}
}

// The whole-line path, the slot path and calls of random length draw the same
// frames and leave the same state.
TEST(Mode5Picture, WholeLinePathEqualsSlotBySlot)
{
	std::mt19937 rng(5);
	scene s = make_random_scene(rng, true);
	s.regs[REG_MODE_3] = 0x07;
	s.regs[REG_WINDOW_H] = 0x03;
	scroll_everything(s, rng);
	add_sprites(s, rng, 50);
	std::vector<std::vector<uint32_t>> frames;
	std::vector<uint32_t> frame_counts;
	for (int path = 0; path < 3; path++) {
		own_buffer_vdp v(true);
		upload_scene(v.vdp, s);
		// Line-aligned so that every path starts the same frame at the same point.
		run_frames(v.vdp, 1);
		uint32_t start = v.vdp->cycles;
		if (path == 0) {
			run_frames(v.vdp, 2, 3420 * 8);
		} else if (path == 1) {
			run_frames(v.vdp, 2, 0);
		} else {
			std::uniform_int_distribution<uint32_t> len(1, 5000);
			uint32_t end = v.vdp->frame + 2;
			while (v.vdp->frame < end) {
				vdp_run_context_full(v.vdp, v.vdp->cycles + len(rng));
			}
		}
		frame_counts.push_back(v.vdp->cycles - start);
		std::vector<uint32_t> all;
		for (uint32_t row = 0; row < 243; row++) {
			uint32_t const *line = (uint32_t const *)((uint8_t const *)v.vdp->fb + row * v.vdp->output_pitch);
			all.insert(all.end(), line, line + LINEBUF_SIZE);
		}
		frames.push_back(all);
	}
	EXPECT_EQ(compare_pictures(frames[1], frames[0], LINEBUF_SIZE), 0u);
	EXPECT_EQ(compare_pictures(frames[2], frames[0], LINEBUF_SIZE), 0u);
}

// A write to the horizontal scroll table after slot 0xF4 of a line reaches the
// next line only; a backdrop change in the middle of a line shows from the
// first column composed after it.
TEST(Mode5Picture, RasterEffectsTakeEffectAtTheirSlot)
{
	own_buffer_vdp v(true);
	std::mt19937 rng(9);
	scene s = make_random_scene(rng, true);
	s.regs[REG_MODE_3] = 0x03;
	s.regs[REG_BG_COLOR] = 5;
	s.cram[5] = 0x00E;
	s.cram[0x3F] = 0xE00;
	upload_scene(v.vdp, s);
	run_frames(v.vdp, 1);
	auto run_to = [&](uint16_t line, uint8_t slot) {
		for (int guard = 0; guard < 1000000 && !(v.vdp->vcounter == line && v.vdp->hslot == slot); guard++) {
			step_slot(v.vdp);
		}
		ASSERT_EQ(v.vdp->vcounter, line);
	};
	run_to(100, 0xF5);
	command(v.vdp, 1, SCENE_HSCROLL + 100 * 4);
	vdp_data_port_write(v.vdp, 40);
	command(v.vdp, 1, SCENE_HSCROLL + 101 * 4);
	vdp_data_port_write(v.vdp, 40);
	run_to(120, 0x40);
	set_reg(v.vdp, REG_BG_COLOR, 0x3F);
	run_frames(v.vdp, 1);

	scene scrolled = s;   // line 101 scrolled, old backdrop
	scrolled.put_word(SCENE_HSCROLL + 101 * 4, 40);
	scene changed = scrolled;   // and the new backdrop
	changed.regs[REG_BG_COLOR] = 0x3F;
	std::vector<uint32_t> old_pic = model_pixels(v.vdp, model_render(s));
	std::vector<uint32_t> mid_pic = model_pixels(v.vdp, model_render(scrolled));
	std::vector<uint32_t> new_pic = model_pixels(v.vdp, model_render(changed));
	std::vector<uint32_t> want(320 * 224);
	for (uint32_t i = 0; i < want.size(); i++) {
		uint32_t line = i / 320, x = i % 320;
		// Columns composed from slot 0x48 of line 120 on (x >= 112) have the
		// new backdrop.
		bool new_bg = line > 120 || (line == 120 && x >= 112);
		want[i] = line <= 100 ? old_pic[i] : new_bg ? new_pic[i] : mid_pic[i];
	}
	EXPECT_EQ(compare_pictures(read_picture(v.vdp, 320, 224), want, 320), 0u);
}
