// VDP debugging aids: the register and sprite-table dumps on standard output,
// and the debug views (planes, VRAM, colours, composition) opened as host
// windows, stepped through their modes and redrawn at each frame end.
// Component: vdp.
#include "video/vdp_debug.h"

#include <cstdio>
#include <vector>

#include "video/vdp.h"
#include "video/vdp_services.h"

// Turns the chip's registers, VRAM, colours and sprite tables into text or into pixels in debug
// windows. Window handling goes through the replaceable hook table below, while the arrays in the
// context, indexed by view, hold each view's window id, mode and line storage. Opening a view sets
// its bit in enabled_debug, and the frame-end update looks at those bits to decide what to draw.
// The plane and VRAM views fetch a framebuffer, paint it and present it within one call. The
// colour and composition views keep a framebuffer between frames, so it has to be fetched again
// after each present.
vdp_debug_host vdp_debug_hooks = {
	render_create_window,
	render_destroy_window,
	render_get_framebuffer,
	render_framebuffer_updated,
	render_get_active_framebuffer,
};

// The context whose views receive window-close notices: the last one that
// opened a view, forgotten when its last view closes (vdp_free closes them
// all, so the pointer never outlives its context).
static vdp_context *current_vdp;

// Tests the register bit alone, not the chip type. The sprite, plane and VRAM code therefore
// checks for VDP_GENESIS as well before it reads Mode 5 tables.
static bool mode5(vdp_context const *vdp) { return vdp->regs[REG_MODE_2] & BIT_MODE_5; }
static bool h40(vdp_context const *vdp) { return vdp->regs[REG_MODE_4] & BIT_H40; }
// The Mode 5 bit wins when both mode bits are set, so mode5, mode4 and tms_mode are never true
// together. A Genesis with neither bit set matches none of them.
static bool mode4(vdp_context const *vdp) { return !mode5(vdp) && (vdp->regs[REG_MODE_1] & BIT_MODE_4); }
static bool tms_mode(vdp_context const *vdp) { return !mode5(vdp) && !mode4(vdp) && vdp->type != VDP_GENESIS; }

// Byte of the 16 KB address space used by Mode 4 and the TMS modes. The address wraps at 0x4000
// and goes through the address map, because the bytes do not lie in vram in that order; code for
// these modes should read through here and not index vram directly.
static inline uint8_t m4_byte(vdp_context const *vdp, uint32_t address)
{
	return vdp->vram[mode4_address_map[(address ^ 1) & 0x3FFF]];
}

// Host colour of TMS colour n, of which only the low four bits count. The Game Gear takes it from
// the second 16 Mode 4 palette entries; other types spread the bits over a color_map index, so n =
// 15 gives 0x101 | 0x0E | 0x20 = 0x12F.
static uint32_t tms_color(vdp_context const *vdp, uint32_t n)
{
	n &= 0xF;
	if (vdp->type == VDP_GAMEGEAR) {
		return vdp->colors[VDP_MODE4_COLORS + 16 + n];
	}
	return vdp->color_map[0x101 | ((n & 7) << 1) | ((n & 8) << 2)];
}

// ---- register dump -------------------------------------------------------------------------

static char const *enabled(uint32_t bit) { return bit ? "enabled" : "disabled"; }
static char const *boolean(uint32_t bit) { return bit ? "true" : "false"; }

static char const *cd_name(uint8_t cd)
{
	switch (cd & 0xF) {
	case 0:   return "VRAM read";
	case 1:   return "VRAM write";
	case 3:   return "CRAM write";
	case 4:   return "VSRAM read";
	case 5:   return "VSRAM write";
	case 0xC: return "VRAM read (undocumented 8-bit mode)";
	default:  return "invalid";
	}
}

