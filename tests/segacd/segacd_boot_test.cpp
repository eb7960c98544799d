// The Sega CD booting end to end through the headless host: a homemade BIOS
// (tests/segacd/scd_bios.s) runs both CPUs, and the sub CPU reads a sector of
// the fixture disc through the drive and the data controller. The dumped work
// RAM must hold what the sub CPU computed from that sector, from a CUE+BIN and
// from an uncompressed CHD; with a save directory, the backup RAM and the
// backup-RAM cartridge outlive the process. Component: segacd tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

#include "common/test_chd.h"
#include "common/test_support.h"
#include "segacd/disc_fixture.h"

namespace {

constexpr uint32_t READ_SECTOR = 16;   // payload sector 16 = 00:02:16

uint32_t be16(std::vector<uint8_t> const &d, size_t at)
{
	return d[at] << 8 | d[at + 1];
}

// The BIOS under every region's name: the disc's header picks the region.
bool write_bios(std::string const &dir)
{
	std::vector<uint8_t> bios = test_program("scd_bios");
	if (bios.empty()) {
		return false;
	}
	for (char const *name : {"/bios_CD_U.bin", "/bios_CD_E.bin", "/bios_CD_J.bin"}) {
		if (!test_write_file(dir + name, bios.data(), bios.size())) {
			return false;
		}
	}
	return true;
}

struct boot_run {
	int                  status;
	std::vector<uint8_t> ram;
	std::string          out;
};

// Runs the host in `dir`, for a minute at most (status 124 when that ran
// out); the system folder is `dir` itself unless `system_dir` names another,
// which may be relative to `dir`. `extra` holds further options.
boot_run boot(std::string const &dir, std::string const &image, int frames, std::string const &system_dir = "",
              std::string const &extra = "")
{
	std::string cmd = "cd " + dir + " && " + std::string(KORVANE_TIMEOUT_PATH) + " -k 10 60 "
	                  + std::string(KORVANE_HEADLESS_PATH) + " -n " + std::to_string(frames)
	                  + " --system-dir " + (system_dir.empty() ? dir : system_dir) + " --dump " + dir + "/m_ "
	                  + extra + " " + image + " >" + dir + "/out 2>&1";
	int raw = std::system(cmd.c_str());
	std::vector<uint8_t> out = test_read_file(dir + "/out");
	return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test_read_file(dir + "/m_work_ram.bin"),
	        std::string(out.begin(), out.end())};
}

// What the sub CPU should have computed: the sum of the sector's 1,024
// big-endian words and its first word.
void expected(uint32_t *sum, uint32_t *first)
{
	std::vector<uint8_t> payload = disc_fixture_default_payload();
	size_t base = size_t(READ_SECTOR) * 2048;
	*sum = 0;
	for (size_t i = 0; i < 2048; i += 2) {
		*sum += be16(payload, base + i);
	}
	*first = be16(payload, base);
}

void check_ram(boot_run const &r)
{
	ASSERT_EQ(r.status, 0) << r.out;
	ASSERT_EQ(r.ram.size(), 0x10000u) << r.out;
	// The marker comes last: a boot that stopped early leaves it out.
	ASSERT_EQ(be16(r.ram, 0x18), 0xC0DEu) << r.out;
	uint32_t sum, first;
	expected(&sum, &first);
	EXPECT_EQ(be16(r.ram, 0x00), 0x5542u);
	EXPECT_EQ(be16(r.ram, 0x02), 0x444Eu);
	EXPECT_EQ(be16(r.ram, 0x04), 0x1235u);          // the command word, answered
	EXPECT_EQ(be16(r.ram, 0x06), 0x0216u);          // the header of the sector read
	EXPECT_EQ(be16(r.ram, 0x08) << 16 | be16(r.ram, 0x0A), sum);
	EXPECT_EQ(be16(r.ram, 0x0C), first);
	// Written by the sub CPU into Word RAM, read by the main CPU after the hand-back.
	EXPECT_EQ(be16(r.ram, 0x10), 0x574Fu);
	EXPECT_EQ(be16(r.ram, 0x12), sum & 0xFFFF);
	EXPECT_EQ(be16(r.ram, 0x14), ~sum & 0xFFFF);
	EXPECT_EQ(be16(r.ram, 0x16), first);
}

TEST(SegaCdBoot, CueBinRunsBothCpusAndReadsASector)
{
	std::string dir = test_temp_dir();
	ASSERT_TRUE(write_bios(dir));
	disc_fixture disc = disc_fixture_write(dir);
	check_ram(boot(dir, disc.cue_bin, 300));
}

// A system folder given relative to the working directory is a folder too,
// not a name of a built-in file.
TEST(SegaCdBoot, RelativeSystemDirectoryFindsTheBios)
{
	std::string dir = test_temp_dir();
	ASSERT_EQ(mkdir((dir + "/sys").c_str(), 0700), 0);
	ASSERT_TRUE(write_bios(dir + "/sys"));
	disc_fixture disc = disc_fixture_write(dir);
	check_ram(boot(dir, disc.cue_bin, 300, "sys"));
}

TEST(SegaCdBoot, UncompressedChdRunsTheSameProgram)
{
	std::string dir = test_temp_dir();
	ASSERT_TRUE(write_bios(dir));
	std::vector<uint8_t> payload = disc_fixture_default_payload();
	std::vector<test_chd_track> tracks(1);
	uint32_t sectors = uint32_t(payload.size() / 2048);
	tracks[0].frames.resize(size_t(sectors) * 2448);
	for (uint32_t s = 0; s < sectors; s++) {
		disc_fixture_mode1_sector(tracks[0].frames.data() + size_t(s) * 2448, 150 + s, payload.data() + size_t(s) * 2048);
	}
	std::vector<uint8_t> chd = test_chd_image(tracks);
	ASSERT_TRUE(test_write_file(dir + "/disc.chd", chd.data(), chd.size()));
	check_ram(boot(dir, dir + "/disc.chd", 300));
}

