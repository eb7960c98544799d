// 68000 decoder and disassembler: an assembled table of every instruction
// group and addressing mode with its expected text and record fields, and all
// 65,536 opcode words against Debian's m68k objdump as an outside oracle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "cpu/68kinst.h"
#include "decoder_objdump.h"

namespace {

// A program image at a 68000 address; fetches outside it are recorded, so a
// decoder that reads past the instruction it was given is caught.
struct image {
	// Raw big-endian words as they lie in 68000 memory. The byte at index 0 belongs to address
	// `base`.
	std::vector<uint8_t> bytes;
	uint32_t             base;
	// Counts fetches of words that are not wholly inside `bytes`. The tests expect it to be still
	// 0 once everything is decoded.
	uint32_t             stray_fetches;
};

// The fetch callback handed to m68k_decode. `data` must point to an `image`, because the cast back
// from void is unchecked.
uint16_t image_fetch(uint32_t address, void *data)
{
	image *img = (image *)data;
	// Both halves are needed. For an address one below `base` the unsigned difference is
	// 0xFFFFFFFF, and adding 2 wraps it to 1, which would pass the size test alone. The + 2 asks
	// for the whole word: with 6 bytes at 0x1000, 0x1004 is the last address accepted and 0x1005
	// is stray.
	if (address < img->base || address - img->base + 2 > img->bytes.size()) {
		img->stray_fetches++;
		// Decoding goes on with a filler word, so a stray read shows up in the counter at the end
		// of the test and doesn't stop the run here.
		return 0xFFFF;
	}
	uint32_t offset = address - img->base;
	// The high byte comes first, so bytes 12 34 give 0x1234 whatever the byte order of the host.
	return (uint16_t)(img->bytes[offset] << 8 | img->bytes[offset + 1]);
}

// Disassembles one record and checks the returned length on the way, so each test that calls this
// also tests the length contract. The checks are EXPECT because gtest's ASSERT macros need a
// function that returns void.
std::string disasm(m68kinst const &inst)
{
	char text[M68K_DISASM_MAX];
	int len = m68k_disasm(&inst, text);
	EXPECT_EQ(len, (int)strlen(text));
	// The length leaves out the terminating NUL, so it has to be strictly below the buffer size
	// for the text and its NUL to fit.
	EXPECT_LT(len, M68K_DISASM_MAX);
	return text;
}

// The address is kept next to the text so that a decoder that loses step is reported at the first
// instruction it misplaces, and because the branch texts contain absolute targets worked out from
// it.
struct golden_line {
	uint32_t    address;
	char const *text;
};

// decoder_68k_golden.s, in order, assembled at 0x1000.
golden_line const golden[] = {
	{ 0x1000, "bra #-2 <1000>" },
	{ 0x1002, "moveq.l #$FFFFFFFF, d0" },
	{ 0x1004, "moveq.l #100, d7" },
	{ 0x1006, "addq.w #8, a0" },
	{ 0x1008, "subq.l #1, (a1)+" },
	{ 0x100A, "lsl.w #1, d2" },
	{ 0x100C, "asr.l d3, d4" },
	{ 0x100E, "roxl.b #8, d5" },
	{ 0x1010, "ror.w (a2)" },
	{ 0x1012, "move.b d0, d1" },
	{ 0x1014, "move.w a0, d0" },
	{ 0x1016, "move.l (a0), (a1)" },
	{ 0x1018, "move.w (a0)+, -(a1)" },
	{ 0x101A, "move.l (16, a0), (-2, a1, d3.w)" },
	{ 0x1020, "move.b (-128, a2, a5.l), d0" },
	{ 0x1024, "move.w $1234.w, d0" },
	{ 0x1028, "move.w $FFFF8000.w, d0" },
	{ 0x102C, "move.l $123456, d1" },
	{ 0x1032, "move.w (10, pc), d2" },
	{ 0x1036, "move.w (4, pc, d1.l), d2" },
	{ 0x103A, "move.l #$12345678, d3" },
	{ 0x1040, "move.w #128, d4" },
	{ 0x1044, "move.w #$81, d4" },
	{ 0x1048, "move.l d0, a1" },
	{ 0x104A, "ori.b #18, d0" },
	{ 0x104E, "andi.w #$FF, (a0)" },
	{ 0x1052, "subi.l #$3E8, d1" },
	{ 0x1058, "addi.w #$FFFF, (8, a3)" },
	{ 0x105E, "eori.b #1, (a4)+" },
	{ 0x1062, "cmpi.l #5, d6" },
	{ 0x1068, "andi #$2700, SR" },
	{ 0x106C, "ori #31, CCR" },
	{ 0x1070, "eori #$700, SR" },
	{ 0x1074, "move d0, SR" },
	{ 0x1076, "move #0, CCR" },
	{ 0x107A, "move SR, d0" },
	{ 0x107C, "move USP, a0" },
	{ 0x107E, "move a1, USP" },
	{ 0x1080, "btst.l d0, d1" },
	{ 0x1082, "bchg.b d2, (a0)" },
	{ 0x1084, "btst.b #3, (12, pc)" },
	{ 0x108A, "bset.l #31, d0" },
	{ 0x108E, "bclr.b #7, (a1)+" },
	{ 0x1092, "movep.w d0, (-32768, a0)" },
	{ 0x1096, "movep.l (4, a1), d2" },
	{ 0x109A, "lea.l (8, a0), a1" },
	{ 0x109E, "pea.l (a2)" },
	{ 0x10A0, "chk.w (a0), d1" },
	{ 0x10A2, "negx.b d0" },
	{ 0x10A4, "clr.w (a0)" },
	{ 0x10A6, "neg.l d1" },
	{ 0x10A8, "not.b (a2)" },
	{ 0x10AA, "nbcd.b d0" },
	{ 0x10AC, "swap.w d3" },
	{ 0x10AE, "ext.w d4" },
	{ 0x10B0, "ext.l d5" },
	{ 0x10B2, "movem.l d0-d7/a0-a6, -(a7)" },
	{ 0x10B6, "movem.w (a7)+, d0-d3/a0/a2-a4" },
	{ 0x10BA, "movem.l (12, pc), d0-d1" },
	{ 0x10C0, "illegal" },
	{ 0x10C2, "tas.b (a0)" },
	{ 0x10C4, "tst.l d0" },
	{ 0x10C6, "trap #15" },
	{ 0x10C8, "link.w a6, #$FFFFFFFC" },
	{ 0x10CC, "unlk a6" },
	{ 0x10CE, "reset" },
	{ 0x10D0, "nop" },
	{ 0x10D2, "stop #$2700" },
	{ 0x10D6, "rte" },
	{ 0x10D8, "rts" },
	{ 0x10DA, "trapv" },
	{ 0x10DC, "rtr" },
	{ 0x10DE, "jsr (a0)" },
	{ 0x10E0, "jmp $1000.w" },
	{ 0x10E4, "dbf d1, #-2 <10E4>" },
	{ 0x10E8, "dbne d2, #-234 <1000>" },
	{ 0x10EC, "st d0" },
	{ 0x10EE, "seq (a0)" },
	{ 0x10F0, "bne #8 <10FA>" },
	{ 0x10F4, "bsr.s #4 <10FA>" },
	{ 0x10F6, "bsr #-248 <1000>" },
	{ 0x10FA, "divu.w (a0), d0" },
	{ 0x10FC, "divs.w #3, d1" },
	{ 0x1100, "mulu.w d1, d2" },
	{ 0x1102, "muls.w (a1)+, d3" },
	{ 0x1104, "sbcd.b d0, d1" },
	{ 0x1106, "sbcd.b -(a0), -(a1)" },
	{ 0x1108, "abcd.b -(a2), -(a3)" },
	{ 0x110A, "or.b (a0), d0" },
	{ 0x110C, "or.w d1, (a1)" },
	{ 0x110E, "andi.l #$F0F0F0F, d0" },
	{ 0x1114, "and.b d2, (a3)+" },
	{ 0x1116, "sub.w a0, d1" },
	{ 0x1118, "sub.l d2, (a3)" },
	{ 0x111A, "sub.w (a0), a1" },
	{ 0x111C, "subx.l -(a0), -(a1)" },
	{ 0x111E, "add.b d0, d1" },
	{ 0x1120, "add.l d0, a0" },
	{ 0x1122, "addx.w d1, d2" },
	{ 0x1124, "cmp.w a0, d0" },
	{ 0x1126, "cmp.l (a1), a2" },
	{ 0x1128, "cmp.b (a0)+, (a1)+" },
	{ 0x112A, "eor.w d0, (a1)" },
	{ 0x112C, "exg.l d0, d1" },
	{ 0x112E, "exg.l a0, a1" },
	{ 0x1130, "exg.l d2, a3" },
	{ 0x1132, "asl.w $20.w" },
	{ 0x1136, "lsr.b #2, d1" },
	{ 0x1138, "roxr.w d1, d2" },
	{ 0x113A, "rol.l #3, d6" },
	{ 0x113C, "linea $A123" },
	{ 0x113E, "linef $F800" },
	{ 0x1140, "dc.w $4AFA" },
	{ 0x1142, "ori.b #18, d0" },
	{ 0x1146, "dc.w $1008" },
	{ 0x1148, "dc.w $5E08" },
	{ 0x114A, "dc.w $4E74" },
	{ 0x114C, "dc.w $7100" },
};

// The base must equal the address the program was assembled at, or the record addresses and the
// branch targets in angle brackets would all be off. Each call builds a new image with its stray
// counter at 0.
image golden_image()
{
	return image{ test_program("decoder_68k_golden"), 0x1000, 0 };
}

// Decodes the golden program from its start; one record per golden line.
std::vector<m68kinst> decode_golden(image *img)
{
	std::vector<m68kinst> out;
	uint32_t address = img->base;
	// The walk trusts the decoder's own lengths: each instruction starts where the one before it
	// ended, so one wrong length shifts every later record. An instruction cut off by the end of
	// the image still yields a record, and its missing words are counted as stray fetches.
	while (address < img->base + img->bytes.size()) {
		m68kinst inst;
		uint32_t next = m68k_decode(image_fetch, img, &inst, address);
		// The length is reported twice, as the returned next address and as `bytes`, and the two
		// must agree.
		EXPECT_EQ(next, address + inst.bytes);
		out.push_back(inst);
		address = next;
	}
	return out;
}

} // namespace

