// The console front end's only way to the machine it runs on: files and device
// nodes, ioctls, the framebuffer mapping, terminal settings, the clock, sleeps
// and signals. Component: frontend. Two implementations are chosen at link
// time: device_linux.cpp (the real devices, the shipped program) and the
// stand-in under standin/ (virtual devices driven by a scenario).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include <sys/types.h>
#include <termios.h>

// open(2), close(2), read(2), write(2): same results and errno.
int     dev_open(char const *path, int flags);
int     dev_close(int fd);
ssize_t dev_read(int fd, void *buf, size_t count);
ssize_t dev_write(int fd, void const *buf, size_t count);
// vdprintf(3) onto a descriptor.
int     dev_vdprintf(int fd, char const *fmt, va_list args);
// ioctl(2) with a pointer argument, and with a plain integer argument
// (KDSKBMODE and KDSETMODE take their mode by value).
int     dev_ioctl(int fd, unsigned long request, void *arg);
int     dev_ioctl_value(int fd, unsigned long request, unsigned long value);
// A shared read-write mapping of `length` bytes of `fd` from offset 0;
// MAP_FAILED on failure.
void   *dev_mmap(size_t length, int fd);
int     dev_munmap(void *addr, size_t length);
int     dev_tcgetattr(int fd, struct termios *settings);
int     dev_tcsetattr(int fd, int when, struct termios const *settings);
// access(2) on a path of the appliance's file system.
int     dev_access(char const *path, int mode);
// Where a path of the appliance's file system ("/games/...") is found: the
// path itself on the appliance. The result stays valid for the whole run.
char const *dev_path(char const *path);
// CLOCK_MONOTONIC in nanoseconds, and nanosleep(2).
int64_t dev_clock_ns();
int     dev_nanosleep(struct timespec const *duration);
unsigned dev_getuid();
// Installs `handler` for signal `sig`.
void    dev_on_signal(int sig, void (*handler)(int));
