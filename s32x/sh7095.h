// On-chip peripherals of the SH7095 (each 32X SH-2): the serial interface
// wired to the other CPU, the free-running and watchdog timers, the interrupt
// priorities and vectors, cache control, the division unit and the two DMA
// channels, all in region 7 (0xFFFFFE00-0xFFFFFFFF). Component: sh7095 (32X).
#pragma once
#include <cstdint>

#include "s32x/sh2.h"

// Receives a byte this CPU's serial interface finished sending at `time`.
typedef void (*sh7095_serial_fun)(sh2_context *peer, uint32_t time, uint8_t byte);

// Timing state beside the register image (the CPU's onchip_regs, byte x at
// 0xFFFFFE00 + x, big-endian). Times are SH-2 units (7 per clock); the
// "until" fields count down from last_cycle.
struct sh7095_state {
	sh2_context      *peer;          // the other CPU (set by the machine)
	sh7095_serial_fun serial_link;   // where sent bytes go
	uint32_t          last_cycle;    // the peripherals have run up to here
	uint32_t          div_busy;      // units until the running division ends; 0 none
	uint32_t          sci_busy;      // units until the byte being sent is out; 0 idle
	uint32_t          frt_next;      // units until the next FRC increment; 0 stopped
	uint32_t          wdt_next;      // units until the next WTCNT increment; 0 stopped
	uint32_t          div_quotient;  // result of the running division (saturated on overflow)
	uint32_t          div_remainder;
	uint16_t          ocra, ocrb;    // FRT output compare registers
	uint8_t           div_overflow;  // the running division overflows
	uint8_t           frc_temp;      // FRC upper byte written, waiting for the lower
	uint8_t           sci_shift;     // the byte being sent
	uint8_t           txi_pending, rxi_pending, tei_pending, eri_pending;
	uint8_t           dma_next_1;    // round robin: channel 1 moves next
	uint8_t           dma_active[2]; // channel has units to move now
	uint8_t           dreq[2];       // DREQ0, DREQ1 input levels
	uint8_t           dmac_pending[2]; // transfer-end interrupt requests
	uint8_t           iti_pending;   // watchdog interval interrupt request
	uint8_t           div_deferred;  // DVDNTL written through its mirror: the next read starts it
	uint8_t           dma_unit;      // a DMA unit's accesses are under way
	uint8_t           dma_unit_stalled; // the machine refused one of them for now: retry the unit
	uint8_t           dma_unit_channel; // the channel whose unit is under way
	// A unit whose reads went through but whose writes were refused keeps
	// what it read: a read may have had an effect (a FIFO pop) and must not
	// run twice. Its retry (same channel, addresses and count) writes these
	// words, and the channel goes on without waiting for its request.
	uint8_t           dma_held;      // channel + 1 of the held unit; 0 none
	uint32_t          dma_held_source, dma_held_dest, dma_held_count;
	uint32_t          dma_held_data[4];
	// The last unit of a step may take longer than the step had left: the
	// bus stays the DMA's for the rest, and the next steps pay it first.
	uint32_t          dma_owed;      // units of time the DMA ran ahead of last_cycle
};

// Allocates the state (null when memory is out) and installs region 7 and
// the reset and run hooks.
sh7095_state *sh7095_setup(sh2_context *cpu);
void          sh7095_free(sh2_context *cpu);
void          sh7095_reset(sh2_context *cpu);
// Brings the peripherals up to the CPU's `cycles`.
void          sh7095_run(sh2_context *cpu);
// Time rebase: the machine lowers `cycles` by `amount`.
void          sh7095_adjust_cycles(sh2_context *cpu, uint32_t amount);
// Adds the on-chip sources above mask `level` to the CPU's interrupt choice;
// the machine's next_int calls it last.
void          sh7095_next_int(sh2_context *cpu, uint8_t level);
// Serial input of `cpu`: the peer's byte arrives at `time`.
void          sh7095_sci_to_sh7095_sci(sh2_context *cpu, uint32_t time, uint8_t byte);

uint8_t  sh7095_read_8(uint32_t address, void *context);
uint16_t sh7095_read_16(uint32_t address, void *context);
uint32_t sh7095_read_32(uint32_t address, void *context);
void    *sh7095_write_8(uint32_t address, void *context, uint8_t value);
void    *sh7095_write_16(uint32_t address, void *context, uint16_t value);
void    *sh7095_write_32(uint32_t address, void *context, uint32_t value);

void sh7095_ack_sci_ti(sh2_context *cpu);
void sh7095_ack_sci_ri(sh2_context *cpu);
void sh7095_ack_sci_tei(sh2_context *cpu);
void sh7095_ack_sci_eri(sh2_context *cpu);
void sh7095_ack_iti(sh2_context *cpu);
void sh7095_ack_dmac0(sh2_context *cpu);
void sh7095_ack_dmac1(sh2_context *cpu);

// ---- division unit and DMA controller ---------------------------------------

void     start_divide(sh2_context *cpu, sh7095_state *state);
// Channel 0 (offset 0) or 1 (offset 16): whether it may move units now.
void     sh7095_check_start_dma(sh2_context *cpu, uint32_t channel_offset);
// One unit of a channel with TS `size`, SM `source_step`, DM `dest_step`;
// updates the addresses and the count, returns the units of time it took
// (the CPU's `cycles` is left as it was): what its accesses cost, and never
// less than the bus cycles of its reads and writes. A unit the machine
// refused leaves them as they were and costs 0; when only its writes were
// refused it keeps what it read for its retry (dma_held).
uint32_t sh7095_dmac_transfer(sh2_context *cpu, uint32_t *source, uint32_t *dest, uint32_t size,
                              uint32_t source_step, uint32_t dest_step, uint32_t *count);
void     sh7095_assert_dreq0(sh2_context *cpu);
void     sh7095_assert_dreq1(sh2_context *cpu);
void     sh7095_clear_dreq0(sh2_context *cpu);
void     sh7095_clear_dreq1(sh2_context *cpu);
