// The save files' plumbing: folder names made from outside names, reading
// only what can be read without waiting, the writer's safe write with its one
// message per failing file, the permission bits a new file takes (never
// another user's), saves behind a link written where the link leads (only
// the user's own links), files that could not be read left alone, the sweep
// of the user's own leftovers, files moved aside without replacing anything,
// and what counts as a save left unwritten. Component: core tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/test_support.h"
#include "core/saves.h"
#include "core/system.h"

namespace {

std::string folder_of(std::string const &base)
{
	char *name = saves_folder_name(base.c_str());
	std::string out(name);
	free(name);
	return out;
}

// A name kept as it is is its own folder; any other gets '~' and 16 hex
// digits of the SHA-1 of the whole base name ("~d" below: those of the case's
// own base name, pinned for a few).
TEST(SavesFolderName, NeverLeavesOrHidesInTheSaveDirectory)
{
	std::string const x126(126, 'x'), x127(127, 'x'), x125(125, 'x'), x124(124, 'x');
	struct {
		std::string base;
		std::string folder;   // a trailing "~d": the digest of `base` follows
	} const cases[] = {
		{"lantern", "lantern"},
		{"Sonic (USA) [!]", "Sonic (USA) [!]"},
		{"caf\xC3\xA9", "caf\xC3\xA9"},   // bytes above 0x7F name nothing special
		{std::string(128, 'x'), std::string(128, 'x')},
		{"a:b", "a_b~dcea6d9ccd3d20ba"},
		{"", "unnamed~da39a3ee5e6b4b0d"},
		{".game", "_game~1b59ac73b24fd3c6"},
		{"..", "_.~9d891e731f75deae"},
		{std::string(300, 'x'), std::string(128, 'x') + "~02fd68253071f895"},
		{".", "_~d"},
		{"a/../../etc", "a_.._.._etc~d"},
		{"back\\slash", "back_slash~d"},
		{"line\nend\x01\x7F", "line_end__~d"},
		{"c:*?\"<>|", "c_______~d"},
		// A name that could be taken for a changed one gets its digest too.
		{"a_b~dcea6d9ccd3d20ba", "a_b~dcea6d9ccd3d20ba~d"},
		{"a_b~DCEA6D9CCD3D20BA", "a_b~DCEA6D9CCD3D20BA"},
		{"a_b~dcea6d9ccd3d20b", "a_b~dcea6d9ccd3d20b"},
		// The 128-byte cut never splits a character: it goes whole or not at all.
		{x126 + "\xC3\xA9" + "tail", x126 + "\xC3\xA9~d"},
		{x127 + "\xC3\xA9", x127 + "~d"},
		{x125 + "\xE2\x82\xAC" + "x", x125 + "\xE2\x82\xAC~d"},
		{x126 + "\xE2\x82\xAC", x126 + "~d"},
		{x125 + "\xF0\x9F\x8E\xAE", x125 + "~d"},
		{x124 + "\xF0\x9F\x8E\xAE" + "x", x124 + "\xF0\x9F\x8E\xAE~d"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.base);
		std::string got = folder_of(c.base);
		std::string want = c.folder;
		if (want.size() >= 2 && want.compare(want.size() - 2, 2, "~d") == 0) {
			want.pop_back();
			ASSERT_EQ(got.size(), want.size() + 16) << got;
			EXPECT_EQ(got.substr(0, want.size()), want);
			EXPECT_EQ(got.find_first_not_of("0123456789abcdef", want.size()), std::string::npos) << got;
		} else {
			EXPECT_EQ(got, want);
		}
		EXPECT_EQ(got.find('/'), std::string::npos);
		EXPECT_NE(got[0], '.');
	}
	char *name = saves_folder_name(nullptr);
	EXPECT_EQ(std::string(name), folder_of(""));
	free(name);
}

// Distinct base names never share a folder: pairs that once did (one long
// title in two regions, a replaced byte, a hidden name) and names equal to
// the folder of another.
TEST(SavesFolderName, DistinctBaseNamesGiveDistinctFolders)
{
	std::string const title(130, 'T');   // both titles below are cut
	std::vector<std::string> names = {
		title + " (USA)", title + " (Europe)", "a:b", "a_b", "a*b", ".game", "_game", "", "unnamed", ".", "_", "..",
		"_.", std::string(200, 'x'), std::string(200, 'x') + "y", std::string(128, 'x'),
	};
	names.push_back(folder_of("a:b"));             // "a_b~<digest of a:b>"
	names.push_back(folder_of(names[0]));
	names.push_back(folder_of(""));
	std::vector<std::string> folders;
	for (std::string const &n : names) {
		folders.push_back(folder_of(n));
	}
	for (size_t i = 0; i < names.size(); i++) {
		for (size_t j = i + 1; j < names.size(); j++) {
			EXPECT_NE(folders[i], folders[j]) << "\"" << names[i] << "\" and \"" << names[j] << "\"";
		}
	}
}


// The name that writers of this process id shared for `path` in earlier
// builds.
std::string shared_temp(std::string const &path)
{
	return path + "." + std::to_string(getpid()) + ".tmp";
}


// Hands `data` over and waits for the writer; returns standard output and
// standard error of the report.
std::string put_and_finish(std::string const &path, std::vector<uint8_t> const &data, char const *what = "SRAM")
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	saves_put(path.c_str(), what, data.data(), data.size());
	saves_finish();
	std::string out = testing::internal::GetCapturedStdout();
	return out + testing::internal::GetCapturedStderr();
}

