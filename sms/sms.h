// The Master System family machine. Component: sms (until it lands,
// genesis/cart_stubs.cpp stands in for the cartridge mapper handlers declared
// here).
#pragma once
#include <cstdint>

void *sms_sega_mapper_write(uint32_t address, void *context, uint8_t value);
void *sms_cart_ram_write(uint32_t address, void *context, uint8_t value);
void *sms_codemasters_bank0_write(uint32_t address, void *context, uint8_t value);
void *sms_codemasters_bank1_write(uint32_t address, void *context, uint8_t value);
void *sms_codemasters_bank2_write(uint32_t address, void *context, uint8_t value);
void *super_game_30_write(uint32_t address, void *context, uint8_t value);
