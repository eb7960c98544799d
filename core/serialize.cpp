// The save-state container: big-endian write and read primitives, section
// framing, the section-reader table, state files and the guarded load of a
// state into a running machine. Component: serialize.
#include "core/serialize.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include "core/saves.h"
#include "core/system.h"
#include "core/util.h"
#include "sound/render_audio.h"

void (*state_sound_mark)(render_audio_mark *mark);
void (*state_sound_rewind)(render_audio_mark const *mark);

#define DEFAULT_CAPACITY 0x40000   // 256 KiB
#define SPARE_BYTES      32
#define INITIAL_HANDLER_LIMIT 8

// ---- writing -----------------------------------------------------------------

void init_serialize(serialize_buffer *buf)
{
	buf->size = 0;
	buf->capacity = DEFAULT_CAPACITY;
	buf->section_start = 0;
	buf->data = (uint8_t *)malloc(buf->capacity + SPARE_BYTES);
	if (!buf->data) {
		fatal_error("Out of memory for a save state\n");
	}
}

static void reserve(serialize_buffer *buf, size_t n)
{
	if (buf->capacity - buf->size >= n) {
		return;
	}
	// Doubling suffices whenever n is below the old capacity, since size <= capacity.
	buf->capacity = n < buf->capacity ? buf->capacity * 2 : buf->size + n;
	uint8_t *grown = (uint8_t *)realloc(buf->data, buf->capacity + SPARE_BYTES);
	if (!grown) {
		fatal_error("Out of memory for a save state\n");
	}
	buf->data = grown;
}

void save_int32(serialize_buffer *buf, uint32_t val)
{
	reserve(buf, 4);
	uint8_t *p = buf->data + buf->size;
	p[0] = val >> 24;
	p[1] = val >> 16;
	p[2] = val >> 8;
	p[3] = val;
	buf->size += 4;
}

void save_int16(serialize_buffer *buf, uint16_t val)
{
	reserve(buf, 2);
	buf->data[buf->size++] = val >> 8;
	buf->data[buf->size++] = val;
}

void save_int8(serialize_buffer *buf, uint8_t val)
{
	reserve(buf, 1);
	buf->data[buf->size++] = val;
}

void save_buffer8(serialize_buffer *buf, void const *val, size_t len)
{
	reserve(buf, len);
	if (len) {
		memcpy(buf->data + buf->size, val, len);
	}
	buf->size += len;
}

void save_buffer16(serialize_buffer *buf, uint16_t const *val, size_t len)
{
	reserve(buf, len * 2);
	for (size_t i = 0; i < len; i++) {
		buf->data[buf->size++] = val[i] >> 8;
		buf->data[buf->size++] = val[i];
	}
}

void save_buffer32(serialize_buffer *buf, uint32_t const *val, size_t len)
{
	reserve(buf, len * 4);
	for (size_t i = 0; i < len; i++) {
		save_int32(buf, val[i]);
	}
}

void start_section(serialize_buffer *buf, uint16_t section_id)
{
	save_int16(buf, section_id);
	save_int32(buf, 0);   // the length, written by end_section
	buf->section_start = buf->size;
}

void end_section(serialize_buffer *buf)
{
	if (!buf->section_start) {
		return;   // nothing open: there is no placeholder to fill
	}
	size_t len = buf->size - buf->section_start;
	if (len > 0xFFFFFFFFu) {
		fatal_error("Sections larger than 4GB are not supported\n");
	}
	uint8_t *p = buf->data + buf->section_start - 4;
	p[0] = len >> 24;
	p[1] = len >> 16;
	p[2] = len >> 8;
	p[3] = len;
	buf->section_start = 0;
}

bool save_to_file(serialize_buffer *buf, char const *path, char **why)
{
	if (!path) {
		return false;
	}
	return saves_write_slot(path, SZ_IDENT, SZ_IDENT_SIZE, buf->data, buf->size, why);
}

// ---- reading -----------------------------------------------------------------

void init_deserialize(deserialize_buffer *buf, uint8_t *data, size_t size)
{
	buf->size = size;
	buf->position = 0;
	buf->data = data;
	buf->handlers = nullptr;
	buf->handler_limit = INITIAL_HANDLER_LIMIT;
	buf->report_shortage = 0;
	buf->short_read = 0;
	buf->trusted = 0;
}

