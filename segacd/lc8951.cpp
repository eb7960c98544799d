// The LC8951 CD data controller: register file, sync detection, the ECMA-130
// descrambler, the ring buffer, header decode and timed host transfers.
// Component: lc8951.
#include "segacd/lc8951.h"

#include <cstring>

#include "core/serialize.h"

void lc8951_init(lc8951 *lc, lc8951_byte_recv_fun handler, void *handler_data)
{
	memset(lc, 0, sizeof(*lc));
	lc->byte_handler    = handler;
	lc->handler_data    = handler_data;
	lc->regs[LC8951_IFSTAT] = 0xFF;
	lc->ar_mask         = 31;
	lc->clock_step      = 4;
	lc->cycles_per_byte = 24;
	lc->decode_cycle    = LC8951_NONE;
	lc->transfer_end    = LC8951_NONE;
	lc->transfer_cycle  = LC8951_NONE;
}

static uint16_t byte_count(lc8951 *lc)
{
	return uint16_t(lc->regs[LC8951_DBCL] | (lc->regs[LC8951_DBCH] & 0x0F) << 8);
}

void lc8951_ar_write(lc8951 *lc, uint8_t value)
{
	lc->ar = value & lc->ar_mask;
}

void lc8951_reg_write(lc8951 *lc, uint8_t value)
{
	switch (lc->ar) {
	case 0:
		lc->regs[LC8951_COMIN] = value;
		if (lc->ifctrl & LC8951_SOUTEN) {
			lc->regs[LC8951_IFSTAT] &= ~LC8951_STBSY;
		}
		break;
	case 1:
		lc->ifctrl = value;
		if (!(value & LC8951_SOUTEN)) {
			lc->regs[LC8951_IFSTAT] |= LC8951_STBSY;
		}
		if (!(value & LC8951_DOUTEN)) {
			// Output off ends the transfer outright: the next byte must not
			// reach the sink either, and a later resume has nothing to pick up.
			lc->regs[LC8951_IFSTAT] |= LC8951_DTEI | LC8951_DTBSY;
			lc->transfer_end     = LC8951_NONE;
			lc->transfer_cycle   = LC8951_NONE;
			lc->transfer_started = 0;
		}
		break;
	case 2: lc->regs[LC8951_DBCL] = value; break;
	case 3: lc->regs[LC8951_DBCH] = value & 0x0F; break;
	case 4: lc->dac = (lc->dac & 0xFF00) | value; break;
	case 5: lc->dac = uint16_t((lc->dac & 0x00FF) | value << 8); break;
	case 6:
		if (lc->ifctrl & LC8951_DOUTEN) {
			lc->transfer_started = 1;
			lc->regs[LC8951_IFSTAT] &= ~LC8951_DTBSY;
			lc->transfer_cycle = lc->cycle;
			lc->transfer_end   = lc->cycle + byte_count(lc) * lc->cycles_per_byte;
		}
		break;
	case 7: lc->regs[LC8951_IFSTAT] |= LC8951_DTEI; break;
	case 8: lc->regs[LC8951_WAL] = value; break;
	case 9: lc->regs[LC8951_WAH] = value; break;
	case 10: lc->ctrl0 = value; break;
	case 11: lc->ctrl1 = value; break;
	case 12: lc->regs[LC8951_PTL] = value; break;
	case 13: lc->regs[LC8951_PTH] = value; break;
	case 15:
		lc->regs[LC8951_IFSTAT] = 0xFF;
		lc->comin_count = 0;
		lc->ifctrl = lc->ctrl0 = lc->ctrl1 = 0;
		break;
	default: break;
	}
	lc->ar = (lc->ar + 1) & lc->ar_mask;
}

uint8_t lc8951_reg_read(lc8951 *lc)
{
	uint8_t value;
	if (lc->ar == 0) {
		if (!lc->comin_count) {
			value = 0xFF;
		} else {
			value = lc->comin[(lc->comin_write - lc->comin_count) & 7];
			if (!--lc->comin_count) {
				lc->regs[LC8951_IFSTAT] |= LC8951_CMDI;
			}
		}
	} else if (lc->ar < 16) {
		value = lc->regs[lc->ar];
		if (lc->ar == LC8951_STAT3) {
			lc->regs[LC8951_IFSTAT] |= LC8951_DECI;
		}
	} else {
		value = 0xFF;
	}
	lc->ar = (lc->ar + 1) & lc->ar_mask;
	return value;
}

