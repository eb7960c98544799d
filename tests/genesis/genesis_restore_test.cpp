// Continue versus restore for the whole Mega Drive: a cartridge runs, a state
// is taken through the machine's serialize slot, and the frames that follow
// are compared with those of a fresh load of the same cartridge that took the
// state; GST files the same way through the state slots. A state of any
// place a program can reach (its stack in ROM, or odd, or a STOP whose word
// the Z80 wrote over) loads back, and a damaged one offered then leaves the
// machine going on. Component: genesis tests.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "common/test_support.h"
#include "core/libretro.h"
#include "core/saves.h"
#include "core/util.h"
#include "genesis/gst.h"
#include "genesis/sega_mapper.h"
#include "genesis_program.h"
#include "romdb_fixture.h"
#include "sound/psg.h"
#include "sound/render_audio.h"
#include "sound/ym2612.h"
#include "video/vdp.h"

namespace {

// What M frames gave: per frame the presented picture's hash and a hash of
// the samples each chip's source made; and the sound the front end heard.
struct recording {
	std::vector<uint64_t> pictures;
	std::vector<uint64_t> fm;
	std::vector<uint64_t> psg;
	std::vector<int16_t>  heard;
};

// The host's resampler of one chip: its phase and filter memory belong to
// the host, not to the machine, so they are carried from the saving run to
// the restoring one beside the state (as one host would keep them).
struct resampler_phase {
	uint64_t fraction;
	int16_t  left, right;
};

resampler_phase phase_of(audio_source const *src)
{
	return {src->fraction, src->last_left, src->last_right};
}

void set_phase(audio_source *src, resampler_phase const &p)
{
	src->fraction = p.fraction;
	src->last_left = p.left;
	src->last_right = p.right;
}

// A saved point: the state, the resampler phases, the folder of the save
// file (if any).
struct saved_point {
	std::vector<uint8_t> state;
	resampler_phase      fm, psg;
	std::string          save_folder;
};

// Where the test reads one source's ring from; the ring holds a quarter
// second, so one frame of samples is always still there after the frame.
struct source_tap {
	audio_source *src;
	uint32_t      pos;
};

uint64_t drain(source_tap &tap)
{
	uint64_t hash = 1469598103934665603ull;
	uint32_t count = 0;
	for (; tap.pos != tap.src->buffer_pos; tap.pos = (tap.pos + 1) & tap.src->mask, count++) {
		hash = (hash ^ (uint16_t)tap.src->buffer[tap.pos]) * 1099511628211ull;
	}
	return (hash ^ count) * 1099511628211ull;
}

// The first frame index where two sequences differ, or -1.
template <typename T> long first_difference(std::vector<T> const &a, std::vector<T> const &b)
{
	for (size_t i = 0; i < a.size() || i < b.size(); i++) {
		if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
			return (long)i;
		}
	}
	return -1;
}

// "" when two states are the same, else the first differing section and offset.
std::string state_difference(std::vector<uint8_t> const &a, std::vector<uint8_t> const &b)
{
	size_t pos = 0;
	while (pos + 6 <= a.size() && pos + 6 <= b.size()) {
		uint32_t id = read_be_16(&a[pos]);
		uint32_t len = (uint32_t)read_be_16(&a[pos + 2]) << 16 | read_be_16(&a[pos + 4]);
		for (size_t i = pos; i < pos + 6 + len && i < a.size(); i++) {
			if (i >= b.size() || a[i] != b[i]) {
				char text[80];
				snprintf(text, sizeof(text), "section %u offset %zu: %02X vs %02X", id, i - pos - 6, a[i],
				         i < b.size() ? b[i] : 0);
				return text;
			}
		}
		pos += 6 + len;
	}
	return a.size() == b.size() ? "" : "sizes differ";
}

bool nonzero(std::vector<int16_t> const &samples)
{
	for (int16_t s : samples) {
		if (s) {
			return true;
		}
	}
	return false;
}

// A 5 MB Sega-mapper cartridge around the mapper test program: every 512 KB
// bank starts with 0xB000 | bank.
std::string mapper_cartridge()
{
	std::vector<uint8_t> image = test_program("genesis_restore_mapper");
	if (image.empty()) {
		return "";
	}
	image.resize(0x500000, 0xFF);
	for (uint32_t bank = 1; bank < 10; bank++) {
		image[bank * 0x80000] = 0xB0;
		image[bank * 0x80000 + 1] = bank;
	}
	return cartridge_file(image, "mapper.bin");
}

std::string demo_cartridge()
{
	return cartridge_file(test_program("genesis_demo"), "demo.bin");
}

class GenesisRestore : public GenesisProgram {
protected:
	std::map<std::string, std::string> options;
	std::string                        cartridge;
	std::string                        system_dir;
	source_tap                         fm_tap{}, psg_tap{};

	// The folder that save_here writes the save file into, and restore reads.
	void use_save_folder(std::string const &folder)
	{
		free(gen->header.save_dir);
		gen->header.save_dir = strdup(folder.c_str());
	}

