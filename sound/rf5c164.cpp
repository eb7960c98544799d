// The RF5C164 PCM chip: register and wave-memory access, the 12-state
// micro-sequence of each channel slot, the stereo mix and the save-state
// section. Component: rf5c164.
#include "sound/rf5c164.h"

#include "core/serialize.h"
#include "sound/render_audio.h"

enum {
	RF5C164_REG_CONTROL = 7,
	RF5C164_REG_ENABLE  = 8,
	RF5C164_WAVE_BASE   = 0x1000,  // the CPU's wave-memory window starts here
	RF5C164_LOOP_MARKER = 0xFF,
	RF5C164_SLOT_CLOCKS = RF5C164_STATES * RF5C164_CHANNELS * 4,  // master clocks per sample / divider
	TRIGGER_SHIFT       = 27,      // where the saved cur_ptr carries `trigger`
};

// What a state does while the chip is sounding (when it is not, every state
// services the queued write). Channel actions need the channel switched on,
// except the address load, which holds a switched-off channel at ST.
enum {
	ACT_NONE,
	ACT_LOAD,    // take the start or loop address when one is pending
	ACT_FETCH,   // read the wave byte under the address
	ACT_QUEUE,   // land a queued CPU write
	ACT_STEP,    // advance the address by FD
	ACT_MIX,     // add the sample to the accumulators
};

static uint8_t const sounding_actions[RF5C164_STATES] = {
	ACT_NONE,    // 0
	ACT_LOAD,    // 1
	ACT_FETCH,   // 2
	ACT_QUEUE,   // 3
	ACT_STEP,    // 4
	ACT_NONE,    // 5
	ACT_NONE,    // 6
	ACT_QUEUE,   // 7
	ACT_NONE,    // 8
	ACT_MIX,     // 9
	ACT_NONE,    // 10
	ACT_QUEUE,   // 11, then the next channel
};

void rf5c164_init(rf5c164_context *context, uint32_t master_clock, uint32_t divider)
{
	context->audio     = render_audio_source("rf5c164", master_clock, divider * RF5C164_SLOT_CLOCKS, 2);
	context->clock_inc = divider * 4;
}

void rf5c164_deinit(rf5c164_context *context)
{
	render_free_source(context->audio);
	context->audio = nullptr;
}

void rf5c164_adjust_master_clock(rf5c164_context *context, uint32_t master_clock)
{
	render_audio_adjust_clock(context->audio, master_clock, context->clock_inc * RF5C164_STATES * RF5C164_CHANNELS);
}

static void service_write(rf5c164_context *context)
{
	if ((context->flags & RF5C164_WRITE_QUEUED) && context->pending_address >= RF5C164_WAVE_BASE) {
		context->ram[(context->pending_address & 0x0FFF) | context->ram_bank] = context->pending_value;
		context->flags &= uint8_t(~RF5C164_WRITE_QUEUED);
	}
}

static uint32_t start_address(rf5c164_channel const *channel)
{
	return uint32_t(channel->regs[RF5C164_ST]) << 19;
}

static uint32_t step_of(rf5c164_channel const *channel)
{
	return uint32_t(channel->regs[RF5C164_FD_HIGH]) << 8 | channel->regs[RF5C164_FD_LOW];
}

