// The multi-game cartridge's bank register. Component: multi_game (until it
// lands, genesis/cart_stubs.cpp stands in).
#pragma once
#include <cstdint>

void *write_multi_game_w(uint32_t address, void *context, uint16_t value);
void *write_multi_game_b(uint32_t address, void *context, uint8_t value);
