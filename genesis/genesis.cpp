// The Mega Drive machine: building it for a cartridge, the interface slots the
// host drives it through, and the scheduler that keeps the Z80, sound chips,
// VDP and ports in step with the 68000. Component: genesis.
#include "genesis/genesis.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/config.h"
#include "core/event_log.h"
#include "core/load_guard.h"
#include "core/paths.h"
#include "core/render.h"
#include "core/tern.h"
#include "core/util.h"
#include "genesis/genesis_state.h"
#include "genesis/jcart.h"
#include "genesis/radica.h"
#include "genesis/romdb.h"
#include "segacd/segacd.h"
#include "genesis/sega_mapper.h"
#include "s32x/32x.h"
#include "sound/pico_pcm.h"
#include "sound/psg.h"
#include "sound/render_audio.h"
#include "sound/vgm.h"
#include "sound/ym2612.h"
#include "sound/ymf262.h"
#include "sound/ymz263b.h"
#include "video/vdp.h"

// Master clocks per 68000 cycle. shared_init overwrites it from the settings before it builds
// anything, because the refresh arithmetic, the interrupt latencies and the 68000's own options
// are all scaled by it.
uint32_t MCLKS_PER_68K = 7;

enum {
	DEFAULT_M68K_DIVIDER = 7,
	PSG_DIVIDER = 240,
	YM_DIVIDER = 7,
	Z80_DIVIDER = 15,
	SPEED_SETTLE_LIMIT = 256,   // sound steps allowed for FM and PSG to meet
};

// Works only once gen_create_m68k has set the context's system pointer.
static genesis_context *gen_of(m68k_context *m68k)
{
	return (genesis_context *)m68k->system;
}

// ---- DRAM refresh ------------------------------------------------------------------------
// The 68000 loses 2 cycles of every 128 of bus time to refresh.

static uint32_t refresh_stall(uint32_t *elapsed)
{
	uint32_t stall = 0;
	// Each pass takes off 126 cycles rather than 128, because the 2 cycles of stall are bus time
	// too and count towards the next refresh. With a divider of 7, 1000 elapsed clocks reach the
	// limit of 896 once: 882 come off, 118 remain and the stall is 14.
	while (*elapsed >= 128 * MCLKS_PER_68K) {
		*elapsed -= 126 * MCLKS_PER_68K;
		stall += 2 * MCLKS_PER_68K;
	}
	return stall;
}

// Charges the 68000 for the refreshes due since the last sync and keeps the rest of the period in
// refresh_counter. The sync mark is set after the stall is added, so the next call doesn't see the
// stall as new time; refresh_stall has already counted it.
void gen_update_refresh(m68k_context *context)
{
	genesis_context *gen = gen_of(context);
	uint32_t elapsed = gen->refresh_counter + context->current_cycle - gen->refresh_last_sync;
	context->current_cycle += refresh_stall(&elapsed);
	gen->refresh_counter = elapsed;
	gen->refresh_last_sync = context->current_cycle;
}

// Like gen_update_refresh, but the last 4 CPU cycles are an access during which a refresh costs
// nothing. They are left out of the charge and then added back to the phase.
void gen_update_refresh_free_access(m68k_context *context)
{
	genesis_context *gen = gen_of(context);
	uint32_t access = 4 * MCLKS_PER_68K;
	// Compared as a distance so that the first cycles after power-on (where
	// current_cycle - access would wrap) count as already accounted.
	if (context->current_cycle - gen->refresh_last_sync < access) {
		// Neither the mark nor the counter moves here, so the short stretch is still there for a
		// later call to count.
		return;
	}
	uint32_t elapsed = context->current_cycle + gen->refresh_counter - access - gen->refresh_last_sync;
	context->current_cycle += refresh_stall(&elapsed);
	gen->refresh_last_sync = context->current_cycle;
	// The modulo drops a refresh that fell due inside the free access. With a divider of 7, an
	// elapsed of 880 plus the access of 28 gives 908, which leaves 12 in the counter and charges
	// no stall.
	gen->refresh_counter = (elapsed + access) % (128 * MCLKS_PER_68K);
}

// Advances the phase of the refresh without stalling the 68000. sync_components_genesis uses it
// while bus_busy is set.
void gen_update_refresh_no_wait(m68k_context *context)
{
	genesis_context *gen = gen_of(context);
	gen->refresh_counter = (gen->refresh_counter + context->current_cycle - gen->refresh_last_sync)
	                       % (128 * MCLKS_PER_68K);
	gen->refresh_last_sync = context->current_cycle;
}

// Charges 2 cycles for each whole period found by division, with the last access left out as in
// the free-access variant. Unlike refresh_stall, it doesn't count the stall itself towards the
// next refresh.
void gen_update_refresh_unmapped(m68k_context *context)
{
	genesis_context *gen = gen_of(context);
	uint32_t access = 4 * MCLKS_PER_68K;
	// Time already accounted leaves nothing to charge; without this test the
	// difference below would wrap and stall the 68000 for ages.
	if (context->current_cycle - gen->refresh_last_sync < access) {
		return;
	}
	uint32_t elapsed = context->current_cycle + gen->refresh_counter - access - gen->refresh_last_sync;
	// With a divider of 7, an elapsed of 1000 holds one period of 896, so 14 clocks are added, and
	// the counter below becomes (1000 + 28) % 896 = 132.
	context->current_cycle += 2 * MCLKS_PER_68K * (elapsed / (128 * MCLKS_PER_68K));
	gen->refresh_last_sync = context->current_cycle;
	gen->refresh_counter = (elapsed + access) % (128 * MCLKS_PER_68K);
}

// ---- scheduling -----------------------------------------------------------------------------

void sync_z80(genesis_context *gen, uint32_t cycle)
{
	if (gen->z80) {
		z80_run(gen->z80, cycle);
	}
}

// Moves the PSG, FM and Sega CD forward together in slices of GEN_SOUND_SLICE, so that none of
// them gets far ahead of the others over a long gap. The PSG's clock is the starting point for all
// three.
static void sync_sound_genesis(genesis_context *gen, uint32_t cycle)
{
	uint32_t step = gen->psg->current_cycle;
	// The first test protects the second: if the PSG has already passed cycle, the unsigned
	// difference would wrap to a huge value and the loop would run on.
	while (step < cycle && cycle - step > GEN_SOUND_SLICE) {
		step += GEN_SOUND_SLICE;
		psg_run(gen->psg, step);
		if (gen->ym) {
			ym_run(gen->ym, step);
		}
		if (gen->segacd) {
			scd_run(gen->segacd, gen_cycle_to_scd(step, gen));
		}
	}
	// The last stretch, at most one slice long, ends at the requested cycle itself.
	psg_run(gen->psg, cycle);
	if (gen->ym) {
		ym_run(gen->ym, cycle);
	}
	if (gen->segacd) {
		scd_run(gen->segacd, gen_cycle_to_scd(cycle, gen));
	}
}

