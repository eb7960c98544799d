// The FLAC decoder: sources, the bit reader, the metadata, frame headers,
// the four subframe kinds with their Rice-coded residuals, stereo
// decorrelation, scaling to 16 bits and seeking. Component: flac.
//
// The input is outside data. Every read past the end of the source yields
// zero bits and sets `ended`, and every loop that reads bits stops on it, so a
// truncated stream ends instead of spinning; sizes taken from a frame (orders,
// partition counts, wasted bits) are checked before anything is written.
// Frame CRCs are read and not verified.
#include "sound/flac.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util.h"
#include "core/vfs_file.h"

enum {
	FLAC_SYNC            = 0x3FFE,    // 14 bits at the start of every frame
	FLAC_MAX_CHANNELS    = 8,
	FLAC_SEEKPOINT_BYTES = 18,
	FLAC_STREAMINFO      = 0,
	FLAC_SEEKTABLE       = 3,
	FLAC_OUT_BITS        = 16,
	FLAC_MAX_WIDTH       = 32,        // widest sample the 32-bit buffers hold
};

// Channel assignments of a frame.
enum {
	FLAC_INDEPENDENT = 0,
	FLAC_LEFT_SIDE   = 1,
	FLAC_RIGHT_SIDE  = 2,
	FLAC_MID_SIDE    = 3,
};

// ---- sources ------------------------------------------------------------------

static uint8_t mem_read_byte(flac_file *file)
{
	if (file->read_pos >= file->data_size) {
		file->ended = 1;
		return 0;
	}
	return static_cast<uint8_t const *>(file->source)[file->read_pos++];
}

// Positions past the end are held at the end: the next read reports it.
static void mem_seek(flac_file *file, int64_t offset, bool relative)
{
	int64_t pos = relative ? int64_t(file->read_pos) + offset : offset;
	if (pos < 0) {
		pos = 0;
	}
	if (pos > int64_t(file->data_size)) {
		pos = file->data_size;
	}
	file->read_pos = uint32_t(pos);
	file->ended    = 0;
}

static uint32_t mem_tell(flac_file *file)
{
	return file->read_pos;
}

static vfs_file *file_of(flac_file *file)
{
	return static_cast<vfs_file *>(const_cast<void *>(file->source));
}

static uint8_t file_read_byte(flac_file *file)
{
	int c = vfs_fgetc(file_of(file));
	if (c < 0) {
		file->ended = 1;
		return 0;
	}
	return uint8_t(c);
}

// A refused seek (past a memory copy's end) leaves the file at its end, so
// the next read reports it.
static void file_seek(flac_file *file, int64_t offset, bool relative)
{
	if (vfs_fseek(file_of(file), offset, relative ? SEEK_CUR : SEEK_SET) != 0) {
		vfs_fseek(file_of(file), 0, SEEK_END);
	}
	file->ended = 0;
}

static uint32_t file_tell(flac_file *file)
{
	int64_t pos = vfs_ftell(file_of(file));
	return pos < 0 ? 0 : uint32_t(pos);
}

// ---- bits -----------------------------------------------------------------------

static uint32_t read_bit(flac_file *file)
{
	if (!file->bits_left) {
		file->bit_buffer = file->read_byte_fn(file);
		file->bits_left  = 8;
	}
	file->bits_left--;
	return (file->bit_buffer >> file->bits_left) & 1;
}

// Most significant first; count <= 64.
static uint64_t read_bits(flac_file *file, unsigned count)
{
	uint64_t value = 0;
	while (count) {
		if (!file->bits_left) {
			file->bit_buffer = file->read_byte_fn(file);
			file->bits_left  = 8;
		}
		unsigned take = count < file->bits_left ? count : file->bits_left;
		unsigned rest = file->bits_left - take;
		value = (value << take) | ((file->bit_buffer >> rest) & ((1u << take) - 1));
		file->bits_left = uint8_t(rest);
		count -= take;
	}
	return value;
}

