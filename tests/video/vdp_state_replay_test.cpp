// Replay of VDP events: a live run written to an event-log file and replayed
// into a new context gives the same memories and the same frame; the delta
// forms; register numbers and cut payloads from a crafted stream; fuzzed
// streams under the sanitizers.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/event_log.h"
#include "core/system.h"
#include "mode4_fixture.h"
#include "vdp_test_support.h"

namespace {

// Replays every VDP event of a stream (the bytes after the file head and the
// type byte) into vdp; returns the number of VDP events applied.
int replay_stream(vdp_context *vdp, std::vector<uint8_t> &stream)
{
	event_reader reader;
	if (!init_event_reader(&reader, stream.data(), stream.size())) {
		return -1;
	}
	// Byte 1 gives the length of the start record after its two-byte head, so events begin at 2
	// plus that length. This must be set before the first event is asked for.
	reader.buffer.position = 2 + reader.buffer.data[1];   // past the start record
	int applied = 0;
	for (;;) {
		uint32_t cycle;
		// The streams from raw_stream hold no quit event; the reader reports EVENT_QUIT itself
		// when the data runs out, which is what ends this loop.
		uint8_t type = reader_next_event(&reader, &cycle);
		if (type == EVENT_QUIT) {
			break;
		}
		if (type >= EVENT_VDP_REG_WRITE && type <= EVENT_CRAM_VSRAM) {
			vdp_replay_event(vdp, type, &reader);
			applied++;
		} else if (type == EVENT_PSG_WRITE) {
			// Events for other parts still carry a payload: it has to be read past, or its bytes
			// would be taken for the next header.
			reader_ensure_data(&reader, 1);
			load_int8(&reader.buffer);
		} else if (type == EVENT_CYCLE_ADJUST) {
			reader_ensure_data(&reader, 4);
			load_int32(&reader.buffer);
		}
	}
	free_event_reader(&reader);
	return applied;
}

std::vector<uint8_t> file_stream(std::string const &path)
{
	std::vector<uint8_t> file = test_read_file(path);
	// Checked before begin() + 9, which would otherwise lie past the end of a short file.
	if (file.size() < 9) {
		return {};
	}
	return std::vector<uint8_t>(file.begin() + 9, file.end());
}

// A stream from raw event bytes: empty start record, then one zlib stream.
std::vector<uint8_t> raw_stream(std::vector<uint8_t> const &events)
{
	// The second zero is the record length that replay_stream reads, so the zlib data starts at
	// offset 2.
	std::vector<uint8_t> out = {0, 0};
	uLongf len = compressBound(events.size());
	std::vector<uint8_t> z(len);
	compress2(z.data(), &len, events.data(), events.size(), 6);
	out.insert(out.end(), z.begin(), z.begin() + len);
	return out;
}

// One-byte event header: type in the high nibble, a short cycle step.
uint8_t header(uint8_t type)
{
	return (uint8_t)(type << 4);
}

void expect_same_memories(vdp_context const *a, vdp_context const *b)
{
	EXPECT_EQ(memcmp(a->vram, b->vram, VRAM_SIZE), 0);
	EXPECT_EQ(memcmp(a->cram, b->cram, sizeof(a->cram)), 0);
	EXPECT_EQ(memcmp(a->vsram, b->vsram, sizeof(a->vsram)), 0);
	EXPECT_EQ(memcmp(a->regs, b->regs, VDP_REGS), 0);
	EXPECT_EQ(memcmp(a->colors, b->colors, sizeof(a->colors)), 0);
}

} // namespace