// True when n more bytes are there. Otherwise the shortage is fatal, or in
// report mode noted on the buffer (the first one also logged).
static bool have(deserialize_buffer *buf, size_t n, char const *fmt, size_t shown)
{
	if (buf->size - buf->position >= n && buf->position <= buf->size) {
		return true;
	}
	if (!buf->report_shortage) {
		fatal_error(fmt, (int)shown);
	}
	if (!buf->short_read) {
		warning(fmt, (int)shown);
	}
	buf->short_read = 1;
	return false;
}

uint32_t load_int32(deserialize_buffer *buf)
{
	if (!have(buf, 4, "Failed to load required int32 field\n", 0)) {
		return 0;
	}
	uint8_t *p = buf->data + buf->position;
	buf->position += 4;
	return read_be_32(p);
}

uint16_t load_int16(deserialize_buffer *buf)
{
	if (!have(buf, 2, "Failed to load required int16 field\n", 0)) {
		return 0;
	}
	uint8_t *p = buf->data + buf->position;
	buf->position += 2;
	return p[0] << 8 | p[1];
}

uint8_t load_int8(deserialize_buffer *buf)
{
	if (!have(buf, 1, "Failed to load required int8 field\n", 0)) {
		return 0;
	}
	return buf->data[buf->position++];
}

void load_buffer8(deserialize_buffer *buf, void *dst, size_t len)
{
	if (!have(buf, len, "Failed to load required buffer of size %d\n", len)) {
		return;
	}
	if (len) {
		memcpy(dst, buf->data + buf->position, len);
	}
	buf->position += len;
}

void load_buffer16(deserialize_buffer *buf, uint16_t *dst, size_t len)
{
	if (!have(buf, len > SIZE_MAX / 2 ? SIZE_MAX : len * 2, "Failed to load required buffer of size %d\n", len)) {
		return;
	}
	uint8_t *p = buf->data + buf->position;
	for (size_t i = 0; i < len; i++, p += 2) {
		dst[i] = p[0] << 8 | p[1];
	}
	buf->position += len * 2;
}

void load_buffer32(deserialize_buffer *buf, uint32_t *dst, size_t len)
{
	if (!have(buf, len > SIZE_MAX / 4 ? SIZE_MAX : len * 4, "Failed to load required buffer of size %d\n", len)) {
		return;
	}
	uint8_t *p = buf->data + buf->position;
	for (size_t i = 0; i < len; i++, p += 4) {
		dst[i] = read_be_32(p);
	}
	buf->position += len * 4;
}

void register_section_handler(deserialize_buffer *buf, section_fun fun, void *data, uint16_t section_id)
{
	if (!buf->handlers || section_id > buf->handler_limit) {
		uint32_t old_entries = buf->handlers ? buf->handler_limit + 1u : 0;
		while (section_id > buf->handler_limit) {
			buf->handler_limit = buf->handler_limit >= 0x8000 ? 0xFFFF : buf->handler_limit * 2;
		}
		size_t entries = buf->handler_limit + 1u;
		section_handler *grown = (section_handler *)realloc(buf->handlers, entries * sizeof(section_handler));
		if (!grown) {
			fatal_error("Out of memory for save-state readers\n");
		}
		memset(grown + old_entries, 0, (entries - old_entries) * sizeof(section_handler));
		buf->handlers = grown;
	}
	buf->handlers[section_id].fun = fun;
	buf->handlers[section_id].data = data;
}

void free_section_handlers(deserialize_buffer *buf)
{
	free(buf->handlers);
	buf->handlers = nullptr;
	buf->handler_limit = INITIAL_HANDLER_LIMIT;
}

