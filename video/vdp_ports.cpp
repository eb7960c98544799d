// The VDP's bus side: control, data and test ports (16-bit and 8-bit), register
// writes and the parameters derived from them, the write FIFO with its external
// access slot, the three DMA kinds, the sprite-attribute cache and the KDEBUG
// registers. Component: vdp.
#include "video/vdp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/render.h"
#include "core/system.h"
#include "core/util.h"
#include "video/vdp_services.h"

uint32_t applied_top_crop;
uint32_t applied_bot_crop;

// The guest writes KDEBUG text a byte at a time; a message is cut at this many
// characters so that a runaway loop cannot grow the buffer without end.
enum { KDEBUG_MAX_LENGTH = 1024 };

static bool mode5(vdp_context const *vdp) { return vdp->regs[REG_MODE_2] & BIT_MODE_5; }
static bool h40(vdp_context const *vdp) { return vdp->regs[REG_MODE_4] & BIT_H40; }
static bool vram_128k(vdp_context const *vdp) { return mode5(vdp) && (vdp->regs[REG_MODE_2] & BIT_128K_VRAM); }
static uint8_t dma_type(vdp_context const *vdp) { return vdp->regs[REG_DMASRC_H] & DMA_TYPE_MASK; }
static bool fifo_full(vdp_context const *vdp) { return vdp->fifo_read == vdp->fifo_write; }

uint32_t vdp_fifo_latency(vdp_context const *vdp)
{
	return h40(vdp) ? 48 : 60;
}

static uint32_t slot_clocks(vdp_context const *vdp)
{
	return h40(vdp) ? 16 : 20;
}

static uint32_t address_step(vdp_context const *vdp)
{
	return mode5(vdp) ? vdp->regs[REG_AUTOINC] : vdp->regs[REG_AUTOINC] + 1;
}

// VRAM index of a byte address: Mode 5 interleaves bytes within a word, Mode 4
// and the TMS modes go through the bit 1 / bit 9 exchange of their address bus.
static uint32_t byte_index(vdp_context const *vdp, uint32_t address)
{
	if (mode5(vdp)) {
		return (address ^ 1) & 0xFFFF;
	}
	return mode4_address_map[(address ^ 1) & 0x3FFF];
}

static void enter_debugger(vdp_context *vdp)
{
	if (vdp->system) {
		vdp->system->enter_debugger = 1;
	}
}

// ---- parameters derived from the registers ------------------------------------------

struct border_row {
	uint16_t inactive_start, bottom, top;
};
// [mode][PAL]: Mode 5 V28, Mode 5 V30, not Mode 5.
static border_row const borders[3][2] = {
	{{224, 8, 11}, {224, 32, 38}},
	{{240, 3, 1},  {240, 24, 30}},
	{{192, 24, 27}, {192, 48, 54}},
};

void update_video_params(vdp_context *vdp)
{
	uint32_t top_crop = render_overscan_top();
	uint32_t bot_crop = render_overscan_bot();
	applied_top_crop = top_crop;
	applied_bot_crop = bot_crop;
	int row = !mode5(vdp) ? 2 : (vdp->regs[REG_MODE_2] & BIT_PAL) ? 1 : 0;
	border_row const &b = borders[row][(vdp->flags2 & FLAG2_REGION_PAL) ? 1 : 0];
	vdp->inactive_start = b.inactive_start;
	vdp->border_bot = bot_crop > b.bottom ? 0 : b.bottom - bot_crop;
	vdp->border_top = top_crop > b.top ? 0 : b.top - top_crop;
	vdp->top_offset = top_crop < b.top ? top_crop : b.top;
	if (mode5(vdp)) {
		vdp->max_sprites_line = h40(vdp) ? 20 : 16;
		vdp->max_sprites_frame = h40(vdp) ? 80 : 64;
	}
	if (vdp->type == VDP_GENESIS && !mode5(vdp) && !(vdp->regs[REG_MODE_1] & BIT_MODE_4)) {
		vdp->state = VDP_STATE_INACTIVE;
	} else if (vdp->state == VDP_STATE_INACTIVE) {
		if (vdp->vcounter < vdp->inactive_start) {
			vdp->state = VDP_STATE_ACTIVE;
		} else if (vdp->vcounter == 0x1FF) {
			vdp->state = VDP_STATE_PREPARING;
			if (!vdp->composite_end) {
				memset(vdp->compositebuf, 0, sizeof(vdp->compositebuf));
			}
		}
	}
	uint8_t mode4_reg = vdp->regs[REG_MODE_4];
	vdp->double_res = (mode4_reg & (BIT_INTERLACE | BIT_DOUBLE_RES)) == (BIT_INTERLACE | BIT_DOUBLE_RES);
	if (!(mode4_reg & BIT_INTERLACE)) {
		vdp->flags2 &= ~FLAG2_EVEN;
	}
}

