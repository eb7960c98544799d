// The 32X video: its two frame buffers, six registers and palette, the auto
// fill, the line and slot timing behind VBLK, HBLK, PEN and the SH-2s' V and H
// interrupts, and the compositing of its bitmap over the Mega Drive picture.
// Component: 32X video (driven by the VDP and the 32X add-on).
#include "s32x/32x_video.h"

#include <cstdlib>
#include <cstring>

#include "core/render.h"

// Registers, index i at 0xA15180 + 2i (68000) and 0x4100 + 2i (SH-2).
enum {
	REG_MODE  = 0,   // NTSC bit 15 (fixed), PRI bit 7, 240 lines bit 6, mode bits 1-0
	REG_SHIFT = 1,   // bit 0: packed lines start one byte later
	REG_FILL_LEN   = 2,   // words - 1
	REG_FILL_START = 3,   // word address; the fill advances its low 8 bits
	REG_FILL_DATA  = 4,   // a write starts the fill
	REG_FB_CTRL    = 5,   // VBLK, HBLK, PEN, FEN maintained here; FS written
	NUM_REGS       = 6,
};

static uint16_t const write_masks[NUM_REGS] = {
	0x00C3,   // mode
	0x0001,   // screen shift
	0x00FF,   // fill length
	0xFFFF,   // fill start
	0xFFFF,   // fill data
	0x0001,   // frame-buffer control: FS only
};

enum {
	MODE_NTSC = 0x8000,
	MODE_PRI  = 0x0080,
	MODE_240  = 0x0040,
	MODE_BITS = 0x0003,

	FB_VBLK = 0x8000,
	FB_HBLK = 0x4000,
	FB_PEN  = 0x2000,
	FB_FEN  = 0x0002,
	FB_FS   = 0x0001,
};

enum {
	MODE_BLANK  = 0,
	MODE_PACKED = 1,
	MODE_DIRECT = 2,
	MODE_RLE    = 3,
};

enum : uint32_t {
	FB_SIZE        = 0x20000,    // one frame buffer
	FB_MASK        = FB_SIZE - 1,
	LINE_CLOCKS    = 3420,
	LINE_SLOTS     = 420,
	SLOT_HBLANK    = 356,        // HBLK from here (2,848 clocks into the line)
	SLOT_PIXEL     = 368,        // first slot of mclks_pixel
	SLOT_TAIL      = 402,        // first slot after it, 8 clocks each
	TAIL_CLOCKS    = (LINE_SLOTS - SLOT_TAIL) * 8,   // 144
	LINE_PIXELS    = 320,
	NARROW_PIXELS  = 257,        // Mega Drive pixels a narrow line is mapped from
	FILL_WORD      = 7,          // clocks per fill word
	FILL_LAST      = 23,         // clocks of the last fill word
};

// Clocks of slots 368-401, where the Mega Drive's 320-pixel line stretches its
// slots to fit 3,420 clocks (332 in all).
static uint8_t const mclks_pixel[SLOT_TAIL - SLOT_PIXEL] = {
	10, 9, 10, 10, 10, 10, 10, 10, 9, 9, 10, 10, 10, 10, 10, 10, 9,
	9, 10, 10, 10, 10, 10, 10, 9, 9, 10, 10, 10, 10, 10, 10, 10, 9,
};

// ---- timing helpers ---------------------------------------------------------

static uint32_t total_lines(s32x_video const *video)
{
	return (video->vdp_regs[REG_MODE] & MODE_NTSC) ? 262 : 313;
}

// PAL alone has the 240-line display; NTSC ignores the bit.
static uint32_t active_lines(s32x_video const *video)
{
	uint16_t mode = video->vdp_regs[REG_MODE];
	return (!(mode & MODE_NTSC) && (mode & MODE_240)) ? 240 : 224;
}

static uint32_t pixel_clocks_from(uint32_t slot)
{
	uint32_t sum = 0;
	for (uint32_t s = slot; s < SLOT_TAIL; s++) {
		sum += mclks_pixel[s - SLOT_PIXEL];
	}
	return sum;
}

