// The headless host's command line: the help, reading the options into the
// run's record, checking every value and every file the run would write
// before any is opened, opening the outputs, and closing them as they were
// when the run fails before its first frame. Component: headless host.
#include "tools/headless/headless_args.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/core_options.h"
#include "core/paths.h"
#include "core/saves.h"
#include "core/util.h"
#include "tools/headless/headless_io.h"

headless_state hs;

char const *const headless_dump_names[DUMP_FILES] = {
	"work_ram.bin",
	"vram.bin",
	"cram.bin",
	"vsram.bin",
	"cart_ram.bin",
};

char const headless_usage_text[] =
	"usage: korvane_headless [options] [--] IMAGE\n"
	"Loads IMAGE through the libretro core, runs it headless and writes what came out.\n"
	"\n"
	"  -n, --frames N          frames to run (default 60)\n"
	"  --system TYPE           answer for korvane_system_type (auto, gen, sms, gg, ...)\n"
	"  --option KEY=VALUE      answer for any core option (repeatable)\n"
	"  --system-dir DIR        system directory holding the firmware images\n"
	"  --save-dir DIR          save directory: the game's saves go to DIR/<image name>/\n"
	"                          (without it nothing is saved)\n"
	"  --memory                hand the image over in memory instead of by path\n"
	"  --pad FRAME:PORT:ID:V   from FRAME on, joypad ID of PORT (0 or 1) reads V (repeatable;\n"
	"                          the IDs are below)\n"
	"  --hash FILE             one line per presented frame with its SHA-1 (\"-\": stdout)\n"
	"  --png PREFIX            every presented frame as PREFIX<frame>.png\n"
	"  --png-every N           only every N-th presented frame as PNG (default 1)\n"
	"  --wav FILE              the sound as 16-bit stereo WAVE\n"
	"  --log FILE              environment traffic and messages (\"-\": stdout)\n"
	"  --dump PREFIX           after the last frame: PREFIXwork_ram.bin, PREFIXvram.bin,\n"
	"                          PREFIXcram.bin and PREFIXvsram.bin (Mega Drive, Sega CD,\n"
	"                          Pico, Copera, 32X); PREFIXwork_ram.bin, PREFIXvram.bin,\n"
	"                          PREFIXcram.bin and PREFIXcart_ram.bin (Master System,\n"
	"                          Game Gear, SG-1000, SC-3000); PREFIXwork_ram.bin\n"
	"                          (ColecoVision); other machines are refused before the run\n"
	"  --test-machine          run the built-in test machine (picture and a 440 Hz tone)\n"
	"  -h, --help              this text\n"
	"An option that takes a value takes it as --name=value too (--frames=300).\n"
	"Every number is decimal digits only (V of --pad may begin with '-'). \"--\"\n"
	"ends the options: the argument after it is the image, even one whose name\n"
	"begins with '-'.\n"
	"\n"
	"Pad IDs (libretro joypad ids) on each machine; 4 Up, 5 Down, 6 Left and\n"
	"7 Right on all:\n"
	"  Mega Drive, Sega CD, 32X          0 A, 8 B, 11 C, 3 Start, 1 X, 9 Y, 10 Z, 2 Mode\n"
	"  Pico, Copera                      0 red button, 11 next page, 10 page back\n"
	"  Master System, SG-1000, SC-3000   8 button 1, 11 button 2\n"
	"  Game Gear                         8 button 1, 11 button 2, 3 Start\n"
	"  ColecoVision                      0 left fire, 8 right fire; keypad: 11 *, 3 #,\n"
	"                                    1 key 1, 9 key 2, 10 key 3, 2 key 4\n"
	"  media player                      0, 11 or 3 pause and play\n"
	"Other IDs do nothing on that machine.\n"
	"\n"
	"Every file the run would write (the pictures and dumps too) is checked before\n"
	"any is opened: one that is the image or another output, or whose folder is\n"
	"missing or cannot be written, is refused. A link that leads nowhere is the\n"
	"file it would make; standard output that is a regular file is one more\n"
	"output when \"-\" is given. Devices and FIFOs (/dev/null, a pipe) may take\n"
	"several outputs; --wav to one writes its header once. An output that cannot\n"
	"be opened is refused too, and so is one that is a save file of the game or\n"
	"a temporary file of one, once it has loaded. A run that fails before its\n"
	"first frame leaves every output file as it was and makes none, and writes\n"
	"no save: the outputs are emptied only once the game has loaded, and the log\n"
	"gets what was said meanwhile then (a run that fails says it on stderr\n"
	"instead).\n"
	"\n"
	"SIGINT, SIGTERM and SIGHUP end the run after the current frame, as the last\n"
	"frame would: the game is unloaded (its saves written) and the outputs closed;\n"
	"then the host ends by that same signal: a shell sees 128 and its number (130\n"
	"for SIGINT, 143 for SIGTERM, 129 for SIGHUP). One that comes while the game\n"
	"loads ends the run as a failure does, every output as it was. After the\n"
	"signal, an output whose reader still reads gets every byte; one whose reader\n"
	"takes none for about a second, or a FIFO that no reader opens, is given up\n"
	"and said once. A signal of the three that is ignored when the host starts\n"
	"(nohup ignores SIGHUP) stays ignored; every other signal keeps what the host\n"
	"was started with (SIGALRM ends it, unless it was ignored).\n"
	"The exact rules: docs/headless.md and docs/saves.md.\n"
	"\n"
	"Exit status: 0 when the image loaded and all frames ran; 1 when the load\n"
	"failed, the machine stopped (a fatal error or a bus lock-up), an output could\n"
	"not be written (said once, naming it; standard output closed for a \"-\"\n"
	"output is said before anything runs), a save of the game could not be\n"
	"written, or --dump was given for a machine without memory dumps; 2 for a\n"
	"usage error or a value that cannot be used (a folder that is not there, an\n"
	"unknown machine type or core option value, an output that cannot be\n"
	"opened), said in one line before anything runs (a usage error then points\n"
	"here), and for an output that is a save of the game, said in one line once\n"
	"the image has loaded, before the first frame. An interrupted run ends by\n"
	"its signal, whatever else failed.\n";

