// The 32X add-on as the Mega Drive side sees it. Component: 32x (until it
// lands, genesis/cart_stubs.cpp stands in for the handlers declared here).
#pragma once
#include <cstdint>

// Writes to the cartridge vector area: the H-interrupt vector hook.
void *s32x_write_hint(uint32_t address, void *context, uint16_t value);
void *s32x_write_hint_b(uint32_t address, void *context, uint8_t value);
