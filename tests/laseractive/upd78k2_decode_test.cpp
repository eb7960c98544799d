// uPD78K/II decoding: every cell of the seventeen dispatch tables swept
// against an independent map (built or empty; length, cycles, where PC goes), the empty-cell message, and the instruction bytes published for the
// instruction set run as rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "upd_asm.h"
#include "upd_rig.h"

namespace {

enum cell_state { EMPTY, BUILT, PREFIX };

struct cell {
	cell_state state;
	int        length;    // bytes after the prefixes (opcode and operands)
	int        cycles;    // with all operand bytes 0 and the sweep's start state
	int        next_pc;   // -1: just past the instruction
};

constexpr cell empty = {EMPTY, 0, 0, -1};
constexpr cell prefix = {PREFIX, 0, 0, -1};

cell built(int length, int cycles, int next_pc = -1)
{
	return {BUILT, length, cycles, next_pc};
}

bool in(int op, int first, int last)
{
	return op >= first && op <= last;
}

// The sweep starts at 0x1000 with every register, flag and memory byte 0 and
// SP = 0xFE80: Z = 0 and CY = 0 take BNZ and BNC and leave BZ and BC,
// DBNZ takes C or B from 0 to 0xFF and branches by 0, every vector and stack
// word reads 0. Operand bytes 0 make saddr and sfr operands P0 (latch 0), so
// bit tests see 0 and branch (if at all) by 0; 0x88 0x00 is a byte
// operation X,X.
cell main_cell(int op)
{
	switch (op) {
	case 0x00: return built(1, 4);
	case 0x01: case 0x02: case 0x03: case 0x05: case 0x06: case 0x08: case 0x09: case 0x0A:
	case 0x16: case 0x24: case 0x25: case 0x30: case 0x31:
		return prefix;
	case 0x0B: return built(4, 12);
	case 0x0C: return built(4, 12);
	case 0x10: case 0x12: return built(2, 6);
	case 0x11: case 0x13: return built(2, 8);
	case 0x14: return built(2, 10);
	case 0x1A: case 0x1C: return built(2, 8);
	case 0x20: case 0x22: return built(2, 6);
	case 0x28: return built(3, 22, 0x0000);
	case 0x29: case 0x43: return built(2, 8);
	case 0x2B: return built(3, 8);
	case 0x2C: return built(3, 10, 0x0000);
	case 0x32: case 0x33: return built(2, 4);
	case 0x38: return built(3, 10);
	case 0x39: return built(3, 14);
	case 0x3A: return built(3, 8);
	case 0x4A: case 0x4B: return built(1, 2);
	case 0x56: return built(1, 18, 0x0000);
	case 0x57: return built(1, 26, 0x0000);
	case 0x60: case 0x62: case 0x64: case 0x66: return built(3, 6);
	case 0x80: case 0x82: return built(2, 10);
	case 0x81: case 0x83: return built(2, 4);
	case 0x0E: case 0x0F: return built(1, 2);                 // ADJBA, ADJBS
	case 0x1D: case 0x1E: case 0x1F: return built(2, 8);      // word ALU AX,saddrp
	case 0x26: case 0x27: return built(2, 8);                 // INC, DEC saddr
	case 0x2D: case 0x2E: case 0x2F: return built(3, 6);      // word ALU AX,#word
	case 0x40: case 0x41: case 0x42: return built(1, 2);      // CY forms
	case 0x6F: return built(3, 8);                            // CMP saddr,#byte writes nothing
	}
	if (in(op, 0x44, 0x47) || in(op, 0x4C, 0x4F)) return built(1, 2);   // INCW, DECW
	if (in(op, 0x50, 0x55) || in(op, 0x58, 0x5D)) return built(1, 4);   // short MOV forms
	if (in(op, 0x68, 0x6E)) return built(3, 10);
	if (in(op, 0x70, 0x77)) return built(3, 8);                         // BT saddr.bit
	if (in(op, 0x78, 0x7F)) return built(3, 12);
	if (in(op, 0x88, 0x8F)) return built(2, 6);
	if (in(op, 0x98, 0x9F)) return built(2, 6);
	if (in(op, 0xA0, 0xA7) || in(op, 0xB0, 0xB7)) return built(2, 8);   // CLR1, SET1 saddr.bit
	if (in(op, 0xA8, 0xAF)) return built(2, 4);
	if (in(op, 0xC0, 0xCF)) return built(1, 4);                         // INC r, DEC r
	if (in(op, 0x34, 0x37) || in(op, 0x3C, 0x3F)) return built(1, 6);
	if (in(op, 0x90, 0x97)) return built(2, 20, 0x0800 + 256 * (op - 0x90));
	if (in(op, 0xB8, 0xBF)) return built(2, 4);
	if (in(op, 0xD0, 0xDF)) return built(1, 2);
	if (in(op, 0xE0, 0xFF)) return built(1, 28, 0x0000);
	int const empties[] = {0x04, 0x07, 0x0D, 0x15, 0x17, 0x18, 0x19, 0x1B, 0x21, 0x23, 0x2A, 0x3B,
	                       0x48, 0x49, 0x5E, 0x5F, 0x61, 0x63, 0x65, 0x67, 0x84, 0x85, 0x86, 0x87};
	for (int e : empties) {
		if (op == e) return empty;
	}
	ADD_FAILURE() << "main cell " << op << " missing from the map";
	return empty;
}

cell sfr_cell(int op)
{
	if (op == 0x06 || op == 0x0A || op == 0x16) return prefix;
	return in(op, 0x1D, 0x1F) ? built(2, 10) : empty;
}

// The PSW starts as 0x02 (ISP): every form is three fetches, and a taken
// branch goes by 0.
cell bit1_cell(int op)
{
	return in(op, 0xA0, 0xA7) || in(op, 0xB0, 0xB7) || in(op, 0xD0, 0xD7) ? built(2, 6) : empty;
}

cell bit2_cell(int op)
{
	return in(op, 0xA0, 0xBF) || in(op, 0xD0, 0xDF) ? built(2, 6) : empty;
}

cell muldiv_cell(int op)
{
	if (in(op, 0x48, 0x4E) && !(op & 1)) return built(1, 12, 0x0000);
	if (in(op, 0x58, 0x5E) && !(op & 1)) return built(1, 22, 0x0000);
	if (in(op, 0xA8, 0xAB)) return built(1, 4);
	if (in(op, 0x08, 0x0F)) return built(1, 44);    // MULU
	if (in(op, 0x18, 0x1F)) return built(1, 148);   // DIVUW
	if (op == 0xC8 || op == 0xC9) return built(1, 4);
	if (op == 0xE2 || op == 0xE3 || op == 0xE6 || op == 0xE7) return built(1, 8);
	return empty;
}

cell base_cell(int op)
{
	if (op == 0x00 || op == 0x10 || op == 0x20 || op == 0x80 || op == 0x90 || op == 0xA0) return built(2, 8);
	return in(op, 0x08, 0x0F) || in(op, 0x18, 0x1F) || in(op, 0x28, 0x2F) ? built(2, 8) : empty;
}

cell indexed_cell(int op)
{
	if ((op & 0xCF) == 0x00 || (op & 0xCF) == 0x80) return built(3, 10);
	return op < 0x40 && (op & 8) ? built(3, 10) : empty;
}

cell regind_cell(int op)
{
	if ((op & 0x0F) == 0 && (op <= 0x50 || in(op, 0x80, 0xD0))) return built(1, 6);
	return op < 0x60 && (op & 8) ? built(1, 6) : empty;
}

// The expansion twins: the same cells, one fetch (the 0x01) dearer.
cell with_prefix_fetch(cell c)
{
	if (c.state == BUILT) {
		c.cycles += 2;
	}
	return c;
}

cell alt_base_cell(int op)
{
	return with_prefix_fetch(base_cell(op));
}

cell alt_indexed_cell(int op)
{
	return with_prefix_fetch(indexed_cell(op));
}

cell alt_regind_cell(int op)
{
	return with_prefix_fetch(regind_cell(op));
}

// Rows 0x0 and 0x2-0x6 only read; 0x1 and 0x7-0x9 read and write; the
// branches fetch a displacement too (BTCLR writes only when taken).
cell sfrbit_cell(int op)
{
	int row = op >> 4;
	if (row == 0x0 || (row >= 0x2 && row <= 0x6)) return built(2, 8);
	if (row == 0x1 || row == 0x7 || in(op, 0x88, 0x8F) || in(op, 0x98, 0x9F)) return built(2, 10);
	if (in(op, 0xA0, 0xAF) || in(op, 0xB8, 0xBF) || in(op, 0xD0, 0xDF)) return built(3, 10);
	return empty;
}

cell spmov_cell(int op)
{
	if (op == 0xC0) return built(3, 8);
	if (op == 0xF0 || op == 0xF1) return built(3, 10);
	return empty;
}

cell mov_reg_cell(int op)
{
	if (op < 0x80 && !(op & 0x08)) return built(1, 4);
	if (op < 0x80 && (op & 0x19) == 0x08) return built(1, 4);
	return empty;
}

cell xch_reg_cell(int op)
{
	return op < 0x80 && !(op & 0x08) ? built(1, 4) : empty;
}

cell shift_cell(int op)
{
	int n = (op >> 3) & 7;
	return built(1, op >= 0xC0 ? 6 + 6 * n : 6 + 4 * n);
}

struct table_def {
	char const          *name;
	std::vector<uint8_t> prefixes;
	cell (*cell_of)(int);
	int                  instructions;   // cells holding an instruction, as the opcode map counts them
};

std::vector<table_def> const tables = {
	{"main", {}, main_cell, 232},
	{"sfr", {0x01}, sfr_cell, 6},
	{"bit1", {0x02}, bit1_cell, 24},
	{"bit2", {0x03}, bit2_cell, 48},
	{"muldiv", {0x05}, muldiv_cell, 34},
	{"base", {0x06}, base_cell, 30},
	{"sfrbit", {0x08}, sfrbit_cell, 184},
	{"spmov", {0x09}, spmov_cell, 3},
	{"indexed", {0x0A}, indexed_cell, 40},
	{"regind", {0x16}, regind_cell, 60},
	{"mov_reg", {0x24}, mov_reg_cell, 80},
	{"xch_reg", {0x25}, xch_reg_cell, 64},
	{"shr", {0x30}, shift_cell, 256},
	{"shl", {0x31}, shift_cell, 256},
	{"alt_base", {0x01, 0x06}, alt_base_cell, 30},
	{"alt_indexed", {0x01, 0x0A}, alt_indexed_cell, 40},
	{"alt_regind", {0x01, 0x16}, alt_regind_cell, 60},
};

std::string unimplemented_message(int op, int pc)
{
	char text[64];
	snprintf(text, sizeof(text), "Unimplemented instruction: %X, pc=%X\n", op, pc);
	return text;
}

}  // namespace

