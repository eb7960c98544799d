// SH7095 on-chip peripherals: register access in region 7, the serial link
// between the two CPUs, the timers, the interrupt sources and cache control.
// The division unit and the DMA channels are in sh7095_dma.cpp.
// Component: sh7095 (32X).
#include "s32x/sh7095.h"

#include <cstdlib>
#include <cstring>

#include "s32x/sh7095_internal.h"

// ---- register bytes --------------------------------------------------------

// Byte x is stored as (old & ~mask) | (value & mask); 0xFF unless tabled.
static uint8_t sh7095_write_mask[512];
// The mask table is the same for both CPUs, so it is built once, by the first sh7095_setup.
static bool    sh7095_masks_built;

// The indexes are offsets into onchip_regs, that is, the low nine address bits.
struct sh7095_mask_row {
	uint16_t first, last;  // register indexes, inclusive
	uint8_t  mask;
};

// Registers without a row stay fully writable. A mask of 0 makes sh7095_write_byte keep the stored
// byte, but the side effects in its switch still run, which is how the upper FRC byte reaches
// frc_temp.
static sh7095_mask_row const sh7095_mask_rows[] = {
	{0x005, 0x005, 0x00},  // RDR: read-only
	{0x011, 0x011, 0x01},  // FRT status (the byte logic uses its own rule)
	{0x012, 0x012, 0x00},  // FRC upper: through frc_temp
	{0x017, 0x017, 0x1F},  // TOCR
	{0x018, 0x019, 0x00},  // FICR: input capture, read-only
	{0x061, 0x061, 0x00},  // IPRB lower
	{0x062, 0x068, 0x7F},  // VCRA-VCRD vectors
	{0x069, 0x069, 0x00},  // VCRD lower
	{0x071, 0x072, 0x03},  // DRCR0, DRCR1
	{0x080, 0x080, 0xE7},  // WDT control
	{0x083, 0x083, 0xE0},  // WDT reset status
	{0x091, 0x091, 0xDF},  // SBYCR
	{0x092, 0x092, 0xCF},  // CCR: the purge bit reads 0
	{0x0E0, 0x0E1, 0x01},  // ICR
	{0x0E3, 0x0E3, 0xF0},  // IPRA lower
	{0x0E4, 0x0E5, 0x7F},  // VCRWDT
	{0x108, 0x10A, 0x00},  // DVCR upper
	{0x10B, 0x10B, 0x03},  // DVCR
	{0x10C, 0x10D, 0x00},  // VCRDIV upper
	{0x188, 0x188, 0x00},  // TCR0: 24 bits
	{0x18C, 0x18D, 0x00},  // CHCR0 upper half
	{0x198, 0x198, 0x00},  // TCR1
	{0x19C, 0x19D, 0x00},  // CHCR1 upper half
	{0x1A0, 0x1A2, 0x00},  // VCRDMA0 upper
	{0x1A8, 0x1AA, 0x00},  // VCRDMA1 upper
	{0x1B0, 0x1B2, 0x00},  // DMAOR upper
	{0x1B3, 0x1B3, 0x0F},  // DMAOR
	{0x1E0, 0x1E0, 0x1F},  // BCR1
	{0x1E1, 0x1E1, 0xF7},
	{0x1E4, 0x1E4, 0x00},  // BCR2
	{0x1E5, 0x1E5, 0xFC},
	{0x1EC, 0x1EC, 0xFE},  // MCR
	{0x1ED, 0x1ED, 0xFC},
	{0x1F0, 0x1F0, 0x00},  // refresh control
	{0x1F1, 0x1F1, 0xF8},
	{0x1F4, 0x1F4, 0x00},  // RTCNT upper
	{0x1F8, 0x1F8, 0x00},  // RTCOR upper
};

static void sh7095_build_masks()
{
	// The default has to be laid down first, because the rows then overwrite only the exceptions.
	memset(sh7095_write_mask, 0xFF, sizeof(sh7095_write_mask));
	for (sh7095_mask_row const &row : sh7095_mask_rows) {
		for (uint32_t r = row.first; r <= row.last; r++) {
			sh7095_write_mask[r] = row.mask;
		}
	}
	sh7095_masks_built = true;
}

