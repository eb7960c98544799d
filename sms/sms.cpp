// The Master System family machine: building it for a cartridge, the Z80's
// I/O maps per model, the interface slots the host drives it through and the
// run loop that keeps the VDP, PSG and cassette in step with the Z80.
// Component: sms.
#include "sms/sms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/load_guard.h"
#include "core/render.h"
#include "core/serialize.h"
#include "core/tern.h"
#include "core/util.h"
#include "cpu/z80_to_x86.h"
#include "genesis/romdb.h"
#include "sms/i8255.h"
#include "sound/psg.h"
#include "sound/render_audio.h"
#include "sound/vgm.h"
#include "video/vdp.h"

enum : uint32_t {
	NO_CYCLE     = 0xFFFFFFFF,
	PAD_CONSOLE  = 0xFF,   // gamepad slot "pad" of the console's own buttons
	GG_START     = 0x80,   // gg_port0 bit, clear while START is held
	GG_PORT0_ON  = 0xC0,
};

static sms_context *sms_of(void *z80)
{
	return (sms_context *)((z80_context *)z80)->system;
}

static uint32_t cycle_of(void *z80)
{
	return ((z80_context *)z80)->current_cycle;
}

// ---- interrupts ------------------------------------------------------------

// The VDP's interrupt line moved: the Z80's next maskable interrupt is the
// earlier of the VDP's two. The pass in progress takes it at once (the
// generated code reloads its count from target_cycle after each port access).
static void update_int(sms_context *sms)
{
	z80_context *z80 = sms->z80;
	uint32_t vint = vdp_next_vint(sms->vdp);
	uint32_t hint = vdp_next_hint(sms->vdp);
	z80->int_pulse_start = vint < hint ? vint : hint;
	uint32_t at = NO_CYCLE;
	uint8_t nmi = 0;
	if (z80->iff1) {
		at = z80->int_pulse_start > z80->int_enable_cycle ? z80->int_pulse_start : z80->int_enable_cycle;
	}
	if (z80->nmi_start < at) {
		at = z80->nmi_start;
		nmi = 1;
	}
	z80->int_cycle = at;
	z80->int_is_nmi = nmi;
	uint32_t target = z80->sync_cycle < at ? z80->sync_cycle : at;
	z80->target_cycle = target < z80->current_cycle ? z80->current_cycle : target;
}

// ---- I/O handlers ----------------------------------------------------------
// Each brings the chip it touches up to the Z80's cycle first.

static uint8_t hv_read(uint32_t port, void *z80)
{
	sms_context *sms = sms_of(z80);
	vdp_run_context(sms->vdp, cycle_of(z80));
	uint16_t hv = vdp_hv_counter_read(sms->vdp);
	return (port & 1) ? hv & 0xFF : hv >> 8;
}

static void psg_port_write(sms_context *sms, uint32_t cycle, uint8_t value)
{
	psg_run(sms->psg, cycle);
	psg_write(sms->psg, value);
}

static void *psg_port(uint32_t, void *z80, uint8_t value)
{
	psg_port_write(sms_of(z80), cycle_of(z80), value);
	return z80;
}

static uint8_t vdp_read(sms_context *sms, uint32_t port, uint32_t cycle)
{
	vdp_context *vdp = sms->vdp;
	vdp_run_context(vdp, cycle);
	if (!(port & 1)) {
		return vdp_data_port_read_pbc(vdp);
	}
	uint8_t status = (uint8_t)vdp_control_port_read(vdp);
	vdp->flags2 &= ~(FLAG2_VINT_PENDING | FLAG2_HINT_PENDING);
	update_int(sms);
	return status;
}

static void vdp_write(sms_context *sms, uint32_t port, uint32_t cycle, uint8_t value)
{
	vdp_context *vdp = sms->vdp;
	if (port & 1) {
		vdp_run_context_full(vdp, cycle);
		vdp_control_port_write_pbc(vdp, value);
		update_int(sms);
	} else {
		vdp_run_context(vdp, cycle);
		vdp_data_port_write_pbc(vdp, value);
	}
}

