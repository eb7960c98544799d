// The Mode 4 renderer of the Master System, Game Gear and the Mega Drive's
// compatibility mode: one resumable slot machine over the 171 access slots of a
// line, with the background fetches, the sprite scan, attribute and pattern
// steps, composition and two output pixels per slot. Component: vdp.
#include "video/vdp.h"

#include <cstring>

// Where a line's pixels go while no output row exists: the schedule then never
// tests for a missing line.
static uint32_t mode4_dummy_line[LINEBUF_SIZE];

enum {
	MODE4_SPRITES_LINE = 8,
	MODE4_SAT_ENTRIES  = 64,
	MODE4_SCAN_DONE    = 64,    // sprite_index once the scan is over
	MODE4_SAT_END      = 0xD0,  // a Y of 208 ends the sprite list
	MODE4_FIRST_PIXEL  = 13,    // compositebuf index of screen pixel 0
	MODE4_LAST_PIXEL   = 268,
	MODE4_LINE_PIXELS  = 283,
	MODE4_LAST_LINE    = 192,
	// register 0
	M4_SHIFT_SPRITES   = 0x08,
	M4_LEFT_BLANK      = 0x20,
	M4_HSCROLL_LOCK    = 0x40,
	M4_VSCROLL_LOCK    = 0x80,
	// register 1
	M4_ZOOM            = 0x01,
	M4_TALL_SPRITES    = 0x02,
};

// Every Mode 4 address is a 14-bit byte address on the VDP's own bus, which
// exchanges address bits 1 and 9 on the way to the RAM; bytes are stored the
// way the data port stores them (see byte_index in vdp_ports.cpp).
static inline uint8_t m4_byte(vdp_context const *vdp, uint32_t address)
{
	return vdp->vram[mode4_address_map[(address ^ 1) & 0x3FFF]];
}

static inline int32_t signed_line(vdp_context const *vdp, uint32_t value)
{
	int32_t v = value & 0xFF;
	return v > vdp->inactive_start ? v - 256 : v;
}

static inline bool zoom_on(vdp_context const *vdp)
{
	return vdp->type != VDP_GENESIS && (vdp->regs[REG_MODE_2] & M4_ZOOM);
}

static inline uint32_t sprite_height(vdp_context const *vdp)
{
	return (vdp->regs[REG_MODE_2] & M4_TALL_SPRITES) ? 16 : 8;
}

static inline uint32_t backdrop_index(vdp_context const *vdp)
{
	return 0xD0 + (vdp->regs[REG_BG_COLOR] & 0x0F);
}

// ---- background -----------------------------------------------------------------------

static inline bool vscroll_locked(vdp_context const *vdp, uint32_t column)
{
	return column >= 24 && (vdp->regs[REG_MODE_1] & M4_VSCROLL_LOCK);
}

static uint32_t scrolled_line(vdp_context const *vdp, uint32_t column, uint32_t line)
{
	return vscroll_locked(vdp, column) ? line : line + vdp->regs[REG_Y_SCROLL];
}

static void read_map_mode4(vdp_context *vdp, uint32_t column, uint32_t line)
{
	uint32_t v = scrolled_line(vdp, column, line) & 0x1FF;
	if (v > 223) {
		v -= 224;
	}
	uint32_t base = (vdp->regs[REG_SCROLL_A] & 0x0E) << 10;
	uint32_t col = (column - (vdp->hscroll_a >> 3)) & 31;
	uint32_t address = base + (v >> 3) * 64 + col * 2;
	vdp->col_1 = m4_byte(vdp, address) | (m4_byte(vdp, address + 1) << 8);
}

static uint32_t tile_row_address(vdp_context const *vdp, uint32_t column, uint32_t line)
{
	uint32_t r = scrolled_line(vdp, column, line) & 7;
	if (vdp->col_1 & 0x400) {
		r = 7 - r;
	}
	return (vdp->col_1 & 0x1FF) * 32 + r * 4;
}

