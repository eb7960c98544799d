// Z80 decoder and disassembler: an assembled table of every page and operand
// form with its expected text and record fields, every opcode of the seven
// pages against Debian's z80 objdump as an outside oracle (length, mnemonic
// and operands), the bounded fetch
// and the cap on DD/FD prefix runs.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "cpu/z80inst.h"
#include "decoder_objdump.h"

namespace {

std::string disasm(z80inst const &inst, uint16_t address)
{
	char text[Z80_DISASM_MAX];
	int len = z80_disasm(&inst, text, address);
	EXPECT_EQ(len, (int)strlen(text));
	EXPECT_LT(len, Z80_DISASM_MAX);
	return text;
}

struct golden_line {
	uint16_t    address;
	char const *text;
};

// decoder_z80_golden.s, in order, assembled at 0x100.
golden_line const golden[] = {
	{ 0x100, "nop" },
	{ 0x101, "halt" },
	{ 0x102, "im 0" },
	{ 0x104, "im 1" },
	{ 0x106, "im 2" },
	{ 0x108, "im 3" },
	{ 0x10A, "nop" },
	{ 0x10C, "nop" },
	{ 0x10E, "ld ix, $1234" },
	{ 0x113, "nop" },
	{ 0x115, "rlc (ix+5)" },
	{ 0x119, "bit 0, (ix+-2)" },
	{ 0x11D, "jr 11D" },
	{ 0x11F, "ld (hl), 42" },
	{ 0x121, "ld a, $FF80" },
	{ 0x123, "ld (ix+5), 42" },
	{ 0x127, "jp $8000" },
	{ 0x12A, "jp nz, $8000" },
	{ 0x12D, "call $1234" },
	{ 0x130, "call pe, $4321" },
	{ 0x133, "ld bc, $1234" },
	{ 0x136, "ld b, 62" },
	{ 0x138, "ld b, $3F" },
	{ 0x13A, "ld ($4000), a" },
	{ 0x13D, "ld a, ($4000)" },
	{ 0x140, "ld hl, ($4000)" },
	{ 0x143, "ld ($4000), hl" },
	{ 0x146, "ld de, ($4002)" },
	{ 0x14A, "ld ($4004), sp" },
	{ 0x14E, "ld (bc), a" },
	{ 0x14F, "ld a, (de)" },
	{ 0x150, "out a, ($7F)" },
	{ 0x152, "in a, ($BF)" },
	{ 0x154, "out (c), b" },
	{ 0x156, "in d, (c)" },
	{ 0x158, "in (c)" },
	{ 0x15A, "out (c), 0" },
	{ 0x15C, "ex af, af" },
	{ 0x15D, "ex de, hl" },
	{ 0x15E, "ex (sp), hl" },
	{ 0x15F, "ex (sp), ix" },
	{ 0x161, "push af" },
	{ 0x162, "pop ix" },
	{ 0x164, "add a, b" },
	{ 0x165, "sub a, c" },
	{ 0x166, "cp a, (hl)" },
	{ 0x167, "xor a, (iy+3)" },
	{ 0x16A, "and a, ixh" },
	{ 0x16C, "adc a, 5" },
	{ 0x16E, "sbc hl, de" },
	{ 0x170, "add ix, ix" },
	{ 0x172, "add iy, sp" },
	{ 0x174, "inc (hl)" },
	{ 0x175, "dec iyl" },
	{ 0x177, "inc sp" },
	{ 0x178, "dec (ix+-128)" },
	{ 0x17B, "rlc a" },
	{ 0x17C, "rl a" },
	{ 0x17D, "rlc a" },
	{ 0x17F, "srl (hl)" },
	{ 0x181, "sll b" },
	{ 0x183, "rlc (ix+5), b" },
	{ 0x187, "res 3, (iy+-2), a" },
	{ 0x18B, "set 7, (hl)" },
	{ 0x18D, "bit 2, a" },
	{ 0x18F, "set 1, (ix+4)" },
	{ 0x193, "djnz 193" },
	{ 0x195, "jr nz, 1A2" },
	{ 0x197, "ret" },
	{ 0x198, "ret z" },
	{ 0x199, "reti" },
	{ 0x19B, "retn" },
	{ 0x19D, "rst $38" },
	{ 0x19E, "rst $0" },
	{ 0x19F, "jp (hl)" },
	{ 0x1A0, "jp (ix)" },
	{ 0x1A2, "ldir" },
	{ 0x1A4, "cpdr" },
	{ 0x1A6, "otir" },
	{ 0x1A8, "ini" },
	{ 0x1AA, "neg" },
	{ 0x1AC, "rrd" },
	{ 0x1AE, "rld" },
	{ 0x1B0, "daa" },
	{ 0x1B1, "cpl" },
	{ 0x1B2, "scf" },
	{ 0x1B3, "ccf" },
	{ 0x1B4, "di" },
	{ 0x1B5, "ei" },
	{ 0x1B6, "exx" },
	{ 0x1B7, "ld i, a" },
	{ 0x1B9, "ld a, r" },
	{ 0x1BB, "ld sp, hl" },
	{ 0x1BC, "ld sp, iy" },
	{ 0x1BE, "ld ixh, 5" },
	{ 0x1C1, "ld iyl, iyh" },
	{ 0x1C3, "ld h, (ix+1)" },
	{ 0x1C6, "ld (iy+127), l" },
	// A redundant prefix in front of JR: the target counts from the end of
	// all three bytes.
	{ 0x1C9, "jr 1CA" },
	// The last of several index prefixes counts.
	{ 0x1CC, "ld ix, $8000" },
};

struct decoded {
	z80inst  inst;
	uint16_t address;
	uint32_t length;
};

// Decodes the golden program from its start, each instruction from an exact
// heap copy of the bytes that remain.
std::vector<decoded> decode_golden()
{
	std::vector<uint8_t> program = test_program("decoder_z80_golden");
	std::vector<decoded> out;
	size_t pos = 0;
	while (pos < program.size()) {
		size_t left = program.size() - pos;
		std::unique_ptr<uint8_t[]> copy(new uint8_t[left]);
		memcpy(copy.get(), program.data() + pos, left);
		decoded d;
		uint8_t const *after = z80_decode(copy.get(), left, &d.inst);
		EXPECT_NE(after, nullptr) << "at " << std::hex << 0x100 + pos;
		if (!after) {
			break;
		}
		d.address = (uint16_t)(0x100 + pos);
		d.length = (uint32_t)(after - copy.get());
		out.push_back(d);
		pos += d.length;
	}
	return out;
}

} // namespace

