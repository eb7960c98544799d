// The 32X add-on: its creation and release, the SH-2 memory map with its
// boot ROMs and SDRAM, the loop that runs both SH-2s in slices beside the
// 68000, and the arbitration of the 32X video between the Mega Drive side and
// the SH-2 side (the FM bit). Component: 32x.
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/load_guard.h"
#include "core/tern.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "s32x/32x_internal.h"
#include "s32x/sh7095.h"
#include "sound/render_audio.h"

enum : uint32_t {
	BOOT_68K_SIZE   = 256,
	BOOT_68K_VECTORS = 47,
	JUMP_TABLE      = 0x00880200,   // the cartridge's jump table seen through the 0x880000 window
	SH2_MAP_ROWS    = 6,
	SH2_ROM_ROW     = 3,
	SH2_BOOT_ROW    = 5,
	PWM_DIVIDER     = 448,          // 64 SH-2 clocks per audio sample
};

// ---- SH-2 frame-buffer handlers ---------------------------------------------------

void s32x_sync_sub(s32x_context *s, sh2_context *cpu)
{
	if (cpu->master) {
		sh2_run(s->sub_sh2, cpu->cycles);
	}
}

// Only the fields the instruction handlers may have changed by the time of
// their memory access are kept.
static void save_sh2_state(s32x_context *s, sh2_context *cpu)
{
	sh2_context *snap = cpu->master ? &s->main_snapshot : &s->sub_snapshot;
	memcpy(snap->regs, cpu->regs, sizeof(cpu->regs));
	snap->vbr = cpu->vbr;
	snap->sr = cpu->sr;
	snap->pr = cpu->pr;
	snap->pc = cpu->pc;
	snap->macl = cpu->macl;
	snap->mach = cpu->mach;
	snap->gbr = cpu->gbr;
	snap->prefetch = cpu->prefetch;
	snap->opcode = cpu->opcode;
	snap->prefetch_valid = cpu->prefetch_valid;
	snap->t = cpu->t;
	snap->s = cpu->s;
	snap->q = cpu->q;
	snap->m = cpu->m;
	snap->int_inhibit = cpu->int_inhibit;
	s->stalled[cpu->master ? 0 : 1] = 1;
}

static void maybe_restore_sh2(s32x_context *s, sh2_context *cpu)
{
	uint8_t *stalled = &s->stalled[cpu->master ? 0 : 1];
	if (!*stalled) {
		return;
	}
	*stalled = 0;
	sh2_context const *snap = cpu->master ? &s->main_snapshot : &s->sub_snapshot;
	memcpy(cpu->regs, snap->regs, sizeof(cpu->regs));
	cpu->vbr = snap->vbr;
	cpu->sr = snap->sr;
	cpu->pr = snap->pr;
	cpu->pc = snap->pc;
	cpu->macl = snap->macl;
	cpu->mach = snap->mach;
	cpu->gbr = snap->gbr;
	cpu->prefetch = snap->prefetch;
	cpu->opcode = snap->opcode;
	cpu->prefetch_valid = snap->prefetch_valid;
	cpu->t = snap->t;
	cpu->s = snap->s;
	cpu->q = snap->q;
	cpu->m = snap->m;
	cpu->int_inhibit = snap->int_inhibit;
}

void s32x_stall(s32x_context *s, sh2_context *cpu, uint32_t address)
{
	sh7095_state *st = (sh7095_state *)cpu->peripherals;
	if (st && st->dma_unit) {
		// The DMA controller puts the unit back and tries it again later;
		// the CPU itself is not touched.
		st->dma_unit_stalled = 1;
		return;
	}
	// A cache line being filled from here holds all ones: it must not stay valid.
	sh2_write_purge(address, cpu);
	cpu->cycles = s->slice_end;
	save_sh2_state(s, cpu);
}

