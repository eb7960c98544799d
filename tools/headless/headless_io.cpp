// The headless host's writes and its stop signals: the write loop, the
// streams every output and standard output are made of, and the ticks that
// wake a call waiting on a reader once the run is interrupted. Component:
// headless host.
#include "tools/headless/headless_io.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "genesis/net.h"
#include "tools/headless/headless_args.h"

// ---- stop signals and ticks -----------------------------------------------------------

// The first of SIGINT, SIGTERM and SIGHUP to come is kept in hs.interrupted:
// the frame loop ends, the game goes through the same unload as after its
// last frame, and then the host ends by that signal.
static int const stop_signals[] = {SIGINT, SIGTERM, SIGHUP};   // SIGHUP: the terminal hung up

// Nothing may hold an interrupted run's ending: not an open that waits for a
// FIFO's reader, nor a write to a reader that stopped reading. The stop
// signal lets a call it cuts into go on (the image loading is not cut by
// Ctrl-C), so from the signal on a timer sends a tick to the main thread,
// 50 ms after it and every 50 ms from then, and each cuts whatever waits
// with EINTR. The open is then given up; the write loop looks at its
// reader and waits on while it reads. The tick is a real-time signal that
// gets its handler only from the stop on: before, it does what it did when
// the host started (SIGALRM, which `timeout -s ALRM` sends, must still end
// the run). Another process may send it too; all that does is make the loop
// look again, as a tick does. The timer is aimed at the thread: a signal to
// the process may be taken by any thread that does not block it. Where no
// timer can be made (a limit on queued signals), the stop signal itself cuts
// the call it comes into, and the writes after it wait in poll instead.
static int       tick_signal;    // SIGRTMIN + 4, known only when the program runs
static timer_t   stop_ticker;
static bool      stop_ticking;   // the timer was made
static volatile sig_atomic_t ticks_armed;   // the stop came and the ticks run

static long const stop_tick_ns = 50 * 1000 * 1000;

// What counts is the call that the tick cuts.
static void stop_tick(int) {}

static void stop_signal(int sig)
{
	int saved = errno;   // the code this cut into may be about to read it
	if (!hs.interrupted) {
		// The ticks run before the stop is seen: a write that sees the stop
		// knows whether a tick will cut its next wait (this may run on
		// another thread than the write's).
		if (stop_ticking) {
			struct sigaction tick = {};
			tick.sa_handler = stop_tick;   // no SA_RESTART: the tick is there to cut
			sigemptyset(&tick.sa_mask);
			struct itimerspec every = {{0, stop_tick_ns}, {0, stop_tick_ns}};
			ticks_armed = sigaction(tick_signal, &tick, nullptr) == 0
			              && timer_settime(stop_ticker, 0, &every, nullptr) == 0;
		}
		hs.interrupted = sig;
	}
	// A controller-port device waiting for its peer inside the core gives up.
	korvane_exit_requested = 1;
	errno = saved;
}

void headless_catch_signals()
{
	// Blocked, not ignored: the write fails with EPIPE either way, and the
	// disposition stays the one the host was given.
	sigset_t mask;
	sigemptyset(&mask);
	sigaddset(&mask, SIGPIPE);
	sigprocmask(SIG_BLOCK, &mask, nullptr);

	tick_signal = SIGRTMIN + 4;
	sigemptyset(&mask);
	sigaddset(&mask, tick_signal);
	struct sigevent to_main = {};
	to_main.sigev_notify    = SIGEV_THREAD_ID;
	to_main.sigev_signo     = tick_signal;
	to_main._sigev_un._tid  = gettid();   // sigev_notify_thread_id, which older C libraries do not name
	// A mask given by the parent would hold the ticks back.
	stop_ticking = sigprocmask(SIG_UNBLOCK, &mask, nullptr) == 0
	               && timer_create(CLOCK_MONOTONIC, &to_main, &stop_ticker) == 0;

	struct sigaction action = {};
	action.sa_handler = stop_signal;
	// Without the ticks the signal itself cuts a call that waits.
	action.sa_flags = stop_ticking ? SA_RESTART : 0;
	// One handler at a time: the first signal is the one kept.
	sigemptyset(&action.sa_mask);
	for (int sig : stop_signals) {
		sigaddset(&action.sa_mask, sig);
	}
	for (int sig : stop_signals) {
		// A signal ignored when the host starts was ignored on purpose (nohup
		// for SIGHUP, a script's background job for SIGINT) and stays so.
		struct sigaction given;
		if (sigaction(sig, nullptr, &given) == 0 && given.sa_handler == SIG_IGN) {
			continue;
		}
		sigaction(sig, &action, nullptr);
	}
}

