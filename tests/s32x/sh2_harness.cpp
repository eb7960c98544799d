// Flat-map rig for the SH-2 interpreter tests.
#include "s32x/sh2_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util.h"

namespace {

sh2_rig *rig_of(void *context)
{
	// Valid only once rig_new has stored the rig in cpu->system, so the device handlers and
	// interrupt callbacks must not run before that.
	return (sh2_rig *)((sh2_context *)context)->system;
}

// The device's 16-bit registers: +0 request (level << 8 | vector), +2 delay.
void *device_write_16(uint32_t address, void *context, uint16_t value)
{
	sh2_context *c = (sh2_context *)context;
	sh2_rig *rig = rig_of(context);
	// Offset 2 sets the delay; other offsets raise a request, e.g. 0x0542 asks for level 5 with
	// vector 0x42.
	if ((address & 0xFF) == 2) {
		rig->int_delay = value;
	} else {
		rig->int_level = (uint8_t)(value >> 8);
		rig->int_vector = (uint8_t)value;
		// The delay counts clocks while cycles runs in finer units: with a divider of 7, a delay
		// of 10 falls due 70 units from now. A program must set the delay before its request, as
		// it is read only here.
		rig->int_due = c->cycles + rig->int_delay * c->options->gen.clock_divider;
		// Re-selects at once, so the CPU's int_cycle reflects the new request instead of the
		// previous choice.
		c->next_int(c);
	}
	return context;
}

uint16_t device_read_16(uint32_t, void *context)
{
	return (uint16_t)rig_of(context)->acks;
}

void rig_ack(sh2_context *c)
{
	sh2_rig *rig = rig_of(c);
	rig->acks++;
	// Withdraws the request; level and vector stay behind but are ignored while no due time is
	// set.
	rig->int_due = 0xFFFFFFFF;
}

void rig_next_int(sh2_context *c)
{
	sh2_rig *rig = rig_of(c);
	rig->next_int_calls++;
	// The level must exceed the mask in SR bits 4-7: with SR 0x50, level 5 is held back and level
	// 6 is offered.
	if (rig->int_due != 0xFFFFFFFF && rig->int_level > ((c->sr >> 4) & 15)) {
		c->int_cycle = rig->int_due;
		c->int_level = rig->int_level;
		c->int_vector = rig->int_vector;
		c->int_ack_fn = rig_ack;
	} else {
		c->int_cycle = 0xFFFFFFFF;
		c->int_ack_fn = nullptr;
	}
}

}  // namespace

sh2_rig *rig_new(std::vector<uint8_t> const &image, uint32_t burst_cycles, uint32_t access_cycles)
{
	sh2_rig *rig = (sh2_rig *)calloc(1, sizeof(sh2_rig));
	rig->ram = (uint16_t *)aligned_calloc(RIG_RAM_SIZE, 1, 16);
	// Joins big-endian byte pairs, so 0x12, 0x34 become 0x1234. Testing i + 1 drops an odd last
	// byte and copes with an empty image; anything past the RAM size is ignored.
	for (size_t i = 0; i + 1 < image.size() && i < RIG_RAM_SIZE; i += 2) {
		rig->ram[i / 2] = (uint16_t)(image[i] << 8 | image[i + 1]);
	}
	rig->map[0] = {0, RIG_RAM_SIZE, RIG_RAM_SIZE - 1, 0, 0, 0, MMAP_READ | MMAP_WRITE, (uint8_t *)rig->ram,
	               nullptr, nullptr, nullptr, nullptr, access_cycles, access_cycles, burst_cycles};
	rig->map[1] = {RIG_DEVICE, RIG_DEVICE + 0x100, 0xFF, 0, 0, 0, 0, nullptr,
	               device_read_16, device_write_16, nullptr, nullptr, 0, 0, 0};
	rig->int_due = 0xFFFFFFFF;
	init_sh2_opts(&rig->opts, rig->map, 2);
	rig->cpu = init_sh2_context(&rig->opts, rig_next_int);
	rig->cpu->system = rig;
	return rig;
}

void rig_free(sh2_rig *rig)
{
	sh2_free(rig->cpu);
	free_code_info(&rig->opts.gen.code);
	aligned_free(rig->ram);
	// Goes last, because the context pointer, code info and RAM pointer released above are all
	// read from the rig.
	free(rig);
}

uint16_t rig_read16(sh2_rig *rig, uint32_t address)
{
	// Masking folds addresses into the 1 MB and halving drops bit 0, so 0x100003 reads word 1.
	return rig->ram[(address & (RIG_RAM_SIZE - 1)) / 2];
}

uint32_t rig_read32(sh2_rig *rig, uint32_t address)
{
	return (uint32_t)rig_read16(rig, address) << 16 | rig_read16(rig, address + 2);
}

void rig_write16(sh2_rig *rig, uint32_t address, uint16_t value)
{
	rig->ram[(address & (RIG_RAM_SIZE - 1)) / 2] = value;
}

void rig_write32(sh2_rig *rig, uint32_t address, uint32_t value)
{
	rig_write16(rig, address, (uint16_t)(value >> 16));
	rig_write16(rig, address + 2, (uint16_t)value);
}

std::string rig_run_program(sh2_rig *rig, uint32_t max_clocks)
{
	sh2_context *c = rig->cpu;
	uint32_t const slice = 7 * 1000;
	uint32_t const limit = c->cycles + max_clocks * 7;
	// The result is polled only between slices, so a run can pass the limit. With max_clocks 0
	// nothing executes and the present result is just reported.
	while (!rig_read32(rig, RIG_RESULT) && c->cycles < limit) {
		sh2_run(c, c->cycles + slice);
	}
	uint32_t result = rig_read32(rig, RIG_RESULT);
	if (result == 1) {
		return "";
	}
	char text[160];
	if (result == 2) {
		snprintf(text, sizeof(text), "check %u failed: got 0x%08X, want 0x%08X (pc 0x%08X)", rig_read32(rig, RIG_RESULT + 4),
		         rig_read32(rig, RIG_RESULT + 8), rig_read32(rig, RIG_RESULT + 12), c->pc);
	} else {
		snprintf(text, sizeof(text), "no result after %u clocks (result 0x%X, pc 0x%08X, opcode 0x%04X)", max_clocks,
		         result, c->pc, c->opcode);
	}
	return text;
}

uint32_t rig_step(sh2_rig *rig)
{
	uint32_t before = rig->cpu->cycles;
	// A target one unit ahead is less than a clock away, so the first instruction already reaches
	// it.
	sh2_run(rig->cpu, before + 1);
	return (rig->cpu->cycles - before) / rig->opts.gen.clock_divider;
}
