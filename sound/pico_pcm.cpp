// The Pico's ADPCM speech chip: the decoder tables, the step that interprets
// commands and decodes nibbles from the FIFO, the ports and the interrupt
// prediction. Component: pico_pcm.
#include "sound/pico_pcm.h"

#include <cstring>

#include "core/serialize.h"
#include "core/util.h"
#include "sound/render_audio.h"

enum : uint32_t {
	SILENCE_UNIT   = 160,    // steps per unit of a silence command
	FIXED_NIBBLES  = 256,    // nibbles of a fixed-length sample command
	NO_INT         = 0xFFFFFFFF,
	PREDICT_LIMIT  = 4096,   // far more steps than 64 bytes can drive
};

static int8_t const state_delta[16] = {-1, -1, 0, 0, 1, 2, 2, 3, -1, -1, 0, 0, 1, 2, 2, 3};

// Nibbles 0-7 of each step index; nibbles 8-15 are their negation.
static uint8_t const sample_delta[16][8] = {
	{0, 0, 1, 2, 3, 5, 7, 10},
	{0, 1, 2, 3, 4, 6, 8, 13},
	{0, 1, 2, 4, 5, 7, 10, 15},
	{0, 1, 3, 4, 6, 9, 13, 19},
	{0, 2, 3, 5, 8, 11, 15, 23},
	{0, 2, 4, 7, 10, 14, 19, 29},
	{0, 3, 5, 8, 12, 16, 22, 33},
	{1, 4, 7, 10, 15, 20, 29, 43},
	{1, 4, 8, 13, 18, 25, 35, 53},
	{1, 6, 10, 16, 22, 31, 43, 64},
	{2, 7, 12, 19, 27, 37, 51, 76},
	{2, 9, 16, 24, 34, 46, 64, 96},
	{3, 11, 19, 29, 41, 57, 79, 117},
	{4, 13, 24, 36, 50, 69, 96, 143},
	{4, 16, 29, 44, 62, 85, 118, 175},
	{6, 20, 36, 54, 76, 104, 144, 214},
};

int16_t upd7755_calc_sample(uint8_t nibble, uint8_t *state)
{
	nibble &= 15;
	int16_t delta = sample_delta[*state][nibble & 7];
	if (nibble & 8) {
		delta = -delta;
	}
	// The index stays at 0 rather than going below it.
	if (*state || state_delta[nibble] >= 0) {
		int next = *state + state_delta[nibble];
		*state = next > 15 ? 15 : (uint8_t)next;
	}
	return delta;
}

void pico_pcm_reset(pico_pcm *context)
{
	context->ctrl |= PICO_PCM_IDLE;
	context->fifo_read = PICO_PCM_FIFO_EMPTY;
	context->fifo_write = 0;
	context->adpcm_state = 0;
	context->pending_nibble = 0;
	context->wait = context->period = context->nibbles = 0;
	context->sample = 0;
}

void pico_pcm_init(pico_pcm *context, uint32_t master_clock, uint32_t divider)
{
	memset(context, 0, sizeof(*context));
	context->clock_inc = divider * 4;
	context->audio = render_audio_source("PICO ADPCM", master_clock, divider * 4, 1);
	pico_pcm_reset(context);
}

void pico_pcm_free(pico_pcm *context)
{
	render_free_source(context->audio);
	context->audio = nullptr;
}

void pico_pcm_adjust_master_clock(pico_pcm *context, uint32_t master_clock)
{
	render_audio_adjust_clock(context->audio, master_clock, context->clock_inc);
}

static bool fifo_empty(pico_pcm const *context)
{
	return context->fifo_read == PICO_PCM_FIFO_EMPTY;
}

// Bytes queued: 64 when the indices meet on a full FIFO.
static uint32_t fifo_level(pico_pcm const *context)
{
	if (fifo_empty(context)) {
		return 0;
	}
	uint32_t level = (context->fifo_write - context->fifo_read) & (PICO_PCM_FIFO_SIZE - 1);
	return level ? level : (uint32_t)PICO_PCM_FIFO_SIZE;
}

static uint8_t fifo_take(pico_pcm *context)
{
	uint8_t byte = context->fifo[context->fifo_read];
	context->fifo_read = (context->fifo_read + 1) & (PICO_PCM_FIFO_SIZE - 1);
	if (context->fifo_read == context->fifo_write) {
		context->fifo_read = PICO_PCM_FIFO_EMPTY;
	}
	return byte;
}

static void next_command(pico_pcm *context)
{
	uint8_t command = fifo_empty(context) ? 0 : fifo_take(context);
	if (!command) {
		context->ctrl |= PICO_PCM_IDLE;
		context->adpcm_state = 0;
		context->sample = 0;
		context->wait = 0;
		return;
	}
	context->ctrl &= ~PICO_PCM_IDLE;
	switch (command & 0xC0) {
	case 0x00:   // silence
		context->adpcm_state = 0;
		context->sample = 0;
		context->wait = command * SILENCE_UNIT;
		break;
	case 0x40:   // fixed-length sample
		context->period = command & 0x3F;
		context->nibbles = FIXED_NIBBLES;
		context->pending_nibble = 0;
		break;
	case 0x80:   // counted sample
		context->period = command & 0x3F;
		context->nibbles = fifo_empty(context) ? 1 : fifo_take(context) + 1;
		context->pending_nibble = 0;
		break;
	default:     // repeat
		if (fifo_empty(context)) {
			context->wait = context->period = 0;
			context->nibbles = (command & 7) + 1;
		} else {
			context->wait = context->period = fifo_take(context) & 0x3F;
			if (fifo_empty(context)) {
				context->nibbles = (command & 7) + 1;
			} else {
				context->nibbles = ((command & 7) + 1) * (fifo_take(context) + 1);
			}
		}
		context->pending_nibble = 0;
		break;
	}
}

