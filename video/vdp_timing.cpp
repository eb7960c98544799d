// VDP timing: the run loop that dispatches line renderers, the slots of blank
// lines, the line counter with its jumps, H- and V-interrupts, the pause NMI,
// the status word, the HV counter, interrupt prediction and time rebasing.
// Component: vdp.
#include "video/vdp.h"

#include <cstring>

#include "core/system.h"

// ---- slot sequences ---------------------------------------------------------------------
// Three timing groups: H40 (register 12 bit 0), Mode 5 H32, and Mode 4 with the
// TMS9918A modes. They differ in slot length, where the counter jumps over the
// horizontal blank and where the line counter changes.

enum { GROUP_H40, GROUP_H32, GROUP_MODE4, GROUP_COUNT };

struct slot_group {
	uint8_t line_change;   // hslot at which vdp_advance_line runs
	uint8_t wrap_slot;     // last slot before the jump
	uint8_t wrap_target;
	uint8_t refresh[6];    // refresh slots of blank lines (0 ends the list)
};

static slot_group const groups[GROUP_COUNT] = {
	{165, 182, 229, {26, 59, 90, 122, 154, 250}},
	{133, 147, 233, {19, 51, 83, 115, 243, 0}},
	{248, 147, 233, {19, 51, 83, 115, 243, 0}},
};

// Per-mode blank-line slots: [Mode 5 H40, Mode 5 H32, Mode 4 and TMS9918A].
struct blank_slots {
	uint8_t sprite_buffer;   // sprite line buffer cleared
	uint8_t sprite_scan;     // sprite scan restarted
	int16_t vscroll_latch;   // full-screen vertical scroll latched; -1 none
	uint8_t last_output;     // advance_output_line
	uint8_t active_end;      // end of active display on line inactive_start
};

static blank_slots const blank_columns[3] = {
	{163, 167, 165, 179, 167},
	{128, 132, 243, 147, 135},
	{136, 253, -1, 147, 135},
};

// Clocks from the start of each slot to the next line change, per group,
// following the slot sequence exactly as the blank-line loop steps it (so the
// predictions agree with what stepping observes, also from slots a mode
// change left outside the sequence).
static uint32_t to_line_change[GROUP_COUNT][256];
static bool timing_tables_done;

static bool mode5(vdp_context const *vdp) { return vdp->regs[REG_MODE_2] & BIT_MODE_5; }
static bool h40(vdp_context const *vdp) { return vdp->regs[REG_MODE_4] & BIT_H40; }

static int timing_group(vdp_context const *vdp)
{
	return h40(vdp) ? GROUP_H40 : mode5(vdp) ? GROUP_H32 : GROUP_MODE4;
}

static blank_slots const &blank_column(vdp_context const *vdp)
{
	return blank_columns[!mode5(vdp) ? 2 : h40(vdp) ? 0 : 1];
}

static uint32_t group_slot_clocks(int group, uint8_t slot)
{
	if (group == GROUP_H40) {
		return (slot >= 230 && slot <= 246) ? h40_hsync_cycles[slot - 230] : 16;
	}
	return 20;
}

// Steps `slot` on by one slot of `group`; true when the line changes.
static bool group_next_slot(int group, uint8_t *slot)
{
	slot_group const &g = groups[group];
	if (*slot == g.wrap_slot) {
		*slot = g.wrap_target;
		return false;
	}
	*slot += 1;
	return *slot == g.line_change;
}

static void build_timing_tables()
{
	for (int group = 0; group < GROUP_COUNT; group++) {
		for (uint32_t start = 0; start < 256; start++) {
			uint8_t slot = (uint8_t)start;
			uint32_t clocks = 0;
			for (int guard = 0; guard < 512; guard++) {
				clocks += group_slot_clocks(group, slot);
				if (group_next_slot(group, &slot)) {
					break;
				}
			}
			to_line_change[group][start] = clocks;
		}
	}
	timing_tables_done = true;
}

static uint32_t clocks_to_line_change(vdp_context const *vdp)
{
	if (!timing_tables_done) {
		build_timing_tables();
	}
	return to_line_change[timing_group(vdp)][vdp->hslot];
}

