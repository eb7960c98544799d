// Save states of the Mega Drive family through the machine interface: a
// state taken at a frame and restored (in the same process and into a fresh
// load) runs on exactly as the machine it was taken from, frame for frame
// and chip for chip; a damaged state is refused and leaves the machine as it
// was. Covers the Mega Drive, the Sega CD (homemade BIOS reading the fixture
// disc's data sectors), the Pico (page sensor and fed speech chip) and the
// Copera (FM notes keyed on, PCM fed from the YMZ263B's interrupt, the
// speech chip fed from its own).
// Component: segacd tests.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "common/test_frontend.h"
#include "common/test_support.h"
#include "core/libretro.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/util.h"
#include "genesis/genesis.h"
#include "segacd/disc_fixture.h"
#include "segacd/segacd.h"
#include "segacd/segacd_fixture.h"
#include "sound/pico_pcm.h"
#include "sound/render_audio.h"
#include "sound/ym2612.h"
#include "sound/ymf262.h"
#include "sound/ymz263b.h"

namespace {

// One sound chip's source, read from where the test last left it. The
// resampler's phase belongs to the host, so it is carried beside the state.
struct chip_tap {
	audio_source *src;
	uint32_t      pos;
	uint64_t      fraction;
	int16_t       left, right;
};

uint64_t drain(chip_tap &tap)
{
	uint64_t hash = 1469598103934665603ull;
	uint32_t count = 0;
	for (; tap.pos != tap.src->buffer_pos; tap.pos = (tap.pos + 1) & tap.src->mask, count++) {
		hash = scd_fnv(hash, &tap.src->buffer[tap.pos], 2);
	}
	return scd_fnv(hash, &count, sizeof(count));
}

// What one frame gave: the picture, each chip's samples, and the machine's
// memories that the left-out fields showed up in (work RAM, the data
// controller's ring, the Copera's YMF262 registers: it makes no sound, and
// its VGM log goes on from them), and the 68000's clock at the frame's end
// (a refresh stall taken a few instructions off shows there first).
struct frame_record {
	uint64_t              picture;
	std::vector<uint64_t> chips;
	uint64_t              work_ram;
	uint64_t              cdc_ring;
	uint64_t              fm_regs;
	uint32_t              cycle;
	bool operator==(frame_record const &o) const
	{
		return picture == o.picture && chips == o.chips && work_ram == o.work_ram && cdc_ring == o.cdc_ring
		       && fm_regs == o.fm_regs && cycle == o.cycle;
	}
};

std::string describe(frame_record const &a, frame_record const &b)
{
	std::string what;
	if (a.picture != b.picture) {
		what += " picture";
	}
	for (size_t i = 0; i < a.chips.size() && i < b.chips.size(); i++) {
		if (a.chips[i] != b.chips[i]) {
			what += " chip" + std::to_string(i);
		}
	}
	if (a.work_ram != b.work_ram) {
		what += " work-RAM";
	}
	if (a.cdc_ring != b.cdc_ring) {
		what += " CDC-ring";
	}
	if (a.fm_regs != b.fm_regs) {
		what += " YMF262-registers";
	}
	if (a.cycle != b.cycle) {
		what += " 68000-clock (" + std::to_string(a.cycle) + " against " + std::to_string(b.cycle) + ")";
	}
	return what;
}

// The Pico cartridge at SR 0x2200 with the speech chip kept fed.
std::vector<uint8_t> pico_image()
{
	std::vector<uint8_t> image = test_program("pico_machine");
	scd_pico_speech_fed(image);
	return image;
}

struct machine_case {
	char const *name;
	uint32_t    type;          // expected system type
	uint32_t    save_at;       // frames run before the state
	uint32_t    run_on;        // frames compared after it
	// Input of frame `frame` (counted from the load): on the Pico, pages turn.
	void (*input)(system_header *sys, uint32_t frame);
	char const *bios = "scd_bios";   // the Sega CD's homemade BIOS program
};

void PrintTo(machine_case const &c, std::ostream *os)
{
	*os << c.name;
}

void no_input(system_header *, uint32_t) {}

// Pages forward every 7th frame, back every 11th: the sensor moves on both
// sides of the save point.
void turn_pages(system_header *sys, uint32_t frame)
{
	if (frame % 7 == 3) {
		sys->gamepad_down(sys, 1, BUTTON_C);
		sys->gamepad_up(sys, 1, BUTTON_C);
	}
	if (frame % 11 == 5) {
		sys->gamepad_down(sys, 1, BUTTON_Z);
		sys->gamepad_up(sys, 1, BUTTON_Z);
	}
}

class StateRestore : public ::testing::TestWithParam<machine_case> {
protected:
	test_frontend         fe;
	std::string           dir;
	std::string           image;
	genesis_context      *gen = nullptr;
	std::vector<chip_tap> taps;
	uint32_t              frame = 0;

