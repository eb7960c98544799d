// The Copera's YMZ263B: register ports, the step that clocks timers, MIDI and
// the two sample channels, and the interrupt prediction. Component: ymz263b.
#include "sound/ymz263b.h"

#include <cstring>

#include "core/serialize.h"
#include "core/util.h"
#include "sound/render_audio.h"

// Models a sound chip in fixed steps of clock_inc master clocks: ymz263b_run counts the timers,
// sends queued MIDI bytes and, once per sample period, advances both channels and emits a stereo
// sample. Each channel moves nibbles through a FIFO, which the ports fill or drain on the other
// side. Events collect in a status word that a status read returns and clears. ymz263b_next_int
// works out from the same counters when the next enabled event will come, so a change to the step
// must be matched there. Port accesses carry no cycle, so the chip must first be run up to their
// time.
enum : uint32_t {
	NO_INT = 0xFFFFFFFF,
	MIDI_DELAY = YMZ_MIDI_STEPS - 1,
	STEP_MIN = 127,
	STEP_MAX = 24576,
	// Reloads walked by the FIFO prediction: a FIFO of 256 nibbles runs
	// empty or full well within this many.
	PREDICT_RELOADS = 2 * YMZ_FIFO_SIZE + 4,
};

// The CTRL_ bits belong to register 9 and FORMAT_NO_INT to register 12, both held per channel;
// MIDI_STOP is in register 13 and TIMER_BASE_RUN in register 8. Channel registers are stored from
// index 0, hence the subtraction of REG_CH_CTRL at each use.
enum {
	REG_TIMER_CTRL = 8,
	REG_CH_CTRL = 9,     // channel registers 9-12
	REG_CH_DATA = 11,
	REG_CH_FORMAT = 12,
	REG_MIDI_CTRL = 13,
	REG_MIDI_DATA = 14,
	CTRL_RUN = 0x01, CTRL_PLAY = 0x02, CTRL_PCM = 0x04, CTRL_LEFT = 0x20, CTRL_RIGHT = 0x40, CTRL_RESET = 0x80,
	FORMAT_NO_INT = 0x02,
	MIDI_STOP = 0x08,
	TIMER_BASE_RUN = 0x08,
};

// Indexed by the two rate bits for PCM (1, 2, 4, 6) and by those bits plus one for ADPCM (2, 4, 6,
// 8). The last entry is also the upper limit ch_refused puts on a loaded counter.
static uint8_t const pcm_dividers[5] = {1, 2, 4, 6, 8};
// ADPCM step factors in 1/256, by the low three bits of the nibble: 230 shrinks the step to about
// 0.9, 614 grows it to about 2.4 times.
static uint16_t const step_adjust[8] = {230, 230, 230, 230, 307, 409, 512, 614};

static uint16_t timer0_reload(ymz263b_context const *c) { return c->regs[2] | c->regs[3] << 8; }
// Register 5 is shared: its high nibble is timer 1's reload and its low nibble the top of the base
// period. With regs[4] = 0x34 and regs[5] = 0x52 the reload is 5 and the period 0x234.
static uint16_t timer1_reload(ymz263b_context const *c) { return c->regs[5] >> 4; }
static uint16_t timer2_reload(ymz263b_context const *c) { return c->regs[6] | c->regs[7] << 8; }
static uint16_t base_period(ymz263b_context const *c) { return c->regs[4] | (c->regs[5] & 15) << 8; }

static bool ch_running(ymz_channel const *ch)
{
	// The reset bit wins over the run bit, so a channel with both set stands still.
	return (ch->regs[0] & (CTRL_RUN | CTRL_RESET)) == CTRL_RUN;
}

static uint32_t ch_threshold(ymz_channel const *ch)
{
	// In bytes of FIFO, 16 to 128 in steps of 16, from bits 2-4 of register 12.
	return (((ch->regs[REG_CH_FORMAT - REG_CH_CTRL] >> 2) & 7) + 1) * 16;
}

