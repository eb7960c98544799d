// The event-log stream: byte-exact headers and runs, writer -> file/memory ->
// reader round trips across zlib streams, truncated streams, large state
// records, the in-process reader, and loopback viewers (a stalled one, bad
// commands, the seven-viewer limit).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "common/test_support.h"
#include "core/event_log.h"
#include "core/serialize.h"
#include "core/system.h"

struct event {
	uint8_t              type;
	uint32_t             cycle;
	std::vector<uint8_t> payload;
	bool operator==(event const &o) const { return type == o.type && cycle == o.cycle && payload == o.payload; }
};

static void PrintTo(event const &e, std::ostream *os)
{
	*os << "{type " << (int)e.type << " cycle " << e.cycle << " payload " << e.payload.size() << " bytes}";
}

// Payload bytes the reader leaves for the caller, by type.
static size_t payload_size(event_reader *reader, uint8_t type)
{
	static uint8_t const sizes[] = {0, 4, 1, 3, 2, 3, 2, 1, 1, 5, 3, 3};
	if (type < sizeof(sizes)) {
		return sizes[type];
	}
	// a state: 24-bit size, then the sections
	reader_ensure_data(reader, 3);
	uint8_t *p = reader->buffer.data + reader->buffer.position;
	return 3 + ((size_t)p[0] << 16 | p[1] << 8 | p[2]);
}

// Reads events until the stream ends (or `limit` events).
static std::vector<event> read_events(event_reader *reader, size_t limit = SIZE_MAX)
{
	std::vector<event> out;
	while (out.size() < limit) {
		event e;
		e.type = reader_next_event(reader, &e.cycle);
		if (e.type == EVENT_QUIT) {
			break;
		}
		size_t n = payload_size(reader, e.type);
		reader_ensure_data(reader, n);
		e.payload.resize(n);
		load_buffer8(&reader->buffer, e.payload.data(), n);
		if (reader->buffer.short_read) {
			break;   // a payload cut short: the stream ended inside it
		}
		out.push_back(e);
	}
	return out;
}

// A sequence covering every header form, every VRAM encoding, runs of cycle
// adjusts (one reaching the 17-event limit) and flushes; returns what a
// reader must see. With `sound` false the PSG and YM writes are left out.
static std::vector<event> write_script(uint32_t base, bool sound)
{
	std::vector<event> ex;
	uint32_t cycle = base;
	auto log = [&](uint8_t type, uint32_t delta, std::vector<uint8_t> payload) {
		cycle += delta;
		event_log(type, cycle, (uint8_t)payload.size(), payload.data());
		ex.push_back({type, cycle, payload});
	};
	log(EVENT_VDP_REG_WRITE, 20, {1, 0x44});               // one-byte header
	if (sound) {
		log(EVENT_PSG_WRITE, 70000, {0x9F});                // 24-bit delta
		log(EVENT_YM_WRITE, 300, {0, 0x28, 0xF0});          // 16-bit delta
	} else {
		log(EVENT_VDP_REG_WRITE, 70300, {2, 0x30});
	}
	log(EVENT_CRAM_VSRAM, 5, {0x85, 0x0E, 0xEE});          // small delta, long form
	for (int i = 0; i < 3; i++) {                          // a run of three
		cycle += 1000;
		event_cycle_adjust(cycle, 500);
		cycle -= 500;
		ex.push_back({EVENT_CYCLE_ADJUST, cycle, {0, 0, 1, 0xF4}});
	}
	struct { uint16_t address; uint8_t type; std::vector<uint8_t> payload; } bytes[] = {
		{0x1000, EVENT_VRAM_BYTE, {0x10, 0x00, 0xA0}},
		{0x1001, EVENT_VRAM_BYTE_NEXT, {0xA1}},
		{0x1003, EVENT_VRAM_BYTE_AUTOINC, {0xA2}},
		{0x1010, EVENT_VRAM_BYTE_DELTA, {0x0D, 0xA3}},
		{0x100F, EVENT_VRAM_BYTE, {0x10, 0x0F, 0xA4}},
	};
	for (auto &b : bytes) {
		cycle += 17;
		event_vram_byte(cycle, b.address, b.payload.back(), 2);
		ex.push_back({b.type, cycle, b.payload});
	}
	cycle += 40;
	event_vram_word(cycle, 0x20000, 0x1234);
	ex.push_back({EVENT_VRAM_WORD, cycle, {0x02, 0x00, 0x00, 0x12, 0x34}});
	cycle += 40;
	event_vram_word(cycle, 0x20002, 0x5678);
	ex.push_back({EVENT_VRAM_WORD_DELTA, cycle, {0x02, 0x56, 0x78}});
	cycle += 1;
	event_flush(cycle);
	ex.push_back({EVENT_FLUSH, cycle, {}});
	for (int i = 0; i < 20; i++) {                         // 17, then a run of 3
		cycle += 30;
		event_cycle_adjust(cycle, 7);
		cycle -= 7;
		ex.push_back({EVENT_CYCLE_ADJUST, cycle, {0, 0, 0, 7}});
	}
	log(EVENT_VDP_REG_WRITE, 0, {15, 2});                  // zero delta
	cycle += 100;
	event_flush(cycle);
	ex.push_back({EVENT_FLUSH, cycle, {}});
	return ex;
}

