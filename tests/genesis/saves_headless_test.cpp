// Game saves end to end through the headless host with --save-dir: a
// homemade program writes known bytes into each kind of cartridge save
// memory, the process ends, the kind's file holds them in its layout, and a
// second run finds them again. Also: a process killed while playing leaves a
// whole file, a signal ends the run through the unload's last write, a save
// that cannot be written costs one message and nothing else, one that cannot
// be read (unreadable, a FIFO) is never replaced, nothing in the save folder
// blocks the program, a load removes only its own save files' stale
// temporary files and never one that a live writer (in another container
// too) holds, writers of one id in two containers never meet at one
// temporary file, a host started without standard output or error writes
// no text into its files, games of one base name keep their own files, a flash
// file of the wrong size is kept aside, a run refused once the game has
// loaded says nothing of a save it could not read, Lantern Dash keeps its
// best score, a private save stays private whatever another user puts at its
// name or removes from it, a save exchanged for a link while it is opened
// says so, and (in this process) the writes and their flushes never run on
// the emulation thread.
// Component: genesis tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/test_frontend.h"
#include "common/test_support.h"
#include "core/libretro.h"
#include "core/saves.h"
#include "romdb_fixture.h"

namespace {

struct host_run {
	int                  status = -1;   // exit status, -1 when it did not exit normally
	std::string          out;           // standard output and error
	std::vector<uint8_t> ram;           // work RAM after the last frame
};

// Runs the host on `image` for `frames` frames with `extra` arguments, from
// the folder `dir` (where the dumps go), for a minute at most (status 124
// when that ran out); `as` goes in front of the host's command (a change of
// user).
host_run run_host(std::string const &dir, std::string const &image, unsigned frames, std::string const &extra,
                  std::string const &as = "", std::string const &host = KORVANE_HEADLESS_PATH)
{
	std::string cmd = std::string(KORVANE_TIMEOUT_PATH) + " -k 10 60 " + as + host + " -n " +
	                  std::to_string(frames) + " --dump " + dir + "/m_ " + extra + " " + image + " >" + dir +
	                  "/out 2>&1";
	remove((dir + "/m_work_ram.bin").c_str());
	int raw = std::system(cmd.c_str());
	host_run r;
	r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
	std::vector<uint8_t> out = test_read_file(dir + "/out");
	r.out.assign(out.begin(), out.end());
	r.ram = test_read_file(dir + "/m_work_ram.bin");
	return r;
}

std::vector<uint8_t> bytes(std::string const &text)
{
	return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> slice(std::vector<uint8_t> const &d, size_t at, size_t n)
{
	return at + n <= d.size() ? std::vector<uint8_t>(d.begin() + at, d.begin() + at + n) : std::vector<uint8_t>();
}

// An image of `size` bytes holding the test program `name`.
std::vector<uint8_t> program_image(char const *name, size_t size = 0x80000)
{
	std::vector<uint8_t> rom = test_program(name);
	if (!rom.empty()) {
		rom.resize(size, 0);
	}
	return rom;
}

// save_sram with a header save RAM block (type byte, first and last address)
// and the program's parameters: first save byte, step, size in bytes.
std::vector<uint8_t> sram_image(uint8_t type, uint32_t start, uint32_t last, uint16_t step, uint32_t size)
{
	std::vector<uint8_t> rom = program_image("save_sram");
	if (rom.empty()) {
		return rom;
	}
	test_put_ram_block(rom.data(), type, start, last);
	test_put_be32(rom.data(), 0x1C0, start);
	rom[0x1C4] = (uint8_t)(step >> 8);
	rom[0x1C5] = (uint8_t)step;
	test_put_be32(rom.data(), 0x1C6, size);
	return rom;
}

// i2c_bitbang as a cartridge the ROM database lists with a 2048-byte EEPROM
// wired as the program drives it (its entry mirrors ROM from 0x200000 up, so
// the image is 4 MB).
std::vector<uint8_t> eeprom_image()
{
	std::vector<uint8_t> rom = program_image("i2c_bitbang", 0x400000);
	if (!rom.empty()) {
		memcpy(&rom[0x180], "GM T-081586-00", 14);
	}
	return rom;
}

struct save_case {
	char const          *name;
	std::vector<uint8_t> (*image)();
	char const          *type;        // the type's name in the host's messages
	char const          *file;        // the kind's file in the game's folder
	size_t               file_size;
	size_t               file_at;     // where the known bytes sit in the file
	std::vector<uint8_t> file_bytes;
	size_t               found_at;    // where the program leaves what it found
	std::vector<uint8_t> first_found; // found by the first run
	size_t               done_at;     // the program's done mark (0xD0DE)
	std::vector<uint8_t> known;       // what the second run must find
};

std::vector<uint8_t> const known_sram = {0xC5, 0x3A, 0x5C, 0xA3};
std::vector<uint8_t> const zeros4(4, 0), ones4(4, 0xFF);

std::vector<save_case> const save_cases = {
	// Both lanes: the file holds the words big-endian, byte a at file byte a.
	{"SramBothLanes", [] { return sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000); }, "SRAM", "save-ram.sav", 0x10000, 0,
	 known_sram, 0, zeros4, 0x10, known_sram},
	{"SramOddLane", [] { return sram_image(0xF8, 0x200001, 0x203FFF, 2, 0x2000); }, "SRAM", "save-ram.sav", 0x2000, 0,
	 known_sram, 0, zeros4, 0x10, known_sram},
	{"SramEvenLane", [] { return sram_image(0xF0, 0x200000, 0x203FFF, 2, 0x2000); }, "SRAM", "save-ram.sav", 0x2000, 0,
	 known_sram, 0, zeros4, 0x10, known_sram},
	// The chip's bytes as they are; a new chip reads all ones.
	{"SerialEeprom", eeprom_image, "EEPROM", "eeprom.sav", 2048, 0x123, bytes("KRVN"), 8, ones4, 0x10, bytes("KRVN")},
	// A flash on both lanes keeps host word order, like ROM: on this
	// little-endian host the bus bytes "NEW1" are "EN1W" in the file.
	{"NorFlashWriteEraseWrite", [] { return program_image("nor_save"); }, "NOR Flash", "flash.sav", 0x400000, 0x10000,
	 bytes("EN1W"), 0, zeros4, 0x12, bytes("NEW1")},
};

void PrintTo(save_case const &c, std::ostream *os)
{
	*os << c.name;
}

class SaveFiles : public ::testing::TestWithParam<save_case> {};

TEST_P(SaveFiles, SurviveTheProcessInTheirLayout)
{
	save_case const &c = GetParam();
	std::string dir = test_temp_dir();
	std::vector<uint8_t> rom = c.image();
	ASSERT_FALSE(rom.empty());
	std::string image = dir + "/game.bin";
	ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
	ASSERT_EQ(mkdir((dir + "/saves").c_str(), 0755), 0);
	std::string file = dir + "/saves/game/" + c.file;

	host_run first = run_host(dir, image, 120, "--save-dir " + dir + "/saves");
	ASSERT_EQ(first.status, 0) << first.out;
	ASSERT_EQ(first.ram.size(), 0x10000u) << first.out;
	EXPECT_EQ(first.ram[c.done_at] << 8 | first.ram[c.done_at + 1], 0xD0DE);
	EXPECT_EQ(slice(first.ram, c.found_at, 4), c.first_found);
	EXPECT_NE(first.out.find("Saved " + std::string(c.type) + " to " + file), std::string::npos) << first.out;
	std::vector<uint8_t> saved = test_read_file(file);
	ASSERT_EQ(saved.size(), c.file_size);
	EXPECT_EQ(slice(saved, c.file_at, c.file_bytes.size()), c.file_bytes);

	host_run second = run_host(dir, image, 120, "--save-dir " + dir + "/saves");
	ASSERT_EQ(second.status, 0) << second.out;
	EXPECT_NE(second.out.find("Loaded " + std::string(c.type) + " from " + file), std::string::npos) << second.out;
	EXPECT_EQ(slice(second.ram, c.found_at, 4), c.known);

	// Content handed over in memory with its path has the same saves.
	host_run in_memory = run_host(dir, image, 120, "--memory --save-dir " + dir + "/saves");
	ASSERT_EQ(in_memory.status, 0) << in_memory.out;
	EXPECT_NE(in_memory.out.find("Loaded " + std::string(c.type) + " from " + file), std::string::npos)
		<< in_memory.out;
	EXPECT_EQ(slice(in_memory.ram, c.found_at, 4), c.known);

	// Without a save directory nothing is read or written.
	std::vector<uint8_t> kept = test_read_file(file);
	host_run unsaved = run_host(dir, image, 120, "");
	ASSERT_EQ(unsaved.status, 0) << unsaved.out;
	EXPECT_EQ(slice(unsaved.ram, c.found_at, 4), c.first_found);
	EXPECT_EQ(test_read_file(file), kept);
	EXPECT_EQ(unsaved.out.find("Saved"), std::string::npos) << unsaved.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SaveFiles, ::testing::ValuesIn(save_cases),
                         [](::testing::TestParamInfo<save_case> const &i) { return std::string(i.param.name); });

// What the erase looked like from the program: the status while busy, the
// other page of the sector erased, the new data in place.
TEST(SaveFilesNor, EraseReportsItsStatusAndClearsTheSector)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> rom = program_image("nor_save");
	ASSERT_FALSE(rom.empty());
	ASSERT_TRUE(test_write_file(dir + "/flash.bin", rom.data(), rom.size()));
	host_run r = run_host(dir, dir + "/flash.bin", 60, "");
	ASSERT_EQ(r.status, 0) << r.out;
	ASSERT_EQ(r.ram.size(), 0x10000u);
	EXPECT_EQ(r.ram[0x12] << 8 | r.ram[0x13], 0xD0DE);
	EXPECT_EQ(r.ram[8] & 0x88, 0x08);            // DQ7 0 (erased data inverted), DQ3 1
	EXPECT_EQ(slice(r.ram, 0x0A, 4), ones4);     // "OLD!" went with the sector
	EXPECT_EQ(slice(r.ram, 0x0E, 4), bytes("NEW1"));
	EXPECT_EQ(r.out.find("UNIMPLEMENTED"), std::string::npos) << r.out;
}



