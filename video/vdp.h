// The video display processor: the vdp_context record shared by the Mega Drive,
// Game Gear, Master System and TMS9918A VDP types, its ports, FIFO, DMA, run loop,
// interrupts and counters, and the line-schedule steps the renderers share. Component: vdp.
#pragma once
#include <cstdint>

// The VDP reaches the rest of the system through plain functions only: the host
// hooks of core/render.h, the machine record of core/system.h, and what other
// components define for it, declared in video/vdp_services.h.
struct system_header;
struct s32x_video;

// ---- types, states and flags -------------------------------------------------

enum {
	VDP_GENESIS   = 0,   // Mode 5 (and Mode 4); registers 11-23; KDEBUG registers 29-31
	VDP_GAMEGEAR  = 1,   // 12-bit CRAM written as byte pairs; TMS colours from CRAM 16-31
	VDP_SMS2      = 2,   // Mode 4 and TMS9918A modes, registers 0-10
	VDP_SMS1      = 3,   // as VDP_SMS2 with the sprite-zoom quirk
	VDP_TMS9918A  = 4,   // TMS9918A modes only, TMS palette
};

enum {
	VDP_STATE_INACTIVE  = 0,   // blank lines (vertical blank, borders)
	VDP_STATE_PREPARING = 1,   // line 0x1FF, the line before the first active line
	VDP_STATE_ACTIVE    = 2,
};

// vdp_context.flags
enum {
	FLAG_SPRITE_OVERFLOW = 0x01,
	FLAG_CAN_MASK        = 0x02,   // a sprite with x != 0 was drawn since the last x = 0 entry
	FLAG_MASKED          = 0x04,   // sprite masking in effect
	FLAG_WINDOW          = 0x08,   // the window is being fetched
	FLAG_PENDING         = 0x10,   // first control word latched
	FLAG_READ_FETCHED    = 0x20,   // prefetch holds a read result, or a copy step's byte
	FLAG_DMA_RUN         = 0x40,
	FLAG_WINDOW_EDGE     = 0x80,
};

// vdp_context.flags2
enum {
	FLAG2_VINT_PENDING   = 0x01,
	FLAG2_HINT_PENDING   = 0x02,
	FLAG2_READ_PENDING   = 0x04,   // first byte of a two-slot VRAM word read fetched
	FLAG2_SPRITE_COLLIDE = 0x08,
	FLAG2_REGION_PAL     = 0x10,
	FLAG2_EVEN           = 0x20,   // field flag; clear = odd field while interlaced
	FLAG2_BYTE_PENDING   = 0x40,   // 8-bit control port: first byte held
	FLAG2_PAUSE          = 0x80,   // 8-bit pause button pressed, NMI pending
};

// Register numbers.
enum {
	REG_MODE_1 = 0, REG_MODE_2, REG_SCROLL_A, REG_WINDOW, REG_SCROLL_B, REG_SAT,
	REG_STILE_BASE, REG_BG_COLOR, REG_X_SCROLL, REG_Y_SCROLL, REG_HINT, REG_MODE_3,
	REG_MODE_4, REG_HSCROLL, REG_BG_TABLE, REG_AUTOINC, REG_SCROLL, REG_WINDOW_H,
	REG_WINDOW_V, REG_DMALEN_L, REG_DMALEN_H, REG_DMASRC_L, REG_DMASRC_M, REG_DMASRC_H,
	VDP_REGS = 24,
};

// Register bits.
enum {
	BIT_HVC_LATCH  = 0x02,   // register 0
	BIT_MODE_4     = 0x04,   // register 0
	BIT_HINT_EN    = 0x10,   // register 0
	BIT_MODE_5     = 0x04,   // register 1
	BIT_PAL        = 0x08,   // register 1: V30, 240 lines
	BIT_DMA_ENABLE = 0x10,   // register 1
	BIT_VINT_EN    = 0x20,   // register 1
	BIT_DISP_EN    = 0x40,   // register 1
	BIT_128K_VRAM  = 0x80,   // register 1
	BIT_VSCROLL    = 0x04,   // register 11: per-column vertical scroll
	BIT_EINT_EN    = 0x08,   // register 11: external interrupt
	BIT_H40        = 0x01,   // register 12
	BIT_INTERLACE  = 0x02,   // register 12
	BIT_DOUBLE_RES = 0x04,   // register 12 (with BIT_INTERLACE)
	DMA_TYPE_MASK  = 0xC0,   // register 23: 0x 68000, 10 fill, 11 copy
	DMA_TYPE_FILL  = 0x80,
	DMA_TYPE_COPY  = 0xC0,
};

