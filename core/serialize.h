// The save-state container: a growable big-endian writer, a reader with a
// table of section readers, the file head "KRVNSZ" 1 7, and the guarded load
// of a state into a running machine. Component: serialize.
#pragma once
#include <cstddef>
#include <cstdint>

struct system_header;

// Section ids of the container (16-bit).
enum {
	SECTION_68000       = 1,
	SECTION_Z80         = 2,
	SECTION_VDP         = 3,
	SECTION_YM2612      = 4,
	SECTION_PSG         = 5,
	SECTION_BUS_ARBITER = 6,
	SECTION_IO_1        = 7,
	SECTION_IO_2        = 8,
	SECTION_IO_EXT      = 9,
	SECTION_MAIN_RAM    = 10,
	SECTION_SOUND_RAM   = 11,
	SECTION_MAPPER      = 12,
	                              // 13 not used
	SECTION_CART_RAM    = 14,
	SECTION_TMSS        = 15,
	SECTION_SUB_68000   = 16,
	SECTION_GATE_ARRAY  = 17,
	SECTION_CDD_MCU     = 18,
	SECTION_LC8951      = 19,
	SECTION_RF5C164     = 20,
	SECTION_CDD_FADER   = 21,
	SECTION_CDROM       = 22,
	SECTION_COLECO_IO   = 23,
	SECTION_SC3000_IO   = 24,   // the SC-3000's 8255 and keyboard row select
	SECTION_PICO        = 25,   // the Pico's page sensor and speech chip
	SECTION_COPERA      = 26,   // the Copera's YMZ263B and YMF262
	SECTION_MACHINE     = 27,   // what the state was taken of: state_save_identity
};

// File head, written and compared as one 8-byte unit: magic then two version bytes.
#define SZ_IDENT      "KRVNSZ\x01\x07"
#define SZ_IDENT_SIZE 8

// A section: 16-bit id, 32-bit payload length, payload.
#define SECTION_HEADER_SIZE 6

struct serialize_buffer {
	size_t   size;            // bytes written
	size_t   capacity;        // bytes the storage holds before it grows
	size_t   section_start;   // offset after the open section's length; 0: none open
	uint8_t *data;            // storage + 32 spare bytes; the caller frees it
};

struct deserialize_buffer;
// A section reader: (a reader over exactly the section's payload, its data).
typedef void (*section_fun)(deserialize_buffer *buf, void *data);

struct section_handler {
	section_fun fun;          // null: no reader for this id
	void       *data;
};

struct deserialize_buffer {
	size_t           size;           // bytes available
	size_t           position;       // next byte to read
	uint8_t         *data;
	section_handler *handlers;       // indexed by section id; null until a registration
	uint16_t         handler_limit;  // highest id the table can hold; 8 after init
	// A reader in report mode never calls fatal_error: a shortage sets
	// `short_read`, the read gives 0 and leaves its output alone, and the
	// loader decides. Outside report mode (a state read while a game loads)
	// a shortage is fatal, which ends that load through its recovery point.
	uint8_t          report_shortage;
	uint8_t          short_read;     // some read ran short (report mode)
	// The running machine's own snapshot, applied to undo a refused state:
	// every check of where a running machine can be, in place or in time,
	// passes it (state_cycles_refused, m68k_state_refused, the Z80's program
	// counter and the Z80 machines' clock, the VDP's queued writes, the Sega
	// CD's held sub CPU), so that the way back is never refused and the
	// machine goes on; the bounds that guard memory still apply, and no
	// running machine leaves them. Sections inherit it.
	uint8_t          trusted;
};

// ---- writing -----------------------------------------------------------------

void init_serialize(serialize_buffer *buf);
void save_int32(serialize_buffer *buf, uint32_t val);
void save_int16(serialize_buffer *buf, uint16_t val);
void save_int8(serialize_buffer *buf, uint8_t val);
void save_buffer8(serialize_buffer *buf, void const *val, size_t len);
void save_buffer16(serialize_buffer *buf, uint16_t const *val, size_t len);
void save_buffer32(serialize_buffer *buf, uint32_t const *val, size_t len);
void start_section(serialize_buffer *buf, uint16_t section_id);
void end_section(serialize_buffer *buf);
// Writes the head and the sections as the whole new contents of the slot
// file `path`, as saves_write_slot writes one (through the user's own links
// only, whole or not at all). False when path is null (nothing said) or the
// file was not written: then the reason, as a new string, in *why when that
// is not null.
bool save_to_file(serialize_buffer *buf, char const *path, char **why);

// ---- reading -----------------------------------------------------------------

