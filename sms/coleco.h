// The ColecoVision machine: a Z80 with 1 KB of RAM and an 8 KB BIOS, the VDP
// in its TMS9918A mode driving the NMI, the PSG and two controllers with a
// joystick and a keypad side. Component: coleco.
#pragma once
#include <cstdint>

#include "core/system.h"

struct z80_context;
struct vdp_context;
struct psg_context;
struct memmap_chunk;

enum : uint32_t {
	COLECO_MASTER_CLOCK = 53693175,
	COLECO_Z80_DIVIDER  = 15,
	COLECO_PSG_DIVIDER  = 240,
	COLECO_SLICE        = 54720,       // master clocks between looks at the host
	COLECO_RESET_DELAY  = 45,          // reset released this long after a slice
	COLECO_POWER_DELAY  = 1920,        // reset held at power-on
	COLECO_REBASE_LIMIT = 0x40000000,
	COLECO_REBASE_TARGET = 1792080,
	COLECO_RAM_SIZE     = 1024,
	COLECO_BIOS_SIZE    = 8192,
	COLECO_CART_WINDOW  = 0x8000,      // 0x8000-0xFFFF
	COLECO_MAP_ROWS     = 3,
	COLECO_MACHINE_TYPE = 11,
};

// Controller bytes are active low: a pressed input reads 0.
enum {
	COLECO_KEYPAD_1   = 0,   // controller_state index: keypad side of pad 1
	COLECO_KEYPAD_2   = 1,
	COLECO_JOYSTICK_1 = 2,
	COLECO_JOYSTICK_2 = 3,
	COLECO_FIRE       = 0x40,  // left fire (joystick side), right fire (keypad side)
	COLECO_KEY_MASK   = 0x0F,  // keypad side: code of the key held, 0xF none
};

// One console, zero-filled at allocation; the header comes first.
struct coleco_context {
	system_header header;            // slots; info.name and info.map owned
	z80_context  *z80;               // its system points back here
	vdp_context  *vdp;               // its system points back here
	psg_context  *psg;
	uint8_t      *rom;               // the medium's image, taken over; owned
	uint32_t      rom_size;
	uint32_t      normal_clock;      // 53,693,175
	uint32_t      master_clock;      // at the current speed
	uint32_t      last_frame;        // VDP frame number last seen by the run loop
	uint8_t       ram[COLECO_RAM_SIZE];
	uint8_t       bios[COLECO_BIOS_SIZE];   // zeros when no BIOS was read
	uint8_t       controller_state[4];      // COLECO_KEYPAD_1 ..; 0xFF at power-on
	uint8_t       controller_select;        // 0 keypad side, 1 joystick side
	uint8_t       exit_requested;
};
