// The VDP's save-state section (SECTION_VDP, version 7, reading versions 0-7
// and the unversioned form) and the replay of VDP events from an event-log
// stream. Component: vdp.
#include "video/vdp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/event_log.h"
#include "core/serialize.h"
#include "core/util.h"

// Section layout, in order (big-endian like the whole container):
//   version (7)                    1   absent in the unversioned form
//   VRAM size in KiB (64)          1   the unversioned form starts here
//   vram                           size x 1024
//   cram                           64 x 16
//   vsram                          64 x 16 (40 x 16 in versions 0 and 1)
//   sat_cache                      320
//   registers 0-23                 24
//   address, last_fetch_address    2 x 32
//   cd                             1
//   FIFO count n, n entries        1 + n x (cycle 32, address 32, value 16, cd 8, partial 8)
//   flags2 << 8 | flags            16
//   frame 32, vcounter 16, hslot 8, hv_latch 16, state 8
//   hscroll_a, hscroll_b           2 x 16
//   vscroll_latch[0], [1]          2 x 16
//   col_1, col_2, test register 0  3 x 16
//   tmp_buf_a, tmp_buf_b           2 x 32
//   buf_a_off, buf_b_off           2
//   sprite_index, sprite_draws, slot_counter, cur_slot   4
//   sprite_draw_list               20 x (address 16, x_pos 16, pal_priority, h_flip, width, height)
//                                  version 0: 40 cells x (address 16, x_pos 16, pal_priority, h_flip)
//   sprite_info_list               20 x (size 8, index 8, y 16)
//   linebuf                        347
//   cycles, pending_vint_start, pending_hint_start   3 x 32
//   address_latch 32, cd again 8   from version 3
//   window_h_latch, window_v_latch from version 4
//   test registers 1-7 (16 each), selected_test_reg   from version 5
//   pending_byte 8, prefetch 16, cram_latch 8, hint_counter 8,
//   fetch_tmp 2 x 8, read_start_cycle 32             from version 6
//   fifo_write 8, fifo_read 8 (0xFF: empty),
//   the 4 slots in ring order 0-3               from version 7
//     (cycle 32, address 32, value 16, cd 8, partial 8)
// Before version 6 the 8-bit control port's first byte, the read-ahead, the
// Game Gear's CRAM byte, the line-interrupt counter and the Mode 4 sprite
// planes in flight kept the loading machine's values; a read waits for no
// earlier write then. Before version 7 only the queued writes were kept: they
// go back from slot 0 on and the other slots keep the loading machine's
// words, which CRAM, VSRAM and 8-bit VRAM reads take their missing bits from.
// From version 7 the whole ring comes back as it was; the queued writes listed
// earlier in the section must be the ones the ring holds, in its order. A
// queued write due more than a line after `cycles` is refused (FIFO_DUE_LIMIT).
enum {
	VDP_STATE_VERSION = 7,
	UNVERSIONED_MARK  = 64,   // first byte of the oldest form: the VRAM size
	OLD_SPRITE_CELLS  = 40,
	OLD_CELL_HEIGHT   = 8,
	SAT_CACHE_ENTRIES = SAT_CACHE_SIZE / 4,
	MAX_SPRITE_WIDTH  = 4,
	MAX_SPRITE_HEIGHT = 64,   // four cells of 16 rows in double resolution
};

// ---- writing ----------------------------------------------------------------------------

static void save_fifo_entry(serialize_buffer *buf, vdp_fifo_entry const *e)
{
	save_int32(buf, e->cycle);
	save_int32(buf, e->address);
	save_int16(buf, e->value);
	save_int8(buf, e->cd);
	save_int8(buf, e->partial);
}

// Queued writes in a ring: none when empty, all of it when full.
static uint32_t fifo_count(int32_t read, int32_t write)
{
	if (read < 0) {
		return 0;
	}
	uint32_t count = (uint32_t)(write - read) & (FIFO_SIZE - 1);
	return count ? count : (uint32_t)FIFO_SIZE;
}

