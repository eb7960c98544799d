// The headless host's command line: values it cannot use and outputs that
// would overwrite the image or each other are refused before anything runs,
// --name=value, archives refused as they load, the end of an interrupted run,
// and what its help and the README say of it agree. Component: core tests
// (headless host).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/test_support.h"
#include "headless_run.h"

namespace {

// A Mega Drive cartridge of 128 KiB that loops at its reset address.
std::string write_cartridge(std::string const &dir)
{
	std::vector<uint8_t> cart(0x20000, 0);
	memcpy(cart.data() + 0x100, "SEGA MEGA DRIVE ", 16);
	cart[6] = 0x02;         // reset at 0x200
	cart[0x200] = 0x60;     // bra.s .
	cart[0x201] = 0xFE;
	std::string path = dir + "/cart.md";
	EXPECT_TRUE(test_write_file(path, cart.data(), cart.size()));
	return path;
}

} // namespace

// A value the host cannot use stops it before the game runs (nothing is
// played, no output file is made), in one line that says what is wrong,
// with status 2; before, each of these ran the whole run on a default or
// failed only at its end.
TEST(HeadlessOptions, ValuesThatCannotBeUsedAreRefusedBeforeTheRun)
{
	std::string dir = test_temp_dir();
	std::string cart = write_cartridge(dir);
	ASSERT_TRUE(test_write_file(dir + "/file", "x", 1));
	struct { std::string args, says; } const cases[] = {
		{"--system bogus", "--system bogus: no such machine type; the types are auto, gen, sms, gg, sg1000, "
		                   "sc3000, 32x, 32xcd, pico, copera, laseractive and mediaplayer"},
		{"--option korvane_region=X", "--option korvane_region=X: X is not a value of korvane_region; its values "
		                              "are U, J and E"},
		{"--option korvane_regoin=U", "--option korvane_regoin=U: the core has no option korvane_regoin; its "
		                              "options are korvane_system_type, korvane_model,"},
		{"--system sms --option korvane_system_type=gg",
		 "the core option korvane_system_type is given twice (--system answers it too)"},
		{"--option korvane_region=U --option korvane_region=J", "the core option korvane_region is given twice"},
		{"--save-dir " + dir + "/nosuch", "--save-dir " + dir + "/nosuch: the folder does not exist"},
		{"--save-dir " + dir + "/file", "--save-dir " + dir + "/file: it is not a folder"},
		{"--system-dir " + dir + "/nosuch", "--system-dir " + dir + "/nosuch: the folder does not exist"},
		{"--system-dir " + dir + "/file", "--system-dir " + dir + "/file: it is not a folder"},
		{"--png " + dir + "/nosuch/shot_", "--png " + dir + "/nosuch/shot_: the folder does not exist (" + dir
		                                       + "/nosuch)"},
		{"--dump " + dir + "/file/m_", "--dump " + dir + "/file/m_: it is not a folder (" + dir + "/file)"},
		{"--wav -", "--wav -: the WAVE file is rewritten at its start when the run ends, so it cannot go to "
		            "standard output"},
		{"--hash " + cart, cart + " is the image itself, which an output would overwrite"},
		{"--hash " + dir + "/same --log " + dir + "/same", "--hash and --log name one file, " + dir + "/same"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.args);
		// A sound file asked for beside the value shows that no output is made.
		bool        sound = c.args.find("--wav") == std::string::npos;
		run_result r = run_headless("-n 1 " + (sound ? "--wav " + dir + "/sound.wav " : std::string()) + c.args
		                            + " " + cart);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err.rfind("korvane_headless: " + c.says, 0), 0u) << r.err;
		EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
		EXPECT_EQ(r.out, "");
		struct stat st;
		EXPECT_NE(stat((dir + "/sound.wav").c_str(), &st), 0) << "an output was made";
	}
	std::vector<uint8_t> image = test_read_file(cart);
	EXPECT_EQ(image.size(), 0x20000u) << "the image was overwritten";
}

// Command lines that say one thing twice, or something that means nothing,
// are usage errors: before, the later value won or the option was dropped.
TEST(HeadlessOptions, OptionsGivenTwiceOrWithoutTheirPartnerAreUsageErrors)
{
	struct { char const *args, *says; } const cases[] = {
		{"-n 3 --frames 4 game.md", "--frames is given twice"},
		{"--save-dir a --save-dir b game.md", "--save-dir is given twice"},
		{"--hash a --hash b game.md", "--hash is given twice"},
		{"--png-every 3 game.md", "--png-every needs --png"},
		{"--pad 1:0:8:40000 game.md", "--pad needs FRAME:PORT:ID:VALUE"},
		{"--pad -1:0:8:1 game.md", "--pad needs FRAME:PORT:ID:VALUE"},
		{"--pad 1:0:8:1:2 game.md", "--pad needs FRAME:PORT:ID:VALUE"},
		{"--pad 5:0:8:1 --pad 5:0:8:0 game.md", "--pad sets a button twice in one frame: \"5:0:8:0\""},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.args);
		run_result r = run_headless(c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err.rfind(std::string("korvane_headless: ") + c.says, 0), 0u) << r.err;
	}
}