// Nibbles a sample takes: ADPCM one; PCM by its width.
static uint32_t ch_width(ymz_channel const *ch)
{
	static uint8_t const widths[4] = {2, 3, 4, 1};
	if (!(ch->regs[0] & CTRL_PCM)) {
		return 1;
	}
	return widths[(ch->regs[REG_CH_FORMAT - REG_CH_CTRL] >> 5) & 3];
}

// Sample periods between the channel's samples (the rate divider).
static uint32_t ch_divider(ymz_channel const *ch)
{
	uint32_t rate = (ch->regs[0] >> 3) & 3;
	return pcm_dividers[(ch->regs[0] & CTRL_PCM) ? rate : rate + 1];
}

static bool fifo_empty(ymz_channel const *ch)
{
	return ch->fifo_read == YMZ_FIFO_EMPTY;
}

static uint32_t fifo_free(ymz_channel const *ch)
{
	// Equal indices on a FIFO that is not marked empty give 0 free bytes, which is why emptiness
	// needs its own marker. With 128 bytes, read 10 and write 14 give (10 - 14) & 127 = 124. A
	// byte whose low nibble is still to come counts as free, as fifo_write has not moved yet.
	return fifo_empty(ch) ? (uint32_t)YMZ_FIFO_SIZE : (uint32_t)((ch->fifo_read - ch->fifo_write) & (YMZ_FIFO_SIZE - 1));
}

static void ch_reset(ymz_channel *ch)
{
	ch->fifo_read = YMZ_FIFO_EMPTY;
	ch->fifo_write = 0;
	ch->in_phase = 0;
	// The counter is decremented before it is tested, so 1 makes the first sample period after the
	// reset reload at once.
	ch->counter = 1;
	ch->out_phase = 0;
	ch->sample = 0;
	ch->step = STEP_MIN;
}

void ymz263b_init(ymz263b_context *context, uint32_t master_clock, uint32_t divider)
{
	memset(context, 0, sizeof(*context));
	context->clock_inc = divider * 32;
	// 384 is 12 steps of 32, the same sample period that ymz263b_adjust_master_clock builds from
	// clock_inc.
	context->audio = render_audio_source("YMZ263B", master_clock, divider * 384, 2);
	context->regs[0] = 1;
	for (ymz_channel &ch : context->pcm) {
		// Both channels start held in reset; the register 9 write that releases one runs ch_reset,
		// which also sets the ADPCM step left at 0 here.
		ch.regs[0] = CTRL_RESET;
		ch.counter = 1;
		ch.fifo_read = YMZ_FIFO_EMPTY;
	}
	context->midi_read = YMZ_FIFO_EMPTY;
	// 10 has bit 3 set, so the MIDI transmitter starts stopped.
	context->midi_regs[0] = 10;
	context->sample_counter = YMZ_STEPS_SAMPLE;
}

void ymz263b_free(ymz263b_context *context)
{
	// The record itself stays with the caller; only the audio source is released here.
	render_free_source(context->audio);
	context->audio = nullptr;
}

void ymz263b_adjust_master_clock(ymz263b_context *context, uint32_t master_clock)
{
	render_audio_adjust_clock(context->audio, master_clock, context->clock_inc * YMZ_STEPS_SAMPLE);
}

// ---- FIFO nibbles -----------------------------------------------------------------------

static uint8_t nibble_read(ymz_channel *ch)
{
	// The FIFO must not be empty: the empty marker is not a valid index. Callers test fifo_empty
	// before each nibble.
	uint8_t byte = ch->fifo[ch->fifo_read];
	if (!ch->out_phase) {
		ch->out_phase = 1;
		return byte >> 4;
	}
	ch->out_phase = 0;
	// High nibble first, so the byte is given up only after its low half. If the read index then
	// meets the write index the last byte is gone, and the marker is set so that this does not
	// look like a full FIFO.
	ch->fifo_read = (ch->fifo_read + 1) & (YMZ_FIFO_SIZE - 1);
	if (ch->fifo_read == ch->fifo_write) {
		ch->fifo_read = YMZ_FIFO_EMPTY;
	}
	return byte & 15;
}

