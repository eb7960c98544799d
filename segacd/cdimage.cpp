// CUE and TOC sheets and ISO images: the track table, sector reading with
// synthesised pregaps, headers and ECMA-130 scrambling, subcodes, the track
// print and the disc's save section. Component: segacd (cdimage).
#include "segacd/cdimage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/load_guard.h"
#include "core/paths.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "sound/flac.h"
#include "sound/wave.h"

// ---- helpers -------------------------------------------------------------------

// Stored bytes of a sector's data, without the subcode block behind it: every
// decision about the sector's layout is made on this, the stride in the file
// on sector_bytes.
static uint32_t data_bytes(track_info const *t)
{
	return t->has_subcodes ? t->sector_bytes - CD_SUBCODE_BYTES : t->sector_bytes;
}

static bool is_blank(char c)
{
	return c == ' ' || c == '\t';
}

static char const *skip_blanks(char const *p)
{
	while (is_blank(*p)) {
		p++;
	}
	return p;
}

static bool is_line_end(char c)
{
	return !c || c == '\n' || c == '\r';
}

static char const *next_line(char const *p)
{
	while (!is_line_end(*p)) {
		p++;
	}
	while (*p == '\n' || *p == '\r') {
		p++;
	}
	return p;
}

static bool starts_with(char const *p, char const *word)
{
	return !strncmp(p, word, strlen(word));
}

// The word at `p` is exactly `word` (followed by a blank or the line end).
static bool word_is(char const *p, char const *word)
{
	size_t n = strlen(word);
	return !strncmp(p, word, n) && (is_blank(p[n]) || is_line_end(p[n]));
}

static char const *skip_word(char const *p)
{
	while (!is_blank(*p) && !is_line_end(*p)) {
		p++;
	}
	return p;
}

// Lines of the sheet that start with "TRACK ", leading blanks skipped exactly
// as the parsing pass skips them, so the table is sized for every track.
static uint32_t count_tracks(char const *text)
{
	uint32_t count = 0;
	for (char const *p = text; *p; p = next_line(p)) {
		if (starts_with(skip_blanks(p), "TRACK ")) {
			count++;
		}
	}
	return count;
}

uint32_t timecode_to_lba(char const *text)
{
	uint32_t parts[3] = {0, 0, 0};
	int      n        = 0;
	char const *p = skip_blanks(text);
	for (;;) {
		char *after;
		unsigned long v = strtoul(p, &after, 10);
		if (n < 3) {
			parts[n] = (uint32_t)v;
		}
		n++;
		if (*after != ':' || n == 3) {
			break;
		}
		p = after + 1;
	}
	if (n >= 3) {
		return parts[0] * 4500 + parts[1] * 75 + parts[2];
	}
	if (n == 2) {
		return parts[0] * 75 + parts[1];
	}
	return parts[0];
}

static uint32_t bcd_value(uint8_t b)
{
	return (b >> 4) * 10 + (b & 0xF);
}

static uint8_t to_bcd(uint32_t v)
{
	return (uint8_t)((v / 10) << 4 | (v % 10));
}

// The text between the first two double quotes of the line at `p`: null with
// *stop set when the line has no opening quote, null alone when it has no
// closing one. *after: just past the closing quote.
static char *quoted_name(char const *p, bool *stop, char const **after)
{
	*stop = false;
	while (*p != '"') {
		if (is_line_end(*p)) {
			*stop = true;
			return nullptr;
		}
		p++;
	}
	char const *begin = ++p;
	while (*p != '"') {
		if (is_line_end(*p)) {
			return nullptr;
		}
		p++;
	}
	*after = p + 1;
	return strndup(begin, (size_t)(p - begin));
}

// A sheet names its files relative to its own folder.
static char *sheet_path(system_media *media, char const *name)
{
	if (is_absolute_path(name) || !media->dir) {
		return strdup(name);
	}
	char const *parts[] = {media->dir, "/", name};
	return alloc_concat_m(3, parts);
}

// Opens an ISO image: once, and only a regular file (a FIFO or a device would
// block the load or read without end). The disc owns the handle from here on
// (cdimage_free closes it), not the load guard.
static vfs_file *open_track_file(char const *path)
{
	vfs_file *f = vfs_fopen(path, "rb");
	if (f) {
		load_guard_forget(f);
	}
	return f;
}

// Orders tracks by their file and decoder, so that tracks sharing one sit
// together.
static int compare_track_files(void const *a, void const *b)
{
	track_info const *x = (track_info const *)a, *y = (track_info const *)b;
	uintptr_t xf = (uintptr_t)x->file, yf = (uintptr_t)y->file;
	if (xf != yf) {
		return xf < yf ? -1 : 1;
	}
	uintptr_t xd = (uintptr_t)x->flac, yd = (uintptr_t)y->flac;
	return xd < yd ? -1 : xd > yd;
}

// Closes every file and decoder of the table once and frees the table. Tracks
// anywhere in the table may share a file, so the table, which goes anyway, is
// first sorted to bring them together.
static void free_tracks(system_media *media)
{
	if (media->tracks && media->num_tracks > 1) {
		qsort(media->tracks, media->num_tracks, sizeof(track_info), compare_track_files);
	}
	vfs_file  *last_file = nullptr;
	flac_file *last_flac = nullptr;
	for (uint32_t i = 0; media->tracks && i < media->num_tracks; i++) {
		track_info *t = media->tracks + i;
		if (t->flac && t->flac != last_flac) {
			flac_file_free(t->flac);
			last_flac = t->flac;
		}
	}
	for (uint32_t i = 0; media->tracks && i < media->num_tracks; i++) {
		track_info *t = media->tracks + i;
		if (t->file && t->file != last_file) {
			vfs_fclose(t->file);
			last_file = t->file;
		}
	}
	free(media->tracks);
	media->tracks     = nullptr;
	media->num_tracks = 0;
}

