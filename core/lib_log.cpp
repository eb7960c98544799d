// The libretro layer's log handler and load recovery point, kept apart from the
// libretro core functions so that logging never drags the whole core in. Component: libkorvane.
#include "core/libkorvane.h"

#include <cstring>

#include "core/util.h"

char    last_warning[256];
jmp_buf load_recovery;
bool    load_recovery_armed;

// The front end's log callback (libretro levels: 2 warning, 3 error); null
// until the front end hands one out.
void (*lib_retro_log)(int level, char const *fmt, ...);

void lib_log_handler(int level, char const *text)
{
	if (level < LOG_WARNING) {
		return;
	}
	strncpy(last_warning, text, sizeof(last_warning) - 1);
	last_warning[sizeof(last_warning) - 1] = 0;
	size_t len = strlen(last_warning);
	while (len && (last_warning[len - 1] == '\n' || last_warning[len - 1] == '\r')) {
		last_warning[--len] = 0;
	}
	if (lib_retro_log) {
		lib_retro_log(level == LOG_WARNING ? 2 : 3, "%s\n", text);
	}
}

void lib_fatal_error()
{
	if (load_recovery_armed) {
		load_recovery_armed = false;
		longjmp(load_recovery, 1);
	}
}
