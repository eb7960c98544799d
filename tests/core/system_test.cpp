// The machine dispatcher's refusals and the exit request into a machine.
#include <gtest/gtest.h>

#include <cstddef>

#include "core/system.h"

TEST(SystemTest, TypesWithoutAMachineGiveNull)
{
	system_media media = {};
	uint8_t image[16] = {};
	media.buffer = image;
	media.size = sizeof(image);
	for (uint32_t type : {0u, 5u, 9u, 17u, 255u, 0xFFFFFFFFu}) {
		EXPECT_EQ(alloc_config_system(type, &media, 0, 0), nullptr) << type;
	}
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
	EXPECT_EQ(offsetof(system_header, request_exit), 6 * sizeof(void *));
	EXPECT_EQ(offsetof(system_header, gamepad_up), 13 * sizeof(void *));
	EXPECT_EQ(offsetof(system_header, config_updated), 20 * sizeof(void *));
	EXPECT_EQ(offsetof(system_header, get_vdp), 28 * sizeof(void *));
	EXPECT_EQ(offsetof(system_header, info), 29 * sizeof(void *));
}
