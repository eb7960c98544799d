// The J-Cart's two extra pad ports as the 68000 sees them. Component: jcart
// (until it lands, genesis/cart_stubs.cpp stands in).
#pragma once
#include <cstdint>

uint16_t jcart_read_w(uint32_t address, void *context);
uint8_t  jcart_read_b(uint32_t address, void *context);
void    *jcart_write_w(uint32_t address, void *context, uint16_t value);
void    *jcart_write_b(uint32_t address, void *context, uint8_t value);
