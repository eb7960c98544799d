// Reference model of the Mode 5 picture for the tests, written from the
// hardware's documented behaviour (not from the renderer): what each screen
// pixel shows for a scene, and the helpers that upload scenes and read frames.
#include "mode5_model.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/render.h"
#include "vdp_test_support.h"

void scene::put_word(uint32_t address, uint16_t value)
{
	vram[address & 0xFFFE] = value >> 8;
	vram[(address & 0xFFFE) + 1] = value & 0xFF;
}

uint16_t scene::word(uint32_t address) const
{
	return (uint16_t)(vram[address & 0xFFFF] << 8 | vram[(address + 1) & 0xFFFF]);
}

void scene::sprite(uint32_t index, uint16_t y, uint16_t x, uint8_t size, uint8_t link, uint16_t attr)
{
	uint32_t base = (regs[REG_SAT] << 9) & (h40 ? 0xFC00 : 0xFE00);
	uint32_t a = base + index * 8;
	put_word(a, y);
	put_word(a + 2, (uint16_t)(size << 8 | link));
	put_word(a + 4, attr);
	put_word(a + 6, x);
}

scene make_random_scene(std::mt19937 &rng, bool h40)
{
	scene s;
	s.h40 = h40;
	s.regs[REG_MODE_1] = 0x04;
	s.regs[REG_MODE_2] = BIT_MODE_5 | BIT_DMA_ENABLE;
	s.regs[REG_SCROLL_A] = SCENE_PLANE_A >> 10;
	s.regs[REG_WINDOW] = SCENE_WINDOW >> 10;
	s.regs[REG_SCROLL_B] = SCENE_PLANE_B >> 13;
	s.regs[REG_SAT] = SCENE_SAT >> 9;
	s.regs[REG_HINT] = 0xFF;
	s.regs[REG_MODE_4] = h40 ? BIT_H40 : 0;
	s.regs[REG_HSCROLL] = SCENE_HSCROLL >> 10;
	s.regs[REG_AUTOINC] = 2;
	s.regs[REG_SCROLL] = 0x01;   // 64 x 32 cells
	std::uniform_int_distribution<uint32_t> any(0, 0xFFFF);
	for (uint32_t a = 0; a < SCENE_PATTERNS * 32; a++) {
		uint8_t byte = 0;
		for (int half = 0; half < 2; half++) {
			uint32_t r = any(rng);
			uint8_t nibble = (r % 3 == 0) ? 0 : (uint8_t)(1 + (r >> 4) % 15);
			byte = (uint8_t)(byte << 4 | nibble);
		}
		s.vram[a] = byte;
	}
	// Name tables of plane A, plane B and the window: random pattern, palette,
	// priority and flips.
	for (uint32_t base : {(uint32_t)SCENE_PLANE_A, (uint32_t)SCENE_PLANE_B, (uint32_t)SCENE_WINDOW}) {
		for (uint32_t a = base; a < base + 0x1000; a += 2) {
			uint32_t r = any(rng);
			s.put_word(a, (uint16_t)((r & 0xF800) | (any(rng) % SCENE_PATTERNS)));
		}
	}
	for (uint16_t &c : s.cram) {
		c = any(rng) & 0xEEE;
	}
	s.regs[REG_BG_COLOR] = any(rng) & 0x3F;
	// The SAT's first entry ends the list at once: no sprites unless a test adds them.
	return s;
}

// ---- model ------------------------------------------------------------------------

