// The Copera's YMF262 (OPL3) as a register model: it keeps what is written to
// both banks, answers status reads, mirrors changed registers into a VGM log
// and feeds its source silence at the chip's rate. It synthesises no sound.
// Component: ymf262.
#pragma once
#include <cstdint>

struct audio_source;
struct vgm_writer;
struct serialize_buffer;
struct deserialize_buffer;

enum {
	YMF_FIRST_BANK_REG = 0x20,
	YMF_LAST_BANK_REG  = 0xF5,
	YMF_BANK_REGS      = YMF_LAST_BANK_REG - YMF_FIRST_BANK_REG + 1,   // 214
	YMF_LOW_REGS       = 8,
	YMF_STEPS_SAMPLE   = 36,
};

// low_regs keeps the registers below 0x20 the model holds: bank 0's 0x01,
// 0x04, 0x05 at 0-2, bank 1's 0x01-0x04 and 0x08 at 3-7.
struct ymf262_context {
	audio_source *audio;          // stereo source "YMF262"
	vgm_writer   *vgm;            // attached log, or null
	uint32_t      clock_inc;      // master clocks per step: divider x 8
	uint32_t      current_cycle;
	uint8_t       bank_regs[2][YMF_BANK_REGS];   // 0x20..0xF5 of banks 0 and 1
	uint8_t       low_regs[YMF_LOW_REGS];
	uint8_t       status;         // never set by this model
	uint8_t       step_counter;   // 0..35, steps since the last sample
	uint8_t       selected_reg;
	uint8_t       selected_part;  // 0 bank 0, 1 bank 1
};

// `options` is accepted for the machine's flags and not used.
void    ymf262_init(ymf262_context *context, uint32_t master_clock, uint32_t divider, uint32_t options);
void    ymf262_reset(ymf262_context *context);
// Frees the audio source and the record.
void    ymf262_free(ymf262_context *context);
void    ymf262_adjust_master_clock(ymf262_context *context, uint32_t master_clock);
void    ymf262_adjust_cycles(ymf262_context *context, uint32_t deduction);
void    ymf262_run(ymf262_context *context, uint32_t cycle);
void    ymf262_address_write_part1(ymf262_context *context, uint8_t value);
void    ymf262_address_write_part2(ymf262_context *context, uint8_t value);
void    ymf262_data_write(ymf262_context *context, uint8_t value);
uint8_t ymf262_read_status(ymf262_context *context, uint32_t cycle, uint32_t port);
// Attaches a log: the chip clock goes into its header; no registers are dumped.
void    ymf262_vgm_log(ymf262_context *context, uint32_t master_clock, vgm_writer *vgm);
// State, big-endian: current_cycle (32), bank_regs (2 x 214), low_regs (8),
// status, step_counter, selected_reg, selected_part (8 each). 444 bytes.
// The attached log is the host's and is not part of it.
void    ymf262_serialize(ymf262_context *context, serialize_buffer *buf);
// Reads into a copy first: a short read or a field out of range
// (state_value_refused) leaves the chip as it was.
void    ymf262_deserialize(deserialize_buffer *buf, ymf262_context *context);
