// Helpers shared by the test suites: fixture files, temporary folders and the
// locations of test data and assembled programs.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "core/serialize.h"

// Whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> test_read_file(std::string const &path);
// Whole file as text, or "" when it cannot be read.
std::string          test_read_text(std::string const &path);
// The file's lines without their line ends; a last line without one is left out.
std::vector<std::string> test_read_lines(std::string const &path);
bool                 test_write_file(std::string const &path, void const *data, size_t size);
// A new empty folder under the system's temporary folder, removed at exit.
std::string          test_temp_dir();
// The inode of `path` itself (a link is not followed); 0 when nothing is there.
ino_t                test_inode_of(std::string const &path);
// Starts the program argv[0] with the arguments `argv`, its standard output
// and error both going to the file `out` ("/dev/null" to drop them), and the
// signals `ignored` ignored as it starts (as nohup does SIGHUP); the child's
// process id, or -1 when it could not be started.
pid_t                test_spawn(std::vector<std::string> const &argv, std::string const &out,
                                std::vector<int> const &ignored = {});
// Waits `seconds` (a minute unless told) at most for `pid`; its exit status
// as a shell tells it (128 and the signal for one that a signal ended), -1
// when it ran past that and was killed.
int                  test_wait_bounded(pid_t pid, unsigned seconds = 60);
// The entries of `folder` whose names end as temporary files' do (".tmp").
std::vector<std::string> test_temporaries_in(std::string const &folder);
// <test data folder>/<name>. The folder is the shared test data beside the
// clone (the public CPU vectors and the disc fixture), ../shared/testdata, or
// the folder KORVANE_TESTDATA names.
std::string          test_data_path(std::string const &name);
// True when the folder `dir` is there; else false with *why naming it.
bool                 test_data_present(std::string const &dir, std::string *why);
// Skips the test when the test data folder `dir` is absent, with a message
// naming it. A clone may lack the shared folder; CI must not, so with the
// environment variable CI set the absence fails the test instead.
#define TEST_NEEDS_DATA(dir)                                    \
	do {                                                        \
		std::string why_;                                       \
		if (!test_data_present((dir), &why_)) {                 \
			if (getenv("CI")) {                                 \
				FAIL() << why_;                                 \
			}                                                   \
			GTEST_SKIP() << why_;                               \
		}                                                       \
	} while (0)
// Runs this test program again with `--gtest_filter=filter` under `env`
// (arguments of env(1), e.g. "-u CI NAME=value"), bounded in time; returns its
// exit status (-1 when it could not run or was killed) and its output.
int                  test_run_self(std::string const &filter, std::string const &env, std::string *output);
// Runs the `count` tests `filter` of this program again with the shared test
// data hidden: outside CI they must skip and under CI fail, each time naming
// every folder of `missing` ("/disc", ...) and saying `says`.
void                 test_data_absence_check(std::string const &filter, unsigned count,
                                             std::vector<std::string> const &missing, std::string const &says);
// Runs `body` in a child process of this one (a fork), bounded in time, for
// code that would never return when faulty: the child's standard output and
// error go to *output, and the result is what `body` returned, or -1 when
// the child ran past `seconds` (it is then killed) or ended on a signal.
int                  test_run_bounded(std::function<int()> const &body, unsigned seconds, std::string *output);
// Runs `steps` so (test_run_bounded), for steps that return what went wrong,
// "" when nothing did: "" when the child came through, else what it said,
// after a word on how it ended when that was no return of its own (the
// process ended, as fatal_error ends it, with status 1; it froze or crashed).
std::string          test_steps_in_child(std::function<std::string()> const &steps, unsigned seconds);
// An assembled test program built by korvane_assemble: programs/<name>.bin.
std::vector<uint8_t> test_program(std::string const &name);
// A Mega Drive cartridge of the Z80 loader (genesis_z80_loader) with the Z80
// program `z80` at 0x8000, and the instruction table of the Z80 tests for
// Z80 RAM at 0x9000 and for the bank window at 0x10000 (bank 2); empty when
// a part is missing.
std::vector<uint8_t> test_z80_loader_image(std::string const &z80);
// What the prefixed-code rewrite program (tests/common/z80_prefix_rewrite.inc)
// left in its RAM, `ram` being that RAM's first byte, against the hardware:
// a line for each case whose A, IX and IY differ and for an R count of the
// prefixed ldir other than a DD and two fetches a repeat; "" when all match.
std::string          test_z80_prefix_rewrite_check(uint8_t const *ram);
// `size` pseudo-random bytes, the same for the same `seed`.
std::vector<uint8_t> test_pattern(size_t size, uint32_t seed);
// One gzip member of `data`, made with zlib.
std::vector<uint8_t> test_gzip(std::vector<uint8_t> const &data);
// A save kept elsewhere (a synced folder) behind links at its name, laid
// out in a folder `root`: root/game/<save> leads through the links to the
// file root/synced/save.sav.
struct test_link_hop {
	std::string at, to;   // a link's name in the root and what it says
	bool        whole;    // `to` is said as a whole path, from the root
};
struct test_link_layout {
	char const                *name;
	std::vector<test_link_hop> hops;
};
// An absolute link, a relative one and a chain of two, at game/<save>.
std::vector<test_link_layout> test_link_layouts(std::string const &save);
// Makes root/game (unless a link of the layout stands there) and
// root/synced, writes `data` as root/synced/save.sav and makes the layout's
// links; false when any of it failed.
bool        test_make_link_layout(std::string const &root, test_link_layout const &layout,
                                  std::vector<uint8_t> const &data);
