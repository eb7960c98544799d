// The demo cartridge end to end through the headless host: the frame hashes
// of two runs agree, and a pad press held from a chosen frame changes the
// picture from that frame on. Component: genesis tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "common/test_support.h"

namespace {

// The lines of the hash file of one headless run of the demo.
std::vector<std::string> demo_hashes(std::string const &extra)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> demo = test_program("genesis_demo");
	if (demo.empty() || !test_write_file(dir + "/demo.bin", demo.data(), demo.size())) {
		return {};
	}
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " -n 40 --hash " + dir + "/hashes " + extra + " " + dir +
	                  "/demo.bin >" + dir + "/out 2>&1";
	int raw = std::system(cmd.c_str());
	if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
		return {};
	}
	return test_read_lines(dir + "/hashes");
}

TEST(GenesisHeadless, DemoFramesAreStableAndFollowThePad)
{
	std::vector<std::string> first = demo_hashes("");
	ASSERT_EQ(first.size(), 40u);
	EXPECT_EQ(demo_hashes(""), first);
	// Right held on pad 1 from frame 20: the same frames until then, others after.
	std::vector<std::string> moved = demo_hashes("--pad 20:0:7:1");
	ASSERT_EQ(moved.size(), 40u);
	for (size_t i = 0; i < 20; i++) {
		EXPECT_EQ(moved[i], first[i]) << i;
	}
	EXPECT_NE(moved[39], first[39]);
}

}  // namespace
