// The J-Cart's two extra pad ports (players 3 and 4): the register window the
// 68000 sees and the machine's side (host pads, rebase). Component: jcart.
#pragma once
#include <cstdint>

struct genesis_context;

uint16_t jcart_read_w(uint32_t address, void *context);
uint8_t  jcart_read_b(uint32_t address, void *context);
void    *jcart_write_w(uint32_t address, void *context, uint16_t value);
void    *jcart_write_b(uint32_t address, void *context, uint8_t value);

// Host pads 3 and 4 go to the cartridge's ports A and B; other numbers are ignored.
void     jcart_gamepad_down(genesis_context *gen, uint8_t pad_number, uint8_t button);
void     jcart_gamepad_up(genesis_context *gen, uint8_t pad_number, uint8_t button);
// Rebases both ports with the 68000's current cycle.
void     jcart_adjust_cycles(genesis_context *gen, uint32_t deduction);