static uint8_t vdp_port_read(uint32_t port, void *z80)
{
	return vdp_read(sms_of(z80), port, cycle_of(z80));
}

static void *vdp_port_write(uint32_t port, void *z80, uint8_t value)
{
	vdp_write(sms_of(z80), port, cycle_of(z80), value);
	return z80;
}

// Port A of the pads: (A & 0x3F) | (B << 6); port B: B's upper lines, port
// A's TH and port B's TH, bit 4 reading 1 and bit 5 reading 0.
static uint8_t pads_low(uint8_t a, uint8_t b)
{
	return (a & 0x3F) | (uint8_t)(b << 6);
}

static uint8_t pads_high(uint8_t a, uint8_t b)
{
	return ((b >> 2) & 0x0F) | (a & 0x40) | ((b << 1) & 0x80) | 0x10;
}

static uint8_t controller_read(uint32_t port, void *z80)
{
	sms_context *sms = sms_of(z80);
	uint32_t cycle = cycle_of(z80);
	port &= 0xFF;
	bool low = port == 0xC0 || port == 0xDC;
	if (!low && port != 0xC1 && port != 0xDD) {
		return 0xFF;
	}
	uint8_t a = io_data_read(sms->io, cycle);
	uint8_t b = io_data_read(sms->io + 1, cycle);
	return low ? pads_low(a, b) : pads_high(a, b);
}

// Bits 0/1 make port 1's TR/TH inputs when set, bits 2/3 those of port 2;
// bits 5/7 and 4/6 are the levels driven on them. A rising TH that the
// console drives latches the H counter.
static void *io_control(uint32_t port, void *z80, uint8_t v)
{
	if (!(port & 1)) {
		return z80;
	}
	sms_context *sms = sms_of(z80);
	uint32_t cycle = cycle_of(z80);
	io_port *p1 = sms->io, *p2 = sms->io + 1;
	uint8_t old1 = p1->control, old2 = p2->control;
	io_control_write(p1, (~v << 5) & 0x60, cycle);
	io_control_write(p2, (~v << 3) & 0x60, cycle);
	bool rise1 = !(p1->output & IO_TH) && ((v << 1) & IO_TH) && ((old1 | p1->control) & IO_TH);
	bool rise2 = !(p2->output & IO_TH) && ((v >> 1) & IO_TH) && ((old2 | p2->control) & IO_TH);
	if (rise1 || rise2) {
		vdp_run_context(sms->vdp, cycle);
		vdp_latch_hv(sms->vdp);
	}
	io_data_write(p1, (v << 1) & 0xFF, cycle);
	io_data_write(p2, v >> 1, cycle);
	return z80;
}

static uint8_t gg_port_read(uint32_t port, void *z80)
{
	return port ? 0xFF : sms_of(z80)->gg_port0;
}

static void *gg_stereo_write(uint32_t, void *z80, uint8_t value)
{
	psg_context *psg = sms_of(z80)->psg;
	psg_run(psg, cycle_of(z80));
	psg->pan = value;
	if (psg->vgm) {
		vgm_gg_pan_write(psg->vgm, psg->current_cycle, value);
	}
	return z80;
}

// SC-3000: the partly decoded ports reach several chips at once, in the
// order VDP, PSG, 8255; the rows pass the two low address bits.
static uint8_t sc_vdp_8255_read(uint32_t port, void *z80)
{
	sms_context *sms = sms_of(z80);
	vdp_read(sms, port, cycle_of(z80));
	return i8255_read(port, sms->i8255, cycle_of(z80));
}

static uint8_t sc_8255_read(uint32_t port, void *z80)
{
	return i8255_read(port, sms_of(z80)->i8255, cycle_of(z80));
}

static void *sc_all_write(uint32_t port, void *z80, uint8_t value)
{
	sms_context *sms = sms_of(z80);
	vdp_write(sms, port, cycle_of(z80), value);
	psg_port_write(sms, cycle_of(z80), value);
	i8255_write(port, sms->i8255, value, cycle_of(z80));
	return z80;
}