// ---- clock tables (SH-2 clocks) ----------------------------------------------

static uint32_t const sh7095_sci_divider[4] = {16, 64, 256, 1024};
static uint32_t const sh7095_frt_divider[4] = {8, 32, 128, 0};  // 0: external clock, stopped
static uint32_t const sh7095_wdt_divider[8] = {2, 64, 128, 256, 512, 1024, 4096, 8192};

// CPU clocks for one FRC increment, or 0 when TCR selects the external clock; callers must test
// for 0 before dividing by it.
static uint32_t sh7095_frt_step(sh2_context *c) { return sh7095_frt_divider[c->onchip_regs[SH7095_TCR] & 3] * SH7095_CLOCK; }
// Takes the control byte as an argument so that a value just being written can be used as well as
// the stored one. No entry is 0, so the result can be divided by.
static uint32_t sh7095_wdt_step_of(uint8_t control) { return sh7095_wdt_divider[control & 7] * SH7095_CLOCK; }

// ---- serial interface ----------------------------------------------------------

// Bit time: (BRR + 1) x divider clocks, the divider eight times longer in
// asynchronous mode; a frame is 8 bits clocked, else start and data bits
// plus parity and stop as configured.
static void start_transmit(sh2_context *c, sh7095_state *st)
{
	uint8_t smr = c->onchip_regs[SH7095_SMR];
	uint32_t d = sh7095_sci_divider[smr & 3];
	uint32_t bits = 8;
	// Bit 7 of SMR selects clocked mode, where the divider is used as it stands and the frame is 8
	// bits.
	if (!(smr & 0x80)) {
		d *= 8;
		bits = 8 + ((smr & 0x40) ? 0 : 1) + ((smr >> 5) & 1) + ((smr >> 3) & 1);
	}
	// The +1 keeps the time above 0 even for BRR = 0, and sci_busy = 0 has to mean idle. In
	// clocked mode with BRR = 1 and divider 16, a frame lasts 2 * 16 * 8 = 256 times SH7095_CLOCK.
	st->sci_busy = (c->onchip_regs[SH7095_BRR] + 1u) * SH7095_CLOCK * d * bits;
}

static void sh7095_sci_step(sh2_context *c, sh7095_state *st, uint32_t e)
{
	if (!st->sci_busy) {
		return;
	}
	// The frame is still going out after `e` clocks, so just the remaining time is reduced. An
	// equal count falls through and finishes the frame.
	if (e < st->sci_busy) {
		st->sci_busy -= e;
		return;
	}
	uint8_t *regs = c->onchip_regs;
	// last_cycle still marks the start of the interval, so `t` can follow the exact end of each
	// frame. With last_cycle 1000, sci_busy 300 and e = 500, the byte is delivered at 1300 and 200
	// clocks are left for the next one.
	uint32_t t = st->last_cycle;
	uint32_t rest = e;
	for (;;) {
		t += st->sci_busy;
		rest -= st->sci_busy;
		if (st->serial_link && st->peer) {
			st->serial_link(st->peer, t, st->sci_shift);
		}
		// TDRE still set means that no further byte was written to TDR, so the transmitter goes
		// idle and reports the end of transmission.
		if (regs[SH7095_SSR] & SSR_TDRE) {
			regs[SH7095_SSR] |= SSR_TEND;
			st->sci_busy = 0;
			if (regs[SH7095_SCR] & SCR_TEIE) {
				st->tei_pending = 1;
				c->next_int(c);
			}
			return;
		}
		// A byte was waiting: it moves to the shift register, which frees TDR again, and its frame
		// starts at the moment the last one ended.
		st->sci_shift = regs[SH7095_TDR];
		regs[SH7095_SSR] |= SSR_TDRE;
		if (regs[SH7095_SCR] & SCR_TIE) {
			st->txi_pending = 1;
			c->next_int(c);
		}
		start_transmit(c, st);
		// One call may cover several frames; the loop goes on until the current frame outlasts the
		// interval.
		if (rest < st->sci_busy) {
			st->sci_busy -= rest;
			return;
		}
	}
}

