// Path splitting and joining for media loading and save files; the separator
// is "/" only. Returned strings are new heap blocks. Component: paths.
#pragma once
#include <cstdint>
#include <ctime>

bool   is_path_sep(char c);
bool   is_absolute_path(char const *path);
char  *path_append(char const *base, char const *name);
char  *basename_no_extension(char const *path);
char  *path_extension(char const *path);       // null when there is none
char  *path_dirname(char const *path);         // null when there is no separator
char  *path_current_dir();
time_t get_modification_time(char const *path); // 0 when unknown
// Warns that the firmware `what` ("ColecoVision BIOS") could not be read from
// `path`, naming the file and the folder it was looked for in, or saying that
// no system folder was given (a bare file name). `why`, when not null or
// empty, follows as the reason ("...: it is a FIFO"); see firmware_failure.
void   warn_firmware_missing(char const *what, char const *path, char const *why = nullptr);
// The same as a fatal error: the load ends with it.
[[noreturn]] void fatal_firmware_missing(char const *what, char const *path, char const *why = nullptr);
// The same for two files of one firmware: one message naming both when they
// were looked for in one folder for the same reason.
void   warn_firmware_pair_missing(char const *what, char const *first, char const *second,
                                  char const *first_why = nullptr, char const *second_why = nullptr);
