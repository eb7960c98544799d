// What the Mega Drive's 68000 and Z80 see outside the cartridge: the base
// memory maps, the VDP ports with the DMA wait, the I/O area with the Z80's
// space and its bus arbiter, the unmapped area, open bus and DMA source words,
// and the Z80's FM, bank register, VDP window and bank window. Component: genesis.
#include <cstdio>

#include "core/config.h"
#include "core/util.h"
#include "genesis/genesis.h"
#include "segacd/segacd.h"
#include "s32x/32x.h"
#include "sound/psg.h"
#include "sound/ym2612.h"
#include "video/vdp.h"

// Rows after the cartridge's; first match wins.
memmap_chunk const base_map[GEN_BASE_MAP_ROWS] = {
	{0xE00000, 0x1000000, 0xFFFF,   0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, nullptr,
	 nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	{0xC00000, 0xE00000,  0x1FFFFF, 0, 0, 0, 0, nullptr,
	 vdp_port_read, vdp_port_write, vdp_port_read_b, vdp_port_write_b, 0, 0, 0},
	{0xA00000, 0xA12000,  0x1FFFF,  0, 0, 0, 0, nullptr,
	 io_read_w, io_write_w, io_read, io_write, 0, 0, 0},
	{0x000000, 0xFFFFFF,  0xFFFFFF, 0, 0, 0, 0, nullptr,
	 unused_read, unused_write, unused_read_b, unused_write_b, 0, 0, 0},
};

// "MARS" at 0xA130EC, in host word order like every buffer.
static uint16_t mars_id[2] = {0x4D41, 0x5253};

// The base rows of the 32X machines: the 32X frame buffer and registers
// between the Mega Drive's own.
memmap_chunk const base_map_32x[GEN_32X_MAP_ROWS] = {
	{0xE00000, 0x1000000, 0xFFFF,   0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, nullptr,
	 nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	{0xC00000, 0xE00000,  0x1FFFFF, 0, 0, 0, 0, nullptr,
	 vdp_port_read, vdp_port_write, vdp_port_read_b, vdp_port_write_b, 0, 0, 0},
	{0x840000, 0x860000,  0xFFFFFF, 0, 0, 0, 0, nullptr,
	 s32x_fb_read_w, s32x_fb_write_w, s32x_fb_read_b, s32x_fb_write_b, 0, 0, 0},
	{0x860000, 0x880000,  0xFFFFFF, 0, 0, 0, 0, nullptr,
	 s32x_fb_read_w, s32x_overwrite_write_w, s32x_fb_read_b, s32x_overwrite_write_b, 0, 0, 0},
	{0xA15100, 0xA15400,  0xFFFFFF, 0, 0, 0, 0, nullptr,
	 s32x_68k_read, s32x_68k_write, s32x_68k_read_b, s32x_68k_write_b, 0, 0, 0},
	{0xA00000, 0xA12000,  0x1FFFF,  0, 0, 0, 0, nullptr,
	 io_read_w, io_write_w, io_read, io_write, 0, 0, 0},
	{0xA130EC, 0xA130F0,  0x3,      0, 0, 0, MMAP_READ, (uint8_t *)mars_id,
	 nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	{0x000000, 0xFFFFFF,  0xFFFFFF, 0, 0, 0, 0, nullptr,
	 unused_read, unused_write, unused_read_b, unused_write_b, 0, 0, 0},
};

// The Z80's view; the RAM row's buffer is the machine's zram, filled in by the
// allocator on its own copy. 0x6100-0x7EFF is open: reads 0xFF, writes lost.
memmap_chunk const gen_z80_map[GEN_Z80_MAP_ROWS] = {
	{0x0000, 0x4000,  0x1FFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, nullptr,
	 nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	{0x8000, 0x10000, 0x7FFF, 0, 0, 0, 0, nullptr,
	 nullptr, nullptr, z80_read_bank, z80_write_bank, 0, 0, 0},
	{0x4000, 0x6000,  0x3,    0, 0, 0, 0, nullptr,
	 nullptr, nullptr, z80_read_ym, z80_write_ym, 0, 0, 0},
	{0x6000, 0x6100,  0xFFFF, 0, 0, 0, 0, nullptr,
	 nullptr, nullptr, nullptr, z80_write_bank_reg, 0, 0, 0},
	{0x7F00, 0x8000,  0xFF,   0, 0, 0, 0, nullptr,
	 nullptr, nullptr, z80_vdp_port_read, z80_vdp_port_write, 0, 0, 0},
};

enum {
	// Counted in master clocks: 45 is three Z80 cycles of 15. The 68000's loss is counted in its
	// own cycles and scaled by MCLKS_PER_68K where it is charged, 8 * 7 = 56 clocks at the default
	// divider.
	Z80_BANK_ACCESS_MCLKS = 45,   // a Z80 access to the 68000's bus
	M68K_BANK_STALL_CYCLES = 8,   // what the same access steals from the 68000
	Z80_VDP_DIVIDER = 15,
};

static genesis_context *gen_of(m68k_context *m68k)
{
	return (genesis_context *)m68k->system;
}

// Moves the 68000 up to `cycle` in whole CPU cycles.
static void m68k_catch_up(m68k_context *m68k, uint32_t cycle)
{
	// `cycle` must not lie behind the 68000's clock: the difference is unsigned and would wrap
	// into a huge step. It is rounded up to whole CPU cycles, so with a divider of 7 a gap of 10
	// becomes (10 + 6) / 7 = 2 cycles, 14 clocks, and the 68000 may end a little past `cycle`.
	uint32_t diff = cycle - m68k->current_cycle;
	m68k->current_cycle += (diff + MCLKS_PER_68K - 1) / MCLKS_PER_68K * MCLKS_PER_68K;
}

// The Z80 catches up with a 68000 that a device held; bank-window accesses
// of the Z80 in that stretch start from the 68000's time.
static void z80_catch_up_busy(genesis_context *gen, uint32_t cycle)
{
	if (gen->header.type != SYSTEM_GENESIS) {
		return;
	}
	// bus_busy makes bank_access count from the 68000's clock, so the 68000 must already have been
	// moved forward when this runs. The flag covers this one sync and is dropped again at once.
	gen->bus_busy = 1;
	sync_z80(gen, cycle);
	gen->bus_busy = 0;
}

// ---- open bus and DMA source --------------------------------------------------------

uint16_t gen_dma_value(genesis_context *gen, uint32_t word_address)
{
	// A word address becomes a 24-bit byte address and wraps at the top: word 0x7F8000 is byte
	// 0xFF0000, word 0x800000 is byte 0 again.
	uint32_t address = (word_address << 1) & 0xFFFFFF;
	// These two ranges answer 0 instead of going through their handlers, which would charge
	// cycles, sync the machine and touch device state in the middle of a DMA.
	if ((address >= 0xA00000 && address < 0xB00000) || (address >= 0xC00000 && address < 0xE00000)) {
		return 0;
	}
	m68k_context *m68k = gen->m68k;
	segacd_context *cd = gen->segacd;
	if (cd && address >= cd->main_base + 0x200000 && address < cd->main_base + 0x240000) {
		// Word RAM hands a DMA each word one step late.
		uint16_t result;
		// Reading words A, B, C in turn yields the word at the 68000's last fetch address, then A,
		// then B, while C stays in dma_delay_word. The flag is set here but not cleared here, so
		// the delay carries on from one call to the next.
		if (!cd->dma_delay_valid) {
			result = read_word(m68k->last_prefetch_address & 0xFFFFFF, m68k->mem_pointers, &m68k->options->gen, m68k);
			cd->dma_delay_valid = 1;
		} else {
			result = cd->dma_delay_word;
		}
		cd->dma_delay_word = read_word(address, m68k->mem_pointers, &m68k->options->gen, m68k);
		return result;
	}
	return read_word(address, m68k->mem_pointers, &m68k->options->gen, m68k);
}

uint16_t gen_open_bus_value(genesis_context *gen)
{
	// The fetch address can itself lie in a row whose reads answer open bus
	// (code run from unmapped space); such a loop answers all ones.
	static bool busy;
	// `busy` is static, so it is shared by all machines in the process. Before the 68000 exists
	// there is no fetch address to read from, and the bus answers all ones as well.
	if (busy || !gen->m68k) {
		return 0xFFFF;
	}
	busy = true;
	uint16_t value = gen_dma_value(gen, gen->m68k->last_prefetch_address >> 1);
	busy = false;
	return value;
}

// ---- VDP ports (68000) -----------------------------------------------------------------

static void vdp_access_checks(genesis_context *gen, m68k_context *m68k, uint32_t address, bool write)
{
	// The address arrives masked by its row. The ports repeat every 0x20 bytes only where bits 5-7
	// and 16-18 are clear: 0xC00104 passes as a mirror of port 4, 0xC00020 is reported. Neither
	// check here refuses the access; if the freeze returns, the port handler carries on.
	if (address & 0x2700E0) {
		if (write) {
			machine_freeze(config, enter_68k_debugger_immediately, gen,
			               "Write to unmapped part of VDP memory region, address: 0x%X\n", 0xC00000 | address);
		} else {
			machine_freeze(config, enter_68k_debugger_immediately, gen,
			               "Read from unmapped part of VDP memory region, address 0x%X\n", 0xC00000 | address);
			gen->header.enter_debugger = 1;
			// Pulling both limits to one clock past the present asks the 68000 to stop right after
			// this access instead of at its next planned sync.
			m68k->sync_cycle = m68k->target_cycle = m68k->current_cycle + 1;
		}
	}
	if (!gen->vdp_unlocked) {
		machine_freeze(config, enter_68k_debugger_immediately, gen,
		               write ? "VDP write to 0x%X without TMSS unlock\n" : "VDP read from 0x%X without TMSS unlock\n",
		               0xC00000 | address);
	}
}

// The 68000 is held while a 68000-to-VDP DMA runs. A DMA that crosses the
// frame end lets the machine do its frame work there, with the bus still taken.
static void vdp_dma_wait(genesis_context *gen, m68k_context *m68k)
{
	vdp_context *vdp = gen->vdp;
	// Each pass runs the DMA no further than frame_end. If it is still going there,
	// sync_components does the frame work and has to move frame_end on, since against the old
	// limit the next pass could make no progress. The 68000 is brought up first because the sync
	// works from its clock.
	while (vdp->flags & FLAG_DMA_RUN) {
		vdp_run_dma_done(vdp, gen->frame_end);
		if (vdp->cycles >= gen->frame_end) {
			m68k_catch_up(m68k, vdp->cycles);
			gen->bus_busy = 1;
			sync_components(m68k, 0);
			gen->bus_busy = 0;
		}
	}
}

void gen_update_test_clocks(genesis_context *gen)
{
	bool fast = gen->vdp->test_regs[1] & 1;
	uint32_t z80_divider = fast ? 7 : 15;
	// The PSG step follows the Z80's divider: 112 is 16 * 7 and 240 is 16 * 15, so both chips
	// change speed by the same ratio.
	gen->psg->clock_inc = fast ? 112 : 240;
	psg_adjust_master_clock(gen->psg, gen->normal_clock);
	// With the divider already right, translated Z80 code is kept. The PSG part above runs
	// regardless, also on a machine without a Z80.
	if (!gen->z80 || gen->z80->options->gen.clock_divider == z80_divider) {
		return;
	}
	gen->z80->options->gen.clock_divider = z80_divider;
	// Code translated from the Z80's RAM, 0 to 0x3FFF with its mirror, was made under the old
	// divider. It is dropped after the new one is stored, so that it is translated again with the
	// new timing.
	z80_invalidate_code_range(gen->z80, 0, 0x4000);
	z80_clock_divider_updated(gen->z80->options);
}

// Charges refresh and syncs the machine to the 68000's clock before the port sees the value, then
// picks the port by the low five address bits: data, control, HV counter, PSG, test select, test
// data. Afterwards the 68000 and Z80 are moved up if the VDP had to run ahead to take the write.
void *vdp_port_write(uint32_t address, void *context, uint16_t value)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = gen_of(m68k);
	vdp_access_checks(gen, m68k, address, true);
	gen_update_refresh_free_access(m68k);
	sync_components(m68k, 0);
	vdp_context *vdp = gen->vdp;
	uint32_t port = address & 0x1F;
	bool dma = false;
	if (port < 0x10) {
		if (port < 4) {
			vdp_data_port_write(vdp, value);
		} else if (port < 8) {
			// A control write can change registers or start a DMA, so the VDP first has to reach
			// the exact moment of the write; otherwise the change would apply to time that came
			// before it.
			vdp_run_context_full(vdp, m68k->current_cycle);
			if (vdp_control_port_write(vdp, value, m68k->current_cycle)) {
				dma = true;
				vdp_dma_wait(gen, m68k);
			} else {
				// A register write can move the end of the frame or the next interrupt, so the
				// limits the 68000 runs to are worked out again here. On the DMA path the syncs
				// inside the wait deal with the frame.
				gen->frame_end = vdp_cycles_to_frame_end(vdp);
				m68k->sync_cycle = gen->frame_end;
				adjust_int_cycle(m68k, vdp);
			}
		} else {
			machine_freeze(config, enter_68k_debugger_immediately, gen, "Illegal write to HV Counter port 0x%X\n", port);
		}
		// A VDP clock ahead of the 68000's means the write had to wait. The 68000 moves first and
		// the Z80 second, because the Z80's bank accesses in that stretch take their start from
		// the 68000's clock.
		if (vdp->cycles > m68k->current_cycle) {
			m68k_catch_up(m68k, vdp->cycles);
			z80_catch_up_busy(gen, vdp->cycles);
		}
	} else if (port < 0x18) {
		psg_write(gen->psg, value);
	} else if (port < 0x1C) {
		vdp_test_port_select(vdp, value);
	} else {
		uint16_t old = vdp->test_regs[1];
		vdp_test_port_write(vdp, value);
		// The XOR leaves only the bits that changed, so the clocks are switched when bit 0 flips
		// and not at every write of the same value.
		if ((old ^ vdp->test_regs[1]) & 1) {
			gen_update_test_clocks(gen);
		}
	}
	if (dma) {
		// The time spent held by the DMA is not charged as refresh: the counter starts from
		// nothing and the accounting resumes at the present cycle. Without this the whole wait
		// would be billed at the next access.
		gen->refresh_counter = 0;
		gen->refresh_last_sync = m68k->current_cycle;
	} else {
		gen_update_refresh_no_wait(m68k);
	}
	return m68k;
}

void *vdp_port_write_b(uint32_t address, void *context, uint8_t value)
{
	uint16_t word;
	if ((address & 0x1F) < 0x10) {
		// Below 0x10 the byte appears on both halves of the bus, so 0x8F is written as 0x8F8F.
		// From 0x10 on, a byte counts only at an odd address, where it forms the low half; an even
		// address passes a zero word.
		word = value << 8 | value;
	} else {
		word = (address & 1) ? value : 0;
	}
	return vdp_port_write(address, context, word);
}

uint16_t vdp_port_read(uint32_t address, void *context)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = gen_of(m68k);
	vdp_access_checks(gen, m68k, address, false);
	gen_update_refresh_free_access(m68k);
	sync_components(m68k, 0);
	vdp_context *vdp = gen->vdp;
	uint32_t port = address & 0x1F;
	uint32_t before = m68k->current_cycle;
	uint16_t value;
	if (port < 4) {
		// The VDP gets the 68000's clock by pointer and may advance it while the read waits for
		// data. The comparison with `before` further down detects that, and only then does the Z80
		// have to catch up.
		value = vdp_data_port_read(vdp, &m68k->current_cycle, MCLKS_PER_68K);
	} else if (port < 8) {
		value = vdp_control_port_read(vdp);
	} else if (port < 0x10) {
		value = vdp_hv_counter_read(vdp);
	} else if (port < 0x18) {
		machine_freeze(config, enter_68k_debugger_immediately, gen, "Illegal read from PSG  port 0x%X\n", port);
		// Nothing drives the bus there.
		value = gen_open_bus_value(gen);
	} else {
		value = gen_open_bus_value(gen);
	}
	if (m68k->current_cycle != before) {
		z80_catch_up_busy(gen, m68k->current_cycle);
	}
	gen_update_refresh_no_wait(m68k);
	return value;
}

uint8_t vdp_port_read_b(uint32_t address, void *context)
{
	// A byte read performs the whole word read with its side effects; two byte reads of one port
	// are two accesses, not the halves of one.
	uint16_t value = vdp_port_read(address, context);
	return (address & 1) ? value : value >> 8;
}

// ---- I/O area (68000) ------------------------------------------------------------------

static uint8_t open_bus_byte(genesis_context *gen, uint32_t address)
{
	uint16_t value = gen_open_bus_value(gen);
	return (address & 1) ? value : value >> 8;
}

static void ym_write_by_address(ym2612_context *ym, uint32_t address, uint8_t value)
{
	// Bit 0 is tested first, so offsets 1 and 3 are the same data write. Which part the data
	// reaches depends on the address write made before it, as ym_data_write is not told.
	if (address & 1) {
		ym_data_write(ym, value);
	} else if (address & 2) {
		ym_address_write_part2(ym, value);
	} else {
		ym_address_write_part1(ym, value);
	}
}

static void bank_reg_write(genesis_context *gen, uint8_t value)
{
	// A 9-bit shift register filled from the top: bit 0 of the value enters at bit 8 and its other
	// bits are masked away. Nine writes, lowest bit first, set a bank: a 1 and then eight 0s go
	// 0x100, 0x080, down to 0x001, which is the window at 0x8000. The pointer is refreshed at each
	// step, so half-entered banks are valid too.
	gen->z80_bank_reg = ((value << 8) | (gen->z80_bank_reg >> 1)) & 0x1FF;
	gen_update_z80_bank_pointer(gen);
}

static uint8_t io_register_read(genesis_context *gen, uint32_t address, uint32_t cycle)
{
	// Even and odd addresses share a register. 1-3 are the ports' data, 4-6 their control, then
	// come three serial registers per port. 0xA10019 gives index 12: (12 - 7) / 3 = port 1 of 0-2,
	// remainder 2, its serial control.
	uint32_t index = (address >> 1) & 0xFF;
	if (index == 0) {
		return gen->version_reg;
	}
	if (index > 15) {
		return gen_open_bus_value(gen) >> 8;
	}
	if (index < 4) {
		return io_data_read(gen->ports + (index - 1), cycle);
	}
	if (index < 7) {
		return gen->ports[index - 4].control;
	}
	io_port *port = gen->ports + (index - 7) / 3;
	switch ((index - 7) % 3) {
	case 0:  return port->serial_out;
	case 1:  return io_rx_read(port, cycle);
	default: return io_sctrl_read(port, cycle);
	}
}

static void io_register_write(genesis_context *gen, uint32_t address, uint8_t value, uint32_t cycle)
{
	uint32_t index = (address >> 1) & 0xFF;
	// The version register cannot be written, and neither can the receive register below; both
	// writes are dropped silently, as are indices past 15.
	if (index == 0 || index > 15) {
		return;
	}
	if (index < 4) {
		io_data_write(gen->ports + (index - 1), value, cycle);
		return;
	}
	if (index < 7) {
		io_control_write(gen->ports + (index - 4), value, cycle);
		return;
	}
	io_port *port = gen->ports + (index - 7) / 3;
	switch ((index - 7) % 3) {
	case 0: io_tx_write(port, value, cycle); break;
	case 1: break;
	default: io_sctrl_write(port, value, cycle); break;
	}
}

void *io_write(uint32_t address, void *context, uint8_t value)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = gen_of(m68k);
	gen_update_refresh_free_access(m68k);
	if (address < 0x10000) {
		// An access to the Z80's space costs the 68000 one more cycle whether or not it succeeds.
		// It is charged before the bus grant is tested, so the grant is judged at the later time;
		// without the grant the write is lost.
		m68k->current_cycle += MCLKS_PER_68K;
		if (gen->z80 && z80_get_busack(gen->z80, m68k->current_cycle)) {
			uint32_t z80_address = address & 0x7FFF;
			if (z80_address < 0x4000) {
				gen->zram[z80_address & 0x1FFF] = value;
				// The Z80 may hold translated code for this byte and would go on running the old
				// one if not told. The address is reduced to the 8 KB first, so a write through
				// the mirror hits the same code.
				z80_handle_code_write(z80_address & 0x1FFF, gen->z80);
			} else if (z80_address < 0x6000) {
				// The sound chips run up to now before the register changes, so that samples due
				// earlier still use the old value.
				sync_sound(gen, m68k->current_cycle);
				ym_write_by_address(gen->ym, z80_address, value);
			} else if (z80_address == 0x6000) {
				bank_reg_write(gen, value);
			} else {
				// A bad access like any other: the freeze action decides, the write is lost.
				machine_freeze(config, enter_68k_debugger_immediately, gen,
				               "68K write to unhandled Z80 address 0x%X\n", z80_address);
			}
		}
	} else if (address < 0x10100) {
		io_register_write(gen, address, value, m68k->current_cycle);
	} else {
		switch (address & 0x1FF00) {
		case 0x11100:
			if (value & 1) {
				z80_assert_busreq(gen->z80, m68k->current_cycle);
			} else {
				z80_clear_busreq(gen->z80, m68k->current_cycle);
			}
			break;
		case 0x11200:
			// The Z80 must first run up to this cycle under the old state of the line. Bit 0 set
			// releases it; bit 0 clear holds it and resets the FM chip too.
			sync_z80(gen, m68k->current_cycle);
			if (value & 1) {
				z80_clear_reset(gen->z80, m68k->current_cycle);
			} else {
				z80_assert_reset(gen->z80, m68k->current_cycle);
				ym_reset(gen->ym);
			}
			break;
		case 0x11000:
		case 0x11300:
			break;
		default:
			machine_freeze(config, enter_68k_debugger_immediately, gen,
			               "68K write to unmapped address 0x%X\n", 0xA00000 | address);
			break;
		}
	}
	gen_update_refresh_no_wait(m68k);
	return m68k;
}

void *io_write_w(uint32_t address, void *context, uint16_t value)
{
	// Outside the I/O registers the high byte of the word counts: 0x0100 at 0xA11100 requests the
	// bus. The registers take the low byte. Either way a single byte is written.
	if (address < 0x10000 || address >= 0x10100) {
		return io_write(address, context, value >> 8);
	}
	return io_write(address, context, value);
}

uint8_t io_read(uint32_t address, void *context)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = gen_of(m68k);
	gen_update_refresh_free_access(m68k);
	uint8_t value;
	if (address < 0x10000) {
		m68k->current_cycle += MCLKS_PER_68K;
		if (!gen->z80 || !z80_get_busack(gen->z80, m68k->current_cycle)) {
			value = open_bus_byte(gen, address);
		} else {
			uint32_t z80_address = address & 0x7FFF;
			if (z80_address < 0x4000) {
				value = gen->zram[z80_address & 0x1FFF];
			} else if (z80_address < 0x6000) {
				sync_sound(gen, m68k->current_cycle);
				value = ym_read_status(gen->ym, m68k->current_cycle, z80_address & 3);
			} else if (z80_address < 0x7F00) {
				value = 0xFF;
			} else {
				machine_freeze(config, enter_68k_debugger_immediately, gen,
				               "Read of Z80 VDP memory window by 68K: 0x%X\n", 0xA00000 | address);
				value = 0xFF;
			}
		}
	} else if (address < 0x10100) {
		value = io_register_read(gen, address, m68k->current_cycle);
	} else if (address < 0x11400) {
		uint32_t area = address & 0x1FF00;
		if (address & 1) {
			value = open_bus_byte(gen, address);
		} else if (area == 0x11100) {
			uint8_t granted = gen->z80 && z80_get_busack(gen->z80, m68k->current_cycle);
			// Bit 0 is 0 when the 68000 has the bus and the other bits are open bus. With 0x4E71
			// as the open-bus word, a granted bus reads 0x4E and a refused one 0x4F. Without a Z80
			// it never reads as granted.
			value = (open_bus_byte(gen, address) & 0xFE) | !granted;
		} else if (area == 0x11200) {
			uint8_t running = gen->z80 && !gen->z80->reset;
			value = (open_bus_byte(gen, address) & 0xFE) | running;
		} else {
			value = open_bus_byte(gen, address);
		}
	} else {
		machine_freeze(config, enter_68k_debugger_immediately, gen,
		               "68K read of unmapped IO location 0x%X\n", 0xA00000 | address);
		value = 0xFF;
	}
	gen_update_refresh_no_wait(m68k);
	return value;
}