	void TearDown() override { unload(); }

	void unload()
	{
		if (current_system) {
			retro_unload_game();
		}
		retro_deinit();
		gen = nullptr;
	}

	// Writes the case's image (and BIOS) once; each load reads them again.
	bool load()
	{
		machine_case const &c = GetParam();
		if (dir.empty()) {
			dir = test_temp_dir();
			if (c.type == SYSTEM_SEGACD) {
				if (!scd_write_bios(dir, test_program(c.bios))) {
					return false;
				}
				image = disc_fixture_write(dir).cue_bin;
			} else {
				std::vector<uint8_t> rom = c.type == SYSTEM_PICO     ? pico_image()
				                           : c.type == SYSTEM_COPERA ? test_program("copera_state")
				                                                     : test_program("genesis_demo");
				image = dir + "/image.bin";
				if (rom.empty() || !test_write_file(image, rom.data(), rom.size())) {
					return false;
				}
			}
		}
		fe.system_dir = dir;
		if (c.type == SYSTEM_PICO || c.type == SYSTEM_COPERA) {
			fe.options["korvane_system_type"] = c.type == SYSTEM_PICO ? "pico" : "copera";
		}
		if (!test_frontend_load(&fe, image) || !current_system || current_system->type != c.type) {
			return false;
		}
		gen = (genesis_context *)current_system;
		frame = 0;
		scd_trace_off();
		taps.clear();
		std::vector<audio_source *> sources = scd_sound_sources(&gen->header);
		for (audio_source *src : sources) {
			taps.push_back({src, src->buffer_pos, 0, 0, 0});
		}
		return true;
	}

	void run(uint32_t n)
	{
		for (uint32_t i = 0; i < n; i++) {
			GetParam().input(&gen->header, frame++);
			retro_run();
		}
	}

	std::vector<frame_record> record(uint32_t n)
	{
		std::vector<frame_record> out;
		for (uint32_t i = 0; i < n; i++) {
			size_t before = fe.hashes.size();
			run(1);
			EXPECT_EQ(fe.hashes.size(), before + 1);
			frame_record r;
			r.picture = fe.hashes.empty() ? 0 : fe.hashes.back();
			for (chip_tap &t : taps) {
				r.chips.push_back(drain(t));
			}
			r.work_ram = scd_fnv(0, gen->work_ram, GEN_WORK_RAM_WORDS * 2);
			r.cdc_ring = gen->segacd ? scd_fnv(0, gen->segacd->cdc.buffer, LC8951_BUFFER_SIZE) : 0;
			r.fm_regs = 0;
			if (gen->ymf262) {
				r.fm_regs = scd_fnv(scd_fnv(0, gen->ymf262->bank_regs, sizeof(gen->ymf262->bank_regs)),
				                gen->ymf262->low_regs, YMF_LOW_REGS);
			}
			r.cycle = gen->m68k->current_cycle;
			out.push_back(r);
		}
		return out;
	}

	std::vector<uint8_t> take_state() { return test_take_state(&gen->header); }

