// The Z80 recompiler: options and generated entry points, the context with its
// run loop, interrupts, reset, bus request and save state, the translation
// driver and the instruction translator. Component: z80 (CPU recompilers).
#pragma once
#include <cstddef>
#include <cstdint>

#include "cpu/backend.h"
#include "cpu/z80inst.h"

struct z80_context;
struct serialize_buffer;
struct deserialize_buffer;

typedef void (*z80_run_fun)(z80_context *context);
// Machine callback that schedules the next maskable interrupt pulse.
typedef void (*z80_next_int_fun)(z80_context *context);
// A debugger's command line offered to the owning machine first; true when the
// command was the machine's own.
typedef bool (*z80_debug_command_fun)(z80_context *context, char const *command);

// Flag bytes of `flags` and `alt_flags`, each 0 or 1 except ZF_XY, which keeps
// F's undocumented bits 3 and 5 in their F positions (other bits undefined).
enum { ZF_C, ZF_N, ZF_PV, ZF_H, ZF_Z, ZF_S, ZF_XY, ZF_NUM = 8 };

// Routines whose cycle charges are immediates of one clock divider. A change
// of divider switches to the set built for the new divider, building it on
// first use only.
struct z80_divider_routines {
	uint32_t divider;
	code_ptr mem_read_8, mem_write_8, mem_read_8_noinc, mem_write_8_noinc;
	code_ptr mem_read_16, mem_write_16_highfirst, mem_write_16_lowfirst;
	code_ptr io_read_8, io_write_8;
	code_ptr handle_cycle_limit_int, do_sync;
	code_ptr halt_wait;
};
enum { Z80_DIVIDER_SETS = 8 };

// The translator options of one Z80. Host register use of generated code:
// RSI context, RBP remaining master clocks of the pass (counting down to 0),
// RBX the refresh counter (low 7 bits count; bit 7 stays in the context),
// R13 and R14 scratch (address/value of memory routines), R12 and R15 keep
// values across memory routine calls. The Z80 registers live in the context
// (`regs` entries -1), so every handler sees them without a save.
struct z80_options {
	cpu_options          gen;
	code_ptr             save_context_scratch;   // scratch -> context, then save_context
	code_ptr             load_context_scratch;   // context -> scratch, then load_context
	code_ptr             native_addr;            // Z80 address in R13 -> host code in R13
	code_ptr             retrans_stub;           // target of the retranslation patch
	code_ptr             do_sync;                // unconditional return to z80_run
	code_ptr             mem_read_8;
	code_ptr             mem_write_8;
	code_ptr             mem_read_8_noinc;       // entries after the bus charge
	code_ptr             mem_write_8_noinc;
	code_ptr             mem_read_16;            // low byte at address, high at address + 1
	code_ptr             mem_write_16_highfirst; // pushes
	code_ptr             mem_write_16_lowfirst;  // stores of 16-bit values
	code_ptr             io_read_8;
	code_ptr             io_write_8;
	code_ptr             halt_wait;              // a HALT's loop for a Z80 restored halted
	code_ptr             prefix_limit;           // limit test inside a prefix run (R13: its pc)
	memmap_chunk const  *io_memmap;              // null on the Mega Drive
	uint32_t             io_chunks;
	uint32_t             io_address_mask;
	int8_t               regs[Z80_REG_NONE];     // host register per Z80 register, -1: context
	z80_run_fun          run;                    // entry from z80_run
	z80_divider_routines divider_sets[Z80_DIVIDER_SETS];
	uint32_t             num_divider_sets;
	uint8_t              in_slot[0x10000 / 8]; // per folded address: its instruction lives in
	                                           // a retranslation slot (ROM windows included)
	uint8_t              interp_stub[0x10000 / 8]; // per folded address: its code is an
	                                               // interpreter stub (reads its bytes each run)
	uint8_t              inst_length[0x10000];  // per folded address: bytes of the instruction
	                                            // last translated there (0: none)
	z80_debug_command_fun debug_command;         // machine's debugger commands; null: none
};

// Pages of interpreter snippets: one snippet per opcode byte of each page.
enum { Z80_INTERP_MAIN, Z80_INTERP_CB, Z80_INTERP_ED, Z80_INTERP_DD, Z80_INTERP_FD, Z80_INTERP_DDCB,
       Z80_INTERP_FDCB, Z80_INTERP_PAGES };

