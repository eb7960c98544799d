// Save-state slot files of the Mega Drive and the Master System, whose slot
// requests take different ways: what lies at a slot's name and cannot be a
// state (a FIFO, a folder, a device, an empty or a too large file, nothing)
// is refused at once with one message saying why; a slot state saved
// before the game's folder under the save directory exists makes it, as save
// RAM does; and a link at a slot's name or at the game's folder is followed
// only when it is the user's own. Machines come from the real allocator
// through the libretro layer. Component: segacd tests.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/test_frontend.h"
#include "common/test_support.h"
#include "core/libretro.h"
#include "core/saves.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/util.h"

namespace {

struct machine_case {
	char const *name;
	uint32_t    type;
	char const *option;    // korvane_system_type
	char const *program;
	char const *file;
	uint32_t    size;      // image size; 0: the program as it is
};

machine_case const machines[] = {
	{"Mega Drive",    SYSTEM_GENESIS, "gen", "genesis_demo", "demo.bin",    0},
	{"Master System", SYSTEM_SMS,     "sms", "sms_machine",  "machine.sms", 0x40000},
};

enum : uint32_t { SECONDS_PER_MACHINE = 60 };

size_t count_of(std::string const &text, std::string const &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

class StateSlot : public ::testing::Test {
protected:
	test_frontend fe;
	std::string   dir;    // the image and the firmware
	std::string   saves;  // the front end's save directory

	void SetUp() override
	{
		dir = test_temp_dir();
		saves = test_temp_dir();
	}
	void TearDown() override { unload(); }

	void unload()
	{
		if (current_system) {
			retro_unload_game();
		}
		retro_deinit();
	}

	bool load(machine_case const &m)
	{
		unload();
		std::vector<uint8_t> program = test_program(m.program);
		if (program.empty()) {
			return false;
		}
		if (m.size > program.size()) {
			program.resize(m.size, 0);
		}
		std::string path = dir + "/" + m.file;
		if (!test_write_file(path, program.data(), program.size())) {
			return false;
		}
		fe = test_frontend();
		fe.system_dir = dir;
		fe.save_dir = saves;
		fe.options["korvane_system_type"] = m.option;
		return test_frontend_load(&fe, path) && current_system && current_system->type == m.type
		       && current_system->save_dir;
	}
};

// What is put at the slot file's name, and what the refusal says.
struct slot_kind {
	char const *name;
	bool (*make)(std::string const &path);
	char const *says;
};

slot_kind const kinds[] = {
	{"FIFO", [](std::string const &p) { return mkfifo(p.c_str(), 0600) == 0; }, ": it is a FIFO"},
	{"folder", [](std::string const &p) { return mkdir(p.c_str(), 0700) == 0; }, ": it is a folder"},
	{"/dev/zero", [](std::string const &p) { return symlink("/dev/zero", p.c_str()) == 0; }, ": it is a device"},
	{"3 GiB sparse file",
	 [](std::string const &p) {
		 int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		 bool ok = fd >= 0 && ftruncate(fd, 3ll << 30) == 0;
		 if (fd >= 0) {
			 close(fd);
		 }
		 return ok;
	 },
	 ": it is 3221225472 bytes, more than the 8388608 a save state can be"},
	{"empty file", [](std::string const &p) { return test_write_file(p, "", 0); }, ": it is empty"},
	{"nothing", [](std::string const &) { return true; }, "there is no state file"},
};

}  // namespace

// Each kind at slot 0, offered to a running machine (the slot is loaded at
// once) and to one that has not run (the slot is asked for and loaded at the
// next frame): refused at once, one message with the reason, and the machine
// runs on. Each machine runs in a child bounded in time, so that a load that
// waits on a FIFO for a writer fails rather than hangs.
TEST_F(StateSlot, WhatCannotBeAStateIsRefusedAtOnceWithItsReason)
{
	for (machine_case const &m : machines) {
		SCOPED_TRACE(m.name);
		std::string output;
		int code = test_run_bounded(
			[&] {
				if (!load(m)) {
					printf("the %s did not load\n", m.name);
					return 10;
				}
				mkdir(current_system->save_dir, 0700);
				std::string slot = std::string(current_system->save_dir) + "/slot_0.state";
				for (slot_kind const &k : kinds) {
					if (!k.make(slot)) {
						printf("%s: could not be made: %s\n", k.name, strerror(errno));
						return 11;
					}
					for (bool running : {false, true}) {
						if (running) {
							retro_run();
						} else if (!load(m)) {
							printf("the %s did not load again\n", m.name);
							return 10;
						}
						testing::internal::CaptureStderr();
						uint8_t found = current_system->load_state(current_system, 0);
						retro_run();
						std::string err = testing::internal::GetCapturedStderr();
						if (found || count_of(err, "\n") != 1 || count_of(err, k.says) != 1
						    || count_of(err, "Save state not loaded") != 1) {
							printf("%s (%s): load_state gave %d and said: %s\n", k.name,
							       running ? "running" : "not yet run", found, err.c_str());
							return 12;
						}
					}
					if (remove(slot.c_str()) && errno != ENOENT) {
						printf("%s: could not be removed: %s\n", k.name, strerror(errno));
						return 11;
					}
				}
				return 0;
			},
			SECONDS_PER_MACHINE, &output);
		EXPECT_EQ(code, 0) << (code < 0 ? "frozen or crashed; " : "") << output;
	}
}

// The game's folder under the save directory is made by the first save file
// written; a slot state saved before then makes it too, and loads back.
TEST_F(StateSlot, SlotStateSavedBeforeTheGamesFolderExistsMakesIt)
{
	for (machine_case const &m : machines) {
		SCOPED_TRACE(m.name);
		saves = test_temp_dir();
		ASSERT_TRUE(load(m));
		retro_run();
		std::string folder = current_system->save_dir;
		struct stat st;
		ASSERT_NE(stat(folder.c_str(), &st), 0) << "the game's folder is there already";
		testing::internal::CaptureStderr();
		current_system->save_state_request = 1;   // slot 0
		retro_run();
		retro_run();
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(err.find("Failed"), std::string::npos) << err;
		std::vector<uint8_t> file = test_read_file(folder + "/slot_0.state");
		ASSERT_GT(file.size(), 8u);
		EXPECT_EQ(std::string(file.begin(), file.begin() + 8), std::string(SZ_IDENT, 8));
		testing::internal::CaptureStderr();
		EXPECT_EQ(current_system->load_state(current_system, 0), 1);
		err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(err.find("not loaded"), std::string::npos) << err;
		unload();
	}
}

// A slot of each kind whose name, or whose game's folder, is a link. In a
// save directory that others may write, another user's link is neither
// written nor read through, whoever runs: the file it leads to (a state the
// load would take) keeps its bytes and its time, the link stays, and the
// save and the load each say one line. The user's own link at the name is
// followed both ways, the state replaced whole, and stays a link.
TEST_F(StateSlot, ALinkIsFollowedOnlyWhenItIsTheUsersOwn)
{
	if (geteuid() != 0) {
		GTEST_SKIP() << "a link of another user is made with lchown, which needs root";
	}
	struct slot_case {
		char const         *name;
		machine_case const &machine;
		uint8_t             native;   // use_native_states
		char const         *file;
	} const slots[] = {
		{"Mega Drive state", machines[0], 1, "slot_0.state"},
		{"Mega Drive GST",   machines[0], 0, "slot_0.gst"},
		{"Master System",    machines[1], 1, "slot_0.state"},
	};
	struct link_case {
		char const *name;
		bool        folder;    // the link is the game's folder, not the slot's name
		char const *refused;   // how the refusal names it; null: the user's own, followed
	} const links[] = {
		{"another user's link at its name",   false, "it is"},
		{"another user's link at its folder", true,  "its folder is"},
		{"the user's own link at its name",   false, nullptr},
	};
	std::string const whose = " a symbolic link that belongs to another user (uid " +
	                          std::to_string((int)TEST_OTHER_UID) + "), which is left alone\n";
	struct native_kept {
		uint8_t was = use_native_states;
		~native_kept() { use_native_states = was; }
	} kept;
	for (slot_case const &c : slots) {
		for (link_case const &l : links) {
			SCOPED_TRACE(std::string(c.name) + ", " + l.name);
			use_native_states = c.native;
			saves = test_temp_dir();
			ASSERT_TRUE(load(c.machine));
			std::string const folder = current_system->save_dir, slot = folder + "/" + c.file;
			// The file behind the link holds a state of this game, taken a
			// frame in, that a load through the link would take.
			ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
			retro_run();
			current_system->save_state_request = 1;
			retro_run();
			retro_run();
			std::vector<uint8_t> const state = test_read_file(slot);
			ASSERT_FALSE(state.empty());
			std::string const elsewhere = test_temp_dir(), target = elsewhere + "/" + c.file;
			ASSERT_EQ(rename(slot.c_str(), target.c_str()), 0);
			std::string const linked = l.folder ? folder : slot, to = l.folder ? elsewhere : target;
			if (l.folder) {
				ASSERT_EQ(rmdir(folder.c_str()), 0);
			}
			ASSERT_EQ(symlink(to.c_str(), linked.c_str()), 0);
			if (l.refused) {
				ASSERT_TRUE(test_give_to_other_user(linked));
			}
			struct stat before, after;
			ASSERT_EQ(stat(target.c_str(), &before), 0);
			for (int frame = 0; frame < 3; frame++) {
				retro_run();
			}

			testing::internal::CaptureStderr();
			current_system->save_state_request = 1;
			retro_run();
			retro_run();
			std::string said = testing::internal::GetCapturedStderr();
			ASSERT_EQ(stat(target.c_str(), &after), 0);
			if (l.refused) {
				EXPECT_EQ(said, "Failed to save state to " + slot + ": " + l.refused + whose);
				EXPECT_EQ(test_read_file(target), state);
				EXPECT_EQ(after.st_ino, before.st_ino);
				EXPECT_TRUE(after.st_mtim.tv_sec == before.st_mtim.tv_sec
				            && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec);
			} else {
				EXPECT_EQ(said, "");
				EXPECT_NE(test_read_file(target), state);
				EXPECT_NE(after.st_ino, before.st_ino) << "the state was written in place, not replaced whole";
			}
			EXPECT_EQ(test_link_of(linked), to);
			EXPECT_TRUE(test_temporaries_in(elsewhere).empty());

			testing::internal::CaptureStderr();
			uint8_t loaded = current_system->load_state(current_system, 0);
			retro_run();
			said = testing::internal::GetCapturedStderr();
			// A Mega Drive looks for its native state before a GST file.
			std::string const looked = folder + "/" + (l.folder ? "slot_0.state" : c.file);
			if (l.refused) {
				EXPECT_EQ(loaded, 0);
				EXPECT_EQ(said, "Save state not loaded from " + looked + ": " + l.refused + whose);
			} else {
				EXPECT_EQ(loaded, 1);
				EXPECT_EQ(said, "");
			}
			unload();
		}
	}
}
