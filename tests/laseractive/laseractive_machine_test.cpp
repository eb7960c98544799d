// The LaserActive machine loaded the way a user loads it: control ROMs built
// here with the encoder, put into a system folder under the name the libretro
// layer looks for, and run frame by frame. Component: laseractive tests.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "common/test_support.h"
#include "core/libretro.h"
#include "core/render.h"
#include "core/system.h"
#include "core/util.h"
#include "laseractive/laseractive.h"
#include "laseractive/upd78k2.h"
#include "upd_asm.h"

namespace {

enum { ENTRY = 0x0080, SFR_P0 = 0x00, SFR_P2 = 0x02, SFR_P6 = 0x06, SFR_P7 = 0x07, SFR_PM6 = 0x26,
       SFR_CSIM = 0x80, SFR_SIO = 0x86, SFR_IF0L = 0xE0, SFR_IF0H = 0xE1 };

struct frontend {
	std::string              system_dir;
	std::vector<std::string> messages;
	std::vector<std::string> traces;
	int16_t                  pad[2][16] = {};
	uint32_t                 presented = 0;
	size_t                   audio_frames = 0;
};
frontend fe;

void fe_log(retro_log_level, char const *fmt, ...)
{
	char    text[1024];
	va_list args;
	va_start(args, fmt);
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	fe.messages.push_back(text);
}

bool fe_env(unsigned cmd, void *data)
{
	switch (cmd) {
	case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
		return true;
	case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
		*(char const **)data = fe.system_dir.c_str();
		return true;
	case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
		((retro_log_callback *)data)->log = fe_log;
		return true;
	case RETRO_ENVIRONMENT_GET_VARIABLE: {
		auto *var = (retro_variable *)data;
		if (std::string(var->key) == "korvane_system_type") {
			var->value = "laseractive";
			return true;
		}
		return false;
	}
	default:
		return false;
	}
}

void   fe_video(void const *data, unsigned, unsigned, size_t) { fe.presented += data != nullptr; }
size_t fe_audio_batch(int16_t const *, size_t frames)
{
	fe.audio_frames += frames;
	return frames;
}
void    fe_audio(int16_t, int16_t) {}
void    fe_poll() {}
int16_t fe_input(unsigned port, unsigned device, unsigned, unsigned id)
{
	return device == RETRO_DEVICE_JOYPAD && port < 2 && id < 16 ? fe.pad[port][id] : 0;
}
void fe_trace(char const *, char const *text)
{
	fe.traces.push_back(text);
}

// A control ROM: the reset vector at 0 and the program at ENTRY.
std::vector<uint8_t> rom_image(upd_asm &program)
{
	std::vector<uint8_t> rom(ENTRY, 0);
	rom[0] = ENTRY & 0xFF;
	rom[1] = ENTRY >> 8;
	std::vector<uint8_t> const &code = program.finish();
	rom.insert(rom.end(), code.begin(), code.end());
	return rom;
}

// Sends A over the serial line and waits for the transfer to end.
void send_a(upd_asm &a, std::string const &tag)
{
	a.mov_sfr_a(SFR_SIO).label(tag).btclr_sfr(SFR_IF0H, 7, tag + "_done").br(tag).label(tag + "_done");
}

class LaserActive : public ::testing::Test {
protected:
	laseractive *la = nullptr;

