// The Mega Drive's save states, cartridge save file and VGM log switches:
// the sections it writes and their order, the readers of its own sections
// and the fix-ups after a load, the slot, memory and event-log requests, and
// the interface slots that reach them. Component: genesis_state.
#include "genesis/genesis_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "core/event_log.h"
#include "core/paths.h"
#include "core/saves.h"
#include "core/serialize.h"
#include "core/util.h"
#include "genesis/genesis.h"
#include "genesis/gst.h"
#include "genesis/romdb.h"
#include "genesis/sega_mapper.h"
#include "segacd/segacd.h"
#include "sound/pico_pcm.h"
#include "sound/psg.h"
#include "sound/render_audio.h"
#include "sound/vgm.h"
#include "sound/ym2612.h"
#include "sound/ymf262.h"
#include "sound/ymz263b.h"
#include "video/vdp.h"

enum : uint32_t {
	TMSS_LOAD_MARKER = 0xFF,       // tmss_cart_enabled while a load has not set it
	WORK_RAM_START   = 0xE00000,
	// Master clocks a state may wait for its 68000 to finish an instruction:
	// two PAL frames, more than a long DMA needs. A 68000 that never does
	// (halted, or in a run of exceptions) runs through them.
	SERIALIZE_CYCLE_LIMIT = 2 * 3420 * 313,
};

// A cartridge console with TMSS, also one whose cartridge booted with the
// Sega CD attached: its switch decides what the 68000 finds below 0x400000,
// so a state carries it. A disc boot has no remapped image to switch.
static bool gen_has_tmss(genesis_context const *gen)
{
	return (gen->version_reg & 1) && gen->tmss_buffer
	       && (gen->header.type == SYSTEM_GENESIS || gen->header.type == SYSTEM_SEGACD);
}

// The 32X keeps no state of its own: a state of the Mega Drive alone would
// restore only part of the machine, so a machine with the 32X attached gives
// and takes none (system_states_refused). The event log's form, which its
// viewers start from, is still served.
static bool gen_keeps_states(genesis_context const *gen)
{
	return !gen->s32x;
}

// ---- writing ------------------------------------------------------------------------

enum : uint8_t {
	SCHEDULE_STOPPED = 1,   // the 68000 waits in the STOP at its program counter
};

// The schedule is the 68000's as it stands: a state is taken where the run
// already is (gen_hold_for_state), and a load puts the same stops back.
static void bus_arbiter_serialize(genesis_context *gen, serialize_buffer *buf, uint32_t pc)
{
	m68k_context *m68k = gen->m68k;
	save_int8(buf, gen->z80 ? gen->z80->reset : 0);
	save_int8(buf, gen->z80 ? gen->z80->busreq : 0);
	save_int16(buf, gen->z80_bank_reg);
	save_int32(buf, gen->refresh_last_sync);
	save_int32(buf, gen->refresh_counter);
	save_int32(buf, m68k->sync_cycle);
	save_int32(buf, m68k->target_cycle);
	save_int8(buf, m68k_stopped_at(m68k) == pc ? SCHEDULE_STOPPED : 0);
}

// The VDP and sound chips: all a state without `all` holds, and the middle of
// a full one.
static void video_sound_serialize(genesis_context *gen, serialize_buffer *buf)
{
	start_section(buf, SECTION_VDP);
	vdp_serialize(gen->vdp, buf);
	end_section(buf);
	if (!gen_is_pico(gen)) {
		start_section(buf, SECTION_YM2612);
		ym_serialize(gen->ym, buf);
		end_section(buf);
	}
	start_section(buf, SECTION_PSG);
	psg_serialize(gen->psg, buf);
	end_section(buf);
}

void genesis_serialize(genesis_context *gen, serialize_buffer *buf, uint32_t pc, uint8_t all)
{
	bool genesis = gen->header.type == SYSTEM_GENESIS;
	if (!all) {
		video_sound_serialize(gen, buf);
		if (gen->segacd) {
			segacd_serialize(gen->segacd, buf, 0);
		}
		return;
	}
	start_section(buf, SECTION_68000);
	m68k_serialize(gen->m68k, pc, buf);
	end_section(buf);
	if (genesis) {
		start_section(buf, SECTION_Z80);
		z80_serialize(gen->z80, buf);
		end_section(buf);
	}
	video_sound_serialize(gen, buf);
	start_section(buf, SECTION_BUS_ARBITER);
	bus_arbiter_serialize(gen, buf, pc);
	end_section(buf);
	if (genesis) {
		for (int i = 0; i < 3; i++) {
			start_section(buf, SECTION_IO_1 + i);
			io_serialize(gen->ports + i, buf);
			end_section(buf);
		}
	}
	start_section(buf, SECTION_MAIN_RAM);
	save_int8(buf, GEN_STATE_RAM_KIB);
	save_buffer16(buf, gen->work_ram, GEN_WORK_RAM_WORDS);
	end_section(buf);
	if (genesis) {
		start_section(buf, SECTION_SOUND_RAM);
		save_int8(buf, GEN_STATE_ZRAM_KIB);
		save_buffer8(buf, gen->zram, GEN_ZRAM_SIZE);
		end_section(buf);
	}
	if (gen_has_tmss(gen)) {
		start_section(buf, SECTION_TMSS);
		save_int8(buf, gen->tmss_cart_enabled);
		save_int16(buf, gen->tmss_lock[0]);
		save_int16(buf, gen->tmss_lock[1]);
		end_section(buf);
	}
	if (gen_is_pico(gen)) {
		start_section(buf, SECTION_PICO);
		save_int8(buf, gen->pico_page);
		pico_pcm_serialize(gen->pico_adpcm, buf);
		end_section(buf);
	}
	if (gen->ymz263b) {
		start_section(buf, SECTION_COPERA);
		ymz263b_serialize(gen->ymz263b, buf);
		ymf262_serialize(gen->ymf262, buf);
		end_section(buf);
	}
	start_section(buf, SECTION_MAPPER);
	cart_serialize(gen, buf);
	end_section(buf);
	if (gen->segacd) {
		segacd_serialize(gen->segacd, buf, 1);
	}
	state_save_identity(buf, &gen->header);
}

