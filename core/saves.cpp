// Save files of the running machine: the save folder of a game, the reading
// of a save file, the writer thread that puts changed saves on the disk
// safely, and the bookkeeping that hands changed saves over during play and
// at every way out. Component: saves.
#include "core/saves.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/hash.h"
#include "core/paths.h"
#include "core/system.h"
#include "core/util.h"

uint8_t use_native_states = 1;

static char const TEMP_SUFFIX[] = ".tmp";   // ends a temporary file's name

enum {
	FOLDER_NAME_MAX = 128,   // bytes of the base name kept in a folder name
	DIGEST_HEX      = 16,    // hex digits of the digest added to a changed name
	TEMP_TAG_HEX    = 16,    // hex digits of the random tag in a temporary file's name
	TEMP_TRIES      = 100,   // temporary files a writer makes before it gives up
};

static system_header *attached;        // the machine whose saves are written; null: none
static uint32_t       frames_to_flush; // frames of play until the next look
static bool           exit_hook;       // saves_at_exit is registered
static bool           reading;         // the machine being attached reads its saves (its load_save)
static bool           playing;         // the attached machine's first frame has begun (saves_begin)

// What the machine's read of its saves leaves for its first frame
// (saves_begin), in the order found: a save file of the wrong size to set
// aside, or the warning of a file that could not be read. A load that ends
// before it (refused by the front end, failed) does none of it and says
// none of it. The emulation thread's alone, as the machine's reads are.
struct pending_aside {
	std::string path, what;
	uint64_t    file_size, size;
	std::string failure;   // not empty: the warning to say, and no file to set aside
};
static std::vector<pending_aside> asides;
// The saves whose leftover temporary files are swept once the game begins:
// those the machine read at its attach, while nothing may change yet.
static std::vector<std::string> sweeps;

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

int saves_make_folder_of(char const *path)
{
	char *folder = path_dirname(path);
	int err = folder && mkdir(folder, 0755) != 0 && errno != EEXIST ? errno : 0;
	free(folder);
	return err;
}

// ---- the save folder -----------------------------------------------------------------

// Length of the UTF-8 sequence that `lead` starts; 1 for a byte that starts
// none (ASCII, a stray continuation byte, an invalid byte).
static size_t utf8_length(uint8_t lead)
{
	if (lead >= 0xF0 && lead <= 0xF4) {
		return 4;
	}
	if (lead >= 0xE0 && lead <= 0xEF) {
		return 3;
	}
	if (lead >= 0xC2 && lead <= 0xDF) {
		return 2;
	}
	return 1;
}

// Whether `name` ends as a digest suffix does: '~' and DIGEST_HEX lowercase
// hex digits.
static bool ends_like_digest(char const *name, size_t len)
{
	if (len < DIGEST_HEX + 1 || name[len - DIGEST_HEX - 1] != '~') {
		return false;
	}
	for (size_t i = len - DIGEST_HEX; i < len; i++) {
		if (!strchr("0123456789abcdef", name[i])) {
			return false;
		}
	}
	return true;
}

// The base name comes from outside (a file name, or whatever path a front
// end passed), so it may hold separators, "..", control bytes or be empty;
// the result never leaves the save directory and never hides. A character cut
// in two by the length limit goes whole: a lone lead byte would end the name,
// and every log line that shows it, with a broken character.
//
// Distinct base names never share a folder: a name kept as it is is its own
// folder, and any other (cut, with a byte replaced, empty, or one that could
// be taken for a name with a digest) gets '~' and the first DIGEST_HEX hex
// digits of the SHA-1 of the whole base name. A name kept as it is never ends
// that way, so it cannot meet one that was changed.
char *saves_folder_name(char const *base_name)
{
	static char const specials[] = "/\\:*?\"<>|";
	char out[FOLDER_NAME_MAX + DIGEST_HEX + 2];
	size_t len = 0;
	bool changed = false;
	char const *whole = base_name ? base_name : "";
	char const *c = whole;
	for (; *c && len < FOLDER_NAME_MAX; c++) {
		uint8_t b = (uint8_t)*c;
		bool bad = b < 0x20 || b == 0x7F || strchr(specials, b) || (len == 0 && b == '.');
		out[len++] = bad ? '_' : (char)b;
		changed |= bad;
	}
	if (*c) {
		changed = true;
		// The last lead byte within 3 bytes of the end: when its sequence runs
		// past the cut, the cut goes before it.
		for (size_t back = 1; back <= 3 && back <= len; back++) {
			uint8_t b = (uint8_t)out[len - back];
			if ((b & 0xC0) != 0x80) {
				if (utf8_length(b) > back) {
					len -= back;
				}
				break;
			}
		}
	}
	if (!len) {
		changed = true;
		len = strlen(strcpy(out, "unnamed"));
	}
	if (changed || ends_like_digest(out, len)) {
		size_t whole_len = strlen(whole);
		uint8_t digest[20];
		sha1((uint8_t const *)whole, whole_len > UINT32_MAX ? UINT32_MAX : (uint32_t)whole_len, digest);
		out[len++] = '~';
		for (size_t i = 0; i < DIGEST_HEX / 2; i++) {
			snprintf(out + len, 3, "%02x", digest[i]);
			len += 2;
		}
	}
	out[len] = 0;
	return strdup(out);
}

// ---- temporary files ----------------------------------------------------------------
// A writer makes path.<process id>.<tag>.tmp, the tag TEMP_TAG_HEX hex digits
// of random bits, with O_EXCL: no two writers ever share a name, whether they
// run in one process, in two containers where one id is two processes, or on
// two machines that share the folder. It holds a write lock on its file from
// just after making it until it is renamed or removed. The lock is an
// open-file-description one: it conflicts between two opens of one process as
// between two processes, goes with the last close whatever happens to the
// process, and is seen by other machines on a network share. So a temporary
// file that nobody holds is an ended writer's leftover, whatever its id says
// (the id only tells a reader of the folder whose it was). Earlier builds
// named it path.<process id>.tmp, one name for every writer of that id; their
// leftovers are swept too.

// Whether the two describe one file.
static bool same_file(struct stat const *a, struct stat const *b)
{
	return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// Whether `name` (relative to the folder `dir`, or a whole path with
// AT_FDCWD) still leads to the file open as `fd`.
static bool name_leads_to(int dir, char const *name, int fd)
{
	struct stat mine, now;
	return fstat(fd, &mine) == 0 && fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(&mine, &now);
}

// Removes the temporary file `name` of the folder `dir` unless a writer
// holds it. A writer only ever makes a regular file, so a FIFO, a device or
// a link there is no writer's and goes without being opened. A regular file
// is opened without following a link or waiting, and removed only while its
// lock is ours and the name still leads to the very file locked: that file
// is abandoned. Between that look and the removal by name no writer can put
// a file of its own there, as writers make only names that were free and
// that no other writer makes (a writer of an earlier build, which reused its
// id's name, could). A writer that made its file just now and had not
// locked it yet finds it gone, and makes another (open_temp). Whatever is
// not the effective user's stays, whoever runs (root too, who could open
// and remove it): in a folder that both may write, another user's file is
// no leftover of this user's writers whatever its name says, and theirs to
// clean up. Every file on a file system without locks stays too: nothing
// proves it abandoned.
static void remove_unheld_temp(int dir, char const *name)
{
	struct stat st;
	if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
		return;
	}
	if (!S_ISREG(st.st_mode)) {
		unlinkat(dir, name, 0);
		return;
	}
	int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		return;
	}
	// The file opened is the one whose owner counts: another may have been
	// put at the name since the look.
	struct stat opened;
	struct flock lock = {};
	lock.l_type   = F_RDLCK;
	lock.l_whence = SEEK_SET;
	if (fstat(fd, &opened) == 0 && opened.st_uid == geteuid() && fcntl(fd, F_OFD_SETLK, &lock) == 0 &&
	    name_leads_to(dir, name, fd)) {
		unlinkat(dir, name, 0);
	}
	close(fd);
}

// Whether `name` is a temporary file of `file`: file.<id>.<tag>.tmp as
// writers make them, or file.<id>.tmp as earlier builds did. An id has 1 to
// 10 digits and no leading 0, a tag TEMP_TAG_HEX lowercase hex digits.
static bool is_temp_of(char const *name, char const *file)
{
	size_t len = strlen(name), file_len = strlen(file), suffix = sizeof(TEMP_SUFFIX) - 1;
	if (len <= file_len + 1 + suffix || strncmp(name, file, file_len) || name[file_len] != '.' ||
	    strcmp(name + len - suffix, TEMP_SUFFIX)) {
		return false;
	}
	char const *id = name + file_len + 1, *end = name + len - suffix;
	size_t digits = strspn(id, "0123456789");
	if (!digits || digits > 10 || id[0] == '0') {
		return false;
	}
	char const *rest = id + digits;
	if (rest == end) {
		return true;
	}
	return rest[0] == '.' && (size_t)(end - rest - 1) == TEMP_TAG_HEX &&
	       strspn(rest + 1, "0123456789abcdef") == TEMP_TAG_HEX;
}

