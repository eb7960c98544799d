// The H40 line schedule: the 210 access slots of a 320-pixel Mode 5 line, each
// with its VRAM access and pipeline step, run slot by slot to a target cycle,
// and the whole-line fast path for lines nothing external can touch.
// Component: vdp.
#include "video/vdp_mode5.h"

// The line runs from slot 0xA5 (just after the line change) to slot 0xA4.
// Slots 0x01-0xA0 are twenty groups of eight, one 2-cell column each:
//   +1 plane A name   +2 external (refresh in groups 3, 7, 11, 15, 19)
//   +3 A pattern 1    +4 A pattern 2   +5 plane B name   +6 sprite attribute
//   +7 B pattern 1    +8 B pattern 2, then the column is composed
// Slots 0xA3-0xFF draw sprite cells and scan the sprite table for the next
// line, fetch the horizontal scroll (0xF4) and the partial column (0xF9-0xFF);
// slot 0x00 composes the left border. Slots 0x06-0xB3 output the pixels.

enum {
	H40_SLOT_CLOCKS = 16,
	H40_LINE_SLOT   = 0xA5,   // first slot after the line change
};

static uint32_t slot_length(uint32_t s)
{
	return (s >= 0xE6 && s <= 0xF6) ? h40_hsync_cycles[s - 0xE6] : (uint32_t)H40_SLOT_CLOCKS;
}

// ---- whole-line fast path -------------------------------------------------------------------

// Nothing external can happen in the line: no queued write, no DMA and no read
// waiting for a slot, so the external slots would all be idle.
static bool line_is_quiet(vdp_context const *vdp)
{
	return vdp->fifo_read < 0 && !(vdp->flags & FLAG_DMA_RUN) &&
	       ((vdp->cd & 1) || (vdp->flags & FLAG_READ_FETCHED));
}

// One whole line, slot 0xA5 to slot 0xA4, with the steps of the slot path in
// the same order but without per-slot bookkeeping. The right border (slot
// 0xA9) is not composed; without a forced layer it is backdrop either way.
static void vdp_h40_line(vdp_context *vdp)
{
	uint8_t backdrop = vdp_output_backdrop(vdp);
	latch_full_vscroll(vdp);                                // 0xA5
	render_sprite_cells(vdp);
	render_sprite_cells(vdp);                               // 0xA6
	vdp_sprite_scan_restart(vdp);                           // 0xA7
	render_sprite_cells(vdp);
	garbage_b(vdp, 0);
	scan_sprite_table(vdp, vdp->vcounter);
	render_sprite_cells(vdp);                               // 0xA8
	garbage_b(vdp, 8);
	scan_sprite_table(vdp, vdp->vcounter);
	if (vdp->output) {
		// What slots 0xA5-0xB3 output of the line composed before.
		for (uint32_t p = 2 * (H40_LINE_SLOT - 6); p < LINEBUF_SIZE; p++) {
			vdp_output_pixel(vdp, p, backdrop);
		}
	}
	for (int i = 0; i < 10; i++) {                          // 0xA9-0xB2
		cells_and_scan(vdp);
	}
	next_output_line(vdp);                                  // 0xB3
	cells_and_scan(vdp);
	for (int i = 0; i < 6; i++) {                           // 0xB4-0xB6, 0xE5-0xE7
		cells_and_scan(vdp);
	}
	for (int i = 0; i < 10; i++) {                          // 0xE9-0xF2
		cells_and_scan(vdp);
	}
	render_sprite_cells(vdp);                               // 0xF3
	garbage_a(vdp, 0);
	scan_sprite_table(vdp, vdp->vcounter);
	garbage_a(vdp, 8);                                      // 0xF4
	vdp_read_hscroll(vdp);
	cells_and_scan(vdp);                                    // 0xF5
	cells_and_scan(vdp);                                    // 0xF6
	render_sprite_cells(vdp);                               // 0xF7
	garbage_b(vdp, 0);
	scan_sprite_table(vdp, vdp->vcounter);
	render_sprite_cells(vdp);                               // 0xF8
	garbage_b(vdp, 8);
	advance_rings(vdp);
	scan_sprite_table(vdp, vdp->vcounter);
	read_name_a(vdp, 0);                                    // 0xF9
	cells_and_scan(vdp);                                    // 0xFA
	render_map(vdp, vdp->col_1, vdp->tmp_buf_a, vdp->buf_a_off);
	scan_sprite_table(vdp, vdp->vcounter);                  // 0xFB
	render_map(vdp, vdp->col_2, vdp->tmp_buf_a, vdp->buf_a_off + 8);
	scan_sprite_table(vdp, vdp->vcounter);                  // 0xFC
	read_name_b(vdp, 0);                                    // 0xFD
	cells_and_scan(vdp);                                    // 0xFE
	render_map(vdp, vdp->col_1, vdp->tmp_buf_b, vdp->buf_b_off);
	scan_sprite_table(vdp, vdp->vcounter);                  // 0xFF
	render_map_output(vdp, 0);                              // 0x00
	scan_sprite_table(vdp, vdp->vcounter);
	vdp_sprite_list_reset(vdp, MAX_DRAWS);
	for (uint16_t column = 2; column <= 40; column += 2) {  // 0x01-0xA0
		read_name_a(vdp, column);
		render_map(vdp, vdp->col_1, vdp->tmp_buf_a, vdp->buf_a_off);
		render_map(vdp, vdp->col_2, vdp->tmp_buf_a, vdp->buf_a_off + 8);
		read_name_b(vdp, column);
		read_sprite_x(vdp, vdp->vcounter);
		render_map(vdp, vdp->col_1, vdp->tmp_buf_b, vdp->buf_b_off);
		render_map_output(vdp, column);
	}
	vdp_sprite_line_start(vdp, MAX_DRAWS - 1);              // 0xA3
	render_sprite_cells(vdp);
	garbage_a(vdp, 0);
	render_sprite_cells(vdp);                               // 0xA4
	garbage_a(vdp, 8);
	vdp->cycles += MCLKS_LINE;
	vdp_advance_line(vdp);
	// What slots 0x06-0xA4 output of the line just composed.
	for (uint32_t p = 0; p < 2 * (H40_LINE_SLOT - 6); p++) {
		vdp_output_pixel(vdp, p, backdrop);
	}
}