uint16_t io_read_w(uint32_t address, void *context)
{
	uint8_t value = io_read(address, context);
	// From 0x10100 up only the high byte is driven and the low one is open bus, so 0x4F with an
	// open-bus word of 0x4E71 reads 0x4F71. Below that the byte is repeated in both halves.
	if (address >= 0x10100) {
		genesis_context *gen = gen_of((m68k_context *)context);
		return value << 8 | (gen_open_bus_value(gen) & 0xFF);
	}
	return value << 8 | value;
}

// ---- unmapped area (68000, full addresses) ---------------------------------------------

static bool in_ignored_areas(uint32_t address)
{
	return (address >= 0xA12000 && address < 0xA12100) || (address >= 0xA13000 && address < 0xA13100);
}

static bool has_tmss(genesis_context const *gen)
{
	return gen->version_reg & 1;
}

uint16_t unused_read(uint32_t address, void *context)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = gen_of(m68k);
	// Below 0x800000 an unmapped read is quiet: open bus, with no refresh charge and no freeze.
	// Above it the charge comes first, then the ignored areas, the TMSS registers and at last the
	// freeze.
	if (address < 0x800000) {
		return gen_open_bus_value(gen);
	}
	gen_update_refresh_unmapped(m68k);
	if (in_ignored_areas(address)) {
		return gen_open_bus_value(gen);
	}
	uint16_t value;
	if (tmss_register_read_w(gen, address, &value)) {
		return value;
	}
	machine_freeze(config, enter_68k_debugger_immediately, gen, "Unmapped read from 0x%X\n", address);
	return 0xFFFF;
}

