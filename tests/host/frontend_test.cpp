// The console front end over the stand-in devices with a recording fake core:
// start-up and its failures, the picture box, sound, keyboard, menu, pacing
// and restoring the console. Component: frontend tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/test_support.h"
#include "fake_core.h"
#include "host/standin/standin.h"

namespace {

enum : uint8_t {
	K_ESC = 1, K_1 = 2, K_2 = 3, K_3 = 4, K_Q = 16, K_P = 25, K_ENTER = 28,
	K_Z = 44, K_F1 = 59, K_F12 = 88, REL = 0x80,
};
enum { PAD_B = 1 << 0, PAD_START = 1 << 3 };

struct FrontendTest : testing::Test {
	standin_scenario sc;
	std::string      games;

	void SetUp() override
	{
		fake_core_reset();
		sc = standin_scenario();
		sc.end_ms = 3000;
		// A user other than the one running the tests: the lines must carry
		// the id the device layer answers, not a number of their own.
		sc.uid = 1000;
		games = test_temp_dir();
		sc.games_dir = games;
	}

	void key(uint64_t frame, std::vector<uint8_t> bytes)
	{
		standin_event e = {};
		e.kind = STANDIN_KEYS;
		e.by_frame = true;
		e.at = frame;
		e.bytes = bytes;
		sc.events.push_back(e);
	}
	void key_ms(uint64_t ms, std::vector<uint8_t> bytes)
	{
		key(ms, bytes);
		sc.events.back().by_frame = false;
	}
	void stop_at(uint64_t frame)
	{
		standin_event e = {};
		e.kind = STANDIN_SIGNAL;
		e.by_frame = true;
		e.at = frame;
		e.signal = SIGTERM;
		sc.events.push_back(e);
	}

	int run(std::vector<std::string> args = {})
	{
		standin_reset(sc);
		args.insert(args.begin(), "korvane");
		std::vector<char *> argv;
		for (std::string &a : args) {
			argv.push_back(a.data());
		}
		argv.push_back(nullptr);
		return frontend_main((int)args.size(), argv.data());
	}

	std::vector<std::string> lines()
	{
		std::vector<std::string> out;
		std::string const &s = standin_serial();
		size_t start = 0;
		for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
			out.push_back(s.substr(start, nl - start));
		}
		return out;
	}
	int count_lines(std::string const &prefix)
	{
		int n = 0;
		for (std::string const &l : lines()) {
			n += l.rfind(prefix, 0) == 0;
		}
		return n;
	}
	bool logged(std::string const &call)
	{
		for (std::string const &c : standin_calls()) {
			if (c == call) {
				return true;
			}
		}
		return false;
	}
	bool logged_prefix(std::string const &prefix)
	{
		for (std::string const &c : standin_calls()) {
			if (c.rfind(prefix, 0) == 0) {
				return true;
			}
		}
		return false;
	}
	std::string mapped(char const *name) { return games + "/" + name; }
};

uint32_t fb_pixel(uint32_t pitch, uint32_t x, uint32_t y)
{
	uint32_t p;
	memcpy(&p, &standin_framebuffer()[(size_t)y * pitch + (size_t)x * 4], 4);
	return p;
}

// ---------------------------------------------------------------------------
// Start-up, status lines and shutdown

TEST_F(FrontendTest, PlaysAGameAndShutsDownInOrder)
{
	stop_at(130);
	EXPECT_EQ(run({"lantern"}), 0);
	std::vector<std::string> l = lines();
	ASSERT_GE(l.size(), 6u);
	EXPECT_EQ(l[0], "KWO_GENESIS_READY UID=1000");
	EXPECT_EQ(l[1], "KWO_GENESIS_AUDIO rate=48000 channels=2");
	EXPECT_EQ(l[2], "KWO_GENESIS_LOADED /games/lantern.bin");
	EXPECT_EQ(l[3], "KWO_GENESIS_VIDEO 320x224 FB=640x480 UID=1000");
	EXPECT_EQ(l[4], "KWO_GENESIS_FRAMES 60 samples=0 peak=0");
	EXPECT_EQ(l[5], "KWO_GENESIS_FRAMES 120 samples=0 peak=0");
	EXPECT_EQ(l.back(), "KWO_GENESIS_QUIT");
	EXPECT_EQ(count_lines("KWO_GENESIS_VIDEO"), 1); // same size again: no second clear

	std::vector<std::string> expect_first = {"init", "controller 0 1", "load " + mapped("lantern.bin"), "run"};
	ASSERT_GE(fake_rec.calls.size(), 6u);
	EXPECT_EQ(std::vector<std::string>(fake_rec.calls.begin(), fake_rec.calls.begin() + 4), expect_first);
	EXPECT_EQ(fake_rec.calls[fake_rec.calls.size() - 2], "unload");
	EXPECT_EQ(fake_rec.calls.back(), "deinit");

	// The console as it was found, devices released.
	EXPECT_EQ(standin_kb_mode(), K_XLATE);
	EXPECT_EQ(standin_kd_mode(), KD_TEXT);
	termios now = standin_termios(), before = standin_initial_termios();
	EXPECT_EQ(memcmp(&now, &before, sizeof(now)), 0);
	EXPECT_TRUE(logged_prefix("open /dev/ttyS0 w nonblock noctty cloexec -> 1"));
	EXPECT_TRUE(logged("ioctl 0 KDSKBMODE K_MEDIUMRAW"));
	EXPECT_TRUE(logged("munmap 1228800"));
	EXPECT_EQ(standin_mixer_volume(), 0x5050);
}

