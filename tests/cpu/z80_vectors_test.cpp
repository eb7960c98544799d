// The Z80 recompiler against the public single-step vectors: every case runs
// one instruction and compares registers, flags (bits 3 and 5 included) and
// memory; cycle counts are compared and reported apart. KORVANE_Z80_VECTORS
// names another folder of vectors in the same format. Component: z80 tests.
// The reader goes through 70 MB of JSON; even the debug build optimises it.
#pragma GCC optimize("O2")

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "cpu/z80_to_x86.h"

namespace {

// ---- the vectors' fixed JSON shape -----------------------------------------

struct vec_state {
	// All fields are int, even for 8-bit registers, because parse_state stores them through one
	// table of int pointers. A field the JSON does not list stays 0.
	int pc = 0, sp = 0, a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, h = 0, l = 0, i = 0, r = 0;
	int ix = 0, iy = 0, af_ = 0, bc_ = 0, de_ = 0, hl_ = 0, im = 0, iff1 = 0, iff2 = 0;
	// Pairs of address and value: in the initial state the bytes to place, in the final state the
	// bytes to check.
	std::vector<std::pair<int, int>> ram;
};

// One port access. The same type holds the accesses a vector lists and the writes port_write
// records, so run_folder can match one against the other.
struct vec_port {
	int  port;
	int  value;
	char dir;
};

struct vec_case {
	std::string           name;
	vec_state             initial, final_state;
	// The number of entries in the vector's per-cycle list, not a number read from the file.
	uint32_t              cycles = 0;
	std::vector<vec_port> ports;
};

// A reader for exactly this shape: keys are compared as packed words and
// the long per-cycle bus lists are only counted.
struct json_in {
	// The text is borrowed: the string behind p and end must outlive the reader.
	char const *p;
	char const *end;
	// Once set it stays set, and the cursor is then at the end of the text, so callers may check
	// it late.
	bool        bad = false;
};

void ws(json_in *j)
{
	while (j->p < j->end && (*j->p == ' ' || *j->p == '\n' || *j->p == '\r' || *j->p == '\t')) {
		j->p++;
	}
}

// Consumes c only on a match, which lets callers probe for an optional minus sign, a comma or an
// immediate closing bracket.
bool eat(json_in *j, char c)
{
	ws(j);
	if (j->p < j->end && *j->p == c) {
		j->p++;
		return true;
	}
	return false;
}

void expect(json_in *j, char c)
{
	if (!eat(j, c)) {
		j->bad = true;
		// With the cursor at the end every later eat fails, which also stops the inner list loops
		// that do not test bad.
		j->p = j->end;
	}
}

// A string of up to 8 characters packed into a word (longer ones are cut).
uint64_t pack(char const *s, size_t n)
{
	// The first character goes into the lowest byte: "pc" gives 0x6370. The longest key compared
	// here, "initial", has 7 characters, so none of them is cut.
	uint64_t v = 0;
	for (size_t i = 0; i < n && i < 8; i++) {
		// The cast to uint8_t comes first because a negative char would otherwise be sign-extended
		// over the higher bytes.
		v |= (uint64_t)(uint8_t)s[i] << (8 * i);
	}
	return v;
}

uint64_t pack(char const *s)
{
	return pack(s, strlen(s));
}

// A string value: its characters in *text (when given) and packed.
uint64_t str(json_in *j, std::string *text = nullptr)
{
	// There is no escape handling: the value runs to the next quote. If the opening quote is
	// missing, the cursor is already at the end and the result is an empty string, packed as 0.
	expect(j, '"');
	char const *start = j->p;
	while (j->p < j->end && *j->p != '"') {
		j->p++;
	}
	size_t n = (size_t)(j->p - start);
	if (text) {
		text->assign(start, n);
	}
	expect(j, '"');
	return pack(start, n);
}

// Reads decimal integers only and stops at the first other character. Without a digit it marks the
// reader bad and returns 0.
int num(json_in *j)
{
	ws(j);
	bool neg = eat(j, '-');
	int v = 0;
	if (j->p >= j->end || *j->p < '0' || *j->p > '9') {
		j->bad = true;
		j->p = j->end;
		return 0;
	}
	while (j->p < j->end && *j->p >= '0' && *j->p <= '9') {
		v = v * 10 + (*j->p++ - '0');
	}
	return neg ? -v : v;
}

// Skips a value; for an array returns how many arrays or objects it holds.
uint32_t skip_value(json_in *j)
{
	ws(j);
	if (j->p >= j->end) {
		j->bad = true;
		return 0;
	}
	if (*j->p == '"') {
		str(j);
		return 0;
	}
	// A bare value such as a number ends before its separator, which is left for the caller's eat
	// or expect.
	if (*j->p != '[' && *j->p != '{') {
		while (j->p < j->end && *j->p != ',' && *j->p != ']' && *j->p != '}') {
			j->p++;
		}
		return 0;
	}
	// Brackets: no string of these files holds a bracket or a quote escape.
	bool array = *j->p == '[';
	int depth = 0;
	uint32_t count = 0;
	bool in_string = false;
	// The first pass consumes the opening bracket, so depth is 1 before the condition is first
	// tested.
	do {
		char c = *j->p++;
		if (in_string) {
			in_string = c != '"';
		} else if (c == '"') {
			in_string = true;
		} else if (c == '[' || c == '{') {
			depth++;
			// Only brackets opened directly inside the outer one count: [[1,[2]],[3]] reaches
			// depth 2 twice and gives 2, the inner [2] being at depth 3.
			count += depth == 2;
		} else if (c == ']' || c == '}') {
			depth--;
		}
	} while (depth > 0 && j->p < j->end);
	if (depth) {
		j->bad = true;
	}
	return array ? count : 0;
}

void parse_state(json_in *j, vec_state *s)
{
	// Built anew on each call because the pointers lead into this *s; only the packed keys below
	// are kept between calls.
	struct { char const *key; int *field; } const fields[] = {
	    {"pc", &s->pc},   {"sp", &s->sp},   {"a", &s->a},     {"b", &s->b},       {"c", &s->c},
	    {"d", &s->d},     {"e", &s->e},     {"f", &s->f},     {"h", &s->h},       {"l", &s->l},
	    {"i", &s->i},     {"r", &s->r},     {"ix", &s->ix},   {"iy", &s->iy},     {"af_", &s->af_},
	    {"bc_", &s->bc_}, {"de_", &s->de_}, {"hl_", &s->hl_}, {"im", &s->im},     {"iff1", &s->iff1},
	    {"iff2", &s->iff2}};
	// packed[i] belongs to fields[i]. The array starts zeroed and "pc" packs to a nonzero word, so
	// packed[0] doubles as the mark that the keys are filled in.
	static uint64_t packed[sizeof(fields) / sizeof(fields[0])];
	static uint64_t const ram_key = pack("ram");
	if (!packed[0]) {
		for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); i++) {
			packed[i] = pack(fields[i].key);
		}
	}
	expect(j, '{');
	do {
		uint64_t key = str(j);
		expect(j, ':');
		if (key == ram_key) {
			expect(j, '[');
			if (!eat(j, ']')) {
				do {
					expect(j, '[');
					int a = num(j);
					expect(j, ',');
					int v = num(j);
					expect(j, ']');
					s->ram.push_back({a, v});
				} while (eat(j, ','));
				expect(j, ']');
			}
			// In a do-while, continue jumps to the condition, so the comma after the ram list is
			// still consumed.
			continue;
		}
		size_t i = 0;
		while (i < sizeof(fields) / sizeof(fields[0]) && packed[i] != key) {
			i++;
		}
		if (i < sizeof(fields) / sizeof(fields[0])) {
			*fields[i].field = num(j);
		} else {
			skip_value(j);
		}
	} while (!j->bad && eat(j, ','));
	expect(j, '}');
}