// Clocks from a line change to the start of `slot` in the same line.
static uint32_t line_offset_of(int group, uint8_t slot)
{
	if (!timing_tables_done) {
		build_timing_tables();
	}
	if (slot == groups[group].line_change) {
		return 0;
	}
	uint32_t left = to_line_change[group][slot];
	return left < MCLKS_LINE ? MCLKS_LINE - left : 0;
}

int is_refresh(vdp_context *vdp, uint32_t slot)
{
	slot_group const &g = groups[h40(vdp) ? GROUP_H40 : GROUP_H32];
	for (uint8_t r : g.refresh) {
		if (r && r == slot) {
			return 1;
		}
	}
	return 0;
}

// ---- line counter ----------------------------------------------------------------------------

struct line_jump {
	uint16_t source, target;
};

static line_jump jump_of(vdp_context const *vdp)
{
	bool pal = vdp->flags2 & FLAG2_REGION_PAL;
	if (!mode5(vdp)) {
		return pal ? line_jump{0xF3, 0x1BA} : line_jump{0xDB, 0x1D5};
	}
	if (vdp->regs[REG_MODE_2] & BIT_PAL) {
		return pal ? line_jump{0x10B, 0x1D2} : line_jump{0x100, 0x1FA};
	}
	return pal ? line_jump{0x103, 0x1CA} : line_jump{0xEB, 0x1E5};
}

static uint32_t frame_lines(line_jump j)
{
	return j.source + 0x200 - j.target;
}

static bool genesis_blank_mode(vdp_context const *vdp)
{
	return vdp->type == VDP_GENESIS && !mode5(vdp) && !(vdp->regs[REG_MODE_1] & BIT_MODE_4);
}

uint32_t vdp_cycles_to_line(vdp_context *vdp, uint32_t line)
{
	line_jump j = jump_of(vdp);
	int32_t v = vdp->vcounter, t = (int32_t)line, s = j.source, d = j.target;
	int32_t n;
	if (v < t) {
		n = t - v;
		if (v <= s && s <= t) {
			n -= d - s;
		}
	} else if (v < s) {
		n = (s - v) + (0x200 - d) + t;
	} else {
		n = t - v + 0x200;
		if (t >= s) {
			n -= d - s;
		}
	}
	// A line the counter skips over has no change of its own; counting it as
	// a whole frame later keeps the answer in the future.
	while (n <= 0) {
		n += (int32_t)frame_lines(j);
	}
	return (uint32_t)(n - 1) * MCLKS_LINE + clocks_to_line_change(vdp);
}

uint32_t vdp_cycles_to_frame_end(vdp_context *vdp)
{
	return vdp->cycles + vdp_cycles_to_line(vdp, vdp->inactive_start);
}

// ---- debug view lines ---------------------------------------------------------------------

static uint32_t tms_key(uint32_t n)
{
	return 0x101 | ((n & 7) << 1) | ((n >> 3) << 5);
}

static void draw_cram_line(vdp_context *vdp, uint32_t o)
{
	uint32_t *fb = vdp->debug_fbs[VDP_DEBUG_CRAM];
	if (!fb || o >= 512) {
		return;
	}
	uint32_t *line = (uint32_t *)((uint8_t *)fb + o * vdp->debug_fb_pitch[VDP_DEBUG_CRAM]);
	if (mode5(vdp)) {
		for (uint32_t i = 0; i < 64 * 8; i++) {
			line[i] = vdp->colors[VDP_NORMAL_COLORS + i / 8];
		}
	} else if (vdp->type == VDP_GENESIS || (vdp->regs[REG_MODE_1] & BIT_MODE_4)) {
		for (uint32_t i = 0; i < 32 * 16; i++) {
			line[i] = vdp->colors[VDP_MODE4_COLORS + i / 16];
		}
	} else {
		uint32_t table = vdp->regs[3] * 64;
		for (uint32_t byte = 0; byte < 32; byte++) {
			uint8_t c = vdp->vram[mode4_address_map[((table + byte) ^ 1) & 0x3FFF]];
			uint8_t nibbles[2] = {(uint8_t)(c >> 4), (uint8_t)(c & 0xF)};
			for (int half = 0; half < 2; half++) {
				uint32_t color = vdp->type == VDP_GAMEGEAR ? vdp->colors[VDP_MODE4_COLORS + 16 + nibbles[half]]
				                                           : vdp->color_map[tms_key(nibbles[half])];
				for (int x = 0; x < 8; x++) {
					line[byte * 16 + half * 8 + x] = color;
				}
			}
		}
	}
}