void sh7095_sci_to_sh7095_sci(sh2_context *c, uint32_t time, uint8_t byte)
{
	// The receiving CPU is first brought up to the delivery time, so that it has had its chance to
	// read the previous byte before RDRF is tested.
	sh2_run(c, time);
	uint8_t *regs = c->onchip_regs;
	// With the receiver off the byte is dropped and no flag changes.
	if (!(regs[SH7095_SCR] & SCR_RE)) {
		return;
	}
	sh7095_state *st = sh7095_of(c);
	uint8_t *request;
	if (regs[SH7095_SSR] & SSR_RDRF) {
		// The unread byte stays; the new one is lost.
		regs[SH7095_SSR] |= SSR_ORER;
		request = &st->eri_pending;
	} else {
		regs[SH7095_RDR] = byte;
		regs[SH7095_SSR] |= SSR_RDRF;
		request = &st->rxi_pending;
	}
	// One enable bit covers both the receive and the error request; the flags in SSR are set
	// whether or not it is on.
	if (regs[SH7095_SCR] & SCR_RIE) {
		*request = 1;
		c->next_int(c);
	}
}

// ---- timers ------------------------------------------------------------------

static uint32_t frt_distance(uint16_t from, uint16_t to) { return ((uint32_t)(uint16_t)(to - from - 1)) + 1; }

// `n` increments of FRC, jumping from one event (wrap, compare B, compare A)
// to the next rather than counting one at a time.
static void sh7095_frt_count(sh2_context *c, sh7095_state *st, uint32_t n)
{
	uint8_t *regs = c->onchip_regs;
	uint16_t frc = get16(regs, SH7095_FRC);
	while (n) {
		uint32_t step = n;
		uint32_t d;
		// A distance runs from 1 to 65536. A counter already at the target needs a full turn, so
		// an event handled in one pass is not counted again in the next. From 0xFFFE the wrap is 2
		// increments away.
		if ((d = frt_distance(frc, 0)) < step) step = d;
		if ((d = frt_distance(frc, st->ocrb)) < step) step = d;
		if ((d = frt_distance(frc, st->ocra)) < step) step = d;
		frc = (uint16_t)(frc + step);
		n -= step;
		// Because no step passes an event, plain equality tests after the addition catch each of
		// them, also when several fall on the same count.
		if (!frc) {
			regs[SH7095_FTCSR] |= FTCSR_OVF;
		}
		if (frc == st->ocrb) {
			regs[SH7095_FTCSR] |= FTCSR_OCFB;
		}
		if (frc == st->ocra) {
			regs[SH7095_FTCSR] |= FTCSR_OCFA;
			// The clear on compare A comes after the wrap test, so this return to 0 does not set
			// the overflow flag.
			if (regs[SH7095_FTCSR] & FTCSR_CCLRA) {
				frc = 0;
			}
		}
	}
	put16(regs, SH7095_FRC, frc);
}

static void sh7095_frt_step_run(sh2_context *c, sh7095_state *st, uint32_t e)
{
	// frt_next holds the clocks left to the next increment; 0 means the counter is stopped.
	if (!st->frt_next) {
		return;
	}
	if (e < st->frt_next) {
		st->frt_next -= e;
		return;
	}
	uint32_t s = sh7095_frt_step(c);
	uint32_t rest = e - st->frt_next;
	// The external clock was selected while an internal step was still running: that step counts
	// once and the timer then stops. Returning here also avoids a division by 0.
	if (!s) {
		sh7095_frt_count(c, st, 1);
		st->frt_next = 0;
		return;
	}
	// One increment is due when frt_next runs out, plus one for each full step after it. With
	// frt_next 10, a step of 32 and e = 80, rest is 70, so 3 increments are made and the next is
	// 26 clocks away.
	sh7095_frt_count(c, st, 1 + rest / s);
	// The remainder is smaller than s, so the result is at least 1 and is not mistaken for the
	// stopped state.
	st->frt_next = s - rest % s;
}

