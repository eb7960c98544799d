// Sega CD cold start: the homemade BIOS (tests/segacd/scd_bios.s) and a small
// ISO image loaded through the libretro layer, one frame run, and the game
// unloaded, each sample in a new process so that every one starts cold (no
// code block or page of the process used before). Reports the time and the
// minor page faults of load, frame and unload for each sample, then their
// medians. Arguments: the folder of the assembled test programs
// (tests/programs) and the number of samples (21). Component: benchmarks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "bench/bench_host.h"
#include "core/libretro.h"

namespace {

long minor_faults()
{
	rusage ru;
	getrusage(RUSAGE_SELF, &ru);
	return ru.ru_minflt;
}

struct sample {
	double seconds;
	long   faults;
};

// One cold start in this process; false when the disc did not load.
bool cold_start(std::string const &disc, sample *out)
{
	bench_init_core();
	retro_game_info info = {};
	info.path = disc.c_str();
	long faults = minor_faults();
	double start = now_seconds();
	if (!retro_load_game(&info)) {
		return false;
	}
	retro_run();
	retro_unload_game();
	out->seconds = now_seconds() - start;
	out->faults = minor_faults() - faults;
	retro_deinit();
	return true;
}


template <typename T> T median(std::vector<T> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
	std::string programs = argc > 1 ? argv[1] : "tests/programs";
	int samples = argc > 2 ? atoi(argv[2]) : 21;
	if (samples < 1) {
		samples = 1;
	}
	std::vector<uint8_t> bios = read_file(programs + "/scd_bios.bin");
	if (bios.empty()) {
		fprintf(stderr, "bench_segacd_cold: the homemade Sega CD BIOS is not in %s (build test_segacd first, "
		        "or give the folder)\n", programs.c_str());
		return 1;
	}
	char folder[] = "/tmp/bench_segacd_cold_XXXXXX";
	if (!mkdtemp(folder)) {
		fprintf(stderr, "bench_segacd_cold: no temporary folder\n");
		return 1;
	}
	system_dir = folder;
	// 300 sectors of a data track; the first carries the disc's signature.
	std::vector<uint8_t> iso(300 * 2048);
	for (size_t i = 0; i < iso.size(); i++) {
		iso[i] = (uint8_t)(i * 131 >> 3);
	}
	memcpy(iso.data(), "SEGADISCSYSTEM  ", 16);
	std::string disc = system_dir + "/disc.iso";
	char const *const bios_names[] = {"/bios_CD_U.bin", "/bios_CD_E.bin", "/bios_CD_J.bin"};
	bool written = write_file(disc, iso);
	for (char const *name : bios_names) {
		written = write_file(system_dir + name, bios) && written;
	}
	std::vector<double> seconds;
	std::vector<long> faults;
	if (written) {
		printf("Sega CD cold start (load, one frame, unload), each in a new process:\n");
		for (int i = 0; i < samples; i++) {
			sample s;
			if (!bench_in_child(&s, [&](sample *o) { return cold_start(disc, o); })) {
				fprintf(stderr, "bench_segacd_cold: sample %d failed (the disc did not load?)\n", i + 1);
				break;
			}
			printf("%4d %9.2f ms %7ld page faults\n", i + 1, s.seconds * 1000, s.faults);
			seconds.push_back(s.seconds);
			faults.push_back(s.faults);
		}
	} else {
		fprintf(stderr, "bench_segacd_cold: cannot write into %s\n", folder);
	}
	if (!seconds.empty()) {
		printf("median of %zu: %.2f ms, %ld page faults\n", seconds.size(), median(seconds) * 1000, median(faults));
	}
	// The folder with whatever the runs left in it (the disc's save folder).
	std::error_code err;
	std::filesystem::remove_all(system_dir, err);
	return seconds.size() == (size_t)samples ? 0 : 1;
}
