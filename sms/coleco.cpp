// The ColecoVision machine: building it with its BIOS, the Z80's memory and
// port maps, the controllers, the run loop that keeps the VDP and PSG in step
// and turns the VDP's frame interrupt into the NMI, and its save states.
// Component: coleco.
#include "sms/coleco.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/load_guard.h"
#include "core/paths.h"
#include "core/render.h"
#include "core/saves.h"
#include "core/serialize.h"
#include "core/tern.h"
#include "core/util.h"
#include "cpu/z80_to_x86.h"
#include "genesis/romdb.h"
#include "sms/sms.h"
#include "sound/psg.h"
#include "sound/render_audio.h"
#include "video/vdp.h"

enum : uint32_t {
	NO_CYCLE      = 0xFFFFFFFF,
	RAM_START     = 0x7000,
	RAM_END       = 0x8000,
	STATE_RAM_KIB = COLECO_RAM_SIZE / 1024,
};

static coleco_context *coleco_of(void *z80)
{
	return (coleco_context *)((z80_context *)z80)->system;
}

static uint32_t cycle_of(void *z80)
{
	return ((z80_context *)z80)->current_cycle;
}

// The Z80's NMI line is the VDP's interrupt output, active while the frame
// flag and the interrupt enable (register 1 bit 5) are both set. The Z80
// latches an NMI at each rise of that output and at nothing else: a handler
// that leaves the flag set gets no second NMI until a status read or a
// cleared enable has let the output fall. The output rises at the frame
// interrupt with the enable set, or when the enable is set over a raised
// flag.
//
// The output is taken at the Z80's cycle. The VDP may stop a few clocks
// short of it; a frame interrupt due within them counts as raised already,
// so that an NMI the Z80 took there is not predicted a second time.
static bool int_output_at(coleco_context const *cv, uint32_t cycle)
{
	vdp_context *vdp = cv->vdp;
	if (!(vdp->regs[REG_MODE_2] & BIT_VINT_EN)) {
		return false;
	}
	return (vdp->flags2 & FLAG2_VINT_PENDING) || vdp_next_vint_z80(vdp) <= cycle;
}

static bool int_output(coleco_context const *cv)
{
	return int_output_at(cv, cv->z80->current_cycle);
}

// Brings the Z80's pending NMI in line with the output. `was_active` is the
// output before the Z80's access now under way (at the start of a slice,
// the output as it stands). A rise the Z80 has reached stays latched until
// taken; one still ahead is a prediction, taken back or moved when the flag
// or the enable changes before it.
static void follow_int_output(coleco_context *cv, bool was_active)
{
	z80_context *z80 = cv->z80;
	vdp_context *vdp = cv->vdp;
	uint32_t now = z80->current_cycle;
	if (z80->nmi_start != NO_CYCLE && z80->nmi_start <= now) {
		return;
	}
	bool active = int_output_at(cv, now);
	uint32_t rise = NO_CYCLE;
	if (active && !was_active) {
		rise = now;
	} else if (!active && (vdp->regs[REG_MODE_2] & BIT_VINT_EN)) {
		rise = vdp_next_vint_z80(vdp);   // after `now`, or the output would be active
	}
	if (rise == z80->nmi_start) {
		return;
	}
	z80_clear_nmi(z80);
	if (rise == NO_CYCLE) {
		return;
	}
	z80_assert_nmi(z80, rise);
	// The pass in progress stops for it.
	uint32_t target = z80->sync_cycle < z80->int_cycle ? z80->sync_cycle : z80->int_cycle;
	z80->target_cycle = target < now ? now : target;
}

// ---- ports -------------------------------------------------------------------

static uint8_t vdp_port_read(uint32_t port, void *z80)
{
	coleco_context *cv = coleco_of(z80);
	vdp_context *vdp = cv->vdp;
	vdp_run_context(vdp, cycle_of(z80));
	if (!(port & 1)) {
		return vdp_data_port_read_pbc(vdp);
	}
	bool was_active = int_output(cv);
	uint8_t status = (uint8_t)vdp_control_port_read(vdp);
	vdp->flags2 &= ~(FLAG2_VINT_PENDING | FLAG2_HINT_PENDING);
	follow_int_output(cv, was_active);
	return status;
}

