// Mode 5 output lines: border rows and columns of each video mode, the
// overscan crop, the frame-end call and its width, widening of narrow lines
// with a 32X attached, interrupt predictions with the display on, the
// no-output schedule's sprite flags, and damaged sprite and ring state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "common/test_machine.h"
#include "core/libkorvane.h"
#include "core/libretro.h"
#include "core/render.h"
#include "core/system.h"
#include "mode5_model.h"
#include "s32x/32x_video.h"
#include "vdp_test_support.h"

namespace {

std::vector<int> frame_widths;

void record_width(void const *, unsigned width, unsigned, size_t)
{
	frame_widths.push_back((int)width);
}

uint32_t pixel_at(vdp_context const *vdp, uint32_t row, uint32_t x)
{
	return ((uint32_t const *)((uint8_t const *)vdp->fb + row * vdp->output_pitch))[x];
}

} // namespace

TEST(Mode5Output, BorderRowsAndColumnsOfEachMode)
{
	struct border_case {
		char const *name;
		bool        pal, v30, h40;
		uint32_t    top, active, bottom, width;
	};
	border_case const cases[] = {
		{"NTSC V28 H40", false, false, true, 11, 224, 8, 347},
		{"NTSC V28 H32", false, false, false, 11, 224, 8, 283},
		{"PAL V28 H40", true, false, true, 38, 224, 32, 347},
		{"PAL V30 H32", true, true, false, 30, 240, 24, 283},
		// The frame ends at line inactive_start + border_top while this mode's
		// third bottom border line is still to come; that line lands on the
		// next frame's row 242, as does the line before it.
		{"NTSC V30 H40", false, true, true, 1, 240, 2, 347},
	};
	for (border_case const &c : cases) {
		SCOPED_TRACE(c.name);
		own_buffer_vdp v(c.h40, c.pal);
		std::mt19937 rng(3);
		scene s = make_random_scene(rng, c.h40);
		s.pal = c.pal;
		if (c.v30) {
			s.regs[REG_MODE_2] |= BIT_PAL;
		}
		s.regs[REG_BG_COLOR] = 0x21;
		s.cram[0x21] = 0x0E4;
		upload_scene(v.vdp, s);
		// Sentinel past the frame's last row.
		uint32_t rows = c.top + c.active + c.bottom;
		memset((uint8_t *)v.vdp->fb + rows * v.vdp->output_pitch, 0x5A, v.vdp->output_pitch);
		run_frames(v.vdp, 2);
		uint32_t backdrop = v.vdp->colors[0x21];
		ASSERT_NE(backdrop, 0u);
		for (uint32_t row = 0; row < rows; row++) {
			bool border = row < c.top || row >= c.top + c.active;
			for (uint32_t x = 0; x < c.width; x++) {
				bool side = x < 13 || x >= c.width - 14;
				if (border || side) {
					ASSERT_EQ(pixel_at(v.vdp, row, x), backdrop) << "row " << row << " x " << x;
				}
			}
		}
		EXPECT_EQ(pixel_at(v.vdp, rows, 0), 0x5A5A5A5Au);
		model_picture want = model_render(s);
		EXPECT_EQ(compare_pictures(read_picture(v.vdp, want.width, want.lines), model_pixels(v.vdp, want), want.width),
		          0u);
	}
}