	// Loads with the control ROM `rom` in a fresh system folder (none when
	// empty, unless `empty_file` asks for an empty file).
	bool load(std::vector<uint8_t> const &rom, bool empty_file = false)
	{
		fe = frontend();
		fe.system_dir = test_temp_dir();
		if (!rom.empty() || empty_file) {
			void const *bytes = rom.empty() ? (void const *)"" : rom.data();
			test_write_file(fe.system_dir + "/laseractive_dyw_1322a.bin", bytes, rom.size());
		}
		std::string disc = fe.system_dir + "/disc.bin";
		std::vector<uint8_t> filler(2048, 0x5A);
		test_write_file(disc, filler.data(), filler.size());
		register_trace_handler(fe_trace);
		retro_set_environment(fe_env);
		retro_set_video_refresh(fe_video);
		retro_set_audio_sample(fe_audio);
		retro_set_audio_sample_batch(fe_audio_batch);
		retro_set_input_poll(fe_poll);
		retro_set_input_state(fe_input);
		retro_init();
		retro_game_info info = {};
		info.path = disc.c_str();
		if (!retro_load_game(&info)) {
			return false;
		}
		la = (laseractive *)current_system;
		return la && la->header.type == SYSTEM_LASERACTIVE;
	}
	void frames(uint32_t n)
	{
		for (uint32_t i = 0; i < n; i++) {
			retro_run();
		}
	}
	void TearDown() override
	{
		retro_unload_game();
		retro_deinit();
		register_trace_handler(nullptr);
		la = nullptr;
	}
	// Pixel of the uncropped framebuffer.
	uint32_t pixel(uint32_t x, uint32_t y)
	{
		int       pitch = 0;
		uint32_t *fb = render_get_framebuffer(0, &pitch);
		return ((uint32_t *)((uint8_t *)fb + y * (pitch & ~3)))[x];
	}
	bool traced(std::string const &line)
	{
		for (auto const &t : fe.traces) {
			if (t == line) {
				return true;
			}
		}
		return false;
	}
	std::vector<std::string> traces_starting(std::string const &prefix)
	{
		std::vector<std::string> out;
		for (auto const &t : fe.traces) {
			if (!t.compare(0, prefix.size(), prefix)) {
				out.push_back(t);
			}
		}
		return out;
	}
};

uint32_t rgb(uint8_t r, uint8_t g, uint8_t b)
{
	return render_map_color(r, g, b);
}

// ---- machine, run loop and LEDs --------------------------------------------------

TEST_F(LaserActive, WithoutControlRomTheLoadIsRefusedNamingFileAndFolder)
{
	for (bool empty_file : {false, true}) {
		SCOPED_TRACE(empty_file ? "empty file" : "no file");
		EXPECT_FALSE(load({}, empty_file));
		EXPECT_EQ(current_system, nullptr);
		std::string says =
			"Failed to load the LaserActive control ROM laseractive_dyw_1322a.bin from the folder " + fe.system_dir;
		ASSERT_EQ(fe.messages.size(), 1u);
		EXPECT_EQ(fe.messages[0], says + (empty_file ? ": it is empty\n" : "\n"));
		TearDown();
	}
}

TEST_F(LaserActive, HeadlessHostRefusesWithoutControlRom)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> filler(2048, 0);
	test_write_file(dir + "/disc.bin", filler.data(), filler.size());
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " -n 3 --system laseractive --system-dir " + dir +
	                  " " + dir + "/disc.bin >" + dir + "/out 2>&1";
	int raw = std::system(cmd.c_str());
	ASSERT_TRUE(WIFEXITED(raw));
	EXPECT_EQ(WEXITSTATUS(raw), 1);
	std::vector<uint8_t> out = test_read_file(dir + "/out");
	std::string text(out.begin(), out.end());
	std::string says = "Failed to load the LaserActive control ROM laseractive_dyw_1322a.bin from the folder " + dir;
	EXPECT_NE(text.find(says + "\nkorvane_headless: loading " + dir + "/disc.bin failed\n"), std::string::npos) << text;
	EXPECT_EQ(text.find(says), text.rfind(says)) << "said once: " << text;
}

