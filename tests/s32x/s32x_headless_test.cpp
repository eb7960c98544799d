// The test 32X cartridge end to end through the headless host, with the
// homemade boot ROMs in the system folder: the handshake results in the work
// RAM it dumps, the four colour quadrants the SH-2 draws in the PNG frames and
// the 440 Hz square wave it feeds the PWM by DMA in the WAVE file.
// Component: 32x tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "common/test_support.h"
#include "s32x_fixture.h"

namespace {

uint32_t be32(std::vector<uint8_t> const &d, size_t at)
{
	return (uint32_t)d[at] << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3];
}

uint32_t le32(std::vector<uint8_t> const &d, size_t at)
{
	return (uint32_t)d[at + 3] << 24 | d[at + 2] << 16 | d[at + 1] << 8 | d[at];
}

// An 8-bit RGB PNG as the headless host writes it (IDAT chunks, filter 0 on
// every row) as 0xRRGGBB pixels; empty when it is not one.
std::vector<uint32_t> png_pixels(std::vector<uint8_t> const &f, uint32_t *width, uint32_t *height)
{
	if (f.size() < 33 || memcmp(f.data() + 12, "IHDR", 4) || f[24] != 8 || f[25] != 2) {
		return {};
	}
	*width = be32(f, 16);
	*height = be32(f, 20);
	std::vector<uint8_t> packed;
	for (size_t at = 8; at + 12 <= f.size();) {
		uint32_t len = be32(f, at);
		if (at + 12 + len > f.size()) {
			return {};
		}
		if (!memcmp(f.data() + at + 4, "IDAT", 4)) {
			packed.insert(packed.end(), f.begin() + at + 8, f.begin() + at + 8 + len);
		}
		at += 12 + len;
	}
	size_t row = size_t(*width) * 3 + 1;
	std::vector<uint8_t> raw(row * *height);
	uLongf raw_len = raw.size();
	if (uncompress(raw.data(), &raw_len, packed.data(), packed.size()) != Z_OK || raw_len != raw.size()) {
		return {};
	}
	std::vector<uint32_t> out;
	for (uint32_t y = 0; y < *height; y++) {
		uint8_t const *r = &raw[y * row];
		if (r[0] != 0) {
			return {};
		}
		for (uint32_t x = 0; x < *width; x++) {
			out.push_back((uint32_t)r[1 + 3 * x] << 16 | r[2 + 3 * x] << 8 | r[3 + 3 * x]);
		}
	}
	return out;
}

// A 32X palette word (blue, green, red, five bits each from the top) as the
// picture shows it: each five-bit level fills the top of an eight-bit one.
uint32_t s32x_rgb(uint16_t c)
{
	return (uint32_t)(c & 0x1F) << 19 | (uint32_t)((c >> 5) & 0x1F) << 11 | (uint32_t)((c >> 10) & 0x1F) << 3;
}

