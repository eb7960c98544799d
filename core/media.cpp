// Reading an image into the `system_media` record (raw, interleaved SMD and
// gzip images, disc sheets handed to the disc readers) and recognising the
// machine it is for. Component: system.
#include "core/media.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <zlib.h>

#include "core/paths.h"
#include "core/system.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "segacd/cdimage.h"

enum {
	MEDIA_MIN_BUFFER = 0x80000,   // images get at least 512 KiB, zero past the data
	SMD_HEADER_SIZE  = 512,
	SMD_BLOCK_SIZE   = 16384,     // 8 KiB of odd bytes, then 8 KiB of even bytes
};

bool safe_cmp(char const *text, uint32_t offset, uint8_t const *buffer, uint32_t size)
{
	size_t len = strlen(text);
	if (!buffer || offset > size || len > size - offset) {
		return false;
	}
	return !memcmp(buffer + offset, text, len);
}

bool ext_is(char const *extension, char const *name)
{
	return extension && !strcasecmp(extension, name);
}

// Moves `*buffer` into a zeroed aligned block of `new_cap` bytes holding the
// first `used` bytes; false (old block kept) when memory runs out.
static bool media_grow(uint8_t **buffer, uint32_t used, uint32_t new_cap)
{
	uint8_t *bigger = (uint8_t *)aligned_calloc(new_cap, 1, 16);
	if (!bigger) {
		return false;
	}
	memcpy(bigger, *buffer, used);
	aligned_free(*buffer);
	*buffer = bigger;
	return true;
}

// How reading the image data ended.
enum media_read_result {
	READ_OK,
	READ_EMPTY,      // SMD image with nothing after its header
	READ_TOO_BIG,    // more than the ceiling
	READ_NO_MEMORY,
};

// An SMD image starts with a 512-byte header whose bytes 1 and 8-9 are fixed;
// byte 2 is non-zero in every part of an image split over several files.
static bool is_smd_format(uint8_t const *head)
{
	return head[1] == 3 && head[8] == 0xAA && head[9] == 0xBB
	    && !head[3] && !head[4] && !head[5] && !head[6] && !head[7];
}

// De-interleaves one SMD block of `length` bytes into the same number of
// output bytes: the second half holds the even bytes, the first half the odd
// ones. A short last block of odd length has one byte more in its second
// half; that byte ends the output, so every input byte is used exactly once.
static uint8_t *process_smd_block(uint8_t *out, uint8_t const *block, uint32_t length)
{
	uint32_t half = length / 2;
	for (uint32_t i = 0; i < half; i++) {
		*out++ = block[half + i];
		*out++ = block[i];
	}
	if (length & 1) {
		*out++ = block[length - 1];
	}
	return out;
}

// Reads the blocks after the 512-byte header. The buffer doubles only when a
// block that was read does not fit, so it ends as the power of two holding
// the data (at least 512 KiB).
static media_read_result load_smd_rom(vfs_file *file, uint32_t ceiling, uint8_t **out, uint32_t *out_size)
{
	if (vfs_fseek(file, SMD_HEADER_SIZE, SEEK_SET)) {
		return READ_EMPTY;
	}
	uint8_t *block = (uint8_t *)malloc(SMD_BLOCK_SIZE);
	uint32_t cap = MEDIA_MIN_BUFFER;
	uint8_t *buf = (uint8_t *)aligned_calloc(cap, 1, 16);
	if (!block || !buf) {
		free(block);
		aligned_free(buf);
		return READ_NO_MEMORY;
	}
	uint32_t total = 0;
	media_read_result result = READ_OK;
	for (;;) {
		uint32_t n = (uint32_t)vfs_fread(block, 1, SMD_BLOCK_SIZE, file);
		if (!n) {
			break;
		}
		if (n > ceiling - total) {
			result = READ_TOO_BIG;
			break;
		}
		if (n > cap - total) {
			if (!media_grow(&buf, total, cap * 2)) {
				result = READ_NO_MEMORY;
				break;
			}
			cap *= 2;
		}
		process_smd_block(buf + total, block, n);
		total += n;
	}
	free(block);
	if (result == READ_OK && !total) {
		result = READ_EMPTY;
	}
	if (result != READ_OK) {
		aligned_free(buf);
		return result;
	}
	*out = buf;
	*out_size = total;
	return READ_OK;
}