// ---- KDEBUG registers ------------------------------------------------------------------

static void kdebug_print(char const *fmt, char const *text)
{
	if (is_stdout_enabled()) {
		init_terminal();
		printf(fmt, text);
		fflush(stdout);
	} else {
		fprintf(stderr, fmt, text);
	}
}

// Guest text reaches the console: only printable ASCII passes, so escape
// sequences and other control bytes written by software are dropped.
static void kdebug_char(vdp_context *vdp, uint8_t c)
{
	if (c) {
		if (c < 0x20 || c > 0x7E || vdp->kdebug_length >= KDEBUG_MAX_LENGTH) {
			return;
		}
		if (vdp->kdebug_buffer_size - vdp->kdebug_length < 2) {
			uint32_t size = vdp->kdebug_buffer_size ? vdp->kdebug_buffer_size * 2 : 128;
			char *grown = (char *)realloc(vdp->kdebug_buffer, size);
			if (!grown) {
				return;
			}
			vdp->kdebug_buffer = grown;
			vdp->kdebug_buffer_size = size;
		}
		vdp->kdebug_buffer[vdp->kdebug_length++] = (char)c;
		return;
	}
	if (vdp->kdebug_length) {
		vdp->kdebug_buffer[vdp->kdebug_length] = 0;
		kdebug_print("KDEBUG MESSAGE: %s\n", vdp->kdebug_buffer);
		vdp->kdebug_length = 0;
	}
}

static void kdebug_timer(vdp_context *vdp, uint8_t value)
{
	if (!(value & 0x80)) {
		char text[16];
		snprintf(text, sizeof(text), "%d", (int)((vdp->cycles - vdp->kdebug_timer_start) / 7));
		kdebug_print("KDEBUG TIMER: %s\n", text);
	}
	if (value & 0xC0) {
		vdp->kdebug_timer_start = vdp->cycles;
	}
}

void vdp_reg_write(vdp_context *vdp, uint16_t reg, uint16_t value)
{
	uint32_t count = mode5(vdp) ? VDP_REGS : 11;
	uint8_t v = value & 0xFF;
	if (reg < count) {
		if (reg == REG_MODE_1 && (v & BIT_HVC_LATCH) && !(vdp->regs[REG_MODE_1] & BIT_HVC_LATCH)) {
			vdp_latch_hv(vdp);
		} else if (reg == REG_MODE_2 && vdp->type != VDP_GENESIS) {
			v &= ~BIT_MODE_5;
		} else if (reg == REG_BG_COLOR) {
			v &= 0x3F;
		}
		uint8_t payload[2] = {(uint8_t)reg, v};
		event_log(EVENT_VDP_REG_WRITE, vdp->cycles, sizeof(payload), payload);
		vdp->regs[reg] = v;
		if (reg == REG_MODE_1 || reg == REG_MODE_2 || reg == REG_MODE_4) {
			update_video_params(vdp);
		}
		return;
	}
	if (vdp->type != VDP_GENESIS) {
		return;
	}
	switch (reg) {
	case 29:
		if (!v) {
			enter_debugger(vdp);
		}
		break;
	case 30:
		kdebug_char(vdp, v);
		break;
	case 31:
		kdebug_timer(vdp, v);
		break;
	}
}

// ---- control port ------------------------------------------------------------------------

