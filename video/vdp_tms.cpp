// The TMS9918A renderer: Graphics I, Graphics II, Multicolor and Text, as two
// resumable slot machines over the 171 access slots of a line, with the sprite
// scan, the four sprite shift registers and direct pixel output. Serves the
// SG-1000, SC-3000, ColecoVision and the legacy modes of the Master System and
// Game Gear. Component: vdp.
#include "video/vdp.h"

#include <cstring>

enum {
	TMS_SPRITES_LINE = 4,
	TMS_SAT_ENTRIES  = 32,
	TMS_SAT_END      = 0xD0,
	TMS_LAST_LINE    = 192,
	// register 0
	TMS_M3           = 0x02,
	// register 1
	TMS_MAGNIFY      = 0x01,
	TMS_LARGE        = 0x02,
	TMS_M2           = 0x08,
	TMS_M1           = 0x10,
};

static inline uint8_t tms_byte(vdp_context const *vdp, uint32_t address)
{
	return vdp->vram[mode4_address_map[(address ^ 1) & 0x3FFF]];
}

static inline bool m3(vdp_context const *vdp) { return vdp->regs[REG_MODE_1] & TMS_M3; }
static inline bool multicolor(vdp_context const *vdp) { return vdp->regs[REG_MODE_2] & TMS_M2; }
static inline bool magnified(vdp_context const *vdp) { return vdp->regs[REG_MODE_2] & TMS_MAGNIFY; }

// The first Master System VDP and the TMS9918A itself decode the Graphics II
// table registers with their mask bits; the later VDPs ignore them.
static inline bool masked_tables(vdp_context const *vdp)
{
	return vdp->type == VDP_SMS1 || vdp->type == VDP_TMS9918A;
}

static uint32_t tms_map_color(vdp_context const *vdp, uint8_t n)
{
	n &= 0xF;
	if (vdp->type == VDP_GAMEGEAR) {
		return vdp->colors[VDP_MODE4_COLORS + 16 + n];
	}
	return vdp->color_map[0x101 | ((n & 7) << 1) | ((n & 8) << 2)];
}

// ---- background fetches ----------------------------------------------------------------

static void tms_fetch_pattern_name(vdp_context *vdp, uint32_t column, bool text)
{
	uint32_t base = (vdp->regs[REG_SCROLL_A] & 0x0F) << 10;
	uint32_t row = (vdp->vcounter & 0xFF) >> 3;
	vdp->col_1 = tms_byte(vdp, base + row * (text ? 40 : 32) + column);
}

static void tms_fetch_color(vdp_context *vdp)
{
	uint32_t reg3 = vdp->regs[REG_WINDOW];
	if (!m3(vdp)) {
		vdp->col_2 = tms_byte(vdp, reg3 * 64 + (vdp->col_1 >> 3));
		return;
	}
	uint32_t third_mask = 0x1800, name_mask = 0x7F8;
	if (masked_tables(vdp)) {
		third_mask = ((reg3 >> 5) & 3) << 11;
		name_mask = ((reg3 & 0x1F) << 6) | 0x38;
	}
	uint32_t line = vdp->vcounter;
	uint32_t address = ((reg3 & 0x80) << 6) | ((line << 5) & third_mask) | ((vdp->col_1 << 3) & name_mask) | (line & 7);
	vdp->col_2 = tms_byte(vdp, address);
}

static void tms_fetch_pattern_value(vdp_context *vdp, bool text)
{
	bool multi = !text && multicolor(vdp);
	uint32_t reg4 = vdp->regs[REG_SCROLL_B];
	uint32_t line = vdp->vcounter & 0xFF;
	uint32_t row = multi ? (line >> 2) & 7 : line & 7;
	uint32_t address = vdp->col_1 * 8 + row;
	if (m3(vdp)) {
		uint32_t third_mask = masked_tables(vdp) ? (reg4 & 3) << 11 : 0x1800;
		address |= ((reg4 & 4) << 11) | (((line >> 6) << 11) & third_mask);
	} else {
		address += (reg4 & 7) << 11;
	}
	uint8_t value = tms_byte(vdp, address);
	if (multi) {
		vdp->tmp_buf_b[0] = value;
		vdp->tmp_buf_a[0] = 0xF0;
	} else {
		vdp->tmp_buf_a[0] = value;
		vdp->tmp_buf_b[0] = (uint8_t)vdp->col_2;
	}
}

// ---- sprites ----------------------------------------------------------------------------

static inline uint32_t sat_base(vdp_context const *vdp)
{
	return (vdp->regs[REG_SAT] & 0x7F) << 7;
}

static inline uint32_t sprite_size(vdp_context const *vdp)
{
	uint32_t h = (vdp->regs[REG_MODE_2] & TMS_LARGE) ? 16 : 8;
	return magnified(vdp) ? 2 * h : h;
}