// The map's own counts hold for the independent table, so a slip in it shows.
TEST(Upd78k2Decode, IndependentMapMatchesTheCountsOfEachTable)
{
	for (table_def const &t : tables) {
		int with_instruction = 0;
		for (int op = 0; op < 256; op++) {
			with_instruction += t.cell_of(op).state != EMPTY;
		}
		EXPECT_EQ(with_instruction, t.instructions) << t.name;
	}
}

TEST(Upd78k2Decode, EveryCellBehavesAsTheMapSays)
{
	testing::internal::CaptureStderr();   // some four thousand stop messages
	int const start = 0x1000;
	for (table_def const &t : tables) {
		for (int op = 0; op < 256; op++) {
			cell expect = t.cell_of(op);
			if (expect.state == PREFIX) {
				continue;   // reached through its table's own sweep
			}
			upd_rig *rig = rig_new(start);
			std::vector<uint8_t> bytes = t.prefixes;
			bytes.push_back((uint8_t)op);
			rig_load(rig, start, bytes);
			std::string stop = rig_run_fatal(rig, 1);
			int after_opcode = start + (int)t.prefixes.size() + 1;
			SCOPED_TRACE(std::string(t.name) + " cell " + std::to_string(op));
			if (expect.state == BUILT) {
				EXPECT_EQ(stop, "");
				int length = (int)t.prefixes.size() + expect.length;
				EXPECT_EQ(rig->ctx->pc, expect.next_pc < 0 ? start + length : expect.next_pc);
				EXPECT_EQ(rig->ctx->cycles, (uint32_t)expect.cycles);
			} else {
				EXPECT_EQ(stop, unimplemented_message(op, after_opcode));
			}
			rig_free(rig);
		}
	}
	testing::internal::GetCapturedStderr();
}