// The header is plausible BCD time (below 74:60:75) and mode 0-2, and the
// sector came with its sync where the length said it would.
static bool header_bad(lc8951 *lc)
{
	uint8_t const *h = lc->regs + LC8951_HEAD0;
	return h[0] > 0x73 || (h[0] & 0xF) > 9
	    || h[1] > 0x5F || (h[1] & 0xF) > 9
	    || h[2] > 0x74 || (h[2] & 0xF) > 9
	    || h[3] > 2
	    || (lc->regs[LC8951_STAT0] & 0x60);
}

static void decode(lc8951 *lc)
{
	lc->decode_cycle = LC8951_NONE;
	lc->regs[LC8951_IFSTAT] &= ~LC8951_DECI;
	lc->regs[LC8951_STAT3]  &= ~0x80;
	if (lc->ctrl0 & LC8951_WRRQ) {
		uint16_t pt = uint16_t(lc->regs[LC8951_PTL] | lc->regs[LC8951_PTH] << 8);
		for (int i = 0; i < 4; i++) {
			lc->regs[LC8951_HEAD0 + i] = lc->buffer[(pt + i) & LC8951_RING_MASK];
		}
	}
	if (header_bad(lc)) {
		if (lc->ctrl0 & 0x43) {
			lc->regs[LC8951_STAT0] |= 0x01;
		}
		lc->regs[LC8951_STAT1] = 0xFF;
		lc->regs[LC8951_STAT2] = 0xF2;
	} else {
		if (lc->ctrl0 & 0x07) {
			lc->regs[LC8951_STAT0] |= 0x80;
		}
		lc->regs[LC8951_STAT1] = 0;
		lc->regs[LC8951_STAT2] = 0x10;
	}
	lc->regs[LC8951_STAT3] |= 0x40;
}

static void transfer_byte(lc8951 *lc)
{
	if (!lc->byte_handler(lc->handler_data, lc->buffer[lc->dac & LC8951_RING_MASK])) {
		// Refused: the count and the address stay for the resume.
		lc->transfer_end = lc->transfer_cycle = LC8951_NONE;
		return;
	}
	lc->transfer_cycle += lc->cycles_per_byte;
	lc->dac++;
	uint16_t count = byte_count(lc);
	lc->regs[LC8951_DBCL] = uint8_t(count - 1);
	lc->regs[LC8951_DBCH] = uint8_t(((count - 1) >> 8) & 0x0F);
	if (!count) {
		lc->transfer_end = lc->transfer_cycle = LC8951_NONE;
		lc->transfer_started = 0;
		lc->regs[LC8951_IFSTAT] &= ~LC8951_DTEI;
		lc->regs[LC8951_IFSTAT] |= LC8951_DTBSY;
	}
}

void lc8951_run(lc8951 *lc, uint32_t target)
{
	while (lc->cycle < target) {
		if (lc->cycle >= lc->decode_cycle) {
			decode(lc);
		}
		if (lc->cycle >= lc->transfer_cycle) {
			transfer_byte(lc);
		}
		lc->cycle += lc->clock_step;
	}
}

static void new_sector(lc8951 *lc, uint8_t base)
{
	lc->sector_pos = 0;
	lc->descramble_state = 1;
	lc->regs[LC8951_IFSTAT] |= LC8951_DECI;
	lc->regs[LC8951_STAT0] = base & 0x7E;
	lc->regs[LC8951_STAT3] = uint8_t((lc->regs[LC8951_STAT3] & ~0x40) | 0x80);
	if (lc->ctrl0 & LC8951_DECEN) {
		if (lc->ctrl0 & LC8951_WRRQ) {
			// The write address points at this sync byte's slot; 2,351
			// bytes back is the header of the sector just completed.
			uint16_t wa = uint16_t(lc->regs[LC8951_WAL] | lc->regs[LC8951_WAH] << 8);
			uint16_t pt = uint16_t(wa - 2351);
			lc->regs[LC8951_PTL] = uint8_t(pt);
			lc->regs[LC8951_PTH] = uint8_t(pt >> 8);
		}
		lc->decode_cycle = lc->cycle + lc->clock_step * LC8951_DECODE_TICKS;
	}
}

