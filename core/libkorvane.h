// The libretro layer's side of logging and load recovery: the last warning
// kept for the front end, and the recovery point that turns a fatal error
// during retro_load_game into a failed load. Component: libkorvane.
#pragma once
#include <csetjmp>
#include <cstdint>

struct system_header;
struct system_media;

// Last warning or fatal text, at most 255 characters, line ends removed.
extern char last_warning[256];

// Armed by retro_load_game around the load: a fatal error longjmps here.
extern jmp_buf load_recovery;
extern bool    load_recovery_armed;

void lib_log_handler(int level, char const *text);
// Jumps back to the armed recovery point (disarming it); returns otherwise.
void lib_fatal_error();

// Builds the machine of a load: alloc_config_system, unless a test tool puts a
// machine of its own in. The allocator takes the medium's buffer over only by
// returning a machine; on a null result or a fatal error the layer frees it.
typedef system_header *(*lib_alloc_system_fn)(uint32_t type, system_media *media, uint32_t flags,
                                              uint8_t force_region);
extern lib_alloc_system_fn lib_alloc_system;
