// korvane_standin: runs the console front end over the stand-in devices on a
// scenario file and writes what it did into an output folder. Component:
// frontend (test tooling; the shipped program is `korvane`). It may play
// images on the libretro layer's test-only machine, which the shipped
// program never carries.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_machine.h"
#include "core/libkorvane.h"
#include "host/standin/standin.h"

static std::string out_dir;
static bool        written;
static FILE       *terminal = stdout;   // the runner's own standard output

// Also runs when the core ends the program with a fatal error.
static void write_outputs()
{
	if (written) {
		return;
	}
	written = true;
	std::string report;
	bool ok = standin_write_outputs(out_dir, &report);
	fputs(report.c_str(), terminal);
	fflush(terminal);
	if (!ok) {
		fprintf(stderr, "korvane_standin: some output files could not be written\n");
	}
}

int main(int argc, char **argv)
{
	if (argc != 3 && argc != 4) {
		fprintf(stderr,
		        "usage: korvane_standin SCENARIO OUTPUT-DIR [GAMES-DIR]\n"
		        "Runs the console front end on stand-in devices as SCENARIO describes and\n"
		        "writes serial.txt, console.log, stdout.txt, PNG pictures and sound.wav\n"
		        "into OUTPUT-DIR. Status lines are printed as they are sent. GAMES-DIR, when\n"
		        "given, is where the front end finds /games (else the scenario's \"games\").\n");
		return 2;
	}
	FILE *f = fopen(argv[1], "rb");
	if (!f) {
		perror(argv[1]);
		return 2;
	}
	std::string text;
	char buf[4096];
	for (size_t got; (got = fread(buf, 1, sizeof(buf), f)) > 0;) {
		text.append(buf, got);
	}
	fclose(f);
	std::string scenario_path = argv[1];
	size_t slash = scenario_path.rfind('/');
	std::string base = slash == std::string::npos ? "." : scenario_path.substr(0, slash);

	standin_scenario sc;
	std::string error;
	if (!standin_parse(text, base, &sc, &error)) {
		fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
		return 2;
	}
	if (argc == 4) {
		sc.games_dir = argv[3];
	}
	sc.echo_serial = true;
	if (sc.test_machine) {
		test_machine_next = {};
		test_machine_next.tone_hz = 440;
		lib_alloc_system = test_machine_alloc;
	}
	standin_reset(sc);
	terminal = standin_console_takes_stdout();
	out_dir = argv[2];
	atexit(write_outputs);

	std::vector<std::string> args = {"korvane"};
	args.insert(args.end(), sc.args.begin(), sc.args.end());
	std::vector<char *> front_argv;
	for (std::string &a : args) {
		front_argv.push_back(a.data());
	}
	front_argv.push_back(nullptr);
	int status = frontend_main((int)args.size(), front_argv.data());
	write_outputs();
	fprintf(terminal, "front end exited with status %d after %u frames, %.2f s of virtual time\n", status,
	        standin_passes(), standin_clock() / 1e9);
	return status;
}
