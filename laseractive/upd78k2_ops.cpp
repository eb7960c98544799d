// The uPD78K/II instruction handlers and the seventeen dispatch tables:
// decoding, interrupt control, register banks, transfers, branches, calls,
// returns and the stack here; the arithmetic, shift, memory-form and bit
// families come from their own headers. Component: upd78k2.
//
// How handlers are made: every field the opcode bytes carry (register, pair,
// condition, page, vector slot) is a template parameter of one function
// template per instruction family, and the tables are built at compile time
// by instantiating each family for the cells its encoding covers (see the
// *_map records at the end). No build-time generator exists; the SH-2 core
// makes its handlers the same way. A cell no family claims holds
// `unimplemented`, which stops the program: that includes PUSH PSW / POP PSW
// (0x49, 0x48), which this core leaves out.
#include <array>
#include <utility>

#include "core/util.h"
#include "laseractive/upd78k2.h"
#include "laseractive/upd78k2_access.h"
#include "laseractive/upd78k2_arith.h"
#include "laseractive/upd78k2_bits.h"
#include "laseractive/upd78k2_memforms.h"

typedef upd78k2_context ctx;

// ---- handlers of no family -----------------------------------------------------

static void nop(ctx *c, uint32_t)
{
	upd_charge(c, 2);
}

static void unimplemented(ctx *c, uint32_t)
{
	fatal_error("Unimplemented instruction: %X, pc=%X\n", c->mem_data, c->pc);
}

// One prefix handler per second-byte table; they differ only in the table.
template <std::array<upd78k2_handler, 256> const *Table>
static void prefix(ctx *c, uint32_t target)
{
	uint8_t opcode = upd_fetch_opcode(c);
	(*Table)[opcode](c, target);
}

// ---- stack -------------------------------------------------------------------

// High byte first at SP - 1, low byte at SP - 2: a little-endian word at SP.
static void push_word(ctx *c, uint16_t value)
{
	c->sp = (uint16_t)(c->sp - 1);
	upd_write(c, c->sp, (uint8_t)(value >> 8));
	c->sp = (uint16_t)(c->sp - 1);
	upd_write(c, c->sp, (uint8_t)value);
}

static uint16_t pop_word(ctx *c)
{
	uint8_t low = upd_read(c, c->sp);
	c->sp = (uint16_t)(c->sp + 1);
	uint8_t high = upd_read(c, c->sp);
	c->sp = (uint16_t)(c->sp + 1);
	return (uint16_t)(low | high << 8);
}

// ---- interrupt control and banks -------------------------------------------------

// A request already acceptable waits for the instruction after EI.
static void ei(ctx *c, uint32_t target)
{
	c->ie = 1;
	upd78k2_sync_cycle(c, target);
	if (c->cycles >= c->int_cycle) {
		c->int_cycle = c->cycles + 1;
	}
}

static void di(ctx *c, uint32_t target)
{
	c->ie = 0;
	upd78k2_sync_cycle(c, target);
}

// Restoring the pushed PSW is the only way the routine's priority level ends.
static void reti(ctx *c, uint32_t target)
{
	c->pc = pop_word(c);
	uint8_t psw = upd_read(c, c->sp);
	c->sp = (uint16_t)(c->sp + 1);
	upd78k2_set_psw(c, psw);
	upd78k2_sync_cycle(c, target);
	upd_charge(c, 18);
}

template <int N>
static void sel(ctx *c, uint32_t)
{
	upd78k2_switch_bank(c, N);
}

// ---- short-direct, SFR and absolute transfers ----------------------------------

static void mov_a_saddr(ctx *c, uint32_t)
{
	c->regs[UPD_A] = upd_read(c, upd_saddr(upd_fetch(c)));
}

static void mov_saddr_a(ctx *c, uint32_t)
{
	upd_write(c, upd_saddr(upd_fetch(c)), c->regs[UPD_A]);
}

static void movw_ax_saddr(ctx *c, uint32_t)
{
	uint8_t offset = upd_fetch(c);
	c->regs[UPD_X] = upd_read(c, upd_saddr(offset));
	c->regs[UPD_A] = upd_read(c, upd_saddr((uint8_t)(offset + 1)));
}

static void movw_saddr_ax(ctx *c, uint32_t)
{
	uint8_t offset = upd_fetch(c);
	upd_write(c, upd_saddr(offset), c->regs[UPD_X]);
	upd_write(c, upd_saddr((uint8_t)(offset + 1)), c->regs[UPD_A]);
}