TEST(VdpReplay, RecordedMode4RunGivesTheSameFrame)
{
	std::string path = test_temp_dir() + "/mode4.evl";
	// The log opens before the context is made so that writes made while setting it up can be
	// recorded as well.
	ASSERT_TRUE(event_log_file(path.c_str()));
	event_system_start(SYSTEM_SMS, 0, "replay");
	std::mt19937 rng(5);
	vdp_context *live = make_8bit(VDP_SMS2);
	pbc_reg(live, REG_MODE_1, 0x04);
	std::vector<uint8_t> bytes(0x4000);
	for (uint8_t &b : bytes) {
		b = (uint8_t)rng();
	}
	pbc_vram(live, 0, bytes);
	pbc_vram(live, 0x3F00, {20, 40, 60, 80, 0xD0});
	pbc_reg(live, REG_AUTOINC, 3);    // the 8-bit port steps by register 15 + 1
	pbc_vram(live, 0x1000, {1, 2, 3, 4, 5, 6});
	for (uint8_t i = 0; i < 32; i++) {
		pbc_cram(live, i, (uint8_t)(rng() & 0x3F));
	}
	pbc_reg(live, REG_SCROLL_A, 0xFF);
	pbc_reg(live, REG_SAT, 0xFF);
	pbc_reg(live, REG_STILE_BASE, 0xFF);
	pbc_reg(live, REG_X_SCROLL, 37);
	pbc_reg(live, REG_MODE_2, 0x41);
	// Closed before the file is read back, and before capture_frame runs the live context further.
	event_log_close();

	std::vector<uint8_t> stream = file_stream(path);
	vdp_context *replayed = make_8bit(VDP_SMS2);
	EXPECT_GT(replay_stream(replayed, stream), 0x4000);
	expect_same_memories(live, replayed);
	frame_capture a = capture_frame(live);
	frame_capture b = capture_frame(replayed);
	EXPECT_TRUE(a.px == b.px);
	vdp_free(live);
	vdp_free(replayed);
}

TEST(VdpReplay, RecordedMode5RunRebuildsMemories)
{
	for (bool vram128 : {false, true}) {
		SCOPED_TRACE(vram128);
		std::string path = test_temp_dir() + "/mode5.evl";
		ASSERT_TRUE(event_log_file(path.c_str()));
		event_system_start(SYSTEM_GENESIS, 0, "replay");
		vdp_context *live = make_vdp(VDP_GENESIS, false, true);
		if (vram128) {
			set_reg(live, REG_MODE_2, BIT_MODE_5 | BIT_DMA_ENABLE | BIT_128K_VRAM);
		}
		std::mt19937 rng(9);
		command(live, 1, 0xC000);
		for (int i = 0; i < 600; i++) {
			vdp_data_port_write(live, (uint16_t)rng());
		}
		command(live, 1, 0xF800);   // the sprite table: the cache follows
		for (int i = 0; i < 64; i++) {
			vdp_data_port_write(live, (uint16_t)rng());
		}
		command(live, 3, 0);
		for (int i = 0; i < 64; i++) {
			vdp_data_port_write(live, (uint16_t)(rng() & 0xEEE));
		}
		command(live, 5, 0);
		for (int i = 0; i < 40; i++) {
			vdp_data_port_write(live, (uint16_t)rng());
		}
		set_reg(live, REG_SAT, 0x7C);
		// The last words can still wait in the FIFO; without the drain the live memories would not
		// be final when they are compared.
		drain(live);
		event_log_close();

		std::vector<uint8_t> stream = file_stream(path);
		// The last argument differs from the live context's, so a register it affects has to come
		// out of the stream for the two to match.
		vdp_context *replayed = make_vdp(VDP_GENESIS, false, false);
		// The ports took 600 + 64 + 64 + 40 = 768 words, which leaves some room above 700.
		EXPECT_GT(replay_stream(replayed, stream), 700);
		expect_same_memories(live, replayed);
		EXPECT_EQ(memcmp(live->sat_cache, replayed->sat_cache, SAT_CACHE_SIZE), 0);
		vdp_free(live);
		vdp_free(replayed);
	}
}

TEST(VdpReplay, DeltaFormsAndVsram)
{
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	// Addresses and values come high byte first. After 0x100, the auto-increment form adds
	// register 15 for 0x102, the next form adds 1 for 0x103, and the delta form adds 0x10 for
	// 0x113. In the last kind, bit 7 picks VSRAM with an entry number, while CRAM takes a byte
	// address, so 6 is entry 3.
	std::vector<uint8_t> stream = raw_stream({
		header(EVENT_VDP_REG_WRITE), REG_AUTOINC, 2,
		header(EVENT_VRAM_BYTE), 0x01, 0x00, 0xAA,            // 0x100
		header(EVENT_VRAM_BYTE_AUTOINC), 0xBB,                // 0x102
		header(EVENT_VRAM_BYTE_NEXT), 0xCC,                   // 0x103
		header(EVENT_VRAM_BYTE_DELTA), 0x10, 0xDD,            // 0x113
		header(EVENT_VRAM_WORD), 0x00, 0x20, 0x00, 0x12, 0x34,
		header(EVENT_VRAM_WORD_DELTA), 0x04, 0x56, 0x78,      // word at 0x2004
		header(EVENT_CRAM_VSRAM), 0x85, 0x01, 0x23,           // VSRAM entry 5
		header(EVENT_CRAM_VSRAM), 0x06, 0x0E, 0xEE,           // CRAM entry 3
	});
	EXPECT_EQ(replay_stream(vdp, stream), 9);
	EXPECT_EQ(vdp->vram[0x100 ^ 1], 0xAA);
	EXPECT_EQ(vdp->vram[0x102 ^ 1], 0xBB);
	EXPECT_EQ(vdp->vram[0x103 ^ 1], 0xCC);
	EXPECT_EQ(vdp->vram[0x113 ^ 1], 0xDD);
	EXPECT_EQ(vdp->vram[0x1001], 0x34) << "a word write stores its low byte, interleaved";
	EXPECT_EQ(vdp->vram[0x1005], 0x78);
	EXPECT_EQ(vdp->vsram[5], 0x0123);
	EXPECT_EQ(vdp->cram[3], 0x0EEE);
	vdp_free(vdp);
}

