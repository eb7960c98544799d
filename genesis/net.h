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