static void fetch_map_mode4(vdp_context *vdp, uint32_t column, uint32_t line)
{
	uint32_t address = tile_row_address(vdp, column, line);
	vdp->fetch_tmp[0] = m4_byte(vdp, address + 1);
	vdp->fetch_tmp[1] = m4_byte(vdp, address);
}

static inline uint32_t chunky_row(uint8_t plane0, uint8_t plane1, uint8_t plane2, uint8_t plane3)
{
	return planar_to_chunky[plane0] | planar_to_chunky[plane1] << 1 | planar_to_chunky[plane2] << 2 |
	       planar_to_chunky[plane3] << 3;
}

static void render_map_mode4(vdp_context *vdp, uint32_t line, uint32_t column)
{
	uint32_t address = tile_row_address(vdp, column, line);
	uint32_t pixels = chunky_row(vdp->fetch_tmp[1], vdp->fetch_tmp[0], m4_byte(vdp, address + 2),
	                             m4_byte(vdp, address + 3));
	uint8_t extra = ((vdp->col_1 & 0x800) ? 0x10 : 0) | ((vdp->col_1 & 0x1000) ? 0x40 : 0);
	bool flip = vdp->col_1 & 0x200;
	uint8_t *ring = vdp->tmp_buf_a;
	uint32_t off = vdp->buf_a_off & 15;
	for (uint32_t i = 0; i < 8; i++) {
		uint32_t shift = flip ? 4 * i : 28 - 4 * i;
		ring[(off + i) & 15] = ((pixels >> shift) & 0xF) | extra;
	}
	vdp->buf_a_off = (off + 8) & 15;

	uint8_t *composed = vdp->compositebuf + MODE4_FIRST_PIXEL + 8 * column;
	uint8_t *layer = vdp->layerbuf + MODE4_FIRST_PIXEL + 8 * column;
	vdp->composite_end = composed + 8;
	if (vdp->state == VDP_STATE_PREPARING || (column == 0 && (vdp->regs[REG_MODE_1] & M4_LEFT_BLANK))) {
		memset(composed, backdrop_index(vdp), 8);
		memset(layer, 0, 8);
		return;
	}
	uint32_t fine = vdp->hscroll_a & 7;
	uint8_t const *sprites = vdp->linebuf + 8 * column + ((vdp->regs[REG_MODE_1] & M4_SHIFT_SPRITES) ? 8 : 0);
	for (uint32_t i = 0; i < 8; i++) {
		uint8_t b = ring[(8 * column + 8 + i - fine) & 15];
		// The line buffer may hold another mode's bytes after a mode switch
		// in mid-line: only the colour nibble is a Mode 4 sprite pixel.
		uint8_t s = sprites[i] & 0x0F;
		if ((b & 0x4F) <= 0x40 && s) {
			composed[i] = 0xC0 + (s | 0x10);
			layer[i] = 4;
		} else {
			composed[i] = 0xC0 + (b & 0x1F);
			layer[i] = (b & 0x1F) ? 1 : 0;
		}
	}
}

// ---- sprites --------------------------------------------------------------------------

// Two SAT entries per call, testing them against the current line; the sprites
// found are drawn on the next one.
static void scan_sprite_table_mode4(vdp_context *vdp)
{
	if (vdp->sprite_index >= MODE4_SAT_ENTRIES) {
		return;
	}
	int32_t line = signed_line(vdp, vdp->vcounter);
	uint32_t h = sprite_height(vdp);
	int32_t test_height = (int32_t)(zoom_on(vdp) ? 2 * h : h);
	uint32_t sat = (vdp->regs[REG_SAT] & 0x7E) << 7;
	for (uint32_t n = vdp->sprite_index; n < vdp->sprite_index + 2u && n < MODE4_SAT_ENTRIES; n++) {
		uint8_t y = m4_byte(vdp, sat + n);
		if (y == MODE4_SAT_END) {
			vdp->sprite_index = MODE4_SCAN_DONE;
			return;
		}
		int32_t top = signed_line(vdp, y);
		if (line < top || line >= top + test_height) {
			continue;
		}
		if (vdp->slot_counter == 0 || vdp->slot_counter > MODE4_SPRITES_LINE) {
			vdp->flags |= FLAG_SPRITE_OVERFLOW;
			vdp->sprite_index = MODE4_SCAN_DONE;
			return;
		}
		vdp->slot_counter--;
		sprite_info &info = vdp->sprite_info_list[vdp->slot_counter];
		info.size = (uint8_t)h;
		info.index = (uint8_t)n;
		info.y = (int16_t)top;
	}
	vdp->sprite_index = vdp->sprite_index + 2u >= MODE4_SAT_ENTRIES ? MODE4_SCAN_DONE : vdp->sprite_index + 2;
}

