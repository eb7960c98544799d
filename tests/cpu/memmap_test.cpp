// Memory maps: the C-side accessors over one table of row kinds, and the
// generated access functions (C-callable and translated-code forms) held to
// the same answers and cycle charges on that table, plus the code-page test,
// alignment, the cycle-limit call, burst reads and a 16-bit-address CPU.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/backend.h"

namespace {

struct test_ctx {
	uint32_t cycles;          // counter of the context-counter form
	uint32_t limit;
	void    *mem_pointers[4];
	uint32_t watch[2];
	uint32_t limit_hits;
	uint8_t  ram_flags[64];   // code-page bitmap
};

std::vector<std::string> events;

void note(char const *fmt, uint32_t a, uint32_t v = 0)
{
	char buf[64];
	snprintf(buf, sizeof(buf), fmt, a, v);
	events.push_back(buf);
}

// Handlers record the access and add 5 wait cycles through the context.
uint16_t h_r16(uint32_t a, void *c) { note("r16 %X", a); ((test_ctx *)c)->cycles += 5; return (uint16_t)(0xA000 ^ a); }
uint8_t  h_r8(uint32_t a, void *c) { note("r8 %X", a); ((test_ctx *)c)->cycles += 5; return (uint8_t)(0x5A ^ a); }
void    *h_w16(uint32_t a, void *c, uint16_t v) { note("w16 %X=%X", a, v); ((test_ctx *)c)->cycles += 5; return c; }
void    *h_w8(uint32_t a, void *c, uint8_t v) { note("w8 %X=%X", a, v); ((test_ctx *)c)->cycles += 5; return c; }
void    *h_code(uint32_t a, void *c) { note("code %X", a); return c; }

uint8_t rom[0x10000], odd_buf[0x8000], even_buf[0x8000], aux_buf[0x100], shifted_buf[0x200];
uint8_t bank0[0x8000], bank1[0x8000], bank2[0x8000], wonly[0x100], swapped[0x100], wram[0x10000];
uint8_t *low_ram;  // mapped below 2 GiB: the disp32 form of direct rows

enum { R_ROM, R_RAM, R_ODD, R_EVEN, R_HANDLERS, R_HSHIFT, R_DSHIFT, R_FUNCNULL, R_AUX, R_BARE, R_WONLY, R_SWAP, R_WRAM, NUM_ROWS };
memmap_chunk map[NUM_ROWS];

void build_map()
{
	if (!low_ram) {
		low_ram = (uint8_t *)mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
		ASSERT_NE(low_ram, MAP_FAILED);
	}
	//        start     end        mask    aux   shift idx flags                                         buffer       r16    w16    r8    w8    rc wc bc
	map[R_ROM]      = {0x000000, 0x010000, 0xFFFF, 0,    0,  0, MMAP_READ | MMAP_CODE,                  rom,         nullptr, nullptr, nullptr, nullptr, 1, 0, 4};
	map[R_RAM]      = {0x200000, 0x204000, 0x0FFF, 0,    0,  0, MMAP_READ | MMAP_WRITE,                 low_ram,     nullptr, nullptr, nullptr, nullptr, 0, 2, 0};
	map[R_ODD]      = {0x300000, 0x310000, 0xFFFF, 0,    0,  0, MMAP_READ | MMAP_WRITE | MMAP_ONLY_ODD, odd_buf,     nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	map[R_EVEN]     = {0x310000, 0x320000, 0xFFFF, 0,    0,  0, MMAP_READ | MMAP_WRITE | MMAP_ONLY_EVEN, even_buf,   nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	map[R_HANDLERS] = {0x400000, 0x400100, 0xFF,   0,    0,  0, 0,                                      nullptr,     h_r16, h_w16, h_r8, h_w8, 3, 3, 0};
	map[R_HSHIFT]   = {0x400100, 0x400200, 0xFF,   0,   -1,  0, 0,                                      nullptr,     h_r16, h_w16, h_r8, h_w8, 0, 0, 0};
	map[R_DSHIFT]   = {0x400200, 0x400300, 0xFF,   0,    1,  0, MMAP_READ | MMAP_WRITE,                 shifted_buf, nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	map[R_FUNCNULL] = {0x500000, 0x508000, 0x7FFF, 0,    0,  0, MMAP_READ | MMAP_WRITE | MMAP_PTR_IDX | MMAP_FUNC_NULL, nullptr, h_r16, h_w16, h_r8, h_w8, 0, 0, 0};
	map[R_AUX]      = {0x508000, 0x510000, 0x7FFF, 0xFF, 0,  1, MMAP_READ | MMAP_WRITE | MMAP_PTR_IDX | MMAP_AUX_BUFF, aux_buf, nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	map[R_BARE]     = {0x510000, 0x518000, 0x7FFF, 0,    0,  2, MMAP_READ | MMAP_WRITE | MMAP_PTR_IDX,  nullptr,     nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	map[R_WONLY]    = {0x600000, 0x600100, 0xFF,   0,    0,  0, MMAP_WRITE,                             wonly,       nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	map[R_SWAP]     = {0x700000, 0x700100, 0xFF,   0,    0,  0, MMAP_READ | MMAP_WRITE | MMAP_BYTESWAP, swapped,     nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	map[R_WRAM]     = {0xE00000, 0x1000000, 0xFFFF, 0,   0,  0, MMAP_READ | MMAP_WRITE | MMAP_CODE,     wram,        nullptr, nullptr, nullptr, nullptr, 2, 2, 0};
}

struct buffer_ref { uint8_t *p; size_t n; };

std::vector<buffer_ref> all_buffers()
{
	return {{rom, sizeof(rom)}, {low_ram, 0x1000}, {odd_buf, sizeof(odd_buf)}, {even_buf, sizeof(even_buf)},
	        {aux_buf, sizeof(aux_buf)}, {shifted_buf, sizeof(shifted_buf)}, {bank0, sizeof(bank0)},
	        {bank1, sizeof(bank1)}, {bank2, sizeof(bank2)}, {wonly, sizeof(wonly)}, {swapped, sizeof(swapped)},
	        {wram, sizeof(wram)}};
}

// Every buffer back to its known pattern.
void fill_buffers()
{
	static std::vector<uint8_t> pristine;
	if (pristine.empty()) {
		int seed = 1;
		for (auto const &b : all_buffers()) {
			for (size_t i = 0; i < b.n; i++) {
				pristine.push_back((uint8_t)(i * 7 + seed * 31 + (i >> 8)));
			}
			seed++;
		}
	}
	size_t at = 0;
	for (auto const &b : all_buffers()) {
		memcpy(b.p, pristine.data() + at, b.n);
		at += b.n;
	}
}

std::vector<uint8_t> snapshot()
{
	std::vector<uint8_t> s;
	for (auto const &b : all_buffers()) {
		s.insert(s.end(), b.p, b.p + b.n);
	}
	return s;
}

// Options of a 68000-like CPU: 24-bit addresses, byte swap, divider 7.
void base_opts(cpu_options *opts, uint8_t byte_swap)
{
	memset(opts, 0, sizeof(*opts));
	opts->memmap = map;
	opts->memmap_chunks = NUM_ROWS;
	opts->address_mask = 0xFFFFFF;
	opts->max_address = 0x1000000;
	opts->bus_cycles = 4;
	opts->clock_divider = 7;
	opts->address_size = SZ_D;
	opts->byte_swap = byte_swap;
	opts->mem_ptr_off = offsetof(test_ctx, mem_pointers);
	opts->cycles_off = offsetof(test_ctx, cycles);
	opts->ram_flags_off = offsetof(test_ctx, ram_flags);
	opts->ram_flags_shift = 11;
	opts->watch_off = offsetof(test_ctx, watch);
	opts->handle_code_write = h_code;
}

// C-callable form: the counter lives in the context.
struct c_funs {
	cpu_options opts;
	read_16_fun r16;
	read_8_fun r8;
	write_16_fun w16;
	write_8_fun w8;
	burst_read_fun burst;
};

void make_c_funs(c_funs *f, uint8_t byte_swap)
{
	base_opts(&f->opts, byte_swap);
	f->opts.cycles = -1;
	f->opts.limit = -1;
	init_code_info(&f->opts.code);
	f->r16 = (read_16_fun)gen_mem_fun(&f->opts, map, NUM_ROWS, MEM_READ_16, nullptr, 1);
	f->r8 = (read_8_fun)gen_mem_fun(&f->opts, map, NUM_ROWS, MEM_READ_8, nullptr, 1);
	f->w16 = (write_16_fun)gen_mem_fun(&f->opts, map, NUM_ROWS, MEM_WRITE_16, nullptr, 1);
	f->w8 = (write_8_fun)gen_mem_fun(&f->opts, map, NUM_ROWS, MEM_WRITE_8, nullptr, 1);
	f->burst = (burst_read_fun)gen_burst_read(&f->opts, map, NUM_ROWS);
}

// Translated-code form with the 68000's register assignment, entered from C
// through a trampoline that plays translated code.
typedef uint32_t (*tramp_fn)(test_ctx *ctx, uint32_t address, uint32_t value, code_ptr fn);

struct t_funs {
	cpu_options opts;
	code_ptr fn[4];
	tramp_fn read_tramp, write_tramp;
	code_ptr align_read, align_write;
};

enum { T_CONTEXT = RSI, T_CYCLES = RAX, T_LIMIT = RBP, T_SCRATCH1 = RCX, T_SCRATCH2 = RDI };

code_ptr tramp_target;

tramp_fn make_tramp(code_info *code, bool write, int8_t cycles, int8_t limit, uint8_t s1, uint8_t s2)
{
	code_ptr start = code->cur;
	code->stack_off = 0;
	save_callee_save_regs(code);
	// RBX, R12 and R15 are no register of either test CPU.
	mov_ir(code, (int64_t)(uintptr_t)&tramp_target, RAX, SZ_Q);
	mov_rrind(code, RCX, RAX, SZ_Q);
	mov_rr(code, RDI, RBX, SZ_Q);
	mov_rr(code, RSI, R12, SZ_Q);
	mov_rr(code, RDX, R15, SZ_Q);
	mov_rr(code, RBX, T_CONTEXT, SZ_Q);
	mov_rdispr(code, T_CONTEXT, offsetof(test_ctx, cycles), cycles, SZ_D);
	if (limit >= 0) {
		mov_rdispr(code, T_CONTEXT, offsetof(test_ctx, limit), limit, SZ_D);
	}
	if (write) {
		mov_rr(code, R12, s2, SZ_D);
		mov_rr(code, R15, s1, SZ_D);
	} else {
		mov_rr(code, R12, s1, SZ_D);
	}
	mov_ir(code, (int64_t)(uintptr_t)&tramp_target, RDX, SZ_Q);
	mov_rindr(code, RDX, RDX, SZ_Q);
	call_r(code, RDX);
	mov_rrdisp(code, cycles, T_CONTEXT, offsetof(test_ctx, cycles), SZ_D);
	mov_rr(code, s1, RAX, SZ_D);
	restore_callee_save_regs(code);
	retn(code);
	return (tramp_fn)start;
}

void make_t_funs(t_funs *f, uint8_t byte_swap, uint8_t align_mask)
{
	base_opts(&f->opts, byte_swap);
	cpu_options *o = &f->opts;
	o->context_reg = T_CONTEXT;
	o->cycles = T_CYCLES;
	o->limit = T_LIMIT;
	o->scratch1 = T_SCRATCH1;
	o->scratch2 = T_SCRATCH2;
	o->align_error_mask = align_mask;
	init_code_info(&o->code);
	code_info *code = &o->code;
	o->save_context = code->cur;
	mov_rrdisp(code, T_CYCLES, T_CONTEXT, offsetof(test_ctx, cycles), SZ_D);
	retn(code);
	o->load_context = code->cur;
	mov_rdispr(code, T_CONTEXT, offsetof(test_ctx, cycles), T_CYCLES, SZ_D);
	mov_rdispr(code, T_CONTEXT, offsetof(test_ctx, limit), T_LIMIT, SZ_D);
	retn(code);
	o->handle_cycle_limit = code->cur;
	add_irdisp(code, 1, T_CONTEXT, offsetof(test_ctx, limit_hits), SZ_D);
	retn(code);
	// Alignment handlers are jumped to from inside the access: they return
	// to the access's caller with a marker value.
	f->align_read = o->handle_align_error_read = code->cur;
	mov_ir(code, 0xA1A1, T_SCRATCH1, SZ_D);
	retn(code);
	f->align_write = o->handle_align_error_write = code->cur;
	mov_ir(code, 0xA2A2, T_SCRATCH1, SZ_D);
	retn(code);
	for (int t = 0; t < 4; t++) {
		f->fn[t] = gen_mem_fun(o, map, NUM_ROWS, t, nullptr, 0);
	}
	f->read_tramp = make_tramp(code, false, T_CYCLES, T_LIMIT, T_SCRATCH1, T_SCRATCH2);
	f->write_tramp = make_tramp(code, true, T_CYCLES, T_LIMIT, T_SCRATCH1, T_SCRATCH2);
}

// Boundary addresses of every row, the top of the space, a miss and an
// address above the CPU's address mask.
std::vector<uint32_t> probe_addresses()
{
	std::vector<uint32_t> a;
	for (auto const &row : map) {
		uint32_t top = row.end > 0xFFFFFF ? 0xFFFFFF : row.end;
		for (uint32_t x : {row.start, row.start + 1, row.start + 0x42, row.start + 0x43, top - 1, top - 2, top, top + 1}) {
			a.push_back(x & 0xFFFFFF);
		}
	}
	for (uint32_t x : {0xFFFFFFu, 0xFFFFFEu, 0x100000u, 0x100001u, 0x1200043u, 0xFF200042u}) {
		a.push_back(x);
	}
	return a;
}

// Cycles a generated access charges: bus plus row cycles, times the divider,
// plus 5 per handler call.
uint32_t expected_cycles(cpu_options const *opts, uint32_t address, bool write, size_t handler_calls)
{
	memmap_chunk const *row = find_map_chunk(address, opts, 0, nullptr);
	uint32_t c = opts->bus_cycles;
	if (row) {
		c += write ? row->write_cycles : row->read_cycles;
	}
	return c * opts->clock_divider + 5 * (uint32_t)handler_calls;
}

struct bank_state { bool b0, b1, b2; };

void set_banks(test_ctx *ctx, bank_state s)
{
	ctx->mem_pointers[0] = s.b0 ? bank0 : nullptr;
	ctx->mem_pointers[1] = s.b1 ? bank1 : nullptr;
	ctx->mem_pointers[2] = s.b2 ? bank2 : nullptr;
	ctx->mem_pointers[3] = nullptr;
}

}  // namespace

// ---- C-side accessors -------------------------------------------------------

TEST(MemoryMap, ChunkSizesAndCodeLayout)
{
	build_map();
	cpu_options opts;
	base_opts(&opts, 1);
	EXPECT_EQ(chunk_size(&opts, &map[R_RAM]), 0x1000u);   // mirrored: counts once
	memmap_chunk full = {0, 0x400000, 0xFFFFFF, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	EXPECT_EQ(chunk_size(&opts, &full), 0x400000u);
	// Code rows of 0x1FF00 and 0x60100 bytes with 2 KB pages count as
	// 0x20000 and 0x64000 in the code-RAM layout.
	memmap_chunk code_map[] = {
		{0x000000, 0x01FF00, 0xFFFFFF, 0, 0, 0, MMAP_READ | MMAP_CODE, rom, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
		{0x100000, 0x100100, 0xFFFFFF, 0, 0, 0, MMAP_READ, rom, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
		{0x200000, 0x260100, 0xFFFFFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, rom, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
		{0x300000, 0x300800, 0xFFFFFF, 0, 0, 0, MMAP_READ | MMAP_CODE, rom, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	};
	opts.memmap = code_map;
	opts.memmap_chunks = 4;
	uint32_t sum = 99;
	EXPECT_EQ(find_map_chunk(0x200010, &opts, MMAP_CODE, &sum), &code_map[2]);
	EXPECT_EQ(sum, 0x20000u);
	EXPECT_EQ(find_map_chunk(0x300000, &opts, MMAP_CODE, &sum), &code_map[3]);
	EXPECT_EQ(sum, 0x84000u);
	EXPECT_EQ(ram_size(&opts), 0x88000u);
	// Plain flag sums are not rounded; a miss sums every qualifying row.
	EXPECT_EQ(find_map_chunk(0x300000, &opts, MMAP_READ, &sum), &code_map[3]);
	EXPECT_EQ(sum, 0x1FF00u + 0x100u + 0x60100u);
	EXPECT_EQ(find_map_chunk(0x400000, &opts, MMAP_CODE, &sum), nullptr);
	EXPECT_EQ(sum, 0x88000u);
}

TEST(MemoryMap, CSideAccessors)
{
	build_map();
	fill_buffers();
	cpu_options opts;
	base_opts(&opts, 1);
	test_ctx ctx = {};
	set_banks(&ctx, {true, false, false});
	void **mp = ctx.mem_pointers;
	events.clear();
	// First match, address mask, miss.
	EXPECT_EQ(find_map_chunk(0x1E00010, &opts, 0, nullptr), &map[R_WRAM]);
	EXPECT_EQ(find_map_chunk(0x100000, &opts, 0, nullptr), nullptr);
	EXPECT_EQ(read_word(0x100000, mp, &opts, &ctx), 0xFFFF);
	EXPECT_EQ(read_byte(0x100001, mp, &opts, &ctx), 0xFF);
	// Host-order words; byte swap reads offset ^ 1.
	uint16_t w;
	memcpy(&w, wram, 2);
	EXPECT_EQ(read_word(0xFF0000, mp, &opts, &ctx), w);
	EXPECT_EQ(read_byte(0xFF0000, mp, &opts, &ctx), wram[1]);
	write_byte(0xFF0001, 0x99, mp, &opts, &ctx);
	EXPECT_EQ(wram[0], 0x99);
	// Mirrored row repeats every mask + 1 bytes.
	EXPECT_EQ(read_word(0x203010, mp, &opts, &ctx), read_word(0x200010, mp, &opts, &ctx));
	// Odd/even-only rows.
	EXPECT_EQ(read_word(0x310010, mp, &opts, &ctx), (even_buf[8] << 8) | 0xFF);
	EXPECT_EQ(read_byte(0x310011, mp, &opts, &ctx), 0xFF);
	EXPECT_EQ(read_byte(0x310010, mp, &opts, &ctx), even_buf[8]);
	EXPECT_EQ(read_word(0x300010, mp, &opts, &ctx), 0xFF00 | odd_buf[8]);
	EXPECT_EQ(read_byte(0x300010, mp, &opts, &ctx), 0xFF);
	write_byte(0x300011, 0x12, mp, &opts, &ctx);
	write_byte(0x300012, 0x34, mp, &opts, &ctx);    // missing half: dropped
	EXPECT_EQ(odd_buf[8], 0x12);
	EXPECT_EQ(odd_buf[9], (uint8_t)(9 * 7 + 3 * 31));
	// One-lane buffers are half the row's span: no pointer at any offset,
	// the last address pair included.
	EXPECT_EQ(get_native_pointer(0x30FFFE, mp, &opts), nullptr);
	EXPECT_EQ(get_native_pointer(0x310000, mp, &opts), nullptr);
	// Handlers see the row offset; a shift keeps the byte lane bit.
	events.clear();
	EXPECT_EQ(read_word(0x400042, mp, &opts, &ctx), 0xA042);
	EXPECT_EQ(read_byte(0x400143, mp, &opts, &ctx), (uint8_t)(0x5A ^ 0x21));
	write_byte(0x400142, 0x77, mp, &opts, &ctx);
	EXPECT_EQ(events, (std::vector<std::string>{"r16 42", "r8 21", "w8 21=77"}));
	EXPECT_EQ(ctx.cycles, 15u) << "handlers may charge wait states through the context";
	// Direct row with a left shift: words at offset << 1, bytes keep bit 0.
	EXPECT_EQ(read_byte(0x400211, mp, &opts, &ctx), shifted_buf[0x21 ^ 1]);
	// MMAP_FUNC_NULL: buffer when the bank pointer is set, handlers when null.
	events.clear();
	write_byte(0x500003, 0x44, mp, &opts, &ctx);
	EXPECT_EQ(bank0[2], 0x44);
	EXPECT_TRUE(events.empty());
	mp[0] = nullptr;
	write_byte(0x500003, 0x45, mp, &opts, &ctx);
	EXPECT_EQ(events, (std::vector<std::string>{"w8 3=45"}));
	// MMAP_AUX_BUFF: native pointer from the aux buffer, accesses open bus.
	EXPECT_EQ(get_native_pointer(0x508123, mp, &opts), aux_buf + 0x23);
	EXPECT_EQ(read_word(0x508122, mp, &opts, &ctx), 0xFFFF);
	// A bare pointer-indexed row with a null pointer is unmapped.
	EXPECT_EQ(read_byte(0x510000, mp, &opts, &ctx), 0xFF);
	EXPECT_EQ(get_native_pointer(0x510000, mp, &opts), nullptr);
	EXPECT_EQ(get_native_pointer(0x510000, nullptr, &opts), nullptr);
	// Write-only row: no native pointer, reads are open bus, writes land.
	EXPECT_EQ(get_native_pointer(0x600010, mp, &opts), nullptr);
	EXPECT_EQ(read_byte(0x600010, mp, &opts, &ctx), 0xFF);
	write_byte(0x600010, 0x5C, mp, &opts, &ctx);
	EXPECT_EQ(wonly[0x11], 0x5C);
	EXPECT_EQ(get_native_pointer(0x010000, mp, &opts), nullptr);
	EXPECT_EQ(get_native_pointer(0x00FFFF, mp, &opts), rom + 0xFFFF);
	// MMAP_BYTESWAP on a CPU without byte swap.
	opts.byte_swap = 0;
	EXPECT_EQ(read_byte(0x700010, mp, &opts, &ctx), swapped[0x11]);
	EXPECT_EQ(read_byte(0xFF0010, mp, &opts, &ctx), wram[0x10]);
}

TEST(MemoryMap, CatchAllRowEndsBelowTop)
{
	memmap_chunk catch_all[] = {
		{0x000000, 0x000100, 0xFFFFFF, 0, 0, 0, MMAP_READ, rom, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
		{0x000000, 0xFFFFFF, 0xFFFFFF, 0, 0, 0, 0, nullptr, h_r16, h_w16, h_r8, h_w8, 0, 0, 0},
	};
	cpu_options opts;
	base_opts(&opts, 1);
	opts.memmap = catch_all;
	opts.memmap_chunks = 2;
	test_ctx ctx = {};
	events.clear();
	EXPECT_EQ(read_word(0xFFFFFE, nullptr, &opts, &ctx), 0xA000 ^ 0xFFFE);
	EXPECT_EQ(read_byte(0xFFFFFF, nullptr, &opts, &ctx), 0xFF);
	EXPECT_EQ(events.size(), 1u);
	// The generated function agrees at both ends.
	init_code_info(&opts.code);
	opts.cycles = opts.limit = -1;
	auto r8 = (read_8_fun)gen_mem_fun(&opts, catch_all, 2, MEM_READ_8, nullptr, 1);
	EXPECT_EQ(r8(0xFFFFFF, &ctx), 0xFF);
	EXPECT_EQ(r8(0xFFFFFE, &ctx), (uint8_t)(0x5A ^ 0xFFFE));  // handlers see the unswapped offset
	free_code_info(&opts.code);
}

// ---- generated functions against the C side --------------------------------

// Every probe address x access type x bank state, under both byte-swap
// settings: the C-callable and the translated-code functions give the C
// side's values, touch the same memory, call the same handlers, and charge
// bus + row cycles (x divider) plus the handlers' own wait states.
TEST(MemoryMap, GeneratedFunctionsMatchCSide)
{
	build_map();
	std::vector<uint32_t> const addresses = probe_addresses();
	bank_state const banks[] = {{true, true, true}, {false, false, false}};
	for (uint8_t byte_swap : {1, 0}) {
		c_funs cf;
		make_c_funs(&cf, byte_swap);
		t_funs tf;
		make_t_funs(&tf, byte_swap, 0);
		cpu_options const *opts = &cf.opts;
		for (bank_state bs : banks) {
			for (uint32_t address : addresses) {
				SCOPED_TRACE(testing::Message() << "swap " << (int)byte_swap << " banks " << bs.b0 << " address 0x" << std::hex << address);
				test_ctx ctx = {};
				set_banks(&ctx, bs);
				ctx.limit = 0xFFFFFFFF;
				void **mp = ctx.mem_pointers;
				fill_buffers();
				// 16-bit reads (word accesses are even: the cores raise their
				// alignment errors before a map sees an odd one).
				std::vector<std::string> want_events;
				if (!(address & 1)) {
					events.clear();
					uint16_t want16 = read_word(address, mp, opts, &ctx);
					want_events = events;
					events.clear();
					ctx.cycles = 0;
					EXPECT_EQ(cf.r16(address, &ctx), want16);
					EXPECT_EQ(events, want_events);
					EXPECT_EQ(ctx.cycles, expected_cycles(opts, address, false, events.size()));
					events.clear();
					ctx.cycles = 1000;
					EXPECT_EQ((uint16_t)tf.read_tramp(&ctx, address, 0, tf.fn[MEM_READ_16]), want16);
					EXPECT_EQ(events, want_events);
					EXPECT_EQ(ctx.cycles, 1000 + expected_cycles(opts, address, false, events.size()));
				}
				// 8-bit reads.
				events.clear();
				uint8_t want8 = read_byte(address, mp, opts, &ctx);
				want_events = events;
				events.clear();
				ctx.cycles = 0;
				EXPECT_EQ(cf.r8(address, &ctx), want8);
				EXPECT_EQ(events, want_events);
				EXPECT_EQ(ctx.cycles, expected_cycles(opts, address, false, events.size()));
				events.clear();
				EXPECT_EQ((uint8_t)tf.read_tramp(&ctx, address, 0, tf.fn[MEM_READ_8]), want8);
				EXPECT_EQ(events, want_events);
				// 8-bit writes: same memory and handler calls afterwards.
				fill_buffers();
				events.clear();
				write_byte(address, 0xC3, mp, opts, &ctx);
				std::vector<uint8_t> want_mem = snapshot();
				want_events = events;
				fill_buffers();
				events.clear();
				ctx.cycles = 0;
				EXPECT_EQ(cf.w8(address, &ctx, 0xC3), &ctx);
				EXPECT_TRUE(snapshot() == want_mem);
				EXPECT_EQ(events, want_events);
				EXPECT_EQ(ctx.cycles, expected_cycles(opts, address, true, events.size()));
				fill_buffers();
				events.clear();
				ctx.cycles = 0;
				tf.write_tramp(&ctx, address, 0xC3, tf.fn[MEM_WRITE_8]);
				EXPECT_TRUE(snapshot() == want_mem);
				EXPECT_EQ(events, want_events);
				EXPECT_EQ(ctx.cycles, expected_cycles(opts, address, true, events.size()));
				// 16-bit writes (no C-side form): both generated forms agree,
				// and a direct word row reads the word back.
				if (address & 1) {
					continue;
				}
				fill_buffers();
				events.clear();
				EXPECT_EQ(cf.w16(address, &ctx, 0xBEEF), &ctx);
				want_mem = snapshot();
				want_events = events;
				memmap_chunk const *row = find_map_chunk(address, opts, 0, nullptr);
				bool direct_word = row && (row->flags & MMAP_READ) && (row->flags & MMAP_WRITE) &&
				                   get_native_pointer(address, mp, opts) && !(row->flags & (MMAP_ONLY_ODD | MMAP_ONLY_EVEN)) &&
				                   !(row->flags & MMAP_AUX_BUFF);
				if (direct_word) {
					EXPECT_EQ(read_word(address, mp, opts, &ctx), 0xBEEF);
				}
				fill_buffers();
				events.clear();
				tf.write_tramp(&ctx, address, 0xBEEF, tf.fn[MEM_WRITE_16]);
				EXPECT_TRUE(snapshot() == want_mem);
				EXPECT_EQ(events, want_events);
			}
		}
		free_code_info(&cf.opts.code);
		free_code_info(&tf.opts.code);
	}
}

// Lanes and byte order that other components rely on, spelled out.
TEST(MemoryMap, GeneratedLanesAndByteOrder)
{
	build_map();
	fill_buffers();
	c_funs cf;
	make_c_funs(&cf, 1);
	test_ctx ctx = {};
	set_banks(&ctx, {false, false, false});
	EXPECT_EQ(cf.r8(0x310011, &ctx), 0xFF);
	EXPECT_EQ(cf.r16(0x310010, &ctx), (even_buf[8] << 8) | 0xFF);
	cf.w16(0x310010, &ctx, 0xABCD);
	EXPECT_EQ(even_buf[8], 0xAB) << "a word write to an even-only row stores the high byte";
	cf.w16(0x300010, &ctx, 0xABCD);
	EXPECT_EQ(odd_buf[8], 0xCD);
	cf.w8(0xFF0001, &ctx, 0x11);
	EXPECT_EQ(wram[0], 0x11);
	cf.w16(0xFF0000, &ctx, 0x2233);
	uint16_t w;
	memcpy(&w, wram, 2);
	EXPECT_EQ(w, 0x2233);
	// Null bank pointers: aux row reads open bus and drops writes, the bare
	// row is unmapped, the function-on-null row calls its handlers.
	uint8_t aux_before = aux_buf[0x22];
	EXPECT_EQ(cf.r16(0x508022, &ctx), 0xFFFF);
	cf.w8(0x508022, &ctx, 0x01);
	EXPECT_EQ(aux_buf[0x22], aux_before);
	EXPECT_EQ(cf.r16(0x510000, &ctx), 0xFFFF);
	cf.w16(0x510000, &ctx, 0x1234);
	events.clear();
	EXPECT_EQ(cf.r16(0x500010, &ctx), 0xA010);
	EXPECT_EQ(events, (std::vector<std::string>{"r16 10"}));
	free_code_info(&cf.opts.code);
}

// The 16-byte burst read: buffers in host-order words become big-endian
// longs; handler, one-lane and shifted rows are read word by word; misses
// read ones.
TEST(MemoryMap, BurstRead)
{
	build_map();
	fill_buffers();
	c_funs cf;
	make_c_funs(&cf, 1);
	cpu_options *o = &cf.opts;
	test_ctx ctx = {};
	set_banks(&ctx, {true, false, false});
	alignas(16) uint32_t line[4];
	for (int i = 0; i < 16; i++) {
		rom[0x100 + i] = (uint8_t)i;
	}
	map[R_ROM].burst_cycles = 4;
	ctx.cycles = 0;
	cf.burst(0x100, &ctx, line);
	uint8_t const want[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
	EXPECT_EQ(memcmp(line, want, 16), 0);
	EXPECT_EQ(ctx.cycles, 4 * o->clock_divider);
	// Far (register) and near (displacement) buffers, bank pointers, and
	// rows whose buffers do not hold the bytes side by side: the last line
	// of each one-lane row (its buffer is half the row) and a shifted row.
	for (uint32_t address : {0x200020u, 0xFF0040u, 0x500100u, 0x30FFF0u, 0x31FFF0u, 0x400220u}) {
		cf.burst(address, &ctx, line);
		for (int i = 0; i < 4; i++) {
			uint32_t hi = read_word(address + 4 * i, ctx.mem_pointers, o, &ctx);
			uint32_t lo = read_word(address + 4 * i + 2, ctx.mem_pointers, o, &ctx);
			EXPECT_EQ(line[i], hi << 16 | lo) << std::hex << address << " long " << i;
		}
	}
	events.clear();
	cf.burst(0x400010, &ctx, line);
	EXPECT_EQ(events.size(), 8u);
	EXPECT_EQ(line[0], (uint32_t)(0xA010 << 16 | 0xA012));
	EXPECT_EQ(line[3], (uint32_t)(0xA01C << 16 | 0xA01E));
	ctx.mem_pointers[0] = nullptr;
	cf.burst(0x500000, &ctx, line);  // function on null: the handlers
	EXPECT_EQ(line[1], (uint32_t)(0xA004 << 16 | 0xA006));
	for (uint32_t address : {0x100000u, 0x510000u, 0x600000u}) {
		cf.burst(address, &ctx, line);
		EXPECT_EQ(line[0] & line[1] & line[2] & line[3], 0xFFFFFFFFu) << std::hex << address;
	}
	map[R_ROM].burst_cycles = 0;
	free_code_info(&cf.opts.code);
}

// ---- translated-code form specifics -----------------------------------------

namespace {

test_ctx other_ctx;

void *h_switch(uint32_t a, void *c, uint8_t v)
{
	note("switch %X=%X", a, v);
	other_ctx = *(test_ctx *)c;
	other_ctx.cycles += 100;
	return &other_ctx;
}

}  // namespace

TEST(MemoryMap, TranslatedWritesTestCodePages)
{
	build_map();
	fill_buffers();
	t_funs tf;
	make_t_funs(&tf, 1, 0);
	test_ctx ctx = {};
	ctx.limit = 0xFFFFFFFF;
	// The work RAM row follows the 64 KB ROM row in the code-RAM layout:
	// its pages start at bit 32 (64 KB / 2 KB), byte 4 of the bitmap.
	ctx.ram_flags[4 + 1] = 0x04;  // page 10 of work RAM: 0xFF5000-0xFF57FF
	events.clear();
	tf.write_tramp(&ctx, 0xFF4FFE, 0x1111, tf.fn[MEM_WRITE_16]);
	EXPECT_TRUE(events.empty());
	tf.write_tramp(&ctx, 0xFF5002, 0x2222, tf.fn[MEM_WRITE_16]);
	tf.write_tramp(&ctx, 0xE057FF, 0x33, tf.fn[MEM_WRITE_8]);  // a mirror reports the first mirror's address
	EXPECT_EQ(events, (std::vector<std::string>{"code E05002", "code E057FF"}));
	uint16_t w;
	memcpy(&w, wram + 0x5002, 2);
	EXPECT_EQ(w, 0x2222) << "the write lands before the code is invalidated";
	EXPECT_EQ(wram[0x57FE], 0x33);
	free_code_info(&tf.opts.code);
}

TEST(MemoryMap, TranslatedAlignmentLimitAndContextSwitch)
{
	build_map();
	fill_buffers();
	t_funs tf;
	make_t_funs(&tf, 1, 1);
	test_ctx ctx = {};
	ctx.limit = 0xFFFFFFFF;
	ctx.cycles = 10;
	// Odd word accesses go to the alignment handlers before any cycles.
	EXPECT_EQ(tf.read_tramp(&ctx, 0xFF0001, 0, tf.fn[MEM_READ_16]), 0xA1A1u);
	EXPECT_EQ(tf.write_tramp(&ctx, 0xFF0003, 0x1234, tf.fn[MEM_WRITE_16]), 0xA2A2u);
	EXPECT_EQ(ctx.cycles, 10u);
	EXPECT_NE(tf.read_tramp(&ctx, 0xFF0001, 0, tf.fn[MEM_READ_8]), 0xA1A1u);
	// The limit handler runs when the counter has reached the limit.
	ctx.cycles = 10;
	ctx.limit = 20;
	ctx.limit_hits = 0;
	tf.read_tramp(&ctx, 0xFF0000, 0, tf.fn[MEM_READ_16]);
	EXPECT_EQ(ctx.limit_hits, 0u);
	ctx.cycles = 20;
	tf.read_tramp(&ctx, 0xFF0000, 0, tf.fn[MEM_READ_16]);
	EXPECT_EQ(ctx.limit_hits, 1u);
	// The entry past the bus cycles charges only the row's own cycles.
	code_ptr after_inc = nullptr;
	gen_mem_fun(&tf.opts, map, NUM_ROWS, MEM_READ_8, &after_inc, 0);
	ASSERT_NE(after_inc, nullptr);
	ctx.cycles = 0;
	ctx.limit = 0xFFFFFFFF;
	EXPECT_EQ((uint8_t)tf.read_tramp(&ctx, 0xFF0001, 0, after_inc), wram[0]);
	EXPECT_EQ(ctx.cycles, 2u * 7);
	free_code_info(&tf.opts.code);

	// A write handler's returned context replaces the context register.
	memmap_chunk switching[] = {
		{0x000000, 0x1000000, 0xFFFFFF, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, h_switch, 0, 0, 0},
	};
	cpu_options o;
	base_opts(&o, 1);
	o.context_reg = T_CONTEXT;
	o.cycles = T_CYCLES;
	o.limit = T_LIMIT;
	o.scratch1 = T_SCRATCH1;
	o.scratch2 = T_SCRATCH2;
	o.memmap = switching;
	o.memmap_chunks = 1;
	init_code_info(&o.code);
	o.save_context = tf.opts.save_context;
	o.load_context = o.code.cur;
	mov_rdispr(&o.code, T_CONTEXT, offsetof(test_ctx, cycles), T_CYCLES, SZ_D);
	mov_rdispr(&o.code, T_CONTEXT, offsetof(test_ctx, limit), T_LIMIT, SZ_D);
	mov_rr(&o.code, T_CONTEXT, RDX, SZ_Q);  // hand the context out through scratch1's neighbour
	retn(&o.code);
	o.save_context = o.code.cur;
	mov_rrdisp(&o.code, T_CYCLES, T_CONTEXT, offsetof(test_ctx, cycles), SZ_D);
	retn(&o.code);
	o.handle_cycle_limit = o.save_context;
	code_ptr w8 = gen_mem_fun(&o, switching, 1, MEM_WRITE_8, nullptr, 0);
	tramp_fn wt = make_tramp(&o.code, true, T_CYCLES, T_LIMIT, T_SCRATCH1, T_SCRATCH2);
	ctx = {};
	ctx.limit = 0xFFFFFFFF;
	events.clear();
	wt(&ctx, 0x123456, 0x7E, w8);
	EXPECT_EQ(events, (std::vector<std::string>{"switch 123456=7E"}));
	// The trampoline stores the counter through the (new) context register.
	EXPECT_EQ(other_ctx.cycles, 100u + 4 * 7);
	free_code_info(&o.code);
}

// Rows whose blocks are too long for 8-bit skips get 32-bit ones; many rows
// with code-page writes and function-on-null handlers make such blocks.
TEST(MemoryMap, LongRowBlocksUseLongSkips)
{
	std::vector<memmap_chunk> big;
	std::vector<std::vector<uint8_t>> bufs(12, std::vector<uint8_t>(0x1000, 0));
	for (uint32_t i = 0; i < 12; i++) {
		uint16_t flags = MMAP_READ | MMAP_WRITE | MMAP_CODE | MMAP_PTR_IDX | MMAP_FUNC_NULL;
		big.push_back({i * 0x10000, i * 0x10000 + 0x1000, 0xFFF, 0, i % 2 ? 1 : 0, (uint16_t)(i % 4), flags,
		               nullptr, h_r16, h_w16, h_r8, h_w8, 1, 1, 0});
	}
	t_funs tf;
	base_opts(&tf.opts, 1);
	memcpy(map, big.data(), sizeof(memmap_chunk) * 12);  // keep base_opts' row count valid
	tf.opts.memmap = big.data();
	tf.opts.memmap_chunks = 12;
	cpu_options *o = &tf.opts;
	o->context_reg = T_CONTEXT;
	o->cycles = T_CYCLES;
	o->limit = T_LIMIT;
	o->scratch1 = T_SCRATCH1;
	o->scratch2 = T_SCRATCH2;
	init_code_info(&o->code);
	o->save_context = o->code.cur;
	mov_rrdisp(&o->code, T_CYCLES, T_CONTEXT, offsetof(test_ctx, cycles), SZ_D);
	retn(&o->code);
	o->load_context = o->code.cur;
	mov_rdispr(&o->code, T_CONTEXT, offsetof(test_ctx, cycles), T_CYCLES, SZ_D);
	mov_rdispr(&o->code, T_CONTEXT, offsetof(test_ctx, limit), T_LIMIT, SZ_D);
	retn(&o->code);
	o->handle_cycle_limit = o->save_context;
	code_ptr w16 = gen_mem_fun(o, big.data(), 12, MEM_WRITE_16, nullptr, 0);
	code_ptr r16 = gen_mem_fun(o, big.data(), 12, MEM_READ_16, nullptr, 0);
	tramp_fn rt = make_tramp(&o->code, false, T_CYCLES, T_LIMIT, T_SCRATCH1, T_SCRATCH2);
	tramp_fn wt = make_tramp(&o->code, true, T_CYCLES, T_LIMIT, T_SCRATCH1, T_SCRATCH2);
	test_ctx ctx = {};
	ctx.limit = 0xFFFFFFFF;
	for (int i = 0; i < 4; i++) {
		ctx.mem_pointers[i] = i == 3 ? nullptr : bufs[i].data();
	}
	for (uint32_t i = 0; i < 12; i++) {
		uint32_t address = i * 0x10000 + 0x246;
		events.clear();
		wt(&ctx, address, 0x1000 + i, w16);
		uint16_t got = (uint16_t)rt(&ctx, address, 0, r16);
		if (i % 4 == 3) {
			EXPECT_EQ(events.size(), 2u) << i;
			EXPECT_EQ(got, (uint16_t)(0xA000 ^ ((0x246 << (i % 2)) & 0xFFFF))) << i;
		} else {
			EXPECT_TRUE(events.empty()) << i;
			EXPECT_EQ(got, 0x1000 + i) << i;
		}
	}
	events.clear();
	EXPECT_EQ((uint16_t)rt(&ctx, 0x1000, 0, r16), 0xFFFF);
	EXPECT_TRUE(events.empty());
	free_code_info(&o->code);
	build_map();
}

// A 16-bit-address CPU (the Z80's settings): counter counting down, R13 and
// R14 as scratch registers, no byte swap, byte-swapped row, I/O-style mask.
TEST(MemoryMap, SixteenBitAddressCpu)
{
	static uint8_t zram[0x2000], banked[0x4000];
	memmap_chunk zmap[] = {
		{0x0000, 0x4000, 0x1FFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, zram, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
		{0x4000, 0x8000, 0xFF, 0, 0, 0, MMAP_BYTESWAP | MMAP_READ, zram, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
		{0x8000, 0x10000, 0x3FFF, 0, 0, 1, MMAP_READ | MMAP_PTR_IDX, nullptr, nullptr, nullptr, h_r8, h_w8, 0, 0, 0},
	};
	for (int i = 0; i < 0x2000; i++) zram[i] = (uint8_t)i;
	for (int i = 0; i < 0x4000; i++) banked[i] = (uint8_t)(i * 3);
	cpu_options o;
	memset(&o, 0, sizeof(o));
	o.memmap = zmap;
	o.memmap_chunks = 3;
	o.address_mask = 0xFFFF;
	o.max_address = 0x10000;
	o.bus_cycles = 3;
	o.clock_divider = 15;
	o.address_size = SZ_W;
	o.mem_ptr_off = offsetof(test_ctx, mem_pointers);
	o.ram_flags_off = offsetof(test_ctx, ram_flags);
	o.ram_flags_shift = 7;
	o.context_reg = RSI;
	o.cycles = RBP;
	o.limit = -1;
	o.scratch1 = R13;
	o.scratch2 = R14;
	o.handle_code_write = h_code;
	init_code_info(&o.code);
	o.save_context = o.code.cur;
	mov_rrdisp(&o.code, RBP, RSI, offsetof(test_ctx, cycles), SZ_D);
	retn(&o.code);
	o.load_context = o.code.cur;
	mov_rdispr(&o.code, RSI, offsetof(test_ctx, cycles), RBP, SZ_D);
	retn(&o.code);
	o.handle_cycle_limit = o.code.cur;
	add_irdisp(&o.code, 1, RSI, offsetof(test_ctx, limit_hits), SZ_D);
	retn(&o.code);
	code_ptr r8 = gen_mem_fun(&o, zmap, 3, MEM_READ_8, nullptr, 0);
	code_ptr w8 = gen_mem_fun(&o, zmap, 3, MEM_WRITE_8, nullptr, 0);
	tramp_fn rt = make_tramp(&o.code, false, RBP, -1, R13, R14);
	tramp_fn wt = make_tramp(&o.code, true, RBP, -1, R13, R14);
	test_ctx ctx = {};
	ctx.cycles = 1000;
	ctx.mem_pointers[1] = banked;
	// Garbage above bit 15 of the address register is ignored.
	EXPECT_EQ((uint8_t)rt(&ctx, 0xABCD2345, 0, r8), zram[0x345]);
	EXPECT_EQ(ctx.cycles, 1000u - 45) << "the counter counts down";
	EXPECT_EQ((uint8_t)rt(&ctx, 0x4011, 0, r8), zram[0x10]);
	EXPECT_EQ((uint8_t)rt(&ctx, 0x9234, 0, r8), banked[0x1234]);
	ctx.mem_pointers[1] = nullptr;
	EXPECT_EQ((uint8_t)rt(&ctx, 0x9234, 0, r8), 0xFF) << "bare pointer-indexed row with a null pointer";
	events.clear();
	wt(&ctx, 0x9234, 0x42, w8);
	EXPECT_EQ(events, (std::vector<std::string>{"w8 1234=42"}));
	events.clear();
	ctx.ram_flags[0] = 1 << (0x100 >> 7);
	wt(&ctx, 0x0080, 0x98, w8);   // the page before: only stored
	wt(&ctx, 0x2100, 0x99, w8);   // a mirror of 0x0100 hits the code page
	EXPECT_EQ(zram[0x80], 0x98);
	EXPECT_EQ(zram[0x100], 0x99);
	EXPECT_EQ(events, (std::vector<std::string>{"code 100"}));
	ctx.cycles = 1;
	ctx.limit_hits = 0;
	rt(&ctx, 0, 0, r8);
	EXPECT_EQ(ctx.limit_hits, 0u);
	ctx.cycles = 0;
	rt(&ctx, 0, 0, r8);
	EXPECT_EQ(ctx.limit_hits, 1u);
	free_code_info(&o.code);
}

// The write-watch hook (no machine installs one, the generator supports it):
// called for writes inside the inclusive range, then the write proceeds.
TEST(MemoryMap, WriteWatchRange)
{
	build_map();
	fill_buffers();
	c_funs cf;
	base_opts(&cf.opts, 1);
	cf.opts.cycles = cf.opts.limit = -1;
	cf.opts.write_watch_8 = h_w8;
	cf.opts.write_watch_16 = h_w16;
	init_code_info(&cf.opts.code);
	auto w8 = (write_8_fun)gen_mem_fun(&cf.opts, map, NUM_ROWS, MEM_WRITE_8, nullptr, 1);
	auto w16 = (write_16_fun)gen_mem_fun(&cf.opts, map, NUM_ROWS, MEM_WRITE_16, nullptr, 1);
	test_ctx ctx = {};
	ctx.watch[0] = 0xFF0010;
	ctx.watch[1] = 0xFF0020;
	events.clear();
	w8(0xFF000F, &ctx, 1);
	w8(0xFF0010, &ctx, 2);
	w16(0xFF0020, &ctx, 0x0303);
	w8(0xFF0021, &ctx, 4);
	EXPECT_EQ(events, (std::vector<std::string>{"w8 FF0010=2", "w16 FF0020=303"}));
	EXPECT_EQ(wram[0x11], 2);
	EXPECT_EQ(wram[0x20], 4);
	free_code_info(&cf.opts.code);
}