// Everything of a step but the time and the output.
static void step(pico_pcm *context)
{
	if (context->wait) {
		context->wait--;
		return;
	}
	if (!context->nibbles) {
		next_command(context);
		return;
	}
	context->nibbles--;
	uint8_t nibble;
	if (context->pending_nibble) {
		nibble = context->pending_nibble & 15;
		context->pending_nibble = 0;
	} else if (fifo_empty(context)) {
		// Starved: zero nibbles until the command's count runs out.
		nibble = 0;
		context->pending_nibble = 0x80;
	} else {
		uint8_t byte = fifo_take(context);
		nibble = byte >> 4;
		context->pending_nibble = 0x80 | (byte & 15);
	}
	int sample = context->sample + upd7755_calc_sample(nibble, &context->adpcm_state);
	context->sample = sample > 255 ? 255 : sample < -256 ? -256 : sample;
	context->wait = context->period;
}

void pico_pcm_run(pico_pcm *context, uint32_t cycle)
{
	while (context->current_cycle < cycle) {
		context->current_cycle += context->clock_inc;
		render_put_mono_sample(context->audio, (int16_t)((context->sample >> (context->ctrl & 7)) << 5));
		step(context);
	}
}

void pico_pcm_ctrl_write(pico_pcm *context, uint16_t value)
{
	if (value & 0x8000) {
		pico_pcm_reset(context);
	}
	context->ctrl = (context->ctrl & PICO_PCM_IDLE) | (value & 0x7FFF);
}

static void fifo_push(pico_pcm *context, uint8_t byte)
{
	if (context->fifo_read == context->fifo_write) {
		trace_message("pico_pcm", "ADPCM fifo overflow\n");
	}
	if (fifo_empty(context)) {
		context->fifo_read = context->fifo_write;
	}
	context->fifo[context->fifo_write] = byte;
	context->fifo_write = (context->fifo_write + 1) & (PICO_PCM_FIFO_SIZE - 1);
}

// An overflowing write still stores its bytes, over unread data.
void pico_pcm_data_write(pico_pcm *context, uint16_t value)
{
	fifo_push(context, value >> 8);
	fifo_push(context, value & 0xFF);
}

uint16_t pico_pcm_ctrl_read(pico_pcm *context)
{
	return context->ctrl;
}

uint16_t pico_pcm_data_read(pico_pcm *context)
{
	if (fifo_empty(context)) {
		return PICO_PCM_FIFO_SIZE - 1;
	}
	return (context->fifo_read - context->fifo_write) & (PICO_PCM_FIFO_SIZE - 1);
}

// Walks a copy of the chip through the very steps pico_pcm_run would take,
// passing over hold and silence steps in one go, until fewer than 48 bytes
// are queued. Each walked step takes a byte or the pending half of one, so
// the walk ends within a few dozen steps of work.
uint32_t pico_pcm_next_int(pico_pcm *context)
{
	if (!(context->ctrl & PICO_PCM_INT_ENABLE)) {
		return NO_INT;
	}
	if (fifo_level(context) < PICO_PCM_INT_LEVEL) {
		return context->current_cycle;
	}
	pico_pcm copy = *context;
	uint32_t steps = 0;
	for (uint32_t i = 0; i < PREDICT_LIMIT; i++) {
		if (copy.wait) {
			steps += copy.wait;
			copy.wait = 0;
		}
		step(&copy);
		steps++;
		if (fifo_level(&copy) < PICO_PCM_INT_LEVEL) {
			return context->current_cycle + steps * context->clock_inc;
		}
	}
	return NO_INT;
}

// ---- save state --------------------------------------------------------------

void pico_pcm_serialize(pico_pcm *context, serialize_buffer *buf)
{
	save_int32(buf, context->current_cycle);
	save_int16(buf, context->ctrl);
	save_int16(buf, context->wait);
	save_int16(buf, context->period);
	save_int16(buf, context->nibbles);
	save_int16(buf, (uint16_t)context->sample);
	save_buffer8(buf, context->fifo, PICO_PCM_FIFO_SIZE);
	save_int8(buf, context->fifo_read);
	save_int8(buf, context->fifo_write);
	save_int8(buf, context->adpcm_state);
	save_int8(buf, context->pending_nibble);
}

void pico_pcm_deserialize(deserialize_buffer *buf, pico_pcm *context)
{
	// Read into a copy: the checks come before anything is applied.
	pico_pcm s = *context;
	s.current_cycle = load_int32(buf);
	s.ctrl = load_int16(buf);
	s.wait = load_int16(buf);
	s.period = load_int16(buf);
	s.nibbles = load_int16(buf);
	s.sample = (int16_t)load_int16(buf);
	load_buffer8(buf, s.fifo, PICO_PCM_FIFO_SIZE);
	s.fifo_read = load_int8(buf);
	s.fifo_write = load_int8(buf);
	s.adpcm_state = load_int8(buf);
	s.pending_nibble = load_int8(buf);
	if (buf->short_read) {
		return;
	}
	// The indexes pick from the FIFO and the step tables.
	if ((s.fifo_read > PICO_PCM_FIFO_EMPTY && state_value_refused(buf, "a speech FIFO read index", s.fifo_read))
	    || (s.fifo_write >= PICO_PCM_FIFO_SIZE && state_value_refused(buf, "a speech FIFO write index", s.fifo_write))
	    || (s.adpcm_state > 15 && state_value_refused(buf, "a speech step index", s.adpcm_state))
	    || ((s.sample > 255 || s.sample < -256)
	        && state_value_refused(buf, "a speech sample", (uint16_t)s.sample))) {
		return;
	}
	*context = s;
}
