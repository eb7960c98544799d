// Stand-ins for the cartridge and device handlers that the ROM database
// installs in memory-map rows but that other components build: the 32X
// hint hook.
// Component: romdb.
//
// Each owner deletes its own stand-ins here when its component lands. A
// stand-in read answers open bus, a write changes nothing.
#include <cstdint>

#include "s32x/32x.h"

// ---- 32x -------------------------------------------------------------------

void    *s32x_write_hint(uint32_t, void *context, uint16_t) { return context; }
void    *s32x_write_hint_b(uint32_t, void *context, uint8_t) { return context; }
