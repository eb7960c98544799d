// The parallel board on a named pipe and the generic and generic serial
// devices on a Unix socket, with real peers: a FIFO the test writes, clients
// on the socket (bytes both ways, the answer handshake, a peer that closes, a
// peer of another user), the files' modes and the exit flag ending a wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/test_support.h"
#include "core/system.h"
#include "core/tern.h"
#include "genesis/io.h"
#include "genesis/net.h"

namespace {

// Ports set up from a configuration holding the pipe and socket paths.
struct remote_set {
	io_port    ports[3];
	tern_node *config = nullptr;
	std::string err;

	remote_set()
	{
		memset(ports, 0, sizeof(ports));
	}
	void key(char const *path, std::string const &value)
	{
		config = tern_insert_path(config, path, tern_val{strdup(value.c_str())}, TVAL_PTR);
	}
	void setup(char const *p1)
	{
		rom_info info;
		memset(&info, 0, sizeof(info));
		info.port1_override = (char *)p1;
		info.port2_override = (char *)"none";
		testing::internal::CaptureStderr();
		setup_io_devices(config, &info, ports);
		err = testing::internal::GetCapturedStderr();
	}
	~remote_set()
	{
		for (io_port &port : ports) {
			io_free_port(&port);
		}
		tern_free(config);
	}
};

int connect_client(std::string const &path)
{
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
	if (connect(fd, (sockaddr *)&addr, sizeof(addr))) {
		close(fd);
		return -1;
	}
	timeval tv = {5, 0};   // no read in these tests waits longer
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	return fd;
}

int recv_byte(int fd)
{
	uint8_t b;
	return recv(fd, &b, 1, 0) == 1 ? b : -1;
}

void send_byte(int fd, uint8_t b)
{
	ASSERT_EQ(send(fd, &b, 1, MSG_NOSIGNAL), 1);
}

mode_t file_mode(std::string const &path, bool *is_sock = nullptr, bool *is_fifo = nullptr)
{
	struct stat st;
	if (lstat(path.c_str(), &st)) {
		return 0;
	}
	if (is_sock) {
		*is_sock = S_ISSOCK(st.st_mode);
	}
	if (is_fifo) {
		*is_fifo = S_ISFIFO(st.st_mode);
	}
	return st.st_mode & 07777;
}

} // namespace

// ---- parallel board ------------------------------------------------------------------------------

TEST(IoParallel, FifoBytesArriveAsNibbles)
{
	std::string path = test_temp_dir() + "/board";
	remote_set set;
	set.key("io\0parallel_pipe\0", path);
	set.setup("sega_parallel");
	io_port *port = set.ports;
	ASSERT_EQ(port->device_type, IO_SEGA_PARALLEL) << set.err;
	bool fifo = false;
	EXPECT_EQ(file_mode(path, nullptr, &fifo), 0600u);
	EXPECT_TRUE(fifo);

	int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
	ASSERT_GE(w, 0);
	uint8_t bytes[] = {0xA5, 0x3C, 0x71};
	ASSERT_EQ(write(w, bytes, 1), 1);
	io_control_write(port, IO_TH, 0);
	io_data_write(port, 0, 10);
	EXPECT_EQ(io_data_read(port, 100), 0x15);          // low nibble, TL 1, TR 0
	io_data_write(port, IO_TH, 200);
	EXPECT_EQ(io_data_read(port, 300), 0x5A);          // high nibble with TH high
	// Two more bytes while TH stays low: each low read takes the next one.
	ASSERT_EQ(write(w, bytes + 1, 2), 2);
	io_data_write(port, 0, 400);
	EXPECT_EQ(io_data_read(port, 500), 0x1C);
	EXPECT_EQ(io_data_read(port, 600), 0x11);
	io_data_write(port, IO_TH, 700);
	EXPECT_EQ(io_data_read(port, 800), 0x57);
	// Nothing waiting: the last byte stays.
	io_data_write(port, 0, 900);
	EXPECT_EQ(io_data_read(port, 1000), 0x11);
	close(w);
}

