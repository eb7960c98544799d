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

// ---- slot steps shared by the H40 and H32 schedules ------------------------

// Sprite cell draw and sprite table scan, the pair most border slots do.
static inline void cells_and_scan(vdp_context *vdp)
{
	render_sprite_cells(vdp);
	scan_sprite_table(vdp, vdp->vcounter);
}

// Plane A and plane B name fetches of `column`.
static inline void read_name_a(vdp_context *vdp, uint16_t column)
{
	read_map_scroll(vdp, column, 0, vdp->vcounter, (vdp->regs[REG_SCROLL_A] << 10) & 0xE000, vdp->hscroll_a);
}

static inline void read_name_b(vdp_context *vdp, uint16_t column)
{
	read_map_scroll(vdp, column, 1, vdp->vcounter, (vdp->regs[REG_SCROLL_B] << 13) & 0xFFFF, vdp->hscroll_b);
}

// Border garbage of the last pattern fetch into the plane A or B ring, first
// (half 0) or second (half 8) eight pixels.
static inline void garbage_a(vdp_context *vdp, uint8_t half)
{
	render_border_garbage(vdp, vdp->last_fetch_address, vdp->tmp_buf_a, vdp->buf_a_off + half,
	                      half ? vdp->col_2 : vdp->col_1);
}

static inline void garbage_b(vdp_context *vdp, uint8_t half)
{
	render_border_garbage(vdp, vdp->last_fetch_address, vdp->tmp_buf_b, vdp->buf_b_off + half,
	                      half ? vdp->col_2 : vdp->col_1);
}

// Full-screen vertical scroll is latched once a line, from VSRAM 0 and 1.
static inline void latch_full_vscroll(vdp_context *vdp)
{
	if (!(vdp->regs[REG_MODE_3] & BIT_VSCROLL)) {
		vdp->vscroll_latch[0] = vdp->vsram[0];
		vdp->vscroll_latch[1] = vdp->vsram[1];
	}
}

// Both pattern rings move on by one 2-cell column before the partial column
// of the next line is fetched.
static inline void advance_rings(vdp_context *vdp)
{
	vdp->buf_a_off = (vdp->buf_a_off + 16) & 31;
	vdp->buf_b_off = (vdp->buf_b_off + 16) & 31;
}

// The output line advance after the last pixel of a line.
static inline void next_output_line(vdp_context *vdp)
{
	vdp->composite_end = nullptr;
	advance_output_line(vdp);
	if (!vdp->output) {
		vdp->output = dummy_buffer;
	}
}
