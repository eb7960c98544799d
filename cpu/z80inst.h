// Z80 instruction records: the table-driven decoder over the seven opcode
// pages (undocumented opcodes included), the disassembler and register helpers.
// Component: Z80 decoder (CPU recompilers).
#pragma once
#include <cstddef>
#include <cstdint>

// Operation (`z80inst.op`); the mnemonic is the name in lower case.
enum {
	Z80OP_LD, Z80OP_PUSH, Z80OP_POP, Z80OP_EX, Z80OP_EXX,                     //  0- 4
	Z80OP_LDI, Z80OP_LDIR, Z80OP_LDD, Z80OP_LDDR,                             //  5- 8
	Z80OP_CPI, Z80OP_CPIR, Z80OP_CPD, Z80OP_CPDR,                             //  9-12
	Z80OP_ADD, Z80OP_ADC, Z80OP_SUB, Z80OP_SBC, Z80OP_AND, Z80OP_OR,          // 13-18
	Z80OP_XOR, Z80OP_CP, Z80OP_INC, Z80OP_DEC,                                // 19-22
	Z80OP_DAA, Z80OP_CPL, Z80OP_NEG, Z80OP_CCF, Z80OP_SCF, Z80OP_NOP,         // 23-28
	Z80OP_HALT, Z80OP_DI, Z80OP_EI, Z80OP_IM,                                 // 29-32
	Z80OP_RLC, Z80OP_RL, Z80OP_RRC, Z80OP_RR, Z80OP_SLA, Z80OP_SRA,           // 33-38
	Z80OP_SLL, Z80OP_SRL, Z80OP_RLD, Z80OP_RRD,                               // 39-42
	Z80OP_BIT, Z80OP_SET, Z80OP_RES,                                          // 43-45
	Z80OP_JP, Z80OP_JPCC, Z80OP_JR, Z80OP_JRCC, Z80OP_DJNZ,                   // 46-50
	Z80OP_CALL, Z80OP_CALLCC, Z80OP_RET, Z80OP_RETCC, Z80OP_RETI, Z80OP_RETN, // 51-56
	Z80OP_RST, Z80OP_IN, Z80OP_INI, Z80OP_INIR, Z80OP_IND, Z80OP_INDR,        // 57-62
	Z80OP_OUT, Z80OP_OUTI, Z80OP_OTIR, Z80OP_OUTD, Z80OP_OTDR,                // 63-67
	Z80OP_COUNT
};

// Register numbers (`reg`, `ea_reg`).
enum {
	Z80_C, Z80_B, Z80_E, Z80_D, Z80_L, Z80_H,           //  0- 5
	Z80_IXL, Z80_IXH, Z80_IYL, Z80_IYH,                 //  6- 9
	Z80_I, Z80_R, Z80_A,                                // 10-12
	Z80_BC, Z80_DE, Z80_HL, Z80_SP, Z80_AF, Z80_IX, Z80_IY, // 13-19
	Z80_REG_NONE,                                       // 20
};
#define Z80_REG_IMM  0x80   // in `reg`: the immediate stands in for this operand

// Conditions of JP cc, JR cc, CALL cc and RET cc (held in `reg`).
enum { Z80_CC_NZ, Z80_CC_Z, Z80_CC_NC, Z80_CC_C, Z80_CC_PO, Z80_CC_PE, Z80_CC_P, Z80_CC_M };

// Modes of the other operand (`addr_mode` bits 0-4).
enum {
	Z80_MODE_REG      = 0,  // register ea_reg
	Z80_MODE_REG_IND  = 1,  // memory or port at register ea_reg
	Z80_MODE_IMM      = 2,  // immed
	Z80_MODE_IMM_IND  = 3,  // memory at immed, or port immed
	Z80_MODE_IX_DISP  = 4,  // (IX + ea_reg)
	Z80_MODE_IY_DISP  = 5,  // (IY + ea_reg)
	Z80_MODE_NONE     = 20,
};
#define Z80_MODE_MASK 0x1F
#define Z80_MODE_DEST 0x80  // in `addr_mode`: the other operand is the destination

// Most prefixes one record takes in: a longer run of DD/FD bytes decodes as
// NOP records of this many prefixes (each ignored prefix is a 4-cycle no-op
// on the Z80), so a page full of prefixes never makes one endless instruction.
#define Z80_MAX_PREFIXES 4

// A decoded instruction. Two-operand forms: `reg` is one operand and the
// mode/`ea_reg`/`immed` the other; without Z80_MODE_DEST the register is the
// destination. One-operand forms put a register in `reg` (mode NONE), memory
// in the mode (reg NONE). BIT/SET/RES keep the bit number in `immed` with reg
// Z80_REG_NONE | Z80_REG_IMM. RLCA, RRCA, RLA, RRA are RLC/RRC/RL/RR of A with
// immed 0; every CB and DD CB/FD CB rotate and shift has immed 1. CB and DD
// CB/FD CB rotates and shifts of memory carry Z80_MODE_DEST.
struct z80inst {
	uint8_t  op;            // Z80OP_*
	uint8_t  reg;           // register, Z80_REG_NONE, or a condition; | Z80_REG_IMM
	uint8_t  addr_mode;     // Z80_MODE_* | Z80_MODE_DEST
	uint8_t  ea_reg;        // register of the register modes; signed displacement of IX/IY modes
	uint16_t immed;         // immediate, address, port, displacement, bit, restart address, IM mode
	uint16_t opcode_bytes;  // prefix and opcode bytes before the operand bytes
};

// Decodes the instruction at `bytes`, of which `size` bytes may be read.
// Returns the byte after the instruction, or null when the instruction does
// not end within those bytes (nothing past them is read; *inst is then a
// NOP record with opcode_bytes 0).
uint8_t const *z80_decode(uint8_t const *bytes, size_t size, z80inst *inst);

// Longest text z80_disasm writes, terminating NUL included.
#define Z80_DISASM_MAX 40

// Assembler text of `inst` at Z80 address `address` (for relative jump
// targets); returns the characters written, the NUL not counted.
int z80_disasm(z80inst const *inst, char *buffer, uint16_t address);

// Nonzero for JP (every form), JR, RET, RETI and RETN: a translated stream ends after them.
uint8_t z80_is_terminal(z80inst const *inst);

// Register relationships; Z80_REG_NONE where there is none.
uint8_t z80_high_reg(uint8_t reg);  // C, BC: B; E, DE: D; L, HL: H; IXL, IX: IXH; IYL, IY: IYH
uint8_t z80_low_reg(uint8_t reg);   // B, BC: C; D, DE: E; H, HL: L; IXH, IX: IXL; IYH, IY: IYL
uint8_t z80_word_reg(uint8_t reg);  // C, B: BC; E, D: DE; L, H: HL; IXL, IXH: IX; IYL, IYH: IY
