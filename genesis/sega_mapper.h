// The Sega mapper, the SSF mapper and cartridge save RAM as the 68000 sees
// them: bank registers, save RAM windows and their 32X forms. Component:
// sega_mapper (until it lands, genesis/cart_stubs.cpp stands in).
#pragma once
#include <cstdint>

uint16_t read_sram_w(uint32_t address, void *context);
uint8_t  read_sram_b(uint32_t address, void *context);
void    *write_sram_area_w(uint32_t address, void *context, uint16_t value);
void    *write_sram_area_b(uint32_t address, void *context, uint8_t value);
void    *write_bank_reg_w(uint32_t address, void *context, uint16_t value);
void    *write_bank_reg_b(uint32_t address, void *context, uint8_t value);
uint16_t med_reg_read_w(uint32_t address, void *context);
uint8_t  med_reg_read_b(uint32_t address, void *context);
void    *write_med_ram0_w(uint32_t address, void *context, uint16_t value);
void    *write_med_ram1_w(uint32_t address, void *context, uint16_t value);
void    *write_med_ram2_w(uint32_t address, void *context, uint16_t value);
void    *write_med_ram3_w(uint32_t address, void *context, uint16_t value);
void    *write_med_ram4_w(uint32_t address, void *context, uint16_t value);
void    *write_med_ram5_w(uint32_t address, void *context, uint16_t value);
void    *write_med_ram6_w(uint32_t address, void *context, uint16_t value);
void    *write_med_ram7_w(uint32_t address, void *context, uint16_t value);
void    *write_med_ram0_b(uint32_t address, void *context, uint8_t value);
void    *write_med_ram1_b(uint32_t address, void *context, uint8_t value);
void    *write_med_ram2_b(uint32_t address, void *context, uint8_t value);
void    *write_med_ram3_b(uint32_t address, void *context, uint8_t value);
void    *write_med_ram4_b(uint32_t address, void *context, uint8_t value);
void    *write_med_ram5_b(uint32_t address, void *context, uint8_t value);
void    *write_med_ram6_b(uint32_t address, void *context, uint8_t value);
void    *write_med_ram7_b(uint32_t address, void *context, uint8_t value);

// 32X forms.
uint16_t s32x_read_sram_w(uint32_t address, void *context);
uint8_t  s32x_read_sram_b(uint32_t address, void *context);
uint16_t s32x_read_bankable_w(uint32_t address, void *context);
uint8_t  s32x_read_bankable_b(uint32_t address, void *context);
void    *s32x_write_sram_area_w(uint32_t address, void *context, uint16_t value);
void    *s32x_write_sram_area_b(uint32_t address, void *context, uint8_t value);
void    *s32x_write_bankable_w(uint32_t address, void *context, uint16_t value);
void    *s32x_write_bankable_b(uint32_t address, void *context, uint8_t value);
void    *s32x_write_bank_reg_w(uint32_t address, void *context, uint16_t value);
void    *s32x_write_bank_reg_b(uint32_t address, void *context, uint8_t value);
