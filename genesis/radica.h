// The Radica mapper's bank register, its twelve windows and its save-state
// payload. Component: radica.
#pragma once
#include <cstdint>

struct genesis_context;
struct m68k_context;
struct serialize_buffer;
struct deserialize_buffer;

// Register row 0xA13000-0xA130FF: every access selects bank address & 0x7E
// (byte 0 of bank_regs); reads answer all ones.
uint16_t radica_read_w(uint32_t address, void *context);
uint8_t  radica_read_b(uint32_t address, void *context);
void    *radica_write_w(uint32_t address, void *context, uint16_t value);
void    *radica_write_b(uint32_t address, void *context, uint8_t value);
// Points the windows (mem_pointers mapper_start_index + 0..11) at `bank`.
void     radica_set_map_always(m68k_context *m68k, uint8_t bank, genesis_context *gen);
// Bank 0: at set-up and on every reset.
void     radica_reset(genesis_context *gen);
// Mapper-section payload: the bank, then the word of the RAM at 0xA14444.
void     radica_serialize(genesis_context *gen, serialize_buffer *buf);
void     radica_deserialize(deserialize_buffer *buf, genesis_context *gen);
