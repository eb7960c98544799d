// The stand-in front end's own tooling: scenario files and the PNG and WAV
// files a run leaves, and the demo with the restart after it on the real core.
// Component: frontend tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

#include "common/test_support.h"
#include "host/standin/standin.h"

TEST(StandinScenario, ReadsTheDemoAndEveryDirective)
{
	std::vector<uint8_t> demo = test_read_file(KORVANE_SOURCE_DIR "/host/standin/demo.scenario");
	ASSERT_FALSE(demo.empty());
	standin_scenario sc;
	std::string error;
	ASSERT_TRUE(standin_parse(std::string(demo.begin(), demo.end()), "/x", &sc, &error)) << error;
	EXPECT_FALSE(sc.test_machine);   // the demo plays the real machine
	EXPECT_EQ(sc.uid, -1);           // and reports the user it runs as

	std::string text =
		"args lantern extra\n"
		"cmdline  root=/dev/sda kwo.genesis=quarry  # comment\n"
		"fb 1920 1080 pitch 8192 pan 0 1080 smem 17694720 bgr\n"
		"console nomediumraw\n"
		"dsp ok rate 44100 writemax 6\n"
		"nomixer\nnoserial\ngames g\nuid 0\n"
		"key frame 3 enter /enter 0x00 0x81 0x9c\n"
		"signal ms 20 int\n"
		"stall frame 5 150\n"
		"picture 1 2\n"
		"end 900\n";
	ASSERT_TRUE(standin_parse(text, "/base", &sc, &error)) << error;
	EXPECT_EQ(sc.args, (std::vector<std::string>{"lantern", "extra"}));
	EXPECT_EQ(sc.cmdline, "root=/dev/sda kwo.genesis=quarry  \n");
	EXPECT_EQ(sc.xres, 1920u);
	EXPECT_EQ(sc.line_length, 8192u);
	EXPECT_EQ(sc.yoffset, 1080u);
	EXPECT_TRUE(sc.bgr);
	EXPECT_TRUE(sc.refuse_mediumraw);
	EXPECT_EQ(sc.dsp_rate, 44100);
	EXPECT_EQ(sc.dsp_write_max, 6u);
	EXPECT_FALSE(sc.mixer);
	EXPECT_FALSE(sc.serial);
	EXPECT_EQ(sc.games_dir, "/base/g");
	EXPECT_EQ(sc.uid, 0);
	ASSERT_EQ(sc.events.size(), 3u);
	EXPECT_EQ(sc.events[0].bytes, (std::vector<uint8_t>{28, 28 | 0x80, 0x00, 0x81, 0x9c}));
	EXPECT_TRUE(sc.events[0].by_frame);
	EXPECT_EQ(sc.events[1].signal, SIGINT);
	EXPECT_FALSE(sc.events[1].by_frame);
	EXPECT_EQ(sc.events[2].at_ns, 150000000);
	EXPECT_EQ(sc.pictures, (std::vector<uint32_t>{1, 2}));
	EXPECT_EQ(sc.end_ms, 900u);

	char const *bad[] = {
		"fb 640", "fb 640 480 pan 1", "fb 99999 480", "fb 640 480 pitch -4", "dsp loud",
		"dsp ok rate", "key frame 3 hyper", "key soon 3 enter", "key frame 3", "signal ms 3 hup",
		"picture", "machine real", "console maybe", "frobnicate", "uid 99999999999",
	};
	for (char const *line : bad) {
		SCOPED_TRACE(line);
		EXPECT_FALSE(standin_parse(std::string("uid 3\n") + line + "\n", "", &sc, &error));
		EXPECT_EQ(error.rfind("line 2: cannot read", 0), 0u) << error;
	}
}

