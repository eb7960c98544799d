// korvane_headless: a front end without devices for trying images by hand and
// for end-to-end tests. It loads an image through the libretro core functions,
// runs a number of frames and writes what came out: frame hashes or PNG
// pictures, a WAVE file of the sound, the environment traffic and the
// machine's memories at the end. A tool beside the program, not part of what
// ships; its command line is read and checked in headless_args.cpp, its
// writes and stop signals are headless_io.cpp's. Component: headless host.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/test_machine.h"
#include "core/hash.h"
#include "core/libkorvane.h"
#include "core/libretro.h"
#include "core/saves.h"
#include "core/system.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "genesis/genesis.h"
#include "sms/coleco.h"
#include "sms/sms.h"
#include "sound/wave.h"
#include "tools/common/png_write.h"
#include "tools/headless/headless_args.h"
#include "tools/headless/headless_io.h"
#include "video/vdp.h"

// The run has stopped cleanly; the process ends as the signal would have
// ended it, its text written out first.
static void end_by_signal(int sig)
{
	fflush(nullptr);
	signal(sig, SIG_DFL);
	raise(sig);
}

static void log_line(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
static void log_line(char const *fmt, ...)
{
	if (!hs.log.f || hs.log.failed) {
		return;
	}
	// While the log is held, the host's own lines are told apart from the
	// core's, which a failed run hands to standard error without them. The
	// core's lines reach the held file through this stream and descriptor 1,
	// which share its offset; both are flushed so that the offsets fall
	// between whole lines.
	bool  held  = hs.log.held_for >= 0;
	off_t start = -1;
	if (held) {
		fflush(stdout);
		fflush(hs.log.f);
		start = lseek(hs.log.fd, 0, SEEK_CUR);
	}
	va_list args;
	va_start(args, fmt);
	vfprintf(hs.log.f, fmt, args);
	va_end(args);
	if (held && fflush(hs.log.f) == 0 && start >= 0) {
		off_t end = lseek(hs.log.fd, 0, SEEK_CUR);
		if (end > start) {
			hs.log.host_lines.push_back({start, end});
		}
	}
}

// Says once that `out` cannot be written, with the reason when one is known
// (0: none), and ends the run after this frame. Outputs on the same stream
// (--hash - --log -) fail with it, without a second word. The core's lines,
// which went to a failing log, go to standard error from here on.
static void output_failed(headless_output *out, int err)
{
	if (out->failed) {
		return;
	}
	hs.write_failed = true;
	char const *name = out->name == "-" ? "standard output" : out->name.c_str();
	if (err == EINTR && hs.interrupted) {
		fprintf(stderr, "korvane_headless: cannot write %s: it took no more bytes after the run was interrupted\n",
		        name);
	} else if (err) {
		fprintf(stderr, "korvane_headless: cannot write %s: %s\n", name, strerror(err));
	} else {
		fprintf(stderr, "korvane_headless: cannot write %s\n", name);
	}
	for (headless_output *o : {&hs.hash, &hs.log, &hs.wav}) {
		if (o == out || (out->f && o->f == out->f)) {
			o->failed = true;
			if (o == &hs.log) {
				log_set_stream(stderr);
			}
		}
	}
}

// Whether a write to `out` has failed since it was opened: its stream's error
// flag, and for the log also that of standard output when the core's lines
// that machines print there go to the log file.
static bool output_error(headless_output const *out)
{
	return ferror(out->f) || (out == &hs.log && hs.stdout_in_log && ferror(stdout));
}

// Why that write failed, as its stream kept it; 0 when unknown.
static int output_error_reason(headless_output const *out)
{
	int err = ferror(out->f) ? headless_stream_error(out->f) : 0;
	if (!err && out == &hs.log && hs.stdout_in_log && ferror(stdout)) {
		err = headless_stream_error(stdout);
	}
	return err;
}

// Why a call on the stream `f` just failed: the reason its last write
// failed, else errno.
static int stream_failure(FILE *f)
{
	int err = headless_stream_error(f);
	return err ? err : errno;
}

// Looked at after every frame: a stream that failed to write ends the run.
static void check_outputs()
{
	for (headless_output *out : {&hs.hash, &hs.log, &hs.wav}) {
		if (out->f && !out->failed && output_error(out)) {
			output_failed(out, output_error_reason(out));
		}
	}
}

// ---- front-end callbacks ----------------------------------------------------------

static void headless_log(retro_log_level level, char const *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *text = nullptr;
	int   len  = vasprintf(&text, fmt, args);
	va_end(args);
	if (len < 0) {
		return;
	}
	len = (int)line_length(text, (size_t)len);
	// The core has printed the line itself, to the log or standard error;
	// an error is kept for the note on a machine that stops.
	if (level == RETRO_LOG_ERROR) {
		hs.last_error.assign(text, (size_t)len);
	}
	free(text);
}

static bool headless_environment(unsigned cmd, void *data)
{
	switch (cmd) {
	case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS: {
		auto *d = (retro_input_descriptor const *)data;
		unsigned n = 0;
		while (d[n].description) {
			n++;
		}
		log_line("env SET_INPUT_DESCRIPTORS %u\n", n);
		return true;
	}
	case RETRO_ENVIRONMENT_SET_CONTENT_INFO_OVERRIDE:
		log_line("env SET_CONTENT_INFO_OVERRIDE %s\n",
		         ((retro_system_content_info_override const *)data)->extensions);
		return true;
	case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
		*(unsigned *)data = 2;
		log_line("env GET_CORE_OPTIONS_VERSION -> 2\n");
		return true;
	case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2: {
		auto *opts = (retro_core_options_v2 const *)data;
		unsigned n = 0;
		while (opts->definitions[n].key) {
			n++;
		}
		log_line("env SET_CORE_OPTIONS_V2 %u options\n", n);
		return true;
	}
	case RETRO_ENVIRONMENT_SET_VARIABLES:
		log_line("env SET_VARIABLES\n");
		return true;
	case RETRO_ENVIRONMENT_GET_VFS_INTERFACE:
		log_line("env GET_VFS_INTERFACE -> none\n");
		return false;
	case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
	case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY: {
		bool               system = cmd == RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY;
		std::string const &dir    = system ? hs.system_dir : hs.save_dir;
		char const        *name   = system ? "GET_SYSTEM_DIRECTORY" : "GET_SAVE_DIRECTORY";
		if (dir.empty()) {
			log_line("env %s -> none\n", name);
			return false;
		}
		*(char const **)data = dir.c_str();
		log_line("env %s -> %s\n", name, dir.c_str());
		return true;
	}
	case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
		((retro_log_callback *)data)->log = headless_log;
		log_line("env GET_LOG_INTERFACE\n");
		return true;
	case RETRO_ENVIRONMENT_GET_VARIABLE: {
		auto *var = (retro_variable *)data;
		for (size_t i = 0; i < hs.option_keys.size(); i++) {
			if (hs.option_keys[i] == var->key) {
				var->value = hs.option_values[i].c_str();
				log_line("env GET_VARIABLE %s -> %s\n", var->key, var->value);
				return true;
			}
		}
		log_line("env GET_VARIABLE %s -> none\n", var->key);
		return false;
	}
	case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
		*(bool *)data = false;
		return true;
	case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
		log_line("env SET_PIXEL_FORMAT %d\n", (int)*(retro_pixel_format const *)data);
		return *(retro_pixel_format const *)data == RETRO_PIXEL_FORMAT_XRGB8888;
	case RETRO_ENVIRONMENT_SET_GEOMETRY: {
		auto *g = (retro_game_geometry const *)data;
		log_line("env SET_GEOMETRY %ux%u aspect %.6f\n", g->base_width, g->base_height, g->aspect_ratio);
		return true;
	}
	case RETRO_ENVIRONMENT_SET_MESSAGE: {
		auto *m = (retro_message const *)data;
		hs.last_message = m->msg;
		log_line("env SET_MESSAGE \"%s\" %u frames\n", m->msg, m->frames);
		return true;
	}
	default:
		log_line("env %u refused\n", cmd);
		return false;
	}
}

// ---- picture output ---------------------------------------------------------------

// An 8-bit RGB PNG of the XRGB pixels.
static bool write_png(char const *path, uint32_t const *pixels, unsigned width, unsigned height, size_t pitch)
{
	std::vector<uint8_t> rgb;
	rgb.reserve((size_t)height * width * 3);
	for (unsigned y = 0; y < height; y++) {
		uint32_t const *line = (uint32_t const *)((uint8_t const *)pixels + y * pitch);
		for (unsigned x = 0; x < width; x++) {
			rgb.push_back(line[x] >> 16);
			rgb.push_back(line[x] >> 8);
			rgb.push_back(line[x]);
		}
	}
	return png_write_rgb(path, width, height, rgb.data());
}

static void headless_video(void const *data, unsigned width, unsigned height, size_t pitch)
{
	hs.presented++;
	if (!data) {
		log_line("video %u duplicate\n", hs.frame);
		return;
	}
	if (hs.hash.f && !hs.hash.failed) {
		std::vector<uint8_t> rows;
		rows.reserve((size_t)width * height * 4);
		for (unsigned y = 0; y < height; y++) {
			uint8_t const *line = (uint8_t const *)data + y * pitch;
			rows.insert(rows.end(), line, line + width * 4);
		}
		uint8_t digest[20];
		sha1(rows.data(), (uint32_t)rows.size(), digest);
		// One write of the whole line: an output that takes no more bytes
		// fails once, with its reason, not at each piece.
		char line[96];
		int  at = snprintf(line, sizeof(line), "frame %u %ux%u ", hs.frame, width, height);
		bin_to_hex(line + at, digest, sizeof(digest));
		strcat(line + at, "\n");
		errno = 0;
		if (fputs(line, hs.hash.f) == EOF) {
			output_failed(&hs.hash, stream_failure(hs.hash.f));
		}
	}
	if (!hs.png_prefix.empty() && (hs.presented - 1) % hs.png_every == 0) {
		char name[32];
		snprintf(name, sizeof(name), "%05u.png", hs.frame);
		std::string path = hs.png_prefix + name;
		if (!write_png(path.c_str(), (uint32_t const *)data, width, height, pitch)) {
			// Said once: the run ends after this frame.
			fprintf(stderr, "korvane_headless: cannot write %s\n", path.c_str());
			hs.png_prefix.clear();
			hs.write_failed = true;
		}
	}
}

// ---- sound output ------------------------------------------------------------------

static size_t headless_audio(int16_t const *data, size_t frames)
{
	hs.audio_frames += frames;
	if (hs.wav.f && !hs.wav.failed) {
		errno = 0;
		for (size_t i = 0; i < frames * 2; i++) {
			uint8_t le[2] = {(uint8_t)data[i], (uint8_t)((uint16_t)data[i] >> 8)};
			if (fwrite(le, 1, 2, hs.wav.f) != 2) {
				output_failed(&hs.wav, stream_failure(hs.wav.f));
				break;
			}
		}
	}
	return frames;
}

// A WAVE header for an output that cannot be sought back to at the end (a
// pipe, /dev/null): written once, with the rate, and both sizes at
// 0xFFFFFFFF, which readers of a streamed WAVE take as "up to the end".
// wave_init lays the header out, into memory here.
static bool write_streamed_wave_header(FILE *f, uint32_t rate)
{
	uint8_t head[offsetof(wave_header, data_offset)];
	FILE   *m  = fmemopen(head, sizeof(head), "w");
	bool    ok = m && wave_init(m, rate, 16, 2);
	if (m && fclose(m) != 0) {
		ok = false;
	}
	if (!ok) {
		return false;
	}
	write_le_32(head + offsetof(wave_header, size), 0xFFFFFFFF);
	write_le_32(head + offsetof(wave_header, data_size), 0xFFFFFFFF);
	return fwrite(head, 1, sizeof(head), f) == sizeof(head);
}

// ---- memory dumps -------------------------------------------------------------------

// Writes len bytes to path; false with a message when that fails.
static bool dump_file(std::string const &path, uint8_t const *data, size_t len)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (!f) {
		fprintf(stderr, "korvane_headless: cannot write %s: %s\n", path.c_str(), strerror(errno));
		return false;
	}
	bool ok = fwrite(data, 1, len, f) == len;
	if (fclose(f) != 0 || !ok) {
		fprintf(stderr, "korvane_headless: cannot write %s\n", path.c_str());
		return false;
	}
	return true;
}

