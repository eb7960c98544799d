// 68000 instruction decoder (opcode words to `m68kinst` records, validated
// against the 68000's addressing rules) and disassembler.
// Component: 68000 decoder (CPU recompilers).
#include "cpu/68kinst.h"

#include <cstdio>
#include <cstring>

// ---- small helpers ---------------------------------------------------------

uint32_t sign_extend8(uint32_t value)
{
	// The int8_t cast drops all but the low eight bits before widening, so callers may pass a
	// whole opcode word: 0x60FE gives 0xFFFFFFFE, which is -2 when read as signed.
	return (uint32_t)(int32_t)(int8_t)(uint8_t)value;
}

// The same for the low sixteen bits: 0x7FFF stays 0x00007FFF and 0x8000 becomes 0xFFFF8000. The
// result is unsigned so that adding it to an address wraps modulo 2^32, which is how negative
// displacements work throughout the decoder.
uint32_t sign_extend16(uint32_t value)
{
	return (uint32_t)(int32_t)(int16_t)(uint16_t)value;
}

// Takes the condition from bits 8-11, the place Bcc, DBcc and Scc share: 0x66FC gives 6, "ne" in
// cond_names.
void m68k_decode_cond(uint16_t opcode, m68kinst *inst)
{
	inst->extra.cond = (opcode >> 8) & 0xF;
}

// Bits 9-11 hold either a register number or a small count. The raw 0..7 is returned; for counts,
// where 0 means 8, the caller makes that change itself.
uint8_t m68k_reg_quick_field(uint16_t opcode)
{
	return (opcode >> 9) & 7;
}

// The loosest of the destination tests: PC-relative modes pass. BTST with an immediate bit number
// needs that, since it only reads its operand.
bool m68k_valid_immed_dst(m68k_op_info const *op)
{
	return op->addr_mode != EA_AREG && op->addr_mode != EA_IMMEDIATE;
}

// Data alterable modes: everything writable except An. The `<=` works because the EA_ constants
// number the PC-relative and immediate modes after EA_ABS_LONG, so reordering them would break
// this test and the direct comparisons with EA_ABS_LONG further down.
bool m68k_valid_immed_limited_dst(m68k_op_info const *op)
{
	return op->addr_mode != EA_AREG && op->addr_mode <= EA_ABS_LONG;
}

// Memory alterable modes only, so both Dn and An fail. In the Dn,ea forms the register encodings
// belong to other instructions (ADDX, SUBX, ABCD, SBCD, EXG), and the memory shifts have their own
// register form.
bool m68k_valid_full_arith_dst(m68k_op_info const *op)
{
	return op->addr_mode >= EA_AIND && op->addr_mode <= EA_ABS_LONG;
}

// Storing registers allows -(An) but not (An)+. Loading is the mirror image, and decode_movem
// tests that case separately.
bool m68k_valid_movem_dst(m68k_op_info const *op)
{
	return m68k_valid_immed_limited_dst(op) && op->addr_mode != EA_DREG
	    && op->addr_mode != EA_POSTINC;
}

// Control modes: an address without a side effect (LEA, PEA, JMP, JSR, MOVEM).
static bool valid_control(m68k_op_info const *op)
{
	switch (op->addr_mode) {
	case EA_AIND: case EA_DISP16: case EA_INDEX8: case EA_ABS_SHORT: case EA_ABS_LONG:
	case EA_PC_DISP16: case EA_PC_INDEX8:
		return true;
	default:
		return false;
	}
}

// Marks the operands whose displacement may need correcting when another extension word stands
// before the displacement word; see decode_line0 and decode_movem.
static bool is_pc_relative(m68k_op_info const *op)
{
	return op->addr_mode == EA_PC_DISP16 || op->addr_mode == EA_PC_INDEX8;
}

// Leaves displacement, sec and immed alone; modes that need them fill them in separately.
static void set_reg(m68k_op_info *op, uint8_t mode, uint8_t reg)
{
	op->addr_mode = mode;
	op->pri = reg;
}

static void set_immed(m68k_op_info *op, uint32_t value)
{
	op->addr_mode = EA_IMMEDIATE;
	op->immed = value;
}

// ---- effective addresses ---------------------------------------------------

uint32_t m68k_decode_op_ex(uint16_t opcode, uint32_t address, m68k_fetch_fn fetch, void *data,
                           uint8_t mode, uint8_t reg, uint8_t size, m68k_op_info *operand)
{
	(void)opcode;
	// Modes 0-6 name a register directly. Mode 7 leaves this switch and uses the register field as
	// a further selector, so 5, 6 and 7 there have no meaning and end in M68K_DECODE_BAD. The
	// returned address is that of the first word after the operand's extension words, or `address`
	// itself when there are none.
	uint16_t ext;
	switch (mode) {
	case 0: case 1: case 2: case 3: case 4:
		// Modes 0-4 have the same numbers as EA_DREG..EA_PREDEC.
		set_reg(operand, mode, reg);
		return address;
	case 5:
		set_reg(operand, EA_DISP16, reg);
		operand->displacement = (int32_t)sign_extend16(fetch(address, data));
		return address + 2;
	case 6:
		ext = fetch(address, data);
		set_reg(operand, EA_INDEX8, reg);
		// Keeps the top five bits of the extension word: bit 4 is set for an address register,
		// bits 1-3 are its number and bit 0 is set for a long index. For example 0x3804 gives sec
		// 7, which is d3.l, and displacement 4. Bits 8-10 are dropped.
		operand->sec = ext >> 11;
		operand->displacement = (int32_t)sign_extend8(ext & 0xFF);
		return address + 2;
	}
	switch (reg) {
	case 0:
		operand->addr_mode = EA_ABS_SHORT;
		// A short absolute address is sign-extended, so it reaches the first and last 32 KiB of
		// the address space: 0x8000 becomes 0xFFFF8000.
		operand->immed = sign_extend16(fetch(address, data));
		return address + 2;
	case 1:
		operand->addr_mode = EA_ABS_LONG;
		// Long values are stored high word first: 0x0012 followed by 0x3456 gives 0x00123456.
		operand->immed = (uint32_t)fetch(address, data) << 16 | fetch(address + 2, data);
		return address + 4;
	case 2:
		// PC-relative operands have no base register, so pri is set to 0. The displacement is kept
		// as read, relative to the extension word's own address; that equals the instruction
		// address plus 2 only when this word directly follows the opcode.
		set_reg(operand, EA_PC_DISP16, 0);
		operand->displacement = (int32_t)sign_extend16(fetch(address, data));
		return address + 2;
	case 3:
		ext = fetch(address, data);
		set_reg(operand, EA_PC_INDEX8, 0);
		operand->sec = ext >> 11;
		operand->displacement = (int32_t)sign_extend8(ext & 0xFF);
		return address + 2;
	case 4:
		switch (size) {
		case SIZE_BYTE:
			// A byte immediate still takes a full word, of which only the low byte counts, so the
			// address advances by 2.
			set_immed(operand, fetch(address, data) & 0xFF);
			return address + 2;
		case SIZE_WORD:
			set_immed(operand, fetch(address, data));
			return address + 2;
		case SIZE_LONG:
			set_immed(operand, (uint32_t)fetch(address, data) << 16 | fetch(address + 2, data));
			return address + 4;
		}
		// An immediate needs an operand size to know its length, so a size outside these three is
		// refused.
		return M68K_DECODE_BAD;
	}
	return M68K_DECODE_BAD;
}

