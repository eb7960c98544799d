// Helpers of the 8-bit VDP tests: port writes as software makes them and
// frame capture. Component: vdp tests.
#include "mode4_fixture.h"

#include "vdp_test_support.h"

vdp_context *make_8bit(uint8_t type, bool pal)
{
	vdp_context *vdp = init_vdp_context(pal, 0, type);
	pbc_reg(vdp, REG_MODE_2, 0x00);   // display off while tables are written
	return vdp;
}

void pbc_reg(vdp_context *vdp, uint8_t reg, uint8_t value)
{
	vdp_control_port_write_pbc(vdp, value);
	vdp_control_port_write_pbc(vdp, 0x80 | reg);
}

void pbc_vram(vdp_context *vdp, uint16_t address, std::vector<uint8_t> const &bytes)
{
	vdp_control_port_write_pbc(vdp, address & 0xFF);
	vdp_control_port_write_pbc(vdp, 0x40 | ((address >> 8) & 0x3F));
	for (uint8_t b : bytes) {
		vdp_data_port_write_pbc(vdp, b);
	}
	drain(vdp);
}

void pbc_vram_fill(vdp_context *vdp, uint16_t address, uint8_t value, uint32_t count)
{
	pbc_vram(vdp, address, std::vector<uint8_t>(count, value));
}

void pbc_cram(vdp_context *vdp, uint8_t index, uint16_t value)
{
	bool gg = vdp->type == VDP_GAMEGEAR;
	uint16_t address = gg ? index * 2 : index;
	vdp_control_port_write_pbc(vdp, address & 0xFF);
	vdp_control_port_write_pbc(vdp, 0xC0 | ((address >> 8) & 0x3F));
	vdp_data_port_write_pbc(vdp, value & 0xFF);
	if (gg) {
		vdp_data_port_write_pbc(vdp, value >> 8);
	}
	drain(vdp);
}

uint8_t m4_vram(vdp_context const *vdp, uint16_t address)
{
	return vdp->vram[mode4_address_map[(address ^ 1) & 0x3FFF]];
}

void run_to(vdp_context *vdp, uint16_t line, uint8_t slot)
{
	for (uint32_t guard = 0; guard < 400000; guard++) {
		if (vdp->vcounter == line && vdp->hslot == slot) {
			return;
		}
		step_slot(vdp);
	}
}

frame_capture capture_frame(vdp_context *vdp)
{
	frame_capture f;
	f.px.assign(SCREEN_LINES * LINE_PIXELS, 0);
	while (vdp->vcounter != 0x1FF) {
		step_slot(vdp);
	}
	for (uint32_t line = 0; line < SCREEN_LINES; line++) {
		// Mode 4 moves to the next output line at slot 0x93, the TMS modes at 0x8A.
		uint8_t slot = (vdp->regs[REG_MODE_1] & BIT_MODE_4) ? 0x93 : 0x8A;
		run_to(vdp, (uint16_t)line, slot);
		// pixels drawn so far: 0-281 in Mode 4, 0-280 in the TMS modes
		uint32_t drawn = slot == 0x93 ? 282 : 281;
		if (vdp->output) {
			for (uint32_t p = 0; p < drawn; p++) {
				f.px[line * LINE_PIXELS + p] = vdp->output[p];
			}
		}
	}
	return f;
}