TEST(StandinOutputs, PngAndWavFiles)
{
	std::string dir = test_temp_dir();
	uint8_t rgb[2 * 3 * 3];
	for (size_t i = 0; i < sizeof(rgb); i++) {
		rgb[i] = (uint8_t)(i * 13);
	}
	std::string png = dir + "/p.png";
	ASSERT_TRUE(png_write_rgb(png.c_str(), 3, 2, rgb));
	std::vector<uint8_t> f = test_read_file(png);
	ASSERT_GT(f.size(), 8u + 25 + 12 + 12);
	EXPECT_EQ(memcmp(f.data(), "\x89PNG\r\n\x1a\n", 8), 0);
	EXPECT_EQ(memcmp(&f[12], "IHDR\0\0\0\3\0\0\0\2\x08\x02\0\0\0", 17), 0);
	EXPECT_EQ(crc32(0, &f[12], 17), (uLong)(f[29] << 24 | f[30] << 16 | f[31] << 8 | f[32]));
	uint32_t idat_len = f[33] << 24 | f[34] << 16 | f[35] << 8 | f[36];
	ASSERT_EQ(memcmp(&f[37], "IDAT", 4), 0);
	uint8_t rows[2 * 10];
	uLongf rows_len = sizeof(rows);
	ASSERT_EQ(uncompress(rows, &rows_len, &f[41], idat_len), Z_OK);
	ASSERT_EQ(rows_len, 20u);
	EXPECT_EQ(rows[0], 0);
	EXPECT_EQ(memcmp(rows + 1, rgb, 9), 0);
	EXPECT_EQ(rows[10], 0);
	EXPECT_EQ(memcmp(rows + 11, rgb + 9, 9), 0);
	EXPECT_EQ(memcmp(&f[f.size() - 8], "IEND\xae\x42\x60\x82", 8), 0);

	int16_t samples[4] = {1, -1, 0x1234, -32768};
	std::string wav = dir + "/s.wav";
	ASSERT_TRUE(wav_write_s16(wav.c_str(), 44100, 2, samples, 4));
	std::vector<uint8_t> w = test_read_file(wav);
	ASSERT_EQ(w.size(), 44u + 8);
	EXPECT_EQ(memcmp(w.data(), "RIFF\x2c\0\0\0WAVEfmt ", 16), 0);
	EXPECT_EQ(memcmp(&w[24], "\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\x08\0\0\0", 20), 0);
	EXPECT_EQ(memcmp(&w[44], "\x01\0\xff\xff\x34\x12\0\x80", 8), 0);
}

#ifdef KORVANE_STANDIN_PATH
// The main job's scenarios on the shipped games: the demo returns the ball
// once in Lantern Dash and shuts down; switched on again, the game reads the
// best score the front end saved into the games folder, and its screen is not
// the one a console without that save shows.
TEST(StandinDemo, RestartKeepsLanternDashsBestScore)
{
	auto run = [](std::string const &scenario, std::string const &games, std::string const &out) {
		std::string cmd = std::string(KORVANE_STANDIN_PATH) + " " + KORVANE_SOURCE_DIR + "/host/standin/" + scenario +
		                  " " + out + " " + games + " >" + out + ".txt 2>&1";
		int raw = std::system(cmd.c_str());
		std::vector<uint8_t> text = test_read_file(out + ".txt");
		return std::make_pair(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(text.begin(), text.end()));
	};
	auto games_folder = [] {
		std::string games = test_temp_dir();
		for (char const *name : {"/lantern.bin", "/quarry.bin"}) {
			std::vector<uint8_t> game = test_read_file(std::string(KORVANE_GAMES_DIR) + name);
			EXPECT_FALSE(game.empty()) << name;
			EXPECT_TRUE(test_write_file(games + name, game.data(), game.size()));
		}
		return games;
	};
	std::string games = games_folder();
	auto demo = run("demo.scenario", games, games + "/demo");
	ASSERT_EQ(demo.first, 0) << demo.second;
	std::vector<uint8_t> save = test_read_file(games + "/lantern/save-ram.sav");
	ASSERT_EQ(save.size(), 512u) << demo.second;
	EXPECT_EQ(std::vector<uint8_t>(save.begin(), save.begin() + 4), (std::vector<uint8_t>{'L', 'D', 0, 1}));

	auto kept = run("restart.scenario", games, games + "/restart");
	ASSERT_EQ(kept.first, 0) << kept.second;
	// The core's own lines reach the console, as on the appliance, and the
	// runner's terminal shows the status lines and its report alone.
	std::vector<uint8_t> console = test_read_file(games + "/restart/stdout.txt");
	std::string console_text(console.begin(), console.end());
	EXPECT_NE(console_text.find("Loaded SRAM from " + games + "/lantern/save-ram.sav\n"), std::string::npos)
		<< console_text;
	EXPECT_EQ(console_text.rfind("system_dir: " + games + "\n", 0), 0u) << console_text;
	for (auto const *run_text : {&demo.second, &kept.second}) {
		EXPECT_EQ(run_text->find("system_dir:"), std::string::npos) << *run_text;
		EXPECT_EQ(run_text->find("SRAM"), std::string::npos) << *run_text;
		EXPECT_NE(run_text->find("KWO_GENESIS_LOADED /games/lantern.bin\n"), std::string::npos) << *run_text;
	}
	std::string fresh_games = games_folder();
	auto fresh = run("restart.scenario", fresh_games, fresh_games + "/restart");
	ASSERT_EQ(fresh.first, 0) << fresh.second;
	std::vector<uint8_t> with_best = test_read_file(games + "/restart/frame_00060.png");
	ASSERT_FALSE(with_best.empty());
	EXPECT_NE(with_best, test_read_file(fresh_games + "/restart/frame_00060.png"));
}

