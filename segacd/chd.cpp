// The CHD v5 reader: header, metadata chain, the uncompressed map and the
// Huffman-coded compressed map, and hunk reads through the CD codecs (cdzl,
// cdlz, cdfl) with regeneration of the sync and ECC they strip. Component: chd.
#include "segacd/chd.h"

#include <cstdlib>
#include <cstring>
#include <lzma.h>
#include <zlib.h>

#include "core/load_guard.h"
#include "core/vfs_file.h"
#include "sound/flac.h"

// ---- limits -----------------------------------------------------------------------------

// No CD holds more than about 1.1 GB of frames (99 minutes of 2448-byte
// frames); a header claiming more is damaged, and refusing it keeps the map
// (12 bytes a hunk) small whatever the header says.
constexpr uint64_t CHD_MAX_LOGICAL_BYTES = uint64_t(2) << 30;
// A CD carries at most 99 track entries and a few others; a chain longer than
// this loops back on itself.
constexpr uint32_t CHD_MAX_METADATA_ENTRIES = 4096;

// ---- the open image -----------------------------------------------------------------------

// Map entry layouts, big-endian, one entry per hunk:
//   uncompressed image: 4 bytes, the hunk's file offset in units of hunk_bytes;
//     0 means a hunk of zeros (offset 0 holds the header, so no hunk lives there).
//   compressed image, after decoding: 12 bytes, the map type (below), the
//     stored length (24 bits), the offset (48 bits: a file offset, or a hunk
//     number for CHD_MAP_SELF) and the CRC-16 of the hunk's bytes.
enum {
	CHD_UNCOMPRESSED_ENTRY = 4,
	CHD_COMPRESSED_ENTRY   = 12,
	CHD_MAP_HEADER_BYTES   = 16,
	CHD_META_HEADER_BYTES  = 16,
};

// Map types. 0-3 name the header's compressors; the coded map also uses the
// run-length and relative forms, which decoding turns into SELF and PARENT.
enum {
	CHD_MAP_CODEC_3     = 3,
	CHD_MAP_NONE        = 4,   // stored as is
	CHD_MAP_SELF        = 5,   // same bytes as an earlier hunk
	CHD_MAP_PARENT      = 6,   // bytes of the parent image
	CHD_MAP_RLE_SMALL   = 7,   // the last type for this hunk and 2 + the next symbol more
	CHD_MAP_RLE_LARGE   = 8,   // the same for 18 + two symbols (high, low nibble) more
	CHD_MAP_SELF_0      = 9,   // SELF, the same hunk as the last SELF
	CHD_MAP_SELF_1      = 10,  // SELF, the hunk after the last SELF
	CHD_MAP_PARENT_SELF = 11,  // PARENT at this hunk's own position
	CHD_MAP_PARENT_0    = 12,  // PARENT, the same unit as the last PARENT
	CHD_MAP_PARENT_1    = 13,  // PARENT, one hunk after the last PARENT
	CHD_MAP_TYPES       = 16,  // symbols of the map's Huffman code
};

struct chd_file {
	chd_core_file *file;
	uint64_t       file_size;
	chd_header     header;
	uint8_t       *map;          // hunk_count entries in one of the layouts above
	uint8_t       *stored;       // one hunk's bytes as stored (compressed images)
	uint8_t       *work;         // a CD hunk's sector plane, then its subcode plane
	z_stream       inflater;
	lzma_stream    lzma;
	bool           compressed;
	bool           inflater_ready;
};