int vdp_control_port_write(vdp_context *vdp, uint16_t value, uint32_t cpu_cycle)
{
	if (vdp->flags & FLAG_PENDING) {
		vdp->address_latch = (value << 14) & 0x1C000;
		vdp->address = (vdp->address & 0x3FFF) | vdp->address_latch;
		if (vdp->regs[REG_MODE_2] & BIT_DMA_ENABLE) {
			vdp->cd = (vdp->cd & 0x03) | ((value >> 2) & 0xFC);
		} else {
			vdp->cd = (vdp->cd & 0x23) | ((value >> 2) & 0xDC);
		}
		vdp->flags &= ~(FLAG_PENDING | FLAG_READ_FETCHED);
		vdp->flags2 &= ~FLAG2_READ_PENDING;
		if (!(vdp->cd & 1)) {
			vdp->read_start_cycle = cpu_cycle + vdp_fifo_latency(vdp);
		}
		if (vdp->cd & 0x20) {
			uint8_t kind = dma_type(vdp);
			if (kind == DMA_TYPE_FILL) {
				return 0;   // starts when the next data write leaves the FIFO
			}
			if (kind == DMA_TYPE_COPY) {
				vdp->flags |= FLAG_DMA_RUN;
				if (vdp->dma_hook) {
					vdp->dma_hook(vdp);
				}
				return 0;
			}
			vdp_run_context_full(vdp, vdp->cycles + ((mode5(vdp) && h40(vdp)) ? 48 : 60));
			vdp_dma_started();
			vdp->flags |= FLAG_DMA_RUN;
			if (vdp->dma_hook) {
				vdp->dma_hook(vdp);
			}
			return 1;
		}
		return 0;
	}
	vdp->address = (value & 0x3FFF) | vdp->address_latch;
	vdp->cd = (vdp->cd & 0x3C) | (value >> 14);
	if ((value & 0xC000) == 0x8000) {
		uint16_t reg = (value >> 8) & 0x1F;
		if (vdp->reg_hook) {
			vdp->reg_hook(vdp, reg, value);
		}
		vdp_reg_write(vdp, reg, value);
	} else if (mode5(vdp)) {
		vdp->flags |= FLAG_PENDING;
	} else {
		vdp->flags &= ~FLAG_READ_FETCHED;
		vdp->flags2 &= ~FLAG2_READ_PENDING;
	}
	return 0;
}

void vdp_control_port_write_pbc(vdp_context *vdp, uint8_t value)
{
	if (!(vdp->flags2 & FLAG2_BYTE_PENDING)) {
		vdp->pending_byte = value;
		vdp->flags2 |= FLAG2_BYTE_PENDING;
		return;
	}
	vdp->flags2 &= ~FLAG2_BYTE_PENDING;
	vdp_control_port_write(vdp, (uint16_t)(value << 8) | vdp->pending_byte, vdp->cycles);
	if (vdp->cd == 0) {
		vdp->cd = 0xC;   // the 8-bit ports read VRAM a byte at a time
	}
}

uint16_t vdp_control_port_read(vdp_context *vdp)
{
	uint16_t status = vdp_status(vdp);
	vdp->flags &= ~(FLAG_SPRITE_OVERFLOW | FLAG_PENDING);
	vdp->flags2 &= ~(FLAG2_SPRITE_COLLIDE | FLAG2_BYTE_PENDING);
	return status;
}

void vdp_test_port_select(vdp_context *vdp, uint16_t value)
{
	vdp->selected_test_reg = (value >> 8) & 0xF;
}

void vdp_test_port_write(vdp_context *vdp, uint16_t value)
{
	if (vdp->selected_test_reg < 8) {
		vdp->test_regs[vdp->selected_test_reg] = value;
	}
}

// ---- data port -------------------------------------------------------------------------------

// Runs the VDP one slot further; false when its clock cannot move, at the
// top of its range (see vdp_run_context_full), where only a damaged state
// puts it: a caller that waits on the VDP then stops waiting.
static bool run_one_slot(vdp_context *vdp)
{
	uint32_t before = vdp->cycles;
	vdp_run_context_full(vdp, vdp->cycles + slot_clocks(vdp));
	return vdp->cycles != before;
}

static void retire_entry(vdp_context *vdp);

// Waits (runs the VDP a slot at a time) until the FIFO has room; each slot can
// drain an entry, and an entry falls due within a line of the clock (the
// state reader refuses any further), so this ends once an external slot
// comes round. A clock that cannot move drops the oldest write instead of
// holding the CPU for ever.
static void wait_fifo_room(vdp_context *vdp)
{
	while (fifo_full(vdp)) {
		if (!run_one_slot(vdp)) {
			retire_entry(vdp);
		}
	}
}

