// Running the headless host from the core suite's end-to-end tests, bounded
// in time, and counting what it said. Component: core tests.
#pragma once
#include <cstdlib>
#include <string>
#include <sys/wait.h>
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

// How many times `part` stands in `text`.
inline size_t count_of(std::string const &text, std::string const &part)
{
	size_t n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
		n++;
	}
	return n;
}
