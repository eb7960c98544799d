// VDP timing: line counter sequences, predicted interrupts against what stepping
// observes, one-call runs against random small steps, status word and HV
// counter at chosen points, frames reaching the host, time rebase, and fuzzed
// register and port traffic.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "core/libretro.h"
#include "core/system.h"
#include "vdp_test_support.h"

namespace {

// Drives VDP contexts through their ports and run calls and checks line counter, interrupts,
// status word and picture against fixed numbers, predictions or a second context run in other
// steps. A table of modes with their line counts feeds make_mode, which returns a context with the
// display off. Tests that need the exact moment of a change advance one slot at a time, while the
// frame and split tests run whole frames in one call. Each test frees the contexts it makes. The
// host's video callback and the list of widths outlive a test, so the frames test clears the list
// for each width and removes its callback at the end.
struct mode_case {
	char const *name;
	uint8_t     type;
	bool        pal;
	bool        h40;
	uint32_t    lines;          // per frame
	uint16_t    last_before;    // counter value before the jump
	uint16_t    after;          // value after it
};

// The three numbers of a row must agree: lines = (last_before + 1) + (0x200 - after). For NTSC
// Mode 5 that is 235 lines up to 0xEA plus 27 from 0x1E5 to 0x1FF, together 262. Other tests pick
// rows by index, so the order matters.
mode_case const modes[] = {
	{"Mode 5 H40 NTSC", VDP_GENESIS, false, true, 262, 0xEA, 0x1E5},
	{"Mode 5 H32 NTSC", VDP_GENESIS, false, false, 262, 0xEA, 0x1E5},
	{"Mode 5 H40 PAL", VDP_GENESIS, true, true, 313, 0x102, 0x1CA},
	{"Mode 5 H32 PAL", VDP_GENESIS, true, false, 313, 0x102, 0x1CA},
	{"Mode 4 NTSC", VDP_SMS2, false, false, 262, 0xDA, 0x1D5},
	{"Mode 4 PAL", VDP_SMS2, true, false, 313, 0xF2, 0x1BA},
};

vdp_context *make_mode(mode_case const &m)
{
	vdp_context *vdp = make_vdp(m.type, m.pal, m.h40);
	// make_vdp sets up registers for VDP_GENESIS alone. The other types get theirs through the
	// byte-wide port, the value first and then 0x80 plus the register number. The caller frees the
	// context.
	if (m.type != VDP_GENESIS) {
		vdp_control_port_write_pbc(vdp, 0x04);   // register 0: Mode 4
		vdp_control_port_write_pbc(vdp, 0x80);
		vdp_control_port_write_pbc(vdp, 0x00);   // register 1: display off
		vdp_control_port_write_pbc(vdp, 0x81);
	}
	return vdp;
}

// Runs slot by slot to the next line change; returns the new counter.
uint16_t next_line(vdp_context *vdp)
{
	// Comparing for a change, not for line + 1, also catches the jump and the wrap to 0. On return
	// the context stands just past the slot that changed the line.
	uint16_t line = vdp->vcounter;
	while (vdp->vcounter == line) {
		step_slot(vdp);
	}
	return vdp->vcounter;
}

} // namespace

TEST(VdpTiming, LineCounterRunsAndJumps)
{
	for (mode_case const &m : modes) {
		SCOPED_TRACE(m.name);
		vdp_context *vdp = make_mode(m);
		while (next_line(vdp) != 0) {
		}
		uint32_t start = vdp->cycles;
		uint32_t count = 0;
		uint16_t prev = 0;
		uint16_t line = 0;
		bool jumped = false;
		do {
			// The wrap from 0x1FF to 0 is the one change left unchecked, but it is counted: it
			// closes the last line, so count reaches 262 or 313.
			prev = line;
			line = next_line(vdp);
			count++;
			if (line == m.after) {
				EXPECT_EQ(prev, m.last_before);
				jumped = true;
			} else if (line != 0) {
				EXPECT_EQ(line, prev + 1);
			}
		} while (line != 0);
		EXPECT_TRUE(jumped);
		EXPECT_EQ(count, m.lines);
		EXPECT_EQ(vdp->cycles - start, m.lines * MCLKS_LINE) << "every line is 3,420 clocks";
		vdp_free(vdp);
	}
}