TEST(SaveFileWrite, ReplacesWholeSkipsTheSameAndReportsFailuresOnce)
{
	std::string dir  = test_temp_dir();
	std::string path = dir + "/game/save.bin";   // the folder is made on the first write
	std::vector<uint8_t> a(1000, 0xA5), b(300, 0x5A);

	EXPECT_EQ(put_and_finish(path, a), "Saved SRAM to " + path + "\n");
	EXPECT_EQ(test_read_file(path), a);
	ino_t first = test_inode_of(path);
	EXPECT_EQ(put_and_finish(path, a), "");       // what was handed over last is not written again
	EXPECT_EQ(test_inode_of(path), first);
	EXPECT_EQ(put_and_finish(path, b), "Saved SRAM to " + path + "\n");
	EXPECT_EQ(test_read_file(path), b);           // shorter: no tail of the old file
	EXPECT_NE(test_inode_of(path), first);             // a new file renamed over the old one
	EXPECT_TRUE(test_temporaries_in(dir + "/game").empty());

	// A folder where the file should be: refused with what is in the way,
	// reported once, left alone; the bytes are offered again at each look.
	std::string squatted = dir + "/game/folder.bin";
	ASSERT_EQ(mkdir(squatted.c_str(), 0755), 0);
	for (int i = 0; i < 3; i++) {
		std::string said = put_and_finish(squatted, std::vector<uint8_t>(10, (uint8_t)i), "EEPROM");
		if (i == 0) {
			EXPECT_NE(said.find("Failed to write EEPROM file " + squatted + ": it is a folder"), std::string::npos)
				<< said;
		} else {
			EXPECT_EQ(said, "");
		}
	}
	// After a success the next failure of that file is news again.
	ASSERT_EQ(rmdir(squatted.c_str()), 0);
	EXPECT_EQ(put_and_finish(squatted, a, "EEPROM"), "Saved EEPROM to " + squatted + "\n");

	// A device is never replaced, and a folder that cannot be made is a
	// file that cannot be opened, for the reason the system gave.
	std::string said = put_and_finish("/dev/null", a);
	EXPECT_NE(said.find("Failed to write SRAM file /dev/null: it is a device"), std::string::npos) << said;
	std::string missing = dir + "/no/such/folder/save.bin";
	said = put_and_finish(missing, a);
	EXPECT_NE(said.find("Failed to open SRAM file " + missing + " for writing: No such file or directory"),
	          std::string::npos) << said;
	struct stat st;
	ASSERT_EQ(stat("/dev/null", &st), 0);
	EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A writer writes through a file of its own, under a name that no other
// writer makes, and leaves none behind. Whatever stands at the name that
// writers of this process id shared in earlier builds (a FIFO that would
// block, a link that would send the bytes elsewhere, a folder, a file) is
// neither opened nor in the way; the next read of the save removes what an
// ended writer may have left there (a folder is no writer's, and stays).
TEST(SaveFileWrite, WritesThroughAFileOfItsOwn)
{
	std::string dir    = test_temp_dir();
	std::string path   = dir + "/save.bin";
	std::string target = dir + "/elsewhere";
	std::vector<uint8_t> other(5, 0x11), data(64, 0x77);
	ASSERT_TRUE(test_write_file(target, other.data(), other.size()));
	struct {
		char const *name;
		bool (*make)(std::string const &temp, std::string const &target);
		bool        swept;
	} const cases[] = {
		{"fifo", [](std::string const &temp, std::string const &) { return mkfifo(temp.c_str(), 0644) == 0; }, true},
		{"link", [](std::string const &temp, std::string const &t) { return symlink(t.c_str(), temp.c_str()) == 0; },
		 true},
		{"file", [](std::string const &temp, std::string const &) { return test_write_file(temp, "old", 3); }, true},
		{"folder", [](std::string const &temp, std::string const &) { return mkdir(temp.c_str(), 0755) == 0; }, false},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		data[0]++;
		ASSERT_TRUE(c.make(shared_temp(path), target));
		ino_t there = test_inode_of(shared_temp(path));
		EXPECT_EQ(put_and_finish(path, data), "Saved SRAM to " + path + "\n");
		EXPECT_EQ(test_read_file(path), data);
		EXPECT_EQ(test_temporaries_in(dir), std::vector<std::string>{"save.bin." + std::to_string(getpid()) + ".tmp"});
		EXPECT_EQ(test_inode_of(shared_temp(path)), there);
		save_file_data f = saves_read(path.c_str(), "SRAM", 1000);
		EXPECT_EQ(f.result, SAVE_READ_OK);
		free(f.data);
		EXPECT_EQ(test_inode_of(shared_temp(path)) == 0, c.swept);
	}
	EXPECT_EQ(test_read_file(target), other);
}

// Another user's file at that name, which this user may not open (mode 600,
// or 0 where the tests do not run as root), is not in the way either: the
// write goes through the writer's own file, and the other file stays as it
// was.
TEST(SaveFileWrite, AnotherUsersFileAtTheSharedNameIsNotInTheWay)
{
	std::string dir  = test_temp_dir();
	std::string path = dir + "/save.bin";
	ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
	bool root = geteuid() == 0;
	int go[2];
	ASSERT_EQ(pipe(go), 0);
	saves_finish();   // no writer thread of this process across the fork
	fflush(nullptr);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		close(go[1]);
		char byte;
		if (read(go[0], &byte, 1) != 1 || (root && !test_become_other_user())) {
			_exit(2);
		}
		int log = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
		dup2(log, 1);
		dup2(log, 2);
		std::vector<uint8_t> data(32, 0x5C);
		saves_put(path.c_str(), "SRAM", data.data(), data.size());
		saves_finish();
		fflush(nullptr);
		_exit(0);
	}
	close(go[0]);
	std::string theirs = path + "." + std::to_string(pid) + ".tmp";
	bool made = test_write_file(theirs, "theirs", 6) && chmod(theirs.c_str(), root ? 0600 : 0) == 0;
	EXPECT_TRUE(made);
	EXPECT_EQ(write(go[1], "g", 1), 1);
	close(go[1]);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	std::vector<uint8_t> said = test_read_file(dir + "/out");
	EXPECT_EQ(std::string(said.begin(), said.end()), "Saved SRAM to " + path + "\n");
	EXPECT_EQ(test_read_file(path), std::vector<uint8_t>(32, 0x5C));
	ASSERT_EQ(chmod(theirs.c_str(), 0600), 0);
	EXPECT_EQ(test_read_file(theirs), std::vector<uint8_t>({'t', 'h', 'e', 'i', 'r', 's'}));
}