// Runs the stand-in front end on `scenario` with /games at `games`: its exit
// status, the serial transcript with `games` said as /games (as the appliance
// says it), what it wrote to standard error, and what it showed on the
// console (the menu).
struct standin_run {
	int         status;
	std::string serial, stderr_text, console;
};

static standin_run run_standin(std::string const &scenario, std::string const &games)
{
	std::string dir = test_temp_dir();
	EXPECT_TRUE(test_write_file(dir + "/s.scenario", scenario.data(), scenario.size()));
	std::string cmd = std::string(KORVANE_STANDIN_PATH) + " " + dir + "/s.scenario " + dir + "/out " + games + " >" +
	                  dir + "/run.txt 2>" + dir + "/err.txt";
	int raw = std::system(cmd.c_str());
	std::vector<uint8_t> serial = test_read_file(dir + "/out/serial.txt");
	std::vector<uint8_t> err = test_read_file(dir + "/err.txt");
	std::vector<uint8_t> console = test_read_file(dir + "/out/stdout.txt");
	standin_run run = {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(serial.begin(), serial.end()),
	                   std::string(err.begin(), err.end()), std::string(console.begin(), console.end())};
	for (size_t at; (at = run.serial.find(games)) != std::string::npos;) {
		run.serial.replace(at, games.size(), "/games");
	}
	return run;
}

static std::string readme_section(char const *heading)
{
	std::vector<uint8_t> bytes = test_read_file(std::string(KORVANE_SOURCE_DIR) + "/README.md");
	std::string readme(bytes.begin(), bytes.end());
	size_t from = readme.find(std::string("\n## ") + heading + "\n");
	EXPECT_NE(from, std::string::npos) << heading;
	return from == std::string::npos ? "" : readme.substr(from, readme.find("\n## ", from + 1) - from);
}

