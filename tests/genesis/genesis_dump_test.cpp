// The headless host's memory dump on the demo cartridge: the work RAM, VRAM,
// CRAM and VSRAM files hold what the demo left there, in the hardware's byte
// order, and a dump that cannot be made fails the run. Component: genesis tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "common/test_support.h"

namespace {

struct dump_run {
	int         status;   // exit status, -1 when it did not exit normally
	std::string err;
};

// Runs the host on the demo in a fresh folder `dir` with arguments the test
// writes itself.
dump_run run_demo(std::string const &dir, std::string const &args)
{
	std::vector<uint8_t> demo = test_program("genesis_demo");
	if (demo.empty() || !test_write_file(dir + "/demo.bin", demo.data(), demo.size())) {
		return {-1, "no demo cartridge"};
	}
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " " + args + " " + dir + "/demo.bin >" + dir +
	                  "/out 2>" + dir + "/err";
	int  raw = std::system(cmd.c_str());
	auto err = test_read_file(dir + "/err");
	return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(err.begin(), err.end())};
}

uint32_t be16(std::vector<uint8_t> const &d, size_t at)
{
	return d[at] << 8 | d[at + 1];
}

uint32_t be32(std::vector<uint8_t> const &d, size_t at)
{
	return be16(d, at) << 16 | be16(d, at + 2);
}

TEST(GenesisDump, FilesHoldWhatTheDemoLeft)
{
	std::string dir = test_temp_dir();
	// Right held on pad 1 from frame 10 of 30: the sprite moves once a frame.
	dump_run r = run_demo(dir, "-n 30 --pad 10:0:7:1 --dump " + dir + "/m_");
	ASSERT_EQ(r.status, 0) << r.err;
	std::vector<uint8_t> ram   = test_read_file(dir + "/m_work_ram.bin");
	std::vector<uint8_t> vram  = test_read_file(dir + "/m_vram.bin");
	std::vector<uint8_t> cram  = test_read_file(dir + "/m_cram.bin");
	std::vector<uint8_t> vsram = test_read_file(dir + "/m_vsram.bin");
	ASSERT_EQ(ram.size(), 0x10000u);
	ASSERT_EQ(vram.size(), 0x10000u);
	ASSERT_EQ(cram.size(), 128u);
	ASSERT_EQ(vsram.size(), 80u);   // 40 entries on the standard model

	// Work RAM as the 68000 reads it: 0xFF0000.w sprite_x, 0xFF0002.l frames.
	uint32_t frames = be32(ram, 2);
	EXPECT_GE(frames, 28u);
	EXPECT_LE(frames, 30u);
	uint32_t sprite_x = be16(ram, 0);
	EXPECT_GE(sprite_x, 160u + 18);
	EXPECT_LE(sprite_x, 160u + 21);

	// VRAM: tiles 1 and 2 at 0x0020, plane A entries of tile 1 at 0xC000, the
	// sprite at 0xF000 (its x is the work RAM's sprite_x + 128), the scroll at 0xFC00.
	EXPECT_EQ(be32(vram, 0x0020), 0x11112222u);
	EXPECT_EQ(be32(vram, 0x003C), 0x11112222u);
	EXPECT_EQ(be32(vram, 0x0040), 0x44444444u);
	EXPECT_EQ(be32(vram, 0x0000), 0u);
	for (uint32_t a : {0xC000u, 0xC002u, 0xC07Eu, 0xCFFEu}) {
		EXPECT_EQ(be16(vram, a), 0x0001u) << std::hex << a;
	}
	EXPECT_EQ(be16(vram, 0xD000), 0u);   // past the 64 x 32 plane
	EXPECT_EQ(be16(vram, 0xF000), 128u + 100);
	EXPECT_EQ(be16(vram, 0xF002), 0x0000u);
	EXPECT_EQ(be16(vram, 0xF004), 0x8002u);
	EXPECT_EQ(be16(vram, 0xF006), sprite_x + 128);
	EXPECT_EQ(be16(vram, 0xFC00), 3u);

	// CRAM: palette 0 as written, 0000BBB0GGG0RRR0; the rest untouched.
	uint32_t const palette[] = {0x0000, 0x000E, 0x00E0, 0x0E00, 0x0EEE};
	for (size_t i = 0; i < 5; i++) {
		EXPECT_EQ(be16(cram, i * 2), palette[i]) << i;
	}
	EXPECT_EQ(be16(cram, 5 * 2), 0u);

	// VSRAM: never written, whole-screen scroll 0.
	for (size_t i = 0; i < vsram.size(); i++) {
		EXPECT_EQ(vsram[i], 0) << i;
	}
}

struct failing_case {
	char const *name;
	char const *args;      // "DIR" stands for the run's folder
	int         status;
	char const *message;   // part of the standard error
	char const *folder;    // made inside DIR before the run, or null
};

class GenesisDumpFails : public ::testing::TestWithParam<failing_case> {};

TEST_P(GenesisDumpFails, WithAMessage)
{
	std::string dir = test_temp_dir();
	auto in_dir = [&](std::string text) {
		for (size_t at; (at = text.find("DIR")) != std::string::npos;) {
			text.replace(at, 3, dir);
		}
		return text;
	};
	if (GetParam().folder) {
		ASSERT_EQ(mkdir((dir + "/" + GetParam().folder).c_str(), 0700), 0);
	}
	dump_run r = run_demo(dir, in_dir(GetParam().args));
	EXPECT_EQ(r.status, GetParam().status) << r.err;
	EXPECT_NE(r.err.find(in_dir(GetParam().message)), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GenesisDumpFails,
    ::testing::Values(
        failing_case{"MissingFolder", "-n 2 --dump DIR/missing/m_", 2,
                     "--dump DIR/missing/m_: the folder does not exist (DIR/missing)", nullptr},
        failing_case{"UnwritableFile", "-n 2 --dump DIR/m_", 1, "cannot write DIR/m_work_ram.bin", "m_work_ram.bin"},
        failing_case{"NotAMegaDrive", "-n 2 --test-machine --dump DIR/m_", 1,
                     "--dump DIR/m_: memory dumps are not available for this machine type", nullptr}),
    [](::testing::TestParamInfo<failing_case> const &info) { return std::string(info.param.name); });

}  // namespace
