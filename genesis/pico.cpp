// The Pico and the Copera: the Mega Drive's record with a speech chip, a pen,
// buttons and a page sensor in place of the Z80, FM chip and controller ports,
// and on the Copera a YMZ263B and a YMF262 behind an I/O window of their own.
// Their allocator, memory map, I/O registers, scheduler and input slots.
// Component: genesis (Pico).
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/event_log.h"
#include "core/render.h"
#include "core/util.h"
#include "genesis/genesis.h"
#include "genesis/genesis_state.h"
#include "genesis/jcart.h"
#include "genesis/romdb.h"
#include "sound/pico_pcm.h"
#include "sound/psg.h"
#include "sound/vgm.h"
#include "sound/ymf262.h"
#include "sound/ymz263b.h"
#include "video/vdp.h"

// The 68000 drives everything here: it runs until target_cycle, then sync_components_pico brings
// the sound chips and the VDP up to its clock and adjust_int_cycle_pico chooses the next stop. I/O
// handlers called in between first run the chip they touch up to the 68000's current cycle, so a
// register access takes effect at the right moment, and recompute the stop when the access may
// move an interrupt. The input slots only edit the button, page and pen fields, which pico_io_read
// hands to the program later. alloc_config_pico builds the machine and has to finish before the
// other functions are used.
enum {
	DEFAULT_M68K_DIVIDER = 7,
	PSG_DIVIDER = 240,
	ADPCM_DIVIDER = 42,       // a step every 168 master clocks
	COPERA_CHIP_DIVIDER = 3,  // YMZ263B and YMF262
	PEN_BUTTON = 0x80,        // pico_buttons bit of the pen touching the pad
	PAGE_MASK = 0x3F,         // six pages of a storybook
};