void vdp_serialize(vdp_context *vdp, serialize_buffer *buf)
{
	save_int8(buf, VDP_STATE_VERSION);
	save_int8(buf, VRAM_SIZE / 1024);
	save_buffer8(buf, vdp->vram, VRAM_SIZE);
	save_buffer16(buf, vdp->cram, CRAM_SIZE);
	save_buffer16(buf, vdp->vsram, MAX_VSRAM_SIZE);
	save_buffer8(buf, vdp->sat_cache, SAT_CACHE_SIZE);
	save_buffer8(buf, vdp->regs, VDP_REGS);
	save_int32(buf, vdp->address);
	save_int32(buf, vdp->last_fetch_address);
	save_int8(buf, vdp->cd);
	uint8_t count = (uint8_t)fifo_count(vdp->fifo_read, vdp->fifo_write);
	save_int8(buf, count);
	for (uint32_t k = 0; k < count; k++) {
		save_fifo_entry(buf, &vdp->fifo[(vdp->fifo_read + k) & (FIFO_SIZE - 1)]);
	}
	save_int16(buf, (uint16_t)(vdp->flags2 << 8 | vdp->flags));
	save_int32(buf, vdp->frame);
	save_int16(buf, vdp->vcounter);
	save_int8(buf, vdp->hslot);
	save_int16(buf, vdp->hv_latch);
	save_int8(buf, vdp->state);
	save_int16(buf, vdp->hscroll_a);
	save_int16(buf, vdp->hscroll_b);
	save_int16(buf, vdp->vscroll_latch[0]);
	save_int16(buf, vdp->vscroll_latch[1]);
	save_int16(buf, vdp->col_1);
	save_int16(buf, vdp->col_2);
	save_int16(buf, vdp->test_regs[0]);
	save_buffer8(buf, vdp->tmp_buf_a, sizeof(vdp->tmp_buf_a));
	save_buffer8(buf, vdp->tmp_buf_b, sizeof(vdp->tmp_buf_b));
	save_int8(buf, vdp->buf_a_off);
	save_int8(buf, vdp->buf_b_off);
	save_int8(buf, vdp->sprite_index);
	save_int8(buf, vdp->sprite_draws);
	save_int8(buf, vdp->slot_counter);
	save_int8(buf, (uint8_t)vdp->cur_slot);
	for (sprite_draw const &d : vdp->sprite_draw_list) {
		save_int16(buf, d.address);
		save_int16(buf, (uint16_t)d.x_pos);
		save_int8(buf, d.pal_priority);
		save_int8(buf, d.h_flip);
		save_int8(buf, d.width);
		save_int8(buf, d.height);
	}
	for (sprite_info const &s : vdp->sprite_info_list) {
		save_int8(buf, s.size);
		save_int8(buf, s.index);
		save_int16(buf, (uint16_t)s.y);
	}
	save_buffer8(buf, vdp->linebuf, LINEBUF_SIZE);
	save_int32(buf, vdp->cycles);
	save_int32(buf, vdp->pending_vint_start);
	save_int32(buf, vdp->pending_hint_start);
	save_int32(buf, vdp->address_latch);
	save_int8(buf, vdp->cd);
	save_int8(buf, vdp->window_h_latch);
	save_int8(buf, vdp->window_v_latch);
	save_buffer16(buf, vdp->test_regs + 1, 7);
	save_int8(buf, vdp->selected_test_reg);
	save_int8(buf, vdp->pending_byte);
	save_int16(buf, vdp->prefetch);
	save_int8(buf, vdp->cram_latch);
	save_int8(buf, vdp->hint_counter);
	save_buffer8(buf, vdp->fetch_tmp, sizeof(vdp->fetch_tmp));
	save_int32(buf, vdp->read_start_cycle);
	save_int8(buf, (uint8_t)vdp->fifo_write);
	save_int8(buf, (uint8_t)vdp->fifo_read);
	for (vdp_fifo_entry const &e : vdp->fifo) {
		save_fifo_entry(buf, &e);
	}
}

