// x86-64 instruction emitter: one function per instruction and operand form,
// each appending one instruction at a code buffer's cursor after reserving
// room for its longest encoding. Component: gen_x86.
#pragma once
#include <cstdint>

#include "cpu/gen.h"

// Host registers, one number space for every width. 0-7 and R8-R15 name the
// register at whatever width the instruction uses; AH-BH exist only in byte
// operations that need no REX prefix.
enum {
	RAX = 0, RCX, RDX, RBX, RSP, RBP, RSI, RDI,
	AH  = 8, CH, DH, BH,
	R8  = 12, R9, R10, R11, R12, R13, R14, R15,
};

// Operand sizes.
enum { SZ_B = 0, SZ_W = 1, SZ_D = 2, SZ_Q = 3 };

// Condition codes: the x86 condition field.
enum {
	CC_O  = 0,  // overflow
	CC_NO,      // no overflow
	CC_C,       // carry / below
	CC_NC,      // no carry / above or equal
	CC_Z,       // zero / equal
	CC_NZ,      // not zero
	CC_BE,      // below or equal
	CC_A,       // above
	CC_S,       // sign
	CC_NS,      // no sign
	CC_P,       // parity even
	CC_NP,      // parity odd
	CC_L,       // less (signed)
	CC_GE,      // greater or equal (signed)
	CC_LE,      // less or equal (signed)
	CC_G,       // greater (signed)
};

// ---- shared encoders (opcode and ModRM extension as arguments) -------------
// Arguments are always (code, sources..., destination..., size).

void x86_rr_sizedir(code_info *code, uint16_t opcode, uint8_t src, uint8_t dst, uint8_t size);
void x86_rrdisp_sizedir(code_info *code, uint16_t opcode, uint8_t reg, uint8_t base, int32_t disp, uint8_t size, uint8_t dir);
void x86_rrind_sizedir(code_info *code, uint16_t opcode, uint8_t reg, uint8_t base, uint8_t size, uint8_t dir);
void x86_rrindex_sizedir(code_info *code, uint16_t opcode, uint8_t reg, uint8_t base, uint8_t index, uint8_t scale, uint8_t size, uint8_t dir);
void x86_r_size(code_info *code, uint8_t opcode, uint8_t opex, uint8_t dst, uint8_t size);
void x86_rdisp_size(code_info *code, uint8_t opcode, uint8_t opex, uint8_t base, int32_t disp, uint8_t size);
void x86_ir(code_info *code, uint8_t opcode, uint8_t op_ex, int32_t val, uint8_t dst, uint8_t size);
void x86_irdisp(code_info *code, uint8_t opcode, uint8_t op_ex, int32_t val, uint8_t base, int32_t disp, uint8_t size);
void x86_shiftrot_ir(code_info *code, uint8_t op_ex, uint8_t val, uint8_t dst, uint8_t size);
void x86_shiftrot_irdisp(code_info *code, uint8_t op_ex, uint8_t val, uint8_t base, int32_t disp, uint8_t size);
void x86_shiftrot_clr(code_info *code, uint8_t op_ex, uint8_t dst, uint8_t size);
void x86_shiftrot_clrdisp(code_info *code, uint8_t op_ex, uint8_t base, int32_t disp, uint8_t size);
void bit_rr(code_info *code, uint8_t op2, uint8_t src, uint8_t dst, uint8_t size);
void bit_rrdisp(code_info *code, uint8_t op2, uint8_t src, uint8_t dst_base, int32_t disp, uint8_t size);
void bit_ir(code_info *code, uint8_t op_ex, uint8_t val, uint8_t dst, uint8_t size);
void bit_irdisp(code_info *code, uint8_t op_ex, uint8_t val, uint8_t dst_base, int32_t disp, uint8_t size);

// ---- rotates and shifts ----------------------------------------------------
#define X86_SHIFT_FORMS(name)                                                              \
	void name##_ir(code_info *code, uint8_t val, uint8_t dst, uint8_t size);                \
	void name##_irdisp(code_info *code, uint8_t val, uint8_t base, int32_t disp, uint8_t size); \
	void name##_clr(code_info *code, uint8_t dst, uint8_t size);                            \
	void name##_clrdisp(code_info *code, uint8_t base, int32_t disp, uint8_t size);
X86_SHIFT_FORMS(rol)
X86_SHIFT_FORMS(ror)
X86_SHIFT_FORMS(rcl)
X86_SHIFT_FORMS(rcr)
X86_SHIFT_FORMS(shl)
X86_SHIFT_FORMS(shr)
X86_SHIFT_FORMS(sar)
#undef X86_SHIFT_FORMS

// ---- arithmetic and logic --------------------------------------------------
void add_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size);
void add_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size);
void add_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size);
void add_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size);
void add_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size);
void or_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size);
void or_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size);
void or_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size);
void or_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size);
void or_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size);
void adc_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size);
void adc_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size);
void adc_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size);
void adc_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size);
void adc_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size);
void sbb_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size);
void sbb_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size);
void sbb_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size);
void sbb_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size);
void sbb_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size);
void and_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size);
void and_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size);
void and_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size);
void and_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size);
void and_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size);
void sub_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size);
void sub_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size);
void sub_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size);
void sub_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size);
void sub_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size);
void xor_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size);
void xor_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size);
void xor_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size);
void xor_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size);
void xor_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size);
void cmp_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size);
void cmp_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size);
void cmp_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size);
void cmp_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size);
void cmp_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size);