// The work RAM row has no buffer yet; alloc_config_pico fills it in on the configured copy of the
// map. A Pico is configured with PICO_MAP_ROWS of these rows counted from the top, so the Copera
// window must stay last. Its handlers use the Copera chips without a null test and rely on being
// mapped only where those chips exist.
memmap_chunk const pico_base_map[COPERA_MAP_ROWS] = {
	{0xE00000, 0x1000000, 0xFFFF,   0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, nullptr,
	 nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	{0xC00000, 0xE00000,  0x1FFFFF, 0, 0, 0, 0, nullptr,
	 vdp_port_read, vdp_port_write, vdp_port_read_b, vdp_port_write_b, 0, 0, 0},
	{0x800000, 0x900000,  0xFFFFFF, 0, 0, 0, 0, nullptr,
	 pico_io_read_w, pico_io_write_w, pico_io_read, pico_io_write, 0, 0, 0},
	{0xB00000, 0xC00000,  0xFFFFFF, 0, 0, 0, 0, nullptr,
	 copera_io_read_w, copera_io_write_w, copera_io_read, copera_io_write, 0, 0, 0},
};

static genesis_context *gen_of(m68k_context *m68k)
{
	return (genesis_context *)m68k->system;
}

// ---- scheduling -----------------------------------------------------------------------------

void sync_sound_pico(genesis_context *gen, uint32_t cycle)
{
	// The PSG's clock stands for all the chips, which are advanced together. Long gaps are cut
	// into slices so that no chip gets more than one slice ahead of the others. The step < cycle
	// test matters because the subtraction is unsigned and would wrap to a huge gap if the PSG
	// were already past cycle.
	uint32_t step = gen->psg->current_cycle;
	while (step < cycle && cycle - step > GEN_SOUND_SLICE) {
		step += GEN_SOUND_SLICE;
		psg_run(gen->psg, step);
		pico_pcm_run(gen->pico_adpcm, step);
		if (gen->ymz263b) {
			ymz263b_run(gen->ymz263b, step);
			ymf262_run(gen->ymf262, step);
		}
	}
	psg_run(gen->psg, cycle);
	pico_pcm_run(gen->pico_adpcm, cycle);
	// The YMZ263B and the YMF262 are allocated together, so testing one pointer covers both.
	if (gen->ymz263b) {
		ymz263b_run(gen->ymz263b, cycle);
		ymf262_run(gen->ymf262, cycle);
	}
}

static void take_earlier(m68k_context *context, uint32_t cycle, uint32_t level)
{
	// The comparison is strict, so on a tie the source offered first keeps the slot. Callers must
	// therefore offer the levels from highest to lowest. GEN_NO_CYCLE means the source has nothing
	// scheduled.
	if (cycle != GEN_NO_CYCLE && cycle < context->int_cycle) {
		context->int_cycle = cycle;
		context->int_num = level;
	}
}

// Levels 6 and 5 come from the VDP, 3 from the speech chip and 2 from the
// Copera's YMZ263B.
void adjust_int_cycle_pico(m68k_context *context, vdp_context *vdp)
{
	genesis_context *gen = gen_of(context);
	// Caps how far the 68000 may run before the other chips catch up, whatever stop was asked for.
	if (context->sync_cycle - context->current_cycle > gen->max_cycles) {
		context->sync_cycle = context->current_cycle + gen->max_cycles;
	}
	context->int_cycle = GEN_NO_CYCLE;
	// The low three bits of status are the 68000's interrupt mask, and a level is taken only when
	// it is above the mask. With a mask of 4, levels 6 and 5 are considered while 3 and 2 are left
	// out.
	uint8_t mask = context->status & 7;
	if (mask <= 5) {
		take_earlier(context, vdp_next_vint(vdp), 6);
	}
	if (mask <= 4) {
		uint32_t next_hint = vdp_next_hint(vdp);
		// An overdue horizontal interrupt is treated as due now, so it cannot displace an overdue
		// level 6. At cycle 1000 with level 6 due at 900 and level 5 at 800, the 800 becomes 1000
		// and level 6 wins with 900.
		if (next_hint != GEN_NO_CYCLE && next_hint < context->current_cycle) {
			next_hint = context->current_cycle;
		}
		take_earlier(context, next_hint, 5);
	}
	if (mask <= 2) {
		take_earlier(context, pico_pcm_next_int(gen->pico_adpcm), 3);
	}
	if (mask <= 1 && gen->ymz263b) {
		take_earlier(context, ymz263b_next_int(gen->ymz263b), 2);
	}
	// The interrupt now lies in the future, so the mark left by a status register change no longer
	// applies.
	if (context->current_cycle < context->int_cycle && context->int_pending == M68K_INT_SR_CHANGED) {
		context->int_pending = M68K_INT_NONE;
	}
	// Bit 0x80 of status is the 68000's trace bit. A target one clock ahead makes the 68000 stop
	// after a single instruction, so the trace exception can follow it.
	if ((context->status & 0x80) || context->trace_pending) {
		context->target_cycle = context->current_cycle + 1;
		return;
	}
	uint32_t target = context->sync_cycle < context->int_cycle ? context->sync_cycle : context->int_cycle;
	// Something needs attention at once, or the chosen stop has already passed, so the target
	// becomes the current cycle. An interrupt due exactly now also pulls sync_cycle back to this
	// point.
	if (context->should_return || gen->header.enter_debugger || target < context->current_cycle) {
		context->target_cycle = context->current_cycle;
		if (context->int_cycle == context->current_cycle) {
			context->sync_cycle = context->current_cycle;
		}
		return;
	}
	context->target_cycle = target;
	if (context->sync_cycle < context->int_cycle) {
		return;
	}
	// An interrupt is approached in shrinking steps instead of one run. With a divider of 7 the
	// two margins are 224 and 112 clocks: from cycle 1000 with an interrupt at 1500 the first stop
	// is 1276, the next 1388, and from there the gap of 112 is no longer above the second margin,
	// so the target is the current cycle.
	uint32_t gap = context->int_cycle - context->current_cycle;
	if (gap > gen->int_latency_prev1) {
		context->sync_cycle = context->target_cycle = context->int_cycle - gen->int_latency_prev1;
	} else if (gap > gen->int_latency_prev2) {
		context->sync_cycle = context->target_cycle = context->int_cycle - gen->int_latency_prev2;
	} else {
		context->sync_cycle = context->target_cycle = context->current_cycle;
	}
}

static void rebase_cycles(genesis_context *gen, m68k_context *context, uint32_t cycle)
{
	// Moves the clocks back by one common amount so the 32-bit counters do not overflow, leaving
	// the distances between them unchanged. The caller has already run the chips to cycle. A new
	// field that holds an absolute cycle must be reduced here too; sync_cycle and int_cycle are
	// not, because sync_components_pico recomputes both right afterwards.
	uint32_t deduction = cycle - GEN_REBASE_TARGET;
	vdp_adjust_cycles(gen->vdp, deduction);
	if (gen->mapper_type == MAPPER_JCART) {
		jcart_adjust_cycles(gen, deduction);
	}
	context->current_cycle -= deduction;
	if (gen->psg->vgm) {
		vgm_adjust_cycles(gen->psg->vgm, deduction);
	}
	gen->psg->current_cycle -= deduction;
	gen->pico_adpcm->current_cycle -= deduction;
	if (gen->ymz263b) {
		gen->ymz263b->current_cycle -= deduction;
	}
	if (gen->ymf262) {
		ymf262_adjust_cycles(gen->ymf262, deduction);
	}
	// GEN_NO_CYCLE is a marker and not a time; subtracting from it would turn it into a real reset
	// date.
	if (gen->reset_cycle != GEN_NO_CYCLE) {
		gen->reset_cycle -= deduction;
	}
	event_cycle_adjust(cycle, deduction);
	gen->last_flush_cycle -= deduction;
	gen->refresh_last_sync -= deduction;
}

m68k_context *sync_components_pico(m68k_context *context, uint32_t address)
{
	// A nonzero address allows a waiting save state to be served in this call; zero means only the
	// chips are brought up to date. The order matters: chips first, then frame and rebase work,
	// then the next stop, which is computed from the clocks as they stand after a rebase.
	genesis_context *gen = gen_of(context);
	if (gen->bus_busy) {
		gen_update_refresh_no_wait(context);
	} else {
		gen_update_refresh(context);
	}
	uint32_t cycle = context->current_cycle;
	sync_sound_pico(gen, cycle);
	vdp_run_context(gen->vdp, cycle);
	// Clearing reset_cycle makes the request fire once, and should_return takes the 68000 out of
	// its run loop to have it handled.
	if (cycle >= gen->reset_cycle) {
		gen->reset_requested = 1;
		context->should_return = 1;
		gen->reset_cycle = GEN_NO_CYCLE;
	}
	// Rebasing happens only at a frame change, right after the event log has been flushed, so the
	// log has no entries pending in the old time scale. From here on the local cycle may be stale
	// and is not used again.
	if (gen->vdp->frame != gen->last_frame) {
		gen->last_frame = gen->vdp->frame;
		event_flush(cycle);
		gen->last_flush_cycle = cycle;
		if (context->current_cycle > GEN_REBASE_THRESHOLD) {
			rebase_cycles(gen, context, cycle);
		}
	} else if (cycle - gen->last_flush_cycle > gen->soft_flush_cycles) {
		event_soft_flush(cycle);
		gen->last_flush_cycle = cycle;
	}
	gen->frame_end = vdp_cycles_to_frame_end(gen->vdp);
	context->sync_cycle = gen->frame_end;
	// A debugger or save state request cannot be met without an address, so the next stop is put
	// one clock ahead to get another call soon.
	if (!address && (gen->header.enter_debugger || gen_event_state_requested(gen))) {
		context->sync_cycle = context->current_cycle + 1;
	}
	adjust_int_cycle_pico(context, gen->vdp);
	// The interrupt calculation knows nothing of the scheduled reset, so the target is cut short
	// here to stop the 68000 on time.
	if (gen->reset_cycle < context->target_cycle) {
		context->target_cycle = gen->reset_cycle;
	}
	if (address) {
		gen->header.enter_debugger = 0;
		if (gen_event_state_requested(gen)) {
			gen_serve_save_state_request(gen, address);
		}
	}
	return context;
}

// ---- Pico I/O (0x800000-0x8FFFFF) -------------------------------------------------------------

static void run_sound(genesis_context *gen, m68k_context *m68k)
{
	sync_sound_pico(gen, m68k->current_cycle);
}

uint8_t pico_io_read(uint32_t address, void *context)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = gen_of(m68k);
	// Dropping bit 0 gives both bytes of a word the same register, and the mask repeats the block
	// every 256 bytes. For example 0x800005 gives index 2, the high part of pen_x, and 0x800007
	// gives index 3, its low part.
	uint32_t index = (address >> 1) & 0x7F;
	switch (index) {
	case 0: return gen->version_reg;
	case 1: return gen->pico_buttons;
	case 2: return gen->pen_x >> 8;
	case 3: return gen->pen_x & 0xFF;
	case 4: return gen->pen_y >> 8;
	case 5: return gen->pen_y & 0xFF;
	case 6: return gen->pico_page;
	case 7: return gen->header.type == SYSTEM_PICO ? 1 : 0;
	case 8:
	case 9: {
		// The speech chip is run to the present first, so the word read reflects what it has
		// played so far. Its registers are 16 bits wide: an even address returns the upper half,
		// an odd one the lower.
		run_sound(gen, m68k);
		uint16_t word = index == 8 ? pico_pcm_data_read(gen->pico_adpcm) : pico_pcm_ctrl_read(gen->pico_adpcm);
		return (address & 1) ? word & 0xFF : word >> 8;
	}
	default:
		trace_message("pico", "Unknown Pico IO read %X @ %u\n", address, m68k->current_cycle);
		return 0xFF;
	}
}