uint16_t s32x_sh2_fb_read_w(uint32_t address, void *context)
{
	sh2_context *cpu = (sh2_context *)context;
	s32x_context *s = s32x_of_sh2(cpu);
	s32x_sync_sub(s, cpu);
	if (!s32x_fm(s)) {
		s32x_stall(s, cpu, address);
		return 0xFFFF;
	}
	s32x_video_run(&s->video, cpu->cycles / 3);
	return s32x_video_fb_read_w(address, &s->video);
}

uint8_t s32x_sh2_fb_read_b(uint32_t address, void *context)
{
	sh2_context *cpu = (sh2_context *)context;
	s32x_context *s = s32x_of_sh2(cpu);
	s32x_sync_sub(s, cpu);
	if (!s32x_fm(s)) {
		s32x_stall(s, cpu, address);
		return 0xFF;
	}
	s32x_video_run(&s->video, cpu->cycles / 3);
	return s32x_video_fb_read_b(address, &s->video);
}

// Shared body of the four SH-2 write handlers: false when the access stalled.
static bool sh2_fb_write_ready(sh2_context *cpu, s32x_context *s, uint32_t address)
{
	s32x_sync_sub(s, cpu);
	if (!s32x_fm(s)) {
		s32x_stall(s, cpu, address);
		return false;
	}
	s32x_video_run(&s->video, cpu->cycles / 3);
	return true;
}

void *s32x_sh2_fb_write_w(uint32_t address, void *context, uint16_t value)
{
	sh2_context *cpu = (sh2_context *)context;
	s32x_context *s = s32x_of_sh2(cpu);
	if (sh2_fb_write_ready(cpu, s, address)) {
		s32x_video_fb_write_w(address, &s->video, value);
	}
	return context;
}

// A byte written to the frame buffer from the SH-2 side goes through the
// overwrite path: a zero byte leaves the pixel alone.
void *s32x_sh2_fb_write_b(uint32_t address, void *context, uint8_t value)
{
	sh2_context *cpu = (sh2_context *)context;
	s32x_context *s = s32x_of_sh2(cpu);
	if (sh2_fb_write_ready(cpu, s, address)) {
		s32x_video_overwrite_write_b(address, &s->video, value);
	}
	return context;
}

void *s32x_sh2_overwrite_write_w(uint32_t address, void *context, uint16_t value)
{
	sh2_context *cpu = (sh2_context *)context;
	s32x_context *s = s32x_of_sh2(cpu);
	if (sh2_fb_write_ready(cpu, s, address)) {
		s32x_video_overwrite_write_w(address, &s->video, value);
	}
	return context;
}

void *s32x_sh2_overwrite_write_b(uint32_t address, void *context, uint8_t value)
{
	sh2_context *cpu = (sh2_context *)context;
	s32x_context *s = s32x_of_sh2(cpu);
	if (sh2_fb_write_ready(cpu, s, address)) {
		s32x_video_overwrite_write_b(address, &s->video, value);
	}
	return context;
}

// ---- 32-bit accesses of regions 0 and 1 ----------------------------------------------
// SDRAM is the SH-2s' busiest data path: served here without the map.

uint32_t s32x_sh2_read_external_32(uint32_t address, void *context)
{
	sh2_context *cpu = (sh2_context *)context;
	uint32_t a = address & 0x7FFFFFF;
	if (a >= 0x06000000 && a <= 0x0603FFFF) {
		uint16_t const *sdram = s32x_of_sh2(cpu)->sdram;
		uint32_t w = (address >> 1) & 0x1FFFF;
		cpu->cycles += 10 * S32X_SH2_CLOCK;
		return (uint32_t)sdram[w] << 16 | sdram[w | 1];
	}
	uint32_t high = cpu->read_16[1](a, cpu);
	return high << 16 | cpu->read_16[1](a | 2, cpu);
}

void *s32x_sh2_write_external_32(uint32_t address, void *context, uint32_t value)
{
	sh2_context *cpu = (sh2_context *)context;
	uint32_t a = address & 0x7FFFFFF;
	if (a >= 0x06000000 && a <= 0x0603FFFF) {
		uint16_t *sdram = s32x_of_sh2(cpu)->sdram;
		uint32_t w = (address >> 1) & 0x1FFFF;
		sdram[w] = (uint16_t)(value >> 16);
		sdram[w | 1] = (uint16_t)value;
		cpu->cycles += S32X_SH2_CLOCK;
		return context;
	}
	cpu->write_16[1](a, cpu, (uint16_t)(value >> 16));
	return cpu->write_16[1](a | 2, cpu, (uint16_t)value);
}

