// Taking a save state is invisible: on every machine that keeps states, a
// run with seeded random pad input that takes states (one at some frame, or
// one every frame, through the serialize slot or the slot save request)
// shows the same pictures, gives the host the same sound and every chip the
// same samples, and ends in the same state as the run that takes none.
// Machines come from the real allocator through the libretro layer.
// Component: segacd tests.
#include <cstring>
#include <random>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/test_frontend.h"
#include "common/test_support.h"
#include "core/libretro.h"
#include "core/paths.h"
#include "core/saves.h"
#include "core/system.h"
#include "genesis/genesis.h"
#include "segacd/disc_fixture.h"
#include "segacd/segacd.h"
#include "segacd/segacd_fixture.h"
#include "sms/coleco.h"
#include "sms/sms.h"
#include "sound/pico_pcm.h"
#include "sound/render_audio.h"
#include "sound/ym2612.h"

namespace {

struct machine_case {
	char const *name;
	uint32_t    type;
	char const *option;    // korvane_system_type
	char const *program;   // assembled test program (the Sega CD's: its BIOS)
	char const *file;      // image file name (the Sega CD boots the fixture disc)
	uint32_t    size;      // image size; 0: the program as it is
	uint32_t    frames;    // frames run
	char const *z80_program = nullptr;   // the Z80 loader cartridge with this Z80 program
};

// How a run takes its states.
enum taking {
	ONE_STATE,     // the serialize slot after frame `at`
	EVERY_FRAME,   // the serialize slot after every frame
	SLOT_SAVE,     // the slot save request before frame `at`, served while it runs
};

struct taking_case {
	machine_case machine;
	taking       how;
	uint32_t     at;
};

void PrintTo(taking_case const &c, std::ostream *os)
{
	*os << c.machine.name;
}

// What a run gave: each frame's picture and each chip's samples, the host's
// sound, and the state it ended in.
struct run_record {
	std::vector<uint64_t>              pictures;
	std::vector<std::vector<uint64_t>> chips;   // per frame, per chip
	std::vector<int16_t>               sound;
	std::vector<uint8_t>               end_state;
};

class StateTaking : public ::testing::TestWithParam<taking_case> {
protected:
	test_frontend fe;
	std::string   dir;

	void TearDown() override { unload(); }

	void unload()
	{
		if (current_system) {
			retro_unload_game();
		}
		retro_deinit();
	}

	std::string image()
	{
		machine_case const &m = GetParam().machine;
		std::vector<uint8_t> data = m.z80_program ? test_z80_loader_image(m.z80_program) : test_program(m.program);
		if (data.empty()) {
			return "";
		}
		if (m.type == SYSTEM_SEGACD) {
			return scd_write_bios(dir, data) ? disc_fixture_write(dir).cue_bin : "";
		}
		if (m.type == SYSTEM_PICO) {
			scd_pico_speech_fed(data);
		}
		if (m.size > data.size()) {
			data.resize(m.size, 0);
		}
		std::string path = dir + "/" + m.file;
		return test_write_file(path, data.data(), data.size()) ? path : "";
	}

	bool load(std::string const &path)
	{
		unload();
		machine_case const &m = GetParam().machine;
		fe = test_frontend();
		fe.system_dir = dir;
		fe.save_dir = dir;
		fe.options["korvane_system_type"] = m.option;
		if (!test_frontend_load(&fe, path) || !current_system || current_system->type != m.type) {
			return false;
		}
		scd_trace_off();
		return true;
	}

	// Every sound chip's source of the running machine.
	std::vector<audio_source *> sources() { return scd_sound_sources(current_system); }

	// The case's machine run with pad input from `seed`, taking states as
	// the case says when `take` is set.
	run_record run(uint32_t seed, bool take)
	{
		taking_case const &c = GetParam();
		run_record r;
		EXPECT_TRUE(load(image()));
		if (!current_system) {
			return r;
		}
		std::vector<audio_source *> srcs = sources();
		std::vector<uint32_t> pos;
		for (audio_source *s : srcs) {
			pos.push_back(s->buffer_pos);
		}
		std::mt19937 rng(seed);
		for (uint32_t frame = 0; frame < c.machine.frames; frame++) {
			// A pad changes every few frames, as a player's would.
			if (rng() % 4 == 0) {
				for (unsigned id = 0; id < 12; id++) {
					fe.pad[0][id] = (int16_t)(rng() % 3 == 0);
				}
			}
			if (take && c.how == SLOT_SAVE && frame == c.at) {
				mkdir(current_system->save_dir, 0700);
				current_system->save_state_request = 1;   // slot 0
			}
			retro_run();
			// A slot save is served as its frame ends: what the state's taking
			// makes a chip play there counts with the next frame, in which it
			// would have been made. Both runs hash the two frames as one.
			std::vector<uint64_t> chips(srcs.size(), 0);
			for (size_t i = 0; (c.how != SLOT_SAVE || frame != c.at) && i < srcs.size(); i++) {
				uint64_t hash = 1469598103934665603ull;
				for (; pos[i] != srcs[i]->buffer_pos; pos[i] = (pos[i] + 1) & srcs[i]->mask) {
					hash = scd_fnv(hash, &srcs[i]->buffer[pos[i]], 2);
				}
				chips[i] = hash;
			}
			r.chips.push_back(chips);
			// Whatever a state's taking makes a chip play counts to the next
			// frame, as it would have been made in it.
			if (take && (c.how == EVERY_FRAME || (c.how == ONE_STATE && frame == c.at))) {
				EXPECT_FALSE(test_take_state(current_system).empty()) << "frame " << frame;
			}
		}
		if (take && c.how == SLOT_SAVE) {
			char *path = get_slot_name(current_system, 0, "state");
			EXPECT_NE(path && get_modification_time(path), 0) << "the slot save request made no file";
			free(path);
		}
		r.pictures = fe.hashes;
		r.sound = fe.left;
		r.end_state = test_take_state(current_system);
		return r;
	}
};

TEST_P(StateTaking, ChangesNothingInTheRun)
{
	taking_case const &c = GetParam();
	dir = test_temp_dir();
	std::vector<uint8_t> bios = test_program("coleco_bios");
	ASSERT_TRUE(test_write_file(dir + "/colecovision.rom", bios.data(), bios.size()));
	for (uint32_t seed : {1u, 2u}) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		run_record untouched = run(seed, false);
		ASSERT_EQ(untouched.pictures.size(), c.machine.frames);
		run_record taking = run(seed, true);
		ASSERT_EQ(taking.pictures.size(), c.machine.frames);
		for (uint32_t f = 0; f < c.machine.frames; f++) {
			if (taking.pictures[f] != untouched.pictures[f]) {
				ADD_FAILURE() << "the picture differs from frame " << f;
				break;
			}
		}
		for (uint32_t f = 0; f < c.machine.frames; f++) {
			if (taking.chips[f] != untouched.chips[f]) {
				size_t chip = 0;
				while (taking.chips[f][chip] == untouched.chips[f][chip]) {
					chip++;
				}
				ADD_FAILURE() << "chip " << chip << "'s samples differ from frame " << f;
				break;
			}
		}
		EXPECT_TRUE(taking.sound == untouched.sound)
		    << "the host's sound differs (" << taking.sound.size() << " samples against " << untouched.sound.size()
		    << ")";
		EXPECT_TRUE(taking.end_state == untouched.end_state) << "the run ends in another state";
	}
}

