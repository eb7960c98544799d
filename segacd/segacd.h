// The Sega CD attachment: the sub 68000 with its memories, the gate array
// between the two CPUs, the graphics (stamp rotation) chip and the CD parts
// (data controller, drive, fader, PCM) embedded in one record. Component: segacd.
#pragma once
#include <cstdint>
#include "segacd/cdd_fader.h"
#include "segacd/cdd_mcu.h"
#include "segacd/lc8951.h"
#include "sound/rf5c164.h"

struct m68k_context;
struct genesis_context;
struct system_media;
struct rom_info;
struct firmware_failure;
struct memmap_chunk;
struct serialize_buffer;
struct deserialize_buffer;

enum {
	SCD_GATE_REGS      = 192,        // 0xFF8000-0xFF817F; 128 on hold the subcode buffer
	SCD_PRG_RAM_SIZE   = 0x80000,
	SCD_WORD_RAM_SIZE  = 0x40000,
	SCD_BRAM_SIZE      = 0x2000,
	SCD_NO_CYCLE       = 0xFFFFFFFF,
	SCD_NO_BRAM_CART   = 255,
};

// One zeroed allocation; the Mega Drive machine holds it in its `segacd` field.
// Memories hold 16-bit words in host order (byte address a is byte a ^ 1).
struct segacd_context {
	m68k_context    *sub_m68k;           // its `system` points back here
	genesis_context *genesis;            // set by the Mega Drive allocator
	uint16_t         gate_regs[SCD_GATE_REGS]; // element i: sub register at 0xFF8000 + 2i
	uint8_t         *bios;               // power-of-two size
	uint8_t         *bios_main;          // the main CPU's copy; word 0x72 is the H-INT vector register
	uint8_t         *prg_ram;            // 512 KB
	uint8_t         *word_ram;           // 256 KB
	uint8_t         *bram;               // 8 KB backup RAM
	uint8_t         *bram_cart;          // 8 KB << bram_cart_id, or null
	uint32_t         stopwatch_cycle;
	uint32_t         int2_cycle;         // main CPU's level-2 request; SCD_NO_CYCLE none
	uint32_t         graphics_int_cycle; // end of the running graphics operation; SCD_NO_CYCLE none
	uint32_t         periph_reset_cycle; // SCD_NO_CYCLE none
	uint32_t         refresh_cycle;
	uint32_t         graphics_cycle;     // the graphics chip has run up to here
	uint32_t         main_base;          // 0, or 0x400000 when a cartridge boots
	uint32_t         resume_address;     // sub CPU address at its last synchronisation at an instruction
	uint32_t         speed_percent;
	uint32_t         graphics_x, graphics_y;    // 24 bits, 11 of them fraction
	uint32_t         graphics_dx, graphics_dy;  // 24-bit signed steps
	uint16_t         graphics_dot;
	uint16_t         dma_delay_word;     // Word RAM word a VDP DMA receives one step late
	uint8_t          graphics_pixels[4];
	uint8_t          timer_pending;
	uint8_t          timer_counter;
	uint8_t          busreq;             // initial 1
	uint8_t          reset_released;     // initial 1
	uint8_t          reset_pending;      // initial 1
	uint8_t          main_ptr_base;      // first main-CPU mem_pointers entry of the Sega CD rows
	uint8_t          cdc_dma_pos;        // low 3 bits of the CDC DMA byte address
	uint8_t          cdc_int_acked;
	uint8_t          graphics_state;     // 0-8
	uint8_t          graphics_row;
	uint8_t          main_owns_word_ram; // 2M mode; initial 1
	uint8_t          swap_request;       // 1M mode
	uint8_t          bank_select;        // 1M mode
	uint8_t          sub_stalled;        // sub CPU waits for Word RAM the main CPU owns
	uint8_t          bram_cart_write_enable;
	uint8_t          bram_cart_id;       // 0-7, SCD_NO_BRAM_CART none
	uint8_t          dma_delay_valid;
	uint8_t          sub_held;           // the sub CPU was run to the end of its instruction for a
	                                     // state: its next slice's start is made, and the slice
	                                     // resumes it once (scd_run)
	uint32_t         held_from;          // ... from where it stood inside the instruction
	uint32_t         held_target;        // its target_cycle while sub_m68k->to_boundary keeps the
	                                     // real one at its clock
	rf5c164_context  pcm;
	lc8951           cdc;
	cdd_mcu          cdd;
	cdd_fader        fader;
};

// The machine.
segacd_context *alloc_configure_segacd(system_media *media, uint32_t flags, uint8_t region, rom_info *info);
void            free_segacd(segacd_context *segacd);
// The BIOS of the region (0: the configured one, or the image's), its words
// as in the file; null when there is none, with *failure (when given) saying
// why a file that is there could not be used (it could not be read, or it is
// too short to hold the vectors: "it is too short (1 byte)").
uint8_t        *load_bios(uint8_t region, rom_info *info, uint32_t *size, char const **path,
                          firmware_failure *failure = nullptr);
// Whether that BIOS loads; when it does not, *path and *failure as load_bios
// gives them, for the message of a machine that goes on without it.
int             segacd_bios_available(uint8_t region, rom_info *info, char const **path,
                                      firmware_failure *failure);
memmap_chunk   *segacd_main_cpu_map(segacd_context *segacd, uint8_t cart_boot, uint32_t *count);
void            segacd_format_bram(uint8_t *buffer, uint32_t size);

// Scheduling, interrupts and state.
uint32_t gen_cycle_to_scd(uint32_t cycle, genesis_context *genesis);
void     scd_run(segacd_context *segacd, uint32_t target);
void     scd_adjust_cycle(segacd_context *segacd, uint32_t cycles);
void     segacd_set_speed_percent(segacd_context *segacd, uint32_t percent);
void     segacd_config_updated(segacd_context *segacd);
void     segacd_serialize(segacd_context *segacd, serialize_buffer *buf, uint8_t all);
void     segacd_register_section_handlers(segacd_context *segacd, deserialize_buffer *buf);
// Puts the sub CPU back where its loaded state holds it, at `pc` (its section's
// program counter); false, with the reason given to `buf`, when it cannot go on.
bool     segacd_resume_sub(segacd_context *segacd, deserialize_buffer *buf, uint32_t pc);

// The graphics (stamp rotation) chip, programmed through gate registers 44-51.
void cd_graphics_init(segacd_context *segacd);
void cd_graphics_start(segacd_context *segacd);
void cd_graphics_run(segacd_context *segacd, uint32_t target);