// A `width`-bit two's-complement value, 1 <= width <= 64.
static int64_t read_signed(flac_file *file, unsigned width)
{
	uint64_t raw = read_bits(file, width) << (64 - width);
	return int64_t(raw) >> (64 - width);
}

// Zero bits before the next 1 bit (the 1 is consumed); stops at the end of
// the source, where every bit reads as 0.
static uint64_t read_unary(flac_file *file)
{
	uint64_t zeros = 0;
	while (!read_bit(file)) {
		if (file->ended) {
			return zeros;
		}
		zeros++;
	}
	return zeros;
}

// ---- metadata ---------------------------------------------------------------------

static uint32_t source_size(flac_file *file)
{
	if (file->read_byte_fn == mem_read_byte) {
		return file->data_size;
	}
	int64_t size = vfs_file_size(file_of(file));
	return size < 0 ? 0 : size > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(size);
}

static bool parse_header(flac_file *file, char const *name)
{
	uint8_t magic[4];
	for (int i = 0; i < 4; i++) {
		magic[i] = file->read_byte_fn(file);
	}
	if (memcmp(magic, "fLaC", 4) != 0) {
		return false;
	}
	uint32_t size = source_size(file);
	for (;;) {
		uint8_t  head   = file->read_byte_fn(file);
		uint32_t length = uint32_t(read_bits(file, 24));
		uint32_t start  = file->tell(file);
		if (file->ended || start > size || length > size - start) {
			warning("%s%sFLAC metadata runs past the end of the file\n", name ? name : "", name ? ": " : "");
			return false;
		}
		uint8_t type = head & 0x7F;
		if (type == FLAC_STREAMINFO) {
			read_bits(file, 16);
			file->stream_block_size = uint32_t(read_bits(file, 16));
			read_bits(file, 48);
			file->stream_rate     = uint32_t(read_bits(file, 20));
			file->stream_channels = uint8_t(read_bits(file, 3) + 1);
			file->stream_bits     = uint8_t(read_bits(file, 5) + 1);
			file->total_samples   = read_bits(file, 36);
		} else if (type == FLAC_SEEKTABLE && !file->seekpoints) {
			// The length was checked against the source, so the table is
			// never larger than the file.
			uint32_t count   = length / FLAC_SEEKPOINT_BYTES;
			file->seekpoints = static_cast<flac_seekpoint *>(calloc(count ? count : 1, sizeof(flac_seekpoint)));
			if (!file->seekpoints) {
				return false;
			}
			file->num_seekpoints = count;
			for (uint32_t i = 0; i < count; i++) {
				file->seekpoints[i].sample_number = read_bits(file, 64);
				file->seekpoints[i].offset        = read_bits(file, 64);
				file->seekpoints[i].samples       = uint16_t(read_bits(file, 16));
			}
		}
		// Every block ends where its length says, whatever was read of it.
		file->seek(file, int64_t(start) + length, false);
		file->bits_left = 0;
		if (head & 0x80) {
			break;
		}
	}
	file->first_frame_offset = file->tell(file);
	return true;
}

// ---- frames --------------------------------------------------------------------------

static uint32_t const rate_table[12] = {
	0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000,
};
static uint8_t const size_table[8] = {0, 8, 12, 12, 16, 20, 24, 32};

