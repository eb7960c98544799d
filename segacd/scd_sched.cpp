// The Sega CD's time: the scheduler that runs the sub 68000 in slices up to
// the main CPU's time, its synchronisation and interrupt-acknowledge
// callbacks, the prediction of its next interrupt, the stopwatch and timer,
// speed, the cycle rebase and the save-state sections. Component: segacd.
#include <cstdio>
#include <cstring>

#include "core/serialize.h"
#include "core/system.h"
#include "core/util.h"
#include "cpu/m68k_core.h"
#include "genesis/genesis.h"
#include "segacd/cdimage.h"
#include "segacd/segacd_internal.h"
#include "sound/ym2612.h"

enum : uint32_t {
	CDC_INT_LEAD   = 158,   // sub CPU clocks the LC8951's state must be current ahead of its interrupt
	CDC_CLOCK_STEP = 4,
	// Sega CD cycles the sub CPU may run on to end the instruction it
	// stopped in for a state: the longest instruction's rest and the
	// syncs inside it. A halted CPU has no boundary and gives up there.
	BOUNDARY_RUN_LIMIT = 2048,
};

uint32_t gen_cycle_to_scd(uint32_t cycle, genesis_context *genesis)
{
	return (uint32_t)((uint64_t)cycle * SCD_CLOCK / genesis->master_clock);
}

// ---- components -------------------------------------------------------------------------------

void scd_run_timers(segacd_context *cd, uint32_t cycle)
{
	if (cycle <= cd->stopwatch_cycle) {
		return;
	}
	uint32_t ticks = (cycle - cd->stopwatch_cycle) / SCD_TIMER_TICK;
	cd->stopwatch_cycle += ticks * SCD_TIMER_TICK;
	cd->gate_regs[6] = (uint16_t)((cd->gate_regs[6] + ticks) & 0xFFF);
	uint8_t reload = cd->gate_regs[24] & 0xFF;
	for (uint32_t i = 0; i < ticks; i++) {
		if (!cd->timer_counter) {
			if (!reload) {
				break;   // stopped: no tick changes anything
			}
			cd->timer_counter = reload;
		} else if (!--cd->timer_counter) {
			cd->timer_pending = 1;
		}
	}
}

void scd_run_drive(segacd_context *cd)
{
	uint32_t cycle = cd->sub_m68k->current_cycle;
	cdd_mcu_run(&cd->cdd, cycle, &cd->gate_regs[27], &cd->cdc, &cd->fader);
	lc8951_run(&cd->cdc, cycle);
}

void scd_run_components(segacd_context *cd, uint32_t cycle)
{
	scd_run_timers(cd, cycle);
	cdd_mcu_run(&cd->cdd, cycle, &cd->gate_regs[27], &cd->cdc, &cd->fader);
	lc8951_run(&cd->cdc, cycle);
	cd_graphics_run(cd, cycle);
	rf5c164_run(&cd->pcm, cycle);
}

static void refresh_stall(segacd_context *cd)
{
	m68k_context *sub = cd->sub_m68k;
	if (sub->current_cycle < cd->refresh_cycle) {
		return;
	}
	uint32_t n = (sub->current_cycle - cd->refresh_cycle) / SCD_REFRESH_PERIOD;
	cd->refresh_cycle += SCD_REFRESH_PERIOD * n;
	sub->current_cycle += 2 * n;
}

// ---- next interrupt ------------------------------------------------------------------------------

