// Generated memory-access functions: a memory map compiled into one x86-64
// function per access type (translated-code and C-callable forms) and the
// 16-byte burst read of the SH-2 cache. Component: backend.
#include <initializer_list>

#include "core/util.h"
#include "cpu/backend.h"

namespace {

// Room reserved before each part of a function, so that no part straddles
// two code blocks and the short jumps inside a row block stay valid.
enum { ENTRY_ROOM = 160, ROW_ROOM = 768 };

struct mem_gen {
	cpu_options *opts;
	code_info   *code;
	bool         write;
	bool         wide;       // 16-bit access
	bool         c_callable;
	uint8_t      adr;        // address register
	uint8_t      val;        // value register
	uint8_t      ctx;        // context register
	uint8_t      tmp;        // free register for a far buffer address
};

bool fits_disp32(void const *p)
{
	return (uintptr_t)p <= (uintptr_t)INT32_MAX;
}

void drop_copy(mem_gen *g)
{
	add_ir(g->code, 8, RSP, SZ_Q);
	g->code->stack_off -= 8;
}

// Open bus for reads, nothing for writes; then return. A pushed code-page
// copy is dropped first. The stack offset of the continuing path is kept.
void emit_open_bus_return(mem_gen *g, bool pushed)
{
	int32_t stack_off = g->code->stack_off;
	if (pushed) {
		drop_copy(g);
	}
	if (!g->write) {
		mov_ir(g->code, g->wide ? 0xFFFF : 0xFF, g->val, g->wide ? SZ_W : SZ_B);
	} else if (g->c_callable) {
		mov_rr(g->code, g->ctx, RAX, SZ_Q);
	}
	retn(g->code);
	g->code->stack_off = stack_off;
}

void emit_handler_call(mem_gen *g, code_ptr handler, bool pushed)
{
	code_info *code = g->code;
	int32_t stack_off = code->stack_off;
	if (!handler) {
		emit_open_bus_return(g, pushed);
		return;
	}
	if (pushed) {
		drop_copy(g);
	}
	if (g->c_callable) {
		// The arguments are already where the handler wants them; a tail
		// jump returns its result (value or context) straight to the caller.
		check_alloc_code(code, 16);
		if (code_in_reach(code->cur + 5, handler)) {
			jmp(code, handler);
		} else {
			mov_ir(code, (int64_t)(uintptr_t)handler, RAX, SZ_Q);
			jmp_r(code, RAX);
		}
	} else {
		cpu_options *opts = g->opts;
		call(code, opts->save_context);
		if (g->write) {
			call_args(code, handler, 3, g->adr, g->ctx, g->val);
			mov_rr(code, RAX, g->ctx, SZ_Q);
		} else {
			push_r(code, g->ctx);
			call_args(code, handler, 2, g->adr, g->ctx);
			pop_r(code, g->ctx);
			mov_rr(code, RAX, g->val, g->wide ? SZ_W : SZ_B);
		}
		jmp(code, opts->load_context);
	}
	code->stack_off = stack_off;
}

int32_t bank_pointer_off(cpu_options const *opts, memmap_chunk const *chunk)
{
	return opts->mem_ptr_off + 8 * chunk->ptr_index;
}

// Byte offset of a code row's part of the code-page bitmap.
uint32_t code_bitmap_byte(cpu_options const *opts, memmap_chunk const *map, uint32_t row)
{
	return (code_ram_offset(opts, map, row) >> opts->ram_flags_shift) / 8;
}

// The direct access of a row whose buffer (or bank pointer) is known non-null
// in the flow: lanes, the load or store, word completion, code-page test.
void emit_direct_access(mem_gen *g, memmap_chunk const *map, uint32_t row, bool pushed)
{
	code_info *code = g->code;
	cpu_options *opts = g->opts;
	memmap_chunk const *chunk = map + row;
	bool lane_row = (chunk->flags & (MMAP_ONLY_ODD | MMAP_ONLY_EVEN)) != 0;
	uint8_t size = g->wide && !lane_row ? SZ_W : SZ_B;
	if (lane_row) {
		if (g->wide) {
			shr_ir(code, 1, g->adr, SZ_D);
			if (g->write && (chunk->flags & MMAP_ONLY_EVEN)) {
				// The even byte is the high byte of the word.
				shr_ir(code, 8, g->val, SZ_W);
			}
		} else {
			bt_ir(code, 0, g->adr, SZ_D);
			code_ptr present = jcc_ahead(code, (chunk->flags & MMAP_ONLY_ODD) ? CC_C : CC_NC);
			emit_open_bus_return(g, pushed);
			land_ahead(present, code->cur);
			shr_ir(code, 1, g->adr, SZ_D);
		}
	} else if (!g->wide && (opts->byte_swap || (chunk->flags & MMAP_BYTESWAP))) {
		xor_ir(code, 1, g->adr, SZ_D);
	}
	if (chunk->flags & MMAP_PTR_IDX) {
		add_rdispr(code, g->ctx, bank_pointer_off(opts, chunk), g->adr, SZ_Q);
		if (g->write) {
			mov_rrind(code, g->val, g->adr, size);
		} else {
			mov_rindr(code, g->adr, g->val, size);
		}
	} else if (fits_disp32(chunk->buffer)) {
		int32_t disp = (int32_t)(uintptr_t)chunk->buffer;
		if (g->write) {
			mov_rrdisp(code, g->val, g->adr, disp, size);
		} else {
			mov_rdispr(code, g->adr, disp, g->val, size);
		}
	} else {
		if (!g->c_callable) {
			push_r(code, g->tmp);
		}
		mov_ir(code, (int64_t)(uintptr_t)chunk->buffer, g->tmp, SZ_Q);
		if (g->write) {
			add_rr(code, g->adr, g->tmp, SZ_Q);
			mov_rrind(code, g->val, g->tmp, size);
		} else {
			mov_rindexr(code, g->tmp, g->adr, 1, g->val, size);
		}
		if (!g->c_callable) {
			pop_r(code, g->tmp);
		}
	}
	if (!g->write && g->wide && lane_row) {
		if (chunk->flags & MMAP_ONLY_ODD) {
			or_ir(code, 0xFF00, g->val, SZ_W);
		} else {
			shl_ir(code, 8, g->val, SZ_W);
			or_ir(code, 0xFF, g->val, SZ_W);
		}
	}
	if (pushed) {
		// Code-page test on the masked, unshifted address.
		pop_r(code, g->adr);
		uint8_t s1 = (uint8_t)opts->scratch1;
		mov_rr(code, g->adr, s1, SZ_D);
		sub_ir(code, (int32_t)chunk->start, s1, SZ_D);
		and_ir(code, (int32_t)chunk->mask, s1, SZ_D);
		shr_ir(code, opts->ram_flags_shift, s1, SZ_D);
		bt_rrdisp(code, s1, g->ctx, opts->ram_flags_off + (int32_t)code_bitmap_byte(opts, map, row), SZ_D);
		code_ptr hit = jcc_ahead(code, CC_C);
		retn(code);
		land_ahead(hit, code->cur);
		if (chunk->mask != opts->address_mask) {
			or_ir(code, (int32_t)chunk->start, g->adr, SZ_D);
		}
		call(code, opts->save_context);
		call_args(code, (code_ptr)opts->handle_code_write, 2, g->adr, g->ctx);
		mov_rr(code, RAX, g->ctx, SZ_Q);
		jmp(code, opts->load_context);
		return;
	}
	if (g->write && g->c_callable) {
		mov_rr(code, g->ctx, RAX, SZ_Q);
	}
	retn(code);
}

void emit_row_body(mem_gen *g, memmap_chunk const *map, uint32_t row)
{
	code_info *code = g->code;
	cpu_options *opts = g->opts;
	memmap_chunk const *chunk = map + row;
	uint16_t flags = chunk->flags;
	if (chunk->mask != opts->address_mask) {
		and_ir(code, (int32_t)chunk->mask, g->adr, SZ_D);
	}
	uint32_t row_cycles = g->write ? chunk->write_cycles : chunk->read_cycles;
	if (row_cycles) {
		cycles(opts, row_cycles);
	}
	bool direct = (flags & (g->write ? MMAP_WRITE : MMAP_READ)) != 0;
	bool pushed = !g->c_callable && g->write && direct && (flags & MMAP_CODE);
	if (pushed) {
		push_r(code, g->adr);
	}
	if (chunk->shift) {
		uint8_t amount = (uint8_t)(chunk->shift > 0 ? chunk->shift : -chunk->shift);
		auto shift = [&]() {
			if (chunk->shift > 0) {
				shl_ir(code, amount, g->adr, SZ_D);
			} else {
				shr_ir(code, amount, g->adr, SZ_D);
			}
		};
		if (g->wide) {
			shift();
		} else {
			// Byte lanes: bit 0 stays where it is.
			btr_ir(code, 0, g->adr, SZ_D);
			code_ptr odd = jcc_ahead(code, CC_C);
			shift();
			code_ptr join = jmp_ahead(code);
			land_ahead(odd, code->cur);
			shift();
			or_ir(code, 1, g->adr, SZ_D);
			land_ahead(join, code->cur);
		}
	}
	code_ptr handler;
	switch ((g->write ? 2 : 0) | (g->wide ? 0 : 1)) {
	case MEM_READ_16:  handler = (code_ptr)chunk->read_16; break;
	case MEM_READ_8:   handler = (code_ptr)chunk->read_8; break;
	case MEM_WRITE_16: handler = (code_ptr)chunk->write_16; break;
	default:           handler = (code_ptr)chunk->write_8; break;
	}
	if (!direct) {
		emit_handler_call(g, handler, false);
		return;
	}
	if (flags & MMAP_PTR_IDX) {
		// A null bank pointer is served by the handlers (MMAP_FUNC_NULL) or
		// as unmapped; generated code never goes through it.
		cmp_irdisp(code, 0, g->ctx, bank_pointer_off(opts, chunk), SZ_Q);
		code_ptr mapped = jcc_ahead(code, CC_NZ);
		if (flags & MMAP_FUNC_NULL) {
			emit_handler_call(g, handler, pushed);
		} else {
			emit_open_bus_return(g, pushed);
		}
		land_ahead(mapped, code->cur);
	}
	emit_direct_access(g, map, row, pushed);
}

// The chain of range tests over the rows. Each row's block is first emitted
// with short skips to the next block; a skip that cannot reach makes the
// block go out again with 32-bit skips.
template <typename Body>
void emit_rows(cpu_options *opts, memmap_chunk const *map, uint32_t num_chunks, uint8_t adr, Body body)
{
	code_info *code = &opts->code;
	// The address is a clean 32-bit value by now (emit_address_mask), so the
	// compares can be 32-bit for every address size; an end of 0x10000 on a
	// 16-bit CPU is then compared as it is.
	uint8_t size = SZ_D;
	uint32_t low = 0, high = opts->max_address;
	for (uint32_t row = 0; row < num_chunks; row++) {
		memmap_chunk const *chunk = map + row;
		check_alloc_code(code, ROW_ROOM);
		code_info block_start = *code;
		uint32_t saved_low = low, saved_high = high;
		for (bool long_jumps = false;; long_jumps = true) {
			code_ptr skips[2];
			int num_skips = 0;
			auto skip_if = [&](uint8_t cc) {
				if (long_jumps) {
					jcc(code, cc, code->cur + 256);
					skips[num_skips++] = code->cur - 4;
				} else {
					jcc(code, cc, code->cur + 2);
					skips[num_skips++] = code->cur - 1;
				}
			};
			if (low < chunk->start) {
				cmp_ir(code, (int32_t)chunk->start, adr, size);
				skip_if(CC_C);
				if (chunk->end < high) {
					cmp_ir(code, (int32_t)chunk->end, adr, size);
					skip_if(CC_NC);
				} else {
					high = chunk->start;
				}
			} else {
				low = chunk->end;
				if (chunk->end < high) {
					cmp_ir(code, (int32_t)chunk->end, adr, size);
					skip_if(CC_NC);
				} else {
					high = chunk->start;
				}
			}
			body(row);
			code_ptr next = code->cur;
			if (next < block_start.cur || next > block_start.cur + ROW_ROOM) {
				fatal_error("memory map row %u does not fit its reserved code room\n", row);
			}
			bool fits = true;
			for (int i = 0; i < num_skips; i++) {
				if (long_jumps) {
					land_ahead(skips[i], next);
				} else {
					int64_t d = next - (skips[i] + 1);
					fits = fits && d <= 127;
					if (fits) {
						*skips[i] = (uint8_t)d;
					}
				}
			}
			if (fits) {
				break;
			}
			*code = block_start;
			low = saved_low;
			high = saved_high;
		}
	}
}

// Address masking shared by both generators: 16-bit addresses are widened
// to clean 32-bit values once, so that handlers, shifts and the 64-bit
// pointer arithmetic all see the address alone.
void emit_address_mask(cpu_options *opts, uint8_t adr)
{
	code_info *code = &opts->code;
	if (opts->address_size == SZ_W) {
		movzx_rr(code, adr, adr, SZ_W, SZ_D);
		if ((opts->address_mask & 0xFFFF) != 0xFFFF) {
			and_ir(code, (int32_t)opts->address_mask, adr, SZ_D);
		}
	} else if (opts->address_mask != 0xFFFFFFFF) {
		and_ir(code, (int32_t)opts->address_mask, adr, SZ_D);
	} else {
		mov_rr(code, adr, adr, SZ_D);
	}
}

uint8_t free_register(uint8_t a, uint8_t b, uint8_t c)
{
	for (uint8_t r : {RDX, RAX, RCX, R8, R9}) {
		if (r != a && r != b && r != c) {
			return r;
		}
	}
	return R10;
}

}  // namespace

