// The test 32X cartridge end to end through the headless host, with the
// homemade boot ROMs in the system folder: the handshake results in the work
// RAM it dumps. Component: 32x tests.
//
// Still to check once the 32X video and the PWM are in: the PNG frames show
// the four colour quadrants the main CPU draws (red, green, blue, white at
// 32X pixels (40, 40), (280, 40), (40, 180), (280, 180), packed-pixel mode
// over a blank Mega Drive picture), and the --wav output carries the 440 Hz
// square wave the main CPU feeds the PWM by DMA (cycle 1047, 50-sample
// period). Both need the real video and PWM; their stand-ins here draw
// nothing and feed silence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

#include "common/test_support.h"
#include "s32x_fixture.h"

namespace {

TEST(S32xHeadless, HandshakeResultsInTheDump)
{
	std::string dir = test_temp_dir();
	std::string system_dir = s32x_system_dir();
	std::vector<uint8_t> image = s32x_cart_image();
	ASSERT_FALSE(system_dir.empty());
	ASSERT_TRUE(!image.empty() && test_write_file(dir + "/cart.32x", image.data(), image.size()));
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " -n 60 --system-dir " + system_dir + " --dump " + dir +
	                  "/m_ --wav " + dir + "/out.wav " + dir + "/cart.32x >" + dir + "/out 2>&1";
	int raw = std::system(cmd.c_str());
	ASSERT_TRUE(WIFEXITED(raw));
	std::vector<uint8_t> out = test_read_file(dir + "/out");
	ASSERT_EQ(WEXITSTATUS(raw), 0) << std::string(out.begin(), out.end());
	std::vector<uint8_t> ram = test_read_file(dir + "/m_work_ram.bin");
	ASSERT_EQ(ram.size(), 0x10000u);
	auto word = [&](uint32_t at) { return (uint16_t)(ram[at] << 8 | ram[at + 1]); };
	EXPECT_EQ(word(0x04), 0x1236) << "number through both SH-2s";
	EXPECT_EQ(word(0x0E), 0x2424) << "DREQ FIFO sum";
	EXPECT_EQ(word(0x14), 0xBEEF) << "stalled read retried";
	EXPECT_EQ(word(0x1C), 0x0404) << "main CPU's pixels";
	EXPECT_EQ(word(0x24), 0x600D) << "done";
	EXPECT_FALSE(test_read_file(dir + "/out.wav").empty());
}

}  // namespace