static void mov_saddr_immed(ctx *c, uint32_t)
{
	uint8_t offset = upd_fetch(c);
	upd_write(c, upd_saddr(offset), upd_fetch(c));
}

// Each byte is written right after its fetch.
static void movw_sadrp_word(ctx *c, uint32_t)
{
	uint8_t offset = upd_fetch(c);
	upd_write(c, upd_saddr(offset), upd_fetch(c));
	upd_write(c, upd_saddr((uint8_t)(offset + 1)), upd_fetch(c));
}

static void mov_saddr_saddr(ctx *c, uint32_t)
{
	uint8_t source = upd_fetch(c);
	uint8_t value = upd_read(c, upd_saddr(source));
	upd_write(c, upd_saddr(upd_fetch(c)), value);
}

static void xch_saddr_saddr(ctx *c, uint32_t)
{
	uint8_t first = upd_fetch(c);
	uint8_t second = upd_fetch(c);
	uint8_t v = upd_read(c, upd_saddr(second));
	uint8_t w = upd_read(c, upd_saddr(first));
	upd_write(c, upd_saddr(second), w);
	upd_write(c, upd_saddr(first), v);
}

static void mov_a_sfr(ctx *c, uint32_t)
{
	c->regs[UPD_A] = upd_read(c, 0xFF00u + upd_fetch(c));
}

static void mov_sfr_a(ctx *c, uint32_t)
{
	upd_write(c, 0xFF00u + upd_fetch(c), c->regs[UPD_A]);
}

// sfrp 0xFC is SP, taken whole without a memory access.
static void movw_ax_sfr(ctx *c, uint32_t)
{
	uint8_t n = upd_fetch(c);
	if (n == 0xFC) {
		upd_set_pair(c, 0, c->sp);
		return;
	}
	c->regs[UPD_X] = upd_read(c, 0xFF00u + n);
	c->regs[UPD_A] = upd_read(c, 0xFF00u + (uint8_t)(n + 1));
}

static void movw_sfr_ax(ctx *c, uint32_t)
{
	uint8_t n = upd_fetch(c);
	if (n == 0xFC) {
		c->sp = upd_pair(c, 0);
		return;
	}
	upd_write(c, 0xFF00u + n, c->regs[UPD_X]);
	upd_write(c, 0xFF00u + (uint8_t)(n + 1), c->regs[UPD_A]);
}

static void movw_sfrp_immed(ctx *c, uint32_t)
{
	uint8_t n = upd_fetch(c);
	if (n == 0xFC) {
		c->sp = upd_fetch_word(c);
		return;
	}
	upd_write(c, 0xFF00u + n, upd_fetch(c));
	upd_write(c, 0xFF00u + (uint8_t)(n + 1), upd_fetch(c));
}

// sfr 0xFE is the PSW: a change of IE or ISP counts from the next boundary.
static void mov_sfr_immed(ctx *c, uint32_t target)
{
	uint8_t n = upd_fetch(c);
	uint8_t value = upd_fetch(c);
	if (n == 0xFE) {
		upd78k2_set_psw(c, value);
		upd78k2_sync_cycle(c, target);
		return;
	}
	upd_write(c, 0xFF00u + n, value);
}

// The protected form: the first byte must be the complement of the second.
static void mov_stbc_immed(ctx *c, uint32_t)
{
	uint8_t check = upd_fetch(c);
	uint8_t value = upd_fetch(c);
	if (check == (uint8_t)~value) {
		c->stbc = value;
	}
}

static void mov_a_abs(ctx *c, uint32_t)
{
	c->regs[UPD_A] = upd_read(c, upd_fetch_word(c));
}

static void mov_abs_a(ctx *c, uint32_t)
{
	upd_write(c, upd_fetch_word(c), c->regs[UPD_A]);
}

// ---- register transfers ----------------------------------------------------------

template <int D, int S>
static void mov_r_r(ctx *c, uint32_t)
{
	c->regs[D] = c->regs[S];
}

template <int D, int S>
static void movw_rp_rp(ctx *c, uint32_t)
{
	upd_set_pair(c, D, upd_pair(c, S));
}

template <int D, int S>
static void xch_r_r(ctx *c, uint32_t)
{
	uint8_t value = c->regs[D];
	c->regs[D] = c->regs[S];
	c->regs[S] = value;
}

template <int R>
static void mov_r_immed(ctx *c, uint32_t)
{
	c->regs[R] = upd_fetch(c);
}

