// The MegaWiFi module's UART registers as the 68000 sees them (0xA130C0-0xA130CF;
// only odd addresses carry data). Component: megawifi.
#pragma once
#include <cstdint>

uint16_t megawifi_read_w(uint32_t address, void *context);
uint8_t  megawifi_read_b(uint32_t address, void *context);
void    *megawifi_write_w(uint32_t address, void *context, uint16_t value);
void    *megawifi_write_b(uint32_t address, void *context, uint8_t value);