// Every number is decimal digits only (the pad's value may begin with
// '-'); a blank or a sign before it is a malformed value. Before, strtoul
// took them, and " -18446744073709551615" wrapped round to a run of 1 frame.
TEST(HeadlessOptions, NumbersAreDigitsOnly)
{
	struct { char const *args, *says; } const cases[] = {
		{"-n ' 5'", "-n needs a frame count"},
		{"-n +5", "-n needs a frame count"},
		{"-n ' -18446744073709551615'", "-n needs a frame count"},
		{"--frames=4294967296", "--frames needs a frame count"},
		{"--png shot_ --png-every +2", "--png-every needs a count of at least 1"},
		{"--pad ' 1:0:8:1'", "--pad needs FRAME:PORT:ID:VALUE"},
		{"--pad 1:+0:8:1", "--pad needs FRAME:PORT:ID:VALUE"},
		{"--pad '1:0: 8:1'", "--pad needs FRAME:PORT:ID:VALUE"},
		{"--pad 1:0:8:+1", "--pad needs FRAME:PORT:ID:VALUE"},
		{"--pad '1:0:8: -1'", "--pad needs FRAME:PORT:ID:VALUE"},
		{"--pad 1:0:8:-32769", "--pad needs FRAME:PORT:ID:VALUE"},
		{"--pad 1:0:8:--1", "--pad needs FRAME:PORT:ID:VALUE"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.args);
		run_result r = run_headless(std::string(c.args) + " game.md");
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err.rfind(std::string("korvane_headless: ") + c.says, 0), 0u) << r.err;
	}
}

// "--" ends the options: the argument after it is the image, even one whose
// name begins with '-', and a second one is still a second image. Before,
// "--" was an unknown option.
TEST(HeadlessOptions, DoubleDashEndsTheOptions)
{
	std::string dir = test_temp_dir();
	std::string cart = write_cartridge(dir);
	ASSERT_EQ(rename(cart.c_str(), (dir + "/-x.md").c_str()), 0);
	std::string host = std::string(KORVANE_TIMEOUT_PATH) + " -k 5 120 " + KORVANE_HEADLESS_PATH;
	std::string cmd = "cd " + dir + " && " + host + " -n 3 --hash - -- -x.md >" + dir + "/out 2>" + dir + "/err";
	int raw = std::system(cmd.c_str());
	std::vector<uint8_t> out = test_read_file(dir + "/out"), err = test_read_file(dir + "/err");
	ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << std::string(err.begin(), err.end());
	EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);

	run_result r = run_headless("-n 1 -- -n");
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_NE(r.err.find("korvane_headless: loading -n failed\n"), std::string::npos) << r.err;
	r = run_headless("-- a.md --hash");
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err.rfind("korvane_headless: only one image, not also --hash\n", 0), 0u) << r.err;
}

// Good values still run: every machine type the help names, an answered
// option, existing folders and a pad value at either end of its range.
TEST(HeadlessOptions, UsableValuesRun)
{
	std::string dir = test_temp_dir();
	std::string cart = write_cartridge(dir);
	run_result r = run_headless("-n 2 --system gen --option korvane_region=J --system-dir " + dir + " --save-dir "
	                            + dir + " --pad 0:0:8:-32768 --pad 1:1:0:32767 --png " + dir + "/shot_ --png-every 2 "
	                            + "--dump " + dir + "/m_ " + cart);
	EXPECT_EQ(r.status, 0) << r.err;
	struct stat st;
	EXPECT_EQ(stat((dir + "/m_work_ram.bin").c_str(), &st), 0);
	EXPECT_EQ(stat((dir + "/shot_00000.png").c_str(), &st), 0);
}

// A run whose memory dump cannot be made is refused as soon as the machine
// is known, before its first frame, rather than after its last.
TEST(HeadlessOptions, DumpOfAMachineWithoutOneIsRefusedBeforeTheFirstFrame)
{
	std::string dir = test_temp_dir();
	std::string cart = write_cartridge(dir);
	run_result r = run_headless("-n 100000 --hash " + dir + "/hashes --dump " + dir + "/m_ --test-machine " + cart);
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("korvane_headless: --dump " + dir + "/m_: memory dumps are not available for this "
	                     "machine type\n"), std::string::npos) << r.err;
	EXPECT_TRUE(test_read_file(dir + "/hashes").empty()) << "frames ran";
}