uint16_t pico_io_read_w(uint32_t address, void *context)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = gen_of(m68k);
	uint32_t reg = address & 0xFE;
	// The speech chip's registers are read once as whole words; going through pico_io_read would
	// return one half twice. The other registers are 8 bits wide and appear in both halves, so
	// 0x5A reads as 0x5A5A.
	if (reg == 0x10 || reg == 0x12) {
		run_sound(gen, m68k);
		return reg == 0x10 ? pico_pcm_data_read(gen->pico_adpcm) : pico_pcm_ctrl_read(gen->pico_adpcm);
	}
	uint8_t value = pico_io_read(address, context);
	return value << 8 | value;
}

void *pico_io_write(uint32_t address, void *context, uint8_t value)
{
	trace_message("pico", "Pico IO write.b %X - %X\n", address, value);
	return context;
}

void *pico_io_write_w(uint32_t address, void *context, uint16_t value)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = gen_of(m68k);
	uint32_t reg = address & 0xFE;
	if (reg == 0x10) {
		// Running the chip before the write lets sound up to this cycle be made from the data it
		// already held.
		run_sound(gen, m68k);
		pico_pcm_data_write(gen->pico_adpcm, value);
		trace_message("pico", "PICO ADPCM Data: %04X\n", value);
		// More data only puts the chip's interrupt off; another source's
		// interrupt is not affected.
		if (m68k->int_num == 3) {
			adjust_int_cycle(m68k, gen->vdp);
		}
	} else if (reg == 0x12) {
		run_sound(gen, m68k);
		trace_message("pico", "PICO ADPCM Control: %04X\n", value);
		pico_pcm_ctrl_write(gen->pico_adpcm, value);
		// A control write can bring the chip's interrupt forward as well as remove it, so the next
		// stop is recomputed whichever source is currently selected.
		adjust_int_cycle(m68k, gen->vdp);
	} else {
		trace_message("pico", "Pico IO write.b %X - %X\n", address, value & 0xFF);
	}
	return context;
}