static void draw_composite_line(vdp_context *vdp, uint32_t o)
{
	uint32_t *fb = vdp->debug_fbs[VDP_DEBUG_COMPOSITE];
	if (!fb || o >= (uint32_t)vdp->inactive_start + vdp->border_bot + vdp->border_top) {
		return;
	}
	if (mode5(vdp)) {
		uint32_t v = vdp->window_v_latch, w = vdp->window_h_latch;
		uint32_t edge = vdp->border_top + 8 * (v & 0x1F);
		bool whole = (v & 0x80) ? (o >= edge && o < (uint32_t)vdp->border_top + vdp->inactive_start)
		                        : (o >= vdp->border_top && o < edge);
		uint32_t start = 0, end = 0;
		if (whole) {
			end = LINEBUF_SIZE;
		} else if (w & 0x80) {
			start = 16 * (w & 0x1F) + 13;
			end = start > 346 ? start : (uint32_t)LINEBUF_SIZE;
		} else {
			end = 16 * (w & 0x1F) + 13;
		}
		for (uint32_t i = start; i < end && i < LINEBUF_SIZE; i++) {
			if ((vdp->layerbuf[i] & 7) == 1) {
				vdp->layerbuf[i] = (vdp->layerbuf[i] & 0xF8) | 2;
			}
		}
	}
	uint32_t *line = (uint32_t *)((uint8_t *)fb + o * vdp->debug_fb_pitch[VDP_DEBUG_COMPOSITE]);
	for (uint32_t i = 0; i < LINEBUF_SIZE; i++) {
		line[i] = vdp->debug_colors[vdp->layerbuf[i] & 0x3F];
	}
}

void vdp_advance_line(vdp_context *vdp)
{
	line_jump j = jump_of(vdp);
	if (vdp->enabled_debug & ((1 << VDP_DEBUG_CRAM) | (1 << VDP_DEBUG_COMPOSITE))) {
		uint32_t linear = vdp->vcounter < j.target ? vdp->vcounter : vdp->vcounter - (j.target - j.source);
		uint32_t o = (vdp->border_top + linear) % frame_lines(j);
		if (vdp->enabled_debug & (1 << VDP_DEBUG_CRAM)) {
			draw_cram_line(vdp, o);
		}
		if (vdp->enabled_debug & (1 << VDP_DEBUG_COMPOSITE)) {
			draw_composite_line(vdp, o);
		}
	}
	vdp->vcounter++;
	if (vdp->phony_output && vdp->vcounter == vdp->inactive_start) {
		vdp->frame++;
	}
	if (mode5(vdp)) {
		vdp->window_h_latch = vdp->regs[REG_WINDOW_H];
		vdp->window_v_latch = vdp->regs[REG_WINDOW_V];
	}
	if (vdp->vcounter == j.source) {
		vdp->vcounter = j.target;
	} else {
		vdp->vcounter &= 0x1FF;
		if (vdp->vcounter == 0x1FF) {
			vdp->flags2 &= ~FLAG2_PAUSE;   // the pause NMI is taken here
		}
	}
	if (vdp->state == VDP_STATE_PREPARING) {
		vdp->state = VDP_STATE_ACTIVE;
	}
	if (vdp->state == VDP_STATE_ACTIVE) {
		if (vdp->hint_counter) {
			vdp->hint_counter--;
		} else {
			vdp->flags2 |= FLAG2_HINT_PENDING;
			vdp->pending_hint_start = vdp->cycles;
			vdp->hint_counter = vdp->regs[REG_HINT];
		}
	} else {
		vdp->hint_counter = vdp->regs[REG_HINT];
	}
}

// ---- blank lines ---------------------------------------------------------------------------

