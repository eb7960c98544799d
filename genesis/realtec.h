// The Realtec mapper: recognising its image and describing it. Component:
// realtec (until it lands, genesis/cart_stubs.cpp stands in).
#pragma once
#include <cstdint>

#include "core/system.h"

struct memmap_chunk;

bool     realtec_detect(uint8_t *rom, uint32_t rom_size);
rom_info realtec_configure_rom(rom_info *info, uint8_t *rom, uint32_t rom_size,
                               memmap_chunk const *base_map, int base_chunks);