static void raise_hint(s32x_video *video)
{
	video->hint_pending[0] = video->hint_pending[1] = 1;
}

static void swap_buffers(s32x_video *video)
{
	uint8_t *display = video->fb_display;
	video->fb_display = video->fb_cpu;
	video->fb_cpu = display;
	video->swap_pending = 0;
}

static void vblank_start(s32x_video *video)
{
	video->vint_pending[0] = video->vint_pending[1] = 1;
	if (video->swap_pending) {
		swap_buffers(video);
		video->vdp_regs[REG_FB_CTRL] ^= FB_FS;
	}
}

static void update_pen(s32x_video *video)
{
	uint16_t ctrl = video->vdp_regs[REG_FB_CTRL];
	bool open = !(video->vdp_regs[REG_MODE] & MODE_BITS) || (ctrl & (FB_VBLK | FB_HBLK));
	video->vdp_regs[REG_FB_CTRL] = open ? (ctrl | FB_PEN) : (ctrl & ~FB_PEN);
}

// The word goes in upper byte first; the address stays within the 256-word
// line it started in.
static uint32_t fill_word(s32x_video *video, uint32_t address)
{
	uint16_t data = video->vdp_regs[REG_FILL_DATA];
	video->fb_cpu[address & FB_MASK] = (uint8_t)(data >> 8);
	video->fb_cpu[(address + 1) & FB_MASK] = (uint8_t)data;
	return (address & 0x1FE00) | ((address + 2) & 0x1FE);
}

static void run_fill(s32x_video *video, uint32_t consumed)
{
	uint32_t a = video->fill_clocks + consumed;
	uint32_t address = (uint32_t)video->vdp_regs[REG_FILL_START] * 2;
	while (a >= FILL_WORD && video->fill_remaining > 0) {
		address = fill_word(video, address);
		a -= FILL_WORD;
		video->fill_remaining--;
	}
	if (video->fill_remaining == 0 && a >= FILL_LAST) {
		address = fill_word(video, address);
		a -= FILL_LAST;
		video->vdp_regs[REG_FB_CTRL] &= ~FB_FEN;
	}
	video->vdp_regs[REG_FILL_START] = (uint16_t)(address / 2);
	video->fill_clocks = a;
}

// ---- interfaces ---------------------------------------------------------------

void s32x_video_init(s32x_video *video, int pal)
{
	uint8_t *buffers = (uint8_t *)calloc(2, FB_SIZE);
	video->fb_display = buffers;
	video->fb_cpu = buffers + FB_SIZE;
	memset(video->vdp_regs, 0, sizeof(video->vdp_regs));
	if (!pal) {
		video->vdp_regs[REG_MODE] = MODE_NTSC;
	}
}

void s32x_video_free(s32x_video *video)
{
	free(video->fb_display < video->fb_cpu ? video->fb_display : video->fb_cpu);
	video->fb_display = video->fb_cpu = nullptr;
}

// The H counter at the H-blank of `line`. It counts on the lines of the
// display but the last, on the frame's last line and, with HEN, on every
// line; through the rest of vertical blanking it is held at its reload value.
static void hblank_count(s32x_video *video, uint32_t line, uint32_t active, uint32_t total)
{
	if (!video->hen && line + 1 >= active && line != total - 1) {
		video->hcount = video->hcount_reload;
	} else if (video->hcount) {
		video->hcount--;
	} else {
		raise_hint(video);
		video->hcount = video->hcount_reload;
	}
}

