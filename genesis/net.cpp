// The host socket layer: SIGPIPE turned into EPIPE, blocking mode, closing,
// error queries, the exit-aware wait and the step-by-step IPv4 name lookup.
// Component: net.
#include "genesis/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

volatile sig_atomic_t korvane_exit_requested;

static uint16_t read_be_16_net(uint8_t const *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

void korvane_socket_init()
{
	signal(SIGPIPE, SIG_IGN);
}

int socket_blocking(int fd, int blocking)
{
	int flags = fcntl(fd, F_GETFL);
	if (flags < 0) {
		return errno;
	}
	flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
	return fcntl(fd, F_SETFL, flags) < 0 ? errno : 0;
}

void korvane_socket_close(int fd)
{
	if (fd >= 0) {
		close(fd);
	}
}

int socket_last_error()
{
	return errno;
}

bool socket_error_is_wouldblock()
{
	return errno == EAGAIN || errno == EWOULDBLOCK;
}

int socket_wait(int fd, short events)
{
	while (!korvane_exit_requested) {
		pollfd pfd = {fd, events, 0};
		int n = poll(&pfd, 1, SOCKET_WAIT_SLICE_MS);
		if (n > 0) {
			return 1;
		}
		if (n < 0 && errno != EINTR) {
			return -1;
		}
	}
	return 0;
}

// ---- name resolution ---------------------------------------------------------------

net_settings net_config = {"/etc/hosts", "/etc/resolv.conf", 53, 5000, 10000};

// A lost datagram is sent again after this long.
enum { NET_DNS_RESEND_MS = 1000 };

static char const name_unknown[] = "Name or service not known";
static char const name_timeout[] = "Temporary failure in name resolution";

uint64_t net_now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Cuts the next blank-separated word out of *cursor; null at the end.
static char *next_word(char **cursor)
{
	char *p = *cursor;
	while (*p && is_blank(*p)) {
		p++;
	}
	if (!*p) {
		return nullptr;
	}
	char *word = p;
	while (*p && !is_blank(*p)) {
		p++;
	}
	if (*p) {
		*p++ = 0;
	}
	*cursor = p;
	return word;
}

// Calls `line_fn` on every line of a text file, comments cut off, until it
// returns true. False when the file cannot be read or no line matched.
template <typename F>
static bool each_line(char const *path, F line_fn)
{
	FILE *f = fopen(path, "re");
	if (!f) {
		return false;
	}
	char *line = nullptr;
	size_t cap = 0;
	bool found = false;
	while (!found && getline(&line, &cap, f) >= 0) {
		char *hash = strchr(line, '#');
		if (hash) {
			*hash = 0;
		}
		found = line_fn(line);
	}
	free(line);
	fclose(f);
	return found;
}

static bool hosts_lookup(char const *name, uint32_t *address)
{
	return each_line(net_config.hosts_path, [&](char *line) {
		char *cursor = line;
		char *addr_text = next_word(&cursor);
		in_addr addr;
		if (!addr_text || inet_pton(AF_INET, addr_text, &addr) != 1) {
			return false;
		}
		for (char *alias = next_word(&cursor); alias; alias = next_word(&cursor)) {
			if (!strcasecmp(alias, name)) {
				*address = addr.s_addr;
				return true;
			}
		}
		return false;
	});
}

// The first IPv4 nameserver; 127.0.0.1 when the file names none.
static uint32_t nameserver()
{
	uint32_t server = htonl(INADDR_LOOPBACK);
	each_line(net_config.resolv_conf_path, [&](char *line) {
		char *cursor = line;
		char *key = next_word(&cursor);
		char *value = key ? next_word(&cursor) : nullptr;
		in_addr addr;
		if (value && !strcmp(key, "nameserver") && inet_pton(AF_INET, value, &addr) == 1) {
			server = addr.s_addr;
			return true;
		}
		return false;
	});
	return server;
}

// A query for the A record of `name` in lookup->query; false when the name
// cannot be one (empty labels, labels over 63 bytes, over 253 bytes in all).
static bool build_query(net_lookup *lookup, char const *name)
{
	size_t len = strlen(name);
	if (len && name[len - 1] == '.') {
		len--;
	}
	if (!len || len > 253) {
		return false;
	}
	uint8_t *q = lookup->query;
	uint16_t id;
	if (getrandom(&id, sizeof(id), 0) != sizeof(id)) {
		id = (uint16_t)net_now_ms();
	}
	uint8_t const header[12] = {(uint8_t)(id >> 8), (uint8_t)id, 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0};
	memcpy(q, header, sizeof(header));
	size_t at = sizeof(header);
	size_t start = 0;
	while (start <= len) {
		size_t end = start;
		while (end < len && name[end] != '.') {
			end++;
		}
		size_t label = end - start;
		if (!label || label > 63) {
			return false;
		}
		q[at++] = (uint8_t)label;
		memcpy(q + at, name + start, label);
		at += label;
		start = end + 1;
	}
	uint8_t const tail[5] = {0, 0, 1, 0, 1};   // root, type A, class IN
	memcpy(q + at, tail, sizeof(tail));
	lookup->query_len = (uint16_t)(at + sizeof(tail));
	return true;
}

static int lookup_end(net_lookup *lookup, int state, char const *error)
{
	korvane_socket_close(lookup->fd);
	lookup->fd = -1;
	lookup->state = (uint8_t)state;
	lookup->error = error;
	return state;
}

int net_lookup_start(net_lookup *lookup, char const *name)
{
	memset(lookup, 0, sizeof(*lookup));
	lookup->fd = -1;
	in_addr addr;
	if (inet_pton(AF_INET, name, &addr) == 1) {
		lookup->address = addr.s_addr;
		return lookup_end(lookup, NET_LOOKUP_DONE, nullptr);
	}
	if (hosts_lookup(name, &lookup->address)) {
		return lookup_end(lookup, NET_LOOKUP_DONE, nullptr);
	}
	if (!build_query(lookup, name)) {
		return lookup_end(lookup, NET_LOOKUP_FAILED, name_unknown);
	}
	// A connected socket only hears datagrams from the nameserver's address
	// and port; the query id and question check the rest.
	sockaddr_in server = {};
	server.sin_family = AF_INET;
	server.sin_port = htons(net_config.dns_port);
	server.sin_addr.s_addr = nameserver();
	lookup->fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (lookup->fd < 0 || connect(lookup->fd, (sockaddr *)&server, sizeof(server))) {
		return lookup_end(lookup, NET_LOOKUP_FAILED, name_timeout);
	}
	uint64_t now = net_now_ms();
	lookup->deadline = now + net_config.lookup_timeout_ms;
	lookup->resend_at = now;
	lookup->state = NET_LOOKUP_PENDING;
	return net_lookup_poll(lookup);
}

// Steps over a (possibly compressed) name; the offset after it, or 0 when it
// runs past the message.
static size_t skip_name(uint8_t const *msg, size_t size, size_t at)
{
	while (at < size) {
		uint8_t len = msg[at];
		if ((len & 0xC0) == 0xC0) {
			return at + 2 <= size ? at + 2 : 0;
		}
		if (len & 0xC0) {
			return 0;
		}
		at += 1 + len;
		if (!len) {
			return at <= size ? at : 0;
		}
	}
	return 0;
}

// An answer to our query: DONE with the first A record, FAILED for a name
// the server does not know, PENDING for a datagram that is not our answer.
static int take_answer(net_lookup *lookup, uint8_t const *msg, size_t size)
{
	size_t qlen = lookup->query_len;
	if (size < qlen || memcmp(msg, lookup->query, 2) || !(msg[2] & 0x80) ||
	    read_be_16_net(msg + 4) != 1 || memcmp(msg + qlen - 4, lookup->query + qlen - 4, 4)) {
		return NET_LOOKUP_PENDING;
	}
	for (size_t i = 12; i < qlen - 4; i++) {
		if ((msg[i] | 0x20) != (lookup->query[i] | 0x20)) {
			return NET_LOOKUP_PENDING;
		}
	}
	uint8_t rcode = msg[3] & 0x0F;
	if (rcode == 3) {
		return lookup_end(lookup, NET_LOOKUP_FAILED, name_unknown);
	}
	if (rcode) {
		return lookup_end(lookup, NET_LOOKUP_FAILED, name_timeout);
	}
	unsigned answers = read_be_16_net(msg + 6);
	size_t at = qlen;
	for (unsigned i = 0; i < answers; i++) {
		at = skip_name(msg, size, at);
		if (!at || at + 10 > size) {
			break;
		}
		uint16_t type = read_be_16_net(msg + at);
		uint16_t cls = read_be_16_net(msg + at + 2);
		uint16_t rdlen = read_be_16_net(msg + at + 8);
		at += 10;
		if (at + rdlen > size) {
			break;
		}
		if (type == 1 && cls == 1 && rdlen == 4) {
			memcpy(&lookup->address, msg + at, 4);
			return lookup_end(lookup, NET_LOOKUP_DONE, nullptr);
		}
		at += rdlen;
	}
	return lookup_end(lookup, NET_LOOKUP_FAILED, name_unknown);
}

int net_lookup_poll(net_lookup *lookup)
{
	if (lookup->state != NET_LOOKUP_PENDING) {
		return lookup->state;
	}
	uint8_t msg[1500];
	for (;;) {
		ssize_t n = recv(lookup->fd, msg, sizeof(msg), MSG_DONTWAIT);
		if (n < 0) {
			break;   // nothing more waiting; a refused query is sent again below
		}
		int state = take_answer(lookup, msg, (size_t)n);
		if (state != NET_LOOKUP_PENDING) {
			return state;
		}
	}
	uint64_t now = net_now_ms();
	if (now >= lookup->deadline) {
		return lookup_end(lookup, NET_LOOKUP_FAILED, name_timeout);
	}
	if (now >= lookup->resend_at) {
		send(lookup->fd, lookup->query, lookup->query_len, MSG_DONTWAIT | MSG_NOSIGNAL);
		lookup->resend_at = now + NET_DNS_RESEND_MS;
	}
	return NET_LOOKUP_PENDING;
}

void net_lookup_cancel(net_lookup *lookup)
{
	korvane_socket_close(lookup->fd);
	memset(lookup, 0, sizeof(*lookup));
	lookup->fd = -1;
}
