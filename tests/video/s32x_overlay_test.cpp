// The VDP with a 32X video attached: every active line is handed over with
// its own line number and output position, so the 32X picture lands on the
// Mega Drive's lines from their first visible pixel in both widths.
#include <gtest/gtest.h>

#include "mode5_model.h"
#include "s32x/32x_video.h"
#include "vdp_test_support.h"

namespace {

uint32_t pixel_at(vdp_context const *vdp, uint32_t row, uint32_t x)
{
	return ((uint32_t const *)((uint8_t const *)vdp->fb + row * vdp->output_pitch))[x];
}

uint16_t line_color(uint32_t line, uint32_t x)
{
	return (uint16_t)(((line % 128) * 7 + x * 3) & 0x7FFF);
}

uint32_t rgb(uint16_t c)
{
	return ((c << 3) & 0xF8) << 16 | ((c >> 2) & 0xF8) << 8 | ((c >> 7) & 0xF8);
}

}  // namespace

TEST(S32xOverlay, LinesLandOnTheirOutputLines)
{
	for (bool h40 : {true, false}) {
		SCOPED_TRACE(h40 ? "H40" : "H32");
		own_buffer_vdp v(h40);
		set_reg(v.vdp, REG_MODE_2, BIT_MODE_5 | BIT_DISP_EN);
		s32x_video x = {};
		s32x_video_init(&x, 0);
		// Direct colour over a Mega Drive picture of backdrop only (transparent).
		s32x_video_68k_write(0xA15180, &x, 2);
		for (uint32_t line = 0; line < 224; line++) {
			uint32_t word = 0x100 + (line % 128) * 320;
			x.fb_display[2 * line] = (uint8_t)(word >> 8);
			x.fb_display[2 * line + 1] = (uint8_t)word;
			for (uint32_t p = 0; p < 320; p++) {
				uint16_t c = line_color(line, p);
				x.fb_display[2 * (word + p)] = (uint8_t)(c >> 8);
				x.fb_display[2 * (word + p) + 1] = (uint8_t)c;
			}
		}
		v.vdp->s32x_video = &x;
		run_frames(v.vdp, 2);
		uint32_t first = h40 ? 13 : 16;
		for (uint32_t line : {0u, 1u, 100u, 223u}) {
			for (uint32_t p = 0; p < 320; p++) {
				ASSERT_EQ(pixel_at(v.vdp, v.vdp->border_top + line, first + p), rgb(line_color(line, p)))
				    << "line " << line << " pixel " << p;
			}
		}
		EXPECT_GT(x.line + x.slot, 0) << "the VDP ran the 32X's timing";
		v.vdp->s32x_video = nullptr;
		s32x_video_free(&x);
	}
}