// ---- refusals ----------------------------------------------------------------------------

// Where a refusal is said: standard error, or this text when it is to be
// said later (the check of the saves, whose refusal follows what the core
// said while the game loaded).
static std::string *refusal_held;

// Says why the command line is refused, in one line, and returns the usage
// error's status.
static int refuse(char const *fmt, va_list args)
{
	char *text = nullptr;
	if (vasprintf(&text, fmt, args) < 0) {
		text = nullptr;
	}
	std::string line = std::string("korvane_headless: ") + (text ? text : "a value cannot be used") + "\n";
	free(text);
	if (refusal_held) {
		*refusal_held += line;
	} else {
		fputs(line.c_str(), stderr);
	}
	return 2;
}

// A command line that is not one: the line, then where the options are
// told; the whole help would bury the line that matters.
static int usage_error(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
static int usage_error(char const *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	refuse(fmt, args);
	va_end(args);
	fputs("Try 'korvane_headless --help' for the options.\n", stderr);
	return 2;
}

// A value the host cannot use, said in one line before anything runs: a
// typo must not cost a whole run (a save folder that is not there would
// fail every save only at the end).
static int value_error(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
static int value_error(char const *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int status = refuse(fmt, args);
	va_end(args);
	return status;
}

// ---- reading the options -------------------------------------------------------------------

// A count is decimal digits only: strtoul alone would also take leading
// blanks and a sign, and " -18446744073709551615" would wrap round to 1.
static bool parse_u32(char const *text, uint32_t *out)
{
	if (!text || !*text) {
		return false;
	}
	uint64_t v = 0;
	for (char const *c = text; *c; c++) {
		if (*c < '0' || *c > '9') {
			return false;
		}
		v = v * 10 + (uint64_t)(*c - '0');
		if (v > 0xFFFFFFFFu) {
			return false;
		}
	}
	*out = (uint32_t)v;
	return true;
}

// FRAME:PORT:ID:VALUE, each decimal digits: port 0 or 1, id 0-15, a value
// that a joypad reading holds (-32768 to 32767, the one field with a sign).
// False for anything else.
static bool parse_pad(char const *text, pad_setting *p)
{
	if (!text) {
		return false;
	}
	std::vector<std::string> fields(1);
	for (char const *c = text; *c; c++) {
		if (*c == ':') {
			fields.emplace_back();
		} else {
			fields.back() += *c;
		}
	}
	if (fields.size() != 4) {
		return false;
	}
	uint32_t port, id, magnitude;
	bool     negative = fields[3][0] == '-';
	if (!parse_u32(fields[0].c_str(), &p->frame) || !parse_u32(fields[1].c_str(), &port) || port > 1
	    || !parse_u32(fields[2].c_str(), &id) || id > 15
	    || !parse_u32(fields[3].c_str() + negative, &magnitude) || magnitude > (negative ? 32768u : 32767u)) {
		return false;
	}
	p->port  = port;
	p->id    = id;
	p->value = (int16_t)(negative ? -(int32_t)magnitude : (int32_t)magnitude);
	return true;
}

// The long options that take a value, and whether each may be given once
// only (the repeatable ones are checked as core options or pad settings).
static struct { char const *name; bool single; } const value_options[] = {
	{"--frames",     true},
	{"--system",     false},
	{"--option",     false},
	{"--system-dir", true},
	{"--save-dir",   true},
	{"--pad",        false},
	{"--hash",       true},
	{"--wav",        true},
	{"--log",        true},
	{"--png",        true},
	{"--png-every",  true},
	{"--dump",       true},
};

// The long options that take none.
static char const *const flag_options[] = {"--help", "--memory", "--test-machine"};

int headless_parse_args(int argc, char **argv)
{
	std::vector<std::string> given;
	bool options_ended = false;   // after "--" every argument is the image, whatever it begins with
	for (int i = 1; i < argc; i++) {
		char const *a = argv[i];
		if (!options_ended && !strcmp(a, "--")) {
			options_ended = true;
			continue;
		}
		if (options_ended || a[0] != '-' || !a[1]) {
			if (hs.image) {
				return usage_error("only one image, not also %s", a);
			}
			hs.image = a;
			continue;
		}
		// --name=value: the name before the first '=', the value after it.
		char const *eq       = strncmp(a, "--", 2) == 0 ? strchr(a, '=') : nullptr;
		std::string name     = eq ? std::string(a, eq - a) : std::string(a);
		char const *attached = eq ? eq + 1 : nullptr;
		char const *opt      = name.c_str();   // as said in a refusal
		std::string key      = name == "-n" ? "--frames" : name == "-h" ? "--help" : name;
		bool takes_value = false, single = false;
		for (auto const &o : value_options) {
			if (key == o.name) {
				takes_value = true;
				single      = o.single;
			}
		}
		if (attached && !takes_value) {
			bool flag = std::find_if(std::begin(flag_options), std::end(flag_options),
			                         [&](char const *f) { return key == f; }) != std::end(flag_options);
			return flag ? usage_error("%s takes no value", opt) : usage_error("unknown option %s", a);
		}
		if (single) {
			if (std::find(given.begin(), given.end(), key) != given.end()) {
				return usage_error("%s is given twice", key.c_str());
			}
			given.push_back(key);
		}
		// "--frames=" is no value, as "--frames" at the end is none.
		auto value = [&]() -> char const * {
			if (attached) {
				return *attached ? attached : nullptr;
			}
			return i + 1 < argc ? argv[++i] : nullptr;
		};
		if (key == "--help") {
			hs.help = true;
			return 0;
		} else if (key == "--frames") {
			if (!parse_u32(value(), &hs.frames)) {
				return usage_error("%s needs a frame count", opt);
			}
		} else if (key == "--system" || key == "--option") {
			char const *v = value();
			if (!v) {
				return usage_error("%s needs a value", opt);
			}
			if (key == "--system") {
				hs.option_keys.push_back("korvane_system_type");
				hs.option_values.push_back(v);
			} else {
				char const *veq = strchr(v, '=');
				if (!veq || veq == v) {
					return usage_error("--option needs KEY=VALUE, not \"%s\"", v);
				}
				hs.option_keys.push_back(std::string(v, veq - v));
				hs.option_values.push_back(veq + 1);
			}
		} else if (key == "--system-dir" || key == "--save-dir") {
			char const *v = value();
			if (!v || !*v) {
				return usage_error("%s needs a directory", opt);
			}
			(key == "--save-dir" ? hs.save_dir : hs.system_dir) = v;
		} else if (key == "--memory") {
			hs.in_memory = true;
		} else if (key == "--pad") {
			char const *v = value();
			pad_setting p;
			if (!parse_pad(v, &p)) {
				return usage_error("--pad needs FRAME:PORT:ID:VALUE with port 0 or 1, id 0-15 and a value from "
				                   "-32768 to 32767, not \"%s\"", v ? v : "");
			}
			for (pad_setting const &q : hs.pads) {
				if (q.frame == p.frame && q.port == p.port && q.id == p.id) {
					return usage_error("--pad sets a button twice in one frame: \"%s\"", v);
				}
			}
			hs.pads.push_back(p);
		} else if (key == "--hash" || key == "--wav" || key == "--log") {
			char const *v = value();
			if (!v || !*v) {
				return usage_error("%s needs a file", opt);
			}
			headless_output &out = key == "--hash" ? hs.hash : key == "--wav" ? hs.wav : hs.log;
			out.name = v;
		} else if (key == "--png" || key == "--dump") {
			char const *v = value();
			if (!v || !*v) {
				return usage_error("%s needs a file name prefix", opt);
			}
			if (key == "--png") {
				hs.png_prefix = v;
			} else {
				hs.dump_prefix = v;
				hs.dump        = true;
			}
		} else if (key == "--png-every") {
			if (!parse_u32(value(), &hs.png_every) || !hs.png_every) {
				return usage_error("%s needs a count of at least 1", opt);
			}
		} else if (key == "--test-machine") {
			hs.test_machine = true;
		} else {
			return usage_error("unknown option %s", a);
		}
	}
	if (!hs.image) {
		return usage_error("%s", "no image given");
	}
	if (std::find(given.begin(), given.end(), "--png-every") != given.end() && hs.png_prefix.empty()) {
		return usage_error("%s", "--png-every needs --png");
	}
	return -1;
}

// ---- checking the values ------------------------------------------------------------------

// "a, b and c" of the option's values.
static std::string value_list(core_option_def const *opt)
{
	std::string list;
	for (core_option_value const *v = opt->values; v->value; v++) {
		if (v != opt->values) {
			list += v[1].value ? ", " : " and ";
		}
		list += v->value;
	}
	return list;
}

// Each core option answered must be one the core has, with one of its
// values, answered once: the core would take its default for any other
// answer, and the run would go on as if nothing were wrong.
static int check_core_options()
{
	for (size_t i = 0; i < hs.option_keys.size(); i++) {
		std::string const &key = hs.option_keys[i], &val = hs.option_values[i];
		bool system = key == "korvane_system_type";
		for (size_t j = 0; j < i; j++) {
			if (hs.option_keys[j] == key) {
				return value_error("the core option %s is given twice%s", key.c_str(),
				                   system ? " (--system answers it too)" : "");
			}
		}
		core_option_def const *opt = core_option_named(key.c_str());
		if (!opt) {
			std::string keys;
			for (core_option_def const &o : core_options) {
				keys += std::string(keys.empty() ? "" : ", ") + o.key;
			}
			return value_error("--option %s=%s: the core has no option %s; its options are %s", key.c_str(),
			                   val.c_str(), key.c_str(), keys.c_str());
		}
		bool known = false;
		for (core_option_value const *v = opt->values; v->value && !known; v++) {
			known = val == v->value;
		}
		if (!known) {
			if (system) {
				return value_error("--system %s: no such machine type; the types are %s", val.c_str(),
				                   value_list(opt).c_str());
			}
			return value_error("--option %s=%s: %s is not a value of %s; its values are %s", key.c_str(),
			                   val.c_str(), val.c_str(), key.c_str(), value_list(opt).c_str());
		}
	}
	return -1;
}

// Null when `path` is a folder this host can use (written into when
// `writing`), else why not.
static char const *folder_problem(std::string const &path, bool writing)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		return errno == ENOENT ? "the folder does not exist" : strerror(errno);
	}
	if (!S_ISDIR(st.st_mode)) {
		return "it is not a folder";
	}
	if (writing && access(path.c_str(), W_OK | X_OK) != 0) {
		static std::string why;
		why = std::string("the folder cannot be written: ") + strerror(errno);
		return why.c_str();
	}
	return nullptr;
}