TEST(Z80Decoder, GoldenProgramTexts)
{
	std::vector<decoded> insts = decode_golden();
	ASSERT_EQ(insts.size(), sizeof(golden) / sizeof(golden[0]));
	for (size_t i = 0; i < insts.size(); i++) {
		EXPECT_EQ(insts[i].address, golden[i].address) << golden[i].text;
		EXPECT_EQ(disasm(insts[i].inst, insts[i].address), golden[i].text)
		    << std::hex << golden[i].address;
	}
}

TEST(Z80Decoder, RecordFields)
{
	std::map<uint16_t, decoded> at;
	for (decoded const &d : decode_golden()) {
		at[d.address] = d;
	}
	struct {
		uint16_t address;
		uint8_t  op, reg, addr_mode, ea_reg;
		uint16_t immed, opcode_bytes;
		uint32_t length;
	} const cases[] = {
		{ 0x100, Z80OP_NOP,  Z80_REG_NONE, Z80_MODE_NONE, 0, 0, 1, 1 },
		{ 0x101, Z80OP_HALT, Z80_REG_NONE, Z80_MODE_NONE, 0, 0, 1, 1 },
		{ 0x108, Z80OP_IM,   Z80_REG_NONE, Z80_MODE_IMM, 0, 3, 2, 2 },
		{ 0x10A, Z80OP_NOP,  Z80_REG_NONE, Z80_MODE_NONE, 0, 0, 2, 2 },
		{ 0x10C, Z80OP_NOP,  Z80_REG_NONE, Z80_MODE_NONE, 0, 0, 2, 2 },
		{ 0x10E, Z80OP_LD,   Z80_IX, Z80_MODE_IMM, 0, 0x1234, 3, 5 },
		{ 0x113, Z80OP_NOP,  Z80_REG_NONE, Z80_MODE_NONE, 0, 0, 2, 2 },
		{ 0x115, Z80OP_RLC,  Z80_REG_NONE, Z80_MODE_IX_DISP | Z80_MODE_DEST, 5, 1, 3, 4 },
		{ 0x119, Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM, Z80_MODE_IX_DISP, 0xFE, 0, 3, 4 },
		{ 0x11D, Z80OP_JR,   Z80_REG_NONE, Z80_MODE_IMM, 0, 0xFFFE, 1, 2 },
		{ 0x11F, Z80OP_LD,   Z80_REG_NONE | Z80_REG_IMM, Z80_MODE_REG_IND | Z80_MODE_DEST, Z80_HL, 42, 1, 2 },
		{ 0x121, Z80OP_LD,   Z80_A, Z80_MODE_IMM, 0, 0xFF80, 1, 2 },
		{ 0x123, Z80OP_LD,   Z80_REG_NONE | Z80_REG_IMM, Z80_MODE_IX_DISP | Z80_MODE_DEST, 5, 42, 2, 4 },
		{ 0x12A, Z80OP_JPCC, Z80_CC_NZ, Z80_MODE_IMM, 0, 0x8000, 1, 3 },
		{ 0x150, Z80OP_OUT,  Z80_A, Z80_MODE_IMM_IND, 0, 0x7F, 1, 2 },
		{ 0x154, Z80OP_OUT,  Z80_B, Z80_MODE_REG_IND | Z80_MODE_DEST, Z80_C, 0, 2, 2 },
		{ 0x15A, Z80OP_OUT,  Z80_REG_NONE | Z80_REG_IMM, Z80_MODE_REG_IND | Z80_MODE_DEST, Z80_C, 0, 2, 2 },
		{ 0x17B, Z80OP_RLC,  Z80_A, Z80_MODE_NONE, 0, 0, 1, 1 },
		{ 0x17D, Z80OP_RLC,  Z80_A, Z80_MODE_NONE, 0, 1, 2, 2 },
		{ 0x183, Z80OP_RLC,  Z80_B, Z80_MODE_IX_DISP | Z80_MODE_DEST, 5, 1, 3, 4 },
		{ 0x187, Z80OP_RES,  Z80_A, Z80_MODE_IY_DISP | Z80_MODE_DEST, 0xFE, 3, 3, 4 },
		{ 0x18B, Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM, Z80_MODE_REG_IND, Z80_HL, 7, 2, 2 },
		{ 0x19D, Z80OP_RST,  Z80_REG_NONE, Z80_MODE_IMM, 0, 0x38, 1, 1 },
		{ 0x1A0, Z80OP_JP,   Z80_REG_NONE, Z80_MODE_REG_IND, Z80_IX, 0, 2, 2 },
		{ 0x1C9, Z80OP_JR,   Z80_REG_NONE, Z80_MODE_IMM, 0, 0xFFFE, 2, 3 },
		{ 0x1CC, Z80OP_LD,   Z80_IX, Z80_MODE_IMM, 0, 0x8000, 3, 5 },
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << "at " << c.address);
		ASSERT_EQ(at.count(c.address), 1u);
		z80inst const &inst = at[c.address].inst;
		EXPECT_EQ(inst.op, c.op);
		EXPECT_EQ(inst.reg, c.reg);
		EXPECT_EQ(inst.addr_mode, c.addr_mode);
		EXPECT_EQ(inst.ea_reg, c.ea_reg);
		EXPECT_EQ(inst.immed, c.immed);
		EXPECT_EQ(inst.opcode_bytes, c.opcode_bytes);
		EXPECT_EQ(at[c.address].length, c.length);
	}
}