TEST(M68kDecoder, GoldenProgramTexts)
{
	image img = golden_image();
	ASSERT_FALSE(img.bytes.empty()) << "decoder_68k_golden.bin missing";
	std::vector<m68kinst> insts = decode_golden(&img);
	// This has to stop the test on a mismatch, since the loop below uses one index for both lists.
	ASSERT_EQ(insts.size(), sizeof(golden) / sizeof(golden[0]));
	for (size_t i = 0; i < insts.size(); i++) {
		EXPECT_EQ(insts[i].address, golden[i].address) << golden[i].text;
		EXPECT_EQ(disasm(insts[i]), golden[i].text) << std::hex << golden[i].address;
	}
	EXPECT_EQ(img.stray_fetches, 0u);
}

namespace {

// Expected record of one golden line. `src_value` and `dst_value` are the
// register for the register modes (the mask for MOVEM's register operand),
// the displacement for the displacement and index modes, and `immed` otherwise.
struct field_case {
	// `extra` holds a size for most operations and a condition for the branch, DBcc and Scc rows.
	// The test reads both through inst.extra.size.
	uint32_t address;
	uint8_t  op, variant, extra, bytes;
	uint8_t  src_mode;
	// Negative values are written as their 32-bit two's complement, so a displacement of -2 is
	// 0xFFFFFFFE.
	uint32_t src_value;
	uint8_t  dst_mode;
	uint32_t dst_value;
};

// Reduces an operand to the one number its addressing mode makes meaningful, so that a table row
// needs a single value per operand. The base register of a displacement or index mode is not part
// of it; RecordFields checks one such register separately.
uint32_t operand_value(m68kinst const &inst, m68k_op_info const &op)
{
	// MOVEM marks its register list as EA_DREG but keeps the mask in `immed`, so this must come
	// before the switch, which would return `pri`. The other operand takes the normal path: at
	// 0x10B2 the source gives the mask 0xFFFE and the destination -(a7) gives 7.
	if (inst.op == OP68_MOVEM && op.addr_mode == EA_DREG) {
		return op.immed;
	}
	switch (op.addr_mode) {
	case EA_DREG: case EA_AREG: case EA_AIND: case EA_POSTINC: case EA_PREDEC:
		return op.pri;
	case EA_DISP16: case EA_INDEX8: case EA_PC_DISP16: case EA_PC_INDEX8:
		return (uint32_t)op.displacement;
	case EA_NONE:
		// An absent operand reads as 0 even when `immed` is filled. The line A word at 0x113C
		// keeps 0xA123 there for its text, and its row still expects 0.
		return 0;
	}
	// Reached by the immediate, bit number and absolute modes, whose value is the extended
	// constant or address itself.
	return op.immed;
}

// A selection of the golden lines, looked up by address, so the order of rows doesn't matter.
// Branch displacements count from the address plus 2: the BCC at 0x10F0 has 8 and goes to 0x10F0 +
// 2 + 8 = 0x10FA. An unconditional branch is a BCC with COND_T, and BSR carries COND_F, the
// condition number its opcode occupies.
field_case const fields[] = {
	// address  op                 variant            extra      bytes src                    dst
	{ 0x1000, OP68_BCC,          FORM_SHORT_BRANCH, COND_T,    2, EA_IMMEDIATE, 0xFFFFFFFE, EA_NONE,      0 },
	{ 0x1002, OP68_MOVE,         FORM_QUICK,        SIZE_LONG, 2, EA_IMMEDIATE, 0xFFFFFFFF, EA_DREG,      0 },
	{ 0x1006, OP68_ADD,          FORM_QUICK,        SIZE_WORD, 2, EA_IMMEDIATE, 8,          EA_AREG,      0 },
	{ 0x100A, OP68_LSL,          FORM_QUICK,        SIZE_WORD, 2, EA_IMMEDIATE, 1,          EA_DREG,      2 },
	{ 0x100C, OP68_ASR,          FORM_NORMAL,       SIZE_LONG, 2, EA_DREG,      3,          EA_DREG,      4 },
	{ 0x1010, OP68_ROR,          FORM_NORMAL,       SIZE_WORD, 2, EA_NONE,      0,          EA_AIND,      2 },
	{ 0x1014, OP68_MOVE,         FORM_NORMAL,       SIZE_WORD, 2, EA_AREG,      0,          EA_DREG,      0 },
	{ 0x101A, OP68_MOVE,         FORM_NORMAL,       SIZE_LONG, 6, EA_DISP16,    16,         EA_INDEX8,    0xFFFFFFFE },
	{ 0x1028, OP68_MOVE,         FORM_NORMAL,       SIZE_WORD, 4, EA_ABS_SHORT, 0xFFFF8000, EA_DREG,      0 },
	{ 0x102C, OP68_MOVE,         FORM_NORMAL,       SIZE_LONG, 6, EA_ABS_LONG,  0x123456,   EA_DREG,      1 },
	{ 0x1032, OP68_MOVE,         FORM_NORMAL,       SIZE_WORD, 4, EA_PC_DISP16, 10,         EA_DREG,      2 },
	{ 0x1048, OP68_MOVE,         FORM_NORMAL,       SIZE_LONG, 2, EA_DREG,      0,          EA_AREG,      1 },
	{ 0x1052, OP68_SUB,          FORM_IMMEDIATE,    SIZE_LONG, 6, EA_IMMEDIATE, 1000,       EA_DREG,      1 },
	{ 0x1068, OP68_ANDI_SR,      FORM_NORMAL,       SIZE_WORD, 4, EA_IMMEDIATE, 0x2700,     EA_NONE,      0 },
	{ 0x106C, OP68_ORI_CCR,      FORM_NORMAL,       SIZE_BYTE, 4, EA_IMMEDIATE, 0x1F,       EA_NONE,      0 },
	{ 0x107A, OP68_MOVE_FROM_SR, FORM_NORMAL,       SIZE_WORD, 2, EA_NONE,      0,          EA_DREG,      0 },
	{ 0x107C, OP68_MOVE_USP,     FORM_NORMAL,       SIZE_NONE, 2, EA_NONE,      0,          EA_AREG,      0 },
	{ 0x107E, OP68_MOVE_USP,     FORM_NORMAL,       SIZE_NONE, 2, EA_AREG,      1,          EA_NONE,      0 },
	{ 0x1080, OP68_BTST,         FORM_NORMAL,       SIZE_LONG, 2, EA_DREG,      0,          EA_DREG,      1 },
	// The bit number word precedes the displacement: stored relative to address + 2.
	{ 0x1084, OP68_BTST,         FORM_NORMAL,       SIZE_BYTE, 6, EA_BITNUM,    3,          EA_PC_DISP16, 12 },
	{ 0x1092, OP68_MOVEP,        FORM_NORMAL,       SIZE_WORD, 4, EA_DREG,      0,          EA_DISP16,    0xFFFF8000 },
	{ 0x1096, OP68_MOVEP,        FORM_NORMAL,       SIZE_LONG, 4, EA_DISP16,    4,          EA_DREG,      2 },
	{ 0x109A, OP68_LEA,          FORM_NORMAL,       SIZE_LONG, 4, EA_DISP16,    8,          EA_AREG,      1 },
	{ 0x10AC, OP68_SWAP,         FORM_NORMAL,       SIZE_WORD, 2, EA_DREG,      3,          EA_NONE,      0 },
	{ 0x10B2, OP68_MOVEM,        FORM_NORMAL,       SIZE_LONG, 4, EA_DREG,      0xFFFE,     EA_PREDEC,    7 },
	{ 0x10BA, OP68_MOVEM,        FORM_NORMAL,       SIZE_LONG, 6, EA_PC_DISP16, 12,         EA_DREG,      3 },
	{ 0x10C0, OP68_ILLEGAL,      FORM_NORMAL,       SIZE_NONE, 2, EA_NONE,      0,          EA_NONE,      0 },
	{ 0x10C4, OP68_TST,          FORM_NORMAL,       SIZE_LONG, 2, EA_DREG,      0,          EA_NONE,      0 },
	{ 0x10C6, OP68_TRAP,         FORM_NORMAL,       SIZE_NONE, 2, EA_IMMEDIATE, 15,         EA_NONE,      0 },
	{ 0x10C8, OP68_LINK,         FORM_NORMAL,       SIZE_WORD, 4, EA_AREG,      6,          EA_IMMEDIATE, 0xFFFFFFFC },
	{ 0x10CC, OP68_UNLK,         FORM_NORMAL,       SIZE_NONE, 2, EA_NONE,      0,          EA_AREG,      6 },
	{ 0x10D0, OP68_NOP,          FORM_NORMAL,       SIZE_NONE, 2, EA_NONE,      0,          EA_NONE,      0 },
	{ 0x10D2, OP68_STOP,         FORM_NORMAL,       SIZE_NONE, 4, EA_IMMEDIATE, 0x2700,     EA_NONE,      0 },
	{ 0x10E4, OP68_DBCC,         FORM_NORMAL,       COND_F,    4, EA_IMMEDIATE, 0xFFFFFFFE, EA_DREG,      1 },
	{ 0x10EE, OP68_SCC,          FORM_NORMAL,       COND_EQ,   2, EA_NONE,      0,          EA_AIND,      0 },
	{ 0x10F0, OP68_BCC,          FORM_WORD_BRANCH,  COND_NE,   4, EA_IMMEDIATE, 8,          EA_NONE,      0 },
	{ 0x10F4, OP68_BSR,          FORM_SHORT_BRANCH, COND_F,    2, EA_IMMEDIATE, 4,          EA_NONE,      0 },
	{ 0x10FC, OP68_DIVS,         FORM_NORMAL,       SIZE_WORD, 4, EA_IMMEDIATE, 3,          EA_DREG,      1 },
	{ 0x1106, OP68_SBCD,         FORM_NORMAL,       SIZE_BYTE, 2, EA_PREDEC,    0,          EA_PREDEC,    1 },
	{ 0x111A, OP68_SUB,          FORM_NORMAL,       SIZE_WORD, 2, EA_AIND,      0,          EA_AREG,      1 },
	{ 0x1128, OP68_CMP,          FORM_NORMAL,       SIZE_BYTE, 2, EA_POSTINC,   0,          EA_POSTINC,   1 },
	{ 0x1130, OP68_EXG,          FORM_NORMAL,       SIZE_LONG, 2, EA_DREG,      2,          EA_AREG,      3 },
	{ 0x1132, OP68_ASL,          FORM_NORMAL,       SIZE_WORD, 4, EA_NONE,      0,          EA_ABS_SHORT, 0x20 },
	{ 0x113C, OP68_A_LINE,       FORM_NORMAL,       SIZE_NONE, 2, EA_NONE,      0,          EA_NONE,      0 },
	{ 0x113E, OP68_F_LINE,       FORM_NORMAL,       SIZE_NONE, 2, EA_NONE,      0,          EA_NONE,      0 },
	// A byte immediate keeps the low byte of its word (extension 0xAB12).
	{ 0x1142, OP68_OR,           FORM_IMMEDIATE,    SIZE_BYTE, 4, EA_IMMEDIATE, 0x12,       EA_DREG,      0 },
};

} // namespace

