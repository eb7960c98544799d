// The save-state container: byte-exact framing, files, truncation at every
// field boundary, unknown sections, and the guarded load into a running machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/libkorvane.h"
#include "core/saves.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/util.h"

static std::vector<uint8_t> bytes_of(serialize_buffer const &buf)
{
	return std::vector<uint8_t>(buf.data, buf.data + buf.size);
}

TEST(SerializeTest, PrimitivesAndSectionsAreBigEndianAndByteExact)
{
	serialize_buffer buf;
	init_serialize(&buf);
	EXPECT_EQ(buf.capacity, 0x40000u);
	save_int16(&buf, 0x1234);
	save_int32(&buf, 0x80000001);
	save_int8(&buf, 0xAB);
	start_section(&buf, SECTION_VDP);
	uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	save_buffer8(&buf, ten, sizeof(ten));
	end_section(&buf);
	start_section(&buf, SECTION_COLECO_IO);
	uint16_t words[2] = {0xBEEF, 0x0102};
	uint32_t longs[1] = {0xCAFEF00D};
	save_buffer16(&buf, words, 2);
	save_buffer32(&buf, longs, 1);
	end_section(&buf);
	std::vector<uint8_t> expect = {
		0x12, 0x34, 0x80, 0x00, 0x00, 0x01, 0xAB,
		0x00, 0x03, 0x00, 0x00, 0x00, 0x0A, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
		0x00, 0x17, 0x00, 0x00, 0x00, 0x08, 0xBE, 0xEF, 0x01, 0x02, 0xCA, 0xFE, 0xF0, 0x0D,
	};
	EXPECT_EQ(bytes_of(buf), expect);

	deserialize_buffer in;
	init_deserialize(&in, buf.data, buf.size);
	EXPECT_EQ(load_int16(&in), 0x1234);
	EXPECT_EQ(load_int32(&in), 2147483649u);
	EXPECT_EQ(load_int8(&in), 0xAB);
	in.position += 6 + 10 + 6;
	uint16_t w[2];
	uint32_t l[1];
	load_buffer16(&in, w, 2);
	load_buffer32(&in, l, 1);
	EXPECT_EQ(w[0], 0xBEEF);
	EXPECT_EQ(w[1], 0x0102);
	EXPECT_EQ(l[0], 0xCAFEF00Du);
	EXPECT_EQ(in.position, in.size);
	free(buf.data);
}

TEST(SerializeTest, GrowthDoublesOrFitsTheAppend)
{
	serialize_buffer buf;
	init_serialize(&buf);
	std::vector<uint8_t> big(300 * 1024, 0x5A);
	save_buffer8(&buf, big.data(), big.size());
	EXPECT_EQ(buf.capacity, big.size());   // n above the old capacity: size + n
	save_int8(&buf, 1);
	EXPECT_EQ(buf.capacity, big.size() * 2);
	EXPECT_EQ(buf.size, big.size() + 1);
	EXPECT_EQ(buf.data[big.size() - 1], 0x5A);
	free(buf.data);
}

struct seen_section {
	uint16_t id;
	std::vector<uint8_t> payload;
};

static void record_section(deserialize_buffer *buf, void *data)
{
	auto *seen = (std::vector<seen_section> *)data;
	seen_section s;
	s.id = (uint16_t)load_int8(buf);
	s.payload.assign(buf->data, buf->data + buf->size);
	seen->push_back(s);
}

TEST(SerializeTest, HandlerTableGrowsAndUnknownSectionsAreSkipped)
{
	serialize_buffer buf;
	init_serialize(&buf);
	uint16_t ids[] = {SECTION_68000, 40, SECTION_COLECO_IO};
	for (uint16_t id : ids) {
		start_section(&buf, id);
		save_int8(&buf, (uint8_t)id);
		save_int8(&buf, 0xEE);
		end_section(&buf);
	}
	std::vector<seen_section> seen;
	deserialize_buffer in;
	init_deserialize(&in, buf.data, buf.size);
	register_section_handler(&in, record_section, &seen, SECTION_68000);
	EXPECT_EQ(in.handler_limit, 8);
	register_section_handler(&in, record_section, &seen, SECTION_COLECO_IO);
	EXPECT_EQ(in.handler_limit, 32);
	testing::internal::CaptureStderr();
	EXPECT_TRUE(load_all_sections(&in));
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "No handler for section ID 40, save state may be from a newer version\n");
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].id, 1);
	EXPECT_EQ(seen[1].id, 23);
	EXPECT_EQ(seen[1].payload, (std::vector<uint8_t>{23, 0xEE}));
	register_section_handler(&in, record_section, &seen, 0xFFFF);
	EXPECT_EQ(in.handler_limit, 0xFFFF);
	free_section_handlers(&in);
	free(buf.data);
}

