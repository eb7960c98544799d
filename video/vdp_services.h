// What the VDP calls in the components around it, declared in this one place:
// the Mega Drive machine defines read_dma_value and vdp_dma_started, the
// event-log writer the event_ functions, the 32X add-on the s32x_ functions.
// Component: vdp (declarations only; the definitions belong to those owners).
#pragma once
#include <cstdint>

// ---- Mega Drive machine ----------------------------------------------------------

// The 16-bit word a 68000-to-VDP DMA reads at 68000 word address `address`
// (the byte address is twice it) in the running machine.
uint16_t read_dma_value(uint32_t address);
// A 68000-to-VDP DMA starts (clears the Sega CD's Word RAM delay latch).
void     vdp_dma_started();

// ---- event-log writer (each does nothing unless event logging is on) ------------

#include "core/event_log.h"

// ---- 32X add-on ---------------------------------------------------------------------

#include "s32x/32x_video.h"