TEST(Z80Decoder, StreamEndsAndRegisterPairs)
{
	std::map<uint16_t, decoded> at;
	for (decoded const &d : decode_golden()) {
		at[d.address] = d;
	}
	// Unconditional jumps and returns end a stream; conditional ones, calls,
	// DJNZ, RST and HALT do not.
	for (uint16_t address : { 0x11D, 0x127, 0x197, 0x199, 0x19B, 0x19F, 0x1A0, 0x1C9 }) {
		EXPECT_TRUE(z80_is_terminal(&at[address].inst)) << std::hex << address;
	}
	for (uint16_t address : { 0x101, 0x12A, 0x12D, 0x130, 0x193, 0x195, 0x198, 0x19D }) {
		EXPECT_FALSE(z80_is_terminal(&at[address].inst)) << std::hex << address;
	}
	struct {
		uint8_t reg, high, low, word;
	} const regs[] = {
		{ Z80_C,   Z80_B,        Z80_REG_NONE, Z80_BC },
		{ Z80_B,   Z80_REG_NONE, Z80_C,        Z80_BC },
		{ Z80_E,   Z80_D,        Z80_REG_NONE, Z80_DE },
		{ Z80_D,   Z80_REG_NONE, Z80_E,        Z80_DE },
		{ Z80_L,   Z80_H,        Z80_REG_NONE, Z80_HL },
		{ Z80_H,   Z80_REG_NONE, Z80_L,        Z80_HL },
		{ Z80_IXL, Z80_IXH,      Z80_REG_NONE, Z80_IX },
		{ Z80_IXH, Z80_REG_NONE, Z80_IXL,      Z80_IX },
		{ Z80_IYL, Z80_IYH,      Z80_REG_NONE, Z80_IY },
		{ Z80_IYH, Z80_REG_NONE, Z80_IYL,      Z80_IY },
		{ Z80_BC,  Z80_B,        Z80_C,        Z80_REG_NONE },
		{ Z80_DE,  Z80_D,        Z80_E,        Z80_REG_NONE },
		{ Z80_HL,  Z80_H,        Z80_L,        Z80_REG_NONE },
		{ Z80_IX,  Z80_IXH,      Z80_IXL,      Z80_REG_NONE },
		{ Z80_IY,  Z80_IYH,      Z80_IYL,      Z80_REG_NONE },
		{ Z80_A,   Z80_REG_NONE, Z80_REG_NONE, Z80_REG_NONE },
		{ Z80_I,   Z80_REG_NONE, Z80_REG_NONE, Z80_REG_NONE },
		{ Z80_R,   Z80_REG_NONE, Z80_REG_NONE, Z80_REG_NONE },
		{ Z80_SP,  Z80_REG_NONE, Z80_REG_NONE, Z80_REG_NONE },
		{ Z80_AF,  Z80_REG_NONE, Z80_REG_NONE, Z80_REG_NONE },
	};
	for (auto const &r : regs) {
		EXPECT_EQ(z80_high_reg(r.reg), r.high) << (int)r.reg;
		EXPECT_EQ(z80_low_reg(r.reg), r.low) << (int)r.reg;
		EXPECT_EQ(z80_word_reg(r.reg), r.word) << (int)r.reg;
	}
}