// Host-order 16-bit words as big-endian bytes, the order the 68000 sees.
static std::vector<uint8_t> big_endian_words(uint16_t const *words, size_t count)
{
	std::vector<uint8_t> out;
	out.reserve(count * 2);
	for (size_t i = 0; i < count; i++) {
		out.push_back(words[i] >> 8);
		out.push_back(words[i] & 0xFF);
	}
	return out;
}

static bool is_sms_family(uint32_t type)
{
	return type == SYSTEM_SMS || type == SYSTEM_GAME_GEAR || type == SYSTEM_SG1000 || type == SYSTEM_SC3000;
}

// Which memories the running machine can give: the Master System family's,
// the ColecoVision's, or those of a machine whose record is a
// genesis_context (the Mega Drive, Sega CD, Pico, Copera and 32X). The
// built-in test machine takes on the image's type but is no machine record.
enum dump_kind { DUMP_NONE, DUMP_SMS, DUMP_COLECO, DUMP_GENESIS };

static dump_kind machine_dump_kind()
{
	if (hs.test_machine || !current_system) {
		return DUMP_NONE;
	}
	uint32_t type = current_system->type;
	if (is_sms_family(type)) {
		return DUMP_SMS;
	}
	if (type == SYSTEM_COLECOVISION) {
		return DUMP_COLECO;
	}
	bool genesis_record = type == SYSTEM_GENESIS || type == SYSTEM_SEGACD || type == SYSTEM_PICO
	                      || type == SYSTEM_COPERA || type == SYSTEM_32X;
	return genesis_record ? DUMP_GENESIS : DUMP_NONE;
}

