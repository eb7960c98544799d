// The 68000 recompiler's public surface: the CPU context and options records,
// creation, start, resume, reset and save state, and the translation driver
// that keeps translated host code in step with 68000 memory.
// Component: m68k_core (CPU recompilers).
#pragma once
#include <cstdint>
#include <cstdio>

#include "cpu/68kinst.h"
#include "cpu/backend.h"

struct m68k_context;
struct m68k_options;
struct serialize_buffer;
struct deserialize_buffer;

// Machine callbacks. Each takes the context and returns the context that
// generated code continues with.
//   sync: `address` is the next instruction's address at an instruction
//         boundary, 0 inside an instruction.
typedef m68k_context *(*m68k_sync_fun)(m68k_context *context, uint32_t address);
typedef m68k_context *(*m68k_int_ack_fun)(m68k_context *context);
typedef m68k_context *(*m68k_reset_handler)(m68k_context *context);
// Called when the program runs into memory that holds no code (unmapped or
// I/O space). The CPU then halts: time keeps passing and the machine keeps
// being synced until it resets the CPU.
typedef void (*m68k_freeze_fun)(m68k_context *context, uint32_t address);

enum {
	M68K_OPT_BROKEN_READ_MODIFY = 1,   // TAS skips its write
};

enum {
	M68K_MEM_POINTERS    = 12,   // bank-pointer entries of a context
	M68K_STACK_STORAGE   = 12,   // host-stack entries kept across a mid-instruction return
	M68K_SLOT_SIZE       = 255,  // bytes of a retranslation slot; also the size-table marker
	M68K_NATIVE_SLOTS    = 0x10000,
};

// Cap of one 68000's translated code (the translation buffer and the MOVEM
// routines), the default of `code_limit`. A game holds at most a few MB of
// 68000 code, and what a game runs translates to well under this; a hostile
// or broken program (a cartridge of straight-line code takes some 20 host
// bytes per 68000 byte) reaches it, and then every translation is dropped
// and translation starts again. The two 68000s of a Sega CD stay within
// 64 MiB. A cap below the room one translation request needs (4 MiB) drops
// the translations at nearly every instruction: correct, only slow.
enum : uint32_t { M68K_CODE_LIMIT = 32u << 20 };

// Interrupt latch values of `int_pending` other than a latched level 1-7.
enum {
	M68K_INT_NONE       = 0xFF,  // nothing latched
	M68K_INT_SR_CHANGED = 0xFE,  // SR just changed: take a due interrupt at once
};

// SR bits the 68000 implements (T, S, interrupt mask, X N Z V C); the others
// read as 0. `status` keeps the high byte of these only.
enum {
	M68K_SR_BITS     = 0xA71F,
	M68K_STATUS_BITS = 0xA7,
};

struct m68k_breakpoint {
	m68k_context *(*handler)(m68k_context *context, uint32_t address);  // may be null
	uint32_t address;
};

// Entry of the out-of-line MOVEM routine cache.
struct m68k_movem_fun {
	code_ptr impl;
	uint16_t reglist;
	uint8_t  reg_to_mem;
	uint8_t  size;
	int8_t   dir;
};

// One emulated 68000. Generated code reads and writes these fields at fixed
// offsets, so the layout is plain and fixed; the code-page bitmap follows the
// fixed part in the same allocation.
struct m68k_context {
	uint8_t            flags[5];            // X, N, Z, V, C, each 0 or 1; current whenever
	                                        // the context has been saved
	uint8_t            status;              // SR bits 8-15: T bit 7, S bit 5, mask bits 0-2;
	                                        // the other bits always 0
	uint32_t           dregs[8];            // D0-D7
	uint32_t           aregs[9];            // A0-A7, then the inactive stack pointer (USP
	                                        // while S is set, SSP while it is clear)
	uint32_t           target_cycle;        // generated code runs its limit routines at or
	                                        // above this (unsigned)
	uint32_t           current_cycle;       // machine clocks
	uint32_t           sync_cycle;          // when the machine wants sync_components
	uint32_t           int_cycle;           // when int_num becomes due; 0xFFFFFFFF none
	uint32_t           int_num;             // level 1-7 of that interrupt
	uint32_t           last_prefetch_address; // PC that address-error frames push
	uint32_t           scratch1_save;       // scratch registers across a return to the
	uint32_t           scratch2_save;       // host from inside an instruction
	void              *mem_pointers[M68K_MEM_POINTERS];  // bank pointers of MMAP_PTR_IDX rows
	code_ptr           resume_pc;           // where the next resume_68k continues; null at rest
	m68k_reset_handler reset_handler;       // RESET instruction hook, may be null
	m68k_options      *options;
	void              *system;              // owning machine
	void              *host_sp_entry;       // host stack pointer recorded by enter_code;
	                                        // instruction boundaries run 8 bytes below it
	uint64_t           stack_storage[M68K_STACK_STORAGE];  // innermost entry first
	m68k_breakpoint   *breakpoints;
	uint32_t           num_breakpoints;
	uint32_t           watch_min;           // write-watch range (no routine installed here)
	uint32_t           watch_max;
	uint32_t           boundary_address;    // the instruction a boundary return stopped
	                                        // before: where resume_pc goes on while
	                                        // stack_storage_count is 0
	uint32_t           stop_address;        // the last STOP run: its wait (stop_wait)
	                                        // goes on at the instruction after it
	uint8_t            break_request;       // never written by the core
	uint8_t            int_pending;         // M68K_INT_NONE, M68K_INT_SR_CHANGED or a level
	uint8_t            trace_pending;       // trace exception due at the next boundary
	uint8_t            should_return;       // machine asks generated code to return
	uint8_t            to_boundary;         // return at the next instruction boundary's
	                                        // cycle check before it does anything, and
	                                        // from nowhere else (a state being taken)
	uint8_t            stack_storage_count; // valid stack_storage entries
	uint8_t            ram_code_flags[];    // one bit per 2 KB page of code memory
};