// Waits, a minute at most (a host run writes every three seconds of play),
// for the run's next write of `file`: a file of the user's at the name other
// than the one whose inode is `was` (0: none); false when none came. A test
// that acts between a run's writes waits for this, not for a count of
// "Saved" lines, which runs behind the files: the line of a write whose
// rename landed just before the test's change can be read just after it,
// pass for the write after the change, and the next change then finds no
// save at the name.
bool wait_for_new_save(std::string const &file, ino_t was)
{
	for (int waited = 0; waited < 60000; waited++) {
		struct stat st;
		if (lstat(file.c_str(), &st) == 0 && st.st_uid == geteuid() && st.st_ino != was) {
			return true;
		}
		usleep(1000);
	}
	return false;
}

// A process killed at any moment of play leaves the old file or a new one,
// whole. Each run is killed a little later after one of its writes (a new
// file renamed into place), while the program keeps changing its save RAM
// and the host keeps writing it every few seconds of play.
TEST(SaveFilesKilled, LeaveAWholeFileThatLoads)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	std::string image = dir + "/game.bin";
	ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
	std::string saves = dir + "/saves";
	ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
	std::string file = saves + "/game/save-ram.sav";
	for (int run = 0; run < 6; run++) {
		SCOPED_TRACE(run);
		ino_t before = test_inode_of(file);
		pid_t pid    = test_spawn({KORVANE_HEADLESS_PATH, "-n", "100000000", "--save-dir", saves, image}, "/dev/null");
		ASSERT_GE(pid, 0);
		wait_for_new_save(file, before);
		usleep(run * 7000);
		kill(pid, SIGKILL);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		ASSERT_NE(test_inode_of(file), before) << "no write within a minute";
		ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;   // killed, as meant
		std::vector<uint8_t> saved = test_read_file(file);
		ASSERT_EQ(saved.size(), 0x10000u);
		EXPECT_EQ(slice(saved, 0, 4), known_sram);
	}
	host_run r = run_host(dir, image, 30, "--save-dir " + saves);
	EXPECT_NE(r.out.find("Loaded SRAM from " + file), std::string::npos) << r.out;
	EXPECT_EQ(slice(r.ram, 0, 4), known_sram);
}

// Lantern Dash through the headless host: the frame hashes on its standard
// output, the lines that report a failed save from its standard error (kept
// in `dir`/err).
struct lantern_run {
	int                      status = -1;
	std::vector<std::string> hashes;
	std::vector<std::string> failures;
};

// With `no_files` the host may not make any file longer than 0 bytes, as on
// a full disk; its standard error then reaches the file through `cat`, which
// has no such limit.
lantern_run run_lantern(std::string const &dir, std::string const &extra, unsigned frames, bool no_files = false)
{
	std::string host = std::string(KORVANE_HEADLESS_PATH) + " -n " + std::to_string(frames) + " --hash - " + extra +
	                   " " + KORVANE_GAMES_DIR + "/lantern.bin";
	std::string err = dir + "/err";
	// With no files, standard error goes through `cat`, which may write; the
	// host's own status is kept apart from the pipe's.
	std::string status = dir + "/status";
	std::string cmd = no_files ? "{ { sh -c \"trap '' XFSZ; ulimit -f 0; exec " + host + "\" 2>&1 1>&3; echo $? >" +
	                                 status + "; } | cat >" + err + "; } 3>&1"
	                           : host + " 2>" + err;
	lantern_run r;
	FILE *p = popen(cmd.c_str(), "r");
	if (!p) {
		return r;
	}
	char line[512];
	while (fgets(line, sizeof(line), p)) {
		if (!strncmp(line, "frame ", 6)) {
			r.hashes.push_back(line);
		}
	}
	int raw = pclose(p);
	r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
	if (no_files) {
		std::vector<uint8_t> code = test_read_file(status);
		r.status = r.status == 0 && !code.empty() ? atoi(std::string(code.begin(), code.end()).c_str()) : -1;
	}
	std::vector<uint8_t> text = test_read_file(err);
	std::string l;
	for (uint8_t c : text) {
		if (c != '\n') {
			l += (char)c;
			continue;
		}
		if (l.find("Failed to") != std::string::npos) {
			r.failures.push_back(l);
		}
		l.clear();
	}
	return r;
}

// A save that cannot be written (the disk refuses every byte, or a folder
// sits where the file should be): one message, the old file kept, no
// temporary file left and the very frames of a run without saves; the run
// ends with status 1, as the game's progress is on no disk.
TEST(SaveFilesFailing, OneMessageAndTheGamePlaysOn)
{
	std::string dir = test_temp_dir();
	lantern_run plain = run_lantern(dir, "", 400);
	ASSERT_EQ(plain.status, 0);
	ASSERT_EQ(plain.hashes.size(), 400u);

	std::string saves = dir + "/saves";
	ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
	ASSERT_EQ(mkdir((saves + "/lantern").c_str(), 0755), 0);
	std::string file = saves + "/lantern/save-ram.sav";
	// An old save without a best score: the play (a return at about frame
	// 160) gives the game a new one to save every time the host looks.
	std::vector<uint8_t> old(512, 0);
	ASSERT_TRUE(test_write_file(file, old.data(), old.size()));
	lantern_run full = run_lantern(dir, "--save-dir " + saves, 400, true);
	EXPECT_EQ(full.status, 1);
	EXPECT_EQ(full.hashes, plain.hashes);
	ASSERT_EQ(full.failures.size(), 1u);
	EXPECT_NE(full.failures[0].find(file), std::string::npos) << full.failures[0];
	EXPECT_EQ(test_read_file(file), old);
	EXPECT_TRUE(test_temporaries_in(saves + "/lantern").empty());

	ASSERT_EQ(remove(file.c_str()), 0);
	ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
	lantern_run squat = run_lantern(dir, "--save-dir " + saves, 400);
	EXPECT_EQ(squat.status, 1);
	EXPECT_EQ(squat.hashes, plain.hashes);
	ASSERT_EQ(squat.failures.size(), 1u);
	EXPECT_NE(squat.failures[0].find(file), std::string::npos) << squat.failures[0];
}

// The appliance's own game keeps its best score in battery save RAM: a
// return in the first run is the best score the second run shows.
TEST(SaveFilesLantern, BestScoreSurvivesARestart)
{
	std::string dir = test_temp_dir();
	ASSERT_EQ(mkdir((dir + "/saves").c_str(), 0755), 0);
	std::string lantern = std::string(KORVANE_GAMES_DIR) + "/lantern.bin";
	host_run first = run_host(dir, lantern, 300, "--save-dir " + dir + "/saves");
	ASSERT_EQ(first.status, 0) << first.out;
	ASSERT_EQ(first.ram.size(), 0x10000u);
	EXPECT_EQ(first.ram[0] << 8 | first.ram[1], 1);   // the score
	std::vector<uint8_t> saved = test_read_file(dir + "/saves/lantern/save-ram.sav");
	ASSERT_EQ(saved.size(), 512u);
	EXPECT_EQ(slice(saved, 0, 4), (std::vector<uint8_t>{'L', 'D', 0, 1}));

	host_run second = run_host(dir, lantern, 60, "--save-dir " + dir + "/saves");
	ASSERT_EQ(second.status, 0) << second.out;
	EXPECT_EQ(second.ram[0x16] << 8 | second.ram[0x17], 1);   // the best score
	std::vector<uint8_t> vram = test_read_file(dir + "/m_vram.bin");
	ASSERT_EQ(vram.size(), 0x10000u);
	std::string bar;
	for (unsigned i = 0; i < 9; i++) {
		unsigned tile = (vram[0xC000 + (64 + 15 + i) * 2] << 8 | vram[0xC000 + (64 + 15 + i) * 2 + 1]) & 0x7FF;
		bar += tile >= 0xE0 + 0x20 && tile < 0xE0 + 0x60 ? (char)(tile - 0xE0) : '?';
	}
	EXPECT_EQ(bar, "BEST 0001");
}

// Quarry Path has no save memory: with a save directory it leaves not even a
// folder there.
TEST(SaveFilesNone, AGameWithoutSaveMemoryWritesNothing)
{
	std::string dir = test_temp_dir();
	ASSERT_EQ(mkdir((dir + "/saves").c_str(), 0755), 0);
	host_run r = run_host(dir, std::string(KORVANE_GAMES_DIR) + "/quarry.bin", 200, "--save-dir " + dir + "/saves");
	ASSERT_EQ(r.status, 0) << r.out;
	DIR *d = opendir((dir + "/saves").c_str());
	ASSERT_NE(d, nullptr);
	std::vector<std::string> entries;
	while (dirent *e = readdir(d)) {
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) {
			entries.push_back(e->d_name);
		}
	}
	closedir(d);
	EXPECT_TRUE(entries.empty()) << entries[0];
}

