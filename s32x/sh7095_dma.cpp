// SH7095 division unit and the two DMA channels: their register rules, the
// division's timing and saturation, and the DMA units moved in the
// peripherals' time. Component: sh7095 (32X).
#include <cstdint>
#include <cstring>

#include "s32x/sh7095_internal.h"

// ---- division unit ------------------------------------------------------------

static uint32_t const DIV_CLOCKS      = 39;
static uint32_t const DIV_OVER_CLOCKS = 6;

static void div_overflow(sh7095_state *st, bool positive)
{
	st->div_overflow = 1;
	st->div_quotient = positive ? 0x7FFFFFFF : 0x80000000;
	st->div_busy = DIV_OVER_CLOCKS * SH7095_CLOCK;
}

void start_divide(sh2_context *c, sh7095_state *st)
{
	uint8_t const *regs = c->onchip_regs;
	int32_t divisor = (int32_t)get32(regs, SH7095_DVSR);
	int64_t dividend = (int64_t)((uint64_t)get32(regs, SH7095_DVDNTH) << 32 | get32(regs, SH7095_DVDNTL));
	if (!divisor) {
		div_overflow(st, true);
		return;
	}
	int64_t quotient, remainder;
	if (divisor == -1) {
		// x / -1 is -x, worked out without the host division: the most
		// negative dividend over -1 would trap.
		if (dividend < -(int64_t)INT32_MAX || dividend > (int64_t)INT32_MAX + 1) {
			div_overflow(st, dividend < 0);
			return;
		}
		quotient = -dividend;
		remainder = 0;
	} else {
		quotient = dividend / divisor;
		remainder = dividend % divisor;
		if (quotient < INT32_MIN || quotient > INT32_MAX) {
			div_overflow(st, quotient > 0);
			return;
		}
	}
	st->div_overflow = 0;
	st->div_quotient = (uint32_t)quotient;
	st->div_remainder = (uint32_t)remainder;
	st->div_busy = DIV_CLOCKS * SH7095_CLOCK;
}

void sh7095_div_step(sh2_context *c, sh7095_state *st, uint32_t e)
{
	if (!st->div_busy) {
		return;
	}
	if (e < st->div_busy) {
		st->div_busy -= e;
		return;
	}
	uint8_t *regs = c->onchip_regs;
	st->div_busy = 0;
	st->div_deferred = 0;
	if (st->div_overflow) {
		regs[SH7095_DVCR + 3] |= 1;
	} else {
		put32(regs, SH7095_DVDNTH, st->div_remainder);
	}
	put32(regs, SH7095_DVDNTL, st->div_quotient);
}

// The CPU stalls on a division register until the running division is done.
static void div_wait(sh2_context *c, sh7095_state *st)
{
	while (st->div_busy) {
		if (c->cycles < st->last_cycle) {
			c->cycles = st->last_cycle;
		}
		c->cycles += st->div_busy;
		sh7095_run(c);
	}
}

uint32_t sh7095_div_read(sh2_context *c, sh7095_state *st, uint32_t r)
{
	switch (r) {
	case SH7095_DVDNTH_MIRROR:
	case SH7095_DVDNTL_MIRROR:
		div_wait(c, st);
		return r - 8;
	case SH7095_DVSR:
	case SH7095_DVDNT:
	case SH7095_DVCR:
	case SH7095_DVDNTH:
	case SH7095_DVDNTL:
		if (st->div_deferred) {
			start_divide(c, st);
		}
		div_wait(c, st);
		return r == SH7095_DVDNT ? SH7095_DVDNTL : r;
	}
	return r;
}