void lc8951_write_byte(lc8951 *lc, uint32_t cycle, int index, uint8_t byte)
{
	(void)index;
	lc8951_run(lc, cycle);

	bool sync = false, sync_off = false;
	if (byte == 0x00) {
		if (lc->sync_count == 11) {
			if (lc->ctrl1 & LC8951_SYDEN) {
				sync = true;
			} else {
				sync_off = true;
			}
			lc->sync_count = 0;
		} else {
			lc->sync_count = 1;
		}
	} else if (byte == 0xFF) {
		if (lc->sync_count) {
			lc->sync_count++;
		}
	} else {
		lc->sync_count = 0;
	}

	if (lc->ctrl1 & LC8951_DSCREN) {
		byte ^= uint8_t(lc->descramble_state);
		for (int i = 0; i < 8; i++) {
			uint16_t s = lc->descramble_state;
			lc->descramble_state = uint16_t((s >> 1) | ((s ^ (s >> 1)) & 1) << 14);
		}
	}

	uint16_t p = lc->sector_pos & 0xFFF;
	uint8_t  base = lc->regs[LC8951_STAT0] & 0x8B;
	bool     by_length = lc->ctrl1 & LC8951_SYIEN;
	if (by_length && p == 2351) {
		// The sector ends by its length; a sync missing here is noted.
		new_sector(lc, uint8_t(base | (sync ? 0 : 0x20)));
	} else if (p < 4) {
		if ((lc->ctrl0 & (LC8951_DECEN | LC8951_WRRQ)) == LC8951_DECEN) {
			lc->regs[LC8951_HEAD0 + p] = byte;
		}
		if (sync) {
			new_sector(lc, base | 0x40);
		} else {
			lc->sector_pos = p + 1;
			if (sync_off) {
				lc->regs[LC8951_STAT0] |= 0x04;
			}
		}
	} else if (sync) {
		// Only a sync right after a whole sector is where it belongs.
		new_sector(lc, uint8_t(base | (!by_length && p == 2351 ? 0 : 0x40)));
	} else {
		lc->sector_pos = (p + 1) & 0xFFF;
		if (sync_off) {
			lc->regs[LC8951_STAT0] |= 0x04;
		}
		if (lc->sector_pos == 2352) {
			lc->regs[LC8951_STAT0] |= 0x10;
		}
	}

	if ((lc->ctrl0 & (LC8951_DECEN | LC8951_WRRQ)) == (LC8951_DECEN | LC8951_WRRQ)) {
		uint16_t wa = uint16_t(lc->regs[LC8951_WAL] | lc->regs[LC8951_WAH] << 8);
		lc->buffer[wa & LC8951_RING_MASK] = byte;
		wa++;
		lc->regs[LC8951_WAL] = uint8_t(wa);
		lc->regs[LC8951_WAH] = uint8_t(wa >> 8);
	}
}

uint32_t lc8951_next_interrupt(lc8951 *lc)
{
	uint8_t asserted = uint8_t(~lc->regs[LC8951_IFSTAT] & lc->ifctrl & 0xE0);
	if (asserted) {
		return lc->cycle;
	}
	uint32_t next = LC8951_NONE;
	if ((lc->ifctrl & LC8951_DECI) && lc->decode_cycle < next) {
		next = lc->decode_cycle;
	}
	if ((lc->ifctrl & LC8951_DTEI) && lc->transfer_end < next) {
		next = lc->transfer_end;
	}
	return next;
}

void lc8951_resume_transfer(lc8951 *lc)
{
	if (lc->transfer_started && lc->transfer_end == LC8951_NONE && (lc->ifctrl & LC8951_DOUTEN)) {
		lc->transfer_cycle = lc->cycle;
		lc->transfer_end   = lc->cycle + byte_count(lc) * lc->cycles_per_byte;
	}
}

void lc8951_set_dma_multiple(lc8951 *lc, uint32_t multiple)
{
	lc->cycles_per_byte = multiple * lc->clock_step;
	if (lc->transfer_cycle != LC8951_NONE) {
		lc->transfer_end = lc->transfer_cycle + byte_count(lc) * lc->cycles_per_byte;
	}
}

