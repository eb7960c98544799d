// VDP save-state section: round trips in the middle of a frame in each
// family of modes, older versions converted (written here in their own
// layouts), oversized VRAM, truncated and crafted states refused cleanly, and
// fuzzed states under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/test_support.h"
#include "core/serialize.h"
#include "mode4_fixture.h"
#include "vdp_test_support.h"

namespace {

// Loads in report mode; true when the state was taken.
// `trusted`: as the running machine's own snapshot goes back in.
bool load_state(vdp_context *vdp, std::vector<uint8_t> data, bool trusted = false)
{
	deserialize_buffer buf;
	init_deserialize(&buf, data.data(), data.size());
	buf.report_shortage = 1;
	buf.trusted = trusted;
	vdp_deserialize(&buf, vdp);
	return !buf.short_read;
}

// A Mode 4 scene from a seed, written through the 8-bit ports.
vdp_context *mode4_scene(uint32_t seed, uint8_t type = VDP_SMS2)
{
	std::mt19937 rng(seed);
	vdp_context *vdp = make_8bit(type);
	pbc_reg(vdp, REG_MODE_1, 0x04);
	std::vector<uint8_t> bytes(0x4000);
	for (uint8_t &b : bytes) {
		b = (uint8_t)rng();
	}
	pbc_vram(vdp, 0, bytes);
	// sprites: 12 on screen, then the end of the list
	std::vector<uint8_t> ys, xs;
	for (int i = 0; i < 12; i++) {
		ys.push_back((uint8_t)(rng() % 180));
		xs.push_back((uint8_t)rng());
		xs.push_back((uint8_t)rng());
	}
	ys.push_back(0xD0);
	pbc_vram(vdp, 0x3F00, ys);
	pbc_vram(vdp, 0x3F80, xs);
	for (uint8_t i = 0; i < 32; i++) {
		pbc_cram(vdp, i, (uint16_t)(rng() & (type == VDP_GAMEGEAR ? 0xFFF : 0x3F)));
	}
	pbc_reg(vdp, REG_SCROLL_A, 0xFF);
	pbc_reg(vdp, REG_SAT, 0xFF);
	pbc_reg(vdp, REG_STILE_BASE, 0xFF);
	pbc_reg(vdp, REG_X_SCROLL, (uint8_t)rng());
	pbc_reg(vdp, REG_Y_SCROLL, (uint8_t)(rng() % 224));
	pbc_reg(vdp, REG_MODE_2, 0x40 | (uint8_t)(rng() & 3));
	return vdp;
}

vdp_context *tms_scene(uint32_t seed)
{
	std::mt19937 rng(seed);
	vdp_context *vdp = make_8bit(VDP_TMS9918A);
	std::vector<uint8_t> bytes(0x4000);
	for (uint8_t &b : bytes) {
		b = (uint8_t)rng();
	}
	pbc_vram(vdp, 0, bytes);
	std::vector<uint8_t> sat;
	for (int i = 0; i < 10; i++) {
		sat.insert(sat.end(), {(uint8_t)(rng() % 180), (uint8_t)rng(), (uint8_t)rng(), (uint8_t)(rng() & 0x8F)});
	}
	sat.push_back(0xD0);
	pbc_vram(vdp, 0x3B00, sat);
	pbc_reg(vdp, 0, 0x02);
	pbc_reg(vdp, 2, 0x0E);
	pbc_reg(vdp, 3, 0xFF);
	pbc_reg(vdp, 4, 0x03);
	pbc_reg(vdp, 5, 0x76);
	pbc_reg(vdp, 6, 0x03);
	pbc_reg(vdp, 7, 0x14);
	pbc_reg(vdp, 1, 0x42);
	return vdp;
}

// Field offsets of a version-7 section with an empty FIFO.
enum : size_t {
	OFF_REGS = 2 + 65536 + 128 + 128 + 320,
	OFF_ADDRESS = OFF_REGS + 24,
	OFF_FIFO_COUNT = OFF_ADDRESS + 9,
	OFF_VCOUNTER = OFF_FIFO_COUNT + 1 + 2 + 4,
	OFF_STATE = OFF_VCOUNTER + 2 + 1 + 2,
	OFF_BUF_A = OFF_STATE + 1 + 14 + 64,
	OFF_SPRITE_INDEX = OFF_BUF_A + 2,
	OFF_SPRITE_DRAWS = OFF_SPRITE_INDEX + 1,
	OFF_SLOT_COUNTER = OFF_SPRITE_DRAWS + 1,
	OFF_CUR_SLOT = OFF_SLOT_COUNTER + 1,
	OFF_DRAW_LIST = OFF_CUR_SLOT + 1,
	OFF_INFO_LIST = OFF_DRAW_LIST + 160,
	OFF_LINEBUF = OFF_INFO_LIST + 80,
	OFF_ADDRESS_LATCH = OFF_LINEBUF + 347 + 12,
	OFF_SELECTED_TEST = OFF_ADDRESS_LATCH + 4 + 1 + 2 + 14,
	OFF_PENDING_BYTE = OFF_SELECTED_TEST + 1,
	OFF_READ_START = OFF_PENDING_BYTE + 1 + 2 + 1 + 1 + 2,
	OFF_FIFO_WRITE = OFF_READ_START + 4,
	OFF_FIFO_READ = OFF_FIFO_WRITE + 1,
	OFF_FIFO_SLOTS = OFF_FIFO_READ + 1,
	V7_SIZE = OFF_FIFO_SLOTS + 4 * 12,
};

// A section in the layout of an older version, written field by field from
// a context (version -1: the unversioned form).
std::vector<uint8_t> old_state(vdp_context *vdp, int version, std::vector<sprite_draw> const &cells = {})
{
	serialize_buffer buf;
	init_serialize(&buf);
	if (version >= 0) {
		save_int8(&buf, (uint8_t)version);
	}
	save_int8(&buf, 64);
	save_buffer8(&buf, vdp->vram, VRAM_SIZE);
	save_buffer16(&buf, vdp->cram, 64);
	save_buffer16(&buf, vdp->vsram, version < 2 ? 40 : 64);
	save_buffer8(&buf, vdp->sat_cache, 320);
	save_buffer8(&buf, vdp->regs, 24);
	save_int32(&buf, vdp->address);
	save_int32(&buf, vdp->last_fetch_address);
	save_int8(&buf, vdp->cd);
	save_int8(&buf, 0);   // empty FIFO
	save_int16(&buf, (uint16_t)(vdp->flags2 << 8 | vdp->flags));
	save_int32(&buf, vdp->frame);
	save_int16(&buf, vdp->vcounter);
	save_int8(&buf, vdp->hslot);
	save_int16(&buf, vdp->hv_latch);
	save_int8(&buf, vdp->state);
	save_int16(&buf, vdp->hscroll_a);
	save_int16(&buf, vdp->hscroll_b);
	save_int16(&buf, vdp->vscroll_latch[0]);
	save_int16(&buf, vdp->vscroll_latch[1]);
	save_int16(&buf, vdp->col_1);
	save_int16(&buf, vdp->col_2);
	save_int16(&buf, vdp->test_regs[0]);
	save_buffer8(&buf, vdp->tmp_buf_a, 32);
	save_buffer8(&buf, vdp->tmp_buf_b, 32);
	save_int8(&buf, vdp->buf_a_off);
	save_int8(&buf, vdp->buf_b_off);
	save_int8(&buf, vdp->sprite_index);
	save_int8(&buf, vdp->sprite_draws);
	save_int8(&buf, vdp->slot_counter);
	save_int8(&buf, (uint8_t)vdp->cur_slot);
	if (version <= 0) {
		for (uint32_t k = 0; k < 40; k++) {
			sprite_draw c = k < cells.size() ? cells[k] : sprite_draw{};
			save_int16(&buf, c.address);
			save_int16(&buf, (uint16_t)c.x_pos);
			save_int8(&buf, c.pal_priority);
			save_int8(&buf, c.h_flip);
		}
	} else {
		for (sprite_draw const &d : vdp->sprite_draw_list) {
			save_int16(&buf, d.address);
			save_int16(&buf, (uint16_t)d.x_pos);
			save_int8(&buf, d.pal_priority);
			save_int8(&buf, d.h_flip);
			save_int8(&buf, d.width);
			save_int8(&buf, d.height);
		}
	}
	for (sprite_info const &s : vdp->sprite_info_list) {
		save_int8(&buf, s.size);
		save_int8(&buf, s.index);
		save_int16(&buf, (uint16_t)s.y);
	}
	save_buffer8(&buf, vdp->linebuf, LINEBUF_SIZE);
	save_int32(&buf, vdp->cycles);
	save_int32(&buf, vdp->pending_vint_start);
	save_int32(&buf, vdp->pending_hint_start);
	if (version >= 3) {
		save_int32(&buf, vdp->address_latch);
		save_int8(&buf, vdp->cd);
	}
	if (version >= 4) {
		save_int8(&buf, vdp->window_h_latch);
		save_int8(&buf, vdp->window_v_latch);
	}
	if (version >= 5) {
		save_buffer16(&buf, vdp->test_regs + 1, 7);
		save_int8(&buf, vdp->selected_test_reg);
	}
	if (version >= 6) {
		save_int8(&buf, vdp->pending_byte);
		save_int16(&buf, vdp->prefetch);
		save_int8(&buf, vdp->cram_latch);
		save_int8(&buf, vdp->hint_counter);
		save_buffer8(&buf, vdp->fetch_tmp, 2);
		save_int32(&buf, vdp->read_start_cycle);
	}
	std::vector<uint8_t> out(buf.data, buf.data + buf.size);
	free(buf.data);
	return out;
}

} // namespace

