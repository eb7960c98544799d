// The Sega CD's time and state: clock conversion, the stopwatch and timer
// of a halted sub CPU, the choice of its next interrupt, the acknowledge
// cost, the rebase, a running machine saved and restored against one that
// went on (its sub CPU held, or waiting in a STOP the main CPU wrote over),
// and backup RAM kept across an unload. Component: segacd tests.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/test_support.h"
#include "core/config.h"
#include "core/libretro.h"
#include "core/saves.h"
#include "core/tern.h"
#include "core/serialize.h"
#include "core/util.h"
#include "genesis/genesis_state.h"
#include "sound/psg.h"
#include "segacd/segacd_fixture.h"
#include "segacd/segacd_internal.h"

namespace {

class ScdSched : public SegaCdTest {
protected:
	void SetUp() override { ASSERT_TRUE(load()); }
	// The machine's own state of the running machine (its serialize slot).
	std::vector<uint8_t> snapshot()
	{
		size_t size = 0;
		uint8_t *data = gen->header.serialize(&gen->header, &size);
		std::vector<uint8_t> state(data, data + size);
		free(data);
		return state;
	}
};

TEST_F(ScdSched, MainCyclesConvertToFiftyMegahertz)
{
	EXPECT_EQ(gen_cycle_to_scd(gen->master_clock, gen), 50000000u);
	EXPECT_EQ(gen_cycle_to_scd(1, gen), 0u);
	EXPECT_EQ(gen_cycle_to_scd(0xFFFFFFFF, gen), uint32_t(0xFFFFFFFFull * 50000000 / gen->master_clock));
}

TEST_F(ScdSched, SpeedReachesTheSegaCdAndStaysThroughAConfigUpdate)
{
	frames(2);
	gen->header.set_speed_percent(&gen->header, 150);
	EXPECT_EQ(cd->speed_percent, 150u);
	// The side ran up to the machine's sound time before the change.
	EXPECT_GE(cd->sub_m68k->current_cycle, gen_cycle_to_scd(gen->psg->current_cycle, gen) - 8);
	gen->header.config_updated(&gen->header);
	EXPECT_EQ(cd->speed_percent, 150u);
	frames(60);
	EXPECT_EQ(work_ram(0x18), 0xC0DE);
}

TEST_F(ScdSched, HaltedSubCpuStillRunsItsTimers)
{
	ASSERT_TRUE(cd->busreq);
	sub16(0xFF8030, 0x0001);               // reload 1
	scd_run(cd, SCD_TIMER_TICK);           // tick 1 loads the counter
	EXPECT_EQ(cd->timer_pending, 0);
	EXPECT_EQ(cd->sub_m68k->current_cycle, uint32_t(SCD_TIMER_TICK));
	scd_run(cd, 2 * SCD_TIMER_TICK);       // tick 2 reaches 0
	EXPECT_EQ(cd->timer_pending, 1);
	cd->timer_pending = 0;
	scd_run(cd, 3 * SCD_TIMER_TICK);
	EXPECT_EQ(cd->timer_pending, 0);
	scd_run(cd, 4 * SCD_TIMER_TICK);
	EXPECT_EQ(cd->timer_pending, 1);
	EXPECT_EQ(sub16(0xFF800C), 4);         // the stopwatch counted the same ticks
	cd->gate_regs[6] = 0xFFF;
	scd_run(cd, 5 * SCD_TIMER_TICK);
	EXPECT_EQ(sub16(0xFF800C), 0);         // and wraps at 12 bits
	// The drive and the PCM were brought along too.
	EXPECT_EQ(cd->pcm.current_cycle >= 5u * SCD_TIMER_TICK, true);
	EXPECT_GE(cd->cdc.cycle, 5u * SCD_TIMER_TICK);
}

TEST_F(ScdSched, NextInterruptFollowsMaskEnablesAndTime)
{
	m68k_context *sub = cd->sub_m68k;
	sub->current_cycle = 1000;
	sub->sync_cycle = 100000;
	cd->gate_regs[25] = 0x7E;              // every level enabled
	cd->int2_cycle = 5000;
	cd->graphics_int_cycle = 5000;         // same time as level 2: the higher level wins
	struct {
		uint8_t  mask;
		uint32_t drive_int;
		uint32_t want_cycle, want_num;
	} const cases[] = {
		{0, SCD_NO_CYCLE, 5000, 2},
		{1, SCD_NO_CYCLE, 5000, 2},
		{2, SCD_NO_CYCLE, SCD_NO_CYCLE, 0},
		{0, 4000, 4000, 4},
		{3, 4000, 4000, 4},
		{4, 4000, SCD_NO_CYCLE, 0},
		{5, 4000, SCD_NO_CYCLE, 0},
	};
	for (auto const &c : cases) {
		sub->status = uint8_t(0x20 | c.mask);
		cd->cdd.drive_int_cycle = c.drive_int;
		cd->cdd.drive_int_pending = 0;
		cd->cdd.subcode_int_cycle = SCD_NO_CYCLE;
		scd_calculate_target(cd);
		EXPECT_EQ(sub->int_cycle, c.want_cycle) << int(c.mask);
		if (c.want_num) {
			EXPECT_EQ(sub->int_num, c.want_num) << int(c.mask);
			EXPECT_EQ(sub->target_cycle, c.want_cycle);
		} else {
			EXPECT_EQ(sub->target_cycle, sub->sync_cycle);
		}
	}
	// Mask 5 leaves only the subcode interrupt; mask 6 not even that.
	cd->cdd.subcode_int_pending = 1;
	sub->status = 0x25;
	scd_calculate_target(cd);
	EXPECT_EQ(sub->int_num, 6u);
	EXPECT_EQ(sub->int_cycle, 1000u);
	sub->status = 0x26;
	scd_calculate_target(cd);
	EXPECT_EQ(sub->int_cycle, SCD_NO_CYCLE);
	// A disabled level is never chosen.
	cd->gate_regs[25] = 0x3E;
	sub->status = 0x20;
	scd_calculate_target(cd);
	EXPECT_NE(sub->int_num, 6u);
}

TEST_F(ScdSched, AcknowledgeCostsFiveToFourteenCycles)
{
	m68k_context *sub = cd->sub_m68k;
	for (uint32_t at : {4000u, 4004u, 4036u}) {
		sub->current_cycle = at;
		sub->int_pending = 3;
		cd->timer_pending = 1;
		scd_int_ack(sub);
		EXPECT_EQ(sub->current_cycle, at + (at / 4) % 10 + 5) << at;
		EXPECT_EQ(cd->timer_pending, 0);
	}
}

TEST_F(ScdSched, RebaseKeepsTimesApartAndUnsetTimesUnset)
{
	uint32_t d = gen_cycle_to_scd(1000000, gen);
	m68k_context *sub = cd->sub_m68k;
	sub->current_cycle = d + 500;
	cd->stopwatch_cycle = d + 100;
	cd->int2_cycle = 10;                   // behind the rebase: clamped to 0
	cd->periph_reset_cycle = d;            // reached: dropped
	cd->graphics_int_cycle = SCD_NO_CYCLE;
	cd->refresh_cycle = d + 7;
	scd_adjust_cycle(cd, 1000000);
	EXPECT_EQ(sub->current_cycle, 500u);
	EXPECT_EQ(cd->stopwatch_cycle, 100u);
	EXPECT_EQ(cd->int2_cycle, 0u);
	EXPECT_EQ(cd->periph_reset_cycle, SCD_NO_CYCLE);
	EXPECT_EQ(cd->graphics_int_cycle, SCD_NO_CYCLE);
	EXPECT_EQ(cd->refresh_cycle, 7u);
}

// Section ids of a run of sections.
std::vector<uint16_t> section_ids(uint8_t const *data, size_t size)
{
	std::vector<uint16_t> ids;
	for (size_t at = 0; at + SECTION_HEADER_SIZE <= size;) {
		ids.push_back(uint16_t(data[at] << 8 | data[at + 1]));
		uint32_t len = uint32_t(data[at + 2]) << 24 | data[at + 3] << 16 | data[at + 4] << 8 | data[at + 5];
		at += SECTION_HEADER_SIZE + len;
	}
	return ids;
}

TEST_F(ScdSched, EventLogFormHoldsOnlyThePcmAndFader)
{
	serialize_buffer buf;
	init_serialize(&buf);
	segacd_serialize(cd, &buf, 0);
	EXPECT_EQ(section_ids(buf.data, buf.size), (std::vector<uint16_t>{SECTION_RF5C164, SECTION_CDD_FADER}));
	free(buf.data);
	init_serialize(&buf);
	segacd_serialize(cd, &buf, 1);
	EXPECT_EQ(section_ids(buf.data, buf.size),
	          (std::vector<uint16_t>{SECTION_SUB_68000, SECTION_GATE_ARRAY, SECTION_CDD_MCU, SECTION_LC8951,
	                                 SECTION_RF5C164, SECTION_CDD_FADER, SECTION_CDROM}));
	free(buf.data);
}

TEST_F(ScdSched, RestoredStateRunsOnLikeTheMachineThatWentOn)
{
	// Stop while the sub CPU is mid-way through the drive commands.
	frames(12);
	ASSERT_EQ(work_ram(0x18), 0);
	ASSERT_FALSE(cd->busreq);
	std::vector<uint8_t> state = snapshot();
	ASSERT_FALSE(state.empty());
	frames(50);
	ASSERT_EQ(work_ram(0x18), 0xC0DE);
	std::vector<uint16_t> went_on(gen->work_ram, gen->work_ram + 16);
	std::vector<uint8_t> word_ram(cd->word_ram, cd->word_ram + 16);

	gen->header.deserialize(&gen->header, state.data(), state.size());
	EXPECT_EQ(work_ram(0x18), 0);
	EXPECT_EQ(cd->busreq, 0);
	frames(50);
	EXPECT_EQ(work_ram(0x18), 0xC0DE);
	// Backup RAM (internal and cartridge) is no part of a state: the
	// restored run finds what the first run left there.
	EXPECT_EQ(work_ram(0x0E), 0x5AA5);
	EXPECT_EQ(work_ram(0x1A), 0xC33C);
	went_on[7]  = 0x5AA5;
	went_on[13] = 0xC33C;
	EXPECT_EQ(std::vector<uint16_t>(gen->work_ram, gen->work_ram + 16), went_on);
	EXPECT_EQ(std::vector<uint8_t>(cd->word_ram, cd->word_ram + 16), word_ram);
}

TEST_F(ScdSched, DamagedGateArraySectionLeavesTheMachineAlone)
{
	frames(12);
	std::vector<uint8_t> state = snapshot();
	size_t at = 0;
	bool found = false;
	uint8_t const *d = state.data();
	for (size_t p = 0; p + SECTION_HEADER_SIZE <= state.size();) {
		uint16_t id = uint16_t(d[p] << 8 | d[p + 1]);
		uint32_t len = uint32_t(d[p + 2]) << 24 | d[p + 3] << 16 | d[p + 4] << 8 | d[p + 5];
		if (id == SECTION_GATE_ARRAY) {
			at = p;
			found = true;
			break;
		}
		p += SECTION_HEADER_SIZE + len;
	}
	ASSERT_TRUE(found);
	// The section's length stays whole, its payload ends early: cut the
	// length field down to 1,000 bytes of it.
	std::vector<uint8_t> cut(state.begin(), state.begin() + at + SECTION_HEADER_SIZE + 1000);
	cut[at + 2] = 0;
	cut[at + 3] = 0;
	cut[at + 4] = 1000 >> 8;
	cut[at + 5] = 1000 & 0xFF;
	frames(3);
	std::vector<uint16_t> regs(cd->gate_regs, cd->gate_regs + SCD_GATE_REGS);
	std::vector<uint8_t> prg(cd->prg_ram, cd->prg_ram + 0x1000);
	gen->header.deserialize(&gen->header, cut.data(), cut.size());
	EXPECT_EQ(std::vector<uint16_t>(cd->gate_regs, cd->gate_regs + SCD_GATE_REGS), regs);
	EXPECT_EQ(std::vector<uint8_t>(cd->prg_ram, cd->prg_ram + 0x1000), prg);
	frames(50);
	EXPECT_EQ(work_ram(0x18), 0xC0DE);
}

// A sub CPU held after an instruction begun at the very cycle it stands at
// now, or more than an instruction's run before, would leave a slice that
// never resumes it: a state offered with it is refused. The machine's own
// snapshot goes back in with it (an instruction can end on a sync without
// a cycle more, a last pass can run past the limit): its sub CPU was held so.
TEST_F(ScdSched, HeldSubCpuIsRefusedInAStateButNotInTheMachinesOwnSnapshot)
{
	enum { SUB_CYCLE = 74, SUB_HELD = 1 };
	frames(12);
	std::vector<uint8_t> state = snapshot();
	size_t sub = test_section_at(state, SECTION_SUB_68000) + SECTION_HEADER_SIZE;
	size_t gate = test_section_at(state, SECTION_GATE_ARRAY);
	ASSERT_LT(gate, state.size());
	// The section ends with the sub CPU's schedule: ..., held_from, flags.
	size_t end = gate + SECTION_HEADER_SIZE + read_be_32(&state[gate + 2]);
	uint32_t cycle = read_be_32(&state[sub + SUB_CYCLE]);
	for (int i = 0; i < 4; i++) {
		state[end - 5 + i] = (uint8_t)(cycle >> (24 - 8 * i));
	}
	state[end - 1] = SUB_HELD;
	testing::internal::CaptureStderr();
	gen->header.deserialize(&gen->header, state.data(), state.size());
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("a sub 68000 held after an instruction begun at cycle"), std::string::npos) << err;
	EXPECT_NE(err.find("the machine goes on as it was"), std::string::npos) << err;
	deserialize_buffer buf;
	init_deserialize(&buf, state.data(), state.size());
	buf.report_shortage = 1;
	buf.trusted = 1;
	testing::internal::CaptureStderr();
	EXPECT_TRUE(genesis_deserialize(&buf, gen) && !buf.short_read);
	err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "");
	EXPECT_EQ(cd->sub_held, 1);
	frames(50);
	EXPECT_EQ(work_ram(0x18), 0xC0DE);
}

