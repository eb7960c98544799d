// The YM2612 FM chip: six four-operator channels with envelopes, SSG-EG, LFO,
// timers A and B, channel 3's special and CSM modes and the DAC on channel 6,
// driven through its address, data and status ports. Component: ym2612.
#pragma once
#include <cstdint>
#include <cstdio>

struct audio_source;
struct vgm_writer;
struct serialize_buffer;
struct deserialize_buffer;

// Units: attenuation in 1/256 of a factor of two; envelopes run from 0
// (loudest) to 0xFFC (silent); total level is TL x 32, sustain level SL x 128.

// One operator. A channel keeps its four in register-slot order: slot 0 = S1,
// slot 1 = S3, slot 2 = S2, slot 3 = S4, and a sample runs them in that order.
struct ym_operator {
	int16_t *mod_src[2];       // modulation inputs chosen by the algorithm; null = none
	uint32_t phase_counter;    // bits 10-19 index the sine
	uint32_t phase_inc;        // added to phase_counter per sample; derived, not saved
	uint16_t envelope;         // attenuation 0..0xFFC
	int16_t  output;           // last output
	uint16_t total_level;      // TL x 32 (0..0xFE0)
	uint16_t sustain_level;    // SL x 128, or 0xFFC for SL 15
	uint8_t  rates[4];         // attack, decay, sustain, release (release as 2 x RR + 1), 0..31
	uint8_t  rate_key_shift;   // 3 - KS: right shift applied to the keycode
	uint8_t  multiple;         // MUL 0..15
	uint8_t  detune;           // DT 0..7 (bit 2: subtract)
	uint8_t  am;               // 0x80 while amplitude modulation is on
	uint8_t  env_phase;        // YM_ATTACK .. YM_RELEASE
	uint8_t  ssg;              // SSG-EG register while its bit 3 is set, else 0
	uint8_t  inverted;         // 4 while the SSG-EG output is inverted, else 0
};

struct ym_channel {
	FILE    *logfile;          // per-channel WAVE log, or null
	uint16_t fnum;             // 11-bit F-number
	int16_t  output;           // channel output (the DAC value on channel 6 while the DAC is on)
	int16_t  op1_old;          // previous output of S1
	int16_t  op2_old;          // previous output of S2
	uint8_t  fnum_latch;       // last write to 0xA4-0xA6: block and F-number bits 8-10
	uint8_t  block;            // octave 0..7
	uint8_t  keycode;          // block x 4 + fnum_to_keycode[fnum >> 7]
	uint8_t  algorithm;        // 0..7
	uint8_t  feedback;         // 0..7
	uint8_t  ams;              // AMS 0..3
	uint8_t  pms;              // PMS x 32
	uint8_t  lr;               // 0x80 left on, 0x40 right on
	uint8_t  keyon;            // bits 4-7 of the last key-on write for this channel
};

// Channel 3's per-operator frequency in special mode.
struct ym_supp {
	uint16_t fnum;
	uint8_t  block;
	uint8_t  fnum_latch;
	uint8_t  keycode;
	uint8_t  spare;
};

// Allocated by the caller, set up by ym_init. Every cycle field counts master
// clocks; "all ones" in a cycle field means none.
struct ym2612_context {
	audio_source *audio;             // stereo source "YM2612"
	vgm_writer   *vgm;               // attached VGM log, or null
	uint32_t      clock_inc;         // master clocks per FM step: divider x 6
	uint32_t      current_cycle;     // cycle the chip has run to
	uint32_t      write_cycle;       // cycle of the last data write; all ones = none
	uint32_t      busy_start;        // cycle at which the busy flag of the last write rises
	uint32_t      busy_cycles;       // busy duration: divider x 192
	uint32_t      last_status_cycle; // cycle of the last port-0 status read; all ones = none
	uint32_t      status_hold;       // how long ports 1-3 of a discrete chip repeat the last status
	uint32_t      status_port_mask;  // 3 on a discrete chip, 0 on an integrated one
	int32_t       output_mult;       // output scale: 79/120 with the zero offset, 2/3 without
	int32_t       output_div;
	ym_operator   operators[24];     // operator n belongs to channel n / 4
	ym_channel    channels[6];
	int16_t       zero_offset;       // 112 with the zero offset on, 0 off
	uint16_t      timer_a;           // timer A counter (10 bits)
	uint16_t      timer_a_load;
	uint16_t      env_counter;       // envelope clock: +1 every 24 envelope updates
	ym_supp       ch3_supp[3];       // channel 3 special-mode frequencies (registers 0xA8-0xAE)
	uint8_t       timer_b;
	uint8_t       timer_b_sub;       // timer B prescaler, +16 per sample
	uint8_t       timer_b_load;
	uint8_t       ch3_mode;          // 0 normal, 0x40 special, 0x80 CSM
	uint8_t       current_op;        // step within a sample, 0..23
	uint8_t       current_env_op;    // operator whose envelope is updated next, 0..23
	uint8_t       timer_control;     // register 0x27 bits 0-3; bit 6/7: timer A/B just started
	uint8_t       dac_enable;        // bit 7 of register 0x2B
	uint8_t       lfo_enable;        // bit 3 of register 0x22
	uint8_t       lfo_freq;          // bits 0-2 of register 0x22
	uint8_t       lfo_counter;       // samples since the last LFO step
	uint8_t       lfo_am_step;       // LFO position, +2 per LFO step
	uint8_t       lfo_pm_step;       // lfo_am_step >> 3
	uint8_t       csm_keyon;         // 0xF0 while a CSM key-on of channel 3 is in force
	uint8_t       status;            // bit 0 timer A overflow, bit 1 timer B overflow
	uint8_t       last_status;       // last value a status read returned
	uint8_t       selected_reg;      // latched register number
	uint8_t       selected_part;     // 0: first bank, 1: second bank
	uint8_t       part1_regs[0xB8 - 0x21]; // last value written to bank-0 registers 0x21..0xB7
	uint8_t       part2_regs[0xB8 - 0x30]; // last value written to bank-1 registers 0x30..0xB7
};

