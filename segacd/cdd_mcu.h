// The Sega CD drive microcontroller: the 10-nibble command and status
// exchange with the sub CPU, frame and nibble timing, the head's seek model,
// the reports, and delivery of each sector's bytes to the LC8951 and the
// fader and of its subcodes to the gate array, with its save section.
// Component: cdd_mcu.
#pragma once
#include <cstdint>

struct system_media;
struct lc8951;
struct cdd_fader;
struct serialize_buffer;
struct deserialize_buffer;

enum {
	CDD_NONE          = 0xFFFFFFFFu,   // an unset time
	CDD_CLOCK         = 16934400,      // the drive's clock (CD cycles)
	CDD_FRAME         = 225792,        // one sector, 1/75 s
	CDD_BYTE          = 96,            // a sector byte
	CDD_SUBCODE_BYTE  = 2304,          // a subcode byte, 98 to the frame
	CDD_NIBBLE        = 616,           // a status or command nibble
	CDD_PROGRAM_START = 11780,         // head position of the medium's sector 0
};

// The gate-array registers the drive works on, as offsets from the drive
// control register (gate register 27) that cdd_mcu_run and friends get.
enum {
	CDD_REG_CONTROL = 0,      // gate 27
	CDD_REG_STATUS  = 1,      // gate 28-32: status nibbles, two per register
	CDD_REG_COMMAND = 6,      // gate 33-37: command nibbles
	CDD_REG_SUBADDR = 25,     // gate 52: subcode address
	CDD_REG_SUBBUF  = 101,    // gate 128-191: subcode buffer, two bytes per register
};

// Drive control bits (gate 27).
enum {
	CDD_CTRL_DTS  = 0x0001,   // command transfer in progress
	CDD_CTRL_DRS  = 0x0002,   // status transfer in progress
	CDD_CTRL_HOCK = 0x0004,   // interface enabled by the sub CPU
	CDD_CTRL_DATA = 0x0100,   // the sector is not audio
};

// Drive states (`state`, status nibble 0).
enum {
	CDD_STOPPED  = 0,
	CDD_PLAYING  = 1,         // playing or reading
	CDD_SEEKING  = 2,         // status only: seeking outside a track skip
	CDD_PAUSED   = 4,
	CDD_READ_TOC = 9,
	CDD_SKIPPING = 10,
	CDD_NO_DISC  = 11,
};

// Embedded in the Sega CD machine record (field `cdd`). Interrupt times are
// Sega CD cycles, every other time CD cycles. Head position h is the medium's
// sector h - CDD_PROGRAM_START.
struct cdd_mcu {
	system_media *media;              // the disc, or null
	uint32_t cycle;                   // CD cycle run up to
	uint32_t drive_int_cycle;         // next drive interrupt (level 4); CDD_NONE
	uint32_t subcode_int_cycle;       // next subcode interrupt (level 6); CDD_NONE
	uint32_t frame_start;             // start of the current frame; CDD_NONE
	uint32_t nibble_cycle;            // last nibble moved; CDD_NONE
	uint32_t sector_byte_cycle;       // next sector byte
	uint32_t subcode_byte_cycle;      // next subcode byte; CDD_NONE
	int32_t  status_index;            // next status nibble 0-10; -1 none
	int32_t  command_index;           // next command nibble 0-10; -1 none
	int32_t  sector_byte;             // next sector byte 0-2351; -1 none
	int32_t  subcode_byte;            // place in the 98-byte subcode block
	int32_t  subcode_write_pos;       // place in the gate array's 128-byte buffer
	uint32_t head;                    // head position
	uint32_t seek_target;             // seek destination
	uint32_t pause_target;            // where a pause loops back
	uint32_t seek_steps;              // seek step count (status timing)
	uint8_t  status[10];              // status nibbles; 9 is the checksum
	uint8_t  command[10];             // command nibbles
	uint32_t report;                  // requested report 0-5; 15 none
	uint32_t state;                   // CDD_STOPPED ..
	uint32_t error;                   // 6 checksum, 7 command, to send; 0 none
	uint8_t  report_track;            // track of report 5
	uint8_t  ready_to_receive;        // a status went out with no command pending
	uint8_t  receive_requested;       // the sub CPU asked to send during a status
	uint8_t  drive_int_pending;       // level 4 pending
	uint8_t  subcode_int_pending;     // level 6 pending
	uint8_t  toc_read;                // the table of contents has been read
	uint8_t  command_received;        // a valid command since HOCK went on
	uint8_t  seek_mode;               // 0 none, 1 stepping, 2 jump
	uint8_t  reserved;                // kept in the saved state only
};

void cdd_mcu_init(cdd_mcu *cdd, system_media *media);
// Runs to Sega CD cycle `scd_cycle`; `control` is gate register 27 (see
// CDD_REG_*), `cdc` and `fader` take the sector bytes.
void cdd_mcu_run(cdd_mcu *cdd, uint32_t scd_cycle, uint16_t *control, lc8951 *cdc, cdd_fader *fader);
void cdd_mcu_start_cmd_recv(cdd_mcu *cdd, uint16_t *control);
void cdd_hock_enabled(cdd_mcu *cdd);
void cdd_hock_disabled(cdd_mcu *cdd);
void cdd_mcu_adjust_cycle(cdd_mcu *cdd, uint32_t scd_amount);
void cdd_mcu_serialize(cdd_mcu *cdd, serialize_buffer *buf);
// Section reader for SECTION_CDD_MCU; `vcdd` is the cdd_mcu.
void cdd_mcu_deserialize(deserialize_buffer *buf, void *vcdd);

// Time conversions between the Sega CD's 50 MHz and the drive's clock.
uint32_t cdd_cd_to_scd(uint32_t cd_cycles);
uint32_t cdd_scd_to_cd(uint32_t scd_cycles);