// Bytes the track's file holds for it: the FLAC stream's samples, the file's
// size, or nothing.
static uint64_t track_file_size(track_info const *t)
{
	if (t->flac) {
		return t->flac->total_samples * 4;
	}
	if (t->file) {
		int64_t size = vfs_file_size(t->file);
		return size > 0 ? (uint64_t)size : 0;
	}
	return 0;
}

// The end of a track that runs to the end of its file. A track whose start
// lies past its file's end is empty rather than wrapping around.
static void complete_end(track_info *t)
{
	uint64_t size = track_file_size(t);
	uint64_t held = size > t->file_offset ? (size - t->file_offset) / t->sector_bytes : 0;
	t->end = t->fake_pregap + t->start + (uint32_t)held;
}

static void end_from_offset(track_info *prev, uint32_t file_offset)
{
	uint32_t held = file_offset > prev->file_offset
	              ? (file_offset - prev->file_offset) / prev->sector_bytes : 0;
	prev->end = prev->fake_pregap + prev->start + held;
}

static void install_functions(system_media *media)
{
	media->seek          = bin_seek;
	media->read          = bin_read;
	media->read_subcodes = bin_subcode_read;
}

// The sheet's base name and extension, for messages.
static char const *sheet_name(system_media const *media)
{
	return media->name ? media->name : "the sheet";
}

static char const *sheet_extension(system_media const *media)
{
	return media->extension ? media->extension : "";
}

// Replaces the sheet text with 2,048 bytes of the first track's file: at
// byte 16 of a file of raw sectors, else at its start. A CUE sheet does so
// for a data track only and keeps its text otherwise; a TOC sheet always.
// False, after saying why, when the file holds nothing there: the disc would
// have no first sector to be recognised by.
static bool read_first_sector(system_media *media, bool any_type)
{
	track_info *t = media->tracks;
	if (t->type != TRACK_DATA && !any_type) {
		return true;
	}
	uint8_t *buf = (uint8_t *)aligned_calloc(2048, 1, 16);
	if (!buf) {
		fatal_error("Failed to allocate the disc's first sector\n");
	}
	vfs_fseek(t->file, data_bytes(t) >= CD_RAW_SECTOR ? 16 : 0, SEEK_SET);
	uint32_t got = (uint32_t)vfs_fread(buf, 1, 2048, t->file);
	aligned_free(media->buffer);
	media->buffer = buf;
	media->size   = got;
	if (!got) {
		warning("The first track's file in %s.%s cannot be read\n", sheet_name(media), sheet_extension(media));
	}
	return got != 0;
}

// Why the first track cannot give the disc a first sector: its file holds
// nothing from where the track's INDEX 01 lies (its INDEX 00 or a TOC's
// START puts that past the track's file offset), or less than one whole
// sector, or the track itself has no sector from INDEX 01 on. Null when it
// holds a sector. A format of the sheet's name and extension. The track's
// end is looked at only once the sheet is read (`ended`).
static char const *first_track_shortage(track_info const *t, bool ended)
{
	uint32_t stored = t->start + t->fake_pregap;    // the first sector the file holds
	uint64_t skipped = t->index1 > stored ? (uint64_t)(t->index1 - stored) * t->sector_bytes : 0;
	uint64_t from = (uint64_t)t->file_offset + skipped;
	uint64_t size = track_file_size(t);
	uint64_t held = size > from ? size - from : 0;
	if (!held) {
		return "The first track's file in %s.%s is empty or ends before the track starts\n";
	}
	uint32_t first = t->index1 > stored ? t->index1 : stored;
	if (held < t->sector_bytes || (ended && t->end <= first)) {
		return "The first track's file in %s.%s holds no whole sector\n";
	}
	return nullptr;
}

// A disc whose first track holds no whole sector has nothing to boot or to
// be recognised by: refused, after saying why, with nothing of the sheet kept.
static bool first_track_usable(system_media *media)
{
	char const *why = first_track_shortage(media->tracks, true);
	if (!why) {
		return true;
	}
	warning(why, sheet_name(media), sheet_extension(media));
	media->size = 0;
	return false;
}

// The pregap a raw data track's first sector names in its header (BCD
// minutes, seconds, frames at byte 12). False on a short read.
static bool header_pregap(vfs_file *file, uint64_t offset, uint32_t *pregap)
{
	uint8_t msf[3];
	if (vfs_fseek(file, (int64_t)offset + 12, SEEK_SET) || vfs_fread(msf, 1, 3, file) != 3) {
		return false;
	}
	*pregap = bcd_value(msf[0]) * 4500 + bcd_value(msf[1]) * 75 + bcd_value(msf[2]);
	return true;
}

// Ends the load with a message naming `path` (whatever its length) and the
// sheet. fatal_error does not come back, so the path is kept here until the
// next failure frees it, rather than lost with the unwound parser.
static void fatal_with_path(char *path, char const *fmt, system_media *media, char const *why = "")
{
	static char *failed_path;
	free(failed_path);
	failed_path = path;
	fatal_error(fmt, path, sheet_name(media), sheet_extension(media), why);
}

static void finish_sheet(system_media *media, bool disc)
{
	if (!disc) {
		free_tracks(media);
		media->type = MEDIA_FILE;
		return;
	}
	cdimage_print_toc(media);
	media->type = MEDIA_CDROM;
}

// ---- the files of one sheet --------------------------------------------------------