TEST(Mode5Output, FrameEndHandsTheFrameOverWithItsWidth)
{
	frame_widths.clear();
	retro_set_video_refresh(record_width);
	for (bool h40 : {true, false}) {
		vdp_context *vdp = make_vdp(VDP_GENESIS, false, h40);
		set_reg(vdp, REG_MODE_2, BIT_MODE_5 | BIT_DISP_EN);
		uint32_t first = (uint32_t)frame_widths.size();
		run_frames(vdp, 3);
		ASSERT_EQ(frame_widths.size(), first + 3u);
		for (uint32_t i = first; i < frame_widths.size(); i++) {
			EXPECT_EQ(frame_widths[i], h40 ? 347 : 283);
		}
		// A 32X makes every frame wide.
		s32x_video blank = {};
		s32x_video_init(&blank, 0);   // a 32X whose display is blank
		vdp->s32x_video = &blank;
		run_frames(vdp, 2);
		EXPECT_EQ(frame_widths.back(), 347);
		vdp->s32x_video = nullptr;
		s32x_video_free(&blank);
		// A switch to H32 in the first third of a frame: mostly narrow.
		if (h40) {
			uint32_t end = vdp->cycles + vdp_cycles_to_line(vdp, 60);
			vdp_run_context_full(vdp, end);
			set_reg(vdp, REG_MODE_4, 0);
			run_frames(vdp, 1);
			EXPECT_EQ(frame_widths.back(), 283);
		}
		vdp_free(vdp);
	}
	retro_set_video_refresh(nullptr);
}

namespace {

struct woven_frame {
	std::vector<uint32_t> px;
	unsigned width = 0, height = 0;
};
woven_frame last_frame;

void record_frame(void const *data, unsigned width, unsigned height, size_t pitch)
{
	last_frame.width = width;
	last_frame.height = height;
	last_frame.px.resize(width * height);
	for (unsigned y = 0; y < height; y++) {
		memcpy(&last_frame.px[y * width], (uint8_t const *)data + y * pitch, width * sizeof(uint32_t));
	}
}

} // namespace

// In double-resolution interlace the VDP draws the even rows of every cell in
// one field and the odd rows in the other, and the host weaves the two: row
// 2n + f of the picture is line n of field f. A tile whose even rows are
// colour 1 and odd rows colour 2 must come out as rows of the two colours
// taking turns, colour 1 on the even rows; a field drawn into the other
// field's half of the frame buffer swaps them.
TEST(Mode5Output, InterlacedFieldsLandInTheirOwnHalvesOfTheFrame)
{
	retro_set_video_refresh(record_frame);
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	set_reg(vdp, REG_SCROLL_A, 0x30);    // plane A at 0xC000, plane B at 0xE000: tile 0 everywhere
	set_reg(vdp, REG_SCROLL_B, 0x07);
	set_reg(vdp, REG_SAT, 0x5C);         // an empty sprite table at 0xB800
	set_reg(vdp, REG_HSCROLL, 0x2F);
	command(vdp, 1, 0);                  // tile 0: 16 rows of 4 bytes in double resolution
	for (int row = 0; row < 16; row++) {
		uint16_t pixels = row & 1 ? 0x2222 : 0x1111;
		vdp_data_port_write(vdp, pixels);
		vdp_data_port_write(vdp, pixels);
	}
	command(vdp, 3, 2);                  // CRAM 1 red, 2 green
	vdp_data_port_write(vdp, 0x000E);
	vdp_data_port_write(vdp, 0x00E0);
	ASSERT_TRUE(drain(vdp));
	set_reg(vdp, REG_MODE_4, BIT_H40 | BIT_INTERLACE | BIT_DOUBLE_RES);
	set_reg(vdp, REG_MODE_2, BIT_MODE_5 | BIT_DMA_ENABLE | BIT_DISP_EN);
	run_frames(vdp, 4);
	uint32_t red = vdp->colors[1] & 0xFFFFFF, green = vdp->colors[2] & 0xFFFFFF;
	ASSERT_NE(red, green);
	uint32_t painted = 0, wrong = 0;
	for (uint32_t row = 0; row < last_frame.height; row++) {
		uint32_t p = last_frame.px[row * last_frame.width + last_frame.width / 2] & 0xFFFFFF;
		if (p != red && p != green) {
			continue;   // border
		}
		painted++;
		if (p != (row & 1 ? green : red) && wrong++ < 3) {
			ADD_FAILURE() << "row " << row << " shows the other field's colour";
		}
	}
	EXPECT_EQ(wrong, 0u);
	EXPECT_EQ(painted, 448u) << "both fields of 224 lines woven";
	vdp_free(vdp);
	retro_set_video_refresh(nullptr);
}