// Entering line 0x1FF hands control back to the dispatch; stepping one slot at
// a time across it (where a target is reached right at the hand-back) must
// keep moving, with the display on or off and with no mode at all.
TEST(VdpTiming, HandBackAtTheLastLineAlwaysMovesOn)
{
	struct {
		char const *name;
		uint8_t     type;
		uint8_t     reg0, reg1;
	} const cases[] = {
		{"Mega Drive VDP in neither mode", VDP_GENESIS, 0x00, 0x00},
		{"Mode 5 display off", VDP_GENESIS, 0x04, BIT_MODE_5},
		{"Mode 5 display on", VDP_GENESIS, 0x04, BIT_MODE_5 | BIT_DISP_EN},
		{"Mode 4 display on", VDP_SMS2, 0x04, BIT_DISP_EN},
		{"TMS9918A display on", VDP_TMS9918A, 0x00, BIT_DISP_EN},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		vdp_context *vdp = init_vdp_context(0, 0, c.type);
		set_reg(vdp, REG_MODE_1, c.reg0);
		set_reg(vdp, REG_MODE_2, c.reg1);
		int passes = 0;
		// The slot limit turns a hang into a failure: three frames of 262 lines at 210 slots, the
		// length of an H40 line (0-182 and 229-255), are more than two passes need.
		for (uint32_t slots = 0; passes < 2 && slots < 3 * 262 * 210; slots++) {
			uint16_t before = vdp->vcounter;
			step_slot(vdp);
			if (before == 0x1FF && vdp->vcounter == 0) {
				passes++;
			}
		}
		EXPECT_EQ(passes, 2);
		vdp_free(vdp);
	}
}

// Checks the distance to a line change from slots around the irregular parts of an H40 line, then
// across the counter's jump.
TEST(VdpTiming, CyclesToLineAtSlotBoundaries)
{
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	vdp->vcounter = 0;
	// The H40 line changes on entering slot 165, so from there a full line remains, and from slot
	// 164 a single slot of 16 clocks.
	vdp->hslot = 165;
	EXPECT_EQ(vdp_cycles_to_line(vdp, 1), 3420u);
	vdp->hslot = 164;
	EXPECT_EQ(vdp_cycles_to_line(vdp, 1), 16u);
	// Slots 165-182 take 18 * 16 = 288 clocks and the counter then jumps to 229, which leaves 3420
	// - 288 = 3132.
	vdp->hslot = 229;
	EXPECT_EQ(vdp_cycles_to_line(vdp, 1), 3132u);
	// Six slots remain up to 255, then slots 0-164 take 165 * 16 = 2640 clocks.
	vdp->hslot = 250;
	EXPECT_EQ(vdp_cycles_to_line(vdp, 1), 6u * 16 + 2640);
	vdp_free(vdp);

	vdp = make_mode(modes[5]);   // Mode 4 PAL
	// The target lies behind the counter, so the way leads through the jump and the wrap:
	// 0xE0-0xF2 are 19 lines, 0x1BA-0x1FF are 70 and 0-192 are 193, together 282.
	vdp->vcounter = 0xE0;
	vdp->hslot = 248;
	EXPECT_EQ(vdp_cycles_to_line(vdp, 193), 282u * 3420);
	vdp_free(vdp);
}

