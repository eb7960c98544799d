// VDP debug aids: the register dump text, the sprite-table dumps of the three
// layouts, and the debug views drawn into windows of a fake host that checks
// nothing is drawn outside them; opening, closing and mode stepping.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mode4_fixture.h"
#include "s32x/32x_video.h"
#include "vdp_test_support.h"
#include "video/vdp_debug.h"

namespace {

// The dump goes to stdout, so it is caught with gtest's capture. Only one capture can run at a
// time, so this and dump_sprites must not be nested.
std::string dump_registers(vdp_context *vdp)
{
	testing::internal::CaptureStdout();
	vdp_print_reg_explain(vdp);
	return testing::internal::GetCapturedStdout();
}

std::string dump_sprites(vdp_context *vdp)
{
	testing::internal::CaptureStdout();
	vdp_print_sprite_table(vdp);
	return testing::internal::GetCapturedStdout();
}

// A fake host: windows with storage wider and taller than asked for, the
// margin filled with a sentinel that must survive every drawing.
constexpr uint32_t MARGIN = 16;
constexpr uint32_t SENTINEL = 0xA5A5A5A5;

// width and height are the size asked for, while px holds (width + MARGIN) * (height + MARGIN)
// pixels. A row is therefore width + MARGIN pixels long, for example 1040 for a 1024-pixel window.
struct fake_window {
	uint32_t width, height;
	std::string title;
	std::vector<uint32_t> px;
	int updates = 0;
	int last_update_width = 0;
};

// The host hooks are plain functions with no user pointer, so the fake's state has to be global.
// SetUp resets all of it, which keeps the window ids predictable in every test.
std::map<uint8_t, fake_window> windows;
// Ids are handed out in creation order and not reused before a reset: views 0 to 3, opened in turn
// on a fresh host, get windows 3 to 6.
uint8_t next_id = 3;
uint8_t focused = 0;
bool refuse_windows = false;
int create_calls = 0;

uint8_t fake_create(char const *title, uint32_t w, uint32_t h, window_close_handler)
{
	// Counted before the refusal, so that failed attempts show up in create_calls as well.
	create_calls++;
	if (refuse_windows) {
		// Id 0 stands for "no window", so next_id must never start there.
		return 0;
	}
	fake_window &win = windows[next_id];
	win.width = w;
	win.height = h;
	win.title = title;
	win.px.assign((w + MARGIN) * (h + MARGIN), SENTINEL);
	return next_id++;
}

void fake_destroy(uint8_t id)
{
	windows.erase(id);
}

uint32_t *fake_storage(uint8_t id, int *pitch)
{
	auto it = windows.find(id);
	if (it == windows.end()) {
		*pitch = 0;
		// A lookup with find, not with the index operator, which would add an empty window for an
		// unknown id and upset the size and count checks.
		return nullptr;
	}
	*pitch = (int)((it->second.width + MARGIN) * 4);
	return it->second.px.data();
}

void fake_updated(uint8_t id, int width)
{
	auto it = windows.find(id);
	if (it != windows.end()) {
		it->second.updates++;
		it->second.last_update_width = width;
	}
}

uint8_t fake_active()
{
	return focused;
}

class VdpDebug : public testing::Test {
protected:
	// Initialised while the fixture is constructed, before SetUp installs the fakes, so it holds
	// the real hooks that TearDown puts back.
	vdp_debug_host saved = vdp_debug_hooks;
	void SetUp() override
	{
		windows.clear();
		next_id = 3;
		focused = 0;
		refuse_windows = false;
		create_calls = 0;
		vdp_debug_hooks = {fake_create, fake_destroy, fake_storage, fake_updated, fake_active};
	}
	void TearDown() override { vdp_debug_hooks = saved; }

