// The NEC uPD78K/II system controller of the LaserActive with the uPD78237's
// peripherals: its options and context records, the run loop, time rebasing,
// port-2 input scheduling, breakpoints and the special function register
// handlers the machine maps at 0xFF00. Component: upd78k2.
#pragma once
#include <cstdint>

#include "cpu/backend.h"

struct tern_node;
struct upd78k2_context;

// Only the shared record is used: memmap/memmap_chunks, address_mask (0xFFFFF,
// narrowed to 0xFFFF by the LaserActive) and clock_divider (1). Every byte the
// core moves, fetches included, costs 2 x clock_divider cycles.
struct upd78k2_options {
	cpu_options gen;
};

// Calls into the machine; each may be left null and is then skipped.
typedef void (*upd78k2_p2_fun)(upd78k2_context *context, uint8_t pin, uint32_t cycle);
typedef void (*upd78k2_io_read_fun)(upd78k2_context *context, uint8_t port);
typedef void (*upd78k2_io_write_fun)(upd78k2_context *context, uint8_t port, uint8_t value, uint8_t mode);
typedef void (*upd78k2_sio_fun)(upd78k2_context *context);
// Breakpoint handlers, stored in `breakpoints` under tern_int_key(pc) as
// integer values, so that tern_free may free the tree.
typedef void (*upd78k2_debug_fun)(upd78k2_context *context, uint16_t pc);

enum {
	UPD78K2_NEVER = 0xFFFFFFFF,   // int_cycle: no check due; p2_cycle: none pending
};

// The PSW is kept split so that arithmetic stores CY/AC with one write and Z
// with another; it is assembled only where an instruction or the interrupt
// entry moves it whole (bit 7 IE, 6 Z, 5 RBS1, 4 AC, 3 RBS0, 2 zero, 1 ISP,
// 0 CY). The selected register bank lives in `regs` (order X A C B E D L H,
// pairs AX BC DE HL little-endian); its home in iram (0xF8 - 8 x bank) is stale
// while it is selected. Peripheral fields are brought up to `cycles` lazily.
struct upd78k2_context {
	upd78k2_options     *opts;
	tern_node           *breakpoints;     // handlers keyed by PC; null: none
	void                *mem_pointers[4]; // buffers of MMAP_PTR_IDX rows
	upd78k2_p2_fun       p2_callback[7];  // run when pin n's pending transition happens
	upd78k2_io_read_fun  io_read;         // before ports 1, 2, 3 and 7 are read
	upd78k2_io_write_fun io_write;        // port and port-mode writes
	upd78k2_sio_fun      sio;             // eight serial bits have been shifted
	upd78k2_sio_fun      sio_extclock;    // external serial clock chosen or started
	void                *system;          // the owning machine
	uint32_t             p2_cycle[7];     // cycle of pin n's pending transition, or UPD78K2_NEVER
	uint32_t             tm1_last;        // cycle timer 1 has been counted up to
	uint32_t             tm0_last;        // cycle timer 0 has been counted up to
	uint32_t             sync_cycle;      // target of the run in progress
	uint32_t             sio_period;      // cycles per serial bit; 0: no clock
	uint32_t             sio_next;        // cycle of the next serial bit
	uint32_t             mem_address;     // address of upd78k2_write_8
	uint32_t             mem_data;        // address in / byte out of upd78k2_read_8, byte of
	                                      // upd78k2_write_8; the last opcode byte fetched
	uint32_t             int_cycle;       // cycle the loop next looks for an interrupt
	uint32_t             cycles;          // the cycle counter
	uint16_t             tm0;             // timer 0 count
	uint16_t             sp;
	uint16_t             pr0;             // priority flags, bit set = low priority
	uint16_t             pc;
	uint16_t             mk0;             // mask flags, bit set = masked
	uint16_t             ism0;            // macro service flags: stored only
	uint16_t             if0;             // request flags
	uint16_t             tm0_capture;     // timer 0 count at the last P2.4 transition
	uint16_t             cr01;
	uint16_t             cr00;
	uint8_t              iram[256];       // 0xFE00-0xFEFF; banks at 0xE0-0xFF
	uint8_t              pm[8];           // port modes PM0-PM7, bit set = input
	uint8_t              port_in[8];      // pin levels
	uint8_t              port_out[8];     // output latches
	uint8_t              regs[8];         // the live bank: X A C B E D L H
	uint8_t              p2_level[7];     // level of pin n's pending transition
	uint8_t              p2_int[7];       // 1: that transition raises a request
	uint8_t              zero;            // Z flag, 1 or 0
	uint8_t              tmc1;
	uint8_t              tmc0;
	uint8_t              tm1;             // timer 1 count
	uint8_t              stbc;            // recorded only; no standby is modelled
	uint8_t              sio_bits;        // bits left in the serial transfer
	uint8_t              sio_data;        // SIO shift register
	uint8_t              bank;            // selected register bank 0-3
	uint8_t              puo;
	uint8_t              psw_byte;        // PSW as last assembled or written whole
	uint8_t              prm1;
	uint8_t              pmc3;
	uint8_t              mm;              // bit 6: 20-bit data addresses
	uint8_t              ist;
	uint8_t              intm1;           // edge modes of P2.4-P2.6
	uint8_t              intm0;           // edge modes of P2.0-P2.3
	uint8_t              isp;             // PSW ISP: 1 both priorities, 0 high only
	uint8_t              ie;              // PSW IE
	uint8_t              csim;
	uint8_t              crc1;
	uint8_t              crc0;
	uint8_t              cr11;
	uint8_t              cr10;
	uint8_t              flags;           // CY at bit 7, AC at bit 3, nothing else
	uint8_t              edge_busy;       // 1 while upd78k2_update_edge runs
};