// The row of a sprite whose Y byte is `y` on the line after the current one.
// The chip shows a sprite one line below its Y value (Y = 255 puts its first
// row on line 0), the same as Mode 4 does.
static inline uint32_t sprite_row(vdp_context const *vdp, uint32_t y)
{
	return ((vdp->vcounter & 0xFF) - y) & 0xFF;
}

static void tms_sprite_scan(vdp_context *vdp)
{
	if (vdp->sprite_draws > TMS_SPRITES_LINE || vdp->sprite_index >= TMS_SAT_ENTRIES) {
		return;
	}
	uint32_t i = vdp->sprite_index;
	uint8_t y = tms_byte(vdp, sat_base(vdp) + i * 4);
	if (y == TMS_SAT_END) {
		vdp->sprite_index = TMS_SAT_ENTRIES;
		return;
	}
	if (sprite_row(vdp, y) < sprite_size(vdp)) {
		vdp->sprite_info_list[vdp->sprite_draws].index = (uint8_t)i;
		vdp->sprite_draws++;
		if (vdp->sprite_draws > TMS_SPRITES_LINE) {
			vdp->flags |= FLAG_SPRITE_OVERFLOW;
			return;
		}
	}
	vdp->sprite_index++;
}

// Index of the sprite whose fetch step runs now, or -1 when there is none.
static inline int32_t fetch_entry(vdp_context const *vdp)
{
	uint32_t a = vdp->sprite_index;
	return (a < TMS_SPRITES_LINE && a < vdp->sprite_draws) ? (int32_t)a : -1;
}

static inline uint32_t sat_entry_address(vdp_context const *vdp, int32_t a)
{
	return sat_base(vdp) + (vdp->sprite_info_list[a].index & 31) * 4;
}

static void tms_sprite_vert(vdp_context *vdp)
{
	int32_t a = fetch_entry(vdp);
	if (a >= 0) {
		vdp->sprite_info_list[a].y = tms_byte(vdp, sat_entry_address(vdp, a));
	}
}

static void tms_sprite_horiz(vdp_context *vdp)
{
	int32_t a = fetch_entry(vdp);
	if (a >= 0) {
		vdp->sprite_draw_list[a].x_pos = tms_byte(vdp, sat_entry_address(vdp, a) + 1);
	}
}

static void tms_sprite_name(vdp_context *vdp)
{
	int32_t a = fetch_entry(vdp);
	if (a < 0) {
		return;
	}
	uint32_t name = tms_byte(vdp, sat_entry_address(vdp, a) + 2);
	uint32_t row = sprite_row(vdp, (uint8_t)vdp->sprite_info_list[a].y);
	if (magnified(vdp)) {
		row >>= 1;
	}
	uint32_t base = (vdp->regs[REG_STILE_BASE] & 7) << 11;
	vdp->sprite_draw_list[a].address = (uint16_t)((base + name * 8 + row) & 0x3FFF);
}

static void tms_sprite_tag(vdp_context *vdp)
{
	int32_t a = fetch_entry(vdp);
	if (a < 0) {
		return;
	}
	uint8_t tag = tms_byte(vdp, sat_entry_address(vdp, a) + 3);
	sprite_draw &d = vdp->sprite_draw_list[a];
	d.pal_priority = tag & 0x0F;
	if (tag & 0x80) {
		d.x_pos -= 32;   // early clock
	}
	vdp->col_1 = 0;
}

static void tms_sprite_pattern1(vdp_context *vdp)
{
	int32_t a = fetch_entry(vdp);
	if (a < 0) {
		return;
	}
	sprite_draw &d = vdp->sprite_draw_list[a];
	vdp->col_1 = (uint16_t)(tms_byte(vdp, d.address) << 8);
	d.address = (uint16_t)(d.address + 16);
}

static void tms_sprite_pattern2(vdp_context *vdp)
{
	int32_t a = fetch_entry(vdp);
	if (a < 0) {
		return;
	}
	sprite_draw &d = vdp->sprite_draw_list[a];
	if (vdp->regs[REG_MODE_2] & TMS_LARGE) {
		vdp->col_1 |= tms_byte(vdp, d.address);
	}
	d.address = vdp->col_1;
	vdp->sprite_index++;
}

// After the last fetch step: a shift register that no sprite loaded for the
// next line is emptied, or the bits a sprite at the right edge had left over
// would show again on every later line.
static void tms_sprite_fetch_end(vdp_context *vdp)
{
	uint32_t loaded = vdp->sprite_draws < TMS_SPRITES_LINE ? vdp->sprite_draws : (uint32_t)TMS_SPRITES_LINE;
	for (uint32_t a = loaded; a < TMS_SPRITES_LINE; a++) {
		vdp->sprite_draw_list[a].address = 0;
	}
}

