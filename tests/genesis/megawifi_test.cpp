// The MegaWiFi module on machines built by the real allocator: the command
// table, frames at the length limits, TCP and UDP channels against peers the
// test runs on loopback, name lookups against a loopback DNS responder, and
// the setting that keeps the UART off.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/test_support.h"
#include "genesis/net.h"
#include "cart_fixture.h"

namespace {

// The entry that image id KTMWIF selects: a 4 MB NOR chip that fills 0 to 3FFFFF exactly, with the
// module's window above it at A130C0 to A130CF. The UART addresses used below must stay inside
// that window.
char const *const mw_db =
	"KTMWIF {\n name MegaWiFi\n NOR {\n  size 4194304\n  page_size 128\n  product_id DA45\n  bus both\n"
	"  init ROM\n  cmd_address1 AAB\n  cmd_address2 555\n }\n map {\n"
	"  0 {\n   device NOR\n   last 3FFFFF\n  }\n  A130C0 {\n   device megawifi\n   last A130CF\n  }\n }\n}\n";

// All three registers sit on odd bus bytes. The even byte beside one reads 0xFF, so a word read at
// UART_LSR - 1 gives 0xFF60 when no data waits.
enum : uint32_t { UART_DATA = 0xA130C1, UART_LSR = 0xA130CB, UART_SCRATCH = 0xA130CF };
enum : uint8_t { OK = 0, ERR = 255 };
// Serves both as a poll timeout in milliseconds and as a bound on loops that sleep about 1 ms per
// turn.
enum { WAIT_MS = 3000 };

typedef std::vector<uint8_t> bytes;

struct frame {
	int   channel = -1;   // -1: nothing arrived in time
	bytes payload;
};

// A result is one byte on the wire, 0 to 255, so -1 cannot be mistaken for one.
struct reply {
	int   result = -1;    // -1: no reply
	bytes data;
};

bytes text(std::string const &s, bool nul = false)
{
	bytes b(s.begin(), s.end());
	if (nul) {
		b.push_back(0);
	}
	return b;
}

bytes cat(bytes a, bytes const &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// A 6-byte decimal port field.
bytes port_field(int port)
{
	// The digits come first and zeros fill the rest: port 80 gives '8', '0' and four zero bytes. A
	// 16-bit port has at most five digits, so at least one zero ends the text; the copy itself has
	// no bound of its own.
	bytes f(6, 0);
	std::string s = std::to_string(port);
	memcpy(f.data(), s.data(), s.size());
	return f;
}

// Data of TCP_CON and UDP_SET.
bytes connect_data(int dst, int src, uint8_t channel, std::string const &host)
{
	return cat(cat(cat(port_field(dst), port_field(src)), {channel}), text(host, true));
}

sockaddr_in loopback(uint16_t port, char const *address = "127.0.0.1")
{
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	inet_pton(AF_INET, address, &a.sin_addr);
	return a;
}

// Sockets here bind to port 0 and let the kernel choose, so the number has to be asked for
// afterwards.
uint16_t port_of(int fd)
{
	sockaddr_in a = {};
	socklen_t len = sizeof(a);
	getsockname(fd, (sockaddr *)&a, &len);
	return ntohs(a.sin_port);
}

// A socket of `type` bound to 127.0.0.1 on a free port.
int bound_socket(int type)
{
	int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
	sockaddr_in a = loopback(0);
	EXPECT_EQ(bind(fd, (sockaddr *)&a, sizeof(a)), 0);
	return fd;
}

// The probing socket is closed before the number is returned, because callers need the port
// unoccupied: either the module binds it, or a connect must find no listener there.
uint16_t free_port(int type)
{
	int fd = bound_socket(type);
	uint16_t port = port_of(fd);
	close(fd);
	return port;
}

// True means the next accept or receive will not block; poll also reports a hangup or an error
// this way, so it is no proof that data arrived.
bool readable(int fd, int ms = WAIT_MS)
{
	pollfd p = {fd, POLLIN, 0};
	return poll(&p, 1, ms) > 0;
}

// Builds the machine only when a test calls start(), so settings can be changed first. net_config
// is shared by the whole process, and one test stores pointers to its own local strings in it,
// which is why SetUp keeps a copy and TearDown puts it back.
class MegaWifi : public CartTest {
protected:
	void SetUp() override
	{
		CartTest::SetUp();
		saved_net = net_config;
		use_db(mw_db);
		gen_test_config("system\0megawifi\0", "on");
	}
	void TearDown() override
	{
		CartTest::TearDown();
		net_config = saved_net;
	}
	void start() { build(image(0x80000, "KTMWIF")); }

	// Frame layout: mark 0x7E, channel in the high four bits with length bits 8 to 11 below it,
	// the low length byte, payload, mark. Eleven bytes on channel 1 start 7E 10 0B. A payload over
	// 4095 bytes would spill its length into the channel bits. Payload bytes equal to 0x7E are
	// sent as they are, since the length decides where the frame ends.
	void send_frame(int channel, bytes const &payload)
	{
		size_t len = payload.size();
		wb(UART_DATA, 0x7E);
		wb(UART_DATA, (uint8_t)(channel << 4 | len >> 8));
		wb(UART_DATA, (uint8_t)len);
		for (uint8_t b : payload) {
			wb(UART_DATA, b);
		}
		wb(UART_DATA, 0x7E);
	}
	// Commands travel on channel 0 behind a four-byte header: command number, then data length,
	// both high byte first. The header counts toward the frame's 4095 bytes, which leaves 4091 for
	// data.
	void send_command(uint16_t cmd, bytes const &data)
	{
		bytes p = {(uint8_t)(cmd >> 8), (uint8_t)cmd, (uint8_t)(data.size() >> 8), (uint8_t)data.size()};
		send_frame(0, cat(p, data));
	}
	// Waits (polling the UART as a program would) for a byte; false when none comes.
	bool wait_byte(int ms = WAIT_MS)
	{
		for (int i = 0; i < ms; i++) {
			// 0x61 is the idle status 0x60 with the data-ready bit set. Checking before sleeping
			// lets a byte that is already waiting return without delay.
			if (rb(UART_LSR) == 0x61) {
				return true;
			}
			usleep(1000);
		}
		return false;
	}
	// Only the first byte is waited for. The rest is read without looking at the status, so this
	// relies on the module queuing a frame whole before its first byte shows.
	frame read_frame(int ms = WAIT_MS)
	{
		frame f;
		if (!wait_byte(ms)) {
			return f;
		}
		EXPECT_EQ(rb(UART_DATA), 0x7E);
		uint8_t h1 = rb(UART_DATA);
		uint8_t h2 = rb(UART_DATA);
		f.channel = h1 >> 4;
		size_t len = (h1 & 0xF) << 8 | h2;
		for (size_t i = 0; i < len; i++) {
			f.payload.push_back(rb(UART_DATA));
		}
		EXPECT_EQ(rb(UART_DATA), 0x7E);
		return f;
	}
	// Takes the oldest unread frame as the reply, so earlier output must be drained first; data
	// left over from another channel fails the channel check. The reply payload is a two-byte
	// result, a two-byte length and the data, and the length must match what really followed.
	reply command(uint16_t cmd, bytes const &data = {}, int ms = WAIT_MS)
	{
		send_command(cmd, data);
		reply r;
		frame f = read_frame(ms);
		if (f.channel < 0) {
			return r;
		}
		EXPECT_EQ(f.channel, 0);
		EXPECT_GE(f.payload.size(), 4u);
		EXPECT_EQ(f.payload[0], 0);
		r.result = f.payload[1];
		size_t len = f.payload[2] << 8 | f.payload[3];
		r.data.assign(f.payload.begin() + 4, f.payload.end());
		EXPECT_EQ(len, r.data.size());
		return r;
	}
	// The tests see state 0 for an idle channel, 1 while listening, 2 for an open TCP connection
	// and 3 for UDP. An empty reply yields 0xEE, which equals none of these and so fails the
	// caller's comparison.
	uint8_t sock_stat(uint8_t channel)
	{
		reply r = command(20, {channel});
		EXPECT_EQ(r.result, OK);
		return r.data.empty() ? 0xEE : r.data[0];
	}
	// Low half of the four-byte system status. Channel 1 shows up as bit 1, the value 2.
	uint16_t channel_flags()
	{
		reply r = command(30);
		EXPECT_EQ(r.data.size(), 4u);
		return r.data.size() == 4 ? (uint16_t)(r.data[2] << 8 | r.data[3]) : 0;
	}
	net_settings saved_net;
};

TEST_F(MegaWifi, VersionFrameByteByByte)
{
	start();
	rb(UART_LSR);
	// Bytes before a frame's start mark are not part of it.
	for (uint8_t b : {0x12, 0x7E, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x7E}) {
		wb(UART_DATA, b);
	}
	EXPECT_EQ(rb(UART_LSR), 0x61);
	// Channel 0 with 0x0F = 15 payload bytes: four of reply header, then 0x0B = 11 of data, made
	// of three version bytes and "korvane" with its end byte.
	bytes expect = {0x7E, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x03, 0x00};
	expect = cat(cat(expect, text("korvane", true)), {0x7E});
	bytes got;
	for (size_t i = 0; i < expect.size(); i++) {
		got.push_back(rb(UART_DATA));
	}
	EXPECT_EQ(got, expect);
	EXPECT_EQ(rb(UART_LSR), 0x60);
	// With nothing queued, the data register reads 0xFF, so only the status tells an empty buffer
	// from a real 0xFF.
	EXPECT_EQ(rb(UART_DATA), 0xFF);
	wb(UART_SCRATCH, 0x5A);
	EXPECT_EQ(rb(UART_SCRATCH), 0x5A);
	EXPECT_EQ(rb(UART_DATA - 1), 0xFF);
	EXPECT_EQ(rw(UART_LSR - 1), 0xFF60);
}

struct command_case {
	char const *name;
	uint16_t    cmd;
	bytes       data;
	int         result;   // -1: no reply at all
	bytes       reply_data;
};

// The cases share one machine and run in order: "join" moves the first system status byte from 1
// to 4, which the row after it checks. Rows placed between them must not alter that state or leave
// a channel open.
TEST_F(MegaWifi, CommandTable)
{
	start();
	std::vector<command_case> const cases = {
		{"version", 1, {}, OK, cat({1, 3, 0}, text("korvane", true))},
		{"close channel 0", 17, {0}, ERR, {}},
		{"close channel 16", 17, {16}, ERR, {}},
		{"close an idle channel", 17, {3}, ERR, {}},
		{"close without data", 17, {}, ERR, {}},
		{"random, none", 32, {0, 0}, OK, {}},
		{"random, over the limit", 32, {0x05, 0xB1}, ERR, {}},
		{"socket status of an idle channel", 20, {2}, OK, {0}},
		{"socket status of channel 0", 20, {0}, ERR, {}},
		{"socket status of channel 16", 20, {16}, ERR, {}},
		{"system status", 30, {}, OK, {1, 0xE0, 0, 0}},
		{"IP configuration slot 2", 9, {2}, OK, cat({2}, bytes(23, 0))},
		{"default AP configuration", 11, {}, OK, {0}},
		{"log text", 36, text("hello from the cartridge", true), OK, {}},
		{"log text without its end", 36, text("no end"), OK, {}},
		{"server host", 49, {}, OK, text("korvane.invalid", true)},
		{"join", 12, {}, OK, {}},
		{"system status after join", 30, {}, OK, {4, 0xE0, 0, 0}},
		{"bind without a channel", 15, {0, 0, 0, 0, 0x12}, ERR, {}},
		{"connect on channel 16", 14, connect_data(80, 0, 16, "127.0.0.1"), ERR, {}},
		{"connect too short", 14, port_field(80), ERR, {}},
		{"UDP without ports", 18, connect_data(0, 0, 1, ""), ERR, {}},
		{"AP scan: not handled", 3, {}, -1, {}},
		{"a number without a name", 200, {1, 2}, -1, {}},
	};
	for (command_case const &c : cases) {
		SCOPED_TRACE(c.name);
		// Where silence is expected, 20 polls are enough; the full wait would add about three
		// seconds for each such row.
		reply r = command(c.cmd, c.data, c.result < 0 ? 20 : WAIT_MS);
		EXPECT_EQ(r.result, c.result);
		EXPECT_EQ(r.data, c.reply_data);
		// Nothing may be left unread, or the next row would take it for its own reply.
		EXPECT_EQ(rb(UART_LSR), 0x60);
	}

	reply tag = command(35);
	// The texts sit in 32-byte fields from offset 4, hence 4, 36 and 68. The last one has 31
	// characters, so with its end byte it fills the field, and all 32 bytes are compared.
	ASSERT_EQ(tag.data.size(), 964u);
	EXPECT_EQ(tag.data[3], 1);
	EXPECT_STREQ((char const *)&tag.data[4], "melvantu on Korvane!");
	EXPECT_STREQ((char const *)&tag.data[36], "Red fig lanterns");
	EXPECT_EQ(std::string((char const *)&tag.data[68], 32), std::string("All your WiFi are belong to me!\0", 32));
	// Slots count from 0, so slot 1 answers with the network named "SSID 2". The name starts at 2
	// and the key 32 bytes later, at 34.
	reply ap = command(5, {1});
	ASSERT_EQ(ap.data.size(), 98u);
	EXPECT_STREQ((char const *)&ap.data[2], "KORVANE! SSID 2");
	EXPECT_STREQ((char const *)&ap.data[34], "Tidal moss key2");
	reply dt = command(24);
	// Eight bytes, then 25 characters in the length of a ctime line, newline included, then the
	// end byte.
	ASSERT_EQ(dt.data.size(), 8u + 25 + 1);
	EXPECT_EQ(dt.data[8 + 24], '\n');
}

TEST_F(MegaWifi, RandomBytesComeFromTheSystemSource)
{
	start();
	// Seeding twice with the same number makes the later rand() return `first` again, unless the
	// module drew from that generator in between.
	srand(7);
	int first = rand();
	srand(7);
	reply a = command(32, {0, 32});
	// 0x05B0 is 1456, the largest request that is granted; the command table asks for 1457 and is
	// refused.
	reply b = command(32, {0x05, 0xB0});
	EXPECT_EQ(rand(), first);   // the process-wide generator was left alone
	ASSERT_EQ(a.data.size(), 32u);
	ASSERT_EQ(b.data.size(), 1456u);
	EXPECT_NE(a.data, bytes(b.data.begin(), b.data.begin() + 32));
}

TEST_F(MegaWifi, FramesAtTheLengthLimits)
{
	start();
	// Empty frames: a command too short to have a header, data for a channel
	// with no socket.
	send_frame(0, {});
	send_frame(5, {});
	EXPECT_EQ(rb(UART_LSR), 0x60);

	// The longest frame, as an echo: it comes back whole.
	bytes big(4095);
	for (size_t i = 0; i < big.size(); i++) {
		// The pattern puts 0x7E inside the payload (i = 18 gives 126), so a receiver that ended
		// frames at the mark would cut this one short.
		big[i] = (uint8_t)(i * 7);
	}
	// Header of an echo: command 2 with data length 0x0FFB = 4091, which is 4095 less these four
	// bytes.
	big[0] = 0;
	big[1] = 2;
	big[2] = 0x0F;
	big[3] = 0xFB;
	send_frame(0, big);
	bytes back;
	// An echo comes back as the bare payload without marks or frame header, so read_frame cannot
	// take it. The bound of 5000 only stops a buffer that never empties.
	for (int i = 0; i < 5000 && rb(UART_LSR) == 0x61; i++) {
		back.push_back(rb(UART_DATA));
	}
	EXPECT_EQ(back, big);
	send_frame(9, big);   // no socket: dropped
	EXPECT_EQ(rb(UART_LSR), 0x60);

	// An echo and a reply go after unread bytes, and a reply cut short by the
	// buffer's end has lengths counted from its own start.
	reply v = command(1);
	EXPECT_EQ(v.result, OK);
	bytes small = {0, 2, 0, 2, 0xAB, 0xCD};
	// Both are sent before anything is read, so the version reply has to come out first and the
	// echo behind it.
	send_command(1, {});
	send_frame(0, small);
	frame f = read_frame();
	EXPECT_EQ(f.payload, cat({0, 0, 0, 11, 1, 3, 0}, text("korvane", true)));
	bytes echoed;
	for (int i = 0; i < 10 && rb(UART_LSR) == 0x61; i++) {
		echoed.push_back(rb(UART_DATA));
	}
	EXPECT_EQ(echoed, small);

	// Bytes 2 and 3 stay 0x11, a length that does not match the payload, yet all 3500 bytes are
	// echoed. That leaves 596 of the buffer's 4096 for the next reply, which needs 972: three
	// bytes before its payload, four of header, 964 of data and the end mark.
	bytes fill(3500, 0x11);
	fill[0] = 0;
	fill[1] = 2;
	send_frame(0, fill);
	send_command(35, {});
	bytes all;
	for (int i = 0; i < 5000 && rb(UART_LSR) == 0x61; i++) {
		all.push_back(rb(UART_DATA));
	}
	ASSERT_EQ(all.size(), 4096u);
	EXPECT_EQ(all[3500], 0x7E);
	// The shortened frame counts what fits: 596 - 3 = 593 bytes of payload, and after the four
	// reply header bytes 589 of data.
	EXPECT_EQ(all[3501] << 8 | all[3502], 4096 - 3500 - 3);
	EXPECT_EQ(all[3505] << 8 | all[3506], 4096 - 3500 - 7);
	EXPECT_EQ(all[4095], 0);   // gamertag padding, no end mark
	EXPECT_EQ(command(1).result, OK);   // the stream is in step again
}

TEST_F(MegaWifi, TcpConnectDataBothWaysAndPeerClose)
{
	start();
	int server = bound_socket(SOCK_STREAM);
	ASSERT_EQ(listen(server, 1), 0);
	// The kernel completes the handshake from the listen queue, so the command succeeds before
	// this same thread has called accept.
	reply r = command(14, connect_data(port_of(server), 0, 1, "127.0.0.1"));
	EXPECT_EQ(r.result, OK);
	EXPECT_EQ(sock_stat(1), 2);
	ASSERT_TRUE(readable(server));
	int peer = accept(server, nullptr, nullptr);
	ASSERT_GE(peer, 0);
	// A second connect on a busy channel is refused.
	EXPECT_EQ(command(14, connect_data(port_of(server), 0, 1, "127.0.0.1")).result, ERR);

	send_frame(1, text("to the peer"));
	ASSERT_TRUE(readable(peer));
	char buf[64] = {};
	EXPECT_EQ(recv(peer, buf, sizeof(buf), 0), 11);
	EXPECT_STREQ(buf, "to the peer");

	ASSERT_EQ(send(peer, "to the cart", 11, 0), 11);
	frame f = read_frame();
	EXPECT_EQ(f.channel, 1);
	EXPECT_EQ(f.payload, text("to the cart"));

	close(peer);
	uint16_t flags = 0;
	// The peer's close takes a moment to be noticed, so the status is polled until channel 1's bit
	// rises. The channel is then idle again, and closing it is an error.
	for (int i = 0; i < WAIT_MS && !(flags & 2); i++) {
		rb(UART_LSR);
		flags = channel_flags();
		usleep(1000);
	}
	EXPECT_TRUE(flags & 2);
	EXPECT_EQ(sock_stat(1), 0);
	EXPECT_EQ(command(17, {1}).result, ERR);   // nothing left to close

	// A port nobody listens on: refused at once.
	uint16_t closed_port = free_port(SOCK_STREAM);
	EXPECT_EQ(command(14, connect_data(closed_port, 0, 2, "127.0.0.1")).result, ERR);
	close(server);
}

TEST_F(MegaWifi, ConnectThatHangsEndsAtItsTimeLimit)
{
	// Shortened before start(), and well under WAIT_MS, so that read_frame outlasts the limit
	// under test.
	net_config.connect_timeout_ms = 200;
	start();
	// A listener whose queue is full drops further handshakes: fill it until a
	// connect of the test's own hangs.
	int server = bound_socket(SOCK_STREAM);
	ASSERT_EQ(listen(server, 0), 0);
	sockaddr_in to = loopback(port_of(server));
	std::vector<int> fillers;
	bool hung = false;
	for (int i = 0; i < 16 && !hung; i++) {
		int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		connect(c, (sockaddr *)&to, sizeof(to));
		fillers.push_back(c);
		pollfd p = {c, POLLOUT, 0};
		// A connection that completes or fails makes poll return; no event within 100 ms means the
		// handshake is being dropped and the queue is full.
		hung = poll(&p, 1, 100) == 0;
	}
	ASSERT_TRUE(hung);
	// command() would sit waiting for the reply, so the request is sent on its own to leave room
	// for the status check in between.
	send_command(14, connect_data(port_of(server), 0, 1, "127.0.0.1"));
	// The UART answers at once meanwhile; the reply comes when the limit passes.
	EXPECT_EQ(rb(UART_LSR), 0x60);
	frame f = read_frame();
	ASSERT_EQ(f.channel, 0);
	EXPECT_EQ(f.payload[1], ERR);
	EXPECT_EQ(sock_stat(1), 0);
	for (int c : fillers) {
		close(c);
	}
	close(server);
}

TEST_F(MegaWifi, BindListensOnLoopbackUnlessSet)
{
	struct bind_case {
		char const *setting;   // null: not set
		char const *reaches;
		char const *refused;
	};
	for (bind_case const &c : {bind_case{nullptr, "127.0.0.1", "127.0.0.2"}, bind_case{"127.0.0.2", "127.0.0.2", "127.0.0.1"}}) {
		SCOPED_TRACE(c.reaches);
		if (c.setting) {
			gen_test_config("system\0megawifi_listen\0", c.setting);
		}
		start();
		uint16_t port = free_port(SOCK_STREAM);
		// Four zero bytes, the port high byte first, then the channel. The command table sends the
		// same data without the channel byte and gets an error.
		EXPECT_EQ(command(15, {0, 0, 0, 0, (uint8_t)(port >> 8), (uint8_t)port, 2}).result, OK);
		EXPECT_EQ(sock_stat(2), 1);

		int stranger = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in other = loopback(port, c.refused);
		EXPECT_NE(connect(stranger, (sockaddr *)&other, sizeof(other)), 0);
		close(stranger);

		int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in to = loopback(port, c.reaches);
		ASSERT_EQ(connect(client, (sockaddr *)&to, sizeof(to)), 0);
		uint8_t state = 1;
		// The client's connect can return before the module has accepted, so the channel is polled
		// until it leaves the listening state.
		for (int i = 0; i < WAIT_MS && state == 1; i++) {
			state = sock_stat(2);
			usleep(1000);
		}
		EXPECT_EQ(state, 2);
		ASSERT_EQ(send(client, "hi", 2, 0), 2);
		frame f = read_frame();
		EXPECT_EQ(f.channel, 2);
		EXPECT_EQ(f.payload, text("hi"));
		send_frame(2, text("hello"));
		ASSERT_TRUE(readable(client));
		char buf[16] = {};
		EXPECT_EQ(recv(client, buf, sizeof(buf), 0), 5);
		close(client);
	}
}

TEST_F(MegaWifi, UdpWithAPeerDropsOtherSenders)
{
	start();
	int peer = bound_socket(SOCK_DGRAM);
	int stranger = bound_socket(SOCK_DGRAM);   // same address, another port
	uint16_t src = free_port(SOCK_DGRAM);
	EXPECT_EQ(command(18, connect_data(port_of(peer), src, 3, "127.0.0.1")).result, OK);
	EXPECT_EQ(sock_stat(3), 3);

	send_frame(3, text("ping"));
	ASSERT_TRUE(readable(peer));
	char buf[16] = {};
	sockaddr_in from = {};
	socklen_t from_len = sizeof(from);
	EXPECT_EQ(recvfrom(peer, buf, sizeof(buf), 0, (sockaddr *)&from, &from_len), 4);
	// The peer sees the datagram come from the requested source port, and `from` then serves as
	// the module's address for both senders below.
	EXPECT_EQ(ntohs(from.sin_port), src);

	ASSERT_EQ(sendto(stranger, "evil", 4, 0, (sockaddr *)&from, from_len), 4);
	// Gives the datagram time to arrive, so that the idle status means it was dropped and not that
	// it was still on its way.
	usleep(20000);
	EXPECT_EQ(rb(UART_LSR), 0x60);   // taken and dropped
	ASSERT_EQ(sendto(peer, "pong", 4, 0, (sockaddr *)&from, from_len), 4);
	frame f = read_frame();
	EXPECT_EQ(f.channel, 3);
	EXPECT_EQ(f.payload, text("pong"));
	close(peer);
	close(stranger);
}

TEST_F(MegaWifi, UdpWithOnlyASourcePort)
{
	start();
	uint16_t src = free_port(SOCK_DGRAM);
	// Destination port 0 and an empty host leave the channel without a fixed peer. Each payload
	// then carries the other side's address in front, four bytes of IP and two of port, high byte
	// first.
	EXPECT_EQ(command(18, connect_data(0, src, 4, "")).result, OK);
	int client = bound_socket(SOCK_DGRAM);
	sockaddr_in to = loopback(src);
	ASSERT_EQ(sendto(client, "abc", 3, 0, (sockaddr *)&to, sizeof(to)), 3);
	frame f = read_frame();
	EXPECT_EQ(f.channel, 4);
	uint16_t cport = port_of(client);
	EXPECT_EQ(f.payload, cat({127, 0, 0, 1, (uint8_t)(cport >> 8), (uint8_t)cport}, text("abc")));

	// Frames name their destination; one too short to do so is dropped.
	send_frame(4, {127, 0});
	send_frame(4, cat({127, 0, 0, 1, (uint8_t)(cport >> 8), (uint8_t)cport}, text("back")));
	ASSERT_TRUE(readable(client));
	char buf[16] = {};
	// The first datagram to arrive is "back", so the two-byte frame before it sent nothing.
	EXPECT_EQ(recv(client, buf, sizeof(buf), 0), 4);
	EXPECT_STREQ(buf, "back");
	close(client);
}

// A DNS responder on loopback: A 127.0.0.1 for "peer.test" (after a reply with
// a wrong id, which must be ignored), NXDOMAIN for "missing.test", silence for
// anything else.
void dns_responder(int fd, std::atomic<bool> *stop)
{
	uint8_t q[512];
	while (!*stop) {
		// The short wait lets the loop look at the stop flag about every 20 ms even when no query
		// comes.
		if (!readable(fd, 20)) {
			continue;
		}
		sockaddr_in from = {};
		socklen_t len = sizeof(from);
		ssize_t n = recvfrom(fd, q, sizeof(q), 0, (sockaddr *)&from, &len);
		// A query has a 12-byte header and at least five bytes of question: an empty name, a type
		// and a class.
		if (n < 17) {
			continue;
		}
		std::string name;
		// Each label is a length byte followed by its characters, and a zero length ends the name:
		// 4 "peer" 4 "test" 0 becomes "peer.test.".
		for (size_t at = 12; at < (size_t)n && q[at]; at += q[at] + 1) {
			name += std::string((char const *)q + at + 1, q[at]) + ".";
		}
		bytes r(q, q + n);
		// The query is turned into its own answer: these flag bytes mark it as a response without
		// an error. Records are appended behind it, so the question has to be the last thing in
		// the query.
		r[2] = 0x81;
		r[3] = 0x80;
		if (name == "peer.test.") {
			bytes wrong = r;
			wrong[0] ^= 0x55;
			wrong = cat(wrong, {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 2});   // nothing listens there
			wrong[7] = 1;
			sendto(fd, wrong.data(), wrong.size(), 0, (sockaddr *)&from, len);
			r[7] = 2;   // a CNAME first, then the address
			// C0 0C points back at the name at offset 12. The fields after it are type 5, class 1,
			// a lifetime of 60 seconds and two bytes of data, which point at the same name.
			r = cat(r, {0xC0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 2, 0xC0, 12});
			r = cat(r, {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1});
		} else if (name == "missing.test.") {
			// The low four bits hold the response code; 3 means that the name does not exist.
			r[3] = 0x83;
		} else {
			continue;
		}
		sendto(fd, r.data(), r.size(), 0, (sockaddr *)&from, len);
	}
}

TEST_F(MegaWifi, HostNamesResolveWithoutStoppingTheMachine)
{
	std::string dir = test_temp_dir();
	std::string hosts = dir + "/hosts", resolv = dir + "/resolv.conf";
	// alias.test is the second name on its line, with a comment behind it, and is looked up as
	// "ALIAS.test". That covers aliases, mixed separators and letter case.
	std::ofstream(hosts) << "# test hosts\n10.1.1.1 other.test\n127.0.0.1\thosted.test  alias.test # here\n";
	// The IPv6 server comes first and nothing answers there, so peer.test resolves only if the
	// lookup goes on to 127.0.0.1.
	std::ofstream(resolv) << "search example\nnameserver ::1\nnameserver 127.0.0.1\n";
	int dns = bound_socket(SOCK_DGRAM);
	// Only pointers are stored, so both strings have to outlive the lookups.
	net_config.hosts_path = hosts.c_str();
	net_config.resolv_conf_path = resolv.c_str();
	net_config.dns_port = port_of(dns);
	net_config.lookup_timeout_ms = 300;
	std::atomic<bool> stop{false};
	std::thread responder(dns_responder, dns, &stop);

	start();
	int server = bound_socket(SOCK_STREAM);
	ASSERT_EQ(listen(server, 8), 0);
	uint16_t port = port_of(server);
	struct name_case {
		char const *host;
		int         result;
	};
	std::string long_name(4000, 'a');   // longer than any host name may be
	// A label may hold at most 63 characters; this one is one over.
	std::string long_label = std::string(64, 'b') + ".test";
	name_case const cases[] = {
		{"ALIAS.test", OK}, {"peer.test", OK}, {"missing.test", ERR}, {"silent.test", ERR},
		{long_name.c_str(), ERR}, {long_label.c_str(), ERR}, {"", ERR},
	};
	// Advances only after a success: the first two names take channels 1 and 2, and the failing
	// ones all reuse channel 3.
	uint8_t channel = 1;
	for (name_case const &c : cases) {
		SCOPED_TRACE(std::string(c.host).substr(0, 20));
		send_command(14, connect_data(port, 0, channel, c.host));
		// The machine keeps running while the answer is on its way.
		frame f = read_frame();
		ASSERT_EQ(f.channel, 0);
		EXPECT_EQ(f.payload[1], c.result);
		if (c.result == OK) {
			EXPECT_EQ(sock_stat(channel), 2);
			channel++;
		}
	}
	// The thread uses both `dns` and `stop`, so it has to be joined before the socket is closed
	// and the flag goes out of scope.
	stop = true;
	responder.join();
	close(dns);
	close(server);
}

TEST_F(MegaWifi, OffLeavesTheUartUnmapped)
{
	gen_test_config("system\0megawifi\0", "off");
	start();
	rb(UART_LSR);
	wb(UART_DATA, 0x7E);
	// Checked after a read and a write, so neither building the machine nor touching the addresses
	// may have set it.
	EXPECT_EQ(gen->extra, nullptr);
	gen_test_config("system\0megawifi\0", "on");
	start();
	EXPECT_EQ(rb(UART_LSR), 0x60);
	EXPECT_NE(gen->extra, nullptr);
}

}   // namespace