void scd_calculate_target(segacd_context *cd)
{
	m68k_context *sub = cd->sub_m68k;
	uint32_t now = sub->current_cycle;
	uint8_t mask = sub->status & 7;
	uint16_t enables = cd->gate_regs[25];
	uint32_t int_cycle = SCD_NO_CYCLE;
	uint32_t int_num = 0;
	bool from_cdc = false;
	auto consider = [&](uint32_t level, uint32_t t, bool cdc) {
		if (mask < level && (enables & (1u << level)) && t < int_cycle) {
			int_cycle = t;
			int_num = level;
			from_cdc = cdc;
		}
	};
	if (mask < 6 && (enables & 0x40)) {
		consider(6, cd->cdd.subcode_int_pending ? now : cd->cdd.subcode_int_cycle, false);
	}
	if (mask < 5 && (enables & 0x20)) {
		uint32_t t = lc8951_next_interrupt(&cd->cdc);
		bool skip = false;
		if (cd->cdc_int_acked) {
			if (cd->cdc.cycle >= t) {
				skip = true;
			} else {
				cd->cdc_int_acked = 0;
			}
		}
		if (!skip) {
			consider(5, t, true);
		}
	}
	consider(4, cd->cdd.drive_int_pending ? now : cd->cdd.drive_int_cycle, false);
	uint32_t timer = SCD_NO_CYCLE;
	if (cd->timer_pending) {
		timer = now;
	} else if (cd->timer_counter) {
		timer = cd->stopwatch_cycle + cd->timer_counter * SCD_TIMER_TICK;
	} else if (cd->gate_regs[24] & 0xFF) {
		timer = cd->stopwatch_cycle + ((cd->gate_regs[24] & 0xFF) + 1) * SCD_TIMER_TICK;
	}
	consider(3, timer, false);
	consider(2, cd->int2_cycle, false);
	consider(1, cd->graphics_int_cycle, false);
	sub->int_cycle = int_cycle;
	sub->int_num = int_num;

	if (sub->int_pending == M68K_INT_SR_CHANGED && (mask > 5 || now < int_cycle)) {
		sub->int_pending = M68K_INT_NONE;
	}
	uint32_t target;
	if (now >= sub->sync_cycle) {
		target = now + 1;
		sub->should_return = 1;
	} else if ((sub->status & 0x80) || sub->trace_pending) {
		target = now + 1;
	} else {
		target = int_cycle < sub->sync_cycle ? int_cycle : sub->sync_cycle;
	}
	if (int_num == 5 && from_cdc && int_cycle != SCD_NO_CYCLE) {
		uint32_t divider = sub->options->gen.clock_divider;
		uint32_t lead = CDC_INT_LEAD * divider;
		if (int_cycle > lead) {
			uint32_t e = int_cycle - lead;
			while (e <= now) {
				e += CDC_CLOCK_STEP;
			}
			if (e < target) {
				sub->sync_cycle = target = e;
			}
		}
	}
	if (target <= now) {
		target = now + 1;
	}
	sub->target_cycle = target;
	// Finishing an instruction for a state: every check of the clock comes
	// here, and the boundary's stops (scd_hold_sub_for_state).
	if (sub->to_boundary) {
		cd->held_target = target;
		sub->target_cycle = now;
	}
}

// ---- callbacks of the sub 68000 ---------------------------------------------------------------------

m68k_context *scd_sync_components(m68k_context *context, uint32_t address)
{
	segacd_context *cd = (segacd_context *)context->system;
	refresh_stall(cd);
	scd_run_components(cd, context->current_cycle);
	if (address) {
		cd->resume_address = address;
	}
	scd_calculate_target(cd);
	if (context->to_boundary && context->current_cycle - cd->held_from >= BOUNDARY_RUN_LIMIT) {
		context->should_return = 1;   // no boundary in reach (halted): the state gives up
	}
	return context;
}

m68k_context *scd_int_ack(m68k_context *context)
{
	segacd_context *cd = (segacd_context *)context->system;
	scd_run_components(cd, context->current_cycle);
	switch (context->int_pending) {
	case 1:
		cd->graphics_int_cycle = SCD_NO_CYCLE;
		break;
	case 2:
		cd->int2_cycle = SCD_NO_CYCLE;
		break;
	case 3:
		cd->timer_pending = 0;
		break;
	case 4:
		cd->cdd.drive_int_pending = 0;
		break;
	case 5:
		cd->cdc_int_acked = 1;
		break;
	case 6:
		cd->cdd.subcode_int_pending = 0;
		break;
	default:
		break;
	}
	uint32_t divider = context->options->gen.clock_divider;
	context->current_cycle += (context->current_cycle / divider) % 10 + 5;
	return context;
}

// ---- scheduler -----------------------------------------------------------------------------------

