// The event-log player: streams recorded from the Mega Drive demo cartridge
// and from a mostly still picture replay with the live run's frames and
// sound, one frame per call even where events lie many frames apart; damaged
// and cut streams end cleanly; repeated loads release what the player made.
// Component: event-log player tests.
#include "sms_fixture.h"

#include <zlib.h>

#include "common/test_support.h"
#include "core/event_log.h"
#include "core/libretro.h"
#include "video/vdp.h"

namespace {

uint64_t picture_hash(std::vector<uint32_t> const &px)
{
	uint64_t h = 1469598103934665603ull;
	for (uint32_t p : px) {
		h = (h ^ p) * 1099511628211ull;
	}
	return h;
}

// A Mega Drive event log file around `events` (the stream's head, then the
// events compressed); empty when they could not be compressed.
std::vector<uint8_t> genesis_event_log(std::vector<uint8_t> const &events)
{
	uLongf len = compressBound(events.size());
	std::vector<uint8_t> z(len);
	if (compress2(z.data(), &len, events.data(), events.size(), 6) != Z_OK) {
		return {};
	}
	std::vector<uint8_t> stream = {'K', 'R', 'V', 'N', 'E', 'L', 2, 0, SYSTEM_GENESIS, 0, 1, 'x'};
	stream.insert(stream.end(), z.begin(), z.begin() + len);
	return stream;
}

// The recording at `path` written again by the event-log writer to `out`
// with only every `keep`-th flush and the last one, as a writer that flushes
// less often than once a frame would leave it: wherever the picture stands
// still, its events lie many frames apart. False when the recording holds an
// event this copy does not carry over (a state).
bool rewrite_with_fewer_flushes(std::string const &path, std::string const &out, uint32_t keep)
{
	struct event {
		uint8_t              type;
		uint32_t             cycle;
		std::vector<uint8_t> payload;
	};
	static uint8_t const payload_size[] = {0, 4, 1, 3, 2, 3, 2, 1, 1, 5, 3, 3};
	std::vector<uint8_t> stream = test_read_file(path);
	event_reader reader = {};
	reader.socket = -1;
	if (stream.size() < 12 || !init_event_reader(&reader, stream.data() + 9, stream.size() - 9)) {
		return false;
	}
	deserialize_buffer *buf = &reader.buffer;
	uint8_t standard = buf->data[0];
	std::string name((char const *)buf->data + 2, buf->data[1]);
	buf->position = 2 + name.size();
	std::vector<event> events;
	bool ok = true;
	for (uint32_t i = 0; ok && i < 1000000; i++) {
		event e;
		e.type = reader_next_event(&reader, &e.cycle);
		if (e.type == EVENT_QUIT) {
			break;
		}
		ok = e.type < sizeof(payload_size);
		if (ok) {
			e.payload.resize(payload_size[e.type]);
			reader_ensure_data(&reader, e.payload.size());
			load_buffer8(buf, e.payload.data(), e.payload.size());
			ok = !buf->short_read;
			events.push_back(e);
		}
	}
	free_event_reader(&reader);
	if (!ok || events.empty() || !event_log_file(out.c_str())) {
		return false;
	}
	event_system_start(SYSTEM_GENESIS, standard, name.c_str());
	uint32_t flushes = 0;
	for (size_t i = 0; i < events.size(); i++) {
		event const &e = events[i];
		if (e.type == EVENT_CYCLE_ADJUST) {
			uint8_t const *d = e.payload.data();
			uint32_t deduction = (uint32_t)d[0] << 24 | d[1] << 16 | d[2] << 8 | d[3];
			event_cycle_adjust(e.cycle + deduction, deduction);
		} else if (e.type == EVENT_FLUSH) {
			if (++flushes % keep == 0 || i + 1 == events.size()) {
				event_flush(e.cycle);
			}
		} else {
			event_log(e.type, e.cycle, (uint8_t)e.payload.size(), e.payload.data());
		}
	}
	event_log_close();
	return true;
}

class EventLogPlayer : public SmsMachine {
protected:
	std::vector<uint64_t> hashes;
	// retro_run `calls` times, keeping a hash of each presented frame.
	void run(uint32_t calls)
	{
		for (uint32_t i = 0; i < calls; i++) {
			uint32_t before = sf.frames_presented;
			retro_run();
			if (sf.frames_presented != before) {
				hashes.push_back(picture_hash(sf.picture));
			}
		}
	}
	// A button of pad 1 that goes down or up before call `call` of a recording.
	struct press {
		uint32_t call;
		int      button;   // libretro joypad id
		int16_t  down;
	};
	// A test cartridge (the demo unless `image` is another) run live for
	// `frames` with the event log written to `path`, pad 1 following
	// `script` (calls in rising order). By default Right goes down before
	// the fifth frame: the demo's sprite moves right from there on, so the
	// frames differ.
	bool record(std::string const &path, uint32_t frames, std::vector<uint64_t> *live_hashes,
	            std::vector<int16_t> *live_sound, std::vector<uint8_t> image = test_program("genesis_demo"),
	            std::vector<press> const &script = {{4, RETRO_DEVICE_ID_JOYPAD_RIGHT, 1}})
	{
		if (image.empty() || !event_log_file(path.c_str())) {
			return false;
		}
		bool ok = load(test_write_temp("cartridge.bin", image), "auto");
		if (ok) {
			uint32_t done = 0;
			for (press const &p : script) {
				run(p.call - done);
				done = p.call;
				sf.pad[0][p.button] = p.down;
			}
			run(frames - done);
		}
		event_log_close();
		*live_hashes = hashes;
		*live_sound = sf.left;
		TearDown();
		hashes.clear();
		return ok;
	}
	// Replays the loaded stream for `frames` calls, each of which presents
	// exactly one frame, the frame the live run presented in that call. The
	// first live frame shows the power-on contents of video memory and the
	// live run's last frame may end part-way: those two are not compared.
	void replay_in_step(uint32_t frames, std::vector<uint64_t> const &live)
	{
		for (uint32_t i = 0; i < frames; i++) {
			uint32_t before = sf.frames_presented;
			retro_run();
			ASSERT_EQ(sf.frames_presented - before, 1u) << "call " << i;
			hashes.push_back(picture_hash(sf.picture));
		}
		for (size_t i = 1; i + 1 < live.size(); i++) {
			ASSERT_EQ(hashes[i], live[i]) << "frame " << i;
		}
	}
};

}  // namespace

