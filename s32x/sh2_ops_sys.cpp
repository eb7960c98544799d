// SH-2 handlers of the LDC, LDS, STC and STS moves between the general and
// the system registers (SR, GBR, VBR, MACH, MACL, PR), register and memory
// forms. Component: sh2 (32X). Handlers are compile-time template instances,
// one function template per family (see sh2_ops.h).
#include "s32x/sh2_ops.h"

namespace {

// Every form here keeps its general register in bits 8-11, whether it is the source, the
// destination or the address, so no RM is needed.
#define RN c->regs[SH2_N(OP)]



// No interrupt is taken between any of these and the next instruction.
static inline sh2_context *sysreg_done(sh2_context *c)
{
	// The fetch has to come first. A fetch ends the mark left by the instruction before it, as the
	// slot mark in sh2_ops.h shows, so an inhibit set earlier could be lost before the next
	// instruction starts.
	sh2_fetch_next(c);
	c->int_inhibit = SH2_INHIBIT;
	return c;
}

// The order matters: tests of the form Reg >= SR_SR separate the control registers (STC and LDC)
// from MACH, MACL and PR, because their memory forms take more clocks. A new entry must go on the
// right side of SR_SR.
enum { SR_MACH, SR_MACL, SR_PR, SR_SR, SR_GBR, SR_VBR };

// Reg is a template constant, so each instance has just one reachable case. The default stands for
// SR_VBR, and a value added to the enum without a case of its own would silently use VBR.
template <int Reg> inline uint32_t sysreg_get(sh2_context *c)
{
	switch (Reg) {
	case SR_MACH: return c->mach;
	case SR_MACL: return c->macl;
	case SR_PR:   return c->pr;
	// SR is not kept as one word: flags such as T, S, Q and M are separate fields of the context
	// and are put together here.
	case SR_SR:   return sh2_compose_sr(c);
	case SR_GBR:  return c->gbr;
	default:      return c->vbr;
	}
}

// A loaded SR may unmask a pending interrupt: the sources are evaluated
// again at once (acceptance still waits one instruction).
template <int Reg> inline void sysreg_set(sh2_context *c, uint32_t v, uint32_t target)
{
	switch (Reg) {
	case SR_MACH: c->mach = v; break;
	case SR_MACL: c->macl = v; break;
	case SR_PR:   c->pr = v; break;
	// The new SR must be in place before the sync, since the interrupt sources are judged against
	// the mask it carries. This is the one case that uses `target`.
	case SR_SR:   sh2_load_sr(c, v); sh2_sync_cycle(c, target); break;
	case SR_GBR:  c->gbr = v; break;
	default:      c->vbr = v; break;
	}
}

template <uint16_t OP, int Reg> sh2_context *st_reg(sh2_context *c)
{
	sh2_clocks(c, 1);
	RN = sysreg_get<Reg>(c);
	return sysreg_done(c);
}

template <uint16_t OP, int Reg> sh2_context *st_predec(sh2_context *c)
{
	// The control registers cost one clock more than MACH, MACL and PR, and the full cost is
	// charged before the store.
	sh2_clocks(c, Reg >= SR_SR ? 2 : 1);
	// The store uses the decremented address while RN itself is still unchanged, so a stalled
	// access can be replayed. With RN = 0x1000 the word goes to 0xFFC, and after that RN becomes
	// 0xFFC.
	sh2_store<4>(c, RN - 4, sysreg_get<Reg>(c));
	RN -= 4;
	return sysreg_done(c);
}

// LDS/LDC: the source register sits in bits 8-11.
template <uint16_t OP, int Reg> sh2_context *ld_reg(sh2_context *c, uint32_t target)
{
	sh2_clocks(c, 1);
	sysreg_set<Reg>(c, RN, target);
	return sysreg_done(c);
}

template <uint16_t OP, int Reg> sh2_context *ld_postinc(sh2_context *c, uint32_t target)
{
	sh2_clocks(c, 1);
	// The read comes before any register changes, so that a replay starts from the same RN.
	uint32_t v = sh2_load<4>(c, RN);
	// LDC.L comes to 3 clocks, one before the access and two after it; LDS.L stays at 1.
	if (Reg >= SR_SR) {
		sh2_clocks(c, 2);
	}
	sysreg_set<Reg>(c, v, target);
	RN += 4;
	return sysreg_done(c);
}

// SH2_FAMILY needs a template over OP alone with the common handler signature, so each wrapper
// fixes one register. The store forms drop `target`.
SH2_OP(sts_mach_rn) { return st_reg<OP, SR_MACH>(c); }
SH2_OP(sts_macl_rn) { return st_reg<OP, SR_MACL>(c); }
SH2_OP(sts_pr_rn) { return st_reg<OP, SR_PR>(c); }
SH2_OP(stc_sr_rn) { return st_reg<OP, SR_SR>(c); }
SH2_OP(stc_gbr_rn) { return st_reg<OP, SR_GBR>(c); }
SH2_OP(stc_vbr_rn) { return st_reg<OP, SR_VBR>(c); }
SH2_OP(sts_mach_rn_predec) { return st_predec<OP, SR_MACH>(c); }
SH2_OP(sts_macl_rn_predec) { return st_predec<OP, SR_MACL>(c); }
SH2_OP(sts_pr_rn_predec) { return st_predec<OP, SR_PR>(c); }
SH2_OP(stc_sr_rn_predec) { return st_predec<OP, SR_SR>(c); }
SH2_OP(stc_gbr_rn_predec) { return st_predec<OP, SR_GBR>(c); }
SH2_OP(stc_vbr_rn_predec) { return st_predec<OP, SR_VBR>(c); }
// The load forms hand `target` on, because the SR instance has to resynchronise with it.
SH2_OP(lds_mach) { return ld_reg<OP, SR_MACH>(c, target); }
SH2_OP(lds_macl) { return ld_reg<OP, SR_MACL>(c, target); }
SH2_OP(lds_pr) { return ld_reg<OP, SR_PR>(c, target); }
SH2_OP(ldc_rm_sr) { return ld_reg<OP, SR_SR>(c, target); }
SH2_OP(ldc_rm_gbr) { return ld_reg<OP, SR_GBR>(c, target); }
SH2_OP(ldc_rm_vbr) { return ld_reg<OP, SR_VBR>(c, target); }
SH2_OP(lds_rm_postinc_mach) { return ld_postinc<OP, SR_MACH>(c, target); }
SH2_OP(lds_rm_postinc_macl) { return ld_postinc<OP, SR_MACL>(c, target); }
SH2_OP(lds_rm_postinc_pr) { return ld_postinc<OP, SR_PR>(c, target); }
SH2_OP(ldc_rm_postinc_sr) { return ld_postinc<OP, SR_SR>(c, target); }
SH2_OP(ldc_rm_postinc_gbr) { return ld_postinc<OP, SR_GBR>(c, target); }
SH2_OP(ldc_rm_postinc_vbr) { return ld_postinc<OP, SR_VBR>(c, target); }

}  // namespace