// ---- section readers ----------------------------------------------------------------

// The 68000's schedule as the bus arbiter section carried it; applied by
// resume_schedule once every section is in.
static struct {
	bool     present;
	uint32_t sync_cycle, target_cycle;
	uint8_t  flags;
} loaded_schedule;

static void bus_arbiter_deserialize(deserialize_buffer *buf, void *vgen)
{
	genesis_context *gen = (genesis_context *)vgen;
	uint8_t reset = load_int8(buf);
	uint8_t busreq = load_int8(buf);
	uint16_t bank = load_int16(buf);
	if (buf->short_read) {
		return;
	}
	if (gen->z80) {
		gen->z80->reset = reset;
		gen->z80->busreq = busreq;
	}
	gen->z80_bank_reg = bank & 0x1FF;
	if (buf->size - buf->position >= 8) {
		gen->refresh_last_sync = load_int32(buf);
		gen->refresh_counter = load_int32(buf);
	} else {
		// Older writers stop here: refresh accounting starts again from now.
		gen->refresh_last_sync = gen->m68k->current_cycle;
		gen->refresh_counter = 0;
	}
	if (buf->size - buf->position >= 9) {
		loaded_schedule.sync_cycle = load_int32(buf);
		loaded_schedule.target_cycle = load_int32(buf);
		loaded_schedule.flags = load_int8(buf);
		loaded_schedule.present = !buf->short_read;
	}
}

static void ram_deserialize(deserialize_buffer *buf, void *vgen)
{
	genesis_context *gen = (genesis_context *)vgen;
	uint32_t kib = load_int8(buf);
	if (buf->short_read || (kib > GEN_STATE_RAM_KIB && state_size_refused(buf, "RAM size", kib * 1024))) {
		return;
	}
	load_buffer16(buf, gen->work_ram, kib * 512);
	m68k_invalidate_code_range(gen->m68k, WORK_RAM_START, 0x1000000);
}

static void zram_deserialize(deserialize_buffer *buf, void *vgen)
{
	genesis_context *gen = (genesis_context *)vgen;
	uint32_t kib = load_int8(buf);
	if (buf->short_read || (kib > GEN_STATE_ZRAM_KIB && state_size_refused(buf, "Z80 RAM size", kib * 1024))) {
		return;
	}
	load_buffer8(buf, gen->zram, kib * 1024);
	z80_invalidate_code_range(gen->z80, 0, 0x4000);
}

static void tmss_deserialize(deserialize_buffer *buf, void *vgen)
{
	genesis_context *gen = (genesis_context *)vgen;
	uint8_t enabled = load_int8(buf);
	uint16_t lock0 = load_int16(buf);
	uint16_t lock1 = load_int16(buf);
	if (buf->short_read) {
		return;
	}
	gen->tmss_cart_enabled = enabled ? 1 : 0;
	gen->tmss_lock[0] = lock0;
	gen->tmss_lock[1] = lock1;
}

// The page sensor shows 0, 1, 3, 7, 15, 31 or 63.
static bool pico_page_valid(uint8_t page)
{
	return page <= 63 && !(page & (page + 1));
}

static void pico_deserialize(deserialize_buffer *buf, void *vgen)
{
	genesis_context *gen = (genesis_context *)vgen;
	uint8_t page = load_int8(buf);
	if (buf->short_read || (!pico_page_valid(page) && state_value_refused(buf, "a Pico page sensor of", page))) {
		return;
	}
	pico_pcm_deserialize(buf, gen->pico_adpcm);
	if (!buf->short_read) {
		gen->pico_page = page;
	}
}

// Both chips or neither: each is read into a copy, applied together.
static void copera_deserialize(deserialize_buffer *buf, void *vgen)
{
	genesis_context *gen = (genesis_context *)vgen;
	ymz263b_context ymz = *gen->ymz263b;
	ymf262_context ymf = *gen->ymf262;
	ymz263b_deserialize(buf, &ymz);
	if (!buf->short_read) {
		ymf262_deserialize(buf, &ymf);
	}
	if (!buf->short_read) {
		*gen->ymz263b = ymz;
		*gen->ymf262 = ymf;
	}
}

static void io_1_deserialize(deserialize_buffer *buf, void *vgen)
{
	io_deserialize(buf, ((genesis_context *)vgen)->ports + 0);
}

static void io_2_deserialize(deserialize_buffer *buf, void *vgen)
{
	io_deserialize(buf, ((genesis_context *)vgen)->ports + 1);
}

static void io_ext_deserialize(deserialize_buffer *buf, void *vgen)
{
	io_deserialize(buf, ((genesis_context *)vgen)->ports + 2);
}

// ---- reading --------------------------------------------------------------------------

// The sub 68000 goes on where its state left it; one still waiting for its
// reset starts from the vectors instead, and has nothing to resume.
static bool resume_sub_cpu(segacd_context *cd, deserialize_buffer *buf)
{
	m68k_context *sub = cd->sub_m68k;
	if (cd->reset_pending) {
		sub->resume_pc = nullptr;
		return true;
	}
	uint32_t pc = sub->last_prefetch_address & 0xFFFFFF;
	if (m68k_state_refused(buf, sub, pc, "sub 68000")) {
		return false;
	}
	return segacd_resume_sub(cd, buf, pc);
}

