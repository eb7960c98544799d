// The 32X's PWM sound: two three-entry sample FIFOs, the period counter that
// turns one sample per period into an output level, the audio samples summed
// over 64 SH-2 clocks, the periodic interrupt and the DMA request (DREQ1).
// Component: 32X PWM (run by the 32X add-on).
#include <cstdint>

#include "core/render.h"
#include "s32x/32x.h"
#include "s32x/sh7095.h"
#include "sound/render_audio.h"

// System register indexes the PWM reads (the storage is the add-on's).
enum {
	PWM_CONTROL = 24,   // TM bits 11-8, RTP bit 7, RMD bits 3-2, LMD bits 1-0
	PWM_CYCLE   = 25,   // bits 11-0
	PWM_LEFT    = 26,   // status: FULL bit 15, EMPTY bit 14
	PWM_RIGHT   = 27,
};

enum : uint16_t {
	PWM_FULL  = 0x8000,
	PWM_EMPTY = 0x4000,
	PWM_RTP   = 0x0080,
};

enum : uint32_t {
	PWM_TICK          = 7,    // SH-2 units per tick (one SH-2 clock)
	PWM_SAMPLE_TICKS  = 64,   // ticks summed into one audio sample
};

// Channel source codes of LMD and RMD.
enum {
	SRC_OFF   = 0,
	SRC_OWN   = 1,
	SRC_OTHER = 2,
	SRC_NONE  = 3,
};

void pwm_fifo_write(s32x_pwm_fifo *fifo, uint16_t *status, uint16_t value)
{
	fifo->data[fifo->write] = value & 0x0FFF;
	fifo->write = (uint8_t)((fifo->write + 1) % S32X_PWM_FIFO);
	if (*status & PWM_FULL) {
		// The oldest sample is lost.
		fifo->read = (uint8_t)((fifo->read + 1) % S32X_PWM_FIFO);
		*status &= (uint16_t)~PWM_EMPTY;
		return;
	}
	*status &= (uint16_t)~PWM_EMPTY;
	if (fifo->write == fifo->read) {
		*status |= PWM_FULL;
	}
}

// The sample becomes a level from -256 (0) to +256 (the period or more).
void pwm_fifo_read(s32x_pwm_fifo *fifo, uint16_t *status, uint32_t period, int16_t *output)
{
	if (*status & PWM_EMPTY) {
		return;
	}
	uint32_t v = fifo->data[fifo->read];
	if (v > period) {
		v = period;
	}
	*output = (int16_t)((int32_t)(v * 512 / period) - 256);
	fifo->read = (uint8_t)((fifo->read + 1) % S32X_PWM_FIFO);
	if (fifo->read == fifo->write) {
		*status |= PWM_EMPTY;
	} else {
		*status &= (uint16_t)~PWM_FULL;
	}
}

uint32_t pwm_tick(s32x_context *context, uint32_t n)
{
	uint32_t k = context->pwm_sample_countdown;
	if (n < k) {
		context->pwm_sample_countdown = (uint8_t)(k - n);
		context->pwm_countdown = (uint16_t)(context->pwm_countdown - n);
		for (int ch = 0; ch < 2; ch++) {
			context->pwm_acc[ch] = (int16_t)(context->pwm_acc[ch] + context->pwm_out[ch] * (int32_t)n);
		}
		return n;
	}
	context->pwm_countdown = (uint16_t)(context->pwm_countdown - k);
	for (int ch = 0; ch < 2; ch++) {
		context->pwm_acc[ch] = (int16_t)(context->pwm_acc[ch] + context->pwm_out[ch] * (int32_t)k);
	}
	render_put_stereo_sample(context->pwm_source, context->pwm_acc[0], context->pwm_acc[1]);
	if (context->scope) {
		scope_add_sample(context->scope, context->scope_channels[0], context->pwm_out[0], 0);
		scope_add_sample(context->scope, context->scope_channels[1], context->pwm_out[1], 0);
	}
	context->pwm_acc[0] = context->pwm_acc[1] = 0;
	context->pwm_sample_countdown = PWM_SAMPLE_TICKS;
	return k;
}

