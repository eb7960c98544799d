// The Sega CD's graphics chip: renders a rotated and scaled view of a stamp
// map into a cell-layout image buffer, both in Word RAM, one trace vector per
// line. Component: cd_graphics.
#include "segacd/segacd.h"

#include <cstdio>

// Gate registers of the chip and the bits it reads.
enum {
	GFX_REG_MEM_MODE    = 1,      // bits 4-3: Word RAM priority mode
	GFX_REG_STAMP_SIZE  = 44,     // 15 busy, 2 large map, 1 32x32 stamps, 0 repeat
	GFX_REG_MAP_BASE    = 45,
	GFX_REG_CELL_HEIGHT = 46,     // image buffer height in cells, minus one
	GFX_REG_IMAGE_START = 47,
	GFX_REG_OFFSET      = 48,     // bits 5-3 vertical dot offset, 2-0 horizontal
	GFX_REG_WIDTH       = 49,     // dots per line
	GFX_REG_HEIGHT      = 50,     // lines still to draw
	GFX_REG_TRACE_BASE  = 51,     // advances by 2 per line

	GFX_BUSY            = 0x8000,
	GFX_LARGE_MAP       = 4,
	GFX_STAMP_32        = 2,
	GFX_REPEAT          = 1,

	GFX_WORD_MASK       = SCD_WORD_RAM_SIZE / 2 - 1,   // Word RAM word index
	GFX_POS_MASK        = 0xFFFFFF,                    // 13.11 positions and steps
};

// Cost in Sega CD cycles of each step (state 0-3 read the trace vector, 4-7
// fetch up to four source pixels, 8 draws them).
static uint8_t const step_cycles[9] = {12, 8, 8, 8, 8, 8, 8, 8, 4};

// The chip reaches all of Word RAM and nothing beyond it: every index is
// wrapped, so no register value or restored state can address outside it.
static uint16_t *word_at(segacd_context *segacd, uint32_t index)
{
	return reinterpret_cast<uint16_t *>(segacd->word_ram) + (index & GFX_WORD_MASK);
}

static uint16_t reg(segacd_context *segacd, int r)
{
	return segacd->gate_regs[r];
}

// Sizes are read through the masks the gate array stores them with, so that
// a restored register file cannot stretch a line beyond 16-bit dot counts.
static uint32_t dot_offset(segacd_context *segacd)
{
	return reg(segacd, GFX_REG_OFFSET) & 7;
}

static uint32_t line_end(segacd_context *segacd)
{
	return dot_offset(segacd) + (reg(segacd, GFX_REG_WIDTH) & 0x1FF);
}

static uint32_t lines_left(segacd_context *segacd)
{
	return reg(segacd, GFX_REG_HEIGHT) & 0xFF;
}

static uint16_t trace_word(segacd_context *segacd, uint32_t k)
{
	return *word_at(segacd, 2u * reg(segacd, GFX_REG_TRACE_BASE) + k);
}

static uint32_t sign_extend_step(uint16_t word)
{
	return uint32_t(int32_t(int16_t(word))) & GFX_POS_MASK;
}

// The source pixel under the current trace position; the position then moves
// on by one step.
static uint8_t fetch_pixel(segacd_context *segacd)
{
	uint32_t x = segacd->graphics_x, y = segacd->graphics_y;
	segacd->graphics_x = (x + segacd->graphics_dx) & GFX_POS_MASK;
	segacd->graphics_y = (y + segacd->graphics_dy) & GFX_POS_MASK;

	uint16_t const size  = reg(segacd, GFX_REG_STAMP_SIZE);
	bool const     big   = size & GFX_STAMP_32;
	bool const     large = size & GFX_LARGE_MAP;
	uint32_t const shift = big ? 5 : 4;
	uint32_t const side  = big ? 32 : 16;
	uint32_t const map_side = (large ? 4096 : 256) >> shift;
	uint32_t const px = (x >> 11) & 0xFFFF, py = (y >> 11) & 0xFFFF;
	uint32_t sx = px >> shift, sy = py >> shift;
	if (sx >= map_side || sy >= map_side) {
		if (!(size & GFX_REPEAT)) {
			return 0;
		}
		sx %= map_side;
		sy %= map_side;
	}

	// The base is aligned to the map's own size.
	static uint16_t const base_mask[2][2] = {{0xFF80, 0xFFE0}, {0x8000, 0xE000}};
	uint32_t const base  = 2u * (reg(segacd, GFX_REG_MAP_BASE) & base_mask[large][big]);
	uint16_t const entry = *word_at(segacd, base + sy * map_side + sx);
	uint32_t const stamp = entry & (big ? 0x7FC : 0x7FF);
	if (!stamp) {
		return 0;
	}

	uint32_t lx = px & (side - 1), ly = py & (side - 1);
	if (entry & 0x8000) {
		lx = side - 1 - lx;
	}
	uint32_t u, v;
	switch ((entry >> 13) & 3) {
	case 0:  u = lx;            v = ly;            break;
	case 1:  u = side - 1 - ly; v = lx;            break;
	case 2:  u = side - 1 - lx; v = side - 1 - ly; break;
	default: u = ly;            v = side - 1 - lx; break;
	}
	// Stamps are stored as columns of 8-dot-wide cells, two words per row.
	uint16_t const word = *word_at(segacd, stamp * 64 + (u >> 3) * 2 * side + 2 * v + ((u >> 2) & 1));
	return (word >> (12 - 4 * (u & 3))) & 0xF;
}

