// 68000 context (creation, start, resume, reset, save state, breakpoints) and
// the translation driver: the native-address map, stream translation,
// deferred linking, code-write and range invalidation, retranslation, and
// the code of odd and unmapped program counters.
// Component: m68k_core (CPU recompilers).
#include "cpu/m68k_core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/serialize.h"
#include "core/util.h"
#include "cpu/m68k_core_x86.h"

// ---- native-address map ----------------------------------------------------------

enum { ENTRY_NONE = -1, ENTRY_INSIDE = -2 };

uint32_t m68k_canonical_address(m68k_options const *opts, uint32_t address)
{
	address &= opts->gen.address_mask;
	memmap_chunk const *chunk = find_map_chunk(address, &opts->gen, 0, nullptr);
	if (chunk) {
		address = chunk->start + ((address - chunk->start) & chunk->mask);
	}
	return address & opts->gen.address_mask;
}

static int32_t *slot_entries(m68k_options *opts, uint32_t canonical, code_ptr host)
{
	native_map_slot *slot = opts->gen.native_code_map + (canonical >> 8);
	if (!slot->base) {
		slot->base = host;
	}
	if (!slot->offsets) {
		slot->offsets = (int32_t *)malloc(256 * sizeof(int32_t));
		if (!slot->offsets) {
			fatal_error("Failed to allocate a 68000 native-map slot\n");
		}
		for (int i = 0; i < 256; i++) {
			slot->offsets[i] = ENTRY_NONE;
		}
	}
	return slot->offsets;
}

static int32_t map_entry(m68k_options const *opts, uint32_t canonical)
{
	native_map_slot const *slot = opts->gen.native_code_map + (canonical >> 8);
	if (!slot->base || !slot->offsets) {
		return ENTRY_NONE;
	}
	return slot->offsets[canonical & 0xFF];
}

code_ptr get_native_address(m68k_options *opts, uint32_t address)
{
	uint32_t canonical = m68k_canonical_address(opts, address);
	int32_t entry = map_entry(opts, canonical);
	if (entry == ENTRY_NONE || entry == ENTRY_INSIDE) {
		return nullptr;
	}
	return opts->gen.native_code_map[canonical >> 8].base + entry;
}

code_ptr get_native_from_context(void *context, uint32_t address)
{
	return get_native_address(((m68k_context *)context)->options, address);
}

// Code-memory offset of an address in an MMAP_CODE row, or false.
static bool code_offset(m68k_options const *opts, uint32_t address, uint32_t *offset)
{
	uint32_t sum;
	memmap_chunk const *chunk = find_map_chunk(address, &opts->gen, MMAP_CODE, &sum);
	if (!chunk || !(chunk->flags & MMAP_CODE)) {
		return false;
	}
	*offset = sum + (((address & opts->gen.address_mask) - chunk->start) & chunk->mask);
	return true;
}

static void mark_code_page(m68k_context *context, uint32_t offset)
{
	uint32_t page = offset >> context->options->gen.ram_flags_shift;
	context->ram_code_flags[page >> 3] |= (uint8_t)(1 << (page & 7));
}

// Host size of an instruction in code memory, or -1 outside code memory.
static int size_slot(m68k_options *opts, uint32_t address, uint8_t **where, bool create)
{
	uint32_t offset;
	if (!code_offset(opts, address, &offset)) {
		return -1;
	}
	uint8_t **table = opts->gen.ram_inst_sizes + (offset >> 10);
	if (!*table) {
		if (!create) {
			return 0;
		}
		*table = (uint8_t *)calloc(512, 1);
		if (!*table) {
			fatal_error("Failed to allocate a 68000 instruction-size table\n");
		}
	}
	*where = *table + ((offset >> 1) & 0x1FF);
	return **where;
}

