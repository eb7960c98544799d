// Tests of the Mega Drive's save states, save file and VGM log switches, on
// machines built through the real allocator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/test_support.h"
#include "core/saves.h"
#include "core/serialize.h"
#include "core/util.h"
#include "genesis/genesis_state.h"
#include "genesis/sega_mapper.h"
#include "genesis_fixture.h"
#include "sound/psg.h"
#include "sound/ym2612.h"

namespace {

// A 5 MB Sega-mapper cartridge (header ROM end 0x3FFFFF) with 16 KB of save
// RAM on both lanes at 0x200000; every 512 KB bank starts with 0xB000 | bank.
std::vector<uint8_t> mapper_image()
{
	std::vector<uint8_t> image = gen_test_image("JUE", {0x60, 0xFE});   // bra.s .
	image.resize(0x500000);
	for (uint32_t bank = 1; bank < 10; bank++) {
		image[bank * 0x80000] = 0xB0;
		image[bank * 0x80000 + 1] = bank;
	}
	auto put32 = [&](uint32_t at, uint32_t v) {
		for (int i = 0; i < 4; i++) {
			image[at + i] = v >> (24 - 8 * i);
		}
	};
	put32(0x1A4, 0x3FFFFF);
	memcpy(&image[0x1B0], "RA", 2);
	image[0x1B2] = 0xE0;
	put32(0x1B4, 0x200000);
	put32(0x1B8, 0x203FFF);
	return image;
}

// The machines here never run: their states resume at the reset vector's 0x200.
std::vector<uint8_t> state_of(genesis_context *gen)
{
	serialize_buffer buf;
	init_serialize(&buf);
	genesis_serialize(gen, &buf, 0x200, 1);
	std::vector<uint8_t> out(buf.data, buf.data + buf.size);
	free(buf.data);
	return out;
}

// Loads through the deserialize slot (into the running machine, guarded).
// These machines never run, so no scheduler is there to take the guard's
// snapshot at an instruction boundary; the 68000 is put back to "not started"
// so the next snapshot is taken at the reset vector, where the states here
// resume anyway.
void load_into(genesis_context *gen, std::vector<uint8_t> state)
{
	gen->header.deserialize(&gen->header, state.data(), state.size());
	gen->m68k->resume_pc = nullptr;
}

uint16_t word_at(genesis_context *gen, uint32_t address)
{
	return read_word(address, gen->m68k->mem_pointers, &gen->m68k->options->gen, gen->m68k);
}

// The sections of a state, by id, for crafting damaged ones.
std::vector<uint8_t> replace_section(std::vector<uint8_t> const &state, uint16_t id,
                                     std::vector<uint8_t> const &payload)
{
	std::vector<uint8_t> out;
	size_t pos = 0;
	while (pos + 6 <= state.size()) {
		uint16_t sid = state[pos] << 8 | state[pos + 1];
		uint32_t len = read_be_16(&state[pos + 2]) << 16 | read_be_16(&state[pos + 4]);
		if (sid == id) {
			out.push_back(id >> 8);
			out.push_back(id);
			uint32_t n = payload.size();
			out.insert(out.end(), {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n});
			out.insert(out.end(), payload.begin(), payload.end());
		} else {
			out.insert(out.end(), state.begin() + pos, state.begin() + pos + 6 + len);
		}
		pos += 6 + len;
	}
	return out;
}

} // namespace

class GenesisState : public GenesisTest {
protected:
	genesis_context *build_state(std::vector<uint8_t> const &image)
	{
		build(image);
		gen_state_install(gen);
		return gen;
	}
	void tmss_model()
	{
		// bra.s . everywhere, so any resume point in the image is code.
		std::vector<uint8_t> bytes(2048);
		for (size_t i = 0; i < bytes.size(); i += 2) {
			bytes[i] = 0x60;
			bytes[i + 1] = 0xFE;
		}
		tmss_path = test_temp_dir() + "/tmss.bin";
		ASSERT_TRUE(test_write_file(tmss_path, bytes.data(), bytes.size()));
		gen_test_config("system\0model\0", "md1va6");
		gen_test_config("system\0tmss_path\0", tmss_path.c_str());
	}
	std::string tmss_path;
};