// Widening spreads the 283 pixels of a narrow line over 347 when a 32X is
// attached and its display is blank: position x takes the source at 0.8x,
// blended unless within 1/16 of a pixel.
TEST(Mode5Output, NarrowLinesAreWidenedWithA32X)
{
	own_buffer_vdp v(false);
	std::mt19937 rng(11);
	scene s = make_random_scene(rng, false);
	upload_scene(v.vdp, s);
	run_frames(v.vdp, 1);
	s32x_video blank = {};
	s32x_video_init(&blank, 0);   // a 32X whose display is blank
	v.vdp->s32x_video = &blank;
	run_frames(v.vdp, 1);
	model_picture m = model_render(s);
	std::vector<uint32_t> active = model_pixels(v.vdp, m);
	uint32_t backdrop = v.vdp->colors[s.regs[REG_BG_COLOR]];
	for (uint32_t line : {0u, 100u, 223u}) {
		SCOPED_TRACE(line);
		uint32_t src[283];
		for (uint32_t x = 0; x < 283; x++) {
			src[x] = (x < 13 || x >= 269) ? backdrop : active[line * 256 + x - 13];
		}
		for (uint32_t x = 0; x < 347; x++) {
			// The source position 0.8x in 16.16 fixed point.
			uint32_t pos = 276 + 52428 * x;
			uint32_t i = pos >> 16, f = pos & 0xFFFF;
			uint32_t want;
			if (f < 0x1000) {
				want = src[i];
			} else if (f > 0xE000) {
				want = src[i + 1];
			} else {
				want = 0xFF000000;
				for (int shift = 0; shift < 24; shift += 8) {
					uint32_t l = (src[i] >> shift) & 0xFF, r = (src[i + 1] >> shift) & 0xFF;
					want |= ((l * (0x10000 - f) + r * f) >> 16) << shift;
				}
			}
			ASSERT_EQ(pixel_at(v.vdp, v.vdp->border_top + line, x), want) << "x " << x;
		}
	}
	// H40 lines are never widened.
	set_reg(v.vdp, REG_MODE_4, BIT_H40);
	s.h40 = true;
	s.regs[REG_MODE_4] = BIT_H40;
	run_frames(v.vdp, 2);
	model_picture wide = model_render(s);
	EXPECT_EQ(compare_pictures(read_picture(v.vdp, 320, 224), model_pixels(v.vdp, wide), 320), 0u);
	v.vdp->s32x_video = nullptr;
	s32x_video_free(&blank);
}

// With the display on, the interrupts come exactly where the predictions made
// at every slot before them said.
TEST(Mode5Output, PredictedInterruptsMatchSteppingWithTheDisplayOn)
{
	for (bool h40 : {true, false}) {
		for (uint8_t counter : {0, 9}) {
			SCOPED_TRACE(testing::Message() << (h40 ? "H40" : "H32") << " register 10 = " << (int)counter);
			vdp_context *vdp = make_vdp(VDP_GENESIS, false, h40);
			set_reg(vdp, REG_MODE_1, 0x04 | BIT_HINT_EN);
			set_reg(vdp, REG_HINT, counter);
			set_reg(vdp, REG_MODE_2, BIT_MODE_5 | BIT_VINT_EN | BIT_DISP_EN);
			uint32_t vint_pred = vdp_next_vint(vdp), hint_pred = vdp_next_hint(vdp);
			uint32_t vints = 0, hints = 0;
			// A line change predicted from a slot every few lines.
			uint16_t watched_line = 0xFFFF;
			uint32_t line_pred = 0, slots = 0, lines_checked = 0;
			while (vints < 2) {
				if (watched_line == 0xFFFF && ++slots % 997 == 0) {
					watched_line = (uint16_t)((vdp->vcounter + 1 + slots % 40) & 0x1FF);
					if (watched_line > 0xEA && watched_line < 0x1E5) {
						watched_line = 0;   // skipped by the counter's jump
					}
					line_pred = vdp->cycles + vdp_cycles_to_line(vdp, watched_line);
				}
				uint16_t line_before = vdp->vcounter;
				step_slot(vdp);
				if (watched_line != 0xFFFF && vdp->vcounter != line_before && vdp->vcounter == watched_line) {
					ASSERT_EQ(vdp->cycles, line_pred) << "line " << watched_line;
					watched_line = 0xFFFF;
					lines_checked++;
				}
				bool seen_vint = false, seen_hint = false;
				if (vdp->flags2 & FLAG2_VINT_PENDING) {
					ASSERT_EQ(vdp->pending_vint_start, vint_pred);
					ASSERT_EQ(vdp->vcounter, vdp->inactive_start);
					vdp->flags2 &= ~FLAG2_VINT_PENDING;
					seen_vint = true;
					vints++;
				}
				if (vdp->flags2 & FLAG2_HINT_PENDING) {
					ASSERT_EQ(vdp->pending_hint_start, hint_pred) << "line " << vdp->vcounter;
					vdp->flags2 &= ~FLAG2_HINT_PENDING;
					seen_hint = true;
					hints++;
				}
				uint32_t nv = vdp_next_vint(vdp), nh = vdp_next_hint(vdp);
				if (!seen_vint) {
					ASSERT_EQ(nv, vint_pred) << "slot " << (int)vdp->hslot << " line " << vdp->vcounter;
				}
				if (!seen_hint) {
					ASSERT_EQ(nh, hint_pred) << "slot " << (int)vdp->hslot << " line " << vdp->vcounter;
				}
				vint_pred = nv;
				hint_pred = nh;
			}
			EXPECT_GT(hints, 20u);
			EXPECT_GT(lines_checked, 10u);
			vdp_free(vdp);
		}
	}
}

