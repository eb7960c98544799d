// uPD78237 peripherals and special function registers: timers 0 and 1, the
// port-2 edge inputs, the serial interface, the register map with its traces,
// machine calls and unhandled-register reports, and the bounds on every
// catch-up loop.
#include <gtest/gtest.h>

#include "upd_asm.h"
#include "upd_rig.h"

namespace {

// Writes go through the CPU's own byte write at 0xFF00 + offset, so the register's side effects
// (traces, machine calls, starting a transfer) happen just as for an instruction, without a
// program to load.
void sfr_write(upd_rig *rig, int offset, uint8_t value)
{
	upd78k2_write_byte(rig->ctx, 0xFF00u + offset, value);
}

// A read can change state too: reading TMC0 first brings timer 0 up to the current cycle, so a
// test that wants the stale count must look at the context field instead.
uint8_t sfr_read(upd_rig *rig, int offset)
{
	return upd78k2_read_byte(rig->ctx, 0xFF00u + offset);
}

}  // namespace

// One count takes 16 cycles. A compare requests only when the count arrives at the value, so a
// timer that starts on CR00 asks for nothing. 0xFFF0 plus 0x20 counts ends at 0x0010 and sets the
// overflow bit; it passes 0x0005 on the way but not 0x0020. CRC0 bit 3 makes CR01 the period: with
// CR01 = 0x0100, 0x250 counts leave 0x0050. With CR01 = 0 the count runs up to 0, requests, and
// stays there without an overflow.
TEST(Upd78k2Timers, Timer0CountsComparesWrapsAndRestarts)
{
	struct {
		char const *what;
		uint16_t    tm0, cr00, cr01;
		uint8_t     tmc0, crc0;
		// Given in cycles, not counts, which is why the rows multiply by 16: 256 cycles move TM0
		// from 0x0010 to 0x0020.
		uint32_t    elapsed;
		uint16_t    tm0_after, if0_after;
		bool        overflow;
	} rows[] = {
		{"reaches CR00", 0x0010, 0x0020, 0x9999, 0x08, 0x10, 256, 0x0020, 0x0010, false},
		{"started on CR00", 0x0010, 0x0010, 0x9999, 0x08, 0x10, 256, 0x0020, 0x0000, false},
		{"reaches both", 0x0000, 0x0008, 0x0010, 0x08, 0x10, 16 * 0x10, 0x0010, 0x0030, false},
		{"stopped", 0x0010, 0x0020, 0x9999, 0x00, 0x10, 4096, 0x0010, 0x0000, false},
		{"wraps past CR00", 0xFFF0, 0x0005, 0x9999, 0x08, 0x10, 16 * 0x20, 0x0010, 0x0010, true},
		{"wraps short of CR00", 0xFFF0, 0x0020, 0x9999, 0x08, 0x10, 16 * 0x20, 0x0010, 0x0000, true},
		{"CLR01 restarts", 0x0000, 0x9999, 0x0100, 0x08, 0x18, 16 * 0x250, 0x0050, 0x0020, false},
		{"CLR01 over a huge gap", 0x0000, 0x9999, 0x0100, 0x08, 0x18, 0xF0000000u, 0x0000, 0x0030, false},
		{"CLR01 with CR01 0", 0xFFF0, 0x9999, 0x0000, 0x08, 0x18, 16 * 0x20, 0x0000, 0x0020, false},
	};
	for (auto const &r : rows) {
		SCOPED_TRACE(r.what);
		upd_rig *rig = rig_new();
		upd78k2_context *c = rig->ctx;
		// The fields are set directly instead of through register writes. Writing 0 to TMC0 clears
		// the counter, so the "stopped" row could not otherwise begin, and stay, at 0x0010.
		c->tm0 = r.tm0;
		c->cr00 = r.cr00;
		c->cr01 = r.cr01;
		c->tmc0 = r.tmc0;
		c->crc0 = r.crc0;
		c->cycles = r.elapsed;
		upd78k2_update_timer0(c);
		EXPECT_EQ(c->tm0, r.tm0_after);
		EXPECT_EQ(c->if0, r.if0_after);
		EXPECT_EQ((c->tmc0 & 0x04) != 0, r.overflow);
		// The time of the last update is rounded down to a whole count, so leftover cycles are not
		// lost. This holds for the stopped timer as well, which keeps idle time from being counted
		// after a later start.
		EXPECT_EQ(c->tm0_last, r.elapsed & ~15u);
		rig_free(rig);
	}
}

