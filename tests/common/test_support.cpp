// Helpers shared by the test suites.
#include "common/test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include "core/system.h"
#include "core/util.h"

// Gives the test suites files and folders to work on, programs and archives built in memory, child
// processes run under a time limit, and checks of a machine's save states. The file readers answer
// a failure with an empty result, which the builders on top of them test for. Folders from
// test_temp_dir are listed in temp_dirs and removed when the process exits normally, so the
// children forked here leave by _exit or exec and do not delete them. A listener also resets the
// log's memory of repeats before each test.
std::vector<uint8_t> test_read_file(std::string const &path)
{
	std::vector<uint8_t> data;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f) {
		return data;
	}
	uint8_t buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
		data.insert(data.end(), buf, buf + n);
	}
	fclose(f);
	return data;
}

std::string test_read_text(std::string const &path)
{
	std::vector<uint8_t> bytes = test_read_file(path);
	return std::string(bytes.begin(), bytes.end());
}

// A line is added when its newline is met, so "a\nb" gives just "a": text after the last newline
// is not returned.
std::vector<std::string> test_read_lines(std::string const &path)
{
	std::vector<std::string> lines;
	std::string line;
	for (uint8_t c : test_read_file(path)) {
		if (c == '\n') {
			lines.push_back(line);
			line.clear();
		} else {
			line += (char)c;
		}
	}
	return lines;
}

bool test_write_file(std::string const &path, void const *data, size_t size)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (!f) {
		return false;
	}
	bool ok = !size || fwrite(data, 1, size, f) == size;   // an empty vector's data may be null
	// fclose comes first in the test so that the file is closed even after a short write, and a
	// failure to flush the last bytes counts as a failed write.
	return fclose(f) == 0 && ok;
}

// Folders to remove at exit; the list grows and is not emptied, so its first entry also marks the
// exit handler as registered.
static std::vector<std::string> temp_dirs;

static void remove_temp_dirs()
{
	for (auto &d : temp_dirs) {
		std::error_code ec;
		// The error_code form does not throw for a file system error, which in an exit handler
		// would end the process; a folder that cannot be removed is passed over.
		std::filesystem::remove_all(d, ec);
	}
}

std::string test_temp_dir()
{
	std::string templ = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
	// mkdtemp writes the final name into templ's own buffer, so made points into templ and is
	// copied into the list and the result.
	char *made = mkdtemp(templ.data());
	if (!made) {
		abort();
	}
	if (temp_dirs.empty()) {
		atexit(remove_temp_dirs);
	}
	temp_dirs.push_back(made);
	return made;
}

std::string test_data_path(std::string const &name)
{
	char const *dir = getenv("KORVANE_TESTDATA");
	// An empty variable counts as unset and falls back to the folder built in.
	return std::string(dir && *dir ? dir : KORVANE_TESTDATA_DIR) + "/" + name;
}

bool test_data_present(std::string const &dir, std::string *why)
{
	std::error_code ec;
	if (std::filesystem::is_directory(dir, ec)) {
		return true;
	}
	*why = "test data folder " + dir + " is absent (the shared test data, the CPU tests' public vectors "
	       "and the Sega CD tests' disc fixture, lives in ../shared/testdata beside the clone; see the "
	       "README's \"Test data\" section)";
	return false;
}

// Returns the child's exit code, or -1 when it could not be started or was killed. The env text is
// left unquoted for the shell, so it may hold several words such as "-u CI NAME=value"; the filter
// stands in single quotes, which keep its asterisks from the shell, and so may not contain one
// itself.
int test_run_self(std::string const &filter, std::string const &env, std::string *output)
{
	std::error_code ec;
	std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
	if (ec) {
		return -1;
	}
	// The child runs one filtered test of this program; timeout bounds it.
	std::string cmd = "timeout -s KILL 600 env " + env + " '" + self + "' '--gtest_filter=" + filter + "' 2>&1";
	FILE *p = popen(cmd.c_str(), "r");
	if (!p) {
		return -1;
	}
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
		output->append(buf, n);
	}
	int status = pclose(p);
	if (status == -1 || !WIFEXITED(status)) {
		return -1;
	}
	int code = WEXITSTATUS(status);
	// 137 is 128 + 9, the code for an end by SIGKILL, which is what timeout sends when the 600
	// seconds are over.
	return code == 137 ? -1 : code;
}