TEST_F(EventLogPlayer, ReplaysTheDemoFrameByFrameWithItsSound)
{
	std::string path = test_temp_dir() + "/demo.evl";
	std::vector<uint64_t> live;
	std::vector<int16_t> live_sound;
	ASSERT_TRUE(record(path, 40, &live, &live_sound));
	ASSERT_GE(live.size(), 35u);
	ASSERT_NE(live[10], live[20]) << "the picture changes while the sprite moves";

	ASSERT_TRUE(load(path, "auto"));
	ASSERT_EQ(current_system->type, SYSTEM_GENESIS_PLAYER);
	EXPECT_STREQ(current_system->info.name, "KORVANE DEMO");
	// One presented frame per call, not the whole stream at once.
	run(1);
	EXPECT_EQ(sf.frames_presented, 1u);
	run(49);
	ASSERT_GE(hashes.size(), live.size() - 1);
	// The first live frame shows the power-on contents of video memory,
	// which the stream does not hold; from the second on the stream has
	// written everything shown.
	for (size_t i = 1; i + 1 < live.size(); i++) {
		ASSERT_EQ(hashes[i], live[i]) << "frame " << i;
	}
	// The sound of the frames both runs made.
	size_t n = std::min(sf.left.size(), live_sound.size());
	ASSERT_GT(n, 30000u);
	n -= 2000;   // the live run's last frame may end part-way
	size_t differ = 0;
	for (size_t i = 0; i < n; i++) {
		differ += sf.left[i] != live_sound[i];
	}
	EXPECT_EQ(differ, 0u);
}

// A mostly still picture: the backdrop changes every sixteenth frame and
// nothing else is written. As recorded, and again with a flush every 20th
// frame only (up to 16 frames between two events), each call presents one
// frame, the frame the live run presented in that call.
TEST_F(EventLogPlayer, StillPictureReplaysOneFramePerCallInStepWithTheRecording)
{
	uint32_t const frames = 100;
	std::string path = test_temp_dir() + "/still.evl";
	std::string sparse = test_temp_dir() + "/sparse.evl";
	std::vector<uint64_t> live;
	std::vector<int16_t> live_sound;
	ASSERT_TRUE(record(path, frames, &live, &live_sound, test_program("genesis_still")));
	ASSERT_EQ(live.size(), frames);
	ASSERT_NE(live[20], live[40]) << "the backdrop changes";
	ASSERT_TRUE(rewrite_with_fewer_flushes(path, sparse, 20));
	for (std::string const *stream : {&path, &sparse}) {
		SCOPED_TRACE(*stream);
		ASSERT_TRUE(load(*stream, "auto"));
		ASSERT_NO_FATAL_FAILURE(replay_in_step(frames, live));
		TearDown();
		hashes.clear();
	}
}

