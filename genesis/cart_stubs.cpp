// Stand-ins for the cartridge and device handlers that the ROM database
// installs in memory-map rows but that other components build: MegaWiFi,
// the 32X hint hook and the Master System mappers.
// Component: romdb.
//
// Each owner deletes its own stand-ins here when its component lands. A
// stand-in read answers open bus, a write changes nothing.
#include <cstdint>

#include "genesis/megawifi.h"
#include "s32x/32x.h"
#include "sms/sms.h"

// ---- megawifi --------------------------------------------------------------

uint16_t megawifi_read_w(uint32_t, void *) { return 0xFFFF; }
uint8_t  megawifi_read_b(uint32_t, void *) { return 0xFF; }
void    *megawifi_write_w(uint32_t, void *context, uint16_t) { return context; }
void    *megawifi_write_b(uint32_t, void *context, uint8_t) { return context; }

// ---- 32x -------------------------------------------------------------------

void    *s32x_write_hint(uint32_t, void *context, uint16_t) { return context; }
void    *s32x_write_hint_b(uint32_t, void *context, uint8_t) { return context; }

// ---- sms -------------------------------------------------------------------

void    *sms_sega_mapper_write(uint32_t, void *context, uint8_t) { return context; }
void    *sms_cart_ram_write(uint32_t, void *context, uint8_t) { return context; }
void    *sms_codemasters_bank0_write(uint32_t, void *context, uint8_t) { return context; }
void    *sms_codemasters_bank1_write(uint32_t, void *context, uint8_t) { return context; }
void    *sms_codemasters_bank2_write(uint32_t, void *context, uint8_t) { return context; }
void    *super_game_30_write(uint32_t, void *context, uint8_t) { return context; }
