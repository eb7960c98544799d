// The host socket layer: SIGPIPE turned into EPIPE, blocking mode, closing,
// error queries and the exit-aware wait. Component: net.
#include "genesis/net.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

volatile sig_atomic_t korvane_exit_requested;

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