// Reads a plain image: the 10 bytes already read, then the rest of the file.
// When the buffer is full one more byte is read; only a real byte doubles
// it, so a file of exactly a power of two keeps a buffer of its own size.
// `terminate` keeps one zero byte after the data (sheet text for the disc
// readers).
static media_read_result load_raw_rom(vfs_file *file, uint8_t const *head, uint32_t head_size,
                                      uint32_t ceiling, bool terminate, uint8_t **out, uint32_t *out_size)
{
	uint32_t cap = MEDIA_MIN_BUFFER;
	uint8_t *buf = (uint8_t *)aligned_calloc(cap, 1, 16);
	if (!buf) {
		return READ_NO_MEMORY;
	}
	memcpy(buf, head, head_size);
	uint32_t pos = head_size;
	media_read_result result = READ_OK;
	// pos <= cap <= VFS_MAX_IMAGE_SIZE throughout: the capacity doubles only
	// while the data is below the ceiling, so no size here overflows.
	for (;;) {
		if (pos > ceiling) {
			result = READ_TOO_BIG;
			break;
		}
		if (pos == cap) {
			uint8_t extra;
			if (vfs_fread(&extra, 1, 1, file) != 1) {
				break;
			}
			if (pos == ceiling) {
				result = READ_TOO_BIG;
				break;
			}
			if (!media_grow(&buf, pos, cap * 2)) {
				result = READ_NO_MEMORY;
				break;
			}
			cap *= 2;
			buf[pos++] = extra;
			continue;
		}
		uint32_t n = (uint32_t)vfs_fread(buf + pos, 1, cap - pos, file);
		if (!n) {
			break;
		}
		pos += n;
	}
	if (result == READ_OK && terminate && pos == cap) {
		if (!media_grow(&buf, pos, cap * 2)) {
			result = READ_NO_MEMORY;
		}
	}
	if (result != READ_OK) {
		aligned_free(buf);
		return result;
	}
	*out = buf;
	*out_size = pos;
	return READ_OK;
}

// ---- archives ------------------------------------------------------------------
// A zip, 7z or RAR archive is how most people keep their images, and none of
// them is an image: run as one, a zip would boot as a Mega Drive cartridge
// and stop at its first instruction. The signature alone could also begin a
// real cartridge (a Master System program may well start "PK\3\4"), so it
// counts only together with a structure no cartridge carries by chance (the
// zip's end record at the end of the file, the checksummed head of a 7z or
// RAR archive), or with a name that says archive.

// What the checks look at: the first bytes of a file and its last, which
// for an image held whole are the same block. A file too large to be read
// whole is still known by these two ends.
struct archive_ends {
	uint8_t const *head;
	uint32_t       head_size;
	uint8_t const *tail;
	uint32_t       tail_size;
	uint64_t       size;        // of the whole file; the tail ends there
};

enum {
	ARCHIVE_HEAD_BYTES = 7 + 0xFFFF,        // the largest RAR 4 main header, behind its marker
	ARCHIVE_TAIL_BYTES = 22 + 0xFFFF,       // the zip's end record with the longest comment
};

// The zip's end-of-central-directory record: within the last 64 KiB + 22
// bytes, its comment reaching exactly to the end, its directory before it.
static bool zip_has_directory_end(archive_ends const *e)
{
	uint8_t const *b = e->tail;
	if (e->tail_size < 22) {
		return false;
	}
	uint64_t base   = e->size - e->tail_size;   // where the tail starts in the file
	uint32_t last   = e->tail_size - 22;
	uint32_t lowest = last > 0xFFFF ? last - 0xFFFF : 0;
	for (uint32_t at = last + 1; at-- > lowest;) {
		if (b[at] != 'P' || b[at + 1] != 'K' || b[at + 2] != 5 || b[at + 3] != 6
		    || read_le_16(b + at + 20) != last - at) {
			continue;
		}
		uint32_t dir_size = read_le_32(b + at + 12), dir_start = read_le_32(b + at + 16);
		// A zip64 archive keeps the real values in a record of its own.
		if (dir_start == 0xFFFFFFFFu || (uint64_t)dir_start + dir_size <= base + at) {
			return true;
		}
	}
	return false;
}

// The 7z start header: 20 bytes after the signature and version, whose CRC
// stands before them.
static bool sevenzip_head_checks(archive_ends const *e)
{
	return e->head_size >= 32 && crc32(0, e->head + 12, 20) == read_le_32(e->head + 8);
}