uint8_t unused_read_b(uint32_t address, void *context)
{
	uint16_t value = unused_read(address & ~1u, context);
	return (address & 1) ? value : value >> 8;
}

void *unused_write(uint32_t address, void *context, uint16_t value)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = gen_of(m68k);
	if (address < 0x800000) {
		return m68k;
	}
	gen_update_refresh_unmapped(m68k);
	// A write that the TMSS registers accept ends here; anything else falls through to the freeze
	// unless it lies in the ignored areas. Consoles whose version register has bit 0 clear skip
	// the registers.
	if (has_tmss(gen) && tmss_register_write_w(gen, address, value)) {
		return m68k;
	}
	if (!in_ignored_areas(address)) {
		machine_freeze(config, enter_68k_debugger_immediately, gen, "Unmapped write to 0x%X\n", address);
	}
	return m68k;
}

void *unused_write_b(uint32_t address, void *context, uint8_t value)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = gen_of(m68k);
	if (has_tmss(gen) && tmss_register_write_b(gen, address, value)) {
		return m68k;
	}
	if (address >= 0x800000 && !in_ignored_areas(address)) {
		machine_freeze(config, enter_68k_debugger_immediately, gen, "Unmapped byte write to 0x%X\n", address);
	}
	return m68k;
}

// ---- the Z80's side ----------------------------------------------------------------------