// One emulated Z80. Cycle fields count master clocks; 0xFFFFFFFF means none.
// While generated code runs, the refresh counter and the remaining count live
// in host registers; the other fields are current whenever code is not running.
struct z80_context {
	code_ptr         resume_pc;        // host code of the next pass; null: look up `pc`
	uint16_t         sp;
	uint8_t          flags[ZF_NUM];    // C N P/V H Z S XY spare
	uint8_t          regs[Z80_A + 1];  // C B E D L H IXL IXH IYL IYH I R A; pairs low byte first
	uint8_t          im;               // interrupt mode as the IM opcode gave it
	uint8_t          alt_regs[Z80_A + 1];
	uint32_t         target_cycle;     // end of the current pass: min(sync_cycle, int_cycle)
	uint32_t         current_cycle;
	uint8_t          alt_flags[ZF_NUM];
	void            *mem_pointers[4];  // bank pointers of MMAP_PTR_IDX rows
	uint8_t          iff1;
	uint8_t          iff2;
	uint16_t         scratch1_save;    // scratch registers kept across a return to the host
	uint16_t         scratch2_save;
	code_ptr         extra_pc;         // enclosing return address to push on resume; null
	                                   // always here: passes end on instruction boundaries
	uint32_t         sync_cycle;       // where the current z80_run call stops
	uint32_t         int_cycle;        // when the next interrupt is due
	z80_options     *options;
	void            *system;           // the owning machine
	uint32_t         int_enable_cycle; // earliest maskable interrupt after EI
	uint16_t         pc;               // address of the next instruction whenever the
	                                   // Z80 is stopped (after EI and interrupts too)
	uint32_t         int_pulse_start;  // maskable interrupt line active from ...
	uint32_t         int_pulse_end;    // ... to (0xFFFFFFFF: until moved)
	uint32_t         nmi_start;        // pending NMI
	uint16_t         watch_min;        // write watch range (no watcher in this system)
	uint16_t         watch_max;
	uint8_t          break_request;    // read by the Master System's run loop
	uint8_t          breakpoint_flags[0x10000 / 8];
	code_ptr         bp_stub;          // debugger routine (address in R13)
	code_ptr         interp_code[Z80_INTERP_PAGES][256]; // interpreter snippets per opcode form
	code_ptr         interp_fetch;     // interpreter: fetch the next opcode byte, go on
	code_ptr         interp_fetch_ddcb; // interpreter: fetch a DD CB / FD CB form's last two bytes
	code_ptr         interp_prefix_run; // interpreter: limit test inside a long prefix run, fetch on
	uint16_t         interp_next;      // the interpreted instruction: the address after it,
	uint16_t         interp_imm;       // its immediate (byte operands in the low byte),
	uint8_t          interp_disp;      // its IX/IY displacement,
	uint8_t          interp_len;       // its bytes fetched so far,
	uint8_t          interp_index;     // its DD/FD prefix (0: none),
	uint8_t          interp_page;      // and the page its next opcode byte indexes
	z80_next_int_fun next_int_pulse;
	uint8_t          reset;            // held in reset
	uint8_t          busreq;           // bus requested
	uint8_t          busack;           // bus request acknowledged: stands still
	uint8_t          int_is_nmi;       // the interrupt at int_cycle is the NMI
	uint8_t          im2_vector;       // data bus byte of the interrupting device
	// 1 from a HALT until an interrupt is taken (or a reset). While halted,
	// `pc` is already past the HALT (the address an interrupt pushes), so
	// this flag is the only record that the Z80 waits rather than runs on.
	uint8_t          halted;
	uint8_t          ram_code_flags[]; // one bit per 128-byte page of code memory
};

// ---- options and entry points ----------------------------------------------

void init_z80_opts(z80_options *options, memmap_chunk const *chunks, uint32_t num_chunks,
                   memmap_chunk const *io_chunks, uint32_t num_io_chunks, uint32_t clock_divider,
                   uint32_t io_address_mask);