// Save in the middle of a frame, let the machine go on (and scribble over the
// VRAM), load: the frames that follow are the same as those of the first run.
TEST(VdpState, RoundTripInTheMiddleOfAFrame)
{
	struct family {
		char const *name;
		vdp_context *(*make)(uint32_t);
	} const families[] = {
		{"Mode 4", [](uint32_t s) { return mode4_scene(s); }},
		{"Game Gear", [](uint32_t s) { return mode4_scene(s, VDP_GAMEGEAR); }},
		{"TMS9918A", tms_scene},
	};
	for (family const &f : families) {
		SCOPED_TRACE(f.name);
		vdp_context *vdp = f.make(11);
		run_to(vdp, 100, 0x41);
		// a few writes in flight: the FIFO holds them at the save
		vdp_control_port_write_pbc(vdp, 0x10);
		vdp_control_port_write_pbc(vdp, 0x40);
		for (uint8_t b : {1, 2, 3, 4}) {
			vdp_data_port_write_pbc(vdp, b);
		}
		std::vector<uint8_t> state = test_section(vdp_serialize, vdp);
		ASSERT_EQ(state.size(), V7_SIZE + 4 * 12) << "four FIFO entries";
		EXPECT_EQ(state[OFF_FIFO_COUNT], 4);
		int32_t ring_read = vdp->fifo_read;
		uint32_t frame = vdp->frame;
		frame_capture first = capture_frame(vdp);
		frame_capture first_next = capture_frame(vdp);
		uint32_t frames_run = vdp->frame - frame;

		for (uint32_t i = 0; i < 0x4000; i += 7) {
			vdp->vram[i] ^= 0x5A;
		}
		vdp->regs[REG_BG_COLOR] ^= 3;
		ASSERT_TRUE(load_state(vdp, state));
		EXPECT_EQ(vdp->fifo_read, ring_read) << "the ring's slots where they were";
		EXPECT_EQ(vdp->fifo_write, ring_read) << "a full FIFO";
		EXPECT_EQ(test_section(vdp_serialize, vdp), state) << "loading and saving again gives the same section";
		frame_capture second = capture_frame(vdp);
		frame_capture second_next = capture_frame(vdp);
		EXPECT_EQ(vdp->frame - frame, frames_run);
		EXPECT_TRUE(first.px == second.px);
		EXPECT_TRUE(first_next.px == second_next.px);

		vdp_context *fresh = make_8bit(vdp->type);
		ASSERT_TRUE(load_state(fresh, state));
		frame_capture third = capture_frame(fresh);
		EXPECT_TRUE(first.px == third.px) << "a new context of the same type";
		vdp_free(fresh);
		vdp_free(vdp);
	}
}