static genesis_context *gen_of_z80(void *context)
{
	return (genesis_context *)((z80_context *)context)->system;
}

uint8_t z80_read_ym(uint32_t address, void *context)
{
	z80_context *z80 = (z80_context *)context;
	genesis_context *gen = gen_of_z80(context);
	// Timed by the Z80's clock, not the 68000's, because the two CPUs can be at different cycles
	// when this access happens.
	sync_sound(gen, z80->current_cycle);
	return ym_read_status(gen->ym, z80->current_cycle, address);
}

void *z80_write_ym(uint32_t address, void *context, uint8_t value)
{
	z80_context *z80 = (z80_context *)context;
	genesis_context *gen = gen_of_z80(context);
	sync_sound(gen, z80->current_cycle);
	ym_write_by_address(gen->ym, address, value);
	return context;
}

void *z80_write_bank_reg(uint32_t, void *context, uint8_t value)
{
	bank_reg_write(gen_of_z80(context), value);
	return context;
}

// A direct pointer is handed out only when one row serves the whole 32 KB
// window from a plain buffer; a smaller or mirrored row would be read past its
// end through the pointer, so such windows go through the row instead.
void gen_update_z80_bank_pointer(genesis_context *gen)
{
	uint8_t *pointer = nullptr;
	uint32_t start = gen->z80_bank_reg * 0x8000u;
	// Bank 0x140 starts at 0xA00000. From there up the pointer stays null, and z80_read_bank sorts
	// out the devices by address.
	if (gen->z80_bank_reg < 0x140) {
		m68k_context *m68k = gen->m68k;
		cpu_options const *opts = &m68k->options->gen;
		memmap_chunk const *row = find_map_chunk(start, opts, 0, nullptr);
		// A 2 MB row from 0 with mask 0x1FFFFF still passes at 0x1F8000, where exactly 0x8000
		// bytes are left; a row with mask 0x3FFF fails, since it repeats inside the window.
		bool direct = row && (row->flags & (MMAP_READ | MMAP_PTR_IDX))
		              && !(row->flags & (MMAP_ONLY_ODD | MMAP_ONLY_EVEN | MMAP_AUX_BUFF))
		              && row->shift == 0 && row->end - start >= 0x8000 && (row->mask & 0x7FFF) == 0x7FFF;
		if (direct) {
			pointer = get_native_pointer(start, m68k->mem_pointers, opts);
		}
	}
	if (gen->z80) {
		// The stored pointer is a snapshot: whoever changes the 68000's map or memory pointers
		// under the window has to call this again. Code translated from the window is dropped even
		// when the pointer is null, as other bytes now show there.
		gen->z80->mem_pointers[1] = pointer;
		z80_invalidate_code_range(gen->z80, 0x8000, 0x10000);
	}
}

