// VDP context creation and release, the colour-key map with the four per-CRAM
// colour tables, the shared static tables, and the framebuffer hand-back and
// re-acquisition around returns to the host. Component: vdp.
#include "video/vdp.h"

#include <cstdlib>
#include <cstring>

#include "core/render.h"
#include "core/util.h"

uint16_t mode4_address_map[0x4000];
uint32_t planar_to_chunky[256];
static bool static_table_init_done;

// H40 horizontal sync stretches slots 230-246; together they are 332 clocks
// instead of 17 x 16, which is what makes an H40 line 3,420 clocks long.
uint32_t const h40_hsync_cycles[17] = {
	19, 20, 20, 20, 18, 20, 20, 20, 18, 20, 20, 20, 18, 20, 20, 20, 19,
};

// Colour intensity levels of the Mode 5 DAC: normal uses the even entries,
// shadow the first eight, highlight the last eight.
static uint8_t const levels[15] = {
	0, 27, 49, 71, 87, 103, 119, 130, 146, 157, 174, 190, 206, 228, 255,
};

// TMS9918A palette, colour numbers 0-15 (0 and 1 are black).
static uint8_t const tms_palette[16][3] = {
	{0, 0, 0},       {0, 0, 0},       {33, 200, 66},   {94, 220, 120},
	{84, 85, 237},   {125, 118, 252}, {212, 82, 77},   {66, 235, 245},
	{252, 85, 84},   {255, 121, 120}, {212, 193, 84},  {230, 206, 128},
	{33, 176, 59},   {201, 91, 186},  {204, 204, 204}, {255, 255, 255},
};

// TMS colour number -> nearest Master System colour (--BBGGRR).
static uint8_t const tms_to_sms[16] = {
	0x00, 0x00, 0x08, 0x0C, 0x10, 0x30, 0x01, 0x3C,
	0x02, 0x03, 0x05, 0x0F, 0x04, 0x33, 0x15, 0x3F,
};

// Base colours of the composition view's layer ids 0-4.
static uint8_t const debug_base[5][3] = {
	{127, 127, 127},   // backdrop
	{127, 0, 0},       // plane A
	{0, 0, 127},       // window
	{0, 127, 0},       // plane B
	{127, 0, 127},     // sprites
};

static uint8_t sms_level(uint32_t v)
{
	return levels[4 * v + 2 * (v >> 1)];   // 0, 87, 174, 255
}

static uint32_t sms_color(uint32_t sms)
{
	return render_map_color(sms_level(sms & 3), sms_level((sms >> 2) & 3), sms_level((sms >> 4) & 3));
}

static uint32_t key_color(uint8_t type, uint32_t key)
{
	if (type == VDP_GAMEGEAR) {
		return render_map_color((key & 0xF) * 17, ((key >> 4) & 0xF) * 17, ((key >> 8) & 0xF) * 17);
	}
	uint32_t r = (key >> 1) & 7, g = (key >> 5) & 7, b = (key >> 9) & 7;
	switch (key & 0x111) {
	case 0x001:   // shadow
		return render_map_color(levels[r], levels[g], levels[b]);
	case 0x010:   // highlight
		return render_map_color(levels[r + 7], levels[g + 7], levels[b + 7]);
	case 0x100: { // Master System, stored in the Mode 4 key layout
		uint32_t sr = (key >> 1) & 3;
		uint32_t sg = ((key >> 3) & 1) | (((key >> 5) & 1) << 1);
		uint32_t sb = (key >> 6) & 3;
		return render_map_color(sms_level(sr), sms_level(sg), sms_level(sb));
	}
	case 0x101: { // TMS9918A colour number
		uint32_t n = ((key >> 1) & 7) + 8 * ((key >> 5) & 1);
		if (type == VDP_TMS9918A) {
			return render_map_color(tms_palette[n][0], tms_palette[n][1], tms_palette[n][2]);
		}
		return sms_color(tms_to_sms[n]);
	}
	default:      // normal (0x000, and the kinds 0x011, 0x110, 0x111)
		return render_map_color(levels[2 * r], levels[2 * g], levels[2 * b]);
	}
}

static void build_static_tables()
{
	for (uint32_t a = 0; a < 0x4000; a++) {
		mode4_address_map[a] = (a & 0x3DFD) | ((a >> 8) & 0x02) | ((a << 8) & 0x200);
	}
	for (uint32_t b = 0; b < 256; b++) {
		uint32_t chunky = 0;
		for (int n = 0; n < 8; n++) {
			if (b & (1u << n)) {
				chunky |= 1u << (4 * n);
			}
		}
		planar_to_chunky[b] = chunky;
	}
	static_table_init_done = true;
}