// Runs the steps in a child so that a freeze or crash there becomes a message here. The result is
// empty when all went well; otherwise it is the child's output with a word on how it ended.
std::string test_steps_in_child(std::function<std::string()> const &steps, unsigned seconds)
{
	std::string output;
	int code = test_run_bounded(
		[&] {
			std::string wrong = steps();
			if (!wrong.empty()) {
				printf("%s\n", wrong.c_str());
			}
			// 2 keeps a step that went wrong apart from 1, which is reported below as the process
			// having ended by itself.
			return wrong.empty() ? 0 : 2;
		},
		seconds, &output);
	if (code == 0) {
		return "";
	}
	// Its message may be in a capture that was cut off.
	return (code < 0 ? "frozen or crashed; " : code == 1 ? "the process ended; " : "") + output;
}

// Returns the low 8 bits of what body returns, or -1 for a failed pipe or fork, a child ended by a
// signal, or one that ran out of time. Output read up to then stays in *output, which is appended
// to and not cleared.
int test_run_bounded(std::function<int()> const &body, unsigned seconds, std::string *output)
{
	int pipe_fds[2];
	if (pipe(pipe_fds)) {
		return -1;
	}
	// Text still buffered at the fork would be copied into the child and come out a second time,
	// through the pipe.
	fflush(stdout);
	fflush(stderr);
	pid_t pid = fork();
	if (pid < 0) {
		close(pipe_fds[0]);
		close(pipe_fds[1]);
		return -1;
	}
	if (!pid) {
		close(pipe_fds[0]);
		dup2(pipe_fds[1], STDOUT_FILENO);
		dup2(pipe_fds[1], STDERR_FILENO);
		close(pipe_fds[1]);
		int code = body();
		fflush(stdout);
		fflush(stderr);
		// _exit skips the exit handlers; remove_temp_dirs would otherwise delete the parent's
		// folders from the child.
		_exit(code & 0xFF);
	}
	// While the parent held a write end, the read below could not see the end of the child's
	// output.
	close(pipe_fds[1]);
	// Read until the child closes its end or the time is up.
	timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	bool late = false;
	for (;;) {
		timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		// The nanosecond part may be negative and still add up: from 1.9 s to 3.1 s it is 2000 -
		// 800 = 1200 ms.
		long spent_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
		long left_ms = (long)seconds * 1000 - spent_ms;
		if (left_ms <= 0) {
			late = true;
			break;
		}
		pollfd p = {pipe_fds[0], POLLIN, 0};
		// Waits at most a second at a time; an interruption or an empty wait goes round again and
		// works out the time left afresh.
		int ready = poll(&p, 1, (int)std::min(left_ms, 1000L));
		if (ready < 0 && errno != EINTR) {
			break;
		}
		if (ready <= 0) {
			continue;
		}
		char buf[4096];
		ssize_t n = read(pipe_fds[0], buf, sizeof(buf));
		if (n <= 0) {
			break;
		}
		output->append(buf, (size_t)n);
	}
	close(pipe_fds[0]);
	if (late) {
		kill(pid, SIGKILL);
	}
	int status = 0;
	// The child is reaped in the late case too, so no zombie is left behind.
	if (waitpid(pid, &status, 0) != pid || late || !WIFEXITED(status)) {
		return -1;
	}
	return WEXITSTATUS(status);
}

std::vector<uint8_t> test_program(std::string const &name)
{
	return test_read_file(std::string(KORVANE_TEST_BUILD_DIR) + "/programs/" + name + ".bin");
}

