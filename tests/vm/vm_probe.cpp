// korvane_vm_probe: prints the state of a virtual terminal that the console
// front end changes while it runs (console mode, keyboard mode, terminal
// settings), so the VM test's /init can compare it before and after a run.
// Test tooling, never shipped. Component: VM test.
#include <cstdio>

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	char const *path = argc > 1 ? argv[1] : "/dev/tty1";
	int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		perror(path);
		return 1;
	}
	int kb_mode = -1, console_mode = -1;
	struct termios settings = {};
	bool ok = ioctl(fd, KDGKBMODE, &kb_mode) == 0 &&
	          ioctl(fd, KDGETMODE, &console_mode) == 0 &&
	          tcgetattr(fd, &settings) == 0;
	close(fd);
	if (!ok) {
		perror(path);
		return 1;
	}
	// One line; the control characters that raw mode changes are included.
	printf("kbmode=%d kdmode=%d iflag=%#x oflag=%#x cflag=%#x lflag=%#x vmin=%u vtime=%u\n",
	       kb_mode, console_mode, (unsigned)settings.c_iflag, (unsigned)settings.c_oflag,
	       (unsigned)settings.c_cflag, (unsigned)settings.c_lflag,
	       (unsigned)settings.c_cc[VMIN], (unsigned)settings.c_cc[VTIME]);
	return 0;
}