// Display state ends on line inactive_start at the end-of-active slot (or at a
// slot early in the line when the run arrives after the jump).
static bool reached_inactive(vdp_context const *vdp, blank_slots const &b)
{
	return vdp->state == VDP_STATE_ACTIVE && vdp->vcounter == vdp->inactive_start &&
	       (vdp->hslot <= 132 || vdp->hslot >= b.active_end);
}

static void enter_inactive(vdp_context *vdp)
{
	vdp->state = VDP_STATE_INACTIVE;
	vdp->cur_slot = MAX_SPRITES_LINE - 1;
	vdp->sprite_x_offset = 0;
}

// Debug register bits 7-8: a layer forced onto the whole picture.
static uint32_t forced_layer(vdp_context const *vdp)
{
	return (vdp->test_regs[0] >> 7) & 3;
}

static void forced_layer_slot(vdp_context *vdp, uint8_t slot, uint32_t layer)
{
	switch (slot & 7) {
	case 0:
		render_border_garbage(vdp, vdp->last_fetch_address, vdp->tmp_buf_b, vdp->buf_b_off + 8, vdp->col_2);
		break;
	case 4:
		render_border_garbage(vdp, vdp->last_fetch_address, vdp->tmp_buf_a, vdp->buf_a_off + 8, vdp->col_2);
		break;
	case 3:
		render_border_garbage(vdp, vdp->last_fetch_address, vdp->tmp_buf_a, vdp->buf_a_off, vdp->col_1);
		break;
	case 7:
		render_border_garbage(vdp, vdp->last_fetch_address, vdp->tmp_buf_b, vdp->buf_b_off, vdp->col_1);
		break;
	case 1: {
		if (slot > (h40(vdp) ? 169 : 136)) {
			break;
		}
		int32_t first = 16 * ((slot - 1) / 8) - 3;
		int32_t end = first + 16;
		if (end > LINEBUF_SIZE) {
			end = LINEBUF_SIZE;
		}
		for (int32_t i = 0; first + i < end; i++) {
			int32_t pos = first + i;
			if (pos < 0) {
				continue;
			}
			uint8_t pixel = 0;
			if (layer == 2) {
				pixel = vdp->tmp_buf_a[(uint32_t)(vdp->buf_a_off - (vdp->hscroll_a & 0xF) + i) & 31] & 0x3F;
			} else if (layer == 3) {
				pixel = vdp->tmp_buf_b[(uint32_t)(vdp->buf_b_off - (vdp->hscroll_b & 0xF) + i) & 31] & 0x3F;
			}
			vdp->compositebuf[pos] = pixel;
		}
		vdp->composite_end = vdp->compositebuf + end;
		vdp->buf_a_off = (vdp->buf_a_off + 16) & 31;
		vdp->buf_b_off = (vdp->buf_b_off + 16) & 31;
		break;
	}
	}
}

struct backdrop {
	uint32_t color;   // pixel when nothing is composed
	uint8_t  index;   // replaces a transparent composed pixel (with its table bits)
};

static backdrop backdrop_of(vdp_context const *vdp)
{
	if (mode5(vdp)) {
		uint8_t index = vdp->regs[REG_BG_COLOR] & 0x3F;
		return {vdp->colors[index], index};
	}
	if (genesis_blank_mode(vdp)) {
		return {vdp->color_map[0], 0};
	}
	uint8_t index = 16 + (vdp->regs[REG_BG_COLOR] & 0xF);
	return {vdp->colors[VDP_MODE4_COLORS + index], (uint8_t)(VDP_MODE4_COLORS | index)};
}

static void blank_pixel(vdp_context *vdp, uint32_t i, uint32_t *dst, backdrop bd, bool forced)
{
	if (vdp->composite_end) {
		uint8_t c = vdp->compositebuf[i];
		if (!(c & 0x3F) && !forced) {
			c = (c & 0xC0) | bd.index;
		}
		*dst = vdp->colors[c];
		if (vdp->compositebuf + i + 1 >= vdp->composite_end) {
			vdp->composite_end = nullptr;
			memset(vdp->compositebuf, 0, sizeof(vdp->compositebuf));
		}
	} else {
		*dst = bd.color;
		vdp->layerbuf[i] = 0;
	}
}

