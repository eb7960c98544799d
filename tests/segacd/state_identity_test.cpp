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
#include "core/libretro.h"
#include "core/serialize.h"
#include "core/system.h"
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
		if (k.type == SYSTEM_PICO) {
			scd_pico_speech_fed(data);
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
		scd_trace_off();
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

namespace {

// A state's sections, each with its header.
struct section_span {
	uint16_t             id;
	std::vector<uint8_t> bytes;
};

std::vector<section_span> split_sections(std::vector<uint8_t> const &state)
{
	std::vector<section_span> out;
	for (size_t pos = 0; pos + SECTION_HEADER_SIZE <= state.size();) {
		size_t end = pos + SECTION_HEADER_SIZE + read_be_32(&state[pos + 2]);
		out.push_back({read_be_16(&state[pos]), std::vector<uint8_t>(state.begin() + pos, state.begin() + end)});
		pos = end;
	}
	return out;
}

std::vector<uint8_t> join_sections(std::vector<section_span> const &sections)
{
	std::vector<uint8_t> out;
	for (section_span const &s : sections) {
		out.insert(out.end(), s.bytes.begin(), s.bytes.end());
	}
	return out;
}

std::vector<uint8_t> without_section(std::vector<uint8_t> const &state, uint16_t id)
{
	std::vector<section_span> sections = split_sections(state);
	std::erase_if(sections, [id](section_span const &s) { return s.id == id; });
	return join_sections(sections);
}

// The identity section of a state, header and all.
std::vector<uint8_t> identity_of(std::vector<uint8_t> const &state)
{
	return std::vector<uint8_t>(state.begin() + test_identity_at(state), state.end());
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, std::vector<uint8_t> const &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

struct section_name {
	uint16_t    id;
	char const *name;
};

// Sections whose loss each kind of machine must notice, as messages name them.
struct required_case {
	uint32_t                  type;
	std::vector<section_name> sections;
};

required_case const required[] = {
	{SYSTEM_GENESIS, {{SECTION_MAIN_RAM, "work RAM"}, {SECTION_SOUND_RAM, "sound RAM"}, {SECTION_IO_1, "I/O port 1"},
	                  {SECTION_IO_EXT, "expansion port"}, {SECTION_Z80, "Z80"}}},
	{SYSTEM_SEGACD, {{SECTION_SUB_68000, "sub 68000"}, {SECTION_GATE_ARRAY, "gate array"},
	                 {SECTION_CDD_MCU, "CD drive"}, {SECTION_LC8951, "LC8951"}, {SECTION_RF5C164, "RF5C164"},
	                 {SECTION_CDD_FADER, "CD audio fader"}, {SECTION_BUS_ARBITER, "bus arbiter"}}},
	{SYSTEM_PICO, {{SECTION_PICO, "Pico"}}},
	{SYSTEM_COPERA, {{SECTION_COPERA, "Copera"}, {SECTION_PICO, "Pico"}}},
	{SYSTEM_SMS, {{SECTION_MAIN_RAM, "work RAM"}, {SECTION_CART_RAM, "cartridge RAM"}}},
	{SYSTEM_COLECOVISION, {{SECTION_MAIN_RAM, "work RAM"}, {SECTION_COLECO_IO, "ColecoVision I/O"}}},
};

// Sections of one kind of machine behind another's identity (its type and
// this game's digest). Kinds index `kinds`.
struct foreign_case {
	size_t      sections_of, running;
	char const *says;
};

foreign_case const foreign[] = {
	{4, 0, "it names this Mega Drive but holds the sections of a Master System"},
	{0, 1, "it names this Sega CD but holds the sections of a Mega Drive"},
	{0, 3, "it names this Copera but holds the sections of a Mega Drive"},
};

}  // namespace

// A state that names this machine and game is still refused when it is not
// whole or not this machine's: sections missing or another machine's, an
// identity alone, twice, not last, of an unknown version or naming no game;
// and a state cut short at a section boundary (which loses the identity
// first) or a few bytes of junk say so. Each is refused with one message
// naming the cause, before anything is applied: the machine runs on as an
// untouched one does.
TEST_F(StateIdentity, DamagedStatesOfThisGameAreRefusedWithTheirCause)
{
	std::vector<std::vector<uint8_t>> states = take_states();
	ASSERT_FALSE(HasFailure());
	for (size_t r = 0; r < std::size(kinds); r++) {
		kind_case const &running = kinds[r];
		SCOPED_TRACE(std::string("running ") + running.name);
		std::vector<uint8_t> const &good = states[r];
		std::vector<uint8_t> identity = identity_of(good);
		ASSERT_EQ(identity.size(), SECTION_HEADER_SIZE + 25u);
		std::vector<section_span> sections = split_sections(good);
		ASSERT_GE(sections.size(), 5u);

		struct offer_case {
			std::string          what;
			std::vector<uint8_t> state;
			std::string          says;
		};
		std::vector<offer_case> offers;
		offers.push_back({"identity only", identity, "it holds nothing but its machine identity"});
		std::vector<uint8_t> second = {0, SECTION_MACHINE, 0, 0, 0, 4, 1, 0, 0, 0};
		offers.push_back({"a second identity cut short", good + second, "it holds more than one machine identity"});
		std::vector<section_span> moved = sections;
		std::swap(moved[moved.size() - 1], moved[moved.size() - 2]);
		offers.push_back({"identity not last", join_sections(moved), "its machine identity is not its last section"});
		for (uint8_t version : {0, 2, 255}) {
			std::vector<uint8_t> bad = good;
			bad[test_identity_at(bad) + SECTION_HEADER_SIZE] = version;
			offers.push_back({"version " + std::to_string(version), bad,
			                  "its machine identity has version " + std::to_string(version)
			                      + ", which this build does not read"});
		}
		std::vector<uint8_t> longer = good + std::vector<uint8_t>{0};
		write_be_16(&longer[test_identity_at(longer) + 4], 26);
		offers.push_back({"identity longer", longer, "its machine identity is longer than its version's"});
		std::vector<uint8_t> no_game = good;
		std::fill_n(no_game.end() - 20, 20, 0);
		offers.push_back({"zero digest", no_game, "its machine identity names no game"});
		std::vector<section_span> first_three(sections.begin(), sections.begin() + 3);
		offers.push_back({"cut at a section boundary", join_sections(first_three), "it is cut short, without its "});
		offers.push_back({"7 bytes of junk", {'J', 'U', 'N', 'K', 0, 0, 1}, "it is not a save state"});
		offers.push_back({"VDP section missing", without_section(good, SECTION_VDP), "its VDP section is missing"});
		for (required_case const &req : required) {
			if (req.type != running.type) {
				continue;
			}
			for (section_name const &s : req.sections) {
				offers.push_back({std::string("without ") + s.name, without_section(good, s.id),
				                  std::string("its ") + s.name + " section is missing"});
			}
		}
		if (running.type == SYSTEM_GENESIS) {
			std::vector<section_span> sms_sections = split_sections(states[4]);
			for (section_span const &s : sms_sections) {
				if (s.id == SECTION_CART_RAM) {
					std::vector<uint8_t> with = std::vector<uint8_t>(good.begin(), good.begin() + test_identity_at(good));
					offers.push_back({"a cartridge RAM section", with + s.bytes + identity,
					                  "its cartridge RAM section is not one this Mega Drive has"});
				}
			}
		}
		for (foreign_case const &f : foreign) {
			if (f.running == r) {
				std::vector<uint8_t> const &other = states[f.sections_of];
				std::vector<uint8_t> body(other.begin(), other.begin() + test_identity_at(other));
				offers.push_back({std::string("sections of ") + kinds[f.sections_of].name, body + identity, f.says});
			}
		}

		std::string path = image(running);
		ASSERT_TRUE(load(running, path));
		run(FRAMES_BEFORE);
		for (offer_case const &o : offers) {
			SCOPED_TRACE(o.what);
			std::string err = offer(o.state);
			EXPECT_EQ(count_of(err, "\n"), 1u) << err;
			EXPECT_NE(err.find("Save state not loaded: " + o.says), std::string::npos) << err;
		}
		std::vector<uint64_t> offered = run(FRAMES_AFTER);
		ASSERT_TRUE(load(running, path));
		std::vector<uint64_t> untouched = run(FRAMES_BEFORE + FRAMES_AFTER);
		untouched.erase(untouched.begin(), untouched.begin() + FRAMES_BEFORE);
		EXPECT_EQ(offered, untouched) << "a refused state changed the machine";
	}
}