// Ordinary operands keep the mode in bits 3-5 and the register in bits 0-2. MOVE's destination
// uses other fields and has to call m68k_decode_op_ex directly.
uint32_t m68k_decode_op(uint16_t opcode, uint32_t address, m68k_fetch_fn fetch, void *data,
                        uint8_t size, m68k_op_info *operand)
{
	return m68k_decode_op_ex(opcode, address, fetch, data, (opcode >> 3) & 7, opcode & 7, size,
	                         operand);
}

// ---- decoding by opcode line -----------------------------------------------

// One decode in progress: the line decoders read extension words at `next`
// and return false for an encoding the 68000 does not have.
struct decode_state {
	m68k_fetch_fn fetch;
	void         *data;
	m68kinst     *inst;
	uint16_t      opcode;
	// Starts just past the opcode and moves on as extension words are consumed, so the order in
	// which a line decoder calls ea and next_word must match the order of the words in memory.
	// m68k_decode derives the instruction length from its final value.
	uint32_t      next;
};

// Decodes the operand named by the opcode's low six bits and moves `next` past it. On failure
// `next` stays put, and the false result makes m68k_decode discard the partly filled record.
static bool ea(decode_state *s, uint8_t size, m68k_op_info *operand)
{
	uint32_t after = m68k_decode_op(s->opcode, s->next, s->fetch, s->data, size, operand);
	if (after == M68K_DECODE_BAD) {
		return false;
	}
	s->next = after;
	return true;
}

static uint16_t next_word(decode_state *s)
{
	uint16_t word = s->fetch(s->next, s->data);
	s->next += 2;
	return word;
}

static uint8_t bits_size(uint16_t opcode)
{
	return (opcode >> 6) & 3;
}

static uint8_t reg_r(uint16_t opcode)
{
	return m68k_reg_quick_field(opcode);
}

// Line 0: bit operations, MOVEP and the immediate forms.
static bool decode_line0(decode_state *s)
{
	static uint8_t const bit_ops[4] = { OP68_BTST, OP68_BCHG, OP68_BCLR, OP68_BSET };
	static uint8_t const immed_ops[8] = {
		OP68_OR, OP68_AND, OP68_SUB, OP68_ADD, OP68_INVALID, OP68_EOR, OP68_CMP, OP68_INVALID
	};
	m68kinst *inst = s->inst;
	uint16_t opcode = s->opcode;
	if (opcode & 0x100) {
		// MOVEP occupies the An mode of the register bit operations, which cannot act on an
		// address register, so it has to be recognised before them.
		if ((opcode & 0x38) == 0x08) {
			inst->op = OP68_MOVEP;
			inst->extra.size = (opcode & 0x40) ? SIZE_LONG : SIZE_WORD;
			// Bit 7 gives the direction: set means register to memory. The memory side is a
			// d16(An) operand in both cases, so only the roles of src and dst swap.
			m68k_op_info *mem = (opcode & 0x80) ? &inst->dst : &inst->src;
			m68k_op_info *reg = (opcode & 0x80) ? &inst->src : &inst->dst;
			set_reg(mem, EA_DISP16, opcode & 7);
			mem->displacement = (int32_t)sign_extend16(next_word(s));
			set_reg(reg, EA_DREG, reg_r(opcode));
			return true;
		}
		inst->op = bit_ops[bits_size(opcode)];
		set_reg(&inst->src, EA_DREG, reg_r(opcode));
		// BTST with a register bit number may read PC-relative and even immediate operands, so
		// only An is refused here; the stricter test below covers the three operations that write.
		if (!ea(s, SIZE_BYTE, &inst->dst) || inst->dst.addr_mode == EA_AREG) {
			return false;
		}
		if (inst->op != OP68_BTST && !m68k_valid_immed_limited_dst(&inst->dst)) {
			return false;
		}
		// A bit operation works on all 32 bits of a data register but on a single byte in memory,
		// so the size follows from the operand and not from the opcode.
		inst->extra.size = inst->dst.addr_mode == EA_DREG ? SIZE_LONG : SIZE_BYTE;
		return true;
	}
	if ((opcode & 0xF00) == 0x800) {
		inst->op = bit_ops[bits_size(opcode)];
		inst->src.addr_mode = EA_BITNUM;
		// The bit number word precedes the operand's extension words and must be read before ea is
		// called.
		inst->src.immed = next_word(s) & 0xFF;
		if (!ea(s, SIZE_BYTE, &inst->dst)) {
			return false;
		}
		if (inst->op == OP68_BTST) {
			if (!m68k_valid_immed_dst(&inst->dst)) {
				return false;
			}
			if (is_pc_relative(&inst->dst)) {
				// Consumers take the instruction address plus 2 as the PC base, while the
				// displacement word here sits at plus 4. With the instruction at 0x1000 and a
				// displacement of 0x10, the target is 0x1004 + 0x10 = 0x1014; storing 0x12 gives
				// the same result from 0x1002.
				inst->dst.displacement += 2;    // the bit number word comes first
			}
		} else if (!m68k_valid_immed_limited_dst(&inst->dst)) {
			return false;
		}
		inst->extra.size = inst->dst.addr_mode == EA_DREG ? SIZE_LONG : SIZE_BYTE;
		return true;
	}
	uint8_t op = immed_ops[reg_r(opcode)];
	if (op == OP68_INVALID) {
		return false;
	}
	inst->op = op;
	inst->variant = FORM_IMMEDIATE;
	uint8_t size = bits_size(opcode);
	if (size == 3) {
		return false;
	}
	// Only OR, AND and EOR have status register forms. They use the encoding of an immediate
	// destination, byte size for CCR and word size for SR, which the general path would refuse.
	bool ccr_sr = op == OP68_OR || op == OP68_AND || op == OP68_EOR;
	if (ccr_sr && (opcode & 0xFF) == 0x3C) {
		inst->op = op == OP68_OR ? OP68_ORI_CCR : op == OP68_AND ? OP68_ANDI_CCR : OP68_EORI_CCR;
		// The mnemonics for these operations already end in "i", so FORM_IMMEDIATE would make the
		// disassembler add a second one.
		inst->variant = FORM_NORMAL;
		inst->extra.size = SIZE_BYTE;
		set_immed(&inst->src, next_word(s) & 0xFF);
		return true;
	}
	if (ccr_sr && (opcode & 0xFF) == 0x7C) {
		inst->op = op == OP68_OR ? OP68_ORI_SR : op == OP68_AND ? OP68_ANDI_SR : OP68_EORI_SR;
		inst->variant = FORM_NORMAL;
		inst->extra.size = SIZE_WORD;
		set_immed(&inst->src, next_word(s));
		return true;
	}
	inst->extra.size = size;
	// Mode 7, register 4 forces an immediate source. The result needs no check because size is
	// 0..2 here, and for those sizes the immediate case returns a real address. The immediate
	// comes before the destination's extension words, hence the order.
	uint32_t after = m68k_decode_op_ex(opcode, s->next, s->fetch, s->data, 7, 4, size, &inst->src);
	s->next = after;
	return ea(s, size, &inst->dst) && m68k_valid_immed_limited_dst(&inst->dst);
}