// ---- reading ----------------------------------------------------------------------------

static void load_fifo_entry(deserialize_buffer *buf, vdp_fifo_entry *e)
{
	e->cycle = load_int32(buf);
	e->address = load_int32(buf);
	e->value = load_int16(buf);
	e->cd = load_int8(buf);
	e->partial = load_int8(buf);
}

// Reads and drops n bytes through the buffer's own readers, so a short
// section ends the same way as any other short read.
static void skip_bytes(deserialize_buffer *buf, size_t n)
{
	uint8_t scratch[1024];
	while (n && !buf->short_read) {
		size_t step = n < sizeof(scratch) ? n : sizeof(scratch);
		load_buffer8(buf, scratch, step);
		n -= step;
	}
}

// Version 0 kept one entry per sprite cell; cells that continue the previous
// sprite's row (same palette, priority and flip, the next 8 pixels across and
// the next cell column of the pattern) are merged back into one entry.
static void read_old_sprite_cells(deserialize_buffer *buf, vdp_context *s)
{
	memset(s->sprite_draw_list, 0, sizeof(s->sprite_draw_list));
	uint32_t entries = 0;
	for (uint32_t k = 0; k < OLD_SPRITE_CELLS; k++) {
		sprite_draw cell = {};
		cell.address = load_int16(buf);
		cell.x_pos = (int16_t)load_int16(buf);
		cell.pal_priority = load_int8(buf);
		cell.h_flip = load_int8(buf);
		cell.width = 1;
		cell.height = OLD_CELL_HEIGHT;
		if (entries == MAX_DRAWS) {
			continue;   // beyond the list: read and dropped
		}
		if (entries) {
			sprite_draw &prev = s->sprite_draw_list[entries - 1];
			int32_t step = prev.h_flip ? -32 : 32;
			bool continues = prev.pal_priority == cell.pal_priority && prev.h_flip == cell.h_flip &&
			                 prev.width < MAX_SPRITE_WIDTH && cell.x_pos == prev.x_pos + 8 * prev.width &&
			                 (uint16_t)(prev.address + step * prev.width) == cell.address;
			if (continues) {
				prev.width++;
				continue;
			}
		}
		s->sprite_draw_list[entries++] = cell;
	}
}

// The ring from its read slot on holds the writes the list gave, in order:
// the ring is what the VDP goes on with, the list what older readers take.
static bool fifo_ring_matches_list(vdp_context const *s, vdp_fifo_entry const *listed, uint32_t count)
{
	for (uint32_t k = 0; k < count; k++) {
		vdp_fifo_entry const &e = s->fifo[(s->fifo_read + k) & (FIFO_SIZE - 1)];
		if (e.cycle != listed[k].cycle || e.address != listed[k].address || e.value != listed[k].value
		    || e.cd != listed[k].cd || e.partial != listed[k].partial) {
			return false;
		}
	}
	return true;
}

// Why a state does not fit the context, or null when every value checked fits.
static char const *check_loaded(vdp_context const *s, uint32_t version)
{
	if (s->vcounter > 0x1FF) {
		return "line counter beyond 9 bits";
	}
	if (s->state > VDP_STATE_ACTIVE) {
		return "unknown display state";
	}
	if (s->slot_counter > MAX_SPRITES_LINE || s->sprite_draws > MAX_DRAWS) {
		return "sprite counters beyond the sprite lists";
	}
	if (s->cur_slot < -1 || s->cur_slot > 31) {
		return "sprite cursor out of range";
	}
	if ((s->buf_a_off & 7) || (s->buf_b_off & 7)) {
		return "plane ring offsets off the cell grid";
	}
	for (sprite_info const &info : s->sprite_info_list) {
		if (info.index >= SAT_CACHE_ENTRIES) {
			return "sprite index beyond the attribute table";
		}
	}
	for (sprite_draw const &d : s->sprite_draw_list) {
		if (d.width > MAX_SPRITE_WIDTH || d.height > MAX_SPRITE_HEIGHT) {
			return "sprite size out of range";
		}
	}
	for (vdp_fifo_entry const &e : s->fifo) {
		if (e.partial != 0 && e.partial != 1 && e.partial != 3) {
			return "unknown FIFO entry kind";
		}
	}
	if (version >= 3 && (s->address_latch & ~0x1C000u)) {
		return "address latch beyond bits 14-16";
	}
	if (s->selected_test_reg > 15) {
		return "test register number beyond 15";
	}
	return nullptr;
}