struct EventLogTest : testing::Test {
	void TearDown() override
	{
		event_log_close();
		current_system = nullptr;
	}
};

TEST_F(EventLogTest, HeadersAndRunsAreByteExact)
{
	event_reader reader;
	init_event_reader_mem(&reader);
	uint8_t reg[2] = {1, 0x44};
	event_log(EVENT_VDP_REG_WRITE, 20, 2, reg);
	uint8_t reg2[2] = {2, 0};
	event_log(EVENT_VDP_REG_WRITE, 70020, 2, reg2);
	event_cycle_adjust(70120, 10);
	event_cycle_adjust(70210, 10);
	event_cycle_adjust(70300, 10);
	event_flush(70390);
	event_vram_byte(70406, 0x1000, 0xAA, 2);
	event_vram_byte(70422, 0x1001, 0xBB, 2);
	event_vram_byte(70438, 0x1000, 0xCC, 2);
	uint8_t psg = 0x9F;
	event_log(EVENT_PSG_WRITE, 70500, 1, &psg);   // dropped: only an in-process reader
	event_flush(70500);
	std::vector<uint8_t> expect = {
		0x44, 0x01, 0x44,
		0xF4, 0x01, 0x11, 0x70, 0x02, 0x00,
		0xD1, 0xE1, 0x00, 0x64, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10,
		0xE0, 0x00, 0x64,
		0x50, 0x10, 0x00, 0xAA,
		0x70, 0xBB,
		0x50, 0x10, 0x00, 0xCC,
		0xE0, 0x00, 0x3E,
	};
	reader_ensure_data(&reader, expect.size());
	ASSERT_EQ(reader.buffer.size, expect.size());
	EXPECT_EQ(std::vector<uint8_t>(reader.buffer.data, reader.buffer.data + reader.buffer.size), expect);

	// The run reads back as three adjusts, each applying its deduction.
	std::vector<event> events = read_events(&reader, 6);
	ASSERT_EQ(events.size(), 6u);
	EXPECT_EQ(events[2], (event{EVENT_CYCLE_ADJUST, 70110, {0, 0, 0, 10}}));
	EXPECT_EQ(events[3], (event{EVENT_CYCLE_ADJUST, 70200, {0, 0, 0, 10}}));
	EXPECT_EQ(events[4], (event{EVENT_CYCLE_ADJUST, 70290, {0, 0, 0, 10}}));
	EXPECT_EQ(events[5], (event{EVENT_FLUSH, 70390, {}}));
	free_event_reader(&reader);
}

// The file's bytes after the head and the type byte, as the player hands them over.
static std::vector<uint8_t> file_stream(std::string const &path)
{
	std::vector<uint8_t> file = test_read_file(path);
	EXPECT_GE(file.size(), 9u);
	EXPECT_EQ(std::string(file.begin(), file.begin() + 8), std::string("KRVNEL\x02\x00", 8));
	return std::vector<uint8_t>(file.begin() + 9, file.end());
}