namespace {

struct model_ctx {
	scene const &s;
	bool     dr;        // double resolution
	uint32_t field;
	uint32_t width;     // 320 or 256
	uint32_t cell_rows; // lines per cell: 8, or 16 in double resolution
};

uint32_t plane_cells(uint32_t code)
{
	static uint32_t const sizes[4] = {32, 64, 32, 128};
	return sizes[code & 3];
}

// A pattern pixel byte as the hardware's pixel pipeline carries it: colour in
// bits 0-3, palette in 4-5, priority in 6, from name word `name`.
uint8_t name_pixel(model_ctx const &m, uint16_t name, uint32_t row, uint32_t col)
{
	uint32_t rows = m.cell_rows;
	if (name & 0x1000) {
		row = rows - 1 - row;
	}
	if (name & 0x0800) {
		col = 7 - col;
	}
	uint32_t address = m.dr ? (name & 0x3FF) * 64u : (name & 0x7FF) * 32u;
	uint8_t byte = m.s.vram[(address + row * 4 + col / 2) & 0xFFFF];
	uint8_t color = (col & 1) ? (byte & 0xF) : (byte >> 4);
	uint8_t palette = (name >> 13) & 3;
	uint8_t priority = name >> 15;
	return (uint8_t)(color | palette << 4 | priority << 6);
}

uint32_t effective_line(model_ctx const &m, uint32_t line)
{
	return m.dr ? line * 2 + m.field : line;
}

uint16_t hscroll_of(model_ctx const &m, uint32_t line, uint32_t plane)
{
	static uint32_t const line_index_mask[4] = {0, 7, ~7u, ~0u};
	uint32_t base = (m.s.regs[REG_HSCROLL] << 10) & 0xFFFF;
	uint32_t index = line & line_index_mask[m.s.regs[REG_MODE_3] & 3];
	return m.s.word(base + index * 4 + plane * 2);
}

// Vertical scroll of the fetch for 2-cell screen column `k` (-1: the partial
// column left of the screen).
uint16_t vscroll_of(model_ctx const &m, int32_t k, uint32_t plane)
{
	if (!(m.s.regs[REG_MODE_3] & BIT_VSCROLL)) {
		return m.s.vsram[plane];
	}
	if (k >= 0) {
		return m.s.vsram[2 * k + plane];
	}
	// The partial column: not scrolled in H32; in H40 the bus still holds
	// both values of the last column, which combine.
	return m.s.h40 ? (m.s.vsram[38] & m.s.vsram[39]) : 0;
}

uint8_t plane_pixel_at(model_ctx const &m, uint32_t plane, int32_t px, uint32_t line, int32_t fetch_column)
{
	uint32_t w = plane_cells(m.s.regs[REG_SCROLL]);
	uint32_t h = plane_cells(m.s.regs[REG_SCROLL] >> 4);
	uint32_t base = plane ? (m.s.regs[REG_SCROLL_B] << 13) & 0xFFFF : (m.s.regs[REG_SCROLL_A] << 10) & 0xE000;
	uint32_t x = (uint32_t)px & (w * 8 - 1);
	uint32_t y = (effective_line(m, line) + vscroll_of(m, fetch_column, plane)) & (h * m.cell_rows - 1);
	// Size code 2 pushes every row but row 0 out of the plane's 13-bit offset.
	uint32_t cell_row = (m.s.regs[REG_SCROLL] & 3) == 2 ? 0 : y / m.cell_rows;
	uint16_t name = m.s.word(base + ((cell_row * w + x / 8) * 2 & 0x1FFF));
	return name_pixel(m, name, y % m.cell_rows, x % 8);
}

uint8_t plane_pixel(model_ctx const &m, uint32_t plane, uint32_t x, uint32_t line)
{
	uint16_t hscroll = hscroll_of(m, line, plane);
	int32_t fine = hscroll & 15;
	int32_t k = (int32_t)x / 16;
	if (plane == 0) {
		uint8_t wh = m.s.regs[REG_WINDOW_H], wv = m.s.regs[REG_WINDOW_V];
		int32_t wcols = wh & 0x1F;
		bool in_h = (wh & 0x80) ? k >= wcols : k < wcols;
		bool in_v = (wv & 0x80) ? line >= 8u * (wv & 0x1F) : line < 8u * (wv & 0x1F);
		if (in_h || in_v) {
			uint32_t y = effective_line(m, line);
			uint32_t stride = m.s.h40 ? 64 : 32;
			uint32_t base = (m.s.regs[REG_WINDOW] << 10) & (m.s.h40 ? 0xF000 : 0xF800);
			uint16_t name = m.s.word(base + ((y / m.cell_rows) * stride + x / 8) * 2);
			return name_pixel(m, name, y % m.cell_rows, x % 8);
		}
		if (!(wh & 0x80) && wcols && k == wcols && (int32_t)(x % 16) < fine) {
			// The first plane column after a left window has nothing scrolled
			// in from its left: it repeats its own right end.
			return plane_pixel_at(m, 0, (int32_t)x + 16 - hscroll, line, k);
		}
	}
	int32_t fetch = ((int32_t)x - fine + 16) / 16 - 1;
	return plane_pixel_at(m, plane, (int32_t)x - hscroll, line, fetch);
}

struct sprite_line_result {
	uint8_t pixels[320];
	bool    overflow;
	bool    collision;
};

void sprite_line(model_ctx const &m, uint32_t line, sprite_line_result &r)
{
	memset(&r, 0, sizeof(r));
	uint32_t base = (m.s.regs[REG_SAT] << 9) & (m.s.h40 ? 0xFC00 : 0xFE00);
	uint32_t limit = m.s.h40 ? 20 : 16;
	uint32_t cell_budget = m.s.h40 ? 40 : 32;
	uint32_t max_walk = m.s.h40 ? 80 : 64;
	uint32_t ymask = m.dr ? 0x3FF : 0x1FF;
	uint32_t target = m.dr ? (line * 2 + m.field + 256) : line + 128;
	uint32_t found[20];
	uint32_t count = 0;
	uint32_t index = 0;
	for (uint32_t walked = 0; walked < max_walk; walked++) {
		uint32_t a = base + index * 8;
		uint32_t y = m.s.word(a) & ymask;
		uint32_t vs = (m.s.vram[a + 2] & 3) + 1;
		if (target >= y && target < y + vs * m.cell_rows) {
			if (count == limit) {
				r.overflow = true;
				break;
			}
			found[count++] = index;
		}
		index = m.s.vram[a + 3] & 0x7F;
		if (!index || index >= 80) {
			break;
		}
	}
	bool drawn_nonzero = false, masked = false;
	for (uint32_t n = 0; n < count && cell_budget; n++) {
		uint32_t a = base + found[n] * 8;
		uint32_t y = m.s.word(a) & ymask;
		uint32_t vs = (m.s.vram[a + 2] & 3) + 1, hs = ((m.s.vram[a + 2] >> 2) & 3) + 1;
		// H32 has a 64-entry table: links to entries 64-79 are followed, but
		// their pattern and x come from entry index & 63.
		uint32_t attr_a = base + (m.s.h40 ? found[n] : found[n] & 0x3F) * 8;
		uint16_t attr = m.s.word(attr_a + 4);
		int32_t x0 = (int32_t)(m.s.word(attr_a + 6) & 0x1FF);
		uint32_t cells = hs < cell_budget ? hs : cell_budget;
		cell_budget -= cells;
		if (x0 == 0) {
			if (drawn_nonzero) {
				masked = true;
			}
			continue;
		}
		drawn_nonzero = true;
		if (masked) {
			continue;
		}
		uint32_t row = target - y;
		uint32_t height = vs * m.cell_rows;
		if (attr & 0x1000) {
			row = height - 1 - row;
		}
		uint32_t pattern = m.dr ? (attr & 0x3FF) : (attr & 0x7FF);
		// Cells are fetched in pattern order, so a flipped sprite cut short by
		// the line's cell budget keeps its right end.
		for (uint32_t pc = 0; pc < cells * 8; pc++) {
			uint32_t col = (attr & 0x800) ? hs * 8 - 1 - pc : pc;
			int32_t sx = x0 - 128 + (int32_t)col;
			// Cells are stored column by column.
			uint32_t cell = (pattern + (pc / 8) * vs + row / m.cell_rows) & (m.dr ? 0x3FF : 0x7FF);
			uint32_t addr = cell * (m.dr ? 64u : 32u) + (row % m.cell_rows) * 4 + (pc % 8) / 2;
			uint8_t byte = m.s.vram[addr & 0xFFFF];
			uint8_t color = (pc & 1) ? (byte & 0xF) : (byte >> 4);
			if (sx < 0 || sx > 319) {
				continue;
			}
			if (r.pixels[sx] & 0xF) {
				if (color) {
					r.collision = true;
				}
				continue;
			}
			r.pixels[sx] = (uint8_t)(color | ((attr >> 13) & 3) << 4 | (attr >> 15) << 6);
		}
	}
}

// Priority order of the hardware: high sprite, high A, high B, low sprite, low
// A, low B, backdrop. Returns 0 backdrop, 1 B, 2 A, 3 sprite.
int winner(uint8_t s, uint8_t a, uint8_t b)
{
	int best = 0, best_rank = -1;
	uint8_t const px[3] = {b, a, s};
	for (int layer = 0; layer < 3; layer++) {
		if (px[layer] & 0xF) {
			int rank = (px[layer] & 0x40 ? 3 : 0) + layer;
			if (rank > best_rank) {
				best_rank = rank;
				best = layer + 1;
			}
		}
	}
	return best;
}

enum { NORMAL = 0, SHADOW = 1, HIGHLIGHT = 2 };

uint8_t compose(model_ctx const &m, uint32_t x, uint8_t s, uint8_t a, uint8_t b)
{
	uint8_t backdrop = m.s.regs[REG_BG_COLOR] & 0x3F;
	bool sh = m.s.regs[REG_MODE_4] & 0x08;
	bool blank = x < 8 && (m.s.regs[REG_MODE_1] & 0x20);
	uint32_t forced = (m.s.debug >> 7) & 3;
	if (!sh && (forced || (m.s.debug & 0x40))) {
		// The debug register: bit 6 shows one layer alone (or the backdrop);
		// bits 7-8 AND the chosen layer's colour into the composed one, where
		// the backdrop counts as colour 63. Nothing becomes the backdrop.
		uint8_t layer = forced == 1 ? s : forced == 2 ? a : b;
		if (m.s.debug & 0x40) {
			return forced ? layer & 0x3F : backdrop;
		}
		if (blank) {
			return layer & 0x3F;
		}
		uint8_t const px[4] = {0x3F, b, a, s};
		return px[winner(s, a, b)] & 0x3F & layer;
	}
	if (blank) {
		return (uint8_t)(backdrop | (sh ? SHADOW : NORMAL) << 6);
	}
	int w = winner(s, a, b);
	uint8_t const px[4] = {backdrop, b, a, s};
	if (!sh) {
		return px[w] & 0x3F;
	}
	// Shadow/highlight: the planes are shadowed unless a tile of either has
	// priority (a transparent pixel of a high-priority tile counts).
	int base_layer = winner(0, a, b);
	uint8_t base = px[base_layer] & 0x3F;
	int intensity = ((a | b) & 0x40) ? NORMAL : SHADOW;
	if (w != 3) {
		return (uint8_t)(base | intensity << 6);
	}
	if ((s & 0x3F) == 0x3E) {   // highlight operator
		return (uint8_t)(base | (intensity == SHADOW ? NORMAL : HIGHLIGHT) << 6);
	}
	if ((s & 0x3F) == 0x3F) {   // shadow operator
		return (uint8_t)(base | SHADOW << 6);
	}
	if ((s & 0xF) == 0xE) {     // colour 14 is never shadowed
		return s & 0x3F;
	}
	return (uint8_t)((s & 0x3F) | (((a | b | s) & 0x40) ? NORMAL : SHADOW) << 6);
}

} // namespace