// The prescaler remainder carries over between updates.
TEST(Upd78k2Timers, Timer0KeepsItsPrescalerPhase)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	c->tmc0 = 0x08;
	// Every step is shorter than one count. If an update threw its remainder away, each of these
	// sixteen would see only 10 cycles and TM0 would stay 0; carried over, 160 cycles make 10
	// counts.
	for (uint32_t t = 10; t <= 160; t += 10) {
		c->cycles = t;
		upd78k2_update_timer0(c);
	}
	EXPECT_EQ(c->tm0, 10);
	rig_free(rig);
}

// A count takes 8 << PRM1 cycles but no fewer than 32 in these rows: 32 for 0 and 2, 64 for 3,
// 1024 for 7. CR10 requests with 0x40 and CR11 with 0x80, the latter not while CRC1 bit 2 (CM) is
// set. CLR10 (0x02) and CLR11 (0x08) make their register the period: CR10 = 0x10 turns 0x25 counts
// into 5. With both set the lower one rules, so CR11 = 8 turns 0x0B counts into 3, and CR10 = 0x10
// is never reached.
TEST(Upd78k2Timers, Timer1PrescaleCompareCaptureAndRestart)
{
	struct {
		char const *what;
		uint8_t     prm1, crc1, tm1, cr10, cr11;
		uint32_t    elapsed;
		uint8_t     tm1_after;
		uint16_t    if0_after;
		bool        overflow;
	} rows[] = {
		{"PRM1 0: one per 32", 0, 0x00, 0, 0xF0, 0xF0, 32 * 5, 5, 0, false},
		{"PRM1 2: one per 32", 2, 0x00, 0, 0xF0, 0xF0, 32 * 5 + 31, 5, 0, false},
		{"PRM1 3: one per 64", 3, 0x00, 0, 0xF0, 0xF0, 64 * 5, 5, 0, false},
		{"PRM1 7: one per 1024", 7, 0x00, 0, 0xF0, 0xF0, 1024 * 3, 3, 0, false},
		{"CR10 and CR11 reached", 0, 0x00, 0, 0x04, 0x05, 32 * 6, 6, 0x00C0, false},
		{"CM set: no CR11 request", 0, 0x04, 0, 0x40, 0x05, 32 * 6, 6, 0x0000, false},
		{"wraps", 0, 0x00, 0xFE, 0x40, 0x40, 32 * 4, 2, 0, true},
		{"CLR10 restarts at CR10", 0, 0x02, 0, 0x10, 0x80, 32 * 0x25, 0x05, 0x0040, false},
		{"CLR10 with CR10 0", 0, 0x02, 0x33, 0x00, 0x80, 32 * 2, 0x00, 0x0000, false},
		{"CLR10 and CLR11, CR11 lower", 0, 0x0A, 0, 0x10, 0x08, 32 * 0x0B, 0x03, 0x0080, false},
		{"CLR11 alone", 0, 0x08, 0, 0x80, 0x08, 32 * 0x0B, 0x03, 0x0080, false},
		{"CLR11 under a huge gap", 0, 0x08, 0, 0x80, 0x07, 0xFFFFFFE0u, (0xFFFFFFE0u >> 5) % 7, 0x00C0, false},
	};
	for (auto const &r : rows) {
		SCOPED_TRACE(r.what);
		upd_rig *rig = rig_new();
		upd78k2_context *c = rig->ctx;
		c->prm1 = r.prm1;
		c->crc1 = r.crc1;
		c->tm1 = r.tm1;
		c->cr10 = r.cr10;
		c->cr11 = r.cr11;
		// Bit 3 enables timer 1 and bit 2 is its overflow flag, so the check below masks 0x04 and
		// ignores the enable bit.
		c->tmc1 = 0x08;
		c->cycles = r.elapsed;
		upd78k2_update_timer1(c);
		EXPECT_EQ(c->tm1, r.tm1_after);
		EXPECT_EQ(c->if0, r.if0_after);
		EXPECT_EQ((c->tmc1 & 0x04) != 0, r.overflow);
		rig_free(rig);
	}
}

