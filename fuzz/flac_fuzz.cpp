// Fuzz target: FLAC streams through each way in: a whole file in memory (the
// media player's way, also played by it for a few frames), an open file (CUE
// sheet audio tracks) and headerless frames behind a given stream description
// (compressed disc images). The first byte picks the way; the decoding reads
// a bounded number of samples and seeks twice.
// Component: fuzz (test tooling, never part of the program).
#include <cstdlib>
#include <cstring>

#include "core/vfs_file.h"
#include "fuzz/fuzz_common.h"
#include "sound/flac.h"

enum { FRAMES_READ = 4096, PLAYER_FRAMES = 4, STREAM_INFO_BYTES = 8 };

static void decode(flac_file *flac)
{
	if (!flac) {
		return;
	}
	static int16_t samples[FRAMES_READ * 2];
	flac_read_samples(flac, samples, FRAMES_READ, 2);
	flac_seek(flac, flac->total_samples / 2);
	flac_read_samples(flac, samples, 64, 1);
	flac_seek(flac, 0);
	flac_get_sample(flac, samples, 2);
	flac_file_free(flac);
}

static void from_buffer(fuzz_input in)
{
	// An exact copy: the decoder reads the caller's buffer in place.
	uint8_t *copy = (uint8_t *)malloc(in.size ? in.size : 1);
	memcpy(copy, in.data, in.size);
	decode(flac_file_from_buffer(copy, (uint32_t)in.size));
	free(copy);
}

static void from_file(fuzz_input in)
{
	char *path = fuzz_write_file("track.flac", in.data, in.size);
	vfs_file *f = vfs_fopen(path, "rb");
	if (f) {
		decode(flac_file_from_file(f));
		vfs_fclose(f);
	}
	free(path);
}

// The description comes from the input's first bytes: rate, block size,
// channels and sample size, as a disc image's codec would set them.
static void from_frames(fuzz_input in)
{
	if (in.size < STREAM_INFO_BYTES) {
		return;
	}
	flac_stream_info info = {};
	info.sample_rate = (uint32_t)in.data[0] << 16 | (uint32_t)in.data[1] << 8 | in.data[2];
	info.block_size = (uint32_t)in.data[3] << 8 | in.data[4];
	info.channels = in.data[5];
	info.bits_per_sample = in.data[6];
	info.total_samples = in.data[7] & 0x80 ? 0 : (uint64_t)in.data[7] * info.block_size;
	fuzz_input frames = {in.mode, in.data + STREAM_INFO_BYTES, in.size - STREAM_INFO_BYTES};
	uint8_t *copy = (uint8_t *)malloc(frames.size ? frames.size : 1);
	memcpy(copy, frames.data, frames.size);
	decode(flac_file_from_frames(copy, (uint32_t)frames.size, &info));
	free(copy);
}

static void media_player(fuzz_input in)
{
	static fuzz_option const options[] = {{"korvane_system_type", "mediaplayer"}};
	fuzz_frontend_options(options, 1);
	char *path = fuzz_write_file("music.flac", in.data, in.size);
	if (fuzz_frontend_load(path)) {
		fuzz_frontend_run(PLAYER_FRAMES);
		fuzz_frontend_unload();
	}
	free(path);
}

static void (*const ways[])(fuzz_input in) = {from_buffer, from_file, from_frames, media_player};
enum { WAYS = sizeof(ways) / sizeof(ways[0]) };

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	fuzz_input in = fuzz_split_mode(data, size);
	ways[in.mode % WAYS](in);
	fuzz_clear_temp_dir();
	return 0;
}
