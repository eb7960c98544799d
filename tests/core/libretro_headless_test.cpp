// The headless host end to end: its usage errors and exit status, and a run of
// the test machine whose frame hashes, WAVE file and traffic log are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/test_chd.h"
#include "common/test_support.h"
#include "headless_run.h"
#include "core/hash.h"
#include "core/saves.h"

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
		// The line and where the options are told: two lines, not the help.
		EXPECT_EQ(r.err.rfind(std::string("korvane_headless: ") + c.says, 0), 0u) << r.err;
		EXPECT_EQ(count_of(r.err, "\n"), 2u) << r.err;
		EXPECT_NE(r.err.find("\nTry 'korvane_headless --help' for the options.\n"), std::string::npos) << r.err;
		EXPECT_EQ(r.out, "");
	}
	run_result help = run_headless("--help");
	EXPECT_EQ(help.status, 0);
	EXPECT_EQ(help.out.rfind("usage: korvane_headless", 0), 0u);
}

// The reason of a failed load is printed once, the core's line on standard
// error, with --log too: the log of a run that failed before its first frame
// is not made, and what the core said goes where it goes without one.
TEST(LibretroHeadless, FailedLoadExitsWithOneAndTheReasonOnce)
{
	std::string dir = test_temp_dir();
	ASSERT_TRUE(test_write_file(dir + "/empty.iso", "", 0));
	ASSERT_TRUE(test_write_file(dir + "/short.md", "abc", 3));
	std::vector<uint8_t> packed_empty = test_gzip({}), packed_short = test_gzip({'a', 'b', 'c'});
	ASSERT_TRUE(test_write_file(dir + "/empty.md.gz", packed_empty.data(), packed_empty.size()));
	ASSERT_TRUE(test_write_file(dir + "/short.md.gz", packed_short.data(), packed_short.size()));
	struct { std::string image, reason; } const cases[] = {
		{"/nowhere/game.ccd",
		 "/nowhere/game.ccd: korvane cannot read this disc image format, use a cue/toc sheet or an iso instead"},
		{"/nowhere/game.md", "Could not open /nowhere/game.md: No such file or directory"},
		{dir + "/empty.iso", dir + "/empty.iso is empty"},
		{dir + "/short.md", dir + "/short.md is only 3 bytes long, too short to be an image"},
		// Packed: judged by what they unpack to, in the same words.
		{dir + "/empty.md.gz", dir + "/empty.md.gz is empty"},
		{dir + "/short.md.gz", dir + "/short.md.gz is only 3 bytes long, too short to be an image"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.image);
		run_result r = run_headless(c.image);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(count_of(r.err, c.reason), 1u) << r.err;
		EXPECT_NE(r.err.find(c.reason + "\nkorvane_headless: loading " + c.image + " failed\n"), std::string::npos)
			<< r.err;
		EXPECT_EQ(r.out, "");

		std::string const plain = r.err;
		r = run_headless("--log " + dir + "/log " + c.image);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, plain);
		struct stat st;
		EXPECT_NE(stat((dir + "/log").c_str(), &st), 0) << "the log was made";
	}
}

// A Mega Drive image of `size` bytes: the header's name at 0x100, a product
// code at 0x180 and the reset vector (the initial stack pointer is 0).
std::vector<uint8_t> md_image(size_t size, char const *code, uint32_t reset)
{
	std::vector<uint8_t> image(size, 0);
	memcpy(image.data() + 0x100, "SEGA MEGA DRIVE ", 16);
	memcpy(image.data() + 0x180, code, strlen(code));
	for (int i = 0; i < 4; i++) {
		image[4 + i] = (uint8_t)(reset >> (24 - 8 * i));
	}
	return image;
}

// Standard output carries only the hashes asked for; the core's lines go to
// standard error, or to the log when there is one, with the header's product
// code escaped so that it cannot drive the terminal.
TEST(LibretroHeadless, CoreLinesStayOffStandardOutputAndHeaderTextIsEscaped)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image = md_image(0x20000, "\x1b[2J\x9bm", 0x200);
	image[0x200] = 0x60;   // bra.s .
	image[0x201] = 0xFE;
	ASSERT_TRUE(test_write_file(dir + "/game.md", image.data(), image.size()));
	std::string const escaped = "Product ID: \\x1B[2J\\x9Bm\n";

	for (bool with_log : {false, true}) {
		SCOPED_TRACE(with_log ? "with --log" : "without --log");
		run_result r = run_headless("-n 3 --hash - " + std::string(with_log ? "--log " + dir + "/log " : "") + dir
		                            + "/game.md");
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(count_of(r.out, "\n"), 3u) << r.out;
		EXPECT_EQ(count_of(r.out, "frame "), 3u) << r.out;
		auto        log_bytes = test_read_file(dir + "/log");
		std::string core      = with_log ? std::string(log_bytes.begin(), log_bytes.end()) : r.err;
		EXPECT_NE(core.find(escaped), std::string::npos) << core;
		EXPECT_NE(core.find("SHA1: "), std::string::npos) << core;
		EXPECT_NE(core.find("IO port 1 connected to gamepad"), std::string::npos) << core;
		EXPECT_EQ((r.out + r.err + core).find('\x1b'), std::string::npos);
		EXPECT_EQ(r.err.find("SHA1: ") != std::string::npos, !with_log) << r.err;
		EXPECT_NE(r.err.find("ran 3 frames: 3 presented"), std::string::npos) << r.err;
	}
}

// A machine that stops in play (here: a text file named .md, whose reset
// vector points where nothing is mapped) ends with its reason, the image and
// the frame, the reason once.
TEST(LibretroHeadless, StoppedMachineNamesTheImageAndTheFrame)
{
	std::string dir = test_temp_dir();
	std::string text = "Some text, not a game at all.\n";
	ASSERT_TRUE(test_write_file(dir + "/notes.md", text.data(), text.size()));
	std::string const reason = "M68K attempted to execute code at unmapped or I/O address 0x746578";
	std::string const stop = "korvane_headless: " + dir + "/notes.md stopped at frame 0";

	run_result r = run_headless("-n 5 " + dir + "/notes.md");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(count_of(r.err, reason), 1u) << r.err;
	EXPECT_NE(r.err.find(reason + "\n" + stop + "\n"), std::string::npos) << r.err;

	r = run_headless("-n 5 --log " + dir + "/log " + dir + "/notes.md");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, stop + ": " + reason + "\n");
}

// A stand-in Sega CD BIOS (it loops at its reset address) under the three
// region names in `dir`, so that a disc that is not refused boots.
static void write_stand_in_cd_bios(std::string const &dir)
{
	std::vector<uint8_t> bios(0x20000, 0);
	bios[1] = 0xFF, bios[2] = 0xFE, bios[6] = 0x02, bios[0x200] = 0x60, bios[0x201] = 0xFE;
	for (char const *name : {"/bios_CD_U.bin", "/bios_CD_E.bin", "/bios_CD_J.bin"}) {
		ASSERT_TRUE(test_write_file(dir + name, bios.data(), bios.size()));
	}
}

