// The Copera's YMZ263B: two sample channels with 128-byte nibble FIFOs
// playing (or recording) PCM of four widths or ADPCM, three timers on a
// programmable base clock, a MIDI transmitter, the status register and the
// prediction of its next interrupt. Component: ymz263b.
#pragma once
#include <cstdint>

struct audio_source;
struct serialize_buffer;
struct deserialize_buffer;

enum {
	YMZ_FIFO_SIZE    = 128,
	YMZ_FIFO_EMPTY   = 255,    // fifo_read / midi_read of an empty FIFO
	YMZ_MIDI_SIZE    = 16,
	YMZ_STEPS_SAMPLE = 12,     // steps per output sample
	YMZ_MIDI_STEPS   = 170,    // steps per MIDI byte
};

// Channel registers 9-12, as regs[r - 9]:
//   9  bit 0 run, bit 1 playback (0 record), bit 2 PCM (0 ADPCM), bits 3-4 rate,
//      bit 5 left, bit 6 right, bit 7 held in reset
//   10 stored only      11 FIFO data
//   12 bit 1 no FIFO interrupt, bits 2-4 threshold (value + 1) x 16 bytes,
//      bits 5-6 PCM width (0 8-bit, 1 12-bit, 2 16-bit, 3 4-bit)
struct ymz_channel {
	int16_t  sample;              // 12-bit PCM value, or 16-bit ADPCM value
	uint16_t step;                // ADPCM step size, 127..24576
	uint8_t  fifo[YMZ_FIFO_SIZE]; // two nibbles a byte, high nibble first
	uint8_t  fifo_read;           // YMZ_FIFO_EMPTY when empty
	uint8_t  fifo_write;
	uint8_t  regs[4];             // registers 9-12
	uint8_t  counter;             // sample periods until the channel's next sample
	uint8_t  out_phase;           // 1: the next nibble read is the low half of the byte
	uint8_t  in_phase;            // 1: the next nibble written goes into the low half
};

// Global registers: 0-1 stored only; 2-3 timer 0 reload; 4 and 5 bits 0-3 the
// 12-bit base-clock period; 5 bits 4-7 timer 1 reload; 6-7 timer 2 reload;
// 8 bits 0-3 run timers 0-2 and the base clock, bits 4-6 mask timers 0-2.
// Allocated by the machine; the machine rebases time through current_cycle.
struct ymz263b_context {
	audio_source *audio;          // stereo source "YMZ263B"
	ymz_channel   pcm[2];
	uint8_t       midi_fifo[YMZ_MIDI_SIZE];
	uint8_t       midi_read;      // YMZ_FIFO_EMPTY when empty
	uint8_t       midi_write;
	uint32_t      clock_inc;      // master clocks per step: divider x 32
	uint32_t      current_cycle;
	uint16_t      timers[3];
	uint16_t      base_timer;     // 12-bit base-clock counter of timers 1 and 2
	uint16_t      status;         // bit 0/1 channel FIFO, 3 MIDI sent, 4-6 timers, 7 overrun
	uint8_t       regs[9];
	uint8_t       midi_regs[2];   // register 13 (bit 3 stops the transmitter), register 14
	uint8_t       selected_reg;
	uint8_t       midi_delay;     // steps until the next MIDI byte goes out
	uint8_t       sample_counter; // steps until the next output sample
};

enum {
	YMZ_STATUS_FIFO0   = 0x01,
	YMZ_STATUS_FIFO1   = 0x02,
	YMZ_STATUS_MIDI    = 0x08,
	YMZ_STATUS_TIMER0  = 0x10,
	YMZ_STATUS_OVERRUN = 0x80,
};

void     ymz263b_init(ymz263b_context *context, uint32_t master_clock, uint32_t divider);
// Frees the audio source; the record is the machine's.
void     ymz263b_free(ymz263b_context *context);
void     ymz263b_adjust_master_clock(ymz263b_context *context, uint32_t master_clock);
void     ymz263b_run(ymz263b_context *context, uint32_t cycle);
void     ymz263b_address_write(ymz263b_context *context, uint8_t value);
void     ymz263b_data_write(ymz263b_context *context, uint8_t port, uint8_t value);
uint8_t  ymz263b_data_read(ymz263b_context *context, uint8_t port);
// The low byte of the status; reading clears every flag.
uint8_t  ymz263b_status_read(ymz263b_context *context);
// Cycle at which the interrupt line is next asserted (the current cycle when
// it is already), 0xFFFFFFFF for none.
uint32_t ymz263b_next_int(ymz263b_context *context);
// State, big-endian: current_cycle (32); per channel sample, step (16 each),
// fifo (128), fifo_read, fifo_write, regs (4), counter, out_phase, in_phase
// (8 each); midi_fifo (16), midi_read, midi_write (8); timers (3 x 16),
// base_timer, status (16); regs (9), midi_regs (2), selected_reg,
// midi_delay, sample_counter (8 each). 328 bytes.
void     ymz263b_serialize(ymz263b_context *context, serialize_buffer *buf);
// Reads the state into a copy first: a short read or a field out of range
// (state_value_refused) leaves the chip as it was.
void     ymz263b_deserialize(deserialize_buffer *buf, ymz263b_context *context);