std::vector<uint8_t> test_z80_loader_image(std::string const &z80)
{
	std::vector<uint8_t> image = test_program("genesis_z80_loader");
	std::vector<uint8_t> program = test_program(z80);
	std::vector<uint8_t> in_ram = test_program("z80_table_ram");
	std::vector<uint8_t> in_window = test_program("z80_table_win");
	// An empty vector stands for a program that could not be read. The upper limits keep each part
	// clear of the next: the loader ends by 0x8000, the Z80 program by 0x8100, the RAM table by
	// 0x9C00 and the window table by 0x18000.
	if (image.empty() || image.size() > 0x8000 || program.empty() || program.size() > 0x100 || in_ram.empty()
	    || in_ram.size() > 0xC00 || in_window.empty() || in_window.size() > 0x8000) {
		return {};
	}
	image.resize(0x20000, 0);
	std::copy(program.begin(), program.end(), image.begin() + 0x8000);
	std::copy(in_ram.begin(), in_ram.end(), image.begin() + 0x9000);
	std::copy(in_window.begin(), in_window.end(), image.begin() + 0x10000);
	return image;
}

// Works out what each rewritten instruction should leave in the registers and compares it with the
// results in ram, returning one line per difference and an empty string when all agree. There are
// 60 records of five bytes from 0x200: A, then IX and IY low byte first. ram must therefore reach
// 0x32C.
std::string test_z80_prefix_rewrite_check(uint8_t const *ram)
{
	std::string report;
	char line[160];
	uint32_t at = 0x200;
	for (uint32_t k = 1; k <= 8; k++) {
		for (uint32_t i = 0; i < k + 3; i++, at += 5) {
			// k DD prefixes, ld ix,0x0011, ret; byte i rewritten.
			uint8_t bytes[12];
			memset(bytes, 0xDD, k);
			uint8_t const tail[] = {0x21, 0x11, 0x00, 0xC9};
			memcpy(bytes + k, tail, sizeof(tail));
			// A rewritten prefix becomes FD, the opcode becomes ld a,n, and the operand's bytes
			// become 22 or 33. With k = 2, i = 1 gives DD FD 21 11 00, so IY is 0x0011; i = 0
			// gives FD DD and IX gets it instead.
			bytes[i] = i < k ? 0xFD : i == k ? 0x3E : i == k + 1 ? 0x22 : 0x33;
			// The hardware: of a run of prefixes only the last one counts.
			uint32_t p = 0;
			uint8_t index = 0;
			while (bytes[p] == 0xDD || bytes[p] == 0xFD) {
				index = bytes[p++];
			}
			uint32_t a = 0, ix = 0, iy = 0;
			if (bytes[p] == 0x3E) {
				a = bytes[p + 1];   // then 00, a nop, and the ret
			} else {
				uint32_t value = bytes[p + 1] | bytes[p + 2] << 8;
				(index == 0xDD ? ix : iy) = value;
			}
			uint32_t got_ix = ram[at + 1] | ram[at + 2] << 8, got_iy = ram[at + 3] | ram[at + 4] << 8;
			if (ram[at] != a || got_ix != ix || got_iy != iy) {
				snprintf(line, sizeof(line),
				         "%u prefixes, byte %u rewritten: A %02X IX %04X IY %04X, the hardware's A %02X IX %04X IY %04X\n",
				         k, i, ram[at], got_ix, got_iy, a, ix, iy);
				report += line;
			}
		}
	}
	// ex af,af', then DD once and ED B0 on each of 3 repeats, then ld a,r.
	uint32_t steps = (ram[0x1F1] - ram[0x1F0]) & 0x7F;
	// R counts in seven bits, so the difference was masked: from 0x7E to 0x08 is 10. The sum here
	// is ex af,af', the one DD, two fetches for each of three ldir rounds, and two for ld a,r.
	if (steps != 1 + 1 + 2 * 3 + 2) {
		snprintf(line, sizeof(line), "R counted %u fetches across the prefixed ldir, the hardware 10\n", steps);
		report += line;
	}
	return report;
}