bool load_section(deserialize_buffer *buf)
{
	if (!buf->handlers) {
		if (!buf->report_shortage) {
			fatal_error("load_section called on a deserialize_buffer with no handlers registered\n");
		}
		warning("load_section called on a deserialize_buffer with no handlers registered\n");
		buf->short_read = 1;
		return false;
	}
	uint16_t id = load_int16(buf);
	uint32_t len = load_int32(buf);
	if (buf->short_read) {
		return false;
	}
	if (len > buf->size - buf->position) {
		if (!buf->report_shortage) {
			fatal_error("Section is bigger than remaining space in file\n");
		}
		warning("Section is bigger than remaining space in file\n");
		buf->short_read = 1;
		return false;
	}
	bool ok = true;
	if (id == SECTION_MACHINE) {
		// Checked by the loader before any section was applied.
	} else if (id <= buf->handler_limit && buf->handlers[id].fun) {
		deserialize_buffer section;
		init_deserialize(&section, buf->data + buf->position, len);
		section.report_shortage = buf->report_shortage;
		section.trusted = buf->trusted;
		buf->handlers[id].fun(&section, buf->handlers[id].data);
		free_section_handlers(&section);
		if (section.short_read) {
			buf->short_read = 1;
			ok = false;
		}
	} else {
		warning("No handler for section ID %d, save state may be from a newer version\n", id);
	}
	buf->position += len;
	return ok;
}

bool load_all_sections(deserialize_buffer *buf)
{
	while (buf->position < buf->size) {
		if (!load_section(buf)) {
			return false;
		}
	}
	return true;
}

// ---- state files -------------------------------------------------------------

static void state_file_refused(char const *path, char const *why)
{
	// Each request is the user's own: said again, not folded into repeats.
	log_flush_repeats();
	warning("Save state not loaded from %s: %s\n", path, why);
}

// Opens the state file `path` and checks its size before anything is read:
// the descriptor, *size its size; else -1, with errno ENOENT and nothing said
// when there is no file, and the reason said for anything else. A slot file
// is opened as saves_open_slot opens it; any other path (one the user named)
// as every file the program reads is (open_regular_file). Either way only a
// regular file, never waited for.
static int open_state_file(char const *path, bool slot, size_t *size)
{
	struct stat st;
	char const *why  = nullptr;
	char       *said = nullptr;
	int fd = slot ? saves_open_slot(path, &st, &said) : open_regular_file(path, &st, &why);
	if (fd < 0) {
		int err = errno;
		if (err != ENOENT) {
			state_file_refused(path, said ? said : why ? why : strerror(err));
		}
		free(said);
		errno = err;
		return -1;
	}
	char text[96];
	if (st.st_size <= 0) {
		why = "it is empty";
	} else if ((uint64_t)st.st_size > STATE_FILE_MAX_SIZE) {
		snprintf(text, sizeof(text), "it is %llu bytes, more than the %u a save state can be",
		         (unsigned long long)st.st_size, (unsigned)STATE_FILE_MAX_SIZE);
		why = text;
	}
	if (why) {
		close(fd);
		state_file_refused(path, why);
		errno = EINVAL;
		return -1;
	}
	*size = (size_t)st.st_size;
	return fd;
}

// Reads `n` bytes; false at an error or the end of the file.
static bool read_whole(int fd, uint8_t *data, size_t n)
{
	while (n) {
		ssize_t got = read(fd, data, n);
		if (got < 0 && errno == EINTR) {
			continue;
		}
		if (got <= 0) {
			return false;
		}
		data += got;
		n -= (size_t)got;
	}
	return true;
}

// Reads the file's first bytes: whether they are a state file's head.
static bool read_head(int fd)
{
	uint8_t ident[SZ_IDENT_SIZE];
	return read_whole(fd, ident, SZ_IDENT_SIZE) && !memcmp(ident, SZ_IDENT, SZ_IDENT_SIZE);
}

int state_file_open_slot(char const *path, size_t *size)
{
	return open_state_file(path, true, size);
}

state_file_check state_file_check_path(char const *path)
{
	size_t size = 0;
	int fd = open_state_file(path, true, &size);
	if (fd < 0) {
		return errno == ENOENT ? STATE_FILE_MISSING : STATE_FILE_REFUSED;
	}
	close(fd);
	return STATE_FILE_READY;
}

bool state_file_has_head(char const *path)
{
	struct stat st;
	char const *why = nullptr;
	int fd = open_regular_file(path, &st, &why);
	if (fd < 0) {
		return false;
	}
	bool head = read_head(fd);
	close(fd);
	return head;
}