// A program starts timer 0 with CR00 unmasked; the run loop's prediction
// brings the interrupt in as the count reaches CR00.
TEST(Upd78k2Timers, CompareInterruptArrivesWhenPredicted)
{
	upd_rig *rig = rig_new(0x1000);
	upd78k2_context *c = rig->ctx;
	upd_asm a(0x1000);
	// The compare value and the mask are in place before the last instruction starts the timer, so
	// the count begins at 0 with everything armed. 0xEF clears bit 4 of MK0, the CR00 request, and
	// leaves the rest masked. 0x40 counts take 1024 cycles, well within the run.
	a.movw_sp_imm(0xFE80).movw_sfrp_imm(0x10, 0x0040).mov_sfr_imm(0xE4, 0xEF).ei().mov_sfr_imm(0x5D, 0x08)
		.label("spin").br("spin");
	rig_load(rig, 0x1000, a.finish());
	rig_load(rig, 0x3000, upd_asm(0x3000).label("stop").br("stop").finish());
	// The CR00 vector at 0x14 holds its target low byte first: 0x00, 0x30 is 0x3000, where a
	// second self-branch keeps PC for the check.
	rig->mem[0x14] = 0x00;
	rig->mem[0x15] = 0x30;
	upd78k2_execute(c, 4000);
	ASSERT_EQ(c->pc, 0x3000);
	// The timer is only brought up to date when something needs it, so after the interrupt TM0
	// keeps the count of that moment. Had it been updated through the whole run it would be near
	// 250, and the upper bound would fail.
	EXPECT_GE(c->tm0, 0x0040);
	EXPECT_LE(c->tm0, 0x0042);
	// Taking the interrupt must clear its request bit; left set, it would be taken again as soon
	// as interrupts were enabled.
	EXPECT_EQ(c->if0 & UPD78K2_INT_CR00, 0);
	rig_free(rig);
}

namespace {

std::vector<std::string> pin_calls;
// Records the level read back from the port at the time of the call, so a test can see that a
// callback finds the pin already at its new level. The list outlives a test and has to be cleared
// before use.
void on_pin(upd78k2_context *context, uint8_t pin, uint32_t cycle)
{
	pin_calls.push_back("pin " + std::to_string(pin) + " @" + std::to_string(cycle) + " level "
	                    + std::to_string(context->port_in[2] >> pin & 1));
}

}  // namespace

// Each pin has a two-bit mode: 0 falling, 1 rising, 2 none, 3 both. INTM0 holds P2.0 to P2.3 from
// the low bits up, and INTM1 goes on with P2.4. For example 0xC0 is mode 3 for P2.3, so both
// levels request 0x0004, while 0x80 is mode 2 and neither does. The request bits are not in one
// run: P2.4 gives 0x0008, but P2.5 gives 0x0400.
TEST(Upd78k2Edges, EdgeModesDecideWhichTransitionsRequest)
{
	struct {
		int     pin;
		uint8_t intm0, intm1;
		uint8_t level;
		uint16_t if0;
	} rows[] = {
		{3, 0x00, 0, 0, 0x0004}, {3, 0x00, 0, 1, 0}, {3, 0xC0, 0, 0, 0x0004}, {3, 0xC0, 0, 1, 0x0004},
		{3, 0x80, 0, 0, 0}, {3, 0x80, 0, 1, 0}, {3, 0x40, 0, 1, 0x0004}, {1, 0x04, 0, 1, 0x0001},
		{2, 0x30, 0, 1, 0x0002}, {4, 0, 0x01, 1, 0x0008}, {5, 0, 0x0C, 1, 0x0400}, {6, 0, 0x00, 0, 0x0800},
		{0, 0x01, 0, 1, 0x0000},   // P2.0 is reported, never requested
	};
	for (auto const &r : rows) {
		SCOPED_TRACE(std::to_string(r.pin) + " " + std::to_string(r.intm0) + " " + std::to_string(r.level));
		upd_rig *rig = rig_new();
		upd78k2_context *c = rig->ctx;
		c->intm0 = r.intm0;
		c->intm1 = r.intm1;
		// The port starts at the opposite of the wanted level. Scheduling the level a pin already
		// has makes no transition, and the row would then test nothing.
		c->port_in[2] = r.level ? 0 : 0x7F;
		c->cycles = 100;
		rig_traces_clear();
		// The transition lies 50 cycles ahead, so it must wait: no request may show until an
		// update runs at cycle 150. An edge due exactly at the current cycle is performed.
		upd78k2_schedule_port2_transition(c, 150, (uint8_t)r.pin, r.level, nullptr);
		EXPECT_EQ(c->if0, 0);
		c->cycles = 150;
		upd78k2_update_edge(c);
		EXPECT_EQ(c->if0, r.if0);
		EXPECT_EQ(c->port_in[2] >> r.pin & 1, r.level);
		EXPECT_EQ(c->p2_cycle[r.pin], UPD78K2_NEVER);
		// P2.0 in rising mode is still traced "with int" although it has no request bit, so `if0`
		// alone cannot predict the trace text.
		bool raises = r.if0 || r.pin == 0;
		char line[64];
		snprintf(line, sizeof(line), raises ? "upd78k2|P2.%d edge %d with int @ 150\n" : "upd78k2|P2.%d edge %d @ 150\n",
		         r.pin, r.level);
		ASSERT_EQ(rig_traces().size(), 1u);
		EXPECT_EQ(rig_traces()[0], line);
		rig_free(rig);
	}
}

