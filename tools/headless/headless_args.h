// The headless host's command line and the record it fills: reading the
// options, checking every value and output before anything is opened, and
// opening the outputs (closing them as they were when the run fails before
// its first frame). Component: headless host.
#pragma once
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct pad_setting {
	uint32_t frame;
	unsigned port, id;
	int16_t  value;
};

// A file the host writes as it runs (--hash, --wav, --log). It is opened
// before the game loads, but made empty only once it has loaded: a run that
// fails before its first frame leaves the file as it was.
struct headless_output {
	FILE       *f = nullptr;       // a headless_stream (stdout for "-"), whose fileno() is none
	int         fd = -1;           // the descriptor f writes to (1 for "-")
	std::string name;              // as given on the command line; "-" is standard output
	bool        failed = false;    // a write or the close failed, and that was said
	bool        streamed = false;  // no regular file (a pipe, a device): written from start to end, never sought
	std::string made;              // the file this run made at the open, by its real path: removed when the
	                               // run fails before its first frame; "" when it was there
	dev_t       made_dev = 0;      // that file, so that only it is removed, not one put at its name since
	ino_t       made_ino = 0;
	int         held_for = -1;     // the log until the game has loaded: the file's descriptor, while f
	                               // holds what is written meanwhile in a temporary file (for "-", f
	                               // stays stdout, descriptor 1 is the temporary file and this a copy
	                               // of the real standard output)
	std::vector<std::pair<off_t, off_t>> host_lines;   // while held: the byte ranges of f that the host
	                                                   // wrote (not the core), left out when a failed
	                                                   // run hands the core's lines to standard error
};

struct headless_state {
	// command line
	bool                     help = false;   // --help: the text is written, nothing runs
	uint32_t                 frames = 60;
	std::vector<std::string> option_keys, option_values;
	std::string              system_dir;
	std::string              save_dir;
	bool                     in_memory = false;
	std::vector<pad_setting> pads;
	std::string              png_prefix;
	std::string              dump_prefix;
	bool                     dump = false;
	uint32_t                 png_every = 1;
	bool                     test_machine = false;
	char const              *image = nullptr;
	// outputs
	headless_output hash, wav, log;
	bool     stdout_in_log = false;  // descriptor 1 was pointed at the log file
	bool     write_failed = false;
	// progress
	uint32_t frame = 0;            // retro_run calls so far
	uint32_t presented = 0;        // video callbacks
	uint64_t audio_frames = 0;     // stereo frames received
	bool     running = false;      // inside the frame loop: an exit now is the machine stopping
	volatile sig_atomic_t interrupted = 0;   // the first of SIGINT, SIGTERM and SIGHUP to come, 0 before
	std::string last_message;
	std::string last_error;        // the core's last error-level log line
};

extern headless_state hs;

// The files --dump can write, each PREFIX and its name; which of them a run
// writes depends on the machine, which is known only once the image loads.
enum headless_dump_file {
	DUMP_FILE_WORK_RAM,   // every machine with dumps
	DUMP_FILE_VRAM,       // Mega Drive and Master System families
	DUMP_FILE_CRAM,       // Mega Drive and Master System families
	DUMP_FILE_VSRAM,      // Mega Drive family
	DUMP_FILE_CART_RAM,   // Master System family
	DUMP_FILES
};
extern char const *const headless_dump_names[DUMP_FILES];

// Each returns -1 to go on, else the exit status after saying why.
// Reads the arguments into hs (--help sets hs.help and returns 0 where it
// stands; the caller writes the text).
int headless_parse_args(int argc, char **argv);
// The help, for --help.
extern char const headless_usage_text[];
// Checks every value the host or the core could only fail on later, and
// every file the run would write, before any of them is opened.
int headless_check_args();
// Opens --hash, --wav and --log, each without emptying it (a name with
// nothing behind it is made); run only after headless_check_args. One that
// cannot be opened is refused, and the others are closed again as they were.
// So they are when a stop signal comes meanwhile (an open that waits for a
// FIFO's reader is cut): then status 1, and the caller ends by the signal.
int headless_open_outputs();
// Once the game has loaded, before any output is emptied: every save file
// of the game and its temporary files (known only now, as the saves find
// them) against the outputs and the pictures, by the file a name leads to.
// One that an output would write, or that a sweep of the saves would
// remove, is refused, with status 2. The refusal's line is put in *refusal,
// to be said by the caller.
int headless_check_saves(std::string *refusal);
// Copies the bytes `start` to `end` (-1: to its end) of the file `from` to
// `to`, reading by position and writing with headless_write_all
// (headless_io.h); false when a read or a write failed (errno).
bool headless_copy_bytes(int from, off_t start, off_t end, int to);
// For a run that fails before its first frame: the lines the core said
// while the log was held (not the host's own) go to standard error, and so
// does whatever the core says from here on, as in a run without a log; the
// log file is left as it was. Nothing when no log is held.
void headless_release_log();
// Closes the outputs of a run that ends before its first frame, each left as
// it was (the log released first), and a file the open made is removed.
void headless_abandon_outputs();
