// x86-64 instruction emitter: the shared per-form encoders and the one-line
// family members built on them. Every emitter reserves room first and then
// writes its bytes straight at the cursor. Component: gen_x86.
#include "cpu/gen_x86.h"

#include <cstring>

#include "core/util.h"

// Longest instruction any emitter writes (the 10-byte 64-bit immediate load
// and the memory forms with SIB, disp32 and imm32 all stay below this).
enum { MAX_INST_LEN = 16 };

// Addressing modes of the r/m operand.
enum { MODE_REG, MODE_DISP, MODE_IND, MODE_INDEX };

// How a register field is to be read: a general register at full width, a
// byte register (SPL-DIL need REX, AH-BH forbid it), or a raw 4-bit value
// (ModRM opcode extension or XMM register number).
enum { K_GPR, K_BYTE, K_RAW };

static char const rex_msg[] = "attempt to use *H reg in an instruction requiring REX prefix. opcode = %X\n";
static char const bit_msg[] = "attempt to use *H reg in a bit instruction with bit number in register. opcode = %X\n";

// Signed range of a one-byte displacement or immediate, which the processor sign-extends: -128 and
// 127 pass, 128 does not, since its byte 0x80 would be read back as -128.
static bool fits8(int64_t v)
{
	return v >= -128 && v <= 127;
}

// The same test for four-byte fields. In 64-bit code those are sign-extended too, so 0xFFFFFFFF
// held in an int64_t fails while -1 passes.
static bool fits32(int64_t v)
{
	return v >= INT32_MIN && v <= INT32_MAX;
}

// Writes at the cursor without a bounds check, so the public emitter above it must already have
// called check_alloc_code for the whole instruction.
static void put8(code_info *code, uint8_t v)
{
	*code->cur++ = v;
}

// Low byte first, as x86 reads multi-byte fields; put32 and put64 build on this order, so
// 0x11223344 lands as 44 33 22 11.
static void put16(code_info *code, uint16_t v)
{
	put8(code, (uint8_t)v);
	put8(code, (uint8_t)(v >> 8));
}

static void put32(code_info *code, uint32_t v)
{
	put16(code, (uint16_t)v);
	put16(code, (uint16_t)(v >> 16));
}

static void put64(code_info *code, uint64_t v)
{
	put32(code, (uint32_t)v);
	put32(code, (uint32_t)(v >> 32));
}

// Splits a register number into its 3 ModRM bits and the REX facts it implies.
struct reg_enc {
	uint8_t low;
	bool    ext;       // needs REX.R/X/B
	bool    need_rex;  // needs some REX (SPL-DIL, R8-R15)
	bool    high;      // AH-BH: must not meet a REX prefix
};

// Turns a register number into its encoding. The kind matters because the same number can mean
// different things: 4 to 7 in a byte operand are SPL-DIL, in a wider one RSP-RDI, and as a raw
// value just the bits themselves.
static reg_enc encode_reg(uint8_t r, uint8_t kind, uint16_t opcode)
{
	reg_enc e = {0, false, false, false};
	// Raw values have to be handled before the range tests below, or an XMM number of 8 and up
	// could be mistaken for a general register. Bit 3 goes to the REX prefix and the lower three
	// to ModRM.
	if (kind == K_RAW) {
		e.low = r & 7;
		e.ext = (r & 8) != 0;
		e.need_rex = e.ext;
	} else if (r >= R8 && r <= R15) {
		e.low = r - R8;
		e.ext = true;
		e.need_rex = true;
	} else if (r >= AH && r <= BH) {
		// AH-BH exist only as byte operands. A caller that passes one as a full-width register, a
		// memory base or an index ends here.
		if (kind != K_BYTE) {
			fatal_error(rex_msg, opcode);
		}
		// The hardware numbers AH, CH, DH and BH 4 to 7 when no REX prefix is present, hence the
		// shift down by 4.
		e.low = r - 4;
		e.high = true;
	} else if (r < 8) {
		e.low = r;
		// Without a REX prefix, byte encodings 4 to 7 select AH-BH, so SPL-DIL need one even if
		// none of its bits are set.
		e.need_rex = kind == K_BYTE && r >= 4;
	} else {
		fatal_error("invalid host register number %d. opcode = %X\n", r, opcode);
	}
	return e;
}