// A base-128 number of RAR 5 (at most 3 bytes here); false past the end.
static bool rar5_number(uint8_t const *b, uint32_t size, uint32_t *at, uint32_t *value)
{
	*value = 0;
	for (int shift = 0; shift < 21 && *at < size; shift += 7) {
		uint8_t byte = b[(*at)++];
		*value |= (uint32_t)(byte & 0x7F) << shift;
		if (!(byte & 0x80)) {
			return true;
		}
	}
	return false;
}

// The archive's main header after the marker: RAR 4's has type 0x73 and the
// low half of a CRC-32 of itself; RAR 5's is type 1 behind a CRC-32 of its
// size and contents.
static bool rar_head_checks(uint8_t const *b, uint32_t size, bool rar5)
{
	if (!rar5) {
		if (size < 7 + 7) {
			return false;
		}
		uint32_t head = read_le_16(b + 12);
		return b[9] == 0x73 && head >= 7 && 7 + head <= size
		       && (crc32(0, b + 9, head - 2) & 0xFFFF) == read_le_16(b + 7);
	}
	uint32_t at = 12, head, type;
	if (size < 12 || !rar5_number(b, size, &at, &head) || head > size - at) {
		return false;
	}
	uint32_t end = at + head;
	return rar5_number(b, end, &at, &type) && type == 1 && crc32(0, b + 12, end - 12) == read_le_32(b + 8);
}

static bool rar4_head_checks(archive_ends const *e) { return rar_head_checks(e->head, e->head_size, false); }
static bool rar5_head_checks(archive_ends const *e) { return rar_head_checks(e->head, e->head_size, true); }

static struct {
	char const *magic;
	uint32_t    length;
	char const *kind;
	char const *extension;                           // the name such an archive has
	bool      (*whole)(archive_ends const *);        // the structure behind the signature
} const archive_kinds[] = {
	{"PK\x03\x04",                4, "a zip archive", "zip", zip_has_directory_end},
	{"PK\x05\x06",                4, "a zip archive", "zip", zip_has_directory_end},   // one that holds nothing
	{"PK\x07\x08PK\x03\x04",      8, "a zip archive", "zip", zip_has_directory_end},   // written as a spanned one
	{"7z\xBC\xAF\x27\x1C",        6, "a 7z archive",  "7z",  sevenzip_head_checks},
	{"Rar!\x1A\x07\x00",          7, "a RAR archive", "rar", rar4_head_checks},   // RAR 4
	{"Rar!\x1A\x07\x01\x00",      8, "a RAR archive", "rar", rar5_head_checks},   // RAR 5
};

static char const *archive_kind_of(archive_ends const *e, char const *extension)
{
	for (auto const &row : archive_kinds) {
		if (e->head_size < row.length || memcmp(e->head, row.magic, row.length)) {
			continue;
		}
		return row.whole(e) || ext_is(extension, row.extension) ? row.kind : nullptr;
	}
	return nullptr;
}

char const *media_archive_kind(uint8_t const *data, uint32_t size, char const *extension)
{
	if (!data) {
		return nullptr;
	}
	archive_ends const whole = {data, size, data, size, size};
	return archive_kind_of(&whole, extension);
}

static void warn_archive(char const *name, char const *kind)
{
	warning("%s is %s, which korvane does not read: unpack the image from it first\n", name, kind);
}

bool media_refuse_archive(char const *name, uint8_t const *data, uint32_t size, char const *extension)
{
	char const *kind = media_archive_kind(data, size, extension);
	if (kind) {
		warn_archive(name, kind);
	}
	return kind != nullptr;
}

