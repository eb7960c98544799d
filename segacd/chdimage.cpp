// CHD disc images: the track table from the image's CD track metadata, and
// the medium's seek and read functions serving sectors out of one cached hunk
// and one cached frame. Component: segacd (chdimage).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "segacd/cdimage.h"
#include "segacd/chd.h"

// A CD has at most 99 tracks; counting stops there, so a long metadata chain
// is not walked again for every entry.
constexpr uint32_t CHD_MAX_TRACKS = 99;

static uint32_t bcd_to_binary(uint8_t b)
{
	return (b >> 4) * 10 + (b & 0xF);
}

static chd_file *chd_of(system_media *media)
{
	return static_cast<chd_file *>(media->chd);
}

// ---- the track table ----------------------------------------------------------------------

// The index-th entry's metadata text, terminated; false when there is none.
static bool metadata_text(chd_file *chd, uint32_t tag, uint32_t index, char (&text)[512])
{
	uint32_t length = 0;
	if (chd_get_metadata(chd, tag, index, text, sizeof(text) - 1, &length, nullptr, nullptr) != CHD_ERR_NONE) {
		return false;
	}
	text[length < sizeof(text) - 1 ? length : sizeof(text) - 1] = 0;
	return true;
}

// Fills the track's type, sector size, swap and subcode fields and its
// synthesised pregap from entry `index`; the frames it stores go to *frames
// and the pregap it stores to *pregap. False when the entry is missing or
// does not parse. Every string field is read with a bounded width.
static bool read_track_metadata(chd_file *chd, uint32_t index, track_info *track, uint32_t *frames, uint32_t *pregap)
{
	char text[512];
	char type[32], subtype[32], pgtype[32] = "V", pgsub[32];
	int  number, frame_count, pregap_count = 0, postgap;
	bool parsed = metadata_text(chd, CHD_CDROM_TRACK_METADATA2, index, text)
	           && sscanf(text, "TRACK:%d TYPE:%31s SUBTYPE:%31s FRAMES:%d PREGAP:%d PGTYPE:%31s PGSUB:%31s POSTGAP:%d",
	                     &number, type, subtype, &frame_count, &pregap_count, pgtype, pgsub, &postgap) == 8;
	if (!parsed) {
		pregap_count = 0;
		strcpy(pgtype, "V");
		parsed = metadata_text(chd, CHD_CDROM_TRACK_METADATA, index, text)
		      && sscanf(text, "TRACK:%d TYPE:%31s SUBTYPE:%31s FRAMES:%d", &number, type, subtype, &frame_count) == 4;
	}
	if (!parsed || frame_count < 0 || pregap_count < 0) {
		return false;
	}
	if (!strcmp(type, "AUDIO")) {
		track->type = TRACK_AUDIO;
		track->sector_bytes = CD_RAW_SECTOR;
		track->need_swap = 1;   // CHD audio words are big-endian
	} else {
		track->type = TRACK_DATA;
		track->need_swap = 0;
		if (!strcmp(type, "MODE1_RAW") || !strcmp(type, "MODE2_RAW")) {
			track->sector_bytes = CD_RAW_SECTOR;
		} else if (!strcmp(type, "MODE2_FORM2")) {
			track->sector_bytes = 2324;
		} else if (!strcmp(type, "MODE1") || !strcmp(type, "MODE2_FORM1")) {
			track->sector_bytes = 2048;
		} else {
			track->sector_bytes = 2336;
		}
	}
	track->has_subcodes = !strcmp(subtype, "RW_RAW") ? 1 : !strcmp(subtype, "RW") ? 2 : 0;
	// The standard writer marks a pregap it stored among the track's frames
	// with a PGTYPE beginning with 'V'; any other pregap is not in the image
	// and is made up when read.
	if (pgtype[0] == 'V') {
		track->fake_pregap = 0;
		*pregap = uint32_t(pregap_count);
	} else {
		track->fake_pregap = uint32_t(pregap_count);
		*pregap = 0;
	}
	*frames = uint32_t(frame_count);
	return true;
}

// The drive reads every sector of a hunk, and again on retries: one warning
// per opened image says enough. Forgotten when an image is opened, since a
// new one may take the old one's address.
static chd_file const *warned_image;

// Brings `frame` into frame_buffer through the hunk cache.
static bool read_frame(system_media *media, uint32_t frame)
{
	if (media->frame_valid && media->cached_frame == frame) {
		return true;
	}
	chd_header const *h = chd_get_header(chd_of(media));
	if (h->hunk_bytes < CHD_CD_FRAME_BYTES) {
		return false;
	}
	uint32_t per_hunk = h->hunk_bytes / CHD_CD_FRAME_BYTES;
	uint32_t hunk = frame / per_hunk;
	if (hunk >= h->hunk_count) {
		return false;
	}
	if (!media->hunk_valid || media->cached_hunk != hunk) {
		chd_error err = chd_read(chd_of(media), hunk, media->hunk_buffer);
		if (err) {
			if (warned_image != chd_of(media)) {
				warned_image = chd_of(media);
				// media->path belongs to the caller of the load and may be
				// gone by now; the name and extension are the medium's own.
				warning("Failed to read hunk %u of %s.%s: %s; its sectors read as zeros\n", hunk,
				        media->name ? media->name : "the disc", media->extension ? media->extension : "chd",
				        chd_error_string(err));
			}
			media->hunk_valid = 0;
			return false;
		}
		media->cached_hunk = hunk;
		media->hunk_valid = 1;
	}
	memcpy(media->frame_buffer, media->hunk_buffer + size_t(frame % per_hunk) * CHD_CD_FRAME_BYTES, CHD_CD_FRAME_BYTES);
	media->cached_frame = frame;
	media->frame_valid = 1;
	return true;
}