// One pixel clock of the four shift registers; returns the colour of the
// sprite pixel (0 none). Two set pixels at one position collide whatever their
// colours: the chip compares pattern bits, transparent sprites included.
static uint8_t tms_sprite_clock(vdp_context *vdp, uint32_t k)
{
	int32_t p = vdp->hslot < 148 ? 2 * vdp->hslot - 8 + (int32_t)k : 2 * vdp->hslot - 520 + (int32_t)k;
	bool mag = magnified(vdp);
	bool seen = false;
	uint8_t color = 0;
	for (uint32_t a = 0; a < TMS_SPRITES_LINE; a++) {
		sprite_draw &d = vdp->sprite_draw_list[a];
		if (d.x_pos > p) {
			continue;
		}
		if (d.address & 0x8000) {
			if (seen) {
				vdp->flags2 |= FLAG2_SPRITE_COLLIDE;
			}
			seen = true;
			if (!color) {
				color = d.pal_priority & 0x0F;
			}
		}
		if (!mag || ((p - d.x_pos) & 1)) {
			d.address = (uint16_t)(d.address << 1);
		}
	}
	return color;
}

// ---- pixels --------------------------------------------------------------------------------

// Output pixel positions of slot s: 2s + 5 and 2s + 6 up to slot 0x8A; the
// slots 0xFD-0xFF before the line change draw pixels 0-4.
static inline int32_t first_pixel(uint8_t slot)
{
	switch (slot) {
	case 0xFD: return 0;
	case 0xFE: return 1;
	case 0xFF: return 3;
	default: return 2 * slot + 5;
	}
}

static void tms_border(vdp_context *vdp)
{
	uint8_t slot = vdp->hslot;
	bool text = vdp->regs[REG_MODE_2] & TMS_M1;
	if (!text && (slot < 0x84 || slot > 0xE0)) {
		tms_sprite_clock(vdp, 0);
		tms_sprite_clock(vdp, 1);
	}
	if (vdp->output && (slot <= 0x8A || slot >= 0xFD)) {
		uint32_t color = tms_map_color(vdp, vdp->regs[REG_BG_COLOR]);
		int32_t p = first_pixel(slot);
		vdp->output[p] = color;
		if (slot != 0xFD) {
			vdp->output[p + 1] = color;
		}
	}
	if (slot == 0x8A) {
		advance_output_line(vdp);
	}
}

static void tms_composite(vdp_context *vdp, bool text)
{
	if (vdp->state == VDP_STATE_PREPARING) {
		tms_border(vdp);
		return;
	}
	uint8_t backdrop = vdp->regs[REG_BG_COLOR] & 0x0F;
	uint8_t fg, bg;
	if (text) {
		fg = vdp->regs[REG_BG_COLOR] >> 4;
		bg = backdrop;
	} else {
		fg = vdp->tmp_buf_b[0] >> 4;
		bg = vdp->tmp_buf_b[0] & 0x0F;
		if (!bg) {
			bg = backdrop;
		}
	}
	for (uint32_t k = 0; k < 2; k++) {
		// Text mode has no sprites: its lines neither scan nor load them.
		uint8_t sc = text ? 0 : tms_sprite_clock(vdp, k);
		uint8_t pattern = vdp->tmp_buf_a[0];
		vdp->tmp_buf_a[0] = (uint8_t)(pattern << 1);
		if (!vdp->output) {
			continue;
		}
		uint8_t n = sc ? sc : (pattern & 0x80) ? fg : bg;
		vdp->output[2 * vdp->hslot + 5 + k] = tms_map_color(vdp, n);
	}
}

// Sprite state another renderer left behind (a mode switch in mid-line) is
// replaced by an empty one when it lies outside this schedule's ranges.
static void tms_sprite_guard(vdp_context *vdp)
{
	if (vdp->sprite_draws <= TMS_SPRITES_LINE + 1 && vdp->sprite_index <= TMS_SAT_ENTRIES) {
		return;
	}
	vdp->sprite_draws = 0;
	vdp->sprite_index = TMS_SAT_ENTRIES;
	for (uint32_t a = 0; a < TMS_SPRITES_LINE; a++) {
		vdp->sprite_draw_list[a].address = 0;
	}
}

// Counts the slot just run; true when the routine must return (the line
// change into line 192, or the target reached).
static bool tms_end_slot(vdp_context *vdp, uint8_t slot, uint32_t target)
{
	vdp->cycles += 20;
	vdp->hslot = slot == 0x93 ? 0xE9 : (uint8_t)(slot + 1);
	if (slot == 0xF7) {
		vdp_advance_line(vdp);
		vdp->sprite_index = 0;
		vdp->sprite_draws = 0;
		if (vdp->vcounter == TMS_LAST_LINE) {
			vdp->state = VDP_STATE_INACTIVE;
			return true;
		}
	}
	return vdp->cycles >= target;
}

