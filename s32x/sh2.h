// The SH-2 interpreter shared by both 32X CPUs: the CPU context and options,
// reset, the run loop with interrupt entry, and the memory regions with the
// on-chip cache. Component: sh2 (32X).
#pragma once
#include <cstddef>
#include <cstdint>

#include "cpu/backend.h"

struct tern_node;
struct sh2_context;

// Region handlers, indexed by address bits 31-29. The 8- and 16-bit forms are
// the back end's C-callable types, so the generated map functions go in as
// they are.
typedef uint32_t (*sh2_read_32_fun)(uint32_t address, void *context);
typedef void    *(*sh2_write_32_fun)(uint32_t address, void *context, uint32_t value);
typedef void     (*sh2_hook_fun)(sh2_context *context);
// One per-opcode handler; the return value is not used.
typedef sh2_context *(*sh2_handler)(sh2_context *context, uint32_t target);
// Called before the instruction at `pc` runs when `breakpoints` holds `pc`.
typedef void     (*sh2_breakpoint_fun)(sh2_context *context, uint32_t pc);

struct sh2_options {
	cpu_options gen;  // map, mask 0x7FFFFFF, divider 7, byte swap, context offsets
};

// The CPU. Times are in thirds of a Mega Drive master clock; one SH-2 clock
// is options->gen.clock_divider (7) of them. Flag bytes are set when non-zero.
// T, S, Q and M live in their own bytes; `sr` is authoritative only for the
// interrupt mask (bits 4-7) and is recomposed whenever SR is read whole.
struct sh2_context {
	sh2_options       *options;
	tern_node         *breakpoints;      // PC (tern_int_key) -> sh2_breakpoint_fun
	void              *system;           // owning machine
	void              *peripherals;      // on-chip peripheral state
	sh2_read_32_fun    read_32[8];       // region handlers by address >> 29
	read_16_fun        read_16[8];
	read_8_fun         read_8[8];
	sh2_write_32_fun   write_32[8];
	write_16_fun       write_16[8];
	write_8_fun        write_8[8];
	sh2_hook_fun       reset_hook;       // on-chip peripheral reset (sh2_reset)
	sh2_hook_fun       run_hook;         // peripheral catch-up at the end of sh2_run
	sh2_hook_fun       int_ack_fn;       // clears the source int_vector names; may be null
	sh2_hook_fun       next_int;         // sets int_cycle, int_vector, int_level, int_ack_fn
	burst_read_fun     burst_read;       // 16-byte line read of the cache fill
	void              *mem_pointers[4];  // banked buffers of MMAP_PTR_IDX rows
	alignas(16) uint32_t cache_data[1024]; // way*256 + line*4 + word, big-endian values
	uint32_t           cache_tags[256];  // way*64 + line: (address & 0x1FFFFC00) | 4 when valid
	uint32_t           cache_lru[64];    // six LRU bits per line in bits 4-9
	uint32_t           regs[16];         // R0-R15, R15 the stack pointer
	uint32_t           vbr;
	uint32_t           sync_cycle;       // from here on next_int runs before every instruction
	uint32_t           sr;               // I mask in bits 4-7 (see above)
	uint32_t           store_address;    // scratch of the generated accessors
	uint32_t           access_value;
	uint32_t           pr;
	uint32_t           pc;               // address of the instruction in `opcode`
	uint32_t           macl;
	uint32_t           mach;
	uint32_t           int_vector;       // vector of the next interrupt
	uint32_t           int_cycle;        // when it is due; 0xFFFFFFFF none
	uint32_t           gbr;
	uint32_t           cycles;
	uint32_t           cache_way;        // way of address-array accesses, x 64
	uint16_t           prefetch;         // second half of the last 32-bit fetch
	uint16_t           opcode;           // next instruction to execute
	uint8_t            onchip_regs[512]; // image of 0xFFFFFE00-0xFFFFFFFF (peripherals)
	uint8_t            t;
	uint8_t            sleeping;
	uint8_t            s;
	uint8_t            reset_asserted;
	uint8_t            q;
	uint8_t            prefetch_valid;   // `prefetch` holds the opcode at pc + 2
	uint8_t            reset_pending;
	uint8_t            master;           // main CPU of the 32X
	uint8_t            m;
	uint8_t            int_level;        // becomes the SR mask when accepted
	uint8_t            data_access;      // this instruction touched data memory
	uint8_t            int_inhibit;      // no interrupt before the next instruction:
	                                     // SH2_INHIBIT after LDC/LDS/STC/STS,
	                                     // SH2_IN_SLOT while `opcode` is a delay slot
	uint8_t            two_way;          // cache control (set from CCR)
	uint8_t            data_replace_off;
	uint8_t            code_replace_off;
	uint8_t            cache_enabled;
	uint8_t            executing;        // inside sh2_run/sh2_execute: nested runs return
};