void map_native_address(m68k_context *context, uint32_t address, code_ptr host, uint8_t length,
                        uint32_t size)
{
	m68k_options *opts = context->options;
	uint32_t offset;
	if (code_offset(opts, address, &offset)) {
		mark_code_page(context, offset);
		uint8_t *where;
		size_slot(opts, address, &where, true);
		// Real sizes stop one short of the slot marker, so the marker is
		// never mistaken for a size.
		uint32_t limit = M68K_SLOT_SIZE;
		*where = (uint8_t)(size == limit ? limit : size > limit - 1 ? limit - 1 : size);
		if (code_offset(opts, address + length - 1, &offset)) {
			mark_code_page(context, offset);
		}
	}
	uint32_t canonical = m68k_canonical_address(opts, address);
	int32_t *entries = slot_entries(opts, canonical, host);
	entries[canonical & 0xFF] = (int32_t)(host - opts->gen.native_code_map[canonical >> 8].base);
	// Every further byte in its canonical form, so that a write through any
	// mirror finds the instruction it lands in.
	for (uint8_t i = 1; i < length; i++) {
		uint32_t inside = m68k_canonical_address(opts, address + i);
		int32_t *more = slot_entries(opts, inside, host);
		if (more[inside & 0xFF] == ENTRY_NONE) {
			more[inside & 0xFF] = ENTRY_INSIDE;
		}
	}
}

// Start of the instruction covering an address; false when none.
static bool instruction_start(m68k_options *opts, uint32_t address, uint32_t *start)
{
	uint32_t canonical = m68k_canonical_address(opts, address);
	int32_t entry = map_entry(opts, canonical);
	if (entry == ENTRY_NONE) {
		return false;
	}
	for (int steps = 0; entry == ENTRY_INSIDE; steps++) {
		if (steps > 16) {
			return false;
		}
		address--;
		canonical = m68k_canonical_address(opts, address);
		entry = map_entry(opts, canonical);
	}
	if (entry == ENTRY_NONE) {
		return false;
	}
	*start = canonical;
	return true;
}

uint32_t get_instruction_start(m68k_options *opts, uint32_t address)
{
	uint32_t start;
	return instruction_start(opts, address, &start) ? start : 0;
}

// ---- instruction fetch and decoding --------------------------------------------------

uint16_t m68k_instruction_fetch(uint32_t address, void *vcontext)
{
	m68k_context *context = (m68k_context *)vcontext;
	m68k_options *opts = context->options;
	uint8_t *ptr = get_native_pointer(address, context->mem_pointers, &opts->gen);
	if (ptr) {
		uint16_t word;
		memcpy(&word, ptr, sizeof(word));
		return word;
	}
	return read_word(address, context->mem_pointers, &opts->gen, context);
}

static void decode_at(m68k_context *context, uint32_t address, m68kinst *inst)
{
	if (address & 1) {
		// Nothing is fetched from an odd address: the PC itself faults.
		memset(inst, 0, sizeof(*inst));
		inst->op = OP68_INVALID;
		inst->address = address;
		inst->bytes = 2;
		inst->src.addr_mode = EA_NONE;
		inst->dst.addr_mode = EA_NONE;
		return;
	}
	m68k_decode(m68k_instruction_fetch, context, inst, address & 0xFFFFFF);
}

bool m68k_is_terminal(m68kinst const *inst)
{
	switch (inst->op) {
	case OP68_ILLEGAL: case OP68_JMP: case OP68_RTE: case OP68_RTR: case OP68_RTS:
	case OP68_TRAP: case OP68_INVALID: case OP68_A_LINE: case OP68_F_LINE:
		return true;
	case OP68_BCC:
		return inst->extra.cond == COND_T;
	default:
		return false;
	}
}

// ---- small emitters of the driver ----------------------------------------------------

void m68k_set_last_prefetch(m68k_options *opts, uint32_t address)
{
	mov_irdisp(&opts->gen.code, (int32_t)address, opts->gen.context_reg, M68K_CTX(last_prefetch_address),
	           SZ_D);
}

void m68k_check_cycles_int_latch(m68k_options *opts)
{
	code_info *code = &opts->gen.code;
	check_alloc_code(code, 48);
	cmp_rr(code, opts->gen.cycles, opts->gen.limit, SZ_D);
	jcc(code, CC_A, code->cur + 2);
	code_ptr skip = code->cur - 1;
	call(code, opts->handle_int_latch);
	// The room reserved above keeps the call short enough for the skip.
	*skip = (uint8_t)(code->cur - (skip + 1));
}