void sh2_add_sys_families()
{
	// Within each group of three, bits 4-5 choose the register: 0, 1, 2 for MACH, MACL, PR or for
	// SR, GBR, VBR. Opcode 0x4F22 is thus sts_pr_rn_predec with n = 15, which pushes PR on the
	// stack, and 0x4F26 pops it again.
	SH2_FAMILY(sts_mach_rn,              "0000nnnn00001010");
	SH2_FAMILY(sts_macl_rn,              "0000nnnn00011010");
	SH2_FAMILY(sts_pr_rn,                "0000nnnn00101010");
	SH2_FAMILY(stc_sr_rn,                "0000nnnn00000010");
	SH2_FAMILY(stc_gbr_rn,               "0000nnnn00010010");
	SH2_FAMILY(stc_vbr_rn,               "0000nnnn00100010");
	SH2_FAMILY(sts_mach_rn_predec,       "0100nnnn00000010");
	SH2_FAMILY(sts_macl_rn_predec,       "0100nnnn00010010");
	SH2_FAMILY(sts_pr_rn_predec,         "0100nnnn00100010");
	SH2_FAMILY(stc_sr_rn_predec,         "0100nnnn00000011");
	SH2_FAMILY(stc_gbr_rn_predec,        "0100nnnn00010011");
	SH2_FAMILY(stc_vbr_rn_predec,        "0100nnnn00100011");
	SH2_FAMILY(lds_mach,                 "0100nnnn00001010");
	SH2_FAMILY(lds_macl,                 "0100nnnn00011010");
	SH2_FAMILY(lds_pr,                   "0100nnnn00101010");
	SH2_FAMILY(ldc_rm_sr,                "0100nnnn00001110");
	SH2_FAMILY(ldc_rm_gbr,               "0100nnnn00011110");
	SH2_FAMILY(ldc_rm_vbr,               "0100nnnn00101110");
	SH2_FAMILY(lds_rm_postinc_mach,      "0100nnnn00000110");
	SH2_FAMILY(lds_rm_postinc_macl,      "0100nnnn00010110");
	SH2_FAMILY(lds_rm_postinc_pr,        "0100nnnn00100110");
	SH2_FAMILY(ldc_rm_postinc_sr,        "0100nnnn00000111");
	SH2_FAMILY(ldc_rm_postinc_gbr,       "0100nnnn00010111");
	SH2_FAMILY(ldc_rm_postinc_vbr,       "0100nnnn00100111");
}