// A control ROM that polls a register the model lacks warns with one text at
// every read, thousands of times a second: the log prints it once, hands it
// to the front end once, and counts the rest when the game is unloaded.
TEST_F(LaserActive, PollingAnUnknownRegisterWarnsOnceAndCountsTheRest)
{
	upd_asm a(ENTRY);
	a.label("poll").mov_a_sfr(0x30).br("poll");
	testing::internal::CaptureStderr();
	bool loaded = load(rom_image(a));
	frames(10);
	retro_unload_game();
	std::string err = testing::internal::GetCapturedStderr();
	ASSERT_TRUE(loaded);
	std::string const line = "Unhandled uPD78237 SFR read 30\n";
	size_t first = err.find(line);
	ASSERT_NE(first, std::string::npos) << err.substr(0, 2000);
	EXPECT_EQ(err.find(line, first + 1), std::string::npos);
	unsigned repeats = 0;
	size_t summary = err.find("(last warning repeated ");
	ASSERT_NE(summary, std::string::npos) << err.substr(0, 2000);
	ASSERT_EQ(sscanf(err.c_str() + summary, "(last warning repeated %u times: ", &repeats), 1);
	EXPECT_EQ(err.compare(err.find(':', summary), std::string::npos, ": Unhandled uPD78237 SFR read 30)\n"), 0)
		<< err.substr(summary);
	EXPECT_GT(repeats, 10000u);
	EXPECT_EQ(std::count(fe.messages.begin(), fe.messages.end(), line), 1);
}

TEST_F(LaserActive, PortLatchesLightTheLeds)
{
	uint32_t const G = rgb(0, 255, 0), R = rgb(255, 0, 0), A = rgb(255, 192, 0), U = rgb(32, 32, 32);
	struct row {
		uint8_t  p0, p6;
		uint32_t led[5];
	} const rows[] = {
		{0x48, 0x00, {A, U, U, U, U}},
		{0x40, 0x00, {R, U, U, U, U}},
		{0x08, 0x00, {G, U, U, U, U}},
		{0xF8, 0x02, {A, G, R, G, G}},
		{0x37, 0xFD, {U, G, R, U, U}},
	};
	for (row const &r : rows) {
		upd_asm a(ENTRY);
		a.mov_sfr_imm(SFR_P0, r.p0).mov_sfr_imm(SFR_P6, r.p6).label("idle").br("idle");
		ASSERT_TRUE(load(rom_image(a)));
		frames(1);
		for (uint32_t n = 0; n < 5; n++) {
			for (uint32_t x = 13 + 8 * n; x < 21 + 8 * n; x++) {
				EXPECT_EQ(pixel(x, 227), r.led[n]) << "P0 " << std::hex << +r.p0 << " LED " << n;
				EXPECT_EQ(pixel(x, 242), r.led[n]);
			}
		}
		EXPECT_EQ(pixel(12, 230), rgb(0, 0, 0));
		EXPECT_EQ(pixel(53, 230), rgb(0, 0, 0));
		TearDown();
	}
}

TEST_F(LaserActive, EachCallRunsOneFramePeriodAndPresentsOnePicture)
{
	upd_asm a(ENTRY);
	a.label("idle").br("idle");
	ASSERT_TRUE(load(rom_image(a)));
	frames(1);
	uint32_t before = la->cpu->cycles;
	EXPECT_GE(before, 200000u);
	for (uint32_t n = 2; n <= 5; n++) {
		frames(1);
		EXPECT_EQ(fe.presented, n);
		uint32_t ran = la->cpu->cycles - before;
		EXPECT_GE(ran, 200000u);
		EXPECT_LT(ran, 200100u);
		before = la->cpu->cycles;
	}
	// Silence at the output rate: about one frame's worth of samples a call
	// once the host's buffering has filled.
	retro_system_av_info av = {};
	retro_get_system_av_info(&av);
	size_t before_audio = fe.audio_frames;
	frames(30);
	double per_call = (double)(fe.audio_frames - before_audio) / 30;
	EXPECT_NEAR(per_call, av.timing.sample_rate / 60, av.timing.sample_rate / 60 * 0.1);
	before = la->cpu->cycles;

	// A call that starts with the stop flag set runs nothing.
	la->header.stop = 1;
	frames(1);
	EXPECT_EQ(la->cpu->cycles, before);
	EXPECT_EQ(la->header.stop, 0);
	frames(1);
	EXPECT_GE(la->cpu->cycles - before, 200000u);
}