// The slice that would have resumed the sub CPU inside its instruction (its
// first with an end past where the instruction stood) resumes it at the
// boundary a state ran it to. That slice's start (refresh, target) was made
// when the state was taken; its end is the sub CPU's sync point unless the
// LC8951's lead asked for an earlier one, and a level-2 request the main CPU
// made since (it makes them at the slice's end) joins the interrupt worked
// out then.
static void resume_held(segacd_context *cd, uint32_t end)
{
	m68k_context *sub = cd->sub_m68k;
	cd->sub_held = 0;
	bool earlier = cd->int2_cycle < sub->int_cycle || (cd->int2_cycle == sub->int_cycle && sub->int_num < 2);
	if (cd->int2_cycle != SCD_NO_CYCLE && earlier && (sub->status & 7) < 2 && (cd->gate_regs[25] & 4)) {
		sub->int_cycle = cd->int2_cycle;
		sub->int_num = 2;
	}
	if (sub->sync_cycle > end) {
		sub->sync_cycle = end;
	}
	if (sub->target_cycle > end) {
		sub->target_cycle = end;
	}
	if (sub->target_cycle > sub->int_cycle && !(sub->status & 0x80) && !sub->trace_pending) {
		sub->target_cycle = sub->int_cycle;
	}
	resume_68k(sub);
}

void scd_run(segacd_context *cd, uint32_t target)
{
	m68k_context *sub = cd->sub_m68k;
	bool halted = scd_sub_halted(cd);
	if (cd->sub_held && (halted || cd->sub_stalled || cd->reset_pending)) {
		cd->sub_held = 0;   // its next slice starts afresh
	}
	if (cd->sub_held && target > cd->held_from) {
		resume_held(cd, target);
		scd_run_components(cd, sub->current_cycle);
	}
	while (sub->current_cycle < target) {
		if (halted || cd->sub_stalled) {
			sub->current_cycle = target;
			cd->refresh_cycle = target;
		} else {
			refresh_stall(cd);
			sub->sync_cycle = target;
			if (cd->reset_pending) {
				cd->reset_pending = 0;
				m68k_reset(sub);
			} else {
				scd_calculate_target(cd);
				resume_68k(sub);
			}
		}
		scd_run_components(cd, sub->current_cycle);
	}
}

void scd_adjust_cycle(segacd_context *cd, uint32_t cycles)
{
	uint32_t d = gen_cycle_to_scd(cycles, cd->genesis);
	m68k_context *sub = cd->sub_m68k;
	auto lower = [d](uint32_t *t) {
		if (*t != SCD_NO_CYCLE) {
			*t = *t > d ? *t - d : 0;
		}
	};
	sub->current_cycle -= d;
	cd->stopwatch_cycle -= d;
	cd->graphics_cycle -= d;
	cd->pcm.current_cycle -= d;
	lower(&cd->int2_cycle);
	if (cd->periph_reset_cycle != SCD_NO_CYCLE) {
		cd->periph_reset_cycle = d >= cd->periph_reset_cycle ? SCD_NO_CYCLE : cd->periph_reset_cycle - d;
	}
	lower(&cd->graphics_int_cycle);
	if (cd->sub_held) {
		lower(&sub->sync_cycle);
		lower(&sub->target_cycle);
		lower(&sub->int_cycle);
		cd->held_from = cd->held_from > d ? cd->held_from - d : 0;
	}
	cd->refresh_cycle = cd->refresh_cycle > d ? cd->refresh_cycle - d : 0;
	cdd_mcu_adjust_cycle(&cd->cdd, d);
	lc8951_adjust_cycles(&cd->cdc, d);
}

// ---- speed ------------------------------------------------------------------------------------------

static void apply_speed(segacd_context *cd)
{
	rf5c164_adjust_master_clock(&cd->pcm, cd->speed_percent * 500000u);
	cdd_fader_set_speed_percent(&cd->fader, cd->speed_percent);
}

void segacd_set_speed_percent(segacd_context *cd, uint32_t percent)
{
	genesis_context *gen = cd->genesis;
	if (gen && gen->ym) {
		scd_run(cd, gen_cycle_to_scd(gen->ym->current_cycle, gen));
	}
	cd->speed_percent = percent;
	apply_speed(cd);
}

void segacd_config_updated(segacd_context *cd)
{
	apply_speed(cd);
}

// ---- save state --------------------------------------------------------------------------------------

enum : uint32_t {
	STATE_PRG_WORDS  = SCD_PRG_RAM_SIZE / 2,
	STATE_WORD_WORDS = SCD_WORD_RAM_SIZE / 2,
	SUB_PASS_LIMIT   = 64,   // returns from syncs of its own while the sub CPU ends an instruction
};

