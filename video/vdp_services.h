// What the VDP calls in the components around it, declared in this one place:
// the Mega Drive machine defines read_dma_value and vdp_dma_started, the
// event-log writer the event_ functions, the 32X add-on the s32x_ functions.
// Component: vdp (declarations only; the definitions belong to those owners).
#pragma once
#include <cstdint>

// ---- Mega Drive machine ----------------------------------------------------------

// The 16-bit word a 68000-to-VDP DMA reads at 68000 word address `address`
// (the byte address is twice it) in the running machine.
uint16_t read_dma_value(uint32_t address);
// A 68000-to-VDP DMA starts (clears the Sega CD's Word RAM delay latch).
void     vdp_dma_started();

// ---- event-log writer (each does nothing unless event logging is on) ------------
// The writer's own header when it is there; the same declarations otherwise.

#if __has_include("core/event_log.h")
#include "core/event_log.h"
#else
enum event_type {
	EVENT_VDP_REG_WRITE = 4,    // register, value
	EVENT_CRAM_VSRAM    = 11,   // index (bit 7: VSRAM), value high, value low
};
void event_log(uint8_t type, uint32_t cycle, uint8_t size, uint8_t const *payload);
void event_vram_word(uint32_t cycle, uint32_t address, uint16_t value);
void event_vram_byte(uint32_t cycle, uint16_t address, uint8_t value, uint8_t auto_increment);
#endif

// ---- 32X add-on ---------------------------------------------------------------------

struct s32x_video;   // the 32X's video state; the VDP only passes the pointer on

// Brings the 32X video up to `cycle` on the VDP's time base.
void s32x_video_run(s32x_video *video, uint32_t cycle);
// Composites a line over the VDP's; non-zero when the 32X wrote it.
int  s32x_video_composite(s32x_video *video, uint32_t *out, uint8_t const *composed,
                          uint32_t line, int wide);
void s32x_fb_debug(uint32_t *fb, uint32_t pitch, s32x_video *video);