// The Mega Drive's Z80 writes the PSG and the YM2612 without a break while
// its 68000 waits in STOP for each frame's interrupt and reads the pad; the
// demo's 68000 plays both chips itself. The Pico feeds its speech chip from
// its interrupt, and the Copera keeps its three sound chips busy: their
// frames end inside instructions. The Sega CD's sub CPU keeps PCM, drive,
// data controller, graphics chip and timer busy: its frames end inside an
// instruction, at a boundary or waiting in its STOP.
machine_case const mega_drive = {"MegaDrive", SYSTEM_GENESIS, "gen", "", "z80.bin", 0, 120, "genesis_z80_sound"};
machine_case const demo = {"MegaDriveDemo", SYSTEM_GENESIS, "gen", "genesis_demo", "demo.bin", 0, 60};
machine_case const pico = {"Pico", SYSTEM_PICO, "pico", "pico_machine", "pico.bin", 0, 60};
machine_case const copera = {"Copera", SYSTEM_COPERA, "copera", "copera_state", "copera.bin", 0, 120};
machine_case const sms = {"MasterSystem", SYSTEM_SMS, "sms", "sms_machine", "machine.sms", 0x40000, 60};
machine_case const gg = {"GameGear", SYSTEM_GAME_GEAR, "gg", "gg_machine", "machine.gg", 0x8000, 60};
machine_case const sg = {"Sg1000", SYSTEM_SG1000, "sg1000", "sg1000_machine", "machine.sg", 0x8000, 60};
machine_case const sc = {"Sc3000", SYSTEM_SC3000, "sc3000", "sc3000_keys", "keys.sc", 0x8000, 60};
machine_case const sega_cd = {"SegaCd", SYSTEM_SEGACD, "auto", "scd_busy", "", 0, 120};
machine_case const coleco = {"ColecoVision", SYSTEM_COLECOVISION, "auto", "coleco_cart", "cart.col", 0x4000, 60};

// A single state shows its mark late in these runs: at the last frames the
// old run to the next boundary moved the end state. The Sega CD's single
// states fall where its sub CPU waits in its STOP, which the old run went on
// through.
taking_case const cases[] = {
	{mega_drive, ONE_STATE, 117}, {mega_drive, EVERY_FRAME, 0}, {mega_drive, SLOT_SAVE, 41},
	{demo, ONE_STATE, 59},        {demo, EVERY_FRAME, 0},       {pico, ONE_STATE, 59},
	{pico, EVERY_FRAME, 0},       {copera, ONE_STATE, 119},     {copera, EVERY_FRAME, 0},
	{copera, SLOT_SAVE, 33},      {sms, ONE_STATE, 17},         {sms, EVERY_FRAME, 0},
	{sms, SLOT_SAVE, 29},         {gg, EVERY_FRAME, 0},         {sg, EVERY_FRAME, 0},
	{sc, EVERY_FRAME, 0},         {coleco, ONE_STATE, 21},      {coleco, EVERY_FRAME, 0},
	{coleco, SLOT_SAVE, 19},      {sega_cd, ONE_STATE, 20},     {sega_cd, EVERY_FRAME, 0},
	{sega_cd, SLOT_SAVE, 80},
};

char const *how_name(taking how)
{
	return how == ONE_STATE ? "OneState" : how == EVERY_FRAME ? "EveryFrame" : "SlotSave";
}

INSTANTIATE_TEST_SUITE_P(Machines, StateTaking, ::testing::ValuesIn(cases),
                         [](testing::TestParamInfo<taking_case> const &info) {
	                         return std::string(info.param.machine.name) + how_name(info.param.how);
                         });

}  // namespace