// ---- 68000 frame-buffer handlers -----------------------------------------------------

void s32x_68k_wait(genesis_context *gen, s32x_context *s, m68k_context *m68k)
{
	s32x_run(s, m68k->current_cycle);
	while (s32x_fm(s)) {
		gen->bus_busy = 1;
		m68k->current_cycle += S32X_68K_WAIT;
		m68k->options->sync_components(m68k, 0);
		if (m68k->should_return) {
			// The frame (or a reset) is due: the host gets it, the wait goes on after.
			gen->bus_busy = 0;
			s32x_m68k_yield(s);
		}
	}
	gen->bus_busy = 0;
}

uint16_t s32x_fb_read_w(uint32_t address, void *context)
{
	s32x_context *s = s32x_of_68k(context);
	s32x_68k_wait(s32x_gen_of_68k(context), s, (m68k_context *)context);
	return s32x_video_fb_read_w(address, &s->video);
}

uint8_t s32x_fb_read_b(uint32_t address, void *context)
{
	s32x_context *s = s32x_of_68k(context);
	s32x_68k_wait(s32x_gen_of_68k(context), s, (m68k_context *)context);
	return s32x_video_fb_read_b(address, &s->video);
}

// Frame-buffer writes of the 68000 while the SH-2s own the video are lost.
void *s32x_fb_write_w(uint32_t address, void *context, uint16_t value)
{
	s32x_context *s = s32x_of_68k(context);
	s32x_run(s, ((m68k_context *)context)->current_cycle);
	if (!s32x_fm(s)) {
		s32x_video_fb_write_w(address, &s->video, value);
	}
	return context;
}

void *s32x_fb_write_b(uint32_t address, void *context, uint8_t value)
{
	s32x_context *s = s32x_of_68k(context);
	s32x_run(s, ((m68k_context *)context)->current_cycle);
	if (!s32x_fm(s)) {
		s32x_video_overwrite_write_b(address, &s->video, value);
	}
	return context;
}

void *s32x_overwrite_write_w(uint32_t address, void *context, uint16_t value)
{
	s32x_context *s = s32x_of_68k(context);
	s32x_68k_wait(s32x_gen_of_68k(context), s, (m68k_context *)context);
	s32x_video_overwrite_write_w(address, &s->video, value);
	return context;
}

void *s32x_overwrite_write_b(uint32_t address, void *context, uint8_t value)
{
	s32x_context *s = s32x_of_68k(context);
	s32x_68k_wait(s32x_gen_of_68k(context), s, (m68k_context *)context);
	s32x_video_overwrite_write_b(address, &s->video, value);
	return context;
}

// ---- H-interrupt vector hook -------------------------------------------------------
// With the adapter on, the 68000's vectors come from the boot image; a game
// that writes its H-interrupt vector there changes the image.

static bool hint_vector_writable(genesis_context *gen, uint32_t address)
{
	s32x_context *s = (s32x_context *)gen->s32x;
	return s && address >= 0x70 && address <= 0x73 && (s->sys_regs[0] & S32X_ADEN)
	       && !(s->sys_regs[3] & S32X_DREQ_RV);
}

void *s32x_write_hint(uint32_t address, void *context, uint16_t value)
{
	genesis_context *gen = s32x_gen_of_68k(context);
	if (hint_vector_writable(gen, address)) {
		((uint16_t *)((s32x_context *)gen->s32x)->boot_68k)[address >> 1] = value;
	}
	return context;
}

void *s32x_write_hint_b(uint32_t address, void *context, uint8_t value)
{
	genesis_context *gen = s32x_gen_of_68k(context);
	if (hint_vector_writable(gen, address)) {
		((s32x_context *)gen->s32x)->boot_68k[address ^ 1] = value;
	}
	return context;
}

