// The package manager's lock in the set-up scripts: tools/apt_get.sh waits
// while apt-get reports the lock held, within a bound, and hands any other
// failure on at once; tools/deps.sh and the VM test both install through it.
// Component: set-up scripts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "common/test_support.h"

namespace {

std::string read_text(std::string const &path)
{
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

TEST(AptGet, WaitsForTheLockWithinItsBoundAndPassesOtherFailuresOn)
{
	std::string dir = test_temp_dir();
	// A stand-in apt-get: it counts its calls and fails as FAKE_APT says,
	// "locked N" for the first N calls, or "broken" every time.
	std::string const fake =
		"#!/bin/sh\n"
		"n=$(cat \"$FAKE_DIR/calls\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n >\"$FAKE_DIR/calls\"\n"
		"case $FAKE_APT in\n"
		"locked*) [ $n -gt ${FAKE_APT#locked } ] && exit 0\n"
		"  echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 42 (apt-get)' >&2; exit 100 ;;\n"
		"broken) echo 'E: Unable to locate package nothing-by-that-name' >&2; exit 100 ;;\n"
		"esac\n";
	ASSERT_TRUE(test_write_file(dir + "/apt-get", fake.data(), fake.size()));
	ASSERT_EQ(chmod((dir + "/apt-get").c_str(), 0755), 0);

	struct { char const *mode; int status, calls; char const *says; } const cases[] = {
		{"locked 2", 0, 3, "waiting for the package manager's lock (2)..."},
		{"locked 9", 1, 3, "the package manager stayed locked; try again when it is free"},
		{"broken", 1, 1, "E: Unable to locate package nothing-by-that-name"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.mode);
		std::remove((dir + "/calls").c_str());
		std::string cmd = "PATH=" + dir + ":$PATH FAKE_DIR=" + dir + " FAKE_APT='" + c.mode +
		                  "' KORVANE_APT_TRIES=3 KORVANE_APT_PAUSE=0 bash -c 'source " KORVANE_SOURCE_DIR
		                  "/tools/apt_get.sh && apt_get install -y something' 2>" + dir + "/err";
		int raw = std::system(cmd.c_str());
		ASSERT_TRUE(WIFEXITED(raw));
		EXPECT_EQ(WEXITSTATUS(raw), c.status);
		EXPECT_EQ(std::stoi(read_text(dir + "/calls")), c.calls);
		EXPECT_NE(read_text(dir + "/err").find(c.says), std::string::npos) << read_text(dir + "/err");
	}
}

// Both scripts that install packages take the shared wait and call apt-get
// no other way.
TEST(AptGet, SetUpScriptsInstallOnlyThroughTheSharedWait)
{
	for (char const *script : {"/tools/deps.sh", "/tests/vm/run_vm_test.sh"}) {
		SCOPED_TRACE(script);
		std::string text = read_text(std::string(KORVANE_SOURCE_DIR) + script);
		ASSERT_FALSE(text.empty());
		EXPECT_NE(text.find("source \""), std::string::npos);
		EXPECT_NE(text.find("/apt_get.sh\""), std::string::npos);
		std::istringstream lines(text);
		for (std::string line; std::getline(lines, line);) {
			size_t at = line.find("apt-get ");
			size_t comment = line.find('#');
			size_t quote = line.find('"');
			bool command = at != std::string::npos && (comment == std::string::npos || comment > at)
			            && (quote == std::string::npos || quote > at);
			EXPECT_FALSE(command) << line;
		}
	}
}

}  // namespace