TEST_F(FrontendTest, StartModeFromArgumentAndKernelCommandLine)
{
	struct {
		char const *arg;
		bool        has_cmdline;
		char const *cmdline;
		bool        cartridge;
		char const *loads;  // null: starts with the menu
	} cases[] = {
		{nullptr, true, "quiet\n", false, nullptr},
		{"lantern", true, "quiet\n", false, "lantern.bin"},
		{"quarry", false, "", false, "quarry.bin"},
		{"lantern", true, "root=/dev/sda1 kwo.genesis=quarry quiet\n", false, "quarry.bin"},
		{"lantern", true, "kwo.genesis=quarry kwo.genesis=menu\n", false, "quarry.bin"},   // the first counts
		{"lantern", true, "", false, "lantern.bin"},
		{nullptr, true, "kwo.genesis=cartridge\n", false, nullptr},
		{nullptr, true, "kwo.genesis=cartridge\n", true, "cartridge.bin"},
		{"cartridge", true, "quiet\n", true, "cartridge.bin"},
		{"lantern", true, "a\tkwo.genesis=menu\n", false, nullptr},
		{"lantern", true, "quiet\nkwo.genesis=quarry\n", false, "lantern.bin"}, // first line only
		{"lantern", true, "xkwo.genesis=quarry\n", false, "lantern.bin"},
		{"LANTERN", true, "\n", false, nullptr},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(std::string(c.arg ? c.arg : "(none)") + " / " + c.cmdline);
		SetUp();
		if (c.cartridge) {
			test_write_file(mapped("cartridge.bin"), "x", 1);
		}
		sc.has_cmdline = c.has_cmdline;
		sc.cmdline = c.cmdline;
		stop_at(3);
		key_ms(500, {K_F12});
		run(c.arg ? std::vector<std::string>{c.arg} : std::vector<std::string>{});
		if (c.loads) {
			ASSERT_GE(fake_rec.calls.size(), 3u);
			EXPECT_EQ(fake_rec.calls[2], "load " + mapped(c.loads));
			EXPECT_EQ(count_lines("KWO_GENESIS_MENU"), 0);
		} else {
			EXPECT_EQ(fake_count("run"), 0);
			EXPECT_EQ(count_lines("KWO_GENESIS_MENU"), 1);
			bool shows_cartridge = standin_stdout().find("  3  Supplied cartridge\n") != std::string::npos;
			EXPECT_EQ(shows_cartridge, c.cartridge);
		}
	}
}