static void *sc_vdp_psg_write(uint32_t port, void *z80, uint8_t value)
{
	sms_context *sms = sms_of(z80);
	vdp_write(sms, port, cycle_of(z80), value);
	psg_port_write(sms, cycle_of(z80), value);
	return z80;
}

static void *sc_psg_8255_write(uint32_t port, void *z80, uint8_t value)
{
	sms_context *sms = sms_of(z80);
	psg_port_write(sms, cycle_of(z80), value);
	i8255_write(port, sms->i8255, value, cycle_of(z80));
	return z80;
}

static void *sc_vdp_8255_write(uint32_t port, void *z80, uint8_t value)
{
	sms_context *sms = sms_of(z80);
	vdp_write(sms, port, cycle_of(z80), value);
	i8255_write(port, sms->i8255, value, cycle_of(z80));
	return z80;
}

static void *sc_8255_write(uint32_t port, void *z80, uint8_t value)
{
	i8255_write(port, sms_of(z80)->i8255, value, cycle_of(z80));
	return z80;
}

// Rows: start, end, mask, then the 8-bit handlers; first match wins and an
// unmapped port reads 0xFF.
static memmap_chunk io_row(uint32_t start, uint32_t end, uint32_t mask, read_8_fun read, write_8_fun write)
{
	memmap_chunk row = {};
	row.start = start;
	row.end = end;
	row.mask = mask;
	row.read_8 = read;
	row.write_8 = write;
	return row;
}

static memmap_chunk const io_map[] = {
	io_row(0x00, 0x40, 0xFF, nullptr, io_control),
	io_row(0x40, 0x80, 0xFF, hv_read, psg_port),
	io_row(0x80, 0xC0, 0xFF, vdp_port_read, vdp_port_write),
	io_row(0xC0, 0x100, 0xFF, controller_read, nullptr),
};

static memmap_chunk const io_gg[] = {
	io_row(0x00, 0x06, 0xFF, gg_port_read, nullptr),
	io_row(0x06, 0x07, 0xFF, nullptr, gg_stereo_write),
	io_row(0x08, 0x40, 0xFF, nullptr, io_control),
	io_row(0x40, 0x80, 0xFF, hv_read, psg_port),
	io_row(0x80, 0xC0, 0xFF, vdp_port_read, vdp_port_write),
	io_row(0xC0, 0x100, 0xFF, controller_read, nullptr),
};

static memmap_chunk const io_sc[] = {
	io_row(0x00, 0x20, 0x03, sc_vdp_8255_read, sc_all_write),
	io_row(0x20, 0x40, 0xFF, vdp_port_read, sc_vdp_psg_write),
	io_row(0x40, 0x60, 0x03, sc_8255_read, sc_psg_8255_write),
	io_row(0x60, 0x80, 0xFF, nullptr, psg_port),
	io_row(0x80, 0xA0, 0x03, sc_vdp_8255_read, sc_vdp_8255_write),
	io_row(0xA0, 0xC0, 0xFF, vdp_port_read, vdp_port_write),
	io_row(0xD0, 0x100, 0x03, sc_8255_read, sc_8255_write),
};

// ---- run loop --------------------------------------------------------------

static void rebase(sms_context *sms, uint32_t *target)
{
	z80_context *z80 = sms->z80;
	uint32_t d = z80->current_cycle - SMS_REBASE_TARGET;
	io_adjust_cycles(sms->io, z80->current_cycle, d);
	io_adjust_cycles(sms->io + 1, z80->current_cycle, d);
	z80_adjust_cycles(z80, d);
	vdp_adjust_cycles(sms->vdp, d);
	sms->psg->current_cycle -= d;
	sms->cassette_cycle = sms->cassette_cycle > d ? sms->cassette_cycle - d : 0;
	sms->last_paste_cycle = sms->last_paste_cycle > d ? sms->last_paste_cycle - d : 0;
	if (sms->psg->vgm) {
		vgm_adjust_cycles(sms->psg->vgm, d);
	}
	*target -= d;
}