// A TMSS model with the cartridge switched in and the mapper's save RAM in:
// the state loads into a fresh machine (which shows the TMSS image) and
// writes back the same bytes, with save RAM and the cartridge visible.
TEST_F(GenesisState, StateReproducesTheMachineWithSaveRamAndTmss)
{
	tmss_model();
	build_state(mapper_image());
	ASSERT_EQ(gen->mapper_type, MAPPER_SEGA);
	ASSERT_FALSE(gen->tmss_cart_enabled);
	unused_write(0xA14000, gen->m68k, 0x5345);
	unused_write(0xA14002, gen->m68k, 0x4741);
	unused_write_b(0xA14101, gen->m68k, 1);
	ASSERT_TRUE(gen->tmss_cart_enabled);
	write_bank_reg_b(0x0B, gen->m68k, 9);          // window 5 = bank 9
	write_bank_reg_b(0xF1, gen->m68k, 1);          // save RAM in
	write_sram_area_w(0x10, gen->m68k, 0xCAFE);
	for (uint32_t i = 0; i < GEN_WORK_RAM_WORDS; i++) {
		gen->work_ram[i] = i * 3;
	}
	gen->zram[0x100] = 0x77;
	gen->z80_bank_reg = 0x21;

	size_t size = 0;
	uint8_t *data = gen->header.serialize(&gen->header, &size);   // not run: PC from the reset vector
	ASSERT_NE(data, nullptr);
	std::vector<uint8_t> state(data, data + size);
	free(data);
	std::vector<uint8_t> save_ram(gen->save_storage, gen->save_storage + gen->save_size);

	build_state(mapper_image());
	ASSERT_FALSE(gen->tmss_cart_enabled);
	memcpy(gen->save_storage, save_ram.data(), save_ram.size());   // the save file's part
	load_into(gen, state);
	EXPECT_TRUE(gen->tmss_cart_enabled);
	EXPECT_TRUE(gen->vdp_unlocked);
	EXPECT_EQ(gen->m68k->last_prefetch_address, 0x200u);
	EXPECT_EQ(word_at(gen, 0x100), 'S' << 8 | 'E');       // cartridge, not the TMSS image
	EXPECT_EQ(word_at(gen, 0x200010), 0xCAFE);              // save RAM switched in
	write_bank_reg_b(0xF1, gen->m68k, 0);
	EXPECT_EQ(word_at(gen, 0x280000), 0xB009);
	write_bank_reg_b(0xF1, gen->m68k, 1);
	EXPECT_EQ(gen->zram[0x100], 0x77);
	EXPECT_EQ(gen->work_ram[5], 15);
	EXPECT_NE(gen->z80->mem_pointers[1], nullptr);
	EXPECT_EQ(state_of(gen), state);
}

TEST_F(GenesisState, TmssMarkerNeverSurvivesALoad)
{
	// No TMSS on this model: a state without a TMSS section leaves the flag.
	build_state(gen_test_image("JUE", {0x60, 0xFE}));
	std::vector<uint8_t> state = state_of(gen);
	uint8_t before = gen->tmss_cart_enabled;
	load_into(gen, state);
	EXPECT_EQ(gen->tmss_cart_enabled, before);
	EXPECT_TRUE(gen->vdp_unlocked);

	// With TMSS: a state without the section leaves the cartridge in and the
	// VDP unlocked; one with the image switched in brings the image back.
	tmss_model();
	build_state(gen_test_image("JUE", {0x60, 0xFE}));
	std::vector<uint8_t> locked = state_of(gen);
	unused_write(0xA14000, gen->m68k, 0x5345);
	unused_write(0xA14002, gen->m68k, 0x4741);
	unused_write_b(0xA14101, gen->m68k, 1);
	load_into(gen, state);
	EXPECT_EQ(gen->tmss_cart_enabled, 1);
	EXPECT_TRUE(gen->vdp_unlocked);
	EXPECT_EQ(word_at(gen, 0x100), 'S' << 8 | 'E');
	load_into(gen, locked);
	EXPECT_EQ(gen->tmss_cart_enabled, 0);
	EXPECT_FALSE(gen->vdp_unlocked);
	EXPECT_EQ(word_at(gen, 0x100), 0x60FE);                // the TMSS image
}