static void nibble_write(ymz_channel *ch, uint8_t nibble)
{
	if (ch->in_phase) {
		ch->fifo[ch->fifo_write] |= nibble & 15;
		ch->fifo_write = (ch->fifo_write + 1) & (YMZ_FIFO_SIZE - 1);
		ch->in_phase = 0;
		return;
	}
	if (fifo_empty(ch)) {
		// The first nibble into an empty FIFO replaces the marker with a real index, so the byte
		// can be read from then on.
		ch->fifo_read = ch->fifo_write;
	}
	// A plain store, not an OR: it clears the low half left by an older byte, which the second
	// nibble relies on when it ORs itself in.
	ch->fifo[ch->fifo_write] = nibble << 4;
	ch->in_phase = 1;
}

// ---- the step ---------------------------------------------------------------------------

static int32_t ch_output(ymz_channel const *ch)
{
	// ADPCM samples are kept at 16 bits and PCM samples at 12; the shift brings both to the 12-bit
	// scale, 32767 becoming 2047.
	return (ch->regs[0] & CTRL_PCM) ? ch->sample : ch->sample >> 4;
}

static void ch_mix(ymz_channel const *ch, int32_t *left, int32_t *right)
{
	if (!(ch->regs[0] & CTRL_PLAY)) {
		return;
	}
	if (ch->regs[0] & CTRL_LEFT) {
		*left += ch_output(ch);
	}
	if (ch->regs[0] & CTRL_RIGHT) {
		*right += ch_output(ch);
	}
}

static int32_t sign_extend(uint32_t value, uint32_t top_bit)
{
	// Flipping the sign bit and subtracting it again extends the sign: with top_bit 11, 0x800
	// becomes 0 - 0x800 = -2048 and 0x7FF stays 2047.
	uint32_t sign = 1u << top_bit;
	value &= (sign << 1) - 1;
	return (int32_t)(value ^ sign) - (int32_t)sign;
}

static void ch_decode(ymz_channel *ch, uint32_t value, uint32_t width)
{
	if (ch->regs[0] & CTRL_PCM) {
		// Brings each width to 12 bits; three nibbles already fit. The 8-bit value 0x80 extends to
		// 0xFF80, shifts to 0xFF800, and its low 12 bits, 0x800, give -2048.
		uint32_t v = (uint32_t)sign_extend(value, width * 4 - 1) & 0xFFFF;
		if (width == 2) {
			v <<= 4;
		} else if (width == 4) {
			v >>= 4;
		} else if (width == 1) {
			v <<= 8;
		}
		ch->sample = (int16_t)sign_extend(v, 11);
		return;
	}
	uint32_t n = value & 15;
	// Bit 3 of the nibble is the sign and the rest the size, in odd eighths of the step. From a
	// reset (sample 0, step 127) nibble 7 gives 15 * 127 >> 3 = 238. At the largest step the same
	// nibble would give 46080, hence the limit.
	int32_t delta = ((n & 7) * 2 + 1) * ch->step >> 3;
	if (delta > 32767) {
		delta = 32767;
	}
	if (n & 8) {
		delta = -delta;
	}
	// The old sample loses 2/256 of itself before the delta is added, so past errors fade. After
	// 238 with step 304, nibble 15 gives 236 - 570 = -334.
	int32_t sample = ((ch->sample * 254) >> 8) + delta;
	ch->sample = sample > 32767 ? 32767 : sample < -32768 ? -32768 : sample;
	// Nibble 7 takes step 127 to 127 * 614 >> 8 = 304; a small nibble would take it to 114, which
	// is held at STEP_MIN.
	uint32_t step = (ch->step * step_adjust[n & 7]) >> 8;
	ch->step = step < STEP_MIN ? STEP_MIN : step > STEP_MAX ? STEP_MAX : step;
}