static void count_frames(sms_context *sms)
{
	uint32_t frame = sms->vdp->frame;
	if (frame == sms->last_frame) {
		return;
	}
	uint32_t n = frame - sms->last_frame;
	sms->last_frame = frame;
	system_frames_passed(&sms->header, n);
}

static void run_sms(sms_context *sms)
{
	z80_context *z80 = sms->z80;
	uint32_t target = z80->current_cycle + SMS_SLICE;
	for (;;) {
		if (sms->exit_requested) {
			if (sms->header.force_release || render_should_release_on_exit()) {
				bindings_release_capture();
				vdp_release_framebuffer(sms->vdp);
				render_pause_source(sms->psg->audio);
			}
			sms->exit_requested = 0;
			return;
		}
		if (sms->header.load_state_request) {
			uint32_t slot = sms->header.load_state_request - 1u;
			sms->header.load_state_request = 0;
			sms_load_slot(sms, slot);
		}
		count_frames(sms);
		if (sms->header.enter_debugger) {
			// There is no debugger to enter; at address 0 the Z80 steps on
			// one cycle at a time until it leaves it.
			if (z80->pc) {
				sms->header.enter_debugger = 0;
			} else {
				target = z80->current_cycle + 1;
			}
		}
		if (z80->nmi_start == NO_CYCLE) {
			uint32_t nmi = vdp_next_nmi(sms->vdp);
			if (nmi != NO_CYCLE) {
				z80_assert_nmi(z80, nmi);
			}
		}
		z80_run(z80, target);
		if (z80->reset) {
			z80_clear_reset(z80, z80->current_cycle + SMS_RESET_DELAY);
		}
		uint32_t t = z80->current_cycle;
		vdp_run_context(sms->vdp, t);
		psg_run(sms->psg, t);
		cassette_run(sms, t);
		if (sms->header.save_state_request) {
			uint32_t slot = sms->header.save_state_request - 1u;
			sms->header.save_state_request = 0;
			sms_save_slot(sms, slot);
		}
		target = t + SMS_SLICE;
		if (target > SMS_REBASE_LIMIT) {
			rebase(sms, &target);
		}
	}
}

// ---- interface slots ---------------------------------------------------------

static void set_video_standard(sms_context *sms)
{
	render_set_video_standard(sms->vdp->type == VDP_GAMEGEAR ? VID_GAMEGEAR : VID_NTSC);
}

static void start_sms(system_header *sys, char *statefile)
{
	sms_context *sms = (sms_context *)sys;
	z80_assert_reset(sms->z80, 0);
	z80_clear_reset(sms->z80, SMS_RESET_DELAY);
	if (statefile) {
		// A damaged file leaves the freshly reset machine as it is rather
		// than ending the program.
		deserialize_buffer buf;
		if (load_from_file(&buf, statefile)) {
			if (load_state_into_running(sys, sms, sms_apply_state, buf.data, buf.size)) {
				printf("Loaded %s\n", statefile);
			}
			free(buf.data);
		}
	}
	sms->header.enter_debugger = 0;
	set_video_standard(sms);
	run_sms(sms);
}

static void resume_sms(system_header *sys)
{
	sms_context *sms = (sms_context *)sys;
	if (sms->header.force_release || render_should_release_on_exit()) {
		sms->header.force_release = 0;
		set_video_standard(sms);
		bindings_reacquire_capture();
		vdp_reacquire_framebuffer(sms->vdp);
		render_resume_source(sms->psg->audio);
	}
	run_sms(sms);
}

static void request_exit(system_header *sys)
{
	sms_context *sms = (sms_context *)sys;
	sms->exit_requested = 1;
	z80_stop_now(sms->z80);
}

static void soft_reset(system_header *sys)
{
	sms_context *sms = (sms_context *)sys;
	z80_assert_reset(sms->z80, sms->z80->current_cycle);
	z80_stop_now(sms->z80);
}