	// The state with the resampler phases of the moment it was taken.
	struct saved {
		std::vector<uint8_t>  state;
		std::vector<chip_tap> phases;
		uint32_t              frame;
	};
	saved save()
	{
		saved s{take_state(), taps, frame};
		// What the chips made up to their place in the state is not compared:
		// both runs start from there.
		for (size_t i = 0; i < taps.size(); i++) {
			chip_tap &t = s.phases[i];
			t.fraction = t.src->fraction;
			t.left = t.src->last_left;
			t.right = t.src->last_right;
			taps[i].pos = t.src->buffer_pos;
		}
		return s;
	}
	void restore(saved const &s)
	{
		std::vector<uint8_t> copy = s.state;
		gen->header.deserialize(&gen->header, copy.data(), copy.size());
		for (size_t i = 0; i < taps.size(); i++) {
			taps[i].src->fraction = s.phases[i].fraction;
			taps[i].src->last_left = s.phases[i].left;
			taps[i].src->last_right = s.phases[i].right;
			taps[i].pos = taps[i].src->buffer_pos;
		}
		frame = s.frame;
	}

	void expect_same(std::vector<frame_record> const &want, std::vector<frame_record> const &got, char const *how)
	{
		for (size_t i = 0; i < want.size() && i < got.size(); i++) {
			if (!(want[i] == got[i])) {
				ADD_FAILURE() << how << ": frame " << i << " after the restore differs:" << describe(want[i], got[i]);
				return;
			}
		}
		EXPECT_EQ(want.size(), got.size());
	}

