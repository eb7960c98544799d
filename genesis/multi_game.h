// The multi-game cartridge's bank register and its save-state payload.
// Component: multi_game.
#pragma once
#include <cstdint>

struct genesis_context;
struct serialize_buffer;
struct deserialize_buffer;

// Register row 0xA13000-0xA130FF: the address picks the bank, the value is
// ignored. The latched address is byte 0 of bank_regs.
void *write_multi_game_w(uint32_t address, void *context, uint16_t value);
void *write_multi_game_b(uint32_t address, void *context, uint8_t value);
// Mapper-section payload: the latched address byte.
void multi_game_serialize(genesis_context *gen, serialize_buffer *buf);
void multi_game_deserialize(deserialize_buffer *buf, genesis_context *gen);
