// The read-only file layer every image reader goes through: stdio, or the
// front end's libretro file interface, with gzip files inflated whole at open
// time and served from memory. Component: vfs_file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct retro_vfs_interface;
struct retro_vfs_file_handle;

// The largest image any machine accepts whole (64 MiB, the largest cartridge):
// no file is read into memory beyond it, and a gzip file whose output passes
// it is refused as soon as it does, so a sparse file or a small gzip bomb
// costs no more memory than this. Disc images and music files are read by
// track, not whole, and are not bound by it.
constexpr uint32_t VFS_MAX_IMAGE_SIZE = 64 * 1024 * 1024;

// One open file, allocated zeroed. Exactly one source serves it: the memory
// copy when present, else the interface handle when present, else stdio.
// The underlying stream or handle stays open behind a memory copy until
// vfs_fclose.
struct vfs_file {
	retro_vfs_file_handle *handle;      // from the interface's open, or null
	FILE                  *stdio;       // stdio stream when no interface is set, or null
	uint8_t               *memory;      // inflated contents of a gzip file (a block even when empty), or null
	uint32_t               memory_size; // bytes in `memory` (<= VFS_MAX_IMAGE_SIZE)
	uint32_t               position;    // read position in `memory` (<= memory_size)
	bool                   named_gzip;  // its name ends in .gz: a gzip stream that does not inflate is refused
};

// Which file a name led to: known for a local regular file that was opened.
struct vfs_file_id {
	uint64_t dev, ino;
	bool     known;
};

// Stores the front end's file interface (null: none); the version is not used
// because only version 1 operations are called.
void vfs_file_set_interface(retro_vfs_interface *iface, unsigned version);

// Opens `path` for reading; null with errno set when the open fails (the
// system's reason; 0 when the interface gives none), the name leads to
// anything but a regular file (EISDIR for a folder, else EINVAL), memory
// runs out (ENOMEM), a gzip file or its output would pass the ceiling
// (EFBIG, with a warning naming the file) or a file named .gz is a damaged
// gzip file (EBADMSG, with the warning "X is a damaged gzip file: it ends
// early", see vfs_gzip_damage); under any other name a stream that does not
// inflate is served as it is, since its first two bytes may just begin an
// image. vfs_open_failure says why in words. A local file is opened once
// and never waited for (see open_regular_file); the front end's interface
// opens what it opens, after the same check of a local name. Files are only
// read: `mode` is "rb".
vfs_file *vfs_fopen(char const *path, char const *mode);
// The same with a ceiling of the caller's choice (clamped to VFS_MAX_IMAGE_SIZE).
vfs_file *vfs_fopen_limited(char const *path, char const *mode, uint32_t ceiling);
// The two steps of vfs_fopen_limited, for a caller that keeps one handle for
// each file however many names lead to it. The open alone gives the file as
// it is (in the load guard like every open file); before a handle is made,
// `seen` (when given) is told which file the name led to, and when it says
// that file is open already nothing more is opened: null with errno EEXIST.
// Then the inflation of a gzip file, which says nothing and leaves the file
// open when it refuses (false, errno EFBIG or EBADMSG).
typedef bool (*vfs_seen_fn)(void *context, vfs_file_id const *id);
vfs_file *vfs_fopen_raw(char const *path, vfs_seen_fn seen, void *context);
bool      vfs_funpack(vfs_file *file, uint32_t ceiling);
// Why the last failed open or inflation failed, for the caller's message:
// the system's text, "it is a FIFO", "it is a folder" ..., "it unpacks to
// more than the N byte limit", "it is a damaged gzip file: it ends early".
// Valid until the next open.
char const *vfs_open_failure();
// Bytes the last gzip inflation produced before it ended or was stopped.
uint64_t  vfs_gzip_bytes_produced();
// Whether the `size` bytes at `data` begin as a gzip member does (1F 8B).
bool      vfs_is_gzip(uint8_t const *data, size_t size);
// How the last gzip stream that did not inflate is damaged: "it ends early"
// (cut short), "its check does not match" (the CRC-32 or the length in its
// trailer) or "its data is corrupt"; for a refusal worded by the caller.
char const *vfs_gzip_damage();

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