TEST_F(GenesisState, SectionSizesOlderArbiterAndRefusedStates)
{
	build_state(gen_test_image("JUE", {0x60, 0xFE}));
	std::vector<uint8_t> state = state_of(gen);

	// A 4-byte arbiter section (older writers) restarts refresh accounting.
	gen->refresh_counter = 77;
	load_into(gen, replace_section(state, SECTION_BUS_ARBITER, {0, 1, 0, 0x42}));
	EXPECT_EQ(gen->z80_bank_reg, 0x42);
	EXPECT_EQ(gen->refresh_counter, 0u);
	EXPECT_EQ(gen->refresh_last_sync, gen->m68k->current_cycle);

	// 32 KiB of work RAM fills the first half only.
	for (uint32_t i = 0; i < GEN_WORK_RAM_WORDS; i++) {
		gen->work_ram[i] = 0x1111;
	}
	std::vector<uint8_t> half = {32};
	half.resize(1 + 32 * 1024, 0x22);
	load_into(gen, replace_section(state, SECTION_MAIN_RAM, half));
	EXPECT_EQ(gen->work_ram[0], 0x2222);
	EXPECT_EQ(gen->work_ram[GEN_WORK_RAM_WORDS / 2 - 1], 0x2222);
	EXPECT_EQ(gen->work_ram[GEN_WORK_RAM_WORDS / 2], 0x1111);

	// Sizes out of range and short sections are refused: the machine goes on as it was.
	struct refused_case {
		uint16_t             id;
		std::vector<uint8_t> payload;
		char const          *warning;
	};
	std::vector<uint8_t> big_ram = {65};
	big_ram.resize(1 + 65 * 1024);
	refused_case const cases[] = {
		{SECTION_MAIN_RAM, big_ram, "State has a RAM size of 66560 bytes"},
		{SECTION_SOUND_RAM, {9, 0, 0}, "State has a Z80 RAM size of 9216 bytes"},
		{SECTION_MAIN_RAM, {64, 1, 2, 3}, "Failed to load required buffer"},
		{SECTION_BUS_ARBITER, {0, 1, 0}, "Failed to load required int16 field"},
	};
	for (refused_case const &c : cases) {
		SCOPED_TRACE(c.warning);
		gen_test_log().clear();
		std::vector<uint8_t> before = state_of(gen);
		load_into(gen, replace_section(state, c.id, c.payload));
		EXPECT_TRUE(gen_test_logged(c.warning));
		EXPECT_TRUE(gen_test_logged("the machine goes on as it was"));
		EXPECT_EQ(state_of(gen), before);
	}
}

TEST_F(GenesisState, SaveFileKeepsBigEndianWordsAndReportsFailures)
{
	build_state(mapper_image());
	ASSERT_EQ(gen->save_type, SAVE_SRAM_BOTH);
	write_bank_reg_b(0xF1, gen->m68k, 1);
	write_sram_area_w(0, gen->m68k, 0x1234);
	write_sram_area_b(3, gen->m68k, 0x56);
	std::string dir  = test_temp_dir();
	std::string path = dir + "/save-ram.sav";
	free(gen->header.save_dir);
	gen->header.save_dir = strdup(dir.c_str());

	testing::internal::CaptureStdout();
	gen->header.persist_save(&gen->header);
	saves_finish();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Saved SRAM to " + path), std::string::npos) << out;
	std::vector<uint8_t> file = test_read_file(path);
	ASSERT_EQ(file.size(), (size_t)gen->save_size);
	EXPECT_EQ(file[0], 0x12);
	EXPECT_EQ(file[1], 0x34);
	EXPECT_EQ(file[3], 0x56);
	EXPECT_EQ(word_at(gen, 0x200000), 0x1234);     // storage turned back after the write

	memset(gen->save_storage, 0, gen->save_size);
	gen->header.load_save(&gen->header);
	EXPECT_EQ(word_at(gen, 0x200000), 0x1234);
	EXPECT_EQ(word_at(gen, 0x200002), 0x0056);

	// A failed write is reported as one, never as saved.
	for (std::string bad : {std::string("/nonexistent/dir"), dir + "/full"}) {
		SCOPED_TRACE(bad);
		if (bad == dir + "/full") {
			ASSERT_EQ(mkdir(bad.c_str(), 0755), 0);
			ASSERT_EQ(symlink("/dev/full", (bad + "/save-ram.sav").c_str()), 0);
		}
		free(gen->header.save_dir);
		gen->header.save_dir = strdup(bad.c_str());
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		gen->header.persist_save(&gen->header);
		saves_finish();
		std::string saved = testing::internal::GetCapturedStdout();
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(saved.find("Saved"), std::string::npos);
		EXPECT_NE(err.find("SRAM file " + bad + "/save-ram.sav"), std::string::npos) << err;
	}
}