// One instruction with a ModRM byte: [0x66] [prefix] [REX] opcode(1-2 bytes)
// ModRM [SIB] [disp]. The caller has reserved room and writes any immediate.
static void encode(code_info *code, uint8_t size, uint8_t prefix, uint16_t opcode,
                   uint8_t reg, uint8_t reg_kind, uint8_t mode, uint8_t rm, uint8_t rm_kind,
                   uint8_t index, uint8_t scale, int32_t disp, char const *high_msg = rex_msg)
{
	// Both operands are decoded before a byte is written, because whether a REX prefix is needed
	// depends on all registers of the instruction together.
	reg_enc r = encode_reg(reg, reg_kind, opcode);
	// With a memory mode, rm is an address base and is read at full width whatever the operand
	// size, so a byte store through RSI does not ask for a REX prefix on account of its base.
	reg_enc b = encode_reg(rm, mode == MODE_REG ? rm_kind : (uint8_t)K_GPR, opcode);
	reg_enc x = {0, false, false, false};
	if (mode == MODE_INDEX) {
		// Index encoding 4 without REX.X means "no index". R12 shares those low bits but sets
		// REX.X, so it stays usable as an index.
		if (index == RSP) {
			fatal_error("RSP cannot be an index register. opcode = %X\n", opcode);
		}
		x = encode_reg(index, K_GPR, opcode);
	}
	bool w = size == SZ_Q;
	bool rex = w || r.need_rex || b.need_rex || x.need_rex;
	// Catches mixes such as AH with R8 or AH with SIL: the REX prefix the second register needs
	// would make the processor read AH as SPL.
	if (rex && (r.high || b.high)) {
		fatal_error(high_msg, opcode);
	}
	// The prefix order is fixed: 0x66 and the mandatory SSE prefix come first, and REX must sit
	// directly before the opcode, or the processor ignores it.
	if (size == SZ_W) {
		put8(code, 0x66);
	}
	if (prefix) {
		put8(code, prefix);
	}
	if (rex) {
		// REX is 0100WRXB: W selects 64-bit operands, while R, X and B extend the ModRM reg field,
		// the SIB index and the r/m or base field. Adding RAX to RCX at SZ_Q gives 48 01 C1, where
		// 0x48 is W alone.
		put8(code, 0x40 | (w << 3) | (r.ext << 2) | (x.ext << 1) | (uint8_t)b.ext);
	}
	// Two-byte opcodes are passed as one number with the 0x0F escape in the high byte, so 0x0FAF
	// is written as 0F AF.
	if (opcode > 0xFF) {
		put8(code, opcode >> 8);
	}
	put8(code, (uint8_t)opcode);
	if (mode == MODE_REG) {
		// Mod 3 makes r/m a register, so there is neither a SIB byte nor a displacement.
		put8(code, 0xC0 | (r.low << 3) | b.low);
		return;
	}
	uint8_t mod;
	if (mode == MODE_DISP) {
		// Picks the one-byte displacement when it fits: 127 takes one byte and 128 takes four. A
		// displacement of 0 still gets its byte, which also keeps RBP and R13 valid as bases here.
		mod = fits8(disp) ? 1 : 2;
	} else {
		// [RBP] and [R13] have no mod-0 form: they take a zero byte.
		mod = b.low == 5 ? 1 : 0;
		// Only MODE_DISP carries a displacement; for the other modes the zero is what the forced
		// byte for RBP and R13 writes below.
		disp = 0;
	}
	if (mode == MODE_INDEX) {
		uint8_t ss;
		switch (scale) {
		case 1: ss = 0; break;
		case 2: ss = 1; break;
		case 4: ss = 2; break;
		case 8: ss = 3; break;
		// An x86 index can be scaled by 1, 2, 4 or 8 only. The code after the switch relies on
		// fatal_error not returning, since ss has no value on this path.
		default: fatal_error("invalid index scale %d. opcode = %X\n", scale, opcode);
		}
		// An r/m field of 4 announces a SIB byte, which then holds scale, index and base. For [RBP
		// + RCX*4] the mod is 1, the SIB byte is 0x8D (2, 1, 5) and a zero displacement byte
		// follows.
		put8(code, (mod << 6) | (r.low << 3) | 4);
		put8(code, (ss << 6) | (x.low << 3) | b.low);
	} else if (b.low == 4) {
		// [RSP] and [R12] need a SIB byte with no index.
		put8(code, (mod << 6) | (r.low << 3) | 4);
		// 0x24 is scale 0, index 4 (none) and base 4; REX.B has already told R12 from RSP.
		put8(code, 0x24);
	} else {
		put8(code, (mod << 6) | (r.low << 3) | b.low);
	}
	// The displacement comes after ModRM and SIB, and an immediate written by the caller after it.
	// The processor expects exactly this order.
	if (mod == 1) {
		put8(code, (uint8_t)disp);
	} else if (mod == 2) {
		put32(code, (uint32_t)disp);
	}
}

static uint8_t kind_of(uint8_t size)
{
	return size == SZ_B ? K_BYTE : K_GPR;
}

// In the opcode groups used here bit 0 separates the byte form from the wider one; word, dword and
// qword share the latter and differ by the 0x66 prefix or REX.W. Thus 0x88 stays 0x88 for SZ_B and
// becomes 0x89 otherwise.
static uint16_t sized(uint16_t opcode, uint8_t size)
{
	return size == SZ_B ? opcode : (uint16_t)(opcode | 1);
}

// Writes an immediate of the operand's width, except that SZ_Q also gets only four bytes: the
// processor sign-extends them, so a 64-bit operation can take values from INT32_MIN to INT32_MAX.
static void put_imm(code_info *code, int32_t val, uint8_t size)
{
	switch (size) {
	case SZ_B: put8(code, (uint8_t)val); break;
	case SZ_W: put16(code, (uint16_t)val); break;
	default:   put32(code, (uint32_t)val); break;
	}
}

// ---- shared encoders -------------------------------------------------------

void x86_rr_sizedir(code_info *code, uint16_t opcode, uint8_t src, uint8_t dst, uint8_t size)
{
	// Room is reserved for the longest instruction before anything is written, since this call may
	// move the cursor to another block. Reserving in the middle would put a block jump inside the
	// instruction.
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, sized(opcode, size), src, kind_of(size), MODE_REG, dst, kind_of(size), 0, 0, 0);
}

// reg is the register side whichever way the data flows. dir 0 makes memory the destination, and
// dir 2 sets opcode bit 1 so that the register is: a dword add is 0x01 into memory and 0x03 from
// memory.
void x86_rrdisp_sizedir(code_info *code, uint16_t opcode, uint8_t reg, uint8_t base, int32_t disp, uint8_t size, uint8_t dir)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, sized(opcode, size) | dir, reg, kind_of(size), MODE_DISP, base, K_GPR, 0, 0, disp);
}