// IF0 bits of the sources the peripherals raise.
enum {
	UPD78K2_INT_P21   = 0x0001,  // P2.1-P2.4 are bits 0-3
	UPD78K2_INT_CR00  = 0x0010,
	UPD78K2_INT_CR01  = 0x0020,
	UPD78K2_INT_CR10  = 0x0040,
	UPD78K2_INT_CR11  = 0x0080,
	UPD78K2_INT_P25   = 0x0400,  // P2.5, P2.6 are bits 10, 11
	UPD78K2_INT_SIO   = 0x8000,
};

// ---- creation and memory ---------------------------------------------------

void             init_upd78k2_opts(upd78k2_options *options, memmap_chunk const *chunks, uint32_t num_chunks);
// Zeroed context with the power-on values; the caller fills the callbacks,
// `system` and PC, and frees it with free().
upd78k2_context *init_upd78k2_context(upd78k2_options *options);
// Byte at the address in mem_data through the memory map, into mem_data.
void             upd78k2_read_8(upd78k2_context *context);
// mem_data's low byte to the address in mem_address through the memory map.
void             upd78k2_write_8(upd78k2_context *context);
// Byte accesses on the core's own path: 0xFE00-0xFEFF (with the live bank)
// inside the context, everything else through the map; 2 x divider each.
uint8_t          upd78k2_read_byte(upd78k2_context *context, uint32_t address);
void             upd78k2_write_byte(upd78k2_context *context, uint32_t address, uint8_t value);
// The PSW assembled (also left in psw_byte) and written whole (switches bank).
uint8_t          upd78k2_get_psw(upd78k2_context *context);
void             upd78k2_set_psw(upd78k2_context *context, uint8_t psw);
void             upd78k2_switch_bank(upd78k2_context *context, uint8_t bank);

// ---- running ---------------------------------------------------------------

// Runs whole instructions until cycles >= target (the last may overshoot).
void upd78k2_execute(upd78k2_context *context, uint32_t target);
// Peripherals up to `cycles`, sync_cycle = target, int_cycle predicted again.
void upd78k2_sync_cycle(upd78k2_context *context, uint32_t target);
// Moves every kept cycle back by `deduction` (not below 0), timers first
// brought up to date so that their prescaler phase survives.
void upd78k2_adjust_cycles(upd78k2_context *context, uint32_t deduction);
void upd78k2_insert_breakpoint(upd78k2_context *context, uint32_t address, upd78k2_debug_fun handler);

// ---- interrupt controller --------------------------------------------------

// Accepted set in mem_data -> vector address in mem_data; clears the served
// request and sets ISP to its priority bit.
void upd78k2_calc_vector(upd78k2_context *context);
void upd78k2_calc_next_int(upd78k2_context *context);

// ---- peripherals -------------------------------------------------------------

void    upd78k2_update_timer0(upd78k2_context *context);
void    upd78k2_update_timer1(upd78k2_context *context);
void    upd78k2_update_sio(upd78k2_context *context);
void    upd78k2_update_edge(upd78k2_context *context);
void    upd78k2_update_peripherals(upd78k2_context *context);
uint8_t upd78k2_tm1_scale(upd78k2_context *context);
// Drives P2.pin (0-6) to `level` at `cycle`; callback (or null) when it happens.
void    upd78k2_schedule_port2_transition(upd78k2_context *context, uint32_t cycle, uint8_t pin,
                                          uint8_t level, upd78k2_p2_fun callback);

// ---- uPD78237 special function registers (map row over 0xFF00-0xFFFF) ------

uint8_t upd78237_sfr_read(uint32_t offset, void *context);
void   *upd78237_sfr_write(uint32_t offset, void *context, uint8_t value);
