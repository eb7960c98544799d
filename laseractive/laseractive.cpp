// The LaserActive machine: allocation, the run loop in slices with one
// picture per frame, time rebasing and freeing. Component: laseractive.
#include "laseractive/laseractive.h"

#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/load_guard.h"
#include "core/paths.h"
#include "core/tern.h"
#include "core/util.h"
#include "laseractive/upd78k2.h"
#include "sound/render_audio.h"

namespace {

enum : uint32_t {
	SLICE_CYCLES    = 4000,
	FRAME_CYCLES    = 200000,
	CPU_CLOCK       = 12000000,
	AUDIO_DIVIDER   = 250,
	SLICE_SAMPLES   = 16,
	REBASE_LIMIT    = 0xFFFFFFFF - CPU_CLOCK,
	ROM_WAIT_FACTOR = 4,
};

uint8_t upd_rom_read(uint32_t address, void *context)
{
	upd78k2_context *cpu = (upd78k2_context *)context;
	laseractive     *la  = (laseractive *)cpu->system;
	cpu->cycles += ROM_WAIT_FACTOR * cpu->opts->gen.clock_divider;
	return la->rom[address];
}

memmap_chunk const base_upd_map[] = {
	{0x0000, 0xE000, 0xFFFF, 0, 0, 0, 0, nullptr, nullptr, nullptr, upd_rom_read, nullptr, 0, 0, 0},
	{0xFB00, 0xFD00, 0x1FF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, nullptr, nullptr, nullptr, nullptr,
	 nullptr, 0, 0, 0},
	{0xFD00, 0xFE00, 0xFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, nullptr, nullptr, nullptr, nullptr,
	 nullptr, 0, 0, 0},
	{0xFF00, 0xFFFF, 0xFF, 0, 0, 0, 0, nullptr, nullptr, nullptr, upd78237_sfr_read, upd78237_sfr_write, 0, 0, 0},
};
uint32_t const map_rows = sizeof(base_upd_map) / sizeof(base_upd_map[0]);

void upd_debugger(upd78k2_context *, uint16_t) {}

// False when there is no control ROM to read: without it the player does nothing.
bool load_rom(laseractive *la, char const *path)
{
	firmware_failure failure;
	if (read_firmware(path, la->rom, LASERACTIVE_ROM_SIZE, &failure)) {
		return true;
	}
	warn_firmware_missing("LaserActive control ROM", path, failure.why);
	return false;
}

// Moves a link cycle back the way the CPU moves its event cycles.
uint32_t rebase_cycle(uint32_t value, uint32_t amount)
{
	if (value == PD0178_NEVER) {
		return value;
	}
	return value <= amount ? 0 : value - amount;
}

void run_frame(laseractive *la)
{
	laseractive_colors colors;
	laseractive_map_colors(&colors);
	upd78k2_context *cpu = la->cpu;
	uint32_t next_frame = cpu->cycles + FRAME_CYCLES;
	uint32_t next_slice = cpu->cycles + SLICE_CYCLES;
	system_serve_refused_state_requests(&la->header);
	if (la->header.stop) {
		la->header.stop = 0;
		return;
	}
	for (;;) {
		upd78k2_execute(cpu, next_slice < next_frame ? next_slice : next_frame);
		while (cpu->cycles >= next_slice) {
			for (uint32_t i = 0; i < SLICE_SAMPLES; i++) {
				render_put_stereo_sample(la->audio, 0, 0);
			}
			next_slice += SLICE_CYCLES;
		}
		while (cpu->cycles >= next_frame) {
			laseractive_draw_frame(la, &colors);
			next_frame += FRAME_CYCLES;
		}
		if (cpu->cycles > REBASE_LIMIT) {
			uint32_t amount = cpu->cycles - CPU_CLOCK;
			upd78k2_adjust_cycles(cpu, amount);
			next_slice -= amount;
			next_frame -= amount;
			la->pd0178.cycle     = rebase_cycle(la->pd0178.cycle, amount);
			la->pd0178.next_low  = rebase_cycle(la->pd0178.next_low, amount);
			la->pd0178.next_high = rebase_cycle(la->pd0178.next_high, amount);
		}
		if (la->header.stop) {
			la->header.stop = 0;
			return;
		}
	}
}

void resume_laseractive(system_header *sys)
{
	run_frame((laseractive *)sys);
}

void start_laseractive(system_header *sys, char *)
{
	laseractive     *la  = (laseractive *)sys;
	upd78k2_context *cpu = la->cpu;
	// The host settles its output rate after the machine is built; the
	// source made at allocation takes it up here.
	render_audio_adjust_clock(la->audio, CPU_CLOCK, AUDIO_DIVIDER);
	cpu->port_in[2] = 0xFF;
	cpu->port_in[3] = 0x20;
	cpu->port_in[7] = 0xF7;
	cpu->pc = (uint16_t)(la->rom[0] | la->rom[1] << 8);
	memset(la->text, 0x7F, sizeof(la->text));
	if (sys->enter_debugger) {
		upd78k2_insert_breakpoint(cpu, cpu->pc, upd_debugger);
	}
	upd78k2_schedule_port2_transition(cpu, la->pd0178.next_low, 2, 0, laseractive_next_shake);
	run_frame(la);
}

void request_exit(system_header *sys)
{
	sys->stop = 1;
}

void soft_reset(system_header *) {}
void set_speed_percent(system_header *, uint32_t) {}
void inc_debug_mode(system_header *) {}
void toggle_debug_view(system_header *, uint8_t) {}

// Also frees a machine whose load stopped partway, so every part is checked.
void free_laseractive(system_header *sys)
{
	laseractive *la = (laseractive *)sys;
	if (la->cpu) {
		upd78k2_options *opts = la->cpu->opts;
		free((void *)opts->gen.memmap);
		free(opts);
		tern_free(la->cpu->breakpoints);
		free(la->cpu);
	}
	if (la->audio) {
		render_free_source(la->audio);
	}
	aligned_free(la->image);
	free(sys->info.name);
	load_guard_forget(la);
	free(la);
}

// A load that failed after the machine was registered: the image still
// belongs to the medium.
void release_unfinished(void *data)
{
	laseractive *la = (laseractive *)data;
	la->image = nullptr;
	free_laseractive(&la->header);
}

}  // namespace

