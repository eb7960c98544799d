// Save states go only into the kind of machine, and the game, they were taken
// of: every machine that keeps states refuses the others' with one message,
// before anything is applied, and runs on as an untouched machine does; a
// state written before states named their machine is told by its sections,
// and one of the same machine still loads. Machines come from the real
// allocator through the libretro layer. Component: segacd tests.
#include <cstring>
#include <iterator>

#include <gtest/gtest.h>

#include "common/test_frontend.h"
#include "common/test_support.h"
#include "core/config.h"
#include "core/libretro.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/tern.h"
#include "core/util.h"
#include "segacd/disc_fixture.h"
#include "segacd/segacd_fixture.h"

namespace {

struct kind_case {
	char const *name;      // as the messages name it, with its article
	uint32_t    type;
	char const *option;    // korvane_system_type
	char const *program;   // null: the Sega CD's fixture disc
	char const *file;      // image file name
	uint32_t    size;      // image size; 0: the program as it is
};

kind_case const kinds[] = {
	{"a Mega Drive",     SYSTEM_GENESIS,      "gen",    "genesis_demo",   "demo.bin",    0},
	{"a Sega CD",        SYSTEM_SEGACD,       "auto",   nullptr,          "",            0},
	{"a Pico",           SYSTEM_PICO,         "pico",   "pico_machine",   "pico.bin",    0},
	{"a Copera",         SYSTEM_COPERA,       "copera", "copera_state",   "copera.bin",  0},
	{"a Master System",  SYSTEM_SMS,          "sms",    "sms_machine",    "machine.sms", 0x40000},
	{"a Game Gear",      SYSTEM_GAME_GEAR,    "gg",     "gg_machine",     "machine.gg",  0x8000},
	{"an SG-1000",       SYSTEM_SG1000,       "sg1000", "sg1000_machine", "machine.sg",  0x8000},
	{"an SC-3000",       SYSTEM_SC3000,       "sc3000", "sc3000_keys",    "keys.sc",     0x8000},
	{"a ColecoVision",   SYSTEM_COLECOVISION, "auto",   "coleco_cart",    "cart.col",    0x4000},
};

// Older states (no identity) that hold the same sections as states of the
// running machine: nothing tells them apart, so they load as they always did.
// State kind first, running kind second.
struct kind_pair {
	uint32_t state, running;
};
kind_pair const untellable[] = {
	{SYSTEM_SMS, SYSTEM_GAME_GEAR},    {SYSTEM_SMS, SYSTEM_SG1000},       {SYSTEM_SMS, SYSTEM_SC3000},
	{SYSTEM_GAME_GEAR, SYSTEM_SMS},    {SYSTEM_GAME_GEAR, SYSTEM_SG1000}, {SYSTEM_GAME_GEAR, SYSTEM_SC3000},
	{SYSTEM_SG1000, SYSTEM_SMS},       {SYSTEM_SG1000, SYSTEM_GAME_GEAR}, {SYSTEM_SG1000, SYSTEM_SC3000},
	{SYSTEM_PICO, SYSTEM_COPERA},
};

bool tellable(uint32_t state, uint32_t running)
{
	for (kind_pair const &p : untellable) {
		if (p.state == state && p.running == running) {
			return false;
		}
	}
	return true;
}

enum : uint32_t {
	FRAMES_BEFORE = 3,   // frames before the foreign states are offered
	FRAMES_AFTER  = 5,   // frames compared with an untouched run
};

// The state without its identity section: what a state was before.
std::vector<uint8_t> without_identity(std::vector<uint8_t> const &state)
{
	std::vector<uint8_t> out;
	for (size_t pos = 0; pos + SECTION_HEADER_SIZE <= state.size();) {
		size_t end = pos + SECTION_HEADER_SIZE + read_be_32(&state[pos + 2]);
		if (read_be_16(&state[pos]) != SECTION_MACHINE) {
			out.insert(out.end(), state.begin() + pos, state.begin() + end);
		}
		pos = end;
	}
	return out;
}

size_t count_of(std::string const &text, std::string const &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

class StateIdentity : public ::testing::Test {
protected:
	test_frontend fe;
	std::string   dir;

	void SetUp() override
	{
		dir = test_temp_dir();
		std::vector<uint8_t> bios = test_program("coleco_bios");
		ASSERT_TRUE(scd_write_bios(dir, test_program("scd_bios")));
		ASSERT_TRUE(test_write_file(dir + "/colecovision.rom", bios.data(), bios.size()));
	}

	void TearDown() override { unload(); }

	void unload()
	{
		if (current_system) {
			retro_unload_game();
		}
		retro_deinit();
	}

	// The image of `k`; another game's when `last` is not negative: the same
	// program with `last` in bytes the program never reads.
	std::string image(kind_case const &k, int last = -1)
	{
		if (!k.program) {
			return disc_fixture_write(dir).cue_bin;
		}
		std::vector<uint8_t> data = test_program(k.program);
		if (data.empty()) {
			return "";
		}
		if (k.type == SYSTEM_PICO && data.size() >= 0x304) {
			data[0x300] = 0x22;   // the Pico program at SR 0x2200, its speech chip fed
			data[0x301] = 0x00;
			data[0x303] = 0x01;
		}
		if (k.size > data.size()) {
			data.resize(k.size, 0);
		}
		if (last >= 0 && !k.size) {
			data.insert(data.end(), 2, (uint8_t)last);   // past the program
		} else if (last >= 0) {
			data.back() = (uint8_t)last;
		}
		std::string path = dir + "/" + (last >= 0 ? "other-" : "") + k.file;
		return test_write_file(path, data.data(), data.size()) ? path : "";
	}

	bool load(kind_case const &k, std::string const &path)
	{
		unload();
		fe = test_frontend();
		fe.system_dir = dir;
		fe.options["korvane_system_type"] = k.option;
		if (!test_frontend_load(&fe, path) || !current_system || current_system->type != k.type) {
			return false;
		}
		// The Copera traces every port access; its program makes thousands.
		if (!tern_find_path(config, "ui\0trace\0", TVAL_PTR).ptrval) {
			tern_val off;
			off.ptrval = strdup("off");
			config = tern_insert_path(config, "ui\0trace\0", off, TVAL_PTR);
		}
		return true;
	}

	std::vector<uint64_t> run(uint32_t n)
	{
		size_t from = fe.hashes.size();
		for (uint32_t i = 0; i < n; i++) {
			retro_run();
		}
		return std::vector<uint64_t>(fe.hashes.begin() + from, fe.hashes.end());
	}

	// The state `state` offered to the running machine: what it said.
	std::string offer(std::vector<uint8_t> state)
	{
		testing::internal::CaptureStderr();
		current_system->deserialize(current_system, state.data(), state.size());
		return testing::internal::GetCapturedStderr();
	}

	// A state of each kind, taken a few frames after its load.
	std::vector<std::vector<uint8_t>> take_states()
	{
		std::vector<std::vector<uint8_t>> states;
		for (kind_case const &k : kinds) {
			SCOPED_TRACE(k.name);
			EXPECT_TRUE(load(k, image(k)));
			run(4);
			states.push_back(current_system ? test_take_state(current_system) : std::vector<uint8_t>());
			EXPECT_FALSE(states.back().empty());
		}
		return states;
	}
};

}  // namespace

// Each machine is offered every other machine's state, as taken and without
// its identity (an older state): each is refused with one message naming
// both machines where the state names its own, and the machine then runs on
// exactly as one that was never offered a state. A state of its own kind
// without the identity still loads and runs on as the same state with it.
TEST_F(StateIdentity, StatesOfOtherMachinesAreRefusedBeforeAnythingIsApplied)
{
	std::vector<std::vector<uint8_t>> states = take_states();
	ASSERT_FALSE(HasFailure());
	for (size_t r = 0; r < std::size(kinds); r++) {
		kind_case const &running = kinds[r];
		SCOPED_TRACE(std::string("running ") + running.name);
		std::string path = image(running);
		ASSERT_TRUE(load(running, path));
		run(FRAMES_BEFORE);
		char const *this_name = strchr(running.name, ' ') + 1;
		for (size_t s = 0; s < std::size(kinds); s++) {
			if (s == r) {
				continue;
			}
			SCOPED_TRACE(std::string("state of ") + kinds[s].name);
			std::string err = offer(states[s]);
			EXPECT_EQ(count_of(err, "\n"), 1u) << err;
			std::string says = std::string("Save state not loaded: it was taken of ") + kinds[s].name
			                   + ", not of this " + this_name;
			EXPECT_NE(err.find(says), std::string::npos) << err;
			if (tellable(kinds[s].type, running.type)) {
				SCOPED_TRACE("older state");
				err = offer(without_identity(states[s]));
				EXPECT_EQ(count_of(err, "\n"), 1u) << err;
				EXPECT_NE(err.find(std::string("not of this ") + this_name), std::string::npos) << err;
			}
		}
		std::vector<uint64_t> offered = run(FRAMES_AFTER);

		ASSERT_TRUE(load(running, path));
		std::vector<uint64_t> untouched = run(FRAMES_BEFORE + FRAMES_AFTER);
		untouched.erase(untouched.begin(), untouched.begin() + FRAMES_BEFORE);
		EXPECT_EQ(offered, untouched) << "the refused states changed the machine";

		std::string err = offer(without_identity(states[r]));
		EXPECT_EQ(err.find("Save state not loaded"), std::string::npos) << err;
		std::vector<uint64_t> older = run(FRAMES_AFTER);
		offer(states[r]);
		EXPECT_EQ(run(FRAMES_AFTER), older) << "the older state of the same machine loads as before";
	}
}

// A state names its game by the image's digest: one taken of another game
// of the same kind is refused, and so is one whose identity is cut short.
TEST_F(StateIdentity, StatesOfAnotherGameAreRefused)
{
	for (size_t k : {0u, 4u, 8u}) {   // Mega Drive, Master System, ColecoVision
		kind_case const &kind = kinds[k];
		SCOPED_TRACE(kind.name);
		ASSERT_TRUE(load(kind, image(kind, 0x5A)));
		run(4);
		std::vector<uint8_t> other_game = test_take_state(current_system);
		std::vector<uint8_t> cut = test_take_state(current_system);
		ASSERT_GT(cut.size(), 25u);
		// The identity is the last section: its length and payload shortened.
		cut.resize(cut.size() - 21);
		write_be_16(&cut[cut.size() - 4 - 4], 0);
		write_be_16(&cut[cut.size() - 4 - 2], 4);

		ASSERT_TRUE(load(kind, image(kind)));
		run(FRAMES_BEFORE);
		struct {
			char const           *what;
			std::vector<uint8_t> *state;
			std::string           says;
		} const offers[] = {
			{"another game", &other_game,
			 std::string("it was taken of another ") + (strchr(kind.name, ' ') + 1) + " game, not of this one"},
			{"identity cut short", &cut, "its machine identity is cut short"},
		};
		for (auto const &o : offers) {
			SCOPED_TRACE(o.what);
			std::string err = offer(*o.state);
			EXPECT_EQ(count_of(err, "\n"), 1u) << err;
			EXPECT_NE(err.find("Save state not loaded: " + o.says), std::string::npos) << err;
		}
		std::vector<uint64_t> offered = run(FRAMES_AFTER);
		ASSERT_TRUE(load(kind, image(kind)));
		std::vector<uint64_t> untouched = run(FRAMES_BEFORE + FRAMES_AFTER);
		untouched.erase(untouched.begin(), untouched.begin() + FRAMES_BEFORE);
		EXPECT_EQ(offered, untouched);
	}
}