// The README's account of the appliance agrees with the front end: every
// menu entry and in-game key row the menu shows is a row of its tables,
// every status line the front end can send and every device it opens is
// named, and so is every file behind a menu entry.
TEST(StandinReadme, ShowsTheMenuKeysStatusLinesAndDevices)
{
	std::string readme = readme_section("Using the appliance");
	ASSERT_FALSE(readme.empty());

	std::string games = test_temp_dir();
	std::vector<uint8_t> game = test_read_file(std::string(KORVANE_GAMES_DIR) + "/lantern.bin");
	ASSERT_FALSE(game.empty());
	ASSERT_TRUE(test_write_file(games + "/cartridge.bin", game.data(), game.size()));   // the menu's third entry
	standin_run run = run_standin("fb 640 480\nargs menu\nend 300\n", games);
	ASSERT_EQ(run.status, 0) << run.stderr_text;
	std::string const &menu = run.console;

	// Menu lines are "  KEY  Entry [note]" with two or more spaces between
	// the columns; each is a row "| KEY | Entry ..." of a README table.
	size_t rows = 0;
	for (size_t at = 0; at < menu.size();) {
		size_t end = menu.find('\n', at);
		std::string line = menu.substr(at, end - at);
		at = end == std::string::npos ? menu.size() : end + 1;
		size_t gap = line.find("  ", 2);
		if (line.rfind("  ", 0) != 0 || gap == std::string::npos || line.find_first_not_of(' ', gap) == std::string::npos) {
			continue;
		}
		std::string key = line.substr(2, gap - 2);
		std::string entry = line.substr(line.find_first_not_of(' ', gap));
		entry = entry.substr(0, entry.find("  "));   // the menu's own note after the entry is not a column
		SCOPED_TRACE(line);
		EXPECT_NE(readme.find("\n| " + key + " | " + entry), std::string::npos);
		rows++;
	}
	EXPECT_GE(rows, 13u) << menu;   // the three games, Enter, Q and eight game keys

	std::vector<uint8_t> source_bytes = test_read_file(std::string(KORVANE_SOURCE_DIR) + "/host/frontend.cpp");
	std::string source(source_bytes.begin(), source_bytes.end());
	size_t words = 0;
	for (size_t at = source.find("\"KWO_GENESIS_"); at != std::string::npos; at = source.find("\"KWO_GENESIS_", at + 1)) {
		size_t end = source.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", at + 1);
		std::string word = source.substr(at + 1, end - at - 1);
		EXPECT_NE(readme.find("`" + word), std::string::npos) << word;
		words++;
	}
	EXPECT_GE(words, 10u);
	for (char const *named : {"/dev/fb0", "/dev/dsp", "/dev/mixer", "/dev/ttyS0", "/games/lantern.bin",
	                          "/games/quarry.bin", "/games/cartridge.bin", "Genesis console", "Genesis keyboard"}) {
		EXPECT_NE(source.find(std::string("\"") + named), std::string::npos) << "not in the front end: " << named;
		EXPECT_NE(readme.find(named), std::string::npos) << named;
	}

	// Every key the front end reads (its enumeration of key codes) is in the
	// first column of a README table, where "Z / X / C" names three keys and
	// "Arrows" the four arrow keys; a key the menu leaves out counts too.
	std::vector<std::string> labels;
	for (size_t at = readme.find("\n| "); at != std::string::npos; at = readme.find("\n| ", at + 1)) {
		std::string cell = readme.substr(at + 3, readme.find(" |", at + 3) - at - 3);
		for (size_t from = 0, to; from <= cell.size(); from = to + 3) {
			to = cell.find(" / ", from);
			to = to == std::string::npos ? cell.size() : to;
			labels.push_back(cell.substr(from, to - from));
		}
	}
	size_t keys = 0;
	for (size_t at = source.find("\n\tKEY_"); at != std::string::npos; at = source.find("\n\tKEY_", at + 1)) {
		size_t end = source.find_first_of(" =,", at + 6);
		if (source[source.find_first_not_of(' ', end)] != '=') {
			continue;   // a use of the key, not its code
		}
		std::string name = source.substr(at + 6, end - at - 6);
		std::string label = name;
		if (name == "UP" || name == "DOWN" || name == "LEFT" || name == "RIGHT") {
			label = "Arrows";
		} else {
			for (size_t i = 1; i < label.size(); i++) {
				label[i] = (char)tolower((unsigned char)label[i]);
			}
		}
		EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << "KEY_" << name;
		keys++;
	}
	EXPECT_GE(keys, 20u);
}