// A Z80 writing the PSG and the YM2612 without a break puts writes on both
// sides of every frame end, some stamped after the cycle of the frame's
// flush that follows them in the stream. The replay keeps in step with the
// live run frame for frame, with the live run's sound.
TEST_F(EventLogPlayer, Z80SoundWritesAcrossFrameEndsReplayInStep)
{
	uint32_t const frames = 120;
	std::string path = test_temp_dir() + "/sound.evl";
	std::vector<uint64_t> live;
	std::vector<int16_t> live_sound;
	ASSERT_TRUE(record(path, frames, &live, &live_sound, test_z80_loader_image("genesis_z80_sound")));
	ASSERT_EQ(live.size(), frames);
	ASSERT_NE(live[20], live[21]) << "every frame differs";
	ASSERT_TRUE(load(path, "auto"));
	ASSERT_NO_FATAL_FAILURE(replay_in_step(frames, live));
	// The same length, within the live run's last frame, and the same sound.
	ASSERT_GT(live_sound.size(), 100000u);
	EXPECT_NEAR((double)sf.left.size(), (double)live_sound.size(), 2000.0);
	size_t n = std::min(sf.left.size(), live_sound.size()) - 2000;
	size_t differ = 0;
	for (size_t i = 0; i < n; i++) {
		differ += sf.left[i] != live_sound[i];
	}
	EXPECT_EQ(differ, 0u);
}

// Video memory that the VDP writes alone while the 68000 goes on: a DMA
// fill during the display with the 68000 writing the YM2612 in the
// meantime and a palette DMA after it, on two frames after power-on and on
// thirty after Start, and a VRAM copy after A. The fill lands where the
// live run put it, between the sound writes, the palette's CRAM dots land
// on the pixels they hit live, and the copy is in the stream at all.
TEST_F(EventLogPlayer, FillsAndCopiesTheVdpMakesAloneReplayInStep)
{
	uint32_t const frames = 90;
	struct {
		char const        *name;
		std::vector<press> script;
		uint32_t           changed;   // a frame whose picture the script changed
	} const cases[] = {
		{"no presses", {}, 16},
		{"Start", {{40, RETRO_DEVICE_ID_JOYPAD_START, 1}, {44, RETRO_DEVICE_ID_JOYPAD_START, 0}}, 60},
		{"A", {{40, RETRO_DEVICE_ID_JOYPAD_B, 1}, {44, RETRO_DEVICE_ID_JOYPAD_B, 0}}, 60},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = test_temp_dir() + "/dma.evl";
		std::vector<uint64_t> live;
		std::vector<int16_t> live_sound;
		ASSERT_TRUE(record(path, frames, &live, &live_sound, test_program("genesis_dma_log"), c.script));
		ASSERT_EQ(live.size(), frames);
		ASSERT_NE(live[c.changed], live[4]) << "the picture changed";
		ASSERT_TRUE(load(path, "auto"));
		EXPECT_NO_FATAL_FAILURE(replay_in_step(frames, live));
		TearDown();
		hashes.clear();
	}
}

TEST_F(EventLogPlayer, CutAndDamagedStreamsEndCleanly)
{
	std::string path = test_temp_dir() + "/demo.evl";
	std::vector<uint64_t> live;
	std::vector<int16_t> live_sound;
	ASSERT_TRUE(record(path, 10, &live, &live_sound));
	std::vector<uint8_t> stream = test_read_file(path);
	ASSERT_GT(stream.size(), 200u);
	std::vector<uint8_t> name_too_long(stream.begin(), stream.begin() + 12);
	name_too_long[10] = 200;   // a name longer than the stream
	std::vector<uint8_t> cut(stream.begin(), stream.begin() + stream.size() / 2);
	struct {
		char const          *name;
		std::vector<uint8_t> bytes;
		bool                 loads;
	} const cases[] = {
		{"name past the end", name_too_long, false},
		{"cut in half", cut, true},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		bool loaded = load(test_write_temp("bad.evl", c.bytes), "auto");
		EXPECT_EQ(loaded, c.loads);
		if (loaded) {
			run(30);
			EXPECT_LE(sf.frames_presented, 30u);
		}
		TearDown();
		hashes.clear();
	}
	// Ten loads in a row leave no sources behind: the eleventh still loads.
	for (int i = 0; i < 11; i++) {
		SCOPED_TRACE(i);
		ASSERT_TRUE(load(path, "auto"));
		run(2);
		TearDown();
	}
}