model_picture model_render(scene const &s, uint32_t field)
{
	bool dr = (s.regs[REG_MODE_4] & 6) == 6;
	model_ctx m{s, dr, field, s.h40 ? 320u : 256u, dr ? 16u : 8u};
	model_picture p;
	p.width = m.width;
	p.lines = (s.regs[REG_MODE_2] & BIT_PAL) ? 240 : 224;
	p.pixels.resize(p.width * p.lines);
	for (uint32_t line = 0; line < p.lines; line++) {
		sprite_line_result sl;
		sprite_line(m, line, sl);
		p.overflow |= sl.overflow;
		p.collision |= sl.collision;
		for (uint32_t x = 0; x < p.width; x++) {
			uint8_t a = plane_pixel(m, 0, x, line);
			uint8_t b = plane_pixel(m, 1, x, line);
			p.pixels[line * p.width + x] = compose(m, x, sl.pixels[x], a, b);
		}
	}
	return p;
}

// ---- running the VDP ---------------------------------------------------------------

own_buffer_vdp::own_buffer_vdp(bool h40, bool pal)
{
	saved_headless = headless;
	headless = 1;
	vdp = make_vdp(VDP_GENESIS, pal, h40);
}

own_buffer_vdp::~own_buffer_vdp()
{
	vdp_free(vdp);
	headless = saved_headless;
}