// The low byte is stored before the high byte is fetched: run from beside the
// register window, the second fetch can read the register just written.
template <int P>
static void movw_rp_immed(ctx *c, uint32_t)
{
	c->regs[2 * P] = upd_fetch(c);
	c->regs[2 * P + 1] = upd_fetch(c);
}

// ---- branches, calls, returns, stack ---------------------------------------------

// F selects the flag (0 Z, 1 CY), S the state that takes the branch.
template <int F, int S>
static void bcc(ctx *c, uint32_t)
{
	uint8_t displacement = upd_fetch(c);
	int flag = F ? c->flags >> 7 : c->zero != 0;
	if (flag == S) {
		upd_branch(c, displacement);
		upd_charge(c, 6);
	}
}

static void br_rel(ctx *c, uint32_t)
{
	upd_branch(c, upd_fetch(c));
	upd_charge(c, 6);
}

static void br_abs(ctx *c, uint32_t)
{
	c->pc = upd_fetch_word(c);
	upd_charge(c, 4);
}

template <int P>
static void br_rp(ctx *c, uint32_t)
{
	c->pc = upd_pair(c, P);
	upd_charge(c, 8);
}

// R 0 is C, 1 is B; same cost taken or not.
template <int R>
static void dbnz_r(ctx *c, uint32_t)
{
	uint8_t displacement = upd_fetch(c);
	if (--c->regs[UPD_C + R]) {
		upd_branch(c, displacement);
	}
}

static void call_long(ctx *c, uint32_t)
{
	uint16_t target = upd_fetch_word(c);
	push_word(c, c->pc);
	c->pc = target;
	upd_charge(c, 12);
}

template <int A>
static void call_short(ctx *c, uint32_t)
{
	uint8_t low = upd_fetch(c);
	push_word(c, c->pc);
	c->pc = (uint16_t)(0x0800 + 256 * A + low);
	upd_charge(c, 12);
}

template <int T>
static void call_table(ctx *c, uint32_t)
{
	uint8_t low = upd_read(c, 0x40 + 2 * T);
	uint16_t target = (uint16_t)(low | upd_read(c, 0x41 + 2 * T) << 8);
	push_word(c, c->pc);
	c->pc = target;
	upd_charge(c, 18);
}

// The pair is read after the push, so a stack inside the live bank hands the
// pushed bytes to PC.
template <int P>
static void call_rp(ctx *c, uint32_t)
{
	push_word(c, c->pc);
	c->pc = upd_pair(c, P);
	upd_charge(c, 14);
}

static void ret(ctx *c, uint32_t)
{
	c->pc = pop_word(c);
	upd_charge(c, 12);
}

template <int P>
static void push_rp(ctx *c, uint32_t)
{
	push_word(c, upd_pair(c, P));
}

template <int P>
static void pop_rp(ctx *c, uint32_t)
{
	upd_set_pair(c, P, pop_word(c));
}

static void push_sfr(ctx *c, uint32_t)
{
	uint8_t value = upd_read(c, 0xFF00u + upd_fetch(c));
	c->sp = (uint16_t)(c->sp - 1);
	upd_write(c, c->sp, value);
}

static void pop_sfr(ctx *c, uint32_t)
{
	uint8_t n = upd_fetch(c);
	uint8_t value = upd_read(c, c->sp);
	c->sp = (uint16_t)(c->sp + 1);
	upd_write(c, 0xFF00u + n, value);
}

// ---- dispatch tables -------------------------------------------------------------

// Each *_map gives, for an opcode byte known at compile time, the handler of
// its cell; make_table instantiates it for all 256 bytes.
typedef std::array<upd78k2_handler, 256> table;

template <typename Map, size_t... Op>
static constexpr table make_table(std::index_sequence<Op...>)
{
	return {{Map::template cell<Op>()...}};
}

template <typename Map>
static constexpr table build()
{
	return make_table<Map>(std::make_index_sequence<256>());
}

// The three register-indirect, indexed and based tables share one layout (X:
// 0 plain with the page from PM6, 1 the expansion twin with the page from
// P6). Bit 7 clear: the mode in bits 6-4 (register indirect, 0-5) or 5-4
// (indexed 0-3, based 0-2); bit 3 set selects ALU op bits 2-0, bits 3-0 clear
// MOV A,mem. Bit 7 set with bits 3-0 clear: MOV mem,A.
template <int Family, int X>
struct memform_map {
	static constexpr int modes = Family == MODE_BASED ? 3 : Family == MODE_INDEXED ? 4 : 6;
	template <unsigned Op> static constexpr upd78k2_handler cell()
	{
		constexpr unsigned field = (Op >> 4) & 7;
		constexpr int M = Family + (int)field;
		if constexpr ((int)field >= modes) return unimplemented;
		else if constexpr (!(Op & 0x80) && (Op & 0x08)) return alu_mem<Op & 7, M, X>;
		else if constexpr (!(Op & 0x80) && (Op & 0x0F) == 0) return mov_a_mem<M, X>;
		else if constexpr ((Op & 0x0F) == 0) return mov_mem_a<M, X>;
		else return unimplemented;
	}
};