// Decides how far the 68000 may run before it must stop: finds the earliest interrupt its mask
// lets through, then sets target_cycle from that and from sync_cycle. The caller sets sync_cycle
// first; this method may only bring it closer or move it up to the current clock.
static void adjust_int_cycle_genesis(m68k_context *context, vdp_context *vdp)
{
	genesis_context *gen = gen_of(context);
	// Limits one run to max_cycles. A sync_cycle behind the clock wraps to a large distance and so
	// is also moved to max_cycles ahead.
	if (context->sync_cycle - context->current_cycle > gen->max_cycles) {
		context->sync_cycle = context->current_cycle + gen->max_cycles;
	}
	context->int_cycle = GEN_NO_CYCLE;
	// status is the upper byte of the 68000's SR, with the mask in its low three bits. A level
	// passes only if it is above the mask: a mask of 4 lets through level 6 but not 4 or 2. Levels
	// are tried from the highest down and replace an earlier choice only when strictly sooner, so
	// a tie goes to the higher level.
	uint8_t mask = context->status & 7;
	if (mask < 6) {
		uint32_t next_vint = vdp_next_vint(vdp);
		if (next_vint != GEN_NO_CYCLE) {
			context->int_cycle = next_vint;
			context->int_num = 6;
		}
	}
	if (mask < 4) {
		uint32_t next_hint = vdp_next_hint(vdp);
		if (next_hint != GEN_NO_CYCLE) {
			// An interrupt that has been waiting counts as due now, so that its date can be
			// compared fairly with the others.
			if (next_hint < context->current_cycle) {
				next_hint = context->current_cycle;
			}
			if (next_hint < context->int_cycle) {
				context->int_cycle = next_hint;
				context->int_num = 4;
			}
		}
	}
	if (mask < 2 && (vdp->regs[REG_MODE_3] & BIT_EINT_EN) && gen->header.type == SYSTEM_GENESIS) {
		// Level 2 is shared by the three ports; the earliest of them is used.
		uint32_t next_ext = GEN_NO_CYCLE;
		for (int i = 0; i < 3; i++) {
			uint32_t port_int = io_next_interrupt(gen->ports + i, context->current_cycle);
			if (port_int < next_ext) {
				next_ext = port_int;
			}
		}
		if (next_ext != GEN_NO_CYCLE) {
			if (next_ext < context->current_cycle) {
				next_ext = context->current_cycle;
			}
			if (next_ext < context->int_cycle) {
				context->int_cycle = next_ext;
				context->int_num = 2;
			}
		}
	}
	// Nothing is due yet under the present mask, so the mark left by a change of SR has no
	// interrupt to deliver.
	if (context->current_cycle < context->int_cycle && context->int_pending == M68K_INT_SR_CHANGED) {
		context->int_pending = M68K_INT_NONE;
	}
	// Bit 7 is the trace bit of SR. Tracing needs a stop after each instruction, so the target is
	// a single cycle away and the interrupt stops below are skipped.
	if ((context->status & 0x80) || context->trace_pending) {
		context->target_cycle = context->current_cycle + 1;
		return;
	}
	// A request to leave or to enter the debugger makes the sync due at once instead of at the end
	// of the planned run.
	if (context->should_return || gen->header.enter_debugger) {
		context->sync_cycle = context->current_cycle;
	}
	uint32_t target = context->sync_cycle < context->int_cycle ? context->sync_cycle : context->int_cycle;
	// Something is already overdue. The target is raised to the clock so that it never lies in the
	// past.
	if (target < context->current_cycle) {
		context->target_cycle = context->current_cycle;
		if (context->int_cycle == context->current_cycle) {
			context->sync_cycle = context->current_cycle;
		}
		return;
	}
	context->target_cycle = target;
	// The sync comes before any interrupt and will call this method again, so no stops ahead of
	// the interrupt are needed yet.
	if (context->sync_cycle < context->int_cycle) {
		return;
	}
	// The interrupt comes first: stop 32, then 16 CPU cycles ahead of it so
	// the devices are current when it is taken.
	uint32_t gap = context->int_cycle - context->current_cycle;
	// With a divider of 7 the stops are 224 and 112 clocks ahead. For an interrupt at 1000 seen
	// from 500, the first stop is 776. There the gap is 224, no longer above the limit, so the
	// next stop is 888; there the gap is 112 and the target becomes the current cycle.
	if (gap > gen->int_latency_prev1) {
		context->sync_cycle = context->target_cycle = context->int_cycle - gen->int_latency_prev1;
	} else if (gap > gen->int_latency_prev2) {
		context->sync_cycle = context->target_cycle = context->int_cycle - gen->int_latency_prev2;
	} else {
		context->sync_cycle = context->target_cycle = context->current_cycle;
	}
}

// Shifts the clocks of the whole machine back by one amount, so that 32-bit cycle counts don't
// overflow while the distances between them stay the same. A new component that keeps a cycle
// count must be added here. sync_cycle, int_cycle and target_cycle are left alone because the
// caller computes them again afterwards.
static void rebase_cycles(genesis_context *gen, m68k_context *context, uint32_t cycle)
{
	// After the shift, cycle stands at exactly GEN_REBASE_TARGET. It must not be below that, or
	// the deduction wraps.
	uint32_t deduction = cycle - GEN_REBASE_TARGET;
	vdp_adjust_cycles(gen->vdp, deduction);
	for (int i = 0; i < 3; i++) {
		// The ports are given the clock as it was before the shift, so this must come before
		// current_cycle is reduced.
		io_adjust_cycles(gen->ports + i, context->current_cycle, deduction);
	}
	if (gen->mapper_type == MAPPER_JCART) {
		jcart_adjust_cycles(gen, deduction);
	}
	context->current_cycle -= deduction;
	if (gen->z80) {
		z80_adjust_cycles(gen->z80, deduction);
	}
	if (gen->ym) {
		ym_adjust_cycles(gen->ym, deduction);
		if (gen->ym->vgm) {
			vgm_adjust_cycles(gen->ym->vgm, deduction);
		}
	}
	gen->psg->current_cycle -= deduction;
	// GEN_NO_CYCLE is a marker, not a time; reducing it would turn it into a real reset date.
	if (gen->reset_cycle != GEN_NO_CYCLE) {
		gen->reset_cycle -= deduction;
	}
	event_cycle_adjust(cycle, deduction);
	if (gen->segacd) {
		scd_adjust_cycle(gen->segacd, deduction);
	}
	if (gen->s32x) {
		s32x_adjust_cycles((s32x_context *)gen->s32x, deduction);
	}
	// Both marks are later subtracted from the current cycle, so they must move with it or the
	// next difference would wrap.
	gen->last_flush_cycle -= deduction;
	gen->refresh_last_sync -= deduction;
}