TEST(SerializeTest, FileRoundTripAndRefusedHeads)
{
	std::string dir = test_temp_dir();
	serialize_buffer buf;
	init_serialize(&buf);
	start_section(&buf, SECTION_PSG);
	save_int32(&buf, 0x01020304);
	end_section(&buf);
	std::string path = dir + "/slot_0.state";
	ASSERT_TRUE(save_to_file(&buf, path.c_str(), nullptr));
	EXPECT_FALSE(save_to_file(&buf, nullptr, nullptr));
	EXPECT_FALSE(save_to_file(&buf, (dir + "/missing/x.state").c_str(), nullptr));
	std::vector<uint8_t> file = test_read_file(path);
	ASSERT_EQ(file.size(), 8u + buf.size);
	EXPECT_EQ(std::string(file.begin(), file.begin() + 8), std::string("KRVNSZ\x01\x07", 8));

	deserialize_buffer in;
	ASSERT_TRUE(load_from_file(&in, path.c_str()));
	EXPECT_EQ(in.size, buf.size);
	EXPECT_EQ(in.position, 0u);
	EXPECT_EQ(in.handlers, nullptr);
	EXPECT_EQ(memcmp(in.data, buf.data, buf.size), 0);
	free(in.data);

	std::vector<uint8_t> older(file);
	older[7] = 0x06;
	struct { char const *name; std::vector<uint8_t> bytes; } refused[] = {
		{"older version", older},
		{"seven bytes", std::vector<uint8_t>(file.begin(), file.begin() + 7)},
		{"other magic", std::vector<uint8_t>{'K', 'R', 'V', 'N', 'S', 'Y', 1, 7}},
	};
	for (auto &r : refused) {
		std::string p = dir + "/refused.state";
		test_write_file(p, r.bytes.data(), r.bytes.size());
		deserialize_buffer bad;
		EXPECT_FALSE(load_from_file(&bad, p.c_str())) << r.name;
	}
	deserialize_buffer none;
	EXPECT_FALSE(load_from_file(&none, (dir + "/absent.state").c_str()));
	free(buf.data);
}

TEST(SerializeTest, SlotNames)
{
	system_header sys = {};
	EXPECT_EQ(get_slot_name(&sys, 3, "state"), nullptr);
	sys.save_dir = (char *)"D";
	struct { uint32_t slot; char const *name; } cases[] = {
		{0, "D/slot_0.state"}, {3, "D/slot_3.state"}, {9, "D/slot_9.state"},
		{10, "D/quicksave.state"}, {0xFFFFFFFF, "D/quicksave.state"},
	};
	for (auto c : cases) {
		char *name = get_slot_name(&sys, c.slot, "state");
		EXPECT_STREQ(name, c.name);
		free(name);
	}
	EXPECT_EQ(use_native_states, 1);
}

// A state of two sections; each field boundary is a place to cut it.
static std::vector<uint8_t> two_section_state()
{
	serialize_buffer buf;
	init_serialize(&buf);
	start_section(&buf, SECTION_Z80);
	save_int16(&buf, 0x1111);
	save_int32(&buf, 0x22222222);
	end_section(&buf);
	start_section(&buf, SECTION_MAIN_RAM);
	uint16_t ram[3] = {0xA1A2, 0xB1B2, 0xC1C2};
	save_buffer16(&buf, ram, 3);
	end_section(&buf);
	std::vector<uint8_t> state = bytes_of(buf);
	free(buf.data);
	return state;
}

// A machine with a Z80 section and a RAM section, read the way the machines read.
struct toy_machine {
	system_header header;
	uint16_t      z80_pc;
	uint32_t      z80_cycle;
	uint16_t      ram[3];
	int           serialize_calls;
};

static void toy_read_z80(deserialize_buffer *buf, void *data)
{
	toy_machine *m = (toy_machine *)data;
	m->z80_pc = load_int16(buf);
	m->z80_cycle = load_int32(buf);
}

static void toy_read_ram(deserialize_buffer *buf, void *data)
{
	toy_machine *m = (toy_machine *)data;
	load_buffer16(buf, m->ram, 3);
}

static bool toy_apply(void *machine, deserialize_buffer *buf)
{
	register_section_handler(buf, toy_read_z80, machine, SECTION_Z80);
	register_section_handler(buf, toy_read_ram, machine, SECTION_MAIN_RAM);
	return load_all_sections(buf);
}

static uint8_t *toy_serialize(system_header *sys, size_t *size)
{
	toy_machine *m = (toy_machine *)sys;
	m->serialize_calls++;
	serialize_buffer buf;
	init_serialize(&buf);
	start_section(&buf, SECTION_Z80);
	save_int16(&buf, m->z80_pc);
	save_int32(&buf, m->z80_cycle);
	end_section(&buf);
	start_section(&buf, SECTION_MAIN_RAM);
	save_buffer16(&buf, m->ram, 3);
	end_section(&buf);
	*size = buf.size;
	return buf.data;
}