// ---- the write loop -------------------------------------------------------------------

// How long a reader may take no bytes after the stop before its write is
// given up: long enough for a reader that works in bursts (a player that
// fills its buffer, an encoder) to come back, short enough that Ctrl-C on
// a reader that hangs still ends the run at once to a person's eye.
static long const reader_patience_ns = 1000 * 1000 * 1000;

// The destinations given up after the stop, by the file they are: one that
// took no bytes for a second takes none the next time either (the log's
// FIFO, which descriptor 1 shares, also gets the "Saved" lines of the
// unload). Only pipes, FIFOs, sockets and terminals ever wait, a few at
// most; a table that is full forgets, which costs another second.
struct given_up_file {
	dev_t dev;
	ino_t ino;
};
static given_up_file given_up[8];
static unsigned      given_up_count;

static bool was_given_up(int fd)
{
	struct stat st;
	if (!given_up_count || fstat(fd, &st) != 0) {
		return false;
	}
	for (unsigned i = 0; i < given_up_count; i++) {
		if (given_up[i].dev == st.st_dev && given_up[i].ino == st.st_ino) {
			return true;
		}
	}
	return false;
}

static void remember_given_up(int fd)
{
	struct stat st;
	if (given_up_count < sizeof(given_up) / sizeof(given_up[0]) && fstat(fd, &st) == 0) {
		given_up[given_up_count++] = {st.st_dev, st.st_ino};
	}
}

// The bytes written to `fd` that its reader has not taken yet: what a pipe
// or FIFO holds (FIONREAD answers on the writing end too), a socket's or
// terminal's output queue; -1 where that cannot be known, and then only the
// write's own progress shows the reader taking bytes.
static long queued_for_reader(int fd)
{
	struct stat st;
	int         n = 0;
	if (fstat(fd, &st) != 0) {
		return -1;
	}
	int request = S_ISFIFO(st.st_mode) ? FIONREAD : S_ISSOCK(st.st_mode) ? SIOCOUTQ : S_ISCHR(st.st_mode) ? TIOCOUTQ : 0;
	return request && ioctl(fd, request, &n) == 0 ? n : -1;
}

// What one write has seen of its reader since the stop: when the reader
// was last seen taking bytes, and how many waited for it at the last look.
struct reader_watch {
	bool     watching = false;   // since the write's last progress
	int64_t  since_ns = 0;
	long     queued   = -1;
};

static int64_t monotonic_ns()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

// Looked at each time a write after the stop is cut or refused: true once
// the reader has taken nothing for reader_patience_ns. A queue that shrank
// since the last look is a reader at work, even when the write itself has
// not moved (one of a pipe's atomic size waits for room for all of it).
static bool reader_stalled(int fd, reader_watch *w)
{
	long    queued = queued_for_reader(fd);
	int64_t now    = monotonic_ns();
	bool    took   = !w->watching || (queued >= 0 && w->queued >= 0 && queued < w->queued);
	w->queued      = queued;
	if (took) {
		w->watching = true;
		w->since_ns = now;
		return false;
	}
	return now - w->since_ns >= reader_patience_ns;
}

// Without the ticks nothing would cut a write that waits once the stop
// came: the stop signal cut the one it came into (the handler has no
// SA_RESTART then), and each later one is made only once poll says the
// descriptor takes bytes, and no longer than a pipe takes whole when it has
// room at all. The wait for that is the stop tick's length. False when the
// wait ran out or poll was cut.
static bool writable_soon(int fd, size_t *size)
{
	pollfd ready = {fd, POLLOUT, 0};
	if (poll(&ready, 1, (int)(stop_tick_ns / 1000000)) <= 0) {
		return false;
	}
	*size = *size < PIPE_BUF ? *size : PIPE_BUF;
	return true;
}