// Without output the schedules still find, read and draw sprites: overflow and
// collision come out as with output, and time runs the same.
TEST(Mode5Output, NoOutputScheduleKeepsSpriteFlagsAndTiming)
{
	for (bool h40 : {true, false}) {
		SCOPED_TRACE(h40 ? "H40" : "H32");
		std::mt19937 rng(21);
		scene s = make_random_scene(rng, h40);
		uint32_t limit = h40 ? 21 : 17;
		for (uint32_t i = 0; i < limit; i++) {
			s.sprite(i, 128 + 40, (uint16_t)(128 + i * 4), 0, (uint8_t)(i + 1 < limit ? i + 1 : 0), 1);
		}
		uint8_t flags[2][2];
		uint32_t cycles[2];
		uint16_t lines[2];
		for (int phony = 0; phony < 2; phony++) {
			own_buffer_vdp v(h40);
			int marker = 0;
			if (phony) {
				v.vdp->phony_output = &marker;
			}
			upload_scene(v.vdp, s);
			vdp_control_port_read(v.vdp);
			uint32_t start = v.vdp->cycles;
			vdp_run_context_full(v.vdp, start + 3420 * 262 * 2);
			flags[phony][0] = v.vdp->flags & FLAG_SPRITE_OVERFLOW;
			flags[phony][1] = v.vdp->flags2 & FLAG2_SPRITE_COLLIDE;
			cycles[phony] = v.vdp->cycles - start;
			lines[phony] = v.vdp->vcounter;
		}
		EXPECT_TRUE(flags[0][0]);
		EXPECT_TRUE(flags[0][1]);
		EXPECT_EQ(flags[1][0], flags[0][0]);
		EXPECT_EQ(flags[1][1], flags[0][1]);
		EXPECT_EQ(cycles[1], cycles[0]);
		EXPECT_EQ(lines[1], lines[0]);
	}
}

