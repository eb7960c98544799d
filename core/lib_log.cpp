// The libretro layer's log handler and load recovery point, kept apart from the
// libretro core functions so that logging never drags the whole core in. Component: libkorvane.
#include "core/libkorvane.h"

#include <cstring>

#include "core/util.h"

char    last_warning[256];
jmp_buf load_recovery;
bool    load_recovery_armed;

// Passes one line to the front end's log callback (libretro levels: 2
// warning, 3 error): the first `len` bytes of `text`, without a line end;
// null until the front end hands a callback out.
void (*lib_retro_log)(int level, char const *text, int len);

void lib_log_handler(int level, char const *text)
{
	if (level < LOG_WARNING) {
		return;
	}
	strncpy(last_warning, text, sizeof(last_warning) - 1);
	last_warning[sizeof(last_warning) - 1] = 0;
	last_warning[line_length(last_warning, strlen(last_warning))] = 0;
	// Whether the text ends its line or not, the front end gets it ending
	// its line once.
	if (lib_retro_log) {
		lib_retro_log(level == LOG_WARNING ? 2 : 3, text, (int)line_length(text, strlen(text)));
	}
}

void lib_fatal_error()
{
	if (load_recovery_armed) {
		load_recovery_armed = false;
		longjmp(load_recovery, 1);
	}
}