bool headless_write_all(int fd, void const *data, size_t size)
{
	uint8_t const *p = (uint8_t const *)data;
	reader_watch   watch;
	while (size) {
		if (hs.interrupted && was_given_up(fd)) {
			errno = EINTR;
			return false;
		}
		size_t chunk = size;
		if (hs.interrupted && !ticks_armed && !writable_soon(fd, &chunk)) {
			if (reader_stalled(fd, &watch)) {
				remember_given_up(fd);
				errno = EINTR;
				return false;
			}
			continue;
		}
		ssize_t done = write(fd, p, chunk);
		if (done > 0) {
			p    += done;
			size -= (size_t)done;
			watch.watching = false;
			continue;
		}
		if (done == 0) {
			errno = ENOSPC;
			return false;
		}
		if (errno == EAGAIN || errno == EWOULDBLOCK) {
			// A descriptor left non-blocking by whoever started the host:
			// waited on until it takes bytes, a tick or a signal ending the
			// wait sooner.
			pollfd ready = {fd, POLLOUT, 0};
			poll(&ready, 1, hs.interrupted ? (int)(stop_tick_ns / 1000000) : -1);
		} else if (errno != EINTR) {
			return false;
		}
		if (hs.interrupted && reader_stalled(fd, &watch)) {
			remember_given_up(fd);
			errno = EINTR;
			return false;
		}
	}
	return true;
}

// ---- streams --------------------------------------------------------------------------

// A stream's descriptor and the reason its last write failed; the streams
// are kept in a list so that the reason can be found from the FILE.
struct stream_cookie {
	int            fd;
	bool           owns_fd;   // closed at fclose (not descriptors 1 and 2)
	int            error;     // errno of the last failed write, 0 none
	FILE          *f;
	stream_cookie *next;
};
static stream_cookie *streams;

static ssize_t stream_write(void *cookie, char const *data, size_t size)
{
	auto *s = (stream_cookie *)cookie;
	if (!headless_write_all(s->fd, data, size)) {
		s->error = errno;
		return 0;   // the C library sets the stream's error flag for a short write
	}
	return (ssize_t)size;
}

static int stream_seek(void *cookie, off64_t *offset, int whence)
{
	off_t at = lseek(((stream_cookie *)cookie)->fd, *offset, whence);
	if (at < 0) {
		return -1;
	}
	*offset = at;
	return 0;
}

static int stream_close(void *cookie)
{
	auto *s = (stream_cookie *)cookie;
	for (stream_cookie **at = &streams; *at; at = &(*at)->next) {
		if (*at == s) {
			*at = s->next;
			break;
		}
	}
	// A close cut by a tick has closed the descriptor all the same.
	int result = s->owns_fd && close(s->fd) != 0 && errno != EINTR ? -1 : 0;
	int err    = errno;
	free(s);
	errno = err;
	return result;
}

FILE *headless_stream(int fd, bool owns_fd)
{
	auto *s = (stream_cookie *)calloc(1, sizeof(stream_cookie));
	if (!s) {
		return nullptr;
	}
	s->fd      = fd;
	s->owns_fd = owns_fd;
	cookie_io_functions_t io = {nullptr, stream_write, stream_seek, stream_close};
	FILE *f = fopencookie(s, "w", io);
	if (!f) {
		int err = errno;
		free(s);
		errno = err;
		return nullptr;
	}
	s->f    = f;
	s->next = streams;
	streams = s;
	if (isatty(fd)) {
		setvbuf(f, nullptr, _IOLBF, BUFSIZ);
	}
	return f;
}

int headless_stream_error(FILE *f)
{
	for (stream_cookie const *s = streams; s; s = s->next) {
		if (s->f == f) {
			return s->error;
		}
	}
	return 0;
}

void headless_take_standard_streams()
{
	if (FILE *out = headless_stream(STDOUT_FILENO, false)) {
		stdout = out;
	}
	if (FILE *err = headless_stream(STDERR_FILENO, false)) {
		setvbuf(err, nullptr, _IONBF, 0);
		stderr = err;
	}
}
