// Fuzz target: event-log streams replayed by the event-log player, loaded
// through the libretro layer as a user's file is. The input is the stream
// after its 8-byte magic and machine type (start record, zlib streams): the
// type is always the Mega Drive's, since any other makes the file a
// cartridge image, which the cartridge target covers. The player then
// replays up to FRAMES frames of it. Component: fuzz (test tooling).
#include <cstdlib>
#include <cstring>

#include "core/event_log.h"
#include "fuzz/fuzz_machine.h"

enum { FRAMES = 8 };

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	fuzz_machine_front("auto");
	size_t head = EVENT_LOG_MAGIC_SIZE + 1;
	uint8_t *stream = (uint8_t *)malloc(head + size);
	memcpy(stream, EVENT_LOG_MAGIC, EVENT_LOG_MAGIC_SIZE);
	stream[EVENT_LOG_MAGIC_SIZE] = SYSTEM_GENESIS;
	memcpy(stream + head, data, size);
	if (fuzz_frontend_load_data("fuzz.gel", stream, head + size)) {
		fuzz_frontend_run(FRAMES);
	}
	fuzz_frontend_unload();
	free(stream);
	return 0;
}
