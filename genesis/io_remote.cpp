// The controller-port devices that talk to another program: the Sega Parallel
// Transfer Board fed from a named pipe (or standard input), and the generic
// and generic serial devices on a Unix-domain stream socket. Component: io.
//
// The peer drives the emulation: a read that waits for its answer stops the
// machine until it comes. Every such wait polls in short slices and gives up
// once the program is asked to end, so that a silent peer cannot keep SIGTERM
// from working. Only a peer running as our own user is accepted.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/tern.h"
#include "core/util.h"
#include "genesis/io.h"
#include "genesis/net.h"

// ---- parallel board ----------------------------------------------------------------

static bool parallel_parse(io_port *port, char const *)
{
	if (port->device_type != IO_SEGA_PARALLEL) {
		io_change_device(port, IO_SEGA_PARALLEL);
		port->device.parallel.pipe_fd = -1;
	}
	return true;
}

// Opens `path` as the board's pipe: a FIFO we create (0600), or one that is
// already there. Any other kind of file at the path is refused, so that a
// configuration cannot make the board read a regular file or a device.
static int open_fifo(char const *path)
{
	if (mkfifo(path, 0600)) {
		int err = errno;
		struct stat st;
		if (err != EEXIST || lstat(path, &st) || !S_ISFIFO(st.st_mode)) {
			warning("Failed to create fifo %s for Sega parallel board emulation: %d %s\n", path, err, strerror(err));
			return -1;
		}
	}
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
	if (fd < 0) {
		warning("Failed to open fifo %s for Sega parallel board emulation: %d %s\n", path, errno, strerror(errno));
		return -1;
	}
	struct stat st;
	if (fstat(fd, &st) || !S_ISFIFO(st.st_mode)) {
		warning("Failed to open fifo %s for Sega parallel board emulation: %d %s\n", path, ENXIO, strerror(ENXIO));
		close(fd);
		return -1;
	}
	return fd;
}

static void parallel_attach(tern_node *config, rom_info *, io_port *ports, int index)
{
	io_port *port = ports + index;
	if (port->device.parallel.pipe_fd >= 0) {
		debug_message("IO port %s connected to device '%s'\n", io_name(index), device_type_names[port->device_type]);
		return;
	}
	char const *path = (char const *)tern_find_path(config, "io\0parallel_pipe\0", TVAL_PTR).ptrval;
	if (!path) {
		warning("IO port %s is configured to use the sega parallel board, but no paralell_pipe is set!\n",
		        io_name(index));
		io_change_device(port, IO_NONE);
		return;
	}
	debug_message("IO port: %s connected to device '%s' with pipe name: %s\n", io_name(index),
	              device_type_names[port->device_type], path);
	int fd = !strcmp(path, "stdin") ? STDIN_FILENO : open_fifo(path);
	if (fd < 0) {
		io_change_device(port, IO_NONE);
		return;
	}
	port->device.parallel.pipe_fd = fd;
}

// Each read with TH low takes the next byte when one waits: low nibble with
// TH low, high nibble with TH high, TL reading 1.
static uint8_t parallel_data_read(io_port *port, uint32_t cycle)
{
	uint8_t lines = io_get_output_value(port, cycle, IO_RISE_DEVICE);
	int fd = port->device.parallel.pipe_fd;
	if (!(lines & IO_TH) && fd >= 0) {
		pollfd pfd = {fd, POLLIN, 0};
		if (poll(&pfd, 1, 0) > 0) {
			uint8_t byte;
			ssize_t n = read(fd, &byte, 1);
			if (n == 1) {
				port->input[1] = (byte >> 4) | IO_TL;
				port->input[0] = (byte & 0xF) | IO_TL;
			} else if (n < 0 && errno != EAGAIN && errno != EINTR) {
				warning("Error reading pipe for IO port: %d %s\n", errno, strerror(errno));
			}
		}
	}
	return port->input[lines & IO_TH ? 1 : 0] & 0x3F;
}

static void parallel_release(io_port *port)
{
	if (port->device.parallel.pipe_fd > STDIN_FILENO) {
		close(port->device.parallel.pipe_fd);
	}
	port->device.parallel.pipe_fd = -1;
}

io_device_kind const io_parallel_kind = {
	parallel_parse, parallel_attach, nullptr, parallel_data_read, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, parallel_release,
};

// ---- the socket --------------------------------------------------------------------

// The most recently set-up socket path, removed when the program ends.
static char *socket_path;

static void remove_socket_path()
{
	struct stat st;
	if (socket_path && !lstat(socket_path, &st) && S_ISSOCK(st.st_mode)) {
		unlink(socket_path);
	}
}