// The stop messages of the map's own examples, PUSH PSW and POP PSW among them.
TEST(Upd78k2Decode, EmptyCellsStopWithTheLastFetchedByteAndPc)
{
	struct {
		std::vector<uint8_t> bytes;
		char const          *message;
	} rows[] = {
		{{0x04}, "Unimplemented instruction: 4, pc=2001\n"},
		{{0x05, 0x00}, "Unimplemented instruction: 0, pc=2002\n"},
		{{0x01, 0x06, 0x30}, "Unimplemented instruction: 30, pc=2003\n"},
		{{0x49}, "Unimplemented instruction: 49, pc=2001\n"},   // PUSH PSW
		{{0x48}, "Unimplemented instruction: 48, pc=2001\n"},   // POP PSW
		{{0x24, 0x09}, "Unimplemented instruction: 9, pc=2002\n"},
		{{0x24, 0x18}, "Unimplemented instruction: 18, pc=2002\n"},
		{{0x24, 0x80}, "Unimplemented instruction: 80, pc=2002\n"},
		{{0x25, 0x08}, "Unimplemented instruction: 8, pc=2002\n"},
		{{0x25, 0x0A}, "Unimplemented instruction: A, pc=2002\n"},
		{{0x16, 0x60}, "Unimplemented instruction: 60, pc=2002\n"},
		{{0x0A, 0x40}, "Unimplemented instruction: 40, pc=2002\n"},
		{{0x5E}, "Unimplemented instruction: 5E, pc=2001\n"},
		{{0x01, 0x16, 0x60}, "Unimplemented instruction: 60, pc=2003\n"},
		{{0x01, 0x0A, 0x40}, "Unimplemented instruction: 40, pc=2003\n"},
		{{0x08, 0x80}, "Unimplemented instruction: 80, pc=2002\n"},
		{{0x08, 0x97}, "Unimplemented instruction: 97, pc=2002\n"},
		{{0x08, 0xB0}, "Unimplemented instruction: B0, pc=2002\n"},   // BT saddr.bit is main-table only
		{{0x02, 0x00}, "Unimplemented instruction: 0, pc=2002\n"},
		{{0x02, 0xA8}, "Unimplemented instruction: A8, pc=2002\n"},
		{{0x03, 0x9F}, "Unimplemented instruction: 9F, pc=2002\n"},
	};
	testing::internal::CaptureStderr();
	for (auto const &row : rows) {
		upd_rig *rig = rig_new(0x2000);
		rig_load(rig, 0x2000, row.bytes);
		EXPECT_EQ(rig_run_fatal(rig, 1), row.message);
		rig_free(rig);
	}
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Unimplemented instruction: 49, pc=2001"), std::string::npos);
}

TEST(Upd78k2Decode, NopAndPcWrapAtTheTopOfMemory)
{
	upd_rig *rig = rig_new(0xFDFF);
	rig_load(rig, 0xFDFF, {0x00});
	rig_step(rig);
	EXPECT_EQ(rig->ctx->pc, 0xFE00);
	EXPECT_EQ(rig->ctx->cycles, 4u);
	rig_free(rig);

	// A fetch at 0xFFFF wraps PC; MOV B,#byte there takes its immediate from 0.
	rig = rig_new(0xFFFF);
	rig->mem[0x0000] = 0xA5;
	rig->ctx->pc = 0xFFFF;
	rig->map[1].end = 0xFFFF;   // 0xFFFF reaches plain memory through a third row
	memmap_chunk rows[3] = {rig->map[0], rig->map[1], rig->map[0]};
	rows[2].start = 0xFFFF;
	rows[2].end = 0x10000;
	rig->mem[0xFFFF] = 0xBB;
	rig->opts.gen.memmap = rows;
	rig->opts.gen.memmap_chunks = 3;
	rig_step(rig);
	EXPECT_EQ(rig->ctx->regs[R_B], 0xA5);
	EXPECT_EQ(rig->ctx->pc, 0x0001);
	rig_free(rig);
}
