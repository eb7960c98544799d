// The MegaWiFi cartridge's WiFi module: the UART at 0xA130C0, the framed byte
// stream in both directions, the commands of channel 0 and channels 1-15 as
// host TCP and UDP sockets. Component: megawifi.
//
// Nothing here may stop the emulation: sockets are non-blocking, and a connect
// (with its name lookup) is started by its command and finished by the polls
// that the program's UART reads cause, its reply arriving when it is done.
// Servers the program opens listen on loopback unless the
// "system\0megawifi_listen\0" setting names another IPv4 address.
#include "genesis/megawifi.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include "core/config.h"
#include "core/tern.h"
#include "core/util.h"
#include "genesis/genesis.h"
#include "genesis/net.h"

enum {
	MW_CHANNELS = 15,          // data channels 1-15
	MW_BUFFER = 4096,
	MW_MAX_PACKET = 1460,      // largest receive taken from a socket at once
	MW_UDP_PREFIX = 6,         // IPv4 address and port in front of peerless UDP data
	MW_HRNG_MAX = 1456,
	MW_FRAME_MARK = 0x7E,
};

// These numbers go out unchanged in the CMD_SOCK_STAT reply, so their order is part of what the
// program sees.
enum { SOCKET_CLOSED, SOCKET_LISTENING, SOCKET_TCP, SOCKET_UDP };
// The order in which transmit_byte walks through a frame. FRAME_DATA is skipped when the announced
// length is 0.
enum { FRAME_WAIT_START, FRAME_HEADER_1, FRAME_HEADER_2, FRAME_DATA, FRAME_WAIT_END };
enum { CMD_OK = 0, CMD_ERROR = 255 };

enum {
	CMD_VERSION = 1, CMD_ECHO = 2, CMD_AP_CFG_GET = 5, CMD_IP_CURRENT = 6, CMD_IP_CFG_GET = 9,
	CMD_DEF_AP_CFG_GET = 11, CMD_AP_JOIN = 12, CMD_TCP_CON = 14, CMD_TCP_BIND = 15, CMD_CLOSE = 17,
	CMD_UDP_SET = 18, CMD_SOCK_STAT = 20, CMD_DATETIME = 24, CMD_SYS_STAT = 30, CMD_HRNG_GET = 32,
	CMD_GAMERTAG_GET = 35, CMD_LOG = 36, CMD_SERVER_URL_GET = 49,
};

// Indexed by command number, so an entry may not be moved or left out: index 36 must stay CMD_LOG.
// The table serves only the message about unhandled commands.
static char const *const cmd_names[] = {
	"CMD_OK",              "CMD_VERSION",        "CMD_ECHO",            "CMD_AP_SCAN",
	"CMD_AP_CFG",          "CMD_AP_CFG_GET",     "CMD_IP_CURRENT",      "CMD_RESERVED_7",
	"CMD_IP_CFG",          "CMD_IP_CFG_GET",     "CMD_DEF_AP_CFG",      "CMD_DEF_AP_CFG_GET",
	"CMD_AP_JOIN",         "CMD_AP_LEAVE",       "CMD_TCP_CON",         "CMD_TCP_BIND",
	"CMD_RESERVED_16",     "CMD_CLOSE",          "CMD_UDP_SET",         "CMD_RESERVED_19",
	"CMD_SOCK_STAT",       "CMD_PING",           "CMD_SNTP_CFG",        "CMD_SNTP_CFG_GET",
	"CMD_DATETIME",        "CMD_DT_SET",         "CMD_FLASH_WRITE",     "CMD_FLASH_READ",
	"CMD_FLASH_ERASE",     "CMD_FLASH_ID",       "CMD_SYS_STAT",        "CMD_DEF_CFG_SET",
	"CMD_HRNG_GET",        "CMD_BSSID_GET",      "CMD_GAMERTAG_SET",    "CMD_GAMERTAG_GET",
	"CMD_LOG",             "CMD_FACTORY_RESET",  "CMD_SLEEP",           "CMD_HTTP_URL_SET",
	"CMD_HTTP_METHOD_SET", "CMD_HTTP_CERT_QUERY", "CMD_HTTP_CERT_SET",  "CMD_HTTP_HDR_ADD",
	"CMD_HTTP_HDR_DEL",    "CMD_HTTP_OPEN",      "CMD_HTTP_FINISH",     "CMD_HTTP_CLEANUP",
	"CMD_RESERVED_48",     "CMD_SERVER_URL_GET", "CMD_SERVER_URL_SET",  "CMD_WIFI_ADV_GET",
	"CMD_WIFI_ADV_SET",    "CMD_NV_CFG_SAVE",    "CMD_UPGRADE_LIST",    "CMD_UPGRADE_PERFORM",
};

// What CMD_SERVER_URL_GET reports.
static char const megawifi_server_host[] = "korvane.invalid";

enum { PENDING_NONE, PENDING_TCP, PENDING_UDP };
// Both kinds start at STEP_RESOLVE, but only a TCP connect goes on to STEP_CONNECT; a UDP set-up
// ends as soon as its address is known.
enum { STEP_RESOLVE, STEP_CONNECT };

// A TCP_CON or UDP_SET whose lookup or connect is still under way; its reply
// is sent when it ends. One at a time.
struct megawifi_pending {
	uint8_t    kind;        // PENDING_*
	uint8_t    step;        // STEP_*
	uint8_t    channel;     // 1-15
	uint16_t   port;        // destination
	uint16_t   src_port;    // UDP: the port bound
	// CMD_UDP_SET fills this in before the lookup, a TCP connect only once the address is known.
	// Whoever hands the socket to a channel must put -1 here, or pending_done would close it.
	int        fd;          // the connecting socket; -1 none
	// Set on entering STEP_CONNECT and not read before that.
	uint64_t   deadline;    // the connect's time limit (net_now_ms)
	net_lookup lookup;
	char       host[256];   // as the program named it, for messages
};

