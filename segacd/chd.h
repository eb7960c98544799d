// A reader of CHD v5 disc images ("compressed hunks of data"): the header, the
// metadata chain, the hunk map and the CD codecs (deflate, LZMA and FLAC with
// deflated subcodes), over the program's file layer. Component: chd.
#pragma once
#include <cstddef>
#include <cstdint>

struct vfs_file;
struct chd_file;

// What the reader's calls return; chd_error_string names each.
enum chd_error {
	CHD_ERR_NONE                = 0,
	CHD_ERR_OUT_OF_MEMORY       = 2,
	CHD_ERR_INVALID_FILE        = 3,  // not a CHD, or its header is unusable
	CHD_ERR_INVALID_PARAMETER   = 4,
	CHD_ERR_INVALID_DATA        = 5,  // map or metadata damaged
	CHD_ERR_FILE_NOT_FOUND      = 6,
	CHD_ERR_REQUIRES_PARENT     = 7,
	CHD_ERR_READ_ERROR          = 9,  // short read: the file is truncated
	CHD_ERR_HUNK_OUT_OF_RANGE   = 13,
	CHD_ERR_DECOMPRESSION_ERROR = 14, // a hunk that does not decode, or fails its CRC
	CHD_ERR_METADATA_NOT_FOUND  = 19,
	CHD_ERR_UNSUPPORTED_VERSION = 21,
	CHD_ERR_UNSUPPORTED_CODEC   = 27, // zstd, or a codec no CD image uses
};

enum {
	CHD_OPEN_READ      = 1,
	CHD_HEADER_V5_SIZE = 124,
	CHD_CD_FRAME_BYTES = 2448,       // 2352 sector bytes, then 96 subcode bytes
	CHD_CD_SECTOR_BYTES = 2352,
	CHD_CD_SUBCODE_BYTES = 96,
	CHD_MAX_HUNK_BYTES = 1024 * 1024,
};

// Four-character codes, big-endian as stored.
constexpr uint32_t chd_tag(char const (&text)[5])
{
	return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16
	     | uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}
constexpr uint32_t CHD_CODEC_CDZL = chd_tag("cdzl");
constexpr uint32_t CHD_CODEC_CDLZ = chd_tag("cdlz");
constexpr uint32_t CHD_CODEC_CDFL = chd_tag("cdfl");
constexpr uint32_t CHD_CODEC_ZSTD = chd_tag("zstd");
constexpr uint32_t CHD_CODEC_CDZS = chd_tag("cdzs");
constexpr uint32_t CHD_CDROM_TRACK_METADATA2 = chd_tag("CHT2");
constexpr uint32_t CHD_CDROM_TRACK_METADATA  = chd_tag("CHTR");

// The file adapter the reader works through: the open file and the four
// operations on it, in this order (five 8-byte members).
struct chd_core_file {
	vfs_file *argp;
	uint64_t (*fsize)(chd_core_file *file);     // UINT64_MAX when the size is unknown
	size_t   (*fread)(void *buffer, size_t size, size_t count, chd_core_file *file);
	int      (*fclose)(chd_core_file *file);    // closes the file and frees the record
	int      (*fseek)(chd_core_file *file, int64_t offset, int whence);
};

// The v5 header, fields as stored (big-endian in the file) plus the counts
// derived from them.
struct chd_header {
	uint32_t length;            // header bytes (124)
	uint32_t version;           // 5
	uint32_t compressors[4];    // codec of compression types 0-3; 0 = none (uncompressed file)
	uint64_t logical_bytes;     // bytes of the image the hunks hold
	uint64_t map_offset;
	uint64_t meta_offset;       // first metadata entry; 0 = none
	uint32_t hunk_bytes;
	uint32_t unit_bytes;        // 2448 for a CD
	uint32_t hunk_count;        // logical_bytes / hunk_bytes, rounded up
	uint8_t  raw_sha1[20];
	uint8_t  sha1[20];
	uint8_t  parent_sha1[20];   // all zero unless the image needs a parent
};

// Opens `path` for reading through the file layer and wraps it in an adapter;
// null when the file cannot be opened or memory runs out. The adapter owns
// the file (its fclose closes it), not the load guard.
chd_core_file *chd_media_open(char const *path);

// Opens the CHD on `file` for reading (mode CHD_OPEN_READ; `parent` must be
// null: images that need a parent are refused). The CHD owns the adapter from
// here on, and closes it when the open fails. Images compressed with a codec
// this reader lacks (zstd among them) are refused here, not at the first read.
chd_error  chd_open_core_file(chd_core_file *file, int mode, chd_file *parent, chd_file **chd);
// Reads and checks only the header of the CHD on `file`; the caller keeps the
// adapter. Lets a caller see why an image was refused.
chd_error  chd_read_header_core_file(chd_core_file *file, chd_header *header);
chd_header const *chd_get_header(chd_file const *chd);
// The `index`-th metadata entry with `tag`: up to `output_length` bytes of it
// into `output` (not terminated), its full length in *result_length, its tag
// and flags when those pointers are not null.
chd_error  chd_get_metadata(chd_file *chd, uint32_t tag, uint32_t index, void *output,
                            uint32_t output_length, uint32_t *result_length,
                            uint32_t *result_tag, uint8_t *result_flags);
// The hunk's hunk_bytes bytes into `buffer`. A CD hunk holds whole frames of
// 2448 bytes, sync and ECC regenerated where the writer stripped them.
chd_error  chd_read(chd_file *chd, uint32_t hunk, void *buffer);
char const *chd_error_string(chd_error error);
void        chd_close(chd_file *chd);

// Fills the sync pattern and the Mode 1 P and Q parity of a 2352-byte raw
// sector from its header and user data (bytes 12-2075).
void chd_cd_ecc_generate(uint8_t *sector);