// The Master System family: 8 KiB of work RAM, the 16 KiB of VRAM in the
// order the Z80 addresses it, CRAM as the Z80 wrote it (32 bytes; 32
// little-endian words on the Game Gear) and the 32 KiB of cartridge RAM.
static bool dump_sms_memories(std::string const &prefix, sms_context *sms)
{
	vdp_context *vdp = sms->vdp;
	std::vector<uint8_t> vram(0x4000);
	for (uint32_t a = 0; a < vram.size(); a++) {
		vram[a] = vdp->vram[mode4_address_map[a ^ 1]];
	}
	std::vector<uint8_t> cram;
	for (uint32_t i = 0; i < 32; i++) {
		uint16_t c = vdp->cram[i];
		if (vdp->type == VDP_GAMEGEAR) {
			cram.push_back(c & 0xFF);
			cram.push_back(c >> 8);
		} else {
			// Kept with byte bits 0-2 in bits 1-3 and bits 3-5 in bits 5-7.
			cram.push_back(((c >> 1) & 7) | (((c >> 5) & 7) << 3));
		}
	}
	return dump_file(prefix + headless_dump_names[DUMP_FILE_WORK_RAM], sms->ram, SMS_RAM_SIZE)
	       && dump_file(prefix + headless_dump_names[DUMP_FILE_VRAM], vram.data(), vram.size())
	       && dump_file(prefix + headless_dump_names[DUMP_FILE_CRAM], cram.data(), cram.size())
	       && dump_file(prefix + headless_dump_names[DUMP_FILE_CART_RAM], sms->cart_ram, SMS_CART_RAM_SIZE);
}

