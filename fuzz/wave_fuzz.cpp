// Fuzz target: WAVE files through each of their three readers. The first
// byte picks one: the file layer's header reader (CUE sheet audio tracks),
// the media player playing the file for a few frames, or the SC-3000 playing
// it as a cassette behind a program that reads the tape bit.
// Component: fuzz (test tooling, never part of the program).
#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "core/vfs_file.h"
#include "fuzz/fuzz_common.h"
#include "sms/sms.h"
#include "sound/wave.h"

enum { PLAYER_FRAMES = 4, TAPE_FRAMES = 3, SAMPLE_BYTES_READ = 4096 };

static void file_layer(fuzz_input in)
{
	char *path = fuzz_write_file("track.wav", in.data, in.size);
	vfs_file *f = vfs_fopen(path, "rb");
	wave_header header;
	if (f && wave_read_header(f, &header)) {
		uint8_t samples[SAMPLE_BYTES_READ];
		vfs_fread(samples, 1, sizeof(samples), f);
	}
	vfs_fclose(f);
	free(path);
}

static void media_player(fuzz_input in)
{
	static fuzz_option const options[] = {{"korvane_system_type", "mediaplayer"}};
	fuzz_frontend_options(options, 1);
	char *path = fuzz_write_file("music.wav", in.data, in.size);
	if (fuzz_frontend_load(path)) {
		fuzz_frontend_run(PLAYER_FRAMES);
		fuzz_frontend_unload();
	}
	free(path);
}

// IN A,(0xDD) (8255 port B, the tape bit in bit 7) and JR back to it.
static uint8_t const tape_reader[] = {0xF3, 0xDB, 0xDD, 0x18, 0xFC};

static void cassette(fuzz_input in)
{
	static fuzz_option const options[] = {{"korvane_system_type", "sc3000"}};
	fuzz_frontend_options(options, 1);
	static uint8_t cart[0x2000];
	memcpy(cart, tape_reader, sizeof(tape_reader));
	char *path = fuzz_write_file("basic.sc", cart, sizeof(cart));
	// The tape is the machine's while it plays: an exact copy, so a read
	// past its end is caught.
	uint8_t *tape_bytes = (uint8_t *)malloc(in.size ? in.size : 1);
	memcpy(tape_bytes, in.data, in.size);
	system_media tape = {};
	tape.buffer = tape_bytes;
	tape.size = (uint32_t)in.size;
	if (fuzz_frontend_load(path)) {
		system_header *sys = current_system;
		sys->lockon_change(sys, &tape);
		sys->cassette_action(sys, CASSETTE_REWIND);
		sys->cassette_action(sys, CASSETTE_PLAY);
		fuzz_frontend_run(TAPE_FRAMES);
		fuzz_frontend_unload();
	}
	free(tape_bytes);
	free(path);
}

static void (*const readers[])(fuzz_input in) = {file_layer, media_player, cassette};
enum { READERS = sizeof(readers) / sizeof(readers[0]) };

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	fuzz_input in = fuzz_split_mode(data, size);
	readers[in.mode % READERS](in);
	fuzz_clear_temp_dir();
	return 0;
}
