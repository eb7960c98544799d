// The appliance's two games end to end through the headless host: the picture
// follows the arrows, the score in work RAM and on the screen follows the
// play, and the sound comes and goes at the pitches of both sound chips.
// Component: genesis tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "common/test_support.h"

namespace {

// Libretro joypad ids the tests press.
enum { PAD_UP = 4, PAD_DOWN = 5, PAD_LEFT = 6, PAD_RIGHT = 7 };

struct game_run {
	bool                     ok = false;
	std::string              output;    // the host's standard output and error
	std::vector<std::string> hashes;    // one line per frame
	std::vector<uint8_t>     ram, vram;
	std::vector<int16_t>     left;      // the left channel
	uint32_t                 rate = 0;
};

uint32_t le32(uint8_t const *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// The left channel of a 16-bit stereo WAVE file, walked chunk by chunk.
bool read_wave(std::vector<uint8_t> const &file, game_run *run)
{
	if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) || memcmp(file.data() + 8, "WAVE", 4)) {
		return false;
	}
	for (size_t at = 12; at + 8 <= file.size();) {
		uint32_t size = le32(&file[at + 4]);
		size_t   body = at + 8;
		if (body + size > file.size()) {
			return false;
		}
		if (!memcmp(&file[at], "fmt ", 4) && size >= 16) {
			run->rate = le32(&file[body + 4]);
		} else if (!memcmp(&file[at], "data", 4)) {
			for (size_t i = body; i + 4 <= body + size; i += 4) {
				run->left.push_back((int16_t)(file[i] | file[i + 1] << 8));
			}
			return run->rate != 0;
		}
		at = body + size + (size & 1);
	}
	return false;
}

// Runs `game` (lantern or quarry) for `frames` frames with extra headless
// options (pad presses) and reads back the hashes, memories and sound.
game_run play(std::string const &game, unsigned frames, std::string const &extra)
{
	game_run run;
	std::string dir = test_temp_dir();
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " -n " + std::to_string(frames) + " --hash " + dir +
	                  "/hashes --wav " + dir + "/sound.wav --dump " + dir + "/m_ " + extra + " " +
	                  KORVANE_GAMES_DIR "/" + game + ".bin >" + dir + "/out 2>&1";
	int raw = std::system(cmd.c_str());
	std::vector<uint8_t> out = test_read_file(dir + "/out");
	run.output.assign(out.begin(), out.end());
	if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
		return run;
	}
	run.hashes = test_read_lines(dir + "/hashes");
	run.ram    = test_read_file(dir + "/m_work_ram.bin");
	run.vram   = test_read_file(dir + "/m_vram.bin");
	run.ok = run.hashes.size() == frames && run.ram.size() == 0x10000 && run.vram.size() == 0x10000 &&
	         read_wave(test_read_file(dir + "/sound.wav"), &run);
	return run;
}

std::string pad(unsigned frame, int id, int value)
{
	return "--pad " + std::to_string(frame) + ":0:" + std::to_string(id) + ":" + std::to_string(value) + " ";
}

uint16_t be16(std::vector<uint8_t> const &d, size_t at)
{
	return (uint16_t)(d[at] << 8 | d[at + 1]);
}

// The text plane A shows from `column` of row 1 (the bar): the games' font
// puts character c at tile 0xE0 + c.
std::string bar_text(game_run const &run, unsigned column, unsigned length)
{
	std::string text;
	for (unsigned i = 0; i < length; i++) {
		uint16_t tile = be16(run.vram, 0xC000 + (64 + column + i) * 2) & 0x7FF;
		text += tile >= 0xE0 + 0x20 && tile < 0xE0 + 0x60 ? (char)(tile - 0xE0) : '?';
	}
	return text;
}

// ---- the picture follows the arrows --------------------------------------------

struct arrow_case {
	char const *game;
	unsigned    frames;
	unsigned    from;    // the arrow is held from this frame on
	int         id;
};

void PrintTo(arrow_case const &c, std::ostream *os)
{
	*os << c.game;
}

class GamesFollowTheArrows : public ::testing::TestWithParam<arrow_case> {};

TEST_P(GamesFollowTheArrows, SameFramesUntilThePressThenOthers)
{
	arrow_case const &c = GetParam();
	game_run idle = play(c.game, c.frames, "");
	ASSERT_TRUE(idle.ok) << idle.output;
	EXPECT_EQ(play(c.game, c.frames, "").hashes, idle.hashes);
	game_run pressed = play(c.game, c.frames, pad(c.from, c.id, 1));
	ASSERT_TRUE(pressed.ok) << pressed.output;
	for (size_t i = 0; i < c.from; i++) {
		EXPECT_EQ(pressed.hashes[i], idle.hashes[i]) << i;
	}
	size_t differ = 0;
	for (size_t i = c.from; i < c.frames; i++) {
		differ += pressed.hashes[i] != idle.hashes[i];
	}
	EXPECT_GE(differ, (c.frames - c.from) / 2);
	// Nothing on the screen stands still for long, pressed or not.
	EXPECT_NE(idle.hashes[c.frames - 1], idle.hashes[c.frames - 9]);
}

