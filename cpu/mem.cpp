// Executable memory for generated code: mappings at a placement hint that
// walks upwards from 1 GiB above the program's code, or at another free spot
// when the hinted one is taken, always within 32-bit reach of that code and
// of each other. Component: mem.
#include "cpu/mem.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpu/arena.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000   // older headers; an older kernel treats it as a plain hint
#endif

// Linker-provided bounds of the program's text.
extern "C" char __executable_start[];
extern "C" char etext[];

// Distance between the addresses tried when the hinted spot is taken.
#define PROBE_STEP   0x100000
// Lowest address worth trying (below it the kernel refuses user mappings).
#define PROBE_FLOOR  0x10000

static uint8_t *placement_hint;

bool code_in_reach(code_ptr from, code_ptr to)
{
	int64_t diff = (int64_t)(to - from);
	return diff >= INT32_MIN && diff <= INT32_MAX;
}

// Lowest start and highest end that generated code must reach both ways:
// the program's text and every block ever mapped.
static void reach_bounds(memory_arena *arena, uintptr_t *low, uintptr_t *high)
{
	*low = (uintptr_t)__executable_start;
	*high = (uintptr_t)etext;
	if (arena->low && (uintptr_t)arena->low < *low) {
		*low = (uintptr_t)arena->low;
	}
	if ((uintptr_t)arena->high > *high) {
		*high = (uintptr_t)arena->high;
	}
}

// Generated code calls the program's functions and the other blocks with
// rel32 displacements; a block that would make one of those jumps miss is
// of no use.
static bool block_in_reach(uintptr_t low, uintptr_t high, uintptr_t start, size_t size)
{
	if (start < low) {
		low = start;
	}
	if (start + size > high) {
		high = start + size;
	}
	return high - low <= (uintptr_t)INT32_MAX;
}

static uint8_t *map_block(uintptr_t at, size_t size, int extra_flags)
{
	void *block = mmap((void *)at, size, PROT_READ | PROT_WRITE | PROT_EXEC,
	                   MAP_PRIVATE | MAP_ANONYMOUS | extra_flags, -1, 0);
	return block == MAP_FAILED ? nullptr : (uint8_t *)block;
}

// Asks for the block exactly at `at` without disturbing what is already
// mapped; keeps it only when it lies in reach.
static uint8_t *probe_at(uintptr_t at, size_t size, uintptr_t low, uintptr_t high)
{
	uint8_t *block = map_block(at, size, MAP_FIXED_NOREPLACE);
	if (!block) {
		return nullptr;   // taken (or refused): try the next spot
	}
	if (block_in_reach(low, high, (uintptr_t)block, size)) {
		return block;     // an older kernel may have placed it elsewhere, but in reach
	}
	munmap(block, size);
	return nullptr;
}

// The kernel puts a hinted mapping somewhere far away (next to the shared
// libraries) when anything occupies the hinted range: the heap, whose start
// is randomized across the gigabyte above the program, thread stacks or
// another library. Walk through every spot that keeps the whole code in
// reach, upwards from the hint first so that blocks keep following each
// other, then downwards.
static uint8_t *search_in_reach(uintptr_t hint, size_t size, uintptr_t low, uintptr_t high)
{
	uintptr_t first = high > (uintptr_t)INT32_MAX + PROBE_FLOOR ? high - INT32_MAX : PROBE_FLOOR;
	uintptr_t last = low + INT32_MAX - size;   // latest start whose end is still in reach
	first = (first + 4095) & ~(uintptr_t)4095;
	last &= ~(uintptr_t)4095;
	if (first > last) {
		return nullptr;
	}
	if (hint < first || hint > last) {
		hint = hint < first ? first : last;
	}
	for (uintptr_t at = hint; at <= last; at += PROBE_STEP) {
		if (uint8_t *block = probe_at(at, size, low, high)) {
			return block;
		}
		if (last - at < PROBE_STEP) {
			break;
		}
	}
	uintptr_t at = hint;
	while (at - first >= PROBE_STEP) {
		at -= PROBE_STEP;
		if (uint8_t *block = probe_at(at, size, low, high)) {
			return block;
		}
	}
	return at != first ? probe_at(first, size, low, high) : nullptr;
}

code_ptr alloc_code(size_t *size)
{
	memory_arena *arena = get_current_arena();
	if (uint8_t *reused = try_alloc_arena(arena, *size)) {
		return reused;
	}
	*size = (*size + 4095) & ~(size_t)4095;
	if (!placement_hint) {
		placement_hint = (uint8_t *)__executable_start + 0x40000000;
	}
	uint8_t *start = map_block((uintptr_t)placement_hint, *size, 0);
	if (!start) {
		perror("alloc_code");
		return nullptr;
	}
	uintptr_t low, high;
	reach_bounds(arena, &low, &high);
	if (!block_in_reach(low, high, (uintptr_t)start, *size)) {
		munmap(start, *size);
		start = search_in_reach((uintptr_t)placement_hint, *size, low, high);
		if (!start) {
			fprintf(stderr, "alloc_code: no room for a block within 32-bit reach of the program's "
			                "code and of other generated code\n");
			return nullptr;
		}
	}
	track_block(arena, start, *size);
	placement_hint = start + *size;
	return start;
}
