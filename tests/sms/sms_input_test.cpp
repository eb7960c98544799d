// The machine's mouse and keyboard slots reaching the devices on its ports,
// its debugger commands, and loads that fail inside the allocator leaving
// nothing behind. Machines come from the real allocator through the libretro
// layer. Component: sms tests.
#include "sms_fixture.h"

#include <cstring>

#include "common/test_support.h"
#include "core/config.h"
#include "core/libkorvane.h"
#include "core/tern.h"
#include "cpu/z80_to_x86.h"
#include "genesis/romdb.h"
#include "sound/render_audio.h"
#include "video/vdp.h"

namespace {

std::string probe_cartridge(char const *name)
{
	std::vector<uint8_t> program = test_program("sms_probe");
	return program.empty() ? "" : sms_image_file(sms_image(program, 0x8000, false), name);
}

// A configuration of its own for each test, with the machine's ports under
// "sms", where the libretro layer's port options do not reach.
class SmsInput : public SmsMachine {
protected:
	tern_node *saved_config = nullptr;
	void SetUp() override
	{
		saved_config = config;
		config = nullptr;
	}
	void TearDown() override
	{
		SmsMachine::TearDown();
		tern_free(config);
		config = saved_config;
	}
	void ports(char const *port1, char const *port2)
	{
		tern_val v;
		v.ptrval = strdup(port1);
		config = tern_insert_path(config, "sms\0io\0devices\0" "1\0", v, TVAL_PTR);
		v.ptrval = strdup(port2);
		config = tern_insert_path(config, "sms\0io\0devices\0" "2\0", v, TVAL_PTR);
	}
};

TEST_F(SmsInput, MouseAndKeyboardEventsReachTheirPorts)
{
	ports("mouse.1", "saturn keyboard");
	ASSERT_TRUE(load(probe_cartridge("probe.sms"), "sms"));
	system_header *h = &sms->header;
	ASSERT_EQ(sms->io[0].device_type, IO_MOUSE);
	EXPECT_EQ(h->has_keyboard, 1) << "a keyboard on a port";
	h->mouse_motion_relative(h, 1, 10, -3);
	h->mouse_motion_absolute(h, 2, 99, 99);   // no mouse 2
	h->mouse_down(h, 1, 0x3);
	h->mouse_up(h, 1, 0x1);
	EXPECT_EQ(sms->io[0].device.mouse.cur_x, 10);
	EXPECT_EQ(sms->io[0].device.mouse.cur_y, 0xFFFD);
	EXPECT_EQ(sms->io[0].input[0], 0x2);
	h->mouse_motion_absolute(h, 1, 40, 50);
	EXPECT_EQ(sms->io[0].device.mouse.cur_x, 40);
	EXPECT_EQ(sms->io[0].device.mouse.cur_y, 50);
	h->keyboard_down(h, 0x1C);
	h->keyboard_up(h, 0x1C);
	EXPECT_EQ(sms->io[1].device.keyboard.events[0], 0x1C);
	EXPECT_EQ(sms->io[1].device.keyboard.events[1], 0xF01C);
	frames(3);   // the program reads its ports with the devices in place
	EXPECT_EQ(sms->keyboard_rows, nullptr);
}

TEST_F(SmsInput, PadsAloneMakeNoKeyboard)
{
	ports("gamepad3.1", "gamepad3.2");
	ASSERT_TRUE(load(probe_cartridge("probe.sms"), "sms"));
	EXPECT_EQ(sms->header.has_keyboard, 0);
	sms->header.keyboard_down(&sms->header, 0x1C);   // nowhere to go
}

// On the SC-3000 a key reaches both the port's keyboard and the matrix; a
// code the matrix lacks reaches only the port.
TEST_F(SmsInput, Sc3000KeysReachThePortAndTheMatrix)
{
	ports("gamepad3.1", "saturn keyboard");
	ASSERT_TRUE(load(probe_cartridge("probe.sc"), "sc3000"));
	system_header *h = &sms->header;
	ASSERT_NE(sms->keyboard_rows, nullptr);
	h->keyboard_down(h, 0x1C);   // A: row 0 bit 2
	EXPECT_EQ(sms->keyboard_rows[0], 0x0FFB);
	h->keyboard_down(h, 0x90);
	h->keyboard_up(h, 0x1C);
	EXPECT_EQ(sms->keyboard_rows[0], 0x0FFF);
	uint16_t const expected[] = {0x1C, 0x90, 0xF01C};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(sms->io[1].device.keyboard.events[i], expected[i]) << i;
	}
}

