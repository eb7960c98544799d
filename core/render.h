// Host hooks: what the VDP, the machines, the audio mixer and the debug views
// call of the host. This program's host is the libretro layer, which answers
// them in core/libkorvane.cpp. Component: libkorvane (shared with the VDP).
#pragma once
#include <cstdint>

struct audio_source;
struct system_media;

// Video standards a machine reports through render_set_video_standard, at
// the latest while its allocator builds it; any other value is treated as PAL.
// The Game Gear runs at NTSC rates and the host shows only the handheld's
// 160x144 window of its picture.
enum {
	VID_NTSC     = 0,
	VID_PAL      = 1,
	VID_GAMEGEAR = 2,
};

// Mouse delivery modes of bindings_set_mouse_mode.
enum {
	MOUSE_NONE     = 0,
	MOUSE_ABSOLUTE = 1,
	MOUSE_RELATIVE = 2,
	MOUSE_CAPTURE  = 3,
};

// The host's framebuffer: 347 pixels of 32 bits (XRGB8888) per line, 588
// lines holding two interleaved fields of up to 294 lines each.
constexpr int RENDER_FB_WIDTH = 347;
constexpr int RENDER_FB_LINES = 588;
constexpr int RENDER_FB_PITCH = RENDER_FB_WIDTH * 4;

// Non-zero makes the VDP draw into a buffer of its own and never call the
// framebuffer hooks; 0 in this program (nothing sets it).
extern uint8_t headless;

typedef void (*window_close_handler)(uint8_t which);

// ---- video ------------------------------------------------------------------

// One output pixel: r << 16 | g << 8 | b, top byte zero.
uint32_t render_map_color(uint8_t r, uint8_t g, uint8_t b);
// Storage to draw field `which` (0 or 1) into. Field 1 starts one line down;
// the pitch is one line while the field is the one last presented, two lines
// (weaving both fields) otherwise.
uint32_t *render_get_framebuffer(uint8_t which, int *pitch);
// A frame of `width` pixels (347 wide mode, 283 narrow) is finished in field
// `which`: presents it and asks the running machine to return to the host.
void     render_framebuffer_updated(uint8_t which, int width);
uint8_t  render_get_active_framebuffer();
void     render_set_video_standard(int standard);
// Lines currently cropped off the top and bottom by the overscan options.
uint32_t render_overscan_top();
uint32_t render_overscan_bot();
uint8_t  render_fullscreen();
uint8_t  render_should_release_on_exit();
// Debug views would open windows; this host has none and answers 0.
uint8_t  render_create_window(char const *caption, uint32_t width, uint32_t height,
                              window_close_handler on_close);
void     render_destroy_window(uint8_t which);

// ---- audio ------------------------------------------------------------------

uint8_t  render_is_audio_sync();
uint32_t render_min_buffered();
uint32_t render_audio_syncs_per_sec();
// Publishes what a source has written: its read limit becomes its write position.
void     render_do_audio_ready(audio_source *src);
void    *render_new_audio_opaque();
void     render_free_audio_opaque(void *opaque);
void     render_lock_audio();
void     render_unlock_audio();
void     render_audio_created(audio_source *src);
void     render_source_paused(audio_source *src, uint8_t remaining_sources);
void     render_source_resumed(audio_source *src);
void     render_buffer_consumed();

// ---- input, events and debugger hooks -----------------------------------------

void     bindings_set_mouse_mode(uint8_t mode);
void     bindings_release_capture();
void     bindings_reacquire_capture();
void     process_events();
// The medium of the loaded game (the libretro layer's record).
system_media *current_media();
void     init_terminal();
void     scope_add_sample(void *scope, int channel, int16_t sample, uint8_t trigger);
void     upd_debugger(void *context, uint32_t address);
