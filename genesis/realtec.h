// The Realtec mapper: recognising its image, describing it, its registers and
// their save-state payload. Component: realtec.
//
// State: the machine's `extra` points at the window buffer (512 KB in host
// word order, then registers 0, 1 and 2), which lives in the map's block.
#pragma once
#include <cstdint>

#include "core/system.h"

struct memmap_chunk;
struct genesis_context;
struct serialize_buffer;
struct deserialize_buffer;

// Exactly 512 KB with "SEGA" at 0x7E100.
bool     realtec_detect(uint8_t *rom, uint32_t rom_size);
rom_info realtec_configure_rom(rom_info *info, uint8_t *rom, uint32_t rom_size,
                               memmap_chunk const *base_map, int base_chunks);
// Register row 0x400000-0x7FFFFF (mask 0x7FFF): even addresses only.
void    *realtec_write_w(uint32_t address, void *context, uint16_t value);
void    *realtec_write_b(uint32_t address, void *context, uint8_t value);
// Mapper-section payload: registers 0-2.
void     realtec_serialize(genesis_context *gen, serialize_buffer *buf);
void     realtec_deserialize(deserialize_buffer *buf, genesis_context *gen);