enum {
	LINEBUF_SIZE      = 347,    // pixels of a wide output line
	VRAM_SIZE         = 65536,
	CRAM_SIZE         = 64,
	MAX_VSRAM_SIZE    = 64,
	SAT_CACHE_SIZE    = 320,
	MAX_SPRITES_LINE  = 20,
	MAX_DRAWS         = 20,
	FIFO_SIZE         = 4,
	VDP_DEBUG_VIEWS   = 6,
	MCLKS_LINE        = 3420,
	// Offsets of the four 64-entry colour tables inside vdp_context.colors; the two
	// top bits of a compositebuf byte pick the table.
	VDP_NORMAL_COLORS    = 0,
	VDP_SHADOW_COLORS    = 64,
	VDP_HIGHLIGHT_COLORS = 128,
	VDP_MODE4_COLORS     = 192,
};

// Debug view numbers (vdp_context.enabled_debug bits).
enum {
	VDP_DEBUG_PLANE = 0, VDP_DEBUG_VRAM, VDP_DEBUG_CRAM, VDP_DEBUG_COMPOSITE,
};

// One queued data-port write.
struct vdp_fifo_entry {
	uint32_t cycle;      // may be written from this master-clock cycle on
	uint32_t address;
	uint16_t value;
	uint8_t  cd;         // code register at the time of the write
	uint8_t  partial;    // 0 whole word; 1 second byte of a VRAM word, or a fill step; 3 8-bit port byte
};

// One sprite of the current line.
struct sprite_draw {
	uint16_t address;       // VRAM address of the pattern row; unsigned because VRAM
	                        // addresses run up to 0xFFFF and index vram directly
	int16_t  x_pos;         // 9 bits; 0 draws nothing
	uint8_t  pal_priority;
	uint8_t  h_flip;
	uint8_t  width;         // cells
	uint8_t  height;        // pixel rows: 8 per cell, 16 in double resolution
};

// One sprite found for the next line.
struct sprite_info {
	uint8_t size;           // SAT size/link byte
	uint8_t index;          // SAT index
	int16_t y;              // written only by the Mode 4 scan
};

struct vdp_context;
typedef void (*vdp_dma_hook_fn)(vdp_context *vdp);
typedef void (*vdp_reg_hook_fn)(vdp_context *vdp, uint16_t reg, uint16_t value);
typedef void (*vdp_data_hook_fn)(vdp_context *vdp, uint16_t value);

