// Path helpers for media loading and save files. Component: paths.
#include "core/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/util.h"

bool is_path_sep(char c)
{
	return c == '/';
}

bool is_absolute_path(char const *path)
{
	return is_path_sep(path[0]);
}

static char const *last_sep(char const *path)
{
	return strrchr(path, '/');
}

char *path_append(char const *base, char const *name)
{
	if (!strcmp(name, "..")) {
		char const *sep = last_sep(base);
		if (!sep) {
			// A relative base without a directory ("games"): its parent is
			// the working directory, never the root.
			return strdup(".");
		}
		if (sep == base) {
			return strdup("/");
		}
		return strndup(base, (size_t)(sep - base));
	}
	size_t len = strlen(base);
	if (len && is_path_sep(base[len - 1])) {
		return alloc_concat(base, name);
	}
	char const *parts[] = {base, "/", name};
	return alloc_concat_m(3, parts);
}

// The position of the last "." of the last path component, or null.
static char const *extension_dot(char const *path)
{
	char const *dot = strrchr(path, '.');
	char const *sep = last_sep(path);
	if (!dot || (sep && dot < sep)) {
		return nullptr;
	}
	return dot;
}

char *basename_no_extension(char const *path)
{
	char const *sep = last_sep(path);
	char const *start = sep ? sep + 1 : path;
	char const *dot = extension_dot(path);
	if (!dot) {
		return strdup(start);
	}
	return strndup(start, (size_t)(dot - start));
}

char *path_extension(char const *path)
{
	char const *dot = extension_dot(path);
	return dot ? strdup(dot + 1) : nullptr;
}

char *path_dirname(char const *path)
{
	char const *sep = last_sep(path);
	if (!sep) {
		return nullptr;
	}
	return strndup(path, (size_t)(sep - path));
}

char *path_current_dir()
{
	size_t size = 128;
	char *buf = (char *)malloc(size);
	while (!getcwd(buf, size)) {
		if (errno != ERANGE) {
			free(buf);
			return nullptr;
		}
		size *= 2;
		buf = (char *)realloc(buf, size);
	}
	return buf;
}

time_t get_modification_time(char const *path)
{
	struct stat st;
	if (stat(path, &st)) {
		return 0;
	}
	return st.st_mtime;
}

char const *path_file_name(char const *path)
{
	char const *sep = last_sep(path);
	return sep ? sep + 1 : path;
}

// Length of the folder part of `path`, separator excluded (1 for the root);
// -1 when it has none.
static int folder_length(char const *path)
{
	char const *sep = last_sep(path);
	return !sep ? -1 : sep == path ? 1 : (int)(sep - path);
}

static char const *reason_text(char const *why)
{
	return why ? why : "";
}

void firmware_place(char *out, size_t size, char const *path, char const *why)
{
	int folder = folder_length(path);
	if (folder < 0) {
		snprintf(out, size, ": no system folder was given");
		return;
	}
	snprintf(out, size, " from the folder %.*s%s%s", folder, path, why && *why ? ": " : "", reason_text(why));
}

// One message for every machine that refuses to start without its firmware:
// the file and the folder it was looked for in, and why a file that is there
// could not be used. A path without a folder is a bare default name: no
// system folder was given.
static void firmware_missing(void (*say)(char const *, ...), char const *what, char const *path, char const *why)
{
	char place[FIRMWARE_PLACE_SIZE];
	firmware_place(place, sizeof(place), path, why);
	say("Failed to load the %s %s%s\n", what, path_file_name(path), place);
}

void warn_firmware_missing(char const *what, char const *path, char const *why)
{
	firmware_missing(warning, what, path, why);
}

void fatal_firmware_missing(char const *what, char const *path, char const *why)
{
	firmware_missing(fatal_error, what, path, why);
	abort();   // not reached: fatal_error does not come back
}

void warn_firmware_pair_missing(firmware_pair const *pair, char const *first_why, char const *second_why)
{
	char const *first = pair->first, *second = pair->second;
	int folder = folder_length(first);
	if (folder != folder_length(second) || (folder > 0 && strncmp(first, second, (size_t)folder))
	    || strcmp(reason_text(first_why), reason_text(second_why))) {
		warn_firmware_missing(pair->first_what, first, first_why);
		warn_firmware_missing(pair->second_what, second, second_why);
		return;
	}
	char const *what = pair->both_what;
	char place[FIRMWARE_PLACE_SIZE];
	firmware_place(place, sizeof(place), first, first_why);
	warning("Failed to load the %s %s and %s%s\n", what, path_file_name(first), path_file_name(second), place);
}