// Whoever took the medium, everything of it is released: discs on machines
// without a drive, and cartridge images on the machine that boots a disc, by
// path and in memory (LeakSanitizer ends the sanitizer build's run with an
// error otherwise).
TEST(LibretroHeadless, MediaOfEveryMachineAreReleased)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> cart = md_image(0x20000, "GM 00000000-00", 0x200);
	cart[0x200] = 0x60;
	cart[0x201] = 0xFE;
	ASSERT_TRUE(test_write_file(dir + "/cart.md", cart.data(), cart.size()));
	// Its first sector runs as a cartridge too, where one is forced on it.
	std::vector<uint8_t> sector(cart.begin(), cart.begin() + 40 * 2048);
	ASSERT_TRUE(test_write_file(dir + "/disc.iso", sector.data(), sector.size()));
	std::vector<test_chd_track> tracks(1);
	tracks[0].type = "MODE1";
	tracks[0].frames.assign(8 * 2448, 0);
	std::vector<uint8_t> chd = test_chd_image(tracks);
	ASSERT_TRUE(test_write_file(dir + "/disc.chd", chd.data(), chd.size()));
	// Stand-in firmware: a Sega CD BIOS that loops at its reset address, and
	// SH-2 images that are not blank.
	ASSERT_NO_FATAL_FAILURE(write_stand_in_cd_bios(dir));
	ASSERT_TRUE(test_write_file(dir + "/32X_M_BIOS.bin", "\0\0\0\1", 4));
	ASSERT_TRUE(test_write_file(dir + "/32X_S_BIOS.bin", "\0\0\0\1", 4));
	// A LaserActive control ROM of zero bytes (no-operations all through).
	std::vector<uint8_t> control(0x1000, 0);
	ASSERT_TRUE(test_write_file(dir + "/laseractive_dyw_1322a.bin", control.data(), control.size()));

	struct { char const *system, *image; bool memory; } const cases[] = {
		{"32xcd", "cart.md", false},   {"32xcd", "cart.md", true},  {"laseractive", "disc.iso", false},
		{"sms", "disc.iso", false},    {"gg", "disc.chd", false},   {"sg1000", "disc.chd", false},
		{"gen", "disc.iso", false},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(std::string(c.system) + " " + c.image + (c.memory ? " in memory" : ""));
		run_result r = run_headless("-n 2 --system-dir " + dir + " --system " + c.system + (c.memory ? " --memory " : " ")
		                            + dir + "/" + c.image);
		EXPECT_EQ(r.status, 0) << r.err;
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
	EXPECT_NE(r.err.find("ran 60 frames: 60 presented"), std::string::npos) << r.err;
}

// Loads that would report success for something that cannot play are
// refused with their reason, printed once: discs whose first track holds no
// whole sector (or nothing where the track starts), in every sheet and track
// mode; a file that is no music on the media player; a disc image handed
// over in memory.
TEST(LibretroHeadless, LoadsThatCannotPlayAreRefusedWithTheirReason)
{
	std::string dir = test_temp_dir();
	ASSERT_NO_FATAL_FAILURE(write_stand_in_cd_bios(dir));
	std::vector<uint8_t> sector(2048, 0);
	memcpy(sector.data(), "SEGADISCSYSTEM", 14);
	memcpy(sector.data() + 0x100, "SEGA MEGA DRIVE ", 16);
	ASSERT_TRUE(test_write_file(dir + "/disc.iso", sector.data(), sector.size()));
	ASSERT_TRUE(test_write_file(dir + "/track0.bin", "", 0));
	for (size_t size : {3, 100, 2047, 2352}) {
		std::vector<uint8_t> bytes = test_pattern(size, 5);
		ASSERT_TRUE(test_write_file(dir + "/track" + std::to_string(size) + ".bin", bytes.data(), bytes.size()));
	}
	std::string const text = "Not music, only words.\n";
	ASSERT_TRUE(test_write_file(dir + "/notes.txt", text.data(), text.size()));

	struct refusal {
		std::string args, image, reason;
	};
	std::vector<refusal> cases;
	for (size_t size : {5, 9, 2047}) {
		std::string iso = dir + "/short" + std::to_string(size) + ".iso";
		ASSERT_TRUE(test_write_file(iso, sector.data(), size));
		cases.push_back({"", iso, iso + " holds no whole sector"});
	}
	// Sheets: name, text, and what their first track's file lacks.
	auto sheet = [&](std::string const &name, std::string const &body, std::string const &lack) {
		ASSERT_TRUE(test_write_file(dir + "/" + name, body.data(), body.size()));
		cases.push_back({"", dir + "/" + name, "The first track's file in " + name + " " + lack});
	};
	std::string const partial = "holds no whole sector";
	std::string const nothing = "is empty or ends before the track starts";
	auto cue = [](char const *file, char const *mode, char const *index1) {
		return std::string("FILE \"") + file + "\" BINARY\n  TRACK 01 " + mode + "\n    INDEX 01 " + index1 + "\n";
	};
	sheet("header_cut.cue", cue("track3.bin", "MODE1/2352", "00:00:00"), partial);
	sheet("raw_short.cue", cue("track100.bin", "MODE1/2352", "00:00:00"), partial);
	sheet("cooked_short.cue", cue("track2047.bin", "MODE1/2048", "00:00:00"), partial);
	sheet("audio_short.cue", cue("track100.bin", "AUDIO", "00:00:00"), partial);
	sheet("cooked_short.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"track2047.bin\"\n", partial);
	sheet("raw_short.toc", "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"track100.bin\"\n", partial);
	int n = 0;
	for (char const *mode : {"MODE1/2352", "MODE2/2352", "MODE1/2048", "MODE2/2336", "AUDIO"}) {
		sheet("empty" + std::to_string(n) + ".cue", cue("track0.bin", mode, "00:00:00"), nothing);
		sheet("before" + std::to_string(n) + ".cue", cue("track2352.bin", mode, "00:02:00"), nothing);
		n++;
	}
	sheet("empty.toc", "CD_ROM\nTRACK AUDIO\nFILE \"track0.bin\" 0\n", nothing);
	cases.push_back({"--system mediaplayer", dir + "/notes.txt", dir + "/notes.txt is not a VGM, WAVE or FLAC file"});
	cases.push_back({"--memory", dir + "/disc.iso",
	                 dir + "/disc.iso is a disc image: disc images are read from a path, not handed over in memory"});
	cases.push_back({"--memory", dir + "/header_cut.cue",
	                 dir + "/header_cut.cue is a disc image: disc images are read from a path, not handed over in "
	                       "memory"});

	for (auto const &c : cases) {
		SCOPED_TRACE(c.args + " " + c.image);
		run_result r = run_headless("-n 2 --system-dir " + dir + " " + c.args + " " + c.image);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(count_of(r.err, c.reason), 1u) << r.err;
		EXPECT_NE(r.err.find(c.reason + "\nkorvane_headless: loading " + c.image + " failed\n"), std::string::npos)
			<< r.err;
	}

	// The whole sector those lack plays, by path.
	run_result r = run_headless("-n 2 --system-dir " + dir + " " + dir + "/disc.iso");
	EXPECT_EQ(r.status, 0) << r.err;
}

// A "TMR SEGA" header with a Game Gear region code picks the Game Gear when
// the extension names no machine (the appliance's own cartridge is a .bin);
// an explicit .sms still plays on the Master System.
TEST(LibretroHeadless, GameGearHeaderPicksTheMachineWhenTheExtensionSaysNothing)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image(0x8000, 0);
	image[0] = 0x18, image[1] = 0xFE;   // jr $
	memcpy(image.data() + 0x7FF0, "TMR SEGA", 8);
	image[0x7FFF] = 0x6C;               // Game Gear export, 32 KiB
	struct { char const *name; char const *av; char const *frame; } const cases[] = {
		{"cartridge.bin", "av 160x144 ", "frame 0 160x144 "},
		{"game.rom", "av 160x144 ", "frame 0 160x144 "},
		{"noextension", "av 160x144 ", "frame 0 160x144 "},
		{"game.sms", "av 320x224 ", "frame 0 256x224 "},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = dir + "/" + c.name;
		ASSERT_TRUE(test_write_file(path, image.data(), image.size()));
		run_result r = run_headless("-n 2 --hash - --log " + dir + "/log " + path);
		ASSERT_EQ(r.status, 0) << r.err;
		auto log = test_read_file(dir + "/log");
		EXPECT_NE(std::string(log.begin(), log.end()).find(c.av), std::string::npos);
		EXPECT_EQ(r.out.rfind(c.frame, 0), 0u) << r.out;
	}
}