// A queued write falls due one FIFO latency (at most 60 clocks) after the
// port took it, and the VDP's clock only moves on from there: no running VDP
// saves one due further ahead. A line is far beyond that and still no wait.
// The next data-port write waits for a free entry, so one due much later
// would hold the CPU until the clock got there: seconds, or past the top of
// the clock for ever.
enum { FIFO_DUE_LIMIT = MCLKS_LINE };

// Clocks the latest queued write of `s` falls due after its clock (0 when
// every one is due).
static uint32_t fifo_due_ahead(vdp_context const *s)
{
	uint32_t ahead = 0;
	uint32_t count = fifo_count(s->fifo_read, s->fifo_write);
	for (uint32_t k = 0; k < count; k++) {
		uint32_t cycle = s->fifo[(s->fifo_read + k) & (FIFO_SIZE - 1)].cycle;
		if (cycle > s->cycles && cycle - s->cycles > ahead) {
			ahead = cycle - s->cycles;
		}
	}
	return ahead;
}

// A refused state: in report mode the loader restores the machine, otherwise
// the load ends through its recovery point.
static void refuse(deserialize_buffer *buf, char const *fmt, ...) __attribute__((format(printf, 2, 3)));
static void refuse(deserialize_buffer *buf, char const *fmt, ...)
{
	char text[160];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	if (buf->report_shortage) {
		warning("%s", text);
		buf->short_read = 1;
		return;
	}
	fatal_error("%s", text);
}