void x86_rrind_sizedir(code_info *code, uint16_t opcode, uint8_t reg, uint8_t base, uint8_t size, uint8_t dir)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, sized(opcode, size) | dir, reg, kind_of(size), MODE_IND, base, K_GPR, 0, 0, 0);
}

// Addresses base + index * scale with no displacement; scale is the factor itself (1, 2, 4 or 8),
// not its logarithm.
void x86_rrindex_sizedir(code_info *code, uint16_t opcode, uint8_t reg, uint8_t base, uint8_t index, uint8_t scale, uint8_t size, uint8_t dir)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, sized(opcode, size) | dir, reg, kind_of(size), MODE_INDEX, base, K_GPR, index, scale, 0);
}

// One-operand form: the ModRM reg field holds no register but the /ext number that selects the
// operation within the opcode group, which is why it is passed as raw.
void x86_r_size(code_info *code, uint8_t opcode, uint8_t opex, uint8_t dst, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, sized(opcode, size), opex, K_RAW, MODE_REG, dst, kind_of(size), 0, 0, 0);
}

void x86_rdisp_size(code_info *code, uint8_t opcode, uint8_t opex, uint8_t base, int32_t disp, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, sized(opcode, size), opex, K_RAW, MODE_DISP, base, K_GPR, 0, 0, disp);
}

// `opcode` is the byte form of the immediate group: 0x80 (arithmetic, which
// alone has the sign-extended 8-bit form 0x83), 0xF6 (test) or 0xC6 (mov).
static void ir_common(code_info *code, uint8_t opcode, uint8_t op_ex, int32_t val, uint8_t mode,
                      uint8_t rm, int32_t disp, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	uint8_t kind = mode == MODE_REG ? kind_of(size) : (uint8_t)K_GPR;
	// Word operands keep the full immediate and byte operands have no shorter form, so only dword
	// and qword use 0x83. Adding 8 to RSP at SZ_Q becomes 48 83 C4 08 instead of carrying a
	// four-byte immediate.
	if (opcode == 0x80 && size >= SZ_D && fits8(val)) {
		encode(code, size, 0, 0x83, op_ex, K_RAW, mode, rm, kind, 0, 0, disp);
		put8(code, (uint8_t)val);
		return;
	}
	// The immediate must be the very last part of the instruction, so it is written after encode
	// has placed any displacement.
	encode(code, size, 0, sized(opcode, size), op_ex, K_RAW, mode, rm, kind, 0, 0, disp);
	put_imm(code, val, size);
}

void x86_ir(code_info *code, uint8_t opcode, uint8_t op_ex, int32_t val, uint8_t dst, uint8_t size)
{
	ir_common(code, opcode, op_ex, val, MODE_REG, dst, 0, size);
}

void x86_irdisp(code_info *code, uint8_t opcode, uint8_t op_ex, int32_t val, uint8_t base, int32_t disp, uint8_t size)
{
	ir_common(code, opcode, op_ex, val, MODE_DISP, base, disp, size);
}

void x86_shiftrot_ir(code_info *code, uint8_t op_ex, uint8_t val, uint8_t dst, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	// A count of 1 has its own opcode (0xD0 group) with no immediate, one byte shorter. Any other
	// count, 0 included, uses the 0xC0 group and is written unchanged; the processor masks it to 5
	// bits, or 6 for 64-bit operands.
	encode(code, size, 0, sized(val == 1 ? 0xD0 : 0xC0, size), op_ex, K_RAW, MODE_REG, dst, kind_of(size), 0, 0, 0);
	if (val != 1) {
		put8(code, val);
	}
}

void x86_shiftrot_irdisp(code_info *code, uint8_t op_ex, uint8_t val, uint8_t base, int32_t disp, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, sized(val == 1 ? 0xD0 : 0xC0, size), op_ex, K_RAW, MODE_DISP, base, K_GPR, 0, 0, disp);
	if (val != 1) {
		put8(code, val);
	}
}

// The count comes from CL at run time, so the generated code must have loaded it there; dst being
// RCX would shift the count register itself.
void x86_shiftrot_clr(code_info *code, uint8_t op_ex, uint8_t dst, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, sized(0xD2, size), op_ex, K_RAW, MODE_REG, dst, kind_of(size), 0, 0, 0);
}

void x86_shiftrot_clrdisp(code_info *code, uint8_t op_ex, uint8_t base, int32_t disp, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, sized(0xD2, size), op_ex, K_RAW, MODE_DISP, base, K_GPR, 0, 0, disp);
}

// Bit tests have no byte form. A byte operand is tested in its 32-bit
// register (the bit number stays below 8, so the same bit is meant); a high
// byte register with an immediate bit number becomes its full register with
// the bit number moved up by 8, which a bit number in a register cannot do.
void bit_rr(code_info *code, uint8_t op2, uint8_t src, uint8_t dst, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	uint16_t opcode = 0x0F00 | op2;
	if (size == SZ_B) {
		// Neither operand can be a high byte here: src is encoded as a full register, and the bit
		// number in it is only known at run time, so no constant 8 can be added for dst.
		if ((dst >= AH && dst <= BH) || (src >= AH && src <= BH)) {
			fatal_error(bit_msg, opcode);
		}
		size = SZ_D;
	}
	encode(code, size, 0, opcode, src, K_GPR, MODE_REG, dst, K_GPR, 0, 0, 0, bit_msg);
}