// Writes the images of the machines that need firmware into dir: a Sega CD
// disc (disc.iso), a Mega Drive cartridge (cart.md) and a ColecoVision
// cartridge (game.col).
static void write_firmware_images(std::string const &dir)
{
	std::vector<uint8_t> sector(2048, 0);
	memcpy(sector.data(), "SEGADISCSYSTEM", 14);
	memcpy(sector.data() + 0x100, "SEGA MEGA DRIVE ", 16);
	ASSERT_TRUE(test_write_file(dir + "/disc.iso", sector.data(), sector.size()));
	std::vector<uint8_t> cart = md_image(0x20000, "GM 00000000-00", 0x200);
	ASSERT_TRUE(test_write_file(dir + "/cart.md", cart.data(), cart.size()));
	std::vector<uint8_t> coleco(0x2000, 0);
	coleco[0] = 0xAA, coleco[1] = 0x55, coleco[11] = 0x80, coleco[10] = 0x0C;
	ASSERT_TRUE(test_write_file(dir + "/game.col", coleco.data(), coleco.size()));
}

// Every machine that cannot start without its firmware names the files it
// looked for and the folder, or says that no system folder was given.
TEST(LibretroHeadless, FirmwareRefusalsNameTheFileAndTheFolder)
{
	std::string dir = test_temp_dir(), empty = test_temp_dir();
	ASSERT_NO_FATAL_FAILURE(write_firmware_images(dir));

	struct { char const *args, *image, *what, *files; } const cases[] = {
		{"", "disc.iso", "Sega CD BIOS", "bios_CD_U.bin"},
		{"--system 32x", "cart.md", "32X Main and Sub SH-2 BIOS", "32X_M_BIOS.bin and 32X_S_BIOS.bin"},
		{"", "game.col", "ColecoVision BIOS", "colecovision.rom"},
		{"--system laseractive", "disc.iso", "LaserActive control ROM", "laseractive_dyw_1322a.bin"},
		{"--option korvane_model=md1va6", "cart.md", "TMSS ROM", "tmss.md"},
	};
	for (auto const &c : cases) {
		for (bool folder : {true, false}) {
			SCOPED_TRACE(std::string(c.what) + (folder ? " in an empty folder" : " without a folder"));
			std::string reason = std::string("Failed to load the ") + c.what + " " + c.files
			                     + (folder ? " from the folder " + empty : ": no system folder was given");
			run_result r = run_headless("-n 1 " + (folder ? "--system-dir " + empty + " " : std::string()) + c.args
			                            + " " + dir + "/" + c.image);
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(count_of(r.err, reason), 1u) << r.err;
			EXPECT_NE(r.err.find(reason + "\nkorvane_headless: loading"), std::string::npos) << r.err;
		}
	}
}

// Firmware in the system folder and the image itself that are links to a
// FIFO are refused at once, never waited on: each run is bounded, and a run
// the bound ends fails. A link in the system folder leaves the machine
// without that firmware; either way the refusal names what the link leads to.
TEST(LibretroHeadless, LinksToAFifoAreRefusedWithoutWaiting)
{
	std::string dir = test_temp_dir(), system = test_temp_dir();
	ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
	for (char const *name : {"bios_CD_U.bin", "colecovision.rom", "32X_M_BIOS.bin", "32X_S_BIOS.bin",
	                         "laseractive_dyw_1322a.bin", "tmss.md", "bios_MD.bin"}) {
		ASSERT_EQ(symlink((dir + "/fifo").c_str(), (system + "/" + name).c_str()), 0) << name;
	}
	for (char const *name : {"game.md", "game.iso", "game.chd"}) {
		ASSERT_EQ(symlink((dir + "/fifo").c_str(), (dir + "/" + name).c_str()), 0) << name;
	}
	ASSERT_NO_FATAL_FAILURE(write_firmware_images(dir));

	struct { char const *args, *image; std::string reason; } const cases[] = {
		{"", "disc.iso", "Failed to load the Sega CD BIOS bios_CD_U.bin from the folder " + system + ": it is a FIFO"},
		{"--system 32x", "cart.md", "Failed to load the 32X Main and Sub SH-2 BIOS 32X_M_BIOS.bin and "
		                            "32X_S_BIOS.bin from the folder " + system + ": it is a FIFO"},
		{"", "game.col", "Failed to load the ColecoVision BIOS colecovision.rom from the folder " + system
		                 + ": it is a FIFO"},
		{"--system laseractive", "disc.iso", "Failed to load the LaserActive control ROM laseractive_dyw_1322a.bin "
		                                     "from the folder " + system + ": it is a FIFO"},
		{"", "game.md", "Could not open " + dir + "/game.md: it is a FIFO"},
		{"", "game.iso", "Could not open " + dir + "/game.iso: it is a FIFO"},
		{"", "game.chd", "Could not open " + dir + "/game.chd: it is a FIFO"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.image + std::string(" ") + c.args);
		run_result r = run_headless("-n 1 --system-dir " + system + " " + c.args + " " + dir + "/" + c.image);
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_EQ(count_of(r.err, c.reason + "\n"), 1u) << r.err;
	}
}

// What a firmware name may lead to that is not a usable file, and the reason
// each refusal gives for it. A file that cannot be read even by root: the
// emulator's own memory (/proc/self/mem), whose first page is never mapped.
static struct {
	char const *why;
	int       (*make)(std::string const &path);
} const unusable_firmware[] = {
	{"it is a FIFO", [](std::string const &path) { return mkfifo(path.c_str(), 0600); }},
	{"it is a folder", [](std::string const &path) { return mkdir(path.c_str(), 0700); }},
	{"it is a device", [](std::string const &path) { return symlink("/dev/null", path.c_str()); }},
	{"it is empty", [](std::string const &path) { return test_write_file(path, "", 0) ? 0 : -1; }},
	{"it is a symbolic link that leads nowhere", [](std::string const &path) { return symlink("gone", path.c_str()); }},
	{"Too many levels of symbolic links",
	 [](std::string const &path) { return symlink(path.substr(path.rfind('/') + 1).c_str(), path.c_str()); }},
	{"it cannot be read", [](std::string const &path) { return symlink("/proc/self/mem", path.c_str()); }},
};

