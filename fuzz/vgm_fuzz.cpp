// Fuzz target: VGM files loaded into the media player the way a user loads
// them and played for a bounded number of frames (the whole input is the
// file). Component: fuzz (test tooling, never part of the program).
#include <cstdlib>

#include "fuzz/fuzz_common.h"

enum { FRAMES_PLAYED = 8 };

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	static fuzz_option const options[] = {{"korvane_system_type", "mediaplayer"}};
	fuzz_frontend_options(options, 1);
	char *path = fuzz_write_file("music.vgm", data, size);
	if (fuzz_frontend_load(path)) {
		fuzz_frontend_run(FRAMES_PLAYED);
		fuzz_frontend_unload();
	}
	free(path);
	fuzz_clear_temp_dir();
	return 0;
}