// The sub CPU waits in a STOP in PRG-RAM that the main CPU has since written
// a NOP over (scd_stop): the chip read its STOP long ago, so a state of the
// machine is one of a running machine like any other. Its state loads back;
// a damaged one offered then is refused and the machine goes on as it was;
// and once the main CPU raises its level-2 request the sub CPU goes on after
// its STOP, frame for frame as in the run that never loaded a state. A
// refusal whose way back is refused too ends the process, so the steps run
// in a child bounded in time.
class ScdStoppedSub : public ScdSched {
protected:
	void SetUp() override {}
	enum : uint16_t { NOP = 0x4E71, WENT_ON = 0x600D };
	enum : uint32_t { FRAME_LIMIT = 60, SUB_PC = 68 };

	// Per frame a hash of the picture, the main CPU's marks and the gate
	// array's registers (the sub CPU's status words among them).
	std::vector<uint64_t> play(int n)
	{
		std::vector<uint64_t> seen;
		for (int i = 0; i < n; i++) {
			frames(1);
			uint64_t hash = scd_fnv(fe.hashes.empty() ? 0 : fe.hashes.back(), gen->work_ram, 8);
			seen.push_back(scd_fnv(hash, cd->gate_regs, sizeof(cd->gate_regs)));
		}
		return seen;
	}
	std::string steps()
	{
		std::vector<uint8_t> bios = test_program("scd_stop");
		if (bios.empty() || !load(bios)) {
			return "the BIOS did not load";
		}
		for (uint32_t i = 0; i < FRAME_LIMIT && !work_ram(0); i++) {
			frames(1);
		}
		uint32_t stop = m68k_stopped_at(cd->sub_m68k);
		if (!work_ram(0) || stop == M68K_NOT_STOPPED || sub16(stop) != NOP || work_ram(4)) {
			return "the sub CPU does not wait in its STOP with a NOP over it";
		}
		std::vector<uint8_t> state = snapshot();
		std::vector<uint8_t> damaged = state;
		size_t pc = test_section_at(damaged, SECTION_SUB_68000) + SECTION_HEADER_SIZE + SUB_PC;
		if (pc + 4 > damaged.size()) {
			return "the state holds no sub 68000";
		}
		damaged[pc + 3] |= 1;
		std::vector<uint64_t> went_on = play(40);
		if (work_ram(4) != WENT_ON || main16(0xA12024) != 1) {
			return "the sub CPU did not go on after its STOP once woken";
		}
		testing::internal::CaptureStderr();
		gen->header.deserialize(&gen->header, state.data(), state.size());
		std::string err = testing::internal::GetCapturedStderr();
		if (err.find("not loaded") != std::string::npos || m68k_stopped_at(cd->sub_m68k) != stop || work_ram(4)) {
			return "the state was not loaded: " + err;
		}
		testing::internal::CaptureStderr();
		gen->header.deserialize(&gen->header, damaged.data(), damaged.size());
		err = testing::internal::GetCapturedStderr();
		if (err.find("an odd sub 68000 program counter") == std::string::npos
		    || err.find("the machine goes on as it was") == std::string::npos) {
			return "the damaged state was not refused: " + err;
		}
		if (m68k_stopped_at(cd->sub_m68k) != stop) {
			return "the refusal did not leave the sub CPU waiting";
		}
		std::vector<uint64_t> loaded = play(40);
		for (size_t i = 0; i < went_on.size(); i++) {
			if (loaded[i] != went_on[i]) {
				return "frame " + std::to_string(i) + " after the load differs from the run without it";
			}
		}
		return "";
	}
};