TEST(Upd78k2Edges, SchedulingTheCurrentLevelOnlyCallsBack)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	// Bit 2 is already set, so asking for level 1 on P2.2 changes nothing. The callback runs
	// inside the call with the present cycle, 777, not the 900 asked for, and nothing is left
	// pending.
	c->port_in[2] = 0x04;
	c->cycles = 777;
	pin_calls.clear();
	upd78k2_schedule_port2_transition(c, 900, 2, 1, on_pin);
	ASSERT_EQ(pin_calls.size(), 1u);
	EXPECT_EQ(pin_calls[0], "pin 2 @777 level 1");
	EXPECT_EQ(c->p2_cycle[2], UPD78K2_NEVER);
	EXPECT_EQ(c->p2_callback[2], nullptr);
	upd78k2_schedule_port2_transition(c, 900, 2, 1, nullptr);   // no callback: nothing at all
	EXPECT_EQ(pin_calls.size(), 1u);
	rig_free(rig);
}

// P2.1 captures timer 1 into CR11 while CM is set, whatever its edge mode;
// P2.4 captures timer 0 on every transition.
TEST(Upd78k2Edges, TransitionsCaptureTheTimers)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	c->tmc1 = 0x08;
	// CM turns CR11 into a capture register, and CLR11 restarts timer 1 on the capture. At cycle
	// 224 the count is 224 / 32 = 7, which moves to CR11 and leaves TM1 at 0.
	c->crc1 = 0x0C;     // CM and CLR11
	c->tmc0 = 0x08;
	c->intm0 = 0x08;    // P2.1: no edge
	upd78k2_schedule_port2_transition(c, 32 * 7, 1, 1, nullptr);
	upd78k2_schedule_port2_transition(c, 16 * 9, 4, 1, nullptr);
	c->cycles = 32 * 7;
	upd78k2_update_edge(c);
	EXPECT_EQ(c->cr11, 7);
	EXPECT_EQ(c->tm1, 0);
	// The captured count is that of the update, 224 / 16 = 14, not that of the pin's due cycle
	// 144, which would be 9.
	EXPECT_EQ(c->tm0_capture, 14);
	EXPECT_EQ(c->if0, 0);   // both rose under edge modes that do not ask for it
	rig_free(rig);
}

// A callback may schedule the pin's next transition, performed at once when
// due; one that keeps scheduling into the past cannot hold the update for ever.
namespace {
int toggles;
// Asks for the opposite level at the same cycle it was called for, so the next transition is
// always due at once and the chain has no natural end.
void toggle_again(upd78k2_context *context, uint8_t pin, uint32_t cycle)
{
	toggles++;
	upd78k2_schedule_port2_transition(context, cycle, pin, !(context->port_in[2] >> pin & 1), toggle_again);
}
}  // namespace