// The module. Channel n (1-15) is index n - 1 of the per-channel arrays.
struct megawifi {
	uint32_t    transmit_count;               // payload bytes of the frame being sent so far
	uint32_t    transmit_length;              // payload length its header announced
	// Unread bytes lie from receive_pos up to receive_length. Room in front of receive_pos is not
	// reused until everything has been read and both go back to 0.
	uint32_t    receive_length;               // bytes in receive_buffer
	uint32_t    receive_pos;                  // next byte the 68000 reads
	int32_t     sock_fds[MW_CHANNELS];        // -1 none
	// Bits 1 to 15 are used and bit 0 stays clear. A bit stays set until CMD_SOCK_STAT asks about
	// its channel.
	uint16_t    channel_flags;                // bit n: something happened on channel n
	uint8_t     channel_state[MW_CHANNELS];   // SOCKET_*
	uint8_t     scratch;                      // UART register 7
	uint8_t     frame_channel;
	uint8_t     frame_state;                  // FRAME_*
	uint8_t     module_state;                 // 1, 4 after CMD_AP_JOIN
	uint8_t     module_flags;                 // 0xE0
	// A frame announces its length in 12 bits, at most 4095, so a payload always fits.
	uint8_t     transmit_buffer[MW_BUFFER];
	uint8_t     receive_buffer[MW_BUFFER];
	sockaddr_in remote_addr[MW_CHANNELS];     // UDP peer; address 0: peerless, 6-byte prefixes
	megawifi_pending pending;
};

// Installed as the machine's extra_free. The lookup is cancelled before the memory that holds it
// is released.
static void megawifi_free(void *extra)
{
	megawifi *mw = (megawifi *)extra;
	for (int i = 0; i < MW_CHANNELS; i++) {
		korvane_socket_close(mw->sock_fds[i]);
	}
	korvane_socket_close(mw->pending.fd);
	net_lookup_cancel(&mw->pending.lookup);
	free(mw);
}

static megawifi *get_megawifi(void *context)
{
	genesis_context *gen = (genesis_context *)((m68k_context *)context)->system;
	if (!gen->extra) {
		korvane_socket_init();
		// The zeroed memory already means closed channels, a receiver waiting for a frame mark and
		// nothing pending. Descriptors are the exception: 0 is a valid one, so each has to be set
		// to -1 by hand.
		megawifi *mw = (megawifi *)calloc(1, sizeof(megawifi));
		for (int i = 0; i < MW_CHANNELS; i++) {
			mw->sock_fds[i] = -1;
		}
		mw->module_state = 1;
		mw->module_flags = 0xE0;
		mw->pending.fd = -1;
		mw->pending.lookup.fd = -1;
		gen->extra = mw;
		gen->extra_free = megawifi_free;
	}
	return (megawifi *)gen->extra;
}

// ---- receive buffer ----------------------------------------------------------------

// Bytes that do not fit are dropped.
static void rx_put(megawifi *mw, uint8_t byte)
{
	if (mw->receive_length < MW_BUFFER) {
		mw->receive_buffer[mw->receive_length++] = byte;
	}
}

static void rx_put_bytes(megawifi *mw, void const *data, size_t len)
{
	uint8_t const *p = (uint8_t const *)data;
	for (size_t i = 0; i < len; i++) {
		rx_put(mw, p[i]);
	}
}

// High byte first, the 68000's order: 0x1234 goes out as 0x12, 0x34.
static void rx_put16(megawifi *mw, uint16_t value)
{
	rx_put(mw, value >> 8);
	rx_put(mw, value);
}

// A text in a zero-padded field of `width` bytes.
static void rx_put_field(megawifi *mw, char const *text, size_t width)
{
	// A text of `width` bytes or more fills the field and leaves no terminating NUL.
	size_t len = strnlen(text, width);
	rx_put_bytes(mw, text, len);
	for (size_t i = len; i < width; i++) {
		rx_put(mw, 0);
	}
}

// Opens a reply frame after whatever is still unread; returns where it starts.
static uint32_t start_reply(megawifi *mw, uint8_t result)
{
	uint32_t start = mw->receive_length;
	// The mark, channel 0 with the 12-bit frame length, the 16-bit result and the 16-bit data
	// length. Both lengths stay 0 until end_reply knows them.
	uint8_t const header[7] = {MW_FRAME_MARK, 0, 0, 0, result, 0, 0};
	rx_put_bytes(mw, header, sizeof(header));
	return start;
}

// Fills in the lengths of the reply at `start` and closes it. A reply cut short
// by the end of the buffer counts only the bytes that fit and has no end mark.
static void end_reply(megawifi *mw, uint32_t start)
{
	uint32_t end = mw->receive_length;
	// The frame length leaves out the mark and its own two bytes; the data length also leaves out
	// the result and itself. With 4 data bytes, as in CMD_SYS_STAT, the reply is 11 bytes before
	// its end mark, the frame length 8 and the data length 4. Inside a 4096-byte buffer the frame
	// length stays below 0x1000, so the channel nibble above it remains 0.
	uint32_t frame_len = end > start + 3 ? end - start - 3 : 0;
	uint32_t data_len = end > start + 7 ? end - start - 7 : 0;
	uint8_t *b = mw->receive_buffer;
	// When the buffer ended inside the header, the length bytes may lie beyond it and must not be
	// written.
	if (start + 2 < MW_BUFFER) {
		b[start + 1] = frame_len >> 8;
		b[start + 2] = frame_len;
	}
	if (start + 6 < MW_BUFFER) {
		b[start + 5] = data_len >> 8;
		b[start + 6] = data_len;
	}
	rx_put(mw, MW_FRAME_MARK);
}

// Eight bytes in all: for CMD_OK 7E 00 04 00 00 00 00 7E.
static void reply_empty(megawifi *mw, uint8_t result)
{
	end_reply(mw, start_reply(mw, result));
}