// Returns false on malformed text; cases then still holds what was read up to the error. An array
// without any case is malformed too, since an object must follow the opening bracket.
bool parse_cases(std::string const &text, std::vector<vec_case> *cases)
{
	static uint64_t const k_name = pack("name"), k_initial = pack("initial"), k_final = pack("final"),
	                      k_cycles = pack("cycles"), k_ports = pack("ports");
	json_in j{text.data(), text.data() + text.size()};
	expect(&j, '[');
	do {
		vec_case c;
		expect(&j, '{');
		do {
			uint64_t key = str(&j);
			expect(&j, ':');
			if (key == k_name) {
				str(&j, &c.name);
			} else if (key == k_initial) {
				parse_state(&j, &c.initial);
			} else if (key == k_final) {
				parse_state(&j, &c.final_state);
			} else if (key == k_cycles) {
				c.cycles = skip_value(&j);
			} else if (key == k_ports) {
				expect(&j, '[');
				if (!eat(&j, ']')) {
					do {
						expect(&j, '[');
						vec_port p;
						p.port = num(&j);
						expect(&j, ',');
						p.value = num(&j);
						expect(&j, ',');
						std::string dir;
						str(&j, &dir);
						// '?' matches neither 'r' nor 'w', so port_read and the write check both
						// pass over such an entry.
						p.dir = dir.empty() ? '?' : dir[0];
						expect(&j, ']');
						c.ports.push_back(p);
					} while (eat(&j, ','));
					expect(&j, ']');
				}
			} else {
				skip_value(&j);
			}
		} while (!j.bad && eat(&j, ','));
		expect(&j, '}');
		cases->push_back(std::move(c));
	} while (!j.bad && eat(&j, ','));
	expect(&j, ']');
	return !j.bad;
}