// Also frees a machine whose build stopped partway (see release_unfinished),
// so every part is checked before it is freed.
static void free_sms(system_header *sys)
{
	sms_context *sms = (sms_context *)sys;
	vdp_free(sms->vdp);
	if (sms->z80) {
		z80_options_free(sms->z80->options);
		free(sms->z80);
	}
	if (sms->psg) {
		psg_free(sms->psg);
	}
	free(sms->i8255);
	free(sms->keyboard_rows);
	aligned_free(sms->rom);
	free(sms->header.save_dir);
	free(sms->header.paste);   // a paste still being typed
	free_rom_info(&sms->header.info);   // the name and the map
	free(sms);
}

// A machine whose build ended in a fatal error: everything it made, but not
// the image, which the medium still owns because no machine was returned.
static void release_unfinished(void *data)
{
	sms_context *sms = (sms_context *)data;
	sms->rom = nullptr;
	free_sms(&sms->header);
}

static uint16_t get_open_bus_value(system_header *)
{
	return 0xFFFF;
}

static void set_speed_percent(system_header *sys, uint32_t percent)
{
	sms_context *sms = (sms_context *)sys;
	sms->master_clock = (uint32_t)((uint64_t)sms->normal_clock * percent / 100);
	psg_adjust_master_clock(sms->psg, sms->master_clock);
}

static void inc_debug_mode(system_header *sys)
{
	vdp_inc_debug_mode(((sms_context *)sys)->vdp);
}

// The machine's debugger commands: "vr" the VDP registers explained, "vs"
// the sprite table.
static bool debug_command(z80_context *z80, char const *command)
{
	vdp_context *vdp = sms_of(z80)->vdp;
	if (!strcmp(command, "vr")) {
		vdp_print_reg_explain(vdp);
	} else if (!strcmp(command, "vs")) {
		vdp_print_sprite_table(vdp);
	} else {
		return false;
	}
	return true;
}

static bool gg_start(sms_context *sms, uint8_t pad, uint8_t button)
{
	return sms->vdp->type == VDP_GAMEGEAR && pad == 1 && button == BUTTON_START;
}

static void gamepad_down(system_header *sys, uint8_t pad, uint8_t button)
{
	sms_context *sms = (sms_context *)sys;
	if (pad == PAD_CONSOLE) {
		if (button == 0) {
			vdp_pbc_pause(sms->vdp);
		}
	} else if (gg_start(sms, pad, button)) {
		sms->gg_port0 &= ~GG_START;
	} else {
		io_gamepad_down(sms->io, pad, button);
	}
}

static void gamepad_up(system_header *sys, uint8_t pad, uint8_t button)
{
	sms_context *sms = (sms_context *)sys;
	if (gg_start(sms, pad, button)) {
		sms->gg_port0 |= GG_START;
	} else {
		io_gamepad_up(sms->io, pad, button);
	}
}

static void mouse_down(system_header *sys, uint8_t mouse, uint8_t button)
{
	io_mouse_down(((sms_context *)sys)->io, mouse, button);
}

static void mouse_up(system_header *sys, uint8_t mouse, uint8_t button)
{
	io_mouse_up(((sms_context *)sys)->io, mouse, button);
}

static void mouse_motion_absolute(system_header *sys, uint8_t mouse, uint16_t x, uint16_t y)
{
	io_mouse_motion_absolute(((sms_context *)sys)->io, mouse, x, y);
}

static void mouse_motion_relative(system_header *sys, uint8_t mouse, int32_t dx, int32_t dy)
{
	io_mouse_motion_relative(((sms_context *)sys)->io, mouse, dx, dy);
}

static void config_updated(system_header *sys)
{
	sms_context *sms = (sms_context *)sys;
	setup_io_devices(config, &sms->header.info, sms->io);
	psg_adjust_master_clock(sms->psg, sms->master_clock);
}

static void toggle_debug_view(system_header *, uint8_t) {}

static vdp_context *get_vdp(system_header *sys)
{
	return ((sms_context *)sys)->vdp;
}

// ---- construction --------------------------------------------------------------