// With a memory operand the processor treats the register as a signed bit offset that may reach
// beyond the addressed operand. The bit number is not masked here, so it must already be in range
// for the operand when the generated code runs.
void bit_rrdisp(code_info *code, uint8_t op2, uint8_t src, uint8_t dst_base, int32_t disp, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	uint16_t opcode = 0x0F00 | op2;
	if (size == SZ_B) {
		size = SZ_D;
	}
	if (src >= AH && src <= BH) {
		fatal_error(bit_msg, opcode);
	}
	encode(code, size, 0, opcode, src, K_GPR, MODE_DISP, dst_base, K_GPR, 0, 0, disp, bit_msg);
}

void bit_ir(code_info *code, uint8_t op_ex, uint8_t val, uint8_t dst, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	if (size == SZ_B) {
		if (dst >= AH && dst <= BH) {
			// AH-BH become RAX, RCX, RDX and RBX. Bit 7 of AH, for example, is emitted as bit 15
			// of EAX.
			dst -= AH;
			val += 8;
		}
		size = SZ_D;
	}
	encode(code, size, 0, 0x0FBA, op_ex, K_RAW, MODE_REG, dst, K_GPR, 0, 0, 0);
	put8(code, val);
}

void bit_irdisp(code_info *code, uint8_t op_ex, uint8_t val, uint8_t dst_base, int32_t disp, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	if (size == SZ_B) {
		// As in the register form, a byte operand is widened to 32 bits, so the instruction
		// addresses four bytes at that location even though the bit lies in the first.
		size = SZ_D;
	}
	encode(code, size, 0, 0x0FBA, op_ex, K_RAW, MODE_DISP, dst_base, K_GPR, 0, 0, disp);
	put8(code, val);
}

// ---- family members --------------------------------------------------------

#define SHIFT_FORMS(name, ex)                                                                        \
	void name##_ir(code_info *code, uint8_t val, uint8_t dst, uint8_t size) { x86_shiftrot_ir(code, ex, val, dst, size); } \
	void name##_irdisp(code_info *code, uint8_t val, uint8_t base, int32_t disp, uint8_t size) { x86_shiftrot_irdisp(code, ex, val, base, disp, size); } \
	void name##_clr(code_info *code, uint8_t dst, uint8_t size) { x86_shiftrot_clr(code, ex, dst, size); } \
	void name##_clrdisp(code_info *code, uint8_t base, int32_t disp, uint8_t size) { x86_shiftrot_clrdisp(code, ex, base, disp, size); }
// The second argument is the /ext of the shift opcode group. It goes from 5 to 7 because sar is 7
// and no member here uses 6.
SHIFT_FORMS(rol, 0)
SHIFT_FORMS(ror, 1)
SHIFT_FORMS(rcl, 2)
SHIFT_FORMS(rcr, 3)
SHIFT_FORMS(shl, 4)
SHIFT_FORMS(shr, 5)
SHIFT_FORMS(sar, 7)
#undef SHIFT_FORMS

// The ALU family: opcode base of the register forms and /ext of the 0x80 group.
void add_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size) { x86_rr_sizedir(code, 0x00, src, dst, size); }
// Across this family /ext equals the register opcode base divided by 8: sub has 0x28 and 5, cmp
// 0x38 and 7. Keep both in step when adding a member.
void add_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size) { x86_ir(code, 0x80, 0, val, dst, size); }
void add_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size) { x86_irdisp(code, 0x80, 0, val, base, disp, size); }
void add_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size) { x86_rrdisp_sizedir(code, 0x00, src, base, disp, size, 0); }
// The register moves into the reg argument and dir becomes 2, so the same encoder now reads memory
// and writes the register.
void add_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size) { x86_rrdisp_sizedir(code, 0x00, dst, base, disp, size, 2); }
void or_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size) { x86_rr_sizedir(code, 0x08, src, dst, size); }
void or_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size) { x86_ir(code, 0x80, 1, val, dst, size); }
void or_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size) { x86_irdisp(code, 0x80, 1, val, base, disp, size); }
void or_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size) { x86_rrdisp_sizedir(code, 0x08, src, base, disp, size, 0); }
void or_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size) { x86_rrdisp_sizedir(code, 0x08, dst, base, disp, size, 2); }
// adc and sbb consume the carry flag left by an earlier instruction, so nothing that changes it
// may be emitted in between; mov, push and pop leave it alone.
void adc_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size) { x86_rr_sizedir(code, 0x10, src, dst, size); }
void adc_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size) { x86_ir(code, 0x80, 2, val, dst, size); }
void adc_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size) { x86_irdisp(code, 0x80, 2, val, base, disp, size); }
void adc_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size) { x86_rrdisp_sizedir(code, 0x10, src, base, disp, size, 0); }
void adc_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size) { x86_rrdisp_sizedir(code, 0x10, dst, base, disp, size, 2); }
void sbb_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size) { x86_rr_sizedir(code, 0x18, src, dst, size); }
void sbb_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size) { x86_ir(code, 0x80, 3, val, dst, size); }
void sbb_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size) { x86_irdisp(code, 0x80, 3, val, base, disp, size); }
void sbb_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size) { x86_rrdisp_sizedir(code, 0x18, src, base, disp, size, 0); }
void sbb_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size) { x86_rrdisp_sizedir(code, 0x18, dst, base, disp, size, 2); }
void and_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size) { x86_rr_sizedir(code, 0x20, src, dst, size); }
void and_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size) { x86_ir(code, 0x80, 4, val, dst, size); }
void and_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size) { x86_irdisp(code, 0x80, 4, val, base, disp, size); }
void and_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size) { x86_rrdisp_sizedir(code, 0x20, src, base, disp, size, 0); }
void and_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size) { x86_rrdisp_sizedir(code, 0x20, dst, base, disp, size, 2); }
void sub_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size) { x86_rr_sizedir(code, 0x28, src, dst, size); }
void sub_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size) { x86_ir(code, 0x80, 5, val, dst, size); }
void sub_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size) { x86_irdisp(code, 0x80, 5, val, base, disp, size); }
void sub_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size) { x86_rrdisp_sizedir(code, 0x28, src, base, disp, size, 0); }
void sub_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size) { x86_rrdisp_sizedir(code, 0x28, dst, base, disp, size, 2); }
void xor_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size) { x86_rr_sizedir(code, 0x30, src, dst, size); }
void xor_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size) { x86_ir(code, 0x80, 6, val, dst, size); }
void xor_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size) { x86_irdisp(code, 0x80, 6, val, base, disp, size); }
void xor_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size) { x86_rrdisp_sizedir(code, 0x30, src, base, disp, size, 0); }
void xor_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size) { x86_rrdisp_sizedir(code, 0x30, dst, base, disp, size, 2); }
// cmp computes destination minus source and only sets flags. The rr form subtracts src from dst,
// rrdisp the register from memory and rdispr memory from the register, so the choice decides which
// condition codes fit.
void cmp_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size) { x86_rr_sizedir(code, 0x38, src, dst, size); }
void cmp_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size) { x86_ir(code, 0x80, 7, val, dst, size); }
void cmp_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size) { x86_irdisp(code, 0x80, 7, val, base, disp, size); }
void cmp_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size) { x86_rrdisp_sizedir(code, 0x38, src, base, disp, size, 0); }
void cmp_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size) { x86_rrdisp_sizedir(code, 0x38, dst, base, disp, size, 2); }

