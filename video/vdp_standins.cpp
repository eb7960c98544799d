// Stand-ins for the VDP line renderers and steps that are built next: the Mode 5
// pipeline, sprite steps, line schedules and output lines, the Mode 4 and TMS9918A
// renderers and the debug views replace them (and this file) without changes to
// the run loop. Until then active lines keep exact slot timing, external slots,
// DMA and line changes, but draw nothing. Component: vdp (temporary).
#include "video/vdp.h"

#include <cstring>

#include "core/render.h"

static bool mode5(vdp_context const *vdp) { return vdp->regs[REG_MODE_2] & BIT_MODE_5; }
static bool h40(vdp_context const *vdp) { return vdp->regs[REG_MODE_4] & BIT_H40; }

// One timing-only schedule for every mode: the slot sequence, refresh slots,
// line change and output-line slot of the mode, returning at the end of active
// display of line inactive_start like the real renderers.
static void timing_only_lines(vdp_context *vdp, uint32_t target)
{
	bool wide = h40(vdp);
	bool m5 = mode5(vdp);
	uint8_t line_change = wide ? 165 : m5 ? 133 : 248;
	uint8_t wrap_slot = wide ? 182 : 147;
	uint8_t wrap_target = wide ? 229 : 233;
	uint8_t last_output = (wide && m5) ? 179 : 147;
	uint8_t active_end = (wide && m5) ? 167 : 135;
	do {
		uint8_t slot = vdp->hslot;
		if (slot == last_output && !vdp->phony_output) {
			vdp->composite_end = nullptr;
			advance_output_line(vdp);
		}
		if (!is_refresh(vdp, slot)) {
			external_slot(vdp);
			if (vdp->flags & FLAG_DMA_RUN) {
				run_dma_src(vdp, slot);
			}
		}
		vdp->cycles += (wide && slot >= 230 && slot <= 246) ? h40_hsync_cycles[slot - 230] : wide ? 16 : 20;
		if (slot == wrap_slot) {
			vdp->hslot = wrap_target;
		} else if (++vdp->hslot == line_change) {
			vdp_advance_line(vdp);
		}
		if (vdp->vcounter == vdp->inactive_start && (vdp->hslot <= 132 || vdp->hslot >= active_end)) {
			return;
		}
	} while (vdp->cycles < target);
}

void vdp_h40(vdp_context *vdp, uint32_t target) { timing_only_lines(vdp, target); }
void vdp_h32(vdp_context *vdp, uint32_t target) { timing_only_lines(vdp, target); }
void vdp_h40_phony(vdp_context *vdp, uint32_t target) { timing_only_lines(vdp, target); }
void vdp_h32_mode4(vdp_context *vdp, uint32_t target) { timing_only_lines(vdp, target); }
void vdp_tms_text(vdp_context *vdp, uint32_t target) { timing_only_lines(vdp, target); }
void vdp_tms_graphics(vdp_context *vdp, uint32_t target) { timing_only_lines(vdp, target); }

// Output-line bookkeeping without 32X compositing or widening: counts the lines
// of a frame, ends it through the host and points output at the next row.
void advance_output_line(vdp_context *vdp)
{
	uint16_t line = vdp->vcounter + (mode5(vdp) ? 0 : 1);
	uint16_t total = vdp->inactive_start + vdp->border_top + vdp->border_bot;
	if (vdp->output_lines >= total || (!vdp->output_top_pending && line == vdp->inactive_start + vdp->border_top)) {
		if (!headless) {
			render_framebuffer_updated(vdp->cur_buffer,
			                           (int)vdp->h40_lines > ((int)vdp->inactive_start + (int)vdp->border_top) / 2 ? 347 : 283);
			if (vdp->inactive_start < vdp->vcounter || !(vdp->regs[REG_MODE_4] & BIT_INTERLACE)) {
				vdp->cur_buffer = (vdp->flags2 & FLAG2_EVEN) ? 1 : 0;
			} else {
				vdp->cur_buffer = (vdp->flags2 & FLAG2_EVEN) ? 0 : 1;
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
	// The host's framebuffer holds 294 rows per field; never point past it.
	if (!vdp->fb || (uint32_t)n + vdp->top_offset >= RENDER_FB_LINES / 2) {
		vdp->output = nullptr;
		return;
	}
	vdp->output = (uint32_t *)((uint8_t *)vdp->fb + (n + vdp->top_offset) * vdp->output_pitch);
	if (h40(vdp) || vdp->s32x_video) {
		vdp->h40_lines++;
	}
}

void render_border_garbage(vdp_context *vdp, uint32_t address, uint8_t *buf, uint8_t buf_off, uint16_t col)
{
	uint8_t palette = (col >> 9) & 0x30;
	for (uint32_t k = 0; k < 4; k++) {
		uint8_t byte = vdp->vram[(address + k) & 0xFFFF];
		buf[(buf_off + 2 * k) & 31] = (byte >> 4) | palette;
		buf[(buf_off + 2 * k + 1) & 31] = (byte & 0xF) | palette;
	}
}

void scan_sprite_table(vdp_context *, uint16_t) {}
void read_sprite_x(vdp_context *, uint16_t) {}
void render_sprite_cells(vdp_context *) {}
void vdp_update_per_frame_debug(vdp_context *) {}

// No view can open on this host (render_create_window answers 0), so toggling
// only ever closes.
void vdp_toggle_debug_view(vdp_context *vdp, uint8_t view)
{
	if (view < VDP_DEBUG_VIEWS && (vdp->enabled_debug & (1 << view))) {
		render_destroy_window(vdp->debug_windows[view]);
		vdp->enabled_debug &= ~(1 << view);
	}
}