// Reads the section into `s`; false when the state was refused or ran short.
static bool read_section(deserialize_buffer *buf, vdp_context *s)
{
	uint32_t version = load_int8(buf);
	if (version == UNVERSIONED_MARK) {
		version = 0;
		load_buffer8(buf, s->vram, VRAM_SIZE);
	} else {
		uint32_t kib = load_int8(buf);
		if (version > VDP_STATE_VERSION) {
			warning("Save state has VDP version %d, but this build only understands versions %d and lower\n",
			        version, VDP_STATE_VERSION);
			version = VDP_STATE_VERSION;
		}
		size_t size = (size_t)kib * 1024;
		load_buffer8(buf, s->vram, size < VRAM_SIZE ? size : (size_t)VRAM_SIZE);
		if (size > VRAM_SIZE) {
			skip_bytes(buf, size - VRAM_SIZE);
		}
	}
	load_buffer16(buf, s->cram, CRAM_SIZE);
	load_buffer16(buf, s->vsram, version < 2 ? 40 : MAX_VSRAM_SIZE);
	load_buffer8(buf, s->sat_cache, SAT_CACHE_SIZE);
	load_buffer8(buf, s->regs, VDP_REGS);
	s->address = load_int32(buf);
	s->last_fetch_address = load_int32(buf);
	s->cd = load_int8(buf);
	uint8_t count = load_int8(buf);
	if (buf->short_read) {
		return false;
	}
	if (count > FIFO_SIZE) {
		refuse(buf, "Invalid fifo size %d\n", count);
		return false;
	}
	for (uint32_t k = 0; k < count; k++) {
		load_fifo_entry(buf, &s->fifo[k]);
	}
	s->fifo_read = count ? 0 : -1;
	s->fifo_write = count & (FIFO_SIZE - 1);
	uint16_t flags = load_int16(buf);
	s->flags = flags & 0xFF;
	s->flags2 = flags >> 8;
	s->frame = load_int32(buf);
	s->vcounter = load_int16(buf);
	s->hslot = load_int8(buf);
	s->hv_latch = load_int16(buf);
	s->state = load_int8(buf);
	s->hscroll_a = load_int16(buf);
	s->hscroll_b = load_int16(buf);
	s->vscroll_latch[0] = load_int16(buf);
	s->vscroll_latch[1] = load_int16(buf);
	s->col_1 = load_int16(buf);
	s->col_2 = load_int16(buf);
	s->test_regs[0] = load_int16(buf);
	load_buffer8(buf, s->tmp_buf_a, sizeof(s->tmp_buf_a));
	load_buffer8(buf, s->tmp_buf_b, sizeof(s->tmp_buf_b));
	s->buf_a_off = load_int8(buf) & 31;
	s->buf_b_off = load_int8(buf) & 31;
	s->sprite_index = load_int8(buf);
	s->sprite_draws = load_int8(buf);
	s->slot_counter = load_int8(buf);
	s->cur_slot = (int8_t)load_int8(buf);
	if (version == 0) {
		read_old_sprite_cells(buf, s);
	} else {
		for (sprite_draw &d : s->sprite_draw_list) {
			d.address = load_int16(buf);
			d.x_pos = (int16_t)load_int16(buf);
			d.pal_priority = load_int8(buf);
			d.h_flip = load_int8(buf);
			d.width = load_int8(buf);
			d.height = load_int8(buf);
		}
	}
	for (sprite_info &info : s->sprite_info_list) {
		info.size = load_int8(buf);
		info.index = load_int8(buf);
		info.y = (int16_t)load_int16(buf);
	}
	load_buffer8(buf, s->linebuf, LINEBUF_SIZE);
	s->cycles = load_int32(buf);
	s->pending_vint_start = load_int32(buf);
	s->pending_hint_start = load_int32(buf);
	s->window_h_latch = s->regs[REG_WINDOW_H];
	s->window_v_latch = s->regs[REG_WINDOW_V];
	if (version >= 3) {
		s->address_latch = load_int32(buf);
		load_int8(buf);   // cd again
	} else {
		s->address_latch = s->address;
	}
	if (version >= 4) {
		s->window_h_latch = load_int8(buf);
		s->window_v_latch = load_int8(buf);
	}
	if (version >= 5) {
		load_buffer16(buf, s->test_regs + 1, 7);
		s->selected_test_reg = load_int8(buf);
	} else {
		memset(s->test_regs + 1, 0, 7 * sizeof(s->test_regs[0]));
		s->selected_test_reg = 0;
	}
	if (version >= 6) {
		s->pending_byte = load_int8(buf);
		s->prefetch = load_int16(buf);
		s->cram_latch = load_int8(buf);
		s->hint_counter = load_int8(buf);
		load_buffer8(buf, s->fetch_tmp, sizeof(s->fetch_tmp));
		s->read_start_cycle = load_int32(buf);
	} else {
		s->read_start_cycle = s->cycles;
	}
	if (version >= 7) {
		uint8_t write = load_int8(buf);
		uint8_t read = load_int8(buf);
		vdp_fifo_entry listed[FIFO_SIZE];
		memcpy(listed, s->fifo, sizeof(listed));
		for (vdp_fifo_entry &e : s->fifo) {
			load_fifo_entry(buf, &e);
		}
		if (buf->short_read) {
			return false;
		}
		int32_t read_index = read == 0xFF ? -1 : read;
		if (write >= FIFO_SIZE || read_index >= FIFO_SIZE) {
			refuse(buf, "VDP state refused: FIFO slot index beyond the ring\n");
			return false;
		}
		if (fifo_count(read_index, write) != count) {
			refuse(buf, "VDP state refused: FIFO ring holds %u queued writes, the list %u\n",
			       fifo_count(read_index, write), (unsigned)count);
			return false;
		}
		s->fifo_write = write;
		s->fifo_read = read_index;
		if (!fifo_ring_matches_list(s, listed, count)) {
			refuse(buf, "VDP state refused: FIFO ring's queued writes differ from the list's\n");
			return false;
		}
	}
	if (buf->short_read) {
		return false;
	}
	// A data-port read runs the VDP until this cycle: one far ahead would
	// hold the CPU for minutes.
	if (s->read_start_cycle > s->cycles && state_cycles_refused(buf, "VDP read start", s->cycles, s->read_start_cycle)) {
		return false;
	}
	// The machine's own snapshot passes, as the clock checks pass it.
	if (uint32_t ahead = fifo_due_ahead(s); ahead > FIFO_DUE_LIMIT && !buf->trusted) {
		refuse(buf, "VDP state refused: a queued write falls due %u cycles after the VDP's clock, more than a line\n",
		       ahead);
		return false;
	}
	if (char const *why = check_loaded(s, version)) {
		refuse(buf, "VDP state refused: %s\n", why);
		return false;
	}
	return true;
}