// A save goes over the old file with the old file's permission bits and
// group, so a save the user made private stays private: the save itself,
// the file a link leads to, and a slot file. A new save is made as any new
// file is. Where the user may not give the new file the old one's group, it
// gives its own group nothing.
TEST(SaveFileWrite, AReplacedFileKeepsItsPermissionBitsAndGroup)
{
	bool const   root = geteuid() == 0;
	mode_t const mask = umask(022);
	struct stat  st;
	for (mode_t mode : {0600, 0640, 0604, 0400, 0666}) {
		struct {
			char const *name;
			bool        linked, slot;
		} const hows[] = {{"the save", false, false}, {"behind a link", true, false}, {"a slot", false, true}};
		for (auto const &how : hows) {
			char octal[8];
			snprintf(octal, sizeof(octal), "%04o", (unsigned)mode);
			SCOPED_TRACE(std::string(how.name) + ", mode " + octal);
			std::string const dir = test_temp_dir(), path = dir + "/game/save.sav";
			ASSERT_EQ(mkdir((dir + "/game").c_str(), 0755), 0);
			std::string file = path;
			if (how.linked) {
				ASSERT_EQ(mkdir((dir + "/synced").c_str(), 0755), 0);
				file = dir + "/synced/save.sav";
				ASSERT_EQ(symlink(file.c_str(), path.c_str()), 0);
			}
			ASSERT_TRUE(test_write_file(file, "old", 3));
			ASSERT_EQ(chmod(file.c_str(), mode), 0);
			gid_t const group = root ? (gid_t)TEST_OTHER_UID : getegid();
			ASSERT_EQ(chown(file.c_str(), (uid_t)-1, group), 0);
			ino_t const before = test_inode_of(file);
			std::vector<uint8_t> const data(16, 0x42);
			if (how.slot) {
				EXPECT_TRUE(saves_write_slot(path.c_str(), data.data(), 8, data.data() + 8, 8, nullptr));
			} else {
				EXPECT_EQ(put_and_finish(path, data), "Saved SRAM to " + path + "\n");
			}
			ASSERT_EQ(stat(file.c_str(), &st), 0);
			EXPECT_NE(st.st_ino, before);
			EXPECT_EQ(st.st_mode & 07777, mode);
			EXPECT_EQ(st.st_gid, group);
			EXPECT_EQ(test_read_file(file), data);
		}
	}
	std::string const fresh = test_temp_dir() + "/game/save.sav";
	EXPECT_EQ(put_and_finish(fresh, std::vector<uint8_t>(8, 1)), "Saved SRAM to " + fresh + "\n");
	ASSERT_EQ(stat(fresh.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	umask(mask);

	if (!root) {
		return;   // another user's process needs root
	}
	// Another user's save in root's group, which they may not give: the
	// new file keeps the owner's bits and gives its own group nothing.
	std::string const dir = test_temp_dir(), path = dir + "/save.sav";
	ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
	ASSERT_TRUE(test_write_file(path, "old", 3));
	ASSERT_EQ(chown(path.c_str(), TEST_OTHER_UID, 0), 0);
	ASSERT_EQ(chmod(path.c_str(), 0640), 0);
	saves_finish();   // no writer thread of this process across the fork
	fflush(nullptr);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		if (!test_become_other_user()) {
			_exit(2);
		}
		std::vector<uint8_t> data(16, 0x42);
		testing::internal::CaptureStdout();
		saves_put(path.c_str(), "SRAM", data.data(), data.size());
		saves_finish();
		_exit(testing::internal::GetCapturedStdout() == "Saved SRAM to " + path + "\n" ? 0 : 3);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_uid, (uid_t)TEST_OTHER_UID);
	EXPECT_EQ(st.st_gid, (gid_t)TEST_OTHER_UID);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// In a game's folder where another user may rename entries (open to all,
// without the sticky bit), they can move the user's private save aside and
// put a file of theirs, open to all and in their group, at its name, before
// the run or while it plays. The user's next save never takes that file's
// bits or group: it takes those of the user's own file that the run last
// read, wrote or set aside there, also when the name is simply gone; over
// another user's file, with nothing of the user's known, it is its owner's
// alone. Nor does another file of the user's own, open to all, that the
// other user renames onto the name: once the run knows the user's save,
// only that very file gives new bits (its owner's chmod). A save made where
// another user's file was set aside is private, as over that file. The save,
// a save behind a link (the file it leads to is the one exchanged) and a
// slot file alike. Steps: r the run reads the file (a slot is opened), w it
// writes it, t another user's 0666 file is put at its name (the user's moved
// aside), o another 0644 file of the user's own is (the same), g the user's
// is moved aside only, c its owner makes the file at the name 0640, a the
// run sets it aside as a file of the wrong size.
TEST(SaveFileWrite, APrivateSaveNeverTakesTheBitsOfAnotherUsersFile)
{
	bool const   root = geteuid() == 0;
	mode_t const mask = umask(022);
	// The user's save is in a group of its own where the tests run as root,
	// so that its group is seen to be kept rather than made anew.
	gid_t const  mine = root ? (gid_t)4711 : getegid(), fresh = getegid();
	enum kind { SAVE, LINKED, SLOT };
	struct {
		char const *name;
		kind        how;
		mode_t      mode;    // the user's file
		char const *steps;
		gid_t       group;   // of the last save
		mode_t      want;
	} const cases[] = {
		{"theirs before the first write", SAVE, 0600, "rtw", mine, 0600},
		{"theirs while playing", SAVE, 0600, "rwtw", mine, 0600},
		{"theirs again and again", SAVE, 0640, "rwtwtwtw", mine, 0640},
		{"gone while playing", SAVE, 0600, "rgw", mine, 0600},
		{"gone after a write", SAVE, 0640, "rwgw", mine, 0640},
		{"theirs before the run", SAVE, 0600, "trw", fresh, 0600},
		{"theirs, never read", SAVE, 0640, "tw", fresh, 0600},
		{"behind a link, theirs", LINKED, 0640, "rtw", mine, 0640},
		{"behind a link, gone", LINKED, 0600, "rgw", mine, 0600},
		{"a slot file, theirs", SLOT, 0640, "rtw", mine, 0640},
		{"a slot file written, then theirs", SLOT, 0600, "wtw", mine, 0600},
		{"a slot file, gone", SLOT, 0600, "rgw", mine, 0600},
		{"set aside", SAVE, 0640, "raw", mine, 0640},
		{"set aside, then theirs", SAVE, 0600, "ratw", mine, 0600},
		{"behind a link, set aside", LINKED, 0640, "raw", mine, 0640},
		{"the user's other file", SAVE, 0600, "row", mine, 0600},
		{"the user's other file after a write", SAVE, 0640, "rwow", mine, 0640},
		{"the user's other file after a set aside", SAVE, 0600, "raow", mine, 0600},
		{"behind a link, the user's other file", LINKED, 0600, "row", mine, 0600},
		{"a slot file, the user's other file", SLOT, 0600, "rwow", mine, 0600},
		{"its owner's chmod while playing", SAVE, 0600, "rwcw", mine, 0640},
		{"theirs set aside", SAVE, 0640, "taw", fresh, 0600},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		if (!root && strchr(c.steps, 't')) {
			continue;   // another user's file is made with chown, which needs root
		}
		std::string const dir = test_temp_dir(), game = dir + "/game";
		std::string const path = game + (c.how == SLOT ? "/slot_0.state" : "/save-ram.sav");
		// Behind a link it is the folder the link leads to that another user
		// may rename entries in: a link in such a folder is never followed.
		ASSERT_EQ(mkdir(game.c_str(), 0777), 0);
		ASSERT_EQ(chmod(game.c_str(), c.how == LINKED ? 0755 : 0777), 0);
		std::string file = path;   // where the user's file lies, and theirs goes
		if (c.how == LINKED) {
			ASSERT_EQ(mkdir((dir + "/synced").c_str(), 0777), 0);
			ASSERT_EQ(chmod((dir + "/synced").c_str(), 0777), 0);
			file = dir + "/synced/save-ram.sav";
			ASSERT_EQ(symlink(file.c_str(), path.c_str()), 0);
		}
		// 32 bytes where the game's save memory holds 64: a wrong size, set
		// aside where the steps say so.
		std::vector<uint8_t> const old(32, 0x11);
		ASSERT_TRUE(test_write_file(file, old.data(), old.size()));
		ASSERT_EQ(chown(file.c_str(), (uid_t)-1, mine), 0);
		ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
		uint8_t fill = 0;
		for (char const *step = c.steps; *step; step++) {
			SCOPED_TRACE(std::string("step ") + *step + " of " + c.steps);
			std::vector<uint8_t> const data(64, ++fill);
			if (*step == 'r' && c.how == SLOT) {
				struct stat st;
				int fd = saves_open_slot(path.c_str(), &st, nullptr);
				ASSERT_GE(fd, 0);
				close(fd);
			} else if (*step == 'r') {
				save_file_data f = saves_read(path.c_str(), "SRAM", 64);
				EXPECT_EQ(f.result, SAVE_READ_OK);
				free(f.data);
			} else if (*step == 'w' && c.how == SLOT) {
				EXPECT_TRUE(saves_write_slot(path.c_str(), data.data(), 8, data.data() + 8, 56, nullptr));
			} else if (*step == 'w') {
				EXPECT_EQ(put_and_finish(path, data), "Saved SRAM to " + path + "\n");
			} else if (*step == 'c') {
				ASSERT_EQ(chmod(file.c_str(), 0640), 0);
			} else if (*step == 'a') {
				testing::internal::CaptureStderr();
				saves_set_aside_wrong_size(path.c_str(), "SRAM", old.size(), 64);
				EXPECT_NE(testing::internal::GetCapturedStderr().find("kept as"), std::string::npos);
				EXPECT_EQ(test_inode_of(file), 0u);
			} else {
				std::string const aside = file + ".moved" + std::to_string(fill);
				if (test_inode_of(file)) {   // set aside already: nothing of the user's is there
					ASSERT_EQ(rename(file.c_str(), aside.c_str()), 0);
				}
				if (*step == 't') {
					ASSERT_TRUE(test_put_other_users_file(file, old));
				} else if (*step == 'o') {
					std::string const other = dir + "/notes.txt";
					ASSERT_TRUE(test_write_file(other, old.data(), old.size()));
					ASSERT_EQ(chmod(other.c_str(), 0644), 0);
					ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
				}
			}
		}
		struct stat st;
		ASSERT_EQ(lstat(file.c_str(), &st), 0);
		EXPECT_EQ(st.st_uid, geteuid());
		EXPECT_EQ(st.st_mode & 07777, c.want);
		EXPECT_EQ(st.st_gid, c.group);
		EXPECT_EQ(test_read_file(file), std::vector<uint8_t>(64, fill));
		if (c.how == LINKED) {
			EXPECT_EQ(test_link_of(path), file);
		}
	}
	umask(mask);
}

// A save kept elsewhere (a synced folder) behind a link at its name is read
// through the link and written where it lies: a new file made beside the
// target goes over it, and every link stays as it was. Reading it sweeps
// what ended writers left beside the target, and nothing else there.
TEST(SaveFileLink, WritesOverTheTargetAndTheLinkStays)
{
	std::vector<uint8_t> old(64, 0x11), fresh(64, 0x22);
	for (test_link_layout const &c : test_link_layouts("save.sav")) {
		SCOPED_TRACE(c.name);
		std::string dir = test_temp_dir(), path = dir + "/game/save.sav", target = dir + "/synced/save.sav";
		ASSERT_TRUE(test_make_link_layout(dir, c, old));
		std::string stale = target + ".12345.0123456789abcdef.tmp", others = target + ".12345.tmp.bak";
		ASSERT_TRUE(test_write_file(stale, "stale", 5));
		ASSERT_TRUE(test_write_file(others, "kept", 4));

		save_file_data f = saves_read(path.c_str(), "SRAM", 1000);
		EXPECT_EQ(f.result, SAVE_READ_OK);
		EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), old);
		free(f.data);
		EXPECT_EQ(test_inode_of(stale), 0u);
		EXPECT_NE(test_inode_of(others), 0u);

		ino_t before = test_inode_of(target);
		EXPECT_EQ(put_and_finish(path, fresh), "Saved SRAM to " + path + "\n");
		EXPECT_EQ(test_read_file(target), fresh);
		EXPECT_NE(test_inode_of(target), before);   // a new file renamed over it: whole or not at all
		EXPECT_TRUE(test_links_stay(dir, c));
		for (char const *folder : {"", "/game", "/synced"}) {
			EXPECT_TRUE(test_temporaries_in(dir + folder).empty()) << folder;
		}
		f = saves_read(path.c_str(), "SRAM", 1000);
		EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), fresh);
		free(f.data);
	}
}