// A file over the size limit is refused as an archive when its two ends say
// it is one (a zipped disc image is far larger than any cartridge): that
// tells the user what to do, where its size would not. Only those ends are
// read. `file_size` is negative when the file layer cannot tell it; only the
// head is looked at then.
static void media_refuse_large(vfs_file *file, int64_t file_size, char const *path, char const *extension,
                               uint32_t ceiling)
{
	uint8_t *head = (uint8_t *)malloc(ARCHIVE_HEAD_BYTES);
	uint8_t *tail = (uint8_t *)malloc(ARCHIVE_TAIL_BYTES);
	archive_ends ends = {head, 0, tail, 0, 0};
	if (head && tail && !vfs_fseek(file, 0, SEEK_SET)) {
		ends.head_size = (uint32_t)vfs_fread(head, 1, ARCHIVE_HEAD_BYTES, file);
	}
	if (head && tail && file_size > 0) {
		int64_t from = file_size > ARCHIVE_TAIL_BYTES ? file_size - ARCHIVE_TAIL_BYTES : 0;
		if (!vfs_fseek(file, from, SEEK_SET)) {
			ends.tail_size = (uint32_t)vfs_fread(tail, 1, (size_t)(file_size - from), file);
			ends.size = (uint64_t)from + ends.tail_size;
		}
	}
	char const *kind = archive_kind_of(&ends, extension);
	free(head);
	free(tail);
	if (kind) {
		warn_archive(path, kind);
	} else {
		warning("%s is larger than the %u byte limit, refusing to load it\n", path, ceiling);
	}
}

void media_set_names(system_media *media, char const *name, char *extension)
{
	media->dir = path_dirname(name);
	if (!media->dir) {
		media->dir = path_current_dir();
	}
	media->name = basename_no_extension(name);
	media->extension = extension;
}

static void media_clear_names(system_media *media)
{
	free(media->dir);
	free(media->name);
	free(media->extension);
	media->dir = media->name = media->extension = nullptr;
}

void media_release(system_media *media)
{
	cdimage_free(media);
	media_clear_names(media);
	aligned_free(media->buffer);
	memset(media, 0, sizeof(*media));
}

void media_release_taken(system_media *media)
{
	media->buffer = nullptr;
	media_release(media);
}

// A disc whose first sector carries the 32X signature boots the 32X with the
// Sega CD; any other disc the Sega CD alone.
static uint32_t disc_system_type(system_media *media)
{
	return safe_cmp("SEGA 32X", 0x100, (uint8_t const *)media->buffer, media->size)
	     ? SYSTEM_32X_CD : SYSTEM_SEGACD;
}