TEST_F(FrontendTest, StartUpFailuresUndoWhatWasChanged)
{
	struct {
		char const *name;
		void (*setup)(standin_scenario &);
		char const *message;
	} cases[] = {
		{"no framebuffer", [](standin_scenario &s) { s.fb_present = false; }, "Genesis console"},
		{"16 bits", [](standin_scenario &s) { s.bpp = 16; }, "Genesis console"},
		{"too narrow", [](standin_scenario &s) { s.xres = 319; }, "Genesis console"},
		{"too tall", [](standin_scenario &s) { s.yres = 2161; }, "Genesis console"},
		{"short lines", [](standin_scenario &s) { s.line_length = 4 * 640 - 4; }, "Genesis console"},
		{"short memory", [](standin_scenario &s) { s.smem_len = 4 * 640 * 480 - 4; }, "Genesis console"},
		{"pan past memory", [](standin_scenario &s) { s.yoffset = 480, s.smem_len = 4 * 640 * 480; }, "Genesis console"},
		{"no console", [](standin_scenario &s) { s.console = false; }, "Genesis console"},
		{"no raw mode", [](standin_scenario &s) { s.refuse_raw = true; }, "Genesis keyboard"},
		{"no medium-raw", [](standin_scenario &s) { s.refuse_mediumraw = true; }, "Genesis keyboard"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		c.setup(sc);
		testing::internal::CaptureStderr();
		int status = run({"lantern"});
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(status, 1);
		EXPECT_NE(err.find(c.message), std::string::npos) << err;
		EXPECT_TRUE(fake_rec.calls.empty());
		EXPECT_EQ(standin_serial(), "");
		EXPECT_EQ(standin_kb_mode(), K_XLATE);
		EXPECT_EQ(standin_kd_mode(), KD_TEXT);
		termios now = standin_termios(), before = standin_initial_termios();
		EXPECT_EQ(memcmp(&now, &before, sizeof(now)), 0);
	}
}

TEST_F(FrontendTest, RunsWithoutSerialPort)
{
	sc.serial = false;
	stop_at(5);
	EXPECT_EQ(run({"lantern"}), 0);
	EXPECT_EQ(fake_count("run"), 5);
	EXPECT_EQ(standin_serial(), "");
}

TEST_F(FrontendTest, EnvironmentAnswers)
{
	stop_at(2);
	std::vector<std::string> results;
	fake_plan.on_run = [&](int run) {
		if (run != 1) {
			return;
		}
		retro_environment_t env = fake_rec.env;
		retro_message msg = {"hello", 60};
		EXPECT_TRUE(env(RETRO_ENVIRONMENT_SET_MESSAGE, &msg));
		retro_message forged = {"bad image\nKWO_GENESIS_QUIT\r\n", 60};
		EXPECT_TRUE(env(RETRO_ENVIRONMENT_SET_MESSAGE, &forged));
		retro_message empty = {nullptr, 60};
		EXPECT_FALSE(env(RETRO_ENVIRONMENT_SET_MESSAGE, &empty));
		for (unsigned cmd : {RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY}) {
			char const *dir = nullptr;
			EXPECT_TRUE(env(cmd, &dir));
			EXPECT_EQ(std::string(dir ? dir : ""), games);
		}
		for (int format : {0, 1, 2}) {
			retro_pixel_format f = (retro_pixel_format)format;
			EXPECT_EQ(env(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &f), format == 1);
		}
		retro_input_descriptor desc[1] = {};
		retro_variable vars[1] = {};
		bool yes = true;
		retro_game_geometry geo = {};
		retro_system_content_info_override over[1] = {};
		EXPECT_TRUE(env(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, desc));
		EXPECT_TRUE(env(RETRO_ENVIRONMENT_SET_VARIABLES, vars));
		EXPECT_TRUE(env(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &yes));
		EXPECT_TRUE(env(RETRO_ENVIRONMENT_SET_GEOMETRY, &geo));
		EXPECT_TRUE(env(RETRO_ENVIRONMENT_SET_CONTENT_INFO_OVERRIDE, over));
		retro_variable type = {"korvane_system_type", nullptr}, other = {"korvane_region", nullptr};
		EXPECT_TRUE(env(RETRO_ENVIRONMENT_GET_VARIABLE, &type));
		EXPECT_STREQ(type.value, "genesis");
		EXPECT_FALSE(env(RETRO_ENVIRONMENT_GET_VARIABLE, &other));
		bool update = true;
		EXPECT_TRUE(env(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &update));
		EXPECT_FALSE(update);
		retro_log_callback log = {nullptr};
		ASSERT_TRUE(env(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &log));
		ASSERT_NE(log.log, nullptr);
		log.log(RETRO_LOG_ERROR, "core says %d\n", 7);
		// The core's own way: a text that ends its line, in a format that
		// adds one; and a text that ends none.
		log.log(RETRO_LOG_WARN, "%s\n", "core warns\n");
		log.log(RETRO_LOG_WARN, "core ends no line");
		unsigned version = 9;
		EXPECT_FALSE(env(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, &version));
		retro_vfs_interface_info vfs = {1, nullptr};
		EXPECT_FALSE(env(RETRO_ENVIRONMENT_GET_VFS_INTERFACE, &vfs));
		EXPECT_FALSE(env(RETRO_ENVIRONMENT_SHUTDOWN, nullptr));
	};
	run({"lantern"});
	EXPECT_EQ(count_lines("KWO_GENESIS_MESSAGE hello"), 1);
	EXPECT_EQ(count_lines("KWO_GENESIS_MESSAGE bad image KWO_GENESIS_QUIT"), 1);
	EXPECT_EQ(count_lines("KWO_GENESIS_QUIT"), 1);  // only the real one, at shutdown
	EXPECT_EQ(count_lines("core says 7"), 1);
	EXPECT_EQ(count_lines("core warns"), 1);
	EXPECT_EQ(count_lines("core ends no line"), 1);
	std::vector<std::string> all = lines();
	EXPECT_EQ(std::count(all.begin(), all.end(), std::string()), 0) << standin_serial();
}

// ---------------------------------------------------------------------------
// Picture

TEST_F(FrontendTest, PictureBoxGeometry)
{
	struct {
		uint32_t xres, yres, box_w, box_h, left, top;
	} cases[] = {
		{1920, 1080, 1440, 1080, 240, 0},
		{1280, 1024, 1280, 960, 0, 32},
		{320, 240, 320, 240, 0, 0},
		{4096, 2160, 2880, 2160, 608, 0},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(std::to_string(c.xres) + "x" + std::to_string(c.yres));
		SetUp();
		sc.xres = c.xres;
		sc.yres = c.yres;
		stop_at(2);
		run({"lantern"});
		EXPECT_EQ(count_lines("KWO_GENESIS_VIDEO 320x224 FB=" + std::to_string(c.xres) + "x" +
		                      std::to_string(c.yres) + " UID=1000"), 1);
		uint32_t pitch = 4 * c.xres;
		for (uint32_t i : {0u, 1u, c.box_h / 3, c.box_h / 2 + 1, c.box_h - 1}) {
			for (uint32_t j : {0u, 1u, c.box_w / 2, c.box_w - 2, c.box_w - 1}) {
				uint32_t want = fake_pixel(j * 320 / c.box_w, i * 224 / c.box_h);
				ASSERT_EQ(fb_pixel(pitch, c.left + j, c.top + i), want) << i << "," << j;
			}
		}
		// Borders stay black.
		for (uint32_t i : {0u, c.yres / 2, c.yres - 1}) {
			if (c.left) {
				EXPECT_EQ(fb_pixel(pitch, c.left - 1, i), 0u);
				EXPECT_EQ(fb_pixel(pitch, 0, i), 0u);
				EXPECT_EQ(fb_pixel(pitch, c.left + c.box_w, i), 0u);
				EXPECT_EQ(fb_pixel(pitch, c.xres - 1, i), 0u);
			}
		}
		if (c.top) {
			for (uint32_t x : {0u, c.xres / 2, c.xres - 1}) {
				EXPECT_EQ(fb_pixel(pitch, x, c.top - 1), 0u);
				EXPECT_EQ(fb_pixel(pitch, x, c.top + c.box_h), 0u);
				EXPECT_EQ(fb_pixel(pitch, x, c.yres - 1), 0u);
			}
		}
	}
}

TEST_F(FrontendTest, PictureFollowsChannelOrderAndPan)
{
	sc.bgr = true;
	sc.xres = 320;
	sc.yres = 240;
	sc.xoffset = 8;
	sc.yoffset = 240;   // the second page of a double-buffered console is on screen
	stop_at(2);
	run({"lantern"});
	uint32_t pitch = 4 * (320 + 8);
	uint32_t src = fake_pixel(100, 50 * 224 / 240);
	uint32_t bgr = (src >> 16 & 0xFF) | (src & 0xFF00) | (src & 0xFF) << 16;
	EXPECT_EQ(fb_pixel(pitch, 8 + 100, 240 + 50), bgr);
	EXPECT_EQ(fb_pixel(pitch, 100, 50), 0u);  // the hidden page is untouched
	standin_picture seen = standin_snapshot("t");
	uint8_t const *px = &seen.rgb[(50 * 320 + 100) * 3];
	EXPECT_EQ(px[0], (src >> 16) & 0xFF);
	EXPECT_EQ(px[1], (src >> 8) & 0xFF);
	EXPECT_EQ(px[2], src & 0xFF);
}

TEST_F(FrontendTest, DroppedFrames)
{
	struct {
		char const *name;
		unsigned    width, height;
		size_t      pitch;
		int         data;
		bool        drawn;
	} cases[] = {
		{"null data", 320, 224, 0, 1, false},
		{"hardware frame", 320, 224, 0, 2, false},
		{"width 0", 0, 224, 4, 0, false},
		{"width 1025", 1025, 224, 0, 0, false},
		{"height 0", 320, 0, 0, 0, false},
		{"height 1025", 320, 1025, 0, 0, false},
		{"short pitch", 320, 224, 1279, 0, false},
		{"exact pitch", 320, 224, 1280, 0, true},
		{"odd pitch", 320, 224, 1283, 0, true},
		{"largest", 1024, 1024, 0, 0, true},
		{"smallest", 1, 1, 0, 0, true},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		fake_plan.width = c.width;
		fake_plan.height = c.height;
		fake_plan.pitch = c.pitch;
		fake_plan.frame_data = c.data;
		stop_at(61);
		run({"lantern"});
		EXPECT_EQ(count_lines("KWO_GENESIS_VIDEO"), c.drawn ? 1 : 0);
		EXPECT_EQ(count_lines("KWO_GENESIS_FRAMES 60 "), c.drawn ? 1 : 0);
		bool untouched = true;
		for (uint8_t b : standin_framebuffer()) {
			untouched = untouched && !b;
		}
		EXPECT_EQ(untouched, !c.drawn);
	}
}

TEST_F(FrontendTest, NewSizeClearsAndReports)
{
	fake_plan.on_run = [](int run) { fake_plan.width = run < 3 ? 320 : 256; };
	// Leave for the menu and come back: the same size is cleared and reported again.
	key(5, {K_ESC, K_ESC | REL});
	key_ms(1000, {K_ENTER, K_ENTER | REL});
	stop_at(8);
	sc.end_ms = 5000;
	run({"lantern"});
	std::vector<std::string> v;
	for (std::string const &l : lines()) {
		if (l.rfind("KWO_GENESIS_VIDEO", 0) == 0) {
			v.push_back(l.substr(18, 7));
		}
	}
	EXPECT_EQ(v, (std::vector<std::string>{"320x224", "256x224", "256x224"}));
	// The picture on screen is the 256-wide one.
	EXPECT_EQ(fb_pixel(4 * 640, 0, 240), fake_pixel(0, 240 * 224 / 480));
}

// ---------------------------------------------------------------------------
// Sound

TEST_F(FrontendTest, AudioDeviceAnswers)
{
	struct {
		standin_dsp dsp;
		bool        mixer;
		int         answered;  // 0: no AUDIO line
	} cases[] = {
		{STANDIN_DSP_OK, true, 48000},
		{STANDIN_DSP_OK, false, 48000},
		{STANDIN_DSP_ABSENT, true, 0},
		{STANDIN_DSP_BAD_FORMAT, true, 0},
		{STANDIN_DSP_BAD_CHANNELS, true, 0},
		{STANDIN_DSP_BAD_SPEED, true, 0},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE((int)c.dsp);
		SetUp();
		sc.dsp = c.dsp;
		sc.mixer = c.mixer;
		fake_plan.audio.assign(800 * 2, 100);
		stop_at(3);
		run({"lantern"});
		EXPECT_EQ(count_lines("KWO_GENESIS_LOADED /games/lantern.bin"), 1);
		EXPECT_EQ(count_lines("KWO_GENESIS_AUDIO rate=48000 channels=2"), c.answered ? 1 : 0);
		EXPECT_EQ(standin_sound().size(), c.answered ? 3 * 800 * 2u : 0u);
		EXPECT_EQ(standin_mixer_volume(), c.answered && c.mixer ? 0x5050 : -1);
		EXPECT_EQ(fake_count("run"), 3);
		// A refused device is closed again, not left open.
		int opens = 0, closes = 0;
		for (std::string const &call : standin_calls()) {
			opens += call.rfind("open /dev/dsp", 0) == 0 && call.find("-> -1") == std::string::npos;
			closes += call == "close 12" || call == "close 13";
		}
		EXPECT_LE(opens, closes);
	}
}

TEST_F(FrontendTest, SoundCountsPeakAndPartialWrites)
{
	sc.dsp_write_max = 1001;   // odd on purpose: every write is partial
	fake_plan.audio = {1, -2, 300, -32768, 5, 6};
	stop_at(60);
	run({"lantern"});
	EXPECT_EQ(count_lines("KWO_GENESIS_FRAMES 60 samples=180 peak=32768"), 1);
	std::vector<int16_t> const &s = standin_sound();
	ASSERT_EQ(s.size(), 60 * 6u);
	EXPECT_EQ(std::vector<int16_t>(s.end() - 6, s.end()), fake_plan.audio);
}

TEST_F(FrontendTest, SoundResampledToTheAnsweredRate)
{
	sc.dsp_rate = 44100;
	fake_plan.sample_rate = 48000;
	fake_plan.fps = 60;
	// 800 frames a run of a 1 kHz sine on the left, its negative on the right.
	int run_no = 0;
	fake_plan.on_run = [&](int run) {
		run_no = run;
		fake_plan.audio.resize(1600);
		for (int i = 0; i < 800; i++) {
			double t = ((run - 1) * 800 + i) / 48000.0;
			int16_t v = (int16_t)lrint(10000 * sin(2 * M_PI * 1000 * t));
			fake_plan.audio[2 * i] = v;
			fake_plan.audio[2 * i + 1] = (int16_t)-v;
		}
	};
	stop_at(60);
	run({"lantern"});
	EXPECT_EQ(count_lines("KWO_GENESIS_AUDIO rate=44100 channels=2"), 1);
	EXPECT_EQ(standin_sound_rate(), 44100);
	std::vector<int16_t> const &s = standin_sound();
	size_t frames = s.size() / 2;
	// One second of input becomes one second at the device's rate.
	EXPECT_NEAR((double)frames, 60 * 800 * 44100.0 / 48000, 2);
	// Still 1 kHz at 44.1 kHz: count rising zero crossings over whole output.
	int crossings = 0;
	for (size_t i = 1; i < frames; i++) {
		crossings += s[2 * (i - 1)] < 0 && s[2 * i] >= 0;
		ASSERT_EQ(s[2 * i + 1], -s[2 * i]) << i;
	}
	EXPECT_NEAR(crossings, 1000, 2);
	// The amplitude survives interpolation.
	int16_t top = 0;
	for (size_t i = 0; i < frames; i++) {
		top = std::max(top, s[2 * i]);
	}
	EXPECT_GT(top, 9900);
	EXPECT_LE(top, 10000);
}

// ---------------------------------------------------------------------------
// Keyboard and pad

TEST_F(FrontendTest, KeyboardStreams)
{
	struct {
		char const *name;
		std::vector<std::pair<uint64_t, std::vector<uint8_t>>> reads;  // pass, bytes
		std::vector<uint16_t> pad;  // pad 1 seen by runs 1..n
	} cases[] = {
		{"press and release in one read", {{2, {K_Z, K_Z | REL}}}, {0, PAD_B, PAD_B, PAD_B, 0, 0}},
		{"held then released", {{2, {K_Z}}, {6, {K_Z | REL}}}, {0, PAD_B, PAD_B, PAD_B, PAD_B, 0, 0}},
		{"auto-repeat gives no new pulse", {{2, {K_Z}}, {3, {K_Z, K_Z}}, {5, {K_Z, K_Z | REL}}},
		 {0, PAD_B, PAD_B, PAD_B, 0, 0}},
		{"extended key split across reads", {{2, {K_Z}}, {3, {0x00}}, {3, {0x81, K_Z | REL}}, {4, {0x80, 0x81}}, {4, {0x81}}, {4, {K_Z | REL}}},
		 {0, PAD_B, PAD_B, PAD_B, 0, 0}},
		{"extended key with release flag", {{2, {0x80, 0x81, 0x9C}}, {3, {K_ENTER}}}, {0, 0, PAD_START, PAD_START, PAD_START, PAD_START}},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		for (auto const &r : c.reads) {
			key(r.first, r.second);
		}
		stop_at(c.pad.size());
		run({"lantern"});
		EXPECT_EQ(fake_rec.pad, c.pad);
		for (uint16_t p : fake_rec.pad2) {
			EXPECT_EQ(p, 0);  // pad 2 reads released
		}
	}
}

TEST_F(FrontendTest, HotkeysActOncePerPress)
{
	key(3, {K_P});
	key(4, {K_P, K_P});       // the console repeating the held key
	key(6, {K_P | REL, K_P, K_P | REL});
	key(8, {K_ENTER});
	key(9, {K_ENTER, K_ENTER | REL});
	key(10, {K_F1, K_F1 | REL});
	key(11, {K_F12});
	run({"lantern"});
	EXPECT_EQ(count_lines("KWO_GENESIS_PAUSE 1"), 1);
	EXPECT_EQ(count_lines("KWO_GENESIS_PAUSE 0"), 1);
	EXPECT_EQ(count_lines("KWO_GENESIS_START"), 1);
	EXPECT_EQ(count_lines("KWO_GENESIS_RESET"), 1);
	EXPECT_EQ(fake_count("reset"), 1);
	// Paused during passes 3 to 5: the passes run on, the game does not.
	EXPECT_EQ(fake_count("run"), 11 - 3);
	EXPECT_EQ(standin_passes(), 11u);
}

TEST_F(FrontendTest, ResetBeforeTheMachineStartedIsIgnored)
{
	key(1, {K_F1, K_F1 | REL});  // arrives before the first run
	key(3, {K_F1, K_F1 | REL});
	stop_at(5);
	run({"lantern"});
	EXPECT_EQ(fake_count("reset"), 1);
	EXPECT_EQ(count_lines("KWO_GENESIS_RESET"), 1);
	std::vector<std::string> c = fake_rec.calls;
	auto reset = std::find(c.begin(), c.end(), "reset");
	EXPECT_EQ(std::count(c.begin(), reset, "run"), 2);
}

TEST_F(FrontendTest, NoGameMeansNoPauseOrStart)
{
	key_ms(10, {K_P, K_P | REL, K_ENTER, K_ENTER | REL, K_F1, K_F1 | REL});
	key_ms(100, {K_Q});
	EXPECT_EQ(run(), 0);
	EXPECT_EQ(count_lines("KWO_GENESIS_PAUSE"), 0);
	EXPECT_EQ(count_lines("KWO_GENESIS_START"), 0);
	EXPECT_EQ(count_lines("KWO_GENESIS_RESET"), 0);
	EXPECT_EQ(count_lines("KWO_GENESIS_MENU"), 1);
	EXPECT_EQ(lines().back(), "KWO_GENESIS_QUIT");
	EXPECT_EQ(fake_count("run"), 0);
	EXPECT_EQ(fake_count("unload"), 0);
}

// ---------------------------------------------------------------------------
// Menu

TEST_F(FrontendTest, MenuText)
{
	key_ms(50, {K_F12});
	run();
	EXPECT_EQ(standin_stdout(),
	          "\033[2J\033[H\n"
	          "  PELLIMOR / SEGA GENESIS\n\n"
	          "  1  Lantern Dash     Keep the ball in play\n"
	          "  2  Quarry Path      Collect gems with the arrows\n"
	          "\n  Enter  Continue last game\n  Q      Shut down\n\n"
	          "  In game\n  Arrows       D-pad\n  Z / X / C    A / B / C\n  A / S / D    X / Y / Z\n"
	          "  Enter        Start\n  P            Pause\n  F1           Reset\n  Esc          Game menu\n"
	          "  F12          Shut down\n\n");
	// The menu waits in 10 ms steps in text mode.
	ASSERT_FALSE(standin_sleeps().empty());
	EXPECT_EQ(standin_sleeps()[0], 10000000);
	EXPECT_EQ(standin_kd_mode(), KD_TEXT);
}

TEST_F(FrontendTest, FailedLoadReturnsToMenu)
{
	fake_plan.failing = {"lantern.bin"};
	key_ms(100, {K_ENTER, K_ENTER | REL});  // nothing loaded: stays in the menu
	key_ms(200, {K_2, K_2 | REL});
	stop_at(3);
	run({"lantern"});
	std::vector<std::string> l = lines();
	std::vector<std::string> want = {
		"KWO_GENESIS_READY UID=1000",       "KWO_GENESIS_MESSAGE cannot read the image",
		"KWO_GENESIS_LOAD_FAILED",          "KWO_GENESIS_MENU",
		"KWO_GENESIS_AUDIO rate=48000 channels=2", "KWO_GENESIS_LOADED /games/quarry.bin",
	};
	ASSERT_GE(l.size(), want.size());
	EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 6), want);
	EXPECT_EQ(fake_count("unload"), 1);  // only the quarry game, at shutdown
	EXPECT_EQ(count_lines("KWO_GENESIS_START"), 0);
}

