// The RF5C164, the Sega CD's eight-channel PCM chip: 64 K of 8-bit wave
// memory played through a fixed 12-state micro-sequence per channel, with
// queued CPU writes, loop markers and its save section. Component: rf5c164.
#pragma once
#include <cstdint>

struct audio_source;
struct serialize_buffer;
struct deserialize_buffer;

enum {
	RF5C164_STATES       = 12,       // micro-sequence states per channel slot
	RF5C164_CHANNELS     = 8,
	RF5C164_RAM_SIZE     = 0x10000,
	RF5C164_SECTION_SIZE = 131190,
	RF5C164_SOUNDING     = 0x80,     // flags: control bit 7, the chip plays
	RF5C164_WRITE_QUEUED = 0x01,     // flags: pending_value waits for a queue state
	RF5C164_PTR_MASK     = 0x7FFFFFF,// cur_ptr keeps 27 bits
	RF5C164_PTR_SHIFT    = 11,       // cur_ptr: wave address above, fraction below
};

// Channel registers, regs[] index = register address 0-6.
enum {
	RF5C164_ENV     = 0,   // envelope (volume) 0-255
	RF5C164_PAN     = 1,   // bits 4-7 left, bits 0-3 right
	RF5C164_FD_LOW  = 2,   // frequency step, 5.11 fixed point (0x0800 = one byte per sample)
	RF5C164_FD_HIGH = 3,
	RF5C164_LS_LOW  = 4,   // loop start address
	RF5C164_LS_HIGH = 5,
	RF5C164_ST      = 6,   // start address, high byte
};

// What the next address load does.
enum {
	RF5C164_START   = 0,   // switched on: begin at ST
	RF5C164_PLAYING = 1,   // keep the address
	RF5C164_LOOP    = 2,   // a loop marker was fetched: jump to the loop start
};

struct rf5c164_channel {
	uint32_t cur_ptr;      // playback address: wave address in bits 11-26, fraction in bits 0-10
	uint8_t  regs[7];      // RF5C164_ENV .. RF5C164_ST
	uint8_t  sample;       // last fetched byte, sign-magnitude (bit 7 set = positive)
	uint8_t  trigger;      // RF5C164_START, _PLAYING or _LOOP; saved in cur_ptr's top bits
};

// Provided zeroed by the caller: not sounding, every channel on and waiting
// to start, state 0 of channel 0. The machine rebases time by subtracting
// from current_cycle.
struct rf5c164_context {
	audio_source   *audio;            // stereo source "rf5c164"
	uint32_t        current_cycle;    // master-clock cycle the chip has run to
	uint32_t        clock_inc;        // master clocks per state: divider x 4
	uint16_t        ram[RF5C164_RAM_SIZE]; // wave memory, one 8-bit sample per cell
	uint16_t        ram_bank;         // CPU window bank: (control bits 0-3) << 12
	uint16_t        pending_address;  // address of the queued wave-memory write
	int32_t         left_acc;         // sums of the channels' contributions this sample
	int32_t         right_acc;
	rf5c164_channel channels[RF5C164_CHANNELS];
	uint8_t         pending_value;    // value of the queued write
	uint8_t         channel_enable;   // register 8: bit n set = channel n off
	uint8_t         selected_channel; // channel registers 0-6 address
	uint8_t         cur_channel;      // channel the micro-sequence works on
	uint8_t         cycle_state;      // next state 0-11 of that channel's slot
	uint8_t         flags;            // RF5C164_SOUNDING | RF5C164_WRITE_QUEUED
};

// One stereo sample per 96 states: the source's divider is divider x 384.
void     rf5c164_init(rf5c164_context *context, uint32_t master_clock, uint32_t divider);
// Frees the audio source; the caller frees the record.
void     rf5c164_deinit(rf5c164_context *context);
void     rf5c164_adjust_master_clock(rf5c164_context *context, uint32_t master_clock);
void     rf5c164_run(rf5c164_context *context, uint32_t cycle);
// Registers 0-8, or a queued wave-memory write at 0x1000 and above.
void     rf5c164_write(rf5c164_context *context, uint16_t address, uint8_t value);
// Registers 0x10-0x1F (playback addresses) and wave memory while not
// sounding; all ones elsewhere. Callers keep the low byte.
uint16_t rf5c164_read(rf5c164_context *context, uint16_t address);
void     rf5c164_serialize(rf5c164_context *context, serialize_buffer *buf);
// Section reader for SECTION_RF5C164; `vcontext` is the rf5c164_context.
void     rf5c164_deserialize(deserialize_buffer *buf, void *vcontext);
void     rf5c164_enable_scope(rf5c164_context *context, void *scope);
