// Z80 recompiler benchmark: the sdcc-built sieve (tests/cpu/z80_sieve.c) on a
// flat 64 KB RAM, run in Master System sized slices; reports emulated Z80
// cycles per host second and the ratio to a real 3.58 MHz Z80.
// Component: z80 benchmark.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cpu/z80_to_x86.h"

static uint8_t bench_ram[0x10000];

static double now_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
	char const *path = argc > 1 ? argv[1] : "tests/programs/z80_sieve.bin";
	FILE *f = fopen(path, "rb");
	if (!f) {
		fprintf(stderr, "bench_z80: cannot open %s (build test_cpu first, or give the path)\n", path);
		return 1;
	}
	size_t size = fread(bench_ram, 1, sizeof(bench_ram), f);
	fclose(f);
	if (!size) {
		fprintf(stderr, "bench_z80: %s is empty\n", path);
		return 1;
	}
	memmap_chunk map[1] = {{0, 0x10000, 0xFFFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, bench_ram,
	                        nullptr, nullptr, nullptr, nullptr, 0, 0, 0}};
	z80_options *opts = (z80_options *)calloc(1, sizeof(z80_options));
	init_z80_opts(opts, map, 1, nullptr, 0, 1, 0xFF);
	z80_context *z = init_z80_context(opts);
	uint32_t const slice = 3420 * 16 / 15;  // 16 lines of Z80 cycles
	uint32_t const total = 400000000;
	z80_run(z, slice);  // translation happens here, outside the timing
	double start = now_seconds();
	uint32_t done = z->current_cycle;
	while (z->current_cycle - done < total) {
		z80_run(z, z->current_cycle + slice);
	}
	double elapsed = now_seconds() - start;
	double rate = (z->current_cycle - done) / elapsed;
	unsigned rounds = bench_ram[0xF002] | bench_ram[0xF003] << 8;
	printf("Z80 sieve: %.0f emulated cycles per second, %.1f times a 3.58 MHz Z80 (%u rounds, %u primes)\n",
	       rate, rate / 3579545.0, rounds, bench_ram[0xF000] | bench_ram[0xF001] << 8);
	free(z);
	z80_options_free(opts);
	return 0;
}
