// Z80 instruction decoder (seven table-driven opcode pages, undocumented
// opcodes included), disassembler and register helpers.
// Component: Z80 decoder (CPU recompilers).
#include "cpu/z80inst.h"

#include <cstdio>

// A table row: a `z80inst` without `opcode_bytes`.
struct z80_table_inst {
	uint8_t  op;
	uint8_t  reg;
	uint8_t  addr_mode;
	uint8_t  ea_reg;
	uint16_t immed;
};

// Marks the DD/FD rows whose opcode the index prefix leaves as it is: the
// unprefixed row applies.
#define Z80OP_NOT_INDEXED 68

// ---- decode tables ---------------------------------------------------------

// Unprefixed opcodes.
static z80_table_inst const z80_table_main[256] = {
	{ Z80OP_NOP,     Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // 00 nop
	{ Z80OP_LD,      Z80_BC,                      Z80_MODE_IMM,                      0,       0    }, // 01 ld bc, nn
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_BC,  0    }, // 02 ld (bc), a
	{ Z80OP_INC,     Z80_BC,                      Z80_MODE_NONE,                     0,       0    }, // 03 inc bc
	{ Z80OP_INC,     Z80_B,                       Z80_MODE_NONE,                     0,       0    }, // 04 inc b
	{ Z80OP_DEC,     Z80_B,                       Z80_MODE_NONE,                     0,       0    }, // 05 dec b
	{ Z80OP_LD,      Z80_B,                       Z80_MODE_IMM,                      0,       0    }, // 06 ld b, n
	{ Z80OP_RLC,     Z80_A,                       Z80_MODE_NONE,                     0,       0    }, // 07 rlca
	{ Z80OP_EX,      Z80_AF,                      Z80_MODE_REG,                      Z80_AF,  0    }, // 08 ex af, af'
	{ Z80OP_ADD,     Z80_HL,                      Z80_MODE_REG,                      Z80_BC,  0    }, // 09 add hl, bc
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG_IND,                  Z80_BC,  0    }, // 0A ld a, (bc)
	{ Z80OP_DEC,     Z80_BC,                      Z80_MODE_NONE,                     0,       0    }, // 0B dec bc
	{ Z80OP_INC,     Z80_C,                       Z80_MODE_NONE,                     0,       0    }, // 0C inc c
	{ Z80OP_DEC,     Z80_C,                       Z80_MODE_NONE,                     0,       0    }, // 0D dec c
	{ Z80OP_LD,      Z80_C,                       Z80_MODE_IMM,                      0,       0    }, // 0E ld c, n
	{ Z80OP_RRC,     Z80_A,                       Z80_MODE_NONE,                     0,       0    }, // 0F rrca
	{ Z80OP_DJNZ,    Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0    }, // 10 djnz d
	{ Z80OP_LD,      Z80_DE,                      Z80_MODE_IMM,                      0,       0    }, // 11 ld de, nn
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_DE,  0    }, // 12 ld (de), a
	{ Z80OP_INC,     Z80_DE,                      Z80_MODE_NONE,                     0,       0    }, // 13 inc de
	{ Z80OP_INC,     Z80_D,                       Z80_MODE_NONE,                     0,       0    }, // 14 inc d
	{ Z80OP_DEC,     Z80_D,                       Z80_MODE_NONE,                     0,       0    }, // 15 dec d
	{ Z80OP_LD,      Z80_D,                       Z80_MODE_IMM,                      0,       0    }, // 16 ld d, n
	{ Z80OP_RL,      Z80_A,                       Z80_MODE_NONE,                     0,       0    }, // 17 rla
	{ Z80OP_JR,      Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0    }, // 18 jr d
	{ Z80OP_ADD,     Z80_HL,                      Z80_MODE_REG,                      Z80_DE,  0    }, // 19 add hl, de
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG_IND,                  Z80_DE,  0    }, // 1A ld a, (de)
	{ Z80OP_DEC,     Z80_DE,                      Z80_MODE_NONE,                     0,       0    }, // 1B dec de
	{ Z80OP_INC,     Z80_E,                       Z80_MODE_NONE,                     0,       0    }, // 1C inc e
	{ Z80OP_DEC,     Z80_E,                       Z80_MODE_NONE,                     0,       0    }, // 1D dec e
	{ Z80OP_LD,      Z80_E,                       Z80_MODE_IMM,                      0,       0    }, // 1E ld e, n
	{ Z80OP_RR,      Z80_A,                       Z80_MODE_NONE,                     0,       0    }, // 1F rra
	{ Z80OP_JRCC,    Z80_CC_NZ,                   Z80_MODE_IMM,                      0,       0    }, // 20 jr nz, d
	{ Z80OP_LD,      Z80_HL,                      Z80_MODE_IMM,                      0,       0    }, // 21 ld hl, nn
	{ Z80OP_LD,      Z80_HL,                      Z80_MODE_IMM_IND | Z80_MODE_DEST,  0,       0    }, // 22 ld (nn), hl
	{ Z80OP_INC,     Z80_HL,                      Z80_MODE_NONE,                     0,       0    }, // 23 inc hl
	{ Z80OP_INC,     Z80_H,                       Z80_MODE_NONE,                     0,       0    }, // 24 inc h
	{ Z80OP_DEC,     Z80_H,                       Z80_MODE_NONE,                     0,       0    }, // 25 dec h
	{ Z80OP_LD,      Z80_H,                       Z80_MODE_IMM,                      0,       0    }, // 26 ld h, n
	{ Z80OP_DAA,     Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // 27 daa
	{ Z80OP_JRCC,    Z80_CC_Z,                    Z80_MODE_IMM,                      0,       0    }, // 28 jr z, d
	{ Z80OP_ADD,     Z80_HL,                      Z80_MODE_REG,                      Z80_HL,  0    }, // 29 add hl, hl
	{ Z80OP_LD,      Z80_HL,                      Z80_MODE_IMM_IND,                  0,       0    }, // 2A ld hl, (nn)
	{ Z80OP_DEC,     Z80_HL,                      Z80_MODE_NONE,                     0,       0    }, // 2B dec hl
	{ Z80OP_INC,     Z80_L,                       Z80_MODE_NONE,                     0,       0    }, // 2C inc l
	{ Z80OP_DEC,     Z80_L,                       Z80_MODE_NONE,                     0,       0    }, // 2D dec l
	{ Z80OP_LD,      Z80_L,                       Z80_MODE_IMM,                      0,       0    }, // 2E ld l, n
	{ Z80OP_CPL,     Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // 2F cpl
	{ Z80OP_JRCC,    Z80_CC_NC,                   Z80_MODE_IMM,                      0,       0    }, // 30 jr nc, d
	{ Z80OP_LD,      Z80_SP,                      Z80_MODE_IMM,                      0,       0    }, // 31 ld sp, nn
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_IMM_IND | Z80_MODE_DEST,  0,       0    }, // 32 ld (nn), a
	{ Z80OP_INC,     Z80_SP,                      Z80_MODE_NONE,                     0,       0    }, // 33 inc sp
	{ Z80OP_INC,     Z80_REG_NONE,                Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 34 inc (hl)
	{ Z80OP_DEC,     Z80_REG_NONE,                Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 35 dec (hl)
	{ Z80OP_LD,      Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  0    }, // 36 ld (hl), n
	{ Z80OP_SCF,     Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // 37 scf
	{ Z80OP_JRCC,    Z80_CC_C,                    Z80_MODE_IMM,                      0,       0    }, // 38 jr c, d
	{ Z80OP_ADD,     Z80_HL,                      Z80_MODE_REG,                      Z80_SP,  0    }, // 39 add hl, sp
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_IMM_IND,                  0,       0    }, // 3A ld a, (nn)
	{ Z80OP_DEC,     Z80_SP,                      Z80_MODE_NONE,                     0,       0    }, // 3B dec sp
	{ Z80OP_INC,     Z80_A,                       Z80_MODE_NONE,                     0,       0    }, // 3C inc a
	{ Z80OP_DEC,     Z80_A,                       Z80_MODE_NONE,                     0,       0    }, // 3D dec a
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_IMM,                      0,       0    }, // 3E ld a, n
	{ Z80OP_CCF,     Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // 3F ccf
	{ Z80OP_LD,      Z80_B,                       Z80_MODE_REG,                      Z80_B,   0    }, // 40 ld b, b
	{ Z80OP_LD,      Z80_B,                       Z80_MODE_REG,                      Z80_C,   0    }, // 41 ld b, c
	{ Z80OP_LD,      Z80_B,                       Z80_MODE_REG,                      Z80_D,   0    }, // 42 ld b, d
	{ Z80OP_LD,      Z80_B,                       Z80_MODE_REG,                      Z80_E,   0    }, // 43 ld b, e
	{ Z80OP_LD,      Z80_B,                       Z80_MODE_REG,                      Z80_H,   0    }, // 44 ld b, h
	{ Z80OP_LD,      Z80_B,                       Z80_MODE_REG,                      Z80_L,   0    }, // 45 ld b, l
	{ Z80OP_LD,      Z80_B,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 46 ld b, (hl)
	{ Z80OP_LD,      Z80_B,                       Z80_MODE_REG,                      Z80_A,   0    }, // 47 ld b, a
	{ Z80OP_LD,      Z80_C,                       Z80_MODE_REG,                      Z80_B,   0    }, // 48 ld c, b
	{ Z80OP_LD,      Z80_C,                       Z80_MODE_REG,                      Z80_C,   0    }, // 49 ld c, c
	{ Z80OP_LD,      Z80_C,                       Z80_MODE_REG,                      Z80_D,   0    }, // 4A ld c, d
	{ Z80OP_LD,      Z80_C,                       Z80_MODE_REG,                      Z80_E,   0    }, // 4B ld c, e
	{ Z80OP_LD,      Z80_C,                       Z80_MODE_REG,                      Z80_H,   0    }, // 4C ld c, h
	{ Z80OP_LD,      Z80_C,                       Z80_MODE_REG,                      Z80_L,   0    }, // 4D ld c, l
	{ Z80OP_LD,      Z80_C,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 4E ld c, (hl)
	{ Z80OP_LD,      Z80_C,                       Z80_MODE_REG,                      Z80_A,   0    }, // 4F ld c, a
	{ Z80OP_LD,      Z80_D,                       Z80_MODE_REG,                      Z80_B,   0    }, // 50 ld d, b
	{ Z80OP_LD,      Z80_D,                       Z80_MODE_REG,                      Z80_C,   0    }, // 51 ld d, c
	{ Z80OP_LD,      Z80_D,                       Z80_MODE_REG,                      Z80_D,   0    }, // 52 ld d, d
	{ Z80OP_LD,      Z80_D,                       Z80_MODE_REG,                      Z80_E,   0    }, // 53 ld d, e
	{ Z80OP_LD,      Z80_D,                       Z80_MODE_REG,                      Z80_H,   0    }, // 54 ld d, h
	{ Z80OP_LD,      Z80_D,                       Z80_MODE_REG,                      Z80_L,   0    }, // 55 ld d, l
	{ Z80OP_LD,      Z80_D,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 56 ld d, (hl)
	{ Z80OP_LD,      Z80_D,                       Z80_MODE_REG,                      Z80_A,   0    }, // 57 ld d, a
	{ Z80OP_LD,      Z80_E,                       Z80_MODE_REG,                      Z80_B,   0    }, // 58 ld e, b
	{ Z80OP_LD,      Z80_E,                       Z80_MODE_REG,                      Z80_C,   0    }, // 59 ld e, c
	{ Z80OP_LD,      Z80_E,                       Z80_MODE_REG,                      Z80_D,   0    }, // 5A ld e, d
	{ Z80OP_LD,      Z80_E,                       Z80_MODE_REG,                      Z80_E,   0    }, // 5B ld e, e
	{ Z80OP_LD,      Z80_E,                       Z80_MODE_REG,                      Z80_H,   0    }, // 5C ld e, h
	{ Z80OP_LD,      Z80_E,                       Z80_MODE_REG,                      Z80_L,   0    }, // 5D ld e, l
	{ Z80OP_LD,      Z80_E,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 5E ld e, (hl)
	{ Z80OP_LD,      Z80_E,                       Z80_MODE_REG,                      Z80_A,   0    }, // 5F ld e, a
	{ Z80OP_LD,      Z80_H,                       Z80_MODE_REG,                      Z80_B,   0    }, // 60 ld h, b
	{ Z80OP_LD,      Z80_H,                       Z80_MODE_REG,                      Z80_C,   0    }, // 61 ld h, c
	{ Z80OP_LD,      Z80_H,                       Z80_MODE_REG,                      Z80_D,   0    }, // 62 ld h, d
	{ Z80OP_LD,      Z80_H,                       Z80_MODE_REG,                      Z80_E,   0    }, // 63 ld h, e
	{ Z80OP_LD,      Z80_H,                       Z80_MODE_REG,                      Z80_H,   0    }, // 64 ld h, h
	{ Z80OP_LD,      Z80_H,                       Z80_MODE_REG,                      Z80_L,   0    }, // 65 ld h, l
	{ Z80OP_LD,      Z80_H,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 66 ld h, (hl)
	{ Z80OP_LD,      Z80_H,                       Z80_MODE_REG,                      Z80_A,   0    }, // 67 ld h, a
	{ Z80OP_LD,      Z80_L,                       Z80_MODE_REG,                      Z80_B,   0    }, // 68 ld l, b
	{ Z80OP_LD,      Z80_L,                       Z80_MODE_REG,                      Z80_C,   0    }, // 69 ld l, c
	{ Z80OP_LD,      Z80_L,                       Z80_MODE_REG,                      Z80_D,   0    }, // 6A ld l, d
	{ Z80OP_LD,      Z80_L,                       Z80_MODE_REG,                      Z80_E,   0    }, // 6B ld l, e
	{ Z80OP_LD,      Z80_L,                       Z80_MODE_REG,                      Z80_H,   0    }, // 6C ld l, h
	{ Z80OP_LD,      Z80_L,                       Z80_MODE_REG,                      Z80_L,   0    }, // 6D ld l, l
	{ Z80OP_LD,      Z80_L,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 6E ld l, (hl)
	{ Z80OP_LD,      Z80_L,                       Z80_MODE_REG,                      Z80_A,   0    }, // 6F ld l, a
	{ Z80OP_LD,      Z80_B,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  0    }, // 70 ld (hl), b
	{ Z80OP_LD,      Z80_C,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  0    }, // 71 ld (hl), c
	{ Z80OP_LD,      Z80_D,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  0    }, // 72 ld (hl), d
	{ Z80OP_LD,      Z80_E,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  0    }, // 73 ld (hl), e
	{ Z80OP_LD,      Z80_H,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  0    }, // 74 ld (hl), h
	{ Z80OP_LD,      Z80_L,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  0    }, // 75 ld (hl), l
	{ Z80OP_HALT,    Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // 76 halt
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  0    }, // 77 ld (hl), a
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG,                      Z80_B,   0    }, // 78 ld a, b
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG,                      Z80_C,   0    }, // 79 ld a, c
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG,                      Z80_D,   0    }, // 7A ld a, d
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG,                      Z80_E,   0    }, // 7B ld a, e
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG,                      Z80_H,   0    }, // 7C ld a, h
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG,                      Z80_L,   0    }, // 7D ld a, l
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 7E ld a, (hl)
	{ Z80OP_LD,      Z80_A,                       Z80_MODE_REG,                      Z80_A,   0    }, // 7F ld a, a
	{ Z80OP_ADD,     Z80_A,                       Z80_MODE_REG,                      Z80_B,   0    }, // 80 add a, b
	{ Z80OP_ADD,     Z80_A,                       Z80_MODE_REG,                      Z80_C,   0    }, // 81 add a, c
	{ Z80OP_ADD,     Z80_A,                       Z80_MODE_REG,                      Z80_D,   0    }, // 82 add a, d
	{ Z80OP_ADD,     Z80_A,                       Z80_MODE_REG,                      Z80_E,   0    }, // 83 add a, e
	{ Z80OP_ADD,     Z80_A,                       Z80_MODE_REG,                      Z80_H,   0    }, // 84 add a, h
	{ Z80OP_ADD,     Z80_A,                       Z80_MODE_REG,                      Z80_L,   0    }, // 85 add a, l
	{ Z80OP_ADD,     Z80_A,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 86 add a, (hl)
	{ Z80OP_ADD,     Z80_A,                       Z80_MODE_REG,                      Z80_A,   0    }, // 87 add a, a
	{ Z80OP_ADC,     Z80_A,                       Z80_MODE_REG,                      Z80_B,   0    }, // 88 adc a, b
	{ Z80OP_ADC,     Z80_A,                       Z80_MODE_REG,                      Z80_C,   0    }, // 89 adc a, c
	{ Z80OP_ADC,     Z80_A,                       Z80_MODE_REG,                      Z80_D,   0    }, // 8A adc a, d
	{ Z80OP_ADC,     Z80_A,                       Z80_MODE_REG,                      Z80_E,   0    }, // 8B adc a, e
	{ Z80OP_ADC,     Z80_A,                       Z80_MODE_REG,                      Z80_H,   0    }, // 8C adc a, h
	{ Z80OP_ADC,     Z80_A,                       Z80_MODE_REG,                      Z80_L,   0    }, // 8D adc a, l
	{ Z80OP_ADC,     Z80_A,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 8E adc a, (hl)
	{ Z80OP_ADC,     Z80_A,                       Z80_MODE_REG,                      Z80_A,   0    }, // 8F adc a, a
	{ Z80OP_SUB,     Z80_A,                       Z80_MODE_REG,                      Z80_B,   0    }, // 90 sub a, b
	{ Z80OP_SUB,     Z80_A,                       Z80_MODE_REG,                      Z80_C,   0    }, // 91 sub a, c
	{ Z80OP_SUB,     Z80_A,                       Z80_MODE_REG,                      Z80_D,   0    }, // 92 sub a, d
	{ Z80OP_SUB,     Z80_A,                       Z80_MODE_REG,                      Z80_E,   0    }, // 93 sub a, e
	{ Z80OP_SUB,     Z80_A,                       Z80_MODE_REG,                      Z80_H,   0    }, // 94 sub a, h
	{ Z80OP_SUB,     Z80_A,                       Z80_MODE_REG,                      Z80_L,   0    }, // 95 sub a, l
	{ Z80OP_SUB,     Z80_A,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 96 sub a, (hl)
	{ Z80OP_SUB,     Z80_A,                       Z80_MODE_REG,                      Z80_A,   0    }, // 97 sub a, a
	{ Z80OP_SBC,     Z80_A,                       Z80_MODE_REG,                      Z80_B,   0    }, // 98 sbc a, b
	{ Z80OP_SBC,     Z80_A,                       Z80_MODE_REG,                      Z80_C,   0    }, // 99 sbc a, c
	{ Z80OP_SBC,     Z80_A,                       Z80_MODE_REG,                      Z80_D,   0    }, // 9A sbc a, d
	{ Z80OP_SBC,     Z80_A,                       Z80_MODE_REG,                      Z80_E,   0    }, // 9B sbc a, e
	{ Z80OP_SBC,     Z80_A,                       Z80_MODE_REG,                      Z80_H,   0    }, // 9C sbc a, h
	{ Z80OP_SBC,     Z80_A,                       Z80_MODE_REG,                      Z80_L,   0    }, // 9D sbc a, l
	{ Z80OP_SBC,     Z80_A,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // 9E sbc a, (hl)
	{ Z80OP_SBC,     Z80_A,                       Z80_MODE_REG,                      Z80_A,   0    }, // 9F sbc a, a
	{ Z80OP_AND,     Z80_A,                       Z80_MODE_REG,                      Z80_B,   0    }, // A0 and a, b
	{ Z80OP_AND,     Z80_A,                       Z80_MODE_REG,                      Z80_C,   0    }, // A1 and a, c
	{ Z80OP_AND,     Z80_A,                       Z80_MODE_REG,                      Z80_D,   0    }, // A2 and a, d
	{ Z80OP_AND,     Z80_A,                       Z80_MODE_REG,                      Z80_E,   0    }, // A3 and a, e
	{ Z80OP_AND,     Z80_A,                       Z80_MODE_REG,                      Z80_H,   0    }, // A4 and a, h
	{ Z80OP_AND,     Z80_A,                       Z80_MODE_REG,                      Z80_L,   0    }, // A5 and a, l
	{ Z80OP_AND,     Z80_A,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // A6 and a, (hl)
	{ Z80OP_AND,     Z80_A,                       Z80_MODE_REG,                      Z80_A,   0    }, // A7 and a, a
	{ Z80OP_XOR,     Z80_A,                       Z80_MODE_REG,                      Z80_B,   0    }, // A8 xor a, b
	{ Z80OP_XOR,     Z80_A,                       Z80_MODE_REG,                      Z80_C,   0    }, // A9 xor a, c
	{ Z80OP_XOR,     Z80_A,                       Z80_MODE_REG,                      Z80_D,   0    }, // AA xor a, d
	{ Z80OP_XOR,     Z80_A,                       Z80_MODE_REG,                      Z80_E,   0    }, // AB xor a, e
	{ Z80OP_XOR,     Z80_A,                       Z80_MODE_REG,                      Z80_H,   0    }, // AC xor a, h
	{ Z80OP_XOR,     Z80_A,                       Z80_MODE_REG,                      Z80_L,   0    }, // AD xor a, l
	{ Z80OP_XOR,     Z80_A,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // AE xor a, (hl)
	{ Z80OP_XOR,     Z80_A,                       Z80_MODE_REG,                      Z80_A,   0    }, // AF xor a, a
	{ Z80OP_OR,      Z80_A,                       Z80_MODE_REG,                      Z80_B,   0    }, // B0 or a, b
	{ Z80OP_OR,      Z80_A,                       Z80_MODE_REG,                      Z80_C,   0    }, // B1 or a, c
	{ Z80OP_OR,      Z80_A,                       Z80_MODE_REG,                      Z80_D,   0    }, // B2 or a, d
	{ Z80OP_OR,      Z80_A,                       Z80_MODE_REG,                      Z80_E,   0    }, // B3 or a, e
	{ Z80OP_OR,      Z80_A,                       Z80_MODE_REG,                      Z80_H,   0    }, // B4 or a, h
	{ Z80OP_OR,      Z80_A,                       Z80_MODE_REG,                      Z80_L,   0    }, // B5 or a, l
	{ Z80OP_OR,      Z80_A,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // B6 or a, (hl)
	{ Z80OP_OR,      Z80_A,                       Z80_MODE_REG,                      Z80_A,   0    }, // B7 or a, a
	{ Z80OP_CP,      Z80_A,                       Z80_MODE_REG,                      Z80_B,   0    }, // B8 cp a, b
	{ Z80OP_CP,      Z80_A,                       Z80_MODE_REG,                      Z80_C,   0    }, // B9 cp a, c
	{ Z80OP_CP,      Z80_A,                       Z80_MODE_REG,                      Z80_D,   0    }, // BA cp a, d
	{ Z80OP_CP,      Z80_A,                       Z80_MODE_REG,                      Z80_E,   0    }, // BB cp a, e
	{ Z80OP_CP,      Z80_A,                       Z80_MODE_REG,                      Z80_H,   0    }, // BC cp a, h
	{ Z80OP_CP,      Z80_A,                       Z80_MODE_REG,                      Z80_L,   0    }, // BD cp a, l
	{ Z80OP_CP,      Z80_A,                       Z80_MODE_REG_IND,                  Z80_HL,  0    }, // BE cp a, (hl)
	{ Z80OP_CP,      Z80_A,                       Z80_MODE_REG,                      Z80_A,   0    }, // BF cp a, a
	{ Z80OP_RETCC,   Z80_CC_NZ,                   Z80_MODE_NONE,                     0,       0    }, // C0 ret nz
	{ Z80OP_POP,     Z80_BC,                      Z80_MODE_NONE,                     0,       0    }, // C1 pop bc
	{ Z80OP_JPCC,    Z80_CC_NZ,                   Z80_MODE_IMM,                      0,       0    }, // C2 jp nz, nn
	{ Z80OP_JP,      Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0    }, // C3 jp nn
	{ Z80OP_CALLCC,  Z80_CC_NZ,                   Z80_MODE_IMM,                      0,       0    }, // C4 call nz, nn
	{ Z80OP_PUSH,    Z80_BC,                      Z80_MODE_NONE,                     0,       0    }, // C5 push bc
	{ Z80OP_ADD,     Z80_A,                       Z80_MODE_IMM,                      0,       0    }, // C6 add a, n
	{ Z80OP_RST,     Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0x00 }, // C7 rst $00
	{ Z80OP_RETCC,   Z80_CC_Z,                    Z80_MODE_NONE,                     0,       0    }, // C8 ret z
	{ Z80OP_RET,     Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // C9 ret
	{ Z80OP_JPCC,    Z80_CC_Z,                    Z80_MODE_IMM,                      0,       0    }, // CA jp z, nn
	{ Z80OP_NOP,     Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // CB CB prefix, decoded apart
	{ Z80OP_CALLCC,  Z80_CC_Z,                    Z80_MODE_IMM,                      0,       0    }, // CC call z, nn
	{ Z80OP_CALL,    Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0    }, // CD call nn
	{ Z80OP_ADC,     Z80_A,                       Z80_MODE_IMM,                      0,       0    }, // CE adc a, n
	{ Z80OP_RST,     Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0x08 }, // CF rst $08
	{ Z80OP_RETCC,   Z80_CC_NC,                   Z80_MODE_NONE,                     0,       0    }, // D0 ret nc
	{ Z80OP_POP,     Z80_DE,                      Z80_MODE_NONE,                     0,       0    }, // D1 pop de
	{ Z80OP_JPCC,    Z80_CC_NC,                   Z80_MODE_IMM,                      0,       0    }, // D2 jp nc, nn
	{ Z80OP_OUT,     Z80_A,                       Z80_MODE_IMM_IND,                  0,       0    }, // D3 out (n), a
	{ Z80OP_CALLCC,  Z80_CC_NC,                   Z80_MODE_IMM,                      0,       0    }, // D4 call nc, nn
	{ Z80OP_PUSH,    Z80_DE,                      Z80_MODE_NONE,                     0,       0    }, // D5 push de
	{ Z80OP_SUB,     Z80_A,                       Z80_MODE_IMM,                      0,       0    }, // D6 sub a, n
	{ Z80OP_RST,     Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0x10 }, // D7 rst $10
	{ Z80OP_RETCC,   Z80_CC_C,                    Z80_MODE_NONE,                     0,       0    }, // D8 ret c
	{ Z80OP_EXX,     Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // D9 exx
	{ Z80OP_JPCC,    Z80_CC_C,                    Z80_MODE_IMM,                      0,       0    }, // DA jp c, nn
	{ Z80OP_IN,      Z80_A,                       Z80_MODE_IMM_IND,                  0,       0    }, // DB in a, (n)
	{ Z80OP_CALLCC,  Z80_CC_C,                    Z80_MODE_IMM,                      0,       0    }, // DC call c, nn
	{ Z80OP_NOP,     Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // DD DD prefix, decoded apart
	{ Z80OP_SBC,     Z80_A,                       Z80_MODE_IMM,                      0,       0    }, // DE sbc a, n
	{ Z80OP_RST,     Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0x18 }, // DF rst $18
	{ Z80OP_RETCC,   Z80_CC_PO,                   Z80_MODE_NONE,                     0,       0    }, // E0 ret po
	{ Z80OP_POP,     Z80_HL,                      Z80_MODE_NONE,                     0,       0    }, // E1 pop hl
	{ Z80OP_JPCC,    Z80_CC_PO,                   Z80_MODE_IMM,                      0,       0    }, // E2 jp po, nn
	{ Z80OP_EX,      Z80_HL,                      Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_SP,  0    }, // E3 ex (sp), hl
	{ Z80OP_CALLCC,  Z80_CC_PO,                   Z80_MODE_IMM,                      0,       0    }, // E4 call po, nn
	{ Z80OP_PUSH,    Z80_HL,                      Z80_MODE_NONE,                     0,       0    }, // E5 push hl
	{ Z80OP_AND,     Z80_A,                       Z80_MODE_IMM,                      0,       0    }, // E6 and a, n
	{ Z80OP_RST,     Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0x20 }, // E7 rst $20
	{ Z80OP_RETCC,   Z80_CC_PE,                   Z80_MODE_NONE,                     0,       0    }, // E8 ret pe
	{ Z80OP_JP,      Z80_REG_NONE,                Z80_MODE_REG_IND,                  Z80_HL,  0    }, // E9 jp (hl)
	{ Z80OP_JPCC,    Z80_CC_PE,                   Z80_MODE_IMM,                      0,       0    }, // EA jp pe, nn
	{ Z80OP_EX,      Z80_DE,                      Z80_MODE_REG,                      Z80_HL,  0    }, // EB ex de, hl
	{ Z80OP_CALLCC,  Z80_CC_PE,                   Z80_MODE_IMM,                      0,       0    }, // EC call pe, nn
	{ Z80OP_NOP,     Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // ED ED prefix, decoded apart
	{ Z80OP_XOR,     Z80_A,                       Z80_MODE_IMM,                      0,       0    }, // EE xor a, n
	{ Z80OP_RST,     Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0x28 }, // EF rst $28
	{ Z80OP_RETCC,   Z80_CC_P,                    Z80_MODE_NONE,                     0,       0    }, // F0 ret p
	{ Z80OP_POP,     Z80_AF,                      Z80_MODE_NONE,                     0,       0    }, // F1 pop af
	{ Z80OP_JPCC,    Z80_CC_P,                    Z80_MODE_IMM,                      0,       0    }, // F2 jp p, nn
	{ Z80OP_DI,      Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // F3 di
	{ Z80OP_CALLCC,  Z80_CC_P,                    Z80_MODE_IMM,                      0,       0    }, // F4 call p, nn
	{ Z80OP_PUSH,    Z80_AF,                      Z80_MODE_NONE,                     0,       0    }, // F5 push af
	{ Z80OP_OR,      Z80_A,                       Z80_MODE_IMM,                      0,       0    }, // F6 or a, n
	{ Z80OP_RST,     Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0x30 }, // F7 rst $30
	{ Z80OP_RETCC,   Z80_CC_M,                    Z80_MODE_NONE,                     0,       0    }, // F8 ret m
	{ Z80OP_LD,      Z80_SP,                      Z80_MODE_REG,                      Z80_HL,  0    }, // F9 ld sp, hl
	{ Z80OP_JPCC,    Z80_CC_M,                    Z80_MODE_IMM,                      0,       0    }, // FA jp m, nn
	{ Z80OP_EI,      Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // FB ei
	{ Z80OP_CALLCC,  Z80_CC_M,                    Z80_MODE_IMM,                      0,       0    }, // FC call m, nn
	{ Z80OP_NOP,     Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0    }, // FD FD prefix, decoded apart
	{ Z80OP_CP,      Z80_A,                       Z80_MODE_IMM,                      0,       0    }, // FE cp a, n
	{ Z80OP_RST,     Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0x38 }, // FF rst $38
};

// CB xx: rotates, shifts and bit operations.
static z80_table_inst const z80_table_cb[256] = {
	{ Z80OP_RLC,  Z80_B,                       Z80_MODE_NONE,                     0,       1 }, // 00 rlc b
	{ Z80OP_RLC,  Z80_C,                       Z80_MODE_NONE,                     0,       1 }, // 01 rlc c
	{ Z80OP_RLC,  Z80_D,                       Z80_MODE_NONE,                     0,       1 }, // 02 rlc d
	{ Z80OP_RLC,  Z80_E,                       Z80_MODE_NONE,                     0,       1 }, // 03 rlc e
	{ Z80OP_RLC,  Z80_H,                       Z80_MODE_NONE,                     0,       1 }, // 04 rlc h
	{ Z80OP_RLC,  Z80_L,                       Z80_MODE_NONE,                     0,       1 }, // 05 rlc l
	{ Z80OP_RLC,  Z80_REG_NONE,                Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  1 }, // 06 rlc (hl)
	{ Z80OP_RLC,  Z80_A,                       Z80_MODE_NONE,                     0,       1 }, // 07 rlc a
	{ Z80OP_RRC,  Z80_B,                       Z80_MODE_NONE,                     0,       1 }, // 08 rrc b
	{ Z80OP_RRC,  Z80_C,                       Z80_MODE_NONE,                     0,       1 }, // 09 rrc c
	{ Z80OP_RRC,  Z80_D,                       Z80_MODE_NONE,                     0,       1 }, // 0A rrc d
	{ Z80OP_RRC,  Z80_E,                       Z80_MODE_NONE,                     0,       1 }, // 0B rrc e
	{ Z80OP_RRC,  Z80_H,                       Z80_MODE_NONE,                     0,       1 }, // 0C rrc h
	{ Z80OP_RRC,  Z80_L,                       Z80_MODE_NONE,                     0,       1 }, // 0D rrc l
	{ Z80OP_RRC,  Z80_REG_NONE,                Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  1 }, // 0E rrc (hl)
	{ Z80OP_RRC,  Z80_A,                       Z80_MODE_NONE,                     0,       1 }, // 0F rrc a
	{ Z80OP_RL,   Z80_B,                       Z80_MODE_NONE,                     0,       1 }, // 10 rl b
	{ Z80OP_RL,   Z80_C,                       Z80_MODE_NONE,                     0,       1 }, // 11 rl c
	{ Z80OP_RL,   Z80_D,                       Z80_MODE_NONE,                     0,       1 }, // 12 rl d
	{ Z80OP_RL,   Z80_E,                       Z80_MODE_NONE,                     0,       1 }, // 13 rl e
	{ Z80OP_RL,   Z80_H,                       Z80_MODE_NONE,                     0,       1 }, // 14 rl h
	{ Z80OP_RL,   Z80_L,                       Z80_MODE_NONE,                     0,       1 }, // 15 rl l
	{ Z80OP_RL,   Z80_REG_NONE,                Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  1 }, // 16 rl (hl)
	{ Z80OP_RL,   Z80_A,                       Z80_MODE_NONE,                     0,       1 }, // 17 rl a
	{ Z80OP_RR,   Z80_B,                       Z80_MODE_NONE,                     0,       1 }, // 18 rr b
	{ Z80OP_RR,   Z80_C,                       Z80_MODE_NONE,                     0,       1 }, // 19 rr c
	{ Z80OP_RR,   Z80_D,                       Z80_MODE_NONE,                     0,       1 }, // 1A rr d
	{ Z80OP_RR,   Z80_E,                       Z80_MODE_NONE,                     0,       1 }, // 1B rr e
	{ Z80OP_RR,   Z80_H,                       Z80_MODE_NONE,                     0,       1 }, // 1C rr h
	{ Z80OP_RR,   Z80_L,                       Z80_MODE_NONE,                     0,       1 }, // 1D rr l
	{ Z80OP_RR,   Z80_REG_NONE,                Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  1 }, // 1E rr (hl)
	{ Z80OP_RR,   Z80_A,                       Z80_MODE_NONE,                     0,       1 }, // 1F rr a
	{ Z80OP_SLA,  Z80_B,                       Z80_MODE_NONE,                     0,       1 }, // 20 sla b
	{ Z80OP_SLA,  Z80_C,                       Z80_MODE_NONE,                     0,       1 }, // 21 sla c
	{ Z80OP_SLA,  Z80_D,                       Z80_MODE_NONE,                     0,       1 }, // 22 sla d
	{ Z80OP_SLA,  Z80_E,                       Z80_MODE_NONE,                     0,       1 }, // 23 sla e
	{ Z80OP_SLA,  Z80_H,                       Z80_MODE_NONE,                     0,       1 }, // 24 sla h
	{ Z80OP_SLA,  Z80_L,                       Z80_MODE_NONE,                     0,       1 }, // 25 sla l
	{ Z80OP_SLA,  Z80_REG_NONE,                Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  1 }, // 26 sla (hl)
	{ Z80OP_SLA,  Z80_A,                       Z80_MODE_NONE,                     0,       1 }, // 27 sla a
	{ Z80OP_SRA,  Z80_B,                       Z80_MODE_NONE,                     0,       1 }, // 28 sra b
	{ Z80OP_SRA,  Z80_C,                       Z80_MODE_NONE,                     0,       1 }, // 29 sra c
	{ Z80OP_SRA,  Z80_D,                       Z80_MODE_NONE,                     0,       1 }, // 2A sra d
	{ Z80OP_SRA,  Z80_E,                       Z80_MODE_NONE,                     0,       1 }, // 2B sra e
	{ Z80OP_SRA,  Z80_H,                       Z80_MODE_NONE,                     0,       1 }, // 2C sra h
	{ Z80OP_SRA,  Z80_L,                       Z80_MODE_NONE,                     0,       1 }, // 2D sra l
	{ Z80OP_SRA,  Z80_REG_NONE,                Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  1 }, // 2E sra (hl)
	{ Z80OP_SRA,  Z80_A,                       Z80_MODE_NONE,                     0,       1 }, // 2F sra a
	{ Z80OP_SLL,  Z80_B,                       Z80_MODE_NONE,                     0,       1 }, // 30 sll b
	{ Z80OP_SLL,  Z80_C,                       Z80_MODE_NONE,                     0,       1 }, // 31 sll c
	{ Z80OP_SLL,  Z80_D,                       Z80_MODE_NONE,                     0,       1 }, // 32 sll d
	{ Z80OP_SLL,  Z80_E,                       Z80_MODE_NONE,                     0,       1 }, // 33 sll e
	{ Z80OP_SLL,  Z80_H,                       Z80_MODE_NONE,                     0,       1 }, // 34 sll h
	{ Z80OP_SLL,  Z80_L,                       Z80_MODE_NONE,                     0,       1 }, // 35 sll l
	{ Z80OP_SLL,  Z80_REG_NONE,                Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  1 }, // 36 sll (hl)
	{ Z80OP_SLL,  Z80_A,                       Z80_MODE_NONE,                     0,       1 }, // 37 sll a
	{ Z80OP_SRL,  Z80_B,                       Z80_MODE_NONE,                     0,       1 }, // 38 srl b
	{ Z80OP_SRL,  Z80_C,                       Z80_MODE_NONE,                     0,       1 }, // 39 srl c
	{ Z80OP_SRL,  Z80_D,                       Z80_MODE_NONE,                     0,       1 }, // 3A srl d
	{ Z80OP_SRL,  Z80_E,                       Z80_MODE_NONE,                     0,       1 }, // 3B srl e
	{ Z80OP_SRL,  Z80_H,                       Z80_MODE_NONE,                     0,       1 }, // 3C srl h
	{ Z80OP_SRL,  Z80_L,                       Z80_MODE_NONE,                     0,       1 }, // 3D srl l
	{ Z80OP_SRL,  Z80_REG_NONE,                Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_HL,  1 }, // 3E srl (hl)
	{ Z80OP_SRL,  Z80_A,                       Z80_MODE_NONE,                     0,       1 }, // 3F srl a
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   0 }, // 40 bit 0, b
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   0 }, // 41 bit 0, c
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   0 }, // 42 bit 0, d
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   0 }, // 43 bit 0, e
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   0 }, // 44 bit 0, h
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   0 }, // 45 bit 0, l
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  0 }, // 46 bit 0, (hl)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   0 }, // 47 bit 0, a
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   1 }, // 48 bit 1, b
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   1 }, // 49 bit 1, c
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   1 }, // 4A bit 1, d
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   1 }, // 4B bit 1, e
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   1 }, // 4C bit 1, h
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   1 }, // 4D bit 1, l
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  1 }, // 4E bit 1, (hl)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   1 }, // 4F bit 1, a
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   2 }, // 50 bit 2, b
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   2 }, // 51 bit 2, c
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   2 }, // 52 bit 2, d
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   2 }, // 53 bit 2, e
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   2 }, // 54 bit 2, h
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   2 }, // 55 bit 2, l
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  2 }, // 56 bit 2, (hl)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   2 }, // 57 bit 2, a
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   3 }, // 58 bit 3, b
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   3 }, // 59 bit 3, c
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   3 }, // 5A bit 3, d
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   3 }, // 5B bit 3, e
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   3 }, // 5C bit 3, h
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   3 }, // 5D bit 3, l
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  3 }, // 5E bit 3, (hl)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   3 }, // 5F bit 3, a
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   4 }, // 60 bit 4, b
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   4 }, // 61 bit 4, c
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   4 }, // 62 bit 4, d
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   4 }, // 63 bit 4, e
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   4 }, // 64 bit 4, h
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   4 }, // 65 bit 4, l
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  4 }, // 66 bit 4, (hl)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   4 }, // 67 bit 4, a
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   5 }, // 68 bit 5, b
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   5 }, // 69 bit 5, c
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   5 }, // 6A bit 5, d
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   5 }, // 6B bit 5, e
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   5 }, // 6C bit 5, h
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   5 }, // 6D bit 5, l
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  5 }, // 6E bit 5, (hl)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   5 }, // 6F bit 5, a
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   6 }, // 70 bit 6, b
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   6 }, // 71 bit 6, c
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   6 }, // 72 bit 6, d
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   6 }, // 73 bit 6, e
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   6 }, // 74 bit 6, h
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   6 }, // 75 bit 6, l
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  6 }, // 76 bit 6, (hl)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   6 }, // 77 bit 6, a
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   7 }, // 78 bit 7, b
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   7 }, // 79 bit 7, c
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   7 }, // 7A bit 7, d
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   7 }, // 7B bit 7, e
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   7 }, // 7C bit 7, h
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   7 }, // 7D bit 7, l
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  7 }, // 7E bit 7, (hl)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   7 }, // 7F bit 7, a
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   0 }, // 80 res 0, b
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   0 }, // 81 res 0, c
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   0 }, // 82 res 0, d
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   0 }, // 83 res 0, e
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   0 }, // 84 res 0, h
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   0 }, // 85 res 0, l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  0 }, // 86 res 0, (hl)
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   0 }, // 87 res 0, a
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   1 }, // 88 res 1, b
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   1 }, // 89 res 1, c
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   1 }, // 8A res 1, d
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   1 }, // 8B res 1, e
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   1 }, // 8C res 1, h
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   1 }, // 8D res 1, l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  1 }, // 8E res 1, (hl)
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   1 }, // 8F res 1, a
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   2 }, // 90 res 2, b
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   2 }, // 91 res 2, c
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   2 }, // 92 res 2, d
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   2 }, // 93 res 2, e
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   2 }, // 94 res 2, h
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   2 }, // 95 res 2, l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  2 }, // 96 res 2, (hl)
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   2 }, // 97 res 2, a
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   3 }, // 98 res 3, b
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   3 }, // 99 res 3, c
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   3 }, // 9A res 3, d
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   3 }, // 9B res 3, e
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   3 }, // 9C res 3, h
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   3 }, // 9D res 3, l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  3 }, // 9E res 3, (hl)
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   3 }, // 9F res 3, a
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   4 }, // A0 res 4, b
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   4 }, // A1 res 4, c
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   4 }, // A2 res 4, d
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   4 }, // A3 res 4, e
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   4 }, // A4 res 4, h
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   4 }, // A5 res 4, l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  4 }, // A6 res 4, (hl)
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   4 }, // A7 res 4, a
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   5 }, // A8 res 5, b
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   5 }, // A9 res 5, c
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   5 }, // AA res 5, d
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   5 }, // AB res 5, e
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   5 }, // AC res 5, h
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   5 }, // AD res 5, l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  5 }, // AE res 5, (hl)
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   5 }, // AF res 5, a
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   6 }, // B0 res 6, b
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   6 }, // B1 res 6, c
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   6 }, // B2 res 6, d
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   6 }, // B3 res 6, e
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   6 }, // B4 res 6, h
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   6 }, // B5 res 6, l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  6 }, // B6 res 6, (hl)
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   6 }, // B7 res 6, a
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   7 }, // B8 res 7, b
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   7 }, // B9 res 7, c
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   7 }, // BA res 7, d
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   7 }, // BB res 7, e
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   7 }, // BC res 7, h
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   7 }, // BD res 7, l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  7 }, // BE res 7, (hl)
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   7 }, // BF res 7, a
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   0 }, // C0 set 0, b
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   0 }, // C1 set 0, c
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   0 }, // C2 set 0, d
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   0 }, // C3 set 0, e
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   0 }, // C4 set 0, h
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   0 }, // C5 set 0, l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  0 }, // C6 set 0, (hl)
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   0 }, // C7 set 0, a
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   1 }, // C8 set 1, b
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   1 }, // C9 set 1, c
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   1 }, // CA set 1, d
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   1 }, // CB set 1, e
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   1 }, // CC set 1, h
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   1 }, // CD set 1, l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  1 }, // CE set 1, (hl)
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   1 }, // CF set 1, a
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   2 }, // D0 set 2, b
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   2 }, // D1 set 2, c
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   2 }, // D2 set 2, d
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   2 }, // D3 set 2, e
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   2 }, // D4 set 2, h
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   2 }, // D5 set 2, l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  2 }, // D6 set 2, (hl)
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   2 }, // D7 set 2, a
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   3 }, // D8 set 3, b
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   3 }, // D9 set 3, c
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   3 }, // DA set 3, d
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   3 }, // DB set 3, e
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   3 }, // DC set 3, h
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   3 }, // DD set 3, l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  3 }, // DE set 3, (hl)
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   3 }, // DF set 3, a
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   4 }, // E0 set 4, b
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   4 }, // E1 set 4, c
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   4 }, // E2 set 4, d
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   4 }, // E3 set 4, e
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   4 }, // E4 set 4, h
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   4 }, // E5 set 4, l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  4 }, // E6 set 4, (hl)
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   4 }, // E7 set 4, a
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   5 }, // E8 set 5, b
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   5 }, // E9 set 5, c
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   5 }, // EA set 5, d
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   5 }, // EB set 5, e
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   5 }, // EC set 5, h
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   5 }, // ED set 5, l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  5 }, // EE set 5, (hl)
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   5 }, // EF set 5, a
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   6 }, // F0 set 6, b
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   6 }, // F1 set 6, c
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   6 }, // F2 set 6, d
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   6 }, // F3 set 6, e
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   6 }, // F4 set 6, h
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   6 }, // F5 set 6, l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  6 }, // F6 set 6, (hl)
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   6 }, // F7 set 6, a
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_B,   7 }, // F8 set 7, b
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_C,   7 }, // F9 set 7, c
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_D,   7 }, // FA set 7, d
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_E,   7 }, // FB set 7, e
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_H,   7 }, // FC set 7, h
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_L,   7 }, // FD set 7, l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND,                  Z80_HL,  7 }, // FE set 7, (hl)
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG,                      Z80_A,   7 }, // FF set 7, a
};