void vdp_deserialize(deserialize_buffer *buf, void *data)
{
	vdp_context *vdp = (vdp_context *)data;
	// The section is read into a copy, so a state that runs short or is
	// refused halfway leaves the running context untouched.
	vdp_context *s = (vdp_context *)malloc(sizeof(vdp_context));
	if (!s) {
		fatal_error("Failed to allocate VDP state buffer\n");
	}
	memcpy(s, vdp, sizeof(vdp_context));
	if (read_section(buf, s)) {
		for (uint16_t i = 0; i < CRAM_SIZE; i++) {
			update_color_map(s, i, s->cram[i]);
		}
		memcpy(vdp, s, sizeof(vdp_context));
		update_video_params(vdp);
	}
	free(s);
}

// ---- event replay -------------------------------------------------------------------------

static bool mode5(vdp_context const *vdp) { return vdp->regs[REG_MODE_2] & BIT_MODE_5; }

static void replay_byte(vdp_context *vdp, event_reader *reader, uint32_t address, uint8_t value)
{
	address &= 0xFFFF;
	reader->last_byte_address = address;
	vdp_check_update_sat_byte(vdp, address ^ 1, value);
	if (mode5(vdp)) {
		vdp->vram[(address ^ 1) & 0xFFFF] = value;
	} else {
		vdp->vram[mode4_address_map[(address ^ 1) & 0x3FFF]] = value;
	}
}

static void replay_word(vdp_context *vdp, event_reader *reader, uint32_t address, uint16_t value)
{
	address &= 0x1FFFF;
	reader->last_word_address = address;
	vdp_check_update_sat(vdp, address, value);
	uint32_t index = (((address >> 1) & 0xFC01) | ((address >> 9) & 0x02) | (address & 0x3FC)) ^ 1;
	vdp->vram[index & 0xFFFF] = value & 0xFF;
}

static void replay_register(vdp_context *vdp, uint8_t reg, uint8_t value)
{
	if (reg >= VDP_REGS) {
		warning("Event log writes VDP register %d, which does not exist; event ignored\n", reg);
		return;
	}
	if (reg == REG_MODE_2 && vdp->type != VDP_GENESIS) {
		value &= ~BIT_MODE_5;   // as the port does: no Mode 5 on the 8-bit VDPs
	}
	vdp->regs[reg] = value;
	if (reg == REG_MODE_4) {
		vdp->double_res = (value & (BIT_INTERLACE | BIT_DOUBLE_RES)) == (BIT_INTERLACE | BIT_DOUBLE_RES);
		if (!vdp->double_res) {
			vdp->flags2 &= ~FLAG2_EVEN;
		}
	}
	if (reg == REG_MODE_1 || reg == REG_MODE_2 || reg == REG_MODE_4) {
		update_video_params(vdp);
	}
}