bool sh7095_div_write(sh2_context *c, sh7095_state *st, uint32_t r, uint32_t value)
{
	uint32_t target = r;
	switch (r) {
	case SH7095_DVDNTH_MIRROR:
	case SH7095_DVDNTL_MIRROR:
		target = r - 8;
		break;
	case SH7095_DVSR:
	case SH7095_DVDNT:
	case SH7095_DVCR:
	case SH7095_DVDNTH:
	case SH7095_DVDNTL:
		break;
	default:
		return false;
	}
	div_wait(c, st);
	for (uint32_t i = 0; i < 4; i++) {
		sh7095_write_byte(c, st, target + i, (uint8_t)(value >> (24 - 8 * i)));
	}
	if (r == SH7095_DVDNT) {
		put32(c->onchip_regs, SH7095_DVDNTL, value);
		put32(c->onchip_regs, SH7095_DVDNTH, (value & 0x80000000) ? 0xFFFFFFFF : 0);
		start_divide(c, st);
	} else if (r == SH7095_DVDNTL) {
		start_divide(c, st);
	} else if (r == SH7095_DVDNTL_MIRROR) {
		st->div_deferred = 1;
	}
	return true;
}

// ---- DMA controller -------------------------------------------------------------

static bool dma_may_run(sh2_context *c, sh7095_state *st, uint32_t channel, bool request)
{
	uint8_t const *regs = c->onchip_regs;
	uint32_t off = channel * 16;
	uint8_t hi = regs[SH7095_CHCR0 + off + 2], lo = regs[SH7095_CHCR0 + off + 3];
	if (!(lo & CHCR_DE) || (lo & CHCR_TE)) {
		return false;
	}
	// A unit holding words it read finishes whatever the request does.
	return (hi & CHCR_AR) || st->dma_held == channel + 1 || (request && !(regs[SH7095_DRCR0 + channel] & 3));
}

static void dma_update_active(sh2_context *c, sh7095_state *st, uint32_t ch, bool request)
{
	if (!c->onchip_regs[SH7095_DMAOR + 3]) {
		st->dma_active[0] = st->dma_active[1] = 0;
		return;
	}
	st->dma_active[ch] = dma_may_run(c, st, ch, request);
}

void sh7095_check_start_dma(sh2_context *c, uint32_t channel_offset)
{
	sh7095_state *st = sh7095_of(c);
	uint32_t ch = channel_offset / 16;
	dma_update_active(c, st, ch, st->dreq[ch]);
	// A channel the program stopped drops the words its unit held.
	if (st->dma_held == ch + 1 && !st->dma_active[ch]) {
		st->dma_held = 0;
	}
}

void sh7095_write_dmaor(sh2_context *c, uint32_t value)
{
	uint8_t *low = &c->onchip_regs[SH7095_DMAOR + 3];
	uint8_t v = (uint8_t)value;
	// PR and DME are written; AE and NMIF can only be cleared.
	*low = (uint8_t)((*low & 0xF0) | (v & 0x09) | (*low & v & 0x06));
	sh7095_check_start_dma(c, 0);
	sh7095_check_start_dma(c, 16);
}

static void sh7095_set_dreq(sh2_context *c, uint32_t ch, uint8_t level)
{
	sh7095_state *st = sh7095_of(c);
	st->dreq[ch] = level;
	dma_update_active(c, st, ch, level);
}

void sh7095_assert_dreq0(sh2_context *c) { sh7095_set_dreq(c, 0, 1); }
void sh7095_assert_dreq1(sh2_context *c) { sh7095_set_dreq(c, 1, 1); }
void sh7095_clear_dreq0(sh2_context *c) { sh7095_set_dreq(c, 0, 0); }
void sh7095_clear_dreq1(sh2_context *c) { sh7095_set_dreq(c, 1, 0); }

// The least bus time of one DMA access, in SH-2 clocks. The machine's
// handlers report the waits of the memory they serve, but space nothing
// serves reports none; a unit of such accesses costing nothing would let a
// transfer of 2^24 units run to its end, and be restarted, without any time
// passing. A read or write on the on-chip peripheral bus (region 7) takes 3
// clocks; an external one at least the basic bus cycle of 2 (T1 and T2, no
// wait state), per 16-bit access of the 32X's bus.
static uint32_t const DMA_ONCHIP_ACCESS_CLOCKS   = 3;
static uint32_t const DMA_EXTERNAL_ACCESS_CLOCKS = 2;

static uint32_t dma_access_clocks(uint32_t address)
{
	return address >> 29 == 7 ? DMA_ONCHIP_ACCESS_CLOCKS : DMA_EXTERNAL_ACCESS_CLOCKS;
}