void test_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size)
{
	// Since the opcode is not 0x80, ir_common writes the full-width immediate here even for small
	// values.
	x86_ir(code, 0xF6, 0, val, dst, size);
}

// ---- multiply and unary ----------------------------------------------------

void imul_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size)
{
	if (size == SZ_B) {
		fatal_error("imul only supports 16-bit sizes and up");
	}
	check_alloc_code(code, MAX_INST_LEN);
	// Two-operand imul has its destination in the ModRM reg field, the reverse of the ALU register
	// forms, so dst and src swap places in this call.
	encode(code, size, 0, 0x0FAF, dst, K_GPR, MODE_REG, src, K_GPR, 0, 0, 0);
}

void imul_irr(code_info *code, int32_t val, uint8_t src, uint8_t dst, uint8_t size)
{
	if (size == SZ_B) {
		fatal_error("imul immediate only supports 16-bit sizes and up");
	}
	check_alloc_code(code, MAX_INST_LEN);
	// Multiplies src by val into dst and leaves src unchanged if they differ. Small values use the
	// one-byte immediate of 0x6B; word operands go to 0x69 with a 16-bit immediate whatever the
	// value.
	if (size != SZ_W && fits8(val)) {
		encode(code, size, 0, 0x6B, dst, K_GPR, MODE_REG, src, K_GPR, 0, 0, 0);
		put8(code, (uint8_t)val);
	} else {
		encode(code, size, 0, 0x69, dst, K_GPR, MODE_REG, src, K_GPR, 0, 0, 0);
		put_imm(code, val, size);
	}
}

// not changes no flags, whereas neg sets them like a subtraction from zero.
void not_r(code_info *code, uint8_t dst, uint8_t size) { x86_r_size(code, 0xF6, 2, dst, size); }
void not_rdisp(code_info *code, uint8_t base, int32_t disp, uint8_t size) { x86_rdisp_size(code, 0xF6, 2, base, disp, size); }
void neg_r(code_info *code, uint8_t dst, uint8_t size) { x86_r_size(code, 0xF6, 3, dst, size); }
void neg_rdisp(code_info *code, uint8_t base, int32_t disp, uint8_t size) { x86_rdisp_size(code, 0xF6, 3, base, disp, size); }
// dec leaves the carry flag as it was, unlike subtracting 1 with sub_ir, so the two are not
// interchangeable where the carry is read later.
void dec_r(code_info *code, uint8_t dst, uint8_t size) { x86_r_size(code, 0xFE, 1, dst, size); }

// ---- moves -----------------------------------------------------------------

void mov_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size) { x86_rr_sizedir(code, 0x88, src, dst, size); }
void mov_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size) { x86_rrdisp_sizedir(code, 0x88, src, base, disp, size, 0); }
// A dword load into a register clears its upper 32 bits, while byte and word loads leave the rest
// of the register unchanged.
void mov_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size) { x86_rrdisp_sizedir(code, 0x88, dst, base, disp, size, 2); }
void mov_rrind(code_info *code, uint8_t src, uint8_t base, uint8_t size) { x86_rrind_sizedir(code, 0x88, src, base, size, 0); }
void mov_rindr(code_info *code, uint8_t base, uint8_t dst, uint8_t size) { x86_rrind_sizedir(code, 0x88, dst, base, size, 2); }
void mov_rindexr(code_info *code, uint8_t base, uint8_t index, uint8_t scale, uint8_t dst, uint8_t size)
{
	x86_rrindex_sizedir(code, 0x88, dst, base, index, scale, size, 2);
}

