// Helpers every fuzz target shares: quiet logging, the per-process temporary
// folder, staging inputs as files and the recovery point around a read.
// Component: fuzz (test tooling, never part of the program).
#include "fuzz/fuzz_common.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "core/libkorvane.h"
#include "core/load_guard.h"
#include "core/util.h"

static char temp_dir[256];

static void remove_temp_dir()
{
	if (!temp_dir[0]) {
		return;
	}
	fuzz_clear_temp_dir();
	rmdir(temp_dir);
	temp_dir[0] = 0;
}

void fuzz_init()
{
	if (temp_dir[0]) {
		return;
	}
	if (!getenv("KORVANE_FUZZ_VERBOSE")) {
		// Only the stdio streams: libFuzzer and the sanitizers write to the
		// descriptors (or to streams they took before this), so their reports
		// still come through.
		FILE *null_out = fopen("/dev/null", "w");
		if (null_out) {
			stdout = null_out;
			stderr = null_out;
		}
	}
	char const *base = getenv("TMPDIR");
	snprintf(temp_dir, sizeof(temp_dir), "%s/korvane-fuzz-XXXXXX", base && base[0] ? base : "/tmp");
	if (!mkdtemp(temp_dir)) {
		perror("korvane fuzz: cannot create a temporary folder");
		abort();
	}
	atexit(remove_temp_dir);
}

char const *fuzz_temp_dir()
{
	return temp_dir;
}

char *fuzz_write_file(char const *name, uint8_t const *data, size_t size)
{
	char const *parts[] = {temp_dir, "/", name};
	char *path = alloc_concat_m(3, parts);
	FILE *f = fopen(path, "wb");
	if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f)) {
		// Not through stdio's stderr, which may be silenced.
		static char const text[] = "korvane fuzz: cannot write an input file\n";
		ssize_t ignored = write(2, text, sizeof(text) - 1);
		(void)ignored;
		abort();
	}
	return path;
}

void fuzz_clear_temp_dir()
{
	DIR *dir = opendir(temp_dir);
	if (!dir) {
		return;
	}
	while (dirent *entry = readdir(dir)) {
		if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) {
			continue;
		}
		char const *parts[] = {temp_dir, "/", entry->d_name};
		char *path = alloc_concat_m(3, parts);
		unlink(path);
		free(path);
	}
	closedir(dir);
}

bool fuzz_guarded(void (*step)(void *arg), void *arg)
{
	load_guard_begin();
	if (setjmp(load_recovery)) {
		load_guard_end(true);
		return false;
	}
	load_recovery_armed = true;
	step(arg);
	load_recovery_armed = false;
	load_guard_end(false);
	return true;
}

fuzz_input fuzz_split_mode(uint8_t const *data, size_t size)
{
	if (!size) {
		return {0, data, 0};
	}
	return {data[0], data + 1, size - 1};
}
