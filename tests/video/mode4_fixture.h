// Helpers of the 8-bit VDP tests (Mode 4, TMS9918A, save state, debug): a
// context set up through the 8-bit ports as software does it, VRAM and CRAM
// written through the data port, and whole frames captured line by line.
#pragma once
#include <cstdint>
#include <vector>

#include "video/vdp.h"

// Screen pixel 0 of an output line (both Mode 4 and the TMS9918A modes).
constexpr uint32_t SCREEN_LEFT   = 13;
constexpr uint32_t LINE_PIXELS   = 283;
constexpr uint32_t SCREEN_LINES  = 192;

vdp_context *make_8bit(uint8_t type, bool pal = false);
void pbc_reg(vdp_context *vdp, uint8_t reg, uint8_t value);
void pbc_vram(vdp_context *vdp, uint16_t address, std::vector<uint8_t> const &bytes);
void pbc_vram_fill(vdp_context *vdp, uint16_t address, uint8_t value, uint32_t count);
// Mode 4 colour: one byte (--BBGGRR); Game Gear: a 12-bit colour as two bytes.
void pbc_cram(vdp_context *vdp, uint8_t index, uint16_t value);
// Reads back a Mode 4 / TMS byte address as the renderers see it.
uint8_t m4_vram(vdp_context const *vdp, uint16_t address);

// One captured frame: lines 0-191, each the 283 output pixels.
struct frame_capture {
	std::vector<uint32_t> px;
	uint32_t at(uint32_t line, uint32_t pixel) const { return px[line * LINE_PIXELS + pixel]; }
	// Screen coordinates: x = 0 is output pixel 13.
	uint32_t screen(uint32_t x, uint32_t y) const { return at(y, SCREEN_LEFT + x); }
};

// Runs to the start of the next frame (line 0x1FF) and captures its 192 lines,
// each right before its output-line slot (the pixels not yet drawn there
// read 0); leaves the VDP at line 192.
frame_capture capture_frame(vdp_context *vdp);
// Steps the VDP one slot at a time until it is at (line, slot).
void run_to(vdp_context *vdp, uint16_t line, uint8_t slot);
