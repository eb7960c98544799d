// Fuzz target: what reaches the MegaWiFi module from the network, with the
// program's UART traffic around it. The module talks to peers of this process
// over loopback. The input is a script of steps:
//   0 n bytes[n]   the program writes n bytes to the UART
//   1 c            the program opens TCP channel c to the peer (TCP_CON frame)
//   2 c n bytes[n] the peer sends n bytes on channel c's connection
//   3 c            the program sets UDP channel c to the peer (UDP_SET frame)
//                  and sends it one datagram, so that the peer learns its port
//   4 c n bytes[n] the peer sends channel c a datagram of n bytes
//   5 n            the program reads n bytes (times 16) from the UART
//   6 c            the peer closes channel c's connection
// after which the program reads the UART until it has nothing more (bounded).
// Component: fuzz (test tooling).
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cpu/m68k_core.h"
#include "fuzz/fuzz_common.h"
#include "genesis/genesis.h"
#include "genesis/megawifi.h"
#include "genesis/net.h"

enum {
	UART_BASE = 0xA130C0, UART_DATA = UART_BASE + 1, UART_STATUS = UART_BASE + 11,
	CHANNELS = 16, WAIT_MS = 20, DRAIN_LIMIT = 16384,
};

static int      tcp_listener = -1;
static uint16_t tcp_port;
static int      udp_peer = -1;
static uint16_t udp_port;

static uint16_t bound_socket(int type, int *fd)
{
	*fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(addr);
	if (*fd < 0 || bind(*fd, (sockaddr *)&addr, sizeof(addr)) || getsockname(*fd, (sockaddr *)&addr, &len)) {
		abort();
	}
	return ntohs(addr.sin_port);
}

static void setup()
{
	if (tcp_listener >= 0) {
		return;
	}
	tcp_port = bound_socket(SOCK_STREAM, &tcp_listener);
	if (listen(tcp_listener, 16)) {
		abort();
	}
	udp_port = bound_socket(SOCK_DGRAM, &udp_peer);
	net_config.connect_timeout_ms = WAIT_MS;
	net_config.lookup_timeout_ms = WAIT_MS;
}

struct script {
	genesis_context *gen;
	m68k_context    *m68k;
	int              tcp[CHANNELS];        // the peer's end of each channel's connection
	sockaddr_in      udp[CHANNELS];        // each UDP channel's module address; port 0 unknown
};

static void uart_write(script *s, uint8_t byte)
{
	megawifi_write_b(UART_DATA, s->m68k, byte);
}

// A frame on channel `channel` of `len` payload bytes.
static void uart_frame(script *s, uint8_t channel, uint8_t const *payload, uint16_t len)
{
	uart_write(s, 0x7E);
	uart_write(s, (uint8_t)(channel << 4 | len >> 8));
	uart_write(s, (uint8_t)len);
	for (uint16_t i = 0; i < len; i++) {
		uart_write(s, payload[i]);
	}
	uart_write(s, 0x7E);
}

// A channel-0 command whose 13 bytes of fields are destination port text,
// source port text and channel, then the host name.
static void port_command(script *s, uint16_t command, uint16_t dst, uint8_t channel)
{
	uint8_t frame[4 + 13 + 10] = {};
	char text[8];
	snprintf(text, sizeof(text), "%u", dst);
	memcpy(frame + 4, text, strlen(text));
	frame[4 + 12] = channel;
	memcpy(frame + 4 + 13, "127.0.0.1", 10);
	uint16_t len = 13 + 10;
	frame[0] = (uint8_t)(command >> 8);
	frame[1] = (uint8_t)command;
	frame[2] = (uint8_t)(len >> 8);
	frame[3] = (uint8_t)len;
	uart_frame(s, 0, frame, sizeof(frame));
}

static uint8_t uart_read(script *s)
{
	return megawifi_read_b(UART_DATA, s->m68k);
}

static bool ready(int fd, int ms)
{
	pollfd pfd = {fd, POLLIN, 0};
	return poll(&pfd, 1, ms) > 0;
}