// With the display disabled, the next V-interrupt, H-interrupt and pause NMI
// predicted at every slot equal the cycles at which stepping raises them.
TEST(VdpTiming, PredictedInterruptsMatchStepping)
{
	for (mode_case const &m : modes) {
		// 0 asks for an H-interrupt on each line, 7 on every eighth, and 250 lies beyond the
		// active lines, so that none may come.
		for (uint8_t counter : {0, 7, 250}) {
			SCOPED_TRACE(testing::Message() << m.name << " register 10 = " << (int)counter);
			vdp_context *vdp = make_mode(m);
			bool mode5 = m.type == VDP_GENESIS;
			if (mode5) {
				set_reg(vdp, REG_MODE_1, 0x04 | BIT_HINT_EN);
				set_reg(vdp, REG_MODE_2, BIT_MODE_5 | BIT_VINT_EN);
			} else {
				vdp_control_port_write_pbc(vdp, 0x04 | BIT_HINT_EN);
				vdp_control_port_write_pbc(vdp, 0x80);
				vdp_control_port_write_pbc(vdp, BIT_VINT_EN);
				vdp_control_port_write_pbc(vdp, 0x81);
			}
			set_reg(vdp, REG_HINT, counter);
			// Mode 4 raises its V-interrupt one line later than Mode 5, counted from
			// inactive_start.
			uint32_t vint_line = mode5 ? vdp->inactive_start : vdp->inactive_start + 1u;
			std::vector<uint32_t> vint_seen, hint_lines;
			uint32_t vint_pred = vdp_next_vint(vdp), hint_pred = vdp_next_hint(vdp), nmi_pred = 0;
			uint32_t frames = 0;
			bool paused = false;
			while (frames < 3) {
				if (!paused && frames == 1) {
					vdp_pbc_pause(vdp);
					nmi_pred = vdp_next_nmi(vdp);
					paused = true;
				}
				step_slot(vdp);
				bool seen_vint = false, seen_hint = false;
				if (vdp->flags2 & FLAG2_VINT_PENDING) {
					ASSERT_EQ(vdp->pending_vint_start, vint_pred);
					ASSERT_EQ(vdp->vcounter, vint_line);
					// Cleared by hand, as no CPU acknowledges it here. Otherwise the flag would
					// stay set and the next slot would be taken for a new interrupt.
					vdp->flags2 &= ~FLAG2_VINT_PENDING;
					seen_vint = true;
					frames++;
				}
				if (vdp->flags2 & FLAG2_HINT_PENDING) {
					ASSERT_EQ(vdp->pending_hint_start, hint_pred) << "line " << vdp->vcounter;
					// Collects the lines between the first and the second V-interrupt, which is
					// one full pass over the active lines.
					if (frames == 1) {
						hint_lines.push_back(vdp->vcounter);
					}
					vdp->flags2 &= ~FLAG2_HINT_PENDING;
					seen_hint = true;
				}
				// The pause flag dropping marks the NMI. nmi_pred then becomes 0xFFFFFFFF, which
				// stops further checks and tells the end of the test that the NMI was seen.
				if (paused && nmi_pred != 0xFFFFFFFF && !(vdp->flags2 & FLAG2_PAUSE)) {
					EXPECT_EQ(vdp->cycles, nmi_pred);
					EXPECT_EQ(vdp->vcounter, 0x1FF);
					nmi_pred = 0xFFFFFFFF;
				}
				// Until the event happens, the prediction made at every slot is
				// the same cycle.
				uint32_t v = vdp_next_vint(vdp), h = vdp_next_hint(vdp);
				if (!seen_vint) {
					ASSERT_EQ(v, vint_pred) << "slot " << (int)vdp->hslot << " line " << vdp->vcounter;
				}
				if (!seen_hint) {
					ASSERT_EQ(h, hint_pred) << "slot " << (int)vdp->hslot << " line " << vdp->vcounter;
				}
				// After an event the prediction moves on to the next one, so the new value is
				// taken over unchecked and becomes what the following slots must confirm.
				vint_pred = v;
				hint_pred = h;
			}
			EXPECT_EQ(nmi_pred, 0xFFFFFFFFu) << "the pause NMI line was seen";
			std::vector<uint32_t> want;
			if (counter <= vdp->inactive_start) {
				// The counter reloads after each interrupt, so the lines are counter + 1 apart: 7
				// gives 7, 15, 23 and so on. The line inactive_start itself still counts.
				for (uint32_t line = counter; line <= vdp->inactive_start; line += counter + 1) {
					want.push_back(line);
				}
			}
			EXPECT_EQ(hint_lines, want);
			if (counter > vdp->inactive_start) {
				ASSERT_EQ(vdp->state, VDP_STATE_INACTIVE);
				EXPECT_EQ(vdp_next_hint(vdp), 0xFFFFFFFFu);
			}
			vdp_free(vdp);
		}
	}
}

