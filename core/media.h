// The loaded medium (`system_media`), reading an image into it and telling
// which machine it is for. Component: system (media loading and machine-type
// detection; the disc fields are filled by the Sega CD disc readers).
#pragma once
#include <cstdint>

// The record itself, `system_media`, with its medium types MEDIA_FILE and
// MEDIA_CDROM, is declared in core/system.h beside the machine interface
// that takes it.
#include "core/system.h"

// Reads the image at `path` into `media` and returns its size, 0 on failure
// (file missing, unreadable or a folder, empty, too large, an archive
// whatever its size, a damaged gzip file: each with a warning saying so;
// disc not usable: the disc readers say why). When the image settles the
// machine type and `type` is not null, stores it there (1 for an SMD image,
// 3 or 16 for a disc); a failed load leaves *type alone.
// 1 to 9 bytes and split SMD images are fatal errors (the load fails through its
// recovery point), with nothing left open or allocated but the media record.
uint32_t load_media(char const *path, system_media *media, uint32_t *type);
// The same with a size ceiling of the caller's choice (at most VFS_MAX_IMAGE_SIZE).
uint32_t load_media_limited(char const *path, system_media *media, uint32_t *type, uint32_t ceiling);

// Names the medium after the file `name` (a path, or a path without its
// gzip suffix): its directory (the working directory when `name` has none),
// base name without extension and extension, which it takes over. Every
// reader and content handed over in memory with a path go through here: the
// disc readers name their sheets and files by it, and the game's save folder
// is called after the base name.
void media_set_names(system_media *media, char const *name, char *extension);

// Frees what the record holds (its texts, its image buffer, a disc's track
// files and tables) and zeroes it. Safe to call twice.
void media_release(system_media *media);
// The same once a machine has taken the image buffer (and freed it with
// itself): the texts and a disc's tracks, files and CHD state, which a
// machine without a drive never releases, go; the buffer is left alone.
void media_release_taken(system_media *media);

// The kind of archive `data` is ("a zip archive", "a 7z archive", "a RAR
// archive"), null for anything else: its signature together with the
// structure behind it (a zip's end record, a checksummed 7z or RAR head), or
// with an `extension` that names that kind of archive. A signature alone
// under any other name may begin a real cartridge and is not an archive.
char const *media_archive_kind(uint8_t const *data, uint32_t size, char const *extension);
// When `data` is an archive: says so in one warning naming `name` and
// returns true.
bool        media_refuse_archive(char const *name, uint8_t const *data, uint32_t size, char const *extension);

// The machine type id (core/system.h) that the medium's contents and
// extension point to; SYSTEM_UNKNOWN when nothing matches.
uint32_t detect_system_type(system_media *media);

// True when `text` (without its NUL) lies entirely inside the `size` bytes of
// `buffer` at `offset` and matches them.
bool safe_cmp(char const *text, uint32_t offset, uint8_t const *buffer, uint32_t size);
// True when `extension` is not null and equals `name` ignoring case.
bool ext_is(char const *extension, char const *name);