uint32_t load_media_limited(char const *path, system_media *media, uint32_t *type, uint32_t ceiling)
{
	if (ceiling > VFS_MAX_IMAGE_SIZE) {
		ceiling = VFS_MAX_IMAGE_SIZE;
	}
	media->path = path;
	char *extension = path_extension(path);
	// Disc images the readers open themselves are named like every other
	// medium: the name is what the game's save folder is called after.
	bool iso = ext_is(extension, "iso");
	if (iso || ext_is(extension, "chd")) {
		media_set_names(media, path, extension);
		if (iso ? !make_iso_media(media, path) : !parse_chd(media)) {
			// A disc that could not be opened settles nothing: no machine may
			// be built over it.
			media_clear_names(media);
			return 0;
		}
		if (type) {
			*type = iso ? (uint32_t)SYSTEM_SEGACD : disc_system_type(media);
		}
		return media->size;
	}

	vfs_file *file = vfs_fopen_limited(path, "rb", ceiling);
	if (!file) {
		int err = errno;
		free(extension);
		// EFBIG, EBADMSG: the file layer has said why already.
		if (err != EFBIG && err != EBADMSG) {
			warning("Could not open %s: %s\n", path, vfs_open_failure());
		}
		return 0;
	}
	// The size the file reports refuses an image before any memory is spent
	// on it; the reads below still stop at the ceiling, for files whose size
	// is unknown or changes while they are read. An SMD image carries a
	// header beyond its data.
	int64_t file_size = vfs_file_size(file);
	if (file_size > (int64_t)ceiling + SMD_HEADER_SIZE) {
		media_refuse_large(file, file_size, path, extension, ceiling);
		vfs_fclose(file);
		free(extension);
		return 0;
	}
	// x.md.gz inflated is handled as x.md.
	char *plain_name = nullptr;
	if (!vfs_fdirect(file) && ext_is(extension, "gz")) {
		plain_name = strndup(path, strlen(path) - 3);
		free(extension);
		extension = path_extension(plain_name);
	}
	char const *name = plain_name ? plain_name : path;

	uint8_t head[10];
	size_t head_got = vfs_fread(head, 1, sizeof(head), file);
	if (!head_got && file_size <= 0) {
		vfs_fclose(file);
		free(extension);
		free(plain_name);
		warning("%s is empty\n", path);
		return 0;
	}
	if (head_got != sizeof(head)) {
		vfs_fclose(file);
		free(extension);
		free(plain_name);
		// No image of any machine is this small; a read that stops short of
		// what the file holds is a fault of the file instead.
		if (file_size >= 0 && file_size < (int64_t)sizeof(head)) {
			fatal_error("%s is only %u byte%s long, too short to be an image\n", path, (unsigned)head_got,
			            head_got == 1 ? "" : "s");
		}
		fatal_error("Error reading from %s\n", path);
	}
	bool smd = is_smd_format(head);
	if (smd && head[2]) {
		vfs_fclose(file);
		free(extension);
		free(plain_name);
		fatal_error("%s is a split SMD ROM which is not currently supported\n", path);
	}

	uint8_t *buffer = nullptr;
	uint32_t size = 0;
	media_read_result result = READ_EMPTY;
	if (smd) {
		result = load_smd_rom(file, ceiling, &buffer, &size);
		// Nothing after the header: read the file as it is.
		if (result == READ_EMPTY && vfs_fseek(file, sizeof(head), SEEK_SET)) {
			vfs_fclose(file);
			free(extension);
			free(plain_name);
			fatal_error("Error reading from %s\n", path);
		}
	}
	if (result == READ_EMPTY) {
		bool sheet = ext_is(extension, "cue") || ext_is(extension, "toc");
		result = load_raw_rom(file, head, sizeof(head), ceiling, sheet, &buffer, &size);
	}
	if (result != READ_OK) {
		if (result == READ_TOO_BIG) {
			media_refuse_large(file, file_size, path, extension, ceiling);
		} else {
			warning("Not enough memory to load %s\n", path);
		}
		vfs_fclose(file);
		free(extension);
		free(plain_name);
		return 0;
	}
	vfs_fclose(file);

	// Named by the path given, as every refusal of the file is.
	if (!smd && media_refuse_archive(path, buffer, size, extension)) {
		aligned_free(buffer);
		free(extension);
		free(plain_name);
		return 0;
	}
	media->buffer = buffer;
	media->size = size;
	media_set_names(media, name, extension);
	free(plain_name);
	if (smd && type) {
		*type = SYSTEM_GENESIS;
	}
	bool parsed = false;
	if (ext_is(media->extension, "cue")) {
		parsed = parse_cue(media);
	} else if (ext_is(media->extension, "toc")) {
		parsed = parse_toc(media);
	}
	if (parsed && type) {
		*type = disc_system_type(media);
	}
	// A sheet whose first track holds nothing has said so; nothing of it is kept.
	if (!media->size) {
		media_release(media);
	}
	return media->size;
}

uint32_t load_media(char const *path, system_media *media, uint32_t *type)
{
	return load_media_limited(path, media, type, VFS_MAX_IMAGE_SIZE);
}

// ---- machine-type detection -------------------------------------------------

// Names at 0x100 that Pico cartridges carry instead of "SEGA MEGA DRIVE".
static char const *const pico_names[] = {
	"SEGA PICO",
	"SEGATOYS PICO",
	"SEGA TOYS PICO",
	"SAMSUNG PICO",
	"SEGA IAC",
	"IMA IKUNOUJYUKU",
	"IMA IKUNOJYUKU",
};

// Where the Master System BIOS looks for its header, for 8, 16 and 32 KiB.
static uint32_t const sms_header_offsets[] = {0x1FF0, 0x3FF0, 0x7FF0};

// Magic at offset 0 of the files the media player plays.
static char const *const music_magics[] = {"Vgm ", "RIFF", "fLaC"};

// Extensions that name a machine when the contents did not.
static struct {
	char const *extension;
	uint32_t    type;
} const extension_types[] = {
	{"md",  SYSTEM_GENESIS},
	{"gen", SYSTEM_GENESIS},
	{"32x", SYSTEM_32X},
	{"sms", SYSTEM_SMS},
	{"gg",  SYSTEM_GAME_GEAR},
	{"sg",  SYSTEM_SG1000},
	{"sg1", SYSTEM_SG1000},
	{"sc",  SYSTEM_SC3000},
	{"sf7", SYSTEM_SC3000},
	{"sc3", SYSTEM_SC3000},
	{"j64", SYSTEM_JAGUAR},
	{"col", SYSTEM_COLECOVISION},
};

// Extensions that name a machine of the Master System family: its header
// then only says that the image is one of them.
static char const *const sms_family_extensions[] = {"sms", "sg", "sg1", "sc", "sf7", "sc3"};