// Forms with the register in the opcode byte (B0+r, B8+r, 50+r, 58+r).
static void opcode_reg(code_info *code, uint8_t size, uint8_t opcode, uint8_t reg, uint8_t kind)
{
	reg_enc r = encode_reg(reg, kind, opcode);
	bool w = size == SZ_Q;
	if ((w || r.need_rex) && r.high) {
		fatal_error(rex_msg, opcode);
	}
	if (size == SZ_W) {
		put8(code, 0x66);
	}
	// REX.B extends the register in the opcode byte, so pushing R12 gives 41 54; for SPL-DIL the
	// prefix is a bare 0x40.
	if (w || r.need_rex) {
		put8(code, 0x40 | (w << 3) | (uint8_t)r.ext);
	}
	put8(code, opcode + r.low);
}

// Loads a constant without touching the flags, which is why zero gets no xor shortcut. Sizes below
// SZ_Q keep just the low bits of val.
void mov_ir(code_info *code, int64_t val, uint8_t dst, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	switch (size) {
	case SZ_B:
		opcode_reg(code, size, 0xB0, dst, K_BYTE);
		put8(code, (uint8_t)val);
		break;
	case SZ_W:
		opcode_reg(code, size, 0xB8, dst, K_GPR);
		put16(code, (uint16_t)val);
		break;
	case SZ_D:
		opcode_reg(code, size, 0xB8, dst, K_GPR);
		put32(code, (uint32_t)val);
		break;
	default:
		// If the sign-extended 32-bit form can express the value, it takes 7 bytes instead of 10.
		// -1 goes this way, while 0xFFFFFFFF needs the full 64-bit immediate because sign
		// extension would alter it.
		if (fits32(val)) {
			encode(code, SZ_Q, 0, 0xC7, 0, K_RAW, MODE_REG, dst, K_GPR, 0, 0, 0);
			put32(code, (uint32_t)val);
		} else {
			opcode_reg(code, size, 0xB8, dst, K_GPR);
			put64(code, (uint64_t)val);
		}
		break;
	}
}

// There is no store of a 64-bit immediate, so at SZ_Q the 32-bit val is sign-extended into all
// eight bytes.
void mov_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, sized(0xC6, size), 0, K_RAW, MODE_DISP, base, K_GPR, 0, 0, disp);
	put_imm(code, val, size);
}

void mov_irind(code_info *code, int32_t val, uint8_t base, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, sized(0xC6, size), 0, K_RAW, MODE_IND, base, K_GPR, 0, 0, 0);
	put_imm(code, val, size);
}

static uint16_t extend_opcode(bool sign, uint8_t src_size)
{
	// Sign extension from dword has an opcode of its own, 0x63, and is meant for a 64-bit
	// destination. There is no movzx counterpart, as a plain dword mov already clears the upper
	// half.
	if (src_size == SZ_D && sign) {
		return 0x63;
	}
	if (src_size > SZ_W) {
		fatal_error("%s: unsupported source size %d\n", sign ? "movsx" : "movzx", src_size);
	}
	// ORing the size in works because SZ_B and SZ_W act as 0 and 1 here: 0x0FB6 reads a byte and
	// 0x0FB7 a word. Changing those constants would break this.
	return (sign ? 0x0FBE : 0x0FB6) | src_size;
}

void movsx_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t src_size, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	// dst sits in the reg field and src in r/m, and each has its own width: size sets the
	// prefixes, src_size the opcode and how src is read. A high-byte source therefore cannot go
	// with a destination that needs REX.
	encode(code, size, 0, extend_opcode(true, src_size), dst, K_GPR, MODE_REG, src, kind_of(src_size), 0, 0, 0);
}

void movsx_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t src_size, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, extend_opcode(true, src_size), dst, K_GPR, MODE_DISP, base, K_GPR, 0, 0, disp);
}

void movzx_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t src_size, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, extend_opcode(false, src_size), dst, K_GPR, MODE_REG, src, kind_of(src_size), 0, 0, 0);
}

void movzx_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t src_size, uint8_t size)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, size, 0, extend_opcode(false, src_size), dst, K_GPR, MODE_DISP, base, K_GPR, 0, 0, disp);
}

void xchg_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size) { x86_rr_sizedir(code, 0x86, src, dst, size); }

// ---- stack -----------------------------------------------------------------

void push_r(code_info *code, uint8_t reg)
{
	check_alloc_code(code, MAX_INST_LEN);
	// Push and pop are 64 bits wide by default in long mode; SZ_D is passed only to keep REX.W and
	// 0x66 out.
	opcode_reg(code, SZ_D, 0x50, reg, K_GPR);
	// The count follows the order of emission, not the run-time path, so branches that meet again
	// must arrive with the same stack depth or later calls will be misaligned.
	code->stack_off += 8;
}

void push_rdisp(code_info *code, uint8_t base, int32_t disp)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, SZ_D, 0, 0xFF, 6, K_RAW, MODE_DISP, base, K_GPR, 0, 0, disp);
	code->stack_off += 8;
}

void pop_r(code_info *code, uint8_t reg)
{
	check_alloc_code(code, MAX_INST_LEN);
	opcode_reg(code, SZ_D, 0x58, reg, K_GPR);
	code->stack_off -= 8;
}

// ---- set on condition ------------------------------------------------------