static void *vdp_port_write(uint32_t port, void *z80, uint8_t value)
{
	coleco_context *cv = coleco_of(z80);
	vdp_context *vdp = cv->vdp;
	vdp_run_context_full(vdp, cycle_of(z80));
	if (port & 1) {
		bool was_active = int_output(cv);
		vdp_control_port_write_pbc(vdp, value);
		follow_int_output(cv, was_active);
	} else {
		vdp_data_port_write_pbc(vdp, value);
	}
	return z80;
}

static void *select_keypad(uint32_t, void *z80, uint8_t)
{
	coleco_of(z80)->controller_select = 0;
	return z80;
}

static void *select_joystick(uint32_t, void *z80, uint8_t)
{
	coleco_of(z80)->controller_select = 1;
	return z80;
}

// Port bit 1 chooses the pad: clear pad 1, set pad 2.
static uint8_t controller_read(uint32_t port, void *z80)
{
	coleco_context *cv = coleco_of(z80);
	return cv->controller_state[cv->controller_select * 2 + ((port >> 1) & 1)];
}

static void *psg_port_write(uint32_t, void *z80, uint8_t value)
{
	coleco_context *cv = coleco_of(z80);
	psg_run(cv->psg, cycle_of(z80));
	psg_write(cv->psg, value);
	return z80;
}

static memmap_chunk io_row(uint32_t start, uint32_t end, read_8_fun read, write_8_fun write)
{
	memmap_chunk row = {};
	row.start = start;
	row.end = end;
	row.mask = 0xFF;
	row.read_8 = read;
	row.write_8 = write;
	return row;
}

static memmap_chunk const io_map[] = {
	io_row(0x80, 0xA0, nullptr, select_keypad),
	io_row(0xA0, 0xC0, vdp_port_read, vdp_port_write),
	io_row(0xC0, 0xE0, nullptr, select_joystick),
	io_row(0xE0, 0x100, controller_read, psg_port_write),
};

// ---- save state ----------------------------------------------------------------

static void coleco_serialize(coleco_context *cv, serialize_buffer *buf)
{
	start_section(buf, SECTION_Z80);
	z80_serialize(cv->z80, buf);
	end_section(buf);
	start_section(buf, SECTION_VDP);
	vdp_serialize(cv->vdp, buf);
	end_section(buf);
	start_section(buf, SECTION_PSG);
	psg_serialize(cv->psg, buf);
	end_section(buf);
	start_section(buf, SECTION_MAIN_RAM);
	save_int8(buf, STATE_RAM_KIB);
	save_buffer8(buf, cv->ram, COLECO_RAM_SIZE);
	end_section(buf);
	start_section(buf, SECTION_COLECO_IO);
	save_buffer8(buf, cv->controller_state, 4);
	save_int8(buf, cv->controller_select);
	end_section(buf);
	state_save_identity(buf, &cv->header);
}

static void ram_deserialize(deserialize_buffer *buf, void *vcv)
{
	coleco_context *cv = (coleco_context *)vcv;
	uint32_t kib = load_int8(buf);
	if (buf->short_read || (kib > STATE_RAM_KIB && state_size_refused(buf, "RAM size", kib * 1024))) {
		return;
	}
	load_buffer8(buf, cv->ram, kib * 1024);
}

// The controller bits are what the player holds, not part of the game: the
// ones held now stay, whatever was held when the state was taken (the host
// sends only changes, so a button the state held would otherwise stay down
// until pressed and let go again).
static void io_deserialize(deserialize_buffer *buf, void *vcv)
{
	coleco_context *cv = (coleco_context *)vcv;
	uint8_t held_then[4];
	load_buffer8(buf, held_then, 4);
	uint8_t select = load_int8(buf);
	if (!buf->short_read) {
		cv->controller_select = select & 1;
	}
}

static bool coleco_apply_state(void *machine, deserialize_buffer *buf)
{
	coleco_context *cv = (coleco_context *)machine;
	register_section_handler(buf, z80_deserialize, cv->z80, SECTION_Z80);
	register_section_handler(buf, vdp_deserialize, cv->vdp, SECTION_VDP);
	register_section_handler(buf, psg_deserialize, cv->psg, SECTION_PSG);
	register_section_handler(buf, ram_deserialize, cv, SECTION_MAIN_RAM);
	register_section_handler(buf, io_deserialize, cv, SECTION_COLECO_IO);
	bool ok = true;
	while (ok && buf->position < buf->size) {
		ok = load_section(buf);
	}
	uint32_t cpu = cv->z80->current_cycle;
	ok = ok && !z80_machine_clock_refused(buf, cpu, COLECO_REBASE_LIMIT)
	     && !state_cycles_refused(buf, "VDP", cpu, cv->vdp->cycles)
	     && !state_cycles_refused(buf, "PSG", cpu, cv->psg->current_cycle);
	ok = ok && !buf->short_read;
	z80_invalidate_code_range(cv->z80, RAM_START, RAM_END);
	free_section_handlers(buf);
	return ok;
}