// Counters, cursors and ring offsets as a damaged save state or a mode switch
// in the middle of a line can leave them: the renderer stays inside its
// buffers (the sanitizers watch) and the picture recovers within two frames.
TEST(Mode5Output, DamagedSpriteAndRingStateStaysInBounds)
{
	std::mt19937 rng(31);
	for (int round = 0; round < 10; round++) {
		SCOPED_TRACE(round);
		bool h40 = round & 1;
		own_buffer_vdp v(h40);
		scene s = make_random_scene(rng, h40);
		std::uniform_int_distribution<uint32_t> any(0, 0xFFFF);
		for (uint32_t i = 0; i < 30; i++) {
			s.sprite(i, (uint16_t)(128 + any(rng) % 200), (uint16_t)(1 + any(rng) % 511), any(rng) & 0xF,
			         (uint8_t)(i + 1 < 30 ? i + 1 : 0), (uint16_t)any(rng));
		}
		upload_scene(v.vdp, s);
		vdp_run_context_full(v.vdp, v.vdp->cycles + any(rng) * 20);
		vdp_context *vdp = v.vdp;
		vdp->slot_counter = (uint8_t)any(rng);
		vdp->sprite_draws = (uint8_t)any(rng);
		vdp->cur_slot = (int8_t)any(rng);
		vdp->sprite_index = (uint8_t)any(rng);
		vdp->sprite_x_offset = (uint8_t)any(rng);
		vdp->buf_a_off = any(rng) & 31;
		vdp->buf_b_off = any(rng) & 31;
		vdp->v_offset = (uint8_t)any(rng);
		for (sprite_info &info : vdp->sprite_info_list) {
			info.index = (uint8_t)any(rng);
			info.size = (uint8_t)any(rng);
		}
		for (sprite_draw &d : vdp->sprite_draw_list) {
			d.address = (uint16_t)any(rng);
			d.x_pos = (int16_t)any(rng);
			d.width = (uint8_t)(any(rng) % 6);
			d.height = (uint8_t)any(rng);
			d.h_flip = (uint8_t)any(rng);
		}
		run_frames(vdp, 2);
		model_picture want = model_render(s);
		EXPECT_EQ(compare_pictures(read_picture(vdp, want.width, want.lines), model_pixels(vdp, want), want.width),
		          0u);
	}
}

// Register and port traffic at random moments of active lines, mode switches
// included: the classic raster effects and worse, under the sanitizers.
TEST(Mode5Output, RandomMidLineRegisterWrites)
{
	std::mt19937 rng(41);
	std::uniform_int_distribution<uint32_t> any(0, 0xFFFF);
	for (int round = 0; round < 6; round++) {
		SCOPED_TRACE(round);
		own_buffer_vdp v(round & 1);
		scene s = make_random_scene(rng, round & 1);
		for (uint32_t i = 0; i < 40; i++) {
			s.sprite(i, (uint16_t)(128 + any(rng) % 230), (uint16_t)(any(rng) % 512), any(rng) & 0xF,
			         (uint8_t)(i + 1), (uint16_t)any(rng));
		}
		upload_scene(v.vdp, s);
		uint32_t end = v.vdp->frame + 4;
		for (int guard = 0; guard < 100000 && v.vdp->frame < end; guard++) {
			vdp_run_context_full(v.vdp, v.vdp->cycles + any(rng) % 900 + 1);
			uint32_t r = any(rng) % 20;
			uint8_t value = (uint8_t)any(rng);
			switch (r) {
			case 0: set_reg(v.vdp, REG_MODE_4, value & 0x8F); break;   // H40/H32, interlace, S/H
			case 1: set_reg(v.vdp, REG_MODE_1, (value & 0x20) | 0x04); break;
			case 2: set_reg(v.vdp, REG_MODE_2, (value & 0x48) | BIT_MODE_5 | BIT_DISP_EN); break;
			case 3: set_reg(v.vdp, REG_BG_COLOR, value); break;
			case 4: set_reg(v.vdp, REG_MODE_3, value & 7); break;
			case 5: set_reg(v.vdp, REG_SCROLL, value & 0x33); break;
			case 6: set_reg(v.vdp, REG_WINDOW_H, value); break;
			case 7: set_reg(v.vdp, REG_WINDOW_V, value); break;
			case 8: set_reg(v.vdp, REG_SAT, value); break;
			case 9: set_reg(v.vdp, (uint8_t)(REG_SCROLL_A + any(rng) % 3), value); break;
			case 10: set_reg(v.vdp, REG_HSCROLL, value); break;
			case 11:
				command(v.vdp, 5, any(rng) % 80);
				vdp_data_port_write(v.vdp, (uint16_t)any(rng));
				break;
			case 12:
				command(v.vdp, 3, any(rng) % 128);
				vdp_data_port_write(v.vdp, (uint16_t)any(rng));
				break;
			case 13:
				command(v.vdp, 1, any(rng));
				vdp_data_port_write(v.vdp, (uint16_t)any(rng));
				break;
			case 14:
				vdp_test_port_select(v.vdp, 0);
				vdp_test_port_write(v.vdp, (uint16_t)(any(rng) & 0x1C0));
				break;
			default:
				break;
			}
		}
		EXPECT_GE(v.vdp->frame, end);
	}
}

