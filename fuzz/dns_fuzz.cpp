// Fuzz target: the name lookup MegaWiFi connects use. An even first byte
// makes the rest a DNS reply: a nameserver on a loopback UDP socket of this
// process answers the lookup's query with it (the query's id copied in, so
// that the reply reaches the parser). An odd one makes the rest the hosts
// file the lookup reads first. Component: fuzz (test tooling).
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "genesis/net.h"

static int      server = -1;
static char    *hosts_path;
static char    *resolv_path;
static char    *empty_hosts_path;

static void setup()
{
	if (server >= 0) {
		return;
	}
	server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(addr);
	if (server < 0 || bind(server, (sockaddr *)&addr, sizeof(addr)) || getsockname(server, (sockaddr *)&addr, &len)) {
		abort();
	}
	static char const resolv[] = "nameserver 127.0.0.1\n";
	resolv_path = fuzz_write_file("resolv.conf", (uint8_t const *)resolv, sizeof(resolv) - 1);
	empty_hosts_path = fuzz_write_file("hosts.empty", nullptr, 0);
	hosts_path = fuzz_write_file("hosts", nullptr, 0);
	net_config.resolv_conf_path = resolv_path;
	net_config.dns_port = ntohs(addr.sin_port);
	net_config.lookup_timeout_ms = 1000;
}

// Drops queries a lookup sent earlier (one the hosts file answered for no
// name, or a resend), so that the next answer goes to the current query.
static void drain()
{
	uint8_t query[512];
	while (recv(server, query, sizeof(query), MSG_DONTWAIT) >= 0) {
	}
}

// Takes the query the lookup sent and answers it with `reply`.
static void answer(uint8_t const *reply, size_t size)
{
	pollfd pfd = {server, POLLIN, 0};
	if (poll(&pfd, 1, 1000) <= 0) {
		return;
	}
	uint8_t query[512];
	sockaddr_in from = {};
	socklen_t from_len = sizeof(from);
	ssize_t n = recvfrom(server, query, sizeof(query), 0, (sockaddr *)&from, &from_len);
	if (n < 2) {
		return;
	}
	uint8_t *msg = (uint8_t *)malloc(size + 1);
	memcpy(msg, reply, size);
	if (size >= 2) {
		msg[0] = query[0];
		msg[1] = query[1];
	}
	sendto(server, msg, size, 0, (sockaddr *)&from, from_len);
	free(msg);
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	setup();
	drain();
	fuzz_input in = fuzz_split_mode(data, size);
	net_lookup lookup;
	if (in.mode & 1) {
		free(fuzz_write_file("hosts", in.data, in.size));
		net_config.hosts_path = hosts_path;
		net_lookup_start(&lookup, "game.example.test");
	} else {
		net_config.hosts_path = empty_hosts_path;
		if (net_lookup_start(&lookup, "game.example.test") == NET_LOOKUP_PENDING) {
			answer(in.data, in.size);
			// Loopback delivers at once; the poll takes what came.
			net_lookup_poll(&lookup);
		}
	}
	net_lookup_cancel(&lookup);
	return 0;
}