// Pops the sample of one output from the FIFO its source code names.
static void pop_output(s32x_context *context, uint32_t source, bool right, uint32_t period)
{
	bool from_left = (source == SRC_OWN) != right;
	if (source != SRC_OWN && source != SRC_OTHER) {
		return;
	}
	int16_t *out = &context->pwm_out[right ? 1 : 0];
	if (from_left) {
		pwm_fifo_read(&context->pwm_fifo_l, &context->sys_regs[PWM_LEFT], period, out);
	} else {
		pwm_fifo_read(&context->pwm_fifo_r, &context->sys_regs[PWM_RIGHT], period, out);
	}
}

static void period_end(s32x_context *context)
{
	uint16_t control = context->sys_regs[PWM_CONTROL];
	uint16_t cycle = context->sys_regs[PWM_CYCLE];
	context->pwm_countdown = cycle;
	uint32_t period = cycle ? cycle : 4096;
	pop_output(context, control & 3, false, period);
	pop_output(context, (control >> 2) & 3, true, period);
	context->pwm_int_countdown = (uint8_t)((context->pwm_int_countdown - 1) & 15);
	if (!context->pwm_int_countdown) {
		context->pwm_int_pending[0] = context->pwm_int_pending[1] = 1;
		context->pwm_int_countdown = (uint8_t)((control >> 8) & 15);
	}
	if (control & PWM_RTP) {
		sh7095_assert_dreq1(context->main_sh2);
		sh7095_assert_dreq1(context->sub_sh2);
	}
}

// Consumes n ticks through pwm_tick, which stops at every audio sample.
static void tick_all(s32x_context *context, uint32_t n)
{
	while (n) {
		n -= pwm_tick(context, n);
	}
}

// Ticks are taken in bulk up to the next audio sample; only a period's end
// and the two ticks before it go one at a time.
void s32x_pwm_run(s32x_context *context, uint32_t target)
{
	if (context->pwm_cycle >= target) {
		return;
	}
	uint32_t n = (target - context->pwm_cycle + PWM_TICK - 1) / PWM_TICK;
	context->pwm_cycle += PWM_TICK * n;
	if (!(context->sys_regs[PWM_CONTROL] & 0xF)) {
		tick_all(context, n);   // both outputs off: levels hold, samples go on
		return;
	}
	while (n) {
		uint16_t c = context->pwm_countdown;
		if (c == 2) {
			period_end(context);
			n -= pwm_tick(context, 1);
		} else if (c == 1) {
			uint16_t cycle = context->sys_regs[PWM_CYCLE];
			context->pwm_countdown = cycle;
			if (cycle == 1) {
				// Settled: the countdown never reaches a period's end again.
				tick_all(context, n);
				context->pwm_countdown = 1;
				n = 0;
			} else {
				n -= pwm_tick(context, 1);
				context->pwm_countdown &= 0xFFF;
			}
		} else {
			if (c > context->pwm_sample_countdown + 2 || c == 0) {
				n -= pwm_tick(context, n);
			} else {
				n -= pwm_tick(context, 1);
			}
			context->pwm_countdown &= 0xFFF;
		}
	}
}

void maybe_update_pwm_dreq(s32x_context *context)
{
	uint16_t control = context->sys_regs[PWM_CONTROL];
	if (!(control & PWM_RTP)) {
		return;
	}
	uint32_t lmd = control & 3, rmd = (control >> 2) & 3;
	bool left_read = lmd == SRC_OWN || rmd == SRC_OTHER;
	bool right_read = lmd == SRC_OTHER || rmd == SRC_OWN;
	bool blocked = lmd == SRC_NONE || rmd == SRC_NONE || (left_read && (context->sys_regs[PWM_LEFT] & PWM_FULL))
	               || (right_read && (context->sys_regs[PWM_RIGHT] & PWM_FULL));
	if (blocked) {
		sh7095_clear_dreq1(context->main_sh2);
		sh7095_clear_dreq1(context->sub_sh2);
	} else {
		sh7095_assert_dreq1(context->main_sh2);
		sh7095_assert_dreq1(context->sub_sh2);
	}
}