TEST(Upd78k2Edges, CallbackChainsAreBounded)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	c->cycles = 1000;
	toggles = 0;
	// Cycle 10 is already past at cycle 1000, so the transition and its whole chain run inside
	// this call, with no separate update.
	upd78k2_schedule_port2_transition(c, 10, 5, 1, toggle_again);
	EXPECT_GT(toggles, 0);
	// A loose ceiling: it proves that the chain stops, without fixing the number of rounds
	// allowed.
	EXPECT_LT(toggles, 100000);
	EXPECT_NE(c->p2_cycle[5], UPD78K2_NEVER);   // the rest waits for the next update
	rig_free(rig);
}

TEST(Upd78k2Edges, EdgeModeWriteRejudgesAPendingTransition)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	c->intm0 = 0x08;   // P2.1: none
	upd78k2_schedule_port2_transition(c, 500, 1, 1, nullptr);
	// Whether an edge will request is decided when it is scheduled, from the mode in force then. A
	// later mode write therefore has to revise the stored answer, or the prediction below would
	// miss the interrupt.
	EXPECT_EQ(c->p2_int[1], 0);
	sfr_write(rig, 0xF4, 0x04);   // P2.1: rising
	EXPECT_EQ(c->p2_int[1], 1);
	sfr_write(rig, 0xF4, 0x05);   // only P2.0 changes: P2.1 keeps its judgement
	EXPECT_EQ(c->p2_int[1], 1);
	c->ie = 1;
	// Only bit 0, the P2.1 request, is unmasked and interrupts are on, so the next interrupt can
	// only be the pending edge, and its due cycle becomes the predicted one.
	c->mk0 = 0xFFFE;
	upd78k2_calc_next_int(c);
	EXPECT_EQ(c->int_cycle, 500u);
	c->cycles = 500;
	upd78k2_update_peripherals(c);
	EXPECT_EQ(c->if0, 0x0001);
	rig_free(rig);
}

// The mode write starts a receive; eight bit times later the machine is
// called and the serial interrupt is taken.
TEST(Upd78k2Serial, TransferFromModeWriteToInterrupt)
{
	upd_rig *rig = rig_new(0x1000);
	upd78k2_context *c = rig->ctx;
	upd_asm a(0x1000);
	// 0x7F in the high half of MK0 unmasks bit 15 alone, the serial request. Interrupts are
	// enabled before CSIM is written, so the end of the transfer can break into the spin loop.
	// 0x42 turns the receiver on with clock 2, a period of 64 cycles per bit.
	a.movw_sp_imm(0xFE80).mov_sfr_imm(0xE5, 0x7F).ei().mov_sfr_imm(0x80, 0x42).label("spin").br("spin");
	rig_load(rig, 0x1000, a.finish());
	rig_load(rig, 0x3000, upd_asm(0x3000).mov_a_sfr(0x86).label("stop").br("stop").finish());
	rig->mem[0x24] = 0x00;
	rig->mem[0x25] = 0x30;
	// The received byte is put in place by hand; the handler at 0x3000 reads it from SIO into A,
	// which proves that it ran.
	c->sio_data = 0x5A;
	ASSERT_TRUE(rig_run_to(rig, a.labels["spin"], 10));
	uint32_t started = c->cycles - 2;   // the mode write is the instruction's last access
	EXPECT_EQ(c->sio_bits, 8);
	EXPECT_EQ(c->sio_period, 64u);
	upd78k2_execute(c, 3000);
	ASSERT_EQ(rig->calls.size(), 1u);
	// The recorded call has its cycle number after the first five characters. Eight bits of 64
	// cycles make 512, and the end may be noticed a few cycles late, because the running
	// instruction finishes first.
	uint32_t ended = (uint32_t)std::stoul(rig->calls[0].substr(5));
	EXPECT_GE(ended, started + 8 * 64);
	EXPECT_LT(ended, started + 8 * 64 + 10);
	// The SIO load takes two bytes, so the handler's final self-branch sits at 0x3002.
	EXPECT_EQ(c->pc, 0x3002 + 0);
	EXPECT_EQ(c->regs[R_A], 0x5A);
	EXPECT_EQ(c->if0, 0);
	rig_free(rig);
}

