// The 32X add-on: two SH-2s with their SDRAM and boot ROMs, the system
// registers shared with the 68000, the 32X video and the PWM sound, in one
// record the Mega Drive machine holds in its `s32x` field. Component: 32x.
#pragma once
#include <cstdint>
#include "s32x/32x_video.h"
#include "s32x/sh2.h"

struct audio_source;
struct system_media;
struct m68k_context;
struct genesis_context;
struct s32x_cart_view;
struct s32x_fiber;

enum {
	S32X_SDRAM_WORDS  = 131072,
	S32X_BOOT_ROM     = 16384,
	S32X_SYS_REGS     = 29,
	S32X_DREQ_FIFO    = 8,
	S32X_PWM_FIFO     = 3,
};

struct s32x_pwm_fifo {
	uint16_t data[S32X_PWM_FIFO];
	uint8_t  write;              // 0-2
	uint8_t  read;               // 0-2
};

// Allocated zeroed (SDRAM 16-byte aligned). Times: master clocks for the
// machine's calls, SH-2 units (a third of a master clock) inside.
struct s32x_context {
	sh2_context   *main_sh2;                 // `master` set
	sh2_context   *sub_sh2;
	sh2_context    main_snapshot;            // registers at the last stalled access
	sh2_context    sub_snapshot;
	alignas(16) uint16_t sdram[S32X_SDRAM_WORDS]; // host-order words of big-endian memory
	uint8_t       *rom;                      // the cartridge image, owned by the machine
	uint8_t       *boot_68k;                 // max(ROM size, 256) bytes
	audio_source  *pwm_source;
	void          *scope;                    // oscilloscope hook; never set
	s32x_video     video;
	uint32_t       pwm_cycle;                // SH-2 units
	uint32_t       slice_end;                // end of the slice s32x_run is running, SH-2 units
	uint16_t       sys_regs[S32X_SYS_REGS];  // 68000 view; 3-28 shared with the SH-2s
	uint16_t       sh2_sys_regs[3];          // SH-2 view of registers 0-2 (0: as the main CPU sees it)
	uint16_t       sub_int_mask;             // the sub CPU's enable bits 0-3 of register 0
	uint16_t       dreq_fifo[S32X_DREQ_FIFO];
	s32x_pwm_fifo  pwm_fifo_l, pwm_fifo_r;
	int16_t        pwm_out[2];               // left, right
	int16_t        pwm_acc[2];
	uint16_t       pwm_countdown;
	uint8_t        pwm_sample_countdown;
	uint8_t        pwm_int_countdown;        // 4 bits
	uint8_t        pwm_int_pending[2];       // main, sub
	uint8_t        scope_channels[2];
	uint8_t        dreq_write, dreq_read;    // 0-7
	uint8_t        stalled[2];               // main, sub stopped on a video access this slice
	s32x_fiber    *m68k_fiber;               // the 68000's own stack (32x_fiber.cpp); made on first entry
};

// The machine's side.
s32x_context *alloc_32x(system_media *medium, uint8_t pal, uint8_t cd_boot);
void          free_32x(s32x_context *context);
void          s32x_run(s32x_context *context, uint32_t target);
void          s32x_adjust_cycles(s32x_context *context, uint32_t amount);
void          s32x_set_speed(s32x_context *context, uint32_t master_clock);
// The machine enters its 68000 through these (reset, start at `pc`, resume):
// the 68000 then runs on a stack of the add-on's own, so that one held in the
// 32X video wait gives the host back its frame at the frame's end and goes on
// waiting at the next resume. Any other entry drops such a wait.
enum : uint32_t { S32X_68K_RESET, S32X_68K_START, S32X_68K_RESUME };
void          s32x_m68k_enter(s32x_context *context, m68k_context *m68k, uint32_t how, uint32_t pc);
// Whether the 68000 is held in the wait with the host holding the frame.
bool          s32x_m68k_held(s32x_context const *context);
void          s32x_m68k_drop_wait(s32x_context *context);
// ADEN, RV and the bank as the cartridge handlers see them (s32x_get_cart_view).
s32x_cart_view s32x_cart_view_of(genesis_context *gen);

// 68000 handlers.
uint16_t s32x_fb_read_w(uint32_t address, void *context);
uint8_t  s32x_fb_read_b(uint32_t address, void *context);
void    *s32x_fb_write_w(uint32_t address, void *context, uint16_t value);
void    *s32x_fb_write_b(uint32_t address, void *context, uint8_t value);
void    *s32x_overwrite_write_w(uint32_t address, void *context, uint16_t value);
void    *s32x_overwrite_write_b(uint32_t address, void *context, uint8_t value);
// Writes to the cartridge vector area: the H-interrupt vector hook.
void    *s32x_write_hint(uint32_t address, void *context, uint16_t value);
void    *s32x_write_hint_b(uint32_t address, void *context, uint8_t value);
// System registers, 0xA15100-0xA153FF (the byte handlers also serve the Z80's bank window).
uint16_t s32x_68k_read(uint32_t address, void *context);
uint8_t  s32x_68k_read_b(uint32_t address, void *context);
void    *s32x_68k_write(uint32_t address, void *context, uint16_t value);
void    *s32x_68k_write_b(uint32_t address, void *context, uint8_t value);

// SH-2 handlers of the frame-buffer rows and the 32-bit accesses of regions 0
// and 1 (SDRAM without the map, else two 16-bit accesses).
uint16_t s32x_sh2_fb_read_w(uint32_t address, void *context);
uint8_t  s32x_sh2_fb_read_b(uint32_t address, void *context);
void    *s32x_sh2_fb_write_w(uint32_t address, void *context, uint16_t value);
void    *s32x_sh2_fb_write_b(uint32_t address, void *context, uint8_t value);
void    *s32x_sh2_overwrite_write_w(uint32_t address, void *context, uint16_t value);
void    *s32x_sh2_overwrite_write_b(uint32_t address, void *context, uint8_t value);
uint32_t s32x_sh2_read_external_32(uint32_t address, void *context);
void    *s32x_sh2_write_external_32(uint32_t address, void *context, uint32_t value);

// The SH-2s' interrupt sources (V, H, CMD, PWM); also called after every
// change that moves an interrupt.
void main_sh2_next_int(sh2_context *cpu);
void sub_sh2_next_int(sh2_context *cpu);

// PWM sound.
void     s32x_pwm_run(s32x_context *context, uint32_t target);
void     pwm_fifo_write(s32x_pwm_fifo *fifo, uint16_t *status, uint16_t value);
// Pops a sample into `output` as a level of -256 to +256 for `period`; an
// empty FIFO leaves the level as it was.
void     pwm_fifo_read(s32x_pwm_fifo *fifo, uint16_t *status, uint32_t period, int16_t *output);
// Advances the output sums by up to n SH-2 clocks, stopping at the next audio
// sample; returns the clocks taken.
uint32_t pwm_tick(s32x_context *context, uint32_t n);
void     maybe_update_pwm_dreq(s32x_context *context);
