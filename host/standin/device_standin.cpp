// The stand-in implementation of the front end's device layer: every call
// answers from the scenario's virtual devices and is recorded; nothing real
// is ever opened. Component: frontend (test tooling).
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/soundcard.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/device.h"
#include "host/standin/standin.h"

// Answers the front end's device calls out of one shared state block, which standin_reset must
// fill from a scenario before the first call. Almost every device call first runs tick, which
// delivers signals and clock jumps that have come due, then finds its virtual descriptor and acts
// on the state. Time is virtual, and passes are counted by switches to graphics mode, so a run
// does not depend on the real clock. Output, sound, pictures and a call log pile up in the state,
// and the standin_ functions at the end hand them out.
enum vfd_kind { VFD_NONE, VFD_FB, VFD_DSP, VFD_MIXER, VFD_SERIAL, VFD_CMDLINE };

struct vfd {
	vfd_kind kind;
	size_t   pos;    // read position (command line)
};

// Virtual descriptors run from 10 to 73, clear of 0 and 1, which the device calls handle apart
// from the table.
enum { FIRST_VFD = 10, MAX_VFD = 64 };
static int64_t const CLOCK_BASE = 1000000000000LL; // the monotonic clock is far from 0

struct standin_state {
	standin_scenario             sc;
	vfd                          fds[MAX_VFD];
	int64_t                      clock;
	std::string                  serial, out;
	FILE                        *terminal;     // where echoed status lines go; null: stdout
	std::vector<std::string>     calls;
	std::vector<int64_t>         sleeps;
	std::vector<int16_t>         sound;
	// Holds at most one byte between writes, since write_dsp takes out every whole pair.
	std::vector<uint8_t>         dsp_partial;  // odd bytes of a write, kept for the next one
	int                          sound_rate;
	std::vector<standin_picture> pictures;
	std::vector<uint8_t>         fb;
	uint32_t                     passes;
	int                          kb_mode, kd_mode, mixer_volume;
	struct termios               termios_now, termios_start;
	// Indexed directly by signal number, 1 to 64; slot 0 stays unused. Null means the default
	// action.
	void                       (*handlers[65])(int);
	std::vector<uint8_t>         pending_keys;  // rest of a key chunk larger than a read
	bool                         end_sent;
	// Owns the strings whose pointers dev_path gives out; standin_reset leaves it alone, so those
	// pointers outlast a reset.
	std::set<std::string>        paths;
};

static standin_state st;

