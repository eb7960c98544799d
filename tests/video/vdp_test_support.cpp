// Stand-ins for what the VDP calls in components not built here, and the
// helpers of the VDP tests. The render hooks are the libretro layer's real ones.
#include "vdp_test_support.h"

#include "video/vdp_services.h"

std::vector<uint16_t> dma_source(0x10000);
std::vector<uint32_t> dma_reads;
int                   dma_started_calls;

void reset_dma_records()
{
	dma_reads.clear();
	dma_started_calls = 0;
}

// Weak: the Mega Drive machine defines these for real; when its definition is
// linked in it wins, and the DMA tests then report that the stand-in is unused.
__attribute__((weak)) uint16_t read_dma_value(uint32_t address)
{
	dma_reads.push_back(address);
	return dma_source[address & (dma_source.size() - 1)];
}

__attribute__((weak)) void vdp_dma_started()
{
	dma_started_calls++;
}

// The event-log writer does nothing unless a stream is open; these stand in
// until (or unless) the writer is linked.
__attribute__((weak)) void event_log(uint8_t, uint32_t, uint8_t, uint8_t const *) {}
__attribute__((weak)) void event_vram_word(uint32_t, uint32_t, uint16_t) {}
__attribute__((weak)) void event_vram_byte(uint32_t, uint16_t, uint8_t, uint8_t) {}

vdp_context *make_vdp(uint8_t type, bool pal, bool h40, bool v30)
{
	vdp_context *vdp = init_vdp_context(pal, 0, type);
	if (type == VDP_GENESIS) {
		set_reg(vdp, REG_MODE_1, 0x04);
		set_reg(vdp, REG_MODE_2, BIT_MODE_5 | BIT_DMA_ENABLE | (v30 ? BIT_PAL : 0));
		set_reg(vdp, REG_MODE_4, h40 ? BIT_H40 : 0);
		set_reg(vdp, REG_AUTOINC, 2);
	}
	return vdp;
}

void set_reg(vdp_context *vdp, uint8_t reg, uint8_t value)
{
	vdp_control_port_write(vdp, 0x8000 | (reg << 8) | value, vdp->cycles);
}

void command(vdp_context *vdp, uint8_t cd, uint32_t address)
{
	vdp_control_port_write(vdp, ((cd & 3) << 14) | (address & 0x3FFF), vdp->cycles);
	vdp_control_port_write(vdp, ((cd >> 2) << 4) | ((address >> 14) & 7), vdp->cycles);
}

void step_slot(vdp_context *vdp)
{
	vdp_run_context_full(vdp, vdp->cycles + 1);
}

bool drain(vdp_context *vdp, uint32_t max_slots)
{
	for (uint32_t i = 0; i < max_slots; i++) {
		if (vdp->fifo_read < 0 && !(vdp->flags & FLAG_DMA_RUN) && !(vdp->cd & 0x20)) {
			return true;
		}
		step_slot(vdp);
	}
	return false;
}