void test_ir(code_info *code, int32_t val, uint8_t dst, uint8_t size);

// ---- multiply and unary ----------------------------------------------------
void imul_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size);
void imul_irr(code_info *code, int32_t val, uint8_t src, uint8_t dst, uint8_t size);
void not_r(code_info *code, uint8_t dst, uint8_t size);
void not_rdisp(code_info *code, uint8_t base, int32_t disp, uint8_t size);
void neg_r(code_info *code, uint8_t dst, uint8_t size);
void neg_rdisp(code_info *code, uint8_t base, int32_t disp, uint8_t size);
void dec_r(code_info *code, uint8_t dst, uint8_t size);

// ---- moves -----------------------------------------------------------------
void mov_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size);
void mov_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size);
void mov_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t size);
void mov_rrind(code_info *code, uint8_t src, uint8_t base, uint8_t size);
void mov_rindr(code_info *code, uint8_t base, uint8_t dst, uint8_t size);
void mov_rindexr(code_info *code, uint8_t base, uint8_t index, uint8_t scale, uint8_t dst, uint8_t size);
// SZ_Q picks the sign-extended 32-bit form when the value fits it, else the
// 10-byte form; SZ_D is always B8+r with 32 bits (the form that the
// retranslation patch recognises as an address load).
void mov_ir(code_info *code, int64_t val, uint8_t dst, uint8_t size);
void mov_irdisp(code_info *code, int32_t val, uint8_t base, int32_t disp, uint8_t size);
void mov_irind(code_info *code, int32_t val, uint8_t base, uint8_t size);
void movsx_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t src_size, uint8_t size);
void movsx_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t src_size, uint8_t size);
void movzx_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t src_size, uint8_t size);
void movzx_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t src_size, uint8_t size);
void xchg_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size);

// ---- stack (each push adds 8 to stack_off, each pop takes 8 off) ------------
void push_r(code_info *code, uint8_t reg);
void push_rdisp(code_info *code, uint8_t base, int32_t disp);
void pop_r(code_info *code, uint8_t reg);

// ---- set on condition (byte destination) ----------------------------------
void setcc_r(code_info *code, uint8_t cc, uint8_t dst);
void setcc_rind(code_info *code, uint8_t cc, uint8_t dst);
void setcc_rdisp(code_info *code, uint8_t cc, uint8_t dst, int32_t disp);

// ---- bit tests -------------------------------------------------------------
#define X86_BIT_FORMS(name)                                                                    \
	void name##_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t size);                    \
	void name##_rrdisp(code_info *code, uint8_t src, uint8_t base, int32_t disp, uint8_t size); \
	void name##_ir(code_info *code, uint8_t val, uint8_t dst, uint8_t size);                    \
	void name##_irdisp(code_info *code, uint8_t val, uint8_t base, int32_t disp, uint8_t size);
X86_BIT_FORMS(bt)
X86_BIT_FORMS(bts)
X86_BIT_FORMS(btr)
X86_BIT_FORMS(btc)
#undef X86_BIT_FORMS

// ---- control flow ----------------------------------------------------------
// Short form when the 8-bit displacement fits; a 32-bit displacement that
// does not fit is fatal.
void jcc(code_info *code, uint8_t cc, code_ptr target);
void jmp(code_info *code, code_ptr target);
void jmp_r(code_info *code, uint8_t dst);
void jmp_rind(code_info *code, uint8_t dst);
// Unchecked jump for block ends (no room check).
void jmp_nocheck(code_info *code, code_ptr target);
// Forward jumps to a target not known yet: always the 32-bit form, returning
// where its displacement sits; land_ahead points it at the target later.
code_ptr jcc_ahead(code_info *code, uint8_t cc);
code_ptr jmp_ahead(code_info *code);
void     land_ahead(code_ptr disp, code_ptr target);
void call_noalign(code_info *code, code_ptr fun);
// Calls with RSP realigned to 16 bytes around them, from stack_off.
void call(code_info *code, code_ptr fun);
// Bytes `call` moves the stack pointer down by before its call, to align it.
int32_t call_adjust(code_info const *code);
// Only RAX-RDI can be called through here; R8-R15 are refused.
void call_r(code_info *code, uint8_t dst);
// Direct call when in reach, else through RAX; no realignment.
void call_raxfallback(code_info *code, code_ptr fun);
void retn(code_info *code);
void rts(code_info *code);
void loop(code_info *code, code_ptr target);

// ---- SSE (XMM register numbers 0-15) ---------------------------------------
void movdqa_rrind(code_info *code, uint8_t src, uint8_t base);
void pshuflw_rindr(code_info *code, uint8_t base, uint8_t dst, uint8_t order);
void pshuflw_rdispr(code_info *code, uint8_t base, int32_t disp, uint8_t dst, uint8_t order);
void pshuflw_rindexr(code_info *code, uint8_t base, uint8_t index, uint8_t scale, uint8_t dst, uint8_t order);
void pshufhw_rr(code_info *code, uint8_t src, uint8_t dst, uint8_t order);
// Every x86-64 processor has SSE2.
bool cpu_has_sse2();