static bool load_state_file(deserialize_buffer *buf, char const *path, bool slot)
{
	size_t size = 0;
	int fd = open_state_file(path, slot, &size);
	if (fd < 0) {
		if (errno == ENOENT) {
			log_flush_repeats();
			warning("Save state not loaded: there is no state file %s\n", path);
		}
		return false;
	}
	if (size < SZ_IDENT_SIZE || !read_head(fd)) {
		close(fd);
		state_file_refused(path, "it does not start with a save state's head");
		return false;
	}
	size_t rest = size - SZ_IDENT_SIZE;
	uint8_t *data = (uint8_t *)malloc(rest ? rest : 1);
	if (!data) {
		close(fd);
		state_file_refused(path, strerror(ENOMEM));
		return false;
	}
	errno = 0;
	if (!read_whole(fd, data, rest)) {
		int err = errno;
		free(data);
		close(fd);
		state_file_refused(path, err ? strerror(err) : "it was cut short while it was read");
		return false;
	}
	close(fd);
	init_deserialize(buf, data, rest);
	return true;
}

bool load_from_file(deserialize_buffer *buf, char const *path)
{
	return load_state_file(buf, path, false);
}

bool load_from_slot_file(deserialize_buffer *buf, char const *path)
{
	return load_state_file(buf, path, true);
}

// ---- loading into a running machine -----------------------------------------

bool state_size_refused(deserialize_buffer *buf, char const *what, uint32_t bytes)
{
	char const *plural = bytes == 1 ? "" : "s";
	if (!buf->report_shortage) {
		fatal_error("State has a %s of %d byte%s\n", what, (int)bytes, plural);
	}
	warning("State has a %s of %d byte%s\n", what, (int)bytes, plural);
	buf->short_read = 1;
	return true;
}

// About four frames of the fastest master clock: a chip synced lazily (the
// sound) lags by up to a frame, and four frames run quickly.
enum : uint32_t { STATE_CYCLE_GAP_LIMIT = 0x400000 };

bool state_cycles_refused(deserialize_buffer *buf, char const *what, uint32_t cpu_cycle, uint32_t chip_cycle)
{
	uint32_t gap = cpu_cycle > chip_cycle ? cpu_cycle - chip_cycle : chip_cycle - cpu_cycle;
	if (gap <= STATE_CYCLE_GAP_LIMIT || buf->trusted) {
		return false;
	}
	if (!buf->report_shortage) {
		fatal_error("State has the %s %u cycles away from its CPU\n", what, gap);
	}
	warning("State has the %s %u cycles away from its CPU\n", what, gap);
	buf->short_read = 1;
	return true;
}

bool state_value_refused(deserialize_buffer *buf, char const *what, uint32_t value)
{
	if (!buf->report_shortage) {
		fatal_error("State has %s %X\n", what, value);
	}
	warning("State has %s %X\n", what, value);
	buf->short_read = 1;
	return true;
}

char const *state_check_sections(uint8_t const *data, size_t size)
{
	size_t pos = 0;
	while (pos < size) {
		if (size - pos < SECTION_HEADER_SIZE) {
			return "a section header is cut short";
		}
		uint32_t len = read_be_32(data + pos + 2);
		pos += SECTION_HEADER_SIZE;
		if (len > size - pos) {
			return "a section runs past the end of the state";
		}
		pos += len;
	}
	return nullptr;
}

// ---- what a state was taken of ------------------------------------------------

enum : uint8_t { IDENTITY_VERSION = 1 };
enum : uint32_t { IDENTITY_V1_SIZE = 1 + 4 + 20 };

void state_save_identity(serialize_buffer *buf, system_header const *sys)
{
	start_section(buf, SECTION_MACHINE);
	save_int8(buf, IDENTITY_VERSION);
	save_int32(buf, sys->type);
	save_buffer8(buf, sys->game_digest, sizeof(sys->game_digest));
	end_section(buf);
}

#define SEC(id) (1u << (id))