void jump_m68k_abs(m68k_options *opts, uint32_t address)
{
	code_info *code = &opts->gen.code;
	code_ptr native = get_native_address(opts, address);
	if (native) {
		jmp(code, native);
		return;
	}
	check_alloc_code(code, 5);
	jmp(code, code->cur + 256);
	opts->gen.deferred = defer_address(opts->gen.deferred, address & 0xFFFFFF, code->cur - 4);
}

void translate_m68k_odd(m68k_options *opts, m68kinst *inst)
{
	ldi_native(opts, (int32_t)inst->address, (uint8_t)opts->gen.scratch1);
	jmp(&opts->gen.code, opts->odd_pc_error);
}

void m68k_out_of_bounds_execution(m68k_context *context, uint32_t address)
{
	m68k_freeze_fun freeze = context->options->freeze;
	if (freeze) {
		freeze(context, address);
	}
}

void translate_out_of_bounds(m68k_options *opts, uint32_t address)
{
	code_info *code = &opts->gen.code;
	check_cycles_int(&opts->gen, address);
	ldi_native(opts, (int32_t)address, (uint8_t)opts->gen.scratch1);
	call(code, opts->gen.save_context);
	push_r(code, RSI);
	call_args(code, (code_ptr)m68k_out_of_bounds_execution, 2, RSI, RCX);
	pop_r(code, RSI);
	call(code, opts->gen.load_context);
	jmp(code, opts->halt);
}

// ---- translation -----------------------------------------------------------------------

static bool has_breakpoint(m68k_context *context, uint32_t address)
{
	for (uint32_t i = 0; i < context->num_breakpoints; i++) {
		if (context->breakpoints[i].address == address) {
			return true;
		}
	}
	return false;
}

void translate_m68k(m68k_context *context, m68kinst *inst)
{
	m68k_options *opts = context->options;
	code_info *code = &opts->gen.code;
	if (inst->address & 1) {
		translate_m68k_odd(opts, inst);
		return;
	}
	code_ptr start = code->cur;
	check_cycles_int(&opts->gen, inst->address);
	if (has_breakpoint(context, inst->address)) {
		m68k_breakpoint_patch(context, inst->address, start);
	}
	bool memory_operand = (inst->src.addr_mode >= EA_AIND && inst->src.addr_mode <= EA_PC_INDEX8)
	                      || (inst->dst.addr_mode >= EA_AIND && inst->dst.addr_mode <= EA_PC_INDEX8);
	if (memory_operand || (inst->op == OP68_BCC && (inst->src.immed & 1))) {
		m68k_set_last_prefetch(opts, inst->address + inst->bytes);
	}
	if (!m68k_translate_body(opts, inst)) {
		char text[M68K_DISASM_MAX];
		m68k_disasm(inst, text);
		fatal_error("%X: %s\ninstruction %d not yet implemented\n", inst->address, text, inst->op);
	}
	if (code->stack_off) {
		char text[M68K_DISASM_MAX];
		m68k_disasm(inst, text);
		fatal_error("Stack offset is %X after %X: %s\n", code->stack_off, inst->address, text);
	}
}

// Guest bytes one stream translates before it hands over to a deferred
// translation of the rest: a long run without a branch is translated as it
// is reached, not all at once (4 MB of straight code would otherwise take
// some 70 MB of host code before its first instruction ran).
enum { STREAM_BYTES = 0x1000 };

// ---- code memory cap ---------------------------------------------------------------------
//
// Translations are dropped all at once when they would outgrow the cap, and
// only where nothing can come back to them: at a retranslation, which runs
// at an instruction boundary with no host return address into translated
// code on the stack, and after which execution goes on in the code it
// returns. Every other translation request (native_addr from inside an
// instruction, exception entries, the C side) may be returned to by the code
// that made it, so past the cap it gets a placeholder instead: the address
// load and jump to retrans_stub that long streams end with. The program
// jumps to it at once, and the drop happens there.
//
// One request translates streams for the jump targets it finds until it has
// written M68K_EAGER_BYTES; the targets left over get placeholders and are
// translated when first reached. A request thus writes at most that, one
// more instruction (under 255 bytes, and a MOVEM routine), and a placeholder
// of about 15 bytes for each jump left over, each jump having taken 25 bytes
// or more of the code before: well under 1 MiB, which lands in at most one
// new block of each of the two buffers. A request translates only while
// M68K_CODE_HEADROOM is left under the cap, which covers those two blocks
// and the one or two placeholders handed out past the cap before the program
// reaches one: the code memory stays within the cap.
enum {
	M68K_EAGER_BYTES   = 512 << 10,
	M68K_CODE_HEADROOM = 3 << 20,
};