// With the latch on, the HV counter reads what was latched (a light gun's
// position) however far the beam has moved since; a state must bring that
// value back, not the beam's position at the load.
TEST(VdpState, LatchedHvCounterSurvivesSaveAndLoad)
{
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	set_reg(vdp, REG_MODE_1, 0x04 | BIT_HVC_LATCH);
	vdp_run_context_full(vdp, vdp->cycles + 100 * 3420 + 1234);
	vdp_latch_hv(vdp);
	uint16_t latched = vdp_hv_counter_read(vdp);
	vdp_run_context_full(vdp, vdp->cycles + 50 * 3420 + 777);
	ASSERT_EQ(vdp_hv_counter_read(vdp), latched);
	std::vector<uint8_t> state = test_section(vdp_serialize, vdp);

	vdp_context *fresh = make_vdp(VDP_GENESIS, false, true);
	vdp_run_context_full(fresh, fresh->cycles + 10 * 3420);
	ASSERT_TRUE(load_state(fresh, state));
	EXPECT_EQ(vdp_hv_counter_read(fresh), latched);
	// The beam itself is elsewhere: with the latch off the counter moves on.
	set_reg(fresh, REG_MODE_1, 0x04);
	EXPECT_NE(vdp_hv_counter_read(fresh), latched);
	vdp_free(fresh);
	vdp_free(vdp);
}

