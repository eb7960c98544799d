// Save files of the running machine: where they live (one folder per game
// under the front end's save directory), how they are read (only a regular
// file, never blocking) and written (whole, to a temporary name, flushed and
// renamed, by a writer thread so that no frame waits for the disk) and when
// (after the machine is built, every few seconds of play when they changed,
// at unload and at any exit). The machines' load_save and persist_save slots
// name their files and keep their layouts; this component only reads and
// writes them. Component: saves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct stat;
struct system_header;

// On: slot saves are written as native states rather than GST.
extern uint8_t use_native_states;

// Path of a slot's state file (a new string the caller frees): null when the
// machine has no save directory; save_dir/slot_N.ext for slots 0-9 and
// save_dir/quicksave.ext for any other slot.
char *get_slot_name(system_header *sys, uint32_t slot, char const *extension);
// A slot file lies beside the save files, and its name, or the game's
// folder, may be a link as theirs may: both are found as saves_read finds
// a save (a link followed only when it, every link after it and the game's
// folder when that is a link are the user's own and stand in folders where
// no other user may move entries; any other is neither read nor written
// through).
//
// Opens the slot file `path` for reading, after removing the temporary files
// of cut slot writes beside it as saves_read removes a save's: only a
// regular file, opened in the folder the walk holds, without following a
// link at its name or waiting. Its descriptor and its status in *st; else
// -1 with errno (ENOENT: no file, no game's folder, or a link that leads
// nowhere into a folder that is there; EPERM: a link that is not followed)
// and in *why (when not null) the reason as a new string the caller frees:
// the system's text, file_kind_text of what is there, or the link's
// ("it is a symbolic link that belongs to another user (uid N), which is
// left alone"; "it changed while it was opened" for a file exchanged for a
// link after it was found). A slot file opened that is the user's own gives
// its permission bits and group to this load's later writes of `path`, as a
// save's read does (saves_put); slot files are still no save files of
// saves_each_file.
int   saves_open_slot(char const *path, struct stat *st, char **why);
// Writes `head` then `body` as the whole new contents of the slot file
// `path`, as the writer writes a save file (saves_put), but at once on this
// thread: to a temporary file of its own beside the file (beside the file
// the user's link leads to, so that the link stays), flushed and renamed
// over it, so a failed or cut write leaves the old state whole. It takes
// its permission bits and group as a save does (saves_put), from the slot
// files this load opened or wrote. The game's folder is not made here
// (saves_make_folder_of). False when it was not written, with the reason as
// a new string in *why (when not null).
bool  saves_write_slot(char const *path, void const *head, size_t head_size, void const *body, size_t body_size,
                       char **why);
// Makes the folder that `path` lies in when it is missing, as the writer does
// for save files (one level: the game's folder inside the save directory, so
// that a state can be saved before any save file was). 0, or the errno of the
// failure.
int   saves_make_folder_of(char const *path);

// One file that a save of the attached load comes to on the disk, as this
// component reads and writes it: found through the user's own links as
// saves_read finds it, however a link's text spells the name.
enum saves_file_kind {
	SAVES_FILE_NONE,      // the save is written nowhere a front end could name (a link that is not followed,
	                      // a game's folder that is not there yet)
	SAVES_FILE_THERE,     // an entry that is no link: dev and ino are its own
	SAVES_FILE_TO_MAKE,   // no file yet: it would be made as `name` in the folder that dev and ino are of
};
struct saves_file {
	char const     *path;        // the save's name, as the machine named it
	saves_file_kind kind;
	dev_t           dev;
	ino_t           ino;
	char const     *name;        // the file's name in its folder (THERE, TO_MAKE)
	bool            temporary;   // a temporary file of the save's beside it (THERE), which a sweep may remove
};
// The save files of the attached load: `fn` is called, in the order first
// named, with each save that the machine's load_save asked saves_read for (a
// file there or not) or handed to the writer, then with each temporary file
// of that save that lies beside it (a live writer's or a leftover, the
// user's or not); `data` is passed on. The record given lives for the call.
// A front end that writes files of its own (the headless host's outputs)
// knows from these, once the game has loaded, which files it must never
// write.
void  saves_each_file(void (*fn)(saves_file const *file, void *data), void *data);
// Forgets the attached machine `sys` without writing its saves: a run that is
// refused once the game has loaded leaves every file as it was. The unload
// that follows then writes nothing.
void  saves_drop(system_header *sys);

// Frames of play between two looks for changed save memory (about three
// seconds).
enum { SAVES_FLUSH_FRAMES = 180 };