// Firmware that is there but is no regular file, an empty one or one that
// cannot be read is refused as an image is: the message names the file, the
// folder and what the name leads to, where a missing file's says no more
// than that it failed to load.
TEST(LibretroHeadless, FirmwareThatIsThereButUnusableSaysWhy)
{
	std::string dir = test_temp_dir();
	ASSERT_NO_FATAL_FAILURE(write_firmware_images(dir));
	char const *const names[] = {"bios_CD_U.bin", "colecovision.rom", "32X_M_BIOS.bin", "32X_S_BIOS.bin",
	                             "laseractive_dyw_1322a.bin", "tmss.md", "bios_MD.bin"};
	struct { char const *args, *image, *what; } const cases[] = {
		{"", "disc.iso", "Sega CD BIOS bios_CD_U.bin"},
		{"--system 32x", "cart.md", "32X Main and Sub SH-2 BIOS 32X_M_BIOS.bin and 32X_S_BIOS.bin"},
		{"", "game.col", "ColecoVision BIOS colecovision.rom"},
		{"--system laseractive", "disc.iso", "LaserActive control ROM laseractive_dyw_1322a.bin"},
		{"--option korvane_model=md1va6", "cart.md", "TMSS ROM tmss.md"},
	};
	for (auto const &k : unusable_firmware) {
		std::string system = test_temp_dir();
		for (char const *name : names) {
			ASSERT_EQ(k.make(system + "/" + name), 0) << name;
		}
		for (auto const &c : cases) {
			SCOPED_TRACE(std::string(c.what) + ": " + k.why);
			std::string reason = std::string("Failed to load the ") + c.what + " from the folder " + system + ": "
			                     + k.why + "\n";
			run_result r = run_headless("-n 1 --system-dir " + system + " " + c.args + " " + dir + "/" + c.image);
			EXPECT_EQ(r.status, 1) << r.err;
			EXPECT_EQ(count_of(r.err, reason), 1u) << r.err;
		}
	}
}

// Without tmss.md, a bios_MD.bin that is there is the TMSS ROM tried, so the
// refusal names it and says what is wrong with it rather than naming a
// tmss.md that was never there.
TEST(LibretroHeadless, TmssRefusalNamesTheBiosMdFileThatIsThere)
{
	std::string dir = test_temp_dir();
	ASSERT_NO_FATAL_FAILURE(write_firmware_images(dir));
	for (auto const &k : unusable_firmware) {
		SCOPED_TRACE(k.why);
		std::string system = test_temp_dir();
		ASSERT_EQ(k.make(system + "/bios_MD.bin"), 0);
		run_result r = run_headless("-n 1 --system-dir " + system + " --option korvane_model=md1va6 " + dir + "/cart.md");
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_EQ(count_of(r.err, "Failed to load the TMSS ROM bios_MD.bin from the folder " + system + ": " + k.why
		                          + "\n"), 1u) << r.err;
	}
}

// A cartridge that can use a Sega CD runs without one when the Sega CD BIOS
// cannot be used, and says which file that was, where it was looked for and
// why it was not usable, in one line.
TEST(LibretroHeadless, SegaCdCartridgeRunsWithoutItsBiosAndSaysWhy)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> cart = md_image(0x20000, "GM 00000000-00", 0x200);
	memcpy(cart.data() + 0x190, "JC              ", 16);   // the devices it uses: a pad and a Sega CD
	cart[0x200] = 0x60;   // bra.s .
	cart[0x201] = 0xFE;
	ASSERT_TRUE(test_write_file(dir + "/cart.md", cart.data(), cart.size()));
	std::string const head = "UNKNOWN can use a Sega CD, but the Sega CD BIOS bios_CD_U.bin could not be loaded";
	std::string const tail = "; running it without one\n";

	struct { std::string args, says; } cases[] = {
		{"", head + ": no system folder was given" + tail},
		{"--system-dir " + dir, head + " from the folder " + dir + ": it is not there" + tail},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.args);
		run_result r = run_headless("-n 1 " + c.args + " " + dir + "/cart.md");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(count_of(r.err, c.says), 1u) << r.err;
	}
	for (auto const &k : unusable_firmware) {
		SCOPED_TRACE(k.why);
		std::string system = test_temp_dir();
		ASSERT_EQ(k.make(system + "/bios_CD_U.bin"), 0);
		run_result r = run_headless("-n 1 --system-dir " + system + " " + dir + "/cart.md");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(count_of(r.err, head + " from the folder " + system + ": " + k.why + tail), 1u) << r.err;
	}
	// A file too short to hold the BIOS's vectors is none either; one that
	// holds them is loaded as the BIOS, and the cartridge gets its Sega CD.
	struct { size_t size; char const *why; } const short_bios[] = {
		{1,   "it is too short (1 byte)"},
		{115, "it is too short (115 bytes)"},
		{116, nullptr},
	};
	for (auto const &b : short_bios) {
		SCOPED_TRACE(b.size);
		std::string system = test_temp_dir();
		std::vector<uint8_t> bios(b.size, 0);
		ASSERT_TRUE(test_write_file(system + "/bios_CD_U.bin", bios.data(), bios.size()));
		run_result r = run_headless("-n 1 --system-dir " + system + " " + dir + "/cart.md");
		EXPECT_EQ(r.status, 0) << r.err;
		if (b.why) {
			EXPECT_EQ(count_of(r.err, head + " from the folder " + system + ": " + b.why + tail), 1u) << r.err;
		} else {
			EXPECT_EQ(count_of(r.err, "Sega CD"), 0u) << r.err;
		}
	}
}

// An image handed over in memory is opened as every other image is: a name
// that leads to no regular file is refused with its kind at once (a device
// such as /dev/zero would never end, a FIFO would wait for a writer), and a
// file larger than the largest image is refused before it is read.
TEST(LibretroHeadless, MemoryImageIsOpenedAndBoundedAsEveryImage)
{
	std::string dir = test_temp_dir();
	ASSERT_EQ(mkfifo((dir + "/fifo.md").c_str(), 0600), 0);
	ASSERT_EQ(mkdir((dir + "/folder.md").c_str(), 0700), 0);
	// Sparse: one byte past the limit costs no disk.
	std::string big = dir + "/big.md";
	ASSERT_TRUE(test_write_file(big, "", 0));
	ASSERT_EQ(truncate(big.c_str(), 64 * 1024 * 1024 + 1), 0);
	struct { std::string image, says; } const cases[] = {
		{"/dev/zero", "cannot open /dev/zero: it is a device"},
		{dir + "/fifo.md", "cannot open " + dir + "/fifo.md: it is a FIFO"},
		{dir + "/folder.md", "cannot open " + dir + "/folder.md: it is a folder"},
		{big, big + " is larger than the 67108864 byte limit, refusing to load it"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.image);
		run_result r = run_headless("-n 1 --memory " + c.image);
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_EQ(r.err, "korvane_headless: " + c.says + "\n");
	}
	// An empty file is refused as empty, as by path.
	ASSERT_TRUE(test_write_file(dir + "/empty.md", "", 0));
	run_result r = run_headless("-n 1 --memory " + dir + "/empty.md");
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_EQ(count_of(r.err, dir + "/empty.md is empty\n"), 1u) << r.err;
}

// A picture that cannot be written is said once, and the run ends failing.
TEST(LibretroHeadless, PictureThatCannotBeWrittenIsSaidOnce)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image(4096, 0);
	memcpy(image.data() + 0x100, "SEGA", 4);
	ASSERT_TRUE(test_write_file(dir + "/game.md", image.data(), image.size()));
	// The folder is there (a missing one is refused before the run), but
	// the first picture's name is taken by a folder.
	ASSERT_EQ(mkdir((dir + "/shot_00000.png").c_str(), 0700), 0);
	run_result r = run_headless("--test-machine -n 30 --png " + dir + "/shot_ " + dir + "/game.md");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(count_of(r.err, "cannot write"), 1u) << r.err;
	EXPECT_NE(r.err.find("korvane_headless: cannot write " + dir + "/shot_00000.png\n"), std::string::npos)
		<< r.err;
	EXPECT_EQ(count_of(r.err, "korvane_headless: "), 1u) << r.err;
}