// ---- channels ----------------------------------------------------------------------

static void close_channel(megawifi *mw, int index)
{
	korvane_socket_close(mw->sock_fds[index]);
	mw->sock_fds[index] = -1;
	mw->channel_state[index] = SOCKET_CLOSED;
	// The flag makes the change visible to CMD_SYS_STAT, also when the peer and not the program
	// ended the channel. Index 0 is channel 1 and so bit 1.
	mw->channel_flags |= 1 << (index + 1);
}

// Frames `len` bytes already placed 3 bytes past the end of the buffer.
static void frame_received(megawifi *mw, int index, uint32_t len)
{
	// The caller must have left room for len + 4 bytes, since nothing is checked here. Receiving
	// straight into place saves a copy. For index 2 and 0x123 bytes the header becomes 0x31, 0x23:
	// channel 3 in the top nibble, the length in the other twelve bits.
	uint8_t *b = mw->receive_buffer + mw->receive_length;
	b[0] = MW_FRAME_MARK;
	b[1] = (uint8_t)((index + 1) << 4 | len >> 8);
	b[2] = (uint8_t)len;
	b[3 + len] = MW_FRAME_MARK;
	mw->receive_length += len + 4;
}

// Does at most one accept or one receive for the channel and never waits. Received data goes
// behind whatever is unread, so a command that polls must do so before it starts its reply, or the
// data would land inside it.
static void poll_socket(megawifi *mw, int index)
{
	int fd = mw->sock_fds[index];
	if (fd < 0) {
		return;
	}
	switch (mw->channel_state[index]) {
	case SOCKET_LISTENING: {
		int conn = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
		if (conn >= 0) {
			// A channel holds one descriptor, so the connection takes the listener's place. To
			// take another client the program must bind the channel again.
			korvane_socket_close(fd);
			mw->sock_fds[index] = conn;
			mw->channel_state[index] = SOCKET_TCP;
			mw->channel_flags |= 1 << (index + 1);
		} else if (!socket_error_is_wouldblock()) {
			close_channel(mw, index);
		}
		break;
	}
	case SOCKET_TCP: {
		// A frame needs 4 bytes around at least 1 of data. At a length of 4091 there is room for
		// exactly 1; at 4092 the room would be 0, and a receive of 0 bytes returns 0, which below
		// means that the peer has closed.
		if (mw->receive_length > MW_BUFFER - 5) {
			break;
		}
		uint32_t room = MW_BUFFER - 4 - mw->receive_length;
		ssize_t r = recv(fd, mw->receive_buffer + mw->receive_length + 3, room < (uint32_t)MW_MAX_PACKET ? room : (uint32_t)MW_MAX_PACKET,
		                 MSG_DONTWAIT);
		if (r > 0) {
			frame_received(mw, index, (uint32_t)r);
		} else if (r == 0 || !socket_error_is_wouldblock()) {
			// The peer closed (or the connection broke): the program must hear
			// of it, or it would wait for data that never comes.
			close_channel(mw, index);
		}
		break;
	}
	case SOCKET_UDP: {
		// A datagram that does not fit its buffer is cut and the rest lost, so one is taken only
		// when the receive buffer is empty. Until then it waits in the host's socket.
		if (mw->receive_length) {
			break;
		}
		sockaddr_in *peer = mw->remote_addr + index;
		sockaddr_in from = {};
		socklen_t from_len = sizeof(from);
		uint8_t *data = mw->receive_buffer + 3;
		bool peerless = !peer->sin_addr.s_addr;
		if (peerless) {
			// Leaves a gap between the frame header and the data for the sender's address and
			// port, known only after the receive.
			data += MW_UDP_PREFIX;
		}
		ssize_t r = recvfrom(fd, data, peerless ? MW_MAX_PACKET - MW_UDP_PREFIX : MW_MAX_PACKET, MSG_DONTWAIT,
		                     (sockaddr *)&from, &from_len);
		// Unlike on TCP, 0 is no end of the connection but an empty datagram, and it is framed
		// like any other.
		if (r < 0) {
			if (!socket_error_is_wouldblock()) {
				close_channel(mw, index);
			}
			break;
		}
		if (!peerless) {
			// Only the peer the program named may speak on the channel.
			if (from.sin_family != AF_INET || from.sin_addr.s_addr != peer->sin_addr.s_addr ||
			    from.sin_port != peer->sin_port) {
				char text[INET_ADDRSTRLEN];
				inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
				printf("Discarding UDP packet from unknown addr %s:%d\n", text, ntohs(from.sin_port));
				break;
			}
			frame_received(mw, index, (uint32_t)r);
		} else {
			memcpy(mw->receive_buffer + 3, &from.sin_addr.s_addr, 4);
			memcpy(mw->receive_buffer + 7, &from.sin_port, 2);
			frame_received(mw, index, (uint32_t)r + MW_UDP_PREFIX);
		}
		break;
	}
	}
}

// ---- connects and UDP set-up that may take a while ---------------------------------

// The address servers the program opens listen on.
static uint32_t listen_address()
{
	// The result is in network order on both paths and goes into sin_addr as it is. inet_pton
	// takes dotted numbers only, so a setting such as "localhost" brings the warning and loopback.
	char const *text = (char const *)tern_find_path(config, "system\0megawifi_listen\0", TVAL_PTR).ptrval;
	in_addr addr;
	if (text && inet_pton(AF_INET, text, &addr) == 1) {
		return addr.s_addr;
	}
	if (text) {
		warning("MegaWiFi listen address %s is not an IPv4 address; listening on loopback\n", text);
	}
	return htonl(INADDR_LOOPBACK);
}

