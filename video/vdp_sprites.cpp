// Mode 5 sprite pipeline: the link-order scan of the sprite attribute cache,
// the attribute read of each sprite found and the drawing of one 8-pixel cell
// per sprite pattern slot into the sprite line buffer, with the per-line
// limits, masking, overflow and collision. Component: vdp.
#include "video/vdp_mode5.h"

#include <cstring>

static bool h40(vdp_context const *vdp) { return vdp->regs[REG_MODE_4] & BIT_H40; }

enum { SAT_ENTRIES = 80 };

// The per-line limit, never above the 20 entries of the lists: a mode switch
// or a save state cannot make the counters index past them.
static uint32_t line_limit(vdp_context const *vdp)
{
	return vdp->max_sprites_line < MAX_SPRITES_LINE ? vdp->max_sprites_line : (uint32_t)MAX_SPRITES_LINE;
}

struct sprite_line {
	uint32_t target;   // the line the sprites are for, in sprite coordinates
	uint32_t y_mask;
	uint32_t height;   // lines per cell
};

// Sprite coordinates put line 0 at 128 (256 in double resolution, where every
// line counts twice and the field picks the odd or even one).
static sprite_line next_line_of(vdp_context const *vdp, uint16_t line)
{
	if (vdp->double_res) {
		uint32_t y = (line + 1u) * 2 + ((vdp->flags2 & FLAG2_EVEN) ? 1 : 0);
		return {(y + 256) & 0x3FF, 0x3FF, 16};
	}
	return {(line + 1u + 128) & 0x1FF, 0x1FF, 8};
}

static uint32_t cached_y(vdp_context const *vdp, uint32_t index, uint32_t y_mask)
{
	uint8_t const *c = vdp->sat_cache + (index % SAT_ENTRIES) * 4;
	return ((c[0] << 8 & 0x300) | c[1]) & y_mask;
}

static bool on_line(vdp_context const *vdp, uint32_t index, sprite_line const &l)
{
	uint32_t y = cached_y(vdp, index, l.y_mask);
	uint8_t height = (uint8_t)(((vdp->sat_cache[index * 4 + 2] & 3) + 1) * l.height);
	return y <= l.target && l.target < y + height;
}

static void add_found(vdp_context *vdp, uint32_t index)
{
	sprite_info &info = vdp->sprite_info_list[vdp->slot_counter];
	info.size = vdp->sat_cache[index * 4 + 2];
	info.index = (uint8_t)index;
	vdp->slot_counter++;
}

void scan_sprite_table(vdp_context *vdp, uint16_t line)
{
	if (!vdp->sprite_index) {
		return;
	}
	uint32_t limit = line_limit(vdp);
	// A full list keeps being walked, one entry per call, only until the
	// overflow is found.
	if (vdp->slot_counter >= limit && (vdp->flags & FLAG_SPRITE_OVERFLOW)) {
		return;
	}
	sprite_line l = next_line_of(vdp, line);
	uint32_t i = vdp->sprite_index & 0x7F;
	vdp->sprite_index = (uint8_t)i;
	if (i >= SAT_ENTRIES) {
		vdp->sprite_index = 0;
		return;
	}
	if (on_line(vdp, i, l)) {
		if (vdp->slot_counter >= limit) {
			vdp->flags |= FLAG_SPRITE_OVERFLOW;
			return;
		}
		add_found(vdp, i);
	}
	uint32_t link = vdp->sat_cache[i * 4 + 3] & 0x7F;
	vdp->sprite_index = (uint8_t)link;
	if (!link || vdp->slot_counter >= limit) {
		return;
	}
	if (link >= SAT_ENTRIES) {
		vdp->sprite_index = 0;
		return;
	}
	if (on_line(vdp, link, l)) {
		add_found(vdp, link);
	}
	vdp->sprite_index = vdp->sat_cache[link * 4 + 3] & 0x7F;
}