// Decodes the whole program once and indexes the records by address, then compares the chosen rows
// field by field. It covers what the text can't show, such as which variant was picked and where
// an operand is stored.
TEST(M68kDecoder, RecordFields)
{
	image img = golden_image();
	ASSERT_FALSE(img.bytes.empty());
	std::map<uint32_t, m68kinst> by_address;
	for (m68kinst const &inst : decode_golden(&img)) {
		by_address[inst.address] = inst;
	}
	for (field_case const &f : fields) {
		SCOPED_TRACE(testing::Message() << std::hex << "at " << f.address);
		// Checked before the lookup because operator[] on a map inserts an empty record for an
		// absent address, and the comparisons would then run against that.
		ASSERT_EQ(by_address.count(f.address), 1u);
		m68kinst const &inst = by_address[f.address];
		EXPECT_EQ(inst.op, f.op);
		EXPECT_EQ(inst.variant, f.variant);
		EXPECT_EQ(inst.extra.size, f.extra);
		EXPECT_EQ(inst.bytes, f.bytes);
		EXPECT_EQ(inst.src.addr_mode, f.src_mode);
		EXPECT_EQ(operand_value(inst, inst.src), f.src_value);
		EXPECT_EQ(inst.dst.addr_mode, f.dst_mode);
		EXPECT_EQ(operand_value(inst, inst.dst), f.dst_value);
	}
	// Index words: bit 0 long, bits 1-3 register, bit 4 address register.
	EXPECT_EQ(by_address[0x101A].dst.pri, 1);
	// The three index words worked out: d3.w is 3 << 1 = 6, a5.l is 1 + 10 + 16 = 27, and d1.l is
	// 1 + 2 = 3. The base register stays in `pri`, apart from the index in `sec`.
	EXPECT_EQ(by_address[0x101A].dst.sec, 3 << 1);
	EXPECT_EQ(by_address[0x1020].src.sec, 1 | 5 << 1 | 0x10);
	EXPECT_EQ(by_address[0x1020].src.displacement, -128);
	EXPECT_EQ(by_address[0x1036].src.sec, 1 | 1 << 1);
	// Invalid words keep the opcode for the exception and the text.
	for (uint32_t address : { 0x1140u, 0x1146u, 0x1148u, 0x114Au, 0x114Cu }) {
		// An invalid word is two bytes long and takes no extension words, so decoding resumes at
		// the very next word. The golden program relies on this where such words follow each other
		// from 0x1146 on.
		EXPECT_EQ(by_address[address].op, OP68_INVALID);
		EXPECT_EQ(by_address[address].bytes, 2);
		EXPECT_EQ(by_address[address].src.addr_mode, EA_NONE);
	}
	EXPECT_EQ(by_address[0x1140].src.immed, 0x4AFAu);
	EXPECT_EQ(by_address[0x1148].src.immed, 0x5E08u);
}