static void remember_socket_path(char const *path)
{
	static bool registered;
	free(socket_path);
	socket_path = strdup(path);
	if (!registered) {
		atexit(remove_socket_path);
		registered = true;
	}
}

// A listening socket at `path` that only we may connect to (0600). A socket
// file left at the path by an earlier run is replaced; anything else there is
// kept and the bind fails.
static int listen_socket(char const *port_name, char const *path)
{
	korvane_socket_init();
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	int err = 0;
	if (fd < 0) {
		err = errno;
	} else if (strlen(path) >= sizeof(addr.sun_path)) {
		err = ENAMETOOLONG;
	} else {
		strcpy(addr.sun_path, path);
		struct stat st;
		if (!lstat(path, &st) && S_ISSOCK(st.st_mode)) {
			unlink(path);
		}
		mode_t old_mask = umask(0077);
		if (bind(fd, (sockaddr *)&addr, sizeof(addr))) {
			err = errno;
		} else if (chmod(path, 0600)) {
			err = errno;
			unlink(path);
		}
		umask(old_mask);
	}
	if (err) {
		warning("Failed to bind socket for IO Port %s to path %s: %d %s\n", port_name, path, err, strerror(err));
		korvane_socket_close(fd);
		return -1;
	}
	if (listen(fd, 1) || socket_blocking(fd, 0)) {
		err = errno;
		warning("Failed to listen on socket for IO Port %s: %d %s\n", port_name, err, strerror(err));
		unlink(path);
		korvane_socket_close(fd);
		return -1;
	}
	remember_socket_path(path);
	return fd;
}

// Takes one connection from our own user. With `wait` it blocks (in slices)
// until one comes or the program ends; without, it only takes one already
// waiting. -1 when there is none.
static int accept_peer(int listen_fd, bool wait)
{
	for (;;) {
		if (wait && socket_wait(listen_fd, POLLIN) <= 0) {
			return -1;
		}
		int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0) {
			if (!wait || (!socket_error_is_wouldblock() && errno != EINTR && errno != ECONNABORTED)) {
				return -1;
			}
			continue;
		}
		ucred cred;
		socklen_t len = sizeof(cred);
		if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) || cred.uid != geteuid()) {
			warning("Refused a connection to the IO socket from user %d\n", len == sizeof(cred) ? (int)cred.uid : -1);
			close(fd);
			if (!wait) {
				return -1;
			}
			continue;
		}
		socket_blocking(fd, 0);
		return fd;
	}
}

// Blocks (in slices) for a new peer; false when the program is ending.
static bool await_connection(io_port *port)
{
	if (port->device.generic.listen_fd < 0) {
		return false;
	}
	debug_message("Waiting for socket connection...\n");
	port->device.generic.conn_fd = accept_peer(port->device.generic.listen_fd, true);
	return port->device.generic.conn_fd >= 0;
}

static void drop_connection(io_port *port)
{
	korvane_socket_close(port->device.generic.conn_fd);
	port->device.generic.conn_fd = -1;
}

// Sends one byte, waiting for room and replacing a connection that fails;
// false when the program is ending first.
static bool send_byte(io_port *port, uint8_t byte)
{
	while (!korvane_exit_requested) {
		if (port->device.generic.conn_fd < 0 && !await_connection(port)) {
			return false;
		}
		ssize_t n = send(port->device.generic.conn_fd, &byte, 1, MSG_NOSIGNAL);
		if (n == 1) {
			return true;
		}
		if (n < 0 && (socket_error_is_wouldblock() || errno == EINTR)) {
			socket_wait(port->device.generic.conn_fd, POLLOUT);
			continue;
		}
		drop_connection(port);
	}
	return false;
}

static bool socket_parse(io_port *port, uint8_t type)
{
	if (port->device_type != type) {
		io_change_device(port, type);
		port->device.generic.conn_fd = -1;
		port->device.generic.listen_fd = -1;
	}
	return true;
}

// A listening socket already open (a configuration update) is kept: binding
// a second one to the same path would fail while the first holds it.
static void socket_attach(tern_node *config, io_port *ports, int index)
{
	io_port *port = ports + index;
	if (port->device.generic.listen_fd >= 0) {
		debug_message("IO port %s connected to device '%s'\n", io_name(index), device_type_names[port->device_type]);
		return;
	}
	char const *path = (char const *)tern_find_path(config, "io\0socket\0", TVAL_PTR).ptrval;
	if (!path) {
		warning("IO port %s is configured to use generic IO, but no socket is set!\n", io_name(index));
		io_change_device(port, IO_NONE);
		return;
	}
	debug_message("IO port: %s connected to device '%s' with socket name: %s\n", io_name(index),
	              device_type_names[port->device_type], path);
	port->device.generic.conn_fd = -1;
	port->device.generic.listen_fd = listen_socket(io_name(index), path);
	if (port->device.generic.listen_fd < 0) {
		io_change_device(port, IO_NONE);
	}
}