// The same size and seed give the same bytes on every run. Bits 16 to 23 are taken because the low
// bits of such a generator repeat after a few steps.
std::vector<uint8_t> test_pattern(size_t size, uint32_t seed)
{
	std::vector<uint8_t> v(size);
	for (size_t i = 0; i < size; i++) {
		seed = seed * 1103515245 + 12345;
		v[i] = (uint8_t)(seed >> 16);
	}
	return v;
}

// `data` deflated with zlib's window bits `bits` (31: a gzip member, -15: raw
// deflate as a zip stores it).
static std::vector<uint8_t> deflate_with(std::vector<uint8_t> const &data, int bits)
{
	z_stream zs;
	memset(&zs, 0, sizeof(zs));
	EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
	// Room for the worst case lets one call with Z_FINISH end the stream; with less it would stop
	// short and need a loop.
	std::vector<uint8_t> out(deflateBound(&zs, data.size()) + 64);
	zs.next_in = (Bytef *)data.data();
	zs.avail_in = (uInt)data.size();
	zs.next_out = out.data();
	zs.avail_out = (uInt)out.size();
	EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
	out.resize(zs.total_out);
	deflateEnd(&zs);
	return out;
}

std::vector<uint8_t> test_gzip(std::vector<uint8_t> const &data)
{
	return deflate_with(data, 31);
}

namespace {

// Low byte first: 0x04034B50 in 4 bytes comes out as 50 4B 03 04.
void put_le(std::vector<uint8_t> *out, uint32_t value, int bytes)
{
	for (int i = 0; i < bytes; i++) {
		out->push_back((uint8_t)(value >> (8 * i)));
	}
}

}  // namespace

// Each layout leads from the save's name in game to synced/save.sav. A hop marked whole gets the
// root put before its target; other targets resolve from the folder holding the link, hence the
// ".." from game and none from hop, which lies in the root.
std::vector<test_link_layout> test_link_layouts(std::string const &save)
{
	std::string const at = "game/" + save;
	return {
		{"absolute", {{at, "synced/save.sav", true}}},
		{"relative", {{at, "../synced/save.sav", false}}},
		{"chain of two", {{at, "hop", true}, {"hop", "synced/save.sav", false}}},
	};
}

bool test_make_link_layout(std::string const &root, test_link_layout const &layout, std::vector<uint8_t> const &data)
{
	// The game's folder is made unless a link stands at its name.
	bool game_linked = false;
	for (test_link_hop const &h : layout.hops) {
		game_linked |= h.at == "game";
	}
	// mkdir fails on a folder that exists, so each layout needs a root without game or synced in
	// it.
	if ((!game_linked && mkdir((root + "/game").c_str(), 0755)) || mkdir((root + "/synced").c_str(), 0755)
	    || !test_write_file(root + "/synced/save.sav", data.data(), data.size())) {
		return false;
	}
	for (test_link_hop const &h : layout.hops) {
		std::string to = h.whole ? root + "/" + h.to : h.to;
		if (symlink(to.c_str(), (root + "/" + h.at).c_str())) {
			return false;
		}
	}
	return true;
}