static bool load_slot(coleco_context *cv, uint32_t slot)
{
	char *path = get_slot_name(&cv->header, slot, "state");
	if (!path) {
		warning("Save state not loaded: there is no save directory\n");
		return false;
	}
	deserialize_buffer buf;
	bool ok = load_from_slot_file(&buf, path);
	if (ok) {
		ok = load_state_into_running(&cv->header, cv, coleco_apply_state, buf.data, buf.size);
		free(buf.data);
	}
	if (ok) {
		printf("Loaded %s\n", path);
	}
	free(path);
	return ok;
}

static void write_coleco(system_header *sys, serialize_buffer *buf)
{
	coleco_serialize((coleco_context *)sys, buf);
}

static void save_slot(coleco_context *cv, uint32_t slot)
{
	z80_machine_save_slot(&cv->header, cv->z80, slot, write_coleco);
}

static uint8_t load_state(system_header *sys, uint8_t slot)
{
	coleco_context *cv = (coleco_context *)sys;
	if (cv->z80->resume_pc) {
		return load_slot(cv, slot);
	}
	return z80_machine_request_slot(sys, slot);
}

static uint8_t *serialize(system_header *sys, size_t *size)
{
	return z80_machine_serialize(sys, size, write_coleco);
}

static void deserialize(system_header *sys, uint8_t *data, size_t size)
{
	load_state_into_running(sys, sys, coleco_apply_state, data, size);
}

// ---- run loop --------------------------------------------------------------------

static void count_frames(coleco_context *cv)
{
	uint32_t frame = cv->vdp->frame;
	if (frame == cv->last_frame) {
		return;
	}
	uint32_t n = frame - cv->last_frame;
	cv->last_frame = frame;
	system_frames_passed(&cv->header, n);
}

static void run_coleco(coleco_context *cv)
{
	z80_context *z80 = cv->z80;
	render_set_video_standard(VID_NTSC);
	uint32_t target = z80->current_cycle + COLECO_SLICE;
	for (;;) {
		if (cv->exit_requested) {
			if (cv->header.force_release || render_should_release_on_exit()) {
				bindings_release_capture();
				vdp_release_framebuffer(cv->vdp);
				render_pause_source(cv->psg->audio);
			}
			cv->exit_requested = 0;
			return;
		}
		if (cv->header.load_state_request) {
			uint32_t slot = cv->header.load_state_request - 1u;
			cv->header.load_state_request = 0;
			load_slot(cv, slot);
		}
		count_frames(cv);
		if (cv->header.enter_debugger) {
			// No debugger to enter: at address 0 the Z80 steps on one cycle
			// at a time until it leaves it.
			if (z80->pc) {
				cv->header.enter_debugger = 0;
			} else {
				target = z80->current_cycle + 1;
			}
		}
		follow_int_output(cv, int_output(cv));
		z80_run(z80, target);
		if (z80->reset) {
			z80_clear_reset(z80, z80->current_cycle + COLECO_RESET_DELAY);
		}
		uint32_t t = z80->current_cycle;
		vdp_run_context(cv->vdp, t);
		psg_run(cv->psg, t);
		if (cv->header.save_state_request) {
			uint32_t slot = cv->header.save_state_request - 1u;
			cv->header.save_state_request = 0;
			save_slot(cv, slot);
		}
		target = t + COLECO_SLICE;
		if (target > COLECO_REBASE_LIMIT) {
			uint32_t d = z80->current_cycle - COLECO_REBASE_TARGET;
			z80_adjust_cycles(z80, d);
			vdp_adjust_cycles(cv->vdp, d);
			cv->psg->current_cycle -= d;
			target -= d;
		}
	}
}

// ---- slots -------------------------------------------------------------------------