// A sheet may name one file on any number of lines: a track a line, or a
// hostile sheet naming one small gzip file thousands of times. Each file is
// opened once per sheet, so a gzip file is inflated once, and the memory
// copies of all the sheet's files together stay within the disc's limit.
// The list owns a file until a track takes it; from then on the table does
// (cdimage_free closes it), and releasing the list closes only the rest.
struct sheet_file {
	char      *path;        // the resolved path, kept only when the file has no identity
	uint64_t   dev, ino;    // the file's identity, when the open found one
	vfs_file  *file;
	flac_file *flac;        // made when a WAVE line found FLAC in the file; null before
	bool       file_held;   // a track holds the file
	bool       flac_held;   // a track holds the decoder
};

struct sheet_files {
	sheet_file *entries;
	uint32_t    count;
	uint32_t    capacity;
	uint32_t   *slots;      // open-addressed hash: entry index + 1, 0 for empty
	uint32_t    num_slots;  // a power of two, more than twice count
	uint64_t    inflated;   // bytes of the memory copies opened so far
};

enum sheet_open_result {
	SHEET_OPENED,
	SHEET_NOT_OPENED,       // missing, not a regular file, or refused by the file layer
	SHEET_OVER_LIMIT,       // would take the memory copies past the disc's limit
	SHEET_DAMAGED,          // named .gz, and its gzip stream does not inflate
};

static uint32_t inflated_limit = CD_MAX_INFLATED;

void cdimage_set_inflated_limit(uint32_t bytes)
{
	inflated_limit = bytes;
}

static uint64_t mix_hash(uint64_t h)
{
	h ^= h >> 33;
	h *= 0xFF51AFD7ED558CCDull;
	h ^= h >> 33;
	return h;
}

static uint64_t sheet_file_hash(bool by_id, uint64_t dev, uint64_t ino, char const *path)
{
	if (by_id) {
		return mix_hash(dev * 0x9E3779B97F4A7C15ull ^ mix_hash(ino));
	}
	uint64_t h = 0xCBF29CE484222325ull;    // FNV-1a
	for (char const *p = path; *p; p++) {
		h = (h ^ (uint8_t)*p) * 0x100000001B3ull;
	}
	return mix_hash(h);
}

static bool sheet_file_is(sheet_file const *e, bool by_id, uint64_t dev, uint64_t ino, char const *path)
{
	if (by_id) {
		return !e->path && e->dev == dev && e->ino == ino;
	}
	return e->path && !strcmp(e->path, path);
}

static uint64_t sheet_entry_hash(sheet_file const *e)
{
	return sheet_file_hash(!e->path, e->dev, e->ino, e->path);
}

// Room for one more entry in both arrays; false when memory ran out.
static bool sheet_files_grow(sheet_files *sf)
{
	if (sf->count == sf->capacity) {
		uint32_t cap = sf->capacity ? sf->capacity * 2 : 8;
		sheet_file *grown = (sheet_file *)realloc(sf->entries, cap * sizeof(sheet_file));
		if (!grown) {
			return false;
		}
		sf->entries  = grown;
		sf->capacity = cap;
	}
	if ((sf->count + 1) * 2 < sf->num_slots) {
		return true;
	}
	uint32_t n = sf->num_slots ? sf->num_slots * 2 : 16;
	uint32_t *slots = (uint32_t *)calloc(n, sizeof(uint32_t));
	if (!slots) {
		return false;
	}
	for (uint32_t i = 0; i < sf->count; i++) {
		uint32_t at = (uint32_t)sheet_entry_hash(sf->entries + i) & (n - 1);
		while (slots[at]) {
			at = (at + 1) & (n - 1);
		}
		slots[at] = i + 1;
	}
	free(sf->slots);
	sf->slots     = slots;
	sf->num_slots = n;
	return true;
}

// Closes what no track holds and frees the list; the sheet's files that
// tracks hold stay with the table. Called when the sheet is done and before
// every fatal error of the parse. Harmless twice.
static void sheet_files_release(sheet_files *sf)
{
	for (uint32_t i = 0; i < sf->count; i++) {
		sheet_file *e = sf->entries + i;
		if (e->flac && !e->flac_held) {
			flac_file_free(e->flac);
		}
		if (!e->file_held) {
			vfs_fclose(e->file);
		}
		free(e->path);
	}
	free(sf->entries);
	free(sf->slots);
	memset(sf, 0, sizeof(*sf));
}

// What sheet_open looks for: the entry of a file the sheet opened already.
struct sheet_lookup {
	sheet_files *sf;
	char const  *path;
	vfs_file_id  id;       // the file the name led to
	uint64_t     hash;
	uint32_t     found;    // its entry, when `matched`
	bool         matched;
};

static bool sheet_seen(void *context, vfs_file_id const *id)
{
	sheet_lookup *look = (sheet_lookup *)context;
	sheet_files *sf = look->sf;
	look->id = *id;
	look->hash = sheet_file_hash(id->known, id->dev, id->ino, look->path);
	for (uint32_t at = (uint32_t)look->hash & (sf->num_slots - 1); sf->num_slots && sf->slots[at];
	     at = (at + 1) & (sf->num_slots - 1)) {
		uint32_t i = sf->slots[at] - 1;
		if (sheet_file_is(sf->entries + i, id->known, id->dev, id->ino, look->path)) {
			look->found = i;
			look->matched = true;
			return true;
		}
	}
	return false;
}