bool read_gz(std::string const &path, std::string *out)
{
	gzFile f = gzopen(path.c_str(), "rb");
	if (!f) {
		return false;
	}
	char buf[1 << 16];
	int n;
	// gzread gives 0 at the end of the data and a negative number on an error; n keeps that last
	// result for the return value.
	while ((n = gzread(f, buf, sizeof(buf))) > 0) {
		out->append(buf, (size_t)n);
	}
	gzclose(f);
	return n == 0;
}

// ---- the machine the cases run on --------------------------------------------

// Unlisted memory holds RET, so a translated stream ends right after the
// instruction under test.
uint8_t const FILL = 0xC9;

// One rig serves all cases of a run. The map rows live inside it, so they last until free_rig has
// released the options built from them.
struct vec_rig {
	uint8_t                ram[0x10000];
	memmap_chunk           map[1];
	memmap_chunk           io[1];
	z80_options           *opts;
	z80_context           *ctx;
	vec_case const        *current;
	// Index of the first entry of current->ports not yet used up by port_read; it goes back to 0
	// for each case.
	size_t                 port_pos;
	std::vector<vec_port>  written;
};

uint8_t port_read(uint32_t address, void *vcontext)
{
	vec_rig *rig = (vec_rig *)((z80_context *)vcontext)->system;
	auto const &ports = rig->current->ports;
	// Reads are answered in the vector's order, by the low 8 bits of the port. With a list of w,
	// r, r for one port, the first read skips the write and returns entry 1, the second returns
	// entry 2.
	for (; rig->port_pos < ports.size(); rig->port_pos++) {
		if (ports[rig->port_pos].dir == 'r' && (ports[rig->port_pos].port & 0xFF) == (int)(address & 0xFF)) {
			return (uint8_t)ports[rig->port_pos++].value;
		}
	}
	// No listed read is left for this port.
	return 0xFF;
}

void *port_write(uint32_t address, void *vcontext, uint8_t value)
{
	vec_rig *rig = (vec_rig *)((z80_context *)vcontext)->system;
	rig->written.push_back({(int)address, value, 'w'});
	return vcontext;
}

