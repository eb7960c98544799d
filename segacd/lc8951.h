// The LC8951 CD data controller of the Sega CD: sync detection, descrambling
// and the 16 KB ring the drive's sector bytes land in, header decode with its
// fixed latency, and timed transfers to the gate array's byte sink, with its
// save section. Component: lc8951.
#pragma once
#include <cstdint>

struct serialize_buffer;
struct deserialize_buffer;

// The sink of transfers: (handler data, byte); non-zero when the byte was
// taken. A refusal pauses the transfer until lc8951_resume_transfer.
typedef uint8_t (*lc8951_byte_recv_fun)(void *data, uint8_t byte);

enum {
	LC8951_NONE        = 0xFFFFFFFFu,  // an unset time
	LC8951_BUFFER_SIZE = 16384,
	LC8951_RING_MASK   = 0x3FFF,
	LC8951_DECODE_TICKS = 133000,      // sync to decoder interrupt, in controller ticks
};

// Register image `regs`, what the host reads at each address.
enum {
	LC8951_COMIN = 0,   // last command output byte
	LC8951_IFSTAT,      // interface status; interrupt bits are active when 0
	LC8951_DBCL,        // byte count, 12 bits over two registers
	LC8951_DBCH,
	LC8951_HEAD0,       // header bytes 0-3
	LC8951_HEAD1,
	LC8951_HEAD2,
	LC8951_HEAD3,
	LC8951_PTL,         // block pointer (header of the last decoded sector)
	LC8951_PTH,
	LC8951_WAL,         // write address
	LC8951_WAH,
	LC8951_STAT0,
	LC8951_STAT1,
	LC8951_STAT2,
	LC8951_STAT3,
};

// Interface status bits (IFSTAT).
constexpr uint8_t LC8951_CMDI    = 0x80;  // command interrupt, 0 = asserted
constexpr uint8_t LC8951_DTEI    = 0x40;  // transfer-end interrupt, 0 = asserted
constexpr uint8_t LC8951_DECI    = 0x20;  // decoder interrupt, 0 = asserted
constexpr uint8_t LC8951_DTBSY   = 0x08;  // 0 = transfer busy
constexpr uint8_t LC8951_STBSY   = 0x04;  // status busy

// Interface control bits (ifctrl); bits 7-5 enable the interrupts above.
constexpr uint8_t LC8951_DOUTEN  = 0x02;  // data output enable
constexpr uint8_t LC8951_SOUTEN  = 0x01;  // status output enable

// Control 0 and control 1 bits.
constexpr uint8_t LC8951_DECEN   = 0x80;  // ctrl0: decoder enable
constexpr uint8_t LC8951_WRRQ    = 0x04;  // ctrl0: write enable (with DECEN: bytes go to the ring)
constexpr uint8_t LC8951_SYIEN   = 0x80;  // ctrl1: sector end by length
constexpr uint8_t LC8951_SYDEN   = 0x40;  // ctrl1: sync detection
constexpr uint8_t LC8951_DSCREN  = 0x20;  // ctrl1: descrambling

// Embedded in the Sega CD machine record (field `cdc`). Times are Sega CD
// cycles; a controller tick is `clock_step` of them.
struct lc8951 {
	lc8951_byte_recv_fun byte_handler;   // transfer sink
	void    *handler_data;               // its context
	uint32_t cycle;                      // run up to here
	uint32_t clock_step;                 // cycles per tick, 4
	uint32_t cycles_per_byte;            // transfer time per byte (24 at start)
	uint32_t decode_cycle;               // pending header decode; LC8951_NONE
	uint32_t transfer_end;               // end of the running transfer; LC8951_NONE
	uint32_t transfer_cycle;             // next byte of the transfer; LC8951_NONE
	uint16_t sector_pos;                 // incoming byte's place in the sector (12 bits)
	uint8_t  buffer[LC8951_BUFFER_SIZE]; // the ring
	uint8_t  regs[16];                   // register image, LC8951_COMIN .. LC8951_STAT3
	uint8_t  comin[8];                   // command FIFO (nothing here fills it)
	uint16_t dac;                        // data address counter: next byte out
	uint16_t descramble_state;           // 15-bit scrambler register
	uint8_t  comin_write;                // FIFO write index
	uint8_t  comin_count;                // FIFO fill
	uint8_t  ifctrl;                     // interface control
	uint8_t  ctrl0;
	uint8_t  ctrl1;
	uint8_t  ar;                         // register address
	uint8_t  ar_mask;                    // 31
	uint8_t  transfer_started;           // a transfer was triggered
	uint8_t  sync_count;                 // progress through 00, ten FF, 00
};

void     lc8951_init(lc8951 *lc, lc8951_byte_recv_fun handler, void *handler_data);
void     lc8951_ar_write(lc8951 *lc, uint8_t value);
void     lc8951_reg_write(lc8951 *lc, uint8_t value);
uint8_t  lc8951_reg_read(lc8951 *lc);
void     lc8951_run(lc8951 *lc, uint32_t cycle);
// The drive's byte at its time; `index` is not used.
void     lc8951_write_byte(lc8951 *lc, uint32_t cycle, int index, uint8_t byte);
// When the next enabled interrupt is due; LC8951_NONE when none can come.
uint32_t lc8951_next_interrupt(lc8951 *lc);
void     lc8951_resume_transfer(lc8951 *lc);
// The destination's pace: `multiple` ticks per byte.
void     lc8951_set_dma_multiple(lc8951 *lc, uint32_t multiple);
void     lc8951_adjust_cycles(lc8951 *lc, uint32_t amount);
// Interface status bit 3: non-zero while no transfer runs.
uint8_t  lc8951_dtbsy_state(lc8951 *lc);
void     lc8951_serialize(lc8951 *lc, serialize_buffer *buf);
// Section reader for SECTION_LC8951; `vlc` is the lc8951.
void     lc8951_deserialize(deserialize_buffer *buf, void *vlc);
