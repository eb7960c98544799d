// The SFT Wukong mapper: bit 7 of a byte written to an odd cartridge address
// moves the upper 2 MB window. Component: sft_mapper.
#include "genesis/sft_mapper.h"

#include <cstdio>

#include "cpu/m68k_core.h"
#include "genesis/genesis.h"

void *sft_wukong_write_b(uint32_t address, void *context, uint8_t value)
{
	if (!(address & 1)) {
		return context;
	}
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = (genesis_context *)m68k->system;
	printf("wukong mapper write: %X - %X\n", address, value);
	if (gen->mapper_start_index >= M68K_MEM_POINTERS) {
		return context;
	}
	uint8_t *target = (uint8_t *)gen->cart + ((value & 0x80) ? 0 : 0x200000);
	void **slot = &m68k->mem_pointers[gen->mapper_start_index];
	if (*slot != target) {
		*slot = target;
		m68k_invalidate_code_range(m68k, 0x200000, 0x3C0000);
	}
	return context;
}

void *sft_wukong_write_w(uint32_t address, void *context, uint16_t value)
{
	return sft_wukong_write_b(address | 1, context, value);
}