INSTANTIATE_TEST_SUITE_P(Games, GamesFollowTheArrows,
                         ::testing::Values(arrow_case{"lantern", 120, 80, PAD_LEFT},
                                           arrow_case{"quarry", 80, 30, PAD_DOWN}),
                         [](::testing::TestParamInfo<arrow_case> const &info) {
	                         return std::string(info.param.game);
                         });

// ---- the score follows the play ---------------------------------------------------

struct score_case {
	char const *name;
	char const *game;
	unsigned    frames;
	char const *presses;   // headless options
	uint16_t    score;     // work RAM 0xFF0000
	uint16_t    second;    // work RAM 0xFF0002: balls left or seconds left
	char const *shown;     // the bar from column 1
};

void PrintTo(score_case const &c, std::ostream *os)
{
	*os << c.name;
}

class GamesScore : public ::testing::TestWithParam<score_case> {};

TEST_P(GamesScore, InWorkRamAndOnTheScreen)
{
	score_case const &c = GetParam();
	game_run run = play(c.game, c.frames, c.presses);
	ASSERT_TRUE(run.ok) << run.output;
	EXPECT_EQ(be16(run.ram, 0), c.score);
	EXPECT_EQ(be16(run.ram, 2), c.second);
	EXPECT_EQ(bar_text(run, 1, (unsigned)strlen(c.shown)), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GamesScore,
    ::testing::Values(
        // The ball is served from the paddle's middle and, untouched, comes back to it.
        score_case{"LanternReturnOnTheSpot", "lantern", 300, "", 1, 3, "SCORE 0001"},
        // The paddle leaves after the serve: the ball is lost, the next comes
        // back to where the paddle waits.
        score_case{"LanternBallLost", "lantern", 300, "--pad 70:0:6:1", 0, 2, "SCORE 0000"},
        score_case{"LanternBallLostThenReturned", "lantern", 600, "--pad 70:0:6:1", 1, 2, "SCORE 0001"},
        score_case{"QuarryStandingStill", "quarry", 80, "", 0, 59, "SCORE 0000"},
        // The first gem lies straight to the miner's right.
        score_case{"QuarryFirstGem", "quarry", 80, "--pad 10:0:7:1", 10, 59, "SCORE 0010"},
        score_case{"QuarryGemMissedGoingLeft", "quarry", 80, "--pad 10:0:6:1", 0, 59, "SCORE 0000"}),
    [](::testing::TestParamInfo<score_case> const &info) { return std::string(info.param.name); });

// ---- the sound ---------------------------------------------------------------------------

// Power of a tone in a stretch of sound (Goertzel), relative to the stretch's energy.
double tone_share(int16_t const *samples, size_t count, double frequency, double rate)
{
	double coeff = 2 * cos(2 * M_PI * frequency / rate);
	double s1 = 0, s2 = 0, energy = 0;
	for (size_t i = 0; i < count; i++) {
		double s0 = samples[i] + coeff * s1 - s2;
		s2 = s1;
		s1 = s0;
		energy += (double)samples[i] * samples[i];
	}
	double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
	return energy > 0 ? power / (energy * count / 2) : 0;
}

struct sound_case {
	char const *game;
	unsigned    frames;
	char const *presses;
	double      psg_hz;   // an effect on a PSG tone channel
	double      fm_hz;    // an effect on an FM channel
};

void PrintTo(sound_case const &c, std::ostream *os)
{
	*os << c.game;
}

class GamesSound : public ::testing::TestWithParam<sound_case> {};

// In stretches of 1/30 s: some quiet, some loud, and among the loud ones the
// PSG's pitch and the FM chip's each ruling one: effects, not a steady tone.
TEST_P(GamesSound, ComesAndGoesOnBothChips)
{
	sound_case const &c = GetParam();
	game_run run = play(c.game, c.frames, c.presses);
	ASSERT_TRUE(run.ok) << run.output;
	size_t window = run.rate / 30;
	ASSERT_GT(run.left.size(), 20 * window);
	unsigned quiet = 0, loud = 0, psg = 0, fm = 0;
	for (size_t at = window; at + window <= run.left.size(); at += window) {
		int16_t const *s = &run.left[at];
		double sum = 0;
		for (size_t i = 0; i < window; i++) {
			sum += (double)s[i] * s[i];
		}
		double rms = sqrt(sum / window);
		quiet += rms < 30;
		loud += rms > 200;
		psg += rms > 100 && tone_share(s, window, c.psg_hz, run.rate) > 0.5;
		fm += rms > 100 && tone_share(s, window, c.fm_hz, run.rate) > 0.5;
	}
	EXPECT_GE(quiet, 3u);
	EXPECT_GE(loud, 3u);
	EXPECT_GE(psg, 1u);
	EXPECT_GE(fm, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Games, GamesSound,
    ::testing::Values(
        // Wall bounces tick at 3579545 / 32 / 107 Hz, the return rings at 523 Hz.
        sound_case{"lantern", 300, "", 3579545.0 / 32 / 107, 523.4},
        // The gem rings at 659 Hz, then sparkles at 3579545 / 32 / 53 Hz.
        sound_case{"quarry", 120, "--pad 10:0:7:1", 3579545.0 / 32 / 53, 659.3}),
    [](::testing::TestParamInfo<sound_case> const &info) { return std::string(info.param.game); });

}  // namespace