// The folder name a medium's base name gives: a new string that names one
// entry inside the save directory and nothing else, and that no other base
// name gives. Bytes below 0x20, 0x7F, '/', '\\' and the shell and Windows
// specials become '_'; a leading '.' does too (no hidden entries, no "." or
// ".."); it is cut to at most 128 bytes, at a UTF-8 character boundary; an
// empty or missing name is "unnamed". A name changed in any of these ways
// (or one ending as a digest suffix does) then gets '~' and 16 hex digits of
// the SHA-1 of the whole base name: "a:b" gives "a_b~<digest>", never "a_b".
char *saves_folder_name(char const *base_name);
// Gives `sys` its save folder root/<folder name of base_name> (its save_dir,
// which the machine frees), then reads the saves (load_save). Does nothing
// without a root or when the machine has no save slots or the medium no name
// (content handed over without a path).
void  saves_attach(system_header *sys, char const *root, char const *base_name);
// The attached machine `sys` begins its first frame: the files of the wrong
// size that its load_save found are set aside now (saves_set_aside_wrong_size),
// and from now on its saves are written. Before this, nothing of the game's
// is written or moved: a load that ends before its first frame (a front end
// that refuses it, a failure, a signal) leaves every save file as it was and
// makes none. Called again, or for another machine, it does nothing;
// saves_frame_done calls it too.
void  saves_begin(system_header *sys);
// Writes the saves of the attached machine (persist_save) when it has begun
// its first frame (saves_begin), waits until they are on the disk and
// forgets the machine; called before it is freed.
void  saves_detach(system_header *sys);
// Counts one frame of play and reports what the writer did since the last
// frame; every SAVES_FLUSH_FRAMES hands the saves that changed to the writer.
void  saves_frame_done(system_header *sys);

// ---- files, for the machines' load_save and persist_save ----------------------------
// Paths are whole paths inside the machine's save_dir; `what` names the kind
// of file in messages ("SRAM", "internal BRAM", ...).