// The line changes at slot 165, but the interrupt waits for slot 0. Since slots 0-164 take 2640 of
// the 3420 clocks, slot 0 begins 780 clocks after the change.
TEST(VdpTiming, VintRisesAtSlotZero780ClocksAfterTheLineChange)
{
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	while (vdp->vcounter != 224) {
		step_slot(vdp);
	}
	uint32_t change = vdp->cycles;
	EXPECT_EQ(vdp->hslot, 165);
	while (!(vdp->flags2 & FLAG2_VINT_PENDING)) {
		step_slot(vdp);
	}
	EXPECT_EQ(vdp->pending_vint_start - change, 780u);
	// The step that raised the interrupt has run slot 0, so the context already stands at slot 1.
	EXPECT_EQ(vdp->hslot, 1);
	vdp_free(vdp);
}

namespace {

// State that must not depend on how the run was cut into calls.
void expect_same_state(vdp_context const *a, vdp_context const *b)
{
	// The bytes from kdebug_buffer_size to the end of the struct are compared as they lie. A
	// member that may differ between equal runs, such as a pointer to a context's own memory, must
	// stand before it. The separate checks name the field that went wrong.
	size_t from = offsetof(vdp_context, kdebug_buffer_size);
	EXPECT_EQ(0, memcmp((uint8_t const *)a + from, (uint8_t const *)b + from, sizeof(vdp_context) - from));
	EXPECT_EQ(a->cycles, b->cycles);
	EXPECT_EQ(a->vcounter, b->vcounter);
	EXPECT_EQ(a->hslot, b->hslot);
	EXPECT_EQ(a->frame, b->frame);
}

struct split_case {
	char const *name;
	mode_case   mode;
	bool        display;
	// In Mode 4 there is no DMA, so there the flag asks for a burst of data port writes instead.
	bool        dma;
	bool        phony = false;   // no-output schedules
};

void prepare_split(vdp_context *vdp, split_case const &c)
{
	bool mode5 = c.mode.type == VDP_GENESIS;
	if (mode5) {
		set_reg(vdp, REG_MODE_1, 0x04 | BIT_HINT_EN);
		set_reg(vdp, REG_MODE_2, BIT_MODE_5 | BIT_DMA_ENABLE | BIT_VINT_EN | (c.display ? BIT_DISP_EN : 0));
		set_reg(vdp, REG_HINT, 3);
		if (c.dma) {
			// Six words, more than the FIFO's four entries, go to 0x4000, where the copy's source
			// begins. The copy of length 0x0400 to 0x8000 is thus started right behind queued
			// writes.
			command(vdp, 1, 0x4000);
			for (int i = 0; i < 6; i++) {
				vdp_data_port_write(vdp, 0x1000 + i);
			}
			set_reg(vdp, REG_DMALEN_L, 0x00);
			set_reg(vdp, REG_DMALEN_H, 0x04);
			set_reg(vdp, REG_DMASRC_L, 0x00);
			set_reg(vdp, REG_DMASRC_M, 0x40);
			set_reg(vdp, REG_DMASRC_H, DMA_TYPE_COPY);
			command(vdp, 0x30, 0x8000);
		}
	} else {
		vdp_control_port_write_pbc(vdp, 0x04 | BIT_HINT_EN);
		vdp_control_port_write_pbc(vdp, 0x80);
		vdp_control_port_write_pbc(vdp, c.display ? BIT_DISP_EN | BIT_VINT_EN : BIT_VINT_EN);
		vdp_control_port_write_pbc(vdp, 0x81);
		if (c.dma) {
			// Low address byte, then 0x40 for a VRAM write at address 0.
			vdp_control_port_write_pbc(vdp, 0x00);
			vdp_control_port_write_pbc(vdp, 0x40);
			for (int i = 0; i < 40; i++) {
				vdp_data_port_write_pbc(vdp, (uint8_t)i);
			}
		}
	}
}

} // namespace