static int16_t clamp16(int32_t value)
{
	return int16_t(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

static void channel_action(rf5c164_context *context, rf5c164_channel *channel, uint8_t action, bool enabled)
{
	switch (action) {
	case ACT_LOAD:
		if (!enabled) {
			channel->cur_ptr = start_address(channel);
		} else if (channel->trigger == RF5C164_START) {
			channel->cur_ptr = start_address(channel);
			channel->trigger = RF5C164_PLAYING;
		} else if (channel->trigger == RF5C164_LOOP) {
			channel->cur_ptr = uint32_t(channel->regs[RF5C164_LS_HIGH]) << 19
			                 | uint32_t(channel->regs[RF5C164_LS_LOW]) << 11;
			channel->trigger = RF5C164_PLAYING;
		}
		break;
	case ACT_FETCH:
		if (enabled) {
			uint8_t value = uint8_t(context->ram[channel->cur_ptr >> RF5C164_PTR_SHIFT]);
			// The marker itself is never played: the previous sample sounds once more.
			if (value == RF5C164_LOOP_MARKER) {
				channel->trigger = RF5C164_LOOP;
			} else {
				channel->sample = value;
			}
		}
		break;
	case ACT_QUEUE:
		service_write(context);
		break;
	case ACT_STEP:
		if (enabled) {
			channel->cur_ptr = (channel->cur_ptr + step_of(channel)) & RF5C164_PTR_MASK;
		}
		break;
	case ACT_MIX:
		if (enabled) {
			int32_t magnitude = channel->sample & 0x7F;
			int32_t signed_m  = (channel->sample & 0x80) ? magnitude : -magnitude;
			int32_t v         = int16_t(channel->regs[RF5C164_ENV] * signed_m);
			uint8_t pan       = channel->regs[RF5C164_PAN];
			context->left_acc  += ((pan >> 4) * v) >> 5;
			context->right_acc += ((pan & 15) * v) >> 5;
		}
		break;
	default:
		break;
	}
}

void rf5c164_run(rf5c164_context *context, uint32_t cycle)
{
	while (context->current_cycle < cycle) {
		uint8_t state = context->cycle_state;
		if (context->flags & RF5C164_SOUNDING) {
			uint8_t          index   = context->cur_channel & 7;
			rf5c164_channel *channel = context->channels + index;
			bool             enabled = !(context->channel_enable & (1 << index));
			channel_action(context, channel, sounding_actions[state], enabled);
		} else {
			service_write(context);
		}
		if (state + 1 < RF5C164_STATES) {
			context->cycle_state = uint8_t(state + 1);
		} else {
			context->cycle_state = 0;
			context->cur_channel = (context->cur_channel + 1) & 7;
			if (!context->cur_channel) {
				render_put_stereo_sample(context->audio, clamp16(context->left_acc), clamp16(context->right_acc));
				context->left_acc  = 0;
				context->right_acc = 0;
			}
		}
		context->current_cycle += context->clock_inc;
	}
}

void rf5c164_write(rf5c164_context *context, uint16_t address, uint8_t value)
{
	if (address == RF5C164_REG_CONTROL) {
		context->flags = uint8_t((context->flags & ~RF5C164_SOUNDING) | (value & RF5C164_SOUNDING));
		if (value & 0x40) {
			context->selected_channel = value & 7;
		} else {
			context->ram_bank = uint16_t((value & 15) << 12);
		}
		if (!(context->flags & RF5C164_SOUNDING)) {
			context->left_acc  = 0;
			context->right_acc = 0;
		}
	} else if (address == RF5C164_REG_ENABLE) {
		uint8_t switched_on = context->channel_enable & ~value;
		for (int i = 0; i < RF5C164_CHANNELS; i++) {
			if (switched_on & (1 << i)) {
				context->channels[i].trigger = RF5C164_START;
			}
		}
		context->channel_enable = value;
	} else if (address < RF5C164_REG_CONTROL) {
		context->channels[context->selected_channel & 7].regs[address] = value;
	} else if (address >= RF5C164_WAVE_BASE) {
		context->flags          |= RF5C164_WRITE_QUEUED;
		context->pending_address = address;
		context->pending_value   = value;
	}
}

uint16_t rf5c164_read(rf5c164_context *context, uint16_t address)
{
	if (address >= 0x10 && address <= 0x1F) {
		rf5c164_channel const *channel = context->channels + ((address >> 1) & 7);
		return uint16_t(channel->cur_ptr >> (address & 1 ? 19 : RF5C164_PTR_SHIFT));
	}
	if (address >= RF5C164_WAVE_BASE && !(context->flags & RF5C164_SOUNDING)) {
		return context->ram[(address & 0x0FFF) | context->ram_bank] & 0xFF;
	}
	return 0xFFFF;
}

// Section layout (big-endian, RF5C164_SECTION_SIZE bytes): current_cycle,
// ram, ram_bank, pending_address, left_acc, right_acc, each channel's cur_ptr,
// regs and sample, then pending_value, channel_enable, selected_channel,
// cur_channel, cycle_state, flags. `trigger` rides in bits 27-28 of the
// saved cur_ptr, which the address never uses, XORed with RF5C164_PLAYING:
// a restored channel continues exactly (a loop jump or a start still
// pending stays pending), and a state whose top bits are clear restores
// every channel as playing where it was, never restarting it from ST.
void rf5c164_serialize(rf5c164_context *context, serialize_buffer *buf)
{
	save_int32(buf, context->current_cycle);
	save_buffer16(buf, context->ram, RF5C164_RAM_SIZE);
	save_int16(buf, context->ram_bank);
	save_int16(buf, context->pending_address);
	save_int32(buf, uint32_t(context->left_acc));
	save_int32(buf, uint32_t(context->right_acc));
	for (auto const &channel : context->channels) {
		uint32_t trigger = (channel.trigger ^ RF5C164_PLAYING) & 3u;
		save_int32(buf, (channel.cur_ptr & RF5C164_PTR_MASK) | trigger << TRIGGER_SHIFT);
		save_buffer8(buf, channel.regs, sizeof(channel.regs));
		save_int8(buf, channel.sample);
	}
	save_int8(buf, context->pending_value);
	save_int8(buf, context->channel_enable);
	save_int8(buf, context->selected_channel);
	save_int8(buf, context->cur_channel);
	save_int8(buf, context->cycle_state);
	save_int8(buf, context->flags);
}

void rf5c164_deserialize(deserialize_buffer *buf, void *vcontext)
{
	rf5c164_context *context = static_cast<rf5c164_context *>(vcontext);
	context->current_cycle = load_int32(buf);
	load_buffer16(buf, context->ram, RF5C164_RAM_SIZE);
	context->ram_bank        = load_int16(buf);
	context->pending_address = load_int16(buf);
	context->left_acc        = int32_t(load_int32(buf));
	context->right_acc       = int32_t(load_int32(buf));
	for (auto &channel : context->channels) {
		channel.cur_ptr = load_int32(buf);
		load_buffer8(buf, channel.regs, sizeof(channel.regs));
		channel.sample = load_int8(buf);
	}
	context->pending_value    = load_int8(buf);
	context->channel_enable   = load_int8(buf);
	context->selected_channel = load_int8(buf);
	context->cur_channel      = load_int8(buf);
	context->cycle_state      = load_int8(buf);
	context->flags            = load_int8(buf);

	// Values a damaged state could hold out of range: the address indexes
	// wave memory, the state indexes the sequence table.
	context->ram_bank &= 0xF000;
	context->selected_channel &= 7;
	context->cur_channel &= 7;
	context->flags &= RF5C164_SOUNDING | RF5C164_WRITE_QUEUED;
	if (context->cycle_state >= RF5C164_STATES) {
		context->cycle_state = 0;
	}
	for (auto &channel : context->channels) {
		uint8_t trigger  = uint8_t(((channel.cur_ptr >> TRIGGER_SHIFT) & 3) ^ RF5C164_PLAYING);
		channel.trigger  = trigger > RF5C164_LOOP ? uint8_t(RF5C164_PLAYING) : trigger;
		channel.cur_ptr &= RF5C164_PTR_MASK;
	}
}

void rf5c164_enable_scope(rf5c164_context *, void *) {}
