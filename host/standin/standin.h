// Stand-in devices for the console front end: a virtual framebuffer, console
// keyboard and terminal, OSS device, serial line, kernel command line and a
// virtual clock, all driven by a scenario. Component: frontend (test tooling;
// never part of the shipped program).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <termios.h>

#include "tools/common/png_write.h"

// Something that happens once the front end has run `at` main-loop passes
// (by_frame) or once the virtual clock has advanced `at` milliseconds.
enum standin_event_kind {
	STANDIN_KEYS,    // `bytes` arrive on the keyboard in one read
	STANDIN_SIGNAL,  // `signal` is delivered to the installed handler
	STANDIN_ADVANCE, // the virtual clock jumps by `at_ns`
};

struct standin_event {
	standin_event_kind   kind;
	bool                 by_frame;
	uint64_t             at;      // passes, or milliseconds since start
	std::vector<uint8_t> bytes;
	int                  signal;
	int64_t              at_ns;
	bool                 done;
};

enum standin_dsp {
	STANDIN_DSP_OK,          // answers the format, 2 channels and the rate (or dsp_rate)
	STANDIN_DSP_ABSENT,      // no /dev/dsp
	STANDIN_DSP_BAD_FORMAT,  // answers unsigned 8-bit samples
	STANDIN_DSP_BAD_CHANNELS,// answers mono
	STANDIN_DSP_BAD_SPEED,   // refuses the rate
};

struct standin_scenario {
	std::vector<std::string> args;       // program arguments after its name
	bool        has_cmdline = true;
	std::string cmdline = "console=tty0 quiet\n";

	bool     fb_present = true;
	uint32_t xres = 640, yres = 480;
	uint32_t xoffset = 0, yoffset = 0;   // pan offsets
	uint32_t line_length = 0;            // 0: 4 x (xoffset + xres)
	uint32_t smem_len = 0;               // 0: line_length x (yoffset + yres)
	uint32_t bpp = 32;
	bool     bgr = false;                // red at bit 0, blue at bit 16

	bool console = true;                 // standard input is a console with a keyboard
	bool refuse_raw = false;             // tcsetattr fails
	bool refuse_mediumraw = false;       // KDSKBMODE fails

	standin_dsp dsp = STANDIN_DSP_OK;
	int         dsp_rate = 0;            // rate the device answers; 0: the one asked for
	size_t      dsp_write_max = 0;       // bytes taken per write; 0: all
	bool        mixer = true;
	bool        serial = true;
	// Main-loop pass from which the reader of an output is gone, as when the
	// far end of a pipe closes: every write to it then fails with EPIPE and
	// raises SIGPIPE, whose default action ends the process for real. 0: never.
	uint32_t    serial_gone_at = 0;
	uint32_t    stdout_gone_at = 0;
	uint32_t    dsp_gone_at = 0;

	std::string games_dir;               // where "/games" is; empty: "/games" itself
	int64_t     uid = -1;                // user id reported; -1: the one the stand-in runs as, as the program does
	std::vector<standin_event> events;
	std::vector<uint32_t> pictures;      // snapshot the screen after this many passes
	uint64_t    end_ms = 600000;         // SIGTERM arrives then
	bool        echo_serial = false;     // copy status lines to standard output as sent
	bool        test_machine = false;    // the runner loads every image into the test-only machine
};

struct standin_picture {
	std::string          name;   // "frame_00060"
	uint32_t             width, height;
	std::vector<uint8_t> rgb;    // width x height x 3
};

// Installs a scenario and resets every virtual device to its power-on state.
void standin_reset(standin_scenario const &scenario);
// Parses a scenario text; `base_dir` resolves a relative games folder.
bool standin_parse(std::string const &text, std::string const &base_dir,
                   standin_scenario *out, std::string *error);

// What the front end did.
std::string const              &standin_serial();       // the serial transcript
std::string const              &standin_stdout();       // text written to standard output
std::vector<std::string> const &standin_calls();        // the console call log
std::vector<int64_t> const     &standin_sleeps();       // every sleep, in ns
std::vector<int16_t> const     &standin_sound();        // interleaved stereo sent to /dev/dsp
int                             standin_sound_rate();   // rate the device answered
std::vector<standin_picture> const &standin_pictures();
std::vector<uint8_t> const     &standin_framebuffer();  // the whole framebuffer memory
uint32_t                        standin_passes();       // KD_GRAPHICS switches (main-loop passes)
int64_t                         standin_clock();        // virtual ns since start
void                            standin_advance(int64_t ns);
// Console state now.
int            standin_kb_mode();   // K_XLATE at start
int            standin_kd_mode();   // KD_TEXT at start
struct termios standin_termios();
struct termios standin_initial_termios();
int            standin_mixer_volume();  // last SOUND_MIXER_WRITE_VOLUME, -1 when never set

// The screen as the viewer sees it (visible area at the pan offsets).
standin_picture standin_snapshot(char const *name);

// On the appliance the core's own lines on standard output (its debug
// lines, "system_dir: ...", "Saved SRAM to ...") reach the console as the
// front end's text does. From this call on they join standin_stdout() in the
// order they were written, and the status lines echoed as sent go to the
// stream it returns: the runner's real standard output, for its report too.
FILE *standin_console_takes_stdout();

// Writes serial.txt, console.log, stdout.txt, the pictures as PNG and
// sound.wav into `dir`; `report` gets one line per file written.
bool standin_write_outputs(std::string const &dir, std::string *report);

bool wav_write_s16(char const *path, int rate, int channels, int16_t const *samples, size_t count);

// The front end's entry point in the stand-in builds.
int frontend_main(int argc, char **argv);
