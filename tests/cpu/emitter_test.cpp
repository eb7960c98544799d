// The x86-64 emitter: every family, form, size and register class checked
// against the host's disassembler (objdump, run at test time), byte-exact
// checks where an encoding choice is fixed, the fatal refusals, and emitted
// code run from C.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cpu/gen.h"
#include "cpu/gen_x86.h"

namespace {

// The first index is the size code and the second the emitter's own register number, which is not
// the x86 number: 8 to 11 are the high byte registers and R8 starts at 12. High byte registers
// exist in byte size only, so the wider rows hold empty strings there to keep the columns aligned.
char const *const reg_names[4][20] = {
	{"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil", "ah", "ch", "dh", "bh",
	 "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"},
	{"ax", "cx", "dx", "bx", "sp", "bp", "si", "di", "", "", "", "",
	 "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"},
	{"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "", "", "", "",
	 "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"},
	{"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "", "", "", "",
	 "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"},
};
// The trailing space is part of the text, so M and MI can append the bracket directly.
char const *const ptr_names[4] = {"BYTE PTR ", "WORD PTR ", "DWORD PTR ", "QWORD PTR "};
// Indexed by the x86 condition number. Even and odd neighbours are negations of each other, and
// the spelling is the one objdump prefers, such as "e" for CC_Z and "b" for the carry condition.
char const *const cc_names[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                  "s", "ns", "p", "np", "l", "ge", "le", "g"};

// Nothing is range-checked here: a high byte register asked for in a wider size gives an empty
// name.
std::string R(uint8_t reg, uint8_t size) { return reg_names[size][reg]; }
// Used for base and index registers, which are printed in full 64-bit width whatever the operand
// size is.
std::string Q(uint8_t reg) { return reg_names[SZ_Q][reg]; }

// A negative value would come out as its 64-bit two's complement, so callers pass a magnitude and
// write the sign themselves.
std::string hex(int64_t v)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)v);
	return buf;
}

// Memory operand as objdump prints it: the displacement is always shown for
// the displacement forms (mod 1 or 2), even when 0.
std::string M(uint8_t size, uint8_t base, int32_t disp)
{
	// The value is widened before it is negated, so even the lowest int32_t has a magnitude. For
	// example, -129 becomes "-0x81" and 0 becomes "+0x0".
	std::string d = disp < 0 ? "-" + hex(-(int64_t)disp) : "+" + hex(disp);
	return std::string(ptr_names[size]) + "[" + Q(base) + d + "]";
}

// Memory operand for the forms that take no displacement argument.
std::string MI(uint8_t size, uint8_t base)
{
	// With mod 0, the field value that RBP and R13 share means a RIP-relative address, so these
	// two need a displacement byte even here.
	std::string r = Q(base);
	// [rbp] and [r13] are encoded with a zero byte displacement.
	if (base == RBP || base == R13) {
		r += "+0x0";
	}
	return std::string(ptr_names[size]) + "[" + r + "]";
}

// One emitter call and the text it must disassemble to. The calls run only after all the loops
// that build the list have ended, so the lambdas in the loops capture by value; a captured
// reference to a loop variable would dangle.
struct emit_case {
	std::function<void(code_info *)> emit;
	std::string expect;
};

// Emits every case into one buffer, disassembles it once with objdump and
// compares each instruction's text (whitespace collapsed).
void check_cases(std::vector<emit_case> const &cases)
{
	// An x86 instruction has at most 15 bytes, so 32 per case leaves ample room.
	std::vector<uint8_t> buf(cases.size() * 32 + 64);
	code_info code = {buf.data(), buf.data() + buf.size() - 5, 0};
	std::vector<size_t> offsets;
	for (auto const &c : cases) {
		// Instruction lengths vary, so each start is noted before its case is emitted. These
		// offsets are the keys for finding the text again.
		offsets.push_back(code.cur - buf.data());
		c.emit(&code);
	}
	size_t len = code.cur - buf.data();
	// mkstemp writes the chosen name into this array, so it must be writable; the command and the
	// unlink then use the result.
	char path[] = "/tmp/korvane_emitXXXXXX";
	int fd = mkstemp(path);
	// A failed ASSERT returns from the function it stands in, which works here because check_cases
	// returns void.
	ASSERT_GE(fd, 0);
	FILE *f = fdopen(fd, "wb");
	fwrite(buf.data(), 1, len, f);
	// Closing flushes the buffered bytes to disk before objdump opens the file, and closes fd
	// along with the stream.
	fclose(f);
	// Raw binary input has no headers or load address, so objdump counts from 0 and its addresses
	// equal the recorded offsets. The other switches keep hex bytes out of the line and stop long
	// instructions from wrapping.
	std::string cmd = std::string(KORVANE_HOST_OBJDUMP) +
	                  " -D -b binary -m i386:x86-64 -M intel --no-show-raw-insn -w " + path;
	FILE *p = popen(cmd.c_str(), "r");
	ASSERT_NE(p, nullptr);
	std::map<size_t, std::string> text;
	char line[512];
	while (fgets(line, sizeof(line), p)) {
		// An instruction line looks like "  1f:" followed by the text. The hexadecimal number must
		// end exactly at the first colon and the line must start with a space, which rejects the
		// title, section and label lines.
		char *colon = strchr(line, ':');
		char *end;
		size_t off = strtoul(line, &end, 16);
		if (!colon || end != colon || line[0] != ' ') {
			continue;
		}
		std::string t;
		bool space = false;
		for (char *c = colon + 1; *c && *c != '\n'; c++) {
			if (*c == ' ' || *c == '\t') {
				// A blank is only remembered here and is written when another character follows.
				// Leading and trailing blanks therefore vanish and a run becomes one space: "add
				// eax,ecx" turns into "add eax,ecx".
				space = !t.empty();
				continue;
			}
			if (space) {
				t += ' ';
				space = false;
			}
			t += *c;
		}
		text[off] = t;
	}
	pclose(p);
	unlink(path);
	for (size_t i = 0; i < cases.size(); i++) {
		// Operands are separated by "," only; objdump adds no spaces there.
		EXPECT_EQ(text[offsets[i]], cases[i].expect) << "case " << i;
		// The next decoded instruction may not start before the next case does. With cases at 0x10
		// and 0x14, an instruction found at 0x12 means the first case produced two. The last case
		// is bounded by the end of the code.
		size_t next = i + 1 < cases.size() ? offsets[i + 1] : len;
		auto it = text.upper_bound(offsets[i]);
		if (it != text.end()) {
			EXPECT_GE(it->first, next) << "case " << i << " decoded as more than one instruction";
		}
	}
}

