// What the Sega CD's own files share and nothing outside them needs: the
// gate-array handlers the memory maps point at, the helpers that re-point the
// two CPUs' Word RAM and PRG-RAM views, and the scheduler's inner steps.
// Component: segacd (segacd.cpp, gate_array.cpp, scd_sched.cpp).
#pragma once
#include <cstdint>

#include "segacd/segacd.h"

struct m68k_context;

enum {
	SCD_SUB_DIVIDER     = 4,          // Sega CD cycles per sub 68000 clock
	SCD_CLOCK           = 50000000,
	SCD_REFRESH_PERIOD  = 259,
	SCD_TIMER_TICK      = 1536,
	SCD_PERIPH_RESET    = 5000000,    // 0.1 s
	SCD_MAIN_PRG_WINDOW = 0x020000,
	SCD_MAIN_WORD_RAM   = 0x200000,
	SCD_SUB_WORD_RAM    = 0x080000,
	SCD_SUB_BANK        = 0x0C0000,
};

// Gate register 1 (memory mode) bits.
enum {
	SCD_MM_RET  = 0x01,
	SCD_MM_DMNA = 0x02,
	SCD_MM_MODE = 0x04,   // 1M
};

// Register 2 (CDC mode) bits.
enum {
	SCD_CDC_EDT = 0x8000,
	SCD_CDC_DSR = 0x4000,
};

enum {
	SCD_DD_MAIN = 2, SCD_DD_SUB = 3, SCD_DD_PCM = 4, SCD_DD_PRG_RAM = 5, SCD_DD_WORD_RAM = 7,
};

inline uint8_t scd_cdc_dest(segacd_context const *cd)
{
	return (cd->gate_regs[2] >> 8) & 7;
}

inline bool scd_sub_halted(segacd_context const *cd)
{
	return cd->busreq || !cd->reset_released;
}

inline uint16_t *scd_word_ram_words(segacd_context *cd)
{
	return (uint16_t *)cd->word_ram;
}

// ---- gate array (gate_array.cpp) --------------------------------------------------------

uint16_t scd_main_gate_read_16(uint32_t address, void *context);
uint8_t  scd_main_gate_read_8(uint32_t address, void *context);
void    *scd_main_gate_write_16(uint32_t address, void *context, uint16_t value);
void    *scd_main_gate_write_8(uint32_t address, void *context, uint8_t value);
uint16_t scd_sub_gate_read_16(uint32_t address, void *context);
uint8_t  scd_sub_gate_read_8(uint32_t address, void *context);
void    *scd_sub_gate_write_16(uint32_t address, void *context, uint16_t value);
void    *scd_sub_gate_write_8(uint32_t address, void *context, uint8_t value);

uint16_t scd_main_word_ram_read_16(uint32_t address, void *context);
uint8_t  scd_main_word_ram_read_8(uint32_t address, void *context);
void    *scd_main_word_ram_write_16(uint32_t address, void *context, uint16_t value);
void    *scd_main_word_ram_write_8(uint32_t address, void *context, uint8_t value);
uint16_t scd_main_cell_read_16(uint32_t address, void *context);
uint8_t  scd_main_cell_read_8(uint32_t address, void *context);
void    *scd_main_cell_write_16(uint32_t address, void *context, uint16_t value);
void    *scd_main_cell_write_8(uint32_t address, void *context, uint8_t value);
uint16_t scd_sub_dot_read_16(uint32_t address, void *context);
uint8_t  scd_sub_dot_read_8(uint32_t address, void *context);
void    *scd_sub_dot_write_16(uint32_t address, void *context, uint16_t value);
void    *scd_sub_dot_write_8(uint32_t address, void *context, uint8_t value);

// The cell-image translation of the main CPU's 0x220000 window: offset `a`
// (0-0x1FFFF) to an even Word RAM word index, before the bank is added.
uint32_t scd_cell_translate(uint32_t a);

// The LC8951's transfer sink.
uint8_t  scd_cdc_byte_sink(void *data, uint8_t byte);

// Word RAM and PRG-RAM views, from the current mode and ownership.
void scd_map_main_word_ram(segacd_context *cd, bool mapped);
void scd_point_prg_window(segacd_context *cd);     // the selected bank while halted, else none
void scd_invalidate_word_ram_code(segacd_context *cd);

// ---- scheduling (scd_sched.cpp) ------------------------------------------------------------

m68k_context *scd_sync_components(m68k_context *context, uint32_t address);
m68k_context *scd_int_ack(m68k_context *context);
// Timers, drive, LC8951, graphics chip and PCM to `cycle`.
void scd_run_components(segacd_context *cd, uint32_t cycle);
void scd_run_timers(segacd_context *cd, uint32_t cycle);
// Drive and LC8951 only, to the sub CPU's cycle.
void scd_run_drive(segacd_context *cd);
// Interrupt time and number and the sub CPU's target, recomputed.
void scd_calculate_target(segacd_context *cd);
// The sub CPU's DRAM refresh charge in a register access.
void scd_refresh_access(segacd_context *cd);
// The Sega CD cycle the main 68000 is at.
uint32_t scd_main_now(segacd_context *cd);