// A link that leads to no regular file is nobody's save to replace: its
// write fails saying where the link leads, and the link and whatever it
// leads to stay as they are. No folder is made for a missing one.
TEST(SaveFileLink, ALinkToNoRegularFileIsLeftAlone)
{
	std::string dir = test_temp_dir();
	ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
	ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
	ASSERT_TRUE(test_write_file(dir + "/file", "x", 1));
	ASSERT_EQ(symlink("loop.b", (dir + "/loop.a").c_str()), 0);
	ASSERT_EQ(symlink("loop.a", (dir + "/loop.b").c_str()), 0);
	struct {
		char const *to;
		std::string why;
	} const cases[] = {
		{"gone/save.sav", "it is a symbolic link to " + dir + "/gone/save.sav, whose folder is not there"},
		{"loop.a", "it is a symbolic link in a loop"},
		{"folder", "it is a symbolic link to a folder"},
		{"fifo", "it is a symbolic link to a FIFO"},
		{"/dev/null", "it is a symbolic link to a device"},
		{"file/save.sav", "it is a symbolic link that cannot be followed (Not a directory)"},
	};
	int n = 0;
	for (auto const &c : cases) {
		SCOPED_TRACE(c.to);
		std::string path = dir + "/save" + std::to_string(n++) + ".sav";
		ASSERT_EQ(symlink(c.to, path.c_str()), 0);
		EXPECT_EQ(put_and_finish(path, std::vector<uint8_t>(16, 0x33)),
		          "Failed to write SRAM file " + path + ": " + c.why + ", which is left alone\n");
		EXPECT_EQ(test_link_of(path), c.to);
	}
	EXPECT_TRUE(test_temporaries_in(dir).empty());
	EXPECT_EQ(test_inode_of(dir + "/gone"), 0u);
	EXPECT_EQ(test_read_file(dir + "/file"), std::vector<uint8_t>{'x'});
	struct stat st;
	ASSERT_EQ(lstat((dir + "/fifo").c_str(), &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));
	ASSERT_EQ(rmdir((dir + "/folder").c_str()), 0);   // still an empty folder
}

// A link that cannot be followed is said once, at load, naming where it
// leads; the game's saves of that load are then dropped without a word, and
// the link stays as it is. A game's folder that is a link leading nowhere is
// not made through it: it is said so at load the same way.
TEST(SaveFileLink, ALinkThatCannotBeFollowedIsSaidOnceAtLoad)
{
	std::string dir = test_temp_dir();
	ASSERT_EQ(symlink("loop.b", (dir + "/loop.a").c_str()), 0);
	ASSERT_EQ(symlink("loop.a", (dir + "/loop.b").c_str()), 0);
	struct {
		std::string at, to, why;   // at: the link, the save's name or its folder's
	} const cases[] = {
		{"save0.sav", dir + "/gone/save.sav", "it is a symbolic link to " + dir + "/gone/save.sav, whose folder is not there"},
		{"save1.sav", "loop.a", "it is a symbolic link in a loop"},
		{"game0", dir + "/gone", "its folder is a symbolic link that leads nowhere (" + dir + "/gone)"},
		{"game1", "gone/deeper", "its folder is a symbolic link to " + dir + "/gone/deeper, whose folder is not there"},
		{"game2", "loop.a", "its folder is a symbolic link in a loop"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.at + " -> " + c.to);
		std::string link = dir + "/" + c.at, path = c.at.rfind("game", 0) == 0 ? link + "/save.sav" : link;
		ASSERT_EQ(symlink(c.to.c_str(), link.c_str()), 0);
		testing::internal::CaptureStderr();
		save_file_data f = saves_read(path.c_str(), "SRAM", 64);
		std::string said = testing::internal::GetCapturedStderr();
		EXPECT_EQ(f.result, SAVE_READ_FAILED);
		EXPECT_EQ(said, "Failed to read SRAM file " + path + ": " + c.why +
		                    ", which is left alone; the game starts without it\n");
		EXPECT_EQ(put_and_finish(path, std::vector<uint8_t>(64, 0x33)), "");
		EXPECT_EQ(test_link_of(link), c.to);
		// A slot is refused for the same reason, and its folder not made.
		EXPECT_EQ(saves_make_folder_of(path.c_str()), 0);
		char *why = nullptr;
		EXPECT_FALSE(saves_write_slot(path.c_str(), "s", 1, "t", 1, &why));
		EXPECT_EQ(why ? std::string(why) : "", c.why + ", which is left alone");
		free(why);
		EXPECT_EQ(test_link_of(link), c.to);
	}
	EXPECT_EQ(test_inode_of(dir + "/gone"), 0u);
	EXPECT_TRUE(test_temporaries_in(dir).empty());
}

// A link that leads nowhere, into a folder that is there (made before the
// first save), is a save not made yet: the load is quiet and the first
// write makes the file where the link leads, the link staying a link.
TEST(SaveFileLink, ALinkThatLeadsNowhereIsFilled)
{
	std::vector<uint8_t> fresh(64, 0x22);
	for (test_link_layout const &c : test_link_layouts("save.sav")) {
		SCOPED_TRACE(c.name);
		std::string dir = test_temp_dir(), path = dir + "/game/save.sav", target = dir + "/synced/save.sav";
		ASSERT_TRUE(test_make_link_layout(dir, c, {}));
		ASSERT_EQ(unlink(target.c_str()), 0);

		testing::internal::CaptureStderr();
		save_file_data f = saves_read(path.c_str(), "SRAM", 64);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
		EXPECT_EQ(f.result, SAVE_READ_NONE);
		EXPECT_EQ(put_and_finish(path, fresh), "Saved SRAM to " + path + "\n");
		EXPECT_EQ(test_read_file(target), fresh);
		EXPECT_TRUE(test_links_stay(dir, c));
		for (char const *folder : {"", "/game", "/synced"}) {
			EXPECT_TRUE(test_temporaries_in(dir + folder).empty()) << folder;
		}
	}
}

// A save behind a link that holds another size is set aside beside the file
// the link leads to, under the same names as any other, and the link stays:
// the game's new save goes where the link leads.
TEST(SaveFileLink, AWrongSizeTargetIsSetAsideBesideItself)
{
	// The second file holds one byte, said as one.
	std::vector<uint8_t> other(64, 0x11), again(1, 0x12), fresh(32, 0x22);
	for (test_link_layout const &c : test_link_layouts("save.sav")) {
		SCOPED_TRACE(c.name);
		std::string dir = test_temp_dir(), path = dir + "/game/save.sav";
		ASSERT_TRUE(test_make_link_layout(dir, c, other));
		char *real = realpath(dir.c_str(), nullptr);
		ASSERT_NE(real, nullptr);
		std::string const target = std::string(real) + "/synced/save.sav";
		free(real);

		for (auto const &round : {std::make_pair(&other, ".wrong-size"), std::make_pair(&again, ".wrong-size.1")}) {
			ASSERT_TRUE(test_write_file(target, round.first->data(), round.first->size()));
			save_file_data f = saves_read(path.c_str(), "SRAM", 32);
			EXPECT_EQ(f.result, SAVE_READ_OK);
			free(f.data);
			testing::internal::CaptureStderr();
			saves_set_aside_wrong_size(path.c_str(), "SRAM", f.file_size, 32);
			EXPECT_EQ(testing::internal::GetCapturedStderr(),
			          "SRAM file " + path + " holds " + std::to_string(round.first->size()) +
			              (round.first->size() == 1 ? " byte" : " bytes") + ", not this game's 32: kept as " + target +
			              round.second +
			              ", the game starts without it\n");
			EXPECT_EQ(test_read_file(target + round.second), *round.first);
			EXPECT_TRUE(test_links_stay(dir, c));
			EXPECT_EQ(put_and_finish(path, fresh), "Saved SRAM to " + path + "\n");
			EXPECT_EQ(test_read_file(target), fresh);
		}
		EXPECT_EQ(test_inode_of(path + ".wrong-size"), 0u);
	}
}