	// The id must belong to an open window: indexing the map with any other id inserts an empty
	// one, and the read from its px would be out of bounds.
	static uint32_t pixel(uint8_t id, uint32_t x, uint32_t y)
	{
		fake_window &w = windows[id];
		return w.px[y * (w.width + MARGIN) + x];
	}
	// Nothing outside the window's own size was written.
	static void expect_margins_untouched()
	{
		for (auto &[id, w] : windows) {
			uint32_t stride = w.width + MARGIN;
			for (uint32_t y = 0; y < w.height + MARGIN; y++) {
				// Rows inside the window are checked from its right edge on, rows below it from x
				// = 0. For a 347-pixel window that is x 347 to 362 beside the picture and the full
				// 363 pixels underneath.
				for (uint32_t x = (y < w.height ? w.width : 0); x < stride; x++) {
					// A fatal assertion leaves only this helper, so callers wrap it in
					// ASSERT_NO_FATAL_FAILURE to stop the test too.
					ASSERT_EQ(w.px[y * stride + x], SENTINEL) << w.title << " at " << x << "," << y;
				}
			}
		}
	}
};

// Writes the registers in the order given. The caller owns the context and frees it with vdp_free.
vdp_context *sms_with_regs(std::vector<std::pair<uint8_t, uint8_t>> const &regs)
{
	vdp_context *vdp = make_8bit(VDP_SMS2);
	for (auto [r, v] : regs) {
		pbc_reg(vdp, r, v);
	}
	return vdp;
}

} // namespace

TEST(VdpDump, RegisterDumpOfAMegaDriveContext)
{
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	set_reg(vdp, REG_MODE_1, 0x14);
	set_reg(vdp, REG_MODE_2, 0xF4);
	set_reg(vdp, REG_SCROLL_A, 0x30);
	set_reg(vdp, REG_WINDOW, 0x3F);
	set_reg(vdp, REG_SCROLL_B, 0x07);
	// 0xFF << 9 is 0x1FE00. The lowest register bit does not count in H40, which gives the $1FC00
	// expected below.
	set_reg(vdp, REG_SAT, 0xFF);
	set_reg(vdp, REG_BG_COLOR, 0x21);
	set_reg(vdp, REG_HINT, 0x10);
	set_reg(vdp, REG_MODE_3, 0x0B);
	set_reg(vdp, REG_MODE_4, 0x89);
	set_reg(vdp, REG_HSCROLL, 0x3F);
	set_reg(vdp, REG_AUTOINC, 0x02);
	set_reg(vdp, REG_SCROLL, 0x31);
	set_reg(vdp, REG_DMALEN_L, 0x34);
	set_reg(vdp, REG_DMALEN_H, 0x12);
	set_reg(vdp, REG_DMASRC_L, 0x80);
	set_reg(vdp, REG_DMASRC_M, 0x40);
	// The top two bits select the copy type. The three source bytes C1 40 80 form a word address,
	// printed doubled: 0xC14080 * 2 = 0x1828100.
	set_reg(vdp, REG_DMASRC_H, 0xC1);
	vdp_control_port_write(vdp, 0x4000, vdp->cycles);   // first word of a command: pending
	// Read right before the dump and pasted into the expected text, so the test does not depend on
	// which status bits happen to be set.
	uint16_t status = vdp_status(vdp);
	std::string text = dump_registers(vdp);
	char status_line[32];
	snprintf(status_line, sizeof(status_line), "Status: %X\n", status);
	std::string want =
		"**Mode Group**\n"
		"00: 14 | H-ints enabled, Pal Select 1, HVC latch disabled, Display gen enabled\n"
		"01: F4 | Display enabled, V-ints enabled, Height: 28, Mode 5, 128K VRAM\n"
		"0B: 0B | E-ints enabled, V-Scroll: full, H-Scroll: line\n"
		"0C: 89 | Width: 40, Shadow/Highlight: enabled\n"
		"\n**Table Group**\n"
		"02: 30 | Scroll A Name Table:    $C000\n"
		"03: 3F | Window Name Table:      $F000\n"
		"04: 07 | Scroll B Name Table:    $E000\n"
		"05: FF | Sprite Attribute Table: $1FC00\n"
		"0D: 3F | HScroll Data Table:     $FC00\n"
		"\n**Misc Group**\n"
		"07: 21 | Backdrop Color: $21\n"
		"0A: 10 | H-Int Counter: 16\n"
		"0F: 02 | Auto-increment: $2\n"
		"10: 31 | Scroll A/B Size: 64x128\n"
		"\n**DMA Group**\n"
		"13: 34 |\n"
		"14: 12 | DMA Length: $1234 words\n"
		"15: 80 |\n"
		"16: 40 |\n"
		"17: C1 | DMA Source Address: $1828100, Type: Copy\n"
		"\n**Internal Group**\n"
		"Address: 0\n"
		"CD:      1 - VRAM write\n"
		"Pending: word\n"
		"VCounter: 0\n"
		"HCounter: 0\n"
		"VINT Pending: false\n"
		"HINT Pending: false\n" +
		std::string(status_line) +
		"\nDebug Register: 0 | Output disabled: false, Force Layer: 0\n";
	EXPECT_EQ(text, want);
	vdp_free(vdp);
}