namespace {

// Writes L and the address in upper-case hex without padding, so 0x10E4 becomes L10E4. The result
// is sprintf's count, which excludes the NUL, and `data` must point to an int that counts the
// calls.
int label_writer(char *dst, uint32_t address, void *data)
{
	(*(int *)data)++;
	return sprintf(dst, "L%X", address);
}

} // namespace

// With a label callback, a branch prints the label of its target where the plain text has a
// displacement and an address. PC-relative operands are resolved first: 0x1032 + 2 + 10 gives
// L103E. Absolute operands keep a size suffix after the label, and an instruction without an
// address prints as usual.
TEST(M68kDisassembler, LabelsReplaceAddresses)
{
	image img = golden_image();
	ASSERT_FALSE(img.bytes.empty());
	std::map<uint32_t, m68kinst> by_address;
	for (m68kinst const &inst : decode_golden(&img)) {
		by_address[inst.address] = inst;
	}
	struct {
		uint32_t    address;
		char const *text;
	} const cases[] = {
		{ 0x1000, "bra L1000" },
		{ 0x10E4, "dbf d1, L10E4" },
		{ 0x10F6, "bsr L1000" },
		{ 0x10F4, "bsr.s L10FA" },
		{ 0x1024, "move.w L1234.w, d0" },
		{ 0x102C, "move.l L123456.l, d1" },
		{ 0x1032, "move.w L103E(pc), d2" },
		{ 0x10E0, "jmp L1000.w" },
		{ 0x1012, "move.b d0, d1" },
	};
	for (auto const &c : cases) {
		char text[128];
		int calls = 0;
		int len = m68k_disasm_ex(&by_address[c.address], text, 1, label_writer, &calls);
		EXPECT_STREQ(text, c.text);
		EXPECT_EQ(len, (int)strlen(text));
	}
}