static bool parse_frame_header(flac_file *file)
{
	file->bits_left = 0;
	uint32_t sync = uint32_t(read_bits(file, 14));
	if (file->ended) {
		return false;   // the end of the stream, not a damaged frame
	}
	if (sync != FLAC_SYNC) {
		warning("Invalid sync FLAC sync pattern: %X\n", sync);
		return false;
	}
	read_bit(file);
	uint32_t variable     = read_bit(file);
	uint32_t size_code    = uint32_t(read_bits(file, 4));
	uint32_t rate_code    = uint32_t(read_bits(file, 4));
	uint32_t channel_code = uint32_t(read_bits(file, 4));
	uint32_t bits_code    = uint32_t(read_bits(file, 3));
	read_bit(file);
	if (channel_code > 10) {
		warning("Reserved FLAC channel assignment %u\n", channel_code);
		return false;
	}
	if (channel_code > 7) {
		file->frame_channels     = 2;
		file->channel_assignment = uint8_t((channel_code & 7) + 1);
	} else {
		file->frame_channels     = uint8_t(channel_code + 1);
		file->channel_assignment = FLAC_INDEPENDENT;
	}
	file->frame_bits = bits_code ? size_table[bits_code] : file->stream_bits;

	// The coded number: UTF-8 style, up to 36 bits in 7 bytes.
	uint64_t number = file->read_byte_fn(file);
	if (number >= 0xC0) {
		unsigned extra = 1;
		while (extra < 6 && (number & (0x40 >> extra))) {
			extra++;
		}
		number &= 0x3F >> extra;
		for (unsigned i = 0; i < extra; i++) {
			number = (number << 6) | (file->read_byte_fn(file) & 0x3F);
		}
	} else if (number >= 0x80) {
		number &= 0x3F;
	}

	if (size_code == 0) {
		warning("Detected reserved block size 0\n");
		return false;
	} else if (size_code == 1) {
		file->block_size = 192;
	} else if (size_code <= 5) {
		file->block_size = 576u << (size_code - 2);
	} else if (size_code == 6) {
		file->block_size = file->read_byte_fn(file) + 1u;
	} else if (size_code == 7) {
		file->block_size = uint32_t(read_bits(file, 16)) + 1;
	} else {
		file->block_size = 256u << (size_code - 8);
	}

	if (rate_code == 0) {
		file->frame_rate = file->stream_rate;
	} else if (rate_code < 12) {
		file->frame_rate = rate_table[rate_code];
	} else if (rate_code == 12) {
		file->frame_rate = file->read_byte_fn(file) * 1000u;
	} else if (rate_code == 13) {
		file->frame_rate = uint32_t(read_bits(file, 16));
	} else if (rate_code == 14) {
		file->frame_rate = uint32_t(read_bits(file, 16)) * 10;
	} else {
		warning("Invalid frame header sample rate\n");
		file->frame_rate = file->stream_rate;
	}
	file->read_byte_fn(file);   // CRC-8

	if (variable) {
		file->frame_start = number;
	} else {
		uint32_t stride = file->stream_block_size ? file->stream_block_size : file->block_size;
		file->frame_start = uint64_t(uint32_t(number)) * stride;
	}
	if (!file->frame_bits) {
		warning("FLAC frame has no sample size\n");
		return false;
	}
	return !file->ended;
}

static bool grow_buffers(flac_file *file)
{
	if (file->subframes_allocated < file->frame_channels) {
		flac_subframe *grown = static_cast<flac_subframe *>(
			realloc(file->subframes, file->frame_channels * sizeof(flac_subframe)));
		if (!grown) {
			return false;
		}
		memset(grown + file->subframes_allocated, 0,
		       (file->frame_channels - file->subframes_allocated) * sizeof(flac_subframe));
		file->subframes           = grown;
		file->subframes_allocated = file->frame_channels;
	}
	for (unsigned i = 0; i < file->frame_channels; i++) {
		flac_subframe *sub = file->subframes + i;
		if (sub->capacity < file->block_size) {
			int32_t *grown = static_cast<int32_t *>(realloc(sub->samples, file->block_size * sizeof(int32_t)));
			if (!grown) {
				return false;
			}
			sub->samples  = grown;
			sub->capacity = file->block_size;
		}
	}
	return true;
}