static uint32_t be16(uint8_t const *p) { return uint32_t(p[0]) << 8 | p[1]; }
static uint32_t be24(uint8_t const *p) { return uint32_t(p[0]) << 16 | be16(p + 1); }
static uint32_t be32(uint8_t const *p) { return uint32_t(p[0]) << 24 | be24(p + 1); }
static uint64_t be48(uint8_t const *p) { return uint64_t(be16(p)) << 32 | be32(p + 2); }
static uint64_t be64(uint8_t const *p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

static void put_be(uint8_t *p, uint64_t value, unsigned bytes)
{
	for (unsigned i = bytes; i-- > 0; value >>= 8) {
		p[i] = uint8_t(value);
	}
}

// CRC-16/CCITT (polynomial 0x1021, initial value 0xFFFF), which the map and
// every compressed hunk carry.
struct chd_crc_table {
	uint16_t entry[256];
};

static constexpr chd_crc_table make_crc_table()
{
	chd_crc_table table = {};
	for (unsigned i = 0; i < 256; i++) {
		uint16_t crc = uint16_t(i << 8);
		for (int bit = 0; bit < 8; bit++) {
			crc = uint16_t(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
		}
		table.entry[i] = crc;
	}
	return table;
}

static constexpr chd_crc_table crc_table = make_crc_table();

static uint16_t chd_crc16(uint8_t const *data, size_t size)
{
	uint16_t crc = 0xFFFF;
	for (size_t i = 0; i < size; i++) {
		crc = uint16_t(crc << 8 ^ crc_table.entry[(crc >> 8 ^ data[i]) & 0xFF]);
	}
	return crc;
}

static chd_error read_at(chd_core_file *file, uint64_t file_size, uint64_t offset, void *dest, size_t size)
{
	if (offset > file_size || size > file_size - offset || offset > uint64_t(INT64_MAX)) {
		return CHD_ERR_READ_ERROR;
	}
	if (file->fseek(file, int64_t(offset), SEEK_SET) != 0 || file->fread(dest, 1, size, file) != size) {
		return CHD_ERR_READ_ERROR;
	}
	return CHD_ERR_NONE;
}

// ---- the file adapter ---------------------------------------------------------------------

static uint64_t media_size(chd_core_file *file)
{
	int64_t size = vfs_file_size(file->argp);
	return size < 0 ? UINT64_MAX : uint64_t(size);
}

static size_t media_read(void *buffer, size_t size, size_t count, chd_core_file *file)
{
	return vfs_fread(buffer, size, count, file->argp);
}

static int media_close(chd_core_file *file)
{
	int result = vfs_fclose(file->argp);
	free(file);
	return result;
}

static int media_seek(chd_core_file *file, int64_t offset, int whence)
{
	return vfs_fseek(file->argp, offset, whence);
}

chd_core_file *chd_media_open(char const *path)
{
	vfs_file *file = vfs_fopen(path, "rb");
	if (!file) {
		return nullptr;
	}
	chd_core_file *core = static_cast<chd_core_file *>(calloc(1, sizeof(chd_core_file)));
	if (!core) {
		vfs_fclose(file);
		return nullptr;
	}
	// The adapter closes the file, through chd_close once an image holds it:
	// the load guard closing it too after a failed load would close it twice.
	load_guard_forget(file);
	core->argp   = file;
	core->fsize  = media_size;
	core->fread  = media_read;
	core->fclose = media_close;
	core->fseek  = media_seek;
	return core;
}

// ---- header -----------------------------------------------------------------------------

chd_error chd_read_header_core_file(chd_core_file *file, chd_header *header)
{
	if (!file || !header) {
		return CHD_ERR_INVALID_PARAMETER;
	}
	memset(header, 0, sizeof(*header));
	uint8_t raw[CHD_HEADER_V5_SIZE] = {};
	if (file->fseek(file, 0, SEEK_SET) != 0) {
		return CHD_ERR_READ_ERROR;
	}
	size_t got = file->fread(raw, 1, sizeof(raw), file);
	if (got < 16 || memcmp(raw, "MComprHD", 8) != 0) {
		return CHD_ERR_INVALID_FILE;
	}
	header->length  = be32(raw + 8);
	header->version = be32(raw + 12);
	if (header->version != 5) {
		return CHD_ERR_UNSUPPORTED_VERSION;
	}
	if (got < sizeof(raw) || header->length != CHD_HEADER_V5_SIZE) {
		return CHD_ERR_INVALID_FILE;
	}
	for (int i = 0; i < 4; i++) {
		header->compressors[i] = be32(raw + 16 + 4 * i);
	}
	header->logical_bytes = be64(raw + 32);
	header->map_offset    = be64(raw + 40);
	header->meta_offset   = be64(raw + 48);
	header->hunk_bytes    = be32(raw + 56);
	header->unit_bytes    = be32(raw + 60);
	memcpy(header->raw_sha1, raw + 64, 20);
	memcpy(header->sha1, raw + 84, 20);
	memcpy(header->parent_sha1, raw + 104, 20);
	// Checked before anything sized by them is allocated.
	if (header->hunk_bytes == 0 || header->hunk_bytes > CHD_MAX_HUNK_BYTES || header->unit_bytes == 0
	    || header->hunk_bytes % header->unit_bytes != 0 || header->logical_bytes > CHD_MAX_LOGICAL_BYTES) {
		return CHD_ERR_INVALID_FILE;
	}
	header->hunk_count = uint32_t((header->logical_bytes + header->hunk_bytes - 1) / header->hunk_bytes);
	return CHD_ERR_NONE;
}

chd_header const *chd_get_header(chd_file const *chd)
{
	return chd ? &chd->header : nullptr;
}

// ---- the compressed map -----------------------------------------------------------------------

// Bits most significant first; reads past the end give zeros and are caught
// by comparing the position with the size afterwards.
struct chd_bits {
	uint8_t const *data;
	uint64_t       size_bits;
	uint64_t       pos;
};

static uint64_t bits_read(chd_bits *bits, unsigned count)
{
	uint64_t value = 0;
	for (unsigned i = 0; i < count; i++, bits->pos++) {
		unsigned bit = 0;
		if (bits->pos < bits->size_bits) {
			bit = bits->data[bits->pos >> 3] >> (7 - (bits->pos & 7)) & 1;
		}
		value = value << 1 | bit;
	}
	return value;
}

// The map's Huffman code: 16 symbols, codes of at most 8 bits, decoded
// through a table indexed by the next 8 bits.
enum { CHD_HUFF_MAX_BITS = 8, CHD_HUFF_LENGTH_FIELD = 4 };

struct chd_huffman {
	uint8_t symbol[1 << CHD_HUFF_MAX_BITS];
	uint8_t length[1 << CHD_HUFF_MAX_BITS];   // 0: no code starts with these bits
};

// The code lengths come first, 4 bits each, with 1 as an escape: 1 then 1 is
// a length of 1; 1 then L then n is L repeated n + 3 times. Codes are
// canonical with the longest ones numbered first.
static bool huffman_import(chd_huffman *huff, chd_bits *bits)
{
	uint8_t lengths[CHD_MAP_TYPES];
	unsigned count = 0;
	while (count < CHD_MAP_TYPES) {
		unsigned value = unsigned(bits_read(bits, CHD_HUFF_LENGTH_FIELD));
		if (value != 1) {
			lengths[count++] = uint8_t(value);
			continue;
		}
		value = unsigned(bits_read(bits, CHD_HUFF_LENGTH_FIELD));
		if (value == 1) {
			lengths[count++] = 1;
			continue;
		}
		unsigned repeat = unsigned(bits_read(bits, CHD_HUFF_LENGTH_FIELD)) + 3;
		if (repeat > CHD_MAP_TYPES - count) {
			return false;
		}
		while (repeat--) {
			lengths[count++] = uint8_t(value);
		}
	}
	unsigned per_length[CHD_HUFF_MAX_BITS + 1] = {};
	for (unsigned i = 0; i < CHD_MAP_TYPES; i++) {
		if (lengths[i] > CHD_HUFF_MAX_BITS) {
			return false;
		}
		per_length[lengths[i]]++;
	}
	uint32_t next_code[CHD_HUFF_MAX_BITS + 1] = {};
	uint32_t start = 0;
	for (unsigned len = CHD_HUFF_MAX_BITS; len > 0; len--) {
		next_code[len] = start;
		start = (start + per_length[len]) >> 1;
	}
	memset(huff->length, 0, sizeof(huff->length));
	for (unsigned i = 0; i < CHD_MAP_TYPES; i++) {
		unsigned len = lengths[i];
		if (!len) {
			continue;
		}
		uint32_t code = next_code[len]++;
		if (code >= (1u << len)) {
			return false;   // more codes of this length than the length allows
		}
		unsigned shift = CHD_HUFF_MAX_BITS - len;
		for (uint32_t slot = code << shift; slot < (code + 1) << shift; slot++) {
			huff->symbol[slot] = uint8_t(i);
			huff->length[slot] = uint8_t(len);
		}
	}
	return true;
}

static int huffman_decode(chd_huffman const *huff, chd_bits *bits)
{
	uint64_t saved = bits->pos;
	unsigned peek = unsigned(bits_read(bits, CHD_HUFF_MAX_BITS));
	if (!huff->length[peek]) {
		return -1;
	}
	bits->pos = saved + huff->length[peek];
	return huff->symbol[peek];
}

// The coded map: a 16-byte head (coded length, offset of the first stored
// hunk as 48 bits, CRC-16 of the decoded map, the bit widths of lengths,
// self references and parent references), then the Huffman code, one type
// symbol per hunk (with runs), and then per hunk the fields its type needs.
static chd_error load_compressed_map(chd_file *chd)
{
	chd_header const *h = &chd->header;
	uint8_t head[CHD_MAP_HEADER_BYTES];
	chd_error err = read_at(chd->file, chd->file_size, h->map_offset, head, sizeof(head));
	if (err) {
		return err;
	}
	uint32_t coded_bytes = be32(head);
	uint64_t offset      = be48(head + 4);
	uint16_t map_crc     = uint16_t(be16(head + 10));
	unsigned length_bits = head[12], self_bits = head[13], parent_bits = head[14];
	// A coded entry takes at most 8 + 48 + 16 bits, under the 12 bytes of a decoded one.
	if (length_bits > 24 || self_bits > 32 || parent_bits > 48
	    || coded_bytes > uint64_t(h->hunk_count) * CHD_COMPRESSED_ENTRY + 64) {
		return CHD_ERR_INVALID_DATA;
	}
	uint8_t *coded = static_cast<uint8_t *>(malloc(coded_bytes ? coded_bytes : 1));
	chd->map = static_cast<uint8_t *>(calloc(h->hunk_count ? h->hunk_count : 1, CHD_COMPRESSED_ENTRY));
	if (!coded || !chd->map) {
		free(coded);
		return CHD_ERR_OUT_OF_MEMORY;
	}
	err = read_at(chd->file, chd->file_size, h->map_offset + CHD_MAP_HEADER_BYTES, coded, coded_bytes);
	if (err) {
		free(coded);
		return err;
	}
	chd_bits bits = {coded, uint64_t(coded_bytes) * 8, 0};
	chd_huffman huff;
	if (!huffman_import(&huff, &bits)) {
		free(coded);
		return CHD_ERR_INVALID_DATA;
	}
	int last = 0;
	uint32_t repeat = 0;
	for (uint32_t hunk = 0; hunk < h->hunk_count; hunk++) {
		int type = last;
		if (repeat) {
			repeat--;
		} else {
			type = huffman_decode(&huff, &bits);
			if (type == CHD_MAP_RLE_SMALL || type == CHD_MAP_RLE_LARGE) {
				int a = huffman_decode(&huff, &bits);
				int b = type == CHD_MAP_RLE_LARGE ? huffman_decode(&huff, &bits) : 0;
				if (a < 0 || b < 0) {
					type = -1;
				} else {
					// This hunk takes the last type too, so a run is 3 + its count.
					repeat = type == CHD_MAP_RLE_SMALL ? 2 + a : 18 + (a << 4) + b;
					type = last;
				}
			}
			if (type < 0) {
				free(coded);
				return CHD_ERR_INVALID_DATA;
			}
			last = type;
		}
		chd->map[hunk * CHD_COMPRESSED_ENTRY] = uint8_t(type);
	}
	uint64_t last_self = 0, last_parent = 0;
	uint64_t const units_per_hunk = h->hunk_bytes / h->unit_bytes;
	for (uint32_t hunk = 0; hunk < h->hunk_count; hunk++) {
		uint8_t *entry = chd->map + hunk * CHD_COMPRESSED_ENTRY;
		uint64_t where = offset;
		uint32_t length = 0, crc = 0;
		switch (entry[0]) {
		case CHD_MAP_NONE:
			length = h->hunk_bytes;
			offset += length;
			crc = uint32_t(bits_read(&bits, 16));
			break;
		case CHD_MAP_SELF:
			where = last_self = bits_read(&bits, self_bits);
			break;
		case CHD_MAP_PARENT:
			where = last_parent = bits_read(&bits, parent_bits);
			break;
		case CHD_MAP_SELF_0:
		case CHD_MAP_SELF_1:
			last_self += entry[0] == CHD_MAP_SELF_1;
			where = last_self;
			entry[0] = CHD_MAP_SELF;
			break;
		case CHD_MAP_PARENT_SELF:
			where = last_parent = uint64_t(hunk) * units_per_hunk;
			entry[0] = CHD_MAP_PARENT;
			break;
		case CHD_MAP_PARENT_0:
		case CHD_MAP_PARENT_1:
			last_parent += entry[0] == CHD_MAP_PARENT_1 ? units_per_hunk : 0;
			where = last_parent;
			entry[0] = CHD_MAP_PARENT;
			break;
		default:
			if (entry[0] > CHD_MAP_CODEC_3) {
				free(coded);
				return CHD_ERR_INVALID_DATA;
			}
			length = uint32_t(bits_read(&bits, length_bits));
			offset += length;
			crc = uint32_t(bits_read(&bits, 16));
			break;
		}
		put_be(entry + 1, length, 3);
		put_be(entry + 4, where, 6);
		put_be(entry + 10, crc, 2);
	}
	bool overrun = bits.pos > bits.size_bits;
	free(coded);
	if (overrun || chd_crc16(chd->map, size_t(h->hunk_count) * CHD_COMPRESSED_ENTRY) != map_crc) {
		return CHD_ERR_INVALID_DATA;
	}
	return CHD_ERR_NONE;
}

static chd_error load_uncompressed_map(chd_file *chd)
{
	chd_header const *h = &chd->header;
	uint64_t size = uint64_t(h->hunk_count) * CHD_UNCOMPRESSED_ENTRY;
	if (h->map_offset > chd->file_size || size > chd->file_size - h->map_offset) {
		return CHD_ERR_READ_ERROR;
	}
	chd->map = static_cast<uint8_t *>(malloc(size ? size : 1));
	if (!chd->map) {
		return CHD_ERR_OUT_OF_MEMORY;
	}
	return read_at(chd->file, chd->file_size, h->map_offset, chd->map, size);
}

// ---- opening and closing -------------------------------------------------------------------

static bool codec_is_cd(uint32_t codec)
{
	return codec == CHD_CODEC_CDZL || codec == CHD_CODEC_CDLZ || codec == CHD_CODEC_CDFL;
}

chd_error chd_open_core_file(chd_core_file *file, int mode, chd_file *parent, chd_file **chd)
{
	if (!file) {
		return CHD_ERR_INVALID_PARAMETER;
	}
	if (chd) {
		*chd = nullptr;
	}
	if (!chd || mode != CHD_OPEN_READ || parent) {
		file->fclose(file);
		return CHD_ERR_INVALID_PARAMETER;
	}
	chd_file *c = static_cast<chd_file *>(calloc(1, sizeof(chd_file)));
	if (!c) {
		file->fclose(file);
		return CHD_ERR_OUT_OF_MEMORY;
	}
	c->file = file;
	c->lzma = LZMA_STREAM_INIT;
	c->file_size = file->fsize(file);
	chd_error err = chd_read_header_core_file(file, &c->header);
	chd_header const *h = &c->header;
	if (!err) {
		static uint8_t const no_parent[20] = {};
		if (memcmp(h->parent_sha1, no_parent, sizeof(no_parent)) != 0) {
			err = CHD_ERR_REQUIRES_PARENT;
		}
	}
	c->compressed = h->compressors[0] != 0;
	for (int i = 0; !err && c->compressed && i < 4; i++) {
		uint32_t codec = h->compressors[i];
		if (codec && !codec_is_cd(codec)) {
			err = CHD_ERR_UNSUPPORTED_CODEC;
		} else if (codec && h->hunk_bytes % CHD_CD_FRAME_BYTES != 0) {
			err = CHD_ERR_INVALID_FILE;
		}
	}
	if (!err) {
		err = c->compressed ? load_compressed_map(c) : load_uncompressed_map(c);
	}
	if (!err && c->compressed) {
		c->stored = static_cast<uint8_t *>(malloc(h->hunk_bytes));
		c->work   = static_cast<uint8_t *>(malloc(h->hunk_bytes));
		if (!c->stored || !c->work) {
			err = CHD_ERR_OUT_OF_MEMORY;
		}
	}
	if (err) {
		chd_close(c);
		return err;
	}
	*chd = c;
	return CHD_ERR_NONE;
}

void chd_close(chd_file *chd)
{
	if (!chd) {
		return;
	}
	if (chd->inflater_ready) {
		inflateEnd(&chd->inflater);
	}
	lzma_end(&chd->lzma);
	free(chd->map);
	free(chd->stored);
	free(chd->work);
	chd->file->fclose(chd->file);
	free(chd);
}

// ---- metadata -------------------------------------------------------------------------------

// Each entry: tag (4 bytes), flags (1), data length (3), offset of the next
// entry (8; 0 ends the chain), then the data.
chd_error chd_get_metadata(chd_file *chd, uint32_t tag, uint32_t index, void *output,
                           uint32_t output_length, uint32_t *result_length,
                           uint32_t *result_tag, uint8_t *result_flags)
{
	if (!chd) {
		return CHD_ERR_INVALID_PARAMETER;
	}
	uint64_t offset = chd->header.meta_offset;
	for (uint32_t visited = 0; offset; visited++) {
		if (visited == CHD_MAX_METADATA_ENTRIES) {
			return CHD_ERR_INVALID_DATA;
		}
		uint8_t head[CHD_META_HEADER_BYTES];
		chd_error err = read_at(chd->file, chd->file_size, offset, head, sizeof(head));
		if (err) {
			return err;
		}
		uint32_t length = be24(head + 5);
		if (be32(head) == tag && index-- == 0) {
			uint32_t copy = length < output_length ? length : output_length;
			if (copy) {
				if (!output) {
					return CHD_ERR_INVALID_PARAMETER;
				}
				err = read_at(chd->file, chd->file_size, offset + CHD_META_HEADER_BYTES, output, copy);
				if (err) {
					return err;
				}
			}
			if (result_length) {
				*result_length = length;
			}
			if (result_tag) {
				*result_tag = tag;
			}
			if (result_flags) {
				*result_flags = head[4];
			}
			return CHD_ERR_NONE;
		}
		offset = be64(head + 8);
	}
	return CHD_ERR_METADATA_NOT_FOUND;
}

// ---- CD sector ECC ----------------------------------------------------------------------------

// The Mode 1 parity is a Reed-Solomon product code over GF(2^8) (polynomial
// x^8 + x^4 + x^3 + x^2 + 1) on bytes 12-2351 seen as 16-bit words split into
// two byte planes: P is 86 columns of 24 bytes, Q 52 diagonals of 43 bytes
// that also cover P.
struct chd_ecc_tables {
	uint8_t times_alpha[256];          // x * alpha
	uint8_t div_alpha_plus_one[256];   // x / (alpha + 1)
};

static constexpr chd_ecc_tables make_ecc_tables()
{
	chd_ecc_tables tables = {};
	for (unsigned i = 0; i < 256; i++) {
		uint8_t doubled = uint8_t(i << 1 ^ (i & 0x80 ? 0x11D : 0));
		tables.times_alpha[i] = doubled;
		tables.div_alpha_plus_one[uint8_t(i ^ doubled)] = uint8_t(i);
	}
	return tables;
}

static constexpr chd_ecc_tables ecc_tables = make_ecc_tables();

static void ecc_parity(uint8_t const *data, unsigned vectors, unsigned vector_length, unsigned vector_step,
                       unsigned element_step, uint8_t *parity)
{
	chd_ecc_tables const *t = &ecc_tables;
	unsigned const span = vectors * vector_length;
	for (unsigned v = 0; v < vectors; v++) {
		unsigned index = (v >> 1) * vector_step + (v & 1);
		uint8_t a = 0, b = 0;
		for (unsigned e = 0; e < vector_length; e++) {
			uint8_t byte = data[index];
			index += element_step;
			if (index >= span) {
				index -= span;
			}
			a = t->times_alpha[a ^ byte];
			b ^= byte;
		}
		a = t->div_alpha_plus_one[t->times_alpha[a] ^ b];
		parity[v] = a;
		parity[v + vectors] = a ^ b;
	}
}

void chd_cd_ecc_generate(uint8_t *sector)
{
	static uint8_t const sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
	memcpy(sector, sync, sizeof(sync));
	ecc_parity(sector + 12, 86, 24, 2, 86, sector + 2076);
	ecc_parity(sector + 12, 52, 43, 86, 88, sector + 2248);
}

// ---- the CD codecs ---------------------------------------------------------------------------

static bool inflate_raw(chd_file *chd, uint8_t const *src, uint32_t size, uint8_t *dest, uint32_t dest_size)
{
	if (!chd->inflater_ready) {
		if (inflateInit2(&chd->inflater, -MAX_WBITS) != Z_OK) {
			return false;
		}
		chd->inflater_ready = true;
	} else if (inflateReset(&chd->inflater) != Z_OK) {
		return false;
	}
	chd->inflater.next_in   = const_cast<Bytef *>(src);
	chd->inflater.avail_in  = size;
	chd->inflater.next_out  = dest;
	chd->inflater.avail_out = dest_size;
	int result = inflate(&chd->inflater, Z_FINISH);
	if (result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR) {
		return false;
	}
	return chd->inflater.avail_out == 0;
}

// Raw LZMA1 as the writer's encoder leaves it: literal context 3, no literal
// position bits, position bits 2, and no end marker, so decoding stops when
// the output is full. A dictionary of the hunk's size reaches every distance.
static bool lzma_raw(chd_file *chd, uint8_t const *src, uint32_t size, uint8_t *dest, uint32_t dest_size)
{
	lzma_options_lzma options;
	if (lzma_lzma_preset(&options, 0)) {
		return false;
	}
	options.dict_size = chd->header.hunk_bytes < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : chd->header.hunk_bytes;
	options.lc = 3;
	options.lp = 0;
	options.pb = 2;
	lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
	if (lzma_raw_decoder(&chd->lzma, filters) != LZMA_OK) {
		return false;
	}
	chd->lzma.next_in   = src;
	chd->lzma.avail_in  = size;
	chd->lzma.next_out  = dest;
	chd->lzma.avail_out = dest_size;
	for (;;) {
		size_t before = chd->lzma.avail_in + chd->lzma.avail_out;
		lzma_ret result = lzma_code(&chd->lzma, LZMA_RUN);
		if (chd->lzma.avail_out == 0) {
			return result == LZMA_OK || result == LZMA_STREAM_END;
		}
		if (result != LZMA_OK || chd->lzma.avail_in + chd->lzma.avail_out == before) {
			return false;
		}
	}
}

// Interleaves the sector plane and the subcode plane of `work` into frames.
static void cd_interleave(uint8_t const *work, uint32_t frames, uint8_t *dest)
{
	uint8_t const *subcodes = work + size_t(frames) * CHD_CD_SECTOR_BYTES;
	for (uint32_t f = 0; f < frames; f++) {
		memcpy(dest + size_t(f) * CHD_CD_FRAME_BYTES, work + size_t(f) * CHD_CD_SECTOR_BYTES, CHD_CD_SECTOR_BYTES);
		memcpy(dest + size_t(f) * CHD_CD_FRAME_BYTES + CHD_CD_SECTOR_BYTES, subcodes + size_t(f) * CHD_CD_SUBCODE_BYTES,
		       CHD_CD_SUBCODE_BYTES);
	}
}

// cdzl and cdlz: a bit per frame saying its sync and ECC were stripped (they
// were valid, so they can be made again), the length of the compressed
// sector plane (2 bytes, 3 for hunks of 64 KiB or more), the sector plane
// (deflate or LZMA) and the subcode plane (deflate).
static bool cd_unpack_lossless_ecc(chd_file *chd, uint32_t codec, uint8_t const *src, uint32_t size, uint8_t *dest)
{
	uint32_t const frames = chd->header.hunk_bytes / CHD_CD_FRAME_BYTES;
	uint32_t const flag_bytes = (frames + 7) / 8;
	uint32_t const head = flag_bytes + (chd->header.hunk_bytes < 65536 ? 2 : 3);
	if (size < head) {
		return false;
	}
	uint32_t base = head - flag_bytes == 2 ? be16(src + flag_bytes) : be24(src + flag_bytes);
	if (base > size - head) {
		return false;
	}
	uint8_t *sectors = chd->work, *subcodes = chd->work + size_t(frames) * CHD_CD_SECTOR_BYTES;
	bool ok = codec == CHD_CODEC_CDLZ
	        ? lzma_raw(chd, src + head, base, sectors, frames * CHD_CD_SECTOR_BYTES)
	        : inflate_raw(chd, src + head, base, sectors, frames * CHD_CD_SECTOR_BYTES);
	if (!ok || !inflate_raw(chd, src + head + base, size - head - base, subcodes, frames * CHD_CD_SUBCODE_BYTES)) {
		return false;
	}
	cd_interleave(chd->work, frames, dest);
	for (uint32_t f = 0; f < frames; f++) {
		if (src[f / 8] & 1 << (f % 8)) {
			chd_cd_ecc_generate(dest + size_t(f) * CHD_CD_FRAME_BYTES);
		}
	}
	return true;
}

// cdfl: the sector plane as headerless FLAC frames of 44.1 kHz stereo 16-bit
// samples (each sample a big-endian word of the plane), in blocks of the
// plane's sample count halved until at most 2048; then the subcode plane
// deflated, starting where the last FLAC frame ends.
static bool cd_unpack_flac(chd_file *chd, uint8_t const *src, uint32_t size, uint8_t *dest)
{
	uint32_t const frames = chd->header.hunk_bytes / CHD_CD_FRAME_BYTES;
	uint32_t const samples = frames * CHD_CD_SECTOR_BYTES / 4;
	uint32_t block = samples;
	while (block > 2048) {
		block /= 2;
	}
	flac_stream_info info = {samples, 44100, block, 2, 16};
	flac_file *flac = flac_file_from_frames(src, size, &info);
	if (!flac) {
		return false;
	}
	uint8_t *out = chd->work;
	bool ok = true;
	for (uint32_t i = 0; ok && i < samples; i++, out += 4) {
		int16_t pair[2];
		ok = flac_get_sample(flac, pair, 2) == 1;
		out[0] = uint8_t(uint16_t(pair[0]) >> 8);
		out[1] = uint8_t(pair[0]);
		out[2] = uint8_t(uint16_t(pair[1]) >> 8);
		out[3] = uint8_t(pair[1]);
	}
	uint32_t used = flac_bytes_consumed(flac);
	flac_file_free(flac);
	if (!ok || used > size) {
		return false;
	}
	uint8_t *subcodes = chd->work + size_t(frames) * CHD_CD_SECTOR_BYTES;
	if (!inflate_raw(chd, src + used, size - used, subcodes, frames * CHD_CD_SUBCODE_BYTES)) {
		return false;
	}
	cd_interleave(chd->work, frames, dest);
	return true;
}

// ---- hunks ------------------------------------------------------------------------------------

chd_error chd_read(chd_file *chd, uint32_t hunk, void *buffer)
{
	if (!chd || !buffer) {
		return CHD_ERR_INVALID_PARAMETER;
	}
	chd_header const *h = &chd->header;
	if (hunk >= h->hunk_count) {
		return CHD_ERR_HUNK_OUT_OF_RANGE;
	}
	uint8_t *dest = static_cast<uint8_t *>(buffer);
	if (!chd->compressed) {
		uint64_t unit = be32(chd->map + size_t(hunk) * CHD_UNCOMPRESSED_ENTRY);
		if (!unit) {
			memset(dest, 0, h->hunk_bytes);
			return CHD_ERR_NONE;
		}
		return read_at(chd->file, chd->file_size, unit * h->hunk_bytes, dest, h->hunk_bytes);
	}
	// A hunk refers only to earlier ones, so following the references ends.
	uint8_t const *entry = chd->map + size_t(hunk) * CHD_COMPRESSED_ENTRY;
	while (entry[0] == CHD_MAP_SELF) {
		uint64_t target = be48(entry + 4);
		if (target >= hunk) {
			return CHD_ERR_DECOMPRESSION_ERROR;
		}
		hunk = uint32_t(target);
		entry = chd->map + size_t(hunk) * CHD_COMPRESSED_ENTRY;
	}
	uint32_t length = be24(entry + 1);
	uint64_t offset = be48(entry + 4);
	chd_error err = CHD_ERR_NONE;
	if (entry[0] == CHD_MAP_PARENT) {
		return CHD_ERR_REQUIRES_PARENT;
	} else if (entry[0] == CHD_MAP_NONE) {
		err = read_at(chd->file, chd->file_size, offset, dest, h->hunk_bytes);
	} else {
		uint32_t codec = h->compressors[entry[0]];
		if (!codec_is_cd(codec) || length == 0 || length > h->hunk_bytes) {
			return CHD_ERR_DECOMPRESSION_ERROR;
		}
		err = read_at(chd->file, chd->file_size, offset, chd->stored, length);
		if (err) {
			return err;
		}
		bool ok = codec == CHD_CODEC_CDFL ? cd_unpack_flac(chd, chd->stored, length, dest)
		                                  : cd_unpack_lossless_ecc(chd, codec, chd->stored, length, dest);
		if (!ok) {
			return CHD_ERR_DECOMPRESSION_ERROR;
		}
	}
	if (!err && chd_crc16(dest, h->hunk_bytes) != be16(entry + 10)) {
		err = CHD_ERR_DECOMPRESSION_ERROR;
	}
	return err;
}

// ---- messages -------------------------------------------------------------------------------

char const *chd_error_string(chd_error error)
{
	switch (error) {
	case CHD_ERR_NONE:                return "no error";
	case CHD_ERR_OUT_OF_MEMORY:       return "out of memory";
	case CHD_ERR_INVALID_FILE:        return "invalid file";
	case CHD_ERR_INVALID_PARAMETER:   return "invalid parameter";
	case CHD_ERR_INVALID_DATA:        return "invalid data";
	case CHD_ERR_FILE_NOT_FOUND:      return "file not found";
	case CHD_ERR_REQUIRES_PARENT:     return "requires a parent CHD, which this build cannot use";
	case CHD_ERR_READ_ERROR:          return "read error (the file is truncated or unreadable)";
	case CHD_ERR_HUNK_OUT_OF_RANGE:   return "hunk out of range";
	case CHD_ERR_DECOMPRESSION_ERROR: return "decompression error";
	case CHD_ERR_METADATA_NOT_FOUND:  return "metadata not found";
	case CHD_ERR_UNSUPPORTED_VERSION: return "unsupported CHD version (only version 5 is read)";
	case CHD_ERR_UNSUPPORTED_CODEC:   return "compressed with a codec this build cannot read";
	}
	return "unknown error";
}