// ED 40-BF; undefined opcodes are NOP records.
static z80_table_inst const z80_table_ed[128] = {
	{ Z80OP_IN,    Z80_B,                       Z80_MODE_REG_IND,                  Z80_C,   0 }, // 40 in b, (c)
	{ Z80OP_OUT,   Z80_B,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_C,   0 }, // 41 out (c), b
	{ Z80OP_SBC,   Z80_HL,                      Z80_MODE_REG,                      Z80_BC,  0 }, // 42 sbc hl, bc
	{ Z80OP_LD,    Z80_BC,                      Z80_MODE_IMM_IND | Z80_MODE_DEST,  0,       0 }, // 43 ld (nn), bc
	{ Z80OP_NEG,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 44 neg
	{ Z80OP_RETN,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 45 retn
	{ Z80OP_IM,    Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0 }, // 46 im 0
	{ Z80OP_LD,    Z80_I,                       Z80_MODE_REG,                      Z80_A,   0 }, // 47 ld i, a
	{ Z80OP_IN,    Z80_C,                       Z80_MODE_REG_IND,                  Z80_C,   0 }, // 48 in c, (c)
	{ Z80OP_OUT,   Z80_C,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_C,   0 }, // 49 out (c), c
	{ Z80OP_ADC,   Z80_HL,                      Z80_MODE_REG,                      Z80_BC,  0 }, // 4A adc hl, bc
	{ Z80OP_LD,    Z80_BC,                      Z80_MODE_IMM_IND,                  0,       0 }, // 4B ld bc, (nn)
	{ Z80OP_NEG,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 4C neg
	{ Z80OP_RETI,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 4D reti
	{ Z80OP_IM,    Z80_REG_NONE,                Z80_MODE_IMM,                      0,       3 }, // 4E im 3
	{ Z80OP_LD,    Z80_R,                       Z80_MODE_REG,                      Z80_A,   0 }, // 4F ld r, a
	{ Z80OP_IN,    Z80_D,                       Z80_MODE_REG_IND,                  Z80_C,   0 }, // 50 in d, (c)
	{ Z80OP_OUT,   Z80_D,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_C,   0 }, // 51 out (c), d
	{ Z80OP_SBC,   Z80_HL,                      Z80_MODE_REG,                      Z80_DE,  0 }, // 52 sbc hl, de
	{ Z80OP_LD,    Z80_DE,                      Z80_MODE_IMM_IND | Z80_MODE_DEST,  0,       0 }, // 53 ld (nn), de
	{ Z80OP_NEG,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 54 neg
	{ Z80OP_RETN,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 55 retn
	{ Z80OP_IM,    Z80_REG_NONE,                Z80_MODE_IMM,                      0,       1 }, // 56 im 1
	{ Z80OP_LD,    Z80_A,                       Z80_MODE_REG,                      Z80_I,   0 }, // 57 ld a, i
	{ Z80OP_IN,    Z80_E,                       Z80_MODE_REG_IND,                  Z80_C,   0 }, // 58 in e, (c)
	{ Z80OP_OUT,   Z80_E,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_C,   0 }, // 59 out (c), e
	{ Z80OP_ADC,   Z80_HL,                      Z80_MODE_REG,                      Z80_DE,  0 }, // 5A adc hl, de
	{ Z80OP_LD,    Z80_DE,                      Z80_MODE_IMM_IND,                  0,       0 }, // 5B ld de, (nn)
	{ Z80OP_NEG,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 5C neg
	{ Z80OP_RETN,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 5D retn
	{ Z80OP_IM,    Z80_REG_NONE,                Z80_MODE_IMM,                      0,       2 }, // 5E im 2
	{ Z80OP_LD,    Z80_A,                       Z80_MODE_REG,                      Z80_R,   0 }, // 5F ld a, r
	{ Z80OP_IN,    Z80_H,                       Z80_MODE_REG_IND,                  Z80_C,   0 }, // 60 in h, (c)
	{ Z80OP_OUT,   Z80_H,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_C,   0 }, // 61 out (c), h
	{ Z80OP_SBC,   Z80_HL,                      Z80_MODE_REG,                      Z80_HL,  0 }, // 62 sbc hl, hl
	{ Z80OP_LD,    Z80_HL,                      Z80_MODE_IMM_IND | Z80_MODE_DEST,  0,       0 }, // 63 ld (nn), hl
	{ Z80OP_NEG,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 64 neg
	{ Z80OP_RETN,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 65 retn
	{ Z80OP_IM,    Z80_REG_NONE,                Z80_MODE_IMM,                      0,       0 }, // 66 im 0
	{ Z80OP_RRD,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 67 rrd
	{ Z80OP_IN,    Z80_L,                       Z80_MODE_REG_IND,                  Z80_C,   0 }, // 68 in l, (c)
	{ Z80OP_OUT,   Z80_L,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_C,   0 }, // 69 out (c), l
	{ Z80OP_ADC,   Z80_HL,                      Z80_MODE_REG,                      Z80_HL,  0 }, // 6A adc hl, hl
	{ Z80OP_LD,    Z80_HL,                      Z80_MODE_IMM_IND,                  0,       0 }, // 6B ld hl, (nn)
	{ Z80OP_NEG,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 6C neg
	{ Z80OP_RETN,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 6D retn
	{ Z80OP_IM,    Z80_REG_NONE,                Z80_MODE_IMM,                      0,       3 }, // 6E im 3
	{ Z80OP_RLD,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 6F rld
	{ Z80OP_IN,    Z80_REG_NONE,                Z80_MODE_REG_IND,                  Z80_C,   0 }, // 70 in (c)
	{ Z80OP_OUT,   Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_C,   0 }, // 71 out (c), 0
	{ Z80OP_SBC,   Z80_HL,                      Z80_MODE_REG,                      Z80_SP,  0 }, // 72 sbc hl, sp
	{ Z80OP_LD,    Z80_SP,                      Z80_MODE_IMM_IND | Z80_MODE_DEST,  0,       0 }, // 73 ld (nn), sp
	{ Z80OP_NEG,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 74 neg
	{ Z80OP_RETN,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 75 retn
	{ Z80OP_IM,    Z80_REG_NONE,                Z80_MODE_IMM,                      0,       1 }, // 76 im 1
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 77 (none)
	{ Z80OP_IN,    Z80_A,                       Z80_MODE_REG_IND,                  Z80_C,   0 }, // 78 in a, (c)
	{ Z80OP_OUT,   Z80_A,                       Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_C,   0 }, // 79 out (c), a
	{ Z80OP_ADC,   Z80_HL,                      Z80_MODE_REG,                      Z80_SP,  0 }, // 7A adc hl, sp
	{ Z80OP_LD,    Z80_SP,                      Z80_MODE_IMM_IND,                  0,       0 }, // 7B ld sp, (nn)
	{ Z80OP_NEG,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 7C neg
	{ Z80OP_RETN,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 7D retn
	{ Z80OP_IM,    Z80_REG_NONE,                Z80_MODE_IMM,                      0,       2 }, // 7E im 2
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 7F (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 80 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 81 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 82 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 83 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 84 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 85 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 86 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 87 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 88 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 89 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 8A (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 8B (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 8C (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 8D (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 8E (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 8F (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 90 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 91 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 92 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 93 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 94 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 95 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 96 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 97 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 98 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 99 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 9A (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 9B (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 9C (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 9D (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 9E (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // 9F (none)
	{ Z80OP_LDI,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // A0 ldi
	{ Z80OP_CPI,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // A1 cpi
	{ Z80OP_INI,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // A2 ini
	{ Z80OP_OUTI,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // A3 outi
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // A4 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // A5 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // A6 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // A7 (none)
	{ Z80OP_LDD,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // A8 ldd
	{ Z80OP_CPD,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // A9 cpd
	{ Z80OP_IND,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // AA ind
	{ Z80OP_OUTD,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // AB outd
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // AC (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // AD (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // AE (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // AF (none)
	{ Z80OP_LDIR,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // B0 ldir
	{ Z80OP_CPIR,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // B1 cpir
	{ Z80OP_INIR,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // B2 inir
	{ Z80OP_OTIR,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // B3 otir
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // B4 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // B5 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // B6 (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // B7 (none)
	{ Z80OP_LDDR,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // B8 lddr
	{ Z80OP_CPDR,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // B9 cpdr
	{ Z80OP_INDR,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // BA indr
	{ Z80OP_OTDR,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // BB otdr
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // BC (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // BD (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // BE (none)
	{ Z80OP_NOP,   Z80_REG_NONE,                Z80_MODE_NONE,                     0,       0 }, // BF (none)
};

// DD xx: IX forms; Z80OP_NOT_INDEXED where the prefix changes nothing. The
// FD page is this one with IY for IX (z80_iy_page below).
static constexpr z80_table_inst z80_table_dd[256] = {
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 00 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 01 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 02 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 03 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 04 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 05 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 06 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 07 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 08 (as unprefixed)
	{ Z80OP_ADD,          Z80_IX,                      Z80_MODE_REG,                      Z80_BC,   0 }, // 09 add ix, bc
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 0A (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 0B (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 0C (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 0D (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 0E (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 0F (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 10 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 11 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 12 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 13 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 14 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 15 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 16 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 17 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 18 (as unprefixed)
	{ Z80OP_ADD,          Z80_IX,                      Z80_MODE_REG,                      Z80_DE,   0 }, // 19 add ix, de
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 1A (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 1B (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 1C (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 1D (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 1E (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 1F (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 20 (as unprefixed)
	{ Z80OP_LD,           Z80_IX,                      Z80_MODE_IMM,                      0,        0 }, // 21 ld ix, nn
	{ Z80OP_LD,           Z80_IX,                      Z80_MODE_IMM_IND | Z80_MODE_DEST,  0,        0 }, // 22 ld (nn), ix
	{ Z80OP_INC,          Z80_IX,                      Z80_MODE_NONE,                     0,        0 }, // 23 inc ix
	{ Z80OP_INC,          Z80_IXH,                     Z80_MODE_NONE,                     0,        0 }, // 24 inc ixh
	{ Z80OP_DEC,          Z80_IXH,                     Z80_MODE_NONE,                     0,        0 }, // 25 dec ixh
	{ Z80OP_LD,           Z80_IXH,                     Z80_MODE_IMM,                      0,        0 }, // 26 ld ixh, n
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 27 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 28 (as unprefixed)
	{ Z80OP_ADD,          Z80_IX,                      Z80_MODE_REG,                      Z80_IX,   0 }, // 29 add ix, ix
	{ Z80OP_LD,           Z80_IX,                      Z80_MODE_IMM_IND,                  0,        0 }, // 2A ld ix, (nn)
	{ Z80OP_DEC,          Z80_IX,                      Z80_MODE_NONE,                     0,        0 }, // 2B dec ix
	{ Z80OP_INC,          Z80_IXL,                     Z80_MODE_NONE,                     0,        0 }, // 2C inc ixl
	{ Z80OP_DEC,          Z80_IXL,                     Z80_MODE_NONE,                     0,        0 }, // 2D dec ixl
	{ Z80OP_LD,           Z80_IXL,                     Z80_MODE_IMM,                      0,        0 }, // 2E ld ixl, n
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 2F (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 30 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 31 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 32 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 33 (as unprefixed)
	{ Z80OP_INC,          Z80_REG_NONE,                Z80_MODE_IX_DISP,                  0,        0 }, // 34 inc (ix+d)
	{ Z80OP_DEC,          Z80_REG_NONE,                Z80_MODE_IX_DISP,                  0,        0 }, // 35 dec (ix+d)
	{ Z80OP_LD,           Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,        0 }, // 36 ld (ix+d), n
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 37 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 38 (as unprefixed)
	{ Z80OP_ADD,          Z80_IX,                      Z80_MODE_REG,                      Z80_SP,   0 }, // 39 add ix, sp
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 3A (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 3B (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 3C (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 3D (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 3E (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 3F (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 40 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 41 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 42 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 43 (as unprefixed)
	{ Z80OP_LD,           Z80_B,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // 44 ld b, ixh
	{ Z80OP_LD,           Z80_B,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // 45 ld b, ixl
	{ Z80OP_LD,           Z80_B,                       Z80_MODE_IX_DISP,                  0,        0 }, // 46 ld b, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 47 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 48 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 49 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 4A (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 4B (as unprefixed)
	{ Z80OP_LD,           Z80_C,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // 4C ld c, ixh
	{ Z80OP_LD,           Z80_C,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // 4D ld c, ixl
	{ Z80OP_LD,           Z80_C,                       Z80_MODE_IX_DISP,                  0,        0 }, // 4E ld c, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 4F (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 50 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 51 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 52 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 53 (as unprefixed)
	{ Z80OP_LD,           Z80_D,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // 54 ld d, ixh
	{ Z80OP_LD,           Z80_D,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // 55 ld d, ixl
	{ Z80OP_LD,           Z80_D,                       Z80_MODE_IX_DISP,                  0,        0 }, // 56 ld d, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 57 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 58 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 59 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 5A (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 5B (as unprefixed)
	{ Z80OP_LD,           Z80_E,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // 5C ld e, ixh
	{ Z80OP_LD,           Z80_E,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // 5D ld e, ixl
	{ Z80OP_LD,           Z80_E,                       Z80_MODE_IX_DISP,                  0,        0 }, // 5E ld e, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 5F (as unprefixed)
	{ Z80OP_LD,           Z80_IXH,                     Z80_MODE_REG,                      Z80_B,    0 }, // 60 ld ixh, b
	{ Z80OP_LD,           Z80_IXH,                     Z80_MODE_REG,                      Z80_C,    0 }, // 61 ld ixh, c
	{ Z80OP_LD,           Z80_IXH,                     Z80_MODE_REG,                      Z80_D,    0 }, // 62 ld ixh, d
	{ Z80OP_LD,           Z80_IXH,                     Z80_MODE_REG,                      Z80_E,    0 }, // 63 ld ixh, e
	{ Z80OP_LD,           Z80_IXH,                     Z80_MODE_REG,                      Z80_IXH,  0 }, // 64 ld ixh, ixh
	{ Z80OP_LD,           Z80_IXH,                     Z80_MODE_REG,                      Z80_IXL,  0 }, // 65 ld ixh, ixl
	{ Z80OP_LD,           Z80_H,                       Z80_MODE_IX_DISP,                  0,        0 }, // 66 ld h, (ix+d)
	{ Z80OP_LD,           Z80_IXH,                     Z80_MODE_REG,                      Z80_A,    0 }, // 67 ld ixh, a
	{ Z80OP_LD,           Z80_IXL,                     Z80_MODE_REG,                      Z80_B,    0 }, // 68 ld ixl, b
	{ Z80OP_LD,           Z80_IXL,                     Z80_MODE_REG,                      Z80_C,    0 }, // 69 ld ixl, c
	{ Z80OP_LD,           Z80_IXL,                     Z80_MODE_REG,                      Z80_D,    0 }, // 6A ld ixl, d
	{ Z80OP_LD,           Z80_IXL,                     Z80_MODE_REG,                      Z80_E,    0 }, // 6B ld ixl, e
	{ Z80OP_LD,           Z80_IXL,                     Z80_MODE_REG,                      Z80_IXH,  0 }, // 6C ld ixl, ixh
	{ Z80OP_LD,           Z80_IXL,                     Z80_MODE_REG,                      Z80_IXL,  0 }, // 6D ld ixl, ixl
	{ Z80OP_LD,           Z80_L,                       Z80_MODE_IX_DISP,                  0,        0 }, // 6E ld l, (ix+d)
	{ Z80OP_LD,           Z80_IXL,                     Z80_MODE_REG,                      Z80_A,    0 }, // 6F ld ixl, a
	{ Z80OP_LD,           Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,        0 }, // 70 ld (ix+d), b
	{ Z80OP_LD,           Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,        0 }, // 71 ld (ix+d), c
	{ Z80OP_LD,           Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,        0 }, // 72 ld (ix+d), d
	{ Z80OP_LD,           Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,        0 }, // 73 ld (ix+d), e
	{ Z80OP_LD,           Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,        0 }, // 74 ld (ix+d), h
	{ Z80OP_LD,           Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,        0 }, // 75 ld (ix+d), l
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 76 (as unprefixed)
	{ Z80OP_LD,           Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,        0 }, // 77 ld (ix+d), a
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 78 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 79 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 7A (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 7B (as unprefixed)
	{ Z80OP_LD,           Z80_A,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // 7C ld a, ixh
	{ Z80OP_LD,           Z80_A,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // 7D ld a, ixl
	{ Z80OP_LD,           Z80_A,                       Z80_MODE_IX_DISP,                  0,        0 }, // 7E ld a, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 7F (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 80 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 81 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 82 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 83 (as unprefixed)
	{ Z80OP_ADD,          Z80_A,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // 84 add a, ixh
	{ Z80OP_ADD,          Z80_A,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // 85 add a, ixl
	{ Z80OP_ADD,          Z80_A,                       Z80_MODE_IX_DISP,                  0,        0 }, // 86 add a, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 87 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 88 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 89 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 8A (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 8B (as unprefixed)
	{ Z80OP_ADC,          Z80_A,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // 8C adc a, ixh
	{ Z80OP_ADC,          Z80_A,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // 8D adc a, ixl
	{ Z80OP_ADC,          Z80_A,                       Z80_MODE_IX_DISP,                  0,        0 }, // 8E adc a, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 8F (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 90 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 91 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 92 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 93 (as unprefixed)
	{ Z80OP_SUB,          Z80_A,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // 94 sub a, ixh
	{ Z80OP_SUB,          Z80_A,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // 95 sub a, ixl
	{ Z80OP_SUB,          Z80_A,                       Z80_MODE_IX_DISP,                  0,        0 }, // 96 sub a, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 97 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 98 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 99 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 9A (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 9B (as unprefixed)
	{ Z80OP_SBC,          Z80_A,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // 9C sbc a, ixh
	{ Z80OP_SBC,          Z80_A,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // 9D sbc a, ixl
	{ Z80OP_SBC,          Z80_A,                       Z80_MODE_IX_DISP,                  0,        0 }, // 9E sbc a, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // 9F (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // A0 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // A1 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // A2 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // A3 (as unprefixed)
	{ Z80OP_AND,          Z80_A,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // A4 and a, ixh
	{ Z80OP_AND,          Z80_A,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // A5 and a, ixl
	{ Z80OP_AND,          Z80_A,                       Z80_MODE_IX_DISP,                  0,        0 }, // A6 and a, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // A7 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // A8 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // A9 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // AA (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // AB (as unprefixed)
	{ Z80OP_XOR,          Z80_A,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // AC xor a, ixh
	{ Z80OP_XOR,          Z80_A,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // AD xor a, ixl
	{ Z80OP_XOR,          Z80_A,                       Z80_MODE_IX_DISP,                  0,        0 }, // AE xor a, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // AF (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // B0 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // B1 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // B2 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // B3 (as unprefixed)
	{ Z80OP_OR,           Z80_A,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // B4 or a, ixh
	{ Z80OP_OR,           Z80_A,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // B5 or a, ixl
	{ Z80OP_OR,           Z80_A,                       Z80_MODE_IX_DISP,                  0,        0 }, // B6 or a, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // B7 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // B8 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // B9 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // BA (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // BB (as unprefixed)
	{ Z80OP_CP,           Z80_A,                       Z80_MODE_REG,                      Z80_IXH,  0 }, // BC cp a, ixh
	{ Z80OP_CP,           Z80_A,                       Z80_MODE_REG,                      Z80_IXL,  0 }, // BD cp a, ixl
	{ Z80OP_CP,           Z80_A,                       Z80_MODE_IX_DISP,                  0,        0 }, // BE cp a, (ix+d)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // BF (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // C0 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // C1 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // C2 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // C3 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // C4 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // C5 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // C6 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // C7 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // C8 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // C9 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // CA (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // CB (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // CC (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // CD (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // CE (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // CF (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // D0 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // D1 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // D2 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // D3 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // D4 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // D5 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // D6 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // D7 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // D8 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // D9 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // DA (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // DB (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // DC (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // DD (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // DE (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // DF (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // E0 (as unprefixed)
	{ Z80OP_POP,          Z80_IX,                      Z80_MODE_NONE,                     0,        0 }, // E1 pop ix
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // E2 (as unprefixed)
	{ Z80OP_EX,           Z80_IX,                      Z80_MODE_REG_IND | Z80_MODE_DEST,  Z80_SP,   0 }, // E3 ex (sp), ix
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // E4 (as unprefixed)
	{ Z80OP_PUSH,         Z80_IX,                      Z80_MODE_NONE,                     0,        0 }, // E5 push ix
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // E6 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // E7 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // E8 (as unprefixed)
	{ Z80OP_JP,           Z80_REG_NONE,                Z80_MODE_REG_IND,                  Z80_IX,   0 }, // E9 jp (ix)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // EA (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // EB (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // EC (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // ED (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // EE (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // EF (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // F0 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // F1 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // F2 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // F3 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // F4 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // F5 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // F6 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // F7 (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // F8 (as unprefixed)
	{ Z80OP_LD,           Z80_SP,                      Z80_MODE_REG,                      Z80_IX,   0 }, // F9 ld sp, ix
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // FA (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // FB (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // FC (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // FD (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // FE (as unprefixed)
	{ Z80OP_NOT_INDEXED,  Z80_REG_NONE,                Z80_MODE_NONE,                     0,        0 }, // FF (as unprefixed)
};

// DD CB d xx, by xx; the displacement d goes into ea_reg. The FD CB page is
// this one with (iy+d) for (ix+d).
static constexpr z80_table_inst z80_table_ddcb[256] = {
	{ Z80OP_RLC,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 00 rlc (ix+d), b
	{ Z80OP_RLC,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 01 rlc (ix+d), c
	{ Z80OP_RLC,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 02 rlc (ix+d), d
	{ Z80OP_RLC,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 03 rlc (ix+d), e
	{ Z80OP_RLC,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 04 rlc (ix+d), h
	{ Z80OP_RLC,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 05 rlc (ix+d), l
	{ Z80OP_RLC,  Z80_REG_NONE,                Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 06 rlc (ix+d)
	{ Z80OP_RLC,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 07 rlc (ix+d), a
	{ Z80OP_RRC,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 08 rrc (ix+d), b
	{ Z80OP_RRC,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 09 rrc (ix+d), c
	{ Z80OP_RRC,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 0A rrc (ix+d), d
	{ Z80OP_RRC,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 0B rrc (ix+d), e
	{ Z80OP_RRC,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 0C rrc (ix+d), h
	{ Z80OP_RRC,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 0D rrc (ix+d), l
	{ Z80OP_RRC,  Z80_REG_NONE,                Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 0E rrc (ix+d)
	{ Z80OP_RRC,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 0F rrc (ix+d), a
	{ Z80OP_RL,   Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 10 rl (ix+d), b
	{ Z80OP_RL,   Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 11 rl (ix+d), c
	{ Z80OP_RL,   Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 12 rl (ix+d), d
	{ Z80OP_RL,   Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 13 rl (ix+d), e
	{ Z80OP_RL,   Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 14 rl (ix+d), h
	{ Z80OP_RL,   Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 15 rl (ix+d), l
	{ Z80OP_RL,   Z80_REG_NONE,                Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 16 rl (ix+d)
	{ Z80OP_RL,   Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 17 rl (ix+d), a
	{ Z80OP_RR,   Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 18 rr (ix+d), b
	{ Z80OP_RR,   Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 19 rr (ix+d), c
	{ Z80OP_RR,   Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 1A rr (ix+d), d
	{ Z80OP_RR,   Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 1B rr (ix+d), e
	{ Z80OP_RR,   Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 1C rr (ix+d), h
	{ Z80OP_RR,   Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 1D rr (ix+d), l
	{ Z80OP_RR,   Z80_REG_NONE,                Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 1E rr (ix+d)
	{ Z80OP_RR,   Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 1F rr (ix+d), a
	{ Z80OP_SLA,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 20 sla (ix+d), b
	{ Z80OP_SLA,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 21 sla (ix+d), c
	{ Z80OP_SLA,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 22 sla (ix+d), d
	{ Z80OP_SLA,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 23 sla (ix+d), e
	{ Z80OP_SLA,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 24 sla (ix+d), h
	{ Z80OP_SLA,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 25 sla (ix+d), l
	{ Z80OP_SLA,  Z80_REG_NONE,                Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 26 sla (ix+d)
	{ Z80OP_SLA,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 27 sla (ix+d), a
	{ Z80OP_SRA,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 28 sra (ix+d), b
	{ Z80OP_SRA,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 29 sra (ix+d), c
	{ Z80OP_SRA,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 2A sra (ix+d), d
	{ Z80OP_SRA,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 2B sra (ix+d), e
	{ Z80OP_SRA,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 2C sra (ix+d), h
	{ Z80OP_SRA,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 2D sra (ix+d), l
	{ Z80OP_SRA,  Z80_REG_NONE,                Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 2E sra (ix+d)
	{ Z80OP_SRA,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 2F sra (ix+d), a
	{ Z80OP_SLL,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 30 sll (ix+d), b
	{ Z80OP_SLL,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 31 sll (ix+d), c
	{ Z80OP_SLL,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 32 sll (ix+d), d
	{ Z80OP_SLL,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 33 sll (ix+d), e
	{ Z80OP_SLL,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 34 sll (ix+d), h
	{ Z80OP_SLL,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 35 sll (ix+d), l
	{ Z80OP_SLL,  Z80_REG_NONE,                Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 36 sll (ix+d)
	{ Z80OP_SLL,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 37 sll (ix+d), a
	{ Z80OP_SRL,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 38 srl (ix+d), b
	{ Z80OP_SRL,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 39 srl (ix+d), c
	{ Z80OP_SRL,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 3A srl (ix+d), d
	{ Z80OP_SRL,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 3B srl (ix+d), e
	{ Z80OP_SRL,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 3C srl (ix+d), h
	{ Z80OP_SRL,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 3D srl (ix+d), l
	{ Z80OP_SRL,  Z80_REG_NONE,                Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 3E srl (ix+d)
	{ Z80OP_SRL,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 3F srl (ix+d), a
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  0 }, // 40 bit 0, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  0 }, // 41 bit 0, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  0 }, // 42 bit 0, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  0 }, // 43 bit 0, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  0 }, // 44 bit 0, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  0 }, // 45 bit 0, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  0 }, // 46 bit 0, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  0 }, // 47 bit 0, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  1 }, // 48 bit 1, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  1 }, // 49 bit 1, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  1 }, // 4A bit 1, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  1 }, // 4B bit 1, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  1 }, // 4C bit 1, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  1 }, // 4D bit 1, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  1 }, // 4E bit 1, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  1 }, // 4F bit 1, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  2 }, // 50 bit 2, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  2 }, // 51 bit 2, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  2 }, // 52 bit 2, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  2 }, // 53 bit 2, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  2 }, // 54 bit 2, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  2 }, // 55 bit 2, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  2 }, // 56 bit 2, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  2 }, // 57 bit 2, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  3 }, // 58 bit 3, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  3 }, // 59 bit 3, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  3 }, // 5A bit 3, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  3 }, // 5B bit 3, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  3 }, // 5C bit 3, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  3 }, // 5D bit 3, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  3 }, // 5E bit 3, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  3 }, // 5F bit 3, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  4 }, // 60 bit 4, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  4 }, // 61 bit 4, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  4 }, // 62 bit 4, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  4 }, // 63 bit 4, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  4 }, // 64 bit 4, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  4 }, // 65 bit 4, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  4 }, // 66 bit 4, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  4 }, // 67 bit 4, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  5 }, // 68 bit 5, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  5 }, // 69 bit 5, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  5 }, // 6A bit 5, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  5 }, // 6B bit 5, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  5 }, // 6C bit 5, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  5 }, // 6D bit 5, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  5 }, // 6E bit 5, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  5 }, // 6F bit 5, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  6 }, // 70 bit 6, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  6 }, // 71 bit 6, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  6 }, // 72 bit 6, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  6 }, // 73 bit 6, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  6 }, // 74 bit 6, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  6 }, // 75 bit 6, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  6 }, // 76 bit 6, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  6 }, // 77 bit 6, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  7 }, // 78 bit 7, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  7 }, // 79 bit 7, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  7 }, // 7A bit 7, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  7 }, // 7B bit 7, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  7 }, // 7C bit 7, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  7 }, // 7D bit 7, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  7 }, // 7E bit 7, (ix+d)
	{ Z80OP_BIT,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  7 }, // 7F bit 7, (ix+d)
	{ Z80OP_RES,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // 80 res 0, (ix+d), b
	{ Z80OP_RES,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // 81 res 0, (ix+d), c
	{ Z80OP_RES,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // 82 res 0, (ix+d), d
	{ Z80OP_RES,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // 83 res 0, (ix+d), e
	{ Z80OP_RES,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // 84 res 0, (ix+d), h
	{ Z80OP_RES,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // 85 res 0, (ix+d), l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  0 }, // 86 res 0, (ix+d)
	{ Z80OP_RES,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // 87 res 0, (ix+d), a
	{ Z80OP_RES,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 88 res 1, (ix+d), b
	{ Z80OP_RES,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 89 res 1, (ix+d), c
	{ Z80OP_RES,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 8A res 1, (ix+d), d
	{ Z80OP_RES,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 8B res 1, (ix+d), e
	{ Z80OP_RES,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 8C res 1, (ix+d), h
	{ Z80OP_RES,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 8D res 1, (ix+d), l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  1 }, // 8E res 1, (ix+d)
	{ Z80OP_RES,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // 8F res 1, (ix+d), a
	{ Z80OP_RES,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // 90 res 2, (ix+d), b
	{ Z80OP_RES,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // 91 res 2, (ix+d), c
	{ Z80OP_RES,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // 92 res 2, (ix+d), d
	{ Z80OP_RES,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // 93 res 2, (ix+d), e
	{ Z80OP_RES,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // 94 res 2, (ix+d), h
	{ Z80OP_RES,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // 95 res 2, (ix+d), l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  2 }, // 96 res 2, (ix+d)
	{ Z80OP_RES,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // 97 res 2, (ix+d), a
	{ Z80OP_RES,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // 98 res 3, (ix+d), b
	{ Z80OP_RES,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // 99 res 3, (ix+d), c
	{ Z80OP_RES,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // 9A res 3, (ix+d), d
	{ Z80OP_RES,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // 9B res 3, (ix+d), e
	{ Z80OP_RES,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // 9C res 3, (ix+d), h
	{ Z80OP_RES,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // 9D res 3, (ix+d), l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  3 }, // 9E res 3, (ix+d)
	{ Z80OP_RES,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // 9F res 3, (ix+d), a
	{ Z80OP_RES,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // A0 res 4, (ix+d), b
	{ Z80OP_RES,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // A1 res 4, (ix+d), c
	{ Z80OP_RES,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // A2 res 4, (ix+d), d
	{ Z80OP_RES,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // A3 res 4, (ix+d), e
	{ Z80OP_RES,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // A4 res 4, (ix+d), h
	{ Z80OP_RES,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // A5 res 4, (ix+d), l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  4 }, // A6 res 4, (ix+d)
	{ Z80OP_RES,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // A7 res 4, (ix+d), a
	{ Z80OP_RES,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // A8 res 5, (ix+d), b
	{ Z80OP_RES,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // A9 res 5, (ix+d), c
	{ Z80OP_RES,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // AA res 5, (ix+d), d
	{ Z80OP_RES,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // AB res 5, (ix+d), e
	{ Z80OP_RES,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // AC res 5, (ix+d), h
	{ Z80OP_RES,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // AD res 5, (ix+d), l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  5 }, // AE res 5, (ix+d)
	{ Z80OP_RES,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // AF res 5, (ix+d), a
	{ Z80OP_RES,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // B0 res 6, (ix+d), b
	{ Z80OP_RES,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // B1 res 6, (ix+d), c
	{ Z80OP_RES,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // B2 res 6, (ix+d), d
	{ Z80OP_RES,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // B3 res 6, (ix+d), e
	{ Z80OP_RES,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // B4 res 6, (ix+d), h
	{ Z80OP_RES,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // B5 res 6, (ix+d), l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  6 }, // B6 res 6, (ix+d)
	{ Z80OP_RES,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // B7 res 6, (ix+d), a
	{ Z80OP_RES,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // B8 res 7, (ix+d), b
	{ Z80OP_RES,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // B9 res 7, (ix+d), c
	{ Z80OP_RES,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // BA res 7, (ix+d), d
	{ Z80OP_RES,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // BB res 7, (ix+d), e
	{ Z80OP_RES,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // BC res 7, (ix+d), h
	{ Z80OP_RES,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // BD res 7, (ix+d), l
	{ Z80OP_RES,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  7 }, // BE res 7, (ix+d)
	{ Z80OP_RES,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // BF res 7, (ix+d), a
	{ Z80OP_SET,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // C0 set 0, (ix+d), b
	{ Z80OP_SET,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // C1 set 0, (ix+d), c
	{ Z80OP_SET,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // C2 set 0, (ix+d), d
	{ Z80OP_SET,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // C3 set 0, (ix+d), e
	{ Z80OP_SET,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // C4 set 0, (ix+d), h
	{ Z80OP_SET,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // C5 set 0, (ix+d), l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  0 }, // C6 set 0, (ix+d)
	{ Z80OP_SET,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  0 }, // C7 set 0, (ix+d), a
	{ Z80OP_SET,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // C8 set 1, (ix+d), b
	{ Z80OP_SET,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // C9 set 1, (ix+d), c
	{ Z80OP_SET,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // CA set 1, (ix+d), d
	{ Z80OP_SET,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // CB set 1, (ix+d), e
	{ Z80OP_SET,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // CC set 1, (ix+d), h
	{ Z80OP_SET,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // CD set 1, (ix+d), l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  1 }, // CE set 1, (ix+d)
	{ Z80OP_SET,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  1 }, // CF set 1, (ix+d), a
	{ Z80OP_SET,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // D0 set 2, (ix+d), b
	{ Z80OP_SET,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // D1 set 2, (ix+d), c
	{ Z80OP_SET,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // D2 set 2, (ix+d), d
	{ Z80OP_SET,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // D3 set 2, (ix+d), e
	{ Z80OP_SET,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // D4 set 2, (ix+d), h
	{ Z80OP_SET,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // D5 set 2, (ix+d), l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  2 }, // D6 set 2, (ix+d)
	{ Z80OP_SET,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  2 }, // D7 set 2, (ix+d), a
	{ Z80OP_SET,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // D8 set 3, (ix+d), b
	{ Z80OP_SET,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // D9 set 3, (ix+d), c
	{ Z80OP_SET,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // DA set 3, (ix+d), d
	{ Z80OP_SET,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // DB set 3, (ix+d), e
	{ Z80OP_SET,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // DC set 3, (ix+d), h
	{ Z80OP_SET,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // DD set 3, (ix+d), l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  3 }, // DE set 3, (ix+d)
	{ Z80OP_SET,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  3 }, // DF set 3, (ix+d), a
	{ Z80OP_SET,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // E0 set 4, (ix+d), b
	{ Z80OP_SET,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // E1 set 4, (ix+d), c
	{ Z80OP_SET,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // E2 set 4, (ix+d), d
	{ Z80OP_SET,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // E3 set 4, (ix+d), e
	{ Z80OP_SET,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // E4 set 4, (ix+d), h
	{ Z80OP_SET,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // E5 set 4, (ix+d), l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  4 }, // E6 set 4, (ix+d)
	{ Z80OP_SET,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  4 }, // E7 set 4, (ix+d), a
	{ Z80OP_SET,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // E8 set 5, (ix+d), b
	{ Z80OP_SET,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // E9 set 5, (ix+d), c
	{ Z80OP_SET,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // EA set 5, (ix+d), d
	{ Z80OP_SET,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // EB set 5, (ix+d), e
	{ Z80OP_SET,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // EC set 5, (ix+d), h
	{ Z80OP_SET,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // ED set 5, (ix+d), l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  5 }, // EE set 5, (ix+d)
	{ Z80OP_SET,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  5 }, // EF set 5, (ix+d), a
	{ Z80OP_SET,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // F0 set 6, (ix+d), b
	{ Z80OP_SET,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // F1 set 6, (ix+d), c
	{ Z80OP_SET,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // F2 set 6, (ix+d), d
	{ Z80OP_SET,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // F3 set 6, (ix+d), e
	{ Z80OP_SET,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // F4 set 6, (ix+d), h
	{ Z80OP_SET,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // F5 set 6, (ix+d), l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  6 }, // F6 set 6, (ix+d)
	{ Z80OP_SET,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  6 }, // F7 set 6, (ix+d), a
	{ Z80OP_SET,  Z80_B,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // F8 set 7, (ix+d), b
	{ Z80OP_SET,  Z80_C,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // F9 set 7, (ix+d), c
	{ Z80OP_SET,  Z80_D,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // FA set 7, (ix+d), d
	{ Z80OP_SET,  Z80_E,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // FB set 7, (ix+d), e
	{ Z80OP_SET,  Z80_H,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // FC set 7, (ix+d), h
	{ Z80OP_SET,  Z80_L,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // FD set 7, (ix+d), l
	{ Z80OP_SET,  Z80_REG_NONE | Z80_REG_IMM,  Z80_MODE_IX_DISP,                  0,  7 }, // FE set 7, (ix+d)
	{ Z80OP_SET,  Z80_A,                       Z80_MODE_IX_DISP | Z80_MODE_DEST,  0,  7 }, // FF set 7, (ix+d), a
};

// FD and DD differ only in the index register: FD xx is DD xx with IY, IYH,
// IYL and (iy+d) for IX, IXH, IXL and (ix+d), and so are the CB pages. The IY
// pages are derived from the IX ones at compile time so the two cannot drift.
// The DD pages hold no conditions (JP cc and the like are as unprefixed), so
// every `reg` there is a register.
struct z80_page {
	z80_table_inst rows[256];
};

static constexpr uint8_t z80_iy_reg(uint8_t reg)
{
	switch (reg) {
	case Z80_IX:  return Z80_IY;
	case Z80_IXH: return Z80_IYH;
	case Z80_IXL: return Z80_IYL;
	}
	return reg;
}

static constexpr z80_page z80_iy_page(z80_table_inst const (&ix)[256])
{
	z80_page iy = {};
	for (int i = 0; i < 256; i++) {
		z80_table_inst row = ix[i];
		uint8_t mode = row.addr_mode & Z80_MODE_MASK;
		row.reg = z80_iy_reg(row.reg);
		if (mode == Z80_MODE_REG || mode == Z80_MODE_REG_IND) {
			row.ea_reg = z80_iy_reg(row.ea_reg);
		} else if (mode == Z80_MODE_IX_DISP) {
			row.addr_mode = (uint8_t)((row.addr_mode & ~Z80_MODE_MASK) | Z80_MODE_IY_DISP);
		}
		iy.rows[i] = row;
	}
	return iy;
}

static constexpr z80_page z80_page_fd = z80_iy_page(z80_table_dd);
static constexpr z80_page z80_page_fdcb = z80_iy_page(z80_table_ddcb);

// ---- decoder ---------------------------------------------------------------

static z80_table_inst const z80_nop = { Z80OP_NOP, Z80_REG_NONE, Z80_MODE_NONE, 0, 0 };

static void z80_set(z80inst *inst, z80_table_inst const *row, uint16_t opcode_bytes)
{
	inst->op = row->op;
	inst->reg = row->reg;
	inst->addr_mode = row->addr_mode;
	inst->ea_reg = row->ea_reg;
	inst->immed = row->immed;
	inst->opcode_bytes = opcode_bytes;
}

// Operations whose immediate operand is a 16-bit address.
static bool z80_wide_immed(z80inst const *inst)
{
	switch (inst->op) {
	case Z80OP_CALL: case Z80OP_CALLCC: case Z80OP_JP: case Z80OP_JPCC:
		return true;
	}
	return inst->reg >= Z80_BC && inst->reg <= Z80_IY;
}

// The instruction runs past the buffer: no record, and a harmless one in *inst.
static uint8_t const *z80_truncated(z80inst *inst)
{
	z80_set(inst, &z80_nop, 0);
	return nullptr;
}

uint8_t const *z80_decode(uint8_t const *bytes, size_t size, z80inst *inst)
{
	z80_set(inst, &z80_nop, 0);
	size_t pos = 0;
	uint8_t index = 0;
	while (pos < size && (bytes[pos] == 0xDD || bytes[pos] == 0xFD)) {
		if (pos == Z80_MAX_PREFIXES) {
			inst->opcode_bytes = Z80_MAX_PREFIXES;
			return bytes + pos;
		}
		index = bytes[pos++];
	}
	if (pos >= size) {
		return z80_truncated(inst);
	}
	uint8_t opcode = bytes[pos++];
	z80_table_inst const *row;
	bool displacement = false;
	if (opcode == 0xED) {
		if (pos >= size) {
			return z80_truncated(inst);
		}
		uint8_t second = bytes[pos++];
		row = second >= 0x40 && second < 0xC0 ? &z80_table_ed[second - 0x40] : &z80_nop;
		z80_set(inst, row, (uint16_t)pos);
	} else if (opcode == 0xCB && index) {
		if (size - pos < 2) {
			return z80_truncated(inst);
		}
		uint8_t disp = bytes[pos++];
		uint8_t second = bytes[pos++];
		row = index == 0xDD ? &z80_table_ddcb[second] : &z80_page_fdcb.rows[second];
		z80_set(inst, row, (uint16_t)(pos - 1));
		inst->ea_reg = disp;
	} else if (opcode == 0xCB) {
		if (pos >= size) {
			return z80_truncated(inst);
		}
		uint8_t second = bytes[pos++];
		z80_set(inst, &z80_table_cb[second], (uint16_t)pos);
	} else if (index) {
		row = index == 0xDD ? &z80_table_dd[opcode] : &z80_page_fd.rows[opcode];
		if (row->op == Z80OP_NOT_INDEXED) {
			row = &z80_table_main[opcode];
		}
		z80_set(inst, row, (uint16_t)pos);
		uint8_t mode = inst->addr_mode & Z80_MODE_MASK;
		displacement = mode == Z80_MODE_IX_DISP || mode == Z80_MODE_IY_DISP;
	} else {
		z80_set(inst, &z80_table_main[opcode], (uint16_t)pos);
	}
	if (displacement) {
		if (pos >= size) {
			return z80_truncated(inst);
		}
		inst->ea_reg = bytes[pos++];
	}
	// Operand bytes.
	uint8_t mode = inst->addr_mode & Z80_MODE_MASK;
	int wide = -1;      // operand bytes to read: -1 none, 0 one byte, 1 two bytes
	bool sign = false;
	if (mode == Z80_MODE_IMM && inst->op != Z80OP_IM && inst->op != Z80OP_RST) {
		wide = z80_wide_immed(inst);
		sign = !wide;
	} else if (mode == Z80_MODE_IMM_IND) {
		wide = inst->op != Z80OP_IN && inst->op != Z80OP_OUT;
	} else if (inst->reg == (Z80_REG_NONE | Z80_REG_IMM) && inst->op != Z80OP_BIT
	           && inst->op != Z80OP_SET && inst->op != Z80OP_RES && inst->op != Z80OP_OUT) {
		wide = 0;
	}
	if (wide == 1) {
		if (size - pos < 2) {
			return z80_truncated(inst);
		}
		inst->immed = (uint16_t)(bytes[pos] | bytes[pos + 1] << 8);
		pos += 2;
	} else if (wide == 0) {
		if (pos >= size) {
			return z80_truncated(inst);
		}
		inst->immed = sign ? (uint16_t)(int8_t)bytes[pos] : bytes[pos];
		pos++;
	}
	return bytes + pos;
}

// ---- disassembler ----------------------------------------------------------

static char const *const z80_mnemonics[Z80OP_COUNT] = {
	"ld", "push", "pop", "ex", "exx", "ldi", "ldir", "ldd", "lddr", "cpi", "cpir", "cpd", "cpdr",
	"add", "adc", "sub", "sbc", "and", "or", "xor", "cp", "inc", "dec", "daa", "cpl", "neg",
	"ccf", "scf", "nop", "halt", "di", "ei", "im", "rlc", "rl", "rrc", "rr", "sla", "sra", "sll",
	"srl", "rld", "rrd", "bit", "set", "res", "jp", "jp", "jr", "jr", "djnz", "call", "call",
	"ret", "ret", "reti", "retn", "rst", "in", "ini", "inir", "ind", "indr", "out", "outi",
	"otir", "outd", "otdr",
};

static char const *const z80_reg_names[Z80_REG_NONE] = {
	"c", "b", "e", "d", "l", "h", "ixl", "ixh", "iyl", "iyh", "i", "r", "a", "bc", "de", "hl",
	"sp", "af", "ix", "iy",
};

static char const *const z80_cond_names[8] = { "nz", "z", "nc", "c", "po", "pe", "p", "m" };

static bool z80_has_cond(uint8_t op)
{
	return op == Z80OP_JPCC || op == Z80OP_JRCC || op == Z80OP_CALLCC || op == Z80OP_RETCC;
}

static char const *z80_reg_name(uint8_t reg)
{
	return reg < Z80_REG_NONE ? z80_reg_names[reg] : "?";
}

// Name of the `reg` operand: a condition or a register.
static char const *z80_reg_text(z80inst const *inst)
{
	uint8_t reg = inst->reg & ~Z80_REG_IMM;
	if (z80_has_cond(inst->op)) {
		return z80_cond_names[reg & 7];
	}
	return z80_reg_name(reg);
}

// The other operand (mode, ea_reg, immed), beginning with a space or with ","
// and a space when `comma` is set; nothing for Z80_MODE_NONE.
static int z80_disasm_other(z80inst const *inst, char *dst, bool comma, uint16_t address)
{
	char const *sep = comma ? ", " : " ";
	switch (inst->addr_mode & Z80_MODE_MASK) {
	case Z80_MODE_REG:
		return sprintf(dst, "%s%s", sep, z80_reg_name(inst->ea_reg));
	case Z80_MODE_REG_IND:
		return sprintf(dst, "%s(%s)", sep, z80_reg_name(inst->ea_reg));
	case Z80_MODE_IMM:
		switch (inst->op) {
		case Z80OP_JR: case Z80OP_JRCC: case Z80OP_DJNZ: {
			// The target counts from the end of the instruction, past any
			// extra index prefix in front of it.
			uint16_t target = (uint16_t)(address + inst->opcode_bytes + 1 + inst->immed);
			return sprintf(dst, "%s%X", sep, target);
		}
		case Z80OP_JP: case Z80OP_JPCC: case Z80OP_CALL: case Z80OP_CALLCC: case Z80OP_RST:
			return sprintf(dst, "%s$%X", sep, inst->immed);
		}
		return sprintf(dst, inst->immed <= 62 ? "%s%d" : "%s$%X", sep, inst->immed);
	case Z80_MODE_IMM_IND:
		return sprintf(dst, "%s($%X)", sep, inst->immed);
	case Z80_MODE_IX_DISP:
		return sprintf(dst, "%s(ix+%d)", sep, (int8_t)inst->ea_reg);
	case Z80_MODE_IY_DISP:
		return sprintf(dst, "%s(iy+%d)", sep, (int8_t)inst->ea_reg);
	}
	*dst = 0;
	return 0;
}

int z80_disasm(z80inst const *inst, char *buffer, uint16_t address)
{
	char const *mnemonic = inst->op < Z80OP_COUNT ? z80_mnemonics[inst->op] : "?";
	int len = sprintf(buffer, "%s", mnemonic);
	bool has_reg = (inst->reg & ~Z80_REG_IMM) != Z80_REG_NONE;
	bool has_imm = (inst->reg & Z80_REG_IMM) != 0;
	if ((inst->op == Z80OP_SET || inst->op == Z80OP_RES) && !has_imm) {
		// DD CB/FD CB forms that copy the result into a register hold the
		// register in `reg`; the bit number would otherwise go unprinted.
		len += sprintf(buffer + len, " %d,", inst->immed);
	}
	if (!(inst->addr_mode & Z80_MODE_DEST)) {
		if (has_imm) {
			len += sprintf(buffer + len, " %d", inst->immed);
		}
		if (has_reg) {
			len += sprintf(buffer + len, " %s", z80_reg_text(inst));
			return len + z80_disasm_other(inst, buffer + len, true, address);
		}
		return len + z80_disasm_other(inst, buffer + len, has_imm, address);
	}
	int other = z80_disasm_other(inst, buffer + len, false, address);
	len += other;
	if (has_imm) {
		len += sprintf(buffer + len, ", %d", inst->immed);
	}
	if (has_reg) {
		len += sprintf(buffer + len, "%s %s", other || has_imm ? "," : "", z80_reg_text(inst));
	}
	return len;
}

// ---- stream end and register relationships ---------------------------------

uint8_t z80_is_terminal(z80inst const *inst)
{
	switch (inst->op) {
	case Z80OP_JP: case Z80OP_JR: case Z80OP_RET: case Z80OP_RETI: case Z80OP_RETN:
		return 1;
	}
	return 0;
}

uint8_t z80_high_reg(uint8_t reg)
{
	switch (reg) {
	case Z80_C: case Z80_BC:   return Z80_B;
	case Z80_E: case Z80_DE:   return Z80_D;
	case Z80_L: case Z80_HL:   return Z80_H;
	case Z80_IXL: case Z80_IX: return Z80_IXH;
	case Z80_IYL: case Z80_IY: return Z80_IYH;
	}
	return Z80_REG_NONE;
}

uint8_t z80_low_reg(uint8_t reg)
{
	switch (reg) {
	case Z80_B: case Z80_BC:   return Z80_C;
	case Z80_D: case Z80_DE:   return Z80_E;
	case Z80_H: case Z80_HL:   return Z80_L;
	case Z80_IXH: case Z80_IX: return Z80_IXL;
	case Z80_IYH: case Z80_IY: return Z80_IYL;
	}
	return Z80_REG_NONE;
}

uint8_t z80_word_reg(uint8_t reg)
{
	switch (reg) {
	case Z80_C: case Z80_B:     return Z80_BC;
	case Z80_E: case Z80_D:     return Z80_DE;
	case Z80_L: case Z80_H:     return Z80_HL;
	case Z80_IXL: case Z80_IXH: return Z80_IX;
	case Z80_IYL: case Z80_IYH: return Z80_IY;
	}
	return Z80_REG_NONE;
}
