// The MegaWiFi module's registers as the 68000 sees them. Component: megawifi
// (until it lands, genesis/cart_stubs.cpp stands in).
#pragma once
#include <cstdint>

uint16_t megawifi_read_w(uint32_t address, void *context);
uint8_t  megawifi_read_b(uint32_t address, void *context);
void    *megawifi_write_w(uint32_t address, void *context, uint16_t value);
void    *megawifi_write_b(uint32_t address, void *context, uint8_t value);
