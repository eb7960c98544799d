// The Master System family machine (Master System, Game Gear, SG-1000 and
// SC-3000): its record, its allocator's helpers, the cartridge mapper
// handlers the ROM database installs, and the SC-3000 keyboard, paste and
// cassette. Component: sms (sms.cpp, sms_state.cpp, sms_mapper.cpp,
// sc3000.cpp; the 8255 is i8255.h).
#pragma once
#include <cstdint>

#include "core/system.h"
#include "genesis/io.h"

struct z80_context;
struct vdp_context;
struct psg_context;
struct i8255;
struct serialize_buffer;
struct deserialize_buffer;

enum : uint32_t {
	SMS_MASTER_CLOCK   = 53693175,    // the Mega Drive's NTSC master clock
	SMS_Z80_DIVIDER    = 15,
	SMS_PSG_DIVIDER    = 240,
	SMS_SLICE          = 16 * 3420,   // master clocks the Z80 runs between looks at the host
	SMS_RESET_DELAY    = 1920,        // reset held this long after a slice (and at power-on)
	SMS_REBASE_LIMIT   = 0x10000000,  // slice targets past this rebase every counter ...
	SMS_REBASE_TARGET  = 524 * 3420,  // ... so the Z80 stands here again
	SMS_RAM_SIZE       = 0x2000,
	SMS_CART_RAM_SIZE  = 0x8000,
	SMS_KEYBOARD_ROWS  = 7,
	SMS_KEYS_UP        = 0x0FFF,      // a matrix row with nothing pressed
	SMS_PASTE_INTERVAL = 75240,       // master clocks from one paste step to the next
	SMS_WAVE_HEADER    = 44,          // cassette_header bytes kept
};

// cassette_state
enum { CASSETTE_NONE = 0, CASSETTE_STOPPED = 1, CASSETTE_PLAYING = 2 };
// cassette_action arguments
enum { CASSETTE_PLAY = 0, CASSETTE_STOP = 2, CASSETTE_REWIND = 3 };

// One console. Zero-filled at allocation; the header comes first so the
// record and its system_header are the same pointer. All cycle fields count
// master clocks.
struct sms_context {
	system_header  header;          // slots, rom_info copy (name owned), run fields
	z80_context   *z80;             // its system points back here
	vdp_context   *vdp;             // its system points back here
	psg_context   *psg;
	io_port        io[3];           // controller port 1, port 2, expansion (not wired to the Z80)
	struct i8255  *i8255;           // SC-3000 only; its data points back here; owned
	uint16_t      *keyboard_rows;   // SC-3000 matrix rows 0-6, 12 bits, a pressed key clears
	                                // its bit; owned; null without the 8255
	uint8_t       *rom;             // the medium's image buffer, taken over; owned
	system_media  *cassette;        // tape image (not owned); null when none
	uint32_t       rom_size;        // bytes of ROM from the cartridge description
	uint32_t       master_clock;    // clock at the current speed
	uint32_t       normal_clock;    // 53,693,175
	uint32_t       last_frame;      // VDP frame counter last seen by the run loop
	uint32_t       last_paste_cycle;// cycle of the last paste step
	uint8_t        exit_requested;  // set by request_exit, cleared when the loop returns
	uint8_t        gg_port0;        // Game Gear port 0: bit 7 clear while START is held
	uint8_t        mapper_type;     // MAPPER_* of the cartridge
	uint8_t        ram[SMS_RAM_SIZE];
	uint8_t        bank_regs[4];    // mapper registers (meaning per mapper, see sms_mapper.cpp)
	uint8_t        cart_ram[SMS_CART_RAM_SIZE];
	uint8_t        keyboard_row_select;  // row chosen by 8255 port C bits 0-2; 7 joystick row
	uint8_t        paste_lock_key;  // character-set lock the paste switched on; 0 none
	uint8_t        paste_step;      // paste state machine, 0-6
	uint8_t        cassette_state;  // CASSETTE_*
	uint32_t       cassette_offset; // byte position in the tape image
	uint32_t       cassette_cycle;  // cycle the tape has been run to
	uint8_t        cassette_header[SMS_WAVE_HEADER];  // RIFF/WAVE head with "fmt ", then the
	                                // 8-byte header of the chunk after it
};