// ---- Copera I/O (0xB00000-0xBFFFFF) -----------------------------------------------------------

uint8_t copera_io_read(uint32_t address, void *context)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = gen_of(m68k);
	switch (address & 0xFF) {
	case 0x01:
	case 0x05: {
		ymz263b_run(gen->ymz263b, m68k->current_cycle);
		uint8_t status = ymz263b_status_read(gen->ymz263b);
		trace_message("copera", "Copera YMZ263 Status read - %X: %X\n", address, status);
		// The next interrupt is worked out again because reading the status can change what the
		// chip has pending.
		adjust_int_cycle_pico(m68k, gen->vdp);
		return status;
	}
	case 0x03:
	case 0x07: {
		ymz263b_run(gen->ymz263b, m68k->current_cycle);
		// Address bit 2 selects the channel: 0x03 gives index 0 and 0x07 gives index 1.
		uint8_t data = ymz263b_data_read(gen->ymz263b, (address >> 2) & 1);
		trace_message("copera", "Copera YMZ263 Data read - %X: %X\n", address, data);
		return data;
	}
	case 0x28: {
		uint8_t status = ymf262_read_status(gen->ymf262, m68k->current_cycle, 0);
		trace_message("copera", "Copera YMF262 Status read - %X: %X\n", address, status);
		return status;
	}
	default:
		trace_message("copera", "Unhandled Copera 8-bit read %X\n", address);
		return 0xFF;
	}
}