// Brings every device up to the 68000's clock, handles what falls due there (reset, end of frame,
// log flush) and plans the next run. A non-zero address means the 68000 stands at an instruction
// boundary, the only place where a state can be served here; zero means it is in the middle of an
// instruction.
static m68k_context *sync_components_genesis(m68k_context *context, uint32_t address)
{
	genesis_context *gen = gen_of(context);
	// Refresh comes first because it can move current_cycle. The devices must be run to the time
	// after the stall.
	if (gen->bus_busy) {
		gen_update_refresh_no_wait(context);
	} else {
		gen_update_refresh(context);
	}
	uint32_t cycle = context->current_cycle;
	sync_z80(gen, cycle);
	sync_sound_genesis(gen, cycle);
	vdp_run_context(gen->vdp, cycle);
	for (int i = 0; i < 3; i++) {
		io_run(gen->ports + i, cycle);
	}
	if (gen->segacd) {
		scd_run(gen->segacd, gen_cycle_to_scd(cycle, gen));
	}
	s32x_context *s32x = (s32x_context *)gen->s32x;
	if (s32x) {
		s32x_run(s32x, cycle);
	}
	// A reset can't be done from inside the running 68000. It is asked to return, and
	// handle_reset_requests then restarts it. Clearing the date lets soft_reset accept a new
	// request.
	if (cycle >= gen->reset_cycle) {
		gen->reset_requested = 1;
		context->should_return = 1;
		gen->reset_cycle = GEN_NO_CYCLE;
	}
	// Runs once per VDP frame. The log is flushed before the clocks are shifted, and
	// last_flush_cycle is set before the shift too, so that rebase_cycles corrects it with the
	// rest.
	if (gen->vdp->frame != gen->last_frame) {
		gen->last_frame = gen->vdp->frame;
		event_flush(cycle);
		gen->last_flush_cycle = cycle;
		// The SH-2s count three times as fast and may reach the limit first.
		if (context->current_cycle > GEN_REBASE_THRESHOLD
		    || (s32x && s32x->main_sh2->cycles > GEN_REBASE_THRESHOLD)) {
			rebase_cycles(gen, context, cycle);
		}
	} else if (cycle - gen->last_flush_cycle > gen->soft_flush_cycles) {
		event_soft_flush(cycle);
		gen->last_flush_cycle = cycle;
	}
	// After a rebase the local cycle is still on the old time base, so from here on only
	// context->current_cycle may be used.
	gen->frame_end = vdp_cycles_to_frame_end(gen->vdp);
	context->sync_cycle = gen->frame_end;
	// In the middle of an instruction neither request can be served, so the 68000 is stopped again
	// one cycle on, to come back soon with an address.
	if (!address) {
		if (gen->header.enter_debugger || gen_event_state_requested(gen)) {
			context->sync_cycle = context->current_cycle + 1;
		}
	}
	adjust_int_cycle_genesis(context, gen->vdp);
	// adjust_int_cycle_genesis knows nothing of a pending reset, so the run is shortened here to
	// stop at it.
	if (gen->reset_cycle < context->target_cycle) {
		context->target_cycle = gen->reset_cycle;
	}
	if (address) {
		// No debugger is attached: a request to enter it ends here.
		gen->header.enter_debugger = 0;
		if (gen_event_state_requested(gen)) {
			gen_serve_save_state_request(gen, address);
		}
	}
	return context;
}

// The Pico and Copera schedule on their own: their sound chips, interrupt
// levels and rebase differ. The choice is made here, once, for every caller.
struct gen_schedule {
	m68k_sync_fun sync_components;
	void        (*adjust_int_cycle)(m68k_context *context, vdp_context *vdp);
	void        (*sync_sound)(genesis_context *gen, uint32_t cycle);
};

static gen_schedule const genesis_schedule = {sync_components_genesis, adjust_int_cycle_genesis, sync_sound_genesis};
static gen_schedule const pico_schedule = {sync_components_pico, adjust_int_cycle_pico, sync_sound_pico};

static gen_schedule const *schedule_of(genesis_context const *gen)
{
	// Sync, interrupt planning and sound must come from the same row, because each sync function
	// relies on its own machine's rules for the other two.
	return gen_is_pico(gen) ? &pico_schedule : &genesis_schedule;
}

// A 68000 being taken to its next instruction boundary for a state
// (to_boundary) keeps its syncs where they fall and stops at the first
// boundary after each: the target its schedule chose is kept aside, and
// gen_hold_for_state puts it back.
static void hold_at_clock(m68k_context *context)
{
	if (context->to_boundary) {
		gen_of(context)->held_target = context->target_cycle;
		context->target_cycle = context->current_cycle;
	}
}

// The 68000 core calls this through its options, where gen_create_m68k puts it. The hold comes
// last because it replaces the target that the schedule has just chosen.
m68k_context *sync_components(m68k_context *context, uint32_t address)
{
	context = schedule_of(gen_of(context))->sync_components(context, address);
	hold_at_clock(context);
	return context;
}

void adjust_int_cycle(m68k_context *context, vdp_context *vdp)
{
	schedule_of(gen_of(context))->adjust_int_cycle(context, vdp);
	hold_at_clock(context);
}

void sync_sound(genesis_context *gen, uint32_t cycle)
{
	schedule_of(gen)->sync_sound(gen, cycle);
}

// Levels 2 and 3 of a Pico or Copera come from its sound chips, not the VDP.
m68k_context *int_ack(m68k_context *context)
{
	genesis_context *gen = gen_of(context);
	if (!gen_is_pico(gen) || context->int_pending > 3) {
		// The VDP is run up to the present first, so that it acknowledges the interrupt pending
		// now and not one from an older state.
		vdp_run_context(gen->vdp, context->current_cycle);
		vdp_int_ack(gen->vdp);
	}
	uint32_t divider = context->options->gen.clock_divider;
	context->current_cycle += (context->current_cycle / divider) % 10 + 5;
	return context;
}

// The Z80 core calls this for the time of its next interrupt, which is a pulse of fixed length
// starting at the VDP's vertical interrupt. shared_init installs it.
void z80_next_int_pulse(z80_context *z_context)
{
	genesis_context *gen = (genesis_context *)z_context->system;
	uint32_t start = vdp_next_vint_z80(gen->vdp);
	z_context->int_pulse_start = start;
	z_context->int_pulse_end = start + GEN_Z80_INT_PULSE;
	z_context->im2_vector = 0xFF;
}

// Only places a request: the 68000 stops one cycle on, and the sync that follows at an instruction
// boundary clears it.
void enter_68k_debugger_immediately(void *data)
{
	genesis_context *gen = (genesis_context *)data;
	gen->header.enter_debugger = 1;
	gen->m68k->sync_cycle = gen->m68k->current_cycle + 1;
	gen->m68k->target_cycle = gen->m68k->sync_cycle;
}

void enter_z80_debugger_immediately(void *data)
{
	genesis_context *gen = (genesis_context *)data;
	if (gen->z80) {
		gen->z80->target_cycle = gen->z80->sync_cycle = gen->z80->current_cycle + 1;
	}
}

// ---- configuration ----------------------------------------------------------------------------

static char const *config_string(char const *path, char const *fallback)
{
	// A path is a run of strings, each ended by its own NUL. The literal's hidden terminator puts
	// a second NUL after the last part, so the explicit \0 at the end of each path must stay.
	tern_val def;
	def.ptrval = (void *)fallback;
	return (char const *)tern_find_path_default(config, path, def, TVAL_PTR).ptrval;
}

// Gives the fallback for a missing setting, for text that doesn't start with a number and for
// zero. Zero is refused because callers use the result as a divider or a run length. Text after
// the digits is ignored: "7x" gives 7.
uint32_t gen_config_number(char const *path, uint32_t fallback)
{
	char const *text = config_string(path, nullptr);
	if (!text) {
		return fallback;
	}
	char *end;
	unsigned long value = strtoul(text, &end, 10);
	return end == text || !value ? fallback : (uint32_t)value;
}

static void apply_gain(audio_source *source, char const *path)
{
	char const *text = config_string(path, nullptr);
	// Without a setting the source keeps the gain it has. Text that isn't a number is read by atof
	// as 0 dB.
	if (source && text) {
		render_audio_source_gaindb(source, (float)atof(text));
	}
}

// Runs at the end of a build and again whenever the settings change, so it must cope with a
// machine that has no FM chip or no Sega CD.
void gen_set_audio_config(genesis_context *gen)
{
	apply_gain(gen->psg->audio, "audio\0psg_gain\0");
	if (gen->ym) {
		apply_gain(gen->ym->audio, "audio\0fm_gain\0");
		char const *dac = config_string("audio\0fm_dac\0", "auto");
		uint8_t zero_offset;
		// With "auto" the choice follows the chip model, through status_port_mask. Any other text
		// but "zero_offset" turns the offset off.
		if (!strcmp(dac, "auto")) {
			zero_offset = gen->ym->status_port_mask != 0;
		} else {
			zero_offset = !strcmp(dac, "zero_offset");
		}
		ym_enable_zero_offset(gen->ym, zero_offset);
	}
	if (gen->segacd) {
		apply_gain(gen->segacd->pcm.audio, "audio\0rf5c164_gain\0");
		apply_gain(gen->segacd->fader.source, "audio\0cdda_gain\0");
	}
}