static uint8_t vdp_type_of(tern_node *model, uint32_t type)
{
	uint8_t fallback = (type == SYSTEM_SG1000 || type == SYSTEM_SC3000) ? VDP_TMS9918A
	                   : type == SYSTEM_GAME_GEAR                          ? VDP_GAMEGEAR
	                                                                       : VDP_SMS2;
	char const *name = model ? (char const *)tern_find_ptr(model, "vdp") : nullptr;
	if (!name) {
		return fallback;
	}
	static struct {
		char const *name;
		uint8_t     type;
	} const names[] = {
		{"sms1", VDP_SMS1}, {"sms2", VDP_SMS2}, {"tms9918a", VDP_TMS9918A},
		{"gamegear", VDP_GAMEGEAR}, {"genesis", VDP_GENESIS},
	};
	for (auto const &n : names) {
		if (!strcmp(name, n.name)) {
			return n.type;
		}
	}
	warning("Unrecognized VDP type %s\n", name);
	return fallback;
}

static tern_node *model_of(uint32_t type)
{
	switch (type) {
	case SYSTEM_SG1000:    return tern_find_node(get_systems_config(), "sg1000");
	case SYSTEM_SC3000:    return tern_find_node(get_systems_config(), "sc3000");
	case SYSTEM_GAME_GEAR: return tern_find_node(get_systems_config(), "gg");
	default:               return get_model(config, SYSTEM_SMS);
	}
}

// The machine keeps no save memory in files: what the cartridge set-up
// allocated for it goes now, so nothing is left behind unowned.
static void drop_save_memory(rom_info *info)
{
	if (info->save_type == SAVE_NONE) {
		return;
	}
	free(info->save_buf);
	info->save_buf = nullptr;
	if (info->save_type == SAVE_EEPROM) {
		free(info->eeprom_map);
		info->eeprom_map = nullptr;
		info->num_eeprom = 0;
	}
	info->save_type = SAVE_NONE;
}

static void install_slots(system_header *h)
{
	h->start_context = start_sms;
	h->resume_context = resume_sms;
	h->request_exit = request_exit;
	h->soft_reset = soft_reset;
	h->free_context = free_sms;
	h->get_open_bus_value = get_open_bus_value;
	h->set_speed_percent = set_speed_percent;
	h->inc_debug_mode = inc_debug_mode;
	h->gamepad_down = gamepad_down;
	h->gamepad_up = gamepad_up;
	h->mouse_down = mouse_down;
	h->mouse_up = mouse_up;
	h->mouse_motion_absolute = mouse_motion_absolute;
	h->mouse_motion_relative = mouse_motion_relative;
	h->keyboard_down = sms_keyboard_down;
	h->keyboard_up = sms_keyboard_up;
	h->config_updated = config_updated;
	h->toggle_debug_view = toggle_debug_view;
	h->cassette_action = cassette_action;
	h->lockon_change = sms_lockon_change;
	h->get_vdp = get_vdp;
}

static void set_psg_gain(sms_context *sms)
{
	tern_val none;
	none.ptrval = nullptr;
	char const *gain = (char const *)tern_find_path_default(config, "audio\0psg_gain\0", none, TVAL_PTR).ptrval;
	render_audio_source_gaindb(sms->psg->audio, gain ? (float)atof(gain) : 0.0f);
}