size_t m68k_code_size(m68k_options const *opts)
{
	return code_info_size(&opts->gen.code) + code_info_size(&opts->extra_code);
}

static size_t code_used(m68k_options const *opts)
{
	return code_info_used(&opts->gen.code) + code_info_used(&opts->extra_code);
}

static bool over_budget(m68k_options const *opts)
{
	return m68k_code_size(opts) + M68K_CODE_HEADROOM > opts->code_limit;
}

// Whether the request that started when the code memory held `mark` bytes
// has to leave what is left to placeholders.
static bool request_spent(m68k_options const *opts, size_t mark)
{
	return over_budget(opts) || code_used(opts) - mark >= M68K_EAGER_BYTES;
}

static void free_native_map(m68k_options *opts)
{
	native_map_slot *map = opts->gen.native_code_map;
	for (uint32_t slot = 0; slot < M68K_NATIVE_SLOTS; slot++) {
		if (map[slot].offsets) {
			free(map[slot].offsets);
			map[slot] = {};
		}
	}
}

static void free_size_tables(m68k_options *opts)
{
	uint32_t kb = ram_size(&opts->gen) / 1024;
	for (uint32_t i = 0; i < kb; i++) {
		if (opts->gen.ram_inst_sizes[i]) {
			free(opts->gen.ram_inst_sizes[i]);
			opts->gen.ram_inst_sizes[i] = nullptr;
		}
	}
}

static void free_deferred(m68k_options *opts)
{
	while (opts->gen.deferred) {
		deferred_addr *next = opts->gen.deferred->next;
		free(opts->gen.deferred);
		opts->gen.deferred = next;
	}
}

static size_t code_flag_bytes(m68k_options const *opts)
{
	return (ram_size(&opts->gen) >> opts->gen.ram_flags_shift) / 8;
}

// Drops every translation and starts again on a fresh block. Nothing may run
// in or return to the dropped code afterwards: the blocks are filled with
// breakpoints and handed to whichever buffer needs a block next, this
// 68000's or another CPU's. What points into them or describes them goes
// with them: the native-address map and the MOVEM routine cache, whose
// pointers would lead into another owner's code, the instruction sizes, and
// the code-page bits, so that writes to pages without translations take the
// fast path again. The generated routines live in blocks of their own and
// stay.
static void m68k_flush_code(m68k_context *context)
{
	m68k_options *opts = context->options;
	free_native_map(opts);
	free_size_tables(opts);
	free_deferred(opts);
	memset(context->ram_code_flags, 0, code_flag_bytes(opts));
	opts->num_movem = 0;
	free_code_info(&opts->extra_code);
	free_code_info(&opts->gen.code);
	init_code_info(&opts->gen.code);
	opts->code_flushes++;
}