void upload_scene(vdp_context *vdp, scene const &s)
{
	set_reg(vdp, REG_MODE_2, BIT_MODE_5 | BIT_DMA_ENABLE | (s.regs[REG_MODE_2] & BIT_PAL));
	for (uint8_t r = 0; r < VDP_REGS; r++) {
		if (r != REG_MODE_2 && r < REG_DMALEN_L) {
			set_reg(vdp, r, s.regs[r]);
		}
	}
	set_reg(vdp, REG_AUTOINC, 2);
	command(vdp, 1, 0);
	for (uint32_t a = 0; a < 0x10000; a += 2) {
		vdp_data_port_write(vdp, s.word(a));
	}
	command(vdp, 3, 0);
	for (uint16_t c : s.cram) {
		vdp_data_port_write(vdp, c);
	}
	command(vdp, 5, 0);
	for (uint16_t v : s.vsram) {
		vdp_data_port_write(vdp, v);
	}
	drain(vdp);
	vdp_test_port_select(vdp, 0);
	vdp_test_port_write(vdp, s.debug);
	set_reg(vdp, REG_AUTOINC, s.regs[REG_AUTOINC]);
	set_reg(vdp, REG_MODE_2, s.regs[REG_MODE_2] | BIT_MODE_5 | BIT_DISP_EN);
}