// The folder the files PREFIX<something> go to.
static std::string prefix_folder(std::string const &prefix)
{
	size_t slash = prefix.rfind('/');
	return slash == std::string::npos ? "." : slash == 0 ? "/" : prefix.substr(0, slash);
}

// Null when a file can be written at `path` whose folder has passed, else
// why not, said of the file ("is a folder").
static char const *name_problem(std::string const &path)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		return nullptr;
	}
	if (S_ISDIR(st.st_mode)) {
		return "is a folder";
	}
	if (access(path.c_str(), W_OK) != 0) {
		static std::string why;
		why = std::string("cannot be written: ") + strerror(errno);
		return why.c_str();
	}
	return nullptr;
}

// What a name stands for once opened for writing. A regular file that is
// there (links followed) is its device and inode; a name with nothing behind
// it yet is the place of the file an open would make, the name within its
// folder (that folder's device and inode), so that two spellings of one file
// compare equal and a link that leads nowhere is the file it names. Devices,
// FIFOs, sockets and terminals are no file two writers could overwrite each
// other in: none.
struct output_identity {
	enum { NONE, FILE_ID, NAME } kind = NONE;
	dev_t       dev = 0;        // FILE_ID: the file; NAME: the folder it would be made in
	ino_t       ino = 0;
	std::string folder, base;   // the place of the name as given, whatever it leads to; "" when unknown
	std::string made;           // NAME: the name of the file an open would make, in its folder
	bool        temporary = false;   // a save's temporary file (a save's identity)
};