void *copera_io_write(uint32_t address, void *context, uint8_t value)
{
	m68k_context *m68k = (m68k_context *)context;
	genesis_context *gen = gen_of(m68k);
	switch (address & 0xFF) {
	case 0x01:
	case 0x05:
		ymz263b_run(gen->ymz263b, m68k->current_cycle);
		trace_message("copera", "Copera YMZ263 Address write - %X: %X\n", address, value);
		ymz263b_address_write(gen->ymz263b, value);
		break;
	case 0x03:
	case 0x07:
		ymz263b_run(gen->ymz263b, m68k->current_cycle);
		trace_message("copera", "Copera YMZ263 Channel #%d Data write - %X: %X\n", (address & 4) ? 2 : 1, address,
		              value);
		ymz263b_data_write(gen->ymz263b, (address >> 2) & 1, value);
		// A data write can start or stop an interrupt source, which an address write does not, so
		// only this case recomputes the stop.
		adjust_int_cycle_pico(m68k, gen->vdp);
		break;
	case 0x24:
	case 0x34:
		trace_message("copera", "Copera YMF262 Address Part #%d write - %X: %X\n", (address & 0x10) ? 2 : 1, address,
		              value);
		ymf262_run(gen->ymf262, m68k->current_cycle);
		// Bit 4 separates the two register banks: 0x24 addresses part 1 and 0x34 part 2. The data
		// port at 0x28 serves both and writes to whichever register was addressed last.
		if (address & 0x10) {
			ymf262_address_write_part2(gen->ymf262, value);
		} else {
			ymf262_address_write_part1(gen->ymf262, value);
		}
		break;
	case 0x28:
		trace_message("copera", "Copera YMF262 Data write - %X: %X\n", address, value);
		ymf262_run(gen->ymf262, m68k->current_cycle);
		ymf262_data_write(gen->ymf262, value);
		break;
	case 0x40:
		trace_message("copera", "Copera YM7128B Write - %X: %X\n", address, value);
		break;
	default:
		trace_message("copera", "Unhandled Copera 8-bit write %X: %X\n", address, value);
		break;
	}
	return context;
}

uint16_t copera_io_read_w(uint32_t address, void *context)
{
	(void)context;
	trace_message("copera", "Unhandled Copera 16-bit read %X\n", address);
	return 0xFFFF;
}

void *copera_io_write_w(uint32_t address, void *context, uint16_t value)
{
	trace_message("copera", "Unhandled Copera 16-bit write %X: %X\n", address, value);
	return context;
}

// ---- input slots ------------------------------------------------------------------------------