TEST(IoParallel, OnlyAFifoIsAcceptedAtThePath)
{
	std::string dir = test_temp_dir();
	std::string plain = dir + "/plain";
	ASSERT_TRUE(test_write_file(plain, "keep", 4));
	remote_set set;
	set.key("io\0parallel_pipe\0", plain);
	set.setup("sega_parallel");
	EXPECT_EQ(set.ports[0].device_type, IO_NONE);
	EXPECT_NE(set.err.find("Failed to create fifo " + plain + " for Sega parallel board emulation: 17"),
	          std::string::npos) << set.err;
	EXPECT_EQ(test_read_file(plain).size(), 4u);

	// A FIFO already there is used as it is.
	std::string existing = dir + "/existing";
	ASSERT_EQ(mkfifo(existing.c_str(), 0600), 0);
	remote_set again;
	again.key("io\0parallel_pipe\0", existing);
	again.setup("sega_parallel");
	EXPECT_EQ(again.ports[0].device_type, IO_SEGA_PARALLEL) << again.err;

	// No path configured; and "stdin", which creates nothing.
	remote_set none;
	none.setup("sega_parallel");
	EXPECT_EQ(none.ports[0].device_type, IO_NONE);
	EXPECT_NE(none.err.find("is configured to use the sega parallel board, but no paralell_pipe is set!"),
	          std::string::npos);
	remote_set in;
	in.key("io\0parallel_pipe\0", "stdin");
	in.setup("sega_parallel");
	EXPECT_EQ(in.ports[0].device_type, IO_SEGA_PARALLEL);
	EXPECT_EQ(in.ports[0].device.parallel.pipe_fd, STDIN_FILENO);
}

// ---- generic device --------------------------------------------------------------------------------

class IoSocket : public ::testing::Test {
protected:
	std::string dir = test_temp_dir();
	std::string path = dir + "/port.sock";
	remote_set  set;

	void SetUp() override
	{
		korvane_exit_requested = 0;
		set.key("io\0socket\0", path);
	}
	void TearDown() override
	{
		korvane_exit_requested = 0;
	}
};

TEST_F(IoSocket, SocketFileIsPrivateAndOnlyAStaleSocketIsReplaced)
{
	// A socket file left by an earlier run.
	int old = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, path.c_str());
	ASSERT_EQ(bind(old, (sockaddr *)&addr, sizeof(addr)), 0);
	close(old);
	chmod(path.c_str(), 0777);
	set.setup("generic");
	ASSERT_EQ(set.ports[0].device_type, IO_GENERIC) << set.err;
	bool sock = false;
	EXPECT_EQ(file_mode(path, &sock), 0600u);
	EXPECT_TRUE(sock);

	// Anything else at the path stays and the port gets no device.
	std::string plain = dir + "/plain";
	ASSERT_TRUE(test_write_file(plain, "keep", 4));
	remote_set other;
	other.key("io\0socket\0", plain);
	other.setup("serial");
	EXPECT_EQ(other.ports[0].device_type, IO_NONE);
	EXPECT_NE(other.err.find("Failed to bind socket for IO Port 1 to path " + plain), std::string::npos) << other.err;
	EXPECT_EQ(test_read_file(plain).size(), 4u);

	remote_set none;
	none.setup("generic");
	EXPECT_EQ(none.ports[0].device_type, IO_NONE);
	EXPECT_NE(none.err.find("IO port 1 is configured to use generic IO, but no socket is set!"), std::string::npos);
}

TEST_F(IoSocket, BytesBothWaysAndTheAnswerHandshake)
{
	set.setup("generic");
	io_port *port = set.ports;
	int client = connect_client(path);
	ASSERT_GE(client, 0);
	io_control_write(port, 0x60, 0);
	io_data_write(port, 0x5F, 10);                     // only the driven lines go out
	EXPECT_EQ(recv_byte(client), 0x40);
	send_byte(client, 0x85);                            // bit 7: the next answer is awaited
	// The read waits (in slices) for the answer; the byte is there already.
	EXPECT_EQ(io_data_read(port, 20), 0x40 | 0x05);

	// Bit 7 was set: after the next write the read blocks until the peer answers.
	std::thread peer([&] {
		int got = recv_byte(client);
		std::this_thread::sleep_for(std::chrono::milliseconds(150));
		send_byte(client, got == 0x20 ? 0x03 : 0x7F);
	});
	io_data_write(port, 0x20, 30);
	EXPECT_EQ(io_data_read(port, 40), 0x20 | 0x03);
	peer.join();

	// The last answer had bit 7 clear: the next read returns at once with the
	// older byte while the peer stays silent.
	io_data_write(port, 0x40, 50);
	EXPECT_EQ(recv_byte(client), 0x40);
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(io_data_read(port, 60), 0x40 | 0x03);
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
	close(client);
}

