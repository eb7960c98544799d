// The Mega Drive's save states (its own sections and their order, load
// fix-ups, slot, memory and event-log requests), its cartridge save file and
// its VGM log switches. Component: genesis_state.
#pragma once
#include <cstddef>
#include <cstdint>

struct genesis_context;
struct serialize_buffer;
struct deserialize_buffer;
struct system_header;

// Layouts of the machine's own sections (big-endian):
//   SECTION_BUS_ARBITER  u8 Z80 reset held, u8 Z80 bus requested, u16 z80_bank_reg,
//                        u32 refresh_last_sync, u32 refresh_counter (older writers stop
//                        after the bank register), then the 68000's schedule: u32
//                        sync_cycle, u32 target_cycle, u8 flags (bit 0: waiting in
//                        the STOP at its program counter, just after a sync). Older
//                        writers stop before the schedule: theirs was taken by a sync
//                        at the program counter, and the schedule is worked out again
//   SECTION_MAIN_RAM     u8 size in KiB (64), then that many KiB of work RAM words
//   SECTION_SOUND_RAM    u8 size in KiB (8), then that many KiB of Z80 RAM
//   SECTION_TMSS         u8 tmss_cart_enabled, u16 tmss_lock[0], u16 tmss_lock[1]
//   SECTION_PICO         u8 pico_page, then the speech chip (pico_pcm_serialize); Pico
//                        and Copera only. Older states have none: the page stays as it
//                        was and the speech chip goes on from the state's time
//   SECTION_COPERA       the YMZ263B (ymz263b_serialize), then the YMF262
//                        (ymf262_serialize); Copera only. Older Copera states have
//                        none: both chips go on from the state's time as they were
enum {
	GEN_STATE_RAM_KIB  = 64,
	GEN_STATE_ZRAM_KIB = 8,
	GEN_STATE_MEMORY_SLOT = 11,   // save_state_request 12: a state into memory
	GEN_STATE_EVENT_SLOT  = 12,   // save_state_request 13: the event-log form
};

// Writes the machine's sections in their order; `all` 0 writes the event-log
// form (VDP and sound only). `pc` is the 68000 program counter to store.
void genesis_serialize(genesis_context *gen, serialize_buffer *buf, uint32_t pc, uint8_t all);
// Reads every section of the reader into the machine and fixes it up. In
// report mode a section that ends early or a size out of range makes the
// result false (the caller restores the machine); the fix-ups run either way.
// A trusted buffer (the machine's own snapshot) that fails all the same
// leaves its 68000s halted, so that the machine can run on.
bool genesis_deserialize(deserialize_buffer *buf, genesis_context *gen);

// Serves the header's save_state_request at an instruction boundary whose
// address is `pc`; the scheduler calls it for the event log's request.
void gen_serve_save_state_request(genesis_context *gen, uint32_t pc);
// The event log's state is asked for: it is taken at the next sync at an
// instruction boundary, inside the run.
bool gen_event_state_requested(genesis_context const *gen);
// Serves any other save_state_request after the 68000 returned to the host,
// where a state is taken without changing the run (see gen_hold_for_state).
void gen_serve_save_request_between_frames(genesis_context *gen);
// Serves the header's load_state_request after the 68000 returned; true when
// a state was loaded (the caller then resumes the 68000).
bool gen_serve_load_state_request(genesis_context *gen);
// A start state: a native state file, else a GST file. Returns the program
// counter to start at; a file that is neither is fatal.
uint32_t gen_load_start_state(genesis_context *gen, char const *path);

// Fills the header slots of this component: serialize, deserialize,
// load_state, load_save, persist_save, start_vgm_log, stop_vgm_log.
void gen_state_install(genesis_context *gen);