// The memories of the running machine as files, each read as the hardware's
// bytes and words; false after printing why.
static bool dump_memories(std::string const &prefix)
{
	switch (machine_dump_kind()) {
	case DUMP_SMS:
		return dump_sms_memories(prefix, (sms_context *)current_system);
	case DUMP_COLECO:
		return dump_file(prefix + headless_dump_names[DUMP_FILE_WORK_RAM], ((coleco_context *)current_system)->ram,
		                 COLECO_RAM_SIZE);
	case DUMP_NONE:
		fprintf(stderr, "korvane_headless: memory dump is not available for this machine type\n");
		return false;
	case DUMP_GENESIS:
		break;
	}
	genesis_context *gen = (genesis_context *)current_system;
	vdp_context     *vdp = gen->vdp;
	// Mode 5 keeps VRAM in the VDP's own byte order already: byte a at index a.
	std::vector<uint8_t> ram   = big_endian_words(gen->work_ram, GEN_WORK_RAM_WORDS);
	std::vector<uint8_t> cram  = big_endian_words(vdp->cram, CRAM_SIZE);
	std::vector<uint8_t> vsram = big_endian_words(vdp->vsram, vdp->vsram_size);
	return dump_file(prefix + headless_dump_names[DUMP_FILE_WORK_RAM], ram.data(), ram.size())
	       && dump_file(prefix + headless_dump_names[DUMP_FILE_VRAM], vdp->vram, VRAM_SIZE)
	       && dump_file(prefix + headless_dump_names[DUMP_FILE_CRAM], cram.data(), cram.size())
	       && dump_file(prefix + headless_dump_names[DUMP_FILE_VSRAM], vsram.data(), vsram.size());
}

