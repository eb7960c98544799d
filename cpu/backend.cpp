// The C side of the memory maps (row lookup, code-RAM layout, direct and
// handler accesses used by devices, interpreters and translators) and the
// deferred-patch list. Component: backend.
#include "cpu/backend.h"

#include <cstdlib>
#include <cstring>

#include "core/util.h"

uint32_t chunk_size(cpu_options const *opts, memmap_chunk const *chunk)
{
	if (chunk->mask == opts->address_mask) {
		return chunk->end - chunk->start;
	}
	return chunk->mask + 1;
}

// Code rows are rounded up to 8 code pages so that each row's part of the
// code-page bitmap starts on a byte.
static uint32_t code_row_size(cpu_options const *opts, memmap_chunk const *chunk)
{
	uint32_t unit = 8u << opts->ram_flags_shift;
	uint32_t size = chunk_size(opts, chunk);
	return (size + unit - 1) / unit * unit;
}

memmap_chunk const *find_map_chunk(uint32_t address, cpu_options const *opts, uint16_t flags, uint32_t *size_sum)
{
	if (size_sum) {
		*size_sum = 0;
	}
	address &= opts->address_mask;
	for (uint32_t i = 0; i < opts->memmap_chunks; i++) {
		memmap_chunk const *chunk = opts->memmap + i;
		if (address >= chunk->start && address < chunk->end) {
			return chunk;
		}
		if (size_sum && (chunk->flags & flags) == flags) {
			*size_sum += flags == MMAP_CODE ? code_row_size(opts, chunk) : chunk_size(opts, chunk);
		}
	}
	return nullptr;
}

uint32_t code_ram_offset(cpu_options const *opts, memmap_chunk const *map, uint32_t row)
{
	uint32_t offset = 0;
	for (uint32_t i = 0; i < row; i++) {
		if (map[i].flags & MMAP_CODE) {
			offset += code_row_size(opts, map + i);
		}
	}
	return offset;
}

uint32_t ram_size(cpu_options const *opts)
{
	return code_ram_offset(opts, opts->memmap, opts->memmap_chunks);
}

static uint32_t apply_shift(uint32_t offset, int32_t shift)
{
	if (shift > 0) {
		return offset << shift;
	}
	if (shift < 0) {
		return offset >> -shift;
	}
	return offset;
}

// Byte offsets keep bit 0 in place so that a 16-bit device mapped with a
// shift keeps its byte lanes.
static uint32_t byte_offset(uint32_t address, memmap_chunk const *chunk)
{
	uint32_t offset = address & chunk->mask;
	if (!chunk->shift) {
		return offset;
	}
	return (offset & 1) | apply_shift(offset & ~1u, chunk->shift);
}

// The row's buffer: its bank pointer for pointer-indexed rows (null when the
// caller has no bank table), else its own buffer.
static uint8_t *row_base(memmap_chunk const *chunk, void **mem_pointers)
{
	if (chunk->flags & MMAP_PTR_IDX) {
		return mem_pointers ? (uint8_t *)mem_pointers[chunk->ptr_index] : nullptr;
	}
	return chunk->buffer;
}

uint8_t *get_native_pointer(uint32_t address, void **mem_pointers, cpu_options const *opts)
{
	address &= opts->address_mask;
	memmap_chunk const *chunk = find_map_chunk(address, opts, 0, nullptr);
	if (!chunk || !(chunk->flags & (MMAP_READ | MMAP_READ_CODE))) {
		return nullptr;
	}
	// A one-lane row keeps one byte per address pair, so its buffer is half
	// the row's span: a pointer at the full offset would lie past the end,
	// and the bytes after it are not the CPU's next bytes anyway. Callers
	// fall back to read_word and read_byte, which apply the lane rules.
	if (chunk->flags & (MMAP_ONLY_ODD | MMAP_ONLY_EVEN)) {
		return nullptr;
	}
	uint8_t *base = row_base(chunk, mem_pointers);
	if (base) {
		return base + apply_shift(address & chunk->mask, chunk->shift);
	}
	if ((chunk->flags & MMAP_AUX_BUFF) && chunk->buffer) {
		return chunk->buffer + apply_shift(address & chunk->aux_mask, chunk->shift);
	}
	return nullptr;
}

