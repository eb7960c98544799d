// The two calls the VDP makes into the running Mega Drive: the word a
// 68000-to-VDP DMA reads, and the start of such a DMA. Component: genesis.
//
// They sit in a file of their own, which only the VDP's references pull into
// a program, so that a program with a stand-in of its own for them (the VDP's
// tests) keeps it even when it links the rest of the machine.
#include "core/system.h"
#include "genesis/genesis.h"
#include "segacd/segacd.h"
#include "video/vdp_services.h"

uint16_t read_dma_value(uint32_t address)
{
	genesis_context *gen = (genesis_context *)current_system;
	if (!gen || !gen->m68k) {
		return 0xFFFF;
	}
	return gen_dma_value(gen, address);
}

// A DMA from the Sega CD's Word RAM starts with its delay latch empty.
void vdp_dma_started()
{
	genesis_context *gen = (genesis_context *)current_system;
	if (gen && gen->m68k && (gen->header.type == SYSTEM_SEGACD || gen->header.type == SYSTEM_32X_CD)
	    && gen->segacd) {
		gen->segacd->dma_delay_valid = 0;
	}
}