static void sh7095_wdt_step_run(sh2_context *c, sh7095_state *st, uint32_t e)
{
	if (!st->wdt_next) {
		return;
	}
	if (e < st->wdt_next) {
		st->wdt_next -= e;
		return;
	}
	uint8_t *regs = c->onchip_regs;
	uint32_t s = sh7095_wdt_step_of(regs[SH7095_WTCSR]);
	uint32_t over = e - st->wdt_next;
	uint32_t n = 1 + over / s;
	// Same reckoning as for the free-running timer: the increment that was due plus the full steps
	// since.
	uint32_t count = regs[SH7095_WTCNT] + n;
	regs[SH7095_WTCNT] = (uint8_t)count;
	st->wdt_next = s - over % s;
	// The sum is kept in 32 bits to detect the wrap that the stored byte loses: 0xFE plus 3 gives
	// 0x101 and leaves 0x01. Several wraps in one interval raise the flag once.
	if (count > 0xFF) {
		if (regs[SH7095_WTCSR] & WTCSR_WTIT) {
			regs[SH7095_RSTCSR] |= RSTCSR_WOVF;
		} else {
			regs[SH7095_WTCSR] |= WTCSR_OVF;
			st->iti_pending = 1;
		}
	}
}

// ---- run, reset, lifecycle ----------------------------------------------------

void sh7095_run(sh2_context *c)
{
	sh7095_state *st = sh7095_of(c);
	// Nothing has elapsed, so repeated calls at the same cycle do no work. The test also keeps the
	// unsigned subtraction below from wrapping.
	if (c->cycles <= st->last_cycle) {
		return;
	}
	uint32_t e = c->cycles - st->last_cycle;
	sh7095_div_step(c, st, e);
	sh7095_sci_step(c, st, e);
	sh7095_frt_step_run(c, st, e);
	sh7095_wdt_step_run(c, st, e);
	if (st->dma_active[0] || st->dma_active[1] || st->dma_owed) {
		sh7095_dma_step(c, st, e);
	}
	// Moved forward last, since the serial step reads it as the start of the interval.
	st->last_cycle = c->cycles;
}

void sh7095_adjust_cycles(sh2_context *c, uint32_t amount)
{
	sh7095_state *st = sh7095_of(c);
	// Held at 0, because a wrapped subtraction would put last_cycle far ahead and sh7095_run would
	// then return early for a long time. An amount of 500 against 300 gives 0.
	st->last_cycle = amount < st->last_cycle ? st->last_cycle - amount : 0;
}

void sh7095_reset(sh2_context *c)
{
	sh7095_state *st = sh7095_of(c);
	uint8_t *regs = c->onchip_regs;
	// The size is taken from the array in the context; `regs` is a pointer and would give just the
	// pointer's size.
	memset(regs, 0, sizeof(c->onchip_regs));
	regs[SH7095_BRR] = 0xFF;
	regs[SH7095_TDR] = 0xFF;
	// The transmitter starts out empty and idle.
	regs[SH7095_SSR] = SSR_TDRE | SSR_TEND;
	regs[SH7095_TIER] = 0x01;
	regs[SH7095_TOCR] = 0xE0;
	regs[SH7095_OCR] = regs[SH7095_OCR + 1] = 0xFF;
	regs[SH7095_WTCSR] = 0x18;
	regs[SH7095_RSTCSR] = 0x1F;
	// Bit 7 of this byte tells the slave CPU from the master.
	regs[SH7095_BCR1] = c->master ? 0x03 : 0x83;
	regs[SH7095_BCR1 + 1] = 0xF0;
	// Both compare values live in the state because they share one register address.
	st->ocra = st->ocrb = 0xFFFF;
	st->frt_next = 8;
	st->dma_held = 0;
	st->dma_owed = 0;
}

sh7095_state *sh7095_setup(sh2_context *c)
{
	if (!sh7095_masks_built) {
		sh7095_build_masks();
	}
	// Zeroed memory means an idle serial link, stopped timers and no pending requests;
	// sh7095_reset, run later through the hook, starts the free-running timer. On failure the
	// context is returned to the caller unchanged.
	sh7095_state *st = (sh7095_state *)calloc(1, sizeof(sh7095_state));
	if (!st) {
		return nullptr;
	}
	// The context now owns the block, and sh7095_free releases it.
	c->peripherals = st;
	c->read_8[7] = sh7095_read_8;
	c->read_16[7] = sh7095_read_16;
	c->read_32[7] = sh7095_read_32;
	c->write_8[7] = sh7095_write_8;
	c->write_16[7] = sh7095_write_16;
	c->write_32[7] = sh7095_write_32;
	c->reset_hook = sh7095_reset;
	c->run_hook = sh7095_run;
	return st;
}