// Bits 7-4 the operation, bit 3 the operand kind, bits 2-0 the bit.
struct sfrbit_map {
	template <unsigned Op> static constexpr upd78k2_handler cell()
	{
		constexpr int S = (Op >> 3) & 1;
		constexpr int B = Op & 7;
		constexpr unsigned row = Op >> 4;
		if constexpr (row == 0x0) return bit_to_cy<CY_MOV1, S, B, 0>;
		else if constexpr (row == 0x1) return bit_change<BIT_MOV1_FROM_CY, S, B>;
		else if constexpr (row == 0x2 || row == 0x3) return bit_to_cy<CY_AND1, S, B, row & 1>;
		else if constexpr (row == 0x4 || row == 0x5) return bit_to_cy<CY_OR1, S, B, row & 1>;
		else if constexpr (row == 0x6) return bit_to_cy<CY_XOR1, S, B, 0>;
		else if constexpr (row == 0x7) return bit_change<BIT_NOT1, S, B>;
		else if constexpr (row == 0x8 && S) return bit_change<BIT_SET1, 1, B>;
		else if constexpr (row == 0x9 && S) return bit_change<BIT_CLR1, 1, B>;
		else if constexpr (row == 0xA) return bit_branch_mem<BIT_BF, S, B>;
		else if constexpr (row == 0xB && S) return bit_branch_mem<BIT_BT, 1, B>;
		else if constexpr (row == 0xD) return bit_branch_mem<BIT_BTCLR, S, B>;
		else return unimplemented;
	}
};

// PSW bits behind 0x02: BF, BT, BTCLR rows with bit 3 clear.
struct bit1_map {
	template <unsigned Op> static constexpr upd78k2_handler cell()
	{
		constexpr int B = Op & 7;
		if constexpr ((Op & 0xF8) == 0xA0) return bit_branch_psw<BIT_BF, B>;
		else if constexpr ((Op & 0xF8) == 0xB0) return bit_branch_psw<BIT_BT, B>;
		else if constexpr ((Op & 0xF8) == 0xD0) return bit_branch_psw<BIT_BTCLR, B>;
		else return unimplemented;
	}
};

// X (bit 3 clear) and A (bit 3 set) behind 0x03.
struct bit2_map {
	template <unsigned Op> static constexpr upd78k2_handler cell()
	{
		constexpr int R = (Op >> 3) & 1;
		constexpr int B = Op & 7;
		if constexpr ((Op & 0xF0) == 0xA0) return bit_branch_r<BIT_BF, R, B>;
		else if constexpr ((Op & 0xF0) == 0xB0) return bit_branch_r<BIT_BT, R, B>;
		else if constexpr ((Op & 0xF0) == 0xD0) return bit_branch_r<BIT_BTCLR, R, B>;
		else return unimplemented;
	}
};

// Bits 7-6 the operation, 5-3 the count, 2-0 the register; every cell filled.
template <int L>
struct shift_map {
	template <unsigned Op> static constexpr upd78k2_handler cell()
	{
		return shift<L, (Op >> 6) & 3, (Op >> 3) & 7, Op & 7>;
	}
};

static constexpr table impl_alt_base = build<memform_map<MODE_BASED, 1>>();
static constexpr table impl_alt_indexed = build<memform_map<MODE_INDEXED, 1>>();
static constexpr table impl_alt_regind = build<memform_map<0, 1>>();
static constexpr table impl_base = build<memform_map<MODE_BASED, 0>>();
static constexpr table impl_indexed = build<memform_map<MODE_INDEXED, 0>>();
static constexpr table impl_regind = build<memform_map<0, 0>>();
static constexpr table impl_bit1 = build<bit1_map>();
static constexpr table impl_bit2 = build<bit2_map>();
static constexpr table impl_sfrbit = build<sfrbit_map>();
static constexpr table impl_shr = build<shift_map<0>>();
static constexpr table impl_shl = build<shift_map<1>>();