static void socket_release(io_port *port)
{
	drop_connection(port);
	korvane_socket_close(port->device.generic.listen_fd);
	port->device.generic.listen_fd = -1;
}

// ---- generic device ------------------------------------------------------------------

// input[2]: where the exchange of the data register with the peer stands.
enum {
	EXCHANGE_SEND = 0,       // a byte is to be sent
	EXCHANGE_SENT = 1,       // sent, answer not yet seen
	EXCHANGE_AWAIT = 2,      // the console waits for the answer
	EXCHANGE_IDLE = 3,
};

static void generic_service(io_port *port)
{
	uint8_t &exchange = port->input[2];
	while (!korvane_exit_requested) {
		if (port->device.generic.conn_fd < 0 && !await_connection(port)) {
			return;
		}
		uint8_t buf[32];
		ssize_t n = recv(port->device.generic.conn_fd, buf, sizeof(buf), 0);
		if (n > 0) {
			port->input[0] = buf[n - 1];
			if (exchange == EXCHANGE_SENT || exchange == EXCHANGE_AWAIT) {
				exchange = EXCHANGE_IDLE;
			}
			if (exchange == EXCHANGE_IDLE) {
				return;
			}
		} else if (n == 0) {
			drop_connection(port);
			continue;
		} else if (socket_error_is_wouldblock() || errno == EINTR) {
			if (exchange == EXCHANGE_AWAIT) {
				socket_wait(port->device.generic.conn_fd, POLLIN);
				continue;
			}
			if (exchange != EXCHANGE_SEND) {
				return;
			}
		} else {
			warning("Error reading from socket for IO port: %d %s\n", errno, strerror(errno));
			drop_connection(port);
			continue;
		}
		if (send_byte(port, port->output & port->control)) {
			exchange = EXCHANGE_SENT;
		}
		return;
	}
}

static bool generic_parse(io_port *port, char const *)
{
	return socket_parse(port, IO_GENERIC);
}

static void generic_attach(tern_node *config, rom_info *, io_port *ports, int index)
{
	socket_attach(config, ports, index);
}

static void generic_data_write(io_port *port, uint8_t, uint8_t, uint32_t)
{
	if (port->device.generic.conn_fd < 0 && !await_connection(port)) {
		return;
	}
	port->input[2] = EXCHANGE_SEND;
	generic_service(port);
}

// All seven input lines come from the last byte the peer sent.
static uint8_t generic_data_read(io_port *port, uint32_t)
{
	if ((port->input[0] & 0x80) && port->input[2] == EXCHANGE_SENT) {
		port->input[2] = EXCHANGE_AWAIT;
	}
	generic_service(port);
	return port->input[0];
}

io_device_kind const io_generic_kind = {
	generic_parse, generic_attach, generic_data_write, generic_data_read, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, socket_release,
};

// ---- generic serial device -------------------------------------------------------------

static bool serial_parse(io_port *port, char const *)
{
	return socket_parse(port, IO_GENERIC_SERIAL);
}

static void serial_attach(tern_node *config, rom_info *, io_port *ports, int index)
{
	io_port *port = ports + index;
	if (port->device.generic.conn_fd >= 0) {
		debug_message("IO port %s connected to device '%s'\n", io_name(index), device_type_names[port->device_type]);
		return;
	}
	socket_attach(config, ports, index);
}

static void serial_deliver(io_port *port, uint8_t byte)
{
	if (port->device.generic.listen_fd >= 0) {
		send_byte(port, byte);
	}
}

static void serial_next(io_port *port)
{
	if (port->device.generic.conn_fd < 0) {
		if (port->device.generic.listen_fd < 0) {
			return;
		}
		port->device.generic.conn_fd = accept_peer(port->device.generic.listen_fd, false);
		if (port->device.generic.conn_fd < 0) {
			return;
		}
	}
	uint8_t byte;
	ssize_t n = recv(port->device.generic.conn_fd, &byte, 1, 0);
	if (n == 1) {
		port->serial_receiving = byte;
		port->receive_end = port->serial_cycle + 10 * port->serial_divider;
	} else if (n < 0 && !socket_error_is_wouldblock() && errno != EINTR) {
		drop_connection(port);
	}
}

io_device_kind const io_generic_serial_kind = {
	serial_parse, serial_attach, nullptr, nullptr, nullptr,
	nullptr, serial_deliver, serial_next, nullptr, nullptr, socket_release,
};