// Every output that cannot be written (a full disk: /dev/full, reached by
// name or through a link where the host makes its file) is said once, naming
// it, and the run fails.
TEST(LibretroHeadless, OutputsThatCannotBeWrittenAreSaidOnceAndFail)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image = md_image(0x20000, "GM 00000000-00", 0x200);
	image[0x200] = 0x60;   // bra.s .
	image[0x201] = 0xFE;
	ASSERT_TRUE(test_write_file(dir + "/game.md", image.data(), image.size()));
	ASSERT_EQ(symlink("/dev/full", (dir + "/shot_00000.png").c_str()), 0);
	ASSERT_EQ(symlink("/dev/full", (dir + "/m_work_ram.bin").c_str()), 0);
	struct { std::string args, file; } const cases[] = {
		{"--hash /dev/full", "/dev/full"},
		{"--wav /dev/full", "/dev/full"},
		{"--log /dev/full", "/dev/full"},
		{"--png " + dir + "/shot_", dir + "/shot_00000.png"},
		{"--dump " + dir + "/m_", dir + "/m_work_ram.bin"},
	};
	for (unsigned frames : {2u, 200u}) {
		for (auto const &c : cases) {
			SCOPED_TRACE(c.args + " for " + std::to_string(frames) + " frames");
			run_result r = run_headless("-n " + std::to_string(frames) + " " + c.args + " " + dir + "/game.md");
			EXPECT_EQ(r.status, 1) << r.err;
			EXPECT_EQ(count_of(r.err, "cannot write"), 1u) << r.err;
			EXPECT_EQ(count_of(r.err, "korvane_headless: cannot write " + c.file), 1u) << r.err;
			EXPECT_EQ(count_of(r.err, "korvane_headless: "), 1u) << r.err;
		}
	}
}

// Standard output that is closed (`>&-`) or open only for reading cannot
// take the "-" outputs: the run fails at once with status 1 and one line,
// every other output left as it was; writing no "-" output, such a run
// goes on, and nothing meant for standard output reaches the file opened
// after it. Before, the hash lines went nowhere and the status was 0.
TEST(LibretroHeadless, StandardOutputThatCannotBeWrittenFailsTheRun)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image = md_image(0x20000, "GM 00000000-00", 0x200);
	image[0x200] = 0x60;   // bra.s .
	image[0x201] = 0xFE;
	ASSERT_TRUE(test_write_file(dir + "/game.md", image.data(), image.size()));
	std::string const says = "korvane_headless: cannot write standard output: Bad file descriptor\n";
	struct { char const *args, *redirect; int status; } const cases[] = {
		{"--hash -", ">&-", 1},
		{"--log -", ">&-", 1},
		{"--hash - --log @kept.log --wav @new.wav", ">&-", 1},
		{"--hash -", "1</dev/null", 1},
		{"--hash @new.txt --log @new.log", ">&-", 0},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(std::string(c.args) + " " + c.redirect);
		ASSERT_TRUE(test_write_file(dir + "/kept.log", "kept\n", 5));
		for (char const *made : {"/new.wav", "/new.txt", "/new.log"}) {
			unlink((dir + made).c_str());
		}
		std::string args = c.args;
		for (size_t at = args.find('@'); at != std::string::npos; at = args.find('@', at)) {
			args.replace(at, 1, dir + "/");
		}
		std::string cmd = std::string(KORVANE_TIMEOUT_PATH) + " -k 5 120 " + KORVANE_HEADLESS_PATH + " -n 2 " + args
		                  + " " + dir + "/game.md " + c.redirect + " 2>" + dir + "/err";
		int raw = std::system(cmd.c_str());
		std::vector<uint8_t> err = test_read_file(dir + "/err");
		std::string said(err.begin(), err.end());
		ASSERT_TRUE(WIFEXITED(raw)) << said;
		EXPECT_EQ(WEXITSTATUS(raw), c.status) << said;
		std::vector<uint8_t> kept = test_read_file(dir + "/kept.log");
		EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept\n");
		struct stat st;
		if (c.status) {
			EXPECT_EQ(said, says);
			EXPECT_NE(stat((dir + "/new.wav").c_str(), &st), 0) << "an output was made";
			continue;
		}
		EXPECT_EQ(count_of(said, "cannot write"), 0u) << said;
		std::vector<uint8_t> hashes = test_read_file(dir + "/new.txt"), log = test_read_file(dir + "/new.log");
		EXPECT_EQ(std::count(hashes.begin(), hashes.end(), '\n'), 2);
		EXPECT_EQ(count_of(std::string(log.begin(), log.end()), "frame "), 0u);
	}
}

// Refusals and warnings about a file name that file.
TEST(LibretroHeadless, MessagesNameTheirFile)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> jaguar(0x2000, 0);
	ASSERT_TRUE(test_write_file(dir + "/game.j64", jaguar.data(), jaguar.size()));
	std::vector<uint8_t> log = {'K', 'R', 'V', 'N', 'E', 'L', 2, 0, 1, 0};   // a head and one byte
	ASSERT_TRUE(test_write_file(dir + "/short.kel", log.data(), log.size()));
	// "fLaC" and a last STREAMINFO block that claims 34 bytes, of which 2 are there.
	std::vector<uint8_t> flac = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10, 0x00};
	ASSERT_TRUE(test_write_file(dir + "/cut.flac", flac.data(), flac.size()));
	// A RIFF WAVE head of 24-bit samples, which the player does not play.
	std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
	                            1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 6, 0, 24, 0,
	                            'd', 'a', 't', 'a', 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	ASSERT_TRUE(test_write_file(dir + "/deep.wav", wav.data(), wav.size()));
	struct { std::string image, says; int status; } const cases[] = {
		{dir + "/game.j64", dir + "/game.j64: Jaguar images are recognised, but no machine here plays them", 1},
		{dir + "/short.kel", dir + "/short.kel: The event log stream is too short to replay", 1},
		{dir + "/cut.flac", dir + "/cut.flac: FLAC metadata runs past the end of the file", 0},
		{dir + "/deep.wav", dir + "/deep.wav: The WAVE file cannot be played: only 8-bit and 16-bit samples are played", 0},
		{dir + "/game.nrg", dir + "/game.nrg: korvane cannot read this disc image format, use a cue/toc sheet or an "
		                    "iso instead", 1},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.image);
		run_result r = run_headless("-n 1 " + c.image);
		EXPECT_EQ(r.status, c.status) << r.err;
		EXPECT_EQ(count_of(r.err, c.says + "\n"), 1u) << r.err;
	}
}

// A Mega Drive cartridge with 8 KiB of save RAM on the odd bytes from
// 0x200001 (byte 0 of its save file), whose program copies byte 1 of its
// save RAM to the first byte of work RAM (what it loaded, for a dump),
// writes 0x5A to byte 0 and waits.
static std::vector<uint8_t> save_ram_image()
{
	std::vector<uint8_t> image = md_image(0x20000, "GM 00000000-00", 0x200);
	uint8_t const program[] = {
		0x13, 0xF9, 0x00, 0x20, 0x00, 0x03, 0x00, 0xFF, 0x00, 0x00,   // move.b ($200003).l, ($FF0000).l
		0x13, 0xFC, 0x00, 0x5A, 0x00, 0x20, 0x00, 0x01,               // move.b #$5A, ($200001).l
		0x60, 0xFE,                                                   // bra.s .
	};
	memcpy(image.data() + 0x200, program, sizeof(program));
	uint8_t const block[] = {'R', 'A', 0xF8, 0x20, 0x00, 0x20, 0x00, 0x01, 0x00, 0x20, 0x3F, 0xFF};
	memcpy(image.data() + 0x1B0, block, sizeof(block));
	return image;
}