TEST(VdpDump, RegisterDumpOfAMasterSystemContext)
{
	// Only some bits of each register reach the address: (0xFF & 0x0E) << 10 = 0x3800, (0xFF &
	// 0x7E) << 7 = 0x3F00, and bit 2 of register 6 selects 0x2000.
	vdp_context *vdp = sms_with_regs({{0, 0x04}, {2, 0xFF}, {5, 0xFF}, {6, 0xFF}, {8, 0x12}, {9, 0xE0}});
	std::string text = dump_registers(vdp);
	EXPECT_NE(text.find("\n**Table Group**\n"
	                    "02: FF | Background Name Table:  $3800\n"
	                    "05: FF | Sprite Attribute Table: $3F00\n"
	                    "06: FF | Sprite Tile Base:       $2000\n"
	                    "08: 12 | Background X Scroll:    18\n"
	                    "09: E0 | Background Y Scroll:    224\n"),
	          std::string::npos)
	    << text;
	EXPECT_NE(text.find("Mode 4, 64K VRAM"), std::string::npos);
	EXPECT_NE(text.find("Pending: none"), std::string::npos);
	// 0xFB clears just bit 2, so the tile base must drop to 0 although every other bit stays set.
	pbc_reg(vdp, 6, 0xFB);
	vdp_control_port_write_pbc(vdp, 0x00);   // a byte held
	text = dump_registers(vdp);
	EXPECT_NE(text.find("06: FB | Sprite Tile Base:       $0000\n"), std::string::npos);
	EXPECT_NE(text.find("Pending: byte"), std::string::npos);
	vdp_free(vdp);
}

