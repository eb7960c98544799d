// What the 68000 translators share inside the recompiler: the operand and
// flag model of generated code and the helpers that emit register, operand,
// memory and flag access. Not for use outside cpu/m68k_core*.
// Component: m68k_core (CPU recompilers).
#pragma once
#include <cstddef>
#include <cstdint>

#include "cpu/m68k_core.h"

// Host operand of a prepared 68000 operand.
enum {
	EA_HOST_REG,       // the host register `base`
	EA_HOST_CONTEXT,   // the context slot at `disp` (base is the context register)
	EA_HOST_IMMED,     // the constant `disp`
};
struct host_ea {
	uint8_t kind;
	uint8_t base;
	int32_t disp;
};

// Flag update mask: three bits per flag, X in bits 0-2 up to C in bits 12-14.
// In each group 1 clears the flag, 2 sets it, 4 takes it from the host flags
// of the operation just emitted.
enum {
	X0 = 0x0001, X1 = 0x0002, X = 0x0004,
	N0 = 0x0008, N1 = 0x0010, N = 0x0020,
	Z0 = 0x0040, Z1 = 0x0080, Z = 0x0100,
	V0 = 0x0200, V1 = 0x0400, V = 0x0800,
	C0 = 0x1000, C1 = 0x2000, C = 0x4000,
};
enum { FLAG_X, FLAG_N, FLAG_Z, FLAG_V, FLAG_C };

// Kind of an m68k_impls row.
enum {
	IMPL_NONE,    // no translator yet
	IMPL_INST,    // takes the decoded instruction alone
	IMPL_OPS,     // takes the prepared source and destination
	IMPL_ARITH,   // translate_m68k_arith with the row's flag mask
	IMPL_UNARY,   // translate_m68k_unary with the row's flag mask
};
typedef void (*m68k_inst_fun)(m68k_options *opts, m68kinst *inst);
typedef void (*m68k_ops_fun)(m68k_options *opts, m68kinst *inst, host_ea *src, host_ea *dst);
typedef void (*m68k_mask_fun)(m68k_options *opts, m68kinst *inst, uint32_t mask, host_ea *src,
                              host_ea *dst);
struct m68k_impl {
	uint8_t       kind;       // IMPL_*
	uint16_t      mask;       // flag update mask of IMPL_ARITH and IMPL_UNARY rows
	m68k_inst_fun inst_fun;   // IMPL_INST
	m68k_ops_fun  ops_fun;    // IMPL_OPS
	m68k_mask_fun mask_fun;   // IMPL_ARITH, IMPL_UNARY
};

#define M68K_CTX(field) ((int32_t)offsetof(m68k_context, field))

// The code buffer and the host registers the recompiler names most often.
static inline code_info *code_of(m68k_options *opts)
{
	return &opts->gen.code;
}

static inline uint8_t s1_of(m68k_options const *opts)
{
	return (uint8_t)opts->gen.scratch1;
}

static inline uint8_t s2_of(m68k_options const *opts)
{
	return (uint8_t)opts->gen.scratch2;
}

static inline uint8_t ctx_of(m68k_options const *opts)
{
	return (uint8_t)opts->gen.context_reg;
}