TEST_F(ScdStoppedSub, StateLoadsBackAndTheSubCpuGoesOnAfterItsStop)
{
	EXPECT_EQ(test_steps_in_child([&] { return steps(); }, 60), "");
}

class ScdBram : public SegaCdTest {
protected:
	void attach_saves()
	{
		gen->header.save_dir = strdup(dir.c_str());
		gen->header.load_save(&gen->header);
	}
};

TEST_F(ScdBram, BackupRamSurvivesUnloadAndReload)
{
	ASSERT_TRUE(load());
	testing::internal::CaptureStdout();
	attach_saves();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out.find("Loaded internal BRAM"), std::string::npos);
	// No file: both are formatted.
	EXPECT_EQ(std::string((char const *)cd->bram + 0x2000 - 0x20, 11), "SEGA_CD_ROM");
	ASSERT_NE(cd->bram_cart, nullptr);
	uint32_t cart_size = 8192u << cd->bram_cart_id;
	EXPECT_EQ(std::string((char const *)cd->bram_cart + cart_size - 0x10, 16), "RAM_CARTRIDGE___");
	frames(60);
	ASSERT_EQ(work_ram(0x18), 0xC0DE);
	EXPECT_EQ(work_ram(0x0E), 0x0000);      // what the program found
	testing::internal::CaptureStdout();
	gen->header.persist_save(&gen->header);
	saves_finish();
	out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Saved internal BRAM to " + dir + "/internal.bram"), std::string::npos) << out;
	EXPECT_NE(out.find("Saved BRAM cart to " + dir + "/cart.bram"), std::string::npos) << out;
	std::vector<uint8_t> file = test_read_file(dir + "/internal.bram");
	ASSERT_EQ(file.size(), 8192u);
	EXPECT_EQ(file[0], 0x5A);
	EXPECT_EQ(file[1], 0xA5);
	EXPECT_EQ(test_read_file(dir + "/cart.bram").size(), cart_size);
	std::string folder = dir;
	unload();

	ASSERT_TRUE(load({}, folder));
	testing::internal::CaptureStdout();
	attach_saves();
	out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Loaded internal BRAM from " + folder + "/internal.bram"), std::string::npos) << out;
	EXPECT_NE(out.find("Loaded BRAM cart from " + folder + "/cart.bram"), std::string::npos) << out;
	frames(60);
	ASSERT_EQ(work_ram(0x18), 0xC0DE);
	EXPECT_EQ(work_ram(0x0E), 0x5AA5);      // the first run's bytes came back
}

