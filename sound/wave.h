// RIFF WAVE files: the 44-byte PCM header written at the start of a log,
// patched with the sizes when the log ends, and read back to find a file's
// sample data. Component: wave.
#pragma once
#include <cstdint>
#include <cstdio>

struct vfs_file;

// The first 44 bytes are the file's header as a plain PCM writer lays it out;
// `data_offset` is the reader's result and is not part of any file. When
// reading, the data chunk's id and size hold the chunk that was found.
struct __attribute__((packed)) wave_header {
	char     id[4];              // "RIFF"
	uint32_t size;               // file length - 8
	char     format[4];          // "WAVE"
	char     format_id[4];       // "fmt "
	uint32_t format_size;        // 16 when written
	uint16_t audio_format;       // 1: PCM
	uint16_t num_channels;
	uint32_t sample_rate;
	uint32_t byte_rate;          // sample rate x bytes per sample x channels
	uint16_t block_align;        // channels x bytes per sample
	uint16_t bits_per_sample;
	char     data_id[4];         // "data"
	uint32_t data_size;          // file length - 44 when written
	uint64_t data_offset;        // reader only: file position of the first sample
};
static_assert(sizeof(wave_header) == 52, "wave_header is the 44-byte file header plus the data offset");

enum {
	WAVE_FORMAT_PCM        = 1,
	WAVE_FORMAT_EXTENSIBLE = 0xFFFE,
};

// Writes the 44-byte header at the current position; true when all of it was written.
bool wave_init(FILE *f, uint32_t sample_rate, uint16_t bits_per_sample, uint16_t num_channels);
// Patches both sizes from the current position (the file length) and closes
// the file in every case; true when both sizes were written.
bool wave_finalize(FILE *f);
// Reads and checks a file's header and finds its data chunk. True for a
// 16-bit PCM file whose data chunk was found, with the file positioned at the
// first sample; false for anything else, with a warning naming what a file
// that is plainly WAVE lacks (a sample format this system cannot play).
bool wave_read_header(vfs_file *f, wave_header *header);
