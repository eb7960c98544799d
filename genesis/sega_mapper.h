// The Sega mapper, the SSF mapper and cartridge save RAM as the 68000 sees
// them: bank registers, save RAM windows on their byte lanes, the 32X forms,
// and the cartridge mapper's save-state section. Component: sega_mapper.
#pragma once
#include <cstdint>

struct genesis_context;
struct serialize_buffer;
struct deserialize_buffer;

// Layout of genesis_context.bank_regs:
//   Sega mapper / save-only    byte 0 register 0: bit 0 save RAM switched in,
//                                     bit 1 save RAM write-protected
//                              bytes 1-7 bank of window r (r x 512 KB)
//   SSF mapper                 byte 0 low byte of the last accepted register-0
//                                     word (bits 0-4 bank of window 0)
//                              bytes 1-7 bank of window r (bits 0-4)
//                              byte 8 high byte of that word; bit 5 RAM mode
// Window r of the mapper is mem_pointers[mapper_start_index + r] of the 68000.
enum {
	SEGA_MAPPER_WINDOWS   = 8,
	SEGA_MAPPER_WINDOW    = 0x80000,    // bytes of one window and one bank
	SSF_BANK_MASK         = 0x1F,       // 32 banks of the 16 MB SSF image
	SSF_REG0_ACCEPT       = 0x8000,     // register-0 words without it are dropped
	SSF_RAM_MODE          = 0x20,       // bit of bank_regs[8]
	SRAM_SWITCHED_IN      = 0x01,       // bits of bank_regs[0]
	SRAM_WRITE_PROTECT    = 0x02,
};

// Save RAM windows (rows flagged function-on-null whose pointer is null).
uint16_t read_sram_w(uint32_t address, void *context);
uint8_t  read_sram_b(uint32_t address, void *context);
void    *write_sram_area_w(uint32_t address, void *context, uint16_t value);
void    *write_sram_area_b(uint32_t address, void *context, uint8_t value);
// The register row 0xA13000-0xA130FF (offset within it).
void    *write_bank_reg_w(uint32_t address, void *context, uint16_t value);
void    *write_bank_reg_b(uint32_t address, void *context, uint8_t value);
// SSF: register-row reads, and RAM-mode writes into window 0 to 7.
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

// ---- 32X forms ------------------------------------------------------------------

// What the 32X forms of the cartridge handlers need of the 32X adapter. The
// cartridge sits in its plain position while the adapter is disabled or RV
// is set, and is seen through the 32X's windows otherwise.
struct s32x_cart_view {
	uint8_t aden;   // adapter enabled
	uint8_t rv;     // RV bit of the DREQ control register
	uint8_t bank;   // 32X bank register (bits 0-1)
};
typedef s32x_cart_view (*s32x_cart_view_fun)(genesis_context *gen);
// Set by the 32X add-on when it is attached; while null the adapter reads as
// disabled, so the cartridge answers in its plain position.
extern s32x_cart_view_fun s32x_get_cart_view;
s32x_cart_view s32x_cart_state(genesis_context *gen);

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

// ---- mapper save-state section (SECTION_MAPPER) ------------------------------

// Payload of the section: the mapper type byte, then that type's registers.
// The machine opens and closes the section around cart_serialize; nothing is
// written for a machine other than a plain Mega Drive or without a mapper.
void cart_serialize(genesis_context *gen, serialize_buffer *buf);
// Section reader (data: the genesis_context). An empty section leaves the
// mapper alone; a mapper of another type is skipped with a warning; a payload
// that ends early is refused as a whole (nothing applied, the reader's
// shortage set) so the machine keeps the state it had.
void cart_deserialize(deserialize_buffer *buf, void *gen);
// The Sega and SSF mapper payloads (types MAPPER_SEGA, MAPPER_SEGA_SRAM,
// MAPPER_SEGA_SSF).
void sega_mapper_serialize(genesis_context *gen, serialize_buffer *buf);
void sega_mapper_deserialize(deserialize_buffer *buf, genesis_context *gen);