// ---- interface slots ---------------------------------------------------------------------------

// A 32X machine runs its 68000 on the add-on's stack (see s32x_m68k_enter).
static void enter_68k(genesis_context *gen, uint32_t how, uint32_t pc = 0)
{
	// how is one of the S32X_68K values on a machine without a 32X as well; pc matters only for a
	// start. The call returns when the 68000 has been told to leave.
	if (gen->s32x) {
		s32x_m68k_enter((s32x_context *)gen->s32x, gen->m68k, how, pc);
	} else if (how == S32X_68K_RESET) {
		m68k_reset(gen->m68k);
	} else if (how == S32X_68K_START) {
		start_68k_context(gen->m68k, pc);
	} else {
		resume_68k(gen->m68k);
	}
}

// Runs after the 68000 has returned and works off what made it return. Reset and load run the
// 68000 again from inside the loop, and that run can raise new requests, so each branch starts the
// checks from the top. The method ends when nothing is pending.
static void handle_reset_requests(genesis_context *gen)
{
	for (;;) {
		if (gen->reset_requested) {
			// Both flags are cleared before the 68000 runs: should_return would send it straight
			// back, and a reset raised during the run must not be wiped afterwards.
			gen->reset_requested = 0;
			gen->m68k->should_return = 0;
			if (gen->header.type == SYSTEM_GENESIS && gen->z80) {
				z80_assert_reset(gen->z80, gen->m68k->current_cycle);
				z80_clear_busreq(gen->z80, gen->m68k->current_cycle);
			}
			if (gen->ym) {
				ym_reset(gen->ym);
			}
			if (gen->mapper_type == MAPPER_RADICA) {
				radica_reset(gen);
			}
			enter_68k(gen, S32X_68K_RESET);
			continue;
		}
		// A state asked for by the event log is left alone here, because the sync serves it at an
		// instruction boundary.
		if (gen->header.save_state_request && !gen_event_state_requested(gen)) {
			gen_serve_save_request_between_frames(gen);
			continue;
		}
		if (gen->header.load_state_request) {
			if (gen_serve_load_state_request(gen)) {
				if (gen->s32x) {
					s32x_m68k_drop_wait((s32x_context *)gen->s32x);
				}
				enter_68k(gen, S32X_68K_RESUME);
			}
			continue;
		}
		// The host is taking back input, picture and sound. force_release stays set so that
		// resume_genesis knows it has to reclaim them.
		if (gen->header.force_release || render_should_release_on_exit()) {
			bindings_release_capture();
			vdp_release_framebuffer(gen->vdp);
			if (gen->ym) {
				render_pause_source(gen->ym->audio);
			}
			render_pause_source(gen->psg->audio);
		}
		return;
	}
}

// Blocks for as long as the machine runs: it returns only once the 68000 has left and
// handle_reset_requests finds nothing more to do.
static void start_genesis(system_header *sys, char *statefile)
{
	genesis_context *gen = (genesis_context *)sys;
	gen->header.enter_debugger = 0;
	if (statefile) {
		uint32_t pc = gen_load_start_state(gen, statefile);
		// The loaded clocks and interrupt mask make the old plan invalid, so the next stop is
		// worked out before the first instruction.
		adjust_int_cycle(gen->m68k, gen->vdp);
		enter_68k(gen, S32X_68K_START, pc);
	} else {
		enter_68k(gen, S32X_68K_RESET);
	}
	handle_reset_requests(gen);
}

static void resume_genesis(system_header *sys)
{
	genesis_context *gen = (genesis_context *)sys;
	// The same test as at the end of handle_reset_requests, so what was released there is taken
	// back here before the 68000 runs.
	if (gen->header.force_release || render_should_release_on_exit()) {
		gen->header.force_release = 0;
		render_set_video_standard(gen_is_pal(gen) ? 1 : 0);
		bindings_reacquire_capture();
		vdp_reacquire_framebuffer(gen->vdp);
		if (gen->ym) {
			render_resume_source(gen->ym->audio);
		}
		render_resume_source(gen->psg->audio);
	}
	enter_68k(gen, S32X_68K_RESUME);
	handle_reset_requests(gen);
}

// Doesn't stop the machine by itself. Pulling the target to the present makes the 68000 reach its
// next sync at once, where should_return takes effect.
static void request_exit(system_header *sys)
{
	genesis_context *gen = (genesis_context *)sys;
	gen->m68k->should_return = 1;
	gen->m68k->target_cycle = gen->m68k->current_cycle;
}

static void soft_reset(system_header *sys)
{
	genesis_context *gen = (genesis_context *)sys;
	// One reset at a time: a second press is ignored until the first has been carried out.
	if (gen->reset_cycle != GEN_NO_CYCLE) {
		return;
	}
	uint32_t lines = gen_is_pal(gen) ? 313 : 262;
	// The reset lands at a random point within the coming frame, as a button press would. At r =
	// 0.5 on a 262-line machine it is 131 lines from now.
	double r = rand() / 2147483647.0;
	gen->reset_cycle = gen->m68k->current_cycle + (uint32_t)(r * (double)MCLKS_LINE * lines);
	// A reset that falls inside the present run shortens it. A later one is picked up by the sync,
	// which limits each new run to reset_cycle.
	if (gen->reset_cycle < gen->m68k->target_cycle) {
		gen->m68k->target_cycle = gen->reset_cycle;
	}
}

// Also frees a machine whose build stopped partway (see release_unfinished),
// so every part is checked before it is freed.
static void free_genesis(system_header *sys)
{
	genesis_context *gen = (genesis_context *)sys;
	free_segacd(gen->segacd);
	free_32x((s32x_context *)gen->s32x);
	vdp_free(gen->vdp);
	memmap_chunk const *map = nullptr;
	if (gen->m68k) {
		// Once the 68000 exists, its options hold the only pointer to the memory map, because
		// gen_create_m68k clears it from the rom_info. It is fetched before the options are freed.
		map = gen->m68k->options->gen.memmap;
		m68k_options_free(gen->m68k->options);
	}
	aligned_free(gen->cart);
	free(gen->m68k);
	free(gen->work_ram);
	if (gen->z80) {
		z80_options_free(gen->z80->options);
		free(gen->z80);
		free(gen->zram);
		free(gen->z80_map);
	}
	if (gen->pico_adpcm) {
		pico_pcm_free(gen->pico_adpcm);
		free(gen->pico_adpcm);
	}
	if (gen->ymz263b) {
		ymz263b_free(gen->ymz263b);
		free(gen->ymz263b);
	}
	if (gen->ymf262) {
		ymf262_free(gen->ymf262);
	}
	if (gen->ym) {
		ym_free(gen->ym);
	}
	if (gen->psg) {
		psg_free(gen->psg);
	}
	free(gen->header.save_dir);
	free_rom_info(&gen->header.info);
	aligned_free(gen->lock_on);
	free(gen->tmss_buffer);
	// Under MAPPER_SEGA_SSF the save memory can be part of the ROM image, which was already freed
	// above as cart.
	if (gen->save_type != SAVE_NONE && gen->mapper_type != MAPPER_SEGA_SSF) {
		free(gen->save_storage);
	}
	if (gen->save_type == SAVE_EEPROM) {
		free(gen->eeprom_map);   // taken over from the rom_info, which no longer frees it
	}
	free((void *)map);
	if (gen->extra_free) {
		gen->extra_free(gen->extra);
	}
	for (int i = 0; i < 3; i++) {
		io_free_port(gen->ports + i);
	}
	free(gen);
}

