// The console front end: the program's entry point and the host of the core.
// It owns the framebuffer, the console keyboard, OSS audio and the serial
// status lines, runs the menu and paces frames. Component: frontend.
// Every device is reached through host/device.h.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/soundcard.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include "core/libretro.h"
#include "core/util.h"
#include "genesis/net.h"
#include "host/device.h"

// The front end's whole state. Fields up to `fps` are the console's basic
// record; the ones after it keep the console sound across menus, faults and
// devices that answer other than asked.
struct frontend_app {
	int32_t  fb_fd;           // framebuffer descriptor, -1 when closed
	int32_t  dsp_fd;          // OSS audio descriptor, -1 while audio is off
	int32_t  serial_fd;       // status channel, -1 when the port failed to open
	int32_t  saved_kb_mode;   // console keyboard mode found at start-up (KDGKBMODE)
	struct termios saved_termios;      // standard input's settings at start-up
	struct fb_var_screeninfo var_info; // framebuffer variable information
	struct fb_fix_screeninfo fix_info; // framebuffer fixed information
	uint8_t  *fb_mem;         // shared mapping of smem_len bytes
	uint32_t *row_buffer;     // xres entries: one converted output row
	uint32_t *x_map;          // xres entries: source column of each box column
	uint8_t  key_down[128];   // 1 while the key with that code is held
	uint8_t  menu_requested;
	uint8_t  quit_requested;
	uint8_t  paused;
	uint8_t  game_loaded;
	uint8_t  key_pulse[128];  // frames left in which a fresh press still reads as held
	uint32_t frames;          // frames drawn by `video` since the last load
	uint32_t drawn_width;     // size of the last frame drawn; 0 forces a clear
	uint32_t drawn_height;
	uint64_t sample_frames;   // audio frames received since the last load
	uint32_t peak;            // largest absolute sample since the last load, 0..32768
	double   fps;             // frame rate used for pacing

	uint8_t  key_stale[128];  // held across a menu or load boundary: ignored until released
	uint8_t  in_menu;         // the menu's wait loop runs: P and Esc do nothing
	uint8_t  started;         // retro_run has run since the load; a reset needs a started machine
	uint8_t  console_taken;   // start-up got as far as saving the terminal and keyboard
	uint8_t  termios_changed; // standard input is in raw mode
	uint8_t  kb_mode_changed; // the keyboard is in medium-raw mode
	uint8_t  shut_down;       // the orderly shutdown has run; nothing is left to restore
	int32_t  src_rate;        // the core's sample rate in whole frames per second
	int32_t  dsp_rate;        // the rate the OSS device answered
	int64_t  resample_phase;  // output position past resample_last, in 1/dsp_rate of an input frame
	int16_t  resample_last[2];// previous input frame (left, right)
};

static frontend_app app;
static volatile sig_atomic_t interrupted;
static int  extended;         // bytes of an extended key sequence still to skip
static char line[4096];       // first line of /proc/cmdline
static char const *playing_game; // the game's path while retro_run runs, else null

enum {
	KEY_ESC       = 1,
	KEY_1         = 2,
	KEY_2         = 3,
	KEY_3         = 4,
	KEY_BACKSPACE = 14,
	KEY_Q         = 16,
	KEY_P         = 25,
	KEY_ENTER     = 28,
	KEY_A         = 30,
	KEY_S         = 31,
	KEY_D         = 32,
	KEY_Z         = 44,
	KEY_X         = 45,
	KEY_C         = 46,
	KEY_F1        = 59,
	KEY_F12       = 88,
	KEY_UP        = 103,
	KEY_LEFT      = 105,
	KEY_RIGHT     = 106,
	KEY_DOWN      = 108,
};

