// The LaserActive player's system controller as a machine: the uPD78K/II CPU
// running the control ROM, its link to the PD0178 mechanism controller and
// the PD0093A text chip, the remote and front-panel keys driven from the pad,
// and a picture of the front-panel LEDs and the on-screen text. Component:
// laseractive.
#pragma once
#include <cstdint>

#include "core/system.h"

struct upd78k2_context;
struct audio_source;

// The PD0178 mechanism controller as far as the serial link shows it.
struct pd0178 {
	system_media *media;        // kept, not used
	uint32_t      cycle;        // CPU cycle the link has run up to
	uint32_t      next_low;     // next SHAKE-low event; PD0178_NEVER = none
	uint32_t      next_high;    // next SHAKE-high event
	uint32_t      frames;       // disc position in CD frames
	uint8_t       command[12];  // command bytes received, by index
	uint8_t       status[12];   // status bytes sent, by index
	uint8_t       byte_count;   // bytes of the current packet exchanged, 0-12
	uint8_t       shake_level;  // the PD0178's own SHAKE output
};

enum {
	PD0178_NEVER        = 0xFFFFFFFF,
	LASERACTIVE_ROM_SIZE = 0xE000,
	LASERACTIVE_TEXT_SIZE = 256,
};

struct laseractive {
	system_header    header;
	upd78k2_context *cpu;
	struct pd0178    pd0178;     // the link, embedded
	uint32_t         ir_count;         // position in the remote's pulse frame, 0-67
	uint32_t         text_pos;         // PD0093A write position
	uint16_t         ir_code;          // remote code being sent; 0 none
	uint16_t         ir_repeat;        // code to send after the current frame; 0 none
	uint8_t          ram_fb00[512];
	uint8_t          ram_fd00[256];
	uint8_t          rom[LASERACTIVE_ROM_SIZE];
	uint8_t          text[LASERACTIVE_TEXT_SIZE];  // PD0093A display memory
	uint8_t          text_address_next;            // next PD0093A byte is a position
	audio_source    *audio;            // the silent source, alive as long as the machine
	void            *image;            // the medium's buffer, taken over at load
};

// ---- PD0178 link ----
void pd0178_init(pd0178 *link, system_media *media);
void pd0178_run(pd0178 *link, uint32_t target);
void pd0178_shake_high(pd0178 *link);
// Status byte of this index, or -1 after twelve bytes without a status build.
int  pd0178_transfer_byte(pd0178 *link, uint8_t byte);
void next_shake(pd0178 *link);

// ---- ports, serial routing and the PD0093A ----
uint8_t flip_bits(uint8_t byte);
void    laseractive_io_write(upd78k2_context *cpu, uint8_t port, uint8_t value, uint8_t mode);
void    laseractive_sio(upd78k2_context *cpu);
void    laseractive_sio_extclock(upd78k2_context *cpu);
void    laseractive_next_shake(upd78k2_context *cpu, uint8_t pin, uint32_t cycle);

// ---- remote and pad ----
void laseractive_start_ir(laseractive *la, uint16_t code);
void laseractive_next_ir(upd78k2_context *cpu, uint8_t pin, uint32_t cycle);
void laseractive_gamepad_down(system_header *sys, uint8_t pad, uint8_t button);
void laseractive_gamepad_up(system_header *sys, uint8_t pad, uint8_t button);

// ---- picture ----
enum { OSD_GLYPHS = 93, OSD_GLYPH_ROWS = 17, OSD_GLYPH_WIDTH = 12 };
// Codes 0x21-0x7D in order; each row's bit 0 is its leftmost pixel.
extern uint16_t const osd_font[OSD_GLYPHS][OSD_GLYPH_ROWS];
struct laseractive_colors {
	uint32_t black, text, green, red, amber, unlit;
};
void laseractive_map_colors(laseractive_colors *colors);
void laseractive_draw_frame(laseractive *la, laseractive_colors const *colors);
