// The headless host's command line: values it cannot use are refused before
// anything runs, archives are refused as they load, and what its help and
// the README say of it agree. Component: core tests (headless host).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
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

namespace {

// The README's section on the headless host, from its heading to the next.
std::string readme_headless_section()
{
	std::vector<uint8_t> bytes = test_read_file(std::string(KORVANE_SOURCE_DIR) + "/README.md");
	std::string text(bytes.begin(), bytes.end());
	size_t from = text.find("\n## Headless host\n");
	if (from == std::string::npos) {
		return "";
	}
	size_t to = text.find("\n## ", from + 1);
	return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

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
// options, the same machines with memory dumps, the same exit statuses and
// the same pad table.
TEST(HeadlessOptions, HelpAndReadmeAgree)
{
	run_result help = run_headless("--help");
	ASSERT_EQ(help.status, 0);
	std::string readme = readme_headless_section();
	ASSERT_FALSE(readme.empty());

	EXPECT_EQ(options_of(help.out, "\n  "), options_of(readme, "\n| `")) << "options";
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
	                           "--dump", "usage error"}) {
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
