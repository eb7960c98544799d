// Save states of the 8-bit machines restored through the machine interface
// (the serialize and deserialize slots): the run after a restore, in the same
// process and in a freshly loaded machine, gives the frames, the PSG's own
// samples, the RAM and the state of the run that went on; a damaged state is
// refused and the machine runs on as before. Component: sms tests.
#include "sms_fixture.h"

#include <cstring>

#include "common/test_support.h"
#include "core/serialize.h"
#include "core/util.h"
#include "cpu/z80_to_x86.h"
#include "sms/coleco.h"
#include "sound/psg.h"
#include "sound/render_audio.h"
#include "video/vdp.h"

// The PSG hands each sample to the mixer through this call; the test build
// wraps it (see sms.cmake) to keep the samples of one source as they are.
extern "C" void __real__Z24render_put_stereo_sampleP12audio_sourcess(audio_source *src, int16_t left, int16_t right);

namespace {
audio_source        *kept_source;   // the source whose samples are kept; null: none
std::vector<int16_t> kept_samples;  // left, right, left, right ...
}  // namespace

extern "C" void __wrap__Z24render_put_stereo_sampleP12audio_sourcess(audio_source *src, int16_t left, int16_t right)
{
	if (src && src == kept_source) {
		kept_samples.push_back(left);
		kept_samples.push_back(right);
	}
	__real__Z24render_put_stereo_sampleP12audio_sourcess(src, left, right);
}

