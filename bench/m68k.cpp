// 68000 recompiler benchmark: the gcc-built heap sort and checksum over 256 KB
// (tests/cpu/m68k_vectors_bench.c) on a flat 1 MB RAM, run in slices of one
// 60 Hz frame; reports emulated 68000 cycles per host second and the ratio to
// a real 7.67 MHz 68000, and checks each round's checksum against the host.
// Component: 68000 benchmark.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "cpu/m68k_core.h"

namespace {

constexpr double   M68K_HZ = 53693175.0 / 7.0;
constexpr uint32_t DIVIDER = 7;                                   // master clocks per 68000 cycle
constexpr uint32_t SLICE   = (uint32_t)(53693175.0 / 60.0);       // master clocks per frame
constexpr uint32_t RAM_SIZE = 0x100000;

uint16_t bench_ram[RAM_SIZE / 2];
uint32_t report_hi, rounds, bad_rounds, expected_sum;

double now_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The program's round on the host: xorshift fill, sort, rotate-and-xor sum.
uint32_t host_checksum()
{
	std::vector<uint32_t> data(65536);
	uint32_t seed = 2463534242u;
	for (uint32_t &v : data) {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		v = seed;
	}
	std::sort(data.begin(), data.end());
	uint32_t sum = 0;
	for (uint32_t v : data) {
		sum = ((sum << 1) | (sum >> 31)) ^ v;
	}
	return sum;
}

void *report_write(uint32_t address, void *context, uint16_t value)
{
	if ((address & 2) == 0) {
		report_hi = value;
	} else {
		rounds++;
		if ((report_hi << 16 | value) != expected_sum) {
			bad_rounds++;
		}
	}
	return context;
}

m68k_context *bench_sync(m68k_context *context, uint32_t address)
{
	(void)address;
	if (context->current_cycle >= context->sync_cycle) {
		context->should_return = 1;
		context->sync_cycle += SLICE;
	}
	context->target_cycle = context->sync_cycle;
	return context;
}

m68k_context *bench_int_ack(m68k_context *context)
{
	return context;
}

} // namespace

int main(int argc, char **argv)
{
	char const *path = argc > 1 ? argv[1] : "tests/programs/m68k_vectors_bench.bin";
	double seconds = argc > 2 ? atof(argv[2]) : 150.0;  // emulated seconds (a round takes about 40)
	FILE *f = fopen(path, "rb");
	if (!f) {
		fprintf(stderr, "bench_m68k: cannot open %s (build test_cpu with m68k-linux-gnu-gcc "
		                "installed first, or give the path)\n", path);
		return 1;
	}
	std::vector<uint8_t> program(RAM_SIZE);
	size_t size = fread(program.data(), 1, program.size(), f);
	fclose(f);
	for (size_t i = 0; i + 1 < size; i += 2) {
		bench_ram[i / 2] = (uint16_t)(program[i] << 8 | program[i + 1]);
	}
	expected_sum = host_checksum();

	memmap_chunk map[2] = {};
	map[0].end = RAM_SIZE;
	map[0].mask = RAM_SIZE - 1;
	map[0].flags = MMAP_READ | MMAP_WRITE | MMAP_CODE;
	map[0].buffer = (uint8_t *)bench_ram;
	map[1].start = 0xF00000;
	map[1].end = 0xF00004;
	map[1].mask = 0xFFFF;
	map[1].write_16 = report_write;
	m68k_options *opts = (m68k_options *)calloc(1, sizeof(m68k_options));
	init_m68k_opts(opts, map, 2, DIVIDER, bench_sync, bench_int_ack);
	m68k_context *ctx = init_68k_context(opts, nullptr);
	ctx->int_cycle = 0xFFFFFFFF;
	ctx->int_pending = M68K_INT_NONE;
	ctx->sync_cycle = SLICE;
	ctx->target_cycle = SLICE;

	uint64_t total_clocks = (uint64_t)(seconds * 53693175.0);
	uint64_t done_clocks = 0;
	double start = now_seconds();
	m68k_reset(ctx);
	while (done_clocks + ctx->current_cycle < total_clocks) {
		// Rebase the counter each slice as a machine does.
		if (ctx->current_cycle > 0x40000000) {
			done_clocks += ctx->current_cycle;
			ctx->sync_cycle -= ctx->current_cycle;
			ctx->current_cycle = 0;
			ctx->target_cycle = ctx->sync_cycle;
		}
		resume_68k(ctx);
	}
	double host = now_seconds() - start;
	done_clocks += ctx->current_cycle;
	double cycles = (double)done_clocks / DIVIDER;
	double per_second = cycles / host;
	printf("68000: %.0f cycles in %.3f s host: %.1f M cycles/s, %.1f x a real 7.67 MHz 68000\n",
	       cycles, host, per_second / 1e6, per_second / M68K_HZ);
	printf("rounds: %u, checksum %08X, %u wrong\n", rounds, expected_sum, bad_rounds);
	free(ctx);
	m68k_options_free(opts);
	return bad_rounds || !rounds ? 1 : 0;
}