void read_sprite_x(vdp_context *vdp, uint16_t line)
{
	int32_t i = vdp->cur_slot;
	if (i == vdp->max_sprites_line) {
		i = 0;
	}
	if (vdp->sprite_draws > MAX_DRAWS) {
		vdp->sprite_draws = MAX_DRAWS;
	}
	// The reads for the sprites found fall into the last slot_counter
	// attribute slots of the line, in link order.
	if (i < 0 || i >= vdp->slot_counter || i >= MAX_SPRITES_LINE || !vdp->sprite_draws) {
		vdp->cur_slot = (int8_t)(i + 1);
		return;
	}
	sprite_info const &info = vdp->sprite_info_list[i];
	sprite_line l = next_line_of(vdp, line);
	uint32_t vs = (info.size & 3) + 1;
	uint32_t hs = ((info.size >> 2) & 3) + 1;
	uint32_t height = vs * l.height;
	uint32_t base = (uint32_t)vdp->regs[REG_SAT] << 9;
	uint32_t index = info.index;
	if (h40(vdp)) {
		base &= 0xFC00;
	} else {
		base &= 0xFE00;
		index &= 0x3F;
	}
	uint32_t a = (base + index * 8 + 4) & 0xFFFF;
	uint16_t word = (uint16_t)(vdp->vram[a] << 8 | vdp->vram[(a + 1) & 0xFFFF]);
	int16_t x = (int16_t)((vdp->vram[(a + 2) & 0xFFFF] & 1) << 8 | vdp->vram[(a + 3) & 0xFFFF]);
	uint32_t y = cached_y(vdp, info.index, l.y_mask);
	uint32_t row_mask = vdp->double_res ? 0x3F : 0x1F;
	uint32_t row = (word & 0x1000) ? (height - 1 + y - l.target) & row_mask : (l.target - y) & row_mask;
	uint32_t pattern = vdp->double_res ? (uint32_t)word << 6 : (uint32_t)word << 5;
	vdp->sprite_draws--;
	sprite_draw &d = vdp->sprite_draw_list[vdp->sprite_draws];
	d.address = (uint16_t)((row * 4 + pattern) & 0xFFFF);
	d.x_pos = x;
	d.pal_priority = (word >> 9) & 0x70;
	d.h_flip = (word >> 11) & 1;
	d.width = (uint8_t)hs;
	d.height = (uint8_t)height;
	vdp->cur_slot = (int8_t)(i + 1);
}

void render_sprite_cells(vdp_context *vdp)
{
	// The cursor is a 5-bit counter: -1 reads as 31, and 20-31 are idle cells.
	uint8_t slot = (uint8_t)vdp->cur_slot & 31;
	vdp->cur_slot = (int8_t)slot;
	if (slot >= MAX_DRAWS) {
		vdp->cur_slot = (int8_t)(slot - 1);
		return;
	}
	sprite_draw &d = vdp->sprite_draw_list[slot];
	uint32_t address = (d.address + vdp->sprite_x_offset * d.height * 4u) & 0xFFFC;
	vdp->last_fetch_address = address;
	if (!d.x_pos) {
		// A mask sprite (or an entry left empty) hides the rest of the line
		// once a sprite with x != 0 came before it.
		if (vdp->flags & FLAG_CAN_MASK) {
			vdp->flags &= ~FLAG_CAN_MASK;
			vdp->flags |= FLAG_MASKED;
		}
	} else {
		vdp->flags |= FLAG_CAN_MASK;
		if (!(vdp->flags & FLAG_MASKED)) {
			int32_t dir = d.h_flip ? -1 : 1;
			int32_t start = d.h_flip ? d.x_pos + (d.width - vdp->sprite_x_offset) * 8 - 1
			                         : d.x_pos + vdp->sprite_x_offset * 8;
			uint32_t bits = (uint32_t)vdp->vram[address] << 24 | (uint32_t)vdp->vram[address + 1] << 16 |
			                (uint32_t)vdp->vram[address + 2] << 8 | vdp->vram[address + 3];
			uint8_t attr = d.pal_priority;
			uint8_t collide = 0;
			int32_t x = start - 128;
			if (start >= 136 && start <= 439) {
				for (int k = 0; k < 8; k++, x += dir, bits <<= 4) {
					uint8_t pixel = bits >> 28;
					uint8_t &dst = vdp->linebuf[x];
					if (dst & 0xF) {
						collide |= pixel;   // the sprite drawn earlier wins
					} else {
						dst = pixel | attr;
					}
				}
			} else if (start >= 121 && start <= 454) {
				for (int k = 0; k < 8; k++, x += dir, bits <<= 4) {
					if (x < 0 || x > 319) {
						continue;
					}
					uint8_t pixel = bits >> 28;
					uint8_t &dst = vdp->linebuf[x];
					if (dst & 0xF) {
						collide |= pixel;
					} else {
						dst = pixel | attr;
					}
				}
			}
			if (collide) {
				vdp->flags2 |= FLAG2_SPRITE_COLLIDE;
			}
		}
	}
	vdp->sprite_x_offset++;
	if (vdp->sprite_x_offset == d.width) {
		d.x_pos = 0;   // finished: now counts as empty
		vdp->sprite_x_offset = 0;
		vdp->cur_slot = (int8_t)(slot - 1);
	}
}

void vdp_sprite_list_reset(vdp_context *vdp, uint8_t draws)
{
	vdp->cur_slot = (int8_t)vdp->slot_counter;
	vdp->sprite_draws = draws;
	vdp->sprite_x_offset = 0;
}

void vdp_sprite_line_start(vdp_context *vdp, int8_t first_slot)
{
	memset(vdp->linebuf, 0, sizeof(vdp->linebuf));
	vdp->cur_slot = first_slot;
	uint32_t unfilled = vdp->sprite_draws < MAX_DRAWS ? vdp->sprite_draws : (uint32_t)MAX_DRAWS;
	for (uint32_t i = 0; i < unfilled; i++) {
		vdp->sprite_draw_list[i].x_pos = 0;
	}
	vdp->sprite_draws = 0;
	vdp->flags &= ~FLAG_MASKED;
}
