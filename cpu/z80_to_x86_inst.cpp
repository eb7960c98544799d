// Z80 instruction translation: one decoded instruction into x86-64 code with
// its register, memory and flag effects (undocumented bits 3 and 5 included),
// cycle charges, block instructions, HALT, EI/DI and I/O.
// Component: z80 (CPU recompilers).
#include <cstdio>

#include "core/util.h"
#include "cpu/z80_to_x86.h"

#define CTX_OFF(field) ((int32_t)offsetof(z80_context, field))

namespace {

// What one translation works with.
struct zt {
	z80_options   *opts;
	code_info     *code;
	z80_context   *context;
	z80inst const *inst;
	uint16_t       address;
	bool           interp;
	code_ptr       start;  // first byte of the instruction's code (loops return here)
	code_ptr       body;   // past the opcode fetches' charges (prefixed block repeats go on there)
	uint32_t       credit; // interpreter: cycles its operand fetches charged already
};

// DAA result per (A, C, H, N): A in bits 0-7, F (N excluded) in bits 8-15.
uint32_t daa_table[2048];
bool     daa_ready;

void build_daa_table()
{
	for (uint32_t i = 0; i < 2048; i++) {
		uint8_t a = i & 0xFF;
		bool c = i >> 8 & 1, h = i >> 9 & 1, n = i >> 10 & 1;
		uint8_t corr = 0;
		bool low = (a & 0x0F) > 9;
		if (low || h) {
			corr |= 0x06;
		}
		bool new_c = c;
		if (c || a > (low ? 0x8F : 0x99)) {
			corr |= 0x60;
			new_c = true;
		}
		uint8_t r = n ? (uint8_t)(a - corr) : (uint8_t)(a + corr);
		uint8_t f = (uint8_t)((r & 0x80) | (r ? 0 : 0x40) | (r & 0x28) | ((a ^ corr ^ r) & 0x10) | (new_c ? 1 : 0));
		uint8_t bits = r;
		bits ^= bits >> 4;
		bits ^= bits >> 2;
		bits ^= bits >> 1;
		if (!(bits & 1)) {
			f |= 0x04;
		}
		daa_table[i] = r | (uint32_t)f << 8;
	}
	daa_ready = true;
}

int32_t zf_off(int flag)
{
	return CTX_OFF(flags) + flag;
}

int32_t zr_off(uint8_t reg)
{
	switch (reg) {
	case Z80_BC: return CTX_OFF(regs) + Z80_C;
	case Z80_DE: return CTX_OFF(regs) + Z80_E;
	case Z80_HL: return CTX_OFF(regs) + Z80_L;
	case Z80_IX: return CTX_OFF(regs) + Z80_IXL;
	case Z80_IY: return CTX_OFF(regs) + Z80_IYL;
	case Z80_SP: return CTX_OFF(sp);
	default:     return CTX_OFF(regs) + reg;
	}
}

int32_t zar_off(uint8_t reg)
{
	return zr_off(reg) - CTX_OFF(regs) + CTX_OFF(alt_regs);
}

bool is_pair(uint8_t reg)
{
	return reg >= Z80_BC && reg <= Z80_IY;
}

// An interpreter snippet fetched its operand bytes through the bus before
// the body, each at the bus's cost; the body's first charges, which count
// those fetches, give them back so that the total stays the hardware's.
void cyc(zt *t, uint32_t n)
{
	uint32_t paid = n < t->credit ? n : t->credit;
	t->credit -= paid;
	n -= paid;
	if (n) {
		cycles(&t->opts->gen, n);
	}
}

// Z80 register -> host register, zero-extended to 32 bits.
void ld8(zt *t, uint8_t reg, uint8_t host)
{
	if (reg == Z80_R) {
		mov_rr(t->code, RBX, R11, SZ_D);
		and_ir(t->code, 0x7F, R11, SZ_D);
		movzx_rdispr(t->code, RSI, CTX_OFF(regs) + Z80_R, host, SZ_B, SZ_D);
		or_rr(t->code, R11, host, SZ_D);
		return;
	}
	movzx_rdispr(t->code, RSI, zr_off(reg), host, SZ_B, SZ_D);
}

void st8(zt *t, uint8_t host, uint8_t reg)
{
	if (reg == Z80_R) {
		// The counter takes the whole value; the context keeps bit 7.
		mov_rr(t->code, host, RBX, SZ_D);
		mov_rr(t->code, host, R11, SZ_D);
		and_ir(t->code, 0x80, R11, SZ_D);
		mov_rrdisp(t->code, R11, RSI, CTX_OFF(regs) + Z80_R, SZ_B);
		return;
	}
	mov_rrdisp(t->code, host, RSI, zr_off(reg), SZ_B);
}

void ld16(zt *t, uint8_t reg, uint8_t host)
{
	movzx_rdispr(t->code, RSI, zr_off(reg), host, SZ_W, SZ_D);
}

void st16(zt *t, uint8_t host, uint8_t reg)
{
	mov_rrdisp(t->code, host, RSI, zr_off(reg), SZ_W);
}

// The instruction's 16-bit immediate into a host register: baked into the
// code, or for the interpreter's shared snippets from the bytes it fetched.
void imm16(zt *t, uint8_t host)
{
	if (t->interp) {
		movzx_rdispr(t->code, RSI, CTX_OFF(interp_imm), host, SZ_W, SZ_D);
	} else {
		mov_ir(t->code, t->inst->immed, host, SZ_D);
	}
}

// Its byte immediate, zero-extended.
void imm8(zt *t, uint8_t host)
{
	if (t->interp) {
		movzx_rdispr(t->code, RSI, CTX_OFF(interp_imm), host, SZ_B, SZ_D);
	} else {
		mov_ir(t->code, t->inst->immed & 0xFF, host, SZ_D);
	}
}

void fset(zt *t, uint8_t cc, int flag)
{
	setcc_rdisp(t->code, cc, RSI, zf_off(flag));
}

void fimm(zt *t, int flag, uint8_t value)
{
	mov_irdisp(t->code, value, RSI, zf_off(flag), SZ_B);
}

void fst(zt *t, uint8_t host, int flag)
{
	mov_rrdisp(t->code, host, RSI, zf_off(flag), SZ_B);
}

// H = bit `bit` of (a XOR b XOR r); tmp is clobbered.
void half_carry(zt *t, uint8_t a, uint8_t b, uint8_t r, uint8_t tmp, uint8_t bit)
{
	mov_rr(t->code, a, tmp, SZ_D);
	xor_rr(t->code, b, tmp, SZ_D);
	xor_rr(t->code, r, tmp, SZ_D);
	shr_ir(t->code, bit, tmp, SZ_D);
	and_ir(t->code, 1, tmp, SZ_D);
	fst(t, tmp, ZF_H);
}

void carry_in(zt *t)
{
	bt_irdisp(t->code, 0, RSI, zf_off(ZF_C), SZ_D);
}

// Z, S and P/V (parity) of a byte result.
void szp(zt *t, uint8_t host)
{
	or_rr(t->code, host, host, SZ_B);
	fset(t, CC_Z, ZF_Z);
	fset(t, CC_S, ZF_S);
	fset(t, CC_P, ZF_PV);
}

// Address of the memory operand into a host register (32-bit, may exceed
// 16 bits before the access routine masks it only for IX/IY forms).
void mem_addr(zt *t, uint8_t dst)
{
	z80inst const *inst = t->inst;
	switch (inst->addr_mode & Z80_MODE_MASK) {
	case Z80_MODE_REG_IND:
		ld16(t, inst->ea_reg, dst);
		break;
	case Z80_MODE_IMM_IND:
		imm16(t, dst);
		break;
	case Z80_MODE_IX_DISP:
	case Z80_MODE_IY_DISP:
		ld16(t, (inst->addr_mode & Z80_MODE_MASK) == Z80_MODE_IX_DISP ? Z80_IX : Z80_IY, dst);
		if (t->interp) {
			// RCX: no caller keeps a value there across the address.
			movsx_rdispr(t->code, RSI, CTX_OFF(interp_disp), RCX, SZ_B, SZ_D);
			add_rr(t->code, RCX, dst, SZ_D);
		} else {
			add_ir(t->code, (int8_t)inst->ea_reg, dst, SZ_D);
		}
		and_ir(t->code, 0xFFFF, dst, SZ_D);
		break;
	default:
		fatal_error("Unrecognized Z80 addressing mode %d\n", inst->addr_mode & Z80_MODE_MASK);
	}
}

bool indexed(z80inst const *inst)
{
	uint8_t mode = inst->addr_mode & Z80_MODE_MASK;
	return mode == Z80_MODE_IX_DISP || mode == Z80_MODE_IY_DISP;
}

bool is_memory(z80inst const *inst)
{
	uint8_t mode = inst->addr_mode & Z80_MODE_MASK;
	return mode == Z80_MODE_REG_IND || mode == Z80_MODE_IMM_IND || indexed(inst);
}

// Byte read at R13 -> R13 (zero-extended).
void read8(zt *t)
{
	call(t->code, t->opts->mem_read_8);
	movzx_rr(t->code, R13, R13, SZ_B, SZ_D);
}

// Byte write of R13 at R14.
void write8(zt *t)
{
	call(t->code, t->opts->mem_write_8);
}

// Read half of a read-modify-write of the memory operand: its address into
// R12 (and scratch1_save), its byte into R13, then the cycle of the modify step.
void rmw_read(zt *t)
{
	mem_addr(t, R12);
	mov_rrdisp(t->code, R12, RSI, CTX_OFF(scratch1_save), SZ_W);
	mov_rr(t->code, R12, R13, SZ_D);
	read8(t);
	cyc(t, 1);
}

// Write half: the byte in R13 back at the address in R12.
void rmw_write(zt *t)
{
	mov_rr(t->code, R12, R14, SZ_D);
	write8(t);
}

// Compares the condition's flag byte with 0; returns the host condition that
// holds when the Z80 condition is true.
uint8_t test_cond(zt *t, uint8_t cc)
{
	static int const flag_of[8] = {ZF_Z, ZF_Z, ZF_C, ZF_C, ZF_PV, ZF_PV, ZF_S, ZF_S};
	cmp_irdisp(t->code, 0, RSI, zf_off(flag_of[cc & 7]), SZ_B);
	return (cc & 1) ? CC_NZ : CC_Z;
}

uint8_t invert_cc(uint8_t cc)
{
	return cc ^ 1;
}

// Jump to a Z80 address known now: straight to its code when translated,
// else a 32-bit placeholder linked after the stream.
void jump_to(zt *t, uint32_t target)
{
	target &= 0xFFFF;
	code_ptr native = z80_get_native_address(t->context, target);
	if (native) {
		jmp(t->code, native);
		return;
	}
	jmp(t->code, t->code->cur + 256);
	t->opts->gen.deferred = defer_address(t->opts->gen.deferred, target, t->code->cur - 4);
}

// Jump to the Z80 address in R13 through native_addr.
void jump_r13(zt *t)
{
	call(t->code, t->opts->native_addr);
	jmp_r(t->code, R13);
}

// Jump to the instruction's own 16-bit immediate: known now, or for the
// interpreter's snippets read at run time.
void jump_to_imm(zt *t)
{
	if (t->interp) {
		imm16(t, R13);
		jump_r13(t);
	} else {
		jump_to(t, t->inst->immed);
	}
}

// SP -= 2; push the 16-bit value in R13.
void push_r13(zt *t)
{
	ld16(t, Z80_SP, R14);
	sub_ir(t->code, 2, R14, SZ_W);
	st16(t, R14, Z80_SP);
	call(t->code, t->opts->mem_write_16_highfirst);
}

// Pop into R13; SP += 2.
void pop_r13(zt *t)
{
	ld16(t, Z80_SP, R13);
	call(t->code, t->opts->mem_read_16);
	add_irdisp(t->code, 2, RSI, zr_off(Z80_SP), SZ_W);
}

// The return address an instruction pushes: its own address + length. The
// interpreter's shared snippets find it in `interp_next` (the length varies
// with the prefixes in front).
void return_address(zt *t, uint32_t length)
{
	if (t->interp) {
		movzx_rdispr(t->code, RSI, CTX_OFF(interp_next), R13, SZ_W, SZ_D);
	} else {
		mov_ir(t->code, (t->address + length) & 0xFFFF, R13, SZ_D);
	}
}

void compose_f(zt *t, uint8_t dst)
{
	static int const pos[6][2] = {{ZF_C, 0}, {ZF_N, 1}, {ZF_PV, 2}, {ZF_H, 4}, {ZF_Z, 6}, {ZF_S, 7}};
	movzx_rdispr(t->code, RSI, zf_off(ZF_XY), dst, SZ_B, SZ_D);
	and_ir(t->code, 0x28, dst, SZ_D);
	for (auto const &p : pos) {
		movzx_rdispr(t->code, RSI, zf_off(p[0]), RCX, SZ_B, SZ_D);
		if (p[1]) {
			shl_ir(t->code, (uint8_t)p[1], RCX, SZ_D);
		}
		or_rr(t->code, RCX, dst, SZ_D);
	}
}

void decompose_f(zt *t, uint8_t src)
{
	static int const pos[6][2] = {{ZF_C, 0}, {ZF_N, 1}, {ZF_PV, 2}, {ZF_H, 4}, {ZF_Z, 6}, {ZF_S, 7}};
	fst(t, src, ZF_XY);
	for (auto const &p : pos) {
		mov_rr(t->code, src, RCX, SZ_D);
		if (p[1]) {
			shr_ir(t->code, (uint8_t)p[1], RCX, SZ_D);
		}
		and_ir(t->code, 1, RCX, SZ_D);
		fst(t, RCX, p[0]);
	}
}

// ---- loads and exchanges ---------------------------------------------------

void translate_ld(zt *t)
{
	z80inst const *inst = t->inst;
	uint8_t reg = inst->reg & 0x7F;
	bool reg_imm = inst->reg & Z80_REG_IMM;
	uint8_t mode = inst->addr_mode & Z80_MODE_MASK;
	bool dest = inst->addr_mode & Z80_MODE_DEST;
	code_info *code = t->code;
	if ((reg == Z80_I || reg == Z80_R) && mode == Z80_MODE_REG) {
		cyc(t, 1);
		ld8(t, inst->ea_reg, RAX);
		st8(t, RAX, reg);
		return;
	}
	if (reg == Z80_A && mode == Z80_MODE_REG && (inst->ea_reg == Z80_I || inst->ea_reg == Z80_R)) {
		cyc(t, 1);
		ld8(t, inst->ea_reg, RAX);
		st8(t, RAX, Z80_A);
		or_rr(code, RAX, RAX, SZ_B);
		fset(t, CC_Z, ZF_Z);
		fset(t, CC_S, ZF_S);
		fimm(t, ZF_H, 0);
		fimm(t, ZF_N, 0);
		movzx_rdispr(code, RSI, CTX_OFF(iff2), RAX, SZ_B, SZ_D);
		fst(t, RAX, ZF_PV);
		return;
	}
	if (is_pair(reg)) {
		switch (mode) {
		case Z80_MODE_IMM:
			cyc(t, 6);
			imm16(t, RAX);
			st16(t, RAX, reg);
			return;
		case Z80_MODE_REG:
			cyc(t, 2);
			ld16(t, inst->ea_reg, RAX);
			st16(t, RAX, reg);
			return;
		case Z80_MODE_IMM_IND:
			cyc(t, 6);
			if (dest) {
				imm16(t, R14);
				ld16(t, reg, R13);
				call(code, t->opts->mem_write_16_lowfirst);
			} else {
				imm16(t, R13);
				call(code, t->opts->mem_read_16);
				st16(t, R13, reg);
			}
			return;
		}
		fatal_error("Unrecognized Z80 addressing mode %d\n", mode);
	}
	switch (mode) {
	case Z80_MODE_REG:
		ld8(t, inst->ea_reg, RAX);
		st8(t, RAX, reg);
		return;
	case Z80_MODE_IMM:
		cyc(t, 3);
		imm8(t, RAX);
		st8(t, RAX, reg);
		return;
	case Z80_MODE_REG_IND:
	case Z80_MODE_IMM_IND:
	case Z80_MODE_IX_DISP:
	case Z80_MODE_IY_DISP:
		if (indexed(inst)) {
			cyc(t, 8);
		} else if (mode == Z80_MODE_IMM_IND) {
			cyc(t, 6);
		} else if (dest && reg_imm) {
			cyc(t, 3);
		}
		if (dest) {
			mem_addr(t, R14);
			if (reg_imm) {
				imm8(t, R13);
			} else {
				ld8(t, reg, R13);
			}
			write8(t);
		} else {
			mem_addr(t, R13);
			read8(t);
			st8(t, R13, reg);
		}
		return;
	}
	fatal_error("Unrecognized Z80 addressing mode %d\n", mode);
}

void translate_push(zt *t)
{
	uint8_t reg = t->inst->reg;
	cyc(t, 1);
	if (reg == Z80_AF) {
		compose_f(t, R13);
		movzx_rdispr(t->code, RSI, zr_off(Z80_A), RAX, SZ_B, SZ_D);
		shl_ir(t->code, 8, RAX, SZ_D);
		or_rr(t->code, RAX, R13, SZ_D);
	} else {
		ld16(t, reg, R13);
	}
	push_r13(t);
}

void translate_pop(zt *t)
{
	uint8_t reg = t->inst->reg;
	pop_r13(t);
	if (reg == Z80_AF) {
		mov_rr(t->code, R13, RAX, SZ_D);
		shr_ir(t->code, 8, RAX, SZ_D);
		st8(t, RAX, Z80_A);
		decompose_f(t, R13);
	} else {
		st16(t, R13, reg);
	}
}

void translate_ex(zt *t)
{
	z80inst const *inst = t->inst;
	code_info *code = t->code;
	if (inst->reg == Z80_AF) {
		mov_rdispr(code, RSI, CTX_OFF(flags), RAX, SZ_Q);
		mov_rdispr(code, RSI, CTX_OFF(alt_flags), RCX, SZ_Q);
		mov_rrdisp(code, RCX, RSI, CTX_OFF(flags), SZ_Q);
		mov_rrdisp(code, RAX, RSI, CTX_OFF(alt_flags), SZ_Q);
		movzx_rdispr(code, RSI, zr_off(Z80_A), RAX, SZ_B, SZ_D);
		movzx_rdispr(code, RSI, zar_off(Z80_A), RCX, SZ_B, SZ_D);
		mov_rrdisp(code, RCX, RSI, zr_off(Z80_A), SZ_B);
		mov_rrdisp(code, RAX, RSI, zar_off(Z80_A), SZ_B);
		return;
	}
	if ((inst->addr_mode & Z80_MODE_MASK) == Z80_MODE_REG) {
		// EX DE,HL
		ld16(t, Z80_DE, RAX);
		ld16(t, Z80_HL, RCX);
		st16(t, RCX, Z80_DE);
		st16(t, RAX, Z80_HL);
		return;
	}
	// EX (SP),rr: read, write, read, write.
	uint8_t reg = inst->reg;
	ld16(t, Z80_SP, R13);
	read8(t);
	mov_rr(code, R13, R12, SZ_D);
	ld16(t, Z80_SP, R14);
	ld8(t, (uint8_t)(zr_off(reg) - CTX_OFF(regs)), R13);
	write8(t);
	cyc(t, 1);
	ld16(t, Z80_SP, R13);
	add_ir(code, 1, R13, SZ_D);
	read8(t);
	mov_rr(code, R13, R15, SZ_D);
	ld16(t, Z80_SP, R14);
	add_ir(code, 1, R14, SZ_D);
	ld8(t, (uint8_t)(zr_off(reg) - CTX_OFF(regs) + 1), R13);
	write8(t);
	cyc(t, 2);
	shl_ir(code, 8, R15, SZ_D);
	or_rr(code, R12, R15, SZ_D);
	st16(t, R15, reg);
}

void translate_exx(zt *t)
{
	code_info *code = t->code;
	mov_rdispr(code, RSI, CTX_OFF(regs), RAX, SZ_D);
	mov_rdispr(code, RSI, CTX_OFF(alt_regs), RCX, SZ_D);
	mov_rrdisp(code, RCX, RSI, CTX_OFF(regs), SZ_D);
	mov_rrdisp(code, RAX, RSI, CTX_OFF(alt_regs), SZ_D);
	mov_rdispr(code, RSI, CTX_OFF(regs) + 4, RAX, SZ_W);
	mov_rdispr(code, RSI, CTX_OFF(alt_regs) + 4, RCX, SZ_W);
	mov_rrdisp(code, RCX, RSI, CTX_OFF(regs) + 4, SZ_W);
	mov_rrdisp(code, RAX, RSI, CTX_OFF(alt_regs) + 4, SZ_W);
}

// ---- block instructions ----------------------------------------------------

// XY bits of the block transfers and searches: bit 3 from n bit 3, bit 5
// from n bit 1. n in RAX; RCX clobbered.
void block_xy(zt *t)
{
	mov_rr(t->code, RAX, RCX, SZ_D);
	and_ir(t->code, 0x08, RAX, SZ_D);
	and_ir(t->code, 0x02, RCX, SZ_D);
	shl_ir(t->code, 4, RCX, SZ_D);
	or_rr(t->code, RCX, RAX, SZ_D);
	fst(t, RAX, ZF_XY);
}

// Repeat: the Z80 moves PC back by 2, to the ED byte, and runs from there,
// so interrupts and the cycle limit are honoured between iterations, and
// DD/FD prefixes before the ED are not fetched again (no R step, no 4
// cycles each). Unprefixed, that is the instruction's start (prologue
// included); behind prefixes, a limit test of the ED byte's own, then its
// two fetches. The interpreter snippets have no prologue; they repeat
// through the stub of the ED byte.
void repeat_jump(zt *t)
{
	code_info *code = t->code;
	cyc(t, 5);
	if (t->interp) {
		movzx_rdispr(code, RSI, CTX_OFF(interp_next), R13, SZ_W, SZ_D);
		sub_ir(code, 2, R13, SZ_D);
		and_ir(code, 0xFFFF, R13, SZ_D);
		jump_r13(t);
		return;
	}
	uint32_t prefixes = t->inst->opcode_bytes - 2u;
	if (!prefixes) {
		jmp(code, t->start);
		return;
	}
	check_cycles_int(&t->opts->gen, (t->address + prefixes) & 0xFFFF);
	add_ir(code, 2, RBX, SZ_B);
	cyc(t, 8);
	jmp(code, t->body);
}

void translate_ldi(zt *t, int step, bool repeat)
{
	code_info *code = t->code;
	ld16(t, Z80_HL, R13);
	read8(t);
	mov_rr(code, R13, R12, SZ_D);
	ld16(t, Z80_DE, R14);
	write8(t);
	cyc(t, 2);
	add_irdisp(code, step, RSI, zr_off(Z80_HL), SZ_W);
	add_irdisp(code, step, RSI, zr_off(Z80_DE), SZ_W);
	sub_irdisp(code, 1, RSI, zr_off(Z80_BC), SZ_W);
	fimm(t, ZF_H, 0);
	fimm(t, ZF_N, 0);
	ld8(t, Z80_A, RAX);
	add_rr(code, R12, RAX, SZ_D);
	block_xy(t);
	cmp_irdisp(code, 0, RSI, zr_off(Z80_BC), SZ_W);
	fset(t, CC_NZ, ZF_PV);
	if (repeat) {
		code_ptr done = jcc_ahead(code, CC_Z);
		repeat_jump(t);
		land_ahead(done, code->cur);
	}
}

void translate_cpi(zt *t, int step, bool repeat)
{
	code_info *code = t->code;
	ld16(t, Z80_HL, R13);
	read8(t);
	mov_rr(code, R13, RCX, SZ_D);
	ld8(t, Z80_A, RAX);
	mov_rr(code, RAX, RDX, SZ_D);
	sub_rr(code, RCX, RAX, SZ_B);
	fset(t, CC_Z, ZF_Z);
	fset(t, CC_S, ZF_S);
	movzx_rr(code, RAX, RAX, SZ_B, SZ_D);
	half_carry(t, RDX, RCX, RAX, RDX, 4);
	fimm(t, ZF_N, 1);
	sub_rr(code, RDX, RAX, SZ_D);
	block_xy(t);
	cyc(t, 5);
	add_irdisp(code, step, RSI, zr_off(Z80_HL), SZ_W);
	sub_irdisp(code, 1, RSI, zr_off(Z80_BC), SZ_W);
	fset(t, CC_NZ, ZF_PV);
	if (repeat) {
		code_ptr done = jcc_ahead(code, CC_Z);
		cmp_irdisp(code, 0, RSI, zf_off(ZF_Z), SZ_B);
		code_ptr found = jcc_ahead(code, CC_NZ);
		repeat_jump(t);
		land_ahead(done, code->cur);
		land_ahead(found, code->cur);
	}
}

// B -= 1 with the I/O block flags that depend on B: Z, S, XY from the new B.
// The new B is left in RDX.
void io_block_b(zt *t)
{
	sub_irdisp(t->code, 1, RSI, zr_off(Z80_B), SZ_B);
	fset(t, CC_Z, ZF_Z);
	fset(t, CC_S, ZF_S);
	ld8(t, Z80_B, RDX);
	fst(t, RDX, ZF_XY);
}

// The end of INI/IND/OUTI/OUTD and their repeating forms. The undocumented
// flags from k = the byte (R12) + ECX (so up to 9 bits) and the new B (RDX):
// C = H = k > 255, P/V = parity((k AND 7) XOR B); the repeating forms go
// again while B is not 0.
void io_block_end(zt *t, bool repeat)
{
	code_info *code = t->code;
	mov_rr(code, R12, RAX, SZ_D);
	add_rr(code, RCX, RAX, SZ_D);
	cmp_ir(code, 0xFF, RAX, SZ_D);
	fset(t, CC_A, ZF_C);
	fset(t, CC_A, ZF_H);
	and_ir(code, 7, RAX, SZ_D);
	xor_rr(code, RDX, RAX, SZ_B);
	fset(t, CC_P, ZF_PV);
	if (repeat) {
		cmp_irdisp(code, 0, RSI, zr_off(Z80_B), SZ_B);
		code_ptr done = jcc_ahead(code, CC_Z);
		repeat_jump(t);
		land_ahead(done, code->cur);
	}
}

void translate_ini(zt *t, int step, bool repeat)
{
	code_info *code = t->code;
	cyc(t, 1);
	ld16(t, Z80_BC, R13);
	call(code, t->opts->io_read_8);
	movzx_rr(code, R13, R12, SZ_B, SZ_D);
	mov_rrdisp(code, R12, RSI, CTX_OFF(scratch1_save), SZ_W);
	ld16(t, Z80_HL, R14);
	write8(t);
	cyc(t, 1);
	add_irdisp(code, step, RSI, zr_off(Z80_HL), SZ_W);
	io_block_b(t);
	mov_rr(code, R12, RAX, SZ_D);
	shr_ir(code, 7, RAX, SZ_D);
	fst(t, RAX, ZF_N);
	// k = byte + ((C + 1) AND 0xFF) for INI, ((C - 1) AND 0xFF) for IND.
	ld8(t, Z80_C, RCX);
	add_ir(code, step, RCX, SZ_B);
	movzx_rr(code, RCX, RCX, SZ_B, SZ_D);
	io_block_end(t, repeat);
}

void translate_outi(zt *t, int step, bool repeat)
{
	code_info *code = t->code;
	cyc(t, 1);
	ld16(t, Z80_HL, R13);
	read8(t);
	mov_rr(code, R13, R12, SZ_D);
	io_block_b(t);
	ld16(t, Z80_BC, R14);
	mov_rr(code, R12, R13, SZ_D);
	call(code, t->opts->io_write_8);
	add_irdisp(code, step, RSI, zr_off(Z80_HL), SZ_W);
	ld8(t, Z80_B, RDX);
	mov_rr(code, R12, RAX, SZ_D);
	shr_ir(code, 7, RAX, SZ_D);
	fst(t, RAX, ZF_N);
	ld8(t, Z80_L, RCX);
	io_block_end(t, repeat);
}

// ---- arithmetic and logic --------------------------------------------------

// The 8-bit source operand of an ALU instruction into ECX.
void alu_source(zt *t)
{
	z80inst const *inst = t->inst;
	switch (inst->addr_mode & Z80_MODE_MASK) {
	case Z80_MODE_REG:
		ld8(t, inst->ea_reg, RCX);
		return;
	case Z80_MODE_IMM:
		cyc(t, 3);
		imm8(t, RCX);
		return;
	default:
		if (indexed(inst)) {
			cyc(t, 8);
		}
		mem_addr(t, R13);
		read8(t);
		mov_rr(t->code, R13, RCX, SZ_D);
	}
}

void translate_alu8(zt *t)
{
	code_info *code = t->code;
	uint8_t op = t->inst->op;
	alu_source(t);
	ld8(t, Z80_A, RAX);
	mov_rr(code, RAX, RDX, SZ_D);
	bool arith = op == Z80OP_ADD || op == Z80OP_ADC || op == Z80OP_SUB || op == Z80OP_SBC || op == Z80OP_CP;
	switch (op) {
	case Z80OP_ADD: add_rr(code, RCX, RAX, SZ_B); break;
	case Z80OP_ADC: carry_in(t); adc_rr(code, RCX, RAX, SZ_B); break;
	case Z80OP_SUB: case Z80OP_CP: sub_rr(code, RCX, RAX, SZ_B); break;
	case Z80OP_SBC: carry_in(t); sbb_rr(code, RCX, RAX, SZ_B); break;
	case Z80OP_AND: and_rr(code, RCX, RAX, SZ_B); break;
	case Z80OP_OR:  or_rr(code, RCX, RAX, SZ_B); break;
	default:        xor_rr(code, RCX, RAX, SZ_B); break;
	}
	fset(t, CC_Z, ZF_Z);
	fset(t, CC_S, ZF_S);
	if (arith) {
		fset(t, CC_C, ZF_C);
		fset(t, CC_O, ZF_PV);
		movzx_rr(code, RAX, RAX, SZ_B, SZ_D);
		half_carry(t, RDX, RCX, RAX, RDX, 4);
		fimm(t, ZF_N, op == Z80OP_ADD || op == Z80OP_ADC ? 0 : 1);
	} else {
		fset(t, CC_P, ZF_PV);
		fimm(t, ZF_C, 0);
		fimm(t, ZF_N, 0);
		fimm(t, ZF_H, op == Z80OP_AND ? 1 : 0);
	}
	if (op == Z80OP_CP) {
		fst(t, RCX, ZF_XY);
	} else {
		fst(t, RAX, ZF_XY);
		st8(t, RAX, Z80_A);
	}
}

void translate_alu16(zt *t)
{
	code_info *code = t->code;
	z80inst const *inst = t->inst;
	uint8_t op = inst->op;
	cyc(t, 7);
	ld16(t, inst->reg, RAX);
	ld16(t, inst->ea_reg, RCX);
	mov_rr(code, RAX, RDX, SZ_D);
	if (op == Z80OP_ADD) {
		add_rr(code, RCX, RAX, SZ_W);
		fset(t, CC_C, ZF_C);
	} else {
		carry_in(t);
		if (op == Z80OP_ADC) {
			adc_rr(code, RCX, RAX, SZ_W);
		} else {
			sbb_rr(code, RCX, RAX, SZ_W);
		}
		fset(t, CC_C, ZF_C);
		fset(t, CC_O, ZF_PV);
		fset(t, CC_Z, ZF_Z);
		fset(t, CC_S, ZF_S);
	}
	st16(t, RAX, inst->reg);
	movzx_rr(code, RAX, RAX, SZ_W, SZ_D);
	half_carry(t, RDX, RCX, RAX, RDX, 12);
	fimm(t, ZF_N, op == Z80OP_SBC ? 1 : 0);
	shr_ir(code, 8, RAX, SZ_D);
	fst(t, RAX, ZF_XY);
}

// The flags but C of a byte INC, DEC or NEG, right after the host operation:
// P/V from overflow, Z, S, H from bit 4 of the operand (EDX) XOR the result
// (AL), N as given, X/Y from the result, which is left zero-extended in EAX.
void incdec_neg_flags(zt *t, uint8_t n)
{
	code_info *code = t->code;
	fset(t, CC_O, ZF_PV);
	fset(t, CC_Z, ZF_Z);
	fset(t, CC_S, ZF_S);
	movzx_rr(code, RAX, RAX, SZ_B, SZ_D);
	xor_rr(code, RAX, RDX, SZ_D);
	shr_ir(code, 4, RDX, SZ_D);
	and_ir(code, 1, RDX, SZ_D);
	fst(t, RDX, ZF_H);
	fimm(t, ZF_N, n);
	fst(t, RAX, ZF_XY);
}

// INC/DEC of a byte in EAX (result in EAX); flags but C.
void incdec8_flags(zt *t, bool inc)
{
	code_info *code = t->code;
	mov_rr(code, RAX, RDX, SZ_D);
	if (inc) {
		add_ir(code, 1, RAX, SZ_B);
	} else {
		sub_ir(code, 1, RAX, SZ_B);
	}
	incdec_neg_flags(t, inc ? 0 : 1);
}

void translate_incdec(zt *t)
{
	z80inst const *inst = t->inst;
	code_info *code = t->code;
	bool inc = inst->op == Z80OP_INC;
	uint8_t reg = inst->reg & 0x7F;
	if (is_pair(reg)) {
		cyc(t, 2);
		add_irdisp(code, inc ? 1 : -1, RSI, zr_off(reg), SZ_W);
		return;
	}
	if (reg != Z80_REG_NONE) {
		ld8(t, reg, RAX);
		incdec8_flags(t, inc);
		st8(t, RAX, reg);
		return;
	}
	// Memory: (HL) 11, (IX+d) 23.
	cyc(t, indexed(inst) ? 8 : 0);
	rmw_read(t);
	mov_rr(code, R13, RAX, SZ_D);
	incdec8_flags(t, inc);
	mov_rr(code, RAX, R13, SZ_D);
	rmw_write(t);
}

void translate_daa(zt *t)
{
	code_info *code = t->code;
	if (!daa_ready) {
		build_daa_table();
	}
	ld8(t, Z80_A, RAX);
	static int const bits[3][2] = {{ZF_C, 8}, {ZF_H, 9}, {ZF_N, 10}};
	for (auto const &b : bits) {
		movzx_rdispr(code, RSI, zf_off(b[0]), RCX, SZ_B, SZ_D);
		shl_ir(code, (uint8_t)b[1], RCX, SZ_D);
		or_rr(code, RCX, RAX, SZ_D);
	}
	mov_ir(code, (int64_t)(uintptr_t)daa_table, RCX, SZ_Q);
	mov_rindexr(code, RCX, RAX, 4, RAX, SZ_D);
	st8(t, RAX, Z80_A);
	shr_ir(code, 8, RAX, SZ_D);
	// N is not in the table's F; keep the flag as it is.
	movzx_rdispr(code, RSI, zf_off(ZF_N), RDX, SZ_B, SZ_D);
	decompose_f(t, RAX);
	fst(t, RDX, ZF_N);
}

void translate_neg(zt *t)
{
	code_info *code = t->code;
	ld8(t, Z80_A, RAX);
	mov_rr(code, RAX, RDX, SZ_D);
	neg_r(code, RAX, SZ_B);
	fset(t, CC_C, ZF_C);
	incdec_neg_flags(t, 1);
	st8(t, RAX, Z80_A);
}

// ---- rotates, shifts and bit operations ------------------------------------

// Rotate or shift the byte in EAX; sets C (and the rest unless `acc_form`).
void shift_op(zt *t, uint8_t op, bool acc_form)
{
	code_info *code = t->code;
	switch (op) {
	case Z80OP_RLC: rol_ir(code, 1, RAX, SZ_B); break;
	case Z80OP_RRC: ror_ir(code, 1, RAX, SZ_B); break;
	case Z80OP_RL:  carry_in(t); rcl_ir(code, 1, RAX, SZ_B); break;
	case Z80OP_RR:  carry_in(t); rcr_ir(code, 1, RAX, SZ_B); break;
	case Z80OP_SLA: shl_ir(code, 1, RAX, SZ_B); break;
	case Z80OP_SLL: shl_ir(code, 1, RAX, SZ_B); break;
	case Z80OP_SRA: sar_ir(code, 1, RAX, SZ_B); break;
	default:        shr_ir(code, 1, RAX, SZ_B); break;
	}
	fset(t, CC_C, ZF_C);
	if (op == Z80OP_SLL) {
		or_ir(code, 1, RAX, SZ_B);
	}
	fimm(t, ZF_H, 0);
	fimm(t, ZF_N, 0);
	fst(t, RAX, ZF_XY);
	if (!acc_form) {
		szp(t, RAX);
	}
}

void translate_shift(zt *t)
{
	z80inst const *inst = t->inst;
	code_info *code = t->code;
	uint8_t reg = inst->reg & 0x7F;
	if (!is_memory(inst)) {
		ld8(t, reg, RAX);
		shift_op(t, inst->op, inst->immed == 0);
		st8(t, RAX, reg);
		return;
	}
	// Memory forms: (HL) 15; the DD CB / FD CB forms 23 (the data sheet's
	// count), also when they copy the result into a register.
	cyc(t, indexed(inst) ? 4 : 0);
	rmw_read(t);
	mov_rr(code, R13, RAX, SZ_D);
	shift_op(t, inst->op, false);
	mov_rr(code, RAX, R15, SZ_D);
	mov_rr(code, RAX, R13, SZ_D);
	rmw_write(t);
	if (reg != Z80_REG_NONE) {
		st8(t, R15, reg);
	}
}

void translate_rld(zt *t, bool left)
{
	code_info *code = t->code;
	ld16(t, Z80_HL, R13);
	read8(t);
	ld8(t, Z80_A, RCX);
	mov_rr(code, R13, RAX, SZ_D);
	if (left) {
		// (HL) <- (HL) << 4 | A low; A low <- (HL) high.
		shl_ir(code, 4, R13, SZ_D);
		mov_rr(code, RCX, RDX, SZ_D);
		and_ir(code, 0x0F, RDX, SZ_D);
		or_rr(code, RDX, R13, SZ_D);
		shr_ir(code, 4, RAX, SZ_D);
	} else {
		// (HL) <- A low << 4 | (HL) >> 4; A low <- (HL) low.
		shr_ir(code, 4, R13, SZ_D);
		mov_rr(code, RCX, RDX, SZ_D);
		and_ir(code, 0x0F, RDX, SZ_D);
		shl_ir(code, 4, RDX, SZ_D);
		or_rr(code, RDX, R13, SZ_D);
		and_ir(code, 0x0F, RAX, SZ_D);
	}
	and_ir(code, 0xF0, RCX, SZ_D);
	or_rr(code, RCX, RAX, SZ_D);
	st8(t, RAX, Z80_A);
	szp(t, RAX);
	fimm(t, ZF_H, 0);
	fimm(t, ZF_N, 0);
	fst(t, RAX, ZF_XY);
	cyc(t, 4);
	ld16(t, Z80_HL, R14);
	write8(t);
}

void translate_bit(zt *t)
{
	z80inst const *inst = t->inst;
	code_info *code = t->code;
	uint8_t bit = inst->immed & 7;
	if (!is_memory(inst)) {
		ld8(t, inst->ea_reg, RAX);
		fst(t, RAX, ZF_XY);
	} else {
		if (indexed(inst)) {
			cyc(t, 4);
		}
		mem_addr(t, R13);
		if (indexed(inst)) {
			mov_rr(code, R13, RAX, SZ_D);
			shr_ir(code, 8, RAX, SZ_D);
			fst(t, RAX, ZF_XY);
		}
		read8(t);
		cyc(t, 1);
		mov_rr(code, R13, RAX, SZ_D);
	}
	test_ir(code, 1 << bit, RAX, SZ_B);
	fset(t, CC_Z, ZF_Z);
	fset(t, CC_Z, ZF_PV);
	if (bit == 7) {
		fset(t, CC_S, ZF_S);
	} else {
		fimm(t, ZF_S, 0);
	}
	fimm(t, ZF_H, 1);
	fimm(t, ZF_N, 0);
}

void translate_setres(zt *t)
{
	z80inst const *inst = t->inst;
	code_info *code = t->code;
	bool set = inst->op == Z80OP_SET;
	uint8_t mask = (uint8_t)(1 << (inst->immed & 7));
	if (!is_memory(inst)) {
		if (set) {
			or_irdisp(code, mask, RSI, zr_off(inst->ea_reg), SZ_B);
		} else {
			and_irdisp(code, (uint8_t)~mask, RSI, zr_off(inst->ea_reg), SZ_B);
		}
		return;
	}
	cyc(t, indexed(inst) ? 4 : 0);
	rmw_read(t);
	if (set) {
		or_ir(code, mask, R13, SZ_B);
	} else {
		and_ir(code, (uint8_t)~mask, R13, SZ_B);
	}
	mov_rr(code, R13, R15, SZ_D);
	rmw_write(t);
	uint8_t reg = inst->reg & 0x7F;
	if ((inst->addr_mode & Z80_MODE_DEST) && reg != Z80_REG_NONE) {
		st8(t, R15, reg);
	}
}

// ---- program flow ----------------------------------------------------------

void translate_jp(zt *t, bool conditional)
{
	z80inst const *inst = t->inst;
	code_info *code = t->code;
	if ((inst->addr_mode & Z80_MODE_MASK) == Z80_MODE_REG_IND) {
		ld16(t, inst->ea_reg, R13);
		jump_r13(t);
		return;
	}
	cyc(t, 6);
	if (conditional) {
		uint8_t taken = test_cond(t, inst->reg);
		code_ptr skip = jcc_ahead(code, invert_cc(taken));
		jump_to_imm(t);
		land_ahead(skip, code->cur);
	} else {
		jump_to_imm(t);
	}
}

// A relative jump's target: fixed for translated code; the snippets add the
// displacement they fetched to the address after the instruction.
void jump_relative(zt *t)
{
	if (t->interp) {
		movzx_rdispr(t->code, RSI, CTX_OFF(interp_next), R13, SZ_W, SZ_D);
		movsx_rdispr(t->code, RSI, CTX_OFF(interp_imm), RAX, SZ_B, SZ_D);
		add_rr(t->code, RAX, R13, SZ_D);
		and_ir(t->code, 0xFFFF, R13, SZ_D);
		jump_r13(t);
	} else {
		jump_to(t, t->address + t->inst->opcode_bytes + 1 + (int8_t)t->inst->immed);
	}
}

void translate_jr(zt *t)
{
	z80inst const *inst = t->inst;
	code_info *code = t->code;
	switch (inst->op) {
	case Z80OP_JR:
		cyc(t, 8);
		jump_relative(t);
		return;
	case Z80OP_JRCC: {
		cyc(t, 3);
		uint8_t taken = test_cond(t, inst->reg);
		code_ptr skip = jcc_ahead(code, invert_cc(taken));
		cyc(t, 5);
		jump_relative(t);
		land_ahead(skip, code->cur);
		return;
	}
	default: {  // DJNZ
		cyc(t, 4);
		sub_irdisp(code, 1, RSI, zr_off(Z80_B), SZ_B);
		code_ptr skip = jcc_ahead(code, CC_Z);
		cyc(t, 5);
		jump_relative(t);
		land_ahead(skip, code->cur);
	}
	}
}

void translate_call(zt *t, bool conditional)
{
	z80inst const *inst = t->inst;
	code_info *code = t->code;
	code_ptr skip = nullptr;
	if (conditional) {
		cyc(t, 6);
		uint8_t taken = test_cond(t, inst->reg);
		skip = jcc_ahead(code, invert_cc(taken));
		cyc(t, 1);
	} else {
		cyc(t, 7);
	}
	return_address(t, t->inst->opcode_bytes + 2u);
	push_r13(t);
	jump_to_imm(t);
	if (skip) {
		land_ahead(skip, code->cur);
	}
}

void translate_ret(zt *t)
{
	z80inst const *inst = t->inst;
	code_info *code = t->code;
	code_ptr skip = nullptr;
	if (inst->op == Z80OP_RETCC) {
		cyc(t, 1);
		uint8_t taken = test_cond(t, inst->reg);
		skip = jcc_ahead(code, invert_cc(taken));
	} else if (inst->op == Z80OP_RETN) {
		movzx_rdispr(code, RSI, CTX_OFF(iff2), RAX, SZ_B, SZ_D);
		mov_rrdisp(code, RAX, RSI, CTX_OFF(iff1), SZ_B);
	}
	pop_r13(t);
	jump_r13(t);
	if (skip) {
		land_ahead(skip, code->cur);
	}
}

void translate_rst(zt *t)
{
	cyc(t, 1);
	return_address(t, t->inst->opcode_bytes);
	push_r13(t);
	jump_to(t, t->inst->immed);
}

// ---- interrupt control and HALT --------------------------------------------

void translate_di(zt *t)
{
	code_info *code = t->code;
	mov_irdisp(code, 0, RSI, CTX_OFF(iff1), SZ_B);
	mov_irdisp(code, 0, RSI, CTX_OFF(iff2), SZ_B);
	// No maskable interrupt now, but a pending NMI keeps its cycle.
	mov_rdispr(code, RSI, CTX_OFF(nmi_start), RAX, SZ_D);
	mov_rrdisp(code, RAX, RSI, CTX_OFF(int_cycle), SZ_D);
	mov_irdisp(code, 1, RSI, CTX_OFF(int_is_nmi), SZ_B);
	mov_rdispr(code, RSI, CTX_OFF(sync_cycle), RCX, SZ_D);
	cmp_rr(code, RCX, RAX, SZ_D);
	code_ptr keep = jcc_ahead(code, CC_C);
	mov_rr(code, RCX, RAX, SZ_D);
	land_ahead(keep, code->cur);
	mov_rr(code, RAX, RCX, SZ_D);
	sub_rdispr(code, RSI, CTX_OFF(target_cycle), RCX, SZ_D);
	add_rr(code, RCX, RBP, SZ_D);
	mov_rrdisp(code, RAX, RSI, CTX_OFF(target_cycle), SZ_D);
}

void translate_ei(zt *t)
{
	code_info *code = t->code;
	mov_rdispr(code, RSI, CTX_OFF(target_cycle), RAX, SZ_D);
	sub_rr(code, RBP, RAX, SZ_D);
	add_ir(code, (int32_t)(4 * t->opts->gen.clock_divider), RAX, SZ_D);
	mov_rrdisp(code, RAX, RSI, CTX_OFF(int_enable_cycle), SZ_D);
	mov_irdisp(code, 1, RSI, CTX_OFF(iff1), SZ_B);
	mov_irdisp(code, 1, RSI, CTX_OFF(iff2), SZ_B);
	// The pass ends here; the stored PC is the next instruction's.
	if (t->interp) {
		movzx_rdispr(code, RSI, CTX_OFF(interp_next), RAX, SZ_W, SZ_D);
		mov_rrdisp(code, RAX, RSI, CTX_OFF(pc), SZ_W);
	} else {
		mov_irdisp(code, (t->address + t->inst->opcode_bytes) & 0xFFFF, RSI, CTX_OFF(pc), SZ_W);
	}
	call(code, t->opts->do_sync);
}

void translate_halt(zt *t)
{
	code_info *code = t->code;
	// The only trace of the wait outside the loop's own code: a state needs it.
	mov_irdisp(code, 1, RSI, CTX_OFF(halted), SZ_B);
	if (t->interp) {
		// The snippet is shared: its resume address lives in `pc`.
		movzx_rdispr(code, RSI, CTX_OFF(interp_next), RAX, SZ_W, SZ_D);
		mov_rrdisp(code, RAX, RSI, CTX_OFF(pc), SZ_W);
		code_ptr loop = code->cur;
		cmp_ir(code, 1, RBP, SZ_D);
		code_ptr skip = jcc_ahead(code, CC_NS);
		movzx_rdispr(code, RSI, CTX_OFF(pc), R13, SZ_W, SZ_D);
		call(code, t->opts->gen.handle_cycle_limit_int);
		land_ahead(skip, code->cur);
		cyc(t, 4);
		jmp(code, loop);
		return;
	}
	code_ptr loop = code->cur;
	check_cycles_int(&t->opts->gen, (t->address + t->inst->opcode_bytes) & 0xFFFF);
	cyc(t, 4);
	jmp(code, loop);
}

// ---- I/O -------------------------------------------------------------------

void translate_in(zt *t)
{
	z80inst const *inst = t->inst;
	code_info *code = t->code;
	uint8_t reg = inst->reg & 0x7F;
	if ((inst->addr_mode & Z80_MODE_MASK) == Z80_MODE_IMM_IND) {
		// IN A,(n): A drives the upper address byte.
		cyc(t, 3);
		ld8(t, Z80_A, R13);
		shl_ir(code, 8, R13, SZ_D);
		imm8(t, RAX);
		or_rr(code, RAX, R13, SZ_D);
		call(code, t->opts->io_read_8);
		st8(t, R13, Z80_A);
		return;
	}
	ld16(t, Z80_BC, R13);
	call(code, t->opts->io_read_8);
	movzx_rr(code, R13, RAX, SZ_B, SZ_D);
	if (reg != Z80_REG_NONE) {
		st8(t, RAX, reg);
	}
	szp(t, RAX);
	fimm(t, ZF_H, 0);
	fimm(t, ZF_N, 0);
	fst(t, RAX, ZF_XY);
}

void translate_out(zt *t)
{
	z80inst const *inst = t->inst;
	code_info *code = t->code;
	uint8_t reg = inst->reg & 0x7F;
	if ((inst->addr_mode & Z80_MODE_MASK) == Z80_MODE_IMM_IND) {
		cyc(t, 3);
		ld8(t, Z80_A, R13);
		mov_rr(code, R13, R14, SZ_D);
		shl_ir(code, 8, R14, SZ_D);
		imm8(t, RAX);
		or_rr(code, RAX, R14, SZ_D);
	} else {
		ld16(t, Z80_BC, R14);
		if (reg == Z80_REG_NONE) {
			mov_ir(code, 0, R13, SZ_D);
		} else {
			ld8(t, reg, R13);
		}
	}
	call(code, t->opts->io_write_8);
}

bool is_ddcb(z80inst const *inst)
{
	switch (inst->op) {
	case Z80OP_RLC: case Z80OP_RL: case Z80OP_RRC: case Z80OP_RR: case Z80OP_SLA: case Z80OP_SRA:
	case Z80OP_SLL: case Z80OP_SRL: case Z80OP_BIT: case Z80OP_SET: case Z80OP_RES:
		return indexed(inst);
	}
	return false;
}

[[noreturn]] void unimplemented(zt *t)
{
	char text[Z80_DISASM_MAX];
	z80_disasm(t->inst, text, t->address);
	FILE *f = fopen("zram.bin", "wb");
	if (f) {
		if (t->context->mem_pointers[0]) {
			fwrite(t->context->mem_pointers[0], 1, 8 * 1024, f);
		}
		fclose(f);
	}
	fatal_error("unimplemented Z80 instruction: %s at %X\nZ80 RAM has been saved to zram.bin for debugging",
	            text, t->address);
}

}  // namespace