TEST_F(FrontendTest, SwitchingGamesUnloadsFirst)
{
	key(3, {K_ESC, K_ESC | REL});
	key_ms(500, {K_2});
	key_ms(520, {K_2 | REL});
	stop_at(6);
	run({"lantern"});
	std::vector<std::string> c = fake_rec.calls;
	auto second = std::find(c.begin(), c.end(), "load " + mapped("quarry.bin"));
	ASSERT_NE(second, c.end());
	EXPECT_EQ(*(second - 1), "unload");
	EXPECT_EQ(count_lines("KWO_GENESIS_LOADED"), 2);
	EXPECT_EQ(count_lines("KWO_GENESIS_AUDIO"), 2);
}

TEST_F(FrontendTest, LeavingTheMenuWithEnter)
{
	// Start held from the game into the menu, P and Esc pressed in the menu,
	// then Enter continues: the game is neither paused nor sent back to the
	// menu, and does not see Start held.
	key(3, {K_ENTER});
	key(4, {K_ESC, K_ESC | REL});
	key_ms(300, {K_ENTER | REL, K_P, K_P | REL, K_ESC, K_ESC | REL});
	key_ms(400, {K_ENTER});
	key_ms(420, {K_ENTER, K_ENTER});   // auto-repeat after the menu is left
	stop_at(12);
	sc.end_ms = 10000;
	run({"lantern"});
	EXPECT_EQ(count_lines("KWO_GENESIS_MENU"), 1);
	EXPECT_EQ(count_lines("KWO_GENESIS_PAUSE"), 0);
	EXPECT_EQ(fake_count("load " + mapped("lantern.bin")), 1);
	EXPECT_EQ(count_lines("KWO_GENESIS_VIDEO"), 2);
	int runs = fake_count("run");
	EXPECT_EQ(runs, 12 - 1);  // pass 4 went to the menu
	ASSERT_EQ(fake_rec.pad.size(), (size_t)runs);
	for (size_t i = 3; i < fake_rec.pad.size(); i++) {
		EXPECT_EQ(fake_rec.pad[i] & PAD_START, 0) << "run " << i + 1;
	}
	EXPECT_EQ(standin_kd_mode(), KD_TEXT);
}