void sh7095_free(sh2_context *c)
{
	free(c->peripherals);
	// Clearing the pointer makes a second call harmless. The region handlers and hooks stay
	// installed, so the CPU must not run or be reset until setup has been done again.
	c->peripherals = nullptr;
}

// ---- byte logic and writes ------------------------------------------------------

void sh7095_write_byte(sh2_context *c, sh7095_state *st, uint32_t r, uint8_t v)
{
	uint8_t *regs = c->onchip_regs;
	uint8_t old = regs[r];
	if (r == SH7095_FTCSR) {
		// Flags 7 and 3-1 clear on 0 and hold on 1; CCLRA is written; bits
		// 6-4 set on 1 and hold on 0.
		uint8_t mask = 0x01 | (uint8_t)~(v ^ 0x71);
		// With the old value 0x8A, writing 0x08 gives a mask of 0x87: bits 7 and 1 are cleared,
		// bit 3 holds, and the result is 0x08.
		regs[r] = (uint8_t)((old & ~mask) | (v & mask));
		return;
	}
	uint8_t mask = sh7095_write_mask[r];
	regs[r] = (uint8_t)((old & ~mask) | (v & mask));
	switch (r) {
	case SH7095_FRC:
		// The upper byte waits here and the live counter is untouched until the lower byte is
		// written, so the high byte must be written first. sh7095_write_16 and sh7095_write_32
		// keep that order.
		st->frc_temp = v;
		break;
	case SH7095_FRC + 1:
		regs[SH7095_FRC] = st->frc_temp;
		break;
	case SH7095_OCR:
	case SH7095_OCR + 1: {
		// OCRS in TOCR selects which compare value the shared address reaches. Each byte write
		// replaces its half and keeps the other.
		uint16_t *ocr = (regs[SH7095_TOCR] & TOCR_OCRS) ? &st->ocrb : &st->ocra;
		*ocr = r == SH7095_OCR ? (uint16_t)((*ocr & 0x00FF) | v << 8) : (uint16_t)((*ocr & 0xFF00) | v);
		break;
	}
	case SH7095_TCR:
		// Only a stopped timer is started here. A running one finishes its current step, and the
		// new divider applies from the next increment on.
		if (!st->frt_next) {
			st->frt_next = sh7095_frt_step(c);
		}
		break;
	case SH7095_WTCSR:
		// Starting the timer loads a full step; stopping it also clears the counter. Rewriting an
		// unchanged enable bit leaves the countdown alone.
		if ((old ^ v) & WTCSR_TME) {
			if (v & WTCSR_TME) {
				st->wdt_next = sh7095_wdt_step_of(v);
			} else {
				regs[SH7095_WTCNT] = 0;
				st->wdt_next = 0;
			}
		}
		// The forecast of the overflow in sh7095_next_int depends on both bits, so the CPU has to
		// look at its interrupt sources again.
		if ((old ^ v) & (WTCSR_TME | WTCSR_WTIT)) {
			c->next_int(c);
		}
		break;
	case SH7095_WTCNT:
		// A new count moves the forecast overflow time.
		if (v != old) {
			c->next_int(c);
		}
		break;
	case SH7095_CCR:
		c->cache_way = v & 0xC0;
		c->two_way = v & 0x08;
		c->data_replace_off = v & 0x04;
		c->code_replace_off = v & 0x02;
		// Called just when the enable bit changes, so writes to the other bits do not switch the
		// cache again.
		if ((old ^ v) & 1) {
			sh2_set_cache_enabled(c, v & 1);
		}
		// The purge acts on the written value, since the write mask keeps this bit out of the
		// stored register.
		if (v & 0x10) {
			memset(c->cache_tags, 0, sizeof(c->cache_tags));
			memset(c->cache_lru, 0, sizeof(c->cache_lru));
		}
		break;
	}
}

