// Game saves end to end through the headless host with --save-dir: a
// homemade program writes known bytes into each kind of cartridge save
// memory, the process ends, the file holds them in its layout, and a second
// run finds them again. Also: a process killed while playing leaves a whole
// file, a save that cannot be written costs one message and nothing else,
// and Lantern Dash keeps its best score. Component: genesis tests.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/test_support.h"
#include "romdb_fixture.h"

namespace {

struct host_run {
	int                  status = -1;   // exit status, -1 when it did not exit normally
	std::string          out;           // standard output and error
	std::vector<uint8_t> ram;           // work RAM after the last frame
};

// Runs the host on `image` for `frames` frames with `extra` arguments, from
// the folder `dir` (where the dumps go).
host_run run_host(std::string const &dir, std::string const &image, unsigned frames, std::string const &extra)
{
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " -n " + std::to_string(frames) + " --dump " + dir +
	                  "/m_ " + extra + " " + image + " >" + dir + "/out 2>&1";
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

ino_t inode_of(std::string const &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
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
		ino_t before = inode_of(file);
		pid_t pid    = fork();
		ASSERT_GE(pid, 0);
		if (!pid) {
			int null = open("/dev/null", O_WRONLY);
			dup2(null, 1);
			dup2(null, 2);
			execl(KORVANE_HEADLESS_PATH, KORVANE_HEADLESS_PATH, "-n", "100000000", "--save-dir", saves.c_str(),
			      image.c_str(), (char *)nullptr);
			_exit(127);
		}
		// At most a minute for a write (about three seconds of play).
		int waited = 0;
		while (inode_of(file) == before && waited < 60000) {
			usleep(1000);
			waited++;
		}
		usleep(run * 7000);
		kill(pid, SIGKILL);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		ASSERT_NE(inode_of(file), before) << "no write within a minute";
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
	std::string cmd = no_files ? "{ sh -c \"trap '' XFSZ; ulimit -f 0; exec " + host + "\" 2>&1 1>&3 | cat >" + err +
	                                 "; } 3>&1"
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
// temporary file left, exit 0 and the very frames of a run without saves.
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
	EXPECT_EQ(full.status, 0);
	EXPECT_EQ(full.hashes, plain.hashes);
	ASSERT_EQ(full.failures.size(), 1u);
	EXPECT_NE(full.failures[0].find(file), std::string::npos) << full.failures[0];
	EXPECT_EQ(test_read_file(file), old);
	struct stat st;
	EXPECT_NE(stat((file + ".tmp").c_str(), &st), 0);

	ASSERT_EQ(remove(file.c_str()), 0);
	ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
	lantern_run squat = run_lantern(dir, "--save-dir " + saves, 400);
	EXPECT_EQ(squat.status, 0);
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

}  // namespace