// A state carries the 68000's next stops as the run had them, and they are
// put back as they were. An older state was taken by a sync at an
// instruction boundary, and the request that took it left the 68000 to stop
// at once (sync_cycle at the state's time): its next stop is worked out
// again as that sync did, so the machine syncs at the very points it would
// have, and DRAM refresh lands on the same instructions.
static void resume_schedule(genesis_context *gen)
{
	m68k_context *m68k = gen->m68k;
	gen->frame_end = vdp_cycles_to_frame_end(gen->vdp);
	if (loaded_schedule.present) {
		m68k->sync_cycle = loaded_schedule.sync_cycle;
		m68k->target_cycle = loaded_schedule.target_cycle;
		if (gen->reset_cycle < m68k->target_cycle) {
			m68k->target_cycle = gen->reset_cycle;
		}
		return;
	}
	m68k->sync_cycle = gen->frame_end;
	uint8_t returning = m68k->should_return;
	m68k->should_return = 0;
	adjust_int_cycle(m68k, gen->vdp);
	m68k->should_return = returning;
	if (gen->reset_cycle < m68k->target_cycle) {
		m68k->target_cycle = gen->reset_cycle;
	}
	m68k->sync_cycle = m68k->current_cycle;
}

bool genesis_deserialize(deserialize_buffer *buf, genesis_context *gen)
{
	bool genesis = gen->header.type == SYSTEM_GENESIS;
	register_section_handler(buf, m68k_deserialize, gen->m68k, SECTION_68000);
	register_section_handler(buf, vdp_deserialize, gen->vdp, SECTION_VDP);
	register_section_handler(buf, psg_deserialize, gen->psg, SECTION_PSG);
	register_section_handler(buf, bus_arbiter_deserialize, gen, SECTION_BUS_ARBITER);
	register_section_handler(buf, ram_deserialize, gen, SECTION_MAIN_RAM);
	register_section_handler(buf, cart_deserialize, gen, SECTION_MAPPER);
	if (genesis) {
		register_section_handler(buf, z80_deserialize, gen->z80, SECTION_Z80);
		register_section_handler(buf, io_1_deserialize, gen, SECTION_IO_1);
		register_section_handler(buf, io_2_deserialize, gen, SECTION_IO_2);
		register_section_handler(buf, io_ext_deserialize, gen, SECTION_IO_EXT);
		register_section_handler(buf, zram_deserialize, gen, SECTION_SOUND_RAM);
	}
	if (genesis || gen_has_tmss(gen)) {
		register_section_handler(buf, tmss_deserialize, gen, SECTION_TMSS);
	}
	if (!gen_is_pico(gen)) {
		register_section_handler(buf, ym_deserialize, gen->ym, SECTION_YM2612);
	} else {
		register_section_handler(buf, pico_deserialize, gen, SECTION_PICO);
	}
	if (gen->ymz263b) {
		register_section_handler(buf, copera_deserialize, gen, SECTION_COPERA);
	}
	if (gen->segacd) {
		segacd_register_section_handlers(gen->segacd, buf);
	}

	// The sections are read with the cartridge's pointers in place, so the
	// mapper section banks the cartridge's windows and not the TMSS image's;
	// the TMSS switch is applied once at the end. The marker shows whether
	// the state carried a TMSS section, and is never left behind.
	bool tmss = gen_has_tmss(gen);
	uint8_t old_tmss = gen->tmss_cart_enabled;
	if (tmss && !old_tmss) {
		tmss_swap_pointers(gen);
	}
	uint8_t old_test_bit = gen->vdp->test_regs[1] & 1;
	gen->tmss_cart_enabled = TMSS_LOAD_MARKER;

	// A Pico state without its section (an older one) leaves the speech
	// chip where it was, a Copera state without its own the YMZ263B and
	// YMF262; the markers tell.
	uint32_t old_adpcm_cycle = 0;
	if (gen_is_pico(gen)) {
		old_adpcm_cycle = gen->pico_adpcm->current_cycle;
		gen->pico_adpcm->current_cycle = GEN_NO_CYCLE;
	}
	uint32_t old_ymz_cycle = 0;
	if (gen->ymz263b) {
		old_ymz_cycle = gen->ymz263b->current_cycle;
		gen->ymz263b->current_cycle = GEN_NO_CYCLE;
	}

	loaded_schedule.present = false;
	bool ok = true;
	while (ok && buf->position < buf->size) {
		ok = load_section(buf);
	}
	uint32_t cpu = gen->m68k->current_cycle;
	bool adpcm_loaded = gen_is_pico(gen) && gen->pico_adpcm->current_cycle != GEN_NO_CYCLE;
	if (gen_is_pico(gen) && !adpcm_loaded) {
		gen->pico_adpcm->current_cycle = old_adpcm_cycle;
	}
	bool copera_loaded = gen->ymz263b && gen->ymz263b->current_cycle != GEN_NO_CYCLE;
	if (gen->ymz263b && !copera_loaded) {
		gen->ymz263b->current_cycle = old_ymz_cycle;
	}
	ok = ok && !state_cycles_refused(buf, "VDP", cpu, gen->vdp->cycles)
	     // Only a Mega Drive state carries the Z80; the add-ons' leave it as it was.
	     && !(genesis && gen->z80 && state_cycles_refused(buf, "Z80", cpu, gen->z80->current_cycle))
	     && !state_cycles_refused(buf, "PSG", cpu, gen->psg->current_cycle)
	     && !(gen->ym && state_cycles_refused(buf, "YM2612", cpu, gen->ym->current_cycle))
	     && !(adpcm_loaded && state_cycles_refused(buf, "speech chip", cpu, gen->pico_adpcm->current_cycle))
	     && !(copera_loaded && state_cycles_refused(buf, "YMZ263B", cpu, gen->ymz263b->current_cycle))
	     && !(copera_loaded && state_cycles_refused(buf, "YMF262", cpu, gen->ymf262->current_cycle));
	// The schedule's stops are where the 68000 next syncs: one far off would
	// leave the machine without a sync (and the host without a frame) for
	// that long.
	ok = ok
	     && !(loaded_schedule.present
	          && (state_cycles_refused(buf, "68000's next sync", cpu, loaded_schedule.sync_cycle)
	              || state_cycles_refused(buf, "68000's cycle target", cpu, loaded_schedule.target_cycle)));
	ok = ok && !buf->short_read;
	if (ok && gen_is_pico(gen)) {
		// An older Pico state does not carry the speech chip, nor an older
		// Copera state its sound chips: they go on from the state's time,
		// not from where they were, which could be minutes of catching up away.
		if (!adpcm_loaded) {
			gen->pico_adpcm->current_cycle = cpu;
		}
		if (gen->ymz263b && !copera_loaded) {
			gen->ymz263b->current_cycle = cpu;
			gen->ymf262->current_cycle = cpu;
		}
	}

	if (tmss) {
		if (gen->tmss_cart_enabled == TMSS_LOAD_MARKER) {
			gen->tmss_lock[0] = 0x5345;   // "SE"
			gen->tmss_lock[1] = 0x4741;   // "GA"
			gen->tmss_cart_enabled = 1;
		}
		if (!gen->tmss_cart_enabled) {
			tmss_swap_pointers(gen);
		}
		gen->vdp_unlocked = gen->tmss_lock[0] == 0x5345 && gen->tmss_lock[1] == 0x4741;
	} else if (gen->tmss_cart_enabled == TMSS_LOAD_MARKER) {
		gen->tmss_cart_enabled = old_tmss;
	}

	gen_update_z80_bank_pointer(gen);
	resume_schedule(gen);
	// A 68000 that could not go on from the state (it would halt, or run
	// into I/O space) is refused before any code is looked up for it.
	uint32_t pc = gen->m68k->last_prefetch_address & 0xFFFFFF;
	bool stopped = loaded_schedule.present && (loaded_schedule.flags & SCHEDULE_STOPPED);
	if (!ok || m68k_state_refused(buf, gen->m68k, pc, "68000")) {
		ok = false;
	} else if (stopped) {
		m68k_resume_stopped(gen->m68k, pc);
	} else {
		gen->m68k->resume_pc = get_native_address_trans(gen->m68k, pc);
		gen->m68k->stack_storage_count = 0;
		gen->m68k->boundary_address = pc;
	}
	if (ok && gen->segacd) {
		ok = resume_sub_cpu(gen->segacd, buf);
	}
	if (!ok && buf->trusted) {
		// The machine's own snapshot refused (a fault of this build): its
		// 68000s have no place left to go on from, so they halt and the rest
		// of the machine runs on, until a reset or a good state frees them.
		warning("The 68000 could not be put back: it halts until the console is reset or a state is loaded\n");
		m68k_halt(gen->m68k);
		if (gen->segacd) {
			m68k_halt(gen->segacd->sub_m68k);
		}
	}
	free_section_handlers(buf);
	if ((gen->vdp->test_regs[1] & 1) != old_test_bit) {
		gen_update_test_clocks(gen);
	}
	return ok;
}