// ---- overscan crop (through the libretro layer's options) -------------------------------

namespace {

std::map<std::string, std::string> option_answers;

bool crop_env(unsigned cmd, void *data)
{
	if (cmd == RETRO_ENVIRONMENT_GET_VARIABLE) {
		auto *var = (retro_variable *)data;
		auto it = option_answers.find(var->key);
		if (it == option_answers.end()) {
			return false;
		}
		var->value = it->second.c_str();
		return true;
	}
	return cmd == RETRO_ENVIRONMENT_SET_PIXEL_FORMAT;
}

// Loads the test machine so that the libretro layer reads the overscan
// options; the crop then stays in force until the next load.
void load_with_crop(char const *top, char const *bottom)
{
	option_answers = {{"korvane_overscan_top", top},
	                  {"korvane_overscan_bottom", bottom},
	                  {"korvane_overscan_left", "0"},
	                  {"korvane_overscan_right", "0"}};
	test_machine_next = {};
	lib_alloc_system = test_machine_alloc;
	retro_set_environment(crop_env);
	retro_init();
	std::vector<uint8_t> img(4096, 0x11);
	memcpy(img.data() + 0x100, "SEGA GENESIS    ", 16);
	retro_game_info info = {nullptr, img.data(), img.size(), nullptr};
	ASSERT_TRUE(retro_load_game(&info));
	retro_unload_game();
	retro_deinit();
	lib_alloc_system = alloc_config_system;
	retro_set_environment(nullptr);
}

} // namespace

TEST(Mode5Output, OverscanCropDropsBorderRows)
{
	load_with_crop("5", "3");
	ASSERT_EQ(render_overscan_top(), 5u);
	{
		own_buffer_vdp v(true);
		EXPECT_EQ(v.vdp->border_top, 6);
		EXPECT_EQ(v.vdp->border_bot, 5);
		EXPECT_EQ(v.vdp->top_offset, 5u);
		std::mt19937 rng(4);
		scene s = make_random_scene(rng, true);
		upload_scene(v.vdp, s);
		memset(v.vdp->fb, 0x5A, 512 * v.vdp->output_pitch);
		run_frames(v.vdp, 2);
		uint32_t backdrop = v.vdp->colors[s.regs[REG_BG_COLOR]];
		// Rows 0-4 are cropped and never drawn; rows 5-10 are the border shown
		// above the picture at its usual place; 5 bottom border rows follow it.
		EXPECT_EQ(pixel_at(v.vdp, 4, 100), 0x5A5A5A5Au);
		EXPECT_EQ(pixel_at(v.vdp, 5, 100), backdrop);
		EXPECT_EQ(pixel_at(v.vdp, 11 + 224 + 4, 100), backdrop);
		EXPECT_EQ(pixel_at(v.vdp, 11 + 224 + 5, 100), 0x5A5A5A5Au);
		model_picture want = model_render(s);
		EXPECT_EQ(compare_pictures(read_picture(v.vdp, 320, 224), model_pixels(v.vdp, want), 320), 0u);
		// The shown lines run out at line 229, before line inactive_start +
		// border_top (230) comes: the frame still ends only once.
		uint32_t frame = v.vdp->frame;
		vdp_run_context_full(v.vdp, v.vdp->cycles + 3420 * 262 * 10);
		EXPECT_EQ(v.vdp->frame, frame + 10);
	}
	load_with_crop("0", "0");
	EXPECT_EQ(render_overscan_top(), 0u);
}
