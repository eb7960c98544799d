// A test-only machine for the libretro layer's tests and the headless host:
// fills the interface contract every machine meets and draws and sounds in a
// way a test can predict. Never part of the shipped program.
#include "test_machine.h"

#include <cmath>
#include <cstdlib>

#include "core/render.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "sound/render_audio.h"

test_machine_plan test_machine_next;
uint32_t          test_machine_allocs, test_machine_frees;

constexpr uint32_t TM_MASTER_CLOCK = 53693175;   // NTSC master clock; PAL differs little enough here
constexpr uint32_t TM_DIVIDER      = 1008;       // one input sample per output sample
constexpr uint32_t TM_LINE_CLOCKS  = 3420;

static void tm_log(test_machine *m, uint8_t kind, uint8_t pad, uint8_t button, uint32_t value)
{
	if (m->num_calls < TEST_MACHINE_MAX_CALLS) {
		m->calls[m->num_calls] = {kind, pad, button, value};
	}
	m->num_calls++;
}

uint32_t test_machine_pixel(uint8_t field, uint32_t row, uint32_t x)
{
	uint8_t green = (uint8_t)((row >> 8 & 1) | field << 1 | (x >> 8 & 1) << 2);
	return render_map_color((uint8_t)row, green, (uint8_t)x);
}

// Every line of the full frame, as the VDP lays them out: line n at row n
// of the field's storage, with the pitch the host gives.
static void tm_draw(test_machine *m)
{
	int       pitch = 0;
	uint32_t *lines = render_get_framebuffer(m->field, &pitch);
	uint32_t  width = m->plan.width ? m->plan.width : RENDER_FB_WIDTH;
	uint32_t  rows  = m->plan.pal ? 294 : 243;
	for (uint32_t row = 0; row < rows; row++) {
		uint32_t *line = (uint32_t *)((uint8_t *)lines + row * pitch);
		for (uint32_t x = 0; x < width; x++) {
			line[x] = test_machine_pixel(m->field, row, x);
		}
	}
}

static void tm_sound(test_machine *m)
{
	audio_source *src = m->audio;
	for (uint32_t i = 0; i < m->plan.audio_frames; i++) {
		src->buffer[src->buffer_pos]     = m->plan.audio_left;
		src->buffer[src->buffer_pos + 1] = m->plan.audio_right;
		src->buffer_pos = (src->buffer_pos + 2) & src->mask;
	}
	if (m->plan.audio_frames) {
		render_do_audio_ready(src);
	}
	if (m->plan.tone_hz) {
		uint32_t lines    = m->plan.pal ? 313 : 262;
		double   per_frame = (double)TM_LINE_CLOCKS * lines / TM_DIVIDER + m->tone_carry;
		uint32_t count    = (uint32_t)per_frame;
		m->tone_carry     = per_frame - count;
		double   rate     = (double)TM_MASTER_CLOCK / TM_DIVIDER;
		for (uint32_t i = 0; i < count; i++, m->tone_step++) {
			double  phase = 2 * M_PI * m->plan.tone_hz * m->tone_step / rate;
			int16_t s     = (int16_t)(sin(phase) * 16000);
			render_put_stereo_sample(src, s, s);
		}
		render_do_audio_ready(src);
	}
}

static void tm_run(test_machine *m)
{
	m->runs++;
	tm_sound(m);
	if (m->plan.skip_every && m->runs % m->plan.skip_every == 0) {
		return;
	}
	tm_draw(m);
	m->frames++;
	render_framebuffer_updated(m->field, m->plan.width ? m->plan.width : RENDER_FB_WIDTH);
	if (m->plan.interlace) {
		m->field ^= 1;
	}
}

static void tm_start(system_header *sys, char *state_path)
{
	(void)state_path;
	tm_log((test_machine *)sys, TM_START, 0, 0, 0);
	tm_run((test_machine *)sys);
}

static void tm_resume(system_header *sys)
{
	tm_log((test_machine *)sys, TM_RESUME, 0, 0, 0);
	tm_run((test_machine *)sys);
}

static void tm_request_exit(system_header *sys)
{
	tm_log((test_machine *)sys, TM_REQUEST_EXIT, 0, 0, 0);
}

static void tm_reset(system_header *sys)
{
	tm_log((test_machine *)sys, TM_RESET, 0, 0, 0);
}

// The host calls this after every change of the output rate, which is when
// a machine retunes its sources.
static void tm_speed(system_header *sys, uint32_t percent)
{
	test_machine *m = (test_machine *)sys;
	tm_log(m, TM_SPEED, 0, 0, percent);
	render_audio_adjust_clock(m->audio, TM_MASTER_CLOCK, TM_DIVIDER);
}

static void tm_pad_down(system_header *sys, uint8_t pad, uint8_t button)
{
	tm_log((test_machine *)sys, TM_PAD_DOWN, pad, button, 0);
}

static void tm_pad_up(system_header *sys, uint8_t pad, uint8_t button)
{
	tm_log((test_machine *)sys, TM_PAD_UP, pad, button, 0);
}

static void tm_config_updated(system_header *sys)
{
	tm_log((test_machine *)sys, TM_CONFIG_UPDATED, 0, 0, 0);
}

static void tm_free(system_header *sys)
{
	test_machine *m = (test_machine *)sys;
	render_free_source(m->audio);
	aligned_free(m->rom);
	free(m);
	test_machine_frees++;
}

system_header *test_machine_alloc(uint32_t type, system_media *media, uint32_t flags, uint8_t force_region)
{
	(void)flags;
	(void)force_region;
	if (test_machine_next.fatal_text) {
		if (test_machine_next.make_then_fail) {
			// Left for the load's recovery to release.
			render_audio_source("test", TM_MASTER_CLOCK, TM_DIVIDER, 2);
			vfs_fopen("/proc/self/exe", "rb");
		}
		fatal_error("%s", test_machine_next.fatal_text);
	}
	// Like alloc_config_system: the types without a machine get none.
	if (test_machine_next.refuse || type == SYSTEM_UNKNOWN || type == 5 || type == SYSTEM_JAGUAR
	    || type > SYSTEM_32X_CD) {
		return nullptr;
	}
	test_machine *m = (test_machine *)calloc(1, sizeof(test_machine));
	m->plan = test_machine_next;
	m->header.start_context     = tm_start;
	m->header.resume_context    = tm_resume;
	m->header.request_exit      = tm_request_exit;
	m->header.soft_reset        = tm_reset;
	m->header.free_context      = tm_free;
	m->header.set_speed_percent = tm_speed;
	m->header.gamepad_down      = tm_pad_down;
	m->header.gamepad_up        = tm_pad_up;
	m->header.config_updated    = m->plan.config_slot ? tm_config_updated : nullptr;
	m->header.type              = type;
	m->rom      = media->buffer;
	m->rom_size = media->size;
	m->audio    = render_audio_source("test", TM_MASTER_CLOCK, TM_DIVIDER, 2);
	render_set_video_standard(m->plan.pal ? VID_PAL : VID_NTSC);
	test_machine_allocs++;
	return &m->header;
}

test_machine *test_machine_current()
{
	return (test_machine *)current_system;
}