TEST_F(LaserActive, LongRomFileFillsOnlyTheRomAreaWhichIgnoresWrites)
{
	upd_asm a(ENTRY);
	a.mov_a_abs(0xE000).mov_abs_a(0xFD00).mov_a_abs(0xDFFF).mov_abs_a(0xFD01);
	a.mov_r_imm(R_A, 0x99).mov_abs_a(0x0010).mov_a_abs(0x0010).mov_abs_a(0xFD02);
	a.label("idle").br("idle");
	std::vector<uint8_t> rom = rom_image(a);
	rom.resize(0x10000, 0);
	rom[0xDFFF] = 0x77;
	rom[0xE000] = 0x66;
	ASSERT_TRUE(load(rom));
	frames(1);
	EXPECT_EQ(la->ram_fd00[0], 0xFF);   // unmapped above the ROM
	EXPECT_EQ(la->ram_fd00[1], 0x77);
	EXPECT_EQ(la->ram_fd00[2], 0x00);
	EXPECT_EQ(la->rom[0x10], 0x00);
}


// ---- PD0093A text ------------------------------------------------------------------

uint8_t reversed(uint8_t b)
{
	uint8_t r = 0;
	for (int i = 0; i < 8; i++) {
		if (b & (1 << i)) {
			r |= (uint8_t)(0x80 >> i);
		}
	}
	return r;
}

// One PD0093A message: select falls, a position byte, the codes, select rises.
void text_message(upd_asm &a, std::string const &tag, uint8_t position, std::vector<uint8_t> const &codes)
{
	a.mov_sfr_imm(SFR_P0, 0x02).mov_sfr_imm(SFR_P0, 0x00);
	a.mov_r_imm(R_A, reversed(position));
	send_a(a, tag + "_pos");
	for (size_t i = 0; i < codes.size(); i++) {
		a.mov_r_imm(R_A, reversed(codes[i]));
		send_a(a, tag + std::to_string(i));
	}
	a.mov_sfr_imm(SFR_P0, 0x02);
}

TEST_F(LaserActive, TextChipBytesDrawGlyphCells)
{
	upd_asm a(ENTRY);
	a.mov_sfr_imm(SFR_CSIM, 0x83);   // transmit, internal clock
	text_message(a, "first", 0, {'0', '>', '.', 0x7E, 'A', '!', ' '});
	text_message(a, "last", 239, {'B'});
	text_message(a, "over", 254, {'C', 'D', 'E'});
	a.label("idle").br("idle");
	ASSERT_TRUE(load(rom_image(a)));
	frames(2);

	EXPECT_TRUE(traced("PD0093A write: (30)>.~A!(20)<|\n"));
	EXPECT_EQ(la->text[254], 'C');
	EXPECT_EQ(la->text[255], 'D');
	EXPECT_EQ(la->text[7], 0x7F);   // untouched cells keep the start's blank

	uint32_t const text = rgb(224, 224, 244), black = rgb(0, 0, 0);
	struct cell {
		uint32_t row, col;
		int      glyph;   // code whose glyph is shown, or -1 for an empty cell
	} const cells[] = {
		{0, 0, 'O'}, {0, 1, ':'}, {0, 2, '-'}, {0, 3, -1}, {0, 4, 'A'}, {0, 5, -1}, {0, 6, -1},
		{0, 7, -1}, {9, 23, 'B'},
	};
	for (cell const &c : cells) {
		for (uint32_t k = 0; k < 17; k++) {
			for (uint32_t b = 0; b < 12; b++) {
				bool set = c.glyph >= 0 && (osd_font[c.glyph - 0x21][k] >> b & 1);
				ASSERT_EQ(pixel(29 + 12 * c.col + b, 16 + 21 * c.row + k), set ? text : black)
					<< "row " << c.row << " col " << c.col << " glyph row " << k << " bit " << b;
			}
		}
	}
	// "0" and "O" have different glyphs, so the substitution is visible.
	bool differ = false;
	for (int k = 0; k < 17; k++) {
		differ |= osd_font['0' - 0x21][k] != osd_font['O' - 0x21][k];
	}
	EXPECT_TRUE(differ);
}