// Calls `fn` with each entry of the folder `folder` (held open) that is a
// temporary file of the save file `file` by its name, whatever process id it
// carries, and the folder opened for reading (`dir`): the writer of a
// container that crashed was often its process 1, an id that runs here.
// Only names is_temp_of gives are ever looked at: whatever else the folder
// holds is not ours, whatever its name looks like.
static void each_temp_in(int folder, char const *file, void (*fn)(int dir, char const *name, void *data), void *data)
{
	int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0 || !file[0]) {
		if (fd >= 0) {
			close(fd);
		}
		return;
	}
	DIR *dir = fdopendir(fd);
	if (!dir) {
		close(fd);
		return;
	}
	while (dirent *e = readdir(dir)) {
		if (is_temp_of(e->d_name, file)) {
			fn(fd, e->d_name, data);
		}
	}
	closedir(dir);
}

// ---- the files of this load, shared with the writer ----------------------------------

// The permission bits and group of the file of the user's own (owned by the
// effective user) that this load last read, wrote or set aside at one save's
// name: the next file written there takes them, whatever stands at the name
// by then. In a game's folder where another user may rename entries (open
// to all, no sticky bit) they can move the user's private save aside and put
// a file at its name: one of theirs, open to all and in their group, or
// another file of the user's own that is open to all (a notes.txt, a slot
// file). Taken from that file, the user's next save would be theirs to read.
// So once the load knows the user's save, only that very file (its device
// and inode), met again at the name, gives new bits (its owner's chmod while
// the game plays); any other file there gives nothing. Another user's file
// is never a source of bits.
//
// An inode number names a file only while the file is there: removed (by
// that other user, right after the run read it), its number goes to the
// next file made on that file system, on ext4 at the first try, and another
// file of the user's made then (a notes.txt, the run's own new slot file)
// renamed onto the name would pass for the save. So the file the bits are of
// is held open (O_PATH, which neither reads nor locks it) while they count:
// a removed file that is held keeps its inode, and no other file gets its
// number. The descriptor belongs to the one record that keeps the bits (a
// save's, a slot file's) and is closed when a newer file of the load's
// takes its place or the record is forgotten. Work that runs without the
// lock (the writer's, a slot write) borrows a copy holding the file through
// a descriptor of its own (bits_lend), which it hands back (bits_keep) or
// lets go (bits_let_go), so that no descriptor is closed under another
// thread. Bits whose file could not be held take newer bits from no file.
struct file_bits {
	bool   known;
	mode_t mode;        // the permission bits (within 0777)
	gid_t  group;
	dev_t  dev;         // the file they are of
	ino_t  ino;
	int    held = -1;   // that file (O_PATH), owned here; -1: not held
	bool   foreign;     // another user's file was at the name (read or set aside): with nothing of the user's
	                    // known, the save made there is its owner's alone, as over that file
};

// Closes the descriptor `fd` when there is one.
static void close_held(int fd)
{
	if (fd >= 0) {
		close(fd);
	}
}

static void bits_let_go(file_bits *bits)
{
	close_held(bits->held);
	bits->held = -1;
}

// A copy of `bits` for work done without the lock, holding their file
// through a descriptor of its own; when none could be had it holds
// nothing, and takes newer bits from no file.
static file_bits bits_lend(file_bits const *bits)
{
	file_bits copy = *bits;
	copy.held = bits->held >= 0 ? fcntl(bits->held, F_DUPFD_CLOEXEC, 0) : -1;
	return copy;
}

// Puts `from` in the place of `to`, whose file is let go; `from` holds
// nothing after.
static void bits_keep(file_bits *to, file_bits *from)
{
	bits_let_go(to);
	*to        = *from;
	from->held = -1;
}

// Takes the bits of the file `st`, the user's own: the file this load itself
// has just written, or one it may learn them from. `held`: that file, open
// (the bits' own from now on); -1 when it could not be held.
static void take_bits(file_bits *bits, struct stat const *st, int held)
{
	bits_let_go(bits);
	bits->known = true;
	bits->mode  = st->st_mode & 0777;
	bits->group = st->st_gid;
	bits->dev   = st->st_dev;
	bits->ino   = st->st_ino;
	bits->held  = held;
}

// Whether the file `st`, found at the name, gives the bits: the user's own
// does while nothing of the user's is known, or when it is the very file
// they are of, which is held.
static bool gives_bits(file_bits const *bits, struct stat const *st)
{
	return st->st_uid == geteuid() &&
	       (!bits->known || (bits->held >= 0 && bits->dev == st->st_dev && bits->ino == st->st_ino));
}

// What the file `st`, found at the name, says of the bits: gives_bits; and
// another user's file says that it was there. `held`: that file, open, -1
// when it is not; the bits keep it when they take the file's, else it is
// closed.
static void note_bits(file_bits *bits, struct stat const *st, int held)
{
	if (gives_bits(bits, st)) {
		take_bits(bits, st, held);
		return;
	}
	bits->foreign |= st->st_uid != geteuid();
	close_held(held);
}

// One save file of the current load. Every field is guarded by `lock`, except
// `path` and `what`, which never change while the record lives; records are
// freed only while no writer runs.
struct save_record {
	char     *path;
	char     *what;           // the kind of file, for messages; set before anything is handed over
	uint64_t  hash;           // of the bytes last handed over, or of the whole file as read
	bool      known;          // hash is set
	bool      blocked;        // the file is there but could not be read: this load never writes it
	bool      failing;        // the last write failed (saves_any_unwritten); reported: the next failure stays quiet
	bool      dropped;        // blocked, and the game handed over a save that this load never writes
	uint8_t  *pending;        // bytes waiting for the writer; null: none
	size_t    pending_size;
	uint32_t  handed;         // hand-overs so far
	uint32_t  saved;          // writes done and not yet reported
	char     *failure;        // a failure not yet reported
	file_bits bits;           // of the user's last own file at the name, for the next write; holds that file
};

// A slot file of the current load whose bits are known. Slot files are no
// saves of the writer's and no names of saves_each_file, so they have no
// records, only this; guarded by `lock`, forgotten with the records. One
// entry per slot file, so the files held stay as few as the slots.
struct slot_bits {
	std::string path;
	file_bits   bits;   // holds their file
};

static pthread_mutex_t    lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t     wake = PTHREAD_COND_INITIALIZER;
// Pointers, so that a record stays where it is while the writer uses it and
// the table grows.
static save_record      **records;
static size_t             record_count, record_capacity;
static pthread_t          writer;
static bool               writer_running;
static bool               writer_stop;    // write what is waiting, then end
// A save of this process is not on the disk: a forgotten record's last write
// had failed, or a save could not be handed over for want of memory. The
// records still kept say for themselves (saves_any_unwritten).
static bool               unwritten_left;
static std::atomic<bool>  news;           // the writer has something to report
static std::vector<slot_bits> slot_files;   // guarded by `lock`

// A 64-bit digest of the bytes, eight at a time: a change check that costs
// about a millisecond for the largest save (4 MB of flash) instead of reading
// the file back. Not a defence against crafted collisions; the saves are the
// game's own.
static uint64_t saves_hash(void const *data, size_t size)
{
	uint8_t const *p = (uint8_t const *)data;
	uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
	size_t i = 0;
	for (; i + 8 <= size; i += 8) {
		uint64_t w;
		memcpy(&w, p + i, 8);
		h = (h ^ w) * 0xFF51AFD7ED558CCDull;
		h ^= h >> 32;
	}
	for (; i < size; i++) {
		h = (h ^ p[i]) * 0xC4CEB9FE1A85EC53ull;
		h ^= h >> 29;
	}
	return h;
}

// The record of `path`, made when there is none; null when memory ran out.
// Called with `lock` held.
static save_record *record_for(char const *path, char const *what)
{
	for (size_t i = 0; i < record_count; i++) {
		save_record *rec = records[i];
		if (!strcmp(rec->path, path)) {
			// A record made without a kind (a file moved aside) takes the
			// first it is given; it never changes after that, so the writer
			// may read it without the lock.
			if (!rec->what && what) {
				rec->what = strdup(what);
			}
			return rec;
		}
	}
	if (record_count == record_capacity) {
		size_t capacity = record_capacity ? record_capacity * 2 : 8;
		save_record **bigger = (save_record **)realloc(records, capacity * sizeof(*records));
		if (!bigger) {
			return nullptr;
		}
		records = bigger;
		record_capacity = capacity;
	}
	save_record *rec = (save_record *)calloc(1, sizeof(save_record));
	if (rec) {
		rec->bits = file_bits();   // holding nothing, which calloc's zero (a descriptor) is not
		rec->path = strdup(path);
		rec->what = what ? strdup(what) : nullptr;
	}
	if (!rec || !rec->path || (what && !rec->what)) {
		if (rec) {
			free(rec->path);
			free(rec->what);
		}
		free(rec);
		return nullptr;
	}
	records[record_count++] = rec;
	return rec;
}

