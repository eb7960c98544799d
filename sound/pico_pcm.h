// The Pico's ADPCM speech chip (a uPD7755-style decoder behind a 64-byte
// FIFO): its command interpreter, the control and data ports the 68000
// writes, and the prediction of its FIFO interrupt. Component: pico_pcm.
#pragma once
#include <cstdint>

struct audio_source;
struct serialize_buffer;
struct deserialize_buffer;

enum {
	PICO_PCM_FIFO_SIZE  = 64,
	PICO_PCM_FIFO_EMPTY = 64,       // fifo_read of an empty FIFO
	PICO_PCM_IDLE       = 0x8000,   // ctrl: set by the chip between commands
	PICO_PCM_INT_ENABLE = 0x4000,   // ctrl: raise the FIFO interrupt
	PICO_PCM_INT_LEVEL  = 48,       // the interrupt is asserted below this many bytes
};

// Allocated by the machine, set up by pico_pcm_init. The machine rebases
// time by subtracting from current_cycle.
struct pico_pcm {
	audio_source *audio;            // mono source "PICO ADPCM"
	uint32_t      clock_inc;        // master clocks per step: divider x 4
	uint32_t      current_cycle;    // master-clock cycle the chip has run to
	uint16_t      ctrl;             // bit 15 idle, bit 14 interrupt enable, bits 0-2 output shift
	uint16_t      wait;             // steps to hold the sample (after a nibble) or stay silent
	uint16_t      period;           // hold steps after each decoded nibble
	uint16_t      nibbles;          // nibbles left of the current command
	int16_t       sample;           // current decoded sample, -256..255
	uint8_t       fifo[PICO_PCM_FIFO_SIZE];
	uint8_t       fifo_read;        // read index; PICO_PCM_FIFO_EMPTY when empty
	uint8_t       fifo_write;       // write index
	uint8_t       adpcm_state;      // step index 0..15
	uint8_t       pending_nibble;   // 0x80 | second nibble of the last data byte; 0 none
};

void     pico_pcm_init(pico_pcm *context, uint32_t master_clock, uint32_t divider);
void     pico_pcm_reset(pico_pcm *context);
// Frees the audio source; the record is the machine's.
void     pico_pcm_free(pico_pcm *context);
void     pico_pcm_adjust_master_clock(pico_pcm *context, uint32_t master_clock);
void     pico_pcm_run(pico_pcm *context, uint32_t cycle);
void     pico_pcm_ctrl_write(pico_pcm *context, uint16_t value);
void     pico_pcm_data_write(pico_pcm *context, uint16_t value);
uint16_t pico_pcm_ctrl_read(pico_pcm *context);
// Free FIFO space in bytes: 63 when empty, 0 when full.
uint16_t pico_pcm_data_read(pico_pcm *context);
// Cycle at which the FIFO interrupt is next asserted (the current cycle when
// it is already), 0xFFFFFFFF when it is disabled.
uint32_t pico_pcm_next_int(pico_pcm *context);
// The chip's part of the Pico's save section, big-endian: current_cycle
// (32), ctrl, wait, period, nibbles, sample (16 each), the FIFO (64 bytes),
// fifo_read, fifo_write, adpcm_state, pending_nibble (8 each).
void     pico_pcm_serialize(pico_pcm *context, serialize_buffer *buf);
// Reads that part; a FIFO index, step index or sample out of its range
// refuses the state (state_value_refused) and leaves the chip as it was.
void     pico_pcm_deserialize(deserialize_buffer *buf, pico_pcm *context);
// One nibble through the decoder: the sample delta, and the step index moved.
int16_t  upd7755_calc_sample(uint8_t nibble, uint8_t *state);