// A machine that ends the process (here a bus fault under the default
// freeze action) still leaves its save behind.
TEST(SaveFilesAtExit, AMachineThatEndsTheProcessKeepsItsSave)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> rom = program_image("save_then_freeze");
	ASSERT_FALSE(rom.empty());
	ASSERT_TRUE(test_write_file(dir + "/freeze.bin", rom.data(), rom.size()));
	ASSERT_EQ(mkdir((dir + "/saves").c_str(), 0755), 0);
	host_run r = run_host(dir, dir + "/freeze.bin", 60, "--save-dir " + dir + "/saves");
	EXPECT_EQ(r.status, 1) << r.out;
	EXPECT_NE(r.out.find("Illegal write to HV Counter"), std::string::npos) << r.out;
	std::vector<uint8_t> saved = test_read_file(dir + "/saves/freeze/save-ram.sav");
	ASSERT_EQ(saved.size(), 0x2000u) << r.out;
	EXPECT_EQ(slice(saved, 0, 4), known_sram);
}

// Lines of `out` that hold `text`.
std::vector<std::string> lines_with(std::string const &out, std::string const &text)
{
	std::vector<std::string> found;
	size_t at = 0;
	while (at < out.size()) {
		size_t end = out.find('\n', at);
		std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
		if (line.find(text) != std::string::npos) {
			found.push_back(line);
		}
		at = end == std::string::npos ? out.size() : end + 1;
	}
	return found;
}

// x/game.bin (save RAM) and y/game.md (serial EEPROM) share the folder
// "game": each reads and writes only its own file there.
TEST(SaveFilesShared, KindsWithOneBaseNameKeepTheirOwnFiles)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> sram = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	std::vector<uint8_t> eeprom = eeprom_image();
	ASSERT_FALSE(sram.empty() || eeprom.empty());
	for (char const *sub : {"/x", "/y", "/saves"}) {
		ASSERT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
	}
	ASSERT_TRUE(test_write_file(dir + "/x/game.bin", sram.data(), sram.size()));
	ASSERT_TRUE(test_write_file(dir + "/y/game.md", eeprom.data(), eeprom.size()));
	std::string saves = "--save-dir " + dir + "/saves", folder = dir + "/saves/game";

	host_run ram_first = run_host(dir, dir + "/x/game.bin", 120, saves);
	ASSERT_EQ(ram_first.status, 0) << ram_first.out;
	host_run eeprom_first = run_host(dir, dir + "/y/game.md", 120, saves);
	ASSERT_EQ(eeprom_first.status, 0) << eeprom_first.out;
	EXPECT_EQ(slice(eeprom_first.ram, 8, 4), ones4);   // a new chip, not the save RAM's bytes
	EXPECT_EQ(eeprom_first.out.find("Loaded"), std::string::npos) << eeprom_first.out;

	host_run ram_second = run_host(dir, dir + "/x/game.bin", 120, saves);
	ASSERT_EQ(ram_second.status, 0) << ram_second.out;
	EXPECT_EQ(slice(ram_second.ram, 0, 4), known_sram);
	host_run eeprom_second = run_host(dir, dir + "/y/game.md", 120, saves);
	ASSERT_EQ(eeprom_second.status, 0) << eeprom_second.out;
	EXPECT_EQ(slice(eeprom_second.ram, 8, 4), bytes("KRVN"));
	EXPECT_EQ(test_read_file(folder + "/save-ram.sav").size(), 0x10000u);
	EXPECT_EQ(test_read_file(folder + "/eeprom.sav").size(), 2048u);
}

// Two games of one base name with save RAM of different sizes (64 KB and
// 8 KB): neither cuts the other's file. Each finds a file of another size,
// keeps it aside with one message and starts with fresh save memory.
TEST(SaveFilesShared, AFileOfAnotherSizeIsKeptAsideNotCut)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> big = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	std::vector<uint8_t> small = sram_image(0xF8, 0x200001, 0x203FFF, 2, 0x2000);
	ASSERT_FALSE(big.empty() || small.empty());
	for (char const *sub : {"/x", "/y", "/saves"}) {
		ASSERT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
	}
	ASSERT_TRUE(test_write_file(dir + "/x/game.bin", big.data(), big.size()));
	ASSERT_TRUE(test_write_file(dir + "/y/game.md", small.data(), small.size()));
	std::string saves = "--save-dir " + dir + "/saves", file = dir + "/saves/game/save-ram.sav";

	host_run big_first = run_host(dir, dir + "/x/game.bin", 120, saves);
	ASSERT_EQ(big_first.status, 0) << big_first.out;
	std::vector<uint8_t> big_save = test_read_file(file);
	ASSERT_EQ(big_save.size(), 0x10000u);

	host_run small_first = run_host(dir, dir + "/y/game.md", 120, saves);
	ASSERT_EQ(small_first.status, 0) << small_first.out;
	EXPECT_EQ(slice(small_first.ram, 0, 4), zeros4);   // not the other game's bytes
	std::vector<std::string> said = lines_with(small_first.out, "wrong-size");
	ASSERT_EQ(said.size(), 1u) << small_first.out;
	EXPECT_EQ(said[0], "SRAM file " + file + " holds 65536 bytes, not this game's 8192: kept as " + file +
	                       ".wrong-size, the game starts without it");
	EXPECT_EQ(test_read_file(file + ".wrong-size"), big_save);
	EXPECT_EQ(test_read_file(file).size(), 0x2000u);

	// The other way round: the smaller file is kept aside too, under the next name.
	std::vector<uint8_t> small_save = test_read_file(file);
	host_run big_again = run_host(dir, dir + "/x/game.bin", 120, saves);
	ASSERT_EQ(big_again.status, 0) << big_again.out;
	EXPECT_EQ(slice(big_again.ram, 0, 4), zeros4);
	EXPECT_EQ(lines_with(big_again.out, "holds 8192 bytes, not this game's 65536: kept as " + file + ".wrong-size.1")
	              .size(),
	          1u)
		<< big_again.out;
	EXPECT_EQ(test_read_file(file + ".wrong-size.1"), small_save);
	EXPECT_EQ(test_read_file(file + ".wrong-size"), big_save);
	EXPECT_EQ(test_read_file(file).size(), 0x10000u);
}

// Base names that the folder name once made one ("a:b" and "a_b") keep
// their saves apart.
TEST(SaveFilesShared, DistinctBaseNamesNeverShareAFolder)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	ASSERT_EQ(mkdir((dir + "/saves").c_str(), 0755), 0);
	std::string saves = "--save-dir " + dir + "/saves";
	for (char const *name : {"a:b", "a_b"}) {
		ASSERT_TRUE(test_write_file(dir + "/" + name + ".bin", rom.data(), rom.size()));
		host_run r = run_host(dir, dir + "/" + name + ".bin", 120, saves);
		ASSERT_EQ(r.status, 0) << r.out;
		EXPECT_EQ(slice(r.ram, 0, 4), zeros4) << name;   // a fresh save RAM each
		EXPECT_TRUE(lines_with(r.out, "Loaded").empty()) << r.out;
	}
	EXPECT_EQ(test_read_file(dir + "/saves/a_b/save-ram.sav").size(), 0x10000u);
	EXPECT_EQ(test_read_file(dir + "/saves/a_b~dcea6d9ccd3d20ba/save-ram.sav").size(), 0x10000u);
}