// Whether every link of the layout still says what it said.
bool        test_links_stay(std::string const &root, test_link_layout const &layout);
// Whether `path` is still the very file that `before` describes, never
// written since: the same inode, its time of last change unchanged.
bool        test_unchanged_since(std::string const &path, struct stat const &before);
// What the link `path` says; "" when it is no link.
std::string test_link_of(std::string const &path);
// The user that entries of "another user" belong to: nobody.
enum { TEST_OTHER_UID = 65534 };
// Gives the entry `path` itself (a link is not followed) to TEST_OTHER_UID;
// false when it could not (only root may).
bool        test_give_to_other_user(std::string const &path);
// Puts a file of TEST_OTHER_UID's holding `data`, open to all (0666), at
// `path` in one step, as another user of a shared folder could: made beside
// it as path.theirs and renamed over whatever is there. False when it could
// not (only root may).
bool        test_put_other_users_file(std::string const &path, std::vector<uint8_t> const &data);
// Makes this process (a child forked for it) TEST_OTHER_UID, its groups
// that user's alone; false when it could not (only root may).
bool        test_become_other_user();
// Starts a process of TEST_OTHER_UID that exchanges the entries `a` and `b`
// of the folder `folder` (which others must be able to write) again and
// again, as another user of a shared save folder could, each exchange
// atomic (both names are always there); test_stop_swapping ends it. -1 when
// it could not be started or could not exchange the two (only root may
// start it).
pid_t       test_swap_as_other_user(std::string const &folder, std::string const &a, std::string const &b);
void        test_stop_swapping(pid_t pid);
// A zip archive holding `data` as the one file `name`, stored or deflated,
// with its central directory and end record as archivers write them.
std::vector<uint8_t> test_zip(std::string const &name, std::vector<uint8_t> const &data, bool deflated);
// The start of an empty 7z archive: signature, version and the start header
// with its CRC.
std::vector<uint8_t> test_sevenzip_head();
// The marker and main header of a RAR 4 or RAR 5 archive, with their CRCs.
std::vector<uint8_t> test_rar_head(bool rar5);
// A machine that keeps no save states (`name` as its message names it):
// serialize gives none, deserialize, load_state and the slot save and load
// requests refuse, each with the one message "The <name> keeps no save
// states"; `run_frame` runs it a frame. The event-log request (13) is left
// to the event log and draws no message.
struct system_header;
void test_expect_no_states(system_header *sys, char const *name, void (*run_frame)(void *), void *data);
// The state as a program takes it, through the machine's serialize slot;
// empty when the machine gives none.
std::vector<uint8_t> test_take_state(system_header *sys);
// Where the identity section of a state starts, which every machine writes
// after its other sections: the end of those; the state's size without one.
size_t               test_identity_at(std::vector<uint8_t> const &state);
// Where the first section `id` at or after `from` (a section's start) begins
// in a state; the state's size when it has none there.
size_t               test_section_at(std::vector<uint8_t> const &state, uint16_t id, size_t from = 0);
// `data` written as `name` in a new temporary folder; returns its path.
std::string          test_write_temp(std::string const &name, std::vector<uint8_t> const &data);

// The bytes a component's section writer (`save`) writes for `context`.
template <typename T>
std::vector<uint8_t> test_section(void (*save)(T *, serialize_buffer *), T *context)
{
	serialize_buffer buf;
	init_serialize(&buf);
	save(context, &buf);
	std::vector<uint8_t> bytes(buf.data, buf.data + buf.size);
	free(buf.data);
	return bytes;
}