// The bus time of a unit of TS `size` with `longs_written` longs of a
// 16-byte unit written: its accesses as dma_read_unit and dma_write_unit make
// them (a long is two 16-bit accesses, a line four longs).
static uint32_t dma_unit_floor(uint32_t size, uint32_t source, uint32_t dest, uint32_t longs_written)
{
	uint32_t reads = size < 2 ? 1 : size == 2 ? 2 : 8;
	uint32_t writes = size < 2 ? 1 : size == 2 ? 2 : 2 * longs_written;
	return (reads * dma_access_clocks(source) + writes * dma_access_clocks(dest)) * SH7095_CLOCK;
}

static uint32_t dma_step_of(uint32_t code, uint32_t size)
{
	return code == 1 ? size : code == 2 ? 0 - size : 0;
}

// The reads of one unit into `data`: one value, or a 16-byte unit's whole line.
static void dma_read_unit(sh2_context *c, uint32_t source, uint32_t size, uint32_t *data)
{
	switch (size) {
	case 0:
		data[0] = c->read_8[1](source, c);
		break;
	case 1:
		data[0] = c->read_16[1](source, c);
		break;
	case 2: {
		uint32_t high = c->read_16[1](source, c);
		data[0] = high << 16 | c->read_16[1](source + 2, c);
		break;
	}
	default:
		c->burst_read(source & ~0xFu, c, data);
		break;
	}
}

// The writes of one unit; a 16-byte unit writes as many longs as the count
// allows and moves the destination and the count itself.
static void dma_write_unit(sh2_context *c, sh7095_state *st, uint32_t *dest, uint32_t size, uint32_t dest_step,
                           uint32_t *count, uint32_t const *data)
{
	switch (size) {
	case 0:
		c->write_8[1](*dest, c, (uint8_t)data[0]);
		break;
	case 1:
		c->write_16[1](*dest, c, (uint16_t)data[0]);
		break;
	case 2:
		c->write_16[1](*dest, c, (uint16_t)(data[0] >> 16));
		c->write_16[1](*dest + 2, c, (uint16_t)data[0]);
		break;
	default: {
		uint32_t d_inc = dma_step_of(dest_step, 4);
		for (uint32_t i = 0; i < 4 && *count && !st->dma_unit_stalled; i++) {
			c->write_16[1](*dest, c, (uint16_t)(data[i] >> 16));
			c->write_16[1](*dest + 2, c, (uint16_t)data[i]);
			*dest += d_inc;
			*count = (*count - 1) & 0xFFFFFF;
		}
		break;
	}
	}
}

uint32_t sh7095_dmac_transfer(sh2_context *c, uint32_t *source, uint32_t *dest, uint32_t size, uint32_t source_step,
                              uint32_t dest_step, uint32_t *count)
{
	if (size > 3) {
		return 0;
	}
	uint32_t before = c->cycles;
	uint32_t source_before = *source, dest_before = *dest, count_before = *count;
	sh7095_state *st = sh7095_of(c);
	alignas(16) uint32_t data[4];
	bool held = st->dma_held == st->dma_unit_channel + 1 && st->dma_held_source == *source
	            && st->dma_held_dest == *dest && st->dma_held_count == *count;
	st->dma_held = 0;
	st->dma_unit = 1;
	if (held) {
		memcpy(data, st->dma_held_data, sizeof(data));
	} else {
		dma_read_unit(c, *source, size, data);
	}
	// A read the machine refused writes nothing (dma_unit_stalled).
	bool read = !st->dma_unit_stalled;
	if (read) {
		dma_write_unit(c, st, dest, size, dest_step, count, data);
	}
	st->dma_unit = 0;
	if (st->dma_unit_stalled) {
		// The unit moved nothing the machine accepted: it starts over later,
		// with the words it has read when it got that far.
		if (read) {
			st->dma_held = st->dma_unit_channel + 1;
			st->dma_held_source = source_before;
			st->dma_held_dest = dest_before;
			st->dma_held_count = count_before;
			memcpy(st->dma_held_data, data, sizeof(data));
		}
		*source = source_before;
		*dest = dest_before;
		*count = count_before;
		c->cycles = before;
		return 0;
	}
	if (size == 3) {
		// The source moves a whole line whatever SM says.
		*source += 16;
	} else {
		uint32_t bytes = 1u << size;
		*source += dma_step_of(source_step, bytes);
		*dest += dma_step_of(dest_step, bytes);
		*count = (*count - 1) & 0xFFFFFF;
	}
	uint32_t cost = c->cycles > before ? c->cycles - before : 0;
	c->cycles = before;
	uint32_t floor = dma_unit_floor(size, source_before, dest_before, (count_before - *count) & 0xFFFFFF);
	return cost > floor ? cost : floor;
}

