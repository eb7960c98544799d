// The Mega Drive machine: the record that holds one console, its allocator,
// its scheduler callbacks and the handlers of its buses, TMSS and region.
// Component: genesis (genesis.cpp, genesis_bus.cpp, tmss.cpp).
#pragma once
#include <cstdint>

#include "core/system.h"
#include "cpu/m68k_core.h"
#include "cpu/z80_to_x86.h"
#include "genesis/i2c.h"
#include "genesis/io.h"
#include "genesis/nor.h"

struct vdp_context;
struct ym2612_context;
struct psg_context;
struct pico_pcm;
struct ymz263b_context;
struct ymf262_context;
struct tern_node;
struct segacd_context;

enum {
	GEN_TMSS_POINTERS = 12,        // memory-pointer indices the TMSS remap may swap
	GEN_WORK_RAM_WORDS = 0x8000,   // 64 KiB
	GEN_ZRAM_SIZE = 0x2000,        // 8 KiB
	GEN_BASE_MAP_ROWS = 4,
	GEN_32X_MAP_ROWS = 8,          // base_map_32x: the base rows with the 32X's own
	PICO_MAP_ROWS = 3,             // the Pico's rows of pico_base_map; the Copera uses all
	COPERA_MAP_ROWS = 4,
	GEN_Z80_MAP_ROWS = 5,
};

// Master clocks of the two standards and a few fixed spans of them.
enum : uint32_t {
	MCLK_NTSC = 53693175,
	MCLK_PAL = 53203395,
	GEN_REBASE_THRESHOLD = 0xFF7D541F,   // rebase once the 68000 is past this
	GEN_REBASE_TARGET = 8 * 3420 * 313,  // where a rebase leaves the 68000: eight PAL frames
	GEN_SOUND_SLICE = 4032,              // longest step of the sound chips in one go
	GEN_Z80_INT_PULSE = 2573,            // length of the Z80's vertical interrupt pulse
	GEN_NO_CYCLE = 0xFFFFFFFF,
};