void run_frames(vdp_context *vdp, uint32_t frames, uint32_t chunk)
{
	uint32_t end = vdp->frame + frames;
	for (uint32_t guard = 0; vdp->frame < end && guard < 2000000; guard++) {
		if (chunk) {
			vdp_run_context_full(vdp, vdp->cycles + chunk);
		} else {
			step_slot(vdp);
		}
	}
	ASSERT_EQ(vdp->frame, end);
}

std::vector<uint32_t> read_picture(vdp_context const *vdp, uint32_t width, uint32_t lines)
{
	std::vector<uint32_t> out(width * lines);
	for (uint32_t y = 0; y < lines; y++) {
		uint32_t const *row = (uint32_t const *)((uint8_t const *)vdp->fb +
		                                         (vdp->border_top + vdp->top_offset + y) * vdp->output_pitch);
		memcpy(&out[y * width], row + 13, width * 4);
	}
	return out;
}

std::vector<uint32_t> model_pixels(vdp_context const *vdp, model_picture const &m)
{
	std::vector<uint32_t> out(m.pixels.size());
	for (size_t i = 0; i < out.size(); i++) {
		uint8_t p = m.pixels[i];
		out[i] = vdp->colors[(p >> 6) * 64 + (p & 0x3F)];
	}
	return out;
}

uint32_t compare_pictures(std::vector<uint32_t> const &got, std::vector<uint32_t> const &want, uint32_t width)
{
	uint32_t diffs = 0;
	for (size_t i = 0; i < got.size() && i < want.size(); i++) {
		if (got[i] != want[i]) {
			if (diffs < 5) {
				ADD_FAILURE() << "pixel x " << i % width << " line " << i / width << ": got " << std::hex
				              << got[i] << ", want " << want[i];
			}
			diffs++;
		}
	}
	return diffs;
}
