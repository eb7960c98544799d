// Helpers of the VDP tests: contexts in a chosen mode, port commands, slot
// stepping, and the records the neighbour stand-ins keep (DMA source reads).
#pragma once
#include <cstdint>
#include <vector>

#include "video/vdp.h"

// Word memory that the 68000-to-VDP DMA reads through read_dma_value, indexed by
// 68000 word address masked to its size, and every word address read, in order.
extern std::vector<uint16_t> dma_source;
extern std::vector<uint32_t> dma_reads;
extern int                   dma_started_calls;

void reset_dma_records();

// A context of `type` with a real framebuffer; for VDP_GENESIS the Mode 5
// registers are set up (display disabled, DMA enabled, H40 on request).
vdp_context *make_vdp(uint8_t type, bool pal, bool h40, bool v30 = false);

void set_reg(vdp_context *vdp, uint8_t reg, uint8_t value);
// Mode 5 two-word command: code register value (bits 0-5) and 17-bit address.
void command(vdp_context *vdp, uint8_t cd, uint32_t address);
// Runs exactly one slot.
void step_slot(vdp_context *vdp);
// Runs slots until the FIFO is empty and no DMA runs; false if that never came.
bool drain(vdp_context *vdp, uint32_t max_slots = 200000);