namespace {

// sms_state.s modes.
enum { MODE_HALT = 0, MODE_PORTS = 1, MODE_NOISE = 2, MODE_STEREO = 3, MODE_ROW = 4, NO_MODE = -1 };
// What a case waits for before it takes the state (besides its frame count).
enum { WAIT_FRAMES, WAIT_READ_PENDING, WAIT_BYTE_PENDING, WAIT_NOISE_HIGH };

enum : uint32_t {
	PHASE_ADDRESS = 0x14,   // sms_state.s phase byte, offset in RAM
	WAIT_LIMIT    = 300,    // frames a case may wait for its moment
	KEY_ROW2      = 0x26,   // a key in row 2 of the SC-3000 matrix
};

struct restore_case {
	char const *what;
	char const *system;    // korvane_system_type; "auto" for the ColecoVision
	char const *program;
	int         mode;      // patched into sms_state.s; NO_MODE for other programs
	uint32_t    size;      // image size
	char const *name;      // image file name
	int         wait;
	uint32_t    frames;    // frames before the state (the least, with a wait)
	uint8_t     key;       // SC-3000 key held from the load on; 0 none
	bool        tape;      // a tape playing from the load on
};

struct run_record {
	std::vector<uint64_t> hashes;
	std::vector<int16_t>  samples;
	std::vector<uint8_t>  ram;
	std::vector<uint8_t>  state;
};

std::string bios_dir()
{
	std::vector<uint8_t> bios = test_program("coleco_bios");
	std::string dir = test_temp_dir();
	return test_write_file(dir + "/colecovision.rom", bios.data(), bios.size()) ? dir : "";
}

std::string image_of(restore_case const &c)
{
	std::vector<uint8_t> code = test_program(c.program);
	if (code.empty()) {
		return "";
	}
	std::vector<uint8_t> image = sms_image(code, c.size, c.size > 0x8000);
	if (c.mode != NO_MODE) {
		image[0x10] = (uint8_t)c.mode;
	}
	return sms_image_file(image, c.name);
}

class SmsRestore : public SmsMachine {
protected:
	system_media         tape = {};
	std::vector<uint8_t> tape_bytes;
	bool coleco() const { return sms && sms->header.type == SYSTEM_COLECOVISION; }
	psg_context *psg() const { return coleco() ? ((coleco_context *)sms)->psg : sms->psg; }
	std::vector<uint8_t> ram() const
	{
		if (coleco()) {
			coleco_context const *cv = (coleco_context const *)sms;
			return std::vector<uint8_t>(cv->ram, cv->ram + COLECO_RAM_SIZE);
		}
		return std::vector<uint8_t>(sms->ram, sms->ram + SMS_RAM_SIZE);
	}
	std::vector<uint8_t> state() const
	{
		size_t size = 0;
		uint8_t *data = sms->header.serialize(&sms->header, &size);
		std::vector<uint8_t> bytes(data, data + size);
		free(data);
		return bytes;
	}
	void restore(std::vector<uint8_t> s) { sms->header.deserialize(&sms->header, s.data(), s.size()); }
	bool start(restore_case const &c, std::string const &path)
	{
		if (!load(path, c.system)) {
			return false;
		}
		if (c.key) {
			sms->header.keyboard_down(&sms->header, c.key);
		}
		if (c.tape) {
			// Two seconds of 300 Hz: still playing when the runs end.
			tape_bytes = sms_sox_tape("-r 8000 -b 8 -c 1", 2, 300);
			tape.buffer = tape_bytes.data();
			tape.size = (uint32_t)tape_bytes.size();
			tape.path = nullptr;
			sms->header.lockon_change(&sms->header, &tape);
			sms->header.cassette_action(&sms->header, CASSETTE_PLAY);
			if (sms->cassette_state != CASSETTE_PLAYING) {
				return false;
			}
		}
		return true;
	}
	bool at_moment(int wait) const
	{
		switch (wait) {
		case WAIT_READ_PENDING: return sms->ram[PHASE_ADDRESS] == 1;
		case WAIT_BYTE_PENDING: return sms->ram[PHASE_ADDRESS] == 2;
		case WAIT_NOISE_HIGH:   return psg()->noise_out && !psg()->output_state[3];
		default:                return true;
		}
	}
	run_record go_on(uint32_t n)
	{
		run_record r;
		kept_samples.clear();
		kept_source = psg()->audio;
		size_t first = sf.hashes.size();
		frames(n);
		kept_source = nullptr;
		r.hashes.assign(sf.hashes.begin() + first, sf.hashes.end());
		r.samples = kept_samples;
		r.ram = ram();
		r.state = state();
		return r;
	}
	void TearDown() override
	{
		kept_source = nullptr;
		SmsMachine::TearDown();
		sf.system_dir.clear();
	}
};

void expect_same_run(run_record const &want, run_record const &got, char const *how)
{
	SCOPED_TRACE(how);
	EXPECT_EQ(got.hashes.size(), want.hashes.size());
	EXPECT_TRUE(got.hashes == want.hashes) << "frames";
	EXPECT_EQ(got.samples.size(), want.samples.size());
	EXPECT_TRUE(got.samples == want.samples) << "PSG samples";
	EXPECT_TRUE(got.ram == want.ram) << "RAM";
	EXPECT_TRUE(got.state == want.state) << "the whole state";
}

// The first five rows are programs of the machine tests; the rest leave one
// piece of the machine where the state lands in it.
restore_case const restore_cases[] = {
	{"Master System mapper program", "sms", "sms_machine", NO_MODE, 0x40000, "machine.sms", WAIT_FRAMES, 40, 0, false},
	{"Game Gear program", "gg", "gg_machine", NO_MODE, 0x8000, "machine.gg", WAIT_FRAMES, 25, 0, false},
	{"SG-1000 program with a tone", "sg1000", "sg1000_machine", NO_MODE, 0x8000, "machine.sg", WAIT_FRAMES, 33, 0, false},
	{"SC-3000 keyboard scan", "sc3000", "sc3000_keys", NO_MODE, 0x8000, "keys.sc", WAIT_FRAMES, 12, KEY_ROW2, false},
	{"ColecoVision cartridge", "auto", "coleco_cart", NO_MODE, 0x4000, "cart.col", WAIT_FRAMES, 30, 0, false},
	{"Master System HALT until the frame interrupt", "sms", "sms_state", MODE_HALT, 0x8000, "halt.sms", WAIT_FRAMES, 17, 0, false},
	{"ColecoVision HALT until the frame NMI", "auto", "coleco_halt", NO_MODE, 0x4000, "halt.col", WAIT_FRAMES, 23, 0, false},
	{"SG-1000 VRAM read after the restore", "sg1000", "sms_state", MODE_PORTS, 0x8000, "read.sg", WAIT_READ_PENDING, 10, 0, false},
	{"Master System register byte pending", "sms", "sms_state", MODE_PORTS, 0x8000, "byte.sms", WAIT_BYTE_PENDING, 10, 0, false},
	{"Master System noise bit high", "sms", "sms_state", MODE_NOISE, 0x8000, "noise.sms", WAIT_NOISE_HIGH, 5, 0, false},
	{"Game Gear stereo register", "gg", "sms_state", MODE_STEREO, 0x8000, "stereo.gg", WAIT_FRAMES, 10, 0, false},
	{"SC-3000 keyboard row held", "sc3000", "sms_state", MODE_ROW, 0x8000, "row.sc", WAIT_FRAMES, 10, KEY_ROW2, false},
	{"SC-3000 tape playing", "sc3000", "sc3000_tape", NO_MODE, 0x8000, "tape.sc", WAIT_FRAMES, 10, 0, true},
};

enum : uint32_t { FRAMES_AFTER = 20 };

TEST_F(SmsRestore, ARestoredStateRunsOnAsTheMachineDid)
{
	for (restore_case const &c : restore_cases) {
		SCOPED_TRACE(c.what);
		if (!strcmp(c.system, "auto")) {
			sf.system_dir = bios_dir();
		}
		std::string path = image_of(c);
		ASSERT_TRUE(start(c, path));
		frames(c.frames);
		uint32_t waited = 0;
		for (; !at_moment(c.wait) && waited < WAIT_LIMIT; waited++) {
			frames(1);
		}
		ASSERT_LT(waited, WAIT_LIMIT) << "the program never reached the moment to save";
		std::vector<uint8_t> saved = state();
		run_record went_on = go_on(FRAMES_AFTER);

		restore(saved);
		expect_same_run(went_on, go_on(FRAMES_AFTER), "restored in the same process");

		TearDown();
		if (!strcmp(c.system, "auto")) {
			sf.system_dir = bios_dir();
		}
		ASSERT_TRUE(start(c, path));
		frames(1);   // running: the first frame starts the machine from reset
		restore(saved);
		expect_same_run(went_on, go_on(FRAMES_AFTER), "restored into a freshly loaded machine");
		TearDown();
	}
}

// Values out of range are refused before anything is applied: the machine
// runs on exactly as if no state had been offered.
TEST_F(SmsRestore, DamagedValuesAreRefusedAndTheRunGoesOn)
{
	restore_case const &c = restore_cases[5];   // HALT: a Z80 that waits
	std::string path = image_of(c);
	ASSERT_TRUE(start(c, path));
	frames(12);
	std::vector<uint8_t> good = state();
	frames(3);
	std::vector<uint8_t> now = state();

	// Offsets inside the sections (after their 6-byte headers).
	auto payload = [&](uint16_t id) -> size_t {
		for (size_t at = 0; at + 6 <= good.size();) {
			uint32_t len = read_be_32(&good[at + 2]);
			if ((good[at] << 8 | good[at + 1]) == id) {
				return at + 6;
			}
			at += 6 + len;
		}
		return 0;
	};
	size_t z80 = payload(SECTION_Z80), psg_at = payload(SECTION_PSG);
	ASSERT_NE(z80, 0u);
	ASSERT_NE(psg_at, 0u);
	struct { char const *what; size_t at; std::vector<uint8_t> bytes; } const damages[] = {
		{"interrupt mode 3", z80 + 32, {3}},
		{"iff2 of 0x5A", z80 + 34, {0x5A}},
		{"halted of 2", z80 + 62, {2}},
		{"Z80 clock near 2^32", z80 + 37, {0xFF, 0xFF, 0xF0, 0x00}},
		{"interrupt pulse a billion cycles ahead", z80 + 49, {0x40, 0x00, 0x00, 0x00}},
		{"PSG noise bit of 3", psg_at + 30, {3}},
	};
	for (auto const &d : damages) {
		std::vector<uint8_t> bad = good;
		std::copy(d.bytes.begin(), d.bytes.end(), bad.begin() + d.at);
		testing::internal::CaptureStderr();
		restore(bad);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find("Save state not loaded"), std::string::npos) << d.what << ": " << err;
		EXPECT_TRUE(state() == now) << d.what;
	}
	// The clock is a place in time, not a bound: the machine's own snapshot
	// (a trusted buffer, as the way back after a refusal) goes in with it.
	std::vector<uint8_t> late = good;
	uint8_t const near_top[] = {0xFF, 0xFF, 0xF0, 0x00};
	std::copy(near_top, near_top + 4, late.begin() + z80 + 37);
	deserialize_buffer buf;
	init_deserialize(&buf, late.data(), late.size());
	buf.report_shortage = 1;
	buf.trusted = 1;
	EXPECT_TRUE(sms_apply_state(sms, &buf) && !buf.short_read) << "the Z80 clock near 2^32 in the snapshot";
	restore(now);
	// ... and the machine goes on, and still takes a good state.
	run_record went_on = go_on(FRAMES_AFTER);
	restore(now);
	expect_same_run(went_on, go_on(FRAMES_AFTER), "a good state after the damaged ones");
}