// ---- input ---------------------------------------------------------------------------

static void headless_poll() {}

static int16_t headless_input(unsigned port, unsigned device, unsigned index, unsigned id)
{
	if (device != RETRO_DEVICE_JOYPAD || index) {
		return 0;
	}
	int16_t value = 0;
	uint32_t from = 0;
	for (auto const &p : hs.pads) {
		if (p.port == port && p.id == id && p.frame <= hs.frame && p.frame >= from) {
			value = p.value;
			from  = p.frame;
		}
	}
	return value;
}

// The core's own lines go to the log file when there is one, else to
// standard error, so that standard output carries only what an option sent
// there. Lines that machines print straight to standard output follow them:
// descriptor 1 is pointed at the same place, and a "-" hash output writes to
// a copy of the original standard output.
static void route_core_output()
{
	FILE *target    = hs.log.f ? hs.log.f : stderr;
	int   target_fd = hs.log.f ? hs.log.fd : STDERR_FILENO;
	if (target != stdout) {
		fflush(stdout);
		if (hs.hash.f == stdout) {
			int   keep    = dup(STDOUT_FILENO);
			FILE *results = keep >= 0 ? headless_stream(keep, true) : nullptr;
			if (results) {
				hs.hash.f  = results;
				hs.hash.fd = keep;
			} else if (keep >= 0) {
				close(keep);
			}
		}
		if (hs.hash.f != stdout) {
			dup2(target_fd, STDOUT_FILENO);
			hs.stdout_in_log = hs.log.f != nullptr;
		}
	}
	// Both streams may write to one file: whole lines keep them in order.
	setvbuf(stdout, nullptr, _IOLBF, 0);
	if (hs.log.f && hs.log.f != stdout) {
		setvbuf(hs.log.f, nullptr, _IOLBF, 0);
	}
	log_set_stream(target);
}

// A reason is printed once: the core's own line is on standard error already
// unless its lines go to a log.
static char const *reason_for_stderr(std::string const &reason)
{
	return hs.log.f ? reason.c_str() : "";
}

// A machine that stops (a fatal error or a bus lock-up) ends the process
// from inside retro_run: name the image and the frame it stopped in.
static void note_stopped_machine()
{
	if (!hs.running) {
		return;
	}
	hs.running = false;
	char const *reason = reason_for_stderr(hs.last_error);
	fprintf(stderr, "korvane_headless: %s stopped at frame %u%s%s\n", hs.image, hs.frame, *reason ? ": " : "",
	        reason);
}