// Translator options of one 68000 on one memory map. `gen` comes first so the
// record can be handed to the shared back end as a cpu_options.
struct m68k_options {
	cpu_options       gen;
	int8_t            dregs[8];            // host register of D0-D7, -1: in the context
	int8_t            aregs[9];            // A0-A7 and the inactive SP (index 8)
	int8_t            flag_regs[5];        // X, N, Z, V, C
	FILE             *address_log;         // stream start addresses, null unless opened
	code_ptr          read_16, write_16, read_8, write_8;
	code_ptr          read_32, write_32_lowfirst, write_32_highfirst;
	code_ptr          do_sync;             // unconditional sync (may return to the host)
	code_ptr          handle_int_latch;
	code_ptr          trap;                // exception entry: vector in scratch2, PC in scratch1
	void            (*enter_code)(code_ptr address, m68k_context *context);
	code_ptr          retrans_stub;
	code_ptr          native_addr, native_addr_and_sync;
	code_ptr          get_sr, set_sr, set_ccr;
	code_ptr          bp_stub;
	code_ptr          save_context_scratch, load_context_scratch;
	m68k_sync_fun     sync_components;
	m68k_int_ack_fun  int_ack;
	code_info         extra_code;          // out-of-line MOVEM routines
	m68k_movem_fun   *big_movem;
	uint32_t          num_movem;
	uint32_t          movem_storage;
	uint8_t           prologue_start;      // first byte of a normal cycle check
	// Set by init_m68k_opts for the generated code's own use.
	code_ptr          odd_pc_error;        // address error of an odd PC (address in scratch1)
	code_ptr          halt;                // halted CPU: time passes, the machine syncs
	int32_t           prologue_len;        // length of a normal cycle check
	int32_t           prologue_ret_off;    // its return address, from its first byte
	int32_t           bp_patch_len;        // address load + call that bp_stub continues after
	m68k_freeze_fun   freeze;              // execution from unmapped or I/O space
	// Code memory. The routines above live in `routine_code`, which is never
	// dropped; translations live in gen.code and extra_code, which are dropped
	// together when they would outgrow `code_limit`.
	code_info         routine_code;        // generated routines (cursor past the last)
	code_ptr          enter_return;        // where enter_code's call of translated code returns
	// The wait of every STOP, a routine: a STOP jumps to stop_wait once it
	// has set SR and stop_address. The wait syncs until an interrupt is due,
	// then goes on at stop_address + 4, so it needs nothing of the STOP's
	// code or memory. A 68000 that returned to the host from one of its
	// syncs goes on at stop_after_sync with stop_below host stack entries
	// under enter_code's return: the place is the same for every STOP, and
	// stop_address alone tells which.
	code_ptr          stop_wait;
	code_ptr          stop_after_sync;
	uint8_t           stop_below;
	uint32_t          code_limit;          // cap of gen.code + extra_code in bytes
	uint32_t          code_flushes;        // times every translation was dropped
};

// ---- options and context -----------------------------------------------------

// Fills `opts` (cleared first) for a memory map and generates every routine
// that translated code calls. Bank-pointer indexes of MMAP_PTR_IDX rows must
// be below M68K_MEM_POINTERS.
void          init_m68k_opts(m68k_options *opts, memmap_chunk const *memmap, uint32_t num_chunks,
                             uint32_t clock_divider, m68k_sync_fun sync_components,
                             m68k_int_ack_fun int_ack);
