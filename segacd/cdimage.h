// Disc images behind the Sega CD drive: CUE and TOC sheets, ISO and CHD
// images turned into a track table with seek and read functions on the
// medium (core/media.h). Component: segacd (cdimage, chdimage).
#pragma once
#include <cstdint>

struct system_media;
struct vfs_file;
struct flac_file;
struct serialize_buffer;
struct deserialize_buffer;

enum {
	TRACK_AUDIO = 0,
	TRACK_DATA  = 1,
};

// Bytes of subcode that follow each stored sector of a track with subcodes.
constexpr uint32_t CD_SUBCODE_BYTES = 96;
constexpr uint32_t CD_RAW_SECTOR    = 2352;

// One track of the table, in disc order. Sector numbers are absolute CD time
// in sectors (minutes x 4500 + seconds x 75 + frames). The file data of a
// track begins at sector start + fake_pregap; sector s is stored at
// file_offset + (s - start - fake_pregap) x sector_bytes. Every track of a
// sheet that names one file (on any number of lines, anywhere in the table)
// shares its one handle and decoder: the drive seeks before every sector, so
// the handle's position belongs to whichever track is read.
struct track_info {
	vfs_file  *file;          // the track's data; null for a track without a file
	flac_file *flac;          // decoder when the file is FLAC (byte offset = 4 x sample)
	uint32_t   file_offset;   // byte offset of the first stored sector
	uint32_t   fake_pregap;   // sectors at the start that no file holds
	uint32_t   start;         // first sector, synthesised pregap included
	uint32_t   index1;        // sector of index 1
	uint32_t   end;           // first sector after the track
	uint16_t   sector_bytes;  // stored bytes per sector: 2352, 2048, 2324, 2336; +96 with subcodes
	uint8_t    need_swap;     // 16-bit words stored big-endian (MOTOROLA files, TOC audio)
	uint8_t    has_subcodes;  // 0 none, 1 raw (RW_RAW), 2 cooked (RW)
	uint32_t   type;          // TRACK_AUDIO or TRACK_DATA
};

// The most the gzip track files of one sheet may unpack to in memory,
// together: 256 MiB, four files of the largest size the file layer inflates
// (some 25 minutes of CD audio). A CD's capacity (about 850 MB of raw sectors
// at 80 minutes) would not fit beside the machine in the 512 MiB the
// appliance runs in, and need not: plain track files are read from storage
// sector by sector and cost no memory, so a full-size disc plays unpacked.
// Only the inflated copies are bounded; a sheet past the bound is refused
// with the reason.
constexpr uint32_t CD_MAX_INFLATED = 256 * 1024 * 1024;
// Sets that bound for the sheets parsed from now on (tests lower it).
void     cdimage_set_inflated_limit(uint32_t bytes);

// Makes a one-track disc of 2,048-byte sectors from the ISO file at `path`;
// returns the medium's size (the first sector's 2,048 bytes), 0 after a
// warning when the file cannot be opened or holds no whole sector.
uint32_t make_iso_media(system_media *media, char const *path);
// Opens the CHD image at media->path (dir, name and extension already set)
// and builds the track table; false, after its own message, when unusable.
bool     parse_chd(system_media *media);
// Parse the CUE or TOC sheet text held in media->buffer (NUL-terminated) and
// open its track files; true when the sheet described a usable disc. A sheet
// that names a missing or unusable file ends the load through fatal_error,
// with every file it opened closed or owned by the medium. A first track
// that holds no whole sector is refused with a warning and media->size 0.
bool     parse_cue(system_media *media);
bool     parse_toc(system_media *media);

// "M:S:F", "S:F" or a plain sector count.
uint32_t timecode_to_lba(char const *text);

// The image functions installed on the medium. The drive seeks once per
// sector and then reads offsets 0..2351 in order: file position, decoder,
// pending bytes and scrambler all rely on that order.
uint32_t bin_seek(system_media *media, uint32_t sector);     // track index; num_tracks: none
uint8_t  bin_read(system_media *media, uint32_t offset);
uint8_t  bin_subcode_read(system_media *media, uint32_t offset);
// Byte `offset` of the sync and header a sector without stored ones gets.
uint8_t  cdimage_fake_read(uint32_t sector, uint32_t offset);

// One line per track on standard output.
void cdimage_print_toc(system_media *media);
// The read position as the disc's save section (only for a disc), big-endian:
// cur_track, cur_sector, the track file's position (32 each), in_fake_pregap,
// pending_bytes[0] (8), the 96 subcode bytes when the medium has them,
// pending_bytes[1], pending_bytes[2] (8), scramble_state (16), the sample a
// FLAC track's decoder gives next (32; 0 on other tracks). Older states end
// after a field of the tail; what they lack stays as it was (a FLAC track's
// file then moves to the saved position, its decoder does not).
void cdimage_serialize(system_media *media, serialize_buffer *buf);
// Reader of that section (a section_fun over `media`).
void cdimage_deserialize(deserialize_buffer *buf, void *media);
// Closes the track files and decoders and frees the table, the subcode buffer,
// the CHD state and, for a disc, the buffer. Safe on a half-built table and twice.
void cdimage_free(system_media *media);
// A CHD image reads out of the frame it holds: after a restored state the
// frame of cur_sector, as the seek to it brought in (cdimage_deserialize).
void chdimage_restore_frame(system_media *media);
// Closes a CHD image's handle and frees its hunk and frame buffers (the part
// of cdimage_free that belongs to CHD images).
void chdimage_free(system_media *media);