// The homemade BIOS leaves 0x5A, 0xA5 in the backup RAM and 0xC3, 0x3C in the
// backup-RAM cartridge, and reports what it found there: the first run finds
// both freshly formatted, the second what the first left. The disc's reader
// makes no difference: an ISO keeps its saves as a CUE sheet does.
TEST(SegaCdBoot, BackupRamFilesSurviveARestart)
{
	for (bool iso : {false, true}) {
		SCOPED_TRACE(iso ? "iso" : "cue");
		std::string dir = test_temp_dir();
		ASSERT_TRUE(write_bios(dir));
		disc_fixture disc = disc_fixture_write(dir);
		std::string image = iso ? disc.iso : disc.cue_bin;
		std::string saves = dir + "/saves";
		ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
		boot_run first = boot(dir, image, 300, "", "--save-dir " + saves);
		ASSERT_NO_FATAL_FAILURE(check_ram(first));
		EXPECT_EQ(be16(first.ram, 0x0E), 0x0000u);
		EXPECT_NE(be16(first.ram, 0x1A), 0xC33Cu);

		std::vector<uint8_t> internal = test_read_file(saves + "/disc/internal.bram");
		ASSERT_EQ(internal.size(), 8192u) << first.out;
		EXPECT_EQ(internal[0], 0x5A);
		EXPECT_EQ(internal[1], 0xA5);
		EXPECT_EQ(std::string(internal.end() - 0x20, internal.end() - 0x20 + 11), "SEGA_CD_ROM");   // formatted
		std::vector<uint8_t> cart = test_read_file(saves + "/disc/cart.bram");
		ASSERT_EQ(cart.size(), 8192u << 4);   // the default cartridge, size id 4
		EXPECT_EQ(cart[0], 0xC3);
		EXPECT_EQ(cart[1], 0x3C);
		EXPECT_EQ(std::string(cart.end() - 0x10, cart.end()), "RAM_CARTRIDGE___");

		boot_run second = boot(dir, image, 300, "", "--save-dir " + saves);
		ASSERT_NO_FATAL_FAILURE(check_ram(second));
		EXPECT_NE(second.out.find("Loaded internal BRAM from " + saves + "/disc/internal.bram"), std::string::npos)
			<< second.out;
		EXPECT_EQ(be16(second.ram, 0x0E), 0x5AA5u);
		EXPECT_EQ(be16(second.ram, 0x1A), 0xC33Cu);
	}
}

// An empty internal.bram holds no backup RAM: it is formatted, as a missing
// one is (else the BIOS would ask to format it at every boot). One of another
// size is no backup RAM of this machine: kept aside whole with one message,
// not cut, and formatted. One that is there but cannot be read (a FIFO)
// costs one message and is never written, nor formatted over; the
// cartridge's file is kept as usual.
TEST(SegaCdBoot, BackupRamFileEmptyOrUnreadable)
{
	struct {
		char const *name;
		bool (*make)(std::string const &path);
	} const cases[] = {
		{"empty", [](std::string const &path) { return test_write_file(path, "", 0); }},
		{"fifo", [](std::string const &path) { return mkfifo(path.c_str(), 0644) == 0; }},
		{"other size", [](std::string const &path) {
			 std::vector<uint8_t> other(0x4000, 0x5A);
			 return test_write_file(path, other.data(), other.size());
		 }},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string dir = test_temp_dir();
		ASSERT_TRUE(write_bios(dir));
		disc_fixture disc = disc_fixture_write(dir);
		std::string saves = dir + "/saves", internal = saves + "/disc/internal.bram";
		ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
		ASSERT_EQ(mkdir((saves + "/disc").c_str(), 0755), 0);
		ASSERT_TRUE(c.make(internal));
		boot_run r = boot(dir, disc.cue_bin, 300, "", "--save-dir " + saves);
		ASSERT_NO_FATAL_FAILURE(check_ram(r));
		EXPECT_EQ(be16(r.ram, 0x0E), 0x0000u);
		EXPECT_EQ(test_read_file(saves + "/disc/cart.bram").size(), 8192u << 4);
		struct stat st;
		ASSERT_EQ(lstat(internal.c_str(), &st), 0);
		if (S_ISFIFO(st.st_mode)) {
			size_t at = r.out.find("Failed to read internal BRAM file " + internal + ": it is a FIFO");
			EXPECT_NE(at, std::string::npos) << r.out;
			EXPECT_EQ(r.out.find("Failed to", at + 1), std::string::npos) << r.out;
			EXPECT_EQ(r.out.find("Saved internal BRAM"), std::string::npos) << r.out;
		} else {
			if (!strcmp(c.name, "other size")) {
				std::string said = "internal BRAM file " + internal + " holds 16384 bytes, not this game's 8192: kept as " +
				                   internal + ".wrong-size, the game starts without it";
				EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
				EXPECT_EQ(test_read_file(internal + ".wrong-size"), std::vector<uint8_t>(0x4000, 0x5A));
			}
			std::vector<uint8_t> saved = test_read_file(internal);
			ASSERT_EQ(saved.size(), 8192u) << r.out;
			EXPECT_EQ(std::string(saved.end() - 0x20, saved.end() - 0x20 + 11), "SEGA_CD_ROM");
			EXPECT_EQ(saved[0], 0x5A);
		}
	}
}

}  // namespace
