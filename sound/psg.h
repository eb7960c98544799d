// The SN76489-style PSG: three square-wave tones, one noise channel, 4-bit
// attenuation and the Game Gear's stereo register, run to a master-clock
// cycle into a stereo audio source. Component: psg.
#pragma once
#include <cstdint>

struct audio_source;
struct vgm_writer;
struct serialize_buffer;
struct deserialize_buffer;

// Allocated by the machine, set up by psg_init. The machine rebases time by
// subtracting from current_cycle and, on the Game Gear, writes `pan` itself.
// The save-state section holds every field below from lfsr on.
struct psg_context {
	audio_source *audio;           // stereo source "PSG"
	vgm_writer   *vgm;             // attached VGM log, or null
	uint32_t      clock_inc;       // master clocks per step (the divider)
	uint32_t      current_cycle;   // master-clock cycle the chip has run to
	uint16_t      lfsr;            // noise shift register; 0 (silent) until a noise write
	uint16_t      counter_load[4]; // tone periods 0-2 (10 bits) and the noise period
	uint16_t      counters[4];     // down-counters
	uint8_t       volume[4];       // attenuation 0-15, 15 = off
	uint8_t       output_state[4]; // square-wave level 0/1 of each counter
	uint8_t       noise_out;       // current noise output bit
	uint8_t       noise_use_tone;  // 1: the noise period follows tone channel 2
	uint8_t       noise_type;      // 4: white noise, 0: periodic
	uint8_t       latch;           // bits 4-6 of the last latch byte (channel, volume/period)
	uint8_t       pan;             // Game Gear: bits 0-3 route channels 0-3 right, bits 4-7 left
};

enum {
	PSG_NOISE_WHITE     = 4,
	PSG_PAN_ALL         = 0xFF,
	PSG_SECTION_SIZE    = 32,   // the section as this build writes it (version 1)
	PSG_VGM_FEEDBACK    = 9,    // white noise taps bits 0 and 3
	PSG_VGM_SHIFT_WIDTH = 16,
};

// Attenuation in 2 dB steps; index 15 is silence.
extern uint16_t const psg_volume_table[16];

void psg_init(psg_context *context, uint32_t master_clock, uint32_t divider);
// Frees the audio source and the record.
void psg_free(psg_context *context);
void psg_adjust_master_clock(psg_context *context, uint32_t master_clock);
void psg_write(psg_context *context, uint8_t value);
void psg_run(psg_context *context, uint32_t cycle);
// Attaches a VGM log and writes the chip's current state into it.
void psg_vgm_log(psg_context *context, uint32_t master_clock, vgm_writer *vgm);
void psg_serialize(psg_context *context, serialize_buffer *buf);
// Section reader for SECTION_PSG; `vcontext` is the psg_context.
void psg_deserialize(deserialize_buffer *buf, void *vcontext);
void psg_enable_scope(psg_context *context, void *scope, uint32_t channel);