void *sh7095_write_8(uint32_t address, void *context, uint8_t v)
{
	sh2_context *c = (sh2_context *)context;
	sh7095_state *st = sh7095_of(c);
	uint8_t *regs = c->onchip_regs;
	uint32_t r = address & 0x1FF;
	// The peripherals are brought up to the present before the write; otherwise the clocks already
	// elapsed would be counted with the new settings.
	sh7095_run(c);
	switch (r) {
	case SH7095_TDR:
		if (regs[SH7095_SCR] & SCR_TE) {
			if (st->sci_busy) {
				// The byte waits in TDR until the one being sent is out.
				regs[SH7095_SSR] &= (uint8_t)~(SSR_TDRE | SSR_TEND);
			} else {
				// The transmitter is idle, so the byte goes straight to the shift register and
				// TDRE stays set.
				st->sci_shift = v;
				start_transmit(c, st);
				regs[SH7095_SSR] &= (uint8_t)~SSR_TEND;
			}
		}
		break;
	case SH7095_SSR: {
		uint8_t old = regs[SH7095_SSR];
		// For bits 7-3 a written 0 clears the flag and a written 1 holds it, so software cannot
		// set them itself.
		uint8_t m = (uint8_t)((v ^ 0xF8) | 1);
		uint8_t now = (uint8_t)((v & m) | (old & ~m));
		// Clearing TDRE tells the transmitter that TDR holds a byte. The byte moves to the shift
		// register at once, so TDRE is set again in the stored value.
		if ((old & SSR_TDRE) && !(now & SSR_TDRE) && (regs[SH7095_SCR] & SCR_TE)) {
			st->sci_shift = regs[SH7095_TDR];
			start_transmit(c, st);
			now |= SSR_TDRE;
		}
		v = now;
		break;
	}
	case SH7095_SCR: {
		uint8_t old = regs[SH7095_SCR];
		if ((old ^ v) & SCR_TE) {
			if (v & SCR_TE) {
				// A byte handed over before the transmitter was enabled is sent now.
				if (!(regs[SH7095_SSR] & SSR_TDRE)) {
					st->sci_shift = regs[SH7095_TDR];
					start_transmit(c, st);
				}
				regs[SH7095_SSR] |= SSR_TDRE;
			} else {
				regs[SH7095_SSR] &= (uint8_t)~SSR_TEND;
				regs[SH7095_SSR] |= SSR_TDRE;
			}
			if (old & SCR_TIE) {
				st->txi_pending = 1;
			}
		}
		// The enable bits must be stored before the interrupt sources are looked at, because
		// sh7095_next_int reads them from the register. The early return avoids a second write
		// below.
		sh7095_write_byte(c, st, r, v);
		// Enable bits decide which requests count: let the CPU see them now.
		c->next_int(c);
		return context;
	}
	}
	sh7095_write_byte(c, st, r, v);
	return context;
}

void *sh7095_write_16(uint32_t address, void *context, uint16_t value)
{
	sh2_context *c = (sh2_context *)context;
	sh7095_state *st = sh7095_of(c);
	uint8_t *regs = c->onchip_regs;
	uint32_t r = address & 0x1FE;
	uint8_t key = (uint8_t)(value >> 8), low = (uint8_t)value;
	sh7095_run(c);
	if (r == SH7095_WTCSR) {
		// Keyed: 0x5A writes the counter, 0xA5 the control byte.
		if (key == 0x5A) {
			uint8_t old = regs[SH7095_WTCNT];
			regs[SH7095_WTCNT] = low;
			if (low != old) {
				c->next_int(c);
			}
		} else if (key == 0xA5) {
			// The control byte goes through sh7095_write_byte for its start and stop effects. A
			// word with any other key is ignored.
			sh7095_write_byte(c, st, SH7095_WTCSR, low);
		}
		return context;
	}
	if (r == SH7095_RSTCSR - 1) {
		if (key == 0x5A) {
			// WOVF can just be cleared through this key, by a 0 in bit 7; a 1 leaves it as it is.
			if (!(low & 0x80)) {
				regs[SH7095_RSTCSR] &= (uint8_t)~RSTCSR_WOVF;
			}
		} else if (key == 0xA5) {
			// This key reaches bits 6-5 alone and keeps WOVF: 0x9F with a low byte of 0x40 becomes
			// 0xDF.
			regs[SH7095_RSTCSR] = (uint8_t)((regs[SH7095_RSTCSR] & ~0x60) | (low & 0x60));
		}
		return context;
	}
	sh7095_write_byte(c, st, r, key);
	sh7095_write_byte(c, st, r + 1, low);
	return context;
}