// One Mega Drive. Zero-filled at allocation; the header comes first so the
// record and its system_header are the same pointer. Buffers are in host word
// order: 68000 byte address a is byte a ^ 1 of cart, work_ram and 16-bit save RAM.
struct genesis_context {
	system_header   header;             // slots, rom_info copy, run fields; type SYSTEM_GENESIS
	m68k_context   *m68k;               // main CPU; its system points back here
	z80_context    *z80;                // sound CPU; its system points back here
	vdp_context    *vdp;                // its system points back here
	ym2612_context *ym;
	psg_context    *psg;
	pico_pcm       *pico_adpcm;         // Pico and Copera: the speech chip; record owned
	ymz263b_context *ymz263b;           // Copera only; record owned
	ymf262_context *ymf262;             // Copera only; record owned
	uint16_t       *cart;               // cartridge ROM padded to a power of two; owned
	uint16_t       *lock_on;            // ROM locked on top of this one; owned; null none
	uint16_t       *work_ram;           // 64 KiB; owned
	uint8_t        *zram;               // 8 KiB of Z80 RAM; owned
	segacd_context *segacd;             // Sega CD attachment; null when none; owned
	void           *s32x;               // 32X attachment (s32x_context); null none; owned
	void           *extra;              // state of a cartridge device made on first use
	void          (*extra_free)(void *extra);   // releases `extra`; set by the device that made it
	uint8_t        *save_storage;       // save RAM, EEPROM or NOR contents; owned
	void           *mapper_temp;        // window pointer parked by the Sega mapper
	void           *eeprom_map;         // EEPROM line rows, taken over from rom_info
	write_16_fun    tmss_write_16;      // cartridge handlers set aside by the TMSS remap
	write_8_fun     tmss_write_8;
	read_16_fun     tmss_read_16;
	read_8_fun      tmss_read_8;
	uint8_t        *tmss_pointers[GEN_TMSS_POINTERS];  // buffers swapped with mem_pointers 0-11
	uint8_t        *tmss_buffer;        // TMSS image in host word order; owned
	uint8_t        *serialized_state;   // a state made in memory at the 68000's request
	uint64_t        serialized_size;
	uint8_t         snapshot_anywhere;  // a load's snapshot: a 68000 without a boundary is reset in it
	uint8_t         snapshot_at_reset;  // the last such snapshot had to reset the 68000
	uint32_t        num_eeprom;
	uint32_t        save_size;
	uint32_t        save_ram_mask;
	uint32_t        normal_clock;       // master clock at the current speed
	uint32_t        master_clock;       // master clock of the region
	uint32_t        frame_end;          // cycle the VDP ends its frame, refreshed at each sync
	uint32_t        held_target;        // the 68000's target_cycle that its last sync or
	                                    // interrupt check chose, while m68k->to_boundary
	                                    // keeps the real one at its clock
	uint32_t        max_cycles;         // longest run of the 68000 between syncs
	uint32_t        int_latency_prev1;  // 32 CPU cycles: first stop before an interrupt
	uint32_t        int_latency_prev2;  // 16 CPU cycles: second stop
	uint32_t        reset_cycle;        // pending soft reset; GEN_NO_CYCLE none
	uint32_t        last_frame;         // VDP frame counter at the last sync
	uint32_t        last_flush_cycle;   // last event-log flush
	uint32_t        soft_flush_cycles;  // a third of a frame
	uint32_t        tmss_write_offset;  // start of the cartridge RAM row the remap redirects
	uint32_t        refresh_last_sync;  // 68000 cycle DRAM refresh was accounted up to
	uint32_t        refresh_counter;    // master clocks since the last refresh slot (< 128 CPU cycles)
	uint16_t        z80_bank_reg;       // 9 bits: address bits 23-15 of the Z80's 0x8000 window
	uint16_t        pen_x;              // Pico pen position
	uint16_t        pen_y;
	uint16_t        tmss_lock[2];       // words written at 0xA14000 and 0xA14002
	uint16_t        tmss_replaced;      // bit i: the remap replaced mem_pointers entry i (0-11)
	uint16_t        mapper_start_index;
	uint8_t         mapper_type;        // MAPPER_*
	uint8_t         bank_regs[9];       // mapper registers
	uint8_t         save_type;          // SAVE_*
	io_port         ports[3];           // port 1, port 2, expansion
	uint8_t         version_reg;        // read at 0xA10001
	uint8_t         pico_buttons;       // active low: 0 up, 1 down, 2 left, 3 right, 4 A, 7 pen
	uint8_t         pico_page;          // page sensor: 0, 1, 3, 7, 15, 31, 63
	uint8_t         bus_busy;           // the 68000 is held (DMA, 32X wait): Z80 bank accesses start from its cycle
	uint8_t         reset_requested;    // soft reset due when the 68000 returns
	uint8_t         tmss_cart_enabled;  // 1 cartridge, 0 TMSS image below 0x400000
	uint8_t         vdp_unlocked;       // VDP accesses allowed
	eeprom_state    eeprom;             // cartridge serial EEPROM
	nor_state       nor;                // cartridge NOR flash
	memmap_chunk   *z80_map;            // this machine's copy of gen_z80_map (zram in the RAM row); owned
};

// Master clocks per 68000 cycle ("clocks\0m68k_divider", default 7).
extern uint32_t MCLKS_PER_68K;

// The rows that follow the cartridge's rows in the 68000's map, and the Z80's map.
extern memmap_chunk const base_map[GEN_BASE_MAP_ROWS];
extern memmap_chunk const base_map_32x[GEN_32X_MAP_ROWS];
extern memmap_chunk const gen_z80_map[GEN_Z80_MAP_ROWS];

inline bool gen_is_pico(genesis_context const *gen)
{
	return gen->header.type == SYSTEM_PICO || gen->header.type == SYSTEM_COPERA;
}

// ---- scheduling (genesis.cpp) ------------------------------------------------------
// sync_components, adjust_int_cycle and sync_sound serve every member of the
// family: each passes to the Pico's own version on a Pico or Copera.