// Lines 1-3: MOVE and MOVEA.
static bool decode_move(decode_state *s)
{
	static uint8_t const sizes[4] = { 0, SIZE_BYTE, SIZE_LONG, SIZE_WORD };
	m68kinst *inst = s->inst;
	uint8_t size = sizes[s->opcode >> 12];
	inst->op = OP68_MOVE;
	inst->extra.size = size;
	if (!ea(s, size, &inst->src)) {
		return false;
	}
	// Address registers have no byte access, either as source here or as destination at the end.
	if (size == SIZE_BYTE && inst->src.addr_mode == EA_AREG) {
		return false;
	}
	// The destination's fields are reversed: mode in bits 6-8, register in bits 9-11. Thus 0x2040
	// has source mode 0, register 0 and destination mode 1, register 0: move.l d0, a0. The
	// source's extension words come first, so `next` must already be past them.
	uint32_t after = m68k_decode_op_ex(s->opcode, s->next, s->fetch, s->data, (s->opcode >> 6) & 7,
	                                   reg_r(s->opcode), size, &inst->dst);
	// Destinations beyond EA_ABS_LONG, the PC-relative and immediate modes, cannot be written. An
	// is accepted, which makes the instruction MOVEA, still recorded as OP68_MOVE.
	if (after == M68K_DECODE_BAD || inst->dst.addr_mode > EA_ABS_LONG) {
		return false;
	}
	s->next = after;
	return !(size == SIZE_BYTE && inst->dst.addr_mode == EA_AREG);
}

// Line 4 with bits 9-11 = 7: the 0x4Exx group.
static bool decode_line4_misc(decode_state *s)
{
	static uint8_t const simple_ops[8] = {
		OP68_RESET, OP68_NOP, OP68_STOP, OP68_RTE, OP68_INVALID, OP68_RTS, OP68_TRAPV, OP68_RTR
	};
	m68kinst *inst = s->inst;
	uint16_t opcode = s->opcode;
	inst->extra.size = SIZE_NONE;
	// Value 1 covers the small group below; 2 and 3 are the jumps, whose operand is an address and
	// not data, hence SIZE_NONE and the control mode test.
	switch (bits_size(opcode)) {
	case 1:
		break;
	case 2:
		inst->op = OP68_JSR;
		return ea(s, SIZE_NONE, &inst->src) && valid_control(&inst->src);
	case 3:
		inst->op = OP68_JMP;
		return ea(s, SIZE_NONE, &inst->src) && valid_control(&inst->src);
	default:
		return false;
	}
	switch ((opcode >> 3) & 7) {
	// The vector number is four bits wide and spills into the mode field, so modes 0 and 1
	// together cover traps 0-15: 0x4E4F is trap 15.
	case 0: case 1:
		inst->op = OP68_TRAP;
		set_immed(&inst->src, opcode & 0xF);
		return true;
	case 2:
		inst->op = OP68_LINK;
		inst->extra.size = SIZE_WORD;
		set_reg(&inst->src, EA_AREG, opcode & 7);
		set_immed(&inst->dst, sign_extend16(next_word(s)));
		return true;
	case 3:
		inst->op = OP68_UNLK;
		set_reg(&inst->dst, EA_AREG, opcode & 7);
		return true;
	// Which operand is filled tells the direction: src for An to USP, dst for USP to An. The other
	// keeps EA_NONE, and the disassembler tests for that.
	case 4:
		inst->op = OP68_MOVE_USP;
		set_reg(&inst->src, EA_AREG, opcode & 7);
		return true;
	case 5:
		inst->op = OP68_MOVE_USP;
		set_reg(&inst->dst, EA_AREG, opcode & 7);
		return true;
	case 6:
		inst->op = simple_ops[opcode & 7];
		if (inst->op == OP68_STOP) {
			// STOP is the one instruction of this group with an extension word, the value to load
			// into the status register.
			set_immed(&inst->src, next_word(s));
		}
		return inst->op != OP68_INVALID;
	}
	return false;   // 0x4E78-0x4E7F
}

// MOVEM: the register mask word follows the opcode, then the address's words.
static bool decode_movem(decode_state *s, bool to_memory)
{
	m68kinst *inst = s->inst;
	inst->op = OP68_MOVEM;
	inst->extra.size = (s->opcode & 0x40) ? SIZE_LONG : SIZE_WORD;
	m68k_op_info *regs = to_memory ? &inst->src : &inst->dst;
	m68k_op_info *mem = to_memory ? &inst->dst : &inst->src;
	// EA_DREG marks the operand that holds the register list, with the mask in immed and no
	// meaning in pri. The disassembler recognises a store by finding this mode in src, which a
	// load never has because its source must be a control mode or (An)+.
	regs->addr_mode = EA_DREG;
	regs->immed = next_word(s);
	if (!ea(s, inst->extra.size, mem)) {
		return false;
	}
	if (to_memory) {
		return m68k_valid_movem_dst(mem);
	}
	if (!valid_control(mem) && mem->addr_mode != EA_POSTINC) {
		return false;
	}
	if (is_pc_relative(mem)) {
		// The displacement word sits at the instruction address plus 4, so the stored value is
		// raised by 2 to count from plus 2, as consumers expect.
		mem->displacement += 2;     // the mask word comes first
	}
	return true;
}