// A flash file whose size is not the flash's (here another game's save RAM)
// is not loaded over the program: the MegaWiFi-style cartridge boots from
// its image, and the file is kept aside under a name that says why.
TEST(SaveFilesNor, AFlashFileOfAnotherSizeIsKeptAsideAndTheGameBoots)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> rom = program_image("nor_save");
	ASSERT_FALSE(rom.empty());
	std::string image = dir + "/game.bin";
	ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
	std::string folder = dir + "/saves/game", file = folder + "/flash.sav";
	ASSERT_EQ(mkdir((dir + "/saves").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
	std::vector<uint8_t> other(0x2000, 0xA5);
	ASSERT_TRUE(test_write_file(file, other.data(), other.size()));

	host_run r = run_host(dir, image, 120, "--save-dir " + dir + "/saves");
	ASSERT_EQ(r.status, 0) << r.out;
	ASSERT_EQ(r.ram.size(), 0x10000u) << r.out;
	EXPECT_EQ(r.ram[0x12] << 8 | r.ram[0x13], 0xD0DE);   // the program ran from the flash
	EXPECT_EQ(slice(r.ram, 0, 4), zeros4);               // the image's bytes, not the file's
	std::vector<std::string> said = lines_with(r.out, "flash.sav");
	ASSERT_EQ(said.size(), 2u) << r.out;                 // the message, then the save
	EXPECT_NE(said[0].find("holds 8192 bytes"), std::string::npos) << said[0];
	EXPECT_NE(said[0].find("kept as " + file + ".wrong-size"), std::string::npos) << said[0];
	EXPECT_EQ(said[1], "Saved NOR Flash to " + file);
	EXPECT_EQ(test_read_file(file + ".wrong-size"), other);
	std::vector<uint8_t> saved = test_read_file(file);
	ASSERT_EQ(saved.size(), 0x400000u);
	EXPECT_EQ(slice(saved, 0x10000, 4), bytes("EN1W"));
	// The flash beyond the 512 KB image is erased.
	EXPECT_EQ(std::count(saved.begin() + 0x80000, saved.end(), 0xFF), 0x380000);

	host_run again = run_host(dir, image, 120, "--save-dir " + dir + "/saves");
	ASSERT_EQ(again.status, 0) << again.out;
	EXPECT_EQ(slice(again.ram, 0, 4), bytes("NEW1"));
	EXPECT_TRUE(lines_with(again.out, "wrong-size").empty()) << again.out;
	EXPECT_EQ(test_read_file(file + ".wrong-size"), other);
}

// An old save the process may not read (owned by another user, mode 600):
// one message naming it and the reason, a game with fresh save memory, and
// the file byte for byte as it was, however much the game saves. As root
// every file is readable, so the host then runs as nobody, who owns the save
// folder and could replace the file but not read it.
TEST(SaveFilesUnreadable, AnOldSaveThatCannotBeReadIsKeptAsItIs)
{
	std::string dir = test_temp_dir();
	ASSERT_EQ(chmod(dir.c_str(), 0777), 0);   // the host's dumps, whoever it runs as
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	std::string image = dir + "/game.bin";
	ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
	std::string saves = dir + "/saves", folder = saves + "/game", file = folder + "/save-ram.sav";
	ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
	ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
	std::vector<uint8_t> old(0x10000);
	for (size_t i = 0; i < old.size(); i++) {
		old[i] = (uint8_t)(i * 7 + 3);
	}
	ASSERT_TRUE(test_write_file(file, old.data(), old.size()));
	std::string as, host = KORVANE_HEADLESS_PATH;
	if (geteuid() == 0) {
		ASSERT_EQ(chown(saves.c_str(), 65534, 65534), 0);
		ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
		ASSERT_EQ(chmod(file.c_str(), 0600), 0);
		as = std::string(KORVANE_SETPRIV_PATH) + " --reuid=65534 --regid=65534 --clear-groups ";
		// The build tree may lie below a folder only root may enter.
		std::vector<uint8_t> program = test_read_file(KORVANE_HEADLESS_PATH);
		ASSERT_FALSE(program.empty());
		host = dir + "/korvane_headless";
		ASSERT_TRUE(test_write_file(host, program.data(), program.size()));
		ASSERT_EQ(chmod(host.c_str(), 0755), 0);
	} else {
		ASSERT_EQ(chmod(file.c_str(), 0), 0);
	}

	host_run r = run_host(dir, image, 400, "--save-dir " + saves, as, host);   // two looks for changes
	ASSERT_EQ(r.status, 1) << r.out;   // the game's save of this run is on no disk
	ASSERT_EQ(r.ram.size(), 0x10000u) << r.out;
	EXPECT_EQ(r.ram[0x10] << 8 | r.ram[0x11], 0xD0DE);
	EXPECT_EQ(slice(r.ram, 0, 4), zeros4);
	std::vector<std::string> failures = lines_with(r.out, "Failed to");
	ASSERT_EQ(failures.size(), 1u) << r.out;
	EXPECT_EQ(failures[0], "Failed to read SRAM file " + file +
	                           ": Permission denied; the game starts without it and the file is kept as it is");
	EXPECT_EQ(r.out.find("Saved SRAM"), std::string::npos) << r.out;
	ASSERT_EQ(chmod(file.c_str(), 0600), 0);
	EXPECT_EQ(test_read_file(file), old);
	EXPECT_TRUE(test_temporaries_in(folder).empty());
}

// A save that cannot be read is said as the game begins its first frame,
// as a file of the wrong size is set aside then: a run refused once the
// game has loaded (here its hash output is a leftover temporary file of the
// save) says nothing of a game that starts, and leaves every file as it
// was; a run that plays says it once. Before, the refused run said that
// the game starts without the save, then ended with status 2.
TEST(SaveFilesUnreadable, ARefusedRunSaysNothingOfTheGameStarting)
{
	struct {
		char const *reason;   // what the line says of the file
		bool (*make)(std::string const &path);
		mode_t      type;
	} const cases[] = {
		{"it is a folder", [](std::string const &path) { return mkdir(path.c_str(), 0755) == 0; }, S_IFDIR},
		{"it is a FIFO", [](std::string const &path) { return mkfifo(path.c_str(), 0644) == 0; }, S_IFIFO},
	};
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	for (auto const &c : cases) {
		SCOPED_TRACE(c.reason);
		std::string const dir = test_temp_dir(), image = dir + "/game.bin", saves = dir + "/saves";
		std::string const file = saves + "/game/save-ram.sav", left = file + ".77.tmp";
		ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
		ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
		ASSERT_EQ(mkdir((saves + "/game").c_str(), 0755), 0);
		ASSERT_TRUE(c.make(file));
		ASSERT_TRUE(test_write_file(left, "left", 4));
		struct stat before;
		ASSERT_EQ(lstat(file.c_str(), &before), 0);
		std::string const said = "Failed to read SRAM file " + file + ": " + c.reason +
		                         "; the game starts without it and the file is kept as it is";

		host_run refused = run_host(dir, image, 60, "--save-dir " + saves + " --hash " + left);
		EXPECT_EQ(refused.status, 2) << refused.out;
		EXPECT_TRUE(lines_with(refused.out, "Failed to").empty()) << refused.out;
		EXPECT_EQ(refused.out.find("starts"), std::string::npos) << refused.out;
		EXPECT_TRUE(test_unchanged_since(file, before));
		EXPECT_EQ(test_read_file(left), bytes("left"));

		host_run played = run_host(dir, image, 60, "--save-dir " + saves);
		EXPECT_EQ(played.status, 1) << played.out;   // the game's save is on no disk
		EXPECT_EQ(lines_with(played.out, "Failed to"), std::vector<std::string>{said}) << played.out;
		struct stat after;
		ASSERT_EQ(lstat(file.c_str(), &after), 0);
		EXPECT_EQ(after.st_mode & S_IFMT, c.type);
		EXPECT_TRUE(test_unchanged_since(file, before));
	}
}


// Opens `path` and holds a write lock on it as a live writer does; the
// descriptor (closing it lets go), -1 when that failed.
int hold_file(std::string const &path)
{
	int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
	struct flock lock = {};
	lock.l_type   = F_WRLCK;
	lock.l_whence = SEEK_SET;
	if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) != 0) {
		close(fd);
		fd = -1;
	}
	return fd;
}

// The id of a process that has ended.
pid_t ended_process()
{
	pid_t pid = fork();
	if (pid == 0) {
		_exit(0);
	}
	int status;
	waitpid(pid, &status, 0);
	return pid;
}

// Nothing the save folder holds may block the program: a FIFO as the save
// file (one message, left alone) or as the temporary file an ended process
// left (removed, and the save written; one that a live writer, here the
// test, holds is left alone). The run is bounded; a blocked open would use up
// the bound.
TEST(SaveFilesFifo, NothingInTheSaveFolderBlocksTheProgram)
{
	std::string const ended = "." + std::to_string(ended_process()) + ".tmp";
	std::string const running = "." + std::to_string(getpid()) + ".00112233445566ff.tmp";
	struct {
		char const *name;
		std::string fifo_suffix;   // appended to the save file's path
	} const cases[] = {{"SaveFile", ""}, {"TemporaryFile", ended}};
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string dir = test_temp_dir();
		std::string image = dir + "/game.bin";
		ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
		std::string folder = dir + "/saves/game", file = folder + "/save-ram.sav";
		ASSERT_EQ(mkdir((dir + "/saves").c_str(), 0755), 0);
		ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
		std::string fifo = file + c.fifo_suffix;
		ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
		ASSERT_TRUE(test_write_file(file + running, "live", 4));
		int live = hold_file(file + running);
		ASSERT_GE(live, 0);

		host_run r = run_host(dir, image, 200, "--save-dir " + dir + "/saves");
		close(live);
		// A save that could not be read is never written: the run fails.
		ASSERT_EQ(r.status, c.fifo_suffix.empty() ? 1 : 0) << r.out;
		ASSERT_EQ(r.ram.size(), 0x10000u) << r.out;
		EXPECT_EQ(r.ram[0x10] << 8 | r.ram[0x11], 0xD0DE);
		std::vector<std::string> failures = lines_with(r.out, "Failed to");
		struct stat st;
		EXPECT_EQ(test_read_file(file + running), bytes("live"));
		if (c.fifo_suffix.empty()) {
			ASSERT_EQ(failures.size(), 1u) << r.out;
			EXPECT_NE(failures[0].find("Failed to read SRAM file " + file + ": it is a FIFO"), std::string::npos)
				<< failures[0];
			EXPECT_EQ(r.out.find("Saved SRAM"), std::string::npos) << r.out;
			ASSERT_EQ(lstat(file.c_str(), &st), 0);
			EXPECT_TRUE(S_ISFIFO(st.st_mode));
		} else {
			EXPECT_TRUE(failures.empty()) << r.out;
			EXPECT_NE(r.out.find("Saved SRAM to " + file), std::string::npos) << r.out;
			std::vector<uint8_t> saved = test_read_file(file);
			ASSERT_EQ(saved.size(), 0x10000u);
			EXPECT_EQ(slice(saved, 0, 4), known_sram);
			EXPECT_NE(lstat(fifo.c_str(), &st), 0);
		}
	}
}