TEST(VdpState, OlderVersionsConvert)
{
	vdp_context *src = mode4_scene(5);
	run_to(src, 60, 0x30);
	src->address = 0x2345;
	src->address_latch = 0x4000;
	src->test_regs[3] = 0x1234;
	src->selected_test_reg = 3;
	src->window_h_latch = 0x11;
	for (uint32_t i = 0; i < 64; i++) {
		src->vsram[i] = (uint16_t)(0x100 + i);
	}
	src->pending_byte = 0x81;
	src->prefetch = 0x5A;
	src->hint_counter = 7;
	// An empty FIFO whose next write goes to slot 2, over words of earlier writes.
	for (uint16_t k = 0; k < FIFO_SIZE; k++) {
		src->fifo[k].value = (uint16_t)(0xA110 + k);
	}
	src->fifo_write = 2;
	src->fifo_read = -1;
	std::vector<uint8_t> current = test_section(vdp_serialize, src);
	{
		vdp_context *dst = make_8bit(VDP_SMS2);
		ASSERT_TRUE(load_state(dst, current));
		EXPECT_EQ(dst->pending_byte, 0x81);
		EXPECT_EQ(dst->prefetch, 0x5A);
		EXPECT_EQ(dst->hint_counter, 7);
		EXPECT_EQ(dst->fifo_write, 2);
		EXPECT_EQ(dst->fifo_read, -1);
		EXPECT_EQ(dst->fifo[2].value, 0xA112) << "the word the next read takes bits from";
		vdp_free(dst);
	}

	for (int version : {6, 5, 4, 3, 2, 1}) {
		SCOPED_TRACE(version);
		vdp_context *dst = make_8bit(VDP_SMS2);
		dst->prefetch = 0x77;
		for (uint32_t i = 0; i < 64; i++) {
			dst->vsram[i] = 0xEEEE;
		}
		for (uint16_t k = 0; k < FIFO_SIZE; k++) {
			dst->fifo[k].value = (uint16_t)(0xD000 + k);
		}
		dst->fifo_write = 3;
		ASSERT_TRUE(load_state(dst, old_state(src, version)));
		EXPECT_EQ(dst->fifo_write, 0) << "the ring starts again at slot 0";
		EXPECT_EQ(dst->fifo[2].value, 0xD002) << "over the loading VDP's words";
		EXPECT_EQ(memcmp(dst->vram, src->vram, VRAM_SIZE), 0);
		EXPECT_EQ(memcmp(dst->regs, src->regs, VDP_REGS), 0);
		EXPECT_EQ(dst->cycles, src->cycles);
		EXPECT_EQ(dst->address_latch, version >= 3 ? 0x4000u : 0x2345u);
		EXPECT_EQ(dst->test_regs[3], version >= 5 ? 0x1234 : 0) << "test registers 1-7 start at 0";
		EXPECT_EQ(dst->selected_test_reg, version >= 5 ? 3 : 0);
		EXPECT_EQ(dst->prefetch, version >= 6 ? 0x5A : 0x77) << "before version 6 the read-ahead stays the loading VDP's";
		EXPECT_EQ(dst->window_h_latch, version >= 4 ? 0x11 : src->regs[REG_WINDOW_H]);
		EXPECT_EQ(dst->vsram[39], 0x100 + 39);
		EXPECT_EQ(dst->vsram[40], version >= 2 ? 0x100 + 40 : 0xEEEE) << "versions 0 and 1 hold 40 entries";
		// what the converted state shows is what the source shows
		frame_capture a = capture_frame(dst);
		vdp_context *ref = make_8bit(VDP_SMS2);
		ASSERT_TRUE(load_state(ref, current));
		frame_capture b = capture_frame(ref);
		EXPECT_TRUE(a.px == b.px);
		vdp_free(ref);
		vdp_free(dst);
	}

	// Version 0 and the unversioned form: sprite cells merged into sprites.
	std::vector<sprite_draw> cells = {
		{0x100, 40, 0x20, 0, 0, 0}, {0x120, 48, 0x20, 0, 0, 0}, {0x140, 56, 0x20, 0, 0, 0},   // one sprite, 3 cells
		{0x300, 100, 0x20, 0, 0, 0},                                                      // alone
		{0x500, 120, 0x10, 1, 0, 0}, {0x4E0, 128, 0x10, 1, 0, 0},                         // flipped, 2 cells
		{0x600, 200, 0x30, 0, 0, 0}, {0x620, 208, 0x40, 0, 0, 0},                         // palette differs
	};
	for (int version : {0, -1}) {
		SCOPED_TRACE(version);
		vdp_context *dst = make_8bit(VDP_SMS2);
		ASSERT_TRUE(load_state(dst, old_state(src, version, cells)));
		struct { uint16_t address; int16_t x; uint8_t width; } const want[] = {
			{0x100, 40, 3}, {0x300, 100, 1}, {0x500, 120, 2}, {0x600, 200, 1}, {0x620, 208, 1}, {0, 0, 1},
		};
		for (size_t k = 0; k < sizeof(want) / sizeof(want[0]); k++) {
			EXPECT_EQ(dst->sprite_draw_list[k].address, want[k].address) << k;
			EXPECT_EQ(dst->sprite_draw_list[k].x_pos, want[k].x) << k;
			EXPECT_EQ(dst->sprite_draw_list[k].width, want[k].width) << k;
			EXPECT_EQ(dst->sprite_draw_list[k].height, 8) << k;
		}
		EXPECT_EQ(dst->address_latch, src->address);
		vdp_free(dst);
	}
	vdp_free(src);
}