static void start_coleco(system_header *sys, char *statefile)
{
	coleco_context *cv = (coleco_context *)sys;
	z80_assert_reset(cv->z80, 0);
	z80_clear_reset(cv->z80, COLECO_POWER_DELAY);
	if (statefile) {
		// A damaged file leaves the freshly reset machine as it is.
		deserialize_buffer buf;
		if (load_from_file(&buf, statefile)) {
			if (load_state_into_running(sys, cv, coleco_apply_state, buf.data, buf.size)) {
				printf("Loaded %s\n", statefile);
			}
			free(buf.data);
		}
	}
	cv->header.enter_debugger = 0;
	run_coleco(cv);
}

static void resume_coleco(system_header *sys)
{
	coleco_context *cv = (coleco_context *)sys;
	if (cv->header.force_release || render_should_release_on_exit()) {
		cv->header.force_release = 0;
		bindings_reacquire_capture();
		vdp_reacquire_framebuffer(cv->vdp);
		render_resume_source(cv->psg->audio);
	}
	run_coleco(cv);
}

static void request_exit(system_header *sys)
{
	coleco_context *cv = (coleco_context *)sys;
	cv->exit_requested = 1;
	z80_stop_now(cv->z80);
}

static void soft_reset(system_header *sys)
{
	coleco_context *cv = (coleco_context *)sys;
	z80_assert_reset(cv->z80, cv->z80->current_cycle);
	z80_stop_now(cv->z80);
}

static void free_coleco(system_header *sys)
{
	coleco_context *cv = (coleco_context *)sys;
	load_guard_forget(cv);
	if (cv->vdp) {
		vdp_free(cv->vdp);
	}
	if (cv->z80) {
		z80_options_free(cv->z80->options);
		free(cv->z80);
	}
	if (cv->psg) {
		psg_free(cv->psg);
	}
	aligned_free(cv->rom);
	free(cv->header.save_dir);
	free(cv->header.info.map);
	free(cv->header.info.name);
	free(cv);
}

static uint16_t get_open_bus_value(system_header *)
{
	return 0xFFFF;
}

static void set_speed_percent(system_header *sys, uint32_t percent)
{
	coleco_context *cv = (coleco_context *)sys;
	cv->master_clock = (uint32_t)((uint64_t)cv->normal_clock * percent / 100);
	psg_adjust_master_clock(cv->psg, cv->master_clock);
}

static void inc_debug_mode(system_header *sys)
{
	vdp_inc_debug_mode(((coleco_context *)sys)->vdp);
}

static void config_updated(system_header *sys)
{
	coleco_context *cv = (coleco_context *)sys;
	psg_adjust_master_clock(cv->psg, cv->master_clock);
}

static void toggle_debug_view(system_header *, uint8_t) {}

static vdp_context *get_vdp(system_header *sys)
{
	return ((coleco_context *)sys)->vdp;
}

// Buttons 1-12: joystick bits, the right fire bit, then keypad codes
// (*, #, 1, 2, 3, 4).
static uint8_t const button_map[13] = {0, 0x01, 0x04, 0x08, 0x02, 0x40, 0x40, 9, 6, 13, 7, 12, 2};

static void pad_change(system_header *sys, uint8_t pad, uint8_t button, bool down)
{
	coleco_context *cv = (coleco_context *)sys;
	if (pad < 1 || pad > 2 || button < 1 || button > BUTTON_MODE) {
		return;
	}
	uint8_t value = button_map[button];
	uint8_t *joystick = &cv->controller_state[pad + 1];
	uint8_t *keypad = &cv->controller_state[pad - 1];
	if (button <= BUTTON_A) {
		*joystick = down ? *joystick & ~value : *joystick | value;
	} else if (button == BUTTON_B) {
		*keypad = down ? *keypad & ~COLECO_FIRE : *keypad | COLECO_FIRE;
	} else {
		*keypad = (*keypad & ~COLECO_KEY_MASK) | (down ? value : (uint8_t)COLECO_KEY_MASK);
	}
}

static void gamepad_down(system_header *sys, uint8_t pad, uint8_t button)
{
	pad_change(sys, pad, button, true);
}

static void gamepad_up(system_header *sys, uint8_t pad, uint8_t button)
{
	pad_change(sys, pad, button, false);
}

static void no_save_file(system_header *) {}

// ---- construction --------------------------------------------------------------------

// False when there is no BIOS to read: the machine cannot start without it.
static bool read_bios(coleco_context *cv)
{
	tern_val fallback;
	fallback.ptrval = (void *)"colecovision.rom";
	char const *path = (char const *)tern_find_path_default(config, "system\0coleco_bios_path\0", fallback,
	                                                        TVAL_PTR).ptrval;
	firmware_failure failure;
	if (read_firmware(path, cv->bios, COLECO_BIOS_SIZE, &failure)) {
		return true;
	}
	warn_firmware_missing("ColecoVision BIOS", path, failure.why);
	return false;
}