static void read_sprite_x_mode4(vdp_context *vdp)
{
	int32_t i = vdp->cur_slot;
	if (i < vdp->slot_counter || i >= MODE4_SPRITES_LINE || vdp->sprite_draws == 0 ||
	    vdp->sprite_draws > MODE4_SPRITES_LINE) {
		return;
	}
	sprite_info const &info = vdp->sprite_info_list[i];
	uint32_t sat = (vdp->regs[REG_SAT] & 0x7E) << 7;
	uint32_t x = m4_byte(vdp, sat + 0x80 + 2 * (info.index & 63));
	uint32_t pattern = m4_byte(vdp, sat + 0x81 + 2 * (info.index & 63));
	if (vdp->regs[REG_MODE_2] & M4_TALL_SPRITES) {
		pattern &= ~1u;
	}
	int32_t row = signed_line(vdp, vdp->vcounter) - info.y;
	if (zoom_on(vdp)) {
		row >>= 1;
	}
	uint32_t base = (vdp->regs[REG_STILE_BASE] & 0x04) ? 0x2000 : 0;
	vdp->sprite_draws--;
	sprite_draw &d = vdp->sprite_draw_list[vdp->sprite_draws];
	d.address = (uint16_t)((base + pattern * 32 + (uint32_t)(row & 15) * 4) & 0x3FFF);
	d.x_pos = (int16_t)x;
	vdp->cur_slot = (int8_t)(i - 1);
}

// The draw cursor counts down from entry 7 to -1; only entries that the
// attribute steps filled (sprite_draws and up) are drawn.
static inline bool draw_cursor_valid(vdp_context const *vdp)
{
	int32_t i = (int8_t)vdp->sprite_index;
	return i >= 0 && i < MODE4_SPRITES_LINE && i >= vdp->sprite_draws;
}

static void fetch_sprite_pattern_mode4(vdp_context *vdp)
{
	if (!draw_cursor_valid(vdp)) {
		return;
	}
	uint32_t address = vdp->sprite_draw_list[vdp->sprite_index].address;
	vdp->fetch_tmp[0] = m4_byte(vdp, address + 1);
	vdp->fetch_tmp[1] = m4_byte(vdp, address);
}

static void render_sprite_cells_mode4(vdp_context *vdp)
{
	if (!draw_cursor_valid(vdp)) {
		return;
	}
	uint32_t i = vdp->sprite_index;
	sprite_draw const &d = vdp->sprite_draw_list[i];
	bool zoom = false;
	if (vdp->type == VDP_SMS1) {
		// The first Master System VDP widens only the first four sprites of a line.
		zoom = i > 3 && (vdp->regs[REG_MODE_2] & M4_ZOOM);
	} else if (vdp->type != VDP_GENESIS) {
		zoom = vdp->regs[REG_MODE_2] & M4_ZOOM;
	}
	uint32_t pixels = chunky_row(vdp->fetch_tmp[1], vdp->fetch_tmp[0], m4_byte(vdp, d.address + 2u),
	                             m4_byte(vdp, d.address + 3u));
	bool shifted = vdp->regs[REG_MODE_1] & M4_SHIFT_SPRITES;
	uint32_t x = (uint32_t)d.x_pos & 0xFF;
	for (uint32_t p = 0; p < 8; p++, x += zoom ? 2 : 1) {
		uint8_t color = (pixels >> (28 - 4 * p)) & 0xF;
		if (!color) {
			continue;
		}
		for (uint32_t k = 0; k < (zoom ? 2u : 1u); k++) {
			uint32_t pos = x + k;
			if (!vdp->linebuf[pos]) {
				vdp->linebuf[pos] = color;
			} else if (shifted ? pos > 8 : pos < 256) {
				vdp->flags2 |= FLAG2_SPRITE_COLLIDE;
			}
		}
	}
	vdp->sprite_index = (uint8_t)(i - 1);
}