// The entry for the file at `path`: the one opened for an earlier line of
// the sheet that named the same file, or a new one. Each file is opened once
// and only a regular file is taken (see vfs_fopen_raw); a file an earlier
// line opened is known by the identity of what the name led to, so a name
// swapped in between cannot pass as another. A gzip file may inflate only
// into the room the sheet's earlier files left.
static sheet_open_result sheet_open(sheet_files *sf, char const *path, uint32_t *index, uint64_t *room,
                                    char const **why)
{
	sheet_lookup look = {};
	look.sf = sf;
	look.path = path;
	vfs_file *file = vfs_fopen_raw(path, sheet_seen, &look);
	if (!file) {
		if (look.matched) {
			*index = look.found;
			return SHEET_OPENED;
		}
		*why = vfs_open_failure();
		return SHEET_NOT_OPENED;
	}
	load_guard_forget(file);
	bool by_id = look.id.known;
	uint64_t dev = look.id.dev, ino = look.id.ino, hash = look.hash;
	*room = inflated_limit > sf->inflated ? inflated_limit - sf->inflated : 0;
	uint32_t ceiling = *room < VFS_MAX_IMAGE_SIZE ? (uint32_t)*room : VFS_MAX_IMAGE_SIZE;
	if (!vfs_funpack(file, ceiling)) {
		bool damaged = errno == EBADMSG;
		*why = damaged ? vfs_gzip_damage() : vfs_open_failure();
		vfs_fclose(file);
		if (damaged) {
			return SHEET_DAMAGED;
		}
		// Past a ceiling the disc's limit set, not the file layer's own.
		return ceiling < VFS_MAX_IMAGE_SIZE ? SHEET_OVER_LIMIT : SHEET_NOT_OPENED;
	}
	char *kept = by_id ? nullptr : strdup(path);
	if ((!by_id && !kept) || !sheet_files_grow(sf)) {
		free(kept);
		vfs_fclose(file);
		*why = strerror(ENOMEM);
		return SHEET_NOT_OPENED;
	}
	if (!vfs_fdirect(file)) {
		sf->inflated += file->memory_size;
	}
	*index = sf->count;
	sheet_file *e = sf->entries + sf->count++;
	memset(e, 0, sizeof(*e));
	e->path = kept;
	e->dev  = dev;
	e->ino  = ino;
	e->file = file;
	uint32_t at = (uint32_t)hash & (sf->num_slots - 1);
	while (sf->slots[at]) {
		at = (at + 1) & (sf->num_slots - 1);
	}
	sf->slots[at] = *index + 1;
	return SHEET_OPENED;
}

// Opens a file a sheet line names, or ends the load: `failed` (path first,
// then the sheet's name and extension) when it cannot be opened, the limit's
// refusal when its gzip data would take the disc's inflated track files past
// the limit, or the line of an image's damaged gzip file, naming the track
// file. Either way the sheet's files are released first.
static uint32_t sheet_open_or_fail(sheet_files *sf, char *path, system_media *media, char const *failed)
{
	uint32_t index = 0;
	uint64_t room = 0;
	char const *why = "";
	sheet_open_result opened = sheet_open(sf, path, &index, &room, &why);
	if (opened == SHEET_OPENED) {
		return index;
	}
	sheet_files_release(sf);
	if (opened == SHEET_OVER_LIMIT) {
		// The path goes last in this message, so the arguments are numbered.
		static char over[200];
		snprintf(over, sizeof(over),
		         "Track files of %%2$s.%%3$s unpack to more than the %u bytes one disc may hold in memory, "
		         "refusing %%1$s: %llu bytes were left for it\n",
		         inflated_limit, (unsigned long long)room);
		fatal_with_path(path, over, media);
	}
	if (opened == SHEET_DAMAGED) {
		static char damaged[80];
		snprintf(damaged, sizeof(damaged), "%%1$s is a damaged gzip file: %s\n", why);
		fatal_with_path(path, damaged, media);
	}
	fatal_with_path(path, failed, media, why);
	return 0;
}

// ---- CUE sheets ------------------------------------------------------------------

struct cue_state {
	system_media *media;
	int32_t       track;          // index of the current track, -1 before the first
	sheet_files   files;          // every file the sheet named so far
	int32_t       entry;          // the current FILE's entry in `files`, -1 before the first
	vfs_file     *file;           // current FILE and its decoder
	flac_file    *flac;
	uint32_t      data_offset;    // start of sample data in the current file
	uint8_t       swap;
	int32_t       since_file;     // tracks since the last FILE; -1 right after one
	bool          had_index0;
};

// false: parsing stops (FILE without a quoted name).
static bool cue_file(cue_state *s, char const *p)
{
	system_media *media = s->media;
	bool stop;
	char const *after = nullptr;
	char *name = quoted_name(p, &stop, &after);
	if (!name) {
		return !stop;
	}
	char *path = sheet_path(media, name);
	free(name);
	if (s->since_file >= 0) {
		complete_end(media->tracks + s->track);
	}
	s->since_file = -1;
	s->flac = nullptr;
	uint32_t index = sheet_open_or_fail(&s->files, path, media,
	                                    "Failed to open %s specified by FILE command in CUE sheet %s.%s: %s\n");
	sheet_file *entry = s->files.entries + index;
	s->entry = (int32_t)index;
	vfs_file *file = entry->file;
	s->file = file;
	char const *type = skip_blanks(after);
	if (starts_with(type, "BINARY")) {
		s->swap = 0;
		s->data_offset = 0;
	} else if (starts_with(type, "MOTOROLA")) {
		s->swap = 1;
		s->data_offset = 0;
	} else if (starts_with(type, "WAVE")) {
		wave_header header;
		// An earlier line may have read the file, or found it FLAC already.
		vfs_fseek(file, 0, SEEK_SET);
		if (entry->flac) {
			s->flac = entry->flac;
			s->data_offset = 0;
		} else if (wave_read_header(file, &header)) {
			if (header.audio_format != WAVE_FORMAT_PCM || header.num_channels != 2
			    || header.bits_per_sample != 16 || header.sample_rate != 44100) {
				warning("Korvane only supports WAVE tracks in 16-bit stereo PCM format at 44100 hz, file %s does not match\n",
				        path);
			}
			s->data_offset = (uint32_t)header.data_offset;
		} else {
			vfs_fseek(file, 0, SEEK_SET);
			entry->flac = flac_file_from_file(file, path);
			if (!entry->flac) {
				sheet_files_release(&s->files);
				fatal_with_path(path, "WAVE file %s in cue sheet %s.%s is neither a valid WAVE nor a valid FLAC file\n",
				                media);
			}
			s->flac = entry->flac;
			if (s->flac->stream_channels != 2 || s->flac->stream_bits != 16 || s->flac->stream_rate != 44100) {
				warning("FLAC files in a CUE sheet should match CD audio specs, %s does not\n", path);
			}
			s->data_offset = 0;
		}
		s->swap = 0;
	} else if (!is_line_end(*type)) {
		warning("Unsupported FILE type in CUE sheet %s.%s. Only BINARY and MOTOROLA are supported\n",
		        sheet_name(media), sheet_extension(media));
		s->data_offset = 0;
	}
	free(path);
	return true;
}