// ---- cartridge mappers (sms_mapper.cpp) -------------------------------------
// Memory-map write handlers: address after the row's mask, the Z80 context.

void *sms_sega_mapper_write(uint32_t address, void *context, uint8_t value);
void *sms_cart_ram_write(uint32_t address, void *context, uint8_t value);
void *sms_codemasters_bank0_write(uint32_t address, void *context, uint8_t value);
void *sms_codemasters_bank1_write(uint32_t address, void *context, uint8_t value);
void *sms_codemasters_bank2_write(uint32_t address, void *context, uint8_t value);
void *super_game_30_write(uint32_t address, void *context, uint8_t value);
// Power-on banks of each mapper (the Z80 exists).
void  sms_mapper_init(sms_context *sms);
void  super_game_30_init(sms_context *sms);
// A state's four register bytes applied by the cartridge's own mapper rules.
void  sms_mapper_restore(sms_context *sms, uint8_t const regs[4]);

// ---- save state (sms_state.cpp) --------------------------------------------

void sms_serialize(sms_context *sms, serialize_buffer *buf);
// The section readers of a state; false when any section ran short or was
// refused (report mode).
bool sms_deserialize(deserialize_buffer *buf, sms_context *sms);
// sms_deserialize in the form load_state_into_running takes.
bool sms_apply_state(void *machine, deserialize_buffer *buf);
// Fills the header's state, save and VGM slots.
void sms_state_install(sms_context *sms);
// The run loop's slot load (slot + 1 was stored in load_state_request).
bool sms_load_slot(sms_context *sms, uint32_t slot);
// The run loop's save request: waits a bounded time for the Z80 to leave
// address 0, then writes the slot file.
void sms_save_slot(sms_context *sms, uint32_t slot);

// The slot helpers every Z80 machine here shares (sms_state.cpp). The
// machine's record starts with its system_header.
typedef void (*z80_machine_writer)(system_header *sys, serialize_buffer *buf);
// Waits a bounded time for the Z80 to leave address 0, then writes the state
// that `write` makes to the slot's file.
void z80_machine_save_slot(system_header *sys, z80_context *z80, uint32_t slot, z80_machine_writer write);
// The load-state slot of a machine not yet started: the run loop loads the
// slot at its start when the file exists (1), else 0.
uint8_t z80_machine_request_slot(system_header *sys, uint8_t slot);
// The serialize slot: the whole state that `write` makes.
uint8_t *z80_machine_serialize(system_header *sys, size_t *size, z80_machine_writer write);
// A loaded Z80 clock the run loop cannot go on from: its slice target would
// wrap past 2^32 before the rebase brings it back (so no frame would ever
// end). Refused like state_size_refused; true when refused.
bool     z80_machine_clock_refused(deserialize_buffer *buf, uint32_t cycle, uint32_t rebase_limit);

// ---- SC-3000 keyboard, paste and cassette (sc3000.cpp) ----------------------

void    sms_keyboard_down(system_header *sys, uint8_t code);
void    sms_keyboard_up(system_header *sys, uint8_t code);
// The 8255's callbacks (its data is the machine).
void    i8255_output_updated(i8255 *chip, uint32_t cycle, uint32_t port, uint8_t value);
uint8_t i8255_input_poll(i8255 *chip, uint32_t cycle, uint32_t port);
// Takes a WAVE image as the tape; an image that fails the checks leaves the
// machine without one (and says why).
void    load_cassette(sms_context *sms, system_media *media);
void    cassette_run(sms_context *sms, uint32_t cycle);
void    cassette_action(system_header *sys, uint8_t action);
void    sms_lockon_change(system_header *sys, system_media *media);