void *sh7095_write_32(uint32_t address, void *context, uint32_t value)
{
	sh2_context *c = (sh2_context *)context;
	sh7095_state *st = sh7095_of(c);
	uint32_t r = address & 0x1FC;
	sh7095_run(c);
	if (r == SH7095_DMAOR) {
		sh7095_write_dmaor(c, value);
		return context;
	}
	// A true result means the division unit has taken the write, so the bytes are not stored a
	// second time.
	if (sh7095_div_write(c, st, r, value)) {
		return context;
	}
	for (uint32_t i = 0; i < 4; i++) {
		// The most significant byte goes to the lowest index, as the big-endian SH-2 expects.
		sh7095_write_byte(c, st, r + i, (uint8_t)(value >> (24 - 8 * i)));
	}
	// The start condition is checked once all four bytes are stored, so a channel does not start
	// on a half-written control register.
	if (r == SH7095_CHCR0) {
		sh7095_check_start_dma(c, 0);
	} else if (r == SH7095_CHCR1) {
		// 16 is the distance in bytes between the two channels' registers.
		sh7095_check_start_dma(c, 16);
	}
	return context;
}

// ---- reads ----------------------------------------------------------------------

uint8_t sh7095_read_8(uint32_t address, void *context)
{
	sh2_context *c = (sh2_context *)context;
	// Run first, charge after: the value read is the one at the start of the access.
	sh7095_run(c);
	c->cycles += SH7095_CLOCK;
	return c->onchip_regs[address & 0x1FF];
}

uint16_t sh7095_read_16(uint32_t address, void *context)
{
	sh2_context *c = (sh2_context *)context;
	sh7095_run(c);
	c->cycles += SH7095_CLOCK;
	return get16(c->onchip_regs, address & 0x1FE);
}

uint32_t sh7095_read_32(uint32_t address, void *context)
{
	sh2_context *c = (sh2_context *)context;
	sh7095_run(c);
	c->cycles += SH7095_CLOCK;
	uint32_t r = address & 0x1FC;
	// For the division registers, sh7095_div_read returns the index to read from, which may differ
	// from the one addressed.
	if (r >= SH7095_DVSR && r <= SH7095_DVDNTL_MIRROR) {
		r = sh7095_div_read(c, sh7095_of(c), r);
	}
	return get32(c->onchip_regs, r);
}

// ---- interrupt sources ------------------------------------------------------------

static void sh7095_offer(sh2_context *c, uint32_t time, uint8_t level, uint8_t vector, sh2_hook_fun ack)
{
	if (time < c->int_cycle || (time == c->int_cycle && c->int_level < level)) {
		c->int_cycle = time;
		c->int_level = level;
		c->int_vector = vector;
		c->int_ack_fn = ack;
	}
}

// A pending source is due now; it wins over a later source or a lower one
// due at the same time (sh7095_offer) and over an earlier one of lower level.
static void sh7095_offer_now(sh2_context *c, uint8_t level, uint8_t vector, sh2_hook_fun ack)
{
	// At cycle 1000, a level 8 request replaces a level 5 one that was due at 900, while a level 3
	// request does not.
	if (c->cycles < c->int_cycle || c->int_level < level) {
		c->int_cycle = c->cycles;
		c->int_level = level;
		c->int_vector = vector;
		c->int_ack_fn = ack;
	}
}