// ---- Graphics I, Graphics II and Multicolor --------------------------------------------------

enum tms_access : uint8_t {
	T_EXTERNAL, T_NAME, T_COLOR, T_PATTERN, T_SCAN,
	T_SPRITE_Y, T_SPRITE_X, T_SPRITE_NAME, T_SPRITE_TAG, T_SPRITE_P1, T_SPRITE_P2,
};

static tms_access graphics_access[256];
static bool graphics_table_done;

static void build_graphics_table()
{
	for (uint32_t s = 0; s < 256; s++) {
		tms_access a = T_EXTERNAL;
		if (s <= 0x7F) {
			switch (s & 3) {
			case 0: a = T_NAME; break;
			case 1: a = ((s >> 2) & 3) ? T_SCAN : T_EXTERNAL; break;
			case 2: a = T_COLOR; break;
			case 3: a = T_PATTERN; break;
			}
		} else if (s >= 0xF8) {
			a = T_SCAN;
		}
		graphics_access[s] = a;
	}
	// Six fetch steps for each of the four sprites of the next line.
	static uint8_t const fetch_slots[24] = {
		0x82, 0x83, 0x84, 0x85, 0x86, 0x87,  0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D,
		0x8E, 0x8F, 0xEA, 0xEB, 0xEC, 0xED,  0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
	};
	static tms_access const steps[6] = {T_SPRITE_Y, T_SPRITE_X, T_SPRITE_NAME, T_SPRITE_TAG, T_SPRITE_P1, T_SPRITE_P2};
	for (uint32_t k = 0; k < 24; k++) {
		graphics_access[fetch_slots[k]] = steps[k % 6];
	}
	graphics_table_done = true;
}

void vdp_tms_graphics(vdp_context *vdp, uint32_t target)
{
	if (!graphics_table_done) {
		build_graphics_table();
	}
	uint8_t slot = vdp->hslot;
	if (slot > 0x93 && slot < 0xE9) {
		vdp->hslot++;
		vdp->cycles += 20;
		return;
	}
	tms_sprite_guard(vdp);
	for (;;) {
		slot = vdp->hslot;
		// Pixels first: the last two pixels of a column leave the shift
		// register in the slot that loads the next column's pattern.
		if (slot >= 0x04 && slot <= 0x83) {
			tms_composite(vdp, false);
		} else if (slot <= 0x8A || slot >= 0xFD) {
			tms_border(vdp);
		} else if (slot >= 0xF4) {
			tms_sprite_clock(vdp, 0);
			tms_sprite_clock(vdp, 1);
		}
		if (slot == 0x81) {
			vdp->sprite_index = 0;
		}
		switch (graphics_access[slot]) {
		case T_EXTERNAL:    external_slot(vdp); break;
		case T_NAME:        tms_fetch_pattern_name(vdp, slot >> 2, false); break;
		case T_COLOR:
			if (multicolor(vdp)) {
				external_slot(vdp);
			} else {
				tms_fetch_color(vdp);
			}
			break;
		case T_PATTERN:     tms_fetch_pattern_value(vdp, false); break;
		case T_SCAN:        tms_sprite_scan(vdp); break;
		case T_SPRITE_Y:    tms_sprite_vert(vdp); break;
		case T_SPRITE_X:    tms_sprite_horiz(vdp); break;
		case T_SPRITE_NAME: tms_sprite_name(vdp); break;
		case T_SPRITE_TAG:  tms_sprite_tag(vdp); break;
		case T_SPRITE_P1:   tms_sprite_pattern1(vdp); break;
		case T_SPRITE_P2:   tms_sprite_pattern2(vdp); break;
		}
		if (slot == 0xF3) {
			tms_sprite_fetch_end(vdp);
		}
		if (tms_end_slot(vdp, slot, target)) {
			return;
		}
	}
}

// ---- Text ----------------------------------------------------------------------------------------

void vdp_tms_text(vdp_context *vdp, uint32_t target)
{
	for (;;) {
		uint8_t slot = vdp->hslot;
		if (slot > 0x93 && slot < 0xE9) {
			if (tms_end_slot(vdp, slot, target)) {
				return;
			}
			continue;
		}
		if (slot >= 0x08 && slot <= 0x7F) {
			tms_composite(vdp, true);
		} else if (slot <= 0x8A || slot >= 0xFD) {
			tms_border(vdp);
		}
		if (slot >= 0x05 && slot <= 0x7C && (slot - 5) % 3 != 1) {
			if ((slot - 5) % 3 == 0) {
				tms_fetch_pattern_name(vdp, (slot - 4) / 3, true);
			} else {
				tms_fetch_pattern_value(vdp, true);
			}
		} else {
			external_slot(vdp);
		}
		if (tms_end_slot(vdp, slot, target)) {
			return;
		}
	}
}