// The inode shows a file replaced by a rename even if its bytes are equal, and the time shows one
// written in place. stat follows links, so the file at their end is judged.
bool test_unchanged_since(std::string const &path, struct stat const &before)
{
	struct stat now;
	return stat(path.c_str(), &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino &&
	       now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

std::string test_link_of(std::string const &path)
{
	char text[4096];
	ssize_t n = readlink(path.c_str(), text, sizeof(text));
	// readlink adds no NUL, so the length must come from n. A path that is not a link gives an
	// empty string.
	return n < 0 ? std::string() : std::string(text, (size_t)n);
}

bool test_give_to_other_user(std::string const &path)
{
	// lchown changes a link itself and not its target; giving a file away needs a privileged
	// process.
	return lchown(path.c_str(), TEST_OTHER_UID, TEST_OTHER_UID) == 0;
}

// The file is prepared under another name and renamed over path in one step, so path is at no
// moment half written or still owned by the caller. The chmod is needed because the umask limits
// the mode at creation.
bool test_put_other_users_file(std::string const &path, std::vector<uint8_t> const &data)
{
	std::string const theirs = path + ".theirs";
	return test_write_file(theirs, data.data(), data.size()) && test_give_to_other_user(theirs) &&
	       chmod(theirs.c_str(), 0666) == 0 && rename(theirs.c_str(), path.c_str()) == 0;
}

bool test_become_other_user()
{
	// Groups go first and the user last, since without the old user the process may no longer
	// change its groups. The saved ids are set as well, so there is no way back: call it in a
	// child.
	return setgroups(0, nullptr) == 0 && setresgid(TEST_OTHER_UID, TEST_OTHER_UID, TEST_OTHER_UID) == 0 &&
	       setresuid(TEST_OTHER_UID, TEST_OTHER_UID, TEST_OTHER_UID) == 0;
}

// Returns the id of a child that keeps exchanging a and b within the folder, or -1 if it could not
// begin. The caller ends it with test_stop_swapping; until then either name may stand for either
// file.
pid_t test_swap_as_other_user(std::string const &folder, std::string const &a, std::string const &b)
{
	// The folder is opened here, so that the other user needs no way to it
	// through the test's own private folders.
	int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	int ready[2];
	if (dir < 0 || pipe(ready) != 0) {
		if (dir >= 0) {
			close(dir);
		}
		return -1;
	}
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		close(ready[0]);
		// Two exchanges prove that the other user may do this here, and put both names back as
		// they were before the result is reported.
		char ok = test_become_other_user() && renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE) == 0 &&
		          renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE) == 0;
		if (write(ready[1], &ok, 1) != 1 || !ok) {
			_exit(1);
		}
		// Bounded, should the test never come to stop it.
		alarm(120);
		for (unsigned long n = 0; n < 1000000000ul; n++) {
			renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE);
		}
		_exit(0);
	}
	close(dir);
	// With the parent's write end closed, a child that dies without a word ends the read with 0
	// instead of blocking it.
	close(ready[1]);
	char ok = 0;
	ssize_t got = pid > 0 ? read(ready[0], &ok, 1) : -1;
	close(ready[0]);
	if (pid > 0 && (got != 1 || !ok)) {
		test_stop_swapping(pid);
		return -1;
	}
	return pid;
}

void test_stop_swapping(pid_t pid)
{
	// kill with -1 would signal every process within reach, so a failed start's result is ignored.
	// After the wait no further exchange can happen.
	if (pid > 0) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
}

bool test_links_stay(std::string const &root, test_link_layout const &layout)
{
	for (test_link_hop const &h : layout.hops) {
		// A link replaced by a plain file reads as an empty string and so fails the comparison as
		// well.
		if (test_link_of(root + "/" + h.at) != (h.whole ? root + "/" + h.to : h.to)) {
			return false;
		}
	}
	return true;
}