// How a refusal names a section.
static struct {
	uint16_t    id;
	char const *name;
} const section_names[] = {
	{SECTION_68000,       "68000"},
	{SECTION_Z80,         "Z80"},
	{SECTION_VDP,         "VDP"},
	{SECTION_YM2612,      "YM2612"},
	{SECTION_PSG,         "PSG"},
	{SECTION_BUS_ARBITER, "bus arbiter"},
	{SECTION_IO_1,        "I/O port 1"},
	{SECTION_IO_2,        "I/O port 2"},
	{SECTION_IO_EXT,      "expansion port"},
	{SECTION_MAIN_RAM,    "work RAM"},
	{SECTION_SOUND_RAM,   "sound RAM"},
	{SECTION_MAPPER,      "mapper"},
	{SECTION_CART_RAM,    "cartridge RAM"},
	{SECTION_TMSS,        "TMSS"},
	{SECTION_SUB_68000,   "sub 68000"},
	{SECTION_GATE_ARRAY,  "gate array"},
	{SECTION_CDD_MCU,     "CD drive"},
	{SECTION_LC8951,      "LC8951"},
	{SECTION_RF5C164,     "RF5C164"},
	{SECTION_CDD_FADER,   "CD audio fader"},
	{SECTION_CDROM,       "CD-ROM"},
	{SECTION_COLECO_IO,   "ColecoVision I/O"},
	{SECTION_SC3000_IO,   "SC-3000 I/O"},
	{SECTION_PICO,        "Pico"},
	{SECTION_COPERA,      "Copera"},
};

// The name of the lowest section in a nonzero set.
static char const *first_section_name(uint32_t sections)
{
	uint16_t id = (uint16_t)__builtin_ctz(sections);
	for (auto const &row : section_names) {
		if (row.id == id) {
			return row.name;
		}
	}
	return "unnamed";
}

static uint32_t const MD_ALWAYS  = SEC(SECTION_68000) | SEC(SECTION_VDP) | SEC(SECTION_PSG)
                                 | SEC(SECTION_BUS_ARBITER) | SEC(SECTION_MAIN_RAM) | SEC(SECTION_MAPPER);
static uint32_t const CD_ALWAYS  = SEC(SECTION_SUB_68000) | SEC(SECTION_GATE_ARRAY) | SEC(SECTION_CDD_MCU)
                                 | SEC(SECTION_LC8951) | SEC(SECTION_RF5C164) | SEC(SECTION_CDD_FADER);
static uint32_t const GEN_ALWAYS = MD_ALWAYS | SEC(SECTION_Z80) | SEC(SECTION_YM2612) | SEC(SECTION_IO_1)
                                 | SEC(SECTION_IO_2) | SEC(SECTION_IO_EXT) | SEC(SECTION_SOUND_RAM);
static uint32_t const SCD_ALWAYS = MD_ALWAYS | SEC(SECTION_YM2612) | CD_ALWAYS;
static uint32_t const SMS_ALWAYS = SEC(SECTION_Z80) | SEC(SECTION_VDP) | SEC(SECTION_PSG) | SEC(SECTION_IO_1)
                                 | SEC(SECTION_IO_2) | SEC(SECTION_MAIN_RAM) | SEC(SECTION_MAPPER)
                                 | SEC(SECTION_CART_RAM);
static uint32_t const CV_ALWAYS  = SEC(SECTION_Z80) | SEC(SECTION_VDP) | SEC(SECTION_PSG) | SEC(SECTION_MAIN_RAM)
                                 | SEC(SECTION_COLECO_IO);
static uint32_t const PICO_NOW   = MD_ALWAYS | SEC(SECTION_PICO);

struct state_shape {
	uint32_t type;
	uint32_t always;   // sections every state of it holds
	uint32_t known;    // sections a state of it may hold
};