// The configured cartridge size for one test; the default comes back after.
struct cart_size_config {
	explicit cart_size_config(char const *id) { set(id); }
	~cart_size_config() { set("4"); }
	static void set(char const *id)
	{
		tern_val v;
		v.ptrval = strdup(id);   // the tree owns its values
		config = tern_insert_path(config, "system\0bram_cart_size_id\0", v, TVAL_PTR);
	}
};

TEST_F(ScdBram, CartFileSizeSetsTheCartridgeSize)
{
	struct {
		char const *configured;
		uint32_t    file_size;
		uint8_t     want_id;
	} const cases[] = {
		{"0", 20000, 2},     // larger than the configured 8 KB: a new buffer
		{"4", 20000, 2},     // smaller: 32 KB of the buffer in use
		{"1", 16384, 1},
		{"0", 0x100000, 7},  // the largest
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.configured + std::string(" ") + std::to_string(c.file_size));
		cart_size_config size(c.configured);
		std::string folder = test_temp_dir();
		std::vector<uint8_t> data(c.file_size, 0);
		data[c.file_size - 1 < 0x100000 ? c.file_size - 1 : 0xFFFFF] = 0x77;
		ASSERT_TRUE(test_write_file(folder + "/cart.bram", data.data(), data.size()));
		ASSERT_TRUE(load({}, folder));
		attach_saves();
		EXPECT_EQ(cd->bram_cart_id, c.want_id);
		EXPECT_EQ(cd->bram_cart[c.file_size - 1 < 0x100000 ? c.file_size - 1 : 0xFFFFF], 0x77);
		EXPECT_EQ(cd->bram_cart[(8192u << c.want_id) - 1], c.file_size >= (8192u << c.want_id) ? 0x77 : 0x00);
		unload();
	}
	// A file larger than the largest cartridge would be cut: it is kept
	// aside whole, and the configured cartridge starts formatted.
	{
		cart_size_config size("0");
		std::string folder = test_temp_dir();
		std::vector<uint8_t> data(0x300000, 0x77);
		ASSERT_TRUE(test_write_file(folder + "/cart.bram", data.data(), data.size()));
		ASSERT_TRUE(load({}, folder));
		testing::internal::CaptureStderr();
		attach_saves();
		std::string said = testing::internal::GetCapturedStderr();
		EXPECT_NE(said.find("BRAM cart file " + folder + "/cart.bram holds 3145728 bytes, not this game's 1048576: "
		                    "kept as " + folder + "/cart.bram.wrong-size"),
		          std::string::npos) << said;
		EXPECT_EQ(cd->bram_cart_id, 0);
		EXPECT_EQ(std::count(cd->bram_cart, cd->bram_cart + 0x2000, 0x77), 0);
		EXPECT_EQ(test_read_file(folder + "/cart.bram.wrong-size"), data);
		unload();
	}
	// "none" and ids out of range: no cartridge, and no file is read or written.
	for (char const *none : {"none", "8", "-1", "x"}) {
		cart_size_config size(none);
		ASSERT_TRUE(load());
		EXPECT_EQ(cd->bram_cart, nullptr) << none;
		EXPECT_EQ(cd->bram_cart_id, SCD_NO_BRAM_CART) << none;
		attach_saves();
		testing::internal::CaptureStdout();
		gen->header.persist_save(&gen->header);
		saves_finish();
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(out.find("BRAM cart"), std::string::npos) << out;
		unload();
	}
}

}  // namespace