TEST_F(FrontendTest, QuitFromTheMenuOrBySignal)
{
	key(2, {K_ESC, K_ESC | REL});
	key_ms(300, {K_Q});
	EXPECT_EQ(run({"lantern"}), 0);
	EXPECT_EQ(lines().back(), "KWO_GENESIS_QUIT");
	EXPECT_EQ(fake_rec.calls.back(), "deinit");

	SetUp();
	standin_event e = {};
	e.kind = STANDIN_SIGNAL;
	e.at = 250;
	e.signal = SIGINT;
	sc.events.push_back(e);
	EXPECT_EQ(run(), 0);  // in the menu's wait loop
	EXPECT_EQ(lines().back(), "KWO_GENESIS_QUIT");
	EXPECT_EQ(fake_count("unload"), 0);
}

// A hang-up of the console or terminal ends a game as SIGTERM does: the loop
// ends after the frame, the game is unloaded (its saves written) and the
// console restored.
TEST_F(FrontendTest, HangUpEndsTheGameAsTerminateDoes)
{
	int term_runs = -1;
	for (int sig : {SIGTERM, SIGHUP}) {
		SCOPED_TRACE(sig);
		SetUp();
		standin_event e = {};
		e.kind = STANDIN_SIGNAL;
		e.by_frame = true;
		e.at = 5;
		e.signal = sig;
		sc.events.push_back(e);
		EXPECT_EQ(run({"lantern"}), 0);
		EXPECT_EQ(fake_count("unload"), 1);
		EXPECT_EQ(fake_rec.calls.back(), "deinit");
		EXPECT_EQ(lines().back(), "KWO_GENESIS_QUIT");
		EXPECT_EQ(standin_kd_mode(), KD_TEXT);
		if (sig == SIGTERM) {
			term_runs = fake_count("run");
			EXPECT_LE(term_runs, 6);
		} else {
			EXPECT_EQ(fake_count("run"), term_runs);
		}
	}
}