// The sections each machine writes before its identity. A Mega Drive
// cartridge booted with the Sega CD attached writes the CD's too, a TMSS
// console its switch, a machine with a disc in the drive the disc's place; a
// machine of the Master System family set up with the SC-3000's 8255 writes
// that.
static state_shape const named_state_shapes[] = {
	{SYSTEM_GENESIS,      GEN_ALWAYS, GEN_ALWAYS | SEC(SECTION_TMSS) | CD_ALWAYS | SEC(SECTION_CDROM)},
	{SYSTEM_SEGACD,       SCD_ALWAYS, SCD_ALWAYS | SEC(SECTION_TMSS) | SEC(SECTION_CDROM)},
	{SYSTEM_PICO,         PICO_NOW,   PICO_NOW},
	{SYSTEM_COPERA,       PICO_NOW | SEC(SECTION_COPERA), PICO_NOW | SEC(SECTION_COPERA)},
	{SYSTEM_SMS,          SMS_ALWAYS, SMS_ALWAYS | SEC(SECTION_SC3000_IO)},
	{SYSTEM_GAME_GEAR,    SMS_ALWAYS, SMS_ALWAYS | SEC(SECTION_SC3000_IO)},
	{SYSTEM_SG1000,       SMS_ALWAYS, SMS_ALWAYS | SEC(SECTION_SC3000_IO)},
	{SYSTEM_SC3000,       SMS_ALWAYS, SMS_ALWAYS | SEC(SECTION_SC3000_IO)},
	{SYSTEM_COLECOVISION, CV_ALWAYS,  CV_ALWAYS},
};

// The sections each machine wrote before states named their machine. These
// states are never written again, so the table stays as it is: a state
// without an identity holds every section its machine always wrote and none
// that its machine never wrote. A Master System, Game Gear and SG-1000 wrote
// the same sections, and so did an SC-3000 before its 8255 was kept, a Pico
// and a Copera before their sound chips were: between those a state cannot
// tell and is loaded as before.
static state_shape const unnamed_state_shapes[] = {
	// A Mega Drive cartridge booted with the Sega CD attached writes the CD's too.
	{SYSTEM_GENESIS,      GEN_ALWAYS, GEN_ALWAYS | SEC(SECTION_TMSS) | CD_ALWAYS | SEC(SECTION_CDROM)},
	{SYSTEM_SEGACD,       SCD_ALWAYS, SCD_ALWAYS | SEC(SECTION_TMSS) | SEC(SECTION_CDROM)},
	{SYSTEM_PICO,         MD_ALWAYS,  MD_ALWAYS | SEC(SECTION_PICO)},
	{SYSTEM_COPERA,       MD_ALWAYS,  MD_ALWAYS | SEC(SECTION_PICO) | SEC(SECTION_COPERA)},
	{SYSTEM_SMS,          SMS_ALWAYS, SMS_ALWAYS},
	{SYSTEM_GAME_GEAR,    SMS_ALWAYS, SMS_ALWAYS},
	{SYSTEM_SG1000,       SMS_ALWAYS, SMS_ALWAYS},
	{SYSTEM_SC3000,       SMS_ALWAYS, SMS_ALWAYS | SEC(SECTION_SC3000_IO)},
	{SYSTEM_COLECOVISION, CV_ALWAYS,  CV_ALWAYS},
};

// The sections a shape lacks in `present`. The Sega CD's come as a whole:
// its machine writes all of them or, on a Mega Drive without it, none.
static uint32_t shape_missing(state_shape const &shape, uint32_t present)
{
	uint32_t always = shape.always | (present & CD_ALWAYS ? CD_ALWAYS : 0);
	return always & ~present;
}

static bool shape_fits(state_shape const &shape, uint32_t present)
{
	return !(present & ~shape.known) && !shape_missing(shape, present);
}

static state_shape const *shape_of(state_shape const *shapes, size_t count, uint32_t type)
{
	for (size_t i = 0; i < count; i++) {
		if (shapes[i].type == type) {
			return shapes + i;
		}
	}
	return nullptr;
}

// The first machine other than `type` whose states hold just `present`.
static state_shape const *other_shape_fitting(state_shape const *shapes, size_t count, uint32_t type,
                                              uint32_t present)
{
	for (size_t i = 0; i < count; i++) {
		if (shapes[i].type != type && shape_fits(shapes[i], present)) {
			return shapes + i;
		}
	}
	return nullptr;
}

// Every section id some machine writes, the identity aside.
static uint32_t sections_of_any_machine()
{
	uint32_t all = 0;
	for (state_shape const &shape : named_state_shapes) {
		all |= shape.known;
	}
	for (state_shape const &shape : unnamed_state_shapes) {
		all |= shape.known;
	}
	return all;
}

static bool section_of_any_machine(uint16_t id)
{
	return id == SECTION_MACHINE || (id < 32 && (sections_of_any_machine() & SEC(id)));
}