// The sub CPU stops wherever its time runs out, often inside an instruction
// (at a register access), and the slice that next goes past that point
// resumes it there. A state holds it between two instructions, and taking
// one changes nothing in the run: the state makes that slice's start now
// (DRAM refresh, target), lets the instruction end with no sync of the
// state's own (to_boundary; syncs the sub CPU asks for itself fall where
// they would), and holds it before its next instruction checks its clock.
// The slice then resumes it there (resume_held) with the stops it would have
// had. Nothing else is run: each chip carries its own clock. Waiting in a
// STOP, the sub CPU is taken as it stands, just after one of its syncs.
// Held in reset it starts from the vectors anyway. Held by the main CPU or
// waiting for Word RAM, it would go on only once let go: there the
// instruction is ended now, the best a state between instructions can do.
static void scd_hold_sub_for_state(segacd_context *cd)
{
	m68k_context *sub = cd->sub_m68k;
	if (cd->reset_pending || !cd->reset_released || !sub->resume_pc || !sub->stack_storage_count
	    || m68k_stopped_at(sub) != M68K_NOT_STOPPED) {
		return;
	}
	bool let_go = !scd_sub_halted(cd) && !cd->sub_stalled;
	cd->held_from = sub->current_cycle;
	sub->to_boundary = 1;
	for (uint32_t pass = 0; pass < SUB_PASS_LIMIT && sub->stack_storage_count
	                        && sub->current_cycle - cd->held_from < BOUNDARY_RUN_LIMIT; pass++) {
		if (pass) {
			scd_run_components(cd, sub->current_cycle);   // as the slice would after that sync
		}
		refresh_stall(cd);
		sub->sync_cycle = SCD_NO_CYCLE;   // the slice's end is not known yet: resume_held sets it
		scd_calculate_target(cd);
		resume_68k(sub);
	}
	sub->to_boundary = 0;
	sub->target_cycle = cd->held_target;
	cd->sub_held = let_go && !sub->stack_storage_count;
}

// Where the sub CPU goes on: the STOP it waits in, the instruction a
// boundary return stopped before, else the address of its last sync.
static uint32_t sub_resume_address(segacd_context *cd)
{
	m68k_context *sub = cd->sub_m68k;
	uint32_t stop = m68k_stopped_at(sub);
	if (stop != M68K_NOT_STOPPED) {
		return stop;
	}
	if (sub->resume_pc && !sub->stack_storage_count) {
		return sub->boundary_address;
	}
	return cd->resume_address;
}

enum : uint8_t {
	SUB_HELD    = 1,   // the sub CPU is held at a boundary, its next slice's start made
	SUB_STOPPED = 2,   // it waits in the STOP at its program counter, just after a sync
};

// The sub CPU's schedule a state carried, applied by segacd_resume_sub once
// every section is in.
static struct {
	uint32_t sync_cycle, target_cycle, held_from;
	uint8_t  flags;
} loaded_sub;

// Section layout (big-endian): the gate registers, PRG-RAM and Word RAM as
// words, the H-INT vector word, the eleven 32-bit cycles and graphics fields,
// dma_delay_word << 16 | graphics_dot, the four graphics pixels, the fourteen
// byte fields in the order below, then dma_delay_valid, then the sub CPU's
// schedule: u32 sync_cycle, u32 target_cycle, u32 held_from, u8 flags
// (SUB_HELD, SUB_STOPPED). Older states end before dma_delay_valid (their
// load leaves it as it was) or before the schedule (theirs was taken at a
// boundary, and its next slice starts afresh).
static void gate_array_serialize(segacd_context *cd, serialize_buffer *buf)
{
	save_buffer16(buf, cd->gate_regs, SCD_GATE_REGS);
	save_buffer16(buf, (uint16_t *)cd->prg_ram, STATE_PRG_WORDS);
	save_buffer16(buf, (uint16_t *)cd->word_ram, STATE_WORD_WORDS);
	uint16_t hint;
	memcpy(&hint, cd->bios_main + 0x72, 2);
	save_int16(buf, hint);
	save_int32(buf, cd->stopwatch_cycle);
	save_int32(buf, cd->int2_cycle);
	save_int32(buf, cd->graphics_int_cycle);
	save_int32(buf, cd->periph_reset_cycle);
	save_int32(buf, cd->refresh_cycle);
	save_int32(buf, cd->graphics_cycle);
	save_int32(buf, cd->main_base);
	save_int32(buf, cd->graphics_x);
	save_int32(buf, cd->graphics_y);
	save_int32(buf, cd->graphics_dx);
	save_int32(buf, cd->graphics_dy);
	save_int32(buf, (uint32_t)cd->dma_delay_word << 16 | cd->graphics_dot);
	save_buffer8(buf, cd->graphics_pixels, 4);
	uint8_t const bytes[] = {cd->timer_pending, cd->timer_counter, cd->busreq, cd->reset_released,
	                         cd->reset_pending, cd->cdc_dma_pos, cd->cdc_int_acked, cd->graphics_state,
	                         cd->graphics_row, cd->main_owns_word_ram, cd->swap_request, cd->bank_select,
	                         cd->sub_stalled, cd->bram_cart_write_enable};
	save_buffer8(buf, bytes, sizeof(bytes));
	save_int8(buf, cd->dma_delay_valid);
	m68k_context *sub = cd->sub_m68k;
	save_int32(buf, sub->sync_cycle);
	save_int32(buf, sub->target_cycle);
	save_int32(buf, cd->sub_held ? cd->held_from : 0);
	uint8_t flags = cd->sub_held ? SUB_HELD : 0;
	if (m68k_stopped_at(sub) != M68K_NOT_STOPPED) {
		flags |= SUB_STOPPED;
	}
	save_int8(buf, flags);
}

