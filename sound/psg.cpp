// The SN76489-style PSG: register writes, the step that clocks the counters
// and the noise register, its VGM dump and its save-state section.
// Component: psg.
#include "sound/psg.h"

#include <cstdlib>
#include <cstring>

#include "core/event_log.h"
#include "core/serialize.h"
#include "core/util.h"
#include "sound/render_audio.h"
#include "sound/vgm.h"

uint16_t const psg_volume_table[16] = {
	2340, 1859, 1476, 1173, 931, 740, 587, 469, 370, 294, 234, 185, 147, 117, 93, 0,
};

enum {
	PSG_LATCH_BIT  = 0x80,   // a byte with bit 7 set selects channel and field
	PSG_LATCH_VOL  = 0x10,   // in a latch byte (and in `latch`): attenuation, not period
	PSG_NOISE_CHAN = 3,
	PSG_LFSR_START = 0x8000, // a noise write loads one bit at the top
};

void psg_init(psg_context *context, uint32_t master_clock, uint32_t divider)
{
	memset(context, 0, sizeof(*context));
	context->audio     = render_audio_source("PSG", master_clock, divider, 2);
	context->clock_inc = divider;
	for (int i = 0; i < 4; i++) {
		context->volume[i] = 15;
	}
	context->pan = PSG_PAN_ALL;
}

void psg_free(psg_context *context)
{
	render_free_source(context->audio);
	free(context);
}

void psg_adjust_master_clock(psg_context *context, uint32_t master_clock)
{
	render_audio_adjust_clock(context->audio, master_clock, context->clock_inc);
}

void psg_write(psg_context *context, uint8_t value)
{
	if (context->vgm) {
		vgm_sn76489_write(context->vgm, context->current_cycle, value);
	}
	event_log(EVENT_PSG_WRITE, context->current_cycle, 1, &value);
	bool tone2_changed = false;
	if (value & PSG_LATCH_BIT) {
		context->latch = value & 0x70;
		uint8_t channel = (value >> 5) & 3;
		if (value & PSG_LATCH_VOL) {
			context->volume[channel] = value & 15;
		} else if (channel == PSG_NOISE_CHAN) {
			if ((value & 3) == 3) {
				context->counter_load[3] = context->counter_load[2];
				context->noise_use_tone  = 1;
			} else {
				context->counter_load[3] = 16 << (value & 3);
				context->noise_use_tone  = 0;
			}
			context->noise_type = value & PSG_NOISE_WHITE;
			context->lfsr       = PSG_LFSR_START;
		} else {
			context->counter_load[channel] = (context->counter_load[channel] & 0x3F0) | (value & 15);
			tone2_changed = channel == 2;
		}
	} else {
		uint8_t channel = (context->latch >> 5) & 3;
		// A data byte only extends a tone period: after a volume or noise
		// latch it is dropped.
		if (!(context->latch & PSG_LATCH_VOL) && channel != PSG_NOISE_CHAN) {
			context->counter_load[channel] = ((value << 4) & 0x3F0) | (context->counter_load[channel] & 15);
			tone2_changed = channel == 2;
		}
	}
	if (tone2_changed && context->noise_use_tone) {
		context->counter_load[3] = context->counter_load[2];
	}
}

void psg_run(psg_context *context, uint32_t cycle)
{
	while (context->current_cycle < cycle) {
		for (int i = 0; i < 4; i++) {
			// A period of 0 reloads at once and so toggles every step, like 1.
			if (context->counters[i]) {
				context->counters[i]--;
			}
			if (!context->counters[i]) {
				context->counters[i] = context->counter_load[i];
				context->output_state[i] ^= 1;
				if (i == PSG_NOISE_CHAN && context->output_state[i]) {
					// Rotating right puts old bit 0 at bit 15 and old bit 3 at
					// bit 2, so white noise feeds back bit 0 XOR bit 3.
					uint16_t lfsr = context->lfsr;
					context->noise_out = lfsr & 1;
					lfsr = uint16_t((lfsr >> 1) | (lfsr << 15));
					if (context->noise_type && (lfsr & 4)) {
						lfsr ^= 0x8000;
					}
					context->lfsr = lfsr;
				}
			}
		}
		int16_t left = 0, right = 0;
		for (int i = 0; i < 3; i++) {
			if (context->output_state[i]) {
				int16_t level = int16_t(psg_volume_table[context->volume[i]]);
				if (context->pan & (0x10 << i)) {
					left += level;
				}
				if (context->pan & (1 << i)) {
					right += level;
				}
			}
		}
		if (context->noise_out) {
			int16_t level = int16_t(psg_volume_table[context->volume[3]]);
			if (context->pan & 0x80) {
				left += level;
			}
			if (context->pan & 0x08) {
				right += level;
			}
		}
		render_put_stereo_sample(context->audio, left, right);
		context->current_cycle += context->clock_inc;
	}
}

