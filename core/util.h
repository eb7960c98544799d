// Small services every subsystem uses: zeroed aligned memory, string joining
// and trimming, hex and UTF-8 conversion, byte order, stdio helpers, and the
// logging functions with fatal-error and machine-freeze handling. Component: util.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

struct tern_node;

// ---- memory ---------------------------------------------------------------

// Zeroed block of count x size bytes aligned to `alignment` (a power of two,
// 2..128). The distance to the underlying block is kept in the byte just
// below the returned address. Null when count x size overflows or memory is out.
void    *aligned_calloc(size_t count, size_t size, size_t alignment);
void     aligned_free(void *block);
// Smallest power of two >= n (1 for 0 and 1). Callers keep n <= 2^31 (image
// sizes are bounded well below that by the loaders); larger n gives 0.
uint32_t nearest_pow2(uint32_t n);

// ---- strings (returned strings are new heap blocks the caller frees) -------

char *alloc_concat(char const *a, char const *b);
char *alloc_concat_m(int count, char const **strings);
// Text taken from an image, made safe to print: bytes outside 0x20-0x7E
// become \xNN and a backslash is doubled, so that a header cannot send
// control sequences to a terminal. Writes at most out_size - 1 characters,
// never cutting an escape, and always ends `out` with a NUL.
void escape_text(char *out, size_t out_size, char const *text);
char *strip_ws(char *text);        // trims in place, returns the first kept char
char *split_keyval(char *text);    // cuts at the first blank, returns the value
// Length of the first `len` bytes of `text` without the line ends (CR, LF)
// at their end: a message's text, to end its line exactly once.
size_t line_length(char const *text, size_t len);
bool  startswith(char const *text, char const *prefix);
void  bin_to_hex(char *out, uint8_t const *data, size_t len);
// Decodes one UTF-8 sequence and advances *cursor; 0 for an overlong form, -1
// (cursor left on the offending byte) for a missing continuation byte.
int   utf8_codepoint(char const **cursor);

// ---- files and byte order --------------------------------------------------

long     file_size(FILE *f);                    // leaves the file at its start
// Opens `path` read-only, once, without waiting: O_NONBLOCK so that a FIFO
// does not hold the caller until a writer comes, O_NOCTTY so that a terminal
// cannot become the controlling one. What was opened is then checked with
// fstat, so a name swapped between a check and the open cannot slip through.
// The descriptor of a regular file (O_NONBLOCK does nothing to its reads),
// its status in *st; else -1, errno set, and *why the cause: the system's
// text, or file_kind_text of what the name leads to.
int         open_regular_file(char const *path, struct stat *st, char const **why);
// "it is a FIFO", "it is a folder", "it is a device" ... for a file that is
// not a regular one.
char const *file_kind_text(mode_t mode);
// The same as a noun: "a folder", "a FIFO", "a device" ...
char const *file_kind_noun(mode_t mode);
// Writes all `size` bytes to `fd`, again after an interrupted or short
// write; false with errno set when a write fails (ENOSPC when one takes
// nothing).
bool        write_fully(int fd, void const *data, size_t size);
// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (a
// program started with `>&-`, or by a supervisor that gave it none), so that
// the next file the program opens cannot get that number and receive its
// standard output or error. Called by a front end before it opens anything.
// False when a descriptor could be filled by neither /dev/null nor the root
// folder (read-only: writes to it fail, and go nowhere).
bool        open_standard_descriptors();
void     byteswap_rom(int size, uint16_t *buffer);
uint16_t read_le_16(uint8_t const *p);
uint32_t read_le_32(uint8_t const *p);
uint16_t read_be_16(uint8_t const *p);
uint32_t read_be_32(uint8_t const *p);
void     write_le_16(uint8_t *p, uint16_t v);
void     write_le_32(uint8_t *p, uint32_t v);
void     write_be_16(uint8_t *p, uint16_t v);

// ---- logging ---------------------------------------------------------------

enum {
	LOG_DEBUG   = 0,
	LOG_INFO    = 1,   // reserved, unused
	LOG_WARNING = 2,
	LOG_FATAL   = 3,
};

// Receives every formatted message; the text is freed after the call.
typedef void (*log_handler_fn)(int level, char const *text);

void log_msg(char const *fmt, int level, va_list args);
void debug_message(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
void warning(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_error(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
void register_log_handler(log_handler_fn fn);
// False while a host has sent the log to a stream of its own (below): debug
// text then stays off standard output.
bool is_stdout_enabled();
// Where the log prints. Null (the default): debug and trace lines on standard
// output, warnings and fatal errors on standard error. A stream takes every
// level, so that a host whose own results go to standard output keeps them
// clean. The handler is called either way.
void log_set_stream(FILE *stream);
// While folding is on (the libretro layer turns it on while the machine runs,
// where a guest program can repeat a warning thousands of times a second), a
// warning identical to the warning before it is counted, not printed nor
// handed to the handler; the next different warning or fatal error, or
// log_flush_repeats, prints "(last warning repeated N times: TEXT)" where
// warnings go ("1 time" for one). The flush also forgets the last warning, so
// the next one always reaches the handler; it runs before a load, at unload
// and before a save state is loaded.
void log_fold_repeats(bool on);
void log_flush_repeats();

// Trace lines: a device model's running account of what the guest does to it
// (register writes, input edges, link packets), one printf-style line at a
// time under a component name such as "upd78k2". They go to standard output
// unless "ui\0trace\0" in `config` is "off"; a registered trace handler (the
// tests) receives every line with its component whether printed or not.
typedef void (*trace_handler_fn)(char const *component, char const *text);
void trace_message(char const *component, char const *fmt, ...) __attribute__((format(printf, 2, 3)));
void register_trace_handler(trace_handler_fn fn);

// An emulated bus lock-up: the action ("fatal", "debug", "ignore") comes from
// "ui\0machine_freeze_action" in `config`, read on the first call only.
typedef void (*debugger_fn)(void *data);
void machine_freeze(tern_node *config, debugger_fn debugger, void *debugger_data,
                    char const *fmt, ...) __attribute__((format(printf, 4, 5)));