uint8_t z80_vdp_port_read(uint32_t address, void *context)
{
	z80_context *z80 = (z80_context *)context;
	genesis_context *gen = gen_of_z80(context);
	uint32_t p = address & 0xFF;
	if (p >= 0x20) {
		machine_freeze(config, enter_z80_debugger_immediately, gen,
		               "Z80 read from unmapped part of VDP memory region, address 0x%X\n", 0x7F00 | p);
	}
	z80->current_cycle += Z80_BANK_ACCESS_MCLKS;
	gen->m68k->current_cycle += M68K_BANK_STALL_CYCLES * MCLKS_PER_68K;
	uint32_t port = p & 0x1F;
	if (port >= 0x10) {
		return 0xFF;
	}
	vdp_context *vdp = gen->vdp;
	vdp_run_context(vdp, z80->current_cycle);
	uint16_t value;
	if (port < 4) {
		uint32_t before = z80->current_cycle;
		value = vdp_data_port_read(vdp, &z80->current_cycle, Z80_VDP_DIVIDER);
		// Clocks the Z80 spent waiting for the VDP are charged to the 68000 as well, on top of its
		// fixed stall.
		gen->m68k->current_cycle += z80->current_cycle - before;
	} else if (port < 8) {
		value = vdp_control_port_read(vdp);
	} else {
		value = vdp_hv_counter_read(vdp);
	}
	return (p & 1) ? value : value >> 8;
}