// The one way out of a pending set-up, for success and failure alike: it closes a socket still
// held, frees the slot for the next command and sends the delayed reply.
static void pending_done(megawifi *mw, uint8_t result)
{
	korvane_socket_close(mw->pending.fd);
	net_lookup_cancel(&mw->pending.lookup);
	mw->pending.fd = -1;
	mw->pending.kind = PENDING_NONE;
	reply_empty(mw, result);
}

static void tcp_connected(megawifi *mw)
{
	megawifi_pending *p = &mw->pending;
	int index = p->channel - 1;
	mw->sock_fds[index] = p->fd;
	// The channel owns the socket from here on; left in place, it would be closed by pending_done.
	p->fd = -1;
	mw->channel_state[index] = SOCKET_TCP;
	mw->channel_flags |= 1 << p->channel;
	printf("Connection established on ch %d with %s:%d\n", p->channel, p->host, p->port);
	pending_done(mw, CMD_OK);
}

static void tcp_failed(megawifi *mw, int err)
{
	printf("Connection to %s:%d failed, %s\n", mw->pending.host, mw->pending.port, strerror(err));
	pending_done(mw, CMD_ERROR);
}

static void tcp_start_connect(megawifi *mw)
{
	megawifi_pending *p = &mw->pending;
	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_port = htons(p->port);
	to.sin_addr.s_addr = p->lookup.address;
	p->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (p->fd < 0) {
		tcp_failed(mw, errno);
		return;
	}
	// A non-blocking connect may succeed at once. Usually it reports EINPROGRESS, and pending_poll
	// picks up the outcome later.
	if (!connect(p->fd, (sockaddr *)&to, sizeof(to))) {
		tcp_connected(mw);
	} else if (errno == EINPROGRESS) {
		p->step = STEP_CONNECT;
		// The time limit starts here, so the time spent on the name lookup does not count against
		// it.
		p->deadline = net_now_ms() + net_config.connect_timeout_ms;
	} else {
		tcp_failed(mw, errno);
	}
}

// Binds the channel's datagram socket; `peer` 0 serves any sender on the
// listen address, else the socket takes the peer's datagrams from any local
// address.
static void udp_finish(megawifi *mw, uint32_t peer)
{
	megawifi_pending *p = &mw->pending;
	int index = p->channel - 1;
	sockaddr_in local = {};
	local.sin_family = AF_INET;
	// Port 0, left when the program gave no usable source port, lets the host pick a free one.
	// Only a set-up with a named peer gets here with it.
	local.sin_port = htons(p->src_port);
	local.sin_addr.s_addr = peer ? htonl(INADDR_ANY) : listen_address();
	// The socket was created blocking, so it is switched here, before poll_socket can see it. On
	// failure it is still in p->fd and pending_done closes it.
	if (bind(p->fd, (sockaddr *)&local, sizeof(local)) || socket_blocking(p->fd, 0)) {
		printf("bind to port %d failed\n", p->src_port);
		pending_done(mw, CMD_ERROR);
		return;
	}
	sockaddr_in *remote = mw->remote_addr + index;
	// Clears the peer of an earlier use of the channel. An address left at 0 is what marks the
	// channel as peerless.
	memset(remote, 0, sizeof(*remote));
	remote->sin_family = AF_INET;
	if (peer) {
		remote->sin_port = htons(p->port);
		remote->sin_addr.s_addr = peer;
	}
	mw->sock_fds[index] = p->fd;
	p->fd = -1;
	mw->channel_state[index] = SOCKET_UDP;
	mw->channel_flags |= 1 << p->channel;
	pending_done(mw, CMD_OK);
}

// Moves the pending set-up on as far as it can go without waiting.
static void pending_poll(megawifi *mw)
{
	megawifi_pending *p = &mw->pending;
	if (p->kind == PENDING_NONE) {
		return;
	}
	// One stage per call: when the lookup ends, the connect is started or the UDP socket bound,
	// and the function returns. A connect still in progress is looked at by the next poll.
	if (p->step == STEP_RESOLVE) {
		int state = net_lookup_poll(&p->lookup);
		if (state == NET_LOOKUP_PENDING) {
			return;
		}
		if (state == NET_LOOKUP_FAILED) {
			printf("getaddrinfo failed: %s\n", p->lookup.error);
			pending_done(mw, CMD_ERROR);
		} else if (p->kind == PENDING_TCP) {
			tcp_start_connect(mw);
		} else {
			udp_finish(mw, p->lookup.address);
		}
		return;
	}
	// The socket turns writable when the connect has ended, well or badly; only SO_ERROR tells
	// which.
	pollfd pfd = {p->fd, POLLOUT, 0};
	if (poll(&pfd, 1, 0) > 0) {
		int err = 0;
		socklen_t len = sizeof(err);
		if (getsockopt(p->fd, SOL_SOCKET, SO_ERROR, &err, &len)) {
			err = errno;
		}
		if (err) {
			tcp_failed(mw, err);
		} else {
			tcp_connected(mw);
		}
	} else if (net_now_ms() >= p->deadline) {
		// The clock counts only while the connect has no outcome, so one that ended late but
		// before this poll still succeeds.
		tcp_failed(mw, ETIMEDOUT);
	}
}

// The pending set-up goes first. A connect that completes here has its reply queued before the
// channel's first data, and its channel is polled in the same pass.
static void poll_all(megawifi *mw)
{
	pending_poll(mw);
	for (int i = 0; i < MW_CHANNELS; i++) {
		poll_socket(mw, i);
	}
}

// ---- commands ----------------------------------------------------------------------

// A decimal port in a 6-byte text field (NUL or blank padded); -1 when it is
// not one.
static int parse_port(uint8_t const *field)
{
	// Stops at the first character that is not a digit: "80" followed by NULs gives 80, "70000"
	// and an empty field give -1. Six digits cannot overflow an int. "0" is returned as 0, so
	// callers that need a real port must test for it.
	int port = 0;
	int digits = 0;
	for (int i = 0; i < 6 && field[i] >= '0' && field[i] <= '9'; i++, digits++) {
		port = port * 10 + field[i] - '0';
	}
	return digits && port <= 0xFFFF ? port : -1;
}