// Builds an archive of one entry: local header, name, body, central directory, end record. The
// checksum and the second size are those of the data before compression.
std::vector<uint8_t> test_zip(std::string const &name, std::vector<uint8_t> const &data, bool deflated)
{
	std::vector<uint8_t> body = deflated ? deflate_with(data, -15) : data;
	uint32_t crc = (uint32_t)crc32(0, data.data(), (uInt)data.size());
	uint16_t method = deflated ? 8 : 0;
	std::vector<uint8_t> zip;
	// These 26 bytes are the same in the local header and the directory entry, so both are written
	// from here.
	auto entry_head = [&](std::vector<uint8_t> *out) {
		put_le(out, 20, 2);   // version needed
		put_le(out, 0, 2);    // flags
		put_le(out, method, 2);
		put_le(out, 0, 4);    // time and date
		put_le(out, crc, 4);
		put_le(out, (uint32_t)body.size(), 4);
		put_le(out, (uint32_t)data.size(), 4);
		put_le(out, (uint32_t)name.size(), 2);
		put_le(out, 0, 2);    // extra field
	};
	put_le(&zip, 0x04034B50, 4);
	entry_head(&zip);
	zip.insert(zip.end(), name.begin(), name.end());
	zip.insert(zip.end(), body.begin(), body.end());
	// The local header takes 30 bytes, so an 8-byte name and a 100-byte body put the directory at
	// 138.
	uint32_t directory = (uint32_t)zip.size();
	put_le(&zip, 0x02014B50, 4);
	put_le(&zip, 20, 2);      // version made by
	entry_head(&zip);
	put_le(&zip, 0, 2);       // comment
	put_le(&zip, 0, 4);       // disk, internal attributes
	put_le(&zip, 0, 4);       // external attributes
	put_le(&zip, 0, 4);       // offset of the local header
	zip.insert(zip.end(), name.begin(), name.end());
	uint32_t directory_size = (uint32_t)zip.size() - directory;
	put_le(&zip, 0x06054B50, 4);
	put_le(&zip, 0, 4);       // disk numbers
	put_le(&zip, 1, 2);
	put_le(&zip, 1, 2);
	put_le(&zip, directory_size, 4);
	put_le(&zip, directory, 4);
	put_le(&zip, 0, 2);       // comment
	return zip;
}

// A 7z archive without files: 12 bytes of signature, version and checksum, then the 20 bytes that
// checksum covers, 32 in all. The checksum's place is zero until those 20 bytes exist.
std::vector<uint8_t> test_sevenzip_head()
{
	std::vector<uint8_t> head = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4, 0, 0, 0, 0};
	std::vector<uint8_t> start;   // next header: offset 0, size 0, CRC 0
	put_le(&start, 0, 4);
	put_le(&start, 0, 4);
	put_le(&start, 0, 4);
	put_le(&start, 0, 4);
	put_le(&start, 0, 4);
	uint32_t crc = (uint32_t)crc32(0, start.data(), (uInt)start.size());
	for (int i = 0; i < 4; i++) {
		head[8 + i] = (uint8_t)(crc >> (8 * i));
	}
	head.insert(head.end(), start.begin(), start.end());
	return head;
}

// Gives the signature and main header of either format. The newer one stores all 32 bits of the
// header's checksum, the older one the low 16.
std::vector<uint8_t> test_rar_head(bool rar5)
{
	if (rar5) {
		std::vector<uint8_t> rar = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00, 0, 0, 0, 0};
		uint8_t const main_head[] = {3, 1, 0, 0};   // size 3: type 1 (main), no flags, no archive flags
		uint32_t crc = (uint32_t)crc32(0, main_head, sizeof(main_head));
		for (int i = 0; i < 4; i++) {
			rar[8 + i] = (uint8_t)(crc >> (8 * i));
		}
		rar.insert(rar.end(), main_head, main_head + sizeof(main_head));
		return rar;
	}
	std::vector<uint8_t> rar = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0, 0};
	// Size 13 counts the two checksum bytes before these eleven.
	uint8_t const main_head[] = {0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0};   // type, flags, size 13, reserved
	uint32_t crc = (uint32_t)crc32(0, main_head, sizeof(main_head));
	rar[7] = (uint8_t)crc;
	rar[8] = (uint8_t)(crc >> 8);
	rar.insert(rar.end(), main_head, main_head + sizeof(main_head));
	return rar;
}

