// The headless host's outputs against the game's own saves, the files a
// failed or interrupted run leaves, and what it says when it cannot write:
// outputs that are a save file refused once the game has loaded, a file
// another process made while an output was being opened never removed (and
// the one window where it is), a signal during the load, just after the
// emptying or while an output's open or write waits, --help that cannot be
// written, and the core's lines of a failed run given --log. Runs that must
// be caught between two system calls are held there with ptrace.
// Component: core tests (headless host).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/test_support.h"
#include "headless_run.h"

namespace {

// ---- holding a run between two system calls ------------------------------------------

// A system call of the traced host as it enters or leaves the kernel.
struct traced_call {
	long        number;
	bool        entering;
	long        result;   // when leaving
	uint64_t    args[4];
	std::string path;     // for openat and newfstatat: the name it opens or looks at
};

std::string read_child_string(pid_t pid, uint64_t at)
{
	std::string text;
	while (text.size() < 4096) {
		errno = 0;
		long word = ptrace(PTRACE_PEEKDATA, pid, (void *)(at + text.size()), nullptr);
		if (errno) {
			break;
		}
		char bytes[sizeof(word)];
		memcpy(bytes, &word, sizeof(word));
		for (char b : bytes) {
			if (!b) {
				return text;
			}
			text.push_back(b);
		}
	}
	return text;
}

// Runs the headless host with `args`, its standard output and error to
// `out`, stopping it at each of its main thread's system calls until
// `at_call` returns true; then `held` is called with its process id while
// it is still stopped there, and it runs on untraced (a signal `held` sends
// arrives as soon as it runs again, never later). Bounded: two minutes in all, then it is killed.
// Its status as a shell tells it (128 and the signal for one a signal
// ended), -1 when it was killed for its time or could not be traced.
int run_traced(std::vector<std::string> const &args, std::string const &out,
               std::function<bool(traced_call const &)> const &at_call, std::function<void(pid_t)> const &held)
{
	std::vector<std::string> argv = {KORVANE_HEADLESS_PATH};
	argv.insert(argv.end(), args.begin(), args.end());
	pid_t pid = fork();
	if (pid == 0) {
		int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		dup2(fd, STDOUT_FILENO);
		dup2(fd, STDERR_FILENO);
		for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
			signal(sig, SIG_DFL);
		}
		std::vector<char *> raw;
		for (std::string const &a : argv) {
			raw.push_back((char *)a.c_str());
		}
		raw.push_back(nullptr);
		if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
			_exit(126);
		}
		raise(SIGSTOP);
		execv(raw[0], raw.data());
		_exit(127);
	}
	if (pid < 0) {
		return -1;
	}
	int status = 0;
	if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
		return -1;
	}
	ptrace(PTRACE_SETOPTIONS, pid, nullptr, (void *)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
	time_t const start = time(nullptr);
	bool tracing = true, execed = false;
	int  inject = 0;
	while (time(nullptr) - start < 120) {
		if (tracing) {
			ptrace(PTRACE_SYSCALL, pid, nullptr, (void *)(long)inject);
		}
		inject = 0;
		pid_t got = waitpid(pid, &status, tracing ? 0 : WNOHANG);
		if (got == 0) {
			usleep(1000);
			continue;
		}
		if (got != pid) {
			break;
		}
		if (WIFEXITED(status)) {
			return WEXITSTATUS(status);
		}
		if (WIFSIGNALED(status)) {
			return 128 + WTERMSIG(status);
		}
		if (!WIFSTOPPED(status)) {
			continue;
		}
		int sig = WSTOPSIG(status);
		if (sig != (SIGTRAP | 0x80)) {
			// The trap that follows exec is the tracer's, not the host's.
			inject = sig == SIGTRAP && !execed ? 0 : sig;
			execed |= sig == SIGTRAP;
			continue;
		}
		user_regs_struct regs;
		ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
		traced_call call;
		call.number   = (long)regs.orig_rax;
		call.entering = (long)regs.rax == -ENOSYS;
		call.result   = (long)regs.rax;
		call.args[0]  = regs.rdi;
		call.args[1]  = regs.rsi;
		call.args[2]  = regs.rdx;
		call.args[3]  = regs.r10;
		if (call.number == SYS_openat || call.number == SYS_newfstatat) {
			call.path = read_child_string(pid, regs.rsi);
		}
		if (at_call(call)) {
			held(pid);
			ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
			tracing = false;
		}
	}
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	return -1;
}