static void draw_pixel(segacd_context *segacd, uint32_t x, uint8_t pixel)
{
	uint32_t const column_words = 16u * ((reg(segacd, GFX_REG_CELL_HEIGHT) & 0x1F) + 1);
	uint16_t *word = word_at(segacd, 2u * (reg(segacd, GFX_REG_IMAGE_START) + segacd->graphics_row)
	                                   + ((x >> 2) & 1) + column_words * (x >> 3));
	uint32_t const shift = 12 - 4 * (x & 3);
	uint8_t const  old   = (*word >> shift) & 0xF;
	pixel &= 0xF;
	switch ((reg(segacd, GFX_REG_MEM_MODE) >> 3) & 3) {
	case 0:                                          break;   // always
	case 1: if (!pixel || old) { return; }           break;   // only over an empty dot
	case 2: if (!pixel) { return; }                  break;   // only a set dot
	default: return;                                          // never
	}
	*word = uint16_t((*word & ~(0xF << shift)) | pixel << shift);
}

static void end_line(segacd_context *segacd)
{
	segacd->graphics_state = 0;
	segacd->gate_regs[GFX_REG_HEIGHT]--;
	segacd->gate_regs[GFX_REG_TRACE_BASE] += 2;
	segacd->graphics_row++;
}

// One step of the state machine; returns its cost.
static uint32_t graphics_step(segacd_context *segacd)
{
	uint8_t const  state = segacd->graphics_state;
	uint32_t const end   = line_end(segacd);
	uint32_t const dot   = segacd->graphics_dot;
	switch (state) {
	case 0:
		segacd->graphics_x   = uint32_t(trace_word(segacd, 0)) << 8;
		segacd->graphics_dot = uint16_t(dot_offset(segacd));
		break;
	case 1:
		segacd->graphics_y = uint32_t(trace_word(segacd, 1)) << 8;
		break;
	case 2:
		segacd->graphics_dx = sign_extend_step(trace_word(segacd, 2));
		break;
	case 3:
		segacd->graphics_dy = sign_extend_step(trace_word(segacd, 3));
		break;
	case 4: case 5: case 6: case 7: {
		// A zero width leaves no dot to fetch for: the line ends here instead
		// of running on past its end through the image buffer.
		if (dot >= end) {
			end_line(segacd);
			return step_cycles[8];
		}
		uint32_t const k = state - 4u;
		segacd->graphics_pixels[k] = fetch_pixel(segacd);
		// A group stops at a multiple of 4 dots or at the line end.
		bool const last = state == 7 || ((dot + k + 1) & 3) == 0 || dot + k + 1 >= end;
		segacd->graphics_state = last ? 8 : state + 1;
		return step_cycles[state];
	}
	case 8: {
		uint32_t x = dot;
		for (int i = 0; i < 4 && x < end; i++) {
			draw_pixel(segacd, x, segacd->graphics_pixels[i]);
			x++;
			if (!(x & 3)) {
				break;
			}
		}
		segacd->graphics_dot = uint16_t(x);
		if (x >= end) {
			end_line(segacd);
		} else {
			segacd->graphics_state = 4;
		}
		return step_cycles[8];
	}
	default:
		// Only a damaged saved state gets here: start the line again.
		segacd->graphics_state = 0;
		return step_cycles[8];
	}
	segacd->graphics_state = state + 1;
	return step_cycles[state];
}

void cd_graphics_init(segacd_context *segacd)
{
	segacd->graphics_int_cycle = SCD_NO_CYCLE;
}

void cd_graphics_start(segacd_context *segacd)
{
	uint16_t &size = segacd->gate_regs[GFX_REG_STAMP_SIZE];
	if (size & GFX_BUSY) {
		printf("graphics start ignored @ %u\n", segacd->graphics_cycle);
		return;
	}
	segacd->graphics_state = 0;
	size |= GFX_BUSY;
	segacd->graphics_row = uint8_t((reg(segacd, GFX_REG_OFFSET) >> 3) & 7);
	uint32_t const h = dot_offset(segacd);
	uint32_t const width = reg(segacd, GFX_REG_WIDTH) & 0x1FF;
	segacd->graphics_int_cycle = segacd->graphics_cycle + lines_left(segacd) * (36 * (width + h) + 8 * h + 16);
}

void cd_graphics_run(segacd_context *segacd, uint32_t target)
{
	if (segacd->graphics_cycle >= target) {
		return;
	}
	uint16_t &size = segacd->gate_regs[GFX_REG_STAMP_SIZE];
	if (!(size & GFX_BUSY)) {
		segacd->graphics_cycle = target;
		return;
	}
	while (segacd->graphics_cycle < target) {
		if (!lines_left(segacd)) {
			// All lines drawn: the operation still lasts until its end time.
			segacd->graphics_cycle += (target - segacd->graphics_cycle + 3) & ~3u;
			break;
		}
		segacd->graphics_cycle += graphics_step(segacd);
	}
	if (segacd->graphics_cycle >= segacd->graphics_int_cycle) {
		size &= ~GFX_BUSY;
	}
}