TEST(M68kDisassembler, MovemRegisterLists)
{
	// The register list alone, for masks that exercise runs across the d/a
	// boundary and the reversed order of -(An).
	struct {
		// In the normal order bit 0 is d0 and bit 15 is a7; for -(An) it is the reverse. So 0x1D0F
		// has bits 0-3, 8 and 10-12 set, giving d0-d3/a0/a2-a4, and 0xF0B8 is the same list
		// mirrored. In 0x0180 the neighbouring bits 7 and 8 are d7 and a0, which must not be
		// joined into one run.
		uint16_t    mask;
		uint8_t     mem_mode;
		char const *text;
	} const cases[] = {
		{ 0x1D0F, EA_AIND,   "movem.w d0-d3/a0/a2-a4, (a0)" },
		{ 0xF0B8, EA_PREDEC, "movem.w d0-d3/a0/a2-a4, -(a0)" },
		{ 0x0180, EA_AIND,   "movem.w d7/a0, (a0)" },
		{ 0xFFFF, EA_AIND,   "movem.w d0-d7/a0-a7, (a0)" },
		{ 0x8001, EA_AIND,   "movem.w d0/a7, (a0)" },
		{ 0x5555, EA_AIND,   "movem.w d0/d2/d4/d6/a0/a2/a4/a6, (a0)" },
	};
	for (auto const &c : cases) {
		// The record is built by hand, without the decoder, so any mask can be tried. It follows
		// the decoder's layout: the mask goes into src.immed under EA_DREG, and the memory operand
		// into dst.
		m68kinst inst = {};
		inst.op = OP68_MOVEM;
		inst.extra.size = SIZE_WORD;
		inst.src.addr_mode = EA_DREG;
		inst.src.immed = c.mask;
		inst.dst.addr_mode = c.mem_mode;
		inst.dst.pri = 0;
		EXPECT_EQ(disasm(inst), c.text);
	}
}