// The H counter over n whole lines whose first H-blank is that of `line`.
static void hblank_lines(s32x_video *video, uint32_t line, uint32_t n, uint32_t active, uint32_t total)
{
	if (video->hen) {
		// Every line counts: the counter wraps every reload + 1 lines.
		if (n > video->hcount) {
			raise_hint(video);
			uint32_t after = n - video->hcount - 1u;
			video->hcount = (uint16_t)(video->hcount_reload - after % (video->hcount_reload + 1u));
		} else {
			video->hcount = (uint16_t)(video->hcount - n);
		}
		return;
	}
	// Without HEN the counter starts every frame from its reload value, so a
	// call spanning many frames needs only its last frame and one more.
	if (n > 2 * total) {
		uint32_t skip = (n - total) / total * total;
		n -= skip;
	}
	for (; n; n--) {
		hblank_count(video, line, active, total);
		line = line + 1 == total ? 0 : line + 1;
	}
}

// Clocks from the start of `slot` to the end of its line.
static uint32_t clocks_to_line_end(uint32_t slot)
{
	if (slot <= SLOT_PIXEL) {
		return LINE_CLOCKS - slot * 8;
	}
	if (slot >= SLOT_TAIL) {
		return (LINE_SLOTS - slot) * 8;
	}
	return TAIL_CLOCKS + pixel_clocks_from(slot);
}

// Number of vertical-blank starts (slot 0 of line `active`) passed between
// line `from` and `from + lines` (not wrapped).
static uint32_t vblank_starts(uint32_t from, uint32_t lines, uint32_t active, uint32_t total)
{
	int64_t a = (int64_t)from - active, b = (int64_t)from + lines - active;
	auto floor_div = [total](int64_t x) { return x >= 0 ? x / total : -((-x + total - 1) / total); };
	return (uint32_t)(floor_div(b) - floor_div(a));
}

// Whole lines are taken at once; only the part of a line left over steps
// slot by slot. The clocks that do not fill a slot stay in `cycle` for the
// next call.
void s32x_video_run(s32x_video *video, uint32_t target)
{
	if (video->cycle >= target) {
		return;
	}
	uint32_t const total = total_lines(video);
	uint32_t const active = active_lines(video);
	uint32_t const line0 = video->line % total;
	uint32_t d = target - video->cycle;
	uint32_t lines = d / LINE_CLOCKS;
	uint32_t rem = d % LINE_CLOCKS;

	if (lines) {
		// From slot 356 on, this line's H-blank is behind.
		uint32_t first = video->slot < SLOT_HBLANK ? line0 : (line0 + 1) % total;
		hblank_lines(video, first, lines, active, total);
	}

	uint32_t stepped_line = (line0 + lines) % total;
	while (rem > 7) {
		uint32_t s = video->slot;
		if (s < SLOT_PIXEL) {
			uint32_t e = s + rem / 8;
			if (s < SLOT_HBLANK && e >= SLOT_HBLANK) {
				hblank_count(video, stepped_line, active, total);
			}
			if (e > SLOT_PIXEL) {
				e = SLOT_PIXEL;
			}
			video->slot = (uint16_t)e;
			rem -= (e - s) * 8;
		} else if (s < SLOT_TAIL) {
			if (rem < mclks_pixel[s - SLOT_PIXEL]) {
				break;   // at most 9 clocks left, less than this slot
			}
			while (s < SLOT_TAIL && rem >= mclks_pixel[s - SLOT_PIXEL]) {
				rem -= mclks_pixel[s - SLOT_PIXEL];
				s++;
			}
			video->slot = (uint16_t)s;
		} else {
			uint32_t e = s + rem / 8;
			if (e < LINE_SLOTS) {
				video->slot = (uint16_t)e;
				rem -= (e - s) * 8;
			} else {
				video->slot = 0;
				lines++;
				stepped_line = stepped_line + 1 == total ? 0 : stepped_line + 1;
				rem -= (LINE_SLOTS - s) * 8;
			}
		}
	}

	if (lines) {
		uint32_t line = (line0 + lines) % total;
		bool started = vblank_starts(line0, lines, active, total) > 0;
		video->line = (uint16_t)line;
		uint16_t &ctrl = video->vdp_regs[REG_FB_CTRL];
		if (line < active) {
			ctrl &= ~FB_VBLK;
			if (started) {
				vblank_start(video);   // a whole vertical blanking went by
			}
		} else if (started || !(ctrl & FB_VBLK)) {
			ctrl |= FB_VBLK;
			vblank_start(video);
		}
	}
	if (video->slot >= SLOT_HBLANK) {
		video->vdp_regs[REG_FB_CTRL] |= FB_HBLK;
	} else {
		video->vdp_regs[REG_FB_CTRL] &= ~FB_HBLK;
	}

	uint32_t consumed = d - rem;
	video->cycle = target - rem;
	if (video->vdp_regs[REG_FB_CTRL] & FB_FEN) {
		run_fill(video, consumed);
	}
	update_pen(video);
}

