// The host socket layer shared by the controller-port socket devices, the
// MegaWiFi module and the event log: initialisation, blocking mode, closing,
// error queries and an interruptible wait. Component: net.
#pragma once
#include <csignal>
#include <cstdint>

// Set from the program's SIGINT/SIGTERM handler (and by tests): every wait of
// this layer gives up once it is set, so a peer that never answers cannot keep
// the program from ending.
extern volatile sig_atomic_t korvane_exit_requested;

// Makes writes to a connection the peer has closed fail with EPIPE instead of
// raising SIGPIPE. Safe to call more than once.
void korvane_socket_init();
// Clears O_NONBLOCK when `blocking` is non-zero, sets it otherwise; 0 or the
// error number.
int  socket_blocking(int fd, int blocking);
// Closes the descriptor; negative descriptors are ignored.
void korvane_socket_close(int fd);
// The error number of the last failed call.
int  socket_last_error();
// Whether the last failure only meant "nothing ready yet".
bool socket_error_is_wouldblock();

// Longest single poll of socket_wait, in milliseconds: how late a wait notices
// korvane_exit_requested.
enum { SOCKET_WAIT_SLICE_MS = 50 };

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT): 1 ready (or the
// descriptor reports an error or hang-up, which the next call will see), 0 the
// program is ending, -1 poll failed.
int  socket_wait(int fd, short events);

// ---- name resolution -------------------------------------------------------------
// The program is linked statically, so the C library's name-service modules are
// not there at run time: host names are looked up here, in the hosts file and
// then with one DNS query over UDP, step by step so that the emulation keeps
// running while an answer is on its way.

// Where lookups look and how long they and connects may take. Tests point the
// files and the port at their own.
struct net_settings {
	char const *hosts_path;         // "/etc/hosts"
	char const *resolv_conf_path;   // "/etc/resolv.conf": the first IPv4 "nameserver"
	uint16_t    dns_port;           // 53
	uint32_t    lookup_timeout_ms;  // a whole DNS lookup
	uint32_t    connect_timeout_ms; // a TCP connect
};
extern net_settings net_config;

// Milliseconds of the monotonic clock.
uint64_t net_now_ms();

enum { NET_LOOKUP_PENDING, NET_LOOKUP_DONE, NET_LOOKUP_FAILED };
enum { NET_DNS_QUERY_MAX = 12 + 255 + 4 };

// One IPv4 lookup in progress. Zeroed (fd -1) when idle.
struct net_lookup {
	int         fd;             // UDP socket connected to the nameserver; -1 none
	uint32_t    address;        // the answer, network order, once DONE
	uint64_t    deadline;       // net_now_ms() after which the lookup fails
	uint64_t    resend_at;      // when the query goes out again
	char const *error;          // why it FAILED (static text)
	uint16_t    query_len;
	uint8_t     state;          // NET_LOOKUP_*
	uint8_t     query[NET_DNS_QUERY_MAX];
};

// Starts looking up `name` (dotted IPv4 text, a hosts-file name or a DNS
// name); numeric and hosts-file answers are DONE at once. Returns the state.
int  net_lookup_start(net_lookup *lookup, char const *name);
// Takes whatever answer has arrived, without waiting; returns the state.
int  net_lookup_poll(net_lookup *lookup);
// Drops a lookup in progress and closes its socket.
void net_lookup_cancel(net_lookup *lookup);