// An SC-3000 state whose keyboard row select indexes past the matrix.
TEST_F(SmsRestore, KeyboardRowBeyondTheMatrixIsRefused)
{
	restore_case const &c = restore_cases[11];
	ASSERT_TRUE(start(c, image_of(c)));
	frames(10);
	std::vector<uint8_t> s = state();
	ASSERT_GE(s.size(), 6u + 18u);
	// The SC-3000 section comes last before the identity: version, the
	// 8255's 7 bytes, the row, then 9 bytes of the tape.
	size_t end = test_identity_at(s);
	ASSERT_EQ(s[end - 24] << 8 | s[end - 23], SECTION_SC3000_IO);
	uint8_t &row = s[end - 10];
	EXPECT_EQ(row, 2) << "row 2 selected";
	row = 8;
	std::vector<uint8_t> now = state();
	testing::internal::CaptureStderr();
	restore(s);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("keyboard row select 8"), std::string::npos) << err;
	EXPECT_TRUE(state() == now);
}

// An SC-3000 state whose tape fields are out of range, taken while a tape
// plays under a program that reads it.
TEST_F(SmsRestore, DamagedTapeFieldsAreRefusedAndTheTapePlaysOn)
{
	restore_case const &c = restore_cases[12];
	ASSERT_TRUE(c.tape);
	ASSERT_TRUE(start(c, image_of(c)));
	frames(10);
	std::vector<uint8_t> good = state();
	frames(3);
	std::vector<uint8_t> now = state();
	// The SC-3000 section comes last before the identity: version, the
	// 8255's 7 bytes, the row, the tape's state, offset and clock.
	size_t at = test_identity_at(good) - 18;
	ASSERT_EQ(good[at - 6] << 8 | good[at - 5], SECTION_SC3000_IO);
	ASSERT_EQ(good[at + 9], CASSETTE_PLAYING);
	struct { char const *what; size_t at; std::vector<uint8_t> bytes; char const *message; } const damages[] = {
		{"tape state 3", at + 9, {3}, "cassette state of 3"},
		{"offset past the tape", at + 10, {0x00, 0x01, 0x00, 0x00}, "beyond the tape's end: 10000"},
		{"offset near 2^32", at + 10, {0xFF, 0xFF, 0xFF, 0xF0}, "beyond the tape's end"},
		{"tape clock far from the Z80's", at + 14, {0x7F}, "cassette"},
	};
	for (auto const &d : damages) {
		std::vector<uint8_t> bad = good;
		std::copy(d.bytes.begin(), d.bytes.end(), bad.begin() + d.at);
		testing::internal::CaptureStderr();
		restore(bad);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find(d.message), std::string::npos) << d.what << ": " << err;
		EXPECT_NE(err.find("Save state not loaded"), std::string::npos) << d.what << ": " << err;
		EXPECT_TRUE(state() == now) << d.what;
	}
	run_record went_on = go_on(FRAMES_AFTER);
	EXPECT_EQ(sms->cassette_state, CASSETTE_PLAYING);
	restore(now);
	expect_same_run(went_on, go_on(FRAMES_AFTER), "a good state after the damaged ones");
}

}  // namespace
