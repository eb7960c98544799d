// Stand-ins for the cartridge and device handlers that the ROM database
// installs in memory-map rows but that other components build: the NOR
// flash, XBAND, Realtec, multi-game, SFT Wukong and Radica mappers,
// MegaWiFi and the 32X hint hook.
// Component: romdb.
//
// Each owner deletes its own stand-ins here when its component lands. A
// stand-in read answers open bus, a write changes nothing, the detectors
// recognise nothing.
#include <cstdint>

#include "genesis/megawifi.h"
#include "genesis/multi_game.h"
#include "genesis/nor.h"
#include "genesis/radica.h"
#include "genesis/realtec.h"
#include "genesis/sft_mapper.h"
#include "genesis/xband.h"
#include "s32x/32x.h"

// ---- nor ---------------------------------------------------------------

// Keeps the chip's settings; the page buffer comes with the real chip.
void nor_flash_init(nor_state *state, uint8_t *buffer, uint32_t size, uint32_t page_size,
                    uint16_t product_id, uint8_t bus_flags)
{
	state->buffer = buffer;
	state->size = size;
	state->page_size = page_size;
	state->product_id = product_id;
	state->bus_flags = bus_flags;
	state->mode = NOR_NORMAL;
	state->cmd_state = NOR_CMD_IDLE;
	state->last_write_cycle = 0xFFFFFFFF;
	state->cmd_address1 = 0x5555;
	state->cmd_address2 = 0x2AAA;
}

// ---- nor handlers ----------------------------------------------------------

uint16_t nor_flash_read_w(uint32_t, void *) { return 0xFFFF; }
uint8_t  nor_flash_read_b(uint32_t, void *) { return 0xFF; }
void    *nor_flash_write_w(uint32_t, void *context, uint16_t) { return context; }
void    *nor_flash_write_b(uint32_t, void *context, uint8_t) { return context; }

// ---- multi_game, sft_mapper, radica ----------------------------------------

void    *write_multi_game_w(uint32_t, void *context, uint16_t) { return context; }
void    *write_multi_game_b(uint32_t, void *context, uint8_t) { return context; }
void    *sft_wukong_write_w(uint32_t, void *context, uint16_t) { return context; }
void    *sft_wukong_write_b(uint32_t, void *context, uint8_t) { return context; }
uint16_t radica_read_w(uint32_t, void *) { return 0xFFFF; }
uint8_t  radica_read_b(uint32_t, void *) { return 0xFF; }
void    *radica_write_w(uint32_t, void *context, uint16_t) { return context; }
void    *radica_write_b(uint32_t, void *context, uint8_t) { return context; }

// ---- megawifi --------------------------------------------------------------

uint16_t megawifi_read_w(uint32_t, void *) { return 0xFFFF; }
uint8_t  megawifi_read_b(uint32_t, void *) { return 0xFF; }
void    *megawifi_write_w(uint32_t, void *context, uint16_t) { return context; }
void    *megawifi_write_b(uint32_t, void *context, uint8_t) { return context; }

// ---- xband, realtec -------------------------------------------------------

bool xband_detect(uint8_t *, uint32_t) { return false; }
rom_info xband_configure_rom(rom_info *info, tern_node *, void *, uint32_t, void *, uint32_t,
                             memmap_chunk const *, int)
{
	return *info;
}
bool realtec_detect(uint8_t *, uint32_t) { return false; }
rom_info realtec_configure_rom(rom_info *info, uint8_t *, uint32_t, memmap_chunk const *, int)
{
	return *info;
}

// ---- 32x -------------------------------------------------------------------

void    *s32x_write_hint(uint32_t, void *context, uint16_t) { return context; }
void    *s32x_write_hint_b(uint32_t, void *context, uint8_t) { return context; }