void vdp_print_reg_explain(vdp_context *vdp)
{
	static char const *const hscroll_modes[4] = {"full", "7-line", "cell", "line"};
	static char const *const plane_sizes[4] = {"32", "64", "invalid", "128"};
	// Register 23 bits 6-7: 0x 68000, 10 fill, 11 copy (as the DMA itself decodes them).
	static char const *const dma_types[4] = {"68K", "68K", "Fill", "Copy"};
	uint8_t const *r = vdp->regs;
	printf("**Mode Group**\n"
	       "00: %.2X | H-ints %s, Pal Select %d, HVC latch %s, Display gen %s\n"
	       "01: %.2X | Display %s, V-ints %s, Height: %d, Mode %d, %dK VRAM\n"
	       "0B: %.2X | E-ints %s, V-Scroll: %s, H-Scroll: %s\n"
	       "0C: %.2X | Width: %d, Shadow/Highlight: %s\n",
	       r[0], enabled(r[0] & 0x10), (r[0] >> 2) & 1, enabled(r[0] & 0x02), (r[0] & 1) ? "disabled" : "enabled",
	       r[1], enabled(r[1] & 0x40), enabled(r[1] & 0x20), (r[1] & 0x08) ? 30 : 28, (r[1] & 0x04) ? 5 : 4,
	       (r[1] & 0x80) ? 128 : 64,
	       r[11], enabled(r[11] & 0x08), (r[11] & 0x04) ? "2 cell" : "full", hscroll_modes[r[11] & 3],
	       r[12], (r[12] & 1) ? 40 : 32, enabled(r[12] & 0x08));
	// The same registers hold table bases under different masks in the two modes, so the mode bit
	// picks the layout. In Mode 5, register 2 = 0x30 gives $C000; with the bit clear, the same
	// value gives $0000 under the 0x3800 mask.
	if (r[1] & BIT_MODE_5) {
		printf("\n**Table Group**\n"
		       "02: %.2X | Scroll A Name Table:    $%.4X\n"
		       "03: %.2X | Window Name Table:      $%.4X\n"
		       "04: %.2X | Scroll B Name Table:    $%.4X\n"
		       "05: %.2X | Sprite Attribute Table: $%.4X\n"
		       "0D: %.2X | HScroll Data Table:     $%.4X\n",
		       r[2], (r[2] << 10) & 0xE000,
		       r[3], (r[3] & ((r[12] & 1) ? 0x3C : 0x3E)) << 10,
		       r[4], (r[4] << 13) & 0xFFFF,
		       r[5], vdp_mode5_sat_base(vdp),
		       r[13], (r[13] << 10) & 0xFFFF);
	} else {
		printf("\n**Table Group**\n"
		       "02: %.2X | Background Name Table:  $%.4X\n"
		       "05: %.2X | Sprite Attribute Table: $%.4X\n"
		       "06: %.2X | Sprite Tile Base:       $%.4X\n"
		       "08: %.2X | Background X Scroll:    %d\n"
		       "09: %.2X | Background Y Scroll:    %d\n",
		       r[2], (r[2] << 10) & 0x3800,
		       r[5], (r[5] << 7) & 0x3F00,
		       r[6], (r[6] & 4) << 11,
		       r[8], r[8],
		       r[9], r[9]);
	}
	printf("\n**Misc Group**\n"
	       "07: %.2X | Backdrop Color: $%X\n"
	       "0A: %.2X | H-Int Counter: %u\n"
	       "0F: %.2X | Auto-increment: $%X\n"
	       "10: %.2X | Scroll A/B Size: %sx%s\n",
	       r[7], r[7], r[10], r[10], r[15], r[15], r[16], plane_sizes[r[16] & 3], plane_sizes[(r[16] >> 4) & 3]);
	// The length is split over registers 19 (low) and 20 (high). The source is held in words,
	// hence the extra shift by one: registers 21 to 23 = 0x00, 0x80, 0x01 print as $030000.
	printf("\n**DMA Group**\n"
	       "13: %.2X |\n"
	       "14: %.2X | DMA Length: $%.4X words\n"
	       "15: %.2X |\n"
	       "16: %.2X |\n"
	       "17: %.2X | DMA Source Address: $%.6X, Type: %s\n",
	       r[19], r[20], r[19] | r[20] << 8, r[21], r[22],
	       r[23], r[23] << 17 | r[22] << 9 | r[21] << 1, dma_types[r[23] >> 6]);
	// A pending word takes precedence over a pending byte, so only one of them is reported.
	char const *pending = (vdp->flags & FLAG_PENDING) ? "word" : (vdp->flags2 & FLAG2_BYTE_PENDING) ? "byte" : "none";
	printf("\n**Internal Group**\n"
	       "Address: %X\n"
	       "CD:      %X - %s\n"
	       "Pending: %s\n"
	       "VCounter: %d\n"
	       "HCounter: %d\n"
	       "VINT Pending: %s\n"
	       "HINT Pending: %s\n"
	       "Status: %X\n",
	       vdp->address, vdp->cd, cd_name(vdp->cd), pending, vdp->vcounter, 2 * vdp->hslot,
	       boolean(vdp->flags2 & FLAG2_VINT_PENDING), boolean(vdp->flags2 & FLAG2_HINT_PENDING), vdp_status(vdp));
	printf("\nDebug Register: %X | Output disabled: %s, Force Layer: %d\n", vdp->test_regs[0],
	       boolean(vdp->test_regs[0] & 0x40), (vdp->test_regs[0] >> 7) & 3);
}

// ---- sprite-table dump ---------------------------------------------------------------------

// Mode 5 VRAM word at byte address a. In 128 KB mode the table base can lie
// above 64 KB; the dump reads the 64 KB that VRAM holds, wrapping there.
static uint16_t vram_word(vdp_context const *vdp, uint32_t a)
{
	return (uint16_t)(vdp->vram[a & 0xFFFF] << 8 | vdp->vram[(a + 1) & 0xFFFF]);
}