// Translates one stream from `address`; jumps into other streams are left on
// the deferred list. `mark` is code_used at the start of the request; with
// `force_first` the first instruction is translated whatever the budget says
// (the request that follows a drop, so that every drop lets the program run
// on by at least one instruction, however small the cap).
static void translate_stream_body(uint32_t address, m68k_context *context, size_t mark,
                                  bool force_first)
{
	m68k_options *opts = context->options;
	code_info *code = &opts->gen.code;
	if (get_native_address(opts, address)) {
		return;
	}
	if (opts->address_log) {
		fprintf(opts->address_log, "%X\n", address);
		fflush(opts->address_log);
	}
	memmap_chunk const *prev_chunk = nullptr;
	uint32_t stream_start = address & 0xFFFFFF;
	for (;;) {
		address &= 0xFFFFFF;
		code_ptr existing = get_native_address(opts, address);
		if (existing) {
			jmp(code, existing);
			return;
		}
		memmap_chunk const *chunk = find_map_chunk(address, &opts->gen, 0, nullptr);
		check_code_prologue(code);
		code_ptr start = code->cur;
		code->stack_off = 0;
		if (!chunk) {
			translate_out_of_bounds(opts, address);
			map_native_address(context, address, start, 2, (uint32_t)(code->cur - start));
			return;
		}
		bool readable = (chunk->flags & (MMAP_READ | MMAP_READ_CODE)) != 0;
		bool later = (prev_chunk && ((address - stream_start) & 0xFFFFFF) >= STREAM_BYTES)
		             || ((prev_chunk || !force_first) && request_spent(opts, mark));
		if (!readable || later || ((chunk->flags & MMAP_CODE) && prev_chunk && chunk != prev_chunk)) {
			if ((readable && later) || (chunk->flags & MMAP_CODE)) {
				defer_translation(&opts->gen, address, opts->retrans_stub);
			} else {
				translate_out_of_bounds(opts, address);
			}
			map_native_address(context, address, start, 2, (uint32_t)(code->cur - start));
			return;
		}
		m68kinst inst;
		decode_at(context, address, &inst);
		translate_m68k(context, &inst);
		map_native_address(context, address, start, inst.bytes, (uint32_t)(code->cur - start));
		uint32_t next = address + inst.bytes;
		if (m68k_is_terminal(&inst) || (address & 1)) {
			return;
		}
		if (next & 1) {
			jump_m68k_abs(opts, next);
			return;
		}
		address = next;
		prev_chunk = chunk;
	}
}

// Links pending jumps; translates streams at targets that have no code yet.
static void resolve_deferred(m68k_context *context, size_t mark)
{
	m68k_options *opts = context->options;
	for (;;) {
		process_deferred(&opts->gen.deferred, context, get_native_from_context);
		if (!opts->gen.deferred) {
			return;
		}
		translate_stream_body(opts->gen.deferred->address, context, mark, false);
	}
}

static void translate_request(uint32_t address, m68k_context *context, bool force_first)
{
	if (get_native_address(context->options, address)) {
		return;
	}
	size_t mark = code_used(context->options);
	translate_stream_body(address, context, mark, force_first);
	resolve_deferred(context, mark);
}

void translate_m68k_stream(uint32_t address, m68k_context *context)
{
	translate_request(address, context, false);
}

code_ptr get_native_address_trans(m68k_context *context, uint32_t address)
{
	code_ptr native = get_native_address(context->options, address);
	if (!native) {
		translate_m68k_stream(address, context);
		native = get_native_address(context->options, address);
	}
	return native;
}

// ---- invalidation and retranslation ------------------------------------------------------

static void patch_instruction(m68k_options *opts, uint32_t canonical)
{
	code_ptr native = get_native_address(opts, canonical);
	if (native) {
		patch_for_retranslate(&opts->gen, native, opts->retrans_stub);
	}
}

void *m68k_handle_code_write(uint32_t address, void *vcontext)
{
	m68k_context *context = (m68k_context *)vcontext;
	m68k_options *opts = context->options;
	uint32_t written = m68k_canonical_address(opts, address);
	uint32_t start;
	if (!instruction_start(opts, written, &start)) {
		return context;
	}
	while (written - start <= 9) {
		patch_instruction(opts, start);
		uint32_t before;
		if (!instruction_start(opts, start - 2, &before) || before >= start) {
			break;
		}
		start = before;
	}
	return context;
}

void m68k_invalidate_code_range(m68k_context *context, uint32_t start, uint32_t end)
{
	m68k_options *opts = context->options;
	if (end <= start) {
		return;
	}
	uint32_t first = m68k_canonical_address(opts, start < 8 ? 0 : start - 8);
	uint32_t last = m68k_canonical_address(opts, end - 1) + 1;
	for (uint32_t slot = first >> 8; slot <= ((last - 1) >> 8) && slot < M68K_NATIVE_SLOTS; slot++) {
		native_map_slot *s = opts->gen.native_code_map + slot;
		if (!s->base || !s->offsets) {
			continue;
		}
		uint32_t lo = slot == (first >> 8) ? (first & 0xFF) : 0;
		uint32_t hi = slot == ((last - 1) >> 8) ? ((last - 1) & 0xFF) + 1 : 256;
		for (uint32_t i = lo; i < hi; i++) {
			int32_t entry = s->offsets[i];
			if (entry != ENTRY_NONE && entry != ENTRY_INSIDE) {
				patch_for_retranslate(&opts->gen, s->base + entry, opts->retrans_stub);
			}
		}
	}
}