TEST_F(IoSocket, PeerThatClosesIsReplacedByTheNextOne)
{
	set.setup("generic");
	io_port *port = set.ports;
	int first = connect_client(path);
	ASSERT_GE(first, 0);
	io_control_write(port, 0x7F, 0);
	io_data_write(port, 0x11, 10);
	EXPECT_EQ(recv_byte(first), 0x11);
	close(first);
	int second = connect_client(path);   // waits in the backlog
	ASSERT_GE(second, 0);
	io_data_write(port, 0x22, 20);
	EXPECT_EQ(recv_byte(second), 0x22);
	close(second);
}

TEST_F(IoSocket, WaitForAPeerEndsWhenTheProgramIsAskedToExit)
{
	set.setup("generic");
	io_port *port = set.ports;
	io_control_write(port, 0x7F, 0);
	std::atomic<bool> done{false};
	std::thread stopper([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		korvane_exit_requested = 1;
		// Should the flag be ignored, a client ends the wait after a while so
		// that the test fails instead of hanging.
		for (int i = 0; i < 50 && !done; i++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		if (!done) {
			close(connect_client(path));
		}
	});
	auto start = std::chrono::steady_clock::now();
	io_data_write(port, 0x11, 10);
	done = true;
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
	EXPECT_EQ(port->device.generic.conn_fd, -1);
	stopper.join();
}

TEST_F(IoSocket, PeerOfAnotherUserIsRefused)
{
	if (geteuid() != 0) {
		GTEST_SKIP() << "needs root to run a peer under another user id";
	}
	set.setup("generic");
	io_port *port = set.ports;
	// Let the other user reach the socket, so that only the uid check stands.
	chmod(dir.c_str(), 0755);
	chmod(path.c_str(), 0666);
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		if (setgid(65534) || setuid(65534)) {
			_exit(2);
		}
		int fd = connect_client(path);
		char c = fd >= 0 ? 'c' : 'f';
		if (write(ready[1], &c, 1) != 1 || fd < 0) {
			_exit(3);
		}
		uint8_t b;
		// Refused: the connection is closed without a byte.
		_exit(recv(fd, &b, 1, 0) == 0 ? 0 : 1);
	}
	char c = 0;
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	ASSERT_EQ(c, 'c');
	int own = connect_client(path);
	ASSERT_GE(own, 0);
	io_control_write(port, 0x7F, 0);
	testing::internal::CaptureStderr();
	io_data_write(port, 0x33, 10);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Refused a connection to the IO socket from user 65534"), std::string::npos) << err;
	EXPECT_EQ(recv_byte(own), 0x33);
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	close(own);
	close(ready[0]);
	close(ready[1]);
}

// ---- generic serial device -------------------------------------------------------------------------

TEST_F(IoSocket, SerialBytesCrossTheSocketOnlyWithSerialOutEnabled)
{
	set.setup("serial");
	io_port *port = set.ports;
	ASSERT_EQ(port->device_type, IO_GENERIC_SERIAL) << set.err;
	int client = connect_client(path);
	ASSERT_GE(client, 0);
	uint32_t cycle = 0;
	auto run_bits = [&](int bits) {
		for (int i = 0; i < bits; i++) {
			io_run(port, cycle += 11186);
		}
	};
	// Serial out disabled: the byte goes nowhere.
	io_sctrl_write(port, SCTRL_IN_EN, cycle);
	io_tx_write(port, 0x99, cycle);
	run_bits(12);
	uint8_t b;
	EXPECT_EQ(recv(client, &b, 1, MSG_DONTWAIT), -1);

	io_sctrl_write(port, SCTRL_OUT_EN | SCTRL_IN_EN, cycle);
	io_tx_write(port, 0x5A, cycle);
	run_bits(12);
	EXPECT_EQ(recv_byte(client), 0x5A);
	send_byte(client, 0xC3);
	int got = -1;
	for (int i = 0; i < 200 && got < 0; i++) {
		run_bits(1);
		if (port->serial_ctrl & SCTRL_RX_READY) {
			got = io_rx_read(port, cycle);
		}
		if (got < 0 && i % 20 == 19) {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	}
	EXPECT_EQ(got, 0xC3);

	// The peer leaves; the next byte goes to the peer after it, and the
	// broken connection costs no SIGPIPE.
	close(client);
	int next = connect_client(path);
	ASSERT_GE(next, 0);
	io_tx_write(port, 0x42, cycle);
	run_bits(12);
	io_tx_write(port, 0x43, cycle);
	run_bits(12);
	int first = recv_byte(next);
	EXPECT_EQ(first, 0x42);
	EXPECT_EQ(recv_byte(next), 0x43);
	close(next);
}