void setcc_r(code_info *code, uint8_t cc, uint8_t dst)
{
	// cc is ORed into the low four opcode bits and must be 0 to 15. The instruction writes a
	// single byte, 0 or 1, so the rest of a register keeps its old value.
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, SZ_B, 0, 0x0F90 | cc, 0, K_RAW, MODE_REG, dst, K_BYTE, 0, 0, 0);
}

void setcc_rind(code_info *code, uint8_t cc, uint8_t dst)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, SZ_B, 0, 0x0F90 | cc, 0, K_RAW, MODE_IND, dst, K_GPR, 0, 0, 0);
}

void setcc_rdisp(code_info *code, uint8_t cc, uint8_t dst, int32_t disp)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, SZ_B, 0, 0x0F90 | cc, 0, K_RAW, MODE_DISP, dst, K_GPR, 0, 0, disp);
}

// ---- bit tests: register form opcode (0x0F xx) and /ext of 0x0F 0xBA -------

#define BIT_FORMS(name, op2, ex)                                                                     \
	void name##_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size) { bit_rr(code, op2, src, dst, size); } \
	void name##_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size) { bit_rrdisp(code, op2, src, base, disp, size); } \
	void name##_ir(code_info *code, uint8_t val, uint8_t dst, uint8_t size) { bit_ir(code, ex, val, dst, size); } \
	void name##_irdisp(code_info *code, uint8_t val, uint8_t base, int32_t disp, uint8_t size) { bit_irdisp(code, ex, val, base, disp, size); }
// bt only copies the bit into the carry flag; bts, btr and btc also set, clear or flip it.
BIT_FORMS(bt,  0xA3, 4)
BIT_FORMS(bts, 0xAB, 5)
BIT_FORMS(btr, 0xB3, 6)
BIT_FORMS(btc, 0xBB, 7)
#undef BIT_FORMS

// ---- control flow ----------------------------------------------------------

void jcc(code_info *code, uint8_t cc, code_ptr target)
{
	// Reserves for the long form before measuring, because the reservation may move the cursor and
	// every displacement counts from it.
	check_alloc_code(code, 6);
	// Displacements count from the end of the instruction, 2 bytes on for the short form and 6 for
	// the long. From 0x1000, target 0x1080 gives 126 and stays short; 0x1082 gives 128, so the
	// long form is used with 0x7C.
	int64_t disp = target - (code->cur + 2);
	if (fits8(disp)) {
		put8(code, 0x70 | cc);
		put8(code, (uint8_t)disp);
		return;
	}
	disp = target - (code->cur + 6);
	if (!fits32(disp)) {
		fatal_error("jcc: %p - %p = %lX which is out of range for a 32-bit displacement\n",
		            (void *)target, (void *)(code->cur + 6), (long)disp);
	}
	put8(code, 0x0F);
	put8(code, 0x80 | cc);
	put32(code, (uint32_t)disp);
}

// Makes no reservation because check_alloc_code calls it to chain blocks: reserving here would
// recurse. It writes at most 5 bytes, which is just what every block keeps free past code->last.
void jmp_nocheck(code_info *code, code_ptr target)
{
	int64_t disp = target - (code->cur + 2);
	if (fits8(disp)) {
		put8(code, 0xEB);
		put8(code, (uint8_t)disp);
		return;
	}
	disp = target - (code->cur + 5);
	if (!fits32(disp)) {
		fatal_error("jmp: %p - %p = %lX which is out of range for a 32-bit displacement\n",
		            (void *)target, (void *)(code->cur + 5), (long)disp);
	}
	put8(code, 0xE9);
	put32(code, (uint32_t)disp);
}

void jmp(code_info *code, code_ptr target)
{
	check_alloc_code(code, 5);
	jmp_nocheck(code, target);
}

// A target 256 bytes on can never take the short form.
code_ptr jcc_ahead(code_info *code, uint8_t cc)
{
	jcc(code, cc, code->cur + 256);
	// The long form ends in its four-byte displacement, so this is the address of that field. It
	// must be handed to land_ahead before the code runs, as until then it holds a placeholder.
	return code->cur - 4;
}

code_ptr jmp_ahead(code_info *code)
{
	jmp(code, code->cur + 256);
	return code->cur - 4;
}

// Completes a jump from jcc_ahead or jmp_ahead. The field ends its instruction, so the distance
// counts from disp + 4: a field at 0x1002 and target 0x1020 give 0x1A. Only addresses matter, so
// the two may lie in different blocks within 32-bit reach.
void land_ahead(code_ptr disp, code_ptr target)
{
	int32_t d = (int32_t)(target - (disp + 4));
	// The field can sit at any byte address, so it is copied instead of being written through an
	// int32_t pointer.
	memcpy(disp, &d, sizeof(d));
}

void jmp_r(code_info *code, uint8_t dst)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, SZ_D, 0, 0xFF, 4, K_RAW, MODE_REG, dst, K_GPR, 0, 0, 0);
}

// Reads the 64-bit target from the memory dst points at, whereas jmp_r jumps to the address held
// in the register.
void jmp_rind(code_info *code, uint8_t dst)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, SZ_D, 0, 0xFF, 4, K_RAW, MODE_IND, dst, K_GPR, 0, 0, 0);
}

// Emits the bare call and ignores stack_off; callers that need an aligned stack go through call or
// arrange it themselves.
void call_noalign(code_info *code, code_ptr fun)
{
	check_alloc_code(code, 5);
	int64_t disp = fun - (code->cur + 5);
	if (!fits32(disp)) {
		fatal_error("call: %p - %p = %lX which is out of range for a 32-bit displacement\n",
		            (void *)fun, (void *)(code->cur + 5), (long)disp);
	}
	put8(code, 0xE8);
	put32(code, (uint32_t)disp);
}