// Register pairs (source, destination) covering each class: low registers,
// R8+ on either side, and the byte registers that need an empty REX.
struct reg_pair { uint8_t src, dst; };
std::vector<reg_pair> pairs_for(uint8_t size)
{
	std::vector<reg_pair> p = {{RAX, RCX}, {R9, RDX}, {RBX, R14}, {R8, R15}, {RDI, RSI}};
	if (size == SZ_B) {
		// A high byte register cannot be encoded together with a REX prefix, so its partner here
		// is a low register that needs none.
		p.push_back({AH, RCX});
		p.push_back({RDX, BH});
	}
	return p;
}

// These values straddle the signed byte range: 127 and -128 fit a one-byte displacement, while 128
// and -129 need four bytes. Zero checks that the displacement forms keep an explicit zero.
std::vector<int32_t> const disps = {0, 127, -128, 128, -129, 0x12345};
// RSP and R12 need a SIB byte as a base, RBP and R13 cannot go without a displacement, and RBX and
// R9 are plain bases without and with a REX bit.
std::vector<uint8_t> const bases = {RBX, RSP, RBP, R12, R13, R9};

}  // namespace

// A table of function pointers lets one set of loops cover all the families. The emitters take
// source before destination and the size last, while the expected Intel text puts the destination
// first. The text doesn't show which of several equivalent encodings was chosen; FixedEncodings
// checks that for selected instructions.
TEST(Emitter, AluFamilyAgainstObjdump)
{
	typedef void (*rr_fn)(code_info *, uint8_t, uint8_t, uint8_t);
	typedef void (*ir_fn)(code_info *, int32_t, uint8_t, uint8_t);
	typedef void (*irdisp_fn)(code_info *, int32_t, uint8_t, int32_t, uint8_t);
	typedef void (*rrdisp_fn)(code_info *, uint8_t, uint8_t, int32_t, uint8_t);
	typedef void (*rdispr_fn)(code_info *, uint8_t, int32_t, uint8_t, uint8_t);
	struct family { char const *name; rr_fn rr; ir_fn ir; irdisp_fn irdisp; rrdisp_fn rrdisp; rdispr_fn rdispr; };
	// The mov row has no immediate entries because the moves test covers them. A null ir also
	// stands for a null irdisp in the loops below.
	family const fams[] = {
		{"add", add_rr, add_ir, add_irdisp, add_rrdisp, add_rdispr},
		{"or", or_rr, or_ir, or_irdisp, or_rrdisp, or_rdispr},
		{"adc", adc_rr, adc_ir, adc_irdisp, adc_rrdisp, adc_rdispr},
		{"sbb", sbb_rr, sbb_ir, sbb_irdisp, sbb_rrdisp, sbb_rdispr},
		{"and", and_rr, and_ir, and_irdisp, and_rrdisp, and_rdispr},
		{"sub", sub_rr, sub_ir, sub_irdisp, sub_rrdisp, sub_rdispr},
		{"xor", xor_rr, xor_ir, xor_irdisp, xor_rrdisp, xor_rdispr},
		{"cmp", cmp_rr, cmp_ir, cmp_irdisp, cmp_rrdisp, cmp_rdispr},
		{"mov", mov_rr, nullptr, nullptr, mov_rrdisp, mov_rdispr},
	};
	std::vector<emit_case> cases;
	for (auto const &f : fams) {
		std::string n = std::string(f.name) + " ";
		for (uint8_t sz = SZ_B; sz <= SZ_Q; sz++) {
			for (auto rp : pairs_for(sz)) {
				cases.push_back({[=](code_info *c) { f.rr(c, rp.src, rp.dst, sz); }, n + R(rp.dst, sz) + "," + R(rp.src, sz)});
				// Only the source of the pair is used in the memory forms, and bases such as R12
				// need a REX prefix that AH to BH cannot have.
				if (rp.src >= AH && rp.src <= BH) {
					continue;
				}
				for (int32_t d : disps) {
					// The mask gives negative displacements a valid index too. In the order of
					// disps the low bytes are 0, 127, 128, 128, 127 and 69, which modulo 6 pick
					// RBX, RSP, RBP, RBP, RSP and R12. R13 and R9 get their turn in the immediate
					// loop.
					uint8_t base = bases[(d & 0xFF) % bases.size()];
					cases.push_back({[=](code_info *c) { f.rrdisp(c, rp.src, base, d, sz); }, n + M(sz, base, d) + "," + R(rp.src, sz)});
					cases.push_back({[=](code_info *c) { f.rdispr(c, base, d, rp.src, sz); }, n + R(rp.src, sz) + "," + M(sz, base, d)});
				}
			}
			if (!f.ir) {
				continue;
			}
			// 0x7F fits a sign-extended byte immediate, 0x80 does not for the wider sizes, and
			// 0x1234 needs more than a byte in any encoding.
			for (int32_t imm : {0x7F, 0x80, 0x1234}) {
				if (sz == SZ_B && imm > 0xFF) {
					continue;
				}
				for (uint8_t dst : {RAX, RDX, R11, RSI}) {
					cases.push_back({[=](code_info *c) { f.ir(c, imm, dst, sz); }, n + R(dst, sz) + "," + hex(imm)});
				}
				for (uint8_t base : bases) {
					// RBP takes a four-byte displacement and the others a one-byte one, so each
					// immediate is combined with both widths.
					int32_t d = base == RBP ? 0x12345 : -128;
					cases.push_back({[=](code_info *c) { f.irdisp(c, imm, base, d, sz); }, n + M(sz, base, d) + "," + hex(imm)});
				}
			}
		}
	}
	check_cases(cases);
}