// One unit of channel `ch`; false when the step's time is used up.
static bool dma_unit(sh2_context *c, sh7095_state *st, uint32_t ch, uint32_t *sar, uint32_t *dar, uint32_t *tcr,
                     uint32_t *left)
{
	uint8_t *regs = c->onchip_regs;
	uint32_t off = ch * 16;
	uint8_t hi = regs[SH7095_CHCR0 + off + 2];
	st->dma_unit_channel = (uint8_t)ch;
	uint32_t cost = sh7095_dmac_transfer(c, &sar[ch], &dar[ch], (hi >> 2) & 3, (hi >> 4) & 3, hi >> 6, &tcr[ch]);
	st->dma_unit_channel = 0;
	if (st->dma_unit_stalled) {
		// Waits for the rest of this step and tries the same unit again. A
		// FIFO read of the unit may have dropped the request meanwhile; a
		// unit that holds its words goes on without it.
		st->dma_unit_stalled = 0;
		dma_update_active(c, st, ch, st->dreq[ch]);
		*left = 0;
		return false;
	}
	if (!tcr[ch]) {
		st->dma_active[ch] = 0;
		regs[SH7095_CHCR0 + off + 3] |= CHCR_TE;
		if (regs[SH7095_CHCR0 + off + 3] & CHCR_IE) {
			st->dmac_pending[ch] = 1;
			c->next_int(c);
		}
	} else if (!(hi & CHCR_AR) && !st->dreq[ch]) {
		st->dma_active[ch] = 0;  // waits for the next request
	}
	if (cost > *left) {
		st->dma_owed = cost - *left;
		*left = 0;
		return false;
	}
	*left -= cost;
	return *left != 0;
}

void sh7095_dma_step(sh2_context *c, sh7095_state *st, uint32_t e)
{
	// The unit that ran past the last step keeps the bus until it is paid.
	if (st->dma_owed >= e) {
		st->dma_owed -= e;
		return;
	}
	e -= st->dma_owed;
	st->dma_owed = 0;
	if (!st->dma_active[0] && !st->dma_active[1]) {
		return;
	}
	uint8_t *regs = c->onchip_regs;
	uint32_t sar[2], dar[2], tcr[2];
	for (uint32_t ch = 0; ch < 2; ch++) {
		sar[ch] = get32(regs, SH7095_SAR0 + ch * 16);
		dar[ch] = get32(regs, SH7095_DAR0 + ch * 16);
		tcr[ch] = get32(regs, SH7095_TCR0 + ch * 16) & 0xFFFFFF;
	}
	uint32_t left = e;
	bool go = true;
	if (regs[SH7095_DMAOR + 3] & 0x08) {
		while (go && st->dma_active[0] && st->dma_active[1]) {
			go = dma_unit(c, st, st->dma_next_1 ? 1 : 0, sar, dar, tcr, &left);
			st->dma_next_1 ^= 1;
		}
	}
	while (go && st->dma_active[0]) {
		go = dma_unit(c, st, 0, sar, dar, tcr, &left);
	}
	while (go && st->dma_active[1]) {
		go = dma_unit(c, st, 1, sar, dar, tcr, &left);
	}
	for (uint32_t ch = 0; ch < 2; ch++) {
		put32(regs, SH7095_SAR0 + ch * 16, sar[ch]);
		put32(regs, SH7095_DAR0 + ch * 16, dar[ch]);
		put32(regs, SH7095_TCR0 + ch * 16, tcr[ch]);
	}
}
