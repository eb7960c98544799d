// The process-wide record of executable code blocks: which blocks are handed
// out, which code stream each one continues, and which are free for reuse.
// Component: arena (CPU recompilers' code memory).
#pragma once
#include <cstddef>
#include <cstdint>

// One executable block. `prev` is the block that the same code stream ran in
// before it chained into this one (null for the first block of a stream), so
// that a stream's blocks can be found again from its current block; `chain`
// is the size of this block plus that of every block the stream ran in
// before, so that a stream's whole size is known from its current block.
struct arena_block {
	uint8_t *start;
	size_t   size;
	uint8_t *prev;
	size_t   chain;
};

struct memory_arena {
	arena_block *blocks;      // handed out; capacity starts at 8 and doubles
	uint32_t     used;
	uint32_t     capacity;
	arena_block *free_blocks; // mapped but unused, taken again by alloc_code
	uint32_t     free_count;
	uint32_t     free_capacity;
	uint8_t     *low;         // lowest start and highest end of every block
	uint8_t     *high;        // ever mapped (for the 32-bit reach check)
};

memory_arena *get_current_arena();
// Takes the last free block of at least `size` bytes, records it as handed
// out and returns it; null when none fits.
uint8_t      *try_alloc_arena(memory_arena *arena, size_t size);
// Records a newly mapped block as handed out.
void          track_block(memory_arena *arena, uint8_t *block, size_t size);
// Records that `block` continues the code stream whose previous block holds
// the address `prev_inside`.
void          arena_link_block(memory_arena *arena, uint8_t *block, uint8_t *prev_inside);
// Moves the block holding `inside` and every block it chained from to the
// free list; the bytes they were written with are filled with breakpoint
// instructions: the whole of each block chained from, and the block holding
// `inside` up to `written_end` (the stream's cursor; null: the whole block),
// rounded up to its page. Pages never written stay untouched, and what any
// owner wrote past that is breakpoints already from its own release.
void          arena_release_chain(memory_arena *arena, uint8_t *inside, uint8_t *written_end);
// The handed-out block whose bytes hold `address`, or null.
arena_block  *arena_find_block(memory_arena *arena, uint8_t *address);
// Bytes of the block holding `inside` and of every block it chained from; 0
// when no handed-out block holds it.
size_t        arena_chain_size(memory_arena *arena, uint8_t *inside);