// Sprite state another renderer left behind (a mode switch in mid-line) is
// dropped when it lies outside what this schedule can produce: no sprites are
// found or drawn until the next scan restarts cleanly.
static void mode4_sprite_guard(vdp_context *vdp)
{
	// The draw cursor is set in slot 0x88 and the scan restarts in slot 0xFD,
	// so the slots between see the cursor (7 down to -1), the others the scan
	// index (0-64, or the finished cursor before slot 0xFD).
	bool draw_phase = vdp->hslot > 0x88 && vdp->hslot <= 0xFC;
	int32_t index = draw_phase ? (int8_t)vdp->sprite_index : vdp->sprite_index;
	bool index_ok = draw_phase ? (index >= -1 && index < MODE4_SPRITES_LINE)
	                           : (index <= MODE4_SCAN_DONE || index == 0xFF);
	if (index_ok && vdp->slot_counter <= MODE4_SPRITES_LINE && vdp->sprite_draws <= MODE4_SPRITES_LINE &&
	    vdp->cur_slot >= -1 && vdp->cur_slot < MODE4_SPRITES_LINE) {
		return;
	}
	vdp->slot_counter = MODE4_SPRITES_LINE;
	vdp->sprite_draws = MODE4_SPRITES_LINE;
	vdp->cur_slot = -1;
	vdp->sprite_index = draw_phase ? 0xFF : MODE4_SCAN_DONE;
	memset(vdp->linebuf, 0, sizeof(vdp->linebuf));
}

// ---- the line schedule ----------------------------------------------------------------

enum slot_access : uint8_t {
	A_NONE, A_SCAN, A_EXTERNAL, A_NAME, A_PATTERN1, A_PATTERN2, A_ATTRIBUTE, A_SPRITE1, A_SPRITE2,
};

// Access of every slot of the line in counting order; columns are derived
// from the slot (slot 4c+5 name, 4c+7 and 4c+8 the pattern fetches).
static slot_access mode4_access[256];
static bool mode4_table_done;

static void build_mode4_table()
{
	for (uint32_t s = 0; s < 256; s++) {
		slot_access a = A_NONE;
		if (s <= 0x04 || s >= 0xFD) {
			a = A_SCAN;
		} else if (s <= 0x84) {
			uint32_t c = (s - 5) / 4;
			switch ((s - 5) & 3) {
			case 0: a = A_NAME; break;
			case 1: a = (c & 3) ? A_SCAN : A_EXTERNAL; break;
			case 2: a = A_PATTERN1; break;
			case 3: a = A_PATTERN2; break;
			}
		} else if (s <= 0x88 || (s >= 0xEA && s <= 0xEE) || s == 0xFB || s == 0xFC) {
			a = A_EXTERNAL;
		}
		mode4_access[s] = a;
	}
	static uint8_t const attribute[] = {0x89, 0x8A, 0x8F, 0x90, 0xEF, 0xF0, 0xF5, 0xF6};
	static uint8_t const pattern1[] = {0x8B, 0x8D, 0x91, 0x93, 0xF1, 0xF3, 0xF7, 0xF9};
	static uint8_t const pattern2[] = {0x8C, 0x8E, 0x92, 0xE9, 0xF2, 0xF4, 0xF8, 0xFA};
	for (uint32_t k = 0; k < 8; k++) {
		mode4_access[attribute[k]] = A_ATTRIBUTE;
		mode4_access[pattern1[k]] = A_SPRITE1;
		mode4_access[pattern2[k]] = A_SPRITE2;
	}
	mode4_table_done = true;
}