// All VDP state. The fields keep this order and plain layout; save states, the
// debug views and the line schedules read them directly.
struct vdp_context {
	system_header   *system;             // owning machine: open-bus value, enter-debugger flag
	void            *phony_output;       // non-null: run lines without producing pixels
	uint32_t        *output;             // first pixel of the output line; null when not shown
	uint32_t        *fb;                 // framebuffer of the frame being drawn; null while released
	uint8_t         *composite_end;      // end of the pixels composed into compositebuf; null when none pending
	uint32_t        *debug_fbs[VDP_DEBUG_VIEWS];
	char            *kdebug_buffer;      // owned; text collected through register 30
	struct s32x_video *s32x_video;       // 32X video state to composite with; null without a 32X
	vdp_dma_hook_fn  dma_hook;           // optional: a DMA starts
	vdp_reg_hook_fn  reg_hook;           // optional: before each control-port register write
	vdp_data_hook_fn data_hook;          // optional: each 16-bit data-port write
	uint32_t         kdebug_buffer_size;
	uint32_t         kdebug_length;
	uint32_t         kdebug_timer_start;
	uint32_t         output_pitch;       // bytes per line of fb
	uint32_t         debug_fb_pitch[VDP_DEBUG_VIEWS];
	vdp_fifo_entry   fifo[FIFO_SIZE];    // ring of queued writes
	int32_t          fifo_write;         // slot the next write goes to (0-3)
	int32_t          fifo_read;          // oldest queued slot; -1 empty; == fifo_write when full
	uint32_t         address;            // access address (17 bits used)
	uint32_t         address_latch;      // bits 14-16 kept from the last second control word
	uint32_t         last_fetch_address; // VRAM address of the last pattern fetch (border garbage)
	// The four colour tables as one 256-entry table, indexed by a compositebuf
	// byte: 0-63 normal, 64-127 shadow, 128-191 highlight, 192-255 Mode 4 (or Game
	// Gear) colours of the 64 CRAM entries (see VDP_*_COLORS).
	uint32_t         colors[256];
	uint32_t         debug_colors[64];   // layer ids of the composition debug view
	uint16_t         cram[CRAM_SIZE];    // Mode 5 0000BBB0GGG0RRR0; Mode 4 stored converted; GG 12-bit
	uint32_t         frame;              // frames completed
	uint32_t         vsram_size;         // VSRAM entries in use: 64 or 40
	uint8_t          cd;                 // code: bits 0-3 target/direction, bit 4 VRAM copy, bit 5 DMA
	uint8_t          flags;
	uint8_t          regs[VDP_REGS];
	uint32_t         cycles;             // VDP time in master clocks
	uint32_t         pending_vint_start; // cycle the pending V-interrupt was raised
	uint32_t         pending_hint_start;
	uint32_t         top_offset;         // output lines cropped off the top
	uint32_t         read_start_cycle;   // earliest cycle an external slot may serve a read
	uint16_t         vsram[MAX_VSRAM_SIZE];
	uint16_t         vscroll_latch[2];   // vertical scroll in use for planes A and B
	uint16_t         vcounter;           // line counter, 9 bits
	uint16_t         inactive_start;     // first line of vertical blank: 224/240 Mode 5, 192 otherwise
	uint16_t         border_top;         // top border lines shown
	uint16_t         border_bot;         // bottom border lines shown
	uint16_t         hscroll_a;
	uint16_t         hscroll_a_fine;
	uint16_t         hscroll_b;
	uint16_t         hscroll_b_fine;
	uint16_t         h40_lines;          // output lines drawn in H40 this frame
	uint16_t         output_lines;       // output lines advanced this frame
	sprite_draw      sprite_draw_list[MAX_DRAWS];
	sprite_info      sprite_info_list[MAX_SPRITES_LINE];
	uint8_t          sat_cache[SAT_CACHE_SIZE]; // first four bytes of each of the 80 SAT entries
	uint16_t         col_1;              // the two fetched name-table words
	uint16_t         col_2;
	uint16_t         hv_latch;
	uint16_t         prefetch;           // data-port read-ahead; also the byte of a copy in flight
	uint16_t         test_regs[8];       // test register 0 is the debug register
	uint8_t          linebuf[LINEBUF_SIZE];      // sprite line buffer
	uint8_t          compositebuf[LINEBUF_SIZE]; // bits 0-5 colour, bits 6-7 table
	uint8_t          layerbuf[LINEBUF_SIZE];     // layer id per pixel (composition view)
	uint8_t          hslot;              // access slot about to run
	uint8_t          sprite_index;       // SAT index being scanned
	uint8_t          sprite_draws;       // draw-list entries not yet filled for the next line
	uint8_t          slot_counter;       // sprites found for the next line
	// Read index into sprite_info_list while attributes are read, then the draw
	// cursor that counts down from 19 (H40) or 15 (H32) past 0 to -1 when the
	// cells are drawn; the hardware's cursor is a signed 5-bit counter, so a
	// signed byte holds every value it takes (-1 to 31).
	int8_t           cur_slot;
	uint8_t          sprite_x_offset;    // cell within the sprite being drawn
	uint8_t          max_sprites_frame;  // 80 (H40) or 64 (H32)
	uint8_t          max_sprites_line;   // 20 (H40) or 16 (H32)
	uint8_t          fetch_tmp[2];       // Mode 4: first two bit planes of a sprite row
	uint8_t          v_offset;           // pixel row within the cell for the line
	uint8_t          hint_counter;       // H-interrupt line counter
	uint8_t          flags2;
	uint8_t          double_res;         // register 12 bits 1 and 2 both set
	uint8_t          buf_a_off;          // 5-bit positions in tmp_buf_a / tmp_buf_b
	uint8_t          buf_b_off;
	uint8_t          pending_byte;       // 8-bit control port: first byte written
	uint8_t          state;              // VDP_STATE_*
	uint8_t          cur_buffer;         // framebuffer id (field) handed to the host
	uint8_t          tmp_buf_a[32];      // plane pixels in flight
	uint8_t          tmp_buf_b[32];
	uint8_t          enabled_debug;      // bit n: debug view n open
	uint8_t          debug_windows[VDP_DEBUG_VIEWS];
	uint8_t          debug_modes[VDP_DEBUG_VIEWS];
	uint8_t          debug_view_flags;
	uint8_t          output_top_pending; // 1 from a frame end until the next frame's first shown line
	uint8_t          type;               // VDP_GENESIS ... VDP_TMS9918A
	uint8_t          cram_latch;         // Game Gear: low CRAM byte awaiting its high byte
	uint8_t          window_h_latch;     // registers 17 and 18 latched at each Mode 5 line change
	uint8_t          window_v_latch;
	uint8_t          selected_test_reg;  // 0-15; only 0-7 are stored
	uint8_t          skip_s32x_run;
	uint32_t         color_map[4096];    // colour key to output pixel
	uint8_t          vram[VRAM_SIZE];
};