	bool load_cartridge()
	{
		if (!load(options, cartridge, system_dir)) {
			return false;
		}
		tap_sources();
		return true;
	}
	void reload()
	{
		retro_unload_game();
		retro_deinit();
		ASSERT_TRUE(load_cartridge());
	}
	void tap_sources()
	{
		fm_tap = {gen->ym->audio, gen->ym->audio->buffer_pos};
		psg_tap = {gen->psg->audio, gen->psg->audio->buffer_pos};
	}

	recording record(uint32_t m)
	{
		recording r;
		size_t heard_from = pf.left.size();
		for (uint32_t i = 0; i < m; i++) {
			size_t before = pf.hashes.size();
			retro_run();
			EXPECT_EQ(pf.hashes.size(), before + 1) << "frame " << i;
			r.pictures.push_back(pf.hashes.empty() ? 0 : pf.hashes.back());
			r.fm.push_back(drain(fm_tap));
			r.psg.push_back(drain(psg_tap));
		}
		r.heard.assign(pf.left.begin() + heard_from, pf.left.end());
		return r;
	}

	// The state as a program takes it: through the serialize slot, between frames.
	std::vector<uint8_t> take_state() { return test_take_state(&gen->header); }

	saved_point save_here()
	{
		saved_point p;
		p.state = take_state();
		p.fm = phase_of(gen->ym->audio);
		p.psg = phase_of(gen->psg->audio);
		tap_sources();
		if (gen->save_type != SAVE_NONE) {
			p.save_folder = test_temp_dir();
			use_save_folder(p.save_folder);
			testing::internal::CaptureStdout();
			gen->header.persist_save(&gen->header);
			saves_finish();
			std::string out = testing::internal::GetCapturedStdout();
			EXPECT_NE(out.find("Saved SRAM to"), std::string::npos) << out;
		}
		return p;
	}

	void restore(saved_point const &p)
	{
		if (!p.save_folder.empty()) {
			use_save_folder(p.save_folder);
			testing::internal::CaptureStdout();
			gen->header.load_save(&gen->header);
			testing::internal::GetCapturedStdout();
		}
		std::vector<uint8_t> state = p.state;
		gen->header.deserialize(&gen->header, state.data(), state.size());
		set_phase(gen->ym->audio, p.fm);
		set_phase(gen->psg->audio, p.psg);
		tap_sources();
	}

	// Runs n frames, saves (after `at_save` looked at the machine), records m
	// frames; a fresh load runs one frame, takes the save (after
	// `before_restore` changed the fresh machine) and records m frames; both
	// recordings, and what `kept` picks from each machine at the end, must
	// agree bit for bit.
	void continue_versus_restore(uint32_t n, uint32_t m, std::function<void()> at_save = {},
	                             std::function<void()> before_restore = {},
	                             std::function<std::vector<uint16_t>()> kept = {})
	{
		ASSERT_TRUE(load_cartridge());
		frames(n);
		if (at_save) {
			at_save();
		}
		saved_point p = save_here();
		ASSERT_FALSE(p.state.empty());
		// The serialize slot runs the 68000 to its next instruction boundary,
		// so a second state right away is one instruction on: both runs take it.
		std::vector<uint8_t> next = take_state();
		continued = record(m);
		std::vector<uint16_t> kept_continued = kept ? kept() : std::vector<uint16_t>();
		ASSERT_NO_FATAL_FAILURE(reload());
		frames(1);
		if (before_restore) {
			before_restore();
		}
		restore(p);
		EXPECT_EQ(state_difference(next, take_state()), "");
		restored = record(m);
		if (kept) {
			EXPECT_EQ(first_difference(kept_continued, kept()), -1);
		}
		EXPECT_EQ(first_difference(continued.pictures, restored.pictures), -1);
		EXPECT_EQ(first_difference(continued.fm, restored.fm), -1);
		EXPECT_EQ(first_difference(continued.psg, restored.psg), -1);
	}

	recording continued, restored;
};

// The demo with its 880 Hz FM tone keyed on and sounding at the save point.
TEST_F(GenesisRestore, DemoWithFmPlaying)
{
	cartridge = demo_cartridge();
	continue_versus_restore(6, 10, [this] {
		ym_channel const &ch = gen->ym->channels[0];
		EXPECT_EQ(ch.keyon, 0xF0);
		EXPECT_EQ(ch.fnum, 1083);
		ym_operator const &op4 = gen->ym->operators[3];
		EXPECT_NE(op4.env_phase, YM_RELEASE);
		EXPECT_LT(op4.envelope, 0x100);
		EXPECT_TRUE(nonzero(pf.left));
	});
	EXPECT_TRUE(nonzero(restored.heard));
}