// Whether the FIFO flag condition holds after a reload in this state.
static bool ch_flag_due(ymz_channel const *ch)
{
	uint32_t threshold = ch_threshold(ch);
	if (ch->regs[0] & CTRL_PLAY) {
		if (fifo_empty(ch)) {
			// An empty FIFO has all its bytes free, which exceeds every threshold but the full
			// size. At that top setting playback raises no flag.
			return threshold != YMZ_FIFO_SIZE;
		}
		return fifo_free(ch) > threshold;
	}
	// An overrun leaves the indices met on a full FIFO: free space 0.
	return !fifo_empty(ch) && fifo_free(ch) < threshold;
}

// The FIFO side of a reload: nibbles taken (playback, value returned) or
// silence stored (recording, overrun noted).
static uint32_t ch_transfer(ymz_channel *ch, uint32_t width, bool *overrun)
{
	uint32_t value = 0;
	if (ch->regs[0] & CTRL_PLAY) {
		// Stops when the FIFO runs dry, so the value may hold fewer nibbles than `width`, or be 0.
		// Only the channel passed in is touched, because predict_fifo_thres runs this on a copy.
		for (uint32_t i = 0; i < width && !fifo_empty(ch); i++) {
			value = value << 4 | nibble_read(ch);
		}
		return value;
	}
	for (uint32_t i = 0; i < width; i++) {
		if (ch->in_phase) {
			// Same index moves as nibble_write with a zero nibble, plus the overrun test.
			// `overrun` is set but not cleared here, so the caller must start it at false.
			ch->fifo_write = (ch->fifo_write + 1) & (YMZ_FIFO_SIZE - 1);
			ch->in_phase = 0;
		} else {
			if (fifo_empty(ch)) {
				ch->fifo_read = ch->fifo_write;
			} else if (ch->fifo_read == ch->fifo_write) {
				*overrun = true;
			}
			ch->fifo[ch->fifo_write] = 0;
			ch->in_phase = 1;
		}
	}
	return 0;
}

static void ch_sample(ymz263b_context *context, int index, int32_t *left, int32_t *right)
{
	ymz_channel *ch = context->pcm + index;
	if (!ch_running(ch)) {
		return;
	}
	// Between reloads a playing channel repeats its held sample; with a divider of 4 each decoded
	// sample is heard for four periods.
	if (--ch->counter) {
		ch_mix(ch, left, right);
		return;
	}
	ch->counter = ch_divider(ch);
	uint32_t width = ch_width(ch);
	bool overrun = false;
	uint32_t value = ch_transfer(ch, width, &overrun);
	if (ch->regs[0] & CTRL_PLAY) {
		ch_decode(ch, value, width);
		ch_mix(ch, left, right);
	} else if (overrun) {
		context->status |= YMZ_STATUS_OVERRUN;
	}
	// Checked only at a reload. Port accesses that move the FIFO past the threshold raise nothing
	// until the channel's next sample.
	if (ch_flag_due(ch)) {
		context->status |= YMZ_STATUS_FIFO0 << index;
	}
}