// Residual of an order-`order` predictor, added to the prediction sample by
// sample (a prediction uses the samples already complete). `order` <=
// block_size is checked by the caller.
static bool decode_residuals(flac_file *file, int32_t *samples, int32_t const *coefficients,
                             unsigned order, unsigned shift)
{
	uint32_t method = uint32_t(read_bits(file, 2));
	if (method > 1) {
		warning("Reserved FLAC residual coding method %u\n", method);
		return false;
	}
	unsigned param_bits = method ? 5 : 4;
	uint32_t escape     = method ? 31 : 15;
	unsigned part_order = unsigned(read_bits(file, 4));
	uint32_t parts      = 1u << part_order;
	uint32_t part_size  = file->block_size >> part_order;
	// The partitions must tile the block exactly, the first one after the
	// warm-up samples.
	if (part_size << part_order != file->block_size || part_size < order) {
		warning("FLAC partition order %u does not fit a block of %u\n", part_order, file->block_size);
		return false;
	}
	uint32_t i = order;
	for (uint32_t part = 0; part < parts; part++) {
		uint32_t k     = uint32_t(read_bits(file, param_bits));
		uint32_t end   = (part + 1) * part_size;
		uint32_t raw   = k == escape ? uint32_t(read_bits(file, 5)) : 0;
		for (; i < end; i++) {
			int64_t residual;
			if (k == escape) {
				residual = raw ? read_signed(file, raw) : 0;
			} else {
				uint64_t v = (read_unary(file) << k) | read_bits(file, k);
				residual   = (v & 1) ? -int64_t(v >> 1) - 1 : int64_t(v >> 1);
			}
			int64_t prediction = 0;
			for (unsigned j = 0; j < order; j++) {
				prediction += int64_t(coefficients[j]) * samples[i - 1 - j];
			}
			prediction >>= shift;
			// Wrapping: a damaged residual gives a wrong sample, never an overflow.
			samples[i] = int32_t(uint32_t(uint64_t(prediction) + uint64_t(residual)));
			if (file->ended) {
				return false;
			}
		}
	}
	return !file->ended;
}

static int32_t const fixed_coefficients[5][4] = {
	{0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1},
};

static bool decode_subframe(flac_file *file, unsigned channel)
{
	int32_t *samples = file->subframes[channel].samples;
	uint32_t count   = file->block_size;
	// The side channel carries one bit more: channel 0 of right/side, channel 1
	// of left/side and mid/side.
	bool     side    = channel == 0 ? file->channel_assignment == FLAC_RIGHT_SIDE
	                                : file->channel_assignment == FLAC_LEFT_SIDE
	                                  || file->channel_assignment == FLAC_MID_SIDE;
	unsigned full    = file->frame_bits + (side ? 1 : 0);

	if (read_bit(file)) {
		warning("FLAC subframe padding bit is set\n");
		return false;
	}
	unsigned type   = unsigned(read_bits(file, 6));
	unsigned wasted = 0;
	if (read_bit(file)) {
		wasted = 1;
		while (!read_bit(file)) {
			if (file->ended || ++wasted >= full) {
				warning("FLAC wasted-bits count does not fit the sample size\n");
				return false;
			}
		}
	}
	unsigned width = full - wasted;
	if (width > FLAC_MAX_WIDTH) {
		warning("FLAC samples of %u bits are not supported\n", width);
		return false;
	}

	if (type == 0) {
		int32_t value = int32_t(read_signed(file, width));
		for (uint32_t i = 0; i < count; i++) {
			samples[i] = value;
		}
	} else if (type == 1) {
		for (uint32_t i = 0; i < count && !file->ended; i++) {
			samples[i] = int32_t(read_signed(file, width));
		}
	} else if ((type & 0x28) == 0x08 && (type & 7) <= 4) {
		unsigned order = type & 7;
		if (order > count) {
			warning("FLAC predictor order %u exceeds the block of %u\n", order, count);
			return false;
		}
		for (unsigned i = 0; i < order; i++) {
			samples[i] = int32_t(read_signed(file, width));
		}
		if (!decode_residuals(file, samples, fixed_coefficients[order], order, 0)) {
			return false;
		}
	} else if (type & 0x20) {
		unsigned order = (type & 31) + 1;
		if (order > count) {
			warning("FLAC predictor order %u exceeds the block of %u\n", order, count);
			return false;
		}
		for (unsigned i = 0; i < order; i++) {
			samples[i] = int32_t(read_signed(file, width));
		}
		unsigned precision = unsigned(read_bits(file, 4)) + 1;
		unsigned shift     = unsigned(read_bits(file, 5));
		int32_t  coefficients[32];
		for (unsigned i = 0; i < order; i++) {
			coefficients[i] = int32_t(read_signed(file, precision));
		}
		if (!decode_residuals(file, samples, coefficients, order, shift)) {
			return false;
		}
	} else {
		warning("Invalid subframe type %X\n", type);
		return false;
	}
	if (file->ended) {
		return false;
	}
	if (wasted) {
		for (uint32_t i = 0; i < count; i++) {
			samples[i] = int32_t(uint32_t(samples[i]) << wasted);
		}
	}
	return true;
}