void *z80_vdp_port_write(uint32_t address, void *context, uint8_t value)
{
	z80_context *z80 = (z80_context *)context;
	genesis_context *gen = gen_of_z80(context);
	vdp_context *vdp = gen->vdp;
	uint32_t p = address & 0xFF;
	uint16_t word = value << 8 | value;
	if (p >= 0x20) {
		machine_freeze(config, enter_z80_debugger_immediately, gen,
		               "Z80 write to unmapped part of VDP memory region, address 0x%X\n", 0x7F00 | p);
		p = 0x1C;
	}
	if (p < 4) {
		vdp_run_context(vdp, z80->current_cycle);
		vdp_data_port_write(vdp, word);
	} else if (p < 8) {
		vdp_run_context_full(vdp, z80->current_cycle);
		vdp_control_port_write(vdp, word, z80->current_cycle);
	} else if (p < 0x10) {
		machine_freeze(config, enter_z80_debugger_immediately, gen, "Illegal Z80 write to HV Counter port 0x%X\n", p);
	} else if (p < 0x18) {
		sync_sound(gen, z80->current_cycle);
		psg_write(gen->psg, value);
	} else {
		uint16_t old = vdp->test_regs[1];
		vdp_test_port_write(vdp, word);
		if ((old ^ vdp->test_regs[1]) & 1) {
			gen_update_test_clocks(gen);
		}
	}
	return context;
}

