// The machine's lines and run loop with the probe program: Game Gear START,
// the pause NMI, the soft reset and the rebase of every counter after about
// 2^28 master clocks. Component: sms tests.
#include "sms_fixture.h"

#include "common/test_support.h"
#include "core/libretro.h"
#include "cpu/z80_to_x86.h"
#include "sound/psg.h"
#include "video/vdp.h"

namespace {

// Boots one small probe program under several system and model names and reads back what it leaves
// in work RAM. Each test loads the 32 KiB image and runs a few frames so the probe has booted. It
// then changes an input or calls a machine slot and runs more frames, because the probe's RAM
// shows an effect only after the Z80 has run. The soft reset test also steps the Z80 by hand
// between whole frames.
std::string probe_cartridge(char const *name = "probe.sms")
{
	std::vector<uint8_t> program = test_program("sms_probe");
	return program.empty() ? "" : sms_image_file(sms_image(program, 0x8000, false), name);
}

class SmsRun : public SmsMachine {
protected:
	// Folds a Z80 address into the 8 KiB of work RAM: 0xC020 becomes index 0x0020.
	uint8_t ram(uint32_t address) { return sms->ram[address & 0x1FFF]; }
};

TEST_F(SmsRun, GameGearStartClearsPort0Bit7WhileHeld)
{
	ASSERT_TRUE(load(probe_cartridge("probe.gg"), "gg"));
	ASSERT_EQ(sms->vdp->type, VDP_GAMEGEAR);
	frames(3);
	EXPECT_EQ(ram(0xC020), 0xC0);
	sf.pad[0][RETRO_DEVICE_ID_JOYPAD_START] = 1;
	frames(3);
	EXPECT_EQ(sms->gg_port0, 0x40);
	// Bit 7 is low while START is held: 0xC0 at rest becomes 0x40, with bit 6 untouched.
	EXPECT_EQ(ram(0xC020), 0x40);
	sf.pad[0][RETRO_DEVICE_ID_JOYPAD_START] = 0;
	frames(3);
	EXPECT_EQ(ram(0xC020), 0xC0);
}

TEST_F(SmsRun, MasterSystemStartGoesToThePadNotPort0)
{
	ASSERT_TRUE(load(probe_cartridge(), "sms"));
	frames(3);
	sf.pad[0][RETRO_DEVICE_ID_JOYPAD_START] = 1;
	frames(3);
	EXPECT_EQ(sms->gg_port0, 0);
	EXPECT_EQ(ram(0xC020), 0xFF) << "port 0x00 is not decoded on a Master System";
}

TEST_F(SmsRun, PauseButtonRaisesOneNmi)
{
	ASSERT_TRUE(load(probe_cartridge(), "sms"));
	frames(3);
	EXPECT_EQ(ram(0xC011), 0);
	sms->header.gamepad_down(&sms->header, 0xFF, 0);
	frames(3);
	// The button is never released here, yet three frames add only one NMI: the press counts, not
	// the time held.
	EXPECT_EQ(ram(0xC011), 1);
	EXPECT_GE(ram(0xC010), 4) << "the interrupts go on after the NMI";
}

TEST_F(SmsRun, SoftResetHoldsTheZ80UntilAfterTheSlice)
{
	ASSERT_TRUE(load(probe_cartridge(), "sms"));
	frames(3);
	// This boot count must survive the soft reset, or it could not reach 2 at the end.
	ASSERT_EQ(ram(0xC030), 1);
	z80_context *z80 = sms->z80;
	sms->header.soft_reset(&sms->header);
	EXPECT_TRUE(z80->reset);
	uint32_t at = z80->current_cycle;
	// One slice as the run loop does it: the Z80 stands still through it and
	// comes out of reset 1920 master clocks after its end.
	z80_run(z80, at + SMS_SLICE);
	// The clock advances although no instruction runs.
	EXPECT_EQ(z80->current_cycle, at + SMS_SLICE);
	EXPECT_TRUE(z80->reset);
	z80_clear_reset(z80, z80->current_cycle + SMS_RESET_DELAY);
	EXPECT_FALSE(z80->reset);
	EXPECT_EQ(z80->pc, 0);
	EXPECT_EQ(z80->current_cycle, at + SMS_SLICE + SMS_RESET_DELAY);
	frames(2);
	EXPECT_EQ(ram(0xC030), 2) << "the program booted again";
}

TEST_F(SmsRun, CountersRebaseAfterAbout2To28Clocks)
{
	ASSERT_TRUE(load(probe_cartridge(), "sms"));
	sms->last_paste_cycle = 5;   // lower than the rebase: stops at 0
	uint32_t highest = 0;
	bool dropped = false;
	// 2^28 clocks at up to 900,000 a frame take about 298 frames, so 330 leaves some margin.
	for (uint32_t i = 0; i < 330 && !dropped; i++) {
		frames(1);
		uint32_t now = sms->z80->current_cycle;
		// The clock falls only at a rebase; highest then keeps the last value seen before it.
		dropped = now < highest;
		highest = now > highest ? now : highest;
	}
	ASSERT_TRUE(dropped) << "no rebase within 330 frames";
	EXPECT_GT(highest, 0x10000000u - 2 * 900000u);
	// The Z80 stands near 1,792,080 plus at most a frame and a slice.
	EXPECT_GE(sms->z80->current_cycle, 1792080u);
	EXPECT_LT(sms->z80->current_cycle, 1792080u + 900000u + 2 * SMS_SLICE);
	// Unsigned form of "within one slice either way": a VDP further behind wraps to a huge value
	// and fails, as would a rebase of only one counter.
	EXPECT_LT(sms->vdp->cycles - sms->z80->current_cycle + SMS_SLICE, 2 * SMS_SLICE);
	EXPECT_EQ(sms->last_paste_cycle, 0u);
	uint8_t before = ram(0xC010);
	frames(10);
	// The count is one byte and may wrap: from 250 to 4 still gives 10 after the cast.
	EXPECT_EQ((uint8_t)(ram(0xC010) - before), 10) << "one interrupt a frame after the rebase";
}

TEST_F(SmsRun, VgmLogHoldsThePsg)
{
	ASSERT_TRUE(load(probe_cartridge(), "sms"));
	frames(2);
	std::string path = test_temp_dir() + "/log.vgm";
	sms->header.start_vgm_log(&sms->header, (char *)path.c_str());
	EXPECT_TRUE(sms->header.vgm_logging);
	frames(5);
	sms->header.stop_vgm_log(&sms->header);
	EXPECT_FALSE(sms->header.vgm_logging);
	EXPECT_EQ(sms->psg->vgm, nullptr);
	std::vector<uint8_t> vgm = test_read_file(path);
	// Stops the test before the header bytes below are indexed in a short file.
	ASSERT_GE(vgm.size(), 0x40u);
	EXPECT_EQ(std::string(vgm.begin(), vgm.begin() + 4), "Vgm ");
	EXPECT_NE(vgm[0x0C] | vgm[0x0D] | vgm[0x0E] | vgm[0x0F], 0) << "the PSG clock is set";
	std::string bad = test_temp_dir() + "/no/such/dir/log.vgm";
	sms->header.start_vgm_log(&sms->header, (char *)bad.c_str());
	EXPECT_FALSE(sms->header.vgm_logging);
}

TEST_F(SmsRun, ModelsChooseTheVdpAndThePorts)
{
	struct {
		char const *system;
		char const *model;   // korvane_sms_model answer, or null
		uint8_t     vdp;
		bool        i8255;
	} const cases[] = {
		{"sms", "sms1", VDP_SMS1, false},
		{"sms", "sms2", VDP_SMS2, false},
		{"gg", nullptr, VDP_GAMEGEAR, false},
		{"sg1000", nullptr, VDP_TMS9918A, false},
		{"sc3000", nullptr, VDP_TMS9918A, true},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(std::string(c.system) + " " + (c.model ? c.model : ""));
		std::map<std::string, std::string> options;
		if (c.model) {
			options["korvane_sms_model"] = c.model;
		}
		ASSERT_TRUE(load(probe_cartridge(), c.system, options));
		EXPECT_EQ(sms->vdp->type, c.vdp);
		EXPECT_EQ(sms->i8255 != nullptr, c.i8255);
		EXPECT_EQ(sms->keyboard_rows != nullptr, c.i8255);
		frames(3);
		EXPECT_GE(ram(0xC010), 2) << "the probe runs";
		// Each row needs a new machine, so the old one is torn down here; the fixture's own
		// TearDown still follows the last row.
		TearDown();
	}
}

}  // namespace
