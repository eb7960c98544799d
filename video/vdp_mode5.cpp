// Mode 5 pixel pipeline: name-table fetches with scrolling and the window,
// pattern rows into the plane rings, column composition with priority,
// shadow/highlight and the debug register, the borders and border garbage.
// Component: vdp.
#include "video/vdp_mode5.h"

#include <cstring>

// Row shift of a plane row and column mask, by horizontal plane size code.
// Code 2 is not a real size: its row shift pushes every row but row 0 out of
// the 13-bit plane offset, so it shows row 0 everywhere, 32 cells wide.
static uint8_t const v_shifts[4]      = {6, 7, 16, 8};
static uint8_t const hscroll_masks[4] = {31, 63, 31, 127};

static bool h40(vdp_context const *vdp) { return vdp->regs[REG_MODE_4] & BIT_H40; }

static uint16_t name_word(vdp_context const *vdp, uint32_t address)
{
	return (uint16_t)(vdp->vram[address & 0xFFFF] << 8 | vdp->vram[(address + 1) & 0xFFFF]);
}

// ---- name fetch ------------------------------------------------------------------------

static void latch_column_vscroll(vdp_context *vdp, uint16_t column, uint32_t plane)
{
	if (column >= 2) {
		// VSRAM holds the A, B pair of each 2-cell column.
		vdp->vscroll_latch[plane] = vdp->vsram[(column - 2 + plane) & (MAX_VSRAM_SIZE - 1)];
	} else if (!h40(vdp)) {
		vdp->vscroll_latch[0] = vdp->vscroll_latch[1] = 0;
	} else if (vdp->vsram_size == 40) {
		// The partial column of a 40-entry VSRAM sees the bus still holding
		// both values of the previous line's last column, ANDed together.
		if (plane == 0) {
			vdp->vscroll_latch[0] = vdp->vscroll_latch[1] = vdp->vscroll_latch[0] & vdp->vscroll_latch[1];
		}
	} else {
		vdp->vscroll_latch[plane] = vdp->vsram[plane];
	}
}

// True when plane A's column comes from the window; updates the window flags.
static bool window_fetch(vdp_context *vdp, uint16_t column, uint32_t y, uint32_t cell_shift, uint32_t row_mask)
{
	uint32_t w = vdp->window_h_latch, v = vdp->window_v_latch;
	bool in_h = false;
	uint32_t edge = 0;
	if (w & 0x80) {
		in_h = column >= 2 * (w & 0x1F) + 2 && column <= 41;
		edge = 42;
	} else if (w & 0x1F) {
		in_h = column < 2 * (w & 0x1F) + 2;
		edge = 2 * (w & 0x1F) + 2;
	}
	uint32_t top = (v & 0x1F) << cell_shift;
	bool in_v = (v & 0x80) ? (top <= y && y < (vdp->double_res ? 481u : 241u)) : y < top;
	if (!in_h && !in_v) {
		vdp->flags &= ~FLAG_WINDOW;
		if (column == edge) {
			vdp->flags |= FLAG_WINDOW_EDGE;
		} else {
			vdp->flags &= ~FLAG_WINDOW_EDGE;
		}
		return false;
	}
	bool wide = h40(vdp);
	uint32_t base = (vdp->regs[REG_WINDOW] << 10) & (wide ? 0xF000 : 0xF800);
	uint32_t row = wide ? ((y >> cell_shift) << 7) & 0xF80 : ((y >> cell_shift) << 6) & 0xFC0;
	// In double resolution the partial column's entries come from the next
	// window row, hence the wider mask there.
	uint32_t mask = wide ? (vdp->double_res ? 0xFF : 0x7F) : (vdp->double_res ? 0x7F : 0x3F);
	vdp->col_1 = name_word(vdp, base + row + ((2u * column - 4) & mask));
	vdp->col_2 = name_word(vdp, base + row + ((2u * column - 2) & mask));
	vdp->v_offset = y & row_mask;
	vdp->flags |= FLAG_WINDOW;
	return true;
}