static bool apply_state(void *machine, deserialize_buffer *buf)
{
	return genesis_deserialize(buf, (genesis_context *)machine);
}

static bool load_into_running(genesis_context *gen, uint8_t *data, size_t size);

// A native state file loaded into the running machine: a damaged one leaves
// the machine as it was. `slot`: the file is a slot's (load_from_slot_file),
// not one the user named.
static bool load_native_file(genesis_context *gen, char const *path, bool slot)
{
	deserialize_buffer buf;
	if (!(slot ? load_from_slot_file(&buf, path) : load_from_file(&buf, path))) {
		return false;
	}
	bool ok = load_into_running(gen, buf.data, buf.size);
	free(buf.data);
	return ok;
}

// ---- requests --------------------------------------------------------------------------

static serialize_buffer state_all(genesis_context *gen, uint32_t pc)
{
	serialize_buffer buf;
	init_serialize(&buf);
	genesis_serialize(gen, &buf, pc, 1);
	return buf;
}

static uint32_t vector_long(m68k_context *m68k, uint32_t address)
{
	cpu_options const *opts = &m68k->options->gen;
	return (uint32_t)read_word(address, m68k->mem_pointers, opts, m68k) << 16
	       | read_word(address + 2, m68k->mem_pointers, opts, m68k);
}

// The machine as it stands with its 68000 as a reset leaves it: supervisor
// mode with every interrupt masked, the stack pointer and program counter
// from the vectors. It is the snapshot of a machine whose 68000 reaches no
// instruction boundary (halted, stopped with every interrupt masked, caught
// in a run of exceptions): such a 68000 has no place a state can hold, and
// without a snapshot not even a good state could be loaded to free it. The
// running 68000 is left as it is.
static serialize_buffer state_at_reset(genesis_context *gen)
{
	m68k_context *m68k = gen->m68k;
	uint8_t  status = m68k->status, pending = m68k->int_pending, trace = m68k->trace_pending;
	uint32_t a7 = m68k->aregs[7], other = m68k->aregs[8];
	if (!(m68k->status & 0x20)) {
		m68k->aregs[8] = m68k->aregs[7];
	}
	m68k->status = 0x27;
	m68k->aregs[7] = vector_long(m68k, 0);
	m68k->int_pending = M68K_INT_NONE;
	m68k->trace_pending = 0;
	serialize_buffer buf = state_all(gen, vector_long(m68k, 4));
	m68k->status = status;
	m68k->aregs[7] = a7;
	m68k->aregs[8] = other;
	m68k->int_pending = pending;
	m68k->trace_pending = trace;
	return buf;
}

