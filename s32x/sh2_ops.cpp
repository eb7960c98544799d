// SH-2 handlers of the control-flow instructions (branches with and without
// delay slot, RTE, TRAPA, SLEEP), the illegal-instruction exceptions, and the
// dispatch table impl_main. Component: sh2 (32X). Handlers are made by
// compile-time C++ templates, one function template per instruction family,
// instantiated for every value of its built-in fields (see sh2_ops.h); there
// is no build-time generator.
#include "s32x/sh2_ops.h"

sh2_handler sh2_dispatch::impl_main[65536];

namespace {

#define RN c->regs[SH2_N(OP)]

// ---- delayed branches -------------------------------------------------------

// The slot is fetched first, then pc is pointed 2 before the target so that
// the slot's own fetch lands on the target (and the slot's PC-relative
// operands count from there). The branch's own fields are read before the
// slot's opcode replaces it.
enum { JUMP_REL12, JUMP_REL8, JUMP_FAR, JUMP_ABS, JUMP_PR };

template <uint16_t OP, int Kind, bool Link> inline sh2_context *delayed(sh2_context *c)
{
	sh2_clocks(c, 1);
	uint32_t offset = 0;
	if constexpr (Kind == JUMP_REL12) {
		offset = (uint32_t)(((int32_t)((uint32_t)c->opcode << 20) >> 20) * 2);
	} else if constexpr (Kind == JUMP_REL8) {
		offset = (uint32_t)((int32_t)(int8_t)(OP & 0xFF) * 2);
	} else if constexpr (Kind == JUMP_FAR || Kind == JUMP_ABS) {
		offset = RN;  // BRAF/BSRF/JMP/JSR: Rm sits in bits 8-11
	}
	if constexpr (Link) {
		c->pr = c->pc + 4;
	}
	sh2_slot_fetch(c);
	if constexpr (Kind == JUMP_REL12 || Kind == JUMP_REL8 || Kind == JUMP_FAR) {
		c->pc += offset;
	} else if constexpr (Kind == JUMP_ABS) {
		c->pc = offset - 2;
	} else {
		c->pc = c->pr - 2;
	}
	sh2_clocks(c, 1);
	return c;
}

SH2_OP(bra) { return delayed<OP, JUMP_REL12, false>(c); }
SH2_OP(bsr) { return delayed<OP, JUMP_REL12, true>(c); }
SH2_OP(braf) { return delayed<OP, JUMP_FAR, false>(c); }
SH2_OP(bsrf) { return delayed<OP, JUMP_FAR, true>(c); }
SH2_OP(jmp) { return delayed<OP, JUMP_ABS, false>(c); }
SH2_OP(jsr) { return delayed<OP, JUMP_ABS, true>(c); }
SH2_OP(sh2_rts) { return delayed<OP, JUMP_PR, false>(c); }

// ---- conditional branches ----------------------------------------------------

// The target is the branch address + 4 + disp * 2; the fetch adds the last 2.
template <uint16_t OP, bool WhenT> inline sh2_context *branch_if(sh2_context *c)
{
	sh2_clocks(c, 1);
	if ((c->t != 0) == WhenT) {
		c->pc += (uint32_t)((int32_t)(int8_t)(OP & 0xFF) * 2 + 2);
		c->prefetch_valid = 0;
		sh2_clocks(c, 2);
	}
	sh2_fetch_next(c);
	return c;
}

template <uint16_t OP, bool WhenT> inline sh2_context *branch_if_delayed(sh2_context *c)
{
	if ((c->t != 0) == WhenT) {
		return delayed<OP, JUMP_REL8, false>(c);
	}
	sh2_clocks(c, 1);
	sh2_fetch_next(c);
	return c;
}

SH2_OP(bt) { return branch_if<OP, true>(c); }
SH2_OP(bf) { return branch_if<OP, false>(c); }
SH2_OP(bt_s) { return branch_if_delayed<OP, true>(c); }
SH2_OP(bf_s) { return branch_if_delayed<OP, false>(c); }

// ---- exceptions and SLEEP ------------------------------------------------------

// RTE has a delay slot too: the slot runs with pc at the popped address - 2.
SH2_OP(rte)
{
	sh2_clocks(c, 1);
	sh2_slot_fetch(c);
	sh2_clocks(c, 1);
	c->pc = sh2_read32(c, c->regs[15]) - 2;
	c->regs[15] += 4;
	c->data_access = 1;
	sh2_clocks(c, 1);
	sh2_load_sr(c, sh2_read32(c, c->regs[15]));
	c->data_access = 1;
	sh2_sync_cycle(c, target);
	c->regs[15] += 4;
	sh2_clocks(c, 1);
	return c;
}

SH2_OP(trapa)
{
	sh2_trap(c, c->opcode & 0xFF, c->pc + 2);
	return c;
}

// The first pass puts the CPU to sleep and leaves SLEEP as the next opcode
// with pc past it; later passes (the run loop skips the waiting time) spend
// one clock each until an interrupt returns to the instruction after SLEEP.
SH2_OP(sleep)
{
	if (!c->sleeping) {
		sh2_clocks(c, 3);
		c->sleeping = 1;
		c->pc += 2;
	} else {
		sh2_clocks(c, 1);
	}
	c->int_inhibit = 0;
	return c;
}

// An opcode that is no SH-2 instruction takes the general illegal-instruction
// exception with its own address as the return address; in a delay slot it
// takes the slot-illegal exception, returning to the branch target. A blank
// boot image (all zeros) therefore loops through vector 4 like the real CPU
// instead of ending the program.
sh2_context *unimplemented(sh2_context *c, uint32_t)
{
	if (c->int_inhibit == SH2_IN_SLOT) {
		sh2_trap(c, SH2_VECTOR_SLOT_ILLEGAL, c->pc + 2);
	} else {
		sh2_trap(c, SH2_VECTOR_ILLEGAL, c->pc);
	}
	return c;
}

}  // namespace

void sh2_add_flow_families()
{
	SH2_FAMILY(bra,     "1010DDDDDDDDDDDD");
	SH2_FAMILY(bsr,     "1011DDDDDDDDDDDD");
	SH2_FAMILY(braf,    "0000nnnn00100011");
	SH2_FAMILY(bsrf,    "0000nnnn00000011");
	SH2_FAMILY(jmp,     "0100nnnn00101011");
	SH2_FAMILY(jsr,     "0100nnnn00001011");
	SH2_FAMILY(sh2_rts, "0000000000001011");
	SH2_FAMILY(bt,      "10001001dddddddd");
	SH2_FAMILY(bf,      "10001011dddddddd");
	SH2_FAMILY(bt_s,    "10001101dddddddd");
	SH2_FAMILY(bf_s,    "10001111dddddddd");
	SH2_FAMILY(rte,     "0000000000101011");
	SH2_FAMILY(trapa,   "11000011iiiiiiii");
	SH2_FAMILY(sleep,   "0000000000011011");
}

void sh2_init_dispatch()
{
	if (impl_main[0]) {
		return;
	}
	for (uint32_t op = 0; op < 0x10000; op++) {
		impl_main[op] = unimplemented;
	}
	sh2_add_alu_families();
	sh2_add_mem_families();
	sh2_add_sys_families();
	sh2_add_flow_families();
}

bool sh2_opcode_defined(uint16_t opcode)
{
	sh2_init_dispatch();
	return impl_main[opcode] != unimplemented;
}