void read_map_scroll(vdp_context *vdp, uint16_t column, uint32_t plane, uint16_t line, uint16_t base, uint16_t hscroll)
{
	uint32_t y = line, row_mask = 7, cell_shift = 3;
	if (vdp->double_res) {
		y = line * 2u + ((vdp->flags2 & FLAG2_EVEN) ? 1 : 0);
		row_mask = 15;
		cell_shift = 4;
	}
	if (vdp->regs[REG_MODE_3] & BIT_VSCROLL) {
		latch_column_vscroll(vdp, column, plane);
	}
	if (plane == 0 && window_fetch(vdp, column, y, cell_shift, row_mask)) {
		return;
	}
	uint32_t vmask = ((vdp->regs[REG_SCROLL] << 4) & 0x300) | 0xFF;
	if (vdp->double_res) {
		vmask = vmask * 2 + 1;
	}
	uint32_t yv = (uint16_t)(y + vdp->vscroll_latch[plane & 1]) & vmask;
	vdp->v_offset = yv & row_mask;
	uint32_t size = vdp->regs[REG_SCROLL] & 3;
	uint32_t row = (yv >> cell_shift) << v_shifts[size];
	// The plane is fetched in even-aligned cell pairs; the remaining 0-15
	// pixels of scroll are applied when composing.
	uint32_t cell = column - 2u - ((hscroll >> 3) & ~1u);
	vdp->col_1 = name_word(vdp, base + ((row + (cell & hscroll_masks[size]) * 2) & 0x1FFF));
	vdp->col_2 = name_word(vdp, base + ((row + ((cell + 1) & hscroll_masks[size]) * 2) & 0x1FFF));
}

// ---- pattern rows ------------------------------------------------------------------------

// Pixel bytes of one pattern byte: the high nibble's pixel in the low byte,
// so that four entries make a row's eight pixel bytes in memory order on this
// little-endian host.
static uint16_t nibble_pairs[256];

static void build_nibble_pairs()
{
	for (uint32_t b = 0; b < 256; b++) {
		nibble_pairs[b] = (uint16_t)((b >> 4) | (b & 0xF) << 8);
	}
}

// Writes wrap at the ring's end like reads do: the pipeline only ever uses
// positions 0, 8, 16 and 24, but a save state may hold any 5-bit offset.
void render_map(vdp_context *vdp, uint16_t col, uint8_t *ring, uint8_t position)
{
	if (!nibble_pairs[0x10]) {
		build_nibble_pairs();
	}
	uint32_t row = vdp->v_offset;
	uint32_t address;
	if (vdp->double_res) {
		if (col & 0x1000) {
			row = 15 - row;
		}
		address = ((uint32_t)col << 6) + row * 4;
	} else {
		if (col & 0x1000) {
			row = 7 - row;
		}
		address = ((uint32_t)col << 5) + row * 4;
	}
	address &= 0xFFFC;
	uint8_t const *bytes = vdp->vram + address;
	uint64_t pixels = (uint64_t)nibble_pairs[bytes[0]] | (uint64_t)nibble_pairs[bytes[1]] << 16 |
	                  (uint64_t)nibble_pairs[bytes[2]] << 32 | (uint64_t)nibble_pairs[bytes[3]] << 48;
	pixels |= ((col >> 9) & 0x70) * 0x0101010101010101ull;
	if (col & 0x800) {
		pixels = __builtin_bswap64(pixels);   // horizontal flip
	}
	position &= 31;
	if (position <= 24) {
		memcpy(ring + position, &pixels, 8);
	} else {
		for (uint32_t i = 0; i < 8; i++, pixels >>= 8) {
			ring[(position + i) & 31] = (uint8_t)pixels;
		}
	}
}

void render_border_garbage(vdp_context *vdp, uint32_t address, uint8_t *buf, uint8_t buf_off, uint16_t col)
{
	uint8_t palette = (col >> 9) & 0x30;
	for (uint32_t k = 0; k < 4; k++) {
		uint8_t byte = vdp->vram[(address + k) & 0xFFFF];
		buf[(buf_off + 2 * k) & 31] = (byte >> 4) | palette;
		buf[(buf_off + 2 * k + 1) & 31] = (byte & 0xF) | palette;
	}
}

// ---- composition ---------------------------------------------------------------------------

