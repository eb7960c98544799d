// SH-2 interpreter benchmark: the assembled sieve (tests/s32x/sh2_bench.s)
// on a flat 1 MB RAM, with the cache off and on; reports millions of SH-2
// instructions per host second and the multiple of a 23.01 MHz SH-2 (the
// 32X's clock, 3/7 of the NTSC master clock). Component: sh2 benchmark.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/util.h"
#include "s32x/sh2.h"

static double now_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static uint16_t *bench_ram;

static uint32_t ram_read32(uint32_t address)
{
	return (uint32_t)bench_ram[address / 2] << 16 | bench_ram[address / 2 + 1];
}

static void bench_one(char const *label, uint8_t *image, size_t size, uint8_t cache)
{
	memset(bench_ram, 0, 0x100000);
	for (size_t i = 0; i + 1 < size; i += 2) {
		bench_ram[i / 2] = (uint16_t)(image[i] << 8 | image[i + 1]);
	}
	memmap_chunk map[1] = {{0, 0x100000, 0xFFFFF, 0, 0, 0, MMAP_READ | MMAP_WRITE, (uint8_t *)bench_ram,
	                        nullptr, nullptr, nullptr, nullptr, 0, 0, 0}};
	sh2_options opts;
	init_sh2_opts(&opts, map, 1);
	sh2_context *c = init_sh2_context(&opts, nullptr);
	sh2_set_cache_enabled(c, cache);
	// Warm up to the end of the first round, then count the instructions of
	// one round by stepping.
	while (!ram_read32(0xF000)) {
		sh2_run(c, c->cycles + 7 * 1000);
	}
	uint32_t round = ram_read32(0xF000);
	uint64_t per_round = 0;
	while (ram_read32(0xF000) == round) {
		sh2_execute(c, c->cycles + 1);
		per_round++;
	}
	uint32_t const slice = 7 * 3000;  // about one 32X line of SH-2 time
	uint32_t const rounds = 200;
	uint32_t first = ram_read32(0xF000);
	uint32_t start_cycles = c->cycles;
	double start = now_seconds();
	while (ram_read32(0xF000) - first < rounds) {
		sh2_run(c, c->cycles + slice);
		if (c->cycles > 0xF0000000) {
			break;
		}
	}
	double elapsed = now_seconds() - start;
	uint32_t done = ram_read32(0xF000) - first;
	double mips = done * (double)per_round / elapsed / 1e6;
	double clocks = (c->cycles - start_cycles) / 7.0 / elapsed;
	printf("SH-2 sieve, cache %s: %.1f million instructions per second, %.1f times a 23.01 MHz SH-2 "
	       "(%llu instructions per round, %u primes)\n",
	       label, mips, clocks / 23.01e6, (unsigned long long)per_round, ram_read32(0xF004));
	sh2_free(c);
	free_code_info(&opts.gen.code);
}

int main(int argc, char **argv)
{
	char const *path = argc > 1 ? argv[1] : "tests/programs/sh2_bench.bin";
	FILE *f = fopen(path, "rb");
	if (!f) {
		fprintf(stderr, "bench_sh2: cannot open %s (build test_s32x first, or give the path)\n", path);
		return 1;
	}
	static uint8_t image[0x10000];
	size_t size = fread(image, 1, sizeof(image), f);
	fclose(f);
	if (!size) {
		fprintf(stderr, "bench_sh2: %s is empty\n", path);
		return 1;
	}
	bench_ram = (uint16_t *)aligned_calloc(0x100000, 1, 16);
	bench_one("off", image, size, 0);
	bench_one("on", image, size, 1);
	aligned_free(bench_ram);
	return 0;
}