// What saves_read found.
enum save_read_result {
	SAVE_READ_NONE,     // no file: the game starts with fresh save memory
	SAVE_READ_OK,       // data holds the file's first bytes
	SAVE_READ_FAILED,   // a file is there but cannot be read: reported; this load never writes it
};
struct save_file_data {
	save_read_result result;
	uint8_t         *data;        // with SAVE_READ_OK: the first `size` bytes (a new block the caller frees)
	size_t           size;        // bytes in data: the file's size, at most the `max` asked for
	uint64_t         file_size;   // the whole file's size
};
// Reads at most `max` bytes of the save file `path`, after removing the
// temporary files of that file (path.<id>.<tag>.tmp and the earlier builds'
// path.<id>.tmp, nothing else) that ended writers left beside it, whatever
// their id (while a machine reads its saves at saves_attach, they are
// removed only once it begins its first frame, saves_begin); one a live
// writer holds stays, and so does one that is not the effective user's,
// whoever runs (root too). When `path` is a symbolic link, the temporary
// files beside the file it leads to (where writers make them, see
// saves_put) are removed the same way. Only a regular file is read, and
// the open never waits (a FIFO or a device there is a file that cannot be
// read). A file that cannot be read gets one warning naming it and the
// reason, and no write of this load replaces it; found while a machine
// reads its saves at saves_attach, the warning is said only once the game
// begins its first frame (saves_begin), and not at all by a load that goes
// no further. A link is followed only when it, and every link after it, is
// the user's own (owned by the effective user, root included), and so is
// the game's folder (the folder of `path`) when that is a link, and when
// each of those links stands in a folder where no other user may move
// entries: a folder of the user's or root's that is sticky, or that gives
// no write to others and none to its group unless that group has no member
// but the user (saves_group_file). Another user's folder never is, sticky
// or not: its owner may rename every entry in it. Another user's link, or
// the user's own where someone else may have put it, is neither read nor
// written through, and gets one warning, as a file that cannot be read
// does, naming the folder, what opens it and what would close it; so does
// a link in a loop or into a folder that is not there. A link that leads
// nowhere, into a folder that is there, is a save not made yet. A file
// opened for the read that is the user's own gives its permission bits and
// group to this load's later writes of `path` (saves_put), and is held
// open (O_PATH) for as long as they count, so that no other file can take
// its inode number and pass for it. A file that was exchanged for a link
// after it was found is one that cannot be read: "it changed while it was
// opened".
save_file_data saves_read(char const *path, char const *what, size_t max);
// The account and group files that tell whether a folder's group has no
// member but the user (a private group, as Debian and Ubuntu give each
// user, whose umask 002 makes their folders 0775): no account but the
// user's own (each entry of the effective uid) has it as primary group,
// its member list names nobody but the user, and the user is in it (a
// group of no member is a setgid program's, not the user's). Read directly
// (the program is static), each at most 1 MiB and 100,000 lines; when one
// cannot be read or judged (an NIS line, a line that is no entry) or does
// not name the group, the folder counts as open. /etc/passwd and
// /etc/group: only tests point them at fixture files, nothing the program
// is given changes them.
extern char const *saves_account_file;
extern char const *saves_group_file;
// Whether the group `group` has no member but the effective user, by those
// two files as they are at the call.
bool saves_group_private(gid_t group);
// Moves the save file `path` aside as `path`.`why` (or `path`.`why`.N when
// that name is taken: nothing already there is replaced) so that this load
// starts without it and never writes over it. Behind a link (the user's
// own, as saves_read follows them) the file it leads to is moved beside
// itself, as <that file>.`why`, and the link stays, so that the game's next
// save goes where the link leads. The game's next save takes the
// permission bits and group of the file moved aside when that was the
// user's own (saves_put). Returns the new name (a new string); null when
// it could not be moved, with errno set: the file then stays where it is
// and this load never writes it.
char *saves_set_aside(char const *path, char const *why);
// A save file of `file_size` bytes where this game's save memory holds
// `size`: loaded, it would be cut (or padded) to this game's size at the
// next write, and another game of the same base name would lose its save.
// It is moved aside as `path`.wrong-size (saves_set_aside) with one message
// naming both sizes and the file that keeps the bytes, and the game starts
// without it. Found while a machine reads its saves at saves_attach, the
// file is moved, and the message said, only once the game begins its first
// frame (saves_begin); a load that goes no further leaves it where it is.
void  saves_set_aside_wrong_size(char const *path, char const *what, uint64_t file_size, uint64_t size);
// Hands `size` bytes to the writer as the new contents of `path`, when they
// differ from what was last handed over or read: a copy is taken, the caller
// keeps its bytes. The writer thread writes them to a temporary file of its
// own, path.<process id>.<random tag>.tmp, in the same folder (made when
// missing), a name no other writer of any process, container or machine
// makes, which it holds locked until it is renamed (no sweep removes a
// locked one), flushes them to the disk, renames them over `path` and
// flushes the folder, so a crash leaves the old file or the new one, never
// part of either; it prints "Saved <what> to <path>" when its own file went
// over `path` and, once per failing file, why a write failed. Its lines come
// out on the thread that calls saves_frame_done or saves_finish.
// A symbolic link at `path` (a save kept in a synced folder) is followed as
// saves_read follows it: when it leads, through a chain of the user's own
// links, to a regular file, or to no file in a folder that is there, the
// temporary file is made in that folder and renamed to the name the link
// leads to, so the link stays a link and its target holds the save; the
// "Saved" line still names `path`. A link that saves_read does not follow,
// in a loop, into a folder that is not there or to anything but a regular
// file is left alone, and its write fails saying so.
// The new file takes the permission bits and, where the user may give it,
// the group (where not, that group gets nothing) of the last file of the
// user's own (owned by the effective user) that this load read, wrote or
// set aside at `path`, whatever stands there by then; only that same file
// (device and inode), found at the name, gives newer ones (its owner's
// chmod). That file is held open (O_PATH) while its bits count, and let go
// when a newer file of this load's takes its place or the load's files are
// forgotten, so that its inode number stays its own: removed by someone
// else, it is never that of the next file made. Where it could not be held,
// no file gives newer bits. While nothing of the user's is known, a file of
// the user's own that it replaces gives them. Over another user's file, or where one was
// set aside, with nothing of the user's known, it is its owner's alone
// (mode 0600); where no file is, it is made as any new file is (0644 less
// the umask). Another user's file never gives its bits or group.
void  saves_put(char const *path, char const *what, void const *data, size_t size);
// Waits until every save handed over is written (the writer is joined) and
// reports what came of it.
void  saves_finish();
// Whether a save file of this process was left unwritten: its last write
// failed and no later write of that file made it good (counted when the
// writer has finished: after saves_finish or saves_detach), or a save could
// not be handed to the writer for want of memory. A failure that a later
// write made good does not count. A file that could not be read (saves_read),
// or a link there that is not followed, is left alone by design and was
// reported then; a save the game handed over for it counts, as that save is
// on no disk.
// A front end that must say whether its run kept the game's progress asks
// this after unloading the game.
bool  saves_any_unwritten();
