// Z80 code-write benchmark: a loop whose variables share the 128-byte pages
// of its code (tests/cpu/z80_codewrite_bench.s), as a sound driver's do, on
// a map shaped like the Mega Drive's Z80 (8 KB of RAM mirrored to 0x3FFF,
// handlers above), run in 16-line slices. Every store to the variables goes
// through the code-write check; one round in 16 also rewrites an instruction.
// Reports host nanoseconds per round and per store; under callgrind the
// cost of z80_handle_code_write per call is the figure to compare. Arguments:
// the program (tests/programs/z80_codewrite_bench.bin) and the emulated
// Z80 cycles to run (200 million). Component: z80 benchmark.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cpu/z80_to_x86.h"

static uint8_t bench_ram[0x2000];

static double now_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static uint8_t open_bus_read(uint32_t address, void *context)
{
	(void)address;
	(void)context;
	return 0xFF;
}

static void *open_bus_write(uint32_t address, void *context, uint8_t value)
{
	(void)address;
	(void)value;
	return context;
}

static uint32_t rounds_done()
{
	return (uint32_t)bench_ram[0x1F00] | bench_ram[0x1F01] << 8 | bench_ram[0x1F02] << 16 |
	       (uint32_t)bench_ram[0x1F03] << 24;
}

int main(int argc, char **argv)
{
	char const *path = argc > 1 ? argv[1] : "tests/programs/z80_codewrite_bench.bin";
	uint32_t const total = argc > 2 ? (uint32_t)strtoul(argv[2], nullptr, 0) : 200000000u;
	FILE *f = fopen(path, "rb");
	if (!f) {
		fprintf(stderr, "bench_z80_codewrite: cannot open %s (build test_cpu first, or give the path)\n", path);
		return 1;
	}
	size_t size = fread(bench_ram, 1, 0x1F00, f);
	fclose(f);
	if (!size) {
		fprintf(stderr, "bench_z80_codewrite: %s is empty\n", path);
		return 1;
	}
	memmap_chunk map[2] = {
	    {0x0000, 0x4000, 0x1FFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, bench_ram,
	     nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	    {0x4000, 0x10000, 0xFFFF, 0, 0, 0, 0, nullptr,
	     nullptr, nullptr, open_bus_read, open_bus_write, 0, 0, 0},
	};
	z80_options *opts = (z80_options *)calloc(1, sizeof(z80_options));
	init_z80_opts(opts, map, 2, nullptr, 0, 15, 0xFF);
	z80_context *z = init_z80_context(opts);
	uint32_t const slice = 3420 * 16;  // 16 lines of master clocks
	z80_run(z, slice);  // translation happens here, outside the timing
	uint32_t rounds_before = rounds_done();
	double start = now_seconds();
	uint32_t done = z->current_cycle;
	while (z->current_cycle - done < total) {
		z80_run(z, z->current_cycle + slice);
	}
	double elapsed = now_seconds() - start;
	uint32_t rounds = rounds_done() - rounds_before;
	if (!rounds) {
		fprintf(stderr, "bench_z80_codewrite: the program counted no rounds\n");
		return 1;
	}
	double stores = rounds * 6.0 + rounds / 16.0;
	printf("Z80 code writes: %u rounds, %.1f ns a round, %.2f ns a store beside or into code "
	       "(loop included)\n",
	       rounds, elapsed * 1e9 / rounds, elapsed * 1e9 / stores);
	free(z);
	z80_options_free(opts);
	return 0;
}