// A Sega-mapper cartridge between its interrupts: save RAM switched in over
// ROM bank 4, window 5 on bank 8 or 9, the count in save RAM and the save file.
TEST_F(GenesisRestore, SegaMapperWithSaveRamSwitchedIn)
{
	cartridge = mapper_cartridge();
	uint32_t vints_at_save = 0;
	continue_versus_restore(6, 10, [&] {
		ASSERT_EQ(gen->mapper_type, MAPPER_SEGA);
		ASSERT_EQ(gen->save_type, SAVE_SRAM_BOTH);
		EXPECT_EQ(gen->bank_regs[0] & 1, 1);                   // save RAM in
		vints_at_save = ram_long(4);
		EXPECT_GE(vints_at_save, 4u);
		EXPECT_EQ(ram_word(0), 0xB004);                        // ROM under save RAM
		EXPECT_EQ(ram_word(2), vints_at_save & 1 ? 0xB009 : 0xB008);
		EXPECT_EQ(gen->bank_regs[5], vints_at_save & 1 ? 9 : 8);
	});
	// The count went on in save RAM from where it was, on both runs.
	EXPECT_EQ(ram_long(4), vints_at_save + 10);
	EXPECT_EQ(((uint16_t *)gen->save_storage)[0], (uint16_t)(vints_at_save + 10));
	EXPECT_EQ(gen->bank_regs[0] & 1, 1);
}

// A TMSS model: the boot image unlocked the VDP and switched the cartridge
// in. The fresh machine has its TMSS image switched back in and its VDP
// locked when it takes the state.
TEST_F(GenesisRestore, TmssModel)
{
	std::vector<uint8_t> boot = test_program("genesis_tmss");
	system_dir = test_temp_dir();
	ASSERT_TRUE(test_write_file(system_dir + "/tmss.md", boot.data(), boot.size()));
	options = {{"korvane_model", "md1va6"}};
	cartridge = demo_cartridge();
	continue_versus_restore(6, 10, [this] {
		EXPECT_EQ(gen->version_reg, 0xA1);
		EXPECT_TRUE(gen->tmss_cart_enabled);
		EXPECT_TRUE(gen->vdp_unlocked);
		EXPECT_EQ(gen->ym->channels[0].keyon, 0xF0);
	}, [this] {
		unused_write(0xA14100, gen->m68k, 0);
		unused_write(0xA14000, gen->m68k, 0);
		ASSERT_FALSE(gen->tmss_cart_enabled);
		ASSERT_FALSE(gen->vdp_unlocked);
	});
	EXPECT_TRUE(gen->tmss_cart_enabled);
	EXPECT_TRUE(gen->vdp_unlocked);
}

// A program waiting in STOP, with its interrupt enabled and then with every
// interrupt masked (it never reaches another instruction boundary): the
// state is taken where it waits, at once, without running the machine on,
// and a machine restored from it waits on in the same STOP.
TEST_F(GenesisRestore, ProgramWaitingInStop)
{
	cartridge = cartridge_file(test_program("genesis_stop"), "stop.bin");
	ASSERT_TRUE(load_cartridge());
	frames(2);
	ASSERT_LT(ram_long(0), 4u);
	EXPECT_FALSE(take_state().empty());
	frames(6);
	ASSERT_EQ(ram_long(0), 4u);
	uint32_t cycle = gen->m68k->current_cycle;
	std::vector<uint8_t> state = take_state();
	EXPECT_FALSE(state.empty());
	EXPECT_EQ(gen->m68k->current_cycle, cycle) << "taking the state ran the 68000";
	EXPECT_EQ(state, take_state());
	size_t before = pf.hashes.size();
	frames(2);
	EXPECT_EQ(pf.hashes.size(), before + 2);
	EXPECT_EQ(ram_long(0), 4u);
	std::vector<uint8_t> later = take_state();
	gen->header.deserialize(&gen->header, state.data(), state.size());
	frames(2);
	EXPECT_EQ(ram_long(0), 4u);
	EXPECT_EQ(state_difference(later, take_state()), "");
}

// A loader cartridge whose Z80 waits in `DI; HALT`, read from the bank window
// at 0x8000 (mode 0) or from Z80 RAM at 0x1000 (mode 1).
std::string z80_halt_cartridge(uint8_t mode)
{
	std::vector<uint8_t> image = test_z80_loader_image("genesis_z80_halt");
	std::vector<uint8_t> wait = test_program("genesis_z80_halt_wait");
	if (image.size() != 0x20000 || wait.empty()) {
		return "";
	}
	std::copy(wait.begin(), wait.end(), image.begin() + 0x18000);
	image[0x1FFF0] = mode;   // read by the Z80 through the window
	return cartridge_file(image, "halt.bin");
}