// The session the README shows is the one the front end has, line for line:
// F1 and Enter act in the menu, the screen is cleared again on the way back
// (a VIDEO line), and a refused load leaves no game for Enter to continue.
// Its reason goes to standard error as well. The appliance runs the program
// as root, so the stand-in reports user 0 here.
TEST(StandinReadme, TheSessionShownIsTheFrontEnds)
{
	std::string readme = readme_section("Using the appliance");
	size_t from = readme.find("\n    KWO_GENESIS_READY UID=0\n");
	ASSERT_NE(from, std::string::npos);
	std::string shown;
	for (size_t at = from + 1; readme.compare(at, 4, "    ") == 0;) {
		size_t end = readme.find('\n', at);
		shown += readme.substr(at + 4, end + 1 - at - 4);
		at = end + 1;
	}

	std::string games = test_temp_dir();   // Lantern Dash, and no quarry.bin
	std::vector<uint8_t> game = test_read_file(std::string(KORVANE_GAMES_DIR) + "/lantern.bin");
	ASSERT_FALSE(game.empty());
	ASSERT_TRUE(test_write_file(games + "/lantern.bin", game.data(), game.size()));
	standin_run run = run_standin("fb 1280 720\nuid 0\nargs menu\n"
	                              "key ms 300 1 /1\nkey frame 20 esc /esc\n"
	                              "key ms 1000 f1 /f1\nkey ms 1100 enter /enter\nkey frame 30 esc /esc\n"
	                              "key ms 2000 2 /2\nkey ms 2200 enter /enter\nkey ms 2400 q /q\n",
	                              games);
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.serial, shown);
	EXPECT_NE(run.stderr_text.find("Could not open " + games + "/quarry.bin: No such file or directory\n"),
	          std::string::npos) << run.stderr_text;
}

// What an image put where the supplied cartridge goes is taken for, as the
// README tells it: the name cartridge.bin names no machine, so an image
// without a mark of its machine runs as a Mega Drive cartridge when its
// bytes 5 to 7 read as an even address inside it and is refused otherwise,
// with the words the README quotes. A damaged gzip file under that name is
// such an image.
TEST(StandinReadme, WhatASuppliedCartridgeIsTakenFor)
{
	std::vector<uint8_t> sg_outside(0x8000, 0), sg_inside(0x8000, 0);
	uint8_t const sg_start_far[] = {0xF3, 0xED, 0x56, 0x31, 0xF0, 0xC3, 0xC3, 0x00, 0x01};  // di; im 1; ld sp; jp 0x0100
	uint8_t const sg_start_near[] = {0xF3, 0x31, 0xF0, 0xDF, 0xC3, 0x00, 0x01};            // di; ld sp; jp 0x0100
	memcpy(sg_outside.data(), sg_start_far, sizeof(sg_start_far));
	memcpy(sg_inside.data(), sg_start_near, sizeof(sg_start_near));
	std::vector<uint8_t> mars(0x20000, 0);
	uint8_t const vectors[] = {0x00, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x08, 0x00};
	memcpy(mars.data(), vectors, sizeof(vectors));
	memcpy(mars.data() + 0x100, "SEGA 32X        ", 16);
	std::vector<uint8_t> mars_licensed = mars;
	static char const licence[] = "MARS Initial & Security Program          Cartridge Version";
	memcpy(mars_licensed.data() + 0x512, licence, sizeof(licence) - 1);
	std::vector<uint8_t> gzip = test_gzip(test_pattern(4096, 7));
	gzip.resize(gzip.size() / 2);                                 // cut short
	uint8_t const stamp[] = {0x01, 0xF1, 0x53, 0x65};             // November 2023
	memcpy(gzip.data() + 4, stamp, sizeof(stamp));

	std::string const unknown = "No machine korvane knows can run /games/cartridge.bin";
	struct { char const *what; std::vector<uint8_t> image; std::string refusal; bool quoted; } const cases[] = {
		{"an SG-1000 image starting outside itself", sg_outside, unknown, true},
		{"an SG-1000 image starting inside itself", sg_inside, "", false},
		{"a 32X image without the security text", mars, "", false},
		{"a 32X image with it", mars_licensed,
		 "Failed to load the 32X Main and Sub SH-2 BIOS 32X_M_BIOS.bin and 32X_S_BIOS.bin from the folder /games",
		 false},
		{"a damaged gzip file", gzip, unknown, true},
	};
	// The README's words with its line breaks as spaces, where a quote may break.
	std::string prose = readme_section("Using the appliance");
	std::replace(prose.begin(), prose.end(), '\n', ' ');
	for (auto const &c : cases) {
		SCOPED_TRACE(c.what);
		std::string games = test_temp_dir();
		ASSERT_TRUE(test_write_file(games + "/cartridge.bin", c.image.data(), c.image.size()));
		standin_run run = run_standin("fb 640 480\nargs cartridge\nend 300\n", games);
		EXPECT_EQ(run.status, 0) << run.stderr_text;
		if (c.refusal.empty()) {
			EXPECT_NE(run.serial.find("\nKWO_GENESIS_LOADED /games/cartridge.bin\n"), std::string::npos) << run.serial;
			EXPECT_EQ(run.serial.find("KWO_GENESIS_LOAD_FAILED"), std::string::npos) << run.serial;
			continue;
		}
		EXPECT_NE(run.serial.find("\n" + c.refusal + "\nKWO_GENESIS_MESSAGE " + c.refusal + "\nKWO_GENESIS_LOAD_FAILED\n"),
		          std::string::npos) << run.serial;
		if (c.quoted) {
			EXPECT_NE(prose.find(c.refusal), std::string::npos);
		}
	}
}