static void warn_if_reset(genesis_context *gen)
{
	if (gen->snapshot_at_reset) {
		warning("The 68000 had reached no instruction boundary to go back to: it restarts from its reset vector\n");
	}
}

// Taking a state changes nothing in the run. A state holds the 68000
// between two instructions, or waiting in a STOP just after one of its
// syncs. A 68000 that returned to the host inside an instruction finishes
// it and stops before the next one checks its clock: its syncs fall where
// they would have, none is added, and its next stops are kept as the run
// had them (the state carries them). The other parts are held where they
// stand: each carries its own clock, and none is run to the 68000's. The
// Z80 core stops only between instructions (its passes end on instruction
// boundaries), so there is no half-done Z80 instruction to run ahead to.
// False when the 68000 reaches no such place (halted, or in a run of
// exceptions).
static bool gen_hold_for_state(genesis_context *gen, uint32_t *pc)
{
	m68k_context *m68k = gen->m68k;
	uint32_t stop = m68k_stopped_at(m68k);
	if (stop != M68K_NOT_STOPPED) {
		*pc = stop;
		return true;
	}
	gen->held_target = m68k->target_cycle;
	m68k->to_boundary = 1;
	// The wait counts cycles, not passes; a rebase moves the clock back, and
	// such a pass counts as one cycle.
	uint64_t waited = 0;
	while (m68k->resume_pc && m68k->stack_storage_count && !gen->reset_requested
	       && waited < SERIALIZE_CYCLE_LIMIT && m68k_stopped_at(m68k) == M68K_NOT_STOPPED) {
		uint32_t before = m68k->current_cycle;
		m68k->target_cycle = before;
		resume_68k(m68k);
		waited += m68k->current_cycle > before ? m68k->current_cycle - before : 1;
	}
	m68k->to_boundary = 0;
	m68k->target_cycle = gen->held_target;
	stop = m68k_stopped_at(m68k);
	if (stop != M68K_NOT_STOPPED) {
		*pc = stop;
		return true;
	}
	if (!m68k->resume_pc || m68k->stack_storage_count) {
		return false;
	}
	*pc = m68k->boundary_address;
	return true;
}

bool gen_event_state_requested(genesis_context const *gen)
{
	return gen->header.save_state_request == GEN_STATE_EVENT_SLOT + 1;
}

void gen_serve_save_request_between_frames(genesis_context *gen)
{
	if (!gen_keeps_states(gen)) {
		gen->header.save_state_request = 0;
		system_states_refused(&gen->header);
		return;
	}
	uint32_t pc = 0;
	if (!gen->m68k->resume_pc || !gen_hold_for_state(gen, &pc)) {
		gen->header.save_state_request = 0;
		warning("Failed to save state: the 68000 reached no instruction boundary\n");
		return;
	}
	gen_serve_save_state_request(gen, pc);
}

void gen_serve_save_state_request(genesis_context *gen, uint32_t pc)
{
	uint8_t request = gen->header.save_state_request;
	gen->header.save_state_request = 0;
	if (!request) {
		return;
	}
	uint32_t slot = request - 1u;
	if (slot == GEN_STATE_MEMORY_SLOT) {
		serialize_buffer buf = state_all(gen, pc);
		free(gen->serialized_state);
		gen->serialized_state = buf.data;
		gen->serialized_size = buf.size;
		return;
	}
	if (slot == GEN_STATE_EVENT_SLOT) {
		serialize_buffer buf;
		init_serialize(&buf);
		genesis_serialize(gen, &buf, pc, 0);
		event_state(gen->m68k->current_cycle, &buf);
		free(buf.data);
		debug_message("Saved state to %s\n", "the event log");
		return;
	}
	if (!gen_keeps_states(gen)) {
		system_states_refused(&gen->header);
		return;
	}
	if (slot > GEN_STATE_MEMORY_SLOT) {
		// Not a slot: there is nowhere to write such a state.
		warning("Save state request %d has no slot; nothing was saved\n", request);
		return;
	}
	char *path = get_slot_name(&gen->header, slot, use_native_states ? "state" : "gst");
	if (!path) {
		warning("Failed to save state: there is no save directory\n");
		return;
	}
	bool ok = false;
	char *why = nullptr;
	int err = saves_make_folder_of(path);
	if (!err && use_native_states) {
		serialize_buffer buf = state_all(gen, pc);
		ok = save_to_file(&buf, path, &why);
		free(buf.data);
	} else if (!err) {
		ok = save_gst(gen, path, pc, &why);
	}
	if (ok) {
		debug_message("Saved state to %s\n", path);
	} else if (err || why) {
		warning("Failed to save state to %s: %s\n", path, err ? strerror(err) : why);
	} else {
		warning("Failed to save state to %s\n", path);
	}
	free(why);
	free(path);
}