static void cue_track(cue_state *s, char const *p)
{
	system_media *media = s->media;
	char *after;
	long number = strtol(p, &after, 10);
	if (number != s->track + 2) {
		warning("Expected track %d, but found track %d in CUE sheet %s.%s\n", s->track + 2, (int)number,
		        sheet_name(media), sheet_extension(media));
	}
	if ((uint32_t)(s->track + 1) >= media->num_tracks) {
		return;
	}
	s->since_file++;
	s->track++;
	track_info *t = media->tracks + s->track;
	t->file = s->file;
	t->flac = s->flac;
	if (s->entry >= 0) {
		sheet_file *entry = s->files.entries + s->entry;
		entry->file_held = true;
		entry->flac_held |= s->flac != nullptr;
	}
	char const *mode = skip_blanks(after);
	if (starts_with(mode, "AUDIO")) {
		t->type = TRACK_AUDIO;
		t->sector_bytes = CD_RAW_SECTOR;
		t->need_swap = s->swap;
	} else {
		t->type = TRACK_DATA;
		t->need_swap = 0;
		// The size follows the mode after a '/' on the same line; a later
		// line's size belongs to another track.
		char const *slash = mode;
		while (!is_line_end(*slash) && *slash != '/') {
			slash++;
		}
		unsigned long size = *slash == '/' ? strtoul(slash + 1, nullptr, 10) : 0;
		if (!size) {
			warning("Missing sector size for data track %d in CUE sheet %s.%s\n", (int)number, sheet_name(media),
			        sheet_extension(media));
			size = CD_RAW_SECTOR;
		}
		if (size > CD_RAW_SECTOR) {
			sheet_files_release(&s->files);
			fatal_error("Sector size %lu of data track %d in CUE sheet %s.%s is larger than a raw sector\n",
			            size, (int)number, sheet_name(media), sheet_extension(media));
		}
		t->sector_bytes = (uint16_t)size;
	}
	s->had_index0 = false;
}

static void cue_index(cue_state *s, char const *p)
{
	system_media *media = s->media;
	track_info *t = media->tracks + s->track;
	track_info *prev = s->track ? t - 1 : nullptr;
	char *after;
	long index = strtol(p, &after, 10);
	uint64_t at = (uint64_t)timecode_to_lba(after) * t->sector_bytes + s->data_offset;
	// Later tracks start where the one before them ended; within one file
	// that end is where this track's data begins.
	auto place_after_prev = [&]() {
		if (!prev) {
			t->start = 0;
			return;
		}
		if (s->since_file >= 1) {
			end_from_offset(prev, t->file_offset);
		}
		t->start = prev->end;
	};
	if (index == 0) {
		t->file_offset = (uint32_t)at;
		place_after_prev();
		s->had_index0 = true;
	} else if (index == 1 && s->had_index0) {
		uint64_t held = at > t->file_offset ? (at - t->file_offset) / t->sector_bytes : 0;
		t->index1 = t->fake_pregap + t->start + (uint32_t)held;
	} else if (index == 1) {
		t->file_offset = (uint32_t)at;
		place_after_prev();
		if (!prev && !t->fake_pregap) {
			t->fake_pregap = 150;
			if (t->type == TRACK_DATA && data_bytes(t) == CD_RAW_SECTOR && t->file && !t->flac) {
				if (!header_pregap(t->file, t->file_offset, &t->fake_pregap)) {
					// A FILE named since this track's, that no track holds
					// yet, would outlive the failed load.
					sheet_files_release(&s->files);
					char const *why = first_track_shortage(t, false);
					fatal_error(why ? why : "The first sector's header in the first track's file in %s.%s cannot be read\n",
					            sheet_name(media), sheet_extension(media));
				}
			}
		}
		t->index1 = t->fake_pregap + t->start;
	}
}

bool parse_cue(system_media *media)
{
	char const *text = (char const *)media->buffer;
	uint32_t count = text ? count_tracks(text) : 0;
	media->type = MEDIA_FILE;
	if (!count) {
		finish_sheet(media, false);
		return false;
	}
	// The table is the medium's from the start, so a fatal error part way
	// leaves every file the sheet opened where cdimage_free finds it.
	media->tracks     = (track_info *)calloc(count, sizeof(track_info));
	media->num_tracks = count;
	cue_state s = {};
	s.media = media;
	s.track = -1;
	s.entry = -1;
	s.since_file = -1;
	for (char const *line = text; *line; line = next_line(line)) {
		char const *p = skip_blanks(line);
		if (starts_with(p, "TRACK ")) {
			cue_track(&s, p + 6);
		} else if (starts_with(p, "FILE ")) {
			if (!cue_file(&s, p + 5)) {
				break;
			}
		} else if (s.track >= 0 && starts_with(p, "PREGAP ")) {
			media->tracks[s.track].fake_pregap = timecode_to_lba(p + 7);
		} else if (s.track >= 0 && starts_with(p, "INDEX ")) {
			cue_index(&s, p + 6);
		}
	}
	sheet_files_release(&s.files);
	// Tracks the sheet promised but never finished do not reach the drive.
	media->num_tracks = (uint32_t)(s.track + 1);
	bool disc = media->num_tracks && media->tracks[0].file;
	if (disc) {
		complete_end(media->tracks + s.track);
		disc = first_track_usable(media) && read_first_sector(media, false);
		if (disc) {
			install_functions(media);
		}
	}
	finish_sheet(media, disc);
	return disc;
}