	// The case's state, restored in the same process and into a fresh load,
	// runs on frame for frame as the machine it was taken from.
	void runs_on()
	{
		machine_case const &c = GetParam();
		ASSERT_TRUE(load());
		run(c.save_at);
		if (c.type == SYSTEM_COPERA) {
			// The program is busy: FIFO feeds, timer flags, FM retunes and
			// speech interrupts so far.
			auto word_long = [&](uint32_t at) {
				return (uint32_t)gen->work_ram[at / 2] << 16 | gen->work_ram[at / 2 + 1];
			};
			EXPECT_GT(word_long(0x08), 2 * c.save_at);
			EXPECT_GT(word_long(0x0C), c.save_at);
			EXPECT_GT(gen->work_ram[0x14 / 2], 8u);
			EXPECT_GT(word_long(0x18), 10 * c.save_at);
		}
		saved s = save();
		ASSERT_FALSE(s.state.empty());
		std::vector<frame_record> continued = record(c.run_on);

		restore(s);
		expect_same(continued, record(c.run_on), "same process");

		unload();
		ASSERT_TRUE(load());
		run(1);
		restore(s);
		expect_same(continued, record(c.run_on), "fresh load");
	}
};

TEST_P(StateRestore, RunsOnAsTheMachineItWasTakenFrom)
{
	runs_on();
}

// Where the sub CPU stands: the fields a restore must bring back for the
// run to go on as it did.
struct sub_cpu_record {
	uint32_t dregs[8], aregs[9];
	uint32_t cycle, main_cycle;
	uint32_t resume_address, boundary_address;
	uint8_t  status, inside;   // inside: stopped within an instruction
	bool operator==(sub_cpu_record const &) const = default;
};

sub_cpu_record sub_cpu_now(genesis_context *gen)
{
	m68k_context *sub = gen->segacd->sub_m68k;
	sub_cpu_record r;
	memcpy(r.dregs, sub->dregs, sizeof(r.dregs));
	memcpy(r.aregs, sub->aregs, sizeof(r.aregs));
	r.cycle = sub->current_cycle;
	r.main_cycle = gen->m68k->current_cycle;
	r.resume_address = gen->segacd->resume_address;
	r.boundary_address = sub->boundary_address;
	r.status = sub->status;
	r.inside = sub->stack_storage_count != 0;
	return r;
}

// The sub CPU polls the drive's registers while the drive plays the sine
// track: a frame ends with it stopped at any point of its loop, often inside
// an instruction that reads a register. States taken at several frames run
// on as the run that went on, picture and CD audio alike, and one frame
// after each the sub CPU stands exactly where it stood in that run.
class SegaCdAudioState : public StateRestore {
protected:
	// The frames after a restore, and where the sub CPU stands after the first.
	std::vector<frame_record> run_on(sub_cpu_record *sub)
	{
		std::vector<frame_record> frames = record(1);
		*sub = sub_cpu_now(gen);
		std::vector<frame_record> rest = record(GetParam().run_on - 1);
		frames.insert(frames.end(), rest.begin(), rest.end());
		return frames;
	}
};

TEST_P(SegaCdAudioState, SubCpuGoesOnFromWhereItStopped)
{
	machine_case const &c = GetParam();
	uint32_t const states = 8;
	ASSERT_TRUE(load());
	run(c.save_at);
	std::vector<saved> taken;
	std::vector<std::vector<frame_record>> continued(states);
	std::vector<sub_cpu_record> one_frame_on(states);
	bool sounding = false;
	for (uint32_t i = 0; i < states; i++) {
		ASSERT_EQ(gen->segacd->cdd.state, (uint32_t)CDD_PLAYING) << "state " << i << ": CD audio is not playing";
		taken.push_back(save());
		ASSERT_FALSE(taken.back().state.empty());
		continued[i] = run_on(&one_frame_on[i]);
		sounding |= (gen->segacd->fader.source->last_left | gen->segacd->fader.source->last_right) != 0;
	}
	EXPECT_TRUE(sounding) << "the sine track is not on the speakers";

	for (char const *how : {"same process", "fresh load"}) {
		if (!strcmp(how, "fresh load")) {
			unload();
			ASSERT_TRUE(load());
			run(1);
		}
		for (uint32_t i = 0; i < states; i++) {
			SCOPED_TRACE(std::string(how) + ", state " + std::to_string(i));
			restore(taken[i]);
			sub_cpu_record sub;
			std::vector<frame_record> got = run_on(&sub);
			sub_cpu_record const &want = one_frame_on[i];
			EXPECT_TRUE(sub == want) << "one frame on the sub CPU stands elsewhere: cycle " << sub.cycle << " for "
			                         << want.cycle << ", last sync at " << std::hex << sub.resume_address
			                         << " for " << want.resume_address;
			expect_same(continued[i], got, how);
		}
	}
}

machine_case const cd_audio[] = {
	{"SegaCdAudio", SYSTEM_SEGACD, 36, 12, no_input, "scd_cdda"},
};

INSTANTIATE_TEST_SUITE_P(Machines, SegaCdAudioState, ::testing::ValuesIn(cd_audio),
                         [](testing::TestParamInfo<machine_case> const &info) { return info.param.name; });

// Offsets in a 68000 section's payload; the YMZ263B's part of the Copera's.
enum {
	M68K_A7 = 60, M68K_SSP_OTHER = 64, M68K_PC = 68, M68K_SR = 72, M68K_INT_NUM = 82, M68K_INT_LATCH = 83,
	YMZ_STATE_SIZE = 328,
};

// The payload offset of the first section `id` of a state; 0 when none.
size_t section_payload(std::vector<uint8_t> const &state, uint16_t id)
{
	size_t pos = 0;
	while (pos + 6 <= state.size()) {
		uint32_t len = read_be_32(&state[pos + 2]);
		if (read_be_16(&state[pos]) == id) {
			return pos + 6;
		}
		pos += 6 + len;
	}
	return 0;
}

struct damage {
	char const *name;
	uint16_t    section;
	uint32_t    offset;
	uint32_t    value;
	uint8_t     bytes;        // 1, 2 or 4
	char const *message;
};

void put(std::vector<uint8_t> &state, size_t at, uint32_t value, uint8_t bytes)
{
	for (uint8_t i = 0; i < bytes; i++) {
		state[at + i] = (uint8_t)(value >> 8 * (bytes - 1 - i));
	}
}

// A field the machine could not go on from (it would run into I/O space or
// index past a table) refuses the state, and the machine goes on exactly as
// it would have without the attempt: the refusal's own snapshot takes it to
// its next instruction boundary, as taking a state does. A stack pointer a
// program can set (odd, in ROM) is no damage: the state loads, and a
// damaged one offered next is refused with the moved stack in the snapshot
// the machine goes back to.
TEST_P(StateRestore, DamagedFieldsAreRefusedAndTheMachineGoesOn)
{
	machine_case const &c = GetParam();
	damage const all[] = {
		{"PC in VDP space", SECTION_68000, M68K_PC, 0xC00000, 4, "68000 program counter outside memory it can run"},
		{"PC unmapped", SECTION_68000, M68K_PC, 0x900000, 4, "68000 program counter outside memory it can run"},
		{"odd PC", SECTION_68000, M68K_PC, 0x000201, 4, "an odd 68000 program counter"},
		{"odd stack loads", SECTION_68000, M68K_A7, 0xFFFE01, 4, nullptr},
		{"stack in ROM loads", SECTION_68000, M68K_A7, 0x000400, 4, nullptr},
		{"user stack odd in supervisor mode loads", SECTION_68000, M68K_SSP_OTHER, 0xFFFE01, 4, nullptr},
		{"interrupt level", SECTION_68000, M68K_INT_NUM, 9, 1, "a 68000 interrupt level"},
		{"interrupt latch", SECTION_68000, M68K_INT_LATCH, 0x40, 1, "a 68000 interrupt latch"},
		{"next sync far off", SECTION_BUS_ARBITER, 12, 0x7FFFFFFF, 4, "the 68000's next sync"},
		{"sub PC in gate array", SECTION_SUB_68000, M68K_PC, 0xFF8000, 4, "sub 68000 program counter outside"},
		{"sub stack odd loads", SECTION_SUB_68000, M68K_A7, 0x07FF01, 4, nullptr},
		{"sub stack in the gate array loads", SECTION_SUB_68000, M68K_A7, 0xFF8000, 4, nullptr},
		{"page sensor", SECTION_PICO, 0, 5, 1, "a Pico page sensor of 5"},
		{"speech step index", SECTION_PICO, 1 + 4 + 10 + 64 + 2, 200, 1, "a speech step index C8"},
		{"YMZ263B FIFO read index", SECTION_COPERA, 4 + 4 + YMZ_FIFO_SIZE, 0x80, 1, "a YMZ263B FIFO read index 80"},
		{"YMZ263B sample step count", SECTION_COPERA, YMZ_STATE_SIZE - 1, 0, 1, "a YMZ263B sample step count 0"},
		{"YMF262 register bank", SECTION_COPERA, YMZ_STATE_SIZE + 4 + 2 * YMF_BANK_REGS + YMF_LOW_REGS + 3, 2, 1,
		 "a YMF262 register bank 2"},
	};
	ASSERT_TRUE(load());
	run(c.save_at);
	saved good = save();
	ASSERT_EQ(good.state[6 + M68K_SR] & 0x20, 0x20) << "the cases take the program in supervisor mode";
	restore(good);
	take_state();
	std::vector<frame_record> undisturbed = record(3);
	uint32_t tried = 0;
	for (damage const &d : all) {
		size_t at = section_payload(good.state, d.section);
		if (!at) {
			continue;   // not a section of this machine
		}
		SCOPED_TRACE(d.name);
		tried++;
		std::vector<uint8_t> bad = good.state;
		put(bad, at + d.offset, d.value, d.bytes);
		restore(good);
		testing::internal::CaptureStderr();
		gen->header.deserialize(&gen->header, bad.data(), bad.size());
		std::string err = testing::internal::GetCapturedStderr();
		if (!d.message) {
			EXPECT_EQ(err.find("not loaded"), std::string::npos) << err;
			std::vector<uint8_t> odd_pc = good.state;
			put(odd_pc, section_payload(good.state, SECTION_68000) + M68K_PC, 0x000201, 4);
			testing::internal::CaptureStderr();
			gen->header.deserialize(&gen->header, odd_pc.data(), odd_pc.size());
			err = testing::internal::GetCapturedStderr();
			EXPECT_NE(err.find("an odd 68000 program counter"), std::string::npos) << err;
			EXPECT_NE(err.find("the machine goes on as it was"), std::string::npos) << err;
			continue;
		}
		EXPECT_NE(err.find(d.message), std::string::npos) << err;
		EXPECT_NE(err.find("the machine goes on as it was"), std::string::npos) << err;
		expect_same(undisturbed, record(3), d.name);
	}
	EXPECT_GE(tried, 8u);
}

// A damaged state can be accepted and still leave the 68000 where it never
// reaches an instruction boundary again, so that no state can be taken of
// the machine. Its own good state must still load and run on as it did
// after it was taken; a damaged state is then refused, and with no boundary
// to go back to the 68000 restarts from its reset vector, the rest of the
// machine as it was.
class StuckMachine : public StateRestore {};

TEST_P(StuckMachine, StillLoadsItsGoodState)
{
	machine_case const &c = GetParam();
	struct stuck {
		char const *name;
		uint32_t    pc;
		uint32_t    code[2];   // at work RAM offset 0xF000 when pc is 0xFFF000
	};
	// A 68000 waiting in a STOP, even with every interrupt masked, is held by
	// a state; one halted by a double fault reaches no place a state can hold.
	stuck const ways[] = {
		// MOVEA.L #0xFFF001,A7; ILLEGAL: the exception's stack frame faults.
		{"halted by a double fault", 0xFFF000, {0x2E7C00FF, 0xF0014AFC}},
	};
	ASSERT_TRUE(load());
	run(c.save_at);
	saved good = save();
	std::vector<frame_record> continued = record(c.run_on);
	size_t cpu = section_payload(good.state, SECTION_68000);
	size_t ram = section_payload(good.state, SECTION_MAIN_RAM);
	ASSERT_NE(cpu, 0u);
	ASSERT_NE(ram, 0u);
	for (stuck const &w : ways) {
		SCOPED_TRACE(w.name);
		std::vector<uint8_t> bad = good.state;
		put(bad, cpu + M68K_PC, w.pc, 4);
		put(bad, ram + 1 + 0xF000, w.code[0], 4);
		put(bad, ram + 1 + 0xF004, w.code[1], 4);
		auto make_stuck = [&] {
			std::vector<uint8_t> copy = bad;
			testing::internal::CaptureStderr();
			gen->header.deserialize(&gen->header, copy.data(), copy.size());
			std::string err = testing::internal::GetCapturedStderr();
			EXPECT_EQ(err.find("not loaded"), std::string::npos) << err;
			run(2);
			testing::internal::CaptureStderr();
			bool none = take_state().empty();
			testing::internal::GetCapturedStderr();
			return none;
		};
		ASSERT_TRUE(make_stuck()) << "the damaged state no longer leaves the 68000 without a boundary";

		testing::internal::CaptureStderr();
		restore(good);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(err.find("not loaded"), std::string::npos) << err;
		expect_same(continued, record(c.run_on), "good state into the stuck machine");

		ASSERT_TRUE(make_stuck());
		std::vector<uint8_t> refused = good.state;
		put(refused, cpu + M68K_PC, 0x000201, 4);
		testing::internal::CaptureStderr();
		gen->header.deserialize(&gen->header, refused.data(), refused.size());
		err = testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find("an odd 68000 program counter"), std::string::npos) << err;
		EXPECT_NE(err.find("restarts from its reset vector"), std::string::npos) << err;
		run(3);
		EXPECT_FALSE(take_state().empty()) << "the 68000 did not go on from its reset vector";
	}
}

