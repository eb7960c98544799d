// RIFF WAVE header writing, finishing and reading. The header record mirrors
// the file's little-endian layout, which is the host's byte order.
// Component: wave.
#include "sound/wave.h"

#include <cstring>

#include "core/util.h"
#include "core/vfs_file.h"

enum {
	WAVE_HEAD_SIZE        = 44,   // RIFF head, 16-byte "fmt " chunk and the data chunk head
	WAVE_READ_HEAD        = 36,   // RIFF head and the fixed part of the "fmt " chunk
	WAVE_CHUNK_HEAD       = 8,    // id and 32-bit size
	WAVE_EXT_SUBFORMAT    = 44,   // file offset of an extensible format's sub-format
	WAVE_EXT_FORMAT_SIZE  = 40,   // "fmt " size that holds the sub-format
};

bool wave_init(FILE *f, uint32_t sample_rate, uint16_t bits_per_sample, uint16_t num_channels)
{
	wave_header h;
	memset(&h, 0, sizeof(h));
	memcpy(h.id, "RIFF", 4);
	memcpy(h.format, "WAVE", 4);
	memcpy(h.format_id, "fmt ", 4);
	h.format_size     = 16;
	h.audio_format    = WAVE_FORMAT_PCM;
	h.num_channels    = num_channels;
	h.sample_rate     = sample_rate;
	h.byte_rate       = sample_rate * (bits_per_sample / 8) * num_channels;
	h.block_align     = num_channels * (bits_per_sample / 8);
	h.bits_per_sample = bits_per_sample;
	memcpy(h.data_id, "data", 4);
	return fwrite(&h, 1, WAVE_HEAD_SIZE, f) == WAVE_HEAD_SIZE;
}

static bool wave_patch_32(FILE *f, long offset, uint32_t value)
{
	uint8_t bytes[4];
	write_le_32(bytes, value);
	return fseek(f, offset, SEEK_SET) == 0 && fwrite(bytes, 1, 4, f) == 4;
}

bool wave_finalize(FILE *f)
{
	long length = ftell(f);
	bool ok     = length >= WAVE_HEAD_SIZE && wave_patch_32(f, 4, uint32_t(length - 8))
	           && wave_patch_32(f, 40, uint32_t(length - WAVE_HEAD_SIZE));
	// Buffered header bytes only reach the file here, so the close counts too.
	if (fclose(f) != 0) {
		ok = false;
	}
	return ok;
}

// Only 16-bit PCM is played; anything else would come out as noise. An
// extensible header counts as PCM when its sub-format GUID starts with the
// PCM tag.
static bool wave_is_pcm16(vfs_file *f, wave_header const *h)
{
	if (h->bits_per_sample != 16) {
		return false;
	}
	if (h->audio_format == WAVE_FORMAT_PCM) {
		return true;
	}
	if (h->audio_format != WAVE_FORMAT_EXTENSIBLE || h->format_size < WAVE_EXT_FORMAT_SIZE) {
		return false;
	}
	uint8_t tag[2];
	return vfs_fseek(f, WAVE_EXT_SUBFORMAT, SEEK_SET) == 0 && vfs_fread(tag, 1, 2, f) == 2
	    && read_le_16(tag) == WAVE_FORMAT_PCM;
}

bool wave_read_header(vfs_file *f, wave_header *header)
{
	if (vfs_fread(header, 1, WAVE_READ_HEAD, f) != WAVE_READ_HEAD) {
		return false;
	}
	if (memcmp(header->id, "RIFF", 4) || memcmp(header->format, "WAVE", 4) || header->size <= 43
	    || memcmp(header->format_id, "fmt ", 4) || header->format_size < 16) {
		return false;
	}
	if (!wave_is_pcm16(f, header)) {
		warning("WAVE file holds %u-bit samples in format 0x%X; only 16-bit PCM can be played\n",
		        header->bits_per_sample, header->audio_format);
		return false;
	}
	if (!header->num_channels || !header->sample_rate) {
		warning("WAVE file has %u channels at %u Hz; it cannot be played\n", header->num_channels,
		        header->sample_rate);
		return false;
	}
	// RIFF pads every chunk to an even length; the pad byte is not counted in
	// the chunk's size.
	int64_t next = 20 + int64_t(header->format_size) + (header->format_size & 1);
	for (;;) {
		if (vfs_fseek(f, next, SEEK_SET) != 0) {
			return false;
		}
		uint8_t chunk[WAVE_CHUNK_HEAD];
		if (vfs_fread(chunk, 1, WAVE_CHUNK_HEAD, f) != WAVE_CHUNK_HEAD) {
			return false;
		}
		memcpy(header->data_id, chunk, 4);
		header->data_size = read_le_32(chunk + 4);
		if (!memcmp(chunk, "data", 4)) {
			header->data_offset = uint64_t(next + WAVE_CHUNK_HEAD);
			return true;
		}
		next += WAVE_CHUNK_HEAD + int64_t(header->data_size) + (header->data_size & 1);
	}
}