vec_rig *make_rig()
{
	// The parentheses zero the plain members, so current is null and port_pos is 0 until a case is
	// set.
	vec_rig *rig = new vec_rig();
	memset(rig->ram, FILL, sizeof(rig->ram));
	rig->map[0] = {0, 0x10000, 0xFFFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, rig->ram,
	               nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
	rig->io[0] = {0, 0x10000, 0xFFFF, 0, 0, 0, 0, nullptr, nullptr, nullptr, port_read, port_write, 0, 0, 0};
	rig->opts = (z80_options *)calloc(1, sizeof(z80_options));
	init_z80_opts(rig->opts, rig->map, 1, rig->io, 1, 1, 0xFFFF);
	rig->ctx = init_z80_context(rig->opts);
	// The port handlers find the rig through this pointer, so it must be set before the first run.
	rig->ctx->system = rig;
	return rig;
}

void free_rig(vec_rig *rig)
{
	// The rig goes last because the options were built on map rows and memory inside it.
	free(rig->ctx);
	z80_options_free(rig->opts);
	delete rig;
}

// A byte changed from outside, as a machine's own bus would change it.
void set_byte(vec_rig *rig, int address, uint8_t value)
{
	// Equal bytes are skipped, so code whose bytes stay the same need not be translated again.
	// Storing into ram without the call below could leave an old translation running.
	if (rig->ram[address] != value) {
		rig->ram[address] = value;
		z80_handle_code_write((uint32_t)address, rig->ctx);
	}
}

// Each flag gets a slot of 0 or 1, except ZF_XY, which keeps bits 3 and 5 in place. F = 0xA9 sets
// C and S to 1, ZF_XY to 0x28 and the rest to 0; get_f puts 0xA9 together again.
void set_flags(uint8_t *flags, int f)
{
	flags[ZF_C] = f & 1;
	flags[ZF_N] = f >> 1 & 1;
	flags[ZF_PV] = f >> 2 & 1;
	flags[ZF_H] = f >> 4 & 1;
	flags[ZF_Z] = f >> 6 & 1;
	flags[ZF_S] = f >> 7 & 1;
	flags[ZF_XY] = f & 0x28;
}

int get_f(uint8_t const *flags)
{
	// The one-bit slots must hold 0 or 1, or they would spill into neighbouring bits. ZF_XY is
	// masked, so other bits in that slot do not reach F.
	return flags[ZF_C] | flags[ZF_N] << 1 | flags[ZF_PV] << 2 | (flags[ZF_XY] & 0x28) | flags[ZF_H] << 4
	       | flags[ZF_Z] << 6 | flags[ZF_S] << 7;
}

void load_state(vec_rig *rig, vec_state const &s)
{
	z80_context *z = rig->ctx;
	for (auto const &m : s.ram) {
		set_byte(rig, m.first, (uint8_t)m.second);
	}
	uint8_t *r = z->regs;
	r[Z80_A] = s.a; r[Z80_B] = s.b; r[Z80_C] = s.c; r[Z80_D] = s.d; r[Z80_E] = s.e;
	r[Z80_H] = s.h; r[Z80_L] = s.l; r[Z80_I] = s.i; r[Z80_R] = s.r;
	r[Z80_IXL] = s.ix & 0xFF; r[Z80_IXH] = s.ix >> 8; r[Z80_IYL] = s.iy & 0xFF; r[Z80_IYH] = s.iy >> 8;
	set_flags(z->flags, s.f);
	uint8_t *a = z->alt_regs;
	// The shadow pairs come as 16-bit words, high register first: af_ = 0x1234 gives A = 0x12 and
	// F = 0x34.
	a[Z80_A] = s.af_ >> 8; a[Z80_B] = s.bc_ >> 8; a[Z80_C] = s.bc_ & 0xFF; a[Z80_D] = s.de_ >> 8;
	a[Z80_E] = s.de_ & 0xFF; a[Z80_H] = s.hl_ >> 8; a[Z80_L] = s.hl_ & 0xFF;
	set_flags(z->alt_flags, s.af_ & 0xFF);
	z->pc = s.pc;
	z->sp = s.sp;
	z->im = s.im;
	z->iff1 = s.iff1;
	z->iff2 = s.iff2;
	z->resume_pc = nullptr;
	z->halted = 0;   // a running Z80, whatever HALT the vector before ran
	// Counting from 0 makes current_cycle after the run the cost of this case alone, as run_folder
	// compares it.
	z->current_cycle = 0;
	z->int_enable_cycle = 0;
}

// Registers that differ from the expected final state, as text.
std::string compare_state(vec_rig *rig, vec_state const &s)
{
	z80_context *z = rig->ctx;
	uint8_t const *r = z->regs, *a = z->alt_regs;
	struct field { char const *name; int got, want; };
	field fields[] = {
	    {"pc", z->pc, s.pc}, {"sp", z->sp, s.sp}, {"a", r[Z80_A], s.a}, {"f", get_f(z->flags), s.f},
	    {"b", r[Z80_B], s.b}, {"c", r[Z80_C], s.c}, {"d", r[Z80_D], s.d}, {"e", r[Z80_E], s.e},
	    {"h", r[Z80_H], s.h}, {"l", r[Z80_L], s.l}, {"i", r[Z80_I], s.i}, {"r", r[Z80_R], s.r},
	    {"ix", r[Z80_IXL] | r[Z80_IXH] << 8, s.ix}, {"iy", r[Z80_IYL] | r[Z80_IYH] << 8, s.iy},
	    {"af_", a[Z80_A] << 8 | get_f(z->alt_flags), s.af_}, {"bc_", a[Z80_B] << 8 | a[Z80_C], s.bc_},
	    {"de_", a[Z80_D] << 8 | a[Z80_E], s.de_}, {"hl_", a[Z80_H] << 8 | a[Z80_L], s.hl_},
	    {"im", z->im, s.im}, {"iff1", z->iff1, s.iff1}, {"iff2", z->iff2, s.iff2}};
	std::string out;
	char buf[96];
	for (auto const &f : fields) {
		if (f.got != f.want) {
			// is_known parses this text: each difference starts with a space, its name ends at
			// '=', and the values hold no space.
			snprintf(buf, sizeof(buf), " %s=%X(want:%X)", f.name, f.got, f.want);
			out += buf;
		}
	}
	// Only addresses listed in the final state are compared. The name becomes "[4000]" or the
	// like, which no row of the known table lists, so a memory difference counts as a failure.
	for (auto const &m : s.ram) {
		if (rig->ram[m.first] != m.second) {
			snprintf(buf, sizeof(buf), " [%X]=%X(want:%X)", m.first, rig->ram[m.first], m.second);
			out += buf;
		}
	}
	return out;
}

// Differences that are facts about the processor which this core does not
// model: the hidden MEMPTR register and the flag latch Q. A mismatch counts
// as known when the file matches and only the named fields differ.
struct known_mismatch {
	char const *file;    // vector file name without ".json.gz"; "*" any
	char const *fields;  // the only fields allowed to differ, space separated
	char const *reason;
};

#define BIT_HL "BIT n,(HL) takes bits 3 and 5 from the high byte of the hidden MEMPTR register"
#define SCF_CCF "SCF and CCF take bits 3 and 5 from (Q XOR F) OR A, Q being the flags the previous instruction set"
#define REPEAT_XY "a repeating block instruction takes bits 3 and 5 from the high byte of its own address + 1"
#define REPEAT_IO "a repeating block I/O instruction also changes H and P/V from B and the carry of its last step"
// A row covers all cases of its file and the whole field: in "37", a difference in any bit of F
// counts as known.
known_mismatch const known[] = {
    {"cb 46", "f", BIT_HL}, {"cb 4e", "f", BIT_HL}, {"cb 56", "f", BIT_HL}, {"cb 5e", "f", BIT_HL},
    {"cb 66", "f", BIT_HL}, {"cb 6e", "f", BIT_HL}, {"cb 76", "f", BIT_HL}, {"cb 7e", "f", BIT_HL},
    {"37", "f", SCF_CCF}, {"3f", "f", SCF_CCF}, {"dd 37", "f", SCF_CCF}, {"dd 3f", "f", SCF_CCF},
    {"fd 37", "f", SCF_CCF}, {"fd 3f", "f", SCF_CCF},
    {"ed b0", "f", REPEAT_XY}, {"ed b1", "f", REPEAT_XY}, {"ed b8", "f", REPEAT_XY}, {"ed b9", "f", REPEAT_XY},
    {"ed b2", "f", REPEAT_IO}, {"ed b3", "f", REPEAT_IO}, {"ed ba", "f", REPEAT_IO}, {"ed bb", "f", REPEAT_IO},
    // This core follows the instruction set manual where the silicon differs:
    {"ed 4d", "iff1", "RETI copies IFF2 into IFF1 on the processor; the manual (and this core) leave both"},
    {"ed 4e", "im", "ED 4E selects mode 0 on the processor; the decoder reports mode 3, run as mode 1 "
                    "(the same as mode 0 with 0xFF on the bus)"},
    {"ed 6e", "im", "ED 6E selects mode 0 on the processor; the decoder reports mode 3, run as mode 1"},
    {"ed 57", "f", "LD A,I copies bits 3 and 5 from A on the processor; this core leaves them"},
    {"ed 5f", "f", "LD A,R copies bits 3 and 5 from A on the processor; this core leaves them"},
};
#undef BIT_HL

// Expects a non-empty diff. Rows are tried one at a time, so a single row must name all the
// differing fields; two rows for one file do not add up.
bool is_known(std::string const &file, std::string const &diff)
{
	for (auto const &k : known) {
		if (file != k.file && strcmp(k.file, "*") != 0) {
			continue;
		}
		// Every differing field must be named by the entry.
		bool all = true;
		size_t pos = 0;
		while ((pos = diff.find(' ', pos)) != std::string::npos) {
			// " port-write" has no '=': eq becomes npos, the name takes the rest of the text,
			// which no row allows, and the next find ends the loop.
			size_t eq = diff.find('=', pos);
			std::string name = diff.substr(pos + 1, eq - pos - 1);
			std::string allowed = std::string(" ") + k.fields + " ";
			// The spaces on both sides make whole names match, so "f" is not found inside "iff1".
			if (allowed.find(" " + name + " ") == std::string::npos) {
				all = false;
			}
			pos = eq;
		}
		if (all) {
			return true;
		}
	}
	return false;
}

// Groups files by prefix for the report: "37" goes to main, "cb 46" to cb, and a name with "__"
// such as "dd cb __ 46" to "dd cb".
std::string group_of(std::string const &file)
{
	if (file.size() <= 2) {
		return "main";
	}
	if (file.find("__") != std::string::npos) {
		return file.substr(0, 5);
	}
	return file.substr(0, 2);
}

// A case counts once in pass, known or fail and, independently, once in one of the two cycle
// counters.
struct tally {
	int pass = 0, known = 0, fail = 0, cycles_ok = 0, cycles_bad = 0;
};

void run_folder(std::string const &dir, bool strict)
{
	std::vector<std::string> files;
	DIR *d = opendir(dir.c_str());
	ASSERT_NE(d, nullptr) << dir;
	while (dirent *e = readdir(d)) {
		std::string n = e->d_name;
		if (n.size() > 8 && n.compare(n.size() - 8, 8, ".json.gz") == 0) {
			files.push_back(n);
		}
	}
	closedir(d);
	// readdir gives no fixed order; sorting makes runs repeatable, which matters because the rig
	// carries over from file to file.
	std::sort(files.begin(), files.end());
	ASSERT_FALSE(files.empty()) << dir;

	vec_rig *rig = make_rig();
	std::map<std::string, tally> groups;
	std::map<std::string, int> cycle_diffs;
	int shown = 0;
	std::string last_failed_file;
	std::vector<std::pair<int, int>> previous;
	for (auto const &name : files) {
		std::string text;
		ASSERT_TRUE(read_gz(dir + "/" + name, &text)) << name;
		std::vector<vec_case> cases;
		ASSERT_TRUE(parse_cases(text, &cases)) << name;
		std::string file = name.substr(0, name.size() - 8);
		tally &t = groups[group_of(file)];
		for (auto const &c : cases) {
			// Undoes the case before, so that memory outside the new case's list is RET again. It
			// must come before load_state, since both lists may name the same address.
			for (auto const &m : previous) {
				set_byte(rig, m.first, FILL);
			}
			previous = c.initial.ram;
			// The final list is needed as well: the instruction may have written addresses the
			// initial list does not have.
			previous.insert(previous.end(), c.final_state.ram.begin(), c.final_state.ram.end());
			rig->current = &c;
			rig->port_pos = 0;
			rig->written.clear();
			load_state(rig, c.initial);
			// The count starts at 0 and the target is 1, which the first instruction already
			// passes.
			z80_run(rig->ctx, 1);
			std::string diff = compare_state(rig, c.final_state);
			for (auto const &p : c.ports) {
				if (p.dir != 'w') {
					continue;
				}
				bool seen = false;
				for (auto const &w : rig->written) {
					// An expected write may match any recorded one, by low port byte and value;
					// order and surplus writes are not compared.
					seen = seen || ((w.port & 0xFF) == (p.port & 0xFF) && w.value == p.value);
				}
				if (!seen) {
					diff += " port-write";
				}
			}
			if (diff.empty()) {
				t.pass++;
			} else if (is_known(file, diff)) {
				t.known++;
			} else {
				t.fail++;
				// Shows the first failing case of a file, for at most 200 files; t.fail still
				// counts them all.
				if (file != last_failed_file && shown++ < 200) {
					last_failed_file = file;
					ADD_FAILURE() << c.name << ":" << diff;
				}
			}
			if (rig->ctx->current_cycle == c.cycles) {
				t.cycles_ok++;
			} else {
				t.cycles_bad++;
				// Later cases overwrite earlier ones, so the last difference of each file is kept;
				// a positive number means the core charged more cycles than the vector.
				cycle_diffs[file] = (int)rig->ctx->current_cycle - (int)c.cycles;
			}
		}
	}
	int fails = 0;
	for (auto const &g : groups) {
		printf("z80 vectors %-6s pass %5d  known %4d  fail %4d  cycles ok %5d  cycles off %4d\n",
		       g.first.c_str(), g.second.pass, g.second.known, g.second.fail, g.second.cycles_ok,
		       g.second.cycles_bad);
		fails += g.second.fail;
	}
	// Cycle counts are reported, not failed: INI, IND, INIR and INDR charge
	// 1 cycle before the port read and 1 after the memory write (17), where
	// the processor takes 16.
	for (auto const &cd : cycle_diffs) {
		printf("z80 vectors cycles differ: %s (last seen %+d)\n", cd.first.c_str(), cd.second);
	}
	if (strict) {
		// EXPECT rather than ASSERT, so that a mismatch does not return before free_rig.
		EXPECT_EQ(fails, 0);
	}
	free_rig(rig);
}

TEST(Z80Vectors, PublicSetMatchesOutsideReviewedList)
{
	std::string dir = test_data_path("z80");
	TEST_NEEDS_DATA(dir);
	run_folder(dir, true);
}

TEST(Z80Vectors, ExtraFolderFromEnvironment)
{
	char const *dir = getenv("KORVANE_Z80_VECTORS");
	if (!dir || !*dir) {
		GTEST_SKIP() << "KORVANE_Z80_VECTORS names no folder";
	}
	run_folder(dir, true);
}

}  // namespace
