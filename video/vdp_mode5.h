// Mode 5 line steps shared by the H40 and H32 line schedules, the no-output
// schedule and the output-line code: plane and window fetches, composition,
// borders, sprite list resets and the per-pixel output step. Component: vdp
// (internal to video/; other folders use video/vdp.h).
#pragma once
#include <cstdint>

#include "video/vdp.h"

// A line of 347 pixels that absorbs output while no output line exists, so
// the schedules never test for a missing line.
extern uint32_t dummy_buffer[LINEBUF_SIZE];

// Fetches the two name words of plane A (plane 0, also tests the window) or
// plane B (plane 1) for `column` (0 = the partial column, 2 + 2k = 2-cell
// column k) into col_1/col_2 and the cell row into v_offset.
void read_map_scroll(vdp_context *vdp, uint16_t column, uint32_t plane, uint16_t line,
                     uint16_t base, uint16_t hscroll);
// Decodes the pattern row of name word `col` into eight pixel bytes of `ring`.
void render_map(vdp_context *vdp, uint16_t col, uint8_t *ring, uint8_t position);
// Second plane B pattern row of `column`, then its 16 composed pixels (13 for
// column 0) into compositebuf and layerbuf; moves both ring offsets on.
void render_map_output(vdp_context *vdp, uint16_t column);
// The 14 right-border pixels; moves both ring offsets on.
void draw_right_border(vdp_context *vdp);
// Shadow/highlight decision: winning pixel byte in the low byte, intensity in
// the high byte (0x00 shadow, 0x40 normal, 0x80 highlight); *layer gets its id.
uint16_t composite_highlight(uint8_t *layer, uint8_t sprite, uint8_t plane_a, uint8_t plane_b,
                             uint8_t backdrop);
// The horizontal scroll words of the line (the schedules' slot 0xF4).
void vdp_read_hscroll(vdp_context *vdp);

// Sprite list reset after the last scan step of a line (slot 0): attributes of
// the sprites found are read from the next slots on.
void vdp_sprite_list_reset(vdp_context *vdp, uint8_t draws);
// Sprite line start before the first cell of a line: clears the line buffer
// and the draw-list entries that were not filled for it.
void vdp_sprite_line_start(vdp_context *vdp, int8_t first_slot);
// Scan restart at its fixed slot.
static inline void vdp_sprite_scan_restart(vdp_context *vdp)
{
	vdp->sprite_index = 0x80;
	vdp->slot_counter = 0;
}

// Debug register bits 7-8: the forced layer (0 none).
static inline uint32_t vdp_forced_layer(vdp_context const *vdp)
{
	return (vdp->test_regs[0] >> 7) & 3;
}

// What a composed byte whose colour bits are 0 takes at output: the backdrop
// index, or nothing while a layer is forced (composed 0 then shows CRAM 0).
static inline uint8_t vdp_output_backdrop(vdp_context const *vdp)
{
	return vdp_forced_layer(vdp) ? 0 : (vdp->regs[REG_BG_COLOR] & 0x3F);
}

// The output step for composed pixel p.
static inline void vdp_output_pixel(vdp_context *vdp, uint32_t p, uint8_t backdrop)
{
	uint8_t c = vdp->compositebuf[p];
	if (!(c & 0x3F)) {
		c |= backdrop;
	}
	vdp->output[p] = vdp->colors[c];
}