enum {
	SH2_INHIBIT = 1,
	SH2_IN_SLOT = 2,
};

// Exception vectors the interpreter raises itself.
enum {
	SH2_VECTOR_ILLEGAL      = 4,  // general illegal instruction
	SH2_VECTOR_SLOT_ILLEGAL = 6,  // illegal instruction in a delay slot
};

// ---- core ------------------------------------------------------------------

void         init_sh2_opts(sh2_options *options, memmap_chunk const *chunks, uint32_t num_chunks);
// Hands the options' generated code back to the code arena and frees the
// record (not the map). Safe on options init_sh2_opts has not filled.
void         sh2_options_free(sh2_options *options);
// A fresh context (reset pending, cycles 0) with the generated map functions;
// the options must outlive it. Null when memory is out.
sh2_context *init_sh2_context(sh2_options *options, sh2_hook_fun next_int);
void         sh2_free(sh2_context *context);
void         sh2_assert_reset(sh2_context *context);
void         sh2_clear_reset(sh2_context *context);
void         sh2_reset(sh2_context *context);
// Runs to `target`; may be called from the other CPU's handlers. A run of a
// CPU that is already running (re-entered from its own handlers) returns at once.
void         sh2_run(sh2_context *context, uint32_t target);
void         sh2_execute(sh2_context *context, uint32_t target);
void         sh2_sync_cycle(sh2_context *context, uint32_t target);
// Accepts the interrupt named by int_vector/int_level (the run loop's step).
void         sh2_accept_interrupt(sh2_context *context, uint32_t target);

// ---- instruction set -------------------------------------------------------

// Opcode -> handler; filled once by sh2_init_dispatch (init_sh2_context calls it).
// Kept in a namespace of its own: the LaserActive's uPD78K/II has a dispatch
// table of the same name, and the two cores share one program.
namespace sh2_dispatch {
extern sh2_handler impl_main[65536];
}
using sh2_dispatch::impl_main;
void         sh2_init_dispatch();
// Whether an opcode is an SH-2 instruction (else it raises the illegal-
// instruction exceptions).
bool         sh2_opcode_defined(uint16_t opcode);

// ---- memory regions and cache ----------------------------------------------

void     sh2_set_cache_enabled(sh2_context *context, uint8_t enabled);
uint32_t sh2_cache_fill(uint32_t address, sh2_context *context, uint32_t entry, uint32_t line);
void     sh2_write_purge(uint32_t address, sh2_context *context);
// Fills the region tables of a new context; the generated 8/16-bit map
// functions of regions 0 and 1 must already be in place.
void     sh2_init_regions(sh2_context *context);

uint32_t sh2_read_external_32_native_wrapper(uint32_t address, void *context);
void    *sh2_write_external_32_native_wrapper(uint32_t address, void *context, uint32_t value);
uint8_t  sh2_cached_read_8(uint32_t address, void *context);
uint16_t sh2_cached_read_16(uint32_t address, void *context);
uint32_t sh2_cached_read_32(uint32_t address, void *context);
void    *sh2_cached_write_8(uint32_t address, void *context, uint8_t value);
void    *sh2_cached_write_16(uint32_t address, void *context, uint16_t value);
void    *sh2_cached_write_32(uint32_t address, void *context, uint32_t value);
