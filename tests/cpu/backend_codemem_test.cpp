// Code memory: block sizes, chaining a code stream across adjacent and
// distant blocks (and running across the boundary), and the free list that
// lets a freed buffer's blocks serve the next one.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "cpu/arena.h"
#include "cpu/gen.h"
#include "cpu/gen_x86.h"

extern "C" char __executable_start[];

TEST(CodeMemory, SmallRequestGetsWholePage)
{
	memory_arena *arena = get_current_arena();
	while (try_alloc_arena(arena, 1)) {
		// blocks freed by earlier tests in this process: a fresh mapping follows
	}
	size_t size = 100;
	code_ptr block = alloc_code(&size);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(size, 4096u);
	EXPECT_TRUE(code_in_reach(block, (code_ptr)&alloc_code));
	// A block on the free list is handed out again as it is.
	arena_release_chain(arena, block, nullptr);
	size = 100;
	EXPECT_EQ(alloc_code(&size), block);
	EXPECT_EQ(size, 100u);
	EXPECT_EQ(block[0], 0xCC) << "freed blocks are filled with breakpoints";
}

// Emits "eax = 0; eax += 1 (n times); ret" from the cursor, n large enough
// to cross the end of the current block.
static code_ptr emit_counter(code_info *code, int n)
{
	code_ptr start = code->cur;
	mov_ir(code, 0, RAX, SZ_D);
	for (int i = 0; i < n; i++) {
		add_ir(code, 1, RAX, SZ_D);
	}
	retn(code);
	return start;
}

// Releasing a stream fills with breakpoints only what it wrote: the page
// holding its cursor and those before it. The rest of a fresh block is never
// touched and still reads as the kernel's zero pages.
TEST(CodeMemory, ReleaseFillsOnlyTheWrittenPages)
{
	memory_arena *arena = get_current_arena();
	while (try_alloc_arena(arena, 1)) {
		// blocks freed by earlier tests: the buffer below gets a fresh mapping
	}
	code_info code;
	init_code_info(&code);
	code_ptr block = code.cur;
	code.cur += 5000;            // into the block's second page
	emit_counter(&code, 10);
	code_ptr cursor = code.cur;
	free_code_info(&code);
	size_t written = (((uintptr_t)cursor + 4095) & ~(uintptr_t)4095) - (uintptr_t)block;
	ASSERT_EQ(written, 8192u);
	size_t filled = 0, zero = 0;
	for (size_t i = 0; i < CODE_BLOCK_SIZE; i++) {
		filled += i < written && block[i] == 0xCC;
		zero += i >= written && block[i] == 0;
	}
	EXPECT_EQ(filled, written);
	EXPECT_EQ(zero, CODE_BLOCK_SIZE - written) << "pages past the cursor's were touched";
}

TEST(CodeMemory, AdjacentBlockRunsOnWithoutJump)
{
	code_info code;
	init_code_info(&code);
	code_ptr old_last = code.last;
	code_ptr boundary = code.last + 5;
	// Park the cursor close to the end of the block.
	code.cur = code.last - 40;
	code_ptr fn = emit_counter(&code, 40);
	if (code.cur < boundary || code.cur > boundary + 1000) {
		GTEST_SKIP() << "the kernel did not place the next block after the first";
	}
	EXPECT_EQ(code.last, old_last + CODE_BLOCK_SIZE);
	// Every instruction is the 3-byte add; no jump anywhere in the stream.
	for (code_ptr p = fn + 5; p < code.cur - 1; p += 3) {
		ASSERT_EQ(p[0], 0x83) << "at offset " << (p - fn);
	}
	EXPECT_EQ(((uint32_t(*)())fn)(), 40u);
	free_code_info(&code);
}

TEST(CodeMemory, DistantBlockIsReachedThroughJump)
{
	code_info code;
	init_code_info(&code);
	// Take the spot after the first block so that the next one lies elsewhere.
	size_t filler = 4096;
	ASSERT_NE(alloc_code(&filler), nullptr);
	code_ptr boundary = code.last + 5;
	code.cur = code.last - 40;
	code_ptr fn = emit_counter(&code, 40);
	EXPECT_TRUE(code.cur < boundary - CODE_BLOCK_SIZE || code.cur > boundary + 4096);
	// The old block ends with a jump written at or before the reserved bytes.
	bool found_jump = false;
	for (code_ptr p = fn + 5; p <= boundary - 2; p += 3) {
		if (p[0] == 0xE9 || p[0] == 0xEB) {
			found_jump = true;
			break;
		}
	}
	EXPECT_TRUE(found_jump);
	EXPECT_EQ(((uint32_t(*)())fn)(), 40u);
	free_code_info(&code);
}

// A buffer's size is every block of its chain; what it has used ends at the
// cursor. A buffer started again on reused blocks counts from one block.
TEST(CodeMemory, BufferSizeCountsTheBlocksOfItsChain)
{
	code_info code;
	init_code_info(&code);
	EXPECT_EQ(code_info_size(&code), (size_t)CODE_BLOCK_SIZE);
	EXPECT_EQ(code_info_used(&code), 0u);
	for (int chained = 0; chained < 2; chained++) {
		code.cur = code.last - 10;
		emit_counter(&code, 10);
	}
	EXPECT_EQ(code_info_size(&code), 3u * CODE_BLOCK_SIZE);
	code_ptr block = arena_find_block(get_current_arena(), code.last + 4)->start;
	EXPECT_EQ(code_info_used(&code), 2u * CODE_BLOCK_SIZE + (size_t)(code.cur - block));
	free_code_info(&code);
	EXPECT_EQ(code_info_size(&code), 0u);
	code_info again[3];
	for (code_info &c : again) {
		init_code_info(&c);
		EXPECT_EQ(code_info_size(&c), (size_t)CODE_BLOCK_SIZE);
	}
	for (code_info &c : again) {
		free_code_info(&c);
	}
}