// Runs the test cartridge for `frames` with the output options `extra`,
// whose files go to `dir`, and the boot ROMs of `system_dir`; the exit
// status, or -1 when it did not run.
int run_cart(std::string const &dir, std::string const &extra, int frames, std::string *out,
             std::string const &system_dir = s32x_system_dir())
{
	std::vector<uint8_t> image = s32x_cart_image();
	if (system_dir.empty() || image.empty() || !test_write_file(dir + "/cart.32x", image.data(), image.size())) {
		return -1;
	}
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " -n " + std::to_string(frames) + " --system-dir " +
	                  system_dir + " " + extra + " " + dir + "/cart.32x >" + dir + "/out 2>&1";
	int raw = std::system(cmd.c_str());
	std::vector<uint8_t> text = test_read_file(dir + "/out");
	out->assign(text.begin(), text.end());
	return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The SH-2 program draws packed pixels: a line table of 256 lines, colours
// 1|2 in the top 112 lines and 3|4 below, split at pixel 160, with palette
// entries 1-4 red, green, blue and white. The Mega Drive shows its backdrop
// only, which lets the 32X picture through.
TEST(S32xHeadless, FramesShowTheDrawnQuadrants)
{
	std::string dir = test_temp_dir(), out;
	ASSERT_EQ(run_cart(dir, "--png " + dir + "/f_ --png-every 30", 61, &out), 0) << out;
	uint32_t width = 0, height = 0;
	std::vector<uint32_t> px = png_pixels(test_read_file(dir + "/f_00060.png"), &width, &height);
	ASSERT_FALSE(px.empty()) << "no readable PNG of frame 60";
	// 40 cells: the 32X picture's 320 x 224 pixels fill the frame the host
	// shows from its first pixel.
	ASSERT_EQ(width, 320u);
	ASSERT_EQ(height, 224u);
	uint16_t const palette[5] = {0x0000, 0x001F, 0x03E0, 0x7C00, 0x7FFF};
	struct { uint32_t x, y; } const points[] = {
		{40, 40}, {280, 40}, {40, 180}, {280, 180}, {0, 0}, {159, 111}, {160, 111}, {159, 112}, {319, 223},
	};
	for (auto p : points) {
		uint8_t index = (uint8_t)((p.y < 112 ? 1 : 3) + (p.x < 160 ? 0 : 1));
		EXPECT_EQ(px[p.y * width + p.x], s32x_rgb(palette[index])) << "pixel " << p.x << "," << p.y;
	}
}

// The PWM plays a 50-sample square wave at one sample per 1,047-clock cycle
// of the 23 MHz SH-2 clock: 440 Hz. Rising zero crossings of the left
// channel over the last half second give its pitch.
TEST(S32xHeadless, WaveCarriesTheSquareWave)
{
	std::string dir = test_temp_dir(), out;
	ASSERT_EQ(run_cart(dir, "--wav " + dir + "/out.wav", 120, &out), 0) << out;
	std::vector<uint8_t> wav = test_read_file(dir + "/out.wav");
	ASSERT_GT(wav.size(), 44u);
	ASSERT_EQ(memcmp(wav.data() + 36, "data", 4), 0);
	uint32_t rate = le32(wav, 24);
	size_t frames = (wav.size() - 44) / 4;
	ASSERT_GT(frames, size_t(rate));
	std::vector<double> left;
	for (size_t i = frames - rate / 2; i < frames; i++) {
		left.push_back((int16_t)(wav[44 + 4 * i] | wav[45 + 4 * i] << 8));
	}
	double mean = 0, peak = 0;
	for (double v : left) {
		mean += v / double(left.size());
	}
	std::vector<size_t> rises;
	for (size_t i = 1; i < left.size(); i++) {
		peak = std::max(peak, std::fabs(left[i] - mean));
		if (left[i - 1] < mean && left[i] >= mean) {
			rises.push_back(i);
		}
	}
	ASSERT_GT(peak, 1000.0) << "the PWM is silent";
	ASSERT_GE(rises.size(), 100u);
	double pitch = double(rises.size() - 1) * rate / double(rises.back() - rises.front());
	double expected = double(MCLK_NTSC) * 3.0 / 7.0 / 1046.0 / 50.0;
	EXPECT_NEAR(pitch, expected, expected * 0.02) << "measured " << pitch << " Hz";
}

// A 68000 boot image that is there but is no regular file is named by what
// it is, not reported missing; the game plays on the built vectors as it
// does without one.
TEST(S32xHeadless, BootImageThatIsNoRegularFileIsNamedByItsKind)
{
	struct { char const *kind; int (*make)(std::string const &); } const kinds[] = {
		{"it is a FIFO", [](std::string const &path) { return mkfifo(path.c_str(), 0600); }},
		{"it is a folder", [](std::string const &path) { return mkdir(path.c_str(), 0700); }},
		{"it is a device", [](std::string const &path) { return symlink("/dev/null", path.c_str()); }},
	};
	for (auto const &k : kinds) {
		SCOPED_TRACE(k.kind);
		std::string dir = test_temp_dir(), system_dir = s32x_system_dir(), out;
		ASSERT_FALSE(system_dir.empty());
		std::string path = system_dir + "/32X_G_BIOS.bin";
		ASSERT_EQ(k.make(path), 0);
		ASSERT_EQ(run_cart(dir, "", 2, &out, system_dir), 0) << out;
		EXPECT_NE(out.find("Could not open the 32X 68K BIOS " + path + ": " + k.kind + ". Some games may function "
		                   "without it, but it is needed for full compatibility\n"),
		          std::string::npos)
			<< out;
		EXPECT_EQ(out.find("not found"), std::string::npos) << out;
	}
}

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
