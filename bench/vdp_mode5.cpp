// Benchmark of the Mode 5 renderer: busy H40 and H32 frames (both planes
// scrolled per line and per 2-cell column, 80 sprites in the table) drawn by
// the VDP alone, reported in frames per host second against the real rate.
// Component: vdp (benchmark program, not part of the shipped program).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/render.h"
#include "video/vdp.h"
#include "video/vdp_services.h"

// The benchmark runs no 68000-to-VDP DMA; these stand in for the machine's
// own definitions when those are not linked.
__attribute__((weak)) uint16_t read_dma_value(uint32_t)
{
	return 0;
}

__attribute__((weak)) void vdp_dma_started() {}

namespace {

constexpr double REAL_FPS = 53693175.0 / (3420.0 * 262.0);   // 59.92

uint32_t next_random(uint32_t *state)
{
	*state = *state * 1103515245u + 12345u;
	return *state >> 8;
}

void set_reg(vdp_context *vdp, uint8_t reg, uint8_t value)
{
	vdp_control_port_write(vdp, (uint16_t)(0x8000 | reg << 8 | value), vdp->cycles);
}

void write_words(vdp_context *vdp, uint8_t code, uint32_t address, uint32_t count, uint32_t *seed, uint16_t mask)
{
	vdp_control_port_write(vdp, (uint16_t)(((code & 3) << 14) | (address & 0x3FFF)), vdp->cycles);
	vdp_control_port_write(vdp, (uint16_t)(((code >> 2) << 4) | ((address >> 14) & 3)), vdp->cycles);
	for (uint32_t i = 0; i < count; i++) {
		vdp_data_port_write(vdp, (uint16_t)(next_random(seed) & mask));
	}
}

double frames_per_second(bool h40, uint32_t slice)
{
	vdp_context *vdp = init_vdp_context(0, 0, VDP_GENESIS);
	uint32_t seed = 12345;
	set_reg(vdp, 0, 0x04);
	set_reg(vdp, 1, 0x04);                    // Mode 5, display off while loading
	set_reg(vdp, 2, 0xC000 >> 10);
	set_reg(vdp, 3, 0xA000 >> 10);
	set_reg(vdp, 4, 0xE000 >> 13);
	set_reg(vdp, 5, 0xB800 >> 9);
	set_reg(vdp, 7, 0x01);
	set_reg(vdp, 11, 0x07);                   // per-line H scroll, 2-cell V scroll
	set_reg(vdp, 12, h40 ? 0x81 : 0x00);
	set_reg(vdp, 13, 0xBC00 >> 10);
	set_reg(vdp, 15, 2);
	set_reg(vdp, 16, 0x01);                   // 64 x 32 cells
	write_words(vdp, 1, 0x0000, 0x5000, &seed, 0xFFFF);           // patterns
	write_words(vdp, 1, 0xC000, 0x0800, &seed, 0xE3FF);           // plane A names
	write_words(vdp, 1, 0xE000, 0x0800, &seed, 0xE3FF);           // plane B names
	write_words(vdp, 1, 0xBC00, 0x01C0, &seed, 0x03FF);           // H scroll, every line
	write_words(vdp, 5, 0x0000, 40, &seed, 0x03FF);               // V scroll columns
	write_words(vdp, 3, 0x0000, 64, &seed, 0x0EEE);
	// 80 sprites linked in order, spread over the screen.
	vdp_control_port_write(vdp, 0x7800, vdp->cycles);
	vdp_control_port_write(vdp, 0x0002, vdp->cycles);
	for (uint32_t i = 0; i < 80; i++) {
		vdp_data_port_write(vdp, (uint16_t)(128 + next_random(&seed) % 224));
		vdp_data_port_write(vdp, (uint16_t)((next_random(&seed) & 0xF) << 8 | (i < 79 ? i + 1 : 0)));
		vdp_data_port_write(vdp, (uint16_t)(next_random(&seed) & 0xE3FF));
		vdp_data_port_write(vdp, (uint16_t)(128 + next_random(&seed) % 320));
	}
	vdp_run_context_full(vdp, vdp->cycles + 3420 * 262);
	set_reg(vdp, 1, 0x44);                    // display on

	// As a machine runs it: to the next interrupt (a line or more ahead, the
	// whole-line path's case) or in short slices between port accesses.
	// A warm-up second, then the best of many rounds of 30 frames: other work on the host only ever
	// slows a round down.
	double best = 0;
	auto begin = std::chrono::steady_clock::now();
	while (std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() < 3.0) {
		auto start = std::chrono::steady_clock::now();
		uint32_t end = vdp->frame + 30;
		while (vdp->frame < end) {
			vdp_run_context(vdp, vdp->cycles + slice);
			if (vdp->cycles > 0xF0000000u) {
				vdp_adjust_cycles(vdp, 0x80000000u);
			}
		}
		auto now = std::chrono::steady_clock::now();
		double seconds = std::chrono::duration<double>(now - start).count();
		if (std::chrono::duration<double>(now - begin).count() > 1.0 && 30 / seconds > best) {
			best = 30 / seconds;
		}
	}
	vdp_free(vdp);
	return best;
}

} // namespace

int main()
{
	headless = 1;   // the VDP draws into a buffer of its own; no host
	struct run {
		bool        h40;
		uint32_t    slice;
		char const *name;
	};
	run const runs[] = {
		{true, 3420 * 16, "H40, runs of 16 lines"},
		{true, 488, "H40, slices of 488 clocks"},
		{false, 3420 * 16, "H32, runs of 16 lines"},
		{false, 488, "H32, slices of 488 clocks"},
	};
	for (run const &r : runs) {
		double fps = frames_per_second(r.h40, r.slice);
		printf("%-28s %7.0f frames/s, %6.1f x real time (%.2f frames/s)\n", r.name, fps, fps / REAL_FPS, REAL_FPS);
	}
	return 0;
}