// The cartridge window is 32 KB: a smaller image is mirrored through it, a
// larger one shows its first 32 KB (there is no bank switching).
static uint32_t cart_mask(uint32_t rom_size)
{
	uint32_t size = rom_size > COLECO_CART_WINDOW ? (uint32_t)COLECO_CART_WINDOW : nearest_pow2(rom_size);
	return size - 1;
}

// A load that fails after the machine exists: everything it made, but not
// the image, which the medium still owns because no machine was returned.
static void release_unfinished(void *thing)
{
	coleco_context *cv = (coleco_context *)thing;
	cv->rom = nullptr;
	free_coleco(&cv->header);
}

system_header *alloc_configure_coleco(system_media *media)
{
	if (!media->buffer || !media->size) {
		warning("The cartridge image is empty\n");
		return nullptr;
	}
	coleco_context *cv = (coleco_context *)calloc(1, sizeof(coleco_context));
	// Added before its sources, which its release frees too.
	load_guard_add(release_unfinished, cv);
	system_header *h = &cv->header;
	if (!read_bios(cv)) {
		release_unfinished(cv);
		return nullptr;
	}
	cv->rom = (uint8_t *)media->buffer;
	cv->rom_size = media->size;

	memmap_chunk *map = (memmap_chunk *)calloc(COLECO_MAP_ROWS, sizeof(memmap_chunk));
	map[0].start = 0x0000;
	map[0].end = 0x2000;
	map[0].mask = COLECO_BIOS_SIZE - 1;
	map[0].flags = MMAP_READ;
	map[0].buffer = cv->bios;
	map[1].start = 0x8000;
	map[1].end = 0x10000;
	map[1].mask = cart_mask(cv->rom_size);
	map[1].flags = MMAP_READ;
	map[1].buffer = cv->rom;
	map[2].start = RAM_START;
	map[2].end = RAM_END;
	map[2].mask = COLECO_RAM_SIZE - 1;
	map[2].flags = MMAP_READ | MMAP_WRITE | MMAP_CODE;
	map[2].buffer = cv->ram;
	h->info.map = map;
	h->info.map_chunks = COLECO_MAP_ROWS;
	h->info.rom = cv->rom;
	h->info.rom_size = cv->rom_size;

	z80_options *opts = (z80_options *)calloc(1, sizeof(z80_options));
	// Not the machine's until its context holds them (see the Master System's).
	load_guard_add(z80_options_release, opts);
	init_z80_opts(opts, map, COLECO_MAP_ROWS, io_map, sizeof(io_map) / sizeof(io_map[0]), COLECO_Z80_DIVIDER, 0xFF);
	cv->z80 = init_z80_context(opts);
	load_guard_forget(opts);
	cv->z80->system = cv;

	cv->normal_clock = cv->master_clock = COLECO_MASTER_CLOCK;
	cv->psg = (psg_context *)calloc(1, sizeof(psg_context));
	psg_init(cv->psg, COLECO_MASTER_CLOCK, COLECO_PSG_DIVIDER);
	cv->vdp = init_vdp_context(0, 0, VDP_TMS9918A);
	cv->vdp->system = h;

	memset(cv->controller_state, 0xFF, sizeof(cv->controller_state));
	h->info.save_type = SAVE_NONE;
	h->info.name = strdup(media->name ? media->name : "");
	h->has_keyboard = 0;
	h->type = COLECO_MACHINE_TYPE;
	h->start_context = start_coleco;
	h->resume_context = resume_coleco;
	h->load_save = no_save_file;
	h->persist_save = no_save_file;
	h->load_state = load_state;
	h->request_exit = request_exit;
	h->soft_reset = soft_reset;
	h->free_context = free_coleco;
	h->get_open_bus_value = get_open_bus_value;
	h->set_speed_percent = set_speed_percent;
	h->inc_debug_mode = inc_debug_mode;
	h->gamepad_down = gamepad_down;
	h->gamepad_up = gamepad_up;
	h->config_updated = config_updated;
	h->serialize = serialize;
	h->deserialize = deserialize;
	h->toggle_debug_view = toggle_debug_view;
	h->get_vdp = get_vdp;
	return h;
}
