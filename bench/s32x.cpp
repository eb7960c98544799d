// 32X machine benchmark: the test cartridge (tests/s32x/s32x_cart_*.s) with
// the homemade SH-2 boot ROMs, loaded through the libretro layer as a front
// end loads it. After its handshake the 68000 and both SH-2s stay busy (sums
// over work RAM and SDRAM, the PWM fed by DMA); reports emulated frames per
// host second and the multiple of real time on one core.
// Component: 32x benchmark.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "core/libretro.h"
#include "core/system.h"
#include "genesis/genesis.h"

int main(int argc, char **argv)
{
	std::string programs = argc > 1 ? argv[1] : "tests/programs";
	uint32_t frames = argc > 2 ? (uint32_t)atoi(argv[2]) : 1200;
	std::vector<uint8_t> image = read_file(programs + "/s32x_cart_68k.bin");
	std::vector<uint8_t> sh2 = read_file(programs + "/s32x_cart_sh2.bin");
	std::vector<uint8_t> boot_main = read_file(programs + "/s32x_boot_main.bin");
	std::vector<uint8_t> boot_sub = read_file(programs + "/s32x_boot_sub.bin");
	if (image.empty() || image.size() > 0x4000 || sh2.empty() || boot_main.empty() || boot_sub.empty()) {
		fprintf(stderr, "bench_s32x: the 32X test programs are not in %s (build test_s32x first, or give the "
		        "folder)\n", programs.c_str());
		return 1;
	}
	image.resize(0x10000, 0);
	memcpy(image.data() + 0x4000, sh2.data(), sh2.size());
	char folder[] = "/tmp/bench_s32x_XXXXXX";
	if (!mkdtemp(folder)) {
		fprintf(stderr, "bench_s32x: no temporary folder\n");
		return 1;
	}
	system_dir = folder;
	std::string cart = system_dir + "/cart.32x";
	if (!write_file(cart, image) || !write_file(system_dir + "/32X_M_BIOS.bin", boot_main)
	    || !write_file(system_dir + "/32X_S_BIOS.bin", boot_sub)) {
		fprintf(stderr, "bench_s32x: cannot write into %s\n", folder);
		return 1;
	}

	bench_init_core();
	retro_game_info info = {};
	info.path = cart.c_str();
	if (!retro_load_game(&info)) {
		fprintf(stderr, "bench_s32x: the cartridge did not load\n");
		return 1;
	}
	// The handshake first, then the busy loops are measured.
	for (int i = 0; i < 60; i++) {
		retro_run();
	}
	genesis_context *gen = (genesis_context *)current_system;
	if (!gen || gen->work_ram[0x24 / 2] != 0x600D) {
		fprintf(stderr, "bench_s32x: the handshake did not finish; the figures measure something else\n");
	}
	double start = now_seconds();
	for (uint32_t i = 0; i < frames; i++) {
		retro_run();
	}
	double elapsed = now_seconds() - start;
	double fps = frames / elapsed;
	printf("32X test cartridge, both SH-2s and the 68000 busy: %u frames in %.2f s, %.1f frames per second, "
	       "%.2f times real time (NTSC, 59.92 frames per second)\n",
	       frames, elapsed, fps, fps / (53693175.0 / (3420.0 * 262.0)));
	retro_unload_game();
	retro_deinit();
	remove(cart.c_str());
	remove((system_dir + "/32X_M_BIOS.bin").c_str());
	remove((system_dir + "/32X_S_BIOS.bin").c_str());
	rmdir(folder);
	return 0;
}