// A zip, 7z or RAR archive is refused as it loads, by path and handed over
// in memory, with one line naming the file; before, a zip ran as a Mega
// Drive cartridge and stopped at frame 0.
TEST(HeadlessOptions, ArchivesAreRefusedWithOneLine)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> sms(0x8000, 0);
	sms[0] = 0x18;   // jr .
	sms[1] = 0xFE;
	memcpy(sms.data() + 0x7FF0, "TMR SEGA", 8);
	struct { char const *name; std::vector<uint8_t> data; char const *kind; } const cases[] = {
		{"game.zip", test_zip("game.sms", sms, false), "a zip archive"},
		{"cartridge.bin", test_zip("game.sms", sms, true), "a zip archive"},
		{"game.7z", test_sevenzip_head(), "a 7z archive"},
		{"game.rar", test_rar_head(true), "a RAR archive"},
	};
	for (auto const &c : cases) {
		std::string path = dir + "/" + c.name;
		ASSERT_TRUE(test_write_file(path, c.data.data(), c.data.size()));
		std::string reason = path + " is " + c.kind + ", which korvane does not read: unpack the image from it first";
		for (char const *how : {"", "--memory "}) {
			SCOPED_TRACE(std::string(how) + c.name);
			run_result r = run_headless(std::string("-n 5 ") + how + path);
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(count_of(r.err, reason), 1u) << r.err;
			EXPECT_NE(r.err.find(reason + "\nkorvane_headless: loading " + path + " failed\n"), std::string::npos)
				<< r.err;
			EXPECT_EQ(r.err.find("stopped"), std::string::npos) << r.err;
		}
	}
}

// Every file a run would write is checked against the image and the others
// before any is opened, the memory dumps and the pictures included (a
// name the pictures take is PREFIX, five digits or more and ".png"), by
// the file a name leads to as well as by its spelling; a link that leads
// nowhere is the file it would make, and standard output that is a file
// (`out`, appended to) is one more output. Before, a dump or a picture
// replaced the image or another output unchecked, and a link that leads
// nowhere or standard output went unseen.
TEST(HeadlessOptions, OutputsThatAreOneFileOrTheImageAreRefusedAndNothingIsTouched)
{
	struct { std::string args, image, says, out = ""; } const cases[] = {
		{"--dump @d_", "d_work_ram.bin", "@d_work_ram.bin is the image itself, which an output would overwrite"},
		{"--dump @link_", "cart.md", "@link_vram.bin is the image itself, which an output would overwrite"},
		{"--hash @e_vram.bin --dump @e_", "cart.md", "--hash and --dump name one file, @e_vram.bin"},
		{"--dump @h_ --log @h.txt", "cart.md", "--log and --dump name one file, @h_cart_ram.bin"},
		{"--png @shot_", "shot_00003.png", "@shot_00003.png is the image itself, which an output would overwrite"},
		{"--png @shot_ --hash @shot_0000012.png", "cart.md", "--hash and --png name one file, @shot_0000012.png"},
		{"--png @pic_ --wav @h.txt", "cart.md", "--wav and --png name one file, @pic_00007.png"},
		{"--png @ --log @00001.png", "cart.md", "--log and --png name one file, @00001.png"},
		{"--hash @h.txt --log @./h.txt", "cart.md", "--hash and --log name one file, @./h.txt"},
		{"--hash @l.txt --log @t.txt", "cart.md", "--hash and --log name one file, @t.txt"},
		{"--wav @t.txt --log @chain.txt", "cart.md", "--wav and --log name one file, @chain.txt"},
		{"--hash - --log @h.txt", "cart.md", "standard output (--hash -) and --log name one file, @h.txt", "h.txt"},
		{"--log - --wav @h.txt", "cart.md", "standard output (--log -) and --wav name one file, @h.txt", "h.txt"},
		{"--hash -", "cart.md", "standard output is the image itself, which an output would overwrite", "cart.md"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.args);
		std::string dir = test_temp_dir();
		std::string cart = write_cartridge(dir);
		ASSERT_TRUE(test_write_file(dir + "/h.txt", "kept\n", 5));
		ASSERT_EQ(link(cart.c_str(), (dir + "/d_work_ram.bin").c_str()), 0);
		ASSERT_EQ(link(cart.c_str(), (dir + "/shot_00003.png").c_str()), 0);
		ASSERT_EQ(symlink("cart.md", (dir + "/link_vram.bin").c_str()), 0);
		ASSERT_EQ(symlink("h.txt", (dir + "/pic_00007.png").c_str()), 0);
		ASSERT_EQ(symlink("h.txt", (dir + "/h_cart_ram.bin").c_str()), 0);
		ASSERT_EQ(symlink("t.txt", (dir + "/l.txt").c_str()), 0);          // t.txt is not there
		ASSERT_EQ(symlink(dir.c_str(), (dir + "/here").c_str()), 0);
		ASSERT_EQ(symlink("here/l.txt", (dir + "/chain.txt").c_str()), 0);
		auto before = tree_state(dir, true);
		run_result r = run_headless("-n 2 " + in_dir(c.args, dir) + " " + dir + "/" + c.image,
		                            c.out.empty() ? "" : dir + "/" + c.out);
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_EQ(r.err, "korvane_headless: " + in_dir(c.says, dir) + "\n");
		EXPECT_EQ(tree_state(dir, true), before);
	}
}