void s32x_video_catch_up(s32x_video *video, uint32_t cycle)
{
	if (video->run_owner) {
		video->run_owner(video->owner, cycle);
	} else {
		s32x_video_run(video, cycle);
	}
}

uint32_t s32x_cycles_to_vblank(s32x_video *video)
{
	uint32_t active = active_lines(video);
	uint32_t last = active - 1;
	uint32_t line = video->line;
	uint32_t k = line < active ? last - line : total_lines(video) + last - line;
	return k * LINE_CLOCKS + clocks_to_line_end(video->slot);
}

// Walks the H-blanks ahead with the counter's own rule, so the prediction is
// where s32x_video_run will raise the interrupt. A counter that never runs
// out (a reload longer than the lines it counts in a frame, without HEN)
// gives a time beyond two frames, which the CPUs re-evaluate long before.
uint32_t s32x_cycles_to_hint(s32x_video *video)
{
	uint32_t const total = total_lines(video);
	uint32_t const active = active_lines(video);
	uint32_t line = video->line % total;
	uint32_t t;
	if (video->slot < SLOT_HBLANK) {
		t = (SLOT_HBLANK - video->slot) * 8;
	} else {
		t = clocks_to_line_end(video->slot) + SLOT_HBLANK * 8;
		line = line + 1 == total ? 0 : line + 1;
	}
	if (video->hen) {
		return t + video->hcount * LINE_CLOCKS;   // every line counts
	}
	// Vertical blanking reloads the counter, so within the rest of this frame
	// and one whole frame more it either runs out or never will.
	uint32_t h = video->hcount;
	for (uint32_t i = 0; i < 2 * total + 1; i++) {
		if (line + 1 >= active && line != total - 1) {
			h = video->hcount_reload;
		} else if (h) {
			h--;
		} else {
			return t;
		}
		t += LINE_CLOCKS;
		line = line + 1 == total ? 0 : line + 1;
	}
	return t;
}

// ---- registers and palette ----------------------------------------------------------

// Offsets within the 0x400-byte windows of both sides.
enum : uint32_t {
	WINDOW_MASK     = 0x3FF,
	PALETTE_START   = 0x200,
};

// Register index of a window offset, -1 where no register exists: the window
// holds six of them, so offsets 0x0C-0x0F of the block are not registers.
static int reg_index(uint32_t offset, uint32_t base)
{
	if (offset < base || offset >= base + NUM_REGS * 2) {
		return -1;
	}
	return (int)((offset - base) >> 1);
}

static uint16_t video_read(uint32_t offset, uint32_t reg_base, s32x_video *video)
{
	int i = reg_index(offset, reg_base);
	if (i == REG_FB_CTRL && video->slot >= SLOT_HBLANK && video->slot <= 361) {
		return video->vdp_regs[REG_FB_CTRL] | FB_FEN;
	}
	if (i >= 0) {
		return video->vdp_regs[i];
	}
	if (offset >= PALETTE_START) {
		return video->palette[(offset >> 1) & 0xFF];
	}
	return 0xFFFF;
}

