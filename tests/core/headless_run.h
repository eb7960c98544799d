// Running the headless host from the core suite's end-to-end tests, bounded
// in time, counting what it said, seeing it wait in a system call, the
// README's section on it, and the fixtures several of those tests share.
// Component: core tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/test_support.h"

struct run_result {
	int         status;   // exit status, -1 when it did not exit normally
	std::string out, err;
};

// Runs the host with arguments that the tests themselves write (no outside
// text). Bounded: a load that waited for ever would end here as a failure
// (124); the bound leaves room for a slow machine under the sanitizers.
// Standard output is appended to the file `out_file` when one is named, and
// then none is returned.
inline run_result run_headless(std::string const &args, std::string const &out_file = "")
{
	std::string dir = test_temp_dir();
	std::string cmd = std::string(KORVANE_TIMEOUT_PATH) + " -k 5 120 " + KORVANE_HEADLESS_PATH + " " + args
	                  + (out_file.empty() ? " >" + dir + "/out" : " >>" + out_file) + " 2>" + dir + "/err";
	int         raw = std::system(cmd.c_str());
	auto        out = test_read_file(dir + "/out");
	auto        err = test_read_file(dir + "/err");
	return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(out.begin(), out.end()),
	        std::string(err.begin(), err.end())};
}

// Waits until the main thread of `pid` sleeps in the system call `call`
// (SYS_openat, SYS_write), seen so three times 10 ms apart: an open that
// waits for a FIFO's reader, a write to a reader that does not read. False
// when a minute ran out first.
inline bool wait_until_blocked_in(pid_t pid, long call)
{
	std::string const at = "/proc/" + std::to_string(pid) + "/syscall";
	int seen = 0;
	for (int waited = 0; waited < 6000 && seen < 3; waited++) {
		usleep(10000);
		std::string now = test_read_text(at);   // "running", or the call's number and arguments
		bool in = !now.empty() && now[0] >= '0' && now[0] <= '9' && strtol(now.c_str(), nullptr, 10) == call;
		seen    = in ? seen + 1 : 0;
	}
	return seen == 3;
}

// The README's section on the headless host, from its heading to the next.
inline std::string readme_headless_section()
{
	std::string text = test_read_text(std::string(KORVANE_SOURCE_DIR) + "/README.md");
	size_t from = text.find("\n## Headless host\n");
	if (from == std::string::npos) {
		return "";
	}
	size_t to = text.find("\n## ", from + 1);
	return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The file docs/`name` (headless.md, saves.md): the exact rules that the
// README's short account points to.
inline std::string docs_text(char const *name)
{
	return test_read_text(std::string(KORVANE_SOURCE_DIR) + "/docs/" + name);
}

// `text` with each line end, and the indent of the line after it (a list
// item's), as one blank, for a phrase that the text may wrap.
inline std::string flat_text(std::string const &text)
{
	std::string flat;
	for (size_t at = 0; at < text.size(); at++) {
		if (text[at] != '\n') {
			flat += text[at];
			continue;
		}
		flat += ' ';
		while (at + 1 < text.size() && text[at + 1] == ' ') {
			at++;
		}
	}
	return flat;
}

// How many times `part` stands in `text`.
inline size_t count_of(std::string const &text, std::string const &part)
{
	size_t n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
		n++;
	}
	return n;
}

// `text` with each '@' standing for the folder `dir` and a slash.
inline std::string in_dir(std::string text, std::string const &dir)
{
	for (size_t i = text.find('@'); i != std::string::npos; i = text.find('@', i)) {
		text.replace(i, 1, dir + "/");
	}
	return text;
}

// The little-endian 32-bit word at `at` (a WAVE header's fields).
inline uint32_t le32(std::vector<uint8_t> const &d, size_t at)
{
	return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24;
}

// A Mega Drive cartridge with 8 KiB of save RAM on the odd bytes from
// 0x200001 (byte 0 of its save file), whose program writes 0x5A there and
// waits.
inline std::string write_save_ram_cartridge(std::string const &dir)
{
	std::vector<uint8_t> cart(0x20000, 0);
	memcpy(cart.data() + 0x100, "SEGA MEGA DRIVE ", 16);
	cart[6] = 0x02;   // reset at 0x200
	uint8_t const program[] = {0x13, 0xFC, 0x00, 0x5A, 0x00, 0x20, 0x00, 0x01,   // move.b #$5A, ($200001).l
	                           0x60, 0xFE};                                        // bra.s .
	memcpy(cart.data() + 0x200, program, sizeof(program));
	uint8_t const block[] = {'R', 'A', 0xF8, 0x20, 0x00, 0x20, 0x00, 0x01, 0x00, 0x20, 0x3F, 0xFF};
	memcpy(cart.data() + 0x1B0, block, sizeof(block));
	std::string path = dir + "/game.md";
	EXPECT_TRUE(test_write_file(path, cart.data(), cart.size()));
	return path;
}

// Every entry under `dir` (folders walked, links not followed), and the
// folder itself as ".", with its mode, its size and time of last change, and
// a file's bytes (as a hash) or a link's text: a run that must touch nothing
// leaves it all as it was. Without `folder_times` the folders' times are
// left out, for a run that makes a file and removes it again.
inline void tree_state(std::string const &dir, std::string const &as, bool folder_times,
                       std::map<std::string, std::string> *state)
{
	DIR *d = opendir(dir.c_str());
	for (dirent *e = d ? readdir(d) : nullptr; e; e = readdir(d)) {
		std::string const name = e->d_name, path = dir + "/" + name;
		struct stat st;
		if (name == ".." || (name == "." && !as.empty()) || lstat(path.c_str(), &st) != 0) {
			continue;
		}
		bool const timed = folder_times || !S_ISDIR(st.st_mode);
		char       head[96];
		snprintf(head, sizeof(head), "%o %lld %lld.%09ld", (unsigned)st.st_mode, (long long)st.st_size,
		         timed ? (long long)st.st_mtim.tv_sec : 0ll, timed ? st.st_mtim.tv_nsec : 0l);
		std::string what = head;
		if (S_ISREG(st.st_mode)) {
			what += ' ' + std::to_string(std::hash<std::string>()(test_read_text(path)));
		} else if (S_ISLNK(st.st_mode)) {
			what += " -> " + test_link_of(path);
		}
		(*state)[as + name] = what;
		if (S_ISDIR(st.st_mode) && name != ".") {
			tree_state(path, as + name + "/", folder_times, state);
		}
	}
	if (d) {
		closedir(d);
	}
}

inline std::map<std::string, std::string> tree_state(std::string const &dir, bool folder_times)
{
	std::map<std::string, std::string> state;
	tree_state(dir, "", folder_times, &state);
	return state;
}