// Follows the link chain from sprite 0 rather than table order, so sprites that are not linked do
// not appear. Position Y, size and link come from sat_cache, while attributes and X come from
// VRAM; the two can differ if the table base was moved.
static void print_mode5_sprites(vdp_context *vdp)
{
	uint32_t base = vdp_mode5_sat_base(vdp);
	uint32_t i = 0;
	// The count bounds the walk, since links may form a loop that never reaches 0.
	for (uint32_t count = 0; count < 80; count++) {
		uint8_t const *c = vdp->sat_cache + i * 4;
		uint32_t y = ((c[0] << 8) | c[1]) & 0x1FF;
		uint32_t size = c[2];
		uint32_t link = c[3] & 0x7F;
		uint16_t attr = vram_word(vdp, base + 8 * i + 4);
		uint32_t x = vram_word(vdp, base + 8 * i + 6) & 0x1FF;
		// Coordinates are printed raw and, in brackets, relative to the screen, whose origin is at
		// 128. An attribute word of 0xA123 prints Pal=1, Pri=1 and Pat=2460, the shift pushing the
		// flag bits out above bit 15.
		printf("Sprite %d: X=%d(%d), Y=%d(%d), Width=%u, Height=%u, Link=%u, Pal=%u, Pri=%u, Pat=%X\n",
		       (int)i, (int)x, (int)x - 128, (int)y, (int)y - 128, 8 * (((size >> 2) & 3) + 1),
		       8 * ((size & 3) + 1), link, (attr >> 13) & 3, attr >> 15, (attr << 5) & 0xFFFF);
		// Link 0 ends the list, and a link of 80 or more would index past the 80 entries.
		if (!link || link >= 80) {
			break;
		}
		i = link;
	}
}

// The Mode 4 table is split: 64 Y bytes at its start, then pairs of X and pattern from offset
// 0x80. Sprite 3 thus has its Y at +3, its X at +0x86 and its pattern at +0x87.
static void print_mode4_sprites(vdp_context *vdp)
{
	uint32_t sat = (vdp->regs[REG_SAT] << 7) & 0x3F00;
	uint32_t tile_base = (vdp->regs[REG_STILE_BASE] & 4) ? 0x2000 : 0;
	bool tall = vdp->regs[REG_MODE_2] & 0x02;
	for (uint32_t i = 0; i < 64; i++) {
		uint8_t y = m4_byte(vdp, sat + i);
		// A Y of 0xD0 ends the list; that entry and those after it are not printed.
		if (y == 0xD0) {
			break;
		}
		uint32_t x = m4_byte(vdp, sat + 0x80 + 2 * i);
		uint32_t pattern = m4_byte(vdp, sat + 0x81 + 2 * i) * 32 + tile_base;
		// Tall sprites use a pair of tiles starting at an even one, so the lowest tile bit is
		// dropped: tile 5 at 0xA0 becomes tile 4 at 0x80.
		if (tall) {
			pattern &= ~0x20u;
		}
		printf("Sprite %d: X=%d, Y=%d, Pat=%X\n", (int)i, (int)x, (int)y, pattern);
	}
}

// Here each sprite has four consecutive bytes: Y, X, pattern and a tag holding the colour.
static void print_tms_sprites(vdp_context *vdp)
{
	uint32_t sat = (vdp->regs[REG_SAT] & 0x7F) << 7;
	for (uint32_t i = 0; i < 32; i++) {
		uint8_t y = m4_byte(vdp, sat + 4 * i);
		if (y == 0xD0) {
			break;
		}
		uint8_t tag = m4_byte(vdp, sat + 4 * i + 3);
		// Tag bit 7 moves the sprite 32 pixels left so that it can slide in past the left edge; X
		// = 10 with the bit set prints as -22.
		int x = m4_byte(vdp, sat + 4 * i + 1) - ((tag & 0x80) ? 32 : 0);
		// Large Y values stand for positions above the top of the screen: 255 prints as -1.
		printf("Sprite %d: X=%d, Y=%d, Pat=%X, Color=%X\n", (int)i, x, y > 192 ? y - 256 : y,
		       m4_byte(vdp, sat + 4 * i + 2), tag & 0xF);
	}
}

// Chooses the layout by mode and type. The type matters beside the mode bits: a TMS9918A goes to
// the TMS layout even with the Mode 4 bit set, and a Genesis in neither Mode 4 nor Mode 5 prints
// nothing.
void vdp_print_sprite_table(vdp_context *vdp)
{
	if (vdp->type == VDP_GENESIS && mode5(vdp)) {
		print_mode5_sprites(vdp);
	} else if (mode4(vdp) && vdp->type != VDP_TMS9918A) {
		print_mode4_sprites(vdp);
	} else if (vdp->type != VDP_GENESIS) {
		print_tms_sprites(vdp);   // a plain TMS9918A has only this layout
	}
}

// ---- views: windows ---------------------------------------------------------------------------

static char const *const view_titles[4] = {
	"Korvane - VDP Plane Debugger",
	"Korvane - VDP VRAM Debugger",
	"Korvane - VDP CRAM Debugger",
	"Korvane - VDP Plane Composition Debugger",
};

// The composition view is drawn line by line while the frame runs, and the
// mode (with it the frame's height) can change while the window stays; the
// window is made as tall as the tallest frame of the region (all borders of
// Mode 4 or V30), so no line of any mode can fall outside it.
enum { TALLEST_FRAME_NTSC = 244, TALLEST_FRAME_PAL = 294 };

