// The translation back end shared by every CPU core: memory maps and the
// options record, the C-side map accessors, cycle checks, calls into C,
// deferred patches and the generated memory-access functions. Component:
// backend (CPU recompilers).
#pragma once
#include <cstdint>

#include "cpu/gen.h"
#include "cpu/gen_x86.h"

// ---- memory maps -----------------------------------------------------------

// Handlers get the row offset (address after the CPU's address_mask, the
// row's mask and shift) and the CPU context that made the access. A write
// handler returns the context the CPU continues with.
typedef uint16_t (*read_16_fun)(uint32_t address, void *context);
typedef uint8_t  (*read_8_fun)(uint32_t address, void *context);
typedef void    *(*write_16_fun)(uint32_t address, void *context, uint16_t value);
typedef void    *(*write_8_fun)(uint32_t address, void *context, uint8_t value);
// Invalidates translated code at a written CPU address; returns the context.
typedef void    *(*code_write_fun)(uint32_t address, void *context);

enum {
	MMAP_READ      = 0x01,  // reads go to the buffer directly
	MMAP_WRITE     = 0x02,  // writes go to the buffer directly
	MMAP_CODE      = 0x04,  // translatable; writes test the code-page bitmap;
	                        // the row takes part in the code-RAM layout
	MMAP_PTR_IDX   = 0x08,  // buffer is mem_pointers[ptr_index] of the context
	MMAP_ONLY_ODD  = 0x10,  // buffer holds only the odd bytes (one per pair)
	MMAP_ONLY_EVEN = 0x20,  // buffer holds only the even bytes
	MMAP_FUNC_NULL = 0x40,  // null bank pointer: use the handlers
	MMAP_BYTESWAP  = 0x80,  // byte accesses flip address bit 0
	MMAP_AUX_BUFF  = 0x100, // null bank pointer: get_native_pointer answers from
	                        // buffer/aux_mask; generated accesses see open bus
	MMAP_READ_CODE = 0x200, // instruction fetch may read the buffer without MMAP_READ
};

// One row of a map. The first row whose [start, end) holds an address serves
// it. A row with neither the direct flag nor the handler for an access reads
// all ones at the access width and drops writes.
struct memmap_chunk {
	uint32_t     start;        // first CPU address of the row
	uint32_t     end;          // first address past the row
	uint32_t     mask;         // ANDed into the address to form the row offset
	uint32_t     aux_mask;     // mask of the MMAP_AUX_BUFF fallback
	int32_t      shift;        // row offset << shift (>0) or >> -shift (<0)
	uint16_t     ptr_index;    // entry of the context's mem_pointers (MMAP_PTR_IDX)
	uint16_t     flags;        // MMAP_* bits
	uint8_t     *buffer;       // host memory; with PTR_IDX + AUX_BUFF the aux buffer
	read_16_fun  read_16;      // handlers, each may be null
	write_16_fun write_16;
	read_8_fun   read_8;
	write_8_fun  write_8;
	uint32_t     read_cycles;  // CPU cycles added by a generated read of the row
	uint32_t     write_cycles; // ... by a generated write
	uint32_t     burst_cycles; // ... by a generated 16-byte burst read
};

// ---- translator bookkeeping records ----------------------------------------

// One slot of a translator's map from CPU address to host code: the host
// address of the first instruction recorded in the slot and a table of
// offsets from it (-1 nothing translated, -2 inside an earlier instruction),
// both created on first use. The slot granularity is the translator's.
struct native_map_slot {
	code_ptr base;
	int32_t *offsets;
};

// A pending patch: the rel32 field at `dest` must reach the host code of the
// CPU address `address` once it exists. New nodes go to the list head.
struct deferred_addr {
	deferred_addr *next;
	code_ptr       dest;
	uint32_t       address;
};

// ---- options shared by every core -----------------------------------------

// The first member of every core's options record. Host register numbers and
// operand sizes are the emitter's.
struct cpu_options {
	uint32_t             flags;                    // core option bits (68000: bit 0)
	native_map_slot     *native_code_map;          // CPU address -> host code
	deferred_addr       *deferred;                 // pending rel32 patches
	code_info            code;                     // code buffer cursor
	uint8_t            **ram_inst_sizes;           // one pointer per 1 KB of code RAM
	memmap_chunk const  *memmap;                   // rows of the map
	code_ptr             save_context;             // host regs -> context
	code_ptr             load_context;             // context -> host regs, then return
	code_ptr             handle_cycle_limit;       // counter reached the limit
	code_ptr             handle_cycle_limit_int;   // same at an instruction start
	                                               // (CPU address in scratch1)
	code_write_fun       handle_code_write;        // write hit translated code
	code_ptr             handle_align_error_write; // 16-bit write hit align_error_mask
	code_ptr             handle_align_error_read;  // 16-bit read did
	write_16_fun         write_watch_16;           // write-watch hooks (unused here)
	write_8_fun          write_watch_8;
	uint32_t             memmap_chunks;            // rows in memmap
	uint32_t             address_mask;             // ANDed into every CPU address
	uint32_t             max_address;              // one past the highest address
	uint32_t             bus_cycles;               // cycles of every generated access
	uint32_t             clock_divider;            // master clocks per CPU cycle
	int32_t              move_pc_off;              // address load inside a prologue
	int32_t              move_pc_size;             // and its length
	int32_t              watch_off;                // context: watch start, end (inclusive)
	int32_t              mem_ptr_off;              // context: mem_pointers
	int32_t              cycles_off;               // context: counter when cycles == -1
	int32_t              ram_flags_off;            // context: code-page bitmap
	uint8_t              ram_flags_shift;          // log2 of the code-page size
	uint8_t              address_size;             // SZ_W or SZ_D
	uint8_t              byte_swap;                // byte accesses flip address bit 0
	int8_t               context_reg;              // host register of the context
	int8_t               cycles;                   // counter register, -1: in context
	int8_t               limit;                    // limit register, -1: counts down to 0
	int8_t               scratch1;                 // read address/result, write value
	int8_t               scratch2;                 // write address
	uint8_t              align_error_mask;         // address bits that fault 16-bit accesses
};