// A link that another user made, at the save's name, further along its
// chain or at the game's folder's name (in a save folder others may write),
// is neither read nor written through, whoever runs (root too): the file it
// leads to keeps its bytes and its time, the links stay, and one line says
// so, at the load or, when the save was not loaded, at the write.
TEST(SaveFileLink, AnotherUsersLinkIsNeitherReadNorWrittenThrough)
{
	if (geteuid() != 0) {
		GTEST_SKIP() << "a link of another user is made with lchown, which needs root";
	}
	std::string const whose =
		"a symbolic link that belongs to another user (uid " + std::to_string((int)TEST_OTHER_UID) + ")";
	struct other_case {
		std::string      name;
		test_link_layout layout;
		size_t           given;   // the hop whose link is another user's
		std::string      why;     // "@": the test folder's whole path
	};
	std::vector<other_case> cases;
	for (test_link_layout const &c : test_link_layouts("save.sav")) {
		for (size_t hop = 0; hop < c.hops.size(); hop++) {
			cases.push_back({std::string(c.name) + ", link " + std::to_string(hop), c, hop,
			                 hop ? "it leads through @/" + c.hops[hop].at + ", " + whose : "it is " + whose});
		}
	}
	cases.push_back({"the game's folder", {"game folder", {{"game", "synced", true}}}, 0, "its folder is " + whose});
	std::vector<uint8_t> const victim = {'v', 'i', 'c', 't', 'i', 'm'}, data(6, 0x33);
	for (bool loaded : {true, false}) {
		for (other_case const &c : cases) {
			SCOPED_TRACE(c.name + (loaded ? ", loaded" : ", written"));
			std::string dir = test_temp_dir(), path = dir + "/game/save.sav", target = dir + "/synced/save.sav";
			ASSERT_TRUE(test_make_link_layout(dir, c.layout, victim));
			std::string const given = dir + "/" + c.layout.hops[c.given].at;
			ASSERT_TRUE(test_give_to_other_user(given));
			struct stat before, after;
			ASSERT_EQ(stat(target.c_str(), &before), 0);
			char *real = realpath(dir.c_str(), nullptr);
			ASSERT_NE(real, nullptr);
			std::string why = c.why;
			if (why.find('@') != std::string::npos) {
				why.replace(why.find('@'), 1, real);
			}
			free(real);

			if (loaded) {
				testing::internal::CaptureStderr();
				save_file_data f = saves_read(path.c_str(), "SRAM", 64);
				std::string said = testing::internal::GetCapturedStderr();
				EXPECT_EQ(said, "Failed to read SRAM file " + path + ": " + why +
				                    ", which is left alone; the game starts without it\n");
				EXPECT_EQ(f.result, SAVE_READ_FAILED);
				EXPECT_EQ(f.data, nullptr);
				free(f.data);
				EXPECT_EQ(put_and_finish(path, data), "");
			} else {
				EXPECT_EQ(put_and_finish(path, data),
				          "Failed to write SRAM file " + path + ": " + why + ", which is left alone\n");
			}
			EXPECT_EQ(test_read_file(target), victim);
			EXPECT_TRUE(test_unchanged_since(target, before));
			EXPECT_TRUE(test_links_stay(dir, c.layout));
			ASSERT_EQ(lstat(given.c_str(), &after), 0);
			EXPECT_EQ(after.st_uid, (uid_t)TEST_OTHER_UID);
			for (char const *folder : {"", "/synced"}) {
				EXPECT_TRUE(test_temporaries_in(dir + folder).empty()) << folder;
			}
		}
	}
}

// A link is looked at once: its owner and its text come from one look, so
// another user who may rename the entries of the link's folder (a shared
// save folder open to all without the sticky bit) and exchanges the user's
// link for one of theirs, over and over while the game reads and saves, has
// theirs refused or the user's followed, never theirs followed as the
// user's. At the save's name, further along its chain, at the game's
// folder's name, and at a slot file's name.
TEST(SaveFileLink, ALinkExchangedForAnotherUsersIsNeverFollowedAsTheUsers)
{
	if (geteuid() != 0) {
		GTEST_SKIP() << "another user's link and a process of theirs need root";
	}
	struct race_case {
		char const *name;
		char const *path;      // the save, in the test folder
		char const *swapped;   // the folder where the user's link and theirs are exchanged
		char const *own;       // the user's link there (".theirs" is the other user's)
		char const *to_own;    // what it says ("@": the test folder)
		char const *to_theirs;
		bool        slot;      // read and written as a slot file
	};
	race_case const cases[] = {
		{"the save's name", "game/save.sav", "game", "save.sav", "@/synced/save.sav", "@/victim/save.sav", false},
		{"a link further along", "game/save.sav", "hops", "hop", "../synced/save.sav", "@/victim/save.sav", false},
		{"the game's folder", "shared/game/save.sav", "shared", "game", "@/synced", "@/victim", false},
		{"a slot file", "game/save.sav", "game", "save.sav", "@/synced/save.sav", "@/victim/save.sav", true},
	};
	std::vector<uint8_t> const victim(64, 0x99);
	for (race_case const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string const dir = test_temp_dir(), path = dir + "/" + c.path;
		auto at = [&](std::string text) {
			size_t mark = text.find('@');
			return mark == std::string::npos ? text : text.replace(mark, 1, dir);
		};
		for (char const *folder : {"/game", "/hops", "/shared", "/synced", "/victim"}) {
			ASSERT_EQ(mkdir((dir + folder).c_str(), 0755), 0);
		}
		ASSERT_EQ(chmod((dir + "/" + c.swapped).c_str(), 0777), 0);
		if (std::string(c.swapped) == "hops") {
			ASSERT_EQ(symlink((dir + "/hops/hop").c_str(), path.c_str()), 0);
		}
		std::string const own = dir + "/" + c.swapped + "/" + c.own, theirs = dir + "/" + c.swapped + "/.theirs";
		ASSERT_EQ(symlink(at(c.to_own).c_str(), own.c_str()), 0);
		ASSERT_EQ(symlink(at(c.to_theirs).c_str(), theirs.c_str()), 0);
		ASSERT_TRUE(test_give_to_other_user(theirs));
		std::string const target = dir + "/victim/save.sav";
		ASSERT_TRUE(test_write_file(target, victim.data(), victim.size()));
		ASSERT_EQ(chmod(target.c_str(), 0600), 0);
		ASSERT_TRUE(test_write_file(dir + "/synced/save.sav", "mine", 4));
		struct stat before;
		ASSERT_EQ(stat(target.c_str(), &before), 0);

		pid_t swapper = test_swap_as_other_user(dir + "/" + c.swapped, c.own, ".theirs");
		ASSERT_GT(swapper, 0) << "the other user's process could not exchange the links";
		int mine = 0;
		for (int round = 0; round < 1000; round++) {
			std::vector<uint8_t> data(64, (uint8_t)(round % 100)), got;   // never the victim's bytes
			if (c.slot) {
				struct stat st;
				int fd = saves_open_slot(path.c_str(), &st, nullptr);
				if (fd >= 0) {
					got.resize(64);
					got.resize((size_t)std::max<ssize_t>(0, read(fd, got.data(), got.size())));
					close(fd);
				}
				saves_write_slot(path.c_str(), data.data(), 32, data.data() + 32, 32, nullptr);
			} else {
				testing::internal::CaptureStderr();
				save_file_data f = saves_read(path.c_str(), "SRAM", 64);
				testing::internal::GetCapturedStderr();
				got.assign(f.data, f.data + f.size);
				free(f.data);
				put_and_finish(path, data);
			}
			EXPECT_NE(got, victim) << "round " << round;
			mine += !got.empty();
		}
		test_stop_swapping(swapper);
		// In a folder where another user may rename entries not even the
		// user's own link is followed: it could have been moved there.
		EXPECT_EQ(mine, 0);
		EXPECT_EQ(test_read_file(target), victim);
		EXPECT_TRUE(test_unchanged_since(target, before));
		EXPECT_TRUE(test_temporaries_in(dir + "/victim").empty());
	}
}