static void gamepad_down_pico(system_header *sys, uint8_t pad, uint8_t button)
{
	// The cast relies on the header being at the start of genesis_context, as do the other input
	// slots.
	genesis_context *gen = (genesis_context *)sys;
	if (pad != 1) {
		return;
	}
	if (button == BUTTON_C) {
		// Pages are a run of set bits from bit 0, one more for each page turned: 0, 1, 3, 7 and so
		// on to 0x3F, where further presses change nothing. Z shifts the run back, 7 to 3, and
		// stops at 0.
		gen->pico_page = ((gen->pico_page << 1) & PAGE_MASK) | 1;
	} else if (button == BUTTON_Z) {
		gen->pico_page >>= 1;
	} else if (button >= BUTTON_UP && button <= BUTTON_A) {
		// Buttons are active low: a press clears the bit and gamepad_up_pico sets it again. Page
		// turns act on the press alone, so C and Z need no release step.
		gen->pico_buttons &= ~(1 << (button - 1));
	}
}

static void gamepad_up_pico(system_header *sys, uint8_t pad, uint8_t button)
{
	genesis_context *gen = (genesis_context *)sys;
	if (pad == 1 && button >= BUTTON_UP && button <= BUTTON_A) {
		gen->pico_buttons |= 1 << (button - 1);
	}
}

static void mouse_down_pico(system_header *sys, uint8_t mouse, uint8_t button)
{
	(void)mouse;
	if (button == 1) {
		((genesis_context *)sys)->pico_buttons &= ~PEN_BUTTON;
	}
}

static void mouse_up_pico(system_header *sys, uint8_t mouse, uint8_t button)
{
	(void)mouse;
	if (button == 1) {
		((genesis_context *)sys)->pico_buttons |= PEN_BUTTON;
	}
}

// The host's picture is 640 pointer units wide: its upper half maps onto the
// storybook page, its lower half onto the drawing pad.
static void mouse_motion_absolute_pico(system_header *sys, uint8_t mouse, uint16_t x, uint16_t y)
{
	(void)mouse;
	genesis_context *gen = (genesis_context *)sys;
	// Pointer columns 0 to 639 become pen columns 60 to 380; column 320, for instance, gives 60 +
	// 160 = 220.
	gen->pen_x = 60 + (uint32_t)x * 321 / 640;
	if (y < 320) {
		// Rows above 24 count as 24, which also keeps the unsigned subtraction from wrapping. Rows
		// 24 to 319 then give 760 to 1011, while rows 320 to 639 in the other branch give 508 to
		// 759, so the page and the pad never share a pen_y value.
		uint32_t top = y < 24 ? 24 : y;
		gen->pen_y = 760 + (top - 24) * 252 / 8 / 37;
	} else {
		gen->pen_y = 508 + ((uint32_t)y - 320) * 252 / 320;
	}
}

static void mouse_motion_relative_pico(system_header *sys, uint8_t mouse, int32_t dx, int32_t dy)
{
	(void)mouse;
	genesis_context *gen = (genesis_context *)sys;
	gen->pen_x += dx;
	gen->pen_y += dy;
}

static void keyboard_pico(system_header *, uint8_t) {}

// ---- allocation -------------------------------------------------------------------------------

