// The Radica mapper's bank register. Component: radica (until it lands,
// genesis/cart_stubs.cpp stands in).
#pragma once
#include <cstdint>

uint16_t radica_read_w(uint32_t address, void *context);
uint8_t  radica_read_b(uint32_t address, void *context);
void    *radica_write_w(uint32_t address, void *context, uint16_t value);
void    *radica_write_b(uint32_t address, void *context, uint8_t value);