TEST(Upd78k2Serial, ModesClocksAndStops)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	testing::internal::CaptureStderr();
	// The unsupported clock is reported, but the transfer still starts, with a period of 64
	// cycles.
	sfr_write(rig, 0x80, 0x41);   // receive on the timer 3 clock
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Timer 3 mode for SIO not yet supported!\n");
	EXPECT_EQ(c->sio_period, 64u);
	EXPECT_EQ(c->sio_bits, 8);
	// The clock field is obeyed even with both directions off: the period becomes 16 while no bits
	// are left to move.
	sfr_write(rig, 0x80, 0x03);   // neither direction: the transfer stops
	EXPECT_EQ(c->sio_bits, 0);
	EXPECT_EQ(c->sio_period, 16u);

	// SIO with CTXE clear only stores; with CTXE on the external clock it
	// starts and asks the machine for the clock.
	rig->calls.clear();
	sfr_write(rig, 0x86, 0x99);
	EXPECT_EQ(c->sio_data, 0x99);
	EXPECT_EQ(c->sio_bits, 0);
	sfr_write(rig, 0x80, 0x80);
	sfr_write(rig, 0x86, 0x98);
	EXPECT_EQ(c->sio_bits, 8);
	EXPECT_EQ(rig->calls, (std::vector<std::string>{"extclock", "extclock"}));
	rig_free(rig);
}

// Without a clock nothing moves; a callback that stops the clock ends the
// catch-up at once; a long gap with no bits left is skipped in one step.
namespace {
// Leaves bits to move but no clock to move them. A catch-up loop that did not look at the period
// again after the callback would add 0 for ever.
void stop_clock(upd78k2_context *context)
{
	context->sio_period = 0;
	context->sio_bits = 8;
}
}  // namespace

TEST(Upd78k2Serial, CatchUpIsBounded)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	// With a period of 0 the eight bits stay, and `sio_next` is moved to the present so that this
	// idle time is not charged to a clock started later.
	c->sio_bits = 8;
	c->cycles = 0xF0000000u;
	upd78k2_update_sio(c);
	EXPECT_EQ(c->sio_bits, 8);
	EXPECT_EQ(c->if0, 0);
	EXPECT_EQ(c->sio_next, 0xF0000000u);

	c->sio_period = 16;
	c->sio = stop_clock;
	// A hundred bit times pass, but the callback comes after the eighth. The other 92 are dropped:
	// `sio_next` is the current cycle, and the eight bits set by the callback are untouched.
	c->cycles += 16 * 100;
	upd78k2_update_sio(c);
	EXPECT_EQ(c->if0, UPD78K2_INT_SIO);
	EXPECT_EQ(c->sio_bits, 8);
	EXPECT_EQ(c->sio_next, c->cycles);

	c->sio_period = 16;
	c->sio_bits = 0;
	c->sio_next = 5;
	// Going bit by bit from 5 would take some 268 million rounds. The skip must keep the phase, so
	// the next bit time is 0xFFFFFF05, the first one at or after the current cycle that is a
	// multiple of 16 away from 5.
	c->cycles = 0xFFFFFF00u;
	upd78k2_update_sio(c);
	EXPECT_GE(c->sio_next, c->cycles);
	EXPECT_LT(c->sio_next - c->cycles, 16u);
	EXPECT_EQ((c->sio_next - 5) % 16, 0u);
	rig_free(rig);
}

TEST(Upd78k2Sfr, PortsLatchesModesAndMachineCalls)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	rig_traces_clear();
	sfr_write(rig, 0x04, 0x55);
	EXPECT_EQ(sfr_read(rig, 0x04), 0x55);
	EXPECT_EQ(rig_traces(), (std::vector<std::string>{"upd78237|P4: 55\n"}));

	// A mode bit of 1 makes the pin an input. The read joins 0x0C from the low pins of 0x3C with
	// 0xA0 from the latch's high half, giving 0xAC.
	c->pm[1] = 0x0F;
	sfr_write(rig, 0x01, 0xA5);
	c->port_in[1] = 0x3C;
	EXPECT_EQ(sfr_read(rig, 0x01), 0xAC);
	sfr_write(rig, 0x23, 0x0F);
	c->port_in[7] = 0x12;
	EXPECT_EQ(sfr_read(rig, 0x07), 0x12);
	// Writing a mode register calls the machine as well, with the unchanged latch (00) and the new
	// mode (0F). Reading P4 above made no call, so its value came from the latch.
	EXPECT_EQ(rig->calls, (std::vector<std::string>{"write 4 55 FF", "write 1 A5 0F", "read 1",
	                                                 "write 3 00 0F", "read 7"}));
	EXPECT_EQ(c->pm[3], 0x0F);
	rig_free(rig);
}