TEST(VdpDump, SpriteTablesOfEachLayout)
{
	// Mode 4: entries until a Y of 208 (entry 5)
	vdp_context *sms = sms_with_regs({{0, 0x04}, {1, 0x02}, {5, 0xFF}, {6, 0xFF}});
	pbc_vram(sms, 0x3F00, {10, 20, 30, 40, 50, 0xD0, 70});
	// Pairs of X and pattern. Register 1 = 0x02 selects tall sprites, which ignore the lowest
	// pattern bit: 0x11 becomes 0x10, and 0x2000 + 0x10 * 32 = 0x2200. Patterns 0x44 and 0x45
	// therefore print the same address.
	pbc_vram(sms, 0x3F80, {1, 0x11, 2, 0x22, 3, 0x33, 4, 0x44, 5, 0x45, 6, 0x66, 7, 0x77});
	EXPECT_EQ(dump_sprites(sms),
	          "Sprite 0: X=1, Y=10, Pat=2200\n"
	          "Sprite 1: X=2, Y=20, Pat=2440\n"
	          "Sprite 2: X=3, Y=30, Pat=2640\n"
	          "Sprite 3: X=4, Y=40, Pat=2880\n"
	          "Sprite 4: X=5, Y=50, Pat=2880\n");
	// the same VDP in a TMS9918A mode: that layout
	pbc_reg(sms, 0, 0x00);
	pbc_reg(sms, 5, 0x76);
	// The first entry covers both signed cases: Y 200 prints as 200 - 256 = -56, and the early
	// clock bit in 0x85 moves X from 30 to -2.
	pbc_vram(sms, 0x3B00, {200, 30, 0x12, 0x85, 5, 60, 0x34, 0x0F, 0xD0});
	EXPECT_EQ(dump_sprites(sms),
	          "Sprite 0: X=-2, Y=-56, Pat=12, Color=5\n"
	          "Sprite 1: X=60, Y=5, Pat=34, Color=F\n");
	vdp_free(sms);
	vdp_context *tms = make_8bit(VDP_TMS9918A);
	pbc_reg(tms, 0, 0x04);   // register 0 bit 2 means nothing to a plain TMS9918A's table
	pbc_reg(tms, 5, 0x76);
	pbc_vram(tms, 0x3B00, {5, 60, 0x34, 0x0F, 0xD0});
	EXPECT_EQ(dump_sprites(tms), "Sprite 0: X=60, Y=5, Pat=34, Color=F\n");
	vdp_free(tms);

	// Mode 5: the link list from entry 0, in 128 KB mode with the table above 64 KB
	vdp_context *md = make_vdp(VDP_GENESIS, false, true);
	set_reg(md, REG_MODE_2, BIT_MODE_5 | BIT_128K_VRAM);
	set_reg(md, REG_SAT, 0xFF);   // 0x1FE00, 0x1FC00 in H40
	// Each row is Y high, Y low, size and link. The links run 0, 2, 1 and then 0, which ends the
	// list, so the dump order differs from the table order.
	uint8_t entries[3][4] = {{0x00, 0x90, 0x05, 0x02}, {0x01, 0x10, 0x0F, 0x00}, {0x00, 0xA0, 0x00, 0x01}};
	for (int i = 0; i < 3; i++) {
		memcpy(md->sat_cache + i * 4, entries[i], 4);
	}
	// The attribute word 0xE010 has pattern 0x10, printed as the address 0x10 * 32 = 0x200. The
	// mask brings the table's address above 64 KB down to 0xFC04 in the vram array.
	md->vram[(0x1FC00 + 4) & 0xFFFF] = 0xE0;   // entry 0: priority, palette 3
	md->vram[(0x1FC00 + 5) & 0xFFFF] = 0x10;
	md->vram[(0x1FC00 + 7) & 0xFFFF] = 0x90;
	EXPECT_EQ(dump_sprites(md),
	          "Sprite 0: X=144(16), Y=144(16), Width=16, Height=16, Link=2, Pal=3, Pri=1, Pat=200\n"
	          "Sprite 2: X=0(-128), Y=160(32), Width=8, Height=8, Link=1, Pal=0, Pri=0, Pat=0\n"
	          "Sprite 1: X=0(-128), Y=272(144), Width=32, Height=32, Link=0, Pal=0, Pri=0, Pat=0\n");
	// neither mode on a Mega Drive VDP: nothing
	set_reg(md, REG_MODE_2, 0);
	set_reg(md, REG_MODE_1, 0);
	EXPECT_EQ(dump_sprites(md), "");
	vdp_free(md);
}

TEST_F(VdpDebug, ViewsOpenCloseAndStepModes)
{
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	refuse_windows = true;
	vdp_toggle_debug_view(vdp, VDP_DEBUG_PLANE);
	EXPECT_EQ(vdp->enabled_debug, 0) << "no window: the view stays closed";
	vdp_toggle_debug_view(vdp, VDP_DEBUG_PLANE);
	EXPECT_EQ(create_calls, 2) << "the second toggle tries again";
	refuse_windows = false;

	for (uint8_t view = 0; view < 6; view++) {
		vdp_toggle_debug_view(vdp, view);
	}
	EXPECT_EQ(vdp->enabled_debug, 0x0F) << "views 4 and 5 have no content";
	// Fatal on purpose: the lines below index the map, which would quietly create any window that
	// is missing.
	ASSERT_EQ(windows.size(), 4u);
	EXPECT_EQ(windows[3].title, "Korvane - VDP Plane Debugger");
	EXPECT_EQ(windows[3].width, 1024u);
	EXPECT_EQ(windows[4].width, 1024u);
	EXPECT_EQ(windows[4].height, 512u);
	EXPECT_EQ(windows[6].title, "Korvane - VDP Plane Composition Debugger");
	EXPECT_EQ(windows[6].width, 347u);
	EXPECT_NE(vdp->debug_fbs[VDP_DEBUG_CRAM], nullptr);
	EXPECT_NE(vdp->debug_fbs[VDP_DEBUG_COMPOSITE], nullptr);

	focused = 1;   // the main window
	vdp_inc_debug_mode(vdp);
	EXPECT_EQ(vdp->debug_modes[0] + vdp->debug_modes[1], 0);
	focused = 4;
	vdp_inc_debug_mode(vdp);
	EXPECT_EQ(vdp->debug_modes[VDP_DEBUG_VRAM], 1);
	focused = 3;
	s32x_video blank = {};
	vdp->s32x_video = &blank;   // only its presence matters here
	// Five steps through modes 0 to 4 must wrap round to 0.
	for (int i = 0; i < 5; i++) {
		vdp_inc_debug_mode(vdp);
	}
	EXPECT_EQ(vdp->debug_modes[VDP_DEBUG_PLANE], 0) << "with a 32X the plane view has modes 0-4";
	// Detached again because blank is a local that was never initialised as a working 32X.
	vdp->s32x_video = nullptr;

	vdp_debug_window_close(5);   // the host closes the CRAM window
	// Bit 2, the CRAM view, goes: 0x0F becomes 0x0B.
	EXPECT_EQ(vdp->enabled_debug, 0x0B);
	EXPECT_EQ(vdp->debug_fbs[VDP_DEBUG_CRAM], nullptr);
	vdp_toggle_debug_view(vdp, VDP_DEBUG_PLANE);
	EXPECT_EQ(windows.count(3), 0u);
	// The reopened view gets a new id, 7, so nothing below may look for it under 3.
	vdp_toggle_debug_view(vdp, VDP_DEBUG_PLANE);
	EXPECT_EQ(vdp->debug_modes[VDP_DEBUG_PLANE], 0) << "modes survive closing";
	EXPECT_EQ(vdp->debug_modes[VDP_DEBUG_VRAM], 1);
	vdp_free(vdp);   // closes every open view
	EXPECT_TRUE(windows.empty());
	// Id 4 belonged to the freed context, so the notice must not lead back to it.
	vdp_debug_window_close(4);   // a late notice for a freed context does nothing
}