// The folder of --hash, --wav and --log is checked with every other value,
// before any output is opened: a refusal leaves an output named beside it
// as it was. Before, the run failed with status 1 after the outputs opened
// before it had been emptied.
TEST(HeadlessOptions, OutputFoldersAreCheckedBeforeAnyOutputIsOpened)
{
	bool const root = geteuid() == 0;
	if (root) {
		// Root writes into a folder without write permission, so that row
		// would run; it is left out.
		printf("note: running as root, the read-only folder is not tried\n");
	}
	struct { std::string place, says; bool permissions; } const rows[] = {
		{"nosuch/out", "the folder does not exist (@nosuch)", false},
		{"file/out", "it is not a folder (@file)", false},
		{"sub", "it is a folder", false},
		{"locked/out", "the folder cannot be written: Permission denied (@locked)", true},
	};
	for (char const *option : {"--hash", "--wav", "--log"}) {
		for (auto const &row : rows) {
			if (row.permissions && root) {
				continue;
			}
			SCOPED_TRACE(std::string(option) + " " + row.place);
			std::string dir = test_temp_dir();
			std::string cart = write_cartridge(dir);
			ASSERT_TRUE(test_write_file(dir + "/kept.txt", "kept\n", 5));
			ASSERT_TRUE(test_write_file(dir + "/file", "x", 1));
			ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
			ASSERT_EQ(mkdir((dir + "/locked").c_str(), 0500), 0);
			// The other output is opened before this one would be.
			char const *other = strcmp(option, "--log") ? "--log" : "--hash";
			auto before = tree_state(dir, true);
			run_result r = run_headless("-n 2 " + std::string(other) + " " + dir + "/kept.txt " + option + " " + dir
			                            + "/" + row.place + " " + cart);
			EXPECT_EQ(r.status, 2) << r.err;
			EXPECT_EQ(r.err, "korvane_headless: " + std::string(option) + " " + dir + "/" + row.place + ": "
			                 + in_dir(row.says, dir) + "\n");
			EXPECT_EQ(tree_state(dir, true), before);
		}
	}
}