static bool decode_frame(flac_file *file)
{
	if (!grow_buffers(file)) {
		return false;
	}
	for (unsigned channel = 0; channel < file->frame_channels; channel++) {
		if (!decode_subframe(file, channel)) {
			return false;
		}
	}
	file->bits_left = 0;
	file->read_byte_fn(file);   // CRC-16
	file->read_byte_fn(file);
	file->frame_pos = 0;
	return !file->ended;
}

// A frame that failed leaves nothing to hand out: the next call tries what
// follows it, which at the end of the source is the end again.
static bool next_frame(flac_file *file)
{
	if (parse_frame_header(file) && decode_frame(file)) {
		return true;
	}
	// Nothing of it is handed out or sought into: its samples may be partly
	// written and its block size need not match the buffers.
	file->block_size = 0;
	file->frame_pos  = 0;
	return false;
}

// ---- construction -----------------------------------------------------------------

static flac_file *new_memory_file(uint8_t const *data, uint32_t size)
{
	flac_file *file = static_cast<flac_file *>(calloc(1, sizeof(flac_file)));
	if (!file) {
		return nullptr;
	}
	file->source       = data;
	file->data_size    = data ? size : 0;
	file->read_byte_fn = mem_read_byte;
	file->seek         = mem_seek;
	file->tell         = mem_tell;
	return file;
}

flac_file *flac_file_from_buffer(uint8_t const *data, uint32_t size, char const *name)
{
	flac_file *file = new_memory_file(data, size);
	if (file && !parse_header(file, name)) {
		flac_file_free(file);
		return nullptr;
	}
	return file;
}

flac_file *flac_file_from_file(vfs_file *source, char const *name)
{
	if (!source) {
		return nullptr;
	}
	flac_file *file = static_cast<flac_file *>(calloc(1, sizeof(flac_file)));
	if (!file) {
		return nullptr;
	}
	file->source       = source;
	file->read_byte_fn = file_read_byte;
	file->seek         = file_seek;
	file->tell         = file_tell;
	if (!parse_header(file, name)) {
		flac_file_free(file);
		return nullptr;
	}
	return file;
}

flac_file *flac_file_from_frames(uint8_t const *data, uint32_t size, flac_stream_info const *info)
{
	if (!info || info->channels < 1 || info->channels > FLAC_MAX_CHANNELS || info->bits_per_sample < 4
	    || info->bits_per_sample > FLAC_MAX_WIDTH || info->block_size > 65536) {
		return nullptr;
	}
	flac_file *file = new_memory_file(data, size);
	if (file) {
		file->total_samples     = info->total_samples;
		file->stream_rate       = info->sample_rate;
		file->stream_block_size = info->block_size;
		file->stream_channels   = info->channels;
		file->stream_bits       = info->bits_per_sample;
	}
	return file;
}

void flac_file_free(flac_file *file)
{
	if (!file) {
		return;
	}
	for (unsigned i = 0; i < file->subframes_allocated; i++) {
		free(file->subframes[i].samples);
	}
	free(file->subframes);
	free(file->seekpoints);
	free(file);
}

// ---- delivery -------------------------------------------------------------------------

// Streams of other sample sizes play at full scale: wider samples drop their
// low bits, narrower ones gain zero bits below.
static int16_t to_16(int32_t value, unsigned bits)
{
	if (bits > FLAC_OUT_BITS) {
		return int16_t(value >> (bits - FLAC_OUT_BITS));
	}
	return int16_t(uint32_t(value) << (FLAC_OUT_BITS - bits));
}