TEST(VdpState, NewerVersionAndLargerVram)
{
	vdp_context *src = mode4_scene(9);
	std::vector<uint8_t> state = test_section(vdp_serialize, src);
	state[0] = 8;
	vdp_context *dst = make_8bit(VDP_SMS2);
	testing::internal::CaptureStderr();
	EXPECT_TRUE(load_state(dst, state));
	EXPECT_NE(testing::internal::GetCapturedStderr().find(
	              "Save state has VDP version 8, but this build only understands versions 7 and lower"),
	          std::string::npos);
	EXPECT_EQ(test_section(vdp_serialize, dst), test_section(vdp_serialize, src));

	// 128 KiB of VRAM: the first 64 KiB are read, the rest skipped
	state = test_section(vdp_serialize, src);
	state[1] = 128;
	state.insert(state.begin() + 2 + VRAM_SIZE, VRAM_SIZE, 0xA5);
	vdp_free(dst);
	dst = make_8bit(VDP_SMS2);
	EXPECT_TRUE(load_state(dst, state));
	EXPECT_EQ(test_section(vdp_serialize, dst), test_section(vdp_serialize, src));
	vdp_free(dst);
	vdp_free(src);
}

// A state cut anywhere is refused and leaves the context as it was.
TEST(VdpState, TruncatedStateFailsCleanly)
{
	vdp_context *src = mode4_scene(21);
	run_to(src, 10, 0x90);
	std::vector<uint8_t> state = test_section(vdp_serialize, src);
	vdp_context *dst = mode4_scene(22);
	std::vector<uint8_t> before(sizeof(vdp_context));
	memcpy(before.data(), dst, sizeof(vdp_context));
	testing::internal::CaptureStderr();
	for (size_t cut = 0; cut < state.size(); cut += (cut < 70000 && cut > 65000) ? 13 : 4099) {
		std::vector<uint8_t> part(state.begin(), state.begin() + cut);
		EXPECT_FALSE(load_state(dst, part)) << cut;
		ASSERT_EQ(memcmp(before.data(), dst, sizeof(vdp_context)), 0) << cut;
	}
	EXPECT_FALSE(load_state(dst, std::vector<uint8_t>(state.begin(), state.end() - 1)));
	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(load_state(dst, state));
	vdp_free(dst);
	vdp_free(src);
}

