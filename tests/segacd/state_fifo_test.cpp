// Save states whose VDP FIFO holds a queued write due far in the future, on
// the machines whose programs keep writing the VDP's data port: the Mega
// Drive, the Master System and the Sega CD. Such a write would hold the
// program's next data-port write until the VDP's clock got there, for ever
// when it lies past the top of the clock: the state is refused with a
// message, and the machine runs on. Machines come from the real allocator
// through the libretro layer; each runs in a child process bounded in time,
// so that a freeze fails the test. Component: segacd tests.
#include <cstring>

#include <gtest/gtest.h>

#include "common/test_frontend.h"
#include "common/test_support.h"
#include "core/libretro.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/util.h"
#include "segacd/disc_fixture.h"
#include "segacd/segacd_fixture.h"

namespace {

struct machine_case {
	char const *name;
	uint32_t    type;
	char const *option;    // korvane_system_type
	char const *program;   // the cartridge's program; the Sega CD's BIOS
	char const *file;      // image file name; null: the Sega CD's fixture disc
	uint32_t    size;      // image size; 0: the program as it is
};

// Each program writes the data port every frame: the Mega Drive demo its
// sprite in the V-interrupt, the Master System pad picture and the Sega CD
// BIOS their backdrop colour over and over.
machine_case const machines[] = {
	{"Mega Drive",    SYSTEM_GENESIS, "gen",  "genesis_demo", "demo.bin", 0},
	{"Master System", SYSTEM_SMS,     "sms",  "sms_pads",     "pads.sms", 0x8000},
	{"Sega CD",       SYSTEM_SEGACD,  "auto", "scd_cdda",     nullptr,    0},
};

// Where the oldest queued write falls due: at all ones, 2^31 clocks after the
// VDP's clock, or one FIFO latency after it as a running VDP leaves one.
struct stamp_case {
	char const *name;
	bool        absolute;   // `value` is the cycle itself, not clocks after the VDP's
	uint32_t    value;
	bool        taken;
};
stamp_case const stamps[] = {
	{"all ones",          true,  0xFFFFFFFF,  false},
	{"2^31 ahead",        false, 0x80000000u, false},
	{"one latency ahead", false, 60,          true},
};

enum : uint32_t {
	VDP_SECTION_VERSION = 7,
	VDP_FIFO_COUNT_AT   = 2 + 65536 + 128 + 128 + 320 + 24 + 4 + 4 + 1,
	VDP_CYCLES_FROM_END = 95,   // the VDP's clock, counted back from the section's end
	VDP_RING_SIZE       = 2 + 4 * 12,
	FRAMES_AFTER        = 3,
	SECONDS_PER_MACHINE = 120,
};

// The state with its VDP section's FIFO full: four queued VRAM writes, in the
// list and in the ring, the oldest due at `stamp`; empty when the section is
// not one this test knows.
std::vector<uint8_t> with_full_fifo(std::vector<uint8_t> const &state, stamp_case const &stamp)
{
	std::vector<uint8_t> out;
	for (size_t pos = 0; pos + SECTION_HEADER_SIZE <= state.size();) {
		uint32_t len = read_be_32(&state[pos + 2]);
		size_t body = pos + SECTION_HEADER_SIZE;
		if (read_be_16(&state[pos]) != SECTION_VDP) {
			out.insert(out.end(), state.begin() + pos, state.begin() + body + len);
			pos = body + len;
			continue;
		}
		if (len < VDP_FIFO_COUNT_AT + 1 || state[body] != VDP_SECTION_VERSION) {
			return {};
		}
		uint8_t const *p = &state[body];
		uint32_t queued = p[VDP_FIFO_COUNT_AT];
		uint32_t clock = read_be_32(p + len - VDP_CYCLES_FROM_END);
		uint32_t due = stamp.absolute ? stamp.value : clock + stamp.value;
		std::vector<uint8_t> entries;
		for (uint32_t k = 0; k < 4; k++) {
			uint32_t cycle = k ? clock : due;   // the oldest holds the others back
			uint8_t entry[12] = {(uint8_t)(cycle >> 24), (uint8_t)(cycle >> 16), (uint8_t)(cycle >> 8), (uint8_t)cycle,
			                     0, 0, 0, (uint8_t)(2 * k), 0, 0, 1, 0};
			entries.insert(entries.end(), entry, entry + sizeof(entry));
		}
		std::vector<uint8_t> section(p, p + VDP_FIFO_COUNT_AT);
		section.push_back(4);
		section.insert(section.end(), entries.begin(), entries.end());
		section.insert(section.end(), p + VDP_FIFO_COUNT_AT + 1 + 12 * queued, p + len - VDP_RING_SIZE);
		section.push_back(0);   // next write: slot 0
		section.push_back(0);   // oldest: slot 0, so full
		section.insert(section.end(), entries.begin(), entries.end());
		uint8_t head[SECTION_HEADER_SIZE] = {(uint8_t)(SECTION_VDP >> 8), (uint8_t)SECTION_VDP};
		uint32_t new_len = (uint32_t)section.size();
		head[2] = (uint8_t)(new_len >> 24);
		head[3] = (uint8_t)(new_len >> 16);
		head[4] = (uint8_t)(new_len >> 8);
		head[5] = (uint8_t)new_len;
		out.insert(out.end(), head, head + sizeof(head));
		out.insert(out.end(), section.begin(), section.end());
		pos = body + len;
	}
	return out;
}

std::string image_of(machine_case const &m, std::string const &dir)
{
	std::vector<uint8_t> program = test_program(m.program);
	if (program.empty()) {
		return "";
	}
	if (!m.file) {
		return scd_write_bios(dir, program) ? disc_fixture_write(dir).cue_bin : "";
	}
	if (m.size > program.size()) {
		program.resize(m.size, 0);
	}
	std::string path = dir + "/" + m.file;
	return test_write_file(path, program.data(), program.size()) ? path : "";
}

// In the child: loads the machine, takes a state and offers it with each
// stamp. 0 when every far stamp was refused with the message and the near one
// taken, the machine running on after each; else a code, said on stdout.
int offer_stamps(machine_case const &m, std::string const &dir, std::string const &path)
{
	test_frontend fe;
	fe.system_dir = dir;
	fe.options["korvane_system_type"] = m.option;
	if (!test_frontend_load(&fe, path) || !current_system || current_system->type != m.type) {
		printf("the %s did not load\n", m.name);
		return 10;
	}
	for (int i = 0; i < 4; i++) {
		retro_run();
	}
	std::vector<uint8_t> state = test_take_state(current_system);
	for (stamp_case const &s : stamps) {
		std::vector<uint8_t> crafted = with_full_fifo(state, s);
		if (crafted.empty()) {
			printf("%s: no VDP section of version %u in the state\n", s.name, VDP_SECTION_VERSION);
			return 11;
		}
		testing::internal::CaptureStderr();
		current_system->deserialize(current_system, crafted.data(), crafted.size());
		std::string err = testing::internal::GetCapturedStderr();
		size_t frames = fe.hashes.size();
		for (uint32_t i = 0; i < FRAMES_AFTER; i++) {
			retro_run();
		}
		if (fe.hashes.size() != frames + FRAMES_AFTER) {
			printf("%s: %zu frames presented of %u\n", s.name, fe.hashes.size() - frames, FRAMES_AFTER);
			return 12;
		}
		bool refused = err.find("VDP state refused: a queued write falls due") != std::string::npos;
		if (refused == s.taken) {
			printf("%s: %s; it said: %s\n", s.name, s.taken ? "refused" : "taken", err.c_str());
			return 13;
		}
	}
	retro_unload_game();
	retro_deinit();
	return 0;
}

}  // namespace

TEST(StateFifo, QueuedWritesDueFarAheadAreRefusedAndTheMachineRunsOn)
{
	for (machine_case const &m : machines) {
		SCOPED_TRACE(m.name);
		std::string dir = test_temp_dir();
		std::string path = image_of(m, dir);
		ASSERT_FALSE(path.empty());
		std::string output;
		int code = test_run_bounded([&] { return offer_stamps(m, dir, path); }, SECONDS_PER_MACHINE, &output);
		EXPECT_EQ(code, 0) << (code < 0 ? "frozen or crashed; " : "") << output;
	}
}