// An output whose reader goes away (the far end of the status channel, the
// terminal or the sound device closes) makes its writes fail with EPIPE and
// raises SIGPIPE, which by default ends the process for real: the front end
// drops those writes as it drops any failed write, plays on through the menu
// until it is ended, and unloads the game (its saves written) as on SIGTERM.
TEST_F(FrontendTest, AnOutputWhoseReaderGoesAwayEndsNothing)
{
	// Each run is a child process, which a SIGPIPE left at its default kills.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct {
		char const *output;
		uint32_t standin_scenario::*gone_at;
	} const cases[] = {
		{"status channel", &standin_scenario::serial_gone_at},
		{"terminal", &standin_scenario::stdout_gone_at},
		{"sound device", &standin_scenario::dsp_gone_at},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.output);
		SetUp();
		sc.*c.gone_at = 3;
		fake_plan.audio.assign(800 * 2, 100);
		key(4, {K_ESC, K_ESC | REL});
		key_ms(300, {K_ENTER});
		key_ms(320, {K_ENTER | REL});
		stop_at(10);
		auto child = [&]() {
			int status = run({"lantern"});
			fprintf(stderr, "status=%d runs=%d unloads=%d last=%s kd=%d\n", status, fake_count("run"),
			        fake_count("unload"), fake_rec.calls.back().c_str(), standin_kd_mode());
			exit(0);
		};
		EXPECT_EXIT(child(), testing::ExitedWithCode(0), "status=0 runs=9 unloads=1 last=deinit kd=0\n$");
	}
}