// Gives the size for creating a window and, in open_canvas, the clipping bounds for drawing into
// it. For the views drawn through a canvas the result must stay the same while the window is open,
// or the clipping no longer fits the buffer.
void vdp_debug_window_size(vdp_context const *vdp, uint8_t view, uint32_t *width, uint32_t *height)
{
	switch (view) {
	case VDP_DEBUG_PLANE:
		*width = *height = vdp->type == VDP_GENESIS ? 1024 : 512;
		return;
	case VDP_DEBUG_VRAM:
		*width = 1024;
		*height = 512;
		return;
	case VDP_DEBUG_CRAM:
		*width = *height = 512;
		return;
	case VDP_DEBUG_COMPOSITE: {
		uint32_t frame = vdp->border_top + vdp->inactive_start + vdp->border_bot;
		uint32_t tallest = (vdp->flags2 & FLAG2_REGION_PAL) ? TALLEST_FRAME_PAL : TALLEST_FRAME_NTSC;
		*width = LINEBUF_SIZE;
		*height = frame > tallest ? frame : tallest;
		return;
	}
	default:
		*width = *height = 0;
	}
}

// Stores the framebuffer that is to be drawn into during the coming frame. The pointer holds only
// until the next present, so it must be renewed after each framebuffer_updated for these views.
static void fetch_line_storage(vdp_context *vdp, uint8_t view)
{
	int pitch = 0;
	vdp->debug_fbs[view] = vdp_debug_hooks.get_framebuffer(vdp->debug_windows[view], &pitch);
	vdp->debug_fb_pitch[view] = (uint32_t)pitch;
}

// Opens the view if it is closed and closes it if it is open. The enabled bit is set only once a
// window exists, so a set bit means that debug_windows holds a valid id.
void vdp_toggle_debug_view(vdp_context *vdp, uint8_t view)
{
	if (view > VDP_DEBUG_COMPOSITE) {
		return;   // views 4 and 5 have no content
	}
	if (vdp->enabled_debug & (1 << view)) {
		vdp_debug_hooks.destroy_window(vdp->debug_windows[view]);
		vdp->enabled_debug &= ~(1 << view);
		vdp->debug_windows[view] = 0;
		vdp->debug_fbs[view] = nullptr;
		// Closing the last view of another context must not drop the one now receiving notices.
		if (!vdp->enabled_debug && current_vdp == vdp) {
			current_vdp = nullptr;
		}
		return;
	}
	// Set before the window is created, so that the close callback has a context from the moment
	// the window exists.
	current_vdp = vdp;
	uint32_t width, height;
	vdp_debug_window_size(vdp, view, &width, &height);
	uint8_t id = vdp_debug_hooks.create_window(view_titles[view], width, height, vdp_debug_window_close);
	vdp->debug_windows[view] = id;
	// Id 0 means no window was made: the view stays disabled, and the context is forgotten again
	// if it has no other view open.
	if (!id) {
		if (!vdp->enabled_debug) {
			current_vdp = nullptr;
		}
		return;
	}
	vdp->enabled_debug |= 1 << view;
	if (view == VDP_DEBUG_CRAM || view == VDP_DEBUG_COMPOSITE) {
		fetch_line_storage(vdp, view);
	}
}

// Close callback of the windows: it finds the view that owns the id and toggles it, which destroys
// the window and clears its state. An id that matches no enabled view is ignored.
void vdp_debug_window_close(uint8_t window)
{
	vdp_context *vdp = current_vdp;
	if (!vdp || !window) {
		return;
	}
	for (uint8_t view = 0; view <= VDP_DEBUG_COMPOSITE; view++) {
		if ((vdp->enabled_debug & (1 << view)) && vdp->debug_windows[view] == window) {
			vdp_toggle_debug_view(vdp, view);
			return;
		}
	}
}

// Steps the view whose window is active. The drawing code reduces the counter itself, by masking
// or by a remainder, so most modes need no wrap here.
void vdp_inc_debug_mode(vdp_context *vdp)
{
	uint8_t active = vdp_debug_hooks.get_active_framebuffer();
	if (active <= 2) {
		return;   // the main window's two fields and its ids are not debug views
	}
	for (uint8_t view = 0; view <= VDP_DEBUG_COMPOSITE; view++) {
		if ((vdp->enabled_debug & (1 << view)) && vdp->debug_windows[view] == active) {
			vdp->debug_modes[view]++;
			// With a 32X the plane view has a fifth mode, 4, for its buffers. Wrapping at 5 gives
			// 0, 1, 2, 3, 4, 0, whereas the plain counter relies on its low two bits.
			if (view == VDP_DEBUG_PLANE && vdp->s32x_video) {
				vdp->debug_modes[view] %= 5;
			}
			return;
		}
	}
}

// ---- views: drawing -------------------------------------------------------------------------

// A window's pixels: every write is clipped to the size the window was made with.
struct canvas {
	uint32_t *px;
	uint32_t  stride;   // pixels per line
	uint32_t  width, height;
};

static inline void put(canvas const &c, uint32_t x, uint32_t y, uint32_t color)
{
	if (x < c.width && y < c.height) {
		c.px[y * c.stride + x] = color;
	}
}