// Every view of every mode, drawn at frame ends, stays inside its window.
TEST_F(VdpDebug, ViewsStayInsideTheirWindows)
{
	struct view_case {
		char const *name;
		vdp_context *(*make)();
	} const cases[] = {
		{"Mode 5 H40", [] {
			 vdp_context *v = make_vdp(VDP_GENESIS, false, true);
			 set_reg(v, REG_MODE_2, BIT_MODE_5 | BIT_DISP_EN | BIT_128K_VRAM);
			 set_reg(v, REG_SCROLL, 0x13);
			 set_reg(v, REG_SAT, 0xFF);
			 return v;
		 }},
		{"Mode 5 H32 double resolution", [] {
			 vdp_context *v = make_vdp(VDP_GENESIS, true, false);
			 set_reg(v, REG_MODE_2, BIT_MODE_5 | BIT_DISP_EN);
			 set_reg(v, REG_MODE_4, BIT_INTERLACE | BIT_DOUBLE_RES);
			 set_reg(v, REG_SCROLL, 0x32);
			 return v;
		 }},
		{"Mode 4", [] {
			 vdp_context *v = make_8bit(VDP_SMS2);
			 pbc_reg(v, 0, 0x04);
			 pbc_reg(v, 1, 0x40);
			 return v;
		 }},
		{"Graphics II", [] {
			 vdp_context *v = make_8bit(VDP_TMS9918A);
			 pbc_reg(v, 0, 0x02);
			 pbc_reg(v, 1, 0x40);
			 return v;
		 }},
		{"Text", [] {
			 vdp_context *v = make_8bit(VDP_GAMEGEAR);
			 pbc_reg(v, 1, 0x50);
			 return v;
		 }},
	};
	for (view_case const &c : cases) {
		SCOPED_TRACE(c.name);
		// SetUp runs once per test, not per case, so the ids are reset here to make views 0 to 3
		// windows 3 to 6 again.
		windows.clear();
		next_id = 3;
		vdp_context *vdp = c.make();
		for (uint32_t i = 0; i < VRAM_SIZE; i++) {
			vdp->vram[i] = (uint8_t)(i * 151 + (i >> 7));
		}
		// sprites all over the 512 x 512 space, edges included
		for (uint32_t i = 0; i < 80; i++) {
			// The factor is odd, so the 80 Y values are all different modulo 512; entry 6, for
			// example, lands on 582 - 512 = 70.
			uint32_t y = (i * 97) & 0x1FF;
			vdp->sat_cache[i * 4] = (uint8_t)(y >> 8);
			vdp->sat_cache[i * 4 + 1] = (uint8_t)y;
			vdp->sat_cache[i * 4 + 2] = 0x0F;
			// Visits all 80 entries in turn; the last one links to 0, which ends the list.
			vdp->sat_cache[i * 4 + 3] = (uint8_t)((i + 1) % 80);
		}
		vdp->debug_view_flags = 1;
		for (uint8_t view = 0; view < 4; view++) {
			vdp_toggle_debug_view(vdp, view);
		}
		for (int mode = 0; mode < 4; mode++) {
			vdp->debug_modes[VDP_DEBUG_PLANE] = (uint8_t)mode;
			vdp->debug_modes[VDP_DEBUG_VRAM] = (uint8_t)(mode * 5);
			// 314 lines are more than a 262-line NTSC or a 313-line PAL frame, so each mode gets
			// at least one frame end and is drawn.
			vdp_run_context_full(vdp, vdp->cycles + 314 * MCLKS_LINE);
			ASSERT_NO_FATAL_FAILURE(expect_margins_untouched());
		}
		EXPECT_GE(windows[3].updates, 3) << "redrawn at each frame end";
		EXPECT_EQ(windows[3].last_update_width, 1024);
		EXPECT_EQ(windows[5].last_update_width, 512);
		EXPECT_EQ(windows[6].last_update_width, 347);
		// a mode with a taller frame while the composition view stays open
		if (vdp->type == VDP_GENESIS) {
			set_reg(vdp, REG_MODE_2, BIT_MODE_5 | BIT_DISP_EN | BIT_PAL);
		} else {
			pbc_reg(vdp, 0, 0x04);
		}
		vdp_run_context_full(vdp, vdp->cycles + 3 * 314 * MCLKS_LINE);
		ASSERT_NO_FATAL_FAILURE(expect_margins_untouched());
		vdp_free(vdp);
	}
}