code_ptr gen_mem_fun(cpu_options *opts, memmap_chunk const *memmap, uint32_t num_chunks, int type,
                     code_ptr *after_inc, int c_callable)
{
	code_info *code = &opts->code;
	int8_t saved_context_reg = opts->context_reg;
	mem_gen g;
	g.opts = opts;
	g.code = code;
	g.write = type == MEM_WRITE_16 || type == MEM_WRITE_8;
	g.wide = type == MEM_READ_16 || type == MEM_WRITE_16;
	g.c_callable = c_callable != 0;
	if (g.c_callable) {
		opts->context_reg = RSI;
		g.adr = RDI;
		g.val = g.write ? RDX : RAX;
	} else {
		g.adr = (uint8_t)(g.write ? opts->scratch2 : opts->scratch1);
		g.val = (uint8_t)opts->scratch1;
	}
	g.ctx = (uint8_t)opts->context_reg;
	g.tmp = free_register(g.adr, g.val, g.ctx);
	// A function entry: the caller's call left the stack 8 below a boundary.
	code->stack_off = 0;

	check_alloc_code(code, ENTRY_ROOM);
	code_ptr start = code->cur;
	if (!g.c_callable) {
		check_cycles(opts);
	}
	if (g.wide && opts->align_error_mask) {
		test_ir(code, opts->align_error_mask, g.adr, SZ_D);
		jcc(code, CC_NZ, g.write ? opts->handle_align_error_write : opts->handle_align_error_read);
	}
	if (opts->bus_cycles) {
		cycles(opts, opts->bus_cycles);
	}
	if (after_inc) {
		*after_inc = code->cur;
	}
	emit_address_mask(opts, g.adr);
	code_ptr watch_fn = g.wide ? (code_ptr)opts->write_watch_16 : (code_ptr)opts->write_watch_8;
	if (g.write && watch_fn) {
		uint8_t asz = opts->address_size;
		int32_t width = asz == SZ_D ? 4 : 2;
		cmp_rdispr(code, g.ctx, opts->watch_off, g.adr, asz);
		code_ptr below = jcc_ahead(code, CC_C);
		cmp_rdispr(code, g.ctx, opts->watch_off + width, g.adr, asz);
		code_ptr above = jcc_ahead(code, CC_A);
		push_r(code, g.val);
		push_r(code, g.adr);
		if (!g.c_callable) {
			call(code, opts->save_context);
		}
		call_args(code, watch_fn, 3, g.adr, g.ctx, g.val);
		mov_rr(code, RAX, g.ctx, SZ_Q);
		if (!g.c_callable) {
			call(code, opts->load_context);
		}
		pop_r(code, g.adr);
		pop_r(code, g.val);
		land_ahead(below, code->cur);
		land_ahead(above, code->cur);
	}
	emit_rows(opts, memmap, num_chunks, g.adr, [&](uint32_t row) { emit_row_body(&g, memmap, row); });
	check_alloc_code(code, 32);
	emit_open_bus_return(&g, false);
	opts->context_reg = saved_context_reg;
	return start;
}