// ---- debugger commands ---------------------------------------------------------

TEST_F(SmsInput, DebuggerCommandsPrintTheVdp)
{
	ASSERT_TRUE(load(probe_cartridge("probe.sms"), "sms"));
	frames(2);
	z80_debug_command_fun command = sms->z80->options->debug_command;
	ASSERT_NE(command, nullptr);
	struct {
		char const *text;
		void (*direct)(vdp_context *);
	} const cases[] = {
		{"vr", vdp_print_reg_explain},
		{"vs", vdp_print_sprite_table},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.text);
		testing::internal::CaptureStdout();
		c.direct(sms->vdp);
		std::string want = testing::internal::GetCapturedStdout();
		testing::internal::CaptureStdout();
		EXPECT_TRUE(command(sms->z80, c.text));
		EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
		EXPECT_FALSE(want.empty());
	}
	testing::internal::CaptureStdout();
	EXPECT_FALSE(command(sms->z80, "vx"));
	EXPECT_FALSE(command(sms->z80, "v"));
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- failed loads ----------------------------------------------------------------

// Two places a load can end inside the allocator: describing the cartridge
// from a malformed database entry (only the machine's record exists), and
// making the PSG's sound source with every source slot taken (the Z80, the
// 8255 and the keyboard rows exist). Several of each leave nothing behind
// (LeakSanitizer checks the memory at exit), and the next load plays its tone.
TEST_F(SmsInput, FailedLoadsLeaveNothingAndTheNextLoadHasSound)
{
	char db_text[] = "sms:000000 {\n map {\n  0 {\n   device ROM\n  }\n }\n}\n";
	tern_node *db = parse_config(db_text);
	std::string probe = probe_cartridge("probe.sc");
	ASSERT_FALSE(probe.empty());
	for (int i = 0; i < 4; i++) {
		SCOPED_TRACE(i);
		tern_node *kept = romdb_use_db(db);
		testing::internal::CaptureStderr();
		EXPECT_FALSE(load(probe, "sms"));
		testing::internal::GetCapturedStderr();
		romdb_use_db(kept);
		EXPECT_EQ(std::string(last_warning),
		          "'last' value is missing or invalid for ROM DB map entry 0 with address 0");
		EXPECT_EQ(current_system, nullptr);

		audio_source *taken[MAX_AUDIO_SOURCES];
		for (auto &src : taken) {
			src = render_audio_source("test", 53693175, 240, 2);
		}
		testing::internal::CaptureStderr();
		EXPECT_FALSE(load(probe, "sc3000"));
		testing::internal::GetCapturedStderr();
		for (auto *src : taken) {
			render_free_source(src);
		}
		EXPECT_EQ(std::string(last_warning), "Too many audio sources!");
		EXPECT_EQ(current_system, nullptr);
	}
	tern_free(db);

	std::vector<uint8_t> program = test_program("sms_machine");
	ASSERT_FALSE(program.empty());
	ASSERT_TRUE(load(sms_image_file(sms_image(program, 0x40000, true), "machine.sms"), "sms"));
	frames(60);
	// 3,579,545 / 32 / 254
	EXPECT_NEAR(sms_tone_hz(sf.left, sf.left.size() / 2, sf.sample_rate), 440.4, 4.0);
}

}  // namespace