void ymz263b_run(ymz263b_context *context, uint32_t cycle)
{
	// Read once: no register can change inside the loop, as writes come in between calls.
	uint8_t control = context->regs[REG_TIMER_CTRL];
	while (context->current_cycle < cycle) {
		if (control & 1) {
			// A 16-bit counter decremented before the test, so a reload of 0 wraps and counts
			// 65536 steps; the prediction uses 0x10000 for the same case.
			if (!--context->timers[0]) {
				context->status |= YMZ_STATUS_TIMER0;
				context->timers[0] = timer0_reload(context);
			}
		}
		if (control & TIMER_BASE_RUN) {
			// Timers 1 and 2 advance only when this 12-bit clock expires. A period of 100 and a
			// timer 1 reload of 5 make 500 steps; a period of 0 counts 4096.
			context->base_timer = (context->base_timer - 1) & 0xFFF;
			if (!context->base_timer) {
				context->base_timer = base_period(context);
				if (control & 2) {
					// A 4-bit counter: a reload of 0 counts 16 ticks.
					context->timers[1] = (context->timers[1] - 1) & 15;
					if (!context->timers[1]) {
						context->status |= YMZ_STATUS_TIMER0 << 1;
						context->timers[1] = timer1_reload(context);
					}
				}
				if (control & 4) {
					if (!--context->timers[2]) {
						context->status |= YMZ_STATUS_TIMER0 << 2;
						context->timers[2] = timer2_reload(context);
					}
				}
			}
		}
		if (!(context->midi_regs[0] & MIDI_STOP) && context->midi_read != YMZ_FIFO_EMPTY) {
			// The step that finds the delay at 0 sends the byte, so a reload of YMZ_MIDI_STEPS - 1
			// spaces bytes YMZ_MIDI_STEPS apart. A stopped transmitter keeps its delay and queue.
			if (context->midi_delay) {
				context->midi_delay--;
			} else {
				context->midi_delay = MIDI_DELAY;
				uint8_t byte = context->midi_fifo[context->midi_read];
				context->midi_read = (context->midi_read + 1) & (YMZ_MIDI_SIZE - 1);
				if (context->midi_read == context->midi_write) {
					context->midi_read = YMZ_FIFO_EMPTY;
					// Raised when the queue runs empty, not for each byte sent.
					context->status |= YMZ_STATUS_MIDI;
				}
				trace_message("ymz263b", "MIDI Transmit: %X\n", byte);
			}
		}
		if (!--context->sample_counter) {
			context->sample_counter = YMZ_STEPS_SAMPLE;
			int32_t left = 0, right = 0;
			ch_sample(context, 0, &left, &right);
			ch_sample(context, 1, &left, &right);
			render_put_stereo_sample(context->audio, (int16_t)left, (int16_t)right);
		}
		context->current_cycle += context->clock_inc;
	}
}

// ---- ports ------------------------------------------------------------------------------

void ymz263b_address_write(ymz263b_context *context, uint8_t value)
{
	context->selected_reg = value;
}

static void ch_write(ymz_channel *ch, uint8_t reg, uint8_t value)
{
	// Reset acts on release, when the bit goes from 1 to 0. This must be tested before the
	// register is overwritten, and it drops whatever was put in the FIFO while the channel was
	// held.
	if (reg == REG_CH_CTRL && (ch->regs[0] & CTRL_RESET) && !(value & CTRL_RESET)) {
		ch_reset(ch);
	}
	ch->regs[reg - REG_CH_CTRL] = value;
	if (reg == REG_CH_DATA) {
		nibble_write(ch, value >> 4);
		nibble_write(ch, value & 15);
	}
}

static uint8_t ch_read(ymz_channel *ch, uint8_t reg)
{
	if (reg != REG_CH_DATA) {
		return ch->regs[reg - REG_CH_CTRL];
	}
	uint8_t value = 0;
	// Reading the data register consumes up to two nibbles. A lone nibble comes back in the low
	// half, and an empty FIFO gives 0.
	for (int i = 0; i < 2 && !fifo_empty(ch); i++) {
		value = value << 4 | nibble_read(ch);
	}
	return value;
}

static bool is_channel_reg(uint8_t reg)
{
	return reg >= REG_CH_CTRL && reg <= REG_CH_FORMAT;
}

