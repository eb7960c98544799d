// 68000 instruction records: the decoder that turns opcode words into
// `m68kinst` records and the disassembler that prints them.
// Component: 68000 decoder (CPU recompilers).
#pragma once
#include <cstdint>

// Operation (`m68kinst.op`). Mnemonics differing from the name in brackets.
enum {
	OP68_ABCD,          //  0
	OP68_ADD,           //  1  ADD, ADDA (dst An), ADDI (FORM_IMMEDIATE), ADDQ (FORM_QUICK)
	OP68_ADDX,          //  2
	OP68_AND,           //  3  AND, ANDI
	OP68_ANDI_CCR,      //  4  [andi]
	OP68_ANDI_SR,       //  5  [andi]
	OP68_ASL,           //  6
	OP68_ASR,           //  7
	OP68_BCC,           //  8  BRA is condition 0
	OP68_BCHG,          //  9
	OP68_BCLR,          // 10
	OP68_BSET,          // 11
	OP68_BSR,           // 12
	OP68_BTST,          // 13
	OP68_CHK,           // 14
	OP68_CLR,           // 15
	OP68_CMP,           // 16  CMP, CMPA (dst An), CMPI, CMPM (both (An)+)
	OP68_DBCC,          // 17
	OP68_DIVS,          // 18
	OP68_DIVU,          // 19
	OP68_EOR,           // 20  EOR, EORI
	OP68_EORI_CCR,      // 21  [eori]
	OP68_EORI_SR,       // 22  [eori]
	OP68_EXG,           // 23
	OP68_EXT,           // 24
	OP68_ILLEGAL,       // 25  the official illegal instruction 0x4AFC
	OP68_JMP,           // 26
	OP68_JSR,           // 27
	OP68_LEA,           // 28
	OP68_LINK,          // 29
	OP68_LSL,           // 30
	OP68_LSR,           // 31
	OP68_MOVE,          // 32  MOVE, MOVEA (dst An), MOVEQ (FORM_QUICK)
	OP68_MOVE_CCR,      // 33  [move] to CCR
	OP68_MOVE_FROM_SR,  // 34  [move]
	OP68_MOVE_SR,       // 35  [move] to SR
	OP68_MOVE_USP,      // 36  [move]
	OP68_MOVEM,         // 37
	OP68_MOVEP,         // 38
	OP68_MULS,          // 39
	OP68_MULU,          // 40
	OP68_NBCD,          // 41
	OP68_NEG,           // 42
	OP68_NEGX,          // 43
	OP68_NOP,           // 44
	OP68_NOT,           // 45
	OP68_OR,            // 46  OR, ORI
	OP68_ORI_CCR,       // 47  [ori]
	OP68_ORI_SR,        // 48  [ori]
	OP68_PEA,           // 49
	OP68_RESET,         // 50
	OP68_ROL,           // 51
	OP68_ROR,           // 52
	OP68_ROXL,          // 53
	OP68_ROXR,          // 54
	OP68_RTE,           // 55
	OP68_RTR,           // 56
	OP68_RTS,           // 57
	OP68_SBCD,          // 58
	OP68_SCC,           // 59
	OP68_STOP,          // 60
	OP68_SUB,           // 61  SUB, SUBA, SUBI, SUBQ
	OP68_SUBX,          // 62
	OP68_SWAP,          // 63
	OP68_TAS,           // 64
	OP68_TRAP,          // 65
	OP68_TRAPV,         // 66
	OP68_TST,           // 67
	OP68_UNLK,          // 68
	OP68_INVALID,       // 69  not a 68000 instruction: src.immed holds the opcode word
	OP68_A_LINE,        // 70  line 1010 trap: src.immed holds the opcode word
	OP68_F_LINE,        // 71  line 1111 trap: src.immed holds the opcode word
	OP68_COUNT
};

// Variant (`m68kinst.variant`).
enum {
	FORM_NORMAL,        // 0
	FORM_QUICK,         // 1  ADDQ, SUBQ, MOVEQ, shift by an immediate count
	FORM_IMMEDIATE,     // 2  ORI, ANDI, SUBI, ADDI, EORI, CMPI
	FORM_SHORT_BRANCH,  // 3  branch with an 8-bit displacement
	FORM_WORD_BRANCH,   // 4  branch with a 16-bit displacement
};

// Operand size (`m68kinst.extra.size`).
enum {
	SIZE_BYTE = 0,
	SIZE_WORD = 1,
	SIZE_LONG = 2,
	SIZE_NONE = 4,      // unsized instruction
};

// Condition (`m68kinst.extra.cond` of Bcc, BSR, DBcc, Scc): opcode bits 8-11.
enum {
	COND_T, COND_F, COND_HI, COND_LS, COND_CC, COND_CS, COND_NE, COND_EQ,
	COND_VC, COND_VS, COND_PL, COND_MI, COND_GE, COND_LT, COND_GT, COND_LE,
};