static void open_tcp(script *s, uint8_t c)
{
	port_command(s, 14, tcp_port, c);   // TCP_CON
	if (ready(tcp_listener, WAIT_MS)) {
		int fd = accept4(tcp_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
		if (fd >= 0) {
			close(s->tcp[c]);
			s->tcp[c] = fd;
		}
	}
	// The module finishes the connect on a poll.
	megawifi_read_b(UART_STATUS, s->m68k);
}

static void open_udp(script *s, uint8_t c)
{
	port_command(s, 18, udp_port, c);   // UDP_SET
	uint8_t hello = 0x55;
	uart_frame(s, c, &hello, 1);
	if (ready(udp_peer, WAIT_MS)) {
		uint8_t buf[16];
		sockaddr_in from = {};
		socklen_t len = sizeof(from);
		if (recvfrom(udp_peer, buf, sizeof(buf), 0, (sockaddr *)&from, &len) >= 0) {
			s->udp[c] = from;
		}
	}
}

static void drain_udp_peer()
{
	uint8_t buf[2048];
	while (recv(udp_peer, buf, sizeof(buf), MSG_DONTWAIT) >= 0) {
	}
}

static void run(script *s, uint8_t const *data, size_t size)
{
	size_t at = 0;
	auto next = [&]() -> int { return at < size ? data[at++] : -1; };
	for (int op; (op = next()) >= 0;) {
		switch (op % 7) {
		case 0: {
			int n = next();
			for (int i = 0; i < n && at < size; i++) {
				uart_write(s, data[at++]);
			}
			break;
		}
		case 1: {
			int c = next();
			if (c >= 0) {
				open_tcp(s, (uint8_t)(c % CHANNELS));
			}
			break;
		}
		case 2:
		case 4: {
			int c = next();
			int n = next();
			if (c < 0 || n < 0) {
				return;
			}
			size_t len = at + (size_t)n <= size ? (size_t)n : size - at;
			c %= CHANNELS;
			if (op % 7 == 2 && s->tcp[c] >= 0) {
				send(s->tcp[c], data + at, len, MSG_NOSIGNAL | MSG_DONTWAIT);
			} else if (op % 7 == 4 && s->udp[c].sin_port) {
				sendto(udp_peer, data + at, len, 0, (sockaddr *)&s->udp[c], sizeof(s->udp[c]));
			}
			at += len;
			break;
		}
		case 3: {
			int c = next();
			if (c >= 0) {
				open_udp(s, (uint8_t)(c % CHANNELS));
			}
			break;
		}
		case 5: {
			int n = next();
			for (int i = 0; i < n * 16; i++) {
				uart_read(s);
			}
			break;
		}
		case 6: {
			int c = next();
			if (c >= 0 && s->tcp[c % CHANNELS] >= 0) {
				close(s->tcp[c % CHANNELS]);
				s->tcp[c % CHANNELS] = -1;
			}
			break;
		}
		}
	}
	for (int i = 0; i < DRAIN_LIMIT && (megawifi_read_b(UART_STATUS, s->m68k) & 1); i++) {
		uart_read(s);
	}
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	setup();
	drain_udp_peer();
	script s = {};
	s.gen = (genesis_context *)calloc(1, sizeof(genesis_context));
	s.m68k = (m68k_context *)calloc(1, sizeof(m68k_context));
	s.m68k->system = s.gen;
	for (int &fd : s.tcp) {
		fd = -1;
	}
	run(&s, data, size);
	for (int fd : s.tcp) {
		if (fd >= 0) {
			close(fd);
		}
	}
	if (s.gen->extra) {
		s.gen->extra_free(s.gen->extra);
	}
	free(s.m68k);
	free(s.gen);
	// Connections the module made that this script never took.
	while (ready(tcp_listener, 0)) {
		int fd = accept(tcp_listener, nullptr, nullptr);
		if (fd < 0) {
			break;
		}
		close(fd);
	}
	return 0;
}