// Pad 1: the key read for each libretro joypad id.
static uint8_t const mapping[12] = {
	KEY_Z,          // 0  B       -> pad A
	KEY_A,          // 1  Y       -> pad X
	KEY_BACKSPACE,  // 2  SELECT  -> pad Mode
	KEY_ENTER,      // 3  START   -> pad Start
	KEY_UP,         // 4  UP
	KEY_DOWN,       // 5  DOWN
	KEY_LEFT,       // 6  LEFT
	KEY_RIGHT,      // 7  RIGHT
	KEY_X,          // 8  A       -> pad B
	KEY_S,          // 9  X       -> pad Y
	KEY_D,          // 10 L       -> pad Z
	KEY_C,          // 11 R       -> pad C
};

static char const games_dir[]      = "/games";
static char const lantern_path[]   = "/games/lantern.bin";
static char const quarry_path[]    = "/games/quarry.bin";
static char const cartridge_path[] = "/games/cartridge.bin";

static char const menu_text[] =
	"\033[2J\033[H\n"
	"  PELLIMOR / SEGA GENESIS\n"
	"\n"
	"  1  Lantern Dash     Keep the ball in play\n"
	"  2  Quarry Path      Collect gems with the arrows\n";
static char const menu_cartridge[] =
	"  3  Supplied cartridge\n";
static char const menu_rest[] =
	"\n"
	"  Enter  Continue last game\n"
	"  Q      Shut down\n"
	"\n"
	"  In game\n"
	"  Arrows       D-pad\n"
	"  Z / X / C    A / B / C\n"
	"  A / S / D    X / Y / Z\n"
	"  Enter        Start\n"
	"  P            Pause\n"
	"  F1           Reset\n"
	"  Esc          Game menu\n"
	"  F12          Shut down\n"
	"\n";

// ---------------------------------------------------------------------------
// Status lines and small services