bool ends_with(std::string const &text, std::string const &end)
{
	return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Starts the host with `args`, its standard output the descriptor `out` and
// its standard error the file `err`, the stop signals as a shell leaves
// them and then `in_child` run in the child before the host starts (a
// disposition or a limit its parent gives it); its process id, or -1.
pid_t spawn_headless(std::vector<std::string> const &args, int out, std::string const &err,
                     std::function<void()> const &in_child = nullptr)
{
	std::vector<std::string> argv = {KORVANE_HEADLESS_PATH};
	argv.insert(argv.end(), args.begin(), args.end());
	std::vector<char *> raw;
	for (std::string const &a : argv) {
		raw.push_back((char *)a.c_str());
	}
	raw.push_back(nullptr);
	fflush(nullptr);   // nothing buffered here is written twice by the child
	pid_t pid = fork();
	if (pid == 0) {
		int said = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (said < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(said, STDERR_FILENO) < 0) {
			_exit(127);
		}
		for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
			signal(sig, SIG_DFL);
		}
		if (in_child) {
			in_child();
		}
		execv(raw[0], raw.data());
		_exit(127);
	}
	return pid;
}

// The reading end of the FIFO `path`, opened before the host opens its
// writing end (which waits for a reader), its pipe a single page: the host's
// writes wait after a few kilobytes, and one that waits for room for all its
// bytes waits until the reader has emptied that page. -1 when it cannot be
// opened.
int open_fifo_reader(std::string const &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd >= 0) {
		fcntl(fd, F_SETPIPE_SZ, 4096);
	}
	return fd;
}

// Reads `fd`, whose writer is open, to its end: `piece` bytes at a time,
// `pause_us` between two reads. Bounded: what came when a minute ran out,
// with a failure.
std::vector<uint8_t> read_paced(int fd, size_t piece, useconds_t pause_us)
{
	std::vector<uint8_t> got;
	time_t const         start = time(nullptr);
	while (time(nullptr) - start < 60) {
		pollfd in = {fd, POLLIN, 0};
		if (poll(&in, 1, 100) <= 0) {
			continue;
		}
		uint8_t chunk[4096];
		ssize_t n = read(fd, chunk, std::min(piece, sizeof(chunk)));
		if (n == 0) {
			return got;   // the host closed its end
		}
		if (n < 0) {
			if (errno == EAGAIN || errno == EINTR) {
				continue;
			}
			break;
		}
		got.insert(got.end(), chunk, chunk + n);
		usleep(pause_us);
	}
	ADD_FAILURE() << "the FIFO did not end within a minute";
	return got;
}

// The audio frames the closing summary of a run counts ("ran N frames: N
// presented, M audio frames at ..."); -1 when it said none.
long audio_frames_said(std::string const &said)
{
	size_t at = said.find(" presented, ");
	return at == std::string::npos ? -1 : strtol(said.c_str() + at + 12, nullptr, 10);
}

// The test machine's WAVE of `frames` frames, written to a file: what a
// stream of the same run must carry after its header.
std::vector<uint8_t> reference_wave(std::string const &dir, std::string const &cart, int frames)
{
	run_result r = run_headless("--test-machine -n " + std::to_string(frames) + " --wav " + dir + "/ref.wav " + cart);
	EXPECT_EQ(r.status, 0) << r.err;
	return test_read_file(dir + "/ref.wav");
}

// `got` is a whole streamed WAVE of `audio_frames` frames: its header, then
// the first samples of `reference`, none lost, none twice.
void expect_whole_wave(std::vector<uint8_t> const &got, long audio_frames, std::vector<uint8_t> const &reference)
{
	ASSERT_GT(audio_frames, 0);
	ASSERT_GE(reference.size(), 44 + 4 * (size_t)audio_frames) << "the reference run is too short";
	ASSERT_EQ(got.size(), 44 + 4 * (size_t)audio_frames) << "bytes lost";
	EXPECT_EQ(memcmp(got.data(), "RIFF", 4), 0);
	EXPECT_TRUE(std::equal(got.begin() + 44, got.end(), reference.begin() + 44)) << "the samples differ";
}

} // namespace