static inline void output_pair(vdp_context *vdp, uint32_t slot)
{
	uint32_t border = vdp->colors[backdrop_index(vdp)];
	for (uint32_t p = 2 * (slot - 6); p < 2 * (slot - 6) + 2 && p < MODE4_LINE_PIXELS; p++) {
		vdp->output[p] = (p < MODE4_FIRST_PIXEL || p > MODE4_LAST_PIXEL) ? border : vdp->colors[vdp->compositebuf[p]];
	}
}

void vdp_h32_mode4(vdp_context *vdp, uint32_t target)
{
	if (!mode4_table_done) {
		build_mode4_table();
	}
	uint8_t slot = vdp->hslot;
	if (slot > 0x93 && slot < 0xE9) {
		vdp->hslot++;
		vdp->cycles += 20;
		return;
	}
	mode4_sprite_guard(vdp);
	if (!vdp->output) {
		vdp->output = mode4_dummy_line;
	}
	do {
		slot = vdp->hslot;
		uint32_t line = vdp->vcounter;
		switch (mode4_access[slot]) {
		case A_SCAN:
			if (slot == 0xFD) {
				vdp->sprite_index = 0;
				vdp->slot_counter = MODE4_SPRITES_LINE;
			}
			scan_sprite_table_mode4(vdp);
			break;
		case A_EXTERNAL:
			external_slot(vdp);
			break;
		case A_NAME:
			read_map_mode4(vdp, (slot - 5) / 4, line);
			break;
		case A_PATTERN1:
			fetch_map_mode4(vdp, (slot - 5) / 4, line);
			break;
		case A_PATTERN2:
			render_map_mode4(vdp, line, (slot - 5) / 4);
			break;
		case A_ATTRIBUTE:
			read_sprite_x_mode4(vdp);
			break;
		case A_SPRITE1:
			fetch_sprite_pattern_mode4(vdp);
			break;
		case A_SPRITE2:
			render_sprite_cells_mode4(vdp);
			break;
		case A_NONE:
			break;
		}
		if (slot == 0x04) {
			vdp->buf_a_off = 8;
			memset(vdp->tmp_buf_a, 0, 8);
		} else if (slot == 0x88) {
			memset(vdp->linebuf, 0, sizeof(vdp->linebuf));
			vdp->cur_slot = 7;
			vdp->sprite_index = 7;
			vdp->sprite_draws = MODE4_SPRITES_LINE;
		} else if (slot == 0xFC) {
			bool locked = (vdp->regs[REG_MODE_1] & M4_HSCROLL_LOCK) && vdp->vcounter <= 15;
			vdp->hscroll_a = locked ? 0 : vdp->regs[REG_X_SCROLL];
		}
		if (slot >= 0x06 && slot <= 0x93) {
			output_pair(vdp, slot);
		}
		if (slot == 0x93) {
			vdp->composite_end = nullptr;
			advance_output_line(vdp);
			if (!vdp->output) {
				vdp->output = mode4_dummy_line;
			}
		}
		if (vdp->flags & FLAG_DMA_RUN) {
			run_dma_src(vdp, -1);
		}
		vdp->cycles += 20;
		vdp->hslot = slot == 0x93 ? 0xE9 : (uint8_t)(slot + 1);
		if (slot == 0xF7) {
			vdp_advance_line(vdp);
			if (vdp->vcounter == MODE4_LAST_LINE) {
				break;
			}
		}
	} while (vdp->cycles < target);
	if (vdp->output == mode4_dummy_line) {
		vdp->output = nullptr;
	}
}
