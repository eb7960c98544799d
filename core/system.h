// The machine interface: the record every machine context begins with, the
// machine type ids, the loaded medium record, the running machine and the
// dispatcher that builds a machine for a type. Component: system.
#pragma once
#include <cstddef>
#include <cstdint>

// Machine type ids (system_type).
enum system_type {
	SYSTEM_UNKNOWN     = 0,
	SYSTEM_GENESIS     = 1,
	SYSTEM_GENESIS_PLAYER = 2,   // event-log player
	SYSTEM_SEGACD      = 3,      // Mega Drive booting a Sega CD disc
	SYSTEM_SMS         = 4,
	SYSTEM_GAME_GEAR   = 6,
	SYSTEM_SG1000      = 7,
	SYSTEM_SC3000      = 8,
	SYSTEM_JAGUAR      = 9,      // detected, never allocated
	SYSTEM_MEDIA_PLAYER = 10,
	SYSTEM_COLECOVISION = 11,
	SYSTEM_PICO        = 12,
	SYSTEM_COPERA      = 13,
	SYSTEM_LASERACTIVE = 14,     // chosen only through the machine-type option
	SYSTEM_32X         = 15,
	SYSTEM_32X_CD      = 16,
};

// Pad button ids of the gamepad_down and gamepad_up slots.
enum {
	BUTTON_UP = 1, BUTTON_DOWN, BUTTON_LEFT, BUTTON_RIGHT,
	BUTTON_A, BUTTON_B, BUTTON_C, BUTTON_START,
	BUTTON_X, BUTTON_Y, BUTTON_Z, BUTTON_MODE,     // 12
};

// Records of other components that these records only point at.
struct memmap_chunk;   // cpu/mem.h
struct eeprom_map;     // genesis cartridge storage
struct nor_state;      // genesis cartridge storage
struct track_info;     // segacd disc images
struct vdp_context;    // video

// ---- the cartridge description ---------------------------------------------
// Filled by the cartridge set-up (ROM database and header heuristics, genesis
// component), copied by value into the machine's header. Declared here because
// every header embeds one; its meaning belongs to the cartridge set-up.

enum {
	SAVE_SRAM_BOTH         = 0x00,
	SAVE_EEPROM            = 0x01,
	SAVE_NOR_FLASH         = 0x02,
	SAVE_HEARTBEAT_TRAINER = 0x03,
	SAVE_SRAM_EVEN         = 0x10,
	SAVE_SRAM_ODD          = 0x18,
	SAVE_NONE              = 0xFF,
};

enum {
	MAPPER_NONE = 0, MAPPER_SEGA, MAPPER_SEGA_SRAM, MAPPER_REALTEC, MAPPER_XBAND,
	MAPPER_MULTI_GAME, MAPPER_JCART, MAPPER_SEGA_SSF, MAPPER_SFT_WUKONG,
	MAPPER_SMS_SEGA, MAPPER_SMS_CODEMASTERS, MAPPER_SMS_SUPER_GAME_30, MAPPER_RADICA,
};

enum {
	REGION_J = 1,
	REGION_U = 2,
	REGION_E = 4,
};

typedef eeprom_map eeprom_map_row;   // the field below shares the record's name

struct rom_info {
	char         *name;               // display name; owned
	memmap_chunk *map;                // cartridge rows, then the machine's base rows; owned
	uint8_t      *save_buf;           // save memory; owned unless save_type is SAVE_NONE
	void         *rom;                // the image (big-endian words)
	eeprom_map_row *eeprom_map;       // EEPROM address rows; owned with SAVE_EEPROM
	char         *port1_override;     // controller device strings, or null
	char         *port2_override;
	char         *ext_override;
	char         *mouse_mode;         // the database's mouse mode, or null
	nor_state    *nor;                // NOR flash chip; owned with SAVE_NOR_FLASH
	uint32_t      num_eeprom;         // rows in eeprom_map
	uint32_t      map_chunks;         // rows in map
	uint32_t      rom_size;           // bytes of rom
	uint32_t      save_size;          // bytes of save memory
	uint32_t      save_mask;          // address mask of save RAM
	uint16_t      mapper_start_index; // first memory-pointer index of the mapper's rows
	uint8_t       save_type;          // SAVE_*
	uint8_t       save_bus;           // NOR flash byte lanes: 0 both, 0x10 even, 0x18 odd
	uint8_t       mapper_type;        // MAPPER_*
	uint8_t       regions;            // REGION_* bits
	uint8_t       is_save_lock_on;    // the save memory is on a locked-on cartridge
	uint8_t       wants_cd;           // the cartridge wants a Sega CD attached
};

// ---- the loaded medium -----------------------------------------------------

enum {
	MEDIA_FILE  = 0,
	MEDIA_CDROM = 1,
};

struct system_media;
typedef uint32_t (*media_seek_fun)(system_media *media, uint32_t sector);   // track index
typedef uint8_t  (*media_read_fun)(system_media *media, uint32_t offset);

