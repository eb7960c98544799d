// Path splitting and joining for media loading and save files; the separator
// is "/" only. Returned strings are new heap blocks. Component: paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

bool   is_path_sep(char c);
bool   is_absolute_path(char const *path);
char  *path_append(char const *base, char const *name);
char  *basename_no_extension(char const *path);
char  *path_extension(char const *path);       // null when there is none
char  *path_dirname(char const *path);         // null when there is no separator
char  *path_current_dir();
// The last component of `path`, all of it when there is no separator; a
// pointer into `path`.
char const *path_file_name(char const *path);
time_t get_modification_time(char const *path); // 0 when unknown
// Room for a firmware_place text with a folder as long as a path may be.
constexpr size_t FIRMWARE_PLACE_SIZE = 4096 + 128;
// What a firmware message says after the file's name: " from the folder F"
// and ": why" when `why` is not null or empty, or ": no system folder was
// given" for a bare file name. For a message of a machine's own wording.
void   firmware_place(char *out, size_t size, char const *path, char const *why);
// Warns that the firmware `what` ("ColecoVision BIOS") could not be read from
// `path`, naming the file and the folder it was looked for in, or saying that
// no system folder was given (a bare file name). `why`, when not null or
// empty, follows as the reason ("...: it is a FIFO"); see firmware_failure.
void   warn_firmware_missing(char const *what, char const *path, char const *why = nullptr);
// The same as a fatal error: the load ends with it.
[[noreturn]] void fatal_firmware_missing(char const *what, char const *path, char const *why = nullptr);
// Two files of one firmware, each with its own name in messages and one for
// both ("32X Main SH-2 BIOS", "32X Sub SH-2 BIOS", "32X Main and Sub SH-2
// BIOS").
struct firmware_pair {
	char const *both_what;
	char const *first_what, *first;
	char const *second_what, *second;
};
// The same for both files of a pair: one message naming both when they were
// looked for in one folder for the same reason, else one for each under its
// own name.
void   warn_firmware_pair_missing(firmware_pair const *pair, char const *first_why = nullptr,
                                  char const *second_why = nullptr);
