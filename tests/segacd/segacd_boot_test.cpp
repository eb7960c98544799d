// The Sega CD booting end to end through the headless host: a homemade BIOS
// (tests/segacd/scd_bios.s) runs both CPUs, and the sub CPU reads a sector of
// the fixture disc through the drive and the data controller. The dumped work
// RAM must hold what the sub CPU computed from that sector, from a CUE+BIN and
// from an uncompressed CHD; with a save directory, the backup RAM and the
// backup-RAM cartridge outlive the process. A disc whose BIOS cannot be had
// ends its load with the reason. Component: segacd tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
	std::vector<uint8_t> chd = disc_fixture_chd();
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
// costs one message and is never written, nor formatted over (the run ends
// with status 1); the cartridge's file is kept as usual.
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
		// The backup RAM of a file that could not be read is on no disk:
		// the run fails, after playing as the others do.
		EXPECT_EQ(r.status, strcmp(c.name, "fifo") ? 0 : 1) << r.out;
		r.status = 0;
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

// The ways the system folder can fail the Sega CD BIOS, each with the reason
// the load ends with (%F: the folder, when one is given).
struct bios_failure {
	char const *name;
	char const *folder;                         // under the test's folder; null: none given
	int       (*make)(std::string const &bios); // makes the BIOS file, or null
	char const *reason;
};

int make_empty(std::string const &path)
{
	return test_write_file(path, "", 0) ? 0 : -1;
}

// A BIOS of N bytes: below 116 the H-INT vector it must hold is not there.
template <size_t N>
int make_short(std::string const &path)
{
	std::vector<uint8_t> bytes(N, 0x4E);
	return test_write_file(path, bytes.data(), bytes.size()) ? 0 : -1;
}

bios_failure const bios_failures[] = {
	{"no system folder", nullptr, nullptr,
	 "Failed to load the Sega CD BIOS bios_CD_U.bin: no system folder was given"},
	{"no BIOS", "/sys", nullptr, "Failed to load the Sega CD BIOS bios_CD_U.bin from the folder %F"},
	// Refused by the host before anything loads (the core's own words for
	// it are the libretro layer's tests').
	{"a folder that is not there", "/absent", nullptr, "korvane_headless: --system-dir %F: the folder does not exist"},
	{"an empty BIOS", "/sys", make_empty, "Failed to load the Sega CD BIOS bios_CD_U.bin from the folder %F: it is empty"},
	{"a 1-byte BIOS", "/sys", make_short<1>,
	 "Failed to load the Sega CD BIOS bios_CD_U.bin from the folder %F: it is too short (1 byte)"},
	{"a short BIOS", "/sys", make_short<64>,
	 "Failed to load the Sega CD BIOS bios_CD_U.bin from the folder %F: it is too short (64 bytes)"},
	{"a 115-byte BIOS", "/sys", make_short<115>,
	 "Failed to load the Sega CD BIOS bios_CD_U.bin from the folder %F: it is too short (115 bytes)"},
	{"a folder as BIOS", "/sys", [](std::string const &path) { return mkdir(path.c_str(), 0700); },
	 "Failed to load the Sega CD BIOS bios_CD_U.bin from the folder %F: it is a folder"},
	{"a FIFO as BIOS", "/sys", [](std::string const &path) { return mkfifo(path.c_str(), 0600); },
	 "Failed to load the Sega CD BIOS bios_CD_U.bin from the folder %F: it is a FIFO"},
	{"a dangling link", "/sys", [](std::string const &path) { return symlink("/nowhere/bios.bin", path.c_str()); },
	 "Failed to load the Sega CD BIOS bios_CD_U.bin from the folder %F: it is a symbolic link that leads nowhere"},
	{"a link loop", "/sys", [](std::string const &path) { return symlink(path.c_str(), path.c_str()); },
	 "Failed to load the Sega CD BIOS bios_CD_U.bin from the folder %F: Too many levels of symbolic links"},
};

// A disc image to load, with every BIOS failure or with the first alone.
struct failing_disc {
	std::string path;
	bool        every_failure;
	bool        is_32x;   // a 32X disc
};