// Whether the record's file is left without the game's latest save: its
// last write failed, or it could not be read and so takes no save.
static bool record_unwritten(save_record const *rec)
{
	return rec->failing || rec->dropped;
}

// Forgets every file of the load; only while no writer runs.
static void forget_records()
{
	pthread_mutex_lock(&lock);
	for (size_t i = 0; i < record_count; i++) {
		save_record *rec = records[i];
		unwritten_left |= record_unwritten(rec);
		bits_let_go(&rec->bits);
		free(rec->path);
		free(rec->what);
		free(rec->pending);
		free(rec->failure);
		free(rec);
	}
	free(records);
	records = nullptr;
	record_count = record_capacity = 0;
	for (slot_bits &slot : slot_files) {
		bits_let_go(&slot.bits);
	}
	slot_files.clear();
	pthread_mutex_unlock(&lock);
}

// The slot file `path`'s entry in slot_files; null when it has none.
// Called with `lock` held.
static slot_bits *slot_entry(char const *path)
{
	for (slot_bits &slot : slot_files) {
		if (slot.path == path) {
			return &slot;
		}
	}
	return nullptr;
}

// What is known of the slot file `path`'s bits (nothing: known is false),
// lent (bits_lend): handed back with keep_slot_bits.
static file_bits slot_bits_of(char const *path)
{
	pthread_mutex_lock(&lock);
	slot_bits const *slot = slot_entry(path);
	file_bits const  bits = slot ? bits_lend(&slot->bits) : file_bits();
	pthread_mutex_unlock(&lock);
	return bits;
}

// Keeps `bits`, when known, as the slot file `path`'s, and lets go of them
// when not: `bits` holds nothing after.
static void keep_slot_bits(char const *path, file_bits *bits)
{
	if (!bits->known) {
		bits_let_go(bits);
		return;
	}
	pthread_mutex_lock(&lock);
	if (slot_bits *slot = slot_entry(path)) {
		bits_keep(&slot->bits, bits);
	} else {
		slot_files.push_back({path, *bits});
		bits->held = -1;
	}
	pthread_mutex_unlock(&lock);
}

// ---- where a save lies: links at its name -------------------------------------------
// A save may be a symbolic link to a file elsewhere (a synced folder). It is
// read through the link and written where the link leads: the new file is
// made beside the target and renamed to the target's name, so the link stays
// and the rename is as atomic as any other save's. A link that leads nowhere,
// into a folder that is there, is filled the same way. Whatever a link leads
// to that is no regular file is nobody's save to replace.
//
// A link is followed only when it is the user's own (its owner is the
// effective user; root is no exception), and so is every link on the way,
// the game's folder included. In a save folder that others may write (a
// shared, sticky /tmp/saves) another user can make the game's folder, or a
// link at its name, and aim the save at any file of the user's: the game
// would read its bytes and the next save would replace it. A chain is walked
// one link at a time, each looked at in its folder held open, and the file
// at its end is read, set aside and replaced only through that folder, never
// through a link at its name (O_NOFOLLOW, O_EXCL, renames within the
// folder): a link swapped in after the look is never followed. The folders
// that a followed link's text names are resolved by the system, as its owner,
// the user, wrote them; so are the folders above the game's, which the user
// chose.

enum { LINK_HOPS_MAX = 40 };   // links in one chain before it counts as a loop, as the kernel's limit

