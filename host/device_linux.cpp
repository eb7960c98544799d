// The real devices behind the console front end: thin wrappers over the Linux
// system calls, used by the shipped program. Component: frontend.
#include "host/device.h"

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

int dev_open(char const *path, int flags)
{
	// No mode argument is passed, so `flags` must not include O_CREAT or O_TMPFILE, which need
	// one.
	return open(path, flags);
}

int dev_close(int fd)
{
	return close(fd);
}

ssize_t dev_read(int fd, void *buf, size_t count)
{
	return read(fd, buf, count);
}

ssize_t dev_write(int fd, void const *buf, size_t count)
{
	return write(fd, buf, count);
}

int dev_vdprintf(int fd, char const *fmt, va_list args)
{
	return vdprintf(fd, fmt, args);
}

int dev_ioctl(int fd, unsigned long request, void *arg)
{
	return ioctl(fd, request, arg);
}

int dev_ioctl_value(int fd, unsigned long request, unsigned long value)
{
	return ioctl(fd, request, value);
}

void *dev_mmap(size_t length, int fd)
{
	// MAP_SHARED makes stores reach the device; with a private mapping they would stay in this
	// process's own copy.
	return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

int dev_munmap(void *addr, size_t length)
{
	return munmap(addr, length);
}

int dev_tcgetattr(int fd, struct termios *settings)
{
	return tcgetattr(fd, settings);
}

int dev_tcsetattr(int fd, int when, struct termios const *settings)
{
	return tcsetattr(fd, when, settings);
}

int dev_access(char const *path, int mode)
{
	return access(path, mode);
}

char const *dev_path(char const *path)
{
	// Hands back the caller's own pointer, so it lasts the whole run only if the caller's string
	// does, as the front end's static paths do.
	return path;
}

int64_t dev_clock_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	// Widened before multiplying so a 32-bit time_t cannot overflow: 5 s and 250 ns give
	// 5000000250.
	return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int dev_nanosleep(struct timespec const *duration)
{
	// The unslept remainder is dropped: a signal ends the sleep early with EINTR, and the main
	// loop recomputes its wait from the deadline.
	return nanosleep(duration, nullptr);
}

unsigned dev_getuid()
{
	return getuid();
}

void dev_on_signal(int sig, void (*handler)(int))
{
	// Zeroed flags leave out SA_RESTART, so a signal can interrupt a blocking read or write with
	// EINTR, and leave out SA_RESETHAND, so the handler stays installed after its first signal.
	struct sigaction action = {};
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	sigaction(sig, &action, nullptr);
}
