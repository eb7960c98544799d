// The XBAND modem cartridge: recognising its image, describing it, its
// memory-map handlers and its save-state payload. Component: xband.
//
// State: the machine's `extra` points at the XBAND record (image area,
// registers, control), bound on the first XBAND access; the RAM is the
// machine's save storage (64 KB, host word order).
#pragma once
#include <cstdint>

#include "core/system.h"

struct tern_node;
struct memmap_chunk;
struct genesis_context;
struct serialize_buffer;
struct deserialize_buffer;

// No product id at 0x180-0x18B, and "DAVE" at 8 or (512 KB and up) a JMP at 0x100.
bool     xband_detect(uint8_t *rom, uint32_t rom_size);
// A chained game (lock_on) gives its name and regions, and its header.
rom_info xband_configure_rom(rom_info *info, tern_node *db, void *rom, uint32_t rom_size, void *lock_on,
                             uint32_t lock_on_size, memmap_chunk const *base_map, int base_chunks);

// 0x000000-0x1FFFFF while its window pointer is null.
uint16_t xband_read_w(uint32_t address, void *context);
uint8_t  xband_read_b(uint32_t address, void *context);
void    *xband_write_w(uint32_t address, void *context, uint16_t value);
void    *xband_write_b(uint32_t address, void *context, uint8_t value);
// 0x200000 and up: the row offset has 0x200000 taken off.
uint16_t xband_read_hi_w(uint32_t address, void *context);
uint8_t  xband_read_hi_b(uint32_t address, void *context);
void    *xband_write_hi_w(uint32_t address, void *context, uint16_t value);
void    *xband_write_hi_b(uint32_t address, void *context, uint8_t value);
// Registers 0x3BC000-0x3BFFFF.
uint16_t xband_reg_read_w(uint32_t address, void *context);
uint8_t  xband_reg_read_b(uint32_t address, void *context);
void    *xband_reg_write_w(uint32_t address, void *context, uint16_t value);
void    *xband_reg_write_b(uint32_t address, void *context, uint8_t value);

// Mapper-section payload: 0x3BFE01, control, the 224 registers.
void     xband_serialize(genesis_context *gen, serialize_buffer *buf);
void     xband_deserialize(deserialize_buffer *buf, genesis_context *gen);