static void queue_write(vdp_context *vdp, uint16_t value, uint8_t cd, uint8_t partial)
{
	vdp_fifo_entry *e = &vdp->fifo[vdp->fifo_write];
	e->cycle = vdp->cycles + vdp_fifo_latency(vdp);
	e->address = vdp->address;
	e->value = value;
	e->cd = cd;
	e->partial = partial;
	if (vdp->fifo_read < 0) {
		vdp->fifo_read = vdp->fifo_write;
	}
	vdp->fifo_write = (vdp->fifo_write + 1) & (FIFO_SIZE - 1);
}

void vdp_data_port_write(vdp_context *vdp, uint16_t value)
{
	if (vdp->flags & FLAG_PENDING) {
		vdp->flags &= ~(FLAG_PENDING | FLAG_READ_FETCHED);
		vdp->flags2 &= ~FLAG2_READ_PENDING;
	}
	if ((vdp->cd & 0x20) && dma_type(vdp) == DMA_TYPE_FILL) {
		vdp->flags &= ~FLAG_DMA_RUN;
	}
	wait_fifo_room(vdp);
	if (vdp->data_hook) {
		vdp->data_hook(vdp, value);
	}
	uint8_t cd = mode5(vdp) ? vdp->cd : (uint8_t)((vdp->cd & 2) | 1);
	queue_write(vdp, value, cd, 0);
	vdp->address += address_step(vdp);
}

void vdp_data_port_write_pbc(vdp_context *vdp, uint8_t value)
{
	if (vdp->flags & FLAG_PENDING) {
		vdp->flags &= ~(FLAG_PENDING | FLAG_READ_FETCHED);
		vdp->flags2 &= ~FLAG2_READ_PENDING;
	}
	vdp->flags2 &= ~FLAG2_BYTE_PENDING;
	if ((vdp->cd & 0x20) && dma_type(vdp) == DMA_TYPE_FILL) {
		vdp->flags &= ~FLAG_DMA_RUN;
	}
	wait_fifo_room(vdp);
	uint8_t cd = mode5(vdp) ? vdp->cd : (uint8_t)((vdp->cd & 3) == 3 ? 3 : 1);
	queue_write(vdp, value, cd, 3);
	vdp->address += address_step(vdp);
}

static uint16_t frozen_read(vdp_context *vdp, char const *reason)
{
	warning("Read from VDP data port %s, CPU is now frozen. VDP Address: %X, CD: %X\n",
	        reason, vdp->address, vdp->cd);
	enter_debugger(vdp);
	return vdp->prefetch;
}

uint16_t vdp_data_port_read(vdp_context *vdp, uint32_t *cpu_cycle, uint32_t divider)
{
	if (vdp->flags & FLAG_PENDING) {
		vdp->flags &= ~(FLAG_PENDING | FLAG_READ_FETCHED);
		vdp->flags2 &= ~FLAG2_READ_PENDING;
	}
	if (vdp->cd & 1) {
		return frozen_read(vdp, "while writes are configured");
	}
	uint8_t code = vdp->cd & 0xF;
	if (code != 0 && code != 4 && code != 8 && code != 0xC) {
		return frozen_read(vdp, "with invalid source");
	}
	uint32_t quick = h40(vdp) ? 32 : 40;
	if (vdp->flags & FLAG_READ_FETCHED) {
		vdp->flags &= ~FLAG_READ_FETCHED;
		vdp->read_start_cycle = *cpu_cycle + quick;
		return vdp->prefetch;
	}
	while (!(vdp->flags & FLAG_READ_FETCHED)) {
		if (!run_one_slot(vdp)) {
			break;   // a clock that cannot move: the word as it stands
		}
	}
	vdp->flags &= ~FLAG_READ_FETCHED;
	// The CPU waits for the word only when the VDP delivered it after the CPU's
	// own time; a VDP that is behind leaves the CPU's cycle as it is.
	if (!divider) {
		divider = 1;
	}
	if (vdp->cycles > *cpu_cycle) {
		uint32_t behind = vdp->cycles - *cpu_cycle;
		*cpu_cycle += (behind + divider - 1) / divider * divider;
	}
	uint32_t past = *cpu_cycle > vdp->cycles ? *cpu_cycle - vdp->cycles : 0;
	vdp->read_start_cycle = vdp->cycles + (past <= 1 ? quick : vdp_fifo_latency(vdp));
	return vdp->prefetch;
}

uint8_t vdp_data_port_read_pbc(vdp_context *vdp)
{
	vdp->flags &= ~(FLAG_PENDING | FLAG_READ_FETCHED);
	vdp->flags2 &= ~FLAG2_BYTE_PENDING;
	vdp->cd = 0xC;
	return vdp->prefetch & 0xFF;
}