// Line 4: miscellaneous instructions.
static bool decode_line4(decode_state *s)
{
	m68kinst *inst = s->inst;
	uint16_t opcode = s->opcode;
	uint8_t size = bits_size(opcode);
	uint8_t mode = (opcode >> 3) & 7;
	// LEA and CHK are picked out by bits 6-8 alone, whatever bits 9-11 hold, because those name
	// their destination register. They must therefore be tested before the switch on bits 9-11;
	// what is left with bit 8 set is invalid.
	if ((opcode & 0x1C0) == 0x1C0) {
		inst->op = OP68_LEA;
		inst->extra.size = SIZE_LONG;
		set_reg(&inst->dst, EA_AREG, reg_r(opcode));
		return ea(s, SIZE_LONG, &inst->src) && valid_control(&inst->src);
	}
	if ((opcode & 0x1C0) == 0x180) {
		inst->op = OP68_CHK;
		inst->extra.size = SIZE_WORD;
		set_reg(&inst->dst, EA_DREG, reg_r(opcode));
		return ea(s, SIZE_WORD, &inst->src) && inst->src.addr_mode != EA_AREG;
	}
	if (opcode & 0x100) {
		return false;
	}
	switch ((opcode >> 9) & 7) {
	case 0:     // NEGX, MOVE from SR
	case 1:     // CLR
	case 2:     // NEG, MOVE to CCR
	case 3: {   // NOT, MOVE to SR
		static uint8_t const sized_ops[4] = { OP68_NEGX, OP68_CLR, OP68_NEG, OP68_NOT };
		static uint8_t const status_ops[4] = {
			OP68_MOVE_FROM_SR, OP68_INVALID, OP68_MOVE_CCR, OP68_MOVE_SR
		};
		// Size value 3 turns each group into its status register move. For the CLR group that slot
		// is OP68_INVALID, as the 68000 has no such instruction.
		uint8_t group = (opcode >> 9) & 3;
		if (size != 3) {
			inst->op = sized_ops[group];
			inst->extra.size = size;
			return ea(s, size, &inst->dst) && m68k_valid_immed_limited_dst(&inst->dst);
		}
		inst->op = status_ops[group];
		inst->extra.size = SIZE_WORD;
		if (inst->op == OP68_MOVE_FROM_SR) {
			return ea(s, SIZE_WORD, &inst->dst) && m68k_valid_immed_limited_dst(&inst->dst);
		}
		// MOVE to CCR or SR reads a word source, and PC-relative and immediate sources are
		// allowed; only An is not.
		return inst->op != OP68_INVALID && ea(s, SIZE_WORD, &inst->src)
		    && inst->src.addr_mode != EA_AREG;
	}
	case 4:
		switch (size) {
		case 0:
			inst->op = OP68_NBCD;
			inst->extra.size = SIZE_BYTE;
			return ea(s, SIZE_BYTE, &inst->dst) && m68k_valid_immed_limited_dst(&inst->dst);
		case 1:
			// SWAP takes the Dn mode of PEA's encoding, which is free because PEA accepts control
			// modes only.
			if (mode == 0) {
				inst->op = OP68_SWAP;
				inst->extra.size = SIZE_WORD;
				set_reg(&inst->src, EA_DREG, opcode & 7);
				return true;
			}
			inst->op = OP68_PEA;
			inst->extra.size = SIZE_LONG;
			return ea(s, SIZE_LONG, &inst->src) && valid_control(&inst->src);
		default:
			// EXT takes the Dn mode of the MOVEM store in the same way; size 2 means byte to word
			// and size 3 word to long.
			if (mode == 0) {
				inst->op = OP68_EXT;
				inst->extra.size = size == 2 ? SIZE_WORD : SIZE_LONG;
				set_reg(&inst->dst, EA_DREG, opcode & 7);
				return true;
			}
			return decode_movem(s, true);
		}
	case 5:
		// 0x4AFC has the bit pattern of TAS with an immediate operand, so it has to be caught
		// before the TAS test, which would refuse it.
		if (opcode == 0x4AFC) {
			inst->op = OP68_ILLEGAL;
			inst->extra.size = SIZE_NONE;
			return true;
		}
		if (size == 3) {
			inst->op = OP68_TAS;
			inst->extra.size = SIZE_BYTE;
			return ea(s, SIZE_BYTE, &inst->dst) && m68k_valid_immed_limited_dst(&inst->dst);
		}
		inst->op = OP68_TST;
		inst->extra.size = size;
		return ea(s, size, &inst->src) && m68k_valid_immed_limited_dst(&inst->src);
	case 6:
		// Sizes 2 and 3 are the word and long loads; the lower two have no 68000 instruction.
		return size >= 2 && decode_movem(s, false);
	case 7:
		return decode_line4_misc(s);
	}
	return false;
}

// Line 5: ADDQ, SUBQ, Scc, DBcc.
static bool decode_line5(decode_state *s)
{
	m68kinst *inst = s->inst;
	uint16_t opcode = s->opcode;
	uint8_t size = bits_size(opcode);
	// Size value 3 makes this Scc or DBcc, which carry a condition in bits 8-11 where ADDQ and
	// SUBQ have their count and direction.
	if (size == 3) {
		m68k_decode_cond(opcode, inst);
		// DBcc uses the An mode, which Scc cannot write to. Its displacement word is kept as a
		// signed offset from the instruction address plus 2.
		if (((opcode >> 3) & 7) == 1) {
			inst->op = OP68_DBCC;
			set_immed(&inst->src, sign_extend16(next_word(s)));
			set_reg(&inst->dst, EA_DREG, opcode & 7);
			return true;
		}
		inst->op = OP68_SCC;
		return ea(s, SIZE_BYTE, &inst->dst) && m68k_valid_immed_limited_dst(&inst->dst);
	}
	inst->op = (opcode & 0x100) ? OP68_SUB : OP68_ADD;
	inst->variant = FORM_QUICK;
	inst->extra.size = size;
	uint8_t count = reg_r(opcode);
	// The three-bit count cannot express 8 directly, so 0 stands for it: 0x5040 is addq.w #8, d0.
	set_immed(&inst->src, count ? count : 8);
	// Unlike most writing instructions, ADDQ and SUBQ accept An, but only as word or long.
	if (!ea(s, size, &inst->dst) || inst->dst.addr_mode > EA_ABS_LONG) {
		return false;
	}
	return !(size == SIZE_BYTE && inst->dst.addr_mode == EA_AREG);
}