// Region codes (high nibble of the header's last byte) of Game Gear
// cartridges: Japan, export and international.
static bool is_game_gear_region(uint8_t code)
{
	return code == 5 || code == 6 || code == 7;
}

// The machine of an image carrying "TMR SEGA" at `header`. The extension
// decides when it names one; otherwise the header's region code does, so
// that a Game Gear cartridge saved under a neutral name (.bin, .rom or none)
// still gets the Game Gear's palette and screen.
static uint32_t sms_family_type(uint8_t const *b, uint32_t size, uint32_t header, char const *ext)
{
	if (ext_is(ext, "gg")) {
		return SYSTEM_GAME_GEAR;
	}
	for (char const *named : sms_family_extensions) {
		if (ext_is(ext, named)) {
			return SYSTEM_SMS;
		}
	}
	uint32_t last = header + 0xF;
	return last < size && is_game_gear_region(b[last] >> 4) ? SYSTEM_GAME_GEAR : SYSTEM_SMS;
}

// A Copera cartridge starts with a vector table whose reset address is 0x400
// and the rest of which, from 0x80, is one filler byte (0x00 or 0xFF). All
// 0x400 bytes looked at must be inside the image.
static bool is_copera_layout(uint8_t const *b, uint32_t size)
{
	if (size < 0x400) {
		return false;
	}
	if (b[4] || b[5] || b[6] != 0x04 || b[7]) {
		return false;
	}
	uint8_t fill = b[0x80];
	if (fill != 0x00 && fill != 0xFF) {
		return false;
	}
	for (uint32_t i = 0x81; i < 0x400; i++) {
		if (b[i] != fill) {
			return false;
		}
	}
	return true;
}

uint32_t detect_system_type(system_media *media)
{
	uint8_t const *b = (uint8_t const *)media->buffer;
	uint32_t size = b ? media->size : 0;
	char const *ext = media->extension;

	for (char const *name : pico_names) {
		if (safe_cmp(name, 0x100, b, size)) {
			return SYSTEM_PICO;
		}
	}
	if (safe_cmp("SEGA", 0x100, b, size)) {
		if (safe_cmp("SEGADISCSYSTEM", 0, b, size)) {
			return safe_cmp(" 32X", 0x104, b, size) ? SYSTEM_32X_CD : SYSTEM_SEGACD;
		}
		if (safe_cmp("MARS Initial & Security Program          Cartridge Version", 0x512, b, size)) {
			return SYSTEM_32X;
		}
		return ext_is(ext, "32x") ? SYSTEM_32X : SYSTEM_GENESIS;
	}
	for (uint32_t offset : sms_header_offsets) {
		if (safe_cmp("TMR SEGA", offset, b, size)) {
			return sms_family_type(b, size, offset, ext);
		}
	}
	if (is_copera_layout(b, size)) {
		// A Mega Drive game with the same vector layout still has its header.
		return safe_cmp("SEGA ", 0x80100, b, size) ? SYSTEM_GENESIS : SYSTEM_COPERA;
	}
	if (size > 9 && safe_cmp("KRVNEL\x02", 0, b, size) && !b[7]) {
		// The head names the machine the stream was recorded from; only the
		// Mega Drive has a player, and no other value may pick a machine.
		return b[8] == SYSTEM_GENESIS ? SYSTEM_GENESIS_PLAYER : SYSTEM_UNKNOWN;
	}
	for (char const *magic : music_magics) {
		if (safe_cmp(magic, 0, b, size)) {
			return SYSTEM_MEDIA_PLAYER;
		}
	}
	if (size > 11 && ((b[0] == 0xAA && b[1] == 0x55) || (b[0] == 0x55 && b[1] == 0xAA))
	    && read_le_16(b + 10) > 0x8000) {
		return SYSTEM_COLECOVISION;
	}
	for (auto const &row : extension_types) {
		if (ext_is(ext, row.extension)) {
			return row.type;
		}
	}
	if (size < 8) {
		return SYSTEM_UNKNOWN;
	}
	// A Mega Drive image without a header: its reset vector must point at an
	// even address inside the image.
	uint32_t reset = (uint32_t)b[5] << 16 | (uint32_t)b[6] << 8 | b[7];
	return !(reset & 1) && reset < size ? SYSTEM_GENESIS : SYSTEM_UNKNOWN;
}