static uint16_t get_open_bus_value(system_header *sys)
{
	return gen_open_bus_value((genesis_context *)sys);
}

void gen_set_speed_percent(genesis_context *gen, uint32_t percent)
{
	// The product is formed in 64 bits: a clock near 53.7 million times 100 is about 5.4 billion,
	// too large for 32.
	gen->normal_clock = (uint32_t)((uint64_t)gen->master_clock * percent / 100);
	// Bring FM and PSG to one time so both take the new clock from the same
	// point. Their steps need not ever coincide, so the wait is bounded.
	for (int i = 0; gen->ym && gen->ym->current_cycle != gen->psg->current_cycle && i < SPEED_SETTLE_LIMIT; i++) {
		sync_sound(gen, gen->psg->current_cycle + PSG_DIVIDER);
	}
	// The other parts change clock only after the sound has settled, since sync_sound runs the
	// Sega CD as well and its cycle conversion should see one speed throughout.
	if (gen->segacd) {
		segacd_set_speed_percent(gen->segacd, percent);
	}
	if (gen->s32x) {
		s32x_set_speed((s32x_context *)gen->s32x, gen->normal_clock);
	}
	if (gen->ym) {
		ym_adjust_master_clock(gen->ym, gen->normal_clock);
	}
	if (gen->pico_adpcm) {
		// The Pico's ADPCM chip has a step of its own, so it is brought level with the PSG
		// separately, under the same limit.
		for (int i = 0; gen->pico_adpcm->current_cycle != gen->psg->current_cycle && i < SPEED_SETTLE_LIMIT; i++) {
			sync_sound(gen, gen->psg->current_cycle + PSG_DIVIDER);
		}
		if (gen->ymz263b) {
			ymz263b_adjust_master_clock(gen->ymz263b, gen->normal_clock);
		}
		if (gen->ymf262) {
			ymf262_adjust_master_clock(gen->ymf262, gen->normal_clock);
		}
		pico_pcm_adjust_master_clock(gen->pico_adpcm, gen->normal_clock);
	}
	psg_adjust_master_clock(gen->psg, gen->normal_clock);
}

static void set_speed_percent(system_header *sys, uint32_t percent)
{
	gen_set_speed_percent((genesis_context *)sys, percent);
}

static void gamepad_down(system_header *sys, uint8_t pad, uint8_t button)
{
	genesis_context *gen = (genesis_context *)sys;
	io_gamepad_down(gen->ports, pad, button);
	// The press goes both to the console's ports and to the extra ports on the cartridge.
	if (gen->mapper_type == MAPPER_JCART) {
		jcart_gamepad_down(gen, pad, button);
	}
}

static void gamepad_up(system_header *sys, uint8_t pad, uint8_t button)
{
	genesis_context *gen = (genesis_context *)sys;
	io_gamepad_up(gen->ports, pad, button);
	if (gen->mapper_type == MAPPER_JCART) {
		jcart_gamepad_up(gen, pad, button);
	}
}

static void mouse_down(system_header *sys, uint8_t mouse, uint8_t button)
{
	io_mouse_down(((genesis_context *)sys)->ports, mouse, button);
}

static void mouse_up(system_header *sys, uint8_t mouse, uint8_t button)
{
	io_mouse_up(((genesis_context *)sys)->ports, mouse, button);
}

static void mouse_motion_absolute(system_header *sys, uint8_t mouse, uint16_t x, uint16_t y)
{
	io_mouse_motion_absolute(((genesis_context *)sys)->ports, mouse, x, y);
}

static void mouse_motion_relative(system_header *sys, uint8_t mouse, int32_t dx, int32_t dy)
{
	io_mouse_motion_relative(((genesis_context *)sys)->ports, mouse, dx, dy);
}

static void keyboard_down(system_header *sys, uint8_t scancode)
{
	io_keyboard_down(((genesis_context *)sys)->ports, scancode);
}

static void keyboard_up(system_header *sys, uint8_t scancode)
{
	io_keyboard_up(((genesis_context *)sys)->ports, scancode);
}

// Applies changed settings to a running machine. The clocks are set again from normal_clock and
// not master_clock, so a speed chosen through set_speed_percent survives.
static void config_updated(system_header *sys)
{
	genesis_context *gen = (genesis_context *)sys;
	if (gen->header.type == SYSTEM_GENESIS) {
		setup_io_devices(config, &gen->header.info, gen->ports);
		gen->header.has_keyboard = io_has_keyboard(gen->ports);
	}
	gen_set_audio_config(gen);
	if (gen->ym) {
		ym_adjust_master_clock(gen->ym, gen->normal_clock);
	}
	psg_adjust_master_clock(gen->psg, gen->normal_clock);
	if (gen->segacd) {
		segacd_config_updated(gen->segacd);
	}
}

static void inc_debug_mode(system_header *sys)
{
	vdp_inc_debug_mode(((genesis_context *)sys)->vdp);
}

static void toggle_debug_view(system_header *, uint8_t) {}

static vdp_context *get_vdp(system_header *sys)
{
	return ((genesis_context *)sys)->vdp;
}

// ---- construction ------------------------------------------------------------------------------

void gen_fill_random_if_asked(genesis_context *gen)
{
	// Any setting other than "random" leaves the memory as it was allocated, which for work RAM
	// and Z80 RAM is all zero.
	if (strcmp(config_string("system\0ram_init\0", "zero"), "random")) {
		return;
	}
	// Reseeds the one generator of the process, so the moment soft_reset picks depends on this as
	// well.
	srand(time(nullptr));
	for (uint32_t i = 0; i < GEN_WORK_RAM_WORDS; i++) {
		gen->work_ram[i] = rand();
	}
	// A machine without Z80 RAM skips this loop.
	for (uint32_t i = 0; gen->zram && i < GEN_ZRAM_SIZE; i++) {
		gen->zram[i] = rand();
	}
	vdp_context *vdp = gen->vdp;
	for (uint32_t i = 0; i < VRAM_SIZE; i++) {
		vdp->vram[i] = rand();
	}
	for (uint32_t i = 0; i < SAT_CACHE_SIZE; i++) {
		vdp->sat_cache[i] = rand();
	}
	for (uint16_t i = 0; i < CRAM_SIZE; i++) {
		write_cram_internal(vdp, i, rand());
	}
	for (uint32_t i = 0; i < vdp->vsram_size; i++) {
		vdp->vsram[i] = rand();
	}
}

// A machine whose build ended in a fatal error (a TMSS model without its
// image, say): everything it made, but not the image, which the medium
// still owns because no machine was returned.
static void release_unfinished(void *data)
{
	genesis_context *gen = (genesis_context *)data;
	gen->cart = nullptr;
	gen->lock_on = nullptr;
	free_genesis(&gen->header);
}