// Payload bytes of event types 4-11.
static uint8_t const event_payload_size[8] = {2, 3, 2, 1, 1, 5, 3, 3};

// Where the live VDP stood when it made a CRAM write: the slot and line,
// and the output line as the slot's pixel work left it.
struct replay_slot {
	uint8_t   hslot;
	uint16_t  vcounter;
	uint32_t *output;
};

static void replay_event(vdp_context *vdp, uint8_t type, event_reader *reader, replay_slot const *slot)
{
	if (type < EVENT_VDP_REG_WRITE || type > EVENT_CRAM_VSRAM) {
		return;
	}
	deserialize_buffer *buf = &reader->buffer;
	size_t need = event_payload_size[type - EVENT_VDP_REG_WRITE];
	reader_ensure_data(reader, need);
	if (buf->size - buf->position < need) {
		warning("Event log ends inside a VDP event of type %d; event ignored\n", type);
		buf->position = buf->size;
		return;
	}
	switch (type) {
	case EVENT_VDP_REG_WRITE: {
		uint8_t reg = load_int8(buf);
		replay_register(vdp, reg, load_int8(buf));
		break;
	}
	case EVENT_VRAM_BYTE: {
		uint16_t address = load_int16(buf);
		replay_byte(vdp, reader, address, load_int8(buf));
		break;
	}
	case EVENT_VRAM_BYTE_DELTA: {
		uint8_t delta = load_int8(buf);
		replay_byte(vdp, reader, reader->last_byte_address + delta, load_int8(buf));
		break;
	}
	case EVENT_VRAM_BYTE_NEXT:
		replay_byte(vdp, reader, reader->last_byte_address + 1, load_int8(buf));
		break;
	case EVENT_VRAM_BYTE_AUTOINC:
		replay_byte(vdp, reader, reader->last_byte_address + vdp->regs[REG_AUTOINC], load_int8(buf));
		break;
	case EVENT_VRAM_WORD: {
		uint32_t address = (uint32_t)load_int8(buf) << 16;
		address |= load_int16(buf);
		replay_word(vdp, reader, address, load_int16(buf));
		break;
	}
	case EVENT_VRAM_WORD_DELTA: {
		uint8_t delta = load_int8(buf);
		replay_word(vdp, reader, reader->last_word_address + delta, load_int16(buf));
		break;
	}
	case EVENT_CRAM_VSRAM: {
		uint8_t index = load_int8(buf);
		uint16_t value = load_int16(buf);
		if (index & 0x80) {
			vdp->vsram[index & 0x3F] = value;
		} else if (slot) {
			write_cram_at(vdp, index, value, slot->hslot, slot->vcounter, slot->output);
		} else {
			write_cram(vdp, index, value);
		}
		break;
	}
	}
}

void vdp_replay_event(vdp_context *vdp, uint8_t type, event_reader *reader)
{
	replay_event(vdp, type, reader, nullptr);
}

// The live VDP writes video memory in an external slot after the slot's two
// pixels went out (and on line-end slots after the vertical scroll latch):
// applied before that slot, a write would show a slot early and lose its
// CRAM dot. Register writes come from the CPU between slots and apply as
// they stand.
void vdp_replay_event_at(vdp_context *vdp, uint8_t type, event_reader *reader, uint32_t cycle)
{
	if (type == EVENT_VDP_REG_WRITE) {
		replay_event(vdp, type, reader, nullptr);
		return;
	}
	vdp_run_context_full(vdp, cycle);
	if (vdp->cycles != cycle) {
		replay_event(vdp, type, reader, nullptr);   // not at a slot start: as it stands
		return;
	}
	replay_slot slot = {vdp->hslot, vdp->vcounter, nullptr};
	vdp_run_context_full(vdp, cycle + 1);
	slot.output = vdp->output;
	replay_event(vdp, type, reader, &slot);
}
