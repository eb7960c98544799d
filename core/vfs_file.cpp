// The read-only file layer: stdio or the libretro file interface underneath,
// gzip files inflated whole into memory at open time. Component: vfs_file.
#include "core/vfs_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "core/libretro.h"
#include "core/load_guard.h"
#include "core/paths.h"
#include "core/util.h"

static retro_vfs_interface *vfs;
static uint64_t             gzip_bytes_produced;
static char                 open_failure[96];   // vfs_open_failure's text
static char const          *gzip_refused_as;    // how the last refused gzip file passed its ceiling
static char const          *gzip_damage;        // how the last gzip stream that would not inflate is damaged

static void set_failure(char const *why)
{
	snprintf(open_failure, sizeof(open_failure), "%s", why);
}

void vfs_file_set_interface(retro_vfs_interface *iface, unsigned version)
{
	(void)version;
	vfs = iface;
}

// How an attempt to inflate a gzip file ended.
enum gzip_outcome {
	GZIP_INFLATED,   // served from the memory copy
	GZIP_RAW,        // not a usable gzip stream: serve the compressed bytes
	GZIP_TOO_BIG,    // refused: larger than the ceiling
	GZIP_DAMAGED,    // a gzip stream that does not inflate; `gzip_damage` says how
};

// zlib names the check that failed only in its message; any other data
// error is damage inside the stream.
static struct {
	char const *zlib_message;
	char const *damage;
} const gzip_check_failures[] = {
	{"incorrect data check",   "its check does not match"},   // the trailer's CRC-32
	{"incorrect length check", "its check does not match"},   // the trailer's length
};

static char const *gzip_data_damage(char const *zlib_message)
{
	for (auto const &row : gzip_check_failures) {
		if (zlib_message && !strcmp(zlib_message, row.zlib_message)) {
			return row.damage;
		}
	}
	return "its data is corrupt";
}

// Inflates every member of a gzip file, as gunzip does. Bytes after the last
// member that do not start another member are ignored (gunzip only warns
// about them). The output starts at 4 x input + 4 KiB; when that fills, the
// next buffer is ceiling + 1 bytes at once rather than a run of doublings:
// pages the output never reaches are never touched, and the one copy keeps
// the peak near the ceiling (doubling would hold the last two buffers at
// once). Reaching the last byte proves the output is too large without
// inflating the rest.
static gzip_outcome gzip_inflate_all(uint8_t const *in, uint32_t in_size, uint32_t ceiling,
                                     uint8_t **out, uint32_t *out_size)
{
	uint64_t limit = (uint64_t)ceiling + 1;
	uint64_t cap = (uint64_t)in_size * 4 + 4096;
	if (cap > limit) {
		cap = limit;
	}
	uint8_t *buf = (uint8_t *)malloc(cap);
	if (!buf) {
		return GZIP_RAW;
	}
	z_stream zs;
	memset(&zs, 0, sizeof(zs));
	if (inflateInit2(&zs, 31) != Z_OK) {
		free(buf);
		return GZIP_RAW;
	}
	zs.next_in = (Bytef *)in;
	zs.avail_in = in_size;
	uint64_t produced = 0;
	gzip_bytes_produced = 0;
	gzip_outcome outcome = GZIP_RAW;
	for (;;) {
		if (produced == cap) {
			if (cap == limit) {
				outcome = GZIP_TOO_BIG;
				break;
			}
			uint8_t *grown = (uint8_t *)realloc(buf, limit);
			if (!grown) {
				break;
			}
			buf = grown;
			cap = limit;
		}
		zs.next_out = buf + produced;
		zs.avail_out = (uInt)(cap - produced);
		int ret = inflate(&zs, Z_NO_FLUSH);
		produced = cap - zs.avail_out;
		if (ret == Z_STREAM_END) {
			if (vfs_is_gzip(zs.next_in, zs.avail_in)) {
				if (inflateReset(&zs) != Z_OK) {
					break;
				}
				continue;
			}
			// A stream of nothing is an empty file, not 20 bytes of image.
			outcome = produced > ceiling ? GZIP_TOO_BIG : GZIP_INFLATED;
			break;
		}
		if (ret == Z_OK || (ret == Z_BUF_ERROR && !zs.avail_out)) {
			continue;
		}
		// No input left before the stream's end: the file was cut short.
		// Out of memory inside zlib says nothing about the file.
		if (ret == Z_BUF_ERROR && !zs.avail_in) {
			gzip_damage = "it ends early";
			outcome = GZIP_DAMAGED;
		} else if (ret == Z_DATA_ERROR) {
			gzip_damage = gzip_data_damage(zs.msg);
			outcome = GZIP_DAMAGED;
		}
		break;
	}
	inflateEnd(&zs);
	gzip_bytes_produced = produced;
	if (outcome != GZIP_INFLATED) {
		free(buf);
		return outcome;
	}
	// An empty copy keeps its block: a null memory would mean no copy at all.
	uint8_t *fitted = produced ? (uint8_t *)realloc(buf, produced) : nullptr;
	*out = fitted ? fitted : buf;
	*out_size = (uint32_t)produced;
	return GZIP_INFLATED;
}