TEST_F(EventLogTest, FileRoundTrip)
{
	std::string path = test_temp_dir() + "/run.evl";
	ASSERT_TRUE(event_log_file(path.c_str()));
	std::string long_name(300, 'n');
	event_system_start(SYSTEM_GENESIS, 1, long_name.c_str());
	std::vector<event> expect = write_script(0, true);
	std::vector<event> more = write_script(expect.back().cycle, true);
	expect.insert(expect.end(), more.begin(), more.end());
	event_log_close();

	std::vector<uint8_t> file = test_read_file(path);
	ASSERT_GT(file.size(), 8u + 3 + 255);
	EXPECT_EQ(file[8], SYSTEM_GENESIS);
	std::vector<uint8_t> stream = file_stream(path);
	event_reader reader;
	ASSERT_TRUE(init_event_reader(&reader, stream.data(), stream.size()));
	EXPECT_EQ(reader.socket, -1);                 // no connection: nothing is ever sent
	EXPECT_EQ(load_int8(&reader.buffer), 1);      // PAL
	EXPECT_EQ(load_int8(&reader.buffer), 255);    // the name capped at 255 bytes
	std::string name(255, 0);
	load_buffer8(&reader.buffer, name.data(), 255);
	EXPECT_EQ(name, long_name.substr(0, 255));
	EXPECT_EQ(read_events(&reader), expect);
	free_event_reader(&reader);
}

// zlib streams of the given pieces, back to back.
static std::vector<uint8_t> zlib_streams(std::vector<std::vector<uint8_t>> const &pieces)
{
	std::vector<uint8_t> out;
	for (auto &p : pieces) {
		uLongf len = compressBound(p.size());
		std::vector<uint8_t> z(len);
		EXPECT_EQ(compress2(z.data(), &len, p.data(), p.size(), 6), Z_OK);
		out.insert(out.end(), z.begin(), z.begin() + len);
	}
	return out;
}

TEST_F(EventLogTest, ReaderCrossesStreamsAndHoldsALargeState)
{
	// events, a state of 1.5 MiB (beyond the reader's first 512 KiB), events
	std::vector<uint8_t> first = {0x44, 0x01, 0x44, 0xE0, 0x00, 0x10};
	std::vector<uint8_t> state = {0xC0, 0x00, 0x01, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89};
	std::vector<uint8_t> sections(3 << 19);
	std::mt19937 rng(7);
	for (auto &b : sections) {
		b = (uint8_t)rng();
	}
	state.push_back((uint8_t)(sections.size() >> 16));
	state.push_back((uint8_t)(sections.size() >> 8));
	state.push_back((uint8_t)sections.size());
	state.insert(state.end(), sections.begin(), sections.end());
	std::vector<uint8_t> last = {0x40, 0x02, 0x10};
	std::vector<uint8_t> stream = {0, 3, 'a', 'b', 'c'};
	std::vector<uint8_t> z = zlib_streams({first, state, last});
	stream.insert(stream.end(), z.begin(), z.end());

	event_reader reader;
	ASSERT_TRUE(init_event_reader(&reader, stream.data(), stream.size()));
	reader.buffer.position = 5;   // past the start record
	std::vector<event> events = read_events(&reader);
	ASSERT_EQ(events.size(), 4u);
	EXPECT_EQ(events[1], (event{EVENT_FLUSH, 36, {}}));
	EXPECT_EQ(events[2].type, EVENT_STATE);
	EXPECT_EQ(events[2].cycle, 0x10000u);
	EXPECT_EQ(reader.last_word_address, 0x012345u);
	EXPECT_EQ(reader.last_byte_address, 0x6789u);
	EXPECT_TRUE(std::equal(sections.begin(), sections.end(), events[2].payload.begin() + 3));
	EXPECT_EQ(events[3], (event{EVENT_VDP_REG_WRITE, 0x10000 + 16, {2, 0x10}}));
	free_event_reader(&reader);
}

TEST_F(EventLogTest, DamagedCompressedStreamEndsTheReplayNotTheProgram)
{
	// A whole zlib stream, then one whose header is wrong: the first one's
	// events come out, then the stream ends with a message.
	std::vector<uint8_t> first = {0x44, 0x01, 0x44, 0xE0, 0x00, 0x10};
	std::vector<uint8_t> stream = {0, 0};
	std::vector<uint8_t> z = zlib_streams({first, {0x40, 0x02, 0x10}});
	size_t second = stream.size() + zlib_streams({first}).size();
	stream.insert(stream.end(), z.begin(), z.end());
	stream[second] ^= 0xFF;
	event_reader reader;
	testing::internal::CaptureStderr();
	ASSERT_TRUE(init_event_reader(&reader, stream.data(), stream.size()));
	reader.buffer.position = 2;
	std::vector<event> events = read_events(&reader);
	std::string err = testing::internal::GetCapturedStderr();
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[1], (event{EVENT_FLUSH, 36, {}}));
	EXPECT_TRUE(reader.damaged);
	EXPECT_NE(err.find("Event log stream is damaged"), std::string::npos) << err;
	free_event_reader(&reader);
}