code_ptr m68k_retranslate_inst(uint32_t address, m68k_context *context)
{
	m68k_options *opts = context->options;
	code_info *code = &opts->gen.code;
	if (over_budget(opts)) {
		// An instruction boundary, and execution goes on at what this
		// returns: the one place where the old code can go.
		m68k_flush_code(context);
		translate_request(address, context, true);
		return get_native_address(opts, address);
	}
	size_t mark = code_used(opts);
	uint8_t *size_where = nullptr;
	int recorded = size_slot(opts, address, &size_where, false);
	code_ptr old = get_native_address(opts, address);
	m68kinst inst;
	decode_at(context, address & 0xFFFFFF, &inst);

	bool in_slot = recorded == M68K_SLOT_SIZE && old;
	code_info saved = *code;
	code_ptr slot;
	if (in_slot) {
		slot = old;
	} else {
		check_alloc_code(code, M68K_SLOT_SIZE + 8);
		slot = code->cur;
		saved = *code;
		saved.cur = slot + M68K_SLOT_SIZE;
	}
	// Translate inside the slot; the room left for the closing jump is kept
	// out of reach of the translator.
	code->cur = slot;
	code->last = slot + M68K_SLOT_SIZE - 5;
	code->stack_off = 0;
	translate_m68k(context, &inst);
	bool terminal = m68k_is_terminal(&inst) || (address & 1);
	if (!terminal) {
		code->last = slot + M68K_SLOT_SIZE;
		jump_m68k_abs(opts, address + inst.bytes);
	}
	if (code->cur < slot || code->cur > slot + M68K_SLOT_SIZE) {
		char text[M68K_DISASM_MAX];
		m68k_disasm(&inst, text);
		fatal_error("M68K: the translation of %X (%s) does not fit its %d-byte slot\n", address, text,
		            M68K_SLOT_SIZE);
	}
	*code = saved;
	map_native_address(context, address, slot, inst.bytes, M68K_SLOT_SIZE);
	if (old && old != slot) {
		// Code that still jumps to the old translation arrives in the slot.
		code_info patch = {old, old + 32, 0};
		jmp(&patch, slot);
	}
	resolve_deferred(context, mark);
	return slot;
}

// ---- instruction register -------------------------------------------------------------

uint16_t m68k_get_ir(m68k_context *context)
{
	m68k_options *opts = context->options;
	uint32_t start;
	if (!instruction_start(opts, context->last_prefetch_address - 2, &start)) {
		start = context->last_prefetch_address - 2;
	}
	uint8_t *ptr = get_native_pointer(start & ~1u, context->mem_pointers, &opts->gen);
	if (!ptr) {
		fprintf(stderr, "M68K: Failed to calculate value of IR. Last prefetch address: %X\n",
		        context->last_prefetch_address);
		return 0xFFFF;
	}
	uint16_t word;
	memcpy(&word, ptr, sizeof(word));
	return word;
}

// ---- context ---------------------------------------------------------------------------

m68k_context *init_68k_context(m68k_options *opts, m68k_reset_handler reset_handler)
{
	size_t bitmap = code_flag_bytes(opts);
	m68k_context *context = (m68k_context *)calloc(1, sizeof(m68k_context) + bitmap);
	if (!context) {
		fatal_error("Failed to allocate a 68000 context\n");
	}
	context->options = opts;
	context->int_cycle = 0xFFFFFFFF;
	context->status = 0x27;
	context->reset_handler = reset_handler;
	context->int_pending = M68K_INT_NONE;
	return context;
}

void m68k_options_free(m68k_options *opts)
{
	if (!opts) {
		return;
	}
	if (opts->gen.native_code_map) {
		free_native_map(opts);
		free(opts->gen.native_code_map);
	}
	if (opts->gen.ram_inst_sizes) {
		free_size_tables(opts);
		free(opts->gen.ram_inst_sizes);
	}
	free_deferred(opts);
	free(opts->big_movem);
	// The generated code goes back to the process's code memory: without
	// this every machine built and freed kept its blocks for good, and after
	// some hundreds of loads no block was left within reach of the program.
	free_code_info(&opts->gen.code);
	free_code_info(&opts->extra_code);
	free_code_info(&opts->routine_code);
	free(opts);
}