// The same traffic is given to two contexts. One runs to the target in a single call, the other in
// random pieces, and both must end in the same state.
TEST(VdpTiming, OneCallFrameEqualsRandomSmallSteps)
{
	split_case const cases[] = {
		{"H40 NTSC display off, copy DMA", modes[0], false, true},
		{"H32 PAL display on, copy DMA", modes[3], true, true},
		{"H40 PAL display on", modes[2], true, false},
		{"Mode 4 NTSC display on, writes", modes[4], true, true},
		{"Mode 4 PAL display off", modes[5], false, false},
		{"H32 NTSC without output, copy DMA", modes[1], true, true, true},
		{"H40 PAL without output", modes[2], true, false, true},
	};
	std::mt19937 rng(12);
	for (split_case const &c : cases) {
		SCOPED_TRACE(c.name);
		vdp_context *a = make_mode(c.mode);
		vdp_context *b = make_mode(c.mode);
		if (c.phony) {
			// Both get the same value, so this member cannot make the two contexts differ by
			// itself.
			a->phony_output = b->phony_output = a;
		}
		prepare_split(a, c);
		prepare_split(b, c);
		expect_same_state(a, b);
		// 626 lines are two PAL frames, or two NTSC frames and 102 lines. The extra 1,234 clocks
		// make the run end inside a line.
		uint32_t target = a->cycles + 2 * 313 * MCLKS_LINE + 1234;
		vdp_run_context_full(a, target);
		uint32_t t = b->cycles;
		while (t < target) {
			// Steps of 1 to 5,000 clocks range from less than a slot to more than a line. The
			// fixed seed repeats the same cuts on each run, and the clamp gives both contexts the
			// same last target.
			t += 1 + rng() % 5000;
			if (t > target) {
				t = target;
			}
			vdp_run_context_full(b, t);
		}
		expect_same_state(a, b);
		EXPECT_GE(a->frame, 1u);
		if (c.phony) {
			EXPECT_EQ(a->frame, 2u) << "one frame per entry into vertical blank";
		}
		vdp_free(a);
		vdp_free(b);
	}
}

// Blank lines show the backdrop; with a layer forced through the debug
// register, transparent pixels keep colour 0 instead.
TEST(VdpTiming, BlankLinesDrawBackdropOrForcedLayer)
{
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	// Colours 0 and 5 are set to different values, so the pixel tells which of them was drawn.
	write_cram_internal(vdp, 0, 0x000E);
	write_cram_internal(vdp, 5, 0x00E0);
	set_reg(vdp, REG_BG_COLOR, 5);
	auto run_to = [&](uint16_t line) {
		// Slot 100 comes before the line change at slot 165, so the line asked for is still the
		// current one when the pixel is read.
		while (vdp->vcounter != line || vdp->hslot != 100) {
			step_slot(vdp);
		}
	};
	run_to(100);
	ASSERT_NE(vdp->output, nullptr);
	EXPECT_EQ(vdp->output[100], vdp->colors[5]);
	vdp_test_port_select(vdp, 0x0000);
	vdp_test_port_write(vdp, 0x0080);
	run_to(101);
	EXPECT_EQ(vdp->output[100], vdp->colors[0]);
	vdp_free(vdp);
}

namespace {

std::vector<unsigned> presented_widths;

void record_frame(void const *, unsigned width, unsigned, size_t)
{
	presented_widths.push_back(width);
}

} // namespace