static toy_machine running_toy()
{
	toy_machine m = {};
	m.header.serialize = toy_serialize;
	m.z80_pc = 0x0100;
	m.z80_cycle = 77;
	m.ram[0] = m.ram[1] = m.ram[2] = 0x5555;
	return m;
}

TEST(SerializeTest, GuardedLoadAppliesASoundState)
{
	toy_machine m = running_toy();
	std::vector<uint8_t> state = two_section_state();
	EXPECT_TRUE(load_state_into_running(&m.header, &m, toy_apply, state.data(), state.size()));
	EXPECT_EQ(m.z80_pc, 0x1111);
	EXPECT_EQ(m.z80_cycle, 0x22222222u);
	EXPECT_EQ(m.ram[2], 0xC1C2);
}

TEST(SerializeTest, TruncationAtEveryFieldLeavesTheRunningMachineAsItWas)
{
	std::vector<uint8_t> state = two_section_state();
	// ends of: id, length, pc, cycle | id, length, each RAM word
	size_t cuts[] = {0, 1, 2, 5, 6, 8, 11, 12, 14, 17, 18, 20, 22};
	for (size_t cut : cuts) {
		toy_machine m = running_toy();
		std::vector<uint8_t> part(state.begin(), state.begin() + cut);
		testing::internal::CaptureStderr();
		bool ok = load_state_into_running(&m.header, &m, toy_apply, part.data(), part.size());
		std::string err = testing::internal::GetCapturedStderr();
		if (cut == 0 || cut == 12) {
			EXPECT_TRUE(ok) << cut;   // whole sections only: a shorter but sound state
			continue;
		}
		EXPECT_FALSE(ok) << cut;
		EXPECT_NE(err.find("Save state not loaded"), std::string::npos) << cut;
		EXPECT_EQ(m.z80_pc, 0x0100) << cut;
		EXPECT_EQ(m.z80_cycle, 77u) << cut;
		EXPECT_EQ(m.ram[0], 0x5555) << cut;
		EXPECT_EQ(m.serialize_calls, 0) << cut;   // refused before anything was applied
	}
}

TEST(SerializeTest, ASectionTooShortForItsReaderRestoresTheSnapshot)
{
	// Framing is sound, but the Z80 section holds 3 bytes where the reader wants 6.
	serialize_buffer buf;
	init_serialize(&buf);
	start_section(&buf, SECTION_MAIN_RAM);
	uint16_t ram[3] = {1, 2, 3};
	save_buffer16(&buf, ram, 3);
	end_section(&buf);
	start_section(&buf, SECTION_Z80);
	save_int16(&buf, 0x4444);
	save_int8(&buf, 0x99);
	end_section(&buf);
	toy_machine m = running_toy();
	testing::internal::CaptureStderr();
	bool ok = load_state_into_running(&m.header, &m, toy_apply, buf.data, buf.size);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_FALSE(ok);
	EXPECT_NE(err.find("Failed to load required int32 field\n"), std::string::npos);
	EXPECT_NE(err.find("truncated or damaged"), std::string::npos);
	EXPECT_EQ(m.serialize_calls, 1);
	EXPECT_EQ(m.ram[0], 0x5555);   // the RAM section had been applied, then undone
	EXPECT_EQ(m.z80_pc, 0x0100);
	EXPECT_EQ(m.z80_cycle, 77u);
	free(buf.data);
}

// The toy's Z80 section read with its clock checked against the toy's CPU,
// which stands at cycle 0.
static void toy_read_clocked_z80(deserialize_buffer *buf, void *data)
{
	toy_machine *m = (toy_machine *)data;
	uint16_t pc = load_int16(buf);
	uint32_t cycle = load_int32(buf);
	if (!buf->short_read && !state_cycles_refused(buf, "toy Z80", 0, cycle)) {
		m->z80_pc = pc;
		m->z80_cycle = cycle;
	}
}

static bool toy_apply_clocked(void *machine, deserialize_buffer *buf)
{
	register_section_handler(buf, toy_read_clocked_z80, machine, SECTION_Z80);
	register_section_handler(buf, toy_read_ram, machine, SECTION_MAIN_RAM);
	return load_all_sections(buf);
}