// A Z80 waiting in `DI; HALT`, which nothing on the Mega Drive ends, with the
// HALT byte in the bank window (where only the window's handler reads it) or
// in Z80 RAM: restored into a fresh load and into the machine that took the
// state, it waits on past the HALT and writes nothing, as in the run that
// never stopped.
TEST_F(GenesisRestore, Z80HaltedInTheBankWindowOrRamWaitsOn)
{
	struct place {
		char const *name;
		uint8_t     mode;
		uint16_t    pc;   // past the HALT
	} const places[] = {{"bank window", 0, 0x8002}, {"Z80 RAM", 1, 0x1002}};
	for (place const &w : places) {
		SCOPED_TRACE(w.name);
		retro_unload_game();
		auto waiting = [&] {
			EXPECT_EQ(gen->zram[0x1F80], 0x5A) << "reached the HALT";
			EXPECT_EQ(gen->z80->halted, 1);
			EXPECT_EQ(gen->z80->pc, w.pc);
			EXPECT_EQ(gen->zram[0x1F81], 0) << "ran on past the HALT";
		};
		cartridge = z80_halt_cartridge(w.mode);
		continue_versus_restore(4, 4, waiting);
		waiting();
		saved_point p = save_here();
		frames(2);
		restore(p);
		frames(2);
		waiting();
	}
}

// CRAM, VSRAM and 8-bit VRAM reads take the bits those memories lack from the
// word in the FIFO slot that the next write will use: on the first frame
// after a restore they read, and show, what the run that never stopped does.
TEST_F(GenesisRestore, ReadsTakeTheSavedFifoWords)
{
	enum { LOG = 0x10, LOG_WORDS = 16 * 4 };
	cartridge = cartridge_file(test_program("genesis_restore_fifo"), "fifo.bin");
	continue_versus_restore(6, 3, [this] {
		// The last frame's reads carry FIFO bits, not the memories' own.
		uint32_t at = LOG + 8 * (ram_long(0) & 15);
		EXPECT_NE(ram_word(at) & 0xF111, 0) << "CRAM";
		EXPECT_NE(ram_word(at + 2) & 0xF800, 0) << "VSRAM";
		EXPECT_NE(ram_word(at + 4) & 0xFF00, 0) << "VRAM";
		EXPECT_EQ(ram_word(at) & 0x0EEE, 0x0ACE & 0x0EEE);
	}, {}, [this] { return std::vector<uint16_t>(gen->work_ram + LOG / 2, gen->work_ram + LOG / 2 + LOG_WORDS); });
}

// ---- GST files through the machine ------------------------------------------------

// The demo with its sprite moved by the pad writes a GST file through the
// state slot (use_native_states off) at an instruction boundary; fresh loads
// read it back through the same slot.
class GenesisRestoreGst : public GenesisRestore {
protected:
	enum { SLOT = 3 };
	std::string dir;
	uint8_t     old_native = use_native_states;

	void SetUp() override
	{
		dir = test_temp_dir();
		cartridge = demo_cartridge();
	}
	void TearDown() override
	{
		use_native_states = old_native;
		GenesisRestore::TearDown();
	}
	void use_dir()
	{
		free(gen->header.save_dir);
		gen->header.save_dir = strdup(dir.c_str());
	}
	std::string slot_file() { return dir + "/slot_3.gst"; }

	// Runs the demo with Right held, then lets the next frame write the GST file.
	void write_gst()
	{
		ASSERT_TRUE(load_cartridge());
		use_dir();
		pf.pad[0][RETRO_DEVICE_ID_JOYPAD_RIGHT] = 1;
		frames(6);
		pf.pad[0][RETRO_DEVICE_ID_JOYPAD_RIGHT] = 0;
		frames(2);
		use_native_states = 0;
		gen->header.save_state_request = SLOT + 1;
		frames(1);
		EXPECT_EQ(gen->header.save_state_request, 0);
		ASSERT_EQ(test_read_file(slot_file()).size(), (size_t)GST_FILE_SIZE);
		EXPECT_GT(ram_word(0), 160);                     // the sprite moved
	}
	// A fresh load that ran one frame takes the slot's file.
	bool read_gst()
	{
		reload();
		use_dir();
		frames(1);
		return gen->header.load_state(&gen->header, SLOT) == 1;
	}
};

TEST_F(GenesisRestoreGst, WrittenAndReadBackGivesTheSameFrames)
{
	ASSERT_NO_FATAL_FAILURE(write_gst());
	uint16_t sprite_x = ram_word(0);
	std::vector<uint8_t> file = test_read_file(slot_file());
	continued = record(10);

	ASSERT_TRUE(read_gst());
	EXPECT_EQ(ram_word(0), sprite_x);
	// Written again at once, the file is the same byte for byte.
	std::string again = dir + "/again.gst";
	ASSERT_TRUE(save_gst(gen, again.c_str(), read_le_32(&file[GST_68K_REGS + 0x48]), nullptr));
	EXPECT_EQ(test_read_file(again), file);
	restored = record(10);
	// The picture comes back whole: the moved sprite, planes and colours.
	EXPECT_EQ(first_difference(continued.pictures, restored.pictures), -1);
	EXPECT_EQ(ram_word(0), sprite_x);

	// A second fresh load of the file continues exactly as the first.
	ASSERT_TRUE(read_gst());
	recording second = record(10);
	EXPECT_EQ(first_difference(restored.pictures, second.pictures), -1);
	EXPECT_EQ(first_difference(restored.fm, second.fm), -1);
	EXPECT_EQ(first_difference(restored.psg, second.psg), -1);
	EXPECT_EQ(gen->ym->channels[0].keyon, 0xF0);     // the FM tone plays on
	EXPECT_TRUE(nonzero(second.heard));
}