// ---- the medium's functions ----------------------------------------------------------------

static bool in_synthesised_pregap(track_info const *t, uint32_t sector)
{
	return sector >= t->start && sector - t->start < t->fake_pregap;
}

// Brings the stored frame of `sector`, which lies in track `t` past its
// synthesised pregap, into frame_buffer (invalid when it cannot be read).
static void load_sector_frame(system_media *media, track_info const *t, uint32_t sector)
{
	if (!read_frame(media, t->file_offset + (sector - t->start - t->fake_pregap))) {
		media->frame_valid = 0;
	}
}

static uint32_t chdmedia_seek(system_media *media, uint32_t sector)
{
	media->cur_sector = sector;
	uint32_t i = 0;
	while (i < media->num_tracks && !in_synthesised_pregap(media->tracks + i, sector) && media->tracks[i].end <= sector) {
		i++;
	}
	if (i == media->num_tracks) {
		return i;
	}
	track_info const *t = media->tracks + i;
	if (in_synthesised_pregap(t, sector)) {
		media->in_fake_pregap = t->type == TRACK_DATA ? 1 : 2;
	} else {
		media->in_fake_pregap = 0;
		load_sector_frame(media, t, sector);
	}
	media->cur_track = i;
	if (t->type == TRACK_DATA) {
		media->scramble_state = 1;
	}
	return i;
}

static uint8_t chdmedia_read(system_media *media, uint32_t offset)
{
	if (media->cur_track >= media->num_tracks) {
		return 0;
	}
	track_info const *t = media->tracks + media->cur_track;
	uint8_t b;
	if (media->in_fake_pregap == 2) {
		return 0;
	} else if (media->in_fake_pregap == 1
	           || (t->sector_bytes < CD_RAW_SECTOR && (offset < 16 || offset >= 16u + t->sector_bytes))) {
		b = cdimage_fake_read(media->cur_sector, offset);
	} else {
		uint32_t index = t->sector_bytes >= CD_RAW_SECTOR ? offset : offset - 16;
		if (t->need_swap) {
			index ^= 1;
		}
		b = media->frame_valid && index < CD_RAW_SECTOR ? media->frame_buffer[index] : 0;
	}
	if (t->type == TRACK_DATA && offset >= 12) {
		// ECMA-130 scrambler: x^15 + x + 1, eight steps a byte.
		b ^= uint8_t(media->scramble_state);
		uint16_t st = media->scramble_state;
		for (int i = 0; i < 8; i++) {
			uint16_t bit = (st ^ (st >> 1)) & 1;
			st = uint16_t(st >> 1 | bit << 14);
		}
		media->scramble_state = st;
	}
	return b;
}

static uint8_t chdmedia_subcode_read(system_media *media, uint32_t offset)
{
	if (media->in_fake_pregap || media->cur_track >= media->num_tracks || !media->frame_valid
	    || offset >= CHD_CD_SUBCODE_BYTES || !media->tracks[media->cur_track].has_subcodes) {
		return 0;
	}
	return media->frame_buffer[CD_RAW_SECTOR + offset];
}

void chdimage_restore_frame(system_media *media)
{
	if (media->in_fake_pregap || media->cur_track >= media->num_tracks) {
		return;
	}
	track_info const *t = media->tracks + media->cur_track;
	// A damaged state's sector outside the stored part of its track reads as zeros.
	if (media->cur_sector < t->start + t->fake_pregap || media->cur_sector >= t->end) {
		media->frame_valid = 0;
		return;
	}
	load_sector_frame(media, t, media->cur_sector);
}

// ---- loading and release --------------------------------------------------------------------

// Says why the image could not be opened; an image compressed with zstd gets
// advice on how to make a readable one.
static void report_open_failure(system_media *media, chd_error err)
{
	chd_core_file *file = chd_media_open(media->path);
	if (file) {
		chd_header header;
		bool zstd = false;
		if (chd_read_header_core_file(file, &header) == CHD_ERR_NONE) {
			for (uint32_t codec : header.compressors) {
				zstd |= codec == CHD_CODEC_ZSTD || codec == CHD_CODEC_CDZS;
			}
		}
		file->fclose(file);
		if (zstd) {
			warning("%s is compressed with zstd, which this build cannot read. "
			        "Recompress it with 'chdman createcd -c cdlz,cdzl,cdfl'\n", media->path);
			return;
		}
	}
	warning("Failed to open %s as a CHD: %s\n", media->path, chd_error_string(err));
}