// Addressing mode (`m68k_op_info.addr_mode`); 6 and 7 are never produced.
enum {
	EA_DREG      = 0,   // Dn               pri
	EA_AREG      = 1,   // An               pri
	EA_AIND      = 2,   // (An)             pri
	EA_POSTINC   = 3,   // (An)+            pri
	EA_PREDEC    = 4,   // -(An)            pri
	EA_DISP16    = 5,   // (d16, An)        pri, displacement (sign-extended)
	EA_INDEX8    = 8,   // (d8, An, Xn)     pri, sec, displacement (sign-extended byte)
	EA_ABS_SHORT = 9,   // abs.w            immed (sign-extended 16 bits)
	EA_ABS_LONG  = 10,  // abs.l            immed
	EA_PC_DISP16 = 11,  // (d16, PC)        displacement
	EA_PC_INDEX8 = 12,  // (d8, PC, Xn)     sec, displacement
	EA_IMMEDIATE = 13,  // #value           immed
	EA_BITNUM    = 14,  // #bit of a static bit operation: immed (low byte of the word)
	EA_NONE      = 15,  // no operand
};

// One operand. `immed` shares its storage with `pri` and `sec`, so a mode uses
// either the register fields or the value, never both. PC-relative
// displacements always count from the instruction's address + 2, whatever
// extension words come before them.
struct m68k_op_info {
	uint8_t addr_mode;
	union {
		struct {
			uint8_t pri;            // register number 0-7
			uint8_t sec;            // index: bit 0 long (.l), bits 1-3 register, bit 4 address register
			int32_t displacement;
		};
		uint32_t immed;
	};
};

// A decoded instruction.
struct m68kinst {
	uint8_t op;                     // OP68_*
	uint8_t variant;                // FORM_*
	union {
		uint8_t size;               // SIZE_*
		uint8_t cond;               // COND_*, for Bcc, BSR, DBcc and Scc
	} extra;
	uint8_t      bytes;             // length of the instruction in bytes
	uint32_t     address;           // address of the opcode word
	m68k_op_info src;               // first operand
	m68k_op_info dst;               // second operand
};

// Reads the 16-bit word at a 68000 address; `data` is the decoder's caller's.
typedef uint16_t (*m68k_fetch_fn)(uint32_t address, void *data);

// Writes the label text of a 68000 address at `dst`; returns its length.
typedef int (*m68k_label_fn)(char *dst, uint32_t address, void *data);

// What m68k_decode_op_ex returns for a mode the 68000 does not have.
#define M68K_DECODE_BAD 0xFFFFFFFFu

// Longest text m68k_disasm writes without labels, terminating NUL included.
#define M68K_DISASM_MAX 80

// Decodes the instruction at `address`, fetching its words through `fetch`.
// The record is filled completely; returns the address of the next
// instruction (`address` + `bytes`). An encoding the 68000 does not have gives
// OP68_INVALID with 2 bytes, whatever extension words were read on the way.
uint32_t m68k_decode(m68k_fetch_fn fetch, void *data, m68kinst *inst, uint32_t address);

uint32_t sign_extend8(uint32_t value);
uint32_t sign_extend16(uint32_t value);
void     m68k_decode_cond(uint16_t opcode, m68kinst *inst);
uint8_t  m68k_reg_quick_field(uint16_t opcode);
// Effective address in opcode bits 0-5 (mode 3-5, register 0-2); extension
// words are read from `address` on. Returns the address after them, or
// M68K_DECODE_BAD for an invalid mode.
uint32_t m68k_decode_op(uint16_t opcode, uint32_t address, m68k_fetch_fn fetch, void *data,
                        uint8_t size, m68k_op_info *operand);
uint32_t m68k_decode_op_ex(uint16_t opcode, uint32_t address, m68k_fetch_fn fetch, void *data,
                           uint8_t mode, uint8_t reg, uint8_t size, m68k_op_info *operand);

// Validity of an operand's mode for the destination kinds of the 68000.
bool m68k_valid_immed_dst(m68k_op_info const *op);          // anything but An and #imm
bool m68k_valid_immed_limited_dst(m68k_op_info const *op);  // data alterable
bool m68k_valid_full_arith_dst(m68k_op_info const *op);     // memory alterable
bool m68k_valid_movem_dst(m68k_op_info const *op);          // data alterable but Dn and (An)+

// One line of assembler text into `buffer` (M68K_DISASM_MAX bytes suffice
// without labels); returns the characters written, the NUL not counted.
int m68k_disasm(m68kinst const *inst, char *buffer);
// As m68k_disasm; with `labels` nonzero, branch targets and absolute and
// PC-relative addresses are written by `label_fn` instead of as numbers.
int m68k_disasm_ex(m68kinst const *inst, char *buffer, uint8_t labels, m68k_label_fn label_fn,
                   void *data);