uint16_t read_word(uint32_t address, void **mem_pointers, cpu_options const *opts, void *context)
{
	address &= opts->address_mask;
	memmap_chunk const *chunk = find_map_chunk(address, opts, 0, nullptr);
	if (!chunk) {
		return 0xFFFF;
	}
	uint32_t offset = apply_shift(address & chunk->mask, chunk->shift);
	if (chunk->flags & MMAP_READ) {
		uint8_t *base = row_base(chunk, mem_pointers);
		if (base) {
			if (chunk->flags & MMAP_ONLY_ODD) {
				return 0xFF00 | base[offset / 2];
			}
			if (chunk->flags & MMAP_ONLY_EVEN) {
				return (base[offset / 2] << 8) | 0xFF;
			}
			uint16_t value;
			memcpy(&value, base + offset, sizeof(value));
			return value;
		}
		if (!(chunk->flags & MMAP_FUNC_NULL)) {
			return 0xFFFF;
		}
	}
	return chunk->read_16 ? chunk->read_16(offset, context) : 0xFFFF;
}

static bool byte_swapped(memmap_chunk const *chunk, cpu_options const *opts)
{
	return opts->byte_swap || (chunk->flags & MMAP_BYTESWAP);
}

// Whether an address falls on the half of an odd/even-only row that has no
// storage.
static bool missing_lane(memmap_chunk const *chunk, uint32_t address)
{
	return (chunk->flags & MMAP_ONLY_ODD) ? !(address & 1) : (address & 1);
}

uint8_t read_byte(uint32_t address, void **mem_pointers, cpu_options const *opts, void *context)
{
	address &= opts->address_mask;
	memmap_chunk const *chunk = find_map_chunk(address, opts, 0, nullptr);
	if (!chunk) {
		return 0xFF;
	}
	uint32_t offset = byte_offset(address, chunk);
	if (chunk->flags & MMAP_READ) {
		uint8_t *base = row_base(chunk, mem_pointers);
		if (base) {
			if (chunk->flags & (MMAP_ONLY_ODD | MMAP_ONLY_EVEN)) {
				return missing_lane(chunk, address) ? 0xFF : base[offset >> 1];
			}
			if (byte_swapped(chunk, opts)) {
				offset ^= 1;
			}
			return base[offset];
		}
		if (!(chunk->flags & MMAP_FUNC_NULL)) {
			return 0xFF;
		}
	}
	return chunk->read_8 ? chunk->read_8(offset, context) : 0xFF;
}

void write_byte(uint32_t address, uint8_t value, void **mem_pointers, cpu_options const *opts, void *context)
{
	address &= opts->address_mask;
	memmap_chunk const *chunk = find_map_chunk(address, opts, 0, nullptr);
	if (!chunk) {
		return;
	}
	uint32_t offset = byte_offset(address, chunk);
	if (chunk->flags & MMAP_WRITE) {
		uint8_t *base = row_base(chunk, mem_pointers);
		if (base) {
			if (chunk->flags & (MMAP_ONLY_ODD | MMAP_ONLY_EVEN)) {
				if (!missing_lane(chunk, address)) {
					base[offset >> 1] = value;
				}
				return;
			}
			if (byte_swapped(chunk, opts)) {
				offset ^= 1;
			}
			base[offset] = value;
			return;
		}
		if (!(chunk->flags & MMAP_FUNC_NULL)) {
			return;
		}
	}
	if (chunk->write_8) {
		chunk->write_8(offset, context, value);
	}
}

// ---- deferred patches ------------------------------------------------------

deferred_addr *defer_address(deferred_addr *old_head, uint32_t address, code_ptr dest)
{
	deferred_addr *node = (deferred_addr *)malloc(sizeof(deferred_addr));
	if (!node) {
		fatal_error("Failed to allocate a deferred address record\n");
	}
	node->next = old_head;
	node->dest = dest;
	node->address = address;
	return node;
}

void process_deferred(deferred_addr **head_ref, void *context, native_addr_fun get_native)
{
	deferred_addr **link = head_ref;
	while (*link) {
		deferred_addr *node = *link;
		code_ptr native = get_native(context, node->address);
		if (!native) {
			link = &node->next;
			continue;
		}
		int32_t disp = (int32_t)(native - (node->dest + 4));
		memcpy(node->dest, &disp, sizeof(disp));
		*link = node->next;
		free(node);
	}
}