// ---- registers ---------------------------------------------------------------
int32_t dreg_offset(uint8_t reg);
int32_t areg_offset(uint8_t reg);
int32_t reg_offset(m68k_op_info const *op);
int8_t  native_reg(m68k_op_info const *op, m68k_options const *opts);
void    dreg_to_native(m68k_options *opts, uint8_t reg, uint8_t native);
void    areg_to_native(m68k_options *opts, uint8_t reg, uint8_t native);
void    dreg_to_native_sx(m68k_options *opts, uint8_t reg, uint8_t native);
void    areg_to_native_sx(m68k_options *opts, uint8_t reg, uint8_t native);
void    native_to_dreg(m68k_options *opts, uint8_t native, uint8_t reg);
void    native_to_areg(m68k_options *opts, uint8_t native, uint8_t reg);
void    ldi_areg(m68k_options *opts, int32_t value, uint8_t reg);
void    ldi_native(m68k_options *opts, int32_t value, uint8_t native);
void    addi_native(m68k_options *opts, int32_t value, uint8_t native);
void    subi_native(m68k_options *opts, int32_t value, uint8_t native);
void    addi_areg(m68k_options *opts, int32_t value, uint8_t reg);
void    subi_areg(m68k_options *opts, int32_t value, uint8_t reg);
void    add_dreg_native(m68k_options *opts, uint8_t reg, uint8_t native);
void    add_areg_native(m68k_options *opts, uint8_t reg, uint8_t native);
void    push_native(m68k_options *opts, uint8_t native);
void    pop_native(m68k_options *opts, uint8_t native);
void    sign_extend16_native(m68k_options *opts, uint8_t native);
void    swap_ssp_usp(m68k_options *opts);
void    check_user_mode_swap_ssp_usp(m68k_options *opts);

// ---- effective addresses and memory --------------------------------------------
void    calc_areg_displace(m68k_options *opts, m68k_op_info const *op, uint8_t native);
void    calc_index_disp8(m68k_options *opts, m68k_op_info const *op, uint8_t native);
void    calc_areg_index_disp8(m68k_options *opts, m68k_op_info const *op, uint8_t native);
void    m68k_read_size(m68k_options *opts, uint8_t size);
void    m68k_write_size(m68k_options *opts, uint8_t size, bool lowfirst);
void    m68k_save_result(m68kinst const *inst, m68k_options *opts);
// Prepares the source (dst false) or destination operand; returns whether the
// preparation charged time.
bool    translate_m68k_op(m68kinst const *inst, host_ea *ea, m68k_options *opts, bool dst);
// Charges (or, with a negative count, takes back) 68000 cycles.
void    m68k_cycles(m68k_options *opts, int32_t count);

// ---- flags -------------------------------------------------------------------
void    set_flag(m68k_options *opts, uint8_t value, uint8_t flag);
void    set_flag_cond(m68k_options *opts, uint8_t cond, uint8_t flag);
void    check_flag(m68k_options *opts, uint8_t flag);
void    flag_to_reg(m68k_options *opts, uint8_t flag, uint8_t reg);
void    flag_to_flag(m68k_options *opts, uint8_t from, uint8_t to);
void    flag_to_carry(m68k_options *opts, uint8_t flag);
void    or_flag_to_reg(m68k_options *opts, uint8_t flag, uint8_t reg);
void    xor_flag_to_reg(m68k_options *opts, uint8_t flag, uint8_t reg);
void    xor_flag(m68k_options *opts, uint8_t value, uint8_t flag);
void    cmp_flags(m68k_options *opts, uint8_t flag1, uint8_t flag2);
void    update_flags(m68k_options *opts, uint32_t mask);
void    set_all_flags(m68k_options *opts, uint8_t value);
// Emits the test of a 68000 condition; returns the host condition under which
// it holds.
uint8_t m68k_eval_cond(m68k_options *opts, uint8_t cond);
void    m68k_trap_if_not_supervisor(m68k_options *opts, m68kinst const *inst);

// ---- host operations on prepared operands --------------------------------------
// One x86 operation on (source, destination) in every operand form.
struct x86_op_forms {
	void (*rr)(code_info *, uint8_t, uint8_t, uint8_t);
	void (*ir)(code_info *, int32_t, uint8_t, uint8_t);
	void (*irdisp)(code_info *, int32_t, uint8_t, int32_t, uint8_t);
	void (*rrdisp)(code_info *, uint8_t, uint8_t, int32_t, uint8_t);
	void (*rdispr)(code_info *, uint8_t, int32_t, uint8_t, uint8_t);
};
void    op_ea(m68k_options *opts, x86_op_forms const *op, host_ea const *src, host_ea const *dst,
              uint8_t size);

extern m68k_impl const m68k_impls[OP68_COUNT];
