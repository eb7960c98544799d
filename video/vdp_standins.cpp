// Stand-ins for the VDP debug views until they are built: the frame-end hook
// draws nothing and a toggle only ever closes (no view can open on this host,
// render_create_window answers 0). Component: vdp (temporary).
#include "video/vdp.h"

#include "core/render.h"

void vdp_update_per_frame_debug(vdp_context *) {}

void vdp_toggle_debug_view(vdp_context *vdp, uint8_t view)
{
	if (view < VDP_DEBUG_VIEWS && (vdp->enabled_debug & (1 << view))) {
		render_destroy_window(vdp->debug_windows[view]);
		vdp->enabled_debug &= ~(1 << view);
	}
}