// Each step of the frame counter must bring one call of the video callback, with the width of the
// chosen mode.
TEST(VdpTiming, FramesReachTheHostWithTheirWidth)
{
	retro_set_video_refresh(record_frame);
	for (bool h40 : {true, false}) {
		presented_widths.clear();
		vdp_context *vdp = make_vdp(VDP_GENESIS, false, h40);
		set_reg(vdp, REG_MODE_2, BIT_MODE_5 | BIT_DISP_EN);
		uint32_t frames = vdp->frame;
		vdp_run_context_full(vdp, vdp->cycles + 4 * 262 * MCLKS_LINE);
		// The run starts at an arbitrary point of a frame, so four frames of time promise at least
		// three frame ends.
		EXPECT_GE(vdp->frame - frames, 3u);
		ASSERT_EQ(presented_widths.size(), vdp->frame - frames);
		// 27 columns more than the 320 or 256 pixels of the active picture.
		EXPECT_EQ(presented_widths.back(), h40 ? 347u : 283u);
		vdp_free(vdp);
	}
	retro_set_video_refresh(nullptr);
}

TEST(VdpTiming, StatusWordAndHvCounterAtChosenPoints)
{
	vdp_context *fresh = init_vdp_context_int(0, 0, VDP_GENESIS);
	// 0x200 is the empty FIFO and 0x008 vertical blank. The PAL context below adds bit 0.
	EXPECT_EQ(vdp_status(fresh), 0x208) << "FIFO empty, vertical blank";
	vdp_free(fresh);
	fresh = init_vdp_context_int(1, 0, VDP_GENESIS);
	EXPECT_EQ(vdp_status(fresh), 0x209);
	vdp_free(fresh);

	system_header sys = {};
	// Of 0xA5FF only the top six bits may show, which gives 0xA400. The low ten bits are the VDP's
	// own.
	sys.get_open_bus_value = [](system_header *) -> uint16_t { return 0xA5FF; };
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	vdp->system = &sys;
	set_reg(vdp, REG_MODE_2, BIT_MODE_5 | BIT_DISP_EN);
	while (vdp->vcounter != 0x10 || vdp->hslot != 0x50) {
		step_slot(vdp);
	}
	EXPECT_EQ(vdp_hv_counter_read(vdp), 0x1050);
	EXPECT_EQ(vdp_status(vdp), 0xA400 | 0x200) << "open bus bits 10-15, active display";
	set_reg(vdp, REG_MODE_1, 0x04 | BIT_HVC_LATCH);
	// Slot 179 lies past the line change, so the live counter (0x11, 0xB3) differs in both bytes
	// from the latched 0x1050.
	while (vdp->hslot != 179) {
		step_slot(vdp);
	}
	EXPECT_EQ(vdp_hv_counter_read(vdp), 0x1050) << "latched";
	EXPECT_EQ(vdp_status(vdp) & 4, 4) << "horizontal blank";
	set_reg(vdp, REG_MODE_1, 0x04);
	EXPECT_EQ(vdp_hv_counter_read(vdp), 0x11B3) << "the line changed at slot 165";
	for (int i = 0; i < 4; i++) {
		step_slot(vdp);
	}
	EXPECT_EQ(vdp->hslot, 229) << "the counter jumps over 0xB7-0xE4";
	while (vdp->vcounter != 225) {
		step_slot(vdp);
	}
	// Bit 7 shows although register 1 has not enabled the interrupt. It is enabled before the
	// acknowledge that must clear the bit.
	EXPECT_EQ(vdp_status(vdp) & 0x88, 0x88) << "V-interrupt pending, vertical blank";
	set_reg(vdp, REG_MODE_2, BIT_MODE_5 | BIT_DISP_EN | BIT_VINT_EN);
	vdp_int_ack(vdp);
	EXPECT_EQ(vdp_status(vdp) & 0x80, 0);

	// V byte forms by interlace mode.
	struct {
		uint8_t  reg12;
		uint16_t vcounter;
		uint8_t  v;
	} const forms[] = {
		{0x00, 0x1E5, 0xE5},
		{0x02, 0x1E5, 0xE5},   // (0xE4) | bit 8
		{0x02, 0x0E4, 0xE4},
		{0x06, 0x0E5, 0xCB},   // (0x1CA | bit 7) & 0xFF
		{0x06, 0x1FF, 0xFF},
	};
	for (auto const &f : forms) {
		// The counter is set directly, with the latch off since the step above. In double
		// interlace it is doubled and its ninth bit moves to bit 0: 0x1FF becomes 0x3FE, then 0xFE
		// | 1 = 0xFF.
		set_reg(vdp, REG_MODE_4, BIT_H40 | f.reg12);
		vdp->vcounter = f.vcounter;
		EXPECT_EQ(vdp_hv_counter_read(vdp) >> 8, f.v) << std::hex << f.vcounter;
	}
	vdp_free(vdp);

	// A control-port read drops a half-written command.
	vdp = make_vdp(VDP_GENESIS, false, true);
	// The top bits 01 make this the first word of a command, not a register write (10), so the
	// port waits for a second word.
	vdp_control_port_write(vdp, 0x4000, 0);
	EXPECT_TRUE(vdp->flags & FLAG_PENDING);
	vdp_control_port_read(vdp);
	EXPECT_FALSE(vdp->flags & FLAG_PENDING);
	vdp_free(vdp);
}