machine_case const stuck_machines[] = {
	{"SegaCd", SYSTEM_SEGACD, 60, 12, no_input},
};

INSTANTIATE_TEST_SUITE_P(Machines, StuckMachine, ::testing::ValuesIn(stuck_machines),
                         [](testing::TestParamInfo<machine_case> const &info) { return info.param.name; });

// The Sega CD's frames fall while the sub CPU's program has the drive reading
// the data track with the controller descrambling into its ring: any state
// is taken partway through a sector. The Pico's state falls between page
// turns with its speech interrupt feeding the chip; the Copera's between
// the YMZ263B's FIFO and timer interrupts, with FM notes being retuned.
machine_case const machines[] = {
	{"MegaDrive", SYSTEM_GENESIS, 6, 20, no_input},
	{"MegaDriveLater", SYSTEM_GENESIS, 31, 12, no_input},
	{"SegaCd", SYSTEM_SEGACD, 60, 20, no_input},
	{"SegaCdLater", SYSTEM_SEGACD, 97, 12, no_input},
	{"Pico", SYSTEM_PICO, 20, 20, turn_pages},
	{"PicoLater", SYSTEM_PICO, 47, 12, turn_pages},
	{"Copera", SYSTEM_COPERA, 20, 20, no_input},
	{"CoperaLater", SYSTEM_COPERA, 43, 12, no_input},
};