// A 2 x 2 block: the views show the VDP's pixels at twice their size.
static inline void put2(canvas const &c, uint32_t x, uint32_t y, uint32_t color)
{
	put(c, 2 * x, 2 * y, color);
	put(c, 2 * x + 1, 2 * y, color);
	put(c, 2 * x, 2 * y + 1, color);
	put(c, 2 * x + 1, 2 * y + 1, color);
}

// Fetches this frame's pixels for a view and sets up clipping. Returns false when there is no
// usable buffer, in which case the canvas must not be used.
static bool open_canvas(vdp_context *vdp, uint8_t view, canvas *c)
{
	int pitch = 0;
	uint32_t *px = vdp_debug_hooks.get_framebuffer(vdp->debug_windows[view], &pitch);
	if (!px || pitch < 4) {
		return false;
	}
	c->px = px;
	// The hook reports the pitch in bytes, and a pixel takes four.
	c->stride = (uint32_t)pitch / 4;
	vdp_debug_window_size(vdp, view, &c->width, &c->height);
	// A line shorter than the nominal width would otherwise let writes run into the next line.
	if (c->width > c->stride) {
		c->width = c->stride;
	}
	return true;
}

// Mode 5 pixel (x, y) of the 8 x 8 (or 8 x 16) pattern at `address` from a
// name word's flips; 0-15.
static uint8_t mode5_pattern_pixel(vdp_context const *vdp, uint32_t address, uint32_t x, uint32_t y,
                                   uint32_t rows, bool hflip, bool vflip)
{
	if (hflip) {
		x = 7 - x;
	}
	if (vflip) {
		y = rows - 1 - y;
	}
	// Each row takes four bytes with two pixels per byte, the left one in the high half. Pixel x =
	// 5, y = 2 is the low half of byte 2 * 4 + 2 = 10. The mask wraps patterns that run past the
	// end of VRAM.
	uint8_t byte = vdp->vram[(address + y * 4 + x / 2) & 0xFFFF];
	return (x & 1) ? byte & 0xF : byte >> 4;
}

// Mode 0 draws scroll A, 1 scroll B and 2 the window plane. The view covers 1024 x 1024 pixels, so
// a smaller plane is repeated across and down until it is filled.
static void draw_mode5_plane(vdp_context *vdp, canvas const &c, uint32_t mode)
{
	uint32_t rows_per_cell = vdp->double_res ? 16 : 8;
	uint32_t cell_bytes = vdp->double_res ? 64 : 32;
	uint32_t base, width_cells, row_mask;
	bool first_row_only = false;
	if (mode == 2) {
		base = (vdp->regs[REG_WINDOW] << 10) & (h40(vdp) ? 0xF000 : 0xF800);
		width_cells = h40(vdp) ? 64 : 32;
		row_mask = 0x1F;
	} else {
		base = mode == 0 ? (vdp->regs[REG_SCROLL_A] << 10) & 0xE000 : (vdp->regs[REG_SCROLL_B] << 13) & 0xFFFF;
		static uint32_t const widths[4] = {32, 64, 32, 128};
		width_cells = widths[vdp->regs[REG_SCROLL] & 3];
		first_row_only = (vdp->regs[REG_SCROLL] & 3) == 2;
		// The height bits become a row mask: register value 0x11 gives 0x20 | 0x1F = 0x3F, that is
		// 64 rows, along with a width of 64 cells.
		row_mask = ((vdp->regs[REG_SCROLL] << 1) & 0x60) | 0x1F;
	}
	uint32_t backdrop = vdp->colors[vdp->regs[REG_BG_COLOR] & 0x3F];
	uint32_t cell_rows = 1024 / rows_per_cell;
	for (uint32_t row = 0; row < cell_rows; row++) {
		uint32_t plane_row = first_row_only ? 0 : row & row_mask;
		for (uint32_t col = 0; col < 128; col++) {
			uint32_t plane_col = col % width_cells;
			uint16_t name = vram_word(vdp, base + 2 * (plane_row * width_cells + plane_col));
			uint32_t address = (name & 0x7FF) * cell_bytes;
			// Moves name bits 13-14 to bits 4-5, giving the palette's first colour: 0x6000 becomes
			// 0x30, colour 48.
			uint32_t palette = (name >> 9) & 0x30;
			for (uint32_t y = 0; y < rows_per_cell; y++) {
				for (uint32_t x = 0; x < 8; x++) {
					uint8_t p = mode5_pattern_pixel(vdp, address, x, y, rows_per_cell, name & 0x800, name & 0x1000);
					// Pixel value 0 is transparent in any palette, so the backdrop shows through.
					put(c, col * 8 + x, row * rows_per_cell + y, p ? vdp->colors[palette | p] : backdrop);
				}
			}
		}
	}
	if ((vdp->debug_view_flags & 1) && mode < 2) {
		// the screen area the scroll values of the first line show
		uint32_t plane_w = width_cells * 8, plane_h = (row_mask + 1) * rows_per_cell;
		uint32_t hs = vram_word(vdp, ((vdp->regs[REG_HSCROLL] << 10) & 0xFFFF) + 2 * mode) & 0x3FF;
		// A horizontal scroll value moves the plane to the right, so the screen's left edge lies
		// that far back in the plane: a scroll of 8 on a 512-pixel plane gives (1024 - 8) % 512 =
		// 504. The outline is wrapped with the same remainders and may appear in pieces.
		uint32_t x0 = (0x400 - hs) % plane_w, y0 = vdp->vsram[mode] % plane_h;
		uint32_t w = h40(vdp) ? 320 : 256, h = vdp->inactive_start;
		uint32_t magenta = render_map_color(255, 0, 255);
		for (uint32_t i = 0; i < w; i++) {
			put(c, (x0 + i) % plane_w, y0, magenta);
			put(c, (x0 + i) % plane_w, (y0 + h - 1) % plane_h, magenta);
		}
		for (uint32_t i = 0; i < h; i++) {
			put(c, x0, (y0 + i) % plane_h, magenta);
			put(c, (x0 + w - 1) % plane_w, (y0 + i) % plane_h, magenta);
		}
	}
}