// Values that the context cannot hold are refused with a message naming them.
TEST(VdpState, CraftedValuesAreRefused)
{
	vdp_context *src = mode4_scene(31);
	std::vector<uint8_t> good = test_section(vdp_serialize, src);
	ASSERT_EQ(good.size(), (size_t)V7_SIZE);
	ASSERT_EQ(good[OFF_FIFO_READ], 0xFF) << "an empty FIFO";
	struct craft {
		char const *name;
		size_t      offset;
		std::vector<uint8_t> bytes;
		char const *message;
	} const crafts[] = {
		{"FIFO count 5", OFF_FIFO_COUNT, {5}, "Invalid fifo size 5"},
		{"FIFO count 255", OFF_FIFO_COUNT, {255}, "Invalid fifo size 255"},
		{"line counter", OFF_VCOUNTER, {0x02, 0x00}, "line counter"},
		{"display state", OFF_STATE, {3}, "display state"},
		{"ring offset", OFF_BUF_A, {3}, "ring offsets"},
		{"draw count", OFF_SPRITE_DRAWS, {21}, "sprite counters"},
		{"found count", OFF_SLOT_COUNTER, {200}, "sprite counters"},
		{"cursor", OFF_CUR_SLOT, {32}, "sprite cursor"},
		{"cursor below -1", OFF_CUR_SLOT, {0xFE}, "sprite cursor"},
		{"sprite index", OFF_INFO_LIST + 4 * 7 + 1, {80}, "sprite index"},
		{"sprite width", OFF_DRAW_LIST + 8 * 3 + 6, {5}, "sprite size"},
		{"sprite height", OFF_DRAW_LIST + 8 * 3 + 7, {65}, "sprite size"},
		{"address latch", OFF_ADDRESS_LATCH, {0, 0, 0, 1}, "address latch"},
		{"test register", OFF_SELECTED_TEST, {16}, "test register"},
		{"read start far ahead", OFF_READ_START, {0x40, 0, 0, 0}, "VDP read start"},
		{"FIFO write slot 4", OFF_FIFO_WRITE, {4}, "FIFO slot index"},
		{"FIFO read slot 7", OFF_FIFO_READ, {7}, "FIFO slot index"},
		{"ring with writes the list lacks", OFF_FIFO_READ, {0}, "FIFO ring holds"},
		{"kind of an idle slot", OFF_FIFO_SLOTS + 12 * 2 + 11, {2}, "unknown FIFO entry kind"},
	};
	vdp_context *dst = mode4_scene(32);
	std::vector<uint8_t> before(sizeof(vdp_context));
	memcpy(before.data(), dst, sizeof(vdp_context));
	for (craft const &c : crafts) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> bad = good;
		std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.offset);
		testing::internal::CaptureStderr();
		EXPECT_FALSE(load_state(dst, bad));
		EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
		EXPECT_EQ(memcmp(before.data(), dst, sizeof(vdp_context)), 0);
	}
	vdp_free(dst);
	vdp_free(src);
}