// Flushes and closes `out` (standard output is only flushed); a failure of
// any write since it was opened, or of the close, is said once.
static void close_output(headless_output *out)
{
	if (!out->f) {
		return;
	}
	if (out == &hs.log) {
		log_set_stream(stderr);   // whatever the core says from here on
		if (hs.stdout_in_log && fflush(stdout) != 0) {
			output_failed(out, stream_failure(stdout));
		}
	}
	bool failed = output_error(out);
	int  reason = failed ? output_error_reason(out) : 0;
	errno = 0;
	if (out->f == stdout ? fflush(stdout) != 0 : fclose(out->f) != 0) {
		output_failed(out, out->f == stdout ? stream_failure(stdout) : errno);
	} else if (failed) {
		output_failed(out, reason);
	}
	out->f  = nullptr;
	out->fd = -1;
}

// Ends a run that stops before its first frame: every output left as it
// was, the status `status`, or the signal that came meanwhile, said once
// whenever it came (before the load began too).
static int end_unrun(int status)
{
	headless_abandon_outputs();
	if (hs.interrupted) {
		fprintf(stderr, "korvane_headless: interrupted before the first frame\n");
		end_by_signal(hs.interrupted);
	}
	return status;
}

// Ends a run that stopped before its first frame once the core was set up:
// the core is closed, the outputs are left as they were.
static int end_before_running(int status)
{
	retro_deinit();
	return end_unrun(status);
}

// Standard output cannot take what is meant for it (closed, open only for
// reading, full, gone): said in one line, before anything else is written.
static int stdout_unwritable(int err)
{
	fprintf(stderr, "korvane_headless: cannot write standard output: %s\n", strerror(err));
	return 1;
}

// --help: the text on standard output, or status 1 with one line saying why
// it could not be written there. A stop signal ends it too, also while the
// text waits for a reader that does not read.
static int write_help(bool writable)
{
	if (!writable) {
		return stdout_unwritable(EBADF);
	}
	bool written = headless_write_all(STDOUT_FILENO, headless_usage_text, strlen(headless_usage_text));
	int  err     = errno;
	if (hs.interrupted) {
		end_by_signal(hs.interrupted);
	}
	return written ? 0 : stdout_unwritable(err);
}

// The game has loaded and the run goes on: each output file is emptied now,
// and the log gets what was said while the game loaded, then takes what
// comes from here on in its own file (descriptor 1 with it, when that was
// pointed at the log). A failure is a failed write of that output.
static void keep_outputs()
{
	for (headless_output *out : {&hs.hash, &hs.wav}) {
		errno = 0;
		if (out->f && out->name != "-" && !out->streamed && ftruncate(out->fd, 0) != 0) {
			output_failed(out, errno);
		}
		out->made.clear();
	}
	headless_output *log = &hs.log;
	log->made.clear();
	if (log->held_for < 0) {
		return;
	}
	int const held = log->fd;
	errno = 0;
	bool ok = fflush(log->f) == 0 && (!hs.stdout_in_log || fflush(stdout) == 0)
	       && (log->streamed || log->name == "-" || ftruncate(log->held_for, 0) == 0);
	ok = ok && headless_copy_bytes(held, 0, -1, log->held_for);
	ok = ok && dup2(log->held_for, held) == held
	     && (!hs.stdout_in_log || dup2(log->held_for, STDOUT_FILENO) == STDOUT_FILENO);
	int err = errno;
	close(log->held_for);
	log->held_for = -1;
	if (!ok) {
		output_failed(log, err);
	}
}