TEST_F(EventLogTest, TruncatedStreamsEndCleanly)
{
	std::string path = test_temp_dir() + "/cut.evl";
	ASSERT_TRUE(event_log_file(path.c_str()));
	event_system_start(SYSTEM_GENESIS, 0, "cut");
	std::vector<event> expect = write_script(0, true);
	event_log_close();
	std::vector<uint8_t> stream = file_stream(path);
	testing::internal::CaptureStderr();   // each cut payload reports its shortage
	for (size_t cut = 5; cut < stream.size(); cut += 3) {
		std::vector<uint8_t> part(stream.begin(), stream.begin() + cut);
		event_reader reader;
		ASSERT_TRUE(init_event_reader(&reader, part.data(), part.size()));
		reader.buffer.position = 5;
		std::vector<event> events = read_events(&reader);
		ASSERT_LE(events.size(), expect.size()) << cut;
		EXPECT_TRUE(std::equal(events.begin(), events.end(), expect.begin())) << cut;
		free_event_reader(&reader);
	}
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Failed to load required buffer of size"), std::string::npos);
	// a start record whose name runs past the data is refused
	uint8_t short_head[] = {0, 10, 'a', 'b'};
	event_reader reader;
	testing::internal::CaptureStderr();
	EXPECT_FALSE(init_event_reader(&reader, short_head, sizeof(short_head)));
	EXPECT_FALSE(init_event_reader(&reader, short_head, 1));
	EXPECT_NE(testing::internal::GetCapturedStderr().find("too short"), std::string::npos);
	free_event_reader(&reader);
}

TEST_F(EventLogTest, InProcessReaderOnAnotherThread)
{
	event_reader reader;
	init_event_reader_mem(&reader);
	EXPECT_EQ(reader.socket, -1);
	std::vector<event> seen;
	std::thread consumer([&] { seen = read_events(&reader); });
	std::vector<event> expect = write_script(100, false);
	std::vector<event> more = write_script(expect.back().cycle, false);
	expect.insert(expect.end(), more.begin(), more.end());
	event_log_close();   // tells the reader no more events come
	consumer.join();
	EXPECT_EQ(seen, expect);
	free_event_reader(&reader);
}

// ---- viewers ---------------------------------------------------------------------

struct pad_call {
	uint8_t pad, button, down;
	bool operator==(pad_call const &o) const { return pad == o.pad && button == o.button && down == o.down; }
};
static std::vector<pad_call> pad_calls;
static void fake_down(system_header *, uint8_t pad, uint8_t button) { pad_calls.push_back({pad, button, 1}); }
static void fake_up(system_header *, uint8_t pad, uint8_t button) { pad_calls.push_back({pad, button, 0}); }

static int connect_viewer(uint16_t port, int rcvbuf = 0)
{
	int sock = socket(AF_INET, SOCK_STREAM, 0);
	if (rcvbuf) {
		setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
	}
	timeval tv = {5, 0};   // bounds every receive of the test
	setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(port);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	EXPECT_EQ(connect(sock, (sockaddr *)&addr, sizeof(addr)), 0);
	return sock;
}

// Everything a viewer receives until the writer closes it, taken in small
// bites with pauses, so that it lags behind the writer.
static std::vector<uint8_t> drain_slowly(int sock)
{
	std::vector<uint8_t> all;
	uint8_t buf[16384];
	for (;;) {
		ssize_t n = recv(sock, buf, sizeof(buf), 0);
		if (n <= 0) {
			break;
		}
		all.insert(all.end(), buf, buf + n);
		std::this_thread::sleep_for(std::chrono::microseconds(500));
	}
	return all;
}

// The writer's frame loop as a machine would run it: a flush, and a state
// whenever a viewer joined.
static uint32_t writer_frame(serialize_buffer *state, uint32_t cycle)
{
	event_flush(cycle);
	if (current_system->save_state_request == EVENTLOG_SLOT + 1) {
		current_system->save_state_request = 0;
		event_state(cycle, state);
	}
	return cycle;
}