// ---- the slot machine -------------------------------------------------------------------------

// Output step of slot s: two pixels of the line for slots 0x06-0xB2.
#define OUT2(s)                                                                  \
	if ((s) >= 0x06 && (s) <= 0xB2) {                                            \
		vdp_output_pixel(vdp, 2 * ((s) - 6), backdrop);                          \
		vdp_output_pixel(vdp, 2 * ((s) - 6) + 1, backdrop);                      \
	}

// Slot tail: DMA step, next slot, target check, fall through to the next slot.
#define SLOT_END(s)                                                              \
	if (vdp->flags & FLAG_DMA_RUN) {                                             \
		run_dma_src(vdp, -1);                                                    \
	}                                                                            \
	SLOT_END_NO_DMA(s)

#define SLOT_END_NO_DMA(s)                                                       \
	vdp->hslot = (s) == 0xB6 ? 0xE5 : (uint8_t)((s) + 1);                        \
	vdp->cycles += slot_length(s);                                               \
	if (vdp->cycles >= target) {                                                 \
		return;                                                                  \
	}                                                                            \
	[[fallthrough]];

#define CELLS_SCAN(s)                                                            \
	case s:                                                                      \
		OUT2(s)                                                                  \
		cells_and_scan(vdp);                                                     \
		SLOT_END(s)