// The values mix set and clear bits so that a misplaced field shows: 0xCF splits into MOD 3, CLR01
// 1 and Other 7. Byte writes to a 16-bit register trace the joined value, which also shows where
// it started: MK0 and PR0 at FFFF, ISM0 at 0.
TEST(Upd78k2Sfr, RegisterWritesTraceTheirFields)
{
	struct {
		int         offset;
		uint8_t     value;
		char const *trace;
	} rows[] = {
		{0x00, 0x3C, "P0: 3C\n"},
		{0x20, 0xF0, "PM0: F0\n"},
		{0x26, 0x01, "PM6: 01\n"},
		{0x30, 0xCF, "CRC0 CLR01: 1, MOD: 3, Other: 7\n"},
		{0x32, 0x0A, "CRC1 CLR11: 1, CM: 0, CLR10: 1\n"},
		{0x40, 0x81, "PUO: 81\n"},
		{0x43, 0xAD, "PMC3 TO: A, SO: 1, SCK: 1, TxD: 0, RxD: 1\n"},
		{0x5D, 0x8C, "TMC0 CE0: 1, OVF0: 1 - TM3 CE3: 1\n"},
		{0x5E, 0x07, "PRM1: 07\n"},
		{0x5F, 0xEC, "TMC1 CE2: 1, OVF2: 1, CMD2: 1, CE1: 1, OVF1: 1\n"},
		{0x80, 0xEB, "CSIM CTXE: 1, CRXE: 1, WUP: 1, MOD1: 1, CLS: 3\n"},
		{0xE4, 0xFE, "MK0: FFFE (low: FE)\n"},
		{0xE5, 0x7F, "MK0: 7FFF (hi: 7F)\n"},
		{0xE8, 0x00, "PR0: FF00\n"},
		{0xED, 0x12, "ISM0: 1200\n"},
		{0xF4, 0x55, "INTM0: 55\n"},
		{0xF5, 0x2A, "INTM1: 2A\n"},
	};
	for (auto const &r : rows) {
		upd_rig *rig = rig_new();
		rig_traces_clear();
		sfr_write(rig, r.offset, r.value);
		ASSERT_EQ(rig_traces().size(), 1u) << r.trace;
		EXPECT_EQ(rig_traces()[0], std::string("upd78237|") + r.trace);
		EXPECT_TRUE(rig_warnings().empty());
		rig_free(rig);
	}
}

TEST(Upd78k2Sfr, RegistersReadBackWhatTheyHold)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	struct {
		int     offset;
		uint8_t value;
	} rows[] = {{0x10, 0x12}, {0x11, 0x34}, {0x12, 0x56}, {0x13, 0x78}, {0x14, 0x9A}, {0x1C, 0xBC},
	            {0x21, 0x0F}, {0x26, 0xF0}, {0xC4, 0x60}, {0xE0, 0x01}, {0xE1, 0x80}, {0xE4, 0x11},
	            {0xE5, 0x22}, {0xE8, 0x33}, {0xE9, 0x44}, {0xEC, 0x55}, {0xED, 0x66}, {0xF4, 0x77},
	            {0xF5, 0x15}, {0xF8, 0x01}, {0x80, 0x02}, {0x5D, 0x00}, {0x5F, 0x00}};
	// All rows share one rig, so each later write must leave the earlier registers alone; the
	// joined checks below confirm it, with the even offset as the low byte (0x12, then 0x34, is
	// 0x3412). Timers stay off and 0x02 in CSIM starts no transfer, so nothing adds a request to
	// IF0.
	for (auto const &r : rows) {
		sfr_write(rig, r.offset, r.value);
		EXPECT_EQ(sfr_read(rig, r.offset), r.value) << std::hex << r.offset;
	}
	EXPECT_EQ(c->cr00, 0x3412);
	EXPECT_EQ(c->cr01, 0x7856);
	EXPECT_EQ(c->if0, 0x8001);
	EXPECT_EQ(c->mk0, 0x2211);
	EXPECT_EQ(c->pr0, 0x4433);
	EXPECT_EQ(c->ism0, 0x6655);
	EXPECT_TRUE(rig_warnings().empty());
	rig_free(rig);
}