// Line 6: Bcc, BRA, BSR.
static bool decode_line6(decode_state *s)
{
	m68kinst *inst = s->inst;
	m68k_decode_cond(s->opcode, inst);
	// Condition 1 would mean "never", so its encoding is used for BSR. Condition 0 is always true
	// and stays OP68_BCC; it prints as "bra".
	inst->op = inst->extra.cond == COND_F ? OP68_BSR : OP68_BCC;
	// A zero low byte means a 16-bit displacement follows; otherwise the byte is the displacement
	// itself. 0x60FE holds -2 and so branches to its own address.
	if (s->opcode & 0xFF) {
		inst->variant = FORM_SHORT_BRANCH;
		set_immed(&inst->src, sign_extend8(s->opcode));
	} else {
		inst->variant = FORM_WORD_BRANCH;
		set_immed(&inst->src, sign_extend16(next_word(s)));
	}
	return true;
}

// Line 7: MOVEQ.
static bool decode_line7(decode_state *s)
{
	m68kinst *inst = s->inst;
	if (s->opcode & 0x100) {
		return false;
	}
	inst->op = OP68_MOVE;
	inst->variant = FORM_QUICK;
	inst->extra.size = SIZE_LONG;
	// The eight-bit value is extended to the full register: 0x70FF loads 0xFFFFFFFF into d0.
	set_immed(&inst->src, sign_extend8(s->opcode));
	set_reg(&inst->dst, EA_DREG, reg_r(s->opcode));
	return true;
}

// ABCD, SBCD, ADDX, SUBX: both Dn (bit 3 clear) or both -(An).
static void decode_register_pair(decode_state *s)
{
	uint8_t mode = (s->opcode & 8) ? EA_PREDEC : EA_DREG;
	set_reg(&s->inst->src, mode, s->opcode & 7);
	set_reg(&s->inst->dst, mode, reg_r(s->opcode));
}

// The ea,Dn and Dn,ea forms shared by OR, AND, ADD, SUB (bit 8 picks the
// direction); `areg_src` allows An as a word or long source.
static bool decode_ea_dn(decode_state *s, uint8_t op, bool areg_src)
{
	m68kinst *inst = s->inst;
	uint8_t size = bits_size(s->opcode);
	inst->op = op;
	inst->extra.size = size;
	// With bit 8 set the result goes to memory. Register destinations are refused here, since the
	// callers have already taken out the instructions that use those encodings. Size 3 does not
	// arrive either, as callers handle opmodes 3 and 7 first.
	if (s->opcode & 0x100) {
		set_reg(&inst->src, EA_DREG, reg_r(s->opcode));
		return ea(s, size, &inst->dst) && m68k_valid_full_arith_dst(&inst->dst);
	}
	set_reg(&inst->dst, EA_DREG, reg_r(s->opcode));
	if (!ea(s, size, &inst->src)) {
		return false;
	}
	// Word and long An sources are fine for ADD, SUB and CMP but not for AND and OR.
	if (inst->src.addr_mode == EA_AREG) {
		return areg_src && size != SIZE_BYTE;
	}
	return true;
}

// Word multiply and divide: src not An, dst Dn.
static bool decode_muldiv(decode_state *s, uint8_t op)
{
	m68kinst *inst = s->inst;
	inst->op = op;
	inst->extra.size = SIZE_WORD;
	set_reg(&inst->dst, EA_DREG, reg_r(s->opcode));
	return ea(s, SIZE_WORD, &inst->src) && inst->src.addr_mode != EA_AREG;
}

// Lines 8 and 12: OR, DIVU, DIVS, SBCD / AND, MULU, MULS, ABCD, EXG.
static bool decode_line8_12(decode_state *s)
{
	bool is_and = (s->opcode >> 12) == 12;
	m68kinst *inst = s->inst;
	uint16_t opcode = s->opcode;
	uint8_t opmode = (opcode >> 6) & 7;
	if (opmode == 3) {
		return decode_muldiv(s, is_and ? OP68_MULU : OP68_DIVU);
	}
	if (opmode == 7) {
		return decode_muldiv(s, is_and ? OP68_MULS : OP68_DIVS);
	}
	// Opmode 4 with mode 0 or 1 is the decimal arithmetic pair. It must be tested before EXG,
	// whose wider mask would match it as well.
	if ((opcode & 0x1F0) == 0x100) {
		inst->op = is_and ? OP68_ABCD : OP68_SBCD;
		inst->extra.size = SIZE_BYTE;
		decode_register_pair(s);
		return true;
	}
	if (is_and && (opcode & 0x130) == 0x100) {
		inst->op = OP68_EXG;
		inst->extra.size = SIZE_LONG;
		// Bits 3-7 combine the low opmode bits with the mode: 0x08 swaps two data registers, 0x09
		// two address registers and 0x11 one of each. For example 0xC141 gives 0x08 and is exg d0,
		// d1.
		switch ((opcode >> 3) & 0x1F) {
		case 0x08:
			set_reg(&inst->src, EA_DREG, reg_r(opcode));
			set_reg(&inst->dst, EA_DREG, opcode & 7);
			return true;
		case 0x09:
			set_reg(&inst->src, EA_AREG, reg_r(opcode));
			set_reg(&inst->dst, EA_AREG, opcode & 7);
			return true;
		case 0x11:
			set_reg(&inst->src, EA_DREG, reg_r(opcode));
			set_reg(&inst->dst, EA_AREG, opcode & 7);
			return true;
		}
		return false;
	}
	return decode_ea_dn(s, is_and ? OP68_AND : OP68_OR, false);
}

