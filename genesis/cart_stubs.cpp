// Stand-ins for the cartridge and device handlers that the ROM database
// installs in memory-map rows but that other components build: MegaWiFi
// and the 32X hint hook.
// Component: romdb.
//
// Each owner deletes its own stand-ins here when its component lands. A
// stand-in read answers open bus, a write changes nothing.
#include <cstdint>

#include "genesis/megawifi.h"
#include "s32x/32x.h"

// ---- megawifi --------------------------------------------------------------

uint16_t megawifi_read_w(uint32_t, void *) { return 0xFFFF; }
uint8_t  megawifi_read_b(uint32_t, void *) { return 0xFF; }
void    *megawifi_write_w(uint32_t, void *context, uint16_t) { return context; }
void    *megawifi_write_b(uint32_t, void *context, uint8_t) { return context; }

// ---- 32x -------------------------------------------------------------------

void    *s32x_write_hint(uint32_t, void *context, uint16_t) { return context; }
void    *s32x_write_hint_b(uint32_t, void *context, uint8_t) { return context; }