static std::vector<event> decode_viewer_stream(std::vector<uint8_t> const &bytes, std::string const &name)
{
	EXPECT_GE(bytes.size(), 3 + name.size());
	EXPECT_EQ(bytes[0], SYSTEM_GENESIS);
	EXPECT_EQ(std::string(bytes.begin() + 3, bytes.begin() + 3 + name.size()), name);
	std::vector<uint8_t> stream(bytes.begin() + 1, bytes.end());
	event_reader reader;
	EXPECT_TRUE(init_event_reader(&reader, stream.data(), stream.size()));
	reader.buffer.position = 2 + name.size();
	std::vector<event> events = read_events(&reader);
	free_event_reader(&reader);
	return events;
}

static serialize_buffer small_state()
{
	serialize_buffer state;
	init_serialize(&state);
	start_section(&state, SECTION_VDP);
	save_int32(&state, 0xDEADBEEF);
	end_section(&state);
	return state;
}

// The writer's end of a viewer's connection: the socket of this process whose
// peer is the viewer's own address; -1 while the writer has not accepted it.
// Lets a test see when the writer takes a viewer in or drops it without
// guessing from timing.
static int writer_side_of(int viewer)
{
	sockaddr_in own = {};
	socklen_t len = sizeof(own);
	if (getsockname(viewer, (sockaddr *)&own, &len)) {
		return -1;
	}
	for (int fd = 0; fd < 1024; fd++) {
		sockaddr_in peer = {};
		len = sizeof(peer);
		if (fd != viewer && !getpeername(fd, (sockaddr *)&peer, &len) && peer.sin_family == AF_INET
		    && peer.sin_port == own.sin_port && peer.sin_addr.s_addr == own.sin_addr.s_addr) {
			return fd;
		}
	}
	return -1;
}