// SR bits the 68000 does not have, set in a file, read as 0 once loaded.
TEST_F(GenesisRestoreGst, UnusedStatusBitsFromTheFileAreDropped)
{
	ASSERT_NO_FATAL_FAILURE(write_gst());
	std::vector<uint8_t> file = test_read_file(slot_file());
	write_le_16(&file[GST_68K_REGS + 0x50], 0x7FFF);   // S, mask 7, XNZVC and every unused bit but trace
	ASSERT_TRUE(test_write_file(slot_file(), file.data(), file.size()));
	ASSERT_TRUE(read_gst());
	EXPECT_EQ(gen->m68k->status, 0x27);
	std::string again = dir + "/again.gst";
	ASSERT_TRUE(save_gst(gen, again.c_str(), 0x200, nullptr));
	EXPECT_EQ(read_le_16(&test_read_file(again)[GST_68K_REGS + 0x50]), 0x271F);
	frames(2);                                         // level 7: the demo's V-interrupt stays out
	std::vector<uint8_t> state = take_state();
	ASSERT_GT(state.size(), 6u + 74u);
	EXPECT_EQ(read_be_16(&state[6 + 72]), 0x271F);     // SR in the native state's 68000 section
}

// What a damaged file could change in a running machine.
struct machine_view {
	uint32_t             dregs[8], aregs[9];
	uint8_t              status;
	std::vector<uint8_t> vdp_regs, vram, zram;
	std::vector<uint16_t> work_ram;
	uint16_t             bank;
};

machine_view view_of(genesis_context *gen)
{
	machine_view v;
	memcpy(v.dregs, gen->m68k->dregs, sizeof(v.dregs));
	memcpy(v.aregs, gen->m68k->aregs, sizeof(v.aregs));
	v.status = gen->m68k->status;
	v.vdp_regs.assign(gen->vdp->regs, gen->vdp->regs + VDP_REGS);
	v.vram.assign(gen->vdp->vram, gen->vdp->vram + VRAM_SIZE);
	v.zram.assign(gen->zram, gen->zram + GEN_ZRAM_SIZE);
	v.work_ram.assign(gen->work_ram, gen->work_ram + GEN_WORK_RAM_WORDS);
	v.bank = gen->z80_bank_reg;
	return v;
}

// Damaged files in the slot are refused and the running machine goes on as
// it was: nothing of a file that fails partway stays behind.
TEST_F(GenesisRestoreGst, DamagedFilesLeaveTheRunningMachineAsItWas)
{
	ASSERT_NO_FATAL_FAILURE(write_gst());
	std::vector<uint8_t> file = test_read_file(slot_file());
	// Parts read before the damage differ from the machine's: data registers,
	// the backdrop register and a colour.
	for (uint32_t i = 0; i < 8; i++) {
		write_le_32(&file[GST_68K_REGS + i * 4], 0x01010101 * (i + 1));
	}
	file[GST_VDP_REGS + 7] = 0x05;
	write_le_16(&file[GST_CRAM + 2], 0x0246);
	struct bad_case {
		char const *name;
		size_t      length;     // bytes kept
		uint32_t    pc;         // written at the PC's offset; 0 keeps it
		char const *message;
	};
	// VRAM is the file's last part but is read with the VDP's, so any cut
	// shows there.
	bad_case const cases[] = {
		{"cut in 68000 RAM", GST_68K_RAM + 1000, 0, "Failed to read VRAM from savestate"},
		{"cut in VRAM", GST_VRAM + 2, 0, "Failed to read VRAM from savestate"},
		{"cut in the Z80 registers", GST_Z80_REGS + 10, 0, "Failed to read VRAM from savestate"},
		{"odd PC", GST_FILE_SIZE, 0x203, "Savestate has an odd 68K PC 203"},
		{"PC in VDP space", GST_FILE_SIZE, 0xC00000, "Savestate has a 68K PC outside memory it can run C00000"},
	};
	for (bad_case const &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> bad(file.begin(), file.begin() + c.length);
		if (c.pc) {
			write_le_32(&bad[GST_68K_REGS + 0x48], c.pc);
		}
		ASSERT_TRUE(test_write_file(slot_file(), bad.data(), bad.size()));
		reload();
		use_dir();
		frames(3);
		machine_view before = view_of(gen);
		testing::internal::CaptureStderr();
		EXPECT_EQ(gen->header.load_state(&gen->header, SLOT), 0);
		EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
		machine_view after = view_of(gen);
		EXPECT_EQ(0, memcmp(after.dregs, before.dregs, sizeof(after.dregs)));
		EXPECT_EQ(0, memcmp(after.aregs, before.aregs, sizeof(after.aregs)));
		EXPECT_EQ(after.status, before.status);
		EXPECT_TRUE(after.vdp_regs == before.vdp_regs);
		EXPECT_TRUE(after.vram == before.vram);
		EXPECT_TRUE(after.zram == before.zram);
		EXPECT_TRUE(after.work_ram == before.work_ram);
		EXPECT_EQ(after.bank, before.bank);
		// It still runs the demo: frames come and the V-interrupt counts them.
		uint32_t counted = ram_long(2);
		frames(3);
		EXPECT_EQ(ram_long(2), counted + 3);
	}
}