TEST(VdpTiming, InterlaceFieldAlternatesEachFrame)
{
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	set_reg(vdp, REG_MODE_4, BIT_H40 | BIT_INTERLACE);
	std::vector<int> odd;
	for (int frame = 0; frame < 4; frame++) {
		while (vdp->vcounter != 100) {
			step_slot(vdp);
		}
		odd.push_back((vdp_status(vdp) >> 4) & 1);
		while (vdp->vcounter == 100) {
			step_slot(vdp);
		}
	}
	EXPECT_NE(odd[0], odd[1]);
	EXPECT_EQ(odd[0], odd[2]);
	EXPECT_NE(odd[2], odd[3]);
	vdp_free(vdp);
}

// Times later than the deduction move back by it, and an earlier one stops at 0: 500 - 80000 would
// wrap to a time far in the future.
TEST(VdpTiming, AdjustCyclesRebasesWithoutWrapping)
{
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	vdp_run_context_full(vdp, 100000);
	vdp->pending_vint_start = 500;
	vdp->pending_hint_start = 90000;
	vdp->read_start_cycle = 99000;
	command(vdp, 1, 0);
	// Queues an entry whose time can be checked. fifo_read may be -1, so it is an index to use
	// here only because of this write.
	vdp_data_port_write(vdp, 1);
	uint32_t queued = vdp->fifo[vdp->fifo_read].cycle;
	uint32_t cycles = vdp->cycles;
	vdp_adjust_cycles(vdp, 80000);
	EXPECT_EQ(vdp->cycles, cycles - 80000);
	EXPECT_EQ(vdp->pending_vint_start, 0u);
	EXPECT_EQ(vdp->pending_hint_start, 10000u);
	EXPECT_EQ(vdp->read_start_cycle, 19000u);
	EXPECT_EQ(vdp->fifo[vdp->fifo_read].cycle, queued - 80000);
	vdp_free(vdp);
}

TEST(VdpTiming, ReleaseAndReacquireFramebuffer)
{
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	vdp_release_framebuffer(vdp);
	EXPECT_EQ(vdp->fb, nullptr);
	EXPECT_EQ(vdp->output, nullptr);
	vdp_release_framebuffer(vdp);   // nothing to release: no effect
	vdp->output_lines = 0;
	vdp_reacquire_framebuffer(vdp);
	EXPECT_EQ(vdp->output, nullptr) << "right after a frame end nothing is drawn";
	vdp->output_lines = 20;
	vdp_reacquire_framebuffer(vdp);
	ASSERT_NE(vdp->fb, nullptr);
	// With 20 lines counted the current row is the twentieth, at index 19. The pitch is in bytes,
	// hence the cast before the sum.
	EXPECT_EQ(vdp->output, (uint32_t *)((uint8_t *)vdp->fb + 19 * vdp->output_pitch));
	vdp_free(vdp);
}