ino_t test_inode_of(std::string const &path)
{
	struct stat st;
	// lstat gives a link's own inode and not its target's; 0 means the path could not be examined.
	return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Starts argv[0], which must be a path as execv does not search for it, and returns without
// waiting. Exit code 127 means the output file or the program could not be opened; -1 means the
// fork failed.
pid_t test_spawn(std::vector<std::string> const &argv, std::string const &out, std::vector<int> const &ignored)
{
	std::vector<char *> args;
	for (std::string const &a : argv) {
		// The pointers lead into argv's strings, which the child has as its own copy after the
		// fork.
		args.push_back(const_cast<char *>(a.c_str()));
	}
	args.push_back(nullptr);
	fflush(nullptr);   // nothing buffered here is written twice by the child
	pid_t pid = fork();
	if (pid == 0) {
		// The descriptor itself closes at exec, while its copies at 1 and 2 stay open for the
		// program.
		int said = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (said < 0 || dup2(said, 1) < 0 || dup2(said, 2) < 0) {
			_exit(127);
		}
		// An ignored signal stays ignored across exec; a caught one would not.
		for (int sig : ignored) {
			signal(sig, SIG_IGN);
		}
		execv(args[0], args.data());
		_exit(127);
	}
	return pid;
}

// Looks about once a millisecond, so 2 seconds are 2000 tries. A signal is reported as 128 plus
// its number, SIGTERM as 143; a child still running at the end is killed, reaped and reported as
// -1.
int test_wait_bounded(pid_t pid, unsigned seconds)
{
	int status = 0;
	for (unsigned waited = 0; waited < seconds * 1000; waited++) {
		if (waitpid(pid, &status, WNOHANG) == pid) {
			return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
		}
		usleep(1000);
	}
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	return -1;
}

std::vector<std::string> test_temporaries_in(std::string const &folder)
{
	std::vector<std::string> found;
	if (DIR *d = opendir(folder.c_str())) {
		while (dirent *e = readdir(d)) {
			size_t len = strlen(e->d_name);
			// The length test passes over a file named just ".tmp". A folder that cannot be opened
			// gives an empty list.
			if (len > 4 && !strcmp(e->d_name + len - 4, ".tmp")) {
				found.push_back(e->d_name);
			}
		}
		closedir(d);
	}
	return found;
}

std::string test_write_temp(std::string const &name, std::vector<uint8_t> const &data)
{
	// A new folder for each call lets tests use the same name without meeting each other's files.
	std::string path = test_temp_dir() + "/" + name;
	static uint8_t const nothing = 0;
	EXPECT_TRUE(test_write_file(path, data.empty() ? &nothing : data.data(), data.size()));
	return path;
}

// Runs the filtered tests in a child with the data folder pointed at a path that is not made.
// Without CI they must be skipped and the run pass; with it they must fail. count must be above 1,
// as gtest writes "1 test" for a single one.
void test_data_absence_check(std::string const &filter, unsigned count, std::vector<std::string> const &missing,
                             std::string const &says)
{
	std::string const hidden = test_temp_dir() + "/no-testdata";
	std::string const n = std::to_string(count);
	struct { char const *name; char const *ci; bool passes; std::string mark; } const cases[] = {
		{"plain clone", "-u CI", true, "[  SKIPPED ] " + n + " tests"},
		{"under CI", "CI=true", false, "[  FAILED  ] " + n + " tests"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string output;
		int status = test_run_self(filter, std::string(c.ci) + " KORVANE_TESTDATA=" + hidden, &output);
		EXPECT_EQ(status == 0, c.passes) << output;
		EXPECT_NE(output.find(c.mark), std::string::npos) << output;
		for (std::string const &sub : missing) {
			// This is test_data_present's wording, so the two change together; each sub begins
			// with a slash.
			EXPECT_NE(output.find(hidden + sub + " is absent"), std::string::npos) << output;
		}
		EXPECT_NE(output.find(says), std::string::npos) << output;
	}
}

// Every test starts the log afresh: a warning that an earlier test of the
// program gave last is not held against the next one as a repeat.
namespace {
struct log_fresh_listener : testing::EmptyTestEventListener {
	void OnTestStart(testing::TestInfo const &) override { log_flush_repeats(); }
};
// The variable exists for its initialiser, which registers the listener before main runs. gtest
// takes ownership of the listener and deletes it.
bool const log_fresh_registered = [] {
	testing::UnitTest::GetInstance()->listeners().Append(new log_fresh_listener);
	return true;
}();
}  // namespace

static size_t count_of(std::string const &text, std::string const &what)
{
	size_t n = 0;
	// Moving on by one character counts overlapping finds too: "aa" is in "aaa" twice.
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

std::vector<uint8_t> test_take_state(system_header *sys)
{
	size_t size = 0;
	uint8_t *data = sys->serialize(sys, &size);
	// A null result gives an empty state whatever size says. The buffer is the caller's to free.
	std::vector<uint8_t> state(data, data + (data ? size : 0));
	free(data);
	return state;
}

size_t test_identity_at(std::vector<uint8_t> const &state)
{
	return test_section_at(state, SECTION_MACHINE);
}

// Steps from header to header: a 16-bit id, then the 32-bit payload length at offset 2, both
// big-endian. from must be the start of a section, or payload bytes would be taken for a header.
// state.size() means not found.
size_t test_section_at(std::vector<uint8_t> const &state, uint16_t id, size_t from)
{
	size_t pos = from;
	while (pos + SECTION_HEADER_SIZE <= state.size()) {
		if (read_be_16(&state[pos]) == id) {
			return pos;
		}
		pos += SECTION_HEADER_SIZE + read_be_32(&state[pos + 2]);
	}
	return state.size();
}

// Makes each kind of state request and expects the machine to refuse it with one message on
// stderr. run_frame must run the machine far enough to take up a pending request.
void test_expect_no_states(system_header *sys, char const *name, void (*run_frame)(void *), void *data)
{
	std::string message = std::string("The ") + name + " keeps no save states";
	struct step {
		char const *what;
		uint8_t     save_request, load_request;
	};
	// Each request in turn, then the event log's, which is not a slot.
	step const steps[] = {
		{"serialize", 0, 0}, {"deserialize", 0, 0}, {"load_state", 0, 0},
		{"slot save request", 3, 0}, {"slot load request", 0, 3}, {"event-log request", EVENTLOG_SLOT + 1, 0},
	};
	ASSERT_NE(sys->serialize, nullptr);
	ASSERT_NE(sys->deserialize, nullptr);
	ASSERT_NE(sys->load_state, nullptr);
	for (step const &s : steps) {
		SCOPED_TRACE(s.what);
		// A section with a one-byte payload, so that the data has the form of a state.
		std::vector<uint8_t> junk = {0, SECTION_68000, 0, 0, 0, 1, 0};
		testing::internal::CaptureStderr();
		if (!strcmp(s.what, "serialize")) {
			// Starts nonzero so that the check below shows serialize cleared it.
			size_t size = 7;
			EXPECT_EQ(sys->serialize(sys, &size), nullptr);
			EXPECT_EQ(size, 0u);
		} else if (!strcmp(s.what, "deserialize")) {
			sys->deserialize(sys, junk.data(), junk.size());
		} else if (!strcmp(s.what, "load_state")) {
			EXPECT_EQ(sys->load_state(sys, 0), 0);
		} else {
			sys->save_state_request = s.save_request;
			sys->load_state_request = s.load_request;
			run_frame(data);
			EXPECT_EQ(sys->load_state_request, 0);
			if (s.save_request != EVENTLOG_SLOT + 1) {
				EXPECT_EQ(sys->save_state_request, 0);
			}
			// Cleared here because the event-log request is allowed to stay set, and must not
			// outlast its step.
			sys->save_state_request = 0;
		}
		std::string err = testing::internal::GetCapturedStderr();
		size_t want = s.save_request == EVENTLOG_SLOT + 1 ? 0 : 1;
		EXPECT_EQ(count_of(err, message), want) << err;
		// The first count wants the machine's own name in the message; this one finds a refusal
		// under any name, so an extra one shows up.
		EXPECT_EQ(count_of(err, "keeps no save states"), want) << err;
	}
}