void sh7095_next_int(sh2_context *c, uint8_t mask)
{
	sh7095_state *st = sh7095_of(c);
	uint8_t *regs = c->onchip_regs;
	uint8_t scr = regs[SH7095_SCR];
	uint8_t sci_level = regs[SH7095_IPRB] >> 4;
	// A source counts only if its level is above the mask; an equal level stays blocked. Accepted
	// offers are merged into the candidate already held in the context, which is not cleared here.
	if (mask < sci_level) {
		if ((scr & SCR_TIE) && st->txi_pending) {
			sh7095_offer_now(c, sci_level, regs[SH7095_VCRB] & 0x7F, sh7095_ack_sci_ti);
		}
		if ((scr & SCR_RIE) && (st->rxi_pending || st->eri_pending)) {
			// Both requests share one enable bit and one level, so the error is offered in place
			// of the received byte; the latter stays pending.
			if (st->eri_pending) {
				sh7095_offer_now(c, sci_level, regs[SH7095_VCRA] & 0x7F, sh7095_ack_sci_eri);
			} else {
				sh7095_offer_now(c, sci_level, regs[SH7095_VCRA + 1] & 0x7F, sh7095_ack_sci_ri);
			}
		}
		if ((scr & SCR_TEIE) && st->tei_pending) {
			sh7095_offer_now(c, sci_level, regs[SH7095_VCRB + 1] & 0x7F, sh7095_ack_sci_tei);
		}
	}
	uint8_t dma_level = regs[SH7095_IPRA] & 0x0F;
	if (mask < dma_level) {
		// Both channels have one level, and an equal offer due now does not replace an earlier
		// one, so channel 0 wins when both are pending.
		if ((regs[SH7095_CHCR0 + 3] & CHCR_IE) && st->dmac_pending[0]) {
			sh7095_offer_now(c, dma_level, regs[SH7095_VCRDMA0 + 3] & 0x7F, sh7095_ack_dmac0);
		}
		if ((regs[SH7095_CHCR1 + 3] & CHCR_IE) && st->dmac_pending[1]) {
			sh7095_offer_now(c, dma_level, regs[SH7095_VCRDMA1 + 3] & 0x7F, sh7095_ack_dmac1);
		}
	}
	uint8_t wdt_level = regs[SH7095_IPRA + 1] >> 4;
	uint8_t control = regs[SH7095_WTCSR];
	// The timer raises an interrupt in interval mode only; in watchdog mode the overflow goes to
	// RSTCSR.
	if (mask < wdt_level && (control & WTCSR_TME) && !(control & WTCSR_WTIT)) {
		uint8_t vector = regs[SH7095_VCRWDT] & 0x7F;
		if (st->iti_pending) {
			sh7095_offer_now(c, wdt_level, vector, sh7095_ack_iti);
		} else if (st->wdt_next) {
			// The time the counter overflows, so the CPU needs no polling.
			uint32_t s = sh7095_wdt_step_of(control);
			// The next increment comes at last_cycle + wdt_next, and 255 - WTCNT more steps lead
			// to the wrap. With last_cycle 1000, wdt_next 40, WTCNT 0xFD and a step of 128, the
			// overflow falls at 1000 + 40 + 2 * 128 = 1296.
			uint32_t t = st->last_cycle + st->wdt_next + (255u - regs[SH7095_WTCNT]) * s;
			sh7095_offer(c, t, wdt_level, vector, sh7095_ack_iti);
		}
	}
}

// The acknowledge functions run the peripherals up to the present before clearing, so that a
// request raised in that stretch is dropped with the one being accepted. SSR is not touched.
void sh7095_ack_sci_ti(sh2_context *c) { sh7095_run(c); sh7095_of(c)->txi_pending = 0; }
void sh7095_ack_sci_ri(sh2_context *c) { sh7095_run(c); sh7095_of(c)->rxi_pending = 0; }
void sh7095_ack_sci_tei(sh2_context *c) { sh7095_run(c); sh7095_of(c)->tei_pending = 0; }
void sh7095_ack_sci_eri(sh2_context *c) { sh7095_run(c); sh7095_of(c)->eri_pending = 0; }
// Running first matters most here: a forecast overflow is accepted before iti_pending is set. The
// run sets it and the clear removes it; without the run it would appear later and interrupt a
// second time.
void sh7095_ack_iti(sh2_context *c) { sh7095_run(c); sh7095_of(c)->iti_pending = 0; }
void sh7095_ack_dmac0(sh2_context *c) { sh7095_run(c); sh7095_of(c)->dmac_pending[0] = 0; }
void sh7095_ack_dmac1(sh2_context *c) { sh7095_run(c); sh7095_of(c)->dmac_pending[1] = 0; }
