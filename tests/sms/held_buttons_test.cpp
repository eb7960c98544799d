// Buttons held across a state restore and across a reload: the host sends
// only changes of the pads, so after either the machine must see exactly the
// buttons held now; and which libretro joypad id is which button, as the
// headless host's help and the README give them. Each program shows pad 1's
// bits as its backdrop colour. Component: sms tests.
#include "sms_fixture.h"

#include <cstring>
#include <set>

#include "common/test_support.h"
#include "core/libretro.h"

namespace {

struct held_case {
	char const *what;
	char const *system;    // korvane_system_type; "auto" for the ColecoVision
	char const *program;
	char const *name;      // image file name
	uint32_t    size;      // image size
	unsigned    button;    // libretro joypad id held
	// Every id the program's picture shows. The ColecoVision's: its keypad
	// (* 11, # 3, 1 1, 2 9, 3 10, 4 2), not its fire buttons or stick. The
	// Master System's: the directions (4-7), button 1 (8, the libretro A)
	// and button 2 (11); id 0, the Mega Drive's A, does nothing there.
	std::set<unsigned> shown_ids;
};

held_case const held_cases[] = {
	{"ColecoVision keypad #", "auto", "coleco_pads", "pads.col", 0x2000, RETRO_DEVICE_ID_JOYPAD_START,
	 {11, 3, 1, 9, 10, 2}},
	{"Master System button 1", "sms", "sms_pads", "pads.sms", 0x8000, RETRO_DEVICE_ID_JOYPAD_A, {4, 5, 6, 7, 8, 11}},
};

class HeldButtons : public SmsMachine, public ::testing::WithParamInterface<held_case> {
protected:
	std::string image;

	void SetUp() override
	{
		held_case const &c = GetParam();
		sf.system_dir.clear();
		if (!strcmp(c.system, "auto")) {
			std::vector<uint8_t> bios = test_program("coleco_bios");
			std::string dir = test_temp_dir();
			if (test_write_file(dir + "/colecovision.rom", bios.data(), bios.size())) {
				sf.system_dir = dir;
			}
		}
		std::vector<uint8_t> program = test_program(c.program);
		std::vector<uint8_t> data(c.size, 0xFF);
		std::copy(program.begin(), program.end(), data.begin());
		image = program.empty() ? "" : sms_image_file(data, c.name);
	}

	void TearDown() override
	{
		SmsMachine::TearDown();
		sf.system_dir.clear();
	}

	// The picture after three frames with the button held or not.
	uint64_t shown(bool held)
	{
		return shown_with(held ? (int)GetParam().button : -1);
	}

	// The picture after three frames with `id` alone held (-1: none).
	uint64_t shown_with(int id)
	{
		for (int i = 0; i < 16; i++) {
			sf.pad[0][i] = i == id;
		}
		frames(3);
		return sf.hashes.empty() ? 0 : sf.hashes.back();
	}
};

}  // namespace

// Of these machines only the ColecoVision's state holds controller bits (the
// others' pads are not part of their states), so the restore runs on it.
class HeldButtonsRestore : public HeldButtons {};

// A state taken with the button held is restored while it is let go, and
// one taken with it let go while it is held: three frames on, the picture
// is that of the button as it is now.
TEST_P(HeldButtonsRestore, RestoreKeepsTheButtonsHeldNow)
{
	ASSERT_TRUE(load(image, GetParam().system));
	uint64_t none = shown(false);
	std::vector<uint8_t> state_none = test_take_state(current_system);
	uint64_t held = shown(true);
	std::vector<uint8_t> state_held = test_take_state(current_system);
	ASSERT_NE(none, held) << "the program shows the button";
	ASSERT_FALSE(state_none.empty());

	struct {
		char const           *what;
		std::vector<uint8_t> *state;
		bool                  held_now;
		uint64_t              want;
	} const steps[] = {
		{"held then, let go now", &state_held, false, none},
		{"let go then, held now", &state_none, true, held},
	};
	for (auto const &s : steps) {
		SCOPED_TRACE(s.what);
		shown(s.held_now);
		current_system->deserialize(current_system, s.state->data(), s.state->size());
		EXPECT_EQ(shown(s.held_now), s.want);
	}
}

// A button held through an unload and the next load reaches the new game.
TEST_P(HeldButtons, ButtonHeldThroughAReloadReachesTheNewGame)
{
	ASSERT_TRUE(load(image, GetParam().system));
	uint64_t held = shown(true);
	retro_unload_game();
	ASSERT_TRUE(test_frontend_load(&sf, image));
	EXPECT_EQ(shown(true), held);
}

// Every id the table names changes the picture, each in its own way, and
// every other id leaves it as it is with nothing held.
TEST_P(HeldButtons, EachDocumentedIdIsItsButtonAndNoOtherIdDoesAnything)
{
	ASSERT_TRUE(load(image, GetParam().system));
	uint64_t none = shown_with(-1);
	std::set<uint64_t> pictures = {none};
	for (int id = 0; id < 16; id++) {
		SCOPED_TRACE(id);
		uint64_t picture = shown_with(id);
		if (GetParam().shown_ids.count((unsigned)id)) {
			EXPECT_TRUE(pictures.insert(picture).second) << "the same picture as another id, or as none";
		} else {
			EXPECT_EQ(picture, none);
		}
	}
	shown_with(-1);
}

auto const case_name = [](auto const &info) { return std::string(info.param.program); };
INSTANTIATE_TEST_SUITE_P(Pads, HeldButtons, ::testing::ValuesIn(held_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Pads, HeldButtonsRestore, ::testing::Values(held_cases[0]), case_name);
