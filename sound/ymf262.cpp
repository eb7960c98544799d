// The YMF262 register model: bank and low registers, VGM mirroring and the
// silent sample stream. Component: ymf262.
#include "sound/ymf262.h"

#include <cstdlib>
#include <cstring>

#include "core/serialize.h"
#include "sound/render_audio.h"
#include "sound/vgm.h"

// Keeps written registers by bank and feeds an audio source zero samples at the chip's pace. An
// address write latches the register number and bank, and the data write that follows stores the
// value and passes a changed one to an attached log. Log entries are stamped with current_cycle,
// so the chip has to be run up to the moment of a write before the write is made. Time moves in
// steps of clock_inc, with one sample every 36 steps. Loading a state replaces the saved fields
// together or not at all.
void ymf262_init(ymf262_context *context, uint32_t master_clock, uint32_t divider, uint32_t options)
{
	(void)options;
	memset(context, 0, sizeof(*context));
	context->clock_inc = divider * 8;
	context->audio = render_audio_source("YMF262", master_clock, divider * 8 * YMF_STEPS_SAMPLE, 2);
	ymf262_reset(context);
}

// Changes nothing: the clearing is done by the memset in ymf262_init, so registers, status and the
// position within a sample survive a later reset.
void ymf262_reset(ymf262_context *context)
{
	(void)context;
}

void ymf262_free(ymf262_context *context)
{
	render_free_source(context->audio);
	free(context);
}

void ymf262_adjust_master_clock(ymf262_context *context, uint32_t master_clock)
{
	render_audio_adjust_clock(context->audio, master_clock, context->clock_inc * YMF_STEPS_SAMPLE);
}

// The caller must have run the chip to at least `deduction`; a smaller current_cycle would wrap to
// a huge value and ymf262_run would then do nothing.
void ymf262_adjust_cycles(ymf262_context *context, uint32_t deduction)
{
	context->current_cycle -= deduction;
}

void ymf262_run(ymf262_context *context, uint32_t cycle)
{
	// Whole steps only, so current_cycle can end up to clock_inc - 1 past the target; the next
	// call starts from there and no time is lost.
	while (context->current_cycle < cycle) {
		if (context->step_counter == YMF_STEPS_SAMPLE - 1) {
			context->step_counter = 0;
			render_put_stereo_sample(context->audio, 0, 0);
		} else {
			context->step_counter++;
		}
		context->current_cycle += context->clock_inc;
	}
}

void ymf262_address_write_part1(ymf262_context *context, uint8_t value)
{
	context->selected_reg = value;
	context->selected_part = 0;
}

void ymf262_address_write_part2(ymf262_context *context, uint8_t value)
{
	context->selected_reg = value;
	context->selected_part = 1;
}

// Where a register below 0x20 or above 0xF5 is kept, or null.
static uint8_t *low_reg(ymf262_context *context, uint8_t reg)
{
	static uint8_t const bank0[] = {0x01, 0x04, 0x05};
	static uint8_t const bank1[] = {0x01, 0x02, 0x03, 0x04, 0x08};
	if (!context->selected_part) {
		for (uint32_t i = 0; i < sizeof(bank0); i++) {
			if (bank0[i] == reg) {
				return context->low_regs + i;
			}
		}
		return nullptr;
	}
	for (uint32_t i = 0; i < sizeof(bank1); i++) {
		if (bank1[i] == reg) {
			// Bank 1's entries follow bank 0's three: register 0x08 is entry 4 here and lands in
			// low_regs[7]. The table order is also the saved order.
			return context->low_regs + sizeof(bank0) + i;
		}
	}
	return nullptr;
}

void ymf262_data_write(ymf262_context *context, uint8_t value)
{
	uint8_t reg = context->selected_reg;
	if (!reg) {
		return;
	}
	uint8_t old;
	if (reg >= YMF_FIRST_BANK_REG && reg <= YMF_LAST_BANK_REG) {
		// The value is kept even for the numbers filtered out below, so 0xA9 is stored and saved
		// but not logged.
		uint8_t *slot = &context->bank_regs[context->selected_part][reg - YMF_FIRST_BANK_REG];
		old = *slot;
		*slot = value;
		// Channel registers beyond channel 8 do not exist; 0xBD is the
		// rhythm register and is mirrored.
		if (reg >= 0xA0 && reg <= 0xDF && (reg & 15) > 8 && reg != 0xBD) {
			return;
		}
	} else {
		uint8_t *slot = low_reg(context, reg);
		if (!slot) {
			return;
		}
		old = *slot;
		*slot = value;
	}
	if (value != old && context->vgm) {
		if (context->selected_part) {
			vgm_ymf262_part2_write(context->vgm, context->current_cycle, reg, value);
		} else {
			vgm_ymf262_part1_write(context->vgm, context->current_cycle, reg, value);
		}
	}
}

uint8_t ymf262_read_status(ymf262_context *context, uint32_t cycle, uint32_t port)
{
	(void)cycle;
	return port ? 0xFF : context->status;
}

void ymf262_vgm_log(ymf262_context *context, uint32_t master_clock, vgm_writer *vgm)
{
	// Gives master_clock / divider, as clock_inc is divider x 8. The product is 32 bits wide, so
	// master_clock must stay below 2^29.
	vgm_ymf262_init(vgm, master_clock * 8 / context->clock_inc);
	context->vgm = vgm;
}

// ---- save state ---------------------------------------------------------------------------

void ymf262_serialize(ymf262_context *context, serialize_buffer *buf)
{
	save_int32(buf, context->current_cycle);
	save_buffer8(buf, context->bank_regs, sizeof(context->bank_regs));
	save_buffer8(buf, context->low_regs, YMF_LOW_REGS);
	save_int8(buf, context->status);
	save_int8(buf, context->step_counter);
	save_int8(buf, context->selected_reg);
	save_int8(buf, context->selected_part);
}

void ymf262_deserialize(deserialize_buffer *buf, ymf262_context *context)
{
	// Starting from the live record carries over audio, vgm and clock_inc, which are not in the
	// saved data.
	ymf262_context s = *context;
	s.current_cycle = load_int32(buf);
	load_buffer8(buf, s.bank_regs, sizeof(s.bank_regs));
	load_buffer8(buf, s.low_regs, YMF_LOW_REGS);
	s.status = load_int8(buf);
	s.step_counter = load_int8(buf);
	s.selected_reg = load_int8(buf);
	s.selected_part = load_int8(buf);
	if (buf->short_read) {
		return;
	}
	// The part picks the bank a data write lands in; a step counter past
	// the last step would run on for 220 steps before its next sample.
	if ((s.selected_part > 1 && state_value_refused(buf, "a YMF262 register bank", s.selected_part))
	    || (s.step_counter >= YMF_STEPS_SAMPLE && state_value_refused(buf, "a YMF262 step counter", s.step_counter))) {
		return;
	}
	*context = s;
}