// Lines 9 and 13: SUB, SUBA, SUBX / ADD, ADDA, ADDX.
static bool decode_line9_13(decode_state *s)
{
	m68kinst *inst = s->inst;
	uint16_t opcode = s->opcode;
	bool is_add = (opcode >> 12) == 13;
	uint8_t opmode = (opcode >> 6) & 7;
	// Opmodes 3 and 7 are ADDA and SUBA in word and long size. They are recorded as plain ADD or
	// SUB with an An destination, so consumers tell them apart by dst.addr_mode. Every readable
	// source is allowed, so success of ea is enough.
	if (opmode == 3 || opmode == 7) {
		inst->op = is_add ? OP68_ADD : OP68_SUB;
		inst->extra.size = opmode == 3 ? SIZE_WORD : SIZE_LONG;
		set_reg(&inst->dst, EA_AREG, reg_r(opcode));
		return ea(s, inst->extra.size, &inst->src);
	}
	// Bit 8 set with mode 0 or 1 is the extended form. It has to be split off before decode_ea_dn,
	// which would refuse register destinations.
	if ((opcode & 0x130) == 0x100) {
		inst->op = is_add ? OP68_ADDX : OP68_SUBX;
		inst->extra.size = bits_size(opcode);
		decode_register_pair(s);
		return true;
	}
	return decode_ea_dn(s, is_add ? OP68_ADD : OP68_SUB, true);
}

// Line 11: CMP, CMPA, CMPM, EOR.
static bool decode_line11(decode_state *s)
{
	m68kinst *inst = s->inst;
	uint16_t opcode = s->opcode;
	uint8_t opmode = (opcode >> 6) & 7;
	uint8_t size = bits_size(opcode);
	if (opmode == 3 || opmode == 7) {
		inst->op = OP68_CMP;
		inst->extra.size = opmode == 3 ? SIZE_WORD : SIZE_LONG;
		set_reg(&inst->dst, EA_AREG, reg_r(opcode));
		return ea(s, inst->extra.size, &inst->src);
	}
	if (!(opcode & 0x100)) {
		// With bit 8 clear, decode_ea_dn can only take its ea,Dn path, which is the one form plain
		// CMP has.
		return decode_ea_dn(s, OP68_CMP, true);
	}
	inst->extra.size = size;
	// CMPM takes the An mode of EOR's encoding. Both operands are (An)+, with the source register
	// in the low bits.
	if (((opcode >> 3) & 7) == 1) {
		inst->op = OP68_CMP;
		set_reg(&inst->src, EA_POSTINC, opcode & 7);
		set_reg(&inst->dst, EA_POSTINC, reg_r(opcode));
		return true;
	}
	inst->op = OP68_EOR;
	set_reg(&inst->src, EA_DREG, reg_r(opcode));
	// EOR exists only with a Dn source, so unlike in OR and AND the Dn destination is encoded here
	// and has to be accepted.
	return ea(s, size, &inst->dst) && m68k_valid_immed_limited_dst(&inst->dst);
}

// Line 14: shifts and rotates.
static bool decode_line14(decode_state *s)
{
	// Indexed by type (bits 3-4 of a register shift, 9-10 of a memory
	// shift) times two plus the direction bit 8.
	static uint8_t const shift_ops[8] = {
		OP68_ASR, OP68_ASL, OP68_LSR, OP68_LSL, OP68_ROXR, OP68_ROXL, OP68_ROR, OP68_ROL
	};
	m68kinst *inst = s->inst;
	uint16_t opcode = s->opcode;
	uint8_t size = bits_size(opcode);
	if (size == 3) {
		// Bits 9-11 pick the memory shift, and only values 0-3 exist on the 68000.
		if (opcode & 0x800) {
			return false;
		}
		// Memory shifts are always word-sized and move by one bit; src stays EA_NONE, so no count
		// is stored.
		inst->op = shift_ops[(opcode >> 8) & 7];
		inst->extra.size = SIZE_WORD;
		return ea(s, SIZE_WORD, &inst->dst) && m68k_valid_full_arith_dst(&inst->dst);
	}
	// Bits 3-4 move down to bits 1-2 and bit 8 becomes bit 0. For 0xE148 that is 2 | 1 = 3,
	// OP68_LSL; with its count field of 0 read as 8, it is lsl.w #8, d0.
	inst->op = shift_ops[((opcode >> 2) & 6) | ((opcode >> 8) & 1)];
	inst->extra.size = size;
	set_reg(&inst->dst, EA_DREG, opcode & 7);
	// Bit 5 chooses between a count held in a register and one in the opcode. FORM_QUICK marks the
	// latter, though the disassembler adds no "q" for shifts.
	if (opcode & 0x20) {
		set_reg(&inst->src, EA_DREG, reg_r(opcode));
	} else {
		inst->variant = FORM_QUICK;
		uint8_t count = reg_r(opcode);
		set_immed(&inst->src, count ? count : 8);
	}
	return true;
}

// Both lines are valid results and not decode failures. The full opcode is kept in immed while
// addr_mode stays EA_NONE, so only code that knows these operations should read it.
static bool decode_line_trap(decode_state *s)
{
	s->inst->op = (s->opcode >> 12) == 10 ? OP68_A_LINE : OP68_F_LINE;
	s->inst->src.immed = s->opcode;
	return true;
}

typedef bool (*line_decoder)(decode_state *s);

// Indexed by the top four opcode bits, so all 16 entries must be present and in order.
static line_decoder const line_decoders[16] = {
	decode_line0,      // 0  bit operations, MOVEP, immediate forms
	decode_move,       // 1  MOVE.B
	decode_move,       // 2  MOVE.L
	decode_move,       // 3  MOVE.W
	decode_line4,      // 4  miscellaneous
	decode_line5,      // 5  ADDQ, SUBQ, Scc, DBcc
	decode_line6,      // 6  Bcc, BSR
	decode_line7,      // 7  MOVEQ
	decode_line8_12,   // 8  OR, DIV, SBCD
	decode_line9_13,   // 9  SUB
	decode_line_trap,  // 10 line A
	decode_line11,     // 11 CMP, EOR
	decode_line8_12,   // 12 AND, MUL, ABCD, EXG
	decode_line9_13,   // 13 ADD
	decode_line14,     // 14 shifts and rotates
	decode_line_trap,  // 15 line F
};

// Leaves pri and sec as they were, so they have meaning only under an addr_mode whose decoder sets
// them.
static void clear_operand(m68k_op_info *op)
{
	op->addr_mode = EA_NONE;
	op->displacement = 0;
	op->immed = 0;
}