// ---- TOC sheets ------------------------------------------------------------------

struct toc_mode {
	char const *word;
	uint16_t    sector_bytes;
	uint8_t     type;
};

static toc_mode const toc_modes[] = {
	{"AUDIO",       2352, TRACK_AUDIO},
	{"MODE1_RAW",   2352, TRACK_DATA},
	{"MODE2_RAW",   2352, TRACK_DATA},
	{"MODE2_FORM2", 2324, TRACK_DATA},
	{"MODE1",       2048, TRACK_DATA},
	{"MODE2_FORM1", 2048, TRACK_DATA},
	{"MODE2",       2336, TRACK_DATA},
};

struct toc_state {
	system_media *media;
	int32_t       track;
	sheet_files   files;           // every file the sheet named so far
	bool          track_has_file;
};

static void toc_track(toc_state *s, char const *p)
{
	system_media *media = s->media;
	if ((uint32_t)(s->track + 1) >= media->num_tracks) {
		return;
	}
	s->track++;
	s->track_has_file = false;
	track_info *t = media->tracks + s->track;
	if (s->track) {
		t->start = t->index1 = t->end = t[-1].end;
	}
	char const *mode = skip_blanks(p);
	toc_mode const *found = nullptr;
	// First match by prefix, in table order: MODE2_FORM_MIX reads as MODE2,
	// whose 2,336 bytes it stores.
	for (auto const &row : toc_modes) {
		if (starts_with(mode, row.word)) {
			found = &row;
			break;
		}
	}
	if (!found) {
		int len = (int)(skip_word(mode) - mode);
		sheet_files_release(&s->files);
		fatal_error("Unknown track mode %.*s for track %d in TOC file %s.%s\n",
		            len, mode, s->track + 1, sheet_name(media), sheet_extension(media));
	}
	t->type = found->type;
	t->sector_bytes = found->sector_bytes;
	t->need_swap = found->type == TRACK_AUDIO;
	char const *sub = skip_blanks(skip_word(mode));
	if (word_is(sub, "RW_RAW")) {
		t->sector_bytes += CD_SUBCODE_BYTES;
		t->has_subcodes = 1;
	} else if (word_is(sub, "RW")) {
		t->sector_bytes += CD_SUBCODE_BYTES;
		t->has_subcodes = 2;
	}
}

static void toc_file(toc_state *s, char const *p, bool datafile)
{
	system_media *media = s->media;
	track_info *t = media->tracks + s->track;
	if (s->track_has_file) {
		warning("TOC file has more than one file for track %d, only one is supported\n", s->track + 1);
		return;
	}
	bool stop;
	char const *after = nullptr;
	char *name = quoted_name(p, &stop, &after);
	if (!name) {
		return;
	}
	// A file an earlier line named, under this name or another, is the
	// handle that line opened.
	char *path = sheet_path(media, name);
	free(name);
	uint32_t index = sheet_open_or_fail(&s->files, path, media,
	                                    "Failed to open %s specified by DATAFILE command in TOC file %s.%s: %s\n");
	free(path);
	sheet_file *entry = s->files.entries + index;
	entry->file_held = true;
	t->file = entry->file;
	s->track_has_file = true;
	char const *q = skip_blanks(after);
	if (*q == '#') {
		char *end;
		t->file_offset = (uint32_t)strtoul(q + 1, &end, 10);
		q = skip_blanks(end);
	}
	auto rest_of_file = [&]() {
		int64_t size = vfs_file_size(t->file);
		if (size > (int64_t)t->file_offset) {
			t->end += (uint32_t)(((uint64_t)size - t->file_offset) / t->sector_bytes);
		}
	};
	if (!datafile && *q >= '0' && *q <= '9') {
		t->file_offset += timecode_to_lba(q) * t->sector_bytes;
		q = skip_blanks(skip_word(q));
	}
	if (*q >= '0' && *q <= '9') {
		t->end += timecode_to_lba(q);
	} else {
		rest_of_file();
	}
}

bool parse_toc(system_media *media)
{
	char const *text = (char const *)media->buffer;
	uint32_t count = text ? count_tracks(text) : 0;
	media->type = MEDIA_FILE;
	if (!count) {
		finish_sheet(media, false);
		return false;
	}
	media->tracks     = (track_info *)calloc(count, sizeof(track_info));
	media->num_tracks = count;
	toc_state s = {};
	s.media = media;
	s.track = -1;
	for (char const *line = text; *line; line = next_line(line)) {
		char const *p = skip_blanks(line);
		if (starts_with(p, "TRACK ")) {
			toc_track(&s, p + 6);
			continue;
		}
		if (s.track < 0) {
			continue;
		}
		track_info *t = media->tracks + s.track;
		if (starts_with(p, "DATAFILE")) {
			toc_file(&s, p + 8, true);
		} else if (starts_with(p, "FILE")) {
			toc_file(&s, p + 4, false);
		} else if (starts_with(p, "SILENCE")) {
			uint32_t gap = timecode_to_lba(p + 7);
			t->fake_pregap += gap;
			t->end += gap;
		} else if (starts_with(p, "START")) {
			t->index1 = t->start + timecode_to_lba(p + 5);
		}
	}
	sheet_files_release(&s.files);
	media->num_tracks = (uint32_t)(s.track + 1);
	track_info *first = media->tracks;
	bool disc = media->num_tracks && first->file && first_track_usable(media);
	if (disc) {
		uint32_t pregap = first->fake_pregap;
		if (first->type == TRACK_DATA && data_bytes(first) == CD_RAW_SECTOR) {
			header_pregap(first->file, 0, &pregap);
		} else if (!pregap) {
			pregap = 150;
		}
		uint32_t moved = pregap - first->fake_pregap;
		if (moved) {
			first->fake_pregap = pregap;
			if (!first->index1) {
				first->index1 = pregap;
			}
			first->end += moved;
			for (uint32_t i = 1; i < media->num_tracks; i++) {
				media->tracks[i].start  += moved;
				media->tracks[i].index1 += moved;
				media->tracks[i].end    += moved;
			}
		}
		disc = read_first_sector(media, true);
		if (disc) {
			install_functions(media);
		}
	}
	finish_sheet(media, disc);
	return disc;
}