// ---- CRAM and the sprite-attribute cache -----------------------------------------------

void write_cram_internal(vdp_context *vdp, uint16_t index, uint16_t value)
{
	index &= CRAM_SIZE - 1;
	vdp->cram[index] = value;
	update_color_map(vdp, index, value);
}

void write_cram(vdp_context *vdp, uint16_t address, uint16_t value)
{
	write_cram_at(vdp, address, value, vdp->hslot, vdp->vcounter, vdp->output);
}

void write_cram_at(vdp_context *vdp, uint16_t address, uint16_t value, uint8_t hslot, uint16_t vcounter,
                   uint32_t *output)
{
	uint16_t index;
	if (mode5(vdp)) {
		index = (address >> 1) & 0x3F;
	} else if (vdp->type == VDP_GAMEGEAR) {
		index = (address >> 1) & 0x1F;
	} else {
		index = address & 0x1F;
		value = ((value & 7) << 1) | ((value << 2) & 0xE0) | (value & 0xE00);
	}
	write_cram_internal(vdp, index, value);
	// The CRAM dot: a write during the visible part of a line shows the new
	// colour at the pixel being output.
	bool visible = vcounter < vdp->inactive_start + vdp->border_bot || vcounter > 512 - vdp->border_top;
	if (output && hslot >= 6 && hslot <= 172 && visible) {
		uint32_t table = mode5(vdp) ? VDP_NORMAL_COLORS : VDP_MODE4_COLORS;
		output[2 * hslot - 11] = vdp->colors[table + index];
	}
}

uint32_t vdp_mode5_sat_base(vdp_context const *vdp)
{
	uint32_t base = vdp->regs[REG_SAT] << 9;
	if (!(vdp->regs[REG_MODE_2] & BIT_128K_VRAM)) {
		base &= 0xFFFF;
	}
	if (h40(vdp)) {
		base &= 0x1FC00;
	}
	return base;
}

// Cache index of byte address `address`, or -1 when it is not cached.
static int sat_entry(vdp_context const *vdp, uint32_t address)
{
	if (!mode5(vdp) || (address & 4)) {
		return -1;
	}
	uint32_t base = vdp_mode5_sat_base(vdp);
	if (address < base || address - base >= 640) {
		return -1;
	}
	uint32_t off = address - base;
	return (int)(((off >> 1) & 0x1FC) | (off & 3));
}

void vdp_check_update_sat_byte(vdp_context *vdp, uint32_t address, uint8_t value)
{
	int entry = sat_entry(vdp, address);
	if (entry >= 0) {
		vdp->sat_cache[entry] = value;
	}
}

void vdp_check_update_sat(vdp_context *vdp, uint32_t address, uint16_t value)
{
	int entry = sat_entry(vdp, address);
	if (entry >= 0) {
		vdp->sat_cache[entry] = value >> 8;
		vdp->sat_cache[entry ^ 1] = value & 0xFF;
	}
}

// ---- FIFO drain, reads and DMA in the external slot -------------------------------------

static void retire_entry(vdp_context *vdp)
{
	vdp->fifo_read = (vdp->fifo_read + 1) & (FIFO_SIZE - 1);
	if (vdp->fifo_read == vdp->fifo_write) {
		if ((vdp->cd & 0x20) && dma_type(vdp) == DMA_TYPE_FILL) {
			bool starting = !(vdp->flags & FLAG_DMA_RUN);
			vdp->flags |= FLAG_DMA_RUN;
			if (starting && vdp->dma_hook) {
				vdp->dma_hook(vdp);
			}
		}
		vdp->fifo_read = -1;
	}
}

// Word left in the FIFO slot the next write will use: reads and fills outside
// VRAM pick up its stale bits.
static uint16_t latched_word(vdp_context const *vdp)
{
	return vdp->fifo[vdp->fifo_write].value;
}