TEST_F(GenesisState, SlotRequestsWriteAndReadStateFiles)
{
	build_state(mapper_image());
	std::string dir = test_temp_dir();
	for (uint8_t native : {1, 0}) {
		SCOPED_TRACE(native);
		uint8_t old_native = use_native_states;
		use_native_states = native;
		free(gen->header.save_dir);
		gen->header.save_dir = strdup(dir.c_str());
		gen->work_ram[7] = 0xABCD;
		gen->header.save_state_request = 3;        // slot 2
		gen_serve_save_state_request(gen, 0x200);
		EXPECT_EQ(gen->header.save_state_request, 0);
		std::string file = dir + (native ? "/slot_2.state" : "/slot_2.gst");
		EXPECT_FALSE(test_read_file(file).empty());
		EXPECT_TRUE(gen_test_logged("Saved state to " + file));
		gen->work_ram[7] = 0;
		gen->header.load_state_request = 3;
		EXPECT_TRUE(gen_serve_load_state_request(gen));
		EXPECT_EQ(gen->work_ram[7], 0xABCD);
		EXPECT_TRUE(gen_test_logged("Loaded state from " + file));
		remove(file.c_str());
		use_native_states = old_native;
	}
	// The 68000 holding the Z80's bus with the Z80 out of reset at address 0
	// does not hold a save back: the Z80 only ever stops between instructions.
	gen->z80->reset = 0;
	gen->z80->busreq = 1;
	gen->z80->pc = 0;
	uint8_t old_native = use_native_states;
	use_native_states = 1;
	gen->header.save_state_request = 1;
	gen_serve_save_state_request(gen, 0x200);
	use_native_states = old_native;
	EXPECT_EQ(gen->header.save_state_request, 0);
	EXPECT_FALSE(test_read_file(dir + "/slot_0.state").empty());

	// Without a save directory nothing can be written, and that is what is reported.
	free(gen->header.save_dir);
	gen->header.save_dir = nullptr;
	gen_test_log().clear();
	gen->header.save_state_request = 1;
	gen_serve_save_state_request(gen, 0x200);
	EXPECT_FALSE(gen_test_logged("Saved state"));
	EXPECT_TRUE(gen_test_logged("Failed to save state"));
	EXPECT_EQ(gen->header.load_state(&gen->header, 0), 0);
}

// A VGM player paces the log by the rate in its header: a European machine
// logs 50 frames a second, the others 60.
TEST_F(GenesisState, VgmLogRateFollowsTheRegion)
{
	struct {
		char const *regions;
		uint32_t    rate;
	} const cases[] = {{"E", 50}, {"U", 60}, {"J", 60}};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.regions);
		build_state(gen_test_image(c.regions, {0x60, 0xFE}));
		std::string path = test_temp_dir() + "/rate.vgm";
		testing::internal::CaptureStdout();
		gen->header.start_vgm_log(&gen->header, (char *)path.c_str());
		gen->header.stop_vgm_log(&gen->header);
		testing::internal::GetCapturedStdout();
		std::vector<uint8_t> file = test_read_file(path);
		ASSERT_GE(file.size(), 0x28u);
		uint32_t rate = file[0x24] | file[0x25] << 8 | file[0x26] << 16 | (uint32_t)file[0x27] << 24;
		EXPECT_EQ(rate, c.rate);
	}
}

TEST_F(GenesisState, VgmLogStartsAndStops)
{
	build_state(gen_test_image("JUE", {0x60, 0xFE}));
	std::string path = test_temp_dir() + "/log.vgm";
	testing::internal::CaptureStdout();
	gen->header.start_vgm_log(&gen->header, (char *)path.c_str());
	EXPECT_EQ(gen->header.vgm_logging, 1);
	EXPECT_NE(gen->psg->vgm, nullptr);
	gen->header.stop_vgm_log(&gen->header);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(gen->header.vgm_logging, 0);
	EXPECT_EQ(gen->psg->vgm, nullptr);
	EXPECT_EQ(gen->ym->vgm, nullptr);
	EXPECT_NE(out.find("Started logging VGM to " + path), std::string::npos);
	EXPECT_NE(out.find("Stopped VGM log"), std::string::npos);
	std::vector<uint8_t> file = test_read_file(path);
	ASSERT_GE(file.size(), 4u);
	EXPECT_EQ(0, memcmp(file.data(), "Vgm ", 4));
}