system_header *alloc_configure_sms(system_media *media, uint32_t type, uint32_t, uint8_t)
{
	if (!media->buffer || !media->size) {
		warning("The cartridge image is empty\n");
		return nullptr;
	}
	sms_context *sms = (sms_context *)calloc(1, sizeof(sms_context));
	if (!sms) {
		warning("Out of memory for the Master System machine\n");
		return nullptr;
	}
	// Added before its sources, which its release frees too.
	load_guard_add(release_unfinished, sms);
	sms->header.info.save_type = SAVE_NONE;   // nothing to free until the cartridge is described
	memmap_chunk base = {};
	base.start = 0xC000;
	base.end = 0x10000;
	base.mask = SMS_RAM_SIZE - 1;
	base.flags = MMAP_READ | MMAP_WRITE | MMAP_CODE;
	base.buffer = sms->ram;
	rom_info info = configure_rom_sms(get_rom_db(), media->buffer, media->size, &base, 1);
	drop_save_memory(&info);
	system_header *h = &sms->header;
	h->info = info;

	tern_node *model = model_of(type);
	uint8_t vdp_type = vdp_type_of(model, type);

	// The register rows of the mappers read the RAM bytes their writes mirror.
	memmap_chunk *map = h->info.map;
	for (uint32_t i = 0; i < h->info.map_chunks; i++) {
		if (map[i].flags == MMAP_READ && !map[i].buffer && map[i].start > 0xC000) {
			map[i].buffer = sms->ram + (map[i].start & (SMS_RAM_SIZE - 1));
		}
	}

	char const *io_kind = model ? (char const *)tern_find_ptr(model, "io") : nullptr;
	memmap_chunk const *ports = io_map;
	uint32_t port_rows = sizeof(io_map) / sizeof(io_map[0]);
	if (io_kind ? !strcmp(io_kind, "gamegear") : type == SYSTEM_GAME_GEAR) {
		ports = io_gg;
		port_rows = sizeof(io_gg) / sizeof(io_gg[0]);
		sms->gg_port0 = GG_PORT0_ON;
	} else if (io_kind ? !strcmp(io_kind, "i8255") : type == SYSTEM_SC3000) {
		sms->keyboard_rows = (uint16_t *)malloc(SMS_KEYBOARD_ROWS * sizeof(uint16_t));
		for (uint32_t i = 0; i < SMS_KEYBOARD_ROWS; i++) {
			sms->keyboard_rows[i] = SMS_KEYS_UP;
		}
		sms->i8255 = (i8255 *)calloc(1, sizeof(i8255));
		i8255_init(sms->i8255, i8255_output_updated, i8255_input_poll);
		sms->i8255->data = sms;
		sms->keyboard_row_select = 7;
		ports = io_sc;
		port_rows = sizeof(io_sc) / sizeof(io_sc[0]);
	}

	z80_options *opts = (z80_options *)calloc(1, sizeof(z80_options));
	// Not the machine's until its context holds them: a build that runs out
	// of code memory in between releases them on its own.
	load_guard_add(z80_options_release, opts);
	init_z80_opts(opts, map, h->info.map_chunks, ports, port_rows, SMS_Z80_DIVIDER, 0xFF);
	opts->debug_command = debug_command;
	sms->z80 = init_z80_context(opts);
	load_guard_forget(opts);
	sms->z80->system = sms;

	sms->rom = (uint8_t *)media->buffer;
	sms->rom_size = h->info.rom_size;
	sms->mapper_type = h->info.mapper_type;
	sms_mapper_init(sms);

	sms->normal_clock = sms->master_clock = SMS_MASTER_CLOCK;
	sms->psg = (psg_context *)calloc(1, sizeof(psg_context));
	psg_init(sms->psg, SMS_MASTER_CLOCK, SMS_PSG_DIVIDER);
	set_psg_gain(sms);

	sms->vdp = init_vdp_context(0, 0, vdp_type);
	sms->vdp->system = h;
	// Known before the host works out the picture size and the rates.
	set_video_standard(sms);

	free(h->info.name);
	h->info.name = strdup(media->name ? media->name : "");
	h->type = type;
	install_slots(h);
	sms_state_install(sms);
	tern_node *sms_tree = tern_find_node(config, "sms");
	bool own_io = sms_tree && tern_find_node(sms_tree, "io");
	setup_io_devices(own_io ? sms_tree : config, &h->info, sms->io);
	h->has_keyboard = io_has_keyboard(sms->io) || sms->keyboard_rows;

	// The tape chained behind the cartridge (this host never chains one;
	// the lock-on and cassette slots bring it in instead).
	if (sms->i8255 && media->chain) {
		load_cassette(sms, media->chain);
	}
	return h;
}