// ---- context, colours and framebuffer -------------------------------------------

vdp_context *init_vdp_context(uint8_t region_pal, uint8_t vsram64, uint8_t type);
vdp_context *init_vdp_context_int(uint8_t region_pal, uint8_t vsram64, uint8_t type);
// Recomputes the four output colours of CRAM entry `index` from `value`
// without storing value into cram.
void update_color_map(vdp_context *vdp, uint16_t index, uint16_t value);
void vdp_release_framebuffer(vdp_context *vdp);
void vdp_reacquire_framebuffer(vdp_context *vdp);
void vdp_free(vdp_context *vdp);

// Shared read-only tables, built by the first init_vdp_context_int.
extern uint16_t mode4_address_map[0x4000];   // Mode 4/TMS byte address -> vram index
extern uint32_t planar_to_chunky[256];       // bit n of b -> bit 4n
extern uint32_t const h40_hsync_cycles[17];  // lengths of H40 slots 230-246

// Overscan crops last applied by update_video_params (frame end re-applies on change).
extern uint32_t applied_top_crop;
extern uint32_t applied_bot_crop;

// ---- ports, registers, FIFO and DMA ------------------------------------------------

// Returns 1 when a 68000-to-VDP DMA has just started: the machine then holds its
// 68000 and runs the VDP with vdp_run_dma_done. cpu_cycle only sets read_start_cycle.
int      vdp_control_port_write(vdp_context *vdp, uint16_t value, uint32_t cpu_cycle);
void     vdp_control_port_write_pbc(vdp_context *vdp, uint8_t value);
void     vdp_data_port_write(vdp_context *vdp, uint16_t value);
void     vdp_data_port_write_pbc(vdp_context *vdp, uint8_t value);
// Runs the VDP until the read-ahead word is there and moves *cpu_cycle to its
// delivery in whole CPU clocks of `divider` master clocks.
uint16_t vdp_data_port_read(vdp_context *vdp, uint32_t *cpu_cycle, uint32_t divider);
uint8_t  vdp_data_port_read_pbc(vdp_context *vdp);
uint16_t vdp_control_port_read(vdp_context *vdp);
void     vdp_test_port_select(vdp_context *vdp, uint16_t value);
void     vdp_test_port_write(vdp_context *vdp, uint16_t value);
void     vdp_run_dma_done(vdp_context *vdp, uint32_t limit);
void     vdp_check_update_sat_byte(vdp_context *vdp, uint32_t address, uint8_t value);
void     vdp_check_update_sat(vdp_context *vdp, uint32_t address, uint16_t value);
// VRAM address of the Mode 5 sprite attribute table (the port cache and the
// debug dump): register 5 within 64 KiB unless 128 KiB VRAM is on, and on a
// 1 KiB boundary in H40.
uint32_t vdp_mode5_sat_base(vdp_context const *vdp);
void     write_cram_internal(vdp_context *vdp, uint16_t index, uint16_t value);
void     write_cram(vdp_context *vdp, uint16_t address, uint16_t value);
// write_cram with the CRAM dot of slot `hslot` of line `vcounter` in the
// output line `output`, for a write replayed after the slot that made it.
void     write_cram_at(vdp_context *vdp, uint16_t address, uint16_t value, uint8_t hslot, uint16_t vcounter,
                       uint32_t *output);