// Every save file of the loaded game counts among the files the outputs are
// compared with, by the file a name leads to: an output that is one, by name
// or through a link, or a picture name a save leads to, is refused once the
// game has loaded, with status 2 and every file as it was. And a link that
// leads nowhere to a picture's name is that picture. Before, the hash lines
// or the sound went into the save and the next run set it aside as
// wrong-size: the save was lost.
TEST(HeadlessOutputs, AnOutputThatIsASaveFileIsRefusedAndEveryFileStays)
{
	std::string const save = "@sv/game/save-ram.sav";
	struct { std::string args, says; bool save_there = true; } const cases[] = {
		{"--hash " + save, "--hash " + save + " is the game's save file " + save + ", which it would overwrite"},
		{"--wav " + save, "--wav " + save + " is the game's save file " + save + ", which it would overwrite"},
		{"--log " + save, "--log " + save + " is the game's save file " + save + ", which it would overwrite"},
		{"--hash @to_save.txt",
		 "--hash @to_save.txt is the game's save file " + save + ", which it would overwrite"},
		// Not there yet: the output's open made the file the save would be.
		{"--hash " + save, "--hash " + save + " is the game's save file " + save + ", which it would overwrite",
		 false},
		{"--hash @h.txt --png @p_", "--hash and --png name one file, @h.txt"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.args + (c.save_there ? "" : " (no save yet)"));
		std::string dir  = test_temp_dir();
		std::string cart = write_save_ram_cartridge(dir);
		ASSERT_EQ(mkdir((dir + "/sv").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((dir + "/sv/game").c_str(), 0755), 0);
		std::vector<uint8_t> kept = test_pattern(0x2000, 7);
		if (c.save_there) {
			ASSERT_TRUE(test_write_file(dir + "/sv/game/save-ram.sav", kept.data(), kept.size()));
		}
		ASSERT_EQ(symlink("sv/game/save-ram.sav", (dir + "/to_save.txt").c_str()), 0);
		ASSERT_EQ(symlink("p_00000.png", (dir + "/h.txt").c_str()), 0);   // p_00000.png is not there
		auto before = tree_state(dir, false);
		run_result r = run_headless(in_dir("-n 60 --save-dir @sv " + c.args + " ", dir) + cart);
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_EQ(count_of(r.err, "korvane_headless: "), 1u) << r.err;
		EXPECT_NE(r.err.find("korvane_headless: " + in_dir(c.says, dir) + "\n"), std::string::npos) << r.err;
		EXPECT_EQ(tree_state(dir, false), before);
	}
}

// The outputs are compared with the file the saves themselves read and
// write, however its name is spelt: a link's text that ends in '/', "/."
// or "//" (which the saves follow to the file without them), a chain that
// ends so, one that leads nowhere; and a save's temporary files, which the
// saves' sweep would remove. A refused run changes nothing: a save of the
// wrong size stays at its name and nothing says that the game starts.
// Before, the first ran with status 0 and the hash lines or the sound went
// into the save, the temporary file was swept away, and the file of the
// wrong size was set aside before the refusal.
TEST(HeadlessOutputs, EveryNameOfASaveIsComparedAndARefusedRunChangesNothing)
{
	std::string const save = "@sv/game/save-ram.sav", temp = save + ".77.tmp";
	std::string const tagged = save + ".4242.0123456789abcdef.tmp";
	struct {
		std::string args;
		std::string link, hop;   // the save's link text ("": a file of its own), and the text of @hop
		size_t      save_size;   // of the save when it is a file; of @out.bin when a link leads there
		bool        out_there;   // @out.bin is there
		std::string says;        // after "korvane_headless: "
	} const cases[] = {
		{"--hash @out.bin", "../../out.bin/", "", 0x2000, true, "--hash @out.bin is the game's save file " + save},
		{"--wav @out.bin", "../../out.bin/.", "", 0x2000, true, "--wav @out.bin is the game's save file " + save},
		{"--log @out.bin", "../../out.bin//", "", 0x2000, true, "--log @out.bin is the game's save file " + save},
		{"--hash @out.bin", "../../hop", "out.bin/", 0x2000, true, "--hash @out.bin is the game's save file " + save},
		{"--hash @out.bin", "../../out.bin/", "", 0, false, "--hash @out.bin is the game's save file " + save},
		{"--hash @out.bin", "../../out.bin", "", 100, true, "--hash @out.bin is the game's save file " + save},
		{"--hash " + save, "", "", 100, false, "--hash " + save + " is the game's save file " + save},
		{"--hash " + temp, "", "", 0x2000, false,
		 "--hash " + temp + " is a temporary file of the game's save file " + save},
		{"--wav " + tagged, "", "", 0x2000, false,
		 "--wav " + tagged + " is a temporary file of the game's save file " + save},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.args + " " + c.link);
		std::string dir  = test_temp_dir();
		std::string cart = write_save_ram_cartridge(dir);
		ASSERT_EQ(mkdir((dir + "/sv").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((dir + "/sv/game").c_str(), 0755), 0);
		std::vector<uint8_t> const kept = test_pattern(c.save_size, 7);
		std::string const at_save = in_dir(save, dir);
		if (c.link.empty()) {
			ASSERT_TRUE(test_write_file(at_save, kept.data(), kept.size()));
		} else {
			ASSERT_EQ(symlink(c.link.c_str(), at_save.c_str()), 0);
		}
		if (!c.hop.empty()) {
			ASSERT_EQ(symlink(c.hop.c_str(), (dir + "/hop").c_str()), 0);
		}
		if (c.out_there) {
			ASSERT_TRUE(test_write_file(dir + "/out.bin", kept.data(), kept.size()));
		}
		// Leftovers of ended writers too, which a run that plays would sweep.
		for (std::string const &t : {temp, tagged}) {
			ASSERT_TRUE(test_write_file(in_dir(t, dir), "left", 4));
		}
		auto before = tree_state(dir, false);
		run_result r = run_headless(in_dir("-n 60 --save-dir @sv " + c.args + " ", dir) + cart);
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_EQ(count_of(r.err, "korvane_headless: "), 1u) << r.err;
		EXPECT_EQ(count_of(r.err, "korvane_headless: " + in_dir(c.says, dir) + ", which "), 1u) << r.err;
		EXPECT_EQ(r.err.find("starts"), std::string::npos) << r.err;
		EXPECT_EQ(r.err.find("Saved"), std::string::npos) << r.err;
		EXPECT_EQ(tree_state(dir, false), before);
	}
}

// A run that ends before its first frame, by a signal during the load or
// by a refusal once the game has loaded, writes no save and makes no save
// file: no blank save where none was, a file of the wrong size stays at its
// name, and nothing lands at the name of an output there. Before, the
// unload after a signal wrote a fresh 8 KiB save ("Saved SRAM"), also
// where the wrong-size file had just been set aside, or over the output.
TEST(HeadlessOutputs, ARunThatEndsBeforeItsFirstFrameWritesNoSave)
{
	std::string const save = "@sv/game/save-ram.sav";
	struct {
		char const *name;
		bool        signalled;   // else refused: --wav is the save
		size_t      save_size;   // 0: none there
		std::string hash;
	} const cases[] = {
		{"a signal, no save yet", true, 0, "@new.txt"},
		{"a signal, a save of the wrong size", true, 100, "@new.txt"},
		{"a signal, the hash at the save's name", true, 0, save},
		{"a refusal, a save of the wrong size", false, 100, "@new.txt"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string dir  = test_temp_dir();
		std::string cart = write_save_ram_cartridge(dir);
		ASSERT_EQ(mkdir((dir + "/sv").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((dir + "/sv/game").c_str(), 0755), 0);
		if (c.save_size) {
			std::vector<uint8_t> const kept = test_pattern(c.save_size, 3);
			ASSERT_TRUE(test_write_file(in_dir(save, dir), kept.data(), kept.size()));
		}
		std::map<std::string, std::string> before = tree_state(dir, false);
		std::string const hash = in_dir(c.hash, dir), out = test_temp_dir() + "/err";
		std::vector<std::string> args = {"-n", "100000000", "--save-dir", dir + "/sv", "--hash", hash};
		if (!c.signalled) {
			args.insert(args.end(), {"--wav", in_dir(save, dir)});
		}
		args.push_back(cart);
		bool outputs_open = false;
		int status = run_traced(
			args, out,
			[&](traced_call const &call) {
				// The image opened by the core, once the outputs are open.
				outputs_open |= call.number == SYS_openat && call.path == hash;
				return outputs_open && call.number == SYS_openat && call.entering && call.path == cart;
			},
			[&](pid_t pid) {
				if (c.signalled) {
					kill(pid, SIGTERM);
				}
			});
		std::string said = test_read_text(out);
		EXPECT_EQ(status, c.signalled ? 128 + SIGTERM : 2) << said;
		EXPECT_EQ(tree_state(dir, false), before) << said;
		for (char const *word : {"Saved", "starts", "kept as"}) {
			EXPECT_EQ(said.find(word), std::string::npos) << word << ": " << said;
		}
	}
}

// A save collision is said once the image has loaded, after what the core
// said of the load and before the first frame, and the help says so. Before,
// it counted it among what is said before anything runs.
TEST(HeadlessOutputs, TheHelpSaysWhenASaveCollisionIsSaid)
{
	std::string dir  = test_temp_dir();
	std::string cart = write_save_ram_cartridge(dir);
	ASSERT_EQ(mkdir((dir + "/sv").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((dir + "/sv/game").c_str(), 0755), 0);
	run_result r = run_headless(in_dir("-n 60 --save-dir @sv --hash @sv/game/save-ram.sav ", dir) + cart);
	ASSERT_EQ(r.status, 2) << r.err;
	size_t loaded = r.err.find("SHA1: "), refused = r.err.find("korvane_headless: ");
	ASSERT_NE(loaded, std::string::npos) << r.err;
	EXPECT_LT(loaded, refused) << r.err;
	std::string help = flat_text(run_headless("--help").out);
	std::string two  = help.substr(help.find("2 for a usage error"));
	EXPECT_EQ(two.substr(0, two.find("before anything runs")).find("save of the game"), std::string::npos) << two;
	EXPECT_NE(two.find("a save of the game, said in one line once the image has loaded, before the first frame"),
	          std::string::npos)
		<< two;
}

// A save behind the user's link that leads nowhere is the file it would
// make, and a picture or a dump the run would write there is refused too.
TEST(HeadlessOutputs, ASaveLinkThatLeadsToAPictureOrADumpIsRefused)
{
	struct { std::string args, leads_to, says; } const cases[] = {
		{"--png @p_", "../../p_00003.png", "--png @p_00003.png is the game's save file @sv/game/save-ram.sav, "
		                                  "which it would overwrite"},
		{"--dump @m_", "../../m_vram.bin", "--dump @m_vram.bin is the game's save file @sv/game/save-ram.sav, "
		                                  "which it would overwrite"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.args);
		std::string dir  = test_temp_dir();
		std::string cart = write_save_ram_cartridge(dir);
		ASSERT_EQ(mkdir((dir + "/sv").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((dir + "/sv/game").c_str(), 0755), 0);
		ASSERT_EQ(symlink(c.leads_to.c_str(), (dir + "/sv/game/save-ram.sav").c_str()), 0);
		auto before = tree_state(dir, false);
		run_result r = run_headless(in_dir("-n 10 --save-dir @sv " + c.args + " ", dir) + cart);
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_NE(r.err.find("korvane_headless: " + in_dir(c.says, dir) + "\n"), std::string::npos) << r.err;
		EXPECT_EQ(tree_state(dir, false), before);
	}
}

// Only a file the run's own open created is removed when the run fails: a
// file that another process puts at the end of an output's link that led
// nowhere, while the host opens it, is kept. The host is held just after
// its first look at the name finds nothing. Before, the second open took
// that file for the run's and the failed load removed it.
TEST(HeadlessOutputs, AFailedRunRemovesOnlyAFileItsOwnOpenMade)
{
	std::string dir = test_temp_dir();
	ASSERT_EQ(symlink("t.txt", (dir + "/l.txt").c_str()), 0);   // t.txt is not there
	std::string const theirs = dir + "/t.txt";
	bool put = false;
	int status = run_traced(
		{"-n", "2", "--hash", dir + "/l.txt", dir + "/gmae.md"}, dir + "/err",
		[&](traced_call const &c) {
			if (c.number != SYS_openat || c.entering || c.result != -ENOENT || !ends_with(c.path, "/l.txt")) {
				return false;
			}
			put = test_write_file(theirs, "theirs\n", 7);
			return true;
		},
		[](pid_t) {});
	std::string said = test_read_text(dir + "/err");
	ASSERT_TRUE(put);
	EXPECT_EQ(status, 1) << said;
	EXPECT_EQ(test_read_text(theirs), "theirs\n") << said;
	EXPECT_EQ(test_link_of(dir + "/l.txt"), "t.txt");
}

// The system removes a file only by its name: one that another process
// renames over the run's own file between the run's last look at it and its
// removal is removed in its place, as docs/headless.md says. The host is
// held just after that look. Before, the README said that every file another
// process put there stays.
TEST(HeadlessOutputs, AFileRenamedOverTheRunsOwnJustBeforeItsRemovalGoesAsTheDocsSay)
{
	std::string dir = test_temp_dir();
	std::string const made = dir + "/new.txt", theirs = dir + "/theirs.txt";
	ASSERT_TRUE(test_write_file(theirs, "theirs\n", 7));
	bool renamed = false;
	int status = run_traced(
		{"-n", "2", "--hash", made, dir + "/gmae.md"}, dir + "/err",   // gmae.md is not there
		[&](traced_call const &c) {
			// The look before the removal: the name leads to the run's file.
			if (c.number != SYS_newfstatat || c.entering || c.result != 0 || !(c.args[3] & AT_SYMLINK_NOFOLLOW)
			    || c.path != made) {
				return false;
			}
			renamed = rename(theirs.c_str(), made.c_str()) == 0;
			return true;
		},
		[](pid_t) {});
	ASSERT_TRUE(renamed);
	EXPECT_EQ(status, 1) << test_read_text(dir + "/err");
	EXPECT_EQ(test_inode_of(made), 0u) << "the file renamed there stayed";
	std::string docs = flat_text(docs_text("headless.md"));
	EXPECT_NE(docs.find("one that another process renames over the run's own file between that last look and "
	                    "the removal is removed in its place"),
	          std::string::npos);
}

// SIGINT, SIGTERM and SIGHUP are caught before any output is opened. One
// during the load ends the run as a failed run ends, every output as it
// was and none made, and then by that signal; one once the outputs are
// emptied ends it through its own ending: the WAVE file whole with its
// header. Before, the signal's default action ended the host at once,
// leaving the new outputs behind as empty files and a WAVE file of 0 bytes.
TEST(HeadlessOutputs, ASignalBeforeTheFirstFrameLeavesTheOutputsWholeAndEndsByIt)
{
	struct { int sig; bool after_emptying; } const cases[] = {
		{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false},
		{SIGINT, true},  {SIGTERM, true},  {SIGHUP, true},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.after_emptying ? " after the emptying" : " during the load"));
		std::string dir  = test_temp_dir();
		std::string cart = write_save_ram_cartridge(dir);
		ASSERT_TRUE(test_write_file(dir + "/old.log", "kept\n", 5));
		std::map<std::string, std::string> before = tree_state(dir, false);
		std::string const out = test_temp_dir() + "/err";
		bool outputs_open = false;
		int status = run_traced(
			{"-n", "100000000", "--hash", dir + "/new.txt", "--wav", dir + "/new.wav", "--log", dir + "/old.log", cart},
			out,
			[&](traced_call const &call) {
				if (c.after_emptying) {
					return call.number == SYS_ftruncate && !call.entering;
				}
				// The image opened by the core, once the outputs are open.
				outputs_open |= call.number == SYS_openat && ends_with(call.path, "/old.log");
				return outputs_open && call.number == SYS_openat && call.entering && call.path == cart;
			},
			[&](pid_t pid) { kill(pid, c.sig); });
		std::string said = test_read_text(out);
		EXPECT_EQ(status, 128 + c.sig) << said;
		if (!c.after_emptying) {
			EXPECT_EQ(tree_state(dir, false), before) << said;
			continue;
		}
		std::vector<uint8_t> wav = test_read_file(dir + "/new.wav");
		ASSERT_GE(wav.size(), 44u) << said;
		EXPECT_EQ(le32(wav, 40), wav.size() - 44) << "the WAVE header was not finished";
		EXPECT_EQ(le32(wav, 24), 53267u);
		EXPECT_NE(said.find("korvane_headless: interrupted at frame "), std::string::npos) << said;
	}
}

// A FIFO that no reader opens holds the open of an output. SIGINT, SIGTERM
// and SIGHUP end such a run as one before the first frame: the line said,
// every output as it was and none made (those opened before it removed
// again), then by the signal. Before, the signal restarted the open and the
// run waited on for a reader.
TEST(HeadlessOutputs, ASignalEndsARunWaitingToOpenAnOutput)
{
	for (std::string const option : {"--hash", "--wav", "--log"}) {
		for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
			SCOPED_TRACE(option + " " + strsignal(sig));
			std::string dir  = test_temp_dir();
			std::string cart = write_save_ram_cartridge(dir);
			ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
			// Opened in this order: those before the FIFO are made.
			std::vector<std::string> args = {KORVANE_HEADLESS_PATH, "-n", "2"};
			for (std::string const o : {"--hash", "--wav", "--log"}) {
				args.insert(args.end(), {o, dir + (o == option ? "/fifo" : "/new." + o.substr(2))});
			}
			args.push_back(cart);
			auto before = tree_state(dir, false);
			std::string const err = test_temp_dir() + "/err";
			pid_t pid = test_spawn(args, err);
			ASSERT_GE(pid, 0);
			bool blocked = wait_until_blocked_in(pid, SYS_openat);
			kill(pid, sig);
			int status = test_wait_bounded(pid, 5);
			std::string said = test_read_text(err);
			ASSERT_TRUE(blocked) << said;
			EXPECT_EQ(status, 128 + sig) << said;
			EXPECT_EQ(said, "korvane_headless: interrupted before the first frame\n");
			EXPECT_EQ(tree_state(dir, false), before);
		}
	}
}

// A stop signal also ends a run that waits on a write, through its own
// ending as far as the outputs let it: the output that took no more bytes
// said once, the saves written, then by the signal; and --help whose text
// waits. Before, the signal restarted the write and the run waited on for
// its reader.
TEST(HeadlessOutputs, ASignalEndsARunWhoseOutputTakesNoMoreBytes)
{
	enum { FIFO_UNREAD, PIPE_UNREAD, PIPE_FULL };
	struct { char const *what; int kind, sig; std::vector<std::string> args; std::string name; } const cases[] = {
		{"--wav into a FIFO whose reader does not read", FIFO_UNREAD, SIGTERM, {"--wav", "@fifo"}, "@fifo"},
		{"--hash - into a pipe whose reader does not read", PIPE_UNREAD, SIGINT, {"--hash", "-"}, "standard output"},
		{"--help into a full pipe", PIPE_FULL, SIGHUP, {}, ""},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.what);
		std::string dir  = test_temp_dir();
		std::string cart = write_save_ram_cartridge(dir);
		std::string const saves = dir + "/sv", err = test_temp_dir() + "/err";
		ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
		// ends[1] is the host's standard output, ends[0] a reader that
		// never reads.
		int ends[2] = {-1, -1};
		if (c.kind == FIFO_UNREAD) {
			ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
			ends[0] = open((dir + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
			ends[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
		} else {
			ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
			fcntl(ends[1], F_SETPIPE_SZ, 4096);   // full in a few frames
		}
		ASSERT_GE(ends[0], 0);
		ASSERT_GE(ends[1], 0);
		if (c.kind == PIPE_FULL) {
			fcntl(ends[1], F_SETFL, O_NONBLOCK);
			char page[4096] = {};
			while (write(ends[1], page, sizeof(page)) > 0) {
			}
			fcntl(ends[1], F_SETFL, 0);
		}
		std::vector<std::string> args = {"--help"};
		if (c.kind != PIPE_FULL) {
			args = {"-n", "100000", "--save-dir", saves};
			for (std::string const &a : c.args) {
				args.push_back(in_dir(a, dir));
			}
			args.push_back(cart);
		}
		pid_t pid = spawn_headless(args, ends[1], err);
		ASSERT_GE(pid, 0);
		bool blocked = wait_until_blocked_in(pid, SYS_write);
		kill(pid, c.sig);
		int status = test_wait_bounded(pid, 5);
		close(ends[0]);
		close(ends[1]);
		std::string said = test_read_text(err);
		ASSERT_TRUE(blocked) << said;
		EXPECT_EQ(status, 128 + c.sig) << said;
		if (c.kind == PIPE_FULL) {
			EXPECT_EQ(said, "");
			continue;
		}
		EXPECT_EQ(count_of(said, "cannot write"), 1u) << said;
		EXPECT_NE(said.find("korvane_headless: cannot write " + in_dir(c.name, dir)
		                    + ": it took no more bytes after the run was interrupted\n"),
		          std::string::npos)
			<< said;
		EXPECT_NE(said.find("korvane_headless: interrupted at frame "), std::string::npos) << said;
		std::vector<uint8_t> saved = test_read_file(saves + "/game/save-ram.sav");
		EXPECT_EQ(saved.size(), 0x2000u) << said;
		EXPECT_TRUE(!saved.empty() && saved[0] == 0x5A);
	}
}

// After a stop signal, a write goes on while its reader takes bytes: a
// reader that reads slowly gets every byte of the WAVE, and the run ends by
// the signal without a failure. One reader takes a page every 0.1 s; the
// other takes 256 bytes at a time and empties the page in 1.6 s, so that
// only the pipe's shrinking queue shows it reading to a write that waits
// for room. Where the host can make no timer (no signal may be queued), the
// writes after the stop wait in poll and the same holds. Before, a write
// that waited 50 ms after the signal was cut, and the WAVE lost its end.
TEST(HeadlessOutputs, AReaderThatStillReadsAfterAStopSignalGetsEveryByte)
{
	struct { char const *what; int sig; size_t piece; bool timer; } const cases[] = {
		{"a page every 0.1 s", SIGTERM, 4096, true},
		{"256 bytes every 0.1 s", SIGINT, 256, true},
		{"a page every 0.1 s, no timer", SIGHUP, 4096, false},
		{"256 bytes every 0.1 s, no timer", SIGTERM, 256, false},
	};
	std::string dir  = test_temp_dir();
	std::string cart = write_save_ram_cartridge(dir);
	std::vector<uint8_t> const reference = reference_wave(dir, cart, 60);
	for (auto const &c : cases) {
		SCOPED_TRACE(std::string(c.what) + ", " + strsignal(c.sig));
		std::string const fifo = test_temp_dir() + "/fifo", err = test_temp_dir() + "/err";
		ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
		int reader = open_fifo_reader(fifo);
		ASSERT_GE(reader, 0);
		int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
		pid_t pid = spawn_headless({"--test-machine", "-n", "100000", "--wav", fifo, cart}, quiet, err, [&] {
			if (!c.timer) {
				struct rlimit none = {0, 0};
				setrlimit(RLIMIT_SIGPENDING, &none);
			}
		});
		close(quiet);
		ASSERT_GE(pid, 0);
		bool blocked = wait_until_blocked_in(pid, SYS_write);
		kill(pid, c.sig);
		std::vector<uint8_t> got = read_paced(reader, c.piece, 100000);
		close(reader);
		int status = test_wait_bounded(pid, 10);
		std::string said = test_read_text(err);
		ASSERT_TRUE(blocked) << said;
		EXPECT_EQ(status, 128 + c.sig) << said;
		EXPECT_EQ(count_of(said, "cannot write"), 0u) << said;
		EXPECT_NE(said.find("korvane_headless: interrupted at frame "), std::string::npos) << said;
		expect_whole_wave(got, audio_frames_said(said), reference);
	}
}

// Only SIGINT, SIGTERM and SIGHUP are caught: every other signal keeps what
// the host was started with. SIGALRM, as `timeout -s ALRM` sends it, ends
// the host by its default action, even while a write waits; SIGALRM ignored
// by the parent, and the signals whose default is to be ignored, sent again
// and again while a write waits for its reader, change nothing: the WAVE
// whole, no failure, status 0. Before, the host caught SIGALRM from its
// start: the first run played to its last frame, and a SIGALRM cut the
// waiting write ("cannot write ...: Interrupted system call", status 1).
TEST(HeadlessOutputs, OtherSignalsKeepWhatTheHostWasStartedWith)
{
	struct { int sig; bool ignored, ends; } const cases[] = {
		{SIGALRM, false, true},
		{SIGALRM, true, false},
		{SIGCHLD, false, false},
		{SIGWINCH, false, false},
		{SIGURG, false, false},
	};
	std::string dir  = test_temp_dir();
	std::string cart = write_save_ram_cartridge(dir);
	std::vector<uint8_t> const reference = reference_wave(dir, cart, 30);
	for (auto const &c : cases) {
		SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.ignored ? ", ignored by the parent" : ""));
		std::string const fifo = test_temp_dir() + "/fifo", err = test_temp_dir() + "/err";
		ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
		int reader = open_fifo_reader(fifo);
		ASSERT_GE(reader, 0);
		int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
		pid_t pid = spawn_headless({"--test-machine", "-n", "30", "--wav", fifo, cart}, quiet, err,
		                           [&] { signal(c.sig, c.ignored ? SIG_IGN : SIG_DFL); });
		close(quiet);
		ASSERT_GE(pid, 0);
		bool blocked = wait_until_blocked_in(pid, SYS_write);
		for (int i = 0; i < 20; i++) {
			kill(pid, c.sig);
			usleep(5000);
		}
		std::vector<uint8_t> got = read_paced(reader, 4096, 0);
		close(reader);
		int status = test_wait_bounded(pid, 10);
		std::string said = test_read_text(err);
		ASSERT_TRUE(blocked) << said;
		if (c.ends) {
			EXPECT_EQ(status, 128 + c.sig) << said;
			EXPECT_EQ(said.find("\nran "), std::string::npos) << "the run went on to its ending: " << said;
			continue;
		}
		EXPECT_EQ(status, 0) << said;
		EXPECT_EQ(count_of(said, "korvane_headless:"), 0u) << said;
		expect_whole_wave(got, audio_frames_said(said), reference);
		EXPECT_EQ(got.size(), reference.size());
	}
}

// --help whose text cannot be written (a full disk, standard output closed)
// ends with status 1 and one line on standard error, as other command-line
// tools do. Before, it ended with 0 and the text was lost without a word.
TEST(HeadlessOutputs, HelpThatCannotBeWrittenFails)
{
	std::string dir = test_temp_dir();
	struct { char const *redirect, *says; } const cases[] = {
		{">/dev/full", "korvane_headless: cannot write standard output: No space left on device\n"},
		{">&-", "korvane_headless: cannot write standard output: Bad file descriptor\n"},
		{">" "/dev/null", ""},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.redirect);
		std::string cmd = std::string(KORVANE_TIMEOUT_PATH) + " -k 5 60 " + KORVANE_HEADLESS_PATH + " --help "
		                  + c.redirect + " 2>" + dir + "/err";
		int raw = std::system(cmd.c_str());
		ASSERT_TRUE(WIFEXITED(raw));
		EXPECT_EQ(WEXITSTATUS(raw), *c.says ? 1 : 0);
		EXPECT_EQ(test_read_text(dir + "/err"), c.says);
	}
}

// A run that fails before its first frame with --log, to a file or to
// standard output, says on standard error what the same run without a log
// says: the core's lines of the load (and of the unload) go there instead of
// nowhere, the log file is not made and standard output gets none of it.
// Before, they were dropped with the log; with --log - they went to
// standard output, and the load's reason came after the host's line.
TEST(HeadlessOutputs, AFailedRunWithALogKeepsWhatTheCoreSaid)
{
	std::string dir  = test_temp_dir();
	std::string cart = write_save_ram_cartridge(dir);
	ASSERT_EQ(mkdir((dir + "/sv").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((dir + "/sv/game").c_str(), 0755), 0);
	std::vector<uint8_t> zip(64, 0);
	memcpy(zip.data(), "PK\3\4", 4);   // an archive, which the core refuses with its reason
	ASSERT_TRUE(test_write_file(dir + "/bad.zip", zip.data(), zip.size()));
	struct { std::string args; } const cases[] = {
		{"@nosuch.md"},
		{"@bad.zip"},
		// Loaded, then refused: the core said what it found on the way.
		{"--save-dir @sv --hash @sv/game/save-ram.sav @game.md"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.args);
		run_result plain = run_headless("-n 2 " + in_dir(c.args, dir));
		EXPECT_NE(plain.status, 0);
		EXPECT_GE(count_of(plain.err, "\n"), 2u) << plain.err;
		for (std::string const &log : {dir + "/run.log", std::string("-")}) {
			SCOPED_TRACE("--log " + log);
			run_result logged = run_headless("-n 2 --log " + log + " " + in_dir(c.args, dir));
			EXPECT_EQ(logged.status, plain.status);
			EXPECT_EQ(logged.err, plain.err);
			EXPECT_EQ(logged.out, plain.out);
		}
		struct stat st;
		EXPECT_NE(stat((dir + "/run.log").c_str(), &st), 0) << "the log was made";
	}
}
