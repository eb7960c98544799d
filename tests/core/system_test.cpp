// The machine dispatcher's refusals and the exit request into a machine.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/system.h"
#include "core/util.h"

// Runs the dispatcher and the header helpers on zeroed system_header records filled with stub
// functions, so no machine has to be built. Refusal texts reach the shared logged vector through
// keep_log, which works only while it is registered, and the list is cleared before each case.
// Calls into the exit slot are counted in exit_requests, which is set to zero before the first
// request. The remaining tests pin where the slots lie in the record and which of them may not be
// empty.
static std::vector<std::string> logged;
static void keep_log(int level, char const *text)
{
	// Lower levels are dropped, so the comparison with a one-element list sees only the refusals.
	if (level >= 2) {
		logged.push_back(text);
	}
}

// Each refusal says why, so the failed load can tell the user.
TEST(SystemTest, TypesWithoutAMachineGiveNull)
{
	system_media media = {};
	uint8_t image[16] = {};
	media.buffer = image;
	media.size = sizeof(image);
	// Only the type 9 refusal quotes this path; the others name the type number alone.
	media.path = "/games/game.j64";
	struct { uint32_t type; char const *text; } const cases[] = {
		{0, "There is no machine of type 0\n"},
		{5, "There is no machine of type 5\n"},
		{9, "/games/game.j64: Jaguar images are recognised, but no machine here plays them\n"},
		{17, "There is no machine of type 17\n"},
		{0xFFFFFFFFu, "There is no machine of type 4294967295\n"},
	};
	register_log_handler(keep_log);
	testing::internal::CaptureStderr();
	for (auto const &c : cases) {
		logged.clear();
		EXPECT_EQ(alloc_config_system(c.type, &media, 0, 0), nullptr) << c.type;
		// Comparing the whole list also catches a second message or none at all.
		EXPECT_EQ(logged, std::vector<std::string>{c.text});
	}
	testing::internal::GetCapturedStderr();
	// The handler is global, so it is taken out before another test can log into this list.
	register_log_handler(nullptr);
	EXPECT_EQ(alloc_config_system(SYSTEM_GENESIS, nullptr, 0, 0), nullptr);
}

static int exit_requests;
static void count_exit(system_header *) { exit_requests++; }

TEST(SystemTest, RequestExitStoresForceReleaseAndCallsTheSlot)
{
	system_header sys = {};
	sys.request_exit = count_exit;
	exit_requests = 0;
	system_request_exit(&sys, 1);
	EXPECT_EQ(sys.force_release, 1);
	EXPECT_EQ(exit_requests, 1);
	// The second request stores 0 over the 1, so the flag follows the latest call instead of
	// staying set.
	system_request_exit(&sys, 0);
	EXPECT_EQ(sys.force_release, 0);
	EXPECT_EQ(exit_requests, 2);
	system_request_exit(nullptr, 1);   // no machine: nothing to ask
	EXPECT_EQ(exit_requests, 2);
}

TEST(SystemTest, HeaderSlotsInOrder)
{
	// Slot n sits n pointers into the record; the fields follow slot 28.
	EXPECT_EQ(offsetof(system_header, start_context), 1 * sizeof(void *));
	// With 8-byte pointers this is byte 48; a slot added or removed before it would shift it.
	EXPECT_EQ(offsetof(system_header, request_exit), 6 * sizeof(void *));
	EXPECT_EQ(offsetof(system_header, gamepad_up), 13 * sizeof(void *));
	EXPECT_EQ(offsetof(system_header, config_updated), 20 * sizeof(void *));
	EXPECT_EQ(offsetof(system_header, get_vdp), 28 * sizeof(void *));
	EXPECT_EQ(offsetof(system_header, info), 29 * sizeof(void *));
}

static void nothing(system_header *) {}
static void nothing_str(system_header *, char *) {}
static void nothing_u32(system_header *, uint32_t) {}
static void nothing_pad(system_header *, uint8_t, uint8_t) {}

TEST(SystemTest, MandatorySlotsAreChecked)
{
	system_header full = {};
	full.start_context = nothing_str;
	full.resume_context = nothing;
	full.request_exit = nothing;
	full.soft_reset = nothing;
	full.free_context = nothing;
	full.set_speed_percent = nothing_u32;
	full.gamepad_down = nothing_pad;
	full.gamepad_up = nothing_pad;
	EXPECT_EQ(system_missing_slot(&full), nullptr);   // config_updated and the rest may stay empty
	struct { void (*clear)(system_header *); char const *name; } cases[] = {
		{[](system_header *s) { s->start_context = nullptr; }, "start_context"},
		{[](system_header *s) { s->resume_context = nullptr; }, "resume_context"},
		{[](system_header *s) { s->request_exit = nullptr; }, "request_exit"},
		{[](system_header *s) { s->soft_reset = nullptr; }, "soft_reset"},
		{[](system_header *s) { s->free_context = nullptr; }, "free_context"},
		{[](system_header *s) { s->set_speed_percent = nullptr; }, "set_speed_percent"},
		{[](system_header *s) { s->gamepad_down = nullptr; }, "gamepad_down"},
		{[](system_header *s) { s->gamepad_up = nullptr; }, "gamepad_up"},
	};
	for (auto c : cases) {
		// Each case starts from a complete copy, so the slot just cleared is the only one that can
		// be reported.
		system_header sys = full;
		c.clear(&sys);
		EXPECT_STREQ(system_missing_slot(&sys), c.name);
	}
}
