// The SFT Wukong mapper's register. Component: sft_mapper.
#pragma once
#include <cstdint>

// Bit 7 of a byte at an odd address: set shows the first 2 MB in the
// remapped window (mem_pointers mapper_start_index), clear the second.
void *sft_wukong_write_w(uint32_t address, void *context, uint16_t value);
void *sft_wukong_write_b(uint32_t address, void *context, uint8_t value);