// The name at the end of the chain of links that `path` begins, each link's
// text read against the folder of the link that says it: what an open
// that creates makes when the chain leads nowhere. Bounded as the system
// bounds a chain; a name that is no link is its own end.
static std::string link_chain_end(std::string path)
{
	for (int hop = 0; hop < 40; hop++) {
		struct stat st;
		char        to[4096];
		ssize_t     n;
		if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)
		    || (n = readlink(path.c_str(), to, sizeof(to))) <= 0 || (size_t)n == sizeof(to)) {
			break;
		}
		path = to[0] == '/' ? std::string(to, (size_t)n) : prefix_folder(path) + "/" + std::string(to, (size_t)n);
	}
	return path;
}

static output_identity identity_of(std::string const &path)
{
	output_identity id;
	char *real = realpath(prefix_folder(path).c_str(), nullptr);
	if (real) {
		id.folder = real;
		id.base   = path_file_name(path.c_str());
		free(real);
	}
	struct stat st;
	if (stat(path.c_str(), &st) == 0) {
		if (S_ISREG(st.st_mode)) {
			id.kind = output_identity::FILE_ID;
			id.dev  = st.st_dev;
			id.ino  = st.st_ino;
		}
		return id;
	}
	std::string const end = link_chain_end(path);
	if (stat(prefix_folder(end).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
		id.kind = output_identity::NAME;
		id.dev  = st.st_dev;
		id.ino  = st.st_ino;
		id.made = path_file_name(end.c_str());
	}
	return id;
}

// Standard output as an output: a regular file that it is (`>> run.log`)
// is one more file an output could share; anything else is none.
static output_identity identity_of_stdout()
{
	output_identity id;
	struct stat st;
	if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
		id.kind = output_identity::FILE_ID;
		id.dev  = st.st_dev;
		id.ino  = st.st_ino;
	}
	return id;
}

