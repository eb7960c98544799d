// The Pico and Copera machines: the test cartridge loaded through the
// libretro layer reads the pen, buttons and page sensor, takes the speech
// chip's interrupt only at mask 2, and shows its picture; the input slots'
// mappings, the Copera's I/O window and its VGM log; the cartridge end to
// end through the headless host. Component: genesis tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "common/test_support.h"
#include "core/config.h"
#include "core/libretro.h"
#include "core/util.h"
#include "genesis/gst.h"
#include "genesis_program.h"
#include "sound/pico_pcm.h"
#include "sound/psg.h"
#include "sound/render_audio.h"
#include "sound/ymf262.h"

namespace {

std::vector<std::string> traces;
void capture_trace(char const *component, char const *text)
{
	traces.push_back(std::string(component) + ": " + text);
}

// The test cartridge with its settings word (SR) and flags patched.
std::vector<uint8_t> pico_image(uint16_t sr, uint16_t flags)
{
	std::vector<uint8_t> image = test_program("pico_machine");
	if (image.size() < 0x304) {
		return {};
	}
	image[0x300] = sr >> 8;
	image[0x301] = sr & 0xFF;
	image[0x302] = flags >> 8;
	image[0x303] = flags & 0xFF;
	return image;
}

class PicoMachine : public GenesisProgram {
protected:
	bool load_pico(uint16_t sr, uint16_t flags = 0, char const *system = "pico")
	{
		std::string path = cartridge_file(pico_image(sr, flags), "pico.bin");
		load({{"korvane_system_type", system}}, path);
		gen = (genesis_context *)current_system;
		return gen && gen->header.type == (strcmp(system, "copera") ? SYSTEM_PICO : SYSTEM_COPERA);
	}
	void SetUp() override
	{
		traces.clear();
		register_trace_handler(capture_trace);
	}
	void TearDown() override
	{
		register_trace_handler(nullptr);
		GenesisProgram::TearDown();
	}
	system_header *sys() { return &gen->header; }
};

TEST_F(PicoMachine, ProgramReadsPenButtonsAndPages)
{
	ASSERT_TRUE(load_pico(0x2700));
	frames(2);
	EXPECT_EQ(ram_word(0), 0xFF);
	EXPECT_EQ(ram_word(6), 0);
	EXPECT_EQ(ram_word(8), 1);
	EXPECT_EQ(ram_word(0x0A), gen->version_reg << 8 | gen->version_reg);

	sys()->mouse_motion_absolute(sys(), 0, 639, 319);
	sys()->mouse_down(sys(), 0, 1);
	sys()->gamepad_down(sys(), 1, BUTTON_UP);
	sys()->gamepad_down(sys(), 1, BUTTON_A);
	sys()->gamepad_down(sys(), 1, BUTTON_B);       // no effect on a Pico
	sys()->gamepad_down(sys(), 1, BUTTON_START);   // nor this
	sys()->gamepad_down(sys(), 2, BUTTON_LEFT);    // nor pad 2
	for (int i = 0; i < 3; i++) {
		sys()->gamepad_down(sys(), 1, BUTTON_C);
	}
	frames(2);
	EXPECT_EQ(ram_word(2), 380);
	EXPECT_EQ(ram_word(4), 1011);
	EXPECT_EQ(ram_word(0), 0xFF & ~0x80 & ~0x01 & ~0x10);
	EXPECT_EQ(ram_word(6), 7);

	sys()->mouse_up(sys(), 0, 1);
	sys()->gamepad_up(sys(), 1, BUTTON_UP);
	sys()->gamepad_down(sys(), 1, BUTTON_Z);
	sys()->mouse_motion_relative(sys(), 0, -381, 5);
	frames(2);
	EXPECT_EQ(ram_word(0), 0xFF & ~0x10);
	EXPECT_EQ(ram_word(6), 3);
	EXPECT_EQ(ram_word(2), 0xFFFF);
	EXPECT_EQ(ram_word(4), 1016);
	// The red backdrop fills the picture.
	ASSERT_EQ(pf.picture.size(), pf.width * pf.height);
	uint32_t centre = pf.picture[pf.height / 2 * pf.width + pf.width / 2];
	EXPECT_GT(centre >> 16 & 0xFF, 180u);
	EXPECT_LT(centre & 0xFF, 60u);
}

TEST_F(PicoMachine, PenAndPageMappings)
{
	ASSERT_TRUE(load_pico(0x2700));
	struct { uint16_t x, y, pen_x, pen_y; } const pens[] = {
		{0, 0, 60, 760}, {639, 319, 380, 1011}, {0, 320, 60, 508}, {639, 639, 380, 759}, {320, 10, 220, 760},
	};
	for (auto const &p : pens) {
		sys()->mouse_motion_absolute(sys(), 0, p.x, p.y);
		EXPECT_EQ(gen->pen_x, p.pen_x) << p.x << "," << p.y;
		EXPECT_EQ(gen->pen_y, p.pen_y) << p.x << "," << p.y;
	}
	uint8_t const pages[] = {1, 3, 7, 15, 31, 63, 63};
	for (uint8_t page : pages) {
		sys()->gamepad_down(sys(), 1, BUTTON_C);
		EXPECT_EQ(gen->pico_page, page);
	}
	for (int i = 0; i < 7; i++) {
		sys()->gamepad_down(sys(), 1, BUTTON_Z);
	}
	EXPECT_EQ(gen->pico_page, 0);
}

// The speech chip's interrupt (level 3) is taken at mask 2 and not at 3.
TEST_F(PicoMachine, SpeechInterruptByMask)
{
	struct { uint16_t sr; bool taken; } const cases[] = {{0x2200, true}, {0x2300, false}};
	for (auto const &c : cases) {
		ASSERT_TRUE(load_pico(c.sr));
		frames(3);
		EXPECT_GT(ram_long(0x10), 100u) << std::hex << c.sr;
		EXPECT_EQ(ram_long(0x0C), c.taken ? 1u : 0u) << std::hex << c.sr;
		// Taken: the handler turned the interrupt off; else it stays on.
		EXPECT_EQ(gen->pico_adpcm->ctrl & PICO_PCM_INT_ENABLE, c.taken ? 0 : PICO_PCM_INT_ENABLE);
		retro_unload_game();
	}
}

// Fed from its interrupt, the chip keeps playing: the interrupts keep coming
// and the sound swings far both ways.
TEST_F(PicoMachine, SpeechPlaysFromTheInterrupt)
{
	ASSERT_TRUE(load_pico(0x2200, 1));
	frames(30);
	EXPECT_GT(ram_long(0x0C), 20u);
	int16_t low = 0, high = 0;
	for (size_t i = pf.left.size() / 2; i < pf.left.size(); i++) {
		low = std::min(low, pf.left[i]);
		high = std::max(high, pf.left[i]);
	}
	EXPECT_GT(high, 4000);
	EXPECT_LT(low, -4000);
	EXPECT_FALSE(gen->pico_adpcm->ctrl & PICO_PCM_IDLE);
}

// An ADPCM data write leaves the timing alone unless the interrupt scheduled
// is the chip's own.
TEST_F(PicoMachine, DataWriteRecomputesOnlyForTheSpeechInterrupt)
{
	ASSERT_TRUE(load_pico(0x2700));
	frames(1);
	m68k_context *m = gen->m68k;
	m->int_num = 6;
	m->int_cycle = m->current_cycle + 5000;
	pico_io_write_w(0x800010, m, 0x0102);
	EXPECT_EQ(m->int_cycle, m->current_cycle + 5000);
	EXPECT_EQ(traces.back(), "pico: PICO ADPCM Data: 0102\n");
	m->int_num = 3;
	pico_io_write_w(0x800010, m, 0x0304);
	EXPECT_EQ(m->int_cycle, 0xFFFFFFFFu);   // mask 7: nothing scheduled
	EXPECT_EQ(pico_io_read_w(0x800010, m), pico_pcm_data_read(gen->pico_adpcm));
	EXPECT_EQ(pico_io_read(0x800013, m), pico_pcm_ctrl_read(gen->pico_adpcm) & 0xFF);
	traces.clear();
	EXPECT_EQ(pico_io_read(0x800020, m), 0xFF);
	pico_io_write(0x800021, m, 0x5A);
	ASSERT_EQ(traces.size(), 2u);
	EXPECT_EQ(traces[0].rfind("pico: Unknown Pico IO read 800020 @ ", 0), 0u);
	EXPECT_EQ(traces[1], "pico: Pico IO write.b 800021 - 5A\n");
}

TEST_F(PicoMachine, CoperaWindowAndVgmLog)
{
	ASSERT_TRUE(load_pico(0x2700, 0, "copera"));
	frames(2);
	EXPECT_EQ(ram_word(8), 0);
	ASSERT_NE(gen->ymz263b, nullptr);
	ASSERT_NE(gen->ymf262, nullptr);
	m68k_context *m = gen->m68k;
	traces.clear();
	copera_io_write(0xB00040, m, 0x12);
	EXPECT_EQ(traces, (std::vector<std::string>{"copera: Copera YM7128B Write - B00040: 12\n"}));

	std::string path = test_temp_dir() + "/copera.vgm";
	sys()->start_vgm_log(sys(), (char *)path.c_str());
	EXPECT_EQ(gen->ymf262->vgm, gen->psg->vgm);
	copera_io_write(0xB00024, m, 0x20);
	copera_io_write(0xB00028, m, 0x21);
	copera_io_write(0xB00034, m, 0xB0);
	copera_io_write(0xB00028, m, 0x22);
	EXPECT_EQ(copera_io_read(0xB00028, m), 0);
	frames(1);
	sys()->stop_vgm_log(sys());
	EXPECT_EQ(gen->ymf262->vgm, nullptr);
	std::vector<uint8_t> file = test_read_file(path);
	ASSERT_GT(file.size(), 96u);
	auto le32 = [&](size_t at) {
		return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | (uint32_t)file[at + 3] << 24;
	};
	EXPECT_EQ(le32(0x08), 0x151u);
	EXPECT_EQ(le32(0x34), 44u);
	EXPECT_EQ(le32(0x5C), gen->master_clock / 3);
	EXPECT_EQ(le32(0x0C), gen->master_clock / 15);
	EXPECT_EQ(le32(0x2C), 0u);   // no FM chip
	// The YMF262 writes follow the PSG's register dump.
	std::vector<uint8_t> want = {0x5E, 0x20, 0x21, 0x5F, 0xB0, 0x22};
	EXPECT_NE(std::search(file.begin() + 96, file.end(), want.begin(), want.end()), file.end());
}

// A Copera whose fourth sound chip finds no free audio source ends its load
// in a fatal error partway through the allocator: nothing it made is left
// behind (LeakSanitizer checks at exit), and once sources are free the next
// load plays.
TEST_F(PicoMachine, FailedCoperaLoadReleasesItsParts)
{
	std::vector<audio_source *> taken;
	for (int i = 0; i < MAX_AUDIO_SOURCES - 3; i++) {
		taken.push_back(render_audio_source("taken", 53693175, 1000, 1));
	}
	testing::internal::CaptureStderr();
	EXPECT_FALSE(load_pico(0x2200, 1, "copera"));
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(current_system, nullptr);
	for (audio_source *src : taken) {
		render_free_source(src);
	}
	ASSERT_TRUE(load_pico(0x2200, 1, "copera"));
	frames(20);
	EXPECT_GT(ram_long(0x0C), 10u);
}

// A Pico image whose header names the SSF mapper: the ROM database copies
// such an image into a larger buffer of its own, and the machine runs that
// copy, not the loader's image it replaced.
TEST_F(PicoMachine, ImageWithAnSsfHeader)
{
	std::vector<uint8_t> image = pico_image(0x2200, 1);
	ASSERT_FALSE(image.empty());
	memcpy(&image[0x100], "SEGA SSF", 8);
	load({{"korvane_system_type", "pico"}}, cartridge_file(image, "pico.bin"));
	gen = (genesis_context *)current_system;
	ASSERT_NE(gen, nullptr);
	ASSERT_EQ(gen->header.type, SYSTEM_PICO);
	frames(20);
	EXPECT_GT(ram_long(0x0C), 10u);
}

// A state of a Pico holds no FM chip or Z80 section and loads back.
TEST_F(PicoMachine, StateRoundTrip)
{
	ASSERT_TRUE(load_pico(0x2700));
	frames(3);
	sys()->gamepad_down(sys(), 1, BUTTON_C);
	size_t size = 0;
	uint8_t *state = sys()->serialize(sys(), &size);
	ASSERT_NE(state, nullptr);
	uint32_t loops = ram_long(0x10);
	frames(3);
	EXPECT_GT(ram_long(0x10), loops);
	sys()->deserialize(sys(), state, size);
	free(state);
	EXPECT_EQ(ram_long(0x10), loops);
	frames(2);
	EXPECT_GT(ram_long(0x10), loops);
	// GST files hold a Mega Drive's FM chip and Z80: refused, not crashed on.
	std::string gst = test_write_temp("slot.gst", std::vector<uint8_t>(0x30000, 0));
	EXPECT_EQ(load_gst(gen, gst.c_str()), 0u);
	EXPECT_FALSE(save_gst(gen, gst.c_str(), 0x400, nullptr));
}

// The homemade cartridge through the headless host: frames come out, the
// dumped palette holds its red, and the sound carries the speech chip's swing.
TEST(PicoHeadless, PictureAndSpeech)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> image = pico_image(0x2200, 1);
	ASSERT_FALSE(image.empty());
	ASSERT_TRUE(test_write_file(dir + "/pico.bin", image.data(), image.size()));
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " -n 30 --system pico --hash " + dir + "/hashes --wav " +
	                  dir + "/out.wav --dump " + dir + "/m_ " + dir + "/pico.bin >" + dir + "/out 2>&1";
	int raw = std::system(cmd.c_str());
	ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << std::string((char *)test_read_file(dir + "/out").data());
	std::vector<uint8_t> hashes = test_read_file(dir + "/hashes");
	EXPECT_EQ(std::count(hashes.begin(), hashes.end(), '\n'), 30);
	std::vector<uint8_t> cram = test_read_file(dir + "/m_cram.bin");
	ASSERT_GE(cram.size(), 2u);
	EXPECT_EQ(cram[0] << 8 | cram[1], 0x000E);
	std::vector<uint8_t> ram = test_read_file(dir + "/m_work_ram.bin");
	ASSERT_GE(ram.size(), 0x10u);
	EXPECT_GT(ram[0x0F] | ram[0x0E] << 8, 20);
	std::vector<uint8_t> wav = test_read_file(dir + "/out.wav");
	ASSERT_GT(wav.size(), 44u + 4 * 1000);
	int low = 0, high = 0;
	for (size_t i = 44 + (wav.size() - 44) / 2; i + 1 < wav.size(); i += 2) {
		int v = (int16_t)(wav[i] | wav[i + 1] << 8);
		low = std::min(low, v);
		high = std::max(high, v);
	}
	EXPECT_GT(high, 4000);
	EXPECT_LT(low, -4000);
}

}  // namespace
