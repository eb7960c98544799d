// SH7095 on-chip peripherals on the flat SH-2 rig: masked and keyed register
// writes, the watchdog and free-running timers, serial frame times, the
// division unit and the DMA channels, driven through the region-7 functions
// the CPU uses; the programs (sh7095_*.s) run the same through instructions,
// the serial link between two CPUs included.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "s32x/sh2_harness.h"
#include "s32x/sh7095.h"

namespace {

uint32_t const IO = 0xFFFFFE00;

// The rig's CPU with the peripherals as its only interrupt sources.
void onchip_next_int(sh2_context *c)
{
	c->int_cycle = 0xFFFFFFFF;
	c->int_ack_fn = nullptr;
	c->int_level = 0;
	sh7095_next_int(c, (uint8_t)((c->sr >> 4) & 15));
}

sh2_rig *chip_rig(std::vector<uint8_t> const &image = {}, uint32_t access_cycles = 0)
{
	sh2_rig *rig = rig_new(image, 0, access_cycles);
	rig->cpu->next_int = onchip_next_int;
	rig->cpu->master = 1;
	sh7095_setup(rig->cpu);
	return rig;
}

// A rig whose peripherals are out of reset, for driving registers directly
// (the CPU itself is never run).
sh2_rig *reg_rig(uint32_t access_cycles = 0)
{
	sh2_rig *rig = chip_rig({}, access_cycles);
	sh7095_reset(rig->cpu);
	return rig;
}

void chip_free(sh2_rig *rig)
{
	sh7095_free(rig->cpu);
	rig_free(rig);
}

sh7095_state *st_of(sh2_rig *rig) { return (sh7095_state *)rig->cpu->peripherals; }
uint8_t &reg(sh2_rig *rig, uint32_t r) { return rig->cpu->onchip_regs[r & 0x1FF]; }

void w8(sh2_rig *rig, uint32_t r, uint8_t v) { sh7095_write_8(IO | r, rig->cpu, v); }
void w16(sh2_rig *rig, uint32_t r, uint16_t v) { sh7095_write_16(IO | r, rig->cpu, v); }
void w32(sh2_rig *rig, uint32_t r, uint32_t v) { sh7095_write_32(IO | r, rig->cpu, v); }
uint32_t r32(sh2_rig *rig, uint32_t r) { return sh7095_read_32(IO | r, rig->cpu); }
// The register as stored, without the time a CPU read takes.
uint32_t peek32(sh2_rig *rig, uint32_t r)
{
	uint8_t const *p = &rig->cpu->onchip_regs[r & 0x1FC];
	return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Lets `units` pass, in `pieces` runs: lazy catch-up must not depend on how
// often the peripherals are looked at.
void pass(sh2_rig *rig, uint32_t units, uint32_t pieces = 1)
{
	for (uint32_t i = 0; i < pieces; i++) {
		rig->cpu->cycles += units / pieces + (i == pieces - 1 ? units % pieces : 0);
		sh7095_run(rig->cpu);
	}
}

}  // namespace

// ---- register writes ------------------------------------------------------------

// Byte writes through each register's mask and flag rules.
TEST(Sh7095Registers, MaskedByteWrites)
{
	struct row {
		uint16_t r;
		uint8_t  old, value, want;
		char const *what;
	} const rows[] = {
		{0x005, 0x12, 0xFF, 0x12, "RDR is read-only"},
		{0x004, 0xE4, 0x00, 0x04, "SSR: flags 7-3 cleared by 0, TEND kept"},
		{0x004, 0xE4, 0xBE, 0xA6, "SSR: only RDRF cleared; bits 2-1 set by 1, MPBT written"},
		{0x011, 0x8F, 0x00, 0x00, "FRT status: flags cleared by 0, CCLRA written"},
		{0x011, 0x0E, 0xFF, 0x7F, "FRT status: flags kept on 1, bits 6-4 set"},
		{0x011, 0x8E, 0x8E, 0x8E, "FRT status: no change"},
		{0x017, 0xE0, 0x00, 0xE0, "TOCR upper bits fixed"},
		{0x061, 0x00, 0xFF, 0x00, "IPRB lower"},
		{0x062, 0x00, 0xFF, 0x7F, "VCRA vector"},
		{0x071, 0x00, 0xFF, 0x03, "DRCR0"},
		{0x083, 0x1F, 0x00, 0x1F, "WDT reset status: only through the keyed write's bits"},
		{0x092, 0x00, 0x10, 0x00, "CCR purge bit reads 0"},
		{0x0E2, 0x00, 0xFF, 0xFF, "IPRA upper"},
		{0x0E3, 0x00, 0xFF, 0xF0, "IPRA lower"},
		{0x0E4, 0x00, 0xFF, 0x7F, "VCRWDT"},
		{0x10A, 0x00, 0xFF, 0x00, "DVCR upper"},
		{0x10B, 0x00, 0xFF, 0x03, "DVCR"},
		{0x188, 0x00, 0xFF, 0x00, "TCR0 is 24 bits"},
		{0x18D, 0x00, 0xFF, 0x00, "CHCR0 upper half"},
		{0x18E, 0x00, 0xFF, 0xFF, "CHCR0 lower half"},
		{0x1A3, 0x00, 0xFF, 0xFF, "VCRDMA0"},
		{0x1B3, 0x00, 0xFF, 0x0F, "DMAOR"},
		{0x1E0, 0x83, 0x00, 0x80, "BCR1: the sub-CPU bit stays"},
		{0x1F4, 0x12, 0x00, 0x12, "RTCNT upper"},
	};
	sh2_rig *rig = reg_rig();
	for (row const &r : rows) {
		reg(rig, r.r) = r.old;
		w8(rig, r.r, r.value);
		EXPECT_EQ(reg(rig, r.r), r.want) << r.what;
	}
	chip_free(rig);
}

// The watchdog's 16-bit registers need their key in the upper byte.
TEST(Sh7095Registers, KeyedWatchdogWrites)
{
	struct row {
		uint16_t r, value;
		uint8_t  control, count, status;  // expected bytes at 0x80, 0x81, 0x83
	} const rows[] = {
		{0x80, 0x5A20, 0x18, 0x20, 0x9F},
		{0x80, 0xA51F, 0x1F, 0x00, 0x9F},
		{0x80, 0x1234, 0x18, 0x00, 0x9F},
		{0x82, 0x5A00, 0x18, 0x00, 0x1F},  // WOVF cleared (it was set below)
		{0x82, 0x5A80, 0x18, 0x00, 0x9F},
		{0x82, 0xA560, 0x18, 0x00, 0xFF},
		{0x82, 0x1200, 0x18, 0x00, 0x9F},
	};
	for (row const &r : rows) {
		sh2_rig *rig = reg_rig();
		reg(rig, 0x83) |= 0x80;
		w16(rig, r.r, r.value);
		EXPECT_EQ(reg(rig, 0x80), r.control) << std::hex << r.value;
		EXPECT_EQ(reg(rig, 0x81), r.count) << std::hex << r.value;
		EXPECT_EQ(reg(rig, 0x83), r.status) << std::hex << r.value;
		chip_free(rig);
	}
}

// FRC's upper byte waits for the lower one; OCRS picks the compare register;
// CCR drives the cache.
TEST(Sh7095Registers, PairedBytesAndCacheControl)
{
	sh2_rig *rig = reg_rig();
	sh2_context *c = rig->cpu;
	w8(rig, 0x12, 0x12);
	EXPECT_EQ(reg(rig, 0x12), 0x00) << "upper byte waits";
	w8(rig, 0x13, 0x34);
	EXPECT_EQ(reg(rig, 0x12), 0x12);
	EXPECT_EQ(reg(rig, 0x13), 0x34);
	w16(rig, 0x14, 0x1111);          // OCRA
	w8(rig, 0x17, 0x10);             // OCRS
	w16(rig, 0x14, 0x2222);          // OCRB
	EXPECT_EQ(st_of(rig)->ocra, 0x1111);
	EXPECT_EQ(st_of(rig)->ocrb, 0x2222);

	c->cache_tags[3] = 0x1234;
	c->cache_lru[3] = 0x30;
	w8(rig, 0x92, 0xC0 | 0x08 | 0x04 | 0x02 | 0x01);
	EXPECT_EQ(c->cache_way, 0xC0u);
	EXPECT_TRUE(c->two_way && c->data_replace_off && c->code_replace_off);
	EXPECT_TRUE(c->cache_enabled);
	EXPECT_EQ(c->cache_tags[3], 0x1234u) << "no purge without bit 4";
	w8(rig, 0x92, 0x11);
	EXPECT_EQ(c->cache_tags[3], 0u);
	EXPECT_EQ(c->cache_lru[3], 0u);
	EXPECT_TRUE(c->cache_enabled);
	w8(rig, 0x92, 0x00);
	EXPECT_FALSE(c->cache_enabled);
	chip_free(rig);
}

// ---- timers ------------------------------------------------------------------------

// WTCNT after a stretch of time from a known count, and where its overflow
// is recorded by mode; the same whether the time passes in one run or many.
TEST(Sh7095Timers, WatchdogCounts)
{
	struct row {
		uint8_t  cks, watchdog, start;
		uint32_t units;
		uint8_t  count, ovf, wovf, iti;
	} const rows[] = {
		{0, 0, 0xFF, 14, 0x00, 1, 0, 1},        // 2 clocks per count
		{0, 0, 0xFF, 13, 0xFF, 0, 0, 0},
		{0, 0, 0xFE, 42, 0x01, 1, 0, 1},        // three counts across the wrap
		{0, 1, 0xFE, 42, 0x01, 0, 1, 0},        // watchdog mode: WOVF, no interrupt
		{7, 0, 0x00, 8192 * 7 * 10 + 5, 0x0A, 0, 0, 0},
		{2, 0, 0x00, 128 * 7 * 256, 0x00, 1, 0, 1},
		{1, 0, 0x10, 64 * 7 * 3 - 1, 0x12, 0, 0, 0},
	};
	for (row const &r : rows) {
		for (uint32_t pieces : {1u, 7u}) {
			sh2_rig *rig = reg_rig();
			w16(rig, 0x80, (uint16_t)(0x5A00 | r.start));
			w16(rig, 0x80, (uint16_t)(0xA500 | 0x20 | (r.watchdog ? 0x40 : 0) | r.cks));
			pass(rig, r.units, pieces);
			SCOPED_TRACE(testing::Message() << "cks " << (int)r.cks << " start " << (int)r.start << " units "
			                                << r.units << " pieces " << pieces);
			EXPECT_EQ(reg(rig, 0x81), r.count);
			EXPECT_EQ(reg(rig, 0x80) >> 7, r.ovf);
			EXPECT_EQ(reg(rig, 0x83) >> 7, r.wovf);
			EXPECT_EQ(st_of(rig)->iti_pending, r.iti);
			chip_free(rig);
		}
	}
}

// The interval interrupt is offered at the overflow time, before it is
// pending, with the WDT level and vector; turning the timer off clears the
// counter and withdraws it.
TEST(Sh7095Timers, WatchdogIntervalInterruptTime)
{
	sh2_rig *rig = reg_rig();
	sh2_context *c = rig->cpu;
	c->sr = 0x30;
	w16(rig, 0xE2, 0x0050);   // WDT level 5
	w16(rig, 0xE4, 0x4200);   // vector 0x42
	w16(rig, 0x80, 0x5AF0);
	w16(rig, 0x80, 0xA520);   // interval, 2 clocks per count
	EXPECT_EQ(c->int_cycle, c->cycles + 16 * 14);
	EXPECT_EQ(c->int_vector, 0x42u);
	EXPECT_EQ(c->int_level, 5);
	c->sr = 0x50;
	c->next_int(c);
	EXPECT_EQ(c->int_cycle, 0xFFFFFFFFu) << "masked at level 5";
	c->sr = 0x30;
	w16(rig, 0x80, 0xA500);
	EXPECT_EQ(c->int_cycle, 0xFFFFFFFFu);
	EXPECT_EQ(reg(rig, 0x81), 0);
	chip_free(rig);
}

// FRC increments against the compare registers: OCFB is tested before OCFA,
// which clears the counter with CCLRA; the external clock stops it.
TEST(Sh7095Timers, FreeRunningCompares)
{
	struct row {
		uint8_t  tcr, cclra;
		uint16_t ocra, ocrb, start;
		uint32_t counts;
		uint16_t frc;
		uint8_t  flags;  // OCFA 8, OCFB 4, OVF 2
	} const rows[] = {
		{0, 0, 0x0100, 0x0080, 0x0000, 0x80, 0x0080, 0x4},
		{0, 0, 0x0100, 0x0080, 0x0000, 0x100, 0x0100, 0xC},
		{0, 1, 0x0010, 0xFFFF, 0x0000, 0x10, 0x0000, 0x8},
		{0, 1, 0x0010, 0xFFFF, 0x0000, 0x15, 0x0005, 0x8},
		{0, 1, 0x0005, 0x0005, 0x0000, 5, 0x0000, 0xC},       // B seen before A clears
		{0, 1, 0x0003, 0xFFFF, 0x0000, 3001, 0x0001, 0x8},    // a period of three counts
		{0, 0, 0xFFFF, 0xFFFF, 0xFFFE, 3, 0x0001, 0xE},
		{0, 0, 0x8000, 0x9000, 0x0000, 3 * 65536 + 2, 0x0002, 0xE},
		{1, 0, 0xFFFF, 0xFFFF, 0x0000, 3, 0x0003, 0x0},       // 32 clocks per count
		{3, 0, 0xFFFF, 0xFFFF, 0x0010, 10, 0x0010, 0x0},      // external clock: stopped
	};
	static uint32_t const clocks[4] = {8, 32, 128, 8};
	for (row const &r : rows) {
		for (uint32_t pieces : {1u, 5u}) {
			sh2_rig *rig = reg_rig();
			w8(rig, 0x16, r.tcr);
			pass(rig, 8);                          // the count due after reset
			w16(rig, 0x14, r.ocra);
			w8(rig, 0x17, 0x10);
			w16(rig, 0x14, r.ocrb);
			w16(rig, 0x12, r.start);
			w8(rig, 0x11, r.cclra);
			pass(rig, r.counts * clocks[r.tcr] * 7, pieces);
			SCOPED_TRACE(testing::Message() << "ocra " << r.ocra << " ocrb " << r.ocrb << " counts " << r.counts
			                                << " pieces " << pieces);
			EXPECT_EQ((reg(rig, 0x12) << 8) | reg(rig, 0x13), r.frc);
			EXPECT_EQ(reg(rig, 0x11) & 0xE, r.flags);
			chip_free(rig);
		}
	}
}

// ---- serial interface ---------------------------------------------------------------

// The time a byte takes on the line by mode, divider and bit rate.
TEST(Sh7095Serial, FrameTimes)
{
	struct row {
		uint8_t  smr, brr;
		uint32_t units;
	} const rows[] = {
		{0x00, 0, 1 * 7 * 128 * 9},           // asynchronous 8N1
		{0x80, 0, 1 * 7 * 16 * 8},            // clocked synchronous
		{0x68, 2, 3 * 7 * 128 * 10},          // 7 bits, parity, two stop bits
		{0x01, 3, 4 * 7 * 512 * 9},           // CKS 1
		{0x83, 0, 1 * 7 * 1024 * 8},
	};
	for (row const &r : rows) {
		sh2_rig *rig = reg_rig();
		w8(rig, 0x00, r.smr);
		w8(rig, 0x01, r.brr);
		w8(rig, 0x02, 0x20);  // TE
		w8(rig, 0x03, 0x55);
		EXPECT_EQ(st_of(rig)->sci_busy, r.units) << std::hex << (int)r.smr;
		EXPECT_EQ(reg(rig, 0x04) & 0x84, 0x80) << "TDRE stays, TEND cleared";
		pass(rig, r.units - 1);
		EXPECT_FALSE(reg(rig, 0x04) & 0x04);
		pass(rig, 1);
		EXPECT_TRUE(reg(rig, 0x04) & 0x04) << "TEND when the byte is out";
		chip_free(rig);
	}
}

// ---- division unit --------------------------------------------------------------------

// Quotient, remainder, overflow and the clocks a read waits for, for 32-bit
// dividends (written to DVDNT) and 64-bit ones (DVDNTH, then DVDNTL).
TEST(Sh7095Divider, Divisions)
{
	struct row {
		int32_t  divisor;
		bool     wide;
		uint32_t high, low;  // dividend (only `low` when not wide)
		uint32_t quotient, high_after;
		uint8_t  overflow;
		uint32_t clocks;
	} const rows[] = {
		{7, false, 0, (uint32_t)-50, (uint32_t)-7, (uint32_t)-1, 0, 39},
		{-7, false, 0, 50, (uint32_t)-7, 1, 0, 39},
		{3, false, 0, 0x7FFFFFFF, 0x2AAAAAAA, 1, 0, 39},
		{-1, false, 0, 5, (uint32_t)-5, 0, 0, 39},
		{-2, false, 0, 7, (uint32_t)-3, 1, 0, 39},
		{0x10000, true, 0x1234, 0x56789ABC, 0x12345678, 0x9ABC, 0, 39},
		{2, true, 0xFFFFFFFF, 0x00000000, 0x80000000, 0, 0, 39},
		{0, false, 0, 5, 0x7FFFFFFF, 0, 1, 6},                      // divide by zero
		{0, true, 0xFFFFFFFF, 0xFFFFFFF0, 0x7FFFFFFF, 0xFFFFFFFF, 1, 6},
		{1, true, 1, 0, 0x7FFFFFFF, 1, 1, 6},                        // quotient above 32 bits
		{1, true, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1, 6},  // below
		{-1, true, 0x80000000, 0, 0x7FFFFFFF, 0x80000000, 1, 6},     // most negative / -1
		{-1, false, 0, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, 1, 6},    // -2^31 / -1
		{-1, true, 0, 0x80000000, 0x80000000, 0, 0, 39},             // 2^31 / -1 fits
	};
	for (row const &r : rows) {
		sh2_rig *rig = reg_rig();
		sh2_context *c = rig->cpu;
		SCOPED_TRACE(testing::Message() << std::hex << r.high << ":" << r.low << " / " << r.divisor);
		w32(rig, 0x100, (uint32_t)r.divisor);
		if (r.wide) {
			w32(rig, 0x110, r.high);
			w32(rig, 0x114, r.low);
		} else {
			w32(rig, 0x104, r.low);
		}
		uint32_t before = c->cycles;
		EXPECT_EQ(r32(rig, 0x114), r.quotient);
		EXPECT_EQ(c->cycles - before, (r.clocks + 1) * 7) << "the read waits for the result";
		EXPECT_EQ(r32(rig, 0x110), r.high_after);
		EXPECT_EQ(r32(rig, 0x108), r.overflow);
		EXPECT_EQ(r32(rig, 0x104), r.quotient) << "DVDNT reads the quotient";
		chip_free(rig);
	}
}

// Overflow stays in DVCR until written; a write waits for a running
// division; DVDNTL written through its mirror starts nothing until a
// division register is read, while the mirror itself reads what was written.
TEST(Sh7095Divider, StickyOverflowWaitsAndDeferredStart)
{
	sh2_rig *rig = reg_rig();
	sh2_context *c = rig->cpu;
	w32(rig, 0x100, 0);
	w32(rig, 0x104, 1);
	pass(rig, 6 * 7);
	EXPECT_EQ(reg(rig, 0x10B), 1);
	w32(rig, 0x100, 2);
	w32(rig, 0x104, 9);
	pass(rig, 39 * 7);
	EXPECT_EQ(r32(rig, 0x114), 4u);
	EXPECT_EQ(r32(rig, 0x108), 1u) << "overflow is sticky";
	w32(rig, 0x108, 0);
	EXPECT_EQ(r32(rig, 0x108), 0u);

	w32(rig, 0x104, 21);
	pass(rig, 10 * 7);
	uint32_t before = c->cycles;
	w32(rig, 0x100, 5);                 // waits out the running division
	EXPECT_EQ(c->cycles - before, 29u * 7);
	EXPECT_EQ(r32(rig, 0x110), 1u);
	EXPECT_EQ(r32(rig, 0x114), 10u);

	w32(rig, 0x100, 3);
	w32(rig, 0x118, 0);
	w32(rig, 0x11C, 100);
	pass(rig, 100 * 7);
	EXPECT_EQ(st_of(rig)->div_busy, 0u);
	before = c->cycles;
	EXPECT_EQ(r32(rig, 0x11C), 100u) << "the mirror does not start it";
	EXPECT_EQ(c->cycles - before, 7u);
	before = c->cycles;
	EXPECT_EQ(r32(rig, 0x114), 33u);
	EXPECT_EQ(c->cycles - before, 40u * 7);
	EXPECT_EQ(r32(rig, 0x118), 1u);
	chip_free(rig);
}

// ---- DMA controller ---------------------------------------------------------------------

namespace {

uint32_t const SRC = 0x4000, DST = 0x8000;
// A byte unit between external addresses whose memory reports no more than
// the bus cycle: a read and a write of two clocks.
uint32_t const BYTE_UNIT = (2 + 2) * 7;

void fill_source(sh2_rig *rig)
{
	for (uint32_t a = 0; a < 0x200; a += 2) {
		rig_write16(rig, SRC + a, (uint16_t)((a % 255 + 1) << 8 | ((a + 1) % 255 + 1)));
	}
}

uint8_t ram8(sh2_rig *rig, uint32_t a) { return (uint8_t)(rig_read16(rig, a & ~1u) >> ((a & 1) ? 0 : 8)); }

void setup_channel(sh2_rig *rig, uint32_t ch, uint32_t sar, uint32_t dar, uint32_t count, uint32_t chcr)
{
	uint32_t off = ch * 16;
	w32(rig, 0x180 + off, sar);
	w32(rig, 0x184 + off, dar);
	w32(rig, 0x188 + off, count);
	w32(rig, 0x18C + off, chcr);
}

}  // namespace

// Unit sizes and address steps: the bytes that arrive and where the
// addresses end. The 16-byte unit reads whole lines and writes as many longs
// as the count allows.
TEST(Sh7095Dma, SizesAndAddressModes)
{
	enum { FIX = 0, INC = 1, DEC = 2 };
	struct row {
		uint32_t ts, sm, dm, count;
		int32_t  sar_moved, dar_moved;
		char const *what;
	} const rows[] = {
		{0, INC, INC, 5, 5, 5, "bytes"},
		{1, INC, DEC, 4, 8, -8, "words, destination down"},
		{2, DEC, INC, 3, -12, 12, "longs, source down"},
		{2, FIX, INC, 2, 0, 8, "longs from one address"},
		{1, INC, FIX, 3, 6, 0, "words to one address"},
		{3, INC, INC, 8, 32, 32, "lines"},
		{3, FIX, INC, 2, 16, 8, "a line, two longs, source fixed"},
		{3, DEC, DEC, 6, 32, -24, "two lines, six longs"},
	};
	for (row const &r : rows) {
		SCOPED_TRACE(r.what);
		sh2_rig *rig = reg_rig();
		fill_source(rig);
		uint32_t sar = SRC + 0x100, dar = DST + 0x100;
		setup_channel(rig, 0, sar, dar, r.count, r.dm << 14 | r.sm << 12 | r.ts << 10 | 0x200 | 1);
		w32(rig, 0x1B0, 1);
		pass(rig, 7 * 1000);  // time for every unit's bus cycles
		EXPECT_EQ(r32(rig, 0x180), sar + r.sar_moved);
		EXPECT_EQ(r32(rig, 0x184), dar + r.dar_moved);
		EXPECT_EQ(r32(rig, 0x188), 0u);
		EXPECT_EQ(r32(rig, 0x18C) & 2, 2u) << "TE";
		// Where each unit's bytes landed: the last writer of every address.
		uint32_t size = r.ts == 3 ? 4 : 1u << r.ts;
		int32_t sstep = r.sm == INC ? (int32_t)size : r.sm == DEC ? -(int32_t)size : 0;
		int32_t dstep = r.dm == INC ? (int32_t)size : r.dm == DEC ? -(int32_t)size : 0;
		if (r.ts == 3) {
			sstep = 4;
		}
		for (uint32_t i = 0; i < r.count; i++) {
			if (r.dm == FIX && i + 1 < r.count) {
				continue;
			}
			uint32_t from = sar + sstep * i, to = dar + dstep * i;
			if (r.ts == 3) {
				from = sar + 16 * (i / 4) + 4 * (i % 4);
			}
			for (uint32_t b = 0; b < size; b++) {
				EXPECT_EQ(ram8(rig, to + b), ram8(rig, from + b)) << "unit " << i << " byte " << b;
			}
		}
		EXPECT_EQ(ram8(rig, r.dm == DEC ? dar + dstep * (int32_t)r.count : dar + size * r.count), 0) << "no more";
		chip_free(rig);
	}
}

// A channel on DREQ moves units only while its request is high, and only
// when DRCR selects the request input; DMAOR and DE gate everything.
TEST(Sh7095Dma, RequestModes)
{
	sh2_rig *rig = reg_rig(1);
	sh2_context *c = rig->cpu;
	fill_source(rig);
	uint32_t before = c->cycles, s = SRC, d = DST, n = 2;
	uint32_t unit = sh7095_dmac_transfer(c, &s, &d, 0, 1, 1, &n);
	EXPECT_EQ(c->cycles, before) << "DMA time is not the CPU's";
	ASSERT_EQ(unit, BYTE_UNIT) << "a read and a write of one clock take their bus cycles";

	setup_channel(rig, 0, SRC, DST, 10, 0x5001);   // bytes, both up, DREQ
	pass(rig, unit * 4);
	EXPECT_EQ(peek32(rig, 0x188), 10u) << "DMAOR off";
	w32(rig, 0x1B0, 1);
	pass(rig, unit * 4);
	EXPECT_EQ(peek32(rig, 0x188), 10u) << "no request";
	sh7095_assert_dreq0(c);
	pass(rig, unit * 3);
	EXPECT_EQ(peek32(rig, 0x188), 7u);
	sh7095_clear_dreq0(c);
	pass(rig, unit * 3);
	EXPECT_EQ(peek32(rig, 0x188), 7u) << "waits for the next request";
	w8(rig, 0x71, 1);
	sh7095_assert_dreq0(c);
	pass(rig, unit * 3);
	EXPECT_EQ(peek32(rig, 0x188), 7u) << "DRCR0 selects another source";
	w8(rig, 0x71, 0);
	sh7095_assert_dreq0(c);
	pass(rig, unit * 100);
	EXPECT_EQ(peek32(rig, 0x188), 0u);
	EXPECT_EQ(peek32(rig, 0x18C) & 2, 2u);
	EXPECT_EQ(ram8(rig, DST + 9), ram8(rig, SRC + 9));
	EXPECT_EQ(ram8(rig, DST + 10), 0);

	sh7095_assert_dreq1(c);
	setup_channel(rig, 1, SRC, DST + 0x100, 4, 0x5001);
	pass(rig, unit * 10);
	EXPECT_EQ(peek32(rig, 0x198), 0u) << "channel 1 on DREQ1";
	setup_channel(rig, 1, SRC, DST + 0x100, 4, 0x5000);
	pass(rig, unit * 10);
	EXPECT_EQ(peek32(rig, 0x198), 4u) << "DE clear";
	chip_free(rig);
}

// Both channels on auto request: channel 0 first unless PR alternates them.
TEST(Sh7095Dma, Priority)
{
	for (uint32_t pr : {0u, 1u}) {
		sh2_rig *rig = reg_rig(1);
		fill_source(rig);
		setup_channel(rig, 0, SRC, DST, 10, 0x5201);
		setup_channel(rig, 1, SRC, DST + 0x100, 10, 0x5201);
		w32(rig, 0x1B0, pr << 3 | 1);
		pass(rig, BYTE_UNIT * 4);
		EXPECT_EQ(peek32(rig, 0x188), pr ? 8u : 6u) << "PR " << pr;
		EXPECT_EQ(peek32(rig, 0x198), pr ? 8u : 10u) << "PR " << pr;
		pass(rig, BYTE_UNIT * 14);
		EXPECT_EQ(peek32(rig, 0x188), pr ? 1u : 0u) << "PR " << pr;
		EXPECT_EQ(peek32(rig, 0x198), pr ? 1u : 2u) << "PR " << pr;
		chip_free(rig);
	}
}

// What one unit costs: the memory's own waits, and never less than the bus
// cycles of its accesses (two clocks a 16-bit access outside, three on the
// on-chip bus), memory that reports nothing included.
TEST(Sh7095Dma, UnitBusTime)
{
	uint32_t const IO_AT = 0xFFFFFE00;
	struct row {
		uint32_t access, ts, source, dest, count, clocks;
		char const *what;
	} const rows[] = {
		{0, 0, SRC, DST, 1, 2 + 2, "a byte over memory that reports nothing"},
		{3, 0, SRC, DST, 1, 3 + 3, "a byte over slower memory"},
		{0, 1, SRC, DST, 1, 2 + 2, "a word"},
		{0, 2, SRC, DST, 1, 4 + 4, "a long: two 16-bit accesses each way"},
		{0, 3, SRC, DST, 4, 16 + 16, "a line: eight reads, eight writes"},
		{0, 3, SRC, DST, 2, 16 + 8, "a line of which two longs are written"},
		{0, 0, IO_AT, IO_AT, 1, 3 + 3, "on-chip to on-chip"},
		{0, 0, IO_AT, DST, 1, 3 + 2, "on-chip to memory"},
	};
	for (row const &r : rows) {
		SCOPED_TRACE(r.what);
		sh2_rig *rig = reg_rig(r.access);
		uint32_t s = r.source, d = r.dest, n = r.count;
		EXPECT_EQ(sh7095_dmac_transfer(rig->cpu, &s, &d, r.ts, 1, 1, &n), r.clocks * 7);
		chip_free(rig);
	}
}

// A transfer moves the units its time pays for however often the peripherals
// are looked at: a unit that runs past the end of a short step takes the
// next steps' time.
TEST(Sh7095Dma, UnitsTakeTheirTimeHoweverOftenLookedAt)
{
	for (uint32_t pieces : {1u, 7u, 40u, 280u}) {
		SCOPED_TRACE(pieces);
		sh2_rig *rig = reg_rig();
		setup_channel(rig, 0, SRC, DST, 100, 0x5201);
		w32(rig, 0x1B0, 1);
		pass(rig, BYTE_UNIT * 10, pieces);
		EXPECT_EQ(peek32(rig, 0x188), 90u);
		pass(rig, BYTE_UNIT * 100, pieces);
		EXPECT_EQ(peek32(rig, 0x188), 0u);
		chip_free(rig);
	}
}

// ---- programs ---------------------------------------------------------------------------

// Division, the DMA end interrupt and the watchdog interval interrupt
// through the CPU's own instructions and vectors.
TEST(Sh7095Programs, DivisionDmaEndAndWatchdogInterrupts)
{
	std::vector<uint8_t> image = test_program("sh7095_onchip");
	ASSERT_FALSE(image.empty());
	sh2_rig *rig = chip_rig(image);
	EXPECT_EQ(rig_run_program(rig, 200000), "");
	chip_free(rig);
}

// Two CPUs, each one's serial output on the other's input: the main CPU
// sends with transmit and transmit-end interrupts and receives the echoes;
// a byte sent while the sub CPU leaves the last one unread overruns.
TEST(Sh7095Programs, SerialLinkBetweenTwoCpus)
{
	std::vector<uint8_t> main_image = test_program("sh7095_sci_main");
	std::vector<uint8_t> sub_image = test_program("sh7095_sci_sub");
	ASSERT_FALSE(main_image.empty());
	ASSERT_FALSE(sub_image.empty());
	sh2_rig *main_rig = chip_rig(main_image);
	sh2_rig *sub_rig = chip_rig(sub_image);
	sub_rig->cpu->master = 0;
	sh7095_state *ms = st_of(main_rig), *ss = st_of(sub_rig);
	ms->peer = sub_rig->cpu;
	ss->peer = main_rig->cpu;
	ms->serial_link = ss->serial_link = sh7095_sci_to_sh7095_sci;
	uint32_t t = 0;
	for (int slice = 0; slice < 400 && !rig_read32(main_rig, RIG_RESULT); slice++) {
		t += 7 * 1000;
		sh2_run(main_rig->cpu, t);
		sh2_run(sub_rig->cpu, t);
	}
	EXPECT_EQ(rig_run_program(main_rig, 0), "");
	EXPECT_EQ(rig_read32(sub_rig, 0x9000), 1u) << "overruns seen by the sub CPU";
	EXPECT_EQ(sub_rig->cpu->onchip_regs[0x1E0], 0x83) << "BCR1 marks the sub CPU";
	chip_free(main_rig);
	chip_free(sub_rig);
}