// ---- every opcode ----------------------------------------------------------

namespace {

// The seven pages as laid out in decoder_z80_all.s: slots of eight bytes.
struct page {
	char const *name;
	uint32_t    offset;     // of the page's first slot in the image
};

page const pages[] = {
	{ "unprefixed", 0 * 2048 }, { "CB", 1 * 2048 }, { "ED", 2 * 2048 }, { "DD", 3 * 2048 },
	{ "FD", 4 * 2048 }, { "DD CB", 5 * 2048 }, { "FD CB", 6 * 2048 },
};

// Opcodes where this decoder and objdump disagree, each for a reason that is
// a fact about the Z80 or about the tool. `page` indexes `pages`.
struct known_difference {
	uint8_t     page;
	uint8_t     opcode;
	char const *reason;
};

char const *const neg_mirror = "ED 4C/54/5C/64/6C/74/7C repeat NEG: the Z80 ignores bits 3-5 "
                               "there; objdump knows only ED 44";
char const *const retn_mirror = "ED 55/5D/65/6D/75/7D repeat RETN: the Z80 ignores bits 3-5 "
                                "there; objdump knows only ED 45 and RETI ED 4D";
char const *const im_mirror = "ED 4E/66/6E/76/7E repeat IM 0/1, IM 0, IM 0/1, IM 1, IM 2; "
                              "objdump knows only ED 46/56/5E";

known_difference const known_differences[] = {
	{ 2, 0x4C, neg_mirror }, { 2, 0x54, neg_mirror }, { 2, 0x5C, neg_mirror },
	{ 2, 0x64, neg_mirror }, { 2, 0x6C, neg_mirror }, { 2, 0x74, neg_mirror },
	{ 2, 0x7C, neg_mirror },
	{ 2, 0x55, retn_mirror }, { 2, 0x5D, retn_mirror }, { 2, 0x65, retn_mirror },
	{ 2, 0x6D, retn_mirror }, { 2, 0x75, retn_mirror }, { 2, 0x7D, retn_mirror },
	{ 2, 0x4E, im_mirror }, { 2, 0x66, im_mirror }, { 2, 0x6E, im_mirror },
	{ 2, 0x76, im_mirror }, { 2, 0x7E, im_mirror },
};

char const *known_reason(uint8_t page_index, uint8_t opcode)
{
	for (known_difference const &k : known_differences) {
		if (k.page == page_index && k.opcode == opcode) {
			return k.reason;
		}
	}
	return nullptr;
}

// objdump's instruction at `address`, with a lone DD/FD prefix (printed as
// data) joined to the instruction after it and undefined ED opcodes read as
// the NOP they are.
bool objdump_at(std::map<uint32_t, objdump_inst> const &oracle, uint32_t address,
                uint32_t *length, std::string *text)
{
	*length = 0;
	for (;;) {
		auto found = oracle.find(address + *length);
		if (found == oracle.end()) {
			return false;
		}
		*length += found->second.length;
		*text = found->second.text;
		if (*text != "defb 0xdd" && *text != "defb 0xfd") {
			break;
		}
	}
	if (text->rfind("defb 0xed,", 0) == 0) {
		*text = "nop";
	}
	return true;
}

std::vector<std::string> split_operands(std::string const &text, std::string *mnemonic)
{
	std::vector<std::string> operands;
	size_t space = text.find(' ');
	*mnemonic = text.substr(0, space);
	if (space == std::string::npos) {
		return operands;
	}
	std::string current;
	for (char c : text.substr(space + 1)) {
		if (c == ',') {
			operands.push_back(current);
			current.clear();
		} else if (c != ' ') {
			current += c;
		}
	}
	operands.push_back(current);
	return operands;
}

// Every number as "#" (both "$7F", "42", "0x7f" and a displacement's sign),
// so the two spellings compare by registers, conditions and shape only.
std::string blank_numbers(std::string const &operand)
{
	std::string out;
	size_t i = 0;
	while (i < operand.size()) {
		char c = operand[i];
		bool hex_prefix = c == '$' || (c == '0' && i + 1 < operand.size() && operand[i + 1] == 'x');
		if (hex_prefix || isdigit((unsigned char)c)) {
			i += c == '$' ? 1 : hex_prefix ? 2 : 0;
			while (i < operand.size() && isxdigit((unsigned char)operand[i])) {
				i++;
			}
			while (!out.empty() && (out.back() == '-' || out.back() == '+')) {
				out.pop_back();
			}
			if (!out.empty() && out.back() != '(') {
				out += '+';
			}
			out += '#';
			continue;
		}
		out += c;
		i++;
	}
	return out;
}

// One canonical text for an instruction as either side spells it. The
// decoder's side differs from objdump's in ways its record fixes: ALU
// operations name A, OUT (n), A lists A first, IN (C) has no F, EX AF, AF'
// has no quote, and relative jumps print a bare hexadecimal target.
std::string canonical(std::string const &text, bool ours)
{
	static char const *const aliases[][2] = {
		{ "sli", "sll" }, { "rlca", "rlc a" }, { "rrca", "rrc a" }, { "rla", "rl a" },
		{ "rra", "rr a" },
	};
	std::string spelled = text;
	for (auto const &alias : aliases) {
		if (spelled == alias[0] || spelled.rfind(std::string(alias[0]) + " ", 0) == 0) {
			spelled = alias[1] + spelled.substr(strlen(alias[0]));
		}
	}
	std::string mnemonic;
	std::vector<std::string> operands = split_operands(spelled, &mnemonic);
	if (mnemonic == "jr" || mnemonic == "djnz") {
		operands.back() = "#";
	}
	if (ours) {
		bool alu = mnemonic == "sub" || mnemonic == "and" || mnemonic == "xor"
		        || mnemonic == "or" || mnemonic == "cp";
		if (alu && operands.size() == 2 && operands[0] == "a") {
			operands.erase(operands.begin());
		}
		if (mnemonic == "out" && operands.size() == 2 && operands[0] == "a") {
			std::swap(operands[0], operands[1]);
		}
		if (mnemonic == "in" && operands.size() == 1) {
			operands.insert(operands.begin(), "f");
		}
		if (mnemonic == "ex" && operands.size() == 2 && operands[1] == "af") {
			operands[1] = "af'";
		}
	}
	std::string out = mnemonic;
	for (size_t i = 0; i < operands.size(); i++) {
		out += (i ? "," : " ") + blank_numbers(operands[i]);
	}
	return out;
}

} // namespace