static void reg_write(s32x_video *video, int i, uint16_t mask, uint16_t value)
{
	uint16_t old = video->vdp_regs[i];
	uint16_t m = mask & write_masks[i];
	uint16_t next = (uint16_t)((old & ~m) | (value & m));
	if (i == REG_FB_CTRL && ((old ^ next) & FB_FS)) {
		if ((old & FB_VBLK) || !(video->vdp_regs[REG_MODE] & MODE_BITS)) {
			swap_buffers(video);
			video->vdp_regs[i] = next;
		} else {
			// The exchange and the new FS wait for the next vertical blanking.
			video->swap_pending = 1;
			video->vdp_regs[i] = (uint16_t)((next & ~FB_FS) | (old & FB_FS));
		}
		return;
	}
	video->vdp_regs[i] = next;
	if (i == REG_FILL_DATA) {
		video->vdp_regs[REG_FB_CTRL] |= FB_FEN;
		video->fill_remaining = video->vdp_regs[REG_FILL_LEN] & 0xFF;
		video->fill_clocks = 0;
	}
}

// Common writer: `mask` selects the bytes written, `unit` is the wait per slot
// before H-blank when the palette is closed.
static uint32_t video_write(uint32_t offset, uint32_t reg_base, s32x_video *video, uint16_t mask, uint16_t value,
                            uint32_t unit)
{
	int i = reg_index(offset, reg_base);
	if (i >= 0) {
		reg_write(video, i, mask, value);
		return 0;
	}
	if (offset < PALETTE_START) {
		return 0;
	}
	if (!(video->vdp_regs[REG_FB_CTRL] & FB_PEN)) {
		uint32_t slot = video->slot < SLOT_HBLANK ? video->slot : SLOT_HBLANK - 1;
		return (SLOT_HBLANK - slot) * unit;
	}
	if (mask == 0xFFFF) {
		video->palette[(offset >> 1) & 0xFF] = value;
	}
	return 0;
}

static uint16_t byte_mask(uint32_t address) { return (address & 1) ? 0x00FF : 0xFF00; }
static uint16_t byte_value(uint32_t address, uint8_t v) { return (address & 1) ? v : (uint16_t)(v << 8); }

enum : uint32_t {
	REG_BASE_68K = 0x180,
	REG_BASE_SH2 = 0x100,
	WAIT_68K     = 8,    // master clocks per slot
	WAIT_SH2     = 24,   // SH-2 units per slot
};

uint16_t s32x_video_68k_read(uint32_t address, s32x_video *video)
{
	return video_read(address & WINDOW_MASK, REG_BASE_68K, video);
}

uint16_t s32x_video_sh2_read(uint32_t address, s32x_video *video)
{
	return video_read(address & WINDOW_MASK, REG_BASE_SH2, video);
}

uint32_t s32x_video_68k_write(uint32_t address, s32x_video *video, uint16_t value)
{
	return video_write(address & WINDOW_MASK, REG_BASE_68K, video, 0xFFFF, value, WAIT_68K);
}

uint32_t s32x_video_68k_write_b(uint32_t address, s32x_video *video, uint8_t value)
{
	return video_write(address & WINDOW_MASK, REG_BASE_68K, video, byte_mask(address), byte_value(address, value),
	                   WAIT_68K);
}

uint32_t s32x_video_sh2_write(uint32_t address, s32x_video *video, uint16_t value)
{
	return video_write(address & WINDOW_MASK, REG_BASE_SH2, video, 0xFFFF, value, WAIT_SH2);
}

uint32_t s32x_video_sh2_write_b(uint32_t address, s32x_video *video, uint8_t value)
{
	return video_write(address & WINDOW_MASK, REG_BASE_SH2, video, byte_mask(address), byte_value(address, value),
	                   WAIT_SH2);
}

// ---- frame buffer the CPUs reach ------------------------------------------------------

uint16_t s32x_video_fb_read_w(uint32_t address, s32x_video *video)
{
	uint32_t a = address & (FB_MASK & ~1u);
	return (uint16_t)(video->fb_cpu[a] << 8 | video->fb_cpu[a + 1]);
}

uint8_t s32x_video_fb_read_b(uint32_t address, s32x_video *video)
{
	return video->fb_cpu[address & FB_MASK];
}