enum {
	LAYER_BACKDROP = 0,
	LAYER_A        = 1,
	LAYER_B        = 3,
	LAYER_SPRITE   = 4,
	LAYER_BLANKED  = 0x10,   // added in the blanked leftmost column in shadow/highlight mode
};

enum {
	INTENSITY_SHADOW    = 0x00,
	INTENSITY_NORMAL    = 0x40,
	INTENSITY_HIGHLIGHT = 0x80,
};

uint16_t composite_highlight(uint8_t *layer, uint8_t sprite, uint8_t plane_a, uint8_t plane_b, uint8_t backdrop)
{
	uint8_t base = backdrop;
	uint8_t base_layer = LAYER_BACKDROP;
	if (plane_b & 0xF) {
		base = plane_b;
		base_layer = LAYER_B;
	}
	if ((plane_a & 0xF) && (plane_a & 0x40) >= (base & 0x40)) {
		base = plane_a;
		base_layer = LAYER_A;
	}
	// The raw bytes count: a transparent pixel of a high-priority tile still
	// lifts the pixel out of shadow.
	uint8_t intensity = ((plane_a | plane_b) & 0x40) ? INTENSITY_NORMAL : INTENSITY_SHADOW;
	if (!(sprite & 0xF) || (sprite & 0x40) < (base & 0x40)) {
		*layer = base_layer;
		return (uint16_t)(intensity << 8 | base);
	}
	if ((sprite & 0x3F) == 0x3E) {   // highlight operator
		*layer = base_layer;
		return (uint16_t)((intensity + 0x40) << 8 | base);
	}
	if ((sprite & 0x3F) == 0x3F) {   // shadow operator
		*layer = base_layer;
		return (uint16_t)(INTENSITY_SHADOW << 8 | base);
	}
	*layer = LAYER_SPRITE;
	if ((sprite & 0xF) == 0xE) {
		return (uint16_t)(INTENSITY_NORMAL << 8 | sprite);
	}
	intensity = ((plane_a | plane_b | sprite) & 0x40) ? INTENSITY_NORMAL : INTENSITY_SHADOW;
	return (uint16_t)(intensity << 8 | sprite);
}

// composite_highlight's intensity as the table bits of a composed byte.
static uint8_t intensity_bits(uint16_t result)
{
	switch (result >> 8) {
	case INTENSITY_SHADOW:    return 0x40;
	case INTENSITY_HIGHLIGHT: return 0x80;
	default:                  return 0x00;
	}
}

// Priority choice without shadow/highlight; equal priority goes to A over B
// and to the sprite over both.
static uint8_t priority_choice(uint8_t *layer, uint8_t sprite, uint8_t plane_a, uint8_t plane_b, uint8_t backdrop)
{
	uint8_t pixel = backdrop;
	*layer = LAYER_BACKDROP;
	if (plane_b & 0xF) {
		pixel = plane_b;
		*layer = LAYER_B;
	}
	if ((plane_a & 0xF) && (plane_a & 0x40) >= (pixel & 0x40)) {
		pixel = plane_a;
		*layer = LAYER_A;
	}
	if ((sprite & 0xF) && (sprite & 0x40) >= (pixel & 0x40)) {
		pixel = sprite;
		*layer = LAYER_SPRITE;
	}
	return pixel;
}

static uint8_t const forced_ids[4] = {LAYER_BACKDROP, LAYER_SPRITE, LAYER_A, LAYER_B};