// The file that holds slot `slot`'s state: the native one, else a GST file of
// the same name (*native tells which); null when there is none, or when what
// is there cannot be a state (a FIFO, a folder, a device, an empty or too
// large file), said in one message. A native file there is the slot's state
// whatever it holds: no GST file is looked for behind one that is refused.
static char *slot_file(genesis_context *gen, uint32_t slot, bool *native)
{
	char *path = get_slot_name(&gen->header, slot, "state");
	if (!path) {
		warning("Save state not loaded: there is no save directory\n");
		return nullptr;
	}
	state_file_check found = state_file_check_path(path);
	*native = found != STATE_FILE_MISSING;
	if (found == STATE_FILE_READY) {
		return path;
	}
	char *gst = found == STATE_FILE_MISSING ? get_slot_name(&gen->header, slot, "gst") : nullptr;
	found = gst ? state_file_check_path(gst) : STATE_FILE_REFUSED;
	if (found == STATE_FILE_MISSING) {
		log_flush_repeats();
		warning("Save state not loaded: there is no state file %s or %s\n", path, gst);
	}
	free(path);
	if (found != STATE_FILE_READY) {
		free(gst);
		return nullptr;
	}
	return gst;
}

// A GST file is read part by part straight into the machine, so one that
// fails partway (cut short, odd PC) would leave the parts before the damage
// loaded: like a damaged native state, it is undone from a snapshot taken
// first, and the machine goes on as it was.
static uint32_t load_gst_into_running(genesis_context *gen, char const *path)
{
	size_t file_size = 0;
	int fd = state_file_open_slot(path, &file_size);
	if (fd < 0) {
		if (errno == ENOENT) {
			log_flush_repeats();
			warning("Save state not loaded: there is no state file %s\n", path);
		}
		return 0;
	}
	FILE *file = fdopen(fd, "rb");
	if (!file) {
		int err = errno;
		close(fd);
		warning("Save state not loaded from %s: %s\n", path, strerror(err));
		return 0;
	}
	render_audio_mark sound;   // as load_state_into_running keeps it
	render_audio_mark_now(&sound);
	size_t size = 0;
	gen->snapshot_anywhere = 1;
	uint8_t *snapshot = gen->header.serialize(&gen->header, &size);
	gen->snapshot_anywhere = 0;
	if (!snapshot) {
		fclose(file);
		warning("Save state not loaded: the machine could not be snapshotted\n");
		return 0;
	}
	uint32_t pc = load_gst_from(gen, file, path);
	fclose(file);
	if (!pc) {
		deserialize_buffer buf;
		init_deserialize(&buf, snapshot, size);
		buf.report_shortage = 1;
		buf.trusted = 1;   // the machine was running so: nothing refuses the way back
		if (!genesis_deserialize(&buf, gen) || buf.short_read) {
			// Said, and the machine left able to run, by genesis_deserialize.
			warning("Save state not loaded: %s is truncated or damaged, and the machine could not be put back "
			        "as it was\n", path);
		} else {
			warning("Save state not loaded: %s is truncated or damaged; the machine goes on as it was\n", path);
			warn_if_reset(gen);
		}
	} else {
		render_audio_rewind(&sound);
	}
	free(snapshot);
	return pc;
}

// Loads slot `slot` into the machine (the 68000 has run): a native state,
// else a GST file of the same name.
static bool load_slot(genesis_context *gen, uint32_t slot)
{
	bool native = false;
	char *path = slot_file(gen, slot, &native);
	if (!path) {
		return false;
	}
	bool ok = native ? load_native_file(gen, path, true) : load_gst_into_running(gen, path) != 0;
	if (ok) {
		debug_message("Loaded state from %s\n", path);
	}
	free(path);
	return ok;
}

bool gen_serve_load_state_request(genesis_context *gen)
{
	uint8_t request = gen->header.load_state_request;
	gen->header.load_state_request = 0;
	if (request && !gen_keeps_states(gen)) {
		system_states_refused(&gen->header);
		return false;
	}
	return request && load_slot(gen, request - 1u);
}

uint32_t gen_load_start_state(genesis_context *gen, char const *path)
{
	uint32_t pc = 0;
	if (!gen_keeps_states(gen)) {
		system_states_refused(&gen->header);
	} else if (!state_file_has_head(path)) {
		pc = load_gst(gen, path);
	} else if (load_native_file(gen, path, false)) {
		pc = gen->m68k->last_prefetch_address & 0xFFFFFF;
	}
	if (!pc) {
		fatal_error("Failed to load save state %s\n", path);
	}
	printf("Loaded %s\n", path);
	return pc;
}

// ---- interface slots --------------------------------------------------------------------

static uint8_t load_state(system_header *sys, uint8_t slot)
{
	genesis_context *gen = (genesis_context *)sys;
	if (!gen_keeps_states(gen)) {
		system_states_refused(sys);
		return 0;
	}
	if (gen->m68k->resume_pc) {
		return load_slot(gen, slot);
	}
	// Served at the 68000's next instruction boundary; what cannot be loaded
	// is refused now.
	bool native = false;
	char *path = slot_file(gen, slot, &native);
	if (!path) {
		return 0;
	}
	free(path);
	gen->header.load_state_request = slot + 1;
	gen->m68k->should_return = 1;
	return 1;
}

static uint8_t *serialize(system_header *sys, size_t *size)
{
	genesis_context *gen = (genesis_context *)sys;
	m68k_context *m68k = gen->m68k;
	gen->snapshot_at_reset = 0;
	if (!gen_keeps_states(gen)) {
		system_states_refused(sys);
		*size = 0;
		return nullptr;
	}
	if (!m68k->resume_pc) {
		serialize_buffer buf = state_all(gen, vector_long(m68k, 4));
		*size = buf.size;
		return buf.data;
	}
	uint32_t pc = 0;
	uint8_t *state = nullptr;
	*size = 0;
	if (gen_hold_for_state(gen, &pc)) {
		serialize_buffer buf = state_all(gen, pc);
		state = buf.data;
		*size = buf.size;
	}
	if (!state && gen->snapshot_anywhere) {
		serialize_buffer buf = state_at_reset(gen);
		gen->snapshot_at_reset = 1;
		state = buf.data;
		*size = buf.size;
	}
	return state;
}