TEST(Z80Decoder, EveryOpcodeAgainstObjdump)
{
	std::string dir = KORVANE_TEST_BUILD_DIR "/programs/";
	std::vector<uint8_t> image = test_read_file(dir + "decoder_z80_all.bin");
	std::map<uint32_t, objdump_inst> oracle = objdump_parse(dir + "decoder_z80_all.txt");
	ASSERT_EQ(image.size(), 7u * 256 * 8);
	ASSERT_FALSE(oracle.empty());
	uint32_t unexplained = 0, explained = 0;
	for (uint8_t p = 0; p < 7; p++) {
		for (uint32_t opcode = 0; opcode < 256; opcode++) {
			uint32_t address = pages[p].offset + opcode * 8;
			z80inst inst;
			uint8_t const *after = z80_decode(image.data() + address, 8, &inst);
			ASSERT_NE(after, nullptr);
			uint32_t length = (uint32_t)(after - (image.data() + address));
			std::string text = canonical(disasm(inst, (uint16_t)address), true);
			uint32_t oracle_length;
			std::string oracle_text;
			ASSERT_TRUE(objdump_at(oracle, address, &oracle_length, &oracle_text))
			    << "objdump out of step at " << pages[p].name << " " << std::hex << opcode;
			if (length == oracle_length && text == canonical(oracle_text, false)) {
				continue;
			}
			if (known_reason(p, (uint8_t)opcode)) {
				explained++;
				continue;
			}
			unexplained++;
			ADD_FAILURE() << pages[p].name << " " << std::hex << opcode << ": decoder \""
			              << text << "\" " << std::dec << length << " bytes; objdump \""
			              << canonical(oracle_text, false) << "\" " << oracle_length << " bytes";
		}
	}
	EXPECT_EQ(unexplained, 0u);
	// Each reviewed difference still shows, so the list stays honest.
	EXPECT_EQ(explained, sizeof(known_differences) / sizeof(known_differences[0]));
}