// Reading a game's saves removes the temporary files that ended runs left
// for its own save files, whatever process id they carry (one that runs here
// now too, as the id of a crashed container's writer often does), and in the
// earlier builds' naming as well; nothing else goes: files of other programs
// whose names only end the same way stay, and so do the files live writers
// hold, in the game's folder and, when that is a link to a folder elsewhere,
// in the folder it leads to.
TEST(SaveFilesSweep, OnlyTheGamesOwnStaleTemporaryFilesGo)
{
	std::string const id = std::to_string(ended_process()), self = std::to_string(getpid());
	std::string const tag = "0123456789abcdef";
	std::vector<std::string> const others = {
		"notes.txt." + id + ".tmp", ".sync." + id + ".tmp", "save-ram.sav.bak." + id + ".tmp",
		"old-save-ram.sav." + id + ".tmp", "save-ram.sav." + id + "x.tmp", "save-ram.sav.0" + id + ".tmp",
		"save-ram.sav.12345678901.tmp", "save-ram.sav." + id + "." + tag.substr(1) + ".tmp",
		"save-ram.sav." + id + "." + tag + "0.tmp", "save-ram.sav." + id + ".0123456789ABCDEF.tmp",
		"save-ram.sav.." + tag + ".tmp", "save-ram.sav." + tag + ".tmp", "save-ram.sav." + id + "." + tag + ".tmp.x",
		"notes.txt." + id + "." + tag + ".tmp",
	};
	std::vector<std::string> const stale = {
		"save-ram.sav." + id + ".tmp", "save-ram.sav." + self + ".tmp", "save-ram.sav.1.tmp",
		"save-ram.sav." + id + "." + tag + ".tmp", "save-ram.sav.1." + tag + ".tmp",
	};
	std::vector<std::string> const held = {
		"save-ram.sav." + self + ".fedcba9876543210.tmp", "save-ram.sav." + id + ".00000000000000ff.tmp",
	};
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	for (bool linked : {false, true}) {
		SCOPED_TRACE(linked ? "linked folder" : "folder");
		std::string dir = test_temp_dir();
		std::string image = dir + "/game.bin", saves = dir + "/saves";
		ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
		ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
		std::string folder = linked ? dir + "/elsewhere" : saves + "/game";
		ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
		if (linked) {
			ASSERT_EQ(symlink(folder.c_str(), (saves + "/game").c_str()), 0);
		}
		for (std::string const &name : others) {
			ASSERT_TRUE(test_write_file(folder + "/" + name, name.data(), name.size()));
		}
		for (std::string const &name : stale) {
			ASSERT_TRUE(test_write_file(folder + "/" + name, "stale", 5));
		}
		std::vector<int> holds;
		for (std::string const &name : held) {
			ASSERT_TRUE(test_write_file(folder + "/" + name, "live", 4));
			holds.push_back(hold_file(folder + "/" + name));
			ASSERT_GE(holds.back(), 0);
		}

		host_run r = run_host(dir, image, 60, "--save-dir " + saves);
		for (int fd : holds) {
			close(fd);
		}
		ASSERT_EQ(r.status, 0) << r.out;
		for (std::string const &name : others) {
			EXPECT_NE(test_inode_of(folder + "/" + name), 0u) << name;
		}
		for (std::string const &name : stale) {
			EXPECT_EQ(test_inode_of(folder + "/" + name), 0u) << name;
		}
		for (std::string const &name : held) {
			EXPECT_EQ(test_read_file(folder + "/" + name), bytes("live")) << name;
		}
	}
}

// SIGTERM, SIGINT or SIGHUP ends the headless host as its last frame would: through
// the unload, whose final write of the changing save RAM is whole on the
// disk when the process has ended, by that signal.
TEST(SaveFilesInterrupted, ASignalEndsTheRunThroughTheUnload)
{
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
		SCOPED_TRACE(sig);
		std::string dir = test_temp_dir();
		std::string image = dir + "/game.bin";
		ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
		std::string saves = dir + "/saves", file = saves + "/game/save-ram.sav", out = dir + "/out";
		ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
		pid_t pid = test_spawn({KORVANE_HEADLESS_PATH, "-n", "100000000", "--save-dir", saves, image}, out);
		ASSERT_GE(pid, 0);
		// The signal comes while the game plays: once its first write is there.
		bool written = wait_for_new_save(file, 0);
		kill(pid, sig);
		int exit_code = test_wait_bounded(pid);
		ASSERT_TRUE(written) << "no write within a minute";
		std::string said = test_read_text(out);
		ASSERT_EQ(exit_code, 128 + sig) << said;
		size_t stopped = said.find("korvane_headless: interrupted at frame");
		ASSERT_NE(stopped, std::string::npos) << said;
		// The unload's own write, said after the interruption.
		EXPECT_FALSE(lines_with(said.substr(stopped), "Saved SRAM to " + file).empty()) << said;
		std::vector<uint8_t> saved = test_read_file(file);
		ASSERT_EQ(saved.size(), 0x10000u);
		EXPECT_EQ(slice(saved, 0, 4), known_sram);
		// The running count the program writes: one value, then the one
		// before it where the program had not come yet. A torn file would
		// break the run.
		uint8_t now = saved[4];
		size_t i = 5;
		while (i < saved.size() && saved[i] == now) {
			i++;
		}
		while (i < saved.size() && saved[i] == (uint8_t)(now - 1)) {
			i++;
		}
		EXPECT_EQ(i, saved.size());
	}
}

// A reader that goes away (`--hash - | head -1`) is a failed write like any
// other: said once (also when the log goes into the same pipe), the run ends
// through the unload, whose write leaves the last copy of the saves, and the
// exit status is 1, not death by SIGPIPE.
TEST(SaveFilesReaderGone, AClosedPipeEndsTheRunWithTheSavesWritten)
{
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	for (bool with_log : {false, true}) {
		SCOPED_TRACE(with_log ? "--hash - --log -" : "--hash -");
		std::string dir = test_temp_dir();
		std::string image = dir + "/game.bin";
		ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
		std::string saves = dir + "/saves", file = saves + "/game/save-ram.sav", err = dir + "/err";
		ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
		int hashes[2];
		ASSERT_EQ(pipe(hashes), 0);
		// One page: the hash lines of 2,000 frames overflow it and the host's
		// buffer many times, so a write meets the closed pipe whatever the
		// timing.
		fcntl(hashes[1], F_SETPIPE_SZ, 4096);
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (!pid) {
			int log = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(hashes[1], 1);
			dup2(log, 2);
			close(hashes[0]);
			std::vector<char const *> args = {KORVANE_HEADLESS_PATH, "-n", "2000", "--hash", "-", "--save-dir",
			                                  saves.c_str()};
			if (with_log) {
				args.insert(args.end(), {"--log", "-"});
			}
			args.insert(args.end(), {image.c_str(), nullptr});
			execv(KORVANE_HEADLESS_PATH, (char **)args.data());
			_exit(127);
		}
		close(hashes[1]);
		// What one read gives, as `head -1` takes it (a minute at most), then
		// the reader goes.
		std::string first;
		pollfd readable = {hashes[0], POLLIN, 0};
		char buf[4096];
		if (poll(&readable, 1, 60000) == 1) {
			ssize_t n = read(hashes[0], buf, sizeof(buf));
			first.assign(buf, n > 0 ? (size_t)n : 0);
		}
		close(hashes[0]);
		int exit_code = test_wait_bounded(pid);
		std::vector<uint8_t> text = test_read_file(err);
		std::string said(text.begin(), text.end());
		if (with_log) {
			EXPECT_FALSE(first.empty());   // the log's lines come first
		} else {
			EXPECT_EQ(first.rfind("frame 0 ", 0), 0u) << first;
		}
		ASSERT_EQ(exit_code, 1) << said;
		EXPECT_EQ(lines_with(said, "cannot write").size(), 1u) << said;
		EXPECT_EQ(lines_with(said, "korvane_headless: cannot write standard output").size(), 1u) << said;
		EXPECT_TRUE(lines_with(said, "ran 2000 frames").empty()) << said;
		if (!with_log) {   // else it went the log's way, into the pipe
			EXPECT_FALSE(lines_with(said, "Saved SRAM to " + file).empty()) << said;
		}
		std::vector<uint8_t> saved = test_read_file(file);
		ASSERT_EQ(saved.size(), 0x10000u);
		EXPECT_EQ(slice(saved, 0, 4), known_sram);
	}
}

