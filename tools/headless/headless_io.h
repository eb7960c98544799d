// The headless host's writes and its stop signals: the loop every output is
// written through, which waits on a slow reader for as long as it reads, the
// stdio streams over it, and the ticks that wake a waiting call once a stop
// signal came. Component: headless host.
#pragma once
#include <cstddef>
#include <cstdio>

// Catches SIGINT, SIGTERM and SIGHUP (those not ignored at start: nohup's
// SIGHUP stays ignored) into hs.interrupted, and blocks SIGPIPE, so that a
// reader that goes away makes a write fail with EPIPE. Every other signal
// keeps what the host was started with. Called first, before any thread is
// made: a thread takes its signal mask from the thread that makes it.
void headless_catch_signals();

// Writes all `size` bytes to `fd`. A write cut by a signal, or refused by a
// descriptor that a parent left non-blocking, is tried again. Once a stop
// signal came, the write goes on while its reader takes bytes and is given
// up (false, errno EINTR) once the reader has taken none for about a second;
// a destination given up so is given up at once by every later write. False
// with errno set when a write fails (ENOSPC when one takes nothing).
bool headless_write_all(int fd, void const *data, size_t size);

// A stream that writes to `fd` through headless_write_all, every write whole
// or failed (the stream's error flag set then), seeks with lseek and closes
// `fd` at fclose when it `owns_fd`. Buffered as the C library buffers a file:
// by lines on a terminal, in blocks elsewhere. fileno() knows no descriptor
// of it. Null with errno set when it cannot be made.
FILE *headless_stream(int fd, bool owns_fd);
// The errno of the last failed write of a stream made by headless_stream; 0
// when none failed or the stream is another.
int headless_stream_error(FILE *f);
// Points stdout and stderr at such streams over descriptors 1 and 2, so that
// the core's lines and every "-" output go through the same loop; glibc's
// own streams drop their buffered bytes at the first EINTR. Called before
// anything is written to either.
void headless_take_standard_streams();