// The image for --memory, opened and bounded as every image the core opens
// itself: only a regular file (a FIFO would wait for a writer, /dev/zero
// never ends), no larger than the largest image any machine takes, and read
// no further than that however the file changes meanwhile. False after
// saying why.
static bool read_image(char const *path, std::vector<uint8_t> *image)
{
	struct stat st;
	char const *why = nullptr;
	int fd = open_regular_file(path, &st, &why);
	if (fd < 0) {
		fprintf(stderr, "korvane_headless: cannot open %s: %s\n", path, why);
		return false;
	}
	bool too_big = st.st_size > (off_t)VFS_MAX_IMAGE_SIZE;
	if (!too_big) {
		image->resize((size_t)st.st_size);
		size_t got = 0;
		for (;;) {
			if (got == image->size()) {
				if (got > VFS_MAX_IMAGE_SIZE) {
					too_big = true;
					break;
				}
				// A file that grew since it was measured is read on, one
				// byte past the limit at most.
				image->resize(std::min(got + 65536, (size_t)VFS_MAX_IMAGE_SIZE + 1));
			}
			ssize_t n = read(fd, image->data() + got, image->size() - got);
			if (n < 0 && errno == EINTR) {
				continue;
			}
			if (n < 0) {
				fprintf(stderr, "korvane_headless: cannot read %s: %s\n", path, strerror(errno));
				close(fd);
				return false;
			}
			if (n == 0) {
				break;
			}
			got += (size_t)n;
		}
		image->resize(got);
	}
	close(fd);
	if (too_big) {
		fprintf(stderr, "korvane_headless: %s is larger than the %u byte limit, refusing to load it\n", path,
		        VFS_MAX_IMAGE_SIZE);
		return false;
	}
	return true;
}