// A link's text that ends in '/' (or "/.") names what it names without
// them: the last name in it is looked at as a link like any other, so
// another user's link there is refused as it is without the '/', and the
// user's own followed.
TEST(SaveFileLink, ATrailingSlashChangesNothing)
{
	bool const root = geteuid() == 0;
	std::string const whose =
		"a symbolic link that belongs to another user (uid " + std::to_string((int)TEST_OTHER_UID) + ")";
	for (char const *end : {"", "/", "//", "/.", "/./"}) {
		for (bool given : {false, true}) {
			if (given && !root) {
				continue;   // another user's link is made with lchown
			}
			SCOPED_TRACE(std::string("pub/sub") + end + (given ? ", another user's" : ", the user's own"));
			std::string const dir = test_temp_dir();
			char *real_dir = realpath(dir.c_str(), nullptr);
			ASSERT_NE(real_dir, nullptr);
			std::string const real = real_dir;
			free(real_dir);
			ASSERT_EQ(mkdir((dir + "/pub").c_str(), 0755), 0);
			ASSERT_EQ(mkdir((dir + "/synced").c_str(), 0755), 0);
			std::vector<uint8_t> const bytes(16, 0x5A);
			ASSERT_TRUE(test_write_file(dir + "/synced/save.sav", bytes.data(), bytes.size()));
			ASSERT_EQ(symlink("../synced", (dir + "/pub/sub").c_str()), 0);
			ASSERT_EQ(symlink((std::string("pub/sub") + end).c_str(), (dir + "/game").c_str()), 0);
			if (given) {
				ASSERT_TRUE(test_give_to_other_user(dir + "/pub/sub"));
			}
			std::string const path = dir + "/game/save.sav";
			testing::internal::CaptureStderr();
			save_file_data f = saves_read(path.c_str(), "SRAM", 64);
			std::string said = testing::internal::GetCapturedStderr();
			if (given) {
				EXPECT_EQ(f.result, SAVE_READ_FAILED);
				EXPECT_EQ(said, "Failed to read SRAM file " + path + ": its folder leads through " + real +
				                    "/pub/sub, " + whose + ", which is left alone; the game starts without it\n");
				EXPECT_EQ(put_and_finish(path, std::vector<uint8_t>(16, 0x33)), "");
				EXPECT_EQ(test_read_file(dir + "/synced/save.sav"), bytes);
			} else {
				EXPECT_EQ(said, "");
				EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), bytes);
				EXPECT_EQ(put_and_finish(path, std::vector<uint8_t>(16, 0x33)), "Saved SRAM to " + path + "\n");
				EXPECT_EQ(test_read_file(dir + "/synced/save.sav"), std::vector<uint8_t>(16, 0x33));
			}
			free(f.data);
		}
	}
}

// Points saves_account_file and saves_group_file at files of a test's own
// while it lives.
struct account_files {
	account_files(std::string const &passwd, std::string const &group)
	{
		saves_account_file = passwd.c_str();
		saves_group_file   = group.c_str();
	}
	~account_files()
	{
		saves_account_file = "/etc/passwd";
		saves_group_file   = "/etc/group";
	}
};

// An account or group file's `text` with "@u" the effective user's id and
// "@o" another's.
std::string accounts_text(std::string text)
{
	uid_t const       me    = geteuid();
	std::string const other = std::to_string(me == 65534 ? 65533 : 65534);
	for (size_t at; (at = text.find("@u")) != std::string::npos;) {
		text.replace(at, 2, std::to_string(me));
	}
	for (size_t at; (at = text.find("@o")) != std::string::npos;) {
		text.replace(at, 2, other);
	}
	return text;
}

void write_accounts(std::string const &path, std::string const &text)
{
	std::string const filled = accounts_text(text);
	ASSERT_TRUE(test_write_file(path, filled.data(), filled.size()));
}

// A group is the user's alone (a private group, as Debian and Ubuntu give
// each user) only when the account and group files show it: it is in the
// group file, no account of another id has it as primary group, its member
// list names none but the user's login names, and the user is in it.
// Anything the files cannot tell for sure (a line that is no plain entry,
// an NIS one, a file too large, not there or no file) counts as a group
// with other members.
TEST(SavesGroup, IsPrivateOnlyWhenTheFilesShowNobodyElseInIt)
{
	std::string const me_private   = accounts_text("me:x:@u:4242::/home/me:/bin/sh\nother:x:@o:100::/:/bin/sh\n");
	std::string const me_elsewhere = accounts_text("me:x:@u:100::/home/me:/bin/sh\nother:x:@o:100::/:/bin/sh\n");
	std::string const groups = "users:x:100:\nme:x:4242:\n";
	std::string const past_lines(100000 - 2, '\n');   // with the two lines above, the most read
	std::string const long_comment = "#" + std::string((1 << 20) - me_private.size() - 2, 'x') + "\n";
	struct {
		char const *name;
		std::string passwd, group;   // "<none>": no file there; "<folder>": a folder there
		bool        is_private;
	} const cases[] = {
		{"the user's primary group", me_private, groups, true},
		{"the user listed as its member", me_elsewhere, "games:x:4242:me\n", true},
		{"the user listed by a second login name", me_elsewhere + "alias:x:@u:100::/:/bin/sh\n",
		 "games:x:4242:alias\n", true},
		{"blank and comment lines", "# accounts\n\n  " + me_private, "\n\t\n#\n" + groups, true},
		{"no newline at the end", me_private.substr(0, me_private.size() - 1), "me:x:4242:", true},
		{"an empty name between commas", me_private, "me:x:4242:me,,\n", true},
		{"as many lines as are read", me_private + past_lines, groups, true},
		{"as many bytes as are read", me_private + long_comment, groups, true},
		{"another account's primary group", me_private + "games:x:@o:4242::/:/bin/sh\n", groups, false},
		{"another user in its member list", me_private, "me:x:4242:me,other\n", false},
		{"a member that no account names", me_private, "me:x:4242:ghost\n", false},
		{"named twice, once with another member", me_private, groups + "me2:x:4242:other\n", false},
		{"nobody in it", me_elsewhere, "staff:x:4242:\n", false},
		{"not in the group file", me_private, "users:x:100:\n", false},
		{"an NIS line among the accounts", me_private + "+::::::\n", groups, false},
		{"an NIS line among the groups", me_private, "-other:::\n" + groups, false},
		{"an account of too few fields", "broken:x:5\n" + me_private, groups, false},
		{"a group of too many fields", me_private, groups + "odd:x:7::extra\n", false},
		{"a group id that is no number", me_private, "odd:x:4x2:\n" + groups, false},
		{"a NUL byte in a line", me_private + "x" + std::string(1, '\0') + "y:x:9:9::/:/bin/sh\n", groups, false},
		{"one line too many", me_private + past_lines + "\n", groups, false},
		{"one byte too many", me_private + "#" + long_comment, groups, false},
		{"no account file", "<none>", groups, false},
		{"no group file", me_private, "<none>", false},
		{"a folder for the account file", "<folder>", groups, false},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string const dir = test_temp_dir(), passwd = dir + "/passwd", group = dir + "/group";
		for (auto const &file : {std::make_pair(&passwd, &c.passwd), std::make_pair(&group, &c.group)}) {
			if (*file.second == "<folder>") {
				ASSERT_EQ(mkdir(file.first->c_str(), 0755), 0);
			} else if (*file.second != "<none>") {
				write_accounts(*file.first, *file.second);
			}
		}
		account_files const files(passwd, group);
		EXPECT_EQ(saves_group_private(4242), c.is_private);
	}
}