m68k_context *sync_components(m68k_context *context, uint32_t address);
m68k_context *int_ack(m68k_context *context);
void          adjust_int_cycle(m68k_context *context, vdp_context *vdp);
void          z80_next_int_pulse(z80_context *z_context);
void          sync_z80(genesis_context *gen, uint32_t cycle);
void          sync_sound(genesis_context *gen, uint32_t cycle);
void          gen_update_refresh(m68k_context *context);
void          gen_update_refresh_free_access(m68k_context *context);
void          gen_update_refresh_no_wait(m68k_context *context);
// The one-step charge of the unmapped-area word handlers.
void          gen_update_refresh_unmapped(m68k_context *context);
// Debugger entries handed to machine_freeze (data: the genesis_context).
void          enter_68k_debugger_immediately(void *gen);
void          enter_z80_debugger_immediately(void *gen);
// Speed change of the set_speed_percent slot, callable on the record.
void          gen_set_speed_percent(genesis_context *gen, uint32_t percent);

// ---- construction shared with the Pico (genesis.cpp) --------------------------------------

// The zeroed record of a new machine of `type` with the Mega Drive's slots and
// a copy of `info`, registered for release should the load fail.
genesis_context *gen_new_machine(uint32_t type, rom_info const *info);
// A decimal configuration value; `fallback` when absent, 0 or no number.
uint32_t gen_config_number(char const *path, uint32_t fallback);
// "system\0ram_init\0" "random": the power-on fill of every memory there is.
void     gen_fill_random_if_asked(genesis_context *gen);
// The cartridge's mapper and save device, taken over from `info`.
void     gen_take_cartridge(genesis_context *gen, rom_info *info);
// Creates the 68000 on the finished map (its rows now belong to the 68000)
// and copies the pointer-index rows into its memory pointers.
void     gen_create_m68k(genesis_context *gen, rom_info *info, m68k_sync_fun sync, bool broken_tas, uint32_t flags);
void     gen_set_audio_config(genesis_context *gen);
// Configures a cartridge image from the ROM database or its header. The
// configuration may move the image into a larger buffer of its own (the SSF
// and multi-game cartridges): from then on only that copy, info.rom, is the
// cartridge, and the loader's buffer comes back in *replaced (null when not
// moved). The copy is released by a load that fails; gen_cartridge_taken,
// once the machine stands, keeps it and frees the loader's buffer, which
// until then stays the loader's to free.
rom_info gen_configure_cartridge(void *rom, uint32_t rom_size, void *lock_on, uint32_t lock_on_size,
                                 memmap_chunk const *base, int base_rows, uint8_t **replaced);
void     gen_cartridge_taken(rom_info const *info, uint8_t *replaced);
// The first half of every machine that boots a Sega CD disc: the Sega CD
// (`info` describes the disc's first sector and is owned by the caller), the
// common core and the disc machine's settings. The caller builds the 68000's
// map (the Sega CD's disc-boot rows, then its base rows) and creates it.
genesis_context *gen_cdboot_first_half(system_media *media, uint32_t flags, uint8_t force_region, rom_info *info);

// ---- Pico and Copera (pico.cpp) ------------------------------------------------------

// Rows after a Pico cartridge's rows: PICO_MAP_ROWS of them on the Pico, all
// on the Copera.
extern memmap_chunk const pico_base_map[COPERA_MAP_ROWS];

m68k_context *sync_components_pico(m68k_context *context, uint32_t address);
void          adjust_int_cycle_pico(m68k_context *context, vdp_context *vdp);
void          sync_sound_pico(genesis_context *gen, uint32_t cycle);

uint16_t pico_io_read_w(uint32_t address, void *context);
uint8_t  pico_io_read(uint32_t address, void *context);
void    *pico_io_write_w(uint32_t address, void *context, uint16_t value);
void    *pico_io_write(uint32_t address, void *context, uint8_t value);
uint16_t copera_io_read_w(uint32_t address, void *context);
uint8_t  copera_io_read(uint32_t address, void *context);
void    *copera_io_write_w(uint32_t address, void *context, uint16_t value);
void    *copera_io_write(uint32_t address, void *context, uint8_t value);