// Map of the 512 x 512 sprite space at twice its scale.
static void draw_mode5_sprite_map(vdp_context *vdp, canvas const &c)
{
	uint32_t backdrop = vdp->colors[vdp->regs[REG_BG_COLOR] & 0x3F];
	for (uint32_t y = 0; y < c.height; y++) {
		for (uint32_t x = 0; x < c.width; x++) {
			put(c, x, y, backdrop);
		}
	}
	uint32_t blue = render_map_color(0, 0, 255), magenta = render_map_color(255, 0, 255);
	uint32_t lines = vdp->inactive_start + vdp->border_top + vdp->border_bot;
	// The width can change during a frame, so the frame line follows the width that more than half
	// of the lines used. The blue lines mark the screen area, whose origin in sprite space is 128.
	uint32_t right = 128 + (vdp->h40_lines > lines / 2 ? 320 : 256);
	uint32_t bottom = 128 + vdp->inactive_start;
	for (uint32_t i = 0; i < 512; i++) {
		put2(c, 128, i, blue);
		put2(c, right, i, blue);
		put2(c, i, 128, blue);
		put2(c, i, bottom, blue);
	}
	// Marks pixels already taken. Sprites are visited in link order and the earlier one is in
	// front, so later sprites must not overwrite it; transparent pixels inside the outline stay
	// free for them.
	std::vector<bool> drawn(512 * 512);
	uint32_t base = vdp_mode5_sat_base(vdp);
	uint32_t rows_per_cell = vdp->double_res ? 16 : 8;
	uint32_t cell_bytes = vdp->double_res ? 64 : 32;
	uint32_t i = 0;
	for (uint32_t count = 0; count < vdp->max_sprites_frame && count < 80; count++) {
		uint8_t const *cache = vdp->sat_cache + i * 4;
		uint32_t sy = ((cache[0] << 8) | cache[1]) & 0x1FF;
		uint32_t hs = ((cache[2] >> 2) & 3) + 1, vs = (cache[2] & 3) + 1;
		uint32_t link = cache[3] & 0x7F;
		uint16_t attr = vram_word(vdp, base + 8 * i + 4);
		uint32_t sx = vram_word(vdp, base + 8 * i + 6) & 0x1FF;
		bool hflip = attr & 0x800, vflip = attr & 0x1000;
		uint32_t palette = (attr >> 9) & 0x30;
		uint32_t w = 8 * hs, h = rows_per_cell * vs;
		for (uint32_t y = 0; y < h; y++) {
			for (uint32_t x = 0; x < w; x++) {
				uint32_t px = (sx + x) & 511, py = (sy + y) & 511;
				if (drawn[py * 512 + px]) {
					continue;
				}
				// Flips apply to the whole sprite, cells included, so the coordinates are mirrored
				// here and the pattern reader gets no flip flags.
				uint32_t cx = hflip ? w - 1 - x : x, cy = vflip ? h - 1 - y : y;
				// Cells are numbered down each column first. In a sprite two cells wide and three
				// high, cx = 9 and cy = 17 fall in cell 1 * 3 + 2 = 5.
				uint32_t cell = (cx / 8) * vs + cy / rows_per_cell;
				uint32_t address = ((attr & 0x7FF) + cell) * cell_bytes;
				uint8_t p = mode5_pattern_pixel(vdp, address, cx & 7, cy % rows_per_cell, rows_per_cell, false, false);
				bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
				if (edge || p) {
					put2(c, px, py, edge ? magenta : vdp->colors[palette | p]);
					drawn[py * 512 + px] = true;
				}
			}
		}
		if (!link || link >= 80) {
			break;
		}
		i = link;
	}
}