// In a folder of the user's that gives write to its group alone, the
// user's link is followed when that group is the user's alone (a private
// group, whose umask 002 makes such folders), and refused otherwise, the
// line saying which group opens the folder, why it counts, and the chmod
// that closes it: the file the link leads to keeps its bytes.
TEST(SaveFileLink, ALinkInAFolderOpenToItsGroupIsFollowedOnlyWhenTheGroupIsTheUsersAlone)
{
	gid_t const       group = getegid();
	std::string const gid   = std::to_string(group);
	struct {
		char const *name;
		std::string passwd, group;   // "@g": the folder's group
		std::string why;             // the cause, said before ": chmod g-w FOLDER"; "": followed
	} const cases[] = {
		{"a private group", "me:x:@u:@g::/:/bin/sh\n", "mine:x:@g:\n", ""},
		{"another member", "me:x:@u:@g::/:/bin/sh\n", "mine:x:@g:me,other\n", "its group mine may write it and has other members"},
		{"an NIS line", "me:x:@u:@g::/:/bin/sh\n+::::::\n", "mine:x:@g:\n",
		 "its group mine may write it and line 2 of @/passwd cannot be judged"},
		{"no group file", "me:x:@u:@g::/:/bin/sh\n", "<none>",
		 "its group " + gid + " may write it and @/group cannot be read (No such file or directory)"},
	};
	std::vector<uint8_t> const manual(64, 0x4D);
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string const dir = test_temp_dir(), game = dir + "/game", path = game + "/save.sav";
		ASSERT_EQ(mkdir((dir + "/docs").c_str(), 0755), 0);
		ASSERT_TRUE(test_write_file(dir + "/docs/manual.pdf", manual.data(), manual.size()));
		ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
		ASSERT_EQ(chown(game.c_str(), (uid_t)-1, group), 0);
		ASSERT_EQ(chmod(game.c_str(), 0775), 0);
		ASSERT_EQ(symlink("../docs/manual.pdf", path.c_str()), 0);
		auto fill = [&](std::string text) {
			for (size_t at; (at = text.find("@g")) != std::string::npos;) {
				text.replace(at, 2, gid);
			}
			return text;
		};
		write_accounts(dir + "/passwd", fill(c.passwd));
		if (c.group != "<none>") {
			write_accounts(dir + "/group", fill(c.group));
		}
		std::string const   passwd = dir + "/passwd", groups = dir + "/group";
		account_files const files(passwd, groups);
		struct stat before;
		ASSERT_EQ(stat((dir + "/docs/manual.pdf").c_str(), &before), 0);

		testing::internal::CaptureStderr();
		save_file_data f = saves_read(path.c_str(), "SRAM", 64);
		std::string const said = testing::internal::GetCapturedStderr();
		if (c.why.empty()) {
			EXPECT_EQ(said, "");
			EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), manual);
			free(f.data);
			std::vector<uint8_t> const data(64, 0x33);
			EXPECT_EQ(put_and_finish(path, data), "Saved SRAM to " + path + "\n");
			EXPECT_EQ(test_read_file(dir + "/docs/manual.pdf"), data);
			continue;
		}
		std::string why = c.why;
		if (why.find('@') != std::string::npos) {
			why.replace(why.find('@'), 1, dir);
		}
		EXPECT_EQ(f.result, SAVE_READ_FAILED);
		EXPECT_EQ(said, "Failed to read SRAM file " + path + ": it is a symbolic link in " + game +
		                    ", a folder where other users may rename entries (" + why + ": chmod g-w " + game +
		                    "), which is left alone; the game starts without it\n");
		EXPECT_EQ(put_and_finish(path, std::vector<uint8_t>(64, 0x33)), "");
		EXPECT_EQ(test_read_file(dir + "/docs/manual.pdf"), manual);
		EXPECT_TRUE(test_unchanged_since(dir + "/docs/manual.pdf", before));
		EXPECT_TRUE(test_temporaries_in(game).empty());
	}
}

TEST(SaveFileRead, ReadsRegularFilesAndLeavesTheRestAlone)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	ASSERT_TRUE(test_write_file(dir + "/whole.sav", bytes.data(), bytes.size()));
	ASSERT_TRUE(test_write_file(dir + "/empty.sav", bytes.data(), 0));
	ASSERT_EQ(mkdir((dir + "/folder.sav").c_str(), 0755), 0);
	struct {
		std::string          path;
		size_t               max;
		save_read_result     result;
		std::vector<uint8_t> data;
		uint64_t             file_size;
		char const          *said;   // in the one warning; null: none
	} const cases[] = {
		{dir + "/none.sav", 100, SAVE_READ_NONE, {}, 0, nullptr},
		{dir + "/whole.sav", 100, SAVE_READ_OK, bytes, 10, nullptr},
		{dir + "/whole.sav", 4, SAVE_READ_OK, {1, 2, 3, 4}, 10, nullptr},
		{dir + "/empty.sav", 100, SAVE_READ_OK, {}, 0, nullptr},
		{dir + "/folder.sav", 100, SAVE_READ_FAILED, {}, 0, "it is a folder"},
		{"/dev/zero", 100, SAVE_READ_FAILED, {}, 0, "it is a device"},
		{dir + "/whole.sav/under", 100, SAVE_READ_FAILED, {}, 0, "Not a directory"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.path);
		testing::internal::CaptureStderr();
		save_file_data f = saves_read(c.path.c_str(), "SRAM", c.max);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(f.result, c.result);
		EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), c.data);
		EXPECT_EQ(f.file_size, c.file_size);
		if (c.said) {
			EXPECT_EQ(err, "Failed to read SRAM file " + c.path + ": " + c.said
			                   + "; the game starts without it and the file is kept as it is\n");
		} else {
			EXPECT_EQ(err, "");
		}
		free(f.data);
	}
}

// The sweep before a read removes only the user's own leftovers: an entry of
// another user's at the name of a temporary file of the save (a file
// nobody holds, in either naming, a FIFO, a link) stays, whoever runs, root
// too, who could open and remove it. Before a save is read and before a
// slot file is opened alike.
TEST(SaveFileRead, TheSweepLeavesAnotherUsersTemporaryFilesAlone)
{
	if (geteuid() != 0) {
		GTEST_SKIP() << "another user's file is made with chown, which needs root";
	}
	enum kind { REGULAR, FIFO, LINK };
	struct {
		char const *suffix;   // after the save's name
		kind        is;
		bool        theirs;
	} const entries[] = {
		{".12345.0123456789abcdef.tmp", REGULAR, true},
		{".12346.tmp", REGULAR, true},
		{".12347.0123456789abcdef.tmp", FIFO, true},
		{".12348.0123456789abcdef.tmp", LINK, true},
		{".12349.0123456789abcdef.tmp", REGULAR, false},   // the user's own: it goes
		{".12350.0123456789abcdef.tmp", LINK, false},
	};
	for (bool slot : {false, true}) {
		SCOPED_TRACE(slot ? "a slot file" : "a save");
		std::string const dir = test_temp_dir(), path = dir + (slot ? "/slot_0.state" : "/save.sav");
		ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
		ASSERT_TRUE(test_write_file(path, "save", 4));
		for (auto const &e : entries) {
			std::string const name = path + e.suffix;
			bool made = e.is == REGULAR ? test_write_file(name, "left", 4) && chmod(name.c_str(), 0644) == 0
			            : e.is == FIFO  ? mkfifo(name.c_str(), 0644) == 0
			                            : symlink(path.c_str(), name.c_str()) == 0;
			ASSERT_TRUE(made) << name;
			if (e.theirs) {
				ASSERT_TRUE(test_give_to_other_user(name)) << name;
			}
		}
		if (slot) {
			struct stat st;
			int fd = saves_open_slot(path.c_str(), &st, nullptr);
			ASSERT_GE(fd, 0);
			close(fd);
		} else {
			save_file_data f = saves_read(path.c_str(), "SRAM", 64);
			EXPECT_EQ(f.result, SAVE_READ_OK);
			free(f.data);
		}
		for (auto const &e : entries) {
			EXPECT_EQ(test_inode_of(path + e.suffix) != 0, e.theirs) << e.suffix;
		}
	}
}