// A toy running with its Z80 clock far from its CPU's, which the clock check
// refuses in a state offered to it: such a state is refused, and the toy's
// own snapshot, which has the same clocks, goes back in all the same (the
// check inside a section reader passes the snapshot), rather than the
// refusal ending the process. A child runs it, so that an end shows as a
// failure.
TEST(SerializeTest, TheSnapshotGoesBackWhateverItsClocks)
{
	std::string output;
	int code = test_run_bounded(
		[] {
			toy_machine m = running_toy();
			m.z80_cycle = 0x10000000;
			std::vector<uint8_t> state = two_section_state();   // its Z80 clock is far off too
			testing::internal::CaptureStderr();
			bool ok = load_state_into_running(&m.header, &m, toy_apply_clocked, state.data(), state.size());
			std::string err = testing::internal::GetCapturedStderr();
			printf("%s", err.c_str());
			if (ok || err.find("toy Z80") == std::string::npos
			    || err.find("the machine goes on as it was") == std::string::npos) {
				return 2;   // not refused as a state offered
			}
			if (m.serialize_calls != 1 || m.z80_pc != 0x0100 || m.z80_cycle != 0x10000000 || m.ram[2] != 0x5555) {
				return 3;   // not put back as it was
			}
			return 0;
		},
		30, &output);
	// fatal_error exits with 1.
	EXPECT_EQ(code, 0) << (code == 1 ? "the process ended; " : "") << output;
}

// The toy's Z80 section read by a reader with a fault: it refuses the
// program counter the running toy stands at, so that the toy's own snapshot
// is refused too.
static void toy_read_faulty_z80(deserialize_buffer *buf, void *data)
{
	toy_machine *m = (toy_machine *)data;
	uint16_t pc = load_int16(buf);
	uint32_t cycle = load_int32(buf);
	if (!buf->short_read && !(pc == 0x0100 && state_value_refused(buf, "a toy Z80 program counter", pc))) {
		m->z80_pc = pc;
		m->z80_cycle = cycle;
	}
}

static bool toy_apply_faulty(void *machine, deserialize_buffer *buf)
{
	register_section_handler(buf, toy_read_faulty_z80, machine, SECTION_Z80);
	register_section_handler(buf, toy_read_ram, machine, SECTION_MAIN_RAM);
	return load_all_sections(buf);
}

// A damaged state is refused, and when the way back is refused as well (only
// a fault in a reader can do that) it is said, and the process goes on with
// what the snapshot put back: no state ends it. A child runs it, so that an
// end shows as a failure.
TEST(SerializeTest, ASnapshotItsOwnReaderRefusesEndsNothing)
{
	std::string output;
	int code = test_run_bounded(
		[] {
			toy_machine m = running_toy();
			std::vector<uint8_t> state = two_section_state();
			state.resize(state.size() - 1);   // the RAM section's last word cut short
			state[12 + 5] -= 1;
			testing::internal::CaptureStderr();
			bool ok = load_state_into_running(&m.header, &m, toy_apply_faulty, state.data(), state.size());
			std::string err = testing::internal::GetCapturedStderr();
			printf("%s", err.c_str());
			if (ok || err.find("a toy Z80 program counter 100") == std::string::npos
			    || err.find("could not be put back as it was") == std::string::npos) {
				return 2;
			}
			return m.serialize_calls == 1 && m.ram[0] == 0x5555 ? 0 : 3;
		},
		30, &output);
	// fatal_error exits with 1.
	EXPECT_EQ(code, 0) << (code == 1 ? "the process ended; " : "") << output;
}

TEST(SerializeTest, ReportModePrimitivesNeverReadPastTheEnd)
{
	uint8_t bytes[3] = {1, 2, 3};
	deserialize_buffer in;
	init_deserialize(&in, bytes, sizeof(bytes));
	in.report_shortage = 1;
	testing::internal::CaptureStderr();
	EXPECT_EQ(load_int32(&in), 0u);
	EXPECT_EQ(load_int16(&in), 0x0102);
	uint16_t w[4] = {7, 7, 7, 7};
	load_buffer16(&in, w, 1);
	load_buffer16(&in, w, (size_t)-1);    // a huge count from a damaged field
	uint32_t l[1] = {7};
	load_buffer32(&in, l, 1);
	EXPECT_EQ(load_int8(&in), 3);
	EXPECT_EQ(load_int8(&in), 0);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_TRUE(in.short_read);
	EXPECT_EQ(w[0], 7);
	EXPECT_EQ(l[0], 7u);
	EXPECT_EQ(err, "Failed to load required int32 field\n");   // the first shortage only
}

TEST(SerializeTest, OutsideReportModeAShortageEndsTheLoadThatIsUnderWay)
{
	register_log_handler(lib_log_handler);
	uint8_t bytes[1] = {0};
	deserialize_buffer in;
	init_deserialize(&in, bytes, sizeof(bytes));
	testing::internal::CaptureStderr();
	volatile bool recovered = false;
	if (!setjmp(load_recovery)) {
		load_recovery_armed = true;
		load_int16(&in);
	} else {
		recovered = true;
	}
	testing::internal::GetCapturedStderr();
	register_log_handler(nullptr);
	EXPECT_TRUE(recovered);
	EXPECT_STREQ(last_warning, "Failed to load required int16 field");
}