void translate_z80inst(z80inst const *inst, z80_context *context, uint16_t address, uint8_t interp, uint32_t paid,
                       uint8_t in_prefix_run)
{
	z80_options *opts = context->options;
	zt t;
	t.opts = opts;
	t.code = &opts->gen.code;
	t.context = context;
	t.inst = inst;
	t.address = address;
	t.interp = interp != 0;
	t.credit = interp ? paid : 0;
	code_info *code = t.code;
	code->stack_off = 0;
	t.start = code->cur;
	if (!interp) {
		if (context->bp_stub && (context->breakpoint_flags[address / 8] >> (address % 8) & 1)) {
			code->cur += zbreakpoint_patch(context, address, code->cur);
		}
		check_code_prologue(code);
		if (in_prefix_run) {
			// Same shape as the usual test (the retranslation patch
			// relies on it), but it takes no interrupt.
			code_ptr usual = opts->gen.handle_cycle_limit_int;
			opts->gen.handle_cycle_limit_int = opts->prefix_limit;
			check_cycles_int(&opts->gen, address);
			opts->gen.handle_cycle_limit_int = usual;
		} else {
			check_cycles_int(&opts->gen, address);
		}
		// Each opcode fetch (M1) counts the refresh register; the DD CB /
		// FD CB forms fetch their prefixes and the CB as opcodes and read
		// the displacement and the last opcode byte as operands.
		uint32_t fetches = is_ddcb(inst) ? inst->opcode_bytes - 1u : inst->opcode_bytes;
		add_ir(code, (int32_t)fetches, RBX, SZ_B);
		cyc(&t, 4 * inst->opcode_bytes);
	}
	t.body = code->cur;
	switch (inst->op) {
	case Z80OP_LD:     translate_ld(&t); break;
	case Z80OP_PUSH:   translate_push(&t); break;
	case Z80OP_POP:    translate_pop(&t); break;
	case Z80OP_EX:     translate_ex(&t); break;
	case Z80OP_EXX:    translate_exx(&t); break;
	case Z80OP_LDI:    translate_ldi(&t, 1, false); break;
	case Z80OP_LDIR:   translate_ldi(&t, 1, true); break;
	case Z80OP_LDD:    translate_ldi(&t, -1, false); break;
	case Z80OP_LDDR:   translate_ldi(&t, -1, true); break;
	case Z80OP_CPI:    translate_cpi(&t, 1, false); break;
	case Z80OP_CPIR:   translate_cpi(&t, 1, true); break;
	case Z80OP_CPD:    translate_cpi(&t, -1, false); break;
	case Z80OP_CPDR:   translate_cpi(&t, -1, true); break;
	case Z80OP_ADD: case Z80OP_ADC: case Z80OP_SUB: case Z80OP_SBC:
		if (is_pair(inst->reg)) {
			translate_alu16(&t);
		} else {
			translate_alu8(&t);
		}
		break;
	case Z80OP_AND: case Z80OP_OR: case Z80OP_XOR: case Z80OP_CP:
		translate_alu8(&t);
		break;
	case Z80OP_INC: case Z80OP_DEC: translate_incdec(&t); break;
	case Z80OP_DAA:    translate_daa(&t); break;
	case Z80OP_CPL:
		xor_irdisp(code, 0xFF, RSI, zr_off(Z80_A), SZ_B);
		fimm(&t, ZF_H, 1);
		fimm(&t, ZF_N, 1);
		ld8(&t, Z80_A, RAX);
		fst(&t, RAX, ZF_XY);
		break;
	case Z80OP_NEG:    translate_neg(&t); break;
	case Z80OP_CCF:
		movzx_rdispr(code, RSI, zf_off(ZF_C), RAX, SZ_B, SZ_D);
		fst(&t, RAX, ZF_H);
		xor_ir(code, 1, RAX, SZ_D);
		fst(&t, RAX, ZF_C);
		fimm(&t, ZF_N, 0);
		ld8(&t, Z80_A, RAX);
		fst(&t, RAX, ZF_XY);
		break;
	case Z80OP_SCF:
		fimm(&t, ZF_C, 1);
		fimm(&t, ZF_H, 0);
		fimm(&t, ZF_N, 0);
		ld8(&t, Z80_A, RAX);
		fst(&t, RAX, ZF_XY);
		break;
	case Z80OP_NOP:    break;
	case Z80OP_HALT:   translate_halt(&t); break;
	case Z80OP_DI:     translate_di(&t); break;
	case Z80OP_EI:     translate_ei(&t); break;
	case Z80OP_IM:     mov_irdisp(code, inst->immed, RSI, CTX_OFF(im), SZ_B); break;
	case Z80OP_RLC: case Z80OP_RL: case Z80OP_RRC: case Z80OP_RR:
	case Z80OP_SLA: case Z80OP_SRA: case Z80OP_SLL: case Z80OP_SRL:
		translate_shift(&t);
		break;
	case Z80OP_RLD:    translate_rld(&t, true); break;
	case Z80OP_RRD:    translate_rld(&t, false); break;
	case Z80OP_BIT:    translate_bit(&t); break;
	case Z80OP_SET: case Z80OP_RES: translate_setres(&t); break;
	case Z80OP_JP:     translate_jp(&t, false); break;
	case Z80OP_JPCC:   translate_jp(&t, true); break;
	case Z80OP_JR: case Z80OP_JRCC: case Z80OP_DJNZ: translate_jr(&t); break;
	case Z80OP_CALL:   translate_call(&t, false); break;
	case Z80OP_CALLCC: translate_call(&t, true); break;
	case Z80OP_RET: case Z80OP_RETCC: case Z80OP_RETI: case Z80OP_RETN: translate_ret(&t); break;
	case Z80OP_RST:    translate_rst(&t); break;
	case Z80OP_IN:     translate_in(&t); break;
	case Z80OP_INI:    translate_ini(&t, 1, false); break;
	case Z80OP_INIR:   translate_ini(&t, 1, true); break;
	case Z80OP_IND:    translate_ini(&t, -1, false); break;
	case Z80OP_INDR:   translate_ini(&t, -1, true); break;
	case Z80OP_OUT:    translate_out(&t); break;
	case Z80OP_OUTI:   translate_outi(&t, 1, false); break;
	case Z80OP_OTIR:   translate_outi(&t, 1, true); break;
	case Z80OP_OUTD:   translate_outi(&t, -1, false); break;
	case Z80OP_OTDR:   translate_outi(&t, -1, true); break;
	default:           unimplemented(&t);
	}
	if (t.credit) {
		fatal_error("Z80 interpreter snippet: %u operand fetch cycles not accounted for\n", t.credit);
	}
}
