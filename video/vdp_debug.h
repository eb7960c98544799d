// The host side of the VDP debug views as one record of function pointers:
// the render hooks by default, a test's fake host when it wants windows.
// Component: vdp.
#pragma once
#include <cstdint>

#include "core/render.h"

struct vdp_debug_host {
	uint8_t   (*create_window)(char const *caption, uint32_t width, uint32_t height,
	                           window_close_handler on_close);
	void      (*destroy_window)(uint8_t which);
	uint32_t *(*get_framebuffer)(uint8_t which, int *pitch);
	void      (*framebuffer_updated)(uint8_t which, int width);
	uint8_t   (*get_active_framebuffer)();
};

// Filled with render_create_window, render_destroy_window,
// render_get_framebuffer, render_framebuffer_updated and
// render_get_active_framebuffer.
extern vdp_debug_host vdp_debug_hooks;

// Window size of debug view `view` for this context (0 x 0 for views without
// content).
void vdp_debug_window_size(struct vdp_context const *vdp, uint8_t view, uint32_t *width, uint32_t *height);
