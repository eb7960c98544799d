// Output lines: the end of each drawn line (32X compositing, widening of narrow
// lines while a 32X is attached), the frame end with its hand-off to the host,
// the choice of the next framebuffer row, and the no-output H40 schedule.
// Component: vdp.
#include "video/vdp_mode5.h"

#include "core/render.h"
#include "s32x/32x_video.h"

uint32_t dummy_buffer[LINEBUF_SIZE];

// Rows of one field in the host's framebuffer (and more than any frame needs:
// the tallest frame, PAL with every border shown, has 294 lines).
enum { MAX_OUTPUT_ROWS = RENDER_FB_LINES / 2 };

static bool mode5(vdp_context const *vdp) { return vdp->regs[REG_MODE_2] & BIT_MODE_5; }
static bool h40(vdp_context const *vdp) { return vdp->regs[REG_MODE_4] & BIT_H40; }

// Spreads a 283-pixel line over 347 pixels in place: pixel x takes the source
// at 0.8x (16.16 fixed point), blending neighbours unless the position lies
// within 1/16 of a pixel. Walking down keeps every source pixel intact until
// it has been read.
static void widen_line(uint32_t *line)
{
	uint32_t pos = 276 + 52428u * (LINEBUF_SIZE - 1);
	for (int32_t x = LINEBUF_SIZE - 1; x >= 0; x--, pos -= 52428) {
		uint32_t i = pos >> 16;
		uint32_t f = pos & 0xFFFF;
		if (f < 0x1000) {
			line[x] = line[i];
		} else if (f > 0xE000) {
			line[x] = line[i + 1];
		} else {
			uint32_t left = line[i], right = line[i + 1];
			uint32_t out = 0xFF000000;
			for (int shift = 0; shift < 24; shift += 8) {
				uint32_t l = (left >> shift) & 0xFF, r = (right >> shift) & 0xFF;
				out |= ((l * (0x10000 - f) + r * f) >> 16) << shift;
			}
			line[x] = out;
		}
	}
}

static int frame_width(vdp_context const *vdp)
{
	return (int)vdp->h40_lines > ((int)vdp->inactive_start + (int)vdp->border_top) / 2 ? 347 : 283;
}

static void frame_end(vdp_context *vdp)
{
	if (!headless) {
		render_framebuffer_updated(vdp->cur_buffer, frame_width(vdp));
		bool even = vdp->flags2 & FLAG2_EVEN;
		if (vdp->vcounter <= vdp->inactive_start && (vdp->regs[REG_MODE_4] & BIT_INTERLACE)) {
			// The field flag toggles at the start of vertical blank; before
			// that it still names the frame just finished.
			vdp->cur_buffer = even ? 0 : 1;
		} else {
			vdp->cur_buffer = even ? 1 : 0;
		}
		vdp->output_top_pending = 1;
		vdp->fb = nullptr;
	}
	vdp_update_per_frame_debug(vdp);
	vdp->frame++;
	vdp->h40_lines = 0;
	vdp->output_lines = 0;
	if (render_overscan_top() != applied_top_crop || render_overscan_bot() != applied_bot_crop) {
		update_video_params(vdp);
	}
}