// Shifts come with an immediate count or with the count in CL. Shifting by 1 has an opcode of its
// own without an immediate byte, and objdump prints that count as "1" instead of "0x1".
TEST(Emitter, ShiftsUnaryMultiplyAgainstObjdump)
{
	typedef void (*ir_fn)(code_info *, uint8_t, uint8_t, uint8_t);
	typedef void (*irdisp_fn)(code_info *, uint8_t, uint8_t, int32_t, uint8_t);
	typedef void (*clr_fn)(code_info *, uint8_t, uint8_t);
	typedef void (*clrdisp_fn)(code_info *, uint8_t, int32_t, uint8_t);
	struct family { char const *name; ir_fn ir; irdisp_fn irdisp; clr_fn clr; clrdisp_fn clrdisp; };
	family const fams[] = {
		{"rol", rol_ir, rol_irdisp, rol_clr, rol_clrdisp}, {"ror", ror_ir, ror_irdisp, ror_clr, ror_clrdisp},
		{"rcl", rcl_ir, rcl_irdisp, rcl_clr, rcl_clrdisp}, {"rcr", rcr_ir, rcr_irdisp, rcr_clr, rcr_clrdisp},
		{"shl", shl_ir, shl_irdisp, shl_clr, shl_clrdisp}, {"shr", shr_ir, shr_irdisp, shr_clr, shr_clrdisp},
		{"sar", sar_ir, sar_irdisp, sar_clr, sar_clrdisp},
	};
	std::vector<emit_case> cases;
	for (auto const &f : fams) {
		std::string n = std::string(f.name) + " ";
		for (uint8_t sz = SZ_B; sz <= SZ_Q; sz++) {
			for (uint8_t dst : {RAX, R13, RDI}) {
				cases.push_back({[=](code_info *c) { f.ir(c, 1, dst, sz); }, n + R(dst, sz) + ",1"});
				cases.push_back({[=](code_info *c) { f.ir(c, 5, dst, sz); }, n + R(dst, sz) + ",0x5"});
				cases.push_back({[=](code_info *c) { f.clr(c, dst, sz); }, n + R(dst, sz) + ",cl"});
			}
			// The three memory cases cover a one-byte displacement, a four-byte one and an
			// explicit zero, on bases with special encodings.
			cases.push_back({[=](code_info *c) { f.irdisp(c, 1, R12, 8, sz); }, n + M(sz, R12, 8) + ",1"});
			cases.push_back({[=](code_info *c) { f.irdisp(c, 7, RBP, -300, sz); }, n + M(sz, RBP, -300) + ",0x7"});
			cases.push_back({[=](code_info *c) { f.clrdisp(c, RSP, 0, sz); }, n + M(sz, RSP, 0) + ",cl"});
		}
		// CH exists only as a byte register, so this case stays outside the size loop.
		cases.push_back({[=](code_info *c) { f.ir(c, 3, CH, SZ_B); }, n + "ch,0x3"});
	}
	for (uint8_t sz = SZ_B; sz <= SZ_Q; sz++) {
		for (uint8_t dst : {RCX, R10, RSI}) {
			cases.push_back({[=](code_info *c) { not_r(c, dst, sz); }, "not " + R(dst, sz)});
			cases.push_back({[=](code_info *c) { neg_r(c, dst, sz); }, "neg " + R(dst, sz)});
			cases.push_back({[=](code_info *c) { dec_r(c, dst, sz); }, "dec " + R(dst, sz)});
			// 0x7F is valid in every size. The larger value below is left to the sizes that can
			// hold it.
			cases.push_back({[=](code_info *c) { test_ir(c, 0x7F, dst, sz); }, "test " + R(dst, sz) + ",0x7f"});
		}
		cases.push_back({[=](code_info *c) { not_rdisp(c, R13, 129, sz); }, "not " + M(sz, R13, 129)});
		cases.push_back({[=](code_info *c) { neg_rdisp(c, RAX, -1, sz); }, "neg " + M(sz, RAX, -1)});
		// The two- and three-operand imul has no byte form, and RefusedForms checks that the
		// emitter rejects the immediate one.
		if (sz == SZ_B) {
			continue;
		}
		cases.push_back({[=](code_info *c) { test_ir(c, 0x1234, R9, sz); }, "test " + R(R9, sz) + ",0x1234"});
		for (auto rp : pairs_for(sz)) {
			cases.push_back({[=](code_info *c) { imul_rr(c, rp.src, rp.dst, sz); }, "imul " + R(rp.dst, sz) + "," + R(rp.src, sz)});
			// 0x7F fits the short sign-extended immediate and 0x1234 on the next line does not, so
			// both imul immediate encodings are reached.
			cases.push_back({[=](code_info *c) { imul_irr(c, 0x7F, rp.src, rp.dst, sz); }, "imul " + R(rp.dst, sz) + "," + R(rp.src, sz) + ",0x7f"});
			cases.push_back({[=](code_info *c) { imul_irr(c, 0x1234, rp.src, rp.dst, sz); }, "imul " + R(rp.dst, sz) + "," + R(rp.src, sz) + ",0x1234"});
		}
	}
	cases.push_back({[](code_info *c) { test_ir(c, 0x12, AH, SZ_B); }, "test ah,0x12"});
	cases.push_back({[](code_info *c) { not_r(c, BH, SZ_B); }, "not bh"});
	check_cases(cases);
}