// run_headless as on a full disk: the host may make no file longer than 0
// bytes; its standard error reaches the test through a pipe, which has no
// such limit, and its standard output is dropped.
static run_result run_headless_on_full_disk(std::string const &args)
{
	std::string dir = test_temp_dir();
	std::string host = std::string(KORVANE_TIMEOUT_PATH) + " -k 5 120 " + KORVANE_HEADLESS_PATH + " " + args;
	std::string cmd = "{ sh -c \"trap '' XFSZ; ulimit -f 0; exec " + host + "\" 2>&1 >/dev/null; echo $? >" + dir
	                  + "/status; } | cat >" + dir + "/err";
	int  raw    = std::system(cmd.c_str());
	auto status = test_read_file(dir + "/status");
	auto err    = test_read_file(dir + "/err");
	return {raw == 0 && !status.empty() ? atoi(std::string(status.begin(), status.end()).c_str()) : -1, "",
	        std::string(err.begin(), err.end())};
}

// A save that could not be written ends the run failing, said once: by the
// writer, or at the load for a file that could not be read there or a link
// that cannot be followed, which is left alone by design and so never takes
// the game's save. A save written as asked fails nothing.
TEST(LibretroHeadless, SaveThatCannotBeWrittenFailsTheRun)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image = save_ram_image();
	ASSERT_TRUE(test_write_file(dir + "/game.md", image.data(), image.size()));
	std::string const kept = "; the game starts without it and the file is kept as it is";
	struct {
		char const *name;
		bool (*make)(std::string const &saves);   // what stands in the way in the saves' folder
		bool        full;                         // the disk is full
		int         status;
		std::string says;                         // the failure, "Failed to <says>", @ the save's path, $ the
		                                          // saves' folder; "": none
	} const cases[] = {
		{"the game's folder is a link that leads nowhere",
		 [](std::string const &saves) { return symlink((saves + "/nowhere").c_str(), (saves + "/game").c_str()) == 0; },
		 false, 1,
		 "read SRAM file @: its folder is a symbolic link that leads nowhere ($/nowhere), which is left alone; "
		 "the game starts without it"},
		{"a link into a folder that is not there at the save's name",
		 [](std::string const &saves) {
			 return mkdir((saves + "/game").c_str(), 0755) == 0 &&
			        symlink((saves + "/gone/save.sav").c_str(), (saves + "/game/save-ram.sav").c_str()) == 0;
		 },
		 false, 1,
		 "read SRAM file @: it is a symbolic link to $/gone/save.sav, whose folder is not there, which is left alone; "
		 "the game starts without it"},
		{"the disk is full", [](std::string const &) { return true; }, true, 1, "write SRAM file @: File too large"},
		{"a file at the game's folder's name",
		 [](std::string const &saves) { return test_write_file(saves + "/game", "x", 1); }, false, 1,
		 "read SRAM file @: Not a directory" + kept},
		{"a folder at the save's name",
		 [](std::string const &saves) {
			 return mkdir((saves + "/game").c_str(), 0755) == 0 &&
			        mkdir((saves + "/game/save-ram.sav").c_str(), 0755) == 0;
		 },
		 false, 1, "read SRAM file @: it is a folder" + kept},
		{"a link to a FIFO at the save's name",
		 [](std::string const &saves) {
			 return mkfifo((saves + "/fifo").c_str(), 0644) == 0 && mkdir((saves + "/game").c_str(), 0755) == 0 &&
			        symlink((saves + "/fifo").c_str(), (saves + "/game/save-ram.sav").c_str()) == 0;
		 },
		 false, 1, "read SRAM file @: it is a FIFO" + kept},
		{"nothing in the way", [](std::string const &) { return true; }, false, 0, ""},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string saves = test_temp_dir(), file = saves + "/game/save-ram.sav";
		ASSERT_TRUE(c.make(saves));
		std::string args = "-n 2 --save-dir " + saves + " " + dir + "/game.md";
		run_result  r    = c.full ? run_headless_on_full_disk(args) : run_headless(args);
		EXPECT_EQ(r.status, c.status) << r.err;
		if (c.says.empty()) {
			EXPECT_EQ(count_of(r.err, "Failed to"), 0u) << r.err;
			EXPECT_EQ(count_of(r.err, "Saved SRAM to " + file + "\n"), 1u) << r.err;
			std::vector<uint8_t> saved = test_read_file(file);
			ASSERT_EQ(saved.size(), 0x2000u);
			EXPECT_EQ(saved[0], 0x5A);
			continue;
		}
		std::string says = "Failed to " + c.says;
		says.replace(says.find('@'), 1, file);
		if (says.find('$') != std::string::npos) {
			says.replace(says.find('$'), 1, saves);
		}
		EXPECT_EQ(count_of(r.err, "Failed to"), 1u) << r.err;
		EXPECT_EQ(count_of(r.err, says + "\n"), 1u) << r.err;
		EXPECT_EQ(r.err.find("Saved"), std::string::npos) << r.err;
		EXPECT_TRUE(test_temporaries_in(saves).empty());
		EXPECT_TRUE(test_temporaries_in(saves + "/game").empty());
	}
}

// A save kept elsewhere (a synced folder) behind a link at its name is
// loaded through the link and written over the file the link leads to,
// where the next run loads it again; every link stays as it was.
TEST(LibretroHeadless, SaveBehindALinkIsKeptWhereTheLinkLeads)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image = save_ram_image();
	ASSERT_TRUE(test_write_file(dir + "/game.md", image.data(), image.size()));
	std::vector<uint8_t> old(0x2000, 0x11), saved = old;
	saved[0] = 0x5A;
	for (test_link_layout const &c : test_link_layouts("save-ram.sav")) {
		SCOPED_TRACE(c.name);
		std::string saves = test_temp_dir(), file = saves + "/game/save-ram.sav", target = saves + "/synced/save.sav";
		ASSERT_TRUE(test_make_link_layout(saves, c, old));
		std::string args = "-n 2 --save-dir " + saves + " " + dir + "/game.md";

		run_result first = run_headless(args);
		ASSERT_EQ(first.status, 0) << first.err;
		EXPECT_EQ(count_of(first.err, "Loaded SRAM from " + file + "\n"), 1u) << first.err;
		EXPECT_EQ(count_of(first.err, "Saved SRAM to " + file + "\n"), 1u) << first.err;
		EXPECT_EQ(test_read_file(target), saved);
		EXPECT_TRUE(test_links_stay(saves, c));
		for (char const *folder : {"", "/game", "/synced"}) {
			EXPECT_TRUE(test_temporaries_in(saves + folder).empty()) << folder;
		}

		ino_t      written = test_inode_of(target);
		run_result second  = run_headless(args);
		ASSERT_EQ(second.status, 0) << second.err;
		EXPECT_EQ(count_of(second.err, "Loaded SRAM from " + file + "\n"), 1u) << second.err;
		EXPECT_EQ(second.err.find("Saved"), std::string::npos) << second.err;   // what it found is what it keeps
		EXPECT_EQ(test_inode_of(target), written);
	}
}