// ---- remote and pad ----------------------------------------------------------------

// Cycles of the P2.1 edges in the core's edge traces, with their levels.
std::vector<std::pair<uint32_t, int>> ir_edges(std::vector<std::string> const &traces)
{
	std::vector<std::pair<uint32_t, int>> edges;
	for (auto const &t : traces) {
		int      level = 0;
		unsigned at = 0;
		if (sscanf(t.c_str(), "P2.1 edge %d with int @ %u", &level, &at) == 2 ||
		    sscanf(t.c_str(), "P2.1 edge %d @ %u", &level, &at) == 2) {
			edges.push_back({at, level});
		}
	}
	return edges;
}

// Line durations of one frame of `code`: leader, 32 bits LSB first, closing pulse.
std::vector<uint32_t> ir_frame(uint16_t code)
{
	std::vector<uint32_t> d = {102600, 51300};
	uint8_t const bytes[4] = {(uint8_t)code, (uint8_t)~code, (uint8_t)(code >> 8), (uint8_t)~(code >> 8)};
	for (uint8_t byte : bytes) {
		for (int bit = 0; bit < 8; bit++) {
			d.push_back(6300);
			d.push_back(byte >> bit & 1 ? 19200 : 6300);
		}
	}
	d.push_back(6300);
	return d;
}

TEST_F(LaserActive, PadButtonsDriveFrontPanelKeysAndRemoteFrames)
{
	upd_asm a(ENTRY);
	a.label("poll").mov_a_sfr(SFR_P7).mov_abs_a(0xFD00).br("poll");
	ASSERT_TRUE(load(rom_image(a)));
	frames(1);
	EXPECT_EQ(la->ram_fd00[0], 0xF7);

	struct step {
		int     port, id;
		uint8_t p7;   // P7 as the control ROM reads it after the press
	} const keys[] = {
		{0, RETRO_DEVICE_ID_JOYPAD_B, 0xB7},     {0, RETRO_DEVICE_ID_JOYPAD_A, 0x77},
		{0, RETRO_DEVICE_ID_JOYPAD_R, 0xE7},     {0, RETRO_DEVICE_ID_JOYPAD_START, 0xD7},
		{1, RETRO_DEVICE_ID_JOYPAD_B, 0xF7},     {0, RETRO_DEVICE_ID_JOYPAD_UP, 0xF7},
	};
	for (step const &k : keys) {
		fe.pad[k.port][k.id] = 1;
		frames(1);
		EXPECT_EQ(la->ram_fd00[0], k.p7) << "port " << k.port << " id " << k.id;
		fe.pad[k.port][k.id] = 0;
		frames(1);
		EXPECT_EQ(la->ram_fd00[0], 0xF7);
	}
	EXPECT_TRUE(ir_edges(fe.traces).empty());

	// Y pressed and released within a frame: one frame of 0x43A8, then idle.
	fe.traces.clear();
	fe.pad[0][RETRO_DEVICE_ID_JOYPAD_Y] = 1;
	frames(1);
	fe.pad[0][RETRO_DEVICE_ID_JOYPAD_Y] = 0;
	frames(8);
	auto edges = ir_edges(fe.traces);
	std::vector<uint32_t> want = ir_frame(0x43A8);
	ASSERT_EQ(edges.size(), want.size() + 1);
	for (size_t i = 0; i < want.size(); i++) {
		EXPECT_EQ(edges[i].second, i % 2 ? 1 : 0);
		EXPECT_EQ(edges[i + 1].first - edges[i].first, want[i]) << "entry " << i;
	}
	EXPECT_EQ(edges.back().second, 1);
	EXPECT_EQ(edges.back().first - edges.front().first, 769800u);
	auto seqs = traces_starting("next_ir");
	ASSERT_EQ(seqs.size(), 67u);
	EXPECT_EQ(seqs[0], "next_ir seq 156, value: 1, count: 0\n");
	EXPECT_EQ(seqs[1], "next_ir seq AB, value: 0, count: 1\n");
	EXPECT_EQ(seqs[3], "next_ir seq 15, value: 0, count: 3\n");    // address bit 0 is 0
	EXPECT_EQ(seqs[9], "next_ir seq 40, value: 0, count: 9\n");    // address bit 3 is 1
	EXPECT_EQ(seqs[66], "next_ir seq 15, value: 1, count: 66\n");
	EXPECT_EQ(la->ir_code, 0);

	// Held: the frame comes again after the gap until the button is let go;
	// the frame in flight then completes.
	fe.traces.clear();
	fe.pad[0][RETRO_DEVICE_ID_JOYPAD_Y] = 1;
	frames(8);
	fe.pad[0][RETRO_DEVICE_ID_JOYPAD_Y] = 0;
	frames(12);
	EXPECT_TRUE(traced("next_ir seq 5F0, value: 0, count: 67\n"));
	edges = ir_edges(fe.traces);
	ASSERT_FALSE(edges.empty());
	EXPECT_EQ(edges.back().second, 1);
	EXPECT_EQ(traces_starting("next_ir").back(), "next_ir seq 15, value: 1, count: 66\n");
	EXPECT_EQ(la->ir_code, 0);
}