// ---- buses (genesis_bus.cpp) ----------------------------------------------------------

uint16_t vdp_port_read(uint32_t address, void *context);
uint8_t  vdp_port_read_b(uint32_t address, void *context);
void    *vdp_port_write(uint32_t address, void *context, uint16_t value);
void    *vdp_port_write_b(uint32_t address, void *context, uint8_t value);
uint16_t io_read_w(uint32_t address, void *context);
uint8_t  io_read(uint32_t address, void *context);
void    *io_write_w(uint32_t address, void *context, uint16_t value);
void    *io_write(uint32_t address, void *context, uint8_t value);
uint16_t unused_read(uint32_t address, void *context);
uint8_t  unused_read_b(uint32_t address, void *context);
void    *unused_write(uint32_t address, void *context, uint16_t value);
void    *unused_write_b(uint32_t address, void *context, uint8_t value);

uint8_t  z80_read_bank(uint32_t address, void *context);
void    *z80_write_bank(uint32_t address, void *context, uint8_t value);
uint8_t  z80_read_ym(uint32_t address, void *context);
void    *z80_write_ym(uint32_t address, void *context, uint8_t value);
void    *z80_write_bank_reg(uint32_t address, void *context, uint8_t value);
uint8_t  z80_vdp_port_read(uint32_t address, void *context);
void    *z80_vdp_port_write(uint32_t address, void *context, uint8_t value);

// Recomputes the Z80's bank-window pointer from z80_bank_reg.
void     gen_update_z80_bank_pointer(genesis_context *gen);
// The clock switch of VDP test register 1 bit 0 (after a change of it).
void     gen_update_test_clocks(genesis_context *gen);
// The word a 68000-to-VDP DMA reads at 68000 word address `word_address`
// (read_dma_value, video/vdp_services.h, is this for the current machine).
uint16_t gen_dma_value(genesis_context *gen, uint32_t word_address);
// The open-bus word: what a DMA would read at the 68000's last fetch address.
uint16_t gen_open_bus_value(genesis_context *gen);

// ---- TMSS and region (tmss.cpp) -------------------------------------------------------

// Region bits, version register and clocks; `forced` is a REGION_* set or 0.
void     set_region(genesis_context *gen, rom_info *info, uint8_t forced);
// Whether the machine presents a PAL console.
bool     gen_is_pal(genesis_context const *gen);
// Rewrites the cartridge rows below 0x400000 so the TMSS image answers there
// until the switch register brings the cartridge in. Runs before the 68000 exists.
void     gen_tmss_remap(genesis_context *gen, memmap_chunk *map, uint32_t chunks);
// The TMSS registers as the unmapped-area handlers see them; `address` is the
// full 68000 address. The read gives true when it served the address.
bool     tmss_register_read_w(genesis_context *gen, uint32_t address, uint16_t *value);
bool     tmss_register_write_w(genesis_context *gen, uint32_t address, uint16_t value);
bool     tmss_register_write_b(genesis_context *gen, uint32_t address, uint8_t value);
// Swaps the cartridge's and the TMSS image's pointers below 0x400000 and drops
// the code translated there; tmss_cart_enabled is the caller's to set. Only
// the entries the remap replaced change hands: the others (a Sega CD's
// windows above the cartridge, say) stay as they are.
void     tmss_swap_pointers(genesis_context *gen);

uint16_t tmss_rom_read_16(uint32_t address, void *context);
uint8_t  tmss_rom_read_8(uint32_t address, void *context);
void    *tmss_rom_write_16(uint32_t address, void *context, uint16_t value);
void    *tmss_rom_write_8(uint32_t address, void *context, uint8_t value);
void    *tmss_word_write_16(uint32_t address, void *context, uint16_t value);
void    *tmss_word_write_8(uint32_t address, void *context, uint8_t value);
void    *tmss_odd_write_16(uint32_t address, void *context, uint16_t value);
void    *tmss_odd_write_8(uint32_t address, void *context, uint8_t value);
void    *tmss_even_write_16(uint32_t address, void *context, uint16_t value);
void    *tmss_even_write_8(uint32_t address, void *context, uint8_t value);