int main(int argc, char **argv)
{
	// Standard output closed (`>&-`) or open only for reading takes no "-"
	// output; told before /dev/null fills the closed descriptor, which would
	// take every write and lose it.
	int  stdout_flags    = fcntl(STDOUT_FILENO, F_GETFL);
	bool stdout_writable = stdout_flags != -1 && (stdout_flags & O_ACCMODE) != O_RDONLY;
	// Started without standard output or error, the host would write its
	// text into whatever it opened next (the WAVE file, the hashes, a save).
	if (!open_standard_descriptors()) {
		return 1;
	}
	// Every text and output goes through the host's own write loop, which
	// a signal does not cut short.
	headless_take_standard_streams();
	// Caught before any output is opened: a signal while the game loads ends
	// the run as a failure does, every output left as it was, and then by
	// the signal. A reader that goes away (a closed pipe on standard output,
	// --hash - into `head`) makes a write fail with EPIPE, said once like any
	// failed write, instead of killing the process before the game's saves
	// are written at its unload.
	headless_catch_signals();
	int status = headless_parse_args(argc, argv);
	if (status == 0 && hs.help) {
		return write_help(stdout_writable);
	}
	if (status < 0) {
		status = headless_check_args();
	}
	// A failed write, as to a full disk, but known before any output is
	// opened: the run fails and every file stays as it was.
	if (status < 0 && !stdout_writable && (hs.hash.name == "-" || hs.log.name == "-")) {
		status = stdout_unwritable(EBADF);
	}
	if (status < 0 && !hs.interrupted) {
		status = headless_open_outputs();
	}
	if (status >= 0 || hs.interrupted) {
		return end_unrun(status);
	}
	route_core_output();

	std::vector<uint8_t> image;
	if (hs.in_memory && !read_image(hs.image, &image)) {
		return end_unrun(1);
	}
	if (hs.test_machine) {
		test_machine_next         = {};
		test_machine_next.tone_hz = 440;
		lib_alloc_system          = test_machine_alloc;
	}

	retro_set_environment(headless_environment);
	retro_set_video_refresh(headless_video);
	retro_set_audio_sample_batch(headless_audio);
	retro_set_input_poll(headless_poll);
	retro_set_input_state(headless_input);
	retro_init();
	retro_set_controller_port_device(0, RETRO_DEVICE_JOYPAD);

	retro_game_info info = {hs.image, nullptr, 0, nullptr};
	// An empty file hands over nothing: the core then reads the path and
	// says that the file is empty.
	if (hs.in_memory && !image.empty()) {
		info.data = image.data();
		info.size = image.size();
	}
	// From a failed load on, what the core said goes to standard error, as
	// without a log: its reason is said there once, as its own line.
	if (!retro_load_game(&info)) {
		headless_release_log();
		char const *reason = reason_for_stderr(hs.last_message);
		fprintf(stderr, "korvane_headless: loading %s failed%s%s\n", hs.image, *reason ? ": " : "", reason);
		return end_before_running(1);
	}
	// A run whose dump cannot be made is refused before its first frame,
	// not after the last.
	if (hs.dump && machine_dump_kind() == DUMP_NONE) {
		headless_release_log();
		fprintf(stderr, "korvane_headless: --dump %s: memory dumps are not available for this machine type\n",
		        hs.dump_prefix.c_str());
		retro_unload_game();
		return end_before_running(1);
	}
	// The game's save files are known now: an output that would write one
	// is refused, and the game goes without writing a save, every file as
	// it was.
	std::string refusal;
	status = headless_check_saves(&refusal);
	if (status >= 0 || hs.interrupted) {
		headless_release_log();
		if (!hs.interrupted) {
			fputs(refusal.c_str(), stderr);
			saves_drop(current_system);
		}
		retro_unload_game();
		return end_before_running(status >= 0 ? status : 1);
	}
	keep_outputs();
	// Room for the header; the rate is known, and written, at the end. An
	// output that cannot seek has its header written once the rate is known.
	errno = 0;
	if (hs.wav.f && !hs.wav.failed && !hs.wav.streamed && !wave_init(hs.wav.f, 0, 16, 2)) {
		output_failed(&hs.wav, errno);
	}
	retro_system_av_info av;
	retro_get_system_av_info(&av);
	log_line("av %ux%u max %ux%u aspect %.6f fps %.6f rate %.3f\n", av.geometry.base_width,
	         av.geometry.base_height, av.geometry.max_width, av.geometry.max_height,
	         av.geometry.aspect_ratio, av.timing.fps, av.timing.sample_rate);
	errno = 0;
	if (hs.wav.f && hs.wav.streamed && !write_streamed_wave_header(hs.wav.f, (uint32_t)av.timing.sample_rate)) {
		output_failed(&hs.wav, errno);
	}

	atexit(note_stopped_machine);
	hs.running = true;
	// An output that cannot be written ends the run: nothing more would
	// come of it.
	for (hs.frame = 0; hs.frame < hs.frames && !hs.write_failed && !hs.interrupted; hs.frame++) {
		retro_run();
		check_outputs();
	}
	hs.running = false;
	if (hs.interrupted) {
		fprintf(stderr, "korvane_headless: interrupted at frame %u\n", hs.frame);
	}
	bool dump_failed = hs.dump && !dump_memories(hs.dump_prefix);
	retro_unload_game();
	retro_deinit();

	if (hs.wav.f && !hs.wav.failed && !hs.wav.streamed) {
		bool failed = output_error(&hs.wav);
		errno = failed ? output_error_reason(&hs.wav) : 0;
		bool ok = !failed && fseek(hs.wav.f, 0, SEEK_SET) == 0
		       && wave_init(hs.wav.f, (uint32_t)av.timing.sample_rate, 16, 2) && fseek(hs.wav.f, 0, SEEK_END) == 0;
		int err = errno;
		if (!wave_finalize(hs.wav.f) || !ok) {   // closes the file in every case
			output_failed(&hs.wav, err ? err : errno);
		}
		hs.wav.f  = nullptr;
		hs.wav.fd = -1;
	}
	close_output(&hs.hash);
	close_output(&hs.log);
	close_output(&hs.wav);
	int result = 0;
	fprintf(stderr, "ran %u frame%s: %u presented, %llu audio frame%s at %u Hz\n", hs.frame,
	        hs.frame == 1 ? "" : "s", hs.presented, (unsigned long long)hs.audio_frames,
	        hs.audio_frames == 1 ? "" : "s", (unsigned)av.timing.sample_rate);
	// Each failed output was said where it failed.
	if (hs.write_failed) {
		result = 1;
	}
	// A save left unwritten is the game's progress lost: the writer has said
	// which file and why, the status says that the run did not keep it.
	if (dump_failed || saves_any_unwritten()) {
		result = 1;
	}
	// A failure is said above, but the shell is told of the interrupt: that
	// is what stops a loop over images.
	if (hs.interrupted) {
		end_by_signal(hs.interrupted);
	}
	return result;
}
