// Save files of the running machine: the save folder of a game, the safe
// writing of a file, and the bookkeeping that writes changed saves during
// play and at every way out. Component: saves.
#include "core/saves.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.h"
#include "core/system.h"
#include "core/util.h"

char   *save_filename;
uint8_t use_native_states = 1;

static char const cartridge_save_name[] = "cartridge.sav";
enum { FOLDER_NAME_MAX = 64 };

static system_header *attached;        // the machine whose saves are written; null: none
static uint32_t       frames_to_flush; // frames of play until the next look
static bool           exit_hook;       // saves_at_exit is registered
// Files whose last write failed and was reported: the next failure of the
// same file stays quiet, so a read-only folder gives one message, not one
// every few seconds.
static std::vector<std::string> failed_files;

char *get_slot_name(system_header *sys, uint32_t slot, char const *extension)
{
	if (!sys || !sys->save_dir) {
		return nullptr;
	}
	char name[64];
	if (slot <= 9) {
		snprintf(name, sizeof(name), "slot_%u.%s", slot, extension);
	} else {
		snprintf(name, sizeof(name), "quicksave.%s", extension);
	}
	char const *parts[] = {sys->save_dir, "/", name};
	return alloc_concat_m(3, parts);
}

// ---- the save folder -----------------------------------------------------------------

// The base name comes from outside (a file name, or whatever path a front
// end passed), so it may hold separators, "..", control bytes or be empty;
// the result never leaves the save directory and never hides.
char *saves_folder_name(char const *base_name)
{
	static char const specials[] = "/\\:*?\"<>|";
	char out[FOLDER_NAME_MAX + 1];
	size_t len = 0;
	for (char const *c = base_name ? base_name : ""; *c && len < FOLDER_NAME_MAX; c++) {
		uint8_t b = (uint8_t)*c;
		bool bad = b < 0x20 || b == 0x7F || strchr(specials, b) || (len == 0 && b == '.');
		out[len++] = bad ? '_' : (char)b;
	}
	out[len] = 0;
	return strdup(len ? out : "unnamed");
}

static void saves_at_exit()
{
	// Whatever ends the process while a game runs (the machine's frame limit,
	// a fatal error, a lock-up) keeps what the game saved.
	if (attached) {
		attached->persist_save(attached);
	}
}

void saves_attach(system_header *sys, char const *root, char const *base_name)
{
	if (!sys || !root || !root[0] || !base_name || !sys->load_save || !sys->persist_save) {
		return;
	}
	char *name = saves_folder_name(base_name);
	free(sys->save_dir);
	sys->save_dir = path_append(root, name);
	free(name);
	free(save_filename);
	save_filename = path_append(sys->save_dir, cartridge_save_name);
	if (!exit_hook) {
		atexit(saves_at_exit);
		exit_hook = true;
	}
	sys->load_save(sys);
	// Only a machine whose saves were read may write them: an exit during
	// the read must not replace the files with half of them.
	attached = sys;
	frames_to_flush = SAVES_FLUSH_FRAMES;
}

void saves_detach(system_header *sys)
{
	if (!sys || sys != attached) {
		return;
	}
	sys->persist_save(sys);
	attached = nullptr;
	free(save_filename);
	save_filename = nullptr;
}

void saves_frame_done(system_header *sys)
{
	if (!sys || sys != attached || --frames_to_flush) {
		return;
	}
	frames_to_flush = SAVES_FLUSH_FRAMES;
	sys->persist_save(sys);
}

// ---- writing a file ------------------------------------------------------------------

// True when `path` is a regular file holding exactly `size` bytes of `data`.
static bool file_holds(char const *path, uint8_t const *data, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		return false;
	}
	struct stat st;
	bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (size_t)st.st_size == size;
	uint8_t chunk[65536];
	for (size_t at = 0; same && at < size;) {
		ssize_t got = read(fd, chunk, sizeof(chunk));
		if (got < 0 && errno == EINTR) {
			continue;
		}
		same = got > 0 && (size_t)got <= size - at && !memcmp(chunk, data + at, (size_t)got);
		at += got > 0 ? (size_t)got : 0;
	}
	close(fd);
	return same;
}

static bool write_whole(int fd, uint8_t const *data, size_t size)
{
	while (size) {
		ssize_t done = write(fd, data, size);
		if (done < 0 && errno == EINTR) {
			continue;
		}
		if (done <= 0) {
			if (done == 0) {
				errno = ENOSPC;
			}
			return false;
		}
		data += done;
		size -= (size_t)done;
	}
	return true;
}

static void report_failure(char const *path, char const *what, bool opening, int err)
{
	for (std::string const &f : failed_files) {
		if (f == path) {
			return;
		}
	}
	failed_files.push_back(path);
	if (opening) {
		warning("Failed to open %s file %s for writing\n", what, path);
	} else {
		warning("Failed to write %s file %s: %s\n", what, path, strerror(err));
	}
}

static void forget_failure(char const *path)
{
	for (size_t i = 0; i < failed_files.size(); i++) {
		if (failed_files[i] == path) {
			failed_files.erase(failed_files.begin() + (long)i);
			return;
		}
	}
}

// The rename is only durable once the folder's entry is on the disk too.
static void sync_folder(char const *folder)
{
	int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd >= 0) {
		fsync(fd);
		close(fd);
	}
}

save_write_result save_file_write(char const *path, void const *data, size_t size, char const *what)
{
	uint8_t const *bytes = (uint8_t const *)data;
	if (file_holds(path, bytes, size)) {
		forget_failure(path);
		return SAVE_UNCHANGED;
	}
	// Only a regular file is replaced: a folder, a device or a link where the
	// file should be is somebody else's.
	struct stat st;
	if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
		report_failure(path, what, false, EEXIST);
		return SAVE_FAILED;
	}
	char *folder = path_dirname(path);
	if (folder && mkdir(folder, 0755) != 0 && errno != EEXIST) {
		int err = errno;
		free(folder);
		report_failure(path, what, true, err);
		return SAVE_FAILED;
	}
	char *temp = alloc_concat(path, ".tmp");
	int   fd   = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
	if (fd < 0) {
		int err = errno;
		free(temp);
		free(folder);
		report_failure(path, what, true, err);
		return SAVE_FAILED;
	}
	bool ok  = write_whole(fd, bytes, size) && fsync(fd) == 0;
	int  err = ok ? 0 : errno;
	if (close(fd) != 0 && ok) {
		ok  = false;
		err = errno;
	}
	if (ok && rename(temp, path) != 0) {
		ok  = false;
		err = errno;
	}
	if (!ok) {
		unlink(temp);
		report_failure(path, what, false, err);
	} else {
		if (folder) {
			sync_folder(folder);
		}
		forget_failure(path);
	}
	free(temp);
	free(folder);
	return ok ? SAVE_WRITTEN : SAVE_FAILED;
}