// A state loaded into the running machine, which is snapshotted first so
// that a state that fails leaves it as it was. A machine whose 68000 reaches
// no instruction boundary is snapshotted with its 68000 reset: a damaged
// state could leave it so, and its own good state must still load.
static bool load_into_running(genesis_context *gen, uint8_t *data, size_t size)
{
	gen->snapshot_anywhere = 1;
	bool ok = load_state_into_running(&gen->header, gen, apply_state, data, size);
	gen->snapshot_anywhere = 0;
	if (!ok) {
		warn_if_reset(gen);
	}
	gen->snapshot_at_reset = 0;
	return ok;
}

static void deserialize(system_header *sys, uint8_t *data, size_t size)
{
	genesis_context *gen = (genesis_context *)sys;
	if (!gen_keeps_states(gen)) {
		system_states_refused(sys);
		return;
	}
	load_into_running(gen, data, size);
}

// The trainer's storage is its 13-byte clock header and pages: the whole of
// it goes to the file, so that the last page survives. Files written before
// (save_size bytes) still load; the tail then keeps its start value.
static uint32_t save_file_size(genesis_context const *gen)
{
	return gen->save_type == SAVE_HEARTBEAT_TRAINER ? gen->save_size + 13 : gen->save_size;
}

// ---- save files -------------------------------------------------------------------------------
// Each kind of save memory has a file of its own in the game's folder: two
// images that share a base name share the folder, and a game must never read
// a file of another kind (an EEPROM game would take the first 256 bytes of a
// save RAM file and write them back cut; a flash image would take a save RAM
// file over its program).

static char const *cart_save_file(genesis_context const *gen)
{
	static struct {
		uint8_t     save_type;
		char const *file;
	} const files[] = {
		{SAVE_EEPROM,            "eeprom.sav"},
		{SAVE_NOR_FLASH,         "flash.sav"},
		{SAVE_HEARTBEAT_TRAINER, "trainer.sav"},
	};
	// The XBAND modem's battery RAM works as save RAM but is the modem's own.
	if (gen->mapper_type == MAPPER_XBAND) {
		return "xband.sav";
	}
	for (auto const &f : files) {
		if (f.save_type == gen->save_type) {
			return f.file;
		}
	}
	return "save-ram.sav";
}

static char *save_path(genesis_context const *gen, char const *file)
{
	return gen->header.save_dir ? path_append(gen->header.save_dir, file) : nullptr;
}

// ---- Sega CD backup RAM files -----------------------------------------------------------------

enum : uint32_t {
	BRAM_CART_MAX = 0x100000,
};

static void load_internal_bram(genesis_context *gen)
{
	segacd_context *cd = gen->segacd;
	char *path = save_path(gen, "internal.bram");
	save_file_data f = {};
	if (path) {
		f = saves_read(path, "internal BRAM", SCD_BRAM_SIZE);
	}
	// An empty file holds no backup RAM: formatted, as when there is no file
	// (or one that cannot be read, which is then never written over). One of
	// another size is no backup RAM of this machine and would be cut: kept
	// aside.
	if (f.result == SAVE_READ_OK && f.file_size && f.file_size != SCD_BRAM_SIZE) {
		saves_set_aside_wrong_size(path, "internal BRAM", f.file_size, SCD_BRAM_SIZE);
		segacd_format_bram(cd->bram, SCD_BRAM_SIZE);
	} else if (f.result == SAVE_READ_OK && f.size) {
		memcpy(cd->bram, f.data, f.size);
		printf("Loaded internal BRAM from %s\n", path);
	} else {
		segacd_format_bram(cd->bram, SCD_BRAM_SIZE);
	}
	free(f.data);
	free(path);
}

static void load_cart_bram(genesis_context *gen)
{
	segacd_context *cd = gen->segacd;
	if (!cd->bram_cart) {
		return;
	}
	char *path = save_path(gen, "cart.bram");
	save_file_data f = {};
	if (path) {
		f = saves_read(path, "BRAM cart", BRAM_CART_MAX);
	}
	// The cartridge takes the file's size, up to the largest one made; a
	// larger file would be cut: kept aside.
	if (f.result == SAVE_READ_OK && f.file_size > BRAM_CART_MAX) {
		saves_set_aside_wrong_size(path, "BRAM cart", f.file_size, BRAM_CART_MAX);
	}
	if (f.result != SAVE_READ_OK || !f.file_size || f.file_size > BRAM_CART_MAX) {
		segacd_format_bram(cd->bram_cart, 8192u << cd->bram_cart_id);
		free(f.data);
		free(path);
		return;
	}
	uint32_t size = nearest_pow2(f.file_size > BRAM_CART_MAX ? BRAM_CART_MAX : (uint32_t)f.file_size);
	if (size != (8192u << cd->bram_cart_id)) {
		uint8_t id = 0;
		while ((8192u << id) < size) {
			id++;
		}
		if ((8192u << id) > (8192u << cd->bram_cart_id)) {
			// The old buffer is too small for the file: replace it, and let it go.
			free(cd->bram_cart);
			cd->bram_cart = (uint8_t *)calloc(1, 8192u << id);
		}
		cd->bram_cart_id = id;
	}
	size_t n = f.size < (8192u << cd->bram_cart_id) ? f.size : (8192u << cd->bram_cart_id);
	if (n) {
		memcpy(cd->bram_cart, f.data, n);
		printf("Loaded BRAM cart from %s\n", path);
	}
	free(f.data);
	free(path);
}

static void persist_bram_file(genesis_context *gen, char const *name, uint8_t const *data, uint32_t size,
                              char const *what)
{
	char *path = save_path(gen, name);
	if (path) {
		saves_put(path, what, data, size);
	}
	free(path);
}

