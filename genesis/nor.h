// The NOR flash chip of cartridges: its state record, its set-up and its
// memory handlers. Component: nor.
#pragma once
#include <cstdint>

struct m68k_context;

enum {
	NOR_NORMAL    = 0,
	NOR_PRODUCTID = 1,
	NOR_BOOTBLOCK = 2,
};

enum {
	NOR_CMD_IDLE = 0,
	NOR_CMD_AA   = 1,
	NOR_CMD_55   = 2,
};

struct nor_state {
	uint8_t  *buffer;            // the flash array (size bytes); both lanes: host word order
	uint8_t  *page_buffer;       // page_size bytes, 0xFF when empty
	uint32_t  size;              // array size in bytes (power of two)
	uint32_t  page_size;         // programming page in bytes (power of two)
	uint32_t  current_page;      // byte offset the page buffer commits to
	uint32_t  last_write_cycle;  // 68000 cycle of the last buffered write; 0xFFFFFFFF none
	uint32_t  cmd_address1;      // first unlock address (default 0x5555)
	uint32_t  cmd_address2;      // second unlock address (default 0x2AAA)
	uint16_t  product_id;        // manufacturer id << 8 | device id
	uint8_t   mode;              // NOR_NORMAL, NOR_PRODUCTID, NOR_BOOTBLOCK
	uint8_t   cmd_state;         // NOR_CMD_*
	uint8_t   alt_cmd;           // 1 after command 0x80
	uint8_t   bus_flags;         // 0 both lanes, 0x10 even, 0x18 odd
	uint8_t   erase_toggle;      // bits 6 and 2 of the status, flipped by every read while erasing
	uint32_t  erase_start;       // 68000 cycle an erase began; 0xFFFFFFFF none running
	uint32_t  erase_clocks;      // master clocks the running erase takes
};

// Stores the settings and allocates the page buffer (freed by free_rom_info
// with the chip record); the caller may then replace the command addresses.
void     nor_flash_init(nor_state *state, uint8_t *buffer, uint32_t size, uint32_t page_size,
                        uint16_t product_id, uint8_t bus_flags);
// Commits a pending page once its programming delay has passed at `cycle`.
void     nor_run(nor_state *state, m68k_context *m68k, uint32_t cycle);
// The page the chip is still programming, as it will be committed (unwritten
// positions 0xFF): null when none is; *offset = its byte offset in the array.
uint8_t const *nor_pending_page(nor_state const *state, uint32_t *offset);
// A data byte at chip address `address` into the page buffer, by mode.
void     nor_write_byte(nor_state *state, uint32_t address, uint8_t value, uint32_t cycle);
// 68000 handlers; the chip is the machine's `nor`.
uint16_t nor_flash_read_w(uint32_t address, void *context);
uint8_t  nor_flash_read_b(uint32_t address, void *context);
void    *nor_flash_write_w(uint32_t address, void *context, uint16_t value);
void    *nor_flash_write_b(uint32_t address, void *context, uint8_t value);
