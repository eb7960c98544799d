// The CD-audio fader: sample assembly, the attenuation ramp and the "CDDA"
// audio source. Component: cdd_fader.
#include "segacd/cdd_fader.h"

#include "core/serialize.h"
#include "sound/render_audio.h"

// Audio bytes enter one at a time; the fourth completes a stereo sample, which is scaled by
// `current` and sent to the source, and only then does `current` move one step towards `target`. A
// register write sets the target and step but leaves the level in use alone, so the ramp advances
// with the samples, not with the writes. cdd_fader_init must come first, because sample output and
// speed changes both use the source it opens.
void cdd_fader_init(cdd_fader *fader)
{
	fader->source       = render_audio_source("CDDA", CDD_FADER_CLOCK, CDD_FADER_DIVIDER, 2);
	fader->current      = CDD_FADER_UNITY;
	fader->target       = CDD_FADER_UNITY;
	fader->step         = 0;
	fader->control      = 0;
	fader->sample_index = 0;
	for (uint8_t &b : fader->sample_bytes) {
		b = 0;
	}
}

void cdd_fader_deinit(cdd_fader *fader)
{
	render_free_source(fader->source);
	fader->source = nullptr;
}

void cdd_fader_set_speed_percent(cdd_fader *fader, uint32_t percent)
{
	// The product needs 64 bits: from 254 percent up it would no longer fit in 32.
	render_audio_adjust_clock(fader->source, uint32_t(uint64_t(percent) * CDD_FADER_CLOCK / 100),
	                          CDD_FADER_DIVIDER);
}

void cdd_fader_attenuation_write(cdd_fader *fader, uint16_t value)
{
	fader->control = value & 0x0E;
	fader->target  = value & 0xFFF0;
	uint16_t diff  = fader->target > fader->current ? fader->target - fader->current
	                                                : fader->current - fader->target;
	// One sixteenth of the distance: going from 0x4000 to 0 gives a step of 0x400, so the ramp
	// ends after 16 samples.
	fader->step = diff >> 4;
}

// The top setting nearly doubles the level, and a loud sample doubled does
// not fit 16 bits: it clips rather than wrapping to the other sign.
static int16_t scale(int16_t sample, uint16_t attenuation)
{
	int32_t v = (int32_t(sample) * (attenuation & 0x7FF0)) >> 14;
	return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

void cdd_fader_data(cdd_fader *fader, uint8_t byte)
{
	fader->sample_bytes[fader->sample_index++ & 3] = byte;
	if (fader->sample_index < 4) {
		return;
	}
	fader->sample_index = 0;
	uint8_t const *b = fader->sample_bytes;
	int16_t left  = int16_t(b[0] | b[1] << 8);
	int16_t right = int16_t(b[2] | b[3] << 8);
	if (fader->current > 3) {
		left  = scale(left, fader->current);
		right = scale(right, fader->current);
	} else {
		left = right = 0;
	}
	render_put_stereo_sample(fader->source, left, right);

	if (fader->step) {
		if (fader->current < fader->target) {
			uint32_t next = uint32_t(fader->current) + fader->step;
			fader->current = uint16_t(next >= fader->target ? fader->target : next);
		} else {
			// Comparing with target plus step, before subtracting, keeps the unsigned level from
			// passing the target or wrapping below zero; the last step lands exactly on it.
			fader->current = fader->current > fader->target + fader->step
			                 ? uint16_t(fader->current - fader->step) : fader->target;
		}
		if (fader->current == fader->target) {
			fader->step = 0;
		}
	}
}

// Section layout (big-endian): current, target, step, control,
// sample_bytes, sample_index.
void cdd_fader_serialize(cdd_fader *fader, serialize_buffer *buf)
{
	// The source is not part of the section: a restored fader goes on with the one it already has.
	save_int16(buf, fader->current);
	save_int16(buf, fader->target);
	save_int16(buf, fader->step);
	save_int8(buf, fader->control);
	save_buffer8(buf, fader->sample_bytes, sizeof(fader->sample_bytes));
	save_int8(buf, fader->sample_index);
}

void cdd_fader_deserialize(deserialize_buffer *buf, void *vfader)
{
	cdd_fader *fader = static_cast<cdd_fader *>(vfader);
	fader->current = load_int16(buf);
	fader->target  = load_int16(buf);
	fader->step    = load_int16(buf);
	fader->control = load_int8(buf);
	load_buffer8(buf, fader->sample_bytes, sizeof(fader->sample_bytes));
	fader->sample_index = load_int8(buf);
	// The count of held bytes indexes sample_bytes.
	if (fader->sample_index > 3) {
		fader->sample_index = 0;
	}
}
