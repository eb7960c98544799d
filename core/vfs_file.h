// The read-only file layer every image reader goes through: stdio, or the
// front end's libretro file interface, with gzip files inflated whole at open
// time and served from memory. Component: vfs_file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct retro_vfs_interface;
struct retro_vfs_file_handle;

// Largest file the layer and the media loader read whole (1 GiB): above any
// real cartridge, disc sheet or music file played from memory, and small
// enough that sizes, doubled capacities and positions stay within 32 bits.
// An inflated gzip file larger than this is refused, so a small gzip bomb
// cannot make the program allocate without bound.
constexpr uint32_t VFS_SIZE_CEILING = 0x40000000;

// One open file, allocated zeroed. Exactly one source serves it: the memory
// copy when present, else the interface handle when present, else stdio.
// The underlying stream or handle stays open behind a memory copy until
// vfs_fclose.
struct vfs_file {
	retro_vfs_file_handle *handle;      // from the interface's open, or null
	FILE                  *stdio;       // stdio stream when no interface is set, or null
	uint8_t               *memory;      // inflated contents of a gzip file, or null
	uint32_t               memory_size; // bytes in `memory` (<= VFS_SIZE_CEILING)
	uint32_t               position;    // read position in `memory` (<= memory_size)
};

// Stores the front end's file interface (null: none); the version is not used
// because only version 1 operations are called.
void vfs_file_set_interface(retro_vfs_interface *iface, unsigned version);

// Opens `path` for reading; null when the open fails, memory runs out or an
// inflated gzip file would exceed the ceiling (that one with a warning).
// `mode` reaches stdio only; the interface always opens for reading.
vfs_file *vfs_fopen(char const *path, char const *mode);
// The same with a ceiling of the caller's choice (clamped to VFS_SIZE_CEILING).
vfs_file *vfs_fopen_limited(char const *path, char const *mode, uint32_t ceiling);

// Whole elements read; a partial element at the end is still copied.
size_t  vfs_fread(void *buffer, size_t size, size_t count, vfs_file *file);
// 0 or -1; `whence` is SEEK_SET, SEEK_CUR or SEEK_END. A memory copy refuses
// targets before 0 or past its size and keeps its position then.
int     vfs_fseek(vfs_file *file, int64_t offset, int whence);
int64_t vfs_ftell(vfs_file *file);
// The next byte (0..255), or -1 at the end.
int     vfs_fgetc(vfs_file *file);
int64_t vfs_file_size(vfs_file *file);
// The close result of the underlying stream (0 when there is none); frees the
// record and its memory copy. A null file gives 0.
int     vfs_fclose(vfs_file *file);
// True when the file is served directly, not from an inflated gzip copy.
bool    vfs_fdirect(vfs_file *file);
// True for an absolute path, and for a URL-like path ("://") while an
// interface is set: those name real files rather than built-in ones.
bool    vfs_path_is_external(char const *path);