// Composes one column of 16 pixels. The path is chosen once per column and
// each path runs its own loop; pixels 0-7 of a blanked leftmost column are
// overwritten afterwards, each from its own source pixels.
static void compose_column(vdp_context *vdp, uint16_t column)
{
	uint32_t x = (column - 2u) * 8;
	uint8_t *dst = vdp->compositebuf + 13 + x;
	uint8_t *layers = vdp->layerbuf + 13 + x;
	uint8_t const *sprites = vdp->linebuf + x;
	uint32_t forced = vdp_forced_layer(vdp);
	bool disabled = vdp->test_regs[0] & 0x40;
	bool shadow = vdp->regs[REG_MODE_4] & 0x08;
	uint8_t backdrop = vdp->regs[REG_BG_COLOR] & 0x3F;

	// The plane pixels at each of the 16 positions, all three sources taken
	// at the same i for the same destination pixel.
	uint8_t a[16], b[16];
	uint32_t a_off = vdp->buf_a_off, b_off = vdp->buf_b_off;
	uint32_t fine_a = vdp->hscroll_a_fine & 0xF, fine_b = vdp->hscroll_b_fine & 0xF;
	if (vdp->flags & FLAG_WINDOW) {
		for (uint32_t i = 0; i < 16; i++) {
			a[i] = vdp->tmp_buf_a[(a_off + i) & 31];   // the window is not scrolled
		}
	} else if (vdp->flags & FLAG_WINDOW_EDGE) {
		// The first column after a left window takes its scrolled-in pixels
		// from its own right end, not from the window column before it.
		for (uint32_t i = 0; i < 16; i++) {
			a[i] = vdp->tmp_buf_a[(a_off + ((i - fine_a) & 15)) & 31];
		}
	} else {
		for (uint32_t i = 0; i < 16; i++) {
			a[i] = vdp->tmp_buf_a[(a_off - fine_a + i) & 31];
		}
	}
	for (uint32_t i = 0; i < 16; i++) {
		b[i] = vdp->tmp_buf_b[(b_off - fine_b + i) & 31];
	}
	uint8_t const *fpix = forced == 1 ? sprites : forced == 2 ? a : b;
	uint8_t fid = forced_ids[forced];
	uint32_t blanked = (column == 2 && (vdp->regs[REG_MODE_1] & 0x20)) ? 8 : 0;

	if (!disabled && !forced && !shadow) {
		for (uint32_t i = 0; i < 16; i++) {
			uint8_t layer;
			dst[i] = priority_choice(&layer, sprites[i], a[i], b[i], backdrop) & 0x3F;
			layers[i] = layer;
		}
		for (uint32_t i = 0; i < blanked; i++) {
			dst[i] = 0;
			layers[i] = LAYER_BACKDROP;
		}
	} else if (!disabled && !forced) {
		for (uint32_t i = 0; i < 16; i++) {
			uint8_t layer;
			uint16_t r = composite_highlight(&layer, sprites[i], a[i], b[i], backdrop);
			dst[i] = (r & 0x3F) | intensity_bits(r);
			layers[i] = layer;
		}
		for (uint32_t i = 0; i < blanked; i++) {
			dst[i] = backdrop + 0x40;
			layers[i] = LAYER_BLANKED;
		}
	} else if (!disabled && !shadow) {
		for (uint32_t i = 0; i < 16; i++) {
			uint8_t layer;
			uint8_t out = priority_choice(&layer, sprites[i], a[i], b[i], 0x3F) & 0x3F & fpix[i];
			dst[i] = out;
			layers[i] = out ? fid : layer;
		}
		for (uint32_t i = 0; i < blanked; i++) {
			dst[i] = 0x3F & fpix[i];
			layers[i] = dst[i] ? fid : (uint8_t)LAYER_BACKDROP;
		}
	} else if (!disabled) {
		for (uint32_t i = 0; i < 16; i++) {
			uint8_t layer;
			uint16_t r = composite_highlight(&layer, sprites[i], a[i], b[i], 0x3F);
			uint8_t out = r & 0x3F & fpix[i];
			dst[i] = out | intensity_bits(r);
			layers[i] = out ? fid : layer;
		}
		for (uint32_t i = 0; i < blanked; i++) {
			uint8_t out = 0x3F & fpix[i];
			dst[i] = out + 0x40;
			layers[i] = LAYER_BLANKED + (out ? fid : 0);
		}
	} else if (!shadow) {
		// Output disabled: the forced layer alone, or the backdrop; no blanking.
		for (uint32_t i = 0; i < 16; i++) {
			dst[i] = forced ? fpix[i] & 0x3F : backdrop;
			layers[i] = fid;
		}
	} else {
		for (uint32_t i = 0; i < 16; i++) {
			uint8_t layer;
			uint16_t r = composite_highlight(&layer, sprites[i], a[i], b[i], 0x3F);
			uint8_t color = forced ? 0x3F & fpix[i] : backdrop;
			dst[i] = color | intensity_bits(r);
			layers[i] = color ? fid : layer;
		}
		for (uint32_t i = 0; i < blanked; i++) {
			uint8_t color = forced ? 0x3F & fpix[i] : backdrop;
			dst[i] = (forced ? color : 0x3F) + 0x40;
			layers[i] = LAYER_BLANKED + (color ? fid : 0);
		}
	}
	vdp->composite_end = dst + 16;
}

