// The map builder's working record and the helpers that the database map
// (romdb.cpp) and the header maps (romdb_header.cpp) share. Private to the
// romdb component.
#pragma once
#include <cstdint>

#include "cpu/backend.h"
#include "genesis/romdb.h"

// A buffer the builder allocated for one row (RAM, fixed words, a save buffer
// kept alive for a copied lock-on row). At the end of a build these are packed
// behind the rows in the map's own block, so freeing the map frees them.
struct romdb_owned {
	uint32_t row;      // index of the row whose buffer this is
	uint8_t *data;     // separate zeroed block while building
	uint32_t size;
	uint32_t offset;   // the row's buffer is data + offset
};

struct map_iter_state {
	rom_info       *info;           // the record being built
	uint8_t        *rom;            // the image (may become a builder-made copy)
	uint8_t        *lock_on;        // the attached lock-on image, or null
	tern_node      *entry;          // the database entry, or null
	tern_node      *db;
	uint32_t        rom_size;
	uint32_t        lock_on_size;
	uint32_t        index;          // next row (rows are counted as they are made)
	uint32_t        num_els;        // map entries of the database entry
	uint16_t        ptr_index;      // next free memory-pointer index
	uint32_t        rom_buffer;     // bytes of the image's buffer (reads stay inside)
	uint32_t        rows_cap;       // rows allocated in info->map
	romdb_owned    *owned;
	uint32_t        num_owned;
	uint32_t        owned_cap;
	uint32_t        save_alloc;     // bytes allocated for info->save_buf
	uint32_t        eeprom_cap;     // rows allocated in info->eeprom_map
	uint8_t        *replaced_rom;   // the caller's image, freed once the build succeeds
	uint8_t       **hand_back;      // where a replaced caller's image goes instead, or null
	uint8_t         sms;            // building a Z80 map
	uint8_t         top_level;      // the image belongs to the caller and may be replaced
	map_iter_state *outer;          // the build this one is nested in (lock-on)
};

// Starts a build (zeroed record with SAVE_NONE) and makes it the innermost.
void          romdb_begin(map_iter_state *state, rom_info *info, uint8_t *rom, uint32_t rom_size,
                          uint32_t rom_buffer, bool top_level);
// Packs the owned buffers into the map block and ends the build.
void          romdb_finish(map_iter_state *state);
// Ends a nested build without packing (its caller takes what it needs).
void          romdb_end(map_iter_state *state);
// Frees everything a build made so far (rows, buffers, save memory, strings).
void          romdb_discard(map_iter_state *state);
// Frees every build in progress, then ends the load with the message.
[[noreturn]] void romdb_fail(char const *fmt, ...) __attribute__((format(printf, 1, 2)));

memmap_chunk *romdb_row(map_iter_state *state);               // a new zeroed row
uint8_t      *romdb_own(map_iter_state *state, uint32_t row, uint32_t size);
void          romdb_add_rows(map_iter_state *state, memmap_chunk const *rows, int count);
// A zeroed save buffer of `size` bytes, at least `alloc` allocated.
uint8_t      *romdb_save_buffer(map_iter_state *state, uint32_t size, uint32_t alloc);
// Highest row offset any address in [start, last] reaches through `mask`.
uint32_t      romdb_reach(uint32_t start, uint32_t last, uint32_t mask);
uint32_t      romdb_calc_mask(uint32_t size, uint32_t start, uint32_t last);
// The header map builders on a build in progress.
void          romdb_header_map(map_iter_state *state, memmap_chunk const *base_map, int base_chunks);
void          romdb_header_map_32x(map_iter_state *state, memmap_chunk const *base_map, int base_chunks);
void          romdb_header_description(rom_info *info, uint8_t *rom, uint32_t rom_size);
// Mirroring of a non-power-of-two image inside its buffer.
void          romdb_mirror(uint8_t *rom, uint32_t rom_size, uint32_t rom_buffer);
// The database map of an entry (Mega Drive or, with state->sms, Z80 rows).
void          romdb_entry_map(map_iter_state *state, tern_node *map, memmap_chunk const *base_map,
                              int base_chunks);
// Device overrides and the trainer's storage, applied last.
void          romdb_apply_overrides(map_iter_state *state);
// The entry of an image (SHA-1 first, then the product ids), or null.
tern_node    *romdb_lookup(tern_node *db, char const *const *keys, int num_keys);
void          romdb_sha1_text(uint8_t const *rom, uint32_t rom_size, char out[41]);