// Makes an empty machine with its host slots filled. The zeroed block matters: free_genesis tells
// by null pointers which parts were never made.
genesis_context *gen_new_machine(uint32_t type, rom_info const *info)
{
	genesis_context *gen = (genesis_context *)calloc(1, sizeof(genesis_context));
	// Added before its sources and files, which its release frees too.
	load_guard_add(release_unfinished, gen);
	system_header *h = &gen->header;
	h->type = type;
	h->start_context = start_genesis;
	h->resume_context = resume_genesis;
	h->request_exit = request_exit;
	h->soft_reset = soft_reset;
	h->free_context = free_genesis;
	h->get_open_bus_value = get_open_bus_value;
	h->set_speed_percent = set_speed_percent;
	h->inc_debug_mode = inc_debug_mode;
	h->gamepad_down = gamepad_down;
	h->gamepad_up = gamepad_up;
	h->mouse_down = mouse_down;
	h->mouse_up = mouse_up;
	h->mouse_motion_absolute = mouse_motion_absolute;
	h->mouse_motion_relative = mouse_motion_relative;
	h->keyboard_down = keyboard_down;
	h->keyboard_up = keyboard_up;
	h->config_updated = config_updated;
	h->toggle_debug_view = toggle_debug_view;
	h->get_vdp = get_vdp;
	gen_state_install(gen);
	// A shallow copy: from here the caller's info and the header's point to the same map, save
	// memory and ROM. Later code that moves or replaces one of these must therefore update both,
	// or one would be left dangling.
	h->info = *info;
	return gen;
}

// The parts every Mega Drive has, whatever it boots from.
static genesis_context *shared_init(uint32_t flags, rom_info *info, uint8_t force_region)
{
	// Must come first, since the latencies below and later the 68000's options are computed from
	// this value.
	MCLKS_PER_68K = gen_config_number("clocks\0m68k_divider\0", DEFAULT_M68K_DIVIDER);
	genesis_context *gen = gen_new_machine(SYSTEM_GENESIS, info);
	system_header *h = &gen->header;

	set_region(gen, info, force_region);
	tern_node *model = get_model(config, SYSTEM_GENESIS);
	// Bit 0 of the version register marks a machine that starts through TMSS, and shared_init_gen
	// tests it to rearrange the map. Without TMSS nothing would unlock the VDP, so it starts
	// unlocked.
	if (!strcmp((char const *)tern_find_ptr_default(model, "tmss", (void *)"off"), "on")) {
		gen->version_reg |= 1;
	} else {
		gen->vdp_unlocked = 1;
	}
	bool vsram64 = !strcmp((char const *)tern_find_ptr_default(model, "vsram", (void *)"40"), "64");
	bool pal = gen_is_pal(gen);
	gen->vdp = init_vdp_context(pal, vsram64, VDP_GENESIS);
	gen->vdp->system = h;
	gen->frame_end = vdp_cycles_to_frame_end(gen->vdp);

	// The longest the 68000 may run between syncs, one scanline unless set otherwise.
	gen->max_cycles = gen_config_number("clocks\0max_cycles\0", MCLKS_LINE);
	// The two stops ahead of an interrupt used by adjust_int_cycle_genesis: 224 and 112 clocks
	// with a divider of 7.
	gen->int_latency_prev1 = MCLKS_PER_68K * 32;
	gen->int_latency_prev2 = MCLKS_PER_68K * 16;

	render_set_video_standard(pal ? 1 : 0);
	event_system_start(SYSTEM_GENESIS, pal, info->name ? info->name : "");

	char const *fm = (char const *)tern_find_ptr_default(model, "fm", (void *)"discrete 2612");
	size_t fm_len = strlen(fm);
	// The low byte of flags holds options for the FM chip; the sign bit, tested elsewhere, asks
	// for address logs.
	uint8_t ym_options = flags & 0xFF;
	// Only the last four characters count, so the default "discrete 2612" doesn't match. The
	// length test keeps the pointer from starting before the string.
	if (fm_len >= 4 && !strcmp(fm + fm_len - 4, "3834")) {
		ym_options |= YM_OPT_INTEGRATED;
	}
	gen->ym = (ym2612_context *)calloc(1, sizeof(ym2612_context));
	ym_init(gen->ym, gen->normal_clock, YM_DIVIDER, ym_options);
	gen->psg = (psg_context *)calloc(1, sizeof(psg_context));
	psg_init(gen->psg, gen->normal_clock, PSG_DIVIDER);

	gen->zram = (uint8_t *)calloc(1, GEN_ZRAM_SIZE);
	// A copy for this machine alone, because row 0 must point to its own Z80 RAM.
	gen->z80_map = (memmap_chunk *)malloc(sizeof(gen_z80_map));
	memcpy(gen->z80_map, gen_z80_map, sizeof(gen_z80_map));
	gen->z80_map[0].buffer = gen->zram;
	z80_options *z_opts = (z80_options *)calloc(1, sizeof(z80_options));
	// Not the machine's until its context holds them: a build that runs out
	// of code memory in between releases them on its own.
	load_guard_add(z80_options_release, z_opts);
	init_z80_opts(z_opts, gen->z80_map, GEN_Z80_MAP_ROWS, nullptr, 0, Z80_DIVIDER, 0xFFFF);
	gen->z80 = init_z80_context(z_opts);
	// The context now holds the options and free_genesis frees them through it; a guard left in
	// place would free them a second time.
	load_guard_forget(z_opts);
	gen->z80->next_int_pulse = z80_next_int_pulse;
	z80_assert_reset(gen->z80, 0);
	gen->z80->system = gen;
	// The two ROM pointers stay null on a disc boot. shared_init_gen points them at the cartridge.
	gen->z80->mem_pointers[0] = gen->zram;
	gen->z80->mem_pointers[1] = gen->z80->mem_pointers[2] = nullptr;

	gen->work_ram = (uint16_t *)calloc(GEN_WORK_RAM_WORDS, sizeof(uint16_t));
	// Needs the VDP, Z80 RAM and work RAM to exist already.
	gen_fill_random_if_asked(gen);
	return gen;
}

// The machine takes the Sega CD over from the load guard, which until now
// would have released it on its own.
static void gen_own_segacd(genesis_context *gen, segacd_context *cd, uint32_t flags)
{
	gen->segacd = cd;
	cd->genesis = gen;
	load_guard_forget(cd);
	// Bit 5 of the version register reads as 0 when a Sega CD is connected.
	gen->version_reg &= ~0x20;
	if ((int32_t)flags < 0) {
		cd->sub_m68k->options->address_log = fopen("address_sub.log", "w");
	}
}

// A cartridge that boots with the Sega CD attached: its rows go in between
// the cartridge's rows and the catch-all, raised to 0x400000, with pointer
// indices above the cartridge's own.
static void gen_attach_segacd_cart(genesis_context *gen, system_media *media, uint32_t flags, uint8_t force_region,
                                   rom_info *info)
{
	segacd_context *cd = alloc_configure_segacd(media, 0, force_region, info);
	gen_own_segacd(gen, cd, flags);
	gen->header.type = SYSTEM_SEGACD;
	// Ends as one more than the highest pointer index the cartridge uses: with indices 0 and 3 in
	// use, base is 4.
	uint32_t base = 0;
	for (uint32_t i = 0; i < info->map_chunks; i++) {
		if ((info->map[i].flags & MMAP_PTR_IDX) && info->map[i].ptr_index + 1u > base) {
			base = info->map[i].ptr_index + 1u;
		}
	}
	// Room is kept for three indices from base upwards; beyond the array, the Sega CD's banks
	// would have no pointer to switch.
	if (base + 3 > M68K_MEM_POINTERS) {
		fatal_error("%s uses too many memory banks to run with the Sega CD attached\n",
		            info->name ? info->name : "The cartridge");
	}
	uint32_t count;
	memmap_chunk const *rows = segacd_main_cpu_map(cd, 1, &count);
	// The cartridge's last row is the catch-all and goes back to the end. With 6 cartridge rows
	// and 4 from the Sega CD, the new map has rows 0 to 4, then 5 to 8, then the catch-all at 9,
	// 10 in all.
	uint32_t total = info->map_chunks + count;
	memmap_chunk *map = (memmap_chunk *)calloc(total, sizeof(memmap_chunk));
	uint32_t cart_rows = info->map_chunks - 1;
	memcpy(map, info->map, cart_rows * sizeof(memmap_chunk));
	memcpy(map + cart_rows, rows, count * sizeof(memmap_chunk));
	for (uint32_t i = cart_rows; i < cart_rows + count; i++) {
		if (map[i].flags & MMAP_PTR_IDX) {
			map[i].ptr_index += base;
		}
	}
	// Read from the old map, so it must come before that map is freed.
	map[total - 1] = info->map[info->map_chunks - 1];
	free(info->map);
	info->map = gen->header.info.map = map;
	info->map_chunks = gen->header.info.map_chunks = total;
	// Tells the Sega CD where its rows ended up, so that it switches the raised indices and not
	// the cartridge's.
	cd->main_ptr_base = (uint8_t)base;
	cd->main_base = 0x400000;
}

