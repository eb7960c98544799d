// The Z80 recompiler running assembled programs on small machines: results
// and cycle counts, interrupts in every mode, NMI, EI delay, HALT, reset and
// bus request, code rewritten by the program or from outside, instructions
// across mirror and window ends, the interpreter path, save state round trips
// and clock-divider changes. Component: z80 tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/config.h"
#include "core/serialize.h"
#include "core/tern.h"
#include "core/util.h"
#include "cpu/arena.h"
#include "cpu/z80_to_x86.h"

namespace {

uint32_t const NONE = 0xFFFFFFFFu;

// A flat 64 KB RAM machine with one I/O row; ports answer from a table and
// writes are logged.
struct rig {
	uint8_t                ram[0x10000];
	memmap_chunk           map[1];
	memmap_chunk           io[1];
	z80_options           *opts;
	z80_context           *ctx;
	uint8_t                port_value[256];
	std::vector<uint32_t>  port_writes;  // address << 8 | value
};

uint8_t rig_port_read(uint32_t address, void *vcontext)
{
	rig *r = (rig *)((z80_context *)vcontext)->system;
	return r->port_value[address & 0xFF];
}

void *rig_port_write(uint32_t address, void *vcontext, uint8_t value)
{
	rig *r = (rig *)((z80_context *)vcontext)->system;
	r->port_writes.push_back(address << 8 | value);
	return vcontext;
}

// `ram_end`: memory past it is unmapped.
rig *make_rig(char const *program, uint32_t divider = 1, uint32_t io_mask = 0xFF, uint32_t ram_end = 0x10000)
{
	rig *r = new rig();
	std::vector<uint8_t> bin = test_program(program);
	EXPECT_FALSE(bin.empty()) << program;
	memcpy(r->ram, bin.data(), bin.size() < sizeof(r->ram) ? bin.size() : sizeof(r->ram));
	r->map[0] = {0, ram_end, 0xFFFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, r->ram,
	             nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	r->io[0] = {0, io_mask + 1, io_mask, 0, 0, 0, 0, nullptr, nullptr, nullptr, rig_port_read, rig_port_write, 0, 0, 0};
	r->opts = (z80_options *)calloc(1, sizeof(z80_options));
	init_z80_opts(r->opts, r->map, 1, r->io, 1, divider, io_mask);
	r->ctx = init_z80_context(r->opts);
	r->ctx->system = r;
	return r;
}

// A second context on the same options and a copy of the memory.
rig *clone_rig(rig const *src)
{
	rig *r = new rig();
	memcpy(r->ram, src->ram, sizeof(r->ram));
	r->map[0] = src->map[0];
	r->map[0].buffer = r->ram;
	r->io[0] = src->io[0];
	r->opts = (z80_options *)calloc(1, sizeof(z80_options));
	init_z80_opts(r->opts, r->map, 1, r->io, 1, src->opts->gen.clock_divider, src->opts->io_address_mask);
	r->ctx = init_z80_context(r->opts);
	r->ctx->system = r;
	return r;
}

void free_rig(rig *r)
{
	free(r->ctx);
	z80_options_free(r->opts);
	delete r;
}

uint16_t reg16(z80_context *z, int low)
{
	return (uint16_t)(z->regs[low] | z->regs[low + 1] << 8);
}

TEST(Z80Programs, StreamWithCallsLoopsBlockCopyAndPorts)
{
	rig *r = make_rig("z80_flow");
	r->ram[0xFFFF] = 0xCD;
	r->ram[0x0000] = 0xC3;  // the program's own first byte (jp)
	r->port_value[0x10] = 0x99;
	z80_run(r->ctx, 5000);
	EXPECT_EQ(r->ram[0x9000], 55);                 // 10 + 9 + ... + 1
	EXPECT_EQ(r->ram[0x9001], 0x42);               // call and return
	EXPECT_EQ(r->ram[0x9002], 3);                  // ldir then (ix+2)
	EXPECT_EQ(r->ram[0x9005], 0x28);               // push af, pop bc: B = A
	EXPECT_EQ(r->ram[0x9004] & 0x29, 0x29);        // C = F: carry and bits 3, 5
	EXPECT_EQ(r->ram[0x9006], 0xCD);               // ld hl,(0xFFFF): low at 0xFFFF
	EXPECT_EQ(r->ram[0x9007], 0xC3);               // high wraps to 0x0000
	EXPECT_EQ(r->ram[0x9008], 0x99);               // in a,(0x10)
	EXPECT_EQ(r->ram[0x9009], 0x77);               // rst 0x20 and back
	ASSERT_EQ(r->port_writes.size(), 1u);
	EXPECT_EQ(r->port_writes[0], (0x10u << 8) | 0x55);  // mask 0xFF drops B's 0x34
	free_rig(r);
}

// Straight-line timings: each row runs one instruction from a fresh start.
TEST(Z80Programs, CycleCountsOfOneInstruction)
{
	struct row { uint8_t bytes[4]; uint32_t cycles; };
	row const rows[] = {
	    {{0x00}, 4},                    // nop
	    {{0x3E, 0x12}, 7},              // ld a,n
	    {{0xDD, 0x7E, 0x05}, 19},       // ld a,(ix+5)
	    {{0x34}, 11},                   // inc (hl)
	    {{0xC5}, 11},                   // push bc
	    {{0xCD, 0x00, 0x10}, 17},       // call
	    {{0xED, 0xB0}, 21},             // ldir repeating (BC = 0x1234)
	    {{0xCB, 0x06}, 15},             // rlc (hl)
	    {{0xDD, 0xCB, 0x01, 0x46}, 20}, // bit 0,(ix+1)
	    {{0xDD, 0xCB, 0x01, 0x06}, 23}, // rlc (ix+1)
	    {{0xED, 0x6F}, 18},             // rld
	    {{0xDB, 0x10}, 11},             // in a,(n)
	};
	for (auto const &rw : rows) {
		rig *r = make_rig("z80_flow");
		memcpy(r->ram + 0x3000, rw.bytes, 4);
		r->ram[0x3004] = 0xC9;
		r->ctx->pc = 0x3000;
		r->ctx->regs[Z80_B] = 0x12;
		r->ctx->regs[Z80_C] = 0x34;
		z80_run(r->ctx, 1);
		EXPECT_EQ(r->ctx->current_cycle, rw.cycles) << std::hex << (int)rw.bytes[0] << " " << (int)rw.bytes[1];
		free_rig(r);
	}
}

// Runs the interrupt program to its HALT, raises the line and returns the
// cycle at which the handler starts.
struct int_case {
	uint8_t  mode;
	bool     nmi;
	uint32_t cost;    // acceptance cycles
	uint16_t target;  // handler address
};

TEST(Z80Interrupts, AcceptanceInEveryModeAndNmi)
{
	int_case const cases[] = {
	    {0, false, 13, 0x38}, {1, false, 13, 0x38}, {2, false, 18, 0x200}, {1, true, 11, 0x66},
	};
	for (auto const &c : cases) {
		rig *r = make_rig("z80_ints");
		r->ram[0x80] = c.mode;
		z80_run(r->ctx, 500);
		z80_context *z = r->ctx;
		uint32_t halted = z->current_cycle;
		uint16_t sp = z->sp;
		if (c.nmi) {
			z80_assert_nmi(z, halted);
		} else {
			z->int_pulse_start = halted;
			z->int_pulse_end = NONE;
			z->im2_vector = 0x34;
		}
		z80_run(z, halted + 1);
		// The HALT loop charges 4 before it looks again.
		EXPECT_EQ(z->current_cycle, halted + 4 + c.cost) << "mode " << (int)c.mode << " nmi " << c.nmi;
		EXPECT_EQ(z->pc, c.target);
		EXPECT_EQ(z->sp, (uint16_t)(sp - 2));
		uint16_t pushed = r->ram[z->sp] | r->ram[(uint16_t)(z->sp + 1)] << 8;
		EXPECT_EQ(r->ram[pushed - 1], 0x76);  // returns past the HALT
		EXPECT_EQ(z->iff1, 0);
		EXPECT_EQ(z->iff2, c.nmi ? 1 : 0);     // the NMI keeps IFF1 in IFF2
		// The handler runs and comes back to the HALT.
		z->int_pulse_start = NONE;
		z80_run(z, halted + 400);
		EXPECT_EQ(z->regs[Z80_B] + z->regs[Z80_C] + z->regs[Z80_D], 1);
		free_rig(r);
	}
}

// A machine callback that raises the line every 1000 cycles for 20, shorter
// than the handler, so each pulse is taken once.
void every_thousand(z80_context *z)
{
	uint32_t next = (z->current_cycle / 1000 + 1) * 1000;
	z->int_pulse_start = next;
	z->int_pulse_end = next + 20;
	z->im2_vector = 0xFF;
}

TEST(Z80Interrupts, MachineCallbackSchedulesPulses)
{
	rig *r = make_rig("z80_ints");
	z80_context *z = r->ctx;
	z->next_int_pulse = every_thousand;
	for (uint32_t cycle = 250; cycle <= 10500; cycle += 250) {
		z80_run(z, cycle);
	}
	EXPECT_EQ(z->regs[Z80_B], 10);  // one interrupt per pulse, 1000 to 10000
	free_rig(r);
}

TEST(Z80Interrupts, NmiBeforePendingMaskableGoesFirst)
{
	rig *r = make_rig("z80_ints");
	z80_run(r->ctx, 500);
	z80_context *z = r->ctx;
	uint32_t now = z->current_cycle;
	z->int_pulse_start = now + 2;
	z->int_pulse_end = NONE;
	z80_assert_nmi(z, now + 1);
	z80_run(z, now + 2);
	EXPECT_EQ(z->pc, 0x66);
	EXPECT_EQ(z->nmi_start, NONE);
	free_rig(r);
}

TEST(Z80Interrupts, MissedPulseDoesNotHoldBackALaterNmi)
{
	rig *r = make_rig("z80_ints");
	z80_run(r->ctx, 500);
	z80_context *z = r->ctx;
	uint32_t now = z->current_cycle;
	z->int_pulse_start = now - 100;  // already over
	z->int_pulse_end = now - 50;
	z80_assert_nmi(z, now + 20);
	z80_run(z, now + 1000);
	EXPECT_EQ(z->regs[Z80_C], 1);  // the NMI ran within this call
	EXPECT_EQ(z->regs[Z80_B], 0);
	free_rig(r);
}

TEST(Z80Interrupts, EiDelaysByOneInstruction)
{
	rig *r = make_rig("z80_ei");
	r->ctx->int_pulse_start = 0;
	r->ctx->int_pulse_end = NONE;
	z80_run(r->ctx, 200);
	EXPECT_EQ(r->ram[0x9000], 1);  // ld a,1 after the EI ran first
	free_rig(r);
}

TEST(Z80Interrupts, DiKeepsAPendingNmiOnItsCycle)
{
	rig *r = make_rig("z80_ei");
	z80_context *z = r->ctx;
	z->pc = 0x100;
	z->sp = 0xF000;
	z80_run(z, 100);
	z80_assert_nmi(z, z->current_cycle + 10);
	z80_run(z, z->current_cycle + 1000);
	EXPECT_EQ(z->pc, 0x6A);  // in the handler's HALT within the same call
	free_rig(r);
}

TEST(Z80Interrupts, PulseThatEndsBeforeEiIsMissed)
{
	rig *r = make_rig("z80_ei");
	z80_context *z = r->ctx;
	z->pc = 0x180;
	z->sp = 0xF000;
	z->int_pulse_start = 10;
	z->int_pulse_end = 20;
	z80_run(z, 2000);
	uint16_t halt = 0x180;
	while (r->ram[halt] != 0x76) {
		halt++;
	}
	EXPECT_EQ(z->pc, halt + 1);  // still in the HALT loop
	// An open-ended pulse is taken.
	z->int_pulse_start = z->current_cycle;
	z->int_pulse_end = NONE;
	z80_run(z, z->current_cycle + 100);
	EXPECT_EQ(z->pc, 0x3C);  // the handler's HALT
	free_rig(r);
}

TEST(Z80Interrupts, HaltChargesFourPerLoop)
{
	rig *r = make_rig("z80_ints");
	z80_run(r->ctx, 500);
	uint32_t at = r->ctx->current_cycle;
	uint16_t pc = r->ctx->pc;
	z80_run(r->ctx, at + 400);
	EXPECT_EQ(r->ctx->pc, pc);
	EXPECT_EQ((r->ctx->current_cycle - at) % 4, 0u);
	EXPECT_GE(r->ctx->current_cycle, at + 400);
	EXPECT_LT(r->ctx->current_cycle, at + 404);
	free_rig(r);
}

// ---- reset and bus request -------------------------------------------------

TEST(Z80Lines, ResetHoldsAndClears)
{
	rig *r = make_rig("z80_loop0", 15);
	z80_context *z = r->ctx;
	z80_run(z, 3000);
	z80_assert_reset(z, 3000);
	uint16_t a = z->regs[Z80_A];
	z80_run(z, 9000);
	EXPECT_EQ(z->current_cycle, 9000u);
	z80_run(z, 5000);
	EXPECT_EQ(z->current_cycle, 5000u);  // follows even backwards
	EXPECT_EQ(z->regs[Z80_A], a);
	z->im = 2;
	z->iff1 = z->iff2 = 1;
	z->sp = 0x1234;
	z80_clear_reset(z, 6000);
	EXPECT_EQ(z->pc, 0);
	EXPECT_EQ(z->sp, 0xFFFF);
	EXPECT_EQ(z->im, 0);
	EXPECT_EQ(z->iff1 + z->iff2, 0);
	EXPECT_EQ(z->resume_pc, nullptr);
	z80_run(z, 7000);
	EXPECT_GE(z->current_cycle, 7000u);
	free_rig(r);
}

TEST(Z80Lines, BusRequestAcknowledgeTiming)
{
	uint32_t const div = 15;
	rig *r = make_rig("z80_loop0", div);
	z80_context *z = r->ctx;
	z80_run(z, 1000);
	// Already 6 cycles past the request: not yet; one clock more: at once.
	uint32_t now = z->current_cycle;
	z80_assert_busreq(z, now - 6 * div);
	EXPECT_EQ(z->busack, 0);
	z80_clear_busreq(z, now);
	now = z->current_cycle;
	z80_assert_busreq(z, now - 6 * div - 1);
	EXPECT_EQ(z->busack, 1);
	z80_clear_busreq(z, now);
	EXPECT_EQ(z->current_cycle, now + div);  // resumes one cycle later
	EXPECT_EQ(z->busack, 0);
	// Seen by z80_run: at least 3 cycles more, then the counter is the cycle.
	z80_run(z, z->current_cycle + 100 * div);
	now = z->current_cycle;
	z80_assert_busreq(z, now);
	EXPECT_EQ(z->busack, 0);
	EXPECT_EQ(z80_get_busack(z, now + 1), 1);
	EXPECT_EQ(z->current_cycle, now + 1);
	uint16_t a = z->regs[Z80_A];
	z80_run(z, now + 5000);
	EXPECT_EQ(z->current_cycle, now + 5000);
	EXPECT_EQ(z->regs[Z80_A], a);  // stands still
	free_rig(r);
}

TEST(Z80Lines, AdjustCyclesMovesAndDropsPending)
{
	rig *r = make_rig("z80_loop0");
	z80_context *z = r->ctx;
	z->current_cycle = 1000;
	z->int_enable_cycle = 500;
	z->int_pulse_start = 800;
	z->int_pulse_end = 900;
	z->nmi_start = 950;
	z80_adjust_cycles(z, 600);
	EXPECT_EQ(z->current_cycle, 400u);
	EXPECT_EQ(z->int_enable_cycle, 0u);
	EXPECT_EQ(z->int_pulse_start, 200u);
	EXPECT_EQ(z->int_pulse_end, 300u);
	EXPECT_EQ(z->nmi_start, 350u);
	z80_adjust_cycles(z, 350);  // past the pulse's end: dropped
	EXPECT_EQ(z->int_pulse_start, NONE);
	EXPECT_EQ(z->int_pulse_end, NONE);
	testing::internal::CaptureStderr();
	z80_adjust_cycles(z, 100);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(z->current_cycle, 0u);
	EXPECT_NE(err.find("Deduction of 100 cycles when Z80 cycle counter is only 50"), std::string::npos);
	free_rig(r);
}

// ---- code that changes ------------------------------------------------------

TEST(Z80Code, ProgramRewritesItsLoopAndNextInstruction)
{
	rig *r = make_rig("z80_smc");
	z80_run(r->ctx, 3000);
	EXPECT_EQ(r->ram[0x9000], 4);     // ld a,0 .. ld a,4 across the loop
	EXPECT_EQ(r->ram[0x9001], 1);     // nop became inc a
	free_rig(r);
}

// A run of prefixes makes one long translated instruction; the program
// rewrites each byte of it in turn, up to six bytes past its first prefix,
// and the next run follows the new byte (the table's cases, by hardware
// semantics, in test_support.cpp).
TEST(Z80Code, ProgramRewritesEveryByteOfLongPrefixedInstructions)
{
	rig *r = make_rig("z80_prefix_rewrite");
	for (uint32_t i = 0; i < 100 && !r->ctx->halted; i++) {
		z80_run(r->ctx, r->ctx->current_cycle + 10000);
	}
	ASSERT_EQ(r->ram[0x1FF], 0x42) << "the program finished";
	EXPECT_EQ(test_z80_prefix_rewrite_check(r->ram), "");
	free_rig(r);
}

TEST(Z80Code, OutsideWriterAndRangeInvalidationToTheEnd)
{
	rig *r = make_rig("z80_smc");
	z80_context *z = r->ctx;
	z->pc = 0x100;
	z80_run(z, 500);
	EXPECT_EQ(r->ram[0x9002], 1);
	r->ram[0x101] = 7;
	z80_handle_code_write(0x101, z);
	z80_run(z, 1000);
	EXPECT_EQ(r->ram[0x9002], 7);
	// The top of memory, invalidated with an end of 0x10000.
	z80_assert_reset(z, 1000);
	z80_clear_reset(z, 1000);
	z->pc = 0xFFF0;
	z80_run(z, 1500);
	EXPECT_EQ(r->ram[0x9003], 1);
	EXPECT_EQ(z80_get_instruction_start(z, 0xFFF1), 0xFFF0u);
	EXPECT_EQ(z80_get_instruction_start(z, 0x8000), 0xFEEDFEEDu);
	r->ram[0xFFF1] = 9;
	z80_invalidate_code_range(z, 0xC000, 0x10000);
	z80_run(z, 2000);
	EXPECT_EQ(r->ram[0x9003], 9);
	// An end that folds below the start patches nothing.
	z80_invalidate_code_range(z, 0xFFF0, 0x100);
	free_rig(r);
}

// Instruction bytes fetched across the end of a mirrored row and of a bank
// window, from buffers exactly as long as the memory they hold.
TEST(Z80Code, InstructionsAcrossMirrorAndWindowEnds)
{
	uint8_t *ram = (uint8_t *)calloc(1, 0x2000);   // 8 KB mirrored over 0x0000-0x3FFF
	uint8_t *bank = (uint8_t *)calloc(1, 0x8000);  // window 0x8000-0xFFFF
	memmap_chunk map[2] = {
	    {0, 0x4000, 0x1FFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, ram,
	     nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	    {0x8000, 0x10000, 0x7FFF, 0, 0, 0, MMAP_READ | MMAP_PTR_IDX, nullptr,
	     nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	};
	z80_options *opts = (z80_options *)calloc(1, sizeof(z80_options));
	init_z80_opts(opts, map, 2, nullptr, 0, 1, 0xFF);
	z80_context *z = init_z80_context(opts);
	z->mem_pointers[0] = bank;
	// 0x1FFE: ld hl,0x1234 whose last byte is the mirror's first; then
	// 0x2001 (= 0x0001): ld de,(...) etc. End in a jump to the window.
	ram[0x1FFE] = 0x21;
	ram[0x1FFF] = 0x34;
	ram[0x0000] = 0x12;
	ram[0x0001] = 0xC3;  // jp 0xFFFE
	ram[0x0002] = 0xFE;
	ram[0x0003] = 0xFF;
	bank[0x7FFE] = 0x11;  // 0xFFFE: ld de,0x5678, last byte at 0x0000 ...
	bank[0x7FFF] = 0x78;
	// ... which is 0x12: so DE = 0x1278; then 0x0001 again: jp 0xFFFE.
	z->pc = 0x1FFE;
	z80_run(z, 60);
	EXPECT_EQ(reg16(z, Z80_L), 0x1234);
	EXPECT_EQ(reg16(z, Z80_E), 0x1278);
	// A jump to another mirror of translated code reuses it.
	code_ptr native = z80_get_native_address(z, 0x1FFE);
	EXPECT_EQ(z80_get_native_address(z, 0x3FFE), native);
	// A write through another mirror reaches it too: LD HL,0x1234 becomes
	// LD HL,0x1299 (its low byte written at 0x3FFF).
	ram[0x1FFF] = 0x99;
	z80_handle_code_write(0x3FFF, z);
	z->pc = 0x1FFE;
	z->resume_pc = nullptr;
	z80_run(z, z->current_cycle + 30);
	EXPECT_EQ(reg16(z, Z80_L), 0x1299);
	// A range that ends exactly on the mirror boundary covers the mirror.
	ram[0x1FFF] = 0x77;
	z80_invalidate_code_range(z, 0x0000, 0x2000);
	z->pc = 0x1FFE;
	z->resume_pc = nullptr;
	z80_run(z, z->current_cycle + 30);
	EXPECT_EQ(reg16(z, Z80_L), 0x1277);
	free(z);
	z80_options_free(opts);
	free(ram);
	free(bank);
}

// A ROM window switched between two images: each switch invalidates the
// window, and an instruction retranslated once is rewritten in its slot
// from then on, so code memory stays flat however often the bank moves.
TEST(Z80Code, SwitchedRomWindowRetranslatesInPlace)
{
	std::vector<uint8_t> images = test_program("z80_banks");
	ASSERT_GE(images.size(), 0x200u);
	uint8_t *ram = (uint8_t *)calloc(1, 0x8000);
	memmap_chunk map[2] = {
	    {0, 0x8000, 0x7FFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, ram,
	     nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	    {0x8000, 0x10000, 0x7FFF, 0, 0, 0, MMAP_READ | MMAP_PTR_IDX, nullptr,
	     nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	};
	z80_options *opts = (z80_options *)calloc(1, sizeof(z80_options));
	init_z80_opts(opts, map, 2, nullptr, 0, 1, 0xFF);
	z80_context *z = init_z80_context(opts);
	std::vector<uint8_t> bank_a(0x8000, 0), bank_b(0x8000, 0);
	memcpy(bank_a.data(), images.data(), 0x100);
	memcpy(bank_b.data(), images.data() + 0x100, 0x100);
	z->pc = 0x8000;
	code_ptr flat = nullptr;
	for (int round = 0; round < 6; round++) {
		bool b = round & 1;
		z->mem_pointers[0] = b ? bank_b.data() : bank_a.data();
		z80_invalidate_code_range(z, 0x8000, 0x10000);
		z80_run(z, z->current_cycle + 200);
		EXPECT_EQ(ram[0x100], b ? 2 : 1) << "round " << round;
		if (round == 2) {
			flat = opts->gen.code.cur;
		} else if (round > 2) {
			EXPECT_EQ(opts->gen.code.cur, flat) << "round " << round;
		}
	}
	free(z);
	z80_options_free(opts);
	free(ram);
}

// ---- the interpreter path ---------------------------------------------------

uint8_t g_handler_bytes[0x100];

uint8_t handler_read(uint32_t address, void *)
{
	return g_handler_bytes[address & 0xFF];
}

struct interp_rig {
	uint8_t      ram[0x4000];
	memmap_chunk map[2];
	z80_options *opts;
	z80_context *ctx;
};

interp_rig *make_interp_rig()
{
	interp_rig *r = new interp_rig();
	r->map[0] = {0, 0x4000, 0x3FFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, r->ram,
	             nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	r->map[1] = {0x4000, 0x8000, 0xFF, 0, 0, 0, 0, nullptr, nullptr, nullptr, handler_read, nullptr, 0, 0, 0};
	r->opts = (z80_options *)calloc(1, sizeof(z80_options));
	init_z80_opts(r->opts, r->map, 2, nullptr, 0, 1, 0xFF);
	r->ctx = init_z80_context(r->opts);
	r->ctx->sp = 0x3000;
	return r;
}

void free_interp_rig(interp_rig *r)
{
	free(r->ctx);
	z80_options_free(r->opts);
	delete r;
}

TEST(Z80Interpreter, OneByteOpcodesRstAndHaltFromHandlers)
{
	interp_rig *r = make_interp_rig();
	// 0x4000: inc a; inc a; inc b; rst 0x38. 0x38: pop hl; halt.
	uint8_t const code[] = {0x3C, 0x3C, 0x04, 0xFF};
	memset(g_handler_bytes, 0, sizeof(g_handler_bytes));
	memcpy(g_handler_bytes, code, sizeof(code));
	r->ram[0x38] = 0xE1;
	r->ram[0x39] = 0x76;
	z80_context *z = r->ctx;
	z->pc = 0x4000;
	z80_run(z, 200);
	EXPECT_EQ(z->regs[Z80_A], 2);
	EXPECT_EQ(z->regs[Z80_B], 1);
	EXPECT_EQ(reg16(z, Z80_L), 0x4004);  // RST pushed its own address + 1
	EXPECT_EQ(z->pc, 0x3A);
	// A HALT served by a handler loops at 4 cycles a turn and can stop.
	g_handler_bytes[0x10] = 0x76;
	z->pc = 0x4010;
	z->resume_pc = nullptr;
	z->halted = 0;   // a new start, not the wait in the HALT at 0x39
	uint32_t start = z->current_cycle;
	z80_run(z, start + 100);
	EXPECT_GE(z->current_cycle, start + 100);
	EXPECT_LT(z->current_cycle, start + 112);
	EXPECT_EQ(z->pc, 0x4011);
	z80_run(z, start + 200);
	EXPECT_GE(z->current_cycle, start + 200);
	// An interrupt there returns past the HALT.
	z->iff1 = 1;
	z->im = 1;
	z->int_pulse_start = z->current_cycle;
	z->int_pulse_end = NONE;
	z80_run(z, z->current_cycle + 1);
	EXPECT_EQ(z->pc, 0x38);
	EXPECT_EQ(r->ram[z->sp] | r->ram[z->sp + 1] << 8, 0x4011);
	free_interp_rig(r);
}

// A machine with RAM below 0x8000 and memory served by handlers above, which
// charge `extra` cycles of their own per access (as the Mega Drive's bank
// window does); port 0 writes keep their cycle.
struct table_rig {
	uint8_t               ram[0x8000];
	std::vector<uint8_t>  served;       // bytes at 0x8000
	memmap_chunk          map[2];
	memmap_chunk          io[1];
	z80_options          *opts;
	z80_context          *ctx;
	uint32_t              extra;
	uint32_t              reads;        // handler reads
	std::vector<uint32_t> port_cycles;
};

uint8_t table_read(uint32_t address, void *vcontext)
{
	z80_context *z = (z80_context *)vcontext;
	table_rig *r = (table_rig *)z->system;
	r->reads++;
	z->current_cycle += r->extra;
	uint32_t offset = address & 0x7FFF;
	return offset < r->served.size() ? r->served[offset] : 0xFF;
}

void *table_port_write(uint32_t address, void *vcontext, uint8_t value)
{
	(void)address;
	(void)value;
	z80_context *z = (z80_context *)vcontext;
	((table_rig *)z->system)->port_cycles.push_back(z->current_cycle);
	return vcontext;
}

// The table driver with the table at `entry` (0x1000 in RAM, 0x8000 served).
table_rig *make_table_rig(uint16_t entry, uint32_t extra)
{
	table_rig *r = new table_rig();
	std::vector<uint8_t> driver = test_program("z80_table_driver");
	std::vector<uint8_t> in_ram = test_program("z80_table_ram");
	r->served = test_program("z80_table_win");
	EXPECT_FALSE(driver.empty() || in_ram.empty() || r->served.empty());
	memcpy(r->ram, driver.data(), std::min(driver.size(), (size_t)0x1000));
	memcpy(r->ram + 0x1000, in_ram.data(), std::min(in_ram.size(), (size_t)0x800));
	r->ram[0x0FFE] = entry & 0xFF;
	r->ram[0x0FFF] = entry >> 8;
	r->map[0] = {0, 0x8000, 0x7FFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, r->ram,
	             nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	r->map[1] = {0x8000, 0x10000, 0x7FFF, 0, 0, 0, 0, nullptr, nullptr, nullptr, table_read, nullptr, 0, 0, 0};
	r->io[0] = {0, 0x100, 0xFF, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, table_port_write, 0, 0, 0};
	r->opts = (z80_options *)calloc(1, sizeof(z80_options));
	init_z80_opts(r->opts, r->map, 2, r->io, 1, 1, 0xFF);
	r->ctx = init_z80_context(r->opts);
	r->ctx->system = r;
	r->extra = extra;
	return r;
}

void free_table_rig(table_rig *r)
{
	free(r->ctx);
	z80_options_free(r->opts);
	delete r;
}

// Starts the rig at `pc` with interrupts on in mode 1 and one due from
// cycle 100 on; its handler at 0x38 is a HALT, so pc 0x39 tells that it
// was taken, and the address it pushed is at 0x6FFE.
void start_with_interrupt(table_rig *r, uint16_t pc)
{
	r->ram[0x38] = 0x76;  // halt
	z80_context *z = r->ctx;
	z->pc = pc;
	z->sp = 0x7000;
	z->im = 1;
	z->iff1 = z->iff2 = 1;
	z->int_pulse_start = 100;
	z->int_pulse_end = NONE;
}

// Runs the driver into its HALT in passes of `slice` cycles; the cycles
// between the two port writes, 0 when it did not get there.
uint32_t run_table(table_rig *r, uint32_t slice)
{
	for (uint32_t i = 0; i < 100000 && r->port_cycles.size() < 2; i++) {
		z80_run(r->ctx, r->ctx->current_cycle + slice);
	}
	z80_run(r->ctx, r->ctx->current_cycle + 20);
	return r->port_cycles.size() == 2 ? r->port_cycles[1] - r->port_cycles[0] : 0;
}

// The table of every page run from memory served by handlers equals the
// same table translated from RAM: registers, flags, memory and cycles, the
// handlers' own cost once per byte fetched, whether it runs in one pass or
// stops between any two instructions.
TEST(Z80Interpreter, InstructionTableFromHandlersMatchesTheTableInRam)
{
	table_rig *ram = make_table_rig(0x1000, 0);
	uint32_t ram_cycles = run_table(ram, 100000);
	ASSERT_GT(ram_cycles, 3000u);
	// Results the table is known to leave: add a,0x55 on 0x3C (F then A),
	// the sum 5+4+3+2+1 of the DJNZ loop; R after runs of five and nine
	// prefixes and of six in front of a CB form (a step per prefix, as on
	// the hardware).
	EXPECT_EQ(ram->ram[0x1802], 0x94);
	EXPECT_EQ(ram->ram[0x1803], 0x91);
	EXPECT_EQ(ram->ram[0x1825], 7);
	EXPECT_EQ(ram->ram[0x1827], 11);
	EXPECT_EQ(ram->ram[0x1829], 9);
	struct { char const *what; uint32_t extra; uint32_t slice; } const runs[] = {
	    {"one pass", 0, 100000},
	    {"handlers costing 2 cycles more", 2, 100000},
	    {"passes of 1 cycle", 0, 1},
	    {"passes of 7 cycles", 2, 7},
	};
	for (auto const &run : runs) {
		SCOPED_TRACE(run.what);
		table_rig *served = make_table_rig(0x8000, run.extra);
		uint32_t cycles = run_table(served, run.slice);
		ASSERT_NE(cycles, 0u);
		EXPECT_GT(served->reads, 1000u);
		EXPECT_EQ(cycles, ram_cycles + run.extra * served->reads);
		z80_context *a = ram->ctx, *b = served->ctx;
		EXPECT_EQ(0, memcmp(a->regs, b->regs, sizeof(a->regs)));
		EXPECT_EQ(0, memcmp(a->alt_regs, b->alt_regs, sizeof(a->alt_regs)));
		EXPECT_EQ(0, memcmp(a->flags, b->flags, ZF_XY));
		EXPECT_EQ(a->flags[ZF_XY] & 0x28, b->flags[ZF_XY] & 0x28);
		EXPECT_EQ(a->sp, b->sp);
		EXPECT_EQ(a->im, b->im);
		for (uint32_t i = 0x1800; i < 0x1F00; i++) {
			ASSERT_EQ(ram->ram[i], served->ram[i]) << std::hex << "at 0x" << i;
		}
		free_table_rig(served);
	}
	free_table_rig(ram);
}

// Running the table from handlers again and again adds no code: one snippet
// per opcode form, made on its first run.
TEST(Z80Interpreter, RunningFromHandlersAgainAddsNoCode)
{
	table_rig *r = make_table_rig(0x8000, 0);
	ASSERT_NE(run_table(r, 100000), 0u);
	size_t settled = code_info_used(&r->opts->gen.code);
	for (int i = 0; i < 20; i++) {
		r->port_cycles.clear();
		r->ctx->pc = 0;
		r->ctx->resume_pc = nullptr;
		r->ctx->halted = 0;   // a new start, not the wait in the table's final HALT
		ASSERT_NE(run_table(r, 1000), 0u) << "run " << i;
	}
	EXPECT_EQ(code_info_used(&r->opts->gen.code), settled);
	free_table_rig(r);
}

// An interrupt meets prefixed instructions with operands served by handlers
// (ld ix,nn, 14 cycles each) at an instruction boundary: the first one at or
// after its cycle, and the address pushed is the next instruction's.
TEST(Z80Interpreter, InterruptsComeBetweenPrefixedInstructionsFromHandlers)
{
	table_rig *r = make_table_rig(0x8000, 0);
	r->served.assign(0x100, 0);
	for (int i = 0; i < 0x40; i += 4) {
		uint8_t const ld_ix[] = {0xDD, 0x21, (uint8_t)i, 0x12};
		memcpy(r->served.data() + i, ld_ix, sizeof(ld_ix));
	}
	start_with_interrupt(r, 0x8000);
	z80_context *z = r->ctx;
	z80_run(z, 300);
	EXPECT_EQ(z->pc, 0x39);
	EXPECT_EQ(r->ram[0x6FFE] | r->ram[0x6FFF] << 8, 0x8020);  // 8 instructions, 112 cycles
	EXPECT_EQ(reg16(z, Z80_IXL), 0x121C);
	free_table_rig(r);
}

// A run of forty prefixes with an interrupt due in its middle, from RAM and
// from handlers, in one pass or in passes that stop inside the run: each
// byte is fetched once, and the interrupt waits for the instruction that
// ends the run, as on the hardware.
TEST(Z80Interpreter, NoInterruptInsideARunOfPrefixes)
{
	std::vector<uint8_t> program = test_program("z80_prefix_run");
	ASSERT_EQ(program.size(), 45u);
	struct { char const *what; uint16_t at; uint32_t slice; } const runs[] = {
	    {"RAM, one pass", 0x1000, 1000},
	    {"RAM, passes of 5 cycles", 0x1000, 5},
	    {"handlers, one pass", 0x8000, 1000},
	    {"handlers, passes of 5 cycles", 0x8000, 5},
	};
	for (auto const &run : runs) {
		SCOPED_TRACE(run.what);
		table_rig *r = make_table_rig(run.at, 0);
		r->served = program;
		memcpy(r->ram + 0x1000, program.data(), program.size());
		start_with_interrupt(r, run.at);
		z80_context *z = r->ctx;
		for (uint32_t i = 0; i < 1000 && z->pc != 0x39; i++) {
			z80_run(z, z->current_cycle + run.slice);
		}
		ASSERT_EQ(z->pc, 0x39);
		EXPECT_EQ(r->ram[0x6FFE] | r->ram[0x6FFF] << 8, run.at + 44);
		EXPECT_EQ(reg16(z, Z80_IXL), 0x1234);
		EXPECT_EQ(r->reads, run.at == 0x8000 ? 44u : 0u);
		free_table_rig(r);
	}
}

// ldir behind a DD prefix, from RAM and from handlers, in one pass or in
// passes of 5 cycles, with or without an interrupt between two repeats: the
// repeats go back to the ED byte, as on the hardware, so the prefix is
// fetched once (4 cycles, one R step) and each repeat takes 21 cycles and
// two R steps; an interrupt pushes the ED byte's address, and the return
// there runs ldir without the prefix.
TEST(Z80Programs, PrefixedBlockInstructionRepeatsFromItsEdByte)
{
	std::vector<uint8_t> program = test_program("z80_prefix_ldir");
	uint8_t const dd_ldir[] = {0xDD, 0xED, 0xB0};
	auto found = std::search(program.begin(), program.end(), dd_ldir, dd_ldir + 3);
	ASSERT_NE(found, program.end());
	uint16_t ed = (uint16_t)(found - program.begin() + 1);
	struct { char const *what; uint16_t at; uint32_t slice; bool interrupt; } const runs[] = {
	    {"RAM, one pass", 0x1000, 100000, false},
	    {"RAM, passes of 5 cycles", 0x1000, 5, false},
	    {"RAM, an interrupt", 0x1000, 100000, true},
	    {"RAM, an interrupt, passes of 5 cycles", 0x1000, 5, true},
	    {"handlers, one pass", 0x8000, 100000, false},
	    {"handlers, passes of 5 cycles", 0x8000, 5, false},
	    {"handlers, an interrupt", 0x8000, 100000, true},
	    {"handlers, an interrupt, passes of 5 cycles", 0x8000, 5, true},
	};
	for (auto const &run : runs) {
		SCOPED_TRACE(run.what);
		table_rig *r = make_table_rig(run.at, 0);
		r->served = program;
		memcpy(r->ram + 0x1000, program.data(), program.size());
		memcpy(r->ram + 0x2000, "\x11\x22\x33\x44\x55", 5);
		z80_context *z = r->ctx;
		if (run.interrupt) {
			// Due at cycle 100, in the second repeat; the handler is a RET
			// that leaves interrupts off.
			start_with_interrupt(r, run.at);
			r->ram[0x38] = 0xC9;
		} else {
			z->pc = run.at;
			z->sp = 0x7000;
		}
		for (uint32_t i = 0; i < 10000 && !z->halted; i++) {
			z80_run(z, z->current_cycle + run.slice);
		}
		ASSERT_TRUE(z->halted);
		ASSERT_EQ(r->port_cycles.size(), 2u);
		EXPECT_EQ(0, memcmp(r->ram + 0x2100, "\x11\x22\x33\x44\x55", 5));
		// The second OUT's 11 cycles; the prefix, 4 repeats and the last
		// iteration; and with the interrupt its acceptance (13) and the
		// RET (10).
		uint32_t ldir = 4 + 4 * 21 + 16;
		EXPECT_EQ(r->port_cycles[1] - r->port_cycles[0], 11 + ldir + (run.interrupt ? 13 + 10 : 0));
		if (run.interrupt) {
			EXPECT_EQ(r->ram[0x6FFE] | r->ram[0x6FFF] << 8, run.at + ed);
		} else {
			// ex af,af' and OUT, the prefix and 5 times ED B0, OUT, ld a,r.
			EXPECT_EQ((r->ram[0x2201] - r->ram[0x2200]) & 0x7F, 1 + 1 + 1 + 2 * 5 + 1 + 2);
		}
		free_table_rig(r);
	}
}

// ---- save state ---------------------------------------------------------------

void load_z80(z80_context *z, std::vector<uint8_t> data)
{
	deserialize_buffer buf;
	init_deserialize(&buf, data.data(), data.size());
	z80_deserialize(&buf, z);
}

void expect_same(rig *a, rig *b)
{
	EXPECT_EQ(0, memcmp(a->ctx->regs, b->ctx->regs, sizeof(a->ctx->regs)));
	EXPECT_EQ(0, memcmp(a->ctx->alt_regs, b->ctx->alt_regs, sizeof(a->ctx->alt_regs)));
	EXPECT_EQ(0, memcmp(a->ctx->flags, b->ctx->flags, ZF_XY));
	EXPECT_EQ(a->ctx->flags[ZF_XY] & 0x28, b->ctx->flags[ZF_XY] & 0x28);
	EXPECT_EQ(a->ctx->alt_flags[ZF_XY] & 0x28, b->ctx->alt_flags[ZF_XY] & 0x28);
	EXPECT_EQ(a->ctx->pc, b->ctx->pc);
	EXPECT_EQ(a->ctx->sp, b->ctx->sp);
	EXPECT_EQ(a->ctx->current_cycle, b->ctx->current_cycle);
	EXPECT_EQ(0, memcmp(a->ram, b->ram, sizeof(a->ram)));
}

// Saves at a point, loads into a fresh Z80 and runs on; the result must
// match a run that never stopped.
TEST(Z80SaveState, RoundTripsMatchAnUninterruptedRun)
{
	struct point { char const *program; uint32_t save_at; bool enabled; uint32_t nmi; char const *what; };
	point const points[] = {
	    {"z80_ei", 29, false, NONE, "right after EI"},
	    {"z80_ei", 37, false, NONE, "right after an interrupt"},
	    {"z80_loop0", 300, true, NONE, "in a loop at address 0"},
	    {"z80_loop0", 301, true, NONE, "in a loop at address 0, one later"},
	    // The handler at 0x38 ends in a HALT with interrupts off: only the
	    // NMI ends the wait, and it must find the Z80 still waiting there.
	    {"z80_ei", 1000, false, 1500, "in a HALT until an NMI"},
	    {"z80_ei", 1001, false, 1500, "in a HALT until an NMI, one later"},
	};
	for (auto const &p : points) {
		rig *ref = make_rig(p.program);
		rig *cut = make_rig(p.program);
		for (rig *r : {ref, cut}) {
			r->ctx->int_pulse_start = 0;
			r->ctx->int_pulse_end = NONE;
			r->ctx->iff1 = r->ctx->iff2 = p.enabled;  // z80_loop0 has no EI of its own
			r->ctx->sp = 0xF000;
			r->ctx->nmi_start = p.nmi;
		}
		z80_run(ref->ctx, 2000);
		z80_run(cut->ctx, p.save_at);
		std::vector<uint8_t> state = test_section(z80_serialize, cut->ctx);
		ASSERT_EQ(state.size(), 63u);
		if (p.nmi != NONE) {
			ASSERT_EQ(cut->ctx->halted, 1) << "saved while waiting";
			ASSERT_EQ(cut->ctx->pc, 0x3C) << "pc is past the HALT";
		}
		rig *loaded = clone_rig(cut);
		load_z80(loaded->ctx, state);
		EXPECT_EQ(loaded->ctx->pc, cut->ctx->pc) << p.what;
		if (p.save_at == 29) {
			EXPECT_EQ(cut->ctx->pc, 8) << "the instruction after EI";
		} else if (p.save_at == 37) {
			EXPECT_EQ(cut->ctx->pc, 0x38) << "the handler";
		}
		z80_run(loaded->ctx, 2000);
		SCOPED_TRACE(p.what);
		expect_same(ref, loaded);
		if (p.nmi != NONE) {
			EXPECT_EQ(loaded->ram[0xEFFC], 0x3C) << "the NMI pushed the address after the HALT";
		}
		free_rig(ref);
		free_rig(cut);
		free_rig(loaded);
	}
}

TEST(Z80SaveState, SectionLayoutAndAlternateFlagBits)
{
	rig *r = make_rig("z80_loop0");
	z80_context *z = r->ctx;
	z->regs[Z80_A] = 0xA5;
	z->flags[ZF_C] = 1;
	z->flags[ZF_XY] = 0xFF;
	z->alt_flags[ZF_S] = 1;
	z->alt_flags[ZF_XY] = 0x28;
	z->pc = 0x1234;
	z->sp = 0xBEEF;
	z->current_cycle = 0x01020304;
	z->halted = 1;
	std::vector<uint8_t> s = test_section(z80_serialize, z);
	ASSERT_EQ(s.size(), 63u);
	EXPECT_EQ(s[61], 1) << "version";
	EXPECT_EQ(s[62], 1) << "halted";
	EXPECT_EQ(s[12], 0xA5);
	EXPECT_EQ(s[13], 0x29);          // C and bits 3, 5 only
	EXPECT_EQ(s[27], 0xA8);          // S' and bits 3, 5 of the alternate set
	EXPECT_EQ(s[28], 0x12);
	EXPECT_EQ(s[29], 0x34);
	EXPECT_EQ(s[30], 0xBE);
	EXPECT_EQ(s[37], 0x01);
	EXPECT_EQ(s[40], 0x04);
	rig *other = clone_rig(r);
	load_z80(other->ctx, s);
	EXPECT_EQ(other->ctx->alt_flags[ZF_XY], 0x28);
	EXPECT_EQ(other->ctx->alt_flags[ZF_S], 1);
	EXPECT_EQ(other->ctx->flags[ZF_XY], 0x28);
	EXPECT_EQ(other->ctx->resume_pc, nullptr);
	EXPECT_EQ(other->ctx->halted, 1);
	// Version 0: the 61 bytes alone restore a running Z80.
	load_z80(other->ctx, std::vector<uint8_t>(s.begin(), s.begin() + 61));
	EXPECT_EQ(other->ctx->halted, 0);
	EXPECT_EQ(other->ctx->pc, 0x1234);
	free_rig(r);
	free_rig(other);
}

// Values the Z80 cannot go on from are refused before any reaches the
// context; the running Z80 keeps every field.
TEST(Z80SaveState, DamagedValuesAreRefused)
{
	rig *r = make_rig("z80_ei");
	r->ctx->nmi_start = NONE;
	z80_run(r->ctx, 500);
	std::vector<uint8_t> good = test_section(z80_serialize, r->ctx);
	ASSERT_EQ(good.size(), 63u);
	struct { char const *what; size_t at; std::vector<uint8_t> bytes; } const cases[] = {
	    {"interrupt mode 3", 32, {3}},
	    {"iff1 of 2", 33, {2}},
	    {"busack of 0x80", 36, {0x80}},
	    {"halted of 7", 62, {7}},
	    {"an NMI a billion cycles ahead", 57, {0x40, 0, 0, 0}},
	    {"an interrupt enable a billion cycles ahead", 45, {0x40, 0, 0, 0}},
	};
	rig *target = clone_rig(r);
	load_z80(target->ctx, good);
	std::vector<uint8_t> before = test_section(z80_serialize, target->ctx);
	for (auto const &c : cases) {
		std::vector<uint8_t> bad = good;
		std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.at);
		deserialize_buffer buf;
		init_deserialize(&buf, bad.data(), bad.size());
		buf.report_shortage = 1;
		testing::internal::CaptureStderr();
		z80_deserialize(&buf, target->ctx);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_TRUE(buf.short_read) << c.what;
		EXPECT_FALSE(err.empty()) << c.what << ": the refusal says why";
		EXPECT_EQ(test_section(z80_serialize, target->ctx), before) << c.what;
	}
	free_rig(r);
	free_rig(target);
}

// A PC on memory the map does not have is refused (the first pass would
// freeze the machine), but not in the machine's own snapshot: its Z80 was
// running there.
TEST(Z80SaveState, PcOnUnmappedMemoryIsRefusedUnlessItIsTheMachinesOwn)
{
	enum { PC_AT = 28, UNMAPPED = 0x9000 };
	rig *r = make_rig("z80_ei", 1, 0xFF, 0x8000);
	z80_run(r->ctx, 500);
	std::vector<uint8_t> state = test_section(z80_serialize, r->ctx);
	ASSERT_EQ(state[PC_AT] << 8 | state[PC_AT + 1], r->ctx->pc);
	state[PC_AT] = UNMAPPED >> 8;
	state[PC_AT + 1] = UNMAPPED & 0xFF;
	for (bool trusted : {false, true}) {
		SCOPED_TRACE(trusted ? "the machine's own snapshot" : "a state offered");
		rig *target = clone_rig(r);
		uint16_t pc = target->ctx->pc;
		deserialize_buffer buf;
		init_deserialize(&buf, state.data(), state.size());
		buf.report_shortage = 1;
		buf.trusted = trusted;
		testing::internal::CaptureStderr();
		z80_deserialize(&buf, target->ctx);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(buf.short_read, !trusted);
		EXPECT_EQ(err.find("PC on unmapped memory") != std::string::npos, !trusted) << err;
		EXPECT_EQ(target->ctx->pc, trusted ? (uint16_t)UNMAPPED : pc);
		free_rig(target);
	}
	free_rig(r);
}

// ---- clock divider -------------------------------------------------------------

uint32_t run_one(z80_context *z, uint16_t pc)
{
	z->pc = pc;
	z->resume_pc = nullptr;
	uint32_t before = z->current_cycle;
	z80_run(z, before + 1);
	return z->current_cycle - before;
}

TEST(Z80Divider, OldCodeKeepsItsChargesAndRoutinesAreReused)
{
	rig *r = make_rig("z80_flow", 15);
	z80_context *z = r->ctx;
	r->ram[0x3001] = 0xC9;
	r->ram[0x3101] = 0xC9;
	EXPECT_EQ(run_one(z, 0x3000), 60u);
	r->opts->gen.clock_divider = 7;
	z80_clock_divider_updated(r->opts);
	EXPECT_EQ(run_one(z, 0x3100), 28u);
	EXPECT_EQ(run_one(z, 0x3000), 60u);  // translated before the change
	z80_invalidate_code_range(z, 0x3000, 0x3001);
	EXPECT_EQ(run_one(z, 0x3000), 28u);
	// Back and forth: no new routines after both dividers have a set.
	r->opts->gen.clock_divider = 15;
	z80_clock_divider_updated(r->opts);
	code_ptr cursor = r->opts->gen.code.cur;
	for (int i = 0; i < 10; i++) {
		r->opts->gen.clock_divider = (i & 1) ? 15 : 7;
		z80_clock_divider_updated(r->opts);
	}
	EXPECT_EQ(r->opts->gen.code.cur, cursor);
	free_rig(r);
}

// Every opcode form fits a retranslation slot.
TEST(Z80Code, EveryInstructionFitsASlot)
{
	rig *r = make_rig("z80_flow");
	uint32_t worst = 0;
	// The ED page behind a prefix too: its block repeats carry a limit test
	// of their own.
	uint8_t const prefixes[][2] = {{0, 0},       {0xCB, 0},    {0xED, 0},    {0xDD, 0},    {0xFD, 0},
	                               {0xDD, 0xCB}, {0xFD, 0xCB}, {0xDD, 0xED}, {0xFD, 0xED}};
	uint16_t at = 0x4000;
	for (auto const &p : prefixes) {
		for (int op = 0; op < 256; op++) {
			uint8_t bytes[8] = {0};
			int n = 0;
			if (p[0]) {
				bytes[n++] = p[0];
			}
			if (p[1]) {
				bytes[n++] = p[1];
			}
			if (p[1] == 0xCB) {
				bytes[n++] = 0x05;
			}
			bytes[n++] = (uint8_t)op;
			memcpy(r->ram + at, bytes, 8);
			r->ram[at + 7] = 0xC9;
			translate_z80_stream(r->ctx, at);
			uint32_t size = z80_get_native_inst_size(r->opts, at);
			worst = size > worst ? size : worst;
			at = (uint16_t)(at + 8);
		}
	}
	EXPECT_LE(worst, (uint32_t)Z80_SLOT_SIZE - 5);
	free_rig(r);
}

}  // namespace

// A C program compiled by sdcc: whatever code the compiler chose must count
// the primes below 2048, round after round.
namespace {

TEST(Z80Programs, SdccSieveCountsPrimes)
{
	rig *r = make_rig("z80_sieve", 15);
	uint32_t cycle = 0;
	while ((r->ram[0xF002] | r->ram[0xF003] << 8) < 2 && cycle < 2000000000u) {
		cycle += 3420 * 16;
		z80_run(r->ctx, cycle);
	}
	EXPECT_EQ(r->ram[0xF000] | r->ram[0xF001] << 8, 309);
	EXPECT_GE(r->ram[0xF002] | r->ram[0xF003] << 8, 2);
	free_rig(r);
}

}  // namespace

// A machine built and freed over and over must not use up the code memory
// within reach of the program: the freed context's block serves the next.
TEST(Z80, FreedOptionsGiveTheirCodeMemoryBack)
{
	uint8_t ram[0x2000] = {};
	memmap_chunk map[1] = {
	    {0, 0x4000, 0x1FFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, ram,
	     nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	};
	code_ptr blocks[2];
	for (code_ptr &block : blocks) {
		z80_options *opts = (z80_options *)calloc(1, sizeof(z80_options));
		init_z80_opts(opts, map, 1, nullptr, 0, 1, 0xFF);
		arena_block *held = arena_find_block(get_current_arena(), opts->gen.code.cur);
		ASSERT_NE(held, nullptr);
		block = held->start;
		z80_options_free(opts);
		EXPECT_EQ(arena_find_block(get_current_arena(), block), nullptr) << "still handed out";
	}
	EXPECT_EQ(blocks[1], blocks[0]);
}