system_header *alloc_config_pico(void *rom, uint32_t rom_size, void *lock_on, uint32_t lock_on_size, uint32_t flags,
                                 uint8_t force_region, uint32_t type)
{
	bool copera = type == SYSTEM_COPERA;
	// The machine runs the configured image, which may be a copy (an SSF header).
	uint8_t *replaced;
	rom_info info = gen_configure_cartridge(rom, rom_size, lock_on, lock_on_size, pico_base_map,
	                                        copera ? COPERA_MAP_ROWS : PICO_MAP_ROWS, &replaced);
	rom = info.rom;
	rom_size = info.rom_size;
	// The swap to host word order comes after configuring, because the cartridge code inspects the
	// image in file order, as realtec_detect does. The length is rounded to a power of two, so
	// both buffers must be at least that large.
	byteswap_rom(nearest_pow2(rom_size), (uint16_t *)rom);
	if (lock_on) {
		byteswap_rom(nearest_pow2(lock_on_size), (uint16_t *)lock_on);
	}

	// Set before the interrupt margins further down, which are multiples of it.
	MCLKS_PER_68K = gen_config_number("clocks\0m68k_divider\0", DEFAULT_M68K_DIVIDER);
	genesis_context *gen = gen_new_machine(type, &info);
	system_header *h = &gen->header;
	h->gamepad_down = gamepad_down_pico;
	h->gamepad_up = gamepad_up_pico;
	h->mouse_down = mouse_down_pico;
	h->mouse_up = mouse_up_pico;
	h->mouse_motion_absolute = mouse_motion_absolute_pico;
	h->mouse_motion_relative = mouse_motion_relative_pico;
	h->keyboard_down = keyboard_pico;
	h->keyboard_up = keyboard_pico;

	set_region(gen, &info, force_region);
	gen->vdp_unlocked = 1;
	// All buttons and the pen start released, since a set bit means not pressed.
	gen->pico_buttons = 0xFF;

	bool pal = gen_is_pal(gen);
	gen->vdp = init_vdp_context(pal, 0, VDP_GENESIS);
	gen->vdp->system = h;
	gen->frame_end = vdp_cycles_to_frame_end(gen->vdp);
	gen->max_cycles = gen_config_number("clocks\0max_cycles\0", MCLKS_LINE);
	gen->int_latency_prev2 = MCLKS_PER_68K * 16;
	gen->int_latency_prev1 = MCLKS_PER_68K * 32;
	render_set_video_standard(pal ? VID_PAL : VID_NTSC);

	gen->psg = (psg_context *)calloc(1, sizeof(psg_context));
	psg_init(gen->psg, gen->normal_clock, PSG_DIVIDER);
	gen->pico_adpcm = (pico_pcm *)calloc(1, sizeof(pico_pcm));
	pico_pcm_init(gen->pico_adpcm, gen->normal_clock, ADPCM_DIVIDER);
	if (copera) {
		gen->ymz263b = (ymz263b_context *)calloc(1, sizeof(ymz263b_context));
		ymz263b_init(gen->ymz263b, gen->normal_clock, COPERA_CHIP_DIVIDER);
		gen->ymf262 = (ymf262_context *)calloc(1, sizeof(ymf262_context));
		ymf262_init(gen->ymf262, gen->normal_clock, COPERA_CHIP_DIVIDER, flags);
	}

	gen->work_ram = (uint16_t *)calloc(GEN_WORK_RAM_WORDS, sizeof(uint16_t));
	gen_fill_random_if_asked(gen);

	h->has_keyboard = 0;
	gen->cart = (uint16_t *)rom;
	gen->lock_on = (uint16_t *)lock_on;
	gen_take_cartridge(gen, &info);

	memmap_chunk *map = info.map;
	// The row is searched for by address because cartridge rows can precede the base rows; with
	// the Realtec map, for instance, work RAM is at index 2. It must have its buffer before the
	// 68000 is created from this map.
	for (uint32_t i = 0; i < info.map_chunks; i++) {
		if (map[i].start == 0xE00000) {
			map[i].buffer = (uint8_t *)gen->work_ram;
			break;
		}
	}
	// Through the dispatcher, which also holds a 68000 being taken to an
	// instruction boundary for a state.
	gen_create_m68k(gen, &info, sync_components, true, flags);

	if (gen->mapper_type == MAPPER_SEGA) {
		// Registers 1 to 8 start out holding their own numbers; bank_regs[0] is left as it was.
		for (int i = 1; i < 9; i++) {
			gen->bank_regs[i] = i;
		}
	}
	// A zero here would count as a reset already due at the first sync.
	gen->reset_cycle = GEN_NO_CYCLE;
	gen_set_audio_config(gen);
	// Matches the scaling in mouse_motion_absolute_pico, which expects pointer positions and not
	// movements.
	bindings_set_mouse_mode(MOUSE_ABSOLUTE);
	gen_cartridge_taken(&info, replaced);
	return h;
}