// After the caller stored the new divider in options->gen.clock_divider.
void z80_clock_divider_updated(z80_options *options);
void z80_options_free(z80_options *options);
// The same as a load-guard release, for options no context holds yet.
void z80_options_release(void *options);

// ---- context, run loop and lines -------------------------------------------

z80_context *init_z80_context(z80_options *options);
void         z80_run(z80_context *context, uint32_t target_cycle);
void         z80_assert_reset(z80_context *context, uint32_t cycle);
void         z80_clear_reset(z80_context *context, uint32_t cycle);
void         z80_assert_busreq(z80_context *context, uint32_t cycle);
void         z80_clear_busreq(z80_context *context, uint32_t cycle);
uint8_t      z80_get_busack(z80_context *context, uint32_t cycle);
void         z80_assert_nmi(z80_context *context, uint32_t cycle);
// Takes back a pending NMI, one the machine predicted for a cycle the Z80
// has not reached when what would raise it changed before that cycle.
void         z80_clear_nmi(z80_context *context);
void         z80_adjust_cycles(z80_context *context, uint32_t deduction);
// Makes a z80_run under way return at its next check of the target cycle.
void         z80_stop_now(z80_context *context);
// Save-state section SECTION_Z80 (big-endian; layout in z80_to_x86.cpp). The
// reader takes every version; a state whose values the Z80 cannot run from
// is refused (short read in report mode, fatal otherwise) and leaves the
// context as it was.
void         z80_serialize(z80_context *context, serialize_buffer *buf);
void         z80_deserialize(deserialize_buffer *buf, void *vcontext);
// For a state that carries no HALT flag of its own (a GST file) loaded over a
// Z80 that was waiting in a HALT: the wait is kept only while the byte before
// `pc`, in memory read directly, is a HALT; otherwise the Z80 runs on at `pc`.
void         z80_halt_from_memory(z80_context *context);

// ---- translation driver ----------------------------------------------------

code_ptr z80_get_native_address(z80_context *context, uint32_t address);
code_ptr z80_get_native_address_trans(z80_context *context, uint32_t address);
void     z80_map_native_address(z80_context *context, uint32_t address, code_ptr native_address,
                                uint8_t size, uint8_t native_size);
uint32_t z80_get_instruction_start(z80_context *context, uint32_t address);
uint8_t  z80_get_native_inst_size(z80_options *options, uint32_t address);
void     translate_z80_stream(z80_context *context, uint32_t address);
void     z80_handle_deferred(z80_context *context);
// Interpreter path for bytes served by handlers: the stub of one address
// (its start; *end, when given, receives its end), which fetches the first
// opcode byte and asks the handler for the code that runs on: the shared
// snippet of the opcode form, or a fetch of the form's next byte.
code_ptr z80_make_interp_stub(z80_context *context, uint16_t address, code_ptr *end);
code_ptr z80_interp_handler(uint8_t opcode, z80_context *context);
void    *z80_handle_code_write(uint32_t address, z80_context *context);
void     z80_invalidate_code_range(z80_context *context, uint32_t start, uint32_t end);
code_ptr z80_retranslate_inst(uint32_t address, z80_context *context, code_ptr orig_start);
uint8_t  zbreakpoint_patch(z80_context *context, uint16_t address, code_ptr native);

// ---- instruction translation (z80_to_x86_inst.cpp) --------------------------

// Emits one instruction at the code cursor. `interp` is nonzero for the
// interpreter snippets shared by every address holding the same opcode form
// (address 0): the instruction's address is in `pc`, the next one's in
// `interp_next`, its immediate and displacement in `interp_imm` and
// `interp_disp`; its opcode fetches are charged already, and `paid` cycles
// of its operand fetches as well. `in_prefix_run` is nonzero for a record
// that goes on a run of prefixes split after Z80_MAX_PREFIXES: its limit
// test may end the pass but takes no interrupt.
void translate_z80inst(z80inst const *inst, z80_context *context, uint16_t address, uint8_t interp,
                       uint32_t paid, uint8_t in_prefix_run);

// Host code size reserved for one translated instruction, and the size of a
// retranslation slot (an instruction moved there is rewritten in place).
enum { Z80_MAX_NATIVE_SIZE = 400, Z80_SLOT_SIZE = 255 };