static void record(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
static void record(char const *fmt, ...)
{
	// A longer log line is cut to 255 characters.
	char text[256];
	va_list args;
	va_start(args, fmt);
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	st.calls.push_back(text);
}

static uint32_t line_length()
{
	// Zero means the scenario set no pitch, so rows are packed at 4 bytes a pixel: 640 wide with
	// no pan gives 2560.
	return st.sc.line_length ? st.sc.line_length : 4 * (st.sc.xoffset + st.sc.xres);
}

static uint32_t smem_len()
{
	// The default just covers the panned screen: 2560 bytes a row times 480 rows is 1228800. A
	// scenario may set less, which is why snapshot checks each pixel against the buffer.
	return st.sc.smem_len ? st.sc.smem_len : line_length() * (st.sc.yoffset + st.sc.yres);
}

void standin_reset(standin_scenario const &scenario)
{
	// Works on a copy, so the done marks set during a run never reach the caller's scenario and it
	// can be replayed. This must come before smem_len below, which reads st.sc.
	st.sc = scenario;
	for (vfd &f : st.fds) {
		f = vfd{VFD_NONE, 0};
	}
	st.clock = CLOCK_BASE;
	st.serial.clear();
	st.out.clear();
	st.calls.clear();
	st.sleeps.clear();
	st.sound.clear();
	st.dsp_partial.clear();
	st.sound_rate = 0;
	st.pictures.clear();
	st.fb.assign(scenario.fb_present ? smem_len() : 0, 0);
	st.passes = 0;
	st.kb_mode = K_XLATE;
	st.kd_mode = KD_TEXT;
	st.mixer_volume = -1;
	// Cleared as a whole because dev_tcsetattr compares the entire struct byte by byte, including
	// fields not set here.
	memset(&st.termios_start, 0, sizeof(st.termios_start));
	st.termios_start.c_iflag = ICRNL | IXON;
	st.termios_start.c_oflag = OPOST | ONLCR;
	st.termios_start.c_cflag = CS8 | CREAD;
	st.termios_start.c_lflag = ISIG | ICANON | ECHO | ECHOE | IEXTEN;
	st.termios_start.c_cc[VMIN] = 1;
	st.termios_now = st.termios_start;
	memset(st.handlers, 0, sizeof(st.handlers));
	st.pending_keys.clear();
	st.end_sent = false;
}

// ---------------------------------------------------------------------------
// Scheduled events

static bool due(standin_event const &e)
{
	// Passes count up in next_pass, so "frame 3" comes due once the third pass has begun.
	// Otherwise the time is in milliseconds from the start: 250 is due at 250000000 ns past
	// CLOCK_BASE.
	if (e.by_frame) {
		return st.passes >= e.at;
	}
	return st.clock - CLOCK_BASE >= (int64_t)e.at * 1000000;
}

static void raise_signal(int sig)
{
	record("signal %d", sig);
	// A signal left at its default action or ignored is only logged here; it neither ends nor
	// disturbs the run. reader_gone handles the default SIGPIPE itself.
	if (sig > 0 && sig < 65 && st.handlers[sig] && st.handlers[sig] != SIG_IGN) {
		st.handlers[sig](sig);
	}
}

// A write to an output whose reader is gone (`gone_at` passes, 0 never):
// true after SIGPIPE was raised as the kernel raises it. Left at its default
// action, the signal ends this process as it would end the real program.
static bool reader_gone(uint32_t gone_at)
{
	if (!gone_at || st.passes < gone_at) {
		return false;
	}
	// Only a null handler ends the process. SIG_IGN is not null, so an ignoring program goes on
	// and sees the failed write with EPIPE.
	if (!st.handlers[SIGPIPE]) {
		signal(SIGPIPE, SIG_DFL);
		raise(SIGPIPE);
	}
	raise_signal(SIGPIPE);
	errno = EPIPE;
	return true;
}

// Delivers signals and clock jumps that have come due.
static void tick()
{
	for (standin_event &e : st.sc.events) {
		// Key events are left for read_keys, because they must wait until the program actually
		// reads.
		if (e.done || e.kind == STANDIN_KEYS || !due(e)) {
			continue;
		}
		// Marked before delivery: a handler may make a device call, which ticks again and would
		// otherwise deliver the same event twice.
		e.done = true;
		if (e.kind == STANDIN_SIGNAL) {
			raise_signal(e.signal);
		} else {
			st.clock += e.at_ns;
		}
	}
	// Tested after the loop so that a clock jump made just above can already bring the end.
	// SIGTERM is sent once; the program has to stop by itself.
	if (!st.end_sent && st.clock - CLOCK_BASE >= (int64_t)st.sc.end_ms * 1000000) {
		st.end_sent = true;
		raise_signal(SIGTERM);
	}
}

static standin_picture snapshot(char const *name)
{
	standin_picture p;
	p.name = name;
	p.width = st.sc.xres;
	p.height = st.sc.yres;
	p.rgb.assign((size_t)p.width * p.height * 3, 0);
	if (st.fb.empty()) {
		return p;
	}
	// Matches the channel offsets reported by fb_ioctl. Without bgr, pixel 0x00112233 gives red
	// 0x11, green 0x22, blue 0x33; with bgr, red and blue trade places.
	int r_shift = st.sc.bgr ? 0 : 16, b_shift = st.sc.bgr ? 16 : 0;
	for (uint32_t y = 0; y < p.height; y++) {
		for (uint32_t x = 0; x < p.width; x++) {
			size_t at = (size_t)(st.sc.yoffset + y) * line_length() + (size_t)(st.sc.xoffset + x) * 4;
			uint32_t pixel = 0;
			// Pixels beyond the end of a short framebuffer come out black instead of being read.
			if (at + 4 <= st.fb.size()) {
				memcpy(&pixel, &st.fb[at], 4);
			}
			uint8_t *out = &p.rgb[((size_t)y * p.width + x) * 3];
			out[0] = (uint8_t)(pixel >> r_shift);
			out[1] = (uint8_t)(pixel >> 8);
			out[2] = (uint8_t)(pixel >> b_shift);
		}
	}
	return p;
}

standin_picture standin_snapshot(char const *name)
{
	return snapshot(name);
}

// One main-loop pass has begun (the console switched to graphics).
static void next_pass()
{
	// Runs before the count goes up, so picture N shows what N finished passes left on screen, and
	// picture 0 the screen before the first pass.
	for (uint32_t frame : st.sc.pictures) {
		if (frame == st.passes) {
			char name[32];
			snprintf(name, sizeof(name), "frame_%05u", frame);
			st.pictures.push_back(snapshot(name));
		}
	}
	st.passes++;
}

// ---------------------------------------------------------------------------
// Files and devices

static vfd *lookup(int fd)
{
	if (fd < FIRST_VFD || fd >= FIRST_VFD + MAX_VFD || st.fds[fd - FIRST_VFD].kind == VFD_NONE) {
		return nullptr;
	}
	return &st.fds[fd - FIRST_VFD];
}

static int open_virtual(vfd_kind kind)
{
	for (int i = 0; i < MAX_VFD; i++) {
		// Takes the lowest free slot, so a closed descriptor number is handed out again by the
		// next open.
		if (st.fds[i].kind == VFD_NONE) {
			st.fds[i] = vfd{kind, 0};
			return FIRST_VFD + i;
		}
	}
	errno = EMFILE;
	return -1;
}

int dev_open(char const *path, int flags)
{
	tick();
	vfd_kind kind = VFD_NONE;
	bool present = false;
	if (!strcmp(path, "/dev/fb0")) {
		kind = VFD_FB, present = st.sc.fb_present;
	} else if (!strcmp(path, "/dev/dsp")) {
		kind = VFD_DSP, present = st.sc.dsp != STANDIN_DSP_ABSENT;
	} else if (!strcmp(path, "/dev/mixer")) {
		kind = VFD_MIXER, present = st.sc.mixer;
	} else if (!strcmp(path, "/dev/ttyS0")) {
		kind = VFD_SERIAL, present = st.sc.serial;
	} else if (!strcmp(path, "/proc/cmdline")) {
		kind = VFD_CMDLINE, present = st.sc.has_cmdline;
	}
	int fd = -1;
	// A path not listed above keeps present false and fails just like a device the scenario leaves
	// out.
	if (!present) {
		errno = ENOENT;
	} else {
		fd = open_virtual(kind);
	}
	char const *access_mode = (flags & O_ACCMODE) == O_RDWR ? "rw" : (flags & O_ACCMODE) == O_WRONLY ? "w" : "r";
	record("open %s %s%s%s%s -> %d", path, access_mode, flags & O_NONBLOCK ? " nonblock" : "",
	       flags & O_NOCTTY ? " noctty" : "", flags & O_CLOEXEC ? " cloexec" : "", fd);
	return fd;
}

int dev_close(int fd)
{
	tick();
	vfd *f = lookup(fd);
	if (!f) {
		errno = EBADF;
		return -1;
	}
	record("close %d", fd);
	f->kind = VFD_NONE;
	return 0;
}

static bool raw_reads_block();

static ssize_t read_keys(uint8_t *buf, size_t count)
{
	// A new event is taken only when the last one is used up, so one read never mixes two events.
	// A 5-byte event read 2 bytes at a time arrives as 2, 2 and 1.
	if (st.pending_keys.empty()) {
		for (standin_event &e : st.sc.events) {
			if (e.kind == STANDIN_KEYS && !e.done && due(e)) {
				e.done = true;
				st.pending_keys = e.bytes;
				break;
			}
		}
	}
	if (st.pending_keys.empty()) {
		errno = EAGAIN;
		// With a raw terminal, VMIN and VTIME of 0 make an empty read return 0 at once.
		return raw_reads_block() ? -1 : 0;
	}
	size_t n = st.pending_keys.size() < count ? st.pending_keys.size() : count;
	memcpy(buf, st.pending_keys.data(), n);
	st.pending_keys.erase(st.pending_keys.begin(), st.pending_keys.begin() + (ptrdiff_t)n);
	return (ssize_t)n;
}

ssize_t dev_read(int fd, void *buf, size_t count)
{
	tick();
	if (fd == STDIN_FILENO) {
		return read_keys((uint8_t *)buf, count);
	}
	vfd *f = lookup(fd);
	if (!f || f->kind != VFD_CMDLINE) {
		errno = EBADF;
		return -1;
	}
	std::string const &text = st.sc.cmdline;
	// pos never passes the end of the text, so the subtraction cannot wrap; at the end n is 0,
	// which the caller sees as end of file.
	size_t n = text.size() - f->pos < count ? text.size() - f->pos : count;
	memcpy(buf, text.data() + f->pos, n);
	f->pos += n;
	return (ssize_t)n;
}

static ssize_t write_dsp(uint8_t const *bytes, size_t count)
{
	size_t n = count;
	// A limit of 0 means none. Otherwise the write is short, and the caller must send the rest
	// again from the returned count.
	if (st.sc.dsp_write_max && n > st.sc.dsp_write_max) {
		n = st.sc.dsp_write_max;
	}
	st.dsp_partial.insert(st.dsp_partial.end(), bytes, bytes + n);
	size_t whole = st.dsp_partial.size() / 2;
	for (size_t i = 0; i < whole; i++) {
		// Samples are little-endian pairs. Bytes 0x34 0x12 0x78 give the sample 0x1234, and 0x78
		// waits for the next write.
		st.sound.push_back((int16_t)(st.dsp_partial[2 * i] | st.dsp_partial[2 * i + 1] << 8));
	}
	st.dsp_partial.erase(st.dsp_partial.begin(), st.dsp_partial.begin() + (ptrdiff_t)(whole * 2));
	return (ssize_t)n;
}

ssize_t dev_write(int fd, void const *buf, size_t count)
{
	tick();
	if (fd == STDOUT_FILENO) {
		if (reader_gone(st.sc.stdout_gone_at)) {
			return -1;
		}
		st.out.append((char const *)buf, count);
		return (ssize_t)count;
	}
	vfd *f = lookup(fd);
	if (f && f->kind == VFD_DSP) {
		return reader_gone(st.sc.dsp_gone_at) ? -1 : write_dsp((uint8_t const *)buf, count);
	}
	if (f && f->kind == VFD_SERIAL) {
		if (reader_gone(st.sc.serial_gone_at)) {
			return -1;
		}
		st.serial.append((char const *)buf, count);
		return (ssize_t)count;
	}
	errno = EBADF;
	return -1;
}

int dev_vdprintf(int fd, char const *fmt, va_list args)
{
	tick();
	vfd *f = lookup(fd);
	if (!f || f->kind != VFD_SERIAL) {
		errno = EBADF;
		return -1;
	}
	if (reader_gone(st.sc.serial_gone_at)) {
		return -1;
	}
	char text[4096];
	int n = vsnprintf(text, sizeof(text), fmt, args);
	if (n < 0) {
		return n;
	}
	// vsnprintf returns the length the full text would need, so it is clamped to the 4095
	// characters the buffer can hold.
	size_t len = (size_t)n < sizeof(text) ? (size_t)n : sizeof(text) - 1;
	st.serial.append(text, len);
	if (st.sc.echo_serial) {
		// Once the console has taken stdout, echoing there would mix status lines into the
		// captured console text, so the saved terminal is used.
		FILE *to = st.terminal ? st.terminal : stdout;
		fwrite(text, 1, len, to);
		fflush(to);
	}
	return n;
}

static char const *kb_mode_name(unsigned long mode)
{
	switch (mode) {
	case K_RAW: return "K_RAW";
	case K_XLATE: return "K_XLATE";
	case K_MEDIUMRAW: return "K_MEDIUMRAW";
	case K_UNICODE: return "K_UNICODE";
	default: return "?";
	}
}

// Serves both ioctl forms: arg is used only to return the keyboard mode, value only to set a mode.
static int console_ioctl(unsigned long request, unsigned long value, void *arg)
{
	if (!st.sc.console) {
		record("ioctl 0 %#lx -> ENOTTY", request);
		errno = ENOTTY;
		return -1;
	}
	switch (request) {
	case KDGKBMODE:
		*(int *)arg = st.kb_mode;
		record("ioctl 0 KDGKBMODE -> %s", kb_mode_name((unsigned long)st.kb_mode));
		return 0;
	case KDSKBMODE:
		if (st.sc.refuse_mediumraw && value == K_MEDIUMRAW) {
			record("ioctl 0 KDSKBMODE %s -> EPERM", kb_mode_name(value));
			errno = EPERM;
			return -1;
		}
		st.kb_mode = (int)value;
		record("ioctl 0 KDSKBMODE %s", kb_mode_name(value));
		return 0;
	case KDSETMODE:
		// Each main-loop pass switches to graphics, so this counts passes.
		if (value == KD_GRAPHICS) {
			next_pass();
		}
		// Logged only on a change; the switch repeated on each pass would otherwise flood the call
		// log.
		if ((int)value != st.kd_mode) {
			record("ioctl 0 KDSETMODE %s", value == KD_GRAPHICS ? "KD_GRAPHICS" : "KD_TEXT");
		}
		st.kd_mode = (int)value;
		return 0;
	}
	record("ioctl 0 %#lx -> EINVAL", request);
	errno = EINVAL;
	return -1;
}

static int fb_ioctl(unsigned long request, void *arg)
{
	if (request == FBIOGET_FSCREENINFO) {
		fb_fix_screeninfo *fix = (fb_fix_screeninfo *)arg;
		memset(fix, 0, sizeof(*fix));
		strcpy(fix->id, "standin");
		// Size and pitch come from the same helpers that size the buffer and drive snapshot, so
		// all three agree on the layout.
		fix->smem_len = smem_len();
		fix->line_length = line_length();
		fix->visual = FB_VISUAL_TRUECOLOR;
		record("ioctl fb FBIOGET_FSCREENINFO");
		return 0;
	}
	if (request == FBIOGET_VSCREENINFO) {
		fb_var_screeninfo *var = (fb_var_screeninfo *)arg;
		memset(var, 0, sizeof(*var));
		var->xres = st.sc.xres;
		var->yres = st.sc.yres;
		var->xres_virtual = st.sc.xoffset + st.sc.xres;
		var->yres_virtual = st.sc.yoffset + st.sc.yres;
		var->xoffset = st.sc.xoffset;
		var->yoffset = st.sc.yoffset;
		var->bits_per_pixel = st.sc.bpp;
		var->red = {st.sc.bgr ? 0u : 16u, 8, 0};
		var->green = {8, 8, 0};
		var->blue = {st.sc.bgr ? 16u : 0u, 8, 0};
		var->transp = {24, 8, 0};
		record("ioctl fb FBIOGET_VSCREENINFO");
		return 0;
	}
	errno = EINVAL;
	return -1;
}

static int dsp_ioctl(unsigned long request, int *arg)
{
	switch (request) {
	case SNDCTL_DSP_SETFRAGMENT:
		record("ioctl dsp SETFRAGMENT %#x", *arg);
		return 0;
	// As with a real sound driver, the call succeeds and the format actually chosen comes back
	// through arg, so the caller has to compare it with what it asked for. CHANNELS works the same
	// way.
	case SNDCTL_DSP_SETFMT:
		record("ioctl dsp SETFMT %d", *arg);
		*arg = st.sc.dsp == STANDIN_DSP_BAD_FORMAT ? AFMT_U8 : AFMT_S16_LE;
		return 0;
	case SNDCTL_DSP_CHANNELS:
		record("ioctl dsp CHANNELS %d", *arg);
		*arg = st.sc.dsp == STANDIN_DSP_BAD_CHANNELS ? 1 : 2;
		return 0;
	case SNDCTL_DSP_SPEED:
		record("ioctl dsp SPEED %d", *arg);
		if (st.sc.dsp == STANDIN_DSP_BAD_SPEED) {
			errno = EINVAL;
			return -1;
		}
		// A scenario rate replaces the requested one: asking for 44100 with 48000 set yields
		// 48000. With none set, the request stands. The result is also the rate of the recorded
		// sound.
		if (st.sc.dsp_rate) {
			*arg = st.sc.dsp_rate;
		}
		st.sound_rate = *arg;
		return 0;
	}
	errno = EINVAL;
	return -1;
}

int dev_ioctl(int fd, unsigned long request, void *arg)
{
	tick();
	if (fd == STDIN_FILENO) {
		return console_ioctl(request, 0, arg);
	}
	vfd *f = lookup(fd);
	if (f && f->kind == VFD_FB) {
		return fb_ioctl(request, arg);
	}
	if (f && f->kind == VFD_DSP) {
		return dsp_ioctl(request, (int *)arg);
	}
	if (f && f->kind == VFD_MIXER) {
		if (request == SOUND_MIXER_WRITE_VOLUME) {
			st.mixer_volume = *(int *)arg;
		}
		record("ioctl mixer %s %#x", request == SOUND_MIXER_WRITE_VOLUME ? "VOLUME" : "PCM", *(int *)arg);
		return 0;
	}
	// A known descriptor of the wrong kind gives EINVAL, an unknown one EBADF.
	errno = f ? EINVAL : EBADF;
	return -1;
}

int dev_ioctl_value(int fd, unsigned long request, unsigned long value)
{
	tick();
	if (fd != STDIN_FILENO) {
		errno = EBADF;
		return -1;
	}
	return console_ioctl(request, value, nullptr);
}

void *dev_mmap(size_t length, int fd)
{
	tick();
	vfd *f = lookup(fd);
	// A mapping may be shorter than the buffer but not longer, and an empty one is refused as the
	// kernel does.
	if (!f || f->kind != VFD_FB || length > st.fb.size() || !length) {
		record("mmap %zu -> failed", length);
		errno = EINVAL;
		return MAP_FAILED;
	}
	record("mmap fb %zu", length);
	// The program draws straight into st.fb, which is how snapshot sees its work. The vector must
	// not be resized while the mapping is in use; only standin_reset does that.
	return st.fb.data();
}

int dev_munmap(void *addr, size_t length)
{
	tick();
	// Nothing is released, as st.fb owns the memory; an address other than the framebuffer's is
	// just noted in the log.
	record("munmap %zu%s", length, addr == st.fb.data() ? "" : " (not the framebuffer)");
	return 0;
}

static bool is_raw(struct termios const &t)
{
	return !(t.c_lflag & (ICANON | ECHO | ISIG)) && t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0;
}

// A non-raw terminal would block a read; the stand-in reports that as an error.
static bool raw_reads_block()
{
	return !is_raw(st.termios_now);
}

int dev_tcgetattr(int fd, struct termios *settings)
{
	tick();
	if (fd != STDIN_FILENO || !st.sc.console) {
		record("tcgetattr %d -> ENOTTY", fd);
		errno = ENOTTY;
		return -1;
	}
	*settings = st.termios_now;
	record("tcgetattr 0");
	return 0;
}

int dev_tcsetattr(int fd, int when, struct termios const *settings)
{
	tick();
	(void)when;
	if (fd != STDIN_FILENO || !st.sc.console || st.sc.refuse_raw) {
		record("tcsetattr %d -> refused", fd);
		errno = st.sc.refuse_raw ? EIO : ENOTTY;
		return -1;
	}
	st.termios_now = *settings;
	// "saved" needs an exact match with the starting settings, which shows in the log that the
	// program restored the terminal.
	bool same = !memcmp(settings, &st.termios_start, sizeof(*settings));
	record("tcsetattr 0 %s", same ? "saved" : is_raw(*settings) ? "raw" : "other");
	return 0;
}

char const *dev_path(char const *path)
{
	std::string real = path;
	// Matches "/games" itself or anything below it, but not "/gamesx". With games_dir "g",
	// "/games/a.bin" becomes "g/a.bin".
	if (!st.sc.games_dir.empty() && real.rfind("/games", 0) == 0 &&
	    (real.size() == 6 || real[6] == '/')) {
		real = st.sc.games_dir + real.substr(6);
	}
	// Elements of a std::set never move, so the pointer stays valid as more paths are added, and a
	// repeated path gets the same one.
	return st.paths.insert(real).first->c_str();
}

int dev_access(char const *path, int mode)
{
	tick();
	// Asks the real file system about the path exactly as given; the "/games" mapping is done only
	// in dev_path.
	return access(path, mode);
}

int64_t dev_clock_ns()
{
	tick();
	// Reading the clock does not move it. Only sleeps, scheduled jumps and standin_advance do, so
	// a loop that polls without sleeping sees time stand still.
	return st.clock;
}

int dev_nanosleep(struct timespec const *duration)
{
	int64_t ns = (int64_t)duration->tv_sec * 1000000000 + duration->tv_nsec;
	st.sleeps.push_back(ns);
	st.clock += ns;
	// Ticks after the clock has moved, unlike the other calls, so events that fall within the
	// sleep arrive before it returns. A signal set for 5 ms during a 16 ms sleep runs its handler
	// at 16 ms, and the sleep is not cut short.
	tick();
	return 0;
}

unsigned dev_getuid()
{
	// A negative uid means the scenario named none.
	return st.sc.uid < 0 ? getuid() : (unsigned)st.sc.uid;
}

void dev_on_signal(int sig, void (*handler)(int))
{
	record("signal handler %d", sig);
	// The handler is only stored; the process's real signal handling is not touched.
	if (sig > 0 && sig < 65) {
		st.handlers[sig] = handler;
	}
}

// ---------------------------------------------------------------------------
// Results

std::string const &standin_serial() { return st.serial; }
std::string const &standin_stdout() { return st.out; }

static ssize_t console_text_write(void *, char const *text, size_t size)
{
	// Joins the same string that dev_write fills for descriptor 1, so both kinds of output form
	// one transcript.
	st.out.append(text, size);
	return (ssize_t)size;
}

FILE *standin_console_takes_stdout()
{
	// Pushes out text already buffered for the real output before stdout is replaced.
	fflush(stdout);
	// The duplicate gives the returned stream a descriptor of its own. If any step fails, stdout
	// stays as it was and is returned, so the caller has a usable stream either way.
	int   fd       = dup(STDOUT_FILENO);
	FILE *terminal = fd >= 0 ? fdopen(fd, "w") : nullptr;
	if (!terminal) {
		if (fd >= 0) {
			close(fd);
		}
		return stdout;
	}
	cookie_io_functions_t io = {nullptr, console_text_write, nullptr, nullptr};
	FILE *console = fopencookie(nullptr, "w", io);
	if (!console) {
		fclose(terminal);
		return stdout;
	}
	// Unbuffered: each piece joins the front end's own writes in the order
	// the two were made.
	setvbuf(console, nullptr, _IONBF, 0);
	stdout      = console;
	st.terminal = terminal;
	return terminal;
}
// These references point into the live state: they grow as the run goes on and are emptied by
// standin_reset, so copy what must last.
std::vector<std::string> const &standin_calls() { return st.calls; }
std::vector<int64_t> const &standin_sleeps() { return st.sleeps; }
std::vector<int16_t> const &standin_sound() { return st.sound; }
int standin_sound_rate() { return st.sound_rate; }
std::vector<standin_picture> const &standin_pictures() { return st.pictures; }
std::vector<uint8_t> const &standin_framebuffer() { return st.fb; }
uint32_t standin_passes() { return st.passes; }
int64_t standin_clock() { return st.clock - CLOCK_BASE; }
// Moves the clock without a tick; events that become due are delivered at the next device call
// that ticks.
void standin_advance(int64_t ns) { st.clock += ns; }
int standin_kb_mode() { return st.kb_mode; }
int standin_kd_mode() { return st.kd_mode; }
struct termios standin_termios() { return st.termios_now; }
struct termios standin_initial_termios() { return st.termios_start; }
// Stays -1 until the program sets the mixer volume.
int standin_mixer_volume() { return st.mixer_volume; }
