// Fuzz target: disc images as a user's file (CUE and TOC sheets with the
// track files they name, ISO and CHD images) and the sectors read from the
// track table they give. The first byte picks the kind; for a sheet the rest
// is the sheet and its companion files, split by FUZZ_PART_SEPARATOR and
// written as a.bin, b.bin, c.wav, d.flac and e.bin beside it.
// Component: fuzz (test tooling, never part of the program).
#include <cstdlib>
#include <cstring>

#include "core/media.h"
#include "core/util.h"
#include "fuzz/fuzz_common.h"
#include "segacd/cdimage.h"

static char const *const image_names[] = {"disc.cue", "disc.toc", "disc.iso", "disc.chd"};
enum { IMAGE_NAMES = sizeof(image_names) / sizeof(image_names[0]) };
static char const *const companion_names[] = {"a.bin", "b.bin", "c.wav", "d.flac", "e.bin"};
enum { COMPANIONS = sizeof(companion_names) / sizeof(companion_names[0]) };

// Bounds on the reading, so that a table of 99 long tracks stays quick.
enum { TRACKS_READ = 8, SECTORS_PER_TRACK = 3 };

// Keeps the reads from being optimised away.
volatile uint32_t disc_fuzz_sum;

static void read_sector(system_media *media, uint32_t sector)
{
	media->seek(media, sector);
	uint32_t sum = 0;
	for (uint32_t offset = 0; offset < CD_RAW_SECTOR; offset++) {
		sum += media->read(media, offset);
	}
	if (media->read_subcodes) {
		for (uint32_t offset = 0; offset < CD_SUBCODE_BYTES; offset++) {
			sum += media->read_subcodes(media, offset);
		}
	}
	disc_fuzz_sum = disc_fuzz_sum + sum;
}

static void disc_read(void *arg)
{
	system_media *media = &((fuzz_media_run *)arg)->media;
	if (media->type != MEDIA_CDROM || !media->seek || !media->read) {
		return;
	}
	for (uint32_t i = 0; i < media->num_tracks; i++) {
		if (i >= TRACKS_READ && i + 1 < media->num_tracks) {
			continue;
		}
		track_info const *t = media->tracks + i;
		uint32_t sectors[SECTORS_PER_TRACK] = {t->start, t->index1, t->end ? t->end - 1 : 0};
		for (uint32_t s : sectors) {
			read_sector(media, s);
		}
	}
	// Past the last track.
	read_sector(media, media->num_tracks ? media->tracks[media->num_tracks - 1].end : 0);
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	fuzz_input in = fuzz_split_mode(data, size);
	uint32_t kind = in.mode % IMAGE_NAMES;
	fuzz_input parts[1 + COMPANIONS];
	int count = kind < 2 ? fuzz_split_parts(in, parts, 1 + COMPANIONS) : 1;
	if (kind >= 2) {
		parts[0] = in;
	}
	for (int i = 1; i < count; i++) {
		free(fuzz_write_file(companion_names[i - 1], parts[i].data, parts[i].size));
	}
	fuzz_media_run run = {};
	run.path = fuzz_write_file(image_names[kind], parts[0].data, parts[0].size);
	if (fuzz_guarded(fuzz_media_load, &run) && run.size) {
		fuzz_guarded(disc_read, &run);
	}
	media_release(&run.media);
	free((void *)run.path);
	fuzz_clear_temp_dir();
	return 0;
}