// The views both CPUs have of Word RAM and PRG-RAM follow from the restored
// registers and fields.
static void rederive_views(segacd_context *cd)
{
	m68k_context *sub = cd->sub_m68k;
	if (cd->gate_regs[1] & SCD_MM_MODE) {
		scd_map_main_word_ram(cd, false);
		sub->mem_pointers[0] = nullptr;
		sub->mem_pointers[1] = cd->bank_select ? cd->word_ram : cd->word_ram + 2;
	} else if (cd->main_owns_word_ram) {
		scd_map_main_word_ram(cd, true);
		sub->mem_pointers[0] = sub->mem_pointers[1] = nullptr;
	} else {
		scd_map_main_word_ram(cd, false);
		sub->mem_pointers[0] = cd->word_ram;
		sub->mem_pointers[1] = nullptr;
	}
	scd_point_prg_window(cd);
	m68k_invalidate_code_range(sub, 0, 0x0E0000);
	if (cd->genesis && cd->genesis->m68k) {
		m68k_invalidate_code_range(cd->genesis->m68k, SCD_MAIN_WORD_RAM + cd->main_base,
		                           SCD_MAIN_WORD_RAM + 0x40000 + cd->main_base);
	}
}

static void gate_array_deserialize(deserialize_buffer *buf, void *vcd)
{
	segacd_context *cd = (segacd_context *)vcd;
	// Read into a copy first: a short section leaves the machine as it was.
	uint16_t regs[SCD_GATE_REGS];
	load_buffer16(buf, regs, SCD_GATE_REGS);
	size_t need = (STATE_PRG_WORDS + STATE_WORD_WORDS + 1) * 2 + 11 * 4 + 4 + 4 + 14;
	if (buf->short_read || buf->size - buf->position < need) {
		if (!buf->short_read) {
			state_size_refused(buf, "gate array section", (uint32_t)(buf->size - buf->position));
		}
		return;
	}
	memcpy(cd->gate_regs, regs, sizeof(regs));
	load_buffer16(buf, (uint16_t *)cd->prg_ram, STATE_PRG_WORDS);
	load_buffer16(buf, (uint16_t *)cd->word_ram, STATE_WORD_WORDS);
	uint16_t hint = load_int16(buf);
	memcpy(cd->bios_main + 0x72, &hint, 2);
	cd->stopwatch_cycle = load_int32(buf);
	cd->int2_cycle = load_int32(buf);
	cd->graphics_int_cycle = load_int32(buf);
	cd->periph_reset_cycle = load_int32(buf);
	cd->refresh_cycle = load_int32(buf);
	cd->graphics_cycle = load_int32(buf);
	cd->main_base = load_int32(buf);
	cd->graphics_x = load_int32(buf);
	cd->graphics_y = load_int32(buf);
	cd->graphics_dx = load_int32(buf);
	cd->graphics_dy = load_int32(buf);
	uint32_t packed = load_int32(buf);
	cd->graphics_dot = (uint16_t)packed;
	cd->dma_delay_word = (uint16_t)(packed >> 16);
	load_buffer8(buf, cd->graphics_pixels, 4);
	uint8_t *fields[] = {&cd->timer_pending, &cd->timer_counter, &cd->busreq, &cd->reset_released,
	                     &cd->reset_pending, &cd->cdc_dma_pos, &cd->cdc_int_acked, &cd->graphics_state,
	                     &cd->graphics_row, &cd->main_owns_word_ram, &cd->swap_request, &cd->bank_select,
	                     &cd->sub_stalled, &cd->bram_cart_write_enable};
	for (uint8_t *f : fields) {
		*f = load_int8(buf);
	}
	if (buf->position < buf->size) {
		cd->dma_delay_valid = load_int8(buf) & 1;   // older states end before it
	}
	if (buf->size - buf->position >= 13) {
		loaded_sub.sync_cycle = load_int32(buf);
		loaded_sub.target_cycle = load_int32(buf);
		loaded_sub.held_from = load_int32(buf);
		loaded_sub.flags = load_int8(buf) & (SUB_HELD | SUB_STOPPED);
	}
	cd->cdc_dma_pos &= 7;
	cd->bank_select &= 1;
	rederive_views(cd);
}