static void log_message(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
static void log_message(char const *fmt, ...)
{
	if (app.serial_fd < 0) {
		return;
	}
	va_list args;
	va_start(args, fmt);
	dev_vdprintf(app.serial_fd, fmt, args);
	va_end(args);
}

// The core's log function: each message goes out on the status channel as
// one line, whatever its level, ending its line once whether the core's text
// ends in a line end or not.
static void core_log(enum retro_log_level level, char const *fmt, ...)
{
	(void)level;
	if (app.serial_fd < 0) {
		return;
	}
	va_list args;
	va_start(args, fmt);
	char *text = nullptr;
	int   len  = vasprintf(&text, fmt, args);
	va_end(args);
	if (len < 0) {
		return;
	}
	log_message("%.*s\n", (int)line_length(text, (size_t)len), text);
	free(text);
}

static int64_t now()
{
	return dev_clock_ns();
}

static void stop_signal(int sig)
{
	(void)sig;
	interrupted = 1;
	// A controller-port device waiting for its peer inside the core gives up.
	korvane_exit_requested = 1;
}

static void sleep_ns(int64_t ns)
{
	struct timespec ts;
	ts.tv_sec = ns / 1000000000;
	ts.tv_nsec = ns % 1000000000;
	dev_nanosleep(&ts);
}

// Writes all of `size` bytes unless the device refuses: an interrupted write
// is repeated, a partial one continues, anything else drops the rest.
static void write_all(int fd, void const *data, size_t size)
{
	uint8_t const *bytes = (uint8_t const *)data;
	while (size) {
		ssize_t done = dev_write(fd, bytes, size);
		if (done < 0 && errno == EINTR) {
			continue;
		}
		if (done <= 0) {
			return;
		}
		bytes += done;
		size -= (size_t)done;
	}
}

// ---------------------------------------------------------------------------
// Console state: everything start-up changes is put back by one function, so
// that a failed start-up, the orderly shutdown and an exit from inside the
// core (a fatal error, a machine freeze) all leave a usable console.

static void restore_console()
{
	if (app.kb_mode_changed) {
		dev_ioctl_value(STDIN_FILENO, KDSKBMODE, (unsigned long)app.saved_kb_mode);
		app.kb_mode_changed = 0;
	}
	if (app.termios_changed) {
		dev_tcsetattr(STDIN_FILENO, TCSANOW, &app.saved_termios);
		app.termios_changed = 0;
	}
	if (app.console_taken) {
		dev_ioctl_value(STDIN_FILENO, KDSETMODE, KD_TEXT);
		app.console_taken = 0;
	}
}

static void release_devices()
{
	if (app.dsp_fd >= 0) {
		dev_close(app.dsp_fd);
		app.dsp_fd = -1;
	}
	if (app.fb_mem) {
		dev_munmap(app.fb_mem, app.fix_info.smem_len);
		app.fb_mem = nullptr;
	}
	if (app.fb_fd >= 0) {
		dev_close(app.fb_fd);
		app.fb_fd = -1;
	}
	free(app.row_buffer);
	free(app.x_map);
	app.row_buffer = nullptr;
	app.x_map = nullptr;
}

// A machine that stops (a fatal error or a bus lock-up) ends the process from
// inside retro_run, after the core's line saying why: name the game and the
// frame, on the status channel and on the console.
static void note_stopped_machine()
{
	if (!playing_game) {
		return;
	}
	log_message("korvane: %s stopped at frame %u\n", playing_game, app.frames);
	fprintf(stderr, "korvane: %s stopped at frame %u\n", playing_game, app.frames);
	playing_game = nullptr;
}

// Runs at any exit that skipped the orderly shutdown.
static void restore_at_exit()
{
	if (app.shut_down || !app.console_taken) {
		return;
	}
	restore_console();
	note_stopped_machine();
	log_message("KWO_GENESIS_QUIT\n");
	app.shut_down = 1;
}

// A start-up step failed: report it, undo what was changed and give up.
static int startup_failed(char const *what)
{
	int err = errno;
	restore_console();
	release_devices();
	if (app.serial_fd >= 0) {
		dev_close(app.serial_fd);
		app.serial_fd = -1;
	}
	app.shut_down = 1;
	errno = err ? err : ENODEV;
	perror(what);
	return 1;
}

// ---------------------------------------------------------------------------
// Environment callback

static bool environment(unsigned cmd, void *data)
{
	switch (cmd) {
	case RETRO_ENVIRONMENT_SET_MESSAGE: {
		retro_message const *message = (retro_message const *)data;
		if (!message || !message->msg) {
			return false;
		}
		// One status line whatever the text holds: a line end inside a message
		// (which may quote an image's own text) must not forge further lines.
		char text[1024];
		size_t len = 0;
		for (char const *c = message->msg; *c && len < sizeof(text) - 1; c++) {
			text[len++] = (unsigned char)*c < 0x20 || *c == 0x7F ? ' ' : *c;
		}
		while (len && text[len - 1] == ' ') {
			len--;
		}
		text[len] = 0;
		log_message("KWO_GENESIS_MESSAGE %s\n", text);
		return true;
	}
	case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
	case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
		if (!data) {
			return false;
		}
		*(char const **)data = dev_path(games_dir);
		return true;
	case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
		return data && *(retro_pixel_format const *)data == RETRO_PIXEL_FORMAT_XRGB8888;
	case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
	case RETRO_ENVIRONMENT_SET_VARIABLES:
	case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
	case RETRO_ENVIRONMENT_SET_GEOMETRY:
	case RETRO_ENVIRONMENT_SET_CONTENT_INFO_OVERRIDE:
		return true;
	case RETRO_ENVIRONMENT_GET_VARIABLE: {
		retro_variable *var = (retro_variable *)data;
		if (!var || !var->key || strcmp(var->key, "korvane_system_type")) {
			return false;
		}
		var->value = "genesis";
		return true;
	}
	case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
		if (!data) {
			return false;
		}
		*(bool *)data = false;
		return true;
	case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
		if (!data) {
			return false;
		}
		((retro_log_callback *)data)->log = core_log;
		return true;
	default:
		return false;
	}
}

// ---------------------------------------------------------------------------
// Video

static void video(void const *data, unsigned width, unsigned height, size_t pitch)
{
	if (!data || data == RETRO_HW_FRAME_BUFFER_VALID) {
		return;
	}
	if (width < 1 || width > 1024 || height < 1 || height > 1024 || pitch < 4 * (size_t)width) {
		return;
	}
	uint32_t xres = app.var_info.xres, yres = app.var_info.yres;
	uint32_t box_w, box_h;
	if (yres >= 3 * xres / 4) {
		box_w = xres;
		box_h = 3 * xres / 4;
	} else {
		box_w = 4 * yres / 3;
		box_h = yres;
	}
	// The visible screen starts where the pan offsets put it.
	uint32_t left = app.var_info.xoffset + (xres - box_w) / 2;
	uint32_t top = app.var_info.yoffset + (yres - box_h) / 2;

	if (width != app.drawn_width || height != app.drawn_height) {
		memset(app.fb_mem, 0, app.fix_info.smem_len);
		app.drawn_width = width;
		app.drawn_height = height;
		for (uint32_t j = 0; j < box_w; j++) {
			app.x_map[j] = (uint32_t)((uint64_t)j * width / box_w);
		}
		log_message("KWO_GENESIS_VIDEO %ux%u FB=%ux%u UID=%u\n", width, height, xres, yres, dev_getuid());
	}

	uint8_t const *src = (uint8_t const *)data;
	bool native = app.var_info.red.offset == 16 && app.var_info.green.offset == 8 &&
	              app.var_info.blue.offset == 0;
	uint32_t converted = UINT32_MAX;
	for (uint32_t i = 0; i < box_h; i++) {
		uint32_t src_row = (uint32_t)((uint64_t)i * height / box_h);
		if (src_row != converted) {
			uint8_t const *row = src + (size_t)src_row * pitch;
			for (uint32_t j = 0; j < box_w; j++) {
				uint32_t pixel;
				memcpy(&pixel, row + (size_t)app.x_map[j] * 4, 4);
				if (!native) {
					pixel = ((pixel >> 16) & 0xFF) << app.var_info.red.offset |
					        ((pixel >> 8) & 0xFF) << app.var_info.green.offset |
					        (pixel & 0xFF) << app.var_info.blue.offset;
				}
				app.row_buffer[j] = pixel;
			}
			converted = src_row;
		}
		memcpy(app.fb_mem + (size_t)(top + i) * app.fix_info.line_length + (size_t)left * 4,
		       app.row_buffer, (size_t)box_w * 4);
	}
	app.frames++;
}

// ---------------------------------------------------------------------------
// Audio

// Checks a device answer for SETFMT/CHANNELS/SPEED-style ioctls.
static bool dsp_set(int fd, unsigned long request, int value, int *answer)
{
	*answer = value;
	return dev_ioctl(fd, request, answer) >= 0;
}

// Opens and configures the OSS device for the loaded game; leaves audio off
// when anything is refused.
static void setup_audio()
{
	retro_system_av_info av;
	memset(&av, 0, sizeof(av));
	retro_get_system_av_info(&av);
	double fps = av.timing.fps;
	// NaN fails both comparisons, so a rate that is not a number is refused too.
	if (!(fps >= 20 && fps <= 100)) {
		fps = 60;
	}
	app.fps = fps;

	if (app.dsp_fd >= 0) {
		dev_close(app.dsp_fd);
		app.dsp_fd = -1;
	}
	double sample_rate = av.timing.sample_rate;
	if (!(sample_rate >= 1 && sample_rate <= 1000000)) {
		return;
	}
	int rate = (int)(sample_rate + 0.5);

	int fd = dev_open("/dev/dsp", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		return;
	}
	int answer;
	bool ok = dsp_set(fd, SNDCTL_DSP_SETFRAGMENT, 0x4000C, &answer) &&
	          dsp_set(fd, SNDCTL_DSP_SETFMT, AFMT_S16_LE, &answer) && answer == AFMT_S16_LE &&
	          dsp_set(fd, SNDCTL_DSP_CHANNELS, 2, &answer) && answer == 2 &&
	          dsp_set(fd, SNDCTL_DSP_SPEED, rate, &answer) && answer > 0;
	if (!ok) {
		dev_close(fd);
		return;
	}
	app.dsp_fd = fd;
	app.src_rate = rate;
	app.dsp_rate = answer;
	app.resample_phase = 0;
	app.resample_last[0] = app.resample_last[1] = 0;

	int mixer = dev_open("/dev/mixer", O_RDWR | O_CLOEXEC);
	if (mixer >= 0) {
		int volume = 0x5050;
		dev_ioctl(mixer, SOUND_MIXER_WRITE_VOLUME, &volume);
		volume = 0x5050;
		dev_ioctl(mixer, SOUND_MIXER_WRITE_PCM, &volume);
		dev_close(mixer);
	}
	log_message("KWO_GENESIS_AUDIO rate=%d channels=2\n", answer);
}

// Sends stereo frames to the device, resampled by linear interpolation when
// the device plays at another rate than the core produces; otherwise the
// sound would play at the wrong pitch and the non-blocking device would drop
// whatever does not fit.
static void dsp_send(int16_t const *data, size_t count)
{
	if (app.dsp_rate == app.src_rate) {
		write_all(app.dsp_fd, data, count * 4);
		return;
	}
	int16_t out[1024];
	size_t used = 0;
	int64_t step = app.src_rate, whole = app.dsp_rate;
	for (size_t i = 0; i < count; i++) {
		int16_t const *next = data + 2 * i;
		while (app.resample_phase < whole) {
			for (int c = 0; c < 2; c++) {
				int64_t a = app.resample_last[c], b = next[c];
				out[used++] = (int16_t)(a + (b - a) * app.resample_phase / whole);
			}
			app.resample_phase += step;
			if (used == sizeof(out) / sizeof(out[0])) {
				write_all(app.dsp_fd, out, used * 2);
				used = 0;
			}
		}
		app.resample_phase -= whole;
		app.resample_last[0] = next[0];
		app.resample_last[1] = next[1];
	}
	if (used) {
		write_all(app.dsp_fd, out, used * 2);
	}
}

static size_t audio_batch(int16_t const *data, size_t count)
{
	if (!data) {
		return count;
	}
	app.sample_frames += count;
	for (size_t i = 0; i < 2 * count; i++) {
		int32_t value = data[i];
		uint32_t magnitude = (uint32_t)(value < 0 ? -value : value);
		if (magnitude > app.peak) {
			app.peak = magnitude;
		}
	}
	if (app.dsp_fd >= 0) {
		dsp_send(data, count);
	}
	return count;
}

static void audio_sample(int16_t left, int16_t right)
{
	int16_t frame[2] = {left, right};
	audio_batch(frame, 1);
}

// ---------------------------------------------------------------------------
// Keyboard and pad

static bool key_held(int key)
{
	return app.key_down[key] || app.key_pulse[key];
}

// Forgets every key; keys still held stay ignored until they are released,
// so the console's auto-repeat of a key held across a menu or a load does
// not arrive as a fresh press.
static void release_all_keys()
{
	for (int k = 0; k < 128; k++) {
		app.key_stale[k] = app.key_stale[k] || app.key_down[k];
	}
	memset(app.key_down, 0, sizeof(app.key_down));
	memset(app.key_pulse, 0, sizeof(app.key_pulse));
}

static void key_pressed(int key)
{
	switch (key) {
	case KEY_ESC:
		if (!app.in_menu) {
			app.menu_requested = 1;
		}
		break;
	case KEY_P:
		if (app.game_loaded && !app.in_menu) {
			app.paused = !app.paused;
			log_message("KWO_GENESIS_PAUSE %u\n", app.paused);
		}
		break;
	case KEY_ENTER:
		if (app.game_loaded) {
			log_message("KWO_GENESIS_START\n");
		}
		break;
	case KEY_F1:
		// A machine that has not run yet has nothing to reset.
		if (app.game_loaded && app.started) {
			retro_reset();
			log_message("KWO_GENESIS_RESET\n");
		}
		break;
	case KEY_F12:
		app.quit_requested = 1;
		break;
	}
}

static void poll_input()
{
	uint8_t buf[128];
	for (;;) {
		ssize_t got = dev_read(STDIN_FILENO, buf, sizeof(buf));
		if (got <= 0) {
			return;
		}
		for (ssize_t i = 0; i < got; i++) {
			uint8_t byte = buf[i];
			if (extended) {
				extended--;
				continue;
			}
			if (!(byte & 0x7F)) {
				extended = 2;
				continue;
			}
			int key = byte & 0x7F;
			bool pressed = !(byte & 0x80);
			if (!pressed) {
				app.key_stale[key] = 0;
				app.key_down[key] = 0;
				continue;
			}
			if (app.key_stale[key] || app.key_down[key]) {
				continue;
			}
			app.key_down[key] = 1;
			app.key_pulse[key] = 3;
			key_pressed(key);
		}
	}
}

static int16_t input_state(unsigned port, unsigned device, unsigned index, unsigned id)
{
	(void)index;
	if (port != 0 || device != RETRO_DEVICE_JOYPAD || id > 11) {
		return 0;
	}
	return key_held(mapping[id]) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Menu

// Shows the menu and waits for a choice. Returns false when the program is to
// end; otherwise *game is the chosen path, or null to continue the loaded game.
static bool run_menu(bool cartridge_ok, char const **game)
{
	release_all_keys();
	app.menu_requested = 0;
	app.paused = 0;
	app.in_menu = 1;
	dev_ioctl_value(STDIN_FILENO, KDSETMODE, KD_TEXT);
	write_all(STDOUT_FILENO, menu_text, sizeof(menu_text) - 1);
	if (cartridge_ok) {
		write_all(STDOUT_FILENO, menu_cartridge, sizeof(menu_cartridge) - 1);
	}
	write_all(STDOUT_FILENO, menu_rest, sizeof(menu_rest) - 1);
	log_message("KWO_GENESIS_MENU\n");

	*game = nullptr;
	for (;;) {
		if (interrupted || app.quit_requested) {
			app.in_menu = 0;
			return false;
		}
		poll_input();
		if (key_held(KEY_Q)) {
			app.quit_requested = 1;
			continue;
		}
		if (key_held(KEY_1)) {
			*game = lantern_path;
		} else if (key_held(KEY_2)) {
			*game = quarry_path;
		} else if (key_held(KEY_3) && cartridge_ok) {
			*game = cartridge_path;
		} else if (!(key_held(KEY_ENTER) && app.game_loaded)) {
			sleep_ns(10000000);
			continue;
		}
		break;
	}
	app.drawn_width = app.drawn_height = 0;
	release_all_keys();
	app.in_menu = 0;
	return true;
}

// ---------------------------------------------------------------------------
// Start-up, main loop and shutdown

// The start mode: the first argument, or "menu"; a "kwo.genesis=" token on
// the kernel command line overrides both.
static char const *start_mode(int argc, char **argv)
{
	char const *mode = argc > 1 ? argv[1] : "menu";
	int fd = dev_open("/proc/cmdline", O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		return mode;
	}
	size_t used = 0;
	while (used < sizeof(line) - 1) {
		ssize_t got = dev_read(fd, line + used, sizeof(line) - 1 - used);
		if (got < 0 && errno == EINTR) {
			continue;
		}
		if (got <= 0) {
			break;
		}
		used += (size_t)got;
	}
	dev_close(fd);
	line[used] = 0;
	char *end = strchr(line, '\n');
	if (end) {
		*end = 0;
	}
	for (char *token = strtok(line, " \t\n"); token; token = strtok(nullptr, " \t\n")) {
		if (!strncmp(token, "kwo.genesis=", 12)) {
			return token + 12;
		}
	}
	return mode;
}

static bool framebuffer_usable()
{
	fb_var_screeninfo const &v = app.var_info;
	fb_fix_screeninfo const &f = app.fix_info;
	if (v.bits_per_pixel != 32 || v.red.length != 8 || v.green.length != 8 || v.blue.length != 8) {
		return false;
	}
	if (v.xres < 320 || v.xres > 4096 || v.yres < 240 || v.yres > 2160) {
		return false;
	}
	if (v.red.offset > 24 || v.green.offset > 24 || v.blue.offset > 24) {
		return false;
	}
	// The picture is drawn at the pan offsets, so the panned screen must fit too.
	if (v.xoffset > 4096 || v.yoffset > 65536) {
		return false;
	}
	uint64_t row_bytes = 4 * ((uint64_t)v.xoffset + v.xres);
	return f.line_length >= row_bytes &&
	       f.smem_len >= (uint64_t)f.line_length * ((uint64_t)v.yoffset + v.yres);
}

static int open_framebuffer()
{
	app.fb_fd = dev_open("/dev/fb0", O_RDWR | O_CLOEXEC);
	if (app.fb_fd < 0) {
		return -1;
	}
	if (dev_ioctl(app.fb_fd, FBIOGET_FSCREENINFO, &app.fix_info) < 0 ||
	    dev_ioctl(app.fb_fd, FBIOGET_VSCREENINFO, &app.var_info) < 0) {
		return -1;
	}
	if (!framebuffer_usable()) {
		errno = EINVAL;
		return -1;
	}
	void *mem = dev_mmap(app.fix_info.smem_len, app.fb_fd);
	if (mem == MAP_FAILED) {
		return -1;
	}
	app.fb_mem = (uint8_t *)mem;
	app.row_buffer = (uint32_t *)calloc(app.var_info.xres, 4);
	app.x_map = (uint32_t *)calloc(app.var_info.xres, 4);
	if (!app.row_buffer || !app.x_map) {
		errno = ENOMEM;
		return -1;
	}
	return 0;
}

static void reset_state()
{
	memset(&app, 0, sizeof(app));
	app.fb_fd = app.dsp_fd = app.serial_fd = -1;
	app.fps = 60;
	interrupted = 0;
	extended = 0;
}

int main(int argc, char **argv)
{
	static bool exit_hook;
	// Started without standard output or error (by a supervisor that gave
	// it none), the program would write its text into whatever it opened
	// next: the framebuffer, the sound device, a save file.
	if (!open_standard_descriptors()) {
		return 1;
	}
	reset_state();
	// An output whose reader has gone (the status channel, the sound device,
	// the terminal) makes a write fail with EPIPE, dropped like any other
	// failed write, instead of killing the program before the game's saves
	// are written.
	dev_on_signal(SIGPIPE, SIG_IGN);

	char const *mode = start_mode(argc, argv);
	bool cartridge_ok = dev_access(dev_path(cartridge_path), R_OK) == 0;

	if (open_framebuffer() < 0) {
		return startup_failed("Genesis console");
	}
	if (dev_tcgetattr(STDIN_FILENO, &app.saved_termios) < 0 ||
	    dev_ioctl(STDIN_FILENO, KDGKBMODE, &app.saved_kb_mode) < 0) {
		return startup_failed("Genesis console");
	}
	app.console_taken = 1;
	if (!exit_hook) {
		atexit(restore_at_exit);
		exit_hook = true;
	}

	struct termios raw = app.saved_termios;
	cfmakeraw(&raw);
	raw.c_oflag |= OPOST | ONLCR;
	raw.c_cc[VMIN] = 0;
	raw.c_cc[VTIME] = 0;
	if (dev_tcsetattr(STDIN_FILENO, TCSANOW, &raw) < 0) {
		return startup_failed("Genesis keyboard");
	}
	app.termios_changed = 1;
	if (dev_ioctl_value(STDIN_FILENO, KDSKBMODE, K_MEDIUMRAW) < 0) {
		return startup_failed("Genesis keyboard");
	}
	app.kb_mode_changed = 1;

	app.serial_fd = dev_open("/dev/ttyS0", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

	dev_on_signal(SIGINT, stop_signal);
	dev_on_signal(SIGTERM, stop_signal);
	// A console or terminal that hangs up ends the program the same way: the
	// game is unloaded and its saves written, not lost with the process.
	dev_on_signal(SIGHUP, stop_signal);

	retro_set_environment(environment);
	retro_set_video_refresh(video);
	retro_set_audio_sample(audio_sample);
	retro_set_audio_sample_batch(audio_batch);
	retro_set_input_poll(poll_input);
	retro_set_input_state(input_state);
	retro_init();
	retro_set_controller_port_device(0, RETRO_DEVICE_JOYPAD);

	log_message("KWO_GENESIS_READY UID=%u\n", dev_getuid());

	char const *game = nullptr;
	if (!strcmp(mode, "lantern")) {
		game = lantern_path;
	} else if (!strcmp(mode, "quarry")) {
		game = quarry_path;
	} else if (!strcmp(mode, "cartridge") && cartridge_ok) {
		game = cartridge_path;
	}

	int64_t deadline = now();
	uint32_t frames_reported = 0;
	char const *loaded_game = nullptr;
	for (;;) {
		if (interrupted || app.quit_requested) {
			break;
		}
		if (app.menu_requested && !run_menu(cartridge_ok, &game)) {
			break;
		}
		if (game) {
			char const *path = game;
			game = nullptr;
			if (app.game_loaded) {
				retro_unload_game();
				app.game_loaded = 0;
			}
			retro_game_info info = {dev_path(path), nullptr, 0, nullptr};
			if (!retro_load_game(&info)) {
				log_message("KWO_GENESIS_LOAD_FAILED\n");
				app.menu_requested = 1;
				continue;
			}
			app.game_loaded = 1;
			app.started = 0;
			setup_audio();
			app.frames = 0;
			app.drawn_width = app.drawn_height = 0;
			app.sample_frames = 0;
			app.peak = 0;
			release_all_keys();
			frames_reported = 0;
			loaded_game = path;
			log_message("KWO_GENESIS_LOADED %s\n", path);
			deadline = now();
		}
		if (!app.game_loaded) {
			app.menu_requested = 1;
			continue;
		}
		dev_ioctl_value(STDIN_FILENO, KDSETMODE, KD_GRAPHICS);
		poll_input();
		if (app.menu_requested) {
			continue;
		}
		if (!app.paused) {
			playing_game = loaded_game;
			retro_run();
			playing_game = nullptr;
			app.started = 1;
			for (int k = 0; k < 128; k++) {
				if (app.key_pulse[k]) {
					app.key_pulse[k]--;
				}
			}
		}
		if (app.frames >= frames_reported + 60) {
			log_message("KWO_GENESIS_FRAMES %u samples=%zu peak=%u\n", app.frames,
			            (size_t)app.sample_frames, app.peak);
			frames_reported = app.frames;
		}
		deadline += (int64_t)(1000000000.0 / app.fps);
		int64_t wait = deadline - now();
		if (wait > 0) {
			sleep_ns(wait);
		} else if (wait < -100000000) {
			deadline = now();
		}
	}

	if (app.game_loaded) {
		retro_unload_game();
		app.game_loaded = 0;
	}
	retro_deinit();
	restore_console();
	release_devices();
	log_message("KWO_GENESIS_QUIT\n");
	app.shut_down = 1;
	if (app.serial_fd >= 0) {
		dev_close(app.serial_fd);
		app.serial_fd = -1;
	}
	return 0;
}