void m68k_options_release(void *opts)
{
	m68k_options_free((m68k_options *)opts);
}

void start_68k_context(m68k_context *context, uint32_t address)
{
	code_ptr native = get_native_address_trans(context, address);
	context->options->enter_code(native, context);
}

void resume_68k(m68k_context *context)
{
	code_ptr resume = context->resume_pc;
	if (!context->stack_storage_count) {
		context->resume_pc = nullptr;
	}
	context->should_return = 0;
	context->options->enter_code(resume, context);
}

void m68k_reset(m68k_context *context)
{
	m68k_options *opts = context->options;
	uint8_t *vectors = get_native_pointer(0, context->mem_pointers, &opts->gen);
	uint8_t *pc_vector = get_native_pointer(4, context->mem_pointers, &opts->gen);
	if (!vectors || !pc_vector) {
		fatal_error("M68K: the reset vectors at address 0 are not in directly readable memory\n");
	}
	if (!(context->status & 0x20)) {
		context->aregs[8] = context->aregs[7];
	}
	context->stack_storage_count = 0;
	context->status = 0x27;
	context->resume_pc = nullptr;
	uint16_t words[4];
	memcpy(words, vectors, 4);
	memcpy(words + 2, pc_vector, 4);
	context->aregs[7] = ((uint32_t)words[0] << 16) | words[1];
	uint32_t pc = ((uint32_t)words[2] << 16) | words[3];
	opts->sync_components(context, pc);
	start_68k_context(context, pc);
}

// ---- STOP ----------------------------------------------------------------------------------

// Inside the wait of a STOP the host stack holds enter_code's own return and
// the call's alignment, nothing else: the resume point and the depth tell
// the place, and the stack can be made again from them.
uint32_t m68k_stopped_at(m68k_context const *context)
{
	m68k_options const *opts = context->options;
	uint8_t count = context->stack_storage_count;
	if (context->resume_pc != opts->stop_after_sync || count != opts->stop_below + 1
	    || context->stack_storage[count - 1] != (uint64_t)opts->enter_return) {
		return M68K_NOT_STOPPED;
	}
	return context->stop_address;
}

void m68k_resume_stopped(m68k_context *context, uint32_t address)
{
	m68k_options const *opts = context->options;
	memset(context->stack_storage, 0, opts->stop_below * sizeof(uint64_t));
	context->stack_storage[opts->stop_below] = (uint64_t)opts->enter_return;
	context->stack_storage_count = opts->stop_below + 1;
	context->resume_pc = opts->stop_after_sync;
	context->stop_address = address & 0xFFFFFF;
	context->scratch1_save = context->scratch2_save = 0;
}

void m68k_halt(m68k_context *context)
{
	context->resume_pc = context->options->halt;
	context->stack_storage_count = 0;
}

// ---- save state --------------------------------------------------------------------------

void m68k_serialize(m68k_context *context, uint32_t pc, serialize_buffer *buf)
{
	for (int i = 0; i < 8; i++) {
		save_int32(buf, context->dregs[i]);
	}
	for (int i = 0; i < 9; i++) {
		save_int32(buf, context->aregs[i]);
	}
	save_int32(buf, pc);
	uint16_t sr = (uint16_t)(context->status << 8);
	for (int flag = 0; flag < 5; flag++) {
		sr |= (uint16_t)((context->flags[flag] & 1) << flag);
	}
	save_int16(buf, sr);
	save_int32(buf, context->current_cycle);
	save_int32(buf, context->int_cycle);
	save_int8(buf, (uint8_t)context->int_num);
	save_int8(buf, context->int_pending);
	save_int8(buf, context->trace_pending);
}