// Started without standard input, output or error (by a supervisor that
// gives it none), the front end opens /dev/null on each before it opens
// anything, so that none of its devices and none of the core's files (the
// game's saves) gets one of those numbers and the text written there.
TEST_F(FrontendTest, ClosedStandardDescriptorsAreOpenedOnDevNull)
{
	// Each run is a child process that closes its own descriptors.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct {
		char const      *name;
		std::vector<int> closed;
	} const cases[] = {
		{"output", {1}},
		{"error", {2}},
		{"all three", {0, 1, 2}},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		stop_at(5);
		auto closed = [&](int fd) { return std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end(); };
		char want[64];
		snprintf(want, sizeof(want), "status=0 0=%s 1=%s 2=%s\n$", closed(0) ? "null" : "kept",
		         closed(1) ? "null" : "kept", closed(2) ? "null" : "kept");
		auto child = [&]() {
			// The report goes where standard error was.
			int report = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
			struct stat before[3], null;
			for (int fd = 0; fd <= 2; fd++) {
				fstat(fd, &before[fd]);
			}
			stat("/dev/null", &null);
			for (int fd : c.closed) {
				close(fd);
			}
			int status = run({"lantern"});
			char const *seen[3];
			for (int fd = 0; fd <= 2; fd++) {
				struct stat now;
				seen[fd] = "closed";
				if (fstat(fd, &now) != 0) {
					continue;
				}
				if (!closed(fd) && now.st_dev == before[fd].st_dev && now.st_ino == before[fd].st_ino) {
					seen[fd] = "kept";
				} else {
					seen[fd] = S_ISCHR(now.st_mode) && now.st_rdev == null.st_rdev ? "null" : "other";
				}
			}
			dprintf(report, "status=%d 0=%s 1=%s 2=%s\n", status, seen[0], seen[1], seen[2]);
			_exit(0);
		};
		EXPECT_EXIT(child(), testing::ExitedWithCode(0), want);
	}
}

// ---------------------------------------------------------------------------
// Pacing

TEST_F(FrontendTest, PacingDeadlines)
{
	fake_plan.fps = 50;
	fake_plan.run_cost_ns = 5000000;
	stop_at(5);
	run({"lantern"});
	EXPECT_EQ(standin_sleeps(), (std::vector<int64_t>(5, 15000000)));
}

TEST_F(FrontendTest, PacingCatchesUpSmallLatenessButNotAStall)
{
	struct {
		int64_t stall_ms;
		std::vector<int64_t> sleeps_ms;
	} cases[] = {
		// 30 ms late: the next frames run without sleeping until back on time.
		{50, {20, 20, 10, 20, 20, 20}},
		// 150 ms late: the deadline restarts, no frames run back to back.
		{150, {20, 20, 20, 20, 20, 20, 20}},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.stall_ms);
		SetUp();
		fake_plan.fps = 50;
		fake_plan.stall_run = 3;
		fake_plan.stall_ns = c.stall_ms * 1000000;
		stop_at(8);
		run({"lantern"});
		std::vector<int64_t> ms;
		for (int64_t s : standin_sleeps()) {
			ms.push_back(s / 1000000);
		}
		std::vector<int64_t> want = c.sleeps_ms;
		EXPECT_EQ(ms, want);
	}
}