// ---- bounded fetch and prefix runs -----------------------------------------

TEST(Z80Decoder, NeverReadsPastTheBuffer)
{
	// Every opcode of every page, with operand bytes that are no prefixes,
	// from exact heap copies: the whole instruction decodes, and every
	// shorter buffer reports that the instruction does not fit, reading
	// nothing past its end (AddressSanitizer checks the heap copies).
	static uint8_t const heads[7][3] = {
		{ 0 }, { 0xCB }, { 0xED }, { 0xDD }, { 0xFD }, { 0xDD, 0xCB, 0x85 }, { 0xFD, 0xCB, 0x85 },
	};
	static uint8_t const head_len[7] = { 0, 1, 1, 1, 1, 3, 3 };
	for (int p = 0; p < 7; p++) {
		for (int opcode = 0; opcode < 256; opcode++) {
			uint8_t full[8] = { 0 };
			memcpy(full, heads[p], head_len[p]);
			full[head_len[p]] = (uint8_t)opcode;
			for (int i = head_len[p] + 1; i < 8; i++) {
				full[i] = (uint8_t)(0x81 + i);
			}
			z80inst whole;
			uint8_t const *after = z80_decode(full, sizeof(full), &whole);
			ASSERT_NE(after, nullptr);
			size_t length = (size_t)(after - full);
			for (size_t size = 0; size <= length; size++) {
				std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
				memcpy(copy.get(), full, size);
				z80inst inst;
				uint8_t const *end = z80_decode(copy.get(), size, &inst);
				if (size == length) {
					EXPECT_EQ(end, copy.get() + size);
					EXPECT_EQ(0, memcmp(&inst, &whole, sizeof(inst)));
				} else {
					EXPECT_EQ(end, nullptr) << pages[p].name << " " << opcode << " in " << size;
					EXPECT_EQ(inst.op, Z80OP_NOP);
					EXPECT_EQ(inst.opcode_bytes, 0);
				}
			}
		}
	}
}