// What load_media and the disc-image readers fill; owned by the libretro layer
// until a machine takes the buffer over. The disc part is the disc readers'.
struct system_media {
	void          *buffer;          // image bytes (16-byte aligned, zero padded), null for a disc
	char          *dir;             // directory of the image; owned
	char          *name;            // base name without extension; owned
	char          *extension;       // after the last dot, "gz" removed; owned; null when none
	char const    *path;            // the path handed in; not owned
	system_media  *chain;           // lock-on cartridge, disc behind a cartridge, or cassette
	// disc part
	track_info    *tracks;
	uint8_t       *subcode_buffer;  // 96 bytes, allocated on first need
	void          *chd;             // CHD image handle
	uint8_t       *hunk_buffer;
	uint8_t       *frame_buffer;    // 2448 bytes: a sector and its subcodes
	uint32_t       cached_hunk;
	uint32_t       cached_frame;
	uint8_t        hunk_valid;
	uint8_t        frame_valid;
	media_seek_fun seek;
	media_read_fun read;
	media_read_fun read_subcodes;
	uint32_t       num_tracks;
	uint32_t       cur_track;
	uint32_t       size;            // bytes of image data in the buffer
	uint32_t       cur_sector;
	uint16_t       scramble_state;
	uint32_t       type;            // MEDIA_FILE or MEDIA_CDROM
	uint8_t        in_fake_pregap;  // 0 file data, 1 synthesised data pregap, 2 audio pregap
	uint8_t        pending_bytes[3];
};

// ---- the machine interface -------------------------------------------------

struct system_header;

typedef void     (*system_fun)(system_header *sys);
typedef void     (*system_str_fun)(system_header *sys, char *path);
typedef uint8_t  (*system_u8_fun_r8)(system_header *sys, uint8_t slot);
typedef uint16_t (*system_fun_r16)(system_header *sys);
typedef void     (*system_u32_fun)(system_header *sys, uint32_t value);
typedef void     (*system_u8_fun)(system_header *sys, uint8_t value);
typedef void     (*system_u8_u8_fun)(system_header *sys, uint8_t a, uint8_t b);
typedef void     (*system_mabs_fun)(system_header *sys, uint8_t mouse, uint16_t x, uint16_t y);
typedef void     (*system_mrel_fun)(system_header *sys, uint8_t mouse, int32_t dx, int32_t dy);
typedef uint8_t *(*system_ptrszt_fun_rptr8)(system_header *sys, size_t *size);
typedef void     (*system_ptr8_sizet_fun)(system_header *sys, uint8_t *data, size_t size);
typedef void     (*system_media_fun)(system_header *sys, system_media *media);
typedef vdp_context *(*system_fun_rvdp)(system_header *sys);

// The first member of every machine context: a pointer to the context and to
// its header are the same, and the machine's functions take the header as
// their context. Allocated zeroed with the context; an empty slot is null.
//
// Contract with the host: start_context, resume_context, request_exit,
// soft_reset, free_context, set_speed_percent, gamepad_down and gamepad_up
// are called without a check and are never null (a machine with nothing to
// do fills in a function that does nothing); config_updated may be null and
// is checked; every other slot is called only by code that checks it or
// knows the machine. start_context and resume_context return at the end of
// the frame in which request_exit came.
struct system_header {
	void                   *slot0_unused;           // 0: left empty
	system_str_fun          start_context;          // 1: power on (or load the state file), run
	system_fun              resume_context;         // 2: run on until the next return
	system_fun              load_save;              // 3: read cartridge save memory
	system_fun              persist_save;           // 4: write it
	system_u8_fun_r8        load_state;             // 5: load a slot's state; 1 when found and read
	system_fun              request_exit;           // 6: return at the next synchronisation point
	system_fun              soft_reset;             // 7: the console's reset button
	system_fun              free_context;           // 8: release everything the machine owns
	system_fun_r16          get_open_bus_value;     // 9
	system_u32_fun          set_speed_percent;      // 10
	system_fun              inc_debug_mode;         // 11
	system_u8_u8_fun        gamepad_down;           // 12: pad (from 1), button id
	system_u8_u8_fun        gamepad_up;             // 13
	system_u8_u8_fun        mouse_down;             // 14: mouse, button
	system_u8_u8_fun        mouse_up;               // 15
	system_mabs_fun         mouse_motion_absolute;  // 16
	system_mrel_fun         mouse_motion_relative;  // 17
	system_u8_fun           keyboard_down;          // 18: scan code
	system_u8_fun           keyboard_up;            // 19
	system_fun              config_updated;         // 20: may be null
	system_ptrszt_fun_rptr8 serialize;              // 21: full state in sections; caller frees
	system_ptr8_sizet_fun   deserialize;            // 22: restore such a state
	system_str_fun          start_vgm_log;          // 23
	system_fun              stop_vgm_log;           // 24
	system_u8_fun           toggle_debug_view;      // 25
	system_u8_fun           cassette_action;        // 26
	system_media_fun        lockon_change;          // 27
	system_fun_rvdp         get_vdp;                // 28

