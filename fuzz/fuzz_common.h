// Helpers every fuzz target shares: quiet logging, a private temporary folder
// per process, inputs written out as files for readers that only take a path,
// and a recovery point that turns a reader's fatal error into a failed read.
// Component: fuzz (test tooling, never part of the program).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/system.h"

// Once per process, before the first input: silences the program's own
// output (stdout and stderr through stdio; the sanitizers still report on
// descriptor 2) unless KORVANE_FUZZ_VERBOSE is set, and creates the temporary
// folder, which is removed when the process ends.
void fuzz_init();
// The process's temporary folder (made by fuzz_init).
char const *fuzz_temp_dir();
// Writes `size` bytes to `name` inside the temporary folder, replacing what
// was there, and returns the full path as a new string the caller frees. A
// write that fails ends the process: a target that cannot stage its input
// would only report nonsense.
char *fuzz_write_file(char const *name, uint8_t const *data, size_t size);
// Removes every file in the temporary folder (not the folder), so that one
// input's companions never reach the next.
void fuzz_clear_temp_dir();
// Runs step(arg) with the load recovery point armed, as retro_load_game does:
// a fatal error inside returns false here instead of ending the process.
// True when step returned normally.
bool fuzz_guarded(void (*step)(void *arg), void *arg);

// A medium read from a staged file, the way a user's load reads it:
// fuzz_guarded(fuzz_media_load, &run) fills `media`, `type` and `size` from
// `path`; media_release frees the record afterwards.
struct fuzz_media_run {
	char const  *path;
	system_media media;
	uint32_t     type;
	uint32_t     size;
};
void fuzz_media_load(void *run);

// Splits an input into a leading mode byte and the rest; a 0-byte input gives
// mode 0 and no data.
struct fuzz_input {
	uint8_t        mode;
	uint8_t const *data;
	size_t         size;
};
fuzz_input fuzz_split_mode(uint8_t const *data, size_t size);

// Inputs that stand for several files (a disc sheet and the track files it
// names) hold them one after another, each ended by this line; the last needs
// none. Splits `in` into at most `max` parts and returns how many.
#define FUZZ_PART_SEPARATOR "\n--next file--\n"
int fuzz_split_parts(fuzz_input in, fuzz_input *parts, int max);

// ---- a libretro front end, for targets that load the way a user does ----

// Core option answers for the next loads: `count` key and value pairs, kept
// by pointer (static strings); options not named get no answer, so they take
// their defaults.
struct fuzz_option {
	char const *key;
	char const *value;
};
void fuzz_frontend_options(fuzz_option const *options, int count);
// The system directory the next loads are given (a string kept by pointer);
// null, the default, gives the temporary folder.
void fuzz_frontend_system_dir(char const *dir);
// Installs the callbacks (and runs retro_init) on first use, then loads
// `path` through retro_load_game. True when a machine was built. Machine
// lock-ups are only logged from then on, as a front end may have them.
bool fuzz_frontend_load(char const *path);
// The same with the content in memory; `path` then only names it.
bool fuzz_frontend_load_data(char const *path, void const *data, size_t size);
// Runs `frames` frames of the loaded machine (none when none is loaded).
void fuzz_frontend_run(uint32_t frames);
// Unloads the loaded machine (nothing when none).
void fuzz_frontend_unload();
// Loads a state into the running machine through its deserialize slot,
// from a copy: the slot takes a writable block.
void fuzz_deserialize(uint8_t const *data, size_t size);
// True when the running machine gives no state (a 68000 stopped or halted
// for good has no instruction boundary to take one at): a base state cannot
// be put back into it, so a target loads a fresh machine instead.
bool fuzz_machine_stuck();