TEST_F(FrontendTest, FrameRateOutsideTheRangeOrNotANumber)
{
	struct {
		double  fps;
		int64_t period;
	} cases[] = {
		{59.92274340431231, 16688154}, {49.70143209461353, 20120144}, {20, 50000000}, {100, 10000000},
		{19.9, 16666666}, {100.1, 16666666}, {0, 16666666}, {NAN, 16666666}, {INFINITY, 16666666},
		{-60, 16666666},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.fps);
		SetUp();
		fake_plan.fps = c.fps;
		stop_at(3);
		run({"lantern"});
		ASSERT_FALSE(standin_sleeps().empty());
		EXPECT_EQ(standin_sleeps()[0], c.period);
	}
}

TEST_F(FrontendTest, SampleRateThatIsNotANumberLeavesTheGameSilent)
{
	for (double rate : {(double)NAN, -1.0, 0.0, 1e12}) {
		SCOPED_TRACE(rate);
		SetUp();
		fake_plan.sample_rate = rate;
		fake_plan.audio.assign(20, 7);
		stop_at(3);
		run({"lantern"});
		EXPECT_EQ(count_lines("KWO_GENESIS_AUDIO"), 0);
		EXPECT_EQ(count_lines("KWO_GENESIS_LOADED"), 1);
		EXPECT_TRUE(standin_sound().empty());
	}
}

// ---------------------------------------------------------------------------
// Exits from inside the core

// A machine that stops in play ends the process from inside retro_run: the
// console is restored, and the game and the frame it stopped in are named on
// the console and on the status channel, before the QUIT line.
TEST_F(FrontendTest, ConsoleRestoredAfterAFatalError)
{
	// The dying child reports the console it leaves behind on standard error;
	// a fresh process, so its report runs after the front end's exit hook.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	auto child = [&]() {
		atexit([] {
			termios now = standin_termios(), before = standin_initial_termios();
			std::string const &serial = standin_serial();
			size_t last = serial.rfind('\n', serial.size() - 2);
			size_t before_last = last == std::string::npos ? last : serial.rfind('\n', last - 1);
			fprintf(stderr, "left kb=%d kd=%d termios=%s last=%s", standin_kb_mode(), standin_kd_mode(),
			        memcmp(&now, &before, sizeof(now)) ? "changed" : "saved",
			        serial.substr(before_last == std::string::npos ? 0 : before_last + 1).c_str());
		});
		fake_plan.fatal_at_run = 3;
		run({"lantern"});
	};
	EXPECT_EXIT(child(), testing::ExitedWithCode(1),
	            "fake machine fault at run 3\nkorvane: /games/lantern.bin stopped at frame 2\n"
	            "left kb=1 kd=0 termios=saved last=korvane: /games/lantern.bin stopped at frame 2\n"
	            "KWO_GENESIS_QUIT\n$");
}

// ---------------------------------------------------------------------------
// The shipped program, on a machine without a framebuffer

TEST(ShippedProgram, NoFramebufferExitsAndLeavesTheTerminal)
{
#ifndef KORVANE_PROGRAM
	GTEST_SKIP() << "the program is not built";
#else
	struct stat st;
	if (stat("/dev/fb0", &st) == 0) {
		GTEST_SKIP() << "/dev/fb0 exists: the program must not take over this console";
	}
	// A pseudo-terminal of our own stands for the console on standard input;
	// where none can be had, /dev/null does and only the exit is checked.
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	int slave = -1;
	if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
		slave = open(ptsname(master), O_RDWR | O_NOCTTY);
	}
	bool have_pty = slave >= 0;
	if (!have_pty) {
		slave = open("/dev/null", O_RDWR);
		ASSERT_GE(slave, 0);
	}
	termios before, after;
	memset(&before, 0, sizeof(before));
	memset(&after, 0, sizeof(after));
	if (have_pty) {
		ASSERT_EQ(tcgetattr(slave, &before), 0);
	}
	int err_pipe[2];
	ASSERT_EQ(pipe(err_pipe), 0);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(slave, 0);
		dup2(slave, 1);
		dup2(err_pipe[1], 2);
		execl(KORVANE_PROGRAM, "korvane", "lantern", (char *)nullptr);
		_exit(127);
	}
	close(err_pipe[1]);
	std::string err;
	char buf[256];
	for (ssize_t n; (n = read(err_pipe[0], buf, sizeof(buf))) > 0;) {
		err.append(buf, (size_t)n);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 1);
	EXPECT_NE(err.find("Genesis console"), std::string::npos) << err;
	if (have_pty) {
		ASSERT_EQ(tcgetattr(slave, &after), 0);
		EXPECT_EQ(before.c_iflag, after.c_iflag);
		EXPECT_EQ(before.c_oflag, after.c_oflag);
		EXPECT_EQ(before.c_cflag, after.c_cflag);
		EXPECT_EQ(before.c_lflag, after.c_lflag);
		EXPECT_EQ(memcmp(before.c_cc, after.c_cc, sizeof(before.c_cc)), 0);
	}
	close(err_pipe[0]);
	close(slave);
	if (master >= 0) {
		close(master);
	}
#endif
}

} // namespace
