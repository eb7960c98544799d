// Cartridge load: Mega Drive images of 1, 2 and 4 MiB and a Pico image of
// 4 MiB, made here, each loaded through the libretro layer, run a frame and
// unloaded, each sample in a new process. Reports for each image the medians
// of the CPU time of the load and of the first frame, the load's cost per MiB
// of image, how many times the load read the image to hash it (once: the ROM
// database and the save states share one digest), and the Mega Drive's cost
// of each MiB beyond the first. Argument: the number of samples of each
// image (15). Component: benchmarks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "core/hash.h"
#include "core/util.h"

namespace {

struct image_case {
	char const *machine;
	char const *file;
	uint32_t    mib;
	char const *signature;   // at 0x100
};

image_case const images[] = {
	{"Mega Drive", "md1.bin",   1, "SEGA MEGA DRIVE"},
	{"Mega Drive", "md2.bin",   2, "SEGA MEGA DRIVE"},
	{"Mega Drive", "md4.bin",   4, "SEGA MEGA DRIVE"},
	{"Pico",       "pico4.bin", 4, "SEGA PICO"},
};

// Pseudo-random bytes (no database entry matches them), a header, and the
// program "bra.s *" at 0x200.
std::vector<uint8_t> make_image(image_case const &c)
{
	std::vector<uint8_t> image((size_t)c.mib << 20);
	uint32_t seed = 2463534242u ^ c.mib;
	for (uint8_t &b : image) {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		b = (uint8_t)seed;
	}
	uint8_t const vectors[8] = {0x00, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x02, 0x00};
	memcpy(image.data(), vectors, sizeof(vectors));
	memset(image.data() + 0x100, ' ', 0x100);
	memcpy(image.data() + 0x100, c.signature, strlen(c.signature));
	memcpy(image.data() + 0x1F0, "JUE", 3);
	image[0x200] = 0x60;
	image[0x201] = 0xFE;
	return image;
}

// CPU time of this process: on a machine other work shares, the wall clock
// counts that work too.
double cpu_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct sample {
	double   load, frame;   // CPU seconds
	uint64_t hashed;        // bytes the load hashed
};

// One load and frame in this process; false when the image did not load.
bool run_once(std::string const &path, sample *out)
{
	bench_init_core();
	retro_game_info info = {};
	info.path = path.c_str();
	uint64_t hashed = sha1_bytes_read;
	double start = cpu_seconds();
	if (!retro_load_game(&info)) {
		retro_deinit();
		return false;
	}
	double loaded = cpu_seconds();
	out->hashed = sha1_bytes_read - hashed;
	retro_run();
	out->frame = cpu_seconds() - loaded;
	out->load = loaded - start;
	retro_unload_game();
	retro_deinit();
	return true;
}


double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
	int samples = argc > 1 ? atoi(argv[1]) : 15;
	if (samples < 1) {
		samples = 1;
	}
	char folder[] = "/tmp/bench_load_XXXXXX";
	if (!mkdtemp(folder)) {
		fprintf(stderr, "bench_load: no temporary folder\n");
		return 1;
	}
	system_dir = folder;
	// The core's account of each load would bury the table; a load that
	// fails is said here.
	FILE *quiet = fopen("/dev/null", "w");
	if (quiet) {
		log_set_stream(quiet);
	}
	bool ok = true;
	double md_load[5] = {};   // by MiB
	printf("Cartridge load through the libretro layer: CPU time, each sample in a new process, median of %d\n",
	       samples);
	printf("%-11s %4s %10s %12s %10s %13s\n", "machine", "MiB", "load (ms)", "ms per MiB", "frame (ms)",
	       "image hashed");
	for (image_case const &c : images) {
		std::string path = system_dir + "/" + c.file;
		if (!write_file(path, make_image(c))) {
			fprintf(stderr, "bench_load: cannot write %s\n", path.c_str());
			ok = false;
			break;
		}
		std::vector<double> loads, frames;
		uint64_t hashed = 0;
		for (int i = 0; i < samples; i++) {
			sample s;
			if (!bench_in_child(&s, [&](sample *o) { return run_once(path, o); })) {
				fprintf(stderr, "bench_load: the %s image did not load\n", c.machine);
				ok = false;
				break;
			}
			loads.push_back(s.load);
			frames.push_back(s.frame);
			hashed = s.hashed;
		}
		if (!ok) {
			break;
		}
		double load = median(loads) * 1000;
		printf("%-11s %4u %10.2f %12.2f %10.2f %12.2fx\n", c.machine, c.mib, load, load / c.mib,
		       median(frames) * 1000, (double)hashed / ((double)c.mib * 1048576));
		if (!strcmp(c.machine, "Mega Drive")) {
			md_load[c.mib] = load;
		}
	}
	if (ok) {
		printf("Mega Drive: %.2f ms for each MiB beyond the first\n", (md_load[4] - md_load[1]) / 3);
	}
	log_set_stream(nullptr);
	if (quiet) {
		fclose(quiet);
	}
	std::error_code err;
	std::filesystem::remove_all(system_dir, err);
	return ok ? 0 : 1;
}
