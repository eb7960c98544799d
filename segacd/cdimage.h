// Disc images behind the Sega CD drive: CUE and TOC sheets, ISO and CHD
// images turned into a track table with seek and read functions on the
// medium (core/media.h). Component: segacd (cdimage, chdimage).
#pragma once
#include <cstdint>

struct system_media;

// Makes a one-track disc of 2,048-byte sectors from the ISO file at `path`;
// returns the medium's size (bytes of the first sector read), 0 on failure.
uint32_t make_iso_media(system_media *media, char const *path);
// Opens the CHD image at media->path (dir, name and extension already set)
// and builds the track table; false, after its own message, when unusable.
bool     parse_chd(system_media *media);
// Parse the CUE or TOC sheet text held in media->buffer (NUL-terminated) and
// open its track files; true when the sheet described a usable disc.
bool     parse_cue(system_media *media);
bool     parse_toc(system_media *media);