// ---- PD0178 link -------------------------------------------------------------------

TEST_F(LaserActive, OnePacketExchangedWithTheMechanismControllerUnderShake)
{
	std::vector<uint8_t> const command = {0x05, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
	upd_asm a(ENTRY);
	a.mov_sfr_imm(SFR_P0, 0x02);                        // serial line to the PD0178
	a.mov_sfr_imm(SFR_P6, 0x80).mov_sfr_imm(SFR_PM6, 0x7F);   // drive SHAKE, high
	a.mov_sfr_imm(SFR_CSIM, 0xC0);                      // transmit and receive, external clock
	a.db({0x60 + 2 * RP_HL}).abs("table");   // MOVW HL, #table
	a.movw_rp_imm(RP_DE, 0xFD00).mov_r_imm(R_C, 12);
	a.mov_sfr_imm(SFR_IF0L, 0);
	// Each byte waits for the PD0178 to pull SHAKE low and let it go again.
	a.label("next").btclr_sfr(SFR_IF0L, 1, "fell").br("next");
	a.label("fell").bf_sfr(SFR_P2, 2, "fell");
	a.mov_a_ind(IND_HL_INC).mov_sfr_a(SFR_SIO);
	a.mov_sfr_imm(SFR_P6, 0x00);                        // SHAKE low: the clock runs
	a.label("shift").btclr_sfr(SFR_IF0H, 7, "shifted").br("shift");
	a.label("shifted").mov_a_sfr(SFR_SIO).mov_ind_a(IND_DE_INC);
	a.mov_sfr_imm(SFR_IF0L, 0).mov_sfr_imm(SFR_P6, 0x80);
	a.dbnz_c("next");
	a.label("idle").br("idle");
	a.label("table");
	for (uint8_t b : command) {
		a.db({b});
	}
	std::vector<uint8_t> rom = rom_image(a);
	ASSERT_TRUE(load(rom));
	frames(2);

	uint8_t const status[12] = {0x04, 0x00, 0x00, 0x40, 0x02, 0x37, 0x05, 0x03, 0x00, 0x00, 0x00, 0x88};
	uint8_t check = (uint8_t)~command[0];
	for (int i = 1; i <= 10; i++) {
		check ^= command[i];
	}
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(la->ram_fd00[i], status[i]) << "byte " << i;
		char line[96];
		snprintf(line, sizeof(line), "Mecha Con write: %02X - read: %02X, index: %d\n", command[i], status[i], i + 1);
		EXPECT_TRUE(traced(line)) << line;
	}
	char received[160];
	snprintf(received, sizeof(received),
	         "PD0178 received: 05 11 22 33 44 55 66 77 88 99 AA BB, computed checksum: %02X\n", check);
	EXPECT_TRUE(traced(received));

	// Inside the packet each rise of the controller's SHAKE brings a 36-cycle
	// low 36 cycles later.
	int in_packet = 0;
	for (auto const &t : traces_starting("pd0178_shake_high")) {
		unsigned low = 0, high = 0;
		ASSERT_EQ(sscanf(t.c_str(), "pd0178_shake_high - next_shake: %u, next_high: %u", &low, &high), 2);
		EXPECT_EQ(high, low + 36);
		char line[96];
		snprintf(line, sizeof(line), "SHAKE low @ %u, next_transition @ %u\n", low, high);
		in_packet += traced(line);
	}
	EXPECT_GE(in_packet, 11);

	// The rise after the twelfth byte builds the status from the new command.
	EXPECT_EQ(la->pd0178.status[0], 5);
	EXPECT_EQ(la->pd0178.status[6], 0x05);
	EXPECT_EQ(la->pd0178.frames, 1u);
	EXPECT_EQ(la->pd0178.byte_count, 0);
	// The next regular low, 240,000 cycles on, reports the stepped position.
	frames(1);
	EXPECT_EQ(la->pd0178.frames, 2u);
	EXPECT_EQ(la->pd0178.status[6], 0x04);
	EXPECT_TRUE(traces_starting("Unknown SIO write").empty());
}