// Advances hslot and cycles by the slot just run; true when the line changed.
static bool advance_slot(vdp_context *vdp, int group)
{
	vdp->cycles += group_slot_clocks(group, vdp->hslot);
	if (group_next_slot(group, &vdp->hslot)) {
		vdp_advance_line(vdp);
		return true;
	}
	return false;
}

// Runs blank-line slots until target, the entry into line 0x1FF (the next
// frame's preparing line) or the end of active display. Always runs at least
// one slot, so the dispatch above it always makes progress.
static void run_blank(vdp_context *vdp, uint32_t target)
{
	int group = timing_group(vdp);
	blank_slots const &b = blank_column(vdp);
	bool phony = vdp->phony_output != nullptr;
	bool m5 = mode5(vdp);
	bool blank_mode = genesis_blank_mode(vdp);
	uint32_t layer = forced_layer(vdp);
	backdrop bd = backdrop_of(vdp);
	uint8_t vint_slot = m5 ? 0 : 4;
	uint32_t vint_line = m5 ? vdp->inactive_start : vdp->inactive_start + 1u;
	do {
		uint8_t slot = vdp->hslot;
		vdp->last_fetch_address = (vdp->last_fetch_address + 0x400) & 0xFFFF;
		if (!phony && layer && slot != 6) {
			forced_layer_slot(vdp, slot, layer);
		}
		if (slot == b.sprite_buffer) {
			memset(vdp->linebuf, 0, sizeof(vdp->linebuf));
			if (m5) {
				vdp->cur_slot = h40(vdp) ? 19 : 15;
			} else if ((vdp->regs[REG_MODE_1] & BIT_MODE_4) || vdp->type == VDP_GENESIS) {
				vdp->sprite_index = 7;
				vdp->sprite_draws = 8;
				vdp->cur_slot = 7;
			} else {
				vdp->sprite_draws = 0;
			}
		} else if (slot == b.sprite_scan) {
			vdp->sprite_index = m5 ? 0x80 : 0;
			vdp->slot_counter = m5 ? 0 : 8;
		} else if (!phony && slot == b.vscroll_latch && !(vdp->regs[REG_MODE_3] & BIT_VSCROLL)) {
			vdp->vscroll_latch[0] = vdp->vsram[0];
			vdp->vscroll_latch[1] = vdp->vsram[1];
		} else if (slot == vint_slot && vdp->vcounter == vint_line) {
			vdp->flags2 |= FLAG2_VINT_PENDING;
			vdp->pending_vint_start = vdp->cycles;
		} else if (slot == 1 && vdp->vcounter == vdp->inactive_start && (vdp->regs[REG_MODE_4] & BIT_INTERLACE)) {
			vdp->flags2 ^= FLAG2_EVEN;
		}
		if (!phony) {
			if (vdp->output && slot >= 6 && slot <= b.last_output) {
				uint32_t i = 2 * slot - 12;
				blank_pixel(vdp, i, vdp->output + i, bd, layer != 0);
				if (slot != b.last_output) {
					blank_pixel(vdp, i + 1, vdp->output + i + 1, bd, layer != 0);
				}
			}
			if (slot == b.last_output) {
				advance_output_line(vdp);
			}
		}
		if (!is_refresh(vdp, slot)) {
			external_slot(vdp);
			if (vdp->flags & FLAG_DMA_RUN) {
				run_dma_src(vdp, slot);
			}
		}
		if (advance_slot(vdp, group) && vdp->vcounter == 0x1FF && !blank_mode) {
			vdp->state = VDP_STATE_PREPARING;
			if (!phony && !vdp->composite_end) {
				memset(vdp->compositebuf, 0, sizeof(vdp->compositebuf));
			}
			return;
		}
		if (reached_inactive(vdp, b)) {
			// With the display disabled the blank loop runs the active lines
			// too; display state must still end here, or H-interrupt counting
			// would depend on where the machine's run targets fall.
			enter_inactive(vdp);
		}
	} while (vdp->cycles < target);
}

// ---- the no-output H32 schedule -------------------------------------------------------------

