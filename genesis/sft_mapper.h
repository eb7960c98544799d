// The SFT Wukong mapper's registers. Component: sft_mapper (until it lands,
// genesis/cart_stubs.cpp stands in).
#pragma once
#include <cstdint>

void *sft_wukong_write_w(uint32_t address, void *context, uint16_t value);
void *sft_wukong_write_b(uint32_t address, void *context, uint8_t value);