// Started without standard output, error or input (`>&-`, or by a
// supervisor that gives it none), the host writes its text nowhere rather
// than into the next file it opens: the WAVE file, the hash file and the
// save file hold what a run with all three open leaves, byte for byte.
TEST(SaveFilesClosedDescriptors, NoTextLandsInTheOutputsOrTheSaves)
{
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	// A "-" output with standard output closed fails the run before it
	// starts (libretro_headless_test), so every run here writes files.
	struct {
		char const      *name;
		std::vector<int> closed;
	} const cases[] = {
		{"none", {}},   // the outputs the others must leave
		{"standard output", {1}},
		{"standard error", {2}},
		{"both", {1, 2}},
		{"all three", {0, 1, 2}},
	};
	std::string const frames = "200";   // a look for changes (a write) and the unload's write
	std::vector<uint8_t> want_wav, want_hashes, want_save;
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string dir = test_temp_dir();
		std::string image = dir + "/game.bin", saves = dir + "/saves", file = saves + "/game/save-ram.sav";
		std::string wav = dir + "/out.wav", hashes = dir + "/hashes.txt";
		ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
		ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
		fflush(nullptr);
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (!pid) {
			int null = open("/dev/null", O_RDWR);
			dup2(null, 1);
			dup2(null, 2);
			close(null);
			for (int fd : c.closed) {
				close(fd);
			}
			execl(KORVANE_HEADLESS_PATH, KORVANE_HEADLESS_PATH, "-n", frames.c_str(), "--hash", hashes.c_str(),
			      "--wav", wav.c_str(), "--save-dir", saves.c_str(), image.c_str(), (char *)nullptr);
			_exit(127);
		}
		EXPECT_EQ(test_wait_bounded(pid), 0);
		std::vector<uint8_t> sound = test_read_file(wav), lines = test_read_file(hashes), saved = test_read_file(file);
		EXPECT_EQ(slice(sound, 0, 4), bytes("RIFF"));
		if (c.closed.empty()) {
			ASSERT_GT(sound.size(), 44u);
			ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 200);
			ASSERT_EQ(saved.size(), 0x10000u);
			want_wav    = sound;
			want_hashes = lines;
			want_save   = saved;
			continue;
		}
		EXPECT_TRUE(sound == want_wav);
		EXPECT_EQ(std::string(lines.begin(), lines.end()), std::string(want_hashes.begin(), want_hashes.end()));
		EXPECT_TRUE(saved == want_save);
	}
}

// ---- the writer thread, counted ---------------------------------------------------------------
// fsync and open calls of the core reach these wrappers first (saves.cmake
// links the suite with --wrap), which count them by the thread that makes
// them while `counted_thread` is set.

std::atomic<pid_t>    counted_thread{0};
// In a child of the two-process test: the first fsync says so on
// `paused_to` and waits (a minute at most) until `release_from` is readable.
std::atomic<int>      paused_to{-1};
int                   release_from = -1;
std::atomic<unsigned> fsyncs_on_counted, fsyncs_elsewhere, save_opens_on_counted;
std::string           counted_folder;   // opens of it and of paths inside it are counted
// A removal held: the next unlinkat of the core (a sweep's) first runs this,
// once, on the thread that removes.
void (*before_unlink)();

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd)
{
	int paused = paused_to.exchange(-1);
	if (paused >= 0) {
		(void)!write(paused, "p", 1);
		pollfd wait_for = {release_from, POLLIN, 0};
		poll(&wait_for, 1, 60000);
	}
	pid_t counted = counted_thread.load();
	if (counted) {
		(gettid() == counted ? fsyncs_on_counted : fsyncs_elsewhere)++;
	}
	return __real_fsync(fd);
}

extern "C" int __real_unlinkat(int dir, char const *name, int flags);
extern "C" int __wrap_unlinkat(int dir, char const *name, int flags)
{
	if (void (*hook)() = before_unlink) {
		before_unlink = nullptr;
		hook();
	}
	return __real_unlinkat(dir, name, flags);
}

extern "C" int __real_open(char const *path, int flags, ...);
extern "C" int __wrap_open(char const *path, int flags, ...)
{
	mode_t mode = 0;
	if (flags & (O_CREAT | O_TMPFILE)) {
		va_list args;
		va_start(args, flags);
		mode = (mode_t)va_arg(args, int);
		va_end(args);
	}
	pid_t counted = counted_thread.load();
	if (counted && gettid() == counted && path && !strncmp(path, counted_folder.c_str(), counted_folder.size())) {
		save_opens_on_counted++;
	}
	return __real_open(path, flags, mode);
}

namespace {

// A game that changes its save RAM all the time, played for four looks and
// unloaded: every write, with its flushes, runs on the writer thread, and
// the emulation thread never so much as opens a save file during play.
TEST(SaveFilesWriter, NoFsyncOrReadBackOnTheEmulationThread)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	std::string image = dir + "/game.bin";
	ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
	// The core keeps calling into its front end after the test (a log line
	// of the next machine built): it outlives the test.
	static test_frontend fe;
	fe = test_frontend();
	fe.save_dir = dir + "/saves";
	ASSERT_EQ(mkdir(fe.save_dir.c_str(), 0755), 0);
	ASSERT_TRUE(test_frontend_load(&fe, image));
	// The save directory itself too: a save file is looked up from it.
	counted_folder = fe.save_dir;
	// The first frame finishes what the load found (the sweep of ended
	// writers' leftovers, a file of the wrong size set aside), once, as the
	// game begins; play is what comes after.
	testing::internal::CaptureStdout();
	retro_run();
	fsyncs_on_counted = fsyncs_elsewhere = save_opens_on_counted = 0;
	counted_thread = gettid();
	for (int i = 1; i < 4 * SAVES_FLUSH_FRAMES; i++) {
		retro_run();
	}
	unsigned opens_in_play = save_opens_on_counted;
	retro_unload_game();
	counted_thread = 0;
	std::string out = testing::internal::GetCapturedStdout();
	retro_deinit();
	EXPECT_EQ(opens_in_play, 0u);
	EXPECT_EQ(fsyncs_on_counted, 0u);
	EXPECT_GE(fsyncs_elsewhere, 2u);   // at least a file and its folder
	std::string file = fe.save_dir + "/game/save-ram.sav";
	EXPECT_GE(lines_with(out, "Saved SRAM to " + file).size(), 2u) << out;   // during play and at the unload
	std::vector<uint8_t> saved = test_read_file(file);
	ASSERT_EQ(saved.size(), 0x10000u);
	EXPECT_EQ(slice(saved, 0, 4), known_sram);
}

// One writer of a save in a process of its own, held inside its write: the
// bytes are in its temporary file, not yet flushed or renamed.
struct held_writer {
	pid_t       pid = -1;
	int         release = -1;   // a byte here lets its write go on
	std::string out;            // its report
};

held_writer start_held_writer(std::string const &path, std::vector<uint8_t> const &data, std::string const &out)
{
	held_writer w;
	w.out = out;
	int paused[2], release[2];
	if (pipe(paused) || pipe(release)) {
		return w;
	}
	saves_finish();   // no writer thread of this process across the fork
	fflush(nullptr);
	w.pid = fork();
	if (w.pid == 0) {
		int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(log, 1);
		dup2(log, 2);
		release_from = release[0];
		paused_to    = paused[1];
		saves_put(path.c_str(), "SRAM", data.data(), data.size());
		saves_finish();
		fflush(nullptr);
		_exit(0);
	}
	close(paused[1]);
	close(release[0]);
	w.release = release[1];
	pollfd held = {paused[0], POLLIN, 0};
	if (w.pid < 0 || poll(&held, 1, 60000) != 1) {
		if (w.pid > 0) {
			kill(w.pid, SIGKILL);
			waitpid(w.pid, nullptr, 0);
		}
		w.pid = -1;
	}
	close(paused[0]);
	return w;
}

// Two runs on one game write the same save: the first is held between
// writing its temporary file and renaming it, the second writes its own
// and is killed there. The first's rename puts its own bytes in place, not
// the other's unfinished file, and says so; the killed run's temporary file
// is its own, left for the next load to remove.
TEST(SaveFilesTwoRuns, EachWritesItsOwnTemporaryFile)
{
	std::string dir  = test_temp_dir();
	std::string path = dir + "/save-ram.sav";
	std::vector<uint8_t> first(0x2000, 0x11), second(0x2000, 0x22);
	held_writer a = start_held_writer(path, first, dir + "/a.out");
	ASSERT_GT(a.pid, 0) << "the first writer did not reach its write within a minute";
	held_writer b = start_held_writer(path, second, dir + "/b.out");
	if (b.pid <= 0) {
		kill(a.pid, SIGKILL);
		waitpid(a.pid, nullptr, 0);
		FAIL() << "the second writer did not reach its write within a minute";
	}
	ASSERT_EQ(write(a.release, "go", 1), 1);
	EXPECT_EQ(test_wait_bounded(a.pid), 0);
	kill(b.pid, SIGKILL);
	waitpid(b.pid, nullptr, 0);
	close(a.release);
	close(b.release);

	std::vector<uint8_t> said = test_read_file(a.out);
	EXPECT_EQ(std::string(said.begin(), said.end()), "Saved SRAM to " + path + "\n");
	EXPECT_EQ(test_read_file(path), first);
	std::vector<std::string> left = test_temporaries_in(dir);
	ASSERT_EQ(left.size(), 1u);
	EXPECT_EQ(left[0].rfind("save-ram.sav." + std::to_string(b.pid) + ".", 0), 0u) << left[0];
}

// A writer of `path` held inside its write (start_held_writer) in a process
// id namespace of its own, as in another container, where its id is `id`.
// The namespace's first process waits for a byte on `release` and passes it
// on. Exit status of `pid` (the outer child): the writer's; 77 when no
// namespace could be made.
struct foreign_writer {
	pid_t pid = -1;
	int   held = -1;      // readable once the writer is held (EOF: it never was)
	int   release = -1;   // a byte here lets the write go on
};

enum { NO_NAMESPACE = 77 };