struct sfr_map {
	template <unsigned Op> static constexpr upd78k2_handler cell()
	{
		if constexpr (Op == 0x06) return prefix<&impl_alt_base>;
		else if constexpr (Op == 0x0A) return prefix<&impl_alt_indexed>;
		else if constexpr (Op == 0x16) return prefix<&impl_alt_regind>;
		else if constexpr (Op >= 0x1D && Op <= 0x1F) return alu_ax_sfr<Op - 0x1C>;
		else return unimplemented;
	}
};

struct muldiv_map {
	template <unsigned Op> static constexpr upd78k2_handler cell()
	{
		if constexpr ((Op & 0xF9) == 0x48) return br_rp<(Op >> 1) & 3>;      // 0x48-0x4E even
		else if constexpr ((Op & 0xF9) == 0x58) return call_rp<(Op >> 1) & 3>; // 0x58-0x5E even
		else if constexpr ((Op & 0xFC) == 0xA8) return sel<Op & 3>;
		else if constexpr ((Op & 0xF8) == 0x08) return mulu<Op & 7>;
		else if constexpr ((Op & 0xF8) == 0x18) return divuw<Op & 7>;
		else if constexpr (Op == 0xC8 || Op == 0xC9) return incdec_sp<Op & 1>;
		else if constexpr (Op == 0xE2 || Op == 0xE3) return movw_ax_mem<2 + (Op & 1)>;
		else if constexpr (Op == 0xE6 || Op == 0xE7) return movw_mem_ax<2 + (Op & 1)>;
		else return unimplemented;
	}
};

struct spmov_map {
	template <unsigned Op> static constexpr upd78k2_handler cell()
	{
		if constexpr (Op == 0xC0) return mov_stbc_immed;
		else if constexpr (Op == 0xF0) return mov_a_abs;
		else if constexpr (Op == 0xF1) return mov_abs_a;
		else return unimplemented;
	}
};

// MOV r,r' at 16r + r'; MOVW rp,rp' at 0x08 + 32rp + 2rp'.
struct mov_reg_map {
	template <unsigned Op> static constexpr upd78k2_handler cell()
	{
		if constexpr ((Op & 0x88) == 0x00) return mov_r_r<(Op >> 4) & 7, Op & 7>;
		else if constexpr ((Op & 0x99) == 0x08) return movw_rp_rp<(Op >> 5) & 3, (Op >> 1) & 3>;
		else return unimplemented;
	}
};

struct xch_reg_map {
	template <unsigned Op> static constexpr upd78k2_handler cell()
	{
		if constexpr ((Op & 0x88) == 0x00) return xch_r_r<(Op >> 4) & 7, Op & 7>;
		else return unimplemented;
	}
};

static constexpr table impl_sfr = build<sfr_map>();
static constexpr table impl_muldiv = build<muldiv_map>();
static constexpr table impl_spmov = build<spmov_map>();
static constexpr table impl_mov_reg = build<mov_reg_map>();
static constexpr table impl_xch_reg = build<xch_reg_map>();