TEST_F(LaserActive, SerialByteWithoutShakeDriveIsRefused)
{
	upd_asm a(ENTRY);
	a.mov_sfr_imm(SFR_P0, 0x02).mov_sfr_imm(SFR_CSIM, 0xC3);   // PM6 bit 7 still an input
	a.mov_r_imm(R_A, 0x5A);
	send_a(a, "byte");
	a.mov_a_sfr(SFR_SIO).mov_abs_a(0xFD00);
	a.label("idle").br("idle");
	ASSERT_TRUE(load(rom_image(a)));
	frames(1);
	EXPECT_TRUE(traced("Unknown SIO write: 5A\n"));
	EXPECT_EQ(la->ram_fd00[0], 0xFF);
	EXPECT_EQ(la->pd0178.byte_count, 0);
}

TEST(Pd0178, StatusPacketTimeCodeAndOverlongPacket)
{
	struct row {
		uint32_t frames;
		uint8_t  mm, ss, ff;
	} const rows[] = {
		{0, 0x02, 0x37, 0x05},       // 11,780 frames before the reference
		{11780, 0x00, 0x00, 0x00},
		{11781, 0x00, 0x00, 0x01},
		{11780 + 4500 * 12 + 75 * 59 + 74, 0x12, 0x59, 0x74},
	};
	for (row const &r : rows) {
		pd0178 link;
		pd0178_init(&link, nullptr);
		link.frames = r.frames;
		next_shake(&link);
		EXPECT_EQ(link.status[0], 4);
		EXPECT_EQ(link.status[3], 0x40);
		EXPECT_EQ(link.status[4], r.mm) << r.frames;
		EXPECT_EQ(link.status[5], r.ss) << r.frames;
		EXPECT_EQ(link.status[6], r.ff) << r.frames;
		EXPECT_EQ(link.status[7], 3);
		uint8_t check = (uint8_t)~link.status[0];
		for (int i = 1; i <= 10; i++) {
			check ^= link.status[i];
		}
		EXPECT_EQ(link.status[11], check);
		EXPECT_EQ(link.frames, r.frames);   // no step without command 5
	}
	pd0178 link;
	pd0178_init(&link, nullptr);
	next_shake(&link);
	EXPECT_EQ(link.status[11], 0x88);
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(pd0178_transfer_byte(&link, (uint8_t)(0x10 + i)), link.status[i]);
	}
	EXPECT_EQ(pd0178_transfer_byte(&link, 0x99), -1);
	EXPECT_EQ(link.byte_count, 12);
	EXPECT_EQ(link.command[11], 0x1B);
	// A low event exactly at the target is processed.
	pd0178_run(&link, link.next_low);
	EXPECT_EQ(link.shake_level, 0);
	EXPECT_EQ(link.byte_count, 0);
}

