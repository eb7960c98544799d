// The headless host end to end: its usage errors and exit status, and a run of
// the test machine whose frame hashes, WAVE file and traffic log are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "common/test_support.h"
#include "core/hash.h"

namespace {

struct run_result {
	int         status;   // exit status, -1 when it did not exit normally
	std::string out, err;
};

// Runs the host with arguments that the tests themselves write (no outside text).
run_result run_headless(std::string const &args)
{
	std::string dir = test_temp_dir();
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " " + args + " >" + dir + "/out 2>" + dir + "/err";
	int         raw = std::system(cmd.c_str());
	auto        out = test_read_file(dir + "/out");
	auto        err = test_read_file(dir + "/err");
	return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(out.begin(), out.end()),
	        std::string(err.begin(), err.end())};
}

uint32_t le32(std::vector<uint8_t> const &d, size_t at)
{
	return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24;
}

} // namespace

TEST(LibretroHeadless, UsageErrors)
{
	struct { char const *args; char const *says; } cases[] = {
		{"", "no image given"},
		{"--frames x image.md", "--frames needs a frame count"},
		{"--frames -3 image.md", "--frames needs a frame count"},
		{"--bogus image.md", "unknown option --bogus"},
		{"--option novalue image.md", "--option needs KEY=VALUE"},
		{"--pad 1:2:3:4 image.md", "--pad needs FRAME:PORT:ID:VALUE"},
		{"--png-every 0 image.md", "--png-every needs a count of at least 1"},
		{"a.md b.md", "only one image"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.args);
		run_result r = run_headless(c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
		EXPECT_NE(r.err.find("usage: korvane_headless"), std::string::npos);
	}
	run_result help = run_headless("--help");
	EXPECT_EQ(help.status, 0);
	EXPECT_EQ(help.out.rfind("usage: korvane_headless", 0), 0u);
}

TEST(LibretroHeadless, FailedLoadExitsWithOneAndTheMessage)
{
	struct { char const *args, *text; } const cases[] = {
		{"/nowhere/game.ccd", "loading /nowhere/game.ccd failed: korvane cannot read this disc image format"},
		{"/nowhere/game.md", "loading /nowhere/game.md failed: Could not open /nowhere/game.md: No such file"},
	};
	for (auto const &c : cases) {
		run_result r = run_headless(c.args);
		EXPECT_EQ(r.status, 1) << c.args;
		EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
	}
}

TEST(LibretroHeadless, TestMachineRunProducesHashesSoundAndTraffic)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image(4096, 0);
	memcpy(image.data() + 0x100, "SEGA", 4);
	ASSERT_TRUE(test_write_file(dir + "/game.md", image.data(), image.size()));
	run_result r = run_headless("--test-machine --memory -n 60 --hash " + dir + "/hashes --wav " + dir
	                            + "/sound.wav --log " + dir + "/log --png " + dir + "/shot_ --png-every 30 "
	                            + "--option korvane_overscan_left=0 " + dir + "/game.md");
	ASSERT_EQ(r.status, 0) << r.err;

	// One hash line per frame of the 333x224 picture (14 columns cropped on the right).
	auto        hashes = test_read_file(dir + "/hashes");
	std::string text(hashes.begin(), hashes.end());
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 60);
	EXPECT_EQ(text.rfind("frame 0 333x224 ", 0), 0u);
	EXPECT_NE(text.find("\nframe 59 333x224 "), std::string::npos);
	EXPECT_EQ(test_read_file(dir + "/shot_00000.png").size() > 8, true);
	EXPECT_EQ(test_read_file(dir + "/shot_00030.png").size() > 8, true);
	EXPECT_TRUE(test_read_file(dir + "/shot_00001.png").empty());

	auto        log_bytes = test_read_file(dir + "/log");
	std::string log(log_bytes.begin(), log_bytes.end());
	EXPECT_NE(log.find("env SET_INPUT_DESCRIPTORS 96\n"), std::string::npos);
	EXPECT_NE(log.find("env GET_VARIABLE korvane_overscan_left -> 0\n"), std::string::npos);
	EXPECT_NE(log.find("env SET_PIXEL_FORMAT 1\n"), std::string::npos);
	EXPECT_NE(log.find("av 333x224 max 333x448"), std::string::npos);

	// The WAVE file: 16-bit stereo at the NTSC rate, about one second of the
	// test machine's 440 Hz tone, measured by its rising zero crossings.
	auto wav = test_read_file(dir + "/sound.wav");
	ASSERT_GT(wav.size(), 44u);
	EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
	EXPECT_EQ(le32(wav, 24), 53267u);
	uint32_t data_bytes = le32(wav, 40);
	EXPECT_EQ(data_bytes, wav.size() - 44);
	size_t frames = data_bytes / 4;
	EXPECT_NEAR((double)frames, 60 * 53267.0 / 59.92274, 200);
	std::vector<int16_t> left;
	for (size_t i = 0; i < frames; i++) {
		left.push_back((int16_t)(wav[44 + i * 4] | wav[45 + i * 4] << 8));
	}
	size_t skip = 2000, crossings = 0;   // let the DC filter settle
	for (size_t i = skip + 1; i < left.size(); i++) {
		crossings += left[i - 1] < 0 && left[i] >= 0;
	}
	double seconds = (left.size() - skip) / 53267.0;
	EXPECT_NEAR(crossings / seconds, 440.0, 5.0);
	EXPECT_NE(r.out.find("ran 60 frames: 60 presented"), std::string::npos) << r.out;
}