// `how` the file passed its ceiling, for the failure text and the warning.
static gzip_outcome refuse_gzip(char const *how, uint32_t ceiling)
{
	gzip_refused_as = how;
	snprintf(open_failure, sizeof(open_failure), "it %s the %u byte limit", how, ceiling);
	return GZIP_TOO_BIG;
}

// Reads the first two bytes and, for a gzip file, tries to serve it inflated.
// GZIP_TOO_BIG, with the failure text set, when the file must be refused:
// larger than the ceiling packed (not read at all then), or unpacked.
// GZIP_DAMAGED likewise for a file named .gz whose stream does not inflate:
// under any other name the two bytes may just begin an image, served as it is.
static gzip_outcome vfs_try_gzip(vfs_file *file, uint32_t ceiling)
{
	uint8_t magic[2];
	if (vfs_fread(magic, 1, 2, file) != 2 || !vfs_is_gzip(magic, 2)) {
		vfs_fseek(file, 0, SEEK_SET);
		return GZIP_RAW;
	}
	int64_t size = vfs_file_size(file);
	if (size <= 0) {
		vfs_fseek(file, 0, SEEK_SET);
		return GZIP_RAW;
	}
	if ((uint64_t)size > ceiling) {
		return refuse_gzip("is larger than", ceiling);
	}
	uint8_t *packed = (uint8_t *)malloc((size_t)size);
	if (!packed) {
		vfs_fseek(file, 0, SEEK_SET);
		return GZIP_RAW;
	}
	gzip_outcome outcome = GZIP_RAW;
	uint8_t *out = nullptr;
	uint32_t out_size = 0;
	if (!vfs_fseek(file, 0, SEEK_SET) && vfs_fread(packed, 1, (size_t)size, file) == (size_t)size) {
		outcome = gzip_inflate_all(packed, (uint32_t)size, ceiling, &out, &out_size);
	}
	free(packed);
	if (outcome == GZIP_TOO_BIG) {
		return refuse_gzip("unpacks to more than", ceiling);
	}
	if (outcome == GZIP_DAMAGED && file->named_gzip) {
		snprintf(open_failure, sizeof(open_failure), "it is a damaged gzip file: %s", gzip_damage);
		return GZIP_DAMAGED;
	}
	if (outcome == GZIP_INFLATED) {
		file->memory = out;
		file->memory_size = out_size;
		file->position = 0;
		return GZIP_INFLATED;
	}
	vfs_fseek(file, 0, SEEK_SET);
	return GZIP_RAW;
}

// A file a failed load left open.
static void close_file(void *file)
{
	vfs_fclose((vfs_file *)file);
}

// Fails an open: the record goes, errno and the failure text stay.
static vfs_file *open_failed(vfs_file *file, int err, char const *why)
{
	free(file);
	set_failure(why);
	errno = err;
	return nullptr;
}

vfs_file *vfs_fopen_raw(char const *path, vfs_seen_fn seen, void *context)
{
	// A local name is opened here whichever layer reads it: the interface
	// cannot be asked not to wait, so a name that leads to a FIFO, a device
	// or a folder is refused before it is handed over. A name the system
	// cannot open is still the interface's to try: it may serve files of
	// its own.
	vfs_file_id id = {};
	struct stat st;
	char const *why = nullptr;
	int fd = -1;
	if (!vfs || !strstr(path, "://")) {
		fd = open_regular_file(path, &st, &why);
		if (fd < 0 && (!vfs || !(errno == ENOENT || errno == ENOTDIR))) {
			return open_failed(nullptr, errno, why);
		}
		if (fd >= 0) {
			id = {(uint64_t)st.st_dev, (uint64_t)st.st_ino, true};
		}
	}
	if (seen && seen(context, &id)) {
		if (fd >= 0) {
			close(fd);
		}
		errno = EEXIST;
		return nullptr;
	}
	vfs_file *file = (vfs_file *)calloc(1, sizeof(vfs_file));
	if (!file) {
		if (fd >= 0) {
			close(fd);
		}
		return open_failed(nullptr, ENOMEM, strerror(ENOMEM));
	}
	char *extension = path_extension(path);
	file->named_gzip = extension && !strcasecmp(extension, "gz");
	free(extension);
	if (vfs) {
		if (fd >= 0) {
			close(fd);
		}
		errno = 0;
		file->handle = vfs->open(path, RETRO_VFS_FILE_ACCESS_READ, RETRO_VFS_FILE_ACCESS_HINT_NONE);
		if (!file->handle) {
			int err = errno;
			return open_failed(file, err, err ? strerror(err) : "the front end cannot open it");
		}
	} else {
		file->stdio = fdopen(fd, "rb");
		if (!file->stdio) {
			int err = errno;
			close(fd);
			return open_failed(file, err, strerror(err));
		}
	}
	load_guard_add(close_file, file);
	return file;
}