TEST(M68kDisassembler, EveryOperationHasText)
{
	// Every operation value the decoder can produce has its mnemonic (the
	// fallback text "op<n>" marks a value without one), and a record with a
	// value past the table prints without reading beyond it.
	for (int op = 0; op < 256; op++) {
		m68kinst inst = {};
		inst.op = (uint8_t)op;
		// No size and no operands, so an unknown value prints as the bare fallback, such as op200,
		// and can be compared exactly. A size would risk a suffix after it. The modes are set
		// explicitly so that the result doesn't hang on which mode has the value 0.
		inst.extra.size = SIZE_NONE;
		inst.src.addr_mode = EA_NONE;
		inst.dst.addr_mode = EA_NONE;
		std::string fallback = "op" + std::to_string(op);
		if (op < OP68_COUNT) {
			EXPECT_NE(disasm(inst), fallback);
		} else {
			EXPECT_EQ(disasm(inst), fallback);
		}
	}
	// Line A and line F print the whole opcode word, taken from src.immed although the operand
	// mode is EA_NONE. The two words tried are the lowest of line A and the highest of line F.
	m68kinst inst = {};
	inst.src.addr_mode = EA_NONE;
	inst.dst.addr_mode = EA_NONE;
	inst.op = OP68_A_LINE;
	inst.src.immed = 0xA000;
	EXPECT_EQ(disasm(inst), "linea $A000");
	inst.op = OP68_F_LINE;
	inst.src.immed = 0xFFFF;
	EXPECT_EQ(disasm(inst), "linef $FFFF");
}