// The queued writes are listed early in the section and again in the ring:
// the two must agree write for write and in order, not only in number.
TEST(VdpState, FifoRingThatDisagreesWithTheListIsRefused)
{
	vdp_context *src = mode4_scene(51);
	run_to(src, 100, 0x41);
	vdp_control_port_write_pbc(src, 0x10);
	vdp_control_port_write_pbc(src, 0x40);
	for (uint8_t b : {1, 2, 3}) {
		vdp_data_port_write_pbc(src, b);
	}
	std::vector<uint8_t> good = test_section(vdp_serialize, src);
	ASSERT_EQ(good[OFF_FIFO_COUNT], 3) << "three writes queued";
	size_t const list = OFF_FIFO_COUNT + 1, shift = 3 * 12;
	size_t const ring = OFF_FIFO_SLOTS + shift;
	uint8_t read = good[OFF_FIFO_READ + shift];
	ASSERT_LT(read, 4);
	auto slot = [&](uint32_t k) { return ring + ((read + k) & 3) * 12; };
	struct craft {
		char const *name;
		size_t      offset;
		uint8_t     xor_with;
	} const crafts[] = {
		{"listed value", list + 12 * 1 + 9, 0x01},
		{"listed cycle", list + 12 * 2 + 3, 0x10},
		{"ring value", slot(0) + 9, 0x80},
		{"ring address", slot(2) + 7, 0x02},
		{"ring kind", slot(1) + 11, 0x01},
	};
	vdp_context *dst = mode4_scene(52);
	std::vector<uint8_t> before(sizeof(vdp_context));
	memcpy(before.data(), dst, sizeof(vdp_context));
	for (craft const &c : crafts) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> bad = good;
		bad[c.offset] ^= c.xor_with;
		testing::internal::CaptureStderr();
		EXPECT_FALSE(load_state(dst, bad));
		EXPECT_NE(testing::internal::GetCapturedStderr().find("FIFO ring's queued writes differ from the list's"),
		          std::string::npos);
		EXPECT_EQ(memcmp(before.data(), dst, sizeof(vdp_context)), 0);
	}
	{
		SCOPED_TRACE("ring in another order");
		std::vector<uint8_t> bad = good;
		std::swap_ranges(bad.begin() + slot(0), bad.begin() + slot(0) + 12, bad.begin() + slot(1));
		testing::internal::CaptureStderr();
		EXPECT_FALSE(load_state(dst, bad));
		EXPECT_NE(testing::internal::GetCapturedStderr().find("differ from the list's"), std::string::npos);
	}
	EXPECT_TRUE(load_state(dst, good));
	vdp_free(dst);
	vdp_free(src);
}

// A Mode 4 context with four writes queued: a full FIFO. `ring_read` is the
// ring slot of the oldest.
static vdp_context *full_fifo_scene(uint32_t seed, int32_t *ring_read)
{
	vdp_context *vdp = mode4_scene(seed);
	run_to(vdp, 100, 0x41);
	vdp_control_port_write_pbc(vdp, 0x10);
	vdp_control_port_write_pbc(vdp, 0x40);
	for (uint8_t b : {1, 2, 3, 4}) {
		vdp_data_port_write_pbc(vdp, b);
	}
	*ring_read = vdp->fifo_read;
	return vdp;
}

static void put_be32(std::vector<uint8_t> &bytes, size_t at, uint32_t v)
{
	bytes[at] = (uint8_t)(v >> 24);
	bytes[at + 1] = (uint8_t)(v >> 16);
	bytes[at + 2] = (uint8_t)(v >> 8);
	bytes[at + 3] = (uint8_t)v;
}

// A queued write falls due at most a FIFO latency after the VDP's clock. One
// due more than a line ahead (all ones, as a damaged state had it, or 2^31
// clocks on) would hold the next data-port write, which waits for a free
// entry, until the clock got there: for ever, or seconds. It is refused with
// a message; one due within the line, or due already, is taken. The running
// machine's own snapshot is taken whatever its writes' times: the VDP was
// running with them.
TEST(VdpState, QueuedWritesDueFarAheadAreRefused)
{
	int32_t ring_read = 0;
	vdp_context *src = full_fifo_scene(51, &ring_read);
	std::vector<uint8_t> good = test_section(vdp_serialize, src);
	ASSERT_EQ(good[OFF_FIFO_COUNT], 4);
	uint32_t clock = src->cycles;
	struct {
		char const *name;
		uint32_t    entry;   // oldest first
		uint32_t    cycle;
		bool        taken;
		bool        trusted;   // the running machine's own snapshot
	} const cases[] = {
		{"all ones", 0, 0xFFFFFFFF, false, false},
		{"2^31 ahead", 0, clock + 0x80000000u, false, false},
		{"the newest a line and a clock ahead", 3, clock + MCLKS_LINE + 1, false, false},
		{"a line ahead", 3, clock + MCLKS_LINE, true, false},
		{"due long ago", 0, 0, true, false},
		{"the snapshot with the newest a line and a clock ahead", 3, clock + MCLKS_LINE + 1, true, true},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		// The entry in the list of queued writes and in the ring.
		std::vector<uint8_t> state = good;
		put_be32(state, OFF_FIFO_COUNT + 1 + 12 * c.entry, c.cycle);
		put_be32(state, OFF_FIFO_SLOTS + 4 * 12 + 12 * ((ring_read + c.entry) & 3), c.cycle);
		vdp_context *dst = make_8bit(VDP_SMS2);
		std::vector<uint8_t> before(sizeof(vdp_context));
		memcpy(before.data(), dst, sizeof(vdp_context));
		testing::internal::CaptureStderr();
		EXPECT_EQ(load_state(dst, state, c.trusted), c.taken);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(err.find("a queued write falls due") != std::string::npos, !c.taken) << err;
		if (c.taken) {
			uint32_t from = dst->cycles;
			vdp_data_port_write_pbc(dst, 5);   // waits for room: within the line
			EXPECT_LE(dst->cycles - from, 2u * MCLKS_LINE);
		} else {
			EXPECT_EQ(memcmp(before.data(), dst, sizeof(vdp_context)), 0);
		}
		vdp_free(dst);
	}
	vdp_free(src);
}