// ---- C-side map access -----------------------------------------------------

// Size a row takes: end - start, or mask + 1 for a row narrower than the CPU.
uint32_t            chunk_size(cpu_options const *opts, memmap_chunk const *chunk);
// First row holding the masked address, or null. With size_sum, the summed
// chunk_size of the rows passed over whose flags contain all of `flags`
// (rounded to 8 code pages when flags is exactly MMAP_CODE).
memmap_chunk const *find_map_chunk(uint32_t address, cpu_options const *opts, uint16_t flags, uint32_t *size_sum);
// Size of the code-RAM space laid over the MMAP_CODE rows.
uint32_t            ram_size(cpu_options const *opts);
// Code-RAM offset of the start of row `row` of `map`: the MMAP_CODE rows
// before it, each rounded up to 8 code pages (the one code-RAM layout that
// ram_size, find_map_chunk and the code-page bitmap share).
uint32_t            code_ram_offset(cpu_options const *opts, memmap_chunk const *map, uint32_t row);
// Host pointer to the byte of a CPU address for instruction fetch and copies.
uint8_t            *get_native_pointer(uint32_t address, void **mem_pointers, cpu_options const *opts);
uint16_t            read_word(uint32_t address, void **mem_pointers, cpu_options const *opts, void *context);
uint8_t             read_byte(uint32_t address, void **mem_pointers, cpu_options const *opts, void *context);
void                write_byte(uint32_t address, uint8_t value, void **mem_pointers, cpu_options const *opts, void *context);

// ---- cycle checks ----------------------------------------------------------

// Charges n CPU cycles (n x clock_divider master clocks).
void cycles(cpu_options *opts, uint32_t num);
// Limit test of routine entries: calls handle_cycle_limit when reached.
void check_cycles(cpu_options *opts);
// Instruction prologue: limit test, scratch1 <- address, call of
// handle_cycle_limit_int. Callers reserve room first (check_code_prologue).
void check_cycles_int(cpu_options *opts, uint32_t address);
// Reserves the room of a prologue and what follows it before the next check.
void check_code_prologue(code_info *code);

// ---- calls into C ----------------------------------------------------------

// Places arguments (host register numbers) per the C convention, aligning
// the stack; returns the bytes to remove from the stack after the call.
int32_t prep_args(code_info *code, uint32_t num_args, uint8_t const *arg_regs);
// Calls `fun` (direct when in reach, else through RAX) with the arguments
// taken from the named host registers, then undoes the stack adjustment.
void    call_args(code_info *code, code_ptr fun, uint32_t num_args, ...);
// The same with the target address in a host register.
void    call_args_r(code_info *code, uint8_t fun_reg, uint32_t num_args, ...);
void    save_callee_save_regs(code_info *code);
void    restore_callee_save_regs(code_info *code);

// ---- deferred patches and retranslation ------------------------------------

typedef code_ptr (*native_addr_fun)(void *context, uint32_t address);

deferred_addr *defer_address(deferred_addr *old_head, uint32_t address, code_ptr dest);
// Patches every node whose target now has host code (freeing it); keeps the
// others in their order.
void           process_deferred(deferred_addr **head_ref, void *context, native_addr_fun get_native);
// Measures move_pc_off and move_pc_size with a throw-away prologue.
void           retranslate_calc(cpu_options *opts);
// Turns the instruction at `native` into "scratch1 <- its address; jmp handler".
void           patch_for_retranslate(cpu_options *opts, code_ptr native, code_ptr handler);
// Placeholder for untranslated code: scratch1 <- address; jmp handler.
void           defer_translation(cpu_options *opts, uint32_t address, code_ptr handler);
// Whether the bytes at `p` begin with an immediate move (after 0x66/REX).
bool           is_mov_ir(code_ptr p);

// ---- generated memory access -----------------------------------------------

enum {
	MEM_READ_16  = 0,
	MEM_READ_8   = 1,
	MEM_WRITE_16 = 2,
	MEM_WRITE_8  = 3,
};

// Compiles the map into an access function of the given type at the options'
// code cursor. Translated-code form: address in scratch1 (reads) or scratch2
// (writes), value in scratch1, context in context_reg. C-callable form
// (c_callable nonzero): reads uint16_t/uint8_t f(uint32_t address, void *context),
// writes void *f(uint32_t address, void *context, value) returning the context.
// after_inc, when given, receives the entry past the bus-cycle charge.
code_ptr gen_mem_fun(cpu_options *opts, memmap_chunk const *memmap, uint32_t num_chunks, int type,
                     code_ptr *after_inc, int c_callable);
// The C-callable forms have the handler types above (read_16_fun ...).
// C-callable void f(uint32_t address, void *context, uint32_t *dest): the
// 16-byte line at the address as four 32-bit values of the big-endian CPU,
// into a 16-byte aligned destination.
code_ptr gen_burst_read(cpu_options *opts, memmap_chunk const *memmap, uint32_t num_chunks);

typedef void     (*burst_read_fun)(uint32_t address, void *context, uint32_t *dest);
