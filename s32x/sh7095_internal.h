// Register indexes (address AND 0x1FF), bit names and helpers shared by the
// SH7095 peripheral files. Component: sh7095 (32X), private to s32x/sh7095*.cpp.
#pragma once
#include "s32x/sh7095.h"

// Units of one SH-2 clock: the peripherals' clocks are the CPU's.
static uint32_t const SH7095_CLOCK = 7;

enum : uint32_t {
	SH7095_SMR      = 0x000,
	SH7095_BRR      = 0x001,
	SH7095_SCR      = 0x002,
	SH7095_TDR      = 0x003,
	SH7095_SSR      = 0x004,
	SH7095_RDR      = 0x005,
	SH7095_TIER     = 0x010,
	SH7095_FTCSR    = 0x011,
	SH7095_FRC      = 0x012,  // 16 bits
	SH7095_OCR      = 0x014,  // OCRA or OCRB by TOCR OCRS
	SH7095_TCR      = 0x016,
	SH7095_TOCR     = 0x017,
	SH7095_IPRB     = 0x060,
	SH7095_VCRA     = 0x062,  // ERI, RXI
	SH7095_VCRB     = 0x064,  // TXI, TEI
	SH7095_DRCR0    = 0x071,
	SH7095_WTCSR    = 0x080,  // WDT control
	SH7095_WTCNT    = 0x081,
	SH7095_RSTCSR   = 0x083,  // WDT reset status
	SH7095_CCR      = 0x092,
	SH7095_IPRA     = 0x0E2,
	SH7095_VCRWDT   = 0x0E4,
	SH7095_DVSR     = 0x100,
	SH7095_DVDNT    = 0x104,
	SH7095_DVCR     = 0x108,
	SH7095_DVDNTH   = 0x110,
	SH7095_DVDNTL   = 0x114,
	SH7095_DVDNTH_MIRROR = 0x118,
	SH7095_DVDNTL_MIRROR = 0x11C,
	SH7095_SAR0     = 0x180,  // channel 1 is 16 bytes on
	SH7095_DAR0     = 0x184,
	SH7095_TCR0     = 0x188,
	SH7095_CHCR0    = 0x18C,
	SH7095_CHCR1    = 0x19C,
	SH7095_VCRDMA0  = 0x1A0,
	SH7095_VCRDMA1  = 0x1A8,
	SH7095_DMAOR    = 0x1B0,
	SH7095_BCR1     = 0x1E0,
};

enum : uint8_t {
	SCR_TIE = 0x80, SCR_RIE = 0x40, SCR_TE = 0x20, SCR_RE = 0x10, SCR_TEIE = 0x04,
	SSR_TDRE = 0x80, SSR_RDRF = 0x40, SSR_ORER = 0x20, SSR_TEND = 0x04,
	FTCSR_OCFA = 0x08, FTCSR_OCFB = 0x04, FTCSR_OVF = 0x02, FTCSR_CCLRA = 0x01,
	TOCR_OCRS = 0x10,
	WTCSR_OVF = 0x80, WTCSR_WTIT = 0x40, WTCSR_TME = 0x20,
	RSTCSR_WOVF = 0x80,
	CHCR_IE = 0x04, CHCR_TE = 0x02, CHCR_DE = 0x01,  // in the CHCR's last byte
	CHCR_AR = 0x02,                                  // in the byte before it
};

static inline sh7095_state *sh7095_of(sh2_context *c) { return (sh7095_state *)c->peripherals; }

static inline uint16_t get16(uint8_t const *regs, uint32_t r) { return (uint16_t)(regs[r] << 8 | regs[r + 1]); }
static inline void put16(uint8_t *regs, uint32_t r, uint16_t v)
{
	regs[r] = (uint8_t)(v >> 8);
	regs[r + 1] = (uint8_t)v;
}
static inline uint32_t get32(uint8_t const *regs, uint32_t r)
{
	return (uint32_t)regs[r] << 24 | (uint32_t)regs[r + 1] << 16 | (uint32_t)regs[r + 2] << 8 | regs[r + 3];
}
static inline void put32(uint8_t *regs, uint32_t r, uint32_t v)
{
	put16(regs, r, (uint16_t)(v >> 16));
	put16(regs, r + 2, (uint16_t)v);
}

// A byte stored through its write mask and the side effects of its register.
void     sh7095_write_byte(sh2_context *c, sh7095_state *st, uint32_t r, uint8_t v);

// Division unit and DMA (sh7095_dma.cpp).
void     sh7095_div_step(sh2_context *c, sh7095_state *st, uint32_t e);
// A 32-bit write at r: true when r is a division register and was handled.
bool     sh7095_div_write(sh2_context *c, sh7095_state *st, uint32_t r, uint32_t value);
// A 32-bit read at a division register r: starts or waits for the division
// as needed and returns the register index to read.
uint32_t sh7095_div_read(sh2_context *c, sh7095_state *st, uint32_t r);
void     sh7095_write_dmaor(sh2_context *c, uint32_t value);
void     sh7095_dma_step(sh2_context *c, sh7095_state *st, uint32_t e);