// ---- states of any place a program can reach ----------------------------------

// A cartridge whose program keeps its supervisor stack in ROM (its reset
// vector's 0x100000), every interrupt masked, looping on one branch; its
// states go through the core's slots. A state the core took of it must load
// back, and a damaged one must leave the machine going on. A refusal whose
// way back is refused too ends the process, so each case runs in a child
// bounded in time, which says what went wrong.
class GenesisReachableState : public GenesisRestore {
protected:
	enum : uint32_t { ROM_STACK = 0x100000, MOVED_STACK = 0xFFFE01, ODD_PC = 0x203 };
	// Offsets in the 68000 section's payload.
	enum { M68K_A7 = 60, M68K_PC = 68 };
	std::string dir;

	std::string slot_path(uint32_t slot, char const *extension)
	{
		return dir + "/slot_" + std::to_string(slot) + "." + extension;
	}

	// The steps of a case, run in the child: "" when each went as it should,
	// else what did not.
	std::string start()
	{
		if (!load_cartridge()) {
			return "the cartridge did not load";
		}
		free(gen->header.save_dir);
		gen->header.save_dir = strdup(dir.c_str());
		frames(2);
		if (gen->m68k->aregs[7] != ROM_STACK || !(gen->m68k->status & 0x20)) {
			return "the program does not run in supervisor mode with its stack in ROM";
		}
		return "";
	}
	// Slot `slot` saved through the run loop's request, as the GST format
	// when `gst`; the file's bytes.
	std::vector<uint8_t> save_slot(uint32_t slot, bool gst)
	{
		use_native_states = !gst;
		gen->header.save_state_request = slot + 1;
		frames(1);
		use_native_states = 1;
		return test_read_file(slot_path(slot, gst ? "gst" : "state"));
	}
	// Slot `slot` loaded through the machine's load slot: "" when whether it
	// loaded and what it said are as `refusal` wants (null: loaded, nothing
	// refused; else refused with `refusal` said, the machine going on).
	std::string load_slot(uint32_t slot, char const *refusal)
	{
		testing::internal::CaptureStderr();
		uint8_t loaded = gen->header.load_state(&gen->header, slot);
		std::string err = testing::internal::GetCapturedStderr();
		bool goes_on = err.find("the machine goes on as it was") != std::string::npos;
		if (!refusal && (!loaded || err.find("not loaded") != std::string::npos)) {
			return "slot " + std::to_string(slot) + " was refused: " + err;
		}
		if (refusal && (loaded || err.find(refusal) == std::string::npos || !goes_on)) {
			return "slot " + std::to_string(slot) + " was not refused as it should be: " + err;
		}
		return "";
	}
	// Frames still come, and the supervisor stack pointer is `a7`.
	std::string goes_on(uint32_t a7)
	{
		size_t before = pf.hashes.size();
		frames(3);
		if (pf.hashes.size() != before + 3) {
			return "no frames came";
		}
		if (gen->m68k->aregs[7] != a7) {
			char text[64];
			snprintf(text, sizeof(text), "the stack pointer is %X, not %X", gen->m68k->aregs[7], a7);
			return text;
		}
		return "";
	}
	// Runs `steps` in a child and expects it to report nothing. Each run has
	// a slot folder of its own (a native file in a slot hides a GST file
	// there) and its own cartridge (`image`, by default the program with
	// its stack in ROM): a child that exits removes the folders made before
	// it. Both are made here, so that they are removed at exit.
	void expect_in_child(std::function<std::string()> const &steps, std::vector<uint8_t> image = {})
	{
		dir = test_temp_dir();
		if (image.empty()) {
			image = test_program("genesis_rom_stack");
			image.resize(0x10000, 0xFF);
		}
		cartridge = cartridge_file(image, "cartridge.bin");
		EXPECT_EQ(test_steps_in_child([&] { return steps(); }, 60), "");
	}
};

// Slot 1 saved through the core's request and loaded back: the state loads
// (it put back the work RAM poked after it was taken) and the machine runs
// on with its stack where the program put it.
TEST_F(GenesisReachableState, StateWithTheStackInRomLoadsBack)
{
	expect_in_child([&]() -> std::string {
		std::string wrong = start();
		if (!wrong.empty()) {
			return wrong;
		}
		if (save_slot(1, false).size() <= SZ_IDENT_SIZE) {
			return "slot 1 was not saved";
		}
		gen->work_ram[0] = 0x1234;
		wrong = load_slot(1, nullptr);
		if (wrong.empty() && gen->work_ram[0] == 0x1234) {
			wrong = "the load left the work RAM as it was";
		}
		return wrong.empty() ? goes_on(ROM_STACK) : wrong;
	});
}