// A clock at the top of its range, which only a damaged state gives, runs no
// further, and what waits on the VDP returns: a data-port write with the FIFO
// full, a read, a run to the clock's last value (one slot further the clock
// would wrap and put that target 2^32 clocks away).
TEST(VdpState, ClockAtTheTopOfItsRangeHoldsNothing)
{
	std::string output;
	int code = test_run_bounded(
		[] {
			int32_t ring_read = 0;
			vdp_context *sms = full_fifo_scene(61, &ring_read);
			sms->cycles = 0xFFFFFFF0;
			for (vdp_fifo_entry &e : sms->fifo) {
				e.cycle = 0xFFFFFFFF;
			}
			vdp_data_port_write_pbc(sms, 5);
			if (sms->cycles < 0xFFFFFFF0) {
				return 2;   // the clock wrapped
			}
			vdp_context *gen = make_vdp(VDP_GENESIS, false, true);
			set_reg(gen, REG_MODE_2, BIT_MODE_5 | BIT_DISP_EN);
			command(gen, 0, 0x1000);   // VRAM read
			gen->cycles = 0xFFFFFFF8;
			uint32_t cpu = gen->cycles;
			vdp_data_port_read(gen, &cpu, 1);
			vdp_run_context_full(gen, 0xFFFFFFFF);
			return gen->cycles < 0xFFFFFFF8 ? 3 : 0;
		},
		60, &output);
	EXPECT_EQ(code, 0) << output;
}

// Random damage to a state: whatever is taken must run without a fault.
TEST(VdpState, FuzzedStatesRunCleanly)
{
	std::mt19937 rng(77);
	vdp_context *src = mode4_scene(41);
	run_to(src, 150, 0xF0);
	std::vector<uint8_t> good = test_section(vdp_serialize, src);
	vdp_context *gen = make_vdp(VDP_GENESIS, false, true);
	set_reg(gen, REG_MODE_2, BIT_MODE_5 | BIT_DISP_EN);
	vdp_run_context_full(gen, gen->cycles + 100 * MCLKS_LINE + 1234);
	std::vector<uint8_t> good_gen = test_section(vdp_serialize, gen);
	vdp_free(gen);
	uint8_t const types[] = {VDP_SMS2, VDP_SMS1, VDP_GAMEGEAR, VDP_TMS9918A, VDP_GENESIS};
	testing::internal::CaptureStderr();
	int taken = 0;
	for (int round = 0; round < 150; round++) {
		uint8_t type = types[round % 5];
		std::vector<uint8_t> state = type == VDP_GENESIS ? good_gen : good;
		int flips = 1 + rng() % 12;
		for (int k = 0; k < flips; k++) {
			size_t at = OFF_REGS + rng() % (state.size() - OFF_REGS);
			state[at] = (uint8_t)rng();
		}
		if (rng() % 4 == 0) {
			state.resize(rng() % state.size());
		}
		vdp_context *vdp = type == VDP_GENESIS ? make_vdp(VDP_GENESIS, false, false) : make_8bit(type);
		if (load_state(vdp, state)) {
			taken++;
			vdp_run_context_full(vdp, vdp->cycles + 263 * MCLKS_LINE);
		}
		vdp_free(vdp);
	}
	testing::internal::GetCapturedStderr();
	EXPECT_GT(taken, 10);
	vdp_free(src);
}