#define COLUMN(k)                                                                \
	case 0x01 + 8 * (k):                                                         \
		OUT2(0x01 + 8 * (k))                                                     \
		read_name_a(vdp, 2 + 2 * (k));                                           \
		SLOT_END(0x01 + 8 * (k))                                                 \
	case 0x02 + 8 * (k):                                                         \
		OUT2(0x02 + 8 * (k))                                                     \
		if (((k) & 3) == 3) {                                                    \
			SLOT_END_NO_DMA(0x02 + 8 * (k))   /* refresh */                      \
		} else {                                                                 \
			external_slot(vdp);                                                  \
			SLOT_END(0x02 + 8 * (k))                                             \
		}                                                                        \
	case 0x03 + 8 * (k):                                                         \
		OUT2(0x03 + 8 * (k))                                                     \
		render_map(vdp, vdp->col_1, vdp->tmp_buf_a, vdp->buf_a_off);             \
		SLOT_END(0x03 + 8 * (k))                                                 \
	case 0x04 + 8 * (k):                                                         \
		OUT2(0x04 + 8 * (k))                                                     \
		render_map(vdp, vdp->col_2, vdp->tmp_buf_a, vdp->buf_a_off + 8);         \
		SLOT_END(0x04 + 8 * (k))                                                 \
	case 0x05 + 8 * (k):                                                         \
		OUT2(0x05 + 8 * (k))                                                     \
		read_name_b(vdp, 2 + 2 * (k));                                           \
		SLOT_END(0x05 + 8 * (k))                                                 \
	case 0x06 + 8 * (k):                                                         \
		OUT2(0x06 + 8 * (k))                                                     \
		read_sprite_x(vdp, vdp->vcounter);                                       \
		SLOT_END(0x06 + 8 * (k))                                                 \
	case 0x07 + 8 * (k):                                                         \
		OUT2(0x07 + 8 * (k))                                                     \
		render_map(vdp, vdp->col_1, vdp->tmp_buf_b, vdp->buf_b_off);             \
		SLOT_END(0x07 + 8 * (k))                                                 \
	case 0x08 + 8 * (k):                                                         \
		OUT2(0x08 + 8 * (k))                                                     \
		render_map_output(vdp, 2 + 2 * (k));                                     \
		SLOT_END(0x08 + 8 * (k))