// `folder`/`name`, with one separator whatever `folder` ends with.
static std::string path_join(std::string const &folder, std::string const &name)
{
	return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Splits `path` at its last '/' into the folder ("." when there is none,
// "/" for the root) and the name in it ("." for the folder itself).
static void path_split(std::string const &path, std::string *folder, std::string *name)
{
	size_t const slash = path.rfind('/');
	*folder = slash == std::string::npos ? std::string(".") : slash ? path.substr(0, slash) : std::string("/");
	*name   = slash == std::string::npos ? path : path.substr(slash + 1);
	if (name->empty()) {
		name->push_back('.');
	}
}

// A walk along a chain of links: where it stands, an entry of a folder held
// open.
struct link_walk {
	int         dir   = -1;   // the entry's folder (O_PATH), owned by the walk
	int         entry = -1;   // with WALK_FOUND: the entry itself (O_PATH, not followed), owned by the walk
	std::string folder;   // that folder's whole path, for messages
	std::string name;     // the entry: one component
	struct stat st;       // the entry, once found
	int         hops;     // links followed
	int         err;      // with WALK_FAILED
	std::string why;      // with WALK_REFUSED and WALK_NO_FOLDER: the reason, for a message
};

enum walk_end {
	WALK_FOUND,       // an entry that is no link, open as entry, its status in st
	WALK_MISSING,     // no entry at the name, in a folder that is there
	WALK_NO_FOLDER,   // a link leads into a folder that is not there
	WALK_REFUSED,     // a link that is not followed, or cannot be
	WALK_FAILED,      // an entry could not be looked at
};

static void walk_close(link_walk *w)
{
	if (w->dir >= 0) {
		close(w->dir);
	}
	if (w->entry >= 0) {
		close(w->entry);
	}
	w->dir = w->entry = -1;
}

// Splits a link's text into the folder it names (resolved by the system,
// as the link's owner wrote it) and the entry of that folder that the walk
// looks at itself. Slashes at the end, and "." components there, name no
// entry of their own: "pub/sub/" and "pub/sub/." are "pub/sub", so that a
// link another user put at "pub/sub" is looked at as it is without them,
// instead of being resolved unchecked with the folder.
static void link_text_split(std::string to, std::string *folder, std::string *name)
{
	for (;;) {
		if (to.size() > 1 && to.back() == '/') {
			to.pop_back();
		} else if (to.size() > 2 && to.compare(to.size() - 2, 2, "/.") == 0) {
			to.resize(to.size() - 2);
		} else {
			break;
		}
	}
	size_t const slash = to.rfind('/');
	*folder = slash == std::string::npos ? std::string(".") : to.substr(0, slash + 1);
	*name   = slash == std::string::npos ? to : to.substr(slash + 1);
	if (name->empty()) {
		name->push_back('.');
	}
}

// ---- whose a folder's group is ---------------------------------------------------------
//
// A folder that gives write to its group is as closed as one that does not
// when nobody but the user is in that group: the private group that Debian
// and Ubuntu give each user, whose umask 002 makes the folders they make
// 0775. Who is in a group is read from the account and group files
// themselves: the program is static, and the C library's lookups would go
// through name services it does not have. Whatever cannot be judged from
// them counts as a group with other members.

char const *saves_account_file = "/etc/passwd";
char const *saves_group_file   = "/etc/group";

enum {
	ACCOUNTS_BYTES_MAX = 1 << 20,   // bytes of an account or group file read
	ACCOUNTS_LINES_MAX = 100000,    // lines of one
	ACCOUNT_FIELDS     = 7,         // name:password:uid:gid:gecos:home:shell
	GROUP_FIELDS       = 4,         // name:password:gid:members
};

// Reads the account or group file `path` whole into *text, never waiting
// (a FIFO there is no file of accounts); "" when it could, else why not, in
// words that follow "and".
static std::string accounts_read(char const *path, std::string *text)
{
	text->clear();
	int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
	if (fd < 0) {
		return std::string(path) + " cannot be read (" + strerror(errno) + ")";
	}
	std::string why;
	struct stat st;
	if (fstat(fd, &st) != 0) {
		why = std::string(path) + " cannot be read (" + strerror(errno) + ")";
	} else if (!S_ISREG(st.st_mode)) {
		why = std::string(path) + " is not a regular file";
	}
	// One byte past the bound tells a file that grew past it since fstat.
	char chunk[65536];
	while (why.empty() && text->size() <= ACCOUNTS_BYTES_MAX) {
		ssize_t n = read(fd, chunk, sizeof(chunk));
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n < 0) {
			why = std::string(path) + " cannot be read (" + strerror(errno) + ")";
		} else if (n == 0) {
			break;
		} else {
			text->append(chunk, (size_t)n);
		}
	}
	close(fd);
	if (why.empty() && text->size() > ACCOUNTS_BYTES_MAX) {
		why = std::string(path) + " is larger than 1 MiB";
	}
	size_t lines = !text->empty() && text->back() != '\n';
	for (char const c : *text) {
		lines += c == '\n';
	}
	if (why.empty() && lines > ACCOUNTS_LINES_MAX) {
		why = std::string(path) + " has more than 100,000 lines";
	}
	return why;
}

// The next entry of an account or group file's `text` from *at on, split at
// ':' into `want` fields (fields[i]); blank and comment lines are skipped,
// as the C library skips them. 1: an entry; 0: the end; -1: a line that
// is no plain entry of `want` fields (an NIS line, "+name" or "-name", one
// of other fields, a NUL byte), which tells nothing sure of any account.
// *line is the number of the line taken.
static int accounts_next(std::string const &text, size_t *at, size_t *line, size_t want, std::string *fields)
{
	while (*at < text.size()) {
		size_t end = text.find('\n', *at);
		if (end == std::string::npos) {
			end = text.size();
		}
		size_t start = *at;
		*at          = end + 1;
		++*line;
		while (start < end && (text[start] == ' ' || text[start] == '\t')) {
			start++;
		}
		if (start == end || text[start] == '#') {
			continue;
		}
		std::string const entry = text.substr(start, end - start);
		if (entry[0] == '+' || entry[0] == '-' || entry.find('\0') != std::string::npos) {
			return -1;
		}
		size_t count = 0, from = 0;
		for (;;) {
			size_t const colon = entry.find(':', from);
			if (count == want) {
				return -1;
			}
			fields[count++] = entry.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
			if (colon == std::string::npos) {
				break;
			}
			from = colon + 1;
		}
		return count == want && !fields[0].empty() ? 1 : -1;
	}
	return 0;
}

// The id in an entry's field: decimal digits alone, within 32 bits.
static bool accounts_id(std::string const &field, uint32_t *id)
{
	if (field.empty() || field.size() > 10 || field.find_first_not_of("0123456789") != std::string::npos) {
		return false;
	}
	unsigned long long const n = strtoull(field.c_str(), nullptr, 10);
	*id = (uint32_t)n;
	return n <= UINT32_MAX;
}

// Why the group `gid` is not private to the user `uid` by the texts of the
// account and group files (named `passwd_name` and `group_name` in the
// reason); "" when it is: it is in the group file, no account of another
// id has it as primary group, its member list names none but the user's
// login names (every account of the id `uid`), and the user is in it, as
// primary group or member. A group nobody is in is a setgid program's, not
// the user's. *name is the group's name when the group file gives it.
static std::string group_judge(std::string const &passwd, std::string const &group, gid_t gid, uid_t uid,
                               char const *passwd_name, char const *group_name, std::string *name)
{
	std::string              fields[ACCOUNT_FIELDS];
	std::vector<std::string> members;
	bool                     found = false;
	size_t                   at = 0, line = 0;
	int                      got;
	while ((got = accounts_next(group, &at, &line, GROUP_FIELDS, fields)) != 0) {
		uint32_t id;
		if (got < 0 || !accounts_id(fields[2], &id)) {
			return "line " + std::to_string(line) + " of " + group_name + " cannot be judged";
		}
		if (id != gid) {
			continue;
		}
		if (!found) {
			*name = fields[0];
		}
		found = true;
		for (size_t from = 0; from <= fields[3].size();) {
			size_t comma = fields[3].find(',', from);
			if (comma == std::string::npos) {
				comma = fields[3].size();
			}
			if (comma > from) {
				members.push_back(fields[3].substr(from, comma - from));
			}
			from = comma + 1;
		}
	}
	if (!found) {
		return std::string("is not in ") + group_name;
	}
	std::vector<std::string> mine;   // the user's login names
	bool                     in = false, others = false;
	at = line = 0;
	while ((got = accounts_next(passwd, &at, &line, ACCOUNT_FIELDS, fields)) != 0) {
		uint32_t user, primary;
		if (got < 0 || !accounts_id(fields[2], &user) || !accounts_id(fields[3], &primary)) {
			return "line " + std::to_string(line) + " of " + passwd_name + " cannot be judged";
		}
		if (user == uid) {
			mine.push_back(fields[0]);
			in |= primary == gid;
		} else {
			others |= primary == gid;
		}
	}
	for (std::string const &member : members) {
		bool own = false;
		for (std::string const &login : mine) {
			own |= login == member;
		}
		in |= own;
		others |= !own;
	}
	return others ? "has other members" : in ? "" : "you are not in it";
}

// Why the group `gid` is not private to the effective user, read from
// saves_group_file and saves_account_file now; "" when it is. *shown: the
// group's name, or its number when the group file gives none.
static std::string group_opening(gid_t gid, std::string *shown)
{
	*shown = std::to_string(gid);
	std::string group, passwd;
	std::string why = accounts_read(saves_group_file, &group);
	if (!why.empty()) {
		return why;
	}
	std::string name;
	why = accounts_read(saves_account_file, &passwd);
	std::string const judged =
		group_judge(passwd, group, gid, geteuid(), saves_account_file, saves_group_file, &name);
	if (!name.empty()) {
		*shown = name;
	}
	return why.empty() ? judged : why;
}

bool saves_group_private(gid_t group)
{
	std::string shown;
	return group_opening(group, &shown).empty();
}

// Why the link at the walk's entry (its status in w->st) is not followed, in
// words that go after "a symbolic link"; "" when it is followed. It must be
// the user's own, and it must stand where no other user can have put it: in
// a folder where another user may rename entries, they can move a link of
// the user's own from elsewhere onto the save's name (a link to the user's
// manual, in a folder they cannot write), and the save would be read from
// and written over whatever it leads to. So the folder must belong to the
// user or root, whose folder's owner is no other user, and have the sticky
// bit, where only an entry's owner (and the folder's) moves it, or give no
// write to others and none to its group unless the group is the user's
// alone: the kernel's own rule for following links in sticky folders
// (fs.protected_symlinks looks at the folder's owner too), and the check
// ssh (Debian's for a group-writable folder) and log rotators make of the
// folders above the files they trust. A refusal says which bit of which
// folder opens it, and what would close it.
static std::string link_refusal(link_walk const *w)
{
	uid_t const me = geteuid();
	if (w->st.st_uid != me) {
		return "that belongs to another user (uid " + std::to_string(w->st.st_uid) + ")";
	}
	struct stat folder;
	if (fstat(w->dir, &folder) != 0) {
		return std::string("in a folder that cannot be looked at (") + strerror(errno) + ")";
	}
	std::string const open = "in " + w->folder + ", a folder where other users may rename entries (";
	if (folder.st_uid != me && folder.st_uid != 0) {
		return open + "it belongs to uid " + std::to_string(folder.st_uid) +
		       ", who may rename every entry in it, sticky or not: keep the link in a folder of your own)";
	}
	if (folder.st_mode & S_ISVTX) {
		return "";
	}
	std::string group, why;
	if (folder.st_mode & S_IWGRP) {
		why = group_opening(folder.st_gid, &group);
	}
	bool const anyone = folder.st_mode & S_IWOTH;
	if (anyone && !why.empty()) {
		return open + "anyone and its group " + group + " may write it: chmod go-w " + w->folder + ")";
	}
	if (anyone) {
		return open + "anyone may write it: chmod o-w " + w->folder + ")";
	}
	if (!why.empty()) {
		return open + "its group " + group + " may write it and " + why + ": chmod g-w " + w->folder + ")";
	}
	return "";
}

// Follows the links at the walk's entry, one at a time and each only when it
// is the user's own, to an entry that is no link. `subject` starts a reason:
// "it" (the save) or "its folder" (the game's folder).
//
// Each entry is looked at once: opened without following, its owner taken
// from that descriptor and a link's text read through it. Looking by name
// twice (the owner, then the text) let another user who may rename entries
// of the link's folder exchange the user's link for one of theirs between
// the two looks, and have theirs followed as the user's.
static walk_end walk_links(link_walk *w, char const *subject)
{
	std::string const is = std::string(subject) + " is a symbolic link";
	for (;;) {
		int fd = openat(w->dir, w->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
		if (fd < 0 || fstat(fd, &w->st) != 0) {
			w->err = errno;
			if (fd >= 0) {
				close(fd);
			}
			return w->err == ENOENT ? WALK_MISSING : WALK_FAILED;
		}
		if (!S_ISLNK(w->st.st_mode)) {
			w->entry = fd;
			return WALK_FOUND;
		}
		std::string const refusal = link_refusal(w);
		if (!refusal.empty()) {
			close(fd);
			w->why = w->hops ? std::string(subject) + " leads through " + path_join(w->folder, w->name) +
			                       ", a symbolic link " + refusal
			                 : is + " " + refusal;
			return WALK_REFUSED;
		}
		if (w->hops++ == LINK_HOPS_MAX) {
			close(fd);
			w->why = is + " in a loop";
			return WALK_REFUSED;
		}
		char    text[PATH_MAX];
		ssize_t n   = readlinkat(fd, "", text, sizeof(text));
		int     err = errno;
		close(fd);
		if (n <= 0 || n == (ssize_t)sizeof(text)) {
			w->why = is + " that cannot be followed (" + strerror(n < 0 ? err : n ? ENAMETOOLONG : ENOENT) + ")";
			return WALK_REFUSED;
		}
		// The text names an entry of a folder, from the root or from the
		// link's own folder.
		std::string const to(text, (size_t)n);
		bool const        whole = to[0] == '/';
		std::string       folder, name;
		link_text_split(to, &folder, &name);
		fd = openat(w->dir, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (fd < 0) {
			err = errno;
			if (err == ENOENT) {
				w->why = is + " to " + (whole ? to : path_join(w->folder, to)) + ", whose folder is not there";
				return WALK_NO_FOLDER;
			}
			w->why = err == ELOOP ? is + " in a loop" : is + " that cannot be followed (" + strerror(err) + ")";
			return WALK_REFUSED;
		}
		std::string shown = whole ? folder : path_join(w->folder, folder);
		char       *real  = realpath(shown.c_str(), nullptr);
		close(w->dir);
		w->dir    = fd;
		w->folder = real ? real : shown;
		w->name   = name;
		free(real);
	}
}

// Where a save file lies (save_find); place_close lets it go.
struct save_place {
	int         home;     // the game's folder (O_PATH), where the save's name is; -1: not found
	int         folder;   // the folder of the file the name leads to: home, or where its link leads; -1: none
	int         entry;    // with `there`: the entry looked at (O_PATH, not followed), whose status st is; else -1
	std::string base;     // the save's name in home
	std::string name;     // the file's name in folder
	std::string where;    // folder's whole path, for messages
	std::string shown;    // the file's whole path, for messages: the save's own, or where its link leads
	struct stat st;       // the file, when there
	bool        there;    // an entry that is no link is at name
	bool        linked;   // the save's name is a link
	int         err;      // with PLACE_FAILED
	std::string why;      // with PLACE_REFUSED: the reason, for a message
};

enum place_result {
	PLACE_FOUND,       // folder is open; `there` says whether a file is in it
	PLACE_NO_FOLDER,   // the game's folder is not there, nor a link at its name
	PLACE_REFUSED,     // a link on the way is not followed: why
	PLACE_FAILED,      // a look failed: err
};

static void place_close(save_place *p)
{
	if (p->home >= 0) {
		close(p->home);
	}
	if (p->folder >= 0) {
		close(p->folder);
	}
	close_held(p->entry);
	p->home = p->folder = p->entry = -1;
}

// Finds where the save file `path` lies: the game's folder (the one `path`
// names), through its links when it is one, and the file its name leads to
// through the links there. Whatever it returns, `p` is to be closed.
static place_result save_find(char const *path, save_place *p)
{
	*p = save_place();
	p->home = p->folder = p->entry = -1;
	std::string const whole = path;
	std::string       folder;
	path_split(whole, &folder, &p->base);

	link_walk w = {};
	path_split(folder, &w.folder, &w.name);
	w.dir = open(w.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (w.dir < 0) {
		p->err = errno;
		return p->err == ENOENT ? PLACE_NO_FOLDER : PLACE_FAILED;
	}
	place_result result = PLACE_FOUND;
	walk_end     end    = walk_links(&w, "its folder");
	switch (end) {
	case WALK_FOUND:
		// The entry looked at is the folder used: nothing swapped in at its
		// name afterwards is ever reached.
		if (S_ISDIR(w.st.st_mode)) {
			p->home = w.entry;
			w.entry = -1;
		} else {
			p->err = ENOTDIR;
			result = PLACE_FAILED;
		}
		break;
	case WALK_MISSING:
	case WALK_NO_FOLDER:
		// A game's folder that is a link leading nowhere is not made through
		// the link: the load says so, naming where it leads, instead of
		// every write failing without a word of why.
		if (w.hops) {
			p->why = end == WALK_NO_FOLDER
			             ? w.why
			             : "its folder is a symbolic link that leads nowhere (" + path_join(w.folder, w.name) + ")";
			result = PLACE_REFUSED;
		} else {
			p->err = ENOENT;
			result = PLACE_NO_FOLDER;
		}
		break;
	case WALK_REFUSED:
		p->why = w.why;
		result = PLACE_REFUSED;
		break;
	case WALK_FAILED:
		p->err = w.err;
		result = PLACE_FAILED;
		break;
	}
	std::string const home_shown = w.hops ? path_join(w.folder, w.name) : folder;
	walk_close(&w);
	if (result != PLACE_FOUND) {
		return result;
	}

	link_walk f = {};
	f.dir = fcntl(p->home, F_DUPFD_CLOEXEC, 0);
	if (f.dir < 0) {
		p->err = errno;
		return PLACE_FAILED;
	}
	f.folder = home_shown;
	f.name   = p->base;
	switch (walk_links(&f, "it")) {
	case WALK_FOUND:
		p->there = true;
		p->st    = f.st;
		p->entry = f.entry;
		f.entry  = -1;
		break;
	case WALK_MISSING:
		break;
	case WALK_NO_FOLDER:
	case WALK_REFUSED:
		p->why = f.why;
		result = PLACE_REFUSED;
		break;
	case WALK_FAILED:
		p->err = f.err;
		result = PLACE_FAILED;
		break;
	}
	p->linked = f.hops > 0;
	if (result != PLACE_FOUND) {
		walk_close(&f);
		return result;
	}
	p->folder = f.dir;
	f.dir     = -1;
	walk_close(&f);
	p->name   = f.name;
	p->where  = f.folder;
	p->shown  = p->linked ? path_join(f.folder, f.name) : whole;
	return result;
}

// Calls `fn` as each_temp_in does with each temporary file of the save found
// at `p`: beside the file a link leads to, where writers make them, and
// beside the name itself, where earlier builds did.
static void each_temp_beside(save_place const *p, void (*fn)(int dir, char const *name, void *data), void *data)
{
	if (p->home >= 0) {
		each_temp_in(p->home, p->base.c_str(), fn, data);
	}
	if (p->linked && p->folder >= 0) {
		each_temp_in(p->folder, p->name.c_str(), fn, data);
	}
}

// Removes what ended writers left beside the save found at `p` (a crash
// between making a temporary file and renaming it). A file that a writer
// holds stays, and so does another user's.
static void sweep_place(save_place const *p)
{
	each_temp_beside(p, [](int dir, char const *name, void *) { remove_unheld_temp(dir, name); }, nullptr);
}

// ---- reading a file ------------------------------------------------------------------

// `kept`: the reason is the file's own, and the file stays as it is; else it
// is a link's, which says itself that it is left alone.
// Found while the machine reads its saves, the warning waits for the first
// frame as a set-aside does: a load refused before it says nothing of a game
// that never starts.
static save_file_data read_failed(char const *path, char const *what, char const *reason, bool kept)
{
	std::string const line = std::string("Failed to read ") + what + " file " + path + ": " + reason +
	                         "; the game starts without it" + (kept ? " and the file is kept as it is" : "") + "\n";
	if (reading) {
		asides.push_back({path, what, 0, 0, line});
	} else {
		warning("%s", line.c_str());
	}
	pthread_mutex_lock(&lock);
	save_record *rec = record_for(path, what);
	if (rec) {
		rec->blocked = true;
		rec->known   = false;
		free(rec->pending);
		rec->pending = nullptr;
	}
	pthread_mutex_unlock(&lock);
	save_file_data out = {};
	out.result = SAVE_READ_FAILED;
	return out;
}

// Opens the save file `path` for reading where save_find finds it, after
// sweeping the temporary files that ended writers left beside it: a
// descriptor, or -1 with errno in *err and, unless there is simply no file
// (no folder yet, a link that leads nowhere yet: ENOENT), the reason in
// *failed; *refused when that reason is a link's that was not followed.
// Only a regular file is opened, in the folder held open and never through a
// link swapped in at its name. The open never waits: a FIFO opened for
// reading would until a writer came, a terminal could become the
// controlling one. With a descriptor, *held is the file opened once more
// (O_PATH, the caller's to keep or close), or -1 when the file looked at is
// not the one opened.
static int open_save_file(char const *path, struct stat *st, int *err, std::string *failed, bool *refused,
                          int *held)
{
	*held = -1;
	save_place   p;
	place_result found = save_find(path, &p);
	if (!reading) {
		sweep_place(&p);
	} else {
		sweeps.push_back(path);
	}
	int fd   = -1;
	*err     = 0;
	*refused = found == PLACE_REFUSED;
	if (found == PLACE_REFUSED) {
		*err    = EPERM;
		*failed = p.why + ", which is left alone";
	} else if (found == PLACE_FAILED) {
		*err    = p.err;
		*failed = strerror(p.err);
	} else if (found == PLACE_NO_FOLDER || !p.there) {
		*err = ENOENT;
	} else if (!S_ISREG(p.st.st_mode)) {
		*err    = S_ISDIR(p.st.st_mode) ? EISDIR : EINVAL;
		*failed = file_kind_text(p.st.st_mode);
	} else {
		fd = openat(p.folder, p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		if (fd < 0 || fstat(fd, st) != 0) {
			*err = errno;
			// The name held a regular file at the look and holds a link now:
			// it was exchanged meanwhile, and the system's words for a link
			// not followed ("Too many levels of symbolic links") would send
			// the user looking for a loop. Left alone as any file that
			// cannot be read is.
			if (*err == ELOOP) {
				*failed = "it changed while it was opened";
			} else if (*err != ENOENT) {
				*failed = strerror(*err);
			}
		} else if (!S_ISREG(st->st_mode)) {
			*err    = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
			*failed = file_kind_text(st->st_mode);
		}
		if (*err && fd >= 0) {
			close(fd);
			fd = -1;
		}
		if (fd >= 0 && same_file(&p.st, st)) {
			*held   = p.entry;
			p.entry = -1;
		}
	}
	place_close(&p);
	return fd;
}

save_file_data saves_read(char const *path, char const *what, size_t max)
{
	save_file_data out = {};
	struct stat    st;
	std::string    failed;
	int            err;
	bool           refused;
	int            held;
	int            fd = open_save_file(path, &st, &err, &failed, &refused, &held);
	if (!failed.empty()) {
		return read_failed(path, what, failed.c_str(), !refused);
	}
	// No file is a game without a save yet; its name is still one of the
	// load's (saves_each_file).
	if (fd < 0) {
		pthread_mutex_lock(&lock);
		record_for(path, what);
		pthread_mutex_unlock(&lock);
		return out;
	}
	uint64_t file_size = st.st_size > 0 ? (uint64_t)st.st_size : 0;
	size_t   want      = file_size < max ? (size_t)file_size : max;
	uint8_t *data      = (uint8_t *)malloc(want ? want : 1);
	if (!data) {
		close(fd);
		close_held(held);
		return read_failed(path, what, strerror(ENOMEM), true);
	}
	size_t got = 0;
	while (got < want) {
		ssize_t n = read(fd, data + got, want - got);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n < 0) {
			err = errno;
			close(fd);
			close_held(held);
			free(data);
			return read_failed(path, what, strerror(err), true);
		}
		if (n == 0) {
			break;
		}
		got += (size_t)n;
	}
	close(fd);
	pthread_mutex_lock(&lock);
	save_record *rec = record_for(path, what);
	if (rec) {
		rec->blocked = false;
		// What the file holds needs no write; a file read only in part is
		// rewritten at the first look.
		rec->known = got == file_size;
		rec->hash  = saves_hash(data, got);
		note_bits(&rec->bits, &st, held);
	} else {
		close_held(held);
	}
	pthread_mutex_unlock(&lock);
	out.result    = SAVE_READ_OK;
	out.data      = data;
	out.size      = got;
	out.file_size = file_size;
	return out;
}

// Renames `from` of the folder `dir` to `to` there without replacing
// anything at `to`; on file systems that cannot say so to rename, a hard link
// refuses an existing name just the same.
static int move_no_replace(int dir, char const *from, char const *to)
{
	if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) {
		return 0;
	}
	if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
		return -1;
	}
	if (linkat(dir, from, dir, to, 0) != 0) {
		return -1;
	}
	unlinkat(dir, from, 0);
	return 0;
}

// Behind a link the file it leads to goes aside, beside itself, and the link
// stays: the game's next save goes where the link leads, as the user set it.
char *saves_set_aside(char const *path, char const *why)
{
	save_place   p;
	place_result found = save_find(path, &p);
	char        *moved = nullptr;
	int          err   = found == PLACE_FAILED ? p.err : found == PLACE_REFUSED ? EPERM : ENOENT;
	struct stat  st    = p.st;
	int          held  = -1;   // the file moved aside, which keeps its inode under its new name
	if (found == PLACE_FOUND && p.there) {
		std::string const base = p.name + "." + why;
		std::string       to   = base;
		// Room for the whole new name, taken before anything moves.
		char *aside = (char *)malloc(p.shown.size() + strlen(why) + 16);
		err = aside ? EEXIST : ENOMEM;
		for (unsigned n = 1; n < 1000 && err == EEXIST; n++) {
			if (move_no_replace(p.folder, p.name.c_str(), to.c_str()) == 0) {
				strcpy(aside, (p.shown + to.substr(p.name.size())).c_str());
				moved = aside;
				break;
			}
			err = errno;
			to  = base + "." + std::to_string(n);
		}
		if (!moved) {
			free(aside);
		} else {
			held    = p.entry;
			p.entry = -1;
		}
	}
	place_close(&p);
	// Moved, the file is gone and the next look writes the game's; kept in
	// place, it is never written over.
	pthread_mutex_lock(&lock);
	// The game's next save is made where the user's file was: it takes that
	// file's bits, as a save written over it would have; where another
	// user's file was, it is private, as over that file.
	save_record *rec = record_for(path, nullptr);
	if (rec && moved) {
		rec->known = false;
		note_bits(&rec->bits, &st, held);
		held = -1;
	} else if (rec) {
		rec->blocked = true;
	}
	pthread_mutex_unlock(&lock);
	close_held(held);
	if (!moved) {
		errno = err;
	}
	return moved;
}

// Sets the file aside now and says so.
static void set_aside_wrong_size_now(char const *path, char const *what, uint64_t file_size, uint64_t size)
{
	char       *aside = saves_set_aside(path, "wrong-size");
	char const *bytes = file_size == 1 ? "byte" : "bytes";
	if (aside) {
		warning("%s file %s holds %llu %s, not this game's %llu: kept as %s, the game starts without it\n", what,
		        path, (unsigned long long)file_size, bytes, (unsigned long long)size, aside);
	} else {
		warning("%s file %s holds %llu %s, not this game's %llu, and cannot be moved aside (%s): the game starts "
		        "without it and the file is kept as it is\n",
		        what, path, (unsigned long long)file_size, bytes, (unsigned long long)size, strerror(errno));
	}
	free(aside);
}

void saves_set_aside_wrong_size(char const *path, char const *what, uint64_t file_size, uint64_t size)
{
	if (!reading) {
		set_aside_wrong_size_now(path, what, file_size, size);
		return;
	}
	// Found while the machine reads its saves: the game has not started, and
	// a load that ends before its first frame (refused by the front end,
	// failed, interrupted) must leave the file at its name.
	asides.push_back({path, what, file_size, size, ""});
}

// ---- writing a file (on the writer thread, and slot files on the caller's) -------------
// Nothing here logs: the log is the emulation thread's. Failures come back as
// message texts that saves_report prints, or reasons that the slot code says.

static char *message(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
static char *message(char const *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *text = nullptr;
	if (vasprintf(&text, fmt, args) < 0) {
		text = nullptr;
	}
	va_end(args);
	// A failure without words is still a failure.
	return text ? text : strdup("Failed to write a save file\n");
}

// The rename is only durable once the folder's entry is on the disk too.
static void sync_folder(int folder)
{
	int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd >= 0) {
		fsync(fd);
		close(fd);
	}
}

// A temporary name for the file `name` that no other writer makes:
// name.<process id>.<tag>.tmp (a new string; null when memory ran out). The
// process id alone made two writers of one id (in two containers) meet at
// one name, where one removed the other's file, renamed it over the save or
// waited for it.
static char *temp_name(char const *name)
{
	uint64_t tag = 0;
	if (getrandom(&tag, sizeof(tag), GRND_NONBLOCK) != (ssize_t)sizeof(tag)) {
		// No random bits yet (early in boot): the time and a count still
		// differ from every name this writer made, and O_EXCL refuses a name
		// that is there.
		static std::atomic<uint64_t> count;
		struct timespec now = {};
		clock_gettime(CLOCK_REALTIME, &now);
		tag = ((uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec) ^ ((uint64_t)getpid() << 40) ^
		      (count.fetch_add(1) * 0x9E3779B97F4A7C15u);
	}
	char *temp = nullptr;
	if (asprintf(&temp, "%s.%ld.%0*llx%s", name, (long)getpid(), (int)TEMP_TAG_HEX, (unsigned long long)tag,
	             TEMP_SUFFIX) < 0) {
		return nullptr;
	}
	return temp;
}

// Why a file could not be replaced: `opening` when its folder, or a
// temporary file beside it, could not be opened for writing; else the file
// was left alone or the write itself failed.
struct replace_failure {
	bool        opening;
	std::string why;
};

// Makes a temporary file in `folder` beside `dest` (the file it will
// replace: the save `path`, or the file a link at `path` leads to) and takes
// its lock: its descriptor and its name in the folder in *temp (a new
// string), or -1 and why not in *failure. The file is made with O_EXCL under
// a name of its own (temp_name), so nothing another writer or program put
// there is ever opened, waited for or written through: a name that is taken
// gets another. A sweep that opened the new file before it was locked holds
// it now (the lock fails) or has removed it (the name leads elsewhere):
// either way that file goes and another is made. On a file system without
// locks the file is used unlocked; no sweep removes a file there. `mode`:
// the permission bits it is made with (less the umask).
static int open_temp(int folder, char const *dest, mode_t mode, char **temp, replace_failure *failure)
{
	failure->opening = true;
	for (int tries = 0; tries < TEMP_TRIES; tries++) {
		char *name = temp_name(dest);
		if (!name) {
			failure->why = strerror(ENOMEM);
			return -1;
		}
		int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
		if (fd < 0) {
			int err = errno;
			free(name);
			if (err == EEXIST) {
				continue;
			}
			failure->why = strerror(err);
			return -1;
		}
		struct flock lock = {};
		lock.l_type   = F_WRLCK;
		lock.l_whence = SEEK_SET;
		bool locked = fcntl(fd, F_OFD_SETLK, &lock) == 0;
		if ((!locked && errno != EAGAIN && errno != EACCES) || (locked && name_leads_to(folder, name, fd))) {
			*temp = name;
			return fd;
		}
		if (name_leads_to(folder, name, fd)) {
			unlinkat(folder, name, 0);
		}
		close(fd);
		free(name);
	}
	failure->why = "each of " + std::to_string((int)TEMP_TRIES) + " temporary files beside it was taken away";
	return -1;
}

// Puts the `count` pieces, one after another, in place of the file `path`
// as every save is written: found as save_find finds it (through the user's
// own links), written whole to a temporary file beside it, flushed and
// renamed over its name, so a failed or cut write leaves the old file as it
// was. `make_folder`: a missing game's folder is made first. `bits`: what
// this load knows of the user's own file at the name; once written, the new
// file's. False with why in *failure.
static bool replace_file(char const *path, bool make_folder, struct iovec const *pieces, size_t count,
                         file_bits *bits, replace_failure *failure)
{
	save_place   p;
	place_result found = save_find(path, &p);
	if (found == PLACE_NO_FOLDER && make_folder) {
		// The game's folder is made, one level (a link at its name that
		// leads nowhere was refused by save_find).
		int err = saves_make_folder_of(path);
		found   = err ? PLACE_FAILED : save_find(path, &p);
		p.err   = err ? err : p.err;
	}
	failure->opening = false;
	failure->why.clear();
	if (found == PLACE_REFUSED) {
		failure->why = p.why + ", which is left alone";
	} else if (found != PLACE_FOUND) {
		failure->opening = true;
		failure->why     = strerror(p.err);
	} else if (p.there && !S_ISREG(p.st.st_mode)) {
		// Only a regular file is replaced, where it lies: a folder or a
		// device where the file should be is somebody else's, and so is
		// whatever a link leads to that is no regular file.
		failure->why = p.linked ? std::string("it is a symbolic link to ") + file_kind_noun(p.st.st_mode)
		                        : std::string(file_kind_text(p.st.st_mode));
		failure->why += ", which is left alone";
	}
	// The file replaced is the one at the name found, in the folder held
	// open: a link swapped in meanwhile is replaced, never followed, and the
	// temporary file is never made through one.
	//
	// The new file takes the permission bits and, where the user may set it,
	// the group of the user's own file: the one at the name, else the last
	// one this load read, wrote or set aside there. A save the user made
	// private stays private, also when another user, who may rename entries
	// of the folder, has put a file of theirs open to all at the name: its
	// bits are never taken. Over another user's file, with nothing of the
	// user's known, the save is its owner's alone; a new save is made as any
	// new file is. The file is made open to its owner alone until its bits
	// are set, so that it is never readable by more than they say, not even
	// half written.
	// `take` is looked at only: the file held stays bits'.
	file_bits take = *bits;
	take.held      = -1;
	if (p.there && gives_bits(bits, &p.st)) {
		take_bits(&take, &p.st, -1);
	} else if (p.there) {
		take.foreign |= p.st.st_uid != geteuid();
	}
	bool const   foreign = !take.known && take.foreign;   // another user's file, nothing of the user's known
	mode_t const made    = foreign ? 0600 : take.known ? take.mode & 0700 : 0644;
	char        *temp    = nullptr;
	int          fd      = failure->why.empty() ? open_temp(p.folder, p.name.c_str(), made, &temp, failure) : -1;
	if (fd >= 0 && take.known) {
		// In a group the user may not give it, the file gives that group
		// nothing; where modes cannot be set it stays private to its owner.
		mode_t mode = take.mode;
		if (fchown(fd, (uid_t)-1, take.group) != 0) {
			mode &= ~(mode_t)0070;
		}
		fchmod(fd, mode);
	} else if (fd >= 0 && foreign) {
		fchmod(fd, 0600);   // whatever the umask left of it
	}
	if (fd >= 0) {
		bool ok = true;
		for (size_t i = 0; ok && i < count; i++) {
			ok = write_fully(fd, pieces[i].iov_base, pieces[i].iov_len);
		}
		ok      = ok && fsync(fd) == 0;
		int err = ok ? 0 : errno;
		// What the file was given, for the next write of this load.
		struct stat written;
		bool const  seen = ok && fstat(fd, &written) == 0;
		// Only this writer's own file goes over the save, so "Saved" is said
		// only of these bytes. Under the lock no sweep takes the name, and
		// no writer makes it; only something outside both can have.
		bool taken = ok && !name_leads_to(p.folder, temp, fd);
		// The new file, held for its bits; by its name, since a copy of fd
		// would keep its lock after the close.
		int held = seen && !taken ? openat(p.folder, temp, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
		struct stat held_st;
		if (held >= 0 && (fstat(held, &held_st) != 0 || !same_file(&held_st, &written))) {
			close(held);
			held = -1;
		}
		// Renamed or removed before the close: the lock goes with the close,
		// and a sweep could take the file in between.
		bool renamed = ok && !taken && renameat(p.folder, temp, p.folder, p.name.c_str()) == 0;
		if (ok && !taken && !renamed) {
			err = errno;
		}
		if (!renamed && !taken) {
			unlinkat(p.folder, temp, 0);
		}
		if (close(fd) != 0 && renamed) {
			renamed = false;
			err     = errno;
		}
		failure->opening = false;
		if (taken) {
			failure->why = "its temporary file " + path_join(p.where, temp) + " was taken away meanwhile";
		} else if (!renamed) {
			failure->why = strerror(err);
		} else {
			sync_folder(p.folder);
			if (seen) {
				take_bits(bits, &written, held);
				held = -1;
			}
		}
		close_held(held);
	}
	free(temp);
	place_close(&p);
	return failure->why.empty();
}

// Writes the file; null on success, else the message that says why not.
// `bits` as replace_file takes them.
static char *write_file(char const *path, char const *what, uint8_t const *data, size_t size, file_bits *bits)
{
	struct iovec const whole = {(void *)data, size};
	replace_failure    failure;
	if (replace_file(path, true, &whole, 1, bits, &failure)) {
		return nullptr;
	}
	return failure.opening ? message("Failed to open %s file %s for writing: %s\n", what, path, failure.why.c_str())
	                       : message("Failed to write %s file %s: %s\n", what, path, failure.why.c_str());
}

// ---- save-state slot files -----------------------------------------------------------
// A slot file lies in the game's folder beside the save files, where another
// user who may write a shared save directory can aim it as well as them: it
// is found, read and replaced the same way, only on the caller's thread,
// which asked for it and waits for it.

int saves_open_slot(char const *path, struct stat *st, char **why)
{
	// A slot write cut short (a crash, a power cut) leaves its temporary file
	// where a save write leaves one; they go the same way.
	std::string failed;
	int         err;
	bool        refused;
	int         held;
	int         fd = open_save_file(path, st, &err, &failed, &refused, &held);
	if (fd < 0) {
		if (why) {
			*why = strdup(failed.empty() ? strerror(err) : failed.c_str());
		}
		errno = err;
		return fd;
	}
	file_bits bits = slot_bits_of(path);
	note_bits(&bits, st, held);
	keep_slot_bits(path, &bits);
	return fd;
}

bool saves_write_slot(char const *path, void const *head, size_t head_size, void const *body, size_t body_size,
                      char **why)
{
	struct iovec const pieces[] = {{(void *)head, head_size}, {(void *)body, body_size}};
	replace_failure    failure;
	file_bits          bits = slot_bits_of(path);
	bool const         written = replace_file(path, false, pieces, 2, &bits, &failure);
	if (written) {
		keep_slot_bits(path, &bits);
		return true;
	}
	bits_let_go(&bits);
	if (why) {
		*why = strdup(failure.why.c_str());
	}
	return false;
}

// Takes one waiting save and writes it; false when none was waiting. Called
// with `lock` held, returns with it held; the write itself runs without it.
static bool write_next()
{
	save_record *job = nullptr;
	for (size_t i = 0; i < record_count && !job; i++) {
		if (records[i]->pending) {
			job = records[i];
		}
	}
	if (!job) {
		return false;
	}
	uint8_t  *data   = job->pending;
	size_t    size   = job->pending_size;
	uint32_t  handed = job->handed;
	file_bits bits   = bits_lend(&job->bits);
	job->pending = nullptr;
	pthread_mutex_unlock(&lock);
	char *failure = write_file(job->path, job->what, data, size, &bits);
	free(data);
	pthread_mutex_lock(&lock);
	if (!failure) {
		job->saved++;
		job->failing = false;
		bits_keep(&job->bits, &bits);
	} else {
		bits_let_go(&bits);
		if (!job->failing) {
			job->failing = true;
			free(job->failure);
			job->failure = failure;
		} else {
			free(failure);
		}
		// The disk does not hold these bytes: the next look tries again,
		// unless newer ones are on their way already.
		if (job->handed == handed) {
			job->known = false;
		}
	}
	news.store(true, std::memory_order_release);
	return true;
}

static void *saves_writer(void *)
{
	pthread_mutex_lock(&lock);
	for (;;) {
		if (write_next()) {
			continue;
		}
		if (writer_stop) {
			break;
		}
		pthread_cond_wait(&wake, &lock);
	}
	pthread_mutex_unlock(&lock);
	return nullptr;
}

static void saves_at_exit();

static void register_exit_hook()
{
	if (!exit_hook) {
		atexit(saves_at_exit);
		exit_hook = true;
	}
}

// Starts the writer; false when no thread could be made (the saves are then
// written on the caller's thread). Called with `lock` held.
static bool start_writer()
{
	if (writer_running) {
		return true;
	}
	register_exit_hook();
	// Signals are the emulation thread's: a front end's SIGTERM must reach
	// the loop that ends the game, and no write may stop at EINTR for it.
	sigset_t all, old;
	sigfillset(&all);
	pthread_sigmask(SIG_SETMASK, &all, &old);
	writer_running = pthread_create(&writer, nullptr, saves_writer, nullptr) == 0;
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
	return writer_running;
}

// Prints what the writer did since the last report: a "Saved" line per
// write and the first failure of a failing file.
static void saves_report()
{
	news.store(false, std::memory_order_relaxed);
	struct line {
		bool        failure;
		std::string text;
	};
	std::vector<line> lines;
	pthread_mutex_lock(&lock);
	for (size_t i = 0; i < record_count; i++) {
		save_record *rec = records[i];
		if (rec->failure) {
			lines.push_back({true, rec->failure});
			free(rec->failure);
			rec->failure = nullptr;
		}
		for (; rec->saved; rec->saved--) {
			lines.push_back({false, std::string("Saved ") + rec->what + " to " + rec->path + "\n"});
		}
	}
	pthread_mutex_unlock(&lock);
	for (line const &l : lines) {
		if (l.failure) {
			warning("%s", l.text.c_str());
		} else {
			fputs(l.text.c_str(), stdout);
		}
	}
}

void saves_put(char const *path, char const *what, void const *data, size_t size)
{
	uint64_t hash = saves_hash(data, size);
	pthread_mutex_lock(&lock);
	save_record *rec = record_for(path, what);
	if (rec && rec->what && (rec->blocked || (rec->known && rec->hash == hash))) {
		// The file that could not be read stays as it is; the game's save of
		// this run is then on no disk.
		rec->dropped |= rec->blocked;
		pthread_mutex_unlock(&lock);
		return;
	}
	// Without a record (memory ran out making it) or a copy the bytes never
	// reach the writer.
	uint8_t *copy = rec && rec->what ? (uint8_t *)malloc(size ? size : 1) : nullptr;
	if (!copy) {
		unwritten_left = true;
		pthread_mutex_unlock(&lock);
		warning("Failed to write %s file %s: %s\n", what, path, strerror(ENOMEM));
		return;
	}
	memcpy(copy, data, size);
	// A copy the writer has not taken yet is out of date: it is dropped.
	free(rec->pending);
	rec->pending      = copy;
	rec->pending_size = size;
	rec->hash         = hash;
	rec->known        = true;
	rec->handed++;
	if (start_writer()) {
		pthread_cond_signal(&wake);
	} else {
		while (write_next()) {
		}
	}
	pthread_mutex_unlock(&lock);
}

void saves_finish()
{
	pthread_mutex_lock(&lock);
	bool running = writer_running;
	if (running) {
		writer_stop = true;
		pthread_cond_signal(&wake);
	} else {
		while (write_next()) {
		}
	}
	pthread_mutex_unlock(&lock);
	if (running) {
		pthread_join(writer, nullptr);
		pthread_mutex_lock(&lock);
		writer_running = false;
		writer_stop    = false;
		pthread_mutex_unlock(&lock);
	}
	saves_report();
}

bool saves_any_unwritten()
{
	pthread_mutex_lock(&lock);
	bool unwritten = unwritten_left;
	for (size_t i = 0; i < record_count && !unwritten; i++) {
		unwritten = record_unwritten(records[i]);
	}
	pthread_mutex_unlock(&lock);
	return unwritten;
}

// ---- the attached machine ------------------------------------------------------------

static void saves_at_exit()
{
	// Whatever ends the process while a game runs (the machine's frame limit,
	// a fatal error, a lock-up) keeps what the game saved, whole: the writer
	// finishes before the process goes.
	system_header *sys = attached;
	attached = nullptr;
	if (sys && playing) {
		sys->persist_save(sys);
	}
	playing = false;
	saves_finish();
}

void saves_attach(system_header *sys, char const *root, char const *base_name)
{
	if (!sys || !root || !root[0] || !base_name || !sys->load_save || !sys->persist_save) {
		return;
	}
	// Another load's files are no business of this one.
	saves_finish();
	forget_records();
	char *name = saves_folder_name(base_name);
	free(sys->save_dir);
	sys->save_dir = path_append(root, name);
	free(name);
	register_exit_hook();
	asides.clear();
	sweeps.clear();
	playing = false;
	reading = true;
	sys->load_save(sys);
	reading = false;
	// Only a machine whose saves were read may write them: an exit during
	// the read must not replace the files with half of them.
	attached = sys;
	frames_to_flush = SAVES_FLUSH_FRAMES;
}

void saves_begin(system_header *sys)
{
	if (!sys || sys != attached || playing) {
		return;
	}
	playing = true;
	for (std::string const &path : sweeps) {
		save_place p;
		save_find(path.c_str(), &p);
		sweep_place(&p);
		place_close(&p);
	}
	sweeps.clear();
	std::vector<pending_aside> found;
	found.swap(asides);
	for (pending_aside const &a : found) {
		if (!a.failure.empty()) {
			warning("%s", a.failure.c_str());
		} else {
			set_aside_wrong_size_now(a.path.c_str(), a.what.c_str(), a.file_size, a.size);
		}
	}
}

// Forgets the attached machine `sys`, after handing its saves over when
// `persist`, once the writer has written what it holds. A machine that never
// began its first frame writes nothing: the game never played, and a blank
// save where none was, or where a file of the wrong size still waits to be
// set aside, would only replace what the user has.
static void let_go(system_header *sys, bool persist)
{
	if (!sys || sys != attached) {
		return;
	}
	attached = nullptr;
	asides.clear();
	sweeps.clear();
	if (persist && playing) {
		sys->persist_save(sys);
	}
	playing = false;
	saves_finish();
	forget_records();
}

void saves_detach(system_header *sys)
{
	let_go(sys, true);
}

// saves_each_file's call for each temporary file beside one save.
struct temp_report {
	saves_file *file;   // the save's record, given again for each of its temporary files
	void (*fn)(saves_file const *file, void *data);
	void *data;
};

// Hands the entry `name` of `dir` on as a temporary file of the save, when it
// is a regular file (as every writer's is).
static void report_temp(int dir, char const *name, void *report)
{
	temp_report const *r = (temp_report const *)report;
	struct stat        st;
	if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
		r->file->kind      = SAVES_FILE_THERE;
		r->file->dev       = st.st_dev;
		r->file->ino       = st.st_ino;
		r->file->name      = name;
		r->file->temporary = true;
		r->fn(r->file, r->data);
	}
}

void saves_each_file(void (*fn)(saves_file const *file, void *data), void *data)
{
	std::vector<std::string> paths;
	pthread_mutex_lock(&lock);
	for (size_t i = 0; i < record_count; i++) {
		paths.push_back(records[i]->path);
	}
	pthread_mutex_unlock(&lock);
	for (std::string const &path : paths) {
		// Found as the reads and the writer find it, so that every way of
		// spelling a link's text ("out.bin/", "out.bin/.") comes to the one
		// file they would read and write.
		save_place   p;
		place_result found = save_find(path.c_str(), &p);
		saves_file   f     = {};
		f.path             = path.c_str();
		struct stat folder;
		if (found == PLACE_FOUND && p.there) {
			f.kind = SAVES_FILE_THERE;
			f.dev  = p.st.st_dev;
			f.ino  = p.st.st_ino;
			f.name = p.name.c_str();
		} else if (found == PLACE_FOUND && fstat(p.folder, &folder) == 0) {
			f.kind = SAVES_FILE_TO_MAKE;
			f.dev  = folder.st_dev;
			f.ino  = folder.st_ino;
			f.name = p.name.c_str();
		}
		fn(&f, data);
		temp_report report = {&f, fn, data};
		each_temp_beside(&p, report_temp, &report);
		place_close(&p);
	}
}

void saves_drop(system_header *sys)
{
	let_go(sys, false);
}

void saves_frame_done(system_header *sys)
{
	saves_begin(sys);   // a front end that never said so has played a frame now
	if (news.load(std::memory_order_acquire)) {
		saves_report();
	}
	if (!sys || sys != attached || --frames_to_flush) {
		return;
	}
	frames_to_flush = SAVES_FLUSH_FRAMES;
	sys->persist_save(sys);
}