// An accepted load moves the supervisor stack pointer (odd now, from a
// native state or a GST file), then a damaged state (odd PC) of either
// kind is offered: it is refused with its reason, the snapshot of the
// machine with the moved stack goes back in, and the machine goes on. The
// slot the core took first still loads afterwards.
TEST_F(GenesisReachableState, DamagedStateAfterTheStackMovedLeavesTheMachineGoingOn)
{
	struct step {
		char const *name;
		bool        gst;
	};
	step const movers[] = {{"native state moves the stack", false}, {"GST file moves the stack", true}};
	step const damaged[] = {{"damaged native state", false}, {"damaged GST file", true}};
	for (step const &mover : movers) {
		for (step const &bad : damaged) {
			SCOPED_TRACE(std::string(mover.name) + ", " + bad.name);
			expect_in_child([&]() -> std::string {
				std::string wrong = start();
				if (!wrong.empty()) {
					return wrong;
				}
				std::vector<uint8_t> state = save_slot(1, false);
				std::vector<uint8_t> gst = save_slot(2, true);
				size_t const cpu = test_section_at(state, SECTION_68000, SZ_IDENT_SIZE) + SECTION_HEADER_SIZE;
				if (cpu > state.size() || gst.size() != GST_FILE_SIZE) {
					return "slots 1 and 2 were not saved";
				}
				std::vector<uint8_t> moved = mover.gst ? gst : state;
				if (mover.gst) {
					write_le_32(&moved[GST_68K_REGS + 0x3C], MOVED_STACK);   // A7
				} else {
					test_put_be32(moved.data(), cpu + M68K_A7, MOVED_STACK);
				}
				std::vector<uint8_t> broken = bad.gst ? gst : state;
				if (bad.gst) {
					write_le_32(&broken[GST_68K_REGS + 0x48], ODD_PC);
				} else {
					test_put_be32(broken.data(), cpu + M68K_PC, ODD_PC);
				}
				std::string moved_path = slot_path(3, mover.gst ? "gst" : "state");
				std::string broken_path = slot_path(4, bad.gst ? "gst" : "state");
				if (!test_write_file(moved_path, moved.data(), moved.size())
				    || !test_write_file(broken_path, broken.data(), broken.size())) {
					return "slots 3 and 4 could not be written";
				}
				char const *refusal = bad.gst ? "Savestate has an odd 68K PC 203" : "an odd 68000 program counter";
				if (!(wrong = load_slot(3, nullptr)).empty() || !(wrong = goes_on(MOVED_STACK)).empty()
				    || !(wrong = load_slot(4, refusal)).empty() || !(wrong = goes_on(MOVED_STACK)).empty()
				    || !(wrong = load_slot(1, nullptr)).empty()) {
					return wrong;
				}
				return goes_on(ROM_STACK);
			});
		}
	}
}

// ---- a 68000 waiting in a STOP whose word was written over -----------------------

// The genesis_stop_ram cartridge with its Z80 program at 0x8000.
std::vector<uint8_t> stop_in_ram_image()
{
	std::vector<uint8_t> image = test_program("genesis_stop_ram");
	std::vector<uint8_t> z80 = test_program("genesis_z80_stop_rewrite");
	if (image.empty() || image.size() > 0x8000 || z80.empty() || z80.size() > 0x100) {
		return {};
	}
	image.resize(0x10000, 0xFF);
	std::copy(z80.begin(), z80.end(), image.begin() + 0x8000);
	return image;
}

uint64_t fnv(uint64_t hash, void const *data, size_t size)
{
	for (size_t i = 0; i < size; i++) {
		hash = (hash ^ ((uint8_t const *)data)[i]) * 1099511628211ull;
	}
	return hash;
}

// The 68000 waits in STOP #0x2700 (nothing ends it) at 0xFF1000, a word the
// Z80 has since turned into a NOP through its bank window; the Z80 plays on,
// counting frames into Z80 and work RAM. The chip read its STOP long ago, so
// a state of the machine is one of a running machine like any other. Each
// case runs in a child (see GenesisReachableState).
class GenesisStoppedInRam : public GenesisReachableState {
protected:
	enum : uint32_t { WAIT_AT = 0xFF1000, NOP = 0x4E71, Z80_COUNT = 0x1100, FRAME_LIMIT = 30 };