// Every bank access takes the 68000's bus: the Z80 waits for it (from the
// 68000's time while a DMA holds it) and the 68000 loses the cycles.
static uint32_t bank_access(genesis_context *gen, z80_context *z80, uint32_t address)
{
	uint32_t from = gen->bus_busy ? gen->m68k->current_cycle : z80->current_cycle;
	z80->current_cycle = from + Z80_BANK_ACCESS_MCLKS;
	gen->m68k->current_cycle += M68K_BANK_STALL_CYCLES * MCLKS_PER_68K;
	// The bank gives the 32 KB block and the Z80 address the place in it: bank 0x1FF with 0x8010
	// is 0xFF8000 + 0x10 = 0xFF8010.
	return gen->z80_bank_reg * 0x8000u + (address & 0x7FFF);
}

uint8_t z80_read_bank(uint32_t address, void *context)
{
	z80_context *z80 = (z80_context *)context;
	genesis_context *gen = gen_of_z80(context);
	uint32_t target = bank_access(gen, z80, address);
	uint8_t *direct = (uint8_t *)z80->mem_pointers[1];
	if (direct) {
		// The buffer holds host-order words, so the byte at an even address sits one place higher
		// and the odd one lower.
		return direct[(address & 0x7FFF) ^ 1];
	}
	if (target >= 0xC00000 && target < 0xE00000) {
		return z80_vdp_port_read(address & 0xFF, context);
	}
	if (target == 0xA10000 || target == 0xA10001) {
		return gen->version_reg;
	}
	if (gen->s32x && target >= 0xA15100 && target < 0xA15400) {
		// The Z80 waits for whatever the 32X made the 68000 wait.
		uint32_t before = gen->m68k->current_cycle;
		uint8_t value = s32x_68k_read_b(target, gen->m68k);
		z80->current_cycle += gen->m68k->current_cycle - before;
		return value;
	}
	if (target < 0xA00000) {
		// Cartridge space without a whole-window buffer: through its row.
		m68k_context *m68k = gen->m68k;
		return read_byte(target, m68k->mem_pointers, &m68k->options->gen, m68k);
	}
	// Work RAM from 0xE00000 ends up here along with the undecoded I/O addresses: the window can
	// write work RAM but reads it as 0.
	fprintf(stderr, "Unhandled read by Z80 from address %X through banked memory area (%X)\n", target,
	        gen->z80_bank_reg * 0x8000u);
	return 0;
}

void *z80_write_bank(uint32_t address, void *context, uint8_t value)
{
	z80_context *z80 = (z80_context *)context;
	genesis_context *gen = gen_of_z80(context);
	uint32_t target = bank_access(gen, z80, address);
	// The tests run from the top down, so each needs only its lower bound. Work RAM repeats every
	// 64 KB, so 0xE00010 and 0xFF0010 are the same byte. Writes to cartridge space are reported
	// and dropped.
	if (target >= 0xE00000) {
		((uint8_t *)gen->work_ram)[(target & 0xFFFF) ^ 1] = value;
	} else if (target >= 0xC00000) {
		z80_vdp_port_write(address & 0xFF, context, value);
	} else if (gen->s32x && target >= 0xA15100 && target < 0xA15400) {
		uint32_t before = gen->m68k->current_cycle;
		s32x_68k_write_b(target, gen->m68k, value);
		z80->current_cycle += gen->m68k->current_cycle - before;
	} else {
		fprintf(stderr, "Unhandled write by Z80 to address %X through banked memory area\n", target);
	}
	return context;
}