// Loading one game after another frees the first CPU's options: its blocks
// must serve the next CPU instead of new mappings piling up.
TEST(CodeMemory, FreedBuffersAreReused)
{
	memory_arena *arena = get_current_arena();
	code_info code;
	init_code_info(&code);
	code.cur = code.last - 10;
	emit_counter(&code, 10);     // chains into a second block
	uint32_t used = arena->used;
	uint32_t free_before = arena->free_count;
	free_code_info(&code);
	EXPECT_EQ(arena->used, used - 2);
	EXPECT_EQ(arena->free_count, free_before + 2);
	EXPECT_EQ(code.cur, nullptr);
	code_ptr high_before = nullptr;
	uint32_t used_between = 0;
	for (int game = 0; game < 20; game++) {
		// After the first game has mapped what a game needs, nothing new.
		if (game == 1) {
			high_before = arena->high;
			used_between = arena->used;
		}
		code_info a, b;
		init_code_info(&a);
		init_code_info(&b);
		a.cur = a.last - 10;
		code_ptr fn = emit_counter(&a, 10);
		EXPECT_EQ(((uint32_t(*)())fn)(), 10u);
		free_code_info(&a);
		free_code_info(&b);
	}
	EXPECT_EQ(arena->high, high_before) << "code memory grew while games were swapped";
	EXPECT_EQ(arena->used, used_between);
	EXPECT_EQ(arena->used, used - 2);
}

// Something else already sits where the next block would go (the heap, whose
// start is randomized across the gigabyte above the program, or a library):
// the block goes to another spot from which every jump still reaches.
// `held`: the test itself holds the whole range; when something else already
// sat in part of it, the rest may still be free, and a block there is right.
static void expect_block_beside(code_ptr taken, size_t taken_size, bool held)
{
	size_t size = CODE_BLOCK_SIZE;
	code_ptr block = alloc_code(&size);
	ASSERT_NE(block, nullptr);
	if (held) {
		EXPECT_TRUE(block + size <= taken || block >= taken + taken_size) << (void *)block;
	}
	memory_arena *arena = get_current_arena();
	EXPECT_TRUE(code_in_reach(block, (code_ptr)__executable_start));
	EXPECT_TRUE(code_in_reach(block, (code_ptr)&alloc_code));
	EXPECT_TRUE(code_in_reach(arena->low, arena->high));
	EXPECT_TRUE(code_in_reach((code_ptr)__executable_start, arena->high));
	block[0] = 0xC3;   // ret: the block is executable
	((void (*)())block)();
}

// Occupies `size` bytes at `at` unless something is there already; returns
// what it mapped (null when the range was taken anyway).
static uint8_t *occupy(uint8_t *at, size_t size)
{
	void *p = mmap(at, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
	if (p == MAP_FAILED) {
		return nullptr;
	}
	if (p != at) {   // a kernel without the flag put it elsewhere
		munmap(p, size);
		return nullptr;
	}
	return (uint8_t *)p;
}

TEST(CodeMemory, OccupiedHintStillGivesBlockInReach)
{
	memory_arena *arena = get_current_arena();
	while (try_alloc_arena(arena, 1)) {
	}
	size_t const taken_size = 64 << 20;
	// In a process that has mapped no code yet, the first hint: 1 GiB above the program.
	if (!arena->high) {
		uint8_t *first_hint = (uint8_t *)__executable_start + 0x40000000;
		uint8_t *mine = occupy(first_hint, taken_size);
		expect_block_beside(first_hint, taken_size, mine != nullptr);
		if (mine) {
			munmap(mine, taken_size);
		}
	}
	// Later hints: the end of the last mapping.
	size_t size = 4096;
	code_ptr last = alloc_code(&size);
	ASSERT_NE(last, nullptr);
	uint8_t *mine = occupy(last + size, taken_size);
	expect_block_beside(last + size, taken_size, mine != nullptr);
	if (mine) {
		munmap(mine, taken_size);
	}
}

// A mapping that would leave generated code out of rel32 reach of the rest
// is refused with a message instead of being used for jumps that miss.
static void map_with_far_block_on_record()
{
	memory_arena *arena = get_current_arena();
	while (try_alloc_arena(arena, 1)) {
	}
	// Pretend a block already lives 4 GiB above the program: no spot reaches both.
	arena->high = (uint8_t *)((uintptr_t)__executable_start + 0x100000000ull);
	code_info code;
	init_code_info(&code);
}

TEST(CodeMemoryDeathTest, BlockOutOfReachIsRefused)
{
	EXPECT_EXIT(map_with_far_block_on_record(), testing::ExitedWithCode(1),
	            "alloc_code: no room for a block within 32-bit reach(.|\n)*Failed to allocate memory for generated code");
}
