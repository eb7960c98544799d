// The save files' plumbing: folder names made from outside names, and the
// safe write with its one message per failing file. Component: core tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/test_support.h"
#include "core/saves.h"

namespace {

TEST(SavesFolderName, NeverLeavesOrHidesInTheSaveDirectory)
{
	struct {
		char const *base;
		char const *folder;
	} const cases[] = {
		{"lantern", "lantern"},
		{"Sonic (USA) [!]", "Sonic (USA) [!]"},
		{"..", "_."},
		{".", "_"},
		{".hidden", "_hidden"},
		{"a/../../etc", "a_.._.._etc"},
		{"back\\slash", "back_slash"},
		{"line\nend\x01\x7F", "line_end__"},
		{"c:*?\"<>|", "c_______"},
		{"caf\xC3\xA9", "caf\xC3\xA9"},   // bytes above 0x7F name nothing special
		{"", "unnamed"},
		{nullptr, "unnamed"},
	};
	for (auto const &c : cases) {
		char *name = saves_folder_name(c.base);
		EXPECT_STREQ(name, c.folder) << (c.base ? c.base : "(null)");
		free(name);
	}
	std::string longer(300, 'x');
	char *name = saves_folder_name(longer.c_str());
	EXPECT_EQ(std::string(name), std::string(64, 'x'));
	free(name);
}

ino_t inode_of(std::string const &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(SaveFileWrite, ReplacesWholeSkipsTheSameAndReportsFailuresOnce)
{
	std::string dir  = test_temp_dir();
	std::string path = dir + "/game/save.bin";   // the folder is made on the first write
	std::vector<uint8_t> a(1000, 0xA5), b(300, 0x5A);

	EXPECT_EQ(save_file_write(path.c_str(), a.data(), a.size(), "SRAM"), SAVE_WRITTEN);
	EXPECT_EQ(test_read_file(path), a);
	ino_t first = inode_of(path);
	EXPECT_EQ(save_file_write(path.c_str(), a.data(), a.size(), "SRAM"), SAVE_UNCHANGED);
	EXPECT_EQ(inode_of(path), first);             // not even rewritten
	EXPECT_EQ(save_file_write(path.c_str(), b.data(), b.size(), "SRAM"), SAVE_WRITTEN);
	EXPECT_EQ(test_read_file(path), b);           // shorter: no tail of the old file
	EXPECT_NE(inode_of(path), first);             // a new file renamed over the old one
	struct stat st;
	EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0);

	// A folder where the file should be: refused, reported once, left alone.
	std::string squatted = dir + "/game/folder.bin";
	ASSERT_EQ(mkdir(squatted.c_str(), 0755), 0);
	for (int i = 0; i < 3; i++) {
		testing::internal::CaptureStderr();
		EXPECT_EQ(save_file_write(squatted.c_str(), a.data(), a.size(), "EEPROM"), SAVE_FAILED);
		std::string err = testing::internal::GetCapturedStderr();
		if (i == 0) {
			EXPECT_NE(err.find("Failed to write EEPROM file " + squatted), std::string::npos) << err;
		} else {
			EXPECT_EQ(err, "");
		}
	}
	// After a success the next failure of that file is news again.
	ASSERT_EQ(rmdir(squatted.c_str()), 0);
	EXPECT_EQ(save_file_write(squatted.c_str(), a.data(), a.size(), "EEPROM"), SAVE_WRITTEN);
	ASSERT_EQ(remove(squatted.c_str()), 0);
	ASSERT_EQ(mkdir(squatted.c_str(), 0755), 0);
	testing::internal::CaptureStderr();
	EXPECT_EQ(save_file_write(squatted.c_str(), b.data(), b.size(), "EEPROM"), SAVE_FAILED);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to write"), std::string::npos);

	// A device is never replaced, and a folder that cannot be made is a
	// file that cannot be opened.
	testing::internal::CaptureStderr();
	EXPECT_EQ(save_file_write("/dev/null", a.data(), a.size(), "SRAM"), SAVE_FAILED);
	std::string missing = dir + "/no/such/folder/save.bin";
	EXPECT_EQ(save_file_write(missing.c_str(), a.data(), a.size(), "SRAM"), SAVE_FAILED);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Failed to write SRAM file /dev/null"), std::string::npos) << err;
	EXPECT_NE(err.find("Failed to open SRAM file " + missing + " for writing"), std::string::npos) << err;
	ASSERT_EQ(stat("/dev/null", &st), 0);
	EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