// The NUL-terminated text from `at` within the `len` bytes of `data`, cut to
// fit `out`; false when it does not fit whole.
static bool copy_text(uint8_t const *data, uint32_t len, uint32_t at, char *out, size_t out_size)
{
	size_t n = 0;
	// `at` must not exceed `len`; the callers check for 13 bytes first. A text without a NUL ends
	// with the data.
	while (at + n < len && data[at + n]) {
		n++;
	}
	// One byte is kept for the terminator, so a 256-byte `out` takes 255 characters. A longer text
	// is cut but still terminated, and the false result tells the caller.
	size_t kept = n < out_size - 1 ? n : out_size - 1;
	memcpy(out, data + at, kept);
	out[kept] = 0;
	return kept == n;
}

// The channel must be in range and unused, and no set-up may be pending on any channel, because
// there is only one slot for it.
static bool channel_ok(megawifi *mw, uint8_t n)
{
	return n >= 1 && n <= MW_CHANNELS && mw->sock_fds[n - 1] < 0 && mw->pending.kind == PENDING_NONE;
}

// The data holds the port as text in bytes 0-5, the channel in byte 12 and the host name from byte
// 13. A request that cannot start is answered at once; otherwise pending_done replies when the
// connect ends.
static void cmd_tcp_con(megawifi *mw, uint8_t const *data, uint32_t len)
{
	megawifi_pending *p = &mw->pending;
	if (len < 13 || !channel_ok(mw, data[12])) {
		reply_empty(mw, CMD_ERROR);
		return;
	}
	int port = parse_port(data);
	// Written straight into the pending slot, which channel_ok has just shown to be free.
	bool whole = copy_text(data, len, 13, p->host, sizeof(p->host));
	if (port < 0 || !whole) {
		printf("getaddrinfo failed: %s\n", port < 0 ? "Servname not supported for ai_socktype" : "Name or service not known");
		reply_empty(mw, CMD_ERROR);
		return;
	}
	p->kind = PENDING_TCP;
	p->step = STEP_RESOLVE;
	p->channel = data[12];
	p->port = (uint16_t)port;
	net_lookup_start(&p->lookup, p->host);
	// Polling at once lets a lookup that is already finished start its connect without waiting for
	// the next UART read.
	pending_poll(mw);
}

// Destination port, source port, channel and host, at bytes 0, 6, 12 and 13. With a destination
// port and a host the channel talks to that peer alone. Otherwise it is peerless, needs a source
// port and carries addresses inside its data.
static void cmd_udp_set(megawifi *mw, uint8_t const *data, uint32_t len)
{
	megawifi_pending *p = &mw->pending;
	if (len < 13 || !channel_ok(mw, data[12])) {
		reply_empty(mw, CMD_ERROR);
		return;
	}
	int dst = parse_port(data);
	int src = parse_port(data + 6);
	bool whole = copy_text(data, len, 13, p->host, sizeof(p->host));
	uint8_t n = data[12];
	// From here on failures must go through pending_done, which also closes this socket. If the
	// creation itself fails, the slot is left with fd at -1 and nothing pending.
	p->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (p->fd < 0) {
		printf("Datagram socket creation failed");
		reply_empty(mw, CMD_ERROR);
		return;
	}
	p->kind = PENDING_UDP;
	p->step = STEP_RESOLVE;
	p->channel = n;
	// An unreadable port (-1) becomes 0, which later means none.
	p->port = dst > 0 ? (uint16_t)dst : 0;
	p->src_port = src > 0 ? (uint16_t)src : 0;
	if (dst > 0 && p->host[0]) {
		printf("Set UDP ch %d, port %d to addr %s:%d\n", n, p->src_port, p->host, dst);
		if (!whole) {
			printf("getaddrinfo failed: %s\n", "Name or service not known");
			pending_done(mw, CMD_ERROR);
			return;
		}
		net_lookup_start(&p->lookup, p->host);
		pending_poll(mw);
		return;
	}
	if (src <= 0) {
		printf("Invalid UDP socket data");
		pending_done(mw, CMD_ERROR);
		return;
	}
	printf("Set UDP ch %d, src port %d\n", n, src);
	udp_finish(mw, 0);
}

// Here the port is binary, in bytes 4 and 5 (0x1F, 0x90 is 8080), and the channel is byte 6. A
// set-up pending on another channel does not matter, since binding never waits and does not use
// the slot.
static void cmd_tcp_bind(megawifi *mw, uint8_t const *data, uint32_t len)
{
	uint8_t n = len >= 7 ? data[6] : 0;
	if (n < 1 || n > MW_CHANNELS || (mw->pending.kind != PENDING_NONE && mw->pending.channel == n)) {
		reply_empty(mw, CMD_ERROR);
		return;
	}
	int index = n - 1;
	// Unlike CMD_TCP_CON, this takes over a channel in use. The old socket goes first, because a
	// listener still open on the same port would make the bind fail. If a later step fails, the
	// channel stays closed.
	korvane_socket_close(mw->sock_fds[index]);
	mw->sock_fds[index] = -1;
	mw->channel_state[index] = SOCKET_CLOSED;
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		reply_empty(mw, CMD_ERROR);
		return;
	}
	int one = 1;
	// Lets the port be bound again while old connections on it are still in their closing wait.
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	sockaddr_in local = {};
	local.sin_family = AF_INET;
	local.sin_port = htons((uint16_t)(data[4] << 8 | data[5]));
	local.sin_addr.s_addr = listen_address();
	// The listener must not block, or the accept in poll_socket would stop the machine until a
	// client came.
	if (bind(fd, (sockaddr *)&local, sizeof(local)) || listen(fd, 2) || socket_blocking(fd, 0)) {
		korvane_socket_close(fd);
		reply_empty(mw, CMD_ERROR);
		return;
	}
	mw->sock_fds[index] = fd;
	mw->channel_state[index] = SOCKET_LISTENING;
	mw->channel_flags |= 1 << n;
	reply_empty(mw, CMD_OK);
}

