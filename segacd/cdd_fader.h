// The Sega CD's CD-audio fader: assembles the drive's audio bytes into
// 16-bit stereo samples, scales them by an attenuation that ramps towards the
// sub CPU's setting, and feeds the "CDDA" audio source. Component: cdd_fader.
#pragma once
#include <cstdint>

struct audio_source;
struct serialize_buffer;
struct deserialize_buffer;

enum {
	CDD_FADER_CLOCK   = 16934400,   // CD clock
	CDD_FADER_DIVIDER = 384,        // clocks per sample: 44,100 Hz
	CDD_FADER_UNITY   = 0x4000,     // attenuation that leaves samples as they are
};

// Embedded in the Sega CD machine record (field `fader`).
struct cdd_fader {
	audio_source *source;          // "CDDA", stereo
	uint16_t      current;         // attenuation in use
	uint16_t      target;          // attenuation to reach
	uint16_t      step;            // change per sample while ramping; 0 settled
	uint8_t       control;         // bits 3-1 of the last register write
	uint8_t       sample_bytes[4]; // left low, left high, right low, right high
	uint8_t       sample_index;    // bytes held, 0-3
};

void cdd_fader_init(cdd_fader *fader);
void cdd_fader_deinit(cdd_fader *fader);
void cdd_fader_set_speed_percent(cdd_fader *fader, uint32_t percent);
// `value` is gate register 26 & 0x7FFF.
void cdd_fader_attenuation_write(cdd_fader *fader, uint16_t value);
// One byte of the drive's audio stream; every fourth makes a sample.
void cdd_fader_data(cdd_fader *fader, uint8_t byte);
void cdd_fader_serialize(cdd_fader *fader, serialize_buffer *buf);
// Section reader for SECTION_CDD_FADER; `vfader` is the cdd_fader.
void cdd_fader_deserialize(deserialize_buffer *buf, void *vfader);