int flac_get_sample(flac_file *file, int16_t *out, uint8_t want)
{
	if (file->frame_pos >= file->block_size && !next_frame(file)) {
		return 0;
	}
	if (!want) {
		file->frame_pos++;
		return 1;
	}
	uint32_t pos  = file->frame_pos;
	unsigned bits = file->frame_bits;
	int64_t  x0   = file->subframes[0].samples[pos];
	int64_t  x1   = file->frame_channels > 1 ? file->subframes[1].samples[pos] : 0;
	int64_t  left = x0, right = x1;
	unsigned done;
	if (want >= 2 && file->frame_channels == 1) {
		out[0] = out[1] = to_16(int32_t(x0), bits);
		done = 2;
	} else if (file->channel_assignment == FLAC_INDEPENDENT) {
		done = want < file->frame_channels ? want : file->frame_channels;
		for (unsigned i = 0; i < done; i++) {
			out[i] = to_16(file->subframes[i].samples[pos], bits);
		}
	} else {
		if (file->channel_assignment == FLAC_LEFT_SIDE) {
			right = x0 - x1;
		} else if (file->channel_assignment == FLAC_RIGHT_SIDE) {
			left = x0 + x1;
		} else {
			int64_t mid = int64_t(uint64_t(x0) << 1) | (x1 & 1);
			left  = (mid + x1) >> 1;
			right = (mid - x1) >> 1;
		}
		out[0] = to_16(int32_t(left), bits);
		done   = 1;
		if (want >= 2) {
			out[1] = to_16(int32_t(right), bits);
			done   = 2;
		}
	}
	for (unsigned i = done; i < want; i++) {
		out[i] = 0;
	}
	file->frame_pos++;
	return 1;
}

uint32_t flac_read_samples(flac_file *file, int16_t *out, uint32_t frames, uint8_t want)
{
	uint32_t done = 0;
	while (done < frames && flac_get_sample(file, out + size_t(done) * want, want)) {
		done++;
	}
	return done;
}

uint32_t flac_bytes_consumed(flac_file *file)
{
	return file->tell(file);
}

// A frame used up (frame_pos == block_size) goes on with the next one, which
// starts right there; before the first frame both are 0.
uint64_t flac_next_sample(flac_file const *file)
{
	return file->frame_start + file->frame_pos;
}

void flac_seek(flac_file *file, uint64_t target)
{
	if (file->frame_start <= target && target - file->frame_start < file->block_size) {
		file->frame_pos = uint32_t(target - file->frame_start);
		return;
	}
	flac_seekpoint const *point = nullptr;
	for (uint32_t i = 0; i < file->num_seekpoints; i++) {
		flac_seekpoint const *p = file->seekpoints + i;
		if (p->sample_number <= target && (!point || p->sample_number > point->sample_number)) {
			point = p;
		}
	}
	bool from_start = !point;
	if (!point) {
		file->seek(file, file->first_frame_offset, false);
	} else if (!file->block_size || point->sample_number > file->frame_start || target < file->frame_start) {
		uint64_t offset = point->offset < UINT32_MAX ? point->offset : UINT32_MAX;
		file->seek(file, int64_t(file->first_frame_offset) + int64_t(offset), false);
	}
	// Otherwise the frame after the current one is no further than the point.
	// Without a current frame (none yet, or the last one failed) the position
	// says nothing, so the point is always taken then.
	file->bits_left = 0;
	for (;;) {
		if (!next_frame(file)) {
			return;
		}
		if (target < file->frame_start) {
			if (from_start) {
				file->frame_pos = 0;   // before the stream's first sample
				return;
			}
			// A seek point that lies past its own sample: read from the start.
			file->seek(file, file->first_frame_offset, false);
			file->bits_left = 0;
			from_start      = true;
		} else if (target - file->frame_start < file->block_size) {
			break;
		}
	}
	file->frame_pos = uint32_t(target - file->frame_start);
}
