// Fuzz target: the bytes the controller-port devices that talk to another
// program read from it: the parallel transfer board's pipe (first byte 0 mod
// 3), the generic device's socket (1) and the generic serial device's socket
// (2). The peer's end holds the rest of the input and then closes; the console
// side reads and writes the port in a fixed pattern until everything has been
// taken. Component: fuzz (test tooling).
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "genesis/io.h"

enum { CYCLE_STEP = 20000 };

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	fuzz_input in = fuzz_split_mode(data, size);
	// Pipes and socket buffers take far more than a fuzz input; longer inputs
	// are cut rather than blocking the writer.
	size_t len = in.size < 32768 ? in.size : 32768;
	int kind = in.mode % 3;
	int fds[2];
	int ok = kind == 0 ? pipe2(fds, O_CLOEXEC | O_NONBLOCK) : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
	if (ok) {
		abort();
	}
	// The peer writes everything, then goes.
	int reader = fds[0];
	int writer = fds[1];
	size_t written = 0;
	while (written < len) {
		ssize_t n = write(writer, in.data + written, len - written);
		if (n <= 0) {
			break;
		}
		written += (size_t)n;
	}
	close(writer);
	fcntl(reader, F_SETFL, O_NONBLOCK);

	io_port port = {};
	io_change_device(&port, kind == 0 ? IO_SEGA_PARALLEL : kind == 1 ? IO_GENERIC : IO_GENERIC_SERIAL);
	if (kind == 0) {
		port.device.parallel.pipe_fd = reader;
	} else {
		port.device.generic.conn_fd = reader;
		port.device.generic.listen_fd = -1;
	}
	uint32_t cycle = 0;
	if (kind == 2) {
		io_sctrl_write(&port, 0x38, cycle);   // fastest rate, serial in and out on
	} else {
		io_control_write(&port, 0x40, cycle);   // TH an output
	}
	for (size_t step = 0; step < 2 * written + 8; step++) {
		cycle += CYCLE_STEP;
		if (kind == 2) {
			io_rx_read(&port, cycle);
			io_sctrl_read(&port, cycle);
			if (step % 4 == 0) {
				io_tx_write(&port, (uint8_t)step, cycle);
			}
		} else {
			io_data_write(&port, step & 1 ? 0x40 : 0x00, cycle);
			io_data_read(&port, cycle);
		}
	}
	// The release closes the descriptor the device holds (the pipe's read end
	// only when it is not standard input).
	io_free_port(&port);
	return 0;
}