// In this test, register names in the expected text come from the same pairs as before, but a
// pair's source also serves as the destination of loads.
TEST(Emitter, MovesStackSetccBitsAgainstObjdump)
{
	std::vector<emit_case> cases;
	for (uint8_t sz = SZ_B; sz <= SZ_Q; sz++) {
		for (uint8_t base : bases) {
			for (auto rp : pairs_for(sz)) {
				if (rp.src >= AH && rp.src <= BH) {
					continue;
				}
				cases.push_back({[=](code_info *c) { mov_rrind(c, rp.src, base, sz); }, "mov " + MI(sz, base) + "," + R(rp.src, sz)});
				cases.push_back({[=](code_info *c) { mov_rindr(c, base, rp.src, sz); }, "mov " + R(rp.src, sz) + "," + MI(sz, base)});
			}
			// RSP is absent because its SIB index value means "no index". R12 shares the low three
			// bits but is a real index thanks to its REX bit, so it must not be mistaken for RSP.
			for (uint8_t index : {RCX, R12, R9}) {
				for (uint8_t scale : {1, 2, 4, 8}) {
					std::string mem = std::string(ptr_names[sz]) + "[" + Q(base) + "+" + Q(index) + "*" + std::to_string(scale) +
					                  ((base == RBP || base == R13) ? "+0x0" : "") + "]";
					cases.push_back({[=](code_info *c) { mov_rindexr(c, base, index, scale, RDX, sz); }, "mov " + R(RDX, sz) + "," + mem});
				}
			}
			int32_t imm = sz == SZ_B ? 0x7F : 0x1234;
			cases.push_back({[=](code_info *c) { mov_irdisp(c, imm, base, 0x200, sz); }, "mov " + M(sz, base, 0x200) + "," + hex(imm)});
			cases.push_back({[=](code_info *c) { mov_irind(c, imm, base, sz); }, "mov " + MI(sz, base) + "," + hex(imm)});
		}
		for (uint8_t dst : {RAX, RSI, R14}) {
			// The 64-bit case stays within a signed 32-bit immediate, which objdump prints as
			// plain mov. The case with 0x123456789A further down needs all eight bytes and is
			// printed as movabs.
			int64_t imm = sz == SZ_B ? 0x7F : sz == SZ_W ? 0x1234 : 0x12345678;
			cases.push_back({[=](code_info *c) { mov_ir(c, imm, dst, sz); }, "mov " + R(dst, sz) + "," + hex(imm)});
			// An exchange is symmetric, yet comparing the text still fixes the order of its
			// operands.
			cases.push_back({[=](code_info *c) { xchg_rr(c, RDX, dst, sz); }, "xchg " + R(dst, sz) + "," + R(RDX, sz)});
		}
	}
	cases.push_back({[](code_info *c) { mov_ir(c, 0x123456789ALL, R9, SZ_Q); }, "movabs r9,0x123456789a"});
	cases.push_back({[](code_info *c) { mov_ir(c, 0x12, DH, SZ_B); }, "mov dh,0x12"});
	cases.push_back({[](code_info *c) { mov_rr(c, AH, CH, SZ_B); }, "mov ch,ah"});
	// Extensions: source size x destination size.
	for (uint8_t dsz = SZ_W; dsz <= SZ_Q; dsz++) {
		// The source is always narrower than the destination, so a 64-bit destination gets byte,
		// word and doubleword sources.
		for (uint8_t ssz = SZ_B; ssz < dsz; ssz++) {
			// The pairs are those of SZ_D even for byte sources. This leaves out AH and BH, which
			// cannot be combined with the REX prefix of a 64-bit destination; AH gets its own case
			// below.
			for (auto rp : pairs_for(SZ_D)) {
				bool sxd = ssz == SZ_D;
				cases.push_back({[=](code_info *c) { movsx_rr(c, rp.src, rp.dst, ssz, dsz); }, std::string(sxd ? "movsxd " : "movsx ") + R(rp.dst, dsz) + "," + R(rp.src, ssz)});
				cases.push_back({[=](code_info *c) { movsx_rdispr(c, R12, -129, rp.dst, ssz, dsz); }, std::string(sxd ? "movsxd " : "movsx ") + R(rp.dst, dsz) + "," + M(ssz, R12, -129)});
				// There is no movzx from 32 to 64 bits, since writing a 32-bit register already
				// clears the upper half.
				if (sxd) {
					continue;
				}
				cases.push_back({[=](code_info *c) { movzx_rr(c, rp.src, rp.dst, ssz, dsz); }, "movzx " + R(rp.dst, dsz) + "," + R(rp.src, ssz)});
				cases.push_back({[=](code_info *c) { movzx_rdispr(c, RBP, 4, rp.dst, ssz, dsz); }, "movzx " + R(rp.dst, dsz) + "," + M(ssz, RBP, 4)});
			}
		}
	}
	cases.push_back({[](code_info *c) { movzx_rr(c, AH, RCX, SZ_B, SZ_D); }, "movzx ecx,ah"});
	// SIL needs an otherwise empty REX prefix; without one the same register field means DH.
	cases.push_back({[](code_info *c) { movzx_rr(c, RSI, RCX, SZ_B, SZ_D); }, "movzx ecx,sil"});
	for (uint8_t r : {RAX, RBX, RDI, R8, R15}) {
		cases.push_back({[=](code_info *c) { push_r(c, r); }, "push " + Q(r)});
		cases.push_back({[=](code_info *c) { pop_r(c, r); }, "pop " + Q(r)});
		// The register is the base address here, and 0x80 is the smallest positive displacement
		// that needs four bytes.
		cases.push_back({[=](code_info *c) { push_rdisp(c, r, 0x80); }, "push " + M(SZ_Q, r, 0x80)});
	}
	// Odd and even conditions alternate between registers that need REX for different reasons, and
	// between the two bases with special encodings. The displacement -cc runs from "+0x0" for
	// condition 0 to "-0xf" for 15.
	for (uint8_t cc = 0; cc < 16; cc++) {
		cases.push_back({[=](code_info *c) { setcc_r(c, cc, cc & 1 ? RSI : R10); }, std::string("set") + cc_names[cc] + " " + R(cc & 1 ? RSI : R10, SZ_B)});
		cases.push_back({[=](code_info *c) { setcc_rind(c, cc, cc & 1 ? RBP : R12); }, std::string("set") + cc_names[cc] + " " + MI(SZ_B, cc & 1 ? RBP : R12)});
		cases.push_back({[=](code_info *c) { setcc_rdisp(c, cc, RDX, -cc); }, std::string("set") + cc_names[cc] + " " + M(SZ_B, RDX, -cc)});
	}
	cases.push_back({[](code_info *c) { setcc_r(c, CC_Z, BH); }, "sete bh"});
	typedef void (*rr_fn)(code_info *, uint8_t, uint8_t, uint8_t);
	typedef void (*rrdisp_fn)(code_info *, uint8_t, uint8_t, int32_t, uint8_t);
	typedef void (*ir_fn)(code_info *, uint8_t, uint8_t, uint8_t);
	typedef void (*irdisp_fn)(code_info *, uint8_t, uint8_t, int32_t, uint8_t);
	struct family { char const *name; rr_fn rr; rrdisp_fn rrdisp; ir_fn ir; irdisp_fn irdisp; };
	family const bits[] = {{"bt", bt_rr, bt_rrdisp, bt_ir, bt_irdisp}, {"bts", bts_rr, bts_rrdisp, bts_ir, bts_irdisp},
	                       {"btr", btr_rr, btr_rrdisp, btr_ir, btr_irdisp}, {"btc", btc_rr, btc_rrdisp, btc_ir, btc_irdisp}};
	for (auto const &f : bits) {
		std::string n = std::string(f.name) + " ";
		// Bit instructions have no byte form, so the loop starts at words and the byte requests
		// are checked separately below.
		for (uint8_t sz = SZ_W; sz <= SZ_Q; sz++) {
			for (auto rp : pairs_for(sz)) {
				cases.push_back({[=](code_info *c) { f.rr(c, rp.src, rp.dst, sz); }, n + R(rp.dst, sz) + "," + R(rp.src, sz)});
				cases.push_back({[=](code_info *c) { f.rrdisp(c, rp.src, RSP, 0x7F, sz); }, n + M(sz, RSP, 0x7F) + "," + R(rp.src, sz)});
				cases.push_back({[=](code_info *c) { f.ir(c, 9, rp.dst, sz); }, n + R(rp.dst, sz) + ",0x9"});
				cases.push_back({[=](code_info *c) { f.irdisp(c, 3, R13, -0x1000, sz); }, n + M(sz, R13, -0x1000) + ",0x3"});
			}
		}
		// Byte operands are tested in their 32-bit register; a high byte
		// register with an immediate moves the bit number up by 8.
		cases.push_back({[=](code_info *c) { f.ir(c, 2, AH, SZ_B); }, n + "eax,0xa"});
		// SIL is the low end of ESI, so the bit number stays 2.
		cases.push_back({[=](code_info *c) { f.ir(c, 2, RSI, SZ_B); }, n + "esi,0x2"});
	}
	check_cases(cases);
}