void s32x_video_fb_write_w(uint32_t address, s32x_video *video, uint16_t value)
{
	uint32_t a = address & (FB_MASK & ~1u);
	video->fb_cpu[a] = (uint8_t)(value >> 8);
	video->fb_cpu[a + 1] = (uint8_t)value;
}

// The overwrite image stores only non-zero bytes: zero is see-through.
void s32x_video_overwrite_write_w(uint32_t address, s32x_video *video, uint16_t value)
{
	uint32_t a = address & (FB_MASK & ~1u);
	if (value >> 8) {
		video->fb_cpu[a] = (uint8_t)(value >> 8);
	}
	if (value & 0xFF) {
		video->fb_cpu[a + 1] = (uint8_t)value;
	}
}

void s32x_video_overwrite_write_b(uint32_t address, s32x_video *video, uint8_t value)
{
	if (value) {
		video->fb_cpu[address & FB_MASK] = value;
	}
}

// ---- compositing ----------------------------------------------------------------------

static uint32_t map_color(uint16_t c)
{
	return render_map_color((uint8_t)((c << 3) & 0xF8), (uint8_t)((c >> 2) & 0xF8), (uint8_t)((c >> 7) & 0xF8));
}

static uint16_t fb_word(uint8_t const *fb, uint32_t address)
{
	address &= FB_MASK;
	return (uint16_t)(fb[address] << 8 | fb[(address + 1) & FB_MASK]);
}

// Byte offset of a line's pixels, from the line table at the buffer's start.
static uint32_t line_offset(uint8_t const *fb, uint32_t line)
{
	return 2u * fb_word(fb, 2 * line);
}

static uint32_t blend(uint32_t e, uint32_t f_pixel, uint32_t f)
{
	uint32_t out = 0xFF000000;
	for (int shift = 0; shift < 24; shift += 8) {
		uint32_t l = (e >> shift) & 0xFF, r = (f_pixel >> shift) & 0xFF;
		out |= ((l * (0x10000 - f) + r * f) >> 16) << shift;
	}
	return out;
}

static bool opaque(uint8_t data) { return (data & 0xF) != 0; }

// The 32X colour of pixel x of a packed or direct line.
static uint16_t pixel_color(s32x_video const *video, uint32_t mode, uint32_t offset, uint32_t x)
{
	uint8_t const *fb = video->fb_display;
	if (mode == MODE_PACKED) {
		uint32_t shift = video->vdp_regs[REG_SHIFT] & 1;
		return video->palette[fb[(offset + shift + x) & FB_MASK]];
	}
	return fb_word(fb, offset + 2 * x);
}

// One output pixel of a narrow line: the Mega Drive line (pixels md, data
// bytes data) spread over 320 positions beneath or above the 32X pixel c.
static uint32_t narrow_pixel(uint32_t x, uint16_t c, uint32_t pri, uint32_t const *md, uint8_t const *data)
{
	uint32_t color = map_color(c);
	if ((uint32_t)(c >> 15) != pri) {
		return color;
	}
	uint32_t v = (x * 4 * 65536) / 5;
	uint32_t i = v >> 16, f = v & 0xFFFF;
	if (f > 0xE000) {
		return opaque(data[i + 1]) ? md[i + 1] : color;
	}
	if (f < 0x1000) {
		return opaque(data[i]) ? md[i] : color;
	}
	bool left = opaque(data[i]), right = opaque(data[i + 1]);
	if (left && right) {
		return blend(md[i], md[i + 1], f);
	}
	if (left) {
		return blend(md[i], color, f);
	}
	if (right) {
		return blend(color, md[i + 1], f);
	}
	return color;
}