	// "" when the 68000 waits at WAIT_AT with a NOP there.
	std::string waits_over_a_nop()
	{
		char text[96];
		uint32_t stop = m68k_stopped_at(gen->m68k);
		if (stop != WAIT_AT) {
			snprintf(text, sizeof(text), "the 68000 does not wait in its STOP at %X (%X)", WAIT_AT, stop);
			return text;
		}
		if (ram_word(WAIT_AT & 0xFFFF) != NOP) {
			snprintf(text, sizeof(text), "%X holds %04X, not the Z80's NOP", WAIT_AT, ram_word(WAIT_AT & 0xFFFF));
			return text;
		}
		return "";
	}
	// Loads the cartridge with slots in `dir` and runs until the Z80 wrote
	// its NOP over the STOP and counted a frame.
	std::string start_waiting()
	{
		if (!load_cartridge()) {
			return "the cartridge did not load";
		}
		free(gen->header.save_dir);
		gen->header.save_dir = strdup(dir.c_str());
		for (uint32_t i = 0; i < FRAME_LIMIT; i++) {
			frames(1);
			if (waits_over_a_nop().empty() && gen->zram[Z80_COUNT]) {
				return "";
			}
		}
		return "after " + std::to_string(FRAME_LIMIT) + " frames " + waits_over_a_nop();
	}
	// Per frame a hash of the picture, Z80 RAM and work RAM.
	std::vector<uint64_t> play(uint32_t n)
	{
		std::vector<uint64_t> seen;
		for (uint32_t i = 0; i < n; i++) {
			size_t before = pf.hashes.size();
			frames(1);
			uint64_t hash = pf.hashes.size() == before + 1 ? pf.hashes.back() : 0;
			hash = fnv(hash, gen->zram, GEN_ZRAM_SIZE);
			seen.push_back(fnv(hash, gen->work_ram, GEN_WORK_RAM_WORDS * 2));
		}
		return seen;
	}
	// Frames come, the Z80 counts on and the 68000 waits on.
	std::string plays_on()
	{
		uint8_t count = gen->zram[Z80_COUNT];
		size_t before = pf.hashes.size();
		frames(3);
		if (pf.hashes.size() != before + 3) {
			return "no frames came";
		}
		if (gen->zram[Z80_COUNT] != (uint8_t)(count + 3)) {
			return "the Z80 did not count on";
		}
		return waits_over_a_nop();
	}
};

// Slot 1 saved while the 68000 waits over the NOP loads back, and the
// machine plays on frame for frame as the run that never loaded it.
TEST_F(GenesisStoppedInRam, SlotLoadsBackAndPlaysOnAsTheRunWithoutIt)
{
	expect_in_child([&]() -> std::string {
		std::string wrong = start_waiting();
		if (!wrong.empty()) {
			return wrong;
		}
		if (save_slot(1, false).size() <= SZ_IDENT_SIZE) {
			return "slot 1 was not saved";
		}
		std::vector<uint64_t> went_on = play(10);
		if (!(wrong = load_slot(1, nullptr)).empty() || !(wrong = waits_over_a_nop()).empty()) {
			return "loaded: " + wrong;
		}
		std::vector<uint64_t> loaded = play(10);
		long at = first_difference(went_on, loaded);
		return at < 0 ? "" : "frame " + std::to_string(at) + " after the load differs from the run without it";
	}, stop_in_ram_image());
}

// States refused while the 68000 waits over the NOP, each after the damage
// is found partway through (so that the snapshot of the running machine
// goes back in): the machine goes on as it was, and slot 1 still loads.
TEST_F(GenesisStoppedInRam, RefusedStatesLeaveItPlayingOn)
{
	enum { M68K_PC = 68 };
	struct bad_case {
		char const *name;
		bool        gst;
		uint32_t    pc;       // written at the PC's place; 0 keeps it
		size_t      length;   // bytes kept of a GST file; 0 all
		char const *refusal;
	};
	bad_case const cases[] = {
		{"GST file with its PC in VDP space", true, 0xC00000, 0,
		 "Savestate has a 68K PC outside memory it can run C00000"},
		{"GST file cut in VRAM", true, 0, GST_VRAM + 2, "Failed to read VRAM from savestate"},
		{"native state with an odd PC", false, 0xFF1001, 0, "an odd 68000 program counter FF1001"},
	};
	for (bad_case const &c : cases) {
		SCOPED_TRACE(c.name);
		expect_in_child([&]() -> std::string {
			std::string wrong = start_waiting();
			if (!wrong.empty()) {
				return wrong;
			}
			std::vector<uint8_t> state = save_slot(1, false);
			std::vector<uint8_t> bad = save_slot(2, c.gst);
			if (state.size() <= SZ_IDENT_SIZE || bad.size() <= SZ_IDENT_SIZE) {
				return "slots 1 and 2 were not saved";
			}
			if (c.gst && c.pc) {
				write_le_32(&bad[GST_68K_REGS + 0x48], c.pc);
			} else if (c.pc) {
				test_put_be32(bad.data(), test_section_at(bad, SECTION_68000, SZ_IDENT_SIZE) + SECTION_HEADER_SIZE + M68K_PC,
				              c.pc);
			}
			if (c.length) {
				bad.resize(c.length);
			}
			if (!test_write_file(slot_path(3, c.gst ? "gst" : "state"), bad.data(), bad.size())) {
				return "slot 3 could not be written";
			}
			if (!(wrong = load_slot(3, c.refusal)).empty() || !(wrong = plays_on()).empty()) {
				return wrong;
			}
			if (!(wrong = load_slot(1, nullptr)).empty()) {
				return wrong;
			}
			return plays_on();
		}, stop_in_ram_image());
	}
}

}  // namespace