// A link at the save's name that leads nowhere, into a folder that is there
// (made before the first save), gets the game's save where it leads, quietly,
// and the next run loads it from there; every link stays as it was.
TEST(LibretroHeadless, SaveBehindALinkThatLeadsNowhereIsMadeWhereItLeads)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image = save_ram_image();
	ASSERT_TRUE(test_write_file(dir + "/game.md", image.data(), image.size()));
	for (test_link_layout const &c : test_link_layouts("save-ram.sav")) {
		SCOPED_TRACE(c.name);
		std::string saves = test_temp_dir(), file = saves + "/game/save-ram.sav", target = saves + "/synced/save.sav";
		ASSERT_TRUE(test_make_link_layout(saves, c, {}));
		ASSERT_EQ(unlink(target.c_str()), 0);
		std::string args = "-n 2 --save-dir " + saves + " " + dir + "/game.md";

		run_result first = run_headless(args);
		ASSERT_EQ(first.status, 0) << first.err;
		EXPECT_EQ(count_of(first.err, "Failed to"), 0u) << first.err;
		EXPECT_EQ(count_of(first.err, "Saved SRAM to " + file + "\n"), 1u) << first.err;
		std::vector<uint8_t> saved = test_read_file(target);
		ASSERT_EQ(saved.size(), 0x2000u);
		EXPECT_EQ(saved[0], 0x5A);
		EXPECT_TRUE(test_links_stay(saves, c));
		for (char const *folder : {"", "/game", "/synced"}) {
			EXPECT_TRUE(test_temporaries_in(saves + folder).empty()) << folder;
		}
		run_result second = run_headless(args);
		ASSERT_EQ(second.status, 0) << second.err;
		EXPECT_EQ(count_of(second.err, "Loaded SRAM from " + file + "\n"), 1u) << second.err;
	}
}

// A game runs while another user, who may rename the entries of the
// folder where the user's link stands, exchanges that link for one of
// theirs again and again: each run follows the user's link or refuses
// theirs, and never loads or replaces the file theirs leads to.
TEST(LibretroHeadless, ASaveLinkExchangedByAnotherUserIsNeverFollowedAsTheUsers)
{
	if (geteuid() != 0) {
		GTEST_SKIP() << "another user's link and a process of theirs need root";
	}
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image = save_ram_image();
	ASSERT_TRUE(test_write_file(dir + "/game.md", image.data(), image.size()));
	std::vector<uint8_t> const victim(0x2000, 0x11), mine(0x2000, 0x22);   // this game's size: either would load
	struct {
		char const *name;
		char const *swapped;   // the folder where the links are exchanged, in the saves' folder
		char const *own;       // the user's link there, and what it and theirs say
		char const *to_own, *to_theirs;
	} const cases[] = {
		{"the save's name", "game", "save-ram.sav", "/synced/save-ram.sav", "/victim/save-ram.sav"},
		{"the game's folder", "shared", "game", "/synced", "/victim"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string const saves = test_temp_dir(), swapped = saves + "/" + c.swapped;
		for (char const *folder : {"/game", "/shared", "/synced", "/victim"}) {
			ASSERT_EQ(mkdir((saves + folder).c_str(), 0755), 0);
		}
		ASSERT_EQ(chmod(swapped.c_str(), 0777), 0);
		ASSERT_EQ(symlink((saves + c.to_own).c_str(), (swapped + "/" + c.own).c_str()), 0);
		ASSERT_EQ(symlink((saves + c.to_theirs).c_str(), (swapped + "/.theirs").c_str()), 0);
		ASSERT_TRUE(test_give_to_other_user(swapped + "/.theirs"));
		std::string const target = saves + "/victim/save-ram.sav";
		ASSERT_TRUE(test_write_file(target, victim.data(), victim.size()));
		ASSERT_EQ(chmod(target.c_str(), 0600), 0);
		ASSERT_TRUE(test_write_file(saves + "/synced/save-ram.sav", mine.data(), mine.size()));
		struct stat before;
		ASSERT_EQ(stat(target.c_str(), &before), 0);
		std::string const save_dir = std::string(c.swapped) == "shared" ? saves + "/shared" : saves;

		pid_t swapper = test_swap_as_other_user(swapped, c.own, ".theirs");
		ASSERT_GT(swapper, 0) << "the other user's process could not exchange the links";
		for (int run = 0; run < 20; run++) {
			std::string dump = test_temp_dir() + "/m_";
			run_result  r    = run_headless("-n 2 --dump " + dump + " --save-dir " + save_dir + " " + dir + "/game.md");
			EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
			std::vector<uint8_t> ram = test_read_file(dump + "work_ram.bin");
			ASSERT_FALSE(ram.empty()) << r.err;
			EXPECT_NE(ram[0], victim[1]) << "run " << run << ": " << r.err;
		}
		test_stop_swapping(swapper);
		EXPECT_EQ(test_read_file(target), victim);
		EXPECT_TRUE(test_unchanged_since(target, before));
		EXPECT_TRUE(test_temporaries_in(saves + "/victim").empty());
	}
}

// A link of the user's own is followed only where no other user can have
// moved it: in a folder that others may rename entries in (open to all
// without the sticky bit, open to a group with another member, setgid or
// not, or another user's, sticky or not) a link of the user's that leads to
// their manual could have been put at the save's name, or at the game
// folder's, by someone who cannot write the manual's folder. Such a link is
// left alone as another user's is: the manual keeps its bytes and its time,
// one line says which bit of which folder is the cause and what would close
// it, and the run fails, its save on no disk. In a folder only the user (or
// root) may change, a sticky one of theirs, or one open to the user's own
// private group alone (as umask 002 makes them), it is the user's save as
// ever.
TEST(LibretroHeadless, TheUsersOwnLinkIsFollowedOnlyWhereNoOtherUserCanHaveMovedIt)
{
	bool const root = geteuid() == 0;
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image = save_ram_image();
	ASSERT_TRUE(test_write_file(dir + "/game.md", image.data(), image.size()));
	enum group_kind {
		AS_MADE,   // the group the folder was made with
		PRIVATE,   // the user's own group, when this machine's files show nobody else in it
		SHARED,    // the other user's group, of which the user is no member
	};
	std::string const theirs = "it belongs to uid " + std::to_string((int)TEST_OTHER_UID) +
	                           ", who may rename every entry in it, sticky or not: keep the link in a folder of "
	                           "your own";
	struct {
		char const *name;
		bool        game_folder;   // the link is the game's folder, in the saves' folder; else the save's name
		mode_t      mode;          // of the folder the link stands in
		group_kind  group;         // of that folder
		bool        owned_by_other;
		std::string why;           // the cause said in the refusal ("@": the folder, "*": its group's name); "": followed
	} const cases[] = {
		{"open to all", false, 0777, AS_MADE, false, "anyone may write it: chmod o-w @"},
		{"open to a shared group", false, 0775, SHARED, false, "its group * may write it and has other members: chmod g-w @"},
		{"open to a shared group, setgid", false, 02775, SHARED, false,
		 "its group * may write it and has other members: chmod g-w @"},
		{"open to all and a shared group", false, 0777, SHARED, false, "anyone and its group * may write it: chmod go-w @"},
		{"open to all and the private group", false, 0777, PRIVATE, false, "anyone may write it: chmod o-w @"},
		{"open to the user's private group", false, 0775, PRIVATE, false, ""},
		{"another user's folder", false, 0755, AS_MADE, true, theirs},
		{"another user's sticky folder", false, 01777, AS_MADE, true, theirs},
		{"open to all and sticky", false, 01777, AS_MADE, false, ""},
		{"the user's alone", false, 0755, AS_MADE, false, ""},
		{"the game's folder, open to all", true, 0777, AS_MADE, false, "anyone may write it: chmod o-w @"},
		{"the game's folder, sticky", true, 01777, AS_MADE, false, ""},
		{"the game's folder, another user's sticky folder", true, 01777, AS_MADE, true, theirs},
		{"the game's folder, open to a shared group", true, 0775, SHARED, false,
		 "its group * may write it and has other members: chmod g-w @"},
		{"the game's folder, open to the user's private group", true, 0775, PRIVATE, false, ""},
	};
	std::vector<uint8_t> const manual(100, 0x33);   // no save of this game: it would go aside, or under a save
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		if ((c.owned_by_other || c.group == SHARED) && !root) {
			continue;   // another user's folder, or group, is given with chown, which needs root
		}
		if (c.group == PRIVATE && !saves_group_private(getegid())) {
			// Judged by the same reading of /etc/passwd and /etc/group as the
			// run's: where the user's group has other members, such a folder is
			// open, and there is no private group to try.
			fprintf(stderr, "note: \"%s\" not run: group %d is not the user's alone here\n", c.name,
			        (int)getegid());
			continue;
		}
		std::string const saves = test_temp_dir(), docs = saves + "/docs", real = saves + "/real";
		std::string const holder = c.game_folder ? saves : saves + "/game";
		ASSERT_EQ(mkdir(docs.c_str(), 0755), 0);
		ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
		std::string target;
		if (c.game_folder) {
			ASSERT_EQ(symlink(real.c_str(), (saves + "/game").c_str()), 0);
			target = real + "/save-ram.sav";
		} else {
			ASSERT_EQ(mkdir(holder.c_str(), 0755), 0);
			target = docs + "/manual.pdf";
			ASSERT_EQ(symlink(target.c_str(), (holder + "/save-ram.sav").c_str()), 0);
		}
		ASSERT_TRUE(test_write_file(target, manual.data(), manual.size()));
		// The group first: a change of group may clear the setgid bit.
		if (c.group != AS_MADE) {
			ASSERT_EQ(chown(holder.c_str(), (uid_t)-1, c.group == SHARED ? (gid_t)TEST_OTHER_UID : getegid()), 0);
		}
		if (c.owned_by_other) {
			ASSERT_TRUE(test_give_to_other_user(holder));
		}
		ASSERT_EQ(chmod(holder.c_str(), c.mode), 0);
		struct stat before;
		ASSERT_EQ(stat(target.c_str(), &before), 0);

		run_result r = run_headless("-n 2 --save-dir " + saves + " " + dir + "/game.md");
		std::vector<uint8_t> after = test_read_file(target);
		if (c.why.empty()) {
			EXPECT_EQ(r.status, 0) << r.err;
			// Behind a game's folder that is a link the message names the file
			// by the save's own name.
			std::string const shown = c.game_folder ? saves + "/game/save-ram.sav" : target;
			EXPECT_EQ(count_of(r.err, "kept as " + shown + ".wrong-size"), 1u) << r.err;
			ASSERT_EQ(after.size(), 0x2000u) << r.err;
			EXPECT_EQ(after[0], 0x5A);
			continue;
		}
		std::string why = c.why;
		if (why.find('@') != std::string::npos) {
			why.replace(why.find('@'), 1, holder);
		}
		std::string const line = "Failed to read SRAM file " + saves + "/game/save-ram.sav: " +
		                         (c.game_folder ? "its folder" : "it") + " is a symbolic link in " + holder +
		                         ", a folder where other users may rename entries (" + why +
		                         "), which is left alone; the game starts without it\n";
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_EQ(count_of(r.err, "Failed to"), 1u) << r.err;
		// The group's name is this machine's: the line is checked on either
		// side of it.
		size_t const star = line.find('*');
		if (star == std::string::npos) {
			EXPECT_EQ(count_of(r.err, line), 1u) << r.err;
		} else {
			EXPECT_EQ(count_of(r.err, line.substr(0, star)), 1u) << r.err;
			EXPECT_EQ(count_of(r.err, line.substr(star + 1)), 1u) << r.err;
		}
		EXPECT_EQ(r.err.find("Saved"), std::string::npos) << r.err;
		EXPECT_EQ(after, manual);
		EXPECT_TRUE(test_unchanged_since(target, before));
		EXPECT_EQ(test_inode_of(target + ".wrong-size"), 0u);
		for (std::string const &folder : {docs, real, holder}) {
			EXPECT_TRUE(test_temporaries_in(folder).empty()) << folder;
		}
	}
}