static void persist_brams(genesis_context *gen)
{
	segacd_context *cd = gen->segacd;
	persist_bram_file(gen, "internal.bram", cd->bram, SCD_BRAM_SIZE, "internal BRAM");
	if (cd->bram_cart && cd->bram_cart_id <= 7) {
		persist_bram_file(gen, "cart.bram", cd->bram_cart, 8192u << cd->bram_cart_id, "BRAM cart");
	}
}

// ---- the cartridge's save file ----------------------------------------------------------------

static void load_cart_save(genesis_context *gen)
{
	if (gen->save_type == SAVE_NONE || !gen->save_storage) {
		return;
	}
	char *path = save_path(gen, cart_save_file(gen));
	if (!path) {
		return;
	}
	char const *type = save_type_name(gen->save_type);
	uint32_t    size = save_file_size(gen);
	save_file_data f = saves_read(path, type, size);
	// A file of another size is not this game's: loaded, it would be cut to
	// this game's size at the first write (another game of the same base
	// name would lose its save), and on a flash cartridge it would put
	// foreign bytes over the program. It is kept under a name that says why,
	// and the game starts without it. A trainer file of the pages alone is
	// an earlier build's and loads.
	bool foreign = f.result == SAVE_READ_OK && f.file_size && f.file_size != size &&
	               !(gen->save_type == SAVE_HEARTBEAT_TRAINER && f.file_size == gen->save_size);
	if (foreign) {
		saves_set_aside_wrong_size(path, type, f.file_size, size);
	} else if (f.result == SAVE_READ_OK && f.size) {
		memcpy(gen->save_storage, f.data, f.size);
		if (gen->save_type == SAVE_SRAM_BOTH) {
			byteswap_rom(gen->save_size & ~1u, (uint16_t *)gen->save_storage);
		}
		printf("Loaded %s from %s\n", type, path);
	}
	free(f.data);
	free(path);
}

static void load_save(system_header *sys)
{
	genesis_context *gen = (genesis_context *)sys;
	load_cart_save(gen);
	if (gen->segacd) {
		load_internal_bram(gen);
		load_cart_bram(gen);
	}
}

// The file is handed over from a buffer of its own when it differs from the
// machine's memory, which is never touched: 16-bit save RAM goes out as
// big-endian words, and a NOR page still programming goes out as it will be
// once committed.
static void persist_save(system_header *sys)
{
	genesis_context *gen = (genesis_context *)sys;
	if (gen->segacd) {
		persist_brams(gen);
	}
	if (gen->save_type == SAVE_NONE || !gen->save_storage) {
		return;
	}
	char *path = save_path(gen, cart_save_file(gen));
	if (!path) {
		return;
	}
	char const    *type  = save_type_name(gen->save_type);
	uint32_t       size  = save_file_size(gen);
	uint8_t const *bytes = gen->save_storage;
	uint32_t       page_at = 0;
	uint8_t const *page  = gen->save_type == SAVE_NOR_FLASH ? nor_pending_page(&gen->nor, &page_at) : nullptr;
	uint8_t       *built = nullptr;
	if (gen->save_type == SAVE_SRAM_BOTH || (page && page_at < size)) {
		built = (uint8_t *)malloc(size ? size : 1);
		if (!built) {
			warning("Failed to write %s file %s: out of memory\n", type, path);
			free(path);
			return;
		}
		memcpy(built, gen->save_storage, size);
		if (gen->save_type == SAVE_SRAM_BOTH) {
			byteswap_rom(gen->save_size & ~1u, (uint16_t *)built);
		}
		if (page && page_at < size) {
			uint32_t n = size - page_at < gen->nor.page_size ? size - page_at : gen->nor.page_size;
			memcpy(built + page_at, page, n);
		}
		bytes = built;
	}
	saves_put(path, type, bytes, size);
	free(built);
	free(path);
}

static void start_vgm_log(system_header *sys, char *path)
{
	genesis_context *gen = (genesis_context *)sys;
	uint32_t cycle = gen->m68k->current_cycle;
	vgm_writer *vgm = vgm_write_open(path, gen_is_pal(gen) ? 50 : 60, gen->master_clock, cycle);
	if (!vgm) {
		printf("Failed to start logging to %s\n", path);
		return;
	}
	printf("Started logging VGM to %s\n", path);
	sync_sound(gen, cycle);
	if (gen->ym) {
		ym_vgm_log(gen->ym, gen->master_clock, vgm);
	} else if (gen->ymf262) {
		ymf262_vgm_log(gen->ymf262, gen->master_clock, vgm);
	}
	psg_vgm_log(gen->psg, gen->master_clock, vgm);
	gen->header.vgm_logging = 1;
}

static void stop_vgm_log(system_header *sys)
{
	genesis_context *gen = (genesis_context *)sys;
	puts("Stopped VGM log");
	vgm_writer *vgm = gen->psg->vgm;
	if (gen->ym && gen->ym->vgm) {
		vgm = gen->ym->vgm;
		gen->ym->vgm = nullptr;
	}
	if (gen->ymf262 && gen->ymf262->vgm) {
		vgm = gen->ymf262->vgm;
		gen->ymf262->vgm = nullptr;
	}
	gen->psg->vgm = nullptr;
	if (vgm) {
		vgm_close(vgm);
	}
	gen->header.vgm_logging = 0;
}

void gen_state_install(genesis_context *gen)
{
	gen->header.serialize = serialize;
	gen->header.deserialize = deserialize;
	gen->header.load_state = load_state;
	gen->header.load_save = load_save;
	gen->header.persist_save = persist_save;
	gen->header.start_vgm_log = start_vgm_log;
	gen->header.stop_vgm_log = stop_vgm_log;
}