// A run that fails before its first frame (a load that fails, a dump that
// cannot be made, an output that cannot be opened) leaves every output file
// as it was and makes none, and says why in one line: 1 for a failed load,
// 2 for an output that cannot be opened, a refusal like the others. Before,
// the outputs opened before the failure were emptied or made (a WAVE file
// of 44 bytes), and an output that failed to open was status 1.
TEST(HeadlessOptions, ARunThatFailsBeforeItsFirstFrameLeavesEveryFileAsItWas)
{
	std::string const nowhere = "No such file or directory";
	std::string const long_name(300, 'a');
	std::string const k = "korvane_headless: ";
	// What is said: the core's own line of a failed load first, as without
	// a log, then the host's.
	struct { std::string args, image; int status; std::string says; } const cases[] = {
		{"--log @old.log", "gmae.md", 1, "Could not open @gmae.md: " + nowhere + "\n" + k + "loading @gmae.md failed"},
		{"--log @dangling.log", "gmae.md", 1,
		 "Could not open @gmae.md: " + nowhere + "\n" + k + "loading @gmae.md failed"},
		{"--log @old.log", "game.j64", 1,
		 "@game.j64: Jaguar images are recognised, but no machine here plays them\n" + k + "loading @game.j64 failed"},
		{"--log @old.log --memory", "sub.md", 1, k + "cannot open @sub.md: it is a folder"},
		{"--log @old.log --memory", "cart.md.gz", 1, "@cart.md.gz is a gzip file, which korvane unpacks only when it "
		 "reads it from its path: hand over its path or unpack it first\n" + k + "loading @cart.md.gz failed"},
		{"--log @old.log --dump @m_ --test-machine", "cart.md", 1,
		 k + "--dump @m_: memory dumps are not available for this machine type"},
		{"--log @into.log", "cart.md", 2, k + "--log @into.log: it cannot be opened: " + nowhere},
		{"--log @loop.log", "cart.md", 2, k + "--log @loop.log: it cannot be opened: Too many levels of symbolic links"},
		{"--log @" + long_name, "cart.md", 2, k + "--log @" + long_name + ": it cannot be opened: File name too long"},
		{"--log @sock", "cart.md", 2, k + "--log @sock: it cannot be opened: No such device or address"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.args.substr(0, 60) + " " + c.image);
		std::string dir = test_temp_dir();
		std::string cart = write_cartridge(dir);
		std::vector<uint8_t> packed = test_gzip(test_read_file(cart));
		ASSERT_TRUE(test_write_file(dir + "/cart.md.gz", packed.data(), packed.size()));
		std::vector<uint8_t> jaguar(0x2000, 0);
		ASSERT_TRUE(test_write_file(dir + "/game.j64", jaguar.data(), jaguar.size()));
		ASSERT_EQ(mkdir((dir + "/sub.md").c_str(), 0700), 0);
		ASSERT_TRUE(test_write_file(dir + "/h.txt", "kept\n", 5));
		ASSERT_TRUE(test_write_file(dir + "/old.log", "kept\n", 5));
		ASSERT_EQ(symlink("nosuch/x.log", (dir + "/into.log").c_str()), 0);
		ASSERT_EQ(symlink("loop.log", (dir + "/loop.log").c_str()), 0);
		ASSERT_EQ(symlink("made.log", (dir + "/dangling.log").c_str()), 0);   // made.log is not there
		int sock = socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un at = {};
		at.sun_family = AF_UNIX;
		snprintf(at.sun_path, sizeof(at.sun_path), "%s/sock", dir.c_str());
		ASSERT_EQ(bind(sock, (sockaddr const *)&at, sizeof(at)), 0);
		// The folder's own time is left out: a file made at the open is
		// removed again.
		auto before = tree_state(dir, true);
		before.erase(".");
		// --hash and --wav are opened before --log, the one that fails there.
		run_result r = run_headless(in_dir("-n 2 --hash @h.txt --wav @new.wav --png @shot_ " + c.args + " @" + c.image,
		                                   dir));
		close(sock);
		EXPECT_EQ(r.status, c.status) << r.err;
		EXPECT_EQ(r.err, in_dir(c.says, dir) + "\n");
		EXPECT_EQ(r.out, "");
		auto after = tree_state(dir, true);
		after.erase(".");
		EXPECT_EQ(after, before);
	}
}

// Devices and FIFOs are not files that two outputs overwrite each other in:
// --hash, --log and --wav may all go to /dev/null. The WAVE file on an
// output that cannot seek back (a FIFO, /dev/null) gets its header once,
// with the rate and the sizes unknown, and the same samples as a file.
// Before, /dev/null twice was "one file" and --wav to it failed at the end.
TEST(HeadlessOptions, DevicesAndFifosTakeOutputs)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image(4096, 0);
	memcpy(image.data() + 0x100, "SEGA", 4);
	ASSERT_TRUE(test_write_file(dir + "/game.md", image.data(), image.size()));
	run_result r = run_headless("--test-machine -n 5 --hash /dev/null --log /dev/null --wav /dev/null " + dir
	                            + "/game.md");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err.find("korvane_headless:"), std::string::npos) << r.err;

	r = run_headless("--test-machine -n 5 --wav " + dir + "/file.wav " + dir + "/game.md");
	ASSERT_EQ(r.status, 0) << r.err;
	// The reader is bounded as the host is: a host that never opened the
	// FIFO leaves `cat` waiting for a writer until its time is up.
	ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
	std::string bound = std::string(KORVANE_TIMEOUT_PATH) + " -k 5 120 ";
	std::string cmd = "{ " + bound + "cat " + dir + "/fifo >" + dir + "/piped.wav & } ; " + bound
	                  + KORVANE_HEADLESS_PATH + " --test-machine -n 5 --wav " + dir + "/fifo " + dir + "/game.md 2>"
	                  + dir + "/err; s=$?; wait; exit $s";
	int raw = std::system(cmd.c_str());
	std::vector<uint8_t> err = test_read_file(dir + "/err");
	ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << std::string(err.begin(), err.end());
	std::vector<uint8_t> file = test_read_file(dir + "/file.wav"), piped = test_read_file(dir + "/piped.wav");
	ASSERT_EQ(piped.size(), file.size());
	ASSERT_GT(file.size(), 44u);
	EXPECT_EQ(le32(piped, 4), 0xFFFFFFFFu);
	EXPECT_EQ(le32(piped, 40), 0xFFFFFFFFu);
	EXPECT_EQ(le32(piped, 24), 53267u);
	EXPECT_TRUE(std::equal(piped.begin() + 8, piped.begin() + 40, file.begin() + 8)) << "the format";
	EXPECT_TRUE(std::equal(piped.begin() + 44, piped.end(), file.begin() + 44)) << "the samples";
}