// Direct jumps and calls are left to FixedEncodings, where their displacement bytes are compared.
TEST(Emitter, ControlFlowAndSseAgainstObjdump)
{
	std::vector<emit_case> cases;
	for (uint8_t r : {RAX, RSI, R8, R13}) {
		cases.push_back({[=](code_info *c) { jmp_r(c, r); }, "jmp " + Q(r)});
		cases.push_back({[=](code_info *c) { jmp_rind(c, r); }, "jmp " + MI(SZ_Q, r)});
	}
	// At stack offset 0, call_r would wrap the call in a stack adjustment and the case would be
	// three instructions. The copy is set to 8, where none is needed, and is then stored back so
	// that the advanced cur reaches the shared buffer.
	cases.push_back({[](code_info *c) { code_info t = *c; t.stack_off = 8; call_r(&t, RDI); *c = t; }, "call rdi"});
	cases.push_back({[](code_info *c) { retn(c); }, "ret"});
	// XMM9 needs a REX bit and XMM0 does not. With 9 - x as the other register, the register form
	// has the high one as source once and as destination once.
	for (uint8_t x : {0, 9}) {
		std::string xn = "xmm" + std::to_string(x);
		cases.push_back({[=](code_info *c) { movdqa_rrind(c, x, RDX); }, "movdqa XMMWORD PTR [rdx]," + xn});
		cases.push_back({[=](code_info *c) { movdqa_rrind(c, x, R13); }, "movdqa XMMWORD PTR [r13+0x0]," + xn});
		cases.push_back({[=](code_info *c) { pshuflw_rindr(c, RDI, x, 0xB1); }, "pshuflw " + xn + ",XMMWORD PTR [rdi],0xb1"});
		cases.push_back({[=](code_info *c) { pshuflw_rdispr(c, R12, 0x12345, x, 0xB1); }, "pshuflw " + xn + ",XMMWORD PTR [r12+0x12345],0xb1"});
		cases.push_back({[=](code_info *c) { pshuflw_rindexr(c, RAX, R9, 1, x, 0x1B); }, "pshuflw " + xn + ",XMMWORD PTR [rax+r9*1],0x1b"});
		cases.push_back({[=](code_info *c) { pshufhw_rr(c, 9 - x, x, 0xB1); }, "pshufhw " + xn + ",xmm" + std::to_string(9 - x) + ",0xb1"});
	}
	check_cases(cases);
}

