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

void vdp_h32_mode4(vdp_context *vdp, uint32_t target) { timing_only_lines(vdp, target); }
void vdp_tms_text(vdp_context *vdp, uint32_t target) { timing_only_lines(vdp, target); }
void vdp_tms_graphics(vdp_context *vdp, uint32_t target) { timing_only_lines(vdp, target); }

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
