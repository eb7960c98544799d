// The 32X video as the VDP sees it: an opaque state owned by the 32X add-on,
// brought up to the VDP's time before each active line and composited over the
// Mega Drive picture line by line. Component: 32X (used by the VDP).
#pragma once
#include <cstdint>

// The 32X add-on's video state; the VDP holds only a pointer to it.
struct s32x_video;

// Brings the 32X video (line and slot counters, blanking, H-interrupt counter,
// frame-buffer fill and swaps) up to `cycle`, a master-clock cycle on the VDP's
// time base; does nothing when the 32X is already there.
void s32x_video_run(s32x_video *video, uint32_t cycle);

// Composites active line `line` (0 = first active line): `out` and `composed`
// are the output line and the VDP's composed bytes at the first active pixel
// (13 pixels in for a 320-pixel line, 16 for a 256-pixel one), `wide` is
// non-zero for a 320-pixel line. Returns non-zero when the 32X wrote all 320
// output pixels (spreading a 256-pixel Mega Drive line over them itself), 0
// when the 32X display is blank and the line was left alone.
int  s32x_video_composite(s32x_video *video, uint32_t *out, uint8_t const *composed, uint32_t line, int wide);

// Draws the displayed 32X frame buffer from the start of `fb` and the CPU-side
// one from pitch x 512 bytes on (the VDP's plane debug view, mode 4).
void s32x_fb_debug(uint32_t *fb, uint32_t pitch, s32x_video *video);