// ---- ISO images ------------------------------------------------------------------

uint32_t make_iso_media(system_media *media, char const *path)
{
	vfs_file *file = open_track_file(path);
	if (!file) {
		warning("Could not open %s: %s\n", path, vfs_open_failure());
		return 0;
	}
	uint8_t *buf = (uint8_t *)aligned_calloc(2048, 1, 16);
	track_info *t = (track_info *)calloc(1, sizeof(track_info));
	if (!buf || !t) {
		// The load guard no longer holds the file.
		vfs_fclose(file);
		aligned_free(buf);
		free(t);
		fatal_error("Failed to allocate the disc's first sector\n");
	}
	uint32_t got = (uint32_t)vfs_fread(buf, 1, 2048, file);
	if (got < 2048) {
		// Nothing for the drive to read, and no first sector to recognise.
		vfs_fclose(file);
		aligned_free(buf);
		free(t);
		warning(got ? "%s holds no whole sector\n" : "%s is empty\n", path);
		return 0;
	}
	media->buffer = buf;
	media->size   = got;
	int64_t size  = vfs_file_size(file);
	t->file         = file;
	t->fake_pregap  = 150;
	t->end          = 150 + (uint32_t)((size > 0 ? (uint64_t)size : 0) / 2048);
	t->sector_bytes = 2048;
	t->type         = TRACK_DATA;
	media->tracks     = t;
	media->num_tracks = 1;
	media->type       = MEDIA_CDROM;
	install_functions(media);
	return media->size;
}

// ---- reading ---------------------------------------------------------------------

// Puts the track's reader at byte `byte` of what the track stores: the file's
// position, or for a FLAC track its decoder's, four decoded bytes a sample
// frame. A seek and a restored state both come through here.
static void track_reposition(track_info *t, uint64_t byte)
{
	if (t->flac) {
		flac_seek(t->flac, byte / 4);
	} else if (t->file) {
		vfs_fseek(t->file, (int64_t)byte, SEEK_SET);
	}
}

uint32_t bin_seek(system_media *media, uint32_t sector)
{
	media->cur_sector = sector;
	uint32_t i = 0;
	for (; i < media->num_tracks; i++) {
		track_info const *t = media->tracks + i;
		if ((sector >= t->start && sector - t->start < t->fake_pregap) || t->end > sector) {
			break;
		}
	}
	if (i == media->num_tracks) {
		return i;
	}
	track_info *t = media->tracks + i;
	if (sector >= t->start && sector - t->start < t->fake_pregap) {
		media->in_fake_pregap = t->type == TRACK_DATA ? 1 : 2;
	} else {
		media->in_fake_pregap = 0;
		uint64_t n = sector - t->start - t->fake_pregap;
		if (t->file && !t->flac && t->has_subcodes) {
			if (!media->subcode_buffer) {
				media->subcode_buffer = (uint8_t *)calloc(1, CD_SUBCODE_BYTES);
			}
			vfs_fseek(t->file, (int64_t)(t->file_offset + (n + 1) * t->sector_bytes - CD_SUBCODE_BYTES), SEEK_SET);
			size_t got = vfs_fread(media->subcode_buffer, 1, CD_SUBCODE_BYTES, t->file);
			if (got < CD_SUBCODE_BYTES) {
				fprintf(stderr, "Only read %d subcode bytes\n", (int)got);
			}
		}
		track_reposition(t, t->file_offset + n * t->sector_bytes);
	}
	media->cur_track = i;
	if (t->type == TRACK_DATA) {
		media->scramble_state = 1;
	}
	return i;
}

uint8_t cdimage_fake_read(uint32_t sector, uint32_t offset)
{
	if (!offset || offset == 11) {
		return 0;
	}
	if (offset < 11) {
		return 0xFF;
	}
	switch (offset) {
	case 12: return to_bcd(sector / 4500);
	case 13: return to_bcd(sector / 75 % 60);
	case 14: return to_bcd(sector % 75);
	case 15: return 1;
	}
	return 0;
}

static uint8_t file_byte(vfs_file *file)
{
	int c = file ? vfs_fgetc(file) : -1;
	return c < 0 ? 0 : (uint8_t)c;
}

static uint8_t stored_byte(system_media *media, track_info *t, uint32_t offset)
{
	if (t->flac) {
		if (!(offset & 3)) {
			int16_t pair[2] = {0, 0};
			flac_get_sample(t->flac, pair, 2);
			media->pending_bytes[0] = (uint8_t)((uint16_t)pair[0] >> 8);
			media->pending_bytes[1] = (uint8_t)pair[1];
			media->pending_bytes[2] = (uint8_t)((uint16_t)pair[1] >> 8);
			return (uint8_t)pair[0];
		}
		return media->pending_bytes[(offset & 3) - 1];
	}
	if (t->need_swap) {
		if (!(offset & 1)) {
			media->pending_bytes[0] = file_byte(t->file);
			return file_byte(t->file);
		}
		return media->pending_bytes[0];
	}
	return file_byte(t->file);
}

