// 68000 recompiler against the public single-step vectors: every case runs one
// instruction on a flat 16 MB RAM map and its registers, SR, memory and cycle
// count are compared. Owner: 68000 translator tests.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "cpu/m68k_core.h"
#include "cpu/m68k_core_x86.h"

namespace {

// The runs need a translator for every operation; a row left empty fails
// them rather than letting the first such opcode stop the whole program.
static bool m68k_table_complete()
{
	for (m68k_impl const &row : m68k_impls) {
		if (row.kind == IMPL_NONE) {
			return false;
		}
	}
	return true;
}

// ---- vector files ------------------------------------------------------------------

struct vec_state {
	uint32_t regs[19];              // d0-d7, a0-a6, usp, ssp, sr, pc
	uint32_t prefetch[2];
	std::vector<std::pair<uint32_t, uint16_t>> ram;
};

struct vec_case {
	std::string name;
	vec_state   initial, final;
	uint32_t    cycles;
	bool        address_error;      // a transaction of kind 4 or 5
};

enum { R_D0 = 0, R_A0 = 8, R_USP = 15, R_SSP = 16, R_SR = 17, R_PC = 18 };

struct reader {
	std::vector<uint8_t> data;
	size_t pos = 0;
	bool   ok = true;
	uint32_t u32()
	{
		if (pos + 4 > data.size()) {
			ok = false;
			return 0;
		}
		uint32_t v = data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16 | (uint32_t)data[pos + 3] << 24;
		pos += 4;
		return v;
	}
	uint16_t u16()
	{
		if (pos + 2 > data.size()) {
			ok = false;
			return 0;
		}
		// Stored low byte first, whatever the format notes say: the words at
		// the PC match the prefetch words only read this way.
		uint16_t v = (uint16_t)(data[pos] | data[pos + 1] << 8);
		pos += 2;
		return v;
	}
	uint8_t u8()
	{
		if (pos + 1 > data.size()) {
			ok = false;
			return 0;
		}
		return data[pos++];
	}
};

static bool inflate_file(std::string const &path, std::vector<uint8_t> *out)
{
	gzFile f = gzopen(path.c_str(), "rb");
	if (!f) {
		return false;
	}
	uint8_t buf[65536];
	int n;
	while ((n = gzread(f, buf, sizeof(buf))) > 0) {
		out->insert(out->end(), buf, buf + n);
	}
	gzclose(f);
	return n == 0;
}

static bool read_state(reader *r, vec_state *s)
{
	r->u32();
	if (r->u32() != 0x01234567) {
		return false;
	}
	for (uint32_t &reg : s->regs) {
		reg = r->u32();
	}
	s->prefetch[0] = r->u32();
	s->prefetch[1] = r->u32();
	uint32_t n = r->u32();
	for (uint32_t i = 0; i < n && r->ok; i++) {
		uint32_t address = r->u32();
		s->ram.push_back({address, r->u16()});
	}
	return r->ok;
}

// Whole file, or an empty list with *error set.
static std::vector<vec_case> read_vectors(std::string const &path, std::string *error)
{
	std::vector<vec_case> cases;
	reader r;
	if (!inflate_file(path, &r.data)) {
		*error = "cannot inflate " + path;
		return {};
	}
	if (r.u32() != 0x1A3F5D71) {
		*error = "bad magic in " + path;
		return {};
	}
	uint32_t count = r.u32();
	for (uint32_t i = 0; i < count && r.ok; i++) {
		size_t start = r.pos;
		uint32_t length = r.u32();
		if (r.u32() != 0xABC12367) {
			break;
		}
		vec_case c;
		r.u32();
		if (r.u32() != 0x89ABCDEF) {
			break;
		}
		uint32_t name_len = r.u32();
		if (r.pos + name_len > r.data.size()) {
			break;
		}
		c.name.assign((char const *)&r.data[r.pos], name_len);
		r.pos += name_len;
		if (!read_state(&r, &c.initial) || !read_state(&r, &c.final)) {
			break;
		}
		r.u32();
		if (r.u32() != 0x456789AB) {
			break;
		}
		c.cycles = r.u32();
		uint32_t n = r.u32();
		c.address_error = false;
		for (uint32_t k = 0; k < n && r.ok; k++) {
			uint8_t kind = r.u8();
			r.u32();
			if (kind) {
				for (int w = 0; w < 5; w++) {
					r.u32();
				}
			}
			c.address_error = c.address_error || kind == 4 || kind == 5;
		}
		if (!r.ok || r.pos != start + length) {
			break;
		}
		cases.push_back(std::move(c));
	}
	if (cases.size() != count) {
		*error = "truncated or malformed test in " + path;
		return {};
	}
	return cases;
}

// ---- the reviewed list ---------------------------------------------------------------

// One line of m68k_vectors_reviewed.txt: group (or * for all), case name (or
// *, or address-error for the cases that end in one), what is waived (all,
// sr:<bits mask in hex>, cycles) and the reason.
struct reviewed_entry {
	std::string group, name, what;
	uint32_t    sr_mask;
};

static std::vector<reviewed_entry> load_reviewed()
{
	std::vector<reviewed_entry> list;
	std::string path = KORVANE_M68K_REVIEWED;
	FILE *f = fopen(path.c_str(), "r");
	if (!f) {
		ADD_FAILURE() << "reviewed list missing: " << path;
		return list;
	}
	char line[512];
	while (fgets(line, sizeof(line), f)) {
		if (line[0] == '#' || line[0] == '\n') {
			continue;
		}
		char group[64], name[128], what[64];
		if (sscanf(line, "%63s %127s %63s", group, name, what) != 3) {
			continue;
		}
		reviewed_entry e = {group, name, what, 0};
		if (e.what.rfind("sr:", 0) == 0) {
			e.sr_mask = (uint32_t)strtoul(e.what.c_str() + 3, nullptr, 16);
			e.what = "sr";
		}
		list.push_back(e);
	}
	fclose(f);
	return list;
}

// ---- running one case -------------------------------------------------------------------

enum { RAM_SIZE = 0x1000000, FILL_WORD = 0x4AFC };  // ILLEGAL ends every stream at once

struct harness {
	m68k_options *opts = nullptr;
	m68k_context *ctx = nullptr;
	uint16_t     *ram = nullptr;   // host-order words
	memmap_chunk  map[1];
	uint32_t      boundaries = 0;  // instruction boundaries seen in this run
	uint32_t      inner_syncs = 0;
	uint32_t      stop_address = 0;
	bool          stopped = false;
};

static harness *current;

static m68k_context *vec_sync(m68k_context *context, uint32_t address)
{
	harness *h = current;
	// Trace exceptions are outside the vectors: each case ends with its instruction.
	context->trace_pending = 0;
	if (address) {
		if (++h->boundaries >= 2) {
			h->stop_address = address;
			h->stopped = true;
			context->should_return = 1;
		}
	} else if (++h->inner_syncs > 256) {
		// STOP idles until an interrupt that never comes: end the case here.
		context->should_return = 1;
	}
	return context;
}

static m68k_context *vec_int_ack(m68k_context *context)
{
	return context;
}

static void harness_init(harness *h)
{
	h->ram = (uint16_t *)calloc(RAM_SIZE / 2, 2);
	for (uint32_t i = 0; i < RAM_SIZE / 2; i++) {
		h->ram[i] = FILL_WORD;
	}
	memset(h->map, 0, sizeof(h->map));
	h->map[0].start = 0;
	h->map[0].end = RAM_SIZE;
	h->map[0].mask = RAM_SIZE - 1;
	h->map[0].flags = MMAP_READ | MMAP_WRITE | MMAP_CODE;
	h->map[0].buffer = (uint8_t *)h->ram;
	h->opts = (m68k_options *)calloc(1, sizeof(m68k_options));
	init_m68k_opts(h->opts, h->map, 1, 1, vec_sync, vec_int_ack);
	h->ctx = init_68k_context(h->opts, nullptr);
}

static void harness_free(harness *h)
{
	free(h->ctx);
	m68k_options_free(h->opts);
	free(h->ram);
}

static uint16_t ram_word(harness const *h, uint32_t address)
{
	return h->ram[(address & (RAM_SIZE - 1)) >> 1];
}

static void set_ram_word(harness *h, uint32_t address, uint16_t value)
{
	h->ram[(address & (RAM_SIZE - 1)) >> 1] = value;
}

static uint16_t fetch_word(uint32_t address, void *data)
{
	return ram_word((harness const *)data, address);
}

static uint32_t get_sr(m68k_context const *ctx)
{
	uint8_t const *f = ctx->flags;
	return (uint32_t)ctx->status << 8 | f[0] << 4 | f[1] << 3 | f[2] << 2 | f[3] << 1 | f[4];
}

struct outcome {
	bool        state_ok;
	bool        cycles_ok;
	uint32_t    sr_diff;        // SR bits that differ
	bool        other_diff;     // anything but SR differs
	std::string detail;
};

static outcome run_case(harness *h, vec_case const &c)
{
	m68k_context *ctx = h->ctx;
	vec_state const &in = c.initial;
	uint32_t start = (in.regs[R_PC] - 4) & 0xFFFFFF;
	// Memory: translated code from earlier cases is dropped where this case
	// puts its words.
	for (auto const &w : in.ram) {
		m68k_invalidate_code_range(ctx, w.first & 0xFFFFFE, (w.first & 0xFFFFFE) + 2);
		set_ram_word(h, w.first, w.second);
	}
	// Words that only the final state lists start out as 0 in the vectors
	// (a byte write leaves the other half of its word at 0).
	for (auto const &w : c.final.ram) {
		bool listed = false;
		for (auto const &v : in.ram) {
			listed = listed || v.first == w.first;
		}
		if (!listed) {
			set_ram_word(h, w.first, 0);
		}
	}
	set_ram_word(h, start, (uint16_t)in.prefetch[0]);
	set_ram_word(h, start + 2, (uint16_t)in.prefetch[1]);
	m68k_invalidate_code_range(ctx, start, start + 4);
	for (int i = 0; i < 8; i++) {
		ctx->dregs[i] = in.regs[R_D0 + i];
	}
	for (int i = 0; i < 7; i++) {
		ctx->aregs[i] = in.regs[R_A0 + i];
	}
	uint32_t sr = in.regs[R_SR];
	bool super = sr & 0x2000;
	ctx->aregs[7] = super ? in.regs[R_SSP] : in.regs[R_USP];
	ctx->aregs[8] = super ? in.regs[R_USP] : in.regs[R_SSP];
	ctx->status = (uint8_t)(sr >> 8);
	for (int i = 0; i < 5; i++) {
		ctx->flags[i] = (sr >> (4 - i)) & 1;
	}
	ctx->current_cycle = 0;
	ctx->target_cycle = 0;
	ctx->sync_cycle = 0;
	ctx->int_cycle = 0xFFFFFFFF;
	ctx->int_pending = M68K_INT_NONE;
	ctx->trace_pending = 0;
	ctx->should_return = 0;
	ctx->stack_storage_count = 0;
	ctx->resume_pc = nullptr;
	h->boundaries = 0;
	h->inner_syncs = 0;
	h->stopped = false;
	start_68k_context(ctx, start);

	outcome o = {true, true, 0, false, ""};
	char buf[160];
	vec_state const &out = c.final;
	uint32_t next = h->stop_address;
	uint32_t want_next = out.regs[R_PC] - 4;
	if (h->stopped && (in.regs[R_SR] & 0xA000) == 0xA000 && fetch_word(start, h) == 0x4E72) {
		// A STOP begun with the trace bit set leaves at once for the trace
		// exception, which is outside the vectors: they end where a
		// waiting STOP ends, having fetched nothing after it.
		want_next = out.regs[R_PC];
	} else if (!h->stopped) {
		// Ended inside the instruction: STOP idling, which would continue
		// after itself. A stopped 68000 has fetched nothing further, so the
		// vectors' PC is that address itself.
		m68kinst inst;
		next = m68k_decode(fetch_word, h, &inst, start);
		want_next = out.regs[R_PC];
	}
	uint32_t got_sr = get_sr(ctx);
	uint32_t want_sr = out.regs[R_SR];
	o.sr_diff = (got_sr ^ want_sr) & 0xFFFF;
	if (o.sr_diff) {
		snprintf(buf, sizeof(buf), " sr %04X want %04X;", got_sr, want_sr);
		o.detail += buf;
	}
	for (int i = 0; i < 8; i++) {
		if (ctx->dregs[i] != out.regs[R_D0 + i]) {
			snprintf(buf, sizeof(buf), " d%d %08X want %08X;", i, ctx->dregs[i], out.regs[R_D0 + i]);
			o.detail += buf;
			o.other_diff = true;
		}
	}
	for (int i = 0; i < 7; i++) {
		if (ctx->aregs[i] != out.regs[R_A0 + i]) {
			snprintf(buf, sizeof(buf), " a%d %08X want %08X;", i, ctx->aregs[i], out.regs[R_A0 + i]);
			o.detail += buf;
			o.other_diff = true;
		}
	}
	bool super_out = got_sr & 0x2000;
	uint32_t usp = super_out ? ctx->aregs[8] : ctx->aregs[7];
	uint32_t ssp = super_out ? ctx->aregs[7] : ctx->aregs[8];
	if (usp != out.regs[R_USP] || ssp != out.regs[R_SSP]) {
		snprintf(buf, sizeof(buf), " usp %08X ssp %08X want %08X %08X;", usp, ssp, out.regs[R_USP],
		         out.regs[R_SSP]);
		o.detail += buf;
		o.other_diff = true;
	}
	if ((next & 0xFFFFFF) != (want_next & 0xFFFFFF)) {
		snprintf(buf, sizeof(buf), " pc %06X want %06X;", next & 0xFFFFFF, want_next & 0xFFFFFF);
		o.detail += buf;
		o.other_diff = true;
	}
	for (auto const &w : out.ram) {
		uint16_t got = ram_word(h, w.first);
		if (got != w.second) {
			snprintf(buf, sizeof(buf), " [%06X] %04X want %04X;", w.first, got, w.second);
			o.detail += buf;
			o.other_diff = true;
		}
	}
	if (ctx->current_cycle != c.cycles) {
		o.cycles_ok = false;
		snprintf(buf, sizeof(buf), " cycles %u want %u;", ctx->current_cycle, c.cycles);
		o.detail += buf;
	}
	o.state_ok = !o.sr_diff && !o.other_diff;
	// Put the fill back wherever this case had memory.
	for (auto const &w : in.ram) {
		set_ram_word(h, w.first, FILL_WORD);
	}
	for (auto const &w : out.ram) {
		set_ram_word(h, w.first, FILL_WORD);
	}
	set_ram_word(h, start, FILL_WORD);
	set_ram_word(h, start + 2, FILL_WORD);
	return o;
}

// ---- groups ------------------------------------------------------------------------------

struct group_result {
	std::string name;
	uint32_t cases = 0, passed = 0, reviewed = 0, address_errors = 0, cycles_ok = 0, cycles_cases = 0;
	std::vector<std::string> failures;       // outside the reviewed list
	std::vector<std::string> cycle_failures; // cycle counts outside the reviewed list
};

static std::string group_of(std::string const &file)
{
	std::string name = file;
	size_t dot = name.find(".json.bin.gz");
	return dot == std::string::npos ? name : name.substr(0, dot);
}

// Cases that end in an address error are set apart by a list entry with the
// case name "address-error" (group * for every group).
static bool address_errors_apart(std::vector<reviewed_entry> const &list, std::string const &group)
{
	for (auto const &e : list) {
		if ((e.group == "*" || e.group == group) && e.name == "address-error") {
			return true;
		}
	}
	return false;
}

static bool waived(std::vector<reviewed_entry> const &list, std::string const &group,
                   std::string const &name, outcome const &o, bool *cycles_waived)
{
	bool all = false;
	uint32_t sr_mask = 0;
	*cycles_waived = false;
	for (auto const &e : list) {
		if (e.group != group || (e.name != "*" && e.name != name)) {
			continue;
		}
		if (e.what == "all") {
			all = true;
		} else if (e.what == "sr") {
			sr_mask |= e.sr_mask;
		} else if (e.what == "cycles") {
			*cycles_waived = true;
		}
	}
	if (all) {
		*cycles_waived = true;
		return true;
	}
	return !o.other_diff && (o.sr_diff & ~sr_mask) == 0;
}

static group_result run_group(harness *h, std::string const &dir, std::string const &file,
                              std::vector<reviewed_entry> const &list)
{
	group_result g;
	g.name = group_of(file);
	std::string error;
	std::vector<vec_case> cases = read_vectors(dir + "/" + file, &error);
	if (!error.empty()) {
		g.failures.push_back(error);
		return g;
	}
	for (vec_case const &c : cases) {
		g.cases++;
		if (c.address_error && address_errors_apart(list, g.name)) {
			g.address_errors++;
			continue;
		}
		outcome o = run_case(h, c);
		bool cycles_waived = false;
		bool state_waived = waived(list, g.name, c.name, o, &cycles_waived);
		if (o.state_ok) {
			g.passed++;
		} else if (state_waived) {
			g.reviewed++;
		} else {
			g.failures.push_back(c.name + ":" + o.detail);
		}
		// Cycle counts are compared where the state matches.
		if (o.state_ok) {
			g.cycles_cases++;
			if (o.cycles_ok) {
				g.cycles_ok++;
			} else if (!cycles_waived) {
				g.cycle_failures.push_back(c.name + ":" + o.detail);
			}
		}
	}
	return g;
}

static std::vector<std::string> vector_files(std::string const &dir)
{
	std::vector<std::string> files;
	DIR *d = opendir(dir.c_str());
	if (!d) {
		return files;
	}
	while (dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (name.size() > 12 && name.compare(name.size() - 12, 12, ".json.bin.gz") == 0) {
			files.push_back(name);
		}
	}
	closedir(d);
	std::sort(files.begin(), files.end());
	return files;
}

// Runs a folder; prints one line per group and the first mismatches of each.
static std::vector<group_result> run_folder(std::string const &dir, std::vector<reviewed_entry> const &list,
                                            size_t show)
{
	std::vector<group_result> results;
	for (std::string const &file : vector_files(dir)) {
		harness h;
		current = &h;
		harness_init(&h);
		group_result g = run_group(&h, dir, file, list);
		harness_free(&h);
		current = nullptr;
		printf("%-16s %3u/%3u passed, %3u reviewed, %3u address errors apart; cycles %3u/%3u\n",
		       g.name.c_str(), g.passed, g.cases - g.address_errors, g.reviewed, g.address_errors,
		       g.cycles_ok, g.cycles_cases);
		for (size_t i = 0; i < g.failures.size() && i < show; i++) {
			printf("    %s\n", g.failures[i].c_str());
		}
		for (size_t i = 0; i < g.cycle_failures.size() && i < show; i++) {
			printf("    cycles %s\n", g.cycle_failures[i].c_str());
		}
		results.push_back(std::move(g));
	}
	return results;
}

// Every group of `dir` matches, in state and cycles, apart from the reviewed list.
static void expect_folder_matches(std::string const &dir, size_t show)
{
	std::vector<reviewed_entry> list = load_reviewed();
	ASSERT_FALSE(vector_files(dir).empty()) << "no vectors in " << dir;
	std::vector<group_result> results = run_folder(dir, list, show);
	uint32_t total = 0, passed = 0;
	for (group_result const &g : results) {
		total += g.cases - g.address_errors;
		passed += g.passed;
		EXPECT_TRUE(g.failures.empty()) << g.name << ": " << g.failures.size() << " mismatches, first "
		                                << g.failures[0];
		EXPECT_TRUE(g.cycle_failures.empty()) << g.name << ": " << g.cycle_failures.size()
		                                      << " cycle mismatches, first " << g.cycle_failures[0];
	}
	printf("all groups: %u/%u passed\n", passed, total);
}

TEST(M68kVectors, SharedSetMatchesOutsideReviewedList)
{
	if (!m68k_table_complete()) {
		FAIL() << "the translator table has operations without a row";
	}
	std::string dir = test_data_path("m68000");
	TEST_NEEDS_DATA(dir);
	expect_folder_matches(dir, 3);
}

// KORVANE_M68K_VECTORS=<folder> runs another set in the same format by hand,
// held to the same reviewed list.
TEST(M68kVectors, ExtraFolderFromEnvironment)
{
	if (!m68k_table_complete()) {
		FAIL() << "the translator table has operations without a row";
	}
	char const *dir = getenv("KORVANE_M68K_VECTORS");
	if (!dir || !*dir) {
		GTEST_SKIP() << "KORVANE_M68K_VECTORS names no folder";
	}
	expect_folder_matches(dir, 5);
}

// ---- vector files made here -----------------------------------------------------------

// Writes `cases` as a vector file (gzip of the binary format above); RAM words
// and transactions are left out, which the runner does not need.
static std::string write_vector_file(std::string const &dir, std::string const &name,
                                     std::vector<vec_case> const &cases)
{
	std::vector<uint8_t> out;
	auto u32 = [](std::vector<uint8_t> *v, uint32_t x) {
		for (int i = 0; i < 4; i++) {
			v->push_back((uint8_t)(x >> (8 * i)));
		}
	};
	auto state = [&](std::vector<uint8_t> *v, vec_state const &st) {
		std::vector<uint8_t> body;
		u32(&body, 0x01234567);
		for (uint32_t r : st.regs) {
			u32(&body, r);
		}
		u32(&body, st.prefetch[0]);
		u32(&body, st.prefetch[1]);
		u32(&body, 0);
		u32(v, (uint32_t)body.size() + 4);
		v->insert(v->end(), body.begin(), body.end());
	};
	u32(&out, 0x1A3F5D71);
	u32(&out, (uint32_t)cases.size());
	for (vec_case const &c : cases) {
		std::vector<uint8_t> body;
		u32(&body, 0xABC12367);
		u32(&body, 12 + (uint32_t)c.name.size());
		u32(&body, 0x89ABCDEF);
		u32(&body, (uint32_t)c.name.size());
		body.insert(body.end(), c.name.begin(), c.name.end());
		state(&body, c.initial);
		state(&body, c.final);
		u32(&body, 16);
		u32(&body, 0x456789AB);
		u32(&body, c.cycles);
		u32(&body, 0);
		u32(&out, (uint32_t)body.size() + 4);
		out.insert(out.end(), body.begin(), body.end());
	}
	std::string path = dir + "/" + name;
	std::vector<uint8_t> packed = test_gzip(out);
	EXPECT_TRUE(test_write_file(path, packed.data(), packed.size()));
	return path;
}

// NOP at 0x1000 in supervisor mode: 4 cycles, PC moves on by 2.
static vec_case nop_case(char const *name)
{
	vec_case c = {};
	c.name = name;
	c.initial.regs[R_SR] = 0x2700;
	c.initial.regs[R_SSP] = 0x800;
	c.initial.regs[R_PC] = 0x1004;
	c.initial.prefetch[0] = c.initial.prefetch[1] = 0x4E71;
	c.final = c.initial;
	c.final.regs[R_PC] = 0x1006;
	c.cycles = 4;
	return c;
}

// The runner of a further folder fails on a mismatch and passes on a match.
TEST(M68kVectors, ExtraFolderRunnerFailsOnAMismatch)
{
	vec_case wrong = nop_case("NOP wrong d0");
	wrong.final.regs[R_D0 + 3] = 0x12345678;
	struct { char const *name; std::vector<vec_case> cases; bool passes; } const folders[] = {
		{"matching", {nop_case("NOP 1"), nop_case("NOP 2")}, true},
		{"mismatching", {nop_case("NOP 1"), wrong}, false},
	};
	for (auto const &f : folders) {
		SCOPED_TRACE(f.name);
		std::string dir = test_temp_dir();
		write_vector_file(dir, "NOP.json.bin.gz", f.cases);
		std::string output;
		int status = test_run_self("M68kVectors.ExtraFolderFromEnvironment", "KORVANE_M68K_VECTORS=" + dir,
		                           &output);
		EXPECT_EQ(status == 0, f.passes) << output;
		EXPECT_EQ(output.find("NOP wrong d0: d3 00000000 want 12345678") != std::string::npos, !f.passes)
			<< output;
	}
}

TEST(M68kVectors, ReaderRefusesTruncatedFile)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> raw;
	ASSERT_TRUE(inflate_file(write_vector_file(dir, "NOP.json.bin.gz", {nop_case("a"), nop_case("b")}), &raw));
	raw.resize(raw.size() - 10);
	std::string path = dir + "/NOP.json.bin.gz";
	gzFile f = gzopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	gzwrite(f, raw.data(), (unsigned)raw.size());
	gzclose(f);
	std::string error;
	EXPECT_TRUE(read_vectors(path, &error).empty());
	EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

} // namespace