// The stream's standard byte: 0 NTSC, anything else PAL, and never the
// Game Gear's window.
TEST_F(EventLogPlayer, NonzeroStandardBytesRunAsPal)
{
	for (uint8_t standard : {1, 2, 0xFF}) {
		SCOPED_TRACE(standard);
		std::vector<uint8_t> stream = genesis_event_log({0x00});
		ASSERT_FALSE(stream.empty());
		stream[9] = standard;
		ASSERT_TRUE(load(test_write_temp("standard.evl", stream), "auto"));
		retro_system_av_info av = {};
		retro_get_system_av_info(&av);
		EXPECT_EQ(av.geometry.base_width, 320u);
		EXPECT_EQ(av.geometry.base_height, 240u);
		EXPECT_DOUBLE_EQ(av.timing.fps, 49.70143209461353);
		TearDown();
	}
}

TEST_F(EventLogPlayer, CycleAdjustCatchesUpBeforeMovingDown)
{
	// A frame-less stretch: a flush at 1,000,000, then a cycle adjust of
	// 1,900,000 recorded at 2,000,000, then a flush just after it. The VDP
	// runs to 2,000,000 before moving down, so two frames end, not one.
	std::vector<uint8_t> events = {
		0xF0, 0x0F, 0x42, 0x40,                            // flush, +1,000,000
		0xF1, 0x0F, 0x42, 0x40, 0x00, 0x1C, 0xFD, 0xE0,    // adjust by 1,900,000, +1,000,000
		0x00,                                              // flush, +16
	};
	std::vector<uint8_t> stream = genesis_event_log(events);
	ASSERT_FALSE(stream.empty());
	ASSERT_TRUE(load(test_write_temp("adjust.evl", stream), "auto"));
	ASSERT_EQ(current_system->type, SYSTEM_GENESIS_PLAYER);
	run(5);
	vdp_context *vdp = current_system->get_vdp(current_system);
	EXPECT_EQ(vdp->frame, 2u);
	EXPECT_NEAR((double)vdp->cycles, 100016.0, 3420.0);
}

// Events up to a third of a second apart, as a damaged stream holds them:
// the chips run toward each one a frame per call, and the event waiting
// across calls is applied once, when they reach it. The stream ends in a
// write of 0x25 to register 7, which shows that the replay got there.
TEST_F(EventLogPlayer, FarEventsAreReachedOneFramePerCall)
{
	struct {
		char const          *name;
		std::vector<uint8_t> events;
		uint32_t             end;   // the cycle of the last event
	} const cases[] = {
		{"a flush 16,777,215 cycles ahead",
		 {0xF0, 0xFF, 0xFF, 0xFF, 0x40, 0x07, 0x25}, 16777231},
		{"a register write 16,777,215 cycles ahead",
		 {0xF4, 0xFF, 0xFF, 0xFF, 0x07, 0x24, 0x40, 0x07, 0x25}, 16777231},
		{"two far flushes, then a cycle adjust by 50,000,000 another 16,777,215 ahead",
		 {0xF0, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF,
		  0xF1, 0xFF, 0xFF, 0xFF, 0x02, 0xFA, 0xF0, 0x80, 0x40, 0x07, 0x25}, 331661},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> stream = genesis_event_log(c.events);
		ASSERT_FALSE(stream.empty());
		ASSERT_TRUE(load(test_write_temp("far.evl", stream), "auto"));
		vdp_context *vdp = current_system->get_vdp(current_system);
		for (uint32_t call = 0; call < 100 && vdp->regs[7] != 0x25; call++) {
			uint32_t presented = sf.frames_presented;
			uint32_t frame = vdp->frame;
			retro_run();
			ASSERT_EQ(sf.frames_presented - presented, 1u) << "call " << call;
			ASSERT_LE(vdp->frame - frame, 1u) << "call " << call;
		}
		ASSERT_EQ(vdp->regs[7], 0x25) << "the replay reaches the stream's end";
		EXPECT_GE(vdp->frame, 18u);
		EXPECT_NEAR((double)vdp->cycles, (double)c.end, 3420.0);
		TearDown();
	}
}