static bool same_file(output_identity const &a, output_identity const &b)
{
	if (a.kind == output_identity::NONE || a.kind != b.kind) {
		return false;
	}
	return a.dev == b.dev && a.ino == b.ino && (a.kind == output_identity::FILE_ID || a.made == b.made);
}

// Whether --png with a prefix whose file part is `lead` writes a file named
// `base`: the lead, the frame number in five digits or more, ".png".
static bool png_writes(std::string const &lead, std::string const &base)
{
	if (base.size() < lead.size() + 5 + 4 || base.compare(0, lead.size(), lead) != 0
	    || base.compare(base.size() - 4, 4, ".png") != 0) {
		return false;
	}
	return std::all_of(base.begin() + lead.size(), base.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

// A file the run writes under a name known now: --hash, --wav, --log,
// standard output when it is a file and each of the dumps; or a save file of
// the game, which no output may write.
struct named_output {
	char const     *option;           // null: a save file of the game
	std::string     name;
	output_identity id;
	bool            standard = false; // standard output: its identity is taken before it is pointed elsewhere
};

// The outputs as checked before the run, for the check of the saves once the
// game has loaded.
static std::vector<named_output> checked_outputs;

// Says that the output `o` (or the pictures' `picture`) would write the
// game's save file `save`, or a temporary file of that save's, which the
// saves remove as a writer's leftover.
static int save_refused(named_output const *o, std::string const &picture, named_output const &save)
{
	std::string const output = !o ? "--png " + picture : o->standard ? o->option : o->option + (" " + o->name);
	if (save.id.temporary) {
		return value_error("%s is a temporary file of the game's save file %s, which the saves remove as a "
		                   "writer's leftover",
		                   output.c_str(), save.name.c_str());
	}
	return value_error("%s is the game's save file %s, which it would overwrite", output.c_str(), save.name.c_str());
}

// The image and the outputs against each other and against the pictures,
// and the game's saves (`saves`, once it has loaded) against all of them.
// An output over the image would destroy it before it loads, two outputs in
// one file would write over each other, and an output over a save would
// lose the game's progress.
static int check_output_identities(std::vector<named_output> const &outputs,
                                   std::vector<named_output> const &saves = {})
{
	output_identity const image = identity_of(hs.image);
	for (size_t a = 0; a < outputs.size(); a++) {
		if (same_file(outputs[a].id, image)) {
			return value_error("%s is the image itself, which an output would overwrite", outputs[a].name.c_str());
		}
		for (size_t b = 0; b < a; b++) {
			if (same_file(outputs[b].id, outputs[a].id)) {
				return value_error("%s and %s name one file, %s", outputs[b].option, outputs[a].option,
				                   outputs[a].name.c_str());
			}
		}
		for (named_output const &save : saves) {
			if (same_file(outputs[a].id, save.id)) {
				return save_refused(&outputs[a], "", save);
			}
		}
	}
	if (hs.png_prefix.empty()) {
		return -1;
	}
	// The pictures' names are not known before the run; whether a name is
	// one of them is. Names placed in the pictures' folder are matched
	// first, then every picture already there, for a link to the image or an
	// output from elsewhere.
	std::string const lead = path_file_name(hs.png_prefix.c_str());
	char *real = realpath(prefix_folder(hs.png_prefix).c_str(), nullptr);
	struct stat pictures;
	if (!real || stat(real, &pictures) != 0) {
		free(real);
		return -1;   // the folder passed its check a moment ago
	}
	std::string const folder = real;
	free(real);
	// A name is a picture by its place, or by the file it would make: a link
	// that leads nowhere to a picture's name would be that picture.
	auto is_picture = [&](output_identity const &id) {
		if (id.kind == output_identity::NONE) {
			return false;
		}
		if (id.folder == folder && png_writes(lead, id.base)) {
			return true;
		}
		return id.kind == output_identity::NAME && id.dev == pictures.st_dev && id.ino == pictures.st_ino
		       && png_writes(lead, id.made);
	};
	if (is_picture(image)) {
		return value_error("%s is the image itself, which an output would overwrite", hs.image);
	}
	for (named_output const &o : outputs) {
		if (is_picture(o.id)) {
			return value_error("%s and --png name one file, %s", o.option, o.name.c_str());
		}
	}
	for (named_output const &save : saves) {
		if (is_picture(save.id)) {
			return save_refused(nullptr, prefix_folder(hs.png_prefix) + "/" + save.id.made, save);
		}
	}
	DIR *dir = opendir(folder.c_str());
	if (!dir) {
		return -1;
	}
	int status = -1;
	for (dirent *e = readdir(dir); e && status < 0; e = readdir(dir)) {
		if (!png_writes(lead, e->d_name)) {
			continue;
		}
		std::string const picture = prefix_folder(hs.png_prefix) + "/" + e->d_name;
		output_identity const id = identity_of(picture);
		if (same_file(id, image)) {
			status = value_error("%s is the image itself, which an output would overwrite", picture.c_str());
		}
		for (size_t a = 0; a < outputs.size() && status < 0; a++) {
			if (same_file(id, outputs[a].id)) {
				status = value_error("%s and --png name one file, %s", outputs[a].option, picture.c_str());
			}
		}
		for (size_t a = 0; a < saves.size() && status < 0; a++) {
			if (same_file(id, saves[a].id)) {
				status = save_refused(nullptr, picture, saves[a]);
			}
		}
	}
	closedir(dir);
	return status;
}

int headless_check_args()
{
	int status = check_core_options();
	if (status >= 0) {
		return status;
	}
	struct { char const *option; std::string const &folder; bool writing; } const folders[] = {
		{"--system-dir", hs.system_dir, false},
		{"--save-dir",   hs.save_dir,   true},
	};
	for (auto const &f : folders) {
		char const *why = f.folder.empty() ? nullptr : folder_problem(f.folder, f.writing);
		if (why) {
			return value_error("%s %s: %s", f.option, f.folder.c_str(), why);
		}
	}
	if (hs.wav.name == "-") {
		return value_error("%s", "--wav -: the WAVE file is rewritten at its start when the run ends, so it "
		                         "cannot go to standard output");
	}
	// Every folder a file goes to, then every name, then what they are,
	// all before the first open: an open that failed after another output
	// was made or emptied would leave that one spoilt for nothing.
	struct { char const *option; std::string const &path; bool prefix; } const places[] = {
		{"--hash", hs.hash.name,   false},
		{"--wav",  hs.wav.name,    false},
		{"--log",  hs.log.name,    false},
		{"--png",  hs.png_prefix,  true},
		{"--dump", hs.dump_prefix, true},
	};
	for (auto const &p : places) {
		if (p.path.empty() || p.path == "-") {
			continue;
		}
		std::string const folder = prefix_folder(p.path);
		// A file that is there is written in place, so its folder need
		// take no new file (/dev, for /dev/null, takes none).
		struct stat st;
		bool        there = !p.prefix && stat(p.path.c_str(), &st) == 0;
		char const *why   = there ? nullptr : folder_problem(folder, true);
		if (why) {
			return value_error("%s %s: %s (%s)", p.option, p.path.c_str(), why, folder.c_str());
		}
	}
	std::vector<named_output> outputs;
	for (auto const &p : places) {
		if (!p.path.empty() && p.path != "-" && !p.prefix) {
			outputs.push_back({p.option, p.path, {}});
		}
	}
	// The files opened before the run; a dump or a picture that cannot be
	// made at its name fails when it is written, as a failed write does.
	for (named_output &o : outputs) {
		char const *why = name_problem(o.name);
		if (why) {
			return value_error("%s %s: it %s", o.option, o.name.c_str(), why);
		}
	}
	for (size_t i = 0; i < DUMP_FILES && hs.dump; i++) {
		outputs.push_back({"--dump", hs.dump_prefix + headless_dump_names[i], {}});
	}
	for (named_output &o : outputs) {
		o.id = identity_of(o.name);
	}
	// Standard output goes first, so that a refusal names the file.
	for (headless_output const *out : {&hs.hash, &hs.log}) {
		if (out->name == "-") {
			outputs.insert(outputs.begin(), {out == &hs.hash ? "standard output (--hash -)" : "standard output (--log -)",
			                                 "standard output", identity_of_stdout(), true});
			break;
		}
	}
	checked_outputs = outputs;
	return check_output_identities(outputs);
}

// A save's file as the saves find it, as an output's identity: a file there,
// or the name a write would make in its folder.
static void add_save_file(saves_file const *f, void *files)
{
	named_output save = {nullptr, f->path, {}};
	if (f->kind == SAVES_FILE_THERE) {
		save.id.kind = output_identity::FILE_ID;
	} else if (f->kind == SAVES_FILE_TO_MAKE) {
		save.id.kind = output_identity::NAME;
		save.id.made = f->name;
	}
	save.id.dev       = f->dev;
	save.id.ino       = f->ino;
	save.id.temporary = f->temporary;
	((std::vector<named_output> *)files)->push_back(save);
}

int headless_check_saves(std::string *refusal)
{
	std::vector<named_output> files;
	saves_each_file(add_save_file, &files);
	if (files.empty()) {
		return -1;
	}
	// Looked at again: the outputs are open now, a name that led nowhere
	// leads to the file its open made, which a save read meanwhile may be.
	std::vector<named_output> outputs = checked_outputs;
	for (named_output &o : outputs) {
		if (!o.standard) {
			o.id = identity_of(o.name);
		}
	}
	refusal_held = refusal;
	int status   = check_output_identities(outputs, files);
	refusal_held = nullptr;
	return status;
}

// ---- opening the outputs --------------------------------------------------------------------

// Opens `path` to be written without emptying it; a name with nothing
// behind it is made. Only a file that this open itself created is the run's
// own (*made its real path, *dev and *ino its identity), removed again when
// the run fails: the file is made create-only, and behind a link that leads
// nowhere at the end of the link's chain (O_EXCL never follows a link, and
// opening the link creating would take whatever another process had put at
// its end meanwhile for the run's own). Something that appeared since the
// first look is opened as a file that was there. The descriptor, or -1 with
// errno set.
static int open_output(char const *path, std::string *made, dev_t *dev, ino_t *ino)
{
	int const flags = O_WRONLY | O_NOCTTY;
	// An open of a FIFO waits for its reader: one cut by a signal is tried
	// again, until the run is interrupted (the caller gives up then).
	auto open_waiting = [](char const *name, int how, mode_t mode) {
		int fd;
		while ((fd = open(name, how, mode)) < 0 && errno == EINTR && !hs.interrupted) {
		}
		return fd;
	};
	for (int tries = 0; tries < 8; tries++) {
		int fd = open_waiting(path, flags, 0);
		if (fd >= 0 || errno != ENOENT) {
			return fd;
		}
		fd = open_waiting(link_chain_end(path).c_str(), flags | O_CREAT | O_EXCL, 0666);
		if (fd < 0 && errno == EEXIST) {
			continue;
		}
		struct stat mine;
		if (fd >= 0 && fstat(fd, &mine) == 0) {
			char *real = realpath(path, nullptr);
			*made = real ? real : path;
			free(real);
			*dev = mine.st_dev;
			*ino = mine.st_ino;
		}
		return fd;
	}
	// Made and taken away again each time: someone else is at work there.
	errno = EEXIST;
	return -1;
}

// Removes the file this run made for `out`, when its name still leads to it.
// A window stays between that look and the removal by name: another process
// that puts a file of its own at the name just then loses it. The system
// removes only by name, and the run's own files are removed only when it
// fails before its first frame.
static void remove_made(headless_output *out)
{
	struct stat st;
	if (!out->made.empty() && lstat(out->made.c_str(), &st) == 0 && st.st_dev == out->made_dev &&
	    st.st_ino == out->made_ino) {
		unlink(out->made.c_str());
	}
	out->made.clear();
}

// A file in memory that holds what is said while the game loads, until the
// log takes it; a temporary file where memory files are not to be had. Its
// descriptor, or -1 with errno set.
static int hold_descriptor()
{
	int fd = memfd_create("korvane_headless log", MFD_CLOEXEC);
	if (fd >= 0) {
		return fd;
	}
	FILE *f = tmpfile();
	if (!f) {
		return -1;
	}
	fd = dup(fileno(f));
	fclose(f);
	return fd;
}

// A stream over a hold_descriptor, that descriptor in *fd; null with errno
// set.
static FILE *hold_file(int *fd)
{
	*fd     = hold_descriptor();
	FILE *f = *fd >= 0 ? headless_stream(*fd, true) : nullptr;
	if (!f && *fd >= 0) {
		int err = errno;
		close(*fd);
		errno = err;
	}
	return f;
}

// --log -: the log stays the stream stdout, which the core's lines and a
// --hash - share in order, but until the game has loaded descriptor 1 is the
// holding file and `out` keeps the real standard output, so that a run that
// fails says the core's lines on standard error as a run with a log file
// does. False with errno set.
static bool hold_standard_output(headless_output *out)
{
	fflush(stdout);
	int  real = dup(STDOUT_FILENO);
	int  hold = real >= 0 ? hold_descriptor() : -1;
	bool ok   = hold >= 0 && dup2(hold, STDOUT_FILENO) == STDOUT_FILENO;
	int  err  = errno;
	if (hold >= 0) {
		close(hold);
	}
	if (!ok && real >= 0) {
		close(real);
	}
	errno = err;
	if (ok) {
		out->held_for = real;
	}
	return ok;
}

int headless_open_outputs()
{
	struct { char const *option; headless_output *out; } const outputs[] = {
		{"--hash", &hs.hash},
		{"--wav",  &hs.wav},
		{"--log",  &hs.log},
	};
	for (auto const &o : outputs) {
		headless_output *out = o.out;
		if (out->name.empty()) {
			continue;
		}
		// A stop signal ends the run here as a failure would, every output
		// as it was: one that came before this open is seen now, one that
		// comes while it waits (a FIFO that no reader opens) cuts it short.
		if (hs.interrupted) {
			headless_abandon_outputs();
			return 1;
		}
		bool is_log = out == &hs.log;
		if (out->name == "-") {
			out->f  = stdout;
			out->fd = STDOUT_FILENO;
			struct stat st;
			out->streamed = fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode);
			if (is_log && !hold_standard_output(out)) {
				int said = errno;
				headless_abandon_outputs();
				fprintf(stderr, "korvane_headless: cannot hold the log while the game loads: %s\n", strerror(said));
				return 1;
			}
			continue;
		}
		int fd  = open_output(out->name.c_str(), &out->made, &out->made_dev, &out->made_ino);
		int err = errno;
		if (fd < 0 && err == EINTR && hs.interrupted) {
			headless_abandon_outputs();
			return 1;
		}
		// What is said while the game loads waits for the log in a file of
		// its own: the log is emptied only once the game has loaded.
		int   writes_to = fd;
		FILE *f         = fd < 0 ? nullptr : is_log ? hold_file(&writes_to) : headless_stream(fd, true);
		if (!f) {
			int said = fd < 0 ? err : errno;
			if (fd >= 0) {
				close(fd);
			}
			remove_made(out);
			headless_abandon_outputs();
			if (fd >= 0 && is_log) {
				fprintf(stderr, "korvane_headless: cannot hold the log while the game loads: %s\n", strerror(said));
				return 1;
			}
			return value_error("%s %s: it cannot be opened: %s", o.option, out->name.c_str(), strerror(said));
		}
		out->f  = f;
		out->fd = writes_to;
		if (is_log) {
			out->held_for = fd;
		}
		struct stat st;
		out->streamed = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
	}
	return -1;
}

bool headless_copy_bytes(int from, off_t start, off_t end, int to)
{
	char chunk[65536];
	while (end < 0 || start < end) {
		size_t  want = end < 0 ? sizeof(chunk) : (size_t)std::min<off_t>(end - start, (off_t)sizeof(chunk));
		ssize_t n    = pread(from, chunk, want, start);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			return n == 0;
		}
		if (!headless_write_all(to, chunk, (size_t)n)) {
			return false;
		}
		start += n;
	}
	return true;
}