// The left border: what lies left of screen pixel 0 only shows while the debug
// register forces a plane.
static void compose_left_border(vdp_context *vdp)
{
	uint32_t forced = vdp_forced_layer(vdp);
	for (uint32_t i = 0; i < 13; i++) {
		uint8_t pixel = 0, layer = LAYER_BACKDROP;
		if (forced == 0) {
			pixel = (vdp->test_regs[0] & 0x40) ? 0x3F : 0;
		} else if (forced == 2) {
			pixel = vdp->tmp_buf_a[(vdp->buf_a_off + 3 - (vdp->hscroll_a_fine & 0xF) + i) & 31] & 0x3F;
			layer = LAYER_A;
		} else if (forced == 3) {
			pixel = vdp->tmp_buf_b[(vdp->buf_b_off + 3 - (vdp->hscroll_b_fine & 0xF) + i) & 31] & 0x3F;
			layer = LAYER_B;
		}
		vdp->compositebuf[i] = pixel;
		vdp->layerbuf[i] = layer;
	}
	vdp->composite_end = vdp->compositebuf + 13;
}

void render_map_output(vdp_context *vdp, uint16_t column)
{
	if (vdp->state == VDP_STATE_PREPARING && !vdp_forced_layer(vdp)) {
		// The line before the first active line composes backdrop only.
		uint32_t start = column ? 13 + (column - 2u) * 8 : 0;
		uint32_t count = column ? 16 : 13;
		memset(vdp->compositebuf + start, 0, count);
		vdp->composite_end = vdp->compositebuf + start + count;
		return;
	}
	render_map(vdp, vdp->col_2, vdp->tmp_buf_b, vdp->buf_b_off + 8);
	if (column == 0) {
		compose_left_border(vdp);
	} else {
		compose_column(vdp, column);
	}
	vdp->buf_a_off = (vdp->buf_a_off + 16) & 31;
	vdp->buf_b_off = (vdp->buf_b_off + 16) & 31;
}

void draw_right_border(vdp_context *vdp)
{
	uint32_t start = h40(vdp) ? 333 : 269;
	uint32_t forced = vdp_forced_layer(vdp);
	for (uint32_t i = 0; i < 14; i++) {
		uint8_t pixel = 0;
		if (forced == 2) {
			pixel = vdp->tmp_buf_a[(vdp->buf_a_off - (vdp->hscroll_a_fine & 0xF) + i) & 31] & 0x3F;
		} else if (forced == 3) {
			pixel = vdp->tmp_buf_b[(vdp->buf_b_off - (vdp->hscroll_b & 0xF) + i) & 31] & 0x3F;
		}
		vdp->compositebuf[start + i] = pixel;
	}
	vdp->composite_end = vdp->compositebuf + start + 14;
	vdp->buf_a_off = (vdp->buf_a_off + 16) & 31;
	vdp->buf_b_off = (vdp->buf_b_off + 16) & 31;
}

// ---- horizontal scroll ---------------------------------------------------------------------

// Register 11 bits 0-1: full screen, 8-line repeat, per cell row, per line.
static uint16_t const hscroll_line_masks[4] = {0x00, 0x07, 0xF8, 0xFF};

void vdp_read_hscroll(vdp_context *vdp)
{
	uint32_t mask = hscroll_line_masks[vdp->regs[REG_MODE_3] & 3];
	uint32_t a = (((vdp->regs[REG_HSCROLL] << 10) & 0xFFFF) + (vdp->vcounter & mask) * 4) & 0xFFFF;
	vdp->hscroll_a = name_word(vdp, a);
	vdp->hscroll_a_fine = vdp->vram[(a + 1) & 0xFFFF] & 0xF;
	vdp->hscroll_b = name_word(vdp, a + 2);
	vdp->hscroll_b_fine = vdp->vram[(a + 3) & 0xFFFF] & 0xF;
}
