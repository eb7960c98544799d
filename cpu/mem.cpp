// Executable memory for generated code: mappings at a placement hint that
// walks upwards from 1 GiB above the program's code, checked to stay within
// 32-bit reach of that code and of each other. Component: mem.
#include "cpu/mem.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpu/arena.h"

// Linker-provided bounds of the program's text.
extern "C" char __executable_start[];
extern "C" char etext[];

static uint8_t *placement_hint;

bool code_in_reach(code_ptr from, code_ptr to)
{
	int64_t diff = (int64_t)(to - from);
	return diff >= INT32_MIN && diff <= INT32_MAX;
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
	void *block = mmap(placement_hint, *size, PROT_READ | PROT_WRITE | PROT_EXEC,
	                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (block == MAP_FAILED) {
		perror("alloc_code");
		return nullptr;
	}
	uint8_t *start = (uint8_t *)block;
	// Generated code calls the program's functions and the other blocks with
	// rel32 displacements; a kernel that ignored the hint must not get a
	// block that would make one of those jumps miss.
	uint8_t *low = (uint8_t *)__executable_start;
	uint8_t *high = (uint8_t *)etext;
	if (arena->low && arena->low < low) {
		low = arena->low;
	}
	if (arena->high > high) {
		high = arena->high;
	}
	if (start < low) {
		low = start;
	}
	if (start + *size > high) {
		high = start + *size;
	}
	if ((uint64_t)(high - low) > (uint64_t)INT32_MAX) {
		fprintf(stderr, "alloc_code: block at %p is out of 32-bit reach of the program's code "
		                "or of other generated code\n", block);
		munmap(block, *size);
		return nullptr;
	}
	track_block(arena, start, *size);
	placement_hint = start + *size;
	return start;
}