struct main_map {
	template <unsigned Op> static constexpr upd78k2_handler cell()
	{
		if constexpr (Op == 0x00) return nop;
		else if constexpr (Op == 0x01) return prefix<&impl_sfr>;
		else if constexpr (Op == 0x02) return prefix<&impl_bit1>;
		else if constexpr (Op == 0x03) return prefix<&impl_bit2>;
		else if constexpr (Op == 0x05) return prefix<&impl_muldiv>;
		else if constexpr (Op == 0x06) return prefix<&impl_base>;
		else if constexpr (Op == 0x08) return prefix<&impl_sfrbit>;
		else if constexpr (Op == 0x09) return prefix<&impl_spmov>;
		else if constexpr (Op == 0x0A) return prefix<&impl_indexed>;
		else if constexpr (Op == 0x0B) return movw_sfrp_immed;
		else if constexpr (Op == 0x0C) return movw_sadrp_word;
		else if constexpr (Op == 0x0E || Op == 0x0F) return adjust_bcd<Op & 1>;
		else if constexpr (Op == 0x10) return mov_a_sfr;
		else if constexpr (Op == 0x11) return movw_ax_sfr;
		else if constexpr (Op == 0x12) return mov_sfr_a;
		else if constexpr (Op == 0x13) return movw_sfr_ax;
		else if constexpr (Op == 0x14) return br_rel;
		else if constexpr (Op == 0x16) return prefix<&impl_regind>;
		else if constexpr (Op == 0x1A) return movw_saddr_ax;
		else if constexpr (Op == 0x1C) return movw_ax_saddr;
		else if constexpr (Op >= 0x1D && Op <= 0x1F) return alu_ax_saddr<Op - 0x1C>;
		else if constexpr (Op == 0x20) return mov_a_saddr;
		else if constexpr (Op == 0x22) return mov_saddr_a;
		else if constexpr (Op == 0x24) return prefix<&impl_mov_reg>;
		else if constexpr (Op == 0x25) return prefix<&impl_xch_reg>;
		else if constexpr (Op == 0x26 || Op == 0x27) return incdec_saddr<Op & 1>;
		else if constexpr (Op == 0x28) return call_long;
		else if constexpr (Op == 0x29) return push_sfr;
		else if constexpr (Op == 0x2B) return mov_sfr_immed;
		else if constexpr (Op == 0x2C) return br_abs;
		else if constexpr (Op >= 0x2D && Op <= 0x2F) return alu_ax_immed<Op - 0x2C>;
		else if constexpr (Op == 0x30) return prefix<&impl_shr>;
		else if constexpr (Op == 0x31) return prefix<&impl_shl>;
		else if constexpr (Op == 0x32 || Op == 0x33) return dbnz_r<Op & 1>;
		else if constexpr ((Op & 0xFC) == 0x34) return pop_rp<Op & 3>;
		else if constexpr (Op == 0x38) return mov_saddr_saddr;
		else if constexpr (Op == 0x39) return xch_saddr_saddr;
		else if constexpr (Op == 0x3A) return mov_saddr_immed;
		else if constexpr ((Op & 0xFC) == 0x3C) return push_rp<Op & 3>;
		else if constexpr (Op >= 0x40 && Op <= 0x42) return cy_op<Op & 3>;
		else if constexpr (Op == 0x43) return pop_sfr;
		else if constexpr ((Op & 0xF4) == 0x44) return incdec_rp<(Op >> 3) & 1, Op & 3>;   // 0x44-0x47, 0x4C-0x4F
		else if constexpr (Op == 0x4A) return di;
		else if constexpr (Op == 0x4B) return ei;
		else if constexpr (Op == 0x56) return ret;
		else if constexpr (Op == 0x57) return reti;
		else if constexpr (Op >= 0x50 && Op <= 0x55) return mov_mem_a<Op & 7, 0>;
		else if constexpr (Op >= 0x58 && Op <= 0x5D) return mov_a_mem<Op & 7, 0>;
		else if constexpr ((Op & 0xF9) == 0x60) return movw_rp_immed<(Op >> 1) & 3>;
		else if constexpr ((Op & 0xF8) == 0x68) return alu_saddr_immed<Op & 7>;
		else if constexpr ((Op & 0xF8) == 0x70) return bit_branch_mem<BIT_BT, 0, Op & 7>;
		else if constexpr ((Op & 0xF8) == 0x78) return alu_saddr_saddr<Op & 7>;
		else if constexpr ((Op & 0xFC) == 0x80) return bcc<(Op >> 1) & 1, Op & 1>;
		else if constexpr ((Op & 0xF8) == 0x88) return alu_r_r<Op & 7>;
		else if constexpr ((Op & 0xF8) == 0x90) return call_short<Op & 7>;
		else if constexpr ((Op & 0xF8) == 0x98) return alu_a_saddr<Op & 7>;
		else if constexpr ((Op & 0xF8) == 0xA0) return bit_change<BIT_CLR1, 0, Op & 7>;
		else if constexpr ((Op & 0xF8) == 0xA8) return alu_immed<Op & 7>;
		else if constexpr ((Op & 0xF8) == 0xB0) return bit_change<BIT_SET1, 0, Op & 7>;
		else if constexpr ((Op & 0xF8) == 0xB8) return mov_r_immed<Op & 7>;
		else if constexpr ((Op & 0xF8) == 0xC0) return incdec_r<0, Op & 7>;
		else if constexpr ((Op & 0xF8) == 0xC8) return incdec_r<1, Op & 7>;
		else if constexpr ((Op & 0xF8) == 0xD0) return mov_r_r<UPD_A, Op & 7>;
		else if constexpr ((Op & 0xF8) == 0xD8) return xch_r_r<UPD_A, Op & 7>;
		else if constexpr ((Op & 0xE0) == 0xE0) return call_table<Op & 0x1F>;
		else return unimplemented;
	}
};

table const impl_main = build<main_map>();
