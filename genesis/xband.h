// The XBAND modem cartridge: recognising its image and describing it.
// Component: xband (until it lands, genesis/cart_stubs.cpp stands in).
#pragma once
#include <cstdint>

#include "core/system.h"

struct tern_node;
struct memmap_chunk;

bool     xband_detect(uint8_t *rom, uint32_t rom_size);
rom_info xband_configure_rom(rom_info *info, tern_node *db, void *rom, uint32_t rom_size, void *lock_on,
                             uint32_t lock_on_size, memmap_chunk const *base_map, int base_chunks);