// Bytes by which RSP must drop so that a call made now sees a 16-byte
// aligned stack (the return address counts).
int32_t call_adjust(code_info const *code)
{
	// The second modulo keeps the remainder positive when stack_off is negative. At function entry
	// stack_off is 0, the remainder 8 and the result 8; after one push it is 16, remainder 0, and
	// nothing is needed.
	int32_t rem = ((code->stack_off + 8) % 16 + 16) % 16;
	return rem ? 16 - rem : 0;
}

static void call_r_raw(code_info *code, uint8_t dst)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, SZ_D, 0, 0xFF, 2, K_RAW, MODE_REG, dst, K_GPR, 0, 0, 0);
}

void call(code_info *code, code_ptr fun)
{
	int32_t adjust = call_adjust(code);
	if (adjust) {
		// The adjustment is also recorded in stack_off and undone after the call, so the tracked
		// depth ends as it began. Both sub and add overwrite the flags, so a condition cannot be
		// carried across an adjusted call.
		sub_ir(code, adjust, RSP, SZ_Q);
		code->stack_off += adjust;
	}
	call_noalign(code, fun);
	if (adjust) {
		add_ir(code, adjust, RSP, SZ_Q);
		code->stack_off -= adjust;
	}
}

void call_r(code_info *code, uint8_t dst)
{
	// This form writes no REX byte; R8-R15 would silently become RAX-RDI.
	if (dst > RDI) {
		fatal_error("call_r: register %d cannot be encoded without a REX prefix\n", dst);
	}
	int32_t adjust = call_adjust(code);
	if (adjust) {
		sub_ir(code, adjust, RSP, SZ_Q);
		code->stack_off += adjust;
	}
	call_r_raw(code, dst);
	if (adjust) {
		add_ir(code, adjust, RSP, SZ_Q);
		code->stack_off -= adjust;
	}
}

// Uses a direct call if the target is within 32-bit reach and otherwise loads the address into
// RAX, whose old value is then lost. Unlike call, it does not align the stack.
void call_raxfallback(code_info *code, code_ptr fun)
{
	check_alloc_code(code, 5);
	// Measured after the reservation, so the cursor is still the same when call_noalign computes
	// the displacement again.
	if (fits32(fun - (code->cur + 5))) {
		call_noalign(code, fun);
		return;
	}
	mov_ir(code, (int64_t)(uintptr_t)fun, RAX, SZ_Q);
	call_r_raw(code, RAX);
}

// The return address must be on top of the stack when this runs, so pushes have to be undone
// first; stack_off is neither checked nor reset.
void retn(code_info *code)
{
	check_alloc_code(code, 1);
	put8(code, 0xC3);
}

void rts(code_info *code)
{
	retn(code);
}

// The instruction decrements RCX and jumps while it is not zero, leaving the flags alone. It has
// only an 8-bit displacement, so the target must lie within -128 to 127 bytes of its end.
void loop(code_info *code, code_ptr target)
{
	check_alloc_code(code, 2);
	int64_t disp = target - (code->cur + 2);
	if (!fits8(disp)) {
		fatal_error("loop: %p - %p = %lX which is out of range for an 8-bit displacement\n",
		            (void *)target, (void *)(code->cur + 2), (long)disp);
	}
	put8(code, 0xE2);
	put8(code, (uint8_t)disp);
}

// ---- SSE -------------------------------------------------------------------

void movdqa_rrind(code_info *code, uint8_t src, uint8_t base)
{
	check_alloc_code(code, MAX_INST_LEN);
	// Stores all 16 bytes of the XMM register; the address in base must be 16-byte aligned or the
	// instruction faults. The 0x66 is a mandatory part of this opcode, not an operand size, so it
	// is passed as the prefix.
	encode(code, SZ_D, 0x66, 0x0F7F, src, K_RAW, MODE_IND, base, K_GPR, 0, 0, 0);
}

// Shuffles the low four words of the 16 bytes at base and copies the upper eight bytes unchanged.
// order holds two bits per result word, lowest first: 0x1B picks words 3, 2, 1, 0 and so reverses
// them. The memory must be 16-byte aligned.
void pshuflw_rindr(code_info *code, uint8_t base, uint8_t dst, uint8_t order)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, SZ_D, 0xF2, 0x0F70, dst, K_RAW, MODE_IND, base, K_GPR, 0, 0, 0);
	put8(code, order);
}

void pshuflw_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t order)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, SZ_D, 0xF2, 0x0F70, dst, K_RAW, MODE_DISP, base, K_GPR, 0, 0, disp);
	put8(code, order);
}

void pshuflw_rindexr(code_info *code, uint8_t base, uint8_t index, uint8_t scale, uint8_t dst, uint8_t order)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, SZ_D, 0xF2, 0x0F70, dst, K_RAW, MODE_INDEX, base, K_GPR, index, scale, 0);
	put8(code, order);
}

// The counterpart for the upper four words; the low eight bytes are copied. Both operands are XMM
// registers, so both are passed as raw numbers.
void pshufhw_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t order)
{
	check_alloc_code(code, MAX_INST_LEN);
	encode(code, SZ_D, 0xF3, 0x0F70, dst, K_RAW, MODE_REG, src, K_RAW, 0, 0, 0);
	put8(code, order);
}

// SSE2 is part of the x86-64 baseline, so no run-time query is needed.
bool cpu_has_sse2()
{
	return true;
}