// Encodings whose choice other code relies on, byte for byte.
TEST(Emitter, FixedEncodings)
{
	// The immediate cases sit on the edges of sign extension. 0xFFFFFFFF as a 64-bit value needs
	// the ten-byte move because a sign-extended doubleword would give all ones, while -1 fits the
	// seven-byte form. In the same way, adding 0x80 to a doubleword cannot use the byte immediate,
	// which would mean -128.
	struct fixed { std::function<void(code_info *)> emit; std::vector<uint8_t> bytes; };
	// Branch displacements count from the end of the instruction. A jmp to cur + 129 is 2 bytes
	// long and stores 127, the last short value; cur + 130 takes the 5-byte form and stores 125,
	// or 124 for the 6-byte jcc. Backwards, cur - 126 gives -128. In the wrapped call, the sub
	// takes 4 bytes and the call 5, so a target of cur + 9 stores 0.
	std::vector<fixed> const table = {
		{[](code_info *c) { mov_ir(c, 0xFFFFFFFFLL, RAX, SZ_Q); }, {0x48, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
		{[](code_info *c) { mov_ir(c, -1, RAX, SZ_Q); }, {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}},
		{[](code_info *c) { mov_ir(c, 0x1234, R13, SZ_D); }, {0x41, 0xBD, 0x34, 0x12, 0, 0}},
		{[](code_info *c) { mov_ir(c, 0x1234, RCX, SZ_D); }, {0xB9, 0x34, 0x12, 0, 0}},
		{[](code_info *c) { add_ir(c, 0x7F, RCX, SZ_D); }, {0x83, 0xC1, 0x7F}},
		{[](code_info *c) { add_ir(c, 0x80, RCX, SZ_D); }, {0x81, 0xC1, 0x80, 0, 0, 0}},
		{[](code_info *c) { add_ir(c, 0x7F, RCX, SZ_W); }, {0x66, 0x81, 0xC1, 0x7F, 0}},
		{[](code_info *c) { add_ir(c, 0x80, RCX, SZ_W); }, {0x66, 0x81, 0xC1, 0x80, 0}},
		{[](code_info *c) { mov_rrdisp(c, RCX, RSP, 0, SZ_D); }, {0x89, 0x4C, 0x24, 0x00}},
		{[](code_info *c) { mov_rrdisp(c, RCX, R12, 0, SZ_D); }, {0x41, 0x89, 0x4C, 0x24, 0x00}},
		{[](code_info *c) { mov_rindr(c, RBP, RCX, SZ_D); }, {0x8B, 0x4D, 0x00}},
		{[](code_info *c) { mov_rindr(c, R13, RCX, SZ_D); }, {0x41, 0x8B, 0x4D, 0x00}},
		{[](code_info *c) { mov_rr(c, RSI, RCX, SZ_B); }, {0x40, 0x88, 0xF1}},
		{[](code_info *c) { shl_ir(c, 1, RAX, SZ_D); }, {0xD1, 0xE0}},
		{[](code_info *c) { test_ir(c, 1, RCX, SZ_D); }, {0xF7, 0xC1, 1, 0, 0, 0}},
		{[](code_info *c) { imul_irr(c, 3, RAX, RCX, SZ_D); }, {0x6B, 0xC8, 0x03}},
		{[](code_info *c) { jcc(c, CC_Z, c->cur + 2); }, {0x74, 0x00}},
		{[](code_info *c) { jcc(c, CC_NZ, c->cur + 130); }, {0x0F, 0x85, 0x7C, 0, 0, 0}},
		{[](code_info *c) { jmp(c, c->cur + 129); }, {0xEB, 0x7F}},
		{[](code_info *c) { jmp(c, c->cur + 130); }, {0xE9, 0x7D, 0, 0, 0}},
		{[](code_info *c) { jmp(c, c->cur - 126); }, {0xEB, 0x80}},
		{[](code_info *c) { call_noalign(c, c->cur + 5); }, {0xE8, 0, 0, 0, 0}},
		{[](code_info *c) { loop(c, c->cur); }, {0xE2, 0xFE}},
		// stack_off 8: the return address makes 16, no adjustment.
		{[](code_info *c) { c->stack_off = 8; call(c, c->cur + 5); }, {0xE8, 0, 0, 0, 0}},
		// stack_off 0: wrapped in sub/add rsp, 8.
		{[](code_info *c) { call(c, c->cur + 9); }, {0x48, 0x83, 0xEC, 0x08, 0xE8, 0, 0, 0, 0, 0x48, 0x83, 0xC4, 0x08}},
		{[](code_info *c) { call_r(c, RAX); }, {0x48, 0x83, 0xEC, 0x08, 0xFF, 0xD0, 0x48, 0x83, 0xC4, 0x08}},
		{[](code_info *c) { call_raxfallback(c, c->cur + 5); }, {0xE8, 0, 0, 0, 0}},
	};
	for (size_t i = 0; i < table.size(); i++) {
		uint8_t buf[64];
		// Each case gets its own code_info, so a case that sets stack_off does not affect the next
		// one.
		code_info code = {buf, buf + sizeof(buf) - 5, 0};
		table[i].emit(&code);
		// The vector ends at cur, so a surplus or absent byte fails as well as a wrong one.
		EXPECT_EQ(std::vector<uint8_t>(buf, code.cur), table[i].bytes) << "case " << i;
	}
}

TEST(Emitter, StackOffsetCounting)
{
	uint8_t buf[64];
	// This code is only emitted and never run, so the registers and the call target need no
	// meaningful values.
	code_info code = {buf, buf + sizeof(buf) - 5, 0};
	push_r(&code, RBX);
	push_rdisp(&code, RSI, 8);
	EXPECT_EQ(code.stack_off, 16);
	// With the 8-byte return address, 16 becomes 24, which is not 16-byte aligned. Any padding
	// around the call must be taken back, so the count afterwards is still 16.
	call(&code, code.cur + 16);
	EXPECT_EQ(code.stack_off, 16);
	pop_r(&code, RBX);
	EXPECT_EQ(code.stack_off, 8);
}

// Requests the translators never make end in a fatal error with a message,
// never in a silently different instruction.
static void emit_one(void (*fn)(code_info *))
{
	uint8_t buf[64];
	code_info code = {buf, buf + sizeof(buf) - 5, 0};
	// If fn returns, the child process does not exit with code 1 and the death test fails.
	fn(&code);
}

// EXPECT_EXIT runs its statement in a child process, so the fatal exit does not end the test run,
// and matches the pattern against standard error. The star is escaped because the message contains
// it literally.
TEST(EmitterDeathTest, RefusedForms)
{
	// SIL needs a REX prefix, and under REX the field value of AH would select SPL.
	EXPECT_EXIT(emit_one([](code_info *c) { mov_rr(c, AH, RSI, SZ_B); }), testing::ExitedWithCode(1),
	            "attempt to use \\*H reg in an instruction requiring REX prefix. opcode = 88");
	EXPECT_EXIT(emit_one([](code_info *c) { add_rr(c, R8, CH, SZ_B); }), testing::ExitedWithCode(1),
	            "attempt to use \\*H reg in an instruction requiring REX prefix");
	EXPECT_EXIT(emit_one([](code_info *c) { movzx_rr(c, AH, R9, SZ_B, SZ_D); }), testing::ExitedWithCode(1),
	            "attempt to use \\*H reg in an instruction requiring REX prefix");
	// With an immediate, the bit number for AH can be raised by 8 while encoding; a number held in
	// a register is not known then.
	EXPECT_EXIT(emit_one([](code_info *c) { bt_rr(c, RCX, AH, SZ_B); }), testing::ExitedWithCode(1),
	            "attempt to use \\*H reg in a bit instruction with bit number in register");
	EXPECT_EXIT(emit_one([](code_info *c) { imul_irr(c, 3, RAX, RCX, SZ_B); }), testing::ExitedWithCode(1),
	            "imul immediate only supports 16-bit sizes and up");
	// 12 is R8 in the emitter's numbering, the same index as in reg_names.
	EXPECT_EXIT(emit_one([](code_info *c) { call_r(c, R8); }), testing::ExitedWithCode(1), "call_r: register 12");
	// A distance of 2^32 lies outside the signed 32-bit range. The sum is made on an integer
	// because pointer arithmetic that far outside the buffer is undefined.
	EXPECT_EXIT(emit_one([](code_info *c) { jmp(c, (code_ptr)((uintptr_t)c->cur + 0x100000000ULL)); }), testing::ExitedWithCode(1),
	            "jmp: .* which is out of range for a 32-bit displacement");
	// The same limit is tried backwards here.
	EXPECT_EXIT(emit_one([](code_info *c) { jcc(c, CC_C, (code_ptr)((uintptr_t)c->cur - 0x100000000ULL)); }), testing::ExitedWithCode(1),
	            "jcc: .* which is out of range for a 32-bit displacement");
	EXPECT_EXIT(emit_one([](code_info *c) { call_noalign(c, (code_ptr)((uintptr_t)c->cur + 0x100000000ULL)); }), testing::ExitedWithCode(1),
	            "call: .* which is out of range for a 32-bit displacement");
}

// Emitted functions run: a little arithmetic, byte registers, a loop.
TEST(Emitter, EmittedCodeRuns)
{
	code_info code;
	// The functions below are laid one after another in this one buffer, and each entry point is
	// the value of cur before its first instruction.
	init_code_info(&code);
	// uint64_t f(uint64_t a, uint64_t b): (a * 3 + b) with bit 4 set, AH trick.
	code_ptr f = code.cur;
	// Under the System V calling convention the arguments arrive in RDI and RSI and the result
	// leaves in RAX. For (5, 2), 5 * 3 + 2 is 17, or 0x11, which includes bit 4.
	imul_irr(&code, 3, RDI, RAX, SZ_Q);
	add_rr(&code, RSI, RAX, SZ_Q);
	bts_ir(&code, 4, RAX, SZ_Q);
	// Writing AH replaces bits 8 to 15 only, turning 0x11 into 0x1211.
	mov_ir(&code, 0x12, AH, SZ_B);
	retn(&code);
	EXPECT_EQ(((uint64_t(*)(uint64_t, uint64_t))f)(5, 2), 0x1211u);
	// uint32_t g(uint32_t n): sum 1..n with loop.
	code_ptr g = code.cur;
	// The loop instruction counts down the whole of RCX, and this 32-bit move clears its upper
	// half. n must be at least 1, because the decrement comes before the test and 0 would wrap
	// around.
	mov_rr(&code, RDI, RCX, SZ_D);
	xor_rr(&code, RAX, RAX, SZ_D);
	code_ptr top = code.cur;
	// The count is added before loop decrements it, so 10 contributes 10 + 9 + ... + 1 = 55.
	add_rr(&code, RCX, RAX, SZ_D);
	loop(&code, top);
	retn(&code);
	EXPECT_EQ(((uint32_t(*)(uint32_t))g)(10), 55u);
	// uint8_t h(uint8_t *p): setcc into memory through a REX base.
	code_ptr h = code.cur;
	// R12 belongs to the caller, so it is saved here and must be popped before the return, which
	// also puts the return address back on top of the stack.
	push_r(&code, R12);
	mov_rr(&code, RDI, R12, SZ_Q);
	// This compares the second byte, 5, with 5. The setcc right after it depends on these flags
	// and overwrites the 9 in the first byte with 1, which is then read back as the result.
	cmp_irdisp(&code, 5, R12, 1, SZ_B);
	setcc_rdisp(&code, CC_Z, R12, 0);
	movzx_rdispr(&code, R12, 0, RAX, SZ_B, SZ_D);
	pop_r(&code, R12);
	retn(&code);
	uint8_t mem[2] = {9, 5};
	EXPECT_EQ(((uint8_t(*)(uint8_t *))h)(mem), 1);
	// The buffer holds f, g and h, so it can be released only after the last call.
	free_code_info(&code);
}