// A link that another user made in a shared save folder, at the save's
// name, further along its chain or at the game's folder's name, is never
// followed, though root runs: the game starts with fresh save memory (its
// first work RAM byte, copied from its save RAM, is what a run without a
// save gets), the file the link leads to keeps its bytes and its time, the
// links stay, one line says so and the run fails, its save being on no disk.
TEST(LibretroHeadless, AnotherUsersSaveLinkIsLeftAlone)
{
	if (geteuid() != 0) {
		GTEST_SKIP() << "a link of another user is made with lchown, which needs root";
	}
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image = save_ram_image();
	ASSERT_TRUE(test_write_file(dir + "/game.md", image.data(), image.size()));
	std::string const fresh_saves = test_temp_dir();
	run_result fresh = run_headless("-n 2 --dump " + dir + "/fresh_ --save-dir " + fresh_saves + " " + dir + "/game.md");
	ASSERT_EQ(fresh.status, 0) << fresh.err;
	std::vector<uint8_t> fresh_ram = test_read_file(dir + "/fresh_work_ram.bin");
	ASSERT_FALSE(fresh_ram.empty());
	std::vector<uint8_t> const victim(0x2000, 0x11);   // this game's size: it would load
	ASSERT_NE(fresh_ram[0], victim[1]);

	std::vector<std::pair<std::string, test_link_layout>> cases;   // the link given away, the layout
	for (test_link_layout const &c : test_link_layouts("save-ram.sav")) {
		for (test_link_hop const &h : c.hops) {
			cases.push_back({h.at, c});
		}
	}
	cases.push_back({"game", {"the game's folder", {{"game", "synced", true}}}});
	for (auto const &c : cases) {
		SCOPED_TRACE(std::string(c.second.name) + ": " + c.first);
		std::string saves = test_temp_dir(), target = saves + "/synced/save.sav";
		ASSERT_TRUE(test_make_link_layout(saves, c.second, victim));
		// Behind a link at the game's folder's name the file has the save's
		// own name.
		if (c.first == "game") {
			target = saves + "/synced/save-ram.sav";
			ASSERT_EQ(rename((saves + "/synced/save.sav").c_str(), target.c_str()), 0);
		}
		ASSERT_TRUE(test_give_to_other_user(saves + "/" + c.first));
		struct stat before;
		ASSERT_EQ(stat(target.c_str(), &before), 0);

		std::string dump = test_temp_dir() + "/m_";
		run_result  r    = run_headless("-n 2 --dump " + dump + " --save-dir " + saves + " " + dir + "/game.md");
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_EQ(count_of(r.err, "Failed to"), 1u) << r.err;
		EXPECT_EQ(count_of(r.err, "Failed to read SRAM file " + saves + "/game/save-ram.sav: "), 1u) << r.err;
		EXPECT_EQ(count_of(r.err, "a symbolic link that belongs to another user (uid " +
		                              std::to_string((int)TEST_OTHER_UID) +
		                              "), which is left alone; the game starts without it\n"),
		          1u) << r.err;
		EXPECT_EQ(r.err.find("Loaded"), std::string::npos) << r.err;
		EXPECT_EQ(r.err.find("Saved"), std::string::npos) << r.err;
		std::vector<uint8_t> ram = test_read_file(dump + "work_ram.bin");
		ASSERT_FALSE(ram.empty());
		EXPECT_EQ(ram[0], fresh_ram[0]);
		EXPECT_EQ(test_read_file(target), victim);
		EXPECT_TRUE(test_unchanged_since(target, before));
		EXPECT_TRUE(test_links_stay(saves, c.second));
		for (char const *folder : {"", "/synced"}) {
			EXPECT_TRUE(test_temporaries_in(saves + folder).empty()) << folder;
		}
	}
}
