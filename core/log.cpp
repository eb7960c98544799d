// Logging by level with one registered handler, fatal errors that either end
// the process or unwind a game load, and the machine-freeze action.
// Component: util.
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/libkorvane.h"
#include "core/tern.h"
#include "core/util.h"

static log_handler_fn log_handler;
// Debug output to standard output; never turned off in this program.
static bool output_enabled = true;
// The host's stream for every level, or null for stdout/stderr by level.
static FILE *log_stream;

// The last warning printed, while the warnings after it repeat it: a guest
// that polls a device the model does not know warns thousands of times a
// second with the same text. Debug and trace lines in between (a machine's
// running account) do not end a run; a different warning does.
// Only while a machine runs: the host's own steps (a load, a file read) each
// say their piece, however alike.
static char    *repeat_text;
static uint32_t repeat_count;
static bool     fold_enabled;

void register_log_handler(log_handler_fn fn)
{
	log_handler = fn;
}

bool is_stdout_enabled()
{
	return output_enabled && !log_stream;
}

void log_set_stream(FILE *stream)
{
	log_flush_repeats();
	log_stream = stream;
}

static FILE *stream_for(int level)
{
	if (log_stream) {
		return log_stream;
	}
	return level >= LOG_WARNING ? stderr : stdout;
}

void log_flush_repeats()
{
	if (repeat_count) {
		// Named in full: debug lines may have come between.
		int len = (int)strcspn(repeat_text, "\r\n");
		fprintf(stream_for(LOG_WARNING), "(last warning repeated %u %s: %.*s)\n", repeat_count,
		        repeat_count == 1 ? "time" : "times", len, repeat_text);
	}
	free(repeat_text);
	repeat_text  = nullptr;
	repeat_count = 0;
}

void log_fold_repeats(bool on)
{
	fold_enabled = on;
}

// True when `text` repeats the last warning, which is then only counted. A
// different warning or a fatal error ends the run; a warning starts a new one.
static bool log_fold_repeat(int level, char const *text)
{
	if (level < LOG_WARNING) {
		return false;
	}
	if (fold_enabled && level == LOG_WARNING && repeat_text && !strcmp(repeat_text, text)) {
		if (repeat_count < UINT32_MAX) {
			repeat_count++;
		}
		return true;
	}
	log_flush_repeats();
	if (fold_enabled && level == LOG_WARNING) {
		repeat_text = strdup(text);
	}
	return false;
}

// The message formatted into a new heap block (freed by the caller).
static char *log_format(char const *fmt, va_list args)
{
	size_t first = strlen(fmt) * 2;
	if (!first) {
		first = 1;
	}
	size_t size = first;
	char *text = (char *)malloc(size);
	va_list copy;
	va_copy(copy, args);
	int len = vsnprintf(text, size, fmt, copy);
	va_end(copy);
	if (len >= 0 && (size_t)len >= size) {
		size = (size_t)len + 1;
		text = (char *)realloc(text, size);
		va_copy(copy, args);
		len = vsnprintf(text, size, fmt, copy);
		va_end(copy);
	} else if (len < 0) {
		// One more try with more room; a second failure keeps what was written.
		size = first * 4;
		text = (char *)realloc(text, size);
		va_copy(copy, args);
		len = vsnprintf(text, size, fmt, copy);
		va_end(copy);
		if (len < 0) {
			text[0] = 0;
		}
	}
	return text;
}

void log_msg(char const *fmt, int level, va_list args)
{
	bool to_stream = level >= LOG_WARNING || output_enabled;
	char *text = log_format(fmt, args);
	if (log_fold_repeat(level, text)) {
		free(text);
		return;
	}
	if (to_stream && level >= LOG_WARNING && text[0]) {
		// A warning or an error is one message: it ends its line once,
		// whether its format ends in a line end, in none or in several.
		fprintf(stream_for(level), "%.*s\n", (int)line_length(text, strlen(text)), text);
	} else if (to_stream && level < LOG_WARNING) {
		fputs(text, stream_for(level));
	}
	if (log_handler) {
		log_handler(level, text);
	}
	free(text);
}

void debug_message(char const *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	log_msg(fmt, LOG_DEBUG, args);
	va_end(args);
}

static trace_handler_fn trace_handler;

void register_trace_handler(trace_handler_fn fn)
{
	trace_handler = fn;
}

// Read on every line so that a changed setting holds from the next line on;
// the lookup is two short keys, small beside the printing it saves.
static bool trace_printing()
{
	tern_val def;
	def.ptrval = (void *)"on";
	char const *value = (char const *)tern_find_path_default(config, "ui\0trace\0", def, TVAL_PTR).ptrval;
	return strcmp(value, "off") != 0;
}

void trace_message(char const *component, char const *fmt, ...)
{
	bool print = trace_printing();
	if (!print && !trace_handler) {
		return;
	}
	va_list args;
	va_start(args, fmt);
	char small[256];
	va_list copy;
	va_copy(copy, args);
	int len = vsnprintf(small, sizeof(small), fmt, copy);
	va_end(copy);
	char *text = small;
	if (len < 0) {
		small[0] = 0;
	} else if ((size_t)len >= sizeof(small)) {
		text = (char *)malloc((size_t)len + 1);
		if (!text) {
			va_end(args);
			return;
		}
		vsnprintf(text, (size_t)len + 1, fmt, args);
	}
	va_end(args);
	if (print) {
		fputs(text, stream_for(LOG_DEBUG));
	}
	if (trace_handler) {
		trace_handler(component, text);
	}
	if (text != small) {
		free(text);
	}
}

void warning(char const *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	log_msg(fmt, LOG_WARNING, args);
	va_end(args);
}

void fatal_error(char const *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	log_msg(fmt, LOG_FATAL, args);
	va_end(args);
	// During a game load this unwinds to the load's recovery point.
	lib_fatal_error();
	fflush(stdout);
	exit(1);
}

enum freeze_action {
	FREEZE_UNREAD,
	FREEZE_FATAL,
	FREEZE_DEBUG,
	FREEZE_IGNORE,
};
static freeze_action freeze_choice;

void machine_freeze(tern_node *config, debugger_fn debugger, void *debugger_data, char const *fmt, ...)
{
	if (freeze_choice == FREEZE_UNREAD) {
		tern_val def;
		def.ptrval = (void *)"fatal";
		char const *action = (char const *)tern_find_path_default(
			config, "ui\0machine_freeze_action\0", def, TVAL_PTR).ptrval;
		if (!strcmp(action, "debug")) {
			freeze_choice = FREEZE_DEBUG;
		} else if (!strcmp(action, "ignore")) {
			freeze_choice = FREEZE_IGNORE;
		} else {
			freeze_choice = FREEZE_FATAL;
		}
	}
	va_list args;
	va_start(args, fmt);
	if (freeze_choice == FREEZE_FATAL) {
		// A lock-up is not a load failure: end without the load's recovery.
		log_msg(fmt, LOG_FATAL, args);
		va_end(args);
		fflush(stdout);
		exit(1);
	}
	log_msg(fmt, LOG_DEBUG, args);
	va_end(args);
	if (freeze_choice == FREEZE_DEBUG && debugger) {
		debugger(debugger_data);
	}
}