TEST(Upd78k2Sfr, TimerControlStopsAndClears)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	sfr_write(rig, 0x5D, 0x08);
	sfr_write(rig, 0x5F, 0x08);
	c->cycles = 64 * 100;
	// 6400 cycles are 400 counts of timer 0, too few to wrap, so the overflow bit stays clear and
	// TMC0 reads back exactly as written.
	EXPECT_EQ(sfr_read(rig, 0x5D), 0x08);
	EXPECT_NE(c->tm0, 0);
	// Dropping the enable bit sets the counter to 0 instead of freezing it, so a restart counts
	// from the beginning.
	sfr_write(rig, 0x5D, 0x00);
	sfr_write(rig, 0x5F, 0x00);
	EXPECT_EQ(c->tm0, 0);
	EXPECT_EQ(c->tm1, 0);
	rig_free(rig);
}

// A register may be handled in one direction only: writing 0x20 is normal while reading it is
// reported, and 0x07 is the reverse. An unhandled read still has to return something, here 0xFF,
// and each access gives one message, both on stderr and in the warnings.
TEST(Upd78k2Sfr, UnhandledRegistersAreReported)
{
	struct {
		int         offset;
		bool        write;
		char const *message;
	} rows[] = {
		{0x50, false, "Unhandled uPD78237 SFR read 50\n"},
		{0x20, false, "Unhandled uPD78237 SFR read 20\n"},    // PM0 is write-only here
		{0x30, false, "Unhandled uPD78237 SFR read 30\n"},
		{0xFC, false, "Unhandled uPD78237 SFR read FC\n"},    // SP is not an SFR here
		{0xFE, false, "Unhandled uPD78237 SFR read FE\n"},
		{0x02, true, "Unhandled uPD78237 SFR write 02: 12\n"},
		{0x07, true, "Unhandled uPD78237 SFR write 07: 12\n"},
		{0xF9, true, "Unhandled uPD78237 SFR write F9: 12\n"},
		{0x0A, true, "Unhandled uPD78237 SFR write 0A: 12\n"},
	};
	for (auto const &r : rows) {
		upd_rig *rig = rig_new();
		testing::internal::CaptureStderr();
		if (r.write) {
			sfr_write(rig, r.offset, 0x12);
		} else {
			EXPECT_EQ(sfr_read(rig, r.offset), 0xFF);
		}
		EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
		ASSERT_EQ(rig_warnings().size(), 1u);
		EXPECT_EQ(rig_warnings()[0], r.message);
		rig_free(rig);
	}
}

// Without any machine callbacks every register and peripheral path still runs.
TEST(Upd78k2Sfr, MissingCallbacksAreSkipped)
{
	upd_rig *rig = rig_new();
	upd78k2_context *c = rig->ctx;
	c->io_read = nullptr;
	c->io_write = nullptr;
	c->sio = nullptr;
	c->sio_extclock = nullptr;
	sfr_write(rig, 0x00, 1);
	sfr_write(rig, 0x21, 1);
	sfr_read(rig, 0x01);
	sfr_read(rig, 0x02);
	sfr_read(rig, 0x03);
	sfr_read(rig, 0x07);
	sfr_write(rig, 0x80, 0xC0);   // external clock, no handler
	// No handler supplies the external clock, so the period is set by hand. The SIO write then
	// starts eight bits, and 20 bit times are more than enough to finish them and raise the
	// request with no callback to run.
	c->sio_period = 8;
	sfr_write(rig, 0x86, 0x00);
	c->cycles += 8 * 20;
	upd78k2_update_sio(c);
	EXPECT_EQ(c->if0, UPD78K2_INT_SIO);
	// Due at the current cycle, so the level changes inside the call, without an update and
	// without a pin callback.
	upd78k2_schedule_port2_transition(c, c->cycles, 3, 1, nullptr);
	EXPECT_EQ(c->port_in[2], 0x08);
	EXPECT_TRUE(rig->calls.empty());
	rig_free(rig);
}