// ---- objdump oracle --------------------------------------------------------

namespace {

// Opcode words where this decoder and objdump (as the 68000) disagree, each
// for a reason that is a fact about the 68000 or about the tool.
struct known_difference {
	// An opcode belongs to an entry when its bits under `mask` equal `match`. With 0xF0F8 and
	// 0x5008 the data, the add or subtract bit and the register number are left free, so 0x5E08
	// matches: 0x5E08 & 0xF0F8 is 0x5008.
	uint16_t    mask, match;
	char const *reason;
};

// An entry only excuses a disagreement and doesn't demand one: a listed word on which both sides
// agree passes as well. A broad mask can therefore hide a real decoder error, so keep new entries
// as narrow as the reason allows.
known_difference const known_differences[] = {
	{ 0xF0F8, 0x5008, "ADDQ.B and SUBQ.B to an address register: the 68000 has no byte "
	                  "operation on An; objdump accepts the form" },
	{ 0xFFFF, 0x4AFD, "0x4AFD is TAS with an immediate operand, which the 68000 rejects; "
	                  "objdump reads it as the System V assembler's swbeg.l switch-table mark" },
	{ 0xF000, 0xF000, "line F: every such word traps on the 68000; objdump decodes many of "
	                  "them as 68881 coprocessor instructions even for the 68000" },
};

// Returns the reason of the first matching entry, or null for an opcode on which the two must
// agree.
char const *known_reason(uint16_t opcode)
{
	for (known_difference const &k : known_differences) {
		if ((opcode & k.mask) == k.match) {
			return k.reason;
		}
	}
	return nullptr;
}

} // namespace