// The dump writes the register bytes straight to the log: sending them
// through psg_write would reload the noise register.
void psg_vgm_log(psg_context *context, uint32_t master_clock, vgm_writer *vgm)
{
	vgm_sn76489_init(vgm, master_clock * 16 / context->clock_inc, PSG_VGM_FEEDBACK, PSG_VGM_SHIFT_WIDTH, 0);
	context->vgm   = vgm;
	uint32_t cycle = context->current_cycle;
	for (int i = 0; i < 4; i++) {
		vgm_sn76489_write(vgm, cycle, uint8_t(0x90 | i << 5 | context->volume[i]));
		if (i < 3) {
			vgm_sn76489_write(vgm, cycle, uint8_t(0x80 | i << 5 | (context->counter_load[i] & 15)));
			vgm_sn76489_write(vgm, cycle, uint8_t((context->counter_load[i] >> 4) & 0x3F));
		}
	}
	uint8_t rate = context->noise_use_tone ? 3 : uint8_t((context->counter_load[3] >> 5) & 3);
	vgm_sn76489_write(vgm, cycle, uint8_t(0xE0 | context->noise_type | rate));
	if (context->pan != PSG_PAN_ALL) {
		vgm_gg_pan_write(vgm, cycle, context->pan);
	}
}

// Section layout (big-endian):
//   lfsr, counter_load[4], counters[4]       2 + 8 + 8
//   volume[4]                                4
//   packed levels: bit 3-i output_state[i],
//   bit 4 noise_use_tone                     1
//   noise_type, latch                        2
//   current_cycle                            4     (29 bytes so far)
//   version (1)                              1     absent in version 0
//   noise_out, pan                           2     from version 1
// A version 0 state keeps the loading chip's noise bit and pan.
enum { PSG_STATE_VERSION = 1 };

void psg_serialize(psg_context *context, serialize_buffer *buf)
{
	save_int16(buf, context->lfsr);
	save_buffer16(buf, context->counter_load, 4);
	save_buffer16(buf, context->counters, 4);
	save_buffer8(buf, context->volume, 4);
	uint8_t packed = context->noise_use_tone << 4;
	for (int i = 0; i < 4; i++) {
		packed |= (context->output_state[i] & 1) << (3 - i);
	}
	save_int8(buf, packed);
	save_int8(buf, context->noise_type);
	save_int8(buf, context->latch);
	save_int32(buf, context->current_cycle);
	save_int8(buf, PSG_STATE_VERSION);
	save_int8(buf, context->noise_out);
	save_int8(buf, context->pan);
}

void psg_deserialize(deserialize_buffer *buf, void *vcontext)
{
	psg_context *context = static_cast<psg_context *>(vcontext);
	// Read into a copy: a short or refused section leaves the chip alone.
	psg_context s = *context;
	s.lfsr = load_int16(buf);
	load_buffer16(buf, s.counter_load, 4);
	load_buffer16(buf, s.counters, 4);
	load_buffer8(buf, s.volume, 4);
	uint8_t packed = load_int8(buf);
	for (int i = 0; i < 4; i++) {
		s.output_state[i] = (packed >> (3 - i)) & 1;
	}
	s.noise_use_tone = (packed >> 4) & 1;
	s.noise_type     = load_int8(buf) & PSG_NOISE_WHITE;
	s.latch          = load_int8(buf) & 0x70;
	s.current_cycle  = load_int32(buf);
	for (int i = 0; i < 4; i++) {
		s.volume[i] &= 15;
	}
	s.counter_load[0] &= 0x3FF;
	s.counter_load[1] &= 0x3FF;
	s.counter_load[2] &= 0x3FF;
	uint32_t version = buf->position < buf->size ? load_int8(buf) : 0;
	if (version > PSG_STATE_VERSION) {
		warning("Save state has PSG version %d, but this build only understands versions %d and lower\n",
		        (int)version, PSG_STATE_VERSION);
		version = PSG_STATE_VERSION;
	}
	if (version >= 1) {
		s.noise_out = load_int8(buf);
		s.pan       = load_int8(buf);
	}
	if (buf->short_read) {
		return;
	}
	if (s.noise_out > 1) {
		// The mix adds the noise level only for a bit of 1; any other value
		// is a damaged byte.
		if (!buf->report_shortage) {
			fatal_error("PSG state refused: noise output %d\n", s.noise_out);
		}
		warning("PSG state refused: noise output %d\n", s.noise_out);
		buf->short_read = 1;
		return;
	}
	*context = s;
}

void psg_enable_scope(psg_context *, void *, uint32_t) {}