// Fills the record and returns the address of the next instruction. The opcode is fetched first,
// then its top four bits choose a line decoder that fetches the extension words. `inst` must be
// valid, but its old contents do not matter for the operation, size and addressing modes.
uint32_t m68k_decode(m68k_fetch_fn fetch, void *data, m68kinst *inst, uint32_t address)
{
	inst->op = OP68_INVALID;
	inst->variant = FORM_NORMAL;
	inst->extra.size = SIZE_NONE;
	inst->address = address;
	clear_operand(&inst->src);
	clear_operand(&inst->dst);
	decode_state s = { fetch, data, inst, fetch(address, data), address + 2 };
	if (!line_decoders[s.opcode >> 12](&s)) {
		// A failed decoder may have filled in operands and consumed words, so the record is reset
		// and the length falls back to one word. The opcode is kept in src.immed, which lets the
		// disassembler print it as dc.w and a caller go on at the following word.
		inst->op = OP68_INVALID;
		inst->variant = FORM_NORMAL;
		inst->extra.size = SIZE_NONE;
		clear_operand(&inst->src);
		clear_operand(&inst->dst);
		inst->src.immed = s.opcode;
		s.next = address + 2;
	}
	inst->bytes = (uint8_t)(s.next - address);
	return s.next;
}

// ---- disassembler ----------------------------------------------------------

static char const *const mnemonics[OP68_COUNT] = {
	"abcd", "add", "addx", "and", "andi", "andi", "asl", "asr", "bcc", "bchg", "bclr", "bset",
	"bsr", "btst", "chk", "clr", "cmp", "dbcc", "divs", "divu", "eor", "eori", "eori", "exg",
	"ext", "illegal", "jmp", "jsr", "lea", "link", "lsl", "lsr", "move", "move", "move", "move",
	"move", "movem", "movep", "muls", "mulu", "nbcd", "neg", "negx", "nop", "not", "or", "ori",
	"ori", "pea", "reset", "rol", "ror", "roxl", "roxr", "rte", "rtr", "rts", "sbcd", "scc",
	"stop", "sub", "subx", "swap", "tas", "trap", "trapv", "tst", "unlk", "invalid",
	"linea", "linef",
};

// Entry 0 is "ra" so that Bcc prints "bra"; Scc and DBcc replace it with "t". Entry 1 is reached
// only by those two, because as a branch it is BSR.
static char const *const cond_names[16] = {
	"ra", "f", "hi", "ls", "cc", "cs", "ne", "eq", "vc", "vs", "pl", "mi", "ge", "lt", "gt", "le"
};

static char const *size_suffix(uint8_t size)
{
	switch (size) {
	case SIZE_BYTE: return ".b";
	case SIZE_WORD: return ".w";
	case SIZE_LONG: return ".l";
	}
	return "";
}

// Reads the five-bit index description that m68k_decode_op_ex stores in sec: bit 4 is the register
// kind, and bit 0, read below, the index size.
static char index_kind(uint8_t sec)
{
	return (sec & 0x10) ? 'a' : 'd';
}

static char index_size(uint8_t sec)
{
	return (sec & 1) ? 'l' : 'w';
}

// What operand text needs besides the operand: the label writer and the
// instruction's address for PC-relative operands.
struct disasm_labels {
	uint8_t       labels;
	m68k_label_fn label_fn;
	void         *data;
	uint32_t      address;
};

// One operand, beginning with a space; "," first when `comma` is set and the
// operand prints anything.
static int m68k_disasm_op(m68k_op_info const *op, char *dst, bool comma, disasm_labels const *l)
{
	uint8_t labels = l->labels;
	m68k_label_fn label_fn = l->label_fn;
	void *data = l->data;
	// Returning 0 for an absent operand, without writing the comma, is what lets m68k_disasm_ex
	// print both operands without knowing which are in use.
	if (op->addr_mode == EA_NONE || op->addr_mode > EA_BITNUM || op->addr_mode == 6
	    || op->addr_mode == 7) {
		*dst = 0;
		return 0;
	}
	int len = 0;
	if (comma) {
		dst[len++] = ',';
	}
	char *p = dst + len;
	switch (op->addr_mode) {
	case EA_DREG:    return len + sprintf(p, " d%d", op->pri);
	case EA_AREG:    return len + sprintf(p, " a%d", op->pri);
	case EA_AIND:    return len + sprintf(p, " (a%d)", op->pri);
	case EA_POSTINC: return len + sprintf(p, " (a%d)+", op->pri);
	case EA_PREDEC:  return len + sprintf(p, " -(a%d)", op->pri);
	case EA_DISP16:  return len + sprintf(p, " (%d, a%d)", op->displacement, op->pri);
	case EA_INDEX8:
		return len + sprintf(p, " (%d, a%d, %c%d.%c)", op->displacement, op->pri,
		                     index_kind(op->sec), (op->sec >> 1) & 7, index_size(op->sec));
	case EA_ABS_SHORT:
		if (labels) {
			int n = sprintf(p, " ");
			// The label writer's return value is taken as the number of characters it wrote, so
			// the suffix lands right after the label.
			n += label_fn(p + n, op->immed, data);
			return len + n + sprintf(p + n, ".w");
		}
		return len + sprintf(p, " $%X.w", op->immed);
	case EA_ABS_LONG:
		if (labels) {
			int n = sprintf(p, " ");
			n += label_fn(p + n, op->immed, data);
			return len + n + sprintf(p + n, ".l");
		}
		return len + sprintf(p, " $%X", op->immed);
	case EA_PC_DISP16:
		if (labels) {
			int n = sprintf(p, " ");
			// Relies on displacements being stored relative to the instruction address plus 2,
			// which is why BTST and MOVEM adjust theirs while decoding.
			n += label_fn(p + n, l->address + 2 + op->displacement, data);
			return len + n + sprintf(p + n, "(pc)");
		}
		return len + sprintf(p, " (%d, pc)", op->displacement);
	case EA_PC_INDEX8:
		return len + sprintf(p, " (%d, pc, %c%d.%c)", op->displacement, index_kind(op->sec),
		                     (op->sec >> 1) & 7, index_size(op->sec));
	default:    // EA_IMMEDIATE, EA_BITNUM
		// Values up to 128 print in decimal, larger ones in hexadecimal. The test is unsigned, so
		// a sign-extended -1 prints as #$FFFFFFFF.
		return len + sprintf(p, op->immed < 129 ? " #%d" : " #$%X", op->immed);
	}
}