// ---- creation ----------------------------------------------------------------------

// First match wins; addresses after the SH-2 mask 0x7FFFFFF. Cycles are SH-2 clocks.
static memmap_chunk const sh2_map[SH2_MAP_ROWS] = {
	{0x06000000, 0x06040000, 0x3FFFF,   0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, nullptr,
	 nullptr, nullptr, nullptr, nullptr, 10, 1, 10},
	{0x04000000, 0x04020000, 0x7FFFFFF, 0, 0, 0, 0, nullptr,
	 s32x_sh2_fb_read_w, s32x_sh2_fb_write_w, s32x_sh2_fb_read_b, s32x_sh2_fb_write_b, 0, 0, 0},
	{0x04020000, 0x04040000, 0x7FFFFFF, 0, 0, 0, 0, nullptr,
	 s32x_sh2_fb_read_w, s32x_sh2_overwrite_write_w, s32x_sh2_fb_read_b, s32x_sh2_overwrite_write_b, 0, 0, 0},
	{0x02000000, 0x02400000, 0x3FFFFF,  0, 0, 0, MMAP_READ | MMAP_PTR_IDX | MMAP_AUX_BUFF, nullptr,
	 nullptr, nullptr, nullptr, nullptr, 6, 3, 48},
	{0x00004000, 0x00004400, 0x7FFFFFF, 0, 0, 0, 0, nullptr,
	 s32x_sh2_read, s32x_sh2_write, s32x_sh2_read_b, s32x_sh2_write_b, 0, 0, 0},
	{0x00000000, 0x00004000, 0x7FFFFFF, 0, 0, 0, MMAP_READ, nullptr,
	 nullptr, nullptr, nullptr, nullptr, 3, 3, 24},
};

static char const *config_path(char const *path, char const *fallback)
{
	tern_val def;
	def.ptrval = (void *)fallback;
	return (char const *)tern_find_path_default(config, path, def, TVAL_PTR).ptrval;
}

// Reads up to `size` bytes of the file at the configured path into `buffer`
// as host-order words; false when it cannot be opened, with *failure saying
// why when the file is there.
static bool load_firmware(char const *path, void *buffer, uint32_t size, firmware_failure *failure)
{
	vfs_file *f = open_firmware(path, failure);
	if (!f) {
		return false;
	}
	vfs_fread(buffer, 1, size, f);
	vfs_fclose(f);
	byteswap_rom((int)size, (uint16_t *)buffer);
	return true;
}

// A CPU's options, before a CPU record holds them.
static void release_sh2_options(void *opts)
{
	sh2_options_free((sh2_options *)opts);
}

// A CPU's map and boot ROM, before a CPU record holds them.
static void release_sh2_map(void *map)
{
	aligned_free(((memmap_chunk *)map)[SH2_BOOT_ROW].buffer);
	free(map);
}

