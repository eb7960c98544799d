// A program that uses only CPU cores links none of the machines: the state
// layer the cores write their sections through names machines without
// referring to their allocators. Reads the symbols of tests/cpu/cpu_only/.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <sys/wait.h>

namespace {

// The names of the functions defined in `program` (nm, demangled, without
// the parameter lists); empty when nm could not read it.
std::set<std::string> defined_functions(std::string const &program)
{
	std::set<std::string> names;
	std::string cmd = std::string(KORVANE_HOST_NM) + " -C --defined-only '" + program + "' 2>/dev/null";
	FILE *p = popen(cmd.c_str(), "r");
	if (!p) {
		return names;
	}
	char line[4096];
	while (fgets(line, sizeof(line), p)) {
		// "address type name(params)"
		std::string text(line);
		size_t type = text.find(' ');
		if (type == std::string::npos || type + 3 > text.size() || (text[type + 1] != 'T' && text[type + 1] != 't')) {
			continue;
		}
		std::string name = text.substr(type + 3);
		names.insert(name.substr(0, name.find_first_of("(\n")));
	}
	pclose(p);
	return names;
}

} // namespace

TEST(CpuOnlyProgram, RunsAndLinksNoMachine)
{
	int status = system(("'" KORVANE_CPU_ONLY_PATH "'"));
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the CPU-only program failed";

	std::set<std::string> functions = defined_functions(KORVANE_CPU_ONLY_PATH);
	// What it uses is there (so an empty reading cannot pass)...
	for (char const *used : {"init_z80_opts", "init_m68k_opts", "start_section"}) {
		EXPECT_TRUE(functions.count(used)) << used << " is missing: nm could not read the program?";
	}
	// ...and neither the dispatcher nor any machine's allocator is.
	for (char const *machine : {"alloc_config_system", "alloc_config_genesis", "alloc_config_genesis_cdboot",
	                            "alloc_genesis_32x", "alloc_config_pico", "alloc_configure_sms",
	                            "alloc_configure_coleco", "alloc_media_player", "alloc_config_gen_player",
	                            "alloc_laseractive"}) {
		EXPECT_FALSE(functions.count(machine)) << machine << " was linked into a program of CPU cores alone";
	}
}