void m68k_deserialize(deserialize_buffer *buf, void *vcontext)
{
	m68k_context *context = (m68k_context *)vcontext;
	for (int i = 0; i < 8; i++) {
		context->dregs[i] = load_int32(buf);
	}
	for (int i = 0; i < 9; i++) {
		context->aregs[i] = load_int32(buf);
	}
	context->last_prefetch_address = load_int32(buf);
	uint16_t sr = load_int16(buf);
	context->status = (uint8_t)(sr >> 8) & M68K_STATUS_BITS;
	for (int flag = 0; flag < 5; flag++) {
		context->flags[flag] = (sr >> flag) & 1;
	}
	context->current_cycle = load_int32(buf);
	context->int_cycle = load_int32(buf);
	context->int_num = load_int8(buf);
	context->int_pending = load_int8(buf);
	context->trace_pending = load_int8(buf);
	context->stack_storage_count = 0;
	// A level beyond 7 would take its vector from past the autovectors.
	uint8_t latch = context->int_pending;
	if (!buf->short_read && context->int_num > 7) {
		state_value_refused(buf, "a 68000 interrupt level", context->int_num);
	} else if (!buf->short_read && latch > 7 && latch != M68K_INT_NONE && latch != M68K_INT_SR_CHANGED) {
		state_value_refused(buf, "a 68000 interrupt latch", latch);
	}
}

// Only the program counter is checked. A state is taken at an instruction
// boundary, so an odd one, or one outside memory the 68000 can run, is only
// ever in a damaged state, and running it would freeze the machine. Any
// stack pointer is one a program can set (MOVE to A7 in supervisor mode),
// and the core copes with each when it runs: an odd stack halts the 68000
// at the next exception, a frame pushed to ROM is dropped, as on the
// hardware.
bool m68k_state_refused(deserialize_buffer *buf, m68k_context *context, uint32_t pc, char const *cpu)
{
	if (buf->trusted) {
		return false;
	}
	char what[96];
	pc &= 0xFFFFFF;
	if (pc & 1) {
		snprintf(what, sizeof(what), "an odd %s program counter", cpu);
		return state_value_refused(buf, what, pc);
	}
	if (!m68k_pc_runnable(context, pc)) {
		snprintf(what, sizeof(what), "a %s program counter outside memory it can run", cpu);
		return state_value_refused(buf, what, pc);
	}
	return false;
}

bool m68k_pc_runnable(m68k_context const *context, uint32_t pc)
{
	pc &= 0xFFFFFF;
	memmap_chunk const *code = find_map_chunk(pc, &context->options->gen, 0, nullptr);
	return !(pc & 1) && code && (code->flags & (MMAP_READ | MMAP_READ_CODE));
}

// ---- breakpoints ----------------------------------------------------------------------------

void m68k_breakpoint_patch(m68k_context *context, uint32_t address, code_ptr native)
{
	m68k_options *opts = context->options;
	if (!native) {
		native = get_native_address(opts, address);
	}
	if (!native || *native != opts->prologue_start) {
		return;
	}
	code_info patch = {native, native + 32, 0};
	mov_ir(&patch, (int32_t)address, (uint8_t)opts->gen.scratch1, SZ_D);
	call_noalign(&patch, opts->bp_stub);
}

m68k_context *m68k_bp_dispatcher(m68k_context *context, uint32_t address)
{
	for (uint32_t i = 0; i < context->num_breakpoints; i++) {
		if (context->breakpoints[i].address == address && context->breakpoints[i].handler) {
			context->breakpoints[i].handler(context, address);
			return context;
		}
	}
	warning("Spurious breakpoing at %X\n", address);
	remove_breakpoint(context, address);
	return context;
}

void remove_breakpoint(m68k_context *context, uint32_t address)
{
	for (uint32_t i = 0; i < context->num_breakpoints; i++) {
		if (context->breakpoints[i].address == address) {
			context->breakpoints[i] = context->breakpoints[context->num_breakpoints - 1];
			context->num_breakpoints--;
			break;
		}
	}
	m68k_options *opts = context->options;
	code_ptr native = get_native_address(opts, address);
	// A breakpoint patch is an address load followed by a call of bp_stub.
	if (native && is_mov_ir(native) && native[opts->bp_patch_len - 5] == 0xE8) {
		// Write a normal cycle check back over the patch.
		code_info saved = opts->gen.code;
		opts->gen.code = {native, native + 64, 0};
		check_cycles_int(&opts->gen, address);
		opts->gen.code = saved;
	}
}
