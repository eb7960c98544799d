// Cartridge identification and description: the built-in ROM database, the
// `rom_info` builders for Mega Drive, 32X and Master System cartridges, the
// memory-map rows they produce and the header heuristics. Component: romdb.
//
// The `rom_info` record itself, with the SAVE_*, MAPPER_* and REGION_* values,
// is declared in core/system.h because every machine header embeds one.
#pragma once
#include <cstdint>

#include "core/system.h"

struct tern_node;
struct memmap_chunk;

// One address range of a serial EEPROM and the data-bus bits of its pins.
// The EEPROM chip finds the row holding the accessed address.
struct eeprom_map {
	uint32_t start;            // first address
	uint32_t last;             // last address (inclusive)
	uint16_t sda_write_mask;   // bit of a written value that drives SDA
	uint16_t scl_mask;         // bit of a written value that drives SCL
	uint8_t  sda_read_bit;     // bit number SDA is read back on; 0xFF none
};

// Image buffers handed to the builders are the loader's: zero padded to the
// next power of two at or above the image size and never below 512 KB. The
// builders read and mirror only inside that extent.
enum { ROMDB_MIN_BUFFER = 0x80000 };
uint32_t romdb_buffer_size(uint32_t rom_size);

// The ROM database tree, parsed from the built-in "rom.db" on first use.
tern_node *get_rom_db();
// Puts another tree in the built-in one's place (null: parse the built-in
// one again on next use) and returns the one it replaces. Test tooling: the
// machine's allocator then describes cartridges from a test database.
tern_node *romdb_use_db(tern_node *db);

// A Mega Drive cartridge (with an optional lock-on image behind it); the base
// rows end the map. Malformed database entries end the load via fatal_error.
rom_info configure_rom(tern_node *db, void *rom, uint32_t rom_size, void *lock_on, uint32_t lock_on_size,
                       memmap_chunk const *base_map, int base_chunks);
// The same, but when the build moves the image into a copy of its own (`rom`
// of the result) the caller's image is not freed: it is handed back in
// *replaced (null when kept), for the caller to free once nothing can end its
// load any more; until then the caller's loader still owns it.
rom_info configure_rom_handing_back(tern_node *db, void *rom, uint32_t rom_size, void *lock_on,
                                    uint32_t lock_on_size, memmap_chunk const *base_map, int base_chunks,
                                    uint8_t **replaced);
// A 32X cartridge: database description, header map.
rom_info configure_rom_32x(tern_node *db, void *rom, uint32_t rom_size,
                           memmap_chunk const *base_map, int base_chunks);
// A Master System family cartridge (Z80 map rows).
rom_info configure_rom_sms(tern_node *db, void *rom, uint32_t rom_size,
                           memmap_chunk const *base_map, int base_chunks);
void        free_rom_info(rom_info *info);
// Frees only the save memory's parts (buffer, EEPROM map, NOR flash) and
// leaves the description without save memory.
void        free_rom_save(rom_info *info);
char const *save_type_name(uint8_t save_type);

// ---- header heuristics ----------------------------------------------------------

rom_info configure_rom_heuristics(uint8_t *rom, uint32_t rom_size, memmap_chunk const *base_map, int base_chunks);
rom_info configure_rom_heuristics_32x(uint8_t *rom, uint32_t rom_size, memmap_chunk const *base_map, int base_chunks);
// The map and save memory only (the description is kept).
void     add_memmap_header(rom_info *info, uint8_t *rom, uint32_t rom_size,
                           memmap_chunk const *base_map, int base_chunks);
void     add_memmap_header_32x(rom_info *info, uint8_t *rom, uint32_t rom_size,
                               memmap_chunk const *base_map, int base_chunks);
char    *get_header_name(uint8_t *rom);       // new string
uint8_t  get_header_regions(uint8_t *rom);
uint8_t  translate_region_char(uint8_t c);
bool     has_ram_header(uint8_t *rom, uint32_t rom_size);
// Fills the save RAM fields from the header block; returns the save RAM start.
// A block it refuses leaves save_type SAVE_NONE and no buffer.
uint32_t read_ram_header(rom_info *info, uint8_t *rom);
// Whether the image wants a Sega CD (its device support letters).
uint8_t  header_wants_cd(uint8_t *rom, uint32_t rom_size);