// Run-length lines, narrow: drawn left to right, so the Mega Drive pixels are
// read from a copy taken first.
static void s32x_composite_rle_h32(s32x_video *video, uint32_t *out, uint8_t const *data, uint32_t offset)
{
	uint32_t md[NARROW_PIXELS];
	memcpy(md, out, sizeof(md));
	uint32_t pri = (video->vdp_regs[REG_MODE] & MODE_PRI) ? 1 : 0;
	uint8_t const *fb = video->fb_display;
	uint32_t x = 0;
	while (x < LINE_PIXELS) {
		uint32_t n = fb[offset & FB_MASK] + 1u;
		uint16_t c = video->palette[fb[(offset + 1) & FB_MASK]];
		offset += 2;
		// A run that goes past the line's end is cut at its last pixel.
		uint32_t end = x + n < LINE_PIXELS ? x + n : LINE_PIXELS;
		for (; x < end; x++) {
			out[x] = narrow_pixel(x, c, pri, md, data);
		}
	}
}

int s32x_video_composite(s32x_video *video, uint32_t *out, uint8_t const *data, uint32_t line, int wide)
{
	uint32_t mode = video->vdp_regs[REG_MODE] & MODE_BITS;
	if (mode == MODE_BLANK) {
		return 0;
	}
	uint32_t pri = (video->vdp_regs[REG_MODE] & MODE_PRI) ? 1 : 0;
	uint8_t const *fb = video->fb_display;
	uint32_t offset = line_offset(fb, line);

	if (mode == MODE_RLE) {
		if (!wide) {
			s32x_composite_rle_h32(video, out, data, offset);
			return 1;
		}
		uint32_t x = 0;
		while (x < LINE_PIXELS) {
			uint32_t n = fb[offset & FB_MASK] + 1u;
			uint16_t c = video->palette[fb[(offset + 1) & FB_MASK]];
			offset += 2;
			uint32_t color = map_color(c);
			bool front = (uint32_t)(c >> 15) != pri;
			// A run that goes past the line's end is cut at its last pixel.
			uint32_t end = x + n < LINE_PIXELS ? x + n : LINE_PIXELS;
			for (; x < end; x++) {
				if (front || !opaque(data[x])) {
					out[x] = color;
				}
			}
		}
		return 1;
	}

	// Right to left, so that a narrow line's Mega Drive pixels at and left of
	// x are still untouched when pixel x is mixed.
	for (int32_t x = LINE_PIXELS - 1; x >= 0; x--) {
		uint16_t c = pixel_color(video, mode, offset, (uint32_t)x);
		if (wide) {
			if ((uint32_t)(c >> 15) != pri || !opaque(data[x])) {
				out[x] = map_color(c);
			}
		} else {
			out[x] = narrow_pixel((uint32_t)x, c, pri, out, data);
		}
	}
	return 1;
}

// ---- debug view -----------------------------------------------------------------------

static void s32x_fb_debug_one(uint32_t *pixels, uint32_t pitch, s32x_video *video, uint8_t const *fb)
{
	uint32_t mode = video->vdp_regs[REG_MODE] & MODE_BITS;
	if (mode != MODE_PACKED && mode != MODE_DIRECT) {
		return;
	}
	uint32_t lines = active_lines(video);
	uint32_t shift = video->vdp_regs[REG_SHIFT] & 1;
	for (uint32_t y = 0; y < lines; y++) {
		uint32_t *row = (uint32_t *)((uint8_t *)pixels + y * pitch);
		uint32_t offset = line_offset(fb, y);
		for (uint32_t x = 0; x < LINE_PIXELS; x++) {
			uint16_t c = mode == MODE_DIRECT ? fb_word(fb, offset + 2 * x)
			                                 : video->palette[fb[(offset + shift + x) & FB_MASK]];
			row[x] = map_color(c);
		}
	}
}

void s32x_fb_debug(uint32_t *pixels, uint32_t pitch, s32x_video *video)
{
	pitch &= ~3u;
	s32x_fb_debug_one(pixels, pitch, video, video->fb_display);
	s32x_fb_debug_one((uint32_t *)((uint8_t *)pixels + 512 * pitch), pitch, video, video->fb_cpu);
}