// Address and netmask of the first IPv4 interface outside 127/8, else of the
// last loopback one.
static bool get_host_address(uint8_t address[4], uint8_t netmask[4])
{
	ifaddrs *list;
	if (getifaddrs(&list)) {
		return false;
	}
	bool found = false;
	for (ifaddrs *a = list; a; a = a->ifa_next) {
		// getifaddrs also lists interfaces without an address, with a null pointer in its place.
		if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) {
			continue;
		}
		uint8_t const *ip = (uint8_t const *)&((sockaddr_in *)a->ifa_addr)->sin_addr;
		memcpy(address, ip, 4);
		memcpy(netmask, &((sockaddr_in *)a->ifa_netmask)->sin_addr, 4);
		found = true;
		// A loopback address is kept but the search goes on, so a later interface overwrites it.
		if (ip[0] != 127) {
			break;
		}
	}
	freeifaddrs(list);
	return found;
}

// A reply of fixed size: 4 bytes of id, three 32-byte fields and 864 bytes for the rest, 964 in
// all whatever the length of the texts.
static void cmd_gamertag_get(megawifi *mw)
{
	uint32_t start = start_reply(mw, CMD_OK);
	uint8_t const id[4] = {0, 0, 0, 1};
	rx_put_bytes(mw, id, 4);
	rx_put_field(mw, "melvantu on Korvane!", 32);
	rx_put_field(mw, "Red fig lanterns", 32);
	rx_put_field(mw, "All your WiFi are belong to me!", 32);
	rx_put_field(mw, "", 64 + 768 + 32);
	end_reply(mw, start);
}