TEST(Z80Decoder, PrefixRunsAreCapped)
{
	// 1,000 DD prefixes before LD IX, nn: records of Z80_MAX_PREFIXES ignored
	// prefixes each (4 cycles apiece on the Z80), then the instruction with
	// the prefixes that remain.
	std::vector<uint8_t> run(1000, 0xDD);
	run.insert(run.end(), { 0x21, 0x34, 0x12 });
	size_t pos = 0;
	int nops = 0;
	z80inst inst;
	for (;;) {
		uint8_t const *after = z80_decode(run.data() + pos, run.size() - pos, &inst);
		ASSERT_NE(after, nullptr);
		size_t length = (size_t)(after - (run.data() + pos));
		pos += length;
		if (inst.op != Z80OP_NOP) {
			break;
		}
		EXPECT_EQ(length, (size_t)Z80_MAX_PREFIXES);
		EXPECT_EQ(inst.opcode_bytes, Z80_MAX_PREFIXES);
		nops++;
	}
	EXPECT_EQ(pos, run.size());
	EXPECT_EQ(nops, 1000 / Z80_MAX_PREFIXES - 1);
	EXPECT_EQ(inst.op, Z80OP_LD);
	EXPECT_EQ(inst.reg, Z80_IX);
	EXPECT_EQ(inst.immed, 0x1234);
	EXPECT_EQ(inst.opcode_bytes, Z80_MAX_PREFIXES + 1);

	// A buffer of nothing but prefixes ends in a record that does not fit.
	std::unique_ptr<uint8_t[]> only(new uint8_t[10]);
	memset(only.get(), 0xFD, 10);
	EXPECT_EQ(z80_decode(only.get(), 10, &inst), only.get() + Z80_MAX_PREFIXES);
	EXPECT_EQ(z80_decode(only.get() + 8, 2, &inst), nullptr);
	EXPECT_EQ(z80_decode(only.get(), 0, &inst), nullptr);
}
