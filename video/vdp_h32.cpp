// The H32 line schedule: the 171 access slots of a 256-pixel Mode 5 line, each
// with its VRAM access and pipeline step, run slot by slot to a target cycle.
// Component: vdp.
#include "video/vdp_mode5.h"

// The line runs from slot 0x85 (just after the line change) to slot 0x84.
// Slots 0x01-0x80 are sixteen groups of eight, one 2-cell column each, laid
// out as in H40 (refresh in groups 3, 7, 11 and 15); slots 0x83-0xFF draw
// sprite cells and scan for the next line, latch the vertical scroll (0xF3),
// fetch the horizontal scroll (0xF4) and the partial column (0xF9-0xFF); slot
// 0x00 composes the left border. Slots 0x06-0x93 output the pixels. Every slot
// is 20 master clocks.

enum {
	H32_SLOT_CLOCKS = 20,
	H32_LINE_SLOT   = 0x85,
	H32_LINE_PIXELS = 283,   // 13 + 256 + 14
};

#define OUT2(s)                                                                  \
	if ((s) >= 0x06 && (s) <= 0x92) {                                            \
		vdp_output_pixel(vdp, 2 * ((s) - 6), backdrop);                          \
		vdp_output_pixel(vdp, 2 * ((s) - 6) + 1, backdrop);                      \
	}

#define SLOT_END(s)                                                              \
	if (vdp->flags & FLAG_DMA_RUN) {                                             \
		run_dma_src(vdp, -1);                                                    \
	}                                                                            \
	SLOT_END_NO_DMA(s)

#define SLOT_END_NO_DMA(s)                                                       \
	vdp->hslot = (s) == 0x93 ? 0xE9 : (uint8_t)((s) + 1);                        \
	vdp->cycles += H32_SLOT_CLOCKS;                                              \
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

void vdp_h32(vdp_context *vdp, uint32_t target)
{
	// Register 7 and the debug register change only between calls.
	uint8_t const backdrop = vdp_output_backdrop(vdp);
	if (!vdp->output) {
		vdp->output = dummy_buffer;
	}
	for (;;) {
		switch (vdp->hslot) {
		case 0x00:
			render_map_output(vdp, 0);
			scan_sprite_table(vdp, vdp->vcounter);
			vdp_sprite_list_reset(vdp, 16);
			SLOT_END(0x00)
		COLUMN(0)  COLUMN(1)  COLUMN(2)  COLUMN(3)
		COLUMN(4)  COLUMN(5)  COLUMN(6)  COLUMN(7)
		COLUMN(8)  COLUMN(9)  COLUMN(10) COLUMN(11)
		COLUMN(12) COLUMN(13) COLUMN(14) COLUMN(15)
		case 0x81:
			OUT2(0x81)
			external_slot(vdp);
			SLOT_END(0x81)
		case 0x82:
			OUT2(0x82)
			external_slot(vdp);
			SLOT_END(0x82)
		case 0x83:
			OUT2(0x83)
			vdp_sprite_line_start(vdp, 15);
			render_sprite_cells(vdp);
			garbage_a(vdp, 0);
			SLOT_END(0x83)
		case 0x84:
			OUT2(0x84)
			render_sprite_cells(vdp);
			garbage_a(vdp, 8);
			if (vdp->flags & FLAG_DMA_RUN) {
				run_dma_src(vdp, -1);
			}
			vdp->hslot = H32_LINE_SLOT;
			vdp->cycles += H32_SLOT_CLOCKS;
			vdp_advance_line(vdp);
			if (vdp->cycles >= target) {
				return;
			}
			[[fallthrough]];
		case 0x85:
			OUT2(0x85)
			if (vdp->state == VDP_STATE_PREPARING) {
				external_slot(vdp);
			} else {
				render_sprite_cells(vdp);
			}
			SLOT_END(0x85)
		case 0x86:
			OUT2(0x86)
			if (vdp->state == VDP_STATE_PREPARING) {
				external_slot(vdp);
			} else {
				render_sprite_cells(vdp);
			}
			if (vdp->vcounter == vdp->inactive_start) {
				// The first blank line: the run loop's blank-line code
				// takes over from the next slot.
				vdp->hslot++;
				vdp->cycles += H32_SLOT_CLOCKS;
				return;
			}
			SLOT_END(0x86)
		case 0x87:
			OUT2(0x87)
			vdp_sprite_scan_restart(vdp);
			render_sprite_cells(vdp);
			garbage_b(vdp, 0);
			scan_sprite_table(vdp, vdp->vcounter);
			SLOT_END(0x87)
		case 0x88:
			OUT2(0x88)
			render_sprite_cells(vdp);
			garbage_b(vdp, 8);
			scan_sprite_table(vdp, vdp->vcounter);
			SLOT_END(0x88)
		case 0x89:
			OUT2(0x89)
			render_sprite_cells(vdp);
			draw_right_border(vdp);
			scan_sprite_table(vdp, vdp->vcounter);
			SLOT_END(0x89)
		CELLS_SCAN(0x8A) CELLS_SCAN(0x8B) CELLS_SCAN(0x8C) CELLS_SCAN(0x8D)
		CELLS_SCAN(0x8E) CELLS_SCAN(0x8F) CELLS_SCAN(0x90)
		case 0x91:
			OUT2(0x91)
			external_slot(vdp);
			SLOT_END(0x91)
		CELLS_SCAN(0x92)
		case 0x93:
			vdp_output_pixel(vdp, H32_LINE_PIXELS - 1, backdrop);
			next_output_line(vdp);
			cells_and_scan(vdp);
			SLOT_END(0x93)
		CELLS_SCAN(0xE9) CELLS_SCAN(0xEA) CELLS_SCAN(0xEB) CELLS_SCAN(0xEC) CELLS_SCAN(0xED)
		CELLS_SCAN(0xEE) CELLS_SCAN(0xEF) CELLS_SCAN(0xF0) CELLS_SCAN(0xF1) CELLS_SCAN(0xF2)
		case 0xF3:
			latch_full_vscroll(vdp);
			external_slot(vdp);
			garbage_a(vdp, 0);
			SLOT_END(0xF3)
		case 0xF4:
			// The garbage here comes from the horizontal scroll table, not
			// from the last pattern fetch.
			render_border_garbage(vdp, (vdp->regs[REG_HSCROLL] << 10) & 0xFFFF, vdp->tmp_buf_a,
			                      vdp->buf_a_off + 8, vdp->col_2);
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
			scan_sprite_table(vdp, vdp->vcounter);
			advance_rings(vdp);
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
			vdp->cycles += H32_SLOT_CLOCKS;
			if (vdp->cycles >= target) {
				return;
			}
			break;   // wraps to slot 0x00
		default:
			// 0x94-0xE8 are not part of an H32 line (a switch from H40 can
			// leave the counter there): one slot's time, then back.
			vdp->hslot++;
			vdp->cycles += H32_SLOT_CLOCKS;
			return;
		}
	}
}
