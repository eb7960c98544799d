// Code memory of the recompilers under programs that translate as much as
// they can. 68000: the 16 MiB address space filled with zero words (ORI.B
// #0,D0 without end, as a cartridge of zeros runs it). Z80: 64 KB of one-byte
// instructions run straight through, the whole space invalidated after every
// frame, so that every address also gets a retranslation slot. Both run frame
// by frame; the bench reports the translated code memory (and, for the
// 68000, the times it was dropped) and the process's resident memory every so
// many frames, and the host time per emulated frame. Arguments: frames (600)
// and the 68000's cap in MiB (the default cap). Component: benchmarks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/util.h"
#include "cpu/m68k_core.h"
#include "cpu/z80_to_x86.h"

namespace {

constexpr uint32_t DIVIDER     = 7;                              // master clocks per 68000 cycle
constexpr uint32_t Z80_DIVIDER = 15;                             // master clocks per Z80 cycle
constexpr uint32_t FRAME       = (uint32_t)(53693175.0 / 60.0);  // master clocks per frame
constexpr uint32_t SPACE       = 0x1000000;                      // the 68000's address space

double now_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Resident set of the process in MiB.
double resident_mib()
{
	FILE *f = fopen("/proc/self/statm", "r");
	unsigned long size = 0, resident = 0;
	if (f) {
		if (fscanf(f, "%lu %lu", &size, &resident) != 2) {
			resident = 0;
		}
		fclose(f);
	}
	return resident * 4096.0 / (1 << 20);
}

m68k_context *bench_sync(m68k_context *context, uint32_t address)
{
	(void)address;
	if (context->current_cycle >= context->sync_cycle) {
		context->should_return = 1;
		context->sync_cycle += FRAME;
	}
	context->target_cycle = context->sync_cycle;
	return context;
}

m68k_context *bench_int_ack(m68k_context *context)
{
	return context;
}

void run_m68k(uint32_t frames, uint32_t limit)
{
	uint8_t *zeros = (uint8_t *)aligned_calloc(SPACE, 1, 16);
	memmap_chunk map[1] = {};
	map[0].end = SPACE;
	map[0].mask = SPACE - 1;
	map[0].flags = MMAP_READ | MMAP_WRITE | MMAP_CODE;
	map[0].buffer = zeros;
	m68k_options *opts = (m68k_options *)calloc(1, sizeof(m68k_options));
	init_m68k_opts(opts, map, 1, DIVIDER, bench_sync, bench_int_ack);
	opts->code_limit = limit;
	m68k_context *ctx = init_68k_context(opts, nullptr);
	ctx->sync_cycle = FRAME;
	ctx->target_cycle = FRAME;

	printf("68000, zero image, code memory cap %u MiB\n", limit >> 20);
	printf("%8s %14s %8s %12s\n", "frames", "code (MiB)", "drops", "RSS (MiB)");
	double start = now_seconds();
	m68k_reset(ctx);
	for (uint32_t frame = 1; frame <= frames; frame++) {
		if (ctx->current_cycle > 0x40000000) {
			ctx->sync_cycle -= ctx->current_cycle;
			ctx->current_cycle = 0;
			ctx->target_cycle = ctx->sync_cycle;
		}
		resume_68k(ctx);
		if (frame == 1 || frame % 50 == 0 || frame == frames) {
			printf("%8u %14.1f %8u %12.1f\n", frame, m68k_code_size(opts) / 1048576.0,
			       opts->code_flushes, resident_mib());
		}
	}
	printf("%.2f ms of host time per frame\n\n", (now_seconds() - start) * 1000 / frames);
	free(ctx);
	m68k_options_free(opts);
	aligned_free(zeros);
}

void run_z80(uint32_t frames)
{
	static uint8_t ram[0x10000];
	memset(ram, 0x3C, sizeof(ram));   // inc a
	memmap_chunk map[1] = {};
	map[0].end = 0x10000;
	map[0].mask = 0xFFFF;
	map[0].flags = MMAP_READ | MMAP_WRITE | MMAP_CODE;
	map[0].buffer = ram;
	z80_options *opts = (z80_options *)calloc(1, sizeof(z80_options));
	init_z80_opts(opts, map, 1, nullptr, 0, Z80_DIVIDER, 0xFF);
	z80_context *ctx = init_z80_context(opts);
	size_t routines = code_info_size(&opts->gen.code);

	printf("Z80, 64 KB of INC A, all of it invalidated after every frame\n");
	printf("%8s %14s %12s\n", "frames", "code (MiB)", "RSS (MiB)");
	double start = now_seconds();
	for (uint32_t frame = 1; frame <= frames; frame++) {
		z80_run(ctx, ctx->current_cycle + FRAME);
		z80_adjust_cycles(ctx, ctx->current_cycle);
		z80_invalidate_code_range(ctx, 0, 0x10000);
		if (frame == 1 || frame % 50 == 0 || frame == frames) {
			printf("%8u %14.1f %12.1f\n", frame, (code_info_size(&opts->gen.code) - routines) / 1048576.0,
			       resident_mib());
		}
	}
	printf("%.2f ms of host time per frame\n", (now_seconds() - start) * 1000 / frames);
	free(ctx);
	z80_options_free(opts);
}

} // namespace

int main(int argc, char **argv)
{
	uint32_t frames = argc > 1 ? (uint32_t)atoi(argv[1]) : 600;
	uint32_t limit = argc > 2 ? (uint32_t)atoi(argv[2]) << 20 : M68K_CODE_LIMIT;
	run_m68k(frames, limit);
	run_z80(frames);
	return 0;
}