TEST_F(VdpDebug, ViewContents)
{
	vdp_context *vdp = make_8bit(VDP_SMS2);
	pbc_reg(vdp, 0, 0x04);
	pbc_reg(vdp, 2, 0xFF);
	for (uint8_t i = 0; i < 32; i++) {
		// Each entry holds its own index as its colour, so a wrong palette or colour number shows
		// up as a different pixel.
		pbc_cram(vdp, i, i);
	}
	// tile 1: colour 5 everywhere; name (0, 1) = tile 1 with the second palette
	pbc_vram(vdp, 32, std::vector<uint8_t>(32, 0));
	std::vector<uint8_t> tile;
	for (int r = 0; r < 8; r++) {
		// The four bytes are bitplanes 0 to 3 of one row. Planes 0 and 2 are set, so each pixel is
		// 1 + 4 = 5.
		tile.insert(tile.end(), {0xFF, 0x00, 0xFF, 0x00});
	}
	pbc_vram(vdp, 32, tile);
	// Low byte first: tile 1, then 0x08, the second-palette bit. Colour 5 of that palette is entry
	// 16 + 5 = 21.
	pbc_vram(vdp, 0x3800 + 2, {0x01, 0x08});
	for (uint8_t view = 0; view < 3; view++) {
		vdp_toggle_debug_view(vdp, view);
	}
	// Draws the open views at once, so no frame has to be run.
	vdp_update_per_frame_debug(vdp);
	uint32_t c21 = vdp->colors[VDP_MODE4_COLORS + 21];
	EXPECT_EQ(pixel(3, 16, 0), c21) << "name (0, 1) at twice the scale";
	// At double scale the cell covers x 16 to 31 and y 0 to 15; this is its last pixel, the line
	// above its first.
	EXPECT_EQ(pixel(3, 31, 15), c21);
	EXPECT_EQ(pixel(4, 16, 0), vdp->colors[VDP_MODE4_COLORS + 5]) << "tile 1, first palette";
	EXPECT_EQ(pixel(4, 512 + 16, 0), c21) << "tile 1, second palette";
	// Swatches sit 16 to a row at a 32-pixel pitch from y = 384. Number 19 is column 3 of row 1,
	// probed 5 pixels inside its corner.
	EXPECT_EQ(pixel(5, 32 * 3 + 5, 384 + 32 + 5), vdp->colors[VDP_MODE4_COLORS + 19]) << "swatch 19";
	EXPECT_EQ(pixel(5, 31, 384), render_map_color(0, 0, 0)) << "gap";
	vdp_free(vdp);
}