void advance_output_line(vdp_context *vdp)
{
	// The Mode 4 and TMS schedules reach this slot before their line change.
	uint16_t line = vdp->vcounter + (mode5(vdp) ? 0 : 1);
	uint16_t total = vdp->inactive_start + vdp->border_top + vdp->border_bot;

	s32x_video *s32x = vdp->s32x_video;
	if (s32x && vdp->output) {
		int wide = h40(vdp);
		uint16_t finished = line - 1;
		if (finished < vdp->inactive_start) {
			if (!vdp->skip_s32x_run) {
				s32x_video_catch_up(s32x, vdp->cycles);
			}
			uint32_t first = wide ? 13 : 16;
			if (s32x_video_composite(s32x, vdp->output + first, vdp->compositebuf + first, finished, wide)) {
				wide = 1;
			}
		}
		if (!wide) {
			widen_line(vdp->output);
		}
	}

	// The second rule ends a frame whose count runs short (fewer bottom border
	// lines than top ones). It needs a frame in progress: without a host
	// (headless) output_top_pending never rises, and a frame already ended
	// by its count would otherwise end a second time a few lines later.
	if (vdp->output_lines >= total ||
	    (!vdp->output_top_pending && vdp->output_lines && line == vdp->inactive_start + vdp->border_top)) {
		frame_end(vdp);
	}

	uint16_t n;
	if (line >= vdp->inactive_start + vdp->border_bot) {
		uint16_t first = 512 - vdp->border_top;
		if (line < first) {
			vdp->output = nullptr;
			return;
		}
		if (line == first) {
			vdp->output_top_pending = 0;
			n = 0;
			vdp->output_lines = 1;
		} else {
			n = vdp->output_lines++;
		}
	} else if (vdp->output_lines) {
		n = vdp->output_lines++;
	} else if (line == 0 && vdp->border_top == 0) {
		vdp->output_top_pending = 0;
		vdp->output_lines = 1;
		n = 0;
	} else {
		// A frame that did not start at its first border line counts on from
		// the line number.
		n = line;
		if (!vdp->output_top_pending) {
			vdp->output_lines = line + 1;
		}
	}
	if (!vdp->fb) {
		int pitch = 0;
		vdp->fb = render_get_framebuffer(vdp->cur_buffer, &pitch);
		vdp->output_pitch = pitch;
	}
	// Mode changes in the middle of a frame can push the row count past the
	// frame's size; such rows are not drawn rather than written past the
	// framebuffer.
	if (!vdp->fb || (uint32_t)n + vdp->top_offset >= MAX_OUTPUT_ROWS) {
		vdp->output = nullptr;
		return;
	}
	vdp->output = (uint32_t *)((uint8_t *)vdp->fb + (n + vdp->top_offset) * vdp->output_pitch);
	if (h40(vdp) || s32x) {
		vdp->h40_lines++;
	}
}

// ---- no-output H40 schedule ------------------------------------------------------------------

enum { H40_CELL = 1, H40_SCAN = 2, H40_EXTERNAL = 4, H40_ATTR = 8, H40_REFRESH = 16 };

// The work of slot s outside the column groups and the special slots below.
static uint8_t phony_h40_work(uint8_t s)
{
	if (s <= 0xA0) {
		switch (s & 7) {
		case 2:
			return (s & 0x1F) == 0x1A ? H40_REFRESH : H40_EXTERNAL;
		case 6:
			return H40_ATTR;
		default:
			return 0;
		}
	}
	if (s == 0xA1 || s == 0xA2 || s == 0xE8) {
		return H40_EXTERNAL;
	}
	if (s == 0xF4 || s == 0xF9 || s == 0xFD) {
		return 0;
	}
	if (s == 0xFB || s == 0xFC || s == 0xFF) {
		return H40_SCAN;
	}
	return H40_CELL | H40_SCAN;
}

void vdp_h40_phony(vdp_context *vdp, uint32_t target)
{
	do {
		uint8_t s = vdp->hslot;
		if (s > 0xB6 && s < 0xE5) {
			vdp->hslot++;
			vdp->cycles += 16;
			return;
		}
		uint8_t work = phony_h40_work(s);
		if (s == 0x00) {
			scan_sprite_table(vdp, vdp->vcounter);
			vdp_sprite_list_reset(vdp, MAX_DRAWS);
			work = 0;
		} else if (s == 0xA3) {
			vdp_sprite_line_start(vdp, MAX_DRAWS - 1);
			work = H40_CELL;
		} else if (s == 0xA4) {
			work = H40_CELL;
		} else if (s == 0xA5 || s == 0xA6) {
			work = vdp->state == VDP_STATE_PREPARING ? H40_EXTERNAL : H40_CELL;
		} else if (s == 0xA7) {
			vdp_sprite_scan_restart(vdp);
		}
		if (work & H40_CELL) {
			render_sprite_cells(vdp);
		}
		if (work & H40_SCAN) {
			scan_sprite_table(vdp, vdp->vcounter);
		}
		if (work & H40_ATTR) {
			read_sprite_x(vdp, vdp->vcounter);
		}
		if (work & H40_EXTERNAL) {
			external_slot(vdp);
		}
		if (s == 0xA6 && vdp->vcounter == vdp->inactive_start) {
			vdp->hslot++;
			vdp->cycles += 16;
			return;
		}
		if (!(work & H40_REFRESH) && (vdp->flags & FLAG_DMA_RUN)) {
			run_dma_src(vdp, -1);
		}
		vdp->cycles += (s >= 0xE6 && s <= 0xF6) ? h40_hsync_cycles[s - 0xE6] : 16;
		vdp->hslot = s == 0xB6 ? 0xE5 : (uint8_t)(s + 1);
		if (s == 0xA4) {
			vdp_advance_line(vdp);
		}
	} while (vdp->cycles < target);
}