// Loads each disc image with BIOS failures through the headless host: every
// load ends with status 1 and the reason said once, as a CUE+BIN does. A 32X
// disc finds the 32X boot ROMs in the system folder, so that the Sega CD BIOS
// is what fails; without a folder the 32X's ROMs fail first.
void expect_failed_disc_loads(std::vector<failing_disc> const &discs)
{
	for (auto const &f : bios_failures) {
		for (failing_disc const &disc : discs) {
			if (&f != bios_failures && !disc.every_failure) {
				continue;
			}
			std::string const &image = disc.path;
			SCOPED_TRACE(image + " with " + f.name);
			std::string dir = test_temp_dir(), sys = dir + "/sys";
			ASSERT_EQ(mkdir(sys.c_str(), 0700), 0);
			if (f.make) {
				ASSERT_EQ(f.make(sys + "/bios_CD_U.bin"), 0);
			}
			if (disc.is_32x) {
				std::vector<uint8_t> rom(2048, 0x11);
				ASSERT_TRUE(test_write_file(sys + "/32X_M_BIOS.bin", rom.data(), rom.size()));
				ASSERT_TRUE(test_write_file(sys + "/32X_S_BIOS.bin", rom.data(), rom.size()));
			}
			std::string folder = f.folder ? dir + f.folder : "", reason = f.reason;
			bool host_refuses = f.folder && !strcmp(f.folder, "/absent");
			if (disc.is_32x && !f.folder) {
				reason = "Failed to load the 32X Main and Sub SH-2 BIOS 32X_M_BIOS.bin and 32X_S_BIOS.bin"
				         + (f.folder ? " from the folder %F" : std::string(": no system folder was given"));
			}
			if (reason.find("%F") != std::string::npos) {
				reason.replace(reason.find("%F"), 2, folder);
			}
			std::string cmd = std::string(KORVANE_TIMEOUT_PATH) + " -k 10 60 " + KORVANE_HEADLESS_PATH + " -n 5 "
			                  + (f.folder ? "--system-dir " + folder + " " : "") + image + " >" + dir + "/out 2>&1";
			int raw = std::system(cmd.c_str());
			std::vector<uint8_t> bytes = test_read_file(dir + "/out");
			std::string out(bytes.begin(), bytes.end());
			ASSERT_TRUE(WIFEXITED(raw)) << out;
			if (host_refuses) {
				EXPECT_EQ(WEXITSTATUS(raw), 2) << out;
				EXPECT_EQ(out, reason + "\n");
				continue;
			}
			EXPECT_EQ(WEXITSTATUS(raw), 1) << out;
			size_t at = out.find(reason + "\nkorvane_headless: loading " + image + " failed\n");
			EXPECT_NE(at, std::string::npos) << out;
			EXPECT_EQ(out.find(reason, at + 1), std::string::npos) << out;
		}
	}
}

// A CHD disc whose load then fails ends as a CUE+BIN does, whatever the CHD:
// once its file was closed twice (by the failed load and by the disc).
TEST(SegaCdBoot, FailedLoadOfAChdEndsWithItsReason)
{
	std::string dir = test_temp_dir();
	disc_fixture disc = disc_fixture_write(dir);
	std::vector<uint8_t> chd = disc_fixture_chd();
	std::vector<uint8_t> payload = disc_fixture_default_payload();
	memcpy(payload.data() + 0x100, "SEGA 32X", 8);
	std::vector<uint8_t> chd_32x = disc_fixture_chd(&payload);
	// Cut inside its last hunk: it opens, and reads of that hunk fail.
	std::vector<uint8_t> cut(chd.begin(), chd.end() - 3000);
	ASSERT_TRUE(test_write_file(dir + "/disc.chd", chd.data(), chd.size()));
	ASSERT_TRUE(test_write_file(dir + "/32x.chd", chd_32x.data(), chd_32x.size()));
	ASSERT_TRUE(test_write_file(dir + "/cut.chd", cut.data(), cut.size()));
	expect_failed_disc_loads({{disc.cue_bin, false, false},
	                          {dir + "/disc.chd", true, false},
	                          {dir + "/32x.chd", true, true},
	                          {dir + "/cut.chd", false, false}});
}

// The images of the standard CHD writer, one a compression setting.
TEST(SegaCdBoot, FailedLoadOfEverySharedChdEndsWithItsReason)
{
	std::string data = test_data_path("disc");
	TEST_NEEDS_DATA(data);
	std::vector<failing_disc> discs;
	for (char const *name : {"default", "none", "cdzl", "cdlz", "cdfl"}) {
		discs.push_back({data + "/disc_" + name + ".chd", discs.empty(), false});
	}
	expect_failed_disc_loads(discs);
}

}  // namespace