enum {
	YM_ATTACK  = 0,
	YM_DECAY   = 1,
	YM_SUSTAIN = 2,
	YM_RELEASE = 3,
};

// Options of ym_init.
enum {
	YM_OPT_WAVE_LOG   = 0x01,   // write each channel's output to "ym_channel_N.wav"
	YM_OPT_INTEGRATED = 0x02,   // integrated chip: every port returns live status
};

enum {
	YM_MAX_ENVELOPE   = 0xFFC,
	YM_STATUS_BUSY    = 0x80,
	YM_STATUS_TIMER_A = 0x01,
	YM_STATUS_TIMER_B = 0x02,
	YM_CH3_SPECIAL    = 0x40,
	YM_CH3_CSM        = 0x80,
	YM_SAMPLE_STEPS   = 24,     // FM steps per output sample
	YM_SECTION_SIZE   = 616,    // save section up to and including the status-hold part
	YM_SECTION_EXT    = 19,     // the trailing part that keeps the full channel-3 frequencies
};

void ym_init(ym2612_context *context, uint32_t master_clock, uint32_t divider, uint8_t options);
void ym_reset(ym2612_context *context);
// Frees the audio source, finalises this chip's WAVE logs and frees the record.
void ym_free(ym2612_context *context);
void ym_adjust_master_clock(ym2612_context *context, uint32_t master_clock);
void ym_adjust_cycles(ym2612_context *context, uint32_t deduction);
void ym_enable_zero_offset(ym2612_context *context, uint8_t enabled);
void ym_run(ym2612_context *context, uint32_t to_cycle);
void ym_address_write_part1(ym2612_context *context, uint8_t address);
void ym_address_write_part2(ym2612_context *context, uint8_t address);
void ym_data_write(ym2612_context *context, uint8_t value);
uint8_t ym_read_status(ym2612_context *context, uint32_t cycle, uint32_t port);
// Attaches a VGM log and dumps the current registers into it.
void ym_vgm_log(ym2612_context *context, uint32_t master_clock, vgm_writer *vgm);
void ym_serialize(ym2612_context *context, serialize_buffer *buf);
// Section reader for SECTION_YM2612; `vcontext` is the ym2612_context.
void ym_deserialize(deserialize_buffer *buf, void *vcontext);
void ym_enable_scope(ym2612_context *context, void *scope, uint32_t master_clock);

// Synthesis steps, exposed for the register model and for tests.
void    ym_init_tables();
int16_t ym_sine(uint16_t phase, int16_t mod, uint16_t env);
void    ym_calc_phase_inc(ym2612_context *context, uint32_t op);
// Connection table: which of S1, S1 old, S2, S2 old, S3 feed S3, S2 and S4.
enum {
	YM_SRC_NONE   = 0,
	YM_SRC_S1     = 1,
	YM_SRC_S1_OLD = 2,
	YM_SRC_S2     = 3,
	YM_SRC_S2_OLD = 4,
	YM_SRC_S3     = 5,
};
// [algorithm][slot 1, 2, 3][input 0, 1]
extern uint8_t const ym_connections[8][3][2];