system_header *alloc_laseractive(system_media *media)
{
	laseractive *la = (laseractive *)calloc(1, sizeof(laseractive));
	// Registered before the audio source and the ROM file, which its release covers.
	load_guard_add(release_unfinished, la);
	system_header *h = &la->header;
	h->type = SYSTEM_LASERACTIVE;
	h->start_context = start_laseractive;
	h->resume_context = resume_laseractive;
	h->request_exit = request_exit;
	h->soft_reset = soft_reset;
	h->free_context = free_laseractive;
	h->set_speed_percent = set_speed_percent;
	h->inc_debug_mode = inc_debug_mode;
	h->gamepad_down = laseractive_gamepad_down;
	h->gamepad_up = laseractive_gamepad_up;
	h->toggle_debug_view = toggle_debug_view;
	system_install_no_states(h);
	h->info.name = strdup(media && media->name ? media->name : "");

	tern_val def;
	def.ptrval = (void *)"laseractive_dyw_1322a.bin";
	char const *path =
		(char const *)tern_find_path_default(config, "system\0laseractive_upd_rom\0", def, TVAL_PTR).ptrval;
	if (!load_rom(la, path)) {
		release_unfinished(la);
		return nullptr;
	}

	memmap_chunk *map = (memmap_chunk *)malloc(sizeof(base_upd_map));
	memcpy(map, base_upd_map, sizeof(base_upd_map));
	map[0].buffer = la->rom;
	map[1].buffer = la->ram_fb00;
	map[2].buffer = la->ram_fd00;
	upd78k2_options *opts = (upd78k2_options *)calloc(1, sizeof(upd78k2_options));
	init_upd78k2_opts(opts, map, map_rows);
	opts->gen.address_mask = 0xFFFF;
	opts->gen.max_address = 0xFFFF;
	la->cpu = init_upd78k2_context(opts);
	la->cpu->io_write = laseractive_io_write;
	la->cpu->sio = laseractive_sio;
	la->cpu->sio_extclock = laseractive_sio_extclock;
	la->cpu->system = la;

	pd0178_init(&la->pd0178, media);
	// One silent source for the machine's life, so the host hears silence at
	// its output rate rather than nothing at all.
	la->audio = render_audio_source("laseractive_tmp", CPU_CLOCK, AUDIO_DIVIDER, 2);
	la->image = media ? media->buffer : nullptr;
	return h;
}
