// The process-wide record of executable code blocks: handed-out blocks with
// their stream links, and the free list that lets a freed CPU's blocks serve
// the next one. Component: arena (CPU recompilers' code memory).
#include "cpu/arena.h"

#include <cstdlib>
#include <cstring>

#include "core/util.h"

static memory_arena *current_arena;

memory_arena *get_current_arena()
{
	if (!current_arena) {
		current_arena = (memory_arena *)calloc(1, sizeof(memory_arena));
		if (!current_arena) {
			fatal_error("Failed to allocate memory for generated code\n");
		}
	}
	return current_arena;
}

static void push_block(arena_block **list, uint32_t *count, uint32_t *capacity, arena_block b)
{
	if (*count == *capacity) {
		uint32_t cap = *capacity ? *capacity * 2 : 8;
		arena_block *grown = (arena_block *)realloc(*list, cap * sizeof(arena_block));
		if (!grown) {
			fatal_error("Failed to allocate memory for generated code\n");
		}
		*list = grown;
		*capacity = cap;
	}
	(*list)[(*count)++] = b;
}

uint8_t *try_alloc_arena(memory_arena *arena, size_t size)
{
	for (uint32_t i = arena->free_count; i-- > 0;) {
		if (arena->free_blocks[i].size < size) {
			continue;
		}
		arena_block b = arena->free_blocks[i];
		arena->free_blocks[i] = arena->free_blocks[--arena->free_count];
		b.prev = nullptr;
		b.chain = b.size;
		push_block(&arena->blocks, &arena->used, &arena->capacity, b);
		return b.start;
	}
	return nullptr;
}

void track_block(memory_arena *arena, uint8_t *block, size_t size)
{
	push_block(&arena->blocks, &arena->used, &arena->capacity, arena_block{block, size, nullptr, size});
	if (!arena->low || block < arena->low) {
		arena->low = block;
	}
	if (block + size > arena->high) {
		arena->high = block + size;
	}
}

arena_block *arena_find_block(memory_arena *arena, uint8_t *address)
{
	for (uint32_t i = 0; i < arena->used; i++) {
		arena_block *b = arena->blocks + i;
		if (address >= b->start && address < b->start + b->size) {
			return b;
		}
	}
	return nullptr;
}

void arena_link_block(memory_arena *arena, uint8_t *block, uint8_t *prev_inside)
{
	arena_block *b = arena_find_block(arena, block);
	arena_block *p = arena_find_block(arena, prev_inside);
	if (b && p && b != p) {
		b->prev = p->start;
		b->chain = b->size + p->chain;
	}
}

size_t arena_chain_size(memory_arena *arena, uint8_t *inside)
{
	arena_block *b = arena_find_block(arena, inside);
	return b ? b->chain : 0;
}

// Bytes of `b` from its start that were written, when `written_end` is the
// cursor of the stream whose current block it is: up to the end of the
// cursor's page, because an emitter may write a little past the cursor and
// take it back. A block the stream chained from was written to (near) its end.
static size_t written_part(arena_block const *b, uint8_t *written_end)
{
	if (!written_end || written_end < b->start || written_end > b->start + b->size) {
		return b->size;
	}
	uintptr_t end = ((uintptr_t)written_end + 4095) & ~(uintptr_t)4095;
	size_t part = (size_t)(end - (uintptr_t)b->start);
	return part < b->size ? part : b->size;
}

void arena_release_chain(memory_arena *arena, uint8_t *inside, uint8_t *written_end)
{
	// A stream never chains more often than it has blocks, which bounds the
	// walk even if a link were ever stale.
	for (uint32_t guard = arena->used; inside && guard; guard--) {
		arena_block *b = arena_find_block(arena, inside);
		if (!b) {
			return;
		}
		arena_block freed = *b;
		*b = arena->blocks[--arena->used];
		// Stale jumps into a reused block stop at a breakpoint instead of
		// running whatever the next owner wrote there. Only what was written
		// is filled: the rest of the block holds no code, and its pages,
		// never touched, cost nothing until a later owner writes them.
		memset(freed.start, 0xCC, written_part(&freed, written_end));
		written_end = nullptr;
		inside = freed.prev;
		freed.prev = nullptr;
		push_block(&arena->free_blocks, &arena->free_count, &arena->free_capacity, freed);
	}
}