foreign_writer start_foreign_writer(std::string const &path, std::vector<uint8_t> const &data,
                                    std::string const &out, pid_t id)
{
	foreign_writer f;
	int held[2], release[2];
	if (pipe(held) || pipe(release)) {
		return f;
	}
	saves_finish();
	fflush(nullptr);
	f.pid = fork();
	if (f.pid == 0) {
		close(held[0]);
		close(release[1]);
		if (unshare(CLONE_NEWPID) != 0) {
			_exit(NO_NAMESPACE);
		}
		pid_t init = fork();   // id 1 of the new namespace
		if (init == 0) {
			// The next process of the namespace gets `id`.
			FILE *last = fopen("/proc/sys/kernel/ns_last_pid", "w");
			if (!last || fprintf(last, "%d", (int)id - 1) < 0 || fclose(last) != 0) {
				_exit(NO_NAMESPACE);
			}
			held_writer w = start_held_writer(path, data, out);
			if (w.pid != id) {
				_exit(1);
			}
			char go;
			pollfd wait_for = {release[0], POLLIN, 0};
			if (write(held[1], "h", 1) != 1 || poll(&wait_for, 1, 60000) != 1 || read(release[0], &go, 1) != 1 ||
			    write(w.release, "g", 1) != 1) {
				kill(w.pid, SIGKILL);
			}
			_exit(test_wait_bounded(w.pid) == 0 ? 0 : 1);
		}
		int status = 0;
		if (init < 0 || waitpid(init, &status, 0) != init) {
			_exit(1);
		}
		_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
	}
	close(held[1]);
	close(release[0]);
	f.held    = held[0];
	f.release = release[1];
	return f;
}

// Starts a writer of `path` in a namespace of its own where its id is `id`
// (start_foreign_writer) and waits until it is held inside its write, a
// minute at most; false when it was not (*skip: no namespace could be made),
// after waiting for its end.
bool foreign_writer_held(foreign_writer *f, std::string const &path, std::vector<uint8_t> const &data,
                         std::string const &out, pid_t id, bool *skip)
{
	*f = start_foreign_writer(path, data, out, id);
	*skip = false;
	if (f->pid <= 0) {
		return false;
	}
	pollfd held = {f->held, POLLIN, 0};
	char h = 0;
	if (poll(&held, 1, 60000) == 1 && read(f->held, &h, 1) == 1) {
		return true;
	}
	*skip = test_wait_bounded(f->pid) == NO_NAMESPACE;
	close(f->held);
	close(f->release);
	return false;
}

// Lets the held writer go on; its exit status (0: its write went through
// and it said so).
int release_foreign_writer(foreign_writer *f)
{
	bool sent = write(f->release, "g", 1) == 1;
	int status = test_wait_bounded(f->pid);
	close(f->held);
	close(f->release);
	return sent ? status : -1;
}

// Hands `data` over to this process's writer and waits for it; what it said.
std::string put_and_finish(std::string const &path, std::vector<uint8_t> const &data)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	saves_put(path.c_str(), "SRAM", data.data(), data.size());
	saves_finish();
	std::string out = testing::internal::GetCapturedStdout();
	return out + testing::internal::GetCapturedStderr();
}

char const no_namespace[] = "no process id namespace could be made (this needs root and unshare)";

// A writer in another container holds its temporary file, named with an id
// that means nothing here. The sweep of a run that loads the game (the id is
// no process here) leaves it alone, and the held writer's rename succeeds.
// A writer of this process, the same id, neither waits for it nor touches
// it: its own write goes through at once and says so, however long the
// other is held (a frozen container once made every write of the game fail
// after five seconds), and the other's later rename is the save after it.
// Needs root and process id namespaces.
TEST(SaveFilesNamespaces, AWriterInAnotherContainerKeepsItsTemporaryFile)
{
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	std::vector<uint8_t> theirs(0x10000, 0x33), ours(0x10000, 0x44);
	for (bool same_id : {false, true}) {
		SCOPED_TRACE(same_id ? "the id of this process" : "an id that is no process here");
		std::string dir = test_temp_dir();
		std::string image = dir + "/game.bin", saves = dir + "/saves", path = saves + "/game/save-ram.sav";
		ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
		ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
		ASSERT_EQ(mkdir((saves + "/game").c_str(), 0755), 0);
		pid_t id = same_id ? getpid() : ended_process();
		foreign_writer f;
		bool skip = false;
		if (!foreign_writer_held(&f, path, theirs, dir + "/theirs.out", id, &skip)) {
			if (skip) {
				GTEST_SKIP() << no_namespace;
			}
			FAIL() << "the writer in its namespace was not held within a minute";
		}
		std::vector<std::string> temps = test_temporaries_in(saves + "/game");
		ASSERT_EQ(temps.size(), 1u);
		EXPECT_EQ(temps[0].rfind("save-ram.sav." + std::to_string(id) + ".", 0), 0u) << temps[0];
		if (same_id) {
			EXPECT_EQ(put_and_finish(path, ours), "Saved SRAM to " + path + "\n");
			EXPECT_EQ(test_read_file(path), ours);
			EXPECT_EQ(test_temporaries_in(saves + "/game"), temps);
		} else {
			ASSERT_TRUE(kill(id, 0) != 0 && errno == ESRCH) << "id " << id << " was taken here meanwhile";
			host_run r = run_host(dir, image, 60, "--save-dir " + saves);
			EXPECT_EQ(r.status, 0) << r.out;
		}
		EXPECT_EQ(release_foreign_writer(&f), 0);
		EXPECT_EQ(test_read_text(dir + "/theirs.out"), "Saved SRAM to " + path + "\n");
		EXPECT_EQ(test_read_file(path), theirs);
		EXPECT_TRUE(test_temporaries_in(saves + "/game").empty());
	}
}

// A sweep and a writer meet: the sweep has locked an ended writer's
// leftover (save-ram.sav.<id>.tmp) and checked that the name leads to it,
// and is held just before it removes it by name; meanwhile a writer of that
// id in another container makes its temporary file and is held in its
// write. Then the sweep removes, and the writer renames. The writer's file
// must be neither the one removed nor one it cannot rename: its save goes
// through and it says so (once its file was removed, its rename failed, and
// with it the only write of that save). Needs root and process id
// namespaces.
struct sweep_meeting {
	std::string          path, out;
	std::vector<uint8_t> data;
	pid_t                id;
	foreign_writer       writer;
	bool                 held, skip;
};
sweep_meeting meeting;

TEST(SaveFilesNamespaces, ASweepNeverRemovesAWriterThatCameAfterItsLook)
{
	std::string dir = test_temp_dir();
	meeting = sweep_meeting();
	meeting.path = dir + "/save-ram.sav";
	meeting.out  = dir + "/theirs.out";
	meeting.data = std::vector<uint8_t>(0x2000, 0x5E);
	meeting.id   = ended_process();
	std::string stale = meeting.path + "." + std::to_string(meeting.id) + ".tmp";
	ASSERT_TRUE(test_write_file(stale, "stale", 5));
	before_unlink = [] {
		meeting.held = foreign_writer_held(&meeting.writer, meeting.path, meeting.data, meeting.out, meeting.id,
		                                   &meeting.skip);
	};
	save_file_data f = saves_read(meeting.path.c_str(), "SRAM", 0x2000);
	before_unlink = nullptr;
	EXPECT_EQ(f.result, SAVE_READ_NONE);
	free(f.data);
	if (!meeting.held) {
		if (meeting.skip) {
			GTEST_SKIP() << no_namespace;
		}
		FAIL() << "the writer in its namespace was not held within a minute";
	}
	EXPECT_EQ(test_inode_of(stale), 0u);
	EXPECT_EQ(release_foreign_writer(&meeting.writer), 0);
	EXPECT_EQ(test_read_text(meeting.out), "Saved SRAM to " + meeting.path + "\n");
	EXPECT_EQ(test_read_file(meeting.path), meeting.data);
	EXPECT_TRUE(test_temporaries_in(dir).empty());
}


// ---- another user at the save's name ----------------------------------------------------

// The save file that exchange_save_for_link exchanges for a link to where
// the file is moved (path.moved).
std::string exchanged_save;

void exchange_save_for_link()
{
	std::string const moved = exchanged_save + ".moved";
	if (rename(exchanged_save.c_str(), moved.c_str()) != 0 || symlink(moved.c_str(), exchanged_save.c_str()) != 0) {
		exchanged_save.clear();   // the test sees that the exchange failed
	}
}

// A save exchanged for a link between the look that found it and the open
// (here while the sweep removes an ended writer's leftover, which runs
// between the two) says that it changed while it was opened, not the
// system's words for a link that is not followed, which send the user
// looking for a loop; it is then left alone as any file that cannot be
// read. A save read and a slot file opened alike.
TEST(SaveFilesExchanged, AFileExchangedForALinkWhileOpenedSaysSo)
{
	for (bool slot : {false, true}) {
		SCOPED_TRACE(slot ? "a slot file" : "a save");
		std::string const dir = test_temp_dir(), path = dir + (slot ? "/slot_0.state" : "/save-ram.sav");
		ASSERT_TRUE(test_write_file(path, "save", 4));
		ASSERT_TRUE(test_write_file(path + ".12345.0123456789abcdef.tmp", "left", 4));
		exchanged_save = path;
		before_unlink  = exchange_save_for_link;
		std::string const why = "it changed while it was opened";
		if (slot) {
			struct stat st;
			char *said = nullptr;
			EXPECT_EQ(saves_open_slot(path.c_str(), &st, &said), -1);
			EXPECT_EQ(said ? std::string(said) : "", why);
			free(said);
		} else {
			testing::internal::CaptureStderr();
			save_file_data f = saves_read(path.c_str(), "SRAM", 64);
			EXPECT_EQ(testing::internal::GetCapturedStderr(),
			          "Failed to read SRAM file " + path + ": " + why +
			              "; the game starts without it and the file is kept as it is\n");
			EXPECT_EQ(f.result, SAVE_READ_FAILED);
			free(f.data);
			EXPECT_EQ(put_and_finish(path, std::vector<uint8_t>(64, 0x33)), "");
		}
		before_unlink = nullptr;
		ASSERT_EQ(exchanged_save, path) << "the save was not exchanged for a link";
		EXPECT_EQ(test_link_of(path), path + ".moved");
		EXPECT_EQ(test_read_file(path + ".moved"), bytes("save"));
	}
}