// Registers 15 and above are not registers of this chip: writes are dropped
// and reads give all ones, as on port 1.
void ymz263b_data_write(ymz263b_context *context, uint8_t port, uint8_t value)
{
	uint8_t reg = context->selected_reg;
	if (is_channel_reg(reg)) {
		// The port picks the channel for registers 9-12; the other registers answer on port 0
		// alone.
		ch_write(context->pcm + (port & 1), reg, value);
		return;
	}
	if (port) {
		return;
	}
	if (reg < REG_TIMER_CTRL) {
		context->regs[reg] = value;
	} else if (reg == REG_TIMER_CTRL) {
		// Only bits going from 0 to 1 load their counters. Going from 0x01 to 0x09 loads the base
		// clock and leaves timer 0 counting, so rewriting a set bit does not restart a timer.
		uint8_t started = value & ~context->regs[REG_TIMER_CTRL];
		if (started & 1) {
			context->timers[0] = timer0_reload(context);
		}
		if (started & 2) {
			context->timers[1] = timer1_reload(context);
		}
		if (started & 4) {
			context->timers[2] = timer2_reload(context);
		}
		if (started & TIMER_BASE_RUN) {
			context->base_timer = base_period(context);
		}
		context->regs[REG_TIMER_CTRL] = value;
	} else if (reg == REG_MIDI_CTRL) {
		context->midi_regs[0] = value;
	} else if (reg == REG_MIDI_DATA) {
		context->midi_regs[1] = value;
		context->status &= ~YMZ_STATUS_MIDI;
		// The first byte into an idle queue waits a full byte time; later ones leave the running
		// delay alone. The empty marker must be replaced before midi_write moves on.
		if (context->midi_read == YMZ_FIFO_EMPTY) {
			context->midi_delay = MIDI_DELAY;
			context->midi_read = context->midi_write;
		}
		context->midi_fifo[context->midi_write] = value;
		context->midi_write = (context->midi_write + 1) & (YMZ_MIDI_SIZE - 1);
	}
}

uint8_t ymz263b_data_read(ymz263b_context *context, uint8_t port)
{
	uint8_t reg = context->selected_reg;
	if (is_channel_reg(reg)) {
		return ch_read(context->pcm + (port & 1), reg);
	}
	if (port) {
		return 0xFF;
	}
	if (reg <= REG_TIMER_CTRL) {
		return context->regs[reg];
	}
	if (reg == REG_MIDI_CTRL || reg == REG_MIDI_DATA) {
		return context->midi_regs[reg - REG_MIDI_CTRL];
	}
	return 0xFF;
}

uint8_t ymz263b_status_read(ymz263b_context *context)
{
	uint8_t value = context->status & 0xFF;
	// The whole word is cleared, including bits above 7 that the caller does not get. Any earlier
	// ymz263b_next_int result is out of date after this.
	context->status = 0;
	return value;
}

// ---- interrupt prediction ------------------------------------------------------------------

// Cycle of the channel's next FIFO flag. The reloads are walked over a copy
// of the FIFO indices exactly as the step moves them, so a threshold that was
// already passed (its flag cleared by a status read) gives the next reload
// rather than a count that wraps, and a FIFO that can never reach it gives none.
static uint32_t predict_fifo_thres(ymz263b_context const *context, ymz_channel const *ch)
{
	if (!ch_running(ch)) {
		return NO_INT;
	}
	ymz_channel copy = *ch;
	uint32_t width = ch_width(ch);
	uint32_t divider = ch_divider(ch);
	// A counter of 1 means the coming sample does the reload, so one less is the number of full
	// periods to add.
	uint32_t periods = ch->counter - 1u;
	for (uint32_t reload = 0; reload < PREDICT_RELOADS; reload++) {
		bool overrun = false;
		ch_transfer(&copy, width, &overrun);
		if (ch_flag_due(&copy)) {
			// The cycle reached once the flagging step is done, so running the chip to it makes
			// the flag visible. With 12 steps a sample, a sample counter of 5 and a channel
			// counter of 3, that is 5 + 12 * 2 = 29 steps away.
			return context->current_cycle + context->clock_inc * (context->sample_counter + YMZ_STEPS_SAMPLE * periods);
		}
		periods += divider;
	}
	return NO_INT;
}

static uint32_t earlier(uint32_t a, uint32_t b)
{
	return a < b ? a : b;
}