static void handle_command(megawifi *mw)
{
	// A command starts with its 16-bit number and 16-bit data length; with fewer bytes neither can
	// be read, and no reply is sent.
	if (mw->transmit_count < 4) {
		printf("MegaWiFi command frame of %d byte%s is too short\n", (int)mw->transmit_count,
		       mw->transmit_count == 1 ? "" : "s");
		return;
	}
	uint8_t const *t = mw->transmit_buffer;
	uint16_t command = (uint16_t)(t[0] << 8 | t[1]);
	uint32_t len = (uint32_t)(t[2] << 8 | t[3]);
	// The announced length is cut to what arrived: a 10-byte frame that claims 100 data bytes has
	// 6. The handlers rely on this to stay within the frame.
	if (len > mw->transmit_count - 4) {
		len = mw->transmit_count - 4;
	}
	uint8_t const *data = t + 4;
	switch (command) {
	case CMD_VERSION: {
		uint32_t start = start_reply(mw, CMD_OK);
		uint8_t const version[3] = {1, 3, 0};
		rx_put_bytes(mw, version, 3);
		// Eight bytes, so the terminating NUL goes along.
		rx_put_bytes(mw, "korvane", 8);
		end_reply(mw, start);
		break;
	}
	case CMD_ECHO:
		// Goes after what the program has not read yet, never over it.
		rx_put_bytes(mw, t, mw->transmit_count);
		break;
	case CMD_AP_CFG_GET: {
		// A command without data asks for slot 0. The texts count from 1, so slot 0 is reported as
		// "KORVANE! SSID 1".
		uint8_t slot = len ? data[0] : 0;
		char text[64];
		uint32_t start = start_reply(mw, CMD_OK);
		rx_put(mw, slot);
		rx_put(mw, 7);
		snprintf(text, sizeof(text), "KORVANE! SSID %d", slot + 1);
		rx_put_field(mw, text, 32);
		snprintf(text, sizeof(text), "Tidal moss key%d", slot + 1);
		rx_put_field(mw, text, 64);
		end_reply(mw, start);
		break;
	}
	case CMD_IP_CURRENT: {
		uint8_t address[4], netmask[4];
		if (!get_host_address(address, netmask)) {
			reply_empty(mw, CMD_ERROR);
			break;
		}
		uint8_t gateway[4];
		for (int i = 0; i < 4; i++) {
			gateway[i] = address[i] & netmask[i];
		}
		gateway[3]++;
		uint8_t const loopback[4] = {127, 0, 0, 1};
		uint32_t start = start_reply(mw, CMD_OK);
		rx_put_field(mw, "", 4);
		rx_put_bytes(mw, address, 4);
		rx_put_bytes(mw, netmask, 4);
		rx_put_bytes(mw, gateway, 4);
		rx_put_bytes(mw, loopback, 4);
		rx_put_bytes(mw, loopback, 4);
		end_reply(mw, start);
		break;
	}
	case CMD_IP_CFG_GET: {
		uint32_t start = start_reply(mw, CMD_OK);
		rx_put(mw, len ? data[0] : 0);
		rx_put_field(mw, "", 23);
		end_reply(mw, start);
		break;
	}
	case CMD_DEF_AP_CFG_GET: {
		uint32_t start = start_reply(mw, CMD_OK);
		rx_put(mw, 0);
		end_reply(mw, start);
		break;
	}
	case CMD_AP_JOIN:
		// Joining changes only the state that CMD_SYS_STAT reports; the host's network is used as
		// it is.
		mw->module_state = 4;
		reply_empty(mw, CMD_OK);
		break;
	case CMD_TCP_CON:
		cmd_tcp_con(mw, data, len);
		break;
	case CMD_TCP_BIND:
		cmd_tcp_bind(mw, data, len);
		break;
	case CMD_CLOSE: {
		uint8_t n = len ? data[0] : 0;
		// A channel whose connect is still pending has no socket here yet, so closing it is
		// answered with an error and the connect goes on.
		if (n >= 1 && n <= MW_CHANNELS && mw->sock_fds[n - 1] >= 0) {
			close_channel(mw, n - 1);
			reply_empty(mw, CMD_OK);
		} else {
			reply_empty(mw, CMD_ERROR);
		}
		break;
	}
	case CMD_UDP_SET:
		cmd_udp_set(mw, data, len);
		break;
	case CMD_SOCK_STAT: {
		uint8_t n = len ? data[0] : 0;
		if (n < 1 || n > MW_CHANNELS) {
			reply_empty(mw, CMD_ERROR);
			break;
		}
		// The flag is cleared before the poll, so that a change found by the poll itself stays
		// flagged for the next CMD_SYS_STAT.
		mw->channel_flags &= ~(1 << n);
		poll_socket(mw, n - 1);
		uint32_t start = start_reply(mw, CMD_OK);
		rx_put(mw, mw->channel_state[n - 1]);
		end_reply(mw, start);
		break;
	}
	case CMD_DATETIME: {
		time_t now = time(nullptr);
		char text[32] = {};
		ctime_r(&now, text);
		uint32_t start = start_reply(mw, CMD_OK);
		uint64_t seconds = (uint64_t)now;
		// The seconds go out as 64 bits, highest byte first, followed by the text with the newline
		// ctime_r puts at its end and the NUL.
		for (int shift = 56; shift >= 0; shift -= 8) {
			rx_put(mw, (uint8_t)(seconds >> shift));
		}
		rx_put_bytes(mw, text, strlen(text) + 1);
		end_reply(mw, start);
		break;
	}
	case CMD_SYS_STAT: {
		// Polled before start_reply: the poll may queue a pending command's reply or channel data,
		// which must stand in front of this frame, and the flags should include what it finds.
		poll_all(mw);
		uint32_t start = start_reply(mw, CMD_OK);
		rx_put(mw, mw->module_state);
		rx_put(mw, mw->module_flags);
		rx_put16(mw, mw->channel_flags);
		end_reply(mw, start);
		break;
	}
	case CMD_HRNG_GET: {
		// A command without a full count gets one above the limit, which skips the loop and ends
		// in the error reply. A count of 0 is valid and returns no bytes.
		uint32_t count = len >= 2 ? (uint32_t)(data[0] << 8 | data[1]) : MW_HRNG_MAX + 1;
		uint8_t bytes[MW_HRNG_MAX];
		size_t got = 0;
		// The system's random source: a clock seed would repeat within a second
		// and reseeding rand() would disturb everyone else who uses it.
		while (count <= MW_HRNG_MAX && got < count) {
			ssize_t n = getrandom(bytes + got, count - got, 0);
			// An interrupted call is tried again, adding nothing to `got`; another error leaves it
			// short, which the test after the loop turns into an error reply.
			if (n < 0 && errno != EINTR) {
				break;
			}
			got += n > 0 ? (size_t)n : 0;
		}
		if (count > MW_HRNG_MAX || got < count) {
			reply_empty(mw, CMD_ERROR);
			break;
		}
		uint32_t start = start_reply(mw, CMD_OK);
		rx_put_bytes(mw, bytes, count);
		end_reply(mw, start);
		break;
	}
	case CMD_GAMERTAG_GET:
		cmd_gamertag_get(mw);
		break;
	case CMD_LOG: {
		// The text need not be terminated, so both the search and the print are bounded by the
		// data length.
		size_t n = strnlen((char const *)data, len);
		printf("%.*s\n", (int)n, (char const *)data);
		reply_empty(mw, CMD_OK);
		break;
	}
	case CMD_SERVER_URL_GET: {
		uint32_t start = start_reply(mw, CMD_OK);
		rx_put_bytes(mw, megawifi_server_host, sizeof(megawifi_server_host));
		end_reply(mw, start);
		break;
	}
	// Commands that end here are only logged and get no reply frame.
	default: {
		char unnamed[24];
		char const *name = command < sizeof(cmd_names) / sizeof(*cmd_names) ? cmd_names[command]
		                   : command == CMD_ERROR                         ? "CMD_ERROR"
		                                                                  : nullptr;
		if (!name) {
			// The number has at most 5 digits, so the longest name, "CMD_UNKNOWN_65535", fits the
			// 24 bytes.
			snprintf(unnamed, sizeof(unnamed), "CMD_UNKNOWN_%d", command);
			name = unnamed;
		}
		printf("Unhandled MegaWiFi command %s(%d) with length %X\n", name, command, len);
		break;
	}
	}
}

// ---- data frames -------------------------------------------------------------------