// Mode 5 H32 active lines without pixels: timing, sprites, DMA and external
// slots as with output. Returns at the target or at slot 0x87 of the first
// blank line.
static void run_h32_phony(vdp_context *vdp, uint32_t target)
{
	do {
		uint8_t slot = vdp->hslot;
		bool external = false;
		bool dma = true;
		if (slot > 0x93 && slot < 0xE9) {
			vdp->hslot++;
			vdp->cycles += 20;
			return;
		}
		if (slot == 0) {
			scan_sprite_table(vdp, vdp->vcounter);
			vdp->sprite_x_offset = 0;
			vdp->sprite_draws = 16;
			vdp->cur_slot = (int8_t)vdp->slot_counter;
		} else if (slot <= 0x80) {
			if ((slot & 7) == 2) {
				if (slot == 0x1A || slot == 0x3A || slot == 0x5A || slot == 0x7A) {
					dma = false;   // refresh: no access, no DMA step
				} else {
					external = true;
				}
			} else if ((slot & 7) == 6 && slot <= 0x7E) {
				read_sprite_x(vdp, vdp->vcounter);
			}
		} else if (slot == 0x81 || slot == 0x82 || slot == 0x91 || slot == 0xF3) {
			external = true;
		} else if (slot == 0x83) {
			memset(vdp->linebuf, 0, sizeof(vdp->linebuf));
			vdp->cur_slot = 15;
			vdp->flags &= ~FLAG_MASKED;
			for (uint32_t i = 0; i < vdp->sprite_draws && i < MAX_DRAWS; i++) {
				vdp->sprite_draw_list[i].x_pos = 0;
			}
			vdp->sprite_draws = 0;
			render_sprite_cells(vdp);
		} else if (slot == 0x84) {
			render_sprite_cells(vdp);
		} else if (slot == 0x85 || slot == 0x86) {
			if (vdp->state == VDP_STATE_PREPARING) {
				external = true;
			} else {
				render_sprite_cells(vdp);
			}
		} else if (slot == 0x87) {
			vdp->sprite_index = 0x80;
			vdp->slot_counter = 0;
			render_sprite_cells(vdp);
			scan_sprite_table(vdp, vdp->vcounter);
		} else if (slot == 0xF4 || slot == 0xF9 || slot == 0xFD) {
			// nothing but the DMA step
		} else if (slot == 0xFB || slot == 0xFC || slot == 0xFF) {
			scan_sprite_table(vdp, vdp->vcounter);
		} else {
			render_sprite_cells(vdp);
			scan_sprite_table(vdp, vdp->vcounter);
		}
		if (external) {
			external_slot(vdp);
		}
		if (dma && (vdp->flags & FLAG_DMA_RUN)) {
			run_dma_src(vdp, slot);
		}
		vdp->cycles += 20;
		if (slot == 0x93) {
			vdp->hslot = 0xE9;
		} else {
			vdp->hslot++;
		}
		if (slot == 0x84) {
			vdp_advance_line(vdp);
		}
		if (slot == 0x86 && vdp->vcounter == vdp->inactive_start) {
			return;
		}
	} while (vdp->cycles < target);
}

// ---- run loop ---------------------------------------------------------------------------------

static void render_active(vdp_context *vdp, uint32_t target)
{
	if (mode5(vdp)) {
		if (vdp->phony_output) {
			if (h40(vdp)) {
				vdp_h40_phony(vdp, target);
			} else {
				run_h32_phony(vdp, target);
			}
		} else if (h40(vdp)) {
			vdp_h40(vdp, target);
		} else {
			vdp_h32(vdp, target);
		}
	} else if (vdp->regs[REG_MODE_1] & BIT_MODE_4) {
		vdp_h32_mode4(vdp, target);
	} else if (vdp->type != VDP_GENESIS) {
		if (vdp->regs[REG_MODE_2] & 0x10) {
			vdp_tms_text(vdp, target);
		} else {
			vdp_tms_graphics(vdp, target);
		}
	}
}

// The furthest the clock is run. A slot loop stops at the first slot at or
// past its target, so two lines of headroom keep the clock from wrapping past
// the top of its range, which would put every target ahead again and leave a
// slot loop 2^32 clocks to run. The machines rebase their clocks long before
// (the Mega Drive's past 0xFF7D541F); only a damaged state gets this far, and
// a VDP held here runs no further.
enum : uint32_t { VDP_CLOCK_TOP = 0xFFFFFFFFu - 2 * MCLKS_LINE };