// What a framed run of sections holds, found in one pass.
struct state_outline {
	uint32_t present;          // sections some machine writes, the identity aside
	uint32_t identities;       // identity sections
	size_t   identity;         // the first one's payload
	uint32_t identity_size;    // and its length
	bool     identity_last;    // the first one ends the state
};

static state_outline outline_state(uint8_t const *data, size_t size)
{
	uint32_t const any = sections_of_any_machine();
	state_outline out = {};
	for (size_t pos = 0; pos + SECTION_HEADER_SIZE <= size;) {
		uint16_t id = read_be_16(data + pos);
		uint32_t len = read_be_32(data + pos + 2);
		size_t end = pos + SECTION_HEADER_SIZE + len;
		if (id == SECTION_MACHINE) {
			if (!out.identities++) {
				out.identity = pos + SECTION_HEADER_SIZE;
				out.identity_size = len;
				out.identity_last = end == size;
			}
		} else if (id < 32) {
			out.present |= SEC(id) & any;
		}
		pos = end;
	}
	return out;
}

static char identity_message[160];

static char const *say(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
static char const *say(char const *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(identity_message, sizeof(identity_message), fmt, ap);
	va_end(ap);
	return identity_message;
}

static char const *machine_name(uint32_t type)
{
	char const *name = system_type_name(type, nullptr);
	return name ? name : "machine";
}

static char const *say_other_machine(system_header const *sys, uint32_t state_type)
{
	char const *article = nullptr;
	char const *state_name = system_type_name(state_type, &article);
	char const *name = machine_name(sys->type);
	if (state_name) {
		return say("it was taken of %s %s, not of this %s", article, state_name, name);
	}
	return say("it was not taken of this %s", name);
}

// A state without the identity section: the kind of machine whose sections
// it holds. Today's machines write the identity last, so one of them cut
// short at a section boundary has none either: its sections are all this
// machine's, but not all of them.
static char const *unnamed_state_problem(system_header const *sys, uint32_t present)
{
	size_t const rows = std::size(unnamed_state_shapes);
	state_shape const *own = shape_of(unnamed_state_shapes, rows, sys->type);
	if (!own) {
		return nullptr;   // a machine that kept no states then: nothing to tell it by
	}
	if (shape_fits(*own, present)) {
		return nullptr;
	}
	if (!present) {
		return "it is empty";
	}
	if (state_shape const *other = other_shape_fitting(unnamed_state_shapes, rows, sys->type, present)) {
		return say_other_machine(sys, other->type);
	}
	if (!(present & ~own->known)) {
		return say("it is cut short, without its %s section", first_section_name(shape_missing(*own, present)));
	}
	return say_other_machine(sys, SYSTEM_UNKNOWN);
}

// A state that names this machine and game: it must hold every section this
// machine always writes and none of another machine's.
static char const *named_state_problem(system_header const *sys, uint32_t present)
{
	size_t const rows = std::size(named_state_shapes);
	state_shape const *own = shape_of(named_state_shapes, rows, sys->type);
	if (!own || shape_fits(*own, present)) {
		return nullptr;
	}
	char const *name = machine_name(sys->type);
	if (!present) {
		return "it holds nothing but its machine identity";
	}
	// Sections this machine owns, only not all of them, are some missing
	// (a Pico's are a Copera's without its own).
	if (uint32_t foreign = present & ~own->known) {
		if (state_shape const *other = other_shape_fitting(named_state_shapes, rows, sys->type, present)) {
			char const *article = nullptr;
			char const *other_name = system_type_name(other->type, &article);
			return say("it names this %s but holds the sections of %s %s", name, article, other_name);
		}
		return say("its %s section is not one this %s has", first_section_name(foreign), name);
	}
	return say("its %s section is missing", first_section_name(shape_missing(*own, present)));
}

static bool digest_known(uint8_t const digest[20])
{
	for (int i = 0; i < 20; i++) {
		if (digest[i]) {
			return true;
		}
	}
	return false;
}

char const *state_identity_problem(system_header const *sys, uint8_t const *data, size_t size)
{
	// The framing was checked: every section lies inside the data.
	state_outline outline = outline_state(data, size);
	if (!outline.identities) {
		return unnamed_state_problem(sys, outline.present);
	}
	// The writers put exactly one identity after every other section.
	if (outline.identities > 1) {
		return "it holds more than one machine identity";
	}
	if (!outline.identity_last) {
		return "its machine identity is not its last section";
	}
	uint8_t const *identity = data + outline.identity;
	if (!outline.identity_size) {
		return "its machine identity is cut short";
	}
	if (identity[0] != IDENTITY_VERSION) {
		return say("its machine identity has version %u, which this build does not read", identity[0]);
	}
	if (outline.identity_size < IDENTITY_V1_SIZE) {
		return "its machine identity is cut short";
	}
	if (outline.identity_size > IDENTITY_V1_SIZE) {
		return "its machine identity is longer than its version's";
	}
	uint32_t type = read_be_32(identity + 1);
	if (type != sys->type) {
		return say_other_machine(sys, type);
	}
	// A machine that knows its game writes its digest into every state.
	uint8_t const *digest = identity + 5;
	if (digest_known(sys->game_digest) && !digest_known(digest)) {
		return "its machine identity names no game";
	}
	if (digest_known(digest) && digest_known(sys->game_digest) && memcmp(digest, sys->game_digest, 20)) {
		char const *name = system_type_name(sys->type, nullptr);
		return say("it was taken of another %s%sgame, not of this one", name ? name : "", name ? " " : "");
	}
	return named_state_problem(sys, outline.present);
}

// ---- loading into a running machine: the guarded load ----------------------------

// Applies the state in report mode; the handler table is freed here whatever
// the machine's reader left behind. `trusted`: the state is the machine's own
// snapshot (deserialize_buffer.trusted).
static bool apply_state(void *machine, state_apply_fun apply, uint8_t *data, size_t size, bool trusted)
{
	deserialize_buffer buf;
	init_deserialize(&buf, data, size);
	buf.report_shortage = 1;
	buf.trusted = trusted;
	bool ok = apply(machine, &buf) && !buf.short_read;
	free_section_handlers(&buf);
	return ok;
}

bool load_state_into_running(system_header *sys, void *machine, state_apply_fun apply,
                             uint8_t *data, size_t size)
{
	if (!sys || !apply) {
		return false;
	}
	// Each load is the user's own request: its refusal is said again, not
	// folded into a run of repeats.
	log_flush_repeats();
	// A run of sections starts with one some machine writes: anything else
	// (a file of another kind, junk) is no state, whatever its framing says.
	if (size >= 2 && !section_of_any_machine(read_be_16(data))) {
		warning("Save state not loaded: it is not a save state\n");
		return false;
	}
	char const *problem = state_check_sections(data, size);
	if (problem) {
		warning("Save state not loaded: %s\n", problem);
		return false;
	}
	problem = state_identity_problem(sys, data, size);
	if (problem) {
		warning("Save state not loaded: %s; the machine goes on as it was\n", problem);
		return false;
	}
	// The host's side of the sound is not in any state: a state that goes in
	// leaves it where it stood before the snapshot, whatever the snapshot fed it.
	render_audio_mark sound;
	if (state_sound_mark) {
		state_sound_mark(&sound);
	}
	size_t snapshot_size = 0;
	uint8_t *snapshot = sys->serialize ? sys->serialize(sys, &snapshot_size) : nullptr;
	if (!snapshot) {
		// Without a way back, a state that fails halfway would leave a broken machine.
		warning("Save state not loaded: the machine could not be snapshotted\n");
		return false;
	}
	bool ok = apply_state(machine, apply, data, size, false);
	if (!ok) {
		// The machine was running as the snapshot has it: no check of where a
		// running machine can be refuses the way back. Should its own reader
		// refuse it all the same (a fault of this build), the process goes
		// on: the machine's reader left it able to run (see state_apply_fun).
		if (!apply_state(machine, apply, snapshot, snapshot_size, true)) {
			warning("Save state not loaded: it is truncated or damaged, and the machine could not be put back "
			        "as it was\n");
		} else {
			warning("Save state not loaded: it is truncated or damaged; the machine goes on as it was\n");
		}
	} else if (state_sound_mark && state_sound_rewind) {
		state_sound_rewind(&sound);
	}
	free(snapshot);
	return ok;
}