void headless_release_log()
{
	headless_output *log = &hs.log;
	if (log->held_for < 0 || !log->f) {
		return;
	}
	fflush(stdout);
	fflush(log->f);
	// The core's lines lie between the host's ranges, which came in order.
	int const held = log->fd;
	off_t     at   = 0;
	bool      ok   = true;
	for (auto const &host : log->host_lines) {
		ok = ok && headless_copy_bytes(held, at, host.first, STDERR_FILENO);
		at = host.second;
	}
	if (ok) {
		headless_copy_bytes(held, at, -1, STDERR_FILENO);
	}
	// From here on the core's lines go where they go without a log
	// (descriptor 1 too, which held the log of --log -).
	if (hs.stdout_in_log || log->f == stdout) {
		dup2(STDERR_FILENO, STDOUT_FILENO);
		hs.stdout_in_log = false;
	}
	log_set_stream(stderr);
	if (log->f != stdout) {
		fclose(log->f);
	}
	log->f  = nullptr;
	log->fd = -1;
	close(log->held_for);
	log->held_for = -1;
	log->host_lines.clear();
}

void headless_abandon_outputs()
{
	headless_release_log();
	log_set_stream(stderr);   // whatever the core says from here on
	for (headless_output *out : {&hs.hash, &hs.wav, &hs.log}) {
		if (out->f && out->f != stdout) {
			fclose(out->f);
		} else if (out->f) {
			fflush(stdout);   // standard output is no file to leave as it was
		}
		out->f  = nullptr;
		out->fd = -1;
		if (out->held_for >= 0) {
			close(out->held_for);
			out->held_for = -1;
		}
		remove_made(out);
	}
}