// The MIDI-empty interrupt is taken as enabled while the transmitter runs
// (register 13 bit 3 clear); a stopped transmitter raises none.
uint32_t ymz263b_next_int(ymz263b_context *context)
{
	uint8_t control = context->regs[REG_TIMER_CTRL];
	// A set bit 4, 5 or 6 of register 8 silences timer 0, 1 or 2.
	uint32_t mask = (~control & 0x70);
	for (int i = 0; i < 2; i++) {
		if (!(context->pcm[i].regs[REG_CH_FORMAT - REG_CH_CTRL] & FORMAT_NO_INT)) {
			mask |= YMZ_STATUS_FIFO0 << i;
		}
	}
	bool midi_on = !(context->midi_regs[0] & MIDI_STOP);
	if (midi_on) {
		mask |= YMZ_STATUS_MIDI;
	}
	if (!mask) {
		return NO_INT;
	}
	uint32_t now = context->current_cycle;
	// An enabled event already in the status word is due now, so no counter needs to be looked at.
	if (context->status & mask) {
		return now;
	}
	uint32_t result = NO_INT;
	if ((mask & YMZ_STATUS_MIDI) && context->midi_read != YMZ_FIFO_EMPTY) {
		uint32_t queued = (context->midi_write - context->midi_read) & (YMZ_MIDI_SIZE - 1);
		// Equal indices here mean a full queue, since the empty case was excluded above.
		if (!queued) {
			queued = YMZ_MIDI_SIZE;
		}
		// The byte in progress needs midi_delay + 1 steps and each one behind it a full byte time;
		// the interrupt comes with the last.
		result = now + (context->midi_delay + 1) * context->clock_inc
		         + (queued - 1) * YMZ_MIDI_STEPS * context->clock_inc;
	}
	for (int i = 0; i < 2; i++) {
		if (mask & (YMZ_STATUS_FIFO0 << i)) {
			result = earlier(result, predict_fifo_thres(context, context->pcm + i));
		}
	}
	// Shifting lines the interrupt bits up with the run bits, leaving the timers that are both
	// running and allowed to interrupt.
	uint32_t enabled = (mask >> 4) & control;
	if (enabled & 1) {
		uint32_t t = context->timers[0] ? context->timers[0] : 0x10000;
		result = earlier(result, now + t * context->clock_inc);
	}
	if ((control & TIMER_BASE_RUN) && (enabled & 6)) {
		uint32_t b = context->base_timer ? context->base_timer : 0x1000;
		uint32_t base = now + b * context->clock_inc;
		// Neither timer 1 nor timer 2 can expire before the base clock does, so an earlier or
		// equal result cannot be beaten.
		if (base >= result) {
			return result;
		}
		uint32_t period = base_period(context) ? base_period(context) : 0x1000;
		if (enabled & 2) {
			// The first tick comes with the current base count, the others a full period apart. A
			// base count of 40, a period of 100 and timer 1 at 3 give 40 + 2 * 100 = 240 steps. A
			// timer at 0 wraps and needs 16 ticks.
			uint32_t ticks = context->timers[1] ? context->timers[1] - 1u : 15u;
			result = earlier(result, base + context->clock_inc * period * ticks);
		}
		if (enabled & 4) {
			uint32_t ticks = context->timers[2] ? context->timers[2] - 1u : 0xFFFFu;
			result = earlier(result, base + period * context->clock_inc * ticks);
		}
	}
	return result;
}

// ---- save state ---------------------------------------------------------------------------

void ymz263b_serialize(ymz263b_context *context, serialize_buffer *buf)
{
	// Field order and widths must match ymz263b_deserialize. clock_inc and the audio source are
	// left out, as they come from ymz263b_init.
	save_int32(buf, context->current_cycle);
	for (ymz_channel const &ch : context->pcm) {
		save_int16(buf, (uint16_t)ch.sample);
		save_int16(buf, ch.step);
		save_buffer8(buf, ch.fifo, YMZ_FIFO_SIZE);
		save_int8(buf, ch.fifo_read);
		save_int8(buf, ch.fifo_write);
		save_buffer8(buf, ch.regs, sizeof(ch.regs));
		save_int8(buf, ch.counter);
		save_int8(buf, ch.out_phase);
		save_int8(buf, ch.in_phase);
	}
	save_buffer8(buf, context->midi_fifo, YMZ_MIDI_SIZE);
	save_int8(buf, context->midi_read);
	save_int8(buf, context->midi_write);
	save_buffer16(buf, context->timers, 3);
	save_int16(buf, context->base_timer);
	save_int16(buf, context->status);
	save_buffer8(buf, context->regs, sizeof(context->regs));
	save_buffer8(buf, context->midi_regs, sizeof(context->midi_regs));
	save_int8(buf, context->selected_reg);
	save_int8(buf, context->midi_delay);
	save_int8(buf, context->sample_counter);
}

