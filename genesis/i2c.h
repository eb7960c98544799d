// The serial (I2C) EEPROM of cartridges as the 68000 sees it, with the forms
// used on the 32X. Component: i2c (until it lands, genesis/cart_stubs.cpp
// stands in).
#pragma once
#include <cstdint>

uint16_t read_eeprom_i2c_w(uint32_t address, void *context);
uint8_t  read_eeprom_i2c_b(uint32_t address, void *context);
void    *write_eeprom_i2c_w(uint32_t address, void *context, uint16_t value);
void    *write_eeprom_i2c_b(uint32_t address, void *context, uint8_t value);

uint16_t s32x_read_eeprom_i2c_w(uint32_t address, void *context);
uint8_t  s32x_read_eeprom_i2c_b(uint32_t address, void *context);
void    *s32x_write_eeprom_i2c_w(uint32_t address, void *context, uint16_t value);
void    *s32x_write_eeprom_i2c_b(uint32_t address, void *context, uint8_t value);
uint16_t s32x_read_eeprom_i2c_low_w(uint32_t address, void *context);
uint8_t  s32x_read_eeprom_i2c_low_b(uint32_t address, void *context);
void    *s32x_write_eeprom_i2c_low_w(uint32_t address, void *context, uint16_t value);
void    *s32x_write_eeprom_i2c_low_b(uint32_t address, void *context, uint8_t value);