// A save that is there but could not be read is never written by this load:
// whatever the game does, the user's file stays as it was.
TEST(SaveFileRead, AFileThatCouldNotBeReadIsNeverWritten)
{
	std::string dir  = test_temp_dir();
	std::string path = dir + "/save.sav";
	ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
	testing::internal::CaptureStderr();
	save_file_data f = saves_read(path.c_str(), "EEPROM", 256);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(f.result, SAVE_READ_FAILED);
	EXPECT_NE(err.find("Failed to read EEPROM file " + path + ": it is a FIFO"), std::string::npos) << err;
	ino_t fifo = test_inode_of(path);
	EXPECT_EQ(put_and_finish(path, std::vector<uint8_t>(256, 0xEE), "EEPROM"), "");
	EXPECT_EQ(test_inode_of(path), fifo);
	EXPECT_TRUE(test_temporaries_in(dir).empty());

	// What was read is known: the same bytes handed back need no write.
	std::string read_back = dir + "/kept.sav";
	std::vector<uint8_t> bytes(300, 0x42);
	ASSERT_TRUE(test_write_file(read_back, bytes.data(), bytes.size()));
	ino_t kept = test_inode_of(read_back);
	f = saves_read(read_back.c_str(), "SRAM", 300);
	free(f.data);
	EXPECT_EQ(put_and_finish(read_back, bytes), "");
	EXPECT_EQ(test_inode_of(read_back), kept);
}

TEST(SaveFileSetAside, MovesTheFileWithoutReplacingAnything)
{
	std::string dir  = test_temp_dir();
	std::string path = dir + "/flash.sav";
	std::vector<std::vector<uint8_t>> olds = {{1, 1}, {2, 2, 2}, {3}};
	std::vector<std::string> want = {path + ".wrong-size", path + ".wrong-size.1", path + ".wrong-size.2"};
	for (size_t i = 0; i < olds.size(); i++) {
		ASSERT_TRUE(test_write_file(path, olds[i].data(), olds[i].size()));
		char *aside = saves_set_aside(path.c_str(), "wrong-size");
		ASSERT_NE(aside, nullptr);
		EXPECT_EQ(std::string(aside), want[i]);
		free(aside);
		EXPECT_EQ(test_inode_of(path), 0u);
	}
	for (size_t i = 0; i < olds.size(); i++) {
		EXPECT_EQ(test_read_file(want[i]), olds[i]);
	}
	// The name is free for the game's own save.
	std::vector<uint8_t> fresh(16, 0xFF);
	EXPECT_EQ(put_and_finish(path, fresh, "NOR Flash"), "Saved NOR Flash to " + path + "\n");
	EXPECT_EQ(test_read_file(path), fresh);

	// Whatever stands at a name, a folder too, is passed over.
	ASSERT_TRUE(test_write_file(path, olds[0].data(), olds[0].size()));
	ASSERT_EQ(mkdir((path + ".wrong-size.3").c_str(), 0755), 0);
	char *aside = saves_set_aside(path.c_str(), "wrong-size");
	ASSERT_NE(aside, nullptr);
	EXPECT_EQ(std::string(aside), path + ".wrong-size.4");
	free(aside);
	struct stat st;
	ASSERT_EQ(stat((path + ".wrong-size.3").c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A machine's save slots, standing in: its one save file is save.bin in its
// save folder, holding 32 bytes.
void stand_in_load_save(system_header *) {}
void stand_in_persist_save(system_header *sys)
{
	std::vector<uint8_t> data(32, 0x44);
	saves_put((std::string(sys->save_dir) + "/save.bin").c_str(), "SRAM", data.data(), data.size());
}

// Whether a save was left unwritten is a fact of the whole process, and the
// other tests here leave failures: each case runs in a process of its own
// (true when this is that process; the caller then checks nothing more).
bool in_process_of_its_own(char const *test)
{
	if (getenv("KORVANE_SAVES_ALONE")) {
		return true;
	}
	std::string output;
	EXPECT_EQ(test_run_self(std::string("SavesUnwritten.") + test, "KORVANE_SAVES_ALONE=1", &output), 0) << output;
	EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
	return false;
}

// A failure that a later write made good does not count; one that fails to
// the end does, and still does once the machine is gone and its files are
// forgotten.
TEST(SavesUnwritten, CountsOnlyWhatNeverReachedTheDisk)
{
	if (!in_process_of_its_own("CountsOnlyWhatNeverReachedTheDisk")) {
		return;
	}
	std::string dir = test_temp_dir();
	std::vector<uint8_t> data(16, 0x55);
	EXPECT_FALSE(saves_any_unwritten());

	// Its folder blocked by a file, then free.
	std::string blocker = dir + "/game", path = blocker + "/save.bin";
	ASSERT_TRUE(test_write_file(blocker, "x", 1));
	EXPECT_NE(put_and_finish(path, data), "");
	EXPECT_TRUE(saves_any_unwritten());
	ASSERT_EQ(remove(blocker.c_str()), 0);
	EXPECT_EQ(put_and_finish(path, data), "Saved SRAM to " + path + "\n");
	EXPECT_FALSE(saves_any_unwritten());

	// A machine whose save folder is a file: its last write fails at its
	// detach, which forgets its files.
	ASSERT_TRUE(test_write_file(dir + "/machine", "x", 1));
	system_header sys = {};
	sys.load_save    = stand_in_load_save;
	sys.persist_save = stand_in_persist_save;
	saves_attach(&sys, dir.c_str(), "machine");
	saves_begin(&sys);
	testing::internal::CaptureStderr();
	saves_detach(&sys);
	std::string said = testing::internal::GetCapturedStderr();
	EXPECT_NE(said.find("Failed to open SRAM file " + dir + "/machine/save.bin for writing"), std::string::npos)
		<< said;
	EXPECT_TRUE(saves_any_unwritten());
	free(sys.save_dir);
}

// A file that could not be read is never written by design: read, it leaves
// nothing unwritten; once the game hands over a save for it, that save is on
// no disk, and stays counted after its files are forgotten.
TEST(SavesUnwritten, ASaveForAFileThatCouldNotBeReadCounts)
{
	if (!in_process_of_its_own("ASaveForAFileThatCouldNotBeReadCounts")) {
		return;
	}
	std::string dir = test_temp_dir();
	std::vector<uint8_t> data(16, 0x55);
	std::string fifo = dir + "/fifo.sav";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	testing::internal::CaptureStderr();
	save_file_data f = saves_read(fifo.c_str(), "SRAM", 16);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(f.result, SAVE_READ_FAILED);
	EXPECT_FALSE(saves_any_unwritten());
	EXPECT_EQ(put_and_finish(fifo, data), "");
	EXPECT_TRUE(saves_any_unwritten());
	system_header sys = {};
	sys.load_save    = stand_in_load_save;
	sys.persist_save = stand_in_persist_save;
	saves_attach(&sys, dir.c_str(), "other");   // forgets the FIFO's record
	EXPECT_TRUE(saves_any_unwritten());
	saves_detach(&sys);
	free(sys.save_dir);
}

}  // namespace