// Moves every kept cycle of the machine forward by `delta`, as if it had run
// that much longer.
void advance_time(laseractive *la, uint32_t delta)
{
	upd78k2_context *cpu = la->cpu;
	cpu->cycles += delta;
	cpu->tm0_last += delta;
	cpu->tm1_last += delta;
	cpu->sio_next += delta;
	for (int pin = 0; pin < 7; pin++) {
		if (cpu->p2_cycle[pin] != UPD78K2_NEVER) {
			cpu->p2_cycle[pin] += delta;
		}
	}
	la->pd0178.cycle += delta;
	la->pd0178.next_low += delta;
	la->pd0178.next_high += delta;
	upd78k2_calc_next_int(cpu);
}

TEST_F(LaserActive, RebaseNearTheCounterLimitKeepsFramesAndShakeTiming)
{
	upd_asm a(ENTRY);
	a.label("idle").br("idle");
	std::vector<uint8_t> rom = rom_image(a);

	// Time left to the next SHAKE low after each call, without and with the rebase.
	auto run = [&](bool near_limit) {
		std::vector<uint32_t> to_low;
		EXPECT_TRUE(load(rom));
		frames(1);
		if (near_limit) {
			advance_time(la, 0xFF48E4FF - 300000 - la->cpu->cycles);
		}
		for (int i = 0; i < 6; i++) {
			uint32_t presented = fe.presented;
			frames(1);
			EXPECT_EQ(fe.presented, presented + 1);
			to_low.push_back(la->pd0178.next_low - la->cpu->cycles);
		}
		if (near_limit) {
			EXPECT_GE(la->cpu->cycles, 12000000u);
			EXPECT_LT(la->cpu->cycles, 13000000u);
		}
		TearDown();
		return to_low;
	};
	std::vector<uint32_t> plain = run(false);
	std::vector<uint32_t> rebased = run(true);
	EXPECT_EQ(plain, rebased);
}

TEST_F(LaserActive, MediumWithoutPathLoadsAndUnloads)
{
	upd_asm a(ENTRY);
	a.label("idle").br("idle");
	std::vector<uint8_t> rom = rom_image(a);
	ASSERT_TRUE(load(rom));
	TearDown();
	// Reload the same folder with the image handed over in memory.
	std::string dir = fe.system_dir;
	fe = frontend();
	fe.system_dir = dir;
	retro_set_environment(fe_env);
	retro_init();
	std::vector<uint8_t> image(4096, 0x11);
	retro_game_info info = {};
	info.data = image.data();
	info.size = image.size();
	ASSERT_TRUE(retro_load_game(&info));
	la = (laseractive *)current_system;
	ASSERT_NE(la, nullptr);
	ASSERT_NE(la->header.info.name, nullptr);
	EXPECT_STREQ(la->header.info.name, "");
	frames(1);
	EXPECT_GT(la->cpu->cycles, 0u);
}

TEST_F(LaserActive, KeepsNoSaveStates)
{
	upd_asm a(ENTRY);
	a.label("spin").br("spin");
	ASSERT_TRUE(load(rom_image(a)));
	frames(2);
	test_expect_no_states(&la->header, "LaserActive", [](void *) { retro_run(); }, nullptr);
}

}  // namespace
