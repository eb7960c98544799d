// Pieces shared by the 32X add-on's files (32x.cpp: creation, the run loop,
// the SH-2 map and the frame-buffer arbitration; 32x_regs.cpp: the system
// registers and interrupts). Component: 32x, private to s32x/32x*.cpp.
#pragma once
#include "genesis/genesis.h"
#include "genesis/sega_mapper.h"
#include "s32x/32x.h"

// Bits of the adapter control register (sys_regs[0], 68000 view).
enum : uint16_t {
	S32X_FM   = 0x8000,   // 1: the SH-2s own the 32X video
	S32X_REN  = 0x0080,
	S32X_RES  = 0x0002,   // 1: SH-2s released from reset
	S32X_ADEN = 0x0001,   // adapter enabled
	// SH-2 view of register 0 (sh2_sys_regs[0]) and DREQ control
	S32X_SH2_ADEN = 0x0200,
	S32X_SH2_CART = 0x0100,
	S32X_SH2_HEN  = 0x0080,
	S32X_INT_V    = 0x0008,
	S32X_INT_H    = 0x0004,
	S32X_INT_CMD  = 0x0002,
	S32X_INT_PWM  = 0x0001,
	S32X_DREQ_FULL = 0x0080,
	S32X_DREQ_68S  = 0x0004,
	S32X_DREQ_RV   = 0x0001,
};

static uint32_t const S32X_SLICE     = 2000;   // SH-2 units between the two CPUs' turns
static uint32_t const S32X_68K_WAIT  = 666;    // master clocks of one round of the 68000's wait
static uint32_t const S32X_SH2_CLOCK = 7;      // SH-2 units per SH-2 clock

static inline s32x_context *s32x_of_sh2(void *cpu)
{
	return (s32x_context *)((sh2_context *)cpu)->system;
}

static inline genesis_context *s32x_gen_of_68k(void *m68k)
{
	return (genesis_context *)((m68k_context *)m68k)->system;
}

static inline s32x_context *s32x_of_68k(void *m68k)
{
	return (s32x_context *)s32x_gen_of_68k(m68k)->s32x;
}

static inline bool s32x_fm(s32x_context const *s)
{
	return s->sys_regs[0] & S32X_FM;
}

// An SH-2 access to the 32X video while the Mega Drive side owns it: the CPU
// loses the rest of its slice and its registers go back to the snapshot
// taken here, so the instruction runs again in a later slice. A DMA unit
// that meets it is retried by the DMA controller instead.
void s32x_stall(s32x_context *s, sh2_context *cpu, uint32_t address);
// The main CPU brings the sub CPU up to its own time before a shared access.
void s32x_sync_sub(s32x_context *s, sh2_context *cpu);
// The 68000's wait while the SH-2 side owns the 32X video (FM = 1).
void s32x_68k_wait(genesis_context *gen, s32x_context *s, m68k_context *m68k);
// Inside the 68000's wait: hands the frame back to the host when the 68000
// runs on its own stack; returns at the next resume.
void s32x_m68k_yield(s32x_context *s);
void s32x_fiber_free(s32x_context *s);
// Remaps the 68000's cartridge windows after a change of ADEN, RV or the bank;
// `inv_start`-`inv_end` is the range of translated code dropped (none when equal).
void s32x_update_mapping(genesis_context *gen, s32x_context *s, uint32_t inv_start, uint32_t inv_end);

// System registers as the SH-2s see them (0x4000-0x43FF).
uint16_t s32x_sh2_read(uint32_t address, void *context);
uint8_t  s32x_sh2_read_b(uint32_t address, void *context);
void    *s32x_sh2_write(uint32_t address, void *context, uint16_t value);
void    *s32x_sh2_write_b(uint32_t address, void *context, uint8_t value);
void     s32x_68k_sysreg_write(uint32_t index, m68k_context *m68k, s32x_context *s, uint16_t mask, uint16_t value);
void     s32x_sh2_sysreg_write(uint32_t index, sh2_context *cpu, s32x_context *s, uint16_t mask, uint16_t value);