// A load the core refuses, on the serial line: the core's own log line and
// the message it sends (SET_MESSAGE) both carry the reason, each once, then
// the failure and the menu; nothing else repeats it. A zip put where the
// supplied cartridge goes is refused as one, not run as a cartridge. The
// first line names the user the stand-in runs as, as the program's does.
TEST(StandinRefusedLoad, TheReasonAsTheCoresLineAndAsItsMessage)
{
	std::vector<uint8_t> disc(0x800, 0);   // a Sega CD disc, and no BIOS for it
	memcpy(disc.data(), "SEGADISCSYSTEM", 14);
	memcpy(disc.data() + 0x100, "SEGA MEGA DRIVE ", 16);
	std::vector<uint8_t> sms(0x8000, 0);
	sms[0] = 0x18;   // jr .
	sms[1] = 0xFE;
	memcpy(sms.data() + 0x7FF0, "TMR SEGA", 8);
	struct { char const *what; std::vector<uint8_t> cartridge; std::string reason; } const cases[] = {
		{"a disc without its BIOS", disc, "Failed to load the Sega CD BIOS bios_CD_U.bin from the folder %G"},
		{"a zip", test_zip("game.sms", sms, true),
		 "%G/cartridge.bin is a zip archive, which korvane does not read: unpack the image from it first"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.what);
		std::string dir = test_temp_dir(), games = dir + "/games", out = dir + "/out";
		ASSERT_EQ(mkdir(games.c_str(), 0755), 0);
		ASSERT_TRUE(test_write_file(games + "/cartridge.bin", c.cartridge.data(), c.cartridge.size()));
		ASSERT_TRUE(test_write_file(dir + "/s.scenario", "fb 640 480\nargs cartridge\nend 300\n", 34));
		std::string cmd = std::string(KORVANE_STANDIN_PATH) + " " + dir + "/s.scenario " + out + " " + games + " >" +
		                  dir + "/run.txt 2>&1";
		int raw = std::system(cmd.c_str());
		ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
		std::vector<uint8_t> serial = test_read_file(out + "/serial.txt");
		std::string reason = c.reason;
		reason.replace(reason.find("%G"), 2, games);
		EXPECT_EQ(std::string(serial.begin(), serial.end()),
		          "KWO_GENESIS_READY UID=" + std::to_string(getuid()) + "\n" + reason + "\nKWO_GENESIS_MESSAGE " + reason +
		              "\nKWO_GENESIS_LOAD_FAILED\nKWO_GENESIS_MENU\nKWO_GENESIS_QUIT\n");
	}
}
#endif