vdp_context *init_vdp_context_int(uint8_t region_pal, uint8_t vsram64, uint8_t type)
{
	vdp_context *vdp = (vdp_context *)calloc(1, sizeof(vdp_context));
	if (!vdp) {
		fatal_error("Failed to allocate VDP context\n");
	}
	vdp->sprite_draws = MAX_DRAWS;
	vdp->type = type;
	vdp->fifo_write = 0;
	vdp->fifo_read = -1;
	vdp->hint_counter = 0xFF;
	vdp->regs[REG_HINT] = 0xFF;
	vdp->vsram_size = vsram64 ? 64 : 40;
	for (uint32_t key = 0; key < 4096; key++) {
		vdp->color_map[key] = key_color(type, key);
	}
	if (!static_table_init_done) {
		build_static_tables();
	}
	for (uint32_t i = 0; i < 64; i++) {
		uint32_t layer = i & 7;
		if (layer > 4) {
			vdp->debug_colors[i] = 0;
			continue;
		}
		uint32_t c[3] = {debug_base[layer][0], debug_base[layer][1], debug_base[layer][2]};
		for (int k = 0; k < 3; k++) {
			if ((i & 0x08) && c[k]) {
				c[k] += 48;
			}
			if (i & 0x10) {
				c[k] /= 2;
			}
			if ((i & 0x20) && c[k]) {
				c[k] += 72;
			}
		}
		vdp->debug_colors[i] = render_map_color(c[0], c[1], c[2]);
	}
	if (region_pal) {
		vdp->flags2 |= FLAG2_REGION_PAL;
	}
	for (uint16_t i = 0; i < CRAM_SIZE; i++) {
		update_color_map(vdp, i, 0);
	}
	update_video_params(vdp);
	return vdp;
}

enum {
	HEADLESS_LINES = 512,
	HEADLESS_PITCH = LINEBUF_SIZE * 4,
};

vdp_context *init_vdp_context(uint8_t region_pal, uint8_t vsram64, uint8_t type)
{
	vdp_context *vdp = init_vdp_context_int(region_pal, vsram64, type);
	if (headless) {
		vdp->fb = (uint32_t *)calloc(HEADLESS_LINES, HEADLESS_PITCH);
		if (!vdp->fb) {
			fatal_error("Failed to allocate VDP framebuffer\n");
		}
		vdp->output_pitch = HEADLESS_PITCH;
	} else {
		int pitch = 0;
		vdp->cur_buffer = 0;
		vdp->fb = render_get_framebuffer(0, &pitch);
		vdp->output_pitch = pitch;
	}
	vdp->output = (uint32_t *)((uint8_t *)vdp->fb + vdp->border_top * vdp->output_pitch);
	return vdp;
}

void update_color_map(vdp_context *vdp, uint16_t index, uint16_t value)
{
	index &= CRAM_SIZE - 1;
	uint16_t b = value & 0xEEE;
	vdp->colors[VDP_NORMAL_COLORS + index] = vdp->color_map[b];
	vdp->colors[VDP_SHADOW_COLORS + index] = vdp->color_map[b | 0x001];
	vdp->colors[VDP_HIGHLIGHT_COLORS + index] = vdp->color_map[b | 0x010];
	vdp->colors[VDP_MODE4_COLORS + index] =
		vdp->type == VDP_GAMEGEAR ? vdp->color_map[value & 0xFFF] : vdp->color_map[b | 0x100];
}

static int frame_width(vdp_context *vdp)
{
	return (int)vdp->h40_lines > ((int)vdp->inactive_start + (int)vdp->border_top) / 2 ? 347 : 283;
}

// A headless context keeps its own buffer for its whole life: there is no host
// to hand it to, and forgetting the pointer would lose the buffer.
void vdp_release_framebuffer(vdp_context *vdp)
{
	if (!vdp->fb || headless) {
		return;
	}
	render_framebuffer_updated(vdp->cur_buffer, frame_width(vdp));
	vdp->output = nullptr;
	vdp->fb = nullptr;
}

void vdp_reacquire_framebuffer(vdp_context *vdp)
{
	uint16_t line = (uint16_t)(vdp->output_lines - 1);
	if (line >= vdp->border_bot + vdp->inactive_start + vdp->border_top) {
		vdp->output = nullptr;
		return;
	}
	if (!headless) {
		int pitch = 0;
		vdp->fb = render_get_framebuffer(vdp->cur_buffer, &pitch);
		vdp->output_pitch = pitch;
	}
	if (!vdp->fb) {
		vdp->output = nullptr;
		return;
	}
	vdp->output = (uint32_t *)((uint8_t *)vdp->fb + (vdp->top_offset + line) * vdp->output_pitch);
}

void vdp_free(vdp_context *vdp)
{
	if (!vdp) {
		return;
	}
	if (headless) {
		free(vdp->fb);
	}
	for (uint8_t view = 0; view < VDP_DEBUG_VIEWS; view++) {
		if (vdp->enabled_debug & (1 << view)) {
			vdp_toggle_debug_view(vdp, view);
		}
	}
	free(vdp->kdebug_buffer);
	free(vdp);
}