void     vdp_reg_write(vdp_context *vdp, uint16_t reg, uint16_t value);
void     update_video_params(vdp_context *vdp);
// One external access slot: drains the FIFO, steps fill and copy DMA, serves reads.
void     external_slot(vdp_context *vdp);
// One 68000-to-VDP DMA source read; slot -1 skips the refresh test.
void     run_dma_src(vdp_context *vdp, int32_t slot);
void     vdp_advance_dma(vdp_context *vdp);
// FIFO latency in master clocks: 48 in H40, 60 otherwise.
uint32_t vdp_fifo_latency(vdp_context const *vdp);

// ---- timing, interrupts and counters --------------------------------------------------

void     vdp_run_context(vdp_context *vdp, uint32_t target);
void     vdp_run_context_full(vdp_context *vdp, uint32_t target);
void     vdp_advance_line(vdp_context *vdp);
uint32_t vdp_cycles_to_line(vdp_context *vdp, uint32_t line);
uint32_t vdp_cycles_to_frame_end(vdp_context *vdp);
uint32_t vdp_next_hint(vdp_context *vdp);      // 0xFFFFFFFF for never
uint32_t vdp_next_vint(vdp_context *vdp);
uint32_t vdp_next_vint_z80(vdp_context *vdp);
uint32_t vdp_next_nmi(vdp_context *vdp);
void     vdp_int_ack(vdp_context *vdp);
void     vdp_pbc_pause(vdp_context *vdp);
uint16_t vdp_status(vdp_context *vdp);
void     vdp_latch_hv(vdp_context *vdp);
uint16_t vdp_hv_counter_read(vdp_context *vdp);
void     vdp_adjust_cycles(vdp_context *vdp, uint32_t deduction);
int      is_refresh(vdp_context *vdp, uint32_t slot);

// ---- line renderers and steps (stand-ins in video/vdp_standins.cpp until built) --------
// Each renderer runs slots of active lines from hslot while cycles < target and
// returns with hslot at the next slot, or early at the first blank line.

void vdp_h40(vdp_context *vdp, uint32_t target);
void vdp_h32(vdp_context *vdp, uint32_t target);
void vdp_h40_phony(vdp_context *vdp, uint32_t target);
void vdp_h32_mode4(vdp_context *vdp, uint32_t target);
void vdp_tms_text(vdp_context *vdp, uint32_t target);
void vdp_tms_graphics(vdp_context *vdp, uint32_t target);
// Finishes the output line at its output slot: frame end, next output row.
void advance_output_line(vdp_context *vdp);
// Eight garbage pixels from VRAM at `address` into a 32-byte ring.
void render_border_garbage(vdp_context *vdp, uint32_t address, uint8_t *buf, uint8_t buf_off, uint16_t col);
void scan_sprite_table(vdp_context *vdp, uint16_t line);
void read_sprite_x(vdp_context *vdp, uint16_t line);
void render_sprite_cells(vdp_context *vdp);
void vdp_update_per_frame_debug(vdp_context *vdp);
void vdp_toggle_debug_view(vdp_context *vdp, uint8_t view);

// ---- save state and event replay --------------------------------------------------------

struct serialize_buffer;
struct deserialize_buffer;
struct event_reader;

// The SECTION_VDP section of a save state (current version 7).
void vdp_serialize(vdp_context *vdp, serialize_buffer *buf);
// Section reader (the data is the vdp_context). Reads versions 0-7; a state
// whose values do not fit the context is refused with a message, leaving the
// context as it was (a short read in report mode, a fatal error otherwise).
void vdp_deserialize(deserialize_buffer *buf, void *vdp);
// Applies one VDP event (types 4-11) whose type byte the caller has read.
void vdp_replay_event(vdp_context *vdp, uint8_t type, event_reader *reader);
// The same for an event recorded at `cycle`, with the VDP run up to it: a
// video memory write is applied as the live VDP made it, inside the access
// slot that starts at `cycle`, after that slot's own work.
void vdp_replay_event_at(vdp_context *vdp, uint8_t type, event_reader *reader, uint32_t cycle);

// ---- debug dumps and views ----------------------------------------------------------------

// Register and sprite-table dumps on standard output (debugger "vr" and "vs").
void vdp_print_reg_explain(vdp_context *vdp);
void vdp_print_sprite_table(vdp_context *vdp);
void vdp_inc_debug_mode(vdp_context *vdp);
void vdp_debug_window_close(uint8_t window);