bool vfs_funpack(vfs_file *file, uint32_t ceiling)
{
	if (ceiling > VFS_MAX_IMAGE_SIZE) {
		ceiling = VFS_MAX_IMAGE_SIZE;
	}
	gzip_outcome outcome = vfs_try_gzip(file, ceiling);
	if (outcome == GZIP_TOO_BIG || outcome == GZIP_DAMAGED) {
		errno = outcome == GZIP_TOO_BIG ? EFBIG : EBADMSG;
		return false;
	}
	return true;
}

vfs_file *vfs_fopen_limited(char const *path, char const *mode, uint32_t ceiling)
{
	(void)mode;
	vfs_file *file = vfs_fopen_raw(path, nullptr, nullptr);
	if (!file) {
		return nullptr;
	}
	if (!vfs_funpack(file, ceiling)) {
		int err = errno;
		if (err == EBADMSG) {
			warning("%s is a damaged gzip file: %s\n", path, gzip_damage);
		} else {
			warning("%s %s the %u byte limit, refusing to load it\n", path, gzip_refused_as,
			        ceiling > VFS_MAX_IMAGE_SIZE ? VFS_MAX_IMAGE_SIZE : ceiling);
		}
		vfs_fclose(file);
		errno = err;
		return nullptr;
	}
	return file;
}

vfs_file *vfs_fopen(char const *path, char const *mode)
{
	return vfs_fopen_limited(path, mode, VFS_MAX_IMAGE_SIZE);
}

char const *vfs_open_failure()
{
	return open_failure;
}

uint64_t vfs_gzip_bytes_produced()
{
	return gzip_bytes_produced;
}

bool vfs_is_gzip(uint8_t const *data, size_t size)
{
	return data && size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

char const *vfs_gzip_damage()
{
	return gzip_damage;
}

size_t vfs_fread(void *buffer, size_t size, size_t count, vfs_file *file)
{
	if (!size || !count || count > SIZE_MAX / size) {
		return 0;
	}
	size_t want = size * count;
	if (file->memory) {
		size_t left = file->memory_size - file->position;
		size_t n = want < left ? want : left;
		memcpy(buffer, file->memory + file->position, n);
		file->position += (uint32_t)n;
		return n / size;
	}
	if (file->handle) {
		int64_t got = vfs->read(file->handle, buffer, want);
		return got <= 0 ? 0 : (size_t)got / size;
	}
	return fread(buffer, size, count, file->stdio);
}

int vfs_fseek(vfs_file *file, int64_t offset, int whence)
{
	if (file->memory) {
		int64_t base = 0;
		if (whence == SEEK_CUR) {
			base = file->position;
		} else if (whence == SEEK_END) {
			base = file->memory_size;
		}
		// The memory size is at most the ceiling, so only an offset near the
		// ends of the 64-bit range could overflow the sum: those are out of range.
		if (offset < -(int64_t)VFS_MAX_IMAGE_SIZE - 1 || offset > (int64_t)VFS_MAX_IMAGE_SIZE) {
			return -1;
		}
		int64_t target = base + offset;
		if (target < 0 || target > file->memory_size) {
			return -1;
		}
		file->position = (uint32_t)target;
		return 0;
	}
	if (file->handle) {
		int origin = whence == SEEK_CUR ? RETRO_VFS_SEEK_POSITION_CURRENT
		           : whence == SEEK_END ? RETRO_VFS_SEEK_POSITION_END
		                                : RETRO_VFS_SEEK_POSITION_START;
		return vfs->seek(file->handle, offset, origin) < 0 ? -1 : 0;
	}
	return fseeko(file->stdio, (off_t)offset, whence) ? -1 : 0;
}

int64_t vfs_ftell(vfs_file *file)
{
	if (file->memory) {
		return file->position;
	}
	if (file->handle) {
		return vfs->tell(file->handle);
	}
	return ftello(file->stdio);
}

int vfs_fgetc(vfs_file *file)
{
	if (file->memory) {
		return file->position < file->memory_size ? file->memory[file->position++] : -1;
	}
	if (file->handle) {
		uint8_t byte;
		return vfs->read(file->handle, &byte, 1) == 1 ? byte : -1;
	}
	return fgetc(file->stdio);
}

int64_t vfs_file_size(vfs_file *file)
{
	if (file->memory) {
		return file->memory_size;
	}
	if (file->handle) {
		return vfs->size(file->handle);
	}
	off_t here = ftello(file->stdio);
	if (here < 0 || fseeko(file->stdio, 0, SEEK_END)) {
		return -1;
	}
	off_t end = ftello(file->stdio);
	fseeko(file->stdio, here, SEEK_SET);
	return end;
}

int vfs_fclose(vfs_file *file)
{
	if (!file) {
		return 0;
	}
	load_guard_forget(file);
	int result = 0;
	if (file->handle) {
		result = vfs->close(file->handle);
	} else if (file->stdio) {
		result = fclose(file->stdio);
	}
	free(file->memory);
	free(file);
	return result;
}

bool vfs_fdirect(vfs_file *file)
{
	return !file->memory;
}

bool vfs_path_is_external(char const *path)
{
	if (path[0] == '/') {
		return true;
	}
	return vfs && strstr(path, "://");
}