static sh2_context *make_sh2(s32x_context *s, system_media *medium, uint8_t cd_boot, uint8_t master)
{
	memmap_chunk *map = (memmap_chunk *)malloc(sizeof(sh2_map));
	memcpy(map, sh2_map, sizeof(sh2_map));
	map[SH2_BOOT_ROW].buffer = nullptr;
	load_guard_add(release_sh2_map, map);
	map[0].buffer = (uint8_t *)s->sdram;
	if (cd_boot) {
		map[SH2_ROM_ROW].flags = MMAP_READ | MMAP_PTR_IDX;
	} else {
		map[SH2_ROM_ROW].buffer = (uint8_t *)medium->buffer;
		map[SH2_ROM_ROW].mask &= nearest_pow2(medium->size) - 1;
	}
	map[SH2_ROM_ROW].aux_mask = map[SH2_ROM_ROW].mask;
	uint8_t *boot = (uint8_t *)aligned_calloc(S32X_BOOT_ROM, 1, 16);
	map[SH2_BOOT_ROW].buffer = boot;
	char const *key = master ? "system\0s32x_main_bios\0" : "system\0s32x_sub_bios\0";
	char const *path = config_path(key, master ? "32X_M_BIOS.bin" : "32X_S_BIOS.bin");
	firmware_failure failure;
	if (!load_firmware(path, boot, S32X_BOOT_ROM, &failure)) {
		if (failure.why[0]) {
			warning("Could not open the 32X %s SH2 BIOS %s: %s. 32X will not function correctly until you fix "
			        "your config\n", master ? "Main" : "Sub", path, failure.why);
		} else {
			warning("32X %s SH2 BIOS not found at %s. 32X will not function correctly until you fix your "
			        "config\n", master ? "Main" : "Sub", path);
		}
	}

	sh2_options *opts = (sh2_options *)calloc(1, sizeof(sh2_options));
	load_guard_add(release_sh2_options, opts);
	init_sh2_opts(opts, map, SH2_MAP_ROWS);
	sh2_context *cpu = init_sh2_context(opts, master ? main_sh2_next_int : sub_sh2_next_int);
	if (!cpu) {
		fatal_error("Out of memory for the 32X SH-2s\n");
	}
	// From here the add-on's record holds them (see alloc_32x).
	load_guard_forget(opts);
	load_guard_forget(map);
	sh7095_setup(cpu);
	cpu->sync_cycle = 0xFFFFFFFF;
	cpu->system = s;
	cpu->master = master;
	cpu->read_32[0] = cpu->read_32[1] = s32x_sh2_read_external_32;
	cpu->write_32[0] = cpu->write_32[1] = s32x_sh2_write_external_32;
	return cpu;
}

// The 68000's view of the vector area while the adapter is on: the first
// 256 bytes of the 68000 BIOS, or vectors into the cartridge's jump table,
// repeated through an image as long as the ROM.
static void build_boot_68k(s32x_context *s, uint32_t rom_size)
{
	uint32_t size = rom_size > BOOT_68K_SIZE ? rom_size : BOOT_68K_SIZE;
	s->boot_68k = (uint8_t *)calloc(1, size);
	char const *path = config_path("system\0s32x_68k_bios\0", "32X_G_BIOS.bin");
	firmware_failure failure;
	if (!load_firmware(path, s->boot_68k, BOOT_68K_SIZE, &failure)) {
		if (failure.why[0]) {
			warning("Could not open the 32X 68K BIOS %s: %s. Some games may function without it, but it is needed "
			        "for full compatibility\n", path, failure.why);
		} else {
			warning("32X 68K BIOS not found at %s. Some games may function without it, but it is needed for full "
			        "compatibility\n", path);
		}
		uint16_t *words = (uint16_t *)s->boot_68k;
		for (uint32_t i = 0; i < BOOT_68K_VECTORS; i++) {
			uint32_t vector = JUMP_TABLE + 6 * i;
			words[2 * i] = (uint16_t)(vector >> 16);
			words[2 * i + 1] = (uint16_t)vector;
		}
	}
	for (uint32_t at = BOOT_68K_SIZE; at + BOOT_68K_SIZE <= size; at += BOOT_68K_SIZE) {
		memcpy(s->boot_68k + at, s->boot_68k, BOOT_68K_SIZE);
	}
}

// The video's interrupts are raised for both SH-2s the moment the video
// passes them, and each CPU has one pending bit per source: a video run ahead
// of the CPUs (as the VDP's line catch-up would) hands them an H-blank early
// and lets the next one merge with it before the handler clears the first.
// The VDP's catch-up therefore brings the CPUs along.
static void s32x_run_owner(void *owner, uint32_t cycle)
{
	s32x_run((s32x_context *)owner, cycle);
}

static void release_32x(void *s)
{
	free_32x((s32x_context *)s);
}