// --name=value is --name value for every option that takes a value; an
// option that takes none refuses one, and an empty one is a missing value.
TEST(HeadlessOptions, NameEqualsValueIsTheOptionAndItsValue)
{
	std::string dir = test_temp_dir();
	std::string cart = write_cartridge(dir);
	// `s` between each option and its value.
	auto args = [&](std::string const &s, std::string const &run) {
		return "--frames" + s + "3 --system" + s + "gen --option" + s + "korvane_region=J --system-dir" + s + dir
		       + " --save-dir" + s + dir + " --pad" + s + "1:0:8:1 --hash" + s + "- --wav" + s + dir + "/" + run
		       + ".wav --log" + s + dir + "/" + run + ".log --png" + s + dir + "/" + run + "_ --png-every" + s
		       + "2 --dump" + s + dir + "/" + run + "_ " + cart;
	};
	run_result apart = run_headless(args(" ", "apart"));
	run_result joined = run_headless(args("=", "joined"));
	ASSERT_EQ(apart.status, 0) << apart.err;
	ASSERT_EQ(joined.status, 0) << joined.err;
	EXPECT_EQ(count_of(apart.out, "\n"), 3u) << apart.out;
	EXPECT_EQ(joined.out, apart.out);
	for (char const *file : {".wav", ".log", "_00000.png", "_00002.png", "_work_ram.bin", "_vsram.bin"}) {
		SCOPED_TRACE(file);
		std::vector<uint8_t> a = test_read_file(dir + "/apart" + file), j = test_read_file(dir + "/joined" + file);
		EXPECT_FALSE(a.empty());
		EXPECT_TRUE(a == j);
	}
	struct { char const *args, *says; } const refused[] = {
		{"--memory=1", "--memory takes no value"},
		{"--test-machine=yes", "--test-machine takes no value"},
		{"--help=x", "--help takes no value"},
		{"--frames=", "--frames needs a frame count"},
		{"--hash=", "--hash needs a file"},
		{"--frames=3 -n 4", "--frames is given twice"},
		{"--bogus=1", "unknown option --bogus=1"},
	};
	for (auto const &c : refused) {
		SCOPED_TRACE(c.args);
		run_result r = run_headless(std::string(c.args) + " " + cart);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, std::string("korvane_headless: ") + c.says
		                 + "\nTry 'korvane_headless --help' for the options.\n");
	}
}

// The closing summary counts in the singular where there is one.
TEST(HeadlessOptions, SummaryCountsOneInTheSingular)
{
	std::string dir = test_temp_dir();
	std::string cart = write_cartridge(dir);
	struct { char const *frames, *says; } const cases[] = {
		{"1", "ran 1 frame: 1 presented, "},
		{"2", "ran 2 frames: 2 presented, "},
		{"0", "ran 0 frames: 0 presented, 0 audio frames at 53267 Hz\n"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.frames);
		run_result r = run_headless(std::string("-n ") + c.frames + " " + cart);
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(count_of(r.err, c.says), 1u) << r.err;
	}
}