	rom_info     info;                // what the cartridge set-up settled
	char        *save_dir;            // directory of the save files; null: none
	char        *paste;               // text being typed into an emulated keyboard
	uint32_t     paste_pos;           // position reached in paste
	uint32_t     debugger_countdown;  // cycles until enter_debugger is set; 0 off
	uint8_t      enter_debugger;      // enter the debugger at the next synchronisation point
	uint8_t      stop;                // players' and the LaserActive's run loops return
	uint8_t      save_state_request;  // 0 none, slot + 1; 12 into memory, 13 event-log state
	uint8_t      load_state_request;  // 0 none, slot + 1
	uint8_t      has_keyboard;
	uint8_t      vgm_logging;
	uint8_t      force_release;       // argument of the last system_request_exit
	uint32_t     type;                // system_type
	// SHA-1 of the image the machine was loaded from (a disc's first
	// sector), set by the libretro layer before the first frame: a save state
	// names its game by it. All zeros when not known (a machine that keeps no
	// states, one built by other means).
	uint8_t      game_digest[20];
};

// save_state_request values beyond the slots.
enum {
	SERIALIZE_SLOT = 11,    // request 12: a state into memory
	EVENTLOG_SLOT  = 12,    // request 13: a full state into the event-log stream
};

// The running machine; null while no game is loaded. Set and cleared by the
// libretro layer; every caller checks it.
extern system_header *current_system;

// Process-wide frame limit of the run loops; 0 = none (nothing sets it here).
extern uint32_t exit_after;
// A run loop's report that `frames` frames went by: counts down the debugger
// countdown (entering the debugger when it runs out) and exit_after (ending
// the process when it runs out).
void system_frames_passed(system_header *sys, uint32_t frames);

// Builds the machine of `type` over `media` (the chained medium, when there is
// one, is the lock-on image). Null when the type has no machine or the machine
// cannot be built; an allocator may also end the load through fatal_error.
system_header *alloc_config_system(uint32_t type, system_media *media, uint32_t flags,
                                   uint8_t force_region);
// The first of the slots the host calls unchecked (start_context,
// resume_context, request_exit, soft_reset, free_context, set_speed_percent,
// gamepad_down, gamepad_up) that `sys` leaves empty, by name; null when all
// are filled. alloc_config_system refuses a machine that leaves one empty.
char const *system_missing_slot(system_header const *sys);
// The medium as messages name it: its path, or "The content" when it was
// handed over in memory without one.
char const *media_label(system_media const *media);
// Stores force_release and asks the machine to return to the host.
void system_request_exit(system_header *sys, uint8_t force_release);

// ---- the machines by name --------------------------------------------------
// Kept apart from the dispatcher (core/system_names.cpp): the state layer,
// which every CPU core links, names machines without linking them.

// The machine of `type` as messages name it ("Mega Drive"), and the article
// that goes before it ("a", "an"); null for a type without a machine.
char const *system_type_name(uint32_t type, char const **article);
// Whether a machine of `type` writes and reads save states (the 32X, the
// LaserActive and the players keep none).
bool        system_type_keeps_states(uint32_t type);

// ---- machines that keep no save states --------------------------------------
// The 32X attached (with or without the Sega CD), the LaserActive and the
// players keep none: a partial state would restore only part of the machine.
// Such a machine gives no state and takes none, and says so once for each
// request, in one message naming the machine.

// The message.
void     system_states_refused(system_header const *sys);
// Fills the serialize, deserialize and load_state slots with ones that refuse.
void     system_install_no_states(system_header *sys);
// For a run loop of such a machine: answers a slot save or load request in
// the header with the message and clears it. The event-log request (13) is
// the event log's and is left as it is.
void     system_serve_refused_state_requests(system_header *sys);

// ---- machine allocators of the other components ----------------------------

system_header *alloc_config_genesis(void *rom, uint32_t rom_size, void *lock_on, uint32_t lock_on_size,
                                    uint32_t flags, uint8_t force_region);
system_header *alloc_config_genesis_cdboot(system_media *media, uint32_t flags, uint8_t force_region);
system_header *alloc_genesis_32x(system_media *media, uint32_t flags, uint8_t force_region);
system_header *alloc_genesis_32x_cdboot(system_media *media, uint32_t flags, uint8_t force_region);
system_header *alloc_config_pico(void *rom, uint32_t rom_size, void *lock_on, uint32_t lock_on_size,
                                 uint32_t flags, uint8_t force_region, uint32_t type);
system_header *alloc_configure_sms(system_media *media, uint32_t type, uint32_t flags, uint8_t force_region);
system_header *alloc_configure_coleco(system_media *media);   // null without its BIOS
system_header *alloc_media_player(system_media *media, uint32_t flags);   // null for a file that is no music
system_header *alloc_config_gen_player(void *stream, uint32_t stream_size, char const *name);
system_header *alloc_laseractive(system_media *media);        // null without its control ROM
