// Code buffers: starting a buffer on a fresh block, chaining to the next block
// when one fills up, and handing a buffer's blocks back. Component: gen.
#include "cpu/gen.h"

#include "core/util.h"
#include "cpu/arena.h"
#include "cpu/gen_x86.h"

void init_code_info(code_info *code)
{
	size_t size = CODE_BLOCK_SIZE;
	code_ptr block = alloc_code(&size);
	if (!block) {
		fatal_error("Failed to allocate memory for generated code\n");
	}
	code->cur = block;
	code->last = block + size - 5;
	code->stack_off = 0;
}

void check_alloc_code(code_info *code, int32_t needed)
{
	if (code->cur + needed <= code->last) {
		return;
	}
	size_t size = CODE_BLOCK_SIZE;
	code_ptr block = alloc_code(&size);
	if (!block) {
		fatal_error("Failed to allocate memory for generated code\n");
	}
	code_ptr old_end = code->last + 5;
	arena_link_block(get_current_arena(), block, old_end - 1);
	if (block == old_end) {
		// The new block follows the old one: the stream simply runs on.
		code->last = block + size - 5;
		return;
	}
	jmp_nocheck(code, block);
	code->cur = block;
	code->last = block + size - 5;
}

void free_code_info(code_info *code)
{
	if (code->last) {
		arena_release_chain(get_current_arena(), code->last + 4, code->cur);
	}
	code->cur = code->last = nullptr;
	code->stack_off = 0;
}

size_t code_info_size(code_info const *code)
{
	return code->last ? arena_chain_size(get_current_arena(), code->last + 4) : 0;
}

size_t code_info_used(code_info const *code)
{
	size_t size = code_info_size(code);
	size_t left = code->last ? (size_t)(code->last + 5 - code->cur) : 0;
	return size > left ? size - left : 0;
}