// The 68000's next stop is not part of a state: a load works it out again.
// These frames' states fall where it shows: a chip's status read or
// interrupt comes before that stop, and a stop worked out otherwise moves a
// DRAM refresh stall onto other instructions, an interrupt two 68000 cycles
// and the FIFO feeds with it.
class CoperaFrames : public StateRestore {};

TEST_P(CoperaFrames, RunOnAsTheMachineTheyWereTakenFrom)
{
	runs_on();
}

machine_case const copera_frames[] = {
	{"Frame32", SYSTEM_COPERA, 32, 8, no_input},     // both sample chips' sound
	{"Frame172", SYSTEM_COPERA, 172, 8, no_input},   // the clock, after a YMZ263B status read
	{"Frame267", SYSTEM_COPERA, 267, 8, no_input},   // sound and an FM retune
};

INSTANTIATE_TEST_SUITE_P(Machines, CoperaFrames, ::testing::ValuesIn(copera_frames),
                         [](testing::TestParamInfo<machine_case> const &info) { return info.param.name; });

// A Copera state from before its chips were saved has no section of its
// own, nor the identity that came later: it is read as it was then, both chips keeping what they hold and
// going on from the state's time.
class OlderCoperaState : public StateRestore {};

TEST_P(OlderCoperaState, WithoutItsSectionKeepsTheChipsAsTheyWere)
{
	machine_case const &c = GetParam();
	ASSERT_TRUE(load());
	run(c.save_at);
	std::vector<uint8_t> state = take_state();
	uint64_t ram_at_save = scd_fnv(0, gen->work_ram, GEN_WORK_RAM_WORDS * 2);
	size_t at = section_payload(state, SECTION_COPERA);
	ASSERT_NE(at, 0u);
	state.erase(state.begin() + (at - 6), state.begin() + at + read_be_32(&state[at - 4]));
	ASSERT_EQ(section_payload(state, SECTION_COPERA), 0u);
	state.resize(test_identity_at(state));   // nor did it name its machine

	run(5);
	ymz263b_context ymz = *gen->ymz263b;
	ymf262_context ymf = *gen->ymf262;
	testing::internal::CaptureStderr();
	gen->header.deserialize(&gen->header, state.data(), state.size());
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err.find("State has"), std::string::npos) << err;
	EXPECT_EQ(scd_fnv(0, gen->work_ram, GEN_WORK_RAM_WORDS * 2), ram_at_save) << "the state was not applied";
	// The load's own snapshot runs the chips on to the next instruction
	// boundary, which moves the FIFO; the registers stay.
	EXPECT_EQ(gen->ymz263b->pcm[0].regs[0], ymz.pcm[0].regs[0]);
	EXPECT_EQ(memcmp(gen->ymz263b->regs, ymz.regs, sizeof(ymz.regs)), 0);
	EXPECT_EQ(memcmp(gen->ymf262->bank_regs, ymf.bank_regs, sizeof(ymf.bank_regs)), 0);
	EXPECT_EQ(gen->ymz263b->current_cycle, gen->m68k->current_cycle);
	EXPECT_EQ(gen->ymf262->current_cycle, gen->m68k->current_cycle);
	uint32_t feeds = gen->work_ram[4] << 16 | gen->work_ram[5];
	run(3);
	EXPECT_GT((uint32_t)(gen->work_ram[4] << 16 | gen->work_ram[5]), feeds) << "the program no longer feeds the FIFO";
}

machine_case const coperas[] = {
	{"Copera", SYSTEM_COPERA, 20, 0, no_input},
};

INSTANTIATE_TEST_SUITE_P(Machines, OlderCoperaState, ::testing::ValuesIn(coperas),
                         [](testing::TestParamInfo<machine_case> const &info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Machines, StateRestore, ::testing::ValuesIn(machines),
                         [](testing::TestParamInfo<machine_case> const &info) { return info.param.name; });

}  // namespace