TEST(VdpReplay, CraftedRegistersAndCutPayloads)
{
	vdp_context *vdp = make_vdp(VDP_GENESIS, false, true);
	std::vector<uint8_t> before(sizeof(vdp_context));
	// The whole context is compared byte by byte, so a changed counter or flag fails the test as
	// well as changed memory.
	memcpy(before.data(), vdp, sizeof(vdp_context));
	// Register 24 is the first number past the last register, 23, and 255 the largest a byte can
	// hold. The final event has two of the five payload bytes it needs.
	std::vector<uint8_t> stream = raw_stream({
		header(EVENT_VDP_REG_WRITE), 24, 0x55,
		header(EVENT_VDP_REG_WRITE), 0xFF, 0x55,
		header(EVENT_VRAM_WORD), 0x00, 0x20,   // cut short
	});
	testing::internal::CaptureStderr();
	replay_stream(vdp, stream);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("register 24, which does not exist"), std::string::npos);
	EXPECT_NE(err.find("register 255, which does not exist"), std::string::npos);
	EXPECT_NE(err.find("ends inside a VDP event"), std::string::npos);
	EXPECT_EQ(memcmp(before.data(), vdp, sizeof(vdp_context)), 0) << "nothing written";
	// an 8-bit VDP never takes Mode 5 from a stream either
	vdp_context *sms = make_8bit(VDP_SMS2);
	std::vector<uint8_t> mode5 = raw_stream({header(EVENT_VDP_REG_WRITE), REG_MODE_2, 0x44});
	replay_stream(sms, mode5);
	// Bit 2 of 0x44 selects Mode 5 and is dropped, leaving the display bit 0x40.
	EXPECT_EQ(sms->regs[REG_MODE_2], 0x40);
	vdp_free(sms);
	vdp_free(vdp);
}

TEST(VdpReplay, FuzzedStreamsStayInsideTheContext)
{
	// Payload bytes by event type, counted from EVENT_VDP_REG_WRITE. Matching sizes keep the
	// random events in step, so the fuzz reaches the handlers instead of drifting into misread
	// headers.
	static uint8_t const sizes[8] = {2, 3, 2, 1, 1, 5, 3, 3};
	std::mt19937 rng(123);
	testing::internal::CaptureStderr();
	for (int round = 0; round < 60; round++) {
		std::vector<uint8_t> events;
		for (int k = 0; k < 300; k++) {
			uint8_t type = (uint8_t)(EVENT_VDP_REG_WRITE + rng() % 8);
			events.push_back((uint8_t)(type << 4 | (rng() & 15)));
			for (int i = 0; i < sizes[type - EVENT_VDP_REG_WRITE]; i++) {
				events.push_back((uint8_t)rng());
			}
		}
		// Drops 0 to 5 bytes, so some streams end inside an event.
		events.resize(events.size() - rng() % 6);
		std::vector<uint8_t> stream = raw_stream(events);
		uint8_t type = round % 2 ? VDP_GENESIS : VDP_SMS2;
		vdp_context *vdp = type == VDP_GENESIS ? make_vdp(VDP_GENESIS, false, true) : make_8bit(VDP_SMS2);
		replay_stream(vdp, stream);
		// Running 2 * 263 = 526 lines makes the renderer use the random registers and memories.
		// Nothing is checked by value; the sanitizers decide.
		vdp_run_context_full(vdp, vdp->cycles + 2 * 263 * MCLKS_LINE);
		vdp_free(vdp);
	}
	testing::internal::GetCapturedStderr();
}