// Frees the tables of the options, hands their generated code back to the
// code arena for the next CPU, and frees the record.
void          m68k_options_free(m68k_options *opts);
// The same as a load-guard release, for options no context holds yet.
void          m68k_options_release(void *opts);
m68k_context *init_68k_context(m68k_options *opts, m68k_reset_handler reset_handler);
void          start_68k_context(m68k_context *context, uint32_t address);
void          resume_68k(m68k_context *context);
// Loads SSP and PC from the vectors at 0 and 4 and starts there.
void          m68k_reset(m68k_context *context);
// The address of the STOP instruction whose wait the 68000 returned from,
// M68K_NOT_STOPPED when it is not waiting in one.
enum : uint32_t { M68K_NOT_STOPPED = 0xFFFFFFFF };
uint32_t      m68k_stopped_at(m68k_context const *context);
// Puts the 68000 back into the wait of the STOP at `address`, just after one
// of its syncs, as m68k_stopped_at found it: it waits for an interrupt and
// goes on at address + 4. Whatever memory holds at `address` now: the chip
// read its STOP when it ran it, and a program may have written over the
// word since (another CPU through its window, a DMA).
void          m68k_resume_stopped(m68k_context *context, uint32_t address);
// Halts the 68000 where it stands, as a double fault does: time passes and
// the machine is synced until it resets the CPU. For a machine whose 68000
// has no place left to go on from.
void          m68k_halt(m68k_context *context);
// Section body of a 68000 (the caller opens and closes the section).
void          m68k_serialize(m68k_context *context, uint32_t pc, serialize_buffer *buf);
// Section reader; `vcontext` is the m68k_context.
void          m68k_deserialize(deserialize_buffer *buf, void *vcontext);
// Checks a loaded 68000 (`cpu` names it in the message) that is to resume at
// `pc` on its map as the state left it: true, with the state refused through
// state_value_refused, when it could not go on. Checked: an odd program
// counter or one outside memory it can run, which no state taken at an
// instruction boundary holds (execution there freezes the machine). The
// stack pointers are not checked: a running program can set any of them.
// A trusted buffer (the running machine's own snapshot) passes. The section
// reader itself refuses an interrupt level or latch beyond 7.
bool          m68k_state_refused(deserialize_buffer *buf, m68k_context *context, uint32_t pc, char const *cpu);
// Whether the 68000 can go on at `pc` (24 bits): even, and in a row of its map
// it can read code from. Execution anywhere else freezes the machine.
bool          m68k_pc_runnable(m68k_context const *context, uint32_t pc);

// Breakpoints: a patched cycle check calls bp_stub, which calls the dispatcher.
void          m68k_breakpoint_patch(m68k_context *context, uint32_t address, code_ptr native);
m68k_context *m68k_bp_dispatcher(m68k_context *context, uint32_t address);
void          remove_breakpoint(m68k_context *context, uint32_t address);

// ---- translation driver --------------------------------------------------------

uint16_t      m68k_instruction_fetch(uint32_t address, void *vcontext);
void          translate_m68k_stream(uint32_t address, m68k_context *context);
void          translate_m68k(m68k_context *context, m68kinst *inst);
code_ptr      get_native_address(m68k_options *opts, uint32_t address);
code_ptr      get_native_from_context(void *context, uint32_t address);
code_ptr      get_native_address_trans(m68k_context *context, uint32_t address);
void          map_native_address(m68k_context *context, uint32_t address, code_ptr host,
                                 uint8_t length, uint32_t size);
// Start of the translated instruction covering an address, 0 when none.
uint32_t      get_instruction_start(m68k_options *opts, uint32_t address);
bool          m68k_is_terminal(m68kinst const *inst);
uint16_t      m68k_get_ir(m68k_context *context);
void          m68k_invalidate_code_range(m68k_context *context, uint32_t start, uint32_t end);
void         *m68k_handle_code_write(uint32_t address, void *vcontext);
code_ptr      m68k_retranslate_inst(uint32_t address, m68k_context *context);
// Canonical form of an address: mirrors of a row fold onto its first copy.
uint32_t      m68k_canonical_address(m68k_options const *opts, uint32_t address);
// Bytes of code memory the translations hold (translation buffer and MOVEM
// routines), the figure kept within `code_limit`.
size_t        m68k_code_size(m68k_options const *opts);
// Called by the generated code of an unmapped PC: hands the address to the
// options' freeze callback (by default machine_freeze with the message
// "M68K attempted to execute code at unmapped or I/O address %X\n").
void          m68k_out_of_bounds_execution(m68k_context *context, uint32_t address);

// ---- code generation shared by the translator files ------------------------------

void    m68k_set_last_prefetch(m68k_options *opts, uint32_t address);
void    m68k_check_cycles_int_latch(m68k_options *opts);
void    jump_m68k_abs(m68k_options *opts, uint32_t address);
void    translate_m68k_odd(m68k_options *opts, m68kinst *inst);
void    translate_out_of_bounds(m68k_options *opts, uint32_t address);
// Runs the 68000 row of `inst->op` (translators of m68k_core_x86.cpp); false
// when the operation has no translator yet.
bool    m68k_translate_body(m68k_options *opts, m68kinst *inst);