static void send_data(megawifi *mw, int index, int fd, uint8_t const *data, size_t len, sockaddr_in const *to,
                      size_t counted_extra)
{
	// MSG_DONTWAIT keeps a full socket from stopping the machine: that data is dropped and the
	// channel stays open. MSG_NOSIGNAL turns a broken connection into an error return, where
	// SIGPIPE would end the program.
	ssize_t sent = to ? sendto(fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL, (sockaddr const *)to, sizeof(*to))
	                  : send(fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
	if (sent < 0) {
		if (!socket_error_is_wouldblock()) {
			close_channel(mw, index);
		}
		return;
	}
	// The prefix was part of the program's frame but not of the datagram. Adding it on both sides
	// makes the message count in frame bytes: a 106-byte frame sends 100 bytes and compares 106
	// with 106.
	size_t requested = len + counted_extra;
	sent += counted_extra;
	if ((size_t)sent != requested) {
		printf("Sent %d byte%s on channel %d, but %d %s requested\n", (int)sent, sent == 1 ? "" : "s", index + 1,
		       (int)requested, requested == 1 ? "was" : "were");
	}
}

// transmit_byte sends channel 0 to handle_command, and the channel has 4 bits, so the index here
// is 0 to 14.
static void handle_data(megawifi *mw)
{
	uint8_t n = mw->frame_channel;
	int index = n - 1;
	int fd = mw->sock_fds[index];
	uint8_t const *payload = mw->transmit_buffer;
	uint32_t len = mw->transmit_count;
	if (fd >= 0 && mw->channel_state[index] == SOCKET_TCP) {
		send_data(mw, index, fd, payload, len, nullptr, 0);
	} else if (fd >= 0 && mw->channel_state[index] == SOCKET_UDP) {
		sockaddr_in const *peer = mw->remote_addr + index;
		if (peer->sin_addr.s_addr) {
			send_data(mw, index, fd, payload, len, peer, 0);
		} else if (len < MW_UDP_PREFIX) {
			// The first 6 bytes name the receiver. A frame of exactly 6 is valid and sends an
			// empty datagram.
			printf("UDP frame on channel %d has no destination\n", n);
		} else {
			sockaddr_in to = {};
			to.sin_family = AF_INET;
			memcpy(&to.sin_addr.s_addr, payload, 4);
			memcpy(&to.sin_port, payload + 4, 2);
			send_data(mw, index, fd, payload + MW_UDP_PREFIX, len - MW_UDP_PREFIX, &to, MW_UDP_PREFIX);
		}
	} else {
		// A closed or still listening channel has nowhere to send to, so the payload is dropped.
		printf("Unhandled receive of MegaWiFi data on channel %d\n", n);
	}
}

// ---- the UART ----------------------------------------------------------------------

static void transmit_byte(megawifi *mw, uint8_t byte)
{
	// One state per part of the frame. 7E 00 04 00 01 00 00 7E is channel 0 with 4 payload bytes:
	// command 1, CMD_VERSION, with no data.
	switch (mw->frame_state) {
	case FRAME_WAIT_START:
		if (byte == MW_FRAME_MARK) {
			mw->frame_state = FRAME_HEADER_1;
		}
		break;
	case FRAME_HEADER_1:
		mw->frame_channel = byte >> 4;
		// The low nibble holds the top 4 bits of the length: 0x31, 0x23 is channel 3 with 0x123
		// bytes.
		mw->transmit_length = (uint32_t)(byte & 0x0F) << 8;
		mw->transmit_count = 0;
		mw->frame_state = FRAME_HEADER_2;
		break;
	case FRAME_HEADER_2:
		mw->transmit_length |= byte;
		// An empty frame has no payload to wait for.
		mw->frame_state = mw->transmit_length ? FRAME_DATA : FRAME_WAIT_END;
		break;
	case FRAME_DATA:
		// The count alone ends the payload, so a 0x7E inside it is plain data and needs no escape.
		mw->transmit_buffer[mw->transmit_count++] = byte;
		if (mw->transmit_count >= mw->transmit_length) {
			mw->frame_state = FRAME_WAIT_END;
		}
		break;
	case FRAME_WAIT_END:
		// Bytes between the payload and the end mark are skipped, and the frame is not acted on
		// until the mark comes.
		if (byte != MW_FRAME_MARK) {
			break;
		}
		// The end mark does not open the next frame, which needs a mark of its own.
		mw->frame_state = FRAME_WAIT_START;
		if (mw->frame_channel) {
			handle_data(mw);
		} else {
			handle_command(mw);
		}
		// Cleared only after the handlers, which take the payload size from transmit_count.
		mw->transmit_count = 0;
		mw->transmit_length = 0;
		break;
	}
}

enum { UART_DATA = 0, UART_LINE_STATUS = 5, UART_SCRATCH = 7 };

void *megawifi_write_b(uint32_t address, void *context, uint8_t value)
{
	megawifi *mw = get_megawifi(context);
	if (!(address & 1)) {
		return context;
	}
	// The registers sit on odd addresses, two bytes apart: 0xA130C1 is register 0, 0xA130CB
	// register 5 and 0xA130CF register 7.
	unsigned reg = (address >> 1) & 7;
	if (reg == UART_DATA) {
		transmit_byte(mw, value);
	} else if (reg == UART_SCRATCH) {
		mw->scratch = value;
	} else {
		printf("Unhandled write to MegaWiFi UART register %X: %X\n", reg, value);
	}
	return context;
}

// The UART is on the odd byte only, so the high half of the word is ignored.
void *megawifi_write_w(uint32_t address, void *context, uint16_t value)
{
	return megawifi_write_b(address | 1, context, (uint8_t)value);
}

uint8_t megawifi_read_b(uint32_t address, void *context)
{
	megawifi *mw = get_megawifi(context);
	if (!(address & 1)) {
		return 0xFF;
	}
	unsigned reg = (address >> 1) & 7;
	switch (reg) {
	case UART_DATA: {
		// UART reads are what drives the network. Polling before the test lets a byte that has
		// just arrived be returned by this same read.
		poll_all(mw);
		if (mw->receive_pos >= mw->receive_length) {
			// A data byte can be 0xFF too; the line status is what tells an empty buffer apart.
			return 0xFF;
		}
		uint8_t byte = mw->receive_buffer[mw->receive_pos++];
		// Starting over at 0 gives back the whole buffer and lets a UDP channel take its next
		// datagram.
		if (mw->receive_pos == mw->receive_length) {
			mw->receive_pos = 0;
			mw->receive_length = 0;
		}
		return byte;
	}
	case UART_LINE_STATUS:
		poll_all(mw);
		// Bit 0 is set while a byte is waiting, including one this poll has just brought in.
		return mw->receive_pos < mw->receive_length ? 0x61 : 0x60;
	case UART_SCRATCH:
		return mw->scratch;
	default:
		printf("Unhandled read from MegaWiFi UART register %X\n", reg);
		return 0xFF;
	}
}

uint16_t megawifi_read_w(uint32_t address, void *context)
{
	// The high byte reads 0xFF, as a byte read of the even address does.
	return 0xFF00 | megawifi_read_b(address | 1, context);
}