// Draws the 32 x 32 name table unscrolled. Name words are stored low byte first: bits 0-8 select
// the tile, 0x200 flips across, 0x400 flips down and 0x800 selects the second palette.
static void draw_mode4_names(vdp_context *vdp, canvas const &c)
{
	uint32_t base = (vdp->regs[REG_SCROLL_A] << 10) & 0x3800;
	for (uint32_t row = 0; row < 32; row++) {
		for (uint32_t col = 0; col < 32; col++) {
			uint32_t a = base + row * 64 + col * 2;
			uint16_t name = (uint16_t)(m4_byte(vdp, a) | m4_byte(vdp, a + 1) << 8);
			uint32_t palette = (name & 0x800) ? 16 : 0;
			for (uint32_t y = 0; y < 8; y++) {
				uint32_t r = (name & 0x400) ? 7 - y : y;
				uint32_t address = (name & 0x1FF) * 32 + r * 4;
				for (uint32_t x = 0; x < 8; x++) {
					uint32_t bit = (name & 0x200) ? x : 7 - x;
					uint32_t p = 0;
					// A row has one byte per bit plane, so a pixel's colour collects the same bit
					// from four bytes, plane 0 giving the lowest bit.
					for (uint32_t plane = 0; plane < 4; plane++) {
						p |= ((m4_byte(vdp, address + plane) >> bit) & 1) << plane;
					}
					put2(c, col * 8 + x, row * 8 + y, vdp->colors[VDP_MODE4_COLORS + palette + p]);
				}
			}
		}
	}
}

// Graphics II table addresses with the masks the renderer applies per type.
static bool tms_masked(vdp_context const *vdp)
{
	return vdp->type == VDP_SMS1 || vdp->type == VDP_TMS9918A;
}

static void draw_tms_names(vdp_context *vdp, canvas const &c)
{
	uint8_t const *r = vdp->regs;
	bool text = r[1] & 0x10, multi = r[1] & 0x08, m3 = r[0] & 0x02;
	if (multi && !text) {
		return;   // Multicolor names have no patterns to show
	}
	uint32_t columns = text ? 40 : 32, width = text ? 6 : 8;
	uint32_t names = (r[2] & 0x0F) << 10;
	for (uint32_t row = 0; row < 24; row++) {
		for (uint32_t col = 0; col < columns; col++) {
			uint32_t name = m4_byte(vdp, names + row * columns + col);
			for (uint32_t y = 0; y < 8; y++) {
				uint32_t line = row * 8 + y;
				uint32_t pattern_address, color_byte;
				if (m3) {
					uint32_t pmask = tms_masked(vdp) ? (r[4] & 3) << 11 : 0x1800;
					pattern_address = ((r[4] & 4) << 11) | (((line >> 6) << 11) & pmask) | (name * 8 + y);
					uint32_t tmask = tms_masked(vdp) ? ((r[3] >> 5) & 3) << 11 : 0x1800;
					uint32_t nmask = tms_masked(vdp) ? ((r[3] & 0x1F) << 6) | 0x38 : 0x7F8;
					color_byte = m4_byte(vdp, ((r[3] & 0x80) << 6) | ((line << 5) & tmask) | ((name << 3) & nmask) | y);
				} else {
					pattern_address = ((r[4] & 7) << 11) + name * 8 + y;
					// Without that mode, one colour byte serves a group of eight names.
					color_byte = m4_byte(vdp, r[3] * 64 + name / 8);
				}
				// Text mode has no colour table: both colours come from register 7, foreground in
				// the high half.
				if (text) {
					color_byte = r[7];
				}
				uint8_t bits = m4_byte(vdp, pattern_address);
				for (uint32_t x = 0; x < width; x++) {
					bool set = bits & (0x80 >> x);
					put2(c, col * width + x, line, tms_color(vdp, set ? color_byte >> 4 : color_byte & 0xF));
				}
			}
		}
	}
}

static void draw_plane_view(vdp_context *vdp)
{
	uint8_t window = vdp->debug_windows[VDP_DEBUG_PLANE];
	canvas c;
	if (!open_canvas(vdp, VDP_DEBUG_PLANE, &c)) {
		return;
	}
	uint8_t mode = vdp->debug_modes[VDP_DEBUG_PLANE];
	// Tested before the VDP's own mode, because the 32X buffers can be shown whichever mode the
	// VDP is in.
	if (vdp->s32x_video && mode == 4) {
		// The 32X draws two 320 x 240 buffers one above the other (from
		// pitch x 512 on): that needs a window of 512 lines or more.
		if (c.height >= 512 + 240 && c.width >= 320) {
			s32x_fb_debug(c.px, c.stride * 4, vdp->s32x_video);
		}
	} else if (vdp->type == VDP_GENESIS && mode5(vdp)) {
		if ((mode & 3) == 3) {
			draw_mode5_sprite_map(vdp, c);
		} else {
			draw_mode5_plane(vdp, c, mode & 3);
		}
	} else if (!(mode & 1) && mode4(vdp)) {
		draw_mode4_names(vdp, c);
	} else if (!(mode & 1) && tms_mode(vdp)) {
		draw_tms_names(vdp, c);
	}
	vdp_debug_hooks.framebuffer_updated(window, 1024);
}