// MOVEM register list; registers d0-d7 then a0-a7, mask bit i for register i,
// or bit 15 - i when the memory operand is -(An).
static int m68k_disasm_movem_op(m68k_op_info const *regs, m68k_op_info const *mem, char *dst,
                                bool first)
{
	int len = sprintf(dst, first ? " " : ", ");
	bool reversed = mem->addr_mode == EA_PREDEC;
	int run_start = -1;
	bool any = false;
	// The loop runs one step past the last register so that a run reaching a7 is closed by the
	// clear `set` at i = 16. With mask 0xC001 and an operand other than -(An), d0 closes at i = 1
	// and a6-a7 at i = 16, giving "d0/a6-a7".
	for (int i = 0; i <= 16; i++) {
		bool set = false;
		if (i < 16) {
			set = (regs->immed >> (reversed ? 15 - i : i)) & 1;
		}
		// A run ends at a clear bit or where the data registers meet the address registers.
		if (run_start >= 0 && (!set || i == 8)) {
			int last = i - 1;
			if (any) {
				dst[len++] = '/';
			}
			len += sprintf(dst + len, "%s%d", run_start < 8 ? "d" : "a", run_start & 7);
			if (last > run_start) {
				len += sprintf(dst + len, "-%s%d", last < 8 ? "d" : "a", last & 7);
			}
			any = true;
			run_start = -1;
		}
		if (set && run_start < 0) {
			run_start = i;
		}
	}
	dst[len] = 0;
	return len;
}

int m68k_disasm_ex(m68kinst const *inst, char *buffer, uint8_t labels, m68k_label_fn label_fn,
                   void *data)
{
	// Labels count as enabled only when a writer was passed, so later code can test this one flag
	// before calling it.
	disasm_labels l = { (uint8_t)(labels && label_fn), label_fn, data, inst->address };
	int len;
	uint32_t target;
	switch (inst->op) {
	case OP68_INVALID:
		return sprintf(buffer, "dc.w $%X", inst->src.immed & 0xFFFF);
	case OP68_A_LINE:
	case OP68_F_LINE:
		return sprintf(buffer, "%s $%X", mnemonics[inst->op], inst->src.immed & 0xFFFF);
	case OP68_ANDI_CCR: case OP68_EORI_CCR: case OP68_ORI_CCR: case OP68_MOVE_CCR:
	case OP68_ANDI_SR: case OP68_EORI_SR: case OP68_ORI_SR: case OP68_MOVE_SR: {
		bool ccr = inst->op == OP68_ANDI_CCR || inst->op == OP68_EORI_CCR
		        || inst->op == OP68_ORI_CCR || inst->op == OP68_MOVE_CCR;
		len = sprintf(buffer, "%s", mnemonics[inst->op]);
		len += m68k_disasm_op(&inst->src, buffer + len, false, &l);
		return len + sprintf(buffer + len, ", %s", ccr ? "CCR" : "SR");
	}
	case OP68_MOVE_FROM_SR:
		len = sprintf(buffer, "move SR");
		return len + m68k_disasm_op(&inst->dst, buffer + len, true, &l);
	case OP68_MOVE_USP:
		if (inst->src.addr_mode == EA_NONE) {
			len = sprintf(buffer, "move USP,");
			return len + m68k_disasm_op(&inst->dst, buffer + len, false, &l);
		}
		len = sprintf(buffer, "move");
		len += m68k_disasm_op(&inst->src, buffer + len, false, &l);
		return len + sprintf(buffer + len, ", USP");
	case OP68_BCC:
	case OP68_DBCC:
	case OP68_BSR:
		// The unsigned addition wraps for backward branches: at 0x1000 an offset of 0xFFFFFFFC
		// gives 0xFFE. The base is the instruction address plus 2 for both displacement lengths.
		target = inst->address + 2 + inst->src.immed;
		if (inst->op == OP68_BSR) {
			len = sprintf(buffer, "bsr%s", inst->variant == FORM_SHORT_BRANCH ? ".s" : "");
		} else if (inst->op == OP68_BCC) {
			len = sprintf(buffer, "b%s", cond_names[inst->extra.cond & 0xF]);
		} else {
			uint8_t cond = inst->extra.cond & 0xF;
			// Condition 0 needs its own text here, since the table's "ra" only makes sense after a
			// "b". Condition 1 prints as "dbf".
			len = sprintf(buffer, "db%s", cond == COND_T ? "t" : cond_names[cond]);
			len += sprintf(buffer + len, " d%d,", inst->dst.pri);
		}
		if (l.labels) {
			len += sprintf(buffer + len, " ");
			return len + label_fn(buffer + len, target, data);
		}
		return len + sprintf(buffer + len, " #%d <%X>", (int32_t)inst->src.immed, target);
	case OP68_SCC: {
		uint8_t cond = inst->extra.cond & 0xF;
		len = sprintf(buffer, "s%s", cond == COND_T ? "t" : cond_names[cond]);
		return len + m68k_disasm_op(&inst->dst, buffer + len, false, &l);
	}
	}
	if (inst->op >= OP68_COUNT) {
		return sprintf(buffer, "op%d", inst->op);
	}
	// The general path: mnemonic, form letter, size suffix, then src and dst. The decoder records
	// variants under a shared operation, so the letter restores the written form: 0x7005 is
	// OP68_MOVE with FORM_QUICK and prints as "moveq.l #5, d0".
	len = sprintf(buffer, "%s", mnemonics[inst->op]);
	if (inst->variant == FORM_IMMEDIATE) {
		buffer[len++] = 'i';
	} else if (inst->variant == FORM_QUICK) {
		switch (inst->op) {
		case OP68_ASL: case OP68_ASR: case OP68_LSL: case OP68_LSR:
		case OP68_ROL: case OP68_ROR: case OP68_ROXL: case OP68_ROXR:
			break;
		default:
			buffer[len++] = 'q';
		}
	}
	len += sprintf(buffer + len, "%s", size_suffix(inst->extra.size));
	if (inst->op == OP68_MOVEM) {
		// The register list and the memory operand are passed together because the mask's bit
		// order depends on the memory operand's mode.
		if (inst->src.addr_mode == EA_DREG) {
			len += m68k_disasm_movem_op(&inst->src, &inst->dst, buffer + len, true);
			return len + m68k_disasm_op(&inst->dst, buffer + len, true, &l);
		}
		len += m68k_disasm_op(&inst->src, buffer + len, false, &l);
		return len + m68k_disasm_movem_op(&inst->dst, &inst->src, buffer + len, false);
	}
	int first = m68k_disasm_op(&inst->src, buffer + len, false, &l);
	len += first;
	// The comma is wanted only when src printed something, so CLR or NEG, which fill only dst,
	// print without one.
	return len + m68k_disasm_op(&inst->dst, buffer + len, first > 0, &l);
}

int m68k_disasm(m68kinst const *inst, char *buffer)
{
	return m68k_disasm_ex(inst, buffer, 0, nullptr, nullptr);
}
