// The 32X video as the VDP sees it: an opaque state owned by the 32X add-on,
// brought up to the VDP's time before each active line and composited over the
// Mega Drive picture line by line. Component: 32X (used by the VDP).
#pragma once
#include <cstdint>

// The 32X add-on's video state, embedded in the add-on; the VDP holds only a
// pointer to it. Times are master clocks.
struct s32x_video {
	uint8_t  *fb_display;        // 128 KB on display; read by compositing and the debug view
	uint8_t  *fb_cpu;            // 128 KB every CPU access and the auto fill reach
	uint32_t  cycle;
	uint32_t  fill_clocks;       // master clocks gathered by the running auto fill
	uint16_t  line;              // 0 = first line of the active display
	uint16_t  slot;              // 0-419
	uint16_t  vdp_regs[6];
	uint16_t  palette[256];      // 32X colour format
	uint16_t  fill_remaining;
	uint16_t  hcount_reload;
	uint16_t  hcount;
	uint8_t   vint_pending[2];   // main, sub
	uint8_t   hint_pending[2];
	uint8_t   hen;
	uint8_t   swap_pending;
	// Set by the 32X add-on that holds this video: runs the whole add-on, its
	// SH-2s first, up to a master-clock time. Null for a video on its own.
	void    (*run_owner)(void *owner, uint32_t cycle);
	void     *owner;
};

void     s32x_video_init(s32x_video *video, int pal);
void     s32x_video_free(s32x_video *video);
uint32_t s32x_cycles_to_vblank(s32x_video *video);
uint32_t s32x_cycles_to_hint(s32x_video *video);

// Registers and palette (0xA15180-0xA153FF and 0x4100-0x43FF). A write returns
// 0 when done, else how long to wait before retrying with nothing stored
// (68000: master clocks; SH-2: SH-2 units).
uint16_t s32x_video_68k_read(uint32_t address, s32x_video *video);
uint16_t s32x_video_sh2_read(uint32_t address, s32x_video *video);
uint32_t s32x_video_68k_write(uint32_t address, s32x_video *video, uint16_t value);
uint32_t s32x_video_68k_write_b(uint32_t address, s32x_video *video, uint8_t value);
uint32_t s32x_video_sh2_write(uint32_t address, s32x_video *video, uint16_t value);
uint32_t s32x_video_sh2_write_b(uint32_t address, s32x_video *video, uint8_t value);

// Frame buffer the CPUs see (`fb_cpu`), address taken modulo 128 KB.
uint16_t s32x_video_fb_read_w(uint32_t address, s32x_video *video);
uint8_t  s32x_video_fb_read_b(uint32_t address, s32x_video *video);
void     s32x_video_fb_write_w(uint32_t address, s32x_video *video, uint16_t value);
void     s32x_video_overwrite_write_w(uint32_t address, s32x_video *video, uint16_t value);
void     s32x_video_overwrite_write_b(uint32_t address, s32x_video *video, uint8_t value);

// Brings the 32X video (line and slot counters, blanking, H-interrupt counter,
// frame-buffer fill and swaps) up to `cycle`, a master-clock cycle on the VDP's
// time base; does nothing when the 32X is already there.
void s32x_video_run(s32x_video *video, uint32_t cycle);

// The VDP's catch-up before it composites a line: the whole add-on when the
// video has an owner, so that the SH-2s reach every H-blank and V-blank at the
// time the video raises it rather than a line after, else the video alone.
void s32x_video_catch_up(s32x_video *video, uint32_t cycle);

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
