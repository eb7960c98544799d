// The code buffer cursor through which every emitter writes generated code,
// and its block chaining across 1 MiB executable blocks. Component: gen
// (CPU recompilers' shared code generation).
#pragma once
#include <cstddef>
#include <cstdint>

#include "cpu/mem.h"

// A plain value: emitters copy it before emitting something they may have to
// take back, and restore the copy to undo the emission.
struct code_info {
	code_ptr cur;       // next byte to emit
	code_ptr last;      // end of the current block minus 5: those 5 bytes stay free
	                    // for the jump that chains to the next block
	int32_t  stack_off; // bytes pushed since the last function entry (stack then
	                    // 8 below a 16-byte boundary); push +8, pop -8
};

// Size of the blocks every code buffer runs on.
enum { CODE_BLOCK_SIZE = 0x100000 };

// Starts a buffer on a fresh 1 MiB block; running out of memory is fatal.
void     init_code_info(code_info *code);
// Makes room for `needed` bytes at the cursor, chaining to a new block (by
// running on when it follows the old one, else through a jump) when short.
void     check_alloc_code(code_info *code, int32_t needed);
// Hands every block of the buffer's chain (its current block and the ones it
// chained from) back to the arena for reuse and clears the buffer. Options
// records call it for each of their buffers when they are freed; nothing may
// still run or jump into that code.
void     free_code_info(code_info *code);
// Bytes of executable memory the buffer holds: its current block and every
// block it chained from (0 for a cleared buffer).
size_t   code_info_size(code_info const *code);
// Of those, the bytes before the cursor: code written, and block tails left
// behind by a jump to the next block.
size_t   code_info_used(code_info const *code);