static void draw_vram_view(vdp_context *vdp)
{
	uint8_t window = vdp->debug_windows[VDP_DEBUG_VRAM];
	canvas c;
	if (!open_canvas(vdp, VDP_DEBUG_VRAM, &c)) {
		return;
	}
	uint8_t mode = vdp->debug_modes[VDP_DEBUG_VRAM];
	if (vdp->type == VDP_GENESIS && mode5(vdp)) {
		uint32_t rows_per_tile = vdp->double_res ? 16 : 8;
		uint32_t tile_bytes = rows_per_tile * 4;
		uint32_t palette = (mode & 3) * 16;
		// With 64 tiles per row, 8-line tiles number twice as many as 16-line ones but are half as
		// tall, so both fill the same area. Colour 0 is shown as its palette entry here, not as
		// the backdrop.
		for (uint32_t tile = 0; tile < VRAM_SIZE / tile_bytes; tile++) {
			uint32_t tx = (tile % 64) * 8, ty = (tile / 64) * rows_per_tile;
			for (uint32_t y = 0; y < rows_per_tile; y++) {
				for (uint32_t x = 0; x < 8; x++) {
					uint8_t p = mode5_pattern_pixel(vdp, tile * tile_bytes, x, y, rows_per_tile, false, false);
					put2(c, tx + x, ty + y, vdp->colors[palette + p]);
				}
			}
		}
	} else if (mode4(vdp)) {
		// Shows the same 512 tiles twice, on the left in the first palette and on the right in the
		// second.
		for (uint32_t half = 0; half < 2; half++) {
			for (uint32_t tile = 0; tile < 512; tile++) {
				uint32_t tx = half * 256 + (tile % 32) * 8, ty = (tile / 32) * 8;
				for (uint32_t y = 0; y < 8; y++) {
					for (uint32_t x = 0; x < 8; x++) {
						uint32_t p = 0;
						for (uint32_t plane = 0; plane < 4; plane++) {
							p |= ((m4_byte(vdp, tile * 32 + y * 4 + plane) >> (7 - x)) & 1) << plane;
						}
						put2(c, tx + x, ty + y, vdp->colors[VDP_MODE4_COLORS + half * 16 + p]);
					}
				}
			}
		}
	} else if (tms_mode(vdp)) {
		// Steps the foreground through colours 2 to 15: mode 0 gives 2, mode 13 gives 15 and mode
		// 14 starts again at 2. The index is built as in tms_color.
		uint32_t set = vdp->color_map[0x101 | ((((mode % 14) + 2) & 7) << 1) | ((((mode % 14) + 2) & 8) << 2)];
		uint32_t clear = vdp->color_map[0x101];
		for (uint32_t pattern = 0; pattern < 2048; pattern++) {
			uint32_t tx = (pattern % 64) * 8, ty = (pattern / 64) * 8;
			for (uint32_t y = 0; y < 8; y++) {
				uint8_t bits = m4_byte(vdp, pattern * 8 + y);
				for (uint32_t x = 0; x < 8; x++) {
					put2(c, tx + x, ty + y, (bits & (0x80 >> x)) ? set : clear);
				}
			}
		}
	}
	vdp_debug_hooks.framebuffer_updated(window, 1024);
}

// Paints the colour swatches into the lines from 384 down and leaves those above as they are in
// the buffer. Line storage is fetched afresh at the end, after the present.
static void draw_cram_view(vdp_context *vdp)
{
	uint8_t window = vdp->debug_windows[VDP_DEBUG_CRAM];
	canvas c;
	if (open_canvas(vdp, VDP_DEBUG_CRAM, &c)) {
		bool m5 = mode5(vdp);
		uint32_t count = m5 ? 64 : 32;
		uint32_t black = render_map_color(0, 0, 0);
		for (uint32_t y = 384; y < 384 + 32 * (count / 16); y++) {
			for (uint32_t x = 0; x < 512; x++) {
				// Swatches are 32 x 32 with 16 to a row, the last line and column left black as a
				// gap. Point x = 70, y = 420 gives 1 * 16 + 2 = 18.
				uint32_t index = ((y - 384) / 32) * 16 + x / 32;
				bool gap = (x % 32) == 31 || ((y - 384) % 32) == 31;
				uint32_t color = m5 ? vdp->colors[index] : vdp->colors[VDP_MODE4_COLORS + index];
				put(c, x, y, gap ? black : color);
			}
		}
	}
	vdp_debug_hooks.framebuffer_updated(window, 512);
	fetch_line_storage(vdp, VDP_DEBUG_CRAM);
}

// Call once at the end of each frame, after its last line has been drawn.
void vdp_update_per_frame_debug(vdp_context *vdp)
{
	if (vdp->enabled_debug & (1 << VDP_DEBUG_PLANE)) {
		draw_plane_view(vdp);
	}
	if (vdp->enabled_debug & (1 << VDP_DEBUG_VRAM)) {
		draw_vram_view(vdp);
	}
	if (vdp->enabled_debug & (1 << VDP_DEBUG_CRAM)) {
		draw_cram_view(vdp);
	}
	// The picture is already in the buffer by now, so this view is only presented and given
	// storage for the next frame.
	if (vdp->enabled_debug & (1 << VDP_DEBUG_COMPOSITE)) {
		vdp_debug_hooks.framebuffer_updated(vdp->debug_windows[VDP_DEBUG_COMPOSITE], LINEBUF_SIZE);
		fetch_line_storage(vdp, VDP_DEBUG_COMPOSITE);
	}
}