uint8_t bin_read(system_media *media, uint32_t offset)
{
	if (media->cur_track >= media->num_tracks) {
		return 0;
	}
	track_info *t = media->tracks + media->cur_track;
	uint8_t b;
	if (media->in_fake_pregap == 2) {
		return 0;
	} else if (media->in_fake_pregap == 1) {
		b = cdimage_fake_read(media->cur_sector, offset);
	} else if (data_bytes(t) < CD_RAW_SECTOR && (offset < 16 || offset >= 16 + data_bytes(t))) {
		b = cdimage_fake_read(media->cur_sector, offset);
	} else {
		b = stored_byte(media, t, offset);
	}
	if (t->type == TRACK_DATA && offset >= 12) {
		// ECMA-130 scrambler: x^15 + x + 1, eight steps a byte.
		b ^= (uint8_t)media->scramble_state;
		uint16_t st = media->scramble_state;
		for (int i = 0; i < 8; i++) {
			uint16_t bit = (st ^ (st >> 1)) & 1;
			st = (uint16_t)(st >> 1 | bit << 14);
		}
		media->scramble_state = st;
	}
	return b;
}

uint8_t bin_subcode_read(system_media *media, uint32_t offset)
{
	if (media->in_fake_pregap || media->cur_track >= media->num_tracks || offset >= CD_SUBCODE_BYTES) {
		return 0;
	}
	track_info const *t = media->tracks + media->cur_track;
	if (t->has_subcodes && media->subcode_buffer) {
		return media->subcode_buffer[offset];
	}
	return 0;
}

// ---- table print, save state, release ----------------------------------------------

void cdimage_print_toc(system_media *media)
{
	for (uint32_t i = 0; i < media->num_tracks; i++) {
		track_info const *t = media->tracks + i;
		debug_message("Track %02u - Index 0 %02u:%02u:%02u, Index 1 %02u:%02u:%02u, Fake Pregap: %u\n", i + 1,
		              t->start / 4500, t->start / 75 % 60, t->start % 75,
		              t->index1 / 4500, t->index1 / 75 % 60, t->index1 % 75, t->fake_pregap);
	}
}

void cdimage_serialize(system_media *media, serialize_buffer *buf)
{
	if (media->type != MEDIA_CDROM) {
		return;
	}
	start_section(buf, SECTION_CDROM);
	save_int32(buf, media->cur_track);
	save_int32(buf, media->cur_sector);
	uint32_t pos = 0;
	if (media->cur_track < media->num_tracks && media->tracks[media->cur_track].file) {
		pos = (uint32_t)vfs_ftell(media->tracks[media->cur_track].file);
	}
	save_int32(buf, pos);
	save_int8(buf, media->in_fake_pregap);
	save_int8(buf, media->pending_bytes[0]);
	if (media->subcode_buffer) {
		save_buffer8(buf, media->subcode_buffer, CD_SUBCODE_BYTES);
	}
	save_int8(buf, media->pending_bytes[1]);
	save_int8(buf, media->pending_bytes[2]);
	save_int16(buf, media->scramble_state);
	// A FLAC track's file position says nothing of where its decoder is
	// within the frame it decoded last.
	uint32_t sample = 0;
	if (media->cur_track < media->num_tracks && media->tracks[media->cur_track].flac) {
		sample = (uint32_t)flac_next_sample(media->tracks[media->cur_track].flac);
	}
	save_int32(buf, sample);
	end_section(buf);
}

void cdimage_deserialize(deserialize_buffer *buf, void *vmedia)
{
	system_media *media = (system_media *)vmedia;
	media->cur_track  = load_int32(buf);
	media->cur_sector = load_int32(buf);
	uint32_t pos      = load_int32(buf);
	media->in_fake_pregap   = load_int8(buf);
	media->pending_bytes[0] = load_int8(buf);
	track_info *t = media->cur_track < media->num_tracks ? media->tracks + media->cur_track : nullptr;
	// The subcode block is there when the section holds it, whatever the
	// medium has now: a state saved before the first subcode read has none.
	if (buf->size - buf->position >= CD_SUBCODE_BYTES) {
		if (!media->subcode_buffer) {
			media->subcode_buffer = (uint8_t *)calloc(1, CD_SUBCODE_BYTES);
		}
		load_buffer8(buf, media->subcode_buffer, CD_SUBCODE_BYTES);
	}
	if (buf->size - buf->position >= 2) {
		media->pending_bytes[1] = load_int8(buf);
		media->pending_bytes[2] = load_int8(buf);
	}
	// A data sector read partway goes on scrambling from here; older states
	// end before it and leave the scrambler as it was.
	if (buf->position < buf->size) {
		media->scramble_state = load_int16(buf) & 0x7FFF;
	}
	// A FLAC track's decoder goes back to its sample; older states end before
	// it and only move the file under the decoder, as they always did.
	bool has_sample = buf->position < buf->size;
	uint32_t sample = has_sample ? load_int32(buf) : 0;
	if (t && t->flac && has_sample) {
		track_reposition(t, (uint64_t)sample * 4);
	} else if (t && t->file) {
		vfs_fseek(t->file, pos, SEEK_SET);
	}
	if (media->chd) {
		chdimage_restore_frame(media);
	}
}

void cdimage_free(system_media *media)
{
	chdimage_free(media);
	free_tracks(media);
	free(media->subcode_buffer);
	media->subcode_buffer = nullptr;
	if (media->type == MEDIA_CDROM) {
		aligned_free(media->buffer);
		media->buffer = nullptr;
		media->type   = MEDIA_FILE;
	}
}