// Where another user may rename the entries of the game's folder (open to
// all, no sticky bit), they may put a file of theirs, open to all and in
// their group, at the name of the user's private save, before the run or
// while the game plays, or only move the save aside while it plays. The
// game's later saves never take that file's bits or group: they keep the
// user's save's (mode 0600, its group), or, before a run that knew nothing
// of the user's, are the user's alone. Each change is made three times
// while the game plays, each followed by a write.
TEST(SaveFilesPrivate, AnotherUsersFileAtTheNameNeverOpensTheSave)
{
	bool const  root = geteuid() == 0;
	gid_t const mine = root ? (gid_t)4711 : getegid();
	struct {
		char const *name;
		bool        theirs;   // another user's file goes to the name; else it is only left empty
		bool        playing;  // while the game plays; else before the run
		gid_t       group;    // of the save at the end
	} const cases[] = {
		{"theirs before the run", true, false, getegid()},
		{"theirs while playing", true, true, mine},
		{"gone while playing", false, true, mine},
	};
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.theirs && !root) {
			continue;   // another user's file is made with chown, which needs root
		}
		std::string const dir = test_temp_dir(), image = dir + "/game.bin", saves = dir + "/saves";
		std::string const folder = saves + "/game", file = folder + "/save-ram.sav", out = dir + "/out";
		ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
		ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
		ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
		ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
		std::vector<uint8_t> const old(0x10000, 0x5A);
		ASSERT_TRUE(test_write_file(file, old.data(), old.size()));
		ASSERT_EQ(chown(file.c_str(), (uid_t)-1, mine), 0);
		ASSERT_EQ(chmod(file.c_str(), 0600), 0);
		int round = 0;
		// What the other user does: the user's save goes aside, theirs to its name.
		auto change = [&] {
			std::string const aside = file + ".moved" + std::to_string(round++);
			bool done = rename(file.c_str(), aside.c_str()) == 0;
			return done && (!c.theirs || test_put_other_users_file(file, old));
		};
		if (!c.playing) {
			ASSERT_TRUE(change());
			host_run r = run_host(dir, image, 400, "--save-dir " + saves);
			ASSERT_EQ(r.status, 0) << r.out;
			EXPECT_GE(lines_with(r.out, "Saved SRAM to " + file).size(), 1u) << r.out;
		} else {
			ino_t const before = test_inode_of(file);
			pid_t pid = test_spawn({KORVANE_HEADLESS_PATH, "-n", "100000000", "--save-dir", saves, image}, out);
			ASSERT_GE(pid, 0);
			// Each change is made to the run's own new save at the name, and
			// followed by the next one: a file of the user's other than what
			// the change left there (none, or theirs).
			bool written = wait_for_new_save(file, before), changed = written;
			for (int i = 0; i < 3 && changed && written; i++) {
				changed = change();
				written = changed && wait_for_new_save(file, test_inode_of(file));
			}
			kill(pid, SIGTERM);
			int exit_code = test_wait_bounded(pid);
			ASSERT_TRUE(changed) << "the save could not be changed\n" << test_read_text(out);
			ASSERT_TRUE(written) << "no write within a minute\n" << test_read_text(out);
			ASSERT_EQ(exit_code, 128 + SIGTERM) << test_read_text(out);
		}
		struct stat st;
		ASSERT_EQ(lstat(file.c_str(), &st), 0);
		EXPECT_EQ(st.st_uid, geteuid());
		EXPECT_EQ(st.st_mode & 07777, 0600u);
		EXPECT_EQ(st.st_gid, c.group);
		EXPECT_EQ(test_read_file(file).size(), 0x10000u);
		EXPECT_TRUE(test_temporaries_in(folder).empty());
	}
}

// Plays the game loaded in this process through one look for changed save
// memory and waits until the writer is done with the write it handed over
// (saves_finish, after which it has let go of every file but those it
// holds for their bits); whether that write put a file of the user's at the
// name `file`, other than the one whose inode is `was`.
bool play_until_written(std::string const &file, ino_t was)
{
	for (int i = 0; i < SAVES_FLUSH_FRAMES; i++) {
		retro_run();
	}
	saves_finish();
	struct stat st;
	return lstat(file.c_str(), &st) == 0 && st.st_uid == geteuid() && st.st_ino != was;
}

// The run takes newer bits at the save's name only from the very file whose
// bits it keeps (the save it read, the one it set aside as of the wrong
// size, its own last write), known by its device and inode. Where another
// user may rename the entries of the game's folder, they may remove that
// file and rename onto the save's name a file of the user's made after it
// (a notes.txt open to all). Had the run let go of the removed file, the new
// one would get its inode number (on ext4 at the first try) and pass for it:
// the run's next save would be open to all, as notes.txt is. While the run
// lives the new file's number is never the removed one's, and its next saves
// stay 0600.
// The game runs in this process, so that each change comes at its step:
// before the game's first write, or just after it.
TEST(SaveFilesPrivate, AFileRenamedOntoARemovedSavesNameNeverPassesForIt)
{
	struct {
		char const *name;
		size_t      size;      // of the save before the run (this game's is 64 KiB)
		bool        written;   // the change waits for the run's first write
		char const *removed;   // the file removed: the save's name and this
	} const cases[] = {
		{"the save it read", 0x10000, false, ""},
		{"the save it set aside", 0x2000, false, ".wrong-size"},
		{"its own last write", 0x10000, true, ""},
	};
	std::vector<uint8_t> rom = sram_image(0xE0, 0x200000, 0x20FFFF, 1, 0x10000);
	ASSERT_FALSE(rom.empty());
	// The core keeps calling into its front end after the test: it outlives it.
	static test_frontend fe;
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string const dir = test_temp_dir(), image = dir + "/game.bin";
		fe          = test_frontend();
		fe.save_dir = dir + "/saves";
		std::string const folder = fe.save_dir + "/game", file = folder + "/save-ram.sav";
		std::string const notes = folder + "/notes.txt", removed = file + c.removed;
		ASSERT_TRUE(test_write_file(image, rom.data(), rom.size()));
		ASSERT_EQ(mkdir(fe.save_dir.c_str(), 0755), 0);
		ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
		ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
		std::vector<uint8_t> const old(c.size, 0x5A);
		ASSERT_TRUE(test_write_file(file, old.data(), old.size()));
		ASSERT_EQ(chmod(file.c_str(), 0600), 0);
		ino_t const read = test_inode_of(file);
		// Kept under a second name too (a copy the user linked), so that the
		// first write, which replaces it, frees no inode number that the new
		// file could take in place of the removed one's.
		if (c.written) {
			ASSERT_EQ(link(file.c_str(), (folder + "/copy.sav").c_str()), 0);
		}

		// No assertion returns before the unload: the core would keep the
		// game, and the capture would go on.
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		bool const loaded = test_frontend_load(&fe, image);
		bool first = false, changed = false, next = false;
		ino_t gone = 0, made = 0;
		struct stat during = {};
		if (loaded) {
			retro_run();   // the first frame sets the file of the wrong size aside
			first = !c.written || play_until_written(file, read);
			gone  = test_inode_of(removed);
			// The other user removes the file; the user makes notes.txt;
			// the other user renames it onto the save's name.
			changed = first && gone && unlink(removed.c_str()) == 0 && test_write_file(notes, "notes", 5) &&
			          chmod(notes.c_str(), 0644) == 0;
			made    = test_inode_of(notes);
			changed = changed && rename(notes.c_str(), file.c_str()) == 0;
			next    = changed && play_until_written(file, made);
			lstat(file.c_str(), &during);
			retro_unload_game();
		}
		std::string out = testing::internal::GetCapturedStdout();
		out += testing::internal::GetCapturedStderr();
		retro_deinit();
		ASSERT_TRUE(loaded) << out;
		ASSERT_TRUE(first) << "the first write put no new file at the name\n" << out;
		ASSERT_TRUE(changed) << "the file could not be changed\n" << out;
		EXPECT_NE(made, gone) << "the new file took the removed file's inode while the run lived";
		ASSERT_TRUE(next) << "the write after the change put no new file at the name\n" << out;
		EXPECT_EQ(during.st_uid, geteuid());
		EXPECT_EQ(during.st_mode & 07777, 0600u);
		struct stat after;
		ASSERT_EQ(lstat(file.c_str(), &after), 0);
		EXPECT_EQ(after.st_mode & 07777, 0600u);
		std::vector<uint8_t> const saved = test_read_file(file);
		ASSERT_EQ(saved.size(), 0x10000u);
		EXPECT_EQ(slice(saved, 0, 4), known_sram);
	}
}

}  // namespace