s32x_context *alloc_32x(system_media *medium, uint8_t pal, uint8_t cd_boot)
{
	s32x_context *s = (s32x_context *)aligned_calloc(1, sizeof(s32x_context), 16);
	if (!s) {
		fatal_error("Out of memory for the 32X\n");
	}
	// Until the machine holds the record, a load that fails frees what was
	// built of it (freeing the record forgets this entry).
	load_guard_add(release_32x, s);
	s->main_sh2 = make_sh2(s, medium, cd_boot, 1);
	s->sub_sh2 = make_sh2(s, medium, cd_boot, 0);
	sh7095_state *main_st = (sh7095_state *)s->main_sh2->peripherals;
	sh7095_state *sub_st = (sh7095_state *)s->sub_sh2->peripherals;
	main_st->peer = s->sub_sh2;
	main_st->serial_link = sh7095_sci_to_sh7095_sci;
	sub_st->peer = s->main_sh2;
	sub_st->serial_link = sh7095_sci_to_sh7095_sci;
	sh2_assert_reset(s->main_sh2);
	sh2_assert_reset(s->sub_sh2);
	sh2_clear_reset(s->main_sh2);
	sh2_clear_reset(s->sub_sh2);

	s32x_video_init(&s->video, pal);
	s->video.run_owner = s32x_run_owner;
	s->video.owner = s;
	s->sys_regs[0] = S32X_REN | S32X_RES;
	s->rom = (uint8_t *)medium->buffer;
	s->sys_regs[26] = s->sys_regs[27] = 0x4000;
	build_boot_68k(s, medium->size);
	if (cd_boot) {
		s->sh2_sys_regs[0] |= S32X_SH2_CART;
	}
	uint32_t clock = pal ? MCLK_PAL : MCLK_NTSC;
	s->pwm_source = render_audio_source("PWM", clock * 3, PWM_DIVIDER, 2);
	return s;
}

// Also frees the half-built record of a load that failed in alloc_32x.
static void free_sh2(sh2_context *cpu)
{
	if (!cpu) {
		return;
	}
	sh7095_free(cpu);
	sh2_options *opts = cpu->options;
	release_sh2_map((void *)opts->gen.memmap);
	sh2_free(cpu);
	sh2_options_free(opts);
}

void free_32x(s32x_context *s)
{
	if (!s) {
		return;
	}
	load_guard_forget(s);
	render_free_source(s->pwm_source);
	s32x_fiber_free(s);
	free(s->boot_68k);
	s32x_video_free(&s->video);
	free_sh2(s->sub_sh2);
	free_sh2(s->main_sh2);
	aligned_free(s);
}


// ---- running -------------------------------------------------------------------------

void s32x_run(s32x_context *s, uint32_t target)
{
	uint32_t t = 3 * target;
	sh2_context *main = s->main_sh2, *sub = s->sub_sh2;
	while (main->cycles < t) {
		s->slice_end = t - main->cycles <= S32X_SLICE ? t : main->cycles + S32X_SLICE;
		sh2_run(main, s->slice_end);
		maybe_restore_sh2(s, main);
		sh2_run(sub, s->slice_end);
		maybe_restore_sh2(s, sub);
		s32x_pwm_run(s, s->slice_end);
	}
	s32x_video_run(&s->video, target);
}

static uint32_t saturating_sub(uint32_t value, uint32_t amount)
{
	return amount < value ? value - amount : 0;
}

void s32x_adjust_cycles(s32x_context *s, uint32_t amount)
{
	s->video.cycle = saturating_sub(s->video.cycle, amount);
	uint32_t units = 3 * amount;
	s->main_sh2->cycles = saturating_sub(s->main_sh2->cycles, units);
	sh7095_adjust_cycles(s->main_sh2, units);
	s->sub_sh2->cycles = saturating_sub(s->sub_sh2->cycles, units);
	sh7095_adjust_cycles(s->sub_sh2, units);
	s->pwm_cycle = saturating_sub(s->pwm_cycle, units);
	main_sh2_next_int(s->main_sh2);
	sub_sh2_next_int(s->sub_sh2);
}

void s32x_set_speed(s32x_context *s, uint32_t master_clock)
{
	render_audio_adjust_clock(s->pwm_source, 3 * master_clock, PWM_DIVIDER);
}