static genesis_context *shared_init_gen(void *rom, uint32_t rom_size, void *lock_on, uint32_t lock_on_size,
                                        uint32_t flags, uint8_t force_region, rom_info *info)
{
	// The swap is done in place over nearest_pow2 of the size, so the buffer must hold that many
	// bytes and not just rom_size.
	byteswap_rom(nearest_pow2(rom_size), (uint16_t *)rom);
	if (lock_on) {
		byteswap_rom(nearest_pow2(lock_on_size), (uint16_t *)lock_on);
	}
	genesis_context *gen = shared_init(flags, info, force_region);
	gen->z80->mem_pointers[1] = gen->z80->mem_pointers[2] = rom;
	// From here the machine owns both images, and free_genesis releases them.
	gen->cart = (uint16_t *)rom;
	gen->lock_on = (uint16_t *)lock_on;

	setup_io_devices(config, info, gen->ports);
	gen->header.has_keyboard = io_has_keyboard(gen->ports);

	gen_take_cartridge(gen, info);

	memmap_chunk *map = info->map;
	for (uint32_t i = 0; i < info->map_chunks; i++) {
		// The row for work RAM is found by its start address. Its buffer can only be filled in now
		// because each machine has its own RAM.
		if (map[i].start == 0xE00000) {
			map[i].buffer = (uint8_t *)gen->work_ram;
			break;
		}
	}
	if (gen->version_reg & 1) {
		gen_tmss_remap(gen, map, info->map_chunks);
	}

	system_media *disc = current_media();
	// Only a CD image chained to the current medium counts as a disc.
	if (disc && !(disc->chain && disc->chain->type == MEDIA_CDROM)) {
		disc = nullptr;
	}
	char const      *bios_path = nullptr;
	firmware_failure bios_failure;
	// The BIOS is looked for only when there is no disc. The branch below is reached only after
	// that search has failed, so bios_path and bios_failure have been handed to it by then. disc
	// may still be null when the Sega CD is attached.
	if (disc || (info->wants_cd && segacd_bios_available(force_region, info, &bios_path, &bios_failure))) {
		gen_attach_segacd_cart(gen, disc, flags, force_region, info);
	} else if (info->wants_cd) {
		// The game runs on without the Sega CD, so no refusal names the
		// firmware: this line says which file was tried, where, and why it
		// could not be used, a missing one included.
		char place[FIRMWARE_PLACE_SIZE];
		firmware_place(place, sizeof(place), bios_path, bios_failure.why[0] ? bios_failure.why : "it is not there");
		warning("%s can use a Sega CD, but the Sega CD BIOS %s could not be loaded%s; running it without one\n",
		        info->name ? info->name : "", path_file_name(bios_path), place);
		info->wants_cd = gen->header.info.wants_cd = 0;
	}

	tern_node *model = get_model(config, SYSTEM_GENESIS);
	bool broken_tas = !strcmp((char const *)tern_find_ptr_default(model, "tas", (void *)"broken"), "broken");
	// The 68000 is made after the TMSS and Sega CD changes because it takes the map over in its
	// final form.
	gen_create_m68k(gen, info, sync_components, broken_tas, flags);

	if (gen->mapper_type == MAPPER_SEGA) {
		// At power-on each bank register selects the bank of its own number, so the ROM appears in
		// order.
		for (int i = 1; i < 9; i++) {
			gen->bank_regs[i] = i;
		}
	}
	if (gen->mapper_type == MAPPER_RADICA) {
		radica_reset(gen);
	}
	// The zeroed machine has a reset date of 0, which the first sync would take as already due.
	gen->reset_cycle = GEN_NO_CYCLE;
	gen_set_audio_config(gen);
	return gen;
}

// Moves the mapper and save settings from the rom_info into the machine. Save memory and EEPROM
// map change owner, so their pointers are cleared in both copies of the info; otherwise they would
// be freed twice.
void gen_take_cartridge(genesis_context *gen, rom_info *info)
{
	gen->mapper_type = info->mapper_type;
	gen->save_type = info->save_type;
	gen->mapper_start_index = info->mapper_start_index;
	if (gen->save_type != SAVE_NONE) {
		gen->save_storage = info->save_buf;
		info->save_buf = gen->header.info.save_buf = nullptr;
		gen->save_ram_mask = info->save_mask;
		gen->num_eeprom = info->num_eeprom;
		gen->save_size = info->save_size;
		gen->eeprom_map = info->eeprom_map;
		info->eeprom_map = gen->header.info.eeprom_map = nullptr;
		if (gen->save_type == SAVE_EEPROM) {
			eeprom_init(&gen->eeprom, gen->save_storage, gen->save_size);
		}
		if (gen->save_type == SAVE_NOR_FLASH && info->nor) {
			gen->nor = *info->nor;
		}
	}
}

// Builds the 68000 on the finished map in info. Call it once per machine, after the last change to
// the map, since info no longer has one afterwards.
void gen_create_m68k(genesis_context *gen, rom_info *info, m68k_sync_fun sync, bool broken_tas, uint32_t flags)
{
	memmap_chunk *map = info->map;
	m68k_options *opts = (m68k_options *)calloc(1, sizeof(m68k_options));
	load_guard_add(m68k_options_release, opts);
	init_m68k_opts(opts, map, info->map_chunks, MCLKS_PER_68K, sync, int_ack);
	if (broken_tas) {
		opts->gen.flags |= M68K_OPT_BROKEN_READ_MODIFY;
	}
	gen->m68k = init_68k_context(opts, nullptr);
	// Now that the context holds the options, free_genesis reaches them through the machine.
	load_guard_forget(opts);
	gen->m68k->system = gen;
	if ((int32_t)flags < 0) {
		opts->address_log = fopen("address.log", "w");
	}
	// Rows with a pointer index are read through mem_pointers, so that banks can be switched while
	// running; each starts with the buffer its row names.
	for (uint32_t i = 0; i < info->map_chunks; i++) {
		if ((map[i].flags & MMAP_PTR_IDX) && map[i].ptr_index < M68K_MEM_POINTERS) {
			gen->m68k->mem_pointers[map[i].ptr_index] = map[i].buffer;
		}
	}
	// The map now belongs to the 68000's options. Clearing both copies keeps the release of the
	// rom_info from freeing it as well.
	info->map = gen->header.info.map = nullptr;
}