// Random register, port and timing traffic on every type, under the
// sanitizers: nothing may read or write out of bounds or hang.
TEST(VdpTiming, FuzzedRegisterAndPortTraffic)
{
	// The fixed seed makes a failure repeatable. Each operation draws one number: its remainder by
	// 12 picks the case and its higher bits give the operands.
	std::mt19937 rng(0xC0FFEE);
	system_header sys = {};
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	for (uint8_t type : {VDP_GENESIS, VDP_GAMEGEAR, VDP_SMS2, VDP_SMS1, VDP_TMS9918A}) {
		for (int round = 0; round < 6; round++) {
			vdp_context *vdp = init_vdp_context(rng() & 1, rng() & 1, type);
			vdp->system = &sys;
			for (int op = 0; op < 3000; op++) {
				uint32_t r = rng();
				switch (r % 12) {
				case 0: case 1: {
					uint8_t reg = (r >> 8) % 32;
					uint8_t value = r >> 16;
					if (reg == REG_DMALEN_H || reg == REG_DMALEN_L) {
						value &= 0x0F;   // keep DMAs short enough for a quick test
					}
					set_reg(vdp, reg, value);
					break;
				}
				case 2:
					// A true result means that the command started a DMA, which is then given up
					// to 200,000 clocks to finish.
					if (vdp_control_port_write(vdp, r >> 8, vdp->cycles)) {
						vdp_run_dma_done(vdp, vdp->cycles + 200000);
					}
					break;
				case 3:
					vdp_data_port_write(vdp, r >> 8);
					break;
				case 4:
					vdp_control_port_write_pbc(vdp, r >> 8);
					break;
				case 5:
					vdp_data_port_write_pbc(vdp, r >> 8);
					break;
				case 6: {
					uint8_t code = vdp->cd & 0xF;
					// The word read is made only with one of the read codes and with no DMA
					// running. The byte-wide read below is made in any state.
					if (!(vdp->cd & 1) && (code == 0 || code == 4 || code == 8 || code == 0xC) &&
					    !(vdp->flags & FLAG_DMA_RUN)) {
						uint32_t cpu = vdp->cycles + (r >> 24);
						vdp_data_port_read(vdp, &cpu, 7);
					}
					vdp_data_port_read_pbc(vdp);
					break;
				}
				case 7:
					vdp_control_port_read(vdp);
					vdp_hv_counter_read(vdp);
					vdp_next_hint(vdp);
					vdp_next_vint(vdp);
					vdp_next_nmi(vdp);
					break;
				case 8:
					vdp_test_port_select(vdp, r >> 8);
					vdp_test_port_write(vdp, r >> 16);
					break;
				case 9:
					vdp_latch_hv(vdp);
					vdp_int_ack(vdp);
					if (r & 0x100) {
						vdp_pbc_pause(vdp);
					}
					break;
				default:
					vdp_run_context(vdp, vdp->cycles + (r >> 8) % 20000);
					break;
				}
				// Checked after each operation, so a failure points at the one that caused it. -1
				// is allowed for the read index only.
				ASSERT_GE(vdp->fifo_read, -1);
				ASSERT_LT(vdp->fifo_read, 4);
				ASSERT_GE(vdp->fifo_write, 0);
				ASSERT_LT(vdp->fifo_write, 4);
				ASSERT_LE(vdp->vcounter, 0x1FF);
			}
			if (vdp->cycles > 0x80000000u) {
				vdp_adjust_cycles(vdp, 0x40000000u);
			}
			vdp_free(vdp);
		}
	}
	testing::internal::GetCapturedStdout();
	testing::internal::GetCapturedStderr();
}