static bool has_disc(segacd_context const *cd)
{
	return cd->cdd.media && cd->cdd.media->type == MEDIA_CDROM;
}

void segacd_serialize(segacd_context *cd, serialize_buffer *buf, uint8_t all)
{
	if (all) {
		scd_hold_sub_for_state(cd);
		start_section(buf, SECTION_SUB_68000);
		m68k_serialize(cd->sub_m68k, sub_resume_address(cd), buf);
		end_section(buf);
		start_section(buf, SECTION_GATE_ARRAY);
		gate_array_serialize(cd, buf);
		end_section(buf);
		start_section(buf, SECTION_CDD_MCU);
		cdd_mcu_serialize(&cd->cdd, buf);
		end_section(buf);
		start_section(buf, SECTION_LC8951);
		lc8951_serialize(&cd->cdc, buf);
		end_section(buf);
	}
	start_section(buf, SECTION_RF5C164);
	rf5c164_serialize(&cd->pcm, buf);
	end_section(buf);
	start_section(buf, SECTION_CDD_FADER);
	cdd_fader_serialize(&cd->fader, buf);
	end_section(buf);
	if (all && has_disc(cd)) {
		cdimage_serialize(cd->cdd.media, buf);   // opens its own section
	}
}

bool segacd_resume_sub(segacd_context *cd, deserialize_buffer *buf, uint32_t pc)
{
	m68k_context *sub = cd->sub_m68k;
	if (loaded_sub.flags & SUB_STOPPED) {
		m68k_resume_stopped(sub, pc);
		cd->resume_address = pc;
		return true;
	}
	// Held, the sub CPU ended its instruction a little past where it stood;
	// more than an instruction's run would leave a slice that never resumes
	// it. The machine's own snapshot passes: its sub CPU was held so (an
	// instruction that ended on a sync, a last pass that ran past the limit).
	if ((loaded_sub.flags & SUB_HELD) && !buf->trusted
	    && (loaded_sub.held_from >= sub->current_cycle || sub->current_cycle - loaded_sub.held_from > BOUNDARY_RUN_LIMIT)) {
		state_value_refused(buf, "a sub 68000 held after an instruction begun at cycle", loaded_sub.held_from);
		return false;
	}
	sub->resume_pc = get_native_address_trans(sub, pc);
	sub->stack_storage_count = 0;
	sub->boundary_address = cd->resume_address = pc;
	if (loaded_sub.flags & SUB_HELD) {
		sub->sync_cycle = loaded_sub.sync_cycle;
		sub->target_cycle = loaded_sub.target_cycle;
		cd->held_from = loaded_sub.held_from;
		cd->sub_held = 1;
	}
	return true;
}

void segacd_register_section_handlers(segacd_context *cd, deserialize_buffer *buf)
{
	loaded_sub = {};
	cd->sub_held = 0;
	register_section_handler(buf, m68k_deserialize, cd->sub_m68k, SECTION_SUB_68000);
	register_section_handler(buf, gate_array_deserialize, cd, SECTION_GATE_ARRAY);
	register_section_handler(buf, cdd_mcu_deserialize, &cd->cdd, SECTION_CDD_MCU);
	register_section_handler(buf, lc8951_deserialize, &cd->cdc, SECTION_LC8951);
	register_section_handler(buf, rf5c164_deserialize, &cd->pcm, SECTION_RF5C164);
	register_section_handler(buf, cdd_fader_deserialize, &cd->fader, SECTION_CDD_FADER);
	if (has_disc(cd)) {
		register_section_handler(buf, cdimage_deserialize, cd->cdd.media, SECTION_CDROM);
	}
}
