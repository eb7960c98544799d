// The sound a front end hears across a restore: a state taken and loaded
// back at once in the running process leaves the host's mixing, resampling
// and filtering where they were, so every sample handed to the front end
// afterwards, and every picture, is what the run without the restore gave.
// Covers Lantern Dash, the Sega CD playing the fixture disc's CD audio, an
// SG-1000 tone, the Pico's speech chip and the Copera's sound chips.
// Component: segacd tests.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "common/test_frontend.h"
#include "common/test_support.h"
#include "core/libretro.h"
#include "core/system.h"
#include "segacd/disc_fixture.h"
#include "segacd/segacd_fixture.h"

namespace {

// A machine of the table and the frames at which states are taken.
struct sound_case {
	char const *name;
	char const *system;    // korvane_system_type; null: the image tells
	char const *image;     // "lantern", "scd_cdda" (that BIOS over the fixture disc) or a test program
	uint32_t    first;     // the first state's frame
	uint32_t    every;     // frames between two states
	uint32_t    states;
	uint32_t    run_on;    // frames run after the last state
};

sound_case const cases[] = {
	{"LanternDash", nullptr, "lantern", 20, 9, 20, 40},
	// The sub CPU polls the drive while it plays the sine track.
	{"SegaCdAudio", nullptr, "scd_cdda", 36, 3, 40, 20},
	{"Sg1000Tone", "sg1000", "sg1000_machine", 20, 7, 10, 20},
	{"PicoSpeech", "pico", "pico_machine", 10, 5, 12, 20},
	{"Copera", "copera", "copera_state", 10, 5, 12, 20},
};

void PrintTo(sound_case const &c, std::ostream *os)
{
	*os << c.name;
}

// The image file of a case in `dir`; "" when it cannot be made.
std::string image_of(sound_case const &c, std::string const &dir)
{
	if (!strcmp(c.image, "lantern")) {
		return KORVANE_GAMES_DIR "/lantern.bin";
	}
	if (!strcmp(c.image, "scd_cdda")) {
		return scd_write_bios(dir, test_program("scd_cdda")) ? disc_fixture_write(dir).cue_bin : "";
	}
	std::vector<uint8_t> rom = test_program(c.image);
	if (rom.empty()) {
		return "";
	}
	if (!strcmp(c.system, "sg1000")) {
		rom.resize(0x8000, 0);
	} else if (!strcmp(c.system, "pico")) {
		scd_pico_speech_fed(rom);
	}
	std::string path = dir + "/image.bin";
	return test_write_file(path, rom.data(), rom.size()) ? path : "";
}

// What the front end was handed, and after how many samples each frame ended.
struct heard {
	std::vector<uint64_t> pictures;
	std::vector<int16_t>  left, right;
	std::vector<size_t>   frame_ends;
};

class RestoreSound : public ::testing::TestWithParam<sound_case> {
protected:
	test_frontend fe;

	void TearDown() override { unload(); }

	void unload()
	{
		if (current_system) {
			retro_unload_game();
		}
		retro_deinit();
	}

	// Runs the case from a fresh load, taking a state at each of its frames
	// (and with `restore` loading it back at once). Both runs take the
	// states, so that what differs is the restore alone.
	heard run(std::string const &dir, std::string const &image, bool restore)
	{
		sound_case const &c = GetParam();
		heard h;
		unload();
		fe = test_frontend();
		fe.system_dir = dir;
		if (c.system) {
			fe.options["korvane_system_type"] = c.system;
		}
		if (!test_frontend_load(&fe, image) || !current_system) {
			ADD_FAILURE() << "the load failed";
			return h;
		}
		uint32_t last = c.first + c.every * (c.states - 1);
		for (uint32_t frame = 0; frame < last + c.run_on; frame++) {
			if (frame >= c.first && frame <= last && (frame - c.first) % c.every == 0) {
				std::vector<uint8_t> state = test_take_state(current_system);
				EXPECT_FALSE(state.empty()) << "frame " << frame;
				if (restore) {
					current_system->deserialize(current_system, state.data(), state.size());
				}
			}
			retro_run();
			h.frame_ends.push_back(fe.left.size());
		}
		h.pictures = fe.hashes;
		h.left = fe.left;
		h.right = fe.right;
		return h;
	}
};

// The first index where two sequences differ, or -1.
template <typename T> long first_difference(std::vector<T> const &a, std::vector<T> const &b)
{
	for (size_t i = 0; i < a.size() || i < b.size(); i++) {
		if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
			return (long)i;
		}
	}
	return -1;
}

// The frame whose sound holds sample `sample`.
long frame_of(heard const &h, long sample)
{
	for (size_t f = 0; f < h.frame_ends.size(); f++) {
		if ((size_t)sample < h.frame_ends[f]) {
			return (long)f;
		}
	}
	return (long)h.frame_ends.size();
}

TEST_P(RestoreSound, ARestoreOfTheStateJustTakenChangesNothingTheHostHears)
{
	sound_case const &c = GetParam();
	scd_trace_off();
	std::string dir = test_temp_dir();
	std::string image = image_of(c, dir);
	ASSERT_FALSE(image.empty());
	heard want = run(dir, image, false);
	heard got = run(dir, image, true);
	ASSERT_EQ(want.frame_ends.size(), c.first + c.every * (c.states - 1) + c.run_on);

	bool sounding = false;
	for (size_t i = want.frame_ends[c.first]; i < want.left.size(); i++) {
		sounding |= want.left[i] != 0 || want.right[i] != 0;
	}
	EXPECT_TRUE(sounding) << "nothing to hear after the first state";

	EXPECT_EQ(first_difference(want.pictures, got.pictures), -1);
	EXPECT_TRUE(want.frame_ends == got.frame_ends) << "samples handed over per frame";
	long left = first_difference(want.left, got.left), right = first_difference(want.right, got.right);
	EXPECT_EQ(left, -1) << "left channel, in frame " << frame_of(want, left);
	EXPECT_EQ(right, -1) << "right channel, in frame " << frame_of(want, right);
}

INSTANTIATE_TEST_SUITE_P(Machines, RestoreSound, ::testing::ValuesIn(cases),
                         [](testing::TestParamInfo<sound_case> const &info) { return info.param.name; });

}  // namespace