void vdp_h40(vdp_context *vdp, uint32_t target)
{
	if (!vdp->output) {
		vdp->output = dummy_buffer;
	}
	// Register 7 and the debug register change only between calls.
	uint8_t const backdrop = vdp_output_backdrop(vdp);
	for (;;) {
		switch (vdp->hslot) {
		case 0x00:
			render_map_output(vdp, 0);
			scan_sprite_table(vdp, vdp->vcounter);
			vdp_sprite_list_reset(vdp, MAX_DRAWS);
			SLOT_END(0x00)
		COLUMN(0)  COLUMN(1)  COLUMN(2)  COLUMN(3)  COLUMN(4)
		COLUMN(5)  COLUMN(6)  COLUMN(7)  COLUMN(8)  COLUMN(9)
		COLUMN(10) COLUMN(11) COLUMN(12) COLUMN(13) COLUMN(14)
		COLUMN(15) COLUMN(16) COLUMN(17) COLUMN(18) COLUMN(19)
		case 0xA1:
			OUT2(0xA1)
			external_slot(vdp);
			SLOT_END(0xA1)
		case 0xA2:
			OUT2(0xA2)
			external_slot(vdp);
			SLOT_END(0xA2)
		case 0xA3:
			OUT2(0xA3)
			vdp_sprite_line_start(vdp, MAX_DRAWS - 1);
			render_sprite_cells(vdp);
			garbage_a(vdp, 0);
			SLOT_END(0xA3)
		case 0xA4:
			OUT2(0xA4)
			render_sprite_cells(vdp);
			garbage_a(vdp, 8);
			if (vdp->flags & FLAG_DMA_RUN) {
				run_dma_src(vdp, -1);
			}
			vdp->hslot = H40_LINE_SLOT;
			vdp->cycles += H40_SLOT_CLOCKS;
			vdp_advance_line(vdp);
			if (vdp->cycles >= target) {
				return;
			}
			[[fallthrough]];
		case 0xA5:
			if (line_is_quiet(vdp)) {
				while (target - vdp->cycles >= MCLKS_LINE && vdp->state != VDP_STATE_PREPARING &&
				       vdp->vcounter != vdp->inactive_start) {
					vdp_h40_line(vdp);
				}
				if (vdp->cycles >= target) {
					return;
				}
				if (!vdp->output) {
					vdp->output = dummy_buffer;
				}
			}
			OUT2(0xA5)
			latch_full_vscroll(vdp);
			if (vdp->state == VDP_STATE_PREPARING) {
				external_slot(vdp);
			} else {
				render_sprite_cells(vdp);
			}
			SLOT_END(0xA5)
		case 0xA6:
			OUT2(0xA6)
			if (vdp->state == VDP_STATE_PREPARING) {
				external_slot(vdp);
			} else {
				render_sprite_cells(vdp);
			}
			if (vdp->vcounter == vdp->inactive_start) {
				// The first blank line: the run loop's blank-line code
				// takes over from the next slot.
				vdp->hslot++;
				vdp->cycles += H40_SLOT_CLOCKS;
				return;
			}
			SLOT_END(0xA6)
		case 0xA7:
			OUT2(0xA7)
			vdp_sprite_scan_restart(vdp);
			render_sprite_cells(vdp);
			garbage_b(vdp, 0);
			scan_sprite_table(vdp, vdp->vcounter);
			SLOT_END(0xA7)
		case 0xA8:
			OUT2(0xA8)
			render_sprite_cells(vdp);
			garbage_b(vdp, 8);
			scan_sprite_table(vdp, vdp->vcounter);
			SLOT_END(0xA8)
		case 0xA9:
			OUT2(0xA9)
			render_sprite_cells(vdp);
			draw_right_border(vdp);
			scan_sprite_table(vdp, vdp->vcounter);
			SLOT_END(0xA9)
		CELLS_SCAN(0xAA) CELLS_SCAN(0xAB) CELLS_SCAN(0xAC) CELLS_SCAN(0xAD) CELLS_SCAN(0xAE)
		CELLS_SCAN(0xAF) CELLS_SCAN(0xB0) CELLS_SCAN(0xB1) CELLS_SCAN(0xB2)
		case 0xB3:
			vdp_output_pixel(vdp, LINEBUF_SIZE - 1, backdrop);
			next_output_line(vdp);
			cells_and_scan(vdp);
			SLOT_END(0xB3)
		CELLS_SCAN(0xB4) CELLS_SCAN(0xB5) CELLS_SCAN(0xB6)
		CELLS_SCAN(0xE5) CELLS_SCAN(0xE6) CELLS_SCAN(0xE7)
		case 0xE8:
			external_slot(vdp);
			SLOT_END(0xE8)
		CELLS_SCAN(0xE9) CELLS_SCAN(0xEA) CELLS_SCAN(0xEB) CELLS_SCAN(0xEC) CELLS_SCAN(0xED)
		CELLS_SCAN(0xEE) CELLS_SCAN(0xEF) CELLS_SCAN(0xF0) CELLS_SCAN(0xF1) CELLS_SCAN(0xF2)
		case 0xF3:
			render_sprite_cells(vdp);
			garbage_a(vdp, 0);
			scan_sprite_table(vdp, vdp->vcounter);
			SLOT_END(0xF3)
		case 0xF4:
			garbage_a(vdp, 8);
			vdp_read_hscroll(vdp);
			SLOT_END(0xF4)
		CELLS_SCAN(0xF5) CELLS_SCAN(0xF6)
		case 0xF7:
			render_sprite_cells(vdp);
			garbage_b(vdp, 0);
			scan_sprite_table(vdp, vdp->vcounter);
			SLOT_END(0xF7)
		case 0xF8:
			render_sprite_cells(vdp);
			garbage_b(vdp, 8);
			advance_rings(vdp);
			scan_sprite_table(vdp, vdp->vcounter);
			SLOT_END(0xF8)
		case 0xF9:
			read_name_a(vdp, 0);
			SLOT_END(0xF9)
		CELLS_SCAN(0xFA)
		case 0xFB:
			render_map(vdp, vdp->col_1, vdp->tmp_buf_a, vdp->buf_a_off);
			scan_sprite_table(vdp, vdp->vcounter);
			SLOT_END(0xFB)
		case 0xFC:
			render_map(vdp, vdp->col_2, vdp->tmp_buf_a, vdp->buf_a_off + 8);
			scan_sprite_table(vdp, vdp->vcounter);
			SLOT_END(0xFC)
		case 0xFD:
			read_name_b(vdp, 0);
			SLOT_END(0xFD)
		CELLS_SCAN(0xFE)
		case 0xFF:
			render_map(vdp, vdp->col_1, vdp->tmp_buf_b, vdp->buf_b_off);
			scan_sprite_table(vdp, vdp->vcounter);
			if (vdp->flags & FLAG_DMA_RUN) {
				run_dma_src(vdp, -1);
			}
			vdp->hslot = 0x00;
			vdp->cycles += H40_SLOT_CLOCKS;
			if (vdp->cycles >= target) {
				return;
			}
			break;   // wraps to slot 0x00
		default:
			// 0xB7-0xE4 are not part of an H40 line (a switch from H32 can
			// leave the counter there): one slot's time, then back.
			vdp->hslot++;
			vdp->cycles += H40_SLOT_CLOCKS;
			return;
		}
	}
}