TEST_F(EventLogPlayer, EventFarAheadOfTheChipsEndsTheReplay)
{
	// A cycle adjust larger than the cycle it was recorded at puts the next
	// event billions of cycles ahead: the replay ends there with a message
	// instead of running the sound chips through all of them.
	std::vector<uint8_t> events = {
		0xF0, 0x0F, 0x42, 0x40,                            // flush, +1,000,000
		0xF1, 0x00, 0x00, 0x10, 0x00, 0x1E, 0x84, 0x80,    // adjust by 2,000,000, +16
		0x00,                                              // flush, +16
		0x00,                                              // flush, +16
	};
	std::vector<uint8_t> stream = genesis_event_log(events);
	ASSERT_FALSE(stream.empty());
	ASSERT_TRUE(load(test_write_temp("ahead.evl", stream), "auto"));
	testing::internal::CaptureStderr();
	run(3);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("an event lies"), std::string::npos) << err;
	vdp_context *vdp = current_system->get_vdp(current_system);
	EXPECT_EQ(vdp->frame, 1u);
}

namespace {

// An event log of `count` copies of a state record at cycle 0 (header:
// type 12, +16 cycles; cycle, word and byte addresses, 24-bit size; then
// the state's bytes), followed by a write of 0x25 to VDP register 7 (the
// background colour), which shows how far the replay got.
std::vector<uint8_t> states_then_colour(uint32_t count, std::vector<uint8_t> const &state)
{
	uint32_t n = (uint32_t)state.size();
	std::vector<uint8_t> record(13 + state.size(), 0);
	record[0] = 0xC0;
	record[10] = (uint8_t)(n >> 16);
	record[11] = (uint8_t)(n >> 8);
	record[12] = (uint8_t)n;
	std::copy(state.begin(), state.end(), record.begin() + 13);
	std::vector<uint8_t> events;
	events.reserve(record.size() * count + 3);
	for (uint32_t i = 0; i < count; i++) {
		events.insert(events.end(), record.begin(), record.end());
	}
	events.insert(events.end(), {0x40, 0x07, 0x25});
	return genesis_event_log(events);
}

}  // namespace

TEST_F(EventLogPlayer, StatesAreBoundedPerCallAndADamagedOneEndsTheReplay)
{
	// States move no clock, so only the call's share ends a call that
	// meets nothing but states: about a megabyte of them, or 250,000
	// records. The colour that follows them must not arrive in the first
	// call, but a few calls later.
	struct {
		char const *name;
		uint32_t    count;
		uint32_t    size;
	} const cases[] = {
		{"forty states of 60,000 bytes (empty sections of an id nobody reads)", 40, 60000},
		{"300,000 empty states", 300000, 0},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> stream = states_then_colour(c.count, std::vector<uint8_t>(c.size, 0));
		ASSERT_FALSE(stream.empty());
		ASSERT_TRUE(load(test_write_temp("states.evl", stream), "auto"));
		vdp_context *vdp = current_system->get_vdp(current_system);
		run(1);
		EXPECT_NE(vdp->regs[7], 0x25) << "every state was applied in one call";
		run(10);
		EXPECT_EQ(vdp->regs[7], 0x25);
		TearDown();
	}

	// A thousand states whose one section claims more than the state holds,
	// then the colour: the first damaged state ends the replay with one
	// message.
	std::vector<uint8_t> stream = states_then_colour(1000, {0, 3, 0xFF, 0xFF, 0xFF, 0xF0});
	ASSERT_FALSE(stream.empty());
	ASSERT_TRUE(load(test_write_temp("damaged.evl", stream), "auto"));
	vdp_context *vdp = current_system->get_vdp(current_system);
	testing::internal::CaptureStderr();
	run(3);
	std::string err = testing::internal::GetCapturedStderr();
	size_t messages = 0;
	for (size_t at = err.find("damaged state"); at != std::string::npos; at = err.find("damaged state", at + 1)) {
		messages++;
	}
	EXPECT_EQ(messages, 1u) << err.substr(0, 400);
	EXPECT_NE(vdp->regs[7], 0x25);
}
