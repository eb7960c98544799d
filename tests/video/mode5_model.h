// Mode 5 picture tests: a scene (VRAM, CRAM, VSRAM and registers) uploaded
// through the VDP's ports as a program would, a small reference model of what
// the hardware shows for it (planes with their scroll modes, the window,
// sprites in link order with their limits, priority and shadow/highlight),
// and helpers that run frames and read the picture back.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "video/vdp.h"

// Scene layout used by the generated scenes (any scene may use its own).
enum {
	SCENE_PLANE_A  = 0xC000,   // register 2 = 0x30
	SCENE_PLANE_B  = 0xE000,   // register 4 = 0x07
	SCENE_WINDOW   = 0xA000,   // register 3 = 0x28
	SCENE_SAT      = 0xB800,   // register 5 = 0x5C
	SCENE_HSCROLL  = 0xBC00,   // register 13 = 0x2F
	SCENE_PATTERNS = 1280,     // patterns 0-1279 (0x0000-0x9FFF) hold random pixels
};

struct scene {
	bool     h40 = true;
	bool     pal = false;
	uint8_t  regs[VDP_REGS] = {};
	std::vector<uint8_t> vram = std::vector<uint8_t>(0x10000);
	uint16_t cram[64] = {};
	uint16_t vsram[40] = {};
	uint16_t debug = 0;   // test register 0: bit 6 output disabled, bits 7-8 forced layer

	void     put_word(uint32_t address, uint16_t value);
	uint16_t word(uint32_t address) const;
	// One SAT entry at `index` (y and x in sprite coordinates, size = hs << 2 | vs
	// with hs and vs in cells - 1, attr = the pattern word).
	void     sprite(uint32_t index, uint16_t y, uint16_t x, uint8_t size, uint8_t link, uint16_t attr);
};

// A scene in the standard layout: registers for the layout, random patterns
// with about a third transparent, random name tables (palette, priority and
// flip bits included), random CRAM, no sprites, no scroll.
scene make_random_scene(std::mt19937 &rng, bool h40);

// The expected picture: one CRAM index | intensity << 6 byte per pixel
// (intensity 0 normal, 1 shadow, 2 highlight), width x active lines.
struct model_picture {
	uint32_t width = 0, lines = 0;
	std::vector<uint8_t> pixels;
	bool     overflow = false;   // some line had more sprites than its limit
	bool     collision = false;  // two opaque sprite pixels met
};
// `field` is the interlace field (FLAG2_EVEN) for double resolution.
model_picture model_render(scene const &s, uint32_t field = 0);

// Writes the scene through the ports with the display off, then turns the
// display on. The context must be a Mode 5 one (make_vdp).
void upload_scene(vdp_context *vdp, scene const &s);
// Runs until `frames` more frames have ended, `chunk` clocks per call (0: one
// slot per call, the slot-by-slot path).
void run_frames(vdp_context *vdp, uint32_t frames, uint32_t chunk = 3420);
// The active picture of the frame last drawn: width x lines output pixels.
std::vector<uint32_t> read_picture(vdp_context const *vdp, uint32_t width, uint32_t lines);
// The model's picture as output pixels through the context's colour tables.
std::vector<uint32_t> model_pixels(vdp_context const *vdp, model_picture const &m);
// Number of differing pixels, with the first few reported through gtest.
uint32_t compare_pictures(std::vector<uint32_t> const &got, std::vector<uint32_t> const &want, uint32_t width);

// A Mode 5 context drawing into a buffer of its own (the VDP's headless mode),
// so that the picture stays readable after the frame ends; freed on scope exit.
struct own_buffer_vdp {
	vdp_context *vdp;
	uint8_t      saved_headless;
	explicit own_buffer_vdp(bool h40, bool pal = false);
	~own_buffer_vdp();
	own_buffer_vdp(own_buffer_vdp const &) = delete;
	own_buffer_vdp &operator=(own_buffer_vdp const &) = delete;
};
