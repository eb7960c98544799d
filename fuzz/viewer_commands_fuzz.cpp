// Fuzz target: the pad commands an event-log viewer sends back, applied to a
// running Mega Drive as the writer does for each packet it receives. The
// first byte picks the viewer's player number (0 none, else 2-8 as the writer
// hands them out); each following run of up to 1500 bytes is one packet,
// and a frame runs after each. Component: fuzz (test tooling).
#include <cstdlib>
#include <cstring>

#include "core/event_log.h"
#include "fuzz/fuzz_machine.h"

static size_t const PACKET_BYTES = 1500;
static uint32_t const INPUTS_PER_MACHINE = 5000;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	static uint32_t inputs;
	fuzz_init();
	if (!current_system || inputs++ >= INPUTS_PER_MACHINE) {
		inputs = 0;
		if (!fuzz_machine_load(&fuzz_machine_kinds[0], 1)) {
			return 0;
		}
	}
	fuzz_input in = fuzz_split_mode(data, size);
	uint8_t player = in.mode % 8 ? (uint8_t)(in.mode % 8 + 1) : 0;
	for (size_t at = 0; at < in.size; at += PACKET_BYTES) {
		size_t n = in.size - at < PACKET_BYTES ? in.size - at : PACKET_BYTES;
		event_log_apply_commands(player, in.data + at, n);
		retro_run();
	}
	// Everything let go again, so that inputs do not build on each other.
	for (uint8_t button = 1; button <= 12; button++) {
		current_system->gamepad_up(current_system, player ? player : 1, button);
	}
	return 0;
}