// SIGINT, SIGTERM and SIGHUP stop the run cleanly (the dumps made, the save
// written, the outputs closed whole, the summary said), and then the host
// ends by that signal, so that a shell sees an interrupted program (130 for
// SIGINT) and a loop over images stops. Before, it exited with 0.
TEST(HeadlessOptions, AnInterruptedRunStopsCleanlyThenEndsByItsSignal)
{
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(strsignal(sig));
		std::string dir = test_temp_dir();
		std::string cart = write_save_ram_cartridge(dir);
		std::string saves = dir + "/saves", hashes = dir + "/hashes", sound = dir + "/sound.wav";
		ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
		std::string dump = dir + "/m_", err = dir + "/err";
		pid_t pid = test_spawn({KORVANE_HEADLESS_PATH, "-n", "100000000", "--hash", hashes, "--wav", sound, "--dump", dump,
		                        "--save-dir", saves, cart},
		                       err);
		ASSERT_GE(pid, 0);
		// The first hash lines reach the file once the frame loop runs (a
		// minute at most).
		for (int waited = 0; test_read_file(hashes).empty() && waited < 60000; waited++) {
			usleep(1000);
		}
		kill(pid, sig);
		int status = test_wait_bounded(pid);
		std::vector<uint8_t> text = test_read_file(err);
		std::string said(text.begin(), text.end());
		ASSERT_EQ(status, 128 + sig) << said;
		std::string const stop = "korvane_headless: interrupted at frame ";
		size_t at = said.find(stop);
		ASSERT_NE(at, std::string::npos) << said;
		unsigned frames = (unsigned)atoi(said.c_str() + at + stop.size());
		EXPECT_NE(said.find("ran " + std::to_string(frames) + " frames: "), std::string::npos) << said;
		std::vector<uint8_t> lines = test_read_file(hashes), wav = test_read_file(sound);
		ASSERT_FALSE(lines.empty());
		EXPECT_EQ((unsigned)std::count(lines.begin(), lines.end(), '\n'), frames);
		EXPECT_EQ(lines.back(), '\n');
		ASSERT_GT(wav.size(), 44u);
		EXPECT_EQ(le32(wav, 40), wav.size() - 44) << "the WAVE header was not finished";
		EXPECT_EQ(test_read_file(dump + "work_ram.bin").size(), 0x10000u);
		std::vector<uint8_t> saved = test_read_file(saves + "/game/save-ram.sav");
		ASSERT_EQ(saved.size(), 0x2000u);
		EXPECT_EQ(saved[0], 0x5A);
	}
}

// A stop signal that the caller ignores stays ignored, as nohup ignores
// SIGHUP and a script's background job SIGINT: the run goes on through
// both, and SIGTERM, which is not ignored, still ends it by its signal.
// Before, SIGHUP ended a run under nohup with status 129.
TEST(HeadlessOptions, StopSignalsIgnoredAtStartStayIgnored)
{
	std::string dir = test_temp_dir();
	std::string cart = write_cartridge(dir);
	std::string hashes = dir + "/hashes", err = dir + "/err";
	pid_t pid = test_spawn({KORVANE_HEADLESS_PATH, "-n", "100000000", "--hash", hashes, cart}, err, {SIGHUP, SIGINT});
	ASSERT_GE(pid, 0);
	// The first hash lines reach the file once the frame loop runs (a
	// minute at most).
	for (int waited = 0; test_read_file(hashes).empty() && waited < 60000; waited++) {
		usleep(1000);
	}
	kill(pid, SIGHUP);
	kill(pid, SIGINT);
	usleep(200000);
	kill(pid, SIGTERM);
	int status = test_wait_bounded(pid);
	std::vector<uint8_t> text = test_read_file(err);
	std::string said(text.begin(), text.end());
	EXPECT_EQ(status, 128 + SIGTERM) << said;
	EXPECT_EQ(count_of(said, "korvane_headless: interrupted at frame "), 1u) << said;
}

namespace {

// The long options ("--x") of the lines that begin with `lead` and a dash.
std::set<std::string> options_of(std::string const &text, std::string const &lead)
{
	std::set<std::string> found;
	for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
		size_t end = text.find('\n', at);
		std::string line = text.substr(at + lead.size(), end - at - lead.size());
		size_t dash = line.find("--");
		if (line[0] == '-' && dash != std::string::npos && dash < 8) {
			size_t stop = line.find_first_of(" `,", dash);
			found.insert(line.substr(dash, stop - dash));
		}
	}
	return found;
}

// The ids each machine's row of the pad table gives: README table cells
// under the id columns, or the help's "ID words" entries.
std::map<std::string, std::set<int>> readme_pad_rows(std::string const &section)
{
	std::map<std::string, std::set<int>> rows;
	size_t head = section.find("| machine |");
	if (head == std::string::npos) {
		return rows;
	}
	std::vector<int> ids;
	std::string line = section.substr(head, section.find('\n', head) - head);
	for (size_t at = line.find("| ", 1); at != std::string::npos; at = line.find("| ", at + 1)) {
		if (isdigit((unsigned char)line[at + 2])) {
			ids.push_back(atoi(line.c_str() + at + 2));
		}
	}
	for (size_t at = section.find('\n', section.find('\n', head) + 1) + 1; section.compare(at, 2, "| ") == 0;
	     at = section.find('\n', at) + 1) {
		std::string row = section.substr(at, section.find('\n', at) - at);
		std::vector<std::string> cells;
		for (size_t c = 1; c < row.size();) {
			size_t next = row.find('|', c);
			std::string cell = row.substr(c, next - c);
			cell.erase(0, cell.find_first_not_of(' '));
			cell.erase(cell.find_last_not_of(' ') + 1);
			cells.push_back(cell);
			c = next + 1;
		}
		std::set<int> &given = rows[cells[0]];
		for (size_t i = 0; i < ids.size() && i + 1 < cells.size(); i++) {
			if (!cells[i + 1].empty()) {
				given.insert(ids[i]);
			}
		}
	}
	return rows;
}