// Builds a disc machine up to the point where its 68000 is missing. The caller adds it with
// cdboot_create_m68k, using base rows with or without the 32X.
genesis_context *gen_cdboot_first_half(system_media *media, uint32_t flags, uint8_t force_region, rom_info *info)
{
	uint8_t const *sector = (uint8_t const *)media->buffer;
	uint8_t *replaced;
	*info = configure_rom_handing_back(get_rom_db(), media->buffer, media->size, nullptr, 0, base_map,
	                                   GEN_BASE_MAP_ROWS, &replaced);
	// The map and any save memory describe a cartridge, which a disc is not;
	// nor is a copy of the image the configuration made for a mapper (an SSF
	// header), which may hold that save memory.
	free_rom_save(info);
	// The configuration swapped in a copy of the image. The copy is freed and info goes back to
	// the medium's own buffer.
	if (replaced) {
		aligned_free(info->rom);
		info->rom = replaced;
	}
	info->mapper_type = MAPPER_NONE;
	free(info->map);
	info->map = nullptr;
	info->map_chunks = 0;
	// The byte must exist before it is read. This has to come before shared_init, which sets the
	// region from info; an unlisted value keeps the regions already found.
	if (sector && media->size > 0x20B) {
		switch (sector[0x20B]) {
		case 0x7A: info->regions = REGION_U; break;
		case 0xA1: info->regions = REGION_J; break;
		case 0x64: info->regions = REGION_E; break;
		default: break;
		}
	}
	// The common core comes first: from its first step the machine owns the
	// disc's description, so a load that ends in the Sega CD's allocation
	// (no BIOS) releases that too.
	genesis_context *gen = shared_init(flags, info, force_region);
	segacd_context *cd = alloc_configure_segacd(media, flags, force_region, info);
	gen->save_type = SAVE_NONE;
	gen->save_storage = nullptr;
	gen_own_segacd(gen, cd, flags);
	// The disc's image stays with the medium, so the machine has no cartridge for free_genesis to
	// release.
	gen->cart = nullptr;
	gen->lock_on = nullptr;
	setup_io_devices(config, info, gen->ports);
	gen->header.has_keyboard = io_has_keyboard(gen->ports);
	gen->reset_cycle = GEN_NO_CYCLE;
	gen_set_audio_config(gen);
	return gen;
}

// A disc boot's 68000: the Sega CD's disc-boot rows first, then the machine's
// base rows (whose first row is work RAM).
static void cdboot_create_m68k(genesis_context *gen, rom_info *info, memmap_chunk const *base,
                               uint32_t base_rows, uint32_t flags)
{
	uint32_t count;
	memmap_chunk const *rows = segacd_main_cpu_map(gen->segacd, 0, &count);
	uint32_t total = count + base_rows;
	memmap_chunk *map = (memmap_chunk *)calloc(total, sizeof(memmap_chunk));
	memcpy(map, rows, count * sizeof(memmap_chunk));
	memcpy(map + count, base, base_rows * sizeof(memmap_chunk));
	map[count].buffer = (uint8_t *)gen->work_ram;
	// Set in both copies, so that gen_create_m68k finds the map and an unfinished build can still
	// release it.
	info->map = gen->header.info.map = map;
	info->map_chunks = gen->header.info.map_chunks = total;
	gen_create_m68k(gen, info, sync_components, true, flags);
}

system_header *alloc_config_genesis_cdboot(system_media *media, uint32_t flags, uint8_t force_region)
{
	rom_info info;
	genesis_context *gen = gen_cdboot_first_half(media, flags, force_region, &info);
	cdboot_create_m68k(gen, &info, base_map, GEN_BASE_MAP_ROWS, flags);
	// Built as a plain Mega Drive and given its real type only once it is complete.
	gen->header.type = SYSTEM_SEGACD;
	return &gen->header;
}

// The 32X on a machine that boots a disc: the Sega CD's disc-boot rows come
// first, then the 32X's base rows. No cartridge means the SH-2s' ROM window
// has nothing behind it.
system_header *alloc_genesis_32x_cdboot(system_media *media, uint32_t flags, uint8_t force_region)
{
	rom_info info;
	genesis_context *gen = gen_cdboot_first_half(media, flags, force_region, &info);
	cdboot_create_m68k(gen, &info, base_map_32x, GEN_32X_MAP_ROWS, flags);
	// The last argument is 1 for a disc boot; alloc_genesis_32x passes 0 for a cartridge.
	s32x_context *s32x = alloc_32x(media, gen_is_pal(gen), 1);
	gen->s32x = s32x;
	gen->vdp->s32x_video = &s32x->video;
	s32x_get_cart_view = s32x_cart_view_of;
	gen->header.type = SYSTEM_32X_CD;
	return &gen->header;
}

// Non-null *replaced means that the configuration made its own copy of the ROM: info.rom is then
// that copy, and *replaced is the image that was passed in. Once a machine stands, call
// gen_cartridge_taken with the same pair.
rom_info gen_configure_cartridge(void *rom, uint32_t rom_size, void *lock_on, uint32_t lock_on_size,
                                 memmap_chunk const *base, int base_rows, uint8_t **replaced)
{
	rom_info info = configure_rom_handing_back(get_rom_db(), rom, rom_size, lock_on, lock_on_size, base, base_rows,
	                                           replaced);
	// The configuration's own copy belongs to no machine until one stands:
	// a failed load releases it with the rest.
	if (*replaced) {
		load_guard_add(aligned_free, info.rom);
	}
	return info;
}

// The machine now owns the copy in info->rom, so the guard lets go of it, and the image it
// replaced is freed.
void gen_cartridge_taken(rom_info const *info, uint8_t *replaced)
{
	if (replaced) {
		load_guard_forget(info->rom);
	}
	aligned_free(replaced);
}

system_header *alloc_config_genesis(void *rom, uint32_t rom_size, void *lock_on, uint32_t lock_on_size,
                                    uint32_t flags, uint8_t force_region)
{
	uint8_t *replaced;
	rom_info info = gen_configure_cartridge(rom, rom_size, lock_on, lock_on_size, base_map, GEN_BASE_MAP_ROWS,
	                                        &replaced);
	// Uses info's image and size and not the arguments, because the configuration may have
	// replaced the ROM.
	genesis_context *gen =
		shared_init_gen(info.rom, info.rom_size, lock_on, lock_on_size, flags, force_region, &info);
	gen_cartridge_taken(&info, replaced);
	return &gen->header;
}

// The 32X sits on a cartridge machine built on the 32X's base rows.
system_header *alloc_genesis_32x(system_media *media, uint32_t flags, uint8_t force_region)
{
	void *lock_on = media->chain ? media->chain->buffer : nullptr;
	uint32_t lock_on_size = media->chain ? media->chain->size : 0;
	rom_info info = configure_rom_32x(get_rom_db(), media->buffer, media->size, base_map_32x, GEN_32X_MAP_ROWS);
	genesis_context *gen =
		shared_init_gen(info.rom, info.rom_size, lock_on, lock_on_size, flags, force_region, &info);
	// The 32X gets a local description of the cartridge that points to the image the machine now
	// holds, with the size the configuration settled on, and the caller's medium is left
	// unchanged.
	system_media cart = *media;
	cart.buffer = gen->cart;
	cart.size = info.rom_size;
	s32x_context *s32x = alloc_32x(&cart, gen_is_pal(gen), 0);
	gen->s32x = s32x;
	gen->header.type = SYSTEM_32X;
	gen->vdp->s32x_video = &s32x->video;
	// Clears what gen_create_m68k filled in from the map, so rows with pointer indices 2 and 3
	// start with nothing behind them.
	gen->m68k->mem_pointers[2] = gen->m68k->mem_pointers[3] = nullptr;
	s32x_get_cart_view = s32x_cart_view_of;
	return &gen->header;
}