bool parse_chd(system_media *media)
{
	chd_core_file *file = chd_media_open(media->path);
	if (!file) {
		// Missing, a FIFO, a folder ...: the file layer's words, not the CHD reader's.
		warning("Could not open %s: %s\n", media->path, vfs_open_failure());
		return false;
	}
	chd_file *chd = nullptr;
	chd_error err = chd_open_core_file(file, CHD_OPEN_READ, nullptr, &chd);
	if (err) {
		report_open_failure(media, err);
		return false;
	}
	warned_image = nullptr;
	chd_header const *h = chd_get_header(chd);
	// Checked before any buffer is sized by it.
	if (h->hunk_bytes == 0 || h->hunk_bytes % CHD_CD_FRAME_BYTES != 0 || h->hunk_bytes > CHD_MAX_HUNK_BYTES) {
		warning("%s is not a CD image: its hunks of %u byte%s do not hold whole %u-byte frames\n", media->path,
		        h->hunk_bytes, h->hunk_bytes == 1 ? "" : "s", unsigned(CHD_CD_FRAME_BYTES));
		chd_close(chd);
		return false;
	}
	uint32_t count = 0;
	track_info probe = {};
	uint32_t frames, pregap;
	while (count < CHD_MAX_TRACKS && read_track_metadata(chd, count, &probe, &frames, &pregap)) {
		count++;
	}
	if (!count) {
		warning("%s has no CD track metadata, so it is not a CD image\n", media->path);
		chd_close(chd);
		return false;
	}
	media->tracks       = static_cast<track_info *>(calloc(count, sizeof(track_info)));
	media->hunk_buffer  = static_cast<uint8_t *>(malloc(h->hunk_bytes));
	media->frame_buffer = static_cast<uint8_t *>(calloc(1, CHD_CD_FRAME_BYTES));
	media->chd          = chd;
	media->hunk_valid   = 0;
	media->frame_valid  = 0;
	if (!media->tracks || !media->hunk_buffer || !media->frame_buffer) {
		warning("Out of memory opening %s\n", media->path);
		free(media->tracks);
		media->tracks = nullptr;
		chdimage_free(media);
		return false;
	}
	media->num_tracks = count;

	uint32_t sector = 0, frame = 0;
	for (uint32_t i = 0; i < count; i++) {
		track_info *t = media->tracks + i;
		read_track_metadata(chd, i, t, &frames, &pregap);
		if (i == 0 && !t->fake_pregap && !pregap) {
			// The first track's pregap is the time its first sector's header names.
			t->fake_pregap = 150;
			if (t->type == TRACK_DATA && t->sector_bytes == CD_RAW_SECTOR && read_frame(media, 0)) {
				uint8_t const *msf = media->frame_buffer + 12;
				t->fake_pregap = bcd_to_binary(msf[0]) * 4500 + bcd_to_binary(msf[1]) * 75 + bcd_to_binary(msf[2]);
			}
		}
		t->start       = sector;
		t->file_offset = frame;
		t->index1      = sector + t->fake_pregap + pregap;
		sector        += t->fake_pregap + frames;
		t->end         = sector;
		frame         += (frames + 3) / 4 * 4;   // each track's frames are padded to a multiple of 4
	}

	media->type          = MEDIA_CDROM;
	media->seek          = chdmedia_seek;
	media->read          = chdmedia_read;
	media->read_subcodes = chdmedia_subcode_read;
	// The first sector stands for the disc wherever it is looked at (the
	// machine's type, the region); an audio track's bytes serve as a TOC
	// sheet's do. A disc without one is refused here, saying why.
	if (!read_frame(media, media->tracks[0].file_offset)) {
		if (!h->hunk_count) {
			warning("%s holds no sectors: its logical size is 0\n", media->path);
		} else {
			warning("%s cannot be used: the first sector of its first track cannot be read\n", media->path);
		}
		cdimage_free(media);
		return false;
	}
	uint8_t *first = static_cast<uint8_t *>(aligned_calloc(2048, 1, 16));
	if (!first) {
		warning("Out of memory opening %s\n", media->path);
		cdimage_free(media);
		return false;
	}
	memcpy(first, media->frame_buffer + (media->tracks[0].sector_bytes >= CD_RAW_SECTOR ? 16 : 0), 2048);
	aligned_free(media->buffer);
	media->buffer = first;
	media->size   = 2048;
	cdimage_print_toc(media);
	return true;
}

void chdimage_free(system_media *media)
{
	if (media->chd) {
		chd_close(chd_of(media));
		media->chd = nullptr;
	}
	free(media->hunk_buffer);
	media->hunk_buffer = nullptr;
	free(media->frame_buffer);
	media->frame_buffer = nullptr;
	media->hunk_valid  = 0;
	media->frame_valid = 0;
}
