// A compact FLAC decoder for CD-audio tracks behind a CUE sheet, the media
// player and the frames of compressed disc images: metadata, frames decoded
// one at a time on demand, 16-bit sample frames, seeking. Component: flac.
#pragma once
#include <cstdint>

struct vfs_file;
struct flac_file;

// One channel's samples of the current frame.
struct flac_subframe {
	uint32_t capacity;          // samples `samples` holds
	int32_t *samples;
};

// A SEEKTABLE entry. Placeholder points (sample number all ones) are never
// chosen because no target lies above them.
struct flac_seekpoint {
	uint64_t sample_number;     // first sample of the frame the point names
	uint64_t offset;            // bytes from the first frame to that frame
	uint16_t samples;           // samples in that frame
};

// What a headerless run of frames cannot say for itself: the values a frame
// header refers to with its "as in STREAMINFO" codes.
struct flac_stream_info {
	uint64_t total_samples;     // 0 when unknown
	uint32_t sample_rate;
	uint32_t block_size;        // of a fixed-blocksize stream; places its frames
	uint8_t  channels;
	uint8_t  bits_per_sample;   // 4..32
};

typedef uint8_t  (*flac_read_byte_fn)(flac_file *file);
typedef void     (*flac_seek_fn)(flac_file *file, int64_t offset, bool relative);
typedef uint32_t (*flac_tell_fn)(flac_file *file);

// One open stream, allocated zeroed by its constructor. The decoder does not
// own its source: the caller keeps the buffer or the vfs_file open until
// flac_file_free and closes it afterwards.
struct flac_file {
	uint64_t           total_samples;      // STREAMINFO total samples (0 = unknown)
	uint64_t           frame_start;        // number of the first sample of the current frame
	void const        *source;             // the memory buffer or the vfs_file
	flac_read_byte_fn  read_byte_fn;       // next byte of the source; 0 and `ended` past its end
	flac_seek_fn       seek;               // absolute or relative; clears `ended`
	flac_tell_fn       tell;
	flac_subframe     *subframes;          // one per channel of the widest frame so far
	flac_seekpoint    *seekpoints;
	uint32_t           num_seekpoints;
	uint32_t           read_pos;           // memory source: next byte
	uint32_t           data_size;          // memory source: its size
	uint32_t           first_frame_offset; // offset of the first frame, after the metadata
	uint32_t           frame_pos;          // next sample within the current frame
	uint32_t           stream_rate;        // STREAMINFO sample rate
	uint32_t           frame_rate;         // sample rate of the current frame
	uint32_t           block_size;         // samples per channel of the current frame (0 before the first)
	uint32_t           stream_block_size;  // STREAMINFO largest block size: frame n of a fixed-blocksize
	                                       // stream starts at n x this, the short last frame included
	uint8_t            stream_bits;        // STREAMINFO bits per sample
	uint8_t            frame_bits;         // bits per sample of the current frame
	uint8_t            stream_channels;    // STREAMINFO channel count
	uint8_t            frame_channels;     // channels of the current frame
	uint8_t            channel_assignment; // 0 independent, 1 left/side, 2 right/side, 3 mid/side
	uint8_t            subframes_allocated;// entries in `subframes`
	uint8_t            bit_buffer;         // byte being consumed bit by bit
	uint8_t            bits_left;          // unread bits of bit_buffer
	uint8_t            ended;              // a read went past the end of the source
};

// A stream in memory starting with "fLaC"; null when the head is not FLAC or
// its metadata is cut short (with a warning that names the file `name`, the
// stream's path; null for a stream that has none).
flac_file *flac_file_from_buffer(uint8_t const *data, uint32_t size, char const *name = nullptr);
// The same for an open file, read from its current position.
flac_file *flac_file_from_file(vfs_file *file, char const *name = nullptr);
// Frames with no stream head in front of them (as a compressed disc image
// stores them), decoded as if behind a STREAMINFO holding `info`. The first
// frame starts at data[0]. Null when `info` is not usable.
flac_file *flac_file_from_frames(uint8_t const *data, uint32_t size, flac_stream_info const *info);
void       flac_file_free(flac_file *file);

// 1 with one sample frame in out[0..want-1] (16-bit whatever the stream's
// sample size; left then right for stereo streams, a mono stream repeated),
// or 0 at the end of the stream or on a frame that cannot be decoded.
int        flac_get_sample(flac_file *file, int16_t *out, uint8_t want);
// Positions the stream so that the next flac_get_sample returns sample
// `target`; past the end, the next call returns 0.
void       flac_seek(flac_file *file, uint64_t target);
// The sample the next flac_get_sample returns: what flac_seek takes to come
// back here.
uint64_t   flac_next_sample(flac_file const *file);
// Up to `frames` sample frames of `want` interleaved values; the number read.
uint32_t   flac_read_samples(flac_file *file, int16_t *out, uint32_t frames, uint8_t want);
// Bytes of the source the decoder has taken so far (a part-read byte counts),
// so a caller can find what follows the frames.
uint32_t   flac_bytes_consumed(flac_file *file);