void vdp_run_context_full(vdp_context *vdp, uint32_t target)
{
	if (target > VDP_CLOCK_TOP) {
		target = VDP_CLOCK_TOP;
	}
	while (vdp->cycles < target) {
		if (reached_inactive(vdp, blank_column(vdp))) {
			enter_inactive(vdp);
		}
		if (vdp->state != VDP_STATE_INACTIVE && (vdp->regs[REG_MODE_2] & BIT_DISP_EN)) {
			uint32_t cycles = vdp->cycles;
			uint8_t slot = vdp->hslot;
			render_active(vdp, target);
			if (vdp->cycles != cycles || vdp->hslot != slot) {
				continue;
			}
			// A renderer that returned without running a slot would be called
			// again forever; the blank-line loop takes the slot instead.
		}
		run_blank(vdp, target);
	}
}

void vdp_run_context(vdp_context *vdp, uint32_t target)
{
	uint32_t margin = h40(vdp) ? 15 : 19;
	if (target >= margin) {
		vdp_run_context_full(vdp, target - margin);
	}
}

// ---- interrupts ----------------------------------------------------------------------------------

uint32_t vdp_next_hint(vdp_context *vdp)
{
	if (!(vdp->regs[REG_MODE_1] & BIT_HINT_EN)) {
		return 0xFFFFFFFF;
	}
	if (vdp->flags2 & FLAG2_HINT_PENDING) {
		return vdp->pending_hint_start;
	}
	uint32_t r = vdp->regs[REG_HINT];
	uint32_t v = vdp->vcounter;
	uint32_t inactive = vdp->inactive_start;
	if (genesis_blank_mode(vdp)) {
		return 0xFFFFFFFF;   // held in blank lines: the counter never runs
	}
	if (vdp->state != VDP_STATE_ACTIVE || v == inactive) {
		// On line inactive_start display state ends before the next line
		// change, so the counter reloads and the next interrupt is the next
		// frame's first.
		if (r > inactive) {
			return 0xFFFFFFFF;
		}
		return vdp->cycles + vdp_cycles_to_line(vdp, r);
	}
	uint32_t next = v + vdp->hint_counter + 1;
	if (v < inactive) {
		if (next <= inactive) {
			return vdp->cycles + vdp_cycles_to_line(vdp, next);
		}
		if (r > inactive) {
			return 0xFFFFFFFF;
		}
		if (r < v) {
			return vdp->cycles + vdp_cycles_to_line(vdp, r);
		}
		return vdp->cycles + vdp_cycles_to_line(vdp, 0) + r * MCLKS_LINE;
	}
	line_jump j = jump_of(vdp);
	if (next >= j.source && v < j.target) {
		next = (next + j.target - j.source) & 0x1FF;
	}
	if (next >= v || next <= inactive) {
		return vdp->cycles + vdp_cycles_to_line(vdp, next);
	}
	return 0xFFFFFFFF;
}

uint32_t vdp_next_vint_z80(vdp_context *vdp)
{
	int group = timing_group(vdp);
	bool m5 = mode5(vdp);
	uint8_t vint_slot = m5 ? 0 : 4;
	uint32_t vint_line = m5 ? vdp->inactive_start : vdp->inactive_start + 1u;
	uint32_t offset = line_offset_of(group, vint_slot);
	if (vdp->vcounter == vint_line) {
		uint32_t here = line_offset_of(group, vdp->hslot);
		if (here <= offset) {
			return vdp->cycles + (offset - here);
		}
	}
	return vdp->cycles + vdp_cycles_to_line(vdp, vint_line) + offset;
}

uint32_t vdp_next_vint(vdp_context *vdp)
{
	if (!(vdp->regs[REG_MODE_2] & BIT_VINT_EN)) {
		return 0xFFFFFFFF;
	}
	if (vdp->flags2 & FLAG2_VINT_PENDING) {
		return vdp->pending_vint_start;
	}
	return vdp_next_vint_z80(vdp);
}

void vdp_pbc_pause(vdp_context *vdp)
{
	vdp->flags2 |= FLAG2_PAUSE;
}