static void write_entry(vdp_context *vdp, vdp_fifo_entry *e)
{
	switch (e->cd & 0xF) {
	case 1: {
		if (vram_128k(vdp)) {
			event_vram_word(vdp->cycles, e->address, e->value);
			vdp_check_update_sat(vdp, e->address, e->value);
			uint32_t a = e->address;
			uint32_t index = (((a >> 1) & 0xFC01) | ((a >> 9) & 0x02) | (a & 0x3FC)) ^ 1;
			vdp->vram[index & 0xFFFF] = e->value & 0xFF;
			retire_entry(vdp);
			return;
		}
		uint8_t byte = e->partial == 1 ? e->value >> 8 : e->value & 0xFF;
		event_vram_byte(vdp->cycles, e->address & 0xFFFF, byte, vdp->regs[REG_AUTOINC]);
		vdp_check_update_sat_byte(vdp, (e->address ^ 1) & 0xFFFF, byte);
		vdp->vram[byte_index(vdp, e->address)] = byte;
		if (e->partial == 0) {
			e->address ^= 1;
			e->partial = 1;
			return;   // the high byte follows in the next slot
		}
		retire_entry(vdp);
		return;
	}
	case 3: {
		uint16_t value;
		if (e->partial == 0) {
			value = e->value;
		} else if (e->partial == 3) {
			uint8_t byte = e->value & 0xFF;
			if (vdp->type == VDP_GAMEGEAR) {
				if (!(e->address & 1)) {
					vdp->cram_latch = byte;
					retire_entry(vdp);
					return;
				}
				value = (uint16_t)(byte << 8) | vdp->cram_latch;
			} else if (mode5(vdp)) {
				uint16_t old = vdp->cram[(e->address >> 1) & 0x3F];
				value = (e->address & 1) ? (uint16_t)((byte << 8) | (old & 0xFF)) : (uint16_t)((old & 0xFF00) | byte);
			} else {
				value = (vdp->cram[e->address & 0x1F] & 0xFF00) | byte;
			}
		} else {
			value = latched_word(vdp);
		}
		uint8_t payload[3] = {(uint8_t)(e->address & 0x7F), (uint8_t)(value >> 8), (uint8_t)value};
		event_log(EVENT_CRAM_VSRAM, vdp->cycles, sizeof(payload), payload);
		write_cram(vdp, e->address, value);
		retire_entry(vdp);
		return;
	}
	case 5: {
		uint32_t i = (e->address >> 1) & 0x3F;
		if (i >= vdp->vsram_size) {
			retire_entry(vdp);
			return;
		}
		uint16_t value;
		if (e->partial == 0) {
			value = e->value;
		} else if (e->partial == 3) {
			uint8_t byte = e->value & 0xFF;
			value = (e->address & 1) ? (uint16_t)((byte << 8) | (vdp->vsram[i] & 0xFF))
			                         : (uint16_t)((vdp->vsram[i] & 0xFF00) | byte);
		} else {
			value = latched_word(vdp);
		}
		vdp->vsram[i] = value;
		uint8_t payload[3] = {(uint8_t)(0x80 | i), (uint8_t)(value >> 8), (uint8_t)value};
		event_log(EVENT_CRAM_VSRAM, vdp->cycles, sizeof(payload), payload);
		retire_entry(vdp);
		return;
	}
	default:
		// A data write made while a read code was set: it uses up its slots
		// without writing anything.
		if ((vdp->cd & 0x06) || e->partial != 0 || vram_128k(vdp)) {
			retire_entry(vdp);
		} else {
			e->partial = 1;
		}
		return;
	}
}

static void serve_read(vdp_context *vdp)
{
	if ((vdp->flags & (FLAG_PENDING | FLAG_READ_FETCHED)) || (vdp->cd & 1) ||
	    vdp->cycles < vdp->read_start_cycle) {
		return;
	}
	switch (vdp->cd & 0xF) {
	case 0:
		if (!(vdp->flags2 & FLAG2_READ_PENDING)) {
			vdp->prefetch = vdp->vram[vdp->address & 0xFFFE] << 8;
			vdp->flags2 |= FLAG2_READ_PENDING;
			return;
		}
		vdp->prefetch |= vdp->vram[(vdp->address & 0xFFFF) | 1];
		vdp->flags2 &= ~FLAG2_READ_PENDING;
		break;
	case 4: {
		uint32_t i = (vdp->address >> 1) & 0x3F;
		if (i >= vdp->vsram_size) {
			i = 0;
		}
		vdp->prefetch = (vdp->vsram[i] & 0x7FF) | (latched_word(vdp) & 0xF800);
		break;
	}
	case 8:
		vdp->prefetch = (vdp->cram[(vdp->address >> 1) & 0x3F] & 0xEEE) | (latched_word(vdp) & 0xF111);
		break;
	case 0xC:
		vdp->prefetch = (latched_word(vdp) & 0xFF00) | vdp->vram[byte_index(vdp, vdp->address)];
		break;
	default:
		return;
	}
	vdp->flags |= FLAG_READ_FETCHED;
	vdp->address += address_step(vdp);
}