static void adjust_time(uint32_t *t, uint32_t amount)
{
	if (*t != LC8951_NONE) {
		*t = *t > amount ? *t - amount : 0;
	}
}

void lc8951_adjust_cycles(lc8951 *lc, uint32_t amount)
{
	lc->cycle = lc->cycle > amount ? lc->cycle - amount : 0;
	adjust_time(&lc->decode_cycle, amount);
	adjust_time(&lc->transfer_end, amount);
	adjust_time(&lc->transfer_cycle, amount);
}

uint8_t lc8951_dtbsy_state(lc8951 *lc)
{
	return lc->regs[LC8951_IFSTAT] & LC8951_DTBSY;
}

// Section layout (big-endian): cycle, decode_cycle, transfer_end,
// transfer_cycle, sector_pos, buffer, regs, comin, dac, then comin_write,
// comin_count, ifctrl, ctrl0, ctrl1, ar, ar_mask, transfer_started,
// sync_count, then descramble_state (16). Older states end before the
// scrambler: their load leaves it as it was. The tick length and the
// destination's pace are the machine's settings, not saved.
void lc8951_serialize(lc8951 *lc, serialize_buffer *buf)
{
	save_int32(buf, lc->cycle);
	save_int32(buf, lc->decode_cycle);
	save_int32(buf, lc->transfer_end);
	save_int32(buf, lc->transfer_cycle);
	save_int16(buf, lc->sector_pos);
	save_buffer8(buf, lc->buffer, sizeof(lc->buffer));
	save_buffer8(buf, lc->regs, sizeof(lc->regs));
	save_buffer8(buf, lc->comin, sizeof(lc->comin));
	save_int16(buf, lc->dac);
	save_int8(buf, lc->comin_write);
	save_int8(buf, lc->comin_count);
	save_int8(buf, lc->ifctrl);
	save_int8(buf, lc->ctrl0);
	save_int8(buf, lc->ctrl1);
	save_int8(buf, lc->ar);
	save_int8(buf, lc->ar_mask);
	save_int8(buf, lc->transfer_started);
	save_int8(buf, lc->sync_count);
	save_int16(buf, lc->descramble_state);
}

void lc8951_deserialize(deserialize_buffer *buf, void *vlc)
{
	lc8951 *lc = static_cast<lc8951 *>(vlc);
	lc->cycle          = load_int32(buf);
	lc->decode_cycle   = load_int32(buf);
	lc->transfer_end   = load_int32(buf);
	lc->transfer_cycle = load_int32(buf);
	lc->sector_pos     = load_int16(buf);
	load_buffer8(buf, lc->buffer, sizeof(lc->buffer));
	load_buffer8(buf, lc->regs, sizeof(lc->regs));
	load_buffer8(buf, lc->comin, sizeof(lc->comin));
	lc->dac              = load_int16(buf);
	lc->comin_write      = load_int8(buf);
	lc->comin_count      = load_int8(buf);
	lc->ifctrl           = load_int8(buf);
	lc->ctrl0            = load_int8(buf);
	lc->ctrl1            = load_int8(buf);
	lc->ar               = load_int8(buf);
	lc->ar_mask          = load_int8(buf);
	lc->transfer_started = load_int8(buf);
	lc->sync_count       = load_int8(buf);
	// Taken mid-sector, the rest of the sector is descrambled from here.
	if (buf->position < buf->size) {
		lc->descramble_state = load_int16(buf) & 0x7FFF;
	}

	// A damaged state must not steer an index out of its array: the
	// register address and FIFO stay in their ranges, the sector position
	// in its 12 bits, the sync counter within its pattern. Ring addresses
	// are masked to 14 bits wherever they are used.
	lc->ar_mask = 31;
	lc->ar &= lc->ar_mask;
	lc->comin_write &= 7;
	if (lc->comin_count > 8) {
		lc->comin_count = 8;
	}
	lc->sector_pos &= 0xFFF;
	lc->regs[LC8951_DBCH] &= 0x0F;
	if (lc->sync_count > 11) {
		lc->sync_count = 0;
	}
}