uint32_t vdp_next_nmi(vdp_context *vdp)
{
	if (!(vdp->flags2 & FLAG2_PAUSE)) {
		return 0xFFFFFFFF;
	}
	return vdp->cycles + vdp_cycles_to_line(vdp, 0x1FF);
}

void vdp_int_ack(vdp_context *vdp)
{
	if (!mode5(vdp)) {
		return;
	}
	if ((vdp->flags2 & FLAG2_VINT_PENDING) && (vdp->regs[REG_MODE_2] & BIT_VINT_EN)) {
		vdp->flags2 &= ~FLAG2_VINT_PENDING;
	} else if ((vdp->flags2 & FLAG2_HINT_PENDING) && (vdp->regs[REG_MODE_1] & BIT_HINT_EN)) {
		vdp->flags2 &= ~FLAG2_HINT_PENDING;
	}
}

// ---- status and HV counter ------------------------------------------------------------------

uint16_t vdp_status(vdp_context *vdp)
{
	uint16_t open_bus = 0;
	if (vdp->system && vdp->system->get_open_bus_value) {
		open_bus = vdp->system->get_open_bus_value(vdp->system);
	}
	uint16_t status = open_bus & 0xFC00;
	if (vdp->fifo_read < 0) {
		status |= 0x200;
	}
	if (vdp->fifo_read == vdp->fifo_write) {
		status |= 0x100;
	}
	if (vdp->flags2 & FLAG2_VINT_PENDING) {
		status |= 0x80;
	}
	if (vdp->flags & FLAG_SPRITE_OVERFLOW) {
		status |= 0x40;
	}
	if (vdp->flags2 & FLAG2_SPRITE_COLLIDE) {
		status |= 0x20;
	}
	if ((vdp->regs[REG_MODE_4] & BIT_INTERLACE) && !(vdp->flags2 & FLAG2_EVEN)) {
		status |= 0x10;
	}
	if (vdp->state == VDP_STATE_INACTIVE || !(vdp->regs[REG_MODE_2] & BIT_DISP_EN)) {
		status |= 0x08;
	}
	if (vdp->hslot > (h40(vdp) ? 178 : 233)) {
		status |= 0x04;
	}
	if (vdp->cd & 0x20) {
		status |= 0x02;
	}
	if (vdp->flags2 & FLAG2_REGION_PAL) {
		status |= 0x01;
	}
	return status;
}

static uint16_t v_byte(vdp_context const *vdp)
{
	uint16_t v = vdp->vcounter;
	if (!(vdp->regs[REG_MODE_4] & BIT_INTERLACE)) {
		return v & 0xFF;
	}
	if (vdp->double_res) {
		return ((v << 1) | ((v >> 7) & 1)) & 0xFF;
	}
	return (v & 0xFE) | ((v >> 8) & 1);
}

void vdp_latch_hv(vdp_context *vdp)
{
	vdp->hv_latch = (uint16_t)(v_byte(vdp) << 8) | vdp->hslot;
}

uint16_t vdp_hv_counter_read(vdp_context *vdp)
{
	if (mode5(vdp)) {
		if (vdp->regs[REG_MODE_1] & BIT_HVC_LATCH) {
			return vdp->hv_latch;
		}
		return (uint16_t)(v_byte(vdp) << 8) | vdp->hslot;
	}
	return (uint16_t)(v_byte(vdp) << 8) | (vdp->hv_latch & 0xFF);
}

// ---- time rebase -----------------------------------------------------------------------------

static uint32_t rebase(uint32_t value, uint32_t deduction)
{
	return value < deduction ? 0 : value - deduction;
}

void vdp_adjust_cycles(vdp_context *vdp, uint32_t deduction)
{
	vdp->cycles -= deduction;
	vdp->pending_vint_start = rebase(vdp->pending_vint_start, deduction);
	vdp->pending_hint_start = rebase(vdp->pending_hint_start, deduction);
	for (vdp_fifo_entry &e : vdp->fifo) {
		e.cycle = rebase(e.cycle, deduction);
	}
	vdp->read_start_cycle = rebase(vdp->read_start_cycle, deduction);
}