// The burst of a row whose buffer does not hold the CPU's bytes side by side
// (one lane only, or spread by a shift): word by word through the map's own
// rules, as the row's other reads see it.
static void burst_read_words(uint32_t address, void *context, uint32_t *dest, cpu_options const *opts)
{
	void **mem_pointers = (void **)((uint8_t *)context + opts->mem_ptr_off);
	for (uint32_t i = 0; i < 4; i++) {
		uint32_t high = read_word(address + 4 * i, mem_pointers, opts, context);
		dest[i] = high << 16 | read_word(address + 4 * i + 2, mem_pointers, opts, context);
	}
}

code_ptr gen_burst_read(cpu_options *opts, memmap_chunk const *memmap, uint32_t num_chunks)
{
	code_info *code = &opts->code;
	int8_t saved_context_reg = opts->context_reg;
	opts->context_reg = RSI;
	code->stack_off = 0;
	check_alloc_code(code, ENTRY_ROOM);
	code_ptr start = code->cur;
	emit_address_mask(opts, RDI);
	auto fill_ones = [&]() {
		mov_ir(code, -1, RAX, SZ_Q);
		mov_rrdisp(code, RAX, RDX, 0, SZ_Q);
		mov_rrdisp(code, RAX, RDX, 8, SZ_Q);
		retn(code);
	};
	auto handler_loop = [&](memmap_chunk const *chunk) {
		if (!chunk->read_16) {
			fill_ones();
			return;
		}
		push_r(code, RBX);
		push_r(code, R12);
		push_r(code, R13);
		mov_rr(code, RDI, RBX, SZ_Q);
		mov_rr(code, RSI, R12, SZ_Q);
		mov_rr(code, RDX, R13, SZ_Q);
		for (int i = 0; i < 8; i++) {
			call_args(code, (code_ptr)chunk->read_16, 2, RBX, R12);
			mov_rrdisp(code, RAX, R13, 2 * (i ^ 1), SZ_W);
			add_ir(code, 2, RBX, opts->address_size);
		}
		pop_r(code, R13);
		pop_r(code, R12);
		pop_r(code, RBX);
		retn(code);
	};
	emit_rows(opts, memmap, num_chunks, RDI, [&](uint32_t row) {
		memmap_chunk const *chunk = memmap + row;
		if ((chunk->flags & MMAP_READ) && ((chunk->flags & (MMAP_ONLY_ODD | MMAP_ONLY_EVEN)) || chunk->shift)) {
			if (chunk->burst_cycles) {
				cycles(opts, chunk->burst_cycles);
			}
			// The arguments are in place; the options go fourth.
			mov_ir(code, (int64_t)(uintptr_t)opts, RCX, SZ_Q);
			mov_ir(code, (int64_t)(uintptr_t)burst_read_words, RAX, SZ_Q);
			jmp_r(code, RAX);
			return;
		}
		if (chunk->mask != opts->address_mask) {
			and_ir(code, (int32_t)chunk->mask, RDI, SZ_D);
		}
		if (chunk->burst_cycles) {
			cycles(opts, chunk->burst_cycles);
		}
		if (!(chunk->flags & MMAP_READ)) {
			handler_loop(chunk);
			return;
		}
		// Swapping the 16-bit halves of each 32-bit group turns host-order
		// words into host-order longs of the big-endian CPU.
		uint8_t const order = 0xB1;
		if (chunk->flags & MMAP_PTR_IDX) {
			cmp_irdisp(code, 0, RSI, bank_pointer_off(opts, chunk), SZ_Q);
			code_ptr mapped = jcc_ahead(code, CC_NZ);
			if (chunk->flags & MMAP_FUNC_NULL) {
				handler_loop(chunk);
			} else {
				fill_ones();
			}
			land_ahead(mapped, code->cur);
			add_rdispr(code, RSI, bank_pointer_off(opts, chunk), RDI, SZ_Q);
			pshuflw_rindr(code, RDI, 0, order);
		} else if (fits_disp32(chunk->buffer)) {
			pshuflw_rdispr(code, RDI, (int32_t)(uintptr_t)chunk->buffer, 0, order);
		} else {
			mov_ir(code, (int64_t)(uintptr_t)chunk->buffer, RAX, SZ_Q);
			pshuflw_rindexr(code, RAX, RDI, 1, 0, order);
		}
		pshufhw_rr(code, 0, 0, order);
		movdqa_rrind(code, 0, RDX);
		retn(code);
	});
	check_alloc_code(code, 32);
	fill_ones();
	opts->context_reg = saved_context_reg;
	return start;
}