// The image holds 2 * 65536 slots of ten bytes, the longest 68000 instruction (a MOVE.L between
// two absolute long addresses: 2 + 4 + 4). Each slot is decoded on its own from its fixed start,
// so a wrong length can't disturb the next one. Only validity and length are compared, since the
// two disassemblers write operands differently.
TEST(M68kDecoder, EveryOpcodeAgainstObjdump)
{
	std::string dir = KORVANE_TEST_BUILD_DIR "/programs/";
	// With a base of 0, image addresses are file offsets, which the lookup by address in the
	// listing depends on.
	image img{ test_read_file(dir + "decoder_68k_all.bin"), 0, 0 };
	std::map<uint32_t, objdump_inst> oracle = objdump_parse(dir + "decoder_68k_all.txt");
	ASSERT_EQ(img.bytes.size(), 2u * 65536 * 10);
	// An empty listing would send every slot into the branch for missing entries and report
	// failures by the thousand, so the test stops here.
	ASSERT_FALSE(oracle.empty());
	uint32_t unexplained = 0;
	for (uint32_t slot = 0; slot < 2 * 65536; slot++) {
		uint32_t address = slot * 10;
		// The cast drops bit 16, so the opcodes run from 0 to 0xFFFF twice. The failure text below
		// names the extension word that goes with each half.
		uint16_t opcode = (uint16_t)slot;
		m68kinst inst;
		uint32_t next = m68k_decode(image_fetch, &img, &inst, address);
		ASSERT_EQ(next, address + inst.bytes);
		auto found = oracle.find(address);
		if (found == oracle.end()) {
			// objdump ran over the slot (a coprocessor form longer than ten bytes).
			EXPECT_NE(known_reason(opcode), nullptr) << "objdump out of step at " << std::hex << opcode;
			continue;
		}
		// rfind with position 0 is a prefix test: it gives 0 only when the text begins with
		// .short, objdump's way of printing a word it can't decode as data.
		bool objdump_valid = found->second.text.rfind(".short", 0) != 0;
		// Line A words trap like invalid ones; objdump prints both as data.
		bool valid = inst.op < OP68_INVALID;
		// Lengths count only when both sides see an instruction; if both reject the word, that is
		// agreement enough. For line A words this relies on OP68_A_LINE not being below
		// OP68_INVALID in the enumeration.
		bool agree = valid == objdump_valid && (!valid || inst.bytes == found->second.length);
		if (agree) {
			continue;
		}
		if (known_reason(opcode)) {
			continue;
		}
		// The count goes up for each disagreement, but only the first 40 are described, so a broad
		// decoder error doesn't flood the log. The check after the loop still reports the full
		// total.
		if (++unexplained <= 40) {
			char text[M68K_DISASM_MAX];
			m68k_disasm(&inst, text);
			ADD_FAILURE() << std::hex << "opcode " << opcode << " ext " << (slot < 65536 ? "4800" : "C000")
			              << ": decoder \"" << text << "\" " << std::dec << (int)inst.bytes
			              << " bytes; objdump \"" << found->second.text << "\" "
			              << found->second.length << " bytes";
		}
	}
	EXPECT_EQ(unexplained, 0u);
	// The last slot ends exactly at the end of the image, so even there a decode of up to ten
	// bytes leaves this at 0.
	EXPECT_EQ(img.stray_fetches, 0u);
}