void     init_deserialize(deserialize_buffer *buf, uint8_t *data, size_t size);
uint32_t load_int32(deserialize_buffer *buf);
uint16_t load_int16(deserialize_buffer *buf);
uint8_t  load_int8(deserialize_buffer *buf);
void     load_buffer8(deserialize_buffer *buf, void *dst, size_t len);
void     load_buffer16(deserialize_buffer *buf, uint16_t *dst, size_t len);
void     load_buffer32(deserialize_buffer *buf, uint32_t *dst, size_t len);
void     register_section_handler(deserialize_buffer *buf, section_fun fun, void *data, uint16_t section_id);
// Reads one section and hands it to its reader (skipping an id without one,
// with a warning). False when the section or its reader ran short (report
// mode only; otherwise a shortage is fatal).
bool     load_section(deserialize_buffer *buf);
// Sections until the end of the buffer; false at the first that ran short.
bool     load_all_sections(deserialize_buffer *buf);
// Frees the handler table (not the data).
void     free_section_handlers(deserialize_buffer *buf);
// The largest state file read. The largest state a machine writes is the
// Sega CD's, a little over 1 MiB (its PRG-RAM, Word RAM and PCM RAM beside the
// Mega Drive's memories), and a GST file is about 140 KiB: a few MiB more
// leaves room for states to grow, and a larger file is refused before any of
// it is read or any memory is spent on it.
enum : uint32_t { STATE_FILE_MAX_SIZE = 8 * 1024 * 1024 };
// What is at a slot's state file, found without reading any of it. The file
// is opened as saves_open_slot opens it (never waited for, and through the
// user's own links only), so a FIFO there holds nobody and another user's
// link is refused.
enum state_file_check {
	STATE_FILE_READY,     // a regular file of 1 to STATE_FILE_MAX_SIZE bytes
	STATE_FILE_MISSING,   // no file (nothing said: the caller says what that means)
	STATE_FILE_REFUSED,   // anything else (a FIFO, a folder, a device, an empty
	                      // or too large file, one that cannot be opened,
	                      // another user's link): said in one message naming
	                      // the file and why
};
state_file_check state_file_check_path(char const *path);
// The slot's state file opened for reading when state_file_check_path would
// find it ready: its descriptor (the caller closes it), *size its size; else
// -1, errno ENOENT and nothing said when there is no file, otherwise the
// reason said as state_file_check_path says it.
int      state_file_open_slot(char const *path, size_t *size);
// True when `path` is a regular file that starts with the head (nothing said).
bool     state_file_has_head(char const *path);
// A state file the user named: true when it is a regular file of 1 to
// STATE_FILE_MAX_SIZE bytes that starts with the head, and the rest was read
// into a new block (buf->data, which the caller frees). Otherwise false, said
// in one message naming the file and why (no file there included).
bool     load_from_file(deserialize_buffer *buf, char const *path);
// The same for a slot's state file, opened as state_file_check_path opens it.
bool     load_from_slot_file(deserialize_buffer *buf, char const *path);
// A size field out of range (`what` names it, `bytes` is its value): a load
// in progress ends through fatal_error; a state loaded into a running machine
// is refused instead (the buffer is marked short), so the machine goes on as
// it was. Returns true, for use inside a reader's early-out condition.
bool     state_size_refused(deserialize_buffer *buf, char const *what, uint32_t bytes);

// A chip's clock (`chip_cycle`) that lies further than this from its CPU's
// (`cpu_cycle`), in master clocks: a machine adjusts its counters every
// frame, so the two were never saved together, and running one to meet the
// other could take minutes. Refused like state_size_refused; true when
// refused. `what` names the chip. A trusted buffer passes: whatever the
// running machine's clocks were, it was running with them.
bool     state_cycles_refused(deserialize_buffer *buf, char const *what, uint32_t cpu_cycle, uint32_t chip_cycle);

// A field whose value the machine cannot go on from (a program counter
// outside memory it can run, an interrupt level beyond 7, an index past a
// table): "State has <what> <value in hex>".
// Refused like state_size_refused; returns true. `what` names the field with
// its fault, as in "an odd 68000 program counter".
bool     state_value_refused(deserialize_buffer *buf, char const *what, uint32_t value);

// Checks the framing of a run of sections (no head): every section has a
// whole header and a payload inside the data. Null when sound, else what is
// wrong, for a message.
char const *state_check_sections(uint8_t const *data, size_t size);

// The identity section, written with every state of a machine that keeps
// states (once, last, so the sections before keep their places):
//   version 1: int8 version, int32 machine type (system_type), 20 bytes
//   game digest (system_header.game_digest; zeros when not known).
// The loader below reads it before anything else and refuses a state of
// another kind of machine, of another game, or naming none when this machine
// knows its game; an identity of another version or size, a second one, or
// one before other sections. A state that names this machine must also hold
// every section the machine always writes and none it never writes. A state
// without the section (written before it existed, or one cut short) is told
// by the sections it holds instead.
void state_save_identity(serialize_buffer *buf, system_header const *sys);
// Null when the state `data` (sections only) may be loaded into `sys`; else
// why not, for a message ("it was taken of a Pico, not of this Mega Drive").
// The text lives until the next call.
char const *state_identity_problem(system_header const *sys, uint8_t const *data, size_t size);

// The host's side of the sound, which no state holds: a restore marks it
// before its snapshot and puts it back once the state went in. The libretro
// layer sets both at retro_init; the state layer reaches the mixer only
// through them, so a program of CPU cores alone links without the mixer and
// the libretro layer behind it.
struct render_audio_mark;
extern void (*state_sound_mark)(render_audio_mark *mark);
extern void (*state_sound_rewind)(render_audio_mark const *mark);

// The loader of a state into a running machine. `apply` is the machine's
// reader: it registers its section readers on the buffer it is given (in
// report mode), reads every section, fixes the machine up and frees the
// handler table; it returns false when any section ran short. A state that
// does not start with a section id some machine writes is refused as no
// state; the framing is checked before anything is applied, and so is the
// state's identity (state_identity_problem); the machine is first
// snapshotted with its own serialize slot and restored from that snapshot
// (as a trusted buffer) when a section fails, so a truncated or damaged
// state leaves the machine as it was. `data` holds sections only (no file
// head). Returns whether the state was applied. No state ends the process:
// should the snapshot itself be refused (a fault of this build, never a
// state's), that is said, and `apply` must have left the machine able to
// run whatever it could not put back (a CPU without a place to go on from
// halts, as a double fault leaves it).
// A slot file goes: load_from_slot_file, load_state_into_running over its data,
// then free the data.
typedef bool (*state_apply_fun)(void *machine, deserialize_buffer *buf);
bool load_state_into_running(system_header *sys, void *machine, state_apply_fun apply,
                             uint8_t *data, size_t size);