std::map<std::string, std::set<int>> help_pad_rows(std::string const &help)
{
	std::map<std::string, std::set<int>> rows;
	size_t at = help.find("Pad IDs");
	if (at == std::string::npos) {
		return rows;
	}
	std::string machine;
	for (at = help.find('\n', help.find("\n", at) + 1) + 1; help.compare(at, 2, "  ") == 0;
	     at = help.find('\n', at) + 1) {
		std::string line = help.substr(at, help.find('\n', at) - at);
		size_t text = line.find_first_not_of(' ');
		size_t gap = line.find("  ", text);
		std::string entries = line;
		if (text == 2) {   // a new machine; else its row goes on
			machine = line.substr(2, gap - 2);
			entries = line.substr(gap);
		}
		// An id begins an entry: at the start, or after ", ", "; ", ": " or " or ".
		for (size_t i = 0; i < entries.size(); i++) {
			bool starts = i == 0 || entries[i - 1] == ' ';
			if (!starts || !isdigit((unsigned char)entries[i])) {
				continue;
			}
			std::string before = entries.substr(0, i);
			size_t      last   = before.find_last_not_of(' ');
			bool first = last == std::string::npos;
			bool after = !first && (before[last] == ',' || before[last] == ';' || before[last] == ':'
			                        || before.compare(last - 1, 2, "or") == 0);
			if (first || after) {
				rows[machine].insert(atoi(entries.c_str() + i));
			}
		}
	}
	return rows;
}

}  // namespace

// What the README says of the headless host agrees with its help: the same
// options (in docs/headless.md's full table too), the same machines with
// memory dumps, the same exit statuses (an interrupted run's too) and the
// same pad table.
TEST(HeadlessOptions, HelpAndReadmeAgree)
{
	run_result help = run_headless("--help");
	ASSERT_EQ(help.status, 0);
	std::string readme = readme_headless_section();
	ASSERT_FALSE(readme.empty());

	EXPECT_EQ(options_of(help.out, "\n  "), options_of(readme, "\n| `")) << "options";
	EXPECT_EQ(options_of(help.out, "\n  "), options_of(docs_text("headless.md"), "\n| `")) << "docs/headless.md";
	EXPECT_GT(options_of(help.out, "\n  ").size(), 10u);

	std::string help_dump = help.out.substr(help.out.find("--dump"), help.out.find("--test-machine")
	                                                                   - help.out.find("--dump"));
	std::string readme_dump = readme.substr(readme.find("| `--dump"), readme.find("| `--test-machine")
	                                                                   - readme.find("| `--dump"));
	for (char const *machine : {"Mega Drive", "Sega CD", "Pico", "Copera", "32X", "Master System", "ColecoVision"}) {
		EXPECT_NE(help_dump.find(machine), std::string::npos) << "help: " << machine;
		EXPECT_NE(readme_dump.find(machine), std::string::npos) << "README: " << machine;
	}

	std::string help_exit = help.out.substr(help.out.find("Exit status"));
	std::string readme_exit = readme.substr(readme.find("Exit status"));
	for (char const *reason : {"load\nfailed", "the machine stopped", "output could", "a save of the game could",
	                           "--dump", "usage error", "interrupted run ends by its signal"}) {
		std::string flat = reason;
		std::replace(flat.begin(), flat.end(), '\n', ' ');
		auto has = [&](std::string text) {
			std::replace(text.begin(), text.end(), '\n', ' ');
			return text.find(flat) != std::string::npos;
		};
		EXPECT_TRUE(has(help_exit)) << "help: " << flat;
		EXPECT_TRUE(has(readme_exit)) << "README: " << flat;
	}

	auto readme_pads = readme_pad_rows(readme);
	auto help_pads = help_pad_rows(help.out);
	EXPECT_EQ(readme_pads.size(), 6u);
	EXPECT_EQ(readme_pads, help_pads);
	EXPECT_EQ(readme_pads["Master System, SG-1000, SC-3000"], (std::set<int>{8, 11}));
}