void external_slot(vdp_context *vdp)
{
	uint8_t kind = dma_type(vdp);
	if ((vdp->flags & FLAG_DMA_RUN) && kind == DMA_TYPE_FILL && vdp->fifo_read < 0) {
		vdp->fifo_read = (vdp->fifo_write - 1) & (FIFO_SIZE - 1);
		vdp_fifo_entry *e = &vdp->fifo[vdp->fifo_read];
		e->partial = 1;
		e->cycle = vdp->cycles;
		e->address = vdp->address;
		vdp_advance_dma(vdp);
	}
	if (vdp->fifo_read >= 0) {
		vdp_fifo_entry *e = &vdp->fifo[vdp->fifo_read];
		if (vdp->cycles >= e->cycle) {
			write_entry(vdp, e);
			return;
		}
	}
	if ((vdp->flags & FLAG_DMA_RUN) && kind == DMA_TYPE_COPY) {
		if (!(vdp->flags & FLAG_READ_FETCHED)) {
			uint32_t src = (vdp->regs[REG_DMASRC_M] << 8) | (vdp->regs[REG_DMASRC_L] ^ 1);
			vdp->prefetch = vdp->vram[src];
			vdp->flags |= FLAG_READ_FETCHED;
		} else {
			uint8_t byte = vdp->prefetch & 0xFF;
			event_vram_byte(vdp->cycles, vdp->address & 0xFFFF, byte, vdp->regs[REG_AUTOINC]);
			vdp->vram[byte_index(vdp, vdp->address)] = byte;
			vdp_advance_dma(vdp);
			vdp->flags &= ~FLAG_READ_FETCHED;
		}
		return;
	}
	serve_read(vdp);
}

void vdp_advance_dma(vdp_context *vdp)
{
	vdp->regs[REG_DMASRC_L] += 1;
	if (!vdp->regs[REG_DMASRC_L]) {
		vdp->regs[REG_DMASRC_M] += 1;   // register 23 stays: the source wraps within 128 KB
	}
	vdp->address += vdp->regs[REG_AUTOINC];
	uint16_t length = (uint16_t)((vdp->regs[REG_DMALEN_H] << 8) | vdp->regs[REG_DMALEN_L]) - 1;
	vdp->regs[REG_DMALEN_L] = length & 0xFF;
	vdp->regs[REG_DMALEN_H] = length >> 8;
	if (!length) {
		vdp->cd &= 0x0F;
		vdp->flags &= ~FLAG_DMA_RUN;
	}
}

void run_dma_src(vdp_context *vdp, int32_t slot)
{
	if (fifo_full(vdp) || (vdp->regs[REG_DMASRC_H] & 0x80)) {
		return;
	}
	if (slot != -1 && is_refresh(vdp, (uint32_t)(slot - 1) & 0xFF)) {
		return;
	}
	uint32_t src = (vdp->regs[REG_DMASRC_H] << 16) | (vdp->regs[REG_DMASRC_M] << 8) | vdp->regs[REG_DMASRC_L];
	queue_write(vdp, read_dma_value(src), vdp->cd, 0);
	vdp_advance_dma(vdp);
}

void vdp_run_dma_done(vdp_context *vdp, uint32_t limit)
{
	for (;;) {
		uint32_t length = (vdp->regs[REG_DMALEN_H] << 8) | vdp->regs[REG_DMALEN_L];
		if (!length) {
			length = 0x10000;
		}
		uint32_t estimate = length * slot_clocks(vdp);
		bool copy = dma_type(vdp) == DMA_TYPE_COPY;
		if (copy || ((vdp->cd & 0xF) == 1 && !vram_128k(vdp))) {
			estimate *= 2;
		}
		uint64_t end = (uint64_t)vdp->cycles + estimate;
		if ((uint64_t)limit < end) {
			vdp_run_context_full(vdp, limit);
			return;
		}
		uint32_t before = vdp->cycles;
		vdp_run_context_full(vdp, (uint32_t)end);
		if (!(vdp->flags & FLAG_DMA_RUN) || vdp->cycles == before) {
			return;   // done, or a clock that cannot move (see run_one_slot)
		}
	}
}