// A channel field the chip could not go on from: "State has <what> <value>".
static bool ch_refused(deserialize_buffer *buf, ymz_channel const *ch)
{
	// The indexes pick bytes of the FIFO; the counter counts down before it
	// is tested, so 0 would hold the channel for 255 sample periods where the
	// chip waits at most 8 (and its interrupt prediction with it).
	return (ch->fifo_read >= YMZ_FIFO_SIZE && ch->fifo_read != YMZ_FIFO_EMPTY
	        && state_value_refused(buf, "a YMZ263B FIFO read index", ch->fifo_read))
	       || (ch->fifo_write >= YMZ_FIFO_SIZE && state_value_refused(buf, "a YMZ263B FIFO write index", ch->fifo_write))
	       || ((!ch->counter || ch->counter > pcm_dividers[4])
	           && state_value_refused(buf, "a YMZ263B sample period count", ch->counter));
}

void ymz263b_deserialize(deserialize_buffer *buf, ymz263b_context *context)
{
	// Loading into a copy leaves the running chip untouched when the data is refused, and keeps
	// its audio source and clock_inc when it is accepted.
	ymz263b_context s = *context;
	s.current_cycle = load_int32(buf);
	for (ymz_channel &ch : s.pcm) {
		ch.sample = (int16_t)load_int16(buf);
		ch.step = load_int16(buf);
		load_buffer8(buf, ch.fifo, YMZ_FIFO_SIZE);
		ch.fifo_read = load_int8(buf);
		ch.fifo_write = load_int8(buf);
		load_buffer8(buf, ch.regs, sizeof(ch.regs));
		ch.counter = load_int8(buf);
		ch.out_phase = load_int8(buf);
		ch.in_phase = load_int8(buf);
	}
	load_buffer8(buf, s.midi_fifo, YMZ_MIDI_SIZE);
	s.midi_read = load_int8(buf);
	s.midi_write = load_int8(buf);
	load_buffer16(buf, s.timers, 3);
	s.base_timer = load_int16(buf);
	s.status = load_int16(buf);
	load_buffer8(buf, s.regs, sizeof(s.regs));
	load_buffer8(buf, s.midi_regs, sizeof(s.midi_regs));
	s.selected_reg = load_int8(buf);
	s.midi_delay = load_int8(buf);
	s.sample_counter = load_int8(buf);
	// A short read is tested first, so values from a truncated section are not judged. The ADPCM
	// step has no check because ch_decode brings it back into range at the next nibble; the phase
	// bytes are only tested for zero.
	if (buf->short_read || ch_refused(buf, s.pcm) || ch_refused(buf, s.pcm + 1)) {
		return;
	}
	// Timer 1 and the base clock are 4- and 12-bit counters; the MIDI delay
	// and the sample counter count down from their reloads like the channel
	// counters. The selected register may be any byte: the port takes any.
	if ((s.midi_read >= YMZ_MIDI_SIZE && s.midi_read != YMZ_FIFO_EMPTY
	     && state_value_refused(buf, "a YMZ263B MIDI read index", s.midi_read))
	    || (s.midi_write >= YMZ_MIDI_SIZE && state_value_refused(buf, "a YMZ263B MIDI write index", s.midi_write))
	    || (s.midi_delay > MIDI_DELAY && state_value_refused(buf, "a YMZ263B MIDI delay", s.midi_delay))
	    || (s.timers[1] > 15 && state_value_refused(buf, "a YMZ263B timer 1 count", s.timers[1]))
	    || (s.base_timer > 0xFFF && state_value_refused(buf, "a YMZ263B base clock count", s.base_timer))
	    || ((!s.sample_counter || s.sample_counter > YMZ_STEPS_SAMPLE)
	        && state_value_refused(buf, "a YMZ263B sample step count", s.sample_counter))) {
		return;
	}
	*context = s;
}