// Flushes frames until the writer has accepted the viewer (bounded).
static int flush_until_accepted(int viewer, uint32_t *cycle)
{
	int fd = -1;
	for (int i = 0; i < 500 && fd < 0; i++) {
		event_flush(*cycle += 100);
		fd = writer_side_of(viewer);
		if (fd < 0) {
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
	}
	return fd;
}

// Runs frames until the writer has read everything the viewer sent: nothing
// left in flight from the viewer nor unread at the writer's end (bounded).
static bool frames_until_read(int viewer, int writer_fd, serialize_buffer *state, uint32_t *cycle)
{
	for (int i = 0; i < 1000; i++) {
		writer_frame(state, *cycle += 100);
		int in_flight = -1, unread = -1;
		if (!ioctl(viewer, SIOCOUTQ, &in_flight) && !ioctl(writer_fd, SIOCINQ, &unread) && !in_flight && !unread) {
			return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return false;
}

TEST_F(EventLogTest, LoopbackViewersStalledOneAndBadCommands)
{
	system_header sys = {};
	sys.gamepad_down = fake_down;
	sys.gamepad_up = fake_up;
	current_system = &sys;
	pad_calls.clear();
	// Long enough that the slowly reading viewer, even on a loaded machine, is
	// never mistaken for a stalled one.
	event_log_viewer_stall_ms = 1000;
	uint16_t port = event_log_tcp(nullptr, 0);
	ASSERT_NE(port, 0);
	event_system_start(SYSTEM_GENESIS, 0, "viewers");
	serialize_buffer state = small_state();

	// Each viewer is taken in before the next one connects, so that their
	// indexes and player numbers are known: A remote 0 (player 2), B remote 1 (player 3).
	testing::internal::CaptureStdout();
	uint32_t cycle = 0;
	int a = connect_viewer(port, 8192);   // reads, but lags behind
	int a_writer = flush_until_accepted(a, &cycle);
	ASSERT_GE(a_writer, 0);
	int b = connect_viewer(port, 4096);   // joins, then never reads
	int b_writer = flush_until_accepted(b, &cycle);
	ASSERT_GE(b_writer, 0);
	EXPECT_EQ(sys.save_state_request, EVENTLOG_SLOT + 1);
	std::vector<uint8_t> got_a;
	std::thread reader_a([&] { got_a = drain_slowly(a); });
	writer_frame(&state, cycle += 100);
	EXPECT_EQ(sys.save_state_request, 0);

	// Poorly compressible events until the silent viewer's buffers are full
	// and the writer drops it: that costs one wait of the stall limit (in the
	// frame that drops it), not more.
	std::mt19937 rng(3);
	std::vector<std::array<uint32_t, 3>> written;   // cycle, address, value of each word write
	auto start = std::chrono::steady_clock::now();
	int dropped_at = -1;
	std::chrono::steady_clock::duration dropping_frame{};
	for (int frame = 0; dropped_at < 0 || frame < dropped_at + 3; frame++) {
		auto before = std::chrono::steady_clock::now();
		for (int i = 0; i < 2000; i++) {
			uint32_t r = rng();
			uint16_t value = (uint16_t)rng();
			cycle += 20 + (r >> 24);
			event_vram_word(cycle, r & 0xFFFFFF, value);
			written.push_back({cycle, r & 0xFFFFFF, value});
		}
		writer_frame(&state, cycle += 50);
		if (dropped_at < 0 && writer_side_of(b) != b_writer) {
			dropped_at = frame;
			dropping_frame = std::chrono::steady_clock::now() - before;
		}
		if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
			break;
		}
	}
	EXPECT_GE(dropped_at, 0) << "the silent viewer was never dropped";
	EXPECT_GE(dropping_frame, std::chrono::milliseconds(event_log_viewer_stall_ms - 1));
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("remote 0 connected\n"), std::string::npos);
	EXPECT_NE(out.find("remote 1 connected\n"), std::string::npos);

	// A's commands: bad pads, bad buttons, a bad command byte, then valid ones.
	uint8_t bad[] = {0, 0 << 5 | 5, 0, 2 << 5 | 5, 0, 1 << 5 | 13, 0, 1 << 5 | 0, 2, 0x25};
	uint8_t good[] = {0, 1 << 5 | 5, 1, 1 << 5 | 8, 0};
	testing::internal::CaptureStderr();
	send(a, bad, sizeof(bad), 0);
	// The bad packet is read on its own: the good one must not ride behind
	// the bad command byte, which ends the packet.
	EXPECT_TRUE(frames_until_read(a, a_writer, &state, &cycle));
	send(a, good, sizeof(good), 0);
	for (int i = 0; i < 1000 && pad_calls.size() < 2; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		writer_frame(&state, cycle += 100);
	}
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(pad_calls, (std::vector<pad_call>{{2, 5, 1}, {2, 8, 0}}));
	EXPECT_NE(err.find("Unrecognized remote command 2\n"), std::string::npos);
	EXPECT_NE(err.find("Received incomplete command 0\n"), std::string::npos);

	// The stalled viewer was dropped; its player number goes to the next one.
	pad_calls.clear();
	testing::internal::CaptureStdout();
	int c = connect_viewer(port);
	EXPECT_GE(flush_until_accepted(c, &cycle), 0);
	writer_frame(&state, cycle += 100);
	uint8_t press[] = {0, 1 << 5 | 1};
	send(c, press, sizeof(press), 0);
	for (int i = 0; i < 1000 && pad_calls.empty(); i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		writer_frame(&state, cycle += 100);
	}
	EXPECT_EQ(pad_calls, (std::vector<pad_call>{{3, 1, 1}}));
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "remote 1 connected\n");

	event_log_close();
	reader_a.join();
	close(a);
	close(b);
	close(c);
	free(state.data);

	// A's stream decodes completely: the state, then every event in order.
	std::vector<event> events = decode_viewer_stream(got_a, "viewers");
	ASSERT_FALSE(events.empty());
	EXPECT_EQ(events[0].type, EVENT_STATE);
	// Every word write arrives once, in order, with its cycle, address and value.
	std::vector<std::array<uint32_t, 3>> words;
	uint32_t base = 0;
	for (auto &e : events) {
		if (e.type == EVENT_VRAM_WORD) {
			base = (uint32_t)e.payload[0] << 16 | e.payload[1] << 8 | e.payload[2];
			words.push_back({e.cycle, base, (uint32_t)e.payload[3] << 8 | e.payload[4]});
		} else if (e.type == EVENT_VRAM_WORD_DELTA) {
			base += e.payload[0];
			words.push_back({e.cycle, base, (uint32_t)e.payload[1] << 8 | e.payload[2]});
		}
	}
	EXPECT_TRUE(words == written);
	EXPECT_EQ(words.size(), written.size());
	EXPECT_EQ(events.back().type, EVENT_FLUSH);
	EXPECT_EQ(events.back().cycle, cycle);   // it saw the very last flush
}

