// Shared fixture of the cartridge tests: images in loader-shaped buffers, a
// small base map, database texts and the capture of load-ending errors.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "core/tern.h"
#include "cpu/backend.h"
#include "genesis/romdb.h"

// A zeroed image buffer as the loader hands it over (power of two, >= 512 KB).
uint8_t   *test_image(uint32_t size);
// Writes text at an offset of the image.
void       test_put(uint8_t *rom, uint32_t offset, char const *text);
void       test_put_be32(uint8_t *rom, uint32_t offset, uint32_t value);
// Header save RAM block at 0x1B0: "RA", the type byte, 0x20, first and last
// address.
void       test_put_ram_block(uint8_t *rom, uint8_t type, uint32_t start, uint32_t last);
// Product id field at 0x180: "GM " + id, blank padded.
void       test_product_id(uint8_t *rom, char const *id);
// A database tree from text (the caller frees it with tern_free).
tern_node *test_db(char const *text);

// Two machine rows the cartridge rows come before: work RAM and a catch-all.
extern memmap_chunk const test_base_map[2];
enum { TEST_BASE_ROWS = 2 };

// Runs a configure call that must end the load; returns the message (line
// ends removed), empty when the call returned.
typedef void (*test_load_fn)(void *data);
std::string test_expect_fatal(test_load_fn fn, void *data);

// Releases a description and the image it ended with.
void       test_free(rom_info *info);