TEST_F(EventLogTest, EighthViewerIsTurnedAway)
{
	system_header sys = {};
	sys.gamepad_down = fake_down;
	sys.gamepad_up = fake_up;
	current_system = &sys;
	uint16_t port = event_log_tcp("127.0.0.1", 0);
	ASSERT_NE(port, 0);
	EXPECT_EQ(event_log_tcp(nullptr, 0), 0);   // one stream at a time
	event_system_start(SYSTEM_GENESIS, 0, "eight");
	testing::internal::CaptureStdout();
	int socks[8];
	for (int i = 0; i < 8; i++) {
		socks[i] = connect_viewer(port);
	}
	for (int i = 0; i < 20; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		event_flush(100 * i);
	}
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("remote 6 connected\n"), std::string::npos);
	EXPECT_EQ(out.find("remote 7 connected\n"), std::string::npos);
	uint8_t byte;
	EXPECT_EQ(recv(socks[7], &byte, 1, 0), 0);   // closed at once
	for (int s : socks) {
		close(s);
	}
}

TEST_F(EventLogTest, SocketReaderFollowsAWriterAndSendsPads)
{
	system_header sys = {};
	sys.gamepad_down = fake_down;
	sys.gamepad_up = fake_up;
	current_system = &sys;
	pad_calls.clear();
	uint16_t port = event_log_tcp(nullptr, 0);
	ASSERT_NE(port, 0);
	event_system_start(SYSTEM_GENESIS, 1, "tcp");
	serialize_buffer state = small_state();
	// Before anyone watches, writes produce no events but move the address
	// bases that the state hands to a new viewer.
	event_vram_word(5, 0xC000, 1);
	event_vram_byte(6, 0x2345, 1, 2);

	std::vector<event> seen;
	uint32_t word_base = 0, byte_base = 0;
	uint8_t type = 0;
	bool connected = false;
	std::thread viewer([&] {
		event_reader reader;
		connected = init_event_reader_tcp(&reader, "127.0.0.1", port);
		if (!connected) {
			return;
		}
		type = reader.system_type;
		reader.buffer.position = 5;   // standard, length, "tcp"
		seen = read_events(&reader, 4);
		word_base = reader.last_word_address;
		byte_base = reader.last_byte_address;
		reader_send_gamepad_event(&reader, 1, 8, 1);
		reader_send_gamepad_event(&reader, 1, 8, 0);
		free_event_reader(&reader);
	});
	testing::internal::CaptureStdout();
	uint32_t cycle = 0;
	// The viewer thread may start late on a loaded machine: wait for it (bounded).
	for (int i = 0; i < 2500 && sys.save_state_request != EVENTLOG_SLOT + 1; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		event_flush(cycle += 100);
	}
	writer_frame(&state, cycle += 100);
	uint8_t reg[2] = {12, 0x81};
	event_log(EVENT_VDP_REG_WRITE, cycle + 20, 2, reg);
	writer_frame(&state, cycle += 40);
	event_cycle_adjust(cycle + 16, 1000);
	writer_frame(&state, cycle += 16 - 1000 + 50);
	for (int i = 0; i < 2000 && pad_calls.size() < 2; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		writer_frame(&state, cycle += 100);
	}
	viewer.join();
	testing::internal::GetCapturedStdout();
	free(state.data);
	ASSERT_TRUE(connected);
	EXPECT_EQ(type, SYSTEM_GENESIS);
	ASSERT_EQ(seen.size(), 4u);
	EXPECT_EQ(seen[0].type, EVENT_STATE);
	EXPECT_EQ(word_base, 0xC000u);
	EXPECT_EQ(byte_base, 0x2345u);
	EXPECT_EQ(seen[0].payload, (std::vector<uint8_t>{0, 0, 10, 0, 3, 0, 0, 0, 4, 0xDE, 0xAD, 0xBE, 0xEF}));
	EXPECT_EQ(seen[1], (event{EVENT_VDP_REG_WRITE, seen[0].cycle + 20, {12, 0x81}}));
	EXPECT_EQ(seen[2], (event{EVENT_FLUSH, seen[0].cycle + 40, {}}));
	EXPECT_EQ(seen[3], (event{EVENT_CYCLE_ADJUST, seen[0].cycle + 56 - 1000, {0, 0, 0x03, 0xE8}}));
	EXPECT_EQ(pad_calls, (std::vector<pad_call>{{2, 8, 1}, {2, 8, 0}}));
}
